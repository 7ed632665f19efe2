#include "operators/shaping/gravity.h"

#include <gtest/gtest.h>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;

TEST(Gravity, DefinitionIdAndParameterOrder)
{
    ExpectDefinition(GravityApplier::GetOperatorDefinition(), "Gravity", 16,
                     {{"strandGroup", ParameterType::Int},
                      {"force", ParameterType::Float},
                      {"repel", ParameterType::Float},
                      {"amountCurve", ParameterType::FloatArray},
                      {"strandGroupPattern", ParameterType::String}});
}

struct GravityCase {
    const char* name;
    std::vector<Vector3> input;
    float force;
    float curveValue;  // < 0: no curve
    float channelValue;  // < 0: no channel
    std::vector<Vector3> expected;
};

TEST(Gravity, SegmentsTurnTowardsThePullAndKeepTheirLengths)
{
    const std::vector<GravityCase> cases = {
        {"hangs straight", StraightStrand(3), 1.0f, -1.0f, -1.0f, {{0, 0, 0}, {0, -1, 0}, {0, -2, 0}}},
        {"a strong force changes nothing more", StraightStrand(3), 5.0f, -1.0f, -1.0f, {{0, 0, 0}, {0, -1, 0}, {0, -2, 0}}},
        {"no force", StraightStrand(3), 0.0f, -1.0f, -1.0f, StraightStrand(3)},
        {"force below the threshold", StraightStrand(3), 0.5e-5f, -1.0f, -1.0f, StraightStrand(3)},
        {"curve at one keeps the directions", StraightStrand(3), 1.0f, 1.0f, -1.0f, StraightStrand(3)},
        {"zero-length segment stays zero length", {{0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 2}}, 1.0f, -1.0f, -1.0f,
         {{0, 0, 0}, {0, -1, 0}, {0, -1, 0}, {0, -2, 0}}},
        {"zero channel with a full amount keeps the direction", StraightStrand(3), 1.0f, -1.0f, 0.0f, StraightStrand(3)},
        {"half a turn from a half channel and half amount", {{0, 0, 0}, {0, 0, 1}}, 2.0f, 0.5f, 0.5f,
         {{0, 0, 0}, {0, -0.70710678f, 0.70710678f}}},
        {"a single point stays", {{1, 2, 3}}, 1.0f, -1.0f, -1.0f, {{1, 2, 3}}},
    };
    for (const GravityCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeHair({c.input});
        ConstantCurve curve(c.curveValue);
        GravityApplier gravity(*hair, c.curveValue >= 0.0f ? &curve : nullptr);
        gravity.SetForce(c.force);
        if (c.channelValue >= 0.0f) {
            hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
            const std::vector<float> values(c.input.size(), c.channelValue);
            hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, static_cast<int32_t>(values.size()), values.data());
            gravity.forceChannel_ = {Tavrin::Kavrilon::StrandChannelType_PerVertex, 0};
        }
        EXPECT_TRUE(gravity.Apply());
        ExpectPointsNear(GetPoints(*hair, 0), c.expected);
    }
}

TEST(Gravity, PullIsTakenIntoEachStrandsFrame)
{
    auto hair = MakeHair({StraightStrand(3)});
    hair->SetUsesPerStrandTransformations(true);
    // The strand frame turns object -Y into strand +Z.
    const Matrix34 frame = Matrix34::FromColumns({1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {5, 0, 0});
    hair->SetStrandToObjectTransforms(0, 1, &frame);
    GravityApplier gravity(*hair, nullptr);
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsNear(GetPoints(*hair, 0, CoordinateSpace::Strand), StraightStrand(3));
    gravity.SetDirection(Vector3(1.0f, 0.0f, 0.0f));
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsNear(GetPoints(*hair, 0, CoordinateSpace::Object), {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}});
}

TEST(Gravity, StrandsOutsideThePatternKeepTheirPoints)
{
    auto hair = MakeHair({StraightStrand(3), StraightStrand(3)});
    hair->SetUsesStrandGroups(true);
    const int32_t groups[2] = {1, 2};
    hair->SetStrandGroups(0, 2, groups);
    GravityApplier gravity(*hair, nullptr);
    gravity.SetStrandGroupPattern("2");
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsEqual(GetPoints(*hair, 0), StraightStrand(3));
    ExpectPointsNear(GetPoints(*hair, 1), {{0, 0, 0}, {0, -1, 0}, {0, -2, 0}});
}

TEST(Gravity, ForceMapScalesTheAmount)
{
    auto hair = MakeHair({{{0, 0, 0}, {0, 0, 1}}});
    hair->SetTextureCoordinateChannelCount(1);
    const Vector3 uv(0.0f);
    hair->SetTextureCoordinates(0, 0, 1, &uv, StrandDataType::PerStrand);
    Tavrin::Kavrilon::ConstantTextureMap black(Vector3(0.0f));
    GravityApplier gravity(*hair, nullptr);
    gravity.SetForceMap(TextureMapInput(&black, false), 0);
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsNear(GetPoints(*hair, 0), {{0, 0, 0}, {0, 0, 1}});
    gravity.SetForceMap(TextureMapInput(&black, true), 0);
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsNear(GetPoints(*hair, 0), {{0, 0, 0}, {0, -1, 0}});
}

TEST(Gravity, ParametersComeByNameFromAContainer)
{
    auto hair = MakeHair({StraightStrand(3), StraightStrand(3)});
    hair->SetUsesStrandGroups(true);
    const int32_t groups[2] = {1, 2};
    hair->SetStrandGroups(0, 2, groups);
    Core::ParameterContainer parameters(GravityApplier::GetOperatorDefinition());
    parameters.SetValue(parameters.GetParameterIndex("force"), 0.0f);
    parameters.SetValue(parameters.GetParameterIndex("strandGroupPattern"), L"1");
    GravityApplier gravity(*hair, nullptr);
    gravity.CopyParameters(parameters);
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsEqual(GetPoints(*hair, 0), StraightStrand(3));
    parameters.SetValue(parameters.GetParameterIndex("force"), 1.0f);
    gravity.CopyParameters(parameters);
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsNear(GetPoints(*hair, 0), {{0, 0, 0}, {0, -1, 0}, {0, -2, 0}});
    ExpectPointsEqual(GetPoints(*hair, 1), StraightStrand(3));
}

TEST(Gravity, FailureInsideTheLoopLeavesEveryStrandAsItWas)
{
    std::vector<std::vector<Vector3>> strands(500, StraightStrand(10));
    auto hair = MakeHair(strands);
    const std::vector<Vector3> before = GetAllVertices(*hair);
    ThrowingCurve curve(2000);
    GravityApplier gravity(*hair, &curve);
    EXPECT_FALSE(gravity.Apply());
    ExpectPointsEqual(GetAllVertices(*hair), before);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

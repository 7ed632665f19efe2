/*
 * Checks how the gravity operator turns strand segments towards a pull, using strands simple
 * enough to give the results by hand. Segments are turned and then laid end to end from the root,
 * so the root and the segment lengths stay fixed. The amount of turn comes from the force together
 * with an optional curve, a strand channel or a texture map, which the tests switch on separately
 * or in pairs. The remaining tests cover strand frames, group patterns, refused input, parameters
 * taken from a container, and agreement between in-place, copied, serial and parallel passes.
 */
#include "operators/shaping/gravity.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "hair/tests/haircapturelog.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;

// As the container test looks parameters up by name, a renamed entry would break that test along
// with this list.
TEST(Gravity, DefinitionIdAndParameterOrder)
{
    ExpectDefinition(GravityApplier::GetOperatorDefinition(), "Gravity", 16,
                     {{"strandGroup", ParameterType::Int},
                      {"force", ParameterType::Float},
                      {"repel", ParameterType::Float},
                      {"amountCurve", ParameterType::FloatArray},
                      {"strandGroupPattern", ParameterType::String}});
}

// One row of the table below: a single strand, the settings for one pass and the points expected
// afterwards. Zero is a meaningful curve or channel value, which is why a negative number marks
// their absence.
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
    // Forces of 1 and 5 give the same points, so the turn stops once a segment lies along the
    // pull. In the half-turn row the old direction and the pull have equal weight: (0, -0.5, 0.5)
    // normalises to (0, -0.707, 0.707).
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
        // The pull's length overflows, so it has no direction: normalising gives +X, as always.
        {"an overflowing pull", StraightStrand(3), 1e38f, -1.0f, -1.0f, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
    };
    for (const GravityCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeHair({c.input});
        // Built for every row, but handed over only when the value is not negative, so the -1 of a
        // row without a curve is never evaluated.
        ConstantCurve curve(c.curveValue);
        GravityApplier gravity(*hair, c.curveValue >= 0.0f ? &curve : nullptr);
        gravity.SetForce(c.force);
        if (c.channelValue >= 0.0f) {
            hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
            // One value per point, as the channel is per vertex; the same value is repeated so
            // that the row describes the whole strand.
            const std::vector<float> values(c.input.size(), c.channelValue);
            hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, static_cast<int32_t>(values.size()), values.data());
            gravity.forceChannel_ = {Tavrin::Kavrilon::StrandChannelType_PerVertex, 0};
        }
        EXPECT_TRUE(gravity.Apply());
        ExpectPointsNear(GetPoints(*hair, 0), c.expected);
    }
}

// A map whose value is the position along the strand it is sampled at.
class AlongTheStrandMap final : public Tavrin::Kavrilon::InMemoryTextureMap {
public:
    // The third coordinate carries the position along the strand; the value is spread over all
    // three colour components, so it does not matter how they are combined into a grey.
    Vector3 EvaluateColor(const Vector3& uvw) const override { return Vector3(uvw.z()); }
};

// Point i reads the curve and the map at t = i / (n - 1); from a straight strand up Z with the pull
// down Y: A = 1 - t from the curve t, or A = t from the map, and each segment turns to
// normalised((1 - A) (0, 0, 1) + A (0, -1, 0)).
TEST(Gravity, AmountAlongTheStrandIsReadAtTheRelativePointIndex)
{
    // The square root of one half, the length of either component when two perpendicular unit
    // directions are blended equally.
    const float h = 0.70710678f;
    struct Case {
        const char* name;
        bool curve;
        std::vector<Vector3> expected;
    };
    // Each segment uses the value at its end point, and the expected points are running sums. With
    // the curve, the second segment stays (0, 0, 1), so (0, -h, h) becomes (0, -h, 1 + h); with
    // the map it becomes (0, -1, 0), giving (0, -1 - h, h).
    const Case cases[] = {
        // t = 1/2: half a turn; t = 1: the curve keeps the direction, the map turns it fully.
        {"amount curve", true, {{0, 0, 0}, {0, -h, h}, {0, -h, 1 + h}}},
        {"force map", false, {{0, 0, 0}, {0, -h, h}, {0, -1 - h, h}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeHair({StraightStrand(3)});
        hair->SetTextureCoordinateChannelCount(1);
        // The root coordinate is zero, so any value the map returns above zero must come from the
        // position along the strand and not from the stored coordinate.
        const Vector3 uv(0.0f);
        hair->SetTextureCoordinates(0, 0, 1, &uv, StrandDataType::PerStrand);
        LinearCurve curve;
        AlongTheStrandMap map;
        GravityApplier gravity(*hair, c.curve ? &curve : nullptr);
        if (!c.curve)
            gravity.SetForceMap(TextureMapInput(&map, false), 0);
        EXPECT_TRUE(gravity.Apply());
        ExpectPointsNear(GetPoints(*hair, 0), c.expected);
    }
}

// Points are kept in strand space while the pull is given in object space, so the pull has to be
// rotated into the frame before segments are turned.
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
    // Strand X and object X coincide in this frame. From the root at x = 5, two segments of length
    // 1 therefore reach 6 and 7.
    gravity.SetDirection(Vector3(1.0f, 0.0f, 0.0f));
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsNear(GetPoints(*hair, 0, CoordinateSpace::Object), {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}});
}

// Covers a bad force and a bad component of the direction, with both NaN and infinity. A refusal
// means a false result, untouched points and a logged message, unlike the finite 1e38 in the table
// above, which is accepted.
TEST(Gravity, ForcesAndDirectionsThatAreNotNumbersAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto& [force, direction] : {std::pair{nan, Vector3(0, -1, 0)}, {inf, Vector3(0, -1, 0)},
                                          {1.0f, Vector3(0, nan, 0)}, {1.0f, Vector3(-inf, 0, 0)}}) {
        auto hair = MakeHair({StraightStrand(3)});
        GravityApplier gravity(*hair, nullptr);
        gravity.SetForce(force);
        gravity.SetDirection(direction);
        // Has to exist before Apply is called, so that it is there to capture the message.
        Tavrin::Kavrilon::Testing::HairCaptureLog log;
        EXPECT_FALSE(gravity.Apply()) << force;
        ExpectPointsEqual(GetPoints(*hair, 0), StraightStrand(3));
        EXPECT_TRUE(log.Logged(L"is not a finite number")) << force;
    }
}

// The filtered strand is compared exactly: it must not be rewritten with rounded values, whereas
// the turned one is compared with a tolerance.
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

// Black means an amount of 0, so the first pass leaves the strand standing. That lets the second
// pass start from the same points.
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
    // The second argument inverts the map: the same black now reads as 1 and the strand hangs
    // fully.
    gravity.SetForceMap(TextureMapInput(&black, true), 0);
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsNear(GetPoints(*hair, 0), {{0, 0, 0}, {0, -1, 0}});
}

// The map is sampled at each strand's own root coordinate: a ramp along u leaves the strand at
// u = 0 standing and hangs the one at u = 1.
TEST(Gravity, ForceMapIsReadAtEachStrandsRootCoordinate)
{
    auto hair = MakeHair({{{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}}});
    hair->SetTextureCoordinateChannelCount(1);
    const Vector3 uvs[] = {Vector3(0.0f), Vector3(1.0f, 0.0f, 0.0f)};
    hair->SetTextureCoordinates(0, 0, 2, uvs, StrandDataType::PerStrand);
    // Rises from 0 to 1 along the first coordinate, so the two roots at u = 0 and u = 1 get the
    // two extreme amounts.
    Tavrin::Kavrilon::UvRampTextureMap ramp(0, 0.0f, 1.0f);
    GravityApplier gravity(*hair, nullptr);
    gravity.SetForceMap(TextureMapInput(&ramp, false), 0);
    EXPECT_TRUE(gravity.Apply());
    ExpectPointsNear(GetPoints(*hair, 0), {{0, 0, 0}, {0, 0, 1}});
    ExpectPointsNear(GetPoints(*hair, 1), {{1, 0, 0}, {1, -1, 0}});
}

// Force 0 is copied first to show that the container's value replaces the default, which turns
// strands in other tests. After the change to 1 the parameters are copied again, and strand 1 must
// stay still both times because the pattern admits group 1 alone.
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
    // The limit of 2000 lies well below the 500 · 10 = 5000 points, so the failure comes part of
    // the way through; strands already finished by then must show their old points too.
    ThrowingCurve curve(2000);
    GravityApplier gravity(*hair, &curve);
    EXPECT_FALSE(gravity.Apply());
    ExpectPointsEqual(GetAllVertices(*hair), before);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;

// Evaluates the same curve through a type of its own, which the pass does not work on in place.
// Strands written in place as they are done give the points that a pass writing them all at the
// end gives, also where strands share points or are too long for the in-place buffers.
TEST(Gravity, InPlaceAndCopiedPassesAgree)
{
    // Contains a zero-length segment between its second and third points, followed by a bend, so
    // both routes also have to agree where a segment has no direction.
    const std::vector<Vector3> mixed = {{0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 2}};
    const std::vector<StrandLayoutCase> cases = StrandLayoutCases({BentStrand(10, 0.05f), BentStrand(7, -0.1f), mixed});
    CurveDiagramData curve;
    const ForwardingCurve forwarding(curve);
    for (const StrandLayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Vector3>> results;
        for (const Tavrin::Kavrilon::IFunction<float, float>* amount :
             {static_cast<const Tavrin::Kavrilon::IFunction<float, float>*>(&curve),
              static_cast<const Tavrin::Kavrilon::IFunction<float, float>*>(&forwarding)}) {
            auto hair = MakeLayoutHair(c);
            hair->SetUsesPerStrandTransformations(true);
            for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
                // Turns of 0.3, 0.6, 0.9 and so on give neighbouring strands different frames, so
                // a pull left over from another strand would change the points.
                const Matrix34 turn = Matrix34::RotationX(0.3f * static_cast<float>(s + 1));
                hair->SetStrandToObjectTransforms(s, 1, &turn);
            }
            GravityApplier gravity(*hair, amount);
            // A force below 1 is meant to leave a partial turn, so the result still depends on the
            // original direction of the segments as well as on the pull.
            gravity.SetForce(0.7f);
            ASSERT_TRUE(gravity.Apply());
            results.push_back(GetAllVertices(*hair, CoordinateSpace::Strand));
        }
        ExpectPointsEqual(results[0], results[1]);
    }
}

// Where records share points the later strand's points stay, on any number of threads.
TEST(Gravity, StrandsSharingPointsGiveTheSerialResultInParallel)
{
    std::vector<std::vector<Vector3>> results;
    // The first pass is serial and serves as the reference. Later passes must match it exactly,
    // although threads may finish strands that share points in a different order.
    for (bool parallel : {false, true, true, true}) {
        ParallelSwitch parallelSwitch(parallel);
        auto hair = MakeOverlappingHair(4000);
        GravityApplier gravity(*hair, nullptr);
        gravity.SetForce(0.7f);
        ASSERT_TRUE(gravity.Apply());
        results.push_back(GetAllVertices(*hair, CoordinateSpace::Strand));
    }
    for (size_t r = 1; r < results.size(); ++r)
        ExpectPointsEqual(results[r], results[0]);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

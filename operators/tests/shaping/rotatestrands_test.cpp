/*
 * Checks that StrandRotator changes the rotation angle stored for a strand and leaves its
 * strand-space points alone. The tests on turning, scaling and orientation build hair with
 * MakeGroundedHair, which roots the strands on a small square so that the root frame is known,
 * then run Apply and read the angle back with GetRotation. Apply adds to the rotation already
 * stored, so tests that loop over settings build new hair for each case. RunById handles the
 * random part by comparing results by strand id.
 */
#include "operators/shaping/rotatestrands.h"

#include <numbers>
#include <gtest/gtest.h>

#include <cmath>

#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;


TEST(RotateStrands, DefinitionIdAndParameterOrder)
{
    // Pins the names, types and order of all nine parameters, so inserting one in the middle or
    // changing a type fails here.
    ExpectDefinition(StrandRotator::GetOperatorDefinition(), "RotateStrands", 15,
                     {{"globalAngle", ParameterType::Float},
                      {"globalChaos", ParameterType::Float},
                      {"faceCoordinate", ParameterType::Bool},
                      {"randomSeed", ParameterType::Int},
                      {"strandGroup", ParameterType::Int},
                      {"orientBasedOnStrandShape", ParameterType::Bool},
                      {"strandGroupPattern", ParameterType::String},
                      {"useLastPointForStrandVector", ParameterType::Bool},
                      {"pointIndexForStrandVector", ParameterType::Int}});
}

TEST(RotateStrands, SignedAngleFromTheRootFramesYAxis)
{
    auto hair = MakeHair({StraightStrand(2)});
    struct Case {
        Vector3 direction;
        float expected;
    };
    // The angle behaves like atan2(x, y): +Y is zero and it grows toward +X. Z drops out, so (1,
    // 1, 7) gives pi / 4, and -Y gives +pi rather than -pi.
    const std::vector<Case> cases = {
        {{0, 1, 0}, 0.0f},        {{1, 0, 0}, std::numbers::pi_v<float> / 2},  {{-1, 0, 0}, -std::numbers::pi_v<float> / 2},
        {{0, -1, 0}, std::numbers::pi_v<float>},        {{1, 1, 7}, std::numbers::pi_v<float> / 4},  {{0, 0, 5}, std::numbers::pi_v<float> / 2},  // straight up lays down to zero: +X
    };
    for (const Case& c : cases)
        EXPECT_NEAR(GetStrandRotationAngle(*hair, 0, c.direction), c.expected, 1e-6f)
            << c.direction.x() << " " << c.direction.y() << " " << c.direction.z();
}

std::shared_ptr<TriangleMesh> MakeSquare()
{
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Vector3>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                                               std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    TriangleMesh::MapChannel colour, uv;
    // One colour vertex serves all six face corners, so every index in its face list is 0.
    colour.vertices = {{1, 1, 1}};
    colour.faces = {0, 0, 0, 0, 0, 0};
    uv.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    uv.faces = {0, 1, 2, 0, 2, 3};
    // The position in this vector is the channel index: colour is 0 and uv is 1.
    mesh->mapChannels = {colour, uv};
    return mesh;
}

// Strands leaning along strand-space +X, standing on the square.
std::unique_ptr<Hair> MakeGroundedHair(int32_t count)
{
    std::vector<std::vector<Vector3>> strands(static_cast<size_t>(count), {{0, 0, 0}, {1, 0, 1}});
    auto hair = MakeHair(strands);
    hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSquare()));
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    for (int32_t s = 0; s < count; ++s) {
        // On face 0 these weights give 0.5 * (0, 0, 0) + 0.25 * (10, 0, 0) + 0.25 * (10, 10, 0) =
        // (5, 2.5, 0), the root position the tests expect. Every strand shares it.
        const MeshSurfacePosition root{0, Vector3(0.5f, 0.25f, 0.25f)};
        hair->SetSurfaceDependencies(s, 1, &root);
    }
    // Runs last, once the mesh, the two flags and the roots that the strand frames rest on are in
    // place.
    hair->ValidateStrandTransformations(true);
    return hair;
}

float GetRotation(const IHair& hair, int32_t strand)
{
    // No test expects an angle near -100, so a read that writes nothing shows up as a mismatch
    // instead of passing by luck.
    float angle = -100.0f;
    hair.GetStrandRotations(strand, 1, &angle);
    return angle;
}

TEST(RotateStrands, StrandsTurnAboutTheirRootsAndAnglesAccumulate)
{
    auto hair = MakeGroundedHair(1);
    // The unturned frame at the root (5, 2.5, 0): X = (0, -1, 0), Y = (1, 0, 0), Z = (0, 0, 1).
    ExpectPointsNear(GetPoints(*hair, 0, CoordinateSpace::Object), {{5, 2.5f, 0}, {5, 1.5f, 1}});
    StrandRotator rotator;
    rotator.SetValue(StrandRotator::GlobalAngle, std::numbers::pi_v<float> / 2);
    EXPECT_TRUE(rotator.Apply(*hair));
    EXPECT_NEAR(GetRotation(*hair, 0), std::numbers::pi_v<float> / 2, 1e-6f);
    // The strand-space tip (1, 0, 1) started at root + X + Z = (5, 1.5, 1). A quarter turn carries
    // its X part onto the old Y axis, (1, 0, 0), which gives (6, 2.5, 1); the height stays 1.
    ExpectPointsNear(GetPoints(*hair, 0, CoordinateSpace::Object), {{5, 2.5f, 0}, {6, 2.5f, 1}});
    EXPECT_EQ(hair->GetCoordinateSpace(), CoordinateSpace::Object);
    // The second run adds to the first: pi / 2 + pi / 2 = pi, and the tip ends up opposite its
    // starting side.
    EXPECT_TRUE(rotator.Apply(*hair));
    EXPECT_NEAR(GetRotation(*hair, 0), std::numbers::pi_v<float>, 1e-6f);
    ExpectPointsNear(GetPoints(*hair, 0, CoordinateSpace::Object), {{5, 2.5f, 0}, {5, 3.5f, 1}});
    // The turn lives in the strand's frame, so the strand-space points still hold their original
    // values after two runs.
    ExpectPointsNear(GetPoints(*hair, 0, CoordinateSpace::Strand), {{0, 0, 0}, {1, 0, 1}});
}

TEST(RotateStrands, DefaultsRewriteTheRotationsUnchanged)
{
    auto hair = MakeGroundedHair(2);
    hair->SetUsesStrandRotations(true);
    // Two different angles show that each strand keeps its own value when nothing is added to it.
    const float angles[2] = {0.25f, -1.0f};
    hair->SetStrandRotations(0, 2, angles);
    StrandRotator rotator;
    EXPECT_TRUE(rotator.Apply(*hair));
    EXPECT_FLOAT_EQ(GetRotation(*hair, 0), 0.25f);
    EXPECT_FLOAT_EQ(GetRotation(*hair, 1), -1.0f);
}

TEST(RotateStrands, AngleMapAndChannelScaleTheSumBeforeOrientation)
{
    struct Case {
        const char* name;
        float mapValue;  // < 0: no map
        bool inverted;
        float channelValue;  // < 0: no channel
        float expected;
    };
    // The factor applies to the old rotation as well as the new angle: (0.5 + 1.0) * 0.5 = 0.75
    // for the grey map and 1.5 * 2 = 3 for the channel. Inverting turns the black map's 0 into 1,
    // which keeps 1.5.
    const std::vector<Case> cases = {
        {"black map cancels angle and old rotation", 0.0f, false, -1.0f, 0.0f},
        {"inverted black map keeps them", 0.0f, true, -1.0f, 1.5f},
        {"grey map halves", 0.5f, false, -1.0f, 0.75f},
        {"channel scales", -1.0f, false, 2.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeGroundedHair(1);
        hair->SetUsesStrandRotations(true);
        const float old = 0.5f;
        hair->SetStrandRotations(0, 1, &old);
        hair->SetTextureCoordinateChannelCount(1);
        const Vector3 uv(0.0f);
        hair->SetTextureCoordinates(0, 0, 1, &uv, StrandDataType::PerStrand);
        // The map is built even for cases without one, so max lifts their -1 marker to 0; it is
        // attached only when mapValue is 0 or more.
        Tavrin::Kavrilon::ConstantTextureMap map(Vector3(std::max(c.mapValue, 0.0f)));
        StrandRotator rotator;
        rotator.SetValue(StrandRotator::GlobalAngle, 1.0f);
        if (c.mapValue >= 0.0f) {
            rotator.angleMap_ = TextureMapInput(&map, false);
            rotator.isAngleMapInverted_ = c.inverted;
        }
        if (c.channelValue >= 0.0f) {
            hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
            hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 1, &c.channelValue);
            rotator.angleChannel_ = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
        }
        EXPECT_TRUE(rotator.Apply(*hair));
        EXPECT_NEAR(GetRotation(*hair, 0), c.expected, 1e-6f);
    }
}

TEST(RotateStrands, OrientationAddsTheAngleToTheChosenPoint)
{
    auto hair = MakeGroundedHair(1);
    const Vector3 root = GetPoints(*hair, 0, CoordinateSpace::Object)[0];
    const Vector3 tip = GetPoints(*hair, 0, CoordinateSpace::Object)[1];
    // The tip lies at (0, -1, 1) from the root, which is along the frame's X axis, so the angle is
    // pi / 2 and the result with the added quarter turn is pi.
    const float toTip = GetStrandRotationAngle(*hair, 0, tip - root) + std::numbers::pi_v<float> / 2;
    struct Case {
        const char* name;
        bool face;
        bool shape;
        bool useLast;
        Vector3 target;
        float expected;
    };
    // With useLast off, the default point index runs past the end of a two-point strand and
    // settles on its last point. A target on the root gives no direction, and the expected value
    // then uses object-space +X instead.
    const std::vector<Case> cases = {
        {"shape, last point", false, true, true, Vector3(0.0f), toTip},
        {"shape, point 3 of 2 is the last", false, true, false, Vector3(0.0f), toTip},
        // The root frame's Y axis is +X here, so a target along +Y lies a quarter turn counter-clockwise.
        {"facing a target", true, false, true, root + Vector3(0, 4, 0), 0.0f},
        {"facing takes precedence", true, true, true, root + Vector3(0, 4, 0), 0.0f},
        {"target at the root", true, false, true, root, GetStrandRotationAngle(*hair, 0, Vector3(1, 0, 0)) + std::numbers::pi_v<float> / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh hair keeps one case's rotation from adding to the next; the outer hair only
        // supplies expected values.
        auto fresh = MakeGroundedHair(1);
        StrandRotator rotator;
        rotator.SetValue(StrandRotator::FaceCoordinate, c.face);
        rotator.SetValue(StrandRotator::OrientBasedOnStrandShape, c.shape);
        rotator.SetValue(StrandRotator::UseLastPointForStrandVector, c.useLast);
        rotator.faceCoordinatePoint_ = c.target;
        EXPECT_TRUE(rotator.Apply(*fresh));
        EXPECT_NEAR(GetRotation(*fresh, 0), c.expected, 1e-5f);
    }
}

std::vector<float> RunById(const std::vector<int32_t>& order, bool parallel, float chaos)
{
    ParallelSwitch parallelSwitch(parallel);
    auto hair = MakeIdentifiedHair(order);
    StrandRotator rotator;
    rotator.SetValue(StrandRotator::GlobalAngle, 0.3f);
    rotator.SetValue(StrandRotator::GlobalChaos, chaos);
    rotator.SetValue(StrandRotator::RandomSeed, 3);
    EXPECT_TRUE(rotator.Apply(*hair));
    // Results are stored by the value in order, not by position, so runs with different strand
    // orders compare directly. That needs order to be a permutation of 0 to n - 1.
    std::vector<float> bySlot(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        bySlot[static_cast<size_t>(order[i])] = GetRotation(*hair, static_cast<int32_t>(i));
    return bySlot;
}

TEST(RotateStrands, ChaosDependsOnlyOnSeedAndId)
{
    const std::vector<float> reference = RunById(IdentityOrder(300), true, 0.5f);
    // The comparison is exact, so neither the thread split nor a strand's position may affect its
    // draw.
    EXPECT_EQ(RunById(IdentityOrder(300), false, 0.5f), reference);
    EXPECT_EQ(RunById(PermutedOrder(300), true, 0.5f), reference);
    for (float r : reference) {
        EXPECT_GE(r, 0.3f - 0.5f * std::numbers::pi_v<float>);
        EXPECT_LE(r, 0.3f + 0.5f * std::numbers::pi_v<float>);
    }
    EXPECT_NE(reference[0], reference[1]);
    // Chaos this small counts as none. If it were applied, shifts of up to about 1.6e-5 would
    // break the exact match with 0.3f.
    for (float r : RunById(IdentityOrder(50), true, 0.5e-5f))
        EXPECT_EQ(r, 0.3f);
}

TEST(RotateStrands, FailureInsideTheLoopLeavesTheRotationsAsTheyWere)
{
    auto hair = MakeIdentifiedHair(IdentityOrder(400));
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    StrandRotator rotator;
    rotator.SetValue(StrandRotator::GlobalAngle, 1.0f);
    // Per-strand channel 0 exists on this hair, so it is the channel type 7 that makes the lookup
    // fail.
    rotator.angleChannel_ = {7, 0};
    EXPECT_FALSE(rotator.Apply(*hair));
    EXPECT_FALSE(hair->HasStrandRotations());
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

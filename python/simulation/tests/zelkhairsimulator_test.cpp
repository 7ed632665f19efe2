// The solver-backed simulator over the in-memory hair, a hair that refuses its queries, and the
// recording fake of the solver table.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "python/simulation/tests/simulationtesting.h"
#include "python/simulation/zelkhairsimulator.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace SimulationTesting;
using Space = ZelkHairSimulator::CoordinateSpace;
using Zelk::Testing::FakeZelkTable;

// Elements 0 to 2 are the vector part and element 3 the real part. The formula is a pure rotation
// only for a unit quaternion. For q = (0, 1, 0, 0) and v = (0, 0, 1), t is (2, 0, 0) and the last
// cross product is (0, 0, -2), which gives (0, 0, -1).
Vector3 RotateByQuaternion(const Quaternion& q, const Vector3& v)
{
    const Vector3 u(q[0], q[1], q[2]);
    const Vector3 t = 2.0f * Geometry::Cross(u, v);
    return v + q[3] * t + Geometry::Cross(u, t);
}

Matrix34 StrandFrame(const Vector3& origin, float angleZ) { return Pose(origin, angleZ); }

// Two strands with strand frames: points stored relative to frames moved and turned about Z.
std::unique_ptr<Hair> FramedHair()
{
    auto hair = MakeStrands({StraightLine(Vector3(1, 0, 0), Vector3(0, 0, 1), 3),
                             StraightLine(Vector3(0, 2, 0), Vector3(1, 0, 0), 4)});
    hair->SetUsesPerStrandTransformations(true);
    // The frames sit at the origins given to the two lines and turn by different angles, so strand
    // and object coordinates differ and a mixed-up space or strand shows in the results.
    const Matrix34 frames[2] = {StrandFrame(Vector3(1, 0, 0), 0.5f), StrandFrame(Vector3(0, 2, 0), -1.0f)};
    hair->SetStrandToObjectTransforms(0, 2, frames);
    hair->ValidateStrandTransformations(true);
    return hair;
}

TEST(ZelkHairSimulator, PointsReadAndWriteInEverySpace)
{
    const Matrix34 objectToWorld = Pose(Vector3(3, -1, 2), 0.7f, Vector3(2.0f));
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "strand frames" : "no strand frames");
        std::unique_ptr<Hair> hair = framed ? FramedHair()
                                            : MakeStrands({StraightLine(Vector3(1, 0, 0), Vector3(0, 0, 1), 3),
                                                           StraightLine(Vector3(0, 2, 0), Vector3(1, 0, 0), 4)});
        ZelkHairSimulator simulator;
        simulator.SetHair(hair.get());
        simulator.SetObjectToWorldTransform(objectToWorld, true);

        Vector3 objectPoint, strandPoint;
        // The expected values come straight from the hair and are read before any write, so the
        // simulator's reading is checked against something other than its own writing.
        hair->GetStrandPoints(1, 2, 1, &objectPoint, HairSpace::Object);
        hair->GetStrandPoints(1, 2, 1, &strandPoint, HairSpace::Strand);
        ExpectNearVector(simulator.GetStrandPoint(1, 2, Space::Object), objectPoint);
        ExpectNearVector(simulator.GetStrandPoint(1, 2, Space::Strand), strandPoint);
        ExpectNearVector(simulator.GetStrandPoint(1, 2, Space::World), Geometry::TransformPoint(objectToWorld, objectPoint));

        for (const Space space : {Space::Strand, Space::Object, Space::World}) {
            // The z value depends on the space, so each pass writes a different point and a value
            // left over from the pass before cannot satisfy the read.
            const Vector3 written(0.25f, -1.5f, 4.0f + static_cast<float>(space));
            simulator.SetStrandPoint(1, 3, written, space);
            ExpectNearVector(simulator.GetStrandPoint(1, 3, space), written, 1e-4f);
        }
        // A world write lands in object space through the inverse.
        simulator.SetStrandPoint(0, 1, Geometry::TransformPoint(objectToWorld, Vector3(5, 6, 7)), Space::World);
        ExpectNearVector(simulator.GetStrandPoint(0, 1, Space::Object), Vector3(5, 6, 7), 1e-4f);
    }
}

// Records whether the simulator invalidated the strand transforms before writing.
class InvalidationHair final : public Hair {
public:
    // The flag is assigned on each call, not just raised: an invalidation that comes after a write
    // sets it back to false. It also stays false if no invalidation happens at all.
    void InvalidateStrandTransformsAndBoundingBox() override
    {
        invalidatedBeforeWrite = writes == 0;
        Hair::InvalidateStrandTransformsAndBoundingBox();
    }
    // The write is counted before it is passed on, so an invalidation made from within the base
    // class's write would already count as late.
    bool SetStrandPoints(int32_t strand, int32_t first, int32_t count, const Vector3* points, CoordinateSpace space) override
    {
        ++writes;
        return Hair::SetStrandPoints(strand, first, count, points, space);
    }
    bool invalidatedBeforeWrite = false;
    int writes = 0;
};

TEST(ZelkHairSimulator, AWriteInvalidatesTheStrandTransformsFirst)
{
    InvalidationHair hair;
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(1);
    hair.SetVertexCount(2);
    // One strand covers both vertices, so point 1, written below, exists.
    const Tavrin::Kavrilon::StrandTopology topology{0, 2};
    hair.SetStrandTopologies(0, 1, &topology);
    ZelkHairSimulator simulator;
    simulator.SetHair(&hair);
    simulator.SetStrandPoint(0, 1, Vector3(1, 2, 3), Space::Object);
    EXPECT_TRUE(hair.invalidatedBeforeWrite);
    EXPECT_EQ(hair.writes, 1);
}

TEST(ZelkHairSimulator, LatticeOffsetsAreTheStrandFramesInWorldSpace)
{
    std::unique_ptr<Hair> hair = FramedHair();
    ZelkHairSimulator simulator;
    simulator.SetHair(hair.get());
    const Matrix34 objectToWorld = Pose(Vector3(10, 0, 0), 1.57079633f);
    simulator.SetObjectToWorldTransform(objectToWorld, true);
    // The quarter turn about Z takes the frame's origin (0, 2, 0) to (-2, 0, 0), and the
    // translation then gives (8, 0, 0).
    ExpectNearVector(simulator.GetStrandLatticeOffset(1), Geometry::TransformPoint(objectToWorld, Vector3(0, 2, 0)), 1e-5f);

    RefusingHair refusing;
    simulator.SetHair(&refusing);
    // A hair that refuses to give its strand frame leaves the object's own origin as the offset,
    // as if the frame were the identity.
    ExpectNearVector(simulator.GetStrandLatticeOffset(0), Vector3(10, 0, 0));
}

TEST(ZelkHairSimulator, OrientationsTurnPlusZOntoTheFirstSegment)
{
    // The uneven scale changes directions as well as lengths, so the segment has to be taken to
    // world space before it is normalised. Rotating the object-space direction alone would give
    // another answer.
    const Matrix34 objectToWorld = Pose(Vector3(1, 2, 3), 0.4f, Vector3(1.0f, 2.0f, 0.5f));
    struct Case {
        const char* name;
        Vector3 direction;  // of the first segment in object space
    };
    // For the two directions along Z the cross product with +Z is zero, so it yields no rotation
    // axis. These cases need answers of their own, and the object's turn about Z and its scale
    // keep them on the Z axis in world space.
    const Case cases[] = {
        {"generic", Vector3(0.3f, -0.5f, 0.8f)},
        {"along +Z", Vector3(0, 0, 2)},
        {"along -Z", Vector3(0, 0, -1)},
        {"sideways", Vector3(1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The strand starts away from the origin, so the direction has to come from the difference
        // of its two points and not from the second point alone.
        auto hair = MakeStrands({{Vector3(0.5f, 0.5f, 0.5f), Vector3(0.5f, 0.5f, 0.5f) + c.direction}});
        ZelkHairSimulator simulator;
        simulator.SetHair(hair.get());
        simulator.SetObjectToWorldTransform(objectToWorld, true);
        const Quaternion q = simulator.GetStrandOrientationQuaternion(0);
        const Vector3 world = Geometry::TransformVector(objectToWorld, c.direction);
        ExpectNearVector(RotateByQuaternion(q, Vector3(0, 0, 1)), world / world.Length(), 1e-5f);
        // The rotation helper presumes a unit quaternion, so the length is checked separately.
        EXPECT_NEAR(q.Length(), 1.0f, 1e-5f);
    }
    // The two special directions give the fixed answers.
    auto up = MakeStrands({{Vector3(0.0f), Vector3(0, 0, 1)}, {Vector3(0.0f), Vector3(0, 0, -3)}});
    ZelkHairSimulator simulator;
    simulator.SetHair(up.get());
    EXPECT_EQ(simulator.GetStrandOrientationQuaternion(0), (Quaternion{0, 0, 0, 1}));
    // This is a half turn about Y, one of many rotations that take +Z to -Z. The exact comparison
    // pins that choice, and the segment's length of 3 has no influence on it.
    EXPECT_EQ(simulator.GetStrandOrientationQuaternion(1), (Quaternion{0, 1, 0, 0}));
}

TEST(ZelkHairSimulator, StrandsWithoutAFirstSegmentTakeTheirFramesRotation)
{
    // The scale of 3 must not reach the quaternion, which can hold only the rotation.
    const Matrix34 objectToWorld = Pose(Vector3(0.0f), 0.3f, Vector3(3.0f));
    const float frameAngle = 0.5f;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<Vector3> points;
    };
    // Each case spoils the first segment in its own way: there is no second point, the length is
    // zero, or the length is infinite. Dividing by the last two lengths would give values that are
    // not numbers. The third point of the second case is a usable direction, yet the answer is
    // still the frame's rotation.
    const Case cases[] = {
        {"one point", {Vector3(1, 0, 0)}},
        {"coinciding first points", {Vector3(1, 0, 0), Vector3(1, 0, 0), Vector3(1, 0, 2)}},
        {"infinite first point", {Vector3(inf, 0, 0), Vector3(1, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeStrands({c.points});
        hair->SetUsesPerStrandTransformations(true);
        const Matrix34 frame = StrandFrame(Vector3(1, 0, 0), frameAngle);
        hair->SetStrandToObjectTransforms(0, 1, &frame);
        ZelkHairSimulator simulator;
        simulator.SetHair(hair.get());
        simulator.SetObjectToWorldTransform(objectToWorld, true);
        const Quaternion q = simulator.GetStrandOrientationQuaternion(0);
        // A component that is not finite is caught here by itself, before it spreads through the
        // rotated vector below.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::isfinite(q[i]));
        // The frame turned by 0.5 and the object by 0.3 about Z: X goes to angle 0.8.
        ExpectNearVector(RotateByQuaternion(q, Vector3(1, 0, 0)), Vector3(std::cos(0.8f), std::sin(0.8f), 0.0f), 1e-5f);
    }
}

TEST(ZelkHairSimulator, RefusedQueriesGiveTheirFallbacks)
{
    RefusingHair hair;
    // Strands 0 and 1 exist, so the fallbacks below come from the refused queries and not from
    // indices out of range.
    hair.SetStrandCount(2);
    ZelkHairSimulator simulator;
    simulator.SetHair(&hair);
    // A count of -1 cannot be mistaken for an empty strand, nor an index of -1 for the first
    // vertex. The angle and the group fall back to 0 instead.
    EXPECT_EQ(simulator.GetStrandPointCount(0), -1);
    EXPECT_EQ(simulator.GetFirstVertexIndex(0), -1);
    EXPECT_EQ(simulator.GetPerStrandRotationAngle(1), 0.0f);
    EXPECT_EQ(simulator.GetStrandGroup(1), 0);
    const MeshSurfacePosition position = simulator.GetSurfaceDependency(0);
    EXPECT_EQ(position.faceIndex, -1);
    ExpectNearVector(position.barycentricCoordinate, Vector3(0.0f), 0.0f);
    // With neither points nor a frame to go by, and no object transform set, the orientation ends
    // as the identity.
    EXPECT_EQ(simulator.GetStrandOrientationQuaternion(0), (Quaternion{0, 0, 0, 1}));
}

TEST(ZelkHairSimulator, WithoutHairTheHairOperationsThrowAndChangeNothing)
{
    ZelkHairSimulator simulator;
    // A pose other than the identity is set first, so that the check at the end can tell an
    // untouched transform from one that was reset.
    simulator.SetObjectToWorldTransform(Pose(Vector3(1, 2, 3)), true);
    const std::vector<std::function<void()>> operations = {
        [&] { simulator.GetStrandCount(); },
        [&] { simulator.GetStrandPointCount(0); },
        [&] { simulator.GetFirstVertexIndex(0); },
        [&] { simulator.GetStrandPoint(0, 0, Space::World); },
        [&] { simulator.SetStrandPoint(0, 0, Vector3(0.0f), Space::World); },
        [&] { simulator.IsUsingPerStrandRotationAngles(); },
        [&] { simulator.GetPerStrandRotationAngle(0); },
        [&] { simulator.GetStrandLatticeOffset(0); },
        [&] { simulator.HasStrandGroups(); },
        [&] { simulator.GetStrandGroup(0); },
        [&] { simulator.KeepsSurfaceDependency(); },
        [&] { simulator.GetSurfaceDependency(0); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        try {
            operations[i]();
            ADD_FAILURE() << "operation " << i << " did not throw";
        } catch (const std::logic_error& error) {
            // The message is the text of the failed condition, so each listed operation must check
            // for the hair before it does anything else that could throw.
            EXPECT_STREQ(error.what(), "GetHair() != nullptr") << i;
        }
    }
    // This operation stands apart from the list because its condition, and with it the message, is
    // worded differently.
    try {
        simulator.GetStrandOrientationQuaternion(0);
        ADD_FAILURE();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "hair != nullptr");
    }
    // The vertex count is the exception among the queries: without hair it answers 0 and does not
    // throw.
    EXPECT_EQ(simulator.GetVertexCount(), 0);
    ExpectNearVector(simulator.GetObjectToWorldTransform().GetTranslation(), Vector3(1, 2, 3));
    EXPECT_EQ(simulator.GetHair(), nullptr);
}

TEST(ZelkHairSimulator, TheHairChangedFlagRisesOnNewCountsAndStaysRaised)
{
    auto small = MakeStrands({StraightLine(Vector3(0.0f), Vector3(0, 0, 1), 3)});
    auto large = MakeStrands({StraightLine(Vector3(0.0f), Vector3(0, 0, 1), 3), StraightLine(Vector3(1.0f), Vector3(0, 0, 1), 3)});
    ZelkHairSimulator simulator;
    // A new simulator starts with the flag raised, before any hair has been set.
    EXPECT_TRUE(simulator.IsHairChanged());
    simulator.SetHair(small.get());
    // The second call brings the same counts as the first, and this must not lower a flag that
    // nobody has cleared yet.
    simulator.SetHair(small.get());
    EXPECT_TRUE(simulator.IsHairChanged());
    simulator.SetHairChanged(false);
    // Once the flag is lowered, setting hair with the recorded counts leaves it so. The comparison
    // is by strand and vertex counts.
    simulator.SetHair(small.get());
    EXPECT_FALSE(simulator.IsHairChanged());
    // The counts go from 1 strand and 3 vertices to 2 and 6, which raises the flag again.
    simulator.SetHair(large.get());
    EXPECT_TRUE(simulator.IsHairChanged());
    EXPECT_EQ(simulator.GetRecordedStrandCount(), 2);
    EXPECT_EQ(simulator.GetRecordedVertexCount(), 6);
    simulator.SetHairChanged(false);
    simulator.SetHair(large.get());
    EXPECT_FALSE(simulator.IsHairChanged());
    // No hair counts as zero strands, which differs from the recorded 2, so taking the hair away
    // is a change too.
    simulator.SetHair(nullptr);
    EXPECT_TRUE(simulator.IsHairChanged());
    EXPECT_EQ(simulator.GetRecordedStrandCount(), 0);
}

// A new fixture is made for each test, so call counts and deletions start from zero. The fake
// table is declared first because the meshes are built on it, and members are constructed in order
// of declaration. Simulators are locals of the test bodies and are gone before the fixture is, so
// the deletions they cause still reach the fake.
class ZelkCollisionMeshes : public ::testing::Test {
protected:
    FakeZelkTable fake;
    FakeSolverMeshes meshes{fake};
};

TEST_F(ZelkCollisionMeshes, InitialiseFromTheSurfaceAndEachCollisionObject)
{
    ZelkHairSimulator simulator;
    simulator.surfaceMesh = MakeBox(Pose(Vector3(0.0f), 0.0f, Vector3(2.0f)), IAnimatedPolygonMesh::Static);
    simulator.collisionMeshes = {MakeBox(Pose(Vector3(5, 0, 0)), IAnimatedPolygonMesh::Moving),
                                 MakeBox(Pose(Vector3(0, 5, 0)), IAnimatedPolygonMesh::Deforming)};
    // The result counts the collision objects alone. The surface has a wrapper too, at index 0,
    // which makes three wrappers for a result of 2.
    EXPECT_EQ(simulator.InitializeCollisionMeshes(), 2);
    const auto& wrappers = simulator.GetPolygonMeshes();
    ASSERT_EQ(wrappers.size(), 3u);
    // The surface, scaled by 2, reaches the solver mesh scaled; its triangles are the quads' fans.
    FakeSolverMeshes::Mesh& surface = meshes.Of(wrappers[0]->handle.Get());
    ASSERT_EQ(surface.vertices.size(), 8u);
    ExpectNearVector(FromZelk(surface.vertices[7]), Vector3(2.0f));
    // Six quads of two triangles with three indices each make 36.
    EXPECT_EQ(surface.triangles.size(), 36u);
    // The translation stays in the wrapper's position and only the scale is worked into the
    // vertices sent to the solver, which is why vertex 7 of the surface above is at 2.
    ExpectNearVector(Vector3(wrappers[1]->position[0], wrappers[1]->position[1], wrappers[1]->position[2]), Vector3(5, 0, 0));
    ExpectNearVector(wrappers[0]->scale, Vector3(2.0f));
    // Initialising starts at rest: the previous pose is the current one.
    ExpectNearVector(wrappers[1]->GetPreviousTransform().GetTranslation(), Vector3(5, 0, 0));
    EXPECT_EQ(wrappers[0]->rotationQReal, 1.0f);
}

TEST_F(ZelkCollisionMeshes, UpdatesFollowEachKindAndResendTrianglesOnlyOnANewVertexCount)
{
    ZelkHairSimulator simulator;
    auto still = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Static);
    auto moving = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Moving);
    auto deforming = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Deforming);
    simulator.surfaceMesh = still;
    simulator.collisionMeshes = {moving, deforming};
    simulator.InitializeCollisionMeshes();
    // This is a copy of the list, taken once. The checks after each update read through it, so
    // they hold only if an update changes the existing wrappers and does not replace them.
    const auto wrappers = simulator.GetPolygonMeshes();

    // All three objects move alike, so the differences found below come from their kinds alone.
    still->transform = moving->transform = deforming->transform = Pose(Vector3(0, 0, 3));
    // The new box still has 8 vertices and only its upper corner moves, from 1 to 2, so the
    // positions change while the triangles need not be sent again.
    deforming->mesh = Tavrin::Testing::Cuboid(Vector3(-1.0f), Vector3(2.0f)).Build();
    ASSERT_TRUE(simulator.UpdateCollisionMeshes());
    // The static object keeps the pose it was initialised with, although its transform has
    // changed.
    EXPECT_EQ(wrappers[0]->position[2], 0.0f);
    EXPECT_EQ(wrappers[1]->position[2], 3.0f);
    EXPECT_EQ(wrappers[2]->position[2], 3.0f);
    // The one read is that of the initialisation; an update reads neither the static nor the
    // moving mesh again.
    EXPECT_EQ(still->meshReads, 1);
    EXPECT_EQ(moving->meshReads, 1);
    FakeSolverMeshes::Mesh& deformed = meshes.Of(wrappers[2]->handle.Get());
    ExpectNearVector(FromZelk(deformed.vertices[7]), Vector3(2.0f));
    EXPECT_EQ(deformed.triangleSends, 1);
    EXPECT_EQ(wrappers[2]->GetPreviousVertices()[7], Vector3(1.0f));

    // A new vertex count re-sends the triangles.
    Tavrin::Testing::MeshData two = Tavrin::Testing::Cuboid(Vector3(-1.0f), Vector3(1.0f));
    // Two boxes make 16 vertices and 72 triangle indices.
    two.Append(Tavrin::Testing::Cuboid(Vector3(2.0f), Vector3(3.0f)));
    deforming->mesh = two.Build();
    ASSERT_TRUE(simulator.UpdateCollisionMeshes());
    EXPECT_EQ(deformed.triangleSends, 2);
    EXPECT_EQ(deformed.triangles.size(), 72u);
    // Vertex lists of different sizes: the previous follows the current.
    EXPECT_EQ(wrappers[2]->GetPreviousVertices().size(), 16u);
}

TEST_F(ZelkCollisionMeshes, AListMismatchAnswersFalseAndChangesNothing)
{
    ZelkHairSimulator simulator;
    auto moving = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Moving);
    simulator.surfaceMesh = moving;
    simulator.InitializeCollisionMeshes();
    // The surface gave one wrapper at initialisation, and now there are two meshes to match. An
    // update must notice this before it touches the first wrapper.
    simulator.collisionMeshes.push_back(MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Moving));
    // Had the update begun with the surface before finding the mismatch, its wrapper would stand
    // at x = 1.
    moving->transform = Pose(Vector3(1, 1, 1));
    const size_t calls = fake.order.size();
    EXPECT_FALSE(simulator.UpdateCollisionMeshes());
    EXPECT_EQ(simulator.GetPolygonMeshes()[0]->position[0], 0.0f);
    EXPECT_EQ(fake.order.size(), calls);
}

TEST_F(ZelkCollisionMeshes, NoSurfaceLeavesWrapperZeroEmpty)
{
    ZelkHairSimulator simulator;
    simulator.collisionMeshes = {MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Moving)};
    EXPECT_EQ(simulator.InitializeCollisionMeshes(), 1);
    // Index 0 is kept for the surface even when there is none, so the collision objects start at
    // index 1 in either case. The empty wrapper still has a solver mesh, one without vertices.
    ASSERT_EQ(simulator.GetPolygonMeshes().size(), 2u);
    EXPECT_TRUE(meshes.Of(simulator.GetPolygonMeshes()[0]->handle.Get()).vertices.empty());
    EXPECT_TRUE(simulator.UpdateCollisionMeshes());
    // Nothing is checked after these calls: they need only get through a wrapper that has no
    // vertices to interpolate.
    simulator.SetSubstepCount(2);
    simulator.SelectSubstep(1);
}

TEST_F(ZelkCollisionMeshes, SubstepsInterpolateFromThePreviousToTheCurrentPose)
{
    ZelkHairSimulator simulator;
    auto deforming = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Deforming);
    simulator.surfaceMesh = deforming;
    simulator.InitializeCollisionMeshes();
    // Initialising made the identity pose both previous and current. The update below makes this
    // pose the current one and leaves the identity as the previous one.
    deforming->transform = Pose(Vector3(4, 0, 0), 1.0f);
    deforming->mesh = Tavrin::Testing::Cuboid(Vector3(-1.0f), Vector3(3.0f)).Build();
    simulator.UpdateCollisionMeshes();
    simulator.SetSubstepCount(4);
    const PolygonMeshWrapper& wrapper = *simulator.GetPolygonMeshes()[0];
    ASSERT_EQ(wrapper.GetSubstepTransforms().size(), 4u);
    for (int e = 0; e < 12; ++e) {
        // The last substep must equal the current pose exactly, without rounding. Substep k of n
        // stands at the fraction (k + 1) / n, so of four substeps the first is at 0.25 and the
        // last at 1.
        EXPECT_EQ(wrapper.GetSubstepTransforms()[3][e], wrapper.GetCurrentTransform()[e]);
        EXPECT_NEAR(wrapper.GetSubstepTransforms()[0][e],
                    0.75f * wrapper.GetPreviousTransform()[e] + 0.25f * wrapper.GetCurrentTransform()[e], 1e-6f);
    }
    // Vertex 7 moves from 1 to 3, and a quarter of the way is 1.5.
    ExpectNearVector(wrapper.GetSubstepVertices()[0][7], Vector3(1.5f));
    ExpectNearVector(wrapper.GetSubstepVertices()[3][7], Vector3(3.0f));

    simulator.SelectSubstep(1);
    // Substep 1 of 4 is halfway, so x is 2 between 0 and 4.
    ExpectNearVector(Vector3(wrapper.position[0], wrapper.position[1], wrapper.position[2]), Vector3(2, 0, 0), 1e-6f);
    // Blending turned axes shortens them: the substep's own scale applies.
    float lengths[3];
    Geometry::GetScale(wrapper.GetSubstepTransforms()[1], lengths);
    // Halfway between an axis and the same axis turned by 1 radian, the blended axis has length
    // cos(0.5), about 0.878.
    EXPECT_LT(lengths[0], 0.95f);
    ExpectNearVector(FromZelk(meshes.Of(wrapper.handle.Get()).vertices[7]),
                     Vector3(2.0f * lengths[0], 2.0f * lengths[1], 2.0f * lengths[2]), 1e-6f);
    // The current pose is kept as it was.
    EXPECT_EQ(wrapper.GetCurrentVertices()[7], Vector3(3.0f));
}

TEST_F(ZelkCollisionMeshes, SubstepsScaleTheirVerticesByTheirOwnScale)
{
    ZelkHairSimulator simulator;
    auto moving = MakeBox(Pose(Vector3(0.0f), 0.0f, Vector3(1.0f)), IAnimatedPolygonMesh::Moving);
    simulator.surfaceMesh = moving;
    simulator.InitializeCollisionMeshes();
    struct Case {
        const char* name;
        Vector3 scale;
    };
    // The wrapper lives on between the cases, so the second starts from the scale the first ended
    // with. Halfway, the first case has (2, 1, 1.5) and the second (2, 0.5, 1.5).
    for (const Case& c : {Case{"grown", Vector3(3.0f, 1.0f, 2.0f)}, Case{"flattened to nothing", Vector3(1.0f, 0.0f, 1.0f)}}) {
        SCOPED_TRACE(c.name);
        moving->transform = Pose(Vector3(0.0f), 0.0f, c.scale);
        simulator.UpdateCollisionMeshes();
        simulator.SetSubstepCount(2);
        const PolygonMeshWrapper& wrapper = *simulator.GetPolygonMeshes()[0];
        for (int k = 0; k < 2; ++k) {
            simulator.SelectSubstep(k);
            float lengths[3];
            Geometry::GetScale(wrapper.GetSubstepTransforms()[static_cast<size_t>(k)], lengths);
            const Vector3 sent = FromZelk(meshes.Of(wrapper.handle.Get()).vertices[7]);
            // Vertex 7 is the box corner at (1, 1, 1), so what is sent on each axis is the scale
            // itself.
            for (int axis = 0; axis < 3; ++axis) {
                // The second case ends with a y scale of 0. If the vertices were got by dividing
                // out a scale, this is where an infinite value or one that is not a number would
                // appear.
                EXPECT_TRUE(std::isfinite(sent[axis]));
                EXPECT_NEAR(sent[axis], lengths[axis], 1e-5f) << "substep " << k << " axis " << axis;
            }
        }
        // The pose before the next update is the last substep's.
        moving->transform = Pose(Vector3(0.0f), 0.0f, c.scale);
        simulator.UpdateCollisionMeshes();
    }
}

TEST_F(ZelkCollisionMeshes, TheSimulatorClampsItsSubstepAndSelectsNothingWithoutSubsteps)
{
    ZelkHairSimulator simulator;
    auto moving = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Moving);
    simulator.surfaceMesh = moving;
    simulator.InitializeCollisionMeshes();
    // No substeps yet: nothing is selected and nothing reaches the solver.
    const size_t sends = fake.Zelk_Mesh_SetVertices.CallCount();
    simulator.SelectSubstep(0);
    simulator.SelectSubstep(3);
    EXPECT_EQ(fake.Zelk_Mesh_SetVertices.CallCount(), sends);

    struct Case {
        int32_t count, index, selected;
    };
    // A count of 0 is taken as 1, and the index is clamped to 0 and count - 1: with 3 substeps, 5
    // becomes 2 and -1 becomes 0.
    for (const Case& c : {Case{0, 0, 0}, Case{3, 5, 2}, Case{3, -1, 0}, Case{3, 1, 1}}) {
        simulator.SetSubstepCount(c.count);
        EXPECT_EQ(simulator.GetSubstepCount(), std::max(c.count, 1));
        simulator.SelectSubstep(c.index);
        EXPECT_EQ(simulator.GetSelectedSubstep(), c.selected) << c.count << " " << c.index;
    }
    // Wrappers made again after the count have no substeps; selecting ignores them.
    simulator.InitializeCollisionMeshes();
    // Index 2 would suit the last count of 3, but the new wrappers hold no substeps at all, so
    // there is no element for it to select.
    simulator.SelectSubstep(2);
    EXPECT_EQ(simulator.GetPolygonMeshes()[0]->GetSubstepCount(), 0);

    simulator.Reset();
    // After a reset the count is 0, a value that SetSubstepCount does not leave behind, as the
    // first case above shows.
    EXPECT_EQ(simulator.GetSubstepCount(), 0);
    EXPECT_TRUE(simulator.GetPolygonMeshes().empty());
    simulator.SelectSubstep(0);
    EXPECT_EQ(simulator.GetSelectedSubstep(), 0);
}

TEST_F(ZelkCollisionMeshes, CopiesShareTheSolverMeshesWhichAreDeletedOnce)
{
    {
        ZelkHairSimulator simulator;
        simulator.surfaceMesh = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Moving);
        simulator.collisionMeshes = {MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Moving)};
        simulator.InitializeCollisionMeshes();
        // The copy gets wrapper objects of its own, so its substeps are separate, but their
        // handles refer to the same solver meshes.
        ZelkHairSimulator copy(simulator);
        ASSERT_EQ(copy.GetPolygonMeshes().size(), 2u);
        EXPECT_NE(copy.GetPolygonMeshes()[0], simulator.GetPolygonMeshes()[0]);
        EXPECT_EQ(copy.GetPolygonMeshes()[0]->handle.Get(), simulator.GetPolygonMeshes()[0]->handle.Get());
        copy.SetSubstepCount(2);
        EXPECT_EQ(simulator.GetPolygonMeshes()[0]->GetSubstepCount(), 0);
        simulator.Reset();
        // The copy still holds both handles, so giving up the first simulator's wrappers must not
        // delete anything.
        EXPECT_EQ(meshes.deleted, 0);
        ZelkHairSimulator assigned;
        assigned = copy;
    }
    // All three simulators are gone at the end of the block, and two solver meshes were deleted,
    // one for each created. The count of creations below shows that neither copying nor assigning
    // made a new mesh.
    EXPECT_EQ(meshes.deleted, 2);
    EXPECT_EQ(fake.Zelk_CreateMesh.CallCount(), 2u);
}

TEST_F(ZelkCollisionMeshes, ResetDropsMeshesTransformsAndHair)
{
    auto hair = MakeStrands({StraightLine(Vector3(0.0f), Vector3(0, 0, 1), 2)});
    ZelkHairSimulator simulator;
    simulator.SetHair(hair.get());
    simulator.SetObjectToWorldTransform(Pose(Vector3(1, 2, 3), 0.5f), true);
    // With false, the pose set before becomes the previous one, which the next check reads as (1,
    // 2, 3).
    simulator.SetObjectToWorldTransform(Pose(Vector3(4, 5, 6), 0.5f), false);
    ExpectNearVector(simulator.GetPreviousObjectToWorldTransform().GetTranslation(), Vector3(1, 2, 3));
    // The object's world position must map back to its own origin, which shows that the inverse
    // belongs to the newer pose.
    ExpectNearVector(Geometry::TransformPoint(simulator.GetWorldToObjectTransform(), Vector3(4, 5, 6)), Vector3(0.0f), 1e-5f);
    simulator.surfaceMesh = MakeBox(Pose(Vector3(0.0f)), IAnimatedPolygonMesh::Static);
    simulator.InitializeCollisionMeshes();
    simulator.SetSubstepCount(3);
    simulator.Reset();
    EXPECT_EQ(simulator.GetHair(), nullptr);
    EXPECT_EQ(meshes.deleted, 1);
    for (const Matrix34& m : {simulator.GetObjectToWorldTransform(), simulator.GetPreviousObjectToWorldTransform(),
                              simulator.GetWorldToObjectTransform()})
        for (int e = 0; e < 12; ++e)
            EXPECT_EQ(m[e], Matrix34::Identity()[e]);
}

// The force is the same everywhere and at any time, so the expected sums can be worked out by
// hand. The log is borrowed, shared between fields to show the order of their calls, and must
// outlive them.
class RecordingField final : public IForceField {
public:
    explicit RecordingField(Vector3 force, std::vector<std::string>* log, std::string name)
        : force_(force), log_(log), name_(std::move(name))
    {
    }
    Vector3 GetForce(double, const Vector3&, const Vector3&) override { return force_; }
    void AddForcesWeighted(std::vector<Vector3>& forces, const std::vector<Vector3>& positions,
                           const std::vector<Vector3>&, const std::vector<float>& weights, float, float) override
    {
        log_->push_back(name_ + " weighted");
        Prepare(forces, positions.size());
        // One weight per position is presumed; the list is not checked for its length.
        for (size_t i = 0; i < forces.size(); ++i)
            forces[i] += force_ * weights[i];
    }
    void AddForces(std::vector<Vector3>& forces, const std::vector<Vector3>& positions, const std::vector<Vector3>&,
                   float, float) override
    {
        log_->push_back(name_);
        Prepare(forces, positions.size());
        for (Vector3& f : forces)
            f += force_;
    }

private:
    static void Prepare(std::vector<Vector3>& forces, size_t count)
    {
        // Only a list of the wrong size is filled with zeros. The first field thus sizes the empty
        // list, and the next one finds it ready and adds to it. Clearing it each time would lose
        // the sums of the earlier fields.
        if (forces.size() != count)
            forces.assign(count, Vector3(0.0f));
    }
    Vector3 force_;
    std::vector<std::string>* log_;
    std::string name_;
};

TEST(ZelkHairSimulator, ExternalForcesAddInListOrderSkippingNullFields)
{
    std::vector<std::string> log;
    ZelkHairSimulator simulator;
    const std::vector<Vector3> positions(3, Vector3(0.0f)), velocities(3, Vector3(0.0f));
    EXPECT_FALSE(simulator.HasExternalForces());
    // It is the fields that size the list here, so without any the result is empty and not a row
    // of zeros.
    EXPECT_TRUE(simulator.GetExternalForces(positions, velocities, 0.1f, 1.0f).empty());
    simulator.forceFields = {std::make_shared<RecordingField>(Vector3(1, 0, 0), &log, "a"), nullptr,
                             std::make_shared<RecordingField>(Vector3(0, 2, 0), &log, "b")};
    EXPECT_TRUE(simulator.HasExternalForces());
    const std::vector<Vector3> forces = simulator.GetExternalForces(positions, velocities, 0.1f, 1.0f);
    ASSERT_EQ(forces.size(), 3u);
    ExpectNearVector(forces[2], Vector3(1, 2, 0));
    // The weights scale the sum of both fields, (1, 2, 0), point by point: 2 gives (2, 4, 0) and
    // 0.5 gives (0.5, 1, 0).
    const std::vector<Vector3> weighted = simulator.GetExternalForces(positions, velocities, {1.0f, 2.0f, 0.5f}, 0.1f, 1.0f);
    ExpectNearVector(weighted[1], Vector3(2, 4, 0));
    ExpectNearVector(weighted[2], Vector3(0.5f, 1, 0));
    // The null entry leaves no trace between a and b, and each overload of GetExternalForces calls
    // only its own kind of method on the fields.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a weighted", "b weighted"}));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

// The strand dynamics simulator: the bodies and joints it hands the engine (on the recording
// engine), what it sets before each step, and on Bullet the strands it reads back.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/testing/testobject.h"
#include "platform/physics/physicsworld.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/dynamics/collisionapproximation.h"
#include "plugins/autodesk/max/dynamics/simulator.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace {

using namespace Tavrin::Plugins::Autodesk::Max::Kavrilon;
namespace Physics = Tavrin::Platform::Physics;
using Tavrin::Kavrilon::StrandTopology;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;
using Strand = std::vector<Point3>;

static_assert(!std::is_copy_constructible_v<Simulator>, "a copy would release the engine objects twice");

std::unique_ptr<Hair> MakeHair(const std::vector<Strand>& strands)
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(static_cast<int32_t>(strands.size()));
    std::vector<StrandTopology> topologies;
    std::vector<Tavrin::Geometry::Vector3> points;
    for (const Strand& s : strands) {
        topologies.push_back({static_cast<int32_t>(points.size()), static_cast<int32_t>(s.size())});
        for (const Point3& p : s)
            points.emplace_back(p.x, p.y, p.z);
    }
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, static_cast<int32_t>(strands.size()), topologies.data());
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Object);
    return hair;
}

Strand Line(int points, Point3 step, Point3 from = Point3(0.0f, 0.0f, 0.0f))
{
    Strand s;
    for (int i = 0; i < points; ++i)
        s.push_back(from + step * static_cast<float>(i));
    return s;
}

int Count(const std::vector<NxActor*>& actors)
{
    int n = 0;
    for (NxActor* a : actors)
        n += a != nullptr;
    return n;
}

class DynamicsSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetCOREInterface()->ResetScene();
        GetCOREInterface()->SetQuietMode(TRUE);
    }
    void TearDown() override
    {
        GetCOREInterface()->SetQuietMode(FALSE);
        GetCOREInterface()->ResetScene();
    }

    std::unique_ptr<Simulator> Make(Physics::PhysicsWorld& world)
    {
        auto simulator = std::make_unique<Simulator>(&world, &world);
        simulator->parameters.wispRad = 0.5f;
        simulator->parameters.wispScale.value = 1.0f;
        return simulator;
    }

    std::unique_ptr<Physics::PhysicsWorld> fake = Physics::CreateRecordingWorld(Physics::PhysicsSettings());
};

TEST_F(DynamicsSimulator, SegmentsBecomeCapsulesJointedBackToARootSphere)
{
    auto hair = MakeHair({Line(3, {0, 0, 1}), Line(2, {1, 0, 0}, {5, 0, 0})});
    auto simulator = Make(*fake);
    ASSERT_TRUE(simulator->Initialize(*hair));

    const auto& roots = simulator->GetRoots();
    const auto& capsules = simulator->GetSegmentActors();
    ASSERT_EQ(roots.size(), 2u);
    ASSERT_EQ(capsules.size(), 3u);
    EXPECT_EQ(Count(roots), 2);
    EXPECT_EQ(Count(capsules), 3);
    for (NxActor* root : roots) {
        EXPECT_TRUE(root->isKinematic());
        EXPECT_FLOAT_EQ(root->getShapes()[0]->isSphere()->getRadius(), 1.0f) << "the wisp scale";
    }
    const NxVec3 centres[3] = {{0, 0, 0.5f}, {0, 0, 1.5f}, {5.5f, 0, 0}};
    for (size_t k = 0; k < 3; ++k) {
        NxCapsuleShape* shape = capsules[k]->getShapes()[0]->isCapsule();
        ASSERT_NE(shape, nullptr);
        EXPECT_FLOAT_EQ(shape->getRadius(), 0.5f);
        EXPECT_FLOAT_EQ(shape->getHeight(), 1.0f);
        EXPECT_FALSE(capsules[k]->isKinematic());
        const NxMat34 pose = capsules[k]->getGlobalPose();
        EXPECT_NEAR((pose.t - centres[k]).magnitude(), 0, 1e-5) << k;
        // The frame's -Z runs along the segment, root to tip.
        const NxVec3 along = k < 2 ? NxVec3(0, 0, 1) : NxVec3(1, 0, 0);
        EXPECT_NEAR(pose.M.getColumn(2).dot(along), -1, 1e-5) << k;
    }
    EXPECT_EQ(simulator->GetSegmentLengths(), (std::vector<float>{1, 1, 1}));
    EXPECT_FLOAT_EQ(simulator->GetMaxWispRadius(), 0.5f);

    const auto& joints = simulator->GetJoints();
    ASSERT_EQ(joints.size(), 3u);
    NxActor* expectedPrevious[3] = {roots[0], capsules[0], roots[1]};
    for (size_t k = 0; k < 3; ++k) {
        NxD6JointDesc desc;
        joints[k]->isD6Joint()->saveToDesc(desc);
        EXPECT_EQ(desc.actor[0], capsules[k]);
        EXPECT_EQ(desc.actor[1], expectedPrevious[k]) << k;
        EXPECT_EQ(desc.twistMotion, NX_D6JOINT_MOTION_LOCKED);
        EXPECT_EQ(desc.xMotion, NX_D6JOINT_MOTION_LOCKED);
        EXPECT_EQ(desc.swing1Motion, NX_D6JOINT_MOTION_LIMITED);
        EXPECT_FLOAT_EQ(desc.swing2Limit.value, 0.3490659f);
        EXPECT_FLOAT_EQ(desc.swing1Limit.spring, 1.0f);
    }
    // Self collision off: the capsules of one strand ignore each other, not those of another.
    EXPECT_EQ(fake->getActorPairFlags(*capsules[0], *capsules[1]), NxU32(NX_IGNORE_PAIR));
    EXPECT_EQ(fake->getActorPairFlags(*capsules[1], *capsules[2]), 0u);

    const size_t before = fake->getNbActors();
    simulator.reset();
    EXPECT_EQ(fake->getNbActors(), 0u) << before << " actors made, not all released";
}

TEST_F(DynamicsSimulator, StartSegmentsAndShortStrandsDecideWhatIsSimulated)
{
    struct Case {
        const char* what;
        std::vector<Strand> strands;
        int startSeg;
        std::vector<int> starts;
        std::vector<bool> capsules;  // per global segment
        int roots;
    };
    const Case cases[] = {
        {"a 2-point strand from its root", {Line(2, {0, 0, 1})}, 0, {0}, {true}, 1},
        {"a 2-point strand from its tip", {Line(2, {0, 0, 1})}, 1, {1}, {}, 1},
        {"a start beyond the strand is clamped", {Line(3, {0, 0, 1}), Line(2, {0, 0, 1}, {3, 0, 0})}, 5, {2, 1}, {}, 2},
        {"a short strand counts its segments but gets no bodies",
         {Line(3, {0.0f, 0.0f, 0.001f}), Line(3, {0, 0, 1}, {3, 0, 0})}, 0, {0, 0}, {false, false, true, true}, 1},
    };
    for (const Case& c : cases) {
        auto hair = MakeHair(c.strands);
        auto simulator = Make(*fake);
        simulator->parameters.startSeg = c.startSeg;
        ASSERT_TRUE(simulator->Initialize(*hair)) << c.what;
        EXPECT_EQ(simulator->GetStartSegments(), c.starts) << c.what;
        std::vector<bool> made;
        for (NxActor* a : simulator->GetSegmentActors())
            made.push_back(a != nullptr);
        EXPECT_EQ(made, c.capsules) << c.what;
        EXPECT_EQ(Count(simulator->GetRoots()), c.roots) << c.what;
    }
}

TEST_F(DynamicsSimulator, CoincidentPointsClosedAndEmptyStrandsStayFinite)
{
    auto coincident = MakeHair({{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}});
    auto simulator = Make(*fake);
    ASSERT_TRUE(simulator->Initialize(*coincident));
    EXPECT_FLOAT_EQ(simulator->GetSegmentLengths()[0], 1e-5f);
    const NxMat34 first = simulator->GetSegmentActors()[0]->getGlobalPose();
    EXPECT_TRUE(first.t.isFinite());
    EXPECT_NEAR(first.M.getColumn(2).dot(NxVec3(0, 0, 1)), -1, 1e-5) << "along the strand's next segment";
    EXPECT_NEAR(first.t.z, 0.5e-5f, 1e-6) << "a capsule of its own length, not half the strand away";

    auto closed = MakeHair({{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}});
    auto loop = Make(*fake);
    ASSERT_TRUE(loop->Initialize(*closed));
    EXPECT_TRUE(loop->GetRoots()[0]->getGlobalPose().t.isFinite());
    for (NxActor* capsule : loop->GetSegmentActors())
        EXPECT_TRUE(capsule->getGlobalPose().t.isFinite());

    // Strands without length make no bodies at all, and no direction out of nothing.
    auto still = MakeHair({{{1, 1, 1}, {1, 1, 1}}, {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}});
    auto none = Make(*fake);
    ASSERT_TRUE(none->Initialize(*still));
    EXPECT_EQ(Count(none->GetSegmentActors()), 0);
    EXPECT_EQ(Count(none->GetRoots()), 0);
}

TEST_F(DynamicsSimulator, AutomaticWispRadiiComeFromTheNearestRoot)
{
    struct Case {
        float apart;
        std::vector<float> sizes;
    };
    for (const Case& c : {Case{1.0f, {0.49f, 0.50f}}, Case{0.01f, {0.001f, 0.001f}}}) {
        auto hair = MakeHair({Line(3, {0, 0, 1}), Line(3, {0, 0, 1}, {c.apart, 0.0f, 0.0f})});
        auto simulator = Make(*fake);
        std::vector<float> sizes;
        simulator->ComputeRelWispSizes(*hair, sizes);
        ASSERT_EQ(sizes.size(), 2u);
        EXPECT_NEAR(sizes[0], c.sizes[0], 1e-6) << c.apart;
        EXPECT_NEAR(sizes[1], c.sizes[1], 1e-6) << c.apart;
    }
}

TEST_F(DynamicsSimulator, EachStepSetsLimitsMassesForcesAndDrag)
{
    auto hair = MakeHair({Line(11, {0, 0, 1})});
    INode* wind = GetCOREInterface()->CreateObjectNode(new testing_host::TestSpaceWarp(), "wind");
    static_cast<testing_host::TestSpaceWarp*>(wind->GetObjectRef())->force = Point3(0.0f, 2.0f, 0.0f);
    auto simulator = Make(*fake);
    simulator->parameters.swingLimit = 20.0f * 3.14159265f / 180.0f;
    simulator->parameters.flex.value = 1000;
    simulator->parameters.damping.value = 0.5f;
    simulator->parameters.mass.value = 3;
    simulator->parameters.forceMult = 0.5f;
    simulator->parameters.forces = {wind, nullptr};
    ASSERT_TRUE(simulator->Initialize(*hair));
    ASSERT_TRUE(simulator->UpdateSimulator(hair.get(), 0));

    for (NxJoint* joint : simulator->GetJoints()) {
        NxD6JointDesc desc;
        joint->isD6Joint()->saveToDesc(desc);
        EXPECT_NEAR(desc.swing1Limit.value, 2.0f * 3.14159265f / 180.0f, 1e-6) << "20 degrees over 10 segments";
        EXPECT_FLOAT_EQ(desc.swing2Limit.spring, 1e8f);
        EXPECT_FLOAT_EQ(desc.swing1Limit.damping, 0.5f);
    }
    for (NxActor* capsule : simulator->GetSegmentActors())
        EXPECT_NEAR(capsule->getMass(), 3.14159265f * 0.25f * 1.0f * 3, 1e-4) << "the cylinder's volume times the mass";
    const std::vector<std::string> log = fake->CallLog();
    int forces = 0;
    for (const std::string& line : log)
        forces += line.find("addForce") == 0 && line.find("(0 16000 0)") != std::string::npos;
    EXPECT_EQ(forces, 10) << "the wind times 16000 times the force multiplier, once per segment";
    EXPECT_FALSE(simulator->UpdateSimulator(nullptr, 0));
}

TEST_F(DynamicsSimulator, TooSmallWispRadiiAreRaisedOnlyWhenTheUserSaysSo)
{
    GetCOREInterface()->SetQuietMode(FALSE);
    for (int answer : {IDNO, IDYES}) {
        Win32::Testing::ScriptedUser user;
        user.QueueMessageBoxAnswer(answer);
        auto hair = MakeHair({Line(3, {0, 0, 1}), Line(3, {0, 0, 1}, {2, 0, 0})});
        auto simulator = Make(*fake);
        simulator->parameters.wispRad = 0.01f;
        ASSERT_TRUE(simulator->Initialize(*hair));
        EXPECT_EQ(user.messageBoxes.size(), 1u) << "asked once per set-up";
        EXPECT_FLOAT_EQ(simulator->GetSegmentActors()[3]->getShapes()[0]->isCapsule()->getRadius(),
                        answer == IDYES ? 0.05f : 0.01f);
    }
}

TEST_F(DynamicsSimulator, StrandGroupsAreRefused)
{
    auto hair = MakeHair({Line(3, {0, 0, 1}), Line(3, {0, 0, 1}, {2, 0, 0})});
    hair->SetUsesStrandGroups(true);
    const int32_t groups[2] = {0, 1};
    hair->SetStrandGroups(0, 2, groups);
    auto simulator = Make(*fake);
    EXPECT_FALSE(simulator->Initialize(*hair));
    EXPECT_EQ(fake->getNbActors(), 0u);
}

TEST_F(DynamicsSimulator, RootsFollowTheAnimatedNode)
{
    auto hair = MakeHair({Line(3, {0, 0, 1})});
    auto simulator = Make(*fake);
    ASSERT_TRUE(simulator->Initialize(*hair));
    simulator->nodeTransforms[2].SetTrans(Point3(0.0f, 0.0f, 7.0f));
    ASSERT_TRUE(simulator->UpdateSimulator(hair.get(), 0));
    fake->simulate(1.0f / 30);
    EXPECT_NEAR(simulator->GetRoots()[0]->getGlobalPosition().z, 7, 1e-5);
}

TEST_F(DynamicsSimulator, CollisionSurfacesAreApproximatedOncePerNodeAndReleasedWithIt)
{
    TriObject* object = CreateNewTriObject();
    Mesh& mesh = object->GetMesh();
    mesh.setNumVerts(3);
    mesh.setVert(0, -5, -5, 0);
    mesh.setVert(1, 5, -5, 0);
    mesh.setVert(2, 0, 5, 0);
    mesh.setNumFaces(1);
    mesh.faces[0].setVerts(0, 1, 2);
    INode* floor = GetCOREInterface()->CreateObjectNode(object, "floor");

    auto hair = MakeHair({Line(3, {0, 0, 1})});
    auto simulator = Make(*fake);
    simulator->parameters.surfFrict = 200;  // "Size, %"
    simulator->parameters.surfBounce = 100;  // "Density, %"
    ASSERT_TRUE(simulator->Initialize(*hair));
    simulator->AddCollisionObject(floor);
    simulator->AddCollisionObject(floor);
    simulator->AddCollisionObject(nullptr);
    ASSERT_EQ(simulator->GetApproximations().size(), 1u);
    simulator->InitCollisionApproximations(0);
    EXPECT_FLOAT_EQ(simulator->GetApproximations()[0]->GetSphereRadius(), 2 * 0.5f) << "size times the largest wisp radius";
    ASSERT_TRUE(simulator->UpdateSimulator(hair.get(), 0));
    size_t spheres = 0;
    for (NxActor* sphere : simulator->GetApproximations()[0]->GetSpheres())
        spheres += sphere != nullptr;
    EXPECT_GT(spheres, 0u) << "the floor under the strand";
    simulator.reset();
    EXPECT_EQ(fake->getNbActors(), 0u);
}

// On Bullet, on a node placed away from the origin: a strand held out sideways falls under
// gravity; after each read-back its segments keep their rest lengths, the points up to the start
// segment keep the input, and each point after lies where its segment's capsule ends.
TEST_F(DynamicsSimulator, ReadBackKeepsRestLengthsOnBullet)
{
    auto world = Physics::CreateBulletWorld(Physics::PhysicsSettings());
    const Strand input = Line(6, {1, 0, 0});
    auto hair = MakeHair({input});
    auto simulator = Make(*world);
    Matrix3 node;
    node.IdentityMatrix();
    node.RotateZ(0.5f);
    node.SetTrans(Point3(4.0f, -3.0f, 2.0f));
    for (Matrix3& tm : simulator->nodeTransforms)
        tm = node;
    simulator->parameters.startSeg = 1;
    simulator->parameters.wispRad = 0.1f;
    simulator->parameters.flex.value = 0;
    simulator->parameters.swingLimit = 3.0f;
    ASSERT_TRUE(simulator->Initialize(*hair));
    std::vector<Tavrin::Geometry::Vector3> points(6);
    for (int frame = 0; frame < 20; ++frame) {
        ASSERT_TRUE(simulator->UpdateSimulator(hair.get(), frame * 160));
        world->simulate(1.0f / 30);
        simulator->UpdateHair(*hair);
        ASSERT_TRUE(hair->GetStrandPoints(0, 0, 6, points.data(), CoordinateSpace::Object));
        for (int k = 0; k < 4; ++k) {
            const NxMat34 pose = simulator->GetSegmentActors()[static_cast<size_t>(k)]->getGlobalPose();
            const NxVec3 end = pose.t - pose.M.getColumn(2) * 0.5f;
            const Point3 expected = Point3(end.x, end.y, end.z) * Inverse(node);
            const Tavrin::Geometry::Vector3 written = points[static_cast<size_t>(k + 2)];
            EXPECT_LT(Length(Point3(written.x(), written.y(), written.z()) - expected), 0.02f) << "frame " << frame << " point " << k + 2;
        }
    }
    EXPECT_EQ(points[0], Tavrin::Geometry::Vector3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(points[1], Tavrin::Geometry::Vector3(1.0f, 0.0f, 0.0f));
    for (int k = 1; k < 5; ++k)
        EXPECT_NEAR((points[k + 1] - points[k]).Length(), 1.0f, 1e-5) << k;
    const Point3 tip = Point3(points[5].x(), points[5].y(), points[5].z()) * node;
    EXPECT_LT(tip.z, 2.0f - 0.5f) << "the strand did not fall";
}

// On Bullet: a damping far stronger than the capsules' mass over a frame (a light strand under a
// preset's damping 100, or more) brakes them and never throws them back faster than they moved.
TEST_F(DynamicsSimulator, AStrongDragBrakesWithoutThrowingBack)
{
    auto world = Physics::CreateBulletWorld(Physics::PhysicsSettings());
    auto hair = MakeHair({Line(4, {1, 0, 0})});
    auto simulator = Make(*world);
    simulator->parameters.wispRad = 0.1f;
    simulator->parameters.flex.value = 0;
    simulator->parameters.swingLimit = 3.0f;
    simulator->parameters.damping.value = 0;
    ASSERT_TRUE(simulator->Initialize(*hair));
    const auto step = [&](int frame) {
        ASSERT_TRUE(simulator->UpdateSimulator(hair.get(), frame * 160));
        world->simulate(1.0f / 30);
        simulator->UpdateHair(*hair);
    };
    for (int frame = 0; frame < 4; ++frame)
        step(frame);
    std::vector<float> before;
    for (NxActor* capsule : simulator->GetSegmentActors())
        before.push_back(capsule->getLinearVelocity().magnitude());
    ASSERT_GT(before.back(), 1.0f) << "the strand is falling";
    simulator->parameters.damping.value = 1e4f;
    for (int frame = 4; frame < 8; ++frame) {
        step(frame);
        for (size_t k = 0; k < before.size(); ++k) {
            const float speed = simulator->GetSegmentActors()[k]->getLinearVelocity().magnitude();
            // Gravity adds at most 981 / 30 in a frame.
            EXPECT_LT(speed, before[k] + 981.0f / 30.0f) << "frame " << frame << " segment " << k;
            before[k] = speed;
        }
    }
}

}  // namespace

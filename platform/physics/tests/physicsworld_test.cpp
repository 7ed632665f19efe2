// The contract both engines behind the physics interface keep, and Bullet's own regressions.

#include <algorithm>
#include <cmath>
#include <vector>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/physics/physicsworld.h"

namespace {

using namespace Tavrin::Platform::Physics;

// One test parameter: name labels the generated tests, and create builds a fresh world, so the
// contract tests run on an engine without knowing which one it is.
struct Engine {
    const char* name;
    std::function<std::unique_ptr<PhysicsWorld>(const PhysicsSettings&)> create;
};

class PhysicsContract : public ::testing::TestWithParam<Engine> {
protected:
    // Without an argument there is no gravity, so bodies move only through the forces, contacts
    // and joints a test sets up itself. The caller owns the returned world.
    std::unique_ptr<PhysicsWorld> World(NxVec3 gravity = {0, 0, 0})
    {
        PhysicsSettings settings;
        settings.gravity = gravity;
        return GetParam().create(settings);
    }

    // The shape, body and actor descriptors are locals that die on return, so createActor has to
    // take what it needs during the call. With body false the actor gets no body and is static,
    // and flags then have no effect.
    static NxActor* Sphere(NxScene& scene, NxVec3 at, float radius, NxU32 flags = 0, bool body = true)
    {
        NxSphereShapeDesc sphere;
        sphere.radius = radius;
        NxBodyDesc bodyDesc;
        bodyDesc.flags |= flags;
        NxActorDesc desc;
        desc.shapes.push_back(&sphere);
        desc.body = body ? &bodyDesc : nullptr;
        desc.density = 1;
        desc.globalPose.t = at;
        return scene.createActor(desc);
    }

    // Locks the anchor and the twist and leaves two swings of up to 0.3 radians, about 17 degrees.
    // Both actors go into the descriptor before the anchor and axis, which are given in world
    // space while the descriptor holds a local axis for each actor.
    static NxJoint* Joint(NxScene& scene, NxActor* a, NxActor* b, NxVec3 anchor)
    {
        NxD6JointDesc desc;
        desc.actor[0] = a;
        desc.actor[1] = b;
        desc.setGlobalAnchor(anchor);
        desc.setGlobalAxis(NxVec3(0, 0, 1));
        desc.xMotion = desc.yMotion = desc.zMotion = desc.twistMotion = NX_D6JOINT_MOTION_LOCKED;
        desc.swing1Motion = desc.swing2Motion = NX_D6JOINT_MOTION_LIMITED;
        desc.swing1Limit.value = desc.swing2Limit.value = 0.3f;
        return scene.createJoint(desc);
    }
};

TEST_P(PhysicsContract, AKinematicActorStandsAtItsTargetAfterOneStep)
{
    // Gravity is on so that the height check means something: a free body would pick up 981 / 30 =
    // 32.7 units of downward speed in this one step.
    auto world = World({0, 0, -981});
    NxActor* actor = Sphere(*world, {0, 0, 0}, 1, NX_BF_KINEMATIC);
    ASSERT_NE(actor, nullptr);
    EXPECT_TRUE(actor->isDynamic()) << "a kinematic actor has a body";
    EXPECT_TRUE(actor->isKinematic());

    actor->moveGlobalPosition({3, -2, 5});
    EXPECT_EQ(actor->getGlobalPosition(), NxVec3(0, 0, 0)) << "a target is reached by stepping, not at once";
    world->simulate(1.0f / 30);
    const NxVec3 p = actor->getGlobalPosition();
    EXPECT_NEAR(p.x, 3, 1e-5);
    EXPECT_NEAR(p.y, -2, 1e-5);
    EXPECT_NEAR(p.z, 5, 1e-5) << "gravity does not move a kinematic actor";

    NxMat34 turned;
    // The second target adds a rotation and starts from a pose already moved. Turning by 0.5 about
    // X takes the Y axis, column 1, to (0, cos 0.5, sin 0.5), which is what m[1][1] and m[2][1]
    // read back.
    turned.M.rotX(0.5f);
    turned.t = {1, 1, 1};
    actor->moveGlobalPose(turned);
    world->simulate(1.0f / 30);
    const NxMat34 pose = actor->getGlobalPose();
    EXPECT_NEAR(pose.M.m[1][1], std::cos(0.5f), 1e-5);
    EXPECT_NEAR(pose.M.m[2][1], std::sin(0.5f), 1e-5);
    EXPECT_NEAR(pose.t.z, 1, 1e-5);
}

TEST_P(PhysicsContract, AForceActsDuringOneStepOnly)
{
    auto world = World();
    NxActor* actor = Sphere(*world, {0, 0, 0}, 1);
    ASSERT_NE(actor, nullptr);
    // Replaces the mass that came from density. A force of 10 on mass 2 accelerates by 5, so a
    // step of 0.1 gives a speed of 0.5.
    actor->setMass(2);
    EXPECT_FLOAT_EQ(actor->getMass(), 2);
    const float dt = 0.1f;
    actor->addForce({10, 0, 0}, NX_FORCE, true);
    world->simulate(dt);
    EXPECT_NEAR(actor->getLinearVelocity().x, 10 / 2.0f * dt, 1e-4);
    // No force is added before this step, so the speed has to stay at 0.5. That also means a
    // default body may not lose more than 1e-4 of it to damping.
    world->simulate(dt);
    EXPECT_NEAR(actor->getLinearVelocity().x, 10 / 2.0f * dt, 1e-4) << "the force was applied again";
    EXPECT_GT(actor->getGlobalPosition().x, 0);
}

TEST_P(PhysicsContract, IgnoredAndJointedPairsNeverTouch)
{
    auto world = World();
    // The other three spheres sit 1.5 from this one, and the radii add up to 2, so each overlaps
    // it by 0.5. Only the pair flag and the joint can explain a missing contact.
    NxActor* a = Sphere(*world, {0, 0, 0}, 1);
    NxActor* b = Sphere(*world, {1.5f, 0, 0}, 1);
    NxActor* c = Sphere(*world, {0, 1.5f, 0}, 1);
    NxActor* d = Sphere(*world, {0, 0, 1.5f}, 1);
    ASSERT_TRUE(a && b && c && d);
    // The flag is set for (a, c) and read for (c, a), because a pair has no order.
    world->setActorPairFlags(*a, *c, NX_IGNORE_PAIR);
    EXPECT_EQ(world->getActorPairFlags(*c, *a), NxU32(NX_IGNORE_PAIR));
    ASSERT_NE(Joint(*world, d, a, {0, 0, 0.75f}), nullptr);
    // InContact is asked after a step, which gives the engine the chance to find the overlaps.
    world->simulate(1.0f / 60);
    EXPECT_TRUE(world->InContact(*a, *b)) << "overlapping spheres";
    EXPECT_FALSE(world->InContact(*a, *c)) << "an ignored pair";
    EXPECT_FALSE(world->InContact(*a, *d)) << "a jointed pair";
}

TEST_P(PhysicsContract, BadDescriptorsGiveNull)
{
    auto world = World();
    NxActor* good = Sphere(*world, {0, 0, 0}, 1);
    NxActor* other = Sphere(*world, {5, 0, 0}, 1);
    ASSERT_TRUE(good && other);

    NxSphereShapeDesc negative;
    negative.radius = -1;
    // The height is NaN, not zero. Every ordered comparison with NaN is false, so a plain test for
    // height <= 0 would let it through.
    NxCapsuleShapeDesc nanHeight;
    nanHeight.height = std::nanf("");
    NxSphereShapeDesc fine;
    NxBodyDesc body;
    struct ActorCase {
        const char* what;
        std::function<void(NxActorDesc&)> spoil;
    };
    const ActorCase actorCases[] = {
        {"no shape", [](NxActorDesc&) {}},
        {"a null shape", [](NxActorDesc& d) { d.shapes.push_back(nullptr); }},
        {"a negative radius", [&](NxActorDesc& d) { d.shapes.push_back(&negative); }},
        {"a capsule of no height", [&](NxActorDesc& d) { d.shapes.push_back(&nanHeight); }},
        {"a pose not finite", [&](NxActorDesc& d) { d.shapes.push_back(&fine), d.globalPose.t.x = INFINITY; }},
        {"a body of no mass", [&](NxActorDesc& d) { d.shapes.push_back(&fine), d.body = &body, d.density = 0; }},
    };
    // Each case starts from a default descriptor with no shapes, so a case about something else
    // has to add a good shape first, or it would be refused for having none.
    for (const ActorCase& c : actorCases) {
        NxActorDesc desc;
        c.spoil(desc);
        EXPECT_EQ(world->createActor(desc), nullptr) << c.what;
    }

    struct JointCase {
        const char* what;
        std::function<void(NxD6JointDesc&)> spoil;
    };
    const JointCase jointCases[] = {
        {"one actor twice", [&](NxD6JointDesc& d) { d.actor[1] = good; }},
        {"no first actor", [&](NxD6JointDesc& d) { d.actor[0] = nullptr; }},
        {"a zero axis", [](NxD6JointDesc& d) { d.localAxis[0] = {0, 0, 0}; }},
        {"a normal along the axis", [](NxD6JointDesc& d) { d.localNormal[1] = d.localAxis[1]; }},
        {"a negative limit", [](NxD6JointDesc& d) { d.swing1Limit.value = -1; }},
        {"a spring not finite", [](NxD6JointDesc& d) { d.swing2Limit.spring = NAN; }},
    };
    // Each case starts from the same filled-in descriptor. The spoiling comes last, because
    // setGlobalAxis would otherwise overwrite the damaged local axis or normal.
    for (const JointCase& c : jointCases) {
        NxD6JointDesc desc;
        desc.actor[0] = good;
        desc.actor[1] = other;
        desc.setGlobalAnchor({2.5f, 0, 0});
        desc.setGlobalAxis({1, 0, 0});
        c.spoil(desc);
        EXPECT_EQ(world->createJoint(desc), nullptr) << c.what;
    }
    // Only good and other may be counted; a refused descriptor must not leave an actor behind in
    // the world.
    EXPECT_EQ(world->getNbActors(), 2u) << "nothing half made";
}

TEST_P(PhysicsContract, ActorsReleasedBeforeTheirJointsLeaveTheJointsHarmless)
{
    auto world = World({0, 0, -981});
    NxActor* a = Sphere(*world, {0, 0, 0}, 1);
    NxActor* b = Sphere(*world, {0, 0, 3}, 1);
    NxJoint* joint = Joint(*world, b, a, {0, 0, 1.5f});
    ASSERT_NE(joint, nullptr);
    // This actor is the joint's second one. The step that follows runs with the joint still in the
    // world and only one of its actors alive.
    world->releaseActor(*a);
    world->simulate(1.0f / 30);
    world->releaseActor(*b);
    NxD6JointDesc saved;
    // Both actors are gone by now, yet the joint stays valid until releaseJoint, so saving and
    // loading its descriptor must work without touching them.
    joint->isD6Joint()->saveToDesc(saved);
    joint->isD6Joint()->loadFromDesc(saved);
    world->releaseJoint(*joint);
    world->simulate(1.0f / 30);
    EXPECT_EQ(world->getNbActors(), 0u);
}

TEST_P(PhysicsContract, ActorsAndShapesAnswerWhatTheyWereMadeOf)
{
    auto world = World();
    NxActor* dynamic = Sphere(*world, {0, 0, 0}, 2);
    NxActor* kinematic = Sphere(*world, {10, 0, 0}, 1, NX_BF_KINEMATIC);
    NxActor* fixed = Sphere(*world, {20, 0, 0}, 1, 0, false);

    NxCapsuleShapeDesc capsule;
    capsule.radius = 0.5f;
    capsule.height = 3;
    // A capsule runs along its local Y axis; a quarter turn about X lays it along the actor's Z
    // axis.
    capsule.localPose.M.rotX(1.5707964f);
    NxBodyDesc body;
    NxActorDesc desc;
    desc.shapes.push_back(&capsule);
    desc.body = &body;
    desc.density = 2;
    desc.globalPose.t = {0, 10, 0};
    NxActor* segment = world->createActor(desc);
    ASSERT_TRUE(dynamic && kinematic && fixed && segment);

    ASSERT_EQ(world->getNbActors(), 4u);
    NxActor** actors = world->getActors();
    // The list follows the order of creation, so the second actor made is at index 1.
    EXPECT_EQ(actors[1], kinematic);
    EXPECT_TRUE(dynamic->isDynamic());
    EXPECT_TRUE(kinematic->isDynamic());
    EXPECT_FALSE(fixed->isDynamic());
    constexpr float pi = 3.14159265f;
    // Height counts only the cylinder between the round ends. The volume is pi * 0.25 * 3 = 2.356
    // plus a full sphere of 0.524, and at density 2 that gives a mass of about 5.76.
    EXPECT_NEAR(segment->getMass(), 2 * (pi * 0.25f * 3 + 4.0f / 3 * pi * 0.125f), 1e-4);

    ASSERT_EQ(segment->getNbShapes(), 1u);
    NxCapsuleShape* shape = segment->getShapes()[0]->isCapsule();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(segment->getShapes()[0]->isSphere(), nullptr);
    EXPECT_FLOAT_EQ(shape->getRadius(), 0.5f);
    EXPECT_FLOAT_EQ(shape->getHeight(), 3);
    EXPECT_NEAR(shape->getLocalPose().M.m[2][1], 1, 1e-6) << "the capsule's Y axis turned onto Z";
}

TEST_P(PhysicsContract, AJointKeepsItsDescriptorAndTakesNewLimits)
{
    auto world = World();
    NxActor* a = Sphere(*world, {0, 0, 0}, 1);
    NxActor* b = Sphere(*world, {0, 0, 2}, 1);
    NxD6Joint* joint = Joint(*world, b, a, {0, 0, 1})->isD6Joint();
    ASSERT_NE(joint, nullptr);
    NxD6JointDesc desc;
    joint->saveToDesc(desc);
    EXPECT_EQ(desc.actor[0], b);
    EXPECT_EQ(desc.swing1Motion, NX_D6JOINT_MOTION_LIMITED);
    EXPECT_FLOAT_EQ(desc.swing1Limit.value, 0.3f);
    // The braces fill the limit by position: the value comes first, the spring third and the
    // damping fourth, as the checks below read them.
    desc.swing1Limit = desc.swing2Limit = {0.1f, 0, 5000, 2};
    joint->loadFromDesc(desc);
    NxD6JointDesc again;
    joint->saveToDesc(again);
    EXPECT_FLOAT_EQ(again.swing2Limit.value, 0.1f);
    EXPECT_FLOAT_EQ(again.swing2Limit.spring, 5000);
    EXPECT_FLOAT_EQ(again.swing1Limit.damping, 2);
}

// The last argument names each test after its engine. GoogleTest needs these names to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Engines, PhysicsContract,
                         ::testing::Values(Engine{"Bullet", CreateBulletWorld}, Engine{"Recording", CreateRecordingWorld}),
                         [](const auto& info) { return std::string(info.param.name); });

// Capsules jointed end to end from a kinematic root, each starting along +X: under gravity the
// joints hold the ends together, and each joint stops its segment's swing at the limit.
struct Chain {
    // The tests below count on the default settings pulling along -Z; without that the segments
    // would stay level.
    std::unique_ptr<PhysicsWorld> world = CreateBulletWorld(PhysicsSettings());
    NxActor* root = nullptr;
    std::vector<NxActor*> segments;
    static constexpr float length = 2;

    // A constructor cannot report failure by its result, so a chain that cannot be finished is
    // left short. Tests compare segments.size() with count before they index into it.
    Chain(int count, float limit, float density)
    {
        NxSphereShapeDesc rootShape;
        rootShape.radius = 0.2f;
        NxBodyDesc kinematic;
        kinematic.flags |= NX_BF_KINEMATIC;
        NxActorDesc rootDesc;
        rootDesc.shapes.push_back(&rootShape);
        rootDesc.body = &kinematic;
        rootDesc.density = 10000;
        root = world->createActor(rootDesc);
        NxActor* previous = root;
        for (int k = 0; k < count; ++k) {
            NxCapsuleShapeDesc capsule;
            capsule.radius = 0.1f;
            capsule.height = length;
            capsule.localPose.M.rotX(1.5707964f);
            NxBodyDesc body;
            NxActorDesc desc;
            desc.shapes.push_back(&capsule);
            desc.body = &body;
            desc.density = density;
            // The capsule lies along the pose's Z axis, which points along +X.
            desc.globalPose.M.setColumn(0, {0, 0, -1});
            // The columns have to form a right-handed frame: (0, 0, -1) x (0, 1, 0) = (1, 0, 0),
            // the third column. A changed sign would make the matrix a mirror and not a rotation.
            desc.globalPose.M.setColumn(1, {0, 1, 0});
            desc.globalPose.M.setColumn(2, {1, 0, 0});
            // The pose is the segment's middle, the anchor its near end. For k = 2 the middle is
            // at x = 5, the segment spans 4 to 6, and its anchor is at 4.
            desc.globalPose.t = {length * (k + 0.5f), 0, 0};
            NxActor* segment = world->createActor(desc);
            NxD6JointDesc joint;
            joint.actor[0] = segment;
            joint.actor[1] = previous;
            joint.setGlobalAnchor({length * k, 0, 0});
            // The axis runs along the segment's starting direction, so swing is measured from
            // level and twist is the spin about the segment's own length.
            joint.setGlobalAxis({1, 0, 0});
            joint.xMotion = joint.yMotion = joint.zMotion = joint.twistMotion = NX_D6JOINT_MOTION_LOCKED;
            joint.swing1Motion = joint.swing2Motion = NX_D6JOINT_MOTION_LIMITED;
            joint.swing1Limit.value = joint.swing2Limit.value = limit;
            if (segment == nullptr || world->createJoint(joint) == nullptr)
                return;
            // Reached only once both the segment and its joint exist, so each listed segment is
            // attached to the one before it, or to the root.
            segments.push_back(segment);
            previous = segment;
        }
    }

    // The end nearer the root, where the joint holds the segment: half a length back along the
    // pose's Z axis, leaving out the round cap.
    NxVec3 Start(int k) const
    {
        const NxMat34 pose = segments[k]->getGlobalPose();
        return pose.t - pose.M.getColumn(2) * (0.5f * length);
    }
    // The far end, where the next segment's anchor was placed.
    NxVec3 End(int k) const
    {
        const NxMat34 pose = segments[k]->getGlobalPose();
        return pose.t + pose.M.getColumn(2) * (0.5f * length);
    }
    // Downward angle from the horizontal.
    float Angle(int k) const { return std::asin(std::clamp(-segments[k]->getGlobalPose().M.m[2][2], -1.0f, 1.0f)); }
};

TEST(BulletWorld, AJointStopsItsSegmentAtTheSwingLimit)
{
    Chain chain(1, 0.3f, 1);
    ASSERT_EQ(chain.segments.size(), 1u);
    // Thirty steps of 1/30 make one second of falling.
    for (int frame = 0; frame < 30; ++frame)
        chain.world->simulate(1.0f / 30);
    EXPECT_LT(chain.Start(0).magnitude(), 0.01f) << "the segment came off its joint";
    EXPECT_GT(chain.Angle(0), 0.2f) << "the segment did not fall";
    // The limit is 0.3; the extra 0.05 allows the engine a little give at the stop.
    EXPECT_LT(chain.Angle(0), 0.35f) << "the segment swung past its limit";
}

TEST(BulletWorld, AFreeChainHangsJointedEndToEnd)
{
    // A limit of 3 radians is almost a half turn, so the swing limits hardly hold the chain and
    // the anchors alone must keep it together.
    Chain chain(5, 3.0f, 1);
    ASSERT_EQ(chain.segments.size(), 5u);
    for (int frame = 0; frame < 90; ++frame)
        chain.world->simulate(1.0f / 30);
    // Walks down from the root at the origin, comparing each segment's start with the end of the
    // one above. Errors are therefore measured per joint and do not add up along the chain.
    NxVec3 joint(0, 0, 0);
    for (int k = 0; k < 5; ++k) {
        EXPECT_LT((chain.Start(k) - joint).magnitude(), 0.05f) << "segment " << k << " came off its joint";
        joint = chain.End(k);
    }
    // Hanging straight, five segments of length 2 would reach -10. Half of that is enough, since
    // the chain may still be swinging after three seconds.
    EXPECT_LT(chain.End(4).z, -5.0f) << "the chain did not fall";
    // A height of minus infinity would pass the check above, and x and y have not been looked at
    // there.
    EXPECT_TRUE(chain.End(4).isFinite());
}

}  // namespace

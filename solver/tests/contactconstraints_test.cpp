// Contact constraints: the velocity-level solve for every contact type, its refusals and the
// particle kernels, over scenes built by collision detection.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "solver/kernels/kernels.h"
#include "solver/tests/collisiontesting.h"
#include "solver/tests/logrecorder.h"

namespace Tavrin::Zelk::Testing {
namespace {

Zelk_Vector3 V3(float x, float y, float z) { return {{x, y, z}}; }

// Mixes the two vector types on purpose: velocities come from the manager, normals and tangents
// from the kernels.
float DotOf(const Zelk_Vector3& a, const PBD::Kernels::Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Zelk_Vector3 Minus(const Zelk_Vector3& a, const Zelk_Vector3& b) { return {{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }

TEST(ContactConstraints, ADroppedParticleRestsOnAPlaneOrBouncesWithItsRestitution)
{
    for (const float restitution : {0.0f, 1.0f}) {
        SolverManager manager;  // the PBD and collider engines themselves
        manager.AddCollidingGroupPair(1, 1);
        Zelk_ParticleDescription particle = Placed(ParticleType_PBD_Particle, V3(0, 1, 0), 0.1f);
        particle.v = V3(0, -2, 0);
        Zelk_GlobalId id = 0;
        manager.Create(&particle, 1, kPlaced, &id);
        Zelk_ParticleDescription plane = Placed(ParticleType_CollisionPlane, V3(0, 0, 0), 0.0f, 1, 0.0f);
        // The restitution is set on the plane and not on the particle, since a contact with a
        // collider takes the collider's coefficient.
        plane.restitutionCoefficient = restitution;
        manager.Create(&plane, 1, kPlaced, nullptr);
        float lowest = 1.0f;
        for (int step = 0; step < 60; ++step) {
            manager.Step(1.0f / 30.0f);
            Zelk_Vector3 x;
            manager.GetParticlePosition(x, id);
            // Tracks the lowest point over all steps, because a particle that dipped through the
            // plane and came back would pass a check of the final position.
            lowest = std::min(lowest, x[1]);
        }
        Zelk_Vector3 x, v;
        manager.GetParticlePosition(x, id);
        manager.GetParticleVelocity(v, id);
        SCOPED_TRACE(::testing::Message() << "restitution " << restitution);
        EXPECT_GE(lowest, 0.1f - 1e-4f) << "never through the plane";
        if (restitution == 0.0f) {
            // The centre may sit one radius, 0.1, above the plane, plus up to 0.1 more where the
            // contact already holds it.
            EXPECT_LE(x[1], 0.1f + 0.1f + 1e-4f) << "at rest within the tolerance";
            EXPECT_NEAR(Norm(v), 0.0f, 1e-5f);
        } else {
            // With restitution 1 the remaining 1.5 s or so at speed 2 carry the particle about 3
            // upwards, well past its starting height of 1.
            EXPECT_NEAR(v[1], 2.0f, 1e-3f) << "bounced with its speed";
            EXPECT_GT(x[1], 1.0f);
        }
    }
}

// Gives both sides mass 0 and checks, for each pairing, that a contact is still found but that
// solving it returns false and leaves the velocities exactly as they were.
TEST(ContactConstraints, ImmovablePairsChangeNothing)
{
    struct Case {
        int32_t typeA, typeB;
        bool capsules;
    };
    const Case cases[] = {
        {ParticleType_PBD_Particle, ParticleType_PBD_Particle, false},
        {ParticleType_PBD_Particle, ParticleType_CollisionPlane, false},
        {ParticleType_PBD_Particle, ParticleType_CollisionSphere, false},
        {ParticleType_PBD_ElastonEllipsoid, ParticleType_PBD_ElastonEllipsoid, false},
        {ParticleType_PBD_ElastonEllipsoid, ParticleType_CollisionSphere, false},
        {0, 0, true},
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        scene.manager.AddCollidingGroupPair(1, 1);
        std::vector<Zelk_GlobalId> moving;
        if (c.capsules) {
            scene.AddCapsule(V3(0, 0, -1), V3(0, 0, 1), 0.5f, 1, 0.0f);
            scene.AddCapsule(V3(0.8f, 0, -1), V3(0.8f, 0, 1), 0.5f, 1, 0.0f);
            // AddCapsule returns only the capsule's id, so the end particles, which hold the
            // velocities, are gathered from the detection's objects.
            for (const auto& object : scene.Detection().GetObjects())
                if (object->IsParticleObject())
                    moving.push_back(object->globalId);
        } else {
            moving.push_back(scene.Add(c.typeA, V3(0, 0, 0), 0.5f, 1, 0.0f));
            // For the round shapes the radii add up to 1 and the centres are 0.8 apart, an overlap
            // of 0.2; the parallel capsules above overlap by as much in x.
            moving.push_back(scene.Add(c.typeB, V3(0, 0.8f, 0), 0.5f, 1, 0.0f));
        }
        // Velocities differ by the parity of the id and share a sideways part, so a correction
        // along the normal or the tangent would show. The final check rebuilds the same value from
        // the id.
        for (const Zelk_GlobalId id : moving)
            scene.SetVelocity(id, V3(0, id % 2 ? 1.0f : -1.0f, 0.5f));
        scene.Detection().DetectCollisions();
        SCOPED_TRACE(::testing::Message() << c.typeA << " " << c.typeB << (c.capsules ? " capsules" : ""));
        ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
        // Solves repeatedly, so that a refused solve is also shown to leave nothing behind that a
        // later one would act on.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(scene.Detection().GetContacts()[0]->solveVelocityConstraint(scene.manager));
        for (const Zelk_GlobalId id : moving)
            EXPECT_EQ(scene.Velocity(id), V3(0, id % 2 ? 1.0f : -1.0f, 0.5f));
    }
}

// Checks one solve in numbers. The closing speed is 2 and the restitution 0.5, so the target is 1;
// with dn = -0.2 the pair must then separate at 1 + 0.2 * stiffness. Friction runs from none,
// through a limited value, to more than the sliding needs.
TEST(ContactConstraints, APenetratingPairSeparatesAtTheTargetPlusStiffnessTimesDepth)
{
    // B sits 0.2 deep on top of A; they approach and slide.
    struct Case {
        int32_t type;
        float friction;
    };
    const Case cases[] = {
        {ParticleType_PBD_Particle, 0.0f},         {ParticleType_PBD_Particle, 0.3f},
        {ParticleType_PBD_Particle, 5.0f},         {ParticleType_PBD_ElastonEllipsoid, 0.0f},
        {ParticleType_PBD_ElastonEllipsoid, 0.3f},
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        Zelk_SolverParams parameters;
        scene.manager.GetParameters(parameters);
        parameters.pbdParticleRestitutionCoefficient = 0.5f;
        parameters.pbdParticleFrictionCoefficient = c.friction;
        // Must come before detection, as the target velocity is already worked out from the
        // restitution when the contact is made.
        scene.manager.SetParameters(&parameters);
        scene.manager.AddCollidingGroupPair(1, 1);
        const Zelk_GlobalId a = scene.Add(c.type, V3(0, 0, 0), 0.5f, 1, 1.0f);
        const Zelk_GlobalId b = scene.Add(c.type, V3(0, 0.8f, 0), 0.5f, 1, 3.0f);
        const Zelk_Vector3 vA0 = V3(1, 1, 0), vB0 = V3(0, -1, 0);
        scene.SetVelocity(a, vA0);
        // Velocities also go in before DetectCollisions: the target is derived from the approach
        // speed at that moment, not at the solve.
        scene.SetVelocity(b, vB0);
        scene.Detection().DetectCollisions();
        ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
        ContactConstraint& contact = *scene.Detection().GetContacts()[0];
        const auto& n = contact.info.normal;
        // The tests read the ids from the contact instead of assuming that a is object 1; the sign
        // of the normal goes with this order.
        const Zelk_GlobalId id1 = contact.objectId1, id2 = contact.objectId2;
        // The relative velocity is object 1 minus object 2 along the normal, so a negative value
        // means approach. Here it is -2.
        const float vn0 = DotOf(Minus(scene.Velocity(id1), scene.Velocity(id2)), n);
        ASSERT_LT(vn0, 0.0f);
        EXPECT_FLOAT_EQ(contact.info.targetNormalVelocity, -vn0 * 0.5f);
        // The signed gap between the two contact points along the normal, negative when the shapes
        // overlap: the centres are 0.8 apart and the radii sum to 1, which gives -0.2.
        const float dn = (contact.info.contactPoint1[0] - contact.info.contactPoint2[0]) * n[0] +
                         (contact.info.contactPoint1[1] - contact.info.contactPoint2[1]) * n[1] +
                         (contact.info.contactPoint1[2] - contact.info.contactPoint2[2]) * n[2];
        EXPECT_NEAR(dn, -0.2f, 1e-5f);
        const Zelk_Vector3 v1Before = scene.Velocity(id1);
        ASSERT_TRUE(contact.solveVelocityConstraint(scene.manager));
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " friction " << c.friction);
        const float vn = DotOf(Minus(scene.Velocity(id1), scene.Velocity(id2)), n);
        // The stiffness depends on the kind of contact: a pair of particles uses the particle
        // value and a pair of elastons the rigid body value.
        EXPECT_EQ(contact.stiffness, c.type == ParticleType_PBD_Particle ? parameters.contactStiffnessParticleRigidBody
                                                                         : parameters.contactStiffnessRigidBody);
        EXPECT_NEAR(vn, contact.info.targetNormalVelocity - contact.stiffness * dn, 1e-3f);
        EXPECT_GT(contact.normalImpulseSum, 0.0f);
        // The friction impulse stays within friction times this iteration's normal impulse.
        const Zelk_Vector3 dv = Minus(scene.Velocity(id1), v1Before);
        // Dividing the change of velocity by the inverse mass turns it into the impulse on object
        // 1, which is then split into a part along the normal and the rest.
        const float w1 = scene.manager.GetParticleInverseMass(id1);
        const float normalPart = DotOf(dv, n) / w1;
        Zelk_Vector3 tangential;
        for (int k = 0; k < 3; ++k)
            tangential[k] = dv[k] / w1 - normalPart * n[k];
        EXPECT_LE(Norm(tangential), c.friction * normalPart + 1e-4f);
        // The combined inverse mass is 1 + 1/3, so stopping a slide of 1 takes an impulse of 0.75.
        // The normal impulse is at least 0.75 * 3 = 2.25, and friction 5 allows 11.25, so the
        // limit is not reached.
        if (c.friction == 5.0f) {
            EXPECT_NEAR(DotOf(Minus(scene.Velocity(id1), scene.Velocity(id2)), contact.info.tangent), 0.0f, 1e-4f)
                << "ample friction stops the sliding, no more";
        }
        // Later iterations never pull: the accumulated impulse stays non-negative.
        for (int i = 0; i < 5; ++i) {
            contact.solveVelocityConstraint(scene.manager);
            EXPECT_GE(contact.normalImpulseSum, 0.0f);
        }
    }
}

// A particle sliding on a collider takes the collider's friction, not the particles' own.
TEST(ContactConstraints, AParticleSlidingOnAColliderTakesTheCollidersFriction)
{
    struct Case {
        float colliderFriction, particleFriction;
        bool stops;
    };
    // The two cases swap the coefficients, so a solve that read the particles' value, or a sum of
    // both, would fail at least one of them.
    for (const Case& c : {Case{5.0f, 0.0f, true}, Case{0.0f, 5.0f, false}}) {
        SCOPED_TRACE(::testing::Message() << "collider " << c.colliderFriction << " particles " << c.particleFriction);
        CollisionScene scene;
        Zelk_SolverParams parameters;
        scene.manager.GetParameters(parameters);
        parameters.pbdParticleFrictionCoefficient = c.particleFriction;
        scene.manager.SetParameters(&parameters);
        scene.manager.AddCollidingGroupPair(1, 1);
        Zelk_ParticleDescription sphere = Placed(ParticleType_CollisionSphere, V3(0, 0, 0), 0.5f, 1, 0.0f);
        sphere.frictionCoefficient = c.colliderFriction;
        scene.Add(sphere);
        // The centres are 0.9 apart with radii of 0.5 each, so the overlap is 0.1.
        const Zelk_GlobalId particle = scene.Add(ParticleType_PBD_Particle, V3(0, 0.9f, 0), 0.5f, 1, 1.0f);
        scene.SetVelocity(particle, V3(1, -1, 0));
        scene.Detection().DetectCollisions();
        ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
        ContactConstraint& contact = *scene.Detection().GetContacts()[0];
        ASSERT_TRUE(contact.solveVelocityConstraint(scene.manager));
        const Zelk_Vector3 v = scene.Velocity(particle);
        // The sphere's restitution is 0, so the upward speed comes from the penetration term and
        // not from a bounce.
        EXPECT_GT(v[1], 0.0f);
        // Cancelling the slide takes an impulse of 1 at mass 1, and stopping the fall alone gives
        // a normal impulse of 1, so friction 5 has ample room. Without collider friction the slide
        // keeps its speed of 1.
        if (c.stops)
            EXPECT_NEAR(v[0], 0.0f, 1e-4f);
        else
            EXPECT_FLOAT_EQ(v[0], 1.0f);
    }
}

// A collider's own motion counts in the approach it answers: a sphere rising into a resting particle
// lifts it to the separating speed, measured against the sphere's velocity.
TEST(ContactConstraints, AMovingColliderPushesRelativeToItsVelocity)
{
    for (const float rise : {0.0f, 2.0f}) {
        SCOPED_TRACE(rise);
        CollisionScene scene;
        scene.manager.AddCollidingGroupPair(1, 1);
        Zelk_ParticleDescription sphere = Placed(ParticleType_CollisionSphere, V3(0, 0, 0), 0.5f, 1, 0.0f);
        sphere.v = V3(0, rise, 0);
        sphere.restitutionCoefficient = 0.5f;
        const Zelk_GlobalId collider = scene.Add(sphere);
        const Zelk_GlobalId particle = scene.Add(ParticleType_PBD_Particle, V3(0, 0.9f, 0), 0.5f, 1, 1.0f);
        scene.SetVelocity(particle, V3(0, -1, 0));
        scene.Detection().DetectCollisions();
        ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
        ContactConstraint& contact = *scene.Detection().GetContacts()[0];
        // The collider was added first, yet the particle must be object 1: the order in the
        // contact does not follow the order of creation, and the signs below rest on it.
        ASSERT_EQ(contact.objectId1, particle);
        ASSERT_EQ(contact.objectId2, collider);
        const auto& n = contact.info.normal;
        // Approach -1 - rise along the normal (the normal points from the collider to the particle).
        EXPECT_NEAR(n[1], 1.0f, 1e-5f);
        // At rise 0 the closing speed is 1 and the target 0.5; at rise 2 it is 3 and the target
        // 1.5.
        EXPECT_NEAR(contact.info.targetNormalVelocity, 0.5f * (1.0f + rise), 1e-5f);
        ASSERT_TRUE(contact.solveVelocityConstraint(scene.manager));
        const float dn = (contact.info.contactPoint1[1] - contact.info.contactPoint2[1]) * n[1];
        // Subtracts the sphere's velocity, since the solve promises a separating speed relative to
        // the moving collider and not a speed in the world.
        const float vn = DotOf(Minus(scene.Velocity(particle), V3(0, rise, 0)), n);
        EXPECT_NEAR(vn, contact.info.targetNormalVelocity - contact.stiffness * dn, 1e-3f);
        // The sphere has mass 0, so it must keep its own motion and take no reaction from the
        // particle.
        EXPECT_EQ(scene.Velocity(collider), V3(0, rise, 0));
    }
}

// Two capsules add their friction coefficients and multiply their restitutions.
TEST(ContactConstraints, CapsulePairsAddFrictionAndMultiplyRestitution)
{
    CollisionScene scene;
    scene.manager.AddCollidingGroupPair(1, 1);
    const float friction[2] = {0.1f, 0.25f}, restitution[2] = {0.5f, 0.4f};
    // One capsule lies along x at height 0, the other along z at height 0.9, so they cross at
    // right angles and overlap by 0.1 with radii of 0.5.
    const Zelk_Vector3 ends[2][2] = {{V3(-1, 0, 0), V3(1, 0, 0)}, {V3(0, 0.9f, -1), V3(0, 0.9f, 1)}};
    for (int k = 0; k < 2; ++k) {
        Zelk_ConstraintDescription d{};
        d.type = ConstraintType_ColliderCapsule;
        // Builds the description by hand because AddCapsule has no way to pass friction and
        // restitution.
        d.particleIds = {scene.Add(ParticleType_PBD_Particle, ends[k][0], 0.0f, kNoCollisionGroup, 1.0f),
                         scene.Add(ParticleType_PBD_Particle, ends[k][1], 0.0f, kNoCollisionGroup, 1.0f), 0, 0};
        d.radius = 0.5f;
        d.collisionGroup = 1;
        d.frictionCoefficient = friction[k];
        d.restitutionCoefficient = restitution[k];
        Zelk_GlobalId id = 0;
        scene.manager.Create(&d, 1, kCapsuleFlags, &id);
        for (int e = 0; e < 2; ++e)
            scene.SetVelocity(d.particleIds[e], V3(0, k == 0 ? 1.0f : -1.0f, 0));
    }
    scene.Detection().DetectCollisions();
    ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
    const ContactConstraint& contact = *scene.Detection().GetContacts()[0];
    // The friction is 0.1 + 0.25 = 0.35. The restitution is 0.5 * 0.4 = 0.2, which the target
    // below multiplies by the closing speed.
    EXPECT_FLOAT_EQ(contact.frictionCoefficient, 0.35f);
    // Approaching at 2 along the normal.
    EXPECT_NEAR(contact.info.targetNormalVelocity, 2.0f * 0.2f, 1e-5f);
}

// Sets friction and restitution to 1 so that either would show if it acted. With no normal impulse
// the friction limit is 0 as well, so the relative slide of 2 must survive.
TEST(ContactConstraints, ASeparatingContactGivesNoImpulse)
{
    CollisionScene scene;
    // Comes before GetParameters below, so that the set written back still holds this tolerance.
    scene.SetTolerance(0.1f);
    Zelk_SolverParams parameters;
    scene.manager.GetParameters(parameters);
    parameters.pbdParticleFrictionCoefficient = 1.0f;
    parameters.pbdParticleRestitutionCoefficient = 1.0f;
    scene.manager.SetParameters(&parameters);
    scene.manager.AddCollidingGroupPair(1, 1);
    // Within the tolerance but not touching, moving apart and sliding.
    const Zelk_GlobalId a = scene.Add(ParticleType_PBD_Particle, V3(0, 0, 0), 0.5f);
    // The centres are 1.05 apart and the radii sum to 1, a gap of 0.05 that lies within the
    // tolerance of 0.1.
    const Zelk_GlobalId b = scene.Add(ParticleType_PBD_Particle, V3(0, 1.05f, 0), 0.5f);
    scene.SetVelocity(a, V3(2, -0.1f, 0));
    scene.SetVelocity(b, V3(0, 0.1f, 0));
    scene.Detection().DetectCollisions();
    ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
    const ContactConstraint& contact = *scene.Detection().GetContacts()[0];
    EXPECT_EQ(contact.info.targetNormalVelocity, 0.0f);
    for (int i = 0; i < 3; ++i)
        scene.Detection().SolveContacts();
    EXPECT_EQ(contact.normalImpulseSum, 0.0f);
    EXPECT_EQ(scene.Velocity(a), V3(2, -0.1f, 0));
    EXPECT_EQ(scene.Velocity(b), V3(0, 0.1f, 0));
}

// Calls the kernels directly with inverse masses 1 and 3, so the normal mass is 1 / (1 + 3) =
// 0.25. The two contact points coincide, which leaves no depth to add to the results.
TEST(ContactConstraints, ParticleKernelsKeepShortTangentsAndTheirFrictionNegligible)
{
    PBD::Kernels::ContactInfo info{};
    // Sliding at 1e-4 along x: the tangent's squared length is below 1e-6 and stays unnormalised.
    ASSERT_TRUE(PBD::Kernels::InitParticleParticleContact(1.0f, {1e-4f, -1, 0}, 3.0f, {0, 0, 0}, {0, 0, 0},
                                                          {0, 0, 0}, {0, 1, 0}, 0.25f, info));
    EXPECT_FLOAT_EQ(info.tangent[0], 1e-4f);
    EXPECT_FLOAT_EQ(info.normalMass, 0.25f);
    // The squared length is 1e-8. Left unnormalised, such a tangent must give a stop impulse of at
    // most 2.5e-7, too small to matter.
    EXPECT_LE(info.tangentStopImpulse, 1e-6f * info.normalMass);
    // Restitution 0.25 times the unit approach speed along the normal.
    EXPECT_FLOAT_EQ(info.targetNormalVelocity, 0.25f);
    // A longer slide is normalised and its stop impulse is the sliding speed times the mass.
    ASSERT_TRUE(PBD::Kernels::InitParticleParticleContact(1.0f, {0.5f, -1, 0}, 3.0f, {0, 0, 0}, {0, 0, 0},
                                                          {0, 0, 0}, {0, 1, 0}, 0.0f, info));
    EXPECT_FLOAT_EQ(info.tangent[0], 1.0f);
    EXPECT_FLOAT_EQ(info.tangentStopImpulse, 0.5f * 0.25f);
    EXPECT_EQ(info.targetNormalVelocity, 0.0f);
    // Both immovable: refused, outputs untouched.
    float accumulated = 0.0f;
    // The sevens are markers: a kernel that wrote to an output it should leave alone, even a zero,
    // would be seen.
    PBD::Kernels::Vector3 dvA{7, 7, 7}, dvB{7, 7, 7};
    EXPECT_FALSE(PBD::Kernels::SolveParticleParticleContactVelocity(0.0f, {0, -1, 0}, 0.0f, {0, 0, 0}, 1.0f, 1.0f,
                                                                    accumulated, info, dvA, dvB));
    EXPECT_EQ(dvA, (PBD::Kernels::Vector3{7, 7, 7}));
    EXPECT_EQ(dvB, (PBD::Kernels::Vector3{7, 7, 7}));
    // Only the movable side gets a correction.
    EXPECT_TRUE(PBD::Kernels::SolveParticleParticleContactVelocity(1.0f, {0, -1, 0}, 0.0f, {0, 0, 0}, 1.0f, 0.0f,
                                                                   accumulated, info, dvA, dvB));
    EXPECT_EQ(dvB, (PBD::Kernels::Vector3{7, 7, 7}));
    // The mass stored in info is used as it stands. Worked out again from the inverse masses of
    // this call, 1 and 0, it would be 1 and the correction four times as large.
    EXPECT_NEAR(dvA[1], 1.0f * 0.25f, 1e-6f) << "normal mass 1/4 as initialised, times the unit approach";
}

// Runs with one sphere and then with two, and asks that after the solve the elaston no longer
// approaches any sphere it touches.
TEST(ContactConstraints, TwoContactsOnOneElastonBothAct)
{
    // An elaston falls onto two fixed spheres below it, left and right.
    for (const bool both : {false, true}) {
        CollisionScene scene;
        scene.manager.AddCollidingGroupPair(1, 1);
        const Zelk_GlobalId e = scene.Add(ParticleType_PBD_ElastonEllipsoid, V3(0, 0, 0), 0.5f, 1, 1.0f);
        scene.SetVelocity(e, V3(0, -1, 0));
        // The centre lies sqrt(0.57^2 + 0.76^2) = 0.95 away and the radii sum to 1, so each sphere
        // overlaps the elaston by 0.05.
        scene.Add(ParticleType_CollisionSphere, V3(-0.57f, -0.76f, 0), 0.5f, 1, 0.0f);
        if (both)
            scene.Add(ParticleType_CollisionSphere, V3(0.57f, -0.76f, 0), 0.5f, 1, 0.0f);
        scene.Detection().DetectCollisions();
        ASSERT_EQ(scene.Detection().GetContacts().size(), both ? 2u : 1u);
        // A correction for one sphere changes the approach toward the other, so several passes are
        // made to let both conditions hold together.
        for (int i = 0; i < 5; ++i)
            scene.Detection().SolveContacts();
        const Zelk_Vector3 v = scene.Velocity(e);
        for (const auto& contact : scene.Detection().GetContacts()) {
            // Object 2 is the elaston: its velocity along the normal (from it toward the sphere) must not approach.
            EXPECT_GE(-DotOf(v, contact->info.normal), -1e-5f) << (both ? "both" : "one");
        }
        if (!both) {
            // One contact: the velocity is the cached one, exactly as the solve's own record says.
            const auto& rigid = static_cast<const RigidContactConstraintBase&>(*scene.Detection().GetContacts()[0]);
            EXPECT_EQ(v, V3(rigid.velocity[1][0], rigid.velocity[1][1], rigid.velocity[1][2]));
        }
    }
}

// A refused solve must return false, warn exactly once and leave object 2 alone. The cases fail at
// different points: the first in the correction of object 1, the second in that of object 2.
TEST(ContactConstraints, ANonFiniteCorrectionIsRefusedWithAWarning)
{
    struct Case {
        float massA, massB;
        Zelk_Vector3 vA;
    };
    // The infinite speed lies along x while the normal lies along y, so their dot product contains
    // infinity times 0, which is not a number. In the other case 1 / 1e-45 exceeds the float range
    // and becomes infinite.
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.0f, 1.0f, V3(inf, 0, 0)},       // object 1's correction fails: object 2 untouched
        {1.0f, 1e-45f, V3(0, 1, 0)},       // object 2's inverse mass is infinite
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        scene.manager.AddCollidingGroupPair(1, 1);
        const Zelk_GlobalId a = scene.Add(ParticleType_PBD_Particle, V3(0, 0, 0), 0.5f, 1, c.massA);
        const Zelk_GlobalId b = scene.Add(ParticleType_PBD_Particle, V3(0, 0.8f, 0), 0.5f, 1, c.massB);
        scene.SetVelocity(a, c.vA);
        scene.SetVelocity(b, V3(0, -1, 0));
        scene.Detection().DetectCollisions();
        ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
        ContactConstraint& contact = *scene.Detection().GetContacts()[0];
        const Zelk_GlobalId second = contact.objectId2;
        const Zelk_Vector3 secondBefore = scene.Velocity(second);
        // Created after detection, so that only messages of the solve are counted.
        LogCapture log;
        EXPECT_FALSE(contact.solveVelocityConstraint(scene.manager));
        EXPECT_EQ(log.Count(Log::Warning, "Contact velocity correction not finite"), 1);
        EXPECT_EQ(scene.Velocity(second), secondBefore);
    }
}

// The sphere has mass 2 in both runs. A particle contact ignores that mass and treats the collider
// as fixed, while an elaston contact shares the push between both bodies.
TEST(ContactConstraints, CollidersWithMassMoveOnlyInElastonContacts)
{
    for (const int32_t type : {ParticleType_PBD_Particle, ParticleType_PBD_ElastonEllipsoid}) {
        CollisionScene scene;
        scene.manager.AddCollidingGroupPair(1, 1);
        const Zelk_GlobalId sphere = scene.Add(ParticleType_CollisionSphere, V3(0, 0, 0), 0.5f, 1, 2.0f);
        const Zelk_GlobalId body = scene.Add(type, V3(0, 0.9f, 0), 0.5f, 1, 1.0f);
        scene.SetVelocity(body, V3(0, -1, 0));
        scene.Detection().DetectCollisions();
        ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
        // The type shows which kind of contact was built: 0 for the particle against a collider, 4
        // for the elaston against one.
        EXPECT_EQ(scene.Detection().GetContacts()[0]->GetType(), type == ParticleType_PBD_Particle ? 0 : 4);
        ASSERT_TRUE(scene.Detection().GetContacts()[0]->solveVelocityConstraint(scene.manager));
        if (type == ParticleType_PBD_Particle)
            EXPECT_EQ(scene.Velocity(sphere), V3(0, 0, 0)) << "immovable in a particle contact";
        else
            EXPECT_LT(scene.Velocity(sphere)[1], 0.0f) << "pushed down by the elaston";
        EXPECT_GT(scene.Velocity(body)[1], -1.0f);
    }
}

// Checks how two end particles are merged into one body: an immovable end makes the whole capsule
// immovable, otherwise the masses add and the centre is their weighted mean.
TEST(ContactConstraints, CapsuleBodiesComeFromTheirEndParticles)
{
    CollisionScene scene;
    scene.manager.AddCollidingGroupPair(1, 1);
    // Capsule 1 with one immovable end; capsule 2 free, crossing above it and falling.
    const Zelk_GlobalId fixedEnd = scene.Add(ParticleType_PBD_Particle, V3(-1, 0, 0), 0.0f, kNoCollisionGroup, 0.0f);
    const Zelk_GlobalId freeEnd = scene.Add(ParticleType_PBD_Particle, V3(1, 0, 0), 0.0f, kNoCollisionGroup, 1.0f);
    scene.AddCapsuleOver(fixedEnd, freeEnd, 0.5f);
    const Zelk_GlobalId top0 = scene.Add(ParticleType_PBD_Particle, V3(0, 0.9f, -1), 0.0f, kNoCollisionGroup, 1.0f);
    const Zelk_GlobalId top1 = scene.Add(ParticleType_PBD_Particle, V3(0, 0.9f, 1), 0.0f, kNoCollisionGroup, 3.0f);
    scene.AddCapsuleOver(top0, top1, 0.5f);
    scene.SetVelocity(top0, V3(0, -1, 0));
    scene.SetVelocity(top1, V3(0, -1, 0));
    scene.Detection().DetectCollisions();
    ASSERT_EQ(scene.Detection().GetContacts().size(), 1u);
    // The cast holds because the end particles are in the unpaired group, so the single contact
    // can only be the one between the capsules.
    const auto& contact = static_cast<const CapsuleCapsuleContactConstraint&>(*scene.Detection().GetContacts()[0]);
    // Which capsule comes first in the contact is not assumed; its first end particle tells.
    const int lower = contact.particleIds[0] == fixedEnd ? 0 : 1;
    EXPECT_EQ(contact.inverseMass[lower], 0.0f);
    EXPECT_EQ(contact.position[lower], (PBD::Kernels::Vector3{1, 0, 0})) << "the movable end is its centre";
    // The ends weigh 1 and 3, so the inverse mass is 1/4, and the centre below lies at z = (-1 * 1
    // + 1 * 3) / 4 = 0.5.
    EXPECT_FLOAT_EQ(contact.inverseMass[1 - lower], 0.25f);
    // Weighted by mass: the heavier end pulls the centre toward it.
    EXPECT_NEAR(contact.position[1 - lower][2], 0.5f, 1e-6f);
    scene.Detection().SolveContacts();
    EXPECT_EQ(scene.Velocity(freeEnd), V3(0, 0, 0)) << "an immovable capsule gets no correction";
    // The push at the contact lifts the falling capsule's mass centre; its ends may also turn.
    EXPECT_GT(0.25f * scene.Velocity(top0)[1] + 0.75f * scene.Velocity(top1)[1], -1.0f);
    // The capsules cross at z = 0, on the light end's side of the centre at 0.5, so the push also
    // turns the upper capsule and lifts the end at z = -1 more.
    EXPECT_GT(scene.Velocity(top0)[1], scene.Velocity(top1)[1]) << "the light end, nearer the contact, rises more";
}

// The outcome depends on the end velocities. When all ends move alike no normal can be recomputed
// and the contact is dropped; when they differ, the contact stays and its normal has unit length.
TEST(ContactConstraints, CapsulesWithoutANormalRecomputeItOrAreDropped)
{
    for (const bool sameDirection : {true, false}) {
        CollisionScene scene;
        scene.manager.AddCollidingGroupPair(1, 1);
        // Intersecting axes: the detected normal is the zero vector.
        scene.AddCapsule(V3(-1, 0, 0), V3(1, 0, 0), 0.5f);
        scene.AddCapsule(V3(0, -1, 0), V3(0, 1, 0), 0.5f);
        for (const auto& object : scene.Detection().GetObjects())
            if (object->IsParticleObject())
                scene.SetVelocity(object->globalId, V3(sameDirection ? 1.0f : float(object->globalId % 3), 2, 0));
        // Must exist before detection and take in the verbose level, as both messages counted
        // below are logged while contacts are being made.
        LogCapture log(Log::Verbose);
        scene.Detection().DetectCollisions();
        EXPECT_EQ(log.Count(Log::Verbose, "Zero collision normal, recomputing"), 1);
        EXPECT_EQ(log.Count(Log::Verbose, "Contact initialization failed"), sameDirection ? 1 : 0);
        ASSERT_EQ(scene.Detection().GetContacts().size(), sameDirection ? 0u : 1u);
        if (!sameDirection) {
            const auto& n = scene.Detection().GetContacts()[0]->info.normal;
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f);
        }
    }
}

// A posed mesh collider carries a particle pressed onto it by its friction, sliding, turning, or
// turned a quarter about +y with its vertices sliding along its own x: the particle ends moving as
// the mesh's surface does beneath it, and stays on top.
TEST(ContactConstraints, AMovingMeshCarriesTheParticleItTouches)
{
    // Each case moves the surface in one way only, so a failure points to the motion that was not
    // carried over.
    struct Case {
        const char* name;
        Zelk_Vector3 velocity;
        float turnRate;      // about +y through the mesh's origin
        float baseAngle;     // about +y, held
        float vertexSlide;   // along the mesh's own x
        float vertexLift;    // along the mesh's own y
        Zelk_Vector3 start;  // the particle, resting on the square's middle
    };
    const float dt = 1.0f / 30.0f, gravity = 9.8f, quarter = 1.5707964f;
    const Case cases[] = {
        {"sliding", V3(1.0f, 0, -0.5f), 0.0f, 0.0f, 0.0f, 0.0f, V3(0.5f, 0.1f, 0.5f)},
        {"turning", V3(0, 0, 0), 1.0f, 0.0f, 0.0f, 0.0f, V3(0.5f, 0.1f, 0.5f)},
        // Its own x is the world's -z.
        {"turned with sliding vertices", V3(0, 0, 0), 0.0f, quarter, 0.5f, 0.0f, V3(0.5f, 0.1f, -0.5f)},
        {"lifting vertices", V3(0, 0, 0), 0.0f, 0.0f, 0.0f, 0.5f, V3(0.5f, 0.1f, 0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolverManager manager;
        manager.AddCollidingGroupPair(1, 1);
        // Made anew for each case, because the loop below moves its vertices.
        Zelk_PolygonMesh* square = MakeSquareMesh();
        Zelk_ParticleDescription mesh = Placed(ParticleType_CollisionMesh, V3(0, 0, 0), 0.0f, 1, 0.0f);
        mesh.rotation = {0, std::sin(c.baseAngle / 2), 0, std::cos(c.baseAngle / 2)};
        mesh.polygonMesh = square;
        // Each step gravity presses with a speed of about 0.33, so friction 2 can change the
        // sliding speed by about 0.65 per step. Reaching the sliding case's speed of about 1.12
        // takes only a few of the 45 steps.
        mesh.frictionCoefficient = 2.0f;
        mesh.restitutionCoefficient = 0.0f;
        Zelk_GlobalId meshId = 0, particle = 0;
        manager.Create(&mesh, 1, kPlaced, &meshId);
        const Zelk_ParticleDescription body = Placed(ParticleType_PBD_Particle, c.start, 0.1f);
        manager.Create(&body, 1, kPlaced, &particle);
        Zelk_Vector3 x{}, v{};
        for (int step = 1; step <= 45; ++step) {
            manager.GetParticleVelocity(v, particle);
            // Gravity is added by hand before each step; it is what presses the particle on the
            // mesh and so gives friction its limit.
            v[1] -= gravity * dt;
            manager.SetParticleVelocity(particle, v);
            // The pose is computed from the elapsed time and not added up, so that the mesh stands
            // exactly where the expected motion puts it.
            const float t = step * dt, angle = c.baseAngle + c.turnRate * t;
            Zelk_ParticleDescription pose{};
            pose.x = V3(c.velocity[0] * t, c.velocity[1] * t, c.velocity[2] * t);
            pose.rotation = {0, std::sin(angle / 2), 0, std::cos(angle / 2)};
            // Only position and rotation are flagged, so no velocity is given for the mesh. The
            // motion of its surface has to follow from how the pose changes between steps.
            manager.SetParticleDescription(meshId, pose, ParticleInformation_Position | ParticleInformation_Rotation,
                                           false);
            const float s = c.vertexSlide * t, l = c.vertexLift * t;
            // These are positions in the mesh's own frame; the rotation of the pose turns the
            // slide into its world direction. Pose and vertices are both set for time t before the
            // step runs.
            const Zelk_Vector3 slid[] = {V3(s, l, 0), V3(1 + s, l, 0), V3(1 + s, l, 1), V3(s, l, 1)};
            PolygonMesh::FindLive(square)->SetVertices(slid, 4);
            manager.Step(dt);
        }
        manager.GetParticlePosition(x, particle);
        manager.GetParticleVelocity(v, particle);
        Zelk_Vector3 meshAt{};
        manager.GetParticlePosition(meshAt, meshId);
        // The surface's velocity under the particle: the slide, (0, w, 0) x (x - origin), and the
        // vertices' slide turned by the held angle.
        const Zelk_Vector3 r = Minus(x, meshAt);
        // With r from the origin to the particle, (0, w, 0) x r is (w * rz, 0, -w * rx). A slide
        // along the mesh's own x becomes (cos, 0, -sin) times its speed, so at a quarter turn 0.5
        // points along -z. The lift is left to the height check.
        const Zelk_Vector3 surface = V3(c.velocity[0] + c.turnRate * r[2] + c.vertexSlide * std::cos(c.baseAngle), 0,
                                        c.velocity[2] - c.turnRate * r[0] - c.vertexSlide * std::sin(c.baseAngle));
        EXPECT_NEAR(v[0], surface[0], 0.05f);
        EXPECT_NEAR(v[2], surface[2], 0.05f);
        // Takes off how far the vertices have risen, 0.5 * 1.5 = 0.75 in the lifting case, so the
        // same bounds around the radius of 0.1 serve every case.
        const float height = x[1] - c.vertexLift * 45 * dt;
        EXPECT_GT(height, 0.05f) << "above the mesh";
        EXPECT_LT(height, 0.2f) << "resting on it";
        // The client owns the mesh. The checks in this loop are EXPECTs, which do not leave the
        // test on failure, so the mesh is deleted even when one fails.
        PolygonMesh::Delete(square);
    }
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing

/*
 * Turns detected contacts into constraints that correct velocities, for particles, rigid bodies,
 * colliders and capsules. Initialising a constraint gathers masses, velocities and coefficients
 * and lets a PBD kernel prepare the contact data in info; it must succeed before the first solve.
 * Each solve asks the kernel for velocity changes and adds them to the velocities held by the
 * solver manager. Particle contacts read the current particle velocities on each solve, while
 * rigid and capsule contacts work from their own cached copies. A capsule is treated as one rigid
 * body made from its two end particles.
 */
#include "solver/ContactConstraints.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>

#include "nativetools/log.h"
#include "nativetools/systemtools.h"
#include "solver/CollisionDetection.h"
#include "solver/SolverManager.h"

namespace Tavrin::Zelk {

namespace contactconstraints_detail {

using Kernels3 = PBD::Kernels::Vector3;
using Kernels33 = PBD::Kernels::Matrix3;

// Three vector types meet here: the manager's, the kernels' and Eigen's. These helpers copy
// between them component by component, with the kernels' type in the middle.
Kernels3 FromZelk(const Zelk_Vector3& v) { return {v[0], v[1], v[2]}; }
Zelk_Vector3 ToZelkVector(const Kernels3& v) { return {{v[0], v[1], v[2]}}; }
Eigen::Vector3f AsEigen(const Kernels3& v) { return {v[0], v[1], v[2]}; }
Kernels3 FromEigen(const Eigen::Vector3f& v) { return {v.x(), v.y(), v.z()}; }

// One NaN or infinite velocity written to the manager would spread through later contacts of the
// same particle, so the solves test corrections with this before storing them.
bool AllFinite(const Kernels3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

Kernels3 Add(const Kernels3& a, const Kernels3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// Reads the manager's present value, which includes what other contacts have already applied in
// this pass.
Kernels3 Velocity(const SolverManager& manager, uint32_t id)
{
    Zelk_Vector3 v;
    manager.GetParticleVelocity(v, id);
    return FromZelk(v);
}

Kernels3 AngularVelocity(const SolverManager& manager, uint32_t id)
{
    Zelk_Vector3 w;
    manager.GetParticleAngularVelocity(w, id);
    return FromZelk(w);
}

Kernels3 ParticlePosition(const SolverManager& manager, uint32_t id)
{
    Zelk_Vector3 x;
    manager.GetParticlePosition(x, id);
    return FromZelk(x);
}

// Eigen writes the nine floats column by column. The matrices stored here are symmetric, so a
// reader that takes them row by row gets the same values.
void StoreMatrix(const Eigen::Matrix3f& m, Kernels33& out) { Eigen::Map<Eigen::Matrix3f>(out.data()) = m; }

}  // namespace contactconstraints_detail

// --- Particle with particle ---

bool ParticleParticleContactConstraint::initConstraint(SolverManager& manager, const ContactData& contact,
                                                       float contactStiffness)
{
    using contactconstraints_detail::FromZelk;
    using contactconstraints_detail::Kernels3;
    using contactconstraints_detail::Velocity;
    objectId1 = contact.objectId1;
    objectId2 = contact.objectId2;
    stiffness = contactStiffness;
    const Zelk_SolverParams& parameters = *manager.GetSolverParams();
    // Contacts between particles use the solver-wide friction and restitution; contacts with a
    // collider take them from the collider.
    frictionCoefficient = parameters.pbdParticleFrictionCoefficient;
    // Cleared here and not in the solve, so whatever the kernel keeps in it carries over from one
    // velocity pass to the next.
    normalImpulseSum = 0.0f;
    const float wA = manager.GetParticleInverseMass(objectId1), wB = manager.GetParticleInverseMass(objectId2);
    const Kernels3 vA = Velocity(manager, objectId1), vB = Velocity(manager, objectId2);
    // The guard lives until the function returns and so covers the kernel call.
    const ScopedFloatingPointExceptions guard(false);
    return PBD::Kernels::InitParticleParticleContact(wA, vA, wB, vB, FromZelk(contact.contactPoint1),
                                                     FromZelk(contact.contactPoint2), FromZelk(contact.normal),
                                                     parameters.pbdParticleRestitutionCoefficient, info);
}

bool ParticleParticleContactConstraint::solveVelocityConstraint(SolverManager& manager)
{
    using contactconstraints_detail::Add;
    using contactconstraints_detail::AllFinite;
    using contactconstraints_detail::Kernels3;
    using contactconstraints_detail::ToZelkVector;
    using contactconstraints_detail::Velocity;
    // Masses and velocities are read anew on each solve, so this contact corrects what earlier
    // contacts in the pass have left.
    const float wA = manager.GetParticleInverseMass(objectId1);
    const Kernels3 vA = Velocity(manager, objectId1);
    const float wB = manager.GetParticleInverseMass(objectId2);
    const Kernels3 vB = Velocity(manager, objectId2);
    const ScopedFloatingPointExceptions guard(false);
    Kernels3 dvA{}, dvB{};
    // When the kernel returns false, neither particle is written.
    if (!PBD::Kernels::SolveParticleParticleContactVelocity(wA, vA, wB, vB, stiffness, frictionCoefficient,
                                                            normalImpulseSum, info, dvA, dvB))
        return false;
    const float w[2] = {wA, wB};
    const uint32_t ids[2] = {objectId1, objectId2};
    const Kernels3 v[2] = {vA, vB}, dv[2] = {dvA, dvB};
    for (int k = 0; k < 2; ++k) {
        // An inverse mass of 0 marks an immovable particle: it keeps its velocity and its
        // correction is not examined.
        if (w[k] == 0.0f)
            continue;
        if (!AllFinite(dv[k])) {
            TAVRIN_LOG_WARNING("Contact velocity correction not finite");
            return false;
        }
        // The kernel returns changes, not new velocities, so each is added to the velocity it was
        // computed from.
        manager.SetParticleVelocity(ids[k], ToZelkVector(Add(v[k], dv[k])));
    }
    return true;
}

// --- Particle with a collider ---

bool ParticleCollisionMeshContactConstraint::initConstraint(SolverManager& manager, const ContactData& contact,
                                                            float contactStiffness)
{
    using contactconstraints_detail::FromZelk;
    using contactconstraints_detail::Kernels3;
    using contactconstraints_detail::Kernels33;
    using contactconstraints_detail::Velocity;
    // The particle comes first and the collider second here; CollisionMeshElastonContactConstraint
    // has the collider first.
    objectId1 = contact.objectId1;
    objectId2 = contact.objectId2;
    normalImpulseSum = 0.0f;
    Zelk_ParticleDescription collider{};
    // The flags name the fields that are needed; the rest of the description is not used.
    manager.GetParticleDescription(objectId2, collider,
                                   ParticleInformation_Position | ParticleInformation_FrictionCoefficient |
                                       ParticleInformation_RestitutionCoefficient);
    frictionCoefficient = collider.frictionCoefficient;
    stiffness = contactStiffness;
    // With zero inverse inertia, and the zero inverse mass passed below, the kernel sees the
    // collider as a body that contacts cannot move.
    const Kernels33 zero{};
    // The surface velocity already holds the collider's turn at the contact point.
    surfaceVelocity = FromZelk(contact.surfaceVelocity);
    const float w = manager.GetParticleInverseMass(objectId1);
    const Kernels3 v = Velocity(manager, objectId1);
    const ScopedFloatingPointExceptions guard(false);
    // The empty angular velocity goes with the surface velocity: passing the collider's spin as
    // well would count its turn twice.
    return PBD::Kernels::InitParticleBodyContact(w, v, 0.0f, FromZelk(collider.x), surfaceVelocity, zero, {},
                                                 FromZelk(contact.contactPoint1), FromZelk(contact.contactPoint2),
                                                 FromZelk(contact.normal), collider.restitutionCoefficient, info);
}

bool ParticleCollisionMeshContactConstraint::solveVelocityConstraint(SolverManager& manager)
{
    using contactconstraints_detail::Add;
    using contactconstraints_detail::AllFinite;
    using contactconstraints_detail::Kernels3;
    using contactconstraints_detail::Kernels33;
    using contactconstraints_detail::ParticlePosition;
    using contactconstraints_detail::ToZelkVector;
    using contactconstraints_detail::Velocity;
    const float w = manager.GetParticleInverseMass(objectId1);
    const Kernels3 v = Velocity(manager, objectId1);
    // The collider's position is read again on each solve, but its surface velocity is the one
    // stored at initialisation, since the contact record is not passed to the solve.
    const Kernels3 colliderPosition = ParticlePosition(manager, objectId2);
    const Kernels33 zero{};
    const ScopedFloatingPointExceptions guard(false);
    // The kernel also returns changes for the collider. They are dropped because contacts do not
    // alter its motion.
    Kernels3 dv{}, unusedLinear{}, unusedAngular{};
    if (!PBD::Kernels::SolveParticleBodyContactVelocity(w, v, 0.0f, colliderPosition, surfaceVelocity, zero, {},
                                                        stiffness, frictionCoefficient, normalImpulseSum, info, dv,
                                                        unusedLinear, unusedAngular))
        return false;
    // An immovable particle has nothing to store, and that counts as success.
    if (w == 0.0f)
        return true;
    if (!AllFinite(dv)) {
        TAVRIN_LOG_WARNING("Contact velocity correction not finite");
        return false;
    }
    manager.SetParticleVelocity(objectId1, ToZelkVector(Add(v, dv)));
    return true;
}

// --- Rigid bodies: elastons and colliders ---

bool RigidContactConstraintBase::InitContact(SolverManager& manager, const ContactData& contact,
                                             float contactStiffness, float friction, float restitution)
{
    using contactconstraints_detail::FromZelk;
    using contactconstraints_detail::StoreMatrix;
    // Shared by the elaston pair and the collider-elaston contact, which differ only in where
    // friction and restitution come from.
    objectId1 = contact.objectId1;
    objectId2 = contact.objectId2;
    normalImpulseSum = 0.0f;
    stiffness = contactStiffness;
    frictionCoefficient = friction;
    const uint32_t ids[2] = {objectId1, objectId2};
    // Copies the state of both bodies once. The solves reuse these positions and inertias, so a
    // body that has moved or turned needs a new initialisation.
    for (int k = 0; k < 2; ++k) {
        Zelk_ParticleDescription body{};
        manager.GetParticleDescription(ids[k], body,
                                       ParticleInformation_Position | ParticleInformation_Velocity |
                                           ParticleInformation_Mass | ParticleInformation_Rotation |
                                           ParticleInformation_AngularVelocity | ParticleInformation_InertiaMoment);
        // A mass of 0 stands for an immovable body and gives an inverse of 0, where a plain
        // division would give infinity. A mass of 2 gives 0.5.
        inverseMass[k] = body.mass == 0.0f ? 0.0f : 1.0f / body.mass;
        position[k] = FromZelk(body.x);
        velocity[k] = FromZelk(body.v);
        rotation[k] = body.rotation;
        angularVelocity[k] = FromZelk(body.angularVelocity);
        // Eigen's constructor takes w first. The conversion expects a unit quaternion; any other
        // length would distort the inertia below.
        const Eigen::Matrix3f R =
            Eigen::Quaternionf(body.rotation.w, body.rotation.x, body.rotation.y, body.rotation.z).toRotationMatrix();
        Eigen::Vector3f inverseMoments;
        // A zero moment follows the same convention as a zero mass: the body does not respond to
        // torque about that axis.
        for (int i = 0; i < 3; ++i)
            inverseMoments[i] = body.inertiaMoment[i] == 0.0f ? 0.0f : 1.0f / body.inertiaMoment[i];
        // Turns the inverse moments from the body's own axes to world axes. With inverse moments
        // 1, 2, 3 and a quarter turn about z, the world matrix has 2, 1, 3 on its diagonal.
        StoreMatrix(R * inverseMoments.asDiagonal() * R.transpose(), inverseInertiaWorld[k]);
    }
    const ScopedFloatingPointExceptions guard(false);
    return PBD::Kernels::InitBodyBodyContact(inverseMass[0], position[0], velocity[0], inverseInertiaWorld[0],
                                             angularVelocity[0], inverseMass[1], position[1], velocity[1],
                                             inverseInertiaWorld[1], angularVelocity[1],
                                             FromZelk(contact.contactPoint1), FromZelk(contact.contactPoint2),
                                             FromZelk(contact.normal), restitution, info);
}

bool RigidContactConstraintBase::solveVelocityConstraint(SolverManager& manager)
{
    using contactconstraints_detail::Add;
    using contactconstraints_detail::AllFinite;
    using contactconstraints_detail::AngularVelocity;
    using contactconstraints_detail::Kernels3;
    using contactconstraints_detail::ToZelkVector;
    using contactconstraints_detail::Velocity;
    const ScopedFloatingPointExceptions guard(false);
    std::array<Kernels3, 2> dv{}, dw{};
    // The inputs are the cached velocities, not the manager's, so this contact sees the starting
    // state plus its own earlier corrections.
    if (!PBD::Kernels::SolveBodyBodyContactVelocity(inverseMass[0], position[0], velocity[0], inverseInertiaWorld[0],
                                                    angularVelocity[0], inverseMass[1], position[1], velocity[1],
                                                    inverseInertiaWorld[1], angularVelocity[1], stiffness,
                                                    frictionCoefficient, normalImpulseSum, info, dv[0], dw[0], dv[1],
                                                    dw[1]))
        return false;
    const uint32_t ids[2] = {objectId1, objectId2};
    for (int k = 0; k < 2; ++k) {
        // An immovable body, such as a collider of mass 0, keeps both its cache and its stored
        // velocity.
        if (inverseMass[k] == 0.0f)
            continue;
        if (!AllFinite(dv[k])) {
            TAVRIN_LOG_WARNING("Contact velocity correction not finite");
            return false;
        }
        // The cache holds only this contact's view of the body for its relative velocity; the body
        // itself gets the change added, so other contacts' impulses on it this pass are kept.
        velocity[k] = Add(velocity[k], dv[k]);
        angularVelocity[k] = Add(angularVelocity[k], dw[k]);
        // If a body starts at 5 and gets +1 from this contact and +2 from another, it ends at 8
        // while this cache holds 6. Writing the cache back would lose the 2.
        manager.SetParticleVelocity(ids[k], ToZelkVector(Add(Velocity(manager, ids[k]), dv[k])));
        manager.SetParticleAngularVelocity(ids[k], ToZelkVector(Add(AngularVelocity(manager, ids[k]), dw[k])));
    }
    return true;
}

bool ElastonElastonContactConstraint::initConstraint(SolverManager& manager, const ContactData& contact,
                                                     float contactStiffness)
{
    // Two elastons share the solver-wide coefficients, as two particles do.
    const Zelk_SolverParams& parameters = *manager.GetSolverParams();
    return InitContact(manager, contact, contactStiffness, parameters.pbdParticleFrictionCoefficient,
                       parameters.pbdParticleRestitutionCoefficient);
}

bool CollisionMeshElastonContactConstraint::initConstraint(SolverManager& manager, const ContactData& contact,
                                                           float contactStiffness)
{
    Zelk_ParticleDescription collider{};
    // The collider is the first object of this contact. Its id is taken from the contact because
    // the member is not set until InitContact runs.
    manager.GetParticleDescription(contact.objectId1, collider,
                                   ParticleInformation_FrictionCoefficient | ParticleInformation_RestitutionCoefficient);
    return InitContact(manager, contact, contactStiffness, collider.frictionCoefficient,
                       collider.restitutionCoefficient);
}

// --- Capsule with capsule ---

bool CapsuleCapsuleContactConstraint::initConstraint(SolverManager& manager, const ContactData& contact,
                                                     float contactStiffness)
{
    using contactconstraints_detail::AsEigen;
    using contactconstraints_detail::FromEigen;
    using contactconstraints_detail::FromZelk;
    using contactconstraints_detail::Kernels3;
    using contactconstraints_detail::ParticlePosition;
    using contactconstraints_detail::StoreMatrix;
    using contactconstraints_detail::Velocity;
    // The contact's ids name capsule constraints, not particles, so the end particles must be
    // looked up first.
    Zelk_ConstraintDescription capsules[2]{};
    const uint32_t capsuleIds[2] = {contact.objectId1, contact.objectId2};
    for (int k = 0; k < 2; ++k)
        manager.GetConstraintDescription(capsuleIds[k], capsules[k],
                                         ConstraintInformation_ParticleIds | ConstraintInformation_FrictionCoefficient |
                                             ConstraintInformation_RestitutionCoefficient);
    // Capsule k owns entries 2k and 2k + 1. The inverse masses and relative positions use the same
    // layout, and the solve depends on it.
    particleIds = {capsules[0].particleIds[0], capsules[0].particleIds[1], capsules[1].particleIds[0],
                   capsules[1].particleIds[1]};

    // Reduces the two end particles of each capsule to one body with a centre, a velocity, a spin
    // and an inverse inertia.
    for (int k = 0; k < 2; ++k) {
        const int a = 2 * k, b = 2 * k + 1;
        Eigen::Vector3f x[2], v[2];
        float m[2];
        for (int i = 0; i < 2; ++i) {
            const uint32_t id = particleIds[a + i];
            x[i] = AsEigen(ParticlePosition(manager, id));
            v[i] = AsEigen(Velocity(manager, id));
            particleInverseMasses[a + i] = manager.GetParticleInverseMass(id);
            // Recovers the mass from its inverse, with 0 standing for an immovable end so that
            // nothing is divided by zero.
            m[i] = particleInverseMasses[a + i] == 0.0f ? 0.0f : 1.0f / particleInverseMasses[a + i];
        }
        const float M = m[0] + m[1];
        // A capsule with an immovable end is immovable.
        inverseMass[k] = particleInverseMasses[a] != 0.0f && particleInverseMasses[b] != 0.0f ? 1.0f / M : 0.0f;
        // The ends are weighted by mass: masses 1 and 3 give 0.25 and 0.75, which puts the centre
        // nearer the heavier end. If both ends are immovable, the total is 0 and the equal weights
        // stay, so the centre is the midpoint.
        float weight[2] = {0.5f, 0.5f};
        if (M != 0.0f) {
            weight[0] = m[0] / M;
            weight[1] = m[1] / M;
        }
        const Eigen::Vector3f c = weight[0] * x[0] + weight[1] * x[1];
        const Eigen::Vector3f vc = weight[0] * v[0] + weight[1] * v[1];
        position[k] = FromEigen(c);
        velocity[k] = FromEigen(vc);
        Eigen::Vector3f r[2];
        for (int i = 0; i < 2; ++i) {
            // The offsets from the centre are kept because the solve needs them to turn a change
            // of spin into a velocity for each end.
            r[i] = x[i] - c;
            relativePositions[a + i] = FromEigen(r[i]);
        }
        // Cleared before the early exits below, so an immovable capsule has no spin and no angular
        // response, and nothing remains from an earlier initialisation.
        angularVelocity[k] = {};
        inverseInertiaWorld[k] = {};
        if (inverseMass[k] == 0.0f)
            continue;
        float s = 0.0f;
        Eigen::Vector3f omega = Eigen::Vector3f::Zero();
        for (int i = 0; i < 2; ++i) {
            const float rr = r[i].dot(r[i]);
            // An end that lies on the centre has no lever arm and would divide by zero.
            if (rr == 0.0f)
                continue;
            // With inverse masses of 1 and both ends 0.5 from the centre, each end adds 1 / 0.25 =
            // 4 and s is 8.
            s += particleInverseMasses[a + i] / rr;
            // Each end gives the spin that its motion around the centre implies, weighted by mass.
            // Equal ends at x = 1 and x = -1, moving at +2 and -2 along y, give 0.5 * 2 + 0.5 * 2
            // = 2 about z.
            omega += weight[i] * (r[i].cross(v[i] - vc)) / rr;
        }
        angularVelocity[k] = FromEigen(omega);
        // A capsule of coincident ends has no axis and no angular response.
        if (s == 0.0f)
            continue;
        // This rotation takes the capsule's axis to X, so it goes from world to capsule axes. The
        // vectors need not have unit length.
        const Eigen::Matrix3f R =
            Eigen::Quaternionf().setFromTwoVectors(r[0] - r[1], Eigen::Vector3f::UnitX()).toRotationMatrix();
        // The transpose is on the left, unlike in InitContact, because R points the other way
        // here. The zero means no response about the capsule's own axis: a capsule along Y gets 0
        // for Y and s for X and Z.
        StoreMatrix(R.transpose() * Eigen::Vector3f(0.0f, s, s).asDiagonal() * R, inverseInertiaWorld[k]);
    }

    Kernels3 n = FromZelk(contact.normal);
    // Capsules whose axes cross can have a contact without a direction, and the kernel needs a
    // normal.
    if (std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) == 0.0f) {
        TAVRIN_LOG_VERBOSE("Zero collision normal, recomputing");
        // Gives the unit direction of motion, or zero for a capsule at rest, where dividing by the
        // length would give NaN.
        const auto direction = [](const Kernels3& value) {
            const Eigen::Vector3f e = AsEigen(value);
            return e.squaredNorm() > 0.0f ? Eigen::Vector3f(e / e.norm()) : e;
        };
        const Eigen::Vector3f da = direction(velocity[0]), db = direction(velocity[1]);
        // This equals half of db - da. Capsules moving along +x and -x give (-1, 0, 0), which
        // points against the first one's motion.
        const Eigen::Vector3f mid = (da + db) * 0.5f - da;
        const float length = mid.norm();
        // Both capsules are at rest or move in the same direction, so no normal can be derived and
        // the contact is refused. The ids and coefficients below are not yet set at this point, so
        // the constraint must not be solved.
        if (length == 0.0f)
            return false;
        n = FromEigen(mid / length);
    }

    objectId1 = contact.objectId1;
    objectId2 = contact.objectId2;
    normalImpulseSum = 0.0f;
    stiffness = contactStiffness;
    // Friction is summed and restitution multiplied: 0.3 and 0.4 give 0.7, while 0.5 and 0.5 give
    // 0.25. The friction sum is not capped at 1, and one capsule with restitution 0 makes the
    // product 0.
    frictionCoefficient = capsules[0].frictionCoefficient + capsules[1].frictionCoefficient;
    const float restitution = capsules[0].restitutionCoefficient * capsules[1].restitutionCoefficient;
    const ScopedFloatingPointExceptions guard(false);
    // Passes n, not the contact's own normal, since n may have been recomputed above.
    return PBD::Kernels::InitBodyBodyContact(inverseMass[0], position[0], velocity[0], inverseInertiaWorld[0],
                                             angularVelocity[0], inverseMass[1], position[1], velocity[1],
                                             inverseInertiaWorld[1], angularVelocity[1],
                                             FromZelk(contact.contactPoint1), FromZelk(contact.contactPoint2), n,
                                             restitution, info);
}

bool CapsuleCapsuleContactConstraint::solveVelocityConstraint(SolverManager& manager)
{
    using contactconstraints_detail::Add;
    using contactconstraints_detail::AllFinite;
    using contactconstraints_detail::AsEigen;
    using contactconstraints_detail::FromEigen;
    using contactconstraints_detail::Kernels3;
    using contactconstraints_detail::ToZelkVector;
    using contactconstraints_detail::Velocity;
    const ScopedFloatingPointExceptions guard(false);
    std::array<Kernels3, 2> dv{}, dw{};
    // As with rigid bodies, the kernel works from this contact's cached velocities; the particles'
    // current velocities are read only when the changes are added.
    if (!PBD::Kernels::SolveBodyBodyContactVelocity(inverseMass[0], position[0], velocity[0], inverseInertiaWorld[0],
                                                    angularVelocity[0], inverseMass[1], position[1], velocity[1],
                                                    inverseInertiaWorld[1], angularVelocity[1], stiffness,
                                                    frictionCoefficient, normalImpulseSum, info, dv[0], dw[0], dv[1],
                                                    dw[1]))
        return false;
    for (int k = 0; k < 2; ++k) {
        // If either end is immovable, the whole capsule was given inverse mass 0, so the other end
        // is not changed by this contact either.
        if (inverseMass[k] == 0.0f)
            continue;
        if (!AllFinite(dv[k])) {
            TAVRIN_LOG_WARNING("Contact velocity correction not finite");
            return false;
        }
        // The cache must follow this contact's own corrections, or the next pass would compute the
        // same change again.
        velocity[k] = Add(velocity[k], dv[k]);
        angularVelocity[k] = Add(angularVelocity[k], dw[k]);
        const Eigen::Vector3f omega = AsEigen(dw[k]);
        // Covers entries 0 and 1 for the first capsule, and 2 and 3 for the second.
        for (int i = 2 * k; i < 2 * k + 2; ++i) {
            // The change of spin moves the ends in opposite directions: a change of 2 about z
            // gives +1 along y to the end at x = 0.5 and -1 to the end at x = -0.5.
            const Eigen::Vector3f spin = omega.cross(AsEigen(relativePositions[i]));
            // The velocity is read just before it is written, so a particle that belongs to both
            // capsules receives both changes.
            const Kernels3 moved = Add(Velocity(manager, particleIds[i]), dv[k]);
            manager.SetParticleVelocity(particleIds[i], ToZelkVector(Add(moved, FromEigen(spin))));
        }
    }
    return true;
}

}  // namespace Tavrin::Zelk

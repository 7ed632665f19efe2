#pragma once
// Contact constraints: one per contact of a step, initialised right after detection and solved once
// per contact iteration at the velocity level (restitution target, penetration push, never pulling,
// friction bounded by the iteration's normal impulse).

#include <array>
#include <cstdint>

#include "solver/Zelk.h"
#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk {

class SolverManager;
struct ContactData;

using ContactSolveInfo = PBD::Kernels::ContactInfo;

class ContactConstraint {
public:
    virtual ~ContactConstraint() = default;
    virtual int32_t GetType() const = 0;
    virtual bool initConstraint(SolverManager& manager, const ContactData& contact, float stiffness) = 0;
    // False when nothing was applied: both objects immovable, or a correction that is not finite.
    virtual bool solveVelocityConstraint(SolverManager& manager) = 0;

    uint32_t objectId1 = 0;
    uint32_t objectId2 = 0;
    float stiffness = 0.0f;
    float frictionCoefficient = 0.0f;
    float normalImpulseSum = 0.0f;
    ContactSolveInfo info{};
};

class ParticleParticleContactConstraint : public ContactConstraint {
public:
    int32_t GetType() const override { return 2; }
    bool initConstraint(SolverManager& manager, const ContactData& contact, float stiffness) override;
    bool solveVelocityConstraint(SolverManager& manager) override;
};

// Object 2 is a collider that never moves in this contact, whatever its mass; the particle meets its
// surface moving at the contact's surface velocity throughout the solve.
class ParticleCollisionMeshContactConstraint : public ContactConstraint {
public:
    int32_t GetType() const override { return 0; }
    bool initConstraint(SolverManager& manager, const ContactData& contact, float stiffness) override;
    bool solveVelocityConstraint(SolverManager& manager) override;

    PBD::Kernels::Vector3 surfaceVelocity{};
};

// Two bodies with orientation and inertia; index 0 is object 1.
class RigidContactConstraintBase : public ContactConstraint {
public:
    bool solveVelocityConstraint(SolverManager& manager) override;

    std::array<PBD::Kernels::Matrix3, 2> inverseInertiaWorld{};
    std::array<Zelk_Quaternion, 2> rotation{};
    std::array<PBD::Kernels::Vector3, 2> position{};
    std::array<PBD::Kernels::Vector3, 2> velocity{};
    std::array<PBD::Kernels::Vector3, 2> angularVelocity{};
    std::array<float, 2> inverseMass{};

protected:
    bool InitContact(SolverManager& manager, const ContactData& contact, float stiffness, float friction,
                     float restitution);
};

class ElastonElastonContactConstraint : public RigidContactConstraintBase {
public:
    int32_t GetType() const override { return 3; }
    bool initConstraint(SolverManager& manager, const ContactData& contact, float stiffness) override;
};

class CollisionMeshElastonContactConstraint : public RigidContactConstraintBase {
public:
    int32_t GetType() const override { return 4; }
    bool initConstraint(SolverManager& manager, const ContactData& contact, float stiffness) override;
};

// Two capsules as rigid bodies built from their end particles, without spin about their own axes.
class CapsuleCapsuleContactConstraint : public ContactConstraint {
public:
    int32_t GetType() const override { return 1; }
    bool initConstraint(SolverManager& manager, const ContactData& contact, float stiffness) override;
    bool solveVelocityConstraint(SolverManager& manager) override;

    std::array<uint32_t, 4> particleIds{};
    std::array<PBD::Kernels::Vector3, 4> relativePositions{};
    std::array<float, 4> particleInverseMasses{};
    std::array<PBD::Kernels::Vector3, 2> position{};
    std::array<PBD::Kernels::Vector3, 2> velocity{};
    std::array<PBD::Kernels::Vector3, 2> angularVelocity{};
    std::array<float, 2> inverseMass{};
    std::array<PBD::Kernels::Matrix3, 2> inverseInertiaWorld{};
};

}  // namespace Tavrin::Zelk

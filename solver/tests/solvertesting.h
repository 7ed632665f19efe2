/*
 * Builds small particle and constraint records from zeroed structures and turns sets of ids back
 * into plain vectors. Particle and Constraint fill a few fields, and the masks at the end name
 * exactly those fields, so a record and its mask go together into a create call. The Members
 * overloads let a test compare a set's content with an expected list.
 */
#pragma once
// Records and readers shared by the manager's tests.

#include <array>
#include <cstdint>
#include <vector>

#include "solver/SolverManager.h"
#include "solver/Zelk.h"

namespace Tavrin::Zelk::Testing {

inline Zelk_ParticleDescription Particle(int32_t type, float mass = 1.0f, float x = 0.0f)
{
    Zelk_ParticleDescription d{};
    d.type = static_cast<Zelk_ParticleType>(type);
    d.mass = mass;
    d.x = {{x, 2.0f, 3.0f}};
    d.collisionGroup = 1;
    return d;
}

inline Zelk_ConstraintDescription Constraint(int32_t type, std::array<Zelk_GlobalId, 4> ids, float stiffness = 1.0f)
{
    Zelk_ConstraintDescription d{};
    d.type = static_cast<Zelk_ConstraintType>(type);
    d.particleIds = ids;
    d.stiffness = {{stiffness, 0, 0}};
    return d;
}

// A null set gives an empty vector. The overloads below pass their lookup result straight here, so
// a failed lookup that yields null reads like an empty set.
inline std::vector<Zelk_GlobalId> Members(const GlobalIdSet* set)
{
    std::vector<Zelk_GlobalId> ids;
    if (set)
        for (uint32_t i = 0; i < set->Size(); ++i)
            ids.push_back(set->At(i));
    return ids;
}

inline std::vector<Zelk_GlobalId> Members(const SolverManager& manager, Zelk_ParticleSet* set)
{
    return Members(manager.FindParticleSet(set));
}

inline std::vector<Zelk_GlobalId> Members(const SolverManager& manager, Zelk_ConstraintSet* set)
{
    return Members(manager.FindConstraintSet(set));
}

constexpr uint32_t kTyped = ParticleInformation_Type | ParticleInformation_Mass | ParticleInformation_Position |
                            ParticleInformation_CollisionGroup;
constexpr uint32_t kTypedConstraint =
    ConstraintInformation_Type | ConstraintInformation_ParticleIds | ConstraintInformation_Stiffness;

}  // namespace Tavrin::Zelk::Testing

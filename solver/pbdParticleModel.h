#pragma once
// What the PBD engine simulates: particles, orientations (of elastons and of rod segments) and the
// constraints between particles, as structure-of-arrays slots whose indices never move while the
// object lives and are reused lowest first, so slot indices serve as the engine's local ids.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "solver/SolverFactory.h"
#include "solver/Zelk.h"
#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD {

using Vector3 = Kernels::Vector3;
using Matrix3 = Kernels::Matrix3;
using Quaternion = std::array<float, 4>;  // x, y, z, w

constexpr uint32_t kNoOrientation = 0xFFFFFFFF;
constexpr Quaternion kIdentityRotation{0.0f, 0.0f, 0.0f, 1.0f};

class Constraint;
class FlatProjection;

// Used/free state of the slots of one kind; its length is that of the arrays it governs.
class ValidIdsMap {
public:
    // The lowest free slot; grows the map by one free slot when none is free. The bit stays clear.
    uint32_t FindFreeId();
    void Set(uint32_t id, bool used);
    bool IsValid(uint32_t id) const { return id < idsMap_.size() && idsMap_[id]; }
    void Clear();
    uint32_t Size() const { return static_cast<uint32_t>(idsMap_.size()); }

private:
    std::vector<bool> idsMap_;
    // No slot below this one is free, so the search for the lowest free slot starts here.
    uint32_t firstMaybeFree_ = 0;
};

struct ParticleArrays {
    std::vector<float> invMasses;
    std::vector<Vector3> positions;
    std::vector<Vector3> velocities;
    std::vector<Vector3> previousPositions;
    std::vector<Vector3> radii;
    std::vector<uint32_t> collisionGroups;
    std::vector<uint32_t> orientationIndices;
    std::vector<bool> ellipsoidFlags;

    uint32_t Size() const { return static_cast<uint32_t>(positions.size()); }
};

struct OrientationArrays {
    std::vector<float> invInertias;
    std::vector<Quaternion> rotations;
    std::vector<Vector3> angularVelocities;
    std::vector<Quaternion> previousRotations;

    uint32_t Size() const { return static_cast<uint32_t>(rotations.size()); }
};

class ParticleSimulationModel {
public:
    using ConstraintSlots = std::vector<std::unique_ptr<Constraint>>;
    using ConstraintGroups = std::vector<std::vector<uint32_t>>;

    ParticleSimulationModel();
    // Constraints may keep the address of the model they belong to.
    ParticleSimulationModel(const ParticleSimulationModel&) = delete;
    ParticleSimulationModel& operator=(const ParticleSimulationModel&) = delete;
    virtual ~ParticleSimulationModel();

    uint32_t AddParticle(const Vector3& position, const Vector3& velocity, float mass, const Vector3& radius,
                         uint32_t collisionGroup);
    uint32_t AddOrientedParticle(const Vector3& position, const Vector3& velocity, float mass, const Vector3& radius,
                                 uint32_t collisionGroup, const Quaternion& rotation, const Vector3& angularVelocity,
                                 const Vector3& inertiaMoment, bool isEllipsoid);
    void RemoveParticle(uint32_t slot);

    // particleIds are valid particle slots; throws std::runtime_error when the constraint is refused,
    // leaving no constraint slot taken.
    uint32_t AddConstraint(int32_t type, const std::array<uint32_t, 4>& particleIds, const Vector3& stiffness,
                           uint32_t iterationCount);
    uint32_t AddStretchShearConstraint(int32_t type, const std::array<uint32_t, 4>& particleIds,
                                       const Vector3& stiffness, uint32_t iterationCount);
    uint32_t AddBendTwistConstraint(int32_t type, const std::array<uint32_t, 4>& particleIds,
                                    const Vector3& stiffness, uint32_t iterationCount);
    void RemoveConstraint(uint32_t slot);

    // Rebuilds the groups only when the constraint set changed since the last build.
    void UpdateConstraintGroups();
    // The groups' flat copy for the projection loops, built again after the groups were or after
    // ConstraintValuesChanged. Call UpdateConstraintGroups first.
    FlatProjection& UpdateFlatProjection();
    // Whoever changes a constraint's values through its object says so here.
    void ConstraintValuesChanged() { ++valuesVersion_; }
    void Clear();
    LocalIdSet GetConstrainedParticles() const;

    const ParticleArrays& GetParticles() const { return particles_; }
    ParticleArrays& GetParticles() { return particles_; }
    const OrientationArrays& GetOrientations() const { return orientations_; }
    OrientationArrays& GetOrientations() { return orientations_; }
    const ConstraintSlots& GetConstraints() const { return constraints_; }
    ConstraintSlots& GetConstraints() { return constraints_; }
    const ConstraintGroups& GetConstraintGroups() const { return constraintGroups_; }
    ConstraintGroups& GetConstraintGroups() { return constraintGroups_; }

    const ValidIdsMap& ValidParticleIds() const { return validParticleIds_; }
    const ValidIdsMap& ValidConstraintIds() const { return validConstraintIds_; }
    const ValidIdsMap& ValidOrientationIds() const { return validOrientationIds_; }
    bool GroupsValid() const { return groupsValid_; }
    // How often the groups were built, for checking that a step rebuilds them only after a change.
    uint64_t GroupBuildCount() const { return groupBuilds_; }
    // The orientation of the segment between two particle slots, or kNoOrientation.
    uint32_t FindSegmentOrientation(uint32_t a, uint32_t b) const;

    uint32_t AddOrientation(const Quaternion& rotation, const Vector3& angularVelocity, const Vector3& inertiaMoment);
    uint32_t StoreConstraint(std::unique_ptr<Constraint> constraint);
    uint32_t GetOrCreateSegmentOrientation(uint32_t previous, uint32_t start, uint32_t end);
    std::vector<uint32_t> FindConstraintsUsingOrientation(uint32_t orientation, bool stopAtFirst) const;

private:
    uint32_t TakeParticleSlot(const Vector3& position);

    ParticleArrays particles_;
    ConstraintSlots constraints_;
    OrientationArrays orientations_;
    ConstraintGroups constraintGroups_;
    bool groupsValid_ = false;
    ValidIdsMap validParticleIds_;
    ValidIdsMap validConstraintIds_;
    ValidIdsMap validOrientationIds_;
    std::unordered_map<uint64_t, uint32_t> segmentOrientations_;
    // Live constraints naming each orientation slot: a segment's last user is then found without
    // scanning every constraint, which made removing a whole rod set quadratic.
    std::vector<uint32_t> orientationUsers_;
    uint64_t groupBuilds_ = 0;
    uint64_t valuesVersion_ = 0;
    std::unique_ptr<FlatProjection> flat_;
    uint64_t flatGroupBuild_ = ~uint64_t(0);
    uint64_t flatValuesVersion_ = 0;
};

// The particle and orientation counts of a constraint type; {0, 0} for a type with no class here.
struct ConstraintShape {
    uint32_t particles = 0;
    uint32_t orientations = 0;
};
ConstraintShape ShapeOfConstraintType(int32_t type);
// The particle ids a description of the type names (4, 3 or 2).
uint32_t DescribedParticleCount(int32_t type);

}  // namespace Tavrin::Zelk::PBD

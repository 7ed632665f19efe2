/*
 * Defines the contract between the manager and an engine in two layers. ISolverEngine is abstract
 * apart from its destructor: stepping phases, batch calls on sets, one-field accessors and calls
 * on a single object. SolverEngineBase implements the batch calls through the single-object ones
 * and leaves the rest to a derived engine. Ids passed in are local; the manager strips the engine
 * id first, and creation puts it back into the global ids it writes out.
 */
#pragma once
// The interface every solver engine offers the manager, and the batch operations written once for
// all engines in terms of the single-object ones.

#include <cstdint>
#include <functional>
#include <vector>

#include "solver/SolverFactory.h"
#include "solver/Zelk.h"

namespace Tavrin::Zelk {

class SolverManager;

using ParticlePredicate = std::function<bool(const Zelk_ParticleDescription&)>;
using ConstraintPredicate = std::function<bool(const Zelk_ConstraintDescription&)>;
using ParticleUpdater = std::function<void(Zelk_ParticleDescription&)>;
using ConstraintUpdater = std::function<void(Zelk_ConstraintDescription&)>;

// Every reading flag; what an engine does not report stays zero.
constexpr uint32_t kAllInformation = 0xFFFFFFFF;

// Ids are local ids of the engine (bits 29-0 of a global id).
class ISolverEngine {
public:
    virtual ~ISolverEngine() = default;
    // Must equal the id under which the factory stores the engine: creation puts it into the top
    // two bits of global ids, and the manager uses those bits to find the engine again.
    virtual uint32_t GetSolverEngineType() const = 0;
    virtual void Clear() = 0;
    virtual void Step(float dt) = 0;
    // SolverManager::Step runs the phases in this order: StepPositions on each engine, collision
    // detection, PrepareVelocitySolve on each engine, then SolveVelocities once per contact
    // iteration, alternating with the contact solver.
    virtual void StepPositions(float dt) = 0;
    virtual void PrepareVelocitySolve(float dt) = 0;
    virtual void SolveVelocities() = 0;

    // indices: the positions in descriptions that belong to this engine, in the caller's order.
    virtual LocalIdSet CreateConstraints(const Zelk_ConstraintDescription* descriptions,
                                         const std::vector<uint32_t>& indices, uint32_t flags,
                                         Zelk_GlobalId* outIds) = 0;
    // outIds may be null; otherwise each new global id goes to the same position as its
    // description.
    virtual LocalIdSet CreateParticles(const Zelk_ParticleDescription* descriptions,
                                       const std::vector<uint32_t>& indices, uint32_t flags,
                                       Zelk_GlobalId* outIds) = 0;
    virtual void GetConstraintInformation(const LocalIdSet& set, Zelk_ConstraintDescription* out, uint32_t flags) = 0;
    virtual void GetParticleInformation(const LocalIdSet& set, Zelk_ParticleDescription* out, uint32_t flags) = 0;
    // The predicate can rely only on the fields named in flags, so those have to cover everything
    // it tests.
    virtual LocalIdSet SelectConstraints(const LocalIdSet& set, const ConstraintPredicate& predicate,
                                         uint32_t flags) = 0;
    virtual LocalIdSet SelectParticles(const LocalIdSet& set, const ParticlePredicate& predicate, uint32_t flags) = 0;
    virtual void UpdateConstraints(const LocalIdSet& set, const ConstraintUpdater& updater, uint32_t flags) = 0;
    virtual void UpdateParticles(const LocalIdSet& set, const ParticleUpdater& updater, uint32_t flags) = 0;
    virtual void RemoveConstraints(const LocalIdSet& set) = 0;
    virtual void RemoveParticles(const LocalIdSet& set) = 0;

    // One field each, without an id check.
    virtual Zelk_Vector3 GetParticlePosition(uint32_t particle) = 0;
    virtual void SetParticlePosition(uint32_t particle, const Zelk_Vector3& position) = 0;
    virtual Zelk_Vector3 GetParticleVelocity(uint32_t particle) = 0;
    virtual void SetParticleVelocity(uint32_t particle, const Zelk_Vector3& velocity) = 0;
    virtual Zelk_Quaternion GetParticleRotation(uint32_t particle) = 0;
    virtual void SetParticleRotation(uint32_t particle, const Zelk_Quaternion& rotation) = 0;
    virtual Zelk_Vector3 GetParticleAngularVelocity(uint32_t particle) = 0;
    virtual void SetParticleAngularVelocity(uint32_t particle, const Zelk_Vector3& velocity) = 0;
    virtual Zelk_Vector3 GetParticleOldPosition(uint32_t particle) = 0;
    virtual Zelk_Quaternion GetParticleOldRotation(uint32_t particle) = 0;
    virtual float GetParticleInverseMass(uint32_t particle) = 0;
    virtual uint32_t GetParticleCollisionGroup(uint32_t particle) = 0;
    virtual Zelk_Vector3 GetParticleRadius(uint32_t particle) = 0;

    // Has to answer for ids that name nothing, since the manager asks it before a new constraint
    // may refer to a particle.
    virtual bool IsValidParticleId(uint32_t particle) = 0;
    virtual bool IsValidConstraintId(uint32_t constraint) = 0;
    virtual bool GetDescription(uint32_t constraint, Zelk_ConstraintDescription& out, uint32_t flags) = 0;
    // The record type alone picks between particle and constraint: the two kinds are looked up
    // separately, so the number 5 may name one of each.
    virtual bool GetDescription(uint32_t particle, Zelk_ParticleDescription& out, uint32_t flags) = 0;
    virtual bool SetDescription(uint32_t constraint, const Zelk_ConstraintDescription& description,
                                uint32_t flags) = 0;
    // resetPreviousState also overwrites the old position and rotation.
    virtual bool SetDescription(uint32_t particle, const Zelk_ParticleDescription& description, uint32_t flags,
                                bool resetPreviousState) = 0;
    virtual bool SetDescription(uint32_t particle, const Zelk_ParticleDescription& description, uint32_t flags) = 0;
    // Called again on every SolverFactory::GetSolver, not only when a value changed, so an engine
    // must bear repeated calls with the same block.
    virtual void SetParameters(const Zelk_SolverParams& parameters) = 0;
    virtual void Visualize(IVisualizer& visualizer, const Zelk_VisualizerSettings& settings,
                           SolverManager& manager) = 0;
    // Returns the local id. It must not exceed kMaxLocalId, because ComposeGlobalId throws beyond
    // that and the batch is then undone.
    virtual uint32_t Create(const Zelk_ConstraintDescription& description, uint32_t flags) = 0;
    virtual uint32_t Create(const Zelk_ParticleDescription& description, uint32_t flags) = 0;
    virtual void RemoveParticle(uint32_t particle) = 0;
    virtual void RemoveConstraint(uint32_t constraint) = 0;
    virtual LocalIdSet GetConstrainedParticles() = 0;
};

// A derived engine still has to supply Create, both GetDescription overloads, the remaining
// SetDescription overloads, single removal, the accessors and the stepping phases.
class SolverEngineBase : public ISolverEngine {
public:
    LocalIdSet CreateConstraints(const Zelk_ConstraintDescription* descriptions, const std::vector<uint32_t>& indices,
                                 uint32_t flags, Zelk_GlobalId* outIds) override;
    LocalIdSet CreateParticles(const Zelk_ParticleDescription* descriptions, const std::vector<uint32_t>& indices,
                               uint32_t flags, Zelk_GlobalId* outIds) override;
    void GetConstraintInformation(const LocalIdSet& set, Zelk_ConstraintDescription* out, uint32_t flags) override;
    void GetParticleInformation(const LocalIdSet& set, Zelk_ParticleDescription* out, uint32_t flags) override;
    LocalIdSet SelectConstraints(const LocalIdSet& set, const ConstraintPredicate& predicate,
                                 uint32_t flags) override;
    LocalIdSet SelectParticles(const LocalIdSet& set, const ParticlePredicate& predicate, uint32_t flags) override;
    void UpdateConstraints(const LocalIdSet& set, const ConstraintUpdater& updater, uint32_t flags) override;
    void UpdateParticles(const LocalIdSet& set, const ParticleUpdater& updater, uint32_t flags) override;
    void RemoveConstraints(const LocalIdSet& set) override;
    void RemoveParticles(const LocalIdSet& set) override;
    bool IsValidParticleId(uint32_t particle) override;
    bool IsValidConstraintId(uint32_t constraint) override;
    using ISolverEngine::SetDescription;
    // The using-declaration keeps the other SetDescription overloads visible, which this override
    // would otherwise hide.
    bool SetDescription(uint32_t particle, const Zelk_ParticleDescription& description, uint32_t flags) override;
    LocalIdSet GetConstrainedParticles() override;

protected:
    // Engines that track their objects here insert and erase the ids themselves.
    LocalIdSet particleIds;
    // The base validity checks read nothing but membership in these sets, so an id left behind
    // after a removal would still count as valid.
    LocalIdSet constraintIds;
};

}  // namespace Tavrin::Zelk

#pragma once
// A small engine for driving the manager before the real engines exist: it keeps each object's
// record in a slot (freed ids reused lowest first), copies only flagged fields, reports rotations of
// elastons only, refuses a negative mass, and records the phases it runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "solver/SolverEngineBase.h"
#include "solver/SolverManager.h"

namespace Tavrin::Zelk::Testing {

// Phases of every engine in the order they ran, with the collision passes run before each.
using PhaseLog = std::vector<std::string>;

class TestEngine : public SolverEngineBase {
public:
    TestEngine(uint32_t engineId, std::shared_ptr<PhaseLog> phases, SolverManager* manager);

    uint32_t GetSolverEngineType() const override { return engineId; }
    void Clear() override;
    void Step(float dt) override;
    void StepPositions(float dt) override;
    void PrepareVelocitySolve(float dt) override;
    void SolveVelocities() override;

    Zelk_Vector3 GetParticlePosition(uint32_t particle) override { return Particle(particle).x; }
    void SetParticlePosition(uint32_t particle, const Zelk_Vector3& position) override { Particle(particle).x = position; }
    Zelk_Vector3 GetParticleVelocity(uint32_t particle) override { return Particle(particle).v; }
    void SetParticleVelocity(uint32_t particle, const Zelk_Vector3& velocity) override { Particle(particle).v = velocity; }
    Zelk_Quaternion GetParticleRotation(uint32_t particle) override { return Particle(particle).rotation; }
    void SetParticleRotation(uint32_t particle, const Zelk_Quaternion& rotation) override
    {
        Particle(particle).rotation = rotation;
    }
    Zelk_Vector3 GetParticleAngularVelocity(uint32_t particle) override { return Particle(particle).angularVelocity; }
    void SetParticleAngularVelocity(uint32_t particle, const Zelk_Vector3& velocity) override
    {
        Particle(particle).angularVelocity = velocity;
    }
    Zelk_Vector3 GetParticleOldPosition(uint32_t particle) override { return oldPositions[particle]; }
    Zelk_Quaternion GetParticleOldRotation(uint32_t particle) override { return Particle(particle).rotation; }
    float GetParticleInverseMass(uint32_t particle) override;
    uint32_t GetParticleCollisionGroup(uint32_t particle) override { return Particle(particle).collisionGroup; }
    Zelk_Vector3 GetParticleRadius(uint32_t particle) override { return Particle(particle).radius; }

    bool GetDescription(uint32_t constraint, Zelk_ConstraintDescription& out, uint32_t flags) override;
    bool GetDescription(uint32_t particle, Zelk_ParticleDescription& out, uint32_t flags) override;
    bool SetDescription(uint32_t constraint, const Zelk_ConstraintDescription& description, uint32_t flags) override;
    bool SetDescription(uint32_t particle, const Zelk_ParticleDescription& description, uint32_t flags,
                        bool resetPreviousState) override;
    using SolverEngineBase::SetDescription;
    void SetParameters(const Zelk_SolverParams& parameters) override;
    void Visualize(IVisualizer& visualizer, const Zelk_VisualizerSettings& settings, SolverManager& manager) override;
    uint32_t Create(const Zelk_ConstraintDescription& description, uint32_t flags) override;
    uint32_t Create(const Zelk_ParticleDescription& description, uint32_t flags) override;
    void RemoveParticle(uint32_t particle) override;
    void RemoveConstraint(uint32_t constraint) override;
    LocalIdSet GetConstrainedParticles() override;

    size_t LiveParticleCount() const { return particleIds.Count(); }
    size_t LiveConstraintCount() const { return constraintIds.Count(); }

    Zelk_SolverParams parameters{};
    int32_t parameterCalls = 0;
    uint32_t resetCount = 0;

private:
    Zelk_ParticleDescription& Particle(uint32_t id) { return *particles[id]; }
    void Record(const std::string& phase);

    uint32_t engineId;
    std::shared_ptr<PhaseLog> phases;
    SolverManager* manager;
    std::vector<std::optional<Zelk_ParticleDescription>> particles;
    std::vector<Zelk_Vector3> oldPositions;
    std::vector<std::optional<Zelk_ConstraintDescription>> constraints;
    std::set<uint32_t> freeParticles;
    std::set<uint32_t> freeConstraints;
};

// Installs test engines for engine ids 0 and 1 in the manager; the returned log fills as they run.
std::shared_ptr<PhaseLog> UseTestEngines(SolverManager& manager);
TestEngine& GetTestEngine(SolverManager& manager, uint32_t engineId);

// The fields a flags value names, copied from one record to another.
void CopyFields(Zelk_ParticleDescription& to, const Zelk_ParticleDescription& from, uint32_t flags);
void CopyFields(Zelk_ConstraintDescription& to, const Zelk_ConstraintDescription& from, uint32_t flags);

}  // namespace Tavrin::Zelk::Testing

#pragma once
// Solver engine 1: what other objects collide with but no constraint moves. Collision spheres,
// planes and meshes posed by the client (or moving on with their own velocities when they have
// mass), and capsules joining two particles of another engine. Each step derives the colliders'
// velocities from their pose change.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "solver/SolverEngineBase.h"

namespace Tavrin::Zelk {

class PolygonMesh;

class ColliderSolver : public SolverEngineBase {
public:
    struct Particle {
        Zelk_Vector3 position{};
        Zelk_Vector3 velocity{};
        Zelk_Vector3 oldPosition{};
        float inverseMass = 0.0f;
        int32_t type = 0;
        uint32_t collisionGroup = 0;
        float radius = 1.0f;
        float frictionCoefficient = 0.0f;
        float restitutionCoefficient = 1.0f;
        std::shared_ptr<PolygonMesh> mesh;
        Zelk_Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
        Zelk_Quaternion oldRotation{0.0f, 0.0f, 0.0f, 1.0f};
        Zelk_Vector3 angularVelocity{};
    };

    struct Constraint {
        int32_t type = ConstraintType_ColliderCapsule;
        uint32_t collisionGroup = 0;
        float radius = 0.0f;
        float frictionCoefficient = 0.0f;
        float restitutionCoefficient = 1.0f;
        std::array<Zelk_GlobalId, 3> particleIds{};
    };

    // Answers whether a global id names a live particle of the solver; capsule ends are re-pointed
    // only at such particles. Without a check every new end is refused.
    using ParticleIdCheck = std::function<bool(Zelk_GlobalId)>;
    void SetParticleIdCheck(ParticleIdCheck check) { particleIdCheck = std::move(check); }

    uint32_t GetSolverEngineType() const override { return 1; }
    void Clear() override;
    void Step(float dt) override;
    void StepPositions(float dt) override;
    void PrepareVelocitySolve(float dt) override;
    void SolveVelocities() override {}

    Zelk_Vector3 GetParticlePosition(uint32_t particle) override { return particles[particle].position; }
    void SetParticlePosition(uint32_t particle, const Zelk_Vector3& position) override
    {
        particles[particle].position = position;
    }
    Zelk_Vector3 GetParticleVelocity(uint32_t particle) override { return particles[particle].velocity; }
    void SetParticleVelocity(uint32_t particle, const Zelk_Vector3& velocity) override
    {
        particles[particle].velocity = velocity;
    }
    Zelk_Quaternion GetParticleRotation(uint32_t particle) override { return particles[particle].rotation; }
    void SetParticleRotation(uint32_t particle, const Zelk_Quaternion& rotation) override
    {
        particles[particle].rotation = rotation;
    }
    Zelk_Vector3 GetParticleAngularVelocity(uint32_t particle) override { return particles[particle].angularVelocity; }
    void SetParticleAngularVelocity(uint32_t particle, const Zelk_Vector3& velocity) override
    {
        particles[particle].angularVelocity = velocity;
    }
    Zelk_Vector3 GetParticleOldPosition(uint32_t particle) override { return particles[particle].oldPosition; }
    Zelk_Quaternion GetParticleOldRotation(uint32_t particle) override { return particles[particle].oldRotation; }
    float GetParticleInverseMass(uint32_t particle) override { return particles[particle].inverseMass; }
    uint32_t GetParticleCollisionGroup(uint32_t particle) override { return particles[particle].collisionGroup; }
    Zelk_Vector3 GetParticleRadius(uint32_t particle) override { return {{particles[particle].radius, 0.0f, 0.0f}}; }
    // The mesh of a collision-mesh collider, null for the other types; no id check.
    const std::shared_ptr<PolygonMesh>& GetParticleMesh(uint32_t particle) const { return particles[particle].mesh; }

    bool GetDescription(uint32_t constraint, Zelk_ConstraintDescription& out, uint32_t flags) override;
    bool GetDescription(uint32_t particle, Zelk_ParticleDescription& out, uint32_t flags) override;
    bool SetDescription(uint32_t constraint, const Zelk_ConstraintDescription& description, uint32_t flags) override;
    bool SetDescription(uint32_t particle, const Zelk_ParticleDescription& description, uint32_t flags,
                        bool resetPreviousState) override;
    using SolverEngineBase::SetDescription;
    void SetParameters(const Zelk_SolverParams&) override {}
    void Visualize(IVisualizer& visualizer, const Zelk_VisualizerSettings& settings, SolverManager& manager) override;
    uint32_t Create(const Zelk_ConstraintDescription& description, uint32_t flags) override;
    uint32_t Create(const Zelk_ParticleDescription& description, uint32_t flags) override;
    void RemoveParticle(uint32_t particle) override;
    void RemoveConstraint(uint32_t constraint) override { constraintIds.Erase(constraint); }

    const std::vector<Particle>& GetParticles() const { return particles; }
    const std::vector<Constraint>& GetConstraints() const { return constraints; }

private:
    std::vector<Particle> particles;
    std::vector<Constraint> constraints;
    ParticleIdCheck particleIdCheck;
};

}  // namespace Tavrin::Zelk

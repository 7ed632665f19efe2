/*
 * Turns engine calls into operations on one particle model and one time-step controller. The model
 * holds the particles and constraints, and the controller is handed that same model for the work
 * forwarded here, so edits made through ids and the results of solving meet in the same slots.
 * Time can be advanced in one call with Step, or in parts through the position step, the velocity
 * preparation and the velocity solve. Create returns the id that the getters, setters and removal
 * calls take, and the validity checks put the question to the model.
 */
#pragma once
// Solver engine 0: dynamic particles, elastons and their constraints, simulated with position-based
// dynamics. A thin adapter from descriptions, flags and local ids onto the particle model and the
// time-step controller; local ids are the model's slot indices.

#include <cstdint>

#include "solver/SolverEngineBase.h"
#include "solver/pbdParticleController.h"
#include "solver/pbdParticleModel.h"

namespace Tavrin::Zelk {

class PBDSolver : public SolverEngineBase {
public:
    uint32_t GetSolverEngineType() const override { return 0; }
    // Empties the model only: the controller and the two coefficients at the end of the class keep
    // their values.
    void Clear() override { model.Clear(); }
    void Step(float dt) override { controller.Step(model, dt); }
    void StepPositions(float dt) override;
    void PrepareVelocitySolve(float dt) override;
    void SolveVelocities() override { controller.SolveVelocityConstraints(model); }

    Zelk_Vector3 GetParticlePosition(uint32_t particle) override;
    void SetParticlePosition(uint32_t particle, const Zelk_Vector3& position) override;
    Zelk_Vector3 GetParticleVelocity(uint32_t particle) override;
    void SetParticleVelocity(uint32_t particle, const Zelk_Vector3& velocity) override;
    Zelk_Quaternion GetParticleRotation(uint32_t particle) override;
    void SetParticleRotation(uint32_t particle, const Zelk_Quaternion& rotation) override;
    Zelk_Vector3 GetParticleAngularVelocity(uint32_t particle) override;
    void SetParticleAngularVelocity(uint32_t particle, const Zelk_Vector3& velocity) override;
    Zelk_Vector3 GetParticleOldPosition(uint32_t particle) override;
    Zelk_Quaternion GetParticleOldRotation(uint32_t particle) override;
    // Indexes the slot array directly without testing the id, so the id must already be known to
    // be valid, for instance through IsValidParticleId. The collision group getter has the same
    // precondition.
    float GetParticleInverseMass(uint32_t particle) override { return model.GetParticles().invMasses[particle]; }
    uint32_t GetParticleCollisionGroup(uint32_t particle) override
    {
        return model.GetParticles().collisionGroups[particle];
    }
    Zelk_Vector3 GetParticleRadius(uint32_t particle) override;

    bool IsValidParticleId(uint32_t particle) override { return model.ValidParticleIds().IsValid(particle); }
    bool IsValidConstraintId(uint32_t constraint) override { return model.ValidConstraintIds().IsValid(constraint); }
    // Particle and constraint ids are both plain uint32_t, so the description type alone picks the
    // overload here, in SetDescription and in Create. Passing the wrong description type compiles
    // and addresses the other kind of object.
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
    void RemoveParticle(uint32_t particle) override { model.RemoveParticle(particle); }
    void RemoveConstraint(uint32_t constraint) override { model.RemoveConstraint(constraint); }
    LocalIdSet GetConstrainedParticles() override { return model.GetConstrainedParticles(); }

    PBD::ParticleSimulationModel model;
    PBD::TimeStepParticleController controller;
    float pbdParticleFrictionCoefficient = 0.0f;
    float pbdParticleRestitutionCoefficient = 0.0f;
};

}  // namespace Tavrin::Zelk

#pragma once
// One position-based-dynamics step over the particle model: predict positions and rotations from
// the velocities, project the constraints group by group on the worker threads, and derive the
// velocities from the change, with a speed limit and a rest threshold. There is no force term.

#include <cstdint>

namespace Tavrin::Zelk::PBD {

class ParticleSimulationModel;

class TimeStepParticleController {
public:
    virtual ~TimeStepParticleController() = default;

    void Step1_Integration(ParticleSimulationModel& model, float dt);
    void Step2_PositionConstraintProjection(ParticleSimulationModel& model);
    void Step3_VelocityUpdate(ParticleSimulationModel& model, float dt);
    void StoreOldState(ParticleSimulationModel& model);
    void UpdateConstraints(ParticleSimulationModel& model);
    void SolveVelocityConstraints(ParticleSimulationModel& model);
    void Step(ParticleSimulationModel& model, float dt);

    // False, with a warning, for a step that velocities cannot be derived from (0, negative, not finite).
    static bool UsableTimeStep(float dt);
    // Client counts below 1 mean no sweeps, never four billion.
    static uint32_t IterationCount(int32_t count) { return count > 0 ? static_cast<uint32_t>(count) : 0u; }

    uint32_t positionIterCount = 5;
    uint32_t velocityIterCount = 5;
    float maxSpeed = 1000.0f;
    float minSpeed = 1e-6f;
};

}  // namespace Tavrin::Zelk::PBD

#include "solver/pbdParticleController.h"

#include <cmath>

#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "solver/pbdConstraints.h"
#include "solver/pbdFlatLanes.h"
#include "solver/pbdParticleModel.h"

namespace Tavrin::Zelk::PBD {

namespace {

// Particles or orientations a piece of the passes over them takes.
constexpr uint32_t kControllerChunk = 2048;

bool Movable(const ParticleArrays& p, uint32_t i) { return p.invMasses[i] != 0.0f; }

bool Active(const ParticleSimulationModel& model, uint32_t o)
{
    return model.ValidOrientationIds().IsValid(o) && model.GetOrientations().invInertias[o] != 0.0f;
}

// Group by group, the constraints kept in their objects: the copied kinds' updates and velocity
// passes do nothing.
template <class F>
void ForEachObject(ParticleSimulationModel& model, F&& f)
{
    model.UpdateConstraintGroups();
    for (Constraint* c : model.UpdateFlatProjection().Objects())
        f(*c);
}

}  // namespace

bool TimeStepParticleController::UsableTimeStep(float dt)
{
    if (dt > 0.0f && std::isfinite(dt))
        return true;
    TAVRIN_LOG_WARNING("PBD step ignored: the time step {} is not a positive finite number", dt);
    return false;
}

void TimeStepParticleController::Step1_Integration(ParticleSimulationModel& model, float dt)
{
    if (!UsableTimeStep(dt))
        return;
    ParticleArrays& p = model.GetParticles();
    const ValidIdsMap& valid = model.ValidParticleIds();
    ParallelForInPieces(p.Size(), kControllerChunk, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            if (!valid.IsValid(i) || !Movable(p, i))
                continue;
            for (int k = 0; k < 3; ++k)
                p.positions[i][k] = dt * p.velocities[i][k] + p.positions[i][k];
        }
    });
    OrientationArrays& o = model.GetOrientations();
    const float h = 0.5f * dt;
    const FlatLanes::LaneKernels* lanes = FlatLanes::ChosenLaneKernels();
    const uint32_t width = lanes ? lanes->width : 0;
    const ValidIdsMap& validOrientations = model.ValidOrientationIds();
    ParallelForInPieces(o.Size(), kControllerChunk, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end;) {
            // Whole batches of valid orientations in lanes, the same operations as below.
            uint32_t valid = 0;
            while (valid < width && i + valid < end && validOrientations.IsValid(i + valid))
                ++valid;
            if (width && valid == width) {
                lanes->integrateRotations(o.rotations[0].data(), o.angularVelocities[0].data(), o.invInertias.data(), h, i,
                                          i + width);
                i += width;
                continue;
            }
            if (Active(model, i)) {
                Quaternion& q = o.rotations[i];
                const Vector3& w = o.angularVelocities[i];
                // (w, 0) (x) q
                const float px = w[0] * q[3] + w[1] * q[2] - w[2] * q[1];
                const float py = w[1] * q[3] + w[2] * q[0] - w[0] * q[2];
                const float pz = w[2] * q[3] + w[0] * q[1] - w[1] * q[0];
                const float pw = -(w[0] * q[0] + w[1] * q[1] + w[2] * q[2]);
                q = {q[0] + h * px, q[1] + h * py, q[2] + h * pz, q[3] + h * pw};
                const float squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
                if (squared > 0.0f) {
                    const float length = std::sqrt(squared);
                    for (float& c : q)
                        c /= length;
                }
            }
            ++i;
        }
    });
}

void TimeStepParticleController::Step2_PositionConstraintProjection(ParticleSimulationModel& model)
{
    model.UpdateConstraintGroups();
    if (positionIterCount == 0)
        return;
    FlatProjection& flat = model.UpdateFlatProjection();
    flat.ResetMultipliers();
    flat.TakeInverseMasses(model);
    flat.ProjectSweeps(model, positionIterCount);
}

void TimeStepParticleController::Step3_VelocityUpdate(ParticleSimulationModel& model, float dt)
{
    if (!UsableTimeStep(dt))
        return;
    ParticleArrays& p = model.GetParticles();
    const ValidIdsMap& valid = model.ValidParticleIds();
    const float inverseDt = 1.0f / dt;
    ParallelForInPieces(p.Size(), kControllerChunk, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            if (!valid.IsValid(i))
                continue;
            Vector3& v = p.velocities[i];
            for (int k = 0; k < 3; ++k)
                v[k] = (p.positions[i][k] - p.previousPositions[i][k]) * inverseDt;
            if (!Movable(p, i))
                continue;
            const float s = std::sqrt(v[0] * v[0] + (v[1] * v[1] + v[2] * v[2]));
            if (s > maxSpeed) {
                const float scale = maxSpeed / s;
                for (int k = 0; k < 3; ++k) {
                    v[k] *= scale;
                    p.positions[i][k] = p.previousPositions[i][k] + dt * v[k];
                }
                TAVRIN_LOG_DEBUG("Velocity of particle {} too large: v = {}, clipping", i, s);
            } else if (s < minSpeed) {
                v = {0.0f, 0.0f, 0.0f};
                TAVRIN_LOG_DEBUG("Velocity of particle {} too small: v = {}, setting to zero", i, s);
            }
        }
    });
    OrientationArrays& o = model.GetOrientations();
    const float scale = 2.0f / dt;
    ParallelForInPieces(o.Size(), kControllerChunk, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            if (!Active(model, i))
                continue;
            const Quaternion& q = o.rotations[i];
            const Quaternion& r = o.previousRotations[i];
            // Vector part of q (x) conj(r).
            const float x = -q[3] * r[0] + r[3] * q[0] - (q[1] * r[2] - q[2] * r[1]);
            const float y = -q[3] * r[1] + r[3] * q[1] - (q[2] * r[0] - q[0] * r[2]);
            const float z = -q[3] * r[2] + r[3] * q[2] - (q[0] * r[1] - q[1] * r[0]);
            o.angularVelocities[i] = {scale * x, scale * y, scale * z};
        }
    });
}

void TimeStepParticleController::StoreOldState(ParticleSimulationModel& model)
{
    ParticleArrays& p = model.GetParticles();
    const ValidIdsMap& validParticles = model.ValidParticleIds();
    ParallelForInPieces(p.Size(), kControllerChunk, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            if (validParticles.IsValid(i))
                p.previousPositions[i] = p.positions[i];
    });
    OrientationArrays& o = model.GetOrientations();
    const ValidIdsMap& validOrientations = model.ValidOrientationIds();
    ParallelForInPieces(o.Size(), kControllerChunk, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            if (validOrientations.IsValid(i))
                o.previousRotations[i] = o.rotations[i];
    });
}

void TimeStepParticleController::UpdateConstraints(ParticleSimulationModel& model)
{
    ForEachObject(model, [&](Constraint& c) { c.updateConstraint(model); });
}

void TimeStepParticleController::SolveVelocityConstraints(ParticleSimulationModel& model)
{
    ForEachObject(model, [&](Constraint& c) { c.solveVelocityConstraint(model); });
}

void TimeStepParticleController::Step(ParticleSimulationModel& model, float dt)
{
    if (!UsableTimeStep(dt))
        return;
    Step1_Integration(model, dt);
    Step2_PositionConstraintProjection(model);
    Step3_VelocityUpdate(model, dt);
    StoreOldState(model);
    UpdateConstraints(model);
    for (uint32_t pass = 0; pass < velocityIterCount; ++pass)
        SolveVelocityConstraints(model);
}

}  // namespace Tavrin::Zelk::PBD

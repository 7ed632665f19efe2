#include "solver/PbdSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "nativetools/log.h"
#include "solver/pbdConstraints.h"

namespace Tavrin::Zelk {

namespace {

using PBD::kNoOrientation;

PBD::Vector3 ToModel(const Zelk_Vector3& v) { return {v[0], v[1], v[2]}; }
Zelk_Vector3 ToRecord(const PBD::Vector3& v) { return {{v[0], v[1], v[2]}}; }
PBD::Quaternion ToModel(const Zelk_Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
Zelk_Quaternion ToRecord(const PBD::Quaternion& q) { return {q[0], q[1], q[2], q[3]}; }

constexpr Zelk_Quaternion kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

bool Has(uint32_t flags, int32_t flag) { return (flags & static_cast<uint32_t>(flag)) != 0; }

float InverseOrZero(float value) { return value == 0.0f ? 0.0f : 1.0f / value; }

[[noreturn]] void Refuse(const char* text)
{
    TAVRIN_LOG_ERROR("{}", text);
    throw std::runtime_error(std::string(text) + ".");
}

// The open line or closed outline a constraint type is drawn as, by indices into m_bodies.
struct Drawing {
    uint32_t count = 0;
    uint32_t bodies[4] = {};
    bool closed = false;
};

Drawing DrawingOf(int32_t type)
{
    switch (type) {
    case ConstraintType_PBD_Distance:
    case ConstraintType_XPBD_Distance:
    case ConstraintType_XPBD_DistanceX:
    case ConstraintType_PBD_ElastonStretchShear:
    case ConstraintType_PBD_ElastonBendTwist:
    case ConstraintType_XPBD_ElastonStretchShear:
    case ConstraintType_XPBD_ElastonBendTwist:
    case ConstraintType_PBD_ElastonCosserat:
    case ConstraintType_PBD_ElastonStretchShear2:
        return {2, {0, 1}, false};
    case ConstraintType_PBD_Bending:
    case ConstraintType_XPBD_Bending:
        return {2, {0, 2}, false};
    case ConstraintType_PBD_StretchShear:
    case ConstraintType_XPBD_StretchShear:
        return {2, {1, 2}, false};
    case ConstraintType_PBD_BendTwist:
    case ConstraintType_XPBD_BendTwist:
        return {2, {1, 3}, false};
    case ConstraintType_PBD_ShapeMatching:
    case ConstraintType_PBD_ElastonShapeMatching:
        return {4, {0, 1, 2, 3}, true};
    default:
        return {};
    }
}

Zelk_Vector3 Blend(const Zelk_Vector3& a, const Zelk_Vector3& b, float t)
{
    return {{(1.0f - t) * a[0] + t * b[0], (1.0f - t) * a[1] + t * b[1], (1.0f - t) * a[2] + t * b[2]}};
}

// R v for a unit quaternion, stored x, y, z, w.
Zelk_Vector3 Rotate(const PBD::Quaternion& q, const Zelk_Vector3& v)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float tx = 2.0f * (y * v[2] - z * v[1]);
    const float ty = 2.0f * (z * v[0] - x * v[2]);
    const float tz = 2.0f * (x * v[1] - y * v[0]);
    return {{v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz),
             v[2] + w * tz + (x * ty - y * tx)}};
}

}  // namespace

void PBDSolver::StepPositions(float dt)
{
    if (!PBD::TimeStepParticleController::UsableTimeStep(dt))
        return;
    controller.Step1_Integration(model, dt);
    controller.Step2_PositionConstraintProjection(model);
    controller.Step3_VelocityUpdate(model, dt);
}

void PBDSolver::PrepareVelocitySolve(float)
{
    controller.StoreOldState(model);
    controller.UpdateConstraints(model);
}

Zelk_Vector3 PBDSolver::GetParticlePosition(uint32_t particle)
{
    return ToRecord(model.GetParticles().positions[particle]);
}

void PBDSolver::SetParticlePosition(uint32_t particle, const Zelk_Vector3& position)
{
    model.GetParticles().positions[particle] = ToModel(position);
}

Zelk_Vector3 PBDSolver::GetParticleVelocity(uint32_t particle)
{
    return ToRecord(model.GetParticles().velocities[particle]);
}

void PBDSolver::SetParticleVelocity(uint32_t particle, const Zelk_Vector3& velocity)
{
    model.GetParticles().velocities[particle] = ToModel(velocity);
}

Zelk_Quaternion PBDSolver::GetParticleRotation(uint32_t particle)
{
    const uint32_t o = model.GetParticles().orientationIndices[particle];
    return o == kNoOrientation ? kIdentity : ToRecord(model.GetOrientations().rotations[o]);
}

void PBDSolver::SetParticleRotation(uint32_t particle, const Zelk_Quaternion& rotation)
{
    const uint32_t o = model.GetParticles().orientationIndices[particle];
    if (o != kNoOrientation)
        model.GetOrientations().rotations[o] = ToModel(rotation);
}

Zelk_Vector3 PBDSolver::GetParticleAngularVelocity(uint32_t particle)
{
    const uint32_t o = model.GetParticles().orientationIndices[particle];
    return o == kNoOrientation ? Zelk_Vector3{} : ToRecord(model.GetOrientations().angularVelocities[o]);
}

void PBDSolver::SetParticleAngularVelocity(uint32_t particle, const Zelk_Vector3& velocity)
{
    const uint32_t o = model.GetParticles().orientationIndices[particle];
    if (o != kNoOrientation)
        model.GetOrientations().angularVelocities[o] = ToModel(velocity);
}

Zelk_Vector3 PBDSolver::GetParticleOldPosition(uint32_t particle)
{
    return ToRecord(model.GetParticles().previousPositions[particle]);
}

Zelk_Quaternion PBDSolver::GetParticleOldRotation(uint32_t particle)
{
    const uint32_t o = model.GetParticles().orientationIndices[particle];
    return o == kNoOrientation ? kIdentity : ToRecord(model.GetOrientations().previousRotations[o]);
}

Zelk_Vector3 PBDSolver::GetParticleRadius(uint32_t particle) { return ToRecord(model.GetParticles().radii[particle]); }

void PBDSolver::SetParameters(const Zelk_SolverParams& parameters)
{
    controller.positionIterCount = PBD::TimeStepParticleController::IterationCount(parameters.positionIterCount);
    controller.velocityIterCount = PBD::TimeStepParticleController::IterationCount(parameters.velocityIterCount);
    controller.maxSpeed = parameters.maxSpeed;
    controller.minSpeed = parameters.minSpeed;
    pbdParticleFrictionCoefficient = parameters.pbdParticleFrictionCoefficient;
    pbdParticleRestitutionCoefficient = parameters.pbdParticleRestitutionCoefficient;
}

uint32_t PBDSolver::Create(const Zelk_ParticleDescription& d, uint32_t flags)
{
    const PBD::Vector3 position = Has(flags, ParticleInformation_Position) ? ToModel(d.x) : PBD::Vector3{};
    const PBD::Vector3 velocity = Has(flags, ParticleInformation_Velocity) ? ToModel(d.v) : PBD::Vector3{};
    const float mass = Has(flags, ParticleInformation_Mass) ? d.mass : 0.0f;
    const PBD::Vector3 radius = Has(flags, ParticleInformation_Radius) ? ToModel(d.radius) : PBD::Vector3{};
    const int32_t type = Has(flags, ParticleInformation_Type) ? static_cast<int32_t>(d.type) : 0;
    const uint32_t group = Has(flags, ParticleInformation_CollisionGroup) ? d.collisionGroup : 0u;
    if (type == ParticleType_PBD_Particle)
        return model.AddParticle(position, velocity, mass, radius, group);
    if (type != ParticleType_PBD_Elaston && type != ParticleType_PBD_ElastonEllipsoid)
        Refuse("Requested creation of unknown particle type");
    const PBD::Quaternion rotation =
        Has(flags, ParticleInformation_Rotation) ? ToModel(d.rotation) : PBD::kIdentityRotation;
    const PBD::Vector3 angularVelocity =
        Has(flags, ParticleInformation_AngularVelocity) ? ToModel(d.angularVelocity) : PBD::Vector3{};
    const PBD::Vector3 inertia =
        Has(flags, ParticleInformation_InertiaMoment) ? ToModel(d.inertiaMoment) : PBD::Vector3{};
    return model.AddOrientedParticle(position, velocity, mass, radius, group, rotation, angularVelocity, inertia,
                                     type == ParticleType_PBD_ElastonEllipsoid);
}

uint32_t PBDSolver::Create(const Zelk_ConstraintDescription& d, uint32_t flags)
{
    const int32_t type = Has(flags, ConstraintInformation_Type) ? static_cast<int32_t>(d.type) : 0;
    if (!Has(flags, ConstraintInformation_ParticleIds))
        Refuse("Requested creation of constraint without particle ids");
    const uint32_t n = PBD::DescribedParticleCount(type);
    PBD::ParticleIds ids{};
    for (uint32_t i = 0; i < n; ++i) {
        if (EngineIdOf(d.particleIds[i]) != GetSolverEngineType())
            Refuse("Requested creation of constraint with particle ids in different solvers");
        ids[i] = LocalIdOf(d.particleIds[i]);
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!model.ValidParticleIds().IsValid(ids[i]))
            Refuse("Requested creation of constraint with invalid particle ids");
    const PBD::Vector3 stiffness =
        Has(flags, ConstraintInformation_Stiffness) ? ToModel(d.stiffness) : PBD::Vector3{1.0f, 1.0f, 1.0f};
    return model.AddConstraint(type, ids, stiffness, controller.positionIterCount);
}

bool PBDSolver::GetDescription(uint32_t particle, Zelk_ParticleDescription& out, uint32_t flags)
{
    if (!IsValidParticleId(particle)) {
        TAVRIN_LOG_WARNING("Invalid particle id: {}", particle);
        return false;
    }
    const PBD::ParticleArrays& p = model.GetParticles();
    if (Has(flags, ParticleInformation_Id))
        out.id = ComposeGlobalId(GetSolverEngineType(), particle);
    if (Has(flags, ParticleInformation_Position))
        out.x = ToRecord(p.positions[particle]);
    if (Has(flags, ParticleInformation_Velocity))
        out.v = ToRecord(p.velocities[particle]);
    if (Has(flags, ParticleInformation_Mass))
        out.mass = InverseOrZero(p.invMasses[particle]);
    if (Has(flags, ParticleInformation_Radius))
        out.radius = ToRecord(p.radii[particle]);
    if (Has(flags, ParticleInformation_CollisionGroup))
        out.collisionGroup = p.collisionGroups[particle];
    if (Has(flags, ParticleInformation_FrictionCoefficient))
        out.frictionCoefficient = pbdParticleFrictionCoefficient;
    if (Has(flags, ParticleInformation_RestitutionCoefficient))
        out.restitutionCoefficient = pbdParticleRestitutionCoefficient;
    const uint32_t o = p.orientationIndices[particle];
    if (Has(flags, ParticleInformation_Type))
        out.type = o == kNoOrientation   ? ParticleType_PBD_Particle
                   : p.ellipsoidFlags[particle] ? ParticleType_PBD_ElastonEllipsoid
                                                : ParticleType_PBD_Elaston;
    if (o == kNoOrientation)
        return true;
    const PBD::OrientationArrays& orientations = model.GetOrientations();
    if (Has(flags, ParticleInformation_Rotation))
        out.rotation = ToRecord(orientations.rotations[o]);
    if (Has(flags, ParticleInformation_AngularVelocity))
        out.angularVelocity = ToRecord(orientations.angularVelocities[o]);
    if (Has(flags, ParticleInformation_InertiaMoment)) {
        const float moment = InverseOrZero(orientations.invInertias[o]);
        out.inertiaMoment = {{moment, moment, moment}};
    }
    return true;
}

bool PBDSolver::SetDescription(uint32_t particle, const Zelk_ParticleDescription& d, uint32_t flags,
                               bool resetPreviousState)
{
    if (!IsValidParticleId(particle)) {
        TAVRIN_LOG_WARNING("Invalid particle id: {}", particle);
        return false;
    }
    PBD::ParticleArrays& p = model.GetParticles();
    if (Has(flags, ParticleInformation_Position)) {
        p.positions[particle] = ToModel(d.x);
        if (resetPreviousState)
            p.previousPositions[particle] = ToModel(d.x);
    }
    if (Has(flags, ParticleInformation_Velocity))
        p.velocities[particle] = ToModel(d.v);
    if (Has(flags, ParticleInformation_Mass))
        p.invMasses[particle] = InverseOrZero(d.mass);
    if (Has(flags, ParticleInformation_Radius))
        p.radii[particle] = ToModel(d.radius);
    if (Has(flags, ParticleInformation_CollisionGroup))
        p.collisionGroups[particle] = d.collisionGroup;
    const uint32_t o = p.orientationIndices[particle];
    if (o == kNoOrientation)
        return true;
    PBD::OrientationArrays& orientations = model.GetOrientations();
    if (Has(flags, ParticleInformation_Rotation)) {
        orientations.rotations[o] = ToModel(d.rotation);
        if (resetPreviousState)
            orientations.previousRotations[o] = ToModel(d.rotation);
    }
    if (Has(flags, ParticleInformation_AngularVelocity))
        orientations.angularVelocities[o] = ToModel(d.angularVelocity);
    if (Has(flags, ParticleInformation_InertiaMoment)) {
        const float mean = (d.inertiaMoment[0] + d.inertiaMoment[1] + d.inertiaMoment[2]) / 3.0f;
        orientations.invInertias[o] = InverseOrZero(mean);
    }
    return true;
}

bool PBDSolver::GetDescription(uint32_t constraint, Zelk_ConstraintDescription& out, uint32_t flags)
{
    if (!IsValidConstraintId(constraint)) {
        TAVRIN_LOG_WARNING("Invalid constraint id: {}", constraint);
        return false;
    }
    const PBD::Constraint& c = *model.GetConstraints()[constraint];
    if (Has(flags, ConstraintInformation_Id))
        out.id = ComposeGlobalId(GetSolverEngineType(), constraint);
    if (Has(flags, ConstraintInformation_Type))
        out.type = static_cast<Zelk_ConstraintType>(c.GetType());
    if (Has(flags, ConstraintInformation_Stiffness))
        out.stiffness = ToRecord(c.GetStiffness());
    if (Has(flags, ConstraintInformation_ParticleIds)) {
        const uint32_t n = std::min<uint32_t>(PBD::DescribedParticleCount(c.GetType()), uint32_t(c.m_bodies.size()));
        for (uint32_t i = 0; i < n; ++i)
            out.particleIds[i] = ComposeGlobalId(GetSolverEngineType(), c.m_bodies[i]);
    }
    return true;
}

bool PBDSolver::SetDescription(uint32_t constraint, const Zelk_ConstraintDescription& d, uint32_t flags)
{
    if (!IsValidConstraintId(constraint)) {
        TAVRIN_LOG_WARNING("Invalid constraint id: {}", constraint);
        return false;
    }
    PBD::Constraint& c = *model.GetConstraints()[constraint];
    if (Has(flags, ConstraintInformation_ParticleIds)) {
        const uint32_t n = std::min<uint32_t>(PBD::DescribedParticleCount(c.GetType()), uint32_t(c.m_bodies.size()));
        for (uint32_t i = 0; i < n; ++i) {
            if (d.particleIds[i] != c.m_bodies[i]) {
                TAVRIN_LOG_ERROR("Changing particle ids for existing constraints is not supported");
                return false;
            }
        }
    }
    if (Has(flags, ConstraintInformation_Type) && static_cast<int32_t>(d.type) != c.GetType()) {
        TAVRIN_LOG_ERROR("Changing constraint type for existing constraints is not supported");
        return false;
    }
    if (Has(flags, ConstraintInformation_Stiffness)) {
        c.SetStiffness(ToModel(d.stiffness), controller.positionIterCount);
        model.ConstraintValuesChanged();
    }
    return true;
}

void PBDSolver::Visualize(IVisualizer& visualizer, const Zelk_VisualizerSettings& settings, SolverManager&)
{
    const PBD::ParticleArrays& p = model.GetParticles();
    const float s = settings.particleSize;
    const bool showParticles = (settings.mode & VisualizerMode_ShowPBDParticles) != 0;
    const bool showVelocity = (settings.mode & VisualizerMode_ShowVelocity) != 0;
    if (showParticles || showVelocity) {
        for (uint32_t i = 0; i < p.Size(); ++i) {
            if (!IsValidParticleId(i))
                continue;
            const Zelk_Vector3 x = ToRecord(p.positions[i]);
            const uint32_t o = p.orientationIndices[i];
            if (showParticles && o == kNoOrientation) {
                const float product = s * p.radii[i][0];
                const float r = product == 0.0f ? s : product;
                const Zelk_Vector3 triangle[3] = {{{x[0] - r, x[1] - r / 2, x[2]}},
                                                  {{x[0] + r, x[1] - r / 2, x[2]}},
                                                  {{x[0], x[1] + r, x[2]}}};
                visualizer.SetColor(settings.particleColor);
                visualizer.DrawPolyline(triangle, 3, true);
            } else if (showParticles) {
                const PBD::Quaternion& q = model.GetOrientations().rotations[o];
                visualizer.SetColor(settings.particleColor);
                for (int axis = 0; axis < 3; ++axis) {
                    const float product = s * p.radii[i][axis];
                    const float a = product == 0.0f ? s : product;
                    Zelk_Vector3 unit{};
                    unit[axis] = 1.0f;
                    const Zelk_Vector3 d = Rotate(q, unit);
                    const Zelk_Vector3 line[2] = {x, {{x[0] + a * d[0], x[1] + a * d[1], x[2] + a * d[2]}}};
                    visualizer.DrawPolyline(line, 2, false);
                }
            }
            if (showVelocity) {
                const PBD::Vector3& v = p.velocities[i];
                const float k = settings.velocityScale;
                const Zelk_Vector3 line[2] = {x, {{x[0] + k * v[0], x[1] + k * v[1], x[2] + k * v[2]}}};
                visualizer.SetColor(settings.particleColorVelocity);
                visualizer.DrawPolyline(line, 2, false);
            }
        }
    }
    if ((settings.mode & VisualizerMode_ShowPBDConstraints) == 0)
        return;
    const auto& constraints = model.GetConstraints();
    for (uint32_t i = 0; i < constraints.size(); ++i) {
        if (!IsValidConstraintId(i))
            continue;
        const PBD::Constraint& c = *constraints[i];
        const Drawing drawing = DrawingOf(c.GetType());
        if (drawing.count == 0)
            continue;
        Zelk_Vector3 points[4];
        for (uint32_t k = 0; k < drawing.count; ++k)
            points[k] = ToRecord(p.positions[c.m_bodies[drawing.bodies[k]]]);
        // A zero force is unstrained whatever the maximum, which would otherwise give 0 / 0.
        const float force = std::fabs(c.GetForce());
        const float t = force == 0.0f ? 0.0f : std::min(force / settings.constraintMaxForce, 1.0f);
        visualizer.SetColor(Blend(settings.constraintColor, settings.constraintColorStrained, t));
        visualizer.DrawPolyline(points, drawing.count, drawing.closed);
    }
}

}  // namespace Tavrin::Zelk

#include "solver/pbdConstraints.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "nativetools/assert.h"
#include "nativetools/parallel.h"

namespace Tavrin::Zelk::PBD {

namespace {

// The projections' small helpers are inlined into them: a call each cost as much as the arithmetic.
#define PBD_INLINE [[gnu::always_inline]] inline

using Vec = Eigen::Vector3f;
using Mat = Eigen::Matrix3f;
using Quat = Eigen::Quaternionf;

PBD_INLINE Eigen::Map<Vec> View(Vector3& v) { return Eigen::Map<Vec>(v.data()); }
PBD_INLINE Eigen::Map<const Vec> View(const Vector3& v) { return Eigen::Map<const Vec>(v.data()); }
PBD_INLINE Quat ToQuat(const Quaternion& q) { return Quat(q[3], q[0], q[1], q[2]); }
PBD_INLINE Quaternion FromQuat(const Quat& q) { return {q.x(), q.y(), q.z(), q.w()}; }
PBD_INLINE Quat Pure(const Vec& v) { return Quat(0.0f, v.x(), v.y(), v.z()); }

PBD_INLINE void Normalise(Quaternion& q)
{
    const float squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (squared > 0.0f) {
        const float length = std::sqrt(squared);
        for (float& c : q)
            c /= length;
    }
}

// q += c * scale over all four components, then normalised.
PBD_INLINE void AddScaled(Quaternion& q, const Quat& c, float scale)
{
    q[0] += c.x() * scale;
    q[1] += c.y() * scale;
    q[2] += c.z() * scale;
    q[3] += c.w() * scale;
    Normalise(q);
}

// The image of the z axis under q, without normalising q.
PBD_INLINE Vec ThirdDirector(const Quaternion& q)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    return Vec(2.0f * (x * z + y * w), 2.0f * (y * z - x * w), w * w - x * x - y * y + z * z);
}

// q (x) conj(0, 0, 1, 0).
PBD_INLINE Quat TimesConjugateZ(const Quaternion& q) { return Quat(q[2], -q[1], q[0], -q[3]); }

PBD_INLINE float SquaredDistance4(const Quat& a, const Quaternion& b, float sign)
{
    const float dx = a.x() - sign * b[0], dy = a.y() - sign * b[1], dz = a.z() - sign * b[2],
                dw = a.w() - sign * b[3];
    return dx * dx + dy * dy + dz * dz + dw * dw;
}

float InverseOrZero(float k) { return k > 0.0f ? 1.0f / k : 0.0f; }

// The unit direction of x1 - x0, or +x for a shorter edge.
PBD_INLINE Vec DistanceDirection(const Vec& d, float length)
{
    return length >= 1e-6f ? Vec(d / length) : Vec(1.0f, 0.0f, 0.0f);
}

float RestCosine(const ParticleArrays& p, const ParticleIds& ids)
{
    Vec e0 = View(p.positions[ids[0]]) - View(p.positions[ids[1]]);
    Vec e1 = View(p.positions[ids[2]]) - View(p.positions[ids[1]]);
    if (e0.squaredNorm() > 0.0f)
        e0 /= e0.norm();
    if (e1.squaredNorm() > 0.0f)
        e1 /= e1.norm();
    return e0.dot(e1);
}

// The edges at the middle particle and the cosine between them; false for an edge below 1e-6.
struct BendingFrame {
    Vec u0, u1;
    float l0, l1, c;
};
PBD_INLINE bool MeasureBending(const ParticleArrays& p, const uint32_t* b, BendingFrame& f)
{
    const Vec e0 = View(p.positions[b[0]]) - View(p.positions[b[1]]);
    const Vec e1 = View(p.positions[b[2]]) - View(p.positions[b[1]]);
    f.l0 = e0.norm();
    f.l1 = e1.norm();
    if (f.l0 < 1e-6f || f.l1 < 1e-6f)
        return false;
    f.u0 = e0 / f.l0;
    f.u1 = e1 / f.l1;
    f.c = f.u0.dot(f.u1);
    return true;
}

float SegmentLength(const ParticleArrays& p, uint32_t a, uint32_t b)
{
    return (View(p.positions[b]) - View(p.positions[a])).norm();
}

// Applies the bend-twist corrections (qb w) * wqa and (qa w) * -wqb, both from the rotations before.
PBD_INLINE void ApplyBendTwist(OrientationArrays& o, uint32_t a, uint32_t b, const Quat& omega)
{
    const float wa = o.invInertias[a], wb = o.invInertias[b];
    const Quat ca = ToQuat(o.rotations[b]) * omega;
    const Quat cb = ToQuat(o.rotations[a]) * omega;
    if (wa != 0.0f)
        AddScaled(o.rotations[a], ca, wa);
    if (wb != 0.0f)
        AddScaled(o.rotations[b], cb, -wb);
}

// Moves xa by wa * delta and xb by -wb * delta.
PBD_INLINE void ApplyPair(ParticleArrays& p, uint32_t a, uint32_t b, const Vec& delta)
{
    const float wa = p.invMasses[a], wb = p.invMasses[b];
    if (wa != 0.0f)
        View(p.positions[a]) += wa * delta;
    if (wb != 0.0f)
        View(p.positions[b]) -= wb * delta;
}

Mat RotationOf(const Quaternion& q) { return ToQuat(q).toRotationMatrix(); }

Mat Inverse(const Mat& A, float determinant)
{
    Mat inverse;
    inverse(0, 0) = A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1);
    inverse(0, 1) = A(0, 2) * A(2, 1) - A(0, 1) * A(2, 2);
    inverse(0, 2) = A(0, 1) * A(1, 2) - A(0, 2) * A(1, 1);
    inverse(1, 0) = A(1, 2) * A(2, 0) - A(1, 0) * A(2, 2);
    inverse(1, 1) = A(0, 0) * A(2, 2) - A(0, 2) * A(2, 0);
    inverse(1, 2) = A(0, 2) * A(1, 0) - A(0, 0) * A(1, 2);
    inverse(2, 0) = A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0);
    inverse(2, 1) = A(0, 1) * A(2, 0) - A(0, 0) * A(2, 1);
    inverse(2, 2) = A(0, 0) * A(1, 1) - A(0, 1) * A(1, 0);
    return inverse / determinant;
}

uint32_t OrientationOf(const ParticleSimulationModel& model, uint32_t particle)
{
    return model.GetParticles().orientationIndices[particle];
}

// conj(qa) qb minus the rest value, or plus it when -rest is nearer.
PBD_INLINE Quaternion Deviation(const Quaternion& qa, const Quaternion& qb, const Quaternion& rest)
{
    const Quat omega = ToQuat(qa).conjugate() * ToQuat(qb);
    const float sign = SquaredDistance4(omega, rest, 1.0f) > SquaredDistance4(omega, rest, -1.0f) ? 1.0f : -1.0f;
    return {omega.x() + sign * rest[0], omega.y() + sign * rest[1], omega.z() + sign * rest[2],
            omega.w() + sign * rest[3]};
}

// The projections of the common types over plain values, shared by the objects and the flat loops
// (the same operations in the same order, so both give the same bits).
PBD_INLINE bool ProjectDistance(ParticleArrays& p, uint32_t i0, uint32_t i1, float restLength, float k)
{
    const float w = p.invMasses[i0] + p.invMasses[i1];
    if (w == 0.0f)
        return false;
    const Vec d = View(p.positions[i1]) - View(p.positions[i0]);
    const float l = d.norm();
    const Vec n = DistanceDirection(d, l);
    const float delta = k * (l - restLength) / w;
    ApplyPair(p, i0, i1, delta * n);
    return true;
}

PBD_INLINE bool ProjectBending(ParticleArrays& p, const uint32_t* b, float restCosine, float k)
{
    BendingFrame f;
    if (!MeasureBending(p, b, f))
        return false;
    const float E = f.c - restCosine;
    const Vec g0 = (f.u1 - f.c * f.u0) * (2.0f * E / f.l0);
    const Vec g2 = (f.u0 - f.c * f.u1) * (2.0f * E / f.l1);
    const Vec g1 = -g0 - g2;
    const Vec* g[3] = {&g0, &g1, &g2};
    float denominator = 1e-6f;
    for (int i = 0; i < 3; ++i)
        denominator += p.invMasses[b[i]] * g[i]->squaredNorm();
    const float s = -(E * E * k) / denominator;
    for (int i = 0; i < 3; ++i) {
        const float w = p.invMasses[b[i]];
        if (w != 0.0f)
            View(p.positions[b[i]]) += s * w * *g[i];
    }
    return true;
}

PBD_INLINE bool ProjectCompliantDistance(ParticleArrays& p, uint32_t i0, uint32_t i1, float restLength, float alpha,
                                         float& lambda)
{
    const float w = p.invMasses[i0] + p.invMasses[i1];
    if (w == 0.0f)
        return false;
    const Vec d = View(p.positions[i1]) - View(p.positions[i0]);
    const float l = d.norm();
    const Vec n = DistanceDirection(d, l);
    const float deltaLambda = (l - restLength - alpha * lambda) / (w + alpha);
    lambda += deltaLambda;
    ApplyPair(p, i0, i1, deltaLambda * n);
    return true;
}

PBD_INLINE bool ProjectCompliantBending(ParticleArrays& p, const uint32_t* b, float restCosine, float compliance,
                                        float& lambda)
{
    BendingFrame f;
    if (!MeasureBending(p, b, f))
        return false;
    const float C = f.c - restCosine;
    const Vec g0 = (f.u1 - f.c * f.u0) / f.l0;
    const Vec g2 = (f.u0 - f.c * f.u1) / f.l1;
    const Vec g1 = -g0 - g2;
    const Vec* g[3] = {&g0, &g1, &g2};
    float denominator = 1e-6f;
    for (int i = 0; i < 3; ++i)
        denominator += p.invMasses[b[i]] * g[i]->squaredNorm();
    const float deltaLambda = (-C - compliance * lambda) / (denominator + compliance);
    lambda += deltaLambda;
    for (int i = 0; i < 3; ++i) {
        const float w = p.invMasses[b[i]];
        if (w != 0.0f)
            View(p.positions[b[i]]) += deltaLambda * w * *g[i];
    }
    return true;
}

PBD_INLINE void ProjectStretchShear(ParticleArrays& p, OrientationArrays& o, uint32_t a, uint32_t b, uint32_t orientation,
                                    float restLength, const Vector3& k)
{
    Quaternion& q = o.rotations[orientation];
    const float wa = p.invMasses[a], wb = p.invMasses[b], wq = o.invInertias[orientation];
    const float L = restLength;
    const Vec d = ThirdDirector(q);
    const float t = (wa + wb) / L + 4.0f * wq * L + 1e-6f;
    const Vec gamma = (((View(p.positions[b]) - View(p.positions[a])) / L - d) / t).cwiseProduct(View(k));
    ApplyPair(p, a, b, gamma);
    if (wq != 0.0f)
        AddScaled(q, Pure(gamma) * TimesConjugateZ(q), 2.0f * wq * L);
}

PBD_INLINE void ProjectBendTwist(OrientationArrays& o, uint32_t a, uint32_t b, const Quaternion& restDarboux,
                                 const Vector3& k)
{
    const Quaternion deviation = Deviation(o.rotations[a], o.rotations[b], restDarboux);
    const float denominator = o.invInertias[a] + o.invInertias[b] + 1e-6f;
    Quat omega(0.0f, deviation[0] * k[0] / denominator, deviation[1] * k[1] / denominator,
               deviation[2] * k[2] / denominator);
    ApplyBendTwist(o, a, b, omega);
}

PBD_INLINE void ProjectCompliantStretchShear(ParticleArrays& p, OrientationArrays& o, uint32_t a, uint32_t b,
                                             uint32_t orientation, float restLength, const Vector3& compliance,
                                             Vector3& lambda)
{
    Quaternion& q = o.rotations[orientation];
    const float wa = p.invMasses[a], wb = p.invMasses[b], wq = o.invInertias[orientation];
    const float L = restLength;
    const Vec C = (View(p.positions[b]) - View(p.positions[a])) / L - ThirdDirector(q);
    const float h = (wa + wb) / L / L + 4.0f * wq + 1e-6f;
    Vec delta;
    for (int i = 0; i < 3; ++i) {
        delta[i] = (C[i] + compliance[i] * lambda[i]) / (h + compliance[i]);
        lambda[i] -= delta[i];
    }
    delta /= L;
    ApplyPair(p, a, b, delta);
    if (wq != 0.0f)
        AddScaled(q, Pure(delta) * TimesConjugateZ(q), 2.0f * wq * L);
}

PBD_INLINE void ProjectCompliantBendTwist(OrientationArrays& o, uint32_t a, uint32_t b, const Quaternion& restDarboux,
                                          const Vector3& compliance, Vector3& lambda)
{
    const Quaternion deviation = Deviation(o.rotations[a], o.rotations[b], restDarboux);
    Vec delta;
    for (int i = 0; i < 3; ++i) {
        delta[i] = (deviation[i] + lambda[i] * compliance[i]) / (o.invInertias[a] + o.invInertias[b] + compliance[i] + 1e-6f);
        lambda[i] -= delta[i];
    }
    ApplyBendTwist(o, a, b, Pure(delta));
}

#undef PBD_INLINE

}  // namespace

float ScalarConstraint::CorrectStiffness(float k, uint32_t n)
{
    float b = 1.0f - k;
    if (b > 1.0f)
        b = 1.0f;
    else if (b < 0.0f)
        b = 0.0f;
    return 1.0f - std::pow(b, 1.0f / static_cast<float>(n));
}

void ScalarConstraint::SetStiffness(const Vector3& stiffness, uint32_t iterationCount)
{
    m_stiffness = stiffness[0];
    m_correctedStiffness = CorrectStiffness(stiffness[0], iterationCount);
}

Vector3 VectorConstraint::CorrectStiffness(const Vector3& k, uint32_t n)
{
    return {ScalarConstraint::CorrectStiffness(k[0], n), ScalarConstraint::CorrectStiffness(k[1], n),
            ScalarConstraint::CorrectStiffness(k[2], n)};
}

void VectorConstraint::SetStiffness(const Vector3& stiffness, uint32_t iterationCount)
{
    m_stiffness = {stiffness[0], stiffness[0], stiffness[0]};
    m_correctedStiffness = CorrectStiffness(m_stiffness, iterationCount);
}

void CompliantScalarConstraint::SetStiffness(const Vector3& stiffness, uint32_t)
{
    m_stiffness = stiffness[0];
    m_compliance = InverseOrZero(stiffness[0]);
}

void CompliantVectorConstraint::SetStiffness(const Vector3& stiffness, uint32_t)
{
    m_stiffness = stiffness;
    for (int i = 0; i < 3; ++i)
        m_compliance[i] = InverseOrZero(stiffness[i]) / 50.0f;
}

float CompliantVectorConstraint::GetForce() const { return View(m_lambda).norm(); }

Quaternion AlignedDarboux(const Quaternion& qa, const Quaternion& qb, const Quaternion& reference)
{
    const Quat omega = ToQuat(qa).conjugate() * ToQuat(qb);
    if (SquaredDistance4(omega, reference, 1.0f) > SquaredDistance4(omega, reference, -1.0f))
        return FromQuat(Quat(-omega.coeffs()));
    return FromQuat(omega);
}

Quaternion DarbouxDeviation(const Quaternion& qa, const Quaternion& qb, const Quaternion& rest)
{
    return Deviation(qa, qb, rest);
}

bool VectorConstraint::SolveStretchShear(ParticleSimulationModel& model, uint32_t a, uint32_t b,
                                         uint32_t orientation, float restLength) const
{
    ProjectStretchShear(model.GetParticles(), model.GetOrientations(), a, b, orientation, restLength, m_correctedStiffness);
    return true;}

bool VectorConstraint::SolveBendTwist(ParticleSimulationModel& model, uint32_t a, uint32_t b,
                                      const Quaternion& restDarboux) const
{
    ProjectBendTwist(model.GetOrientations(), a, b, restDarboux, m_correctedStiffness);
    return true;}

bool CompliantVectorConstraint::SolveCompliantStretchShear(ParticleSimulationModel& model, uint32_t a, uint32_t b,
                                                           uint32_t orientation, float restLength)
{
    ProjectCompliantStretchShear(model.GetParticles(), model.GetOrientations(), a, b, orientation, restLength, m_compliance,
                                 m_lambda);
    return true;}

bool CompliantVectorConstraint::SolveCompliantBendTwist(ParticleSimulationModel& model, uint32_t a, uint32_t b,
                                                        const Quaternion& restDarboux)
{
    ProjectCompliantBendTwist(model.GetOrientations(), a, b, restDarboux, m_compliance, m_lambda);
    return true;}

// ---- distance and bending

bool DistanceConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                        const Vector3& stiffness, uint32_t iterationCount)
{
    m_bodies = {ids[0], ids[1]};
    m_restLength = SegmentLength(model.GetParticles(), ids[0], ids[1]);
    SetStiffness(stiffness, iterationCount);
    return true;
}

bool DistanceConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return ProjectDistance(model.GetParticles(), m_bodies[0], m_bodies[1], m_restLength, m_correctedStiffness);}

bool BendingConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                       const Vector3& stiffness, uint32_t iterationCount)
{
    m_bodies = {ids[0], ids[1], ids[2]};
    m_restCosine = RestCosine(model.GetParticles(), ids);
    SetStiffness(stiffness, iterationCount);
    return !std::isnan(m_restCosine);
}

bool BendingConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return ProjectBending(model.GetParticles(), m_bodies.data(), m_restCosine, m_correctedStiffness);}

bool CompliantDistanceConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                 const Vector3& stiffness)
{
    m_bodies = {ids[0], ids[1]};
    m_restLength = SegmentLength(model.GetParticles(), ids[0], ids[1]);
    CompliantScalarConstraint::SetStiffness(stiffness, 0);
    m_lambda = 0.0f;
    return true;
}

bool CompliantDistanceConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return ProjectCompliantDistance(model.GetParticles(), m_bodies[0], m_bodies[1], m_restLength, m_compliance, m_lambda);}

bool CompliantBendingConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                const Vector3& stiffness, uint32_t iterationCount)
{
    m_bodies = {ids[0], ids[1], ids[2]};
    m_restCosine = RestCosine(model.GetParticles(), ids);
    SetStiffness(stiffness, iterationCount);
    m_lambda = 0.0f;
    return !std::isnan(m_restCosine);
}

void CompliantBendingConstraint::SetStiffness(const Vector3& stiffness, uint32_t iterationCount)
{
    CompliantScalarConstraint::SetStiffness(stiffness, iterationCount);
    m_compliance /= 100.0f;
}

bool CompliantBendingConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return ProjectCompliantBending(model.GetParticles(), m_bodies.data(), m_restCosine, m_compliance, m_lambda);}

bool CompliantDistanceConstraintExtended::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                         const Vector3& stiffness)
{
    m_model = &model;
    m_bodies = {ids[0], ids[1]};
    m_restLength = stiffness[2] * SegmentLength(model.GetParticles(), ids[0], ids[1]);
    m_stiffness = stiffness;
    m_tensionCompliance = InverseOrZero(stiffness[0]);
    m_compressionCompliance = InverseOrZero(stiffness[1]);
    m_lambda = 0.0f;
    return true;
}

void CompliantDistanceConstraintExtended::SetStiffness(const Vector3& stiffness, uint32_t)
{
    // A factor of 0 left no length to scale: the rest length is measured again.
    if (m_stiffness[2] != 0.0f)
        m_restLength *= stiffness[2] / m_stiffness[2];
    else if (m_model)
        m_restLength = stiffness[2] * SegmentLength(m_model->GetParticles(), m_bodies[0], m_bodies[1]);
    m_stiffness = stiffness;
    m_tensionCompliance = InverseOrZero(stiffness[0]);
    m_compressionCompliance = InverseOrZero(stiffness[1]);
}

bool CompliantDistanceConstraintExtended::solvePositionConstraint(ParticleSimulationModel& model)
{
    ParticleArrays& p = model.GetParticles();
    const uint32_t i0 = m_bodies[0], i1 = m_bodies[1];
    const float w = p.invMasses[i0] + p.invMasses[i1];
    if (w == 0.0f)
        return false;
    const Vec d = View(p.positions[i1]) - View(p.positions[i0]);
    const float l = d.norm();
    const Vec n = DistanceDirection(d, l);
    const float alpha = l > m_restLength ? m_tensionCompliance : m_compressionCompliance;
    const float deltaLambda = (l - m_restLength - m_lambda * alpha) / (w + alpha);
    m_lambda += deltaLambda;
    ApplyPair(p, i0, i1, deltaLambda * n);
    return true;
}

// ---- Cosserat rods

bool StretchShearConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                            uint32_t orientation, const Vector3& stiffness, uint32_t iterationCount)
{
    m_bodies = {ids[0], ids[1], ids[2]};
    m_orientations = {orientation};
    SetStiffness(stiffness, iterationCount);
    m_restLength = SegmentLength(model.GetParticles(), ids[1], ids[2]) + 1e-6f;
    return true;
}

bool StretchShearConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return SolveStretchShear(model, m_bodies[1], m_bodies[2], m_orientations[0], m_restLength);
}

bool BendTwistConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids, uint32_t first,
                                         uint32_t second, const Vector3& stiffness, uint32_t iterationCount)
{
    m_bodies = {ids[0], ids[1], ids[2], ids[3]};
    m_orientations = {first, second};
    SetStiffness(stiffness, iterationCount);
    const OrientationArrays& o = model.GetOrientations();
    m_restDarboux = AlignedDarboux(o.rotations[first], o.rotations[second], kIdentityRotation);
    return true;
}

bool BendTwistConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return SolveBendTwist(model, m_orientations[0], m_orientations[1], m_restDarboux);
}

bool CompliantStretchShearConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                     uint32_t orientation, const Vector3& stiffness,
                                                     uint32_t iterationCount)
{
    m_bodies = {ids[0], ids[1], ids[2]};
    m_orientations = {orientation};
    SetStiffness(stiffness, iterationCount);
    m_restLength = SegmentLength(model.GetParticles(), ids[1], ids[2]) + 1e-6f;
    m_lambda = {0.0f, 0.0f, 0.0f};
    return true;
}

bool CompliantStretchShearConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return SolveCompliantStretchShear(model, m_bodies[1], m_bodies[2], m_orientations[0], m_restLength);
}

bool CompliantBendTwistConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                  uint32_t first, uint32_t second, const Vector3& stiffness,
                                                  uint32_t iterationCount)
{
    m_bodies = {ids[0], ids[1], ids[2], ids[3]};
    m_orientations = {first, second};
    SetStiffness(stiffness, iterationCount);
    const OrientationArrays& o = model.GetOrientations();
    m_restDarboux = AlignedDarboux(o.rotations[first], o.rotations[second], kIdentityRotation);
    m_lambda = {0.0f, 0.0f, 0.0f};
    return true;
}

bool CompliantBendTwistConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return SolveCompliantBendTwist(model, m_orientations[0], m_orientations[1], m_restDarboux);
}

// ---- elastons

bool ElastonStretchShearConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                   const Vector3& stiffness, uint32_t iterationCount)
{
    m_bodies = {ids[0], ids[1], ids[2]};
    m_orientations = {OrientationOf(model, ids[2])};
    if (m_orientations[0] == kNoOrientation)
        return false;
    SetStiffness(stiffness, iterationCount);
    m_restLength = SegmentLength(model.GetParticles(), ids[0], ids[1]) + 1e-6f;
    return true;
}

bool ElastonStretchShearConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return SolveStretchShear(model, m_bodies[0], m_bodies[1], m_orientations[0], m_restLength);
}

bool CompliantElastonStretchShearConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                            const Vector3& stiffness, uint32_t iterationCount)
{
    m_bodies = {ids[0], ids[1], ids[2]};
    m_orientations = {OrientationOf(model, ids[2])};
    if (m_orientations[0] == kNoOrientation)
        return false;
    SetStiffness(stiffness, iterationCount);
    m_restLength = SegmentLength(model.GetParticles(), ids[0], ids[1]) + 1e-6f;
    m_lambda = {0.0f, 0.0f, 0.0f};
    return true;
}

bool CompliantElastonStretchShearConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return SolveCompliantStretchShear(model, m_bodies[0], m_bodies[1], m_orientations[0], m_restLength);
}

namespace {
// Both particles' own orientations; false when either has none.
bool BindElastonPair(const ParticleSimulationModel& model, const ParticleIds& ids, Constraint& c)
{
    c.m_bodies = {ids[0], ids[1]};
    c.m_orientations = {OrientationOf(model, ids[0]), OrientationOf(model, ids[1])};
    return c.m_orientations[0] != kNoOrientation && c.m_orientations[1] != kNoOrientation;
}
}  // namespace

bool ElastonBendTwistConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                const Vector3& stiffness, uint32_t iterationCount)
{
    if (!BindElastonPair(model, ids, *this))
        return false;
    SetStiffness(stiffness, iterationCount);
    const OrientationArrays& o = model.GetOrientations();
    m_restDarboux = AlignedDarboux(o.rotations[m_orientations[0]], o.rotations[m_orientations[1]], kIdentityRotation);
    return true;
}

bool ElastonBendTwistConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return SolveBendTwist(model, m_orientations[0], m_orientations[1], m_restDarboux);
}

bool CompliantElastonBendTwistConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                         const Vector3& stiffness, uint32_t iterationCount)
{
    if (!BindElastonPair(model, ids, *this))
        return false;
    SetStiffness(stiffness, iterationCount);
    const OrientationArrays& o = model.GetOrientations();
    m_restDarboux = AlignedDarboux(o.rotations[m_orientations[0]], o.rotations[m_orientations[1]], kIdentityRotation);
    m_lambda = {0.0f, 0.0f, 0.0f};
    return true;
}

bool CompliantElastonBendTwistConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return SolveCompliantBendTwist(model, m_orientations[0], m_orientations[1], m_restDarboux);
}

bool ElastonStretchShearConstraint2::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                    const Vector3& stiffness, uint32_t iterationCount)
{
    if (!BindElastonPair(model, ids, *this))
        return false;
    SetStiffness(stiffness, iterationCount);
    m_restLength = SegmentLength(model.GetParticles(), ids[0], ids[1]) + 1e-6f;
    return true;
}

bool ElastonStretchShearConstraint2::solvePositionConstraint(ParticleSimulationModel& model)
{
    ParticleArrays& p = model.GetParticles();
    OrientationArrays& o = model.GetOrientations();
    const uint32_t i0 = m_bodies[0], i1 = m_bodies[1], a = m_orientations[0], b = m_orientations[1];
    const float L = m_restLength;
    const Quaternion r = AlignedDarboux(o.rotations[a], o.rotations[b], kIdentityRotation);
    const Vec d = ThirdDirector(r);
    const float t = (o.invInertias[a] + o.invInertias[b]) * 4.0f * L + (p.invMasses[i0] + p.invMasses[i1]) / L + 1e-6f;
    const Vec gamma =
        (((View(p.positions[i1]) - View(p.positions[i0])) / L - d) / t).cwiseProduct(View(m_correctedStiffness));
    ApplyPair(p, i0, i1, gamma);
    const Quat c = Pure(gamma) * TimesConjugateZ(r);
    if (o.invInertias[a] != 0.0f)
        AddScaled(o.rotations[a], c, 2.0f * o.invInertias[a] * L);
    if (o.invInertias[b] != 0.0f)
        AddScaled(o.rotations[b], c, 2.0f * o.invInertias[b] * L);
    return true;
}

bool ElastonCosseratConstraint::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                               const Vector3& stiffness, uint32_t iterationCount)
{
    if (!BindElastonPair(model, ids, *this))
        return false;
    SetStiffness(stiffness, iterationCount);
    const ParticleArrays& p = model.GetParticles();
    const OrientationArrays& o = model.GetOrientations();
    const Vec e = View(p.positions[ids[1]]) - View(p.positions[ids[0]]);
    m_restLength = e.norm() + 1e-6f;
    m_restDarboux = AlignedDarboux(o.rotations[m_orientations[0]], o.rotations[m_orientations[1]], kIdentityRotation);
    m_restFrame = FromQuat(Quat::FromTwoVectors(ThirdDirector(m_restDarboux), e));
    return true;
}

bool ElastonCosseratConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    ParticleArrays& p = model.GetParticles();
    OrientationArrays& o = model.GetOrientations();
    const uint32_t i0 = m_bodies[0], i1 = m_bodies[1], a = m_orientations[0], b = m_orientations[1];
    const float L = m_restLength;
    const float wqa = o.invInertias[a], wqb = o.invInertias[b];
    const Vec e = View(p.positions[i1]) - View(p.positions[i0]);
    const Quat F = ToQuat(m_restFrame);
    const Quaternion omega = AlignedDarboux(o.rotations[a], o.rotations[b], m_restDarboux);
    const Quaternion r = FromQuat(F * ToQuat(omega));
    const Vec d = ThirdDirector(r);
    const float t = (p.invMasses[i0] + p.invMasses[i1]) / L + (wqa + wqb) * 4.0f * L + 1e-6f;
    const Vec gamma = ((e / L - d) / t).cwiseProduct(View(m_correctedStiffness));
    ApplyPair(p, i0, i1, gamma);

    const Quat aq = (F.conjugate() * Pure(gamma)) * TimesConjugateZ(r);
    const Quat ca = ToQuat(o.rotations[b]) * aq;
    const Quat cb = ToQuat(o.rotations[a]) * aq;
    if (wqa != 0.0f)
        AddScaled(o.rotations[a], ca, -2.0f * wqa * L);
    if (wqb != 0.0f)
        AddScaled(o.rotations[b], cb, 2.0f * wqb * L);

    const Quaternion deviation = DarbouxDeviation(o.rotations[a], o.rotations[b], m_restDarboux);
    const float denominator = wqa + wqb + 1e-6f;
    const Quat bend(0.0f, deviation[0] * m_correctedStiffness[0] / denominator,
                    deviation[1] * m_correctedStiffness[1] / denominator,
                    deviation[2] * m_correctedStiffness[2] / denominator);
    ApplyBendTwist(o, a, b, bend);
    return true;
}

// ---- shape matching

ShapeMatchingConstraint::ShapeMatchingConstraint()
    : m_inverseMasses(4), m_restPositions(4), m_currentPositions(4), m_corrections(4), m_shareCounts(4, 1)
{
}

bool ShapeMatchingConstraint::initConstraint(ParticleSimulationModel& model, Span<const uint32_t> particleIds,
                                             const Vector3& stiffness, uint32_t iterationCount)
{
    TAVRIN_CHECK_LOGIC(particleIds.size() == int( m_bodies.size() ));
    const ParticleArrays& p = model.GetParticles();
    for (int i = 0; i < 4; ++i) {
        m_bodies[i] = particleIds[i];
        m_restPositions[i] = p.positions[m_bodies[i]];
        m_inverseMasses[i] = p.invMasses[m_bodies[i]];
        m_shareCounts[i] = 1;
    }
    SetStiffness(stiffness, iterationCount);
    return Kernels::InitShapeMatching(m_restPositions.data(), m_inverseMasses.data(), 4, m_restCentre,
                                      m_restMomentInverse);
}

bool ShapeMatchingConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    ParticleArrays& p = model.GetParticles();
    for (int i = 0; i < 4; ++i)
        m_currentPositions[i] = p.positions[m_bodies[i]];
    if (!Kernels::SolveShapeMatching(m_restPositions.data(), m_currentPositions.data(), m_inverseMasses.data(), 4,
                                     m_restCentre, m_restMomentInverse, m_correctedStiffness, false,
                                     m_corrections.data(), nullptr))
        return false;
    for (int i = 0; i < 4; ++i)
        if (m_inverseMasses[i] != 0.0f)
            View(p.positions[m_bodies[i]]) += View(m_corrections[i]) * (1.0f / float(m_shareCounts[i]));
    return true;
}

ElastonShapeMatchingConstraint::ElastonShapeMatchingConstraint()
    : m_inverseMasses(4), m_restPositions(4), m_currentPositions(4), m_shareCounts(4, 1)
{
}

bool ElastonShapeMatchingConstraint::initConstraint(ParticleSimulationModel& model, Span<const uint32_t> particleIds,
                                                    const Vector3& stiffness, uint32_t iterationCount)
{
    TAVRIN_CHECK_LOGIC(particleIds.size() == int( m_bodies.size() ));
    SetStiffness(stiffness, iterationCount);
    const ParticleArrays& p = model.GetParticles();
    const OrientationArrays& o = model.GetOrientations();
    Eigen::Map<Mat>(m_restMomentInverse.data()).setIdentity();
    Vec centre = Vec::Zero();
    Mat A = Mat::Zero();
    float total = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const uint32_t particle = particleIds[i];
        m_bodies[i] = particle;
        m_orientations[i] = p.orientationIndices[particle];
        m_restPositions[i] = p.positions[particle];
        m_inverseMasses[i] = p.invMasses[particle];
        m_shareCounts[i] = 1;
        const float g = 1.0f / (m_inverseMasses[i] + 1e-6f);
        const Vec x0 = View(m_restPositions[i]);
        centre += g * x0;
        total += g;
        A += g * x0 * x0.transpose();
        if (m_orientations[i] != kNoOrientation)
            A += (0.2f / (o.invInertias[m_orientations[i]] + 1e-6f)) * RotationOf(o.rotations[m_orientations[i]]);
    }
    View(m_restCentre) = Vec::Zero();
    if (total == 0.0f)
        return false;
    centre /= total;
    View(m_restCentre) = centre;
    A -= total * centre * centre.transpose();
    const float determinant = A.determinant();
    if (std::fabs(determinant) < 1e-6f)
        return false;
    Eigen::Map<Mat>(m_restMomentInverse.data()) = Inverse(A, determinant);
    return true;
}

bool ElastonShapeMatchingConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    ParticleArrays& p = model.GetParticles();
    OrientationArrays& o = model.GetOrientations();
    Vec c = Vec::Zero();
    Mat M = Mat::Zero();
    float total = 0.0f;
    for (int i = 0; i < 4; ++i) {
        m_currentPositions[i] = p.positions[m_bodies[i]];
        const float g = 1.0f / (m_inverseMasses[i] + 1e-6f);
        const Vec x = View(m_currentPositions[i]);
        c += g * x;
        total += g;
        M += g * x * View(m_restPositions[i]).transpose();
        if (m_orientations[i] != kNoOrientation)
            M += (0.2f / (o.invInertias[m_orientations[i]] + 1e-6f)) * RotationOf(o.rotations[m_orientations[i]]);
    }
    if (total == 0.0f)
        return false;
    c /= total;
    const Vec c0 = View(m_restCentre);
    M -= total * c * c0.transpose();
    Matrix3 A;
    Eigen::Map<Mat>(A.data()) = M * Eigen::Map<const Mat>(m_restMomentInverse.data());
    Matrix3 rotation;
    Kernels::PolarDecompositionRotation(A, 1e-6f, rotation);
    const Mat R = Eigen::Map<const Mat>(rotation.data());
    const Quat qR(R);
    const float k = m_correctedStiffness;
    for (int i = 0; i < 4; ++i) {
        if (m_inverseMasses[i] == 0.0f)
            continue;
        const Vec goal = R * (View(m_restPositions[i]) - c0) + c;
        View(p.positions[m_bodies[i]]) +=
            (goal - View(m_currentPositions[i])) * k * (1.0f / float(m_shareCounts[i]));
        if (m_orientations[i] != kNoOrientation) {
            Quaternion& q = o.rotations[m_orientations[i]];
            const Quaternion target = FromQuat(qR * ToQuat(q));
            for (int j = 0; j < 4; ++j)
                q[j] += (target[j] - q[j]) * k;
            Normalise(q);
        }
    }
    return true;
}

// ---- flat projection

// Named, not anonymous: the projection's store holds these.
namespace FlatRecords {

// The kinds of the flat arrays, in the order a group projects them.
enum FlatKind : uint8_t {
    kFlatDistance,
    kFlatBending,
    kFlatCompliantDistance,
    kFlatCompliantBending,
    kFlatStretchShear,
    kFlatBendTwist,
    kFlatCompliantStretchShear,
    kFlatCompliantBendTwist,
    kFlatObjects,
    kFlatKinds
};

struct DistanceRecord {
    uint32_t a, b;
    float rest, k;
};
struct BendingRecord {
    uint32_t ids[3];
    float rest, k;
};
struct StretchShearRecord {
    uint32_t a, b, orientation;
    float rest;
    Vector3 k;
};
struct BendTwistRecord {
    uint32_t a, b;
    Quaternion rest;
    Vector3 k;
};

// The kind a constraint is copied as: only objects of exactly these classes (a derived class may
// project otherwise).
FlatKind KindOf(const Constraint& c)
{
    FlatKind kind = kFlatObjects;
    bool exact = false;
    switch (c.GetType()) {
    case ConstraintType_PBD_Distance:
        kind = kFlatDistance, exact = typeid(c) == typeid(DistanceConstraint);
        break;
    case ConstraintType_PBD_Bending:
        kind = kFlatBending, exact = typeid(c) == typeid(BendingConstraint);
        break;
    case ConstraintType_XPBD_Distance:
        kind = kFlatCompliantDistance, exact = typeid(c) == typeid(CompliantDistanceConstraint);
        break;
    case ConstraintType_XPBD_Bending:
        kind = kFlatCompliantBending, exact = typeid(c) == typeid(CompliantBendingConstraint);
        break;
    case ConstraintType_PBD_StretchShear:
        kind = kFlatStretchShear, exact = typeid(c) == typeid(StretchShearConstraint);
        break;
    case ConstraintType_PBD_BendTwist:
        kind = kFlatBendTwist, exact = typeid(c) == typeid(BendTwistConstraint);
        break;
    case ConstraintType_XPBD_StretchShear:
        kind = kFlatCompliantStretchShear, exact = typeid(c) == typeid(CompliantStretchShearConstraint);
        break;
    case ConstraintType_XPBD_BendTwist:
        kind = kFlatCompliantBendTwist, exact = typeid(c) == typeid(CompliantBendTwistConstraint);
        break;
    default:
        break;
    }
    return exact ? kind : kFlatObjects;
}

}  // namespace FlatRecords

using namespace FlatRecords;

struct FlatProjection::Store {
    // Per group and kind, the range [begin, end) in that kind's array.
    struct Range {
        uint32_t begin = 0, end = 0;
    };
    std::vector<std::array<Range, kFlatKinds>> groups;

    std::vector<DistanceRecord> distance, compliantDistance;
    std::vector<BendingRecord> bending, compliantBending;
    std::vector<StretchShearRecord> stretchShear, compliantStretchShear;
    std::vector<BendTwistRecord> bendTwist, compliantBendTwist;
    // The compliant kinds' multipliers, beside the objects they go back to.
    std::vector<float> distanceLambda, bendingLambda;
    std::vector<Vector3> stretchShearLambda, bendTwistLambda;
    std::vector<CompliantScalarConstraint*> distanceOwners, bendingOwners;
    std::vector<CompliantVectorConstraint*> stretchShearOwners, bendTwistOwners;
    std::vector<Constraint*> objects;
};

FlatProjection::FlatProjection() : store_(std::make_unique<Store>()) {}
FlatProjection::~FlatProjection() = default;

size_t FlatProjection::GroupCount() const { return store_->groups.size(); }

void FlatProjection::Build(const std::vector<std::unique_ptr<Constraint>>& constraints,
                           const std::vector<std::vector<uint32_t>>& groups)
{
    Store fresh;
    fresh.groups.resize(groups.size());
    auto size = [&](FlatKind kind) -> uint32_t {
        switch (kind) {
        case kFlatDistance: return uint32_t(fresh.distance.size());
        case kFlatBending: return uint32_t(fresh.bending.size());
        case kFlatCompliantDistance: return uint32_t(fresh.compliantDistance.size());
        case kFlatCompliantBending: return uint32_t(fresh.compliantBending.size());
        case kFlatStretchShear: return uint32_t(fresh.stretchShear.size());
        case kFlatBendTwist: return uint32_t(fresh.bendTwist.size());
        case kFlatCompliantStretchShear: return uint32_t(fresh.compliantStretchShear.size());
        case kFlatCompliantBendTwist: return uint32_t(fresh.compliantBendTwist.size());
        default: return uint32_t(fresh.objects.size());
        }
    };
    std::vector<uint8_t> kinds;
    for (size_t g = 0; g < groups.size(); ++g) {
        kinds.resize(groups[g].size());
        for (size_t i = 0; i < groups[g].size(); ++i)
            kinds[i] = KindOf(*constraints[groups[g][i]]);
        // Kind by kind, each constraint of the group in its kind's array, in group order.
        for (int kind = 0; kind < kFlatKinds; ++kind) {
            const FlatKind k = static_cast<FlatKind>(kind);
            fresh.groups[g][kind].begin = size(k);
            for (size_t i = 0; i < groups[g].size(); ++i) {
                if (kinds[i] != k)
                    continue;
                Constraint* c = constraints[groups[g][i]].get();
                switch (k) {
                case kFlatDistance: {
                    auto& d = static_cast<DistanceConstraint&>(*c);
                    fresh.distance.push_back({d.m_bodies[0], d.m_bodies[1], d.m_restLength, d.m_correctedStiffness});
                    break;
                }
                case kFlatBending: {
                    auto& d = static_cast<BendingConstraint&>(*c);
                    fresh.bending.push_back({{d.m_bodies[0], d.m_bodies[1], d.m_bodies[2]}, d.m_restCosine, d.m_correctedStiffness});
                    break;
                }
                case kFlatCompliantDistance: {
                    auto& d = static_cast<CompliantDistanceConstraint&>(*c);
                    fresh.compliantDistance.push_back({d.m_bodies[0], d.m_bodies[1], d.m_restLength, d.m_compliance});
                    fresh.distanceLambda.push_back(d.m_lambda);
                    fresh.distanceOwners.push_back(&d);
                    break;
                }
                case kFlatCompliantBending: {
                    auto& d = static_cast<CompliantBendingConstraint&>(*c);
                    fresh.compliantBending.push_back({{d.m_bodies[0], d.m_bodies[1], d.m_bodies[2]}, d.m_restCosine, d.m_compliance});
                    fresh.bendingLambda.push_back(d.m_lambda);
                    fresh.bendingOwners.push_back(&d);
                    break;
                }
                case kFlatStretchShear: {
                    auto& d = static_cast<StretchShearConstraint&>(*c);
                    fresh.stretchShear.push_back({d.m_bodies[1], d.m_bodies[2], d.m_orientations[0], d.m_restLength, d.m_correctedStiffness});
                    break;
                }
                case kFlatBendTwist: {
                    auto& d = static_cast<BendTwistConstraint&>(*c);
                    fresh.bendTwist.push_back({d.m_orientations[0], d.m_orientations[1], d.m_restDarboux, d.m_correctedStiffness});
                    break;
                }
                case kFlatCompliantStretchShear: {
                    auto& d = static_cast<CompliantStretchShearConstraint&>(*c);
                    fresh.compliantStretchShear.push_back({d.m_bodies[1], d.m_bodies[2], d.m_orientations[0], d.m_restLength, d.m_compliance});
                    fresh.stretchShearLambda.push_back(d.m_lambda);
                    fresh.stretchShearOwners.push_back(&d);
                    break;
                }
                case kFlatCompliantBendTwist: {
                    auto& d = static_cast<CompliantBendTwistConstraint&>(*c);
                    fresh.compliantBendTwist.push_back({d.m_orientations[0], d.m_orientations[1], d.m_restDarboux, d.m_compliance});
                    fresh.bendTwistLambda.push_back(d.m_lambda);
                    fresh.bendTwistOwners.push_back(&d);
                    break;
                }
                default:
                    fresh.objects.push_back(c);
                    break;
                }
            }
            fresh.groups[g][kind].end = size(k);
        }
    }
    *store_ = std::move(fresh);
}

void FlatProjection::ResetMultipliers()
{
    std::fill(store_->distanceLambda.begin(), store_->distanceLambda.end(), 0.0f);
    std::fill(store_->bendingLambda.begin(), store_->bendingLambda.end(), 0.0f);
    std::fill(store_->stretchShearLambda.begin(), store_->stretchShearLambda.end(), Vector3{0.0f, 0.0f, 0.0f});
    std::fill(store_->bendTwistLambda.begin(), store_->bendTwistLambda.end(), Vector3{0.0f, 0.0f, 0.0f});
}

void FlatProjection::ProjectGroup(size_t group, ParticleSimulationModel& model, bool first)
{
    Store& s = *store_;
    ParticleArrays& p = model.GetParticles();
    OrientationArrays& o = model.GetOrientations();
    const auto& ranges = s.groups[group];
    const auto over = [&](FlatKind kind, auto&& project) {
        const Store::Range r = ranges[kind];
        ParallelFor(r.begin, r.end, [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                project(i);
        }, false);
    };
    over(kFlatDistance, [&](uint32_t i) {
        const DistanceRecord& r = s.distance[i];
        ProjectDistance(p, r.a, r.b, r.rest, r.k);
    });
    over(kFlatBending, [&](uint32_t i) {
        const BendingRecord& r = s.bending[i];
        ProjectBending(p, r.ids, r.rest, r.k);
    });
    over(kFlatCompliantDistance, [&](uint32_t i) {
        const DistanceRecord& r = s.compliantDistance[i];
        ProjectCompliantDistance(p, r.a, r.b, r.rest, r.k, s.distanceLambda[i]);
    });
    over(kFlatCompliantBending, [&](uint32_t i) {
        const BendingRecord& r = s.compliantBending[i];
        ProjectCompliantBending(p, r.ids, r.rest, r.k, s.bendingLambda[i]);
    });
    over(kFlatStretchShear, [&](uint32_t i) {
        const StretchShearRecord& r = s.stretchShear[i];
        ProjectStretchShear(p, o, r.a, r.b, r.orientation, r.rest, r.k);
    });
    over(kFlatBendTwist, [&](uint32_t i) {
        const BendTwistRecord& r = s.bendTwist[i];
        ProjectBendTwist(o, r.a, r.b, r.rest, r.k);
    });
    over(kFlatCompliantStretchShear, [&](uint32_t i) {
        const StretchShearRecord& r = s.compliantStretchShear[i];
        ProjectCompliantStretchShear(p, o, r.a, r.b, r.orientation, r.rest, r.k, s.stretchShearLambda[i]);
    });
    over(kFlatCompliantBendTwist, [&](uint32_t i) {
        const BendTwistRecord& r = s.compliantBendTwist[i];
        ProjectCompliantBendTwist(o, r.a, r.b, r.rest, r.k, s.bendTwistLambda[i]);
    });
    over(kFlatObjects, [&](uint32_t i) {
        Constraint& c = *s.objects[i];
        if (first)
            c.ResetLambda();
        c.updateConstraint(model);
        c.solvePositionConstraint(model);
    });
}

void FlatProjection::StoreMultipliers() const
{
    const Store& s = *store_;
    for (size_t i = 0; i < s.distanceOwners.size(); ++i)
        s.distanceOwners[i]->m_lambda = s.distanceLambda[i];
    for (size_t i = 0; i < s.bendingOwners.size(); ++i)
        s.bendingOwners[i]->m_lambda = s.bendingLambda[i];
    for (size_t i = 0; i < s.stretchShearOwners.size(); ++i)
        s.stretchShearOwners[i]->m_lambda = s.stretchShearLambda[i];
    for (size_t i = 0; i < s.bendTwistOwners.size(); ++i)
        s.bendTwistOwners[i]->m_lambda = s.bendTwistLambda[i];
}

}  // namespace Tavrin::Zelk::PBD

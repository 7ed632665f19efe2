/*
 * Projects position-based constraints onto particle positions and orientation quaternions:
 * distance, bending, rod, elaston and shape-matching ones, some also in compliant form. An
 * initConstraint records the rest state from the model's current pose, and solvePositionConstraint
 * then moves the model a step towards it. The common types' arithmetic lives in Project functions
 * shared by the constraint objects and FlatProjection, which copies constraints into per-kind
 * columns and runs them in batches. The flat path needs Build first, then in each step
 * ResetMultipliers and TakeInverseMasses before the sweeps. Compliant objects copied there read
 * their multipliers out of the columns.
 */
#include "solver/pbdConstraints.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>


#include <Eigen/Core>
#include <Eigen/Geometry>

#include "nativetools/assert.h"
#include "nativetools/parallel.h"
#include "solver/pbdFlatLanes.h"

namespace Tavrin::Zelk::PBD {

namespace {

// The projections' small helpers are inlined into them: a call each cost as much as the arithmetic.
#define PBD_INLINE [[gnu::always_inline]] inline

using Vec = Eigen::Vector3f;
using Mat = Eigen::Matrix3f;
using Quat = Eigen::Quaternionf;

// Views alias the caller's floats without copying, so an assignment through the mutable form
// writes straight into the model's arrays, and a view must not outlive the vector it maps.
PBD_INLINE Eigen::Map<Vec> View(Vector3& v) { return Eigen::Map<Vec>(v.data()); }
PBD_INLINE Eigen::Map<const Vec> View(const Vector3& v) { return Eigen::Map<const Vec>(v.data()); }
// Stored quaternions are ordered x, y, z, w, while this Eigen constructor takes w first, hence
// index 3 up front. Passing the elements in stored order would silently give a different rotation.
PBD_INLINE Quat ToQuat(const Quaternion& q) { return Quat(q[3], q[0], q[1], q[2]); }
PBD_INLINE Quaternion FromQuat(const Quat& q) { return {q.x(), q.y(), q.z(), q.w()}; }
PBD_INLINE Quat Pure(const Vec& v) { return Quat(0.0f, v.x(), v.y(), v.z()); }

// A quaternion of length zero is left as it is, since dividing by its length would turn it into
// NaN.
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
    // For a unit q this is the third column of its rotation matrix; the identity gives (0, 0, 1).
    // For any other length the result is scaled by the squared length of q, which is why AddScaled
    // normalises after every change.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    return Vec(2.0f * (x * z + y * w), 2.0f * (y * z - x * w), w * w - x * x - y * y + z * z);
}

// q (x) conj(0, 0, 1, 0).
PBD_INLINE Quat TimesConjugateZ(const Quaternion& q) { return Quat(q[2], -q[1], q[0], -q[3]); }

// Squared distance from a to sign * b. Calling it with 1 and with -1 tells which of b and -b, the
// same rotation written in two ways, lies nearer to a.
PBD_INLINE float SquaredDistance4(const Quat& a, const Quaternion& b, float sign)
{
    const float dx = a.x() - sign * b[0], dy = a.y() - sign * b[1], dz = a.z() - sign * b[2],
                dw = a.w() - sign * b[3];
    return dx * dx + dy * dy + dz * dz + dw * dw;
}

// Zero, negative and NaN stiffness all fail the comparison and give 0, so no infinity reaches the
// denominators the compliance is added to.
float InverseOrZero(float k) { return k > 0.0f ? 1.0f / k : 0.0f; }

// The unit direction of x1 - x0, or +x for a shorter edge.
PBD_INLINE Vec DistanceDirection(const Vec& d, float length)
{
    // Below the limit d / length would be noise or NaN. The fixed axis still lets coincident
    // particles be pushed apart: at length 0 with a rest length of 1 they separate along x.
    return length >= 1e-6f ? Vec(d / length) : Vec(1.0f, 0.0f, 0.0f);
}

// ids[1] is the middle particle and both edges point away from it, so a straight chain gives -1, a
// right angle 0 and a full fold 1. An edge of length zero stays zero and makes the cosine 0. A NaN
// position carries through to the result, which is what the bending initConstraint methods test
// for.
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
// The length test comes before the divisions. On false u0, u1 and c have not been set and must not
// be read; the bending projections then leave the three particles alone for that sweep.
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
    // Both products are formed before either write. If cb were computed after a's rotation had
    // changed, the pair would be corrected from two different states and the result would depend
    // on which side came first.
    const float wa = o.invInertias[a], wb = o.invInertias[b];
    const Quat ca = ToQuat(o.rotations[b]) * omega;
    const Quat cb = ToQuat(o.rotations[a]) * omega;
    // A zero inverse inertia marks a fixed orientation. Skipping it, rather than adding zero, also
    // avoids the renormalisation, so its bits stay as they are.
    if (wa != 0.0f)
        AddScaled(o.rotations[a], ca, wa);
    if (wb != 0.0f)
        AddScaled(o.rotations[b], cb, -wb);
}

// Moves xa by wa * delta and xb by -wb * delta.
PBD_INLINE void ApplyPair(ParticleArrays& p, uint32_t a, uint32_t b, const Vec& delta)
{
    // An inverse mass of 0 marks an immovable particle, whose position is not written. Otherwise
    // the moves are opposite and weighted by inverse mass, which keeps the pair's centre of mass
    // in place: weights 1 and 3 with delta 0.1 give +0.1 and -0.3.
    const float wa = p.invMasses[a], wb = p.invMasses[b];
    if (wa != 0.0f)
        View(p.positions[a]) += wa * delta;
    if (wb != 0.0f)
        View(p.positions[b]) -= wb * delta;
}

Mat RotationOf(const Quaternion& q) { return ToQuat(q).toRotationMatrix(); }

// Cofactors over the determinant. The caller passes the determinant it has already computed and
// must have ruled out zero, as nothing is checked here.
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
    // q and -q are the same rotation, so without the sign choice a small twist could read as a
    // large one. With omega (0, 0, 0, -1) and rest (0, 0, 0, 1) the squared distances are 4 and 0,
    // the sign becomes 1 and the sum is zero, as it should be for equal rotations.
    const float sign = SquaredDistance4(omega, rest, 1.0f) > SquaredDistance4(omega, rest, -1.0f) ? 1.0f : -1.0f;
    return {omega.x() + sign * rest[0], omega.y() + sign * rest[1], omega.z() + sign * rest[2],
            omega.w() + sign * rest[3]};
}

// The projections of the common types over plain values, shared by the objects and the flat loops
// (the same operations in the same order, so both give the same bits).
PBD_INLINE bool ProjectDistance(ParticleArrays& p, uint32_t i0, uint32_t i1, float restLength, float k)
{
    // A sum of 0 means both ends are immovable; returning early avoids the division by it.
    // Otherwise a share k of the error is removed: with inverse masses 1 and 1, length 2, rest
    // length 1 and k = 1, delta is 0.5 and each end moves 0.5 inwards.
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
    // The constraint is E squared, so its gradients carry the factor 2 E and vanish at rest. One
    // step with k = 1 therefore removes about half of E, not all of it.
    const float E = f.c - restCosine;
    const Vec g0 = (f.u1 - f.c * f.u0) * (2.0f * E / f.l0);
    const Vec g2 = (f.u0 - f.c * f.u1) * (2.0f * E / f.l1);
    // The middle gradient is minus the sum of the others, because moving all three particles
    // together leaves the cosine unchanged.
    const Vec g1 = -g0 - g2;
    const Vec* g[3] = {&g0, &g1, &g2};
    // Starts above zero because at E = 0 the gradients are all zero, and the quotient below would
    // otherwise be 0 / 0.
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
    // lambda gathers the correction over the sweeps, and alpha * lambda is the stretch the
    // compliance permits. Inverse masses 1 and 1, error 1 and alpha 2 give 1 / 4 = 0.25 and a
    // remaining error of 0.5; the next sweep finds 0.5 - 2 * 0.25 = 0 and moves nothing, so
    // further sweeps do not stiffen the pair.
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
    // Unlike the PBD form this works on the cosine difference itself, not on its square, so with
    // compliance 0 one step removes the whole difference to first order. The multiplier's sign is
    // opposite to the distance form's: a positive C drives it below zero.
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
    // The error is the edge divided by its rest length minus the frame's third axis, and t
    // collects the weights of both particles and the orientation: with all of them 1 and L = 1 it
    // is 2 + 4 = 6. The 1e-6 keeps t above zero when everything is fixed. restLength must not be
    // zero, which is why the initConstraint methods add 1e-6 to the measured length.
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
    // Only the vector part of the deviation drives the correction, each component with its own
    // stiffness; the scalar part is dropped.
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
    // h is the PBD form's t divided by L, apart from the 1e-6, and delta is divided by L after the
    // loop, so with compliance 0 the step equals the PBD one at stiffness 1. Each component has
    // its own multiplier. It is lowered by delta, so its compliance term is added here, where the
    // distance form subtracts it.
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
        // Same sign convention as the compliant stretch: lambda loses what delta applies, so its
        // term is added. Without the 1e-6, two fixed orientations with compliance 0 would divide
        // by zero.
        delta[i] = (deviation[i] + lambda[i] * compliance[i]) / (o.invInertias[a] + o.invInertias[b] + compliance[i] + 1e-6f);
        lambda[i] -= delta[i];
    }
    ApplyBendTwist(o, a, b, Pure(delta));
}

#undef PBD_INLINE

}  // namespace

// Spreads k over n sweeps: each leaves the factor (1 - k)^(1/n) of the error, so all n together
// leave 1 - k. For k = 0.75 and n = 2 the result is 0.5, and two halvings leave 0.25. The clamp
// treats k above 1 as 1 and below 0 as 0, which keeps a negative base out of pow.
float ScalarConstraint::CorrectStiffness(float k, uint32_t n)
{
    float b = 1.0f - k;
    if (b > 1.0f)
        b = 1.0f;
    else if (b < 0.0f)
        b = 0.0f;
    return 1.0f - std::pow(b, 1.0f / static_cast<float>(n));
}

// Only the first component counts for a scalar constraint. The corrected value depends on the
// iteration count, so a changed count needs another call even when the stiffness stays the same.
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
    // The first component is used for all three and the other two are ignored. ShareOneK can then
    // reduce such constraints to a single stiffness column.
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
    // Each component has its own compliance: a stiffness of 2 gives 0.5 / 50 = 0.01. The iteration
    // count is ignored, as a compliance is not spread over the sweeps.
    for (int i = 0; i < 3; ++i)
        m_compliance[i] = InverseOrZero(stiffness[i]) / 50.0f;
}

Vector3 CompliantVectorConstraint::Multiplier() const
{
    // Attach sets the three pointers together and Detach clears them together, so the first one
    // tells whether the live value is in the flat columns or in m_lambda. While attached, m_lambda
    // may be out of date.
    if (!m_flatLambda[0])
        return m_lambda;
    return {*m_flatLambda[0], *m_flatLambda[1], *m_flatLambda[2]};
}

float CompliantVectorConstraint::GetForce() const
{
    const Vector3 lambda = Multiplier();
    return View(lambda).norm();
}

Quaternion AlignedDarboux(const Quaternion& qa, const Quaternion& qb, const Quaternion& reference)
{
    const Quat omega = ToQuat(qa).conjugate() * ToQuat(qb);
    // The strict comparison keeps omega as it is on a tie. Against the identity this amounts to
    // negating when the scalar part is negative, so rest values taken that way have a scalar part
    // of at least 0.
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
    // These four wrappers return true in every case: a fixed particle or orientation is skipped
    // inside the projection and does not make the solve fail.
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
    // The pose at this moment becomes the rest pose, so the particles must already be in place.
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
    // A NaN cosine comes from NaN or infinite positions. The members are filled in by then, so the
    // return value is what tells the caller that the constraint is unusable.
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
    // Named with its class, so no override is called. The iteration count of 0 has no effect,
    // because that method ignores it.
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
    // This comes on top of the shared reciprocal: a stiffness of 2 ends as 0.5 / 100 = 0.005.
    // initConstraint goes through this override too, which keeps the first value and later changes
    // on the same scale.
    m_compliance /= 100.0f;
}

bool CompliantBendingConstraint::solvePositionConstraint(ParticleSimulationModel& model)
{
    return ProjectCompliantBending(model.GetParticles(), m_bodies.data(), m_restCosine, m_compliance, m_lambda);}

bool CompliantDistanceConstraintExtended::initConstraint(ParticleSimulationModel& model, const ParticleIds& ids,
                                                         const Vector3& stiffness)
{
    // stiffness carries three different things here: resistance to tension, resistance to
    // compression and a factor on the rest length. A measured length of 2 with a factor of 0.5
    // gives a rest length of 1. The model's address is kept for SetStiffness, so the model must
    // stay in place for as long as the stiffness may be changed.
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
    // The compliance is picked anew in each sweep from the current length, while one multiplier
    // serves both sides. A length exactly at rest counts as compression.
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
    // The 1e-6 keeps the length above zero for coincident particles, as the projection divides by
    // it. ids[0] is stored with the bodies but neither measured nor moved.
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
    // Starting from zero matters: a multiplier left from earlier use would be taken as deviation
    // already allowed for.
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
    // The orientation is the one belonging to the third particle, looked up in the model. If there
    // is none, the method returns false before the stiffness and rest length are set, so the
    // constraint must not be solved.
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
    // The ids are written before the test, so they are in place even on false; the callers stop
    // there and leave the rest state unset.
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
    // This rotation takes the rest director onto the rest edge. The solve applies it in front of
    // the relative rotation, so in the rest pose the turned director points along the edge and the
    // stretch term is zero, up to the 1e-6 in the length.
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

    // The conjugate of F undoes the turn that went into r, so that the correction can be
    // multiplied onto the two rotations. ca and cb are both formed before either rotation is
    // written.
    const Quat aq = (F.conjugate() * Pure(gamma)) * TimesConjugateZ(r);
    const Quat ca = ToQuat(o.rotations[b]) * aq;
    const Quat cb = ToQuat(o.rotations[a]) * aq;
    if (wqa != 0.0f)
        AddScaled(o.rotations[a], ca, -2.0f * wqa * L);
    if (wqb != 0.0f)
        AddScaled(o.rotations[b], cb, 2.0f * wqb * L);

    // Measured from the rotations the stretch part has just written, so the bending step corrects
    // what that part left behind. Reusing omega from above would work on outdated rotations.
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
        // The inverse masses are copied here, and the solve weighs and skips particles by these
        // copies, not by the model's values. The share counts go back to 1, so any other count has
        // to be set after this call.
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
    // All four positions are gathered before the fit and the corrections are added after it, so
    // each one is derived from the same pose.
    for (int i = 0; i < 4; ++i)
        m_currentPositions[i] = p.positions[m_bodies[i]];
    if (!Kernels::SolveShapeMatching(m_restPositions.data(), m_currentPositions.data(), m_inverseMasses.data(), 4,
                                     m_restCentre, m_restMomentInverse, m_correctedStiffness, false,
                                     m_corrections.data(), nullptr))
        return false;
    // Each correction is divided by the particle's share count: a count of 4 applies a quarter of
    // it. Particles with an inverse mass of 0 take part in the fit but are not moved.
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
    // Set first, so that a refused init leaves the identity and not an older inverse behind.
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
        // A mass, with 1e-6 bounding it: an immovable particle weighs 1e6 instead of infinity and
        // draws the centre almost entirely to itself.
        const float g = 1.0f / (m_inverseMasses[i] + 1e-6f);
        const Vec x0 = View(m_restPositions[i]);
        centre += g * x0;
        total += g;
        A += g * x0 * x0.transpose();
        // A particle with its own orientation adds its rotation matrix, weighted by its softened
        // inertia. With unrotated frames this adds to the diagonal, so even four particles in a
        // line, whose positions alone give determinant 0, can pass the test below.
        if (m_orientations[i] != kNoOrientation)
            A += (0.2f / (o.invInertias[m_orientations[i]] + 1e-6f)) * RotationOf(o.rotations[m_orientations[i]]);
    }
    View(m_restCentre) = Vec::Zero();
    if (total == 0.0f)
        return false;
    centre /= total;
    View(m_restCentre) = centre;
    // Shifts the moment sum from the origin to the centre, which equals summing over the offsets
    // x0 - centre. It must follow the division by total, as centre is only a weighted sum before
    // that.
    A -= total * centre * centre.transpose();
    const float determinant = A.determinant();
    // Too close to singular for a usable inverse. The rest centre is already stored at this point,
    // while the inverse stays the identity.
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
        // Sums current against rest positions with the weights used in the init. In an unchanged
        // rest pose M ends up equal to the rest moment matrix, its product with the stored inverse
        // is the identity, and nothing moves.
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
            // The componentwise blend leaves unit length for k between 0 and 1, so the quaternion
            // has to be normalised afterwards.
            for (int j = 0; j < 4; ++j)
                q[j] += (target[j] - q[j]) * k;
            Normalise(q);
        }
    }
    return true;
}

// ---- flat projection

namespace {

// Every particle and orientation of the constraint its own: the lanes and the scalar form then agree
// (a doubled id would see its own first write in the scalar form).
bool Distinct(const std::vector<uint32_t>& ids, size_t count)
{
    // A list that is too short also counts as not distinct, so once this returns true the first
    // count ids may be indexed. Comparing every pair costs little, as the callers ask for 2 or 3
    // ids.
    if (ids.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            if (ids[i] == ids[j])
                return false;
    return true;
}

}  // namespace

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
    // Constraints that are not copied and are solved through their own methods. The enumerator
    // after it is the number of kinds and sizes the per-kind arrays.
    kFlatObjects,
    kFlatKinds
};
static_assert(kFlatKinds == FlatProjection::kKinds);

// Each kind as columns, one value of each constraint after the other, so that four lanes load with
// one instruction. w*: the step's inverse masses or inertias, taken once a step.
struct DistanceColumns {
    // The columns of a kind run in parallel: index i is the same constraint in each of them. Here
    // a and b are particles.
    std::vector<uint32_t> a, b;
    // k: the corrected stiffness, or the compliance.
    std::vector<float> rest, k;
    // w = wa + wb; den: w + compliance.
    std::vector<float> wa, wb, w, den;
    std::vector<float> lambda;
    // In use only from Build's copying until Attach, which points each owner at its lambda element
    // and then empties the list.
    std::vector<CompliantScalarConstraint*> owners;
};
struct BendingColumns {
    std::vector<uint32_t> ids[3];
    std::vector<float> rest, k;
    std::vector<float> w[3];
    std::vector<float> lambda;
    std::vector<CompliantScalarConstraint*> owners;
};
struct StretchShearColumns {
    std::vector<uint32_t> a, b, orientation;
    std::vector<float> rest;
    std::vector<float> k[3];
    // t: the PBD form's denominator, or h of the compliant form.
    std::vector<float> t;
    std::vector<float> lambda[3];
    std::vector<CompliantVectorConstraint*> owners;
    // k[1] and k[2] emptied: every constraint's three components are k[0]'s.
    bool oneK = false;
    // b emptied: every constraint's b is a + 1.
    bool bNext = false;
};
struct BendTwistColumns {
    // Here a and b index orientations, not particles. There is no step column for the inverse
    // inertias: the lanes are given a pointer to the model's own array.
    std::vector<uint32_t> a, b;
    std::vector<float> rest[4];
    std::vector<float> k[3];
    std::vector<float> lambda[3];
    std::vector<CompliantVectorConstraint*> owners;
    bool oneK = false;
    bool bNext = false;
};

// The kind a constraint is copied as: only objects of exactly these classes (a derived class may
// project otherwise), over distinct particles and orientations.
FlatKind KindOf(const Constraint& c)
{
    FlatKind kind = kFlatObjects;
    bool exact = false;
    switch (c.GetType()) {
    case ConstraintType_PBD_Distance:
        kind = kFlatDistance, exact = typeid(c) == typeid(DistanceConstraint) && Distinct(c.m_bodies, 2);
        break;
    case ConstraintType_PBD_Bending:
        kind = kFlatBending, exact = typeid(c) == typeid(BendingConstraint) && Distinct(c.m_bodies, 3);
        break;
    case ConstraintType_XPBD_Distance:
        kind = kFlatCompliantDistance,
        exact = typeid(c) == typeid(CompliantDistanceConstraint) && Distinct(c.m_bodies, 2);
        break;
    case ConstraintType_XPBD_Bending:
        kind = kFlatCompliantBending, exact = typeid(c) == typeid(CompliantBendingConstraint) && Distinct(c.m_bodies, 3);
        break;
    case ConstraintType_PBD_StretchShear:
        kind = kFlatStretchShear, exact = typeid(c) == typeid(StretchShearConstraint);
        break;
    case ConstraintType_PBD_BendTwist:
        kind = kFlatBendTwist, exact = typeid(c) == typeid(BendTwistConstraint) && Distinct(c.m_orientations, 2);
        break;
    case ConstraintType_XPBD_StretchShear:
        kind = kFlatCompliantStretchShear, exact = typeid(c) == typeid(CompliantStretchShearConstraint);
        break;
    case ConstraintType_XPBD_BendTwist:
        kind = kFlatCompliantBendTwist,
        exact = typeid(c) == typeid(CompliantBendTwistConstraint) && Distinct(c.m_orientations, 2);
        break;
    default:
        break;
    }
    // Distinct is not used for stretch-shear because the first body takes no part in the
    // projection and may equal another. Only the second and third have to differ, and an
    // orientation must be present, since AddStretchShear reads m_bodies[2] and m_orientations[0].
    if (exact && (kind == kFlatStretchShear || kind == kFlatCompliantStretchShear))
        exact = c.m_bodies.size() >= 3 && c.m_bodies[1] != c.m_bodies[2] && !c.m_orientations.empty();
    return exact ? kind : kFlatObjects;
}

void AddDistance(DistanceColumns& d, uint32_t a, uint32_t b, float rest, float k)
{
    d.a.push_back(a);
    d.b.push_back(b);
    d.rest.push_back(rest);
    d.k.push_back(k);
}

void AddBending(BendingColumns& d, const std::vector<uint32_t>& ids, float rest, float k)
{
    for (int i = 0; i < 3; ++i)
        d.ids[i].push_back(ids[i]);
    d.rest.push_back(rest);
    d.k.push_back(k);
}

void AddStretchShear(StretchShearColumns& d, const Constraint& c, float rest, const Vector3& k)
{
    d.a.push_back(c.m_bodies[1]);
    d.b.push_back(c.m_bodies[2]);
    d.orientation.push_back(c.m_orientations[0]);
    d.rest.push_back(rest);
    for (int i = 0; i < 3; ++i)
        d.k[i].push_back(k[i]);
}

void AddBendTwist(BendTwistColumns& d, const Constraint& c, const Quaternion& rest, const Vector3& k)
{
    d.a.push_back(c.m_orientations[0]);
    d.b.push_back(c.m_orientations[1]);
    for (int i = 0; i < 4; ++i)
        d.rest[i].push_back(rest[i]);
    for (int i = 0; i < 3; ++i)
        d.k[i].push_back(k[i]);
}

void AddVectorLambda(std::vector<float> (&columns)[3], const Vector3& lambda)
{
    for (int i = 0; i < 3; ++i)
        columns[i].push_back(lambda[i]);
}

// One column for the three components where they are the same bits in every constraint (the
// PBD forms take one stiffness for all three, and a client often gives one): a third of the
// stiffness bytes each sweep streams.
template <class Columns>
void ShareOneK(Columns& c)
{
    const size_t n = c.k[0].size();
    // The comparison is on bytes, so that the expanded value is the stored one to the bit: 0 and
    // -0 count as different. A single differing constraint keeps all three columns. From here on
    // k[1] and k[2] may be empty, so readers have to go through StiffnessOf or StiffnessColumns.
    c.oneK = std::memcmp(c.k[0].data(), c.k[1].data(), n * sizeof(float)) == 0 &&
             std::memcmp(c.k[0].data(), c.k[2].data(), n * sizeof(float)) == 0;
    if (c.oneK)
        c.k[1] = c.k[2] = {};
}

// Likewise no column for b where it is a + 1 throughout, as along a rod built in order.
template <class Columns>
void DropNextB(Columns& c)
{
    c.bNext = true;
    // Stops at the first pair that breaks the pattern. With a = 4, 5, 6 and b = 5, 6, 7 the column
    // goes; a single pair such as 6 and 8 keeps it for the whole kind. Afterwards b must be read
    // through SecondOf, or through a view, where a null pointer stands for a + 1.
    for (size_t i = 0; i < c.a.size() && c.bNext; ++i)
        c.bNext = c.b[i] == c.a[i] + 1;
    if (c.bNext)
        c.b = {};
}

template <class Columns>
uint32_t SecondOf(const Columns& c, uint32_t i)
{
    return c.bNext ? c.a[i] + 1 : c.b[i];
}

template <class Columns>
Vector3 StiffnessOf(const Columns& c, uint32_t i)
{
    return c.oneK ? Vector3{c.k[0][i], c.k[0][i], c.k[0][i]} : Vector3{c.k[0][i], c.k[1][i], c.k[2][i]};
}

template <class Columns>
uint32_t CountOf(const Columns& c)
{
    // Counted on a, which is kept in full, whereas b and two of the k columns may have been
    // emptied.
    return uint32_t(c.a.size());
}
uint32_t CountOf(const BendingColumns& c) { return uint32_t(c.ids[0].size()); }

// The step's per-constraint values, sized as the constraints' columns.
template <class... Columns>
void Size(size_t n, Columns&... columns)
{
    (columns.assign(n, 0.0f), ...);
}

// The ids a copied constraint touches: particles as they are, orientations after every particle.
template <class F>
void ForEachTouched(const Constraint& c, FlatKind kind, uint32_t orientationBase, F&& f)
{
    // Has to list everything the matching Project function writes, since FindRuns lets constraints
    // without a common id go to different workers. An id left out here could let two workers write
    // the same particle. The first body of a stretch-shear constraint is omitted because its
    // projection does not touch it.
    switch (kind) {
    case kFlatDistance:
    case kFlatCompliantDistance:
        f(c.m_bodies[0]), f(c.m_bodies[1]);
        break;
    case kFlatBending:
    case kFlatCompliantBending:
        f(c.m_bodies[0]), f(c.m_bodies[1]), f(c.m_bodies[2]);
        break;
    case kFlatStretchShear:
    case kFlatCompliantStretchShear:
        f(c.m_bodies[1]), f(c.m_bodies[2]), f(orientationBase + c.m_orientations[0]);
        break;
    case kFlatBendTwist:
    case kFlatCompliantBendTwist:
        f(orientationBase + c.m_orientations[0]), f(orientationBase + c.m_orientations[1]);
        break;
    default:
        break;
    }
}

// The runs of the copied constraints: their connected pieces, joined in the order the constraints
// come into runs of about an even share of them, at least enough for a worker's hand-off. Returns
// the run count and each constraint's run in runOf.
uint32_t FindRuns(const std::vector<std::unique_ptr<Constraint>>& constraints, const std::vector<uint8_t>& kindOf,
                  std::vector<uint32_t>& runOf)
{
    // Every grouped constraint has a copied kind here, and nothing else has one.
    const auto copied = [&](uint32_t id) { return kindOf[id] != kFlatObjects; };
    // The table has room for the particles first and the orientations after them. Every stored
    // body counts towards the size, even one the projection skips, which can only make it larger
    // than needed. kNoOrientation is passed over so that the marker does not decide the size.
    uint32_t particles = 0, orientations = 0, count = 0;
    for (uint32_t id = 0; id < constraints.size(); ++id) {
        if (!copied(id))
            continue;
        for (const uint32_t b : constraints[id]->m_bodies)
            particles = std::max(particles, b + 1);
        for (const uint32_t o : constraints[id]->m_orientations)
            if (o != kNoOrientation)
                orientations = std::max(orientations, o + 1);
        ++count;
    }
    std::vector<uint32_t> parent(size_t(particles) + orientations);
    for (uint32_t i = 0; i < parent.size(); ++i)
        parent[i] = i;
    // Union-find lookup with path halving: each step also links a node to its grandparent, which
    // keeps later walks short.
    const auto find = [&](uint32_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    // runOf holds a touched id of each constraint until the pieces are known.
    for (uint32_t id = 0; id < constraints.size(); ++id) {
        if (!copied(id))
            continue;
        bool any = false;
        uint32_t root = 0;
        // All ids of one constraint end up in one set. Immovable particles join sets like any
        // other, so rods hanging from the same pinned particle form a single piece.
        ForEachTouched(*constraints[id], FlatKind(kindOf[id]), particles, [&](uint32_t t) {
            const uint32_t r = find(t);
            if (!any)
                root = r, any = true;
            else if (r != root)
                parent[r] = root;
        });
        runOf[id] = root;
    }
    std::vector<uint32_t> sizeOfPiece(parent.size(), 0);
    // A second lookup is needed because a root noted earlier may since have been joined to another
    // set.
    for (uint32_t id = 0; id < constraints.size(); ++id)
        if (copied(id))
            ++sizeOfPiece[runOf[id] = find(runOf[id])];
    // Pieces in the order of their first constraint by id, each whole in one run.
    const uint32_t target = std::clamp<uint32_t>(count / 256, 64, 4096);
    // Reuses the table's storage, now holding the run of each root, so find must not be called
    // after this.
    std::vector<uint32_t>& runOfPiece = parent;
    std::fill(runOfPiece.begin(), runOfPiece.end(), ~0u);
    uint32_t run = 0, filled = 0;
    for (uint32_t id = 0; id < constraints.size(); ++id) {
        if (!copied(id))
            continue;
        const uint32_t piece = runOf[id];
        if (runOfPiece[piece] == ~0u) {
            if (filled >= target)
                ++run, filled = 0;
            runOfPiece[piece] = run;
            filled += sizeOfPiece[piece];
        }
        runOf[id] = runOfPiece[piece];
    }
    return count == 0 ? 1 : run + 1;
}

}  // namespace FlatRecords

using namespace FlatRecords;

struct FlatProjection::Store {
    // Per group and kind, the range [begin, end) in that kind's columns.
    std::vector<std::array<Range, kFlatKinds>> groups;
    // With no constraint kept in its object, the constraints fall into runs of whole connected
    // pieces (rods), and each run's part of every group's kind is contiguous: per run and group (run
    // major), the ranges. A run then takes all its sweeps on one worker, in the groups' order, with
    // its bytes in that worker's cache and no wait for the other runs between groups; pieces that
    // share nothing give the same bits in any interleaving. One run where that cannot be.
    std::vector<std::array<Range, kFlatKinds>> runs;
    uint32_t runCount = 1;

    DistanceColumns distance, compliantDistance;
    BendingColumns bending, compliantBending;
    StretchShearColumns stretchShear, compliantStretchShear;
    BendTwistColumns bendTwist, compliantBendTwist;
    std::vector<Constraint*> objects;
};

FlatProjection::FlatProjection() : store_(std::make_unique<Store>()) {}
// Defaulted here, where Store is a complete type, because the unique_ptr needs that to delete it.
FlatProjection::~FlatProjection() = default;

size_t FlatProjection::GroupCount() const { return store_->groups.size(); }

// Fills a local store and moves it in at the end, because the old columns still hold the
// multipliers that the objects read while being copied. Stiffness and rest values are snapshots: a
// later SetStiffness on a copied object reaches the sweeps only through another Build. Constraints
// within one group are projected concurrently, so no two of them may write the same particle or
// orientation.
void FlatProjection::Build(const std::vector<std::unique_ptr<Constraint>>& constraints,
                           const std::vector<std::vector<uint32_t>>& groups)
{
    Store fresh;
    fresh.groups.resize(groups.size());
    auto size = [&](FlatKind kind) -> uint32_t {
        switch (kind) {
        case kFlatDistance: return CountOf(fresh.distance);
        case kFlatBending: return CountOf(fresh.bending);
        case kFlatCompliantDistance: return CountOf(fresh.compliantDistance);
        case kFlatCompliantBending: return CountOf(fresh.compliantBending);
        case kFlatStretchShear: return CountOf(fresh.stretchShear);
        case kFlatBendTwist: return CountOf(fresh.bendTwist);
        case kFlatCompliantStretchShear: return CountOf(fresh.compliantStretchShear);
        case kFlatCompliantBendTwist: return CountOf(fresh.compliantBendTwist);
        default: return uint32_t(fresh.objects.size());
        }
    };
    // Each constraint into its kind's columns.
    const auto add = [&](Constraint* c, FlatKind k) {
        switch (k) {
        case kFlatDistance: {
            auto& d = static_cast<DistanceConstraint&>(*c);
            AddDistance(fresh.distance, d.m_bodies[0], d.m_bodies[1], d.m_restLength, d.m_correctedStiffness);
            break;
        }
        case kFlatBending: {
            auto& d = static_cast<BendingConstraint&>(*c);
            AddBending(fresh.bending, d.m_bodies, d.m_restCosine, d.m_correctedStiffness);
            break;
        }
        case kFlatCompliantDistance: {
            auto& d = static_cast<CompliantDistanceConstraint&>(*c);
            AddDistance(fresh.compliantDistance, d.m_bodies[0], d.m_bodies[1], d.m_restLength, d.m_compliance);
            fresh.compliantDistance.lambda.push_back(d.Multiplier());
            fresh.compliantDistance.owners.push_back(&d);
            break;
        }
        case kFlatCompliantBending: {
            auto& d = static_cast<CompliantBendingConstraint&>(*c);
            AddBending(fresh.compliantBending, d.m_bodies, d.m_restCosine, d.m_compliance);
            fresh.compliantBending.lambda.push_back(d.Multiplier());
            fresh.compliantBending.owners.push_back(&d);
            break;
        }
        case kFlatStretchShear: {
            auto& d = static_cast<StretchShearConstraint&>(*c);
            AddStretchShear(fresh.stretchShear, d, d.m_restLength, d.m_correctedStiffness);
            break;
        }
        case kFlatBendTwist: {
            auto& d = static_cast<BendTwistConstraint&>(*c);
            AddBendTwist(fresh.bendTwist, d, d.m_restDarboux, d.m_correctedStiffness);
            break;
        }
        case kFlatCompliantStretchShear: {
            auto& d = static_cast<CompliantStretchShearConstraint&>(*c);
            AddStretchShear(fresh.compliantStretchShear, d, d.m_restLength, d.m_compliance);
            AddVectorLambda(fresh.compliantStretchShear.lambda, d.Multiplier());
            fresh.compliantStretchShear.owners.push_back(&d);
            break;
        }
        case kFlatCompliantBendTwist: {
            auto& d = static_cast<CompliantBendTwistConstraint&>(*c);
            AddBendTwist(fresh.compliantBendTwist, d, d.m_restDarboux, d.m_compliance);
            AddVectorLambda(fresh.compliantBendTwist.lambda, d.Multiplier());
            fresh.compliantBendTwist.owners.push_back(&d);
            break;
        }
        default:
            // Done before the old store is replaced, so that an object copied last time takes its
            // multiplier back from the columns about to be released.
            Detach(*c);
            fresh.objects.push_back(c);
            break;
        }
    };
    std::vector<uint8_t> kindOf(constraints.size(), kFlatObjects);
    bool anyObject = false;
    // The assignment inside records the kind for the copying below. One constraint that stays an
    // object is enough to rule out separate runs, since ForEachTouched cannot tell what it writes.
    for (const auto& group : groups)
        for (const uint32_t id : group)
            anyObject |= (kindOf[id] = KindOf(*constraints[id])) == kFlatObjects;
    std::vector<uint32_t> runOf(constraints.size(), 0);
    if (!anyObject)
        fresh.runCount = FindRuns(constraints, kindOf, runOf);
    const uint32_t runCount = fresh.runCount;
    // Indexed run * group count + group, so the ranges a run needs for one sweep lie side by side.
    fresh.runs.resize(size_t(runCount) * groups.size());
    std::vector<uint32_t> order, runStart(runCount + 1);
    for (size_t g = 0; g < groups.size(); ++g) {
        // The group's constraints run by run, in group order within each (a counting sort).
        const auto& group = groups[g];
        // Counts go one slot up so that the running sum turns them into starts. For a group whose
        // runs are 1, 0, 1 the starts become 0, 1, 3, and order holds the second constraint, then
        // the first and the third.
        std::fill(runStart.begin(), runStart.end(), 0u);
        for (const uint32_t id : group)
            ++runStart[runOf[id] + 1];
        for (uint32_t r = 0; r < runCount; ++r)
            runStart[r + 1] += runStart[r];
        order.resize(group.size());
        std::vector<uint32_t> next(runStart.begin(), runStart.end() - 1);
        for (const uint32_t id : group)
            order[next[runOf[id]]++] = id;
        // Kind by kind, each constraint of the group in its kind's columns, run by run.
        for (int kind = 0; kind < kFlatKinds; ++kind) {
            const FlatKind k = static_cast<FlatKind>(kind);
            // The column size before and after the appends gives the two ends of a range. With
            // runs looped inside the kind, a group's range for that kind is its runs' ranges
            // joined without gaps, so both ways of sweeping use the same columns.
            fresh.groups[g][kind].begin = size(k);
            for (uint32_t r = 0; r < runCount; ++r) {
                Range& runRange = fresh.runs[size_t(r) * groups.size() + g][kind];
                runRange.begin = size(k);
                for (uint32_t i = runStart[r]; i < runStart[r + 1]; ++i)
                    if (kindOf[order[i]] == k)
                        add(constraints[order[i]].get(), k);
                runRange.end = size(k);
            }
            fresh.groups[g][kind].end = size(k);
        }
    }
    // Room for the values TakeInverseMasses fills in; until it has run they are zero. den is
    // needed by the compliant distance alone, and the bend-twist kinds have no such columns.
    Size(CountOf(fresh.distance), fresh.distance.wa, fresh.distance.wb, fresh.distance.w);
    Size(CountOf(fresh.compliantDistance), fresh.compliantDistance.wa, fresh.compliantDistance.wb,
         fresh.compliantDistance.w, fresh.compliantDistance.den);
    for (BendingColumns* c : {&fresh.bending, &fresh.compliantBending})
        Size(CountOf(*c), c->w[0], c->w[1], c->w[2]);
    for (StretchShearColumns* c : {&fresh.stretchShear, &fresh.compliantStretchShear})
        Size(CountOf(*c), c->t);
    // These steps follow the copying because they judge complete columns, and the Add functions
    // push to each column without looking at oneK or bNext.
    ShareOneK(fresh.stretchShear);
    ShareOneK(fresh.compliantStretchShear);
    ShareOneK(fresh.bendTwist);
    ShareOneK(fresh.compliantBendTwist);
    DropNextB(fresh.stretchShear);
    DropNextB(fresh.compliantStretchShear);
    DropNextB(fresh.bendTwist);
    DropNextB(fresh.compliantBendTwist);
    *store_ = std::move(fresh);
    Attach();
}

// A constraint projected through its object again keeps its multiplier itself.
void FlatProjection::Detach(Constraint& c)
{
    // The value is read before the pointer is cleared, because Multiplier looks through the
    // pointer. Constraints without a multiplier match neither cast and are left as they are.
    if (auto* scalar = dynamic_cast<CompliantScalarConstraint*>(&c)) {
        scalar->m_lambda = scalar->Multiplier();
        scalar->m_flatLambda = nullptr;
    } else if (auto* vector = dynamic_cast<CompliantVectorConstraint*>(&c)) {
        vector->m_lambda = vector->Multiplier();
        for (const float*& column : vector->m_flatLambda)
            column = nullptr;
    }
}

// Each copied compliant object reads its multiplier from the columns from now on. The columns keep
// their place until the next Build, which reads the values through the objects before it moves them.
void FlatProjection::Attach()
{
    Store& s = *store_;
    // The owners are not needed again, and the objects they name may go before the next Build.
    const auto scalars = [](auto& c) {
        // These are addresses of vector elements, so they hold only while nothing resizes the
        // lambda columns. Resets and sweeps write the elements in place for that reason.
        for (size_t i = 0; i < c.owners.size(); ++i)
            c.owners[i]->m_flatLambda = &c.lambda[i];
        c.owners = {};
    };
    const auto vectors = [](auto& c) {
        for (size_t i = 0; i < c.owners.size(); ++i)
            for (int j = 0; j < 3; ++j)
                c.owners[i]->m_flatLambda[j] = &c.lambda[j][i];
        c.owners = {};
    };
    scalars(s.compliantDistance);
    scalars(s.compliantBending);
    vectors(s.compliantStretchShear);
    vectors(s.compliantBendTwist);
}

namespace {

// The constraints of a kind's range in one piece: whole batches of the widest lanes.
constexpr uint32_t kPiece = 512;

}  // namespace

// Clears the scalar multipliers only. The rod kinds depend on the first flag instead, so a step
// has to call this before its sweeps and also pass first for the opening one; leaving out either
// would carry multipliers over from the step before.
void FlatProjection::ResetMultipliers()
{
    Store& s = *store_;
    // On the workers: megabytes for a large set, a serial stretch of every step otherwise. The rod
    // kinds' first sweep writes theirs without reading them.
    for (std::vector<float>* lambda : {&s.compliantDistance.lambda, &s.compliantBending.lambda})
        ParallelForInPieces(uint32_t(lambda->size()), 16 * kPiece, [&](uint32_t begin, uint32_t end) {
            std::fill(lambda->begin() + begin, lambda->begin() + end, 0.0f);
        });
}

// Belongs after Build, which sizes the columns, and before the step's sweeps. The masses must then
// stay fixed until the last sweep: the lanes are given these copies, while the scalar loop for the
// leftovers reads the model directly.
void FlatProjection::TakeInverseMasses(const ParticleSimulationModel& model)
{
    Store& s = *store_;
    const ParticleArrays& p = model.GetParticles();
    const OrientationArrays& o = model.GetOrientations();
    // The same operations as the projections' own, so the values are theirs.
    for (DistanceColumns* c : {&s.distance, &s.compliantDistance}) {
        const bool compliant = c == &s.compliantDistance;
        ParallelForInPieces(CountOf(*c), kPiece, [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i) {
                c->wa[i] = p.invMasses[c->a[i]];
                c->wb[i] = p.invMasses[c->b[i]];
                c->w[i] = c->wa[i] + c->wb[i];
                if (compliant)
                    c->den[i] = c->w[i] + c->k[i];
            }
        });
    }
    for (BendingColumns* c : {&s.bending, &s.compliantBending})
        ParallelForInPieces(CountOf(*c), kPiece, [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                for (int j = 0; j < 3; ++j)
                    c->w[j][i] = p.invMasses[c->ids[j][i]];
        });
    for (StretchShearColumns* c : {&s.stretchShear, &s.compliantStretchShear}) {
        const bool compliant = c == &s.compliantStretchShear;
        ParallelForInPieces(CountOf(*c), kPiece, [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i) {
                const float wa = p.invMasses[c->a[i]], wb = p.invMasses[SecondOf(*c, i)], wq = o.invInertias[c->orientation[i]];
                const float L = c->rest[i];
                // Written exactly as in the two projections, the double division by L included:
                // (wa + wb) / (L * L) could round differently, and lane and scalar results would
                // drift apart.
                c->t[i] = compliant ? (wa + wb) / L / L + 4.0f * wq + 1e-6f : (wa + wb) / L + 4.0f * wq * L + 1e-6f;
            }
        });
    }
}

namespace {

// A kind's range of one group on the workers: whole batches of the lanes' width through lanes(begin,
// end), which returns where it stopped, and what is left one by one.
template <class Lanes, class Scalar>
void ProjectRange(uint32_t begin, uint32_t end, uint32_t width, bool serial, Lanes&& lanes, Scalar&& scalar)
{
    if (begin >= end)
        return;
    const auto piece = [&](uint32_t first, uint32_t last) {
        // first and last count from begin. A width of 0 means there are no lane kernels, and every
        // constraint goes through scalar. With lanes 8 wide, a piece of 20 leaves 4 for the loop
        // below, which starts where lanes stopped.
        uint32_t i = begin + first;
        if (width)
            i = lanes(i, begin + last);
        for (; i < begin + last; ++i)
            scalar(i);
    };
    // serial is for callers that already hold a whole run on one worker; otherwise the range is
    // split over the workers here.
    if (serial)
        piece(0, end - begin);
    else
        ParallelForInPieces(end - begin, kPiece, piece);
}

Vector3 Column3(const std::vector<float> (&c)[3], uint32_t i) { return {c[0][i], c[1][i], c[2][i]}; }

void SetColumn3(std::vector<float> (&c)[3], uint32_t i, const Vector3& v)
{
    for (int j = 0; j < 3; ++j)
        c[j][i] = v[j];
}



FlatLanes::DistanceView ViewOf(DistanceColumns& c)
{
    // The view holds raw pointers and is good only until the next Build. For the PBD distance kind
    // den and lambda are empty, so those two pointers must not be read.
    return {c.a.data(), c.b.data(), c.rest.data(), c.k.data(), c.wa.data(), c.wb.data(), c.w.data(), c.den.data(),
            c.lambda.data()};
}

FlatLanes::BendingView ViewOf(BendingColumns& c)
{
    return {{c.ids[0].data(), c.ids[1].data(), c.ids[2].data()}, c.rest.data(), c.k.data(),
            {c.w[0].data(), c.w[1].data(), c.w[2].data()}, c.lambda.data()};
}

template <class Columns>
void StiffnessColumns(const Columns& c, const float* (&k)[3])
{
    // With one shared column all three pointers are that of k[0], so the lanes can read three
    // components without knowing about oneK.
    for (int j = 0; j < 3; ++j)
        k[j] = c.k[c.oneK ? 0 : j].data();
}

FlatLanes::StretchShearView ViewOf(StretchShearColumns& c, const ParticleSimulationModel& model)
{
    FlatLanes::StretchShearView v{c.a.data(), c.bNext ? nullptr : c.b.data(), c.orientation.data(), c.rest.data(), {}, c.t.data(),
                                  model.GetParticles().invMasses.data(), model.GetOrientations().invInertias.data(),
                                  {c.lambda[0].data(), c.lambda[1].data(), c.lambda[2].data()}};
    StiffnessColumns(c, v.k);
    return v;
}

FlatLanes::BendTwistView ViewOf(BendTwistColumns& c, const ParticleSimulationModel& model)
{
    FlatLanes::BendTwistView v{c.a.data(), c.bNext ? nullptr : c.b.data(),
                               {c.rest[0].data(), c.rest[1].data(), c.rest[2].data(), c.rest[3].data()}, {},
                               model.GetOrientations().invInertias.data(),
                               {c.lambda[0].data(), c.lambda[1].data(), c.lambda[2].data()}};
    StiffnessColumns(c, v.k);
    return v;
}

}  // namespace

// One group, spread over the workers. Each call has to finish before the next group starts, since
// different groups may touch the same particles.
void FlatProjection::ProjectGroup(size_t group, ParticleSimulationModel& model, bool first)
{
    ProjectRanges(store_->groups[group], model, first, false);
}

void FlatProjection::ProjectSweeps(ParticleSimulationModel& model, uint32_t sweeps)
{
    Store& s = *store_;
    if (s.runCount <= 1) {
        for (uint32_t sweep = 0; sweep < sweeps; ++sweep)
            for (size_t group = 0; group < s.groups.size(); ++group)
                ProjectGroup(group, model, sweep == 0);
        return;
    }
    const size_t groups = s.groups.size();
    // A worker takes a run through all its sweeps before starting on its next run. The group order
    // within the run is kept, so each constraint sees its neighbours' updates in the same sequence
    // as in the loop above.
    ParallelFor(0u, s.runCount, [&](uint32_t begin, uint32_t end) {
        for (uint32_t run = begin; run < end; ++run)
            for (uint32_t sweep = 0; sweep < sweeps; ++sweep)
                for (size_t group = 0; group < groups; ++group)
                    ProjectRanges(s.runs[run * groups + group], model, sweep == 0, true);
    }, false);
}

// Kinds go in the order of FlatKind with the objects last, whatever order the constraints had in
// the group. That changes no result as long as the members of a group share no particle or
// orientation.
void FlatProjection::ProjectRanges(const std::array<Range, kFlatKinds>& ranges, ParticleSimulationModel& model,
                                   bool first, bool serial)
{
    // x and q below address the arrays as bare floats, 3 and 4 to an element, so padding in either
    // type would put the lanes on the wrong values.
    static_assert(sizeof(Vector3) == 3 * sizeof(float) && sizeof(Quaternion) == 4 * sizeof(float));
    Store& s = *store_;
    ParticleArrays& p = model.GetParticles();
    OrientationArrays& o = model.GetOrientations();
    float* const x = p.positions.empty() ? nullptr : p.positions[0].data();
    float* const q = o.rotations.empty() ? nullptr : o.rotations[0].data();
    const FlatLanes::LaneKernels* kernels = FlatLanes::ChosenLaneKernels();
    // A width of 0 makes ProjectRange pass over the lane callables, so the null kernels pointer
    // they captured is not followed.
    const uint32_t width = kernels ? kernels->width : 0;
    const auto range = [&](FlatKind kind, auto&& lanes, auto&& scalar) {
        ProjectRange(ranges[kind].begin, ranges[kind].end, width, serial, lanes, scalar);
    };
    const auto distance = [&](DistanceColumns& c, bool compliant) {
        return [compliant, x, kernels, view = ViewOf(c)](uint32_t begin, uint32_t end) {
            return kernels->distance(x, view, begin, end, compliant);
        };
    };
    const auto bending = [&](BendingColumns& c, bool compliant) {
        return [compliant, x, kernels, view = ViewOf(c)](uint32_t begin, uint32_t end) {
            return kernels->bending(x, view, begin, end, compliant);
        };
    };
    const auto stretchShear = [&](StretchShearColumns& c, bool compliant) {
        return [compliant, first, x, q, kernels, view = ViewOf(c, model)](uint32_t begin, uint32_t end) {
            return kernels->stretchShear(x, q, view, begin, end, compliant, first);
        };
    };
    const auto bendTwist = [&](BendTwistColumns& c, bool compliant) {
        return [compliant, first, q, kernels, view = ViewOf(c, model)](uint32_t begin, uint32_t end) {
            return kernels->bendTwist(q, view, begin, end, compliant, first);
        };
    };
    range(kFlatDistance, distance(s.distance, false),
          [&](uint32_t i) { ProjectDistance(p, s.distance.a[i], s.distance.b[i], s.distance.rest[i], s.distance.k[i]); });
    range(kFlatBending, bending(s.bending, false),
          [&](uint32_t i) {
              const uint32_t ids[3] = {s.bending.ids[0][i], s.bending.ids[1][i], s.bending.ids[2][i]};
              ProjectBending(p, ids, s.bending.rest[i], s.bending.k[i]);
          });
    range(kFlatCompliantDistance, distance(s.compliantDistance, true),
          [&](uint32_t i) {
              DistanceColumns& c = s.compliantDistance;
              ProjectCompliantDistance(p, c.a[i], c.b[i], c.rest[i], c.k[i], c.lambda[i]);
          });
    range(kFlatCompliantBending, bending(s.compliantBending, true),
          [&](uint32_t i) {
              BendingColumns& c = s.compliantBending;
              const uint32_t ids[3] = {c.ids[0][i], c.ids[1][i], c.ids[2][i]};
              ProjectCompliantBending(p, ids, c.rest[i], c.k[i], c.lambda[i]);
          });
    range(kFlatStretchShear, stretchShear(s.stretchShear, false),
          [&](uint32_t i) {
              StretchShearColumns& c = s.stretchShear;
              ProjectStretchShear(p, o, c.a[i], SecondOf(c, i), c.orientation[i], c.rest[i], StiffnessOf(c, i));
          });
    range(kFlatBendTwist, bendTwist(s.bendTwist, false),
          [&](uint32_t i) {
              BendTwistColumns& c = s.bendTwist;
              const Quaternion rest{c.rest[0][i], c.rest[1][i], c.rest[2][i], c.rest[3][i]};
              ProjectBendTwist(o, c.a[i], SecondOf(c, i), rest, StiffnessOf(c, i));
          });
    range(kFlatCompliantStretchShear, stretchShear(s.compliantStretchShear, true),
          [&](uint32_t i) {
              StretchShearColumns& c = s.compliantStretchShear;
              // The first sweep starts from zero instead of reading the column, which
              // ResetMultipliers does not clear for this kind. The updated value is written back
              // for the next sweep and for the object's Multiplier.
              Vector3 lambda = first ? Vector3{} : Column3(c.lambda, i);
              ProjectCompliantStretchShear(p, o, c.a[i], SecondOf(c, i), c.orientation[i], c.rest[i], StiffnessOf(c, i), lambda);
              SetColumn3(c.lambda, i, lambda);
          });
    range(kFlatCompliantBendTwist, bendTwist(s.compliantBendTwist, true),
          [&](uint32_t i) {
              BendTwistColumns& c = s.compliantBendTwist;
              const Quaternion rest{c.rest[0][i], c.rest[1][i], c.rest[2][i], c.rest[3][i]};
              Vector3 lambda = first ? Vector3{} : Column3(c.lambda, i);
              ProjectCompliantBendTwist(o, c.a[i], SecondOf(c, i), rest, StiffnessOf(c, i), lambda);
              SetColumn3(c.lambda, i, lambda);
          });
    // This range is empty when there is more than one run, since FindRuns is used only without
    // objects. In every sweep each object is first updated from the current model and then solved;
    // its multiplier is reset on the first sweep alone.
    const Range r = ranges[kFlatObjects];
    ParallelFor(r.begin, r.end, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            Constraint& c = *s.objects[i];
            if (first)
                c.ResetLambda();
            c.updateConstraint(model);
            c.solvePositionConstraint(model);
        }
    }, false);
}

// The constraints that KindOf left as objects, group after group. The next Build replaces the
// list, so pointers taken from it should not be kept across one.
const std::vector<Constraint*>& FlatProjection::Objects() const { return store_->objects; }

}  // namespace Tavrin::Zelk::PBD

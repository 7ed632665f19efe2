/*
 * Resolves contacts between rigid bodies and particles with velocity impulses. An Init function
 * runs first and stores in ContactInfo what stays fixed for the contact: points, normal, tangent,
 * effective mass and target velocity. The matching Solve function can then run repeatedly, reading
 * current velocities and carrying accumulatedImpulse from call to call. All pairs share
 * ContactImpulse, whose result pushes the first partner along the normal and the second the
 * opposite way, so the normal has to point from the second to the first. Solve returns velocity
 * changes and leaves adding them to the caller.
 */
#include <algorithm>
#include <cmath>

#include "solver/kernels/eigenmaps.h"
#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD::Kernels {

using namespace Detail;

// Maps an impulse at p to the velocity change of the body at p: w on the diagonal for translation
// plus the turning caused by the lever p - x. J is the inverse inertia in the same axes as p. With
// w = 1, J the identity and a lever of (0, 0, 2), the diagonal is 5, 5, 1: pushing across the
// lever also turns the body, pushing along it does not.
void ComputeBodyContactMatrix(const Vector3& p, float w, const Vector3& x, const Matrix3& J, Matrix3& K)
{
    // An immovable body adds nothing to the sum, whatever its inertia matrix holds.
    if (w == 0.0f) {
        K.fill(0.0f);
        return;
    }
    const float rx = p[0] - x[0], ry = p[1] - x[1], rz = p[2] - x[2];
    // Upper triangle only (column-major: (r, c) at r + 3c).
    const float j00 = J[0], j01 = J[3], j02 = J[6], j11 = J[4], j12 = J[7], j22 = J[8];
    const float k00 = w + rz * rz * j11 - 2.0f * ry * rz * j12 + ry * ry * j22;
    const float k11 = w + rz * rz * j00 - 2.0f * rx * rz * j02 + rx * rx * j22;
    const float k22 = w + ry * ry * j00 - 2.0f * rx * ry * j01 + rx * rx * j11;
    const float k01 = rx * rz * j12 - rz * rz * j01 + ry * rz * j02 - rx * ry * j22;
    const float k02 = ry * rz * j01 - rx * rz * j11 - ry * ry * j02 + rx * ry * j12;
    const float k12 = rx * rz * j01 - ry * rz * j00 + rx * ry * j02 - rx * rx * j12;
    K = {k00, k01, k02, k01, k11, k12, k02, k12, k22};
}

namespace {

Mat ContactMatrix(const Vector3& p, float w, const Vector3& x, const Matrix3& J)
{
    Matrix3 k;
    ComputeBodyContactMatrix(p, w, x, J, k);
    return View(k);
}

void FillContactInfo(const Vec& vrel, const Mat& K, const Vector3& contactPoint1, const Vector3& contactPoint2,
    const Vector3& normal, float restitution, bool absoluteStopImpulse, ContactInfo& info)
{
    const Vec n = View(normal);
    const float vn = Dot(n, vrel);
    info.contactPoint1 = contactPoint1;
    info.contactPoint2 = contactPoint2;
    info.normal = normal;

    Vec t = vrel - vn * n;
    const float s = Dot(t, t);
    // s is a squared speed, so the limit is a sliding speed of 0.001. Slower sliding leaves t at
    // its short raw length instead of dividing by almost nothing.
    if (double(s) > 1e-6)
        t *= float(1.0 / double(std::sqrt(s)));
    View(info.tangent) = t;

    // The impulse along the normal that changes the normal velocity by 1.
    info.normalMass = float(1.0 / double(Dot(n, K * n)));
    // Without sliding t is 0 and so is t.K.t: nothing to stop, not inf * 0.
    const float tKt = Dot(t, K * t);
    double stop = tKt == 0.0f ? 0.0 : (1.0 / double(tKt)) * double(Dot(vrel, t));
    if (absoluteStopImpulse)
        stop = std::fabs(stop);
    info.tangentStopImpulse = float(stop);

    // Only approaching partners bounce: vn = -2 with restitution 0.5 aims for 1, while separating
    // ones aim for 0.
    info.targetNormalVelocity = 0.0f;
    if (vn < 0.0f)
        info.targetNormalVelocity = -(vn * restitution);
}

// Normal impulse with its non-negative accumulation, then friction bounded by it.
Vec ContactImpulse(const Vec& vrel, float stiffness, float friction, float& accumulatedImpulse, const ContactInfo& info)
{
    const Vec n = View(info.normal);
    const float vn = Dot(n, vrel);
    // Negative when the points overlap along the normal.
    const float d = Dot(View(info.contactPoint1) - View(info.contactPoint2), n);
    const float delta = (info.targetNormalVelocity - vn) * info.normalMass;
    // Keeps the running total from going below zero, so contacts push and do not pull. With 3
    // accumulated and delta = -5, P is -3 and the total becomes 0; a plain clamp of P at 0 would
    // forbid taking back earlier excess.
    float P = std::max(-accumulatedImpulse, delta);
    // Added after the clamp and counted in the total below, so a later call can take part of it
    // back.
    if (d < 0.0f)
        P = P - info.normalMass * stiffness * d;
    accumulatedImpulse = accumulatedImpulse + P;

    Vec p = P * n;
    // The bound comes from this call's impulse, not the accumulated one, and is negative when P
    // is.
    const float B = friction * Dot(n, p);
    const float E = info.tangentStopImpulse;
    const Vec t = View(info.tangent);
    // A tangent impulse that can stop the sliding within the bound is applied whole, otherwise the
    // bound itself. With E = 2 and P = 10, friction 0.5 gives B = 5 and takes 2, friction 0.1
    // gives B = 1 and takes 1. The middle case handles a negative P.
    if (E < B)
        p = p - E * t;
    else if (E < -B)
        p = p + E * t;
    else
        p = p - B * t;
    return p;
}

}  // namespace

bool InitBodyBodyContact(float invMass1, const Vector3& position1, const Vector3& velocity1,
    const Matrix3& invInertia1, const Vector3& angularVelocity1, float invMass2, const Vector3& position2,
    const Vector3& velocity2, const Matrix3& invInertia2, const Vector3& angularVelocity2,
    const Vector3& contactPoint1, const Vector3& contactPoint2, const Vector3& normal, float restitution,
    ContactInfo& info)
{
    const Vec r1 = View(contactPoint1) - View(position1);
    const Vec r2 = View(contactPoint2) - View(position2);
    // Velocity of the body's material at the contact point: its own motion plus the turning about
    // its centre.
    const Vec u1 = View(velocity1) + View(angularVelocity1).cross(r1);
    const Vec u2 = View(velocity2) + View(angularVelocity2).cross(r2);
    const Mat K = ContactMatrix(contactPoint1, invMass1, position1, invInertia1)
        + ContactMatrix(contactPoint2, invMass2, position2, invInertia2);
    // The stop impulse keeps its sign here, while the particle-body version asks for its absolute
    // value.
    FillContactInfo(u1 - u2, K, contactPoint1, contactPoint2, normal, restitution, false, info);
    return true;
}

bool SolveBodyBodyContactVelocity(float invMass1, const Vector3& position1, const Vector3& velocity1,
    const Matrix3& invInertia1, const Vector3& angularVelocity1, float invMass2, const Vector3& position2,
    const Vector3& velocity2, const Matrix3& invInertia2, const Vector3& angularVelocity2,
    float stiffness, float friction, float& accumulatedImpulse, const ContactInfo& info,
    Vector3& deltaVelocity1, Vector3& deltaAngularVelocity1, Vector3& deltaVelocity2,
    Vector3& deltaAngularVelocity2)
{
    // Has to come before ContactImpulse: with both sides immovable normalMass was computed as 1 /
    // 0.
    if (invMass1 == 0.0f && invMass2 == 0.0f)
        return false;
    const Vec r1 = View(info.contactPoint1) - View(position1);
    const Vec r2 = View(info.contactPoint2) - View(position2);
    const Vec u1 = View(velocity1) + View(angularVelocity1).cross(r1);
    const Vec u2 = View(velocity2) + View(angularVelocity2).cross(r2);
    const Vec p = ContactImpulse(u1 - u2, stiffness, friction, accumulatedImpulse, info);
    // The changes of an immovable body are not written, so the caller must set them beforehand or
    // skip them.
    if (invMass1 != 0.0f) {
        View(deltaVelocity1) = invMass1 * p;
        View(deltaAngularVelocity1) = View(invInertia1) * r1.cross(p);
    }
    if (invMass2 != 0.0f) {
        View(deltaVelocity2) = -invMass2 * p;
        View(deltaAngularVelocity2) = View(invInertia2) * r2.cross(Vec(-p));
    }
    return true;
}

bool InitParticleBodyContact(float particleInvMass, const Vector3& particleVelocity, float bodyInvMass,
    const Vector3& bodyPosition, const Vector3& bodyVelocity, const Matrix3& bodyInvInertia,
    const Vector3& bodyAngularVelocity, const Vector3& contactPoint1, const Vector3& contactPoint2,
    const Vector3& normal, float restitution, ContactInfo& info)
{
    const Vec r2 = View(contactPoint2) - View(bodyPosition);
    const Vec u2 = View(bodyVelocity) + View(bodyAngularVelocity).cross(r2);
    Mat K = ContactMatrix(contactPoint2, bodyInvMass, bodyPosition, bodyInvInertia);
    // A particle has no lever and no rotation, so it adds its inverse mass to the diagonal only.
    if (particleInvMass != 0.0f)
        K.diagonal().array() += particleInvMass;
    FillContactInfo(View(particleVelocity) - u2, K, contactPoint1, contactPoint2, normal, restitution, true, info);
    return true;
}

bool SolveParticleBodyContactVelocity(float particleInvMass, const Vector3& particleVelocity,
    float bodyInvMass, const Vector3& bodyPosition, const Vector3& bodyVelocity,
    const Matrix3& bodyInvInertia, const Vector3& bodyAngularVelocity, float stiffness, float friction,
    float& accumulatedImpulse, const ContactInfo& info, Vector3& particleDeltaVelocity,
    Vector3& bodyDeltaVelocity, Vector3& bodyDeltaAngularVelocity)
{
    if (particleInvMass == 0.0f && bodyInvMass == 0.0f)
        return false;
    const Vec r2 = View(info.contactPoint2) - View(bodyPosition);
    const Vec u2 = View(bodyVelocity) + View(bodyAngularVelocity).cross(r2);
    // Changes accumulatedImpulse, so the caller has to keep one value per contact and hand it back
    // in on the next call.
    const Vec p = ContactImpulse(View(particleVelocity) - u2, stiffness, friction, accumulatedImpulse, info);
    if (particleInvMass != 0.0f)
        View(particleDeltaVelocity) = particleInvMass * p;
    if (bodyInvMass != 0.0f) {
        View(bodyDeltaVelocity) = -bodyInvMass * p;
        View(bodyDeltaAngularVelocity) = View(bodyInvInertia) * r2.cross(Vec(-p));
    }
    return true;
}

bool InitParticleParticleContact(float invMassA, const Vector3& velocityA, float invMassB, const Vector3& velocityB,
    const Vector3& contactPointA, const Vector3& contactPointB, const Vector3& normal, float restitution,
    ContactInfo& info)
{
    info.contactPoint1 = contactPointA;
    info.contactPoint2 = contactPointB;
    info.normal = normal;
    const Vec n = View(normal);
    const Vec u = View(velocityA) - View(velocityB);
    // Neither partner rotates, so the matrix of the body versions shrinks to invMassA + invMassB
    // and the effective mass is one division: 1 and 3 give 0.25.
    const float vn = Dot(u, n);
    Vec t = u - vn * n;
    const float s = Dot(t, t);
    if (double(s) > 1e-6)
        t *= float(1.0 / double(std::sqrt(s)));
    View(info.tangent) = t;
    // Two immovable particles give an infinite mass here; their solves refuse before reading it.
    info.normalMass = 1.0f / (invMassA + invMassB);
    // An unnormalised (short) tangent keeps this below 1e-6 normalMass: no friction worth the name.
    info.tangentStopImpulse = std::fabs(Dot(t, u) * info.normalMass);
    info.targetNormalVelocity = vn < 0.0f ? -vn * restitution : 0.0f;
    return true;
}

bool SolveParticleParticleContactVelocity(float invMassA, const Vector3& velocityA, float invMassB,
    const Vector3& velocityB, float stiffness, float friction, float& accumulatedImpulse, const ContactInfo& info,
    Vector3& deltaVelocityA, Vector3& deltaVelocityB)
{
    if (invMassA == 0.0f && invMassB == 0.0f)
        return false;
    const Vec p = ContactImpulse(View(velocityA) - View(velocityB), stiffness, friction, accumulatedImpulse, info);
    // The same p with opposite signs goes to both, so between two movable particles total momentum
    // is kept.
    if (invMassA != 0.0f)
        View(deltaVelocityA) = invMassA * p;
    if (invMassB != 0.0f)
        View(deltaVelocityB) = -invMassB * p;
    return true;
}

}  // namespace Tavrin::Zelk::PBD::Kernels

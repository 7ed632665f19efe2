#pragma once
// Position-based-dynamics kernels: stateless free functions over caller-owned floats. They never
// allocate, log or throw. Vectors are x, y, z; 3x3 matrices are column-major (row r, column c at
// r + 3c). An inverse mass of exactly 0 marks an immovable body; a body's outputs are assigned, not
// added to, and only when that body is movable.

#include <array>
#include <cstdint>

namespace Tavrin::Zelk::PBD::Kernels {

using Vector3 = std::array<float, 3>;
using Matrix3 = std::array<float, 9>;

// What a contact's init kernel hands to its solve kernel; one per contact, owned by the caller.
struct ContactInfo {
    Vector3 contactPoint1;
    Vector3 contactPoint2;
    Vector3 normal;  // from body 2 toward body 1
    Vector3 tangent;  // sliding direction at init; the raw vector when too short to normalise
    float normalMass;  // 1 / (n . K n)
    float tangentStopImpulse;  // tangential impulse that stops the sliding at init
    float targetNormalVelocity;  // restitution's goal for the normal relative velocity
};
static_assert(sizeof(ContactInfo) == 15 * sizeof(float));

// K P = w P + (J (r x P)) x r with r = p - x: the velocity change of the body's material point at p
// for an impulse P there. Reads only the upper triangle of J; nine zeros when w is 0.
void ComputeBodyContactMatrix(const Vector3& p, float w, const Vector3& x, const Matrix3& invInertia, Matrix3& K);

bool InitBodyBodyContact(float invMass1, const Vector3& position1, const Vector3& velocity1,
    const Matrix3& invInertia1, const Vector3& angularVelocity1, float invMass2, const Vector3& position2,
    const Vector3& velocity2, const Matrix3& invInertia2, const Vector3& angularVelocity2,
    const Vector3& contactPoint1, const Vector3& contactPoint2, const Vector3& normal, float restitution,
    ContactInfo& info);

// One sequential-impulse iteration; accumulatedImpulse is the contact's running normal impulse (>= 0).
bool SolveBodyBodyContactVelocity(float invMass1, const Vector3& position1, const Vector3& velocity1,
    const Matrix3& invInertia1, const Vector3& angularVelocity1, float invMass2, const Vector3& position2,
    const Vector3& velocity2, const Matrix3& invInertia2, const Vector3& angularVelocity2,
    float stiffness, float friction, float& accumulatedImpulse, const ContactInfo& info,
    Vector3& deltaVelocity1, Vector3& deltaAngularVelocity1, Vector3& deltaVelocity2,
    Vector3& deltaAngularVelocity2);

bool InitParticleBodyContact(float particleInvMass, const Vector3& particleVelocity, float bodyInvMass,
    const Vector3& bodyPosition, const Vector3& bodyVelocity, const Matrix3& bodyInvInertia,
    const Vector3& bodyAngularVelocity, const Vector3& contactPoint1, const Vector3& contactPoint2,
    const Vector3& normal, float restitution, ContactInfo& info);

bool SolveParticleBodyContactVelocity(float particleInvMass, const Vector3& particleVelocity,
    float bodyInvMass, const Vector3& bodyPosition, const Vector3& bodyVelocity,
    const Matrix3& bodyInvInertia, const Vector3& bodyAngularVelocity, float stiffness, float friction,
    float& accumulatedImpulse, const ContactInfo& info, Vector3& particleDeltaVelocity,
    Vector3& bodyDeltaVelocity, Vector3& bodyDeltaAngularVelocity);

// Two point masses: the body rule without angular terms, normalMass = 1 / (wA + wB).
bool InitParticleParticleContact(float invMassA, const Vector3& velocityA, float invMassB, const Vector3& velocityB,
    const Vector3& contactPointA, const Vector3& contactPointB, const Vector3& normal, float restitution,
    ContactInfo& info);

bool SolveParticleParticleContactVelocity(float invMassA, const Vector3& velocityA, float invMassB,
    const Vector3& velocityB, float stiffness, float friction, float& accumulatedImpulse, const ContactInfo& info,
    Vector3& deltaVelocityA, Vector3& deltaVelocityB);

float MatrixOneNorm(const Matrix3& A);
float MatrixInfinityNorm(const Matrix3& A);

// Orthogonal factor R of M = R S by the norm-scaled Newton iteration; the identity for a matrix too
// small or flat to repair. A negative determinant gives a reflection.
void PolarDecompositionRotation(const Matrix3& M, float tolerance, Matrix3& R);

// Rest centre c0 and (sum w q q^T)^-1 with q = x0 - c0, w = 1 / (invMass + 1e-6); false for an empty
// or weightless cluster or a rest shape with |det| <= 1e-6 (the inverse then stays the identity).
bool InitShapeMatching(const Vector3* restPositions, const float* invMasses, int32_t count, Vector3& restCentre,
    Matrix3& invRestMatrix);

// correction_i = stiffness (R (x0_i - c0) + c - x_i), R the rotation of the best-fit transform (or the
// transform itself when stretching is allowed); false only when the weights sum to 0.
bool SolveShapeMatching(const Vector3* restPositions, const Vector3* positions, const float* invMasses,
    int32_t count, const Vector3& restCentre, const Matrix3& invRestMatrix, float stiffness, bool allowStretch,
    Vector3* corrections, Matrix3* rotation);

}  // namespace Tavrin::Zelk::PBD::Kernels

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

// Two oriented bodies held by a joint. A body is (inverse mass, position, world inverse inertia,
// orientation) at position level and (inverse mass, position, velocity, world inverse inertia,
// angular velocity) at velocity level. The kernels' own fields of the record, by float index:
using Quaternion = std::array<float, 4>;  // x, y, z, w
using TwoBodyJointRecord = std::array<float, 42>;
constexpr int kJointWorldAnchor1 = 18;
constexpr int kJointWorldAnchor2 = 21;
constexpr int kJointAxis1 = 24;  // body 1's joint frame: the axis, then two directions across it
constexpr int kJointFrame1U = 27;
constexpr int kJointFrame1V = 30;
constexpr int kJointAxis2 = 33;
constexpr int kJointReference2 = 39;  // body 2's reference direction about the axis

// Anchors made to coincide and the two axes kept parallel (five rows); an immovable body's outputs
// are not written. Always true: the system is not checked.
bool SolveBodyBodyHinge(float invMass1, const Vector3& position1, const Matrix3& invInertia1,
    const Quaternion& orientation1, float invMass2, const Vector3& position2, const Matrix3& invInertia2,
    const Quaternion& orientation2, const TwoBodyJointRecord& joint, Vector3& deltaPosition1,
    Quaternion& deltaOrientation1, Vector3& deltaPosition2, Quaternion& deltaOrientation2);

// The hinge solve on a copy of the record.
bool SolveBodyBodyHingeRecordCopy(float invMass1, const Vector3& position1, const Matrix3& invInertia1,
    const Quaternion& orientation1, float invMass2, const Vector3& position2, const Matrix3& invInertia2,
    const Quaternion& orientation2, const TwoBodyJointRecord& joint, Vector3& deltaPosition1,
    Quaternion& deltaOrientation1, Vector3& deltaPosition2, Quaternion& deltaOrientation2);

// The hinge plus its angle: the signed angle from body 1's first frame direction to body 2's
// reference direction about the mean axis driven to targetAngle (radians, wrapped into [-pi, pi]).
bool SolveBodyBodyHingeAngle(float invMass1, const Vector3& position1, const Matrix3& invInertia1,
    const Quaternion& orientation1, float invMass2, const Vector3& position2, const Matrix3& invInertia2,
    const Quaternion& orientation2, float targetAngle, const TwoBodyJointRecord& joint, Vector3& deltaPosition1,
    Quaternion& deltaOrientation1, Vector3& deltaPosition2, Quaternion& deltaOrientation2);

// Relative anchor velocity along the joint frame (the axis minus targetSpeed) and relative angular
// velocity driven to zero.
bool SolveBodyBodySlideSpeedVelocity(float invMass1, const Vector3& position1, const Vector3& velocity1,
    const Matrix3& invInertia1, const Vector3& angularVelocity1, float invMass2, const Vector3& position2,
    const Vector3& velocity2, const Matrix3& invInertia2, const Vector3& angularVelocity2, float targetSpeed,
    const TwoBodyJointRecord& joint, Vector3& deltaVelocity1, Vector3& deltaAngularVelocity1,
    Vector3& deltaVelocity2, Vector3& deltaAngularVelocity2);

// Relative anchor velocity driven to zero, relative angular velocity across the hinge to zero and
// about the mean axis to targetAngularSpeed.
bool SolveBodyBodyHingeSpeedVelocity(float invMass1, const Vector3& position1, const Vector3& velocity1,
    const Matrix3& invInertia1, const Vector3& angularVelocity1, float invMass2, const Vector3& position2,
    const Vector3& velocity2, const Matrix3& invInertia2, const Vector3& angularVelocity2,
    float targetAngularSpeed, const TwoBodyJointRecord& joint, Vector3& deltaVelocity1,
    Vector3& deltaAngularVelocity1, Vector3& deltaVelocity2, Vector3& deltaAngularVelocity2);

// A particle tied to a point fixed in an oriented body.
struct BodyParticleAnchor {
    Vector3 localAnchor;  // in the body's coordinates
    Vector3 worldAnchor;
};
static_assert(sizeof(BodyParticleAnchor) == 6 * sizeof(float));

bool InitBodyParticleAnchor(const Vector3& bodyPosition, const Quaternion& bodyOrientation,
    const Vector3& particlePosition, BodyParticleAnchor& anchor);
bool UpdateBodyParticleAnchor(const Vector3& bodyPosition, const Quaternion& bodyOrientation,
    BodyParticleAnchor& anchor);
// world anchor = particle; an immovable side's outputs are not written.
bool SolveBodyParticleAnchor(float bodyInvMass, const Vector3& bodyPosition, const Matrix3& bodyInvInertia,
    const Quaternion& bodyOrientation, float particleInvMass, const Vector3& particlePosition,
    const BodyParticleAnchor& anchor, Vector3& bodyDeltaPosition, Quaternion& bodyDeltaOrientation,
    Vector3& particleDeltaPosition);

// 3x3 decompositions of the cloth, volume and soft-body projections below.
using Matrix2 = std::array<float, 4>;  // column-major
using Matrix4 = std::array<float, 16>;

// One Jacobi rotation zeroing the symmetric A(p, q); R collects the rotations.
void ApplyJacobiRotation(Matrix3& A, Matrix3& R, int p, int q);
// A = V diag(eigenvalues) V^T by at most 10 Jacobi rotations.
void DiagonalizeSymmetric(const Matrix3& A, Matrix3& V, Vector3& eigenvalues);
// R = (A A^T)^-1/2 A, rebuilt as a rotation where A loses rank; D = diag(sqrt eigenvalues of A A^T).
void PolarRotationByDiagonalization(const Matrix3& A, Matrix3& R, Matrix3& V, Matrix3& D);
// A = U diag(sigma) V^T with U and V rotations; a reflection shows as one negative sigma.
void SignedSingularValueDecomposition(const Matrix3& A, Vector3& sigma, Matrix3& U, Matrix3& Vt);
// cot of the angle between a and b; not guarded against parallel vectors.
float CotangentOfAngle(const Vector3& a, const Vector3& b);
// [v]x with [v]x x = v x x.
void CrossProductMatrix(const Vector3& v, Matrix3& M);

// Projections: each particle as position and inverse mass, then the parameters, then one correction
// per particle for the caller to add. False when nothing can be corrected.

// |p1 - p0| = restLength.
bool ProjectDistance(const Vector3& p0, float w0, const Vector3& p1, float w1, float restLength,
    float compressionStiffness, float stretchStiffness, Vector3& correction0, Vector3& correction1);
// The angle between triangles (p0, p2, p3) and (p1, p3, p2) = restAngle.
bool ProjectDihedralAngle(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, float restAngle, float stiffness, Vector3& correction0, Vector3& correction1,
    Vector3& correction2, Vector3& correction3);
// ((p1 - p0) x (p2 - p0)) . (p3 - p0) / 6 = restVolume; corrections cleared first.
bool ProjectTetraVolume(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, float restVolume, float negativeVolumeStiffness, float positiveVolumeStiffness,
    Vector3& correction0, Vector3& correction1, Vector3& correction2, Vector3& correction3);
// |p0 - (p1 + p2) / 2| = restLength.
bool ProjectMidpointDistance(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    float restLength, float compressionStiffness, float stretchStiffness, Vector3& correction0, Vector3& correction1,
    Vector3& correction2);
// |p - q| = restDistance, q the closest point of triangle (p0, p1, p2).
bool ProjectPointTriangleDistance(const Vector3& p, float w, const Vector3& p0, float w0, const Vector3& p1,
    float w1, const Vector3& p2, float w2, float restDistance, float compressionStiffness, float stretchStiffness,
    Vector3& correction, Vector3& correction0, Vector3& correction1, Vector3& correction2);
// The distance between the closest points of edges p0-p1 and p2-p3 = restDistance.
bool ProjectEdgeEdgeDistance(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, float restDistance, float compressionStiffness, float stretchStiffness,
    Vector3& correction0, Vector3& correction1, Vector3& correction2, Vector3& correction3);
// Q of the quadratic bending energy of two triangles sharing p2-p3, in particle order p2, p3, p0, p1.
bool PrepareQuadraticBending(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3, Matrix4& Q);
// E = 1/2 sum Q(j, k) x_j . x_k driven to 0.
bool ProjectQuadraticBending(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, const Matrix4& Q, float stiffness, Vector3& correction0, Vector3& correction1,
    Vector3& correction2, Vector3& correction3);

// Inverse of [p1 - p0, p2 - p0] over the first two coordinates of the rest points.
bool PrepareStrainTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2, Matrix2& invRestMatrix);
// Green strain components (0,0), (1,0), (1,1) driven to the identity one after another; corrections
// cleared first.
bool ProjectStrainTriangle(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Matrix2& invRestMatrix, float xxStiffness, float yyStiffness, float xyStiffness, bool normalizeStretch,
    bool normalizeShear, Vector3& correction0, Vector3& correction1, Vector3& correction2);
bool PrepareStrainTetra(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
    Matrix3& invRestMatrix);
// The six components (i >= j) in row order; shear stiffness k of (1,0), (2,0), (2,1).
bool ProjectStrainTetra(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, const Matrix3& invRestMatrix, const Vector3& stretchStiffness,
    const Vector3& shearStiffness, bool normalizeStretch, bool normalizeShear, Vector3& correction0,
    Vector3& correction1, Vector3& correction2, Vector3& correction3);
bool PrepareElasticTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2, float& restArea,
    Matrix2& invRestMatrix);
// Orthotropic St. Venant-Kirchhoff energy of a triangle driven to 0.
bool ProjectElasticTriangle(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    float restArea, const Matrix2& invRestMatrix, float youngsModulusX, float youngsModulusY, float shearModulus,
    float poissonRatioXY, float poissonRatioYX, Vector3& correction0, Vector3& correction1, Vector3& correction2);
bool PrepareElasticTetra(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
    float& restVolume, Matrix3& invRestMatrix);
void StVKTetraStress(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
    const Matrix3& invRestMatrix, float restVolume, float mu, float lambda, Matrix3& strain, Matrix3& stress,
    float& energy);
// As above with the singular values of F raised to at least 0.577, for inverted or flat tetrahedra.
void StVKTetraStressWithInversion(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
    const Matrix3& invRestMatrix, float restVolume, float mu, float lambda, Matrix3& strain, Matrix3& stress,
    float& energy);
void ElasticTetraGradients(float restVolume, const Matrix3& invRestMatrix, const Matrix3& stress, Vector3& gradient0,
    Vector3& gradient1, Vector3& gradient2, Vector3& gradient3);
// Isotropic St. Venant-Kirchhoff energy of a tetrahedron driven to 0; corrections cleared first.
bool ProjectElasticTetra(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, float restVolume, const Matrix3& invRestMatrix, float youngsModulus,
    float poissonRatio, bool handleInversion, Vector3& correction0, Vector3& correction1, Vector3& correction2,
    Vector3& correction3);

}  // namespace Tavrin::Zelk::PBD::Kernels

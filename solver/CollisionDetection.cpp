/*
 * Finds and solves the contacts between collision objects, small records that mirror the solver's
 * particles and capsule constraints by global id. DetectCollisions drops objects whose ids are no
 * longer valid, lets the others refresh their radii, bounds and meshes, and lists candidate pairs
 * from the colliding groups, either in full or by overlapping boxes. A dispatch table then picks
 * the pair test by object type; capsule pairs go their own way, on the CPU or an OpenCL device.
 * Pair tests write plain ContactData, which becomes constraints that SolveContacts runs in list
 * order. The lists hold indices into the object array, so a change to that array must clear
 * candidatePairsValid.
 */
#include "solver/CollisionDetection.h"

#include <tbb/enumerable_thread_specific.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "solver/BoxPairSearch.h"
#include "solver/CollisionDetectionCL.h"
#include "solver/ContactConstraints.h"
#include "solver/OpenCLAdapter.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"

namespace Tavrin::Zelk {

namespace collisiondetection_detail {

using Vec = Eigen::Vector3f;
using Mat = Eigen::Matrix3f;

Vec ToVec(const Zelk_Vector3& v) { return Vec(v[0], v[1], v[2]); }
Zelk_Vector3 ToZelk(const Vec& v) { return {{v.x(), v.y(), v.z()}}; }

// Left to right, so every test rounds the same way whatever Eigen's reduction order.
float Dot(const Vec& a, const Vec& b) { return a.x() * b.x() + a.y() * b.y() + a.z() * b.z(); }
float Length(const Vec& v) { return std::sqrt(Dot(v, v)); }

// Eigen's constructor takes w first, while the identity in the solver's own quaternions is written
// {0, 0, 0, 1} with w last. The conversion assumes a unit quaternion and nothing is normalised
// here, so a scaled one would give a matrix that also stretches.
Mat Rotation(const Zelk_Quaternion& q)
{
    return Eigen::Quaternionf(q.w, q.x, q.y, q.z).toRotationMatrix();
}

Vec Position(const SolverManager& manager, uint32_t id)
{
    Zelk_Vector3 x;
    manager.GetParticlePosition(x, id);
    return ToVec(x);
}

Vec OldPosition(const SolverManager& manager, uint32_t id)
{
    Zelk_Vector3 x;
    manager.GetParticleOldPosition(x, id);
    return ToVec(x);
}

Zelk_Quaternion Orientation(const SolverManager& manager, uint32_t id)
{
    Zelk_Quaternion q;
    manager.GetParticleRotation(q, id);
    return q;
}

Zelk_Quaternion OldOrientation(const SolverManager& manager, uint32_t id)
{
    Zelk_Quaternion q;
    manager.GetParticleOldRotation(q, id);
    return q;
}

// The world velocity of a collider's material point at p: its linear velocity plus its turn there.
Vec ColliderPointVelocity(const SolverManager& manager, uint32_t id, const Vec& p)
{
    // Rigid motion about the collider's centre: v + w x (p - centre). With v = 0, w = (0, 0, 2)
    // and p one unit along x from the centre, the result is (0, 2, 0).
    Zelk_Vector3 v, w;
    manager.GetParticleVelocity(v, id);
    manager.GetParticleAngularVelocity(w, id);
    return ToVec(v) + ToVec(w).cross(p - Position(manager, id));
}

// The shape matrix R diag(1/a^2, 1/b^2, 1/c^2) R^T, or with squares when inverse.
Mat ShapeMatrix(const Zelk_Quaternion& q, const Zelk_Vector3& radii, bool inverse)
{
    // With M the first form, the points x with x^T M x = 1 are the ellipsoid's surface in world
    // axes, centred at the origin. The radii are divided by there, so a zero radius makes it
    // infinite; the inverse form takes the squares directly and needs no matrix inversion.
    const Mat R = Rotation(q);
    Vec d;
    for (int k = 0; k < 3; ++k)
        d[k] = inverse ? radii[k] * radii[k] : 1.0f / (radii[k] * radii[k]);
    return R * d.asDiagonal() * R.transpose();
}

// Both cores along the centre line; mB is the second shape's matrix, mBInverse its inverse.
EllipsoidContactResult CentreLineContact(const Vec& d, const Mat& mA, const Mat& mB, const Mat& mBInverse, float tol)
{
    // Works along the line of centres u and has no iteration. S is the centre distance at which
    // the two surfaces are taken to touch, so the gap is L - S. For spheres of radius 1 and 2:
    // alpha = 4, sigma = 2, w = u / 6, beta = 1/36, hence S = 3 and the offset S * sigma * w = 1 *
    // u, the point on the first sphere.
    EllipsoidContactResult result;
    const float L = Length(d);
    // With coinciding centres there is no line to work along, so the result stays at not found.
    if (L < 1e-6f)
        return result;
    const Vec u = d / L;
    const float alpha = Dot(u, mA * (mBInverse * u));
    // The product of two symmetric matrices need not be symmetric, so for differently turned
    // shapes alpha may come out negative; the test keeps that away from the square root.
    if (alpha < 0.0f)
        return result;
    const float sigma = std::sqrt(alpha);
    const Mat sum = mA + sigma * mB;
    const Vec w = sum.inverse() * (mB * u);
    const float beta = Dot(w, mA * w);
    if (alpha * beta < 1e-6f)
        return result;
    const float S = 1.0f / std::sqrt(alpha * beta);
    if (L - S > tol)
        return result;
    // The offset is measured from the first shape's centre, and the direction points from the
    // second shape back to the first. Callers rely on both to place the second contact point:
    // offset point minus direction times distance.
    result.offset = ToZelk(S * sigma * w);
    result.direction = ToZelk(-u);
    result.distance = L - S;
    result.found = true;
    return result;
}

// The smallest axis-aligned box around both points, widened by grow on each side. The points may
// come in either order: x values 3 and 1 with grow 0.5 give 0.5 to 3.5.
AxisAlignedBox SpanBox(const Vec& a, const Vec& b, float grow)
{
    AxisAlignedBox box;
    for (int k = 0; k < 3; ++k) {
        box.min[k] = std::min(a[k], b[k]) - grow;
        box.max[k] = std::max(a[k], b[k]) + grow;
    }
    return box;
}

// Finds where a rising linear function crosses zero on [0, 1], given its values h0 at 0 and h1 at
// 1, and clamps to the end it crosses beyond. Slope 4, h0 = -1, h1 = 3 gives 0.25. The exact 0 and
// 1 returned for the clamped cases matter, because the segment test classifies by them. A quotient
// rounded past 1 becomes 0.5.
float ClampedRoot(float slope, float h0, float h1)
{
    if (h0 >= 0.0f)
        return 0.0f;
    if (h1 <= 0.0f)
        return 1.0f;
    const float root = -h0 / slope;
    return root > 1.0f ? 0.5f : root;
}

// F / b, replaced by 0.5 outside [0, 1].
float EdgeQuotient(float f, float b)
{
    // A zero b gives an infinity or a NaN here. Both fail the range test, so the result is 0.5 and
    // stays usable as a parameter.
    const float q = f / b;
    return q >= 0.0f && q <= 1.0f ? q : 0.5f;
}

// One end of the line segment on which the squared distance is stationary in s, cut off by the
// unit square of (s, t). The edge number tells the caller whether the minimum may still slide
// along that side: it does for sides 0 and 1, not for 2 and 3.
struct EdgePoint {
    float s, t;
    int edge;  // 0: s = 0, 1: s = 1, 2: t = 0, 3: t = 1
};

constexpr float kCoincidentCentres = 1e-6f;

// The direction from B toward A; centres closer than the threshold get the up axis, so the pair
// still separates instead of being dropped for a non-finite normal.
Vec CentreNormal(const Vec& d, float L)
{
    if (L < kCoincidentCentres)
        return Vec(0.0f, 1.0f, 0.0f);
    return d / L;
}

}  // namespace collisiondetection_detail


// Boxes that merely touch count as overlapping. The test looks for an axis that separates them,
// and a NaN corner never separates, so such a box is kept for the finer test instead of being
// dropped.
bool BoxesOverlap(const AxisAlignedBox& a, const AxisAlignedBox& b)
{
    for (int k = 0; k < 3; ++k)
        if (a.min[k] > b.max[k] || b.min[k] > a.max[k])
            return false;
    return true;
}

// --- Collision objects ---

void CollisionObjectParticle::Update(float, SolverManager& manager)
{
    Zelk_Vector3 r;
    manager.GetParticleRadius(r, globalId);
    radius = r[0];
}

void CollisionObjectSphere::Update(float, SolverManager& manager)
{
    Zelk_Vector3 r;
    manager.GetParticleRadius(r, globalId);
    radius = r[0];
}

void CollisionObjectColliderCapsule::Update(float collisionTolerance, SolverManager& manager)
{
    using collisiondetection_detail::Position;
    using collisiondetection_detail::SpanBox;
    using collisiondetection_detail::ToZelk;
    using collisiondetection_detail::Vec;
    // Asks for the end particles and the radius anew each time, because the ends of a capsule can
    // be re-pointed and their particles move. The end ids are kept for the shared-end test of
    // KindOfCandidate, the end points and bounds for the box and distance tests. Each capsule's
    // bounds hold the full tolerance, so two boxes together leave twice the gap that
    // DetectCapsuleCapsule accepts.
    Zelk_ConstraintDescription description{};
    manager.GetConstraintDescription(globalId, description,
                                     ConstraintInformation_ParticleIds | ConstraintInformation_Radius);
    particleIds = {description.particleIds[0], description.particleIds[1]};
    radius = description.radius;
    const Vec a = Position(manager, particleIds[0]);
    const Vec b = Position(manager, particleIds[1]);
    endPoints = {ToZelk(a), ToZelk(b)};
    bounds = SpanBox(a, b, radius + collisionTolerance);
}

void CollisionObjectElaston::Update(float collisionTolerance, SolverManager& manager)
{
    // The bounding radius already includes the tolerance: radii 1, 2, 3 with tolerance 0.1 give
    // 3.1. The tests that compare sums of bounding radii therefore must not add it again to stay
    // correct, though the broad phase and the mesh test do so for extra room.
    manager.GetParticleRadius(radii, globalId);
    boundingRadius = collisionTolerance + std::max({radii[0], radii[1], radii[2]});
}

// --- Segment distance ---

DistanceQueryResult ComputeSegmentSegmentDistance(const Zelk_Vector3& P0z, const Zelk_Vector3& P1z,
                                                  const Zelk_Vector3& Q0z, const Zelk_Vector3& Q1z)
{
    using collisiondetection_detail::ClampedRoot;
    using collisiondetection_detail::Dot;
    using collisiondetection_detail::EdgePoint;
    using collisiondetection_detail::EdgeQuotient;
    using collisiondetection_detail::ToVec;
    using collisiondetection_detail::ToZelk;
    using collisiondetection_detail::Vec;
    const Vec P0 = ToVec(P0z), P1 = ToVec(P1z), Q0 = ToVec(Q0z), Q1 = ToVec(Q1z);
    // The squared distance between the points at s and t is a quadratic; F and G are half its
    // derivatives: F = a*s - b*t + d and G = -b*s + c*t - e. The names F00 to G11 give their
    // values at the corners (s, t) of the unit square. The minimum lies where both vanish, or on
    // the square's border.
    const Vec u = P1 - P0, v = Q1 - Q0, w = P0 - Q0;
    const float a = Dot(u, u), b = Dot(u, v), c = Dot(v, v), d = Dot(u, w), e = Dot(v, w);
    const float F00 = d, F10 = d + a, F01 = d - b, F11 = d + a - b;
    const float G00 = -e, G10 = -e - b, G01 = -e + c, G11 = -e - b + c;

    float s = 0.0f, t = 0.0f;
    if (a > 0.0f && c > 0.0f) {
        // s0 and s1 are where F vanishes on the sides t = 0 and t = 1. If both fall at or below 0,
        // the line F = 0 misses the inside of the square on the left and the minimum is on s = 0;
        // if both reach 1, it is on s = 1. Only then is a one-dimensional search in t enough.
        const float s0 = ClampedRoot(a, F00, F10);
        const float s1 = ClampedRoot(a, F01, F11);
        const auto classify = [](float value) { return value <= 0.0f ? -1 : (value >= 1.0f ? 1 : 0); };
        const int class0 = classify(s0), class1 = classify(s1);
        if (class0 == -1 && class1 == -1) {
            s = 0.0f;
            t = ClampedRoot(c, G00, G01);
        } else if (class0 == 1 && class1 == 1) {
            s = 1.0f;
            t = ClampedRoot(c, G10, G11);
        } else {
            // Otherwise the line F = 0 crosses the square, and E0 and E1 become the two points
            // where it enters and leaves. On s = 0 the line is at t = F00 / b, on s = 1 at t = F10
            // / b. The classes of s0 and s1 tell which two sides it meets.
            const EdgePoint onEdge0{0.0f, EdgeQuotient(F00, b), 0};
            const EdgePoint onEdge1{1.0f, EdgeQuotient(F10, b), 1};
            const EdgePoint onEdge3{s1, 1.0f, 3};
            EdgePoint E0{}, E1{};
            if (class0 == -1) {
                E0 = onEdge0;
                E1 = class1 == 0 ? onEdge3 : onEdge1;
            } else if (class0 == 0) {
                E0 = {s0, 0.0f, 2};
                E1 = class1 == -1 ? onEdge0 : (class1 == 0 ? onEdge3 : onEdge1);
            } else {
                E0 = onEdge1;
                E1 = class1 == 0 ? onEdge3 : onEdge0;
            }
            // Used when the minimum along F = 0 is at one end of the cut. An end on s = 0 or s = 1
            // is only a starting point, so t is solved again along that side; an end on t = 0 or t
            // = 1 already has the best s for that side.
            const auto atEnd = [&](const EdgePoint& E) {
                if (E.edge == 0)
                    return std::pair{0.0f, ClampedRoot(c, G00, G01)};
                if (E.edge == 1)
                    return std::pair{1.0f, ClampedRoot(c, G10, G11)};
                return std::pair{E.s, E.t};
            };
            // G is sampled at both ends of the cut and multiplied by delta, so its sign is the
            // slope of the distance when walking from E0 to E1. A slope not negative at E0 puts
            // the minimum there, one not positive at E1 puts it there, and a change of sign lies
            // between.
            const float delta = E1.t - E0.t;
            const float h0 = delta * (-b * E0.s + c * E0.t - e);
            if (h0 >= 0.0f) {
                std::tie(s, t) = atEnd(E0);
            } else {
                const float h1 = delta * (-b * E1.s + c * E1.t - e);
                if (h1 <= 0.0f) {
                    std::tie(s, t) = atEnd(E1);
                } else {
                    // Linear interpolation to the zero of G. For P from (0,0,0) to (2,0,0) and Q
                    // from (1,-1,1) to (1,1,1), s0 = s1 = 0.5, h0 = -2 and h1 = 2, so z = 0.5 and
                    // s = t = 0.5. The closest points are (1,0,0) and (1,0,1), at distance 1.
                    const float z = std::clamp(h0 / (h0 - h1), 0.0f, 1.0f);
                    s = (1.0f - z) * E0.s + z * E1.s;
                    t = (1.0f - z) * E0.t + z * E1.t;
                }
            }
        }
    } else if (a > 0.0f) {
        // The second segment is a single point, so t stays 0 and only s is searched; the next
        // branch is the mirror case. When both segments are points, s and t remain 0 and the
        // distance is that between the two points.
        s = ClampedRoot(a, F00, F10);
    } else if (c > 0.0f) {
        t = ClampedRoot(c, G00, G01);
    }

    DistanceQueryResult result;
    const Vec closest0 = (1.0f - s) * P0 + s * P1;
    const Vec closest1 = (1.0f - t) * Q0 + t * Q1;
    result.parameter = {s, t};
    result.closest = {ToZelk(closest0), ToZelk(closest1)};
    const Vec gap = closest0 - closest1;
    result.sqrDistance = Dot(gap, gap);
    result.distance = std::sqrt(result.sqrDistance);
    return result;
}

// --- Ellipsoid cores ---

EllipsoidContactResult ComputeEllipsoidEllipsoidContact(const Zelk_Vector3& d, const Zelk_Quaternion& qA,
                                                        const Zelk_Quaternion& qB, const Zelk_Vector3& radiiA,
                                                        const Zelk_Vector3& radiiB, float tol)
{
    using collisiondetection_detail::CentreLineContact;
    using collisiondetection_detail::ShapeMatrix;
    using collisiondetection_detail::ToVec;
    // The first shape is A, at the origin of d, and B sits at d; the result's offset is thus
    // measured from A's centre. B's matrix is needed in both forms, and building the inverse from
    // the radii avoids inverting it.
    return CentreLineContact(ToVec(d), ShapeMatrix(qA, radiiA, false), ShapeMatrix(qB, radiiB, false),
                             ShapeMatrix(qB, radiiB, true), tol);
}

EllipsoidContactResult ComputeSphereEllipsoidContact(const Zelk_Vector3& d, const Zelk_Quaternion& qE,
                                                     const Zelk_Vector3& radiiE, float sphereRadius, float tol)
{
    using collisiondetection_detail::CentreLineContact;
    using collisiondetection_detail::Mat;
    using collisiondetection_detail::ShapeMatrix;
    using collisiondetection_detail::ToVec;
    // The ellipsoid takes the place of the first shape and the sphere that of the second, so d
    // runs from the ellipsoid's centre to the sphere's and the offset lies on the ellipsoid. The
    // sphere's matrices are multiples of the identity, whatever its orientation.
    const float r2 = sphereRadius * sphereRadius;
    return CentreLineContact(ToVec(d), ShapeMatrix(qE, radiiE, false), Mat::Identity() / r2, Mat::Identity() * r2,
                             tol);
}

EllipsoidContactResult ComputeEllipsoidPlaneContact(const Zelk_Quaternion& qE, const Zelk_Vector3& radiiE,
                                                    const Zelk_Vector3& d, const Zelk_Vector3& nz, float tol)
{
    using collisiondetection_detail::Dot;
    using collisiondetection_detail::ShapeMatrix;
    using collisiondetection_detail::ToVec;
    using collisiondetection_detail::ToZelk;
    using collisiondetection_detail::Vec;
    // h is how far the ellipsoid reaches along the normal, and -v / h is its surface point that
    // lies farthest against the normal. Unturned radii (1, 2, 3) and n = (0, 1, 0) give v = (0, 4,
    // 0), h = 2 and the offset (0, -2, 0). The normal must have unit length, or the separation is
    // scaled along with it.
    EllipsoidContactResult result;
    const Vec n = ToVec(nz);
    const Vec v = ShapeMatrix(qE, radiiE, true) * n;
    const float t = Dot(n, v);
    // Written as a negated comparison so that a NaN is refused together with zero and negative
    // values, before the root and the division by h.
    if (!(t > 0.0f))
        return result;
    const float h = std::sqrt(t);
    const float separation = std::fabs(Dot(n, ToVec(d))) - h;
    if (separation > tol)
        return result;
    result.offset = ToZelk(-v / h);
    result.direction = nz;
    result.distance = separation;
    result.found = true;
    return result;
}

// --- Dispatch table ---

void CollisionPairDispatchTable::Build()
{
    // Writes to the shared table through a const_cast, so it must not run while a detection reads
    // the table. Calling Get first makes the table exist before it is filled, whatever else has
    // been initialised by then.
    auto& table = const_cast<CollisionPairDispatchTable&>(Get());
    table.enabled.fill(false);
    table.handlers.fill(nullptr);
    // The smaller object type comes first in each entry, and the handlers cast their arguments
    // without a check in that order. A pair of types that is missing here is disabled and never
    // becomes a candidate, for example a capsule with a particle. To add a pair type, put the
    // smaller type first and give the handler its parameters in the same order.
    const std::pair<int, CollisionPairHandler> entries[] = {
        {Index(0, 0), &CollisionDetection::DetectParticleParticle},
        {Index(0, 1), &CollisionDetection::DetectParticleSphere},
        {Index(0, 2), &CollisionDetection::DetectParticlePlane},
        {Index(0, 3), &CollisionDetection::DetectParticleCollisionMesh},
        {Index(4, 4), &CollisionDetection::DetectCapsuleCapsule},
        {Index(1, 5), &CollisionDetection::DetectSphereElaston},
        {Index(2, 5), &CollisionDetection::DetectPlaneElaston},
        {Index(3, 5), &CollisionDetection::DetectCollisionMeshElaston},
        {Index(5, 5), &CollisionDetection::DetectElastonElaston},
    };
    for (const auto& [index, handler] : entries) {
        table.enabled[index] = true;
        table.handlers[index] = handler;
    }
}

const CollisionPairDispatchTable& CollisionPairDispatchTable::Get()
{
    static CollisionPairDispatchTable table;
    return table;
}

namespace collisiondetection_detail {
// Built while the library loads, before any solver exists; only read afterwards.
const bool dispatchTableBuilt = (CollisionPairDispatchTable::Build(), true);
}  // namespace collisiondetection_detail

// --- Detection ---

CollisionDetection::CollisionDetection(SolverManager& manager) : manager(manager) {}

CollisionDetection::~CollisionDetection() = default;

namespace collisiondetection_detail {

// An unset or empty variable, and any unknown text after a warning, leads to the automatic choice.
// The comparison is exact and case-sensitive, so "CPU" is an unknown text.
CollisionDetection::CapsuleRoad CapsuleRoadFromEnvironment()
{
    using Road = CollisionDetection::CapsuleRoad;
    const char* value = std::getenv("ZELK_CAPSULE_SEARCH");
    if (!value || !*value)
        return Road::Automatic;
    const std::string text(value);
    if (text == "cpu")
        return Road::Cpu;
    if (text == "device")
        return Road::Device;
    if (text != "auto")
        TAVRIN_LOG_WARNING("ZELK_CAPSULE_SEARCH is neither \"cpu\", \"device\" nor \"auto\"; the road follows the device");
    return Road::Automatic;
}

}  // namespace collisiondetection_detail

// Reads the environment again on each call, which replaces a road set earlier through
// SetCapsuleRoad.
void CollisionDetection::Initialize()
{
    if (objects.capacity() < 1000)
        objects.reserve(1000);
    SetCapsuleRoad(collisiondetection_detail::CapsuleRoadFromEnvironment());
}

// Switches the capsule search between CPU and device. The automatic road takes the device only
// when the adapter is a GPU, while the explicit one accepts any initialised adapter. The kernels
// are built at most once: if that fails, kernelsBuilt stays false, later calls do not try again,
// and capsules remain on the CPU.
void CollisionDetection::SetCapsuleRoad(CapsuleRoad road)
{
    capsuleRoad = road;
    OpenCLAdapter& adapter = manager.GetOpenCL();
    const bool device = road == CapsuleRoad::Device || (road == CapsuleRoad::Automatic && adapter.isGpu);
    if (!device || !adapter.isInitialized) {
        DisableGpuPath();
        return;
    }
    // The program is built only for a solver that may search on the device.
    if (!collisionDetectionCL) {
        collisionDetectionCL = std::make_unique<CollisionDetectionCL>(adapter);
        kernelsBuilt = collisionDetectionCL->InitKernels();
    }
    if (kernelsBuilt && !gpuEnabled) {
        gpuEnabled = true;
        // Capsule pairs leave the CPU's candidate lists.
        candidatePairsValid = false;
    }
}

// Returns early when the path is already off, so that candidate lists which are still good are not
// thrown away. The built kernels are kept; a later SetCapsuleRoad can turn the path on again
// without building them.
void CollisionDetection::DisableGpuPath()
{
    if (!gpuEnabled)
        return;
    gpuEnabled = false;
    if (collisionDetectionCL)
        collisionDetectionCL->ReleaseBuffers();
    // Capsule pairs were not listed while the device searched them.
    candidatePairsValid = false;
}

// The object starts with its id alone; radius, bounds or mesh are filled by Update in the next
// DetectCollisions. Particle types not listed here get no object and so take no part in
// collisions.
void CollisionDetection::AddParticleObject(Zelk_GlobalId id, uint32_t particleType)
{
    std::unique_ptr<CollisionObject> object;
    switch (particleType) {
    case ParticleType_PBD_Particle: case ParticleType_PBD_Elaston:
        object = std::make_unique<CollisionObjectParticle>(id);
        break;
    case ParticleType_CollisionSphere:
        object = std::make_unique<CollisionObjectSphere>(id);
        break;
    case ParticleType_CollisionMesh:
        object = std::make_unique<CollisionObjectCollisionMesh>(id);
        break;
    case ParticleType_CollisionPlane:
        object = std::make_unique<CollisionObjectPlane>(id);
        break;
    case ParticleType_PBD_ElastonEllipsoid:
        object = std::make_unique<CollisionObjectElaston>(id);
        break;
    default:
        return;
    }
    objects.push_back(std::move(object));
    candidatePairsValid = false;
}

void CollisionDetection::AddConstraintObject(Zelk_GlobalId id, uint32_t constraintType)
{
    if (constraintType != ConstraintType_ColliderCapsule)
        return;
    objects.push_back(std::make_unique<CollisionObjectColliderCapsule>(id));
    candidatePairsValid = false;
}

void CollisionDetection::RemoveObjects(Zelk_GlobalId id, bool isParticle)
{
    // Both the id and the kind must match, since particles and constraints are looked up
    // separately and may carry the same number. remove_if keeps the order of the remaining
    // objects, on which the candidate order and so the solve order rest. Their indices shift,
    // however, which makes the lists and the group index stale.
    const auto removed = std::remove_if(objects.begin(), objects.end(), [&](const auto& object) {
        return object->IsParticleObject() == isParticle && object->globalId == id;
    });
    if (removed == objects.end())
        return;
    objects.erase(removed, objects.end());
    candidatePairsValid = false;
}

bool CollisionDetection::HasObject(Zelk_GlobalId id, bool isParticle) const
{
    return std::any_of(objects.begin(), objects.end(), [&](const auto& object) {
        return object->IsParticleObject() == isParticle && object->globalId == id;
    });
}

Zelk_CollisionGroup CollisionDetection::GetObjectCollisionGroup(size_t objectIndex) const
{
    const CollisionObject& object = *objects[objectIndex];
    return object.IsParticleObject() ? manager.GetParticleCollisionGroup(object.globalId)
                                     : manager.GetConstraintCollisionGroup(object.globalId);
}

void CollisionDetection::DestroyContacts() { contacts.clear(); }

// Empties the scene but leaves the chosen road and the built kernels as they are. The colliding
// group pairs go too, so objects added afterwards meet no one until group pairs are set again.
void CollisionDetection::Clear()
{
    DestroyContacts();
    if (gpuEnabled && collisionDetectionCL)
        collisionDetectionCL->ReleaseBuffers();
    candidatePairsValid = false;
    capsuleOverlapPairs.clear();
    capsuleCandidatePairs.clear();
    candidatePairs.clear();
    objects.clear();
    groupIndex.clear();
    collidingGroupPairs.Clear();
}

// Groups are read from the solver here and remembered by object index, so an object that changes
// its group is listed under the new one only after the next rebuild. Indices are pushed in rising
// order, which fixes the order of all later lists.
void CollisionDetection::RebuildCandidatePairs()
{
    candidatePairs.clear();
    capsuleCandidatePairs.clear();
    groupIndex.clear();
    for (size_t i = 0; i < objects.size(); ++i)
        groupIndex[GetObjectCollisionGroup(i)].push_back(static_cast<int32_t>(i));
    // With the broad phase the pairs are listed per step from the group index.
    if (!useBroadPhase)
        for (const auto& [a, b] : collidingGroupPairs.Pairs())
            AddGroupPairCandidates(a, b);
    candidatePairsValid = true;
}

void CollisionDetection::AddCandidate(int32_t first, int32_t second)
{
    // Sorts a pair into the general list or the capsule list, or drops it. Nothing is deduplicated
    // here, so the callers have to offer each pair of objects once.
    const CandidateKind kind = KindOfCandidate(first, second);
    if (kind == CandidateKind::Pair)
        candidatePairs.emplace_back(first, second);
    else if (kind == CandidateKind::CapsulePair)
        capsuleCandidatePairs.emplace_back(first, second);
}

CollisionDetection::CandidateKind CollisionDetection::KindOfCandidate(int32_t first, int32_t second) const
{
    // Decides from types and capsule ends alone; no distance is looked at. The second index is
    // taken as A, since the pairs are listed with the object of the first group in second place.
    const CollisionObject& oA = *objects[second];
    const CollisionObject& oB = *objects[first];
    const int32_t tA = oA.GetType(), tB = oB.GetType();
    if (!CollisionPairDispatchTable::Get().IsEnabled(CollisionPairDispatchTable::Index(tA, tB)))
        return CandidateKind::None;
    if (tA != CollisionObjectType_Capsule || tB != CollisionObjectType_Capsule)
        return CandidateKind::Pair;
    // While the device path is on, capsule pairs are left out of the lists altogether. Turning the
    // path on or off therefore has to clear candidatePairsValid.
    if (gpuEnabled)
        return CandidateKind::None;
    const auto& capsuleA = static_cast<const CollisionObjectColliderCapsule&>(oA);
    const auto& capsuleB = static_cast<const CollisionObjectColliderCapsule&>(oB);
    // Capsules joined at a common particle always touch there, so a contact between them would
    // work against the joint for ever. The ids are those stored by the last Update, which is why
    // objects are updated before pairs are listed.
    bool shareEnd = false;
    for (const uint32_t p : capsuleA.particleIds)
        for (const uint32_t q : capsuleB.particleIds)
            shareEnd = shareEnd || p == q;
    return shareEnd ? CandidateKind::None : CandidateKind::CapsulePair;
}

void CollisionDetection::AddGroupPairCandidates(Zelk_CollisionGroup a, Zelk_CollisionGroup b)
{
    const auto foundA = groupIndex.find(a);
    const auto foundB = groupIndex.find(b);
    if (foundA == groupIndex.end() || foundB == groupIndex.end())
        return;
    const std::vector<int32_t>& A = foundA->second;
    const std::vector<int32_t>& B = foundB->second;
    // Within one group k stops below j, so an object is not paired with itself and no pair comes
    // twice: four objects give 0 + 1 + 2 + 3 = 6 pairs. Between two groups it is the full product.
    // The order, by A's object and then B's, is the one the device results are sorted into later.
    for (size_t j = 0; j < A.size(); ++j) {
        const size_t kEnd = a == b ? j : B.size();
        for (size_t k = 0; k < kEnd; ++k)
            AddCandidate(B[k], A[j]);
    }
}

namespace collisiondetection_detail {

constexpr float kUnbounded = std::numeric_limits<float>::infinity();

AxisAlignedBox UnboundedBox()
{
    return {{{-kUnbounded, -kUnbounded, -kUnbounded}}, {{kUnbounded, kUnbounded, kUnbounded}}};
}

// The slack grows with the size of the numbers, as float rounding does. For a centre at 10 and a
// reach of 1 it is 1e-4 * 12 = 0.0012, so the box runs from 8.9988 to 11.0012 on that axis.
AxisAlignedBox ReachBox(const Vec& centre, float reach)
{
    AxisAlignedBox box;
    for (int k = 0; k < 3; ++k) {
        // Room for the rounding of the pair tests' own arithmetic.
        const float slack = 1e-4f * (1.0f + std::fabs(centre[k]) + std::fabs(reach));
        box.min[k] = centre[k] - reach - slack;
        box.max[k] = centre[k] + reach + slack;
    }
    return box;
}

bool IsFiniteBox(const AxisAlignedBox& box)
{
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(box.min[k]) || !std::isfinite(box.max[k]))
            return false;
    return true;
}

}  // namespace collisiondetection_detail

AxisAlignedBox CollisionDetection::BroadPhaseBox(const CollisionObject& object) const
{
    using collisiondetection_detail::Position;
    using collisiondetection_detail::ReachBox;
    using collisiondetection_detail::UnboundedBox;
    // Each box holds every point a pair test may still reach from the object, so two objects whose
    // boxes are apart cannot touch. Planes reach everywhere; meshes are paired with everything, since
    // their own box test also follows the previous frame.
    const float tol = std::fabs(collisionTolerance);
    AxisAlignedBox box;
    switch (object.GetType()) {
    case CollisionObjectType_Particle:
        box = ReachBox(Position(manager, object.globalId),
                       static_cast<const CollisionObjectParticle&>(object).radius + tol);
        break;
    case CollisionObjectType_Sphere:
        box = ReachBox(Position(manager, object.globalId),
                       static_cast<const CollisionObjectSphere&>(object).radius + tol);
        break;
    case CollisionObjectType_Elaston:
        box = ReachBox(Position(manager, object.globalId),
                       static_cast<const CollisionObjectElaston&>(object).boundingRadius + tol);
        break;
    case CollisionObjectType_Capsule:
        box = static_cast<const CollisionObjectColliderCapsule&>(object).bounds;
        break;
    default:
        return UnboundedBox();
    }
    // A position or radius that is not finite gives the unbounded box. The object is then paired
    // with everything in its colliding groups, as without the broad phase, and no NaN enters the
    // box search.
    return collisiondetection_detail::IsFiniteBox(box) ? box : UnboundedBox();
}

void CollisionDetection::ListOverlappingCandidates()
{
    candidatePairs.clear();
    capsuleCandidatePairs.clear();
    // Runs every step, since the boxes follow the moving objects; the group index it walks changes
    // only on a rebuild. Each worker writes its own slots of the box array, so no lock is needed.
    std::vector<AxisAlignedBox> boxes(objects.size());
    ParallelFor(static_cast<uint32_t>(objects.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            boxes[i] = BroadPhaseBox(*objects[i]);
    });
    std::vector<AxisAlignedBox> boxesA, boxesB;
    std::vector<std::pair<int32_t, int32_t>> found;  // (position in A, position in B)
    for (const auto& [a, b] : collidingGroupPairs.Pairs()) {
        const auto foundA = groupIndex.find(a);
        const auto foundB = groupIndex.find(b);
        if (foundA == groupIndex.end() || foundB == groupIndex.end())
            continue;
        const std::vector<int32_t>& A = foundA->second;
        const std::vector<int32_t>& B = foundB->second;
        const bool same = a == b;
        boxesA.clear();
        for (const int32_t i : A)
            boxesA.push_back(boxes[i]);
        boxesB.clear();
        if (!same)
            for (const int32_t i : B)
                boxesB.push_back(boxes[i]);
        // In the order the full listing gives: sorted, classified in blocks on the workers, joined in order.
        FindOverlappingBoxPairs(boxesA, same ? nullptr : &boxesB, found);
        struct Block {
            std::vector<std::pair<int32_t, int32_t>> pairs, capsulePairs;
        };
        constexpr size_t kBlock = 8192;
        // Rounded up, so the last block may be short: 20000 pairs make three blocks of 8192, 8192
        // and 3616. Each block collects into its own lists, and joining them by block number gives
        // the same order for any number of threads.
        std::vector<Block> blocks((found.size() + kBlock - 1) / kBlock);
        ParallelFor(static_cast<uint32_t>(blocks.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t n = begin; n < end; ++n) {
                const size_t last = std::min(found.size(), (size_t(n) + 1) * kBlock);
                for (size_t i = size_t(n) * kBlock; i < last; ++i) {
                    // Box positions are turned back into object indices, with B's object first as
                    // in AddGroupPairCandidates. Within one group A and B are the same list, so
                    // the lookup works for both cases.
                    const int32_t first = B[found[i].second], second = A[found[i].first];
                    const CandidateKind kind = KindOfCandidate(first, second);
                    if (kind == CandidateKind::Pair)
                        blocks[n].pairs.emplace_back(first, second);
                    else if (kind == CandidateKind::CapsulePair)
                        blocks[n].capsulePairs.emplace_back(first, second);
                }
            }
        });
        for (const Block& block : blocks) {
            candidatePairs.insert(candidatePairs.end(), block.pairs.begin(), block.pairs.end());
            capsuleCandidatePairs.insert(capsuleCandidatePairs.end(), block.capsulePairs.begin(),
                                         block.capsulePairs.end());
        }
    }
}

namespace collisiondetection_detail {

// A worker's contacts, each with the candidate that found it.
struct WorkerContacts {
    // The two vectors run in parallel and must keep the same length: entry i of candidates names
    // the pair that produced contact i.
    std::vector<ContactData> contacts;
    std::vector<uint64_t> candidates;
};

}  // namespace collisiondetection_detail

void CollisionDetection::TestCandidatePairs()
{
    using collisiondetection_detail::WorkerContacts;
    const CollisionPairDispatchTable& table = CollisionPairDispatchTable::Get();
    tbb::enumerable_thread_specific<WorkerContacts> perThread;
    const uint64_t count = candidatePairs.size();
    // The loop's range is 32-bit: a huge candidate list runs as several loops.
    constexpr uint64_t kChunk = uint64_t(1) << 31;
    for (uint64_t base = 0; base < count; base += kChunk) {
        const uint32_t chunk = static_cast<uint32_t>(std::min(kChunk, count - base));
        ParallelFor(chunk, [&](uint32_t begin, uint32_t end) {
            WorkerContacts& mine = perThread.local();
            for (uint32_t i = begin; i < end; ++i) {
                const auto& [first, second] = candidatePairs[base + i];
                const CollisionObject* o1 = objects[first].get();
                const CollisionObject* o2 = objects[second].get();
                // Candidates come in group order, but the handlers cast to fixed object classes
                // with the smaller type first. Without this swap a handler would read one kind of
                // object as another.
                if (o1->GetType() > o2->GetType())
                    std::swap(o1, o2);
                const CollisionPairHandler handler =
                    table.Handler(CollisionPairDispatchTable::Index(o1->GetType(), o2->GetType()));
                if (!handler)
                    continue;
                (this->*handler)(*o1, *o2, mine.contacts);
                // Fills up the second list to the length of the first. If the handler added one
                // contact and the list grew from 5 to 6, candidates[5] gets this pair's number; if
                // it added none, nothing changes.
                mine.candidates.resize(mine.contacts.size(), base + i);
            }
        });
    }
    // Merged in candidate order, the order one thread gives, so a step's contacts and their solve
    // order do not depend on the thread count or the scheduling.
    struct Entry {
        uint64_t candidate;
        uint32_t position;
        const ContactData* contact;
    };
    std::vector<Entry> merged;
    // The entries point into the workers' lists, which no longer grow at this stage. One candidate
    // is handled by one worker, so the position in that worker's list settles the order among its
    // contacts.
    for (const WorkerContacts& list : perThread)
        for (size_t i = 0; i < list.contacts.size(); ++i)
            merged.push_back({list.candidates[i], static_cast<uint32_t>(i), &list.contacts[i]});
    std::sort(merged.begin(), merged.end(), [](const Entry& x, const Entry& y) {
        return x.candidate != y.candidate ? x.candidate < y.candidate : x.position < y.position;
    });
    for (const Entry& entry : merged)
        AddContactConstraint(*entry.contact);
}

void CollisionDetection::DetectCapsuleContactsOnCpu()
{
    // Blocks of candidates tested on the workers and joined in block order, the order one thread gives.
    struct Block {
        std::vector<std::pair<int32_t, int32_t>> overlaps;
        std::vector<ContactData> contacts;
    };
    constexpr size_t kBlock = 4096;
    const size_t count = capsuleCandidatePairs.size();
    // The same rounding up as in the broad phase: 10000 pairs make blocks of 4096, 4096 and 1808.
    // A block touches only its own lists, and the objects are only read.
    std::vector<Block> blocks((count + kBlock - 1) / kBlock);
    ParallelFor(static_cast<uint32_t>(blocks.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t n = begin; n < end; ++n) {
            Block& block = blocks[n];
            const size_t last = std::min(count, (size_t(n) + 1) * kBlock);
            for (size_t i = size_t(n) * kBlock; i < last; ++i) {
                const auto& pair = capsuleCandidatePairs[i];
                const CollisionObject& a = *objects[pair.first];
                const CollisionObject& b = *objects[pair.second];
                if (a.GetType() != CollisionObjectType_Capsule || b.GetType() != CollisionObjectType_Capsule)
                    continue;
                if (!BoxesOverlap(static_cast<const CollisionObjectColliderCapsule&>(a).bounds,
                                  static_cast<const CollisionObjectColliderCapsule&>(b).bounds))
                    continue;
                block.overlaps.push_back(pair);
                DetectCapsuleCapsule(a, b, block.contacts);
            }
        }
    });
    capsuleOverlapPairs.clear();
    for (const Block& block : blocks)
        capsuleOverlapPairs.insert(capsuleOverlapPairs.end(), block.overlaps.begin(), block.overlaps.end());
    // The constraints are set up on the workers too (each reads the solver only), kept in order.
    std::vector<const ContactData*> found;
    for (const Block& block : blocks)
        for (const ContactData& contact : block.contacts)
            found.push_back(&contact);
    // One slot per contact, filled by index, keeps the order although the slots are finished in
    // any sequence. The contact pointers refer to the blocks' lists, which therefore must stay
    // unchanged until this loop is done. A slot left empty means the constraint refused its
    // contact, and it is skipped.
    std::vector<std::unique_ptr<ContactConstraint>> made(found.size());
    ParallelFor(static_cast<uint32_t>(found.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            made[i] = MakeContactConstraint(*found[i]);
    });
    for (std::unique_ptr<ContactConstraint>& constraint : made)
        if (constraint)
            contacts.push_back(std::move(constraint));
        else
            TAVRIN_LOG_VERBOSE("Contact initialization failed");
}

// The order of the steps matters. Objects with dead ids go before any Update asks the solver about
// them, updates go before the listing, which reads radii, bounds and capsule ends, and the pair
// contacts are added before the capsule contacts so that the solve order is the same on every
// road.
void CollisionDetection::DetectCollisions()
{
    ++detectPassCount;
    const Zelk_SolverParams& parameters = *manager.GetSolverParams();
    collisionTolerance = parameters.collisionTolerance;
    contactStiffnessParticleRigidBody = parameters.contactStiffnessParticleRigidBody;
    contactStiffnessRigidBody = parameters.contactStiffnessRigidBody;

    DestroyContacts();
    const auto dead = std::remove_if(objects.begin(), objects.end(), [&](const std::unique_ptr<CollisionObject>& object) {
        return !(object->IsParticleObject() ? manager.IsValidParticleId(object->globalId)
                                            : manager.IsValidConstraintId(object->globalId));
    });
    if (dead != objects.end()) {
        objects.erase(dead, objects.end());
        candidatePairsValid = false;
    }
    // Meshes first and in order on this thread: they touch their shared mesh and may throw. Every
    // other object only reads the solver and writes itself.
    for (const auto& object : objects)
        if (object->GetType() == CollisionObjectType_CollisionMesh)
            object->Update(collisionTolerance, manager);
    ParallelFor(static_cast<uint32_t>(objects.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            if (objects[i]->GetType() != CollisionObjectType_CollisionMesh)
                objects[i]->Update(collisionTolerance, manager);
    });
    if (!candidatePairsValid)
        RebuildCandidatePairs();
    if (useBroadPhase)
        ListOverlappingCandidates();
    TestCandidatePairs();
    if (!gpuEnabled) {
        DetectCapsuleContactsOnCpu();
        return;
    }
    bool searched = false;
    // The device's contacts are first collected here and become constraints only after the whole
    // search has succeeded. A failure halfway thus leaves nothing behind, and the CPU pass that
    // replaces it cannot double a contact.
    std::vector<ContactData> found;
    try {
        searched = DetectCapsuleContactsOnDevice(found);
    } catch (const std::exception& error) {
        TAVRIN_LOG_ERROR("OpenCL capsule collision search failed ({}); capsule pairs are tested on the CPU from now on",
                         error.what());
        // An exception turns the device path off for the following steps too, whereas a search
        // that merely returns false is replaced by the CPU for this step and tried on the device
        // again in the next.
        DisableGpuPath();
        DetectCapsuleContactsOnCpuThisStep();
        return;
    }
    if (!searched) {
        DetectCapsuleContactsOnCpuThisStep();
        return;
    }
    for (const ContactData& contact : found)
        AddContactConstraint(contact);
}

std::vector<int32_t> CollisionDetection::OrderDevicePairsAsOnTheCpu(const std::vector<uint32_t>& pairs,
                                                                    const std::vector<int32_t>& objectOf,
                                                                    const std::vector<Zelk_CollisionGroup>& groupOf)
{
    // The CPU lists a colliding group pair's candidates as (object of the higher group, object of
    // the lower), or (lower index, higher) within one group, ordered by the second, then the first,
    // one group pair after the other. The device lists its pairs in no fixed order.
    const auto& groupPairs = collidingGroupPairs.Pairs();
    struct Keyed {
        size_t groupPair;
        int32_t second, first;  // object indices
        int32_t capsuleFirst, capsuleSecond;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(pairs.size() / 2);
    for (size_t n = 0; n + 1 < pairs.size(); n += 2) {
        int32_t c1 = int32_t(pairs[n]), c2 = int32_t(pairs[n + 1]);
        Zelk_CollisionGroup g1 = groupOf[c1], g2 = groupOf[c2];
        // Puts the pair into a fixed order first, since the device may name its two capsules
        // either way round. Capsules 5 and 2 of one group, belonging to objects 9 and 4, are
        // swapped, and the pair is listed as objects (4, 9), just as the CPU does.
        if (g1 > g2 || (g1 == g2 && objectOf[c1] > objectOf[c2])) {
            std::swap(c1, c2);
            std::swap(g1, g2);
        }
        // c1 now has the lower group, or the lower index within one group.
        const auto found = std::lower_bound(groupPairs.begin(), groupPairs.end(), std::pair{g1, g2});
        if (found == groupPairs.end() || *found != std::pair{g1, g2})
            continue;
        const bool sameGroup = g1 == g2;
        const int32_t first = sameGroup ? c1 : c2, second = sameGroup ? c2 : c1;
        keyed.push_back({size_t(found - groupPairs.begin()), objectOf[second], objectOf[first], first, second});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
        if (x.groupPair != y.groupPair)
            return x.groupPair < y.groupPair;
        return x.second != y.second ? x.second < y.second : x.first < y.first;
    });
    // Two numberings are in use: the returned list refers to records in the capsule array sent to
    // the device, two entries per pair, while capsuleCandidatePairs refers to objects. Both come
    // from the same sorted keys and stay in step.
    std::vector<int32_t> ordered;
    ordered.reserve(2 * keyed.size());
    capsuleCandidatePairs.clear();
    for (const Keyed& k : keyed) {
        ordered.push_back(k.capsuleFirst);
        ordered.push_back(k.capsuleSecond);
        capsuleCandidatePairs.emplace_back(k.first, k.second);
    }
    return ordered;
}

void CollisionDetection::DetectCapsuleContactsOnCpuThisStep()
{
    // Capsule pairs are listed only while the GPU path is off.
    const bool gpuStaysOn = gpuEnabled;
    // Switched off for the listing only, because KindOfCandidate drops capsule pairs while the
    // flag is set. The other pairs are listed again as a side effect but not tested again; their
    // contacts have been added already.
    gpuEnabled = false;
    RebuildCandidatePairs();
    if (useBroadPhase)
        ListOverlappingCandidates();
    gpuEnabled = gpuStaysOn;
    DetectCapsuleContactsOnCpu();
    // With the GPU path still on, the next step lists the other pairs again without the capsules.
    if (gpuStaysOn)
        candidatePairsValid = false;
}

bool CollisionDetection::DetectCapsuleContactsOnDevice(std::vector<ContactData>& out)
{
    // Returns false only when the grid search declines, and true with no contacts when there are
    // no capsules or no pairs. Capsules are packed densely for the device, so objectOf and groupOf
    // map a capsule's number back to its object and group.
    std::vector<CollisionObjectCapsuleStruct> capsules;
    std::vector<int32_t> objectOf;
    std::vector<Zelk_CollisionGroup> groupOf;
    std::array<float, 6> bounds{};
    float maxRadius = 0.0f, maxLength = 0.0f;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->GetType() != CollisionObjectType_Capsule)
            continue;
        const auto& capsule = static_cast<const CollisionObjectColliderCapsule&>(*objects[i]);
        for (size_t end = 0; end < 2; ++end)
            for (int axis = 0; axis < 3; ++axis) {
                const float v = capsule.endPoints[end][axis];
                // The first end point starts the box; starting from zeros would stretch it to the
                // origin. The box holds minimum x, y, z and then maximum x, y, z of the bare end
                // points, and the radii are not in it: the largest one is handed over separately.
                if (capsules.empty() && end == 0) {
                    bounds[axis] = bounds[axis + 3] = v;
                } else {
                    bounds[axis] = std::min(bounds[axis], v);
                    bounds[axis + 3] = std::max(bounds[axis + 3], v);
                }
            }
        maxRadius = std::max(maxRadius, capsule.radius);
        float squared = 0.0f;
        for (int axis = 0; axis < 3; ++axis) {
            const float d = capsule.endPoints[1][axis] - capsule.endPoints[0][axis];
            squared += d * d;
        }
        maxLength = std::max(maxLength, std::sqrt(squared));
        CollisionObjectCapsuleStruct& record = capsules.emplace_back();
        for (size_t end = 0; end < 2; ++end)
            for (int axis = 0; axis < 3; ++axis)
                record.position[end][axis] = capsule.endPoints[end][axis];
        record.particleIds = {capsule.particleIds[0], capsule.particleIds[1]};
        record.radius = capsule.radius;
        objectOf.push_back(static_cast<int32_t>(i));
        groupOf.push_back(GetObjectCollisionGroup(i));
    }
    if (capsules.empty())
        return true;
    for (int axis = 0; axis < 3; ++axis) {
        bounds[axis] -= collisionTolerance;
        bounds[axis + 3] += collisionTolerance;
    }
    std::vector<uint32_t> pairs;
    if (!collisionDetectionCL->ComputeCollisionPairsCapsules_Grid(capsules, pairs, bounds, maxRadius, maxLength,
                                                                  collisionTolerance))
        return false;
    const std::vector<int32_t> ordered = OrderDevicePairsAsOnTheCpu(pairs, objectOf, groupOf);
    if (ordered.empty())
        return true;
    std::vector<uint32_t> pairIndices;
    std::vector<ContactDataStruct> found;
    collisionDetectionCL->ComputeContactsCapsules(capsules, ordered, pairIndices, found, collisionTolerance);
    for (size_t n = 0; n < found.size(); ++n) {
        // Not every pair has a contact, so pairIndices tells which pair record n belongs to. With
        // pairIndices[n] = 3 the capsules are ordered[6] and ordered[7], and objectOf leads on to
        // their objects.
        const int32_t c1 = ordered[2 * size_t(pairIndices[n])], c2 = ordered[2 * size_t(pairIndices[n]) + 1];
        const ContactDataStruct& record = found[n];
        ContactData contact{};
        contact.type = 1;
        contact.objectId1 = objects[objectOf[c1]]->globalId;
        contact.objectId2 = objects[objectOf[c2]]->globalId;
        for (int axis = 0; axis < 3; ++axis) {
            contact.contactPoint1[axis] = record.contactPoint1[axis];
            contact.contactPoint2[axis] = record.contactPoint2[axis];
            contact.normal[axis] = record.normal[axis];
        }
        contact.distance = record.distance;
        out.push_back(contact);
    }
    return true;
}

void CollisionDetection::AddContactConstraint(const ContactData& contact)
{
    std::unique_ptr<ContactConstraint> constraint = MakeContactConstraint(contact);
    if (constraint) {
        contacts.push_back(std::move(constraint));
        return;
    }
    TAVRIN_LOG_VERBOSE("Contact initialization failed");
}

std::unique_ptr<ContactConstraint> CollisionDetection::MakeContactConstraint(const ContactData& contact) const
{
    // Maps the type number set by the pair tests to a constraint class: 0 is a particle against a
    // sphere, plane or mesh, 1 two capsules, 2 two particles, 3 two elastons, 4 an elaston against
    // a collider. Types 0 and 2 take the particle stiffness, the rest the rigid-body one. Returns
    // null if the constraint declines. It changes no member, which lets the workers call it side
    // by side.
    std::unique_ptr<ContactConstraint> constraint;
    float stiffness = 0.0f;
    switch (contact.type) {
    case 0:
        constraint = std::make_unique<ParticleCollisionMeshContactConstraint>();
        stiffness = contactStiffnessParticleRigidBody;
        break;
    case 1:
        constraint = std::make_unique<CapsuleCapsuleContactConstraint>();
        stiffness = contactStiffnessRigidBody;
        break;
    case 2:
        constraint = std::make_unique<ParticleParticleContactConstraint>();
        stiffness = contactStiffnessParticleRigidBody;
        break;
    case 3:
        constraint = std::make_unique<ElastonElastonContactConstraint>();
        stiffness = contactStiffnessRigidBody;
        break;
    case 4:
        constraint = std::make_unique<CollisionMeshElastonContactConstraint>();
        stiffness = contactStiffnessRigidBody;
        break;
    default:
        TAVRIN_FAIL("Unknown contact constraint type");
    }
    if (!constraint->initConstraint(manager, contact, stiffness))
        constraint.reset();
    return constraint;
}

void CollisionDetection::SolveContacts()
{
    // One pass over the contacts of the last detection, on the calling thread and in list order.
    // The same constraints serve repeated passes until the next DetectCollisions or Clear destroys
    // them.
    ++contactPassCount;
    for (const auto& contact : contacts)
        contact->solveVelocityConstraint(manager);
}

void CollisionDetection::Visualize(IVisualizer& visualizer, const Zelk_VisualizerSettings& settings)
{
    if (!(settings.mode & VisualizerMode_ShowContacts))
        return;
    visualizer.SetColor(settings.contactColor);
    for (const auto& contact : contacts) {
        const ContactSolveInfo& info = contact->info;
        // Each contact is drawn as a line from its first contact point along the normal, as long
        // as its summed impulse times the scale: an impulse sum of 2 at scale 0.5 gives one unit
        // for a unit normal.
        const float scale = contact->normalImpulseSum * settings.contactScale;
        Zelk_Vector3 line[2] = {{{info.contactPoint1[0], info.contactPoint1[1], info.contactPoint1[2]}}, {}};
        for (int k = 0; k < 3; ++k)
            line[1][k] = info.contactPoint1[k] + scale * info.normal[k];
        visualizer.DrawPolyline(line, 2, false);
    }
}

// --- Pair tests ---

namespace collisiondetection_detail {

// Particle with particle or sphere: both are balls around their centres.
void DetectBallBall(const SolverManager& manager, uint32_t idA, float rA, uint32_t idB, float rB, float tol,
                    int32_t type, std::vector<ContactData>& out)
{
    // The normal points from object 2 to object 1, as in the other pair tests. The stored distance
    // already has the tolerance taken off: radii 1 and 0.5, centres 1.6 apart and tolerance 0.2
    // give g = -0.1, though the surfaces are still 0.1 apart. Contacts therefore exist before the
    // balls touch.
    const Vec PA = Position(manager, idA), PB = Position(manager, idB);
    const Vec d = PA - PB;
    const float L = Length(d);
    const float g = L - rA - rB - tol;
    if (g > 0.0f)
        return;
    const Vec n = CentreNormal(d, L);
    ContactData& c = out.emplace_back();
    c.type = type;
    c.objectId1 = idA;
    c.objectId2 = idB;
    c.contactPoint1 = ToZelk(PA - rA * n);
    c.contactPoint2 = ToZelk(PB + rB * n);
    // Type 0 means that B is a collider with a motion of its own, so the speed of its surface at
    // the contact point is passed along. For two particles the field keeps its default.
    if (type == 0)
        c.surfaceVelocity = ToZelk(ColliderPointVelocity(manager, idB, PB + rB * n));
    c.normal = ToZelk(n);
    c.distance = g;
}

}  // namespace collisiondetection_detail

void CollisionDetection::DetectParticleParticle(const CollisionObject& a, const CollisionObject& b,
                                                std::vector<ContactData>& out) const
{
    using collisiondetection_detail::DetectBallBall;
    DetectBallBall(manager, a.globalId, static_cast<const CollisionObjectParticle&>(a).radius, b.globalId,
                   static_cast<const CollisionObjectParticle&>(b).radius, collisionTolerance, 2, out);
}

void CollisionDetection::DetectParticleSphere(const CollisionObject& a, const CollisionObject& b,
                                              std::vector<ContactData>& out) const
{
    using collisiondetection_detail::DetectBallBall;
    DetectBallBall(manager, a.globalId, static_cast<const CollisionObjectParticle&>(a).radius, b.globalId,
                   static_cast<const CollisionObjectSphere&>(b).radius, collisionTolerance, 0, out);
}

void CollisionDetection::DetectParticlePlane(const CollisionObject& a, const CollisionObject& b,
                                             std::vector<ContactData>& out) const
{
    using collisiondetection_detail::Dot;
    using collisiondetection_detail::Orientation;
    using collisiondetection_detail::Position;
    using collisiondetection_detail::Rotation;
    using collisiondetection_detail::ToZelk;
    using collisiondetection_detail::Vec;
    // The plane is one-sided, with its local y axis as the normal. The height s is signed, so a
    // centre behind the plane gives a contact however deep it is. Radius 0.5, height 0.6 and
    // tolerance 0.2 give g = -0.1.
    const float rA = static_cast<const CollisionObjectParticle&>(a).radius;
    const Vec PA = Position(manager, a.globalId), PB = Position(manager, b.globalId);
    const Vec n = Rotation(Orientation(manager, b.globalId)) * Vec(0.0f, 1.0f, 0.0f);
    const float s = Dot(n, PA - PB);
    const float g = s - rA - collisionTolerance;
    if (g > 0.0f)
        return;
    ContactData& c = out.emplace_back();
    c.type = 0;
    c.objectId1 = a.globalId;
    c.objectId2 = b.globalId;
    c.contactPoint1 = ToZelk(PA - rA * n);
    c.contactPoint2 = ToZelk(PA - s * n);
    c.surfaceVelocity = ToZelk(collisiondetection_detail::ColliderPointVelocity(manager, b.globalId, PA - s * n));
    c.normal = ToZelk(n);
    c.distance = g;
}

namespace collisiondetection_detail {

// A mesh query from a particle's centre, both expressed in the mesh's frame; the box of the previous
// and the current local centre must reach the mesh's box first.
struct MeshFrameQuery {
    // The query result is in the mesh's frame. Rotation and origin bring it back to the world:
    // points need both, directions only the rotation.
    CollisionTestResult result;
    Mat rotation;
    Vec origin;
};

bool QueryMeshInItsFrame(const SolverManager& manager, const CollisionObjectCollisionMesh& meshObject,
                         uint32_t particleId, float maxD, MeshFrameQuery& query)
{
    if (!meshObject.mesh)
        return false;
    const Vec M = Position(manager, meshObject.globalId);
    const Mat R = Rotation(Orientation(manager, meshObject.globalId));
    // The transpose undoes the rotation. The previous centre is taken into the mesh's previous
    // frame, so the box between p0 and p covers the motion relative to the mesh, even when both
    // moved. The exact test then looks at the current position only. The mesh's box must have been
    // refreshed by the object's Update beforehand.
    const Vec p = R.transpose() * (Position(manager, particleId) - M);
    const Mat R0 = Rotation(OldOrientation(manager, meshObject.globalId));
    const Vec p0 = R0.transpose() * (OldPosition(manager, particleId) - OldPosition(manager, meshObject.globalId));
    AxisAlignedBox meshBox;
    meshObject.mesh->GetBoundingBox(meshBox.min, meshBox.max);
    if (!BoxesOverlap(SpanBox(p, p0, maxD), meshBox))
        return false;
    query.result = meshObject.mesh->CollisionTest(ToZelk(p), maxD);
    if (!query.result.hit)
        return false;
    query.rotation = R;
    query.origin = M;
    return true;
}

}  // namespace collisiondetection_detail

void CollisionDetection::DetectParticleCollisionMesh(const CollisionObject& a, const CollisionObject& b,
                                                     std::vector<ContactData>& out) const
{
    using collisiondetection_detail::MeshFrameQuery;
    using collisiondetection_detail::Position;
    using collisiondetection_detail::QueryMeshInItsFrame;
    using collisiondetection_detail::ToVec;
    using collisiondetection_detail::ToZelk;
    using collisiondetection_detail::Vec;
    const float rA = static_cast<const CollisionObjectParticle&>(a).radius;
    const float maxD = collisionTolerance + rA;
    MeshFrameQuery query;
    if (!QueryMeshInItsFrame(manager, static_cast<const CollisionObjectCollisionMesh&>(b), a.globalId, maxD, query))
        return;
    const Vec S = query.rotation * ToVec(query.result.closestPoint) + query.origin;
    const Vec N = query.rotation * ToVec(query.result.normal);
    ContactData& c = out.emplace_back();
    c.type = 0;
    c.objectId1 = a.globalId;
    c.objectId2 = b.globalId;
    c.contactPoint1 = ToZelk(Position(manager, a.globalId) - rA * N);
    c.contactPoint2 = ToZelk(S);
    // The mesh's own vertex motion is in its frame; the collider's pose moves the surface as well.
    c.surfaceVelocity = ToZelk(query.rotation * ToVec(query.result.velocity) +
                               collisiondetection_detail::ColliderPointVelocity(manager, b.globalId, S));
    c.normal = ToZelk(N);
    // maxD is radius plus tolerance, so this is the same convention as for spheres and planes: the
    // surface gap less the tolerance.
    c.distance = query.result.signedDistance - maxD;
}

void CollisionDetection::DetectCapsuleCapsule(const CollisionObject& a, const CollisionObject& b,
                                              std::vector<ContactData>& out) const
{
    using collisiondetection_detail::Dot;
    using collisiondetection_detail::ToVec;
    using collisiondetection_detail::ToZelk;
    using collisiondetection_detail::Vec;
    const auto& A = static_cast<const CollisionObjectColliderCapsule&>(a);
    const auto& B = static_cast<const CollisionObjectColliderCapsule&>(b);
    if (!BoxesOverlap(A.bounds, B.bounds))
        return;
    // The capsules are treated as their centre segments, and the radii are taken off the segment
    // distance. The box test before it is repeated by the CPU path but costs little and lets the
    // handler be used by itself.
    const DistanceQueryResult r =
        ComputeSegmentSegmentDistance(A.endPoints[0], A.endPoints[1], B.endPoints[0], B.endPoints[1]);
    const Vec c1 = ToVec(r.closest[0]), c2 = ToVec(r.closest[1]);
    const float g = r.distance - A.radius - B.radius;
    if (g > collisionTolerance)
        return;
    Vec n = c1 - c2;
    const float n2 = Dot(n, n);
    // When the segments cross, there is no direction between the closest points; n then stays zero
    // and the contact points fall on the segments, as dividing would give NaN.
    if (n2 > 0.0f)
        n /= std::sqrt(n2);
    ContactData& c = out.emplace_back();
    c.type = 1;
    c.objectId1 = A.globalId;
    c.objectId2 = B.globalId;
    c.contactPoint1 = ToZelk(c1 - A.radius * n);
    c.contactPoint2 = ToZelk(c2 + B.radius * n);
    c.normal = ToZelk(n);
    // Here the distance is the plain surface gap. The tolerance only decides whether there is a
    // contact and, unlike in the other pair tests, is not subtracted.
    c.distance = g;
}

void CollisionDetection::DetectElastonElaston(const CollisionObject& a, const CollisionObject& b,
                                              std::vector<ContactData>& out) const
{
    using collisiondetection_detail::Length;
    using collisiondetection_detail::Orientation;
    using collisiondetection_detail::Position;
    using collisiondetection_detail::ToVec;
    using collisiondetection_detail::ToZelk;
    using collisiondetection_detail::Vec;
    const auto& A = static_cast<const CollisionObjectElaston&>(a);
    const auto& B = static_cast<const CollisionObjectElaston&>(b);
    const Vec PA = Position(manager, A.globalId), PB = Position(manager, B.globalId);
    // A cheap sphere test spares the matrix work for distant pairs. Both bounding radii hold the
    // tolerance already, so no pair within reach is lost.
    if (Length(PB - PA) > A.boundingRadius + B.boundingRadius)
        return;
    const EllipsoidContactResult r =
        ComputeEllipsoidEllipsoidContact(ToZelk(PB - PA), Orientation(manager, A.globalId),
                                         Orientation(manager, B.globalId), A.radii, B.radii, collisionTolerance);
    if (!r.found)
        return;
    const Vec p1 = PA + ToVec(r.offset);
    ContactData& c = out.emplace_back();
    c.type = 3;
    c.objectId1 = A.globalId;
    c.objectId2 = B.globalId;
    c.contactPoint1 = ToZelk(p1);
    // The direction runs from B to A, so going back along it from the point on A by the gap leads
    // to B's side. It serves directly as the normal, since that also points from object 2 to
    // object 1.
    c.contactPoint2 = ToZelk(p1 - ToVec(r.direction) * r.distance);
    c.normal = r.direction;
    c.distance = r.distance - collisionTolerance;
}

void CollisionDetection::DetectSphereElaston(const CollisionObject& a, const CollisionObject& b,
                                             std::vector<ContactData>& out) const
{
    using collisiondetection_detail::Length;
    using collisiondetection_detail::Orientation;
    using collisiondetection_detail::Position;
    using collisiondetection_detail::ToVec;
    using collisiondetection_detail::ToZelk;
    using collisiondetection_detail::Vec;
    const float rA = static_cast<const CollisionObjectSphere&>(a).radius;
    const auto& B = static_cast<const CollisionObjectElaston&>(b);
    const Vec PA = Position(manager, a.globalId), PB = Position(manager, B.globalId);
    if (Length(PA - PB) > rA + B.boundingRadius)
        return;
    // The elaston is the reference shape of this query although it is object 2, hence PA - PB. The
    // offset therefore gives contact point 2, and the direction, which points from the sphere to
    // the elaston, is turned round for the normal.
    const EllipsoidContactResult r = ComputeSphereEllipsoidContact(ToZelk(PA - PB), Orientation(manager, B.globalId),
                                                                   B.radii, rA, collisionTolerance);
    if (!r.found)
        return;
    const Vec p2 = PB + ToVec(r.offset);
    ContactData& c = out.emplace_back();
    c.type = 4;
    c.objectId1 = a.globalId;
    c.objectId2 = B.globalId;
    c.contactPoint2 = ToZelk(p2);
    c.contactPoint1 = ToZelk(p2 - ToVec(r.direction) * r.distance);
    c.normal = ToZelk(-ToVec(r.direction));
    c.distance = r.distance - collisionTolerance;
}

namespace collisiondetection_detail {

// An elaston against the plane through a point with normal n (from the collider toward the elaston):
// a contact of type 4 with the collider as object 1.
void EmitElastonPlaneContact(const SolverManager& manager, uint32_t colliderId, const CollisionObjectElaston& elaston,
                             const Vec& onPlane, const Vec& n, float tol, std::vector<ContactData>& out)
{
    // Shared by the plane and the mesh tests. The point on the collider is reached by going from
    // the elaston's lowest point back along n by the gap, and the normal is -n because the
    // collider is object 1 here.
    const Vec PB = Position(manager, elaston.globalId);
    const EllipsoidContactResult r =
        ComputeEllipsoidPlaneContact(Orientation(manager, elaston.globalId), elaston.radii, ToZelk(onPlane - PB),
                                     ToZelk(n), tol);
    if (!r.found)
        return;
    const Vec p2 = PB + ToVec(r.offset);
    ContactData& c = out.emplace_back();
    c.type = 4;
    c.objectId1 = colliderId;
    c.objectId2 = elaston.globalId;
    c.contactPoint2 = ToZelk(p2);
    c.contactPoint1 = ToZelk(p2 - n * r.distance);
    c.normal = ToZelk(-n);
    c.distance = r.distance - tol;
}

}  // namespace collisiondetection_detail

void CollisionDetection::DetectPlaneElaston(const CollisionObject& a, const CollisionObject& b,
                                            std::vector<ContactData>& out) const
{
    using collisiondetection_detail::Dot;
    using collisiondetection_detail::EmitElastonPlaneContact;
    using collisiondetection_detail::Orientation;
    using collisiondetection_detail::Position;
    using collisiondetection_detail::Rotation;
    using collisiondetection_detail::Vec;
    const auto& B = static_cast<const CollisionObjectElaston&>(b);
    const Vec PA = Position(manager, a.globalId), PB = Position(manager, B.globalId);
    const Vec n = Rotation(Orientation(manager, a.globalId)) * Vec(0.0f, 1.0f, 0.0f);
    // Drops elastons that are clearly above the plane. The comparison is signed, so one whose
    // centre lies behind the plane goes on to the exact test.
    if (Dot(n, PB - PA) > B.boundingRadius)
        return;
    EmitElastonPlaneContact(manager, a.globalId, B, PA, n, collisionTolerance, out);
}

void CollisionDetection::DetectCollisionMeshElaston(const CollisionObject& a, const CollisionObject& b,
                                                    std::vector<ContactData>& out) const
{
    using collisiondetection_detail::Dot;
    using collisiondetection_detail::EmitElastonPlaneContact;
    using collisiondetection_detail::MeshFrameQuery;
    using collisiondetection_detail::QueryMeshInItsFrame;
    using collisiondetection_detail::ToVec;
    using collisiondetection_detail::Vec;
    const auto& B = static_cast<const CollisionObjectElaston&>(b);
    // The bounding radius already holds the tolerance: it enters twice here.
    const float maxD = B.boundingRadius + collisionTolerance;
    MeshFrameQuery query;
    if (!QueryMeshInItsFrame(manager, static_cast<const CollisionObjectCollisionMesh&>(a), B.globalId, maxD, query))
        return;
    // The mesh is replaced by the plane through its point closest to the elaston's centre, so one
    // elaston gets at most one contact from a mesh.
    const Vec S = query.rotation * ToVec(query.result.closestPoint) + query.origin;
    Vec N = query.rotation * ToVec(query.result.normal);
    // The plane test needs a unit normal, as a normal of length 2 would double the reported
    // separation. A zero normal is left alone and refused there because its t is not positive.
    if (const float n2 = Dot(N, N); n2 > 0.0f)
        N /= std::sqrt(n2);
    EmitElastonPlaneContact(manager, a.globalId, B, S, N, collisionTolerance, out);
}

void CollisionObjectCollisionMesh::Update(float collisionTolerance, SolverManager& manager)
{
    Zelk_ParticleDescription description{};
    manager.GetParticleDescription(globalId, description, ParticleInformation_PolygonMesh);
    // The object owns a share of the mesh, which keeps it alive until the next Update even if the
    // particle gives it up. It is released first, so a particle without a mesh leaves the pointer
    // null and the mesh query finds nothing. The exception for an unknown handle leaves
    // DetectCollisions before any pair is tested.
    mesh.reset();
    // A mesh particle always holds its mesh; a handle that names no live mesh is refused, not followed.
    if (description.polygonMesh) {
        mesh = PolygonMesh::FindLive(description.polygonMesh);
        if (!mesh)
            throw std::bad_weak_ptr();
    }
    if (!mesh)
        return;
    // Changes the mesh itself, which several objects may share; that is why DetectCollisions
    // updates meshes one by one on its own thread. The pair tests running later on the workers
    // rely on the box and normals being up to date.
    mesh->UpdateBoundingBox(collisionTolerance);
    mesh->UpdateFaceNormals();
}

}  // namespace Tavrin::Zelk

/*
 * Moves hair strands out of collision meshes and lets them ease back once nothing is in the way.
 * Apply builds an Embree scene from the collision objects, then resolves the eligible strands in
 * parallel in object space: the rigid modes search one angle around one axis per strand, soft mode
 * turns segment after segment from root to tip. Per-strand state carries the outcome into the next
 * call, as axis and angles for the rigid modes and as the last shape with its frame for soft mode.
 * New points and states are collected in buffers and handed over only after the whole pass
 * succeeded, so a failed pass leaves the hair's points and the stored states as they were before
 * it.
 */
#include "operators/shaping/resolvecollisions.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/linestrip.h"
#include "hair/ihairdeprecated.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix33;

namespace {

// Rodrigues' formula for a unit axis and an angle in radians. Because K v is v x u, a positive
// angle turns clockwise when the axis points at the viewer: around Z, a quarter turn takes X to
// -Y. The axes built as direction x normal rely on this sense; with the opposite sign they would
// turn strands into the face instead of away from it.
Matrix33 GetAxisRotation(const Vector3& u, float angle)
{
    // K v = v x u.
    Matrix33 k(0.0f);
    k(0, 1) = u.z();
    k(0, 2) = -u.y();
    k(1, 0) = -u.z();
    k(1, 2) = u.x();
    k(2, 0) = u.y();
    k(2, 1) = -u.x();
    const float s = std::sin(angle), c = 1.0f - std::cos(angle);
    Matrix33 r = Matrix33::Identity() + k * s + (k * k) * c;
    return r;
}

// Exact comparison without a tolerance, so a very short but real segment or axis still counts as
// set.
bool IsZero(const Vector3& v) { return v.x() == 0.0f && v.y() == 0.0f && v.z() == 0.0f; }

float PolylineLength(const std::vector<Vector3>& p) { return Geometry::GetPolylineLength(p); }

}  // namespace

Vector3 RotateAroundAxis(const Vector3& v, const Vector3& axis, float angle) { return GetAxisRotation(axis, angle) * v; }

// Turns every segment by the same angle, so the strand keeps its form and swings around its root,
// which stays in place. The segments are scaled one by one and chained again, which shortens the
// strand towards the root. q must not be the same vector as p, because p[i - 1] is read after q[i
// - 1] was written.
void RotateStrandStiff(const std::vector<Vector3>& p, const Vector3& axis, float angle, float scale, std::vector<Vector3>& q)
{
    q.resize(p.size());
    if (p.empty())
        return;
    q[0] = p[0];
    const Matrix33 r = GetAxisRotation(axis, angle);
    for (size_t i = 1; i < p.size(); ++i)
        q[i] = q[i - 1] + (r * (p[i] - p[i - 1])) * scale;
}

// Like the stiff turn, but the angle grows along the strand. The divisor is the point count, not
// the segment count, so with 5 points the segments turn by 1/5, 2/5, 3/5 and 4/5 of the angle and
// the tip segment stays short of the full angle.
void RotateStrandBend(const std::vector<Vector3>& p, const Vector3& axis, float angle, float scale, std::vector<Vector3>& q)
{
    q.resize(p.size());
    if (p.empty())
        return;
    q[0] = p[0];
    const float n = static_cast<float>(p.size());
    for (size_t i = 1; i < p.size(); ++i)
        q[i] = q[i - 1] + RotateAroundAxis(p[i] - p[i - 1], axis, angle * static_cast<float>(i) / n) * scale;
}

// The ray scene of one call: one static triangle mesh per collision object. Released with the object.
class ResolveCollisions::CollisionScene {
public:
    CollisionScene() = default;
    // The object owns raw Embree handles, so a copy would release them twice.
    CollisionScene(const CollisionScene&) = delete;
    CollisionScene& operator=(const CollisionScene&) = delete;
    // Either handle can still be null, since Apply can return between creating the device and the
    // scene. The scene goes first because it was made from the device.
    ~CollisionScene()
    {
        if (scene != nullptr)
            rtcReleaseScene(scene);
        if (device != nullptr)
            rtcReleaseDevice(device);
    }

    // True on a hit; the unnormalised geometry normal and the hit distance are written.
    bool Intersect(const Vector3& origin, const Vector3& direction, float tnear, float tfar, Vector3* normal,
                   float* distance) const
    {
        // The direction is not normalised, so tnear, tfar and the returned distance are multiples
        // of its length: for a segment passed as end minus start, 0 is its start and 1 its end.
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        // Embree requires 16-byte alignment for this structure.
        alignas(16) RTCRayHit query;
        query.ray.org_x = origin.x();
        query.ray.org_y = origin.y();
        query.ray.org_z = origin.z();
        query.ray.tnear = tnear;
        query.ray.dir_x = direction.x();
        query.ray.dir_y = direction.y();
        query.ray.dir_z = direction.z();
        query.ray.time = 0.0f;
        query.ray.tfar = tfar;
        query.ray.mask = 0xFFFFFFFFu;
        query.ray.id = 0;
        query.ray.flags = 0;
        // Embree leaves this value alone when nothing is hit, which is how a miss is told from a
        // hit below.
        query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        query.hit.primID = RTC_INVALID_GEOMETRY_ID;
        query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &query);
        if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return false;
        // The turn axes (direction x normal) and the covered-root count need the normal on the back
        // of a face wound counter-clockwise, cross(v0 - v1, v2 - v0), the one Embree 2 reported: it
        // points along a ray that enters a mesh wound outward. Embree 3 reports the front one.
        if (normal != nullptr)
            *normal = -Vector3(query.hit.Ng_x, query.hit.Ng_y, query.hit.Ng_z);
        // On a hit Embree shortens tfar to the hit distance.
        if (distance != nullptr)
            *distance = query.ray.tfar;
        return true;
    }

    // A root on a collision face is where the first segment's ray starts, so that ray skips the face and
    // never sees the segment go under it. Cast from just above the root instead: the path to the
    // segment's end then crosses the face when the end is under it.
    bool EntersAtRoot(const Vector3& root, const Vector3& end, const Vector3& rootNormal) const
    {
        // The negated comparisons also reject NaN. The start is lifted by a thousandth of the
        // segment length, so the offset follows the scale of the hair: a segment of length 2 is
        // cast from 0.002 above the root.
        const float length = Geometry::Distance(end, root);
        if (!(length > 0.0f) || !(rootNormal.Length() > 0.0f))
            return false;
        const Vector3 origin = root + Geometry::Normalized(rootNormal) * (1e-3f * length);
        return Intersect(origin, end - origin, 0.0f, 1.0f, nullptr, nullptr);
    }

    // The first segment's axis when it enters at its root: it turns towards the root normal.
    static Vector3 RootEntryAxis(const Vector3& direction, const Vector3& rootNormal)
    {
        // With the turning sense of GetAxisRotation, normal x direction raises the segment towards
        // the normal. If the two are parallel the product vanishes, and any axis perpendicular to
        // the normal will do; X is used unless the normal lies close to X, then Y.
        Vector3 c = Geometry::Cross(rootNormal, direction);
        if (c.Length() <= 1e-6f * direction.Length())
            c = Geometry::Cross(rootNormal, std::fabs(rootNormal.x()) < 0.9f ? Vector3(1.0f, 0.0f, 0.0f) : Vector3(0.0f, 1.0f, 0.0f));
        return Geometry::Normalized(c);
    }

    // Walks from root to tip and stops at the first segment that hits a face, so the axis belongs
    // to the hit nearest the root. Unlike the soft test it takes any crossing, entering or
    // leaving, as a collision. The axis is written only on a hit.
    bool FindStrandCollision(const std::vector<Vector3>& p, const Vector3& rootNormal, Vector3* axis) const
    {
        for (size_t i = 1; i < p.size(); ++i) {
            const Vector3 direction = p[i] - p[i - 1];
            if (i == 1 && EntersAtRoot(p[0], p[1], rootNormal)) {
                if (axis != nullptr)
                    *axis = RootEntryAxis(direction, rootNormal);
                return true;
            }
            Vector3 normal;
            // Starting at 1e-4 of the segment keeps a face that touches the shared point from
            // being reported again for the segment that begins there.
            if (Intersect(p[i - 1], direction, 1e-4f, 1.0f, &normal, nullptr)) {
                if (axis != nullptr)
                    *axis = Geometry::Normalized(Geometry::Cross(direction, normal));
                return true;
            }
        }
        return false;
    }

    // Soft mode: a segment collides when it enters a mesh on its way or ends inside one. A face it
    // only leaves through is no collision: a root under the surface (an earlier operator may move it
    // there) can only leave, and taking that for a hit sent such strands to the fallback, inside.
    bool SoftSegmentCollides(const Vector3& start, const Vector3& end, const Vector3& rootNormal, Vector3* axis) const
    {
        const Vector3 direction = end - start;
        // A segment without length gives a ray without direction, which can neither hit anything
        // nor provide an axis.
        if (IsZero(direction))
            return false;
        // Unlike in FindStrandCollision the ray starts at 0, so that a face right at the segment's
        // start is not skipped.
        float tnear = 0.0f;
        for (int32_t guard = 0; guard < 1000; ++guard) {
            Vector3 normal;
            float distance = 0.0f;
            if (!Intersect(start, direction, tnear, 1.0f, &normal, &distance))
                break;
            // With the normal as Intersect returns it, a positive dot product means that the
            // segment goes into the mesh. A hit with a negative one is an exit, and the walk goes
            // on just behind it.
            if (Geometry::Dot(normal, direction) > 0.0f) {
                if (axis != nullptr)
                    *axis = Geometry::Normalized(Geometry::Cross(direction, normal));
                return true;
            }
            const float next = distance + 1e-4f;
            if (!(next > tnear))
                break;
            tnear = next;
        }
        // No entry was found, but a segment that began under the surface may still end there. It
        // has no entry face to take an axis from, so it is raised towards the root normal.
        if (!IsInside(end, rootNormal))
            return false;
        if (axis != nullptr)
            *axis = RootEntryAxis(direction, rootNormal);
        return true;
    }

    // Tests the segments first to last, both included; segment i runs from point i to point i + 1,
    // so last may be at most the point count minus 2.
    bool SoftRangeCollides(const std::vector<Vector3>& p, int32_t first, int32_t last, const Vector3& rootNormal,
                           Vector3* axis) const
    {
        for (int32_t i = first; i <= last; ++i)
            if (SoftSegmentCollides(p[static_cast<size_t>(i)], p[static_cast<size_t>(i) + 1], rootNormal, axis))
                return true;
        return false;
    }

    // The signed count of the faces along a ray from the point; a point on a face counts as inside,
    // so that a resolved point is left clear of the surface, not on it.
    bool IsInside(const Vector3& point, const Vector3& direction) const { return CountCrossings(point, direction, 0.0f) < 0; }

    // Skips the first 1e-4 of the ray, so the face that the root itself sits on is not counted. A
    // root on the outer surface then gives 0, and one with another closed shell over it gives -1.
    bool IsRootCovered(const Vector3& origin, const Vector3& direction) const { return CountCrossings(origin, direction, 1e-4f) < 0; }

    // Adds 1 for each face the ray enters through and subtracts 1 for each it leaves through. From
    // inside one closed mesh the ray only leaves: -1. From outside, passing through it gives 1 - 1
    // = 0. The sign is meaningful only for meshes wound outward.
    int32_t CountCrossings(const Vector3& origin, const Vector3& direction, float tnear) const
    {
        int32_t count = 0;
        // Each hit moves the start past itself; the cap only guards against a ray stuck in place.
        for (int32_t guard = 0; guard < 100000; ++guard) {
            Vector3 normal;
            float distance = 0.0f;
            if (!Intersect(origin, direction, tnear, std::numeric_limits<float>::infinity(), &normal, &distance))
                break;
            count += Geometry::Dot(normal, direction) > 0.0f ? 1 : -1;
            // The small step keeps the same face from being hit again. For large distances it is
            // lost in rounding (2048 + 1e-4 is 2048 again as a float), and the test below ends a
            // walk that no longer advances.
            const float next = distance + 1e-4f;
            if (!(next > tnear))
                break;
            tnear = next;
        }
        return count;
    }

    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
};

// The parameters of one Apply call, read once and then shared read-only by the worker threads.
// Angles are in radians.
struct ResolveCollisions::Settings {
    int32_t mode = Stiff;
    float angleStep = 0.0f;
    float angleMax = 0.0f;
    float angleMaxBackward = 0.0f;
    float angleSegmentMax = 0.0f;
    float plasticity = 0.0f;
    float recoveryRate = 0.0f;
    // Apply raises this to at least 1; ResolveSoft divides by it and by a weight sum that would be
    // empty at 0.
    int32_t affectedSegmentCount = 1;
    float affectedFalloff = 0.0f;
    bool preserveRotations = true;
};

const Core::OperatorDefinition& ResolveCollisions::GetOperatorDefinition()
{
    return GetResolveCollisionsOperatorDefinition();
}

ResolveCollisions::ResolveCollisions() : Core::ParameterContainer(GetOperatorDefinition()) {}
ResolveCollisions::~ResolveCollisions() = default;

// Falls linearly from 1 at angle 0 to the minimum at the scale angle and stays there; the sign of
// the angle does not matter. With a scale angle of 1 and a minimum of 0.5, an angle of 0.5 gives
// 0.75. A scale angle of 0 takes the early return, so nothing is divided by zero.
float ResolveCollisions::GetLengthScale(float angle) const
{
    float sa = 0.0f, sm = 0.0f;
    GetValue(ScaleAngle, sa);
    GetValue(ScaleMinimum, sm);
    const float m = std::fabs(angle);
    if (m >= sa)
        return sm;
    return sm * (m / sa) + (1.0f - m / sa);
}

// Finds one angle for the whole strand. Each trial turns the input p anew, so angles are absolute
// and no error builds up over the trials. There are three cases: a covered root lays the strand
// down, a collision searches for the nearest free angle, and otherwise the angle moves back
// towards its floor.
void ResolveCollisions::ResolveRigid(const CollisionScene& scene, const Settings& settings, const std::vector<Vector3>& p,
                                     const Vector3& n, bool testCoveredRoot, StrandCollisionState& s,
                                     std::vector<Vector3>& q) const
{
    const float step = settings.angleStep, maxF = settings.angleMax, maxB = settings.angleMaxBackward;
    const auto rotate = [&](float angle) {
        if (settings.mode == Stiff)
            RotateStrandStiff(p, s.axis, angle, GetLengthScale(angle), q);
        else
            RotateStrandBend(p, s.axis, angle, GetLengthScale(angle), q);
    };
    const auto hit = [&] { return scene.FindStrandCollision(q, n, nullptr); };
    // True while the line from root to tip still rises above the plane through the root; a strand
    // turned further would point into its own surface.
    const auto above = [&] { return Geometry::Dot(Geometry::Normalized(q.back() - q.front()), n) > 1e-4f; };

    if (testCoveredRoot && scene.IsRootCovered(p[0], n)) {
        if (IsZero(s.axis) || s.angle == 0.0f) {
            // Direction x normal turns the strand away from the normal, down to the surface. A
            // strand that stands along the normal has no such axis and gets one perpendicular to
            // the normal. An axis with an angle already stored is kept, because that angle is
            // measured around it.
            const Vector3 c = Geometry::Cross(Geometry::Normalized(p.back() - p.front()), n);
            s.axis = c.Length() > 1e-4f ? Geometry::Normalized(c) : Vector3(0.0f, -n.z(), n.y());
        }
        if (IsZero(s.axis))
            s.axis = Vector3(1.0f, 0.0f, 0.0f);
        // Starts from the stored angle and goes on until the strand passes the limit or sinks to
        // the root plane. The step taken back afterwards returns to the last angle that met both
        // conditions. This case does not test for collisions, since the root lies under another
        // surface anyway.
        do {
            s.angle += step;
            rotate(s.angle);
        } while (!(s.angle > maxF) && above());
        s.angle -= step;
        s.peakAngle = std::max(s.peakAngle, s.angle);
        rotate(s.angle);
        return;
    }

    if (s.angle == 0.0f)
        q = p;
    else
        rotate(s.angle);
    // The axis may be replaced only while the angle is 0. A stored angle has meaning only around
    // the axis it was found with.
    const bool collided = scene.FindStrandCollision(q, n, s.angle == 0.0f ? &s.axis : nullptr);
    // Recovery stops here: plasticity 0 lets the strand return fully, 1 holds it at the largest
    // angle it ever reached.
    const float floor = settings.plasticity * s.peakAngle;
    if (collided) {
        const float a0 = s.angle;
        float result = a0, d = 0.0f;
        // Tries angles on both sides of the stored one at growing distance, forward first. From
        // 0.2 with a step of 0.1 the order is 0.3, 0.1, 0.4, 0.0, 0.5, -0.1. The backward side
        // ends at its own limit, while reaching the forward limit or the root plane ends the whole
        // search; result then still holds the old angle.
        for (;;) {
            d += step;
            s.angle = a0 + d;
            if (s.angle >= maxF)
                break;
            rotate(s.angle);
            if (!above())
                break;
            if (!hit()) {
                result = s.angle;
                break;
            }
            if (d < maxB && a0 - d > -maxF) {
                s.angle = a0 - d;
                rotate(s.angle);
                if (above() && !hit()) {
                    result = s.angle;
                    break;
                }
            }
        }
        // A negative angle around an axis is the same turn as the positive one around the opposite
        // axis. The stored angle has to stay non-negative, because the recovery and the peak angle
        // count on it.
        if (result < 0.0f) {
            result = -result;
            s.axis = -s.axis;
        }
        // Angles found by the search are below the limit already; the clamp matters when the old
        // angle is kept and the limit has been lowered since.
        s.angle = std::min(result, maxF);
        s.peakAngle = std::max(s.peakAngle, s.angle);
        rotate(s.angle);
        // Recovery starts over from this angle once the strand is free.
        s.recoveryProgress = 0.0f;
        s.settledAngle = s.angle;
        return;
    }
    // At this point q already holds the strand at its stored angle, so returning leaves it there.
    if (s.angle <= 0.0f || settings.recoveryRate == 0.0f || s.settledAngle <= floor)
        return;
    s.recoveryProgress = std::min(settings.recoveryRate + s.recoveryProgress, 1.0f);
    float f = s.recoveryProgress;
    if (recoveryCurve != nullptr)
        f = recoveryCurve->Evaluate(f);
    // Blends from the settled angle to the floor. With a settled and peak angle of 0.8 and
    // plasticity 0.25 the floor is 0.2, and a progress of 0.5 gives 0.8 - 0.6 * 0.5 = 0.5.
    const float target = (floor - s.settledAngle) * f + s.settledAngle;
    // Goes to the target in steps rather than at once, so that a mesh between the two angles is
    // noticed. On a hit the strand backs off by one step, and recovery begins anew from there.
    while (s.angle > target) {
        s.angle = std::max(s.angle - step, target);
        rotate(s.angle);
        if (hit()) {
            s.angle += step;
            rotate(s.angle);
            s.recoveryProgress = 0.0f;
            s.settledAngle = s.angle;
            break;
        }
    }
}

namespace {

// Q[k+1] = Q[k] + R (B[k+1] - B[k]) with R accumulating the turns of the segments so far.
void RotateStrandSegments(const std::vector<Vector3>& b, int32_t m,
                          const std::vector<ResolveCollisions::StrandCollisionState>& records, std::vector<Vector3>& q)
{
    // Expects at least one point, with m the number of segments, so that each element of q is
    // written.
    q.resize(b.size());
    q[0] = b[0];
    Matrix33 r = Matrix33::Identity();
    for (int32_t k = 0; k < m; ++k) {
        const auto& record = records[static_cast<size_t>(k)];
        // Multiplying on the right applies the segment's own turn first and the turns of the
        // segments before it afterwards. A turn therefore carries along the whole strand behind
        // it.
        if (record.angle != 0.0f)
            r = r * GetAxisRotation(record.axis, record.angle);
        q[static_cast<size_t>(k) + 1] = q[static_cast<size_t>(k)] + r * (b[static_cast<size_t>(k) + 1] - b[static_cast<size_t>(k)]);
    }
}

// Exact comparison: the slightest difference from the input still counts as something to recover
// from.
bool DiffersFrom(const std::vector<Vector3>& a, const std::vector<Vector3>& b)
{
    if (a.size() != b.size())
        return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x() != b[i].x() || a[i].y() != b[i].y() || a[i].z() != b[i].z())
            return true;
    return false;
}

}  // namespace

// Works on the shape kept from the last call; the input p is then only the goal of the recovery.
// Colliding segments are first turned step by step, and if one reaches its limit the turns are
// dropped and segments are laid along the root plane instead. What remains decides the new state:
// pushed, relaxed or recovering. Expects at least two points.
void ResolveCollisions::ResolveSoft(const CollisionScene& scene, const Settings& settings, const std::vector<Vector3>& p,
                                    const Matrix34& t, const Vector3& normal, bool testCoveredRoot,
                                    StrandCollisionState& s, std::vector<Vector3>& q) const
{
    const size_t n = p.size();
    const int32_t m = static_cast<int32_t>(n) - 1;
    // A relaxed strand keeps no push of its own: it starts from its input, which may have moved
    // since the last call (animated hair), else its new points would be handed on untested.
    if (s.currentShape.size() == n && !s.relaxed) {
        if (s.strandTransform != t) {
            // Carries the kept shapes from the old strand frame to the new one, so they follow a
            // moving surface. The old frame must be read before the next line replaces it.
            const Matrix34 d = t * Geometry::Inverse(s.strandTransform);
            s.strandTransform = t;
            for (size_t i = 0; i < n && i < s.deformedShape.size(); ++i)
                s.deformedShape[i] = d * s.deformedShape[i];
            for (size_t i = 0; i < n; ++i)
                s.currentShape[i] = d * s.currentShape[i];
        }
    } else {
        // Drops points that nearly coincide with the last kept one, since segments without length
        // have no direction to turn. The strand is then resampled to n points, because the kept
        // shapes are matched to the input point by point.
        std::vector<Vector3> kept{p[0]};
        for (size_t k = 1; k < n; ++k) {
            const Vector3 delta = p[k] - kept.back();
            if (std::fabs(delta.x()) > 1e-4f || std::fabs(delta.y()) > 1e-4f || std::fabs(delta.z()) > 1e-4f)
                kept.push_back(p[k]);
        }
        if (kept.size() != n) {
            Geometry::LineStrip<3, float> strip(std::move(kept));
            strip.ResampleByKnotIndex(static_cast<uint32_t>(n));
            kept = strip.points();
        }
        s.currentShape = std::move(kept);
        s.deformedShape = s.currentShape;
        s.strandTransform = t;
    }
    if (s.deformedShape.size() != n)
        s.deformedShape = s.currentShape;

    // The turns are relative to currentShape and last for this call only; currentShape itself
    // stays unchanged until the end, so every trial starts from the same base.
    std::vector<StrandCollisionState> records(static_cast<size_t>(std::max(m, 0)));
    std::vector<float> weights(static_cast<size_t>(std::max(m, 0)), 0.0f);
    q = s.currentShape;
    const int32_t affected = settings.affectedSegmentCount;
    const auto isRootCovered = [&](const Vector3& origin) { return testCoveredRoot && scene.IsRootCovered(origin, normal); };

    bool collided = false, fallback = false;
    for (int32_t seg = 0; seg < m && !fallback; ++seg) {
        auto& record = records[static_cast<size_t>(seg)];
        bool hit = scene.SoftRangeCollides(q, seg, seg, normal, &record.axis);
        collided = collided || hit;
        // Close to the root fewer segments are available, and the sum then covers just those.
        const int32_t first = std::max(seg + 1 - affected, 0);
        float weight = 1.0f, sum = 0.0f;
        for (int32_t k = seg; k >= first; --k) {
            weights[static_cast<size_t>(k)] = weight;
            sum += weight;
            weight *= settings.affectedFalloff;
        }
        // With a step of 0.1, a falloff of 0.5 and three segments, the weights are 1, 0.5 and
        // 0.25, their sum is 1.75 and the increment is about 0.057.
        const float increment = settings.angleStep / sum;
        while (hit) {
            // The colliding segment's angle grows in each round, so this limit is what ends the
            // loop when no turn frees it.
            if (record.angle >= settings.angleSegmentMax) {
                fallback = true;
                break;
            }
            for (int32_t k = seg; k >= first; --k) {
                auto& other = records[static_cast<size_t>(k)];
                // A segment that has already been turned keeps its axis, as its angle refers to
                // it.
                if (other.angle == 0.0f)
                    other.axis = record.axis;
                other.angle = std::min(record.angle + increment * weights[static_cast<size_t>(k)], settings.angleSegmentMax);
                record.peakAngle = std::max(record.peakAngle, record.angle);
            }
            RotateStrandSegments(s.currentShape, m, records, q);
            // The turn also moves the segments in front of the colliding one, so the whole turned
            // range has to be free, not just the segment that started it.
            hit = scene.SoftRangeCollides(q, first, seg, normal, nullptr);
        }
    }

    // Goes from root to tip through the unturned shape. Laying one segment moves all behind it,
    // and these are then tested at their new places.
    if (fallback) {
        q = s.currentShape;
        for (int32_t seg = 0; seg < m; ++seg) {
            if (!scene.SoftRangeCollides(q, seg, seg, normal, nullptr) && !isRootCovered(q[static_cast<size_t>(seg)]))
                continue;
            const Vector3 d = q[static_cast<size_t>(seg) + 1] - q[static_cast<size_t>(seg)];
            // Removes the part along the normal and adds a slight lift off the plane. Dividing by
            // the normal's squared length makes this work for a normal that is not of unit length.
            Vector3 flat = d - normal * (Geometry::Dot(d, normal) / Geometry::Dot(normal, normal)) + normal * 1e-4f;
            const auto nearZero = [](const Vector3& v) {
                return std::fabs(v.x()) <= 1e-4f && std::fabs(v.y()) <= 1e-4f && std::fabs(v.z()) <= 1e-4f;
            };
            // A segment along the normal leaves nothing to lay flat, so a perpendicular direction
            // is picked. The first choice vanishes for a normal along X, where the second gives Z:
            // (1, 0, 0) leads to (0, 0, 1).
            if (nearZero(flat)) {
                flat = Vector3(0.0f, normal.z(), -normal.y());
                if (nearZero(flat))
                    flat = Vector3(-normal.z(), 0.0f, normal.x());
            }
            Vector3 direction = Geometry::Normalized(flat) * d.Length();
            // Laid along the plane through a start under the surface (or over a curved surface), the
            // segment can still end inside: the least raise towards the normal that clears it, if any.
            const Vector3 start = q[static_cast<size_t>(seg)], up = Geometry::Normalized(normal), along = Geometry::Normalized(flat);
            if (scene.SoftSegmentCollides(start, start + direction, normal, nullptr)) {
                for (float raise = settings.angleStep; raise <= 0.5f * std::numbers::pi_v<float>; raise += settings.angleStep) {
                    const Vector3 raised = Geometry::Normalized(along * std::cos(raise) + up * std::sin(raise)) * d.Length();
                    if (!scene.SoftSegmentCollides(start, start + raised, normal, nullptr)) {
                        direction = raised;
                        break;
                    }
                }
            }
            // Blends from the laid direction to that of the last affected segment, so the strand
            // does not kink. With 4 affected segments the weights are 1, 0.75, 0.5, 0.25 and 0.
            // Each segment keeps its length, and those further on are only shifted.
            const int32_t last = std::min(seg + affected, m - 1);
            const Vector3 e = q[static_cast<size_t>(last) + 1] - q[static_cast<size_t>(last)];
            // The copy is needed because the loop overwrites the points that the next segment's
            // vector is taken from.
            const std::vector<Vector3> old = q;
            for (int32_t j = seg; j < m; ++j) {
                const int32_t r = j - seg;
                Vector3 g = old[static_cast<size_t>(j) + 1] - old[static_cast<size_t>(j)];
                if (r <= last - seg) {
                    const float w = 1.0f - static_cast<float>(r) / static_cast<float>(affected);
                    g = Geometry::Normalized(direction * w + e * (1.0f - w)) * g.Length();
                }
                q[static_cast<size_t>(j) + 1] = q[static_cast<size_t>(j)] + g;
            }
        }
    }

    // A pushed strand remembers its shape as the start of the next recovery. A relaxed one without
    // a collision passes its input through unchanged.
    if (collided) {
        s.deformedShape = q;
        s.recoveryProgress = 0.0f;
        s.relaxed = false;
    } else if (s.relaxed) {
        s.currentShape = p;
        s.recoveryProgress = 0.0f;
        s.deformedShape = q;
        q = p;
        return;
    } else if (settings.plasticity != 1.0f && DiffersFrom(q, p)) {
        std::vector<Vector3> best = q, candidate(n);
        const float target = std::min(settings.recoveryRate + s.recoveryProgress, 1.0f);
        const float length = PolylineLength(p);
        float r = s.recoveryProgress;
        // Tests the way back in small steps and keeps the furthest free blend; blocked ones are
        // passed over without ending the search. With a rate of 0.01 from 0, the tested values are
        // 0.003, 0.006, 0.009 and 0.01. A rate of 0 leaves the strand where it is.
        while (r < target) {
            r = std::min(r + 0.003f, target);
            float f = recoveryCurve != nullptr ? recoveryCurve->Evaluate(r) : r;
            // Plasticity limits how far the strand returns: at 0.25, and without a curve, full
            // progress blends in only three quarters of the input.
            f *= 1.0f - settings.plasticity;
            candidate[0] = p[0];
            for (size_t k = 1; k < n; ++k)
                candidate[k] = s.deformedShape[k] * (1.0f - f) + p[k] * f;
            const float blendedLength = PolylineLength(candidate);
            if (blendedLength > 0.0f) {
                // Blending two shapes point by point usually shortens the strand, so the segments
                // are stretched to the input's total length. previous keeps the unscaled point,
                // because candidate[k] is overwritten with the scaled one.
                const float factor = length / blendedLength;
                Vector3 previous = candidate[0];
                for (size_t k = 1; k < n; ++k) {
                    const Vector3 segment = (candidate[k] - previous) * factor;
                    previous = candidate[k];
                    candidate[k] = candidate[k - 1] + segment;
                }
            }
            if (!scene.SoftRangeCollides(candidate, 0, m - 1, normal, nullptr)) {
                best = candidate;
                s.recoveryProgress = r;
            }
        }
        // The exact comparison works because the target is clamped to 1.0f and the progress is
        // clamped to the target. Once relaxed, the strand starts from its input in the next call.
        if (s.recoveryProgress == 1.0f) {
            s.relaxed = true;
            s.recoveryProgress = 0.0f;
        }
        q = best;
    }
    // deformedShape is left alone during recovery, so later calls go on blending from the same
    // pushed shape while the collision test starts from the recovered one.
    s.currentShape = q;
}

// Returns false, with the hair's points unwritten, when a precondition, the Embree setup, a
// collision mesh or the strand pass fails.
bool ResolveCollisions::Apply(IHair& target, Span<const HostMeshWithTransform> collisionObjects)
{
    if (!target.HasSurfaceDependency()) {
        TAVRIN_LOG_ERROR("Strands should keep surface dependency");
        return false;
    }
    if (!target.UsesPerStrandTransformations()) {
        TAVRIN_LOG_ERROR("Strands should use per strand transformations");
        return false;
    }
    Settings settings;
    int32_t mode = 0;
    GetValue(ResolveMode, mode);
    settings.mode = mode;
    GetValue(PreserveRotations, settings.preserveRotations);
    GetValue(AngleStep, settings.angleStep);
    GetValue(AngleMax, settings.angleMax);
    GetValue(AngleMaxBackward, settings.angleMaxBackward);
    GetValue(AngleSegmentMax, settings.angleSegmentMax);
    GetValue(Plasticity, settings.plasticity);
    GetValue(RecoveryRate, settings.recoveryRate);
    GetValue(AffectedSegmentCount, settings.affectedSegmentCount);
    GetValue(AffectedFalloff, settings.affectedFalloff);
    // Every angle search advances by the step: a step that does not advance would never end.
    if (!(settings.angleStep > 0.0f)) {
        TAVRIN_LOG_ERROR("The angle step {} is not positive, collisions are not resolved", settings.angleStep);
        return false;
    }
    settings.affectedSegmentCount = std::max(settings.affectedSegmentCount, 1);

    // The rigid modes and soft mode use different parts of the state, so it does not carry over
    // when the mode changes. Soft mode uses the stored states even without preserved rotations;
    // clearing them here makes it start afresh in each call.
    if (!settings.preserveRotations || mode != lastResolveMode)
        strandStates.clear();
    lastResolveMode = mode;

    CollisionScene scene;
    scene.device = rtcNewDevice(nullptr);
    if (scene.device == nullptr) {
        TAVRIN_LOG_ERROR("Embree device create failed");
        return false;
    }
    scene.scene = rtcNewScene(scene.device);
    if (scene.scene == nullptr) {
        TAVRIN_LOG_ERROR("Embree scene create failed");
        return false;
    }
    // Robust arithmetic: a segment that enters exactly through an edge hits a face there, where the
    // fast test can miss both.
    rtcSetSceneFlags(scene.scene, RTC_SCENE_FLAG_ROBUST);

    hair = &target;
    strandGroupTester.SetHair(target);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    const std::string narrowPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    strandGroupTester.SetAllowedGroupSet(narrowPattern.c_str());
    selectionStatus = std::make_unique<HairSelectionStatus>(target, true, true);

    for (int32_t k = 0; k < collisionObjects.size(); ++k) {
        const HostMeshWithTransform& targetCollisionObject = collisionObjects[k];
        if (!TAVRIN_CHECK(IsBeingEdited(targetCollisionObject.mesh)))
            return false;
        const int32_t triangleCount = targetCollisionObject.mesh->GetFaceCount();
        const int32_t vertexCount = targetCollisionObject.mesh->GetVertexCount();
        // One collision object without faces ends the whole call, not just its own part.
        if (triangleCount <= 0)
            return false;
        RTCGeometry geometry = rtcNewGeometry(scene.device, RTC_GEOMETRY_TYPE_TRIANGLE);
        if (geometry == nullptr) {
            TAVRIN_LOG_ERROR("rtcMapBuffer buffer failed");
            return false;
        }
        // Embree may read a vertex with a 16-byte load, so each takes four floats although only
        // three are used; the last one is padding.
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                     4 * sizeof(float), static_cast<size_t>(vertexCount)));
        auto* indices = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                       3 * sizeof(uint32_t), static_cast<size_t>(triangleCount)));
        if (vertices == nullptr || indices == nullptr) {
            rtcReleaseGeometry(geometry);
            TAVRIN_LOG_ERROR("rtcMapBuffer buffer failed");
            return false;
        }
        for (int32_t v = 0; v < vertexCount; ++v) {
            // The rays are cast in the hair's object space, so the transform has to bring the mesh
            // into that same space.
            const Vector3 p = targetCollisionObject.transform * targetCollisionObject.mesh->GetVertex(v);
            vertices[4 * v] = p.x();
            vertices[4 * v + 1] = p.y();
            vertices[4 * v + 2] = p.z();
            vertices[4 * v + 3] = 0.0f;
        }
        for (int32_t f = 0; f < triangleCount; ++f)
            for (int32_t corner = 0; corner < 3; ++corner)
                indices[3 * f + corner] = static_cast<uint32_t>(targetCollisionObject.mesh->GetFaceVertexIndex(f, corner));
        // A geometry must be committed before the scene is. Attaching gives the scene its own
        // reference, so the local one is released right away.
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene.scene, geometry);
        rtcReleaseGeometry(geometry);
    }
    // Builds the acceleration structure once for all objects; rays may be cast only after this.
    rtcCommitScene(scene.scene);

    target.ValidateStrandTransformations(true);
    const int32_t strandCount = std::max(target.GetStrandCount(), 0);
    // States are matched to strands by index alone, so a changed strand count makes them all
    // invalid.
    if (strandStates.size() != static_cast<size_t>(strandCount)) {
        strandStates.clear();
        strandStates.resize(static_cast<size_t>(strandCount));
    }
    target.SetCoordinateSpace(IHair::CoordinateSpace::Object);

    const auto* legacy = dynamic_cast<const IHair__deprecated*>(&target);
    const TriangleMeshAccessHandle mesh = legacy != nullptr ? legacy->GetDistributionMesh() : TriangleMeshAccessHandle();
    // Without an editable distribution mesh the count is 0. Every strand then counts as off the
    // mesh, takes its normal from its frame and skips the covered-root test.
    const int32_t faceCount = IsBeingEdited(mesh) ? mesh->GetFaceCount() : 0;

    // Output points of all strands, strand after strand; the hair is written after the whole pass.
    std::vector<int32_t> pointCounts(static_cast<size_t>(strandCount), 0);
    // If the counts cannot be read they are all set to 0, and each strand is skipped below for
    // having no segment.
    if (strandCount > 0 && !target.GetStrandPointCounts(0, strandCount, pointCounts.data()))
        std::fill(pointCounts.begin(), pointCounts.end(), 0);
    // Running sums of the point counts: 3, 0 and 4 points give 0, 3, 3 and 7. Each strand thus has
    // its own range in output, and threads can write without locking.
    std::vector<size_t> offsets(static_cast<size_t>(strandCount) + 1, 0);
    for (int32_t s = 0; s < strandCount; ++s)
        offsets[static_cast<size_t>(s) + 1] = offsets[static_cast<size_t>(s)] + static_cast<size_t>(std::max(pointCounts[static_cast<size_t>(s)], 0));
    std::vector<Vector3> output(offsets.back());
    // Bytes rather than a vector of bool, whose packed bits would be shared between threads
    // writing neighbouring strands.
    std::vector<uint8_t> processed(static_cast<size_t>(strandCount), 0);
    // The pass works on a copy, so stored states survive a failed pass. Skipped strands keep
    // theirs through it.
    std::vector<StrandCollisionState> states = strandStates;

    const bool succeeded = RunGuarded("ResolveCollisions", [&] {
        ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t first, uint32_t last) {
            std::vector<Vector3> p, q;
            for (uint32_t index = first; index < last; ++index) {
                const int32_t i = static_cast<int32_t>(index);
                if (!strandGroupTester.IsOperatorApplicableToStrand(i) || selectionStatus->IsStrandHidden(i) ||
                    selectionStatus->IsStrandFrozen(i))
                    continue;
                const int32_t n = pointCounts[index];
                // No segment, nothing to test or turn.
                if (n < 2)
                    continue;
                p.resize(static_cast<size_t>(n));
                if (!target.GetStrandPoints(i, 0, n, p.data(), IHair::CoordinateSpace::Object))
                    continue;
                Tavrin::Kavrilon::MeshSurfacePosition position;
                // Set beforehand, so that a query that writes nothing reads as a root off the
                // mesh.
                position.faceIndex = -1;
                target.GetSurfaceDependencies(i, 1, &position);
                const Matrix34 transform = Tavrin::Kavrilon::GetStrandToObjectTransform(target, i);
                // A root off the mesh has no face to ask: its frame's Z stands in for the normal.
                const bool onFace = position.faceIndex >= 0 && position.faceIndex < faceCount &&
                                    !Tavrin::Kavrilon::IsStrandOnStrandDependency(position);
                const Vector3 normal = onFace ? mesh->GetFaceNormal(position.faceIndex) : Geometry::Normalized(transform.ZAxis());
                StrandCollisionState temporary;
                // Without preserved rotations the rigid modes use a throwaway state, so each call
                // starts at angle 0.
                StrandCollisionState& state = settings.preserveRotations || settings.mode == Soft ? states[index] : temporary;
                if (settings.mode == Soft)
                    ResolveSoft(scene, settings, p, transform, normal, onFace, state, q);
                else
                    ResolveRigid(scene, settings, p, normal, onFace, state, q);
                std::copy(q.begin(), q.end(), output.begin() + static_cast<std::ptrdiff_t>(offsets[index]));
                processed[index] = 1;
            }
        });
        return true;
    });
    if (!succeeded)
        return false;
    // From here on the pass has succeeded, so states and points are handed over together.
    strandStates = std::move(states);
    ParallelFor(static_cast<uint32_t>(strandCount), [&](uint32_t first, uint32_t last) {
        // Strands that were filtered out or could not be read are not written, since their range
        // in output holds no result.
        for (uint32_t s = first; s < last; ++s)
            if (processed[s] != 0)
                target.SetStrandPoints(static_cast<int32_t>(s), 0, pointCounts[s], output.data() + offsets[s],
                                       IHair::CoordinateSpace::Object);
    });
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon

/*
 * Keeps strand points at least a chosen distance away from a set of collision meshes.
 * SetTargetCollisionObjects has to run first, because it merges the meshes into the one query that
 * Apply needs. Apply then filters the strands and runs ProcessStrand on them in parallel. Each
 * strand is walked from root to tip, pushed, smoothed, rescaled and, once it is free of contact,
 * eased back toward its input. What a strand carries from one iteration or pass to the next lives
 * in its StrandState, and results reach the hair only at the end.
 */
#include "operators/shaping/pushawayfromsurface.h"

#include <algorithm>
#include <cmath>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/linestrip.h"
#include "geometry/native/nurbscurve.h"
#include "nativetools/assert.h"
#include "nativetools/parallel.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// A sum over the points, not an average, so values compare only between shapes of the same strand.
// Points beyond the shorter list are ignored.
float GetTotalDisplacement(const std::vector<Vector3>& a, const std::vector<Vector3>& b)
{
    float sum = 0.0f;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        sum += Geometry::Distance(a[i], b[i]);
    return sum;
}

// Dividing by the squared length of the normal lets it have any length except zero.
Vector3 ProjectOntoPlane(const Vector3& point, const Vector3& planePoint, const Vector3& normal)
{
    return point - normal * (Geometry::Dot(point - planePoint, normal) / Geometry::Dot(normal, normal));
}

}  // namespace

const Core::OperatorDefinition& PushAwayFromSurface::GetOperatorDefinition()
{
    return GetPushAwayFromSurfaceOperatorDefinition();
}

PushAwayFromSurface::PushAwayFromSurface() = default;
PushAwayFromSurface::~PushAwayFromSurface() = default;

void PushAwayFromSurface::SetSinglePassSettings()
{
    preserveStrandStates = false;
    iterationCount = 1;
    smoothing = 0.0f;
    // With a ratio of 0 a shortened strand is never stretched back, while one that grew is still
    // scaled down to its input length.
    minimumLengthRatio = 0.0f;
    preserveSegmentLength = true;
    relaxationSpeed = 0.0f;
    retainedPushFraction = 0.0f;
}

void PushAwayFromSurface::SetTargetCollisionObjects(Span<const HostMeshWithTransform> objects, int32_t targetIndex)
{
    // Old data and range go first, so each early return below leaves no query and Apply returns
    // false.
    collisionData.reset();
    targetFaceBegin = 0;
    targetFaceEnd = 0;
    std::vector<Vector3d> vertices;
    std::vector<int32_t> faces;
    for (int32_t k = 0; k < objects.size(); ++k) {
        const HostMeshWithTransform& targetCollisionObject = objects[k];
        if (!TAVRIN_CHECK(IsBeingEdited(targetCollisionObject.mesh)))
            return;
        const int32_t triangleCount = targetCollisionObject.mesh->GetFaceCount();
        if (triangleCount <= 0)
            continue;
        // Both bases are taken before this mesh is appended. After a first mesh of 8 vertices and
        // 12 triangles, corner index 0 of the second becomes 8 and its faces start at 12.
        const int32_t vertexBase = static_cast<int32_t>(vertices.size());
        const int32_t faceBase = static_cast<int32_t>(faces.size() / 3);
        // The range is half-open: a target of 20 triangles after 12 others gets 12 to 32. With
        // index -1, or a target without triangles, it stays 0 to 0 and matches no face.
        if (k == targetIndex) {
            targetFaceBegin = faceBase;
            targetFaceEnd = faceBase + triangleCount;
        }
        const int32_t vertexCount = targetCollisionObject.mesh->GetVertexCount();
        for (int32_t v = 0; v < vertexCount; ++v) {
            const Vector3 p = targetCollisionObject.transform * targetCollisionObject.mesh->GetVertex(v);
            vertices.emplace_back(p.x(), p.y(), p.z());
        }
        for (int32_t f = 0; f < triangleCount; ++f)
            for (int32_t corner = 0; corner < 3; ++corner)
                faces.push_back(targetCollisionObject.mesh->GetFaceVertexIndex(f, corner) + vertexBase);
    }
    if (faces.empty())
        return;
    auto data = std::make_unique<CollisionMeshData>();
    data->query = std::make_unique<TriangleMeshQuery>(std::move(vertices), std::move(faces));
    collisionData = std::move(data);
}

Vector3 PushAwayFromSurface::KeepSegmentLength(const Vector3& c, const Vector3& prev, const Vector3& pushed,
                                               const Vector3& dir)
{
    const float length = Geometry::Distance(c, prev);
    // q is the point of the plane nearest to prev, so h2 is the squared distance from prev to the
    // plane and b is what remains of the squared segment length for moving within the plane. A
    // length of 5 and a plane 3 away give b = 16, a step of 4 from q.
    const Vector3 q = ProjectOntoPlane(prev, pushed, dir);
    const float h2 = (q - prev).LengthSquared();
    const float b = length * length - h2;
    if (b > 0.0f) {
        // The double cross product points against the in-plane part of c - prev, hence the
        // subtraction: the segment keeps the side it was leaning to.
        const Vector3 t = Geometry::Normalized(Geometry::Cross(Geometry::Cross(c - prev, dir), dir));
        return q - t * std::sqrt(b);
    }
    // The plane is out of reach, so the segment points straight at it at full length and the point
    // stops short of the plane.
    return prev + Geometry::Normalized(q - prev) * length;
}

bool PushAwayFromSurface::ProcessStrand(int32_t s, const Matrix34& transform, std::vector<Vector3>& input,
                                        StrandState& state) const
{
    const int32_t n = Tavrin::Kavrilon::GetStrandPointCount(*hair, s);
    // Without a segment there is nothing to push: the root never moves.
    if (n < 2)
        return false;
    // The buffer is reused across the strands of one parallel range, so it is resized for each
    // strand.
    input.resize(static_cast<size_t>(n));
    if (!hair->GetStrandPoints(s, 0, n, input.data(), IHair::CoordinateSpace::Object))
        return false;

    // A state with a matching point count continues from its own points, not from the new input.
    // The input then serves only to measure displacement and to build the relaxation target.
    if (state.points.size() == static_cast<size_t>(n)) {
        if (transform != state.strandTransform) {
            // Undoes the old strand transform and applies the new one, so stored shapes follow a
            // strand whose root frame moved. The relaxation shapes must move along, or the blend
            // would pull the strand back to its old place.
            const Matrix34 m = transform * Geometry::Inverse(state.strandTransform);
            state.strandTransform = transform;
            for (Vector3& p : state.points)
                p = m * p;
            if (!state.relaxStart.empty() && !state.relaxTarget.empty()) {
                for (Vector3& p : state.relaxStart)
                    p = m * p;
                for (Vector3& p : state.relaxTarget)
                    p = m * p;
            }
        }
    } else {
        // The first pass, or a changed point count, starts from the input. inputLength is set only
        // here and stays the reference for later length limits.
        state = StrandState();
        state.points = input;
        state.strandTransform = transform;
        state.inputLength = Geometry::GetPolylineLength(input);
    }

    const TriangleMeshQuery& query = *collisionData->query;
    std::vector<Vector3>& points = state.points;
    std::vector<Vector3> smoothed;
    for (int32_t iteration = 0; iteration < iterationCount; ++iteration) {
        // The collided flag still holds the result of the previous iteration here, so relaxation
        // advances only after an iteration without contact.
        if (state.relaxProgress < 1.0f && !state.collided && state.relaxStart.size() == points.size() &&
            state.relaxTarget.size() == points.size()) {
            // Dividing by the iteration count makes the speed a per-pass amount: 0.02 over 3
            // iterations adds about 0.0067 each time.
            state.relaxProgress = std::min(state.relaxProgress + relaxationSpeed / static_cast<float>(iterationCount), 1.0f);
            const float p = state.relaxProgress;
            // Ease-in and ease-out whose halves meet at 0.5: a progress of 0.25 gives 0.125 and
            // 0.75 gives 0.875.
            const float e = p <= 0.5f ? 2.0f * p * p : 1.0f - 2.0f * (1.0f - p) * (1.0f - p);
            for (size_t i = 1; i < points.size(); ++i)
                points[i] = state.relaxStart[i] * (1.0f - e) + state.relaxTarget[i] * e;
        }
        state.collided = false;

        // The walk keeps the previous point both before and after its move. Each point is first
        // placed by its old offset from the moved predecessor, so a push near the root carries the
        // rest of the strand with it.
        Vector3 prevOld = points[0], prevNew = points[0];
        for (int32_t j = 1; j < n; ++j) {
            const Vector3 q = points[static_cast<size_t>(j)];
            Vector3 c = prevNew + (q - prevOld);
            ClosestPoint closest;
            const double sd = query.GetSignedDistance(Vector3d(c.x(), c.y(), c.z()), closest);
            // The target object (the hair's own surface) pushes nothing, also from inside.
            const bool ignored = ignoreTargetObject && closest.face >= targetFaceBegin && closest.face < targetFaceEnd;
            // The curve is sampled by position along the strand, so 5 points read it at 0.25, 0.5,
            // 0.75 and 1.
            float d = ignored ? 0.0f : distance;
            if (distanceCurve != nullptr && d != 0.0f)
                d *= distanceCurve->Evaluate(static_cast<float>(j) / static_cast<float>(n - 1));
            const float signedDistance = static_cast<float>(sd);
            // The small margin keeps points that already sit at the wanted distance from counting
            // as collisions again through rounding, which would hold off relaxation.
            if (!ignored && std::isfinite(signedDistance) && signedDistance + 0.0001f < d) {
                state.collided = true;
                const Vector3 surfacePoint(static_cast<float>(closest.point.x()), static_cast<float>(closest.point.y()),
                                           static_cast<float>(closest.point.z()));
                // From inside the mesh this vector points deeper in, so it is flipped to lead
                // outward.
                Vector3 dir = Geometry::Normalized(c - surfacePoint);
                if (signedDistance < 0.0f)
                    dir = -dir;
                // A point 0.05 inside with a wanted distance of 0.1 has a signed distance of -0.05
                // and moves 0.15 outward.
                Vector3 pushed = c + dir * (d - signedDistance);
                if (preserveSegmentLength)
                    pushed = KeepSegmentLength(c, prevNew, pushed, dir);
                c = pushed;
            }
            points[static_cast<size_t>(j)] = c;
            prevOld = q;
            prevNew = c;
        }

        smoothed = points;
        if (state.collided && smoothing > 0.0f)
            Geometry::SmoothByNurbsFit(smoothed, smoothing);
        const float length = Geometry::GetPolylineLength(smoothed);
        // If either length is zero there is no usable ratio, and the pushed points stay as they
        // are, without smoothing.
        if (length > 0.0f && state.inputLength > 0.0f) {
            points = smoothed;
            const float ratio = length / state.inputLength;
            // Limits the length by scaling about the root. For an input length of 10, a length of
            // 12.5 gets a scale of 0.8; with a minimum ratio of 0.5, a length of 4 gets 1.25 and
            // ends at 5.
            float scale = 1.0f;
            if (ratio > 1.0f)
                scale = 1.0f / ratio;
            else if (ratio < minimumLengthRatio)
                scale = minimumLengthRatio / ratio;
            if (scale != 1.0f)
                for (size_t i = 1; i < points.size(); ++i)
                    points[i] = points[0] + (points[i] - points[0]) * scale;
        }

        if (state.collided) {
            const float m = GetTotalDisplacement(points, input);
            state.maxDisplacement = std::max(state.maxDisplacement, m);
            // A push that ended where the strand already was leaves nothing to relax.
            const float r = m > 0.0f ? retainedPushFraction * state.maxDisplacement / m : 1.0f;
            if (r >= 1.0f) {
                state.relaxProgress = 1.0f;
            } else {
                // Each new contact restarts the relaxation from the shape just reached.
                state.relaxProgress = 0.0f;
                state.relaxStart = points;
                state.relaxTarget.resize(points.size());
                for (size_t i = 0; i < points.size(); ++i)
                    state.relaxTarget[i] = input[i] * (1.0f - r) + points[i] * r;
            }
        }
    }
    return true;
}

bool PushAwayFromSurface::Apply(IHair& target)
{
    hair = &target;
    target.ValidateStrandTransformations(true);
    if (collisionData == nullptr || collisionData->query == nullptr)
        return false;
    if (!preserveStrandStates)
        strandStates.clear();
    target.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    const int32_t strandCount = target.GetStrandCount();
    // States are matched to strands by index alone, so a changed strand count drops them all.
    if (strandStates.size() != static_cast<size_t>(std::max(strandCount, 0))) {
        strandStates.clear();
        strandStates.resize(static_cast<size_t>(std::max(strandCount, 0)));
    }
    strandGroupTester.SetHair(target);
    strandGroupTester.SetAllowedGroupSet(strandGroupPattern.c_str());
    selectionStatus = std::make_unique<HairSelectionStatus>(target, true, true);

    // States are worked on in a copy and the hair is written only after the whole pass succeeded.
    std::vector<StrandState> states = strandStates;
    // One byte per strand, because threads may write neighbouring elements at once, which the
    // packed bits of std::vector<bool> would not allow.
    std::vector<uint8_t> processed(states.size(), 0);
    const bool succeeded = RunGuarded("PushAwayFromSurface", [&] {
        ParallelFor(static_cast<uint32_t>(states.size()), [&](uint32_t first, uint32_t last) {
            const int32_t count = static_cast<int32_t>(last - first);
            std::vector<Matrix34> transforms(static_cast<size_t>(count));
            // Transforms are fetched once for the whole range and indexed from its start. If the
            // fetch fails, identity is used for each strand in it.
            if (!target.GetStrandToObjectTransforms(static_cast<int32_t>(first), count, transforms.data()))
                std::fill(transforms.begin(), transforms.end(), Matrix34::Identity());
            std::vector<Vector3> input;
            for (uint32_t s = first; s < last; ++s) {
                const int32_t strand = static_cast<int32_t>(s);
                // Strands skipped by these filters keep their earlier state and are not written
                // back.
                if (!strandGroupTester.IsOperatorApplicableToStrand(strand))
                    continue;
                if (selectedStrandsOnly && !selectionStatus->IsStrandSelected(strand))
                    continue;
                if (selectionStatus->IsStrandHidden(strand) || selectionStatus->IsStrandFrozen(strand))
                    continue;
                if (ProcessStrand(strand, transforms[s - first], input, states[s]))
                    processed[s] = 1;
            }
        });
        return true;
    });
    // On failure the earlier states stay in place and no strand has been written.
    if (!succeeded)
        return false;
    strandStates = std::move(states);
    ParallelFor(static_cast<uint32_t>(strandStates.size()), [&](uint32_t first, uint32_t last) {
        for (uint32_t s = first; s < last; ++s)
            if (processed[s] != 0)
                target.SetStrandPoints(static_cast<int32_t>(s), 0, static_cast<int32_t>(strandStates[s].points.size()),
                                       strandStates[s].points.data(), IHair::CoordinateSpace::Object);
    });
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon

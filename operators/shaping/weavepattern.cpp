/*
 * Keeps the curves of one weave cell and works out, for each rotation of an n-sided cell, where
 * curve ends meet its edges and where curve points lie in its triangles. New curves enter through
 * SetCurves or SetCellCurves, which drop the derived records. The getters rebuild them on demand:
 * ValidateBoundaryCurves fills the edge data of all rotations at once,
 * ValidateBarycentricCurvePoints adds the more detailed data for one rotation. Returned references
 * and pointers lead into these caches, so they must not be kept across a change of the curves or
 * of the side count.
 */
#include "operators/shaping/weavepattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "core/definitions/operatordefinitions.h"
#include "hair/appendpolylinemesh.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;

// Runs 64-bit FNV-1a over the four bytes of the value and mixes the result into the running hash.
// The bytes are taken by shifting, lowest first, so the result does not depend on the machine's
// byte order. The mixing depends on sequence: the same values in another order generally give
// another hash.
uint64_t CombineHash(uint64_t hash, int32_t value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    uint64_t f = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i) {
        f ^= (bits >> (8 * i)) & 0xFFu;
        f *= 1099511628211ull;
    }
    hash ^= f + 0x9E3779B9ull + (hash << 6) + (hash >> 2);
    return hash;
}

namespace {

// Gives the getters that return references something lasting to refer to when no record can be
// built; all its lists are empty.
const WeavePattern::BoundaryCurves& EmptyRecord()
{
    static const WeavePattern::BoundaryCurves record;
    return record;
}

// Squared planar distance from p to the segment, with the clamped projection parameter.
float SegmentDistanceSquared(const Vector3& p, const Vector2& a, const Vector2& b, float& parameter)
{
    const float dx = b.x() - a.x(), dy = b.y() - a.y();
    const float lengthSquared = dx * dx + dy * dy;
    // A segment of zero length keeps parameter 0 and is measured as the point a, which avoids the
    // division by zero. Clamping makes points beyond an end measure to that corner: for the
    // segment (0, 0) to (1, 0), the point (1.2, 0) gives parameter 1 and squared distance 0.04.
    parameter = 0.0f;
    if (lengthSquared > 0.0f)
        parameter = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / lengthSquared, 0.0f, 1.0f);
    const float x = a.x() + parameter * dx - p.x(), y = a.y() + parameter * dy - p.y();
    return x * x + y * y;
}

}  // namespace

const Core::ParameterContainerDefinition& WeavePattern::GetDefinition()
{
    return GetWeavePatternParameterContainerDefinition();
}

WeavePattern::WeavePattern() : Core::ParameterContainer(GetDefinition()) {}

WeavePattern::~WeavePattern() = default;

int32_t WeavePattern::GetBoundaryCount() const
{
    // The cell has four sides if GetValue leaves n unwritten.
    int32_t n = 4;
    GetValue(BoundaryCount, n);
    return n;
}

bool WeavePattern::SetCurves(const std::vector<const Tavrin::Kavrilon::IHostCurve*>& curves,
                             const std::vector<Geometry::Matrix34>& transforms, int32_t sampleCount, float width,
                             float height)
{
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    // The old curves and their records stay in place.
    if (!(width > 0.0f) || !(height > 0.0f)) {
        TAVRIN_LOG_WARNING("Weave pattern: the reference shape size {} x {} is not positive; curves kept", width,
                           height);
        return false;
    }
    Geometry::PolylineMesh sampled;
    Tavrin::Kavrilon::SampleCurveAtTransforms(curves, transforms, std::max(sampleCount, 2), sampled);
    // Moves a shape centred on the origin into the unit cell. z is divided by the width as well,
    // but not shifted. With width 2 and height 4, the point (1, -2, 0.5) becomes (1, 0, 0.25).
    for (uint32_t i = 0; i < sampled.GetVertexCount(); ++i) {
        Vector3& v = sampled.GetVertex(i);
        v = Vector3((v.x() + 0.5f * width) / width, (v.y() + 0.5f * height) / height, v.z() / width);
    }
    SetCellCurves(sampled);
    return true;
}

void WeavePattern::SetCellCurves(const Geometry::PolylineMesh& curves)
{
    curves_ = curves;
    // An empty list makes the next getter rebuild the records. The corner points can stay, as they
    // depend on the side count alone.
    boundaryCurves_.clear();
}

void WeavePattern::CopyCurvesToHair(IHair2__deprecated& hair) const
{
    // Clears the hair first, because the curves are appended to whatever it holds.
    hair.FreeAllData();
    Tavrin::Kavrilon::AppendPolylineMeshToHair(curves_, hair);
}

const std::vector<Vector2>& WeavePattern::GetBoundaryPoints()
{
    const int32_t n = GetBoundaryCount();
    if (n < 3) {
        boundaryPoints_.clear();
        return boundaryPoints_;
    }
    // The number of cached corners doubles as the validity check: a changed side count no longer
    // matches and leads to a rebuild.
    if (static_cast<int32_t>(boundaryPoints_.size()) == n)
        return boundaryPoints_;
    boundaryPoints_.clear();
    float minX = std::numeric_limits<float>::max(), maxX = -minX, minY = minX, maxY = -minX;
    // The angle falls from step to step, so the corners run clockwise with y pointing up. For four
    // sides the angles are 225, 135, 45 and -45 degrees, which after the scaling below become the
    // corners (0, 0), (0, 1), (1, 1), (1, 0).
    for (int32_t j = n - 1; j >= 0; --j) {
        const float angle = static_cast<float>(j) * 6.2831855f / static_cast<float>(n) - 0.7853982f;
        const Vector2 p(std::cos(angle), std::sin(angle));
        boundaryPoints_.push_back(p);
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    for (Vector2& p : boundaryPoints_) {
        p.x() = p.x() / (maxX - minX) + 0.5f;
        p.y() = p.y() / (maxY - minY) + 0.5f;
    }
    return boundaryPoints_;
}

// Returns false only for fewer than 3 sides. Otherwise the records of all n rotations exist
// afterwards, so any rotation wrapped into 0 to n - 1 is a valid index.
bool WeavePattern::ValidateBoundaryCurves()
{
    const int32_t n = GetBoundaryCount();
    if (n < 3) {
        TAVRIN_LOG_WARNING("Weave pattern: a cell needs at least 3 sides, not {}", n);
        boundaryCurves_.clear();
        return false;
    }
    if (static_cast<int32_t>(boundaryCurves_.size()) == n)
        return true;
    TAVRIN_LOG_VERBOSE("Generating boundary curves for guides pattern");
    const std::vector<Vector2>& cell = GetBoundaryPoints();
    const int32_t curveCount = static_cast<int32_t>(curves_.GetStripCount());
    // Starts from blank records, which also discards barycentric data computed for an earlier side
    // count.
    boundaryCurves_.assign(static_cast<size_t>(n), BoundaryCurves());
    for (int32_t r = 0; r < n; ++r) {
        BoundaryCurves& record = boundaryCurves_[static_cast<size_t>(r)];
        record.edgePoints.assign(static_cast<size_t>(n), {});
        record.curveEnds.assign(static_cast<size_t>(curveCount), {BoundaryPointId(), BoundaryPointId()});
        std::vector<BoundaryPointId> slots(static_cast<size_t>(curveCount));
        for (int32_t c = 0; c < curveCount; ++c) {
            const uint32_t strip = static_cast<uint32_t>(c);
            const int32_t count = curves_.GetStripVertexCount(strip);
            if (count <= 0)
                continue;
            const int32_t first = curves_.GetStripFirstVertexIndex(strip);
            const Vector3 ends[2] = {curves_.GetVertex(static_cast<uint32_t>(first)),
                                     curves_.GetVertex(static_cast<uint32_t>(first + count - 1))};
            for (int32_t j = 0; j < n; ++j) {
                // Edge h of rotation r is side (r + h) % n of the cell. With n = 4 and r = 1, the
                // loop visits h = 1, 2, 3, 0, which are the sides 2, 3, 0, 1.
                const int32_t h = (j + r) % n;
                const Vector2& a = cell[static_cast<size_t>((r + h) % n)];
                const Vector2& b = cell[static_cast<size_t>((r + h + 1) % n)];
                for (int e = 0; e < 2; ++e) {
                    float parameter = 0.0f;
                    // The limit is a squared distance, so an end counts as touching within about
                    // 0.045 cell units. An end near a corner can touch two edges and then gets a
                    // point on each; curveEnds keeps the one found last.
                    if (!(SegmentDistanceSquared(ends[e], a, b, parameter) < 0.002f))
                        continue;
                    auto& list = record.edgePoints[static_cast<size_t>(h)];
                    // The id is taken before the push, when the list size equals the index the new
                    // point will get.
                    const BoundaryPointId id{h, static_cast<int32_t>(list.size())};
                    BoundaryCurvePoint point{c, h, e == 0, parameter, BoundaryPointId()};
                    BoundaryPointId& slot = slots[static_cast<size_t>(c)];
                    // The slot remembers the curve's first hit. A later hit is linked with it in
                    // both directions, through edge and index instead of a pointer, since
                    // push_back may move the stored points.
                    if (slot.IsNone()) {
                        slot = id;
                    } else {
                        point.otherEnd = slot;
                        record.edgePoints[static_cast<size_t>(slot.edge)][static_cast<size_t>(slot.index)].otherEnd =
                            id;
                    }
                    list.push_back(point);
                    record.curveEnds[static_cast<size_t>(c)][static_cast<size_t>(e)] = id;
                }
            }
        }
        record.sortedEdgePoints.assign(static_cast<size_t>(n), {});
        for (int32_t h = 0; h < n; ++h) {
            const auto& list = record.edgePoints[static_cast<size_t>(h)];
            auto& sorted = record.sortedEdgePoints[static_cast<size_t>(h)];
            // Sorts indices and leaves the points in place, because every BoundaryPointId refers
            // to a position in the unsorted list.
            for (int32_t i = 0; i < static_cast<int32_t>(list.size()); ++i)
                sorted.push_back(i);
            std::sort(sorted.begin(), sorted.end(), [&list](int32_t x, int32_t y) {
                return list[static_cast<size_t>(x)].edgeParameter < list[static_cast<size_t>(y)].edgeParameter;
            });
        }
    }
    // Hashes which curve ends follow one another around the unrotated cell, not where they lie. An
    // end that slides along its edge without passing another one leaves the hash as it was.
    uint64_t hash = 0;
    const BoundaryCurves& zero = boundaryCurves_[0];
    for (int32_t e = 0; e < n; ++e) {
        for (int32_t index : zero.sortedEdgePoints[static_cast<size_t>(e)]) {
            const BoundaryCurvePoint& p = zero.edgePoints[static_cast<size_t>(e)][static_cast<size_t>(index)];
            hash = CombineHash(hash, p.curveIndex);
            hash = CombineHash(hash, p.isStart ? 1 : 0);
        }
    }
    topologyHash_ = static_cast<uint32_t>(hash & 0xFFFFFFFFull);
    return true;
}

// Fills the barycentric data of a single rotation the first time it is asked for, on top of the
// edge records that must exist by then.
bool WeavePattern::ValidateBarycentricCurvePoints(int32_t rotation)
{
    if (!ValidateBoundaryCurves())
        return false;
    const int32_t n = GetBoundaryCount();
    const int32_t r = PositiveModulo(rotation, n);
    BoundaryCurves& record = boundaryCurves_[static_cast<size_t>(r)];
    const int32_t curveCount = static_cast<int32_t>(curves_.GetStripCount());
    // A filled list means the work is done. Without curves the list would stay empty forever, so
    // that case ends here as well.
    if (!record.barycentricCurves.empty() || curveCount == 0)
        return true;
    TAVRIN_LOG_VERBOSE("");
    const std::vector<Vector2>& cell = GetBoundaryPoints();
    std::vector<std::array<int32_t, 3>> fan;
    // Splits the cell into n - 2 triangles that share corner r. With n = 4 and r = 1 these are {1,
    // 2, 3} and {1, 3, 0}.
    for (int32_t i = r + 1; i <= r + n - 2; ++i)
        fan.push_back({r, i % n, (i + 1) % n});
    // Keyed by the smaller corner first, so a diagonal shared by two triangles is counted once in
    // the averages below.
    std::map<std::pair<int32_t, int32_t>, float> edges;
    for (const auto& t : fan)
        for (int k = 0; k < 3; ++k) {
            const int32_t a = t[static_cast<size_t>(k)], b = t[static_cast<size_t>((k + 1) % 3)];
            const Vector2 d = cell[static_cast<size_t>(b)] - cell[static_cast<size_t>(a)];
            edges[{std::min(a, b), std::max(a, b)}] = d.Length();
        }
    std::vector<float> sums(static_cast<size_t>(n), 0.0f), counts(static_cast<size_t>(n), 0.0f);
    for (const auto& [pair, length] : edges) {
        sums[static_cast<size_t>(pair.first)] += length;
        sums[static_cast<size_t>(pair.second)] += length;
        counts[static_cast<size_t>(pair.first)] += 1.0f;
        counts[static_cast<size_t>(pair.second)] += 1.0f;
    }
    // The scale of a corner is the mean length of the fan edges meeting there. In the unit square
    // with r = 0, corners 0 and 2 have two sides and the diagonal, (1 + 1 + 1.414) / 3 = 1.138,
    // and the other two have 1.
    std::vector<float> scales(static_cast<size_t>(n), 0.0f);
    for (int32_t i = 0; i < n; ++i)
        if (counts[static_cast<size_t>(i)] > 0.0f)
            scales[static_cast<size_t>(i)] = sums[static_cast<size_t>(i)] / counts[static_cast<size_t>(i)];
    record.barycentricCurves.assign(static_cast<size_t>(curveCount), {});
    for (int32_t c = 0; c < curveCount; ++c) {
        const uint32_t strip = static_cast<uint32_t>(c);
        const int32_t first = curves_.GetStripFirstVertexIndex(strip);
        const int32_t count = curves_.GetStripVertexCount(strip);
        auto& list = record.barycentricCurves[static_cast<size_t>(c)];
        list.reserve(static_cast<size_t>(std::max(count, 0)));
        for (int32_t i = 0; i < count; ++i) {
            const Vector3& p = curves_.GetVertex(static_cast<uint32_t>(first + i));
            BarycentricCurvePoint point;
            // Stops at the first triangle without a negative weight. A point outside all of them
            // keeps the last triangle, with weights that extrapolate beyond it.
            for (int32_t t = 0; t < static_cast<int32_t>(fan.size()); ++t) {
                const auto& tri = fan[static_cast<size_t>(t)];
                const Vector2& A = cell[static_cast<size_t>(tri[0])];
                const Vector2 u = cell[static_cast<size_t>(tri[1])] - A, v = cell[static_cast<size_t>(tri[2])] - A;
                const Vector2 w = Vector2(p.x(), p.y()) - A;
                const float uu = Dot(u, u), vv = Dot(v, v), uv = Dot(u, v), wu = Dot(w, u), wv = Dot(w, v);
                // Solves w = wb * u + wc * v through dot products. In the unit square with r = 0,
                // the point (0.25, 0.5) gives d = 1, wb = 0.25 and wc = 0.25, so the weights are
                // 0.5, 0.25 and 0.25.
                const float d = uu * vv - uv * uv;
                const float wb = (wu * vv - wv * uv) / d, wc = (wv * uu - wu * uv) / d;
                point.triangleIndex = t;
                point.weights[0] = 1.0f - wb - wc;
                point.weights[1] = wb;
                point.weights[2] = wc;
                if (point.weights[0] >= 0.0f && wb >= 0.0f && wc >= 0.0f)
                    break;
            }
            const auto& tri = fan[static_cast<size_t>(point.triangleIndex)];
            const float scale = point.weights[0] * scales[static_cast<size_t>(tri[0])] +
                                point.weights[1] * scales[static_cast<size_t>(tri[1])] +
                                point.weights[2] * scales[static_cast<size_t>(tri[2])];
            // Stores the height relative to the edge length blended at this point. For the weights
            // 0.5, 0.25, 0.25 above the scale is about 1.10, so z = 0.11 gives roughly 0.1. A zero
            // scale yields 0 and avoids the division.
            point.heightRatio = scale != 0.0f ? p.z() / scale : 0.0f;
            list.push_back(point);
        }
    }
    return true;
}

// Builds the edge records if needed and returns null when the cell has too few sides. The
// barycentric list of the record may still be empty.
const WeavePattern::BoundaryCurves* WeavePattern::GetRecord(int32_t rotation)
{
    if (!ValidateBoundaryCurves())
        return nullptr;
    return &boundaryCurves_[static_cast<size_t>(PositiveModulo(rotation, GetBoundaryCount()))];
}

const WeavePattern::BoundaryCurves& WeavePattern::GetBarycentricCurvePoints(int32_t rotation)
{
    if (!ValidateBarycentricCurvePoints(rotation))
        return EmptyRecord();
    // Cannot be null here, as the validation above has already succeeded for the same side count.
    return *GetRecord(rotation);
}

const std::vector<std::array<WeavePattern::BoundaryPointId, 2>>& WeavePattern::GetCurveEnds(int32_t rotation)
{
    const BoundaryCurves* record = GetRecord(rotation);
    return record ? record->curveEnds : EmptyRecord().curveEnds;
}

const std::vector<std::vector<WeavePattern::BoundaryCurvePoint>>& WeavePattern::GetEdgePoints(int32_t rotation)
{
    const BoundaryCurves* record = GetRecord(rotation);
    return record ? record->edgePoints : EmptyRecord().edgePoints;
}

// An id is valid only for the rotation it came from; with another rotation the same numbers name a
// different point or none. Null also stands for an id that is none or out of range.
const WeavePattern::BoundaryCurvePoint* WeavePattern::GetEdgePoint(int32_t rotation, BoundaryPointId id)
{
    const BoundaryCurves* record = GetRecord(rotation);
    if (!record || id.IsNone() || id.edge >= static_cast<int32_t>(record->edgePoints.size()))
        return nullptr;
    const auto& list = record->edgePoints[static_cast<size_t>(id.edge)];
    return id.index < static_cast<int32_t>(list.size()) ? &list[static_cast<size_t>(id.index)] : nullptr;
}

const WeavePattern::BoundaryCurvePoint* WeavePattern::FindNearestEdgePoint(int32_t rotation, int32_t edge,
                                                                           float parameter)
{
    const BoundaryCurves* record = GetRecord(rotation);
    if (!record || edge < 0 || edge >= static_cast<int32_t>(record->sortedEdgePoints.size()))
        return nullptr;
    const auto& sorted = record->sortedEdgePoints[static_cast<size_t>(edge)];
    const auto& list = record->edgePoints[static_cast<size_t>(edge)];
    if (sorted.empty())
        return nullptr;
    float best = std::numeric_limits<float>::max();
    size_t previous = 0;
    // Relies on the ascending order: the distances shrink up to the closest point and then grow,
    // so the first one that is no smaller ends the search. For points at 0.1, 0.4, 0.9 and
    // parameter 0.5 the distances are 0.4, 0.1, 0.4, and the point at 0.4 is returned.
    for (size_t i = 0; i < sorted.size(); ++i) {
        const float distance = std::fabs(list[static_cast<size_t>(sorted[i])].edgeParameter - parameter);
        if (!(distance < best))
            return &list[static_cast<size_t>(sorted[previous])];
        best = distance;
        previous = i;
    }
    // Reached when the distance shrank all the way, so the last point on the edge is the closest.
    return &list[static_cast<size_t>(sorted.back())];
}

// Being const, this only looks up what exists: it returns null until another getter has built the
// records for the present side count.
const WeavePattern::BoundaryCurves* WeavePattern::FindBoundaryCurves(int32_t rotation) const
{
    const int32_t n = GetBoundaryCount();
    if (n < 3 || static_cast<int32_t>(boundaryCurves_.size()) != n)
        return nullptr;
    return &boundaryCurves_[static_cast<size_t>(PositiveModulo(rotation, n))];
}

uint32_t WeavePattern::GetTopologyHash()
{
    // The hash is computed as part of building the records, so they have to be brought up to date
    // first.
    ValidateBoundaryCurves();
    return topologyHash_;
}

}  // namespace Tavrin::Plugins::Kavrilon

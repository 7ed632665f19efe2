// Texture space to target surface: the flat texture mesh, its triangles paired with the target's,
// the lookup grid, and the mapping of source curves.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "operators/shaping/weaver.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// Per vertex, the mean length of the distinct triangle edges that meet at it.
std::vector<float> ComputeVertexAverageEdgeLengths(const Geometry::PolygonMesh& mesh,
                                                   const std::vector<Geometry::Triangle>& triangles)
{
    const uint32_t n = mesh.GetVertexCount();
    // Keyed by the smaller index first, so an edge shared by two triangles counts once. In a quad
    // split into two triangles, the diagonal would otherwise weigh double in the means at its
    // ends.
    std::map<std::pair<int32_t, int32_t>, float> edges;
    for (const auto& t : triangles)
        for (int k = 0; k < 3; ++k) {
            const int32_t a = t[static_cast<size_t>(k)], b = t[static_cast<size_t>((k + 1) % 3)];
            if (a < 0 || b < 0 || static_cast<uint32_t>(a) >= n || static_cast<uint32_t>(b) >= n)
                continue;
            edges.try_emplace({std::min(a, b), std::max(a, b)},
                              (mesh.GetVertex(static_cast<uint32_t>(a)) - mesh.GetVertex(static_cast<uint32_t>(b))).Length());
        }
    std::vector<float> sums(n, 0.0f), counts(n, 0.0f), scales(n, 0.0f);
    for (const auto& [pair, length] : edges) {
        sums[static_cast<size_t>(pair.first)] += length;
        sums[static_cast<size_t>(pair.second)] += length;
        counts[static_cast<size_t>(pair.first)] += 1.0f;
        counts[static_cast<size_t>(pair.second)] += 1.0f;
    }
    // A vertex that no triangle uses keeps a scale of 0, so users must test for it before
    // dividing.
    for (uint32_t i = 0; i < n; ++i)
        if (counts[i] > 0.0f)
            scales[i] = sums[i] / counts[i];
    return scales;
}

float Cross2(const Vector2& a, const Vector2& b) { return a.x() * b.y() - a.y() * b.x(); }

// Accepts either winding, since only mixed signs mean outside. A point on an edge gives a zero
// there and counts as inside.
bool PointInTriangle(const Vector2& p, const Vector2& a, const Vector2& b, const Vector2& c)
{
    const float d1 = Cross2(b - a, p - a), d2 = Cross2(c - b, p - b), d3 = Cross2(a - c, p - c);
    const bool negative = d1 < 0.0f || d2 < 0.0f || d3 < 0.0f;
    const bool positive = d1 > 0.0f || d2 > 0.0f || d3 > 0.0f;
    return !(negative && positive);
}

// Each segment must straddle or touch the line of the other. The interval tests are needed for
// collinear segments, whose cross products are all 0: (0,0)-(1,0) and (2,0)-(3,0) pass the sign
// tests, but 2 <= 1 fails.
bool SegmentsCross(const Vector2& p0, const Vector2& p1, const Vector2& q0, const Vector2& q1)
{
    const float d1 = Cross2(q1 - q0, p0 - q0), d2 = Cross2(q1 - q0, p1 - q0);
    const float d3 = Cross2(p1 - p0, q0 - p0), d4 = Cross2(p1 - p0, q1 - p0);
    return ((d1 > 0.0f) != (d2 > 0.0f) || d1 == 0.0f || d2 == 0.0f) &&
           ((d3 > 0.0f) != (d4 > 0.0f) || d3 == 0.0f || d4 == 0.0f) &&
           std::max(std::min(p0.x(), p1.x()), std::min(q0.x(), q1.x())) <=
               std::min(std::max(p0.x(), p1.x()), std::max(q0.x(), q1.x())) &&
           std::max(std::min(p0.y(), p1.y()), std::min(q0.y(), q1.y())) <=
               std::min(std::max(p0.y(), p1.y()), std::max(q0.y(), q1.y()));
}

// A corner in the closed box, an edge crossing the box, or a box corner in the triangle.
bool BoxIntersectsTriangle(const Vector2& lo, const Vector2& hi, const Weaver::UvTriangle& t)
{
    const Vector2 corners[3] = {t.a, t.b, t.c};
    for (const Vector2& p : corners)
        if (p.x() >= lo.x() && p.x() <= hi.x() && p.y() >= lo.y() && p.y() <= hi.y())
            return true;
    const Vector2 box[4] = {lo, Vector2(hi.x(), lo.y()), hi, Vector2(lo.x(), hi.y())};
    for (int e = 0; e < 3; ++e)
        for (int s = 0; s < 4; ++s)
            if (SegmentsCross(corners[e], corners[(e + 1) % 3], box[s], box[(s + 1) % 4]))
                return true;
    // Reached when no triangle corner is in the box and no edges cross, which leaves the case of a
    // box lying wholly inside a large triangle.
    for (const Vector2& p : box)
        if (PointInTriangle(p, t.a, t.b, t.c))
            return true;
    return false;
}

}  // namespace

// Rebuilds everything the lookups read, in dependency order: flat mesh, topologies, paired
// triangles, bounds, then grid. The work is skipped while isUvMeshValid_ holds. The const lookups
// don't test that flag, so this has to run before them.
const Geometry::PolygonMesh& Weaver::ValidateUvMesh()
{
    if (isUvMeshValid_)
        return uvMesh_;
    ConvertTextureLayoutToMesh(targetMesh_, uvMesh_);
    uvMeshTopology_.Set(uvMesh_);
    targetMeshTopology_.Set(targetMesh_);
    std::vector<Geometry::Triangle> uvList, worldList;
    uvMeshTopology_.Triangulate(uvList);
    targetMeshTopology_.Triangulate(worldList);
    const std::vector<float> uvScale = ComputeVertexAverageEdgeLengths(uvMesh_, uvList);
    const std::vector<float> worldScale = ComputeVertexAverageEdgeLengths(targetMesh_, worldList);
    const std::vector<Vector3>& normals = targetMesh_.GetVertexNormals();
    const uint32_t uvCount = uvMesh_.GetVertexCount(), worldCount = targetMesh_.GetVertexCount();

    uvTriangles_.clear();
    worldTriangles_.clear();
    // Triangles are paired purely by position in the two lists, so both triangulations must emit
    // matching triangles, with matching corners, in the same order. The shorter list sets the
    // limit.
    const size_t pairs = std::min(uvList.size(), worldList.size());
    for (size_t k = 0; k < pairs; ++k) {
        const auto& ut = uvList[k];
        const auto& wt = worldList[k];
        bool valid = true;
        for (int j = 0; j < 3; ++j)
            valid = valid && ut[static_cast<size_t>(j)] >= 0 && static_cast<uint32_t>(ut[static_cast<size_t>(j)]) < uvCount &&
                    wt[static_cast<size_t>(j)] >= 0 && static_cast<uint32_t>(wt[static_cast<size_t>(j)]) < worldCount;
        // Pairing ends at the first triangle with an index out of range. Both arrays are appended
        // to only after this test, so they stay equally long and one triangle index serves both.
        if (!valid)
            break;
        UvTriangle u;
        auto uvAt = [&](int j) {
            const Vector3& p = uvMesh_.GetVertex(static_cast<uint32_t>(ut[static_cast<size_t>(j)]));
            return Vector2(p.x(), p.y());
        };
        u.a = uvAt(0);
        u.b = uvAt(1);
        u.c = uvAt(2);
        // These products depend only on the triangle, so they are stored once and
        // GetWorldSpacePoint needs just two more dot products per candidate.
        u.edge0 = u.b - u.a;
        u.edge1 = u.c - u.a;
        u.dot00 = Dot(u.edge0, u.edge0);
        u.dot01 = Dot(u.edge0, u.edge1);
        u.dot11 = Dot(u.edge1, u.edge1);
        // An exactly zero area gives an infinite factor. The weights then come out infinite or NaN
        // and fail the range tests in GetWorldSpacePoint, so such a triangle is never hit.
        u.inverseDenominator = 1.0f / (u.dot00 * u.dot11 - u.dot01 * u.dot01);
        u.scaleA = uvScale[static_cast<size_t>(ut[0])];
        u.scaleB = uvScale[static_cast<size_t>(ut[1])];
        u.scaleC = uvScale[static_cast<size_t>(ut[2])];
        uvTriangles_.push_back(u);

        WorldTriangle w;
        Vector3* positions[3] = {&w.a, &w.b, &w.c};
        Vector3* directions[3] = {&w.directionA, &w.directionB, &w.directionC};
        for (int j = 0; j < 3; ++j) {
            const int32_t v = wt[static_cast<size_t>(j)];
            *positions[j] = targetMesh_.GetVertex(static_cast<uint32_t>(v));
            // Texture and target vertices are numbered separately: ut indexes uvScale, v indexes
            // the target arrays. The ratio turns a height in texture units into a target length.
            // With mean edges of 0.1 in texture and 2 on the target it is 20, so a height of 0.05
            // moves a point by 1 along a unit normal.
            const float s = uvScale[static_cast<size_t>(ut[static_cast<size_t>(j)])];
            // A target with fewer normals than vertices gets heights without effect there.
            if (static_cast<size_t>(v) < normals.size() && s != 0.0f)
                *directions[j] = normals[static_cast<size_t>(v)] * (worldScale[static_cast<size_t>(v)] / s);
            else
                *directions[j] = Vector3(0.0f);
        }
        worldTriangles_.push_back(w);
    }

    // Starts inverted, with the low corner at the largest float and the high corner at its
    // negative, so the first vertex sets both.
    Vector2 lo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    Vector2 hi(-lo.x(), -lo.y());
    for (uint32_t i = 0; i < uvCount; ++i) {
        const Vector3& p = uvMesh_.GetVertex(i);
        lo = Vector2(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()));
        hi = Vector2(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()));
    }
    uvBounds_ = Geometry::Box<2, float>(lo, hi);
    // Without a margin, a vertex on the upper border of a 16-column grid would give floor(1 * 16)
    // = 16, one past the last column, and a layout flat in one axis would have cells of zero size.
    uvBounds_.expand(0.0001f);

    // The grid starts as one cell listing all triangles in ascending order. Subdivision keeps that
    // order, so where triangles overlap or share an edge the lookup favours the lowest index.
    triangleIndicesGrid_.assign(1, {});
    for (int32_t i = 0; i < static_cast<int32_t>(worldTriangles_.size()); ++i)
        triangleIndicesGrid_[0].push_back(i);
    gridResolution_ = 1;
    gridCellSize_ = uvBounds_.max() - uvBounds_.min();
    size_t most = worldTriangles_.size();
    // Halves the cells until none lists more than 5 triangles. The cap is needed because a vertex
    // shared by 6 triangles keeps its cell above 5 at any size. Resolution runs 1, 2, 4, 8, 16, 32
    // and stops there, at 1024 cells.
    while (most > 5 && gridResolution_ <= 30) {
        SubdivideTriangleIndicesGrid();
        most = 0;
        for (const auto& cell : triangleIndicesGrid_)
            most = std::max(most, cell.size());
    }
    isUvMeshValid_ = true;
    return uvMesh_;
}

// Splits each cell into four and tests only the triangles the parent listed, since no others can
// reach its quarters. A triangle is listed in every quarter it touches. Needs uvTriangles_ and
// uvBounds_ to be final.
void Weaver::SubdivideTriangleIndicesGrid()
{
    const int32_t r = gridResolution_, next = 2 * r;
    const Vector2 half = gridCellSize_ * 0.5f;
    std::vector<std::vector<int32_t>> grid(static_cast<size_t>(next) * static_cast<size_t>(next));
    const Vector2& origin = uvBounds_.min();
    for (int32_t j = 0; j < r; ++j)
        for (int32_t i = 0; i < r; ++i) {
            const auto& cell = triangleIndicesGrid_[static_cast<size_t>(i + j * r)];
            for (int32_t q = 0; q < 4; ++q) {
                // The low bit of q picks the column and the high bit the row. With r = 2, cell (1,
                // 0) and q = 3 give (3, 1), stored at 3 + 1 * 4 = 7.
                const int32_t ni = 2 * i + (q & 1), nj = 2 * j + (q >> 1);
                const Vector2 lo(origin.x() + static_cast<float>(ni) * half.x(),
                                 origin.y() + static_cast<float>(nj) * half.y());
                const Vector2 hi = lo + half;
                auto& target = grid[static_cast<size_t>(ni + nj * next)];
                for (int32_t t : cell)
                    if (BoxIntersectsTriangle(lo, hi, uvTriangles_[static_cast<size_t>(t)]))
                        target.push_back(t);
            }
        }
    // Cells, resolution and cell size describe one grid and must change together, or the lookup
    // would compute indices for a different layout.
    triangleIndicesGrid_ = std::move(grid);
    gridResolution_ = next;
    gridCellSize_ = half;
}

// Finds the triangle under a texture point and its barycentric weights. The outputs are written
// only when it returns true.
bool Weaver::GetWorldSpacePoint(const Vector2& point, int32_t& triangleIndex, float weights[3]) const
{
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()) || gridResolution_ <= 0 ||
        !(gridCellSize_.x() > 0.0f) || !(gridCellSize_.y() > 0.0f))
        return false;
    const Vector2& lo = uvBounds_.min();
    const Vector2& hi = uvBounds_.max();
    Vector2 uv = point;
    // A point outside the bounds is moved to the border instead of failing at once. The lower
    // limit is applied last, so it wins if the box is narrower than the inset.
    if (uv.x() < lo.x() || uv.x() > hi.x() || uv.y() < lo.y() || uv.y() > hi.y()) {
        uv.x() = std::max(std::min(uv.x(), hi.x() - 0.00001f), lo.x());
        uv.y() = std::max(std::min(uv.y(), hi.y() - 0.00001f), lo.y());
    }
    const int64_t column = static_cast<int64_t>(std::floor((uv.x() - lo.x()) / gridCellSize_.x()));
    const int64_t row = static_cast<int64_t>(std::floor((uv.y() - lo.y()) / gridCellSize_.y()));
    const int64_t cellIndex = column + row * gridResolution_;
    if (!TAVRIN_CHECK(column >= 0 && row >= 0 && cellIndex < int64_t(triangleIndicesGrid_.size()),
                      "cellIndex < int( triangleIndicesGrid_.size() )"))
        return false;
    for (int32_t t : triangleIndicesGrid_[static_cast<size_t>(cellIndex)]) {
        const UvTriangle& tri = uvTriangles_[static_cast<size_t>(t)];
        const Vector2 w = uv - tri.a;
        // Solves for the weights of b and c. For a = (0,0), b = (2,0), c = (0,2) and the point (1,
        // 0.5), d20 = 2 and d21 = 1, the factor is 1/16, and so wb = 0.5, wc = 0.25, wa = 0.25.
        const float d20 = Dot(w, tri.edge0), d21 = Dot(w, tri.edge1);
        const float wb = (d20 * tri.dot11 - d21 * tri.dot01) * tri.inverseDenominator;
        const float wc = (d21 * tri.dot00 - d20 * tri.dot01) * tri.inverseDenominator;
        const float wa = 1.0f - wb - wc;
        // The slack keeps points on a shared edge from being rejected by both neighbours through
        // rounding. Accepted weights may therefore be slightly negative, but wa is derived so that
        // they sum to 1 up to rounding.
        if (wb >= -0.001f && wc >= -0.001f && wa >= -0.001f) {
            triangleIndex = t;
            weights[0] = wa;
            weights[1] = wb;
            weights[2] = wc;
            return true;
        }
    }
    // Reached when the cell has no triangle over the point, as in a gap between separate parts of
    // the layout.
    return false;
}

// Corners are stored in the same order as in the texture triangle, so weights found there apply
// here unchanged. The direction is deliberately not normalised: its length carries the height
// scale.
Vector3 Weaver::GetTrianglePoint(int32_t triangleIndex, const float weights[3], Vector3& direction) const
{
    const WorldTriangle& t = worldTriangles_[static_cast<size_t>(triangleIndex)];
    Vector3 position = t.a * weights[0] + t.b * weights[1] + t.c * weights[2];
    direction = t.directionA * weights[0] + t.directionB * weights[1] + t.directionC * weights[2];
    if (Get<bool>(PutIntoTargetSpace)) {
        position = Geometry::TransformPoint(targetTransform_, position);
        direction = Geometry::TransformVector(targetTransform_, direction);
    }
    return position;
}

// Flat counterpart of GetTrianglePoint: the point lies in the z = 0 plane and the direction is z
// scaled by the local texture edge length. Weights 0.25, 0.5, 0.25 with scales 0.1, 0.2, 0.1 give
// 0.15.
Vector3 Weaver::GetUvTrianglePoint(int32_t triangleIndex, const float weights[3], Vector3& direction) const
{
    const UvTriangle& t = uvTriangles_[static_cast<size_t>(triangleIndex)];
    const Vector2 p = t.a * weights[0] + t.b * weights[1] + t.c * weights[2];
    direction = Vector3(0.0f, 0.0f, t.scaleA * weights[0] + t.scaleB * weights[1] + t.scaleC * weights[2]);
    return Vector3(p.x(), p.y(), 0.0f);
}

// Reads x and y as the texture position and z as the height above the surface. On failure result
// is left untouched, and the caller must deal with that vertex.
bool Weaver::MapUvPoint(const Vector3& point, Vector3& result, bool wrap, bool divideByScale) const
{
    float u = point.x(), v = point.y(), h = point.z();
    if (divideByScale) {
        const float scale = Get<float>(UvSpaceScale);
        if (scale != 1.0f) {
            u /= scale;
            v /= scale;
            h /= scale;
        }
    }
    // Tested after the division, so a scale of 0, which yields infinities or NaN, ends here too.
    if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(h))
        return false;
    if (wrap) {
        auto wrapAxis = [](float value, float lo, float hi) {
            // Values already in range return as they are, so one exactly at hi is not folded onto
            // lo.
            if (value >= lo && value <= hi)
                return value;
            const float period = hi - lo;
            if (!(period > 0.0f))
                return value;
            // fmod keeps the sign of its first argument, hence the correction below. For bounds 0
            // to 1, 1.25 becomes 0.25, and -0.25 stays -0.25 until the period is added, giving
            // 0.75.
            float r = std::fmod(value - lo, period);
            if (r < 0.0f)
                r += period;
            return lo + r;
        };
        u = wrapAxis(u, uvBounds_.min().x(), uvBounds_.max().x());
        v = wrapAxis(v, uvBounds_.min().y(), uvBounds_.max().y());
    }
    int32_t triangle = -1;
    float weights[3];
    if (!GetWorldSpacePoint(Vector2(u, v), triangle, weights))
        return false;
    Vector3 direction;
    const Vector3 position = GetTrianglePoint(triangle, weights, direction);
    result = position + direction * h;
    return true;
}

// Runs on several threads at once. Each call writes only the elements of its own range, and the
// shared flag is only ever cleared here, so the order of the stores doesn't matter and relaxed is
// enough.
void Weaver::MapResultVertexRange(uint32_t begin, uint32_t end)
{
    for (uint32_t c = begin; c < end; ++c) {
        const bool ok = MapUvPoint(vertexSource_[c], vertexTarget_[c], wrapUvCoordinates_, true);
        vertexMapped_[c] = ok ? 1 : 0;
        if (!ok)
            allVerticesMapped_.store(false, std::memory_order_relaxed);
    }
}

const Geometry::PolylineMesh& Weaver::GetResultCurves()
{
    if (isResultValid_)
        return resultCurves_;
    // Must come before the parallel loop: it fills the triangles, bounds and grid that the workers
    // then only read.
    ValidateUvMesh();
    const uint32_t n = sourceCurves_.GetVertexCount();
    std::vector<Vector3> points(n, Vector3(0.0f));
    std::vector<int32_t> offsets = sourceCurves_.StripFirstVertexIndices();
    vertexSource_ = sourceCurves_.GetVertices();
    // The workers write through this raw pointer, so points must not be resized until they are
    // done.
    vertexTarget_ = points.data();
    allVerticesMapped_ = true;
    vertexMapped_.assign(n, 0);
    ParallelFor(n, [this](uint32_t begin, uint32_t end) { MapResultVertexRange(begin, end); });
    if (!allVerticesMapped_) {
        // Gaps are filled from the last mapped vertex before them, and leading ones from the first
        // mapped vertex. With flags 0, 0, 1, 0, 1, first is 2 and vertices 0, 1 and 3 all copy
        // vertex 2.
        uint32_t first = 0;
        while (first < n && !vertexMapped_[first])
            ++first;
        if (first == n) {
            // Nothing to copy from, so all points keep their initial zero position and the curves
            // are still built.
            TAVRIN_LOG_WARNING("Unable to map any vertices from UV to world space");
        } else {
            uint32_t last = first;
            for (uint32_t c = 0; c < n; ++c) {
                if (vertexMapped_[c])
                    last = c;
                else
                    points[c] = points[last];
            }
        }
    }
    // Cleared before points is moved away, so no member keeps pointing into storage that now
    // belongs to the result.
    vertexSource_ = nullptr;
    vertexTarget_ = nullptr;
    resultCurves_ = Geometry::PolylineMesh();
    resultCurves_.Set(std::move(points), std::move(offsets));
    isResultValid_ = true;
    return resultCurves_;
}

}  // namespace Tavrin::Plugins::Kavrilon

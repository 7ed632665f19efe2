/*
 * Answers point queries on a polygon mesh by casting a ray along one axis and testing only the
 * faces filed under the point's grid cell. Initialize stores the settings and calls Build, which
 * projects the faces to 2D, grows them slightly and copies each into the buckets it overlaps. A
 * query picks its cell with FindBucket, then passes the bucket's entries to IntersectFace, which
 * checks the 2D outline first and the real triangles with IntersectRayTriangle second. Queries
 * only read what Build left behind; before a successful build there are no buckets, so they find
 * nothing.
 */
#include "geometry/native/raygrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/concurrent_vector.h>

#include "geometry/native/polygonmesh.h"
#include "nativetools/assert.h"
#include "nativetools/parallel.h"

namespace Tavrin {
namespace Geometry {

namespace {

// The largest finite float. It seeds the minimum searches below and is also what Project reports
// as distance when no face was crossed.
constexpr float kLargest = 3.4028235e38f;
constexpr float kGrowth = 1e-4f;

// Index of the first element of the ascending array not below value, and of the last not above it.
int32_t FirstNotBelow(const std::vector<float>& ascending, float value)
{
    return static_cast<int32_t>(std::lower_bound(ascending.begin(), ascending.end(), value) - ascending.begin());
}
int32_t LastNotAbove(const std::vector<float>& ascending, float value)
{
    // upper_bound finds the first element above value, so one less is the last not above it, and
    // -1 means all are greater. For {0, 2, 4} and value 3 the result is 1, while FirstNotBelow
    // gives 2, or the array size when all are smaller.
    return static_cast<int32_t>(std::upper_bound(ascending.begin(), ascending.end(), value) - ascending.begin()) - 1;
}

}  // namespace

int32_t IntersectRayTriangle(const Ray& ray, const Vector3& v0, const Vector3& v1, const Vector3& v2, Vector3& point,
                             float& t)
{
    // The normal is not normalised: its length is twice the triangle's area, and b and a below
    // scale with it. Their quotient t does not.
    const Vector3 n = Cross(v1 - v0, v2 - v0);
    if (n.x() == 0.0f && n.y() == 0.0f && n.z() == 0.0f) {
        point = Vector3(0.0f, 0.0f, 0.0f);
        t = std::numeric_limits<float>::quiet_NaN();
        return 0;
    }
    const float b = Dot(n, ray.direction);
    const float a = -Dot(n, ray.origin - v0);
    if (std::fabs(b) < 1e-5f) {
        point = Vector3(0.0f, 0.0f, 0.0f);
        // The ray runs parallel to the plane. A nonzero a means its origin is off the plane, so
        // they never meet.
        if (a != 0.0f) {
            t = std::numeric_limits<float>::quiet_NaN();
            return 1;
        }
        t = 0.0f;
        return 3;
    }
    t = a / b;
    // The plane lies behind the ray's origin. t keeps its negative value here, so callers must go
    // by the return code.
    if (t < 0.0f) {
        point = Vector3(0.0f, 0.0f, 0.0f);
        return 1;
    }
    point = ray.origin + ray.direction * t;
    const Vector3 e1 = v1 - v0;
    const Vector3 e2 = v2 - v0;
    const Vector3 w = point - v0;
    const float uu = Dot(e1, e1);
    const float uv = Dot(e1, e2);
    const float vv = Dot(e2, e2);
    const float wu = Dot(w, e1);
    const float wv = Dot(w, e2);
    // Solves w = s * e1 + r * e2 for the two edge weights. With v0 (0,0,0), v1 (1,0,0), v2 (0,1,0)
    // and point (0.25,0.5,0), D is -1, s is 0.25 and r is 0.5; the sum 0.75 is within 1, so it is
    // a hit.
    const float D = uv * uv - uu * vv;
    // Written so that a NaN parameter (a determinant rounded to 0) is a miss, not a hit.
    const float s = (uv * wv - vv * wu) / D;
    if (!(s >= -1e-5f && s <= 1.00001f))
        return 1;
    const float r = (uv * wu - uu * wv) / D;
    // The sum is taken in double so that it is not rounded to float before it meets the limit. The
    // small tolerance on each bound keeps points on a shared edge from missing both triangles.
    if (!(r >= -1e-5f) || !(static_cast<double>(s) + static_cast<double>(r) <= 1.0000099999997474))
        return 1;
    return 2;
}

void PolygonMeshRayGrid::Initialize(const PolygonMesh* mesh, int32_t axis, int32_t gridSize)
{
    mesh_ = mesh;
    axis_ = axis;
    gridSize_ = gridSize <= 0 ? 10 : gridSize;
    // Cleared before the axis test, so a refused axis leaves an empty grid rather than the buckets
    // of an earlier mesh.
    buckets_.clear();
    if (!TAVRIN_CHECK(axis >= 0 && axis <= 2))
        return;
    Build();
}

// Drops the grid axis and keeps the other two coordinates in ascending order. IntersectFace puts
// them back in the same order, so the two must change together.
Vector2 PolygonMeshRayGrid::ProjectPoint(const Vector3& point) const
{
    switch (axis_) {
    case 0:
        return Vector2(point.y(), point.z());
    case 1:
        return Vector2(point.x(), point.z());
    default:
        return Vector2(point.x(), point.y());
    }
}

void PolygonMeshRayGrid::Build()
{
    if (mesh_ == nullptr || mesh_->GetVertexCount() == 0 || mesh_->GetFaceCount() == 0)
        return;
    const Box<3, float> box = mesh_->GetBoundingBox();
    const Vector2 low = ProjectPoint(box.min());
    const Vector2 high = ProjectPoint(box.max());
    const float size = static_cast<float>(gridSize_);
    origin_ = low;
    // A start far below (such as -90000) would round every hit to the float spacing there (1/128)
    // and feed that error into the triangle test.
    rayStart_ = box.min()[axis_] - 1.0f;
    // A mesh 20 wide with 10 cells gets cells 2 wide. A mesh with no extent in a direction gets
    // cell size 0 there; FindBucket's division then gives no finite value and no bucket is found.
    cellSize_ = Vector2((high.x() - low.x()) / size, (high.y() - low.y()) / size);

    const size_t cells = static_cast<size_t>(gridSize_);
    buckets_.resize(cells * cells);
    std::vector<float> columnMin(cells), columnMax(cells), rowMin(cells), rowMax(cells);
    // Each bound is computed from its index instead of by repeated addition, so columnMax[k]
    // equals columnMin[k + 1] and neighbouring cells leave no gap.
    for (size_t k = 0; k < cells; ++k) {
        columnMin[k] = static_cast<float>(k) * cellSize_.x() + origin_.x();
        columnMax[k] = static_cast<float>(k + 1) * cellSize_.x() + origin_.x();
        rowMin[k] = static_cast<float>(k) * cellSize_.y() + origin_.y();
        rowMax[k] = static_cast<float>(k + 1) * cellSize_.y() + origin_.y();
    }
    for (size_t row = 0; row < cells; ++row)
        for (size_t column = 0; column < cells; ++column)
            buckets_[row * cells + column].bounds =
                Box<2, float>(Vector2(columnMin[column], rowMin[row]), Vector2(columnMax[column], rowMax[row]));
    // A cell size that is not a number locates no point in the grid: the buckets stay empty.
    if (!std::isfinite(cellSize_.x()) || !std::isfinite(cellSize_.y()))
        return;

    // Faces are handled in parallel and several may land in the same bucket at once, hence one
    // concurrent list per bucket until the results are gathered.
    std::vector<tbb::concurrent_vector<FaceEntry>> lists(buckets_.size());
    const PolygonMesh& mesh = *mesh_;
    const auto addFaces = [&](uint32_t begin, uint32_t end) {
        for (uint32_t f = begin; f < end; ++f) {
            const uint32_t n = mesh.GetFaceVertexCount(f);
            FaceEntry entry;
            entry.faceIndex = static_cast<int32_t>(f);
            entry.polygon.resize(n);
            // Starts inverted so that the first corner replaces both ends.
            Vector2 min(kLargest, kLargest), max(-kLargest, -kLargest);
            for (uint32_t k = 0; k < n; ++k) {
                const Vector2 p = ProjectPoint(mesh.GetFaceVertex(f, k));
                entry.polygon[k] = p;
                for (int c = 0; c < 2; ++c) {
                    if (min[c] > p[c])
                        min[c] = p[c];
                    if (p[c] > max[c])
                        max[c] = p[c];
                }
            }
            const Vector2 centre((min.x() + max.x()) * 0.5f, (min.y() + max.y()) * 0.5f);
            for (Vector2& p : entry.polygon) {
                const Vector2 d = p - centre;
                const float length = d.Length();
                // A corner at the centre has no direction and an infinite length cannot be divided
                // by, so both use a fixed unit vector. Other corners move straight away from the
                // box centre, which makes adjoining outlines overlap slightly instead of leaving a
                // rounding gap.
                const Vector2 direction = (length == 0.0f || std::isinf(length)) ? Vector2(1.0f, 0.0f) : d / length;
                p = p + direction * kGrowth;
            }
            // The box is taken from the corners before they moved. No corner moves further than
            // kGrowth along either coordinate, so growing the box by the same amount keeps it
            // around the outline.
            entry.bounds = Box<2, float>(min, max);
            entry.bounds.expand(kGrowth);

            // Bucket bounds ascend with the index, so the overlapped cells form one block; its rows and
            // columns are found by search and each cell in it still gets the exact overlap test.
            const int32_t columnLow = FirstNotBelow(columnMax, entry.bounds.min().x());
            const int32_t columnHigh = LastNotAbove(columnMin, entry.bounds.max().x());
            const int32_t rowLow = FirstNotBelow(rowMax, entry.bounds.min().y());
            const int32_t rowHigh = LastNotAbove(rowMin, entry.bounds.max().y());
            for (int32_t row = rowLow; row <= rowHigh; ++row)
                for (int32_t column = columnLow; column <= columnHigh; ++column) {
                    const size_t index = static_cast<size_t>(row) * cells + static_cast<size_t>(column);
                    if (entry.bounds.overlaps(buckets_[index].bounds))
                        lists[index].push_back(entry);
                }
        }
    };
    ParallelFor(0u, mesh.GetFaceCount(), addFaces, false);

    // Appends arrive in scheduling order; face order makes the first of equal crossings the same
    // face on every run.
    ParallelFor(
        0u, static_cast<uint32_t>(buckets_.size()),
        [&](uint32_t begin, uint32_t end) {
            for (uint32_t b = begin; b < end; ++b) {
                std::vector<FaceEntry>& entries = buckets_[b].entries;
                entries.assign(std::make_move_iterator(lists[b].begin()), std::make_move_iterator(lists[b].end()));
                // A face enters a bucket at most once, so the indices are distinct and an unstable
                // sort still gives one fixed order.
                std::sort(entries.begin(), entries.end(),
                          [](const FaceEntry& x, const FaceEntry& y) { return x.faceIndex < y.faceIndex; });
                // Swapping with an empty vector frees each list as soon as it is emptied, instead
                // of holding them all until Build ends.
                tbb::concurrent_vector<FaceEntry>().swap(lists[b]);
            }
        },
        false);
}

const PolygonMeshRayGrid::Bucket* PolygonMeshRayGrid::FindBucket(const Vector3& point) const
{
    if (buckets_.empty())
        return nullptr;
    const Vector2 p = ProjectPoint(point);
    const float size = static_cast<float>(gridSize_);
    const float u = (p.x() - origin_.x()) / cellSize_.x();
    const float v = (p.y() - origin_.y()) / cellSize_.y();
    // Truncation toward zero: values in (-1, 0) fall into the first cell.
    if (!std::isfinite(u) || !std::isfinite(v) || !(u > -1.0f && u < size) || !(v > -1.0f && v < size))
        return nullptr;
    // The range test has to come before the conversion, because converting a float that does not
    // fit int32_t is undefined. With origin 0 and cell size 2, coordinate 5 gives 2.5 and column
    // 2.
    const int32_t column = static_cast<int32_t>(u);
    const int32_t row = static_cast<int32_t>(v);
    if (column < 0 || column >= gridSize_ || row < 0 || row >= gridSize_)
        return nullptr;
    const Bucket& bucket = buckets_[static_cast<size_t>(row) * static_cast<size_t>(gridSize_) + static_cast<size_t>(column)];
    if (bucket.bounds.empty())
        return nullptr;
    return &bucket;
}

bool PolygonMeshRayGrid::IntersectFace(const FaceEntry& entry, const Vector2& point, Vector3& hit,
                                       int32_t& triangle) const
{
    // Cheap rejection first. This and the other early returns leave hit and triangle unwritten, so
    // callers may read them only after true.
    if (!entry.bounds.contains(point))
        return false;
    const float u = point.x();
    const float v = point.y();
    const size_t n = entry.polygon.size();
    if (n == 0)
        return false;
    // Even-odd rule: counts the outline edges met going from the point towards larger u. For the
    // square (0,0), (2,0), (2,2), (0,2) and point (1,1) only the edge at u = 2 counts, so the
    // point is inside.
    uint32_t crossings = 0;
    Vector2 previous = entry.polygon[0];
    for (size_t k = 1; k <= n; ++k) {
        const Vector2& current = entry.polygon[k % n];
        const float lowV = previous.y() < current.y() ? previous.y() : current.y();
        const float highV = previous.y() > current.y() ? previous.y() : current.y();
        const float highU = previous.x() > current.x() ? previous.x() : current.x();
        // The v interval is open below and closed above, so a corner shared by two edges is not
        // counted twice when the outline passes through it, and horizontal edges never count.
        if (v > lowV && v <= highV && u <= highU && previous.y() != current.y() &&
            (previous.x() == current.x() ||
             u <= (v - previous.y()) * (current.x() - previous.x()) / (current.y() - previous.y()) + previous.x()))
            ++crossings;
        previous = current;
    }
    if (crossings % 2 == 0)
        return false;

    // The ray passes through the planar point along the grid axis with unit direction, so t is the
    // distance from rayStart_.
    Ray ray;
    const int a0 = axis_ == 0 ? 1 : 0;
    const int a1 = axis_ == 2 ? 1 : 2;
    ray.origin = Vector3(0.0f, 0.0f, 0.0f);
    ray.origin[a0] = u;
    ray.origin[a1] = v;
    ray.origin[axis_] = rayStart_;
    ray.direction = Vector3(0.0f, 0.0f, 0.0f);
    ray.direction[axis_] = 1.0f;

    const uint32_t face = static_cast<uint32_t>(entry.faceIndex);
    const uint32_t m = mesh_->GetFaceVertexCount(face);
    const Vector3& v0 = mesh_->GetFaceVertex(face, 0);
    // Fans the face from corner 0: five corners give (0,1,2), (0,2,3) and (0,3,4), numbered 0 to
    // 2. These are the mesh's own corners, not the grown ones, so a point in the grown rim can
    // pass the outline test and still miss here. Faces parallel to the axis never return 2 and are
    // not counted.
    for (uint32_t j = 1; j + 1 < m; ++j) {
        Vector3 point3;
        float t;
        if (IntersectRayTriangle(ray, v0, mesh_->GetFaceVertex(face, j), mesh_->GetFaceVertex(face, j + 1), point3, t) ==
            2) {
            triangle = static_cast<int32_t>(j - 1);
            hit = point3;
            return true;
        }
    }
    triangle = -1;
    hit = Vector3(0.0f, 0.0f, 0.0f);
    return false;
}

bool PolygonMeshRayGrid::IsInside(const Vector3& point) const
{
    const Bucket* bucket = FindBucket(point);
    if (bucket == nullptr)
        return false;
    const Vector2 planar = ProjectPoint(point);
    uint32_t above = 0, below = 0;
    for (const FaceEntry& entry : bucket->entries) {
        Vector3 hit;
        int32_t triangle;
        if (IntersectFace(entry, planar, hit, triangle)) {
            // A crossing at exactly the point's own height counts as below.
            if (hit[axis_] > point[axis_])
                ++above;
            else
                ++below;
        }
    }
    // Needs surface on both sides and an odd count on at least one. One above and one below is
    // inside, two above and none below is outside, and two above with one below is inside.
    return above > 0 && below > 0 && (above % 2 == 1 || below % 2 == 1);
}

int32_t PolygonMeshRayGrid::Project(const Vector3& point, float& distance, Vector3& hit, int32_t& triangle) const
{
    distance = std::numeric_limits<float>::quiet_NaN();
    hit = Vector3(0.0f, 0.0f, 0.0f);
    triangle = -1;
    const Bucket* bucket = FindBucket(point);
    if (bucket == nullptr)
        return -1;
    const Vector2 planar = ProjectPoint(point);
    float best = kLargest;
    int32_t face = -1;
    for (const FaceEntry& entry : bucket->entries) {
        Vector3 h;
        int32_t j;
        if (IntersectFace(entry, planar, h, j)) {
            const float d = std::fabs(point[axis_] - h[axis_]);
            // An equal distance does not replace the current best, so the lowest face index wins a
            // tie because entries are in face order.
            if (!(best <= d)) {
                best = d;
                hit = h;
                triangle = j;
                face = entry.faceIndex;
            }
        }
    }
    distance = best;
    return face;
}

bool PolygonMeshRayGrid::IsBelowSurface(const Vector3& point, float& distance, Vector3& normal) const
{
    float d;
    Vector3 hit;
    int32_t triangle;
    const int32_t face = Project(point, d, hit, triangle);
    if (face < 0)
        return false;
    // Written as soon as a face is found, even if the result is false. When no face is found, both
    // outputs keep the caller's values.
    distance = d;
    normal = mesh_->GetFaceNormal(static_cast<uint32_t>(face));
    // The point and hit differ only along the axis, so the sign comes from that offset and the
    // normal's axis component. With the point at 2, the hit at 5 and an upward normal, the product
    // is negative and the result true; a point on the surface gives 0 and also counts.
    return Dot(point - hit, normal) <= 0.0f;
}

}  // namespace Geometry
}  // namespace Tavrin

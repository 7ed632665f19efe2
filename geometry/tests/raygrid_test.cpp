/*
 * Checks a grid that sorts a mesh's faces into square cells across a projection axis and answers
 * inside, projection and below-surface queries along that axis. Small shapes with known answers
 * pin down the return codes and the values given for misses. Random closed meshes are then
 * compared with a plain loop over all triangles in double precision, which flags the points too
 * close to call. The same meshes are built with the parallel switch on and off, and both grids
 * must hold the same entries and give the same answers.
 */
#include "geometry/native/raygrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "nativetools/parallel.h"
#include "testshapes.h"

using namespace Tavrin::Geometry;
using Tavrin::Testing::Cuboid;
using Tavrin::Testing::MeshData;

namespace {



// A closed triangle mesh over a sphere whose radius varies from vertex to vertex (star-shaped, so it
// folds along any axis and lines meet it more than twice), wound counter-clockwise from outside.
MeshData BumpySphere(std::mt19937& rng, Vector3 centre, float radius, int rings, int segments)
{
    // The factors stay positive, so a vertex only moves along its own ray from the centre and
    // cannot flip a triangle's winding.
    std::uniform_real_distribution<float> bump(0.7f, 1.3f);
    MeshData data;
    // Runs in step with data.vertices: the same index gives a vertex's direction before the bumps,
    // which the winding test below relies on.
    std::vector<Vector3> unit;
    const auto add = [&](const Vector3& direction) {
        unit.push_back(direction);
        data.vertices.push_back(centre + direction * (radius * bump(rng)));
    };
    // Vertex order is the north pole at 0, then the rings from north to south, then the south pole
    // last. The index arithmetic in ring depends on it.
    add({0, 0, 1});
    for (int j = 1; j < rings; ++j)
        for (int i = 0; i < segments; ++i) {
            const float theta = 3.14159265f * float(j) / float(rings);
            const float phi = 6.2831853f * float(i) / float(segments);
            add({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
        }
    add({0, 0, -1});
    const int south = int(data.vertices.size()) - 1;
    // Wraps i around so that the last column joins the first: with 20 segments, ring(2, 20) is 1 +
    // 20 + 0 = 21, the same as ring(2, 0). Valid for j from 1 to rings - 1, hence rings must be at
    // least 2.
    const auto ring = [&](int j, int i) { return 1 + (j - 1) * segments + (i % segments); };
    const auto triangle = [&](int a, int b, int c) {
        // Orientation from the unit sphere, before the bumps.
        const Vector3 n = Cross(unit[size_t(b)] - unit[size_t(a)], unit[size_t(c)] - unit[size_t(b)]);
        // The sum of the three directions points outward, so a negative dot product means the
        // normal points inward; swapping two corners turns it round. Callers can therefore pass
        // corners in either order.
        if (Dot(n, unit[size_t(a)] + unit[size_t(b)] + unit[size_t(c)]) < 0)
            std::swap(b, c);
        data.counts.push_back(3);
        data.indices.insert(data.indices.end(), {a, b, c});
    };
    // Each column gets one triangle at either pole and two per quad between neighbouring rings.
    // Both use the diagonal from (j, i) to (j + 1, i + 1), so adjacent triangles share whole edges
    // and the surface stays closed.
    for (int i = 0; i < segments; ++i) {
        triangle(0, ring(1, i), ring(1, i + 1));
        triangle(south, ring(rings - 1, i), ring(rings - 1, i + 1));
        for (int j = 1; j + 1 < rings; ++j) {
            triangle(ring(j, i), ring(j + 1, i), ring(j + 1, i + 1));
            triangle(ring(j, i), ring(j + 1, i + 1), ring(j, i + 1));
        }
    }
    return data;
}

// Answer of the brute-force loop for one point. When ambiguous is set the other fields must not be
// compared; height has a meaning only when face is not -1.
struct Expected {
    bool ambiguous = false;
    bool inside = false;
    int32_t face = -1;
    double height = 0;
};

// Every triangle against the axis line through the point, in double; points near a projected edge or
// near a crossing are ambiguous under the grid's tolerances and left out.
Expected BruteForce(const PolygonMesh& mesh, const Vector3& point, int axis)
{
    // The two coordinates left after dropping the axis: 1 and 2 for axis 0, 0 and 2 for axis 1, 0
    // and 1 for axis 2.
    const int a0 = axis == 0 ? 1 : 0, a1 = axis == 2 ? 1 : 2;
    const double pu = point[a0], pv = point[a1], ph = point[axis];
    Expected result;
    int above = 0, below = 0;
    double best = std::numeric_limits<double>::infinity(), second = best;
    for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
        const Vector3 &A = mesh.GetFaceVertex(f, 0), &B = mesh.GetFaceVertex(f, 1), &C = mesh.GetFaceVertex(f, 2);
        const double ax = A[a0], ay = A[a1], bx = B[a0], by = B[a1], cx = C[a0], cy = C[a1];
        // Twice the signed area of the projected triangle. Dividing by it cancels the winding, so
        // the weights are positive inside for faces turned either way.
        const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        const double w0 = ((bx - pu) * (cy - pv) - (by - pv) * (cx - pu)) / area;
        const double w1 = ((cx - pu) * (ay - pv) - (cy - pv) * (ax - pu)) / area;
        const double w2 = 1.0 - w0 - w1;
        // Edge k lies opposite corner k, matching weight k, which falls to 0 on that edge.
        const double edges[3] = {std::hypot(cx - bx, cy - by), std::hypot(ax - cx, ay - cy), std::hypot(bx - ax, by - ay)};
        const double weights[3] = {w0, w1, w2};
        bool covers = true;
        for (int k = 0; k < 3; ++k) {
            // weight * area is twice the area of the triangle formed by the point and edge k;
            // divided by the edge's length it gives the distance to the edge's line. The other two
            // weights limit the test to the stretch near the edge itself, since a point far along
            // the extended line is no close call.
            const double distanceToEdge = std::fabs(weights[k] * area) / edges[k];
            if (distanceToEdge < 2e-3 && weights[(k + 1) % 3] > -1e-2 && weights[(k + 2) % 3] > -1e-2)
                result.ambiguous = true;
            covers = covers && weights[k] >= 0;
        }
        // A triangle seen almost edge-on has a height that swings widely for tiny shifts of the
        // point.
        if (std::fabs(area) < 1e-4 && covers)
            result.ambiguous = true;
        if (!covers)
            continue;
        const double h = w0 * A[axis] + w1 * B[axis] + w2 * C[axis];
        // The point lies practically on the surface, where rounding decides whether the crossing
        // counts as above or below.
        if (std::fabs(h - ph) < 1e-3)
            result.ambiguous = true;
        (h > ph ? above : below) += 1;
        const double d = std::fabs(h - ph);
        // Keeps the nearest crossing and the distance of the runner-up, which is needed to tell
        // whether the nearest face is a clear winner.
        if (d < best) {
            second = best;
            best = d;
            result.face = int32_t(f);
            result.height = h;
        } else if (d < second) {
            second = d;
        }
    }
    // Two crossings almost equally far away leave the face open. With one crossing second stays
    // infinite and the gap is infinite; with none, infinity minus infinity is NaN and the
    // comparison is false.
    if (second - best < 1e-3)
        result.ambiguous = result.ambiguous || result.face >= 0;
    // Parity rule: one crossing above and one below means inside, two above and two below means
    // between two separate parts. Requiring crossings on both sides keeps points over an open
    // sheet, with 1 and 0, outside.
    result.inside = above > 0 && below > 0 && (above % 2 == 1 || below % 2 == 1);
    return result;
}

// Sets the global parallel flag for one scope and puts the earlier value back on leaving it, so
// the other tests keep their setting.
class RayGridParallelSwitch {
public:
    explicit RayGridParallelSwitch(bool on) : previous_(Tavrin::ParallelForEnabled) { Tavrin::ParallelForEnabled = on; }
    ~RayGridParallelSwitch() { Tavrin::ParallelForEnabled = previous_; }

private:
    bool previous_;
};

}  // namespace

TEST(PolygonMeshRayGrid, GridSize)
{
    const PolygonMesh cube = Cuboid({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).Build();
    // Zero and negative requests fall back to 10 cells per side, while 4 is kept; the bucket count
    // is the square of the side.
    for (const auto& [requested, expected] : {std::pair{0, 10}, {-3, 10}, {4, 4}}) {
        PolygonMeshRayGrid grid;
        grid.Initialize(&cube, 2, requested);
        EXPECT_EQ(grid.GetGridSize(), expected);
        EXPECT_EQ(grid.GetBuckets().size(), size_t(expected * expected));
    }
    PolygonMeshRayGrid none;
    EXPECT_EQ(none.GetGridSize(), 0);
    EXPECT_EQ(none.GetAxis(), 1);
}

TEST(PolygonMeshRayGrid, UnitCube)
{
    const PolygonMesh cube = Cuboid({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}).Build();
    PolygonMeshRayGrid grid;
    grid.Initialize(&cube, 2, 0);
    EXPECT_TRUE(grid.IsInside({0.1f, 0.2f, 0}));
    EXPECT_FALSE(grid.IsInside({0.1f, 0.2f, 0.7f}));
    EXPECT_FALSE(grid.IsInside({0.1f, 0.2f, -0.7f}));
    EXPECT_FALSE(grid.IsInside({2, 0, 0}));

    float distance;
    Vector3 hit;
    int32_t triangle;
    // The return value is the face index and triangle is the index within that face. The quad is
    // split in two and the point may fall in either half. From 0.7 down to the top at 0.5 the
    // distance is 0.2.
    EXPECT_EQ(grid.Project({0.1f, 0.2f, 0.7f}, distance, hit, triangle), 1);  // the top face
    EXPECT_NEAR(distance, 0.2f, 1e-6f);
    EXPECT_NEAR(hit.x(), 0.1f, 1e-6f);
    EXPECT_NEAR(hit.y(), 0.2f, 1e-6f);
    EXPECT_EQ(hit.z(), 0.5f);
    EXPECT_TRUE(triangle == 0 || triangle == 1);

    Vector3 normal(9, 9, 9);
    distance = -1;
    EXPECT_FALSE(grid.IsBelowSurface({0.1f, 0.2f, 0.7f}, distance, normal));
    // Nearest crossing is again the top at 0.5, now from underneath: the point is on the side its
    // normal faces away from, so the answer is true and the normal is reported.
    EXPECT_TRUE(grid.IsBelowSurface({0.1f, 0.2f, 0.3f}, distance, normal));
    EXPECT_EQ(normal, Vector3(0, 0, 1));
    EXPECT_NEAR(distance, 0.2f, 1e-6f);

    // Beyond the projected box: outside the grid, distance NaN, nothing written by IsBelowSurface.
    EXPECT_EQ(grid.Project({3, 0, 0}, distance, hit, triangle), -1);
    EXPECT_TRUE(std::isnan(distance));
    EXPECT_EQ(triangle, -1);
    distance = 5;
    EXPECT_FALSE(grid.IsBelowSurface({3, 0, 0}, distance, normal));
    EXPECT_EQ(distance, 5);
}

TEST(PolygonMeshRayGrid, CellsWithoutCrossings)
{
    MeshData data = Cuboid({-1, -1, -1}, {0, 0, 0});
    data.Append(Cuboid({1, 1, 1}, {2, 2, 2}));
    const PolygonMesh mesh = data.Build();
    PolygonMeshRayGrid grid;
    // The projected box runs from -1 to 2 both ways, so three cells per side are one unit wide and
    // (0.5, 0.5) falls in the middle one, index 4. The cuboids only touch it at its corners.
    grid.Initialize(&mesh, 2, 3);
    // (0.5, 0.5): its cell holds the faces touching it, none on the line; (1.5, -0.5): an empty cell.
    EXPECT_FALSE(grid.GetBuckets()[4].entries.empty());
    EXPECT_TRUE(grid.GetBuckets()[2].entries.empty());
    for (const Vector3& point : {Vector3(0.5f, 0.5f, 0.5f), Vector3(1.5f, -0.5f, 0)}) {
        float distance;
        Vector3 hit, normal;
        int32_t triangle;
        EXPECT_EQ(grid.Project(point, distance, hit, triangle), -1);
        // The largest float marks a point within the projected box whose line meets no face; NaN
        // is kept for points outside the grid.
        EXPECT_EQ(distance, 3.4028235e38f);
        EXPECT_FALSE(grid.IsInside(point));
        EXPECT_FALSE(grid.IsBelowSurface(point, distance, normal));
    }
}

// Three meshes without volume: no faces at all, a flat sheet facing the axis, and a wall parallel
// to it. Only the sheet can be hit by a projection.
TEST(PolygonMeshRayGrid, DegenerateMeshesAreOutsideTheGrid)
{
    PolygonMesh empty;
    PolygonMesh plane;
    CreatePlane(2, 2, plane);
    PolygonMesh vertical;  // flat along the projection's v
    // All four corners have y = 0, so along axis 2 the quad shrinks to a line and its projected
    // box has no height.
    const Vector3 wall[4] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    const int32_t counts[1] = {4};
    const int32_t indices[4] = {0, 1, 2, 3};
    ASSERT_TRUE(vertical.Set(wall, 4, counts, 1, indices, nullptr, 0, nullptr));

    PolygonMeshRayGrid emptyGrid, planeGrid, wallGrid;
    emptyGrid.Initialize(&empty, 2, 0);
    planeGrid.Initialize(&plane, 2, 0);
    wallGrid.Initialize(&vertical, 2, 0);
    EXPECT_TRUE(emptyGrid.GetBuckets().empty());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coordinate(-1, 1);
    for (int i = 0; i < 200; ++i) {
        const Vector3 p(coordinate(rng), coordinate(rng), coordinate(rng));
        float distance;
        Vector3 hit;
        int32_t triangle;
        EXPECT_FALSE(emptyGrid.IsInside(p));
        EXPECT_EQ(emptyGrid.Project(p, distance, hit, triangle), -1);
        EXPECT_TRUE(std::isnan(distance));
        // An open mesh has nothing on one side of any point.
        EXPECT_FALSE(planeGrid.IsInside(p));
        // The sheet covers the whole range of x and y drawn here, so its single face is always
        // hit, and at z = 0 the distance is just |z|.
        EXPECT_EQ(planeGrid.Project(p, distance, hit, triangle), 0);
        EXPECT_NEAR(distance, std::fabs(p.z()), 1e-6f);
        EXPECT_EQ(wallGrid.Project(p, distance, hit, triangle), -1);
        EXPECT_TRUE(std::isnan(distance));
    }
}

// Pins down the result codes: 0 for a triangle without area, 1 for a miss, 2 for a hit, 3 for a
// ray lying in the triangle's plane. t is NaN where no single crossing with the plane exists,
// except in the coplanar case, which gives 0.
TEST(PolygonMeshRayGrid, IntersectRayTriangleResults)
{
    const Ray ray{{0.2f, 0.2f, -5}, {0, 0, 1}};
    Vector3 point;
    float t;
    // Starting at z = -5 with a unit direction along z, the ray reaches the plane z = 0 at t = 5.
    EXPECT_EQ(IntersectRayTriangle(ray, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, point, t), 2);
    EXPECT_EQ(point, Vector3(0.2f, 0.2f, 0));
    EXPECT_EQ(t, 5.0f);
    EXPECT_EQ(IntersectRayTriangle(ray, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, point, t), 0);  // collinear
    EXPECT_TRUE(std::isnan(t));
    EXPECT_EQ(IntersectRayTriangle(ray, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, point, t), 1);  // parallel
    EXPECT_TRUE(std::isnan(t));
    EXPECT_EQ(IntersectRayTriangle(ray, {0, 0.2f, 0}, {1, 0.2f, 0}, {0, 0.2f, 1}, point, t), 3);  // in its plane
    EXPECT_EQ(t, 0.0f);
    // Reaching z = -9 from -5 would take t = -4, and a ray does not extend backwards.
    EXPECT_EQ(IntersectRayTriangle(ray, {0, 0, -9}, {1, 0, -9}, {0, 1, -9}, point, t), 1);  // behind
    EXPECT_EQ(IntersectRayTriangle(ray, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}, point, t), 1);     // beside
    EXPECT_EQ(point, Vector3(0.2f, 0.2f, 0));
}

// Inside, projection and below-surface answers against every triangle, on random closed meshes along
// each axis; the grid built in parallel answers exactly as the one built serially.
TEST(PolygonMeshRayGrid, AgreesWithBruteForceAndWithSerialBuild)
{
    // The fixed seed repeats the same meshes and points on every run with the same standard
    // library, so a failure can be reproduced.
    std::mt19937 rng(21);
    for (int round = 0; round < 3; ++round) {
        MeshData data = BumpySphere(rng, {0, 0, 0}, 1.0f, 14 + round * 4, 20 + round * 6);
        // A second closed part further along z gives lines with crossings in both parts, so the
        // parity and nearest-face choices get more than two crossings to deal with.
        data.Append(BumpySphere(rng, {0.4f, -0.3f, 2.2f + 0.1f * float(round)}, 0.8f, 12, 18));
        const PolygonMesh mesh = data.Build();
        // Round 1 uses 7 cells per side; the others pass 0 and get the default size.
        const int gridSize = round == 1 ? 7 : 0;
        for (int axis = 0; axis < 3; ++axis) {
            PolygonMeshRayGrid parallel, serial;
            {
                RayGridParallelSwitch on(true);
                parallel.Initialize(&mesh, axis, gridSize);
            }
            {
                RayGridParallelSwitch off(false);
                serial.Initialize(&mesh, axis, gridSize);
            }
            ASSERT_EQ(parallel.GetBuckets().size(), serial.GetBuckets().size());
            // Entries are compared position by position, so a parallel build must also keep the
            // serial order within a bucket, not just the same set of faces.
            for (size_t b = 0; b < serial.GetBuckets().size(); ++b) {
                const auto& x = parallel.GetBuckets()[b].entries;
                const auto& y = serial.GetBuckets()[b].entries;
                ASSERT_EQ(x.size(), y.size());
                for (size_t e = 0; e < x.size(); ++e)
                    ASSERT_EQ(x[e].faceIndex, y[e].faceIndex);
            }

            const Box<3, float> box = mesh.GetBoundingBox();
            std::uniform_real_distribution<float> coordinate(0, 1);
            int checked = 0, inside = 0, projected = 0;
            for (int i = 0; i < 1500; ++i) {
                Vector3 p;
                for (int k = 0; k < 3; ++k)
                    p[k] = box.min()[k] - 0.1f + (box.max()[k] - box.min()[k] + 0.2f) * coordinate(rng);
                float distance, serialDistance;
                Vector3 hit, serialHit, normal, serialNormal;
                int32_t triangle, serialTriangle;
                const int32_t face = parallel.Project(p, distance, hit, triangle);
                ASSERT_EQ(face, serial.Project(p, serialDistance, serialHit, serialTriangle));
                // NaN never equals itself, so a point outside the grid needs the separate test.
                ASSERT_TRUE(distance == serialDistance || (std::isnan(distance) && std::isnan(serialDistance)));
                ASSERT_EQ(hit, serialHit);
                ASSERT_EQ(parallel.IsInside(p), serial.IsInside(p));
                const bool below = parallel.IsBelowSurface(p, distance, normal);
                ASSERT_EQ(below, serial.IsBelowSurface(p, serialDistance, serialNormal));

                const Expected expected = BruteForce(mesh, p, axis);
                // The two grids have already been compared for this point; only the comparison
                // with the loop is skipped.
                if (expected.ambiguous)
                    continue;
                ++checked;
                inside += expected.inside;
                ASSERT_EQ(parallel.IsInside(p), expected.inside) << "axis " << axis << " at " << fmt::format("{}", p);
                ASSERT_EQ(face, expected.face) << "axis " << axis << " at " << fmt::format("{}", p);
                if (face < 0)
                    continue;
                ++projected;
                // Each face of these meshes is a triangle, so the index within the face can only
                // be 0.
                EXPECT_EQ(triangle, 0);
                EXPECT_NEAR(hit[axis], expected.height, 1e-4);
                EXPECT_NEAR(distance, std::fabs(expected.height - p[axis]), 1e-4);
                // Below means on the side the normal faces away from. At 0.3 under a crossing at
                // 0.5 with an upward normal the product is negative, so true; at 0.7 over a
                // downward-facing face it is negative as well, so also true.
                const bool expectedBelow = (double(p[axis]) - expected.height) * mesh.GetFaceNormal(uint32_t(face))[axis] <= 0;
                ASSERT_EQ(below, expectedBelow);
            }
            // Guards against an empty success: if nearly all points were ambiguous, outside or
            // without a hit, the comparisons above would prove little.
            EXPECT_GT(checked, 1000);
            EXPECT_GT(inside, 100);
            EXPECT_GT(projected, 300);
        }
    }
}

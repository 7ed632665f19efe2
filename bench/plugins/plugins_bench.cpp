// Delaunay meshes over guide roots and nearest-triangle queries on a dense host mesh.

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "geometry/native/pointtriangledistance.h"
#include "plugins/meshfrompointcloud.h"
#include "plugins/nearesttrianglefinder.h"

namespace {

using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;

// Guide roots scattered over a scalp: a noisy spherical cap of radius 10.
std::vector<Vector3> MakeGuideRoots(size_t count)
{
    // The fixed seed repeats the same sequence on each call, so runs are comparable and a smaller
    // count gives the leading part of a larger set.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> height(0.2f, 1.0f), turn(0.0f, 6.2831853f), noise(-0.01f, 0.01f);
    std::vector<Vector3> roots;
    roots.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const float z = height(random), b = turn(random);
        // This puts the point on the unit sphere before scaling: z = 0.6 gives r = 0.8. Drawing z
        // evenly also spreads the roots evenly by area, and the noise keeps the radius between
        // 9.99 and 10.01.
        const float r = std::sqrt(1.0f - z * z);
        roots.push_back(Vector3(r * std::cos(b), r * std::sin(b), z) * (10.0f + noise(random)));
    }
    return roots;
}

// A rolling height field of columns x rows quads, two triangles each.
Mesh MakeHeightField(int columns, int rows)
{
    Mesh mesh;
    mesh.setNumVerts((columns + 1) * (rows + 1));
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) {
            const float u = static_cast<float>(x) / columns * 20.0f, v = static_cast<float>(y) / rows * 20.0f;
            mesh.verts[static_cast<size_t>(y * (columns + 1) + x)] = Point3(u, v, std::sin(u) * std::cos(v * 0.7f));
        }
    mesh.setNumFaces(2 * columns * rows);
    size_t f = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            // A row has columns + 1 vertices, so with 250 columns the first quad is a = 0, b = 1,
            // c = 251, d = 252. Both triangles share the diagonal a-d and face +z.
            const int a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
            mesh.faces[f++].setVerts(a, b, d);
            mesh.faces[f++].setVerts(a, d, c);
        }
    return mesh;
}

// Points within `height` of the surface's range, as strand points are when grounded.
std::vector<Vector3> MakeQueries(size_t count, float height)
{
    std::mt19937 random(2);
    // The field covers 0 to 20 on both axes. Drawing from -1 to 21 puts some queries past its
    // border, where the nearest point lies on an edge or corner.
    std::uniform_real_distribution<float> u(-1.0f, 21.0f), h(-height, height);
    std::vector<Vector3> points(count);
    for (Vector3& p : points)
        p = Vector3(u(random), u(random), h(random));
    return points;
}

void BM_DelaunayTriangulation(benchmark::State& state)
{
    const std::vector<Vector3> roots = MakeGuideRoots(static_cast<size_t>(state.range(0)));
    // The scale depends only on the roots, so it is worked out once and the loop times the
    // triangulation alone.
    const float scale = static_cast<float>(Tavrin::Plugins::GetQuantisationScale(roots));
    for (auto _ : state) {
        int32_t cdim = 0;
        benchmark::DoNotOptimize(Tavrin::Plugins::GetDelaunayTriangulation(roots, cdim, scale));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DelaunayTriangulation)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MeshFromGuideRoots(benchmark::State& state)
{
    const std::vector<Vector3> roots = MakeGuideRoots(static_cast<size_t>(state.range(0)));
    // The returned mesh is a temporary that dies at the end of each pass, so freeing it is timed
    // together with building it.
    for (auto _ : state)
        benchmark::DoNotOptimize(Tavrin::Plugins::CreateMeshFromPointCloud(roots));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MeshFromGuideRoots)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GuideWeightsPerHairRoot(benchmark::State& state)
{
    const auto mesh = Tavrin::Plugins::CreateMeshFromPointCloud(MakeGuideRoots(10000));
    const std::vector<Vector3> hairRoots = MakeGuideRoots(4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mesh->GetClosestTriangleWeights(hairRoots[i]));
        // One query is made per iteration and the index wraps after 4096, so the average covers
        // many positions instead of one cached spot.
        i = (i + 1) % hairRoots.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuideWeightsPerHairRoot);

// The handle holds a pointer to the mesh, and the finder is built from the handle and the
// transform, so the declaration order has to stay. Copying or moving the fixture would leave the
// handle pointing at the old mesh.
struct FinderFixture {
    Mesh mesh = MakeHeightField(250, 200);  // 100,000 triangles
    Tavrin::Plugins::MaxTriangleMeshAccess handle{&mesh, 0u};
    Matrix34 transform = Matrix34::Identity();
    Tavrin::Plugins::NearestTriangleFinder finder{transform, handle, transform};
    std::vector<Vector3> near = MakeQueries(4096, 1.5f);
    // Far above the surface the growing search gives up and falls back to every triangle.
    std::vector<Vector3> far = MakeQueries(4096, 6.0f);
};

FinderFixture& GetFinderFixture()
{
    static FinderFixture fixture;
    return fixture;
}

void BM_NearestTriangle(benchmark::State& state)
{
    FinderFixture& f = GetFinderFixture();
    // Surface heights lie between -1 and 1. Near queries stay within 1.5 of zero, while far ones
    // go up to 6 and so can be 5 or more from the surface.
    const std::vector<Vector3>& queries = state.range(0) == 0 ? f.near : f.far;
    size_t i = 0;
    for (auto _ : state) {
        // The outputs are reset for each query so that no result carries over from the one before.
        Vector3 barycentric(0.0f);
        float squaredDistance = 0.0f;
        int32_t face = -1;
        benchmark::DoNotOptimize(f.finder.FindNearestTriangle(queries[i], barycentric, squaredDistance, face));
        i = (i + 1) % queries.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NearestTriangle)->ArgName("far")->Arg(0)->Arg(1);

// The baseline: the exact distance to every triangle.
void BM_NearestTriangleBruteForce(benchmark::State& state)
{
    FinderFixture& f = GetFinderFixture();
    size_t i = 0;
    for (auto _ : state) {
        // Only the near points are used, so this compares with argument 0 of BM_NearestTriangle.
        const Vector3& p = f.near[i];
        float best = std::numeric_limits<float>::max();
        int32_t bestFace = -1;
        for (size_t face = 0; face < f.mesh.faces.size(); ++face) {
            const DWORD* v = f.mesh.faces[face].v;
            const float d2 = Tavrin::Geometry::GetSquaredDistanceToTriangle(
                p, Tavrin::Plugins::ToVector3(f.mesh.verts[v[0]]), Tavrin::Plugins::ToVector3(f.mesh.verts[v[1]]),
                Tavrin::Plugins::ToVector3(f.mesh.verts[v[2]]));
            // Starting from the largest float lets the first triangle win. The strict comparison
            // keeps the lowest face index on a tie, as happens when the closest point is on a
            // shared edge. Squared distances order the same way and need no root.
            if (d2 < best) {
                best = d2;
                bestFace = static_cast<int32_t>(face);
            }
        }
        benchmark::DoNotOptimize(bestFace);
        i = (i + 1) % f.near.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NearestTriangleBruteForce)->Unit(benchmark::kMillisecond);

void BM_NearestTriangleFinderBuild(benchmark::State& state)
{
    FinderFixture& f = GetFinderFixture();
    for (auto _ : state) {
        Tavrin::Plugins::NearestTriangleFinder finder(f.transform, f.handle, f.transform);
        // Reading a value from the finder keeps its construction from being optimised away. Its
        // destruction is timed too.
        benchmark::DoNotOptimize(finder.GetMaxRadius());
    }
}
BENCHMARK(BM_NearestTriangleFinderBuild)->Unit(benchmark::kMillisecond);

}  // namespace

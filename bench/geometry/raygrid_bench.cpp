/*
 * Times a ray grid over a closed mesh of about 100,000 triangles: building it, testing whether
 * points lie inside, and projecting points onto the surface. The mesh is built once and shared,
 * while each query benchmark builds its own grid before its loop. The queries step through a fixed
 * set of random points, one per iteration, so the results are averages over points in and around
 * the sphere.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "geometry/native/raygrid.h"
#include "nativetools/parallel.h"

using namespace Tavrin::Geometry;

namespace {

// A closed, slightly bumpy sphere of about 100,000 triangles.
const PolygonMesh& SphereMesh()
{
    // 224 rings of 224 vertices plus two poles give 50178 vertices. Each of the 224 segments has 2
    // pole triangles and 2 * 223 between the rings, 100352 in all.
    static const PolygonMesh mesh = [] {
        const int rings = 225, segments = 224;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> bump(0.98f, 1.02f);
        std::vector<Vector3> vertices = {{0, 0, 1}};
        // Starts at 1 and stops before rings because the poles are single vertices, added before
        // and after this loop.
        for (int j = 1; j < rings; ++j)
            for (int i = 0; i < segments; ++i) {
                const float theta = 3.14159265f * float(j) / float(rings);
                const float phi = 6.2831853f * float(i) / float(segments);
                // The bump scales the whole unit vector, so vertices move in or out by up to 2
                // percent without changing direction.
                vertices.push_back(Vector3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                           std::cos(theta)) *
                                   bump(rng));
            }
        vertices.push_back({0, 0, -1});
        const int south = int(vertices.size()) - 1;
        // Index of vertex i on ring j, after the north pole at 0. The modulo joins the last
        // segment to the first: ring(1, 224) is 1 again, so the surface closes without duplicate
        // vertices.
        const auto ring = [&](int j, int i) { return 1 + (j - 1) * segments + (i % segments); };
        std::vector<int32_t> counts, indices;
        const auto triangle = [&](int a, int b, int c) {
            counts.push_back(3);
            indices.insert(indices.end(), {a, b, c});
        };
        // All triangles wind counter-clockwise seen from outside; the south cap lists i + 1 before
        // i to keep that.
        for (int i = 0; i < segments; ++i) {
            triangle(0, ring(1, i), ring(1, i + 1));
            triangle(south, ring(rings - 1, i + 1), ring(rings - 1, i));
            for (int j = 1; j + 1 < rings; ++j) {
                triangle(ring(j, i), ring(j + 1, i), ring(j + 1, i + 1));
                triangle(ring(j, i), ring(j + 1, i + 1), ring(j, i + 1));
            }
        }
        PolygonMesh m;
        m.Set(vertices.data(), uint32_t(vertices.size()), counts.data(), uint32_t(counts.size()), indices.data(),
              nullptr, 0, nullptr);
        return m;
    }();
    return mesh;
}

// The cube reaches 1.1, just past the largest radius of 1.02, so the points fall on both sides of
// the surface, roughly 40 percent of them inside.
std::vector<Vector3> QueryPoints()
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> coordinate(-1.1f, 1.1f);
    std::vector<Vector3> points(4096);
    for (auto& p : points)
        p = Vector3(coordinate(rng), coordinate(rng), coordinate(rng));
    return points;
}

// Argument 0: grid size; argument 1: 1 for the parallel build, 0 for the serial one.
void BM_RayGridBuild(benchmark::State& state)
{
    const PolygonMesh& mesh = SphereMesh();
    // The flag is global, so it is saved here and put back after the loop; otherwise the serial
    // case would also slow the benchmarks that follow.
    const bool previous = Tavrin::ParallelForEnabled;
    Tavrin::ParallelForEnabled = state.range(1) != 0;
    for (auto _ : state) {
        // A new grid per iteration, so no storage from an earlier build is reused.
        PolygonMeshRayGrid grid;
        grid.Initialize(&mesh, 2, int32_t(state.range(0)));
        benchmark::DoNotOptimize(grid.GetBuckets().data());
    }
    Tavrin::ParallelForEnabled = previous;
    state.SetItemsProcessed(state.iterations() * int64_t(mesh.GetFaceCount()));
    state.counters["triangles"] = double(mesh.GetFaceCount());
}
BENCHMARK(BM_RayGridBuild)->Args({10, 1})->Args({10, 0})->Args({64, 1})->Unit(benchmark::kMillisecond);

void BM_RayGridIsInside(benchmark::State& state)
{
    const PolygonMesh& mesh = SphereMesh();
    PolygonMeshRayGrid grid;
    grid.Initialize(&mesh, 2, int32_t(state.range(0)));
    const std::vector<Vector3> points = QueryPoints();
    // The hits are summed and used after the loop so that the tests cannot be optimised away.
    size_t i = 0, inside = 0;
    for (auto _ : state) {
        // The modulo cycles through the 4096 points however many iterations are run.
        inside += grid.IsInside(points[i++ % points.size()]);
    }
    benchmark::DoNotOptimize(inside);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RayGridIsInside)->Arg(10)->Arg(64);

void BM_RayGridProject(benchmark::State& state)
{
    const PolygonMesh& mesh = SphereMesh();
    PolygonMeshRayGrid grid;
    grid.Initialize(&mesh, 2, int32_t(state.range(0)));
    const std::vector<Vector3> points = QueryPoints();
    size_t i = 0;
    for (auto _ : state) {
        float distance;
        Vector3 hit;
        int32_t triangle;
        benchmark::DoNotOptimize(grid.Project(points[i++ % points.size()], distance, hit, triangle));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RayGridProject)->Arg(10)->Arg(64);

}  // namespace

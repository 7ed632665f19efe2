// Weaving a 64 x 64 face plane with 4 x 4 instances per face (65,536 instances, 512 paths of 256
// elements): the whole build from new instances, and the strand build over kept paths, with the
// parallel loop on (argument 1) and off (argument 0).

#include <benchmark/benchmark.h>

#include <vector>

#include "hair/hair.h"
#include "nativetools/parallel.h"
#include "operators/shaping/weaver.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::PolygonMesh;
using Tavrin::Geometry::PolylineMesh;
using Tavrin::Geometry::Vector3;

constexpr int32_t kFaces = 64;
constexpr int32_t kCount = 4;

PolygonMesh MakePlane()
{
    std::vector<Vector3> vertices, uvs;
    for (int32_t j = 0; j <= kFaces; ++j)
        for (int32_t i = 0; i <= kFaces; ++i) {
            // Vertices are one unit apart, so each face is a unit square, while the uvs run from 0
            // to 1 over the whole plane.
            vertices.emplace_back(static_cast<float>(i), static_cast<float>(j), 0.0f);
            uvs.emplace_back(static_cast<float>(i) / kFaces, static_cast<float>(j) / kFaces, 0.0f);
        }
    std::vector<int32_t> counts, indices;
    for (int32_t j = 0; j < kFaces; ++j)
        for (int32_t i = 0; i < kFaces; ++i) {
            // A row has 65 vertices, so the first face is 0, 1, 66, 65. That is counterclockwise
            // from above and agrees with the +z normals assigned below.
            const int32_t v = i + j * (kFaces + 1);
            counts.push_back(4);
            indices.insert(indices.end(), {v, v + 1, v + kFaces + 2, v + kFaces + 1});
        }
    PolygonMesh mesh;
    // The same index array serves positions and uvs, which works because both were filled in the
    // same order, one uv per vertex.
    mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(), static_cast<uint32_t>(counts.size()),
             indices.data(), uvs.data(), static_cast<uint32_t>(uvs.size()), indices.data());
    mesh.GetVertexNormals().assign(vertices.size(), Vector3(0.0f, 0.0f, 1.0f));
    return mesh;
}

struct Fixture {
    WeavePattern pattern;
    PolygonMesh plane = MakePlane();

    Fixture()
    {
        std::vector<Vector3> points;
        // Nine points run from y = 0 to y = 1 in a zigzag: odd ones at x = 0.6, even inner ones at
        // 0.4. Both ends stay at x = 0.5, so curves of cells placed end to end can meet.
        for (int32_t i = 0; i < 9; ++i)
            points.emplace_back(0.5f + 0.1f * ((i % 2) ? 1.0f : -1.0f) * (i > 0 && i < 8 ? 1.0f : 0.0f),
                                static_cast<float>(i) / 8.0f, 0.05f);
        PolylineMesh curves;
        curves.Set(std::move(points), {0});
        pattern.SetCellCurves(curves);
    }

    // The weaver receives a pointer to this fixture's pattern, so the fixture must outlive it. The
    // static instance in GetFixture does.
    void Prepare(Weaver& weaver)
    {
        weaver.SetValue(Weaver::ConnectNearbyBoundaryEdges, false);
        weaver.SetTargetMesh(plane);
        weaver.SetMesh(plane, false);
        weaver.ValidateUvMesh();
        *weaver.GetPerEdgeData({-1, -1}) = {Weaver::DivisionMethod_Constant, 10.0f, kCount};
        weaver.SetPatterns({&pattern});
    }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_WeaverFullBuild(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    // The switch is global to the process, so it is set back to true after the loop. Otherwise a
    // run with argument 0 would leave later benchmarks serial.
    Tavrin::ParallelForEnabled = state.range(0) != 0;
    for (auto _ : state) {
        // A new weaver each time leaves no paths to reuse, so the time covers Prepare as well as
        // the build.
        Weaver weaver;
        fixture.Prepare(weaver);
        PolylineMesh out;
        weaver.BuildStrandCurves(false, out);
        benchmark::DoNotOptimize(out.GetVertexCount());
    }
    Tavrin::ParallelForEnabled = true;
}
BENCHMARK(BM_WeaverFullBuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_WeaverStrandsFromKeptPaths(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    Tavrin::ParallelForEnabled = state.range(0) != 0;
    Weaver weaver;
    fixture.Prepare(weaver);
    PolylineMesh out;
    // This first build is untimed and creates the paths. The loop then calls the same weaver again
    // without Prepare, so it measures only what a repeated build costs.
    weaver.BuildStrandCurves(false, out);
    for (auto _ : state) {
        weaver.BuildStrandCurves(false, out);
        benchmark::DoNotOptimize(out.GetVertexCount());
    }
    state.counters["points"] = static_cast<double>(out.GetVertexCount());
    Tavrin::ParallelForEnabled = true;
}
BENCHMARK(BM_WeaverStrandsFromKeptPaths)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

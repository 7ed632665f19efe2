// Roots per second of every distribution method on a 100k-triangle mesh (a million roots where the
// method takes a count), the even distribution of 100k roots, and guides grown on the same mesh.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/operators/referencepasses.h"
#include "core/definitions/operatordefinitions.h"
#include "hair/hair.h"
#include "nativetools/random.h"
#include "operators/generators/evenrootdistribution.h"
#include "operators/generators/guidesfrommesh.h"
#include "operators/generators/rootgenerator.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Vector3;
using Tavrin::Plugins::TriangleMesh;

// 224 x 224 quads: 100352 triangles with texture coordinates.
std::shared_ptr<DistributionTriangleMesh> MakeMesh()
{
    static const std::shared_ptr<DistributionTriangleMesh> mesh = [] {
        constexpr int32_t n = 224;
        auto result = std::make_shared<DistributionTriangleMesh>();
        TriangleMesh& t = result->triangles;
        for (int32_t j = 0; j <= n; ++j)
            for (int32_t i = 0; i <= n; ++i)
                t.vertices.emplace_back(static_cast<float>(i), static_cast<float>(j), 0.1f * static_cast<float>((i * 7 + j * 3) % 5));
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) {
                const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                for (int32_t v : {a, b, d, a, d, c})
                    t.faces.push_back(v);
            }
        TriangleMesh::MapChannel uv;
        for (const Vector3& v : t.vertices)
            uv.vertices.emplace_back(v.x() / n, v.y() / n, 0.0f);
        uv.faces = t.faces;
        t.mapChannels = {uv, uv};
        return result;
    }();
    return mesh;
}

void BM_RootDistribution(benchmark::State& state)
{
    RootGenerator generator(GetGuidesFromMeshOperatorDefinition(), 3, 6);
    generator.SetDistributionMesh(TriangleMeshAccessHandle(MakeMesh()));
    generator.distributionMethod = static_cast<int32_t>(state.range(0));
    generator.count = static_cast<uint32_t>(state.range(1));
    generator.ResetRandomGenerator(2048);
    size_t produced = 0;
    for (auto _ : state) {
        RootList roots;
        roots.reserve(generator.count);
        generator.GenerateRootsByMethod(roots);
        produced += roots.size();
        benchmark::DoNotOptimize(roots.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(produced));
}
// Uniform, RandomUV, RandomArea, RandomFace with a million roots; Vertex and FaceCenter make one
// root per vertex or face; Even with 100k roots (400k candidates eliminated).
BENCHMARK(BM_RootDistribution)
    ->ArgNames({"method", "count"})
    ->Args({0, 1000000})
    ->Args({1, 1000000})
    ->Args({2, 1000000})
    ->Args({3, 1000000})
    ->Args({4, 0})
    ->Args({6, 0})
    ->Args({7, 100000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GuidesFromMesh(benchmark::State& state)
{
    Hair guides;
    guides.SetDistributionMesh(TriangleMeshAccessHandle(MakeMesh()));
    guides.SetUsesPerStrandTransformations(true);
    GuidesFromMeshGenerator generator(&guides);
    generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
    generator.count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        generator.GenRoots();
        generator.UpdateState();
    }
    state.SetItemsProcessed(state.iterations() * guides.GetStrandCount());
}
BENCHMARK(BM_GuidesFromMesh)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The elimination alone: 400k points scattered over a 224 x 224 square thinned to 100k, with the
// removal loop's neighbour lists all within their budget (100) or only that share of them (the
// rest query the tree), beside a copy and a read+write pass over the points' bytes.
void BM_EliminateSamples(benchmark::State& state)
{
    constexpr int32_t n = 400000;
    std::vector<Vector3> points;
    Tavrin::RandomGenerator random(7u);
    for (int32_t i = 0; i < n; ++i)
        points.emplace_back(224.0f * random.NextUnitFloat(), 224.0f * random.NextUnitFloat(), 0.0f);
    const float dmax = 3.0f * std::sqrt(224.0f * 224.0f / static_cast<float>(n) / (2.0f * std::sqrt(3.0f)));
    ImplicitKdTree tree;
    tree.Build(n, points.data());
    uint64_t neighbours = 0;
    for (int32_t i = 0; i < n; ++i)
        tree.QueryRadius(points[static_cast<size_t>(i)], dmax, [&](int32_t j, float) { neighbours += j != i; });
    std::vector<int32_t> survivors;
    Tavrin::Bench::RunBeside(state, points.size() * sizeof(Vector3), [&] {
        RootSampleEliminator eliminator;
        eliminator.neighbourBudget = neighbours * static_cast<uint64_t>(state.range(0)) / 100;
        eliminator.Eliminate(points.data(), n, survivors, n / 4, dmax);
        benchmark::DoNotOptimize(survivors.data());
    });
    state.counters["neighbours"] = static_cast<double>(neighbours) / n;
    state.SetItemsProcessed(state.iterations() * (n / 4));
}
BENCHMARK(BM_EliminateSamples)->Arg(100)->Arg(90)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

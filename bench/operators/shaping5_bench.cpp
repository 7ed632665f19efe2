// Normalize strands on a million points (voxel field and nearest strands) and hair clustering of
// 100k strands into 1k clusters (first evaluation with center choice and assignment, then the pull
// alone), with parallel loops on and off; each beside same-run reference passes over the bytes of
// the points (x_copy, x_rw are the ratios).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "hair/hair.h"
#include "nativetools/parallel.h"
#include "geometry/native/pointcloudtree.h"
#include "operators/shaping/hairclustering.h"
#include "operators/shaping/normalizestrands.h"
#include "operators/shaping/normalizestrandsnearest.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::StrandTopology;
constexpr int32_t StrandCount = 100000;
constexpr int32_t PointCount = 10;
// The bytes of points each operator reads and writes, for the reference passes.
constexpr size_t PointBytes = size_t(StrandCount) * PointCount * sizeof(Vector3);

// Wavy strands rooted on a 10 x 10 square, their lean changing slowly across it.
std::unique_ptr<Hair> MakeHair()
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(StrandCount);
    std::vector<StrandTopology> topologies(StrandCount);
    std::vector<Vector3> points;
    points.reserve(static_cast<size_t>(StrandCount) * PointCount);
    for (int32_t s = 0; s < StrandCount; ++s) {
        const float x = 10.0f * static_cast<float>(s % 316) / 316.0f;
        const float y = 10.0f * static_cast<float>(s / 316) / 316.0f;
        topologies[static_cast<size_t>(s)] = {static_cast<int32_t>(points.size()), PointCount};
        for (int32_t i = 0; i < PointCount; ++i) {
            const float t = static_cast<float>(i) * 0.2f;
            points.emplace_back(x + t * std::sin(x + 0.3f * static_cast<float>(s % 7)), y + t * std::cos(y), t);
        }
    }
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, StrandCount, topologies.data());
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), IHair::CoordinateSpace::Strand);
    return hair;
}

class ParallelSetting {
public:
    explicit ParallelSetting(bool enabled) : previous_(ParallelForEnabled) { ParallelForEnabled = enabled; }
    ~ParallelSetting() { ParallelForEnabled = previous_; }

private:
    bool previous_;
};

// Each iteration works on a fresh copy of the source, made untimed, beside the reference passes.
template <class Operation>
void RunOnCopies(benchmark::State& state, const Hair& source, Operation&& operation)
{
    std::unique_ptr<Hair> hair;
    Tavrin::Bench::RunBeside(
        state, PointBytes,
        [&] {
            hair = std::make_unique<Hair>();
            hair->CopyFrom(source, true, true, true, true, true);
        },
        [&] { operation(*hair); });
}

void BM_NormalizeStrands(benchmark::State& state)
{
    const ParallelSetting parallel(state.range(1) != 0);
    const auto source = MakeHair();
    RunOnCopies(state, *source, [&](Hair& hair) {
        NormalizeStrands normalize;
        normalize.SetValue(NormalizeStrands::Version, static_cast<int32_t>(state.range(0)));
        normalize.SetValue(NormalizeStrands::SmoothingIterations, 1);
        benchmark::DoNotOptimize(normalize.Apply(&hair, nullptr));
    });
    state.SetItemsProcessed(state.iterations() * StrandCount * PointCount);
}
BENCHMARK(BM_NormalizeStrands)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"version", "parallel"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One level's neighbour search of the nearest-strands version (the 100k strands' fifth points, 20
// neighbours within the default radius) against the plain k-d tree, build and searches, in the same
// iterations: tree_x is the tree's time over the search's.
void BM_NormalizeNearestSearch(benchmark::State& state)
{
    const ParallelSetting parallel(state.range(0) != 0);
    const auto hair = MakeHair();
    std::vector<Vector3> points(StrandCount);
    for (int32_t s = 0; s < StrandCount; ++s)
        hair->GetStrandPoints(s, 5, 1, &points[static_cast<size_t>(s)], IHair::CoordinateSpace::Object);
    const Geometry::Box<3, float> box = hair->GetBoundingBox();
    const float radius = 0.1f * (box.max() - box.min()).Length(), d2 = radius * radius;
    constexpr int32_t k = 20;
    double searchSeconds = 0.0, treeSeconds = 0.0;
    float sum = 0.0f;
    for (auto _ : state) {
        searchSeconds += Tavrin::Bench::SecondsOf([&] {
            NearestStrandSearch search(points, k, d2);
            search.Run([&](uint32_t, const uint32_t*, const float* distances, size_t found) {
                if (found != 0)
                    benchmark::DoNotOptimize(distances[found - 1]);
            });
        });
        treeSeconds += Tavrin::Bench::SecondsOf([&] {
            const Geometry::PointCloudAdaptor cloud{&points};
            Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
            ParallelFor(static_cast<uint32_t>(StrandCount), [&](uint32_t begin, uint32_t end) {
                uint32_t indices[k];
                float distances[k];
                for (uint32_t at = begin; at < end; ++at) {
                    const uint32_t t = tree.vAcc[at];
                    benchmark::DoNotOptimize(tree.knnSearch(points[t].data(), k, indices, distances));
                    benchmark::DoNotOptimize(distances[k - 1]);
                }
            });
        });
    }
    benchmark::DoNotOptimize(sum);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["search_ms"] = searchSeconds / iterations * 1e3;
    state.counters["tree_ms"] = treeSeconds / iterations * 1e3;
    state.counters["tree_x"] = treeSeconds / searchSeconds;
}
BENCHMARK(BM_NormalizeNearestSearch)->Arg(1)->Arg(0)->ArgName("parallel")->Unit(benchmark::kMillisecond)->UseRealTime();

ClusterShapeCurve MakeCurve()
{
    ClusterShapeCurve curve;
    curve.distanceThreshold = 999.0f;
    curve.SelectOrAddKnot(0.0f, 1.0f, true);
    curve.SelectOrAddKnot(0.5f, 0.6f, true);
    curve.SelectOrAddKnot(1.0f, 0.2f, true);
    return curve;
}

void BM_HairClusteringFirstEvaluation(benchmark::State& state)
{
    const ParallelSetting parallel(state.range(0) != 0);
    const auto source = MakeHair();
    ClusterShapeCurve curve = MakeCurve();
    RunOnCopies(state, *source, [&](Hair& hair) {
        HairClusterer clusterer;
        clusterer.SetValue(0, 1000);
        benchmark::DoNotOptimize(clusterer.Apply(&hair, &curve));
    });
    state.SetItemsProcessed(state.iterations() * StrandCount);
}
BENCHMARK(BM_HairClusteringFirstEvaluation)->Arg(1)->Arg(0)->ArgName("parallel")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HairClusteringCachedClusters(benchmark::State& state)
{
    const ParallelSetting parallel(state.range(0) != 0);
    const auto source = MakeHair();
    ClusterShapeCurve curve = MakeCurve();
    HairClusterer clusterer;
    clusterer.SetValue(0, 1000);
    {
        Hair warm;
        warm.CopyFrom(*source, true, true, true, true, true);
        clusterer.Apply(&warm, &curve);
    }
    RunOnCopies(state, *source, [&](Hair& hair) { benchmark::DoNotOptimize(clusterer.Apply(&hair, &curve)); });
    state.SetItemsProcessed(state.iterations() * StrandCount);
}
BENCHMARK(BM_HairClusteringCachedClusters)->Arg(1)->Arg(0)->ArgName("parallel")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

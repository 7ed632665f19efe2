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
#include "operators/shaping/hairclustering.h"
#include "operators/shaping/normalizestrands.h"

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

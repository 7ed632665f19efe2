// One curve diagram evaluated 10M times from every worker: through the diagram (its published
// copy of the knots, as operators evaluate while the user edits), and directly over the same knots
// without any synchronisation. Each writes its 10M results; the reference passes run over those
// 40 MB. The ratio of the two evaluations is the cost of evaluating a diagram safely.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "geometry/native/profilecurve.h"
#include "nativetools/parallel.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"

namespace {

using Tavrin::ParallelFor;
using Tavrin::Bench::RunBeside;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::MaxCurveDiagramData;

constexpr uint32_t kEvaluations = 10'000'000;
constexpr uint32_t kPerTask = 1 << 14;

MaxCurveDiagramData& Diagram()
{
    static MaxCurveDiagramData diagram = [] {
        MaxCurveDiagramData d;
        for (const float x : {0.15f, 0.3f, 0.45f, 0.8f})
            d.SelectOrInsertKnot(x, x * 1.5f, true, true, false);
        return d;
    }();
    return diagram;
}

template <class Evaluate>
void EvaluateAll(float* out, Evaluate&& evaluate)
{
    const uint32_t tasks = (kEvaluations + kPerTask - 1) / kPerTask;
    ParallelFor(tasks, [&](uint32_t first, uint32_t last) {
        for (uint32_t task = first; task < last; ++task) {
            const uint32_t end = std::min(kEvaluations, (task + 1) * kPerTask);
            for (uint32_t i = task * kPerTask; i < end; ++i)
                out[i] = evaluate(static_cast<float>(i & 0xFFFF) * (1.0f / 65535.0f));
        }
    });
}

void ThroughTheDiagram(benchmark::State& state)
{
    const MaxCurveDiagramData& diagram = Diagram();
    std::unique_ptr<float[]> out(new float[kEvaluations]);
    RunBeside(state, kEvaluations * sizeof(float),
              [&] { EvaluateAll(out.get(), [&](float x) { return diagram.Evaluate(x); }); });
    benchmark::DoNotOptimize(out.get());
}

void WithoutSynchronisation(benchmark::State& state)
{
    const std::vector<Tavrin::Kavrilon::CurveDiagramKnot> knots = Diagram().GetKnots();
    std::unique_ptr<float[]> out(new float[kEvaluations]);
    RunBeside(state, kEvaluations * sizeof(float), [&] {
        EvaluateAll(out.get(), [&](float x) { return Tavrin::Geometry::EvaluateAsProfileCurve(knots, x); });
    });
    benchmark::DoNotOptimize(out.get());
}

BENCHMARK(ThroughTheDiagram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(WithoutSynchronisation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

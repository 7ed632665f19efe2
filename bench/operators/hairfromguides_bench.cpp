// Hair from guides on a 80k-triangle grid: 100k and 1M hairs of 10 points from 1k and 10k guides,
// with the root distribution, the guide bindings (closest guides and circles) and the interpolation
// (every blend) timed apart, parallel switch on and off; the even distribution (sample elimination)
// apart at 100k and 1M hairs. Interpolation reports the bytes of points it
// writes per second. Each runs beside same-run reference passes over the bytes it writes (x_copy,
// x_rw are the ratios).

#include <benchmark/benchmark.h>

#include "bench/operators/hairfromguidesbench.h"
#include "bench/operators/referencepasses.h"

namespace {

using namespace Tavrin::Bench;

// The roots of the setup's distribution, beside references over the bytes of their surface positions.
void RunRoots(benchmark::State& state, Setup& setup)
{
    size_t roots = 0;
    RunBeside(state, static_cast<size_t>(setup.generator.count) * sizeof(MeshSurfacePosition), [&] {
        RootList list;
        list.reserve(setup.generator.count);
        setup.generator.ResetRandomGenerator(2048);
        setup.generator.GenerateRootsByMethod(list);
        roots = list.size();
        benchmark::DoNotOptimize(list.data());
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(roots));
    state.counters["roots"] = static_cast<double>(roots);
}

void BM_HairFromGuidesRoots(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(2) != 0);
    Setup setup(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), GuideArea::NClosestGuides);
    RunRoots(state, setup);
}

// The modifier's default distribution: four times the roots by area, a quarter kept by sample
// elimination.
void BM_HairFromGuidesEvenRoots(benchmark::State& state)
{
    Setup setup(static_cast<int32_t>(state.range(0)), 1000, GuideArea::NClosestGuides);
    setup.generator.distributionMethod = static_cast<int32_t>(RootDistribution::Even);
    RunRoots(state, setup);
}

void BM_HairFromGuidesBindings(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(2) != 0);
    Setup setup(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                static_cast<GuideArea>(state.range(3)));
    setup.generator.GenRoots(false);
    // The references move the bytes of three guide entries a root.
    RunBeside(state, static_cast<size_t>(setup.roots.GetStrandCount()) * 3 * sizeof(Tavrin::Kavrilon::GuideDependencyEntry),
              [&] { setup.generator.GenerateHairGuideDependencies(); });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * setup.roots.GetStrandCount());
    state.counters["roots"] = setup.roots.GetStrandCount();
}

void BM_HairFromGuidesInterpolation(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(2) != 0);
    Setup setup(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), GuideArea::NClosestGuides);
    setup.generator.interpolationMethod = static_cast<Method>(state.range(3));
    setup.generator.GenRoots(false);
    setup.generator.UpdateState();
    RunBeside(state, static_cast<size_t>(setup.output.GetVertexCount()) * sizeof(Vector3), [&] { setup.generator.UpdateState(); });
    const int64_t vertices = setup.output.GetVertexCount();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * vertices * static_cast<int64_t>(sizeof(Vector3)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * setup.output.GetStrandCount());
    state.counters["hairs"] = setup.output.GetStrandCount();
}

void Sizes(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> last)
{
    for (int64_t hairs : {100000, 1000000})
        for (int64_t guides : {1000, 10000})
            for (int64_t parallel : {1, 0})
                for (int64_t extra : last)
                    b->Args({hairs, guides, parallel, extra});
    b->ArgNames({"hairs", "guides", "parallel", "variant"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

BENCHMARK(BM_HairFromGuidesRoots)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {0}); });
BENCHMARK(BM_HairFromGuidesEvenRoots)->ArgName("hairs")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Variant: 0 closest guides, 2 circles.
BENCHMARK(BM_HairFromGuidesBindings)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {0, 2}); });
// Variant: 0 polar, 1 affine, 2 segment.
BENCHMARK(BM_HairFromGuidesInterpolation)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {0, 1, 2}); });

}  // namespace

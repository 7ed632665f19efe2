// Hair from guides on a 80k-triangle grid: 100k and 1M hairs of 10 points from 1k and 10k guides,
// with the root distribution, the guide bindings (closest guides and circles) and the interpolation
// (every blend) timed apart, parallel switch on and off. Interpolation reports the bytes of points it
// writes per second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "hair/hair.h"
#include "hair/iguides.h"
#include "nativetools/parallel.h"
#include "operators/generators/hairfromguides.h"
#include "operators/tests/generators/generatortestmeshes.h"
#include "operators/tests/generators/hairfromguidestestdata.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Vector3;
using GuideArea = HairFromGuidesGenerator::GuideArea;
using Method = HairFromGuidesGenerator::InterpolationMethod;

constexpr int32_t PointCount = 10;

struct ParallelSwitch {
    explicit ParallelSwitch(bool on) : previous(Tavrin::ParallelForEnabled) { Tavrin::ParallelForEnabled = on; }
    ~ParallelSwitch() { Tavrin::ParallelForEnabled = previous; }
    bool previous;
};

const std::shared_ptr<DistributionTriangleMesh>& Mesh()
{
    static const std::shared_ptr<DistributionTriangleMesh> mesh = Testing::MakeGrid(200, 200.0f);
    return mesh;
}

// Guides spread over the grid, bent a little per guide.
Hair& Guides(int32_t count)
{
    static std::map<int32_t, std::unique_ptr<Hair>> cache;
    std::unique_ptr<Hair>& guides = cache[count];
    if (!guides) {
        const int32_t faces = Mesh()->GetFaceCount();
        std::vector<MeshSurfacePosition> positions;
        for (int32_t g = 0; g < count; ++g)
            positions.push_back(Testing::At(static_cast<int32_t>(static_cast<int64_t>(g) * faces / count), 0.3f, 0.3f));
        guides = Testing::MakeGuides(TriangleMeshAccessHandle(Mesh()), positions, PointCount, [](int32_t g, int32_t k) {
            const float bend = 0.05f * static_cast<float>(g % 7);
            return Vector3(bend * static_cast<float>(k * k), 0.0f, 0.5f * static_cast<float>(k));
        });
    }
    return *guides;
}

struct Setup {
    Setup(int32_t hairs, int32_t guideCount, GuideArea area)
        : guides(Guides(guideCount)), view(guides)
    {
        output.SetUsesGuideDependency(true);
        output.SetUsesPerStrandTransformations(true);
        output.SetUsesSurfaceDependency(true);
        output.SetUsesStrandTopology(true);
        roots.SetDistributionMesh(TriangleMeshAccessHandle(Mesh()));
        generator.SetInputs(&view, &output, &roots);
        generator.SetDistributionMesh(TriangleMeshAccessHandle(Mesh()));
        generator.distributionMethod = static_cast<int32_t>(RootDistribution::RandomArea);
        generator.count = static_cast<uint32_t>(hairs);
        generator.guideArea = area;
        generator.autoParting = false;
        generator.SetValue(HairFromGuidesGenerator::ParameterTextureGenerationMethod, 0);
    }
    Hair& guides;
    HairGuides view;
    Hair roots, output;
    HairFromGuidesGenerator generator;
};

void BM_HairFromGuidesRoots(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(2) != 0);
    Setup setup(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), GuideArea::NClosestGuides);
    size_t roots = 0;
    for (auto _ : state) {
        RootList list;
        list.reserve(setup.generator.count);
        setup.generator.ResetRandomGenerator(2048);
        setup.generator.GenerateRootsByMethod(list);
        roots = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(roots));
    state.counters["roots"] = static_cast<double>(roots);
}

void BM_HairFromGuidesBindings(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(2) != 0);
    Setup setup(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                static_cast<GuideArea>(state.range(3)));
    setup.generator.GenRoots(false);
    for (auto _ : state)
        setup.generator.GenerateHairGuideDependencies();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * setup.roots.GetStrandCount());
    state.counters["roots"] = setup.roots.GetStrandCount();
}

void BM_HairFromGuidesInterpolation(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(2) != 0);
    Setup setup(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), GuideArea::NClosestGuides);
    setup.generator.interpolationMethod = static_cast<Method>(state.range(3));
    setup.generator.GenRoots(false);
    for (auto _ : state)
        setup.generator.UpdateState();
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
// Variant: 0 closest guides, 2 circles.
BENCHMARK(BM_HairFromGuidesBindings)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {0, 2}); });
// Variant: 0 polar, 1 affine, 2 segment.
BENCHMARK(BM_HairFromGuidesInterpolation)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {0, 1, 2}); });

}  // namespace

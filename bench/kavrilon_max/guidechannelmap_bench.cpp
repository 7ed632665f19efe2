// The hair map's EvalColor at 4M shading calls (1M strands, four points along each), as the hair
// renderers call it, against a plain root-to-tip blend of the same colours over the same calls.
// Both write 4M colours; the reference passes run over those 64 MB. The ratio is the price of the
// map's per-call work (its inputs, the strand's colour variation) over the bare blend.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "bench/operators/referencepasses.h"
#include "nativetools/parallel.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/pblock/iparamblock2.h"
#include "plugins/autodesk/max/legacy/guidechannelmap.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace {

using Tavrin::ParallelFor;
using Tavrin::Bench::RunBeside;

constexpr uint32_t kMapStrands = 1'000'000;
constexpr uint32_t kMapCallsPerStrand = 4;
constexpr uint32_t kMapCalls = kMapStrands * kMapCallsPerStrand;
constexpr uint32_t kMapPerTask = 1 << 14;
const Point3 kMapRoot(0.25f, 0.1f, 0.03f), kMapTip(0.95f, 0.85f, 0.6f);

// What a hair renderer's context answers the map: the strand and the position along it.
class MapBenchContext : public ShadeContext {
public:
    int strand = 0;
    float along = 0.0f;
    int FaceNumber() override { return strand; }
    Point3 UVW(int channel) override { return channel == 0 ? Point3(0.5f, 0.5f, along) : Point3(0.0f, 0.0f, 0.0f); }
};

template <class Evaluate>
void ShadeAllCalls(AColor* out, Evaluate&& evaluate)
{
    const uint32_t tasks = (kMapCalls + kMapPerTask - 1) / kMapPerTask;
    ParallelFor(tasks, [&](uint32_t first, uint32_t last) {
        MapBenchContext sc;
        for (uint32_t task = first; task < last; ++task) {
            const uint32_t end = std::min(kMapCalls, (task + 1) * kMapPerTask);
            for (uint32_t i = task * kMapPerTask; i < end; ++i) {
                sc.strand = static_cast<int>(i / kMapCallsPerStrand);
                sc.along = static_cast<float>(i % kMapCallsPerStrand) * (1.0f / (kMapCallsPerStrand - 1));
                out[i] = evaluate(sc);
            }
        }
    });
}

void HairMapEvalColor(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    ClassDesc* descriptor = Tavrin::Plugins::Autodesk::Max::TableDescriptor(39);
    core->GetDllDir().AddBuiltInClass(descriptor);
    auto* map = static_cast<GuideChannelTexmap*>(
        static_cast<ReferenceTarget*>(core->CreateInstance(TEXMAP_CLASS_ID, GuideChannelTexmapClassId)));
    IParamBlock2* block = map->GetParamBlock(0);
    block->SetValue(GuideChannelTexmap::RootCol, 0, kMapRoot);
    block->SetValue(GuideChannelTexmap::TipCol, 0, kMapTip);
    Interval valid = FOREVER;
    map->Update(0, valid);
    std::unique_ptr<AColor[]> out(new AColor[kMapCalls]);
    RunBeside(state, kMapCalls * sizeof(AColor), [&] { ShadeAllCalls(out.get(), [&](MapBenchContext& sc) { return map->EvalColor(sc); }); });
    benchmark::DoNotOptimize(out.get());
    map->DeleteThis();
    core->GetDllDir().RemoveBuiltInClass(descriptor);
}

void PlainRootToTipBlend(benchmark::State& state)
{
    std::unique_ptr<AColor[]> out(new AColor[kMapCalls]);
    RunBeside(state, kMapCalls * sizeof(AColor), [&] {
        ShadeAllCalls(out.get(), [&](MapBenchContext& sc) {
            const Point3 c = kMapRoot + (kMapTip - kMapRoot) * sc.UVW(0).z;
            return AColor(c.x, c.y, c.z, 1.0f);
        });
    });
    benchmark::DoNotOptimize(out.get());
}

BENCHMARK(HairMapEvalColor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(PlainRootToTipBlend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

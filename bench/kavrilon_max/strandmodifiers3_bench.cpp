// The detail, multiplier and cache modifiers on hair of 1M strands x 10 points: a stack evaluation
// after a parameter change (the detail and multiplier each with the new object they hand up), beside
// the operator alone writing into a fresh hair; the cache playing its recording back into an empty
// input beside the cache operator's restore alone. Each beside a fresh-memory copy and a read+write
// pass over the points, so the figures read as ratios.

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "operators/shaping/cache.h"
#include "operators/shaping/detail.h"
#include "operators/shaping/multiplier.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/cachemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/detailmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/multipliermodifier.h"

namespace {

namespace KvMods3 = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using Mods3Vector3 = Tavrin::Geometry::Vector3;

constexpr int32_t kMods3Strands = 1000000;
constexpr int32_t kMods3Points = 10;
constexpr size_t kMods3PointBytes = static_cast<size_t>(kMods3Strands) * kMods3Points * sizeof(Mods3Vector3);

// Upright strands over the square (0,0)-(100,100), bent a little so that resampling has work.
void FillMods3BenchStrands(KvMods3::Hair& hair)
{
    const int32_t side = 1000;
    Tavrin::Bench::FillBenchStrands(hair, kMods3Strands, kMods3Points, [side](int32_t s, int32_t p) {
        const float x = 100.0f * static_cast<float>(s % side) / side;
        return Mods3Vector3(x + 0.05f * static_cast<float>(p * p), 100.0f * static_cast<float>(s / side) / side,
                            static_cast<float>(p));
    });
}

// A hair node with the modifier on its stack, evaluated once; each iteration makes a change
// (untimed) and evaluates the stack again.
void Mods3StackAfterAChange(benchmark::State& state, Modifier* modifier, size_t bytes, const std::function<void(bool)>& change,
                            bool emptyInput = false)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* base = new KvMods3::HairObject();
    FillMods3BenchStrands(*base->GetHair(false));
    IDerivedObject* stack = core->CreateDerivedObject(base);
    stack->AddModifier(modifier);
    INode* node = core->CreateObjectNode(stack, "Hair");
    node->EvalWorldState(0);
    if (emptyInput) {
        base->GetHair(false)->SetStrandCount(0);
        base->GetHair(false)->SetVertexCount(0);
        base->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
    bool flip = false;
    RunBeside(
        state, bytes,
        [&] {
            flip = !flip;
            change(flip);
        },
        [&] { benchmark::DoNotOptimize(node->EvalWorldState(0).obj); });
    core->ResetScene();
}

// ---- detail: 10 points resampled to 12 ----

void DetailStack(benchmark::State& state)
{
    auto* detail = new KvMods3::DetailModifier();
    detail->GetParamBlock(0)->SetValue(KvMods3::DetailModifier::Parameter_ViewCount, 0, 12);
    Mods3StackAfterAChange(state, detail, 2 * kMods3PointBytes, [detail](bool flip) {
        detail->GetParamBlock(0)->SetValue(KvMods3::DetailModifier::Parameter_Smoothing, 0, flip ? 0.3f : 0.4f);
    });
}
BENCHMARK(DetailStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void DetailAlone(benchmark::State& state)
{
    KvMods3::Hair source;
    FillMods3BenchStrands(source);
    bool flip = false;
    RunBeside(state, 2 * kMods3PointBytes, [&] {
        flip = !flip;
        KvMods3::Hair target;
        Tavrin::Plugins::Kavrilon::StrandDetailer detailer;
        detailer.SetHairs(&source, &target);
        detailer.SetPointCount(12);
        detailer.smoothing = flip ? 0.3f : 0.4f;
        detailer.Apply();
        benchmark::DoNotOptimize(target.GetVertexCount());
    });
}
BENCHMARK(DetailAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- multiplier: four copies of every strand ----

void MultiplierStack(benchmark::State& state)
{
    auto* multiplier = new KvMods3::MultiplierModifier();
    multiplier->GetParamBlock(0)->SetValue(KvMods3::MultiplierModifier::Parameter_Copies, 0, 4);
    Mods3StackAfterAChange(state, multiplier, 5 * kMods3PointBytes, [multiplier](bool flip) {
        multiplier->GetParamBlock(0)->SetValue(KvMods3::MultiplierModifier::Parameter_SpreadTip, 0, flip ? 2.0f : 3.0f);
    });
}
BENCHMARK(MultiplierStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void MultiplierAlone(benchmark::State& state)
{
    KvMods3::Hair source;
    FillMods3BenchStrands(source);
    // The four curves a new modifier shows, as the stack evaluates them.
    std::vector<KvMods3::MaxCurveDiagramData> curves(4);
    for (KvMods3::MaxCurveDiagramData& curve : curves) {
        curve.SetKnots(KvMods3::MultiplierModifier::DefaultCurveKnots(), false);
        curve.UpdateValueCache();
    }
    bool flip = false;
    RunBeside(state, 5 * kMods3PointBytes, [&] {
        flip = !flip;
        KvMods3::Hair target;
        Tavrin::Plugins::Kavrilon::MultiplierParameters parameters;
        parameters.copies = 4;
        parameters.spreadTip = flip ? 2.0f : 3.0f;
        parameters.spreadCurve = &curves[0];
        parameters.fluffCurve = &curves[1];
        parameters.shiftCurve = &curves[2];
        parameters.twistCurve = &curves[3];
        Tavrin::Plugins::Kavrilon::MultiplyStrands(parameters, source, target);
        benchmark::DoNotOptimize(target.GetVertexCount());
    });
}
BENCHMARK(MultiplierAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- cache: the recording played back into an empty input ----

void CachePlaybackStack(benchmark::State& state)
{
    auto* cache = new KvMods3::CacheModifier();
    Mods3StackAfterAChange(
        state, cache, kMods3PointBytes,
        // A change of the (empty) input below: the stack plays back again.
        [](bool) {
            INode* node = GetCOREInterface()->GetINodeByName("Hair");
            static_cast<Object*>(GetOrCreateDerivedObject(node)->GetObjRef())->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
        },
        true);
}
BENCHMARK(CachePlaybackStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void CachePlaybackAlone(benchmark::State& state)
{
    KvMods3::Hair source;
    FillMods3BenchStrands(source);
    Tavrin::Plugins::Kavrilon::HairCache cache;
    cache.Capture(source);
    RunBeside(state, kMods3PointBytes, [&] {
        KvMods3::Hair target;
        cache.Restore(target);
        benchmark::DoNotOptimize(target.GetVertexCount());
    });
}
BENCHMARK(CachePlaybackAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// The strand modifiers on hair of 1M strands x 10 points: each modifier's stack evaluation after a
// parameter change beside its operator run alone on a copy of the same strands, and the renderer
// hand-off's copy of the hair; each beside a fresh-memory copy and a read+write pass over the
// points, so the figures read as ratios.

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "hair/curler.h"
#include "operators/shaping/changewidth.h"
#include "operators/shaping/frizz.h"
#include "operators/shaping/length.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/arnoldkavrilonmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/changewidthmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/lengthmodifier.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;

constexpr int32_t kStrands = 1000000;
constexpr int32_t kPoints = 10;
constexpr size_t kPointBytes = static_cast<size_t>(kStrands) * kPoints * sizeof(Vector3);

// Upright strands over the square (0,0)-(100,100), with widths.
void FillStandingStrands(Kavrilon::Hair& hair)
{
    const int32_t side = 1000;
    Tavrin::Bench::FillBenchStrands(hair, kStrands, kPoints, [side](int32_t s, int32_t p) {
        return Vector3(100.0f * static_cast<float>(s % side) / side, 100.0f * static_cast<float>(s / side) / side,
                       static_cast<float>(p));
    });
    const std::vector<float> widths(static_cast<size_t>(kStrands) * kPoints, 1.0f);
    hair.SetWidths(0, kStrands * kPoints, widths.data());
}

// A hair node with the modifier on its stack, evaluated once; each iteration changes the parameter
// (untimed) and evaluates the stack again. The stack copies the points it hands the modifier and
// the modifier reads and writes them once.
void StackAfterAChange(benchmark::State& state, Modifier* modifier, ParamID parameter, float low, float high)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* base = new Kavrilon::HairObject();
    FillStandingStrands(*base->GetHair(false));
    IDerivedObject* stack = core->CreateDerivedObject(base);
    stack->AddModifier(modifier);
    INode* node = core->CreateObjectNode(stack, "Hair");
    node->EvalWorldState(0);
    bool flip = false;
    RunBeside(
        state, 2 * kPointBytes,
        [&] {
            flip = !flip;
            modifier->GetParamBlock(0)->SetValue(parameter, 0, flip ? high : low);
        },
        [&] { benchmark::DoNotOptimize(node->EvalWorldState(0).obj); });
    core->ResetScene();
}

// The operator alone on a fresh copy of the strands each iteration (the copy untimed).
void OperatorAlone(benchmark::State& state, const std::function<void(Kavrilon::Hair&)>& apply)
{
    Kavrilon::Hair source;
    FillStandingStrands(source);
    Kavrilon::Hair work;
    RunBeside(
        state, 2 * kPointBytes, [&] { work.AssignFrom(source); }, [&] { apply(work); });
}

void LengthStack(benchmark::State& state)
{
    StackAfterAChange(state, new Kavrilon::LengthModifier(), Kavrilon::LengthModifier::Parameter_Value, 0.8f, 0.9f);
}
BENCHMARK(LengthStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void LengthAlone(benchmark::State& state)
{
    OperatorAlone(state, [](Kavrilon::Hair& hair) {
        Tavrin::Plugins::Kavrilon::Lengthener lengthener;
        lengthener.SetValue(Tavrin::Plugins::Kavrilon::Lengthener::Value, 0.9f);
        lengthener.SetValue(Tavrin::Plugins::Kavrilon::Lengthener::MaximumValue, 99999.0f);
        lengthener.Apply(hair);
    });
}
BENCHMARK(LengthAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void FrizzStack(benchmark::State& state)
{
    StackAfterAChange(state, new Kavrilon::FrizzModifier(), Kavrilon::FrizzModifier::Parameter_Amount, 2.0f, 3.0f);
}
BENCHMARK(FrizzStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void FrizzAlone(benchmark::State& state)
{
    Kavrilon::MaxCurveDiagramData curve;
    curve.SetKnots(Kavrilon::FrizzModifier::DefaultAmountKnots(), false);
    curve.UpdateValueCache();
    OperatorAlone(state, [&](Kavrilon::Hair& hair) {
        Tavrin::Plugins::Kavrilon::Frizzer frizzer(&hair, &curve);
        frizzer.SetValue(Tavrin::Plugins::Kavrilon::Frizzer::Amount, 3.0f);
        frizzer.SetVersion(2);
        frizzer.Apply();
    });
}
BENCHMARK(FrizzAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void CurlingStack(benchmark::State& state)
{
    StackAfterAChange(state, new Kavrilon::CurlingModifier(), Kavrilon::CurlingModifier::Parameter_Magn, 1.0f, 1.5f);
}
BENCHMARK(CurlingStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void CurlingAlone(benchmark::State& state)
{
    Kavrilon::MaxCurveDiagramData curve;
    curve.SetKnots(Kavrilon::CurlingModifier::DefaultMagnitudeKnots(), false);
    curve.UpdateValueCache();
    OperatorAlone(state, [&](Kavrilon::Hair& hair) {
        Tavrin::Kavrilon::Curler curler;
        curler.waveform = Tavrin::Kavrilon::Curler::Sine;
        curler.magnitude = 1.5f;
        curler.magnitudeCurve = &curve;
        curler.Apply(hair);
    });
}
BENCHMARK(CurlingAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void ChangeWidthStack(benchmark::State& state)
{
    StackAfterAChange(state, new Kavrilon::ChangeWidthModifier(), Kavrilon::ChangeWidthModifier::Parameter_Width, 0.5f, 0.6f);
}
BENCHMARK(ChangeWidthStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void ChangeWidthAlone(benchmark::State& state)
{
    Kavrilon::MaxCurveDiagramData curve;
    curve.SetKnots(Kavrilon::ChangeWidthModifier::DefaultWidthKnots(), false);
    curve.UpdateValueCache();
    OperatorAlone(state, [&](Kavrilon::Hair& hair) {
        Tavrin::Plugins::Kavrilon::WidthChanger changer;
        changer.SetValue(Tavrin::Plugins::Kavrilon::WidthChanger::Width, 0.6f);
        changer.widthCurve_ = &curve;
        changer.Apply(hair);
    });
}
BENCHMARK(ChangeWidthAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The hand-off's deep copy of the incoming hair, beside a fresh copy of its points.
void HandOffCopy(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* object = new Kavrilon::HairObject();
    FillStandingStrands(*object->GetHair(false));
    Kavrilon::ArnoldKavrilonModifier handOff;
    ObjectState os(object);
    ModContext mc;
    RunBeside(state, kPointBytes, [&] { handOff.ModifyObject(0, mc, &os, nullptr); });
    object->DeleteThis();
    core->ResetScene();
}
BENCHMARK(HandOffCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// The clump, gravity and symmetry modifiers on hair of 1M strands x 10 points: each stack
// evaluation after a parameter change beside its operator run alone on a copy of the same strands;
// each beside a fresh-memory copy and a read+write pass over the points, so the figures read as
// ratios.

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "operators/shaping/clumper.h"
#include "operators/shaping/gravity.h"
#include "operators/shaping/symmetry.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/gravitymodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/symmetrymodifier.h"
#include "plugins/autodeskmaxtypes.h"

namespace {

namespace KvGizmo = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using GizmoVector3 = Tavrin::Geometry::Vector3;

// Times three modifiers in a full stack evaluation and their operators called directly, which
// shows what the stack adds. GizmoStackAfterAChange and GizmoOperatorAlone hold the common loops;
// the cases that need another set-up write their own. An untimed step comes before the timed one
// wherever state must be renewed: a stack gets a changed parameter or time, and an operator
// working in place gets fresh strands. The scene is shared by the whole process, so the stack
// cases reset it before and after use.
constexpr int32_t kGizmoStrands = 1000000;
constexpr int32_t kGizmoPoints = 10;
constexpr size_t kGizmoPointBytes = static_cast<size_t>(kGizmoStrands) * kGizmoPoints * sizeof(GizmoVector3);

// Upright strands over the square (0,0)-(100,100).
void FillGizmoBenchStrands(KvGizmo::Hair& hair)
{
    // 1000 x 1000 covers the million strands exactly. Strand 1500 is column 500 of row 1, so it
    // stands at x = 50, y = 0.1.
    const int32_t side = 1000;
    Tavrin::Bench::FillBenchStrands(hair, kGizmoStrands, kGizmoPoints, [side](int32_t s, int32_t p) {
        return GizmoVector3(100.0f * static_cast<float>(s % side) / side, 100.0f * static_cast<float>(s / side) / side,
                            static_cast<float>(p));
    });
}

// A hair node with the modifier on its stack, evaluated once (after prepare); each iteration makes
// a change (untimed) and evaluates the stack again.
void GizmoStackAfterAChange(benchmark::State& state, Modifier* modifier, size_t bytes, const std::function<void(bool)>& change)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* base = new KvGizmo::HairObject();
    FillGizmoBenchStrands(*base->GetHair(false));
    IDerivedObject* stack = core->CreateDerivedObject(base);
    stack->AddModifier(modifier);
    INode* node = core->CreateObjectNode(stack, "Hair");
    // This first evaluation stays outside the loop, so the timed ones measure a repeated
    // evaluation and not the first.
    node->EvalWorldState(0);
    bool flip = false;
    RunBeside(
        state, bytes,
        [&] {
            // The first iteration passes true, then the value alternates. A change callback has to
            // set different values for the two, or the stack would be given the same parameters
            // again.
            flip = !flip;
            change(flip);
        },
        [&] { benchmark::DoNotOptimize(node->EvalWorldState(0).obj); });
    // Comes after the loop because the callbacks hold raw pointers to the modifier in this scene.
    core->ResetScene();
}

// Restores the strands from the source before each timed call; otherwise the operator would work
// on its own previous result.
void GizmoOperatorAlone(benchmark::State& state, size_t bytes, const std::function<void(KvGizmo::Hair&)>& apply)
{
    KvGizmo::Hair source;
    FillGizmoBenchStrands(source);
    KvGizmo::Hair work;
    RunBeside(
        state, bytes, [&] { work.AssignFrom(source); }, [&] { apply(work); });
}

// ---- clump, 1k clumps ----

void ClumpStack(benchmark::State& state)
{
    auto* clump = new KvGizmo::ClumpModifier();
    // Set before the modifier joins the stack, so the first evaluation already works with 1000
    // clumps.
    clump->GetParamBlock(0)->SetValue(KvGizmo::ClumpModifier::Parameter_ClumpCount, 0, 1000);
    GizmoStackAfterAChange(state, clump, 2 * kGizmoPointBytes, [clump](bool flip) {
        clump->GetParamBlock(0)->SetValue(KvGizmo::ClumpModifier::Parameter_Amount, 0, flip ? 0.6f : 0.7f);
    });
}
BENCHMARK(ClumpStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// An animated amount evaluated at another time each iteration (the host's time follows, as the
// block's values are read at it).
void ClumpStackAfterATimeChange(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* clump = new KvGizmo::ClumpModifier();
    IParamBlock2* block = clump->GetParamBlock(0);
    block->SetValue(KvGizmo::ClumpModifier::Parameter_ClumpCount, 0, 1000);
    // Only the values set between AnimateOn and AnimateOff become keys, so the clump count above
    // stays constant while the amount goes from 0.6 at tick 0 to 0.8 at tick 4800.
    AnimateOn();
    block->SetValue(KvGizmo::ClumpModifier::Parameter_Amount, 0, 0.6f);
    block->SetValue(KvGizmo::ClumpModifier::Parameter_Amount, 4800, 0.8f);
    AnimateOff();
    auto* base = new KvGizmo::HairObject();
    FillGizmoBenchStrands(*base->GetHair(false));
    IDerivedObject* stack = core->CreateDerivedObject(base);
    stack->AddModifier(clump);
    INode* node = core->CreateObjectNode(stack, "Hair");
    node->EvalWorldState(0);
    TimeValue t = 0;
    RunBeside(
        state, 2 * kGizmoPointBytes,
        [&] {
            // The set-up evaluated at 0, so the first iteration goes to 2400, halfway between the
            // keys, and the next returns to 0. No timed evaluation repeats the time of the one
            // before it.
            t = t == 0 ? 2400 : 0;
            core->SetTime(t);
        },
        [&] { benchmark::DoNotOptimize(node->EvalWorldState(t).obj); });
    // The host's time outlives this benchmark, so it is put back for those that follow.
    core->SetTime(0);
    core->ResetScene();
}
BENCHMARK(ClumpStackAfterATimeChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void ClumpAlone(benchmark::State& state)
{
    KvGizmo::Hair source;
    FillGizmoBenchStrands(source);
    Tavrin::Plugins::Kavrilon::Clumper clumper;
    // The clumps are made once, outside the loop, so the timed part is Apply alone. Their number
    // matches the count set in ClumpStack, and the amount below is one of the two values used
    // there.
    clumper.GenerateClumpsRandomly(source, 1000, 1, nullptr, {});
    clumper.SetValue(Tavrin::Plugins::Kavrilon::Clumper::Amount, 0.7f);
    // The curves a new modifier hands its operator: rising amount and twist, a constant size.
    const std::vector<Tavrin::Kavrilon::CurveDiagramKnot> rising = {
        {-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 1, 3}, {0.6f, 0.4f, 2, 3}, {1.0f, 1.0f, 3, 3}, {1.5f, 1.0f, 4, 3}};
    const std::vector<Tavrin::Kavrilon::CurveDiagramKnot> constant = {
        {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {0.6f, 1.0f, 2, 3}, {1.0f, 1.0f, 3, 3}, {1.5f, 1.0f, 4, 3}};
    KvGizmo::MaxCurveDiagramData curves[3];
    for (int i = 0; i < 3; ++i) {
        // Indices 0 and 1, amount and twist, take the rising knots and index 2, the clump size,
        // the constant ones. The value cache is updated after the knots are set, and before the
        // clumper uses the curve.
        curves[i].SetKnots(i == 2 ? constant : rising, false);
        curves[i].UpdateValueCache();
    }
    // The clumper is given plain pointers, so the array must stay alive through the last Apply.
    clumper.amountCurve_ = &curves[0];
    clumper.twistCurve_ = &curves[1];
    clumper.clumpSizeCurve_ = &curves[2];
    Tavrin::Plugins::Kavrilon::TargetHairContext context;
    KvGizmo::Hair work;
    work.AssignFrom(source);
    // One untimed run keeps any first-use work out of the figures.
    clumper.Apply(work, nullptr, context);
    RunBeside(
        state, 2 * kGizmoPointBytes, [&] { work.AssignFrom(source); }, [&] { clumper.Apply(work, nullptr, context); });
}
BENCHMARK(ClumpAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- gravity ----

void GravityStack(benchmark::State& state)
{
    auto* gravity = new KvGizmo::GravityModifier();
    GizmoStackAfterAChange(state, gravity, 2 * kGizmoPointBytes, [gravity](bool flip) {
        Matrix3 gizmo;
        // Switches between straight up and a slight tilt: (0.1, 0, 1) has length 1.005, so its
        // normal is about (0.0995, 0, 0.995).
        MatrixFromNormal(flip ? Point3(0.0f, 0.0f, 1.0f) : Point3(0.1f, 0.0f, 1.0f).Normalize(), gizmo);
        gravity->GetParamBlock(0)->SetValue(KvGizmo::GravityModifier::Parameter_GravDir, 0, gizmo);
    });
}
BENCHMARK(GravityStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void GravityAlone(benchmark::State& state)
{
    KvGizmo::MaxCurveDiagramData curve;
    // Takes the knots from the modifier class itself, so this curve follows its defaults if they
    // change.
    curve.SetKnots(KvGizmo::GravityModifier::DefaultAmountKnots(), false);
    curve.UpdateValueCache();
    GizmoOperatorAlone(state, 2 * kGizmoPointBytes, [&](KvGizmo::Hair& hair) {
        // Built inside the timed call, so its construction counts too. It is handed the curve's
        // address, which is why the curve lives outside the lambda.
        Tavrin::Plugins::Kavrilon::GravityApplier gravity(hair, &curve);
        // The reverse of the tilted normal in GravityStack, before normalising.
        gravity.SetDirection(GizmoVector3(-0.1f, 0.0f, -1.0f));
        gravity.Apply();
    });
}
BENCHMARK(GravityAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- symmetry: its new object holds twice the points ----

void SymmetryStack(benchmark::State& state)
{
    auto* symmetry = new KvGizmo::SymmetryModifier();
    symmetry->GetParamBlock(0)->SetValue(KvGizmo::SymmetryModifier::Parameter_GroundMirroredStrands, 0, 0);
    // Three times the point bytes: the input once and a result of twice its size.
    GizmoStackAfterAChange(state, symmetry, 3 * kGizmoPointBytes, [symmetry](bool flip) {
        symmetry->GetParamBlock(0)->SetValue(KvGizmo::SymmetryModifier::Parameter_IgnoreDistance, 0, flip ? 1.0f : 2.0f);
        // Switched on with each change, so the ignore distance applies from the first timed
        // evaluation on, where it is 1; the next uses 2.
        symmetry->GetParamBlock(0)->SetValue(KvGizmo::SymmetryModifier::Parameter_UseIgnoreDistance, 0, 1);
    });
}
BENCHMARK(SymmetryStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void SymmetryAlone(benchmark::State& state)
{
    KvGizmo::Hair source;
    FillGizmoBenchStrands(source);
    Matrix3 plane;
    // A plane through the origin with its normal along y. The rows lie at y = 0 to 99.9, so no
    // strand is on its negative side.
    MatrixFromNormal(Point3(0.0f, 1.0f, 0.0f), plane);
    // Needs no step to restore the strands, since the result goes into a separate target. The
    // target is created inside the timed call, so its allocation is measured as well.
    RunBeside(state, 3 * kGizmoPointBytes, [&] {
        KvGizmo::Hair target;
        Tavrin::Plugins::Kavrilon::Symmetry symmetry;
        symmetry.useIgnoreDistance = true;
        symmetry.planeTransform = Tavrin::Plugins::ToMatrix34(plane);
        symmetry.Apply(source, target);
        benchmark::DoNotOptimize(target.GetVertexCount());
    });
}
BENCHMARK(SymmetryAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// The oscillator modifier per frame (10k strands of 16 points on a node that keeps moving) on the
// stack beside Oscillator::Simulate alone on the same strands and transforms, each beside a
// fresh-memory copy and a read+write pass over the points.

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/dynamics/oscillator/oscillatormodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodeskmaxtypes.h"
#include "python/simulation/oscillator.h"

namespace oscillator_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;

// Times the same oscillator work by two routes. One builds a scene, puts the modifier on a keyed
// node and evaluates the node frame by frame; the other calls Simulate directly on a copied hair.
// FillStrands and Placement feed both, and both evaluate frame 0 before the run and then step
// through the frames in order.
constexpr int kStrands = 10000;
constexpr int kPoints = 16;
// One frame in host ticks. At 4800 ticks per second this is 1/30 s, the step handed to Simulate
// below.
constexpr TimeValue kFrame = 160;
constexpr int kFrames = 200;

void FillStrands(Kv::Hair& hair)
{
    // Strands stand on a 100 x 100 grid: strand 1234 has its root at (34, 12, 0) and its last
    // point at z = 7.5.
    Tavrin::Bench::FillBenchStrands(hair, kStrands, kPoints, [](int32_t s, int32_t p) {
        return Vector3(static_cast<float>(s % 100), static_cast<float>(s / 100), 0.5f * static_cast<float>(p));
    });
}

size_t PointBytes() { return static_cast<size_t>(kStrands) * kPoints * sizeof(Vector3); }

// Back and forth along x, a key every 5 frames.
Matrix3 Placement(int frame)
{
    Matrix3 tm;
    // Integer division holds each position for five frames: 0 to 4 give x = 0, 5 to 9 give x = 4,
    // and 10 returns to 0.
    tm.SetTrans(Point3((frame / 5) % 2 ? 4.0f : 0.0f, 0.0f, 0.0f));
    return tm;
}

void OscillatorOnTheStack(benchmark::State& state)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* base = new Kv::HairObject();
    FillStrands(*base->GetHair(false));
    INode* node = core->CreateObjectNode(base, "Strands");
    std::map<TimeValue, Matrix3> keys;
    // Keys fall on frames 0, 5 and so on up to 200, 41 in all, the last at tick 32,000.
    for (int f = 0; f <= kFrames; f += 5)
        keys[f * kFrame] = Placement(f);
    node->SetLocalTMKeys(keys);
    auto* modifier = new Kv::OscillatorModifier(false);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    node->EvalWorldState(0);
    int frame = 0;
    RunBeside(
        state, PointBytes(), [] {},
        [&] {
            // Runs from 1 to 200 and then back to 1; frame 0 is evaluated only once, above.
            frame = frame % kFrames + 1;
            benchmark::DoNotOptimize(node->EvalWorldState(frame * kFrame).obj);
        });
    state.counters["strands"] = kStrands;
    core->ResetScene();
}
BENCHMARK(OscillatorOnTheStack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void OscillatorSimulateAlone(benchmark::State& state)
{
    Kv::Hair source;
    FillStrands(source);
    Kv::Hair target;
    target.CopyFrom(source, true, true, true, true, true);
    // Lives outside the lambdas, so one oscillator sees the frames in sequence.
    Tavrin::Plugins::Kavrilon::Oscillator oscillator;
    oscillator.Simulate(target, Tavrin::Plugins::ToMatrix34(Placement(0)), -1.0f, 0.0f);
    int frame = 0;
    RunBeside(
        state, PointBytes(),
        [&] {
            // The strands as the stack hands them over: a copy of the input.
            target.CopyFrom(source, true, true, true, true, true);
            // Advanced before the simulation lambda reads it, so the first pass simulates frame 1.
            frame = frame % kFrames + 1;
        },
        [&] {
            // The step stays at 1/30 while the time follows the frame: frame 30 is at 1 second.
            oscillator.Simulate(target, Tavrin::Plugins::ToMatrix34(Placement(frame)), 1.0f / 30.0f,
                                static_cast<float>(frame) / 30.0f);
            benchmark::DoNotOptimize(target.GetVertexCount());
        });
    state.counters["strands"] = kStrands;
}
BENCHMARK(OscillatorSimulateAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace oscillator_bench

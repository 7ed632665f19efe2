// The physics modifier per frame with a minimal rod script (1k strands of 16 points, the solver's
// CPU road) on the stack beside the solver's step alone over the same rods, each with and without a
// picked sphere of about 100k faces that the modifier copies every frame, and the stack with a
// script that only steps (what the host and the modifier cost around the step); each beside a
// fresh-memory copy and a read+write pass over the points.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "plugins/autodesk/max/dynamics/physics/zelkphysicsmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "python/context/zelkpythoncontext.h"

namespace physics_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;

constexpr int kStrands = 1000;
constexpr int kPoints = 16;
constexpr TimeValue kFrame = 160;
constexpr int kFrames = 200;
// 2 x 224 x 223 faces.
constexpr int kSphereSegments = 224;

// Rods of distance links, roots following the hair; `stepOnly` leaves out everything but the step.
std::string RodScript(bool stepOnly)
{
    return std::string(R"(
import tavrin_zelk as zelk
PI = zelk.ParticleInformation
CI = zelk.ConstraintInformation
ZelkDefaultParameters = []
state = {}
STEP_ONLY = )") + (stepOnly ? "True" : "False") + R"(

def _build(simulator):
    _solver.Clear()
    counts = [simulator.GetStrandPointCount(s) for s in range(simulator.GetStrandCount())]
    points = simulator.GetStrandsPointsInWorldCoordinates(list(range(len(counts))), 0, 1 << 30)
    records, k = [], 0
    for count in counts:
        for i in range(count):
            records.append(zelk.ParticleDescription(x=tuple(points[k]), mass=0.0 if i == 0 else 1.0))
            k += 1
    ids = []
    particles = _solver.CreateParticles(records, PI.Position | PI.Mass, ids)
    links, first = [], 0
    for count in counts:
        for i in range(count - 1):
            links.append(zelk.ConstraintDescription(type=zelk.ConstraintType.PBD_Distance,
                                                    particleIds=[ids[first + i], ids[first + i + 1]]))
        first += count
    _solver.CreateConstraints(links, CI.Type | CI.ParticleIds)
    state['particles'] = particles
    state['counts'] = counts
    state['roots'] = _solver.SelectParticles(particles, lambda d: d.mass == 0.0, PI.Mass)

def Evaluate(simulator, time, reset, changed, parameters, capture):
    if reset or 'particles' not in state:
        _build(simulator)
        return True
    if STEP_ONLY:
        _solver.Step(1.0 / 30.0)
        return True
    counts = state['counts']
    roots = simulator.GetStrandsPointsInWorldCoordinates(list(range(len(counts))), 0, 1)
    info = _solver.GetParticleInformation(state['roots'], PI.Id)
    targets = {d.id: tuple(roots[k]) for k, d in enumerate(info)}
    def place(d):
        d.x = targets[d.id]
    _solver.UpdateParticles(state['roots'], place, PI.Position)
    _solver.Step(1.0 / 30.0)
    info = _solver.GetParticleInformation(state['particles'], PI.Position)
    first = 0
    for s, count in enumerate(counts):
        simulator.SetStrandPointsInWorldCoordinates(s, 0, count, [tuple(d.x) for d in info[first:first + count]])
        first += count
    return True
)";
}

struct ScriptFolder {
    ScriptFolder()
    {
        folder = std::filesystem::temp_directory_path() / ("kv-physics-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "no-vendors");
        ::setenv("KAVRILON_SCRIPTS_DIR", folder.string().c_str(), 1);
        ::setenv("OCL_ICD_VENDORS", (folder / "no-vendors").string().c_str(), 1);
        std::ofstream(folder / "rods.py") << RodScript(false);
        std::ofstream(folder / "step.py") << RodScript(true);
    }
    ~ScriptFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

ScriptFolder& Scripts()
{
    static ScriptFolder scripts;
    return scripts;
}

void FillStrands(Kv::Hair& hair)
{
    Tavrin::Bench::FillBenchStrands(hair, kStrands, kPoints, [](int32_t s, int32_t p) {
        return Vector3(static_cast<float>(s % 32), static_cast<float>(s / 32), 60.0f + 0.5f * static_cast<float>(p));
    });
}

size_t PointBytes() { return static_cast<size_t>(kStrands) * kPoints * sizeof(Vector3); }

Matrix3 Placement(int frame)
{
    Matrix3 tm;
    tm.SetTrans(Point3((frame / 5) % 2 ? 4.0f : 0.0f, 0.0f, 0.0f));
    return tm;
}

void PhysicsOnTheStack(benchmark::State& state)
{
    Scripts();
    Interface* core = GetCOREInterface();
    core->ResetScene();
    core->SetAnimRange(Interval(0, kFrames * kFrame));
    auto* base = new Kv::HairObject();
    FillStrands(*base->GetHair(false));
    INode* node = core->CreateObjectNode(base, "Strands");
    std::map<TimeValue, Matrix3> keys;
    for (int f = 0; f <= kFrames; f += 5)
        keys[f * kFrame] = Placement(f);
    node->SetLocalTMKeys(keys);
    auto* modifier = new Kv::ZelkPhysicsModifier(false);
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    IParamBlock2* block = modifier->GetParamBlockByID(Kv::ZelkPhysicsModifier::Block_Params);
    // Script 1 only steps the solver: what the stack and the modifier cost around the step.
    const char* script = state.range(1) ? "step.py" : "rods.py";
    block->SetValue(Kv::ZelkPhysicsModifier::Parameter_PythonFileName, 0, (Scripts().folder / script).string().c_str());
    if (state.range(0)) {
        auto* sphere = new SphereObject();
        sphere->pblock->SetValue(sphere_segs, 0, kSphereSegments);
        sphere->pblock->SetValue(sphere_radius, 0, 50.0f);
        INode* ball = core->CreateObjectNode(sphere, "Ball");
        block->Append(Kv::ZelkPhysicsModifier::Parameter_CollisionMeshes, 1, &ball);
    }
    node->EvalWorldState(0);
    if (!modifier->GetPythonContext()) {
        state.SkipWithError("the script did not load");
        return;
    }
    int frame = 0;
    RunBeside(state, PointBytes(), [&] {
        frame = frame % kFrames + 1;
        benchmark::DoNotOptimize(node->EvalWorldState(frame * kFrame).obj);
    });
    state.counters["strands"] = kStrands;
    core->ResetScene();
}
BENCHMARK(PhysicsOnTheStack)
    ->ArgNames({"mesh", "stepOnly"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

void PhysicsSolverStepAlone(benchmark::State& state)
{
    Scripts();
    if (!Kv::ZelkPhysicsModifier::WrappersOk()) {
        state.SkipWithError("no solver library");
        return;
    }
    Kv::Hair hair;
    FillStrands(hair);
    std::ifstream file(Scripts().folder / "step.py");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Tavrin::Plugins::Kavrilon::ZelkPythonContext context;
    if (!context.InitFromPythonScript(text.c_str(), "step.py", nullptr)) {
        state.SkipWithError("the script did not load");
        return;
    }
    context.CreateParametersFromPythonTuple();
    context.GetSimulator().SetHair(&hair);
    context.Evaluate(0.0, true, true);
    int frame = 0;
    RunBeside(state, PointBytes(), [&] {
        ++frame;
        benchmark::DoNotOptimize(context.Evaluate(frame / 30.0, false, false));
    });
    state.counters["strands"] = kStrands;
}
BENCHMARK(PhysicsSolverStepAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace physics_bench

// The tavrin_zelk module driven from an embedded interpreter, as scripts drive it: creating 100k
// particles from descriptions and reading them back, and one update over 100k particles through a
// Python callable against the built-in displacement. Each beside same-run copy and read+write
// passes over the 100k particle records (11.2 MB).

#include <benchmark/benchmark.h>

#include <pybind11/embed.h>

#include <cstddef>
#include <string>

#include "bench/operators/referencepasses.h"
#include "solver/Zelk.h"

namespace modulebench_detail {

namespace py = pybind11;
using Tavrin::Bench::RunBeside;

constexpr size_t kParticles = 100000;
constexpr size_t kRecordBytes = kParticles * sizeof(Zelk_ParticleDescription);

const char* const kScript = R"(
import sys
sys.path.insert(0, module_dir)
import tavrin_zelk as zelk
PI = zelk.ParticleInformation
descriptions = [zelk.ParticleDescription(x=[i, 0, 0], mass=1.0) for i in range(count)]
solver = zelk.Solver()
particles = solver.CreateParticles(descriptions, PI.Position | PI.Mass)

def create():
    fresh = zelk.Solver()
    return fresh.CreateParticles(descriptions, PI.Position | PI.Mass)

def read():
    return solver.GetParticleInformation(particles, PI.All)

def move(d):
    d.x[1] = d.x[1] + 0.5

def update_callable():
    solver.UpdateParticles(particles, move, PI.Position)

def update_builtin():
    solver.UpdateParticles_Displacement(particles, zelk.Vector3(0, 0.5, 0))
)";

py::dict& Scope()
{
    static py::scoped_interpreter interpreter;
    static py::dict scope = [] {
        py::dict globals = py::module_::import("__main__").attr("__dict__");
        globals["module_dir"] = ZELK_MODULE_DIR;
        globals["count"] = kParticles;
        py::exec(kScript, globals);
        return globals;
    }();
    return scope;
}

void RunScriptFunction(benchmark::State& state, const char* name)
{
    py::object function = Scope()[name];
    RunBeside(state, kRecordBytes, [&] { benchmark::DoNotOptimize(function().ptr()); });
    state.counters["particles"] = static_cast<double>(kParticles);
}

void BM_CreateParticles(benchmark::State& state) { RunScriptFunction(state, "create"); }
void BM_GetParticleInformation(benchmark::State& state) { RunScriptFunction(state, "read"); }
void BM_UpdateParticlesWithCallable(benchmark::State& state) { RunScriptFunction(state, "update_callable"); }
void BM_UpdateParticlesBuiltIn(benchmark::State& state) { RunScriptFunction(state, "update_builtin"); }

BENCHMARK(BM_CreateParticles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetParticleInformation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateParticlesWithCallable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateParticlesBuiltIn)->Unit(benchmark::kMillisecond);

}  // namespace modulebench_detail

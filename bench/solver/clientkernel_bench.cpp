// A client kernel moving 1M PBD particles on the OpenCL device (PoCL's CPU device here), against the
// callback update of the same set, beside same-run copy and read+write passes over the records'
// bytes (112 per particle). The kernel's program is built once, outside the timing; the update
// itself is one upload, one launch and one download, with reading and writing back the records.
// Counters: op_ms, the reference passes and their ratios (x_copy, x_rw), and kernel_build_ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "solver/OpenCLAdapter.h"
#include "solver/SolverManager.h"

namespace clientkernel_bench {

using Tavrin::Bench::RunBeside;
using Tavrin::Bench::SecondsOf;
using namespace Tavrin::Zelk;

constexpr uint32_t kParticles = 1u << 20;

const char* const kMoveSource = R"(
__kernel void Move(__global Zelk_ParticleDescription* particles, float dx)
{
    particles[get_global_id(0)].x[0] += dx;
}
)";

struct MovingSet {
    MovingSet()
    {
        std::vector<Zelk_ParticleDescription> particles(kParticles);
        for (uint32_t i = 0; i < kParticles; ++i) {
            particles[i] = Zelk_ParticleDescription{};
            particles[i].type = ParticleType_PBD_Particle;
            particles[i].mass = 1.0f;
            particles[i].x = {{float(i % 1024), float(i / 1024), 0.0f}};
        }
        set = manager.Create(particles.data(), kParticles,
            ParticleInformation_Type | ParticleInformation_Mass | ParticleInformation_Position, nullptr);
    }

    SolverManager manager;
    Zelk_ParticleSet* set = nullptr;
};

void BM_ClientKernelUpdate(benchmark::State& state)
{
    if (!GetOpenCLAdapter().isInitialized) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    MovingSet moving;
    std::unique_ptr<Zelk_OpenCLKernel> kernel;
    const double build = SecondsOf([&] { kernel.reset(moving.manager.CreateKernel(kMoveSource, "Move", true)); });
    if (!kernel) {
        state.SkipWithError("the kernel did not build");
        return;
    }
    const float dx = 1e-3f;
    kernel->kernel->SetArg(1, sizeof dx, &dx);
    RunBeside(state, size_t(kParticles) * sizeof(Zelk_ParticleDescription),
        [&] { moving.manager.UpdateParticlesCL(moving.set, kernel.get(), ParticleInformation_Position); });
    state.counters["kernel_build_ms"] = build * 1e3;
}

void BM_CallbackUpdate(benchmark::State& state)
{
    MovingSet moving;
    const ParticleUpdater move = [](Zelk_ParticleDescription& d) { d.x[0] += 1e-3f; };
    RunBeside(state, size_t(kParticles) * sizeof(Zelk_ParticleDescription),
        [&] { moving.manager.UpdateParticles(moving.set, move, ParticleInformation_Position); });
}

BENCHMARK(BM_ClientKernelUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CallbackUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace clientkernel_bench

// The solver shell through its exported functions, over the test engine: particles made, read back
// and removed in batches, and removal of particles with a large constraint set to check against.
// Each figure comes with same-run reference passes over the same bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "solver/SolverManager.h"
#include "solver/Zelk.h"
#include "solver/tests/testengine.h"

namespace {

using Tavrin::Bench::ReferencePasses;
using Tavrin::Bench::SecondsOf;

Zelk_SolverManager* MakeSolver()
{
    Zelk_SolverManager* solver = Zelk_CreateSolver();
    Tavrin::Zelk::Testing::UseTestEngines(static_cast<Tavrin::Zelk::SolverManager&>(*solver));
    return solver;
}

// 1M particles in batches of 10k: create with ids out, read every field back, then remove.
void BM_CreateReadRemoveParticles(benchmark::State& state)
{
    constexpr uint32_t kBatch = 10000;
    constexpr uint32_t kBatches = 100;
    constexpr uint64_t kRecords = uint64_t(kBatch) * kBatches;
    std::vector<Zelk_ParticleDescription> descriptions(kBatch);
    for (uint32_t i = 0; i < kBatch; ++i) {
        descriptions[i].x = {{float(i), 0, 0}};
        descriptions[i].mass = 1.0f;
    }
    std::vector<Zelk_ParticleDescription> out(kBatch);
    std::vector<Zelk_GlobalId> ids(kBatch);
    // Each record is written once on creation and read once back.
    ReferencePasses reference(size_t(kRecords) * sizeof(Zelk_ParticleDescription) * 2);
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        Zelk_SolverManager* solver = MakeSolver();
        std::vector<Zelk_ParticleSet*> sets;
        seconds += SecondsOf([&] {
            for (uint32_t b = 0; b < kBatches; ++b) {
                Zelk_ParticleSet* set = Zelk_Solver_CreateParticles(solver, descriptions.data(), kBatch,
                                                                    ParticleInformation_All, ids.data());
                Zelk_Solver_GetParticleInformation(solver, set, out.data(), ParticleInformation_All);
                benchmark::DoNotOptimize(out.data());
                sets.push_back(set);
            }
            for (Zelk_ParticleSet* set : sets)
                Zelk_Solver_RemoveParticles(solver, set);
        });
        ++runs;
        Zelk_DestroySolver(solver);
        reference.Run();
    }
    reference.Report(state, seconds, runs);
    state.counters["ns_per_record"] = seconds / double(runs) / double(kRecords) * 1e9;
}
BENCHMARK(BM_CreateReadRemoveParticles)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100k particles held by 100k distance constraints; 10% of the particles, which no constraint
// holds, are removed, so every constraint is read once for the check.
void BM_RemoveTenPercentOfConstrainedParticles(benchmark::State& state)
{
    constexpr uint32_t kParticles = 100000;
    constexpr uint32_t kFree = kParticles / 10;
    constexpr uint32_t kHeld = kParticles - kFree;
    std::vector<Zelk_ParticleDescription> particles(kParticles);
    std::vector<Zelk_ConstraintDescription> constraints(kParticles);
    ReferencePasses reference(size_t(kParticles) * sizeof(Zelk_ConstraintDescription) +
                              size_t(kFree) * sizeof(Zelk_ParticleDescription));
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        Zelk_SolverManager* solver = MakeSolver();
        std::vector<Zelk_GlobalId> ids(kParticles);
        Zelk_Solver_CreateParticles(solver, particles.data(), kHeld, ParticleInformation_All, ids.data());
        Zelk_ParticleSet* free = Zelk_Solver_CreateParticles(solver, particles.data(), kFree, ParticleInformation_All,
                                                             ids.data() + kHeld);
        for (uint32_t i = 0; i < kParticles; ++i) {
            constraints[i].type = ConstraintType_PBD_Distance;
            constraints[i].particleIds = {ids[i % kHeld], ids[(i + 1) % kHeld], 0, 0};
        }
        Zelk_Solver_CreateConstraints(solver, constraints.data(), kParticles, ConstraintInformation_All, nullptr);
        seconds += SecondsOf([&] { Zelk_Solver_RemoveParticles(solver, free); });
        ++runs;
        if (Zelk_Solver_GetParticleCount(solver, Zelk_Solver_GetAllParticles(solver)) != kHeld)
            state.SkipWithError("the free particles were not removed");
        Zelk_DestroySolver(solver);
        reference.Run();
    }
    reference.Report(state, seconds, runs);
}
BENCHMARK(BM_RemoveTenPercentOfConstrainedParticles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

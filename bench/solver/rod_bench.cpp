// The PBD engine stepping a set of hanging rods, against a bare loop that projects the same
// distance constraints over flat arrays, and against same-run copy and read+write passes over the
// particle state.
//
// The rod set, so the per-constraint-iteration figure can be set beside other solvers':
// - 10,000 rods on a 100 x 100 grid, 0.01 apart in x and y; each rod 32 particles, 31 segments of
//   0.01 (rods 0.31 long). Particle mass 0.001, the root particle immovable (mass 0).
// - Rest shape: straight down (-z) from the root. Start shape: every rod bent into a circular arc of
//   radius 0.5 in its xz plane, tangent to -z at the root (particle i at arc length s = 0.01 i:
//   x = 0.5 (1 - cos(s / 0.5)), z = -0.5 sin(s / 0.5)), at rest (velocities 0). No gravity.
// - "pbd": Cosserat stretch-shear on each segment (31 per rod) and bend-twist on each pair of
//   segments (30 per rod), PBD, stiffness 1 and 0.5.
// - "xpbd": the same constraints in compliant form, stiffness 1e4 (stretch-shear) and 10 (bend-twist).
// - "distbend": PBD distance on each segment (31 per rod, stiffness 1) and three-particle bending on
//   each pair of segments (30 per rod, stiffness 0.5).
// - "dist": the distances alone, the very constraints of the bare loop, so x_ref is the engine's
//   overhead over its bare projections.
// - positionIterCount 5, dt 1/30; each step is the engine's position phase, store and velocity pass,
//   timed from the second step on (the first copies the constraints into the projection's columns).
// The bare loop runs on the same task library as the engine with the same thread limit, so x_ref
// sets a parallel loop beside a parallel loop; both per constraint iteration, from the same run.
// Counters: step_ms, ns_per_ci (step time / (constraints x 5)), the particle, constraint and group
// counts, ref_ns_per_ci for the bare distance loop and x_ref (engine over bare, per constraint
// iteration, of the means and x_ref_best of the best runs), and the copy and read+write ratios of
// the particle state; on 1, 8 and all threads. BM_RodStepSpeedUp sets the
// step's speed-up from one thread to all beside the state copy's own, both from the same run.

#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "nativetools/parallel.h"
#include "solver/PbdSolver.h"
#include "solver/pbdConstraints.h"

namespace {

using Tavrin::Bench::ReferencePasses;
using Tavrin::Bench::SecondsOf;
using namespace Tavrin::Zelk;

constexpr uint32_t kGrid = 100;
constexpr uint32_t kRods = kGrid * kGrid;
constexpr uint32_t kPerRod = 32;
constexpr float kSegment = 0.01f;
constexpr float kMass = 0.001f;
constexpr float kRadius = 0.5f;
constexpr uint32_t kIterations = 5;
constexpr float kDt = 1.0f / 30.0f;

enum Variant { kPbd, kXpbd, kDistanceBending, kDistance };

PBD::Vector3 Root(uint32_t rod) { return {float(rod % kGrid) * 0.01f, float(rod / kGrid) * 0.01f, 0.0f}; }

PBD::Vector3 Bent(uint32_t rod, uint32_t i)
{
    const float s = kSegment * float(i);
    const PBD::Vector3 root = Root(rod);
    return {root[0] + kRadius * (1.0f - std::cos(s / kRadius)), root[1], -kRadius * std::sin(s / kRadius)};
}

std::unique_ptr<PBDSolver> BuildRods(Variant variant)
{
    auto engine = std::make_unique<PBDSolver>();
    engine->controller.positionIterCount = kIterations;
    PBD::ParticleSimulationModel& model = engine->model;
    for (uint32_t rod = 0; rod < kRods; ++rod) {
        const PBD::Vector3 root = Root(rod);
        for (uint32_t i = 0; i < kPerRod; ++i)
            model.AddParticle({root[0], root[1], -kSegment * float(i)}, {0, 0, 0}, i == 0 ? 0.0f : kMass, {0, 0, 0}, 0);
    }
    for (uint32_t rod = 0; rod < kRods; ++rod) {
        const uint32_t b = rod * kPerRod;
        for (uint32_t i = 0; i + 1 < kPerRod; ++i) {
            const uint32_t before = b + (i ? i - 1 : 0);
            if (variant == kPbd)
                model.AddConstraint(ConstraintType_PBD_StretchShear, {before, b + i, b + i + 1, 0}, {1, 1, 1}, kIterations);
            else if (variant == kXpbd)
                model.AddConstraint(ConstraintType_XPBD_StretchShear, {before, b + i, b + i + 1, 0}, {1e4f, 1e4f, 1e4f},
                                    kIterations);
            else
                model.AddConstraint(ConstraintType_PBD_Distance, {b + i, b + i + 1, 0, 0}, {1, 1, 1}, kIterations);
        }
        for (uint32_t i = 0; i + 2 < kPerRod && variant != kDistance; ++i) {
            const uint32_t before = b + (i ? i - 1 : 0);
            if (variant == kPbd)
                model.AddConstraint(ConstraintType_PBD_BendTwist, {before, b + i, b + i + 1, b + i + 2},
                                    {0.5f, 0.5f, 0.5f}, kIterations);
            else if (variant == kXpbd)
                model.AddConstraint(ConstraintType_XPBD_BendTwist, {before, b + i, b + i + 1, b + i + 2}, {10, 10, 10},
                                    kIterations);
            else
                model.AddConstraint(ConstraintType_PBD_Bending, {b + i, b + i + 1, b + i + 2, 0}, {0.5f, 0, 0},
                                    kIterations);
        }
    }
    // Bent to the start shape after the rest state was taken.
    PBD::ParticleArrays& p = model.GetParticles();
    for (uint32_t rod = 0; rod < kRods; ++rod)
        for (uint32_t i = 0; i < kPerRod; ++i)
            p.positions[rod * kPerRod + i] = p.previousPositions[rod * kPerRod + i] = Bent(rod, i);
    model.UpdateConstraintGroups();
    return engine;
}

void Step(PBDSolver& engine)
{
    engine.StepPositions(kDt);
    engine.PrepareVelocitySolve(kDt);
    engine.SolveVelocities();
}

// The bare loop: the rods' segment distances over flat arrays, even and odd segments as two groups.
struct BareDistances {
    std::vector<float> x, w, rest;
    std::vector<uint32_t> pairs;
    std::vector<std::vector<uint32_t>> groups{2};

    BareDistances()
    {
        for (uint32_t rod = 0; rod < kRods; ++rod)
            for (uint32_t i = 0; i < kPerRod; ++i) {
                const PBD::Vector3 b = Bent(rod, i);
                x.insert(x.end(), b.begin(), b.end());
                w.push_back(i == 0 ? 0.0f : 1.0f / kMass);
            }
        for (uint32_t rod = 0; rod < kRods; ++rod)
            for (uint32_t i = 0; i + 1 < kPerRod; ++i) {
                groups[i % 2].push_back(uint32_t(rest.size()));
                pairs.push_back(rod * kPerRod + i);
                pairs.push_back(rod * kPerRod + i + 1);
                rest.push_back(kSegment);
            }
    }
    uint32_t Count() const { return uint32_t(rest.size()); }

    void Sweeps()
    {
        for (uint32_t sweep = 0; sweep < kIterations; ++sweep)
            for (const auto& group : groups)
                Tavrin::ParallelFor(uint32_t(group.size()), [&](uint32_t begin, uint32_t end) {
                    for (uint32_t g = begin; g < end; ++g) {
                        const uint32_t c = group[g];
                        float* a = &x[3 * pairs[2 * c]];
                        float* b = &x[3 * pairs[2 * c + 1]];
                        const float wa = w[pairs[2 * c]], wb = w[pairs[2 * c + 1]];
                        const float sum = wa + wb;
                        if (sum == 0.0f)
                            continue;
                        float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                        const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                        const float n[3] = {d[0] / l, d[1] / l, d[2] / l};
                        const float delta = (l - rest[c]) / sum;
                        for (int k = 0; k < 3; ++k) {
                            a[k] += wa * delta * n[k];
                            b[k] -= wb * delta * n[k];
                        }
                    }
                });
    }
};

size_t StateBytes(const PBDSolver& engine)
{
    const PBD::ParticleArrays& p = engine.model.GetParticles();
    const PBD::OrientationArrays& o = engine.model.GetOrientations();
    return p.Size() * (3 * sizeof(PBD::Vector3) + sizeof(float)) +
           o.Size() * (2 * sizeof(PBD::Quaternion) + sizeof(PBD::Vector3) + sizeof(float));
}

size_t Threads(benchmark::State& state)
{
    return state.range(1) > 0 ? size_t(state.range(1)) : std::max(1u, std::thread::hardware_concurrency());
}

void BM_RodStep(benchmark::State& state)
{
    const auto variant = static_cast<Variant>(state.range(0));
    const size_t threads = Threads(state);
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    std::unique_ptr<PBDSolver> engine = BuildRods(variant);
    BareDistances bare;
    ReferencePasses reference(StateBytes(*engine));
    const uint32_t constraints = engine->model.ValidConstraintIds().Size();
    Tavrin::Bench::RunTimes stepTimes, bareTimes;
    int64_t runs = 0;
    // The first step copies the constraints into the projection's columns, as the first after any
    // change to them does; BM_RodGroupBuild times that. Both loops start warm.
    Step(*engine);
    bare.Sweeps();
    for (auto _ : state) {
        stepTimes.Add(SecondsOf([&] { Step(*engine); }));
        bareTimes.Add(SecondsOf([&] { bare.Sweeps(); }));
        benchmark::DoNotOptimize(bare.x.data());
        reference.Run();
        ++runs;
    }
    const double seconds = stepTimes.total, bareSeconds = bareTimes.total;
    reference.Report(state, seconds, runs);
    const double step = seconds / double(runs);
    const double perConstraintIteration = step / (double(constraints) * kIterations);
    const double barePerConstraintIteration = bareSeconds / double(runs) / (double(bare.Count()) * kIterations);
    // Best against best as well: on a shared machine a burst of other work lands on one loop or the
    // other, and the means' ratio moves with it.
    state.counters["x_ref_best"] = (stepTimes.best / double(constraints)) / (bareTimes.best / double(bare.Count()));
    state.counters["threads"] = double(threads);
    state.counters["step_ms"] = step * 1e3;
    state.counters["ns_per_ci"] = perConstraintIteration * 1e9;
    state.counters["ref_ns_per_ci"] = barePerConstraintIteration * 1e9;
    state.counters["x_ref"] = perConstraintIteration / barePerConstraintIteration;
    state.counters["particles"] = double(engine->model.GetParticles().Size());
    state.counters["constraints"] = double(constraints);
    state.counters["groups"] = double(engine->model.GetConstraintGroups().size());
}
BENCHMARK(BM_RodStep)
    ->ArgNames({"variant", "threads"})
    ->ArgsProduct({{kPbd, kXpbd, kDistanceBending, kDistance}, {1, 8, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The step's speed-up from one thread to all, beside the speed-up of the copy of the particle state
// over the same thread counts, in the same run: best run against best run, and mean against mean.
void BM_RodStepSpeedUp(benchmark::State& state)
{
    std::unique_ptr<PBDSolver> engine = BuildRods(static_cast<Variant>(state.range(0)));
    ReferencePasses reference(StateBytes(*engine));
    const size_t many = std::max(1u, std::thread::hardware_concurrency());
    Tavrin::Bench::RunTimes step[2], copy[2];
    Step(*engine);
    for (auto _ : state)
        for (const size_t threads : {size_t(1), many}) {
            tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
            const int k = threads == 1 ? 0 : 1;
            step[k].Add(SecondsOf([&] { Step(*engine); }));
            reference.Run();
            copy[k].Add(reference.LastCopySeconds());
        }
    state.counters["threads"] = double(many);
    state.counters["step_1_ms"] = step[0].best * 1e3;
    state.counters["step_n_ms"] = step[1].best * 1e3;
    state.counters["speedup"] = step[0].best / step[1].best;
    state.counters["copy_speedup"] = copy[0].best / copy[1].best;
    state.counters["speedup_mean"] = step[0].Mean() / step[1].Mean();
    state.counters["copy_speedup_mean"] = copy[0].Mean() / copy[1].Mean();
}
BENCHMARK(BM_RodStepSpeedUp)
    ->ArgName("variant")
    ->DenseRange(kPbd, kDistance)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// Regrouping, and copying the constraints into the projection's columns again, after one
// constraint of the set was removed and added again.
void BM_RodGroupBuild(benchmark::State& state)
{
    std::unique_ptr<PBDSolver> engine = BuildRods(static_cast<Variant>(state.range(0)));
    PBD::ParticleSimulationModel& model = engine->model;
    ReferencePasses reference(size_t(model.ValidConstraintIds().Size()) * sizeof(uint32_t) * 2);
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const uint32_t last = model.ValidConstraintIds().Size() - 1;
        const PBD::Constraint& c = *model.GetConstraints()[last];
        const PBD::ParticleIds ids{c.m_bodies[0], c.m_bodies[1], c.m_bodies.size() > 2 ? c.m_bodies[2] : 0,
                                   c.m_bodies.size() > 3 ? c.m_bodies[3] : 0};
        const int32_t type = c.GetType();
        const PBD::Vector3 stiffness = c.GetStiffness();
        model.RemoveConstraint(last);
        model.AddConstraint(type, ids, stiffness, kIterations);
        seconds += SecondsOf([&] {
            model.UpdateConstraintGroups();
            model.UpdateFlatProjection();
        });
        reference.Run();
        ++runs;
    }
    reference.Report(state, seconds, runs);
    state.counters["constraints"] = double(model.ValidConstraintIds().Size());
    state.counters["groups"] = double(model.GetConstraintGroups().size());
}
BENCHMARK(BM_RodGroupBuild)->ArgName("variant")->Arg(kPbd)->Arg(kDistanceBending)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

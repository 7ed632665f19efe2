// The main road: hair from guides into a fresh hair (10k, 100k and 1M hairs of 10 points from 10k
// guides), then frizz, gravity and the clump pass on its 1M hairs and both versions of normalize on
// 100k of them. Every figure comes with same-run reference passes over the bytes of points the
// operator writes (a copy into fresh memory, a read+write pass) on the same threads, so x_copy and
// x_rw are the ratios to read. Speed-ups compare the best runs on 1 and 8 threads inside one run; the peak memory of
// hair from guides is the rise of the resident peak across a run.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench/operators/hairfromguidesbench.h"
#include "bench/operators/referencepasses.h"
#include "operators/shaping/clumper.h"
#include "operators/shaping/frizz.h"
#include "operators/shaping/gravity.h"
#include "operators/shaping/normalizestrands.h"

namespace {

using namespace Tavrin::Bench;

constexpr int32_t kGuideCount = 10000;
constexpr int32_t kMaximumThreads = 8;

// Roots and bindings made once per hair count; each run interpolates into a hair of its own.
Setup& MainRoad(int32_t hairs)
{
    static std::map<int32_t, std::unique_ptr<Setup>> cache;
    std::unique_ptr<Setup>& setup = cache[hairs];
    if (!setup) {
        setup = std::make_unique<Setup>(hairs, kGuideCount, GuideArea::NClosestGuides);
        setup->generator.interpolationMethod = Method::Affine;
        setup->generator.GenRoots(false);
    }
    return *setup;
}

// The output of hair from guides, as the shaping operators receive it.
const Hair& Groomed(int32_t hairs)
{
    static std::map<int32_t, std::unique_ptr<Hair>> cache;
    std::unique_ptr<Hair>& hair = cache[hairs];
    if (!hair) {
        hair = std::make_unique<Hair>();
        Setup::Prepare(*hair);
        Setup& setup = MainRoad(hairs);
        setup.Retarget(*hair);
        setup.generator.UpdateState();
        setup.Retarget(setup.output);
    }
    return *hair;
}

size_t PointBytes(int32_t hairs) { return static_cast<size_t>(hairs) * PointCount * sizeof(Vector3); }

// Page faults and processor time of every thread of the process: on virtual machines a fault of a
// fresh 4 KiB page costs microseconds, so the fault count explains much of a run's time.
struct ProcessUsage {
    int64_t faults = 0;
    double cpuSeconds = 0.0;
};

ProcessUsage CurrentUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return {usage.ru_minflt + usage.ru_majflt, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// One run into a fresh hair; held receives the bytes the hair must hold besides its points.
double RunHairFromGuides(Setup& setup, int64_t& peak, size_t& held, ProcessUsage* used = nullptr)
{
    auto hair = std::make_unique<Hair>();
    Setup::Prepare(*hair);
    setup.Retarget(*hair);
    double seconds = 0.0;
    ProcessUsage before, after;
    peak = PeakMemoryRise([&] {
        before = CurrentUsage();
        seconds = SecondsOf([&] { setup.generator.UpdateState(); });
        after = CurrentUsage();
    });
    if (used != nullptr) {
        used->faults += after.faults - before.faults;
        used->cpuSeconds += after.cpuSeconds - before.cpuSeconds;
    }
    // What the hair must hold besides its points: ids, roots (frames, surface positions, topology)
    // and guide dependencies.
    const int32_t strands = hair->GetStrandCount();
    int32_t entries = 0;
    hair->GetStrandData(Tavrin::Kavrilon::IHair::StrandDataKind::GuideDependencyEntryCount, 0, strands, &entries);
    held = static_cast<size_t>(strands) * (sizeof(int32_t) + sizeof(Tavrin::Geometry::Matrix34) + sizeof(MeshSurfacePosition) +
                                           sizeof(Tavrin::Kavrilon::StrandTopology) + sizeof(int32_t)) +
           static_cast<size_t>(entries) * sizeof(Tavrin::Kavrilon::GuideDependencyEntry);
    setup.Retarget(setup.output);
    return seconds;
}

void BM_MainRoadHairFromGuides(benchmark::State& state)
{
    const int32_t hairs = static_cast<int32_t>(state.range(0));
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, kMaximumThreads);
    Setup& setup = MainRoad(hairs);
    ReferencePasses reference(PointBytes(hairs));
    double seconds = 0.0;
    int64_t peak = 0;
    size_t held = 0;
    ProcessUsage used;
    for (auto _ : state) {
        int64_t runPeak = 0;
        seconds += RunHairFromGuides(setup, runPeak, held, &used);
        peak = std::max(peak, runPeak);
        state.PauseTiming();
        reference.Run();
        state.ResumeTiming();
    }
    reference.Report(state, seconds, state.iterations());
    const double points = static_cast<double>(PointBytes(hairs));
    state.counters["ns_per_strand"] = seconds / static_cast<double>(state.iterations()) / hairs * 1e9;
    state.counters["faults"] = static_cast<double>(used.faults) / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = used.cpuSeconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1048576.0;
    state.counters["points_MiB"] = points / 1048576.0;
    state.counters["held_MiB"] = static_cast<double>(held) / 1048576.0;
    // The budget: two and a half times the points plus what the hair must hold besides them.
    state.counters["peak_x_budget"] = static_cast<double>(peak) / (2.5 * points + static_cast<double>(held));
}
BENCHMARK(BM_MainRoadHairFromGuides)
    ->ArgName("hairs")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 1 thread against 8 in the same iteration, beside the speed-up of the fresh copy.
void BM_MainRoadHairFromGuidesSpeedUp(benchmark::State& state)
{
    const int32_t hairs = static_cast<int32_t>(state.range(0));
    Setup& setup = MainRoad(hairs);
    RunTimes one, many, copyOne, copyMany;
    for (auto _ : state) {
        int64_t peak = 0;
        size_t held = 0;
        {
            const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
            one.Add(RunHairFromGuides(setup, peak, held));
            ReferencePasses single(PointBytes(hairs));
            single.Run();
            copyOne.Add(single.LastCopySeconds());
        }
        const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, kMaximumThreads);
        many.Add(RunHairFromGuides(setup, peak, held));
        ReferencePasses parallel(PointBytes(hairs));
        parallel.Run();
        copyMany.Add(parallel.LastCopySeconds());
    }
    state.counters["speedup"] = one.best / many.best;
    state.counters["speedup_mean"] = one.Mean() / many.Mean();
    state.counters["copy_speedup"] = copyOne.best / copyMany.best;
    state.counters["ms_1"] = one.best * 1e3;
    state.counters["ms_8"] = many.best * 1e3;
}
BENCHMARK(BM_MainRoadHairFromGuidesSpeedUp)->ArgName("hairs")->Arg(1000000)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- shaping operators on the output of hair from guides ----

enum class Operator { Frizz, Gravity, Clump, NormalizeVoxels, NormalizeNearest };

struct Shaping {
    explicit Shaping(Operator op) : op(op), hairs(op == Operator::NormalizeVoxels || op == Operator::NormalizeNearest ? 100000 : 1000000)
    {
        Restore();
        if (op == Operator::Clump) {
            clumper.SetValue(Clumper::Amount, 0.8f);
            clumper.SetValue(Clumper::Twist, 0.5f);
            clumper.GenerateClumpsRandomly(hair, 1000, 1, nullptr, TriangleMeshAccessHandle(Mesh()));
            clumper.Apply(hair, nullptr, context);
            Restore();
        }
    }
    void Restore() { hair.CopyFrom(Groomed(hairs), true, true, true, true, true); }
    void Apply()
    {
        switch (op) {
        case Operator::Frizz: {
            Frizzer frizz(&hair, nullptr);
            frizz.SetValue(Frizzer::Amount, 0.01f);
            benchmark::DoNotOptimize(frizz.Apply());
            break;
        }
        case Operator::Gravity: {
            GravityApplier gravity(hair, nullptr);
            gravity.SetForce(0.3f);
            benchmark::DoNotOptimize(gravity.Apply());
            break;
        }
        case Operator::Clump:
            benchmark::DoNotOptimize(clumper.Apply(hair, nullptr, context));
            break;
        case Operator::NormalizeVoxels:
        case Operator::NormalizeNearest: {
            NormalizeStrands normalize;
            normalize.SetValue(NormalizeStrands::Version, op == Operator::NormalizeVoxels ? 0 : 1);
            normalize.SetValue(NormalizeStrands::SmoothingIterations, 1);
            benchmark::DoNotOptimize(normalize.Apply(&hair, nullptr));
            break;
        }
        }
    }
    // Seconds of one run on the given threads, from the groomed state.
    double Timed(int32_t threadCount)
    {
        Restore();
        const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, threadCount);
        return SecondsOf([&] { Apply(); });
    }

    Operator op;
    int32_t hairs;
    Hair hair;
    Clumper clumper;
    TargetHairContext context;
};

void BM_MainRoadShaping(benchmark::State& state)
{
    Shaping shaping(static_cast<Operator>(state.range(0)));
    const size_t bytes = PointBytes(shaping.hairs);
    RunTimes one, many, readWriteOne, readWriteMany;
    ReferencePasses reference(bytes);
    for (auto _ : state) {
        {
            ReferencePasses single(bytes);
            const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
            single.Run();
            readWriteOne.Add(single.LastReadWriteSeconds());
        }
        one.Add(shaping.Timed(1));
        many.Add(shaping.Timed(kMaximumThreads));
        const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, kMaximumThreads);
        reference.Run();
        readWriteMany.Add(reference.LastReadWriteSeconds());
    }
    reference.Report(state, many.total, state.iterations());
    state.counters["ms_1"] = one.best * 1e3;
    state.counters["ms_8"] = many.best * 1e3;
    state.counters["speedup"] = one.best / many.best;
    state.counters["speedup_mean"] = one.Mean() / many.Mean();
    state.counters["rw_speedup"] = readWriteOne.best / readWriteMany.best;
    state.counters["hairs"] = shaping.hairs;
}
BENCHMARK(BM_MainRoadShaping)
    ->ArgName("op")  // 0 frizz, 1 gravity, 2 clump pass, 3 normalize voxels, 4 normalize nearest strands
    ->DenseRange(0, 4)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

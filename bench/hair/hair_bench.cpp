// Fill, copy and iterate a million strands of ten points through the hair interface, against the raw
// point array (the memory floor: 10 points x 12 bytes per strand, plus 8 bytes of topology).

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "hair/hair.h"
#include "nativetools/parallel.h"

namespace {

using Tavrin::Geometry::Vector3;
using Tavrin::Plugins::Kavrilon::Hair;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;
using Tavrin::Kavrilon::StrandTopology;

constexpr int32_t kStrands = 1000000;
constexpr int32_t kPoints = 10;

// Builds the strands used by all the benchmarks here. Without topology records the layout follows
// from the global point count alone; with them, each strand also stores its first vertex and its
// count.
std::unique_ptr<Hair> Fill(bool topology)
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(topology);
    hair->SetGlobalStrandPointCount(kPoints);
    hair->SetStrandCount(kStrands);
    // Strand and vertex counts are set before any data is written, so the parallel loop below
    // stores into arrays that already have their final size.
    hair->SetVertexCount(kStrands * kPoints);
    if (topology) {
        std::vector<StrandTopology> records(kStrands);
        // The strands are packed without gaps: strand 3 gets first vertex 30 and count 10.
        for (int32_t s = 0; s < kStrands; ++s)
            records[static_cast<size_t>(s)] = {s * kPoints, kPoints};
        hair->SetStrandTopologies(0, kStrands, records.data());
    }
    // Strands share no vertices, since strand s covers s * 10 to s * 10 + 9, so the workers write
    // to separate ranges. Each worker has its own points buffer for the same reason.
    Tavrin::ParallelFor(static_cast<uint32_t>(kStrands), [&](uint32_t begin, uint32_t end) {
        Vector3 points[kPoints];
        for (uint32_t s = begin; s < end; ++s) {
            // x holds the strand number and z the point index, so the last point of every strand
            // has z = 9, which the iteration benchmarks read back.
            for (int32_t i = 0; i < kPoints; ++i)
                points[i] = Vector3(static_cast<float>(s), 0.0f, static_cast<float>(i));
            hair->SetStrandPoints(static_cast<int32_t>(s), 0, kPoints, points, CoordinateSpace::Strand);
        }
    });
    return hair;
}

// Reports the container's memory per strand beside the raw size: 10 * 12 = 120 bytes, or 128 with
// the 8-byte topology record.
void SetMemoryCounters(benchmark::State& state, const Hair& hair, bool topology)
{
    state.counters["bytesPerStrand"] = static_cast<double>(hair.GetMemoryUsage()) / kStrands;
    state.counters["rawBytesPerStrand"] = kPoints * sizeof(Vector3) + (topology ? sizeof(StrandTopology) : 0);
}

void BM_Fill(benchmark::State& state)
{
    const bool topology = state.range(0) != 0;
    for (auto _ : state) {
        auto hair = Fill(topology);
        benchmark::DoNotOptimize(hair.get());
        // Reading the counters and freeing the strands are kept out of the fill time. The explicit
        // reset is needed, since the pointer would otherwise free them at the end of the
        // iteration, with the clock running.
        state.PauseTiming();
        SetMemoryCounters(state, *hair, topology);
        hair.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStrands);
}
BENCHMARK(BM_Fill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy(benchmark::State& state)
{
    const bool topology = state.range(0) != 0;
    auto hair = Fill(topology);
    for (auto _ : state) {
        // A new target each time, so the copy always has to allocate; destroying it is timed as
        // well.
        Hair copy;
        copy.CopyFrom(*hair, true, true, true, true, true);
        benchmark::DoNotOptimize(copy.GetVertexData());
    }
    SetMemoryCounters(state, *hair, topology);
    // The byte rate uses the container's own memory figure, so it includes the topology when that
    // is on.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(hair->GetMemoryUsage()));
}
BENCHMARK(BM_Copy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every strand read through GetStrandPoints, serially.
void BM_IterateStrandPoints(benchmark::State& state)
{
    const bool topology = state.range(0) != 0;
    auto hair = Fill(topology);
    for (auto _ : state) {
        Vector3 points[kPoints];
        float sum = 0.0f;
        for (int32_t s = 0; s < kStrands; ++s) {
            hair->GetStrandPoints(s, 0, kPoints, points, CoordinateSpace::Strand);
            // One value of every strand goes into the sum, so the reads have a visible result.
            sum += points[kPoints - 1].z();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kStrands) * kPoints * int64_t(sizeof(Vector3)));
}
BENCHMARK(BM_IterateStrandPoints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IterateStrandPointsParallel(benchmark::State& state)
{
    auto hair = Fill(true);
    for (auto _ : state) {
        std::atomic<uint32_t> count{0};
        Tavrin::ParallelFor(static_cast<uint32_t>(kStrands), [&](uint32_t begin, uint32_t end) {
            Vector3 points[kPoints];
            // Counted locally and added to the atomic once per range, so the workers do not
            // compete for it on every strand.
            uint32_t local = 0;
            for (uint32_t s = begin; s < end; ++s) {
                hair->GetStrandPoints(static_cast<int32_t>(s), 0, kPoints, points, CoordinateSpace::Strand);
                // The last point has z = 9, above 5, so every strand counts and the total is
                // 1000000.
                local += points[kPoints - 1].z() > 5.0f ? 1u : 0u;
            }
            count += local;
        });
        benchmark::DoNotOptimize(count.load());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kStrands) * kPoints * int64_t(sizeof(Vector3)));
}
BENCHMARK(BM_IterateStrandPointsParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: summing the raw point array.
void BM_IterateRawPoints(benchmark::State& state)
{
    auto hair = Fill(true);
    const Vector3* points = hair->GetVertexData();
    for (auto _ : state) {
        float sum = 0.0f;
        // Starts at the last point of strand 0 and steps a whole strand at a time, so i - 9 is the
        // first point of the same strand. For i = 19 the sum takes z of point 19 and x of point
        // 10.
        for (int64_t i = kPoints - 1; i < int64_t(kStrands) * kPoints; i += kPoints)
            sum += points[i].z() + points[i - 9].x();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kStrands) * kPoints * int64_t(sizeof(Vector3)));
}
BENCHMARK(BM_IterateRawPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrandIds(benchmark::State& state)
{
    auto hair = Fill(true);
    std::vector<int32_t> ids(kStrands);
    // Distinct ids with gaps, the largest being 999999 * 7 + 3 = 6999996, which fits in 32 bits.
    for (int32_t s = 0; s < kStrands; ++s)
        ids[static_cast<size_t>(s)] = s * 7 + 3;
    for (auto _ : state) {
        // Turned off and on again so that every iteration includes enabling the ids and not just
        // overwriting them.
        hair->SetUsesStrandIds(false);
        hair->SetUsesStrandIds(true);
        hair->SetStrandIds(0, kStrands, ids.data());
    }
    SetMemoryCounters(state, *hair, true);
    state.SetItemsProcessed(state.iterations() * kStrands);
}
BENCHMARK(BM_StrandIds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

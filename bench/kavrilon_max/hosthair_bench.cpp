// The host hair container at 1M strands x 10 points: the copy protocol, range reads and writes on
// disjoint strands from the parallel loop, the native hair file, strand deletion and the vertex
// table, each beside a fresh-memory copy and a read+write pass over the same bytes.

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "nativetools/parallel.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace {

using Tavrin::ParallelFor;
using Tavrin::Bench::RunBeside;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::AllChannels;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair;
using Tavrin::Geometry::Vector3;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;
using StrandDataType = Tavrin::Kavrilon::IHair::StrandDataType;

// Builds a synthetic hair with MakeHair and times one container operation on it per benchmark.
// Each function takes its strand count from state.range(0), prepares its data once, then hands
// RunBeside a byte count for the reference passes and the operation as a lambda. The deep copy,
// deletion and vertex table cases pass another lambda ahead of it that sets up the starting state
// again. The registrations at the end run them with kStrands.
constexpr int32_t kPoints = 10;

// Topology, ids, widths, one per-strand and one per-vertex channel.
std::unique_ptr<Hair> MakeHair(int32_t strands)
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(strands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(strands));
    // Strands lie back to back: strand 3 gets {30, 10}, its first vertex and its point count. The
    // product is an int32_t, so strands * kPoints must fit that type; a million strands reach
    // 10,000,000.
    for (int32_t s = 0; s < strands; ++s)
        topologies[static_cast<size_t>(s)] = {s * kPoints, kPoints};
    hair->SetStrandTopologies(0, strands, topologies.data());
    hair->SetVertexCount(strands * kPoints);
    std::vector<Vector3> points(static_cast<size_t>(strands) * kPoints);
    // The mask keeps x between 0 and 1023, so vertex 1024 starts again at 0.
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = Vector3(static_cast<float>(i & 1023), 1.0f, 2.0f);
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    hair->SetUsesWidths(true);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    return hair;
}

// Bytes held by the arrays above.
size_t RawBytes(int32_t strands)
{
    // Widened to size_t before multiplying. Each strand adds 10 * 20 + 12 = 212 bytes, which makes
    // 212,000,000 for a million strands.
    const size_t vertices = static_cast<size_t>(strands) * kPoints;
    return vertices * (12 + 4 + 4) + static_cast<size_t>(strands) * (8 + 4);
}

void DeepCopyAllChannels(benchmark::State& state)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    auto source = MakeHair(strands);
    std::unique_ptr<Hair> target;
    // target starts out null, so this lambda has to run before the copy. A new Hair each time also
    // means no pass copies into arrays left by the one before.
    RunBeside(state, RawBytes(strands), [&] { target = std::make_unique<Hair>(); },
              [&] {
                  target->DeepCopy(*source, AllChannels);
                  benchmark::DoNotOptimize(target->GetVertexArray());
              });
}

void ShallowCopyAllChannels(benchmark::State& state)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    auto source = MakeHair(strands);
    Hair target;
    // One target serves all passes, so from the second pass on it already holds a shallow copy of
    // the same source.
    RunBeside(state, RawBytes(strands), [&] { target.ShallowCopy(*source, AllChannels); });
}

// Every strand's points read and written back by its own worker range.
void RangeReadsAndWritesOnDisjointStrands(benchmark::State& state)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    auto hair = MakeHair(strands);
    RunBeside(state, static_cast<size_t>(strands) * kPoints * sizeof(Vector3), [&] {
        // The workers share hair, but each call gets its own half-open range of strands and its
        // own points buffer on the stack, so no two of them write the same strand.
        ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t begin, uint32_t end) {
            Vector3 points[kPoints];
            for (uint32_t s = begin; s < end; ++s) {
                hair->GetStrandPoints(static_cast<int32_t>(s), 0, kPoints, points, CoordinateSpace::Strand);
                // The halving builds up over the passes because the hair is not reset: the last
                // point of strand 0 goes from (9, 1, 2) to (4.5, 0.5, 1) and on.
                points[kPoints - 1] = points[kPoints - 1] * 0.5f;
                hair->SetStrandPoints(static_cast<int32_t>(s), 0, kPoints, points, CoordinateSpace::Strand);
            }
        });
    });
}

// Counts positions and topology only, 10 * 12 + 8 = 128 bytes per strand. It is a computed size,
// not the length of what SaveToStream writes.
size_t StreamBytes(int32_t strands) { return static_cast<size_t>(strands) * (kPoints * 12 + 8); }

void StreamWriteBinary(benchmark::State& state)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    auto hair = MakeHair(strands);
    RunBeside(state, StreamBytes(strands), [&] {
        std::ostringstream stream(std::ios::binary);
        uint32_t flags = 0x4;
        hair->SaveToStream(stream, flags);
        benchmark::DoNotOptimize(stream.tellp());
    });
    // Set after the run, since iterations() is zero until the loop has started. kIsRate divides
    // the total by the elapsed time: at a million strands, five passes give 640 MB to divide.
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(StreamBytes(strands)) * static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// Saves one hair to memory up front, then loads those bytes into a new Hair on each pass. The
// inner block frees the source hair and the output stream before the run, leaving only the string.
void StreamReadBinary(benchmark::State& state)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    std::string bytes;
    {
        auto hair = MakeHair(strands);
        std::ostringstream stream(std::ios::binary);
        uint32_t flags = 0x4;
        hair->SaveToStream(stream, flags);
        bytes = stream.str();
    }
    RunBeside(state, bytes.size(), [&] {
        Hair hair;
        // The stream takes its own copy of the string, so that copy is part of the work in each
        // pass.
        std::istringstream stream(bytes, std::ios::binary);
        benchmark::DoNotOptimize(hair.LoadFromStream(stream, L"bench.kvh", nullptr));
    });
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes.size()) * static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void DeleteTenPercentOfTheStrands(benchmark::State& state)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    auto source = MakeHair(strands);
    std::vector<int32_t> doomed;
    // Takes strands 0, 10, 20 and so on, in ascending order without duplicates: 100,000 of a
    // million.
    for (int32_t s = 0; s < strands; s += 10)
        doomed.push_back(s);
    std::unique_ptr<Hair> hair;
    // Deletion shrinks the hair, so each pass needs a full copy. After one pass on a million
    // strands 900,000 would remain, and index 999,990 would no longer exist.
    RunBeside(state, RawBytes(strands), [&] { hair = std::make_unique<Hair>(*source); },
              [&] { hair->DeleteStrands(doomed.data(), static_cast<int32_t>(doomed.size())); });
}

void ValidateVertexStrandIndices(benchmark::State& state)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    auto hair = MakeHair(strands);
    hair->SetUsesVertexStrandTable(true);
    // The count goes up by one and back, so each validation starts from a changed hair but covers
    // the same number of strands.
    RunBeside(state, static_cast<size_t>(strands) * kPoints * sizeof(int32_t), [&] { hair->SetStrandCount(strands + 1); hair->SetStrandCount(strands); },
              [&] { hair->ValidateVertexStrandIndices(); });
}

constexpr int64_t kStrands = 1000000;

BENCHMARK(DeepCopyAllChannels)->Arg(kStrands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Each iteration also runs the reference passes over the arrays' bytes: a fixed count keeps it short.
BENCHMARK(ShallowCopyAllChannels)->Arg(kStrands)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20);
// Wall time matters here: CPU time of the calling thread would leave out work done on other
// threads.
BENCHMARK(RangeReadsAndWritesOnDisjointStrands)->Arg(kStrands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(StreamWriteBinary)->Arg(kStrands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(StreamReadBinary)->Arg(kStrands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(DeleteTenPercentOfTheStrands)->Arg(kStrands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ValidateVertexStrandIndices)->Arg(kStrands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// Strands through Alembic at 1M strands of 10 points over 3 samples: Export with widths, uvs, ids,
// groups, one vertex and one strand channel; LoadFromFile plus the cache's Load of that archive;
// Evaluate of the cache onto a 1M-strand target by id. Beside each, in the same run, a reference over
// the same bytes: a file written (Export) or read (Load) of the archive's size, and for Evaluate a copy
// into fresh memory and a read+write pass over the target's points, with the parallel loop on and off.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "alembic/alembicexporter.h"
#include "alembic/alembicloader.h"
#include "alembic/hairanimationcache.h"
#include "bench/operators/referencepasses.h"
#include "hair/hair.h"
#include "nativetools/parallel.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Vector3;
using DataType = IHair::StrandDataType;

constexpr int32_t kStrands = 1000000;
constexpr int32_t kPoints = 10;
constexpr int32_t kVertices = kStrands * kPoints;

// Replaces all points of the hair with those for time t, which only shifts z. Point 3 of strand
// 2005 at t = 0.5 is at (5, 2, 3.5). The hair must already have kVertices vertices.
void Fill(Hair& hair, float t)
{
    std::vector<Vector3> points(kVertices);
    // Each range of strands writes only its own slots of points, so the ranges need no locking.
    Tavrin::ParallelFor(static_cast<uint32_t>(kStrands), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s)
            for (int32_t j = 0; j < kPoints; ++j)
                points[s * kPoints + static_cast<uint32_t>(j)] =
                    Vector3(float(s % 1000), float(s / 1000), float(j) + t);
    });
    hair.SetVertices(0, kVertices, points.data(), IHair::CoordinateSpace::Object);
    // The points have just changed, so strand transforms and the bounding box derived from the
    // former ones no longer hold.
    hair.InvalidateStrandTransformsAndBoundingBox();
}

// Builds a hair in which all strands have kPoints points, so one global count replaces a topology
// per strand. With extras it also gets widths, ids, groups, uvs and one channel of each kind,
// which the export and load benchmarks use. Without them it holds just points, as in the Evaluate
// benchmark.
std::unique_ptr<Hair> MakeHair(bool extras)
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesPerStrandTransformations(false);
    hair->SetUsesStrandTopology(false);
    hair->SetStrandCount(kStrands);
    hair->SetGlobalStrandPointCount(kPoints);
    hair->SetVertexCount(kVertices);
    hair->SetCoordinateSpace(IHair::CoordinateSpace::Object);
    // Strand and vertex counts are set above, since Fill writes the full range of vertices.
    Fill(*hair, 0.0f);
    if (!extras)
        return hair;
    std::vector<float> perVertex(kVertices, 0.01f);
    std::vector<int32_t> perStrand(kStrands);
    for (int32_t i = 0; i < kStrands; ++i)
        perStrand[static_cast<size_t>(i)] = i;
    hair->SetUsesWidths(true);
    hair->SetWidths(0, kVertices, perVertex.data());
    hair->SetUsesStrandIds(true);
    hair->SetStrandIds(0, kStrands, perStrand.data());
    // The id array is reused for the groups once the ids have been set. Keeping the two lowest
    // bits gives groups 0 to 3, so strand 5 falls into group 1.
    for (int32_t& g : perStrand)
        g &= 3;
    hair->SetUsesStrandGroups(true);
    hair->SetStrandGroups(0, kStrands, perStrand.data());
    hair->SetTextureCoordinateChannelCount(1);
    std::vector<Vector3> uvs(kStrands, Vector3(0.5f, 0.5f, 0.0f));
    hair->SetTextureCoordinates(0, 0, kStrands, uvs.data(), DataType::PerStrand);
    hair->SetStrandChannelCount(DataType::PerVertex, 1);
    hair->SetStrandChannelCount(DataType::PerStrand, 1);
    hair->SetStrandChannelData(DataType::PerVertex, 0, 0, kVertices, perVertex.data());
    std::vector<float> strandValues(kStrands, 2.0f);
    hair->SetStrandChannelData(DataType::PerStrand, 0, 0, kStrands, strandValues.data());
    return hair;
}

// The process id keeps parallel runs apart. Benchmarks of one process share the path and remove
// the file at their end.
std::string ArchivePath()
{
    return (std::filesystem::temp_directory_path() / ("kvexchange_bench_" + std::to_string(getpid()) + ".abc")).string();
}

// Exports one node named Hair at three times, 1/24 apart. The exporter asks for the node's state
// through the callback, which refills the caller's hair for the requested time, so the hair is
// left with the points of the last time asked for.
bool ExportArchive(Hair& hair, const std::string& path)
{
    // The parameters keep the address of this list, so it has to live at least until Export
    // returns. Its one entry selects channel 0.
    static const std::vector<int32_t> channels = {0};
    AlembicExporter::Parameters p;
    p.filePath = std::filesystem::path(path).wstring();
    p.vertexChannels = &channels;
    p.strandChannels = &channels;
    // Filling the points happens inside the export, so its cost is part of the measured export
    // time.
    p.getNodeState = [&hair](void*, double t, float, bool&) {
        Fill(hair, float(t));
        AlembicExporter::AlembicNodeState state;
        state.hair = &hair;
        return state;
    };
    // The callback ignores the node it is given, so a pointer to a plain int is enough to stand
    // for one.
    std::vector<AlembicExporter::ExportNode> nodes = {{std::make_shared<int>(0), L"Hair", {}}};
    return AlembicExporter::Export(p, nodes, {0.0, 1.0 / 24.0, 2.0 / 24.0});
}

// A file of bytes written, synced like a finished archive, or read back.
double WriteFileSeconds(const std::string& path, size_t bytes)
{
    std::vector<char> block(size_t(1) << 20, 'k');
    return Tavrin::Bench::SecondsOf([&] {
        FILE* file = std::fopen(path.c_str(), "wb");
        // Writes blocks of 1 MiB, with a shorter last one: 2.5 MiB is written as 1, 1 and 0.5.
        for (size_t done = 0; done < bytes; done += block.size())
            std::fwrite(block.data(), 1, std::min(block.size(), bytes - done), file);
        // The flush must come before fsync, which reaches only data already passed to the system
        // and not what is still in the buffer of the FILE.
        std::fflush(file);
        fsync(fileno(file));
        std::fclose(file);
    });
}

double ReadFileSeconds(const std::string& path)
{
    std::vector<char> block(size_t(1) << 20);
    return Tavrin::Bench::SecondsOf([&] {
        FILE* file = std::fopen(path.c_str(), "rb");
        size_t sum = 0;
        // Reading ends when fread returns 0. The sum uses each block, so the reads have a visible
        // result.
        while (size_t got = std::fread(block.data(), 1, block.size(), file))
            sum += got + static_cast<size_t>(block[0]);
        benchmark::DoNotOptimize(sum);
        std::fclose(file);
    });
}

// Both times are totals over all iterations. The milliseconds are averages, so 3 s over 2
// iterations gives 1500, while x_file is a ratio of totals in which the iteration count cancels
// out.
void Report(benchmark::State& state, double seconds, double referenceSeconds, size_t bytes)
{
    const double runs = static_cast<double>(state.iterations());
    state.counters["op_ms"] = seconds / runs * 1e3;
    state.counters["file_ms"] = referenceSeconds / runs * 1e3;
    state.counters["x_file"] = seconds / referenceSeconds;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_Export(benchmark::State& state)
{
    // Built once before the loop, so making the hair is not timed.
    const std::unique_ptr<Hair> hair = MakeHair(true);
    const std::string path = ArchivePath();
    const std::string reference = path + ".reference";
    double seconds = 0.0;
    double referenceSeconds = 0.0;
    size_t bytes = 0;
    for (auto _ : state) {
        seconds += Tavrin::Bench::SecondsOf([&] {
            if (!ExportArchive(*hair, path))
                state.SkipWithError("export failed");
        });
        // The reference write is kept out of the benchmark's own clock and is timed separately. It
        // needs the finished archive, whose size it takes over.
        state.PauseTiming();
        bytes = std::filesystem::file_size(path);
        referenceSeconds += WriteFileSeconds(reference, bytes);
        state.ResumeTiming();
    }
    Report(state, seconds, referenceSeconds, bytes);
    std::filesystem::remove(path);
    std::filesystem::remove(reference);
}
BENCHMARK(BM_Export)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadIntoCache(benchmark::State& state)
{
    const std::string path = ArchivePath();
    {
        // The inner block frees the source hair before any load starts, so its arrays do not take
        // up memory during the measurement.
        const std::unique_ptr<Hair> hair = MakeHair(true);
        if (!ExportArchive(*hair, path)) {
            state.SkipWithError("export failed");
            return;
        }
    }
    const size_t bytes = std::filesystem::file_size(path);
    double seconds = 0.0;
    double referenceSeconds = 0.0;
    for (auto _ : state) {
        // A new cache in each iteration makes every Load start from nothing. The import switches
        // and the path are set before the timed call.
        HairAnimationCache cache;
        cache.SetValue(HairAnimationCache::ImportWidths, true);
        cache.SetValue(HairAnimationCache::ImportTextureCoordinates, true);
        cache.SetValue(HairAnimationCache::ImportStrandGroups, true);
        cache.SetValue(HairAnimationCache::FilePath, std::filesystem::path(path).wstring().c_str());
        seconds += Tavrin::Bench::SecondsOf([&] {
            if (!cache.Load())
                state.SkipWithError("load failed");
        });
        state.PauseTiming();
        referenceSeconds += ReadFileSeconds(path);
        state.ResumeTiming();
    }
    Report(state, seconds, referenceSeconds, bytes);
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadIntoCache)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Evaluate(benchmark::State& state)
{
    // Argument 1 runs with the parallel loop on, 0 with it off.
    const bool parallel = state.range(0) != 0;
    HairAnimationCache cache;
    {
        // One source hair is refilled for each of the times 0, 1 and 2, then freed at the end of
        // the block, before the target is made.
        const std::unique_ptr<Hair> source = MakeHair(false);
        for (float t : {0.0f, 1.0f, 2.0f}) {
            Fill(*source, t);
            cache.AddSample(t, *source);
        }
    }
    const std::unique_ptr<Hair> target = MakeHair(false);
    HairAnimationCache::TargetHairSampleMappings mappings;
    cache.Evaluate(0.5f, *target, mappings, 1.0f);  // the mapping is built once, as the modifier keeps it
    // The switch is global, so its former value is put back after the run; otherwise the serial
    // case would carry over into whatever runs next.
    const bool previous = Tavrin::ParallelForEnabled;
    Tavrin::ParallelForEnabled = parallel;
    float time = 0.0f;
    Tavrin::Bench::RunBeside(state, sizeof(Vector3) * kVertices, [&] {
        // Steps through 0.5, 1, 1.5, 2, 0.25, 0.75, 1.25, 1.75 and back to 0.25. The times stay
        // within the cached range of 0 to 2, some of them on a sample and most between two.
        time = time > 1.5f ? 0.25f : time + 0.5f;
        cache.Evaluate(time, *target, mappings, 1.0f);
    });
    Tavrin::ParallelForEnabled = previous;
    // Reads the op_ms counter, so it has to come after RunBeside. With a million strands the
    // number is the same as op_ms: 250 ms is 250 ns per strand.
    state.counters["ns_per_strand"] = state.counters["op_ms"].value * 1e6 / kStrands;
}
// Wall time is used because the work may be spread over several threads, which the main thread's
// CPU time would not show.
BENCHMARK(BM_Evaluate)->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The guide delta on 10k guides of 20 points: applying a shape change and a rotation on every
// guide (the editing modifier's replay at every evaluation), building the record from two guide
// sets, the chunk form's save and load, and the rebuild of shapes from cached positions.
// BM_ReferenceCopyReadWrite copies the guides' point bytes into fresh memory and runs one read+write
// pass over them: the same-run reference that makes the figures read as ratios.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "brushes/guidesdelta.h"
#include "brushes/testing/guidesfixtures.h"
#include "nativetools/chunkstreams.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Space = IHair::CoordinateSpace;

// The item and byte rates below derive from these two counts: 10000 guides of 20 points are 200000
// points per pass.
constexpr int32_t kGuides = 10000;
constexpr int32_t kPoints = 20;

// Built on the first call and then shared by the benchmarks, which is why it is handed out as
// const: code that changes guides has to work on its own Testing::CopyGuides of it.
const Hair& Input()
{
    static const std::unique_ptr<Hair> input = Testing::MakeGuides({.strandCount = kGuides, .pointCount = kPoints, .bent = true});
    return *input;
}

// Every guide reshaped and turned.
const Hair& Edited()
{
    // Starts from a copy of Input(), so both sets have the same guides in the same order and
    // differ just in what the loop below writes.
    static const std::unique_ptr<Hair> edited = [] {
        auto hair = Testing::CopyGuides(Input());
        hair->SetCoordinateSpace(Space::Object);
        hair->SetUsesStrandRotations(true);
        std::vector<Vector3> points(kPoints);
        for (int32_t s = 0; s < kGuides; ++s) {
            // The rotation cycles through 100 values from 0 to 0.099; guide 250, for example, gets
            // 0.001 * 50 = 0.05.
            const float r = 0.001f * static_cast<float>(s % 100);
            hair->SetStrandRotations(s, 1, &r);
            hair->GetStrandPoints(s, 0, kPoints, points.data(), Space::Object);
            // Point 0 is left out, so the root stays where it is. The offset along x grows with
            // the index, from 0.01 at point 1 to 0.19 at point 19, which changes the shape instead
            // of moving the whole guide.
            for (int32_t k = 1; k < kPoints; ++k)
                points[static_cast<size_t>(k)] += Vector3(0.01f * static_cast<float>(k), 0.0f, 0.0f);
            hair->SetStrandPoints(s, 0, kPoints, points.data(), Space::Object);
        }
        // The loop has rewritten the points, so the cached surface transforms and bounding box are
        // dropped before the strand transformations are validated against the new state.
        hair->InvalidateSurfaceTransformsAndBoundingBox();
        hair->ValidateStrandTransformations(false);
        return hair;
    }();
    return *edited;
}

// The record is built once from private copies of both guide sets, so the shared statics behind
// Input() and Edited() are not exposed to the constructor.
const GuidesDelta& Delta()
{
    static const GuidesDelta delta = [] {
        auto input = Testing::CopyGuides(Input());
        auto edited = Testing::CopyGuides(Edited());
        return GuidesDelta(*input, *edited, EditContext::All());
    }();
    return delta;
}

// The delta's chunk form, saved once: it is the input of the load benchmark, the source of the
// byte copy and the size used for the save's byte rate.
const std::vector<uint8_t>& SavedDelta()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b;
        auto stream = Tavrin::MakeMemoryChunkOutputStream(b);
        Delta().Save(*stream);
        return b;
    }();
    return bytes;
}

// Widened to 64 bits before multiplying, since callers multiply again by the iteration count. With
// a 12-byte Vector3 this is 2.4 million bytes.
int64_t PointBytes() { return int64_t(kGuides) * kPoints * int64_t(sizeof(Vector3)); }

void BM_ReferenceCopyReadWrite(benchmark::State& state)
{
    const Vector3* source = Input().GetVertexData();
    const size_t count = static_cast<size_t>(Input().GetVertexCount());
    for (auto _ : state) {
        // The copy is constructed inside the loop, so allocating and first touching the memory
        // belong to the reference figure.
        std::vector<Vector3> copy(source, source + count);
        for (Vector3& p : copy)
            p.x() += 1.0f;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * PointBytes());
}
BENCHMARK(BM_ReferenceCopyReadWrite)->Unit(benchmark::kMillisecond);

void BM_ApplyShapesAndRotations(benchmark::State& state)
{
    const GuidesDelta& delta = Delta();
    for (auto _ : state) {
        // Apply changes the guides in place, so each iteration needs unedited ones, and making
        // them is kept out of the time. Both objects are destroyed at the end of the iteration,
        // after timing has resumed, so that part is counted.
        state.PauseTiming();
        auto hair = Testing::CopyGuides(Input());
        GuidesDelta replay = delta;
        state.ResumeTiming();
        replay.Apply(*hair);
        benchmark::DoNotOptimize(hair->GetVertexData());
    }
    state.SetItemsProcessed(state.iterations() * kGuides);
    state.SetBytesProcessed(state.iterations() * PointBytes());
}
BENCHMARK(BM_ApplyShapesAndRotations)->Unit(benchmark::kMillisecond);

void BM_Construction(benchmark::State& state)
{
    auto input = Testing::CopyGuides(Input());
    auto edited = Testing::CopyGuides(Edited());
    for (auto _ : state) {
        // The two guide sets are copied once before the loop and reused, leaving just the
        // comparison and the record's own storage in the time.
        GuidesDelta delta(*input, *edited, EditContext::All());
        benchmark::DoNotOptimize(delta.GetShapeChanges().data());
    }
    state.SetItemsProcessed(state.iterations() * kGuides);
    // Counted twice because the record is built from the points of two guide sets.
    state.SetBytesProcessed(state.iterations() * 2 * PointBytes());
}
BENCHMARK(BM_Construction)->Unit(benchmark::kMillisecond);

void BM_ChunkSave(benchmark::State& state)
{
    const GuidesDelta& delta = Delta();
    for (auto _ : state) {
        // A new, empty vector each time, so growing the buffer is part of the measured save.
        std::vector<uint8_t> bytes;
        auto stream = Tavrin::MakeMemoryChunkOutputStream(bytes);
        delta.Save(*stream);
        benchmark::DoNotOptimize(bytes.data());
    }
    // The size comes from a separate save of the same delta. If that save has not happened yet, it
    // runs here, after the timed loop.
    state.SetBytesProcessed(state.iterations() * int64_t(SavedDelta().size()));
}
BENCHMARK(BM_ChunkSave)->Unit(benchmark::kMillisecond);

void BM_ChunkLoad(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = SavedDelta();
    for (auto _ : state) {
        GuidesDelta delta;
        auto stream = Tavrin::MakeMemoryChunkInputStream(bytes.data(), bytes.size());
        // A failed load marks the benchmark as an error, so its time is not reported as a normal
        // result.
        if (!delta.Load(*stream))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(delta.GetShapeChanges().data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_ChunkLoad)->Unit(benchmark::kMillisecond);

// The reference for both the save and the load, as it covers exactly the bytes they write and
// read.
void BM_ReferenceCopySavedBytes(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = SavedDelta();
    for (auto _ : state) {
        std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        // Flipping one bit makes the pass both read and write every byte.
        for (uint8_t& b : copy)
            b ^= 1;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_ReferenceCopySavedBytes)->Unit(benchmark::kMillisecond);

void BM_UpdateFromPositions(benchmark::State& state)
{
    // The set-up order matters: the delta is applied to fresh guides first, and the positions it
    // produced are cached afterwards. The loop then rebuilds the shape changes from those
    // positions on guides that never had the delta applied.
    GuidesDelta delta = Delta();
    auto current = Testing::CopyGuides(Input());
    delta.Apply(*current);
    delta.CacheGuidePositions(*current);
    auto regenerated = Testing::CopyGuides(Input());
    for (auto _ : state) {
        // The update overwrites shape changes, so it runs on a copy and the cached delta stays the
        // same for the next iteration. The copying is timed too.
        GuidesDelta update = delta;
        update.UpdateShapeChangesFromStrandObjectPositions(*regenerated);
        benchmark::DoNotOptimize(update.GetShapeChanges().data());
    }
    state.SetItemsProcessed(state.iterations() * kGuides);
    state.SetBytesProcessed(state.iterations() * PointBytes());
}
BENCHMARK(BM_UpdateFromPositions)->Unit(benchmark::kMillisecond);

}  // namespace

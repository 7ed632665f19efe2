// Kelvinlet displacements of 10k strands of 20 points, one call per strand: the pinned grab, the
// Runge-Kutta twist, the multiscale grab and the mirrored pinch. BM_CopyPoints copies the same point
// bytes into fresh lists, the reference that makes the figures comparable across machines.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "brushes/regularizedkelvinlet.h"

namespace {

using Tavrin::Plugins::Kavrilon::RegularizedKelvinlet;
using V3 = RegularizedKelvinlet::Vector3;
using Type = RegularizedKelvinlet::Type;

constexpr int32_t kStrands = 10000;
constexpr int32_t kPoints = 20;

// All strands in one array, strand after strand: point i of strand s is at s * 20 + i. Built on
// the first call and shared unchanged by the benchmarks.
const std::vector<V3>& Points()
{
    static const std::vector<V3> points = [] {
        std::vector<V3> p(static_cast<size_t>(kStrands) * kPoints);
        // The roots form a 100 x 100 grid with a spacing of 0.01. Strand 250 stands at x 0.5 and y
        // 0.02, its points 0.05 apart in z; the sine shifts each strand by at most 0.001.
        for (int32_t s = 0; s < kStrands; ++s)
            for (int32_t i = 0; i < kPoints; ++i)
                p[static_cast<size_t>(s * kPoints + i)] =
                    V3(0.01f * float(s % 100), 0.01f * float(s / 100), 0.05f * float(i) + 0.001f * std::sin(float(s)));
        return p;
    }();
    return points;
}

// A view into the shared array, not a copy. It stays valid because the array is static and is not
// resized after it is built.
Tavrin::Span<const V3> StrandPoints(int32_t s) { return {Points().data() + s * kPoints, kPoints}; }

void Run(benchmark::State& state, const RegularizedKelvinlet& k, bool mirrored)
{
    // The centre lies within the block of strands, so the calls cover points at many different
    // distances from it.
    const V3 centre(0.5f, 0.5f, 0.5f);
    const V3 grab(0.1f, 0.0f, 0.05f);
    // The identity with its x axis negated: a reflection across the plane x = 0, which takes the
    // centre to (-0.5, 0.5, 0.5).
    RegularizedKelvinlet::Matrix34 mirror = RegularizedKelvinlet::Matrix34::Identity();
    mirror(0, 0) = -1.0f;
    for (auto _ : state) {
        for (int32_t s = 0; s < kStrands; ++s) {
            auto d = mirrored ? k.GetDisplacementsMirror(centre, grab, 0.3f, StrandPoints(s), mirror)
                              : k.GetDisplacements(centre, grab, 0.3f, StrandPoints(s));
            benchmark::DoNotOptimize(d.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kStrands);
    state.SetBytesProcessed(state.iterations() * kStrands * kPoints * int64_t(sizeof(V3)));
}

void BM_CopyPoints(benchmark::State& state)
{
    for (auto _ : state) {
        for (int32_t s = 0; s < kStrands; ++s) {
            const Tavrin::Span<const V3> p = StrandPoints(s);
            // One new list per strand, so the reference pays for 10000 small allocations per
            // iteration, in step with the one call per strand in Run.
            std::vector<V3> copy(p.begin(), p.end());
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kStrands);
    state.SetBytesProcessed(state.iterations() * kStrands * kPoints * int64_t(sizeof(V3)));
}
BENCHMARK(BM_CopyPoints)->Unit(benchmark::kMillisecond);

void BM_PinnedGrab(benchmark::State& state)
{
    // Nothing is set here, so the figure depends on the defaults of RegularizedKelvinlet and
    // changes meaning if they do.
    RegularizedKelvinlet k;
    Run(state, k, false);
}
BENCHMARK(BM_PinnedGrab)->Unit(benchmark::kMillisecond);

void BM_RungeKuttaTwist(benchmark::State& state)
{
    RegularizedKelvinlet k;
    k.SetType(Type::Twist);
    k.SetIntegration(1);
    Run(state, k, false);
}
BENCHMARK(BM_RungeKuttaTwist)->Unit(benchmark::kMillisecond);

void BM_MultiscaleGrab(benchmark::State& state)
{
    RegularizedKelvinlet k;
    // Root pinning is turned off for this case, unlike in the grab above.
    k.SetPinRoot(false);
    k.SetUseMultiscale(true);
    Run(state, k, false);
}
BENCHMARK(BM_MultiscaleGrab)->Unit(benchmark::kMillisecond);

void BM_MirroredPinch(benchmark::State& state)
{
    RegularizedKelvinlet k;
    k.SetType(Type::Pinch);
    k.SetLoadMatrix(RegularizedKelvinlet::Matrix33::Identity());
    Run(state, k, true);
}
BENCHMARK(BM_MirroredPinch)->Unit(benchmark::kMillisecond);

void BM_MirroredPinnedGrab(benchmark::State& state)
{
    // The same default object as in BM_PinnedGrab with just the mirrored flag changed, so the
    // difference between the two figures is the cost of mirroring.
    RegularizedKelvinlet k;
    Run(state, k, true);
}
BENCHMARK(BM_MirroredPinnedGrab)->Unit(benchmark::kMillisecond);

}  // namespace

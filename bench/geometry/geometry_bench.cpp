/*
 * Times the basic geometry operations: transforming points, multiplying and inverting transforms,
 * smoothing strands by a curve fit and resampling a line strip. The helpers build their input from
 * fixed seeds, so every run works on the same data, and they are called before the timed loops.
 * Where an operation changes its input, the loop hands it a new copy, and that copying is part of
 * the time.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/native/linestrip.h"
#include "geometry/native/matrix.h"
#include "geometry/native/nurbscurve.h"

using namespace Tavrin::Geometry;

namespace {

std::vector<Vector3> RandomPoints(size_t count)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    std::vector<Vector3> points(count);
    for (auto& p : points)
        p = Vector3(value(rng), value(rng), value(rng));
    return points;
}

// A curved strand with a little noise on each coordinate; the seed selects the noise. The
// parameter t runs from 0 to 1 by dividing by count - 1, so count must be at least 2.
std::vector<Vector3> Strand(int count, int seed)
{
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<Vector3> points;
    for (int i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count - 1);
        points.push_back({std::sin(3.0f * t) + noise(rng), t * 4.0f + noise(rng), std::cos(2.0f * t) + noise(rng)});
    }
    return points;
}

Matrix34 SomeTransform()
{
    Matrix34 m = Matrix34::RotationZ(0.3f) * Matrix34::RotationX(1.1f);
    m.SetTranslation({1, 2, 3});
    return m;
}

}  // namespace

static void BM_TransformPoint(benchmark::State& state)
{
    const std::vector<Vector3> points = RandomPoints(static_cast<size_t>(state.range(0)));
    // Allocated once outside the loop, so the time covers the arithmetic and memory access but no
    // allocation.
    std::vector<Vector3> out(points.size());
    const Matrix34 m = SomeTransform();
    for (auto _ : state) {
        for (size_t i = 0; i < points.size(); ++i)
            out[i] = m * points[i];
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the written points as observed, so the stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
BENCHMARK(BM_TransformPoint)->Arg(1 << 10)->Arg(1 << 20);

static void BM_TransformProductAndInverse(benchmark::State& state)
{
    const Matrix34 a = SomeTransform();
    Matrix34 b = Matrix34::RotationY(0.7f);
    b.SetTranslation({-1, 0.5f, 2});
    // Argument 0 keeps b a pure rotation and translation; argument 1 doubles one axis, so it is no
    // longer rigid.
    if (state.range(0) == 1)
        b.XAxis() *= 2.0f;  // the homogeneous paths
    for (auto _ : state) {
        // Hides the value of b from the optimiser, which could otherwise compute the result once
        // for all iterations.
        benchmark::DoNotOptimize(b);
        Matrix34 c = Inverse(a * b);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransformProductAndInverse)->Arg(0)->Arg(1);

static void BM_SmoothByNurbsFit(benchmark::State& state)
{
    const int pointCount = static_cast<int>(state.range(0));
    std::vector<std::vector<Vector3>> strands;
    for (int s = 0; s < 64; ++s)
        strands.push_back(Strand(pointCount, s));
    std::vector<Vector3> work;
    for (auto _ : state) {
        for (const auto& strand : strands) {
            // Smoothing works in place, so the strand is copied again each time; assigning to the
            // same vector reuses its storage.
            work = strand;
            SmoothByNurbsFit(work, 0.5f);
            benchmark::DoNotOptimize(work.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(strands.size()));
    state.SetLabel("strands");
}
BENCHMARK(BM_SmoothByNurbsFit)->Arg(10)->Arg(30)->Arg(100);

static void BM_ResampleByLength(benchmark::State& state)
{
    const std::vector<Vector3> strand = Strand(static_cast<int>(state.range(0)), 3);
    for (auto _ : state) {
        LineStrip<3, float> strip(strand);
        // Asks for twice the input count, so the 30-point strand becomes 60.
        strip.ResampleByLength(static_cast<uint32_t>(state.range(0)) * 2);
        benchmark::DoNotOptimize(strip.points().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResampleByLength)->Arg(30);

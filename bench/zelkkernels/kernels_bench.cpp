// Per-call cost of the shape-matching and particle-collider contact kernels over many small
// independent problems. In the same run a reference pass copies the bytes each loop reads and writes
// into fresh memory and then reads and writes them once, so "ratio" reads the same on any machine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD::Kernels {
namespace {

constexpr int kProblems = 10000;

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Copy into fresh memory, then one read+write pass, over the bytes the kernel loop touches.
double ReferencePass(const std::vector<float>& data)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<float[]> fresh(new float[data.size()]);
    std::memcpy(fresh.get(), data.data(), data.size() * sizeof(float));
    for (size_t i = 0; i < data.size(); ++i)
        fresh[i] = fresh[i] * 0.5f + 1.0f;
    benchmark::DoNotOptimize(fresh.get());
    benchmark::ClobberMemory();
    return Seconds(start);
}

void Report(benchmark::State& state, double kernelSeconds, double referenceSeconds, size_t bytes)
{
    const double calls = double(state.iterations()) * kProblems;
    state.counters["ns_per_call"] = kernelSeconds / calls * 1e9;
    state.counters["bytes_per_call"] = double(bytes) / kProblems;
    state.counters["ratio"] = kernelSeconds / referenceSeconds;
}

// Four-particle clusters (a jittered unit corner), moved by a rotation plus noise; rigid solve.
void BM_SolveShapeMatching(benchmark::State& state)
{
    std::mt19937 engine(1);
    std::uniform_real_distribution<float> u(-0.1f, 0.1f);
    std::vector<Vector3> rest(4 * kProblems), x(4 * kProblems), corrections(4 * kProblems);
    std::vector<float> invMasses(4 * kProblems, 1.0f);
    std::vector<Vector3> centres(kProblems);
    std::vector<Matrix3> invRest(kProblems);
    const Vector3 corner[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int c = 0; c < kProblems; ++c) {
        for (int k = 0; k < 4; ++k) {
            Vector3& r = rest[4 * c + k];
            r = {corner[k][0] + u(engine), corner[k][1] + u(engine), corner[k][2] + u(engine)};
            // A quarter turn about z and some noise.
            x[4 * c + k] = {-r[1] + u(engine), r[0] + u(engine), r[2] + u(engine)};
        }
        InitShapeMatching(&rest[4 * c], &invMasses[4 * c], 4, centres[c], invRest[c]);
    }
    const size_t bytes = (rest.size() + x.size() + corrections.size()) * sizeof(Vector3) + invMasses.size() * sizeof(float)
        + centres.size() * sizeof(Vector3) + invRest.size() * sizeof(Matrix3);
    std::vector<float> referenceData(bytes / sizeof(float), 1.0f);
    double kernelSeconds = 0.0, referenceSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kProblems; ++c)
            SolveShapeMatching(&rest[4 * c], &x[4 * c], &invMasses[4 * c], 4, centres[c], invRest[c], 1.0f, false,
                &corrections[4 * c], nullptr);
        benchmark::DoNotOptimize(corrections.data());
        kernelSeconds += Seconds(start);
        referenceSeconds += ReferencePass(referenceData);
    }
    Report(state, kernelSeconds, referenceSeconds, bytes);
}
BENCHMARK(BM_SolveShapeMatching)->Unit(benchmark::kMillisecond);

// Particles against an immovable collider, one velocity iteration each, applied as the engine does.
void BM_SolveParticleColliderContact(benchmark::State& state)
{
    std::mt19937 engine(2);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<Vector3> velocities(kProblems);
    std::vector<ContactInfo> infos(kProblems);
    std::vector<float> impulses(kProblems, 0.0f);
    const Vector3 zero{0, 0, 0};
    const Matrix3 zeroInertia{};
    for (int c = 0; c < kProblems; ++c) {
        velocities[c] = {u(engine), -1.0f + 0.5f * u(engine), u(engine)};
        const Vector3 p1{0.0f, -0.01f, 0.0f}, p2{0.0f, 0.0f, 0.0f};
        InitParticleBodyContact(1.0f, velocities[c], 0.0f, zero, zero, zeroInertia, zero, p1, p2, {0, 1, 0}, 0.3f, infos[c]);
    }
    const std::vector<Vector3> startVelocities = velocities;
    const size_t bytes = velocities.size() * sizeof(Vector3) + infos.size() * sizeof(ContactInfo) + impulses.size() * sizeof(float);
    std::vector<float> referenceData(bytes / sizeof(float), 1.0f);
    double kernelSeconds = 0.0, referenceSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kProblems; ++c) {
            Vector3 dv, dvb, dwb;
            if (SolveParticleBodyContactVelocity(1.0f, velocities[c], 0.0f, zero, zero, zeroInertia, zero, 10.0f, 0.5f,
                    impulses[c], infos[c], dv, dvb, dwb))
                for (int k = 0; k < 3; ++k)
                    velocities[c][k] += dv[k];
        }
        benchmark::DoNotOptimize(velocities.data());
        kernelSeconds += Seconds(start);
        referenceSeconds += ReferencePass(referenceData);
        state.PauseTiming();
        velocities = startVelocities;
        std::fill(impulses.begin(), impulses.end(), 0.0f);
        state.ResumeTiming();
    }
    Report(state, kernelSeconds, referenceSeconds, bytes);
}
BENCHMARK(BM_SolveParticleColliderContact)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Tavrin::Zelk::PBD::Kernels

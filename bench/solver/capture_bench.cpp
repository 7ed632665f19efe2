// State captures of a large solver (1M particles, 1M distance constraints, a 100k-triangle collision
// mesh): snapshot, write, read and recreation each timed on their own, beside same-run copy and
// read+write passes over the raw record bytes. Write and read also report MB/s of those bytes.
//
// Point queries of the 100k-triangle mesh, with the parallel loop on and off, beside the same
// reference passes over the mesh's vertex and index bytes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "bench/solver/directtree.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"
#include "solver/StateCapture.h"

namespace captureBench_detail {

using namespace Tavrin::Zelk;
using Tavrin::Bench::RunBeside;

// Has to be a multiple of 1000. BigSolver builds chains of that length, and a shorter final chain
// would make its last particle look up an id past the end.
constexpr uint32_t kParticles = 1000000;
constexpr uint32_t kMeshSide = 224;  // 2 × 224² ≈ 100k triangles

// A wavy grid of 2 × side² triangles over [0, side]².
PolygonMesh* GridMesh(uint32_t side)
{
    std::vector<Zelk_Vector3> vertices;
    std::vector<uint32_t> faces;
    // Both loops include side, so there is one more vertex than cells per axis: 225 squared, or
    // 50625, for a side of 224.
    for (uint32_t i = 0; i <= side; ++i)
        for (uint32_t j = 0; j <= side; ++j)
            vertices.push_back({{float(i), float(j), 0.5f * std::sin(0.3f * float(i)) * std::cos(0.2f * float(j))}});
    for (uint32_t i = 0; i < side; ++i)
        for (uint32_t j = 0; j < side; ++j) {
            // A row holds side + 1 vertices, so that is the stride to the next i. The two
            // triangles share the diagonal from a + 1 to a + side + 1 and both face +z.
            const uint32_t a = i * (side + 1) + j;
            faces.insert(faces.end(), {a, a + side + 1, a + 1, a + 1, a + side + 1, a + side + 2});
        }
    PolygonMesh* mesh = PolygonMesh::Create();
    mesh->SetVertices(vertices.data(), static_cast<int32_t>(vertices.size()));
    mesh->SetTriangles(static_cast<int32_t>(faces.size() / 3), faces.data());
    return mesh;
}

// Chains of 1000 particles; every particle but the last of a chain starts a distance constraint,
// and one extra constraint per chain ties its ends, so constraints match particles.
struct BigSolver {
    BigSolver()
    {
        std::vector<Zelk_ParticleDescription> particles(kParticles);
        for (uint32_t i = 0; i < kParticles; ++i) {
            particles[i].mass = 1.0f;
            // Each chain is a row along x with 0.01 between neighbours, and rows are 0.01 apart in
            // y. Particle 1500 lies at (5.0, 0.01, 0).
            particles[i].x = {{float(i % 1000) * 0.01f, float(i / 1000) * 0.01f, 0.0f}};
        }
        std::vector<Zelk_GlobalId> ids(kParticles);
        solver.Create(particles.data(), kParticles, ParticleInformation_Mass | ParticleInformation_Position, ids.data());
        std::vector<Zelk_ConstraintDescription> constraints(kParticles);
        for (uint32_t i = 0; i < kParticles; ++i) {
            // Particle 1999 ends the second chain and is tied back to particle 1000, while
            // particle 1500 is linked to 1501. A chain thus has 999 links and one closing
            // constraint.
            const bool last = i % 1000 == 999;
            constraints[i].particleIds = {ids[i], last ? ids[i - 999] : ids[i + 1], 0, 0};
            constraints[i].stiffness = {{1, 1, 1}};
        }
        solver.Create(constraints.data(), kParticles,
                      ConstraintInformation_ParticleIds | ConstraintInformation_Stiffness, nullptr);
        mesh = GridMesh(kMeshSide);
        Zelk_ParticleDescription collider{};
        collider.type = ParticleType_CollisionMesh;
        collider.polygonMesh = mesh->Handle();
        solver.Create(&collider, 1, ParticleInformation_Type | ParticleInformation_PolygonMesh, nullptr);
        PolygonMesh::Delete(mesh->Handle());
    }
    SolverManager solver;
    PolygonMesh* mesh = nullptr;
};

// Built on first use and then shared, since setting up a million particles is slow. The capture
// benchmarks call it before their measured part and must only read from it, or later ones would
// capture a different state.
BigSolver& Big()
{
    static BigSolver big;
    return big;
}

// Counts the records held in memory, not the size of the file, so the throughput figures stay
// comparable whatever the file adds or saves.
size_t RecordBytes(const StateCapture& capture)
{
    size_t bytes = capture.particles.size() * sizeof(Zelk_ParticleDescription) +
                   capture.constraints.size() * sizeof(Zelk_ConstraintDescription);
    for (const auto& mesh : capture.meshes)
        bytes += mesh.vertices.size() * 24 + mesh.faces.size() * 4;
    return bytes;
}

// The process id keeps simultaneous runs apart. Within one process the path is the same for
// writing and reading, so each benchmark removes the file when it is done.
std::wstring BenchFile()
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("capture-bench-" + std::to_string(getpid()) + ".h5");
    return path.wstring();
}

void MegabytesPerSecond(benchmark::State& state, size_t bytes)
{
    state.counters["record_MB"] = double(bytes) / 1e6;
    // A rate counter is divided by the elapsed time, so the total over all iterations goes in. 200
    // MB written 3 times in 1.5 s gives 400 MB per second.
    state.counters["MB_per_s"] = benchmark::Counter(double(bytes) / 1e6 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_CaptureSnapshot(benchmark::State& state)
{
    BigSolver& big = Big();
    // Taken only to learn the record size, which has to be known before the measured snapshots
    // start.
    const StateCapture sized(big.solver, big.solver.GetAllParticles(), big.solver.GetAllConstraints(), false, true);
    RunBeside(state, RecordBytes(sized), [&] {
        StateCapture capture(big.solver, big.solver.GetAllParticles(), big.solver.GetAllConstraints(), false, true);
        benchmark::DoNotOptimize(capture.particles.data());
    });
}
BENCHMARK(BM_CaptureSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CaptureWrite(benchmark::State& state)
{
    BigSolver& big = Big();
    const StateCapture capture(big.solver, big.solver.GetAllParticles(), big.solver.GetAllConstraints(), false, true);
    const std::wstring path = BenchFile();
    // Every iteration writes the same capture to the same path, so from the second one on the file
    // already exists.
    RunBeside(state, RecordBytes(capture), [&] {
        if (!capture.WriteToFile(path))
            state.SkipWithError("the capture was not written");
    });
    MegabytesPerSecond(state, RecordBytes(capture));
    std::filesystem::remove(path);
}
// Uses wall time because writing may wait on the disk, which processor time would leave out. The
// MB/s rate follows the same clock.
BENCHMARK(BM_CaptureWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CaptureRead(benchmark::State& state)
{
    BigSolver& big = Big();
    const StateCapture capture(big.solver, big.solver.GetAllParticles(), big.solver.GetAllConstraints(), false, true);
    const std::wstring path = BenchFile();
    capture.WriteToFile(path);
    RunBeside(state, RecordBytes(capture), [&] {
        // The capture read back is destroyed at the end of the lambda, so freeing it belongs to
        // the measured call.
        std::unique_ptr<StateCapture> read = StateCapture::CreateFromFile(path);
        if (!read)
            state.SkipWithError("the capture was not read");
        benchmark::DoNotOptimize(read.get());
    });
    MegabytesPerSecond(state, RecordBytes(capture));
    std::filesystem::remove(path);
}
BENCHMARK(BM_CaptureRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CaptureRecreate(benchmark::State& state)
{
    BigSolver& big = Big();
    const StateCapture capture(big.solver, big.solver.GetAllParticles(), big.solver.GetAllConstraints(), false, true);
    std::unique_ptr<SolverManager> target;
    // The first callable swaps in an empty solver, so objects don't pile up from one recreation to
    // the next. Destroying the previous solver falls there too, apart from the recreation itself.
    RunBeside(
        state, RecordBytes(capture), [&] { target = std::make_unique<SolverManager>(); },
        [&] {
            const auto [particles, constraints] = capture.CreateSolverObjects(*target);
            benchmark::DoNotOptimize(particles);
            benchmark::DoNotOptimize(constraints);
        });
    target.reset();
}
BENCHMARK(BM_CaptureRecreate)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100k queries over the mesh's extent, 0.5 to 2 above and below it; the first query of a run
// builds the model, so each run starts from a model already built.
void BM_MeshPointQueries(benchmark::State& state)
{
    const bool parallel = state.range(0) != 0;
    PolygonMesh* mesh = GridMesh(kMeshSide);
    constexpr uint32_t kQueries = 100000;
    std::vector<Zelk_Vector3> points(kQueries);
    // The multipliers scatter neighbouring queries over x and y from 0 to 223.99. From i = 41011
    // the second product exceeds 32 bits and wraps, which is well defined for unsigned values and
    // stays in range. Odd queries lie above, even ones below: query 3 is at (13.57, 5.87, 0.546).
    for (uint32_t i = 0; i < kQueries; ++i)
        points[i] = {{float((i * 7919u) % 22400u) * 0.01f, float((i * 104729u) % 22400u) * 0.01f,
                      (i % 2 ? 1.0f : -1.0f) * (0.5f + 1.5f * float(i % 97) / 97.0f)}};
    std::vector<float> distances(kQueries);
    mesh->CollisionTest(points[0], 0.1f);
    const size_t bytes = mesh->GetVertices().size() * sizeof(Zelk_Vector3) + mesh->GetFaceIndices().size() * 4;
    Tavrin::Bench::DirectTreeQueries tree(*mesh);
    double treeSeconds = 0;
    RunBeside(state, bytes, [&] {
        // The final argument switches threading off, so both variants run the same code. Each
        // range writes only its own slots of distances, so no lock is needed.
        Tavrin::ParallelFor(0, kQueries, [&](uint32_t first, uint32_t last) {
            for (uint32_t i = first; i < last; ++i)
                distances[i] = mesh->CollisionTest(points[i], 0.1f).signedDistance;
        }, !parallel);
        benchmark::DoNotOptimize(distances.data());
    });
    // The tree asked directly, after the timed runs (it has its own clock).
    for (int64_t run = 0; run < state.iterations(); ++run)
        treeSeconds += tree.Run(points, parallel);
    state.counters["tree_ms"] = treeSeconds / double(state.iterations()) * 1e3;
    // op_ms is looked up first because indexing a missing counter would create it. A value of 1.5
    // means the mesh query took half as long again as the bare tree.
    if (treeSeconds > 0 && state.counters.count("op_ms"))
        state.counters["x_tree"] = state.counters["op_ms"].value / state.counters["tree_ms"].value;
    state.counters["queries_per_s"] =
        benchmark::Counter(double(kQueries) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(mesh->GetFaceCount());
    // This grid belongs to the run alone and is not the one in Big(), so it is released here.
    PolygonMesh::Delete(mesh->Handle());
}
BENCHMARK(BM_MeshPointQueries)->ArgNames({"parallel"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->Iterations(5)->UseRealTime();

}  // namespace captureBench_detail

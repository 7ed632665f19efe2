// The simulation main road: a solver-driven frame from C++ as a script drives it, the oscillator, the
// data generator and collision-mesh substeps, each with a reference pass over the same bytes (a copy
// into fresh memory and a read+write pass) in the same run, so the figures read as ratios.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "hair/hair.h"
#include "python/simulation/oscillator.h"
#include "python/simulation/zelkdatagenerator.h"
#include "python/simulation/zelkhairsimulator.h"
#include "python/zelkclient.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using HairSpace = IHair::CoordinateSpace;
using Space = ZelkHairSimulator::CoordinateSpace;
namespace Zelk = Tavrin::Zelk;

// Points per strand. Point i of strand s sits at s * 10 + i in the vertex, particle and id arrays,
// so point 0 of strand 7 is entry 70, and an index divisible by 10 is a root.
constexpr int32_t kBenchPoints = 10;

// Lays the strands out on a square grid 0.1 apart in x and z, each rising in y from 3.0 at the
// root to 3.9 at the tip. The caller owns the hair and must keep it alive while a simulator holds
// the raw pointer.
std::unique_ptr<Hair> Strands(int32_t count)
{
    auto hair = std::make_unique<Hair>();
    // The strand length and both counts are set before the vertices, so the hair already has room
    // for the block written at the end.
    hair->SetGlobalStrandPointCount(kBenchPoints);
    hair->SetStrandCount(count);
    hair->SetVertexCount(count * kBenchPoints);
    std::vector<Vector3> points(static_cast<size_t>(count) * kBenchPoints);
    // The added 1 makes up for the truncated root, so the grid has at least as many cells as
    // strands and no two strands share one. For 10000 strands side is 101, and strand 205 lands in
    // column 3, row 2, at x 0.3 and z 0.2.
    const int32_t side = static_cast<int32_t>(std::sqrt(static_cast<double>(count))) + 1;
    for (int32_t s = 0; s < count; ++s)
        for (int32_t i = 0; i < kBenchPoints; ++i)
            points[static_cast<size_t>(s * kBenchPoints + i)] =
                Vector3(0.1f * static_cast<float>(s % side), 3.0f + 0.1f * static_cast<float>(i), 0.1f * static_cast<float>(s / side));
    hair->SetVertices(0, count * kBenchPoints, points.data(), HairSpace::Object);
    return hair;
}

// Milliseconds of a copy of the bytes into fresh memory and of a read+write pass over them.
struct ReferencePasses {
    double copyMs = 0.0, readWriteMs = 0.0;
};

// Writes to its argument, so callers hand over a buffer they don't need afterwards. It must not be
// empty: both times are later used as divisors.
ReferencePasses MeasureReference(std::vector<Vector3>& points)
{
    using Clock = std::chrono::steady_clock;
    ReferencePasses result;
    auto start = Clock::now();
    // The allocation lies inside the timed span, so the copy also pays for getting memory it has
    // not touched before.
    std::unique_ptr<Vector3[]> fresh(new Vector3[points.size()]);
    std::memcpy(fresh.get(), points.data(), points.size() * sizeof(Vector3));
    // Without this the compiler could drop a copy whose result is never read.
    benchmark::DoNotOptimize(fresh.get());
    result.copyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    start = Clock::now();
    // Only y changes, but the loop still strides over the whole array. The step is tiny: at values
    // of 2 and above it rounds away in a float, yet each element is still loaded and stored.
    for (Vector3& p : points)
        p.y() += 1e-7f;
    benchmark::ClobberMemory();
    result.readWriteMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return result;
}

// Expects ms as the mean of one iteration, since each reference pass was run once. With 12 ms
// measured and a 3 ms copy, xCopy is 4.
void ReportRatios(benchmark::State& state, double ms, const ReferencePasses& reference)
{
    state.counters["ms"] = ms;
    state.counters["xCopy"] = ms / reference.copyMs;
    state.counters["xReadWrite"] = ms / reference.readWriteMs;
}

// A cube of half-width 1 whose shape stays fixed. Only its public transform moves, so a benchmark
// can keep its own shared pointer and shift the box between frames while the simulator holds the
// same object.
class BenchBox final : public IAnimatedPolygonMesh {
public:
    explicit BenchBox(int32_t kind) : kind_(kind) {}
    bool GetPolygonMesh(Tavrin::Geometry::PolygonMesh& mesh) override
    {
        // The corner number encodes the signs: bit 0 is x, bit 1 is y, bit 2 is z. Corner 5,
        // binary 101, is therefore (1, -1, 1).
        const Vector3 v[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
        const int32_t counts[6] = {4, 4, 4, 4, 4, 4};
        // Each quad runs counterclockwise seen from outside. The first, 0 2 3 1, has its normal
        // along -z. A reordered face would turn inward.
        const int32_t indices[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
        return mesh.Set(v, 8, counts, 6, indices, nullptr, 0, nullptr);
    }
    Matrix34 GetTransform() override { return transform; }
    int32_t GetKind() override { return kind_; }
    Matrix34 transform = Matrix34::Identity();

private:
    int32_t kind_;
};

// Makes one attempt per process and remembers the outcome, so after a failure later benchmarks
// skip at once instead of trying again. On success the library is moved into the global instance
// that the solver calls go through, so this has to run before a solver is created.
bool LoadRealSolver()
{
    static const bool loaded = [] {
        auto [library, error] = Zelk::Library::Load(ZELK_SOLVER_DIRECTORY);
        if (!error.empty())
            return false;
        Zelk::LibraryInstance = std::move(library);
        return true;
    }();
    return loaded;
}

// A frame as a script drives it: roots from world space, the collider with 4 substeps, steps, and
// every point read back and written. The figure is the driver's share against the steps alone.
void BM_SolverDrivenFrame(benchmark::State& state)
{
    // SkipWithError only marks the run as failed and does not leave the function, hence the
    // return.
    if (!LoadRealSolver()) {
        state.SkipWithError("solver library not loaded");
        return;
    }
    const int32_t strands = static_cast<int32_t>(state.range(0));
    auto hair = Strands(strands);
    ZelkHairSimulator simulator;
    simulator.SetHair(hair.get());
    // Held here as well as by the simulator, because the frame loop moves the box through this
    // pointer.
    auto collider = std::make_shared<BenchBox>(IAnimatedPolygonMesh::Moving);
    simulator.surfaceMesh = collider;
    // Must come before the particles are filled in: the collider particle takes its mesh handle
    // from the list this call sets up.
    simulator.InitializeCollisionMeshes();

    Zelk::Solver solver;
    // Strand particles are put in group 1 and the box in group 2, so this pair is what lets hair
    // collide with the box.
    solver.AddCollidingGroupPair(1, 2);
    // One entry more than the strands need; the last is the collider. Ten thousand strands give
    // 100001 entries.
    std::vector<Zelk_ParticleDescription> particles(static_cast<size_t>(strands) * kBenchPoints + 1);
    for (int32_t s = 0; s < strands; ++s)
        for (int32_t i = 0; i < kBenchPoints; ++i) {
            Zelk_ParticleDescription& d = particles[static_cast<size_t>(s * kBenchPoints + i)];
            const Vector3 p = simulator.GetStrandPoint(s, i, Space::World);
            d.x = {{p.x(), p.y(), p.z()}};
            // Roots get zero mass, which the update callback later tests before it writes a
            // position. The other nine points are free to move under the solver.
            d.mass = i == 0 ? 0.0f : 1.0f;
            d.collisionGroup = 1;
            d.radius = {{0.01f, 0.01f, 0.01f}};
            d.rotation = {0, 0, 0, 1};
            d.inertiaMoment = {{1, 1, 1}};
        }
    Zelk_ParticleDescription& box = particles.back();
    box.type = ParticleType_CollisionMesh;
    box.collisionGroup = 2;
    box.rotation = {0, 0, 0, 1};
    // The handle comes from the simulator's own mesh, so the simulator has to outlive the solver's
    // use of it. It is declared before the solver and is thus destroyed after it.
    box.polygonMesh = simulator.GetPolygonMeshes()[0]->handle.Get();
    // Names the fields filled in above. A field set in the descriptions also needs its flag here
    // to be taken into account.
    constexpr uint32_t flags = ParticleInformation_Type | ParticleInformation_Mass | ParticleInformation_Position |
                               ParticleInformation_CollisionGroup | ParticleInformation_Radius |
                               ParticleInformation_Rotation | ParticleInformation_InertiaMoment |
                               ParticleInformation_PolygonMesh;
    std::vector<Zelk_GlobalId> ids;
    Zelk::ParticleSet all = solver.CreateParticles(particles.data(), static_cast<uint32_t>(particles.size()), flags, &ids);
    std::vector<Zelk_ConstraintDescription> rods;
    // Stops one point short of the tip, so no rod joins two strands: nine rods per strand, 90000
    // for 10000 strands.
    for (int32_t s = 0; s < strands; ++s)
        for (int32_t i = 0; i + 1 < kBenchPoints; ++i) {
            Zelk_ConstraintDescription c{};
            c.type = ConstraintType_PBD_Distance;
            c.particleIds = {ids[static_cast<size_t>(s * kBenchPoints + i)], ids[static_cast<size_t>(s * kBenchPoints + i + 1)], 0, 0};
            c.stiffness = {{1.0f, 0, 0}};
            rods.push_back(c);
        }
    solver.CreateConstraints(rods.data(), static_cast<uint32_t>(rods.size()),
                             ConstraintInformation_Type | ConstraintInformation_ParticleIds | ConstraintInformation_Stiffness);
    // The strand particles come first; the collider's id belongs to another engine.
    if (ids[ids.size() - 2] - ids.front() + 2 != ids.size()) {
        // The callback finds a strand by subtracting the first id, which works only for an
        // unbroken run of ids. With 100001 entries the last strand particle must lie 99999 after
        // the first, and 99999 + 2 equals the entry count.
        state.SkipWithError("particle ids are not contiguous");
        return;
    }
    // The callback is a lambda without captures, passed with a single data pointer, so all it
    // needs travels in this struct. The roots vector is sized once and refilled each frame.
    struct RootUpdate {
        std::vector<Vector3> roots;
        Zelk_GlobalId firstId;
    } update{std::vector<Vector3>(static_cast<size_t>(strands)), ids.front()};
    // As many vectors as there are particles, so the reference passes cover about the same
    // positions that the driver moves.
    std::vector<Vector3> bytes(particles.size());
    const ReferencePasses reference = MeasureReference(bytes);

    using Clock = std::chrono::steady_clock;
    // Totals over all frames, kept apart from the benchmark's own timer, which sees the whole loop
    // body and can't separate driver from solver.
    double driverMs = 0.0, stepMs = 0.0;
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        auto start = Clock::now();
        Matrix34 pose = Matrix34::Identity();
        pose.Column(3) = Vector3(0.01f * static_cast<float>(frame % 10), 0.0f, 0.0f);
        // The roots are read in world space next, so the new pose has to be in place first. The x
        // offset cycles through 0 to 0.09 and the hair keeps moving without drifting away.
        simulator.SetObjectToWorldTransform(pose, false);
        for (int32_t s = 0; s < strands; ++s)
            update.roots[static_cast<size_t>(s)] = simulator.GetStrandPoint(s, 0, Space::World);
        Zelk::LibraryInstance.Zelk_Solver_UpdateParticles(
            solver.GetHandle().get(), const_cast<Zelk_ParticleSet*>(all.get()), ParticleInformation_Position, &update,
            [](void* data, Zelk_ParticleDescription* d) {
                const auto& u = *static_cast<RootUpdate*>(data);
                const auto& rootList = u.roots;
                const size_t index = d->id - u.firstId;
                // The index test picks out roots and the bound keeps other ids from reading past
                // the list. Index 40 is the root of strand 4; index 41 is left alone.
                if (d->mass == 0.0f && index % kBenchPoints == 0 && index / kBenchPoints < rootList.size()) {
                    const Vector3& r = rootList[index / kBenchPoints];
                    d->x = {{r.x(), r.y(), r.z()}};
                }
            });
        // The box must be moved before the meshes are updated, or the frame would still use its
        // old place.
        collider->transform.Column(3) = Vector3(0.0f, 0.02f * static_cast<float>(frame % 10), 0.0f);
        simulator.UpdateCollisionMeshes();
        // Fixes the number of substeps that the loop below selects, 0 to 3. The two fours have to
        // match.
        simulator.SetSubstepCount(4);
        driverMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (int k = 0; k < 4; ++k) {
            start = Clock::now();
            simulator.SelectSubstep(k);
            driverMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // The clock restarts on each side of the selection, so choosing the substep counts as
            // driver time and only the step itself counts as solver time.
            start = Clock::now();
            // Four steps of 1/96 s make one frame of 1/24 s.
            solver.Step(1.0f / 96.0f);
            stepMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        start = Clock::now();
        const std::vector<Zelk_ParticleDescription> state_ = solver.GetParticleInformation(all, ParticleInformation_Position);
        // Starts at 1 because the root is driven by the hair and not by the solver. The result is
        // indexed in creation order, the same s * 10 + i layout, so the collider's trailing entry
        // is never read.
        for (int32_t s = 0; s < strands; ++s)
            for (int32_t i = 1; i < kBenchPoints; ++i) {
                const Zelk_Vector3& x = state_[static_cast<size_t>(s * kBenchPoints + i)].x;
                simulator.SetStrandPoint(s, i, Vector3(x[0], x[1], x[2]), Space::World);
            }
        driverMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["driverMs"] = driverMs / frames;
    state.counters["stepMs"] = stepMs / frames;
    // Both are totals over the same frames, so the frame count cancels out. The reference ratios
    // below need the per-frame mean instead.
    state.counters["driverOverStep"] = driverMs / stepMs;
    state.counters["driverXCopy"] = driverMs / frames / reference.copyMs;
    state.counters["driverXReadWrite"] = driverMs / frames / reference.readWriteMs;
}
// Runs 100000 and 1000000 strand points. The count is fixed at three frames, so the library does
// not search for a longer run.
BENCHMARK(BM_SolverDrivenFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Oscillator(benchmark::State& state)
{
    const int32_t strands = 100000;
    auto rest = Strands(strands);
    std::vector<Vector3> restPoints(static_cast<size_t>(strands) * kBenchPoints);
    rest->GetVertices(0, rest->GetVertexCount(), restPoints.data(), HairSpace::Object);
    Oscillator oscillator;
    oscillator.SetValue(Oscillator::Inertia, 0.5f);
    // A first call at time 0 gives the oscillator its starting state outside the measurement. The
    // loop then goes on at 1/24, 2/24 and so forth.
    oscillator.Simulate(*rest, Matrix34::Identity(), 1.0f / 24.0f, 0.0f);
    // A copy, since the reference pass writes to its buffer and restPoints is still needed as the
    // moving pose.
    std::vector<Vector3> bytes = restPoints;
    const ReferencePasses reference = MeasureReference(bytes);
    double ms = 0.0;
    int frame = 0;
    for (auto _ : state) {
        // Shifting the hair by 0.01 gives every frame new input. It is kept out of both clocks:
        // the benchmark's by the pause, the local one by starting after the resume.
        state.PauseTiming();
        for (Vector3& p : restPoints)
            p.x() += 0.01f;
        rest->SetVertices(0, rest->GetVertexCount(), restPoints.data(), HairSpace::Object);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        oscillator.Simulate(*rest, Matrix34::Identity(), 1.0f / 24.0f, static_cast<float>(++frame) / 24.0f);
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    ReportRatios(state, ms / static_cast<double>(state.iterations()), reference);
}
BENCHMARK(BM_Oscillator)->Unit(benchmark::kMillisecond);

// An ellipsoid like the demo's head: radius 5, 0.85 of it along y.
Tavrin::Geometry::PolygonMesh HeadLikeMesh(int32_t segments, int32_t rings)
{
    std::vector<Vector3> vertices;
    // Runs to rings inclusive, giving rings + 1 rows. With 64 segments and 48 rings that is 3136
    // vertices and 6144 triangles. The first and last rows gather at the poles, where the radius
    // shrinks to about zero.
    for (int32_t r = 0; r <= rings; ++r) {
        const float theta = 3.14159265f * static_cast<float>(r) / static_cast<float>(rings);
        for (int32_t s = 0; s < segments; ++s) {
            const float phi = 6.28318531f * static_cast<float>(s) / static_cast<float>(segments);
            vertices.emplace_back(5.0f * std::sin(theta) * std::cos(phi), 4.25f * std::cos(theta),
                                  5.0f * std::sin(theta) * std::sin(phi));
        }
    }
    std::vector<int32_t> counts, indices;
    for (int32_t r = 0; r < rings; ++r)
        for (int32_t s = 0; s < segments; ++s) {
            // The modulo closes the seam: in the last column b wraps to the start of the same row,
            // so segment 63 joins segment 0 and no vertices are doubled there.
            const int32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
            counts.push_back(3);
            indices.insert(indices.end(), {a, b, a + segments});
            counts.push_back(3);
            indices.insert(indices.end(), {b, b + segments, a + segments});
        }
    Tavrin::Geometry::PolygonMesh mesh;
    mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(), static_cast<uint32_t>(counts.size()),
             indices.data(), nullptr, 0, nullptr);
    return mesh;
}

void BM_DataGenerator(benchmark::State& state)
{
    // The benchmark argument is used directly as the enum's value, so the registered arguments 0
    // to 2 have to stay valid methods.
    const auto method = static_cast<ZelkDataGenerator::GenerationMethod>(state.range(0));
    std::vector<ZelkDataGenerator::WorldSpacePolygonMesh> meshes(1);
    meshes[0].mesh = HeadLikeMesh(64, 48);
    ZelkDataGenerator generator;
    generator.SetMeshes(meshes);
    std::vector<Vector3> points(1000000);
    // A grid of 100 points per axis from -6 to 5.88 in steps of 0.12, which holds points both
    // inside and outside the ellipsoid. Point 123456 has steps 56, 34 and 12, so it lies at (0.72,
    // -1.92, -4.56).
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = Vector3(-6.0f + 12.0f * static_cast<float>(i % 100) / 100.0f,
                            -6.0f + 12.0f * static_cast<float>((i / 100) % 100) / 100.0f,
                            -6.0f + 12.0f * static_cast<float>(i / 10000) / 100.0f);
    std::vector<Vector3> bytes = points;
    const ReferencePasses reference = MeasureReference(bytes);
    double ms = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(generator.Evaluate(points, method));
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    ReportRatios(state, ms / static_cast<double>(state.iterations()), reference);
}
BENCHMARK(BM_DataGenerator)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Substep interpolation and selection of a deforming 100k-vertex collider, over the fake-free path
// with the real library's mesh.
class DeformingGrid final : public IAnimatedPolygonMesh {
public:
    bool GetPolygonMesh(Tavrin::Geometry::PolygonMesh& mesh) override
    {
        // Each fetch advances the deformation, so two fetches never return the same height.
        // GetTransform reads the same counter and thus gives the pose belonging to the latest
        // mesh: after the second fetch, y is 0.02 and the offset along z is 0.2.
        ++frame;
        // 317 squared is 100489 vertices, joined by 316 squared, or 99856, quads.
        const int32_t side = 317;
        std::vector<Vector3> vertices;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x)
                vertices.emplace_back(static_cast<float>(x), 0.01f * static_cast<float>(frame), static_cast<float>(y));
        std::vector<int32_t> counts, indices;
        // The connectivity is the same on every fetch and only the positions change. The winding
        // makes the faces look toward +y.
        for (int32_t y = 0; y + 1 < side; ++y)
            for (int32_t x = 0; x + 1 < side; ++x) {
                const int32_t a = y * side + x;
                counts.push_back(4);
                indices.insert(indices.end(), {a, a + side, a + side + 1, a + 1});
            }
        return mesh.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(),
                        static_cast<uint32_t>(counts.size()), indices.data(), nullptr, 0, nullptr);
    }
    Matrix34 GetTransform() override
    {
        Matrix34 m = Matrix34::Identity();
        m.Column(3) = Vector3(0.0f, 0.0f, 0.1f * static_cast<float>(frame));
        return m;
    }
    int32_t GetKind() override { return Deforming; }
    int32_t frame = 0;
};

void BM_ColliderSubsteps(benchmark::State& state)
{
    if (!LoadRealSolver()) {
        state.SkipWithError("solver library not loaded");
        return;
    }
    ZelkHairSimulator simulator;
    simulator.surfaceMesh = std::make_shared<DeformingGrid>();
    simulator.InitializeCollisionMeshes();
    // Run once, after the initial meshes and before timing. The loop does not update again, so
    // each iteration repeats the substeps of the same frame and fetching the mesh is not part of
    // the figure.
    simulator.UpdateCollisionMeshes();
    // A copy of the collider's vertices, so the reference passes handle as many points as one
    // substep's mesh has.
    std::vector<Vector3> bytes = simulator.GetPolygonMeshes()[0]->GetCurrentVertices();
    const ReferencePasses reference = MeasureReference(bytes);
    double ms = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        simulator.SetSubstepCount(4);
        for (int k = 0; k < 4; ++k)
            simulator.SelectSubstep(k);
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    ReportRatios(state, ms / static_cast<double>(state.iterations()), reference);
}
BENCHMARK(BM_ColliderSubsteps)->Unit(benchmark::kMillisecond);

}  // namespace

// Gravity, rotate, change width, length, frizz, detail, the internal grounder and the cache on a
// million strands of ten points, with the parallel loop on (argument 1) and off (argument 0), each
// beside same-run reference passes over the bytes of its points (x_copy, x_rw are the ratios). Frizz
// also on strands rooted on a finely split sphere, where moving the roots grounds them again through
// the closest-point walk of the bounding sphere tree (slivers and obtuse corners at the poles).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "hair/hair.h"
#include "nativetools/parallel.h"
#include "operators/shaping/cache.h"
#include "operators/shaping/changewidth.h"
#include "operators/shaping/detail.h"
#include "operators/shaping/frizz.h"
#include "operators/shaping/gravity.h"
#include "operators/shaping/hairgrounder.h"
#include "operators/shaping/length.h"
#include "operators/shaping/rotatestrands.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Vector3;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// Times single shaping operators on large synthetic hair. Each benchmark fetches its strands,
// built once on first use, sets the parallel flag for its own scope and hands the operator to
// RunBeside, which runs the reference passes untimed before each timed call. Most operators work
// directly on hair shared between benchmarks, so whatever one writes is still there for the next
// iteration and the next benchmark. The grounded frizz avoids this by working on a fresh copy each
// time.
constexpr int32_t kStrands = 1000000;
constexpr int32_t kPoints = 10;
constexpr int32_t kGrid = 1000;  // strands on a kGrid x kGrid lattice over the surface
// The bytes of points each operator reads and writes, for the reference passes.
constexpr size_t kPointBytes = size_t(kStrands) * kPoints * sizeof(Vector3);

// A square of kGrid by kGrid at z = 0, split into two triangles along a diagonal. The map channel
// has a single vertex that all six face corners refer to, so its value is the same over the whole
// surface.
std::shared_ptr<Tavrin::Plugins::TriangleMesh> MakeSurface()
{
    auto mesh = std::make_shared<Tavrin::Plugins::TriangleMesh>(
        std::vector<Vector3>{{0, 0, 0}, {kGrid, 0, 0}, {kGrid, kGrid, 0}, {0, kGrid, 0}}, std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    Tavrin::Plugins::TriangleMesh::MapChannel colour;
    colour.vertices = {{1, 1, 1}};
    colour.faces = {0, 0, 0, 0, 0, 0};
    mesh->mapChannels = {colour};
    return mesh;
}

// Slightly bent strands with ids, standing on a flat surface.
std::unique_ptr<Hair> MakeHair(bool grounded)
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(kStrands);
    hair->SetVertexCount(kStrands * kPoints);
    std::vector<Tavrin::Kavrilon::StrandTopology> records(kStrands);
    std::vector<int32_t> ids(kStrands);
    for (int32_t s = 0; s < kStrands; ++s) {
        // First point and point count: strand 2 gets {20, 10}. The ids 1, 4, 7 and so on are
        // unique but never equal the strand's index, so the two can't be swapped without changing
        // the data.
        records[static_cast<size_t>(s)] = {s * kPoints, kPoints};
        ids[static_cast<size_t>(s)] = s * 3 + 1;
    }
    hair->SetStrandTopologies(0, kStrands, records.data());
    hair->SetUsesStrandIds(true);
    hair->SetStrandIds(0, kStrands, ids.data());
    // The topology records are already in place, since the points are written by strand number.
    // Each range writes only its own strands and has its own points buffer, so the workers share
    // no scratch memory.
    Tavrin::ParallelFor(static_cast<uint32_t>(kStrands), [&](uint32_t begin, uint32_t end) {
        Vector3 points[kPoints];
        for (uint32_t s = begin; s < end; ++s) {
            // Roots sit at the centres of lattice cells. This relies on kStrands being kGrid
            // squared: the last strand, 999,999, lands at (999.5, 999.5), still on the surface,
            // while more strands would run past its edge.
            const float x = static_cast<float>(s % kGrid) + 0.5f, y = static_cast<float>(s / kGrid) + 0.5f;
            // The offset in x grows with the square of i: 0 at the root and 0.02 * 81 = 1.62 at
            // the tip, where z is 9.
            for (int32_t i = 0; i < kPoints; ++i)
                points[i] = Vector3(x + 0.02f * static_cast<float>(i * i), y, static_cast<float>(i));
            hair->SetStrandPoints(static_cast<int32_t>(s), 0, kPoints, points, CoordinateSpace::Strand);
        }
    });
    if (grounded) {
        hair->SetDistributionMesh(TriangleMeshAccessHandle(MakeSurface()));
        hair->SetUsesSurfaceDependency(true);
        hair->SetUsesPerStrandTransformations(true);
        // Every root starts with the same placeholder on face 0; the grounder call below then
        // works out the positions from the strands themselves. The mesh has to be attached before
        // that call, which reads it back from the hair.
        std::vector<Tavrin::Kavrilon::MeshSurfacePosition> roots(kStrands, {0, Vector3(1.0f, 0.0f, 0.0f)});
        hair->SetSurfaceDependencies(0, kStrands, roots.data());
        InternalHairGrounder::UpdateSurfaceDependencies(*hair, hair->GetDistributionMesh(), {});
    }
    return hair;
}

// Builds the ungrounded hair on the first call and returns the same mutable object from then on,
// so edits by one benchmark are seen by the later ones.
Hair& SharedHair()
{
    static std::unique_ptr<Hair> hair = MakeHair(false);
    return *hair;
}

// A separate object from SharedHair, with a surface and per-strand transformations, used by the
// rotate and grounder benchmarks.
Hair& SharedGroundedHair()
{
    static std::unique_ptr<Hair> hair = MakeHair(true);
    return *hair;
}

constexpr int32_t kSphereStrands = 200000;
constexpr size_t kSpherePointBytes = size_t(kSphereStrands) * kPoints * sizeof(Vector3);

// A UV sphere of radius 100 in 256 segments and 128 rings: 65,024 triangles, thin ones at the poles.
std::shared_ptr<Tavrin::Plugins::TriangleMesh> MakeSplitSphere()
{
    constexpr int32_t segments = 256, rings = 128;
    constexpr double pi = 3.14159265358979323846;
    std::vector<Vector3> vertices = {{0, 0, 100}};
    for (int32_t r = 1; r < rings; ++r)
        for (int32_t s = 0; s < segments; ++s) {
            const double polar = pi * r / rings, azimuth = 2.0 * pi * s / segments;
            vertices.emplace_back(static_cast<float>(100.0 * std::sin(polar) * std::cos(azimuth)),
                                  static_cast<float>(100.0 * std::sin(polar) * std::sin(azimuth)),
                                  static_cast<float>(100.0 * std::cos(polar)));
        }
    vertices.emplace_back(0.0f, 0.0f, -100.0f);
    // Must be taken after the south pole is appended: 1 + 127 * 256 + 1 = 32,514 vertices, so its
    // index is 32,513.
    const int32_t south = static_cast<int32_t>(vertices.size()) - 1;
    // Index of segment s on ring r, where ring 1 follows the north pole at index 0. The remainder
    // closes each ring: at(1, 256) is at(1, 0), which is 1, and at(2, 0) is 257.
    const auto at = [](int32_t r, int32_t s) { return 1 + (r - 1) * segments + s % segments; };
    std::vector<int32_t> indices;
    // One fan of triangles around each pole. The south fan takes its ring vertices in the opposite
    // order so that its faces also wind outwards.
    for (int32_t s = 0; s < segments; ++s) {
        indices.insert(indices.end(), {0, at(1, s), at(1, s + 1)});
        indices.insert(indices.end(), {south, at(rings - 1, s + 1), at(rings - 1, s)});
    }
    // Two triangles for each quad between neighbouring rings, wound outwards like the fans. The
    // 126 bands give 126 * 256 * 2 = 64,512 triangles, and the fans add 512.
    for (int32_t r = 1; r + 1 < rings; ++r)
        for (int32_t s = 0; s < segments; ++s) {
            indices.insert(indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            indices.insert(indices.end(), {at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    return std::make_shared<Tavrin::Plugins::TriangleMesh>(std::move(vertices), std::move(indices));
}

// Straight strands of length 10 along the normals of the split sphere, grounded on it; the roots
// spread evenly in height (so evenly in area), poles included.
const Hair& SharedSphereHair()
{
    // Built once by a lambda that is called on the spot. The result is handed out as const, so a
    // benchmark that changes strands has to copy it first.
    static std::unique_ptr<Hair> hair = [] {
        auto made = std::make_unique<Hair>();
        made->SetUsesStrandTopology(true);
        made->SetStrandCount(kSphereStrands);
        made->SetVertexCount(kSphereStrands * kPoints);
        std::vector<Tavrin::Kavrilon::StrandTopology> records(kSphereStrands);
        std::vector<int32_t> ids(kSphereStrands);
        for (int32_t s = 0; s < kSphereStrands; ++s) {
            records[static_cast<size_t>(s)] = {s * kPoints, kPoints};
            ids[static_cast<size_t>(s)] = s * 3 + 1;
        }
        made->SetStrandTopologies(0, kSphereStrands, records.data());
        made->SetUsesStrandIds(true);
        made->SetStrandIds(0, kSphereStrands, ids.data());
        Tavrin::ParallelFor(static_cast<uint32_t>(kSphereStrands), [&](uint32_t begin, uint32_t end) {
            Vector3 points[kPoints];
            for (uint32_t s = begin; s < end; ++s) {
                // The half step keeps roots off the exact poles: strand 0 has z = 1 - 1/200,000 =
                // 0.999995, and the last strand mirrors it near -1.
                const float z = 1.0f - 2.0f * (static_cast<float>(s) + 0.5f) / kSphereStrands;
                const float azimuth = 2.399963f * static_cast<float>(s);  // the golden angle
                // The clamp keeps rounding from passing a negative number to the square root,
                // which would give NaN.
                const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
                const Vector3 normal(r * std::cos(azimuth), r * std::sin(azimuth), z);
                // Points run from radius 100 to radius 109. The mesh only touches radius 100 at
                // its vertices, so most roots begin slightly above a flat face and the grounder
                // has to find the closest one.
                for (int32_t i = 0; i < kPoints; ++i)
                    points[i] = normal * (100.0f + static_cast<float>(i));
                made->SetStrandPoints(static_cast<int32_t>(s), 0, kPoints, points, CoordinateSpace::Object);
            }
        });
        made->SetDistributionMesh(TriangleMeshAccessHandle(MakeSplitSphere()));
        made->SetUsesSurfaceDependency(true);
        made->SetUsesPerStrandTransformations(true);
        std::vector<Tavrin::Kavrilon::MeshSurfacePosition> roots(kSphereStrands, {0, Vector3(1.0f, 0.0f, 0.0f)});
        made->SetSurfaceDependencies(0, kSphereStrands, roots.data());
        InternalHairGrounder::UpdateSurfaceDependencies(*made, made->GetDistributionMesh(), {});
        return made;
    }();
    return *hair;
}

// Sets the global parallel flag for one scope and puts the former value back on destruction,
// however the benchmark leaves. It must be a named variable: a temporary would restore the flag at
// the end of its own statement.
class ParallelSwitch {
public:
    explicit ParallelSwitch(bool enabled) : previous_(Tavrin::ParallelForEnabled) { Tavrin::ParallelForEnabled = enabled; }
    ~ParallelSwitch() { Tavrin::ParallelForEnabled = previous_; }

private:
    bool previous_;
};

// Reports strands per second for the benchmarks that run on kStrands strands; the sphere benchmark
// has its own count and must not use this.
void Finish(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStrands);
}

void BM_Gravity(benchmark::State& state)
{
    // Fetched before the switch is set, so a first-time build runs under the previous parallel
    // setting and outside the timed loop.
    Hair& hair = SharedHair();
    ParallelSwitch parallel(state.range(0) != 0);
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] {
        // The applier is created inside the operation, so its construction is part of the measured
        // time, as in the other benchmarks here.
        GravityApplier gravity(hair, nullptr);
        gravity.SetForce(0.3f);
        benchmark::DoNotOptimize(gravity.Apply());
    });
    Finish(state);
}

void BM_RotateStrands(benchmark::State& state)
{
    // Shares its strands with BM_InternalHairGrounder, so changes made by the rotation are what
    // that benchmark later grounds.
    Hair& hair = SharedGroundedHair();
    ParallelSwitch parallel(state.range(0) != 0);
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] {
        StrandRotator rotator;
        rotator.SetValue(StrandRotator::GlobalAngle, 0.1f);
        rotator.SetValue(StrandRotator::GlobalChaos, 0.2f);
        benchmark::DoNotOptimize(rotator.Apply(hair));
    });
    Finish(state);
}

void BM_ChangeWidth(benchmark::State& state)
{
    Hair& hair = SharedHair();
    ParallelSwitch parallel(state.range(0) != 0);
    // MakeHair sets no widths, so the changer starts from the hair's defaults or from what an
    // earlier run left.
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] {
        WidthChanger changer;
        changer.SetValue(WidthChanger::Randomize, 0.5f);
        benchmark::DoNotOptimize(changer.Apply(hair));
    });
    Finish(state);
}

void BM_Length(benchmark::State& state)
{
    Hair& hair = SharedHair();
    ParallelSwitch parallel(state.range(0) != 0);
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] {
        Lengthener length;
        length.SetValue(Lengthener::Randomize, 0.2f);
        benchmark::DoNotOptimize(length.Apply(hair));
    });
    Finish(state);
}

void BM_Frizz(benchmark::State& state)
{
    // These strands have no surface attached, so the figure leaves out the grounding that
    // BM_FrizzGrounding measures.
    Hair& hair = SharedHair();
    ParallelSwitch parallel(state.range(0) != 0);
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] {
        Frizzer frizz(&hair, nullptr);
        frizz.SetValue(Frizzer::Amount, 0.01f);
        benchmark::DoNotOptimize(frizz.Apply());
    });
    Finish(state);
}

// Every iteration frizzes the same grounded strands (a copy made outside the timing); frizz moves the
// roots, so the grounder finds each root's closest face again.
void BM_FrizzGrounding(benchmark::State& state)
{
    const Hair& source = SharedSphereHair();
    ParallelSwitch parallel(state.range(0) != 0);
    Hair hair;
    // The copy is the prepare step, which RunBeside calls while timing is paused. It restores the
    // original roots each time; otherwise later iterations would frizz strands already moved.
    Tavrin::Bench::RunBeside(
        state, kSpherePointBytes, [&] { hair.CopyFrom(source, true, true, false, true, true); },
        [&] {
            Frizzer frizz(&hair, nullptr);
            frizz.SetValue(Frizzer::Amount, 0.5f);
            // Marks the run as an error, so that a quick refusal is not reported as a fast result.
            if (!frizz.Apply())
                state.SkipWithError("frizz refused the strands");
        });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSphereStrands);
}

void BM_Detail(benchmark::State& state)
{
    Hair& hair = SharedHair();
    ParallelSwitch parallel(state.range(0) != 0);
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] {
        // Output and detailer are local to the operation, so allocating and freeing the result are
        // timed too. The reference bytes count only the ten input points per strand, not the
        // fifteen asked for here.
        Hair output;
        StrandDetailer detail;
        detail.SetHairs(&hair, &output);
        detail.SetPointCount(15);
        benchmark::DoNotOptimize(detail.Apply());
    });
    Finish(state);
}

void BM_InternalHairGrounder(benchmark::State& state)
{
    Hair& hair = SharedGroundedHair();
    ParallelSwitch parallel(state.range(0) != 0);
    // Grounds the same hair in place again and again, so each pass after the first starts from
    // positions that the previous one stored.
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] { InternalHairGrounder::UpdateSurfaceDependencies(hair, hair.GetDistributionMesh(), {}); });
    Finish(state);
}

void BM_CacheCaptureAndReplay(benchmark::State& state)
{
    Hair& hair = SharedHair();
    ParallelSwitch parallel(state.range(0) != 0);
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] {
        // A new cache each time, so every iteration does a full capture. The first call gets the
        // filled hair, the second an empty one with the same flag variable, and the vertex count
        // read at the end comes from that second hair.
        HairCache cache;
        bool captured = false;
        cache.Apply(hair, captured);
        Hair empty;
        cache.Apply(empty, captured);
        benchmark::DoNotOptimize(empty.GetVertexCount());
    });
    Finish(state);
}

// The iteration count is fixed at two, so the library does not search for one by repeating these
// heavy runs. Wall time is used because work done on other threads would not show in the main
// thread's CPU time. The caller supplies the semicolon.
#define SHAPING_BENCHMARK(name) \
    BENCHMARK(name)->ArgName("parallel")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime()

// Benchmarks run in registration order by default. As the shared hair carries changes along,
// reordering these lines can change the strands that a later operator receives.
SHAPING_BENCHMARK(BM_Gravity);
SHAPING_BENCHMARK(BM_RotateStrands);
SHAPING_BENCHMARK(BM_ChangeWidth);
SHAPING_BENCHMARK(BM_Length);
SHAPING_BENCHMARK(BM_Frizz);
SHAPING_BENCHMARK(BM_FrizzGrounding);
SHAPING_BENCHMARK(BM_Detail);
SHAPING_BENCHMARK(BM_InternalHairGrounder);
SHAPING_BENCHMARK(BM_CacheCaptureAndReplay);

}  // namespace

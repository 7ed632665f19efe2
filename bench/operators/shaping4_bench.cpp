// Surface comb, ground strands, resolve collisions and push away on sizeable hair: 100k strands of
// 10 points over a 10k-triangle surface, collisions against a 50k-triangle sphere.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "hair/hair.h"
#include "operators/shaping/groundstrands.h"
#include "operators/shaping/pushawayfromsurface.h"
#include "operators/shaping/resolvecollisions.h"
#include "operators/shaping/signeddistance.h"
#include "operators/shaping/surfacecomb.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandTopology;
constexpr auto Object = IHair::CoordinateSpace::Object;
// With 10 points per strand this makes one million points, which is what each hair copy moves.
constexpr int32_t StrandCount = 100000;
constexpr int32_t PointCount = 10;

// A square grid in z = 0, 2 x cells x cells triangles.
std::shared_ptr<TriangleMesh> MakeGrid(float half, int32_t cells)
{
    std::vector<Vector3> v;
    std::vector<int32_t> f;
    for (int32_t j = 0; j <= cells; ++j)
        for (int32_t i = 0; i <= cells; ++i)
            v.emplace_back(-half + 2.0f * half * static_cast<float>(i) / static_cast<float>(cells),
                           -half + 2.0f * half * static_cast<float>(j) / static_cast<float>(cells), 0.0f);
    for (int32_t j = 0; j < cells; ++j)
        for (int32_t i = 0; i < cells; ++i) {
            // A row holds cells + 1 vertices, so the vertex above a is a + cells + 1. With 71
            // cells the first quad is a = 0, b = 1, c = 73, d = 72. Both triangles share the
            // diagonal a-c and run counterclockwise seen from +z, so the grid faces the strands
            // standing on it.
            const int32_t a = j * (cells + 1) + i, b = a + 1, c = a + cells + 2, d = a + cells + 1;
            f.insert(f.end(), {a, b, c, a, c, d});
        }
    return std::make_shared<TriangleMesh>(std::move(v), std::move(f));
}

// A closed latitude-longitude sphere of about 2 x rings x segments triangles.
std::shared_ptr<TriangleMesh> MakeSphere(const Vector3& centre, float radius, int32_t rings, int32_t segments)
{
    const float pi = std::numbers::pi_v<float>;
    // The vertex order matters to the face code below: the north pole is index 0, the inner rings
    // follow from index 1, and the south pole is last.
    std::vector<Vector3> v{centre + Vector3(0.0f, 0.0f, radius)};
    // Rings 0 and rings are skipped because sin(polar) is zero there and a whole ring would
    // collapse onto the pole. With 158 rings and 158 segments this leaves 157 x 158 + 2 = 24,808
    // vertices.
    for (int32_t r = 1; r < rings; ++r)
        for (int32_t s = 0; s < segments; ++s) {
            const float polar = pi * static_cast<float>(r) / static_cast<float>(rings);
            const float azimuth = 2.0f * pi * static_cast<float>(s) / static_cast<float>(segments);
            v.push_back(centre + Vector3(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar)) * radius);
        }
    v.push_back(centre - Vector3(0.0f, 0.0f, radius));
    const int32_t south = static_cast<int32_t>(v.size()) - 1;
    std::vector<int32_t> f;
    // Valid for r from 1 to rings - 1. The modulo closes the seam: with 158 segments, at(1, 158)
    // gives index 1, the same vertex as at(1, 0), so the sphere has no gap or doubled column.
    const auto at = [&](int32_t r, int32_t s) { return 1 + (r - 1) * segments + (s % segments); };
    for (int32_t s = 0; s < segments; ++s)
        f.insert(f.end(), {0, at(1, s), at(1, s + 1)});
    // Each band between neighbouring rings gives two triangles per segment and each cap gives one,
    // so the total is 2 x segments x (rings - 1): 49,612 for 158 x 158 and 9,940 for 71 x 71.
    for (int32_t r = 1; r < rings - 1; ++r)
        for (int32_t s = 0; s < segments; ++s)
            f.insert(f.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    // The two ring vertices are swapped compared with the north cap, which keeps the winding
    // outward when seen from below. A flipped cap would disagree with the other faces about which
    // side is inside.
    for (int32_t s = 0; s < segments; ++s)
        f.insert(f.end(), {south, at(rings - 1, s + 1), at(rings - 1, s)});
    return std::make_shared<TriangleMesh>(std::move(v), std::move(f));
}

// 100k strands standing on the grid (surface positions and frames), leaning a little.
std::unique_ptr<Hair> MakeStandingHair(const std::shared_ptr<TriangleMesh>& grid)
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(StrandCount);
    std::vector<StrandTopology> topologies(StrandCount);
    std::vector<Vector3> points;
    points.reserve(static_cast<size_t>(StrandCount) * PointCount);
    const TriangleMeshAccessHandle handle(grid);
    // The identity transform lets the roots be used as query points directly in the grid's own
    // space.
    const TriangleMeshQuery query(handle, Matrix34::Identity());
    std::vector<MeshSurfacePosition> positions(StrandCount);
    // The square root of 100,000 is about 316.2 and is cut to 316. Full rows cover 99,856 strands
    // and the last 144 start one more row, at y = 1.9. That is still inside the grid, which ends
    // at 2.
    const int32_t side = static_cast<int32_t>(std::sqrt(static_cast<double>(StrandCount)));
    for (int32_t s = 0; s < StrandCount; ++s) {
        const Vector3 root(-1.9f + 3.8f * static_cast<float>(s % side) / static_cast<float>(side),
                           -1.9f + 3.8f * static_cast<float>(s / side) / static_cast<float>(side), 0.0f);
        topologies[static_cast<size_t>(s)] = {s * PointCount, PointCount};
        // The direction is normalised, so neighbouring points are 0.12 apart and a strand is 9 x
        // 0.12 = 1.08 long. Point 0 lies exactly on the root.
        for (int32_t i = 0; i < PointCount; ++i)
            points.push_back(root + Geometry::Normalized(Vector3(0.1f, 0.05f, 1.0f)) * (0.12f * static_cast<float>(i)));
        ClosestPoint closest;
        query.FindClosestPoint(Vector3d(root.x(), root.y(), root.z()), closest);
        // The root is kept as a face index and barycentric weights rather than as a position, so
        // it can follow the face when the mesh moves. The weights are narrowed from double to
        // float.
        positions[static_cast<size_t>(s)] = {closest.face, Vector3(static_cast<float>(closest.barycentricCoordinate.x()),
                                                                   static_cast<float>(closest.barycentricCoordinate.y()),
                                                                   static_cast<float>(closest.barycentricCoordinate.z()))};
    }
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, StrandCount, topologies.data());
    hair->SetUsesSurfaceDependency(true);
    hair->SetSurfaceDependencies(0, StrandCount, positions.data());
    hair->SetDistributionMesh(handle);
    hair->SetUsesPerStrandTransformations(true);
    hair->ValidateStrandTransformations(true);
    // The points are object-space positions, and they go in only after the surface dependencies,
    // the mesh and the per-strand transformations have been set up.
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), Object);
    return hair;
}

// Members are initialised in declaration order, and both the hair and the handle are made from the
// grid, so the grid has to stay first.
struct Fixture {
    std::shared_ptr<TriangleMesh> grid = MakeGrid(2.0f, 71);  // 10,082 triangles
    std::unique_ptr<Hair> hair = MakeStandingHair(grid);
    TriangleMeshAccessHandle handle{grid};
};

// The fixture is built on the first call and then shared by the benchmarks, so building it stays
// out of the timed loops. A benchmark that changes hair has to work on a copy, or the ones after
// it would start from different strands.
Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void CopyHair(const Hair& from, Hair& to) { to.CopyFrom(from, true, true, true, true, true); }

void BM_ResolveCollisionsStiff(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    // The sphere spans z = 0.4 to 2.2. Roots at z = 0 therefore start outside it, while strands
    // near the middle, which reach about z = 1.07, run into it.
    const std::vector<HostMeshWithTransform> objects{
        {TriangleMeshAccessHandle(MakeSphere(Vector3(0.0f, 0.0f, 1.3f), 0.9f, 158, 158)), Matrix34::Identity()}};
    Hair hair;
    for (auto _ : state) {
        state.PauseTiming();
        // The copy restores the starting pose with the timer stopped. Without it, later iterations
        // would work on strands that an earlier pass had already moved.
        CopyHair(*fixture.hair, hair);
        ResolveCollisions resolve;
        resolve.SetValue(ResolveCollisions::ResolveMode, static_cast<int32_t>(state.range(0)));
        resolve.SetValue(ResolveCollisions::AngleStep, 0.02f);
        state.ResumeTiming();
        benchmark::DoNotOptimize(resolve.Apply(hair, objects));
    }
    state.SetItemsProcessed(state.iterations() * StrandCount);
    state.counters["triangles"] = static_cast<double>(objects[0].mesh->GetFaceCount());
}
// Wall time is used because the default clock counts only the main thread's CPU time and would
// miss work done on other threads.
BENCHMARK(BM_ResolveCollisionsStiff)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PushAwayFromSurface(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    // This sphere reaches down to z = 0.1, lower than the one for collisions, so near the middle
    // even the second point of a strand, at z of about 0.12, can lie inside it.
    const std::vector<HostMeshWithTransform> objects{
        {TriangleMeshAccessHandle(MakeSphere(Vector3(0.0f, 0.0f, 0.9f), 0.8f, 71, 71)), Matrix34::Identity()}};
    Hair hair;
    for (auto _ : state) {
        state.PauseTiming();
        CopyHair(*fixture.hair, hair);
        PushAwayFromSurface push;
        push.iterationCount = 1;
        push.SetTargetCollisionObjects(objects, -1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(push.Apply(hair));
    }
    // Items are points here, one million per iteration, so the rate can't be compared directly
    // with benchmarks that count strands.
    state.SetItemsProcessed(state.iterations() * StrandCount * PointCount);
}
BENCHMARK(BM_PushAwayFromSurface)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignedDistanceQueries(benchmark::State& state)
{
    const TriangleMeshQuery query(TriangleMeshAccessHandle(MakeSphere(Vector3(0.0f), 1.0f, 71, 71)), Matrix34::Identity());
    std::vector<Vector3d> points;
    // The sines give the same points on each run, within 1.5 of the origin on each axis. Around a
    // unit sphere that yields queries both inside and outside, so both signs of the distance
    // occur.
    for (int32_t i = 0; i < 100000; ++i)
        points.emplace_back(std::sin(0.37 * i) * 1.5, std::cos(0.11 * i) * 1.5, std::sin(0.05 * i + 1.0) * 1.5);
    for (auto _ : state) {
        // The distances are summed and the sum is handed to DoNotOptimize, so the compiler can't
        // drop the queries as unused.
        double sum = 0.0;
        ClosestPoint closest;
        for (const Vector3d& p : points)
            sum += query.GetSignedDistance(p, closest);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
BENCHMARK(BM_SignedDistanceQueries)->Unit(benchmark::kMillisecond);

void BM_GroundStrandsApply(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    HairGrounder grounder;
    grounder.GroundHair(*fixture.hair, Matrix34::Identity(), fixture.handle, Matrix34::Identity(), false);
    Hair reference;
    // This has to follow GroundHair, because the dependencies written to the reference hair come
    // from that grounding.
    grounder.SetHairSurfaceDependencies(reference);
    Matrix34 move = Matrix34::RotationZ(0.1f);
    // The mesh is copied before it is turned, since the grid belongs to the shared fixture. The
    // turn is 0.1 radians about z, so a vertex 2 units from the axis moves by about 0.2.
    auto moved = std::make_shared<TriangleMesh>(*fixture.grid);
    for (Vector3& v : moved->vertices)
        v = move * v;
    const TriangleMeshAccessHandle movedHandle(moved);
    Hair hair;
    for (auto _ : state) {
        state.PauseTiming();
        CopyHair(*fixture.hair, hair);
        state.ResumeTiming();
        benchmark::DoNotOptimize(grounder.Apply(reference, hair, Matrix34::Identity(), movedHandle));
    }
    state.SetItemsProcessed(state.iterations() * StrandCount);
}
BENCHMARK(BM_GroundStrandsApply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroundStrandsGround(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    for (auto _ : state) {
        // A new grounder per iteration means no grounding is carried over from the previous one.
        // Its construction and destruction are part of the measured time.
        HairGrounder grounder;
        grounder.GroundHair(*fixture.hair, Matrix34::Identity(), fixture.handle, Matrix34::Identity(), true);
    }
    state.SetItemsProcessed(state.iterations() * StrandCount);
}
BENCHMARK(BM_GroundStrandsGround)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SurfaceComb(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    const bool rebuildField = state.range(0) != 0;
    SurfaceComber comb;
    comb.SetDistributionMesh(&fixture.handle);
    // The sinks sit one radian apart on a circle of radius 1.5, inside the grid's half width of 2,
    // and their types cycle through 0, 1 and 2.
    for (int32_t i = 0; i < 16; ++i) {
        const int32_t sink = comb.AddSink();
        comb.SetSinkType(sink, i % 3);
        comb.SetSinkPosition(sink, Vector3(std::sin(static_cast<float>(i)) * 1.5f, std::cos(static_cast<float>(i)) * 1.5f, 0.0f));
        comb.SetSinkDirection(sink, Vector3(1.0f, 0.0f, 0.0f));
    }
    // Projection comes after the loop because it needs the final position of each sink.
    comb.ProjectSinksToMesh();
    comb.MarkMirroredSinksValid();
    Hair hair;
    for (auto _ : state) {
        state.PauseTiming();
        CopyHair(*fixture.hair, hair);
        comb.SetHair(&hair);
        // Clearing happens while the timer is stopped, so with argument 1 the timed Apply starts
        // without per-vertex directions. With argument 0 they are left alone between iterations.
        if (rebuildField)
            comb.ClearPerVertexDirections();
        state.ResumeTiming();
        bool rebuilt = false;
        comb.Apply(rebuilt);
        benchmark::DoNotOptimize(rebuilt);
    }
    state.SetItemsProcessed(state.iterations() * StrandCount);
}
BENCHMARK(BM_SurfaceComb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

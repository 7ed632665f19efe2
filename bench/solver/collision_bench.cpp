// Collision detection and contact solving, each with the parallel switch on and off in the same run,
// beside same-run copy and read+write passes over the bytes the pass reads:
// - "mesh": 10,000 particles (radius 0.01) spread just off a 100,000-triangle sphere of radius 1, one
//   detection and five contact passes (the default contact iteration count); bytes: the mesh's
//   vertices and triangles and the particles' positions and velocities.
// - "group": 10,000 particles of radius 0.005 in one group, randomly in a unit cube (about 50 million
//   candidate pairs), collision tolerance 0.005; one detection; bytes: the full candidate list.
// - "capsules": 500 hair-like strands of 21 particles, 10,000 capsules of radius 0.002 in one group,
//   on the CPU capsule road, tolerance 0.005; one detection; bytes: the full capsule candidate list.
// - "capsule search": the same hair at 10,000 and 100,000 capsules on the OpenCL device against the
//   CPU road with the broad phase; bytes: the capsules' device records. And the program's build time.
// - "capsule pair search": the CPU road at 10k, 100k and 1M capsules of equally dense hair, beside a
//   floor pass that reads every capsule's bounds and writes one record per contact found (x_floor).
// The group and capsule runs go with the broad phase off (every pair of the group listed and tested,
// as the listing specifies) and on (only pairs whose reach boxes overlap); both give the same contacts.
// - "queries": point queries on the 100,000-triangle mesh, 100,000 points per iteration; counter
//   queries_per_s; bytes: the mesh; and the bounding sphere tree asked directly (x_tree).

#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "bench/solver/directtree.h"
#include "nativetools/parallel.h"
#include "solver/BoxPairSearch.h"
#include "solver/CollisionDetection.h"
#include "solver/CollisionDetectionCL.h"
#include "solver/OpenCLAdapter.h"
#include "solver/PolygonMesh.h"
#include "solver/SolverManager.h"

namespace collision_bench {

using Tavrin::Bench::ReferencePasses;
using Tavrin::Bench::SecondsOf;
using namespace Tavrin::Zelk;

constexpr uint32_t kAll = ParticleInformation_Type | ParticleInformation_Mass | ParticleInformation_Position |
                          ParticleInformation_Velocity | ParticleInformation_CollisionGroup |
                          ParticleInformation_Radius | ParticleInformation_Rotation | ParticleInformation_PolygonMesh;

struct SwitchScope {
    explicit SwitchScope(bool parallel) : was(Tavrin::ParallelForEnabled) { Tavrin::ParallelForEnabled = parallel; }
    ~SwitchScope() { Tavrin::ParallelForEnabled = was; }
    bool was;
};

void SetTolerance(SolverManager& manager, float tolerance)
{
    Zelk_SolverParams parameters = GetDefaultSolverParams();
    parameters.collisionTolerance = tolerance;
    manager.SetParameters(&parameters);
}

// One detection per iteration beside the reference passes over bytes; the detection time in all.
double TimeDetections(benchmark::State& state, CollisionDetection& detection, size_t bytes)
{
    ReferencePasses reference(bytes);
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        seconds += SecondsOf([&] { detection.DetectCollisions(); });
        reference.Run();
        ++runs;
    }
    reference.Report(state, seconds, runs);
    return seconds;
}

// A latitude-longitude sphere of radius 1 with 2 x bands x segments triangles, facing outward.
PolygonMesh* MakeSphereMesh(int bands, int segments)
{
    std::vector<Zelk_Vector3> vertices;
    for (int i = 0; i <= bands; ++i) {
        const float theta = 3.14159265f * float(i) / float(bands);
        for (int j = 0; j < segments; ++j) {
            const float phi = 2.0f * 3.14159265f * float(j) / float(segments);
            vertices.push_back({{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)}});
        }
    }
    std::vector<int32_t> triangles;
    for (int i = 0; i < bands; ++i)
        for (int j = 0; j < segments; ++j) {
            const int a = i * segments + j, b = i * segments + (j + 1) % segments;
            triangles.insert(triangles.end(), {a, b, a + segments, b, b + segments, a + segments});
        }
    PolygonMesh* mesh = PolygonMesh::Create();
    mesh->SetVertices(vertices.data(), int32_t(vertices.size()));
    mesh->SetTriangles(int32_t(triangles.size() / 3), triangles.data());
    return mesh;
}

constexpr int kBands = 158, kSegments = 316;  // 99,856 triangles

Zelk_ParticleDescription BenchParticle(Zelk_Vector3 x, float radius, uint32_t group, int32_t type = ParticleType_PBD_Particle)
{
    Zelk_ParticleDescription d{};
    d.type = static_cast<Zelk_ParticleType>(type);
    d.x = x;
    d.mass = type == ParticleType_PBD_Particle ? 1.0f : 0.0f;
    d.radius = {{radius, radius, radius}};
    d.collisionGroup = group;
    d.rotation = {0, 0, 0, 1};
    return d;
}

void BM_ParticlesOnMesh(benchmark::State& state)
{
    SwitchScope parallel(state.range(0) != 0);
    PolygonMesh* mesh = MakeSphereMesh(kBands, kSegments);
    SolverManager manager;
    manager.AddCollidingGroupPair(1, 2);
    Zelk_ParticleDescription collider = BenchParticle({{0, 0, 0}}, 0.0f, 2, ParticleType_CollisionMesh);
    collider.polygonMesh = mesh->Handle();
    manager.Create(&collider, 1, kAll, nullptr);
    std::mt19937 random(1);
    std::normal_distribution<float> gauss;
    std::vector<Zelk_ParticleDescription> particles;
    for (int i = 0; i < 10000; ++i) {
        float v[3] = {gauss(random), gauss(random), gauss(random)};
        const float scale = (1.005f + 0.01f * float(i % 3)) / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        Zelk_ParticleDescription p = BenchParticle({{v[0] * scale, v[1] * scale, v[2] * scale}}, 0.01f, 1);
        p.v = {{-v[0], -v[1], -v[2]}};
        particles.push_back(p);
    }
    manager.Create(particles.data(), uint32_t(particles.size()), kAll, nullptr);
    CollisionDetection& detection = manager.GetCollisionDetection();
    detection.DetectCollisions();  // builds the candidates and the mesh's model outside the timing
    const size_t bytes = mesh->GetVertexCount() * sizeof(Zelk_Vector3) + mesh->GetFaceIndices().size() * 4 +
                         particles.size() * 2 * sizeof(Zelk_Vector3);
    ReferencePasses reference(bytes);
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        seconds += SecondsOf([&] {
            detection.DetectCollisions();
            for (int i = 0; i < 5; ++i)
                detection.SolveContacts();
        });
        reference.Run();
        ++runs;
    }
    reference.Report(state, seconds, runs);
    state.counters["contacts"] = double(detection.GetContacts().size());
    state.counters["triangles"] = double(mesh->GetFaceCount());
    manager.Clear();
    PolygonMesh::Delete(mesh->Handle());
}
BENCHMARK(BM_ParticlesOnMesh)->ArgName("parallel")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParticlesInOneGroup(benchmark::State& state)
{
    SwitchScope parallel(state.range(0) != 0);
    SolverManager manager;
    SetTolerance(manager, 0.005f);
    manager.GetCollisionDetection().useBroadPhase = state.range(1) != 0;
    manager.AddCollidingGroupPair(1, 1);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Zelk_ParticleDescription> particles;
    for (int i = 0; i < 10000; ++i)
        particles.push_back(BenchParticle({{unit(random), unit(random), unit(random)}}, 0.005f, 1));
    manager.Create(particles.data(), uint32_t(particles.size()), kAll, nullptr);
    CollisionDetection& detection = manager.GetCollisionDetection();
    detection.DetectCollisions();
    const size_t pairs = detection.GetCandidatePairs().size();
    const size_t allPairs = particles.size() * (particles.size() - 1) / 2;
    const double seconds = TimeDetections(state, detection, allPairs * sizeof(std::pair<int32_t, int32_t>));
    state.counters["candidates"] = double(pairs);
    state.counters["contacts"] = double(detection.GetContacts().size());
    state.counters["ns_per_pair"] = seconds / double(state.iterations()) / double(allPairs) * 1e9;
}
BENCHMARK(BM_ParticlesInOneGroup)
    ->ArgNames({"parallel", "broad"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Hair-like strands of 21 particles grown from a sphere (a unit one unless told), one capsule per
// segment, one group.
void AddHairCapsules(SolverManager& manager, int strands, float radius, float sphereRadius = 1.0f)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Zelk_ParticleDescription> particles;
    constexpr int kPoints = 21;
    for (int s = 0; s < strands; ++s) {
        float d[3] = {unit(random), std::fabs(unit(random)), unit(random)};
        const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& c : d)
            c /= l;
        for (int k = 0; k < kPoints; ++k) {
            const float r = sphereRadius + 0.015f * float(k);
            particles.push_back(BenchParticle({{d[0] * r, d[1] * r - 0.0005f * float(k * k), d[2] * r}}, 0.0f, 99));
        }
    }
    std::vector<Zelk_GlobalId> ids(particles.size());
    manager.Create(particles.data(), uint32_t(particles.size()), kAll, ids.data());
    std::vector<Zelk_ConstraintDescription> capsules;
    for (int s = 0; s < strands; ++s)
        for (int k = 0; k + 1 < kPoints; ++k) {
            Zelk_ConstraintDescription c{};
            c.type = ConstraintType_ColliderCapsule;
            c.particleIds = {ids[s * kPoints + k], ids[s * kPoints + k + 1], 0, 0};
            c.radius = radius;
            c.collisionGroup = 1;
            capsules.push_back(c);
        }
    manager.Create(capsules.data(), uint32_t(capsules.size()),
                   ConstraintInformation_Type | ConstraintInformation_ParticleIds | ConstraintInformation_Radius |
                       ConstraintInformation_CollisionGroup,
                   nullptr);
}

void BM_HairCapsules(benchmark::State& state)
{
    SwitchScope parallel(state.range(0) != 0);
    SolverManager manager;
    SetTolerance(manager, 0.005f);
    CollisionDetection& detection = manager.GetCollisionDetection();
    detection.DisableGpuPath();
    detection.useBroadPhase = state.range(1) != 0;
    manager.AddCollidingGroupPair(1, 1);
    AddHairCapsules(manager, 500, 0.002f);
    detection.DetectCollisions();
    const size_t capsules = detection.GetObjectCount();
    const size_t pairs = detection.GetCapsuleCandidatePairs().size();
    const size_t allPairs = capsules * (capsules - 1) / 2;
    TimeDetections(state, detection, allPairs * sizeof(std::pair<int32_t, int32_t>));
    state.counters["capsules"] = double(capsules);
    state.counters["candidates"] = double(pairs);
    state.counters["contacts"] = double(detection.GetContacts().size());
}
BENCHMARK(BM_HairCapsules)
    ->ArgNames({"parallel", "broad"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The capsule search on each road, forced: the OpenCL device (PoCL's CPU device in CI) against the
// CPU road with the broad phase, at 10,000 and 100,000 capsules, and the road a solver takes by
// default (the CPU on a CPU device); bytes: the capsules' device records.
void BM_HairCapsuleSearch(benchmark::State& state)
{
    const int strands = int(state.range(0));
    const auto road = CollisionDetection::CapsuleRoad(state.range(1));
    SolverManager manager;
    SetTolerance(manager, 0.005f);
    CollisionDetection& detection = manager.GetCollisionDetection();
    detection.SetCapsuleRoad(road);
    if (road == CollisionDetection::CapsuleRoad::Device && !detection.IsGpuEnabled()) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    state.SetLabel(detection.IsGpuEnabled() ? "on the device" : "on the CPU");
    manager.AddCollidingGroupPair(1, 1);
    AddHairCapsules(manager, strands, 0.002f);
    detection.DetectCollisions();
    const size_t capsules = size_t(strands) * 20;
    TimeDetections(state, detection, capsules * 48);
    state.counters["capsules"] = double(capsules);
    state.counters["contacts"] = double(detection.GetContacts().size());
}
BENCHMARK(BM_HairCapsuleSearch)
    ->ArgNames({"strands", "road"})  // 0 the default, 1 the CPU, 2 the device
    ->ArgsProduct({{500, 5000}, {2, 1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The CPU capsule search at 10k, 100k and 1M capsules with the hair equally dense (the sphere's area
// grows with the strands, 500 strands on the unit sphere), so the work per capsule stays the same.
// The floor beside it, in the same run and on the same parallel loop: one pass that reads every
// capsule's bounds and writes one contact record per contact found.
void BM_CapsulePairSearch(benchmark::State& state)
{
    const int capsules = int(state.range(0));
    const int strands = capsules / 20;
    SolverManager manager;
    SetTolerance(manager, 0.005f);
    CollisionDetection& detection = manager.GetCollisionDetection();
    detection.DisableGpuPath();
    manager.AddCollidingGroupPair(1, 1);
    AddHairCapsules(manager, strands, 0.002f, std::sqrt(float(strands) / 500.0f));
    detection.DetectCollisions();
    std::vector<AxisAlignedBox> bounds;
    for (const auto& object : detection.GetObjects())
        if (object->GetType() == CollisionObjectType_Capsule)
            bounds.push_back(static_cast<const CollisionObjectColliderCapsule&>(*object).bounds);
    const size_t contacts = detection.GetContacts().size();
    std::vector<ContactData> records(std::max<size_t>(contacts, 1));
    const size_t passLength = std::max(bounds.size(), contacts);
    double seconds = 0, floorSeconds = 0, searchSeconds = 0;
    std::vector<std::pair<int32_t, int32_t>> overlapping;
    int64_t runs = 0;
    for (auto _ : state) {
        seconds += SecondsOf([&] { detection.DetectCollisions(); });
        // The box search alone over the same bounds: the part of the step that grows with the hair.
        searchSeconds += SecondsOf([&] { FindOverlappingBoxPairs(bounds, nullptr, overlapping); });
        floorSeconds += SecondsOf([&] {
            Tavrin::ParallelFor(uint32_t(passLength), [&](uint32_t begin, uint32_t end) {
                float low = 0.0f;
                for (uint32_t i = begin; i < end; ++i) {
                    if (i < bounds.size())
                        low = std::min({low, bounds[i].min[0], bounds[i].min[1], bounds[i].min[2]});
                    if (i < contacts) {
                        ContactData& record = records[i];
                        record.type = 1;
                        record.objectId1 = i;
                        record.objectId2 = end;
                        record.contactPoint1 = {{low, low, low}};
                        record.contactPoint2 = record.contactPoint1;
                        record.normal = {{0.0f, 1.0f, 0.0f}};
                        record.distance = low;
                    }
                }
                benchmark::DoNotOptimize(low);
            });
            benchmark::ClobberMemory();
        });
        ++runs;
    }
    const double mean = seconds / double(runs), floor = floorSeconds / double(runs);
    state.counters["op_ms"] = mean * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["x_floor"] = mean / floor;
    state.counters["boxsearch_ms"] = searchSeconds / double(runs) * 1e3;
    state.counters["boxsearch_x_floor"] = searchSeconds / floorSeconds;
    state.counters["ns_per_capsule"] = mean / double(capsules) * 1e9;
    state.counters["contacts"] = double(contacts);
    state.counters["candidates"] = double(detection.GetCapsuleCandidatePairs().size());
}
BENCHMARK(BM_CapsulePairSearch)
    ->ArgName("capsules")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Building the capsule search's program from its six texts; no reference pass (nothing is read).
void BM_CollisionProgramBuild(benchmark::State& state)
{
    OpenCLAdapter& adapter = GetOpenCLAdapter();
    if (!adapter.isInitialized) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    std::string source;
    for (const char* text : GetCollisionProgramTexts())
        source += text;
    for (auto _ : state)
        benchmark::DoNotOptimize(adapter.CreateKernel(source, "CollisionDetectionKernel", false));
}
BENCHMARK(BM_CollisionProgramBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MeshPointQueries(benchmark::State& state)
{
    SwitchScope parallel(state.range(0) != 0);
    PolygonMesh* mesh = MakeSphereMesh(kBands, kSegments);
    std::mt19937 random(4);
    std::normal_distribution<float> gauss;
    std::vector<Zelk_Vector3> points(100000);
    for (Zelk_Vector3& p : points) {
        float v[3] = {gauss(random), gauss(random), gauss(random)};
        const float scale = (0.95f + 0.1f * std::fabs(gauss(random))) / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        p = {{v[0] * scale, v[1] * scale, v[2] * scale}};
    }
    mesh->UpdateFaceNormals();
    mesh->CollisionTest(points[0], 0.05f);  // the model is built outside the timing
    std::vector<uint8_t> hits(points.size());
    const size_t bytes = mesh->GetVertexCount() * sizeof(Zelk_Vector3) + mesh->GetFaceIndices().size() * 4;
    ReferencePasses reference(bytes);
    Tavrin::Bench::DirectTreeQueries tree(*mesh);
    double seconds = 0, treeSeconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        seconds += SecondsOf([&] {
            Tavrin::ParallelFor(uint32_t(points.size()), [&](uint32_t begin, uint32_t end) {
                for (uint32_t i = begin; i < end; ++i)
                    hits[i] = mesh->CollisionTest(points[i], 0.05f).hit;
            });
        });
        benchmark::DoNotOptimize(hits.data());
        treeSeconds += tree.Run(points, Tavrin::ParallelForEnabled);
        reference.Run();
        ++runs;
    }
    reference.Report(state, seconds, runs);
    state.counters["queries_per_s"] = double(points.size()) * double(runs) / seconds;
    state.counters["tree_ms"] = treeSeconds / double(runs) * 1e3;
    state.counters["x_tree"] = seconds / treeSeconds;
    PolygonMesh::Delete(mesh->Handle());
}
BENCHMARK(BM_MeshPointQueries)->ArgName("parallel")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace collision_bench

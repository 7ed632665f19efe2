// Mesh from strands: 100k strands of 10 points as tubes of 6 sides, one per-vertex mapping channel.

#include <benchmark/benchmark.h>

#include <cmath>

#include "operators/generators/meshfromstrands.h"
#include "operators/tests/generators/meshfromstrandstestdata.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

// Measures turning hair strands into a tube mesh in two ways: building the whole mesh, and
// refreshing only the vertices of a mesh that already exists. Both benchmarks make the same
// synthetic hair, configure a generator and call Prepare before the timed loop, so setup stays out
// of the figures. The update benchmark also generates once beforehand, because the refresh works
// on that mesh.
std::unique_ptr<Hair> MakeBenchmarkHair()
{
    constexpr int32_t strandCount = 100000, pointCount = 10;
    auto hair = std::make_unique<Hair>();
    hair->SetStrandCount(strandCount);
    hair->SetGlobalStrandPointCount(pointCount);
    hair->SetVertexCount(strandCount * pointCount);
    std::vector<Vector3> points(static_cast<size_t>(strandCount) * pointCount);
    // Roots fall on a lattice 316 strands wide: strand 317 gives column 317 % 316 = 1 and row 317
    // / 316 = 1. The sine term bends each strand slightly in y.
    for (int32_t s = 0; s < strandCount; ++s)
        for (int32_t j = 0; j < pointCount; ++j)
            points[static_cast<size_t>(s * pointCount + j)] =
                Vector3(static_cast<float>(s % 316), static_cast<float>(s / 316) + 0.1f * std::sin(0.5f * j),
                        0.3f * static_cast<float>(j));
    hair->SetVertices(0, strandCount * pointCount, points.data(), IHair::CoordinateSpace::Object);
    return hair;
}

void BM_MeshFromStrandsTubes(benchmark::State& state)
{
    // The generator gets a raw pointer to this hair, so the hair is declared first and is
    // destroyed after it.
    auto hair = MakeBenchmarkHair();
    MeshFromHairGenerator generator;
    generator.SetMeshType(MeshType_Cylindrical);
    generator.SetSideCount(6);
    generator.SetHair(hair.get());
    generator.MapChannelTypes({MappingMethod_PerVertex});
    generator.mappingChannels[0].perStrandUVCoordinates = true;
    generator.Prepare();
    StrandMesh mesh;
    for (auto _ : state) {
        generator.GenerateMesh(mesh, nullptr, nullptr);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    // The count is for one iteration; the library multiplies it by the iterations and divides by
    // the elapsed time.
    state.counters["vertices/s"] =
        benchmark::Counter(static_cast<double>(mesh.GetVertexCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MeshFromStrandsTubes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeshFromStrandsUpdateVertices(benchmark::State& state)
{
    auto hair = MakeBenchmarkHair();
    MeshFromHairGenerator generator;
    generator.SetMeshType(MeshType_Cylindrical);
    generator.SetSideCount(6);
    generator.SetHair(hair.get());
    generator.Prepare();
    StrandMesh mesh;
    // Untimed: gives UpdateVertices a complete mesh, which every iteration then rewrites in place.
    generator.GenerateMesh(mesh, nullptr, nullptr);
    for (auto _ : state) {
        generator.UpdateVertices(mesh, nullptr, nullptr);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.counters["vertices/s"] =
        benchmark::Counter(static_cast<double>(mesh.GetVertexCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MeshFromStrandsUpdateVertices)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

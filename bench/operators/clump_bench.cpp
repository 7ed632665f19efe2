// Clumping a million strands of ten points into a thousand clumps, with the parallel loop on
// (argument 1) and off (argument 0): the pass with the assignment kept, the pass that rebuilds the
// assignment, and random creation; each beside same-run reference passes over the bytes of the
// points (x_copy, x_rw are the ratios).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "hair/curvediagramdata.h"
#include "hair/hair.h"
#include "hair/mapaccess.h"
#include "nativetools/parallel.h"
#include "operators/shaping/clumper.h"

namespace {

using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Geometry::Vector3;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

constexpr int32_t kGrid = 1000;
constexpr int32_t kStrands = kGrid * kGrid;
constexpr int32_t kPoints = 10;
constexpr int32_t kClumps = 1000;
// The bytes of points the pass reads and writes, for the reference passes.
constexpr size_t kPointBytes = size_t(kStrands) * kPoints * sizeof(Vector3);

struct Fixture {
    Hair hair;
    std::vector<Vector3> points;

    Fixture()
    {
        hair.SetUsesStrandTopology(true);
        hair.SetUsesStrandIds(true);
        hair.SetStrandCount(kStrands);
        std::vector<Tavrin::Kavrilon::StrandTopology> topologies(kStrands);
        std::vector<int32_t> ids(kStrands);
        points.resize(static_cast<size_t>(kStrands) * kPoints);
        for (int32_t s = 0; s < kStrands; ++s) {
            topologies[static_cast<size_t>(s)] = {s * kPoints, kPoints};
            ids[static_cast<size_t>(s)] = s;
            const float x = static_cast<float>(s % kGrid) * 0.01f;
            const float y = static_cast<float>(s / kGrid) * 0.01f;
            for (int32_t i = 0; i < kPoints; ++i)
                points[static_cast<size_t>(s) * kPoints + i] =
                    Vector3(x + 0.02f * std::sin(static_cast<float>(i) + x), y, 0.1f * static_cast<float>(i));
        }
        hair.SetVertexCount(kStrands * kPoints);
        hair.SetStrandTopologies(0, kStrands, topologies.data());
        hair.SetStrandIds(0, kStrands, ids.data());
        Restore();
    }

    void Restore() { hair.SetVertices(0, kStrands * kPoints, points.data(), CoordinateSpace::Object); }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

Clumper& GetClumper()
{
    static Clumper* clumper = [] {
        auto* c = new Clumper;
        c->SetValue(Clumper::Amount, 0.8f);
        c->SetValue(Clumper::Twist, 0.5f);
        c->GenerateClumpsRandomly(GetFixture().hair, kClumps, 1, nullptr, {});
        return c;
    }();
    return *clumper;
}

class ParallelSwitch {
public:
    explicit ParallelSwitch(bool on) : previous_(Tavrin::ParallelForEnabled) { Tavrin::ParallelForEnabled = on; }
    ~ParallelSwitch() { Tavrin::ParallelForEnabled = previous_; }

private:
    bool previous_;
};

void BM_ClumpPass(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(0) != 0);
    Fixture& fixture = GetFixture();
    Clumper& clumper = GetClumper();
    TargetHairContext context;
    clumper.Apply(fixture.hair, nullptr, context);
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] { fixture.Restore(); },
                             [&] { benchmark::DoNotOptimize(clumper.Apply(fixture.hair, nullptr, context)); });
    state.SetItemsProcessed(state.iterations() * kStrands);
}
BENCHMARK(BM_ClumpPass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A curve the pass does not know, so it keeps its copy of the points.
struct ForwardedCurve final : Tavrin::Kavrilon::IFunction<float, float> {
    explicit ForwardedCurve(const CurveDiagramData& curve) : curve(curve) {}
    float Evaluate(float t) const override { return curve.Evaluate(t); }
    const CurveDiagramData& curve;
};

// Attraction to the closest stem point, with clumps' own curves on a tenth of the clumps and an
// amount map (mapped 1), in place (copied 0) and through the copy (copied 1) in the same run.
void BM_ClumpPassAttracting(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(0) != 0);
    Fixture& fixture = GetFixture();
    Clumper& clumper = GetClumper();
    CurveDiagramData curve;
    const ForwardedCurve forwarded(curve);
    clumper.SetValue(Clumper::AttractToClosestStemPoint, true);
    for (int32_t c = 0; c < kClumps; c += 10)
        clumper.GetPerClumpParameters(c, true)->amountCurveKnots = {{0.0f, 0.2f, 0, 1}, {1.0f, 1.0f, 1, 1}};
    clumper.amountCurve_ = state.range(1) != 0 ? &forwarded : nullptr;
    const Tavrin::Kavrilon::ConstantTextureMap map(Vector3(0.7f));
    if (state.range(2) != 0)
        clumper.amountMap_ = TextureMapInput(&map, false);
    TargetHairContext context;
    clumper.Apply(fixture.hair, nullptr, context);
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] { fixture.Restore(); },
                             [&] { benchmark::DoNotOptimize(clumper.Apply(fixture.hair, nullptr, context)); });
    clumper.amountCurve_ = nullptr;
    clumper.amountMap_ = TextureMapInput();
    clumper.SetValue(Clumper::AttractToClosestStemPoint, false);
    for (int32_t c = 0; c < kClumps; c += 10)
        clumper.GetPerClumpParameters(c, true)->amountCurveKnots.clear();
    fixture.Restore();
    state.SetItemsProcessed(state.iterations() * kStrands);
}
BENCHMARK(BM_ClumpPassAttracting)
    ->ArgsProduct({{1, 0}, {0, 1}, {0, 1}})
    ->ArgNames({"parallel", "copied", "mapped"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ClumpPassWithNewAssignment(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(0) != 0);
    Fixture& fixture = GetFixture();
    Clumper& clumper = GetClumper();
    std::unique_ptr<TargetHairContext> context;
    Tavrin::Bench::RunBeside(
        state, kPointBytes,
        [&] {
            fixture.Restore();
            context = std::make_unique<TargetHairContext>();
        },
        [&] { benchmark::DoNotOptimize(clumper.Apply(fixture.hair, nullptr, *context)); });
    state.SetItemsProcessed(state.iterations() * kStrands);
}
BENCHMARK(BM_ClumpPassWithNewAssignment)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ClumpCreateRandomly(benchmark::State& state)
{
    const ParallelSwitch parallel(state.range(0) != 0);
    Fixture& fixture = GetFixture();
    Tavrin::Bench::RunBeside(state, kPointBytes, [&] {
        Clumper clumper;
        clumper.GenerateClumpsRandomly(fixture.hair, kClumps, 1, nullptr, {});
        benchmark::DoNotOptimize(clumper.GetClumpCount());
    });
}
BENCHMARK(BM_ClumpCreateRandomly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

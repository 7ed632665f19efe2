// Guides on Spline for 1M roots: 100 splines of 12 knots with 10,000 random roots each, 10 points
// per guide, rotations and length randomness on; beside a fresh-memory copy and a read+write pass
// over the bytes of the guides made (points and strand transforms).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "geometry/native/matrix.h"
#include "platform/max/testing/testshapes.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesonsplinemodifier.h"

namespace guidesonspline_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;

constexpr int kSplines = 100;
constexpr int kRootsPerSpline = 10000;
constexpr int kPoints = 10;

class UnitCurve : public Kv::ICurve {
public:
    float Evaluate(float) const override { return 1.0f; }
};

void GuidesOnSplineMillionRoots(benchmark::State& state)
{
    std::vector<testing_host::KnotList> knots(kSplines);
    for (int i = 0; i < kSplines; ++i)
        for (int k = 0; k < 12; ++k)
            knots[i].push_back(Point3(static_cast<float>(k) * 10.0f, std::sin(static_cast<float>(k + i)) * 5.0f,
                                      static_cast<float>(i) * 3.0f));
    SplineShape* shape = testing_host::NewSplineShape(knots, KTYPE_AUTO);
    std::vector<Spline3D*> splines;
    for (int i = 0; i < kSplines; ++i)
        splines.push_back(shape->shape.GetSpline(i));
    Kv::GuidesOnSplineSettings settings;
    settings.method = 1;
    settings.count = kRootsPerSpline;
    settings.pointCount = kPoints;
    settings.curl[0] = 0.5f;
    settings.randomize[0] = settings.randomize[1] = settings.randomize[2] = 1.0f;
    const UnitCurve curve;
    const size_t bytes = size_t(kSplines) * kRootsPerSpline * (kPoints * sizeof(Tavrin::Geometry::Vector3) +
                                                                 sizeof(Tavrin::Geometry::Matrix34));
    RunBeside(state, bytes, [&] {
        Kv::Guides guides;
        Kv::BuildGuidesOnSplines(splines, settings, curve, guides);
        benchmark::DoNotOptimize(guides.GetVertexCount());
    });
    shape->DeleteThis();
}

BENCHMARK(GuidesOnSplineMillionRoots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace guidesonspline_bench

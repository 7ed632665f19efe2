// The guides and hair objects: Deform of 10k guides x 20 points with the parallel loop off and on,
// and the polygon viewport mesh at 100k strands built and then updated in place, each beside a
// fresh-memory copy and a read+write pass over the same bytes.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/operators/referencepasses.h"
#include "nativetools/parallel.h"
#include "platform/max/core/interface.h"
#include "platform/max/viewport/nodedisplay.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/services/settings.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using Tavrin::Geometry::Vector3;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

void FillStraight(Kavrilon::Hair& hair, int32_t strands, int32_t points)
{
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(strands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(static_cast<size_t>(strands));
    std::vector<Vector3> vertices(static_cast<size_t>(strands) * static_cast<size_t>(points));
    for (int32_t s = 0; s < strands; ++s) {
        topology[static_cast<size_t>(s)] = {s * points, points};
        for (int32_t p = 0; p < points; ++p)
            vertices[static_cast<size_t>(s * points + p)] = Vector3(static_cast<float>(s % 317), static_cast<float>(s / 317), static_cast<float>(p));
    }
    hair.SetStrandTopologies(0, strands, topology.data());
    hair.SetVertexCount(strands * points);
    hair.SetVertices(0, strands * points, vertices.data(), CoordinateSpace::Object);
}

class Wave : public Deformer {
public:
    Point3 Map(int, Point3 p) override { return Point3(p.x + 0.01f * p.z, p.y, p.z); }
};

// range(0): the parallel switch.
void DeformGuides(benchmark::State& state)
{
    const bool parallel = Tavrin::ParallelForEnabled;
    Tavrin::ParallelForEnabled = state.range(0) != 0;
    Kavrilon::GuidesObject object;
    FillStraight(object.GetOwnGuides(), 10000, 20);
    Wave wave;
    // Deform reads every point out and writes it back.
    RunBeside(state, 10000u * 20u * sizeof(Vector3), [&] { object.Deform(&wave, 0); });
    Tavrin::ParallelForEnabled = parallel;
}
BENCHMARK(DeformGuides)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// range(0): 0 the first build, 1 the in-place update of a built mesh.
void PolygonViewportMesh(benchmark::State& state)
{
    Kavrilon::ResetViewportSettings();
    Kavrilon::GetUsePolygonViewportHair();
    Kavrilon::SetUsePolygonViewportHair(1);
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* hair = new Kavrilon::HairObject();
    constexpr int32_t strands = 100000;
    FillStraight(*hair->GetHair(false), strands, 10);
    core->CreateObjectNode(hair);
    ViewExp view;
    DisplayNodes(*core, 0, {&view});
    const size_t bytes = static_cast<size_t>(hair->GetViewportMesh().getNumVerts()) * sizeof(Point3);
    const bool update = state.range(0) != 0;
    RunBeside(state, bytes, [&] {
        if (!update)
            hair->InvalidateMeshCache(true);
    }, [&] {
        // A redraw hands out chunks; the whole mesh is built or moved when asked for.
        DisplayNodes(*core, 0, {&view});
        hair->GetViewportMesh();
    });
    core->ResetScene();
    Kavrilon::ResetViewportSettings();
}
BENCHMARK(PolygonViewportMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

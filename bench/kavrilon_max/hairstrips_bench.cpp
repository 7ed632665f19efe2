// Hair Strips: one host evaluation of 1,000 strips x 1,000 hairs (10 points each) on the object
// beside the strips generator alone on the same meshes; drawing and hit-testing 10,000 strips at
// the Strips level between evaluations. Each beside a fresh-memory copy and a read+write pass over
// the bytes made (the strand points, or the strips' drawn points).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/operators/referencepasses.h"
#include "geometry/native/polygonmesh.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodeskmaxtypes.h"

namespace hairstrips_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Bench::RunBeside;
using Strips = Kv::HairFromMeshStripsObject;

constexpr int kPoints = 10;

// ribbons one-quad-wide strips of three quads, on a grid of 100 per row.
PolyObject* MakeStrips(int ribbons)
{
    auto* poly = new PolyObject();
    MNMesh& mm = poly->mm;
    // Three quads need four rows of two vertices, so each ribbon owns 8 vertices. The index
    // arithmetic in the face loop depends on this.
    constexpr int quads = 3;
    for (int r = 0; r < ribbons; ++r) {
        // Ribbon 250 lands in column 50 of row 2, at x = 300 and y = 12. A ribbon is 4 wide on a
        // pitch of 6, so neighbours neither touch nor share vertices and each remains a strip of
        // its own.
        const float x = 6.0f * static_cast<float>(r % 100), y = 6.0f * static_cast<float>(r / 100);
        for (int row = 0; row <= quads; ++row)
            for (int column = 0; column < 2; ++column)
                mm.NewVert(Point3(x + 4.0f * static_cast<float>(column), y, 5.0f * static_cast<float>(row)));
    }
    for (int r = 0; r < ribbons; ++r)
        for (int row = 0; row < quads; ++row) {
            // First vertex of the row: ribbon 1, row 2 gives 8 + 4 = 12. The corners 12, 13, 15,
            // 14 go round the quad; in plain counting order its outline would cross itself.
            const int a = r * 2 * (quads + 1) + row * 2;
            const int corners[4] = {a, a + 1, a + 3, a + 2};
            mm.NewFace(0, 4, corners);
        }
    // Builds the edges from the faces, so it has to come after the last NewFace.
    mm.FillInMesh();
    return poly;
}

// Builds the strips object and the mesh it reads, sets the block and evaluates once, so a
// benchmark starts with strands already made. Both ends reset the shared scene, so only one may be
// alive at a time, and the pointers must not be used after it is gone.
struct StripsSetup {
    explicit StripsSetup(int ribbons, int hairs)
    {
        core = GetCOREInterface();
        core->ResetScene();
        object = new Strips();
        node = core->CreateObjectNode(object, "Strips");
        cards = core->CreateObjectNode(MakeStrips(ribbons), "Cards");
        object->AddStripObject(cards);
        IParamBlock2* b = object->GetParamBlock(0);
        b->SetValue(Strips::Parameter_HairsPerStrip, 0, hairs);
        b->SetValue(Strips::Parameter_ViewPercentage, 0, 1.0f);
        // The benchmarks work out their bytes from kPoints, so the block has to be given the same
        // number.
        b->SetValue(Strips::Parameter_PointsPerStrand, 0, kPoints);
        node->EvalWorldState(0);
    }
    ~StripsSetup() { core->ResetScene(); }
    Interface* core;
    Strips* object;
    INode* node;
    INode* cards;
};

void HairStripsHostEvaluation(benchmark::State& state)
{
    StripsSetup setup(1000, 1000);
    // 1,000 strips of 1,000 hairs with 10 points each are 10 million points.
    const size_t bytes = size_t(1000) * 1000 * kPoints * sizeof(Tavrin::Geometry::Vector3);
    // Every host evaluation regenerates (the object invalidates itself first).
    RunBeside(state, bytes, [&] { setup.object->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE); },
              [&] { benchmark::DoNotOptimize(setup.object->Eval(0).obj); });
    state.counters["strands"] = static_cast<double>(setup.object->GetHair(false)->GetStrandCount());
}
BENCHMARK(HairStripsHostEvaluation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void HairStripsGeneratorAlone(benchmark::State& state)
{
    // The setup stays alive for the whole benchmark because the generator reads the volume curve
    // inside its object.
    StripsSetup setup(1000, 1000);
    // The casts are unchecked. They hold because the cards node was made directly from the
    // PolyObject of MakeStrips and nothing was put on top of it.
    auto* poly = static_cast<PolyObject*>(static_cast<Object*>(setup.cards->GetObjectRef()));
    Tavrin::Geometry::PolygonMesh mesh;
    // Converted once, ahead of the passes, so they measure the generator and not the conversion.
    Tavrin::Plugins::ConvertFromMNMesh(poly->mm, mesh, true, true, true, true);
    Tavrin::Plugins::Kavrilon::HairFromMeshStripsGenerator generator;
    using G = Tavrin::Plugins::Kavrilon::HairFromMeshStripsGenerator;
    generator.SetValue(G::Parameter_Distribution, 1);
    generator.SetValue(G::Parameter_HairsPerStrip, 1000);
    generator.SetValue(G::Parameter_PointsPerStrand, kPoints);
    generator.volumeCurve = &setup.object->globalVolumeDiagram;
    // The generator gets the address of the mesh, not a copy made here, so the mesh is declared
    // first and is destroyed after it.
    generator.stripMeshes.push_back({&mesh, static_cast<uint32_t>(setup.cards->GetHandle()), Tavrin::Geometry::Matrix34::Identity()});
    Kv::Hair hair;
    generator.GenerateHair(hair, Tavrin::Geometry::Matrix34::Identity());
    const size_t bytes = size_t(1000) * 1000 * kPoints * sizeof(Tavrin::Geometry::Vector3);
    // The inputs are the same in each pass, so the generator has to be told that its hair is stale
    // before it is asked again.
    RunBeside(state, bytes, [&] { generator.Invalidate(true); },
              [&] {
                  generator.GenerateHair(hair, Tavrin::Geometry::Matrix34::Identity());
                  benchmark::DoNotOptimize(hair.GetVertexCount());
              });
}
BENCHMARK(HairStripsGeneratorAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Between evaluations: the viewport's display and a hit test reuse the strands made.
void HairStripsDisplayAndHitBetweenEvaluations(benchmark::State& state)
{
    StripsSetup setup(1000, 1000);
    ViewExp view;
    const size_t bytes = size_t(1000) * 1000 * kPoints * sizeof(Tavrin::Geometry::Vector3);
    IPoint2 at(320, 240);
    // Drawing adds to what the window has recorded, so it is emptied for each pass and does not
    // grow from one to the next.
    RunBeside(state, bytes, [&] { view.getGW()->ClearRecording(); },
              [&] {
                  setup.object->Display(0, setup.node, &view, 0);
                  benchmark::DoNotOptimize(setup.object->HitTest(0, setup.node, POINT_RGN, 0, 0, &at, &view));
              });
}
BENCHMARK(HairStripsDisplayAndHitBetweenEvaluations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void HairStripsDrawAndHitTenThousandStrips(benchmark::State& state)
{
    // 10 hairs per strip keep the strands at 100,000, while the number of strips, which sets the
    // drawing work here, is ten times that of the other benchmarks.
    StripsSetup setup(10000, 10);
    setup.object->selectionLevel = 1;
    // One flag per strip, none selected. The length must match the ribbon count given to the
    // setup.
    setup.object->generator.stripSelection.assign(10000, false);
    ViewExp view;
    // Three polylines per strip: root edge (2 points), centre line, arrow head (3 points).
    const size_t bytes = size_t(10000) * (2 + kPoints + 3) * sizeof(Point3);
    IPoint2 at(320, 240);
    RunBeside(state, bytes, [&] { view.getGW()->ClearRecording(); },
              [&] {
                  setup.object->DrawStrips(0, setup.node, &view, false, 0, nullptr);
                  // Cleared right before the hit test, so hits from an earlier pass do not pile up
                  // in the list.
                  view.ClearSubObjHitList();
                  // The extra last argument picks a different HitTest overload from the one in the
                  // benchmark above, which tests the object as a whole.
                  benchmark::DoNotOptimize(setup.object->HitTest(0, setup.node, POINT_RGN, 0, 0, &at, &view, nullptr));
              });
}
BENCHMARK(HairStripsDrawAndHitTenThousandStrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace hairstrips_bench

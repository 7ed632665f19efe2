// One brush drag step and the release commit through the Edit Guides brush mode, as the viewport
// drives it: classic Move, elastic Grab and Smooth, screen and surface brush, at 10k and 100k guides
// x 20 points. Each figure is also a ratio to a fresh-memory copy and a read+write pass over the
// same guide bytes, run beside it.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/kavrilon_max/benchstrands.h"
#include "bench/operators/referencepasses.h"
#include "brushes/brushesbase.h"
#include "hair/hairhelpers.h"
#include "hair/hostservices.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/maxview3d.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace {

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kavrilon::EditGuidesModifier;
using Tavrin::Geometry::Vector2;
using Tavrin::Geometry::Vector3;

// Measures what a brush drag costs by sending mouse events to an open modifier and timing the
// moves and the release apart. BrushScene builds the node, opens the modifier and works out the
// two end pixels of the stroke, so it must be complete before a CommandModeDriver sends its first
// event. BrushModeStroke then repeats one stroke, undoing it each time so that the next starts
// from the same guides. A static initialiser registers three brushes, each as screen and surface
// variant at two guide counts: 3 x 2 x 2 = 12 runs.
constexpr int32_t kBrushPoints = 20;
constexpr int kDragEvents = 20;

// A square grid of leaning guides over a plane, 30 units in front of the camera, the modifier open
// in the panel with the brush mode on.
struct BrushScene {
    BrushScene(int32_t strands, int32_t type, bool elastic, bool surface)
    {
        core = GetCOREInterface();
        core->ResetScene();
        descriptor = Tavrin::Plugins::Autodesk::Max::TableDescriptor(EditGuidesModifier::ClassRow);
        core->GetDllDir().AddBuiltInClass(descriptor);
        // The root is cut to a whole number: 10,000 guides give 100 rows of 100, while 100,000
        // give a side of 316, and the 144 guides beyond 316 x 316 = 99,856 form one more row at y
        // = 5, still over the mesh.
        const int32_t side = static_cast<int32_t>(std::sqrt(static_cast<double>(strands)));
        const float spacing = 10.0f / static_cast<float>(side);
        auto* object = new Kavrilon::GuidesObject();
        Kavrilon::Hair& guides = object->GetOwnGuides();
        Tavrin::Bench::FillBenchStrands(guides, strands, kBrushPoints, [&](int32_t s, int32_t p) {
            // Runs from 0 at the first point to 1 at the last (19 / 19), so a guide is one unit
            // tall and its tip leans 0.4 along x.
            const float t = static_cast<float>(p) / static_cast<float>(kBrushPoints - 1);
            return Vector3(-5.0f + spacing * static_cast<float>(s % side) + 0.4f * t, -5.0f + spacing * static_cast<float>(s / side), t);
        });
        std::vector<int32_t> ids(static_cast<size_t>(strands));
        for (int32_t s = 0; s < strands; ++s)
            ids[static_cast<size_t>(s)] = 1000 + s;
        guides.SetUsesStrandIds(true);
        guides.SetStrandIds(0, strands, ids.data());
        guides.SetStrandChannelCount(Tavrin::Kavrilon::IHair::StrandDataType::PerStrand, 1);
        // Two triangles spanning -6 to 6, wider than the roots' -5 to 5, so the guides all start
        // over the surface.
        auto mesh = std::make_shared<Tavrin::Plugins::TriangleMesh>(
            std::vector<Vector3>{Vector3(-6, -6, 0), Vector3(6, -6, 0), Vector3(6, 6, 0), Vector3(-6, 6, 0)},
            std::vector<int32_t>{0, 1, 2, 0, 2, 3});
        mesh->vertexNormals.assign(4, Vector3(0.0f, 0.0f, 1.0f));
        guides.SetDistributionMesh(Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle(mesh));
        stack = core->CreateDerivedObject(object);
        modifier = static_cast<EditGuidesModifier*>(
            static_cast<Modifier*>(core->CreateInstance(OSM_CLASS_ID, Kavrilon::EditGuidesModifierClassId)));
        stack->AddModifier(modifier);
        node = core->CreateObjectNode(stack, "Guides");
        Matrix3 tm;
        // In object space the guides reach from z = 0 to 1, so this puts them at -30 to -29 in the
        // world. The stroke's depth of -29.5 depends on it.
        tm.SetTrans(Point3(0.0f, 0.0f, -30.0f));
        node->SetNodeTM(0, tm);
        node->EvalWorldState(0);
        modifier->BeginEditParams(core, 0, nullptr);
        modifier->brushParameters.useElasticMode = elastic;
        modifier->brushParameters.useSurfaceBrush = surface;
        modifier->SetBrushTypeFromScript(type);
        modifier->brushParameters.SetBrushSize(60.0f, 60.0f);
        // Both flags are set again after the brush type is chosen, so the stroke runs with the
        // requested values even if that call changed them.
        modifier->brushParameters.useElasticMode = elastic;
        modifier->brushParameters.useSurfaceBrush = surface;
        // Drops whatever the set-up recorded, so that the undo after a stroke has only the stroke
        // to act on.
        theHold.ClearStack();
        // The stroke runs across the middle of the grid, half a unit above the plane.
        Kavrilon::MaxView3d view;
        view.SetViewport(&core->GetActiveViewExp());
        from = Pixel(view, Vector3(-3.0f, 0.0f, -29.5f));
        to = Pixel(view, Vector3(3.0f, 0.3f, -29.5f));
    }
    // Order matters: the panel is closed while the modifier is still in the scene, and the class
    // descriptor is withdrawn only after the reset has cleared the scene that used it.
    ~BrushScene()
    {
        modifier->EndEditParams(core, 0, nullptr);
        core->ResetScene();
        core->GetDllDir().RemoveBuiltInClass(descriptor);
        Tavrin::Plugins::Kavrilon::Brushes::ResetSharedBrushState();
    }
    static IPoint2 Pixel(const Kavrilon::MaxView3d& view, const Vector3& world)
    {
        Vector2 screen(0.0f, 0.0f);
        Tavrin::Kavrilon::ProjectVertexToScreen(view, world, screen);
        return IPoint2(static_cast<int>(screen.x()), static_cast<int>(screen.y()));
    }
    // Interpolates between the end pixels and drops the fraction. Event 0 is the start and event
    // 20 the end; from x = 100 to x = 300, event 5 has t = 0.25 and gives 100 x 0.75 + 300 x 0.25
    // = 150.
    IPoint2 At(int event) const
    {
        const float t = static_cast<float>(event) / static_cast<float>(kDragEvents);
        return IPoint2(static_cast<int>(static_cast<float>(from.x) * (1.0f - t) + static_cast<float>(to.x) * t),
                       static_cast<int>(static_cast<float>(from.y) * (1.0f - t) + static_cast<float>(to.y) * t));
    }

    Interface* core = nullptr;
    ClassDesc* descriptor = nullptr;
    IDerivedObject* stack = nullptr;
    EditGuidesModifier* modifier = nullptr;
    INode* node = nullptr;
    IPoint2 from{0, 0}, to{0, 0};
};

void BrushModeStroke(benchmark::State& state, int32_t type, bool elastic, bool surface)
{
    const int32_t strands = static_cast<int32_t>(state.range(0));
    BrushScene scene(strands, type, elastic, surface);
    const size_t bytes = static_cast<size_t>(strands) * kBrushPoints * sizeof(Vector3);
    Tavrin::Bench::ReferencePasses reference(bytes);
    double dragSeconds = 0.0, commitSeconds = 0.0;
    // How many guides the steps touch: the brushes' own benchmark strokes other settings.
    size_t affected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reference.Run();
        CommandModeDriver mouse;
        // The cursor reaches the start pixel before the button goes down there. Both events are
        // untimed, so the step figure covers drag moves alone.
        mouse.Move(scene.At(0));
        mouse.Press(scene.At(0));
        state.ResumeTiming();
        dragSeconds += Tavrin::Bench::SecondsOf([&] {
            for (int i = 1; i <= kDragEvents; ++i)
                mouse.Move(scene.At(i));
        });
        // Read before the release, while the drag is still open. The count is overwritten each
        // iteration, so the last stroke's value is reported; without a brush it keeps its former
        // value, at first 0.
        if (const auto* brush = scene.modifier->brushParameters.GetBrush())
            affected = brush->affectedStrands.size();
        commitSeconds += Tavrin::Bench::SecondsOf([&] { mouse.Release(scene.At(kDragEvents)); });
        state.PauseTiming();
        // Back to the unedited guides for the next stroke.
        theHold.Undo();
        // Clearing after the undo keeps stroke records from piling up across iterations.
        theHold.ClearStack();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    reference.Report(state, dragSeconds / kDragEvents, state.iterations());
    // The total covers every move of every stroke, hence the two divisions: 0.6 s over 3
    // iterations of 20 moves is 0.01 s, shown as 10 ms.
    state.counters["step_ms"] = dragSeconds / n / kDragEvents * 1e3;
    state.counters["commit_ms"] = commitSeconds / n * 1e3;
    state.counters["commit_x_rw"] = commitSeconds / n / reference.ReadWriteSeconds();
    state.counters["step_x_rw"] = dragSeconds / n / kDragEvents / reference.ReadWriteSeconds();
    state.counters["affected"] = static_cast<double>(affected);
}

const bool registeredBrushModeStrokes = [] {
    struct Row {
        const char* name;
        int32_t type;
        bool elastic;
    };
    const Row rows[] = {{"Move", Tavrin::Plugins::Kavrilon::KavrilonEditGuidesBrushTypeMove, false},
                        {"ElasticGrab", Tavrin::Plugins::Kavrilon::KavrilonEditGuidesBrushTypeGrab, true},
                        {"Smooth", Tavrin::Plugins::Kavrilon::KavrilonEditGuidesBrushTypeSmooth, false}};
    // The lambda copies the row because the array is gone by the time the benchmark runs; the
    // copied name pointer stays valid, as it points to a string literal.
    for (const Row& row : rows)
        for (bool surface : {false, true})
            benchmark::RegisterBenchmark((std::string("BM_BrushMode/") + row.name + (surface ? "/Surface" : "/Screen")).c_str(),
                                         [row, surface](benchmark::State& state) { BrushModeStroke(state, row.type, row.elastic, surface); })
                ->Arg(10000)
                ->Arg(100000)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
    return true;
}();

}  // namespace

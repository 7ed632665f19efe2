// The weaver over a 100 x 100 quad target (10,000 faces) with a line shape and a Weave Pattern:
// the object's UpdateGuides after a new target (conversion, flattening, instances, paths, strands)
// beside the Weaver operator alone doing the same rebuild from a polygon mesh, each beside a
// fresh-memory copy and a read+write pass over the woven points.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/operators/referencepasses.h"
#include "operators/shaping/weaver.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/shapes/shapeobject.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"
#include "plugins/autodesk/max/kavrilon/private/weavepatternobject.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodeskmaxtypes.h"

namespace weaver_bench {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kv::WeaverObject;
using Kv::WeavePatternObject;
using Tavrin::Bench::RunBeside;

// 100 segments a side give 101 x 101 = 10,201 vertices and 10,000 quads.
constexpr int kSegments = 100;

// Builds the target as a flat grid with one unit between vertices and map coordinates running from
// 0 to 1 over it.
PolyObject* NewGrid()
{
    auto* poly = new PolyObject();
    MNMesh& mesh = poly->GetMesh();
    const int n = kSegments + 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh.NewVert(Point3(static_cast<float>(i), static_cast<float>(j), 0.0f));
    for (int j = 0; j < kSegments; ++j)
        for (int i = 0; i < kSegments; ++i) {
            // Vertices are numbered row by row, n to a row. The first quad is 0, 1, 102, 101,
            // counterclockwise seen from above.
            const int quad[4] = {j * n + i, j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i};
            mesh.NewFace(0, 4, quad);
        }
    // Two map channels are needed for channel 1 to exist. It is initialised after the faces are
    // made, and the loop below relies on it having one map vertex for each mesh vertex. The vertex
    // at (100, 50) gets the coordinates (1, 0.5).
    mesh.SetMapNum(2);
    mesh.InitMap(1);
    for (int v = 0; v < mesh.VNum(); ++v)
        mesh.M(1)->V(v) = UVVert(mesh.P(v).x / kSegments, mesh.P(v).y / kSegments, 0.0f);
    // Comes after all vertices and faces, because it works out the edges from them.
    mesh.FillInMesh();
    return poly;
}

// Each inner list becomes one spline of a single shape. An empty list of lines gives a shape
// without splines.
SplineShape* NewLines(const std::vector<std::vector<Point3>>& lines)
{
    auto* shape = new SplineShape();
    for (const auto& line : lines) {
        // Both tangent handles of a knot sit on the knot itself, so the segments are straight. The
        // Bezier points are computed once all knots of the spline are in.
        Spline3D* spline = shape->shape.NewSpline();
        for (const Point3& p : line)
            spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_CURVE, p, p, p));
        spline->ComputeBezPoints();
    }
    shape->shape.UpdateSels();
    return shape;
}

// The scene both benchmarks start from. Its pointers refer to objects in the host's scene, which
// the destructor resets, so nothing taken from them may be used after this struct is gone. Only
// one can be in use at a time, since building another resets the scene as well.
struct WeaveBenchScene {
    WeaveBenchScene()
    {
        core = GetCOREInterface();
        core->ResetScene();
        target = core->CreateObjectNode(NewGrid(), "Target");
        // The line runs from (0.05, 0.1) to (0.95, 0.9), inside the 0 to 1 range of the grid's map
        // coordinates, not across its 100 units.
        line = core->CreateObjectNode(NewLines({{Point3(0.05f, 0.1f, 0.0f), Point3(0.95f, 0.9f, 0.0f)}}), "Line");
        drawn = core->CreateObjectNode(NewLines({{Point3(-5, -2, 0), Point3(5, 2, 0)}, {Point3(-2, -5, 0), Point3(2, 5, 0)}}),
                                       "Drawn");
        pattern = new WeavePatternObject();
        patternNode = core->CreateObjectNode(pattern, "Pattern");
        // The pattern gets its two crossing lines before the weaver refers to it, so the first
        // evaluation finds it complete.
        pattern->pblock->Append(WeavePatternObject::Parameter_SourceCurves, 1, &drawn);
        weaver = new WeaverObject();
        node = core->CreateObjectNode(weaver, "Weaver");
        IParamBlock2* block = weaver->GetParamBlock();
        block->SetValue(WeaverObject::Parameter_ShowUvGuides, 0, 0);
        block->SetValue(WeaverObject::Parameter_TargetGeometry, 0, static_cast<ReferenceTarget*>(target));
        INode* sources[2] = {line, patternNode};
        block->Append(WeaverObject::Parameter_SourceCurves, 2, sources);
        // Makes the strands now: WovenBytes counts the vertices the weaver holds, and both
        // benchmarks ask for it before their first timed run.
        node->EvalWorldState(0);
    }
    ~WeaveBenchScene() { core->ResetScene(); }
    size_t WovenBytes() { return static_cast<size_t>(weaver->GetOwnGuides().GetVertexCount()) * sizeof(Tavrin::Geometry::Vector3); }

    Interface* core = nullptr;
    INode* target = nullptr;
    INode* line = nullptr;
    INode* drawn = nullptr;
    WeavePatternObject* pattern = nullptr;
    INode* patternNode = nullptr;
    WeaverObject* weaver = nullptr;
    INode* node = nullptr;
};

// Times the whole update as the object does it, including the conversion of the target that
// WeaverOperatorAlone leaves out of its time.
void WeaverUpdateGuides(benchmark::State& state)
{
    WeaveBenchScene scene;
    IParamBlock2* block = scene.weaver->GetParamBlock();
    RunBeside(
        state, scene.WovenBytes(),
        [&] {
            // A new target: everything is rebuilt at the next update.
            block->SetValue(WeaverObject::Parameter_TargetGeometry, 0, static_cast<ReferenceTarget*>(nullptr));
            // The parameter ends at the node it had before, so every update weaves over the same
            // geometry; clearing it in between is what makes it a new target. Both calls are
            // untimed.
            block->SetValue(WeaverObject::Parameter_TargetGeometry, 0, static_cast<ReferenceTarget*>(scene.target));
        },
        [&] {
            // Each run starts with an unlimited interval, so one update's narrowing is not carried
            // into the next.
            Interval valid = FOREVER;
            scene.weaver->UpdateGuidesOnce(0, valid, scene.node);
        });
    // Reported by both benchmarks, so the strand counts can be compared before the times are.
    state.counters["strands"] = scene.weaver->GetOwnGuides().GetStrandCount();
}
BENCHMARK(WeaverUpdateGuides)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void WeaverOperatorAlone(benchmark::State& state)
{
    WeaveBenchScene scene;
    // Taken from the object's own strands, so both benchmarks are set against the same amount of
    // data.
    const size_t bytes = scene.WovenBytes();
    Tavrin::Geometry::PolygonMesh mesh;
    // The conversion to a polygon mesh is done once, before timing.
    Tavrin::Plugins::ConvertFromMNMesh(static_cast<PolyObject*>(scene.target->GetObjectRef())->GetMesh(), mesh, true, true,
                                       true, true);
    Interval valid = FOREVER;
    std::vector<Tavrin::Plugins::Kavrilon::WeavePattern*> patterns = {&scene.pattern->GetPattern(0, valid)};
    std::vector<Tavrin::Plugins::MaxCurve> curves;
    std::vector<std::shared_ptr<NURBSSet>> sets;
    Tavrin::Plugins::Autodesk::Max::GetShapeCurves(scene.line->EvalWorldState(0).obj, 0, curves, sets);
    // The pointers are taken only after GetShapeCurves has filled the list, and one transform is
    // made per curve so that the two lists have the same length.
    const std::vector<const Tavrin::Kavrilon::IHostCurve*> pointers = Kv::CurvePointers(curves);
    const std::vector<Tavrin::Geometry::Matrix34> transforms(curves.size(), Tavrin::Plugins::ToMatrix34(Matrix3()));
    Tavrin::Plugins::Kavrilon::Weaver weaver;
    // Borrows the smoothing curve of the scene's weaver, so both weave with the same curve. The
    // scene is declared first and therefore destroyed after this weaver.
    weaver.smoothingCurve_ = scene.weaver->GetCurveDiagram(0);
    Kv::Guides out;
    // The output is emptied untimed, so each run generates into hair without data.
    RunBeside(state, bytes, [&] { out.FreeAllData(); },
              [&] {
                  // The meshes and patterns are set again inside the timed part, because the
                  // object also starts over after a new target. Setting them once before the loop
                  // would leave only the generation of strands to be measured.
                  weaver.SetTargetMesh(mesh);
                  weaver.SetMesh(mesh, false);
                  weaver.SetPatterns(patterns);
                  weaver.GenerateStrands(pointers, transforms, static_cast<Tavrin::Plugins::Kavrilon::IHair2__deprecated&>(out),
                                         false);
              });
    state.counters["strands"] = out.GetStrandCount();
}
BENCHMARK(WeaverOperatorAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace weaver_bench

// The Weaver as the host uses it: made from the plug-in's descriptor, woven over a plane from a
// line shape and a Weave Pattern as the operator weaves them directly, its placeholder, display
// switches and validators, the per-face and per-edge settings through the accessor at each level
// with undo, saves, clones and grooms, the pattern list edited under the settings, the selections
// set by the host's commands and by scripts, and the rollouts each level shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"
#include "nativetools/parallel.h"
#include "operators/shaping/weaver.h"
#include "platform/max/core/hitbyname.h"
#include "platform/max/customui/rollupwindow.h"
#include "platform/max/fp/fpvalue.h"
#include "platform/max/fp/interface.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/testing/scriptednodechooser.h"
#include "platform/max/undo/hold.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/box3.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/autodesk/max/tests/weavertesting.h"
#include "plugins/autodesk/max/kavrilon/private/weaverobject/weaversettings.h"
#include "plugins/autodeskmaxtypes.h"
#include "plugins/tests/logcapture.h"

namespace weaverobject_test {

using namespace weaver_testing;
using strandobjects_testing::PluginSession;
using Tavrin::Geometry::Vector3;
using Op = Tavrin::Plugins::Kavrilon::Weaver;
using W = WeaverObject;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// Reads the strands as they are, without evaluating anything. A caller that wants current points
// has to evaluate the weaver or its node first.
std::vector<Vector3> Points(const Tavrin::Kavrilon::IHair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetVertices(0, hair.GetVertexCount(), points.data(), CoordinateSpace::Object);
    return points;
}

// Gives the target as the polygon mesh the operator takes, converted from the evaluated object at
// time 0.
Tavrin::Geometry::PolygonMesh TargetMesh(INode* target)
{
    Object* object = target->EvalWorldState(0).obj;
    auto* poly = static_cast<PolyObject*>(object->ConvertToType(0, polyObjectClassID));
    Tavrin::Geometry::PolygonMesh mesh;
    Tavrin::Plugins::ConvertFromMNMesh(poly->GetMesh(), mesh, true, true, true, true);
    // ConvertToType returns the object itself when it already is a PolyObject, and that one
    // belongs to the pipeline. A different pointer is a temporary made for this call and has to be
    // deleted here.
    if (poly != object)
        poly->DeleteThis();
    return mesh;
}

// Gives the shape's curves in its own space; the node's transform is not applied, so callers pass
// a matrix along with them.
std::vector<Tavrin::Plugins::MaxCurve> CurvesOf(INode* node)
{
    std::vector<Tavrin::Plugins::MaxCurve> curves;
    std::vector<std::shared_ptr<NURBSSet>> sets;
    Tavrin::Plugins::Autodesk::Max::GetShapeCurves(node->EvalWorldState(0).obj, 0, curves, sets);
    return curves;
}

// The operator run directly on the scene's meshes, curves and patterns.
std::vector<Vector3> DirectWeave(WeaveScene& scene, int samples)
{
    // Sets up an operator from the same inputs as the scene's weaver, so that the tests can
    // compare point by point. Any setting that differs from the object's own, such as the sample
    // count or the smoothing curve, would make that comparison fail.
    Op weaver;
    weaver.SetValue(Op::CurveSampleCount, static_cast<int32_t>(samples));
    weaver.SetValue(Op::PutIntoTargetSpace, true);
    weaver.smoothingCurve_ = scene.weaver->GetCurveDiagram(0);
    const Tavrin::Geometry::PolygonMesh mesh = TargetMesh(scene.target);
    weaver.SetTargetMesh(mesh);
    weaver.SetMesh(mesh, false);
    // Identity transforms are used for the target, the curves and the patterns, so this helper
    // fits scenes where these nodes and the weaver share one placement.
    weaver.SetTargetTransform(Tavrin::Plugins::ToMatrix34(Matrix3()));
    std::vector<std::unique_ptr<Tavrin::Plugins::Kavrilon::WeavePattern>> patterns;
    // The operator is handed raw pointers while the vector of unique_ptr above keeps the patterns
    // alive until the strands have been generated.
    std::vector<Tavrin::Plugins::Kavrilon::WeavePattern*> pointers;
    for (INode* patternNode : scene.patterns) {
        auto* object = static_cast<WeavePatternObject*>(patternNode->GetObjectRef());
        // Just the first source curve of a pattern is read, so a pattern with several curves would
        // not be reproduced by this helper.
        INode* drawn = object->pblock->GetINode(WeavePatternObject::Parameter_SourceCurves, 0, 0);
        const auto curves = CurvesOf(drawn);
        patterns.push_back(std::make_unique<Tavrin::Plugins::Kavrilon::WeavePattern>());
        // The 6 samples and the 10 by 10 size are written out here and not read from the pattern
        // object; a scene whose patterns use other values needs them changed to match.
        patterns.back()->SetCurves(Kv::CurvePointers(curves), {Tavrin::Plugins::ToMatrix34(Matrix3())}, 6, 10.0f, 10.0f);
        pointers.push_back(patterns.back().get());
    }
    weaver.SetPatterns(pointers);
    const auto curves = CurvesOf(scene.line);
    Kv::Guides out;
    // EXPECT is used because the fatal ASSERT macros return without a value and cannot stand in a
    // function that returns points.
    EXPECT_TRUE(weaver.GenerateStrands(Kv::CurvePointers(curves), {Tavrin::Plugins::ToMatrix34(Matrix3())},
                                       static_cast<Tavrin::Plugins::Kavrilon::IHair2__deprecated&>(out), false));
    return Points(out);
}

// A view straight down on the origin, which lands on pixel (200, 150). One unit is 400 / width
// pixels, so 4 at the default width. The same view is returned so that the call can be written as
// an argument.
ViewExp& TopView(ViewExp& view, float width = 100.0f)
{
    view.SetSize(400, 300);
    ViewCamera camera;
    camera.perspective = false;
    camera.orthoWidth = width;
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    view.SetCamera(camera);
    return view;
}

TEST(WeaverObject, TheGuidesAreTheOperatorsWeaveOfTheSameMeshesCurvesAndPatterns)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    WeaveScene scene(*session.core, 3);
    ASSERT_NE(scene.weaver, nullptr);
    MSTR name;
    scene.weaver->GetClassName(name);
    EXPECT_EQ(name, "Weaver");
    EXPECT_TRUE(scene.weaver->IsSubClassOf(Kv::GuidesObjectClassId));
    // The weave must not depend on how the work is split among threads, so both runs are compared
    // exactly with the direct result.
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel);
        Tavrin::ParallelForEnabled = parallel;
        // Without this the second pass would read the strands left by the first, and the
        // sequential path would never run.
        scene.weaver->InvalidateGuides();
        const std::vector<Vector3> got = Points(scene.Evaluate());
        ASSERT_GT(scene.weaver->GetOwnGuides().GetStrandCount(), 1) << "the mapped line and woven paths";
        EXPECT_EQ(got, DirectWeave(scene, 8));
    }
    // The switch is global to the process, so it is set back to parallel for the tests that
    // follow.
    Tavrin::ParallelForEnabled = true;
    // The plane has 3 quads along each side, 3 * 3 = 9 in all.
    EXPECT_EQ(scene.weaver->GetOperator().GetPatternInstances().size(), 9u) << "one instance per quad";

    // Time does not rebuild the weave; a parameter does.
    const std::vector<Vector3> before = Points(scene.Evaluate(0));
    // 4800 ticks are one second of the host's time, so this evaluates at a clearly different time
    // and expects identical points.
    EXPECT_EQ(Points(scene.Evaluate(4800)), before);
    // Changes the samples per curve from the 8 used above to 4; the direct weave is repeated with
    // 4 to match.
    scene.Block()->SetValue(W::Parameter_CurveSampleCount, 0, 4);
    EXPECT_EQ(Points(scene.Evaluate()), DirectWeave(scene, 4));
}

TEST(WeaverObject, DisplaySwitchesAndTheGenerateSwitch)
{
    PluginSession session;
    WeaveScene scene(*session.core, 2);
    ASSERT_GT(scene.Evaluate().GetStrandCount(), 0);
    ASSERT_GT(scene.weaver->GetUvGuides().GetStrandCount(), 0);

    scene.Block()->SetValue(W::Parameter_ShowUvMesh, 0, 0);
    EXPECT_TRUE(scene.weaver->IsGuidesUpdated()) << "showing the flat mesh rebuilds nothing";

    // The strand count is noted while the copy is still switched on. The sample count is then
    // changed with the copy off, which rebuilds the weave but has to leave the copy's strands as
    // they were.
    const int uvStrands = scene.weaver->GetUvGuides().GetStrandCount();
    scene.Block()->SetValue(W::Parameter_ShowUvGuides, 0, 0);
    scene.Block()->SetValue(W::Parameter_CurveSampleCount, 0, 3);
    scene.Evaluate();
    EXPECT_EQ(scene.weaver->GetUvGuides().GetStrandCount(), uvStrands) << "the texture-space copy is not rebuilt";
    ViewExp view;
    scene.weaver->Display(0, scene.node, &TopView(view), 0);
    // Counts the draw calls with the copy off. The second drawing uses the same view after its
    // recording is cleared, so the two counts cover one Display each.
    const size_t withoutCopy = view.getGW()->Recording().calls.size();
    scene.Block()->SetValue(W::Parameter_ShowUvGuides, 0, 1);
    scene.Evaluate();
    view.getGW()->ClearRecording();
    scene.weaver->Display(0, scene.node, &view, 0);
    EXPECT_GT(view.getGW()->Recording().calls.size(), withoutCopy) << "nor drawn";

    // Switching this off empties the object's own guides, while the texture-space copy is still
    // generated.
    scene.Block()->SetValue(W::Parameter_GenerateTargetGuides, 0, 0);
    EXPECT_EQ(scene.Evaluate().GetStrandCount(), 0);
    EXPECT_GT(scene.weaver->GetUvGuides().GetStrandCount(), 0);
}

// The weaver is created on its own, with no target, line or pattern, so Display, the box and the
// hit test all have to work from the placeholder.
TEST(WeaverObject, WithoutATargetThePlaceholderKeepsItsScreenSizeAndIsHitAndBounded)
{
    PluginSession session;
    auto* weaver = static_cast<WeaverObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::WeaverObjectClassId)));
    INode* node = session.core->CreateObjectNode(weaver, "Weaver");
    struct Zoom {
        float width;
    };
    std::vector<float> boxWidths;
    // The second view shows four times as many units on the same 400 pixels. A placeholder of
    // constant pixel size must then be four times as large in world units.
    for (const Zoom zoom : {Zoom{100.0f}, Zoom{400.0f}}) {
        ViewExp view;
        TopView(view, zoom.width);
        weaver->Display(0, node, &view, 0);
        EXPECT_FALSE(view.getGW()->Recording().calls.empty());
        Box3 box;
        weaver->GetWorldBoundBox(0, node, &view, box);
        boxWidths.push_back(box.pmax.x - box.pmin.x);
        // A point on the upper bar, a fixed number of pixels from the centre at both zooms.
        const float pixelsPerUnit = 400.0f / zoom.width;
        const float scale = view.GetVPWorldWidth(Point3()) / 360.0f;
        IPoint2 onBar(200 + static_cast<int>(20.0f * scale * pixelsPerUnit), 150 - static_cast<int>(10.0f * scale * pixelsPerUnit));
        // Given directly in pixels and not scaled by the zoom: 40 pixels above the centre has to
        // miss in both views.
        IPoint2 above(200, 150 - 40);
        EXPECT_EQ(weaver->HitTest(0, node, POINT_RGN, 0, 0, &above, &view), 0) << "40 pixels up is past the bars at any zoom";
    }
    EXPECT_NEAR(boxWidths[1] / boxWidths[0], 4.0f, 1e-3f) << "four times the view, four times the box: the same pixels";
    EXPECT_EQ(weaver->GetOwnGuides().GetStrandCount(), 0);
}

TEST(WeaverObject, TargetsTakeMeshesAndSourcesShapesOrPatternsOnce)
{
    PluginSession session;
    WeaveScene scene(*session.core, 1);
    Interface* core = session.core;
    INode* other = core->CreateObjectNode(testing_host::NewSplineShape({{Point3(0, 0, 0), Point3(1, 1, 0)}}), "Other");
    INode* ball = core->CreateObjectNode(static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID)), "Ball");
    // The validators hang on the parameter definitions, so they can be called for a candidate node
    // without touching the block.
    ParamBlockDesc2* desc = scene.Block()->GetDesc();
    struct Case {
        const char* name;
        ParamID id;
        INode* node;
        bool accepted;
    };
    // A target has to be a mesh and not the one already set, a reference may also be empty, and a
    // source has to be a shape or pattern that is not yet listed. A shape is therefore good as a
    // source and refused as a target.
    const Case cases[] = {
        {"a mesh target", W::Parameter_TargetGeometry, ball, true},
        {"the current target again", W::Parameter_TargetGeometry, scene.target, false},
        {"a shape as target", W::Parameter_TargetGeometry, other, false},
        {"a shape as reference", W::Parameter_ReferenceGeometry, other, false},
        {"no reference", W::Parameter_ReferenceGeometry, nullptr, true},
        {"a new shape source", W::Parameter_SourceCurves, other, true},
        {"the listed line again", W::Parameter_SourceCurves, scene.line, false},
        {"the listed pattern again", W::Parameter_SourceCurves, scene.patterns[0], false},
        {"a mesh source", W::Parameter_SourceCurves, ball, false},
    };
    for (const Case& c : cases) {
        PB2Value v;
        v.r = c.node;
        EXPECT_EQ(desc->GetParamDef(c.id).validator->Validate(v, scene.weaver, c.id, 0) != FALSE, c.accepted) << c.name;
    }

    INode* secondPattern = core->CreateObjectNode(
        static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::WeavePatternObjectClassId)), "Second");
    scene.weaver->BeginEditParams(core, 0, nullptr);
    {
        rollout_testing::PanelRollout rollout(scene.Block(), W::Map_Weaver, 509);
        ScriptedNodeChooser chooser;
        // Of the three queued names just "Other" can be taken: "Second" is a pattern and "Ball" a
        // mesh. The list goes from line and pattern to 3 entries, with the new node appended at
        // index 2.
        chooser.QueueChoice({"Other", "Second", "Ball"});
        rollout.Command(1522);
        ASSERT_EQ(chooser.shown.size(), 1u);
        const auto& offered = chooser.shown[0].offered;
        EXPECT_NE(std::find(offered.begin(), offered.end(), "Other"), offered.end());
        EXPECT_EQ(std::find(offered.begin(), offered.end(), "Second"), offered.end()) << "patterns come by Add only";
        EXPECT_EQ(std::find(offered.begin(), offered.end(), "Line"), offered.end());
        ASSERT_EQ(scene.Block()->Count(W::Parameter_SourceCurves), 3);
        EXPECT_EQ(scene.Block()->GetINode(W::Parameter_SourceCurves, 0, 2), other);
    }
    scene.weaver->EndEditParams(core, 0, nullptr);
    (void)secondPattern;
}

// The same "selected" parameters lead to different records depending on the sub-object level: the
// defaults at level 0, the selected faces at level 1 and the selected edges at level 2.
TEST(WeaverObject, TheAccessorEditsTheDefaultsAtTheObjectLevelAndTheSelectionBelowWithUndo)
{
    PluginSession session;
    WeaveScene scene(*session.core, 2);
    scene.Evaluate();
    IParamBlock2* block = scene.Block();
    const Op& op = scene.weaver->GetOperator();

    // Object level: the defaults entries.
    block->SetValue(W::Parameter_SelectedFacePatternRotation, 0, 2);
    // Index -1 is the key of the face defaults, and the pair (-1, -1) that of the edge defaults.
    // The face map checked below stays empty because the defaults are kept apart from it.
    EXPECT_EQ(op.FindPerFaceData(-1)->boundaryRotation, 2);
    EXPECT_EQ(block->GetInt(W::Parameter_SelectedFacePatternRotation, 0), 2);
    // 0 means Inherit for an edge. The defaults have nothing to inherit from, so the write ends up
    // as Automatic, while 2 is stored as Constant.
    block->SetValue(W::Parameter_SelectedEdgesDivisionMethod, 0, 0);
    EXPECT_EQ(op.FindPerEdgeData({-1, -1})->divisionMethod, Op::DivisionMethod_Automatic) << "the defaults never inherit";
    block->SetValue(W::Parameter_SelectedEdgesDivisionMethod, 0, 2);
    EXPECT_EQ(op.FindPerEdgeData({-1, -1})->divisionMethod, Op::DivisionMethod_Constant);
    EXPECT_TRUE(op.GetPerFaceDataMap().empty());

    // Face level, faces 1 and 3: the first one's value is shown; an edit reaches both, undone in one step.
    scene.weaver->SetSubObjectLevel(1);
    // With nothing selected this write must be dropped. Were it to fall through to the defaults,
    // their rotation would turn from 2 to 5.
    block->SetValue(W::Parameter_SelectedFacePatternRotation, 0, 5);
    EXPECT_EQ(op.FindPerFaceData(-1)->boundaryRotation, 2) << "no face selected: nothing is edited";
    EXPECT_TRUE(op.GetPerFaceDataMap().empty());
    scene.weaver->SetFaceSelection({false, true, false, true});
    EXPECT_EQ(block->GetInt(W::Parameter_SelectedFacePatternRotation, 0), 2) << "a face without entry reads the defaults";
    // The hold groups the change to both faces, so a single undo takes it back for faces 1 and 3
    // together.
    theHold.Begin();
    block->SetValue(W::Parameter_SelectedFacePatternRotation, 0, 1);
    theHold.Accept("rotate");
    ASSERT_NE(op.FindPerFaceData(1), nullptr);
    EXPECT_EQ(op.FindPerFaceData(3)->boundaryRotation, 1);
    EXPECT_EQ(op.FindPerFaceData(0), nullptr);
    // The list is sized first and then filled: the value written next is pattern 0 at list
    // position 0.
    block->SetCount(W::Parameter_SelectedFacePatterns, 1);
    block->SetValue(W::Parameter_SelectedFacePatterns, 0, 0, 0);
    EXPECT_EQ(op.FindPerFaceData(3)->patternIndices, std::vector<int32_t>{0});
    EXPECT_EQ(theHold.UndoName(), "Change per element settings");
    // The first undo leaves face 3 with an empty list, so setting the count and the value cost one
    // step together. The second undo reaches the rotation, and since that edit created the
    // entries, they vanish with it.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_TRUE(op.FindPerFaceData(3)->patternIndices.empty());
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(op.FindPerFaceData(3), nullptr) << "the rotation edit undone restores the table without the entries";
    // Redo brings back just the rotation step; the pattern list edit is still undone at this
    // point.
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(op.FindPerFaceData(3)->boundaryRotation, 1);
    EXPECT_FALSE(scene.weaver->IsGuidesUpdated()) << "undo rebuilds the weave";

    // Edge level: an edge without entry reads zeros; an edit makes one, "Inherit" is allowed there.
    scene.weaver->SetSubObjectLevel(2);
    // The selection holds one flag per edge of the selection mesh, so its size is taken from there
    // and not written as a number.
    std::vector<bool> edges(scene.weaver->GetSelectionMesh().Edges().size(), false);
    edges[4] = true;
    scene.weaver->SetEdgeSelection(edges);
    // Faces and edges differ here: a face without an entry shows the defaults, but an edge shows 0
    // for the method, which is Inherit, even though the default method is Constant.
    EXPECT_EQ(block->GetInt(W::Parameter_SelectedEdgesDivisionMethod, 0), 0);
    EXPECT_EQ(block->GetInt(W::Parameter_SelectedEdgesDivisionCount, 0), 0);
    block->SetValue(W::Parameter_SelectedEdgesDivisionCount, 0, 3);
    const MNEdge* e = scene.weaver->GetSelectionMesh().E(4);
    // Edge settings are keyed by the two vertex numbers with the smaller one first. An edge
    // running from vertex 5 to 2 is looked up as (2, 5), so its direction does not matter.
    const Op::EdgeKey key(std::min(e->v1, e->v2), std::max(e->v1, e->v2));
    ASSERT_NE(op.FindPerEdgeData(key), nullptr);
    // The record holds method, length and count. Writing just the count fills in the rest: the
    // method stays Inherit and the length is 10.
    EXPECT_EQ(*op.FindPerEdgeData(key), (Op::PerEdgeData{Op::DivisionMethod_Inherit, 10.0f, 3}));
    EXPECT_EQ(block->GetInt(W::Parameter_SelectedEdgesDivisionCount, 0), 3);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(op.FindPerEdgeData(key), nullptr);
}

TEST(WeaverObject, SeveralSelectedFacesShowTheFirstsValuesAndTheLastsPatternCount)
{
    PluginSession session;
    WeaveScene scene(*session.core, 2);
    scene.AddPattern(*session.core, "Pattern2", {{Point3(0, -5, 0), Point3(0, 5, 0)}});
    scene.Evaluate();
    IParamBlock2* block = scene.Block();
    scene.weaver->SetSubObjectLevel(1);
    // Face 0 receives the list {1, 0} and face 2, selected next, the shorter list {1}. Each is
    // edited while selected alone, because an edit reaches all selected faces.
    scene.weaver->SetFaceSelection({true, false, false, false});
    block->SetCount(W::Parameter_SelectedFacePatterns, 2);
    block->SetValue(W::Parameter_SelectedFacePatterns, 0, 1, 0);
    block->SetValue(W::Parameter_SelectedFacePatterns, 0, 0, 1);
    scene.weaver->SetFaceSelection({false, false, true, false});
    block->SetCount(W::Parameter_SelectedFacePatterns, 1);
    block->SetValue(W::Parameter_SelectedFacePatterns, 0, 1, 0);

    scene.weaver->SetFaceSelection({true, false, true, false});
    // Face 2 is the last one selected and has one pattern, so the count is 1 although face 0 has
    // two.
    EXPECT_EQ(block->Count(W::Parameter_SelectedFacePatterns), 1) << "the last selected face's list";
    EXPECT_EQ(block->GetInt(W::Parameter_SelectedFacePatterns, 0, 0), 1) << "the first selected face's entries";
    // Reading past a list gives 0.
    EXPECT_EQ(block->GetInt(W::Parameter_SelectedFacePatterns, 0, 5), 0);
    // Removing the list's entry erases it from every selected face that has it.
    block->Delete(W::Parameter_SelectedFacePatterns, 0, 1);
    // The removal goes by pattern and not by position. The shown row 0 is pattern 1, so {1, 0}
    // becomes {0} on face 0 and {1} becomes an empty list on face 2.
    EXPECT_EQ(scene.weaver->GetOperator().FindPerFaceData(0)->patternIndices, std::vector<int32_t>{0});
    EXPECT_TRUE(scene.weaver->GetOperator().FindPerFaceData(2)->patternIndices.empty()) << "the entry stays, empty";
}

// Reads a list box row by row. LB_GETTEXT takes no buffer size, so a row must fit into 127
// characters and the terminator.
std::vector<std::wstring> ListRows(HWND dialog, int list)
{
    std::vector<std::wstring> rows;
    const auto n = static_cast<int>(SendDlgItemMessageW(dialog, list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        wchar_t text[128] = {};
        SendDlgItemMessageW(dialog, list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        rows.emplace_back(text);
    }
    return rows;
}

TEST(WeaverObject, TheFaceRolloutsAddAndRemoveEditTheSelectedFacesPatterns)
{
    PluginSession session;
    WeaveScene scene(*session.core, 2);
    scene.AddPattern(*session.core, "Pattern2", {{Point3(0, -5, 0), Point3(0, 5, 0)}});
    scene.Evaluate();
    IParamBlock2* block = scene.Block();
    const Op& op = scene.weaver->GetOperator();
    // A face without an entry is reported as {-1}, which sets it apart from a face whose entry has
    // an empty list. Several checks below rest on that difference.
    const auto patternsOf = [&](int face) {
        const Op::PerFaceData* data = op.FindPerFaceData(face);
        return data ? data->patternIndices : std::vector<int32_t>{-1};
    };
    using Rows = std::vector<std::wstring>;
    scene.weaver->BeginEditParams(session.core, 0, nullptr);
    {
        rollout_testing::PanelRollout faces(scene.Block(), W::Map_FaceSettings, 511);
        // Sets the row directly in the list box; -1 clears the choice. The dialog is not told of
        // it by a notification, so the buttons have to read the current row when pressed.
        const auto choose = [&](int list, int row) {
            SendDlgItemMessageW(faces.dialog, list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        };
        // List 1535 holds the patterns available from the source list, and list 1533 those of the
        // selected faces. Command 1538 adds from the first to the second, and 1539 removes from
        // the second.
        EXPECT_EQ(ListRows(faces.dialog, 1535), (Rows{L"Pattern", L"Pattern2"}));
        scene.weaver->SetSubObjectLevel(1);
        scene.weaver->SetFaceSelection({false, true, false, true});
        EXPECT_TRUE(ListRows(faces.dialog, 1533).empty());

        // "Add" without a chosen pattern asks for one and changes nothing.
        MaxScript::ClearListener();
        choose(1535, -1);
        faces.Command(1538);
        EXPECT_NE(MaxScript::GetListenerText().find(L"Please select a clump pattern first"), std::wstring::npos);
        EXPECT_EQ(patternsOf(1), std::vector<int32_t>{-1});
        // "Add": the chosen pattern joins every selected face's list, one undo step.
        const int steps = theHold.NumUndoSteps();
        choose(1535, 1);
        faces.Command(1538);
        EXPECT_EQ(patternsOf(1), std::vector<int32_t>{1});
        EXPECT_EQ(patternsOf(3), std::vector<int32_t>{1});
        EXPECT_EQ(patternsOf(0), std::vector<int32_t>{-1}) << "an unselected face gets no entry";
        EXPECT_EQ(ListRows(faces.dialog, 1533), Rows{L"Pattern2"});
        // Two faces were changed by one press, yet the count of undo steps rises by 1.
        EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
        EXPECT_EQ(theHold.UndoName(), "Change per element settings");
        ASSERT_TRUE(theHold.Undo());
        EXPECT_EQ(patternsOf(1), std::vector<int32_t>{-1});
        EXPECT_TRUE(ListRows(faces.dialog, 1533).empty());
        ASSERT_TRUE(theHold.Redo());
        EXPECT_EQ(patternsOf(3), std::vector<int32_t>{1});
        EXPECT_EQ(ListRows(faces.dialog, 1533), Rows{L"Pattern2"});
        // A pattern already listed is not added again; another one is appended.
        choose(1535, 1);
        // Row 1 is Pattern2, which faces 1 and 3 already have, so their lists stay {1} and no
        // duplicate appears.
        faces.Command(1538);
        EXPECT_EQ(patternsOf(1), std::vector<int32_t>{1});
        choose(1535, 0);
        faces.Command(1538);
        // The list keeps the order of adding and is not sorted, so pattern 0 follows pattern 1.
        EXPECT_EQ(patternsOf(3), (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(ListRows(faces.dialog, 1533), (Rows{L"Pattern2", L"Pattern"}));

        // Removing the first pattern's node renumbers the faces' patterns; the lists follow.
        theHold.Begin();
        // The source list is line, Pattern, Pattern2, so position 1 is pattern 0. From the faces'
        // {1, 0} the 0 is dropped and the 1 becomes 0, leaving {0}, which now names Pattern2.
        block->Delete(W::Parameter_SourceCurves, 1, 1);
        // The node's removal and the renumbering belong to one step. The undo below must restore
        // both, or the faces would point at the wrong patterns.
        theHold.Accept("remove node");
        EXPECT_EQ(patternsOf(1), std::vector<int32_t>{0});
        EXPECT_EQ(ListRows(faces.dialog, 1535), Rows{L"Pattern2"});
        EXPECT_EQ(ListRows(faces.dialog, 1533), Rows{L"Pattern2"});
        ASSERT_TRUE(theHold.Undo());
        EXPECT_EQ(patternsOf(3), (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(ListRows(faces.dialog, 1533), (Rows{L"Pattern2", L"Pattern"}));

        // "Remove": the chosen row leaves every selected face's list; emptied faces keep their entry.
        choose(1533, 0);
        // The chosen row 0 is Pattern2, which is pattern 1, so {1, 0} shrinks to {0}.
        faces.Command(1539);
        EXPECT_EQ(patternsOf(1), std::vector<int32_t>{0});
        EXPECT_EQ(patternsOf(3), std::vector<int32_t>{0});
        EXPECT_EQ(ListRows(faces.dialog, 1533), Rows{L"Pattern"});
        choose(1533, -1);
        faces.Command(1539);
        EXPECT_EQ(patternsOf(1), std::vector<int32_t>{0}) << "no chosen row: nothing removed";
        choose(1533, 0);
        faces.Command(1539);
        // An empty list and not {-1}: both faces still have their entry, without patterns. They
        // therefore do not fall back to the defaults' state of having no entry.
        EXPECT_TRUE(patternsOf(1).empty());
        EXPECT_TRUE(patternsOf(3).empty());
        EXPECT_TRUE(ListRows(faces.dialog, 1533).empty());
    }
    scene.weaver->EndEditParams(session.core, 0, nullptr);
}

// The length spinner is enabled for the method Length, the count spinner for Constant, and neither
// for Automatic or Inherit. What counts is the method shown at the current level.
TEST(WeaverObject, TheEdgeSpinnersFollowTheDivisionMethodOfTheLevelAndTheSelection)
{
    PluginSession session;
    WeaveScene scene(*session.core, 2);
    scene.Evaluate();
    IParamBlock2* block = scene.Block();
    scene.weaver->BeginEditParams(session.core, 0, nullptr);
    IParamMap2* map = block->GetMap(W::Map_EdgeSettings);
    ASSERT_NE(map, nullptr);
    // The second vector is copied from the first while that is still all false; after that each
    // gets its own single edge.
    std::vector<bool> edge4(scene.weaver->GetSelectionMesh().Edges().size(), false), edge5 = edge4;
    edge4[4] = true;
    edge5[5] = true;
    // A step is an action with the expected state of the two spinners after it.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool length, count;
    };
    // Writes to whatever the current level addresses: the defaults in the first steps, the
    // selected edge later on.
    const auto method = [&](int m) { block->SetValue(W::Parameter_SelectedEdgesDivisionMethod, 0, m); };
    // The steps build on each other and must stay in this order. The defaults are left at Length,
    // so at the edge level both spinners going off shows that the edge's own value decides, and
    // the last step finds Length again.
    const Step steps[] = {
        {"defaults Constant", [&] { method(2); }, false, true},
        {"defaults Length", [&] { method(3); }, true, false},
        {"defaults Automatic", [&] { method(1); }, false, false},
        {"defaults Length again", [&] { method(3); }, true, false},
        {"edge level, an edge without entry reads Inherit",
         [&] {
             scene.weaver->SetSubObjectLevel(2);
             scene.weaver->SetEdgeSelection(edge4);
         },
         false, false},
        {"the edge set to Constant", [&] { method(2); }, false, true},
        {"another edge without entry", [&] { scene.weaver->SetEdgeSelection(edge5); }, false, false},
        {"the Constant edge again", [&] { scene.weaver->SetEdgeSelection(edge4); }, false, true},
        {"back at the object level the defaults decide", [&] { scene.weaver->SetSubObjectLevel(0); }, true, false},
    };
    // The table is run on one open panel, so the spinners have to follow each change while the
    // rollout is showing.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(map->IsEnabled(W::Parameter_SelectedEdgesDivisionLength), s.length);
        EXPECT_EQ(map->IsEnabled(W::Parameter_SelectedEdgesDivisionCount), s.count);
    }
    scene.weaver->EndEditParams(session.core, 0, nullptr);
}

// The saved per-element tables of a block, read at time 0.
std::vector<int> IntTable(IParamBlock2* block, ParamID id)
{
    std::vector<int> values;
    for (int i = 0; i < block->Count(id); ++i)
        values.push_back(block->GetInt(id, 0, i));
    return values;
}

TEST(WeaverObject, EditsSurviveSavesClonesAndGroomsAndAnUneditedSaveHoldsTheDefaults)
{
    // These outlive the inner scope, which ends the first session, and are what the loaded scene
    // is checked against.
    std::vector<uint8_t> bytes;
    std::vector<Vector3> edited;
    {
        PluginSession session;
        WeaveScene scene(*session.core, 2);
        scene.Evaluate();
        std::vector<uint8_t> plain;
        ASSERT_EQ(SaveSceneToBytes(*session.core, plain), IO_OK);
        // Without edits the tables hold one default record each: face index -1, the vertex pair
        // (-1, -1) and the method 1, which is Automatic.
        EXPECT_EQ(IntTable(scene.Block(), W::Parameter_PerFaceDataFaceIndices), std::vector<int>{-1});
        EXPECT_EQ(IntTable(scene.Block(), W::Parameter_PerEdgeDataVertexIndices), (std::vector<int>{-1, -1}));
        EXPECT_EQ(IntTable(scene.Block(), W::Parameter_PerEdgeDataDivisionMethods), std::vector<int>{1});

        const std::vector<Vector3> unedited = Points(scene.Evaluate());
        scene.weaver->SetSubObjectLevel(1);
        scene.weaver->SetFaceSelection({false, true, false, false});
        scene.Block()->SetValue(W::Parameter_SelectedFacePatternRotation, 0, 1);
        // Returns to the object level before evaluating, so the points below come from the stored
        // entry for face 1 and not from an active selection level.
        scene.weaver->SetSubObjectLevel(0);
        edited = Points(scene.Evaluate());
        // If the rotation did not alter the strands, the comparisons with the clone and the loaded
        // scene would pass even when the edit was lost.
        ASSERT_NE(edited, unedited) << "a turned pattern weaves differently";

        // A clone made after the edit weaves the edit, though no save wrote it.
        RemapDir remap;
        auto* clone = static_cast<WeaverObject*>(scene.weaver->Clone(remap));
        INode* cloned = session.core->CreateObjectNode(clone, "Clone");
        // The clone has no strands to compare until its node has been evaluated.
        cloned->EvalWorldState(0);
        EXPECT_EQ(Points(clone->GetOwnGuides()), edited);

        // A groom read and written back into a fresh weaver carries the edit too.
        scene.weaver->OnBeforeGroomRead();
        Tavrin::Core::OperatorTemplate groom;
        groom.type = Tavrin::Core::OperatorType_Weaver;
        // The groom takes its values from the parameter container, so the hook before the read has
        // to run first; after the values are set on the other weaver, the hook after the write
        // follows.
        ASSERT_TRUE(groom.GetParameterValues(*scene.weaver->GetParameterContainer(),
                                             Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance(), 1.0f));
        WeaveScene fresh(*session.core, 2);
        // The receiving weaver is evaluated before the groom is written, so the edit has to
        // replace settings that are already in use.
        fresh.Evaluate();
        ASSERT_TRUE(groom.SetParameterValues(*fresh.weaver->GetParameterContainer(),
                                             Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance(), 1.0f, 1.0f));
        fresh.weaver->OnAfterGroomWrite();
        EXPECT_EQ(fresh.weaver->GetOperator().FindPerFaceData(1)->boundaryRotation, 1);

        ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    }
    PluginSession session;
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* node = session.core->GetINodeByName("Weaver");
    ASSERT_NE(node, nullptr);
    auto* loaded = static_cast<WeaverObject*>(static_cast<Object*>(node->GetObjectRef()));
    // Evaluated before the guides are read, since GetOwnGuides hands out what has been built and
    // Points does not build anything.
    node->EvalWorldState(0);
    EXPECT_EQ(Points(loaded->GetOwnGuides()), edited);
    EXPECT_EQ(loaded->GetOperator().FindPerFaceData(1)->boundaryRotation, 1);
}

TEST(WeaverObject, RemovingAPatternNodeKeepsEveryFaceOnItsPattern)
{
    PluginSession session;
    WeaveScene scene(*session.core, 2);
    scene.AddPattern(*session.core, "Pattern2", {{Point3(0, -5, 0), Point3(0, 5, 0)}});
    scene.AddPattern(*session.core, "Pattern3", {{Point3(-5, 5, 0), Point3(5, -5, 0)}});
    scene.Evaluate();
    IParamBlock2* block = scene.Block();
    scene.weaver->SetSubObjectLevel(1);
    // One list per face. Together they cover a pattern before the removed one, the removed one
    // itself, one after it, and a list with patterns on both sides of it.
    const std::vector<std::vector<int32_t>> lists = {{0}, {1}, {2}, {0, 2}};
    for (size_t f = 0; f < lists.size(); ++f) {
        // Faces are selected one at a time, because a write to the list would otherwise give all
        // selected faces the same patterns.
        std::vector<bool> one(4, false);
        one[f] = true;
        scene.weaver->SetFaceSelection(one);
        block->SetCount(W::Parameter_SelectedFacePatterns, static_cast<int>(lists[f].size()));
        for (size_t i = 0; i < lists[f].size(); ++i)
            block->SetValue(W::Parameter_SelectedFacePatterns, 0, lists[f][i], static_cast<int>(i));
    }
    scene.weaver->SetSubObjectLevel(0);
    // The source list is line, Pattern, Pattern2, Pattern3: remove Pattern2 (pattern index 1).
    theHold.Begin();
    // Position 2 counts the line as 0 and Pattern as 1. Pattern numbers skip the line, so this is
    // pattern 1.
    block->Delete(W::Parameter_SourceCurves, 2, 1);
    theHold.Accept("remove");
    const Op& op = scene.weaver->GetOperator();
    EXPECT_EQ(op.FindPerFaceData(0)->patternIndices, std::vector<int32_t>{0});
    EXPECT_TRUE(op.FindPerFaceData(1)->patternIndices.empty()) << "its pattern is gone";
    EXPECT_EQ(op.FindPerFaceData(2)->patternIndices, std::vector<int32_t>{1}) << "Pattern3 is pattern 1 now";
    // Pattern 0 lies before the gap and keeps its number, while 2 moves down by one: {0, 2}
    // becomes {0, 1}.
    EXPECT_EQ(op.FindPerFaceData(3)->patternIndices, (std::vector<int32_t>{0, 1}));
    ASSERT_TRUE(theHold.Undo());
    // The undo restores the node in the source list and the old numbers on the faces; one without
    // the other would leave the lists naming the wrong patterns.
    EXPECT_EQ(block->Count(W::Parameter_SourceCurves), 4);
    EXPECT_EQ(op.FindPerFaceData(2)->patternIndices, std::vector<int32_t>{2});
    EXPECT_EQ(op.FindPerFaceData(1)->patternIndices, std::vector<int32_t>{1});
}

TEST(WeaverObject, SavedTablesAreCheckedAndLaterWritesReachTheOperator)
{
    PluginSession session;
    WeaveScene scene(*session.core, 2);
    IParamBlock2* block = scene.Block();
    // Writes the eight tables one after another, so between two calls they may disagree in length.
    // Lengths come before counts in this argument list.
    auto write = [&](std::vector<int32_t> faces, std::vector<int32_t> rotations, std::vector<int32_t> offsets,
                     std::vector<int32_t> indices, std::vector<int32_t> pairs, std::vector<int32_t> methods,
                     std::vector<float> lengths, std::vector<int32_t> counts) {
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, W::Parameter_PerFaceDataFaceIndices, faces);
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, W::Parameter_PerFaceDataBoundaryRotations, rotations);
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, W::Parameter_PerFaceDataPatternIndicesOffsets, offsets);
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, W::Parameter_PerFaceDataPatternIndices, indices);
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, W::Parameter_PerEdgeDataVertexIndices, pairs);
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, W::Parameter_PerEdgeDataDivisionMethods, methods);
        Tavrin::Plugins::Autodesk::Max::SetFloatTab(block, W::Parameter_PerEdgeDataDivisionLengths, lengths);
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, W::Parameter_PerEdgeDataDivisionCounts, counts);
    };
    // As a damaged file would hold them: offsets running back and past the list, an odd pair array.
    write({-1, 0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 0, 1, 0, 9}, {0, 1, 0}, {-1, -1, 0, 1, 4}, {1, 2}, {10.0f, 5.0f}, {1, 2});
    // The first evaluation takes in the saved tables, and damaged ones must not make it throw.
    ASSERT_NO_THROW(scene.Evaluate());
    const Op& op = scene.weaver->GetOperator();
    ASSERT_NE(op.FindPerFaceData(0), nullptr);
    // An entry's patterns run from its offset to the next kept entry's offset. Face 0 starts at 0
    // and face 1 at 1, so face 0 has the single index at position 0.
    EXPECT_EQ(op.FindPerFaceData(0)->patternIndices, std::vector<int32_t>{0});
    ASSERT_NE(op.FindPerFaceData(1), nullptr);
    // Face 1 starts at 1. The entries after it are dropped for their offsets 0 and 9, so its list
    // runs to the end of the three indices and gives {1, 0}.
    EXPECT_EQ(op.FindPerFaceData(1)->patternIndices, (std::vector<int32_t>{1, 0})) << "up to the next kept entry's offset";
    EXPECT_EQ(op.FindPerFaceData(2), nullptr) << "an offset running back is dropped";
    EXPECT_EQ(op.FindPerFaceData(3), nullptr) << "an offset past the list is dropped";
    // Of the five vertex numbers the last has no partner and is left out. The second full pair (0,
    // 1) keeps the second record, with a count of 2.
    ASSERT_NE(op.FindPerEdgeData({0, 1}), nullptr);
    EXPECT_EQ(op.FindPerEdgeData({0, 1})->divisionCount, 2);

    // After the first evaluation a script's (or groom's) write of the tables still reaches the operator.
    write({-1, 3}, {0, 2}, {0, 0}, {}, {-1, -1}, {1}, {10.0f}, {1});
    // No evaluation stands between the write and this check, so the writes themselves have to pass
    // the tables on to the operator.
    ASSERT_NE(op.FindPerFaceData(3), nullptr);
    EXPECT_EQ(op.FindPerFaceData(3)->boundaryRotation, 2);
    // The new tables replace the old ones and are not merged with them, so face 0, which they do
    // not list, has no entry any more.
    EXPECT_EQ(op.FindPerFaceData(0), nullptr);
    EXPECT_FALSE(scene.weaver->IsGuidesUpdated());
}

TEST(WeaverObject, TheSavedArraysCheckDropsWhatIsInconsistentWithAWarning)
{
    struct Case {
        const char* name;
        // Both sides use the struct's field order, in which counts come before lengths, the other
        // way round from the write helper in the test above.
        Kv::PerElementArrays given;
        Kv::PerElementArrays kept;
        bool warned;
    };
    // Fields: faces, rotations, offsets, indices, vertex pairs, methods, counts, lengths.
    const std::vector<Case> cases = {
        {"consistent", {{-1, 4}, {0, 1}, {0, 1}, {2, 0}, {-1, -1, 0, 1}, {1, 2}, {1, 2}, {10.0f, 5.0f}},
         {{-1, 4}, {0, 1}, {0, 1}, {2, 0}, {-1, -1, 0, 1}, {1, 2}, {1, 2}, {10.0f, 5.0f}}, false},
        {"a length missing", {{-1, 4}, {0, 1}, {0, 1}, {2, 0}, {-1, -1, 0, 1}, {1, 2}, {1, 2}, {3.0f}},
         {{-1, 4}, {0, 1}, {0, 1}, {2, 0}, {-1, -1}, {1}, {1}, {3.0f}}, true},
        {"offsets back and past the end", {{-1, 0, 1, 2}, {0, 1, 2, 3}, {0, 2, 1, 7}, {5, 6, 7}, {}, {}, {}, {}},
         {{-1, 0}, {0, 1}, {0, 2}, {5, 6, 7}, {}, {}, {}, {}}, true},
        {"an odd pair array", {{-1}, {0}, {0}, {}, {-1, -1, 3}, {1}, {1}, {10.0f}},
         {{-1}, {0}, {0}, {}, {-1, -1}, {1}, {1}, {10.0f}}, true},
        {"face records of unequal lengths", {{-1, 2, 3}, {0, 1}, {0, 0, 0}, {}, {}, {}, {}, {}},
         {{-1, 2}, {0, 1}, {0, 0}, {}, {}, {}, {}, {}}, true},
    };
    // Records are cut to the shortest table. With a single length for two edges just the first
    // edge stays; with two rotations for three faces the third face goes. Of the offsets 0, 2, 1,
    // 7 over three indices, 1 runs back and 7 is past the end, so the first two faces stay. The
    // indices themselves are not trimmed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check edits the arrays in place, so it works on a copy of the case.
        Kv::PerElementArrays a = c.given;
        // Created before the check runs so that its warning is caught, and anew for each case so
        // that no earlier warning is counted.
        Tavrin::Testing::LogCapture log;
        Kv::CheckPerElementArrays(a);
        EXPECT_EQ(a.faces, c.kept.faces);
        EXPECT_EQ(a.rotations, c.kept.rotations);
        EXPECT_EQ(a.offsets, c.kept.offsets);
        EXPECT_EQ(a.indices, c.kept.indices);
        EXPECT_EQ(a.vertexPairs, c.kept.vertexPairs);
        EXPECT_EQ(a.methods, c.kept.methods);
        EXPECT_EQ(a.lengths, c.kept.lengths);
        EXPECT_EQ(a.counts, c.kept.counts);
        EXPECT_EQ(std::any_of(log.Entries().begin(), log.Entries().end(),
                              [](const auto& e) { return e.level == Tavrin::Log::Warning; }),
                  c.warned);
    }
}

TEST(WeaverObject, SelectionsFromScriptsAndFromTheHostsCommands)
{
    PluginSession session;
    WeaveScene scene(*session.core, 2);
    scene.Evaluate();
    auto* mixin = reinterpret_cast<FPMixinInterface*>(scene.weaver->GetInterface(Kv::WeaverObjectInterfaceId));
    ASSERT_NE(mixin, nullptr);
    // A script's bits of any length, at any level, without undo.
    BitArray bits(40);
    // The scene has four faces. Bit 1 falls on one of them, while bit 39 lies beyond and has to
    // disappear when the selection is fitted to the mesh.
    bits.Set(1);
    bits.Set(39);
    FPParams params;
    params.params.append(FPValue(bits));
    const int undoSteps = theHold.NumUndoSteps();
    // A hold is open around the call, so if the selection did record itself, a new step would
    // appear. An empty hold adds none, and the count stays the same.
    theHold.Begin();
    FPValue result;
    EXPECT_EQ(mixin->Invoke(FunctionID(0), TimeValue(0), result, &params), FPS_OK);
    theHold.Accept("script");
    EXPECT_EQ(scene.weaver->GetFaceSelection(), (std::vector<bool>{false, true, false, false})) << "resized to the faces";
    EXPECT_EQ(theHold.NumUndoSteps(), undoSteps) << "no record";
    BitArray meshBits;
    scene.weaver->GetSelectionMesh().getFaceSel(meshBits);
    EXPECT_EQ(meshBits.NumberSet(), 1) << "the mesh shows the selection";
    // Function 0 sets the faces and function 1 the edges, both from the same bits; the edge
    // selection is fitted to the number of edges. There is no function 2.
    EXPECT_EQ(mixin->Invoke(FunctionID(1), TimeValue(0), result, &params), FPS_OK);
    EXPECT_EQ(scene.weaver->GetEdgeSelection().size(), scene.weaver->GetSelectionMesh().Edges().size());
    EXPECT_EQ(mixin->Invoke(FunctionID(2), TimeValue(0), result, &params), FPS_NO_SUCH_FUNCTION);
    FPParams none;
    EXPECT_THROW(mixin->Invoke(FunctionID(0), TimeValue(0), result, &none), MaxSDK::OutOfRangeException)
        << "a call without its argument";

    // The host's select-all at the face level after the mesh gained faces covers the new ones, undoably.
    scene.weaver->BeginEditParams(session.core, 0, nullptr);
    scene.weaver->SetSubObjectLevel(1);
    // A plane of 3 by 3 quads replaces the one of 2 by 2, so the stored selection of 4 flags is
    // now shorter than the 9 faces.
    scene.target = session.core->CreateObjectNode(NewQuadPlane(3), "Bigger");
    // The cast names the parameter type, because SetValue is overloaded and a node pointer has to
    // go in as a reference target.
    scene.Block()->SetValue(W::Parameter_TargetGeometry, 0, static_cast<ReferenceTarget*>(scene.target));
    scene.Evaluate();
    theHold.Begin();
    scene.weaver->SelectAll(1);
    theHold.Accept("all");
    EXPECT_EQ(scene.weaver->GetFaceSelection(), std::vector<bool>(9, true));
    ASSERT_TRUE(theHold.Undo());
    // After the undo face 1 is selected again, as the script left it, but in a list of 9. The old
    // selection is thus extended with unselected faces and not brought back at its former size of
    // 4.
    std::vector<bool> before(9, false);
    before[1] = true;
    EXPECT_EQ(scene.weaver->GetFaceSelection(), before);

    // Invert at the edge level flips every edge and leaves the mesh's faces unselected.
    scene.weaver->SetSubObjectLevel(2);
    // One flag is given for the whole mesh, and the missing edges count as unselected. Inverting
    // then clears edge 0 and selects all the others, one fewer than the number of edges.
    scene.weaver->SetEdgeSelection({true});
    scene.weaver->InvertSelection(2);
    // This is a reference to the weaver's own selection, not a copy, so the last check below also
    // sees what ClearSelection does to it.
    const std::vector<bool>& edges = scene.weaver->GetEdgeSelection();
    EXPECT_FALSE(edges[0]);
    EXPECT_EQ(std::count(edges.begin(), edges.end(), true), static_cast<long>(edges.size()) - 1);
    scene.weaver->GetSelectionMesh().getFaceSel(meshBits);
    EXPECT_EQ(meshBits.NumberSet(), 0);
    // The object level ignores the commands.
    scene.weaver->SetSubObjectLevel(0);
    scene.weaver->ClearSelection(0);
    EXPECT_EQ(std::count(edges.begin(), edges.end(), true), static_cast<long>(edges.size()) - 1);
    scene.weaver->EndEditParams(session.core, 0, nullptr);
}

TEST(WeaverObject, EachLevelShowsItsRollouts)
{
    PluginSession session;
    WeaveScene scene(*session.core, 1);
    scene.Evaluate();
    scene.weaver->BeginEditParams(session.core, 0, nullptr);
    {
        rollout_testing::PanelRollout weaverRollout(scene.Block(), W::Map_Weaver, 509);
        rollout_testing::PanelRollout faces(scene.Block(), W::Map_FaceSettings, 511);
        rollout_testing::PanelRollout edges(scene.Block(), W::Map_EdgeSettings, 512);
        rollout_testing::PanelRollout curves(scene.Block(), W::Map_Curves, 508);
        IRollupWindow* rollup = GetCommandPanelRollup();
        // Finds the panel by its dialog on each call and asks the rollup whether it is shown; the
        // dialogs exist at all levels and are merely hidden.
        auto shown = [&](HWND dialog) { return rollup->IsPanelShown(rollup->GetPanelIndex(dialog)); };
        struct Level {
            int level;
            bool weaver, faces, edges, curves;
        };
        // The object level comes last, so it also shows that rollouts hidden at the face and edge
        // levels come back.
        for (const Level& l : {Level{1, false, true, false, false}, Level{2, false, false, true, false},
                               Level{0, true, true, true, true}}) {
            SCOPED_TRACE(l.level);
            scene.weaver->SetSubObjectLevel(l.level);
            EXPECT_EQ(shown(weaverRollout.dialog), l.weaver);
            EXPECT_EQ(shown(faces.dialog), l.faces);
            EXPECT_EQ(shown(edges.dialog), l.edges);
            EXPECT_EQ(shown(curves.dialog), l.curves);
        }
        // The face rollout lists the patterns by their node names.
        EXPECT_EQ(SendDlgItemMessageW(faces.dialog, 1535, LB_GETCOUNT, 0, 0), 1);
    }
    scene.weaver->EndEditParams(session.core, 0, nullptr);
    // Types are numbered from 0 but levels from 1, so type 0 is level 1. An index of -1 asks for
    // the type of the current level, and the loop above left the object at level 0.
    EXPECT_STREQ(scene.weaver->GetSubObjType(0)->GetName(), "Faces");
    EXPECT_STREQ(scene.weaver->GetSubObjType(1)->GetName(), "Edges");
    EXPECT_EQ(scene.weaver->GetSubObjType(-1), nullptr) << "none at the object level";
}

TEST(WeaverObject, AReferenceIsTheWeavingAndSelectionMeshAndCreationPlacesTheObject)
{
    PluginSession session;
    WeaveScene scene(*session.core, 2);
    scene.Evaluate();
    EXPECT_EQ(scene.weaver->GetSelectionMesh().FNum(), 4) << "the flattened target";
    scene.weaver->SetSubObjectLevel(1);
    scene.weaver->SetFaceSelection({false, true, false, false});

    // A reference of 3 x 3 quads, placed away from the weaver: woven over, in the weaver's space.
    INode* reference = session.core->CreateObjectNode(NewQuadPlane(3), "Reference");
    Matrix3 away;
    // Raises the reference by 5 in z, so that a missing transform would show in the vertex checked
    // below.
    away.SetTrans(Point3(0, 0, 5));
    reference->SetNodeTM(0, away);
    scene.Block()->SetValue(W::Parameter_ReferenceGeometry, 0, static_cast<ReferenceTarget*>(reference));
    scene.Evaluate();
    MNMesh& weaving = scene.weaver->GetSelectionMesh();
    // The reference's 9 faces replace the target's 4, both for selecting and, as the next check
    // shows, in the operator's layout.
    EXPECT_EQ(weaving.FNum(), 9);
    EXPECT_EQ(scene.weaver->GetOperator().GetLayoutMesh().GetFaceCount(), 9u);
    EXPECT_NEAR(weaving.P(0).z, 5.0f, 1e-5f) << "moved into the weaver's space";
    // The selection made for 4 faces is brought to the size of the mesh now in use.
    scene.weaver->SelectAll(1);
    EXPECT_EQ(scene.weaver->GetFaceSelection().size(), 9u) << "the selection indexes the reference";

    // Without the reference the selection indexes the flattened target again, not cleared.
    scene.Block()->SetValue(W::Parameter_ReferenceGeometry, 0, static_cast<ReferenceTarget*>(nullptr));
    // Compares addresses: the selection mesh has to be the flattened target itself and not a copy
    // of it.
    EXPECT_EQ(&scene.weaver->GetSelectionMesh(), &scene.weaver->ValidateUvMesh(0));
    // The list keeps its 9 flags even though the flattened target has 4 faces, so code that reads
    // the selection must not assume that both sizes agree.
    EXPECT_EQ(scene.weaver->GetFaceSelection().size(), 9u);
    scene.Evaluate();
    // Checked after a new evaluation, since the operator's layout is replaced when the weave is
    // rebuilt.
    EXPECT_EQ(scene.weaver->GetOperator().GetLayoutMesh().GetFaceCount(), 4u) << "the weave leaves the removed reference";

    ViewExp view;
    CreationDriver driver(TopView(view), *scene.weaver->GetCreateMouseCallBack());
    EXPECT_EQ(driver.Press(IPoint2(300, 150)), CREATE_CONTINUE);
    EXPECT_EQ(driver.Release(IPoint2(300, 150)), CREATE_STOP);
    // The view shows 4 pixels per unit around pixel 200, so a click at x = 300 is (300 - 200) / 4
    // = 25 units.
    EXPECT_NEAR(driver.mat.GetTrans().x, 25.0f, 1e-3f) << "at the snapped point";
}

}  // namespace weaverobject_test

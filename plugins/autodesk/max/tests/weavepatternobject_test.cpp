// The Weave Pattern object as the host uses it: made from the plug-in's descriptor and created by
// the mouse, its curves kept in the unit square and shown back where they were drawn, rebuilt by
// its parameters, drawn, hit-tested and bounded, its source list guarded by "Add" and "Add
// Multiple", cloned, saved and loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "operators/shaping/weavepattern.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/testing/scriptednodechooser.h"
#include "platform/max/testing/testshapes.h"
#include "platform/max/values/box3.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/weavepatternobject.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace weavepatternobject_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kv::WeavePatternObject;
using strandobjects_testing::PluginSession;
using Tavrin::Geometry::Vector3;
using Wp = WeavePatternObject::ParameterId;
using CoordinateSpace = Tavrin::Kavrilon::IHair::CoordinateSpace;

// Evaluates the node at time 0 before reading, so the returned points reflect the parameters and
// source curves as they stand at the call. The points are in object space, so the pattern node's
// own offset of (30, 20, 0) does not appear in them.
std::vector<Vector3> GuidePoints(WeavePatternObject& object, INode* node)
{
    node->EvalWorldState(0);
    Kv::Guides& guides = object.GetOwnGuides();
    std::vector<Vector3> points(static_cast<size_t>(guides.GetVertexCount()));
    guides.GetVertices(0, guides.GetVertexCount(), points.data(), CoordinateSpace::Object);
    return points;
}

// Replaces the whole node transform at time 0 with a pure translation; an earlier rotation or
// scale would not survive the call.
void Place(INode* node, const Point3& at)
{
    Matrix3 tm;
    tm.SetTrans(at);
    node->SetNodeTM(0, tm);
}

// A pattern with one source line, at the default size of 10 by 10. The pointers are plain
// references into the session's scene and nothing here deletes them, so the session has to outlive
// the struct.
struct PatternScene {
    explicit PatternScene(PluginSession& session)
    {
        // The cast goes through Object* first, so the step down to the derived class is one the
        // compiler can adjust for base class offsets.
        object = static_cast<WeavePatternObject*>(
            static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::WeavePatternObjectClassId)));
        node = session.core->CreateObjectNode(object, "Pattern");
        // Pattern and line get the same transform. The line's own coordinates are then also its
        // coordinates in the pattern's space, which lets the tests expect plain values such as -5
        // and 5.
        Place(node, Point3(30, 20, 0));
        // Drawn across the rectangle's middle in the pattern's own space.
        line = session.core->CreateObjectNode(testing_host::NewSplineShape({{Point3(-5, 0, 0), Point3(5, 0, 0)}}), "Line");
        Place(line, Point3(30, 20, 0));
        object->pblock->Append(Wp::Parameter_SourceCurves, 1, &line);
    }
    WeavePatternObject* object = nullptr;
    INode* node = nullptr;
    INode* line = nullptr;
};

// Collects the positions of the big box markers in drawing order. The points are returned as they
// were recorded, which for these tests means object space: an end of the line reads as x = 5, not
// 35.
std::vector<Point3> Markers(const GraphicsRecording& recording)
{
    std::vector<Point3> at;
    for (const DrawCall& call : recording.calls)
        if (call.kind == DrawCall::Marker && call.marker == BIG_BOX_MRKR)
            at.push_back(recording.Points(call)[0]);
    return at;
}

TEST(WeavePatternObject, ACurveIsStoredInTheUnitSquareAndShownWhereItWasDrawn)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PatternScene scene(session);
    ASSERT_NE(scene.object, nullptr);
    MSTR name;
    scene.object->GetClassName(name);
    EXPECT_EQ(name, "Weave Pattern");
    EXPECT_TRUE(scene.object->IsSubClassOf(Kv::GuidesObjectClassId));
    // Five samples over a length of 10 give steps of 10 / 4 = 2.5, so the expected x values are
    // -5, -2.5, 0, 2.5 and 5.
    scene.object->pblock->SetValue(Wp::Parameter_CurveSampleCount, 0, 5);

    const std::vector<Vector3> shown = GuidePoints(*scene.object, scene.node);
    ASSERT_EQ(shown.size(), 5u);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_NEAR((shown[i] - Vector3(-5.0f + 2.5f * static_cast<float>(i), 0, 0)).Length(), 0.0f, 1e-3f) << i;

    Interval valid = FOREVER;
    const Tavrin::Geometry::PolylineMesh& cell = scene.object->GetPattern(0, valid).GetCurves();
    ASSERT_EQ(cell.GetStripCount(), 1u);
    // The unit square maps x to (x + width / 2) / width and y likewise with the height. The line's
    // start (-5, 0) becomes (0 + 0 / 10, 5 / 10) = (0, 0.5), and its end (5, 0) becomes (1, 0.5).
    EXPECT_NEAR((cell.GetVertex(0) - Vector3(0, 0.5f, 0)).Length(), 0.0f, 1e-5f);
    EXPECT_NEAR((cell.GetVertex(4) - Vector3(1, 0.5f, 0)).Length(), 0.0f, 1e-5f);

    // The same as the pattern operator run directly on the curve in the object's space.
    std::vector<Tavrin::Plugins::MaxCurve> curves;
    std::vector<std::shared_ptr<NURBSSet>> sets;
    Tavrin::Plugins::Autodesk::Max::GetShapeCurves(scene.line->EvalWorldState(0).obj, 0, curves, sets);
    Tavrin::Plugins::Kavrilon::WeavePattern direct;
    // The identity stands for the line's transform relative to the pattern, which holds because
    // both nodes were placed alike. The sample count of 5 and the 10 by 10 size must match the
    // object's parameters for the results to agree.
    ASSERT_TRUE(direct.SetCurves({&curves[0]}, {Tavrin::Plugins::ToMatrix34(Matrix3())}, 5, 10.0f, 10.0f));
    // Compared exactly, without a tolerance: the object has to pass the operator the same numbers
    // as the direct call does.
    EXPECT_EQ(direct.GetCurves().Vertices(), cell.Vertices());
}

// Checks the two kinds of parameter separately: a size changes the rectangle and the unit-square
// curve, while the sample count changes the strands and leaves the rectangle alone.
TEST(WeavePatternObject, SizeAndSampleCountRebuildWhatTheyName)
{
    PluginSession session;
    PatternScene scene(session);
    IParamBlock2* block = scene.object->pblock;
    block->SetValue(Wp::Parameter_CurveSampleCount, 0, 3);
    ASSERT_EQ(GuidePoints(*scene.object, scene.node).size(), 3u);
    // Corner 1 lies at (width / 2, height / 2), so the default size of 10 by 10 puts it at (5, 5).
    EXPECT_EQ(scene.object->GetShapeMesh(0).P(1), Point3(5, 5, 0));

    block->SetValue(Wp::Parameter_Width, 0, 20.0f);
    EXPECT_EQ(scene.object->GetShapeMesh(0).P(1), Point3(10, 5, 0)) << "the rectangle follows the width";
    Interval valid = FOREVER;
    const auto& cell = scene.object->GetPattern(0, valid).GetCurves();
    // With a width of 20 the line's start maps to (-5 + 10) / 20 = 0.25. Mapping back gives 0.25 *
    // 20 - 10 = -5, which is why the shown strand below has not moved.
    EXPECT_NEAR(cell.GetVertex(0).x(), 0.25f, 1e-5f) << "the curve is a half of the wider rectangle";
    const std::vector<Vector3> wide = GuidePoints(*scene.object, scene.node);
    EXPECT_NEAR(wide.front().x(), -5.0f, 1e-4f) << "and is still shown where it was drawn";

    block->SetValue(Wp::Parameter_CurveSampleCount, 0, 7);
    EXPECT_EQ(GuidePoints(*scene.object, scene.node).size(), 7u);
    EXPECT_EQ(scene.object->GetShapeMesh(0).P(1), Point3(10, 5, 0));

    // Moving the drawn curve moves the pattern once the list reports a change.
    Place(scene.line, Point3(30, 22, 0));
    // The count is already 7, so this write leaves the value unchanged; the next one, to 3, is a
    // real change and brings the rebuild that reads the line's new place.
    block->SetValue(Wp::Parameter_CurveSampleCount, 0, 7);
    block->SetValue(Wp::Parameter_CurveSampleCount, 0, 3);
    // The line now sits at y = 22 and the pattern at y = 20, so in the pattern's space the curve
    // runs at y = 2.
    EXPECT_NEAR(GuidePoints(*scene.object, scene.node).front().y(), 2.0f, 1e-4f);
}

TEST(WeavePatternObject, TheRectangleIsDrawnHitAndBoundedAndBoundaryEndsMarkedAtTheObjectLevel)
{
    PluginSession session;
    PatternScene scene(session);
    ViewExp view;
    view.SetSize(400, 300);
    ViewCamera camera;
    camera.perspective = false;
    camera.orthoWidth = 100.0f;
    // The view shifts by the negated node position, which brings the pattern's centre to the
    // middle of the 400 by 300 screen. A width of 100 units over 400 pixels makes one unit 4
    // pixels.
    camera.viewTM = TransMatrix(Point3(-30.0f, -20.0f, -100.0f));
    view.SetCamera(camera);

    scene.object->Display(0, scene.node, &view, 0);
    const GraphicsRecording& drawn = view.getGW()->Recording();
    std::vector<Point3> markers = Markers(drawn);
    ASSERT_EQ(markers.size(), 2u) << "both ends of the line lie on the rectangle's sides";
    EXPECT_NEAR(std::min(markers[0].x, markers[1].x), -5.0f, 1e-4f);
    EXPECT_NEAR(std::max(markers[0].x, markers[1].x), 5.0f, 1e-4f);
    size_t rectangleLines = 0;
    // Picks out two-point polylines that run level at y = 5 or y = -5. The source line runs at y =
    // 0 and the upright sides change y, so neither is counted.
    for (const DrawCall& call : drawn.calls)
        if (call.kind == DrawCall::Polyline && call.count == 2 && std::abs(drawn.Points(call)[0].y) == 5.0f &&
            drawn.Points(call)[1].y == drawn.Points(call)[0].y)
            ++rectangleLines;
    EXPECT_EQ(rectangleLines, 2u) << "the top and bottom sides of the rectangle";
    EXPECT_EQ(view.getGW()->getRndLimits(), static_cast<DWORD>(GW_WIREFRAME | GW_Z_BUFFER)) << "the limits are given back";

    // The rectangle's corner (away from the curve) is a hit at the object level only.
    IPoint2 corner(200 - 4 * 5 + 1, 150 - 4 * 5 + 1);
    EXPECT_EQ(scene.object->HitTest(0, scene.node, POINT_RGN, 0, 0, &corner, &view), 1);
    scene.object->SetSubObjectLevel(1);
    EXPECT_EQ(scene.object->HitTest(0, scene.node, POINT_RGN, 0, 0, &corner, &view), 0);
    // The recording accumulates over calls to Display, so the two markers from the first drawing
    // would still be found without this.
    view.getGW()->ClearRecording();
    scene.object->Display(0, scene.node, &view, 0);
    EXPECT_TRUE(Markers(view.getGW()->Recording()).empty());
    scene.object->SetSubObjectLevel(0);

    // Boxes hold the rectangle as well as the strands; the world box sits at the node.
    scene.object->pblock->SetValue(Wp::Parameter_Height, 0, 30.0f);
    Box3 local, world;
    scene.object->GetLocalBoundBox(0, scene.node, &view, local);
    scene.object->GetWorldBoundBox(0, scene.node, &view, world);
    // The strand alone would give a box without height in y; the rectangle of 10 by 30 widens it
    // to 15 on either side. The world box is the same one moved by (30, 20, 0): y runs from -15 +
    // 20 = 5 to 15 + 20 = 35.
    EXPECT_EQ(local.pmin, Point3(-5, -15, 0));
    EXPECT_EQ(local.pmax, Point3(5, 15, 0));
    EXPECT_EQ(world.pmin, Point3(25, 5, 0));
    EXPECT_EQ(world.pmax, Point3(35, 35, 0));
}

TEST(WeavePatternObject, SourceCurvesTakeShapesOnlyOnceAndNeverThePatternItself)
{
    PluginSession session;
    PatternScene scene(session);
    Interface* core = session.core;
    INode* other = core->CreateObjectNode(testing_host::NewSplineShape({{Point3(0, -5, 0), Point3(0, 5, 0)}}), "Other");
    INode* ball = core->CreateObjectNode(static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID)), "Ball");
    const ParamDef& def = scene.object->pblock->GetDesc()->GetParamDef(Wp::Parameter_SourceCurves);
    ASSERT_NE(def.validator, nullptr);
    struct Case {
        const char* name;
        INode* node;
        bool accepted;
    };
    // Each candidate goes to the validator on its own and the list is not changed in between, so
    // the order of the cases does not matter. The pattern itself must be refused because it would
    // otherwise depend on its own output.
    for (const Case& c : {Case{"another shape", other, true}, Case{"the listed line", scene.line, false},
                          Case{"a mesh", ball, false}, Case{"the pattern itself", scene.node, false}}) {
        PB2Value v;
        v.r = c.node;
        EXPECT_EQ(def.validator->Validate(v, scene.object, Wp::Parameter_SourceCurves, 0) != FALSE, c.accepted) << c.name;
    }

    // The rollout's dialog exists only while parameters are being edited, so this call comes
    // before the PanelRollout, and the inner scope ends the helper before EndEditParams closes the
    // panel.
    scene.object->BeginEditParams(core, 0, nullptr);
    {
        rollout_testing::PanelRollout rollout(scene.object->pblock, 0, 510);
        ASSERT_NE(rollout.dialog, nullptr);
        ScriptedNodeChooser chooser;
        // Three names are queued, but the chooser offers just the nodes the validator would
        // accept. "Ball" is a mesh and "Line" is listed already, so the list grows from 1 to 2.
        chooser.QueueChoice({"Other", "Ball", "Line"});
        rollout.Command(1522);
        ASSERT_EQ(chooser.shown.size(), 1u);
        EXPECT_EQ(chooser.shown[0].title, "Add Curve Object(s)");
        EXPECT_EQ(chooser.shown[0].buttonText, "Add Curves");
        EXPECT_FALSE(chooser.shown[0].singleSelect);
        EXPECT_EQ(chooser.shown[0].offered, std::vector<std::string>{"Other"});
        ASSERT_EQ(scene.object->pblock->Count(Wp::Parameter_SourceCurves), 2);
        EXPECT_EQ(scene.object->pblock->GetINode(Wp::Parameter_SourceCurves, 0, 1), other);
        rollout.Command(1522);  // nobody picks: nothing added
        EXPECT_EQ(scene.object->pblock->Count(Wp::Parameter_SourceCurves), 2);
    }
    scene.object->EndEditParams(core, 0, nullptr);
}

// The first session is closed before the second one loads, so what the loaded object shows can
// come from the saved bytes alone.
TEST(WeavePatternObject, CreatedByTheMouseClonedSavedAndLoaded)
{
    std::vector<uint8_t> bytes;
    std::vector<Vector3> before;
    {
        PluginSession session;
        PatternScene scene(session);
        ViewExp view;
        view.SetSize(400, 300);
        ViewCamera camera;
        camera.perspective = false;
        // Here 40 units span 400 pixels, or 10 pixels per unit, with the origin at pixel (200,
        // 150). A press at x = 250 is therefore 5 units and the release at x = 300 is 10.
        camera.orthoWidth = 40.0f;
        camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
        view.SetCamera(camera);
        CreationDriver driver(view, *scene.object->GetCreateMouseCallBack());
        driver.Move(IPoint2(250, 150));
        EXPECT_EQ(driver.Press(IPoint2(250, 150)), CREATE_CONTINUE);
        EXPECT_NEAR(driver.mat.GetTrans().x, 5.0f, 1e-3f) << "placed at the first point";
        driver.Move(IPoint2(300, 150));
        EXPECT_EQ(driver.Release(IPoint2(300, 150)), CREATE_STOP);
        EXPECT_NEAR(driver.mat.GetTrans().x, 10.0f, 1e-3f) << "placed where the second point went";

        scene.object->pblock->SetValue(Wp::Parameter_Width, 0, 14.0f);
        before = GuidePoints(*scene.object, scene.node);
        ASSERT_FALSE(before.empty());
        RemapDir remap;
        auto* clone = static_cast<WeavePatternObject*>(scene.object->Clone(remap));
        INode* cloned = session.core->CreateObjectNode(clone, "Clone");
        // The clone must stand where the original does. Its source line is placed relative to its
        // node, so a clone left at the origin would show its points shifted by (30, 20, 0).
        Place(cloned, Point3(30, 20, 0));
        EXPECT_EQ(GuidePoints(*clone, cloned), before);
        ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    }
    PluginSession session;
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    // Pointers from the first session mean nothing here, so the node is looked up by the name it
    // was saved under.
    INode* node = session.core->GetINodeByName("Pattern");
    ASSERT_NE(node, nullptr);
    auto* loaded = static_cast<WeavePatternObject*>(static_cast<Object*>(node->GetObjectRef()));
    EXPECT_EQ(GuidePoints(*loaded, node), before);
}

}  // namespace weavepatternobject_test

// The Edit Guides modifier in the viewport as the host uses it: opened in the panel at a level,
// drawn into the recording window (a picture per level for review), hit by clicks, selecting by
// hit records over nodes that share it, reporting the gizmo's centres and frames, and transformed
// by the host's sub-object modes.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/rasterizer.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/scenefile/chunkstreamsmax.h"
#include "plugins/autodesk/max/tests/generationtesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace egviewport_test {

using namespace strandobjects_testing;
namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using EG = Kv::EditGuidesModifier;
using Tavrin::Kavrilon::IHair;
using Space = IHair::CoordinateSpace;
using Tavrin::Plugins::ToPoint3;

// The expected numbers in the flat-guide tests follow from these two counts: ids 200 to 204, roots
// at x = -40, -20, 0, 20 and 40, tips at y = 20. Changing either one means reworking those
// literals.
constexpr int kStrands = 5;
// The last index, kPoints - 1, is the tip; with points 5 apart it lies 20 units from the root.
constexpr int kPoints = 5;
const Point3 kYellow(1.0f, 1.0f, 0.0f);
// Expected for a strand that is frozen, even when it is selected as well.
const Point3 kFrozenGrey(0.2f, 0.2f, 0.2f);

// Strand s: root at (20s - 40, 0, 0), its points 5 apart along +y; ids 200 + s; channel 0 (the
// selection weight) 0.
void FillFlatGuides(Kv::Hair& hair)
{
    // For example strand 3 has its root at x = 20 * 3 - 40 = 20 and its tip at (20, 20, 0), which
    // is why the hit tests aim at x = 20 for strand 3.
    FillStraight(hair, kStrands, kPoints, [](int s, int p) { return Vector3(20.0f * s - 40.0f, 5.0f * p, 0.0f); });
    // Selected, frozen and hidden strands are named by id in these tests, not by index, so strand
    // s has to be addressed as 200 + s.
    hair.SetUsesStrandIds(true);
    std::vector<int32_t> ids;
    for (int s = 0; s < kStrands; ++s)
        ids.push_back(200 + s);
    hair.SetStrandIds(0, kStrands, ids.data());
    // The channel has to exist before the tests write weights to it through SetStrandChannelData.
    hair.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
}

// An orthographic top view, one world unit per pixel: world (x, y) at pixel (320 + x, 240 - y).
void TopView(ViewExp& view)
{
    // The width of 640 world units matches the 640 pixels set below, which gives the scale of one.
    // Changing one without the other breaks PixelOf and the drag distances in the tests.
    ViewCamera camera;
    camera.perspective = false;
    camera.orthoWidth = 640.0f;
    // Moving the world by -100 in z puts the eye at z = +100 looking down, so a root whose z axis
    // points up faces the camera.
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    view.SetSize(640, 480);
    view.SetCamera(camera);
}

// Screen y grows downward, hence the subtraction. World (40, 20, 0), the tip of strand 4, becomes
// pixel (360, 220). World z is dropped because the view looks straight along it.
IPoint2 PixelOf(const Point3& world) { return IPoint2(320 + int(std::lround(world.x)), 240 - int(std::lround(world.y))); }

// Baked guides on nodes, each with the one modifier (instanced over several nodes); optionally a
// second Edit Guides above it, so that the first is not the topmost.
struct ViewScene {
    // Builds one stack per node around a single modifier instance. The nodes share the modifier's
    // parameters, while each stack has its own ModContext and so its own edit data.
    ViewScene(PluginSession& session, int nodes = 1, bool coveredAbove = false) : core(*session.core)
    {
        // CreateInstance hands back an untyped pointer, so it is cast to the Modifier base first
        // and then down to the concrete class; one direct cast would not adjust the address
        // between the two.
        modifier = static_cast<EG*>(static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
        for (int i = 0; i < nodes; ++i) {
            auto* object = static_cast<Kv::GuidesObject*>(
                static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, Kv::BakedGuidesObjectClassId)));
            FillFlatGuides(object->GetOwnGuides());
            IDerivedObject* stack = core.CreateDerivedObject(object);
            // The tested modifier goes on first. A second one added later lands above it and
            // pushes it from index 0 to index 1, which the context lookup below accounts for.
            stack->AddModifier(modifier);
            if (coveredAbove)
                stack->AddModifier(static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
            stacks.push_back(stack);
            this->nodes.push_back(core.CreateObjectNode(stack, ("Guides" + std::to_string(i)).c_str()));
            // Modifier indices count from the top of the stack, so the tested modifier is at 1
            // when covered and at 0 otherwise.
            contexts.push_back(stack->GetModContext(coveredAbove ? 1 : 0));
        }
        TopView(view);
        // The mouse driver works through the host's active viewport, while Display and HitTest are
        // given the scene's own view. Both get the same camera so that PixelOf holds for either.
        TopView(core.GetActiveViewExp());
        // The modifier has to have run once on each stack before a test reaches its data through
        // DataOf or Guides.
        for (INode* node : this->nodes)
            node->EvalWorldState(0);
    }
    // Leaves the host without pushed command modes and without an edited object, so a second scene
    // in the same session starts from a clean panel.
    ~ViewScene()
    {
        // The modes go while the modifier is still the edited object; the panel is closed after
        // that.
        while (core.GetCommandStackSize() > 0)
            core.PopCommandMode();
        if (open)
            core.SetCurEditObject(nullptr);
    }
    // Can be called again to switch levels: the modifier is put into the panel the first time, and
    // later calls change the level. The nodes are evaluated afterwards, so a test asks for
    // Guides() again and repeats any state it had set straight on the output.
    void Open(int level)
    {
        if (!open)
            core.SetCurEditObject(modifier);
        open = true;
        // Set on each call, because whether a modifier below the top draws its strands is judged
        // against the end result being shown.
        core.SetShowEndResult(TRUE);
        core.SetSubObjectLevel(level);
        for (INode* node : nodes)
            node->EvalWorldState(0);
    }
    // Gives null when the context holds no data of this type, which is why some tests assert the
    // guides or the data before using them.
    EG::Data* DataOf(int node = 0) { return dynamic_cast<EG::Data*>(contexts[static_cast<size_t>(node)]->localData); }
    // Dereferences the data unchecked, so the node has to be evaluated first. The guides returned
    // are the modifier's output at time 0, and writes to them bypass the recorded edits.
    Kv::Hair* Guides(int node = 0) { return DataOf(node)->GetOutputGuides(0); }
    // Calls the modifier directly instead of redrawing the host's viewport, so a test chooses the
    // window that records the drawing.
    int Display(ViewExp& on, int node = 0)
    {
        return modifier->Display(0, nodes[static_cast<size_t>(node)], &on, 0, contexts[static_cast<size_t>(node)]);
    }

    // The destructor still uses this reference, so the session has to outlive the scene; the tests
    // declare it first for that reason.
    Interface& core;
    EG* modifier = nullptr;
    // The stacks, nodes and contexts run parallel: index i is the same node in all three.
    std::vector<IDerivedObject*> stacks;
    std::vector<INode*> nodes;
    std::vector<ModContext*> contexts;
    ViewExp view;
    // Tells Open whether the modifier is already in the panel, and the destructor whether there is
    // an edit to close.
    bool open = false;
};

// Sorts the ids so that comparisons do not depend on the order in which the strands were selected.
std::vector<int32_t> SelectedOf(const IHair& hair)
{
    std::vector<int32_t> ids(static_cast<size_t>(hair.GetSelectedStrandIdCount()));
    if (!ids.empty())
        hair.GetSelectedStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Reads exactly kPoints points, so it suits the flat guides and not strands of some other length.
std::vector<Vector3> PointsOf(const IHair& hair, int strand)
{
    std::vector<Vector3> points(kPoints);
    hair.GetStrandPoints(strand, 0, kPoints, points.data(), Space::Object);
    return points;
}

// A negative marker matches calls of the kind whatever their marker. The pointers lead into the
// window's recording, so they have to be used before it is cleared or drawn into again.
std::vector<const DrawCall*> CallsOf(const GraphicsWindow& gw, DrawCall::Kind kind, int marker = -1)
{
    std::vector<const DrawCall*> out;
    for (const DrawCall& call : gw.Recording().calls)
        if (call.kind == kind && (marker < 0 || call.marker == marker))
            out.push_back(&call);
    return out;
}

// Checks that the picture can be rendered and written, not what it shows. The names are fixed, so
// a later run overwrites the earlier pictures in the temporary directory.
void SavePicture(const ViewExp& view, const std::string& name)
{
    const std::filesystem::path png = std::filesystem::temp_directory_path() / ("kavrilon-editguides-" + name + ".png");
    EXPECT_TRUE(RenderViewportToPng(view, png.string(), ViewportStyle::Wireframe));
}

// Keeps what the modifier reports in the order of the calls, with the id passed along, so a test
// can check how many centres or frames came and for which strand.
struct Collected : SubObjAxisCallback {
    void Center(Point3 c, int id) override { centres.push_back({c, id}); }
    void TM(Matrix3 tm, int id) override { frames.push_back({tm, id}); }
    std::vector<std::pair<Point3, int>> centres;
    std::vector<std::pair<Matrix3, int>> frames;
};

TEST(EditGuidesViewport, EachLevelDrawsItsStateColoursControlPointsAndNothingAtTheObjectLevel)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // A second Edit Guides sits above, since the topmost one leaves the strands to the end result
    // and there would be no lines to count.
    ViewScene scene(session, 1, true);
    struct Case {
        int level;
        // Expected counts. Level 2 has one control point for each of the five strands, the hidden
        // one included, and two influence ends for each of the two selected strands, which makes
        // 4.
        size_t strands, controlPoints, influenceEnds;
    };
    // Strand 2 is hidden, strand 1 frozen and selected, strand 0 selected.
    const Case cases[] = {{0, 0, 0, 0}, {1, 4, 0, 0}, {2, 4, 5, 4}, {3, 4, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        scene.Open(c.level);
        Kv::Hair* guides = scene.Guides();
        ASSERT_NE(guides, nullptr);
        // The states are set straight on the output guides, after Open has evaluated them, so they
        // are repeated for each level. Strand 1 is in two lists on purpose, to show which colour
        // wins.
        const int32_t selected[] = {200, 201}, frozen[] = {201}, hidden[] = {202};
        guides->SetSelectedStrandIds(selected, 2);
        guides->SetFrozenStrandIds(frozen, 1);
        guides->SetHiddenStrandIds(hidden, 1);
        if (c.level == 2) {
            // The control points are made from the current guides before one can be selected.
            // Update follows the selection so that what is drawn matches it.
            scene.DataOf()->ControlPoints().Initialize(*guides, *scene.DataOf());
            scene.DataOf()->ControlPoints().SelectControlPoint(0);
            scene.DataOf()->ControlPoints().Update(*guides, *scene.DataOf());
        }
        GraphicsWindow* gw = scene.view.getGW();
        // The window keeps adding to its recording, so without this the calls of the previous
        // level would be counted again.
        gw->ClearRecording();
        EXPECT_EQ(scene.Display(scene.view), 0);
        const auto strands = CallsOf(*gw, DrawCall::Polyline);
        ASSERT_EQ(strands.size(), c.strands);
        if (c.strands == 4) {
            // Index order without the hidden strand: selected, frozen (grey wins), then the gizmo colour.
            EXPECT_EQ(strands[0]->lineColor, kYellow);
            EXPECT_EQ(strands[1]->lineColor, kFrozenGrey);
            EXPECT_EQ(strands[2]->lineColor, GetUIColor(COLOR_GIZMOS));
            EXPECT_EQ(strands[3]->lineColor, GetUIColor(COLOR_GIZMOS));
            EXPECT_EQ(gw->Recording().Points(*strands[3])[0], Point3(40.0f, 0.0f, 0.0f));
        }
        const auto points = CallsOf(*gw, DrawCall::Marker, 13);
        ASSERT_EQ(points.size(), c.controlPoints) << "hidden strands show their control points";
        if (c.controlPoints > 0) {
            EXPECT_EQ(points[0]->lineColor, Point3(1.0f, 0.0f, 0.0f)) << "selected control point";
            EXPECT_EQ(points[2]->lineColor, Point3(1.0f, 1.0f, 0.0f));
            // Control points are not skipped for hidden strands, so here index 4 is strand 4,
            // unlike the line list above, where strand 4 is at index 3.
            EXPECT_EQ(gw->Recording().Points(*points[4])[0], Point3(40.0f, 20.0f, 0.0f)) << "the default point is the tip";
        }
        const auto ends = CallsOf(*gw, DrawCall::Marker, 14);
        EXPECT_EQ(ends.size(), c.influenceEnds) << "two influence ends per selected strand";
        for (const DrawCall* end : ends) {
            EXPECT_EQ(end->lineColor, Point3(0.0f, 1.0f, 1.0f));
        }
        SavePicture(scene.view, "level" + std::to_string(c.level));
    }
}

TEST(EditGuidesViewport, TheTopmostModifierAndAllHiddenGuidesDrawNoStrands)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    {
        // Lives in its own block so that its destructor closes the panel before the covered scene
        // opens in the same session.
        ViewScene topmost(session);
        topmost.Open(1);
        topmost.view.getGW()->ClearRecording();
        topmost.Display(topmost.view);
        EXPECT_TRUE(CallsOf(*topmost.view.getGW(), DrawCall::Polyline).empty()) << "the end result shows them";
    }
    ViewScene covered(session, 1, true);
    covered.Open(1);
    const int32_t all[] = {200, 201, 202, 203, 204};
    covered.Guides()->SetHiddenStrandIds(all, kStrands);
    covered.view.getGW()->ClearRecording();
    covered.Display(covered.view);
    // Stricter than the check above: with every guide hidden there may be no call of any kind,
    // markers included.
    EXPECT_TRUE(covered.view.getGW()->Recording().calls.empty());
    // Hidden gizmo: nothing either.
    covered.Guides()->SetHiddenStrandIds(nullptr, 0);
    covered.modifier->GetParamBlock(0)->SetValue(EG::Parameter_HideGuidesGizmo, 0, 1);
    covered.view.getGW()->ClearRecording();
    covered.Display(covered.view);
    EXPECT_TRUE(CallsOf(*covered.view.getGW(), DrawCall::Polyline).empty());
}

TEST(EditGuidesViewport, HiddenBackFacingRootsAreNotDrawnAndRotatedStrandsShowTheirTick)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session, 1, true);
    scene.Open(1);
    // The flip is written to the current output before each drawing, so the count does not depend
    // on whether the parameter change in between made the guides anew.
    const auto strandsDrawn = [&] {
        Kv::Hair* guides = scene.Guides();
        // Half a turn about x takes the root's z axis from +z to -z, away from the camera above.
        // There is no translation, so strand 1 also moves to the origin, which does not matter for
        // a count of lines.
        Matrix3 flipped = RotateXMatrix(3.14159265f);
        guides->SetStrandTransform(1, flipped);
        scene.view.getGW()->ClearRecording();
        scene.Display(scene.view);
        return CallsOf(*scene.view.getGW(), DrawCall::Polyline).size();
    };
    EXPECT_EQ(strandsDrawn(), static_cast<size_t>(kStrands));
    scene.modifier->GetParamBlock(0)->SetValue(EG::Parameter_HideBackFacingGuides, 0, 1);
    // One of the five strands is turned away, so 4 lines remain.
    EXPECT_EQ(strandsDrawn(), static_cast<size_t>(kStrands - 1)) << "the root turned away is hidden";
    scene.modifier->GetParamBlock(0)->SetValue(EG::Parameter_HideBackFacingGuides, 0, 0);
    // Rotations: each drawn root adds its two-point tick.
    Kv::Hair* guides = scene.Guides();
    // Switched on before the angles are written; the tick belongs to strands that carry a
    // rotation.
    guides->SetUsesStrandRotations(true);
    std::vector<float> angles(kStrands, 0.5f);
    guides->SetStrandRotations(0, kStrands, angles.data());
    scene.view.getGW()->ClearRecording();
    scene.Display(scene.view);
    size_t ticks = 0;
    // The strands have five points, so a polyline of exactly two points can be told apart as a
    // tick.
    for (const DrawCall* call : CallsOf(*scene.view.getGW(), DrawCall::Polyline))
        ticks += call->count == 2 ? 1 : 0;
    EXPECT_EQ(ticks, static_cast<size_t>(kStrands));
}

TEST(EditGuidesViewport, HitTestsPickRootsAtTheRootsLevelAndLogControlPointsAtTheStrandsLevel)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session);
    ViewExp& view = scene.view;
    // Clears the hit list before each probe, so the number of logged hits belongs to this probe
    // alone. The return value is the modifier's own answer, which can differ from the number of
    // logged hits.
    const auto hitAt = [&](const Point3& world, int flags = 0) {
        view.ClearSubObjHitList();
        IPoint2 p = PixelOf(world);
        return scene.modifier->HitTest(0, scene.nodes[0], POINT_RGN, 0, flags, &p, &view, scene.contexts[0]);
    };
    // At the object level and at the brush level a click right on a root is neither answered nor
    // logged.
    for (const int level : {0, 3}) {
        scene.Open(level);
        EXPECT_EQ(hitAt(Point3(20.0f, 0.0f, 0.0f)), 0) << level;
        EXPECT_EQ(view.NumSubObjHits(), 0) << level;
    }
    scene.Open(1);
    // Kept from before the first hit, to show that HitTest puts back the limits it changes while
    // testing.
    const DWORD limits = view.getGW()->getRndLimits();
    EXPECT_EQ(hitAt(Point3(20.0f, 0.0f, 0.0f)), 1);
    ASSERT_EQ(view.NumSubObjHits(), 1);
    // The record carries the strand's index, not its id: x = 20 is strand 3, since 20 * 3 - 40 =
    // 20.
    EXPECT_EQ(view.GetSubObjHitList().First()->hitInfo, 3u);
    EXPECT_EQ(view.GetSubObjHitList().First()->modContext, scene.contexts[0]);
    EXPECT_EQ(view.getGW()->getRndLimits(), limits) << "the render limits come back";
    // y = 12 lies between the points at y = 10 and y = 15, so this hits the segment and not a
    // point.
    EXPECT_EQ(hitAt(Point3(20.0f, 12.0f, 0.0f)), 1) << "the strand's line is hit too";
    // Halfway between strands 3 and 4, 10 pixels from either.
    EXPECT_EQ(hitAt(Point3(30.0f, 12.0f, 0.0f)), 0);
    // Only unselected: strand 3 selected is not hit.
    const int32_t three[] = {203};
    scene.Guides()->SetSelectedStrandIds(three, 1);
    EXPECT_EQ(hitAt(Point3(20.0f, 0.0f, 0.0f), HIT_UNSELONLY), 0);
    EXPECT_EQ(hitAt(Point3(20.0f, 0.0f, 0.0f), HIT_SELONLY), 1);

    // Turned away from the camera: picked unless back-facing roots are culled.
    Kv::Hair* guides = scene.Guides();
    Matrix3 flipped = RotateXMatrix(3.14159265f);
    // A rotation alone would put the root at the origin. The translation keeps it under the pixel
    // that is clicked.
    flipped.SetTrans(Point3(20.0f, 0.0f, 0.0f));
    guides->SetStrandTransform(3, flipped);
    // Makes sure the set-up is what the clicks below assume: strand 3 turned away, strand 4 facing
    // the camera. The inverse of the view transform takes camera space to world space.
    ASSERT_TRUE(guides->IsStrandBackFacing(3, scene.nodes[0]->GetObjectTM(0), Inverse(view.GetAffineTM())));
    ASSERT_FALSE(guides->IsStrandBackFacing(4, scene.nodes[0]->GetObjectTM(0), Inverse(view.GetAffineTM())));
    EXPECT_EQ(hitAt(Point3(20.0f, 0.0f, 0.0f)), 1);
    // Governs picking; the drawing of back-facing roots has a parameter of its own, used in the
    // drawing test.
    scene.modifier->GetParamBlock(0)->SetValue(EG::Parameter_IgnoreBackFacingGuides, 0, 1);
    // After the parameter change the guides are fetched and flipped again, so the miss below is
    // due to the culling and not to a root that has turned back.
    guides = scene.Guides();
    guides->SetStrandTransform(3, flipped);
    EXPECT_EQ(hitAt(Point3(20.0f, 0.0f, 0.0f)), 0);
    EXPECT_EQ(hitAt(Point3(40.0f, 0.0f, 0.0f)), 1) << "a root facing the camera still is";
    scene.modifier->GetParamBlock(0)->SetValue(EG::Parameter_IgnoreBackFacingGuides, 0, 0);

    // The strands level tests control points only: the tip's hit is logged, the answer counts none.
    scene.Open(2);
    guides = scene.Guides();
    scene.DataOf()->ControlPoints().Initialize(*guides, *scene.DataOf());
    // A caller at this level has to read the hit list, because the answer stays 0 even when a
    // control point is hit.
    EXPECT_EQ(hitAt(Point3(40.0f, 20.0f, 0.0f)), 0);
    ASSERT_EQ(view.NumSubObjHits(), 1);
    // With one control point per strand the control point index equals the strand index, so the
    // tip of strand 4 is 4.
    EXPECT_EQ(view.GetSubObjHitList().First()->hitInfo, 4u);
    EXPECT_EQ(hitAt(Point3(40.0f, 0.0f, 0.0f)), 0);
    EXPECT_EQ(view.NumSubObjHits(), 0) << "no root at this level";
}

TEST(EditGuidesViewport, TheBrushIsDrawnOnlyInTheViewportItLastHovered)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session);
    scene.Open(3);
    ViewExp other;
    TopView(other);
    // The window handles are plain numbers; all that matters is that they differ and that one
    // equals the brush's host window.
    HWND hovered = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x51));
    scene.view.SetHWnd(hovered);
    other.SetHWnd(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x52)));
    auto& brush = scene.modifier->brushParameters;
    // A brush type has to be chosen before there is a brush to draw, as the assertion below
    // confirms.
    brush.SetBrushType(1);
    ASSERT_NE(brush.GetBrush(), nullptr);
    brush.hostWindow = hovered;
    // Counts both kinds of line, so the result holds whichever of them the brush is drawn with.
    // Strand lines are counted too and are compared against a view without the brush.
    const auto brushCalls = [](const GraphicsWindow& gw) {
        return CallsOf(gw, DrawCall::WPolyline).size() + CallsOf(gw, DrawCall::Polyline).size();
    };
    for (const bool active : {false, true}) {
        brush.brushModeActive = active;
        for (ViewExp* v : {&scene.view, &other}) {
            v->getGW()->ClearRecording();
            scene.Display(*v);
        }
        // The other view shows the same guides without the brush, so its line count is what the
        // strands alone contribute.
        const size_t strands = CallsOf(*other.getGW(), DrawCall::Polyline).size();
        EXPECT_EQ(CallsOf(*other.getGW(), DrawCall::WPolyline).size(), 0u) << active;
        if (!active) {
            EXPECT_EQ(brushCalls(*scene.view.getGW()), strands);
            continue;
        }
        ASSERT_GT(brushCalls(*scene.view.getGW()), strands);
        for (const DrawCall* call : CallsOf(*scene.view.getGW(), DrawCall::WPolyline)) {
            EXPECT_EQ(call->rndLimits & GW_Z_BUFFER, 0u) << "drawn over the guides";
        }
        // The brush switches the depth test off for its own lines; if that stayed off, whatever is
        // drawn next would ignore depth.
        EXPECT_NE(scene.view.getGW()->getRndLimits() & GW_Z_BUFFER, 0u) << "and the limit restored";
        SavePicture(scene.view, "brush");
    }
    // Switched off by hand before the scene is torn down, because the test set it without going
    // through the brush's command mode.
    brush.brushModeActive = false;
}

TEST(EditGuidesViewport, TheRotateDragLineShowsAtTheRootsLevel)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session);
    scene.Open(1);
    Kv::RotateStrandsDrag& drag = scene.modifier->rotateStrandsDrag;
    // Sets the drag state directly, as it would stand in the middle of a drag, so no mouse events
    // are needed: active, then the two ends of the line.
    drag = {true, Point3(0.0f, 0.0f, 0.0f), Point3(10.0f, 10.0f, 0.0f)};
    scene.view.getGW()->ClearRecording();
    scene.Display(scene.view);
    // One circle at each end of the line.
    EXPECT_EQ(CallsOf(*scene.view.getGW(), DrawCall::Marker, CIRCLE_MRKR).size(), 2u);
    const auto lines = CallsOf(*scene.view.getGW(), DrawCall::Polyline);
    ASSERT_FALSE(lines.empty());
    // The drag line is the last polyline drawn, after any strand lines, and has just its two ends.
    EXPECT_EQ(lines.back()->count, 2u);
    drag = {};
}

// ---- selection ----

TEST(EditGuidesSubObject, ClicksSelectOnTheFirstHitDataOrOnEveryDataWithAll)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session, 2);
    scene.Open(1);
    // The records alternate between the nodes: strand 1 of the first, strand 2 of the second, then
    // strand 3 of the first. This shows whether a walk over the log finds the right data for each
    // record.
    HitLog log;
    log.LogHit(scene.nodes[0], scene.contexts[0], 5, 1);
    log.LogHit(scene.nodes[1], scene.contexts[1], 5, 2);
    log.LogHit(scene.nodes[0], scene.contexts[0], 5, 3);
    // Without the all flag just the first record acts: strand 3 stays unselected although it
    // belongs to the same data.
    scene.modifier->SelectSubComponent(log.First(), TRUE, FALSE);
    EXPECT_EQ(SelectedOf(*scene.Guides(0)), (std::vector<int32_t>{201}));
    EXPECT_TRUE(SelectedOf(*scene.Guides(1)).empty());
    // With the flag the whole log is followed. Strand 1 is already selected and stays so; strand 3
    // and the second node's strand 2 join it.
    scene.modifier->SelectSubComponent(log.First(), TRUE, TRUE);
    EXPECT_EQ(SelectedOf(*scene.Guides(0)), (std::vector<int32_t>{201, 203}));
    EXPECT_EQ(SelectedOf(*scene.Guides(1)), (std::vector<int32_t>{202}));
    // Invert outweighs the FALSE passed for selecting. The three logged strands are all selected,
    // so toggling empties both data.
    scene.modifier->SelectSubComponent(log.First(), FALSE, TRUE, TRUE);
    EXPECT_TRUE(SelectedOf(*scene.Guides(0)).empty()) << "invert toggles";
    EXPECT_TRUE(SelectedOf(*scene.Guides(1)).empty());

    // Undo and redo of a click through the host's select mode.
    theHold.ClearStack();
    CommandModeDriver mouse;
    session.core->PushCommandMode(session.core->GetTransformModes().select);
    // The origin is the root of strand 2, at pixel (320, 240).
    mouse.Click(PixelOf(Point3(0.0f, 0.0f, 0.0f)));
    EXPECT_EQ(SelectedOf(*scene.Guides(0)), (std::vector<int32_t>{202}));
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    theHold.Undo();
    EXPECT_TRUE(SelectedOf(*scene.Guides(0)).empty());
    theHold.Redo();
    EXPECT_EQ(SelectedOf(*scene.Guides(0)), (std::vector<int32_t>{202}));
}

TEST(EditGuidesSubObject, ControlPointClicksSelectTheirStrandWhileAnyOfItsPointsIsSelected)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session);
    scene.Open(2);
    EG::Data* data = scene.DataOf();
    // With two per strand, control point k of strand s has index 2 * s + k, so indices 2 and 3
    // both belong to strand 1.
    data->ControlPoints().SetCountPerStrand(*scene.Guides(), *data, 2);
    HitLog first, second;
    first.LogHit(scene.nodes[0], scene.contexts[0], 5, 2);   // strand 1, its first control point
    second.LogHit(scene.nodes[0], scene.contexts[0], 5, 3);  // strand 1, its second
    scene.modifier->SelectSubComponent(first.First(), TRUE, FALSE);
    // Selecting adds to what is selected; the first point stays selected, which the steps below
    // depend on.
    scene.modifier->SelectSubComponent(second.First(), TRUE, FALSE);
    EXPECT_EQ(SelectedOf(*scene.Guides()), (std::vector<int32_t>{201}));
    scene.modifier->SelectSubComponent(first.First(), FALSE, FALSE);
    EXPECT_EQ(SelectedOf(*scene.Guides()), (std::vector<int32_t>{201})) << "its second point is still selected";
    scene.modifier->SelectSubComponent(second.First(), FALSE, FALSE);
    EXPECT_TRUE(SelectedOf(*scene.Guides()).empty());

    // Invert flips control points at this level: strand 1's first point only was selected.
    scene.modifier->SelectSubComponent(first.First(), TRUE, FALSE);
    scene.modifier->InvertSelection(2);
    // Ten entries for five strands of two points. Point 2 was the one selected, so it is the one
    // off after inverting.
    std::vector<bool> expected(10, true);
    expected[2] = false;
    EXPECT_EQ(data->ControlPoints().GetSelection(), expected);
    // Strand 1 is still listed, because the inversion selected its other point, index 3.
    EXPECT_EQ(SelectedOf(*scene.Guides()), (std::vector<int32_t>{200, 201, 202, 203, 204}));
    scene.modifier->ClearSelection(2);
    EXPECT_TRUE(SelectedOf(*scene.Guides()).empty());
    EXPECT_EQ(data->ControlPoints().GetSelection(), std::vector<bool>(10, false));
}

// Levels 1 and 3 share the strand selection but treat it differently: at the brush level selecting
// all and clearing leave it alone, while inverting works.
TEST(EditGuidesSubObject, InvertSelectAllAndClearActPerLevel)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session);
    scene.Open(1);
    HitLog log;
    log.LogHit(scene.nodes[0], scene.contexts[0], 5, 0);
    scene.modifier->SelectSubComponent(log.First(), TRUE, FALSE);
    scene.modifier->InvertSelection(1);
    EXPECT_EQ(SelectedOf(*scene.Guides()), (std::vector<int32_t>{201, 202, 203, 204}));
    scene.Open(3);
    // Read after Open, so it is what the brush level starts from: ids 201 to 204.
    const std::vector<int32_t> kept = SelectedOf(*scene.Guides());
    scene.modifier->SelectAll(3);
    EXPECT_EQ(SelectedOf(*scene.Guides()), kept);
    scene.modifier->ClearSelection(3);
    EXPECT_EQ(SelectedOf(*scene.Guides()), kept);
    scene.modifier->InvertSelection(3);
    EXPECT_EQ(SelectedOf(*scene.Guides()), (std::vector<int32_t>{200})) << "the brush level inverts strands";
    scene.Open(1);
    scene.modifier->SelectAll(1);
    EXPECT_EQ(SelectedOf(*scene.Guides()).size(), static_cast<size_t>(kStrands));
    scene.modifier->ClearSelection(1);
    EXPECT_TRUE(SelectedOf(*scene.Guides()).empty());
    EXPECT_EQ(scene.modifier->NumSubObjTypes(), 3);
    ASSERT_NE(scene.modifier->GetSubObjType(0), nullptr);
    EXPECT_STREQ(scene.modifier->GetSubObjType(0)->GetName(), "Roots");
    // Types are indexed from 0 while levels count from 1. The index -1 asks for the type of the
    // current level, and level 1 is open, so this is Roots as well.
    EXPECT_STREQ(scene.modifier->GetSubObjType(-1)->GetName(), "Roots");
    // One past the last type gives null instead of an error.
    EXPECT_EQ(scene.modifier->GetSubObjType(3), nullptr);
}

// ---- centres and frames of the gizmo ----

TEST(EditGuidesSubObject, CentresAndFramesFollowTheModeAndIgnorePartlySelectedStrands)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session);
    // An offset node makes world and object space differ, so a result that left out the node's
    // transform would be wrong by (5, 7).
    scene.nodes[0]->SetNodeTM(0, TransMatrix(Point3(5.0f, 7.0f, 0.0f)));
    scene.Open(1);
    Kv::Hair* guides = scene.Guides();
    const int32_t chosen[] = {200, 202, 204};
    guides->SetSelectedStrandIds(chosen, 3);
    // Three strands are selected, but strand 2 has weight 0.5 and so is only partly selected. The
    // gizmo is expected to use strands 0 and 4.
    const float weights[] = {1.0f, 0.0f, 0.5f, 0.0f, 1.0f};
    guides->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, kStrands, weights);
    // Runs one of the two callbacks into a fresh collector, so results of earlier calls do not add
    // up.
    const auto collect = [&](bool frames) {
        Collected c;
        if (frames)
            scene.modifier->GetSubObjectTMs(&c, 0, scene.nodes[0], scene.contexts[0]);
        else
            scene.modifier->GetSubObjectCenters(&c, 0, scene.nodes[0], scene.contexts[0]);
        return c;
    };
    // The move mode: one centre at the middle of roots 0 and 4, one frame at their mean.
    ASSERT_EQ(session.core->GetCommandMode()->ID(), CID_SUBOBJMOVE);
    Collected one = collect(false);
    ASSERT_EQ(one.centres.size(), 1u);
    // Roots 0 and 4 are at x = -40 and x = 40. Their middle is the origin, which the node moves to
    // (5, 7, 0).
    EXPECT_NEAR((one.centres[0].first - Point3(5.0f, 7.0f, 0.0f)).Length(), 0.0f, 1e-4f);
    one = collect(true);
    ASSERT_EQ(one.frames.size(), 1u);
    EXPECT_NEAR((one.frames[0].first.GetTrans() - Point3(5.0f, 7.0f, 0.0f)).Length(), 0.0f, 1e-4f);
    EXPECT_NEAR((Normalize(one.frames[0].first.GetRow(2)) - Point3(0.0f, 0.0f, 1.0f)).Length(), 0.0f, 1e-4f);
    // The rotate mode: each root of its own.
    session.core->SetCommandMode(session.core->GetTransformModes().rotate);
    Collected each = collect(false);
    // Two and not three: this count is where leaving out the half-weighted strand 2 shows.
    ASSERT_EQ(each.centres.size(), 2u);
    // The id passed with a centre is the strand's index, 4, and not its position among the
    // reported ones, which is 1.
    EXPECT_EQ(each.centres[1].second, 4);
    EXPECT_NEAR((each.centres[1].first - Point3(45.0f, 7.0f, 0.0f)).Length(), 0.0f, 1e-4f);
    each = collect(true);
    ASSERT_EQ(each.frames.size(), 2u);
    EXPECT_EQ(each.frames[1].second, 4);
    // Transforms apply from left to right: the strand's frame to object space first, then the
    // node's object transform to the world.
    const Matrix3 world = guides->StrandTransform(4) * scene.nodes[0]->GetObjectTM(0);
    EXPECT_NEAR((each.frames[1].first.GetTrans() - world.GetTrans()).Length(), 0.0f, 1e-4f) << "in world space";

    // The strands level: the selected control points; with none there is no frame to report.
    scene.Open(2);
    guides = scene.Guides();
    // Open evaluated the node again, so the selection and the weights are put back on the current
    // output.
    guides->SetSelectedStrandIds(chosen, 3);
    guides->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, kStrands, weights);
    EG::Data* data = scene.DataOf();
    data->ControlPoints().Initialize(*guides, *data);
    data->ControlPoints().ClearSelection();
    EXPECT_TRUE(collect(true).frames.empty());
    EXPECT_TRUE(collect(false).centres.empty());
    data->ControlPoints().SelectControlPoint(0);
    data->ControlPoints().SelectControlPoint(4);
    Collected tips = collect(true);
    ASSERT_EQ(tips.frames.size(), 1u);
    // The selected tips are at (-40, 20) and (40, 20). Their mean (0, 20) plus the node's (5, 7)
    // gives (5, 27).
    EXPECT_NEAR((tips.frames[0].first.GetTrans() - Point3(5.0f, 27.0f, 0.0f)).Length(), 0.0f, 1e-4f)
        << "the mean of the tips, not their sum over the strands";
    tips = collect(false);
    ASSERT_EQ(tips.centres.size(), 1u);
    EXPECT_NEAR((tips.centres[0].first - Point3(5.0f, 27.0f, 0.0f)).Length(), 0.0f, 1e-4f);
}

// ---- transforms ----

TEST(EditGuidesSubObject, AControlPointDragIsOneUndoStepAndACancelLeavesTheGuidesAsTheyWere)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session);
    scene.Open(2);
    EG::Data* data = scene.DataOf();
    HitLog log;
    log.LogHit(scene.nodes[0], scene.contexts[0], 5, 4);
    // The control points have to exist before the hit is applied, since the record's 4 is taken as
    // a control point index at this level.
    data->ControlPoints().Initialize(*scene.Guides(), *data);
    scene.modifier->SelectSubComponent(log.First(), TRUE, FALSE);
    ASSERT_EQ(SelectedOf(*scene.Guides()), (std::vector<int32_t>{204}));
    // Without length preservation a move is linear in the drag, so steps and one move agree.
    scene.modifier->GetParamBlock(0)->SetValue(EG::Parameter_UseIK, 0, 0);
    scene.modifier->GetParamBlock(0)->SetValue(EG::Parameter_OptimizeStrandGeometry, 0, 0);
    const std::vector<Vector3> before = PointsOf(*scene.Guides(), 4);
    const std::vector<Vector3> untouched = PointsOf(*scene.Guides(), 3);
    // Drops the steps of the set-up above, so the counts below cover the drags alone.
    theHold.ClearStack();
    CommandModeDriver mouse;
    const IPoint2 tip = PixelOf(Point3(40.0f, 20.0f, 0.0f));
    // The drag in one step, then undone, gives what the drag in steps must give.
    mouse.Press(tip);
    mouse.Release(IPoint2(tip.x + 10, tip.y));
    // The reference for the stepped drag. The assertion that follows shows that the tip really
    // moved, so the comparison is not between two unmoved strands.
    const std::vector<Vector3> once = PointsOf(*scene.Guides(), 4);
    ASSERT_GT(once[kPoints - 1].x(), before[kPoints - 1].x() + 1.0f);
    theHold.Undo();
    // Undo leaves a step that could be redone; clearing removes it before the drag is repeated.
    theHold.ClearStack();
    mouse.Press(tip);
    // The moves are 4, 8 and then 10 pixels from the press. Each has to replace the one before it;
    // adding them up would move the tip by 22 instead of 10.
    mouse.Move(IPoint2(tip.x + 4, tip.y));
    mouse.Move(IPoint2(tip.x + 8, tip.y));
    mouse.Release(IPoint2(tip.x + 10, tip.y));
    EXPECT_FALSE(theHold.Holding());
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Move");
    const std::vector<Vector3> moved = PointsOf(*scene.Guides(), 4);
    for (int p = 0; p < kPoints; ++p) {
        EXPECT_NEAR((moved[static_cast<size_t>(p)] - once[static_cast<size_t>(p)]).Length(), 0.0f, 1e-3f)
            << p << ": the whole drag once, not its steps summed";
    }
    // Compared exactly, without a tolerance: the root must not be touched at all.
    EXPECT_EQ(moved[0], before[0]) << "the root keeps its place";
    EXPECT_EQ(PointsOf(*scene.Guides(), 3), untouched);
    // A full replay of the recorded delta gives the same.
    data->InvalidateCache(3, false);
    EXPECT_NEAR(PointsOf(*scene.Guides(), 4)[kPoints - 1].x(), moved[kPoints - 1].x(), 1e-3f);
    theHold.Undo();
    EXPECT_NEAR(PointsOf(*scene.Guides(), 4)[kPoints - 1].x(), before[kPoints - 1].x(), 1e-3f);
    theHold.Redo();
    EXPECT_NEAR(PointsOf(*scene.Guides(), 4)[kPoints - 1].x(), moved[kPoints - 1].x(), 1e-3f);

    // A right click puts the guides back (not only the next evaluation) and records nothing.
    mouse.Press(tip);
    mouse.Move(IPoint2(tip.x + 30, tip.y + 30));
    mouse.RightClick(IPoint2(tip.x + 30, tip.y + 30));
    EXPECT_FALSE(theHold.Holding());
    // The one step is the earlier move. The cancelled drag has neither added a step nor removed
    // that one.
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
    const std::vector<Vector3> after = PointsOf(*scene.Guides(), 4);
    for (int p = 0; p < kPoints; ++p) {
        // Compared with the state after the first drag, since a cancel has to go back to where
        // this drag began and not to the original strand.
        EXPECT_NEAR((after[static_cast<size_t>(p)] - moved[static_cast<size_t>(p)]).Length(), 0.0f, 1e-4f) << p;
    }
    // The host locks the axis tripod during a drag; a cancel has to release it just as a finished
    // drag does.
    EXPECT_FALSE(session.core->AxisTripodLocked());
}

TEST(EditGuidesSubObject, WithSoftSelectionAStrandOfHalfWeightMovesHalfWay)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ViewScene scene(session);
    scene.Open(2);
    EG::Data* data = scene.DataOf();
    data->ControlPoints().Initialize(*scene.Guides(), *data);
    HitLog log;
    log.LogHit(scene.nodes[0], scene.contexts[0], 5, 4);
    scene.modifier->SelectSubComponent(log.First(), TRUE, FALSE);
    IParamBlock2* block = scene.modifier->GetParamBlock(0);
    block->SetValue(EG::Parameter_UseIK, 0, 0);
    block->SetValue(EG::Parameter_OptimizeStrandGeometry, 0, 0);
    const Vector3 start = PointsOf(*scene.Guides(), 4)[kPoints - 1];
    CommandModeDriver mouse;
    const IPoint2 tip = PixelOf(Point3(40.0f, 20.0f, 0.0f));
    // Gives the tip's shift in x for a drag of 10 pixels and undoes it, so each measurement starts
    // from the same strand and the results can be compared.
    const auto drag = [&] {
        mouse.Press(tip);
        mouse.Release(IPoint2(tip.x + 10, tip.y));
        const Vector3 end = PointsOf(*scene.Guides(), 4)[kPoints - 1];
        theHold.Undo();
        return end.x() - start.x();
    };
    const float full = drag();
    ASSERT_GT(full, 1.0f);
    block->SetValue(EG::Parameter_UseSoftSelection, 0, 1);
    const float half = 0.5f;
    // Written after the parameter is changed, so that the weight is on the guides the drag uses.
    // It covers one strand, starting at index 4.
    scene.Guides()->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 4, 1, &half);
    EXPECT_NEAR(drag(), 0.5f * full, 1e-3f);
    // Without soft selection the weight does not matter.
    block->SetValue(EG::Parameter_UseSoftSelection, 0, 0);
    // The half weight is present again, so the full distance below shows that it is ignored and
    // not merely absent.
    scene.Guides()->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 4, 1, &half);
    EXPECT_NEAR(drag(), full, 1e-3f);
}

TEST(EditGuidesSubObject, AMovedRootLandsOnTheSurfaceUnderTheViewRay)
{
    generation_testing::GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Kv::GuidesFromMeshModifier* generator = nullptr;
    INode* node = session.SphereWithModifier(generator, 24);
    // Forty guides are enough to have one near the top of the sphere, where the view looks almost
    // straight at the surface.
    generator->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 40);
    auto* modifier = static_cast<EG*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    TopView(session.core->GetActiveViewExp());
    // Evaluated before the panel opens, so that the modifier's data and output guides exist when
    // they are fetched below.
    node->EvalWorldState(0);
    session.core->SetCurEditObject(modifier);
    session.core->SetSubObjectLevel(1);
    auto* data = dynamic_cast<EG::Data*>(GetOrCreateDerivedObject(node)->GetModContext(0)->localData);
    ASSERT_NE(data, nullptr);
    Kv::Hair* guides = data->GetOutputGuides(0);
    ASSERT_NE(guides, nullptr);
    // The root nearest the top of the sphere, where the view looks down on it.
    int strand = 0;
    Vector3 root(0.0f);
    for (int s = 0; s < guides->GetStrandCount(); ++s) {
        Vector3 r;
        // Reads one point, the root, in object space.
        guides->GetStrandPoints(s, 0, 1, &r, Space::Object);
        if (s == 0 || r.z() > root.z()) {
            strand = s;
            root = r;
        }
    }
    // The sphere has a radius of 20, so this keeps the chosen root on the upper part, where a
    // small sideways drag still finds surface beneath it.
    ASSERT_GT(root.z(), 10.0f);
    HitLog log;
    log.LogHit(node, GetOrCreateDerivedObject(node)->GetModContext(0), 5, static_cast<ULONG>(strand));
    modifier->SelectSubComponent(log.First(), TRUE, FALSE);
    theHold.ClearStack();
    CommandModeDriver mouse;
    const Point3 from = ToPoint3(root);
    mouse.Press(PixelOf(from));
    // Four pixels to the right are four world units along x, with y unchanged.
    mouse.Release(IPoint2(PixelOf(from).x + 4, PixelOf(from).y));
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
    Vector3 landed;
    data->GetOutputGuides(0)->GetStrandPoints(strand, 0, 1, &landed, Space::Object);
    const Point3 p = ToPoint3(landed);
    // The flat faces lie slightly inside the true sphere, so the distance from the centre may fall
    // a little short of 20.
    EXPECT_NEAR(p.Length(), 20.0f, 0.3f) << "on the faceted sphere";
    // On the line from the camera's position through the moved root.
    const Point3 eye(0.0f, 0.0f, 100.0f);
    const Point3 target = from + Point3(4.0f, 0.0f, 0.0f);
    // The cross product of two unit directions has the sine of their angle as its length, so zero
    // means the landed root and the dragged target are on one line from the eye.
    EXPECT_NEAR(CrossProd(Normalize(p - eye), Normalize(target - eye)).Length(), 0.0f, 1e-3f);
    // Rules out a root that stayed where it was, which would also lie on the sphere.
    EXPECT_GT(p.x, from.x + 1.0f);
    theHold.Undo();
    data->GetOutputGuides(0)->GetStrandPoints(strand, 0, 1, &landed, Space::Object);
    EXPECT_NEAR((ToPoint3(landed) - from).Length(), 0.0f, 1e-3f);
    // No ViewScene looks after this session, so the test closes the edit and pops the command
    // modes itself.
    session.core->SetCurEditObject(nullptr);
    while (session.core->GetCommandStackSize() > 0)
        session.core->PopCommandMode();
}

// A drag of the roots is a live edit: cancelled, every data is back where it began and the live edit
// is closed (a later operation records its own step instead of previewing); finished, it is one
// step whose undo and redo give back the recorded delta's bytes.
TEST(EditGuidesSubObject, ARootDragIsALiveEditClosedByCancelAndRecordedOnceByRelease)
{
    generation_testing::GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Kv::GuidesFromMeshModifier* generator = nullptr;
    INode* node = session.SphereWithModifier(generator, 24);
    generator->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 40);
    auto* modifier = static_cast<EG*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
    GetOrCreateDerivedObject(node)->AddModifier(modifier);
    TopView(session.core->GetActiveViewExp());
    node->EvalWorldState(0);
    session.core->SetCurEditObject(modifier);
    session.core->SetSubObjectLevel(1);
    auto* data = dynamic_cast<EG::Data*>(GetOrCreateDerivedObject(node)->GetModContext(0)->localData);
    ASSERT_NE(data, nullptr);
    Kv::Hair* guides = data->GetOutputGuides(0);
    ASSERT_NE(guides, nullptr);
    int strand = 0;
    Vector3 root(0.0f);
    for (int s = 0; s < guides->GetStrandCount(); ++s) {
        Vector3 r;
        guides->GetStrandPoints(s, 0, 1, &r, Space::Object);
        if (s == 0 || r.z() > root.z()) {
            strand = s;
            root = r;
        }
    }
    HitLog log;
    log.LogHit(node, GetOrCreateDerivedObject(node)->GetModContext(0), 5, static_cast<ULONG>(strand));
    modifier->SelectSubComponent(log.First(), TRUE, FALSE);
    theHold.ClearStack();
    // Fetches the output guides on each call, since undo, redo and edits can lead to a new
    // evaluation.
    auto rootNow = [&] {
        Vector3 r;
        data->GetOutputGuides(0)->GetStrandPoints(strand, 0, 1, &r, Space::Object);
        return r;
    };
    // Saves the modifier's recorded delta into a chunk in memory. Comparing the bytes shows any
    // change in what is recorded, even one too small to move a guide visibly.
    auto recordBytes = [&] {
        ChunkWriter writer;
        writer.BeginChunk(1);
        ChunkOutputStreamMax stream(&writer);
        data->GetDelta().Save(stream);
        writer.EndChunk();
        return writer.Bytes();
    };
    // Taken after the root has been selected, so the comparison concerns the drag alone and not
    // the selection.
    const std::vector<uint8_t> unmoved = recordBytes();
    CommandModeDriver mouse;
    const IPoint2 at = PixelOf(ToPoint3(root));
    mouse.Press(at);
    mouse.Move(IPoint2(at.x + 5, at.y));
    // Between press and release the edit is open and the guides already follow, before anything
    // counts as a finished step.
    EXPECT_TRUE(modifier->IsInteractiveEditOpen());
    EXPECT_GT((rootNow() - root).Length(), 1.0f) << "the drag previews on the guides";
    mouse.RightClick(IPoint2(at.x + 5, at.y));
    EXPECT_FALSE(modifier->IsInteractiveEditOpen());
    EXPECT_LT((rootNow() - root).Length(), 1e-4f);
    // The preview must leave no trace: besides the guides, the record has to match byte for byte.
    EXPECT_EQ(recordBytes(), unmoved);
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    // With the live edit closed, a cut is a step of its own.
    modifier->CutStrands();
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Hair cut");
    // Takes the cut back, and clearing the stack then forgets it, so the next drag starts from the
    // unmoved record and an empty history.
    ASSERT_TRUE(theHold.Undo());
    theHold.ClearStack();

    mouse.Press(at);
    mouse.Move(IPoint2(at.x + 2, at.y));
    // Ends 4 pixels from the press, beyond the last move, so the release itself still has to
    // update the edit before it is recorded.
    mouse.Release(IPoint2(at.x + 4, at.y));
    EXPECT_FALSE(theHold.Holding());
    EXPECT_FALSE(modifier->IsInteractiveEditOpen());
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    const Vector3 moved = rootNow();
    const std::vector<uint8_t> recorded = recordBytes();
    EXPECT_GT((moved - root).Length(), 1.0f);
    // Unlike the cancelled drag, a finished one has to change the record.
    EXPECT_NE(recorded, unmoved);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_LT((rootNow() - root).Length(), 1e-4f);
    EXPECT_EQ(recordBytes(), unmoved);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_LT((rootNow() - moved).Length(), 1e-4f);
    // Redo restores the recorded bytes exactly, while the root's position is compared within a
    // tolerance because it is computed from them.
    EXPECT_EQ(recordBytes(), recorded);
    session.core->SetCurEditObject(nullptr);
    while (session.core->GetCommandStackSize() > 0)
        session.core->PopCommandMode();
}

}  // namespace egviewport_test

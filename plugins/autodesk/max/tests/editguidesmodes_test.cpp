// The Edit Guides command modes as a user meets them: entered from scripts, driven by scripted
// mouse events in the viewport, each action one undo step (or none when it is given up), no hold
// left open. Brush strokes are judged against the host-free stroke driver on the same guides.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "brushes/brushesbase.h"
#include "brushes/testing/guidesfixtures.h"
#include "brushes/testing/strokedriver.h"
#include "hair/hairhelpers.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/commandmode.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/undo/hold.h"
#include "platform/max/core/hitbyname.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/shapes/spline3d.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/wintab/wintab.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/maxview3d.h"
#include "plugins/autodesk/max/scenefile/chunkstreamsmax.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "nativetools/stringtools.h"
#include "plugins/autodesk/max/tests/generationtesting.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/win32/testing/scripteduser.h"

namespace {

using namespace generation_testing;
using Kv::EditGuidesModifier;
using Tavrin::Kavrilon::IHair;
using ModesSpace = IHair::CoordinateSpace;

// A sphere 100 units in front of the camera with guides from surface and Edit Guides, open in the panel.
struct ModesScene {
    explicit ModesScene(GenerationSession& session, const char* name = "Ball", float x = 0.0f) : core(*session.core)
    {
        Gfm* surface = nullptr;
        node = session.SphereWithModifier(surface, 16, name);
        surface->pblock->SetValue(Gfm::Parameter_Count, 0, 30);
        Matrix3 tm;
        tm.SetTrans(Point3(x, 0.0f, -100.0f));
        node->SetNodeTM(0, tm);
        modifier = static_cast<EditGuidesModifier*>(
            static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
        GetOrCreateDerivedObject(node)->AddModifier(modifier);
        node->EvalWorldState(0);
        script = L"$" + std::wstring(name, name + std::char_traits<char>::length(name)) + L".modifiers[1].";
    }
    void Open()
    {
        core.SetCurEditObject(modifier);
        Data()->EnsureInputRecorded(0);
        theHold.ClearStack();
    }
    ~ModesScene()
    {
        if (core.GetCurEditObject() == static_cast<Animatable*>(modifier))
            core.SetCurEditObject(nullptr);
    }
    EditGuidesModifier::Data* Data() const
    {
        auto* derived = static_cast<IDerivedObject*>(node->GetObjectRef());
        for (int i = 0; i < derived->NumModifiers(); ++i)
            if (derived->GetModifier(i) == modifier)
                return dynamic_cast<EditGuidesModifier::Data*>(derived->GetModContext(i)->localData);
        return nullptr;
    }
    Kv::Hair* Output() const
    {
        const ObjectState state = node->EvalWorldState(0);
        return static_cast<Kv::Hair*>(state.obj->GetInterface(static_cast<ULONG>(Kv::MaxHairInterfaceId)));
    }
    std::wstring Run(const std::wstring& call) const { return MaxScript::Evaluate(script + call)->Print(); }
    // The pixel of an object-space point of the node.
    IPoint2 Pixel(const Vector3& objectPoint) const
    {
        Kv::MaxView3d view;
        view.SetViewport(&core.GetActiveViewExp());
        const Vector3 world = TransformPoint(Tavrin::Plugins::ToMatrix34(node->GetObjectTM(0)), objectPoint);
        Tavrin::Geometry::Vector2 screen(0.0f, 0.0f);
        EXPECT_TRUE(Tavrin::Kavrilon::ProjectVertexToScreen(view, world, screen));
        return IPoint2(static_cast<int>(std::lround(screen.x())), static_cast<int>(std::lround(screen.y())));
    }
    std::vector<Vector3> Points() const { return Tavrin::Plugins::Kavrilon::Testing::GetAllPoints(*Output(), ModesSpace::Object); }

    Interface& core;
    INode* node = nullptr;
    EditGuidesModifier* modifier = nullptr;
    std::wstring script;
};

Vector3 PointOf(const IHair& hair, int strand, int point)
{
    Vector3 p(0.0f);
    hair.GetStrandPoints(strand, point, 1, &p, ModesSpace::Object);
    return p;
}

int PointCount(const IHair& hair, int strand)
{
    int32_t n = 0;
    hair.GetStrandPointCounts(strand, 1, &n);
    return n;
}

// A strand whose root faces the camera (its root nearest the viewer).
int FrontStrand(const IHair& hair)
{
    int best = 0;
    for (int s = 1; s < hair.GetStrandCount(); ++s)
        if (PointOf(hair, s, 0).z() > PointOf(hair, best, 0).z())
            best = s;
    return best;
}

std::vector<uint8_t> RecordBytes(const EditGuidesModifier::Data& data)
{
    ChunkWriter writer;
    writer.BeginChunk(1);
    ChunkOutputStreamMax stream(&writer);
    data.GetDelta().Save(stream);
    writer.EndChunk();
    return writer.Bytes();
}

}  // namespace

TEST(EditGuidesModes, ScriptsToggleTheModesAndEachTakesItsLevel)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    Interface& core = scene.core;
    scene.Run(L"CreateRoot()");
    CommandMode* createRoot = core.GetCommandMode();
    ASSERT_NE(createRoot, nullptr);
    EXPECT_EQ(createRoot->ID(), 0x11001);
    EXPECT_EQ(createRoot->Class(), PICK_COMMAND);
    EXPECT_EQ(core.GetSubObjectLevel(), 1);
    scene.Run(L"CreateRoot()");
    EXPECT_NE(core.GetCommandMode(), createRoot) << "a second call leaves the mode";
    scene.Run(L"CreateRoot()");
    scene.Run(L"CPChange()");
    ASSERT_NE(core.GetCommandMode(), nullptr);
    EXPECT_EQ(core.GetCommandMode()->ID(), 0x11004);
    EXPECT_EQ(core.GetSubObjectLevel(), 2);
    EXPECT_EQ(scene.modifier->selectionLevel, 2);
    scene.Run(L"SetBrushType 1");
    ASSERT_NE(core.GetCommandMode(), nullptr);
    EXPECT_EQ(core.GetCommandMode()->ID(), 0x11003);
    EXPECT_EQ(core.GetCommandMode()->Class(), 10);
    EXPECT_EQ(core.GetSubObjectLevel(), 3);
    EXPECT_TRUE(scene.modifier->brushParameters.brushModeActive);
    // The same type again leaves the brush mode.
    scene.Run(L"SetBrushType 1");
    EXPECT_FALSE(scene.modifier->brushParameters.brushModeActive);
    // Closing the panel takes every mode off the stack.
    scene.Run(L"CreateRoot()");
    core.SetCurEditObject(nullptr);
    CommandMode* left = core.GetCommandMode();
    EXPECT_TRUE(left == nullptr || left->ID() != 0x11001);
}

TEST(EditGuidesModes, AClickOnTheSurfacePlantsARootAndAMissKeepsTheMode)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    const int strands = scene.Output()->GetStrandCount();
    const int front = FrontStrand(*scene.Output());
    const IPoint2 onSurface = scene.Pixel(PointOf(*scene.Output(), front, 0));
    scene.Run(L"CreateRoot()");
    CommandMode* mode = scene.core.GetCommandMode();
    CommandModeDriver mouse;
    mouse.Move(IPoint2(2, 2));
    mouse.Click(IPoint2(2, 2));
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands) << "a miss plants nothing";
    EXPECT_EQ(scene.core.GetCommandMode(), mode);
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    mouse.Click(onSurface);
    EXPECT_FALSE(theHold.Holding());
    ASSERT_EQ(scene.Output()->GetStrandCount(), strands + 1);
    EXPECT_EQ(theHold.UndoName(), "Kv Add Root(s)");
    EXPECT_LT((PointOf(*scene.Output(), strands, 0) - PointOf(*scene.Output(), front, 0)).Length(), 2.0f)
        << "the new root sits under the click";
    EXPECT_EQ(PointCount(*scene.Output(), strands), PointCount(*scene.Output(), front));
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands + 1);
    // A right click leaves the mode.
    mouse.RightClick(IPoint2(2, 2));
    EXPECT_NE(scene.core.GetCommandMode(), mode);
}

TEST(EditGuidesModes, ARightClickDuringARotateDragRestoresTheStrandsAndClosesItsHold)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    // The strands' own rotations about their roots; none turned yet.
    auto rotations = [&] {
        const IHair& out = *scene.Output();
        std::vector<float> r(static_cast<size_t>(out.GetStrandCount()), 0.0f);
        if (out.HasStrandRotations())
            out.GetStrandRotations(0, out.GetStrandCount(), r.data());
        return r;
    };
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::fabs(a[i] - b[i]) > 1e-5f)
                return false;
        return true;
    };
    scene.Run(L"SelectRoots #{1..30}");
    const std::vector<float> before = rotations();
    const int steps = theHold.NumUndoSteps();
    const int front = FrontStrand(*scene.Output());
    const IPoint2 press = scene.Pixel(PointOf(*scene.Output(), front, 0));
    scene.modifier->EnterCommandMode(4);
    ASSERT_NE(scene.core.GetCommandMode(), nullptr);
    EXPECT_EQ(scene.core.GetCommandMode()->ID(), 0x11004);
    CommandModeDriver mouse;
    mouse.Press(press);
    mouse.Move(IPoint2(press.x + 40, press.y - 30));
    EXPECT_FALSE(same(rotations(), before)) << "the drag previews the rotation";
    mouse.RightClick(IPoint2(press.x + 40, press.y - 30));
    EXPECT_FALSE(theHold.Holding()) << "the drag's hold is closed at once";
    EXPECT_EQ(theHold.NumUndoSteps(), steps);
    EXPECT_TRUE(same(rotations(), before));
    // A later action is its own step, not joined to the abandoned drag.
    scene.Run(L"HideRoots #{2} false");
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    EXPECT_EQ(theHold.UndoName(), "Kv Hide Root(s)");

    // A completed drag is one "Rotated strands" step that undoes and redoes exactly.
    const std::vector<float> unturned = rotations();
    scene.modifier->EnterCommandMode(4);
    mouse.Press(press);
    mouse.Move(IPoint2(press.x + 40, press.y - 30));
    mouse.Release(IPoint2(press.x + 40, press.y - 30));
    EXPECT_FALSE(theHold.Holding());
    EXPECT_EQ(theHold.UndoName(), "Rotated strands");
    const std::vector<float> turned = rotations();
    EXPECT_FALSE(same(turned, unturned));
    ASSERT_TRUE(theHold.Undo());
    EXPECT_TRUE(same(rotations(), unturned));
    ASSERT_TRUE(theHold.Redo());
    EXPECT_TRUE(same(rotations(), turned));
}

TEST(EditGuidesModes, ControlPointDragsWeighRootToTipAndCtrlDragsChangeTheRangeClamped)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    const int front = FrontStrand(*scene.Output());
    const int n = PointCount(*scene.Output(), front);
    const IPoint2 root = scene.Pixel(PointOf(*scene.Output(), front, 0));
    const IPoint2 tip = scene.Pixel(PointOf(*scene.Output(), front, n - 1));
    scene.Run(L"CPChange()");
    CommandModeDriver mouse;
    auto& points = scene.Data()->ControlPoints();
    mouse.Press(root);
    mouse.Move(tip);
    EXPECT_FLOAT_EQ(points.GetPosition(), 1.0f) << "over the tip";
    mouse.Move(root);
    EXPECT_FLOAT_EQ(points.GetPosition(), 0.0f) << "over the root";
    mouse.Release(root);

    points.SetInfluenceRange(0.3f);
    const IPoint2 at(200, 200);
    struct Case {
        int dy;
        float range;
    };
    for (const Case c : {Case{-50, 0.8f}, Case{-150, 1.0f}, Case{50, 0.0f}, Case{20, 0.1f}}) {
        points.SetInfluenceRange(0.3f);
        mouse.Press(at, MOUSE_LBUTTON | MOUSE_CTRL);
        mouse.Move(IPoint2(at.x, at.y + c.dy), MOUSE_CTRL);
        EXPECT_NEAR(points.GetInfluenceRange(), c.range, 1e-5f) << c.dy;
        mouse.Release(IPoint2(at.x, at.y + c.dy), MOUSE_CTRL);
    }
    EXPECT_FALSE(theHold.Holding());
}

TEST(EditGuidesModes, AScriptedStrokeEqualsTheStrokeDriversAndIsOneUndoStepUnderTheBrushLabel)
{
    for (const int type : {0, 1, 2, 3, 4, 5, 7, 8, 10}) {
        SCOPED_TRACE(type);
        GenerationSession session;
        ModesScene scene(session);
        scene.Open();
        scene.Run(L"SelectRoots #{1..30}");
        const int front = FrontStrand(*scene.Output());
        const Vector3 tipPoint = PointOf(*scene.Output(), front, PointCount(*scene.Output(), front) - 1);
        const IPoint2 from = scene.Pixel(tipPoint);
        const std::vector<Vector3> before = scene.Points();
        const int steps = theHold.NumUndoSteps();
        scene.Run(L"SetBrushType " + std::to_wstring(type));
        Tavrin::Plugins::Kavrilon::Brushes::Parameters& used = scene.modifier->brushParameters;
        ASSERT_NE(used.GetBrush(), nullptr);
        const std::wstring label = used.GetBrush()->GetUndoLabel();
        CommandModeDriver mouse;
        std::vector<IPoint2> path;
        for (int i = 0; i <= 6; ++i)
            path.emplace_back(from.x + 5 * i, from.y - 2 * i);
        mouse.Move(path.front());
        mouse.Press(path.front());
        for (size_t i = 1; i < path.size(); ++i)
            mouse.Move(path[i]);
        mouse.Release(path.back());
        EXPECT_FALSE(theHold.Holding());
        ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
        EXPECT_EQ(theHold.UndoName(), Tavrin::Utf16ToUtf8(label));
        const std::vector<Vector3> stroked = scene.Points();
        const int strands = scene.Output()->GetStrandCount();
        // Select changes the selection only; straight guides stay straight under Smooth and Pull.
        if (type != 0 && type != 8 && type != 10) {
            EXPECT_NE(stroked, before) << "the stroke changes the guides";
        }

        // The same stroke through the driver on the same guides, camera and brush settings.
        ASSERT_TRUE(theHold.Undo());
        ASSERT_EQ(scene.Points(), before);
        Tavrin::Plugins::Kavrilon::Testing::StrokeDriver driver(used);
        std::vector<Tavrin::Geometry::Vector2> line;
        for (const IPoint2& p : path)
            line.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
        theHold.Begin();
        EXPECT_EQ(driver.Stroke(line), label);
        theHold.Accept("driver");
        EXPECT_EQ(scene.Output()->GetStrandCount(), strands);
        const std::vector<Vector3> driven = scene.Points();
        ASSERT_EQ(driven.size(), stroked.size());
        for (size_t i = 0; i < driven.size(); ++i)
            EXPECT_LT((driven[i] - stroked[i]).Length(), 1e-4f) << i;
    }
}

TEST(EditGuidesModes, ShiftDragsResizeTheBrushAndChangeItsStrengthWithoutAStroke)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    scene.Run(L"SetBrushType 1");
    auto& p = scene.modifier->brushParameters;
    p.SetBrushShape(0);
    p.SetBrushSize(50.0f, 50.0f);
    CommandModeDriver mouse;
    // Shift press and drag: no stroke, the circle grows by twice the upward movement.
    mouse.Press(IPoint2(100, 100), MOUSE_LBUTTON | MOUSE_SHIFT);
    mouse.Move(IPoint2(100, 90), MOUSE_SHIFT);
    EXPECT_FLOAT_EQ(p.GetBrushWidth(), 70.0f);
    mouse.Move(IPoint2(100, 300), MOUSE_SHIFT);
    EXPECT_FLOAT_EQ(p.GetBrushWidth(), 2.0f) << "never below 2";
    mouse.Release(IPoint2(100, 300), MOUSE_SHIFT);
    // Shift+Ctrl: one pixel up adds 0.02, clamped to [0, 10].
    p.SetStrength(1.0f);
    p.SetPenPressure(0.5f);
    mouse.Press(IPoint2(100, 100), MOUSE_LBUTTON | MOUSE_SHIFT | MOUSE_CTRL);
    mouse.Move(IPoint2(100, 99), MOUSE_SHIFT | MOUSE_CTRL);
    EXPECT_NEAR(p.GetStrength(false), 1.02f, 1e-5f) << "read without the pen's pressure";
    mouse.Move(IPoint2(100, -2000), MOUSE_SHIFT | MOUSE_CTRL);
    EXPECT_FLOAT_EQ(p.GetStrength(false), 10.0f);
    mouse.Release(IPoint2(100, -2000), MOUSE_SHIFT | MOUSE_CTRL);
    // Only the per-brush setting changes are steps, no stroke.
    EXPECT_GT(theHold.NumUndoSteps(), 0);
    EXPECT_EQ(theHold.UndoName(), "Changed brush settings");
    EXPECT_FALSE(theHold.Holding());
    // With a brush set a right click keeps the general brush mode too.
    CommandMode* mode = scene.core.GetCommandMode();
    mouse.RightClick(IPoint2(3, 3));
    EXPECT_EQ(scene.core.GetCommandMode(), mode);
    EXPECT_TRUE(p.brushModeActive);
}

// ---- pen pressure ----

namespace {

// Loads a stand-in driver by path before the plug-in asks for "Wintab32" by name (its soname).
struct LoadedTabletDriver {
    explicit LoadedTabletDriver(const char* path)
    {
        handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
        if (handle)
            control = reinterpret_cast<KvWintabTestFunction>(dlsym(handle, "KvWintabTest"));
        if (control) {
            KvWintabTestCall call{};
            call.command = KvWintabReset;
            control(&call);
        }
    }
    void Device(uint32_t contextSize, int32_t minimum, int32_t maximum) const
    {
        KvWintabTestCall call{};
        call.command = KvWintabSetDevice;
        call.defaultContextSize = contextSize;
        call.pressureAxisSize = 16;
        call.device = 1;
        call.pressureAxis = AXIS{minimum, maximum, 0, 0};
        control(&call);
    }
    void Queue(uint32_t pressure) const
    {
        WintabPacket packet{};
        packet.pkNormalPressure = pressure;
        KvWintabTestCall call{};
        call.command = KvWintabPushPackets;
        call.packets = &packet;
        call.packetCount = 1;
        control(&call);
    }
    KvWintabTestCall Query() const
    {
        KvWintabTestCall call{};
        call.command = KvWintabQuery;
        control(&call);
        return call;
    }
    void* handle = nullptr;
    KvWintabTestFunction control = nullptr;
};

HWND FakeWindow(intptr_t n) { return reinterpret_cast<HWND>(n); }

// A Comb stroke over the front strand's tip in a window; queue runs before each drag event and
// the pen pressure the brush got at each is returned.
std::vector<float> PenPressuresOfAStroke(ModesScene& scene, HWND window, const std::function<void(int)>& queue)
{
    const int front = FrontStrand(*scene.Output());
    const IPoint2 from = scene.Pixel(PointOf(*scene.Output(), front, PointCount(*scene.Output(), front) - 1));
    CommandModeDriver mouse(window);
    std::vector<float> pressures;
    mouse.Move(from);
    mouse.Press(from);
    for (int i = 1; i <= 3; ++i) {
        queue(i);
        mouse.Move(IPoint2(from.x + 4 * i, from.y));
        pressures.push_back(scene.modifier->brushParameters.penPressure);
    }
    mouse.Release(IPoint2(from.x + 12, from.y));
    return pressures;
}

}  // namespace

TEST(EditGuidesTablet, QueuedPacketsGiveEachDragItsPressureAndAnEmptyQueueFullPressure)
{
    LoadedTabletDriver driver(KAVRILON_WINTAB_LIBRARY);
    ASSERT_NE(driver.control, nullptr) << dlerror();
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    scene.Run(L"SetBrushType 1");
    driver.Device(212, 0, 1000);
    const std::vector<uint32_t> queued = {250, 500, 0};
    EXPECT_EQ(PenPressuresOfAStroke(scene, FakeWindow(11),
                                    [&](int i) {
                                        if (queued[static_cast<size_t>(i - 1)] > 0)
                                            driver.Queue(queued[static_cast<size_t>(i - 1)]);
                                    }),
              (std::vector<float>{0.25f, 0.5f, 1.0f}));
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(driver.Query().lastWindow, FakeWindow(11));
    // A press in another viewport window opens the context there; the first one is closed.
    PenPressuresOfAStroke(scene, FakeWindow(22), [](int) {});
    const KvWintabTestCall seen = driver.Query();
    EXPECT_EQ(seen.lastWindow, FakeWindow(22));
    EXPECT_EQ(seen.openContextCount, 1);
    EXPECT_FALSE(theHold.Holding());
}

TEST(EditGuidesTablet, AnAxisOfRangeZeroReadsZeroAndAWrongContextSizeLeavesFullPressure)
{
    LoadedTabletDriver driver(KAVRILON_WINTAB_LIBRARY);
    ASSERT_NE(driver.control, nullptr) << dlerror();
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    scene.Run(L"SetBrushType 1");
    driver.Device(200, 0, 1000);
    EXPECT_EQ(PenPressuresOfAStroke(scene, FakeWindow(11), [&](int) { driver.Queue(400); }),
              (std::vector<float>{1.0f, 1.0f, 1.0f}))
        << "no context for a record of another size";
    driver.Device(212, 300, 300);
    EXPECT_EQ(PenPressuresOfAStroke(scene, FakeWindow(22), [&](int) { driver.Queue(400); }),
              (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(EditGuidesTablet, TheMinimalDriverWorksAndNoDriverLeavesFullPressure)
{
    {
        GenerationSession session;
        ModesScene scene(session);
        scene.Open();
        scene.Run(L"SetBrushType 1");
        EXPECT_EQ(PenPressuresOfAStroke(scene, FakeWindow(11), [](int) {}), (std::vector<float>{1.0f, 1.0f, 1.0f}))
            << "no driver";
    }
    LoadedTabletDriver driver(KAVRILON_WINTAB_MINIMAL_LIBRARY);
    ASSERT_NE(driver.control, nullptr) << dlerror();
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    scene.Run(L"SetBrushType 1");
    driver.Device(212, 0, 1000);
    EXPECT_EQ(PenPressuresOfAStroke(scene, FakeWindow(11), [&](int) { driver.Queue(750); }),
              (std::vector<float>{0.75f, 0.75f, 0.75f}));
}

// ---- curve import ----

namespace {

// An editable spline through the points, beside the sphere.
INode* CurveNode(Interface& core, const std::vector<Point3>& points, bool closed = false, const char* name = "Curve")
{
    auto* shape = new SplineShape();
    Spline3D* spline = shape->shape.NewSpline();
    for (const Point3& p : points)
        spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, p, p, p));
    spline->SetClosed(closed);
    spline->ComputeBezPoints();
    shape->shape.UpdateSels();
    INode* node = core.CreateObjectNode(shape, name);
    Matrix3 tm;
    tm.SetTrans(Point3(60.0f, 0.0f, -100.0f));
    node->SetNodeTM(0, tm);
    return node;
}

// Answers the select-by-name dialog with the nodes of the given names, remembering what it offered.
struct ChoosingUser : IHitByNameUser {
    bool ChooseNodes(const HitByNameRequest& request, std::vector<INode*>& chosen) override
    {
        offered = request.offered;
        title = request.title;
        for (INode* node : request.offered)
            if (std::find(names.begin(), names.end(), std::string(node->GetName())) != names.end())
                chosen.push_back(node);
        return true;
    }
    std::vector<std::string> names;
    std::vector<INode*> offered;
    std::string title;
};

}  // namespace

TEST(EditGuidesCurveImport, ASplineBecomesAGuideWhoseFirstSampleSitsOnTheRootOneStepPerClick)
{
    GenerationSession session;
    ModesScene scene(session);
    INode* open = CurveNode(scene.core, {Point3(0, 0, 0), Point3(0, 0, 6), Point3(8, 0, 12)});
    INode* closed = CurveNode(scene.core, {Point3(0, 0, 0), Point3(4, 0, 0), Point3(4, 4, 0)}, true, "Loop");
    scene.Open();
    Tavrin::Kavrilon::MeshSurfacePosition at;
    ASSERT_TRUE(scene.Output()->GetSurfaceDependencies(0, 1, &at));
    const Vector3 root = PointOf(*scene.Output(), 0, 0);
    const int strands = scene.Output()->GetStrandCount();
    struct Case {
        INode* shape;
        int count;
        float endToStart;  // distance of the last point from the root
    };
    const float openEnd = std::sqrt(8.0f * 8.0f + 12.0f * 12.0f);
    const std::vector<Case> cases = {{open, 2, openEnd}, {open, 7, openEnd}, {closed, 5, 0.0f}};
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ASSERT_TRUE(scene.modifier->ImportSplineAsGuide(at.faceIndex, at.barycentricCoordinate, c.shape, c.count));
        ++made;
        EXPECT_FALSE(theHold.Holding());
        EXPECT_EQ(theHold.NumUndoSteps(), made);
        EXPECT_EQ(theHold.UndoName(), "Import spline");
        const Kv::Hair& out = *scene.Output();
        ASSERT_EQ(out.GetStrandCount(), strands + made);
        const int s = strands + made - 1;
        ASSERT_EQ(PointCount(out, s), c.count);
        EXPECT_LT((PointOf(out, s, 0) - root).Length(), 1e-3f) << "the first sample is on the root";
        EXPECT_NEAR((PointOf(out, s, c.count - 1) - PointOf(out, s, 0)).Length(), c.endToStart, 1e-3f);
    }
    // Fewer than two points is refused before any hold.
    EXPECT_FALSE(scene.modifier->ImportSplineAsGuide(at.faceIndex, at.barycentricCoordinate, open, 1));
    EXPECT_FALSE(scene.modifier->ImportSplineAsGuide(at.faceIndex, at.barycentricCoordinate, open, -1));
    EXPECT_FALSE(scene.modifier->ImportSplineAsGuide(at.faceIndex, at.barycentricCoordinate, nullptr, 5));
    EXPECT_EQ(theHold.NumUndoSteps(), made);
    // Undo and redo take the guides away and back.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands + made - 1);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands + made);
}

TEST(EditGuidesCurveImport, TheImportModeIgnoresItsOwnNodeAndARightClickLeavesIt)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    const int strands = scene.Output()->GetStrandCount();
    scene.Run(L"ImportSpline()");
    CommandMode* mode = scene.core.GetCommandMode();
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->ID(), 0x11002);
    EXPECT_EQ(scene.core.GetSubObjectLevel(), 0);
    // The sphere is no shape: clicking it picks nothing, so the next click plants nothing either.
    CommandModeDriver mouse;
    const IPoint2 onSphere = scene.Pixel(PointOf(*scene.Output(), FrontStrand(*scene.Output()), 0));
    mouse.Click(onSphere);
    mouse.Click(onSphere);
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands);
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    mouse.RightClick(onSphere);
    EXPECT_NE(scene.core.GetCommandMode(), mode);
}

TEST(EditGuidesCurveImport, MultipleImportTakesTheChosenCurvesAndPassesMinusOneWithoutACustomCount)
{
    GenerationSession session;
    ModesScene scene(session);
    CurveNode(scene.core, {Point3(0, 0, 0), Point3(0, 0, 6), Point3(8, 0, 12)});
    CurveNode(scene.core, {Point3(0, 30, 0), Point3(0, 30, 6), Point3(8, 30, 12)}, false, "Curve2");
    CurveNode(scene.core, {Point3(0, 60, 0), Point3(0, 60, 6), Point3(8, 60, 12)}, false, "Curve3");
    scene.Open();
    const int strands = scene.Output()->GetStrandCount();
    const int existing = PointCount(*scene.Output(), 0);
    ChoosingUser user;
    IHitByNameUser* previous = SetHitByNameUser(&user);
    IParamBlock2* block = scene.modifier->GetParamBlock();
    block->SetValue(EditGuidesModifier::Parameter_ImportCurvePointCount, 0, 4);
    struct Case {
        int custom;
        int points;
    };
    int made = 0;
    for (const Case c : {Case{0, existing}, Case{1, 4}}) {
        SCOPED_TRACE(c.custom);
        // A curve near a guide updates it; each case takes a curve of its own (and the own node, refused).
        user.names = {c.custom ? "Curve2" : "Curve", "Ball"};
        block->SetValue(EditGuidesModifier::Parameter_ImportCurveCustomPointCount, 0, c.custom);
        block->SetValue(EditGuidesModifier::Parameter_ImportCurveDistanceThreshold, 0, 0.001f);
        const int steps = theHold.NumUndoSteps();
        ASSERT_TRUE(scene.modifier->ImportMultipleFromPanel());
        ++made;
        EXPECT_EQ(user.title, "Import Curve Object(s)");
        EXPECT_EQ(std::count(user.offered.begin(), user.offered.end(), scene.node), 0) << "never its own node";
        EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
        EXPECT_EQ(theHold.UndoName(), "Import Multiple Splines");
        ASSERT_EQ(scene.Output()->GetStrandCount(), strands + made);
        EXPECT_EQ(PointCount(*scene.Output(), strands + made - 1), c.points);
    }
    // From a script with a node list; an empty choice changes nothing.
    scene.Run(L"ImportMultipleCurves #($Curve3) 6 0.001");
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands + made + 1);
    user.names.clear();
    const int steps = theHold.NumUndoSteps();
    EXPECT_FALSE(scene.modifier->ImportMultipleFromPanel());
    EXPECT_EQ(theHold.NumUndoSteps(), steps);
    EXPECT_FALSE(theHold.Holding());
    SetHitByNameUser(previous);
}

TEST(EditGuidesModes, AtTheBrushLevelEachBrushShowsItsOwnSettingsAndUndoRestoresThem)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    IParamBlock2* block = scene.modifier->GetParamBlock();
    scene.Run(L"SetBrushType 1");
    ASSERT_EQ(scene.modifier->selectionLevel, 3);
    const float cutSize = scene.modifier->brushSizeOverrides[4];
    block->SetValue(EditGuidesModifier::Parameter_SelectedBrushSize, 0, 30.0f);
    EXPECT_EQ(theHold.UndoName(), "Changed brush settings");
    EXPECT_FLOAT_EQ(block->GetFloat(EditGuidesModifier::Parameter_SelectedBrushSize, 0), 30.0f);
    scene.Run(L"SetBrushType 4");
    EXPECT_FLOAT_EQ(block->GetFloat(EditGuidesModifier::Parameter_SelectedBrushSize, 0), cutSize) << "the Cut brush's own size";
    block->SetValue(EditGuidesModifier::Parameter_UseSurfaceBrush, 0, 1);
    EXPECT_EQ(block->GetInt(EditGuidesModifier::Parameter_UseSurfaceBrush, 0), 1);
    scene.Run(L"SetBrushType 1");
    EXPECT_FLOAT_EQ(block->GetFloat(EditGuidesModifier::Parameter_SelectedBrushSize, 0), 30.0f);
    EXPECT_EQ(block->GetInt(EditGuidesModifier::Parameter_UseSurfaceBrush, 0), scene.modifier->brushAlongSurfaceOverrides[1] ? 1 : 0);
    // Undo of the surface change restores the Cut brush's map entry.
    ASSERT_TRUE(theHold.Undo());
    scene.Run(L"SetBrushType 4");
    EXPECT_EQ(block->GetInt(EditGuidesModifier::Parameter_UseSurfaceBrush, 0), 0);
    EXPECT_FALSE(scene.modifier->brushAlongSurfaceOverrides[4]);
    EXPECT_FALSE(theHold.Holding());
}

TEST(EditGuidesModes, TheBrushModeShowsItsCursorTakesThePressedViewportAndRefusesSoftwareDrivers)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    scene.Run(L"SetBrushType 1");
    const int sets = Win32::GetCursorSetCount();
    CommandModeDriver second(FakeWindow(77));
    second.Move(IPoint2(50, 50));
    EXPECT_GT(Win32::GetCursorSetCount(), sets);
    EXPECT_NE(GetCursor(), nullptr) << "the brush cursor";
    second.Press(IPoint2(50, 50));
    second.Release(IPoint2(50, 50));
    EXPECT_EQ(scene.core.GetActiveViewportWindow(), FakeWindow(77));
    EXPECT_NE(&scene.core.GetViewExp(FakeWindow(77)), &scene.core.GetViewExp(FakeWindow(78))) << "a viewport per window";
    scene.Run(L"SetBrushType 1");
    EXPECT_FALSE(scene.modifier->brushParameters.brushModeActive);

    // A software driver: the message, and the mode's own state ends at once (it stays on the stack).
    scene.core.SetGraphicsDriverName("Legacy SOFTWARE");
    scene.Run(L"SetBrushType 2");
    ASSERT_NE(scene.core.GetCommandMode(), nullptr);
    EXPECT_EQ(scene.core.GetCommandMode()->ID(), 0x11003);
    EXPECT_FALSE(scene.modifier->brushParameters.brushModeActive);
    scene.core.SetGraphicsDriverName("OpenGL");
}

namespace {

// "Paint Guides" of a channel button: a curl over hair from guides over guides from surface, its
// magnitude channel button pressed in the panel's own rollout, the user choosing "Paint Guides".
TEST(EditGuidesPaintGuides, ThePaintButtonInsertsTheModifierOpensItAndEntersThePaintBrushOnTheNewChannel)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Interface& core = *session.core;
    Gfm* surface = nullptr;
    INode* node = session.SphereWithModifier(surface, 16);
    surface->pblock->SetValue(Gfm::Parameter_Count, 0, 30);
    IDerivedObject* stack = GetOrCreateDerivedObject(node);
    auto add = [&](const Class_ID& id) {
        auto* modifier = static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, id));
        stack->AddModifier(modifier);
        return modifier;
    };
    Modifier* hair = add(Kv::HairFromGuidesModifierClassId);
    Modifier* curl = add(Kv::CurlingModifierClassId);
    ASSERT_NE(hair, nullptr);
    ASSERT_NE(curl, nullptr);
    node->EvalWorldState(0);
    theHold.ClearStack();

    core.SetCurEditObject(curl);
    IParamMap2* rollout = curl->GetParamBlock(0)->GetMap(0);
    ASSERT_NE(rollout, nullptr);
    HWND dialog = rollout->GetHWnd();
    ASSERT_NE(dialog, nullptr) << "the panel opened the curl's rollout with its window";
    Win32::Testing::ScriptedUser user;
    bool offered = false;
    user.QueueDialogDriver([&](HWND chooser) {
        offered = IsWindowEnabled(GetDlgItem(chooser, Kv::IDC_PAINT_GUIDES)) != FALSE;
        MaxSDK::Testing::ClickCustButton(chooser, Kv::IDC_PAINT_GUIDES);
    });
    SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(Kv::CurlingModifier::IDC_MAGNITUDE_CHANNEL), 0);
    EXPECT_TRUE(offered);

    // Top first: the curl, the hair from guides, the new Edit Guides below it, the guides from surface.
    ASSERT_EQ(stack->NumModifiers(), 4);
    EXPECT_EQ(stack->GetModifier(0), curl);
    EXPECT_EQ(stack->GetModifier(1), hair);
    Modifier* inserted = stack->GetModifier(2);
    ASSERT_EQ(inserted->ClassID(), Kv::EditGuidesModifierClassId) << "the real class from the plug-in's directory";
    auto* editGuides = static_cast<EditGuidesModifier*>(inserted);
    const std::string name = editGuides->GetName().str();
    EXPECT_EQ(name.size() > 6 ? name.substr(name.size() - 6) : name, " paint") << name;
    // The panel now edits it: the curl's rollout went, the Brush level's rollouts came with windows.
    EXPECT_EQ(core.GetCurEditObject(), static_cast<Animatable*>(editGuides));
    EXPECT_EQ(curl->GetParamBlock(0)->GetMap(0), nullptr);
    EXPECT_EQ(core.GetSubObjectLevel(), 3);
    EXPECT_EQ(editGuides->selectionLevel, 3);
    for (MapID id : {0, 9, 8, 12}) {
        IParamMap2* map = editGuides->GetParamBlock(0)->GetMap(id);
        ASSERT_NE(map, nullptr) << id;
        EXPECT_NE(map->GetHWnd(), nullptr) << id;
    }
    // In the brush mode with the paint brush, on the channel just made.
    ASSERT_NE(core.GetCommandMode(), nullptr);
    EXPECT_EQ(core.GetCommandMode()->ID(), 0x11003);
    EXPECT_TRUE(editGuides->brushParameters.brushModeActive);
    EXPECT_EQ(editGuides->brushParameters.GetBrushType(), 6);
    {
        rollout_testing::PanelRollout brushes(editGuides->GetParamBlock(0), 9, 133);
        EXPECT_TRUE(brushes.Pressed(1106, 33632 + 6)) << "the Brushes rollout shows the paint brush";
        EXPECT_FALSE(brushes.Pressed(1105, 33632 + 1));
    }
    const int channel = editGuides->currentChannelIndex;
    EXPECT_GE(channel, 1) << "after the selection channel";
    EXPECT_TRUE(editGuides->currentChannelIsPerRoot);
    EXPECT_EQ(curl->GetParamBlock(0)->GetInt(Kv::CurlingModifier::Parameter_MagnChan, 0), Kv::PackChannel({0, channel}));
    node->EvalWorldState(0);
    auto* data = dynamic_cast<EditGuidesModifier::Data*>(stack->GetModContext(2)->localData);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->GetOutputGuides(0), nullptr);
    EXPECT_EQ(data->GetOutputGuides(0)->GetStrandChannelCount(IHair::StrandDataType::PerStrand), channel + 1)
        << "the new channel is a recorded edit of the modifier";
    EXPECT_FALSE(theHold.Holding());

    core.SetCurEditObject(nullptr);
    EXPECT_EQ(editGuides->GetParamBlock(0)->GetMap(0), nullptr);
    EXPECT_FALSE(editGuides->brushParameters.brushModeActive);
}

}  // namespace

TEST(EditGuidesModes, AtTheBrushLevelTheHostsToolsGroomWithTheirOwnBrushes)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    scene.Run(L"SelectRoots #{1..30}");
    Interface& core = scene.core;
    core.SetSubObjectLevel(3);
    ASSERT_EQ(scene.modifier->selectionLevel, 3);
    EXPECT_EQ(core.GetTransformModes().scale, nullptr);
    EXPECT_EQ(core.GetTransformModes().squash, nullptr);
    EXPECT_FALSE(core.SetStdCommandMode(CID_OBJSCALE)) << "no brush for non-uniform scale";
    Tavrin::Plugins::Kavrilon::Brushes::Parameters& p = scene.modifier->brushParameters;
    const int front = FrontStrand(*scene.Output());
    const IPoint2 from = scene.Pixel(PointOf(*scene.Output(), front, PointCount(*scene.Output(), front) - 1));
    struct Case {
        int tool;
        int brush;
        int button;
    };
    const Case cases[] = {{CID_OBJMOVE, 1, MOVE_BUTTON},
                          {CID_OBJROTATE, 2, ROTATE_BUTTON},
                          {CID_OBJUSCALE, 3, USCALE_BUTTON},
                          {CID_OBJSELECT, 0, SELECT_BUTTON}};
    CommandModeDriver mouse;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brush);
        ASSERT_TRUE(core.SetStdCommandMode(c.tool));
        CommandMode* mode = core.GetCommandMode();
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(mode->ID(), 0x11003);
        EXPECT_EQ(mode->Class(), 10);
        EXPECT_EQ(p.GetBrushType(), c.brush);
        EXPECT_TRUE(p.brushModeActive);
        for (int button : {MOVE_BUTTON, ROTATE_BUTTON, USCALE_BUTTON, SELECT_BUTTON})
            EXPECT_EQ(core.GetToolButtonState(button) != FALSE, button == c.button) << "button " << button;
        ASSERT_NE(p.GetBrush(), nullptr);
        const std::string label = Tavrin::Utf16ToUtf8(p.GetBrush()->GetUndoLabel());
        // The select brush is seen selecting from nothing.
        if (c.brush == 0)
            scene.modifier->SelectRoots(std::vector<bool>(30, false));
        const std::vector<Vector3> before = scene.Points();
        const std::vector<uint8_t> recordBefore = RecordBytes(*scene.Data());
        const int steps = theHold.NumUndoSteps();
        mouse.Move(from);
        mouse.Press(from);
        for (int i = 1; i <= 6; ++i)
            mouse.Move(IPoint2(from.x + 5 * i, from.y - 2 * i));
        mouse.Release(IPoint2(from.x + 30, from.y - 12));
        EXPECT_FALSE(theHold.Holding());
        ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
        EXPECT_EQ(theHold.UndoName(), label);
        const std::vector<Vector3> stroked = scene.Points();
        const std::vector<uint8_t> recordStroked = RecordBytes(*scene.Data());
        EXPECT_NE(recordStroked, recordBefore) << "the stroke is recorded";
        if (c.brush != 0) {
            EXPECT_NE(stroked, before) << "the stroke changes the guides";
        }
        // The cached path and a replay of the record may differ in the last bit.
        auto same = [](const std::vector<Vector3>& a, const std::vector<Vector3>& b) {
            if (a.size() != b.size())
                return false;
            for (size_t i = 0; i < a.size(); ++i)
                if ((a[i] - b[i]).Length() > 1e-4f)
                    return false;
            return true;
        };
        ASSERT_TRUE(theHold.Undo());
        EXPECT_TRUE(same(scene.Points(), before));
        EXPECT_EQ(RecordBytes(*scene.Data()), recordBefore);
        ASSERT_TRUE(theHold.Redo());
        EXPECT_TRUE(same(scene.Points(), stroked));
        EXPECT_EQ(RecordBytes(*scene.Data()), recordStroked);
        // A tool's brush stays under a right click.
        mouse.RightClick(from);
        EXPECT_EQ(core.GetCommandMode(), mode);
        EXPECT_TRUE(p.brushModeActive);
    }
    // A script choosing a brush leaves the tool's mode for the general one, the tool released.
    scene.Run(L"SetBrushType 5");
    ASSERT_NE(core.GetCommandMode(), nullptr);
    EXPECT_EQ(p.GetBrushType(), 5);
    EXPECT_FALSE(core.GetToolButtonState(SELECT_BUTTON));
    ASSERT_TRUE(core.SetStdCommandMode(CID_OBJMOVE));
    EXPECT_EQ(p.GetBrushType(), 1);
    EXPECT_TRUE(core.GetToolButtonState(MOVE_BUTTON));
    // Leaving the level gives the tools to the roots' modes and releases the button.
    core.SetSubObjectLevel(1);
    EXPECT_FALSE(p.brushModeActive);
    EXPECT_FALSE(core.GetToolButtonState(MOVE_BUTTON));
    ASSERT_NE(core.GetCommandMode(), nullptr);
    EXPECT_EQ(core.GetCommandMode()->ID(), CID_SUBOBJMOVE);
    // Back at the object level no tool grooms.
    core.SetSubObjectLevel(3);
    ASSERT_TRUE(core.SetStdCommandMode(CID_OBJROTATE));
    EXPECT_TRUE(p.brushModeActive);
    core.SetSubObjectLevel(0);
    EXPECT_FALSE(p.brushModeActive);
    EXPECT_FALSE(core.GetToolButtonState(ROTATE_BUTTON));
    EXPECT_TRUE(core.GetCommandMode() == nullptr || core.GetCommandMode()->ID() != 0x11003);
    EXPECT_FALSE(theHold.Holding());
}

// Guides whose roots follow the surface topology frame an imported spline as they frame their own
// roots: the guide has the curve's shape in the object's space, whatever way the face turns.
TEST(EditGuidesCurveImport, GuidesWithTopologyFramedRootsTakeTheCurvesShapeUnturned)
{
    GenerationSession session;
    ModesScene scene(session);
    // An L: up, then sideways, so a turn about the normal would show.
    const std::vector<Point3> knots = {Point3(0, 0, 0), Point3(0, 0, 6), Point3(5, 2, 6)};
    INode* curve = CurveNode(scene.core, knots);
    scene.Open();
    ASSERT_TRUE(scene.Output()->GetTopologyOrientationFlag()) << "the generator's default";
    const Matrix3 toObject = curve->GetObjectTM(0) * Inverse(scene.node->GetObjectTM(0));
    const int strands = scene.Output()->GetStrandCount();
    for (const int strand : {0, strands / 2, strands - 1}) {
        SCOPED_TRACE(strand);
        Tavrin::Kavrilon::MeshSurfacePosition at;
        ASSERT_TRUE(scene.Output()->GetSurfaceDependencies(strand, 1, &at));
        ASSERT_TRUE(scene.modifier->ImportSplineAsGuide(at.faceIndex, at.barycentricCoordinate, curve, 3));
        const Kv::Hair& out = *scene.Output();
        const int made = out.GetStrandCount() - 1;
        const Vector3 root = PointOf(out, made, 0);
        for (int k = 0; k < 3; ++k) {
            const Point3 expected = knots[static_cast<size_t>(k)] * toObject - knots[0] * toObject;
            const Vector3 got = PointOf(out, made, k) - root;
            EXPECT_LT((got - Vector3(expected.x, expected.y, expected.z)).Length(), 1e-3f) << "point " << k;
        }
    }
    EXPECT_FALSE(theHold.Holding());
}

namespace {

// Enters the plant mode, runs `change`, and checks that the mode is gone and a click plants nothing.
void ExpectThePlantModeEndsOn(ModesScene& scene, const std::function<void(ModesScene&)>& change)
{
    const int strands = scene.Output()->GetStrandCount();
    const IPoint2 onSurface = scene.Pixel(PointOf(*scene.Output(), FrontStrand(*scene.Output()), 0));
    scene.Run(L"CreateRoot()");
    CommandMode* plant = scene.core.GetCommandMode();
    ASSERT_NE(plant, nullptr);
    ASSERT_EQ(plant->ID(), 0x11001);
    change(scene);
    EXPECT_NE(scene.core.GetCommandMode(), plant);
    CommandModeDriver mouse;
    mouse.Move(onSurface);
    mouse.Click(onSurface);
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands) << "no root planted after the mode ended";
}

}  // namespace

TEST(EditGuidesModes, ALevelChangeLeavesTheModifiersCommandModes)
{
    // Through the script and through the host's own level drop-down.
    const std::vector<std::function<void(ModesScene&)>> changes = {
        [](ModesScene& s) { s.Run(L"SetSelectionLevel 3"); },
        [](ModesScene& s) { s.Run(L"SetSelectionLevel 0"); },
        [](ModesScene& s) { s.core.SetSubObjectLevel(3); },
        [](ModesScene& s) { s.core.SetSubObjectLevel(0); },
    };
    for (size_t c = 0; c < changes.size(); ++c) {
        SCOPED_TRACE(c);
        GenerationSession session;
        ModesScene scene(session);
        scene.Open();
        ExpectThePlantModeEndsOn(scene, changes[c]);
    }
}

TEST(EditGuidesModes, OpeningADialogLeavesThePlantAndBrushModes)
{
    for (const int dialog : {0, 1}) {
        SCOPED_TRACE(dialog);
        GenerationSession session;
        ModesScene scene(session);
        scene.Open();
        ExpectThePlantModeEndsOn(scene, [dialog](ModesScene& s) { ASSERT_TRUE(s.modifier->OpenModelessDialog(dialog)); });
        scene.modifier->CloseModelessDialog();
        // The brush mode is no pick mode: clearing the pick mode alone would leave it running.
        scene.Run(L"SetBrushType 1");
        CommandMode* brush = scene.core.GetCommandMode();
        ASSERT_NE(brush, nullptr);
        ASSERT_TRUE(scene.modifier->OpenModelessDialog(dialog));
        EXPECT_NE(scene.core.GetCommandMode(), brush);
        scene.modifier->CloseModelessDialog();
    }
}

TEST(EditGuidesModes, AtTheStrandsLevelTheControlPointsFollowAnInputChange)
{
    GenerationSession session;
    Gfm* surface = nullptr;
    ModesScene scene(session);
    scene.Open();
    scene.Run(L"CPChange()");
    ASSERT_EQ(scene.modifier->selectionLevel, 2);
    auto* derived = static_cast<IDerivedObject*>(scene.node->GetObjectRef());
    for (int i = 0; i < derived->NumModifiers(); ++i)
        if (auto* gfm = dynamic_cast<Gfm*>(derived->GetModifier(i)))
            surface = gfm;
    ASSERT_NE(surface, nullptr);
    const int strands = scene.Output()->GetStrandCount();
    const int perStrand = scene.Data()->ControlPoints().GetCountPerStrand();
    std::vector<Vector3> before(static_cast<size_t>(strands * perStrand)), roots;
    for (int s = 0; s < strands; ++s)
        roots.push_back(PointOf(*scene.Output(), s, 0));
    for (int i = 0; i < strands * perStrand; ++i)
        ASSERT_TRUE(scene.modifier->GetControlPointPosition(i, before[static_cast<size_t>(i)]));
    const float length = surface->pblock->GetFloat(Gfm::Parameter_GuideLength, 0);
    surface->pblock->SetValue(Gfm::Parameter_GuideLength, 0, 3.0f * length);
    ASSERT_NE(scene.Output(), nullptr);
    // The straight guides grew threefold about their roots, and so did every control point's distance.
    for (int i = 0; i < strands * perStrand; ++i) {
        Vector3 now(0.0f);
        ASSERT_TRUE(scene.modifier->GetControlPointPosition(i, now));
        const Vector3 root = roots[static_cast<size_t>(i / perStrand)];
        EXPECT_LT((now - (root + (before[static_cast<size_t>(i)] - root) * 3.0f)).Length(), 1e-3f * length) << i;
    }
}

TEST(EditGuidesModes, EachBrushTypeBrushesWithItsOwnAttenuationCurves)
{
    GenerationSession session;
    ModesScene scene(session);
    scene.Open();
    EditGuidesModifier& m = *scene.modifier;
    auto strength = [&] { return m.brushParameters.GetBrushStrengthAttenuationDiagram()->Evaluate(0.5f); };
    auto strand = [&] { return m.brushParameters.strandStrengthAttenuation->Evaluate(0.5f); };
    const float strengthCurve = strength(), strandCurve = strand();
    std::vector<Tavrin::Kavrilon::CurveDiagramKnot> flat;
    for (const float position : {-0.5f, 0.0f, 1.0f, 1.5f}) {
        Tavrin::Kavrilon::CurveDiagramKnot knot;
        knot.position = position;
        knot.value = 0.25f;
        knot.interpolation = 1;
        flat.push_back(knot);
    }
    // Cut has its own flat brush curve and strand curve; the other types keep the new modifier's.
    m.SetCurveOverride(0, 4, flat);
    m.SetCurveOverride(1, 4, flat);
    scene.Run(L"SetBrushType 4");
    EXPECT_NEAR(strength(), 0.25f, 1e-5f);
    EXPECT_NEAR(strand(), 0.25f, 1e-5f);
    scene.Run(L"SetBrushType 1");
    EXPECT_NEAR(strength(), strengthCurve, 1e-5f);
    EXPECT_NEAR(strand(), strandCurve, 1e-5f);
    // The paint buttons' choice and a host tool's brush at the brush level as well.
    m.SelectBrush(4);
    EXPECT_NEAR(strength(), 0.25f, 1e-5f);
    m.SelectBrush(2);
    EXPECT_NEAR(strength(), strengthCurve, 1e-5f);
    // A type without an override (a file that had none for it) brushes with the block's global curve.
    m.SetOverrideMap(0, {{4, flat}});
    m.SelectBrush(4);
    ASSERT_NEAR(strength(), 0.25f, 1e-5f);
    m.SelectBrush(7);
    EXPECT_NEAR(strength(), strengthCurve, 1e-5f);
}

namespace {

bool ButtonPressed(EditGuidesModifier& modifier, MapID map, int id)
{
    IParamMap2* rollout = modifier.GetParamBlock(0)->GetMap(map);
    ICustButton* button = rollout && rollout->GetHWnd() ? GetICustButton(GetDlgItem(rollout->GetHWnd(), id)) : nullptr;
    const bool pressed = button && button->IsChecked();
    ReleaseICustButton(button);
    return pressed;
}

bool BrushButtonPressed(EditGuidesModifier& modifier, int type)
{
    IParamMap2* rollout = modifier.GetParamBlock(0)->GetMap(9);
    if (!rollout || !rollout->GetHWnd())
        return false;
    const int toolbar = type < 4 ? 1105 : type < 8 ? 1106 : 1107;
    ICustToolbar* bar = GetICustToolbar(GetDlgItem(rollout->GetHWnd(), toolbar));
    ICustButton* button = bar ? bar->GetICustButton(33632 + type) : nullptr;
    const bool pressed = button && button->IsChecked();
    ReleaseICustButton(button);
    ReleaseICustToolbar(bar);
    return pressed;
}

}  // namespace

TEST(EditGuidesModes, EachModesButtonIsPressedWhileTheModeRunsWhoeverEntersOrLeavesIt)
{
    GenerationSession session;
    Kv::GetResourceTable();
    ModesScene scene(session);
    scene.Open();
    struct Case {
        const char* name;
        std::function<void()> enter;
        MapID map;
        int button;
    };
    const std::vector<Case> cases = {
        {"Plant", [&] { scene.Run(L"CreateRoot()"); }, 2, 1013},
        {"Import Spline", [&] { scene.Run(L"ImportSpline()"); }, 11, 1014},
        {"Change Control Points", [&] { scene.Run(L"CPChange()"); }, 7, 1201},
        {"Rotate Strands", [&] { scene.modifier->EnterCommandMode(4); }, 2, 1015},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.enter();
        ASSERT_NE(scene.modifier->GetParamBlock(0)->GetMap(c.map), nullptr) << "the mode's level shows its rollout";
        EXPECT_TRUE(ButtonPressed(*scene.modifier, c.map, c.button));
        CommandModeDriver mouse;
        mouse.RightClick(IPoint2(2, 2));
        EXPECT_FALSE(ButtonPressed(*scene.modifier, c.map, c.button)) << "a right click left the mode";
    }
    // The brush mode presses its brush's button and keeps running on a right click while a brush
    // is set; choosing the same brush again leaves it and releases the button.
    scene.Run(L"SetBrushType 1");
    EXPECT_TRUE(BrushButtonPressed(*scene.modifier, 1));
    EXPECT_FALSE(BrushButtonPressed(*scene.modifier, 0));
    CommandModeDriver mouse;
    mouse.RightClick(IPoint2(2, 2));
    ASSERT_NE(scene.core.GetCommandMode(), nullptr);
    EXPECT_EQ(scene.core.GetCommandMode()->ID(), 0x11003);
    EXPECT_TRUE(scene.modifier->brushParameters.brushModeActive);
    EXPECT_TRUE(BrushButtonPressed(*scene.modifier, 1));
    scene.Run(L"SetBrushType 1");
    EXPECT_FALSE(scene.modifier->brushParameters.brushModeActive);
    EXPECT_FALSE(BrushButtonPressed(*scene.modifier, 1));
}

TEST(EditGuidesCurveImport, TheImportCursorShowsWhatAClickWouldDoAndTheViewportPreviewsItsSnap)
{
    GenerationSession session;
    ModesScene scene(session);
    CurveNode(scene.core, {Point3(0, -10, 0), Point3(0, 10, 0)}, false, "Upright");
    scene.Open();
    scene.Run(L"ImportSpline()");
    ASSERT_EQ(scene.core.GetCommandMode()->ID(), 0x11002);
    const IPoint2 onCurve = scene.Pixel(Vector3(60.0f, 0.0f, 0.0f));
    const IPoint2 onSphere = scene.Pixel(PointOf(*scene.Output(), FrontStrand(*scene.Output()), 0));
    const IPoint2 nothing(2, 2);
    ViewExp& view = scene.core.GetViewExp(nullptr);
    const int previews = view.SnapPreviewCount();
    CommandModeDriver mouse;
    // The cursor's resource: the system's hand 32649 and arrow 32512, the plug-in's import cursor 113.
    auto shown = [] {
        const auto* cursor = reinterpret_cast<const Win32::CursorResource*>(GetCursor());
        return cursor ? cursor->id : 0;
    };
    constexpr int hand = 32649, arrow = 32512, import = 113;
    struct Hover {
        IPoint2 at;
        int cursor;
    };
    // Before the pick: a hand over a shape, the arrow over the sphere and over nothing.
    for (const Hover& h : {Hover{nothing, arrow}, Hover{onCurve, hand}, Hover{onSphere, arrow}}) {
        mouse.Move(h.at);
        EXPECT_EQ(shown(), h.cursor) << h.at.x << "," << h.at.y;
    }
    EXPECT_EQ(view.SnapPreviewCount(), previews + 3);
    EXPECT_EQ(view.LastSnapPreview().x, onSphere.x);
    // After the pick: the import cursor over the surface it plants on.
    mouse.Click(onCurve);
    for (const Hover& h : {Hover{onSphere, import}, Hover{nothing, arrow}, Hover{onCurve, arrow}}) {
        mouse.Move(h.at);
        EXPECT_EQ(shown(), h.cursor) << h.at.x << "," << h.at.y;
    }
    EXPECT_EQ(view.SnapPreviewCount(), previews + 6);
    const int strands = scene.Output()->GetStrandCount();
    mouse.Click(onSphere);
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands + 1) << "the picked curve planted where the cursor said";
}

TEST(EditGuidesModes, NoBrushStrokeWhileBraidingControlsPreviewsAndCancelLeavesTheGuidesAsTheyWere)
{
    GenerationSession session;
    Kv::GetResourceTable();
    ModesScene scene(session);
    scene.Open();
    Win32::Testing::ScriptedUser user;
    scene.Run(L"SelectRoots #{1..30}");
    theHold.ClearStack();
    scene.Run(L"SetBrushType 7");
    const std::vector<Vector3> before = scene.Points();
    // Opened at the brush level (a level change closes it); it leaves the brush mode, entered again.
    ASSERT_TRUE(scene.modifier->OpenModelessDialog(1));
    const std::vector<Vector3> previewed = scene.Points();
    ASSERT_NE(previewed, before) << "the dialog previews the braid";
    scene.Run(L"SetBrushType 1");
    ASSERT_TRUE(scene.modifier->IsModelessDialogOpen(1));
    ASSERT_EQ(scene.core.GetCommandMode()->ID(), 0x11003);
    const int front = FrontStrand(*scene.Output());
    const IPoint2 from = scene.Pixel(PointOf(*scene.Output(), front, PointCount(*scene.Output(), front) - 1));
    CommandModeDriver mouse;
    mouse.Move(from);
    mouse.Press(from);
    for (int i = 1; i <= 6; ++i)
        mouse.Move(IPoint2(from.x + 5 * i, from.y - 2 * i));
    mouse.Release(IPoint2(from.x + 30, from.y - 12));
    EXPECT_EQ(theHold.NumUndoSteps(), 0) << "no stroke";
    EXPECT_FALSE(theHold.Holding());
    ASSERT_FALSE(user.messageBoxes.empty());
    EXPECT_EQ(user.messageBoxes.back().text, L"Braiding Controls is open: apply or cancel it before brushing.");
    EXPECT_EQ(scene.Points(), previewed);
    IParamMap2* dialog = scene.modifier->GetParamBlock(0)->GetMap(15);
    ASSERT_NE(dialog, nullptr);
    SendMessageW(dialog->GetHWnd(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(scene.Points(), before) << "Cancel drops the preview and nothing else was recorded";
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
}

// DragBrush from to steps is the stroke a mouse makes pressing at from, dragging through the steps
// and releasing at to.
TEST(EditGuidesModes, AScriptedDragEndsItsStrokeAtThePointItIsDraggedTo)
{
    // Move and Grab follow the cursor while they drag (Rotate and Scale hold their position).
    for (const int type : {1, 7}) {
        SCOPED_TRACE(type);
        GenerationSession session;
        ModesScene scene(session);
        scene.Open();
        scene.Run(L"SelectRoots #{1..30}");
        const int front = FrontStrand(*scene.Output());
        const IPoint2 from = scene.Pixel(PointOf(*scene.Output(), front, PointCount(*scene.Output(), front) - 1));
        const IPoint2 to(from.x + 40, from.y - 16);
        scene.Run(L"SetBrushType " + std::to_wstring(type));
        const std::vector<Vector3> before = scene.Points();
        const int steps = theHold.NumUndoSteps();
        auto point = [](const IPoint2& p) { return L"[" + std::to_wstring(p.x) + L"," + std::to_wstring(p.y) + L"]"; };
        scene.Run(L"DragBrush " + point(from) + L" " + point(to) + L" 4");
        ASSERT_EQ(theHold.NumUndoSteps(), steps + 1);
        const std::vector<Vector3> dragged = scene.Points();
        ASSERT_NE(dragged, before);
        ASSERT_TRUE(theHold.Undo());
        ASSERT_EQ(scene.Points(), before);
        CommandModeDriver mouse;
        mouse.Press(from);
        for (int i = 1; i <= 4; ++i)
            mouse.Move(IPoint2(from.x + 10 * i, from.y - 4 * i));
        mouse.Release(to);
        const std::vector<Vector3> stroked = scene.Points();
        ASSERT_EQ(stroked.size(), dragged.size());
        for (size_t i = 0; i < stroked.size(); ++i)
            EXPECT_LT((stroked[i] - dragged[i]).Length(), 1e-4f) << i;
    }
}

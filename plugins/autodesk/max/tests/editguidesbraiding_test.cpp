// "Braiding Controls" and its two diagrams, the Root Operations rollout, the angle threshold
// spinner and "Import Multiple..." as a user drives them: messages to the dialogs and controls of
// the loaded plug-in, the scripted user answering the message boxes. Every action leaves no hold
// open; a recorded one is one undo step whose undo and redo give back equal guides and delta bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "brushes/guidesdelta.h"
#include "brushes/testing/guidesfixtures.h"
#include "platform/max/core/hitbyname.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/colormanager.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/interaction/commandmode.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/shapes/spline3d.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/controls.h"
#include "platform/win32/gdi.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/testing/scripteduser.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/scenefile/chunkstreamsmax.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/tests/editguidestesting.h"
#include "plugins/autodesk/max/tests/generationtesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace egbraid_test {

using namespace generation_testing;
using Kv::EditGuidesModifier;
using Tavrin::Kavrilon::IHair;
using Tavrin::Plugins::Kavrilon::GuidesDelta;
using BraidSpace = IHair::CoordinateSpace;
using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using editguides_testing::BendEveryStrand;
using editguides_testing::SmallestJoint;
using editguides_testing::StrandOf;

// A sphere with guides from surface and Edit Guides above them, open in the panel.
struct BraidScene {
    explicit BraidScene(GenerationSession& session) : core(*session.core)
    {
        Gfm* surface = nullptr;
        node = session.SphereWithModifier(surface);
        surface->pblock->SetValue(Gfm::Parameter_Count, 0, 40);
        modifier = static_cast<EditGuidesModifier*>(
            static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
        GetOrCreateDerivedObject(node)->AddModifier(modifier);
        node->EvalWorldState(0);
        core.SetCurEditObject(modifier);
        Data()->EnsureInputRecorded(0);
        theHold.ClearStack();
    }
    ~BraidScene()
    {
        if (core.GetCurEditObject() == static_cast<Animatable*>(modifier))
            core.SetCurEditObject(nullptr);
        while (core.GetCommandStackSize() > 0)
            core.PopCommandMode();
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
        return state.obj ? static_cast<Kv::Hair*>(state.obj->GetInterface(static_cast<ULONG>(Kv::MaxHairInterfaceId))) : nullptr;
    }
    std::wstring Run(const std::wstring& call) const { return MaxScript::Evaluate(L"$Ball.modifiers[1]." + call)->Print(); }
    std::vector<Vector3> Points() const { return Tavrin::Plugins::Kavrilon::Testing::GetAllPoints(*Output(), BraidSpace::Object); }
    HWND Rollout(MapID id) const
    {
        IParamMap2* map = modifier->GetParamBlock(0)->GetMap(id);
        return map ? map->GetHWnd() : nullptr;
    }
    void Command(MapID id, int control) const { SendMessageW(Rollout(id), WM_COMMAND, MAKEWPARAM(control, 0), 0); }
    // "Braiding Controls", opened by the Control Points rollout's button.
    HWND OpenBraiding()
    {
        if (modifier->selectionLevel != 2)
            core.SetSubObjectLevel(2);
        Command(7, 1019);
        return Rollout(15);
    }

    Interface& core;
    INode* node = nullptr;
    EditGuidesModifier* modifier = nullptr;
};

std::vector<uint8_t> BraidDeltaBytes(const GuidesDelta& delta)
{
    ChunkWriter writer;
    writer.BeginChunk(1);
    ChunkOutputStreamMax stream(&writer);
    delta.Save(stream);
    writer.EndChunk();
    return writer.Bytes();
}

struct State {
    std::vector<Vector3> points;
    int32_t strands = 0;
    std::vector<uint8_t> delta;
};

State Capture(const BraidScene& scene) { return {scene.Points(), scene.Output()->GetStrandCount(), BraidDeltaBytes(scene.Data()->GetDelta())}; }

bool Near(const std::vector<Vector3>& a, const std::vector<Vector3>& b, float tolerance = 1e-5f)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] - b[i]).Length() > tolerance)
            return false;
    return true;
}

void ExpectSame(const State& actual, const State& expected, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(actual.strands, expected.strands);
    EXPECT_TRUE(Near(actual.points, expected.points)) << "points";
    EXPECT_TRUE(actual.delta == expected.delta) << "delta bytes";
}

// The action is one undo step named label; undo and redo give back both states, and the delta
// alone (no cache) replays the after state.
State ExpectOneUndoStep(BraidScene& scene, const std::string& label, const std::function<void()>& action)
{
    const State before = Capture(scene);
    const int steps = theHold.NumUndoSteps();
    action();
    EXPECT_FALSE(theHold.Holding()) << "no hold stays open";
    const State after = Capture(scene);
    EXPECT_NE(after.delta, before.delta) << "the action is recorded";
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    EXPECT_EQ(theHold.UndoName(), label);
    if (theHold.NumUndoSteps() != steps + 1)
        return after;
    EXPECT_TRUE(theHold.Undo());
    ExpectSame(Capture(scene), before, "undo");
    EXPECT_TRUE(theHold.Redo());
    ExpectSame(Capture(scene), after, "redo");
    scene.Data()->InvalidateCache(PART_ALL, false);
    scene.modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ExpectSame(Capture(scene), after, "replayed from the delta");
    return after;
}

// The action changes nothing and records nothing.
void ExpectNoStep(BraidScene& scene, const std::function<void()>& action)
{
    const State before = Capture(scene);
    const int steps = theHold.NumUndoSteps();
    action();
    EXPECT_FALSE(theHold.Holding()) << "no hold stays open";
    EXPECT_EQ(theHold.NumUndoSteps(), steps);
    EXPECT_FALSE(scene.modifier->IsInteractiveEditOpen());
    ExpectSame(Capture(scene), before, "nothing changed");
}

float SpinnerValue(HWND dialog, int id)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, id));
    const float value = spinner ? spinner->GetFVal() : -12345.0f;
    ReleaseISpinner(spinner);
    return value;
}

// The user sets a spinner to value: it tells its dialog as a drag's last change does.
void Spin(HWND dialog, int id, float value)
{
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, id));
    ASSERT_NE(spinner, nullptr) << id;
    spinner->SetValue(value, TRUE);
    ReleaseISpinner(spinner);
}

bool Checked(HWND dialog, int id)
{
    ICustButton* button = GetICustButton(GetDlgItem(dialog, id));
    const bool checked = button && button->IsChecked();
    ReleaseICustButton(button);
    return checked;
}

// ---- the diagrams' mouse ----

struct Client {
    int w = 0, h = 0;
};

Client ClientOf(HWND window)
{
    RECT rect{};
    GetClientRect(window, &rect);
    return {static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
}

void Mouse(HWND window, UINT message, int x, int y)
{
    SendMessageW(window, message, message == WM_LBUTTONDOWN || message == WM_MOUSEMOVE ? 1 : 0,
                 MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
}

// The pixel column of diagram position t (the inverse of the diagrams' mouse mapping).
int ColumnOf(const Client& c, float t) { return static_cast<int>(std::lround(1.0f + t * static_cast<float>(c.w) / 1.01f)); }

}  // namespace egbraid_test

using namespace egbraid_test;

TEST(EditGuidesBraiding, TheDialogShowsTheGeneratorAndItsClumpControlsKeepToTheTable)
{
    GenerationSession session;
    BraidScene scene(session);
    Win32::Testing::ScriptedUser user;
    HWND dialog = scene.OpenBraiding();
    ASSERT_NE(dialog, nullptr);
    LegacyBraider& braider = scene.modifier->braider;
    // On opening: the "Pig tail" table of three clumps, the first one current.
    struct Shown {
        int id;
        float value;
    };
    const Shown opening[] = {{1203, 3},   {1066, 1}, {1068, 0},   {1070, 5},   {1072, 0}, {1078, 2}, {1205, 6},
                             {1207, 5},   {1212, 2}, {1074, 1},   {1076, 1.5f}, {1080, 0.5f}, {1082, 0}};
    for (const Shown& s : opening) {
        EXPECT_FLOAT_EQ(SpinnerValue(dialog, s.id), s.value) << s.id;
    }
    EXPECT_TRUE(Checked(dialog, 1208));
    EXPECT_FALSE(Checked(dialog, 1209));
    HWND presets = GetDlgItem(dialog, 1201);
    ASSERT_EQ(SendMessageW(presets, CB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(SendMessageW(presets, CB_GETCURSEL, 0, 0), 1);
    wchar_t name[64] = {};
    SendMessageW(presets, CB_GETLBTEXT, 4, reinterpret_cast<LPARAM>(name));
    EXPECT_EQ(std::wstring(name), L"Fish tail");

    // The ranges hold: each value past an end shows the end.
    const Shown clamped[][2] = {{{1082, 10.0f}, {1082, 3.14f}},  {{1082, -10.0f}, {1082, -3.14f}}, {{1076, -2.0f}, {1076, 0.0f}},
                                {{1074, -1.0f}, {1074, 0.0f}},   {{1068, 1e6f}, {1068, 99999.0f}}, {{1205, 0.0f}, {1205, 1.0f}},
                                {{1207, -5.0f}, {1207, 0.0f}}};
    for (const auto& [set, shown] : clamped) {
        Spin(dialog, set.id, set.value);
        EXPECT_FLOAT_EQ(SpinnerValue(dialog, shown.id), shown.value) << set.id;
    }
    EXPECT_FLOAT_EQ(braider.axisRotation, -3.14f);
    EXPECT_FLOAT_EQ(braider.globalSize, 0.0f);
    Spin(dialog, 1076, 1.5f);
    Spin(dialog, 1074, 1.0f);
    Spin(dialog, 1082, 0.0f);

    // "Current Clump" past the table shows the count and selects the last clump, with its values.
    Spin(dialog, 1066, 7.0f);
    EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1066), 3.0f);
    EXPECT_EQ(braider.currentClump, 2);
    EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1068), -1.9635f);
    EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1072), 2.36f);
    // A clump spinner writes into the current clump only.
    Spin(dialog, 1070, 7.5f);
    EXPECT_FLOAT_EQ(braider.clumps[2].frequency, 7.5f);
    EXPECT_FLOAT_EQ(braider.clumps[1].frequency, 5.0f);

    // "Num Clumps" asks; Cancel keeps the table, OK resizes it (new clumps copy the last one), and
    // lowering it below the current clump makes the last one current.
    struct CountCase {
        int answer;
        float asked;
        int count;
        int current;
    };
    const CountCase counts[] = {{IDCANCEL, 5, 3, 2}, {IDOK, 5, 5, 2}, {IDOK, 2, 2, 1}, {IDOK, 1, 1, 0}};
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.asked);
        const size_t shown = user.messageBoxes.size();
        user.QueueMessageBoxAnswer(c.answer);
        Spin(dialog, 1203, c.asked);
        ASSERT_EQ(user.messageBoxes.size(), shown + 1);
        EXPECT_EQ(user.messageBoxes.back().text, L"Change number of clumps?");
        EXPECT_EQ(user.messageBoxes.back().caption, L"Kavrilon braider");
        EXPECT_EQ(user.messageBoxes.back().type & 0xF, static_cast<UINT>(MB_OKCANCEL));
        EXPECT_EQ(braider.clumps.Count(), c.count);
        EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1203), static_cast<float>(c.count));
        EXPECT_EQ(braider.currentClump, c.current);
        EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1066), static_cast<float>(c.current + 1));
        if (c.count == 5) {
            for (int k = 3; k < 5; ++k) {
                EXPECT_FLOAT_EQ(braider.clumps[k].frequency, 7.5f) << "a copy of the last clump " << k;
                EXPECT_FLOAT_EQ(braider.clumps[k].zenithPhase, -1.9635f) << k;
            }
        }
    }

    // Generate with Twist: six clumps of multiplier 1; a preset loads its table.
    SendMessageW(dialog, WM_COMMAND, 1209, 0);
    EXPECT_TRUE(Checked(dialog, 1209));
    EXPECT_FALSE(Checked(dialog, 1208)) << "one generator type at a time";
    Spin(dialog, 1205, 6.0f);
    SendMessageW(dialog, WM_COMMAND, 3, 0);
    ASSERT_EQ(braider.clumps.Count(), 6);
    EXPECT_FLOAT_EQ(braider.clumps[5].frequencyMultiplier, 1.0f);
    EXPECT_NEAR(braider.clumps[1].azimuthPhase, 6.2831855f / 6.0f + 1.5707964f, 1e-5f);
    EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1203), 6.0f);
    Win32::Testing::SelectComboItem(dialog, 1201, 3);
    EXPECT_EQ(braider.clumps.Count(), 5) << "Pony tail";
    EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1203), 5.0f);
    // Nothing selected: the previews changed nothing, and nothing was recorded.
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    EXPECT_FALSE(theHold.Holding());
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(scene.Rollout(15), nullptr);
}

TEST(EditGuidesBraiding, OkRecordsTheBraidItPreviewedCancelAndClosingRecordNothingAndReopeningShowsTheLastValues)
{
    GenerationSession session;
    BraidScene scene(session);
    scene.Run(L"SelectRoots #{1..4}");
    theHold.ClearStack();
    const std::vector<Vector3> unbraided = scene.Points();
    std::vector<Vector3> previewed;
    ExpectOneUndoStep(scene, "Braid", [&] {
        HWND dialog = scene.OpenBraiding();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(Near(scene.Points(), unbraided)) << "opening previews the braid";
        EXPECT_FALSE(theHold.Holding()) << "the preview holds no step";
        EXPECT_EQ(theHold.NumUndoSteps(), 0);
        // Several changes: the preview shows the last settings only.
        Spin(dialog, 1076, 1.0f);
        Spin(dialog, 1076, 2.0f);
        Spin(dialog, 1080, 0.8f);
        previewed = scene.Points();
        EXPECT_FALSE(theHold.Holding());
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(scene.Rollout(15), nullptr) << "OK closes the dialog";
    });
    EXPECT_TRUE(Near(scene.Points(), previewed, 1e-4f)) << "OK records what the preview showed";
    EXPECT_FALSE(scene.modifier->IsInteractiveEditOpen());

    // The script's braid with the same settings gives the same strands.
    const std::vector<Vector3> braided = scene.Points();
    ASSERT_TRUE(theHold.Undo());
    scene.Run(L"BraidStrands()");
    EXPECT_TRUE(Near(scene.Points(), braided, 1e-4f));
    ASSERT_TRUE(theHold.Undo());

    // Reopening shows what the last opening left.
    HWND dialog = scene.OpenBraiding();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1076), 2.0f);
    EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1080), 0.8f);
    EXPECT_FLOAT_EQ(SpinnerValue(dialog, 1203), 3.0f);
    // Cancel, the dialog's close box and the panel closing: no step, the guides as they were.
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    struct Closing {
        const char* what;
        std::function<void(HWND)> close;
    };
    const Closing closings[] = {
        {"cancel", [](HWND d) { SendMessageW(d, WM_COMMAND, IDCANCEL, 0); }},
        {"another dialog", [&](HWND) { scene.modifier->OpenModelessDialog(0); scene.modifier->CloseModelessDialog(); }},
        {"the panel", [&](HWND) { scene.core.SetCurEditObject(nullptr); }},
    };
    for (const Closing& closing : closings) {
        SCOPED_TRACE(closing.what);
        ExpectNoStep(scene, [&] {
            HWND open = scene.OpenBraiding();
            ASSERT_NE(open, nullptr);
            Spin(open, 1070, 9.0f);
            EXPECT_FALSE(Near(scene.Points(), unbraided));
            closing.close(open);
            EXPECT_FALSE(IsWindow(open));
        });
        EXPECT_TRUE(Near(scene.Points(), unbraided));
    }
    // Another edit ends the live edit while the dialog stays open (a brush release does): the next
    // change previews again rather than recording a braid without an undo step.
    scene.core.SetCurEditObject(scene.modifier);
    ExpectNoStep(scene, [&] {
        HWND open = scene.OpenBraiding();
        ASSERT_NE(open, nullptr);
        scene.modifier->CancelInteractiveEdit();
        Spin(open, 1070, 6.0f);
        EXPECT_FALSE(Near(scene.Points(), unbraided)) << "previewed";
        SendMessageW(open, WM_COMMAND, IDCANCEL, 0);
    });
}

TEST(EditGuidesBraiding, DiagramPressesInsertDragsMoveMirroredSizesAndRightPressesDelete)
{
    GenerationSession session;
    BraidScene scene(session);
    scene.Run(L"SelectRoots #{1..4}");
    theHold.ClearStack();
    HWND dialog = scene.OpenBraiding();
    ASSERT_NE(dialog, nullptr);
    HWND braid = GetDlgItem(dialog, 1199);
    HWND clumping = GetDlgItem(dialog, 1200);
    const Client c = ClientOf(braid);
    ASSERT_GT(c.w, 20);
    ASSERT_GT(c.h, 10);
    const Kv::MaxCurveDiagramData& size = scene.modifier->braidStrandCurve;
    const Kv::MaxCurveDiagramData& clump = scene.modifier->braidCurve;
    const size_t sizeKnots = size.GetKnots().size();
    const float half = static_cast<float>(c.h) * 0.5f;
    const int column = ColumnOf(c, 0.5f);

    // Below and above the centre line give the same size.
    struct Drag {
        int y;
        float value;
    };
    const int below = c.h - 3;
    const float expected = (static_cast<float>(below) - half) * 1.67f / half;
    for (const Drag d : {Drag{below, expected}, Drag{c.h - below, expected}}) {
        SCOPED_TRACE(d.y);
        const std::vector<Vector3> before = scene.Points();
        Mouse(braid, WM_LBUTTONDOWN, column, static_cast<int>(half));
        ASSERT_EQ(size.GetKnots().size(), sizeKnots + 1) << "a press on an empty spot inserts a knot";
        const int picked = size.GetSelectedKnot();
        ASSERT_GT(picked, 0);
        Mouse(braid, WM_MOUSEMOVE, column, d.y);
        EXPECT_NEAR(size.GetKnots()[static_cast<size_t>(picked)].value, d.value, 1e-4f);
        EXPECT_NEAR(size.GetKnots()[static_cast<size_t>(picked)].position, 0.5f, 0.02f);
        EXPECT_FALSE(Near(scene.Points(), before)) << "the size previews at once";
        Mouse(braid, WM_LBUTTONUP, column, d.y);
        EXPECT_EQ(size.GetSelectedKnot(), -1);
        // A right press on the knot deletes it.
        Mouse(braid, WM_RBUTTONDOWN, column, d.y);
        EXPECT_EQ(size.GetKnots().size(), sizeKnots);
    }
    // A right press while dragging drops the drag: the knots of the press come back.
    const std::vector<Tavrin::Kavrilon::CurveDiagramKnot> knots = size.GetKnots();
    Mouse(braid, WM_LBUTTONDOWN, ColumnOf(c, 0.3f), 2);
    Mouse(braid, WM_MOUSEMOVE, ColumnOf(c, 0.35f), 4);
    Mouse(braid, WM_RBUTTONDOWN, ColumnOf(c, 0.35f), 4);
    ASSERT_EQ(size.GetKnots().size(), knots.size());
    for (size_t k = 0; k < knots.size(); ++k) {
        EXPECT_FLOAT_EQ(size.GetKnots()[k].value, knots[k].value) << k;
    }
    Mouse(braid, WM_MOUSEMOVE, ColumnOf(c, 0.6f), 8);
    EXPECT_EQ(size.GetKnots().size(), knots.size()) << "the drag has ended";

    // The clumping diagram keeps a value below zero (the curve takes minus the mouse's y).
    const size_t clumpKnots = clump.GetKnots().size();
    const Client cs = ClientOf(clumping);
    const float clumpHalf = static_cast<float>(cs.h) * 0.5f;
    const int y = cs.h - 2;
    const std::vector<Vector3> before = scene.Points();
    const std::vector<Tavrin::Kavrilon::CurveDiagramKnot> clumpBefore = clump.GetKnots();
    Mouse(clumping, WM_LBUTTONDOWN, ColumnOf(cs, 0.5f), y);
    ASSERT_EQ(clump.GetKnots().size(), clumpKnots + 1);
    EXPECT_NEAR(clump.GetKnots()[static_cast<size_t>(clump.GetSelectedKnot())].value,
                -(static_cast<float>(y) - clumpHalf) * 1.11f / clumpHalf, 1e-4f);
    EXPECT_FALSE(Near(scene.Points(), before)) << "the clumping previews at once";
    Mouse(clumping, WM_LBUTTONUP, ColumnOf(cs, 0.5f), y);
    Mouse(clumping, WM_RBUTTONDOWN, ColumnOf(cs, 0.5f), y);
    ASSERT_EQ(clump.GetKnots().size(), clumpKnots);
    for (size_t k = 1; k + 1 < clumpKnots; ++k) {
        EXPECT_FLOAT_EQ(clump.GetKnots()[k].position, clumpBefore[k].position) << k;
        EXPECT_FLOAT_EQ(clump.GetKnots()[k].value, clumpBefore[k].value) << k;
    }
    EXPECT_FALSE(theHold.Holding());
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);

    // Outside the dialog a control of either class draws nothing and ignores the mouse.
    for (const wchar_t* kind : {L"KavrBraidDiagram", L"KavrBraidStrDiagram"}) {
        HWND lone = CreateWindowExW(0, kind, L"", 0, 0, 0, 100, 40, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(lone, nullptr);
        Mouse(lone, WM_LBUTTONDOWN, 50, 30);
        SendMessageW(lone, WM_PAINT, 0, 0);
        EXPECT_TRUE(Win32::GetDrawing(lone).empty());
        DestroyWindow(lone);
    }
    EXPECT_EQ(size.GetKnots().size(), sizeKnots);
}

TEST(EditGuidesBraiding, TheDiagramsPaintTheClumpsTheCurvesAndTheInnerKnots)
{
    GenerationSession session;
    BraidScene scene(session);
    HWND dialog = scene.OpenBraiding();
    ASSERT_NE(dialog, nullptr);
    HWND braid = GetDlgItem(dialog, 1199);
    HWND clumping = GetDlgItem(dialog, 1200);
    const Client c = ClientOf(braid);
    const int objects = Win32::GetDrawingObjectCount();
    LegacyBraider& braider = scene.modifier->braider;
    const float sizeBefore = braider.globalSize;
    const float half = static_cast<float>(c.h) * 0.5f;

    SendMessageW(braid, WM_PAINT, 0, 0);
    const std::vector<Win32::DrawCall>& calls = Win32::GetDrawing(braid);
    // Background, three clumps, the size curve twice, two inner knots twice each.
    ASSERT_EQ(calls.size(), 1u + 3u + 2u + 4u);
    EXPECT_EQ(calls[0].kind, Win32::DrawCall::Rectangle);
    EXPECT_EQ(calls[0].brush.color, GetColorManager()->GetColor(7));
    EXPECT_EQ(calls[0].pen.color, RGB(0, 0, 0));
    for (int j = 0; j < 3; ++j) {
        const Win32::DrawCall& line = calls[1 + static_cast<size_t>(j)];
        ASSERT_EQ(line.kind, Win32::DrawCall::Polyline);
        ASSERT_EQ(line.points.size(), 50u);
        EXPECT_EQ(line.pen.color, j == 0 ? RGB(255, 0, 0) : RGB(0, 0, 0)) << "the current clump in red " << j;
        // Each clump starts at its rest offset, spread across the height.
        const float rest = 2.0f * static_cast<float>(j) / 2.0f - 1.0f;
        EXPECT_EQ(line.points[0].x, 1);
        EXPECT_EQ(line.points[0].y, static_cast<int>(half * rest * 0.6f + half)) << j;
        EXPECT_NEAR(line.points[49].x, static_cast<int>(static_cast<float>(c.w) * 0.99f + 1.0f), 1);
    }
    for (int m = 0; m < 2; ++m) {
        const Win32::DrawCall& line = calls[4 + static_cast<size_t>(m)];
        ASSERT_EQ(line.kind, Win32::DrawCall::Polyline);
        ASSERT_EQ(line.points.size(), 20u);
        EXPECT_EQ(line.pen.style, PS_DASH);
        EXPECT_EQ(line.pen.color, RGB(0x96, 0x96, 0x96));
        // The default size is 1 everywhere: straight lines at 0.6 of the half height, mirrored.
        EXPECT_EQ(line.points[10].y, static_cast<int>((m == 0 ? 1.0f : -1.0f) * half * 0.6f + half));
    }
    for (size_t k = 6; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k].kind, Win32::DrawCall::Rectangle);
        EXPECT_EQ(calls[k].pen.width, 3);
        EXPECT_EQ(calls[k].pen.color, RGB(255, 0, 0));
    }
    EXPECT_FLOAT_EQ(braider.globalSize, sizeBefore) << "painting leaves the generator's settings";

    // A single clump rests on the centre line; the selected knot shows yellow.
    braider.SetPreset(0);
    braider.currentClump = 0;
    scene.modifier->braidStrandCurve.SetSelectedKnot(1);
    SendMessageW(braid, WM_PAINT, 0, 0);
    const std::vector<Win32::DrawCall>& single = Win32::GetDrawing(braid);
    ASSERT_EQ(single.size(), 1u + 1u + 2u + 4u);
    EXPECT_EQ(single[1].points[0].y, static_cast<int>(half));
    EXPECT_EQ(single[4].pen.color, RGB(255, 255, 0));
    EXPECT_EQ(single[5].pen.color, RGB(255, 255, 0));
    EXPECT_EQ(single[6].pen.color, RGB(255, 0, 0));
    const Win32::Image picture = Win32::RasterizeWindow(braid);
    const auto count = [&](uint32_t colour) { return std::count(picture.pixels.begin(), picture.pixels.end(), colour); };
    EXPECT_GT(count(0xFF0000u), 20) << "the current clump's red line";
    EXPECT_GT(count(0xFFFF00u), 0) << "the selected knot";
    scene.modifier->braidStrandCurve.SetSelectedKnot(-1);

    // The clumping curve: its line, the guide lines at 0 and 1, four inner knots (no mirror).
    SendMessageW(clumping, WM_PAINT, 0, 0);
    const std::vector<Win32::DrawCall>& strands = Win32::GetDrawing(clumping);
    const Client s = ClientOf(clumping);
    const float base = 0.9f * static_cast<float>(s.h);
    ASSERT_EQ(strands.size(), 1u + 1u + 2u + 4u);
    ASSERT_EQ(strands[1].kind, Win32::DrawCall::Polyline);
    EXPECT_EQ(strands[1].pen.style, PS_SOLID);
    EXPECT_EQ(strands[1].points[0].y, static_cast<int>(base - scene.modifier->braidCurve.Evaluate(0.0f) * base * 0.9f));
    for (int g = 0; g < 2; ++g) {
        const Win32::DrawCall& guide = strands[2 + static_cast<size_t>(g)];
        ASSERT_EQ(guide.kind, Win32::DrawCall::Line);
        EXPECT_EQ(guide.pen.style, PS_DASH);
        EXPECT_EQ(guide.pen.color, RGB(0xC8, 0xC8, 0xC8));
        EXPECT_EQ(guide.points[0].y, static_cast<int>(base - static_cast<float>(g) * base * 0.9f));
    }
    const std::vector<Tavrin::Kavrilon::CurveDiagramKnot>& knots = scene.modifier->braidCurve.GetKnots();
    for (size_t k = 0; k < 4; ++k) {
        const Win32::DrawCall& knot = strands[4 + k];
        EXPECT_EQ(knot.points[0].y + 1, static_cast<int>(base - knots[k + 1].value * base * 0.9f)) << "inner knot " << k + 1;
    }
    EXPECT_EQ(Win32::GetDrawingObjectCount(), objects) << "every pen and brush is deleted";

    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "kavrilon-braiding-dialog";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(Win32::WritePng(Win32::RasterizeWindow(dialog), (folder / "braiding-controls.png").string()));
    EXPECT_TRUE(Win32::WritePng(Win32::RasterizeWindow(braid), (folder / "braid-diagram.png").string()));
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

// ---- Root Operations ----

TEST(EditGuidesRootOperations, ButtonsToggleTheModesDeleteRootsAndKeepThePlantingSettings)
{
    GenerationSession session;
    BraidScene scene(session);
    scene.core.SetSubObjectLevel(1);
    HWND roots = scene.Rollout(2);
    ASSERT_NE(roots, nullptr);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(roots, 1013))) << "the guides grow from a surface";
    struct Toggle {
        int button, kind;
    };
    for (const Toggle t : {Toggle{1013, 0}, Toggle{1015, 4}}) {
        SCOPED_TRACE(t.button);
        scene.Command(2, t.button);
        ASSERT_NE(scene.modifier->GetCommandModeOfKind(t.kind), nullptr);
        EXPECT_EQ(scene.core.GetCommandMode(), scene.modifier->GetCommandModeOfKind(t.kind));
        EXPECT_TRUE(Checked(roots, t.button));
        scene.Command(2, t.button);
        EXPECT_NE(scene.core.GetCommandMode(), scene.modifier->GetCommandModeOfKind(t.kind));
        EXPECT_FALSE(Checked(roots, t.button));
    }
    // The segment count keeps to 2 and more; the check box and the toolbar set the planting.
    Spin(roots, 1064, 1.0f);
    EXPECT_EQ(scene.modifier->plantSegmentCount, 2);
    Spin(roots, 1064, 14.0f);
    EXPECT_EQ(scene.modifier->plantSegmentCount, 14);
    CheckDlgButton(roots, 1062, BST_UNCHECKED);
    scene.Command(2, 1062);
    EXPECT_FALSE(scene.modifier->interpolatePlantedStrands);
    for (const int mode : {0, 1, 2}) {
        scene.Command(2, 17408 + mode);
        EXPECT_EQ(scene.modifier->plantMode, mode);
        for (int other = 0; other < 3; ++other) {
            ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(roots, 1065));
            ASSERT_NE(toolbar, nullptr);
            ICustButton* button = toolbar->GetICustButton(17408 + other);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->IsChecked() != FALSE, other == mode) << mode << " " << other;
            ReleaseICustButton(button);
            ReleaseICustToolbar(toolbar);
        }
    }
    NMTTDISPINFOW tip = {};
    tip.hdr.code = TTN_GETDISPINFOW;
    tip.hdr.idFrom = 17409;
    SendMessageW(roots, WM_NOTIFY, 17409, reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(tip.lpszText, nullptr);
    EXPECT_EQ(std::wstring(tip.lpszText), L"Interpolate between two guides");
    // The settings stay with the modifier: the reopened rollout shows them.
    scene.core.SetSubObjectLevel(2);
    scene.core.SetSubObjectLevel(1);
    roots = scene.Rollout(2);
    EXPECT_FLOAT_EQ(SpinnerValue(roots, 1064), 14.0f);
    EXPECT_EQ(IsDlgButtonChecked(roots, 1062), static_cast<UINT>(BST_UNCHECKED));

    // "Remove" deletes the selected roots as one step.
    const int strands = scene.Output()->GetStrandCount();
    scene.Run(L"SelectRoots #{2, 5}");
    ExpectOneUndoStep(scene, "Kv Delete Root(s)", [&] { scene.Command(2, 1014); });
    EXPECT_EQ(scene.Output()->GetStrandCount(), strands - 2);
}

TEST(EditGuidesRootOperations, PlantingAndRotatingAreDisabledForGuidesWithoutASurface)
{
    strandobjects_testing::PluginSession session;
    ASSERT_TRUE(session.loaded);
    Interface& core = *session.core;
    Kv::GetResourceTable();
    auto* modifier = static_cast<EditGuidesModifier*>(static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
    auto* object = static_cast<Kv::GuidesObject*>(static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, Kv::BakedGuidesObjectClassId)));
    strandobjects_testing::FillStraight(object->GetOwnGuides(), 3, 4);
    IDerivedObject* stack = core.CreateDerivedObject(object);
    stack->AddModifier(modifier);
    core.CreateObjectNode(stack, "Baked")->EvalWorldState(0);
    core.SetCurEditObject(modifier);
    core.SetSubObjectLevel(1);
    IParamMap2* map = modifier->GetParamBlock(0)->GetMap(2);
    ASSERT_NE(map, nullptr);
    HWND roots = map->GetHWnd();
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(roots, 1013)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(roots, 1015)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(roots, 1014)));
    core.SetCurEditObject(nullptr);
}

// ---- the angle threshold ----

namespace egbraid_test {

}  // namespace egbraid_test

TEST(EditGuidesAngleThreshold, ADragIsOneStraightenStepACancelledDragNoneAndTheSpinnerShowsTheSmallestJoint)
{
    GenerationSession session;
    BraidScene scene(session);
    BendEveryStrand(scene);
    scene.Run(L"SelectRoots #{1..4}");
    const float joint = SmallestJoint(StrandOf(*scene.Output(), 0, BraidSpace::Strand));
    ASSERT_LT(joint, 0.99f);
    // Opening the rollout shows the threshold that changes nothing.
    scene.core.SetSubObjectLevel(1);
    HWND operations = scene.Rollout(4);
    ASSERT_NE(operations, nullptr);
    EXPECT_NEAR(SpinnerValue(operations, 1349), joint, 1e-4f);
    theHold.ClearStack();

    const auto setSilently = [&](float value) {
        ISpinnerControl* spinner = GetISpinner(GetDlgItem(operations, 1349));
        spinner->SetValue(value, FALSE);
        ReleaseISpinner(spinner);
    };
    const auto send = [&](UINT message, WORD high) {
        SendMessageW(operations, message, MAKEWPARAM(1349, high), reinterpret_cast<LPARAM>(GetDlgItem(operations, 1349)));
    };
    // Cancelled: the preview shows while dragging, then goes, and nothing is recorded.
    const std::vector<Vector3> bent = scene.Points();
    ExpectNoStep(scene, [&] {
        send(CC_SPINNER_BUTTONDOWN, 0);
        setSilently(1.0f);
        send(CC_SPINNER_CHANGE, 1);
        EXPECT_FALSE(Near(scene.Points(), bent)) << "the preview straightens";
        EXPECT_FALSE(theHold.Holding());
        setSilently(0.7f);
        send(CC_SPINNER_BUTTONUP, 0);
        MaxSDK::Testing::DragSpinner(operations, 1349, 4, false);
    });
    // Accepted: one "Straighten" step whose joints open to the final threshold, no further.
    setSilently(0.67f);
    ExpectOneUndoStep(scene, "Straighten", [&] { MaxSDK::Testing::DragSpinner(operations, 1349, 3); });
    const float threshold = SpinnerValue(operations, 1349);
    EXPECT_NEAR(threshold, 0.97f, 1e-4f);
    for (int s = 0; s < 4; ++s) {
        const float straightened = SmallestJoint(StrandOf(*scene.Output(), s, BraidSpace::Strand));
        EXPECT_GT(straightened, threshold - 1e-3f) << s;
        EXPECT_LT(straightened, 0.99f) << s;
    }
    EXPECT_NEAR(SmallestJoint(StrandOf(*scene.Output(), 4, BraidSpace::Strand)), joint, 1e-4f) << "not selected";
    EXPECT_FALSE(scene.modifier->IsInteractiveEditOpen());
    // A value typed in straightens at once, as a step of its own.
    ExpectOneUndoStep(scene, "Straighten", [&] { MaxSDK::Testing::EnterText(operations, 1348, "1.0"); });
    EXPECT_GT(SmallestJoint(StrandOf(*scene.Output(), 0, BraidSpace::Strand)), 0.999f);
}

// ---- Import Multiple from the rollout ----

namespace egbraid_test {

INode* CurveNode(Interface& core, const std::vector<Point3>& points, const char* name)
{
    auto* shape = new SplineShape();
    Spline3D* spline = shape->shape.NewSpline();
    for (const Point3& p : points)
        spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, p, p, p));
    spline->ComputeBezPoints();
    shape->shape.UpdateSels();
    INode* node = core.CreateObjectNode(shape, name);
    Matrix3 tm;
    tm.SetTrans(Point3(60.0f, 0.0f, -100.0f));
    node->SetNodeTM(0, tm);
    return node;
}

struct NamingUser : IHitByNameUser {
    bool ChooseNodes(const HitByNameRequest& request, std::vector<INode*>& chosen) override
    {
        for (INode* node : request.offered)
            if (std::string(node->GetName()) == name)
                chosen.push_back(node);
        return true;
    }
    std::string name;
};

}  // namespace egbraid_test

TEST(EditGuidesImportCurves, ImportMultipleFromTheRolloutPassesMinusOneWithoutACustomCount)
{
    GenerationSession session;
    BraidScene scene(session);
    CurveNode(scene.core, {Point3(0, 0, 0), Point3(0, 0, 6), Point3(8, 0, 12)}, "Curve");
    CurveNode(scene.core, {Point3(0, 30, 0), Point3(0, 30, 6), Point3(8, 30, 12)}, "Curve2");
    HWND import = scene.Rollout(11);
    ASSERT_NE(import, nullptr);
    const int existing = static_cast<int>(StrandOf(*scene.Output(), 0).size());
    IParamBlock2* block = scene.modifier->GetParamBlock(0);
    block->SetValue(EditGuidesModifier::Parameter_ImportCurvePointCount, 0, 4);
    block->SetValue(EditGuidesModifier::Parameter_ImportCurveDistanceThreshold, 0, 0.001f);
    NamingUser user;
    IHitByNameUser* previous = SetHitByNameUser(&user);
    struct Case {
        int custom;
        const char* curve;
        int points;
    };
    // Whatever Num Points shows, off means the guides' own count.
    for (const Case c : {Case{0, "Curve", existing}, Case{1, "Curve2", 4}}) {
        SCOPED_TRACE(c.custom);
        user.name = c.curve;
        block->SetValue(EditGuidesModifier::Parameter_ImportCurveCustomPointCount, 0, c.custom);
        const int strands = scene.Output()->GetStrandCount();
        ExpectOneUndoStep(scene, "Import Multiple Splines", [&] { scene.Command(11, 1015); });
        ASSERT_EQ(scene.Output()->GetStrandCount(), strands + 1);
        EXPECT_EQ(static_cast<int>(StrandOf(*scene.Output(), strands).size()), c.points);
    }
    // Nothing chosen: no step.
    user.name.clear();
    ExpectNoStep(scene, [&] { scene.Command(11, 1015); });
    SetHitByNameUser(previous);
}

/*
 * Exercises the comb curve control from mouse and paint messages down to the parameter block and
 * the undo stack. A small modifier owns three diagrams, each tied to one float table parameter and
 * one control of a test dialog. The rollout helper opens that dialog and attaches the windows,
 * after which tests send messages to a control and read back knots, recorded drawing calls or
 * table values. The parameter map must be open and know its dialog before the windows are
 * attached, and they are detached before it closes. Expected pixels follow from the 200 by 60
 * control size.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/max/customui/colormanager.h"
#include "platform/win32/gdi.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/kavrcombdiagramwindowprochelper.h"
#include "plugins/autodesk/max/tests/curvediagramtesting.h"

namespace {

using namespace curve_testing;
using Tavrin::Kavrilon::CurveDiagramKnot;

// Three comb controls in one rollout, as the clump curves have them.
enum : ParamID { Comb_First, Comb_Second, Comb_Third };
// The id joins the dialog template to the parameter map, so both have to use it.
enum : int { kCombRollout = 910 };
// The order matches the parameter ids, and the ids matter beyond lookup: a diagram picks its
// helper by control id.
constexpr int kCombControls[3] = {1614, 1617, 1618};
// Changing either size shifts the expected coordinates in the tests, which are written out as
// numbers.
constexpr int kCombW = 200;
constexpr int kCombH = 60;

// The address of a static is a non-null handle value that no other object shares and that is the
// same at each call.
HINSTANCE CombTestModule()
{
    static int anchor;
    return reinterpret_cast<HINSTANCE>(&anchor);
}

// Makes the dialog and the window classes known before a rollout is created. The tables are static
// so that the registered pointers stay valid after the return.
void RegisterCombResources()
{
    static const Win32::ControlTemplate controls[] = {
        {kCombControls[0], L"KavrCombDiagram", L"", 0, 0, 0, kCombW, kCombH},
        {kCombControls[1], L"KavrCombDiagram", L"", 0, 0, 70, kCombW, kCombH},
        {kCombControls[2], L"KavrCombDiagram", L"", 0, 0, 140, kCombW, kCombH},
    };
    // The trailing 3 is the number of controls and must follow the array above.
    static const Win32::DialogTemplate dialogs[] = {{kCombRollout, L"Curves", 210, 210, controls, 3}};
    static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
    Win32::RegisterResourceTable(CombTestModule(), &table);
    for (const char* name : kDiagramWindowClasses)
        RegisterDiagramWindowClass(name);
}

// Declared early because the modifier's constructor needs the descriptor, whose class in turn
// creates the modifier.
ClassDesc2* CombTestDesc();

// Leaves geometry alone: it reports no channels and its ModifyObject is empty, so just the diagram
// handling of its base is at work.
class CombTestModifier : public QtDiagramUserModifier<DefaultModifier> {
public:
    CombTestModifier() : QtDiagramUserModifier<DefaultModifier>(3, true)
    {
        for (int i = 0; i < 3; ++i)
            diagrams[i] = MaxCurveDiagramData(static_cast<int16_t>(Comb_First + i), kCombControls[i], 0, -1);
        // The parameter block is created from the descriptor before the diagrams are initialized.
        CombTestDesc()->MakeAutoParamBlocks(this);
        InitializeCurveDiagrams();
    }
    // Must equal the id the class descriptor returns.
    Class_ID ClassID() override { return Class_ID(0x3C0B61D2, 0x3C0B61D3); }
    void GetClassName(MSTR& name, bool = true) const override { name = "CombTest"; }
    ChannelMask ChannelsUsed() override { return 0; }
    ChannelMask ChannelsChanged() override { return 0; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool) override
    {
        // Messages from other targets are ignored, so only a change in the modifier's own block
        // reaches the diagrams.
        if (target == parameterBlock)
            OnParameterBlockChanged(message);
        return REF_SUCCEED;
    }
    void OnCurveEdited() override
    {
        // Counts the edit and then still runs the base handling, so the tests see the normal
        // behaviour.
        ++edited;
        QtDiagramUserModifier::OnCurveEdited();
    }
    int edited = 0;
};

class CombTestClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    // The caller owns the new modifier.
    void* Create(BOOL) override { return new CombTestModifier(); }
    const MCHAR* ClassName() override { return "CombTest"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x3C0B61D2, 0x3C0B61D3); }
    const MCHAR* Category() override { return "Testing"; }
    const MCHAR* InternalName() override { return "CombTest"; }
};

// Builds the descriptor and its parameter block once, on the first call. The lambda uses desc
// directly, since calling this function from inside it would re-enter the initialization of the
// static.
ClassDesc2* CombTestDesc()
{
    static CombTestClassDesc desc;
    static ParamBlockDesc2* block = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, &desc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        // Map id 0 is the one the rollout helper opens, fetches and closes.
        d->AddMap({0, kCombRollout, 1, 4000, nullptr});
        // The tables start empty and have variable size, so saving can fit them to the knots: five
        // knots take ten floats.
        d->AddParam(Comb_First, "firstCurve", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Comb_Second, "secondCurve", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Comb_Third, "thirdCurve", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        return d;
    }();
    (void)block;
    return &desc;
}

// Keeps the dialog open for the length of a scope. As a local of the test body it ends before
// TearDown deletes the modifier it refers to.
struct CombRollout {
    explicit CombRollout(CombTestModifier& modifier) : modifier(modifier)
    {
        RegisterCombResources();
        dialog = CreateDialogParamW(CombTestModule(), MAKEINTRESOURCEW(kCombRollout), nullptr, Rollout::Procedure, 0);
        modifier.GetParamBlock()->OpenMap(0);
        // The map gets the dialog handle before AttachDiagramWindows runs.
        modifier.GetParamBlock()->GetMap(0)->SetHWnd(dialog);
        modifier.AttachDiagramWindows();
    }
    // Undoes the constructor in reverse, so no diagram is still attached when its window is
    // destroyed.
    ~CombRollout()
    {
        modifier.DetachDiagramWindows();
        modifier.GetParamBlock()->CloseMap(0);
        DestroyWindow(dialog);
    }
    HWND Control(int index) const { return GetDlgItem(dialog, kCombControls[index]); }

    CombTestModifier& modifier;
    HWND dialog = nullptr;
};

// Visible knots with phantoms far away in value, so drawing one would show.
std::vector<CurveDiagramKnot> CombKnots(std::initializer_list<std::pair<float, float>> visible)
{
    // The leading phantom takes index 0, so visible knots start at index 1. Two visible knots make
    // a list of four.
    std::vector<CurveDiagramKnot> knots{{-0.5f, 7.0f, 0, 3}};
    for (const auto& [position, value] : visible)
        knots.push_back({position, value, 0, 3});
    knots.push_back({1.5f, -7.0f, 0, 3});
    for (size_t i = 0; i < knots.size(); ++i)
        knots[i].id = static_cast<int32_t>(i);
    return knots;
}

class CombDiagram : public ::testing::Test {
protected:
    // Runs after the modifier member has been constructed, so undo records from that are dropped
    // too and step counts belong to the test alone.
    void SetUp() override { theHold.ClearStack(); }
    void TearDown() override { modifier->DeleteThis(); }
    MaxCurveDiagramData& Diagram(int index) { return *modifier->GetCurveDiagram(index); }
    // Drags with the middle button by (dx, dy). The offset stays after the release, so later
    // points in that window must allow for it.
    void Pan(HWND window, int dx, int dy)
    {
        Send(window, WM_MBUTTONDOWN, 20, 20);
        Send(window, WM_MOUSEMOVE, 20 + dx, 20 + dy);
        Send(window, WM_MBUTTONUP, 20 + dx, 20 + dy);
    }
    CombTestModifier* modifier = new CombTestModifier();
};

TEST_F(CombDiagram, CombControlsGetTheCombHelper)
{
    // No window is needed here: the control id given to the constructor decides the helper.
    for (const int control : {1056, 1141, 1489, 1614, 1617, 1618}) {
        MaxCurveDiagramData diagram(0, control, 0, -1);
        EXPECT_NE(dynamic_cast<KavrCombDiagramWindowProcHelper*>(diagram.GetHelper()), nullptr) << control;
    }
    MaxCurveDiagramData simple(0, 1472, 0, -1);
    EXPECT_EQ(dynamic_cast<KavrCombDiagramWindowProcHelper*>(simple.GetHelper()), nullptr);
}

TEST_F(CombDiagram, MousePointsMapToPositionAndNegatedValue)
{
    CombRollout rollout(*modifier);
    HWND control = rollout.Control(0);
    CurveDiagramsWindowProcHelper& helper = *Diagram(0).GetHelper();
    // The mapping is t = (x - 1) * 1.01 / 200 and negated value = (y - 50) / 30. For (51, 56) that
    // gives 50 * 1.01 / 200 = 0.2525 and 6 / 30 = 0.2. Points outside the control are not clamped,
    // as x = -19 and x = 201 show.
    struct Case {
        int x, y;
        float t, negatedValue;
    };
    // Value 0 sits ten pixels above the bottom edge, one unit is half the height.
    const Case cases[] = {{1, 50, 0.0f, 0.0f}, {201, 20, 1.01f, -1.0f}, {101, 0, 0.505f, -50.0f / 30.0f},
                          {51, 56, 0.2525f, 0.2f}, {-19, 50, -0.101f, 0.0f}};
    for (const Case& c : cases) {
        const DiagramPoint p = helper.GetMousePoint(control, 0, At(c.x, c.y));
        EXPECT_NEAR(p.x, c.t, 1e-5f) << c.x;
        EXPECT_NEAR(p.y, c.negatedValue, 1e-5f) << c.y;
    }
    Pan(control, 5, 3);
    ASSERT_EQ(helper.GetPanOffset().x, 5);
    ASSERT_EQ(helper.GetPanOffset().y, 3);
    for (const Case& c : cases) {
        // Shifting the point by the pan offset must give the same result as before the pan.
        const DiagramPoint p = helper.GetMousePoint(control, 0, At(c.x + 5, c.y + 3));
        EXPECT_NEAR(p.x, c.t, 1e-5f) << c.x;
        EXPECT_NEAR(p.y, c.negatedValue, 1e-5f) << c.y;
    }
}

TEST_F(CombDiagram, PaintsFramesCurveAndInnerKnotsOnly)
{
    CombRollout rollout(*modifier);
    HWND window = rollout.Control(1);
    MaxCurveDiagramData& diagram = Diagram(1);
    diagram.SetKnots(CombKnots({{0.0f, 0.0f}, {0.25f, -0.5f}, {0.5f, 1.0f}, {1.0f, 0.5f}}), false);
    // Index 3 is the knot at 0.5, because the phantom holds index 0.
    diagram.SetSelectedKnot(3);
    // Taken before painting and compared after both passes, so a pen or brush left behind by a
    // paint would show.
    const int objects = Win32::GetDrawingObjectCount();
    struct Square {
        int x, y;
        COLORREF pen;
    };
    // (t, v) at x = int(200 t 0.99 + 1), y = int(50 - 30 v); the knot at 0.5 is selected.
    const Square squares[] = {{1, 50, 0x0000FF}, {50, 65, 0x0000FF}, {100, 20, 0x00FFFF}, {199, 35, 0x0000FF}};
    // The first pass paints without a pan, the second after one of (5, 3).
    for (const auto& [px, py] : {std::pair{0, 0}, std::pair{5, 3}}) {
        if (px != 0)
            Pan(window, px, py);
        SendMessageW(window, WM_PAINT, 0, 0);
        const std::vector<Win32::DrawCall>& calls = Win32::GetDrawing(window);
        // Two frames, one curve and four knot squares; a drawn phantom would raise the count.
        ASSERT_EQ(calls.size(), 3u + 4u) << px;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(calls[i].kind, Win32::DrawCall::Rectangle);
            EXPECT_EQ(calls[i].brush.color, GetColorManager()->GetColor(7));
            EXPECT_EQ(calls[i].pen.color, 0u);
            EXPECT_EQ(calls[i].pen.width, 1);
        }
        // The first frame stays at the corner, the second follows the pan.
        EXPECT_EQ(calls[0].points[0].x, 0);
        EXPECT_EQ(calls[0].points[0].y, 0);
        EXPECT_EQ(calls[0].points[1].x, kCombW);
        EXPECT_EQ(calls[0].points[1].y, kCombH);
        EXPECT_EQ(calls[1].points[0].x, px);
        EXPECT_EQ(calls[1].points[0].y, py);
        EXPECT_EQ(calls[1].points[1].x, kCombW + px);
        EXPECT_EQ(calls[1].points[1].y, kCombH + py);

        const Win32::DrawCall& curve = calls[2];
        EXPECT_EQ(curve.kind, Win32::DrawCall::Polyline);
        EXPECT_EQ(curve.pen.color, 0u);
        EXPECT_EQ(curve.pen.width, 1);
        ASSERT_EQ(curve.points.size(), 20u);
        // Samples 1/19 apart from 0 to 1; the ends lie on the end knots.
        EXPECT_EQ(curve.points[0].x, px + 1);
        EXPECT_EQ(curve.points[0].y, py + 50);
        EXPECT_EQ(curve.points[19].x, px + 199);
        EXPECT_EQ(curve.points[19].y, py + 35);
        for (int i = 1; i < 20; ++i) {
            const float t = static_cast<float>(i) / 19.0f;
            // One pixel of tolerance covers the conversion to whole pixels.
            EXPECT_NEAR(curve.points[i].x, px + kCombW * t * 0.99f + 1.0f, 1.0f) << i;
            EXPECT_NEAR(curve.points[i].y, py + 50.0f - diagram.Evaluate(t) * 30.0f, 1.0f) << i;
        }

        for (int k = 0; k < 4; ++k) {
            // Squares come after the curve in knot order, each reaching one pixel to either side
            // of its centre.
            const Win32::DrawCall& square = calls[3 + k];
            EXPECT_EQ(square.kind, Win32::DrawCall::Rectangle);
            EXPECT_EQ(square.brush.color, 0x787878u);
            EXPECT_EQ(square.pen.color, squares[k].pen) << k;
            EXPECT_EQ(square.pen.width, 3);
            EXPECT_EQ(square.points[0].x, px + squares[k].x - 1) << k;
            EXPECT_EQ(square.points[0].y, py + squares[k].y - 1) << k;
            EXPECT_EQ(square.points[1].x, px + squares[k].x + 1) << k;
            EXPECT_EQ(square.points[1].y, py + squares[k].y + 1) << k;
        }
    }
    EXPECT_EQ(Win32::GetDrawingObjectCount(), objects);

    // A control bound to a diagram whose user is gone paints nothing.
    CurveDiagramsWindowProcHelper& helper = *diagram.GetHelper();
    helper.Paint(window, nullptr);
    // The window held seven calls from the last paint, so those must be gone as well.
    EXPECT_TRUE(Win32::GetDrawing(window).empty());
}

TEST_F(CombDiagram, ClicksPickOrInsertAndKeepNegativeValues)
{
    CombRollout rollout(*modifier);
    HWND control = rollout.Control(0);
    MaxCurveDiagramData& diagram = Diagram(0);
    struct Case {
        const char* name;
        int x, y;
        bool inserts;
        float position, value;
    };
    // Visible knots at 0.3 and 0.7; six pixels are 0.03 in position.
    const Case cases[] = {
        {"below the zero line", 101, 56, true, 0.505f, -0.2f},
        {"far below", 101, 80, true, 0.505f, -1.0f},
        {"left of the first sample", -30, 20, true, 0.0f, 1.0f},
        {"right of the last sample", 260, 35, true, 1.0f, 0.5f},
        {"on a knot", static_cast<int>(0.7f * kCombW / 1.01f + 1.0f) + 4, 5, false, 0.7f, 0.25f},
    };
    for (const Case& c : cases) {
        // Fresh knots for each row, because an inserted one would remain for the next click.
        diagram.SetKnots(CombKnots({{0.3f, 0.5f}, {0.7f, 0.25f}}), false);
        Send(control, WM_LBUTTONDOWN, c.x, c.y);
        const int selected = diagram.GetSelectedKnot();
        // Rules out both no selection (-1) and the phantom at index 0.
        ASSERT_GE(selected, 1) << c.name;
        EXPECT_EQ(diagram.GetKnots().size(), c.inserts ? 5u : 4u) << c.name;
        EXPECT_NEAR(diagram.GetKnots()[selected].position, c.position, 1e-5f) << c.name;
        EXPECT_NEAR(diagram.GetKnots()[selected].value, c.value, 1e-5f) << c.name;
        Send(control, WM_LBUTTONUP, c.x, c.y);
        // The selection lasts just while the button is down.
        EXPECT_EQ(diagram.GetSelectedKnot(), -1) << c.name;
    }
}

TEST_F(CombDiagram, ADragMovesOnlyItsOwnDiagramAsOneNamedUndoStep)
{
    CombRollout rollout(*modifier);
    // All three start alike, so a drag that reached a neighbour would show below.
    for (int i = 0; i < 3; ++i)
        Diagram(i).SetKnots(CombKnots({{0.0f, 0.5f}, {0.4f, 0.5f}, {1.0f, 0.5f}}), false);
    // Writes the starting knots to the block, so that the table read next is what undo must
    // restore. It must not add an undo step, since one is expected at the end.
    modifier->SaveAllDiagrams();
    const std::vector<float> before = FloatTab(modifier->GetParamBlock(), Comb_Second);

    // From the knot at 0.4 past the one at 1 and below the zero line: clamped to 1, re-sorted,
    // still selected, value negative.
    HWND second = rollout.Control(1);
    // This is x = 80, which maps back to 0.399 and so picks the knot at 0.4.
    Send(second, WM_LBUTTONDOWN, static_cast<int>(0.4f * kCombW / 1.01f + 1.0f), 35);
    ASSERT_EQ(Diagram(1).GetSelectedKnot(), 2);
    Send(second, WM_MOUSEMOVE, 150, 40);
    // x = 240 maps to 1.207 and is clamped to 1; y = 59 gives -(59 - 50) / 30 = -0.3.
    Send(second, WM_MOUSEMOVE, 240, 59);
    // Read again because sorting may have changed the dragged knot's index.
    const int selected = Diagram(1).GetSelectedKnot();
    ASSERT_GE(selected, 1);
    EXPECT_FLOAT_EQ(Diagram(1).GetKnots()[selected].position, 1.0f);
    EXPECT_NEAR(Diagram(1).GetKnots()[selected].value, -0.3f, 1e-5f);
    for (size_t k = 1; k < Diagram(1).GetKnots().size(); ++k)
        EXPECT_LE(Diagram(1).GetKnots()[k - 1].position, Diagram(1).GetKnots()[k].position);
    // One edit for each of the two moves; pressing on an existing knot adds none.
    EXPECT_EQ(modifier->edited, 2);
    Send(second, WM_LBUTTONUP, 240, 59);

    const std::vector<CurveDiagramKnot> dragged = Diagram(1).GetKnots();
    for (const int other : {0, 2}) {
        ASSERT_EQ(Diagram(other).GetKnots().size(), 5u) << other;
        EXPECT_FLOAT_EQ(Diagram(other).GetKnots()[2].position, 0.4f) << other;
        EXPECT_FLOAT_EQ(Diagram(other).GetKnots()[2].value, 0.5f) << other;
    }
    // The block holds the moved knot; one named step brings back what was there.
    const std::vector<float> after = FloatTab(modifier->GetParamBlock(), Comb_Second);
    // Five knots, phantoms included, at two floats each.
    ASSERT_EQ(after.size(), 10u);
    EXPECT_NE(after, before);
    // Both moves are joined into a single step, closed by the button release.
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(FloatTab(modifier->GetParamBlock(), Comb_Second), before);
    ASSERT_EQ(Diagram(1).GetKnots().size(), 5u);
    // Undo has to reach the diagram's own knots as well as the table.
    EXPECT_FLOAT_EQ(Diagram(1).GetKnots()[2].position, 0.4f);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(FloatTab(modifier->GetParamBlock(), Comb_Second), after);
    for (size_t k = 0; k < dragged.size(); ++k)
        EXPECT_FLOAT_EQ(Diagram(1).GetKnots()[k].value, dragged[k].value) << k;
}

}  // namespace

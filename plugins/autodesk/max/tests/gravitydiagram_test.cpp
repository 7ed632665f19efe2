// The gravity diagram kind (control 1162): its mapping between curve and pixels, its paint as
// recorded GDI calls and as a picture, and its mouse editing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/max/customui/colormanager.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/gdi.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/kavrgravitydiagramwindowprochelper.h"
#include "plugins/autodesk/max/tests/curvediagramtesting.h"

namespace gravitydiagram_test {

using namespace curve_testing;

// The dialog number ties the template to the call that creates the dialog from it.
constexpr int kGravityRollout = 905;
// The same number has to name the control in the template and in the diagram's constructor: the
// fixture fetches the window by it, and the helper class the first test expects goes with it.
constexpr int kGravityControl = 1162;
// The value axis: 0 at 90% of the height, 1 at 0.6 of that above it.
constexpr float kAxis = 0.9f * kHeight;

HINSTANCE GravityDiagramModule()
{
    // The address of a local static serves as a module handle. It is unique in the process, so the
    // table registered under it cannot collide with that of another module. Nothing here reads or
    // writes through the handle; the cast drops const just to fit the handle type.
    static const int anchor = 0;
    return reinterpret_cast<HINSTANCE>(const_cast<int*>(&anchor));
}

class GravityDiagramModifier : public CurveTestModifier {
public:
    GravityDiagramModifier()
    {
        diagrams[1] = MaxCurveDiagramData(Param_SimpleKnots, kGravityControl, 0, -1);
        // Positions run from -0.5 to 1.5, so the first and last knots lie outside the painted
        // range of 0 to 1, and the paint test expects squares for the three between them. Slot 1
        // is the one that Diagram() returns.
        diagrams[1].SetKnots({{-0.5f, 0.2f, 0, 3}, {0.0f, 0.2f, 1, 3}, {0.5f, 0.6f, 2, 3}, {1.0f, 1.0f, 3, 3}, {1.5f, 9.0f, 4, 3}},
                             false);
        InitializeCurveDiagrams();
    }
};

struct GravityRollout {
    // The order matters: the resources are registered before a dialog is made from them, and the
    // map is open and knows its dialog before the diagrams are attached to their windows.
    explicit GravityRollout(GravityDiagramModifier& modifier) : modifier(modifier)
    {
        // These tables are static because they are registered by address and point at one another,
        // so they have to outlive the constructor.
        static const Win32::ControlTemplate controls[] = {
            {kGravityControl, L"KavrGravDiagram", L"", 0, 0, 0, kWidth, kHeight},
        };
        static const Win32::DialogTemplate dialogs[] = {{kGravityRollout, L"Gravity", 210, 70, controls, 1}};
        static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
        RegisterTestResources();
        Win32::RegisterResourceTable(GravityDiagramModule(), &table);
        dialog = CreateDialogParamW(GravityDiagramModule(), MAKEINTRESOURCEW(kGravityRollout), nullptr, Rollout::Procedure, 0);
        modifier.GetParamBlock()->OpenMap(0);
        modifier.GetParamBlock()->GetMap(0)->SetHWnd(dialog);
        modifier.AttachDiagramWindows();
        control = GetDlgItem(dialog, kGravityControl);
    }
    // Takes the constructor's steps back in reverse: the diagrams let go while their windows still
    // exist, then the map closes, and the dialog goes last.
    ~GravityRollout()
    {
        modifier.DetachDiagramWindows();
        modifier.GetParamBlock()->CloseMap(0);
        DestroyWindow(dialog);
    }
    GravityDiagramModifier& modifier;
    HWND dialog = nullptr;
    HWND control = nullptr;
};

class GravityDiagram : public ::testing::Test {
protected:
    // The undo stack is shared by the whole process, so steps left by an earlier test would be
    // counted by NumUndoSteps.
    void SetUp() override { theHold.ClearStack(); }
    void TearDown() override { modifier->DeleteThis(); }
    MaxCurveDiagramData& Diagram() { return *modifier->GetCurveDiagram(1); }
    // Released in TearDown through DeleteThis. A GravityRollout is local to a test body, so its
    // destructor, which still uses the modifier, has run by then.
    GravityDiagramModifier* modifier = new GravityDiagramModifier();
};

// The cast cuts the fraction off. With a width of 200, u = 0.5 gives 100 and u = 1 gives 199.
int GravityXOf(float u) { return static_cast<int>(kWidth * u * 0.99f + 1.0f); }
int GravityYOf(float v) { return static_cast<int>(kAxis - v * kAxis * 0.6f); }

TEST_F(GravityDiagram, ItsControlGetsItsHelperAndMousePointsMapToNegatedHeights)
{
    // The helper exists before a rollout is opened, so its class cannot depend on a window.
    ASSERT_NE(dynamic_cast<KavrGravityDiagramWindowProcHelper*>(Diagram().GetHelper()), nullptr);
    GravityRollout rollout(*modifier);
    CurveDiagramsWindowProcHelper& helper = *Diagram().GetHelper();
    // Column 1 is u = 0 and column 201 is u = 1.01, so column 101 lies halfway at 0.505. Row 27 is
    // half the axis height of 54 and gives about 0.833. Row 60 lies 6 pixels below the axis and
    // gives about -0.185: values under the axis are not cut off at 0.
    struct Case {
        int x, y;
        float u, v;
    };
    // Pixel 0.9 h is value 0; above it values grow by 1.666666 per axis height.
    const Case cases[] = {{1, 54, 0.0f, 0.0f}, {201, 0, 1.01f, 1.666666f}, {101, 27, 0.505f, 27 * 1.666666f / kAxis},
                          {51, 60, 0.2525f, -6 * 1.666666f / kAxis}};
    for (const Case& c : cases) {
        const DiagramPoint p = helper.GetMousePoint(rollout.control, 0, At(c.x, c.y));
        EXPECT_NEAR(p.x, c.u, 1e-5f) << c.x;
        EXPECT_NEAR(p.y, c.v, 1e-5f) << c.y;
    }
}

TEST_F(GravityDiagram, PaintsAHeatBandUnderADottedLineAndTheInnerKnots)
{
    GravityRollout rollout(*modifier);
    MaxCurveDiagramData& diagram = Diagram();
    // Knot 2 is the one at 0.5, which is why the middle square below is expected in yellow and its
    // neighbours in red.
    diagram.SetSelectedKnot(2);
    const int objects = Win32::GetDrawingObjectCount();
    SendMessageW(rollout.control, WM_PAINT, 0, 0);
    const std::vector<Win32::DrawCall>& calls = Win32::GetDrawing(rollout.control);
    // Two frames, 19 band pieces, the dotted line, three inner knots.
    ASSERT_EQ(calls.size(), 2u + 19u + 1u + 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(calls[i].kind, Win32::DrawCall::Rectangle);
        EXPECT_EQ(calls[i].brush.color, GetColorManager()->GetColor(7));
        EXPECT_EQ(calls[i].pen.color, RGB(0, 0, 0));
    }
    // Piece i spans u from i/19 to (i + 1)/19. Point 0 is at its left edge, point 1 at the curve's
    // height on the right edge, and point 2 on the band's bottom line.
    for (int i = 0; i < 19; ++i) {
        const Win32::DrawCall& piece = calls[2 + static_cast<size_t>(i)];
        ASSERT_EQ(piece.kind, Win32::DrawCall::Polygon) << i;
        ASSERT_EQ(piece.points.size(), 4u);
        const float u0 = static_cast<float>(i) / 19.0f, u1 = static_cast<float>(i + 1) / 19.0f;
        EXPECT_EQ(piece.points[0].x, GravityXOf(u0)) << i;
        EXPECT_EQ(piece.points[1].y, GravityYOf(diagram.Evaluate(u1))) << i;
        EXPECT_EQ(piece.points[2].y, kHeight - 2) << "down to two pixels above the bottom";
        // The colour follows the value at the right edge. Up to 0.4 it stays blue, then red rises
        // as blue falls. A value of 1 gives c just above 1, so red is 250 and the tiny negative
        // rest for blue is cut to 0; the clamp stops higher values from going further.
        const float v = std::min(diagram.Evaluate(u1), 1.0f);
        const float c = v < 0.4f ? 0.0f : (v - 0.4f) * 1.66667f;
        EXPECT_EQ(piece.brush.color, RGB(static_cast<int>(c * 250.0f), 150, static_cast<int>((1.0f - c) * 250.0f))) << i;
    }
    // The first pieces are cool (value 0.2 at the root), the last hot (value 1 at the tip).
    EXPECT_EQ(calls[2].brush.color, RGB(0, 150, 250));
    EXPECT_EQ(calls[20].brush.color, RGB(250, 150, 0));
    const Win32::DrawCall& line = calls[21];
    ASSERT_EQ(line.kind, Win32::DrawCall::Polyline);
    EXPECT_EQ(line.pen.style, PS_DOT);
    EXPECT_EQ(line.pen.color, RGB(150, 150, 150));
    // Nineteen pieces have twenty edges, so the dotted line has one point more than the band has
    // pieces.
    ASSERT_EQ(line.points.size(), 20u);
    EXPECT_EQ(line.points[19].x, GravityXOf(1.0f));
    EXPECT_EQ(line.points[19].y, GravityYOf(1.0f));
    const struct {
        float u, v;
        COLORREF pen;
    } knots[] = {{0.0f, 0.2f, RGB(255, 0, 0)}, {0.5f, 0.6f, RGB(255, 255, 0)}, {1.0f, 1.0f, RGB(255, 0, 0)}};
    // The squares start at index 22, after 2 frames, 19 pieces and the line. The knot at 0.5 maps
    // to (100, 34), so its square starts at (99, 33).
    for (int k = 0; k < 3; ++k) {
        const Win32::DrawCall& square = calls[22 + static_cast<size_t>(k)];
        ASSERT_EQ(square.kind, Win32::DrawCall::Rectangle);
        EXPECT_EQ(square.pen.color, knots[k].pen) << k;
        EXPECT_EQ(square.pen.width, 3);
        EXPECT_EQ(square.points[0].x, GravityXOf(knots[k].u) - 1) << k;
        EXPECT_EQ(square.points[0].y, GravityYOf(knots[k].v) - 1) << k;
    }
    EXPECT_EQ(Win32::GetDrawingObjectCount(), objects) << "every pen and brush is deleted";
    const Win32::Image picture = Win32::RasterizeWindow(rollout.control);
    const std::filesystem::path png = std::filesystem::temp_directory_path() / "kavrilon-gravity-diagram.png";
    EXPECT_TRUE(Win32::WritePng(picture, png.string()));

    // With no paint data the helper records nothing, and the earlier drawing is gone too. The
    // reference "calls" is therefore not read after this point.
    Diagram().GetHelper()->Paint(rollout.control, nullptr);
    EXPECT_TRUE(Win32::GetDrawing(rollout.control).empty());
}

// A click near a knot picks it and a drag moves it to the height's value; a click elsewhere inserts
// a knot there. Each drag is one undo step.
TEST_F(GravityDiagram, ADragMovesOrInsertsAKnotAtTheNegatedHeightAsOneUndoStep)
{
    GravityRollout rollout(*modifier);
    modifier->SaveAllDiagrams();
    const size_t count = Diagram().GetKnots().size();
    // The press lands on the knot's own pixel and the release is at row 18, which means (54 - 18)
    // * 1.666666 / 54, about 1.11. The value may thus go above 1.
    Drag(rollout.control, GravityXOf(0.5f), GravityYOf(0.6f), GravityXOf(0.5f), 18);
    const std::vector<CurveDiagramKnot>& after = Diagram().GetKnots();
    ASSERT_EQ(after.size(), count) << "the click picked the knot at 0.5";
    EXPECT_NEAR(after[2].value, (kAxis - 18) * 1.666666f / kAxis, 1e-4f);
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
    // A single undo has to bring back the value from before the press, not one from the middle of
    // the drag.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_FLOAT_EQ(Diagram().GetKnots()[2].value, 0.6f);

    theHold.ClearStack();
    // Press and release share one pixel, so the click alone inserts. The new knot sorts between
    // those at 0 and 0.5 and so gets index 2. Column 50.5 is cut to 50, which reads back as about
    // 0.2475; hence the wide tolerance on the position.
    Drag(rollout.control, GravityXOf(0.25f), 40, GravityXOf(0.25f), 40);
    ASSERT_EQ(Diagram().GetKnots().size(), count + 1) << "a knot was inserted";
    EXPECT_NEAR(Diagram().GetKnots()[2].position, 0.25f, 0.01f);
    EXPECT_NEAR(Diagram().GetKnots()[2].value, (kAxis - 40) * 1.666666f / kAxis, 1e-4f);
}

}  // namespace gravitydiagram_test

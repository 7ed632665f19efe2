// The ramp diagram of the dynamics kind (twist and fanning along the strand): its mapping between
// curve and pixels, its paint as recorded GDI calls and as a picture, and its mouse editing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/max/customui/colormanager.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/gdi.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/dynamicsdiagramhelper.h"
#include "plugins/autodesk/max/tests/curvediagramtesting.h"

namespace dynamicsdiagram_test {

using namespace curve_testing;

// Dialog and control ids. They tie the resource table to the lookup by GetDlgItem, and
// kTwistControl also binds the second diagram to its window, so one value has to serve the
// template, the diagram and the lookup.
constexpr int kRampRollout = 903;
constexpr int kTwistControl = 1419;

HINSTANCE RampModule()
{
    // The address of this static serves as the module handle: it is unique within the process, so
    // the resource table registered under it can't be confused with one of another module. The int
    // itself is not read.
    static const int anchor = 0;
    return reinterpret_cast<HINSTANCE>(const_cast<int*>(&anchor));
}

// The test modifier with its second diagram on the twist control.
class RampModifier : public CurveTestModifier {
public:
    RampModifier()
    {
        // The knots at -0.5 and 1.5 lie outside the drawn range 0 to 1, so of these four knots the
        // paint and mouse code shows two. The curve starts as the constant 1.
        diagrams[1] = MaxCurveDiagramData(Param_SimpleKnots, kTwistControl, 0, -1);
        diagrams[1].SetKnots({{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {1.0f, 1.0f, 2, 3}, {1.5f, 1.0f, 3, 3}}, false);
        InitializeCurveDiagrams();
    }
};

// Opens the twist dialog for one test and closes it on scope exit. The modifier is held by
// reference and has to outlive this object; the tests keep the rollout as a local, so it is gone
// before TearDown deletes the modifier.
struct RampRollout {
    explicit RampRollout(RampModifier& modifier) : modifier(modifier)
    {
        static const Win32::ControlTemplate controls[] = {
            {kTwistControl, L"KavrDynDiagram", L"", 0, 0, 0, kWidth, kHeight},
        };
        static const Win32::DialogTemplate dialogs[] = {{kRampRollout, L"Twist", 210, 70, controls, 1}};
        // Static storage, since registration takes a pointer and the table in turn points to the
        // dialog and control arrays, which stay registered after the constructor returns.
        static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
        RegisterTestResources();
        Win32::RegisterResourceTable(RampModule(), &table);
        // The window classes and the table have to be registered by now, as the dialog is built
        // from the template and its control from the class name.
        dialog = CreateDialogParamW(RampModule(), MAKEINTRESOURCEW(kRampRollout), nullptr, Rollout::Procedure, 0);
        modifier.GetParamBlock()->OpenMap(0);
        // AttachDiagramWindows gets no window argument, so the map is given the dialog first.
        modifier.GetParamBlock()->GetMap(0)->SetHWnd(dialog);
        modifier.AttachDiagramWindows();
        control = GetDlgItem(dialog, kTwistControl);
    }
    ~RampRollout()
    {
        // Teardown runs backwards: the diagrams let go of their windows while these still exist,
        // then the map closes, and the dialog with its child control goes last.
        modifier.DetachDiagramWindows();
        modifier.GetParamBlock()->CloseMap(0);
        DestroyWindow(dialog);
    }
    RampModifier& modifier;
    HWND dialog = nullptr;
    HWND control = nullptr;
};

// A new modifier is made for each test, as the member initialiser runs with the fixture's
// constructor and so before SetUp.
class RampDiagram : public ::testing::Test {
protected:
    // The hold is global. Steps left by an earlier test would spoil the exact count of undo steps
    // in the mouse test.
    void SetUp() override { theHold.ClearStack(); }
    void TearDown() override { modifier->DeleteThis(); }
    RampModifier* modifier = new RampModifier();
    MaxCurveDiagramData& Diagram() { return *modifier->GetCurveDiagram(1); }
};

// The control's pixel of a curve point: value 0 at 0.9 of the height, 1 at 0.4 of that.
POINT RampPixel(float x, float v, POINT pan = {0, 0})
{
    // The baseline row, 54 for this control. One unit of value spans 0.6 of it, or 32.4 rows.
    const float a = 0.9f * kHeight;
    // The casts cut off the fraction, so the tests must round as the paint does: value 0.2 gives
    // 54 - 6.48 = 47.52, row 47, and value 1.4 gives 8.64, row 8.
    return POINT{pan.x + static_cast<LONG>(kWidth * x * 0.99f + 1.0f), pan.y + static_cast<LONG>(a - v * a * 0.6f)};
}

TEST_F(RampDiagram, MousePointsMapToCurvePointsAndFollowThePan)
{
    RampRollout rollout(*modifier);
    ASSERT_NE(rollout.control, nullptr);
    auto* helper = dynamic_cast<DynamicsDiagramWindowProcHelper*>(Diagram().GetHelper());
    ASSERT_NE(helper, nullptr) << "the twist control is of the dynamics kind";
    struct Case {
        int mx, my;
        float x, v;
    };
    // a = 54: value 0 on row 54, below it negative values.
    const Case cases[] = {{1, 54, 0.0f, 0.0f},         {201, 54, 1.01f, 0.0f},  {101, 27, 0.505f, 0.8333333f},
                          {1, 0, 0.0f, 1.6666666f},    {51, 60, 0.2525f, -0.1851852f}};
    // Traced for (101, 27): x = (101 - 1) / 200 * 1.01 = 0.505 and v = (54 - 27) / 32.4 = 0.8333.
    // Painting scales x by 0.99 and the mouse by 1.01, so a round trip comes back slightly short,
    // by a factor of 0.9999.
    for (const Case& c : cases) {
        const DiagramPoint p = helper->GetMousePoint(rollout.control, 0, At(c.mx, c.my));
        EXPECT_NEAR(p.x, c.x, 1e-5f) << c.mx << "," << c.my;
        EXPECT_NEAR(p.y, c.v, 1e-5f) << c.mx << "," << c.my;
    }
    // A middle-button drag pans by (10, -4): the same curve point lies that far away.
    Send(rollout.control, WM_MBUTTONDOWN, 20, 20);
    Send(rollout.control, WM_MOUSEMOVE, 30, 16);
    Send(rollout.control, WM_MBUTTONUP, 30, 16);
    // (111, 23) is the earlier case (101, 27) moved by the pan, so the pan has to be subtracted
    // before the mapping.
    const DiagramPoint panned = helper->GetMousePoint(rollout.control, 0, At(111, 23));
    EXPECT_NEAR(panned.x, 0.505f, 1e-5f);
    EXPECT_NEAR(panned.y, 0.8333333f, 1e-5f);
}

// Green stays at 80 while red is 250 * e and blue 250 * (1 - e), both cut to whole numbers. For
// 0.45, e is 0.0833, giving 20 and 229. For 0.7, e lands just above 0.5, hence 125 and 124 rather
// than two equal parts.
TEST_F(RampDiagram, BandColoursRunFromBlueToRedAboveFourTenths)
{
    struct Case {
        float v;
        COLORREF color;
    };
    // e = (v - 0.4) * 1.66667 from 0.4 on; values above 1 take the colour of 1.
    const Case cases[] = {{-0.5f, RGB(0, 80, 250)}, {0.0f, RGB(0, 80, 250)},  {0.39f, RGB(0, 80, 250)},
                          {0.45f, RGB(20, 80, 229)}, {0.7f, RGB(125, 80, 124)}, {1.0f, RGB(250, 80, 0)}, {1.5f, RGB(250, 80, 0)}};
    for (const Case& c : cases)
        EXPECT_EQ(DynamicsDiagramWindowProcHelper::BandColor(c.v), c.color) << c.v;
}

TEST_F(RampDiagram, PaintsBandsTheDottedCurveTicksAndInnerKnots)
{
    RampRollout rollout(*modifier);
    // Five knots, of which the outer two are not painted. The values start below 0.4 and rise
    // above 1, so the bands reach both ends of the colour range.
    Diagram().SetKnots({{-0.5f, 0.2f, 0, 1}, {0.0f, 0.2f, 1, 1}, {0.5f, 1.4f, 2, 1}, {1.0f, 0.6f, 3, 1}, {1.5f, 0.6f, 4, 1}},
                       false);
    // The index counts the outer knots too: 3 is the knot at 1.0, which is the third one painted.
    Diagram().SetSelectedKnot(3);
    // An unusual colour shows that the background is taken from the colour manager. The manager is
    // shared, so the last line of the test puts a grey back.
    GetColorManager()->SetColor(7, RGB(12, 34, 56));
    const int objects = Win32::GetDrawingObjectCount();
    SendMessageW(rollout.control, WM_PAINT, 0, 0);
    // The checks below go by paint order: calls 0 and 1 are the background, 2 to 20 the bands, 21
    // the curve, 22 and 23 the ticks, 24 to 26 the knots. The size is asserted first so that no
    // index runs past the end.
    const std::vector<Win32::DrawCall>& calls = Win32::GetDrawing(rollout.control);
    EXPECT_EQ(Win32::GetDrawingObjectCount(), objects) << "brushes and pens deleted";
    // Two background rectangles, 19 bands, the curve, two ticks, three inner knots.
    ASSERT_EQ(calls.size(), 2u + 19u + 1u + 2u + 3u);
    for (const size_t r : {size_t(0), size_t(1)}) {
        EXPECT_EQ(calls[r].kind, Win32::DrawCall::Rectangle);
        EXPECT_EQ(calls[r].brush.color, RGB(12, 34, 56));
        EXPECT_EQ(calls[r].pen.color, RGB(0, 0, 0));
        EXPECT_EQ(calls[r].points[1].x, kWidth);
    }
    std::vector<POINT> samples;
    std::vector<float> values;
    // Twenty samples at steps of 1/19 run from 0 to 1 inclusive and bound the 19 bands. Their
    // values come from the diagram itself, so this tests the mapping to pixels and not the
    // interpolation.
    for (int i = 0; i < 20; ++i) {
        const float x = static_cast<float>(i) * 0.05263158f;
        values.push_back(Diagram().Evaluate(x));
        samples.push_back(RampPixel(x, values.back()));
    }
    bool sawBlue = false, sawRed = false;
    for (int b = 0; b < 19; ++b) {
        const Win32::DrawCall& band = calls[2 + static_cast<size_t>(b)];
        ASSERT_EQ(band.kind, Win32::DrawCall::Polygon) << b;
        ASSERT_EQ(band.points.size(), 4u) << b;
        // Points 0 and 1 are the left and right samples on the curve; points 2 and 3 close the
        // band along a fixed row near the bottom edge.
        EXPECT_EQ(band.points[0].x, samples[b].x) << b;
        EXPECT_EQ(band.points[0].y, samples[b].y) << b;
        EXPECT_EQ(band.points[1].x, samples[b + 1].x) << b;
        EXPECT_EQ(band.points[1].y, samples[b + 1].y) << b;
        EXPECT_EQ(band.points[2].y, kHeight - 2) << b;
        EXPECT_EQ(band.points[3].y, kHeight - 2) << b;
        EXPECT_EQ(band.brush.color, DynamicsDiagramWindowProcHelper::BandColor(values[b + 1])) << "the right-hand value";
        sawBlue |= band.brush.color == RGB(0, 80, 250);
        sawRed |= band.brush.color == RGB(250, 80, 0);
    }
    EXPECT_TRUE(sawBlue && sawRed) << "the curve runs from 0.2 over 1.4";
    const Win32::DrawCall& curve = calls[21];
    ASSERT_EQ(curve.kind, Win32::DrawCall::Polyline);
    EXPECT_EQ(curve.pen.style, PS_DOT);
    EXPECT_EQ(curve.pen.color, RGB(150, 150, 150));
    ASSERT_EQ(curve.points.size(), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(curve.points[i].y, samples[i].y) << i;
    // The ticks at the row of the value 1: int(54 * 0.4) = 21.
    for (const size_t t : {size_t(22), size_t(23)}) {
        ASSERT_EQ(calls[t].kind, Win32::DrawCall::Line);
        EXPECT_EQ(calls[t].pen.color, RGB(0, 0, 0));
        EXPECT_EQ(calls[t].points[0].y, 21);
        EXPECT_EQ(calls[t].points[1].y, 21);
    }
    // Each tick is four pixels long and starts one pixel in from its side of the control.
    EXPECT_EQ(calls[22].points[0].x, 1);
    EXPECT_EQ(calls[22].points[1].x, 5);
    EXPECT_EQ(calls[23].points[0].x, kWidth - 5);
    EXPECT_EQ(calls[23].points[1].x, kWidth - 1);
    const float positions[] = {0.0f, 0.5f, 1.0f};
    const float knotValues[] = {0.2f, 1.4f, 0.6f};
    for (int k = 0; k < 3; ++k) {
        const Win32::DrawCall& knot = calls[24 + static_cast<size_t>(k)];
        ASSERT_EQ(knot.kind, Win32::DrawCall::Rectangle);
        EXPECT_EQ(knot.pen.width, 3);
        EXPECT_EQ(knot.pen.color, k == 2 ? RGB(255, 255, 0) : RGB(255, 0, 0)) << "yellow only for the selection";
        // A knot is a small rectangle reaching one pixel to each side of its curve point,
        // thickened by the pen of width 3.
        const POINT at = RampPixel(positions[k], knotValues[k]);
        EXPECT_EQ(knot.points[0].x, at.x - 1) << k;
        EXPECT_EQ(knot.points[0].y, at.y - 1) << k;
        EXPECT_EQ(knot.points[1].x, at.x + 1) << k;
    }
    const Win32::Image picture = Win32::RasterizeWindow(rollout.control);
    // The picture holds red in the high byte, unlike a COLORREF: RGB(12, 34, 56) reads 0x0C2238.
    // Row 3 is clear of the peak, which lies on row 8 with its knot drawn around it.
    EXPECT_EQ(picture.At(kWidth / 2, 3), 0x0C2238u) << "the background above the curve";
    EXPECT_EQ(picture.At(kWidth / 2, kHeight - 4), 0xFA5000u) << "the red band under the peak";
    const std::filesystem::path png = std::filesystem::temp_directory_path() / "kavrilon-ramp-diagram.png";
    EXPECT_TRUE(Win32::WritePng(picture, png.string()));
    EXPECT_GT(std::filesystem::file_size(png), 0u);
    GetColorManager()->SetColor(7, RGB(200, 200, 200));
}

TEST_F(RampDiagram, ClicksInsertDragsMoveKeepingNegativesAndRightClicksDelete)
{
    RampRollout rollout(*modifier);
    HWND control = rollout.control;
    // A click in an empty place inserts a knot there.
    Send(control, WM_LBUTTONDOWN, 101, 27);
    // The new knot takes index 2 because 0.505 falls between the knots at 0 and 1; the outer knots
    // keep the first and last places.
    ASSERT_EQ(Diagram().GetKnots().size(), 5u);
    EXPECT_NEAR(Diagram().GetKnots()[2].position, 0.505f, 1e-4f);
    EXPECT_NEAR(Diagram().GetKnots()[2].value, 0.8333333f, 1e-4f);
    EXPECT_TRUE(Diagram().GetHelper()->IsDragging());
    // Dragged below the baseline the value goes negative; past the right edge the position stops at 1.
    Send(control, WM_MOUSEMOVE, 121, 60);
    // (121 - 1) / 200 * 1.01 = 0.606, and row 60 is six rows below the baseline: -6 / 32.4 =
    // -0.185.
    EXPECT_NEAR(Diagram().GetKnots()[2].position, 0.606f, 1e-4f);
    EXPECT_NEAR(Diagram().GetKnots()[2].value, -0.1851852f, 1e-4f) << "negative values are kept";
    Send(control, WM_MOUSEMOVE, 400, 10);
    const std::vector<CurveDiagramKnot>& knots = Diagram().GetKnots();
    float last = -1.0f;
    // The outer knots are left out, as they lie outside 0 to 1 by design. Writing k + 1 < size
    // keeps the unsigned bound from wrapping on an empty list.
    for (size_t k = 1; k + 1 < knots.size(); ++k) {
        EXPECT_GE(knots[k].position, 0.0f);
        EXPECT_LE(knots[k].position, 1.0f);
        last = std::max(last, knots[k].position);
    }
    EXPECT_EQ(last, 1.0f);
    Send(control, WM_LBUTTONUP, 400, 10);
    EXPECT_FALSE(Diagram().GetHelper()->IsDragging());
    EXPECT_EQ(Diagram().GetSelectedKnot(), -1);
    // The press, both moves and the release form a single undo step, so one undo takes back the
    // whole gesture.
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");
    // The parameter block stores two entries per knot, so its count must follow the insertion.
    EXPECT_EQ(modifier->GetParamBlock()->Count(Param_SimpleKnots), 2 * static_cast<int>(Diagram().GetKnots().size()))
        << "the block holds the knots";

    // A click on the middle knot picks it (no new knot); a right click deletes it.
    Diagram().SetKnots({{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {0.5f, 0.5f, 2, 3}, {1.0f, 1.0f, 3, 3}, {1.5f, 1.0f, 4, 3}},
                       true);
    // The knot is painted at (100, 37), which maps back to about (0.49995, 0.525) and not to (0.5,
    // 0.5). Picking therefore has to accept a near miss, or this click would insert a sixth knot.
    const POINT middle = RampPixel(0.5f, 0.5f);
    Send(control, WM_LBUTTONDOWN, middle.x, middle.y);
    EXPECT_EQ(Diagram().GetKnots().size(), 5u) << "picked, not inserted";
    EXPECT_EQ(Diagram().GetSelectedKnot(), 2);
    Send(control, WM_LBUTTONUP, middle.x, middle.y);
    Send(control, WM_RBUTTONDOWN, middle.x, middle.y);
    EXPECT_EQ(Diagram().GetKnots().size(), 4u);
    // Deleting an inner knot leaves the two outer ones in place.
    EXPECT_EQ(Diagram().GetKnots().front().position, -0.5f);
    EXPECT_EQ(Diagram().GetKnots().back().position, 1.5f);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(Diagram().GetKnots().size(), 5u) << "a deleted knot comes back";
}

}  // namespace dynamicsdiagram_test

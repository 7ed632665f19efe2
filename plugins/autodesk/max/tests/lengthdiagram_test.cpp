// The length-along-strand diagram control: its mapping between curve and pixels, its paint as
// recorded GDI calls and as a picture, and its mouse editing with undo.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/max/customui/colormanager.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/gdi.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/lengthdiagramhelper.h"
#include "plugins/autodesk/max/tests/curvediagramtesting.h"

namespace lengthdiagram_test {

using namespace curve_testing;

constexpr int kLengthRollout = 902;
constexpr int kLengthControl = 1346;

HINSTANCE LengthModule()
{
    static const int anchor = 0;
    return reinterpret_cast<HINSTANCE>(const_cast<int*>(&anchor));
}

// The test modifier with its second diagram on the length control.
class LengthModifier : public CurveTestModifier {
public:
    LengthModifier()
    {
        diagrams[1] = MaxCurveDiagramData(Param_SimpleKnots, kLengthControl, 0, -1);
        diagrams[1].SetKnots({{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {1.0f, 1.0f, 2, 3}, {1.5f, 1.0f, 3, 3}}, false);
        InitializeCurveDiagrams();
    }
};

struct LengthRollout {
    explicit LengthRollout(LengthModifier& modifier) : modifier(modifier)
    {
        static const Win32::ControlTemplate controls[] = {
            {kLengthControl, L"KavrCGGDiagram", L"", 0, 0, 0, kWidth, kHeight},
        };
        static const Win32::DialogTemplate dialogs[] = {{kLengthRollout, L"Length", 210, 70, controls, 1}};
        static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
        RegisterTestResources();
        Win32::RegisterResourceTable(LengthModule(), &table);
        dialog = CreateDialogParamW(LengthModule(), MAKEINTRESOURCEW(kLengthRollout), nullptr, Rollout::Procedure, 0);
        modifier.GetParamBlock()->OpenMap(0);
        modifier.GetParamBlock()->GetMap(0)->SetHWnd(dialog);
        modifier.AttachDiagramWindows();
        control = GetDlgItem(dialog, kLengthControl);
    }
    ~LengthRollout()
    {
        modifier.DetachDiagramWindows();
        modifier.GetParamBlock()->CloseMap(0);
        DestroyWindow(dialog);
    }
    LengthModifier& modifier;
    HWND dialog = nullptr;
    HWND control = nullptr;
};

class LengthDiagram : public ::testing::Test {
protected:
    void SetUp() override { theHold.ClearStack(); }
    void TearDown() override { modifier->DeleteThis(); }
    LengthModifier* modifier = new LengthModifier();
    MaxCurveDiagramData& Diagram() { return *modifier->GetCurveDiagram(1); }
};

// The control's pixel of a curve point, by the control's own formula.
POINT Pixel(float x, float v)
{
    const float a = 0.9f * kHeight;
    return POINT{static_cast<LONG>(kWidth * x * 0.99f + 1.0f), static_cast<LONG>(a - v * a * 0.6f)};
}

TEST_F(LengthDiagram, PixelsAndMousePointsMapBothWays)
{
    LengthRollout rollout(*modifier);
    ASSERT_NE(rollout.control, nullptr);
    ASSERT_NE(Diagram().GetHelper(), nullptr);
    auto* helper = dynamic_cast<KavrCGGDiagramWindowProcHelper*>(Diagram().GetHelper());
    ASSERT_NE(helper, nullptr);
    struct Case {
        int mx, my;
        float x, v;
    };
    // a = 54: the baseline; the value 1 at 54 - 32.4.
    const Case cases[] = {{1, 54, 0.0f, 0.0f}, {201, 54, 1.01f, 0.0f}, {101, 27, 0.505f, 0.8333333f}, {1, 0, 0.0f, 1.6666666f}};
    for (const Case& c : cases) {
        const DiagramPoint p = helper->GetMousePoint(rollout.control, 0, At(c.mx, c.my));
        EXPECT_NEAR(p.x, c.x, 1e-5f) << c.mx << "," << c.my;
        EXPECT_NEAR(p.y, c.v, 1e-5f) << c.mx << "," << c.my;
    }
    const POINT one = KavrCGGDiagramWindowProcHelper::ToPixel(0.5f, 1.0f, kWidth, kHeight, {});
    EXPECT_EQ(one.x, 100);
    EXPECT_EQ(one.y, 21) << "the value 1 at 0.4 of the baseline";
    const POINT panned = KavrCGGDiagramWindowProcHelper::ToPixel(0.5f, 1.0f, kWidth, kHeight, {7, -3});
    EXPECT_EQ(panned.x, 107);
    EXPECT_EQ(panned.y, 18);
}

TEST_F(LengthDiagram, PaintsBarsTheDottedCurveTicksAndInnerKnots)
{
    LengthRollout rollout(*modifier);
    Diagram().SetKnots({{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {0.4f, 0.5f, 2, 3}, {1.0f, 1.2f, 3, 3}, {1.5f, 1.2f, 4, 3}},
                       false);
    Diagram().SetSelectedKnot(2);
    GetColorManager()->SetColor(7, RGB(12, 34, 56));
    const int objects = Win32::GetDrawingObjectCount();
    SendMessageW(rollout.control, WM_PAINT, 0, 0);
    const std::vector<Win32::DrawCall>& calls = Win32::GetDrawing(rollout.control);
    EXPECT_EQ(Win32::GetDrawingObjectCount(), objects) << "brush and pens deleted";
    // Background, ten bars, the curve, two ticks, three inner knots.
    ASSERT_EQ(calls.size(), 1u + 10u + 1u + 2u + 3u);
    EXPECT_EQ(calls[0].kind, Win32::DrawCall::Rectangle);
    EXPECT_EQ(calls[0].brush.color, RGB(12, 34, 56));
    EXPECT_EQ(calls[0].pen.color, RGB(0, 0, 0));
    EXPECT_EQ(calls[0].points[1].x, kWidth);
    EXPECT_EQ(calls[0].points[1].y, kHeight);
    std::vector<POINT> samples;
    for (int i = 0; i < 20; ++i) {
        const float x = static_cast<float>(i) * 0.05263158f;
        samples.push_back(Pixel(x, Diagram().Evaluate(x)));
    }
    for (int b = 0; b < 10; ++b) {
        const Win32::DrawCall& bar = calls[1 + static_cast<size_t>(b)];
        ASSERT_EQ(bar.kind, Win32::DrawCall::Line);
        EXPECT_EQ(bar.points[0].x, samples[2 * b + 1].x) << b;
        EXPECT_EQ(bar.points[0].y, samples[2 * b + 1].y) << b;
        EXPECT_EQ(bar.points[1].y, kHeight - 2) << b;
    }
    const Win32::DrawCall& curve = calls[11];
    ASSERT_EQ(curve.kind, Win32::DrawCall::Polyline);
    EXPECT_EQ(curve.pen.style, PS_DOT);
    EXPECT_EQ(curve.pen.color, RGB(150, 150, 150));
    ASSERT_EQ(curve.points.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(curve.points[i].x, samples[i].x) << i;
        EXPECT_EQ(curve.points[i].y, samples[i].y) << i;
    }
    for (const size_t t : {size_t(12), size_t(13)}) {
        EXPECT_EQ(calls[t].pen.color, RGB(0, 0, 0));
        EXPECT_EQ(calls[t].points[0].y, 21);
        EXPECT_EQ(calls[t].points[1].y, 21);
    }
    EXPECT_EQ(calls[12].points[0].x, 1);
    EXPECT_EQ(calls[13].points[1].x, kWidth - 1);
    const float positions[] = {0.0f, 0.4f, 1.0f};
    const float values[] = {1.0f, 0.5f, 1.2f};
    for (int k = 0; k < 3; ++k) {
        const Win32::DrawCall& knot = calls[14 + static_cast<size_t>(k)];
        ASSERT_EQ(knot.kind, Win32::DrawCall::Rectangle);
        EXPECT_EQ(knot.pen.width, 3);
        EXPECT_EQ(knot.pen.color, k == 1 ? RGB(255, 255, 0) : RGB(255, 0, 0)) << "yellow only for the selection";
        const POINT at = Pixel(positions[k], values[k]);
        EXPECT_EQ(knot.points[0].x, at.x - 1) << k;
        EXPECT_EQ(knot.points[0].y, at.y - 1) << k;
    }
    const Win32::Image picture = Win32::RasterizeWindow(rollout.control);
    EXPECT_EQ(picture.At(kWidth / 2, 3), 0x0C2238u) << "the background colour";
    const std::filesystem::path png = std::filesystem::temp_directory_path() / "kavrilon-length-diagram.png";
    EXPECT_TRUE(Win32::WritePng(picture, png.string()));
    EXPECT_GT(std::filesystem::file_size(png), 0u);
    GetColorManager()->SetColor(7, RGB(200, 200, 200));
}

TEST_F(LengthDiagram, ClicksInsertDragsMoveAndRightClicksDeleteInnerKnotsOnly)
{
    LengthRollout rollout(*modifier);
    HWND control = rollout.control;
    const float tolerance = Diagram().GetPickTolerance();
    // A click in an empty place inserts a knot there, then a drag below the baseline gives 0.
    Send(control, WM_LBUTTONDOWN, 101, 27);
    EXPECT_EQ(Diagram().GetPickTolerance(), tolerance) << "the pick tolerance is left as it was";
    ASSERT_EQ(Diagram().GetKnots().size(), 5u);
    EXPECT_NEAR(Diagram().GetKnots()[2].position, 0.505f, 1e-4f);
    EXPECT_NEAR(Diagram().GetKnots()[2].value, 0.8333333f, 1e-4f);
    Send(control, WM_MOUSEMOVE, 121, 59);
    EXPECT_NEAR(Diagram().GetKnots()[2].position, 0.606f, 1e-4f);
    EXPECT_EQ(Diagram().GetKnots()[2].value, 0.0f) << "never below 0";
    Send(control, WM_LBUTTONUP, 121, 59);
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");
    EXPECT_EQ(modifier->GetParamBlock()->Count(Param_SimpleKnots), 10);
    // Right clicks: the inner knot goes; the phantom ends stay.
    Send(control, WM_RBUTTONDOWN, 121, 54);
    EXPECT_EQ(Diagram().GetKnots().size(), 4u);
    // Clicks past either end reach the end knots (positions clamp); the phantoms always stay.
    const POINT phantomEnd = Pixel(1.5f, 1.0f);
    for (int i = 0; i < 3; ++i) {
        Send(control, WM_RBUTTONDOWN, phantomEnd.x, phantomEnd.y);
        Send(control, WM_RBUTTONDOWN, -100, 21);
    }
    const size_t left = Diagram().GetKnots().size();
    EXPECT_GE(left, 3u);
    EXPECT_EQ(Diagram().GetKnots().front().position, -0.5f);
    EXPECT_EQ(Diagram().GetKnots().back().position, 1.5f);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(Diagram().GetKnots().size(), left + 1) << "a deleted knot comes back";
}

}  // namespace lengthdiagram_test

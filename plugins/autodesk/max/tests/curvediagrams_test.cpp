#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/max/customui/colormanager.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/win32/controls.h"
#include "platform/win32/gdi.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/tests/curvediagramtesting.h"

namespace {

using namespace curve_testing;
using Tavrin::Kavrilon::CurveDiagramKnot;

std::vector<CurveDiagramKnot> Knots(std::initializer_list<std::pair<float, float>> visible)
{
    // Phantoms repeat the end values, as the diagram keeps them.
    std::vector<CurveDiagramKnot> knots;
    knots.push_back({-0.5f, visible.begin()->second, 0, 3});
    for (const auto& [position, value] : visible)
        knots.push_back({position, value, 0, 3});
    knots.push_back({1.5f, (visible.end() - 1)->second, 0, 3});
    for (size_t i = 0; i < knots.size(); ++i)
        knots[i].id = static_cast<int32_t>(i);
    return knots;
}

int PixelOf(float position) { return static_cast<int>(std::lround(position * kWidth / 1.01f + 1.0f)); }

class CurveDiagrams : public ::testing::Test {
protected:
    void SetUp() override
    {
        theHold.ClearStack();
        RegisterTestResources();
    }
    void TearDown() override { modifier->DeleteThis(); }
    CurveTestModifier* modifier = new CurveTestModifier();
};

TEST_F(CurveDiagrams, WritingStoresTwoEntriesPerKnotAndNeverTheOddInterpolationEntries)
{
    IParamBlock2* block = modifier->GetParamBlock();
    // Odd interpolation entries carry a marker that a write must leave alone.
    block->SetCount(Param_Interpolations, 14);
    for (int i = 0; i < 14; ++i)
        block->SetValue(Param_Interpolations, 0, 99, i);
    std::vector<CurveDiagramKnot> knots = Knots({{0.0f, 1.0f}, {0.2f, 0.5f}, {0.4f, 2.0f}, {0.8f, 0.1f}, {1.0f, 0.0f}});
    knots[2].interpolation = 1;
    knots[3].interpolation = 0;
    modifier->GetCurveDiagram(0)->SetKnots(knots, true);

    ASSERT_EQ(block->Count(Param_Knots), 14);
    ASSERT_EQ(block->Count(Param_Interpolations), 14);
    for (int k = 0; k < 7; ++k) {
        EXPECT_FLOAT_EQ(block->GetFloat(Param_Knots, 0, 2 * k), knots[k].position) << k;
        EXPECT_FLOAT_EQ(block->GetFloat(Param_Knots, 0, 2 * k + 1), knots[k].value) << k;
        EXPECT_EQ(block->GetInt(Param_Interpolations, 0, 2 * k), knots[k].interpolation) << k;
        EXPECT_EQ(block->GetInt(Param_Interpolations, 0, 2 * k + 1), 99) << k;
    }
}

// The diagrams' curves evaluate from a published copy of their knots: operators may take them
// when they write strands in place.
TEST_F(CurveDiagrams, DiagramsCountAsCurvesThatCannotFail)
{
    for (int diagram = 0; diagram < 2; ++diagram)
        EXPECT_TRUE(Tavrin::Plugins::Kavrilon::EvaluatesWithoutFailing(modifier->GetCurveDiagram(diagram))) << diagram;
}

TEST_F(CurveDiagrams, ReadingFromTheBlock)
{
    IParamBlock2* block = modifier->GetParamBlock();
    const std::vector<CurveDiagramKnot> before = modifier->GetCurveDiagram(1)->GetKnots();
    // A stored count of 0 keeps the knots.
    modifier->LoadDPParams(1);
    EXPECT_EQ(modifier->GetCurveDiagram(1)->GetKnots().size(), before.size());

    struct Case {
        int diagram;
        ParamID knots;
        std::vector<float> floats;
        std::vector<int> kinds;  // even entries of the interpolation tab; empty: none stored
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, Param_Knots, {-0.5f, 1, 0, 1, 0.5f, 2, 1, 3, 1.5f, 3}, {0, 0, 1, 0, 2, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1}},
        // Without an interpolation parameter every knot is a spline.
        {1, Param_SimpleKnots, {-0.5f, 1, 0, 1, 0.5f, 2, 1, 3, 1.5f, 3}, {}, {3, 3, 3, 3, 3}},
        // An interpolation tab shorter than the knots leaves the rest splines.
        {0, Param_Knots, {-0.5f, 1, 0, 1, 0.5f, 2, 1, 3, 1.5f, 3}, {1, 0}, {1, 3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        block->SetCount(c.knots, static_cast<int>(c.floats.size()));
        for (size_t i = 0; i < c.floats.size(); ++i)
            block->SetValue(c.knots, 0, c.floats[i], static_cast<int>(i));
        block->SetCount(Param_Interpolations, static_cast<int>(c.kinds.size()));
        for (size_t i = 0; i < c.kinds.size(); ++i)
            block->SetValue(Param_Interpolations, 0, c.kinds[i], static_cast<int>(i));
        modifier->GetCurveDiagram(c.diagram)->SetSelectedKnot(2);
        modifier->LoadDPParams(c.diagram);
        const MaxCurveDiagramData& diagram = *modifier->GetCurveDiagram(c.diagram);
        ASSERT_EQ(diagram.GetKnots().size(), c.expected.size());
        EXPECT_EQ(diagram.GetSelectedKnot(), -1);
        for (size_t k = 0; k < c.expected.size(); ++k) {
            EXPECT_FLOAT_EQ(diagram.GetKnots()[k].position, c.floats[2 * k]);
            EXPECT_FLOAT_EQ(diagram.GetKnots()[k].value, c.floats[2 * k + 1]);
            EXPECT_EQ(diagram.GetKnots()[k].interpolation, c.expected[k]) << k;
        }
        EXPECT_FLOAT_EQ(diagram.Evaluate(0.5f), 2.0f);
    }
}

TEST_F(CurveDiagrams, PostLoadCallbackReloadsEveryDiagram)
{
    IParamBlock2* block = modifier->GetParamBlock();
    for (const ParamID id : {Param_Knots, Param_SimpleKnots}) {
        const std::vector<float> floats = {-0.5f, 0.25f, 0, 0.25f, 1, 0.25f, 1.5f, 0.25f};
        block->SetCount(id, 8);
        for (int i = 0; i < 8; ++i)
            block->SetValue(id, 0, floats[i], i);
    }
    // The knots are in the block but not yet in the diagrams, as after a scene load.
    modifier->GetCurveDiagram(0)->Reset();
    modifier->GetCurveDiagram(1)->Reset();
    ChunkReader reader({});
    modifier->RegisterPostLoadCallback(&reader);
    EXPECT_EQ(modifier->loaded, 0);
    reader.RunPostLoadCallbacks();
    EXPECT_EQ(modifier->loaded, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(modifier->GetCurveDiagram(i)->GetKnots().size(), 4u);
        EXPECT_FLOAT_EQ(modifier->GetCurveDiagram(i)->Evaluate(0.5f), 0.25f);
    }
}

TEST_F(CurveDiagrams, BlockChangesReloadOnlyTheDiagramOfTheirParameter)
{
    IParamBlock2* block = modifier->GetParamBlock();
    GetResourceTable();
    HWND editor = OpenCurveEditorWindow(modifier, 0, nullptr);
    ASSERT_NE(editor, nullptr);
    MaxCurveDiagramData& diagram = *modifier->GetCurveDiagram(0);
    modifier->SaveAllDiagrams();

    // Another parameter: no diagram reloads (the selection survives), the floating window redraws.
    diagram.SetSelectedKnot(2);
    const int redraws = Win32::GetInvalidationCount(editor);
    block->SetValue(Param_Other, 0, 2.0f);
    EXPECT_EQ(diagram.GetSelectedKnot(), 2);
    EXPECT_EQ(Win32::GetInvalidationCount(editor), redraws + 1);

    // The diagram's own write reloads nothing.
    modifier->OnDiagramChanged(diagram);
    EXPECT_EQ(diagram.GetSelectedKnot(), 2);

    // A change of its knots from outside (undo, scripts) reloads it.
    block->SetValue(Param_Knots, 0, 0.9f, 5);
    EXPECT_EQ(diagram.GetSelectedKnot(), -1);
    EXPECT_FLOAT_EQ(diagram.GetKnots()[2].value, 0.9f);
    EXPECT_EQ(modifier->GetCurveDiagram(1)->GetSelectedKnot(), -1);
    DestroyWindow(editor);
}

TEST_F(CurveDiagrams, DiagramClassesAndTheCurveButton)
{
    for (const char* name : {"KavrThickDiagram", "KavrCGGDiagram", "KavrBraidDiagram"}) {
        WNDCLASSW windowClass;
        const std::wstring wide(name, name + std::strlen(name));
        ASSERT_TRUE(GetClassInfoW(nullptr, wide.c_str(), &windowClass)) << name;
        EXPECT_EQ(windowClass.style, 3u);
        EXPECT_EQ(windowClass.hCursor, LoadCursorW(nullptr, IDC_ARROW));
        EXPECT_EQ(windowClass.hbrBackground, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // The braid classes belong to their modifier's own procedure.
        EXPECT_EQ(windowClass.lpfnWndProc == DiagramWindowProc, std::string(name) != "KavrBraidDiagram") << name;
    }
    // A second registration at start-up finds the classes there.
    EXPECT_TRUE(RegisterDiagramWindowClass("KavrThickDiagram"));

    GetResourceTable();
    HWND button = CreateWindowExW(0, L"BUTTON", L"", 0, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
    SetCurveButtonBitmap(button);
    const auto* bitmap = Win32::GetBitmapInfo(reinterpret_cast<HBITMAP>(SendMessageW(button, BM_GETIMAGE, IMAGE_BITMAP, 0)));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->resourceId, 202);
    DestroyWindow(button);
}

TEST_F(CurveDiagrams, MousePointsFollowTheControlAndThePan)
{
    Rollout rollout(*modifier);
    HWND control = rollout.Control(kThicknessControl);
    CurveDiagramsWindowProcHelper& helper = *modifier->GetCurveDiagram(0)->GetHelper();
    struct Case {
        int x, y;
        float expectedX, expectedY;
    };
    const Case cases[] = {{1, 30, 0.0f, 0.0f}, {201, 0, 1.01f, -5.0f}, {101, 60, 0.505f, 5.0f}, {51, 45, 0.2525f, 2.5f}};
    for (const Case& c : cases) {
        const DiagramPoint p = helper.GetMousePoint(control, 0, At(c.x, c.y));
        EXPECT_NEAR(p.x, c.expectedX, 1e-5f) << c.x;
        EXPECT_NEAR(p.y, c.expectedY, 1e-5f) << c.y;
    }
    // A middle drag by (12, -7) moves the mapping by the same pixels.
    Send(control, WM_MBUTTONDOWN, 50, 40);
    Send(control, WM_MOUSEMOVE, 56, 36);
    Send(control, WM_MOUSEMOVE, 62, 33);
    Send(control, WM_MBUTTONUP, 62, 33);
    EXPECT_EQ(helper.GetPanOffset().x, 12);
    EXPECT_EQ(helper.GetPanOffset().y, -7);
    EXPECT_FALSE(helper.IsPanning());
    for (const Case& c : cases) {
        const DiagramPoint p = helper.GetMousePoint(control, 0, At(c.x + 12, c.y - 7));
        EXPECT_NEAR(p.x, c.expectedX, 1e-5f);
        EXPECT_NEAR(p.y, c.expectedY, 1e-5f);
    }
    // Negative coordinates arrive signed.
    EXPECT_NEAR(helper.GetMousePoint(control, 0, At(-9, 30)).x, (-9 - 12 - 1) * 1.01f / kWidth, 1e-5f);
}

TEST_F(CurveDiagrams, ClicksInsertOrSelectWithinSixPixelsAndMirrorTheValue)
{
    Rollout rollout(*modifier);
    HWND control = rollout.Control(kThicknessControl);
    MaxCurveDiagramData& diagram = *modifier->GetCurveDiagram(0);
    struct Case {
        int x, y;
        bool inserts;
    };
    // The default knots sit at 0, 0.6 and 1; six pixels are 0.03 in x.
    const Case cases[] = {
        {PixelOf(0.6f) + 5, 30, false}, {PixelOf(0.6f) - 5, 10, false}, {PixelOf(0.3f), 10, true},
        {PixelOf(0.3f), 50, true},      {PixelOf(0.6f) + 8, 20, true},
    };
    for (const Case& c : cases) {
        diagram.Reset();
        Send(control, WM_LBUTTONDOWN, c.x, c.y);
        const int selected = diagram.GetSelectedKnot();
        Send(control, WM_LBUTTONUP, c.x, c.y);
        ASSERT_GE(selected, 1) << c.x;
        EXPECT_EQ(diagram.GetKnots().size(), c.inserts ? 6u : 5u) << c.x;
        if (c.inserts) {
            // Above or below the centre line, the same value.
            EXPECT_NEAR(diagram.GetKnots()[selected].value, std::fabs((c.y - 30) * 5.0f / 30.0f), 1e-5f);
        } else {
            EXPECT_FLOAT_EQ(diagram.GetKnots()[selected].position, 0.6f);
        }
        EXPECT_EQ(diagram.GetSelectedKnot(), -1);
    }
}

// Moves above or below the control leave the dragged knot where the last move inside put it.
TEST_F(CurveDiagrams, AKnotDraggedOffTheControlKeepsItsLastValue)
{
    Rollout rollout(*modifier);
    HWND control = rollout.Control(kThicknessControl);
    MaxCurveDiagramData& diagram = *modifier->GetCurveDiagram(0);
    const int x = PixelOf(0.6f);
    Send(control, WM_LBUTTONDOWN, x, 20);
    const int selected = diagram.GetSelectedKnot();
    ASSERT_GE(selected, 1);
    Send(control, WM_MOUSEMOVE, x, 12);
    ASSERT_NEAR(diagram.GetKnots()[selected].value, 3.0f, 1e-5f);
    const float position = diagram.GetKnots()[selected].position;
    for (const int y : {-1, -40, kHeight, kHeight + 30}) {
        Send(control, WM_MOUSEMOVE, x, y);
        EXPECT_NEAR(diagram.GetKnots()[selected].value, 3.0f, 1e-5f) << y;
        EXPECT_EQ(diagram.GetKnots()[selected].position, position) << y;
    }
    Send(control, WM_LBUTTONUP, x, kHeight + 30);
    EXPECT_NEAR(diagram.GetKnots()[selected].value, 3.0f, 1e-5f);
}

TEST_F(CurveDiagrams, RightButtonDeletesTheKnotUnderItAndAlwaysBracketsAnEdit)
{
    Rollout rollout(*modifier);
    HWND control = rollout.Control(kThicknessControl);
    MaxCurveDiagramData& diagram = *modifier->GetCurveDiagram(0);
    Send(control, WM_RBUTTONDOWN, PixelOf(0.3f), 30);
    EXPECT_EQ(diagram.GetKnots().size(), 5u);
    EXPECT_EQ(modifier->begun, 1);
    EXPECT_EQ(modifier->ended, 1);
    Send(control, WM_RBUTTONDOWN, PixelOf(0.6f) + 3, 12);
    ASSERT_EQ(diagram.GetKnots().size(), 4u);
    EXPECT_FLOAT_EQ(diagram.GetKnots()[2].position, 1.0f);
    EXPECT_EQ(modifier->ended, 2);
    EXPECT_EQ(modifier->GetParamBlock()->Count(Param_Knots), 8);
}

TEST_F(CurveDiagrams, RightClickDuringADragRestoresTheBackupInDiagramAndBlock)
{
    Rollout rollout(*modifier);
    HWND control = rollout.Control(kThicknessControl);
    MaxCurveDiagramData& diagram = *modifier->GetCurveDiagram(0);
    const std::vector<float> before = [&] {
        modifier->SaveAllDiagrams();
        return FloatTab(modifier->GetParamBlock(), Param_Knots);
    }();
    Send(control, WM_LBUTTONDOWN, PixelOf(0.3f), 45);
    Send(control, WM_MOUSEMOVE, PixelOf(0.4f), 55);
    ASSERT_EQ(diagram.GetKnots().size(), 6u);
    Send(control, WM_RBUTTONDOWN, PixelOf(0.4f), 55);
    EXPECT_EQ(diagram.GetKnots().size(), 5u);
    EXPECT_EQ(diagram.GetSelectedKnot(), -1);
    // Still dragging until the left button goes up; a move then changes nothing selected.
    EXPECT_TRUE(diagram.GetHelper()->IsDragging());
    Send(control, WM_MOUSEMOVE, PixelOf(0.5f), 40);
    Send(control, WM_LBUTTONUP, PixelOf(0.5f), 40);
    EXPECT_FALSE(diagram.GetHelper()->IsDragging());
    EXPECT_EQ(diagram.GetKnots().size(), 5u);
    EXPECT_EQ(FloatTab(modifier->GetParamBlock(), Param_Knots), before);
    EXPECT_EQ(modifier->ended, 1);
}

TEST_F(CurveDiagrams, OnlyOneCurveEditorWindowAtATime)
{
    GetResourceTable();
    HWND first = OpenCurveEditorWindow(modifier, 1, L"Edit Twist Curve");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Win32::GetWindowText(first), L"Edit Twist Curve");
    EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(first, 1141), GWLP_USERDATA),
              reinterpret_cast<LONG_PTR>(modifier->GetCurveDiagram(1)));
    EXPECT_EQ(OpenCurveEditorWindow(modifier, 0, nullptr), nullptr);
    EXPECT_EQ(modifier->GetCurveWindows().count(first), 1u);
    SendMessageW(first, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(modifier->GetCurveWindows().empty());
    HWND second = OpenCurveEditorWindow(modifier, 0, nullptr);
    EXPECT_NE(second, nullptr);
    modifier->CloseCurveWindows();
    EXPECT_FALSE(IsWindow(second));
    EXPECT_NE(OpenCurveEditorWindow(modifier, 0, nullptr), nullptr);
    modifier->CloseCurveWindows();
}

TEST_F(CurveDiagrams, FloatingCurveDialogsShowTheirDiagram)
{
    GetResourceTable();
    for (const auto& [dialogId, controlId] : {std::pair{497, 1141}, {207, 1038}, {210, 1038}}) {
        HWND dialog = OpenCurveDialog(modifier->GetCurveDiagram(0), dialogId);
        ASSERT_NE(dialog, nullptr) << dialogId;
        HWND control = GetDlgItem(dialog, controlId);
        EXPECT_EQ(GetWindowLongPtrW(control, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(modifier->GetCurveDiagram(0)));
        SetWindowPos(dialog, nullptr, 0, 0, 300, 90, SWP_NOZORDER);
        SendMessageW(dialog, WM_SIZE, 0, 0);
        RECT rect;
        GetClientRect(control, &rect);
        EXPECT_EQ(rect.right, 300);
        EXPECT_EQ(modifier->GetCurveWindows().count(dialog), 1u);
        SendMessageW(dialog, WM_CLOSE, 0, 0);
        EXPECT_TRUE(modifier->GetCurveWindows().empty());
    }
}

// What the band kinds paint, from the drawing rules.
struct ExpectedBand {
    int samples;
    std::function<int(float t, int w, int px)> x;
};

void ExpectBand(const std::vector<Win32::DrawCall>& calls, const MaxCurveDiagramData& diagram, const ExpectedBand& band,
                int w, int h, PixelOffset pan)
{
    const int knots = static_cast<int>(diagram.GetKnots().size()) - 2;
    ASSERT_EQ(calls.size(), static_cast<size_t>(3 + 2 * knots));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(calls[i].kind, Win32::DrawCall::Rectangle);
        EXPECT_EQ(calls[i].brush.color, GetColorManager()->GetColor(7));
        EXPECT_EQ(calls[i].pen.color, 0u);
        EXPECT_EQ(calls[i].pen.width, 1);
    }
    EXPECT_EQ(calls[0].points[1].x, w);
    EXPECT_EQ(calls[1].points[0].x, pan.x);
    EXPECT_EQ(calls[1].points[1].y, h + pan.y);
    const Win32::DrawCall& polygon = calls[2];
    EXPECT_EQ(polygon.kind, Win32::DrawCall::Polygon);
    EXPECT_EQ(polygon.brush.color, 0x787878u);
    EXPECT_EQ(polygon.pen.color, 0x323232u);
    ASSERT_EQ(polygon.points.size(), static_cast<size_t>(2 * band.samples));
    const float half = h * 0.5f;
    for (int i = 0; i < band.samples; ++i) {
        const float t = static_cast<float>(i) / (band.samples - 1);
        const float g = diagram.Evaluate(t) * half * 0.2f;
        const POINT lower = polygon.points[i];
        const POINT upper = polygon.points[2 * band.samples - 1 - i];
        EXPECT_EQ(lower.x, band.x(t, w, pan.x)) << i;
        EXPECT_EQ(upper.x, lower.x);
        EXPECT_EQ(lower.y, pan.y + static_cast<int>(half + g)) << i;
        EXPECT_EQ(upper.y, pan.y + static_cast<int>(half - g)) << i;
    }
    for (int k = 0; k < knots; ++k) {
        const CurveDiagramKnot& knot = diagram.GetKnots()[k + 1];
        const int x = pan.x + static_cast<int>(w * knot.position * 0.99f + 1.0f);
        const COLORREF pen = k + 1 == diagram.GetSelectedKnot() ? 0x00FFFFu : 0x0000FFu;
        for (int side = 0; side < 2; ++side) {
            const Win32::DrawCall& square = calls[3 + 2 * k + side];
            const float offset = half * knot.value * 0.2f;
            const int y = pan.y + static_cast<int>(side == 0 ? half + offset : half - offset);
            EXPECT_EQ(square.kind, Win32::DrawCall::Rectangle);
            EXPECT_EQ(square.pen.color, pen) << k;
            EXPECT_EQ(square.pen.width, 3);
            EXPECT_EQ(square.points[0].x, x - 1);
            EXPECT_EQ(square.points[0].y, y - 1);
            EXPECT_EQ(square.points[1].x, x + 1);
            EXPECT_EQ(square.points[1].y, y + 1);
        }
    }
}

TEST_F(CurveDiagrams, BandKindsPaintTheCurveAndItsKnots)
{
    Rollout rollout(*modifier);
    const ExpectedBand thickness{kWidth / 8, [](float t, int w, int px) { return px + static_cast<int>((w - 2) * t + 1.0f); }};
    const ExpectedBand simple{20, [](float t, int w, int px) { return px + static_cast<int>(w * t * 0.99f + 1.0f); }};
    const std::filesystem::path pictures = std::filesystem::temp_directory_path() / "kavrilon-curve-diagrams";
    std::filesystem::create_directories(pictures);
    const int objects = Win32::GetDrawingObjectCount();
    for (const auto& [control, index, band, name] :
         {std::tuple{kThicknessControl, 0, thickness, "thickness"}, {kSimpleControl, 1, simple, "simple"}}) {
        MaxCurveDiagramData& diagram = *modifier->GetCurveDiagram(index);
        diagram.SelectOrInsertKnot(0.3f, 2.5f, true, true, true);
        HWND window = rollout.Control(control);
        SendMessageW(window, WM_PAINT, 0, 0);
        ExpectBand(Win32::GetDrawing(window), diagram, band, kWidth, kHeight, {});
        Win32::WritePng(Win32::RasterizeWindow(window), (pictures / (std::string(name) + ".png")).string());
        // Panned, everything moves by the offset.
        Send(window, WM_MBUTTONDOWN, 10, 10);
        Send(window, WM_MOUSEMOVE, 17, 6);
        Send(window, WM_MBUTTONUP, 17, 6);
        SendMessageW(window, WM_PAINT, 0, 0);
        ExpectBand(Win32::GetDrawing(window), diagram, band, kWidth, kHeight, {7, -4});
    }
    EXPECT_EQ(Win32::GetDrawingObjectCount(), objects);
}

TEST_F(CurveDiagrams, NarrowThicknessControlsPaintNothingOfTheirOwn)
{
    Rollout rollout(*modifier);
    HWND window = rollout.Control(kThicknessControl);
    SetWindowPos(window, nullptr, 0, 0, 15, kHeight, SWP_NOZORDER | SWP_NOMOVE);
    SendMessageW(window, WM_PAINT, 0, 0);
    EXPECT_TRUE(Win32::GetDrawing(window).empty());
    SetWindowPos(window, nullptr, 0, 0, 16, kHeight, SWP_NOZORDER | SWP_NOMOVE);
    SendMessageW(window, WM_PAINT, 0, 0);
    EXPECT_FALSE(Win32::GetDrawing(window).empty());
}

TEST_F(CurveDiagrams, ControlsWithoutADiagramOrHelperArePlainWindows)
{
    Rollout rollout(*modifier);
    HWND window = rollout.Control(kThicknessControl);
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    SendMessageW(window, WM_LBUTTONDOWN, 0, At(50, 30));
    SendMessageW(window, WM_PAINT, 0, 0);
    EXPECT_EQ(modifier->begun, 0);
    EXPECT_TRUE(Win32::GetDrawing(window).empty());
    // A gravity control has its own kind of helper.
    MaxCurveDiagramData gravity(Param_Knots, 1162, 0, -1);
    EXPECT_NE(gravity.GetHelper(), nullptr);
    const struct {
        int control;
        DiagramKind kind;
    } kinds[] = {{1038, DiagramKind::Thickness}, {1436, DiagramKind::Thickness}, {1141, DiagramKind::Comb},
                 {1162, DiagramKind::Gravity},   {1230, DiagramKind::StrClust},  {1502, DiagramKind::Dynamics},
                 {1418, DiagramKind::CGG},       {1496, DiagramKind::Simple},    {1437, DiagramKind::None}};
    for (const auto& k : kinds)
        EXPECT_EQ(DiagramKindOfControl(k.control), k.kind) << k.control;
}

TEST_F(CurveDiagrams, OneDragIsOneNamedUndoStep)
{
    Rollout rollout(*modifier);
    HWND control = rollout.Control(kThicknessControl);
    MaxCurveDiagramData& diagram = *modifier->GetCurveDiagram(0);
    modifier->SaveAllDiagrams();
    const std::vector<CurveDiagramKnot> before = diagram.GetKnots();
    Drag(control, PixelOf(0.3f), 40, PixelOf(0.35f), 55);
    const std::vector<CurveDiagramKnot> dragged = diagram.GetKnots();
    ASSERT_EQ(dragged.size(), 6u);
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");
    // Without keys, one override under -1 equal to the final knots.
    ASSERT_EQ(modifier->GetOverrideMap(0).size(), 1u);
    ASSERT_NE(modifier->GetCurveOverride(0, -1), nullptr);
    EXPECT_EQ(modifier->GetCurveOverride(0, -1)->size(), dragged.size());
    EXPECT_FLOAT_EQ(modifier->GetCurveOverride(0, -1)->at(2).value, dragged[2].value);

    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(diagram.GetKnots().size(), before.size());
    EXPECT_TRUE(modifier->GetOverrideMap(0).empty());
    EXPECT_EQ(modifier->GetParamBlock()->Count(Param_Knots), 10);
    ASSERT_TRUE(theHold.Redo());
    ASSERT_EQ(diagram.GetKnots().size(), dragged.size());
    for (size_t k = 0; k < dragged.size(); ++k)
        EXPECT_FLOAT_EQ(diagram.GetKnots()[k].value, dragged[k].value);
    EXPECT_EQ(modifier->GetOverrideMap(0).size(), 1u);
}

TEST_F(CurveDiagrams, OutsideAHoldAnEditAppliesWithoutARecord)
{
    Rollout rollout(*modifier);
    theHold.Suspend();
    Drag(rollout.Control(kSimpleControl), PixelOf(0.3f), 40, PixelOf(0.35f), 50);
    theHold.Resume();
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    EXPECT_EQ(modifier->GetCurveDiagram(1)->GetKnots().size(), 6u);
    EXPECT_EQ(modifier->GetParamBlock()->Count(Param_SimpleKnots), 12);
    EXPECT_EQ(modifier->GetCurrentDiagram(), 1);
}

TEST_F(CurveDiagrams, KeyedOverridesShowTheFirstNonEmptyOne)
{
    modifier->keys = {3, 7};
    modifier->BeginCurveEdit(0);
    modifier->EndCurveEdit(true);
    EXPECT_EQ(modifier->GetOverrideMap(0).count(-1), 0u);
    EXPECT_EQ(modifier->GetOverrideMap(0).size(), 2u);
    const auto flat = Knots({{0.0f, 0.5f}, {1.0f, 0.5f}});
    CurveOverrideMap map{{3, {}}, {7, flat}};
    modifier->SetOverrideMap(0, map);
    EXPECT_EQ(modifier->GetCurveDiagram(0)->GetKnots().size(), 4u);
    // Only empty overrides for the keys: the diagram keeps its knots.
    modifier->SetOverrideMap(0, CurveOverrideMap{{3, {}}});
    EXPECT_EQ(modifier->GetCurveDiagram(0)->GetKnots().size(), 4u);
}

TEST_F(CurveDiagrams, WorkersEvaluateWhileMessagesEdit)
{
    Rollout rollout(*modifier);
    HWND control = rollout.Control(kThicknessControl);
    const MaxCurveDiagramData& diagram = *modifier->GetCurveDiagram(0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            while (!stop) {
                for (int i = 0; i <= 100; ++i) {
                    const float v = diagram.Evaluate(i / 100.0f);
                    if (!std::isfinite(v) || v < -0.5f || v > 7.0f)
                        ++bad;
                }
            }
        });
    for (int round = 0; round < 60; ++round) {
        Drag(control, PixelOf(0.1f + 0.01f * (round % 50)), 40, PixelOf(0.2f + 0.01f * (round % 50)), 20 + round % 30, 6);
        Send(control, WM_RBUTTONDOWN, PixelOf(0.1f + 0.01f * (round % 50)) + 2, 30);
    }
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace

// The strand clustering diagram kind (control 1230): its mapping between curve and pixels, its
// paint as recorded GDI calls and as a picture, and its mouse editing with mirrored values.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/max/customui/colormanager.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/gdi.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/kavrstrclustdiagramwindowprochelper.h"
#include "plugins/autodesk/max/tests/curvediagramtesting.h"

namespace strclustdiagram_test {

using namespace curve_testing;

constexpr int kStrClustRollout = 904;
constexpr int kStrClustControl = 1230;
constexpr int kHalf = kHeight / 2;

HINSTANCE StrClustModule()
{
    static const int anchor = 0;
    return reinterpret_cast<HINSTANCE>(const_cast<int*>(&anchor));
}

// The test modifier with its second diagram on the clustering control.
class StrClustModifier : public CurveTestModifier {
public:
    StrClustModifier()
    {
        diagrams[1] = MaxCurveDiagramData(Param_SimpleKnots, kStrClustControl, 0, -1);
        diagrams[1].SetKnots({{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {0.5f, 0.5f, 2, 3}, {1.0f, 0.25f, 3, 3},
                              {1.5f, 9.0f, 4, 3}},
                             false);
        InitializeCurveDiagrams();
    }
};

struct StrClustRollout {
    explicit StrClustRollout(StrClustModifier& modifier) : modifier(modifier)
    {
        static const Win32::ControlTemplate controls[] = {
            {kStrClustControl, L"KavrStrClustDiagram", L"", 0, 0, 0, kWidth, kHeight},
        };
        static const Win32::DialogTemplate dialogs[] = {{kStrClustRollout, L"Clusters", 210, 70, controls, 1}};
        static const Win32::ResourceTable table{nullptr, 0, dialogs, 1, nullptr, 0, nullptr, 0};
        RegisterTestResources();
        Win32::RegisterResourceTable(StrClustModule(), &table);
        dialog = CreateDialogParamW(StrClustModule(), MAKEINTRESOURCEW(kStrClustRollout), nullptr, Rollout::Procedure, 0);
        modifier.GetParamBlock()->OpenMap(0);
        modifier.GetParamBlock()->GetMap(0)->SetHWnd(dialog);
        modifier.AttachDiagramWindows();
        control = GetDlgItem(dialog, kStrClustControl);
    }
    ~StrClustRollout()
    {
        modifier.DetachDiagramWindows();
        modifier.GetParamBlock()->CloseMap(0);
        DestroyWindow(dialog);
    }
    StrClustModifier& modifier;
    HWND dialog = nullptr;
    HWND control = nullptr;
};

class StrClustDiagram : public ::testing::Test {
protected:
    void SetUp() override { theHold.ClearStack(); }
    void TearDown() override { modifier->DeleteThis(); }
    MaxCurveDiagramData& Diagram() { return *modifier->GetCurveDiagram(1); }
    StrClustModifier* modifier = new StrClustModifier();
};

int XOf(float u) { return static_cast<int>(kWidth * u * 0.99f + 1.0f); }

TEST_F(StrClustDiagram, ItsControlGetsItsHelperAndMousePointsMapAroundTheMiddle)
{
    ASSERT_NE(dynamic_cast<KavrStrClustDiagramWindowProcHelper*>(Diagram().GetHelper()), nullptr);
    StrClustRollout rollout(*modifier);
    CurveDiagramsWindowProcHelper& helper = *Diagram().GetHelper();
    struct Case {
        int x, y;
        float u, v;
    };
    // The middle line is value 0; 0.6 of the half height is value 1, above and below alike.
    const Case cases[] = {{1, kHalf, 0.0f, 0.0f}, {201, 0, 1.01f, -1.67f}, {101, kHalf + 18, 0.505f, 18 * 1.67f / kHalf}};
    for (const Case& c : cases) {
        const DiagramPoint p = helper.GetMousePoint(rollout.control, 0, At(c.x, c.y));
        EXPECT_NEAR(p.x, c.u, 1e-5f) << c.x;
        EXPECT_NEAR(p.y, c.v, 1e-5f) << c.y;
    }
}

TEST_F(StrClustDiagram, PaintsEightStrandsADashedOutlineAndMirroredInnerKnots)
{
    StrClustRollout rollout(*modifier);
    MaxCurveDiagramData& diagram = Diagram();
    diagram.SetSelectedKnot(2);
    const int objects = Win32::GetDrawingObjectCount();
    SendMessageW(rollout.control, WM_PAINT, 0, 0);
    const std::vector<Win32::DrawCall>& calls = Win32::GetDrawing(rollout.control);
    // Two frames, eight strands, two outline halves, two squares for each of three inner knots.
    ASSERT_EQ(calls.size(), 2u + 8u + 2u + 6u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(calls[i].kind, Win32::DrawCall::Rectangle);
        EXPECT_EQ(calls[i].brush.color, GetColorManager()->GetColor(7));
        EXPECT_EQ(calls[i].pen.color, RGB(0, 0, 0));
    }
    const float factors[] = {0.8f, 4.0f / 7.0f, 2.4f / 7.0f, 0.8f / 7.0f, -0.8f / 7.0f, -2.4f / 7.0f, -4.0f / 7.0f, -0.8f};
    for (int f = 0; f < 8; ++f) {
        const Win32::DrawCall& line = calls[2 + static_cast<size_t>(f)];
        ASSERT_EQ(line.kind, Win32::DrawCall::Polyline) << f;
        EXPECT_EQ(line.pen.color, RGB(150, 120, 100));
        EXPECT_EQ(line.pen.style, PS_SOLID);
        ASSERT_EQ(line.points.size(), 50u);
        for (const int i : {0, 24, 49}) {
            const float u = static_cast<float>(i) / 49.0f;
            EXPECT_EQ(line.points[static_cast<size_t>(i)].x, XOf(u)) << f << " " << i;
            EXPECT_EQ(line.points[static_cast<size_t>(i)].y,
                      static_cast<int>(kHalf - diagram.Evaluate(u) * factors[f] * kHalf * 0.6f))
                << f << " " << i;
        }
    }
    // The root value 1 puts the outermost strand 0.8 x 0.6 of the half height above the middle.
    EXPECT_EQ(calls[2].points[0].y, static_cast<int>(kHalf - 0.48f * kHalf));
    for (int side = 0; side < 2; ++side) {
        const Win32::DrawCall& outline = calls[10 + static_cast<size_t>(side)];
        ASSERT_EQ(outline.kind, Win32::DrawCall::Polyline);
        EXPECT_EQ(outline.pen.style, PS_DASH);
        EXPECT_EQ(outline.pen.color, RGB(150, 150, 150));
        ASSERT_EQ(outline.points.size(), 20u);
        EXPECT_EQ(outline.points[19].y, static_cast<int>(kHalf + (side == 0 ? -1.0f : 1.0f) * 0.25f * kHalf * 0.6f));
    }
    // The phantom end at value 9 is never drawn; the selected knot at 0.5 is yellow.
    const struct {
        float u, v;
        COLORREF pen;
    } knots[] = {{0.0f, 1.0f, RGB(255, 0, 0)}, {0.5f, 0.5f, RGB(255, 255, 0)}, {1.0f, 0.25f, RGB(255, 0, 0)}};
    for (int k = 0; k < 3; ++k) {
        for (int s = 0; s < 2; ++s) {
            const Win32::DrawCall& square = calls[12 + static_cast<size_t>(2 * k + s)];
            ASSERT_EQ(square.kind, Win32::DrawCall::Rectangle);
            EXPECT_EQ(square.pen.color, knots[k].pen) << k;
            EXPECT_EQ(square.pen.width, 3);
            const int y = static_cast<int>(kHalf + (s == 0 ? -1.0f : 1.0f) * knots[k].v * kHalf * 0.6f);
            EXPECT_EQ(square.points[0].x, XOf(knots[k].u) - 1) << k;
            EXPECT_EQ(square.points[0].y, y - 1) << k << " " << s;
        }
    }
    EXPECT_EQ(Win32::GetDrawingObjectCount(), objects);
    const Win32::Image picture = Win32::RasterizeWindow(rollout.control);
    const std::filesystem::path png = std::filesystem::temp_directory_path() / "kavrilon-strclust-diagram.png";
    EXPECT_TRUE(Win32::WritePng(picture, png.string()));

    Diagram().GetHelper()->Paint(rollout.control, nullptr);
    EXPECT_TRUE(Win32::GetDrawing(rollout.control).empty());
}

// The band is mirrored: a knot dragged 12 pixels above the middle line or 12 below takes the same
// positive value; each drag is one undo step.
TEST_F(StrClustDiagram, ADragAboveOrBelowTheMiddleSetsTheSamePositiveValueAsOneUndoStep)
{
    StrClustRollout rollout(*modifier);
    modifier->SaveAllDiagrams();
    const int y = static_cast<int>(kHalf - 0.5f * kHalf * 0.6f);
    for (const int to : {kHalf - 12, kHalf + 12}) {
        SCOPED_TRACE(to);
        theHold.ClearStack();
        const size_t count = Diagram().GetKnots().size();
        Drag(rollout.control, XOf(0.5f), y, XOf(0.5f), to);
        const std::vector<CurveDiagramKnot>& after = Diagram().GetKnots();
        ASSERT_EQ(after.size(), count) << "the click picked the knot at 0.5";
        EXPECT_NEAR(after[2].value, 12 * 1.67f / kHalf, 1e-4f);
        EXPECT_EQ(theHold.NumUndoSteps(), 1);
        ASSERT_TRUE(theHold.Undo());
        EXPECT_FLOAT_EQ(Diagram().GetKnots()[2].value, 0.5f);
    }
}

}  // namespace strclustdiagram_test

/*
 * Shows a curve as a plain polyline and edits it with the mouse. CombPixelOf takes curve points to
 * pixels for Paint, while GetMousePoint goes the other way but leaves y negated, so the press and
 * move handlers flip its sign. The two mappings must change together, or a dragged knot drifts
 * away from the pointer.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/kavrcombdiagramwindowprochelper.h"

#include <array>
#include <vector>

#include "nativetools/assert.h"
#include "platform/max/customui/colormanager.h"
#include "platform/win32/gdi.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace combdiagram_detail {

constexpr int kCurveSamples = 20;
constexpr float kSampleStep = 0.05263158f;

// With a 200 by 100 control and no pan, position 0.5 and value 1 give x = 200 * 0.5 * 0.99 + 1 =
// 100 and y = 90 - 50 = 40. The pan is added after the cut to whole pixels, so it shifts all
// points alike.
POINT CombPixelOf(float position, float value, PixelOffset size, PixelOffset pan)
{
    const float w = static_cast<float>(size.x);
    const float h = static_cast<float>(size.y);
    return POINT{pan.x + static_cast<LONG>(w * position * 0.99f + 1.0f),
                 pan.y + static_cast<LONG>(static_cast<float>(size.y - 10) - value * h * 0.5f)};
}

}  // namespace combdiagram_detail

DiagramPoint KavrCombDiagramWindowProcHelper::GetMousePoint(HWND window, WPARAM, LPARAM lParam)
{
    const PixelOffset size = ClientSizeOf(window);
    if (size.x <= 0 || size.y <= 0)
        return {};
    const PixelOffset point = ToDiagramPoint(window, lParam);
    const float w = static_cast<float>(size.x);
    const float h = static_cast<float>(size.y);
    // Undoes CombPixelOf, with 1.01 in place of 1 / 0.99. The point (100, 40) in a 200 by 100
    // control gives x = 99 * 1.01 / 200, about 0.5, and y = (40 - 100 + 10) * 2 / 100 = -1, that
    // is the value 1.
    return {static_cast<float>(point.x - 1) * 1.01f / w, static_cast<float>(point.y - size.y + 10) * 2.0f / h};
}

void KavrCombDiagramWindowProcHelper::OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (!TAVRIN_CHECK(curveDiagramUser_ != nullptr))
        return;
    SetCapture(window);
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    curveDiagramUser_->BeginCurveEdit(diagramIndex_);
    if (MaxCurveDiagramData* diagram = EditedDiagram()) {
        // The pick below depends on this tolerance, so it is set for the window first.
        UsePixelPickTolerance(*diagram, window);
        diagram->BackupKnots();
        diagram->SelectOrInsertKnot(point.x, -point.y, true, false, false);
    }
    InvalidateRect(window, nullptr, FALSE);
    dragging_ = true;
}

void KavrCombDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    if (MaxCurveDiagramData* diagram = EditedDiagram())
        diagram->MoveSelectedKnot(point.x, -point.y, false, false);
    InvalidateRect(window, nullptr, FALSE);
    // Comes after the move, so the owner is told once the knot has its new place.
    if (curveDiagramUser_)
        curveDiagramUser_->OnCurveEdited();
}

void KavrCombDiagramWindowProcHelper::Paint(HWND window, MaxCurveDiagramData* diagram)
{
    using namespace combdiagram_detail;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (!diagram) {
        EndPaint(window, &paint);
        return;
    }
    const PixelOffset size = ClientSizeOf(window);
    const PixelOffset pan = panOffset_;
    HBRUSH background = CreateSolidBrush(GetColorManager()->GetColor(7));
    HBRUSH knotFill = CreateSolidBrush(RGB(120, 120, 120));
    HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HPEN red = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
    HPEN yellow = CreatePen(PS_SOLID, 3, RGB(255, 255, 0));

    HGDIOBJ oldBrush = SelectObject(dc, background);
    HGDIOBJ oldPen = SelectObject(dc, black);
    Rectangle(dc, 0, 0, size.x, size.y);
    Rectangle(dc, pan.x, pan.y, size.x + pan.x, size.y + pan.y);

    std::array<POINT, kCurveSamples> curve;
    for (int i = 0; i < kCurveSamples; ++i) {
        const float t = static_cast<float>(i) * kSampleStep;
        curve[i] = CombPixelOf(t, diagram->Evaluate(t), size, pan);
    }
    Polyline(dc, curve.data(), kCurveSamples);

    SelectObject(dc, knotFill);
    const std::vector<CurveDiagramKnot>& knots = diagram->GetKnots();
    // Only the inner knots get a box, so a list of two shows none.
    for (int j = 1; j + 1 < static_cast<int>(knots.size()); ++j) {
        const POINT p = CombPixelOf(knots[j].position, knots[j].value, size, pan);
        SelectObject(dc, j == diagram->GetSelectedKnot() ? yellow : red);
        Rectangle(dc, p.x - 1, p.y - 1, p.x + 1, p.y + 1);
    }

    // The original brush and pen return to the context before the ones made here are deleted.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(knotFill),
                           static_cast<HGDIOBJ>(black), static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(yellow)})
        DeleteObject(object);
    EndPaint(window, &paint);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

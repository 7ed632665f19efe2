/*
 * Draws a curve as bars under a dotted line and lets the mouse add, drag and delete its knots.
 * ToPixel and ToCurve undo each other up to rounding; Paint uses the one and GetMousePoint the
 * other, so drawing and picking stay in step. A left press opens an edit on the user object and
 * backs up the knots, and later moves shift the selected knot. A right click opens and closes its
 * own edit.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/lengthdiagramhelper.h"

#include <vector>

#include "nativetools/assert.h"
#include "platform/max/customui/colormanager.h"
#include "platform/win32/gdi.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace lengthdiagramhelper_detail {

struct ControlSize {
    int w = 0;
    int h = 0;
};

// Gives 0 by 0 when the client rectangle can't be read, which GetMousePoint then turns down.
ControlSize SizeOfControl(HWND window)
{
    RECT rect;
    if (!GetClientRect(window, &rect))
        return {};
    return {static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
}

constexpr int kSamples = 20;
// About 1 / 19, so that 20 samples run from 0 to 1 with both ends included.
constexpr float kSampleStep = 0.05263158f;

}  // namespace lengthdiagramhelper_detail

namespace ldh = lengthdiagramhelper_detail;

POINT KavrCGGDiagramWindowProcHelper::ToPixel(float x, float value, int width, int height, PixelOffset pan)
{
    // With a height of 100 the baseline is at 90 and the value 1 about 54 pixels above it; with a
    // width of 200, x 0.5 lands on 100.
    const float a = 0.9f * static_cast<float>(height);
    return POINT{pan.x + static_cast<LONG>(static_cast<float>(width) * x * 0.99f + 1.0f),
                 pan.y + static_cast<LONG>(a - value * a * 0.6f)};
}

DiagramPoint KavrCGGDiagramWindowProcHelper::GetMousePoint(HWND window, WPARAM, LPARAM lParam)
{
    const ldh::ControlSize size = ldh::SizeOfControl(window);
    if (size.w <= 0 || size.h <= 0)
        return {};
    // These macros keep the sign, which matters while the mouse is captured and can be left of or
    // above the control.
    return ToCurve(static_cast<float>(GET_X_LPARAM(lParam) - panOffset_.x),
                   static_cast<float>(GET_Y_LPARAM(lParam) - panOffset_.y), size.w, size.h);
}

DiagramPoint KavrCGGDiagramWindowProcHelper::ToCurve(float mx, float my, int width, int height)
{
    const float a = 0.9f * static_cast<float>(height);
    // Takes the ToPixel example back: (100 - 1) * 1.01 / 200 is about 0.5, and (90 - 36) *
    // 1.6666666 / 90 is about 1. A pixel below the baseline gives a negative value.
    return {(mx - 1.0f) * 1.01f / static_cast<float>(width), (a - my) * 1.6666666f / a};
}

void KavrCGGDiagramWindowProcHelper::OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (!TAVRIN_CHECK(curveDiagramUser_ != nullptr))
        return;
    // Capture keeps the moves coming when the drag leaves the control.
    SetCapture(window);
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    curveDiagramUser_->BeginCurveEdit(diagramIndex_);
    if (MaxCurveDiagramData* diagram = EditedDiagram()) {
        // Taken first, so that the backup holds the knots as they were before this click could
        // insert one.
        diagram->BackupKnots();
        diagram->SelectOrInsertKnot(point.x, point.y, true, true, false);
    }
    InvalidateRect(window, nullptr, FALSE);
    dragging_ = true;
}

void KavrCGGDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    MaxCurveDiagramData* diagram = EditedDiagram();
    if (!diagram)
        return;
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    // Negative values are clamped and not mirrored, as the curve is drawn on one side here.
    diagram->MoveSelectedKnot(point.x, point.y, true, false);
    if (curveDiagramUser_)
        curveDiagramUser_->OnCurveEdited();
    InvalidateRect(window, nullptr, FALSE);
}

void KavrCGGDiagramWindowProcHelper::OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (!TAVRIN_CHECK(curveDiagramUser_ != nullptr))
        return;
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    if (MaxCurveDiagramData* diagram = EditedDiagram()) {
        // In a hold, so that a deleted knot comes back with undo; a click that deletes nothing
        // leaves no undo step.
        curveDiagramUser_->BeginCurveEdit(diagramIndex_);
        const size_t before = diagram->GetKnots().size();
        if (diagram->SelectOrInsertKnot(point.x, point.y, false, true, false) >= 0)
            diagram->DeleteSelectedKnot();
        // The knot count decides, not the pick, so a delete that takes nothing out ends like a
        // miss.
        curveDiagramUser_->EndCurveEdit(diagram->GetKnots().size() != before);
    }
    InvalidateRect(window, nullptr, FALSE);
}

void KavrCGGDiagramWindowProcHelper::Paint(HWND window, MaxCurveDiagramData* diagram)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    // EndPaint has to run even with nothing to draw, or the window stays invalid and WM_PAINT
    // keeps coming.
    if (!diagram) {
        EndPaint(window, &paint);
        return;
    }
    const ldh::ControlSize size = ldh::SizeOfControl(window);
    const int w = size.w;
    const int h = size.h;
    const PixelOffset pan = panOffset_;
    // RestoreDC later puts the original pen and brush back, which frees those made here for
    // deletion.
    const int saved = SaveDC(dc);

    HBRUSH background = CreateSolidBrush(GetColorManager()->GetColor(7));
    HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HPEN dotted = CreatePen(PS_DOT, 1, RGB(150, 150, 150));
    HPEN red = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
    HPEN yellow = CreatePen(PS_SOLID, 3, RGB(255, 255, 0));
    SelectObject(dc, background);
    SelectObject(dc, black);
    Rectangle(dc, 0, 0, w, h);

    std::vector<POINT> samples(ldh::kSamples);
    for (int i = 0; i < ldh::kSamples; ++i) {
        const float x = static_cast<float>(i) * ldh::kSampleStep;
        samples[static_cast<size_t>(i)] = ToPixel(x, diagram->Evaluate(x), w, h, pan);
    }
    // The odd samples 1 to 19 get a bar, ten in all, running past the baseline towards the bottom
    // edge.
    for (int i = 1; i < ldh::kSamples; i += 2) {
        MoveToEx(dc, samples[static_cast<size_t>(i)].x, samples[static_cast<size_t>(i)].y, nullptr);
        LineTo(dc, samples[static_cast<size_t>(i)].x, h - 2);
    }
    SelectObject(dc, dotted);
    Polyline(dc, samples.data(), ldh::kSamples);

    SelectObject(dc, black);
    // The ticks follow the vertical pan, while their x positions stay at the control's edges.
    const LONG one = ToPixel(0.0f, 1.0f, w, h, pan).y;
    MoveToEx(dc, 1, one, nullptr);
    LineTo(dc, 5, one);
    MoveToEx(dc, w - 5, one, nullptr);
    LineTo(dc, w - 1, one);

    const std::vector<CurveDiagramKnot>& knots = diagram->GetKnots();
    for (int k = 1; k + 1 < static_cast<int>(knots.size()); ++k) {
        const POINT p = ToPixel(knots[static_cast<size_t>(k)].position, knots[static_cast<size_t>(k)].value, w, h, pan);
        SelectObject(dc, k == diagram->GetSelectedKnot() ? yellow : red);
        Rectangle(dc, p.x - 1, p.y - 1, p.x + 1, p.y + 1);
    }

    RestoreDC(dc, saved);
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(black), static_cast<HGDIOBJ>(dotted),
                           static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(yellow)})
        DeleteObject(object);
    EndPaint(window, &paint);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

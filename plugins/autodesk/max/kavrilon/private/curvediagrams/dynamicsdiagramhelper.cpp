/*
 * Draws a curve over coloured bands and lets the mouse edit its knots. A press captures the mouse,
 * opens an edit on the owner and selects or inserts a knot; moves then shift the selected knot and
 * tell the owner. Both convert the pointer with GetMousePoint and invalidate the window, and Paint
 * redraws it whole from the diagram's current knots.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/dynamicsdiagramhelper.h"

#include <algorithm>
#include <array>
#include <vector>

#include "nativetools/assert.h"
#include "platform/max/customui/colormanager.h"
#include "platform/win32/gdi.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/lengthdiagramhelper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace dynamicsdiagram_detail {

// Twenty samples leave 19 gaps, and the step is 1/19, so the last sample falls at 19 * 0.05263158,
// about 1. Change both constants together.
constexpr int kRampSamples = 20;
constexpr float kRampStep = 0.05263158f;

}  // namespace dynamicsdiagram_detail

// The mapping is the length diagram's: both keep the value 0 on a baseline at 0.9 of the height.
DiagramPoint DynamicsDiagramWindowProcHelper::GetMousePoint(HWND window, WPARAM, LPARAM lParam)
{
    const PixelOffset size = ClientSizeOf(window);
    if (size.x <= 0 || size.y <= 0)
        return {};
    const PixelOffset point = ToDiagramPoint(window, lParam);
    return KavrCGGDiagramWindowProcHelper::ToCurve(static_cast<float>(point.x), static_cast<float>(point.y), size.x,
                                                   size.y);
}

// Below 0.4 the colour stays at its full blue, negative values included; above it red grows as
// blue fades, and values over 1 count as 1. For 0.85, e is 0.45 * 1.66667, about 0.75, which gives
// red 187 and blue 62.
COLORREF DynamicsDiagramWindowProcHelper::BandColor(float value)
{
    const float v = std::min(value, 1.0f);
    const float e = v < 0.4f ? 0.0f : (v - 0.4f) * 1.66667f;
    return RGB(static_cast<int>(e * 250.0f), 80, static_cast<int>((1.0f - e) * 250.0f));
}

void DynamicsDiagramWindowProcHelper::OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (!TAVRIN_CHECK(curveDiagramUser_ != nullptr))
        return;
    SetCapture(window);
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    // Opened before the knots are touched, so a knot inserted by this press belongs to the edit.
    curveDiagramUser_->BeginCurveEdit(diagramIndex_);
    if (MaxCurveDiagramData* diagram = EditedDiagram()) {
        // The tolerance the right-click delete picks with, so both pick the same knot.
        UsePixelPickTolerance(*diagram, window);
        // The backup comes before SelectOrInsertKnot, which can change the list.
        diagram->BackupKnots();
        diagram->SelectOrInsertKnot(point.x, point.y, true, false, false);
    }
    InvalidateRect(window, nullptr, FALSE);
    dragging_ = true;
}

void DynamicsDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    if (MaxCurveDiagramData* diagram = EditedDiagram())
        diagram->MoveSelectedKnot(point.x, point.y, false, false);
    if (curveDiagramUser_)
        curveDiagramUser_->OnCurveEdited();
    InvalidateRect(window, nullptr, FALSE);
}

void DynamicsDiagramWindowProcHelper::Paint(HWND window, MaxCurveDiagramData* diagram)
{
    using namespace dynamicsdiagram_detail;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (!diagram) {
        EndPaint(window, &paint);
        return;
    }
    const PixelOffset size = ClientSizeOf(window);
    const int w = size.x;
    const int h = size.y;
    const PixelOffset pan = panOffset_;
    HBRUSH background = CreateSolidBrush(GetColorManager()->GetColor(7));
    HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HPEN dotted = CreatePen(PS_DOT, 1, RGB(150, 150, 150));
    HPEN red = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
    HPEN yellow = CreatePen(PS_SOLID, 3, RGB(255, 255, 0));

    HGDIOBJ oldBrush = SelectObject(dc, background);
    HGDIOBJ oldPen = SelectObject(dc, black);
    // The first rectangle clears the whole control, the second draws the frame shifted by the pan.
    // Without the first, a shifted frame would leave old pixels behind, as the handlers invalidate
    // without erasing.
    Rectangle(dc, 0, 0, w, h);
    Rectangle(dc, pan.x, pan.y, w + pan.x, h + pan.y);

    std::array<POINT, kRampSamples> samples;
    std::array<float, kRampSamples> values;
    for (int i = 0; i < kRampSamples; ++i) {
        const float x = static_cast<float>(i) * kRampStep;
        values[i] = diagram->Evaluate(x);
        samples[i] = KavrCGGDiagramWindowProcHelper::ToPixel(x, values[i], w, h, pan);
    }
    for (int i = 0; i + 1 < kRampSamples; ++i) {
        const COLORREF color = BandColor(values[i + 1]);
        HBRUSH fill = CreateSolidBrush(color);
        HPEN edge = CreatePen(PS_SOLID, 1, color);
        SelectObject(dc, fill);
        SelectObject(dc, edge);
        const POINT band[4] = {samples[i], samples[i + 1], POINT{samples[i + 1].x, h - 2}, POINT{samples[i].x, h - 2}};
        Polygon(dc, band, 4);
        // A GDI object should not be deleted while it is selected into a device context, so the
        // longer-lived brush and pen go back in first.
        SelectObject(dc, background);
        SelectObject(dc, black);
        DeleteObject(fill);
        DeleteObject(edge);
    }
    SelectObject(dc, dotted);
    Polyline(dc, samples.data(), kRampSamples);

    SelectObject(dc, black);
    // Height of the value 1, which lies 0.6 of the way from the baseline to the top. With h = 80
    // the baseline is at 72 and the tick at 28.
    const int one = static_cast<int>(0.9f * static_cast<float>(h) * 0.39999998f);
    MoveToEx(dc, 1, one, nullptr);
    LineTo(dc, 5, one);
    MoveToEx(dc, w - 5, one, nullptr);
    LineTo(dc, w - 1, one);

    const std::vector<CurveDiagramKnot>& knots = diagram->GetKnots();
    // The first and last knots get no marker. Casting the size to int and adding on the left keeps
    // lists of fewer than three knots out of the loop, an empty one too.
    for (int k = 1; k + 1 < static_cast<int>(knots.size()); ++k) {
        const CurveDiagramKnot& knot = knots[static_cast<size_t>(k)];
        const POINT p = KavrCGGDiagramWindowProcHelper::ToPixel(knot.position, knot.value, w, h, pan);
        SelectObject(dc, k == diagram->GetSelectedKnot() ? yellow : red);
        Rectangle(dc, p.x - 1, p.y - 1, p.x + 1, p.y + 1);
    }

    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(black), static_cast<HGDIOBJ>(dotted),
                           static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(yellow)})
        DeleteObject(object);
    EndPaint(window, &paint);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

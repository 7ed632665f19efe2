/*
 * Draws a curve as a dotted line over bands that shift from blue to red with the value, and moves
 * its selected knot with the mouse. Paint and GetMousePoint share one scale: the value 0 lies at
 * 0.9 of the height, called a here, and one unit of value spans 0.6 * a. The line samples and the
 * knot boxes repeat the same formulas, so a change of scale has to reach all three places.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/kavrgravitydiagramwindowprochelper.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/max/customui/colormanager.h"
#include "platform/win32/gdi.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace gravitydiagram_detail {

// The loop in Paint divides by one less than this, so the last sample lies exactly at 19 / 19 = 1.
constexpr int kGravitySamples = 20;

// 0 below 0.4, rising to 1 at 1.
float GravityHeat(float value)
{
    const float v = std::min(value, 1.0f);
    // The factor is 1 / 0.6, for the stretch from 0.4 to 1: a value of 0.7 gives 0.3 * 1.66667,
    // about 0.5.
    return v < 0.4f ? 0.0f : (v - 0.4f) * 1.66667f;
}

}  // namespace gravitydiagram_detail

DiagramPoint KavrGravityDiagramWindowProcHelper::GetMousePoint(HWND window, WPARAM, LPARAM lParam)
{
    const PixelOffset size = ClientSizeOf(window);
    if (size.x <= 0 || size.y <= 0)
        return {};
    const PixelOffset point = ToDiagramPoint(window, lParam);
    const float w = static_cast<float>(size.x);
    const float a = 0.9f * static_cast<float>(size.y);
    const float x = static_cast<float>(point.x - 1) * 1.01f / w;
    // Reverses the scale of Paint, with 1.666666 for 1 / 0.6. With a height of 100, a is 90, and a
    // point at y = 36 gives (36 - 90) * 1.666666 / 90, about -1, returned negated as the value 1.
    const float y = (static_cast<float>(point.y) - a) * 1.666666f / a;
    return {x, -y};
}

void KavrGravityDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    // Both flags are true here, whereas the dynamics and comb diagrams pass false for both.
    if (MaxCurveDiagramData* diagram = EditedDiagram())
        diagram->MoveSelectedKnot(point.x, point.y, true, true);
    if (curveDiagramUser_)
        curveDiagramUser_->OnCurveEdited();
    InvalidateRect(window, nullptr, FALSE);
}

void KavrGravityDiagramWindowProcHelper::Paint(HWND window, MaxCurveDiagramData* diagram)
{
    using namespace gravitydiagram_detail;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (!diagram) {
        EndPaint(window, &paint);
        return;
    }
    const PixelOffset size = ClientSizeOf(window);
    const PixelOffset pan = panOffset_;
    const int w = size.x;
    const int h = size.y;
    const float a = 0.9f * static_cast<float>(h);
    HBRUSH background = CreateSolidBrush(GetColorManager()->GetColor(7));
    HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HPEN dotted = CreatePen(PS_DOT, 1, RGB(150, 150, 150));
    HPEN red = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
    HPEN yellow = CreatePen(PS_SOLID, 3, RGB(255, 255, 0));
    // Polygon outlines with the current pen; a null pen keeps borders off the bands.
    HPEN none = CreatePen(PS_NULL, 1, RGB(0, 0, 0));

    HGDIOBJ oldBrush = SelectObject(dc, background);
    HGDIOBJ oldPen = SelectObject(dc, black);
    Rectangle(dc, 0, 0, w, h);
    Rectangle(dc, pan.x, pan.y, pan.x + w, pan.y + h);

    std::array<POINT, kGravitySamples> line;
    std::array<float, kGravitySamples> values;
    for (int i = 0; i < kGravitySamples; ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(kGravitySamples - 1);
        values[static_cast<size_t>(i)] = diagram->Evaluate(u);
        line[static_cast<size_t>(i)] = POINT{pan.x + static_cast<LONG>(static_cast<float>(w) * u * 0.99f + 1.0f),
                                             pan.y + static_cast<LONG>(a - values[static_cast<size_t>(i)] * a * 0.6f)};
    }
    // The band under each segment, down to two pixels above the bottom edge.
    SelectObject(dc, none);
    // Includes the pan, so the bands end with the shifted frame.
    const LONG bottom = pan.y + h - 2;
    for (int i = 0; i + 1 < kGravitySamples; ++i) {
        // A band takes its colour from its right-hand sample, so 20 samples give 19 bands.
        const float c = GravityHeat(values[static_cast<size_t>(i) + 1]);
        HBRUSH fill = CreateSolidBrush(RGB(static_cast<int>(c * 250.0f), 150, static_cast<int>((1.0f - c) * 250.0f)));
        SelectObject(dc, fill);
        const POINT quad[4] = {line[static_cast<size_t>(i)], line[static_cast<size_t>(i) + 1],
                               POINT{line[static_cast<size_t>(i) + 1].x, bottom}, POINT{line[static_cast<size_t>(i)].x, bottom}};
        Polygon(dc, quad, 4);
        SelectObject(dc, background);
        DeleteObject(fill);
    }
    // Drawn after the bands, which would otherwise cover the lower side of the line.
    SelectObject(dc, dotted);
    Polyline(dc, line.data(), kGravitySamples);

    const std::vector<CurveDiagramKnot>& knots = diagram->GetKnots();
    // The first and last knots stay unmarked; the selected one among the rest shows in yellow.
    for (int k = 1; k + 1 < static_cast<int>(knots.size()); ++k) {
        const CurveDiagramKnot& knot = knots[static_cast<size_t>(k)];
        const LONG x = pan.x + static_cast<LONG>(static_cast<float>(w) * knot.position * 0.99f + 1.0f);
        const LONG y = pan.y + static_cast<LONG>(a - knot.value * a * 0.6f);
        SelectObject(dc, k == diagram->GetSelectedKnot() ? yellow : red);
        Rectangle(dc, x - 1, y - 1, x + 1, y + 1);
    }

    // The context gets its own brush and pen back first, so none of the objects deleted below is
    // still selected.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(black), static_cast<HGDIOBJ>(dotted),
                           static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(yellow), static_cast<HGDIOBJ>(none)})
        DeleteObject(object);
    EndPaint(window, &paint);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

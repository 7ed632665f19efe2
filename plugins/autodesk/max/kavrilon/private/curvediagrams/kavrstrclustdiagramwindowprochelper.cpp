/*
 * Draws a curve as strands and a dashed outline spread about the middle line, and turns mouse
 * moves into changes of the selected knot. Paint and GetMousePoint use opposite scalings, so a
 * change to one needs the matching change in the other. A mouse move edits the diagram, tells the
 * user object and invalidates the window, and the next Paint reads the changed knots.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/kavrstrclustdiagramwindowprochelper.h"

#include <array>
#include <vector>

#include "platform/max/customui/colormanager.h"
#include "platform/win32/gdi.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace strclustdiagram_detail {

constexpr int kStrandSamples = 50;
constexpr int kOutlineSamples = 20;
// Where each drawn strand sits across the band, as a share of the curve's half width.
constexpr std::array<float, 8> kStrandFactors = {0.8f,         4.0f / 7.0f,  2.4f / 7.0f,  0.8f / 7.0f,
                                                 -0.8f / 7.0f, -2.4f / 7.0f, -4.0f / 7.0f, -0.8f};

// The 0.99 and the shift by 1 keep both ends inside the frame: with w 200, u 0 lands on 1 and u 1
// on 199.
LONG StrClustXOf(float u, int w, PixelOffset pan) { return pan.x + static_cast<LONG>(static_cast<float>(w) * u * 0.99f + 1.0f); }

}  // namespace strclustdiagram_detail

DiagramPoint KavrStrClustDiagramWindowProcHelper::GetMousePoint(HWND window, WPARAM, LPARAM lParam)
{
    const PixelOffset size = ClientSizeOf(window);
    if (size.x <= 0 || size.y <= 0)
        return {};
    const PixelOffset point = ToDiagramPoint(window, lParam);
    const float w = static_cast<float>(size.x);
    const float hh = static_cast<float>(size.y / 2);
    // Undoes the drawing scale: 1.01 is close to 1 / 0.99 and 1.67 to 1 / 0.6. With a half height
    // of 100, a point 60 pixels below the middle gives about 1; a point above gives a negative
    // value.
    return {static_cast<float>(point.x - 1) * 1.01f / w, (static_cast<float>(point.y) - hh) * 1.67f / hh};
}

void KavrStrClustDiagramWindowProcHelper::OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam)
{
    const DiagramPoint point = GetMousePoint(window, wParam, lParam);
    // Both sides of the outline stand for the same value, so mirrorNegative is set here, unlike in
    // the length diagram.
    if (MaxCurveDiagramData* diagram = EditedDiagram())
        diagram->MoveSelectedKnot(point.x, point.y, true, true);
    if (curveDiagramUser_)
        curveDiagramUser_->OnCurveEdited();
    InvalidateRect(window, nullptr, FALSE);
}

void KavrStrClustDiagramWindowProcHelper::Paint(HWND window, MaxCurveDiagramData* diagram)
{
    using namespace strclustdiagram_detail;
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
    const float hh = static_cast<float>(h / 2);
    HBRUSH background = CreateSolidBrush(GetColorManager()->GetColor(7));
    HBRUSH grey = CreateSolidBrush(RGB(120, 120, 120));
    HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HPEN strand = CreatePen(PS_SOLID, 1, RGB(150, 120, 100));
    HPEN dashed = CreatePen(PS_DASH, 1, RGB(150, 150, 150));
    HPEN red = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
    HPEN yellow = CreatePen(PS_SOLID, 3, RGB(255, 255, 0));

    HGDIOBJ oldBrush = SelectObject(dc, background);
    HGDIOBJ oldPen = SelectObject(dc, black);
    // OnMouseMove invalidates without erasing, so this filled rectangle is what covers the former
    // picture.
    Rectangle(dc, 0, 0, w, h);
    Rectangle(dc, pan.x, pan.y, pan.x + w, pan.y + h);

    // The offset from the middle grows with the value: with hh 100, value 1 and factor 0.8 it is
    // about 48 pixels up. At value 0 the strands meet on the middle line.
    const auto yOf = [&](float u, float factor) {
        return pan.y + static_cast<LONG>(hh - diagram->Evaluate(u) * factor * hh * 0.6f);
    };
    SelectObject(dc, strand);
    std::array<POINT, kStrandSamples> line;
    for (const float factor : kStrandFactors) {
        for (int i = 0; i < kStrandSamples; ++i) {
            const float u = static_cast<float>(i) / static_cast<float>(kStrandSamples - 1);
            line[static_cast<size_t>(i)] = POINT{StrClustXOf(u, w, pan), yOf(u, factor)};
        }
        Polyline(dc, line.data(), kStrandSamples);
    }
    SelectObject(dc, dashed);
    std::array<POINT, kOutlineSamples> outline;
    for (const float side : {1.0f, -1.0f}) {
        for (int j = 0; j < kOutlineSamples; ++j) {
            const float u = static_cast<float>(j) / static_cast<float>(kOutlineSamples - 1);
            outline[static_cast<size_t>(j)] = POINT{StrClustXOf(u, w, pan), yOf(u, side)};
        }
        Polyline(dc, outline.data(), kOutlineSamples);
    }

    SelectObject(dc, grey);
    const std::vector<CurveDiagramKnot>& knots = diagram->GetKnots();
    // The first and last knots get no square. Comparing k + 1 as an int keeps an empty list out of
    // the loop, where an unsigned size() - 1 would wrap.
    for (int k = 1; k + 1 < static_cast<int>(knots.size()); ++k) {
        const LONG x = StrClustXOf(knots[static_cast<size_t>(k)].position, w, pan);
        const float offset = knots[static_cast<size_t>(k)].value * hh * 0.6f;
        SelectObject(dc, k == diagram->GetSelectedKnot() ? yellow : red);
        for (const LONG y : {pan.y + static_cast<LONG>(hh - offset), pan.y + static_cast<LONG>(hh + offset)})
            Rectangle(dc, x - 1, y - 1, x + 1, y + 1);
    }

    // A GDI object can't be deleted while a device context holds it, so the old brush and pen go
    // back first.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(grey), static_cast<HGDIOBJ>(black),
                           static_cast<HGDIOBJ>(strand), static_cast<HGDIOBJ>(dashed), static_cast<HGDIOBJ>(red),
                           static_cast<HGDIOBJ>(yellow)})
        DeleteObject(object);
    EndPaint(window, &paint);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

#pragma once
// The length-along-strand diagram (controls 1346 and 1418): the curve as a row of bars over a
// baseline in the lower nine tenths of the control, a tick at the value 1 on either side, knots
// added, dragged and deleted with the mouse; values never go below 0.

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class KavrCGGDiagramWindowProcHelper : public CurveDiagramsWindowProcHelper {
public:
    // Unlike the base, the diagram's pick tolerance stays as it is.
    void OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam) override;
    void Paint(HWND window, MaxCurveDiagramData* diagram) override;
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) override;
    void OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam) override;
    // x over [0, 1] across the control; the value 0 on the baseline at 0.9 of the height, 1 at
    // 0.4 of the baseline's height.
    DiagramPoint GetMousePoint(HWND window, WPARAM wParam, LPARAM lParam) override;

    // The pixel of a curve point in a control of the given size.
    static POINT ToPixel(float x, float value, int width, int height, PixelOffset pan);
    // The curve point of a pixel already freed of the pan offset.
    static DiagramPoint ToCurve(float mx, float my, int width, int height);
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

#pragma once
// The gravity-style diagram: the curve as a filled band whose colour runs from blue to red as the
// value rises past 0.4, under a dotted grey line, knots as small squares. The value axis points
// down from 90% of the height, so the knots are picked and dragged at the negated height.

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class KavrGravityDiagramWindowProcHelper : public CurveDiagramsWindowProcHelper {
public:
    void Paint(HWND window, MaxCurveDiagramData* diagram) override;
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) override;
    // x the curve position, y the knot value (the negated height below 90% of the window).
    DiagramPoint GetMousePoint(HWND window, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

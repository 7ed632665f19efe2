#pragma once
// The small curve editor inside rollouts: the curve as a polyline over [0, 1] with value 0 ten
// pixels above the bottom edge, knots picked, inserted and dragged with the left button. Values
// below zero are kept, so a curve may dip under the zero line.

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class KavrCombDiagramWindowProcHelper : public CurveDiagramsWindowProcHelper {
public:
    void OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam) override;
    void Paint(HWND window, MaxCurveDiagramData* diagram) override;
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) override;
    // x the curve position, y the negated value (callers negate it back).
    DiagramPoint GetMousePoint(HWND window, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

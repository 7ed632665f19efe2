#pragma once
// The strand clustering diagram: eight strands drawn gathering towards the middle line as the
// curve rises, inside a dashed outline, the curve's value mirrored above and below the middle.
// Knots are picked and dragged as in the other kinds; a value dragged below the middle is taken as
// its mirror above.

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class KavrStrClustDiagramWindowProcHelper : public CurveDiagramsWindowProcHelper {
public:
    void Paint(HWND window, MaxCurveDiagramData* diagram) override;
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) override;
    // x the curve position, y the distance from the middle line in curve values (below positive).
    DiagramPoint GetMousePoint(HWND window, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

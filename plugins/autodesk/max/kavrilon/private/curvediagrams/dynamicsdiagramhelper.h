#pragma once
// The ramps along the strand of the dynamics modifier and of the twist and fanning curves: the
// curve over coloured bands (blue for low values, turning red above 0.4) in the lower nine tenths
// of the control, a tick at the value 1 on either side. Values below zero are kept as given.

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class DynamicsDiagramWindowProcHelper : public CurveDiagramsWindowProcHelper {
public:
    void OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam) override;
    void Paint(HWND window, MaxCurveDiagramData* diagram) override;
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) override;
    // x over [0, 1] across the control; the value 0 at 0.9 of the height, 1 at 0.4 of that.
    DiagramPoint GetMousePoint(HWND window, WPARAM wParam, LPARAM lParam) override;

    // The colour of a band whose right-hand sample has the value.
    static COLORREF BandColor(float value);
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

#pragma once
// The two diagrams of "Braiding Controls": the braid diagram shows the clumps and edits the braid
// size curve, the clumping diagram edits the braid clumping curve. Both are bases of the Edit
// Guides modifier; a control reaches its modifier through the helper pointer its window holds in
// GWLP_USERDATA, which the dialog sets when it opens.

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"

class ParamMap2UserDlgProc;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class EditGuidesModifier;

class KavrBraidDiagramWindowProcHelper : public CurveDiagramsWindowProcHelper {
public:
    // The procedure of windows of the class "KavrBraidDiagram"; without a modifier the default one.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam) override;
    void OnLeftButtonUp(HWND window, WPARAM wParam, LPARAM lParam) override;
    void Paint(HWND window, MaxCurveDiagramData* diagram) override;
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) override;
    void OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam) override;
    // x over [0, 1] across the control, y 0 on the centre line, 1.67 at the edges, downwards.
    DiagramPoint GetMousePoint(HWND window, WPARAM wParam, LPARAM lParam) override;

    EditGuidesModifier& Owner();
};

class KavrBraidStrDiagramWindowProcHelper : public CurveDiagramsWindowProcHelper {
public:
    // The procedure of windows of the class "KavrBraidStrDiagram"; without a modifier the default one.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void OnLeftButtonDown(HWND window, WPARAM wParam, LPARAM lParam) override;
    void OnLeftButtonUp(HWND window, WPARAM wParam, LPARAM lParam) override;
    void Paint(HWND window, MaxCurveDiagramData* diagram) override;
    void OnMouseMove(HWND window, WPARAM wParam, LPARAM lParam) override;
    void OnRightButtonDown(HWND window, WPARAM wParam, LPARAM lParam) override;
    // x over [0, 1] across the control, y 0 on the centre line, 1.11 at the edges, downwards; the
    // curve takes -y.
    DiagramPoint GetMousePoint(HWND window, WPARAM wParam, LPARAM lParam) override;

    EditGuidesModifier& Owner();
};

// The procedure of "Braiding Controls" (the modeless map of the modifier).
ParamMap2UserDlgProc* EditGuidesBraidingDialogProc();
// The open "Braiding Controls" window; null while it is closed.
HWND EditGuidesBraidingDialog();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

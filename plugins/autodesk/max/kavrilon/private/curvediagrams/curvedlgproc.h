#pragma once
// The shared rollout of a curve along the strand (dialog 508: a diagram control and its "Float"
// button) and the dialog procedure every curve rollout uses: the "Float" buttons 1421, 1624 and
// 1620 open diagrams 0, 1 and 2 of the rollout's owner in floating curve editors, which close with
// the rollout.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class CurveDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override;
};

// The one instance the parameter maps share.
CurveDlgProc* GetCurveDlgProc();

inline const Win32::ControlTemplate kCurveRolloutControls[] = {
    {-1, L"BUTTON", L"Value Curve", BS_GROUPBOX, 2, 4, 104, 71},
    {1141, L"KavrCombDiagram", L"", 0, 5, 28, 98, 43},
    {1421, L"BUTTON", L"Float", BS_PUSHBUTTON, 5, 15, 98, 13},
};

inline const Win32::DialogTemplate kCurveRolloutDialog = {508, L"Value Curve", 108, 78, kCurveRolloutControls,
                                                          static_cast<int>(std::size(kCurveRolloutControls))};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

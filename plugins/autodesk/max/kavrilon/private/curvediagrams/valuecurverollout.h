#pragma once
// The "Value Curve" rollout (dialog 508) that classes with one curve diagram share: the diagram
// control 1141 and the "Float" button 1421, which opens the curve in the floating curve editor.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

enum : int {
    IDD_VALUE_CURVE_ROLLOUT = 508,
    IDC_VALUE_CURVE_FLOAT = 1421,
};

inline const Win32::ControlTemplate kValueCurveControls[] = {
    {-1, L"BUTTON", L"Value Curve", BS_GROUPBOX, 4, 4, 100, 84},
    {1141, L"KavrCombDiagram", L"", 0, 8, 14, 92, 56},
    {IDC_VALUE_CURVE_FLOAT, L"BUTTON", L"Float", BS_PUSHBUTTON, 8, 72, 40, 12},
};

inline const Win32::DialogTemplate kValueCurveDialog = {IDD_VALUE_CURVE_ROLLOUT, L"Value Curve", 108, 92, kValueCurveControls,
                                                        static_cast<int>(std::size(kValueCurveControls))};

// The rollout procedure: binds the owner's diagram controls when the rollout opens, opens the
// floating editor from "Float", and unbinds and closes the floating windows when the rollout goes.
// The owner is the parameter block's owner, a curve diagram user.
class ValueCurveRolloutDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, ParamMapHWND window, UINT message, UINT_PTR wParam,
                    INT_PTR lParam) override;
};

ValueCurveRolloutDlgProc* GetValueCurveRolloutDlgProc();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

#pragma once
// The "Value Curve" rollout (dialog 508) that classes with one curve diagram share: the diagram
// control 1141 and the "Float" button 1421, which opens the curve in the floating curve editor.

#include <iterator>

#include "platform/max/customui/customcontrols.h"
#include "platform/win32/controls.h"
#include "platform/win32/resources.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

enum : int {
    IDD_VALUE_CURVE_ROLLOUT = 508,
    IDC_VALUE_CURVE_FLOAT = 1421,
};

// Its template is the shared curve rollout (kCurveRolloutDialog).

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

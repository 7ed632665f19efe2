/*
 * Serves the rollouts that show curves. Each message is traced from the parameter map through its
 * block to the owning CurveDiagramUser, and without such an owner nothing happens. The owner then
 * supplies the diagram a float button opens, and closes its curve windows when the rollout is
 * destroyed. The procedure holds no state, so the maps can share one instance.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace curvedlgproc_detail {

// The position in this array is the diagram index: button 1624 at index 1 opens diagram 1. The
// command loop below counts to 3 by itself and must follow a change in length.
constexpr int kFloatButtons[] = {1421, 1624, 1620};

CurveDiagramUser* CurveOwnerOfMap(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    return block ? dynamic_cast<CurveDiagramUser*>(block->GetOwner()) : nullptr;
}

}  // namespace curvedlgproc_detail

namespace cdp = curvedlgproc_detail;

CurveDlgProc* GetCurveDlgProc()
{
    static CurveDlgProc proc;
    return &proc;
}

INT_PTR CurveDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    CurveDiagramUser* owner = cdp::CurveOwnerOfMap(map);
    if (!owner)
        return FALSE;
    RunHostEntry("Curve rollout", [&] {
        switch (message) {
        case WM_INITDIALOG:
            // A rollout need not have all three buttons; GetDlgItem gives null for a missing one,
            // which is skipped.
            for (const int id : cdp::kFloatButtons)
                if (HWND button = GetDlgItem(dialog, id))
                    SetCurveButtonBitmap(button);
            break;
        case WM_COMMAND:
            for (int i = 0; i < 3; ++i)
                if (LOWORD(wParam) == cdp::kFloatButtons[i]) {
                    if (MaxCurveDiagramData* diagram = owner->GetCurveDiagram(i))
                        OpenCurveDialog(diagram, IDD_CURVE_EDITOR);
                }
            break;
        case WM_DESTROY:
            owner->CloseCurveWindows();
            break;
        default:
            break;
        }
    });
    return FALSE;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

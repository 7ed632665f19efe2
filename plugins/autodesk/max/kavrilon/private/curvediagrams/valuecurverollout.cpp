/*
 * Routes the messages of a curve rollout to the object that owns its parameter block. For each
 * message the owner is found again from the parameter map, so the procedure keeps no state and one
 * instance serves every open rollout. Opening attaches the diagram windows, the button opens the
 * floating editor for the diagram in that map, and destruction undoes both.
 */
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/valuecurverollout.h"

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/reference.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace valuecurverollout_detail {

// Null if the map, block or owner is missing, or if the owner is no curve diagram user. The cast
// goes sideways between unrelated bases, so it has to be dynamic.
CurveDiagramUser* CurveUserOfMap(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    ReferenceMaker* owner = block ? block->GetOwner() : nullptr;
    return owner ? dynamic_cast<CurveDiagramUser*>(owner) : nullptr;
}

// The diagram shown in this map; -1 when the owner shows none there.
int DiagramIndexOfMap(CurveDiagramUser& user, IParamMap2* map)
{
    for (int i = 0; i < user.GetCurveDiagramCount(); ++i)
        if (user.GetDiagramParamMap(i) == map)
            return i;
    return -1;
}

}  // namespace valuecurverollout_detail

INT_PTR ValueCurveRolloutDlgProc::DlgProc(TimeValue, IParamMap2* map, ParamMapHWND, UINT message, UINT_PTR wParam,
                                          INT_PTR)
{
    using namespace valuecurverollout_detail;
    CurveDiagramUser* user = CurveUserOfMap(map);
    if (!user)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        user->AttachDiagramWindows();
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_VALUE_CURVE_FLOAT && HIWORD(wParam) == BN_CLICKED) {
            // A map without a diagram gives -1: no editor opens, yet the click still counts as
            // handled.
            const int index = DiagramIndexOfMap(*user, map);
            if (index >= 0)
                OpenCurveEditorWindow(user, index, nullptr);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        user->DetachDiagramWindows();
        user->CloseCurveWindows();
        return TRUE;
    default:
        return FALSE;
    }
}

ValueCurveRolloutDlgProc* GetValueCurveRolloutDlgProc()
{
    static ValueCurveRolloutDlgProc procedure;
    return &procedure;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

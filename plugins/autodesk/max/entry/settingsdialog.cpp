#include "plugins/autodesk/max/entry/settingsdialog.h"

#include <vector>

#include "operators/shaping/rendersettings.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/services/settings.h"
#include "plugins/autodesk/max/entry/startup.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

const Class_ID kStrandsClassId(0x0BFD4D76, 0x5DC22B67);

// Until objects evaluate through a stack here, a node counts as strands when its object is of the
// strands class itself.
bool IsStrandsNode(INode* node)
{
    ReferenceTarget* object = node->GetObjectRef();
    return object && object->ClassID() == kStrandsClassId;
}

// The last visible strands node in depth-first order, hidden subtrees skipped.
void SelectStrandNodes(INode* node, Interface* core)
{
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        INode* child = node->GetChildNode(i);
        if (child->IsHidden())
            continue;
        if (IsStrandsNode(child))
            core->SelectNode(child, 1);
        SelectStrandNodes(child, core);
    }
}

// Re-selecting makes the hair objects pick up the new viewport settings.
void RefreshViewportHair()
{
    Interface* core = GetCOREInterface();
    if (core->GetSelNodeCount() > 0) {
        std::vector<INode*> selection;
        for (int i = 0; i < core->GetSelNodeCount(); ++i)
            selection.push_back(core->GetSelNode(i));
        core->ClearNodeSelection(TRUE);
        for (INode* node : selection)
            core->SelectNode(node, 0);
        core->RedrawViews(core->GetTime());
    } else {
        SelectStrandNodes(core->GetRootNode(), core);
    }
    core->ForceCompleteRedraw(FALSE);
}

INT_PTR SettingsDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        PositionDialog(dialog);
        if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, IDC_FACE_CAMERA_SPINNER))) {
            spinner->LinkToEdit(GetDlgItem(dialog, IDC_FACE_CAMERA_EDIT), EDITTYPE_INT);
            spinner->SetLimits(0, 999999, FALSE);
            spinner->SetValue(GetMaxPolygonViewportHairFaceCameraKey(), FALSE);
            ReleaseISpinner(spinner);
        }
        HWND combo = GetDlgItem(dialog, IDC_VIEWPORT_HAIR_MODE);
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Lines"));
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Mesh"));
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(GetUsePolygonViewportHair()), 0);
        CheckDlgButton(dialog, IDC_USE_FUR_SHADING, BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, IDC_USE_FUR_SHADING), FALSE);
        return TRUE;
    }
    case CC_SPINNER_CHANGE:
        if (LOWORD(wParam) == IDC_FACE_CAMERA_SPINNER) {
            ISpinnerControl* spinner = GetISpinner(reinterpret_cast<HWND>(lParam));
            if (spinner) {
                SetMaxPolygonViewportHairFaceCameraKey(spinner->GetIVal());
                ReleaseISpinner(spinner);
            }
        }
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            const int selected = static_cast<int>(SendDlgItemMessageW(dialog, IDC_VIEWPORT_HAIR_MODE, CB_GETCURSEL, 0, 0));
            if (selected != GetUsePolygonViewportHair())
                SetUsePolygonViewportHair(selected);
            SetUseViewportFurShading(IsDlgButtonChecked(dialog, IDC_USE_FUR_SHADING) == BST_CHECKED);
            RefreshViewportHair();
            RememberDialogPosition(dialog);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            RememberDialogPosition(dialog);
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        RememberDialogPosition(dialog);
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

// true, false, or a number that converts to 1.
bool ToSwitch(Value* value)
{
    if (is_number(value))
        return value->to_int() == 1;
    return value->to_bool();
}

}  // namespace

void ShowSettingsDialog(HWND parent)
{
    GetResourceTable();
    DialogBoxParamW(ModuleHandle(), MAKEINTRESOURCEW(IDD_SETTINGS), parent ? parent : GetCOREInterface()->GetMAXHWnd(),
                    SettingsDialogProcedure, 0);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

def_visible_primitive_args(KavrAbout, "KavrAbout", 0, -1, "")
{
    (void)arg_list;
    (void)count;
    Tavrin::Plugins::Autodesk::Max::Kavrilon::ShowSettingsDialog();
    return &ok;
}

def_visible_primitive_args(KvSetDisplayRenderHairInViewports, "KvSetDisplayRenderHairInViewports", 2, 2, "display:boolean invalidate:boolean")
{
    check_arg_count("kv_display_render_hair_in_viewports", 2, count);
    const bool display = Tavrin::Plugins::Autodesk::Max::Kavrilon::ToSwitch(arg_list[0]);
    const bool invalidate = Tavrin::Plugins::Autodesk::Max::Kavrilon::ToSwitch(arg_list[1]);
    Tavrin::Plugins::Kavrilon::RenderNotifier::SetRenderingScene(display, invalidate);
    return &ok;
}

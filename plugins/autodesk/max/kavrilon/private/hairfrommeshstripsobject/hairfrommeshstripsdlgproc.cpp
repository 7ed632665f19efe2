/*
 * Runs the options rollout and holds the state of an editing session. One shared dialog procedure
 * finds the object through the parameter map's block, then turns each control message into a call
 * on that object or a write to its block. The select mode and the host interface sit in two
 * function-local statics that BeginStripsEditing fills and EndStripsEditing clears, so they serve
 * one edited object at a time. The distribution toolbar is redrawn from the block's value rather
 * than from the click.
 */
#include <memory>

#include "platform/max/core/hitbyname.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject/hairfrommeshstripsdialogs.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairstripsdlg_detail {

using O = HairFromMeshStripsObject;

// Ordered like the toolbar ids and the stored method values: id 17249 minus 17248 gives 1,
// "Uniform".
const wchar_t* const kStripsMethodTooltips[3] = {L"Per-Vertex", L"Uniform", L"Random"};

// Answers null for a missing map, block or owner, and also when the owner is of another class,
// which the dynamic_cast detects. DlgProc then ignores the message.
HairFromMeshStripsObject* StripsObjectOfMap(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    return block ? dynamic_cast<HairFromMeshStripsObject*>(block->GetOwner()) : nullptr;
}

class StripsOpsDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, ParamMapHWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam) override
    {
        HairFromMeshStripsObject* object = StripsObjectOfMap(map);
        if (!object)
            return 0;
        RunHostEntry("Hair Strips options rollout", [&] { Handle(*object, t, dialog, message, wParam, lParam); });
        // Zero goes back even for handled messages; the work has already been done in Handle.
        return 0;
    }
    // Empty because the one instance is a function-local static, which must not be deleted when a
    // map lets go of it.
    void DeleteThis() override {}

private:
    static void Handle(O& object, TimeValue t, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR lParam)
    {
        switch (message) {
        case WM_INITDIALOG: {
            if (ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, IDC_STRIPS_DISTRIBUTION))) {
                toolbar->SetImage(Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), 15));
                // Button i shows image i when up and i + 3 when pressed, enabled or not. The
                // middle one uses images 1 and 4 and id 17249.
                for (int i = 0; i < 3; ++i)
                    toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, i, i + 3, i, i + 3, 30, 30, 30, 30,
                                                    IDC_STRIPS_PER_VERTEX + i));
                ReleaseICustToolbar(toolbar);
            }
            // Runs after the tools are added, since it looks up each button by id.
            object.RefreshDistributionToolbar();
            HWND combo = GetDlgItem(dialog, IDC_STRIPS_ROTATION_METHOD);
            // Clearing first prevents doubled names. The list is not sorted, so an entry's
            // position equals its method number.
            SendMessageW(combo, CB_RESETCONTENT, 0, 0);
            for (int i = 0; i < 12; ++i)
                SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(HairStripsRotationMethodNames()[i]));
            // The method the button applies is the one shown.
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(object.rotationMethod), 0);
            const bool strips = object.selectionLevel == 1;
            EnableWindow(GetDlgItem(dialog, IDC_STRIPS_NEXT), strips ? TRUE : FALSE);
            EnableWindow(GetDlgItem(dialog, IDC_STRIPS_PREVIOUS), strips ? TRUE : FALSE);
            break;
        }
        case WM_DESTROY:
            object.CloseCurveWindows();
            break;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id == IDC_STRIPS_ADD_MULTIPLE) {
                AddMultipleStripObjects(&object);
            } else if (id == IDC_STRIPS_ROTATE) {
                object.RotateStripOrientations(object.rotationMethod);
            } else if (id == IDC_STRIPS_ROTATION_METHOD && HIWORD(wParam) == CBN_SELCHANGE) {
                // A combo box also reports focus and drop-down events, hence the check for
                // CBN_SELCHANGE. With nothing selected the answer is -1, and the range check keeps
                // the previous method.
                const auto chosen = static_cast<int>(SendMessageW(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0));
                if (chosen >= 0 && chosen < 12)
                    object.rotationMethod = chosen;
            } else if (id == IDC_STRIPS_NEXT) {
                object.SelectNext();
            } else if (id == IDC_STRIPS_PREVIOUS) {
                object.SelectPrevious();
            } else if (id >= IDC_STRIPS_PER_VERTEX && id <= IDC_STRIPS_RANDOM) {
                // Writes the selection's parameter, not the global one. The ids are consecutive,
                // so "Random", 17250, stores 2.
                if (object.GetParamBlock(0))
                    object.GetParamBlock(0)->SetValue(O::Parameter_DistributionMethodSelected, t, id - IDC_STRIPS_PER_VERTEX);
                // A check button flips itself when clicked, so clicking the active one would leave
                // none pressed; reading the block back restores the mark.
                object.RefreshDistributionToolbar();
            }
            break;
        }
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            // The range test keeps the table index within 0 to 2. The tooltip text is static, so
            // the pointer stays valid after the message returns; the cast only satisfies the
            // field's non-const type.
            if (header && header->code == TTN_GETDISPINFOW && header->idFrom >= IDC_STRIPS_PER_VERTEX &&
                header->idFrom <= IDC_STRIPS_RANDOM)
                reinterpret_cast<NMTTDISPINFOW*>(lParam)->lpszText =
                    const_cast<LPWSTR>(kStripsMethodTooltips[header->idFrom - IDC_STRIPS_PER_VERTEX]);
            break;
        }
        default:
            break;
        }
    }
};

// "Add Multiple": several new strip meshes at once, in the dialog's order.
class StripsHitCallback : public HitByNameDlgCallback {
public:
    const MCHAR* dialogTitle() override { return "Add Hair Strip Object(s)"; }
    const MCHAR* buttonText() override { return "Add Strip Mesh"; }
    BOOL singleSelect() override { return FALSE; }
    BOOL useFilter() override { return TRUE; }
    int filter(INode* node) override { return node && object && object->CanBeStripNode(node) ? TRUE : FALSE; }
    BOOL useProc() override { return TRUE; }
    void proc(Tab<INode*>& nodes) override
    {
        if (!object || !object->GetParamBlock(0) || nodes.Count() == 0)
            return;
        IParamBlock2* block = object->GetParamBlock(0);
        // Read before Append, so new nodes land behind the existing ones: with 2 entries and 3
        // picked nodes, the writes go to 2, 3 and 4.
        const int at = block->Count(O::Parameter_MeshStripObjects);
        block->Append(O::Parameter_MeshStripObjects, nodes.Count());
        for (int i = 0; i < nodes.Count(); ++i)
            block->SetValue(O::Parameter_MeshStripObjects, 0, nodes[i], at + i);
    }

    // Borrowed, and set only while the dialog is open; when null, filter rejects every node and
    // proc does nothing.
    HairFromMeshStripsObject* object = nullptr;
};

// Returns a reference to the pointer so that callers can replace or clear it. The slot owns the
// mode, unlike the interface slot, which only borrows the host's pointer.
SelectModBoxCMode*& SelectModeSlot()
{
    static SelectModBoxCMode* mode = nullptr;
    return mode;
}

IObjParam*& InterfaceSlot()
{
    static IObjParam* ip = nullptr;
    return ip;
}

}  // namespace hairstripsdlg_detail

namespace hsd = hairstripsdlg_detail;

ParamMap2UserDlgProc& HairStripsOpsDlgProc()
{
    static hsd::StripsOpsDlgProc proc;
    return proc;
}

const wchar_t* const* HairStripsRotationMethodNames()
{
    // The position is the method number, so reordering would change what a stored rotationMethod
    // means. The combo loop and its range check both rely on there being 12.
    static const wchar_t* const names[12] = {L"Rotate",       L"Flip",        L"Flow Down",     L"Flow Up",
                                             L"Flow Left",    L"Flow Right",  L"Flow Back",     L"Flow Forward",
                                             L"UV Flow Down", L"UV Flow Up",  L"UV Flow Left",  L"UV Flow Right"};
    return names;
}

void AddMultipleStripObjects(HairFromMeshStripsObject* object)
{
    static hsd::StripsHitCallback callback;
    callback.object = object;
    if (Interface* core = GetCOREInterface())
        core->DoHitByNameDialog(&callback);
    // The callback outlives the call, so the pointer is dropped once the modal dialog returns and
    // cannot dangle after the object is deleted.
    callback.object = nullptr;
}

void BeginStripsEditing(HairFromMeshStripsObject* object, IObjParam* ip)
{
    hsd::InterfaceSlot() = ip;
    // Frees a mode left by an earlier call, so the slot holds at most one; on first use it is null
    // and the delete does nothing.
    delete hsd::SelectModeSlot();
    hsd::SelectModeSlot() = ip ? new SelectModBoxCMode(object, ip) : nullptr;
}

void EndStripsEditing(HairFromMeshStripsObject*, IObjParam* ip)
{
    // The host has to drop the mode from its command stack before the memory is freed, or it would
    // keep a dangling pointer.
    if (ip && hsd::SelectModeSlot())
        ip->DeleteMode(hsd::SelectModeSlot());
    delete hsd::SelectModeSlot();
    hsd::SelectModeSlot() = nullptr;
    hsd::InterfaceSlot() = nullptr;
}

// Null outside an editing session, so callers must check.
SelectModBoxCMode* StripsSelectMode() { return hsd::SelectModeSlot(); }

IObjParam* StripsEditInterface() { return hsd::InterfaceSlot(); }

void HairFromMeshStripsObject::RefreshDistributionToolbar()
{
    if (!parameterBlock)
        return;
    // Without an open rollout there is no map or window, and the call ends without effect.
    IParamMap2* map = parameterBlock->GetMap(0);
    HWND dialog = map ? map->GetHWnd() : nullptr;
    if (!dialog)
        return;
    // Reads the selection's method through the block; a value outside 0 to 2 leaves all three
    // buttons unchecked.
    const int method = parameterBlock->GetInt(Parameter_DistributionMethodSelected, GetCOREInterface() ? GetCOREInterface()->GetTime() : 0);
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, IDC_STRIPS_DISTRIBUTION));
    if (!toolbar)
        return;
    // Sets every button, not just the matching one, which makes three independent check buttons
    // act as a single choice.
    for (int i = 0; i < 3; ++i)
        if (ICustButton* button = toolbar->GetICustButton(IDC_STRIPS_PER_VERTEX + i)) {
            button->SetCheck(i == method ? TRUE : FALSE);
            ReleaseICustButton(button);
        }
    ReleaseICustToolbar(toolbar);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

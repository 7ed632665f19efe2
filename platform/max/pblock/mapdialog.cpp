#include "platform/max/pblock/mapdialog.h"

#include "nativetools/stringtools.h"
#include "platform/max/classes/classdesc.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"

namespace mapdialog_detail {

// A combo box parameter's control: the list id, the entry count, then one string id per entry.
bool IsFilledCombo(const ParamDef& def) { return def.ctrl_type == TYPE_COMBOBOX && def.ctrl_ids.size() >= 2; }

// The map's combo boxes get their entries from the class's strings, the block's value selected.
void FillCombos(IParamMap2& map, TimeValue t, HWND dialog)
{
    IParamBlock2* block = map.GetParamBlock();
    ParamBlockDesc2* desc = block ? block->GetDesc() : nullptr;
    if (!desc)
        return;
    for (const ParamDef& def : desc->paramdefs) {
        HWND combo = def.map_id == map.GetMapID() && IsFilledCombo(def) ? GetDlgItem(dialog, def.ctrl_ids[0]) : nullptr;
        if (!combo)
            continue;
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        for (size_t i = 2; i < def.ctrl_ids.size() && i < 2 + static_cast<size_t>(def.ctrl_ids[1]); ++i) {
            const MCHAR* text = desc->cd ? desc->cd->GetRsrcString(def.ctrl_ids[i]) : nullptr;
            const std::wstring entry = Tavrin::Utf8ToUtf16(text ? text : "");
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        }
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(block->GetInt(def.ID, t)), 0);
    }
}

// A choice in one of the map's combo boxes becomes the parameter's value.
void StoreComboChoice(IParamMap2& map, TimeValue t, HWND dialog, WPARAM wParam)
{
    IParamBlock2* block = map.GetParamBlock();
    ParamBlockDesc2* desc = block ? block->GetDesc() : nullptr;
    if (!desc)
        return;
    const int control = LOWORD(wParam);
    for (const ParamDef& def : desc->paramdefs) {
        if (def.map_id != map.GetMapID() || !IsFilledCombo(def) || def.ctrl_ids[0] != control)
            continue;
        const LRESULT chosen = SendDlgItemMessageW(dialog, control, CB_GETCURSEL, 0, 0);
        if (chosen >= 0 && chosen < def.ctrl_ids[1])
            block->SetValue(def.ID, t, static_cast<int>(chosen));
        return;
    }
}

}  // namespace mapdialog_detail

INT_PTR ForwardToParamMap(IParamMap2& map, TimeValue t, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        map.SetHWnd(dialog);
        mapdialog_detail::FillCombos(map, t, dialog);
    } else if (message == WM_COMMAND && HIWORD(wParam) == CBN_SELCHANGE) {
        mapdialog_detail::StoreComboChoice(map, t, dialog, wParam);
    }
    INT_PTR answer = FALSE;
    if (ParamMap2UserDlgProc* proc = map.GetUserDlgProc())
        answer = proc->DlgProc(t, &map, dialog, message, wParam, lParam);
    return message == WM_INITDIALOG ? TRUE : answer;
}

/*
 * Opens and closes dialogs over the parameter maps of a block, either as command panel rollups or
 * as modeless windows. Creation opens the map, sets its user procedure and enable links, then
 * makes the dialog, so its first messages meet a prepared map; failure undoes those steps.
 * Destruction lets the panel or host forget the dialog before its window goes, and closes the map
 * last.
 */
#include "platform/max/pblock/cpparammap.h"

#include <algorithm>

#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/mapdialog.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"

namespace cpparammap_detail {

// The map arrives as lParam of WM_INITDIALOG and is kept in the dialog's user slot. Messages sent
// before that find null there and are answered FALSE.
INT_PTR CALLBACK PanelMapProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* map = reinterpret_cast<IParamMap2*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!map)
        return FALSE;
    const TimeValue t = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
    return ForwardToParamMap(*map, t, dialog, message, wParam, lParam);
}

}  // namespace cpparammap_detail

IParamMap2* CreateCPParamMap2(MapID mapId, IParamBlock2* block, IObjParam*, HINSTANCE instance, LPCWSTR dialogTemplate,
                              const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* proc, HWND, int category)
{
    if (!block || !block->GetDesc()->GetMap(mapId))
        return nullptr;
    // Remembered so that a failed creation closes only a map that this call opened.
    const bool wasOpen = block->GetMap(mapId) != nullptr;
    block->OpenMap(mapId);
    IParamMap2* map = block->GetMap(mapId);
    map->SetUserDlgProc(proc);
    map->ApplyEnableLinks();
    IRollupWindow* panel = GetCommandPanelRollup();
    // The rollup is added before the dialog is made, so the panel already knows the map during
    // WM_INITDIALOG; the failure path has to remove it again.
    panel->AddRollup(map, title ? title : "", (flags & APPENDROLL_CLOSED) != 0, category);
    HWND dialog = CreateDialogParamW(instance, dialogTemplate, nullptr, cpparammap_detail::PanelMapProc,
                                     reinterpret_cast<LPARAM>(map));
    if (!dialog) {
        panel->RemoveRollup(map);
        if (!wasOpen)
            block->CloseMap(mapId);
        return nullptr;
    }
    return map;
}

bool DestroyCPParamMap2(IParamMap2* map)
{
    IRollupWindow* panel = GetCommandPanelRollup();
    const CommandPanelRollup* page = panel->FindRollup(map);
    if (!page)
        return false;
    // Copied out first, because page points into the panel's own records and must not be used
    // after RemoveRollup.
    HWND dialog = page->dialog;
    panel->RemoveRollup(map);
    if (dialog)
        DestroyWindow(dialog);
    map->SetHWnd(nullptr);
    // Closing comes last, since the block and the map id are still read from the map.
    if (IParamBlock2* block = map->GetParamBlock())
        block->CloseMap(map->GetMapID());
    return true;
}

IParamMap2* CreateModelessParamMap2(MapID mapId, IParamBlock2* block, TimeValue, HINSTANCE instance, LPCWSTR dialogTemplate,
                                    HWND parent, ParamMap2UserDlgProc* proc)
{
    if (!block)
        return nullptr;
    // No check against the descriptor here, unlike the panel version: the map need not be declared
    // as a rollout.
    const bool wasOpen = block->GetMap(mapId) != nullptr;
    block->OpenMap(mapId);
    IParamMap2* map = block->GetMap(mapId);
    map->SetUserDlgProc(proc);
    map->ApplyEnableLinks();
    HWND dialog = CreateDialogParamW(instance, dialogTemplate, parent, cpparammap_detail::PanelMapProc,
                                     reinterpret_cast<LPARAM>(map));
    if (!dialog) {
        if (!wasOpen)
            block->CloseMap(mapId);
        return nullptr;
    }
    map->SetHWnd(dialog);
    if (Interface* core = GetCOREInterface())
        core->RegisterDlgWnd(dialog);
    return map;
}

void DestroyModelessParamMap2(IParamMap2* map)
{
    if (!map)
        return;
    HWND dialog = map->GetHWnd();
    // Unregistered while the window still exists, so the host does not keep a dead handle among
    // its dialogs.
    if (Interface* core = GetCOREInterface())
        core->UnRegisterDlgWnd(dialog);
    map->SetHWnd(nullptr);
    if (dialog)
        DestroyWindow(dialog);
    if (IParamBlock2* block = map->GetParamBlock())
        block->CloseMap(map->GetMapID());
}

std::vector<CommandPanelRollup> CommandPanelRollups() { return GetCommandPanelRollup()->GetRollups(); }

#include "platform/max/pblock/cpparammap.h"

#include <algorithm>

#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"

namespace cpparammap_detail {

std::vector<CommandPanelRollup>& Pages()
{
    static std::vector<CommandPanelRollup> pages;
    return pages;
}

INT_PTR CALLBACK PanelMapProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* map = reinterpret_cast<IParamMap2*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!map)
        return FALSE;
    if (message == WM_INITDIALOG)
        map->SetHWnd(dialog);
    INT_PTR answer = FALSE;
    if (ParamMap2UserDlgProc* proc = map->GetUserDlgProc()) {
        const TimeValue t = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
        answer = proc->DlgProc(t, map, dialog, message, wParam, lParam);
    }
    return message == WM_INITDIALOG ? TRUE : answer;
}

}  // namespace cpparammap_detail

IParamMap2* CreateCPParamMap2(MapID mapId, IParamBlock2* block, IObjParam*, HINSTANCE instance, LPCWSTR dialogTemplate,
                              const MCHAR* title, DWORD flags, ParamMap2UserDlgProc* proc, HWND, int category)
{
    if (!block || !block->GetDesc()->GetMap(mapId))
        return nullptr;
    const bool wasOpen = block->GetMap(mapId) != nullptr;
    block->OpenMap(mapId);
    IParamMap2* map = block->GetMap(mapId);
    map->SetUserDlgProc(proc);
    map->ApplyEnableLinks();
    // The page is listed before the dialog starts, so that its procedure finds it at WM_INITDIALOG.
    cpparammap_detail::Pages().push_back({map, nullptr, title ? title : "", (flags & APPENDROLL_CLOSED) != 0, category});
    HWND dialog = CreateDialogParamW(instance, dialogTemplate, nullptr, cpparammap_detail::PanelMapProc,
                                     reinterpret_cast<LPARAM>(map));
    auto& pages = cpparammap_detail::Pages();
    const auto page = std::find_if(pages.begin(), pages.end(), [map](const CommandPanelRollup& p) { return p.map == map; });
    if (!dialog) {
        pages.erase(page);
        if (!wasOpen)
            block->CloseMap(mapId);
        return nullptr;
    }
    page->dialog = dialog;
    return map;
}

bool DestroyCPParamMap2(IParamMap2* map)
{
    auto& pages = cpparammap_detail::Pages();
    const auto page = std::find_if(pages.begin(), pages.end(), [map](const CommandPanelRollup& p) { return p.map == map; });
    if (!map || page == pages.end())
        return false;
    HWND dialog = page->dialog;
    pages.erase(page);
    if (dialog)
        DestroyWindow(dialog);
    map->SetHWnd(nullptr);
    if (IParamBlock2* block = map->GetParamBlock())
        block->CloseMap(map->GetMapID());
    return true;
}

const std::vector<CommandPanelRollup>& CommandPanelRollups() { return cpparammap_detail::Pages(); }

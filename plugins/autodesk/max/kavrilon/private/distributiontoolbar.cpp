#include "plugins/autodesk/max/kavrilon/private/distributiontoolbar.h"

#include <iterator>

#include "nativetools/assert.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace distributiontoolbar_detail {

struct MethodButton {
    int commandId;
    int images[4];
    const wchar_t* tooltip;
    int32_t method;
};

constexpr MethodButton kMethodButtons[] = {
    {17248, {0, 8, 12, 5}, L"Uniform Distribution", 0},
    {17249, {4, 12, 12, 6}, L"Random (UV-based) Distribution", 1},
    {17250, {1, 9, 12, 6}, L"Random (Area-based) Distribution", 2},
    {17251, {2, 10, 12, 7}, L"Random (Per-face) Distribution", 3},
    {17252, {3, 11, 12, 8}, L"Vertex Distribution", 4},
    {17253, {6, 14, 12, 9}, L"Face Center Distribution", 6},
    {17254, {7, 15, 12, 10}, L"Even Distribution", 7},
};

struct ToolbarRow {
    int controlId;
    int first;
    int count;
};

constexpr ToolbarRow kToolbars[] = {{1002, 0, 3}, {1004, 3, 3}, {1006, 6, 1}};

const MethodButton* FindButton(int commandId)
{
    for (const MethodButton& button : kMethodButtons)
        if (button.commandId == commandId)
            return &button;
    return nullptr;
}

}  // namespace distributiontoolbar_detail

namespace dtb = distributiontoolbar_detail;

void CreateDistributionToolbars(HWND dialog)
{
    for (const dtb::ToolbarRow& row : dtb::kToolbars) {
        ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, row.controlId));
        if (!toolbar)
            continue;
        toolbar->SetImage(Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), 0));
        for (int i = row.first; i < row.first + row.count; ++i) {
            const dtb::MethodButton& button = dtb::kMethodButtons[i];
            toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, button.images[0], button.images[1], button.images[2],
                                            button.images[3], 52, 52, 52, 52, button.commandId));
        }
        ReleaseICustToolbar(toolbar);
    }
}

int32_t GetDistributionMethodForButton(int commandId)
{
    const dtb::MethodButton* button = dtb::FindButton(commandId);
    return button ? button->method : kNoDistributionMethod;
}

void RefreshDistributionToolbar(int32_t method, HWND dialog, int toolbarId, int& position)
{
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, toolbarId));
    TAVRIN_CHECK_LOGIC(toolbar != nullptr, "iToolbar != nullptr");
    const int count = toolbarId == 1006 ? 1 : 3;
    for (int i = 0; i < count && position < static_cast<int>(std::size(dtb::kMethodButtons)); ++i, ++position) {
        const dtb::MethodButton& entry = dtb::kMethodButtons[position];
        ICustButton* button = toolbar->GetICustButton(entry.commandId);
        if (!button) {
            ReleaseICustToolbar(toolbar);
            TAVRIN_CHECK_LOGIC(button != nullptr, "but != nullptr");
        }
        button->SetCheck(entry.method == method ? TRUE : FALSE);
        ReleaseICustButton(button);
    }
    ReleaseICustToolbar(toolbar);
}

void RefreshDistributionToolbars(int32_t method, HWND dialog)
{
    int position = 0;
    for (const dtb::ToolbarRow& row : dtb::kToolbars)
        RefreshDistributionToolbar(method, dialog, row.controlId, position);
}

const wchar_t* GetDistributionButtonTooltip(int commandId)
{
    const dtb::MethodButton* button = dtb::FindButton(commandId);
    return button ? button->tooltip : nullptr;
}

bool AnswerDistributionTooltip(intptr_t notifyHeader)
{
    auto* header = reinterpret_cast<NMHDR*>(notifyHeader);
    if (!header || header->code != TTN_GETDISPINFOW)
        return false;
    const wchar_t* text = GetDistributionButtonTooltip(static_cast<int>(header->idFrom));
    if (!text)
        return false;
    reinterpret_cast<NMTTDISPINFOW*>(notifyHeader)->lpszText = const_cast<LPWSTR>(text);
    return true;
}

void EnableDistributionToolbars(HWND dialog, bool enable)
{
    for (const dtb::ToolbarRow& row : dtb::kToolbars) {
        HWND window = GetDlgItem(dialog, row.controlId);
        if (!window)
            continue;
        EnableWindow(window, enable ? TRUE : FALSE);
        if (ICustToolbar* toolbar = GetICustToolbar(window)) {
            for (int i = row.first; i < row.first + row.count; ++i)
                if (ICustButton* button = toolbar->GetICustButton(dtb::kMethodButtons[i].commandId)) {
                    button->Enable(enable ? TRUE : FALSE);
                    ReleaseICustButton(button);
                }
            ReleaseICustToolbar(toolbar);
        }
    }
}

void EnableDialogControl(HWND dialog, int controlId, bool enable)
{
    if (HWND control = GetDlgItem(dialog, controlId)) {
        EnableWindow(control, enable ? TRUE : FALSE);
        if (ICustButton* button = GetICustButton(control)) {
            button->Enable(enable ? TRUE : FALSE);
            ReleaseICustButton(button);
        }
    }
}

void EnableRootPlacementControls(IParamMap2* distribution, IParamMap2* generation, std::initializer_list<ParamID> mapped,
                                 ParamID distributionMap, bool enable)
{
    if (distribution) {
        if (HWND dialog = distribution->GetHWnd()) {
            EnableDistributionToolbars(dialog, enable);
            for (int id : {1492, 1498, 1496, 1000, 1491, 1497, 1001, 1493, 1499, 1003})
                EnableDialogControl(dialog, id, enable);
        }
        for (ParamID id : mapped)
            distribution->Enable(id, enable);
    }
    if (generation)
        generation->Enable(distributionMap, enable);
}

void RefreshMethodToolbar(const MethodToolbar& table, HWND dialog, IParamBlock2* block)
{
    ICustToolbar* toolbar = block ? GetICustToolbar(GetDlgItem(dialog, table.toolbarId)) : nullptr;
    if (!toolbar)
        return;
    const int method = block->GetInt(table.methodParameter, 0);
    for (int i = 0; i < table.buttonCount; ++i)
        if (ICustButton* button = toolbar->GetICustButton(table.buttons[i].commandId)) {
            button->SetCheck(i == method ? TRUE : FALSE);
            ReleaseICustButton(button);
        }
    ReleaseICustToolbar(toolbar);
}

INT_PTR MethodToolbarDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                      INT_PTR lParam)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    if (!block || !block->GetOwner())
        return 0;
    RunHostEntry(entry_, [&] {
        if (message == WM_INITDIALOG) {
            if (ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, table_.toolbarId))) {
                toolbar->SetImage(Tavrin::Plugins::GetButtonImageList(Tavrin::Plugins::GetButtonImageLists(), table_.imageList));
                for (int i = 0; i < table_.buttonCount; ++i) {
                    const MethodToolbarButton& entry = table_.buttons[i];
                    toolbar->AddTool(ToolButtonItem(CTB_CHECKBUTTON, entry.imageOut, entry.imagePressed, entry.imageOut,
                                                    entry.imagePressed, 52, 52, 52, 52, entry.commandId));
                }
                ReleaseICustToolbar(toolbar);
            }
            RefreshMethodToolbar(table_, dialog, block);
        } else if (message == WM_COMMAND) {
            const int id = LOWORD(wParam);
            for (int i = 0; i < table_.buttonCount; ++i)
                if (table_.buttons[i].commandId == id) {
                    block->SetValue(table_.methodParameter, t, i);
                    RefreshMethodToolbar(table_, dialog, block);
                }
        } else if (message == WM_NOTIFY) {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header && header->code == TTN_GETDISPINFOW)
                for (int i = 0; i < table_.buttonCount; ++i)
                    if (static_cast<int>(header->idFrom) == table_.buttons[i].commandId)
                        reinterpret_cast<NMTTDISPINFOW*>(lParam)->lpszText = const_cast<LPWSTR>(table_.buttons[i].tooltip);
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

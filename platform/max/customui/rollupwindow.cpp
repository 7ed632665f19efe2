#include "platform/max/customui/rollupwindow.h"

#include <algorithm>

#include "platform/win32/windows.h"

HWND IRollupWindow::GetPanelDlg(int index) const
{
    return index >= 0 && index < GetNumPanels() ? panels_[static_cast<size_t>(index)].dialog : nullptr;
}

int IRollupWindow::GetPanelIndex(HWND dialog) const
{
    for (size_t i = 0; i < panels_.size(); ++i)
        if (panels_[i].dialog == dialog)
            return static_cast<int>(i);
    return -1;
}

void IRollupWindow::Show(int index)
{
    if (index < 0 || index >= GetNumPanels())
        return;
    panels_[static_cast<size_t>(index)].shown = true;
    ShowWindow(panels_[static_cast<size_t>(index)].dialog, SW_SHOW);
}

void IRollupWindow::Hide(int index)
{
    if (index < 0 || index >= GetNumPanels())
        return;
    panels_[static_cast<size_t>(index)].shown = false;
    ShowWindow(panels_[static_cast<size_t>(index)].dialog, SW_HIDE);
}

bool IRollupWindow::IsPanelShown(int index) const
{
    return index >= 0 && index < GetNumPanels() && panels_[static_cast<size_t>(index)].shown;
}

void IRollupWindow::AddPanel(HWND dialog)
{
    if (dialog && GetPanelIndex(dialog) < 0)
        panels_.push_back({dialog, true});
}

void IRollupWindow::RemovePanel(HWND dialog)
{
    panels_.erase(std::remove_if(panels_.begin(), panels_.end(), [&](const Panel& p) { return p.dialog == dialog; }),
                  panels_.end());
}

IRollupWindow* GetCommandPanelRollup()
{
    static IRollupWindow rollup;
    return &rollup;
}

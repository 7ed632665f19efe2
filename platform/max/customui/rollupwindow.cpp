/*
 * Keeps the ordered list of panels behind the rollup window. An entry starts either as a bare
 * dialog through AddPanel or as a parameter map's rollout through AddRollup, whose dialog stays
 * null until AddPanel is called with the map's window. Panels are addressed by their current
 * position, so removing one shifts the indices after it.
 */
#include "platform/max/customui/rollupwindow.h"

#include <algorithm>

#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"

HWND IRollupWindow::GetPanelDlg(int index) const
{
    return index >= 0 && index < GetNumPanels() ? panels_[static_cast<size_t>(index)].page.dialog : nullptr;
}

int IRollupWindow::GetPanelIndex(HWND dialog) const
{
    // Rollouts still waiting for their window hold a null dialog, so a null argument would
    // otherwise match one of them.
    if (!dialog)
        return -1;
    for (size_t i = 0; i < panels_.size(); ++i)
        if (panels_[i].page.dialog == dialog)
            return static_cast<int>(i);
    return -1;
}

void IRollupWindow::Show(int index)
{
    if (index < 0 || index >= GetNumPanels())
        return;
    panels_[static_cast<size_t>(index)].shown = true;
    ShowWindow(panels_[static_cast<size_t>(index)].page.dialog, SW_SHOW);
}

void IRollupWindow::Hide(int index)
{
    if (index < 0 || index >= GetNumPanels())
        return;
    panels_[static_cast<size_t>(index)].shown = false;
    ShowWindow(panels_[static_cast<size_t>(index)].page.dialog, SW_HIDE);
}

bool IRollupWindow::IsPanelShown(int index) const
{
    return index >= 0 && index < GetNumPanels() && panels_[static_cast<size_t>(index)].shown;
}

void IRollupWindow::SetPanelOpen(int index, BOOL isOpen, BOOL)
{
    // Only the recorded state changes; no window is resized or hidden here.
    if (index >= 0 && index < GetNumPanels())
        panels_[static_cast<size_t>(index)].page.rolledUp = !isOpen;
}

BOOL IRollupWindow::IsPanelOpen(int index) const
{
    return index >= 0 && index < GetNumPanels() && !panels_[static_cast<size_t>(index)].page.rolledUp ? TRUE : FALSE;
}

void IRollupWindow::AddPanel(HWND dialog)
{
    if (!dialog || GetPanelIndex(dialog) >= 0)
        return;
    // The map has its window already when it tells the panel.
    for (Panel& panel : panels_)
        if (!panel.page.dialog && panel.page.map && panel.page.map->GetHWnd() == dialog) {
            // Filling the waiting entry in place keeps the position, title and category given to
            // AddRollup; a new entry would list the rollout twice.
            panel.page.dialog = dialog;
            panel.shown = true;
            return;
        }
    Panel panel;
    panel.page.dialog = dialog;
    panels_.push_back(std::move(panel));
}

void IRollupWindow::RemovePanel(HWND dialog)
{
    if (!dialog)
        return;
    // The whole entry goes, its map included, so FindRollup no longer finds a rollout whose dialog
    // was removed.
    panels_.erase(std::remove_if(panels_.begin(), panels_.end(), [&](const Panel& p) { return p.page.dialog == dialog; }),
                  panels_.end());
}

void IRollupWindow::AddRollup(IParamMap2* map, std::string title, bool rolledUp, int category)
{
    // One rollout per map: a second call leaves the first title, state and category untouched.
    if (!map || FindRollup(map))
        return;
    Panel panel;
    panel.page = {map, nullptr, std::move(title), rolledUp, category};
    panels_.push_back(std::move(panel));
}

const CommandPanelRollup* IRollupWindow::FindRollup(const IParamMap2* map) const
{
    if (!map)
        return nullptr;
    const auto found = std::find_if(panels_.begin(), panels_.end(), [map](const Panel& p) { return p.page.map == map; });
    // The pointer leads into panels_, so it holds only until a panel is added or removed.
    return found == panels_.end() ? nullptr : &found->page;
}

bool IRollupWindow::RemoveRollup(const IParamMap2* map)
{
    if (!map)
        return false;
    const auto found = std::find_if(panels_.begin(), panels_.end(), [map](const Panel& p) { return p.page.map == map; });
    if (found == panels_.end())
        return false;
    panels_.erase(found);
    return true;
}

std::vector<CommandPanelRollup> IRollupWindow::GetRollups() const
{
    std::vector<CommandPanelRollup> rollups;
    // Bare dialogs have no map and are left out, so positions in the result can differ from panel
    // indices.
    for (const Panel& panel : panels_)
        if (panel.page.map)
            rollups.push_back(panel.page);
    return rollups;
}

IRollupWindow* GetCommandPanelRollup()
{
    // Never destroyed: maps destroyed by other statics at exit still leave it.
    static IRollupWindow& rollup = *new IRollupWindow;
    return &rollup;
}

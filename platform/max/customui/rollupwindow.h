#pragma once
// The command panel's rollup window: the open rollouts in the order they opened, each shown or
// hidden. A parameter map's dialog joins the panel when the map gets its window and leaves it when
// the map lets it go.

#include <vector>

#include "platform/win32/windef.h"

class IRollupWindow {
public:
    int GetNumPanels() const { return static_cast<int>(panels_.size()); }
    HWND GetPanelDlg(int index) const;
    // -1 for a window that is no panel.
    int GetPanelIndex(HWND dialog) const;
    void Show(int index);
    void Hide(int index);
    bool IsPanelShown(int index) const;

    void AddPanel(HWND dialog);
    void RemovePanel(HWND dialog);

private:
    struct Panel {
        HWND dialog;
        bool shown;
    };
    std::vector<Panel> panels_;
};

// The modify panel's rollup window (one per process, as the host has one command panel).
IRollupWindow* GetCommandPanelRollup();

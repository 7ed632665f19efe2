#pragma once
// The command panel's rollup window: the open rollouts in the order they opened, each shown or
// hidden. A parameter map's dialog joins the panel when the map gets its window and leaves it when
// the map lets it go. The rollouts the panel opens for parameter maps (CreateCPParamMap2) are its
// panels too, with the title, rolled-up state and category they were opened with.

#include <string>
#include <vector>

#include "platform/win32/windef.h"

class IParamMap2;

constexpr int ROLLUP_CAT_STANDARD = 4000;
// Rollup page flags: the page opens rolled up.
constexpr DWORD APPENDROLL_CLOSED = 0x1;

struct CommandPanelRollup {
    IParamMap2* map = nullptr;
    HWND dialog = nullptr;
    std::string title;
    bool rolledUp = false;
    int category = ROLLUP_CAT_STANDARD;
};

class IRollupWindow {
public:
    int GetNumPanels() const { return static_cast<int>(panels_.size()); }
    HWND GetPanelDlg(int index) const;
    // -1 for a window that is no panel.
    int GetPanelIndex(HWND dialog) const;
    void Show(int index);
    void Hide(int index);
    bool IsPanelShown(int index) const;
    // Opens (unrolls) or closes (rolls up) a panel; the panel's rolled-up state follows.
    void SetPanelOpen(int index, BOOL isOpen, BOOL ignoreFlags = TRUE);
    BOOL IsPanelOpen(int index) const;

    // A window that is already a panel is not added again; a rollout waiting for its map's window
    // takes it.
    void AddPanel(HWND dialog);
    void RemovePanel(HWND dialog);

    // A rollout of map, listed before its dialog exists so that the dialog's procedure finds it at
    // WM_INITDIALOG; it gets its dialog when the map gets its window.
    void AddRollup(IParamMap2* map, std::string title, bool rolledUp, int category);
    // Null when the panel holds no rollout of map.
    const CommandPanelRollup* FindRollup(const IParamMap2* map) const;
    // Takes the rollout of map off the panel (its window is left to the caller); false when there is none.
    bool RemoveRollup(const IParamMap2* map);
    // The rollouts of parameter maps, in the order they opened.
    std::vector<CommandPanelRollup> GetRollups() const;

private:
    struct Panel {
        CommandPanelRollup page;  // page.map is null for a window that joined by itself
        bool shown = true;
    };
    std::vector<Panel> panels_;
};

// The modify panel's rollup window (one per process, as the host has one command panel).
IRollupWindow* GetCommandPanelRollup();

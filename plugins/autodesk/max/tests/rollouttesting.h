#pragma once
// A rollout of a parameter map opened as a dialog of the plug-in's resources, its messages going
// to the map's own dialog procedure, as the command panel sends them.

#include <fstream>
#include <map>
#include <string>

#include "platform/max/core/pathconfig.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/entry/startup.h"

namespace rollout_testing {

// Settings under which the plug-in's log file records the page each help button asks for.
constexpr const char* kLogHelpPages = "LogLevelFile=Debug\r\n";

// The page the last help button asked for, as the loaded plug-in's log file in its configuration
// folder records it; empty when none was asked for.
inline std::string LastHelpPage()
{
    std::ifstream log(std::string(IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR)) + "/Kavrilon3dsMax.log",
                      std::ios::binary);
    const std::string marker = "Help: page \"";
    std::string page;
    for (std::string line; std::getline(log, line);)
        if (const size_t at = line.find(marker); at != std::string::npos) {
            const size_t from = at + marker.size();
            page = line.substr(from, line.find('"', from) - from);
        }
    return page;
}

class PanelRollout {
public:
    PanelRollout(IParamBlock2* block, MapID id, int dialogId) : map_(block->GetMap(id))
    {
        Tavrin::Plugins::Autodesk::Max::Kavrilon::GetResourceTable();
        // The panel's own window when the panel opened the rollout with one.
        if (map_ && map_->GetHWnd() && Win32::GetDialogTemplateId(map_->GetHWnd()) == dialogId) {
            dialog = map_->GetHWnd();
            panelOwned_ = true;
            return;
        }
        dialog = CreateDialogParamW(Tavrin::Plugins::Autodesk::Max::Kavrilon::ModuleHandle(), MAKEINTRESOURCEW(dialogId), nullptr,
                                    Forward, reinterpret_cast<LPARAM>(map_));
    }
    // The procedure sees the rollout's WM_DESTROY, as it does when the panel closes it.
    ~PanelRollout()
    {
        if (panelOwned_)
            return;
        DestroyWindow(dialog);
        Maps().erase(dialog);
        if (map_)
            map_->SetHWnd(nullptr);
    }
    PanelRollout(const PanelRollout&) = delete;
    PanelRollout& operator=(const PanelRollout&) = delete;

    void Command(int id) { SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }
    // The spinner set to value without notification, then the change message the spinner sends.
    void Spin(int spinnerId, int value)
    {
        if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId))) {
            spinner->SetValue(value, FALSE);
            ReleaseISpinner(spinner);
        }
        SendMessageW(dialog, CC_SPINNER_CHANGE, static_cast<WPARAM>(spinnerId), 0);
    }
    int SpinnerValue(int spinnerId)
    {
        ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, spinnerId));
        const int value = spinner ? spinner->GetIVal() : -1;
        ReleaseISpinner(spinner);
        return value;
    }
    bool Pressed(int toolbarId, int commandId)
    {
        ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, toolbarId));
        ICustButton* button = toolbar ? toolbar->GetICustButton(commandId) : nullptr;
        const bool pressed = button && button->IsChecked();
        ReleaseICustButton(button);
        ReleaseICustToolbar(toolbar);
        return pressed;
    }
    bool Enabled(int controlId) { return IsWindowEnabled(GetDlgItem(dialog, controlId)) != FALSE; }
    void Check(int controlId, bool on)
    {
        CheckDlgButton(dialog, controlId, on ? BST_CHECKED : BST_UNCHECKED);
        Command(controlId);
    }

    HWND dialog = nullptr;

private:
    static std::map<HWND, IParamMap2*>& Maps()
    {
        static std::map<HWND, IParamMap2*> maps;
        return maps;
    }
    static INT_PTR CALLBACK Forward(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG && lParam) {
            Maps()[window] = reinterpret_cast<IParamMap2*>(lParam);
            Maps()[window]->SetHWnd(window);
        }
        const auto found = Maps().find(window);
        if (found != Maps().end() && found->second->GetUserDlgProc())
            found->second->GetUserDlgProc()->DlgProc(0, found->second, window, message, wParam, lParam);
        return message == WM_INITDIALOG;
    }
    IParamMap2* map_ = nullptr;
    bool panelOwned_ = false;
};

}  // namespace rollout_testing

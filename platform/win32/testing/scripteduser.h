#pragma once
// A user that tests script: queued answers for message boxes and file dialogs, queued drivers for
// modal dialogs, and a record of everything shown. Installed for its lifetime.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/user.h"

namespace Win32::Testing {

struct ShownMessageBox {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
};

struct ShownFileDialog {
    bool save;
    std::wstring title;
    std::wstring filter;
    std::wstring initialPath;
};

class ScriptedUser : public IUser {
public:
    using DialogDriver = std::function<void(HWND dialog)>;

    ScriptedUser();
    ~ScriptedUser() override;
    ScriptedUser(const ScriptedUser&) = delete;
    ScriptedUser& operator=(const ScriptedUser&) = delete;

    // Each shown box takes the next answer; an empty queue answers the box's default button.
    void QueueMessageBoxAnswer(int answer);
    // An empty path answers Cancel; an empty queue cancels too.
    void QueueFileDialogAnswer(std::wstring path);
    // Each modal dialog takes the next driver; an empty queue leaves the dialog to end as cancelled.
    void QueueDialogDriver(DialogDriver driver);

    int AnswerMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override;
    bool AnswerFileDialog(bool save, const std::wstring& title, const std::wstring& filter, std::wstring& path) override;
    void DriveDialog(HWND dialog, int templateId) override;

    std::vector<ShownMessageBox> messageBoxes;
    std::vector<ShownFileDialog> fileDialogs;
    std::vector<int> dialogs;  // template ids of the modal dialogs shown

private:
    std::deque<int> messageBoxAnswers;
    std::deque<std::wstring> fileDialogAnswers;
    std::deque<DialogDriver> dialogDrivers;
    IUser* previous;
};

// What a user does with controls: each sends what the control would send to its dialog.
void Click(HWND dialog, int id);                       // BM_CLICK: auto check boxes toggle, then BN_CLICKED
void SelectComboItem(HWND dialog, int id, int index);  // CB_SETCURSEL, then CBN_SELCHANGE
void SelectListItem(HWND dialog, int id, int index);   // LB_SETCURSEL, then LBN_SELCHANGE
void TypeText(HWND dialog, int id, const std::wstring& text);  // WM_SETTEXT, then EN_CHANGE

}  // namespace Win32::Testing

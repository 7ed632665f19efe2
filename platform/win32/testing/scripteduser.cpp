/*
 * Plays the person at the screen: it records message boxes, file dialogs and modal dialogs put to
 * it, then answers from first-in first-out queues, or with a fixed default when a queue is empty.
 * The constructor installs the object as the current user and the destructor puts the former one
 * back, so nested instances must end in reverse order. The free functions act on a dialog's
 * controls by sending messages.
 */
#include "platform/win32/testing/scripteduser.h"

#include "platform/win32/controls.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/windows.h"

namespace Win32::Testing {

ScriptedUser::ScriptedUser() : previous(SetUser(this)) {}

ScriptedUser::~ScriptedUser() { SetUser(previous); }

void ScriptedUser::QueueMessageBoxAnswer(int answer) { messageBoxAnswers.push_back(answer); }
void ScriptedUser::QueueFileDialogAnswer(std::wstring path) { fileDialogAnswers.push_back(std::move(path)); }
void ScriptedUser::QueueDialogDriver(DialogDriver driver) { dialogDrivers.push_back(std::move(driver)); }

int ScriptedUser::AnswerMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)
{
    messageBoxes.push_back(ShownMessageBox{owner, text, caption, type});
    if (messageBoxAnswers.empty()) {
        // The mask strips the icon and default-button bits, so MB_YESNO with an icon still answers
        // IDYES.
        const UINT kind = type & MB_TYPEMASK;
        return (kind == MB_YESNO || kind == MB_YESNOCANCEL) ? IDYES : IDOK;
    }
    const int answer = messageBoxAnswers.front();
    messageBoxAnswers.pop_front();
    return answer;
}

bool ScriptedUser::AnswerFileDialog(bool save, const std::wstring& title, const std::wstring& filter, std::wstring& path)
{
    fileDialogs.push_back(ShownFileDialog{save, title, filter, path});
    if (fileDialogAnswers.empty())
        return false;
    std::wstring answer = std::move(fileDialogAnswers.front());
    fileDialogAnswers.pop_front();
    if (answer.empty())
        return false;
    path = std::move(answer);
    return true;
}

void ScriptedUser::DriveDialog(HWND dialog, int templateId)
{
    dialogs.push_back(templateId);
    if (dialogDrivers.empty())
        return;
    // Taken off the queue before it runs, so a driver that opens another modal dialog meets the
    // next driver there and not itself.
    DialogDriver driver = std::move(dialogDrivers.front());
    dialogDrivers.pop_front();
    driver(dialog);
}

void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

namespace {
void SelectItem(HWND dialog, int id, int index, UINT setMessage, WORD code)
{
    HWND control = GetDlgItem(dialog, id);
    SendMessageW(control, setMessage, static_cast<WPARAM>(index), 0);
    // Setting a selection by message does not notify the dialog, so the notification is sent here,
    // with the id in the low word and the code in the high word.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
}
}  // namespace

void SelectComboItem(HWND dialog, int id, int index) { SelectItem(dialog, id, index, CB_SETCURSEL, CBN_SELCHANGE); }
void SelectListItem(HWND dialog, int id, int index) { SelectItem(dialog, id, index, LB_SETCURSEL, LBN_SELCHANGE); }

void TypeText(HWND dialog, int id, const std::wstring& text)
{
    HWND control = GetDlgItem(dialog, id);
    SetWindowTextW(control, text.c_str());
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), EN_CHANGE), reinterpret_cast<LPARAM>(control));
}

}  // namespace Win32::Testing

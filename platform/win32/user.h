#pragma once
// The user behind the modal parts of the interface. Message boxes, file dialogs and modal dialogs
// ask the installed user; without one, a message box answers its default button, a file dialog is
// cancelled and a modal dialog ends with IDCANCEL. In quiet mode nobody is asked: the defaults hold
// and nothing is recorded as shown.

#include <string>

#include "platform/win32/windef.h"

namespace Win32 {

struct OpenFileRequest;

class IUser {
public:
    virtual ~IUser() = default;
    // type: the MB_* flags. Answers IDOK, IDYES, ...
    virtual int AnswerMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
    // Fills the chosen path into the request; false for Cancel.
    virtual bool AnswerFileDialog(bool save, const std::wstring& title, const std::wstring& filter,
                                  std::wstring& path) = 0;
    // Drives a modal dialog by sending it messages, until it ends or the user gives up.
    virtual void DriveDialog(HWND dialog, int templateId) = 0;
};

// The previous user is returned; null uninstalls.
IUser* SetUser(IUser* user);
IUser* GetUser();

void SetQuietMode(bool quiet);
bool GetQuietMode();

}  // namespace Win32

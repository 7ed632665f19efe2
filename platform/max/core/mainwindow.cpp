// The host's main window: a plain window that owns message boxes and parents dialogs.

#include <algorithm>

#include "platform/max/core/interface.h"
#include "platform/win32/windows.h"

namespace {

LRESULT MainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Closing the main window is the host's to decide, not a message's.
    if (message == WM_CLOSE)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND Interface::GetMAXHWnd() const
{
    static HWND window = [] {
        WNDCLASSW windowClass;
        windowClass.lpfnWndProc = MainWindowProcedure;
        windowClass.lpszClassName = L"KvmaxMainWindow";
        RegisterClassW(&windowClass);
        return CreateWindowExW(0, L"KvmaxMainWindow", L"kvmax", WS_POPUP | WS_VISIBLE, 0, 0, 1920, 1080, nullptr,
                               nullptr, nullptr, nullptr);
    }();
    return window;
}

void Interface::RegisterDlgWnd(HWND dialog)
{
    if (dialog && std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end())
        dialogs_.push_back(dialog);
}

int Interface::UnRegisterDlgWnd(HWND dialog)
{
    const auto at = std::find(dialogs_.begin(), dialogs_.end(), dialog);
    if (at == dialogs_.end())
        return FALSE;
    dialogs_.erase(at);
    return TRUE;
}

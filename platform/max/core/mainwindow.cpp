// The host's main window: a plain window that owns message boxes and parents dialogs.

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

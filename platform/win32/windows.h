#pragma once
// Window classes, windows and message dispatch. Windows live in memory only: a window has a class
// with its procedure, a parent, an id, a text, a style, a rectangle and its user-data slots; messages
// are delivered synchronously to the procedure. Nothing is drawn.

#include <string>
#include <vector>

#include "platform/win32/windef.h"

enum : UINT { CS_VREDRAW = 0x1, CS_HREDRAW = 0x2 };

struct WNDCLASSW {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    HCURSOR hCursor = nullptr;
    HBRUSH hbrBackground = nullptr;
    LPCWSTR lpszMenuName = nullptr;
    LPCWSTR lpszClassName = nullptr;
};

// Class names compare without regard to case; a second registration of a name fails (0).
ATOM RegisterClassW(const WNDCLASSW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* windowClass);

// x, y, width and height are kept as given (dialog units for dialog controls). The menu argument of
// a child window is its control id. WM_CREATE is sent before the call returns; a procedure that
// answers -1 to it destroys the window and the call returns null.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Destroys the children first (WM_DESTROY to each, the window itself first), then frees the ids.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// The class name as registered; 0 for an unknown window.
int GetClassNameW(HWND window, LPWSTR buffer, int capacity);

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);

HWND GetParent(HWND window);
HWND SetParent(HWND child, HWND newParent);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int capacity);
int GetWindowTextLengthW(HWND window);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);

BOOL EnableWindow(HWND window, BOOL enable);  // answers whether it was disabled before
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int command);   // answers whether it was visible before
BOOL IsWindowVisible(HWND window);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
BOOL BringWindowToTop(HWND window);
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
// The cursor shown now; recorded, since there is no screen.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

namespace Win32 {
// The text of a window as a string; empty for an unknown window.
std::wstring GetWindowText(HWND window);
// How many times the window was invalidated; tests read it to see that a repaint was asked for.
int GetInvalidationCount(HWND window);
// The window's children, oldest first.
std::vector<HWND> GetChildren(HWND window);
// The number of live windows, for leak checks.
int GetWindowCount();
// The window last brought to the top (BringWindowToTop); null before any.
HWND GetWindowBroughtToTop();
// Forgets every class registered with module as its instance (the module is going); windows made
// from them keep their procedures. Answers how many classes went.
int UnregisterModuleClasses(HINSTANCE module);
// How many times SetCursor was called, for tests.
int GetCursorSetCount();
}  // namespace Win32

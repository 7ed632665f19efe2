/*
 * Builds dialogs from templates and runs modal ones to their end. CreateFromTemplate makes the
 * window and its controls, attaches the caller's procedure and sends WM_INITDIALOG.
 * DialogBoxParamW then lets the user object drive the dialog, ends it if it is still open, and
 * destroys it, while CreateDialogParamW hands the live window to its caller. EndDialog just marks
 * the Window record and stores the result there, so the window stays until it is destroyed.
 */
#include "platform/win32/dialogs.h"

#include "platform/win32/resources.h"
#include "platform/win32/user.h"
#include "platform/win32/windows.h"
#include "platform/win32/windowstore.h"

namespace Win32 {
namespace {

constexpr const wchar_t* kDialogClass = L"#32770";

LRESULT DialogWindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* window = FindWindow(handle);
    if (!window)
        return 0;
    // Empty while the dialog is being created; messages arriving then get only the default
    // handling below.
    if (window->dialogProcedure) {
        const INT_PTR handled = window->dialogProcedure(handle, message, wParam, lParam);
        // A nonzero answer is final. Zero lets the defaults run, so a procedure that ignores
        // WM_CLOSE gets its dialog ended with IDCANCEL.
        if (handled)
            return handled;
    }
    if (message == WM_CLOSE) {
        EndDialog(handle, IDCANCEL);
        return 0;
    }
    if (message == WM_SETTEXT || message == WM_GETTEXT || message == WM_GETTEXTLENGTH)
        return DefWindowProcW(handle, message, wParam, lParam);
    return 0;
}

void RegisterDialogClass()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    WNDCLASSW windowClass;
    windowClass.lpfnWndProc = DialogWindowProcedure;
    windowClass.lpszClassName = kDialogClass;
    RegisterClassW(&windowClass);
}

// Templates are found by number only, so a name given as a string yields null. That check, the
// template lookup and the class check all come before the first window is made, so these failures
// leave nothing to clean up.
HWND CreateFromTemplate(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM param)
{
    if (!IS_INTRESOURCE(templateName))
        return nullptr;
    const int id = static_cast<int>(reinterpret_cast<uintptr_t>(templateName));
    const DialogTemplate* dialogTemplate = FindDialogTemplate(instance, id);
    if (!dialogTemplate)
        return nullptr;
    // Every control class must exist before anything is created.
    for (int i = 0; i < dialogTemplate->controlCount; ++i)
        if (!GetClassInfoW(instance, dialogTemplate->controls[i].className, nullptr))
            return nullptr;
    RegisterDialogClass();
    HWND dialog = CreateWindowExW(0, kDialogClass, dialogTemplate->caption, WS_POPUP, 0, 0, dialogTemplate->width,
                                  dialogTemplate->height, parent, nullptr, instance, nullptr);
    Window* window = FindWindow(dialog);
    window->isDialog = true;
    window->id = id;
    for (int i = 0; i < dialogTemplate->controlCount; ++i) {
        const ControlTemplate& c = dialogTemplate->controls[i];
        // For a child window the menu argument carries the control's id.
        CreateWindowExW(0, c.className, c.text ? c.text : L"", c.style | WS_CHILD | WS_VISIBLE, c.x, c.y, c.width,
                        c.height, dialog, reinterpret_cast<HMENU>(static_cast<uintptr_t>(c.id)), instance, nullptr);
    }
    // The procedure sees no messages before WM_INITDIALOG, as with a real dialog.
    FindWindow(dialog)->dialogProcedure = procedure;
    HWND firstControl = window->children.empty() ? nullptr : window->children.front();
    // The procedure may destroy controls while handling this message, which is why the first one
    // is tested with IsWindow before it gets the focus.
    const LRESULT takesFocus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstControl), param);
    // A procedure that answers TRUE leaves the keyboard focus to the dialog manager, which gives it
    // to the control it handed over.
    if (takesFocus && firstControl && IsWindow(firstControl))
        SetFocus(firstControl);
    return dialog;
}

}  // namespace

bool IsDialogEnded(HWND dialog)
{
    // A dialog that no longer exists counts as ended, so callers need no separate check.
    const Window* window = FindWindow(dialog);
    return !window || window->ended;
}

int GetDialogTemplateId(HWND dialog)
{
    const Window* window = FindWindow(dialog);
    return window && window->isDialog ? window->id : 0;
}

}  // namespace Win32

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM param)
{
    HWND dialog = Win32::CreateFromTemplate(instance, templateName, parent, procedure, param);
    if (!dialog)
        return -1;
    const int templateId = Win32::GetDialogTemplateId(dialog);
    // The procedure may have ended the dialog during WM_INITDIALOG, and then no user is asked.
    // With no user, or in quiet mode, an open dialog falls through to IDCANCEL.
    if (!Win32::IsDialogEnded(dialog) && Win32::GetUser() && !Win32::GetQuietMode())
        Win32::GetUser()->DriveDialog(dialog, templateId);
    if (!Win32::IsDialogEnded(dialog))
        EndDialog(dialog, IDCANCEL);
    // The result lives in the window's record, so it must be read before DestroyWindow. If the
    // record is already gone, the answer is IDCANCEL.
    const INT_PTR result = Win32::FindWindow(dialog) ? Win32::FindWindow(dialog)->result : INT_PTR{IDCANCEL};
    DestroyWindow(dialog);
    return result;
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM param)
{
    return Win32::CreateFromTemplate(instance, templateName, parent, procedure, param);
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    Win32::Window* window = Win32::FindWindow(dialog);
    if (!window || !window->isDialog)
        return FALSE;
    // Calling this again before the dialog is destroyed replaces the earlier result.
    window->ended = true;
    window->result = result;
    return TRUE;
}

BOOL CenterWindow(HWND window, HWND over)
{
    RECT rect;
    RECT target;
    if (!over)
        over = GetParent(window);
    if (!GetWindowRect(window, &rect) || !GetWindowRect(over, &target))
        return FALSE;
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    // Half the spare width goes on each side: a window 200 wide over one from 100 to 500 lands at
    // 100 + (400 - 200) / 2 = 200. A window wider than its target sticks out equally on both
    // sides.
    const LONG x = target.left + ((target.right - target.left) - width) / 2;
    const LONG y = target.top + ((target.bottom - target.top) - height) / 2;
    // SWP_NOSIZE makes the two zeros mean nothing, so the window keeps its size.
    return SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

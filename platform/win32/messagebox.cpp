/*
 * Passes a message box to the current user object, or answers it at once with a default.
 */
#include "platform/win32/messagebox.h"

#include "platform/win32/user.h"

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    // Strips the icon bits: 0x24, a yes/no box with a question icon, becomes 0x4.
    const UINT kind = type & MB_TYPEMASK;
    const int defaultAnswer = (kind == MB_YESNO || kind == MB_YESNOCANCEL) ? IDYES : IDOK;
    Win32::IUser* user = Win32::GetUser();
    if (!user || Win32::GetQuietMode())
        return defaultAnswer;
    return user->AnswerMessageBox(owner, text ? text : L"", caption ? caption : L"Error", type);
}

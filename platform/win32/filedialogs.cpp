/*
 * Answers the open and save dialogs by handing title, filter and starting path to the current user
 * object and copying the path it leaves back into the caller's buffer.
 */
#include "platform/win32/filedialogs.h"

#include <algorithm>
#include <string>

#include "platform/win32/user.h"

namespace {

// The filter's pairs, separated by '|' for the user's eyes.
std::wstring FilterText(LPCWSTR filter)
{
    std::wstring text;
    // Stepping by length plus one lands on the next text, or on the empty one that ends the list.
    for (LPCWSTR p = filter; p && *p; p += std::wcslen(p) + 1) {
        if (!text.empty())
            text += L'|';
        text += p;
    }
    return text;
}

BOOL Ask(OPENFILENAMEW* request, bool save)
{
    Win32::IUser* user = Win32::GetUser();
    if (!request || !request->lpstrFile || request->nMaxFile == 0 || !user || Win32::GetQuietMode())
        return FALSE;
    std::wstring path = request->lpstrFile;
    // The user sees where the dialog starts.
    if (path.empty() && request->lpstrInitialDir && *request->lpstrInitialDir)
        path = std::wstring(request->lpstrInitialDir) + L'/';
    if (!user->AnswerFileDialog(save, request->lpstrTitle ? request->lpstrTitle : L"", FilterText(request->lpstrFilter),
                                path))
        return FALSE;
    // The ending zero needs room too: with nMaxFile 260, 259 characters fit and 260 fail, leaving
    // the buffer untouched.
    if (path.size() + 1 > request->nMaxFile)
        return FALSE;
    std::copy(path.begin(), path.end(), request->lpstrFile);
    request->lpstrFile[path.size()] = 0;
    return TRUE;
}

}  // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* request) { return Ask(request, false); }
BOOL GetSaveFileNameW(OPENFILENAMEW* request) { return Ask(request, true); }

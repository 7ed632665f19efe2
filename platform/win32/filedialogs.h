#pragma once
// File open and save dialogs, answered by the user of platform/win32/user.h.

#include "platform/win32/windef.h"

enum : DWORD { OFN_OVERWRITEPROMPT = 0x2, OFN_PATHMUSTEXIST = 0x800, OFN_FILEMUSTEXIST = 0x1000 };

struct OPENFILENAMEW {
    DWORD lStructSize = sizeof(OPENFILENAMEW);
    HWND hwndOwner = nullptr;
    LPCWSTR lpstrFilter = nullptr;  // pairs of zero-terminated texts, ended by an empty one
    DWORD nFilterIndex = 0;
    LPWSTR lpstrFile = nullptr;     // in: the initial name; out: the chosen path
    DWORD nMaxFile = 0;
    LPCWSTR lpstrInitialDir = nullptr;
    LPCWSTR lpstrTitle = nullptr;
    DWORD Flags = 0;
    LPCWSTR lpstrDefExt = nullptr;
};

// FALSE for Cancel, in quiet mode, without a user, and when the path does not fit the buffer.
BOOL GetOpenFileNameW(OPENFILENAMEW* request);
BOOL GetSaveFileNameW(OPENFILENAMEW* request);

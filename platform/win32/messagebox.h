#pragma once
// Message boxes, answered by the user of platform/win32/user.h.

#include "platform/win32/windef.h"

enum : UINT {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_TYPEMASK = 0xF,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};

// Without a user or in quiet mode: IDOK for MB_OK and MB_OKCANCEL, IDYES for the yes/no kinds.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

#pragma once
// Dialogs from templates: the dialog window is created with its controls, gets WM_INITDIALOG and is
// then either driven by the user (modal) or left to the caller (modeless).

#include "platform/win32/windef.h"

// Modal: answers the EndDialog result; -1 when the template or one of its control classes is missing.
// A dialog the user leaves open ends with IDCANCEL.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM param);
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);

// Centres the window over the other (over its own parent when null).
BOOL CenterWindow(HWND window, HWND over);

namespace Win32 {
bool IsDialogEnded(HWND dialog);
// The template id a dialog was made from; 0 for other windows.
int GetDialogTemplateId(HWND dialog);
}  // namespace Win32

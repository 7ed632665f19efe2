#pragma once
// The standard controls, modelled without a screen: "EDIT", "BUTTON" (push button, check box,
// radio button, group box), "COMBOBOX", "LISTBOX" and "STATIC". Their state answers the usual
// messages; user actions are the testing helpers in platform/win32/testing/.

#include "platform/win32/windef.h"

enum : DWORD {
    BS_PUSHBUTTON = 0x0,
    BS_DEFPUSHBUTTON = 0x1,
    BS_CHECKBOX = 0x2,
    BS_AUTOCHECKBOX = 0x3,
    BS_RADIOBUTTON = 0x4,
    BS_GROUPBOX = 0x7,
    BS_AUTORADIOBUTTON = 0x9,
    BS_TYPEMASK = 0xF,
    CBS_DROPDOWNLIST = 0x3,
};

enum : UINT {
    BM_GETCHECK = 0x00F0,
    BM_SETCHECK = 0x00F1,
    BM_CLICK = 0x00F5,
    BM_GETIMAGE = 0x00F6,
    BM_SETIMAGE = 0x00F7,
    STM_SETIMAGE = 0x0172,
    STM_GETIMAGE = 0x0173,
    CB_ADDSTRING = 0x0143,
    CB_DELETESTRING = 0x0144,
    CB_GETCOUNT = 0x0146,
    CB_GETCURSEL = 0x0147,
    CB_GETLBTEXT = 0x0148,
    CB_GETLBTEXTLEN = 0x0149,
    CB_INSERTSTRING = 0x014A,
    CB_RESETCONTENT = 0x014B,
    CB_SETCURSEL = 0x014E,
    CB_GETITEMDATA = 0x0150,
    CB_SETITEMDATA = 0x0151,
    CB_FINDSTRINGEXACT = 0x0158,
    LB_ADDSTRING = 0x0180,
    LB_INSERTSTRING = 0x0181,
    LB_DELETESTRING = 0x0182,
    LB_RESETCONTENT = 0x0184,
    LB_SETCURSEL = 0x0186,
    LB_GETCURSEL = 0x0188,
    LB_GETTEXT = 0x0189,
    LB_GETTEXTLEN = 0x018A,
    LB_GETCOUNT = 0x018B,
    LB_FINDSTRINGEXACT = 0x01A2,
    LB_GETITEMDATA = 0x0199,
    LB_SETITEMDATA = 0x019A,
};

// Notification codes, in the high word of WM_COMMAND's wParam.
enum : WORD { BN_CLICKED = 0, CBN_SELCHANGE = 1, LBN_SELCHANGE = 1, EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300 };

enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1, CB_ERR = -1, LB_ERR = -1 };
enum : UINT { IMAGE_BITMAP = 0, IMAGE_ICON = 1, IMAGE_CURSOR = 2 };

// WM_NOTIFY's header, and the tooltip text request a control sends its parent.
struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};
constexpr UINT TTN_GETDISPINFOW = static_cast<UINT>(-530);
struct NMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText = nullptr;  // the answer: points at szText or at text of the parent's own
    WCHAR szText[80] = {};
    HINSTANCE hinst = nullptr;
    UINT uFlags = 0;
    LPARAM lParam = 0;
};

BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

namespace Win32 {
// Registers the control classes once; window creation calls it.
void RegisterControlClasses();
}  // namespace Win32

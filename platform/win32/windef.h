/*
 * Gives code written for the Windows API the names it expects, with fixed-width integers in place
 * of the Windows types. The packing helpers put two 16-bit values into one message parameter and
 * take them out again. WPARAM is unsigned and LPARAM signed, both as wide as a pointer, so a
 * message can also carry an address. The constants keep their Windows values.
 */
#pragma once
// The basic types, handle types and message numbers of the Windows API subset. Handles are opaque
// ids: a window or GDI handle is a number handed out by this library, a module handle is the load
// address of the module, as on Windows.

#include <cstdint>

#include "platform/win32/handles.h"

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using LPCSTR = const char*;
using COLORREF = uint32_t;
using ATOM = uint16_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define CALLBACK
#define WINAPI

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Members start at zero, so a plain declaration is already a valid point.
struct POINT {
    LONG x = 0;
    LONG y = 0;
};

// Right and bottom are edges, not sizes: the width is right - left.
struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

constexpr WORD LOWORD(uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
// Bits above the lower 32 are dropped, so a 64-bit parameter yields only its second 16-bit word.
constexpr WORD HIWORD(uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16); }
constexpr LPARAM MAKELPARAM(WORD low, WORD high)
{
    // Joining as unsigned 32-bit values keeps a high word of 0x8000 or more from shifting into a
    // sign bit. With low 0xFFFB and high 300 (0x012C) the result is 0x012CFFFB.
    return static_cast<LPARAM>(static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16));
}
// Mouse coordinates are signed 16-bit values.
constexpr int GET_X_LPARAM(LPARAM value) { return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(value))); }
// The cast to int16_t restores the sign: 0xFFFB becomes -5, as happens left of or above the
// origin.
constexpr int GET_Y_LPARAM(LPARAM value) { return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(value))); }
// A resource id passed where a name is expected.
inline LPCWSTR MAKEINTRESOURCEW(int id) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(id))); }
// Ids fit in 16 bits, so a pointer value below 0x10000 is taken as an id and not read as text.
// Null passes this test too.
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }
constexpr COLORREF RGB(int r, int g, int b)
{
    // Red is in the lowest byte: RGB(255, 128, 0) is 0x000080FF. Each part is masked, so 256 wraps
    // to 0 instead of spilling into the next colour.
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

enum : UINT {
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_GETTEXTLENGTH = 0x000E,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_SHOWWINDOW = 0x0018,
    WM_NOTIFY = 0x004E,
    WM_NCDESTROY = 0x0082,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    // Numbers from here up to 0x7FFF are left to each window class for its own messages.
    WM_USER = 0x0400,
};

// The numbering starts at 1, so 0 is not a button.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// Each style is a single bit, to be combined with |. WS_POPUP is the top bit, which needs the
// unsigned type.
enum : DWORD {
    WS_CHILD = 0x40000000,
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_POPUP = 0x80000000,
};

// Negative indexes name the slots that every window has. The DWLP_ ones are byte offsets into a
// dialog's extra data, 8 apart to hold a 64-bit pointer each.
enum : int {
    GWLP_WNDPROC = -4,
    GWLP_HINSTANCE = -6,
    GWLP_ID = -12,
    GWL_STYLE = -16,
    GWL_EXSTYLE = -20,
    GWLP_USERDATA = -21,
    DWLP_MSGRESULT = 0,
    DWLP_DLGPROC = 8,
    DWLP_USER = 16,
};

// These flags switch parts of SetWindowPos off: the matching arguments are ignored, so a call with
// no flags both moves and resizes.
enum : UINT {
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOZORDER = 0x0004,
    SWP_NOACTIVATE = 0x0010,
};

enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5 };

// Registry calls return these codes directly, with 0 for success, so a result must not be tested
// as if it were a BOOL.
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_INVALID_HANDLE = 6,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_MORE_DATA = 234,
};

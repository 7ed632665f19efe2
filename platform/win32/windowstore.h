#pragma once
// The library's own view of a window: what windows.cpp, dialogs.cpp and controls.cpp share.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/gdi.h"
#include "platform/win32/windef.h"

namespace Win32 {

struct Window {
    HWND handle = nullptr;
    std::wstring className;  // as registered
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;
    std::vector<HWND> children;
    int id = 0;
    std::wstring text;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect;
    LONG_PTR userData = 0;
    std::map<int, LONG_PTR> dialogLongs;  // DWLP_* slots of dialogs
    int invalidations = 0;
    bool needsPaint = false;
    std::vector<DrawCall> drawing;
    bool destroying = false;

    // Dialogs.
    DLGPROC dialogProcedure = nullptr;
    bool isDialog = false;
    bool ended = false;
    INT_PTR result = 0;

    // Controls: list items with their data, the selection, the check state and the image.
    std::vector<std::wstring> items;
    std::vector<LONG_PTR> itemData;
    int selection = -1;
    int check = 0;
    LONG_PTR image = 0;
};

Window* FindWindow(HWND handle);

}  // namespace Win32

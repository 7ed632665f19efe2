#pragma once
// Resources carried as data inside a module: string tables, dialog templates with their controls,
// bitmaps and cursors. A module publishes its table under the C symbol "Win32ResourceTable"
// (WIN32_RESOURCE_TABLE below); a module that cannot export it (a test program) registers it.
// Lookups take the module handle, as LoadStringW and its neighbours do.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/windef.h"

namespace Win32 {

struct StringResource {
    int id;
    const wchar_t* text;
};

struct ControlTemplate {
    int id;
    const wchar_t* className;  // "EDIT", "BUTTON", "COMBOBOX", "LISTBOX", "STATIC" or a registered class
    const wchar_t* text;
    DWORD style;
    int16_t x, y, width, height;  // dialog units
};

struct DialogTemplate {
    int id;
    const wchar_t* caption;
    int16_t width, height;  // dialog units
    const ControlTemplate* controls;
    int controlCount;
};

// Pixels are 32-bit BGRA rows, top to bottom; null pixels stand for a uniform colour.
struct BitmapResource {
    int id;
    int width, height;
    const uint32_t* pixels;
    uint32_t fill;
};

struct CursorResource {
    int id;
    int width, height;
    int hotspotX, hotspotY;
};

struct ResourceTable {
    const StringResource* strings;
    int stringCount;
    const DialogTemplate* dialogs;
    int dialogCount;
    const BitmapResource* bitmaps;
    int bitmapCount;
    const CursorResource* cursors;
    int cursorCount;
};

// The table of a module: the registered one, else the module's exported symbol; null when none.
const ResourceTable* FindResourceTable(HINSTANCE module);
void RegisterResourceTable(HINSTANCE module, const ResourceTable* table);

const DialogTemplate* FindDialogTemplate(HINSTANCE module, int id);
const BitmapResource* FindBitmap(HINSTANCE module, int id);
const CursorResource* FindCursor(HINSTANCE module, int id);

// What a GDI bitmap handle holds; null for an unknown or deleted handle.
struct BitmapInfo {
    int width = 0;
    int height = 0;
    int resourceId = 0;
    const uint32_t* pixels = nullptr;  // the resource's BGRA rows; null for a uniform fill
    uint32_t fill = 0;
    // The rows of a bitmap made from a device-independent bitmap, which pixels points into.
    std::shared_ptr<std::vector<uint32_t>> owned;
};
const BitmapInfo* GetBitmapInfo(HBITMAP bitmap);
int GetGdiObjectCount();

}  // namespace Win32

#define WIN32_RESOURCE_TABLE_SYMBOL "Win32ResourceTable"
// Defines the exported resource table of a module: WIN32_RESOURCE_TABLE = { strings, count, ... };
#define WIN32_RESOURCE_TABLE extern "C" __attribute__((visibility("default"))) const ::Win32::ResourceTable Win32ResourceTable

// Copies the string into the buffer, at most capacity - 1 units and a zero; answers the units
// copied, 0 for a missing string. A capacity of 0 stores a pointer to the read-only text instead.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int capacity);

enum : UINT { LR_DEFAULTCOLOR = 0x0, LR_SHARED = 0x8000 };
// System cursors (IDC_*) take a null module.
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_HAND MAKEINTRESOURCEW(32649)

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);
// Bitmaps (IMAGE_BITMAP) and cursors (IMAGE_CURSOR) by resource id.
void* LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags);
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
BOOL DeleteObject(HGDIOBJ object);

enum : int {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
};
HGDIOBJ GetStockObject(int kind);

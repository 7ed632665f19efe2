/*
 * Finds resources in per-module tables and hands out handles for them. A table is either
 * registered at run time or read from a symbol the module exports, and dialogs, bitmaps, cursors
 * and strings are all searched by number in it. Bitmaps loaded from a table or created from raw
 * pixels get a numbered entry in one store, which other drawing code reads through GetBitmapInfo
 * and DeleteObject erases. Cursor handles need no entry, being addresses of their descriptions.
 */
#include "platform/win32/resources.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/win32/gdi.h"
#include "platform/win32/modules.h"

namespace Win32 {
namespace {

// Guards the registered tables, not the bitmap store.
std::mutex& GetResourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<HINSTANCE, const ResourceTable*>& GetRegistered()
{
    static std::map<HINSTANCE, const ResourceTable*> tables;
    return tables;
}

struct ResourceGdiStore {
    std::map<uintptr_t, BitmapInfo> bitmaps;
    uintptr_t nextId = 0x20000;
};

ResourceGdiStore& GetGdi()
{
    // Never destroyed: handles may be released by other statics at exit.
    static ResourceGdiStore& store = *new ResourceGdiStore;
    return store;
}

// A linear search in which the first match wins; a null array counts as empty.
template <class T>
const T* FindById(const T* items, int count, int id)
{
    if (!items)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (items[i].id == id)
            return &items[i];
    return nullptr;
}

// Cursors are handles to their descriptions; system cursors to these.
const CursorResource kSystemCursors[] = {{32512, 32, 32, 0, 0}, {32515, 32, 32, 16, 16}, {32649, 32, 32, 8, 0}};

// Resources are known by number only, so a name given as text becomes -1.
int IdOf(LPCWSTR name) { return IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<uintptr_t>(name)) : -1; }

}  // namespace

// Keeps the pointer and makes no copy: the table must outlive its registration, which a null table
// ends.
void RegisterResourceTable(HINSTANCE module, const ResourceTable* table)
{
    std::lock_guard lock(GetResourceMutex());
    if (table)
        GetRegistered()[module] = table;
    else
        GetRegistered().erase(module);
}

const ResourceTable* FindResourceTable(HINSTANCE module)
{
    {
        // Released before GetProcAddress, which takes the module lock, so the two are never held
        // together. A registered table takes precedence over the exported one.
        std::lock_guard lock(GetResourceMutex());
        auto found = GetRegistered().find(module);
        if (found != GetRegistered().end())
            return found->second;
    }
    if (!module)
        return nullptr;
    return reinterpret_cast<const ResourceTable*>(GetProcAddress(module, WIN32_RESOURCE_TABLE_SYMBOL));
}

const DialogTemplate* FindDialogTemplate(HINSTANCE module, int id)
{
    const ResourceTable* table = FindResourceTable(module);
    return table ? FindById(table->dialogs, table->dialogCount, id) : nullptr;
}

const BitmapResource* FindBitmap(HINSTANCE module, int id)
{
    const ResourceTable* table = FindResourceTable(module);
    return table ? FindById(table->bitmaps, table->bitmapCount, id) : nullptr;
}

const CursorResource* FindCursor(HINSTANCE module, int id)
{
    // The 3 is the length of kSystemCursors and has to change with it.
    if (!module)
        return FindById(kSystemCursors, 3, id);
    const ResourceTable* table = FindResourceTable(module);
    return table ? FindById(table->cursors, table->cursorCount, id) : nullptr;
}

// The pointer stays valid until DeleteObject removes this bitmap; adding others does not move it.
const BitmapInfo* GetBitmapInfo(HBITMAP bitmap)
{
    auto& bitmaps = GetGdi().bitmaps;
    auto found = bitmaps.find(reinterpret_cast<uintptr_t>(bitmap));
    return found == bitmaps.end() ? nullptr : &found->second;
}

int GetGdiObjectCount() { return static_cast<int>(GetGdi().bitmaps.size()); }

}  // namespace Win32

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int capacity)
{
    const Win32::ResourceTable* table = Win32::FindResourceTable(module);
    const Win32::StringResource* found =
        table ? Win32::FindById(table->strings, table->stringCount, static_cast<int>(id)) : nullptr;
    if (!found || !found->text || !buffer)
        return 0;
    const std::wstring_view text(found->text);
    // With capacity 0 the buffer is taken as the address of a pointer and receives the resource's
    // own text, which must not be written to or freed.
    if (capacity == 0) {
        *reinterpret_cast<const wchar_t**>(buffer) = found->text;
        return static_cast<int>(text.size());
    }
    // Cancel with capacity 5 is cut to Canc plus the zero, and the answer is 4.
    const size_t count = std::min<size_t>(text.size(), static_cast<size_t>(capacity - 1));
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return static_cast<int>(count);
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name)
{
    const Win32::BitmapResource* resource = Win32::FindBitmap(module, Win32::IdOf(name));
    if (!resource)
        return nullptr;
    auto& gdi = Win32::GetGdi();
    const uintptr_t id = gdi.nextId++;
    // The pixels are borrowed from the resource table, so the module must stay loaded while the
    // bitmap is in use. The last field, null here, is the owner of pixels made at run time.
    gdi.bitmaps[id] = Win32::BitmapInfo{resource->width, resource->height, resource->id, resource->pixels, resource->fill, nullptr};
    return reinterpret_cast<HBITMAP>(id);
}

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name)
{
    const Win32::CursorResource* cursor = Win32::FindCursor(module, Win32::IdOf(name));
    return reinterpret_cast<HCURSOR>(const_cast<Win32::CursorResource*>(cursor));
}

void* LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int, int, UINT)
{
    // 0 asks for a bitmap and 2 for a cursor; the wanted size and the flags have no effect.
    if (type == 0)
        return LoadBitmapW(module, name);
    if (type == 2)
        return LoadCursorW(module, name);
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object)
{
    // Resource and DIB bitmaps live in the store here; any other object is passed on to the
    // drawing code.
    if (Win32::GetGdi().bitmaps.erase(reinterpret_cast<uintptr_t>(object)))
        return TRUE;
    return Win32::DeleteDrawingObject(object) ? TRUE : FALSE;
}

HGDIOBJ GetStockObject(int kind)
{
    // Stock objects live outside the table: deleting them does nothing.
    return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x100 + kind));
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO*, UINT)
{
    // The limits come before the height is negated, so the most negative value cannot overflow,
    // and they hold the pixel data to 16384 * 16384 * 4 bytes, or 1 GiB.
    if (!header || header->biBitCount != 32 || header->biCompression != BI_RGB || header->biWidth <= 0 ||
        header->biHeight == 0 || header->biWidth > 16384 || header->biHeight > 16384 || header->biHeight < -16384)
        return nullptr;
    const int width = header->biWidth;
    const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    // Starts as zeros, so a bitmap made without CBM_INIT is black.
    auto rows = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(width) * height, 0u);
    if (init & CBM_INIT) {
        // Without a separate pointer the pixels are expected directly behind the header.
        const auto* source = static_cast<const uint8_t*>(bits ? bits : static_cast<const void*>(header + 1));
        for (int y = 0; y < height; ++y) {
            // Positive heights store the bottom row first.
            const int from = header->biHeight > 0 ? height - 1 - y : y;
            // Rows of 32-bit pixels need no padding. With a positive height of 3, output row 0 is
            // read from stored row 2.
            const uint8_t* row = source + static_cast<size_t>(from) * width * 4;
            for (int x = 0; x < width; ++x) {
                // Bytes come as blue, green, red and an unused fourth: 10 20 30 FF in hex becomes
                // 0x00302010.
                const uint8_t* p = row + static_cast<size_t>(x) * 4;
                (*rows)[static_cast<size_t>(y) * width + x] =
                    static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
            }
        }
    }
    auto& gdi = Win32::GetGdi();
    const uintptr_t id = gdi.nextId++;
    // Holds rows twice, as the raw pointer for reading and as the shared owner that keeps the
    // pixels alive with the entry.
    Win32::BitmapInfo info{width, height, 0, rows->data(), 0, rows};
    gdi.bitmaps[id] = std::move(info);
    return reinterpret_cast<HBITMAP>(id);
}

HLOCAL LocalFree(HLOCAL memory)
{
    // The memory must come from malloc or its relatives; null is allowed.
    std::free(memory);
    return nullptr;
}

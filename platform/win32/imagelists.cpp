#include "platform/win32/imagelists.h"

#include <algorithm>
#include <map>

#include "platform/win32/gdi.h"
#include "platform/win32/resources.h"

namespace Win32 {
namespace {

struct ImageList {
    int width = 0;
    int height = 0;
    UINT flags = 0;
    int count = 0;
    std::vector<std::vector<uint32_t>> images;
};

struct Store {
    std::map<uintptr_t, ImageList> lists;
    uintptr_t nextId = 0x30000;
    int initCount = 0;
};

Store& GetStore()
{
    // Never destroyed: handles may be released by other statics at exit.
    static Store& store = *new Store;
    return store;
}

ImageList* Find(HIMAGELIST list)
{
    auto& lists = GetStore().lists;
    auto found = lists.find(reinterpret_cast<uintptr_t>(list));
    return found == lists.end() ? nullptr : &found->second;
}

}  // namespace

int GetCommonControlsInitCount() { return GetStore().initCount; }
int GetImageListCount() { return static_cast<int>(GetStore().lists.size()); }
UINT GetImageListFlags(HIMAGELIST list)
{
    const ImageList* found = Find(list);
    return found ? found->flags : 0;
}

std::vector<uint32_t> GetImagePixels(HIMAGELIST list, int index)
{
    const ImageList* found = Find(list);
    if (!found || index < 0 || index >= found->count)
        return {};
    return found->images[static_cast<size_t>(index)];
}

}  // namespace Win32

void InitCommonControls() { ++Win32::GetStore().initCount; }

HIMAGELIST ImageList_Create(int width, int height, UINT flags, int, int)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    auto& store = Win32::GetStore();
    const uintptr_t id = store.nextId++;
    store.lists[id] = Win32::ImageList{width, height, flags, 0};
    return reinterpret_cast<HIMAGELIST>(id);
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask)
{
    Win32::ImageList* found = Win32::Find(list);
    const Win32::BitmapInfo* bitmap = Win32::GetBitmapInfo(image);
    if (!found || !bitmap || bitmap->width < found->width)
        return -1;
    if ((found->flags & ILC_MASK) && mask && !Win32::GetBitmapInfo(mask))
        return -1;
    const int first = found->count;
    const int added = bitmap->width / found->width;
    // Images sit side by side in the bitmap; rows past the bitmap's height stay black.
    for (int k = 0; k < added; ++k) {
        std::vector<uint32_t> pixels(static_cast<size_t>(found->width) * found->height, 0);
        for (int y = 0; y < std::min(found->height, bitmap->height); ++y)
            for (int x = 0; x < found->width; ++x) {
                const size_t source = static_cast<size_t>(y) * bitmap->width + static_cast<size_t>(k * found->width + x);
                pixels[static_cast<size_t>(y) * found->width + x] =
                    (bitmap->pixels ? bitmap->pixels[source] : bitmap->fill) & 0x00FFFFFFu;
            }
        found->images.push_back(std::move(pixels));
    }
    found->count += added;
    return first;
}

int ImageList_GetImageCount(HIMAGELIST list)
{
    const Win32::ImageList* found = Win32::Find(list);
    return found ? found->count : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* width, int* height)
{
    const Win32::ImageList* found = Win32::Find(list);
    if (!found)
        return FALSE;
    if (width)
        *width = found->width;
    if (height)
        *height = found->height;
    return TRUE;
}

BOOL ImageList_Destroy(HIMAGELIST list) { return Win32::GetStore().lists.erase(reinterpret_cast<uintptr_t>(list)) ? TRUE : FALSE; }

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT)
{
    const Win32::ImageList* found = Win32::Find(list);
    if (!found || index < 0 || index >= found->count)
        return FALSE;
    Win32::DrawPixels(dc, x, y, found->width, found->height, found->images[static_cast<size_t>(index)]);
    return TRUE;
}

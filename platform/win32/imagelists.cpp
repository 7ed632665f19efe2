#include "platform/win32/imagelists.h"

#include <map>

#include "platform/win32/resources.h"

namespace Win32 {
namespace {

struct ImageList {
    int width = 0;
    int height = 0;
    UINT flags = 0;
    int count = 0;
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
    found->count += bitmap->width / found->width;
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

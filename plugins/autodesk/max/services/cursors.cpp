#include "plugins/autodesk/max/services/cursors.h"

#include <map>
#include <mutex>

#include "nativetools/assert.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/win32/imagelists.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/services/pluginmodule.h"

namespace Tavrin::Plugins {
namespace {

struct ImageListRow {
    int width, height, images, bitmap, mask;
};

constexpr ImageListRow kImageListRows[17] = {
    {50, 50, 12, 101, 0}, {50, 50, 6, 122, 0}, {50, 50, 6, 114, 0},    {32, 32, 8, 188, 0},  {32, 32, 6, 505, 0},
    {32, 32, 6, 115, 0},  {32, 32, 6, 116, 0}, {26, 26, 6, 112, 0},    {32, 32, 4, 119, 0},  {32, 32, 16, 120, 0},
    {50, 50, 4, 121, 0},  {12, 12, 7, 156, 157}, {16, 16, 4, 158, 159}, {32, 16, 1, 161, 162}, {32, 32, 6, 160, 0},
    {50, 50, 6, 203, 0},  {16, 16, 1, 503, 0},
};

HINSTANCE Module()
{
    Autodesk::Max::Kavrilon::GetResourceTable();
    return Autodesk::Max::Kavrilon::ModuleHandle();
}

}  // namespace

HCURSOR GetCursorIcon(int kind)
{
    // Resource cursors by kind; negative ids are system cursors. Kinds 3 and 4 share one.
    static const std::map<int, int> kinds = {{0, 118},     {1, 120},     {2, 119},     {3, 114},  {4, 114},
                                             {6, 115},     {7, 116},     {8, 117},     {10, -32649}, {11, -32512},
                                             {12, -32515}, {13, 113}};
    static std::map<int, HCURSOR> cache;
    auto found = kinds.find(kind);
    if (found == kinds.end()) {
        Detail::ReportCheck(TAVRIN_SOURCE_LOCATION, "", fmt::format("Unknown cursor kind {}", kind));
        return nullptr;
    }
    HCURSOR& cursor = cache[found->second];
    if (!cursor)
        cursor = found->second < 0 ? LoadCursorW(nullptr, MAKEINTRESOURCEW(-found->second))
                                   : LoadCursorW(Module(), MAKEINTRESOURCEW(found->second));
    return cursor;
}

ButtonImageLists& GetButtonImageLists()
{
    // Destroyed with the plug-in.
    struct Lists {
        ButtonImageLists lists{};
        ~Lists()
        {
            for (HIMAGELIST list : lists)
                if (list)
                    ImageList_Destroy(list);
        }
    };
    static Lists lists;
    return lists.lists;
}

HIMAGELIST GetButtonImageList(ButtonImageLists& lists, int index)
{
    if (!TAVRIN_CHECK(index >= 0 && index < 17))
        return nullptr;
    HIMAGELIST& list = lists[static_cast<size_t>(index)];
    if (list)
        return list;
    const ImageListRow& row = kImageListRows[index];
    list = ImageList_Create(row.width, row.height, ILC_COLOR32 | (row.mask ? UINT{ILC_MASK} : 0u), row.images, 0);
    HBITMAP image = LoadBitmapW(Module(), MAKEINTRESOURCEW(row.bitmap));
    HBITMAP mask = row.mask ? LoadBitmapW(Module(), MAKEINTRESOURCEW(row.mask)) : nullptr;
    ImageList_Add(list, image, mask);
    DeleteObject(image);
    DeleteObject(mask);
    return list;
}

void SetIconButtonImage(ButtonImageLists& lists, HWND dialog, int controlId)
{
    ICustButton* button = GetICustButton(GetDlgItem(dialog, controlId));
    if (!button)
        return;
    button->SetImage(GetButtonImageList(lists, 16), 0, 0, 0, 0, 16, 16);
    ReleaseICustButton(button);
}

}  // namespace Tavrin::Plugins

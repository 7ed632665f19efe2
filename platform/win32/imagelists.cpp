/*
 * Keeps image lists in one process-wide map from handle number to image data. Adding cuts a bitmap
 * strip into separate pixel arrays, one per image, so drawing and pixel queries later work by
 * index without going back to the source bitmap. The calls that take a list resolve the handle in
 * the map first and answer null, zero, -1, FALSE or an empty result when it is not there.
 * Destroying a list erases its entry and the pixel copies with it.
 */
#include "platform/win32/imagelists.h"

#include <algorithm>
#include <map>

#include "platform/win32/gdi.h"
#include "platform/win32/resources.h"

namespace Win32 {
namespace {

// The images and masks vectors run in parallel: both hold count entries, and drawing uses one
// index for both.
struct ImageList {
    int width = 0;
    int height = 0;
    UINT flags = 0;
    int count = 0;
    std::vector<std::vector<uint32_t>> images;
    std::vector<std::vector<uint8_t>> masks;  // per image: 1 where it shows; empty for no mask
};

// The pixel of image k at (x, y) in a strip of images side by side; black past the strip's rows.
uint32_t StripPixel(const BitmapInfo& strip, int k, int width, int x, int y)
{
    if (y >= strip.height)
        return 0;
    // Steps k whole images to the right within row y. In a strip 64 wide with images 16 wide,
    // pixel (3, 1) of image 2 is at 1 * 64 + 2 * 16 + 3 = 99.
    const size_t at = static_cast<size_t>(y) * strip.width + static_cast<size_t>(k * width + x);
    // A bitmap without pixel data counts as one solid colour. The top byte is cleared so that it
    // cannot disturb the mask's comparison with zero.
    return (strip.pixels ? strip.pixels[at] : strip.fill) & 0x00FFFFFFu;
}

struct ImageListStore {
    std::map<uintptr_t, ImageList> lists;
    uintptr_t nextId = 0x30000;
    int initCount = 0;
};

ImageListStore& GetImageListStore()
{
    // Never destroyed: handles may be released by other statics at exit.
    static ImageListStore& store = *new ImageListStore;
    return store;
}

// The pointer refers into the map and stays valid while other lists come and go, until this list
// itself is destroyed.
ImageList* Find(HIMAGELIST list)
{
    auto& lists = GetImageListStore().lists;
    auto found = lists.find(reinterpret_cast<uintptr_t>(list));
    return found == lists.end() ? nullptr : &found->second;
}

}  // namespace

int GetCommonControlsInitCount() { return GetImageListStore().initCount; }
int GetImageListCount() { return static_cast<int>(GetImageListStore().lists.size()); }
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

void InitCommonControls() { ++Win32::GetImageListStore().initCount; }

HIMAGELIST ImageList_Create(int width, int height, UINT flags, int, int)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    auto& store = Win32::GetImageListStore();
    // Numbers only count up, so the handle of a destroyed list never comes to mean a newer one.
    const uintptr_t id = store.nextId++;
    store.lists[id] = Win32::ImageList{width, height, flags, 0, {}, {}};
    return reinterpret_cast<HIMAGELIST>(id);
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask)
{
    Win32::ImageList* found = Win32::Find(list);
    const Win32::BitmapInfo* bitmap = Win32::GetBitmapInfo(image);
    // A bitmap narrower than one image is refused, so a successful call adds at least one.
    if (!found || !bitmap || bitmap->width < found->width)
        return -1;
    const Win32::BitmapInfo* maskBitmap = mask ? Win32::GetBitmapInfo(mask) : nullptr;
    if ((found->flags & ILC_MASK) && mask && !maskBitmap)
        return -1;
    // A mask given to a list created without ILC_MASK is ignored rather than refused.
    const bool masked = (found->flags & ILC_MASK) && maskBitmap;
    const int first = found->count;
    // Columns left over at the right are dropped: a bitmap 70 wide in a list of width 16 gives 4
    // images and leaves 6 columns unused.
    const int added = bitmap->width / found->width;
    const size_t size = static_cast<size_t>(found->width) * found->height;
    for (int k = 0; k < added; ++k) {
        std::vector<uint32_t> pixels(size);
        // Black mask pixels show the image; white ones let the background through.
        std::vector<uint8_t> shows(masked ? size : 0);
        for (int y = 0; y < found->height; ++y)
            for (int x = 0; x < found->width; ++x) {
                const size_t at = static_cast<size_t>(y) * found->width + x;
                pixels[at] = Win32::StripPixel(*bitmap, k, found->width, x, y);
                if (masked)
                    shows[at] = Win32::StripPixel(*maskBitmap, k, found->width, x, y) == 0;
            }
        found->images.push_back(std::move(pixels));
        // Pushed even when empty, which keeps the masks in step with the images.
        found->masks.push_back(std::move(shows));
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

BOOL ImageList_Destroy(HIMAGELIST list) { return Win32::GetImageListStore().lists.erase(reinterpret_cast<uintptr_t>(list)) ? TRUE : FALSE; }

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT)
{
    const Win32::ImageList* found = Win32::Find(list);
    if (!found || index < 0 || index >= found->count)
        return FALSE;
    const size_t i = static_cast<size_t>(index);
    Win32::DrawPixels(dc, x, y, found->width, found->height, found->images[i], found->masks[i]);
    return TRUE;
}

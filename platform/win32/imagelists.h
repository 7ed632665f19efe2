#pragma once
// Common controls: initialisation and image lists. An image list keeps a copy of each image it
// was given and draws it into a device context (recorded like any other GDI call).

#include <cstdint>
#include <vector>

#include "platform/win32/windef.h"

enum : UINT { ILC_MASK = 0x1, ILC_COLOR32 = 0x20 };
enum : UINT { ILD_NORMAL = 0x0, ILD_TRANSPARENT = 0x1 };

void InitCommonControls();
HIMAGELIST ImageList_Create(int width, int height, UINT flags, int initial, int grow);
// Adds as many images as the bitmap's width holds; answers the index of the first, -1 on failure.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* width, int* height);
BOOL ImageList_Destroy(HIMAGELIST list);
// Draws image index at (x, y); FALSE for an unknown list or index.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

namespace Win32 {
int GetCommonControlsInitCount();
int GetImageListCount();
UINT GetImageListFlags(HIMAGELIST list);
// Image index of the list as 0x00RRGGBB pixels, rows top to bottom; empty when there is none.
std::vector<uint32_t> GetImagePixels(HIMAGELIST list, int index);
}  // namespace Win32

#pragma once
// Common controls: initialisation and image lists (images counted, nothing drawn).

#include "platform/win32/windef.h"

enum : UINT { ILC_MASK = 0x1, ILC_COLOR32 = 0x20 };

void InitCommonControls();
HIMAGELIST ImageList_Create(int width, int height, UINT flags, int initial, int grow);
// Adds as many images as the bitmap's width holds; answers the index of the first, -1 on failure.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* width, int* height);
BOOL ImageList_Destroy(HIMAGELIST list);

namespace Win32 {
int GetCommonControlsInitCount();
int GetImageListCount();
UINT GetImageListFlags(HIMAGELIST list);
}  // namespace Win32

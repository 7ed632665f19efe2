#pragma once
// GDI drawing without a screen. Device contexts of windows record every call (pens, brushes,
// lines, polygons, rectangles, text, bitmaps) in order, per window, with the pen, brush and text
// colour in effect; a recording can be rasterized into an image and written as PNG, so painting
// code can be asserted exactly and looked at.
//
//   SendMessageW(window, WM_PAINT, 0, 0);               // the procedure's BeginPaint starts afresh
//   const auto& calls = Win32::GetDrawing(window);       // assert on the recorded calls
//   Win32::WritePng(Win32::RasterizeWindow(window), "window.png");

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/resources.h"  // DeleteObject of the objects made here
#include "platform/win32/windef.h"

enum : int { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_NULL = 5 };
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : DWORD { SRCCOPY = 0x00CC0020 };
enum : UINT { RDW_INVALIDATE = 0x1, RDW_ERASE = 0x4, RDW_UPDATENOW = 0x100 };

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = FALSE;
    RECT rcPaint;
};

// A window's paint: BeginPaint starts the window's recording afresh (a paint draws it all).
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// A window's context outside painting: its calls are added to the window's recording.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A memory context; a bitmap selected into it is the source of BitBlt. Nothing is recorded.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// Answers the object of the same kind selected before; null for an unknown context or object.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Pushes the selected objects, colours, modes and position; answers the new depth (0 on failure).
int SaveDC(HDC dc);
// A positive level restores that saved state, a negative one counts back from the latest; the
// states above it are dropped.
BOOL RestoreDC(HDC dc, int savedDC);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// Draws from the current position to (x, y), which is left out, and moves there.
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
// Filled with the brush (alternate rule) and outlined with the pen.
BOOL Polygon(HDC dc, const POINT* points, int count);
// The right and bottom edges are left out, as in GDI.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);

// Device-independent bitmaps: a header, then (for 32 bits a pixel) blue, green, red and a spare
// byte per pixel, rows from the bottom when the height is positive.
struct BITMAPINFOHEADER {
    DWORD biSize = sizeof(BITMAPINFOHEADER);
    LONG biWidth = 0;
    LONG biHeight = 0;
    WORD biPlanes = 1;
    WORD biBitCount = 32;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};
struct RGBQUAD {
    BYTE rgbBlue = 0;
    BYTE rgbGreen = 0;
    BYTE rgbRed = 0;
    BYTE rgbReserved = 0;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
using PBITMAPINFO = BITMAPINFO*;
enum : DWORD { BI_RGB = 0, CBM_INIT = 0x4 };
enum : UINT { DIB_RGB_COLORS = 0 };
// A bitmap of the DIB's pixels (32 bits a pixel, uncompressed); null for any other form. The
// pixels follow the header at bits, or directly after the header when bits is null.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage);
// Memory a DIB of the host's bitmaps was handed out in.
using HLOCAL = void*;
HLOCAL LocalFree(HLOCAL memory);

BOOL RedrawWindow(HWND window, const RECT* update, void* region, UINT flags);
// Sends WM_PAINT when the window was invalidated since its last paint.
BOOL UpdateWindow(HWND window);

namespace Win32 {

struct Pen {
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct Brush {
    bool null = false;
    COLORREF color = RGB(255, 255, 255);
};

struct DrawCall {
    enum Kind { Line, Polyline, Polygon, Rectangle, FillRect, Text, Bitmap } kind = Line;
    std::vector<POINT> points;  // Line: from, to; Rectangle and FillRect: top-left, bottom-right
    Pen pen;
    Brush brush;
    std::wstring text;
    COLORREF textColor = 0;
    bool opaqueText = true;
    COLORREF textBackground = RGB(255, 255, 255);
    // Bitmap: width x height pixels (0x00RRGGBB) placed at points[0]; where shows is not empty,
    // only the pixels it marks 1 are drawn.
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> shows;
};

// The window's calls since its last BeginPaint; empty for a window that never drew.
const std::vector<DrawCall>& GetDrawing(HWND window);
void ClearDrawing(HWND window);
// Pens, brushes and contexts alive, for leak checks.
int GetDrawingObjectCount();
int GetDeviceContextCount();
// DeleteObject's part for pens and brushes; stock objects are never deleted.
bool DeleteDrawingObject(HGDIOBJ object);
// The colour of a solid brush, stock or made; fallback for anything else.
COLORREF GetBrushColor(HGDIOBJ brush, COLORREF fallback);
// Copies an image into the context as a bitmap call (what image lists draw); where shows is
// given, only its pixels marked 1 are drawn.
void DrawPixels(HDC dc, int x, int y, int width, int height, const std::vector<uint32_t>& pixels,
                const std::vector<uint8_t>& shows = {});

// Pixels are 0x00RRGGBB, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Image Rasterize(const std::vector<DrawCall>& calls, int width, int height, COLORREF background);
// The window's recording over its client area, on its class background (white without one),
// with its visible children's pictures over it at their places (a dialog with its controls).
Image RasterizeWindow(HWND window);
// An 8-bit RGB PNG (uncompressed deflate blocks: no library needed to write it).
std::vector<uint8_t> EncodePng(const Image& image);
bool WritePng(const Image& image, const std::string& path);

}  // namespace Win32

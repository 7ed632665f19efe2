/*
 * Counts how often the host palette is plugged and restored, without selecting anything into the
 * device context, and draws a one-pixel two-colour frame with GDI pens.
 */
#include "platform/max/customui/hostgdi.h"

#include "platform/win32/gdi.h"

namespace {
// There is no screen palette here: the handle only stands for "the palette before".
HPALETTE const kSystemPalette = reinterpret_cast<HPALETTE>(static_cast<uintptr_t>(0x5A1E));
constexpr COLORREF kFrameShadow = RGB(64, 64, 64);
constexpr COLORREF kFrameLight = RGB(255, 255, 255);
}  // namespace

HPALETTE GPort::PlugPalette(HDC dc)
{
    if (!dc)
        return nullptr;
    ++plugged_;
    return kSystemPalette;
}

void GPort::RestorePalette(HDC dc, HPALETTE old)
{
    if (dc && old == kSystemPalette && plugged_ > 0)
        --plugged_;
}

GPort* GetGPort()
{
    static GPort port;
    return &port;
}

void WhiteRect3D(HDC dc, RECT rect, BOOL in)
{
    HPEN shadow = CreatePen(PS_SOLID, 1, kFrameShadow);
    HPEN light = CreatePen(PS_SOLID, 1, kFrameLight);
    const int right = rect.right - 1, bottom = rect.bottom - 1;
    HGDIOBJ old = SelectObject(dc, in ? shadow : light);
    MoveToEx(dc, rect.left, bottom, nullptr);
    LineTo(dc, rect.left, rect.top);
    LineTo(dc, right, rect.top);
    SelectObject(dc, in ? light : shadow);
    LineTo(dc, right, bottom);
    // LineTo leaves out its end point, so going to left - 1 paints the corner at left: for a rect
    // from 0 to 10 it covers x 9 down to 0.
    LineTo(dc, rect.left - 1, bottom);
    // A pen can't be deleted while it is selected, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(shadow);
    DeleteObject(light);
}

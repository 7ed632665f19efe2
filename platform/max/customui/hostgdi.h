#pragma once
// The host's drawing helpers for hand-painted controls: its palette, plugged into a device context
// while a rollout is open, and the white 3D frame around a control.

#include "platform/win32/windef.h"

using HPALETTE = struct HPALETTE__*;

class GPort {
public:
    // Selects the host palette into the context; answers the palette it replaced.
    HPALETTE PlugPalette(HDC dc);
    void RestorePalette(HDC dc, HPALETTE old);
    // Palettes plugged and not yet restored, for balance checks.
    int PluggedCount() const { return plugged_; }

private:
    int plugged_ = 0;
};

GPort* GetGPort();

// A one-pixel 3D frame just inside rect: sunken (in) has its top and left edges dark and its
// bottom and right edges white, raised the other way round.
void WhiteRect3D(HDC dc, RECT rect, BOOL in);

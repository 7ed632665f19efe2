/*
 * Packs a colour into one 32-bit word and clamps components in place.
 */
#include "platform/max/values/color.h"

#include <algorithm>
#include <cmath>

namespace {
// lround rounds halves away from zero: 0.5 gives 127.5, then 128.
int ToByte(float component) { return static_cast<int>(std::lround(std::clamp(component, 0.0f, 1.0f) * 255.0f)); }
}  // namespace

DWORD Color::toRGB() const { return DWORD(ToByte(r)) | (DWORD(ToByte(g)) << 8) | (DWORD(ToByte(b)) << 16); }

void Color::ClampMinMax()
{
    r = std::clamp(r, 0.0f, 1.0f);
    g = std::clamp(g, 0.0f, 1.0f);
    b = std::clamp(b, 0.0f, 1.0f);
}

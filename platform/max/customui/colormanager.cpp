/*
 * Serves interface colours by index from one process-wide table. The manager object holds no state
 * of its own, so a colour set through it is seen by every later lookup.
 */
#include "platform/max/customui/colormanager.h"

#include <array>

namespace {
// Greys and an orange highlight, close to the host's default dark scheme.
std::array<COLORREF, 16> colors = {RGB(68, 68, 68),   RGB(220, 220, 220), RGB(90, 90, 90),    RGB(40, 40, 40),
                                   RGB(255, 160, 40), RGB(120, 120, 120), RGB(30, 30, 30),    RGB(200, 200, 200),
                                   RGB(80, 80, 80),   RGB(150, 150, 150), RGB(255, 255, 255), RGB(0, 0, 0),
                                   RGB(100, 100, 160), RGB(160, 60, 60), RGB(60, 160, 60),   RGB(60, 60, 160)};
}  // namespace

COLORREF IColorManager::GetColor(int id) const
{
    // Valid ids run from 0 to 15; 16 or -1 gives black.
    return id >= 0 && id < static_cast<int>(colors.size()) ? colors[id] : RGB(0, 0, 0);
}

void IColorManager::SetColor(int id, COLORREF color)
{
    // An id outside the table is ignored.
    if (id >= 0 && id < static_cast<int>(colors.size()))
        colors[id] = color;
}

IColorManager* GetColorManager()
{
    static IColorManager manager;
    return &manager;
}

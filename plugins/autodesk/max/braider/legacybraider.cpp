#include "plugins/autodesk/max/braider/legacybraider.h"

LegacyBraider::LegacyBraider() { SetPreset(1); }

bool LegacyBraider::SetPreset(int preset)
{
    if (preset != 1)
        return false;
    static const BraidClump presetOne[3] = {
        {0.0f, 0.0f, 5.0f, 2.0f},
        {2.15984f, 4.71f, 5.0f, 2.0f},
        {-1.9635f, 2.36f, 5.0f, 2.0f},
    };
    clumps.SetCount(0);
    clumps.Append(3, presetOne);
    return true;
}

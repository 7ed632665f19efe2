#include "platform/max/values/interval.h"

namespace {
// 30 frames per second, the host's default.
int ticksPerFrame = TIME_TICKSPERSEC / 30;
}  // namespace

int GetTicksPerFrame() { return ticksPerFrame; }

void SetTicksPerFrame(int ticks)
{
    if (ticks > 0)
        ticksPerFrame = ticks;
}

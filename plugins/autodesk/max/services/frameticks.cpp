#include "plugins/autodesk/max/services/frameticks.h"

#include <algorithm>
#include <limits>

#include "nativetools/log.h"
#include "platform/max/values/interval.h"

namespace Tavrin::Plugins::Autodesk::Max {

bool FrameRangeFitsTicks(const char* exportName, int64_t fromFrame, int64_t toFrame, int64_t stepFrames)
{
    const int64_t ticksPerFrame = GetTicksPerFrame();
    const int64_t limit = std::numeric_limits<int32_t>::max();
    const int64_t lowest = std::min(fromFrame, toFrame);
    const int64_t highest = std::max(fromFrame, toFrame) + std::max<int64_t>(stepFrames, 1);
    if (lowest * ticksPerFrame >= -limit && highest * ticksPerFrame <= limit)
        return true;
    TAVRIN_LOG_ERROR("{}: frames {} to {} are outside the scene's time (frames {} to {} at {} ticks a frame)", exportName,
                     fromFrame, toFrame, -limit / ticksPerFrame, limit / ticksPerFrame - std::max<int64_t>(stepFrames, 1),
                     ticksPerFrame);
    return false;
}

}  // namespace Tavrin::Plugins::Autodesk::Max

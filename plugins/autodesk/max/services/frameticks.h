#pragma once
// Frame ranges a script or a dialog hands an export, checked before any work: the ticks of both
// ends must fit the host's time, or the loops over them would overflow.

#include <cstdint>

namespace Tavrin::Plugins::Autodesk::Max {

// True when frames from..to, and one step past to, are ticks the host's time holds; otherwise
// logs an error naming the export and the limit.
bool FrameRangeFitsTicks(const char* exportName, int64_t fromFrame, int64_t toFrame, int64_t stepFrames = 1);

}  // namespace Tavrin::Plugins::Autodesk::Max

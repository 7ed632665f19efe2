#pragma once
// Hit tests over what a graphics window recorded: each recorded primitive is drawn again into a
// picking window with the same camera, size, transform and colours.

#include <cstddef>
#include <vector>

#include "platform/max/viewport/graphicswindow.h"

struct RecordedHit {
    size_t call;      // index into the recording's calls
    DWORD distance;   // as GraphicsWindow::getHitDistance
};

// Draws one recorded primitive into target (which may be picking).
void ReplayCall(const GraphicsRecording& recording, const DrawCall& call, GraphicsWindow& target);
// The recorded primitives of source that the region hits, in recording order.
std::vector<RecordedHit> HitTestRecording(const GraphicsWindow& source, const HitRegion& region);

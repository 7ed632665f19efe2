#pragma once
// What the Edit Guides display reads of the rotate-strands mode while it drags: the mode writes it
// into the modifier it edits at the press and each move, and clears it on release or cancel.

#include "platform/max/values/point3.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

struct RotateStrandsDrag {
    bool active = false;
    // Object space.
    Point3 start;
    Point3 end;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

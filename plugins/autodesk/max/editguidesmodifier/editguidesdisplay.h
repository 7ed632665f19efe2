#pragma once
// What the Edit Guides display reads of the rotate-strands mode while it drags: the mode writes it
// at the press and each move and clears it on release or cancel.

#include "platform/max/values/point3.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class EditGuidesModifier;

struct RotateStrandsDrag {
    bool active = false;
    EditGuidesModifier* modifier = nullptr;
    // Object space.
    Point3 start;
    Point3 end;
};

// One drag at a time: the host edits one modifier.
RotateStrandsDrag& GetRotateStrandsDrag();

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

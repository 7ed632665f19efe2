#pragma once
// The classes of the table that this build can make, by row.

#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max {

// Null for a row whose class is not part of this build.
ClassFactory ClassFactoryOf(int index);

}  // namespace Tavrin::Plugins::Autodesk::Max

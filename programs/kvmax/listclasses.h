#pragma once
// kvmax --list-classes: the classes of a loaded plug-in directory, one tab-separated line each.

#include <iosfwd>

class DllDir;

namespace kvmax {

void ListClasses(DllDir& directory, std::ostream& out);

}  // namespace kvmax

#pragma once
// The function-publishing interfaces that class descriptors carry: what scripts see of a class
// (interface id, name, functions with their parameter and result types). The functions run on an
// instance's mix-in; the descriptor's copy only describes them.

#include <utility>
#include <vector>

#include "platform/max/fp/interface.h"

class ClassDesc;

namespace Tavrin::Plugins::Autodesk::Max {

// One published function as the tables write it: positional parameters only.
struct FunctionRow {
    int id;
    const wchar_t* name;
    ParamType2 result;
    std::vector<std::pair<const wchar_t*, ParamType2>> params;
};
std::vector<FPFunctionDef> Functions(const std::vector<FunctionRow>& rows);

// The interface of the class-table row index, owned by descriptor; null for a row without one.
// One object per row for the life of the process.
FPInterface* PublishedInterfaceOf(int index, ClassDesc* descriptor);

// The description of the interface id that descriptor publishes, for its classes' mix-ins; null
// without a descriptor or such an interface.
FPInterfaceDesc* PublishedDescriptionOf(ClassDesc* descriptor, Interface_ID id);

}  // namespace Tavrin::Plugins::Autodesk::Max

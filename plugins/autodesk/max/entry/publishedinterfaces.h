#pragma once
// The function-publishing interfaces that class descriptors carry: what scripts see of a class
// (interface id, name, functions with their parameter and result types). The functions run on an
// instance's mix-in; the descriptor's copy only describes them.

class ClassDesc;
class FPInterface;

namespace Tavrin::Plugins::Autodesk::Max {

// The interface of the class-table row index, owned by descriptor; null for a row without one.
// One object per row for the life of the process.
FPInterface* PublishedInterfaceOf(int index, ClassDesc* descriptor);

}  // namespace Tavrin::Plugins::Autodesk::Max

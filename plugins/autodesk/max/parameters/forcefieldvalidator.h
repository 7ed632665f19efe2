#pragma once
// The oscillator modifier's test of what may join its "forceFields" node list: space warps only,
// each once.

#include "plugins/autodesk/max/parameters/maxparametercontainer.h"

class INode;

namespace Tavrin::Plugins::Autodesk::Max {

constexpr ParamID kForceFieldsParamId = 16;

// Whether the node's world state at the host's current time (hidden nodes evaluated) is a space
// warp. The select-by-name dialog filters with this alone.
bool IsSpaceWarpNode(INode* node);
// A space warp node that, when an owner is given, is not yet in its block 0's force-field list.
bool IsNewForceField(PB2Value& value, ReferenceMaker* owner);
// The process-wide validator the oscillator's block names for "forceFields".
GenericValidator* GetForceFieldValidator();

}  // namespace Tavrin::Plugins::Autodesk::Max

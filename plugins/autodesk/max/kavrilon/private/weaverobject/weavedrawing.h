#pragma once
// Drawing helpers the weave classes share: the node's transform without its scale, and the
// material a node's meshes are drawn with (its wire colour, or the selection colour when the
// object-selected state is asked for).

#include "platform/max/values/matrix3.h"
#include "platform/max/values/maxtypes.h"

class INode;
class Material;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

Matrix3 UnscaledObjectTM(INode* node, TimeValue t);
Material NodeMaterial(INode* node, bool selectedState);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

#pragma once
// Drawing helpers the weave classes share: the node's transform without its scale, and the
// material a node's meshes are drawn with (its wire colour, or the selection colour when the
// object-selected state is asked for).

#include "platform/max/values/matrix3.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/maxtypes.h"

class GraphicsWindow;
class INode;
class IPoint2;
class Material;
class MNMesh;
class Mesh;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

Matrix3 UnscaledObjectTM(INode* node, TimeValue t);
Material NodeMaterial(INode* node, bool selectedState);
// Whether the mesh under tm meets the hit region of type, crossing and p (4 pixels of tolerance),
// picked without lighting; the window's limits are given back.
bool HitTestMeshAt(GraphicsWindow& gw, const Matrix3& tm, int type, int crossing, int flags, IPoint2* p, MNMesh* mesh,
                   Mesh* triangles = nullptr);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

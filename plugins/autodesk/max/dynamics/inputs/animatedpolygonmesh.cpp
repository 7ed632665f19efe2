/*
 * Hands the owned host mesh to the shared converter and returns the converter's success flag as
 * its own.
 */
#include "plugins/autodesk/max/dynamics/inputs/animatedpolygonmesh.h"

#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"

namespace Tavrin::Plugins::Kavrilon {

bool AnimatedPolygonMesh::GetPolygonMesh(Geometry::PolygonMesh& out)
{
    return Tavrin::Plugins::ConvertFromMNMesh(mesh, out, true, true, false, false);
}

}  // namespace Tavrin::Plugins::Kavrilon

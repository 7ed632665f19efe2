#pragma once
// Local frames at barycentric points of host mesh faces: origin on the surface, Z along the smoothed
// normal, Y following the face's first edge.

#include "geometry/native/matrix.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin {
namespace Plugins {

void GetFaceVertexIndices(const MaxTriangleMeshAccess& mesh, int faceIndex, int out[3]);

// Callers framing many points pass one prepared (or empty) table; null builds a table for this call.
// firstEdgeDirection, when given, receives the unit direction from corner 0 to corner 1.
Geometry::Matrix34 GetSurfaceTransform(const MaxTriangleMeshAccess& mesh, int faceIndex,
                                       const Geometry::Vector3& barycentricCoordinate,
                                       Geometry::Vector3* firstEdgeDirection, SmoothingGroupNormalTable* normals);

}  // namespace Plugins
}  // namespace Tavrin

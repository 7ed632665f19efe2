/*
 * Builds a frame on a mesh face by blending the corner positions and smoothed corner normals with
 * the same barycentric weights. The weights are used as given, so they must sum to 1 for the
 * origin to lie in the face's plane.
 */
#include "plugins/surfacetransform.h"

namespace Tavrin {
namespace Plugins {

void GetFaceVertexIndices(const MaxTriangleMeshAccess& mesh, int faceIndex, int out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = GetFaceVertexIndex(mesh, faceIndex, i);
}

Geometry::Matrix34 GetSurfaceTransform(const MaxTriangleMeshAccess& mesh, int faceIndex,
                                       const Geometry::Vector3& barycentricCoordinate,
                                       Geometry::Vector3* firstEdgeDirection, SmoothingGroupNormalTable* normals)
{
    // Built from the mesh just when the caller brings no table; it must live to the end of the
    // function because table may refer into it.
    SmoothingGroupNormals temporary(normals == nullptr ? &mesh : nullptr);
    SmoothingGroupNormalTable& table = normals == nullptr ? *temporary.table : *normals;

    Geometry::Vector3 n[3], p[3];
    for (int i = 0; i < 3; ++i) {
        const int vertex = GetFaceVertexIndex(mesh, faceIndex, i);
        n[i] = ToVector3(GetFaceVertexNormal(mesh, faceIndex, i, table));
        p[i] = ToVector3(GetVertex(mesh, vertex));
    }
    const float b0 = barycentricCoordinate.x(), b1 = barycentricCoordinate.y(), b2 = barycentricCoordinate.z();
    const Geometry::Vector3 edge = Geometry::Normalized(p[1] - p[0]);
    // A blend of unit normals is shorter than 1 where they differ, hence the normalisation.
    const Geometry::Vector3 normal = Geometry::Normalized((n[0] * b0 + n[1] * b1) + n[2] * b2);
    const Geometry::Vector3 origin = (p[0] * b0 + p[1] * b1) + p[2] * b2;
    const Geometry::Matrix34 frame = Geometry::Matrix34::LookAt(origin, normal, edge);
    if (firstEdgeDirection != nullptr)
        *firstEdgeDirection = edge;
    return frame;
}

}  // namespace Plugins
}  // namespace Tavrin

/*
 * Copies a mesh into its own vertex and triangle arrays, builds a sphere tree over them and
 * answers closest-point queries through it. Both constructors fill the arrays first and call Build
 * last. A query goes through the inverse transform into mesh space, searches the tree there and
 * maps the hit back with the forward transform. The copy makes later edits of the source mesh
 * invisible to queries.
 */
#include "plugins/pointdistancemesh.h"

#include <cmath>

#include "nativetools/assert.h"

namespace Tavrin {
namespace Plugins {

PointDistanceMesh::PointDistanceMesh(const MaxTriangleMeshAccess& mesh, const Geometry::Matrix34& transform)
    : meshData_(std::make_unique<Geometry::TriangleMeshData>()),
      transform_(transform),
      inverseTransform_(Geometry::Inverse(transform))
{
    const int32_t vertexCount = GetVertexCount(mesh);
    const uint32_t faceCount = static_cast<uint32_t>(GetTriangleCount(mesh));
    // Checked before the tree is built, since GetClosestPoint relies on tree_ being there.
    TAVRIN_CHECK_LOGIC(faceCount > 0u);
    meshData_->vertices.reserve(static_cast<size_t>(vertexCount));
    for (int32_t i = 0; i < vertexCount; ++i)
        meshData_->vertices.push_back(ToVector3(GetVertex(mesh, i)));
    meshData_->triangles.resize(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f)
        for (int corner = 0; corner < 3; ++corner)
            meshData_->triangles[f].v[corner] = GetFaceVertexIndex(mesh, static_cast<int32_t>(f), corner);
    Build();
}

PointDistanceMesh::PointDistanceMesh(const std::vector<Geometry::Vector3>& vertices,
                                     const std::vector<std::array<int32_t, 3>>& triangles,
                                     const Geometry::Matrix34& transform)
    : meshData_(std::make_unique<Geometry::TriangleMeshData>()),
      transform_(transform),
      inverseTransform_(Geometry::Inverse(transform))
{
    const size_t faceCount = triangles.size();
    TAVRIN_CHECK_LOGIC(faceCount > 0u);
    meshData_->vertices = vertices;
    meshData_->triangles.resize(faceCount);
    for (size_t f = 0; f < faceCount; ++f)
        for (int corner = 0; corner < 3; ++corner)
            meshData_->triangles[f].v[corner] = triangles[f][static_cast<size_t>(corner)];
    Build();
}

// The tree was created over meshData_, so it is released first.
PointDistanceMesh::~PointDistanceMesh()
{
    tree_.reset();
    meshData_.reset();
}

void PointDistanceMesh::Build() { tree_ = Geometry::BoundingSphereTree::Create(*meshData_); }

float PointDistanceMesh::GetClosestPoint(const Geometry::Vector3& point, Geometry::Vector3& closestPoint,
                                         int32_t& faceIndex) const
{
    const Geometry::Vector3 meshPoint = Geometry::TransformPoint(inverseTransform_, point);
    Geometry::Vector3 found = meshPoint;
    int64_t triangle = -1;
    const float distance = tree_->GetClosestPoint(meshPoint, found, triangle);
    // A miss is recognised by both signs together; returning here hands back the caller's exact
    // point instead of one rounded by a trip through both transforms.
    if (std::isinf(distance) && triangle < 0) {
        closestPoint = point;
        faceIndex = -1;
        return distance;
    }
    // The point is mapped back but the distance is not: under a uniform scale of 2, a world gap of
    // 6 is returned as 3.
    closestPoint = Geometry::TransformPoint(transform_, found);
    faceIndex = static_cast<int32_t>(triangle);
    return distance;
}

}  // namespace Plugins
}  // namespace Tavrin

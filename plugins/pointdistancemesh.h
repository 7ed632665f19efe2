#pragma once
// The nearest point of a triangle mesh placed in the world by an affine transform: a snapshot of the
// mesh, its transform and inverse, and a bounding-sphere tree over the snapshot. Queries are answered in
// the mesh's own space and the point mapped back to the world.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/boundingspheretree.h"
#include "geometry/native/matrix.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin {
namespace Plugins {

class PointDistanceMesh {
public:
    // A mesh without triangles fails the check "faceCount > 0u" with std::logic_error.
    PointDistanceMesh(const MaxTriangleMeshAccess& mesh, const Geometry::Matrix34& transform);
    PointDistanceMesh(const std::vector<Geometry::Vector3>& vertices, const std::vector<std::array<int32_t, 3>>& triangles,
                      const Geometry::Matrix34& transform);
    PointDistanceMesh(const PointDistanceMesh&) = delete;
    PointDistanceMesh& operator=(const PointDistanceMesh&) = delete;
    ~PointDistanceMesh();

    // The distance in mesh space to the nearest accepted point. When no triangle can be accepted (every
    // one degenerate) the result is +infinity, the face index -1 and the closest point the query point.
    float GetClosestPoint(const Geometry::Vector3& point, Geometry::Vector3& closestPoint, int32_t& faceIndex) const;

    const Geometry::TriangleMeshData& GetMeshData() const { return *meshData_; }
    const Geometry::Matrix34& GetTransform() const { return transform_; }

private:
    void Build();

    std::unique_ptr<Geometry::TriangleMeshData> meshData_;
    Geometry::BoundingSphereTree::Pointer tree_;
    Geometry::Matrix34 transform_;
    Geometry::Matrix34 inverseTransform_;
};

}  // namespace Plugins
}  // namespace Tavrin

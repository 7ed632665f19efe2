#pragma once
// The exact nearest triangle of a host mesh to a world point: a sphere around every triangle, a KD-tree
// over the sphere centres and a k-nearest search that grows until the answer is provably among the
// candidates, then the exact point-triangle distance on the candidates that can still win.

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/boundingspheretree.h"
#include "geometry/native/matrix.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin {
namespace Plugins {

class NearestTriangleFinder {
public:
    // The mesh handle must stay valid with an unchanged face list for the finder's life; the transforms
    // are referred to, not copied (meshTransform is read only here).
    NearestTriangleFinder(const Geometry::Matrix34& ownerTransform, const MaxTriangleMeshAccess& mesh,
                          const Geometry::Matrix34& meshTransform);
    NearestTriangleFinder(const NearestTriangleFinder&) = delete;
    NearestTriangleFinder& operator=(const NearestTriangleFinder&) = delete;
    ~NearestTriangleFinder();

    // True when a triangle was found; the barycentric coordinate holds the weights of corners 0, 1, 2.
    // A mesh without triangles answers false at once. Safe to call from several threads at once.
    bool FindNearestTriangle(const Geometry::Vector3& point, Geometry::Vector3& barycentricCoordinate,
                             float& squaredDistance, int32_t& faceIndex) const;

    const Geometry::Matrix34& GetOwnerTransform() const { return ownerTransform_; }
    const MaxTriangleMeshAccess& GetMesh() const { return mesh_; }
    float GetMaxRadius() const { return maxRadius_; }
    const std::vector<Geometry::Sphere>& GetSpheres() const { return spheres_; }

private:
    struct Index;

    uint32_t triangleCount_ = 0;
    uint32_t vertexCount_ = 0;
    const Geometry::Matrix34& ownerTransform_;
    const MaxTriangleMeshAccess& mesh_;
    const Geometry::Matrix34& transform_;
    std::vector<Geometry::Vector3> vertices_;
    std::vector<Geometry::Sphere> spheres_;
    float maxRadius_ = 0.0f;
    std::unique_ptr<Index> index_;
};

}  // namespace Plugins
}  // namespace Tavrin

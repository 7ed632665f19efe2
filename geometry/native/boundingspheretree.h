#pragma once
// A static hierarchy of bounding spheres over a triangle soup, answering the nearest point of the
// triangles to a query point. The answer is approximate: once a candidate is found, a later triangle
// replaces it only when it is nearer by about one per cent (0.001 units near the surface).

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin {
namespace Geometry {

struct Sphere {
    Vector3 centre;
    float radius;
};

// Centre at the box's middle, radius half its diagonal.
Sphere GetBoundingSphere(const Vector3& boxMin, const Vector3& boxMax);

// The smallest sphere around a triangle: the longest edge as diameter for a right or obtuse triangle,
// else the circumsphere.
Sphere GetTriangleBoundingSphere(const Vector3& a, const Vector3& b, const Vector3& c);

struct TriangleMeshData {
    struct Triangle {
        int64_t v[3];
    };
    std::vector<Vector3> vertices;
    std::vector<Triangle> triangles;  // the corner order matters to the split key and the closest point
};

// The closest point on the triangle v0 v1 v2: the plane projection inside, else the nearest point of
// the edges p lies outside of; a degenerate triangle gives no finite point.
Vector3 GetClosestPointOnTriangle(const Vector3& v0, const Vector3& v1, const Vector3& v2, const Vector3& p);

class BoundingSphereTree {
public:
    struct Node {
        float centre[3] = {0.0f, 0.0f, 0.0f};
        float radius = 0.0f;
        int64_t triangleIndex = -1;  // -1 for inner nodes and spare slots
    };

    struct Deleter {
        void operator()(BoundingSphereTree* tree) const { Destroy(tree); }
    };
    using Pointer = std::unique_ptr<BoundingSphereTree, Deleter>;

    // The mesh data must hold at least one triangle and outlive the tree unchanged.
    static Pointer Create(const TriangleMeshData& meshData);
    static void Destroy(BoundingSphereTree* tree);

    // The distance to the nearest accepted point, +infinity when no triangle was accepted. The outputs
    // are written only when a triangle is accepted. Read-only: any number of threads may query at once.
    float GetClosestPoint(const Vector3& point, Vector3& closestPoint, int64_t& triangleIndex) const;

    const std::vector<Node>& GetNodes() const { return nodes_; }

private:
    explicit BoundingSphereTree(const TriangleMeshData& meshData) : meshData_(&meshData) {}

    const TriangleMeshData* meshData_;
    std::vector<Node> nodes_;  // heap order: the children of node i are 2i+1 and 2i+2
};

}  // namespace Geometry
}  // namespace Tavrin

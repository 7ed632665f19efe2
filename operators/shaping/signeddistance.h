#pragma once
// Closest points and signed distances on triangle meshes for the operators that ground strands to a
// surface or keep them out of collision meshes, plus the surface frames those operators place strands
// in. The query mesh is a triangle soup in double precision behind a bounding-box tree; the sign comes
// from angle-weighted pseudo-normals at the closest feature (face, edge or vertex), which is exact for
// closed, consistently oriented meshes.

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/hostservices.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;
using Vector3d = Geometry::Matrix<3, 1, double>;

// One collision object: a host mesh and the transform from its own space into the hair's object space.
struct HostMeshWithTransform {
    TriangleMeshAccessHandle mesh;
    Matrix34 transform = Matrix34::Identity();
};

// The unit normal of a face corner: the mesh's vertex normal when it has them, else the face normal.
Vector3 GetCornerNormal(const TriangleMeshAccessHandle& mesh, int32_t face, int32_t corner);

// The frame at a barycentric point of a face: origin on the surface, Z along the interpolated corner
// normals, Y following the face's first edge (as the geometry library's surface frames). The interpolated normal is written when asked for.
Matrix34 GetSurfaceTransform(const TriangleMeshAccessHandle& mesh, int32_t face, const Vector3& barycentricCoordinate,
                             Vector3* surfaceNormal = nullptr);

struct ClosestPoint {
    int32_t face = -1;
    Vector3d point = Vector3d(0.0);
    Vector3d barycentricCoordinate = Vector3d(0.0);
    double squaredDistance = 0.0;
};

class TriangleMeshQuery {
public:
    // Three vertex indices per triangle. Triangles of zero area take no part in the queries.
    TriangleMeshQuery(std::vector<Vector3d> vertices, std::vector<int32_t> triangles);
    // The mesh's vertices mapped by transform.
    TriangleMeshQuery(const TriangleMeshAccessHandle& mesh, const Matrix34& transform);
    ~TriangleMeshQuery();
    TriangleMeshQuery(const TriangleMeshQuery&) = delete;
    TriangleMeshQuery& operator=(const TriangleMeshQuery&) = delete;

    int32_t GetTriangleCount() const { return static_cast<int32_t>(triangles_.size() / 3); }
    // False when no usable triangle exists. Safe from many threads at once.
    bool FindClosestPoint(const Vector3d& point, ClosestPoint& out) const;
    // Negative inside. +infinity, with out.face -1, when no usable triangle exists.
    double GetSignedDistance(const Vector3d& point, ClosestPoint& out) const;

    const std::vector<Vector3d>& GetVertices() const { return vertices_; }
    const std::vector<int32_t>& GetTriangles() const { return triangles_; }

private:
    struct Node;
    enum Feature : int32_t { FeatureFace = 0, FeatureVertex0, FeatureVertex1, FeatureVertex2, FeatureEdge01, FeatureEdge12, FeatureEdge20 };

    void Build();
    bool FindClosest(const Vector3d& point, ClosestPoint& out, int32_t& feature) const;

    std::vector<Vector3d> vertices_;
    std::vector<int32_t> triangles_;
    std::vector<Node> nodes_;
    std::vector<int32_t> order_;  // usable triangles in tree order
    std::vector<Vector3d> faceNormals_;
    std::vector<Vector3d> vertexNormals_;
    std::vector<int32_t> faceEdges_;  // three edge indices per triangle: edges 01, 12, 20
    std::vector<Vector3d> edgeNormals_;
};

}  // namespace Tavrin::Plugins::Kavrilon

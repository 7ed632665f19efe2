#pragma once
// Inside, projection and below-surface queries on a polygon mesh along one coordinate axis. The mesh is
// projected onto the plane of the two other axes and its faces are sorted into a square grid of
// buckets, so a query looks only at the faces over the point's cell.

#include <cstdint>
#include <vector>

#include "geometry/native/box.h"
#include "geometry/native/matrix.h"

namespace Tavrin {
namespace Geometry {

class PolygonMesh;

struct Ray {
    Vector3 origin;
    Vector3 direction;
};

// 0 degenerate triangle (t NaN), 1 no hit, 2 hit at point, 3 the ray lies in the triangle's plane (t 0).
int32_t IntersectRayTriangle(const Ray& ray, const Vector3& v0, const Vector3& v1, const Vector3& v2, Vector3& point,
                             float& t);

class PolygonMeshRayGrid {
public:
    struct FaceEntry {
        Box<2, float> bounds;          // projected box of the face, grown by 1e-4
        std::vector<Vector2> polygon;  // projected corners, each pushed 1e-4 outwards
        int32_t faceIndex = -1;
    };
    struct Bucket {
        Box<2, float> bounds;
        std::vector<FaceEntry> entries;  // in face order
    };

    PolygonMeshRayGrid() = default;

    // The mesh must outlive the grid and stay unchanged. gridSize <= 0 selects 10; axis is 0, 1 or 2.
    void Initialize(const PolygonMesh* mesh, int32_t axis, int32_t gridSize);

    bool IsInside(const Vector3& point) const;
    // The face whose crossing of the axis line through the point is nearest, -1 when none. distance
    // is NaN when the point is outside the grid and 3.4028235e38 when no face was crossed.
    int32_t Project(const Vector3& point, float& distance, Vector3& hit, int32_t& triangle) const;
    // True when the point lies on the back side of the face it projects onto.
    bool IsBelowSurface(const Vector3& point, float& distance, Vector3& normal) const;

    int32_t GetGridSize() const { return gridSize_; }
    int32_t GetAxis() const { return axis_; }
    const std::vector<Bucket>& GetBuckets() const { return buckets_; }

private:
    void Build();
    Vector2 ProjectPoint(const Vector3& point) const;
    const Bucket* FindBucket(const Vector3& point) const;
    bool IntersectFace(const FaceEntry& entry, const Vector2& point, Vector3& hit, int32_t& triangle) const;

    int32_t gridSize_ = 0;
    const PolygonMesh* mesh_ = nullptr;
    std::vector<Bucket> buckets_;
    Vector2 cellSize_{0.0f, 0.0f};
    Vector2 origin_{0.0f, 0.0f};
    int32_t axis_ = 1;
    // Axis coordinate the query rays start from: just below the mesh, where single precision still
    // resolves the mesh's own coordinates.
    float rayStart_ = -90000.0f;
};

}  // namespace Geometry
}  // namespace Tavrin

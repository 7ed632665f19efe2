#pragma once
// A triangle mesh over exactly the points of an unorganised cloud, so that any other point can be
// expressed through three of them and three weights. The points are quantised and tetrahedralised; the
// mesh is their convex hull when every point lies on it, otherwise a surface grown through the Delaunay
// faces from one seed face per point.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/native/matrix.h"
#include "plugins/pointdistancemesh.h"

namespace Tavrin {
namespace Plugins {

// Four point indices; -1 is the point at infinity.
using SimplexPointIndices = std::array<int32_t, 4>;

struct DelaunaySimplex {
    SimplexPointIndices points;
    // For slot i below cdim the simplex across the face that omits points[i]; null beyond.
    std::array<DelaunaySimplex*, 4> neighbors;
};

// The face of simplex that omits slot faceIndex.
struct SimplexFace {
    DelaunaySimplex* simplex;
    int32_t faceIndex;
};

// The edge of face (simplex, faceIndex) that omits slot edgeIndex; its apex is points[edgeIndex].
struct SimplexFaceEdge {
    DelaunaySimplex* simplex;
    int32_t faceIndex;
    int32_t edgeIndex;
};

struct EdgeFaces {
    SimplexFaceEdge first;
    SimplexFaceEdge second;  // null simplex while the edge has one face
};

struct TriangleWeights {
    std::array<int32_t, 3> vertexIndices;
    std::array<float, 3> weights;
};

// The scale that brings the points, centred on their box, within 2^20 quanta on every axis.
double GetQuantisationScale(const std::vector<Geometry::Vector3>& points);

// Delaunay simplices of the points quantised by scale (after centring on their box; a scale that would
// take a quantised coordinate beyond 2^20 is lowered to keep the integer tests exact). cdim receives the
// slots in use (1 to 4), or -1 when nothing was produced, also when the triangulation failed.
std::vector<DelaunaySimplex> GetDelaunayTriangulation(const std::vector<Geometry::Vector3>& points, int32_t& cdim,
                                                      float scale);

std::vector<SimplexFaceEdge> GetAdjacentFaceEdges(SimplexFaceEdge faceEdge, bool includeEdge);
bool GetHullTriangles(size_t pointCount, const std::vector<DelaunaySimplex>& simplices,
                      std::vector<std::array<int32_t, 3>>& triangles);
// One seed per point; a point on no finite simplex (merged into another by quantisation) gets a seed
// with a null simplex.
std::vector<SimplexFace> GetSeedFaces(const std::vector<DelaunaySimplex>& simplices,
                                      const std::vector<Geometry::Vector3>& points);

class SurfaceBuilder {
public:
    explicit SurfaceBuilder(const std::vector<Geometry::Vector3>& points);

    bool TryAddFace(const SimplexFace& face);
    void Expand();
    const std::vector<SimplexFace>& GetFaces() const { return faces_; }

    struct KeyHash {
        size_t operator()(const std::array<int32_t, 3>& key) const;
        size_t operator()(const std::array<int32_t, 2>& key) const;
    };

private:
    const std::vector<Geometry::Vector3>& points_;
    std::vector<SimplexFace> faces_;
    // Keys are sorted point indices: a face or edge reached through different simplices is one entry.
    std::unordered_set<std::array<int32_t, 3>, KeyHash> faceKeys_;
    std::unordered_map<std::array<int32_t, 2>, EdgeFaces, KeyHash> edges_;
    std::vector<std::array<int32_t, 2>> edgeOrder_;  // insertion order, the initial front of Expand
};

class MeshFromPointCloud {
public:
    MeshFromPointCloud(const std::vector<Geometry::Vector3>& points, const std::vector<std::array<int32_t, 3>>& triangles);

    // The closest triangle's corners and the area weights of the closest point in it. A triangle of no
    // area answers its corner nearest to the point with weights (1, 0, 0); when no triangle can be
    // accepted at all, the nearest vertex of the mesh, three times, with weights (1, 0, 0).
    TriangleWeights GetClosestTriangleWeights(const Geometry::Vector3& point) const;

    const std::vector<Geometry::Vector3>& GetVertices() const { return vertices; }
    const std::vector<std::array<int32_t, 3>>& GetTriangles() const { return triangles; }

private:
    std::vector<Geometry::Vector3> vertices;
    std::vector<std::array<int32_t, 3>> triangles;
    PointDistanceMesh distanceMesh;
};

// Empty when no mesh can be made (fewer than three points, all points on one line, a failed
// triangulation).
std::shared_ptr<MeshFromPointCloud> CreateMeshFromPointCloud(const std::vector<Geometry::Vector3>& points);

}  // namespace Plugins
}  // namespace Tavrin

#pragma once
// The edge topology of a polygon mesh: undirected edges with the faces on each, the faces and edges
// around each vertex, and per face its vertices, its edges and its edge in each corner.

#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/native/geometry.h"

namespace Tavrin {
namespace Geometry {

class PolygonMesh;

struct PairHash {
    size_t operator()(const std::pair<int32_t, int32_t>& pair) const
    {
        return std::hash<int32_t>()(pair.first) ^ std::hash<int32_t>()(pair.second);
    }
};

class RenderDynamicPolygonMesh {
public:
    using IndexSet = std::set<int32_t>;
    using IndexPair = std::pair<int32_t, int32_t>;

    RenderDynamicPolygonMesh();

    // Rebuilds every table from the mesh, which must stay alive and unchanged while the topology is
    // used. Corners on vertices the mesh does not have are reported and left out.
    void Set(const PolygonMesh& mesh);
    void Clear();
    int32_t GetOrAddEdge(int32_t p, int32_t q);
    // An edge keeps its first two faces; a third is reported and not recorded.
    void AssociateFaceWithEdge(int32_t edge, int32_t face);
    void AddVertexFace(int32_t vertex, int32_t face) { vertexFaces_[static_cast<size_t>(vertex)].insert(face); }
    void AddVertexEdge(int32_t vertex, int32_t edge) { vertexEdges_[static_cast<size_t>(vertex)].insert(edge); }

    const PolygonMesh* GetPolygonMesh() const { return polygonMesh_; }
    int32_t GetFaceCount() const { return static_cast<int32_t>(faceVertices_.size()); }
    int32_t GetEdgeCount() const { return static_cast<int32_t>(edges_.size()); }
    int32_t GetVertexCount() const { return static_cast<int32_t>(vertexEdges_.size()); }
    // Face, edge and vertex indices below are not range-tested unless said.
    const IndexSet& GetFaceVertexSet(int32_t face) const { return faceVertices_[static_cast<size_t>(face)]; }
    const IndexSet& GetFaceEdgeSet(int32_t face) const { return faceEdges_[static_cast<size_t>(face)]; }
    const IndexSet& GetVertexFaces(int32_t vertex) const { return vertexFaces_[static_cast<size_t>(vertex)]; }
    const IndexPair& GetEdge(int32_t edge) const { return edges_[static_cast<size_t>(edge)]; }
    const IndexPair& GetEdgeFaces(int32_t edge) const { return edgeFaces_[static_cast<size_t>(edge)]; }
    int32_t GetOtherEdgeVertex(int32_t edge, int32_t vertex) const;
    int32_t GetOtherEdgeFace(int32_t edge, int32_t face) const;
    bool IsBorderEdge(int32_t edge) const;
    // Range-tested: a vertex outside the table is reported and answered with an empty set.
    const IndexSet& GetVertexEdges(int32_t vertexIndex) const;

    // -1 when no edge joins p and q.
    int32_t FindEdge(int32_t p, int32_t q) const;
    bool EdgesShareVertex(int32_t edge1, int32_t edge2) const;
    // A -1 in both face pairs counts as a common entry.
    bool EdgesShareFace(int32_t edge1, int32_t edge2) const;
    // The first other edge of the face sharing no vertex with the edge (the opposite edge of a quad).
    int32_t FindFaceEdgeWithoutCommonVertex(int32_t edge, int32_t face) const;
    int32_t FindVertexEdgeWithoutCommonFace(int32_t edge, int32_t vertex) const;
    // Per corner j, the edge joining corners j and j + 1, or -1; built for all faces on first use.
    const std::vector<int32_t>& GetFaceEdges(int32_t face);
    // The face's vertex sequence rebuilt from its per-corner edges into count entries of out (nothing
    // for count < 3). False, with nothing written, when a needed edge is missing.
    bool GetFaceVertexOrder(int32_t face, int32_t count, std::vector<int32_t>& out);
    static bool GetVertexOrderFromEdges(const RenderDynamicPolygonMesh& topology, std::vector<int32_t> edges,
                                        int32_t count, std::vector<int32_t>& out);
    // The edge's vertices in the face's walking order; with the flag, reversed on the later half of
    // the face's corners. (-1, -1) when the face does not walk the edge.
    void GetOrientedEdgeVertices(IndexPair& vertices, int32_t edge, int32_t face, bool flag) const;
    // Fan triangles of the faces of 3 to 99 corners, in edge order; pairs gets (face, triangle number).
    void Triangulate(std::vector<Triangle>& triangles, std::vector<IndexPair>* pairs = nullptr);
    // Adds the faces around the vertices; with onlyEnclosed, only faces whose vertices are all in the set.
    static void CollectVertexFaces(const RenderDynamicPolygonMesh& topology, const IndexSet& vertices,
                                   bool onlyEnclosed, IndexSet& faces);

private:
    bool IsEdgeIndex(int32_t edge) const { return edge >= 0 && edge < GetEdgeCount(); }

    const PolygonMesh* polygonMesh_ = nullptr;
    std::vector<IndexSet> faceVertices_;
    std::vector<IndexSet> faceEdges_;
    std::vector<std::vector<int32_t>> faceEdgeLists_;
    std::vector<IndexPair> edges_;
    std::unordered_map<IndexPair, int32_t, PairHash> edgeIndices_;
    std::vector<IndexPair> edgeFaces_;
    std::vector<IndexSet> vertexFaces_;
    std::vector<IndexSet> vertexEdges_;
};

}  // namespace Geometry
}  // namespace Tavrin

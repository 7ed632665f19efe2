/*
 * Builds and queries the edge tables of a polygon mesh. Set walks the corners of each face, turns
 * neighbouring corners into undirected edges through GetOrAddEdge and records the face on each
 * with AssociateFaceWithEdge. An edge is named by its position in edges_, and edgeFaces_,
 * edgeIndices_ and the vertex and face sets all rely on that number. GetFaceEdges derives the
 * per-corner edge lists later, on demand, and the vertex order and the triangulation are rebuilt
 * from them. Several queries read the mesh again through the stored pointer, so it must still be
 * there after Set.
 */
#include "geometry/native/renderdynamicpolygonmesh.h"

#include <algorithm>

#include "geometry/native/polygonmesh.h"
#include "geometry/native/report.h"

namespace Tavrin {
namespace Geometry {

namespace {

std::unordered_map<RenderDynamicPolygonMesh::IndexPair, int32_t, PairHash> MakeEdgeMap()
{
    std::unordered_map<RenderDynamicPolygonMesh::IndexPair, int32_t, PairHash> map(8);
    map.max_load_factor(1.0f);
    return map;
}

bool IsOnEdge(const RenderDynamicPolygonMesh::IndexPair& edge, int32_t vertex)
{
    return edge.first == vertex || edge.second == vertex;
}

// True when the pairs have a value in common in either position. It serves for edge vertices and
// edge faces alike.
bool ShareEntry(const RenderDynamicPolygonMesh::IndexPair& x, const RenderDynamicPolygonMesh::IndexPair& y)
{
    return x.first == y.first || y.first == x.second || x.first == y.second || x.second == y.second;
}

}  // namespace

RenderDynamicPolygonMesh::RenderDynamicPolygonMesh() : edgeIndices_(MakeEdgeMap()) {}

void RenderDynamicPolygonMesh::Clear()
{
    polygonMesh_ = nullptr;
    faceVertices_.clear();
    faceEdges_.clear();
    faceEdgeLists_.clear();
    edges_.clear();
    // A new map also drops the bucket array that a large earlier mesh had grown.
    edgeIndices_ = MakeEdgeMap();
    edgeFaces_.clear();
    vertexFaces_.clear();
    vertexEdges_.clear();
}

void RenderDynamicPolygonMesh::Set(const PolygonMesh& mesh)
{
    Clear();
    polygonMesh_ = &mesh;
    const uint32_t vertexCount = mesh.GetVertexCount();
    // Sized before the walk because GetOrAddEdge indexes vertexEdges_ without a range test.
    vertexFaces_.resize(vertexCount);
    vertexEdges_.resize(vertexCount);

    uint32_t faceCount = 0, indexCount = 0;
    const int32_t *offsets = nullptr, *indices = nullptr, *textureIndices = nullptr;
    mesh.GetFaceArrays(faceCount, offsets, indices, textureIndices, indexCount);
    faceVertices_.resize(faceCount);
    faceEdges_.resize(faceCount);

    // A mesh given its faces before its vertices may name vertices it does not have yet.
    bool reported = false;
    // Reports only the first bad index of a Set call, so a mesh with many of them does not flood
    // the report.
    const auto isVertex = [&](int32_t v) {
        if (v >= 0 && static_cast<uint32_t>(v) < vertexCount)
            return true;
        if (!reported) {
            TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::RenderDynamicPolygonMesh::Set", "vertexIndex < int( vertexFaces_.size() )");
            reported = true;
        }
        return false;
    };

    for (uint32_t f = 0; f < faceCount; ++f) {
        const uint32_t begin = static_cast<uint32_t>(offsets[f]);
        // A face ends where the next begins, and the last one ends at indexCount. A triangle
        // followed by a quad has offsets 0 and 3 and indexCount 7, giving the ranges 0 to 3 and 3
        // to 7.
        const uint32_t end = f + 1 < faceCount ? static_cast<uint32_t>(offsets[f + 1]) : indexCount;
        const int32_t face = static_cast<int32_t>(f);
        // A corner index repeated within the face collapses in the set, so the set can be smaller
        // than the corner count.
        for (uint32_t c = begin; c < end; ++c)
            faceVertices_[f].insert(indices[c]);
        for (uint32_t c = begin; c < end; ++c) {
            const int32_t v = indices[c];
            // Pairs each corner with the one before it, and the first with the last to close the
            // loop. A face 4, 7, 9 yields the pairs (4,9), (7,4) and (9,7).
            const int32_t p = indices[c == begin ? end - 1 : c - 1];
            if (!isVertex(v))
                continue;
            vertexFaces_[static_cast<size_t>(v)].insert(face);
            // Two equal neighbouring corners would make an edge from a vertex to itself. The face
            // is still recorded on the vertex, since that happens first.
            if (v == p || !isVertex(p))
                continue;
            const int32_t e = GetOrAddEdge(v, p);
            faceEdges_[f].insert(e);
            AssociateFaceWithEdge(e, face);
        }
    }
    faceEdgeLists_.clear();
}

int32_t RenderDynamicPolygonMesh::GetOrAddEdge(int32_t p, int32_t q)
{
    // Sorting the pair makes the key independent of walking direction, so two faces that walk an
    // edge in opposite directions get the same index.
    const IndexPair key(std::min(p, q), std::max(p, q));
    const auto found = edgeIndices_.find(key);
    if (found != edgeIndices_.end())
        return found->second;
    // edges_ and edgeFaces_ grow together, which keeps one index valid for both. The new edge
    // starts with no face on either side.
    edges_.push_back(key);
    edgeFaces_.emplace_back(-1, -1);
    const int32_t index = static_cast<int32_t>(edges_.size()) - 1;
    edgeIndices_.emplace(key, index);
    // Both vertices must already have a slot in vertexEdges_; the caller has to ensure that.
    vertexEdges_[static_cast<size_t>(p)].insert(index);
    vertexEdges_[static_cast<size_t>(q)].insert(index);
    return index;
}

void RenderDynamicPolygonMesh::AssociateFaceWithEdge(int32_t edge, int32_t face)
{
    // Despite its name, this pair holds the edge's faces. The first slot fills before the second,
    // and -1 marks a free one.
    IndexPair& currentEdgeVertices = edgeFaces_[static_cast<size_t>(edge)];
    if (!(currentEdgeVertices.first == -1 || currentEdgeVertices.second == -1)) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::RenderDynamicPolygonMesh::AssociateFaceWithEdge",
                               "currentEdgeVertices.first == -1 || currentEdgeVertices.second == -1");
        return;
    }
    if (currentEdgeVertices.first == -1)
        currentEdgeVertices.first = face;
    else
        currentEdgeVertices.second = face;
}

int32_t RenderDynamicPolygonMesh::GetOtherEdgeVertex(int32_t edge, int32_t vertex) const
{
    const IndexPair& e = GetEdge(edge);
    // A vertex that is not on the edge gets the first vertex back, so callers must pass one that
    // is.
    return vertex == e.first ? e.second : e.first;
}

int32_t RenderDynamicPolygonMesh::GetOtherEdgeFace(int32_t edge, int32_t face) const
{
    const IndexPair& f = GetEdgeFaces(edge);
    // On an edge with a single face, that face gets -1 back as its neighbour.
    return face == f.first ? f.second : f.first;
}

bool RenderDynamicPolygonMesh::IsBorderEdge(int32_t edge) const
{
    const IndexPair& f = GetEdgeFaces(edge);
    // An edge that has no face yet also counts as a border.
    return f.first == -1 || f.second == -1;
}

const RenderDynamicPolygonMesh::IndexSet& RenderDynamicPolygonMesh::GetVertexEdges(int32_t vertexIndex) const
{
    // Negative indices are refused as well: they name no vertex either.
    if (!(vertexIndex >= 0 && vertexIndex < int(vertexEdges_.size()))) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::RenderDynamicPolygonMesh::GetVertexEdges",
                               "vertexIndex < int( vertexEdges_.size() )");
        // Static, because the caller receives a reference that must outlive this call.
        static const IndexSet none;
        return none;
    }
    return vertexEdges_[static_cast<size_t>(vertexIndex)];
}

int32_t RenderDynamicPolygonMesh::FindEdge(int32_t p, int32_t q) const
{
    // Searches only the edges around p. An out-of-range p yields the empty set and so -1, while q
    // is merely compared and needs no range test.
    for (const int32_t e : GetVertexEdges(p)) {
        const IndexPair& edge = GetEdge(e);
        if ((edge.first == p && edge.second == q) || (edge.first == q && edge.second == p))
            return e;
    }
    return -1;
}

bool RenderDynamicPolygonMesh::EdgesShareVertex(int32_t edge1, int32_t edge2) const
{
    return ShareEntry(GetEdge(edge1), GetEdge(edge2));
}

bool RenderDynamicPolygonMesh::EdgesShareFace(int32_t edge1, int32_t edge2) const
{
    return ShareEntry(GetEdgeFaces(edge1), GetEdgeFaces(edge2));
}

int32_t RenderDynamicPolygonMesh::FindFaceEdgeWithoutCommonVertex(int32_t edge, int32_t face) const
{
    // The set is ordered, so the lowest matching edge index wins. In a triangle any two edges
    // meet, so the result is -1. A lone quad 0, 1, 2, 3 gets edges (0,3), (0,1), (1,2), (2,3), and
    // edge 0 finds edge 2.
    for (const int32_t e : GetFaceEdgeSet(face))
        if (e != edge && !EdgesShareVertex(edge, e))
            return e;
    return -1;
}

int32_t RenderDynamicPolygonMesh::FindVertexEdgeWithoutCommonFace(int32_t edge, int32_t vertex) const
{
    // Where four quads meet, this finds the edge that continues straight across the vertex. Two
    // border edges both hold -1 and therefore count as sharing a face, so one never finds the
    // other.
    for (const int32_t e : GetVertexEdges(vertex))
        if (e != edge && !EdgesShareFace(edge, e))
            return e;
    return -1;
}

const std::vector<int32_t>& RenderDynamicPolygonMesh::GetFaceEdges(int32_t face)
{
    // Built once and kept until Set or Clear empties it, so edges added later do not appear in
    // lists already built. The first call writes to the object, which is why the method is not
    // const.
    if (faceEdgeLists_.empty() && polygonMesh_ != nullptr) {
        const PolygonMesh& mesh = *polygonMesh_;
        const uint32_t faceCount = mesh.GetFaceCount();
        faceEdgeLists_.resize(faceCount);
        for (uint32_t i = 0; i < faceCount; ++i) {
            const uint32_t n = mesh.GetFaceVertexCount(i);
            std::vector<int32_t>& list = faceEdgeLists_[i];
            list.resize(n);
            // Set pairs a corner with the previous one and this pairs it with the next. Edges are
            // undirected, so the same ones are found, and the modulo joins the last corner to the
            // first.
            for (uint32_t j = 0; j < n; ++j)
                list[j] = FindEdge(mesh.GetFaceVertexIndex(i, j), mesh.GetFaceVertexIndex(i, (j + 1) % n));
        }
    }
    if (face < 0 || static_cast<size_t>(face) >= faceEdgeLists_.size()) {
        static const std::vector<int32_t> none;
        return none;
    }
    return faceEdgeLists_[static_cast<size_t>(face)];
}

bool RenderDynamicPolygonMesh::GetVertexOrderFromEdges(const RenderDynamicPolygonMesh& topology,
                                                       std::vector<int32_t> edges, int32_t count,
                                                       std::vector<int32_t>& out)
{
    if (count < 3)
        return true;
    // Every corner but the last needs its edge.
    if (edges.size() < static_cast<size_t>(count - 1))
        return false;
    // count - 1 consecutive edges already fix count vertices, so the closing edge is neither
    // tested nor read. The -1 of a corner pair without an edge fails here, before out is touched.
    for (int32_t i = 0; i + 1 < count; ++i)
        if (!topology.IsEdgeIndex(edges[static_cast<size_t>(i)]))
            return false;
    // Only ever grows, so a caller can reuse one buffer; entries past count keep their old values.
    if (out.size() < static_cast<size_t>(count))
        out.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i + 2 < count; ++i) {
        if (i == 0) {
            const IndexPair& e0 = topology.GetEdge(edges[0]);
            // The stored pair is sorted and says nothing about direction, so the end shared with
            // the second edge becomes out[1]. For edges (4,7) and (7,9), 4 is not on the second
            // edge, so the order starts 4, 7.
            if (IsOnEdge(topology.GetEdge(edges[1]), e0.first)) {
                out[0] = e0.second;
                out[1] = e0.first;
            } else {
                out[0] = e0.first;
                out[1] = e0.second;
            }
        }
        const IndexPair& next = topology.GetEdge(edges[static_cast<size_t>(i) + 1]);
        // Steps to the far end of the next edge. After 4, 7 the edge (7,9) starts with 7, so 9
        // follows.
        out[static_cast<size_t>(i) + 2] = next.first == out[static_cast<size_t>(i) + 1] ? next.second : next.first;
    }
    return true;
}

bool RenderDynamicPolygonMesh::GetFaceVertexOrder(int32_t face, int32_t count, std::vector<int32_t>& out)
{
    return GetVertexOrderFromEdges(*this, GetFaceEdges(face), count, out);
}

void RenderDynamicPolygonMesh::GetOrientedEdgeVertices(IndexPair& vertices, int32_t edge, int32_t face, bool flag) const
{
    vertices = IndexPair(-1, -1);
    if (polygonMesh_ == nullptr)
        return;
    const IndexPair& e = GetEdge(edge);
    const uint32_t f = static_cast<uint32_t>(face);
    const uint32_t n = polygonMesh_->GetFaceVertexCount(f);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t v = polygonMesh_->GetFaceVertexIndex(f, i);
        const int32_t w = polygonMesh_->GetFaceVertexIndex(f, (i + 1) % n);
        if (IsOnEdge(e, v) && IsOnEdge(e, w)) {
            // With the flag, opposite sides of a quad point the same way: in 0, 1, 2, 3 the side
            // at corner 0 gives (0,1), and the one at corner 2, which is n / 2, gives (3,2)
            // instead of (2,3).
            vertices = (flag && i >= n / 2) ? IndexPair(w, v) : IndexPair(v, w);
            return;
        }
    }
}

void RenderDynamicPolygonMesh::Triangulate(std::vector<Triangle>& triangles, std::vector<IndexPair>* pairs)
{
    if (polygonMesh_ == nullptr)
        return;
    const uint32_t faceCount = polygonMesh_->GetFaceCount();
    // One buffer shared by all faces; the limit of 99 corners below keeps each order within it.
    std::vector<int32_t> order(100);
    for (uint32_t i = 0; i < faceCount; ++i) {
        const int32_t b = static_cast<int32_t>(polygonMesh_->GetFaceVertexCount(i));
        if (b < 3 || b >= 100)
            continue;
        // A corner pair without an edge leaves the face out rather than inventing its order.
        if (!GetVertexOrderFromEdges(*this, GetFaceEdges(static_cast<int32_t>(i)), b, order))
            continue;
        for (int32_t j = 0; j + 2 < b; ++j) {
            // Appends without clearing, so earlier contents stay. A quad with order 0, 1, 2, 3
            // gives (0,1,2) and (0,2,3), numbered 0 and 1 in pairs.
            triangles.push_back({order[0], order[static_cast<size_t>(j) + 1], order[static_cast<size_t>(j) + 2]});
            if (pairs != nullptr)
                pairs->emplace_back(static_cast<int32_t>(i), j);
        }
    }
}

void RenderDynamicPolygonMesh::CollectVertexFaces(const RenderDynamicPolygonMesh& topology, const IndexSet& vertices,
                                                  bool onlyEnclosed, IndexSet& faces)
{
    for (const int32_t v : vertices) {
        // GetVertexFaces does not test its index, so vertices outside the table are skipped here.
        if (v < 0 || static_cast<size_t>(v) >= topology.vertexFaces_.size())
            continue;
        for (const int32_t face : topology.GetVertexFaces(v)) {
            // Also skips faces the caller had already put in the set, which are kept without being
            // tested.
            if (faces.count(face) != 0)
                continue;
            bool add = true;
            // For a quad 0, 1, 2, 3 and the vertices {0, 1, 2}, corner 3 is missing and the face
            // stays out; without the flag, vertex 0 alone would bring it in.
            if (onlyEnclosed)
                for (const int32_t corner : topology.GetFaceVertexSet(face))
                    if (vertices.count(corner) == 0) {
                        add = false;
                        break;
                    }
            if (add)
                faces.insert(face);
        }
    }
}

}  // namespace Geometry
}  // namespace Tavrin

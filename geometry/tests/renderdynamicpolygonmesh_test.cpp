/*
 * Checks the edge, face and vertex adjacency that RenderDynamicPolygonMesh builds from a
 * PolygonMesh, using small meshes whose answers can be worked out by hand. Two helpers turn corner
 * lists into a mesh; a test passes it to Set and then queries the topology by index.
 * GetPolygonMesh returns the address given to Set, so the mesh has to outlive the queries. Where a
 * failed check is expected, a CheckRecorder is created before the call so that the reports can be
 * compared as text.
 */
#include "geometry/native/renderdynamicpolygonmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "checkrecorder.h"
#include "geometry/native/polygonmesh.h"

using namespace Tavrin::Geometry;
using Tavrin::Testing::CheckRecorder;
using Pair = RenderDynamicPolygonMesh::IndexPair;
using Set = RenderDynamicPolygonMesh::IndexSet;

namespace {

// Places the vertices on a rising spiral, which keeps them distinct; the tests depend on the
// connectivity in counts and indices, not on the positions. The result is checked with EXPECT_TRUE
// because the ASSERT macros cannot be used in a function that returns a value.
PolygonMesh Mesh(int vertexCount, const std::vector<int32_t>& counts, const std::vector<int32_t>& indices)
{
    std::vector<Vector3> vertices;
    for (int i = 0; i < vertexCount; ++i)
        vertices.push_back({std::cos(0.3f * float(i)), std::sin(0.3f * float(i)), 0.01f * float(i)});
    PolygonMesh mesh;
    EXPECT_TRUE(mesh.Set(vertices.data(), uint32_t(vertexCount), counts.data(), uint32_t(counts.size()),
                         indices.data(), nullptr, 0, nullptr));
    return mesh;
}

// A grid of quads, (n + 1) x (n + 1) vertices.
PolygonMesh QuadGrid(int n)
{
    std::vector<int32_t> counts, indices;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // With n = 2 the first quad is 0, 1, 4, 3: along the lower row, up, and back. Faces
            // are numbered row by row, so quad (i, j) is face j * n + i.
            const int a = j * (n + 1) + i;
            counts.push_back(4);
            indices.insert(indices.end(), {a, a + 1, a + n + 2, a + n + 1});
        }
    return Mesh((n + 1) * (n + 1), counts, indices);
}

}  // namespace

TEST(RenderDynamicPolygonMesh, OneQuad)
{
    const PolygonMesh mesh = Mesh(4, {4}, {0, 1, 2, 3});
    RenderDynamicPolygonMesh topology;
    topology.Set(mesh);
    EXPECT_EQ(topology.GetPolygonMesh(), &mesh);
    ASSERT_EQ(topology.GetEdgeCount(), 4);
    EXPECT_EQ(topology.GetFaceCount(), 1);
    EXPECT_EQ(topology.GetVertexCount(), 4);
    // Edge 0 is the closing side from the last corner back to the first, and the rest follow the
    // corners. Each pair is stored with the smaller vertex first, so the side from 3 to 0 reads
    // {0, 3}.
    const Pair edges[4] = {{0, 3}, {0, 1}, {1, 2}, {2, 3}};
    for (int e = 0; e < 4; ++e) {
        EXPECT_EQ(topology.GetEdge(e), edges[e]);
        EXPECT_EQ(topology.GetEdgeFaces(e), Pair(0, -1));
        EXPECT_TRUE(topology.IsBorderEdge(e));
    }
    // Entry k is the edge from corner k to corner k + 1, so the closing edge 0 comes last here
    // although it was numbered first. The outer parentheses keep the macro from splitting the list
    // at its commas.
    EXPECT_EQ(topology.GetFaceEdges(0), (std::vector<int32_t>{1, 2, 3, 0}));
    EXPECT_EQ(topology.GetFaceVertexSet(0), (Set{0, 1, 2, 3}));
    EXPECT_EQ(topology.GetFaceEdgeSet(0), (Set{0, 1, 2, 3}));
    EXPECT_EQ(topology.GetVertexEdges(2), (Set{2, 3}));
    EXPECT_EQ(topology.FindEdge(3, 2), 3);
    EXPECT_EQ(topology.FindEdge(0, 2), -1);
    EXPECT_EQ(topology.GetOtherEdgeVertex(3, 2), 3);
    EXPECT_EQ(topology.GetOtherEdgeVertex(3, 3), 2);

    std::vector<Triangle> triangles;
    std::vector<Pair> pairs;
    topology.Triangulate(triangles, &pairs);
    EXPECT_EQ(triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
    EXPECT_EQ(pairs, (std::vector<Pair>{{0, 0}, {0, 1}}));

    Pair oriented;
    topology.GetOrientedEdgeVertices(oriented, 3, 0, false);
    EXPECT_EQ(oriented, Pair(2, 3));
    topology.GetOrientedEdgeVertices(oriented, 3, 0, true);
    EXPECT_EQ(oriented, Pair(3, 2));
    // Edge 0 is stored as {0, 3}, but the face walks it from 3 to 0; the result follows the face's
    // direction, and the last argument reverses it.
    topology.GetOrientedEdgeVertices(oriented, 0, 0, false);
    EXPECT_EQ(oriented, Pair(3, 0));
    topology.GetOrientedEdgeVertices(oriented, 0, 0, true);
    EXPECT_EQ(oriented, Pair(0, 3));
    EXPECT_EQ(topology.FindFaceEdgeWithoutCommonVertex(1, 0), 3);
    EXPECT_TRUE(topology.EdgesShareVertex(0, 1));
    EXPECT_FALSE(topology.EdgesShareVertex(0, 2));
    EXPECT_TRUE(topology.EdgesShareFace(0, 2));

    std::vector<int32_t> order;
    EXPECT_TRUE(topology.GetFaceVertexOrder(0, 4, order));
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(RenderDynamicPolygonMesh, SharedAndOverfullEdges)
{
    const PolygonMesh pair = Mesh(4, {3, 3}, {0, 1, 2, 2, 1, 3});
    RenderDynamicPolygonMesh topology;
    topology.Set(pair);
    const int32_t shared = topology.FindEdge(1, 2);
    ASSERT_GE(shared, 0);
    EXPECT_EQ(topology.GetEdgeFaces(shared), Pair(0, 1));
    EXPECT_FALSE(topology.IsBorderEdge(shared));
    EXPECT_EQ(topology.GetOtherEdgeFace(shared, 0), 1);
    EXPECT_EQ(topology.GetOtherEdgeFace(shared, 1), 0);
    EXPECT_EQ(topology.GetVertexFaces(1), (Set{0, 1}));
    // Border edges share their missing face: (0, 2) and (2, 3) count as sharing one.
    EXPECT_EQ(topology.FindVertexEdgeWithoutCommonFace(topology.FindEdge(0, 2), 2), -1);
    // Across the centre of a 2 x 2 quad grid the edge opposite (1, 4) shares no face with it.
    const PolygonMesh grid = QuadGrid(2);
    RenderDynamicPolygonMesh gridTopology;
    gridTopology.Set(grid);
    // The centre vertex 4 has edges to 1, 3, 5 and 7. Edge (1, 4) lies between faces 0 and 1, (3,
    // 4) and (4, 5) each touch one of those, and (4, 7) lies between faces 2 and 3.
    EXPECT_EQ(gridTopology.FindVertexEdgeWithoutCommonFace(gridTopology.FindEdge(1, 4), 4), gridTopology.FindEdge(4, 7));

    // A third face on one edge is reported; the edge keeps its first two.
    const PolygonMesh fan = Mesh(5, {3, 3, 3}, {0, 1, 2, 1, 0, 3, 0, 1, 4});
    CheckRecorder recorder;
    topology.Set(fan);
    EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"currentEdgeVertices.first == -1 || currentEdgeVertices.second == -1"});
    EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::RenderDynamicPolygonMesh::AssociateFaceWithEdge");
    const int32_t spine = topology.FindEdge(0, 1);
    EXPECT_EQ(topology.GetEdgeFaces(spine), Pair(0, 1));
    // The link is one-sided after the failed check: face 2 still lists the edge, while the edge
    // does not list face 2.
    EXPECT_EQ(topology.GetFaceEdgeSet(2).count(spine), 1u);
}

TEST(RenderDynamicPolygonMesh, RepeatedCornerHasNoEdge)
{
    const PolygonMesh mesh = Mesh(3, {4}, {0, 0, 1, 2});
    RenderDynamicPolygonMesh topology;
    topology.Set(mesh);
    EXPECT_EQ(topology.GetEdgeCount(), 3);
    // Corners 0 and 1 are both vertex 0, so this slot holds -1 and only (0, 1), (1, 2) and (0, 2)
    // become edges.
    EXPECT_EQ(topology.GetFaceEdges(0)[0], -1);
    EXPECT_EQ(topology.GetVertexFaces(0), (Set{0}));
    EXPECT_EQ(topology.GetFaceVertexSet(0), (Set{0, 1, 2}));
    // Outside the vertex-order contract: the face is left out rather than ordered from a missing edge.
    std::vector<Triangle> triangles;
    topology.Triangulate(triangles);
    EXPECT_TRUE(triangles.empty());
}

TEST(RenderDynamicPolygonMesh, TriangulateCornerLimit)
{
    // A face of 99 corners is still fanned from vertex 0, giving 99 - 2 = 97 triangles; at 100
    // corners it yields none.
    for (const int corners : {99, 100}) {
        std::vector<int32_t> indices;
        for (int i = 0; i < corners; ++i)
            indices.push_back(i);
        const PolygonMesh mesh = Mesh(corners, {corners}, indices);
        RenderDynamicPolygonMesh topology;
        topology.Set(mesh);
        std::vector<Triangle> triangles;
        topology.Triangulate(triangles);
        EXPECT_EQ(triangles.size(), corners == 99 ? 97u : 0u);
        if (!triangles.empty()) {
            EXPECT_EQ(triangles.front(), (Triangle{0, 1, 2}));
            EXPECT_EQ(triangles.back(), (Triangle{0, 97, 98}));
        }
    }
}

// Every interior edge of a closed-up grid has two faces; the triangulation in edge order equals the
// mesh's own fan triangulation.
TEST(RenderDynamicPolygonMesh, GridInvariants)
{
    const PolygonMesh mesh = QuadGrid(5);
    RenderDynamicPolygonMesh topology;
    topology.Set(mesh);
    EXPECT_EQ(topology.GetEdgeCount(), 2 * 5 * 6);
    int border = 0;
    for (int e = 0; e < topology.GetEdgeCount(); ++e) {
        const Pair& edge = topology.GetEdge(e);
        EXPECT_LT(edge.first, edge.second);
        EXPECT_EQ(topology.GetVertexEdges(edge.first).count(e), 1u);
        EXPECT_EQ(topology.GetVertexEdges(edge.second).count(e), 1u);
        EXPECT_EQ(topology.FindEdge(edge.second, edge.first), e);
        border += topology.IsBorderEdge(e);
    }
    EXPECT_EQ(border, 4 * 5);
    std::vector<Triangle> fromTopology, fromMesh;
    topology.Triangulate(fromTopology);
    mesh.GetTriangles(fromMesh);
    EXPECT_EQ(fromTopology, fromMesh);

    // Faces around a set of vertices, optionally only those enclosed by it.
    Set faces;
    // These are the four corners of face 0. Vertex 7 also touches faces 1, 5 and 6, which drop out
    // when every corner of a face must be in the set.
    RenderDynamicPolygonMesh::CollectVertexFaces(topology, Set{0, 1, 6, 7}, false, faces);
    EXPECT_EQ(faces, (Set{0, 1, 5, 6}));
    faces.clear();
    RenderDynamicPolygonMesh::CollectVertexFaces(topology, Set{0, 1, 6, 7}, true, faces);
    EXPECT_EQ(faces, (Set{0}));
}

TEST(RenderDynamicPolygonMesh, VertexEdgesRangeAndClear)
{
    const PolygonMesh mesh = QuadGrid(1);
    RenderDynamicPolygonMesh topology;
    topology.Set(mesh);
    {
        CheckRecorder recorder;
        EXPECT_TRUE(topology.GetVertexEdges(4).empty());
        EXPECT_EQ(topology.FindEdge(4, 0), -1);
        // The grid has vertices 0 to 3, so 4 is the first index out of range. The check appears
        // twice because FindEdge(4, 0) runs it as well as GetVertexEdges(4).
        EXPECT_EQ(recorder.Expressions(),
                  (std::vector<std::string>{"vertexIndex < int( vertexEdges_.size() )", "vertexIndex < int( vertexEdges_.size() )"}));
    }
    topology.Clear();
    EXPECT_EQ(topology.GetPolygonMesh(), nullptr);
    EXPECT_EQ(topology.GetEdgeCount(), 0);
    EXPECT_EQ(topology.GetFaceCount(), 0);
    EXPECT_EQ(topology.GetVertexCount(), 0);
    std::vector<Triangle> triangles;
    topology.Triangulate(triangles);
    EXPECT_TRUE(triangles.empty());
    // The edge map is fresh: the same mesh rebuilds the same edges.
    topology.Set(mesh);
    EXPECT_EQ(topology.GetEdgeCount(), 4);
}

// A mesh given its faces before its vertices: the corners it cannot resolve are reported and left out.
TEST(RenderDynamicPolygonMesh, FacesWithoutVertices)
{
    PolygonMesh mesh;
    const int32_t counts[1] = {3};
    const int32_t indices[3] = {0, 1, 2};
    ASSERT_TRUE(mesh.Set(nullptr, 0, counts, 1, indices, nullptr, 0, nullptr));
    RenderDynamicPolygonMesh topology;
    CheckRecorder recorder;
    topology.Set(mesh);
    // The triangle gives one report, not one for each of its three corners, and the face is still
    // counted.
    EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"vertexIndex < int( vertexFaces_.size() )"});
    EXPECT_EQ(topology.GetEdgeCount(), 0);
    EXPECT_EQ(topology.GetFaceCount(), 1);
}

/*
 * Exercises PolygonMesh from filling it to querying it. Set validates the face arrays and derives
 * offsets and normals, and the later tests rely on those for triangulation, convexity, hashing,
 * texture lookups and closest points. SetMesh and TexturedGrid build most of the meshes. Where a
 * failed check is expected, a CheckRecorder in scope collects its expression, which is compared as
 * text, so rewording a check in the mesh code makes these tests fail.
 */
#include "geometry/native/polygonmesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "checkrecorder.h"
#include "testshapes.h"

using namespace Tavrin::Geometry;
using Tavrin::Testing::CheckRecorder;
using Tavrin::Testing::Cuboid;
using Tavrin::Testing::MeshData;

namespace {


// Passes no texture data and returns the result of Set, so that each caller decides how to assert
// it.
bool SetMesh(PolygonMesh& mesh, const MeshData& data)
{
    return mesh.Set(data.vertices.data(), static_cast<uint32_t>(data.vertices.size()), data.counts.data(),
                    static_cast<uint32_t>(data.counts.size()), data.indices.data(), nullptr, 0, nullptr);
}


// A planar grid in z = 0 whose texture coordinates equal x and y, with quads and split triangles.
PolygonMesh TexturedGrid(int n)
{
    // Vertices and texture coordinates are filled in step, row by row with n + 1 per row, so one
    // index names both.
    std::vector<Vector3> vertices, uvs;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            vertices.push_back({float(i), float(j), 0});
            uvs.push_back({float(i), float(j), 0});
        }
    std::vector<int32_t> counts, indices;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Corners run counter-clockwise seen from +z. With n = 4, cell (1, 1) has a = 6, b =
            // 7, c = 12 and d = 11.
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            // Cells alternate like a chessboard; the odd ones are split along the diagonal from a
            // to c. A grid of n = 2 therefore has 2 quads and 4 triangles, 6 faces in all.
            if ((i + j) % 2 == 0) {
                counts.push_back(4);
                indices.insert(indices.end(), {a, b, c, d});
            } else {
                counts.insert(counts.end(), {3, 3});
                indices.insert(indices.end(), {a, b, c, a, c, d});
            }
        }
    PolygonMesh mesh;
    // The same index array serves positions and texture coordinates, because the two lists are
    // parallel.
    EXPECT_TRUE(mesh.Set(vertices.data(), uint32_t(vertices.size()), counts.data(), uint32_t(counts.size()),
                         indices.data(), uvs.data(), uint32_t(uvs.size()), indices.data()));
    return mesh;
}

}  // namespace

TEST(PolygonMesh, SetBuildsOffsetsNormalsAndCornerCounts)
{
    PolygonMesh mesh;
    // The faces are a triangle, a quad, a face of two corners and a triangle whose corners all lie
    // on the x axis.
    const MeshData data{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}},
                        {3, 4, 2, 3},
                        {0, 1, 2, 0, 1, 2, 3, 0, 1, 0, 4, 5}};
    ASSERT_TRUE(SetMesh(mesh, data));
    uint32_t faceCount, indexCount;
    const int32_t *offsets, *indices, *textureIndices;
    mesh.GetFaceArrays(faceCount, offsets, indices, textureIndices, indexCount);
    ASSERT_EQ(faceCount, 4u);
    EXPECT_EQ(indexCount, 12u);
    EXPECT_EQ(textureIndices, nullptr);
    // Each offset is the sum of the counts before it: 0, 3, 3 + 4 = 7, 7 + 2 = 9.
    EXPECT_EQ(std::vector<int32_t>(offsets, offsets + 4), (std::vector<int32_t>{0, 3, 7, 9}));
    EXPECT_EQ(mesh.GetFaceVertexCount(0), 3u);
    EXPECT_EQ(mesh.GetFaceVertexCount(1), 4u);
    EXPECT_EQ(mesh.GetFaceVertexCount(3), 3u);
    // (v1 - v2) x (v2 - v3): counter-clockwise seen from +z gives +z.
    EXPECT_EQ(mesh.GetFaceNormal(0), Vector3(0, 0, 1));
    EXPECT_EQ(mesh.GetFaceNormal(2), Vector3(0, 0, 0));  // two corners
    // The cross product is zero here, yet the stored normal has unit length, unlike that of the
    // two-corner face.
    EXPECT_EQ(mesh.GetFaceNormal(3), Vector3(1, 0, 0));  // collinear corners
    // The answer is the corner's place within the face, not within the whole index array, where it
    // would be 3 + 2 = 5.
    EXPECT_EQ(mesh.FindFaceCorner(1, 2), 2);
    EXPECT_EQ(mesh.FindFaceCorner(1, 5), -1);

    std::vector<Triangle> triangles;
    mesh.GetTriangles(triangles);
    // Faces are split as a fan from their first corner: the quad gives {0, 1, 2} and {0, 2, 3},
    // and the two-corner face gives nothing.
    EXPECT_EQ(triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 1, 2}, {0, 2, 3}, {0, 4, 5}}));
}

TEST(PolygonMesh, SetWithoutFacesOrWithoutVertices)
{
    CheckRecorder recorder;
    PolygonMesh mesh;
    const Vector3 vertices[2] = {{0, 0, 0}, {1, 1, 1}};
    // faceVertexIndices is not read without face counts.
    ASSERT_TRUE(mesh.Set(vertices, 2, nullptr, 5, reinterpret_cast<const int32_t*>(16), nullptr, 0, nullptr));
    EXPECT_EQ(mesh.GetVertexCount(), 2u);
    // The null count array decides, not the face count of 5 passed with it.
    EXPECT_EQ(mesh.GetFaceCount(), 0u);
    EXPECT_TRUE(mesh.IsConvex());

    const int32_t counts[1] = {3};
    const int32_t indices[3] = {0, 1, 2};
    ASSERT_TRUE(mesh.Set(nullptr, 3, counts, 1, indices, nullptr, 0, nullptr));
    // In the same way a null vertex array leaves no vertices although 3 were announced, while the
    // face is still stored.
    EXPECT_EQ(mesh.GetVertexCount(), 0u);
    EXPECT_EQ(mesh.GetFaceCount(), 1u);
    // Both calls of Set passed without a failed check, so the one recorded next comes from
    // IsConvex alone.
    EXPECT_TRUE(recorder.checks.empty());
    // The face has no normal to go with it, so IsConvex reports the mismatch and answers false.
    EXPECT_FALSE(mesh.IsConvex());
    EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"faceCount == faceNormals_.size()"});
}

// Faces that would make later queries read outside the arrays are refused up front.
TEST(PolygonMesh, SetRefusesInvalidFacesAndLeavesTheMeshUnchanged)
{
    const Vector3 vertices[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const Vector3 uvs[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // An empty index list is passed to Set as a null pointer, and check is the expression that
    // must fail. In the last case the counts add up to 2147483648, one more than INT32_MAX, with a
    // single index behind them, so the total has to be refused before the indices are walked.
    struct Case {
        const char* name;
        std::vector<int32_t> counts;
        std::vector<int32_t> indices;
        std::vector<int32_t> textureIndices;
        const char* check;
    } cases[] = {
        {"negative count", {3, -1}, {0, 1, 2}, {}, "faceVertexCounts[face] >= 0"},
        {"third corner at the vertex count", {3}, {0, 1, 4}, {}, "0 <= faceVertexIndices[corner] && faceVertexIndices[corner] < vertexCount"},
        {"fourth corner out of range", {4}, {0, 1, 2, 9}, {}, "0 <= faceVertexIndices[corner] && faceVertexIndices[corner] < vertexCount"},
        {"negative index", {3}, {0, -1, 2}, {}, "0 <= faceVertexIndices[corner] && faceVertexIndices[corner] < vertexCount"},
        {"texture index out of range", {4}, {0, 1, 2, 3}, {0, 1, 2, 4},
         "0 <= textureFaceVertexIndices[corner] && textureFaceVertexIndices[corner] < textureCoordinateCount"},
        {"negative texture index", {3}, {0, 1, 2}, {0, -5, 2},
         "0 <= textureFaceVertexIndices[corner] && textureFaceVertexIndices[corner] < textureCoordinateCount"},
        {"corners without indices", {3}, {}, {}, "faceVertexIndices != nullptr"},
        {"corner total beyond int32", {2147483647, 1}, {0}, {}, "cornerCount <= INT32_MAX"},
    };
    for (const Case& c : cases) {
        PolygonMesh mesh;
        // The mesh starts with known contents, a plane without texture coordinates, so that a
        // partial update would show.
        CreatePlane(2, 2, mesh);
        const uint32_t hashBefore = GetTopologyHash(mesh);
        // Created after the plane, so it sees only what the refused Set reports.
        CheckRecorder recorder;
        EXPECT_FALSE(mesh.Set(vertices, 4, c.counts.data(), uint32_t(c.counts.size()),
                              c.indices.empty() ? nullptr : c.indices.data(), uvs, 4,
                              c.textureIndices.empty() ? nullptr : c.textureIndices.data()))
            << c.name;
        // The list holds exactly one entry, so Set must stop at the first failed check.
        EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{c.check}) << c.name;
        EXPECT_EQ(mesh.GetFaceCount(), 1u) << c.name;
        EXPECT_EQ(mesh.GetVertex(0u), Vector3(-1, 1, 0)) << c.name;
        EXPECT_EQ(GetTopologyHash(mesh), hashBefore) << c.name;
        // Set was offered four texture coordinates; a count of zero shows that none were kept.
        EXPECT_EQ(mesh.GetTextureCoordinateCount(), 0u) << c.name;
    }
}

TEST(PolygonMesh, AccessorChecksAndFallbacks)
{
    PolygonMesh mesh;
    CreatePlane(2, 4, mesh);
    {
        // The inner scope ends this recorder before the next one starts, so each list holds one
        // failure.
        CheckRecorder recorder;
        // A quad has corners 0 to 3, so corner 4 is one past the end; the check fails and the
        // answer is 0.
        EXPECT_EQ(mesh.GetFaceVertexIndex(0, 4), 0);
        EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"vertexIndex < faceVertexIndices_.size()"});
        EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::PolygonMesh::GetFaceVertexIndex");
    }
    // Removing vertices after Set leaves indices behind: the checked accessor answers InvalidVertex.
    mesh.SetVertexCount(2);
    CheckRecorder recorder;
    // Comparing addresses shows that the reference is the shared InvalidVertex object, not a
    // vertex with an equal value.
    EXPECT_EQ(&mesh.GetFaceVertex(0, 3), &PolygonMesh::InvalidVertex);
    EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"vertexIndex < vertices_.size()"});

    // Without vertices the box stays inverted, with the largest float as minimum and the lowest as
    // maximum, so that the first point merged into it would set both bounds.
    const Box<3, float> empty = PolygonMesh().GetBoundingBox();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(empty.min()[k], 3.4028235e38f);
        EXPECT_EQ(empty.max()[k], -3.4028235e38f);
    }
}

TEST(PolygonMesh, CreatePlaneAndBoundingBox)
{
    PolygonMesh mesh;
    CreatePlane(2, 4, mesh);
    ASSERT_EQ(mesh.GetVertexCount(), 4u);
    // The plane is centred on the origin, so a size of 2 by 4 gives x = -1 or 1 and y = -2 or 2.
    // Corners start at the top left and run clockwise seen from +z.
    EXPECT_EQ(mesh.GetVertex(0u), Vector3(-1, 2, 0));
    EXPECT_EQ(mesh.GetVertex(1u), Vector3(1, 2, 0));
    EXPECT_EQ(mesh.GetVertex(2u), Vector3(1, -2, 0));
    EXPECT_EQ(mesh.GetVertex(3u), Vector3(-1, -2, 0));
    // (v1 - v2) x (v2 - v3) is (0, 4, 0) x (2, 0, 0) = (0, 0, -8), which normalises to -z.
    EXPECT_EQ(mesh.GetFaceNormal(0), Vector3(0, 0, -1));
    const Box<3, float> box = mesh.GetBoundingBox();
    EXPECT_EQ(box.min(), Vector3(-1, -2, 0));
    EXPECT_EQ(box.max(), Vector3(1, 2, 0));
}

TEST(PolygonMesh, IsConvex)
{
    PolygonMesh cube;
    ASSERT_TRUE(SetMesh(cube, Cuboid({-1, -1, -1}, {1, 1, 1})));
    EXPECT_TRUE(cube.IsConvex());

    // An extra vertex barely in front of the top face plane is within the tolerance; further out it is not.
    MeshData data = Cuboid({-1, -1, -1}, {1, 1, 1});
    // No face uses this vertex, so the test also shows that convexity looks at every vertex, not
    // just at those of faces.
    data.vertices.push_back({0, 0, 1 + 5e-6f});
    ASSERT_TRUE(SetMesh(cube, data));
    EXPECT_TRUE(cube.IsConvex());
    data.vertices.back() = Vector3(0, 0, 1.01f);
    ASSERT_TRUE(SetMesh(cube, data));
    EXPECT_FALSE(cube.IsConvex());

    // L-shaped prism: two boxes side by side sharing no vertices, one taller.
    MeshData l = Cuboid({0, 0, 0}, {1, 2, 1});
    // The top of this box lies at y = 1 while the first box reaches y = 2, so vertices of the
    // first stand in front of that face.
    const MeshData foot = Cuboid({1, 0, 0}, {2, 1, 1});
    // The first box has 8 vertices, so the indices of the second move up by 8 to point at its own.
    for (const int32_t index : foot.indices)
        l.indices.push_back(index + 8);
    l.counts.insert(l.counts.end(), foot.counts.begin(), foot.counts.end());
    l.vertices.insert(l.vertices.end(), foot.vertices.begin(), foot.vertices.end());
    PolygonMesh prism;
    ASSERT_TRUE(SetMesh(prism, l));
    EXPECT_FALSE(prism.IsConvex());
}

TEST(PolygonMesh, QuadsAndTriangles)
{
    PolygonMesh mesh;
    std::vector<Vector3> vertices(7, Vector3(0, 0, 0));
    for (int i = 0; i < 7; ++i)
        vertices[size_t(i)] = Vector3(std::cos(i * 0.9f), std::sin(i * 0.9f), 0);
    const std::vector<int32_t> counts = {7, 3, 4, 5, 6, 2};
    std::vector<int32_t> indices = {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 5, 0, 1};
    ASSERT_TRUE(mesh.Set(vertices.data(), 7, counts.data(), 6, indices.data(), nullptr, 0, nullptr));
    // The entry already present must survive, which shows that the lists are appended to and not
    // cleared.
    std::vector<Triangle> triangles = {{9, 9, 9}};
    std::vector<Quad> quads;
    mesh.GetQuadsAndTriangles(triangles, quads);
    // Each face is a fan from corner 0, taken two triangles at a time as a quad, with a triangle
    // for what is left. Seven corners give {0, 1, 2, 3}, {0, 3, 4, 5} and the triangle {0, 5, 6};
    // six corners leave no triangle, and two corners give nothing.
    EXPECT_EQ(quads, (std::vector<Quad>{{0, 1, 2, 3}, {0, 3, 4, 5}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 3, 4, 5}}));
    EXPECT_EQ(triangles, (std::vector<Triangle>{{9, 9, 9}, {0, 5, 6}, {0, 1, 2}, {0, 3, 4}}));
}

TEST(PolygonMesh, TopologyHashFollowsFacesOnly)
{
    EXPECT_EQ(GetTopologyHash(PolygonMesh()), 0u);
    PolygonMesh a = TexturedGrid(3);
    PolygonMesh b = a;
    const uint32_t hash = GetTopologyHash(a);
    EXPECT_NE(hash, 0u);
    b.SetVertex(3, Vector3(7, 7, 7));
    b.GetTextureCoordinates()[0] = Vector3(5, 5, 5);
    EXPECT_EQ(GetTopologyHash(b), hash);
    PolygonMesh c;
    CreatePlane(1, 1, c);
    PolygonMesh d;
    const Vector3 vertices[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const int32_t counts[1] = {4};
    // The same quad listed from another corner counts as a different topology, because the order
    // of the indices enters the hash.
    const int32_t rotated[4] = {1, 2, 3, 0};
    ASSERT_TRUE(d.Set(vertices, 4, counts, 1, rotated, nullptr, 0, nullptr));
    EXPECT_NE(GetTopologyHash(c), GetTopologyHash(d));
}

TEST(PolygonMesh, CopyMoveAndClearKeepUserArrays)
{
    PolygonMesh mesh = TexturedGrid(2);
    // The sizes match the grid: n = 2 has 9 vertices and 6 faces.
    mesh.GetVertexNormals().assign(9, Vector3(0, 0, 1));
    mesh.GetFaceMaterialIds().assign(6, 3);
    std::vector<Vector3> vectors(9, Vector3(1, 2, 3));
    mesh.SetVertexVectors(vectors.data());
    PolygonMesh copy(mesh);
    // Assigning a mesh to itself must keep its arrays.
    copy = copy;
    EXPECT_EQ(copy.GetVertexNormals().size(), 9u);
    EXPECT_EQ(copy.GetVertexVectors()[8], Vector3(1, 2, 3));
    PolygonMesh moved(std::move(copy));
    EXPECT_EQ(moved.GetFaceCount(), mesh.GetFaceCount());
    moved.Clear();
    EXPECT_EQ(moved.GetVertexCount(), 0u);
    EXPECT_EQ(moved.GetFaceCount(), 0u);
    EXPECT_EQ(moved.GetTextureCoordinateCount(), 0u);
    // Clear drops vertices, faces and texture coordinates, but the material ids and vertex vectors
    // set from outside remain.
    EXPECT_EQ(moved.GetFaceMaterialIds().size(), 6u);
    EXPECT_NE(moved.GetVertexVectors(), nullptr);
    EXPECT_EQ(moved.GetVertices(), nullptr);
}

TEST(PolygonMesh, OwnTextureCoordinatesWithAnotherCount)
{
    PolygonMesh mesh = TexturedGrid(1);
    // Positions are copied out first, so that only the texture coordinates passed below still
    // point into the mesh itself.
    std::vector<Vector3> vertices(mesh.GetVertices(), mesh.GetVertices() + 4);
    const int32_t counts[1] = {4};
    const int32_t indices[4] = {0, 1, 3, 2};
    CheckRecorder recorder;
    EXPECT_TRUE(mesh.Set(vertices.data(), 4, counts, 1, indices, mesh.GetTextureCoordinates(), 7, indices));
    // The count of 7 does not match the 4 coordinates the mesh owns. That is reported, but Set
    // still succeeds and the mesh keeps its 4.
    EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"textureCoordinates_.size() == textureCoordinateCount"});
    EXPECT_EQ(mesh.GetTextureCoordinateCount(), 4u);
}

TEST(PolygonMesh, TextureCoordinateAndPositionQueries)
{
    PolygonMesh mesh = TexturedGrid(4);
    // The caller owns the context and deletes it at the end of its use. A faceIndex of -1 means
    // that no face is remembered.
    auto* context = static_cast<PolygonMesh::GeometryEvaluationContext*>(mesh.CreateEvaluationContext());
    // Off every face: (0, 0, 0) and the context is not changed.
    EXPECT_EQ(mesh.GetTextureCoordinate(Vector3(9, 9, 0), context), Vector3(0, 0, 0));
    EXPECT_EQ(context->faceIndex, -1);
    // Cell (1, 1) is a quad; its faces come after cell (0, 0) (quad) and cell (1, 0) (two triangles).
    const Vector3 uv = mesh.GetTextureCoordinate(Vector3(1.5f, 1.5f, 0), context);
    EXPECT_NEAR(uv.x(), 1.5f, 1e-5f);
    EXPECT_NEAR(uv.y(), 1.5f, 1e-5f);
    EXPECT_EQ(uv.z(), 0.0f);
    // By the order of the grid this is face 8: the first row makes 1 + 2 + 1 + 2 = 6 faces and
    // cell (0, 1) two more.
    const int32_t found = context->faceIndex;
    EXPECT_GE(found, 0);
    // The remembered face answers the next query.
    mesh.GetTextureCoordinate(Vector3(1.25f, 1.75f, 0), context);
    EXPECT_EQ(context->faceIndex, found);
    // Within a corner (the product of the distances to two consecutive corners at most 0.1) counts as
    // inside, also just outside the face, where no triangle of the face gives weights.
    context->faceIndex = -1;
    // The distances to corners (0, 0) and (1, 0) are about 0.071 and 1.051, and their product of
    // 0.074 is within the limit. A miss would return the same zero vector, so only the remembered
    // face tells the two apart.
    EXPECT_EQ(mesh.GetTextureCoordinate(Vector3(-0.05f, -0.05f, 0), context), Vector3(0, 0, 0));
    EXPECT_EQ(context->faceIndex, 0);

    const Vector3 p = mesh.GetPosition(Vector3(2.25f, 0.6f, 0), nullptr);
    EXPECT_NEAR(p.x(), 2.25f, 1e-5f);
    EXPECT_NEAR(p.y(), 0.6f, 1e-5f);
    EXPECT_EQ(mesh.GetPosition(Vector3(-3, 0.5f, 0), context), Vector3(0, 0, 0));
    delete context;

    // A unit quad: the centre of its texture square is the centre of the quad.
    PolygonMesh quad = TexturedGrid(1);
    // Positions are scaled and lifted while the texture coordinates stay, so the result can't be
    // the input handed back.
    for (uint32_t i = 0; i < 4; ++i)
        quad.SetVertex(i, quad.GetVertex(i) * 3.0f + Vector3(0, 0, 2));
    const Vector3 centre = quad.GetPosition(Vector3(0.5f, 0.5f, 0), nullptr);
    EXPECT_NEAR(centre.x(), 1.5f, 1e-5f);
    EXPECT_NEAR(centre.y(), 1.5f, 1e-5f);
    EXPECT_NEAR(centre.z(), 2.0f, 1e-5f);
}

// Points on the edges of large faces: the cosine of the straight angle can round past -1, which must
// not make the angle sum NaN and reject the point.
TEST(PolygonMesh, TextureCoordinateOnEdgesIsInside)
{
    std::vector<Vector3> vertices = {{0, 0, 0}, {30, 0, 0}, {0, 30, 0}};
    std::vector<Vector3> uvs = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int32_t counts[1] = {3};
    const int32_t indices[3] = {0, 1, 2};
    PolygonMesh mesh;
    ASSERT_TRUE(mesh.Set(vertices.data(), 3, counts, 1, indices, uvs.data(), 3, indices));
    std::mt19937 rng(3);
    // Staying 5% away from the ends keeps the product of the corner distances far above 0.1, at
    // least 1.5 * 28.5, so the angle sum has to accept the point.
    std::uniform_real_distribution<float> along(0.05f, 0.95f);
    int beyondOne = 0;
    for (int i = 0; i < 2000; ++i) {
        const float f = along(rng);
        // Even rounds take the edge along the x axis, odd ones the slanted edge from (30, 0) to
        // (0, 30).
        const Vector3 p = (i % 2 == 0) ? Vector3(30 * f, 0, 0) : Vector3(30 * f, 30 * (1 - f), 0);
        const Vector3 a = vertices[i % 2 == 0 ? 0 : 1] - p, b = vertices[i % 2 == 0 ? 1 : 2] - p;
        // The two vectors point in opposite directions, so the exact cosine is -1; this counts how
        // often rounding takes it below.
        beyondOne += Dot(a, b) / (a.Length() * b.Length()) < -1.0f;
        // A fresh context in each round keeps a remembered face from answering.
        PolygonMesh::GeometryEvaluationContext context;
        mesh.GetTextureCoordinate(p, &context);
        ASSERT_EQ(context.faceIndex, 0) << fmt::format("{}", p);
    }
    // Without one such point the test would not have met the case it is for.
    EXPECT_GT(beyondOne, 0);
}

TEST(PolygonMesh, TextureCoordinateRoundTripsThroughPosition)
{
    PolygonMesh mesh = TexturedGrid(5);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coordinate(0.02f, 4.98f);
    // One context serves all rounds and both queries, so a face remembered from an earlier point
    // must not spoil a later answer.
    PolygonMesh::GeometryEvaluationContext context;
    int tested = 0;
    for (int i = 0; i < 600; ++i) {
        const Vector3 p(coordinate(rng), coordinate(rng), 0);
        // Near an edge or a corner an earlier neighbour may claim the point by the tolerant tests.
        const float fx = p.x() - std::floor(p.x()), fy = p.y() - std::floor(p.y());
        const float cx = std::min(fx, 1 - fx), cy = std::min(fy, 1 - fy);
        // Besides grid lines this skips the diagonal of the split cells. At 0.15 from a corner the
        // next corner is at least 0.85 away, and 0.15 * 0.85 = 0.1275 is above the corner limit of
        // 0.1.
        if (cx < 0.03f || cy < 0.03f || std::fabs(fx - fy) < 0.03f || cx * cx + cy * cy < 0.15f * 0.15f)
            continue;
        ++tested;
        const Vector3 uv = mesh.GetTextureCoordinate(p, &context);
        const Vector3 back = mesh.GetPosition(uv, &context);
        ASSERT_NEAR(back.x(), p.x(), 1e-4f) << fmt::format("{}", p);
        ASSERT_NEAR(back.y(), p.y(), 1e-4f) << fmt::format("{}", p);
    }
    EXPECT_GT(tested, 300);
}

TEST(PolygonMesh, ClosestPoint)
{
    PolygonMesh cube;
    ASSERT_TRUE(SetMesh(cube, Cuboid({-1, -1, -1}, {1, 1, 1})));
    // The point lies above the top face, so only z changes, whereas (5, 5, 5) below is beyond
    // three faces and lands on their shared corner.
    const Vector3 top = cube.GetClosestPoint(Vector3(0.25f, -0.5f, 3));
    EXPECT_NEAR(top.x(), 0.25f, 1e-6f);
    EXPECT_NEAR(top.y(), -0.5f, 1e-6f);
    EXPECT_NEAR(top.z(), 1.0f, 1e-6f);
    const Vector3 corner = cube.GetClosestPoint(Vector3(5, 5, 5));
    EXPECT_NEAR((corner - Vector3(1, 1, 1)).Length(), 0.0f, 1e-6f);
    EXPECT_EQ(PolygonMesh().GetClosestPoint(Vector3(1, 2, 3)), Vector3(0, 0, 0));
}

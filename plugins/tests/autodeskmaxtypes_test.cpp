/*
 * Tests the mesh handle, the face and vertex readers and the smoothing-group normals on small
 * hand-built meshes. The handle tests follow one through the loss of its owner, a move and a
 * reset, checking when access throws. The normal tests put three perpendicular faces around one
 * vertex, so that expected normals follow from which faces share a group bit, and compare a
 * prepared table with one filled on first use.
 */
#include "plugins/autodeskmaxtypes.h"

#include <gtest/gtest.h>

#include "geometry/tests/checkrecorder.h"
#include "plugins/surfacetransform.h"
#include "plugins/tests/meshtestutil.h"

namespace {

using namespace Tavrin::Plugins;
using Tavrin::Geometry::Vector3;
using Tavrin::Testing::MakeMesh;

void ExpectNear(const Point3& a, const Point3& b, float tolerance = 1e-6f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(MaxTriangleMeshAccess, AHandleWithoutALiveMeshRefusesAccess)
{
    Tavrin::Testing::CheckRecorder checks;
    const MaxTriangleMeshAccess empty;
    EXPECT_FALSE(IsBeingEdited(empty));
    EXPECT_THROW(GetTriangleCount(empty), std::logic_error);
    EXPECT_THROW(GetVertex(empty, 0), std::logic_error);
    // Two failures for three calls: IsBeingEdited answers false on an empty handle without
    // tripping a check, unlike the two readers.
    ASSERT_EQ(checks.checks.size(), 2u);
    EXPECT_EQ(checks.checks[0].expression, "*this != nullptr");
    EXPECT_NE(checks.checks[0].function.find("MaxTriangleMeshAccess::operator->"), std::string::npos);

    auto owner = std::make_shared<Mesh>(MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
    const MaxTriangleMeshAccess weak(owner.get(), owner, true, 0);
    EXPECT_TRUE(IsBeingEdited(weak));
    EXPECT_EQ(GetTriangleCount(weak), 1);
    // The handle does not keep the mesh alive. Dropping the last owner must turn access into a
    // throw even though the handle was made from a raw pointer as well.
    owner.reset();
    EXPECT_FALSE(IsBeingEdited(weak));
    EXPECT_THROW(GetVertexCount(weak), std::logic_error);

    MaxTriangleMeshAccess moved;
    {
        Mesh mesh = MakeMesh({{0, 0, 0}}, {});
        MaxTriangleMeshAccess handle(&mesh, 0u);
        moved = std::move(handle);
        // Reading the moved-from handle is intended: a move has to leave it empty, so that two
        // handles never claim the same edit.
        EXPECT_FALSE(IsBeingEdited(handle));
        EXPECT_TRUE(IsBeingEdited(moved));
        // moved is declared outside this block and would otherwise still refer to mesh after its
        // destruction.
        moved.Reset();
    }
}

TEST(MaxTriangleMeshAccess, ReadsFacesAndVertices)
{
    // The second face starts at vertex 3 and is not in ascending order, so a reader that mixed up
    // faces or corners would give a different index.
    Mesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 2}}, {{0, 1, 2}, {3, 0, 2}});
    const MaxTriangleMeshAccess handle(&mesh, 0u);
    EXPECT_EQ(GetTriangleCount(handle), 2);
    EXPECT_EQ(GetFaceCount(handle), 2);
    EXPECT_EQ(GetVertexCount(handle), 4);
    EXPECT_EQ(GetFaceVertexIndex(handle, 1, 0), 3);
    EXPECT_EQ(GetFaceVertexIndex(handle, 1, 2), 2);
    EXPECT_EQ(GetVertex(handle, 3), Point3(0.0f, 1.0f, 2.0f));
    EXPECT_EQ(ToVector3(GetVertex(handle, 3)), Vector3(0.0f, 1.0f, 2.0f));
    int indices[3];
    GetFaceVertexIndices(handle, 1, indices);
    EXPECT_EQ(indices[0], 3);
    EXPECT_EQ(indices[1], 0);
    EXPECT_EQ(indices[2], 2);
}

// Three faces around vertex 0: one in the xy plane, one in the xz plane, one in the yz plane.
Mesh MakeCorner(DWORD g0, DWORD g1, DWORD g2)
{
    // The winding points the face normals along the negative axes: for face 0, corners 0, 2, 1
    // give (0,1,0) x (1,0,0) = (0,0,-1).
    Mesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}});
    mesh.faces[0].setSmGroup(g0);
    mesh.faces[1].setSmGroup(g1);
    mesh.faces[2].setSmGroup(g2);
    return mesh;
}

TEST(SmoothingGroupNormals, OneNormalPerSetOfGroupsMeetingAtAVertex)
{
    // Components of a normalised sum of perpendicular unit normals: three faces sum to length
    // sqrt(3), two to sqrt(2).
    const float third = 1.0f / std::sqrt(3.0f);
    const float half = 1.0f / std::sqrt(2.0f);
    struct Case {
        const char* name;
        DWORD groups[3];
        Point3 normals[3];  // at vertex 0, for faces 0, 1, 2
    };
    const Point3 smooth(-third, -third, -third);
    // Groups are bit masks, and faces smooth together when their masks overlap. In "two of three",
    // faces 0 and 1 share bit 1 and sum to (0,-1,-1), which normalises to (0,-half,-half), while
    // mask 2 stands apart. Mask 0 overlaps with nothing, so that face keeps its own normal.
    const Case cases[] = {
        {"one group", {1, 1, 1}, {smooth, smooth, smooth}},
        {"all apart", {1, 2, 4}, {{0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}}},
        {"two of three", {1, 1, 2}, {{0.0f, -half, -half}, {0.0f, -half, -half}, {-1.0f, 0.0f, 0.0f}}},
        // The last face shares a group with each of the first two and joins them into one normal.
        {"bridged", {1, 2, 3}, {smooth, smooth, smooth}},
        {"flat face", {0, 1, 1}, {{0.0f, 0.0f, -1.0f}, {-half, -half, 0.0f}, {-half, -half, 0.0f}}},
    };
    for (const Case& c : cases) {
        Mesh mesh = MakeCorner(c.groups[0], c.groups[1], c.groups[2]);
        const MaxTriangleMeshAccess handle(&mesh, 0u);
        SmoothingGroupNormals prepared(&handle);
        // One entry per vertex, not per face.
        ASSERT_EQ(prepared.table->size(), 4u) << c.name;
        // Starts empty so that the first lookup has to fill it; the size check after the loop
        // confirms that it did.
        SmoothingGroupNormalTable empty;
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(c.name);
            ExpectNear(GetFaceVertexNormal(handle, f, 0, *prepared.table), c.normals[f]);
            ExpectNear(GetFaceVertexNormal(handle, f, 0, empty), c.normals[f]);
        }
        EXPECT_EQ(empty.size(), 4u);
    }
}

TEST(SmoothingGroupNormals, AVertexBeyondTheTableThrowsOutOfRange)
{
    Mesh small = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    Mesh large = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {3, 1, 2}});
    const MaxTriangleMeshAccess smallHandle(&small, 0u), largeHandle(&large, 0u);
    SmoothingGroupNormals table(&smallHandle);
    EXPECT_NO_THROW(GetFaceVertexNormal(largeHandle, 0, 0, *table.table));
    // Corner 0 of face 1 is vertex 3, but the table was made for three vertices. A filled table is
    // not rebuilt for another mesh, so the lookup must throw rather than read past the end.
    EXPECT_THROW(GetFaceVertexNormal(largeHandle, 1, 0, *table.table), std::out_of_range);

    SmoothingGroupNormals unfilled(nullptr);
    EXPECT_TRUE(unfilled.table->empty());
}

}  // namespace

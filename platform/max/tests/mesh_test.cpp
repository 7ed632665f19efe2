/*
 * Pins down the storage rules of the triangle mesh: how a face packs its flags, what resizing
 * keeps, how map channels come and go, and when normals and bounds follow an edit. Three of the
 * tests build the same two-triangle square and alter it step by step, so later expectations rest
 * on earlier edits. The last test covers point and box arithmetic on its own.
 */
#include "platform/max/meshes/mesh.h"

#include <gtest/gtest.h>

namespace {

// Both triangles run counter-clockwise seen from +z and share the diagonal 0-2, so each face
// normal comes out as (0, 0, 1).
Mesh MakeTwoTriangles()
{
    Mesh mesh;
    mesh.setNumVerts(4);
    mesh.setVert(0, 0.0f, 0.0f, 0.0f);
    mesh.setVert(1, 1.0f, 0.0f, 0.0f);
    mesh.setVert(2, 1.0f, 1.0f, 0.0f);
    mesh.setVert(3, 0.0f, 1.0f, 0.0f);
    mesh.setNumFaces(2);
    mesh.faces[0].setVerts(0, 1, 2);
    mesh.faces[1].setVerts(0, 2, 3);
    return mesh;
}

TEST(MaxMesh, FaceFlagsKeepMaterialIdAndEdgeVisibilityApart)
{
    Face face;
    face.setEdgeVisFlags(EDGE_VIS, EDGE_INVIS, EDGE_VIS);
    face.setMatID(0xABCD);
    face.setSmGroup(0x80000001u);
    EXPECT_EQ(face.getMatID(), 0xABCD);
    EXPECT_EQ(face.flags >> 16, 0xABCDu);
    EXPECT_EQ(face.getEdgeVis(0), EDGE_VIS);
    EXPECT_EQ(face.getEdgeVis(1), EDGE_INVIS);
    EXPECT_EQ(face.getEdgeVis(2), EDGE_VIS);
    // The ID fills the upper 16 bits of the flags, so storing 3 has to clear all of 0xABCD there
    // and still leave edge bits A and C below it.
    face.setMatID(3);
    EXPECT_EQ(face.getMatID(), 3);
    EXPECT_EQ(face.flags & EDGE_ALL, EDGE_A | EDGE_C);
    EXPECT_EQ(face.getSmGroup(), 0x80000001u);
}

TEST(MaxMesh, ResizingResetsContentsUnlessKept)
{
    Mesh mesh = MakeTwoTriangles();
    mesh.setNumVerts(5, true);
    EXPECT_EQ(mesh.getVert(2), Point3(1.0f, 1.0f, 0.0f));
    EXPECT_EQ(mesh.getVert(4), Point3(0.0f, 0.0f, 0.0f));
    // Without the keep argument even an unchanged count resets the vertices to zero.
    mesh.setNumVerts(5);
    EXPECT_EQ(mesh.getVert(2), Point3(0.0f, 0.0f, 0.0f));
    mesh.setNumFaces(1);
    EXPECT_EQ(mesh.faces[0].v[1], 0u);
}

TEST(MaxMesh, MapChannels)
{
    Mesh mesh = MakeTwoTriangles();
    EXPECT_EQ(mesh.getNumMaps(), 2);
    EXPECT_FALSE(mesh.mapSupport(1));
    EXPECT_EQ(mesh.mapVerts(1), nullptr);
    EXPECT_EQ(mesh.mapFaces(7), nullptr);

    mesh.setMapSupport(3);
    // The count is the highest channel number plus one, so switching on channel 3 raises it from 2
    // to 4.
    EXPECT_EQ(mesh.getNumMaps(), 4);
    EXPECT_TRUE(mesh.mapSupport(3));
    EXPECT_EQ(mesh.getNumMapFaces(3), 2);
    mesh.setNumMapVerts(3, 4);
    mesh.mapVerts(3)[2] = UVVert(0.5f, 0.25f, 0.0f);
    mesh.mapFaces(3)[1].setTVerts(0, 2, 3);
    EXPECT_EQ(mesh.Map(3).tv[2], UVVert(0.5f, 0.25f, 0.0f));
    EXPECT_EQ(mesh.Map(3).tf[1].getTVert(1), 2u);

    mesh.setNumTVerts(3);
    mesh.setNumTVFaces(2);
    EXPECT_TRUE(mesh.mapSupport(1));
    EXPECT_EQ(mesh.getNumTVerts(), 3);

    EXPECT_FALSE(mesh.mapSupport(MAP_ALPHA));
    mesh.setMapSupport(MAP_ALPHA);
    EXPECT_TRUE(mesh.mapSupport(MAP_ALPHA));
    EXPECT_EQ(mesh.getNumMapFaces(MAP_ALPHA), 2);
    EXPECT_FALSE(mesh.mapSupport(-3));
    EXPECT_THROW(mesh.Map(-3), std::out_of_range);
    EXPECT_THROW(mesh.Map(4), std::out_of_range);

    mesh.setMapSupport(3, false);
    EXPECT_FALSE(mesh.mapSupport(3));
    EXPECT_EQ(mesh.getNumMapVerts(3), 0);
}

TEST(MaxMesh, NormalsAndBoxFollowTheGeometry)
{
    Mesh mesh = MakeTwoTriangles();
    mesh.checkNormals(TRUE);
    EXPECT_EQ(mesh.getFaceNormal(0), Point3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(mesh.getFaceNormal(1), Point3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(mesh.getNormal(2), Point3(0.0f, 0.0f, 1.0f));

    mesh.setVert(2, 1.0f, 1.0f, 3.0f);
    Box3 box = mesh.getBoundingBox();
    EXPECT_EQ(box.pmax, Point3(1.0f, 1.0f, 3.0f));
    // Normals that still count as built after the move must be the old ones. Once the cache is
    // invalidated and rebuilt, face 0 leans along (0, -3, 1), scaled to length 1.
    EXPECT_FALSE(mesh.normalsBuilt() && mesh.getFaceNormal(0) != Point3(0.0f, 0.0f, 1.0f));
    mesh.InvalidateGeomCache();
    mesh.checkNormals(TRUE);
    EXPECT_NE(mesh.getFaceNormal(0), Point3(0.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(mesh.getFaceNormal(0).Length(), 1.0f);
    EXPECT_EQ(mesh.getBoundingBox().pmax, Point3(1.0f, 1.0f, 3.0f));

    Mesh copy = mesh;
    copy.setVert(0, -1.0f, 0.0f, 0.0f);
    EXPECT_EQ(mesh.getVert(0), Point3(0.0f, 0.0f, 0.0f));
    Mesh empty;
    EXPECT_TRUE(empty.getBoundingBox().IsEmpty());
}

TEST(MaxPoint3, OperatorsFollowTheHost)
{
    const Point3 a(1.0f, 2.0f, 3.0f), b(-2.0f, 0.5f, 4.0f);
    EXPECT_EQ(a ^ b, Point3(2.0f * 4.0f - 3.0f * 0.5f, 3.0f * -2.0f - 1.0f * 4.0f, 1.0f * 0.5f - 2.0f * -2.0f));
    EXPECT_FLOAT_EQ(a % b, -2.0f + 1.0f + 12.0f);
    // A zero vector has no direction, so normalising returns it unchanged instead of dividing by
    // zero.
    EXPECT_EQ(Point3(0.0f, 0.0f, 0.0f).Normalize(), Point3(0.0f, 0.0f, 0.0f));
    Box3 box;
    EXPECT_TRUE(box.IsEmpty());
    box += a;
    box += b;
    EXPECT_EQ(box.pmin, Point3(-2.0f, 0.5f, 3.0f));
    EXPECT_TRUE(box.Contains(Point3(0.0f, 1.0f, 3.5f)));
}

}  // namespace

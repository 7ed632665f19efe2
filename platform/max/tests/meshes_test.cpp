/*
 * Covers the mesh builders, the conversion between triangle and polygon meshes, copying by
 * channel, ray hits and the saved form of a mesh. Expected counts are worked out from the shape's
 * geometry, so a change in how a builder lays out rings or segments shows up here first. The
 * conversion, copy and save tests share one small textured square, whose hidden diagonal,
 * smoothing group and material must survive each step.
 */
#include <cmath>
#include <utility>

#include <gtest/gtest.h>

#include "platform/max/meshes/meshio.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/values/ray.h"

namespace {

// A unit square as two triangles with a hidden diagonal, smoothing group 2, material 5, UVs.
Mesh Square()
{
    Mesh mesh;
    BuildPlaneMesh(mesh, 1.0f, 1.0f, 1, 1);
    for (Face& face : mesh.faces) {
        face.setSmGroup(2);
        face.setMatID(5);
    }
    return mesh;
}

TEST(MaxPrimitives, SphereCountsAndOutwardFaces)
{
    struct Case {
        int segs;
        float hemisphere;
        int squash;
        int verts;
        int faces;
    };
    // Uncut, 8 segments give 3 rings of 8 plus 2 poles, 26 vertices, and 2 * 8 + 2 * 16 = 48
    // faces. Cut in half, 2 rings remain with a pole and a cap centre, 18 vertices; with squash
    // there are 4 rings, so 4 * 8 + 2 = 34.
    for (const Case& c : {Case{8, 0.0f, 0, 26, 48}, Case{32, 0.0f, 0, 482, 960}, Case{8, 0.5f, 0, 18, 32},
                          Case{8, 0.5f, 1, 34, 64}}) {
        Mesh mesh;
        GenSphere(mesh, c.segs, 2.0f, 1, 1, c.hemisphere, c.squash, 0);
        ASSERT_EQ(mesh.getNumVerts(), c.verts) << c.segs << " " << c.hemisphere;
        ASSERT_EQ(mesh.getNumFaces(), c.faces);
        EXPECT_EQ(mesh.getNumMapFaces(1), c.faces);
        mesh.buildNormals();
        // Inside, just above the flat cap of a cut sphere.
        const Point3 centre(0.0f, 0.0f, c.hemisphere > 0.0f ? 0.5f : 0.0f);
        // The shape is convex, so seen from a point strictly inside it an outward normal has a
        // positive dot product with the direction to its face. A point lying on the cap would give
        // 0 for the cap's own faces.
        for (int f = 0; f < mesh.getNumFaces(); ++f) {
            const Face& face = mesh.faces[static_cast<size_t>(f)];
            const Point3 mid = (mesh.verts[face.v[0]] + mesh.verts[face.v[1]] + mesh.verts[face.v[2]]) / 3.0f;
            EXPECT_GT(mesh.getFaceNormal(f) % (mid - centre), 0.0f) << "face " << f << " points inward";
            for (int k = 0; k < 3; ++k)
                EXPECT_LT(mesh.Map(1).tf[static_cast<size_t>(f)].t[k], static_cast<DWORD>(mesh.getNumMapVerts(1)));
        }
        // Only the uncut sphere has all its vertices at the radius, since the centre of a flat cap
        // lies nearer.
        if (c.hemisphere == 0.0f) {
            for (const Point3& p : mesh.verts)
                EXPECT_NEAR(p.Length(), 2.0f, 1e-5f);
        }
    }
    Mesh recentred;
    // Here the mapping argument is 0 and the last argument is 1, so the cut sphere rests on z = 0
    // and has no channel 1.
    GenSphere(recentred, 8, 2.0f, 1, 0, 0.5f, 0, 1);
    EXPECT_NEAR(recentred.getBoundingBox().pmin.z, 0.0f, 1e-5f);
    EXPECT_FALSE(recentred.mapSupport(1));
}

// Counts past what a mesh indexes (a sphere of 70,000 segments, a 100,000 x 100,000 plane) leave
// the mesh empty instead of overflowing the vertex count.
TEST(MaxPrimitives, SizesPastWhatAMeshIndexesLeaveItEmpty)
{
    Mesh mesh;
    // The mesh is filled first, so the zero counts show that the refused build cleared it. At
    // 70000 segments there would be 34999 rings of 70000, about 2.45 billion vertices, more than a
    // signed 32-bit int holds.
    GenSphere(mesh, 8, 1.0f, 1);
    GenSphere(mesh, 70000, 1.0f, 1);
    EXPECT_EQ(mesh.getNumVerts(), 0);
    EXPECT_EQ(mesh.getNumFaces(), 0);
    BuildPlaneMesh(mesh, 1.0f, 1.0f, 2, 2);
    BuildPlaneMesh(mesh, 1.0f, 1.0f, 100000, 100000);
    EXPECT_EQ(mesh.getNumVerts(), 0);
    EXPECT_EQ(mesh.getNumFaces(), 0);
    EXPECT_EQ(mesh.getNumMapVerts(1), 0);
}

// Block values past a primitive's declared range (from a file or a plug-in) build as the nearest
// end of the range.
TEST(MaxPrimitives, BlockValuesAreTakenInsideTheirDeclaredRanges)
{
    struct Case {
        int segs;
        int builtAs;
    };
    // The segment range runs from 4 to 200, so 70000 builds as 200, -3 as 4, and 16 as itself.
    for (const Case& c : {Case{70000, 200}, Case{5000, 200}, Case{1, 4}, Case{-3, 4}, Case{16, 16}}) {
        auto* sphere = new SphereObject();
        sphere->pblock->SetValue(sphere_segs, 0, c.segs);
        Mesh expected;
        GenSphere(expected, c.builtAs, 25.0f, 1);
        // Eval builds the mesh from the block's values, so it has to follow SetValue.
        sphere->Eval(0);
        EXPECT_EQ(sphere->mesh.getNumVerts(), expected.getNumVerts()) << c.segs;
        sphere->DeleteThis();
    }
    auto* plane = new PlaneObject();
    plane->pblock->SetValue(plane_lengthsegs, 0, 100000);
    plane->pblock->SetValue(plane_widthsegs, 0, 100000);
    // A NaN compares false with both ends of a range, so plain comparisons could let it through.
    // Taking the low end gives a length of 0, which is why the box has no extent in y. The segment
    // counts stop at 1000, giving 1001 vertices a side.
    plane->pblock->SetValue(plane_length, 0, std::nanf(""));
    plane->Eval(0);
    EXPECT_EQ(plane->mesh.getNumVerts(), 1001 * 1001);
    EXPECT_EQ(plane->mesh.getBoundingBox().pmax.y, 0.0f) << "a length that is no number takes the low end";
    plane->DeleteThis();
}

TEST(MaxMNMesh, TrianglesAndPolygonsConvertBothWays)
{
    const Mesh square = Square();
    MNMesh poly;
    poly.SetFromTri(square);
    ASSERT_EQ(poly.numf, 2);
    EXPECT_FALSE(poly.F(0)->visedg[2]) << "the diagonal stays hidden";
    EXPECT_EQ(poly.F(1)->smGroup, 2u);
    EXPECT_EQ(poly.F(1)->material, 5);
    ASSERT_EQ(poly.MNum(), square.getNumMaps());
    EXPECT_EQ(poly.M(1)->FNum(), 2);

    // A pentagon fans into three triangles; only its own edges are visible.
    MNMesh pentagon;
    // Steps of 1.2566 radians are a fifth of a turn, counter-clockwise, so the face normal points
    // along +z.
    for (int i = 0; i < 5; ++i)
        pentagon.NewVert(Point3(std::cos(i * 1.2566f), std::sin(i * 1.2566f), 0.0f));
    const int corners[5] = {0, 1, 2, 3, 4};
    const int face = pentagon.NewFace(0, 5, corners);
    pentagon.F(face)->material = 7;
    pentagon.F(face)->smGroup = 4;
    pentagon.InitMap(1);
    // Edges are derived from the faces, so they are filled in before being counted.
    pentagon.FillInMesh();
    EXPECT_EQ(pentagon.ENum(), 5);
    Mesh tri;
    pentagon.OutToTri(tri);
    ASSERT_EQ(tri.getNumFaces(), 3);
    // The fan starts at corner 0: (0,1,2), (0,2,3), (0,3,4). In the first triangle 0-1 and 1-2 are
    // pentagon edges and 2-0 is a cut, hence 1, 1, 0.
    const int visible[3][3] = {{1, 1, 0}, {0, 1, 0}, {0, 1, 1}};
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(tri.faces[static_cast<size_t>(f)].getMatID(), 7);
        EXPECT_EQ(tri.faces[static_cast<size_t>(f)].smGroup, 4u);
        for (int e = 0; e < 3; ++e)
            EXPECT_EQ(tri.faces[static_cast<size_t>(f)].getEdgeVis(e), visible[f][e]) << f << " " << e;
        EXPECT_EQ(tri.Map(1).tf[static_cast<size_t>(f)].t[1], static_cast<DWORD>(f + 1));
    }
    EXPECT_NEAR(pentagon.GetVertexNormal(2).z, 1.0f, 1e-5f);

    // Back again: the square survives the round trip.
    Mesh back;
    poly.OutToTri(back);
    ASSERT_EQ(back.getNumFaces(), 2);
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(back.faces[static_cast<size_t>(f)].v[c], square.faces[static_cast<size_t>(f)].v[c]);
            EXPECT_EQ(back.faces[static_cast<size_t>(f)].getEdgeVis(c), square.faces[static_cast<size_t>(f)].getEdgeVis(c));
            EXPECT_EQ(back.Map(1).tf[static_cast<size_t>(f)].t[c], square.Map(1).tf[static_cast<size_t>(f)].t[c]);
        }
}

TEST(MaxMNMesh, EdgesAreCountedOnceHoweverFacesRunThem)
{
    // A grid is a disc: edges = vertices + faces - 1.
    Mesh grid;
    BuildPlaneMesh(grid, 3.0f, 2.0f, 3, 2);
    MNMesh poly;
    poly.SetFromTri(grid);
    EXPECT_TRUE(poly.GetEdgesFilledIn());
    // The 3 by 2 grid has 12 vertices and 12 triangles, so 23 edges.
    EXPECT_EQ(poly.ENum(), grid.getNumVerts() + grid.getNumFaces() - 1);

    // A quad over the same corners the other way round, and a triangle hanging off by one new edge
    // pair: only two new edges.
    const int quad[4] = {0, 4, 5, 1};
    poly.NewFace(0, 4, quad);
    const int v = poly.NewVert(Point3(-1.0f, 0.0f, 0.0f));
    const int fan[3] = {0, v, 4};
    // The side 4-0 already belongs to the quad, so only 0-v and v-4 are new and the total becomes
    // 25.
    poly.NewFace(0, 3, fan);
    const int before = grid.getNumVerts() + grid.getNumFaces() - 1;
    poly.FillInMesh();
    EXPECT_EQ(poly.ENum(), before + 2);

    // Corners outside the vertex list are still counted, each pair once.
    const int stray[3] = {0, -1, poly.VNum() + 3};
    // The strays pair up as 0 with -1, -1 with 16, and 16 with 0. That adds three edges, and the
    // second identical face adds none, so the total is 28.
    poly.NewFace(0, 3, stray);
    poly.NewFace(0, 3, stray);
    poly.FillInMesh();
    EXPECT_EQ(poly.ENum(), before + 5);
}

TEST(MaxMNMesh, CornerListsKeepValuesAcrossGrowthCopiesAndMoves)
{
    MNCornerList<int> corners = {1, 2, 3};
    for (int i = 4; i <= 9; ++i)
        corners.push_back(i);
    // The fill value goes only into the added tenth slot; the nine values before it stay.
    corners.resize(10, 42);
    ASSERT_EQ(corners.size(), 10u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(corners[static_cast<size_t>(i)], i + 1);
    EXPECT_EQ(corners[9], 42);

    MNCornerList<int> copy = corners;
    MNCornerList<int> moved = std::move(copy);
    EXPECT_EQ(moved, corners);
    // The source range lies inside the list being assigned, so values must not be overwritten
    // before they are read. Dropping the first two leaves 3 to 9 and 42.
    moved.assign(moved.begin() + 2, moved.end());
    ASSERT_EQ(moved.size(), 8u);
    EXPECT_EQ(moved[0], 3);
    EXPECT_EQ(moved[7], 42);

    MNCornerList<int> small = {7, 8};
    small = std::move(moved);
    EXPECT_EQ(small.size(), 8u);
    EXPECT_EQ(small[1], 4);
    small.resize(2);
    // Slots regained after shrinking start at zero; the earlier 5 and 6 must not reappear.
    small.resize(4);
    EXPECT_EQ(small, (MNCornerList<int>{3, 4, 0, 0}));
    MNCornerList<int> inlineCopy;
    inlineCopy = MNCornerList<int>{5, 6};
    EXPECT_NE(inlineCopy, small);
    EXPECT_EQ(inlineCopy[1], 6);
}

TEST(MaxMesh, ChannelsCopyAndFreeByMask)
{
    Mesh from = Square();
    from.faceSel.SetSize(2);
    from.faceSel.Set(1);
    from.SpecifyNormals();
    Mesh to;
    to.CopyChannels(from, GEOM_CHANNEL | SELECT_CHANNEL);
    EXPECT_EQ(to.getNumVerts(), 4);
    EXPECT_EQ(to.getNumFaces(), 0);
    EXPECT_EQ(to.faceSel[1], 1);
    EXPECT_EQ(to.GetSpecifiedNormals(), nullptr);
    // The specified normals were absent after the geometry and selection copy and arrive with this
    // one. Their parent must be the receiving mesh, not the source.
    to.CopyChannels(from, TOPO_CHANNEL | TEXMAP_CHANNEL);
    EXPECT_EQ(to.getNumFaces(), 2);
    ASSERT_NE(to.GetSpecifiedNormals(), nullptr);
    EXPECT_EQ(to.GetSpecifiedNormals()->GetParent(), &to);
    EXPECT_EQ(to.getNumMapFaces(1), 2);
    to.FreeChannels(TEXMAP_CHANNEL);
    EXPECT_EQ(to.getNumMapVerts(1), 0);
    EXPECT_EQ(to.getNumFaces(), 2);
    EXPECT_EQ(to.getNumVerts(), 4);
}

TEST(MaxMesh, RaysHitTheNearestFace)
{
    Mesh mesh;
    GenSphere(mesh, 16, 1.0f, 1, 0);
    // At x = 0.1, y = 0.2 the unit sphere's top is at z = 0.975, so the near hit is about 4.03
    // away. The far side would be near 5.97, so a distance close to 4 shows that the nearer face
    // won.
    Ray ray{Point3(0.1f, 0.2f, 5.0f), Point3(0.0f, 0.0f, -1.0f)};
    float at = 0.0f;
    Point3 normal, bary;
    DWORD face = 0;
    ASSERT_TRUE(mesh.IntersectRay(ray, at, normal, face, bary));
    EXPECT_NEAR(at, 4.0f, 0.05f);
    EXPECT_GT(normal.z, 0.9f);
    EXPECT_NEAR(bary.x + bary.y + bary.z, 1.0f, 1e-5f);
    ray.p = Point3(3.0f, 0.0f, 5.0f);
    EXPECT_FALSE(mesh.IntersectRay(ray, at, normal, face, bary));
}

TEST(MaxMesh, ChunkPayloadRoundTripsAndRefusesLies)
{
    Mesh mesh = Square();
    mesh.vertSel.SetSize(4);
    mesh.vertSel.Set(2);
    mesh.setMapSupport(MAP_ALPHA, true);
    mesh.SpecifyNormals();
    MeshNormalSpec* normals = mesh.GetSpecifiedNormals();
    normals->SetNumNormals(1);
    normals->Normal(0) = Point3(0, 0, 1);
    normals->SetNormalExplicit(0, true);
    normals->SetNumFaces(2);
    // Corner 2 of face 1 is tied to normal 0, which the reloaded mesh is asked for by the same
    // face and corner.
    normals->Face(1).SetNormalID(2, 0);
    ChunkWriter out;
    ASSERT_EQ(SaveMesh(&out, mesh), IO_OK);
    std::vector<uint8_t> bytes = out.Bytes();
    Mesh back;
    ChunkReader in(bytes);
    ASSERT_EQ(LoadMesh(&in, back), IO_OK);
    ASSERT_EQ(back.getNumFaces(), 2);
    EXPECT_EQ(back.faces[1].getMatID(), 5);
    EXPECT_EQ(back.faces[0].getEdgeVis(2), EDGE_INVIS);
    EXPECT_EQ(back.vertSel[2], 1);
    EXPECT_TRUE(back.mapSupport(MAP_ALPHA));
    EXPECT_EQ(back.Map(1).tf[1].t[2], mesh.Map(1).tf[1].t[2]);
    ASSERT_NE(back.GetSpecifiedNormals(), nullptr);
    EXPECT_EQ(back.GetSpecifiedNormals()->GetNormal(1, 2), Point3(0, 0, 1));
    EXPECT_TRUE(back.GetSpecifiedNormals()->GetNormalExplicit(0));

    // A vertex count far beyond the chunk is refused before anything is allocated.
    std::vector<uint8_t> lie = bytes;
    for (size_t i = 0; i < lie.size(); ++i)
        if (lie[i] == 4 && lie[i + 1] == 0 && lie[i + 2] == 0 && lie[i + 3] == 0) {
            // The count is stored low byte first, so changing its fourth byte turns 4 into
            // 0x40000004, over a billion.
            lie[i + 3] = 0x40;
            break;
        }
    // The target starts with content, so the final check can tell an untouched mesh from an
    // emptied one.
    Mesh refused = Square();
    ChunkReader liar(lie);
    EXPECT_EQ(LoadMesh(&liar, refused), IO_ERROR);
    EXPECT_EQ(refused.getNumFaces(), 2) << "a failed load leaves the mesh as it was";
}

}  // namespace

// Polygon-mesh edges, face and edge selections, and how render shows them.

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "platform/max/meshes/mnmesh.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/viewport/graphicswindow.h"

namespace mnmeshselection_test {

// Two quads side by side: 6 vertices, 7 edges, the middle one shared.
MNMesh TwoQuads()
{
    MNMesh mesh;
    // The vertices form two rows of three, 0 1 2 at y = 0 and 3 4 5 at y = 1.
    for (int i = 0; i < 6; ++i)
        mesh.NewVert(Point3(static_cast<float>(i % 3), static_cast<float>(i / 3), 0.0f));
    const int left[4] = {0, 1, 4, 3};
    const int right[4] = {1, 2, 5, 4};
    mesh.NewFace(0, 4, left);
    mesh.NewFace(0, 4, right);
    mesh.FillInMesh();
    return mesh;
}

TEST(MaxMNMeshSelection, EdgesListEachVertexPairOnceWithTheirFaces)
{
    MNMesh mesh = TwoQuads();
    ASSERT_EQ(mesh.ENum(), 7);
    ASSERT_EQ(mesh.Edges().size(), 7u);
    std::set<std::pair<int, int>> pairs;
    for (int i = 0; i < mesh.ENum(); ++i) {
        const MNEdge* e = mesh.E(i);
        // Ordering the two ends makes 1-4 and 4-1 the same key, so seven distinct keys from seven
        // edges prove that none is listed twice.
        const std::pair<int, int> key(std::min(e->v1, e->v2), std::max(e->v1, e->v2));
        pairs.insert(key);
        const bool shared = key == std::pair<int, int>(1, 4);
        // A border edge has -1 as its second face. The shared edge names the left quad, face 0,
        // first and the right quad second.
        EXPECT_EQ(e->f2, shared ? 1 : -1) << e->v1 << "-" << e->v2;
        if (shared) {
            EXPECT_EQ(e->f1, 0);
        }
    }
    EXPECT_EQ(pairs.size(), 7u);
    EXPECT_EQ(mesh.E(7), nullptr);

    // A new face brings its new edges into the list.
    const int top[3] = {3, 4, mesh.NewVert(Point3(0.5f, 2.0f, 0.0f))};
    // The side 3-4 is already an edge of the left quad, so the triangle adds only two, making 9.
    mesh.NewFace(0, 3, top);
    mesh.FillInMesh();
    EXPECT_EQ(mesh.ENum(), 9);
    EXPECT_EQ(mesh.Edges().size(), 9u);
}

TEST(MaxMNMeshSelection, SelectionsTakeBitsOfAnyLengthAndRenderShowsTheLevelsOwn)
{
    MNMesh mesh = TwoQuads();
    BitArray faces(5);  // longer than the mesh: the tail is ignored
    faces.Set(1);
    faces.Set(4);
    mesh.FaceSelect(faces);
    BitArray got;
    // The returned bits are sized to the mesh's own two faces, so bit 4 has no place to show up.
    mesh.getFaceSel(got);
    ASSERT_EQ(got.GetSize(), 2);
    EXPECT_FALSE(got[0]);
    EXPECT_TRUE(got[1]);
    BitArray edges(1);  // shorter: the other edges clear
    edges.Set(0);
    mesh.EdgeSelect(edges);
    mesh.getEdgeSel(got);
    ASSERT_EQ(got.GetSize(), 7);
    EXPECT_EQ(got.NumberSet(), 1);
    EXPECT_TRUE(got[0]);

    struct Case {
        int level;
        DWORD flags;
        int highlighted;  // polylines in the selection colour
    };
    // Face 1 and edge 0 stay selected throughout. A highlight needs both the matching level and
    // its display flag, so edge flags at face level draw none, and object level draws none with
    // both flags set.
    const Case cases[] = {
        {MNM_SL_FACE, MNDISP_SELFACES, 1},
        {MNM_SL_EDGE, MNDISP_SELEDGES, 1},
        {MNM_SL_FACE, MNDISP_SELEDGES, 0},
        {MNM_SL_OBJECT, MNDISP_SELFACES | MNDISP_SELEDGES, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        mesh.SetSelLevel(c.level);
        // The mesh is reused between cases, so the flags of the previous case are cleared first.
        mesh.ClearDispFlag(MNDISP_SELFACES | MNDISP_SELEDGES);
        mesh.SetDispFlag(c.flags);
        // A new window for each case keeps its recording free of earlier draw calls.
        GraphicsWindow gw;
        gw.setColor(LINE_COLOR, 0.1f, 0.2f, 0.3f);
        mesh.render(&gw, nullptr, nullptr, 0);
        int highlighted = 0, plain = 0;
        for (const DrawCall& call : gw.Recording().calls) {
            if (call.kind != DrawCall::Polyline)
                continue;
            if (call.lineColor == GetUIColor(COLOR_SELECTION)) {
                ++highlighted;
                // A selected quad is outlined with its 4 corners, a selected edge with its 2 ends.
                EXPECT_EQ(call.count, c.level == MNM_SL_FACE ? 4u : 2u);
            } else {
                ++plain;
            }
        }
        EXPECT_EQ(highlighted, c.highlighted);
        EXPECT_GT(plain, 0) << "the faces are drawn too";
        EXPECT_EQ(gw.getColor(LINE_COLOR), Point3(0.1f, 0.2f, 0.3f)) << "the line colour is given back";
    }
    mesh.ClearFFlags(MN_SEL);
    mesh.getFaceSel(got);
    EXPECT_EQ(got.NumberSet(), 0);

    Matrix3 shift;
    shift.SetTrans(Point3(10.0f, 0.0f, 0.0f));
    // The matrix applies to the box only: the mesh spans 0 to 2 in x, so shifted by 10 the box
    // spans 10 to 12.
    const Box3 box = mesh.getBoundingBox(&shift);
    EXPECT_EQ(box.pmin, Point3(10.0f, 0.0f, 0.0f));
    EXPECT_EQ(box.pmax, Point3(12.0f, 1.0f, 0.0f));
}

}  // namespace mnmeshselection_test

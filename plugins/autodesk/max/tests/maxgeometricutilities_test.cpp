#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/testing/testobject.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"

namespace {

namespace GeometricHost = Tavrin::Plugins::Autodesk::Max;
using Tavrin::Geometry::Vector2;
using Tavrin::Geometry::Vector3;

TEST(MaxDrawable, DrawsThroughTheViewportsGraphicsWindow)
{
    ViewExp view;
    view.SetSize(320, 200);
    GeometricHost::MaxDrawable drawable(&view);
    const GraphicsWindow& gw = *view.getGW();
    EXPECT_EQ(drawable.GetScreenSize(), Vector2(320.0f, 200.0f));

    Tavrin::Geometry::Matrix34 moved = Tavrin::Geometry::Matrix34::Identity();
    moved(0, 3) = 5.0f;
    drawable.SetTransform(moved);
    drawable.SetColor(Vector3(1.0f, 0.5f, 0.0f));
    const Vector2 screen[2] = {Vector2(10.5f, 20.0f), Vector2(30.0f, 190.0f)};
    drawable.DrawScreenPolyline(screen, 2, true);
    const Vector3 world[2] = {Vector3(0, 0, 0), Vector3(1, 2, 3)};
    drawable.DrawWorldPolyline(world, 2, false);
    drawable.DrawScreenText(Vector2(7.0f, 9.0f), L"brush");

    const GraphicsRecording& r = gw.Recording();
    ASSERT_EQ(r.calls.size(), 3u);
    EXPECT_EQ(r.calls[0].kind, DrawCall::WPolyline);
    EXPECT_TRUE(r.calls[0].closed);
    EXPECT_EQ(r.Points(r.calls[0])[0], Point3(10, 180, 0));  // y up from the bottom edge
    EXPECT_EQ(r.Points(r.calls[0])[1], Point3(30, 10, 0));
    EXPECT_EQ(r.calls[1].kind, DrawCall::Polyline);
    EXPECT_EQ(r.Points(r.calls[1])[1], Point3(1, 2, 3));
    EXPECT_EQ(r.transforms[r.calls[1].transform].GetTrans(), Point3(5, 0, 0));
    EXPECT_EQ(r.calls[1].lineColor, Point3(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(r.calls[2].kind, DrawCall::WText);
    EXPECT_EQ(r.Points(r.calls[2])[0], Point3(7, 9, 0));  // text keeps its y
    EXPECT_EQ(r.texts[r.calls[2].text], "brush");
    EXPECT_EQ(r.calls[2].textColor, Point3(1.0f, 0.5f, 0.0f));
}

TEST(MaxDrawable, LongPolylinesAreDrawnInPiecesOfAtMost32Points)
{
    struct Case {
        int points;
        std::vector<uint32_t> pieces;
    };
    for (const Case& c : {Case{31, {31}}, Case{32, {32, 1}}, Case{63, {32, 32, 1}}, Case{1, {1}}, Case{0, {}}}) {
        SCOPED_TRACE(c.points);
        GraphicsWindow gw;
        std::vector<Point3> points;
        for (int i = 0; i < c.points; ++i)
            points.emplace_back(float(i), 0.0f, 0.0f);
        GeometricHost::DrawPolyline(&gw, c.points, points.data());
        std::vector<uint32_t> pieces;
        for (size_t i = 0; i < gw.Recording().calls.size(); ++i) {
            const DrawCall& call = gw.Recording().calls[i];
            pieces.push_back(call.count);
            EXPECT_EQ(gw.Recording().Points(call)[0].x, float(31 * i));  // pieces share their end points
            EXPECT_FALSE(call.closed);
        }
        EXPECT_EQ(pieces, c.pieces);
    }
}

Mesh Square(bool textured)
{
    Mesh mesh;
    mesh.setNumVerts(4);
    mesh.setVert(0, 0, 0, 0);
    mesh.setVert(1, 10, 0, 0);
    mesh.setVert(2, 10, 10, 0);
    mesh.setVert(3, 0, 10, 0);
    mesh.setNumFaces(2);
    GeometricHost::SetQuadFaces(mesh.faces.data(), 0, 1, 2, 3, 1, 4);
    if (textured) {
        mesh.setMapSupport(1);
        mesh.setNumMapVerts(1, 4);
        for (int i = 0; i < 4; ++i)
            mesh.mapVerts(1)[i] = mesh.verts[static_cast<size_t>(i)] * 0.1f;
        mesh.setNumMapFaces(1, 2);
        mesh.mapFaces(1)[0].setTVerts(0, 1, 2);
        mesh.mapFaces(1)[1].setTVerts(2, 3, 0);
    }
    return mesh;
}

TEST(MeshHelpers, QuadsAreTwoFacesSharingAHiddenDiagonal)
{
    Mesh mesh;
    mesh.setNumFaces(2);
    mesh.faces[0].flags = 0xABCD0000u;  // stale bits above the id are cleared
    GeometricHost::SetQuadFaces(mesh.faces.data(), 4, 5, 6, 7, 0x11, 3);
    const DWORD expected[2][3] = {{4, 5, 6}, {6, 7, 4}};
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        const Face& face = mesh.faces[static_cast<size_t>(f)];
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(face.v[c], expected[f][c]);
        EXPECT_EQ(face.smGroup, 0x11u);
        EXPECT_EQ(face.getMatID(), 3);
        EXPECT_EQ(face.getEdgeVis(0), EDGE_VIS);
        EXPECT_EQ(face.getEdgeVis(1), EDGE_VIS);
        EXPECT_EQ(face.getEdgeVis(2), EDGE_INVIS);
    }
}

TEST(MeshHelpers, SurfaceFramesAndAttributesAtBarycentricPoints)
{
    for (bool textured : {true, false}) {
        SCOPED_TRACE(textured ? "textured" : "untextured");
        Mesh mesh = Square(textured);
        const Point3 barycentric(0.2f, 0.3f, 0.5f);
        Point3 normal, position, uvw;
        GeometricHost::InterpolateFaceAttributes(mesh, 1, barycentric, normal, position, uvw);
        // Face 1 is corners 2, 3, 0: (10, 10), (0, 10), (0, 0).
        EXPECT_NEAR((position - Point3(2.0f, 5.0f, 0.0f)).Length(), 0.0f, 1e-5f);
        EXPECT_NEAR((normal - Point3(0.0f, 0.0f, 1.0f)).Length(), 0.0f, 1e-5f);
        EXPECT_NEAR((uvw - (textured ? position * 0.1f : position)).Length(), 0.0f, 1e-5f);

        const Matrix3 frame = GeometricHost::GetSurfaceTransform(mesh, 1, barycentric, nullptr);
        EXPECT_NEAR((frame.GetTrans() - position).Length(), 0.0f, 1e-5f);
        EXPECT_NEAR((frame.GetRow(2) - Point3(0.0f, 0.0f, 1.0f)).Length(), 0.0f, 1e-5f);
    }
}

TEST(MeshHelpers, RotationFromDirectionTurnsZOntoIt)
{
    for (const Point3& d : {Point3(1, 0, 0), Point3(0, 0, 1), Point3(-1.0f, 2.0f, -0.5f), Point3(0, -3, 0)}) {
        Matrix3 rotation;
        GeometricHost::GetRotationFromDirection(rotation, d);
        EXPECT_NEAR((VectorTransform(rotation, Point3(0, 0, 1)) - d.Normalize()).Length(), 0.0f, 1e-5f);
        EXPECT_NEAR(rotation.Determinant(), 1.0f, 1e-5f);
    }
}

TEST(SceneNodes, NodesAreFoundThroughDependentsAndByExactName)
{
    Interface& ip = *GetCOREInterface();
    ip.ResetScene();
    auto* object = new testing_host::TestObject();
    INode* parent = ip.CreateNode("Groom");
    INode* node = ip.CreateObjectNode(object, "Hair");
    parent->AttachChild(node);
    INode* other = ip.CreateNode("hair");

    EXPECT_EQ(GeometricHost::GetNode(node), node);
    EXPECT_EQ(GeometricHost::GetNode(object), node);
    EXPECT_EQ(GeometricHost::FindDependentNode(object->pblock), node);  // through the object above it
    EXPECT_EQ(GeometricHost::GetNode(nullptr), nullptr);
    auto* loose = new testing_host::TestObject();
    EXPECT_EQ(GeometricHost::FindDependentNode(loose), nullptr);
    loose->DeleteThis();

    EXPECT_EQ(GeometricHost::FindSceneNodeByName("Hair"), node);
    EXPECT_EQ(GeometricHost::FindSceneNodeByName("hair"), other);  // case matters
    EXPECT_EQ(GeometricHost::FindSceneNodeByName("Hai"), nullptr);
    EXPECT_EQ(GeometricHost::FindNodeByName(parent, "Groom"), parent);
    EXPECT_EQ(GeometricHost::FindNodeByName(parent, "hair"), nullptr);  // not below it
    ip.ResetScene();
}

}  // namespace

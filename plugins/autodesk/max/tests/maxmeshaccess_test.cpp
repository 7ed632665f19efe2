#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"

#include <gtest/gtest.h>

#include "geometry/tests/checkrecorder.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/triobject.h"

namespace {

using namespace Tavrin::Plugins;
using Tavrin::Geometry::Vector3;

// A node's evaluated mesh as the plug-in meets it: made from the descriptor, on a node, converted.
struct HostMesh {
    HostMesh(Class_ID id = boxClassID)
    {
        Interface* core = GetCOREInterface();
        core->ResetScene();
        node = core->CreateObjectNode(static_cast<ReferenceTarget*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, id)), "Mesh");
        auto* object = static_cast<Object*>(node->EvalWorldState(0).obj);
        tri = static_cast<TriObject*>(object->ConvertToType(0, triObjectClassID));
    }
    ~HostMesh()
    {
        tri->DeleteThis();
        GetCOREInterface()->ResetScene();
    }
    INode* node = nullptr;
    TriObject* tri = nullptr;
};

TEST(MaxMeshAccess, QuadWritingMaterialIdsAndTextureFaces)
{
    HostMesh host;
    MaxTriangleMeshAccess mesh(&host.tri->mesh, false, MaxTriangleMeshAccess::TopologyWillChange);
    SetVertexCount(mesh, 8);
    SetFaceCount(mesh, 5, 4);
    ASSERT_EQ(GetFaceCount(mesh), 10);
    SetFaceVertices(mesh, 2, {4, 5, 6, 7});
    const ::Mesh& m = host.tri->mesh;
    EXPECT_EQ(m.faces[4].v[0], 4u);
    EXPECT_EQ(m.faces[4].v[2], 6u);
    EXPECT_EQ(m.faces[5].v[0], 6u);
    EXPECT_EQ(m.faces[5].v[1], 7u);
    EXPECT_EQ(m.faces[5].v[2], 4u);
    const int visible[2][3] = {{1, 1, 0}, {0, 1, 0}};
    for (int t = 0; t < 2; ++t)
        for (int e = 0; e < 3; ++e)
            EXPECT_EQ(m.faces[static_cast<size_t>(4 + t)].getEdgeVis(e), visible[t][e]);
    EXPECT_EQ(GetFaceMaterialId(mesh, 4), 2) << "stored 1, read plus 1";
    SetFaceMaterialId(mesh, 2, 3);
    EXPECT_EQ(GetFaceMaterialId(mesh, 4), 4);
    EXPECT_EQ(GetFaceMaterialId(mesh, 5), 4);

    SetTextureChannelCount(mesh, 2);
    SetTextureVertexCount(mesh, 1, 4);
    SetFaceTextureVertexIndices(mesh, 1, 2, {0, 1, 2, 3});
    EXPECT_EQ(GetFaceTextureCoordinateIndex(mesh, 1, 5, 1), 3);
    SetTextureCoordinate(mesh, 1, 3, Vector3(0.5f, 0.25f, 0.0f));
    EXPECT_EQ(GetFaceTextureCoordinate(mesh, 5, 1, 1), Vector3(0.5f, 0.25f, 0.0f));

    // Out-of-range writes are reported with the expression and write nothing.
    Tavrin::Testing::CheckRecorder checks;
    SetTextureCoordinate(mesh, 1, 9, Vector3(1.0f));
    SetFaceTextureVertexIndices(mesh, 7, 0, {0, 0, 0, 0});
    EXPECT_EQ(checks.Expressions(),
              (std::vector<std::string>{"int( vertexIndex ) < accessHandle->getNumMapVerts( mappingChannelIndex )",
                                        "int( mappingChannelIndex ) < accessHandle->getNumMaps()"}));
}

TEST(MaxMeshAccess, MissingChannelsAreReportedAndReadAsZero)
{
    HostMesh host;
    MaxTriangleMeshAccess mesh(&host.tri->mesh, 0);
    Tavrin::Testing::CheckRecorder checks;
    EXPECT_EQ(GetTextureCoordinate(mesh, 7, 0), Vector3(0.0f));
    EXPECT_EQ(GetFaceTextureCoordinateIndex(mesh, 7, 0, 0), 0);
    ASSERT_EQ(checks.checks.size(), 2u);
    EXPECT_EQ(checks.checks[0].message, "No mapping vertices for channel 7");
    EXPECT_EQ(checks.checks[0].expression, "mapVertices != nullptr");
    EXPECT_EQ(checks.checks[1].message, "No map faces for channel 7");
    EXPECT_FALSE(HasTextureChannel(mesh, 0)) << "a box has no texture coordinates here";
}

TEST(MaxMeshAccess, SmoothingGroupNormalsAndClosestFaces)
{
    HostMesh host;
    MaxTriangleMeshAccess mesh(&host.tri->mesh, MaxTriangleMeshAccess::NormalsNeeded);
    // Each side of the box has its own group: a corner takes its side's normal, not the average.
    SmoothingGroupNormalTable table;
    const ::Point3 top = GetFaceVertexNormal(mesh, 2, 0, table);
    EXPECT_NEAR(top.z, 1.0f, 1e-5f);
    const Vector3 averaged = GetVertexNormal(mesh, static_cast<int32_t>(host.tri->mesh.faces[2].v[0]));
    EXPECT_LT(averaged.z(), 0.9f);

    std::vector<::Tavrin::Kavrilon::MeshSurfacePosition> out(1);
    GetClosestFaceBarycentricCoordinates(mesh, {Vector3(1.0f, -2.0f, 20.0f), Vector3(0.0f, 0.0f, -3.0f)}, out);
    ASSERT_EQ(out.size(), 3u) << "appended after what was there";
    for (size_t i = 1; i < 3; ++i) {
        const auto& p = out[i];
        ASSERT_GE(p.faceIndex, 0);
        const ::Face& f = host.tri->mesh.faces[static_cast<size_t>(p.faceIndex)];
        const ::Point3 q = host.tri->mesh.verts[f.v[0]] * p.barycentricCoordinate.x() +
                           host.tri->mesh.verts[f.v[1]] * p.barycentricCoordinate.y() +
                           host.tri->mesh.verts[f.v[2]] * p.barycentricCoordinate.z();
        const ::Point3 expected = i == 1 ? ::Point3(1.0f, -2.0f, 10.0f) : ::Point3(0.0f, 0.0f, 0.0f);
        EXPECT_NEAR((q - expected).Length(), 0.0f, 1e-4f) << i;
    }
}

TEST(MaxMeshAccess, PolygonMeshConversions)
{
    HostMesh host(planeClassID);
    MaxTriangleMeshAccess mesh(&host.tri->mesh, 0);
    Tavrin::Geometry::PolygonMesh core;
    ASSERT_TRUE(ConvertToPolygonMesh(mesh, core));
    EXPECT_EQ(core.GetFaceCount(), 32u);
    EXPECT_EQ(core.GetVertexCount(), 25u);
    EXPECT_EQ(core.GetTextureCoordinateCount(), 25u);

    MNMesh poly;
    ASSERT_TRUE(ConvertToMNMesh(core, poly));
    EXPECT_EQ(poly.numf, 32);
    EXPECT_EQ(poly.F(3)->smGroup, 1u);
    EXPECT_EQ(poly.F(3)->material, 0) << "material ids are copied unchanged";
    ASSERT_EQ(poly.MNum(), 2);
    EXPECT_EQ(poly.M(1)->f[5].tv, poly.F(5)->vtx);

    // Texture coordinates are taken only from a channel that covers every face.
    poly.M(1)->f.pop_back();
    Tavrin::Geometry::PolygonMesh back;
    ASSERT_TRUE(ConvertFromMNMesh(poly, back, true, true, true, true));
    EXPECT_EQ(back.GetTextureCoordinateCount(), 0u);
    EXPECT_EQ(back.GetFaceCount(), 32u);
    ASSERT_EQ(back.GetVertexNormals().size(), 25u);
    EXPECT_NEAR(back.GetVertexNormals()[7].z(), 1.0f, 1e-5f);
    Tavrin::Geometry::PolygonMesh empty;
    EXPECT_FALSE(ConvertToMNMesh(empty, poly));
}

TEST(MaxMeshAccess, ValuesAndSpecifiedNormals)
{
    Matrix3 m = RotateXMatrix(0.3f) * RotateZMatrix(1.1f);
    m.SetTrans(::Point3(1, 2, 3));
    const auto core = ToMatrix34(m);
    EXPECT_FLOAT_EQ(core(0, 3), 1.0f);
    EXPECT_FLOAT_EQ(core(1, 0), m[0][1]);
    EXPECT_TRUE(ToMatrix3(core).Equals(m, 0.0f));

    HostMesh host;
    MaxTriangleMeshAccess mesh(&host.tri->mesh, false, 0);
    SetVertexNormal(mesh, 3, Vector3(0.0f, 1.0f, 0.0f));
    const MeshNormalSpec* normals = host.tri->mesh.GetSpecifiedNormals();
    ASSERT_NE(normals, nullptr);
    EXPECT_EQ(normals->GetNumNormals(), 8);
    EXPECT_EQ(normals->GetNumFaces(), 12);
    EXPECT_TRUE(normals->GetNormalExplicit(0));
    EXPECT_EQ(normals->Normal(3), ::Point3(0, 1, 0));
    EXPECT_EQ(normals->Face(5).GetNormalID(1), static_cast<int>(host.tri->mesh.faces[5].v[1]));

    ::BitArray bits;
    SetBitArraySize(bits, 4);
    SetBit(bits, 2, true);
    SetBit(bits, 9, true);
    EXPECT_TRUE(GetBit(bits, 2));
    EXPECT_FALSE(GetBit(bits, 9));
    EXPECT_FALSE(IsBitArrayEmpty(bits));
    EXPECT_TRUE(SameSide(Vector3(0.2f, 0.2f, 0), Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)));
    EXPECT_FALSE(SameSide(Vector3(2, 2, 0), Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)));
    EXPECT_TRUE(SameSide(Vector3(0.5f, 0.5f, 0), Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0))) << "on the line";
    GetCOREInterface()->SetMasterScaleCentimeters(100.0);
    EXPECT_FLOAT_EQ(GetMasterScaleInCentimeters(), 100.0f);
    GetCOREInterface()->SetMasterScaleCentimeters(2.54);
}

}  // namespace

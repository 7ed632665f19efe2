// Mesh from Strands as the host drives it: made from the loaded plug-in's descriptor, on top of
// guides and hair, evaluated in the viewport and while rendering, saved and loaded.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nativetools/parallel.h"
#include "operators/generators/meshfromstrands.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/render.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/meshes/meshnormalspec.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/testing/testmeshes.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/billboardhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromguidemeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/meshfromstrandsmodifier.h"
#include "plugins/autodesk/max/parameters/maxextendedparametercontainer.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "standalone/host/paramstructmapper.h"

namespace meshfromstrands_test {

using namespace strandobjects_testing;
// Named here, so a batch's other using-directives cannot make it ambiguous.
namespace Kavrilon = strandobjects_testing::Kavrilon;
using Kavrilon::BillboardHairObject;
using Kavrilon::MeshFromStrandsModifier;
using Mfs = MeshFromStrandsModifier;
namespace Gen = Tavrin::Plugins::Kavrilon;

constexpr int kStrands = 4;
constexpr int kPoints = 5;

Mfs* NewMeshFromStrands(Interface& core)
{
    return static_cast<Mfs*>(static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, Kavrilon::MeshFromStrandsModifierClassId)));
}

enum class Base { Guides, Hair, Baked };

// Strands standing along z at x = 0 .. 3 under a Mesh from Strands modifier; baked guides are
// what a scene file holds again.
struct StrandsScene {
    explicit StrandsScene(PluginSession& session, Base kind = Base::Guides) : core(*session.core)
    {
        if (kind == Base::Baked) {
            auto* object = static_cast<Kavrilon::BakedGuidesObject*>(
                static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::BakedGuidesObjectClassId)));
            FillStraight(object->GetOwnGuides(), kStrands, kPoints);
            base = object;
        } else if (kind == Base::Hair) {
            HairObject* object = session.NewHair();
            FillStraight(*HairOf(object), kStrands, kPoints);
            base = object;
        } else {
            GuidesObject* object = session.NewGuides();
            FillStraight(*HairOf(object), kStrands, kPoints);
            base = object;
        }
        IDerivedObject* stack = core.CreateDerivedObject(base);
        modifier = NewMeshFromStrands(core);
        stack->AddModifier(modifier);
        node = core.CreateObjectNode(stack, "Strands");
    }
    IParamBlock2* Block() const { return modifier->pblock; }
    Object* Result(TimeValue t = 0) const { return node->EvalWorldState(t).obj; }
    TriObject* Mesh(TimeValue t = 0) const
    {
        Object* obj = Result(t);
        return obj && obj->ClassID() == triObjectClassID ? static_cast<TriObject*>(obj) : nullptr;
    }
    void Touch() const { modifier->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE); }

    Interface& core;
    Object* base = nullptr;
    Mfs* modifier = nullptr;
    INode* node = nullptr;
};

std::vector<float> TabFloats(IParamBlock2* block, ParamID id)
{
    std::vector<float> values;
    for (int i = 0; i < block->Count(id); ++i)
        values.push_back(block->GetFloat(id, 0, i));
    return values;
}

std::vector<int> TabInts(IParamBlock2* block, ParamID id)
{
    std::vector<int> values;
    for (int i = 0; i < block->Count(id); ++i)
        values.push_back(block->GetInt(id, 0, i));
    return values;
}

// The knots of the cross-section curve as the block stores them: position, value pairs.
void SetCurveKnots(IParamBlock2* block, const std::vector<float>& pairs)
{
    block->SetCount(Mfs::Parameter_CrossSectionDiagramData, static_cast<int>(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i)
        block->SetValue(Mfs::Parameter_CrossSectionDiagramData, 0, pairs[i], static_cast<int>(i));
}

void ExpectSameMesh(const ::Mesh& a, const ::Mesh& b)
{
    ASSERT_EQ(a.getNumVerts(), b.getNumVerts());
    ASSERT_EQ(a.getNumFaces(), b.getNumFaces());
    for (int v = 0; v < a.getNumVerts(); ++v)
        ASSERT_EQ(a.verts[static_cast<size_t>(v)], b.verts[static_cast<size_t>(v)]) << "vertex " << v;
    for (int f = 0; f < a.getNumFaces(); ++f) {
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(a.faces[static_cast<size_t>(f)].getVert(c), b.faces[static_cast<size_t>(f)].getVert(c)) << "face " << f;
        ASSERT_EQ(a.faces[static_cast<size_t>(f)].getMatID(), b.faces[static_cast<size_t>(f)].getMatID()) << "face " << f;
    }
    ASSERT_EQ(a.getNumMaps(), b.getNumMaps());
    for (int m = 0; m < a.getNumMaps(); ++m) {
        ASSERT_EQ(a.getNumMapVerts(m), b.getNumMapVerts(m)) << "map " << m;
        for (int i = 0; i < a.getNumMapVerts(m); ++i)
            ASSERT_EQ(a.mapVerts(m)[i], b.mapVerts(m)[i]) << "map " << m << " vertex " << i;
    }
}

// ---- the class and its defaults ----

TEST(MeshFromStrands, NewModifierHasTheDocumentedDefaultsAndTheFlatCrossSection)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    Mfs* mod = NewMeshFromStrands(*session.core);
    ASSERT_NE(mod, nullptr);
    IParamBlock2* block = mod->pblock;
    EXPECT_EQ(block->GetInt(Mfs::Parameter_Type), 1);
    EXPECT_EQ(block->GetInt(Mfs::Parameter_NumChans), 1);
    EXPECT_EQ(block->GetInt(Mfs::Parameter_PstrUV), -1);
    EXPECT_EQ(block->GetInt(Mfs::Parameter_NumSides), 1);
    EXPECT_EQ(block->GetInt(Mfs::Parameter_FaceCam), 1);
    EXPECT_EQ(TabInts(block, Mfs::Parameter_MapType), std::vector<int>{0});
    EXPECT_EQ(TabFloats(block, Mfs::Parameter_CoordStretch), std::vector<float>{0.02f});
    EXPECT_EQ(TabInts(block, Mfs::Parameter_BaseChannel), std::vector<int>{1});
    EXPECT_EQ(TabInts(block, Mfs::Parameter_CreateTextureAtlas), std::vector<int>{0});
    EXPECT_EQ(TabInts(block, Mfs::Parameter_OneTextureIslandPerStrandGroup), std::vector<int>{0});
    // Four spline knots at 0.5, saved as position, value pairs.
    const std::vector<float> knots = TabFloats(block, Mfs::Parameter_CrossSectionDiagramData);
    ASSERT_GE(knots.size(), 8u);
    std::vector<float> positions;
    for (size_t i = 0; i + 1 < knots.size(); i += 2) {
        positions.push_back(knots[i]);
        EXPECT_FLOAT_EQ(knots[i + 1], 0.5f);
    }
    const std::vector<float> expected = {-0.3f, 0.0f, 1.0f, 1.3f};
    for (float p : expected)
        EXPECT_NE(std::find_if(positions.begin(), positions.end(), [&](float q) { return std::fabs(q - p) < 1e-6f; }), positions.end())
            << p;
    EXPECT_FLOAT_EQ(mod->crossSectionCurve.Evaluate(0.3f), 0.5f);
    EXPECT_EQ(mod->GetCurveDiagramCount(), 1);
    EXPECT_EQ(mod->SuperClassID(), OSM_CLASS_ID);
    MSTR name;
    mod->GetClassName(name);
    EXPECT_EQ(std::string(name), "Kv Mesh From Strands");
    mod->DeleteThis();
}

TEST(MeshFromStrands, StrandMeshesBecomeHostMeshesAndBackWithChannelsIdsAndNormals)
{
    Gen::StrandMesh strands;
    strands.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 2}};
    strands.triangles = {0, 1, 2, 2, 3, 0};
    strands.materialIds = {4, 7};
    strands.channels.resize(2);
    strands.channels[1].vertices = {{0.1f, 0.2f, 0}, {0.3f, 0.4f, 0}, {0.5f, 0.6f, 0.7f}};
    strands.channels[1].faces = {0, 1, 2, 2, 1, 0};
    strands.normals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
    strands.normalSpecified = {1, 0, 1, 0};
    ::Mesh mesh;
    Kavrilon::CopyStrandMeshToMesh(strands, mesh);
    ASSERT_EQ(mesh.getNumVerts(), 4);
    ASSERT_EQ(mesh.getNumFaces(), 2);
    EXPECT_EQ(mesh.verts[3], Point3(0, 1, 2));
    EXPECT_EQ(mesh.faces[1].getVert(0), 2u);
    EXPECT_EQ(mesh.faces[1].getVert(2), 0u);
    EXPECT_EQ(mesh.faces[0].getMatID(), 4);
    EXPECT_EQ(mesh.faces[1].getMatID(), 7);
    ASSERT_TRUE(mesh.mapSupport(1));
    ASSERT_EQ(mesh.getNumMapVerts(1), 3);
    EXPECT_EQ(mesh.mapVerts(1)[2], UVVert(0.5f, 0.6f, 0.7f));
    EXPECT_EQ(mesh.mapFaces(1)[1].getTVert(0), 2u);
    const MeshNormalSpec* spec = mesh.GetSpecifiedNormals();
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->Normal(3), Point3(0, 0, -1));
    EXPECT_TRUE(spec->GetNormalExplicit(2));
    EXPECT_FALSE(spec->GetNormalExplicit(1));
    EXPECT_EQ(spec->Face(1).GetNormalID(1), 3);

    Gen::StrandMesh back;
    Kavrilon::CopyMeshToStrandMesh(mesh, back);
    EXPECT_EQ(back.vertices, strands.vertices);
    EXPECT_EQ(back.triangles, strands.triangles);
    EXPECT_EQ(back.materialIds, strands.materialIds);
    ASSERT_GE(back.channels.size(), 2u);
    EXPECT_EQ(back.channels[1].vertices, strands.channels[1].vertices);
    EXPECT_EQ(back.channels[1].faces, strands.channels[1].faces);
    EXPECT_EQ(back.normals, strands.normals);
    EXPECT_EQ(back.normalSpecified, strands.normalSpecified);
    EXPECT_EQ(back.normalFaces, (std::vector<int32_t>{0, 1, 2, 2, 3, 0}));
}

// ---- cross-sections ----

TEST(MeshFromStrands, CrossSectionsFollowTheMeshTypeAndSideCount)
{
    struct Case {
        int type;
        int sides;
        bool guideMesh;
        int verticesPerPoint;
        int facesAround;  // quads per strand segment
    };
    const Case cases[] = {
        {0, 1, false, 3, 3}, {0, 2, false, 3, 3}, {0, 3, false, 3, 3}, {0, 4, false, 4, 4}, {0, 6, false, 6, 6},
        {1, 1, false, 2, 1}, {1, 2, false, 3, 2}, {1, 5, false, 6, 5},
        {0, 6, true, 2, 1},  {1, 4, true, 2, 1},
    };
    PluginSession session;
    StrandsScene scene(session);
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " sides " + std::to_string(c.sides) + (c.guideMesh ? " guide mesh" : ""));
        scene.Block()->SetValue(Mfs::Parameter_Type, 0, c.type);
        scene.Block()->SetValue(Mfs::Parameter_NumSides, 0, c.sides);
        scene.Block()->SetValue(Mfs::Parameter_GuideMeshExp, 0, c.guideMesh ? 1 : 0);
        TriObject* tri = scene.Mesh();
        ASSERT_NE(tri, nullptr);
        EXPECT_EQ(tri->mesh.getNumVerts(), kStrands * kPoints * c.verticesPerPoint);
        EXPECT_EQ(tri->mesh.getNumFaces(), kStrands * (kPoints - 1) * c.facesAround * 2);
    }
}

// ---- mapping channels and the generator ----

// What the modifier should hand the generator, written out as the settings say.
void ExpectedSettings(Gen::MeshFromHairGenerator& g, int type, int sides, int numChans, int perStrandBits,
                      const std::vector<int>& methods, const Tavrin::Kavrilon::IFunction<float, float>* curve)
{
    g.SetMeshType(static_cast<Gen::MeshType>(type));
    g.SetSideCount(sides, type == 1 ? curve : nullptr);
    g.proxyMesh.inheritRotation = true;
    g.proxyMesh.inheritShape = true;
    g.proxyMesh.inheritWidth = true;
    g.proxyMesh.randomSeed = 1;
    g.materialIDs.count = 1;
    g.materialIDs.scatterRandomly = true;
    g.materialIDs.useStrandGroupAsID = true;
    g.mappingChannelCount = numChans + 1;
    std::vector<int32_t> all = {0};
    all.insert(all.end(), methods.begin(), methods.end());
    g.MapChannelTypes(all);
    g.mappingChannels[0].perStrandUVCoordinates = true;
    for (int k = 1; k <= numChans; ++k) {
        Gen::MappingChannelSettings& m = g.mappingChannels[static_cast<size_t>(k)];
        m.coordinatesStretch = 0.02f;
        m.baseChannel = 1;
        m.perStrandUVCoordinates = ((perStrandBits >> (k - 1)) & 1) != 0;
    }
}

TEST(MeshFromStrands, TheStackMeshIsTheGeneratorsMeshForTheSameSettingsSerialAndParallel)
{
    struct Case {
        int type;
        int sides;
        int numChans;
        int perStrandBits;
        std::vector<int> methods;
    };
    const Case cases[] = {
        {1, 1, 1, -1, {0}},
        {0, 6, 1, -1, {1}},
        {1, 3, 3, 5, {0, 2, 3}},
        {0, 3, 2, 0, {5, 1}},
    };
    const bool parallel = Tavrin::ParallelForEnabled;
    for (const bool parallelOn : {true, false}) {
        Tavrin::ParallelForEnabled = parallelOn;
        for (const bool hair : {false, true}) {
            PluginSession session;
            StrandsScene scene(session, hair ? Base::Hair : Base::Guides);
            for (const Case& c : cases) {
                SCOPED_TRACE("type " + std::to_string(c.type) + " channels " + std::to_string(c.numChans) +
                             (hair ? " hair" : " guides") + (parallelOn ? " parallel" : " serial"));
                IParamBlock2* block = scene.Block();
                block->SetValue(Mfs::Parameter_Type, 0, c.type);
                block->SetValue(Mfs::Parameter_NumSides, 0, c.sides);
                block->SetValue(Mfs::Parameter_NumChans, 0, c.numChans);
                block->SetValue(Mfs::Parameter_PstrUV, 0, c.perStrandBits);
                for (int k = 0; k < c.numChans; ++k)
                    block->SetValue(Mfs::Parameter_MapType, 0, c.methods[static_cast<size_t>(k)], k);
                TriObject* tri = scene.Mesh();
                ASSERT_NE(tri, nullptr);

                Gen::MeshFromHairGenerator expected;
                ExpectedSettings(expected, c.type, c.sides, c.numChans, c.perStrandBits, c.methods, &scene.modifier->crossSectionCurve);
                Object* input = scene.base;
                expected.SetHair(static_cast<Tavrin::Kavrilon::IHair*>(input->GetInterface(Kavrilon::HairInterfaceId)),
                                 static_cast<Gen::IHairRenderingPropertiesContainer*>(
                                     input->GetInterface(Kavrilon::RenderingPropertiesContainerInterfaceId)));
                ASSERT_TRUE(expected.Prepare());
                Gen::StrandMesh strands;
                expected.GenerateMesh(strands, nullptr, nullptr);
                ::Mesh mesh;
                Kavrilon::CopyStrandMeshToMesh(strands, mesh);
                ASSERT_GT(mesh.getNumFaces(), 0);
                EXPECT_EQ(tri->mesh.getNumMaps(), std::max(2, c.numChans + 1));
                ExpectSameMesh(tri->mesh, mesh);
            }
        }
    }
    Tavrin::ParallelForEnabled = parallel;
}

TEST(MeshFromStrands, InvalidMappingMethodsBecomePerVertexWithOneWarningPerChannel)
{
    PluginSession session;
    StrandsScene scene(session);
    scene.Block()->SetValue(Mfs::Parameter_NumChans, 0, 3);
    scene.Block()->SetValue(Mfs::Parameter_MapType, 0, 7, 0);
    scene.Block()->SetValue(Mfs::Parameter_MapType, 0, -2, 2);
    MaxScript::ClearListener();
    ASSERT_NE(scene.Mesh(), nullptr);
    const std::wstring text = MaxScript::GetListenerText();
    EXPECT_EQ(Count(text, L"did not have a valid value"), 2u) << text;
    EXPECT_EQ(Count(text, L"Mapping channel 1 did not have a valid value (7). Changing it to per-vertex."), 1u);
    EXPECT_EQ(Count(text, L"Mapping channel 3 did not have a valid value (-2). Changing it to per-vertex."), 1u);
}

TEST(MeshFromStrands, ChannelTablesFollowTheChannelCountFromAnySource)
{
    PluginSession session;
    StrandsScene scene(session);
    IParamBlock2* block = scene.Block();
    // A script (or an old scene) sets the count past the tables: they grow with new-channel values.
    block->SetValue(Mfs::Parameter_MapType, 0, 2, 0);
    block->SetValue(Mfs::Parameter_NumChans, 0, 3);
    EXPECT_EQ(TabInts(block, Mfs::Parameter_MapType), (std::vector<int>{2, 0, 0}));
    EXPECT_EQ(TabFloats(block, Mfs::Parameter_CoordStretch), (std::vector<float>{0.02f, 0.02f, 0.02f}));
    EXPECT_EQ(TabInts(block, Mfs::Parameter_BaseChannel), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(TabInts(block, Mfs::Parameter_CreateTextureAtlas), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(TabInts(block, Mfs::Parameter_OneTextureIslandPerStrandGroup), (std::vector<int>{0, 0, 0}));
    TriObject* tri = scene.Mesh();
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->mesh.getNumMaps(), 4);
    block->SetValue(Mfs::Parameter_NumChans, 0, 2);
    EXPECT_EQ(TabInts(block, Mfs::Parameter_MapType), (std::vector<int>{2, 0}));
    EXPECT_EQ(block->Count(Mfs::Parameter_OneTextureIslandPerStrandGroup), 2);
}

// ---- proxies ----

TEST(MeshFromStrands, ProxyListsTakeOnlyNodesThatBecomeMeshesAndLeaveTheirObjectsAlone)
{
    PluginSession session;
    StrandsScene scene(session);
    IParamBlock2* block = scene.Block();
    block->SetValue(Mfs::Parameter_Type, 0, 2);

    auto* square = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    square->GetMesh() = testing_host::MakeSquareMesh(1.0f);
    const int proxyVertices = square->GetMesh().getNumVerts();
    INode* proxy = session.core->CreateObjectNode(square, "Proxy");
    auto* shape = static_cast<Object*>(session.core->CreateInstance(SHAPE_CLASS_ID, splineShapeClassID));
    INode* shapeNode = shape ? session.core->CreateObjectNode(shape, "Shape") : nullptr;
    INode* doomed = session.core->CreateObjectNode(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)), "Doomed");

    // Put straight into the table, as an old scene or a script would: the evaluation skips what it cannot use.
    const std::vector<INode*> entries = {doomed, shapeNode, proxy};
    block->SetCount(Mfs::Parameter_ProxyMesh, static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        block->SetValue(Mfs::Parameter_ProxyMesh, 0, static_cast<ReferenceTarget*>(entries[i]), static_cast<int>(i));
    session.core->DeleteNode(doomed);

    TriObject* tri = scene.Mesh();
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->mesh.getNumVerts(), kStrands * proxyVertices);
    EXPECT_EQ(proxy->GetObjectRef(), square);
    EXPECT_EQ(square->GetMesh().getNumVerts(), proxyVertices);

    // Without any usable proxy the mesh is empty.
    block->SetCount(Mfs::Parameter_ProxyMesh, 0);
    tri = scene.Mesh();
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->mesh.getNumVerts(), 0);
}

TEST(MeshFromStrands, AddingAndRemovingProxiesGoesThroughTheValidator)
{
    PluginSession session;
    StrandsScene scene(session);
    std::vector<INode*> meshes;
    for (const char* name : {"A", "B", "C"}) {
        auto* tri = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
        tri->GetMesh() = testing_host::MakeSquareMesh(1.0f);
        meshes.push_back(session.core->CreateObjectNode(tri, name));
    }
    auto* shape = static_cast<Object*>(session.core->CreateInstance(SHAPE_CLASS_ID, splineShapeClassID));
    ASSERT_NE(shape, nullptr);
    INode* shapeNode = session.core->CreateObjectNode(shape, "Shape");
    FPInterface* fp = static_cast<FPInterface*>(
        reinterpret_cast<FPMixinInterface*>(scene.modifier->GetInterface(Kavrilon::MeshFromStrandsModifierInterfaceId)));
    ASSERT_NE(fp, nullptr);
    const auto add = [&](INode* node) {
        FPParams params{FPValue(node)};
        FPValue result;
        return fp->Invoke(FunctionID(0), 0, result, &params);
    };
    const auto remove = [&](INode* node) {
        FPParams params{FPValue(node)};
        FPValue result;
        EXPECT_EQ(fp->Invoke(FunctionID(1), 0, result, &params), FPS_OK);
        return result.i != 0;
    };
    for (INode* node : meshes)
        EXPECT_EQ(add(node), FPS_OK);
    MaxScript::ClearListener();
    struct Refused {
        const char* what;
        INode* node;
    };
    for (const Refused& r : {Refused{"duplicate", meshes[1]}, Refused{"own node", scene.node}, Refused{"shape", shapeNode}}) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(add(r.node), FPS_OK);
        EXPECT_EQ(scene.Block()->Count(Mfs::Parameter_ProxyMesh), 3);
    }
    EXPECT_EQ(Count(MaxScript::GetListenerText(), L"was not added as a proxy"), 3u) << MaxScript::GetListenerText();
    // The validator of the rollout's pick says the same.
    for (INode* node : {meshes[0], scene.node, shapeNode}) {
        PB2Value v;
        v.r = node;
        EXPECT_FALSE(scene.Block()->Validate(Mfs::Parameter_ProxyMesh, v, 0));
    }

    EXPECT_TRUE(remove(meshes[2]));
    EXPECT_FALSE(remove(meshes[2]));
    ASSERT_EQ(scene.Block()->Count(Mfs::Parameter_ProxyMesh), 2);
    EXPECT_EQ(scene.Block()->GetINode(Mfs::Parameter_ProxyMesh, 0, 1), meshes[1]);
    FPValue result;
    FPParams none;
    EXPECT_THROW(fp->Invoke(FunctionID(0), 0, result, &none), std::out_of_range);
    EXPECT_EQ(fp->Invoke(FunctionID(5), 0, result, &none), FPS_NO_SUCH_FUNCTION);
}

// ---- rendering ----

View CameraAt(const Point3& position) { return MakeRenderView(TransMatrix(position), 0.8f, 64, 48); }

// The direction across the ribbon at strand s, point p (its two cross-section vertices).
Point3 Across(const ::Mesh& mesh, int s, int p)
{
    const int first = (s * kPoints + p) * 2;
    return (mesh.verts[static_cast<size_t>(first + 1)] - mesh.verts[static_cast<size_t>(first)]).Normalize();
}

TEST(MeshFromStrands, RenderingCameraFacingRibbonsGivesABillboardObjectAndOtherwiseATriangleMesh)
{
    struct Case {
        int type;
        int faceCam;
        int guideMesh;
        bool billboard;
    };
    const Case cases[] = {{1, 1, 0, true}, {1, 0, 0, false}, {1, 1, 1, false}, {0, 1, 0, false}, {2, 1, 0, false}};
    PluginSession session;
    StrandsScene scene(session);
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " faceCam " + std::to_string(c.faceCam) + " guide " + std::to_string(c.guideMesh));
        scene.Block()->SetValue(Mfs::Parameter_Type, 0, c.type);
        scene.Block()->SetValue(Mfs::Parameter_FaceCam, 0, c.faceCam);
        scene.Block()->SetValue(Mfs::Parameter_GuideMeshExp, 0, c.guideMesh);
        EXPECT_NE(scene.Mesh(), nullptr);
        RenderSession render(*session.core);
        render.Begin(0);
        EXPECT_TRUE(scene.modifier->isRendering);
        Object* out = scene.Result();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->ClassID() == Kavrilon::BillboardHairObjectClassId, c.billboard);
        EXPECT_EQ(out->ClassID() == triObjectClassID, !c.billboard);
        render.End(0);
        EXPECT_FALSE(scene.modifier->isRendering);
        EXPECT_NE(scene.Mesh(), nullptr);
    }
    // Only the value at time 0 of an animated faceCam counts.
    scene.Block()->SetValue(Mfs::Parameter_Type, 0, 1);
    scene.Block()->SetValue(Mfs::Parameter_GuideMeshExp, 0, 0);
    AnimateOn();
    scene.Block()->SetValue(Mfs::Parameter_FaceCam, 0, 0);
    scene.Block()->SetValue(Mfs::Parameter_FaceCam, 4800, 1);
    AnimateOff();
    RenderSession render(*session.core);
    render.Begin(4800);
    EXPECT_EQ(scene.Result(4800)->ClassID(), triObjectClassID);
    render.End(4800);
}

TEST(MeshFromStrands, EachRenderViewGetsItsOwnMeshFacingItsCamera)
{
    PluginSession session;
    StrandsScene scene(session);
    RenderSession render(*session.core);
    render.Begin(0);
    std::vector<View> views = {CameraAt(Point3(1.5f, -500.0f, 2.0f)), CameraAt(Point3(500.0f, 0.0f, 2.0f))};
    std::vector<View*> pointers = {&views[0], &views[1]};
    const std::vector<std::vector<RenderedNode>> frames = render.RenderViews(0, pointers);
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0].size(), 1u);
    ASSERT_EQ(frames[1].size(), 1u);
    EXPECT_TRUE(frames[0][0].deleted);
    EXPECT_TRUE(frames[1][0].deleted);
    const ::Mesh& front = frames[0][0].mesh;
    const ::Mesh& side = frames[1][0].mesh;
    ASSERT_EQ(front.getNumVerts(), kStrands * kPoints * 2);
    ASSERT_EQ(side.getNumVerts(), front.getNumVerts());
    // Camera along -y: ribbons lie across x; camera along +x: across y.
    EXPECT_NEAR(std::fabs(Across(front, 1, 2).x), 1.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(Across(side, 1, 2).y), 1.0f, 1e-3f);
    render.End(0);
}

TEST(MeshFromStrands, TheCameraPointFollowsTheNodeAtTheTimeAsked)
{
    PluginSession session;
    StrandsScene scene(session);
    // The node turns a quarter about z between frames: the same camera then looks at the ribbons from their side.
    AnimateOn();
    scene.node->SetNodeTM(0, Matrix3());
    scene.node->SetNodeTM(4800, RotateZMatrix(1.5707964f));
    AnimateOff();
    RenderSession render(*session.core);
    render.Begin(0);
    View view = CameraAt(Point3(0.0f, -500.0f, 2.0f));
    auto* at0 = dynamic_cast<BillboardHairObject*>(scene.Result(0));
    ASSERT_NE(at0, nullptr);
    BOOL needDelete = FALSE;
    std::unique_ptr<::Mesh> first(at0->GetRenderMesh(0, scene.node, view, needDelete));
    EXPECT_TRUE(needDelete);
    std::unique_ptr<::Mesh> later(at0->GetRenderMesh(4800, scene.node, view, needDelete));
    ASSERT_EQ(first->getNumVerts(), kStrands * kPoints * 2);
    EXPECT_NEAR(std::fabs(Across(*first, 1, 2).x), 1.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(Across(*later, 1, 2).y), 1.0f, 1e-3f);
    render.End(0);
}

TEST(MeshFromStrands, BillboardCopiesShareOrOwnTheirStrandsAndClonesRenderTheSameHair)
{
    PluginSession session;
    StrandsScene scene(session);
    RenderSession render(*session.core);
    render.Begin(0);
    auto* original = dynamic_cast<BillboardHairObject*>(scene.Result());
    ASSERT_NE(original, nullptr);
    ASSERT_NE(original->GetStrandsCopy(), nullptr);
    EXPECT_NE(original->GetStrandsCopy(), scene.base);
    View view = CameraAt(Point3(1.5f, -500.0f, 2.0f));
    BOOL needDelete = FALSE;
    std::unique_ptr<::Mesh> reference(original->GetRenderMesh(0, scene.node, view, needDelete));
    ASSERT_GT(reference->getNumFaces(), 0);

    // A shallow copy with the topology channel shares the strands; freed with it locked, it leaves them.
    Object* shallow = original->MakeShallowCopy(TOPO_CHANNEL | GEOM_CHANNEL);
    auto* copy = dynamic_cast<BillboardHairObject*>(shallow);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetStrandsCopy(), original->GetStrandsCopy());
    copy->FreeChannels(TOPO_CHANNEL);
    EXPECT_EQ(copy->GetStrandsCopy(), original->GetStrandsCopy());
    copy->DeleteThis();
    std::unique_ptr<::Mesh> after(original->GetRenderMesh(0, scene.node, view, needDelete));
    ExpectSameMesh(*after, *reference);

    // NewAndCopyChannels gives a copy strands of its own, which it frees.
    copy = static_cast<BillboardHairObject*>(original->MakeShallowCopy(TOPO_CHANNEL));
    copy->NewAndCopyChannels(TOPO_CHANNEL);
    EXPECT_NE(copy->GetStrandsCopy(), nullptr);
    EXPECT_NE(copy->GetStrandsCopy(), original->GetStrandsCopy());
    std::unique_ptr<::Mesh> own(copy->GetRenderMesh(0, scene.node, view, needDelete));
    ExpectSameMesh(*own, *reference);
    copy->DeleteThis();

    // A clone made by the render pipeline renders the same hair.
    RemapDir remap;
    auto* clone = dynamic_cast<BillboardHairObject*>(remap.CloneRef(original));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->GetStrandsCopy(), original->GetStrandsCopy());
    EXPECT_EQ(clone->ObjectValidity(0).Start(), original->ObjectValidity(0).Start());
    std::unique_ptr<::Mesh> cloned(clone->GetRenderMesh(0, scene.node, view, needDelete));
    ExpectSameMesh(*cloned, *reference);
    clone->DeleteThis();

    // Boxes: the strands' box in object space, moved by the node in world space.
    Box3 local;
    original->GetLocalBoundBox(0, scene.node, nullptr, local);
    EXPECT_FALSE(local.IsEmpty());
    BillboardHairObject empty;
    Box3 none;
    empty.GetWorldBoundBox(0, scene.node, nullptr, none);
    EXPECT_TRUE(none.IsEmpty());
    std::unique_ptr<::Mesh> nothing(empty.GetRenderMesh(0, scene.node, view, needDelete));
    EXPECT_EQ(nothing->getNumVerts(), 0);
    render.End(0);
}

// ---- the operator record ----

TEST(MeshFromStrands, TheOperatorRecordIsFilledFieldByField)
{
    namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
    namespace Host = Tavrin::Plugins::Kavrilon::Standalone::Host;
    PluginSession session;
    StrandsScene scene(session);
    IParamBlock2* block = scene.Block();
    auto* square = static_cast<TriObject*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, triObjectClassID)));
    square->GetMesh() = testing_host::MakeSquareMesh(1.0f);
    ASSERT_TRUE(scene.modifier->AddProxyObject(session.core->CreateObjectNode(square, "Proxy")));
    block->SetValue(Mfs::Parameter_StrandGroupPattern, 0, "2:4");
    block->SetValue(Mfs::Parameter_GuideMeshExp, 0, 1);
    block->SetValue(Mfs::Parameter_TangNorm, 0, 1);
    block->SetValue(Mfs::Parameter_FaceCam, 0, 0);
    block->SetValue(Mfs::Parameter_NumChans, 0, 3);
    block->SetValue(Mfs::Parameter_PstrUV, 0, 5);
    for (int k = 0; k < 3; ++k) {
        block->SetValue(Mfs::Parameter_MapType, 0, k + 1, k);
        block->SetValue(Mfs::Parameter_CoordStretch, 0, 0.5f * static_cast<float>(k), k);
        block->SetValue(Mfs::Parameter_BaseChannel, 0, 3 + k, k);
        block->SetValue(Mfs::Parameter_CreateTextureAtlas, 0, 1, k);
        block->SetValue(Mfs::Parameter_OneTextureIslandPerStrandGroup, 0, 1, k);
    }
    block->SetValue(Mfs::Parameter_NumMatIds, 0, 7);
    block->SetValue(Mfs::Parameter_ScatRand, 0, 0);
    block->SetValue(Mfs::Parameter_MapIdStrGroup, 0, 0);
    block->SetValue(Mfs::Parameter_Seed, 0, 42);
    block->SetValue(Mfs::Parameter_InheritRot, 0, 0);
    block->SetValue(Mfs::Parameter_InheritShape, 0, 1);
    block->SetValue(Mfs::Parameter_UniScale, 0, 1);
    block->SetValue(Mfs::Parameter_InheritWidth, 0, 0);
    block->SetValue(Mfs::Parameter_InheritUV, 0, 1);

    Kavrilon::MaxExtendedParameterContainer extended;
    Kavrilon::MaxTriObjectCreator creator;
    ModContext context;
    const auto record = [&] {
        extended.Set(scene.modifier);
        Host::ParamStructMapper mapper(*scene.modifier, &extended, 1.0f, &creator, nullptr, &context);
        Ops::MeshFromHairParams params{};
        scene.modifier->MapParamStruct(mapper, params);
        return params;
    };
    Ops::MeshFromHairParams params = record();
    EXPECT_EQ(params.strandGroupPattern, "2:4");
    EXPECT_EQ(params.meshType, 1);
    EXPECT_TRUE(params.exportGuideMeshData);
    EXPECT_TRUE(params.tangentNormals);
    EXPECT_FALSE(params.cameraFacingBillboards);
    EXPECT_EQ(params.cameraViewPointInObjectCoordinates, Ops::Vector3{});
    const std::vector<Ops::MappingChannelParam> channels = {
        {0, true, 0u, 0.0f, false, false},
        {1, true, 3u, 0.0f, true, true},
        {2, false, 4u, 0.5f, false, false},
        {3, true, 5u, 1.0f, false, false},
    };
    EXPECT_EQ(params.mappingChannels, channels);
    EXPECT_EQ(params.mappingChannelCount, 4u);
    EXPECT_FALSE(params.materialIDs.useStrandGroupAsID);
    EXPECT_FALSE(params.materialIDs.scatterRandomly);
    EXPECT_EQ(params.materialIDs.count, 7u);
    EXPECT_TRUE(params.materialIDs.channelOrNull.IsNull());
    EXPECT_EQ(params.proxyMesh.meshPtrs.size(), 1u);
    EXPECT_EQ(params.proxyMesh.randomSeed, 42);
    EXPECT_FALSE(params.proxyMesh.inheritRotation);
    EXPECT_TRUE(params.proxyMesh.inheritShape);
    EXPECT_TRUE(params.proxyMesh.uniformScale);
    EXPECT_FALSE(params.proxyMesh.inheritWidth);
    EXPECT_TRUE(params.proxyMesh.inheritUVCoordinates);
    // The default flat curve, as the diagram saves its knots.
    ASSERT_FALSE(params.crossSection.shape.controlPoints.empty());
    for (const auto& point : params.crossSection.shape.controlPoints)
        EXPECT_FLOAT_EQ(point.value, 0.5f);

    // Tubes have at least three sides; ribbons keep what they have.
    struct SideCase {
        int type;
        int sides;
        uint32_t recorded;
    };
    for (const SideCase& c : {SideCase{0, 2, 3u}, SideCase{0, 1, 3u}, SideCase{1, 2, 2u}, SideCase{0, 6, 6u}, SideCase{2, 1, 1u}}) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " sides " + std::to_string(c.sides));
        block->SetValue(Mfs::Parameter_Type, 0, c.type);
        block->SetValue(Mfs::Parameter_NumSides, 0, c.sides);
        EXPECT_EQ(record().crossSection.sideCount, c.recorded);
    }
}

// ---- scenes ----

TEST(MeshFromStrands, SavingAndLoadingKeepsEveryParameterTheCurveAndTheMesh)
{
    PluginSession session;
    std::vector<uint8_t> bytes;
    ::Mesh before;
    {
        StrandsScene scene(session, Base::Baked);
        IParamBlock2* block = scene.Block();
        block->SetValue(Mfs::Parameter_Type, 0, 1);
        block->SetValue(Mfs::Parameter_NumSides, 0, 3);
        block->SetValue(Mfs::Parameter_NumChans, 0, 2);
        block->SetValue(Mfs::Parameter_CoordStretch, 0, 0.5f, 1);
        block->SetValue(Mfs::Parameter_StrandGroupPattern, 0, "0:3");
        SetCurveKnots(block, {-0.3f, 0.2f, 0.0f, 0.2f, 0.5f, 0.9f, 1.0f, 0.2f, 1.3f, 0.2f});
        ASSERT_NE(scene.Mesh(), nullptr);
        before = scene.Mesh()->mesh;
        ASSERT_GT(before.getNumFaces(), 0);
        ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    }
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* node = session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    auto* derived = static_cast<IDerivedObject*>(node->GetObjectRef());
    auto* mod = dynamic_cast<Mfs*>(derived->GetModifier(0));
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->pblock->GetInt(Mfs::Parameter_NumSides), 3);
    EXPECT_EQ(TabFloats(mod->pblock, Mfs::Parameter_CoordStretch), (std::vector<float>{0.02f, 0.5f}));
    EXPECT_EQ(std::string(mod->pblock->GetStr(Mfs::Parameter_StrandGroupPattern)), "0:3");
    EXPECT_FLOAT_EQ(mod->crossSectionCurve.Evaluate(0.5f), 0.9f);
    Object* obj = node->EvalWorldState(0).obj;
    ASSERT_EQ(obj->ClassID(), triObjectClassID);
    ExpectSameMesh(static_cast<TriObject*>(obj)->mesh, before);
}

TEST(MeshFromStrands, AnOlderSceneWithoutChannelTablesLoadsWithTheirDefaults)
{
    PluginSession session;
    std::vector<uint8_t> bytes;
    {
        StrandsScene scene(session, Base::Baked);
        IParamBlock2* block = scene.Block();
        block->SetValue(Mfs::Parameter_NumChans, 0, 3);
        // What a scene from before the tables holds: none of them.
        for (ParamID id : {Mfs::Parameter_MapType, Mfs::Parameter_CoordStretch, Mfs::Parameter_BaseChannel,
                           Mfs::Parameter_CreateTextureAtlas, Mfs::Parameter_OneTextureIslandPerStrandGroup})
            block->SetCount(id, 0);
        ASSERT_NE(scene.Mesh(), nullptr);
        EXPECT_GT(scene.Mesh()->mesh.getNumFaces(), 0) << "before";
        ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    }
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* node = session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    auto* mod = dynamic_cast<Mfs*>(static_cast<IDerivedObject*>(node->GetObjectRef())->GetModifier(0));
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(TabInts(mod->pblock, Mfs::Parameter_MapType), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(TabFloats(mod->pblock, Mfs::Parameter_CoordStretch), (std::vector<float>{0.02f, 0.02f, 0.02f}));
    EXPECT_EQ(TabInts(mod->pblock, Mfs::Parameter_BaseChannel), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(TabInts(mod->pblock, Mfs::Parameter_CreateTextureAtlas), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(TabInts(mod->pblock, Mfs::Parameter_OneTextureIslandPerStrandGroup), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(mod->pblock->GetInt(Mfs::Parameter_NumChans), 3);
    mod->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    Object* obj = node->EvalWorldState(0).obj;
    ASSERT_EQ(obj->ClassID(), triObjectClassID);
    EXPECT_GT(static_cast<TriObject*>(obj)->mesh.getNumFaces(), 0);
    EXPECT_EQ(static_cast<TriObject*>(obj)->mesh.getNumMaps(), 4) << MaxScript::GetListenerText();
}

TEST(MeshFromStrands, ACloneReadsItsCurveBackFromItsOwnBlock)
{
    PluginSession session;
    StrandsScene scene(session);
    // Written into the block alone: the clone must read it back from its own copy of the block.
    SetCurveKnots(scene.Block(), {-0.3f, 0.1f, 0.0f, 0.1f, 0.5f, 0.7f, 1.0f, 0.1f, 1.3f, 0.1f});
    RemapDir remap;
    auto* clone = dynamic_cast<Mfs*>(static_cast<Modifier*>(remap.CloneRef(scene.modifier)));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->pblock, scene.modifier->pblock);
    EXPECT_NEAR(clone->crossSectionCurve.Evaluate(0.5f), 0.7f, 1e-5f);
    EXPECT_NEAR(clone->crossSectionCurve.Evaluate(0.0f), 0.1f, 1e-5f);
    clone->DeleteThis();
}


// ---- the guide-mesh round trip ----

// Bent strands of growing length, so a strand or point out of place shows.
Vector3 RoundTripPoint(int strand, int point)
{
    const float p = static_cast<float>(point);
    return Vector3(static_cast<float>(strand) + 0.1f * p * p, 0.3f * static_cast<float>(strand) * p, (1.0f + 0.25f * static_cast<float>(strand)) * p);
}

std::vector<Vector3> ObjectPoints(const Hair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetVertices(0, hair.GetVertexCount(), points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    return points;
}

TEST(MeshFromStrands, TheGuideMeshExportGoesBackToTheSameGuidesOnTheStack)
{
    PluginSession session;
    for (const int type : {0, 1}) {
        SCOPED_TRACE("mesh type " + std::to_string(type));
        StrandsScene scene(session);
        FillStraight(*HairOf(scene.base), kStrands, kPoints, RoundTripPoint);
        scene.Block()->SetValue(Mfs::Parameter_Type, 0, type);
        scene.Block()->SetValue(Mfs::Parameter_NumSides, 0, 6);
        scene.Block()->SetValue(Mfs::Parameter_GuideMeshExp, 0, 1);
        // The guide data rides on map channel 1, the first texture channel of the host mesh.
        TriObject* exported = scene.Mesh();
        ASSERT_NE(exported, nullptr);
        ASSERT_TRUE(exported->mesh.mapSupport(1));
        ASSERT_EQ(exported->mesh.getNumMapVerts(1), 2 * kStrands);
        EXPECT_FLOAT_EQ(exported->mesh.mapVerts(1)[0].x, static_cast<float>(kPoints)) << "a strand's point count";

        auto* fromMesh = static_cast<Kavrilon::GuidesFromGuideMeshModifier*>(
            static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::GuidesFromGuideMeshModifierClassId)));
        GetOrCreateDerivedObject(scene.node)->AddModifier(fromMesh);
        Object* result = scene.Result();
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->ClassID(), Kavrilon::GuidesObjectClassId);
        const Hair* guides = HairOf(result);
        ASSERT_EQ(guides->GetStrandCount(), kStrands) << "one guide per cross-section";
        const std::vector<Vector3> expected = ObjectPoints(*HairOf(scene.base));
        const std::vector<Vector3> actual = ObjectPoints(*guides);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_LT(Tavrin::Geometry::Distance(actual[k], expected[k]), 1e-4f) << "vertex " << k;
        EXPECT_TRUE(MaxScript::GetListenerText().empty());

        // Without the export the mesh above is no guide mesh: one Warning, the mesh passes on.
        scene.Block()->SetValue(Mfs::Parameter_GuideMeshExp, 0, 0);
        MaxScript::ClearListener();
        Object* plain = scene.Result();
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->ClassID(), triObjectClassID);
        EXPECT_EQ(Count(MaxScript::GetListenerText(), L"guide mesh"), 1u) << "one of the generator's Warnings";
        MaxScript::ClearListener();
    }
}

// ---- rollouts ----

TEST(MeshFromStrandsRollouts, MeshTypeButtonsTheCameraFacingCheckBoxAndTheHelpPage)
{
    PluginSession session(rollout_testing::kLogHelpPages);
    StrandsScene scene(session);
    session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout main(scene.Block(), 0, 109);
        ASSERT_NE(main.dialog, nullptr);
        EXPECT_TRUE(main.Pressed(1496, 21345)) << "a new modifier makes ribbons";
        if (ICustButton* help = GetICustButton(GetDlgItem(main.dialog, 1153))) {
            EXPECT_EQ(help->GetTooltip(), "Click for help");
            ReleaseICustButton(help);
        } else {
            ADD_FAILURE() << "the rollout has its help button";
        }
        main.Command(1153);
        EXPECT_EQ(rollout_testing::LastHelpPage(), "Mesh_From_Strands");
        EXPECT_TRUE(main.Enabled(1191));
        for (int type : {0, 2, 1}) {
            SCOPED_TRACE(type);
            main.Command(21344 + type);
            EXPECT_EQ(scene.Block()->GetInt(Mfs::Parameter_Type), type);
            for (int other = 0; other < 3; ++other)
                EXPECT_EQ(main.Pressed(1496, 21344 + other), other == type);
            EXPECT_EQ(main.Enabled(1191), type == 1);
        }
    }
    session.core->SetCurEditObject(nullptr);
}

TEST(MeshFromStrandsRollouts, TheChannelEditorGrowsShrinksClampsAndWritesTheCurrentChannel)
{
    PluginSession session;
    StrandsScene scene(session);
    IParamBlock2* block = scene.Block();
    session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout mapping(block, 1, 189);
        ASSERT_NE(mapping.dialog, nullptr);
        // Growing to three channels: the new ones get the new-channel values.
        block->SetValue(Mfs::Parameter_NumChans, 0, 3);
        mapping.Spin(1194, 3);
        EXPECT_EQ(TabInts(block, Mfs::Parameter_MapType), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(TabInts(block, Mfs::Parameter_BaseChannel), (std::vector<int>{1, 1, 1}));
        mapping.Spin(1195, 3);
        EXPECT_EQ(scene.modifier->currentMappingChannel, 2);
        // The inherit button writes the current channel only and shows pressed.
        mapping.Command(21605);
        EXPECT_EQ(TabInts(block, Mfs::Parameter_MapType), (std::vector<int>{0, 0, 5}));
        EXPECT_TRUE(mapping.Pressed(1368, 21605));
        EXPECT_FALSE(mapping.Pressed(1368, 21600));
        // Shrinking below the current channel moves the editor to the last one.
        block->SetValue(Mfs::Parameter_NumChans, 0, 2);
        mapping.Spin(1194, 2);
        EXPECT_EQ(scene.modifier->currentMappingChannel, 1);
        EXPECT_EQ(mapping.SpinnerValue(1195), 2);
        EXPECT_EQ(block->Count(Mfs::Parameter_MapType), 2);
        // A channel past the count is clamped to the last.
        mapping.Spin(1195, 9);
        EXPECT_EQ(scene.modifier->currentMappingChannel, 1);
        mapping.Spin(1195, 1);
        EXPECT_EQ(scene.modifier->currentMappingChannel, 0);

        // Per-strand UV on, per vertex: atlas boxes on, stretch and base channel off; per segment: atlas off.
        struct Case {
            bool perStrand;
            int methodButton;
            bool atlas;
            bool spinners;
        };
        for (const Case& c : {Case{true, 21600, true, false}, Case{true, 21601, false, false}, Case{false, 21600, false, true}}) {
            SCOPED_TRACE(std::to_string(c.perStrand) + " " + std::to_string(c.methodButton));
            mapping.Command(c.methodButton);
            mapping.Check(1189, c.perStrand);
            EXPECT_EQ((block->GetInt(Mfs::Parameter_PstrUV) & 1) != 0, c.perStrand);
            EXPECT_EQ(mapping.Enabled(1201), c.atlas);
            EXPECT_EQ(mapping.Enabled(1202), c.atlas);
            EXPECT_EQ(mapping.Enabled(1369), c.spinners);
            EXPECT_EQ(mapping.Enabled(1372), c.spinners);
        }
        mapping.Check(1201, true);
        mapping.Spin(1372, 4);
        EXPECT_EQ(TabInts(block, Mfs::Parameter_CreateTextureAtlas), (std::vector<int>{1, 0}));
        EXPECT_EQ(TabInts(block, Mfs::Parameter_BaseChannel), (std::vector<int>{4, 1}));
    }
    session.core->SetCurEditObject(nullptr);
}

TEST(MeshFromStrandsRollouts, TheCrossSectionDiagramIsEditedWithTheMouseAsOneUndoStep)
{
    PluginSession session;
    StrandsScene scene(session);
    IParamBlock2* block = scene.Block();
    block->SetValue(Mfs::Parameter_NumSides, 0, 2);
    const ::Mesh flat = scene.Mesh()->mesh;
    const std::vector<float> before = TabFloats(block, Mfs::Parameter_CrossSectionDiagramData);
    theHold.ClearStack();
    session.core->SetCurEditObject(scene.modifier);
    {
        rollout_testing::PanelRollout crossSection(block, 2, 152);
        ASSERT_NE(crossSection.dialog, nullptr);
        scene.modifier->AttachDiagramWindows();
        HWND control = GetDlgItem(crossSection.dialog, Mfs::CrossSectionControlId);
        ASSERT_NE(control, nullptr);
        ASSERT_EQ(scene.modifier->crossSectionCurve.GetWindow(), control);
        RECT size;
        GetClientRect(control, &size);
        // A knot put in the middle and pulled down: the ribbon's middle sinks.
        SendMessageW(control, WM_LBUTTONDOWN, 0, MAKELPARAM(size.right / 2, size.bottom / 2));
        SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(size.right / 2, size.bottom * 9 / 10));
        SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(size.right / 2, size.bottom * 9 / 10));
        scene.modifier->DetachDiagramWindows();
    }
    session.core->SetCurEditObject(nullptr);
    const std::vector<float> after = TabFloats(block, Mfs::Parameter_CrossSectionDiagramData);
    EXPECT_EQ(after.size(), before.size() + 2) << "one knot more in the block";
    EXPECT_LT(scene.modifier->crossSectionCurve.Evaluate(0.5f), 0.45f);
    const ::Mesh edited = scene.Mesh()->mesh;
    ASSERT_EQ(edited.getNumVerts(), flat.getNumVerts());
    EXPECT_NE(edited.verts, flat.verts) << "the edit reaches the next evaluation";

    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(TabFloats(block, Mfs::Parameter_CrossSectionDiagramData), before);
    EXPECT_NEAR(scene.modifier->crossSectionCurve.Evaluate(0.5f), 0.5f, 1e-5f);
    EXPECT_EQ(scene.Mesh()->mesh.verts, flat.verts);
}

TEST(MeshFromStrandsRollouts, ChannelButtonsAssignAStrandChannelAndTheMappingToolbarExplainsItself)
{
    PluginSession session;
    StrandsScene scene(session);
    IParamBlock2* block = scene.Block();
    ASSERT_NE(scene.Mesh(), nullptr) << "the evaluation lists the input's channels for the buttons";
    session.core->SetCurEditObject(scene.modifier);
    struct Case {
        const char* what;
        MapID map;
        int dialogId;
        int button;
        ParamID parameter;
    };
    const Case cases[] = {
        {"material-id scattering", 1, 189, 1371, Mfs::Parameter_ScatChan},
        {"proxy distribution", 3, 110, 1425, Mfs::Parameter_ProxyDistributionChannel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rollout_testing::PanelRollout rollout(block, c.map, c.dialogId);
        ASSERT_NE(rollout.dialog, nullptr);
        Win32::Testing::ScriptedUser user;
        LONG_PTR chosen = -1;
        user.QueueDialogDriver([&](HWND dialog) {
            HWND list = GetDlgItem(dialog, Kavrilon::IDC_CHANNEL_LIST);
            const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
            ASSERT_GT(count, 0);
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);
            chosen = SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(count - 1), 0);
            Win32::Testing::Click(dialog, IDOK);
        });
        theHold.ClearStack();
        rollout.Command(c.button);
        ASSERT_NE(chosen, -1) << "the button opens the channel dialog";
        EXPECT_EQ(block->GetInt(c.parameter), Kavrilon::PackChannel(Kavrilon::ChannelFromItemData(chosen)));
        EXPECT_NE(block->GetInt(c.parameter), 0);
        EXPECT_EQ(theHold.UndoName(), "Assign guide channel");
    }
    {
        rollout_testing::PanelRollout mapping(block, 1, 189);
        NMTTDISPINFOW info{};
        info.hdr.hwndFrom = GetDlgItem(mapping.dialog, 1368);
        info.hdr.idFrom = 1368;
        info.hdr.code = TTN_GETDISPINFOW;
        SendMessageW(mapping.dialog, WM_NOTIFY, 1368, reinterpret_cast<LPARAM>(&info));
        ASSERT_NE(info.lpszText, nullptr);
        EXPECT_EQ(std::wstring(info.lpszText), L"Determines how texture coordinates will be generated on each strand");
    }
    session.core->SetCurEditObject(nullptr);
}

}  // namespace meshfromstrands_test

// Guides from Hair and Guides from Guide Mesh through the loaded plug-in: hair turned into guides,
// and a guide mesh read back into the guides it was made from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operators/generators/meshfromstrands.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromguidemeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromhairmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace guidesfromstrands_test {

using namespace strandobjects_testing;
using Kavrilon::GuidesFromGuideMeshModifier;
using Kavrilon::GuidesFromHairModifier;
using Tavrin::Kavrilon::IHair;
using Tavrin::Plugins::Kavrilon::MeshFromHairGenerator;
using Tavrin::Plugins::Kavrilon::StrandMesh;

// Strand s: a slanted line of 3 + s % 4 points, so the counts differ.
Vector3 Slanted(int s, int p) { return Vector3(static_cast<float>(s % 10), static_cast<float>(s / 10), 0.0f) + Vector3(0.1f, 0.05f, 1.0f) * static_cast<float>(p); }

// Gives the strands 3, 4, 5, 6, 3, ... points, so their first vertices are 0, 3, 7, 12, 18 and so
// on. Code that assumes one point count for all strands, or mixes up the offsets, gives a visibly
// different result. Every four strands take 18 vertices, so 1000 strands take 4500.
void FillVaried(Hair& hair, int strands)
{
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(strands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology;
    std::vector<Vector3> vertices;
    for (int s = 0; s < strands; ++s) {
        const int points = 3 + s % 4;
        // The first index is the number of vertices so far, so the entry must be added before this
        // strand's own points.
        topology.push_back({static_cast<int32_t>(vertices.size()), points});
        for (int p = 0; p < points; ++p)
            vertices.push_back(Slanted(s, p));
    }
    // The counts come before the data: strands and vertices must have their room before the ranges
    // below are written.
    hair.SetVertexCount(static_cast<int32_t>(vertices.size()));
    hair.SetStrandTopologies(0, strands, topology.data());
    hair.SetVertices(0, static_cast<int32_t>(vertices.size()), vertices.data(), IHair::CoordinateSpace::Object);
}

std::vector<int32_t> PointCounts(const IHair& hair)
{
    std::vector<int32_t> counts(static_cast<size_t>(hair.GetStrandCount()));
    hair.GetStrandPointCounts(0, hair.GetStrandCount(), counts.data());
    return counts;
}

std::vector<Vector3> Vertices(const IHair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    return points;
}

// Counts are compared before positions, because the vertices are read as one flat list and an
// index means the same point in both only if the strands are cut alike. An ASSERT here ends this
// helper but not the test that called it.
void ExpectSameStrands(const IHair& expected, const IHair& actual, const std::string& what)
{
    ASSERT_EQ(actual.GetStrandCount(), expected.GetStrandCount()) << what;
    EXPECT_EQ(PointCounts(actual), PointCounts(expected)) << what;
    const std::vector<Vector3> a = Vertices(expected), b = Vertices(actual);
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_LT(Tavrin::Geometry::Distance(a[k], b[k]), 1e-4f) << what << " vertex " << k;
}

template <class M>
M* NewModifier(PluginSession& session, Class_ID id)
{
    // CreateInstance makes the object by class id; the cast goes through Modifier and then down to
    // the class the caller names. The id and M must therefore belong together, as nothing is
    // checked at run time.
    return static_cast<M*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, id)));
}

TEST(GuidesFromHair, HairGoesOnAsGuidesWithTheSameStrandsAndChannels)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    struct Case {
        const char* what;
        Class_ID hairClass;
    };
    // The baked hair object is a hair object of its own class.
    for (const Case& c : {Case{"hair", Kavrilon::HairObjectClassId}, Case{"baked hair", Kavrilon::BakedHairObjectClassId}}) {
        auto* hairObject = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, c.hairClass));
        ASSERT_NE(hairObject, nullptr) << c.what;
        FillVaried(*HairOf(hairObject), 1000);
        // Limits only the geometry, so the validity checks below show whether this interval is
        // carried over to the guides.
        hairObject->SetChannelValidity(GEOM_CHAN_NUM, Interval(0, 100));
        INode* node = session.core->CreateObjectNode(hairObject, c.what);
        GetOrCreateDerivedObject(node)->AddModifier(NewModifier<GuidesFromHairModifier>(session, Kavrilon::GuidesFromHairModifierClassId));
        // Time 50 lies inside the input's interval of 0 to 100, so the result may be valid no
        // further than that.
        const ObjectState state = node->EvalWorldState(50);
        ASSERT_NE(state.obj, nullptr) << c.what;
        ASSERT_EQ(state.obj->ClassID(), Kavrilon::GuidesObjectClassId) << c.what;
        Hair* guides = HairOf(state.obj);
        ExpectSameStrands(*HairOf(hairObject), *guides, c.what);
        // FillVaried adds no channels, so the minimum of one per vertex and one per strand has to
        // be there without any data set by the test.
        EXPECT_GE(guides->GetStrandChannelCount(IHair::StrandDataType::PerVertex), 1) << c.what;
        EXPECT_GE(guides->GetStrandChannelCount(IHair::StrandDataType::PerStrand), 1) << c.what;
        // No wider than the hair it came from.
        EXPECT_TRUE(Interval(0, 100).InInterval(state.obj->ObjectValidity(50))) << c.what;
        EXPECT_FALSE(state.obj->ObjectValidity(50).InInterval(101)) << c.what;
    }
}

// Hair of a class of its own that is a hair object.
class DerivedHairObject : public Kavrilon::HairObject {
public:
    // The id matches neither hair class of the plug-in, so only a test by subclass, and not one by
    // equal id, can recognise this object as hair.
    Class_ID ClassID() override { return Class_ID(0x6A3D0F11, 0x1C2E7B55); }
};

TEST(GuidesFromHair, ASubclassOfHairBecomesGuidesNoLongerValidThanItsInput)
{
    PluginSession session;
    auto* modifier = NewModifier<GuidesFromHairModifier>(session, Kavrilon::GuidesFromHairModifierClassId);
    auto* hair = new DerivedHairObject();
    ASSERT_TRUE(hair->IsSubClassOf(Kavrilon::HairObjectClassId));
    // Writes to the hair held by the object itself, the same one that is compared with the guides
    // later.
    FillVaried(*hair->GetHair(false), 20);
    hair->SetChannelValidity(GEOM_CHAN_NUM, Interval(0, 100));
    ObjectState state(hair);
    ModContext context;
    modifier->ModifyObject(50, context, &state, nullptr);
    ASSERT_NE(state.obj, hair);
    ASSERT_EQ(state.obj->ClassID(), Kavrilon::GuidesObjectClassId);
    ExpectSameStrands(*hair->GetHair(false), *HairOf(state.obj), "derived hair");
    // Only the geometry was limited on the input, yet all four channels of the result must stay
    // within it, because the whole guides object is made from that geometry.
    for (const int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM})
        EXPECT_TRUE(Interval(0, 100).InInterval(state.obj->ChannelValidity(50, channel))) << channel;
    // The input was not consumed: the modifier put a new object in the state, and the test deletes
    // both, then the modifier.
    state.obj->DeleteThis();
    hair->DeleteThis();
    modifier->DeleteThis();
}

TEST(GuidesFromHair, OtherObjectsPassUnchanged)
{
    PluginSession session;
    GuidesObject* guides = session.NewGuides();
    FillVaried(guides->GetOwnGuides(), 5);
    TriObject* mesh = CreateNewTriObject();
    BuildPlaneMesh(mesh->mesh, 10.0f, 10.0f, 1, 1);
    // Guides are strands but not hair, and a mesh has no strands at all. Both must come through
    // with their class unchanged.
    for (Object* object : {static_cast<Object*>(guides), static_cast<Object*>(mesh)}) {
        INode* node = session.core->CreateObjectNode(object, "Node");
        GetOrCreateDerivedObject(node)->AddModifier(NewModifier<GuidesFromHairModifier>(session, Kavrilon::GuidesFromHairModifierClassId));
        Object* out = node->EvalWorldState(0).obj;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->ClassID(), object->ClassID());
    }
}

// Mesh from strands' guide export, as a host mesh: the strand mesh's channel c on map channel c + 1.
TriObject* ExportGuideMesh(IHair& hair, Tavrin::Plugins::Kavrilon::MeshType type, int sides, bool guideData = true)
{
    MeshFromHairGenerator generator;
    generator.SetMeshType(type);
    generator.SetSideCount(sides);
    // With this off, the mesh has ordinary texture coordinates and cannot be read back as guides;
    // one of the rejected meshes below is made that way.
    generator.exportGuideMeshData = guideData;
    generator.SetHair(&hair);
    // Prepare has to succeed before GenerateMesh is called, and it needs the hair and the settings
    // above to be in place.
    EXPECT_TRUE(generator.Prepare());
    StrandMesh strandMesh;
    generator.GenerateMesh(strandMesh, nullptr, nullptr);
    TriObject* tri = CreateNewTriObject();
    Mesh& mesh = tri->mesh;
    mesh.setNumVerts(strandMesh.GetVertexCount());
    for (int v = 0; v < strandMesh.GetVertexCount(); ++v) {
        const Vector3& p = strandMesh.vertices[static_cast<size_t>(v)];
        mesh.setVert(v, p.x(), p.y(), p.z());
    }
    const int triangles = strandMesh.GetTriangleCount();
    // Arrays are sized before they are filled, here and for the map channels below.
    mesh.setNumFaces(triangles);
    for (int f = 0; f < triangles; ++f)
        mesh.faces[static_cast<size_t>(f)].setVerts(strandMesh.triangles[3 * f], strandMesh.triangles[3 * f + 1],
                                                    strandMesh.triangles[3 * f + 2]);
    // One more than the strand mesh has, because map channel 0 is kept by the host for vertex
    // colours. Two strand mesh channels thus need three maps, 0 to 2.
    mesh.setNumMaps(strandMesh.GetTextureChannelCount() + 1);
    for (int c = 0; c < strandMesh.GetTextureChannelCount(); ++c) {
        const StrandMesh::Channel& channel = strandMesh.channels[static_cast<size_t>(c)];
        // A map channel has to be switched on before its vertices and faces can be set.
        mesh.setMapSupport(c + 1);
        mesh.setNumMapVerts(c + 1, static_cast<int>(channel.vertices.size()));
        for (size_t v = 0; v < channel.vertices.size(); ++v)
            mesh.mapVerts(c + 1)[v] = UVVert(channel.vertices[v].x(), channel.vertices[v].y(), channel.vertices[v].z());
        // Map faces run parallel to the mesh faces, so each channel gets the same number of
        // triangles, in the same order.
        mesh.setNumMapFaces(c + 1, triangles);
        for (int f = 0; f < triangles; ++f)
            mesh.mapFaces(c + 1)[f].setTVerts(channel.faces[3 * f], channel.faces[3 * f + 1], channel.faces[3 * f + 2]);
    }
    return tri;
}

// Each scene has a session of its own, declared first so that it exists when the constructor body
// runs and is destroyed after the other members. The mesh is passed in ready-made, so it is built
// before that session starts.
struct GuideMeshScene {
    explicit GuideMeshScene(TriObject* mesh)
    {
        node = session.core->CreateObjectNode(mesh, "GuideMesh");
        modifier = NewModifier<GuidesFromGuideMeshModifier>(session, Kavrilon::GuidesFromGuideMeshModifierClassId);
        GetOrCreateDerivedObject(node)->AddModifier(modifier);
    }
    PluginSession session;
    INode* node = nullptr;
    GuidesFromGuideMeshModifier* modifier = nullptr;
};

std::unique_ptr<Hair> SourceStrands(int strands)
{
    auto hair = std::make_unique<Hair>();
    FillVaried(*hair, strands);
    return hair;
}

TEST(GuidesFromGuideMesh, AGuideMeshGivesBackItsStrandsOneGuidePerCrossSection)
{
    using Tavrin::Plugins::Kavrilon::MeshType_Cylindrical;
    using Tavrin::Plugins::Kavrilon::MeshType_Ribbon;
    const auto source = SourceStrands(40);
    // Six-sided tubes and flat ribbons have cross-sections of different sizes, which the modifier
    // has to find from the mesh alone. A strand of 3 points must come back from 3 cross-sections.
    for (const auto& [type, sides, what] : {std::tuple{MeshType_Cylindrical, 6, "tubes"}, {MeshType_Ribbon, 1, "ribbons"}}) {
        GuideMeshScene scene(ExportGuideMesh(*source, type, sides));
        const ObjectState state = scene.node->EvalWorldState(0);
        ASSERT_NE(state.obj, nullptr) << what;
        ASSERT_EQ(state.obj->ClassID(), Kavrilon::GuidesObjectClassId) << what;
        // Positions are recovered from the mesh's vertices, so they are compared within the
        // helper's tolerance and not exactly.
        ExpectSameStrands(*source, *HairOf(state.obj), what);
        // A successful conversion prints nothing to the listener, unlike a rejected mesh.
        EXPECT_TRUE(MaxScript::GetListenerText().empty()) << what;
    }
}

TEST(GuidesFromGuideMesh, MeshesThatAreNoGuideMeshesPassThrough)
{
    const auto source = SourceStrands(10);
    struct Case {
        const char* what;
        TriObject* mesh;
        const wchar_t* warning;  // null: nothing said
    };
    TriObject* bare = CreateNewTriObject();
    BuildPlaneMesh(bare->mesh, 10.0f, 10.0f, 2, 2);
    // Leaves only map channel 0, so the mesh has no texture channel to read. That case passes
    // through in silence, while a mesh with the wrong kind of coordinates gets a warning.
    bare->mesh.setNumMaps(1);
    const Case cases[] = {
        {"no texture vertices", bare, nullptr},
        {"ordinary texture coordinates", ExportGuideMesh(*source, Tavrin::Plugins::Kavrilon::MeshType_Cylindrical, 6, false),
         L"Invalid guide mesh provided"},
    };
    for (const Case& c : cases) {
        GuideMeshScene scene(c.mesh);
        Object* out = scene.node->EvalWorldState(0).obj;
        ASSERT_NE(out, nullptr) << c.what;
        EXPECT_EQ(out->ClassID(), triObjectClassID) << c.what;
        const std::wstring listener = MaxScript::GetListenerText();
        // The warning must appear exactly once for an evaluation, not once per face or strand.
        if (c.warning)
            EXPECT_EQ(Count(listener, c.warning), 1u) << c.what;
        else
            EXPECT_TRUE(listener.empty()) << c.what;
        // Its own node is a mesh here, and still no base surface for it.
        PB2Value own;
        own.r = scene.node;
        EXPECT_FALSE(scene.modifier->pblock->Validate(GuidesFromGuideMeshModifier::Parameter_Surface, own)) << c.what;
    }
}

TEST(GuidesFromGuideMesh, ATopologyChangeBelowSearchesTheCrossSectionAgain)
{
    const auto source = SourceStrands(12);
    TriObject* mesh = ExportGuideMesh(*source, Tavrin::Plugins::Kavrilon::MeshType_Cylindrical, 6);
    GuideMeshScene scene(mesh);
    ExpectSameStrands(*source, *HairOf(scene.node->EvalWorldState(0).obj), "six sides");
    // The same strands as four-sided tubes: rings of another size.
    TriObject* fewer = ExportGuideMesh(*source, Tavrin::Plugins::Kavrilon::MeshType_Cylindrical, 4);
    // Replaces the contents and keeps the object, so the node and its stack still refer to the
    // same mesh object. The strands are unchanged and only the ring size goes from 6 to 4.
    mesh->mesh = fewer->mesh;
    fewer->DeleteThis();
    // The generator lives in the modifier's local data for this place in the stack, index 0 being
    // its only modifier. That is where the cross-section size found earlier is kept between
    // evaluations.
    auto* data = static_cast<GuidesFromGuideMeshModifier::Data*>(GetOrCreateDerivedObject(scene.node)->GetModContext(0)->localData);
    ASSERT_NE(data, nullptr);
    EXPECT_GT(data->generator.GetCrossSectionVertexCount(), 0);
    // Writing to the mesh directly tells nobody, so the change has to be announced. Without it,
    // the modifier would keep the old cross-section size.
    mesh->NotifyDependents(FOREVER, PART_TOPO | PART_GEOM | PART_TEXMAP, REFMSG_CHANGE);
    // -1 marks the size as not known. It is already reset by the message, before any new
    // evaluation, so the next one has to search again.
    EXPECT_EQ(data->generator.GetCrossSectionVertexCount(), -1);
    Object* out = scene.node->EvalWorldState(0).obj;
    ASSERT_EQ(out->ClassID(), Kavrilon::GuidesObjectClassId);
    // Dividing the new mesh by the old ring size of 6 would give other counts and positions, so
    // equal strands show that the new size was found.
    ExpectSameStrands(*source, *HairOf(out), "four sides");
}

TEST(GuidesFromGuideMesh, TheBaseSurfaceGroundsTheGuidesAndIsKeptWhenSaved)
{
    const auto source = SourceStrands(6);
    GuideMeshScene scene(ExportGuideMesh(*source, Tavrin::Plugins::Kavrilon::MeshType_Cylindrical, 6));
    TriObject* surfaceMesh = CreateNewTriObject();
    BuildPlaneMesh(surfaceMesh->mesh, 20.0f, 20.0f, 2, 2);
    INode* surface = scene.session.core->CreateObjectNode(surfaceMesh, "Surface");
    INode* hair = scene.session.core->CreateObjectNode(scene.session.NewHair(), "Hair");
    IParamBlock2* block = scene.modifier->pblock;
    // Validation does not store the node, so the parameter is still empty after these checks and
    // is set explicitly below.
    const struct {
        const char* what;
        INode* node;
        bool accepted;
    } picks[] = {{"its own node", scene.node, false}, {"a hair node", hair, false}, {"a mesh", surface, true}};
    for (const auto& p : picks) {
        PB2Value value;
        // The value carries the node as a plain reference pointer. The modifier's own node is
        // refused although it is a mesh, and hair is refused because it is no surface.
        value.r = p.node;
        EXPECT_EQ(block->Validate(GuidesFromGuideMeshModifier::Parameter_Surface, value) != FALSE, p.accepted) << p.what;
    }
    block->SetValue(GuidesFromGuideMeshModifier::Parameter_Surface, 0, static_cast<ReferenceTarget*>(surface));
    Hair* guides = HairOf(scene.node->EvalWorldState(0).obj);
    ASSERT_NE(guides, nullptr);
    // With a surface set, the guides carry a distribution mesh; its face count is compared with
    // the surface's to tell it from the guide mesh.
    EXPECT_TRUE(static_cast<bool>(guides->GetDistributionMesh()));
    EXPECT_EQ(Tavrin::Plugins::GetFaceCount(guides->GetDistributionMesh()), surfaceMesh->mesh.getNumFaces());
    // Copied now, because the reset below discards the evaluated guides.
    const std::vector<Vector3> before = Vertices(*guides);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*scene.session.core, bytes), IO_OK);
    // After this the node and modifier pointers in the scene variable are no longer usable, so
    // both are looked up again from the loaded scene.
    scene.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*scene.session.core, bytes, error), IO_OK) << error;
    INode* loaded = scene.session.core->GetINodeByName("GuideMesh");
    ASSERT_NE(loaded, nullptr);
    // A loaded node with modifiers refers to a derived object, and the one modifier put on it sits
    // at index 0.
    auto* derived = static_cast<IDerivedObject*>(loaded->GetObjectRef());
    auto* modifier = static_cast<GuidesFromGuideMeshModifier*>(derived->GetModifier(0));
    // The saved reference must lead to the loaded surface node itself, so the pointers are
    // compared and not just the names.
    EXPECT_EQ(modifier->pblock->GetINode(GuidesFromGuideMeshModifier::Parameter_Surface, 0),
              scene.session.core->GetINodeByName("Surface"));
    Hair* reloaded = HairOf(loaded->EvalWorldState(0).obj);
    ASSERT_NE(reloaded, nullptr);
    // Exact equality: the same mesh and surface after loading must give the same vertices as
    // before saving.
    EXPECT_EQ(Vertices(*reloaded), before);
}

}  // namespace guidesfromstrands_test

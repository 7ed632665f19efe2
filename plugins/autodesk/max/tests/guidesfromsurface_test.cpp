// The strand-generating classes as the host uses them: made from the loaded plug-in's
// descriptors, put on a node's stack, evaluated at several times, saved and loaded.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "nativetools/parallel.h"
#include "operators/generators/guidesfrommesh.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/windows.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/shapes/shapeobject.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/entry/startup.h"
#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"
#include "plugins/autodesk/max/kavrilon/private/distributiontoolbar.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshobject.h"
#include "plugins/autodesk/max/fuzz/rootcachefuzzinput.h"
#include "plugins/autodesk/max/tests/generationtesting.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/max/interaction/mouse.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "platform/max/maps/proceduralmaps.h"
#include "standalone/operators/generatorparams.h"

namespace guidesfromsurface_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Kv::GuidesFromMeshModifier;
using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Gfm = GuidesFromMeshModifier;

using generation_testing::GenerationSession;

Kv::GuidesObject* GuidesAt(INode* node, TimeValue t)
{
    Object* obj = node->EvalWorldState(t).obj;
    return obj && obj->ClassID() == Kv::GuidesObjectClassId ? static_cast<Kv::GuidesObject*>(obj) : nullptr;
}

std::vector<MeshSurfacePosition> RootsOf(Kv::GuidesObject* object)
{
    Kv::Guides& guides = object->GetOwnGuides();
    std::vector<MeshSurfacePosition> roots(static_cast<size_t>(guides.GetStrandCount()));
    if (!roots.empty())
        guides.GetSurfaceDependencies(0, static_cast<int32_t>(roots.size()), roots.data());
    return roots;
}

std::vector<int32_t> IdsOf(Kv::GuidesObject* object)
{
    Kv::Guides& guides = object->GetOwnGuides();
    std::vector<int32_t> ids(static_cast<size_t>(guides.GetStrandCount()));
    if (!ids.empty())
        guides.GetStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
    return ids;
}

bool SameRoots(const std::vector<MeshSurfacePosition>& a, const std::vector<MeshSurfacePosition>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].faceIndex != b[i].faceIndex || a[i].barycentricCoordinate != b[i].barycentricCoordinate)
            return false;
    return true;
}

Gfm::Data* DataOf(INode* node)
{
    IDerivedObject* derived = GetOrCreateDerivedObject(node);
    ModContext* mc = derived->GetModContext(0);
    return mc ? static_cast<Gfm::Data*>(mc->localData) : nullptr;
}

size_t CountText(const std::wstring& text, const std::wstring& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(GenerationFrame, EveryGenerationClassAnswersThroughTheLoadedPluginsClassEntry)
{
    unsetenv("KV_3DSMAX_ENABLED_FEATURES");
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    struct Row {
        int index;
        SClass_ID superClass;
        Class_ID classId;
        const char* internalName;
        const char* displayName;
    };
    const Row rows[] = {
        {0, OSM_CLASS_ID, Class_ID(0x3F0D7D07, 0x55B2FEFD), "GuidesFromMeshModifier", "Kv Guides from Surface"},
        {1, OSM_CLASS_ID, Class_ID(0x744F06B7, 0x05F22A61), "GuidesFromGuideMeshModifier", "Kv Guides from Guide Mesh"},
        {2, OSM_CLASS_ID, Class_ID(0x5F41E553, 0x5469622B), "GuidesFromShapeModifier", "Kv Guides from Shape"},
        {3, OSM_CLASS_ID, Class_ID(0x5F41E553, 0x5469622C), "GuidesFromHairModifier", "Kv Guides from Hair"},
        {4, OSM_CLASS_ID, Class_ID(0x5F41E553, 0x5469622D), "GuidesFromParticlesModifier", "Kv Guides From Particles"},
        {5, OSM_CLASS_ID, Class_ID(0x1A0D2543, 0x2FAFC8B6), "GuidesOnSplineModifier", "Kv Guides on Spline"},
        {6, OSM_CLASS_ID, Class_ID(0x5191AADE, 0x4AE372E8), "HairFromGuidesModifier", "Kv Hair from Guides"},
        {7, OSM_CLASS_ID, Class_ID(0x66B5F5BC, 0x0A6E9575), "MeshFromStrandsModifier", "Kv Mesh From Strands"},
        {17, OSM_CLASS_ID, Class_ID(0x46C0CFE5, 0x6577BE83), "PropagationModifier", "Kv Strand Propagation"},
        {38, GEOMOBJECT_CLASS_ID, Class_ID(0x5B8F6267, 0x391B5B7A), "GuidesFromMeshObject", "Guides"},
        {45, OSM_CLASS_ID, Class_ID(0x16D6BEA3, 0x48BCA7E3), "HairShellsModifier", "Kv Hair Shells"},
        {47, GEOMOBJECT_CLASS_ID, Class_ID(0x3063B8CE, 0x6A37E642), "HairFromMeshStripsObject", "Hair Strips"},
        {48, GEOMOBJECT_CLASS_ID, Class_ID(0x3063B8CE, 0x6A37E643), "HairFromParticlesObject", "Hair Particles"},
        {52, GEOMOBJECT_CLASS_ID, Class_ID(0x28FEB915, 0x3B70BAEC), "GuidesFromShapeObject", "Guides from Shape"},
        {55, GEOMOBJECT_CLASS_ID, Class_ID(0x39DF1F36, 0xAA11C73E), "WeaverObject", "Weaver"},
        {56, GEOMOBJECT_CLASS_ID, Class_ID(0xF4DA75D2, 0xF4DA75D2), "WeavePatternObject", "Weave Pattern"},
        {63, GEOMOBJECT_CLASS_ID, Class_ID(0xE75DB463, 0x2DF43B9E), "BraidGuidesObject", "Braid Guides"},
    };
    for (const Row& row : rows) {
        ClassDesc* desc = session.LibClassDesc(row.index);
        ASSERT_NE(desc, nullptr) << row.index;
        EXPECT_EQ(desc->SuperClassID(), row.superClass) << row.index;
        EXPECT_EQ(desc->ClassID(), row.classId) << row.index;
        EXPECT_STREQ(desc->InternalName(), row.internalName) << row.index;
        EXPECT_STREQ(desc->ClassName(), row.displayName) << row.index;
        EXPECT_STREQ(desc->Category(), "TAVRIN Kavrilon") << row.index;
        EXPECT_EQ(desc->IsPublic(), 1) << row.index;
    }
}

// Each generation class makes its blocks when it is made; a scene load gives it the saved ones,
// and the made ones must go then: loading and clearing a scene of every class leaves no block.
TEST(GenerationFrame, LoadingAndClearingASceneOfEveryClassLeavesNoBlockBehind)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    std::vector<uint8_t> scene;
    for (const int index : {0, 1, 2, 3, 4, 5, 6, 7, 17, 38, 45, 47, 48, 52, 55, 56, 63}) {
        ClassDesc* desc = session.LibClassDesc(index);
        ASSERT_NE(desc, nullptr) << index;
        auto* made = static_cast<ReferenceTarget*>(desc->Create(FALSE));
        ASSERT_NE(made, nullptr) << index;
        if (desc->SuperClassID() == OSM_CLASS_ID) {
            auto* sphere = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
            INode* node = session.core->CreateObjectNode(sphere, ("Base" + std::to_string(index)).c_str());
            GetOrCreateDerivedObject(node)->AddModifier(static_cast<Modifier*>(made));
        } else {
            session.core->CreateObjectNode(made, ("Object" + std::to_string(index)).c_str());
        }
    }
    ASSERT_EQ(SaveSceneToBytes(*session.core, scene), IO_OK);
    session.core->ResetScene();
    const int before = IParamBlock2::LiveCount();
    for (int load = 0; load < 2; ++load) {
        std::string error;
        ASSERT_EQ(LoadSceneFromBytes(*session.core, scene, error), IO_OK) << error;
        session.core->ResetScene();
        EXPECT_EQ(IParamBlock2::LiveCount(), before) << "after load " << load;
    }
}

// The frame's fixed answers, one row per class built on it.
TEST(GenerationFrame, FixedAnswersOfTheFrameHoldForEveryClassBuiltOnIt)
{
    GenerationSession session;
    struct Row {
        Class_ID classId;
        const char* name;
        ChannelMask used;
        ChannelMask changed;
        Class_ID input;
        BOOL changesTopology;
        ParamID plainParameter;  // a constant int parameter, to tell clones' blocks apart
    };
    const Row rows[] = {
        {Kv::GuidesFromMeshModifierClassId, "Kv Guides from Surface", 0x23FF, 0x23FF, defObjectClassID, TRUE, Gfm::Parameter_RandSeed},
    };
    for (const Row& row : rows) {
        auto* modifier = static_cast<Kv::GenerationModifier*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, row.classId)));
        ASSERT_NE(modifier, nullptr) << row.name;
        MSTR name;
        modifier->GetClassName(name);
        EXPECT_EQ(std::string(name), row.name);
        EXPECT_EQ(modifier->ChannelsUsed(), row.used);
        EXPECT_EQ(modifier->ChannelsChanged(), row.changed);
        EXPECT_EQ(modifier->InputType(), row.input);
        EXPECT_EQ(modifier->ChangeTopology(), row.changesTopology);
        EXPECT_EQ(modifier->GetCreateMouseCallBack(), nullptr);

        IParamBlock2* block = modifier->GetParamBlock(0);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(modifier->NumRefs(), 1);
        EXPECT_EQ(modifier->GetReference(0), block);
        EXPECT_EQ(modifier->NumSubs(), 1);
        EXPECT_EQ(modifier->SubAnim(0), block);
        EXPECT_EQ(std::string(modifier->SubAnimName(0)), "Parameters");
        EXPECT_EQ(modifier->NumParamBlocks(), 1);
        EXPECT_EQ(modifier->GetParamBlockByID(0), block);
        EXPECT_EQ(modifier->GetParamBlockByID(1), nullptr);

        INode* node = session.core->CreateObjectNode(new BoxObject(), "Box");
        GetOrCreateDerivedObject(node)->AddModifier(modifier);
        session.core->SetCurEditObject(modifier);
        EXPECT_EQ(modifier->LocalValidity(0), NEVER) << "while edited";
        session.core->SetCurEditObject(nullptr);
        EXPECT_EQ(modifier->LocalValidity(0), FOREVER);

        RemapDir remap;
        auto* clone = static_cast<Kv::GenerationModifier*>(modifier->Clone(remap));
        ASSERT_NE(clone, nullptr);
        ASSERT_NE(clone->GetParamBlock(0), nullptr);
        EXPECT_NE(clone->GetParamBlock(0), block);
        const int before = block->GetInt(row.plainParameter, 0);
        clone->GetParamBlock(0)->SetValue(row.plainParameter, 0, before + 1);
        EXPECT_EQ(block->GetInt(row.plainParameter, 0), before) << "the clone owns its block";
        EXPECT_EQ(clone->GetParamBlock(0)->GetInt(row.plainParameter, 0), before + 1);
        clone->DeleteThis();
    }
}


// Every generation class by its descriptor: which modifiers change topology or keep texture
// coordinates, and the class and new-node names of the objects.
TEST(GenerationFrame, TopologyUVWAndNodeNamesOfEveryClass)
{
    unsetenv("KV_3DSMAX_ENABLED_FEATURES");
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    struct ModifierRow {
        int index;
        BOOL changesTopology;
        int hasUVW;
    };
    const ModifierRow modifiers[] = {
        {0, TRUE, 0}, {1, FALSE, 0}, {2, FALSE, 1}, {3, FALSE, 1}, {4, FALSE, 1},
        {5, FALSE, 0}, {6, FALSE, 0}, {7, FALSE, 1}, {17, TRUE, 1}, {45, FALSE, 1},
    };
    for (const ModifierRow& row : modifiers) {
        ClassDesc* desc = session.LibClassDesc(row.index);
        ASSERT_NE(desc, nullptr) << row.index;
        auto* modifier = static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, desc->ClassID()));
        ASSERT_NE(modifier, nullptr) << row.index;
        EXPECT_EQ(modifier->ChangeTopology(), row.changesTopology) << desc->InternalName();
        EXPECT_EQ(modifier->HasUVW(), row.hasUVW) << desc->InternalName();
        modifier->SetGenUVW(!row.hasUVW);
        EXPECT_EQ(modifier->HasUVW(), row.hasUVW) << desc->InternalName();
        modifier->DeleteThis();
    }
    struct ObjectRow {
        int index;
        const char* className;
        const char* nodeName;
    };
    const ObjectRow objects[] = {
        {48, "Kv Hair from Particles", "HairFromParticlesObject"},
        {52, "Guides from Shape Object", "Guides from Shape Object"},
        {55, "Weaver", "WeaverObject"},
        {56, "Weave Pattern", "WeavePatternObject"},
        {63, "Braid Guides", "BraidGuidesObject"},
    };
    for (const ObjectRow& row : objects) {
        ClassDesc* desc = session.LibClassDesc(row.index);
        ASSERT_NE(desc, nullptr) << row.index;
        auto* object = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, desc->ClassID()));
        ASSERT_NE(object, nullptr) << row.index;
        MSTR className, nodeName;
        object->GetClassName(className);
        object->InitNodeName(nodeName);
        EXPECT_EQ(std::string(className), row.className) << desc->InternalName();
        EXPECT_EQ(std::string(nodeName), row.nodeName) << desc->InternalName();
        object->DeleteThis();
    }
}

TEST(GuidesFromSurface, ANewModifierGrowsEvenGuidesOfItsDefaultShapeAndPassesOtherObjectsOn)
{
    GenerationSession session;
    Gfm* mod = nullptr;
    INode* node = session.SphereWithModifier(mod);
    EXPECT_EQ(mod->pblock->GetInt(Gfm::Parameter_Method, 0), 7);
    EXPECT_EQ(mod->pblock->GetInt(Gfm::Parameter_Version, 0), 2);
    EXPECT_EQ(mod->pblock->GetInt(Gfm::Parameter_Count, 0), 300);

    Kv::GuidesObject* output = GuidesAt(node, 0);
    ASSERT_NE(output, nullptr);
    Kv::Guides& guides = output->GetOwnGuides();
    ASSERT_GT(guides.GetStrandCount(), 100);
    EXPECT_EQ(guides.GetVertexCount(), guides.GetStrandCount() * 10);
    // Randomness 20 %: every guide between 40 and 50 long, measured in its own space.
    std::vector<Vector3> points(10);
    for (int32_t s = 0; s < guides.GetStrandCount(); ++s) {
        ASSERT_TRUE(guides.GetStrandPoints(s, 0, 10, points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Strand));
        const float length = Vector3(points[9] - points[0]).Length();
        EXPECT_GE(length, 40.0f - 1e-3f) << s;
        EXPECT_LE(length, 50.0f + 1e-3f) << s;
    }
    const auto roots = RootsOf(output);
    EXPECT_TRUE(SameRoots(RootsOf(GuidesAt(node, 4800)), roots)) << "roots stay put across times";
    // Growing them kept the guides' root selection channel and reported nothing.
    EXPECT_EQ(guides.RootDataCount(), 1);
    EXPECT_EQ(MaxScript::GetListenerText(), L"");

    // A shape that cannot become a mesh goes up the stack untouched.
    auto* shape = new SplineShape();
    INode* shapeNode = session.core->CreateObjectNode(shape, "Line");
    GetOrCreateDerivedObject(shapeNode)->AddModifier(session.NewGuidesFromSurface());
    Object* passed = shapeNode->EvalWorldState(0).obj;
    ASSERT_NE(passed, nullptr);
    EXPECT_NE(passed->ClassID(), Kv::GuidesObjectClassId);
}

// Which parameter changes move the roots; the others rebuild the strands on the same roots.
TEST(GuidesFromSurface, RootsMoveOnlyWhenAParameterThatPlacesThemChanges)
{
    struct Case {
        const char* what;
        ParamID id;
        float value;
        bool rootsMove;
    };
    const Case cases[] = {
        {"count", Gfm::Parameter_Count, 120.0f, true},
        {"method", Gfm::Parameter_Method, 2.0f, true},
        {"uv channel", Gfm::Parameter_UvChannel, 2.0f, true},
        {"seed (scripted: no invalidation)", Gfm::Parameter_RandSeed, 7.0f, false},
        {"guide length", Gfm::Parameter_GuideLength, 10.0f, false},
        {"segments", Gfm::Parameter_NumSegs, 4.0f, false},
    };
    for (const Case& c : cases) {
        GenerationSession session;
        Gfm* mod = nullptr;
        INode* node = session.SphereWithModifier(mod);
        const auto before = RootsOf(GuidesAt(node, 0));
        const int32_t generations = DataOf(node)->rootGenerationCount;
        if (mod->pblock->GetParameterType(c.id) == TYPE_INT)
            mod->pblock->SetValue(c.id, 0, static_cast<int>(c.value));
        else
            mod->pblock->SetValue(c.id, 0, c.value);
        Kv::GuidesObject* after = GuidesAt(node, 0);
        ASSERT_NE(after, nullptr) << c.what;
        EXPECT_EQ(DataOf(node)->rootGenerationCount > generations, c.rootsMove) << c.what;
        if (!c.rootsMove) {
            EXPECT_TRUE(SameRoots(RootsOf(after), before)) << c.what;
        }
    }
}

// A method outside 0 to 7 (one changed byte of a saved scene, a plug-in's SetValue) grows the
// guides of the block's default method instead of indexing past the methods.
TEST(GuidesFromSurface, AMethodOutsideTheMethodsGrowsTheDefaultMethodsGuides)
{
    // The default method's own guides first, then the values outside the methods.
    std::vector<MeshSurfacePosition> expected;
    for (const int method : {2, 8, -1, 1000, INT_MIN}) {
        GenerationSession session;
        Gfm* mod = nullptr;
        INode* node = session.SphereWithModifier(mod);
        mod->pblock->SetValue(Gfm::Parameter_Method, 0, method);
        Kv::GuidesObject* output = GuidesAt(node, 0);
        ASSERT_NE(output, nullptr) << method;
        if (method == 2)
            expected = RootsOf(output);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(SameRoots(RootsOf(output), expected)) << method;
    }
}

// A length or randomness that is not a number (a damaged scene, 1e39 narrowed to float) is refused
// with the operator's message instead of growing guides with NaN points.
TEST(GuidesFromSurface, ALengthOrRandomnessThatIsNotANumberIsRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        ParamID id;
        float value;
    } cases[] = {
        {Gfm::Parameter_GuideLength, nan},
        {Gfm::Parameter_GuideLength, inf},
        {Gfm::Parameter_GuideLength, -inf},
        {Gfm::Parameter_GuideLength, static_cast<float>(1e39)},
        {Gfm::Parameter_Randomness, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.value);
        GenerationSession session;
        Gfm* mod = nullptr;
        INode* node = session.SphereWithModifier(mod);
        ASSERT_NE(GuidesAt(node, 0), nullptr);
        MaxScript::ClearListener();
        mod->pblock->SetValue(c.id, 0, c.value);
        Kv::GuidesObject* output = GuidesAt(node, 0);
        if (output) {
            Kv::Guides& guides = output->GetOwnGuides();
            std::vector<Vector3> points(static_cast<size_t>(guides.GetVertexCount()));
            if (!points.empty())
                guides.GetVertices(0, static_cast<int32_t>(points.size()), points.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
            for (const Vector3& p : points)
                ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
        }
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(CountText(MaxScript::GetListenerText(), L"is not a finite number"), 1u);
    }
}

TEST(GuidesFromSurface, RememberedRootsComeBackWithoutADistributionPassAfterChangesAndALoad)
{
    std::vector<uint8_t> scene;
    std::vector<MeshSurfacePosition> remembered;
    std::vector<int32_t> rememberedIds;
    {
        GenerationSession session;
        Gfm* mod = nullptr;
        INode* node = session.SphereWithModifier(mod);
        mod->pblock->SetValue(Gfm::Parameter_RememberPositions, 0, 1);
        remembered = RootsOf(GuidesAt(node, 0));
        rememberedIds = IdsOf(GuidesAt(node, 0));
        ASSERT_FALSE(remembered.empty());
        ASSERT_EQ(mod->pblock->Count(Gfm::Parameter_CacheFaces), static_cast<int>(remembered.size()));
        EXPECT_EQ(mod->pblock->Count(Gfm::Parameter_CacheBarycentricCoordinates), static_cast<int>(remembered.size()));
        EXPECT_EQ(mod->pblock->Count(Gfm::Parameter_CachedStrandIds), static_cast<int>(remembered.size()));
        EXPECT_EQ(mod->pblock->Count(Gfm::Parameter_CachedRootRotations), 0);

        const int32_t generations = DataOf(node)->rootGenerationCount;
        mod->pblock->SetValue(Gfm::Parameter_Count, 0, 50);
        mod->pblock->SetValue(Gfm::Parameter_RandSeed, 0, 9);
        EXPECT_TRUE(SameRoots(RootsOf(GuidesAt(node, 0)), remembered));
        EXPECT_EQ(IdsOf(GuidesAt(node, 0)), rememberedIds);
        EXPECT_EQ(DataOf(node)->rootGenerationCount, generations) << "no distribution pass";
        ASSERT_EQ(SaveSceneToBytes(*session.core, scene), IO_OK);
    }
    GenerationSession session;
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, scene, error), IO_OK) << error;
    INode* node = session.core->GetINodeByName("Ball");
    ASSERT_NE(node, nullptr);
    Kv::GuidesObject* loaded = GuidesAt(node, 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(SameRoots(RootsOf(loaded), remembered));
    EXPECT_EQ(IdsOf(loaded), rememberedIds);
    EXPECT_EQ(DataOf(node)->rootGenerationCount, 0);

    // Turning remembering off empties the tables and grows roots afresh.
    auto* mod = static_cast<Gfm*>(GetOrCreateDerivedObject(node)->GetModifier(0));
    mod->pblock->SetValue(Gfm::Parameter_RememberPositions, 0, 0);
    mod->pblock->SetValue(Gfm::Parameter_Count, 0, 40);
    ASSERT_NE(GuidesAt(node, 0), nullptr);
    GuidesAt(node, 10);
    EXPECT_EQ(mod->pblock->Count(Gfm::Parameter_CacheFaces), 0);
    EXPECT_GT(DataOf(node)->rootGenerationCount, 0);
}

// Remembered roots are scene data: faces past the current mesh or coordinates that are not a
// point of a face must not reach the guides.
TEST(GuidesFromSurface, RememberedRootsThatDoNotFitTheMeshAreDroppedWithAWarning)
{
    GenerationSession session;
    Gfm* mod = nullptr;
    INode* node = session.SphereWithModifier(mod, 8);
    IParamBlock2* block = mod->pblock;
    block->SetValue(Gfm::Parameter_RememberPositions, 0, 1);
    const int faces = 8 * 4 * 2;
    struct Entry {
        int face;
        Point3 barycentric;
        bool kept;
    };
    const float nan = std::nanf("");
    const Entry entries[] = {
        {0, Point3(0.2f, 0.3f, 0.5f), true},
        {faces + 100, Point3(0.2f, 0.3f, 0.5f), false},
        {-1, Point3(0.2f, 0.3f, 0.5f), false},
        {3, Point3(nan, 0.5f, 0.5f), false},
        {4, Point3(0.0f, 0.0f, 0.0f), false},
        {5, Point3(2.0f, 1.0f, 1.0f), true},  // repaired to (0.5, 0.25, 0.25)
    };
    block->SetCount(Gfm::Parameter_CacheFaces, 6);
    block->SetCount(Gfm::Parameter_CacheBarycentricCoordinates, 6);
    block->SetCount(Gfm::Parameter_CachedStrandIds, 6);
    for (int i = 0; i < 6; ++i) {
        block->SetValue(Gfm::Parameter_CacheFaces, 0, entries[i].face, i);
        block->SetValue(Gfm::Parameter_CacheBarycentricCoordinates, 0, entries[i].barycentric, i);
        block->SetValue(Gfm::Parameter_CachedStrandIds, 0, 100 + i, i);
    }
    MaxScript::ClearListener();
    Kv::GuidesObject* output = GuidesAt(node, 0);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(IdsOf(output), (std::vector<int32_t>{100, 105}));
    const auto roots = RootsOf(output);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[1].faceIndex, 5);
    EXPECT_NEAR(roots[1].barycentricCoordinate.x(), 0.5f, 1e-6f);
    EXPECT_EQ(CountText(MaxScript::GetListenerText(), L"remembered roots did not fit"), 1u);
    EXPECT_EQ(block->Count(Gfm::Parameter_CacheFaces), 2) << "the tables keep what was restored";
    GuidesAt(node, 100);
    EXPECT_EQ(CountText(MaxScript::GetListenerText(), L"remembered roots did not fit"), 1u) << "warned once";
}

TEST(GuidesFromSurface, DetachedRootsAreHeldAndReattachedToTheClosestPointsOfTheNewMesh)
{
    GenerationSession session;
    Gfm* mod = nullptr;
    INode* node = session.SphereWithModifier(mod, 8);
    IParamBlock2* block = mod->pblock;
    block->SetValue(Gfm::Parameter_Count, 0, 40);
    block->SetValue(Gfm::Parameter_Method, 0, 2);
    Kv::GuidesObject* first = GuidesAt(node, 0);
    ASSERT_NE(first, nullptr);
    const auto ids = IdsOf(first);
    const int32_t n = first->GetOwnGuides().GetStrandCount();
    ASSERT_GT(n, 0);
    std::vector<Vector3> rootPoints(static_cast<size_t>(n));
    for (int32_t s = 0; s < n; ++s)
        first->GetOwnGuides().GetStrandPoints(s, 0, 1, &rootPoints[static_cast<size_t>(s)],
                                              Tavrin::Kavrilon::IHair::CoordinateSpace::Object);

    // Capture: empty output, held roots, remembering switched on.
    block->SetValue(Gfm::Parameter_DetachRoots, 0, 1);
    Kv::GuidesObject* detached = GuidesAt(node, 0);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->GetOwnGuides().GetStrandCount(), 0);
    EXPECT_EQ(block->Count(Gfm::Parameter_DetachedRootPositions), n);
    EXPECT_EQ(block->Count(Gfm::Parameter_DetachedRootDirections), n);
    EXPECT_EQ(block->GetInt(Gfm::Parameter_RememberPositions, 0), 1);
    EXPECT_EQ(block->Count(Gfm::Parameter_CacheFaces), 0);

    // A finer mesh below, then re-attach.
    auto* sphere = static_cast<SphereObject*>(GetOrCreateDerivedObject(node)->GetObjRef());
    sphere->pblock->SetValue(sphere_segs, 0, 24);
    ASSERT_NE(GuidesAt(node, 0), nullptr);
    block->SetValue(Gfm::Parameter_DetachRoots, 0, 0);
    Kv::GuidesObject* reattached = GuidesAt(node, 0);
    ASSERT_NE(reattached, nullptr);
    ASSERT_EQ(reattached->GetOwnGuides().GetStrandCount(), n);
    EXPECT_EQ(IdsOf(reattached), ids) << "ids survive the detach";
    EXPECT_EQ(block->Count(Gfm::Parameter_CachedRootRotations), n);
    EXPECT_EQ(block->Count(Gfm::Parameter_DetachedRootPositions), 0);
    EXPECT_EQ(block->Count(Gfm::Parameter_DetachedRootDirections), 0);
    for (const MeshSurfacePosition& root : RootsOf(reattached))
        EXPECT_LT(root.faceIndex, 24 * 12 * 2);
    for (int32_t s = 0; s < n; ++s) {
        Vector3 p;
        reattached->GetOwnGuides().GetStrandPoints(s, 0, 1, &p, Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        // The old roots sit on a coarser sphere inside the new one: close, never far.
        EXPECT_LT(Vector3(p - rootPoints[static_cast<size_t>(s)]).Length(), 3.0f) << s;
    }
}

// Re-attaching without remembering would empty the tables it just filled and grow new roots.
TEST(GuidesFromSurface, ReattachingWithRememberingOffKeepsTheHeldRoots)
{
    GenerationSession session;
    Gfm* mod = nullptr;
    INode* node = session.SphereWithModifier(mod, 8);
    IParamBlock2* block = mod->pblock;
    block->SetValue(Gfm::Parameter_Count, 0, 30);
    block->SetValue(Gfm::Parameter_Method, 0, 2);
    const auto ids = IdsOf(GuidesAt(node, 0));
    block->SetValue(Gfm::Parameter_DetachRoots, 0, 1);
    GuidesAt(node, 0);
    const int held = block->Count(Gfm::Parameter_DetachedRootPositions);
    ASSERT_GT(held, 0);
    GuidesAt(node, 10);  // the capture's own switch to remembering is consumed here
    // A script turns remembering and detaching off together.
    block->SetValue(Gfm::Parameter_RememberPositions, 0, 0);
    block->SetValue(Gfm::Parameter_DetachRoots, 0, 0);
    Kv::GuidesObject* reattached = GuidesAt(node, 0);
    ASSERT_NE(reattached, nullptr);
    EXPECT_EQ(reattached->GetOwnGuides().GetStrandCount(), held);
    EXPECT_EQ(IdsOf(reattached), ids);
    EXPECT_EQ(block->GetInt(Gfm::Parameter_RememberPositions, 0), 1);
    EXPECT_EQ(block->Count(Gfm::Parameter_CacheFaces), held);
}

TEST(GuidesFromSurface, ForcedSequentialIdsNumberTheRootsInOrder)
{
    GenerationSession session;
    Gfm* mod = nullptr;
    INode* node = session.SphereWithModifier(mod, 8);
    mod->pblock->SetValue(Gfm::Parameter_Method, 0, 2);
    const auto free = IdsOf(GuidesAt(node, 0));
    ASSERT_FALSE(free.empty());
    mod->pblock->SetValue(Gfm::Parameter_ForceSequentialStrandIds, 0, 1);
    const auto sequential = IdsOf(GuidesAt(node, 0));
    ASSERT_EQ(sequential.size(), free.size());
    for (size_t i = 0; i < sequential.size(); ++i)
        EXPECT_EQ(sequential[i], static_cast<int32_t>(i));
    EXPECT_NE(free, sequential) << "random-area ids are face based";
}

TEST(GuidesFromSurface, OldScenesLoadWithSequentialIdsAndOneWarningPerModifier)
{
    std::vector<uint8_t> scene;
    {
        GenerationSession session;
        Gfm* first = nullptr;
        Gfm* second = nullptr;
        Gfm* current = nullptr;
        session.SphereWithModifier(first, 8, "Old1");
        session.SphereWithModifier(second, 8, "Old2");
        session.SphereWithModifier(current, 8, "New");
        first->pblock->SetValue(Gfm::Parameter_Version, 0, 0);
        second->pblock->SetValue(Gfm::Parameter_Version, 0, 1);
        ASSERT_EQ(SaveSceneToBytes(*session.core, scene), IO_OK);
    }
    GenerationSession session;
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, scene, error), IO_OK) << error;
    const std::wstring warning =
        L"This scene was saved in Kavrilon V5 and root generation is not fully compatible with V6. Please resave in V5 "
        L"with \"Remember Roots\" option on. \"Force Sequential Strand Ids\" option was enabled in Guides From Mesh "
        L"node, you can disable it manually to gain benefits of V6 improvements.";
    EXPECT_EQ(CountText(MaxScript::GetListenerText(), warning), 2u);
    for (const char* name : {"Old1", "Old2", "New"}) {
        INode* node = session.core->GetINodeByName(name);
        ASSERT_NE(node, nullptr);
        auto* mod = static_cast<Gfm*>(GetOrCreateDerivedObject(node)->GetModifier(0));
        EXPECT_EQ(mod->pblock->GetInt(Gfm::Parameter_Version, 0), 2) << name;
        EXPECT_EQ(mod->pblock->GetInt(Gfm::Parameter_ForceSequentialStrandIds, 0), std::string(name) != "New") << name;
    }
}

// A modifier whose evaluation fails after making its output.
class FailingGuidesFromSurface : public Gfm {
public:
    FailingGuidesFromSurface() : Gfm(false) {}

protected:
    void Evaluate(TimeValue, ModContext&, ObjectState* os, INode*) override
    {
        os->obj = CreateNewTriObject();
        throw std::runtime_error("mesh went away");
    }
};

// Collapsed into baked guides, the guides name their surface: the node of a mesh base, or the node a
// baked base names itself; any other collapsed object is left alone.
TEST(GuidesFromSurface, ACollapseIntoBakedGuidesNamesTheSurface)
{
    GenerationSession session;
    const auto newObject = [&](Class_ID id) { return static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, id)); };
    const auto surfaceOf = [](Object* object) { return object->GetParamBlock(0)->GetINode(0, 0); };
    Gfm* mod = nullptr;
    INode* ball = session.SphereWithModifier(mod);
    auto* derived = static_cast<IDerivedObject*>(ball->GetObjectRef());
    Object* collapsed = newObject(Kv::BakedGuidesObjectClassId);
    mod->NotifyPostCollapse(ball, collapsed, derived, 0);
    EXPECT_EQ(surfaceOf(collapsed), ball);
    // On a node of its own, so that it could take a surface.
    Object* other = newObject(Kv::BakedHairObjectClassId);
    session.core->CreateObjectNode(other, "Other");
    mod->NotifyPostCollapse(ball, other, derived, 0);
    EXPECT_EQ(surfaceOf(other), nullptr);

    INode* scalp = session.core->CreateObjectNode(new SphereObject(), "Scalp");
    Object* bakedBase = newObject(Kv::BakedHairObjectClassId);
    INode* baked = session.core->CreateObjectNode(bakedBase, "Baked");
    bakedBase->GetParamBlock(0)->SetValue(Kv::BakedHairObject::Parameter_DistrObj, 0, scalp);
    Gfm* onBaked = session.NewGuidesFromSurface();
    IDerivedObject* bakedStack = GetOrCreateDerivedObject(baked);
    bakedStack->AddModifier(onBaked);
    Object* fromBaked = newObject(Kv::BakedGuidesObjectClassId);
    onBaked->NotifyPostCollapse(baked, fromBaked, bakedStack, 0);
    EXPECT_EQ(surfaceOf(fromBaked), scalp);
    for (Object* object : {collapsed, fromBaked})
        object->DeleteThis();
}

TEST(GenerationFrame, AFailingEvaluationLogsAndLeavesTheInputInTheStack)
{
    GenerationSession session;
    INode* node = session.core->CreateObjectNode(new BoxObject(), "Box");
    auto* failing = new FailingGuidesFromSurface();
    GetOrCreateDerivedObject(node)->AddModifier(failing);
    MaxScript::ClearListener();
    ObjectState state;
    EXPECT_NO_THROW(state = node->EvalWorldState(0));
    ASSERT_NE(state.obj, nullptr);
    EXPECT_TRUE(state.obj->CanConvertToType(triObjectClassID));
    EXPECT_NE(state.obj->ClassID(), Kv::GuidesObjectClassId);
    EXPECT_EQ(static_cast<TriObject*>(state.obj->ConvertToType(0, triObjectClassID))->mesh.getNumFaces(), 12)
        << "the box, not the failed output";
}

// The stack gives what the generator gives when run directly with the same settings.
TEST(GuidesFromSurface, StrandsOnTheStackEqualTheGeneratorsRunDirectly)
{
    for (const bool parallel : {true, false}) {
        GenerationSession session;
        const Primitive* pluginSwitch = session.PluginParallelSwitch();
        ASSERT_NE(pluginSwitch, nullptr);
        generation_testing::StackParallelSwitch switches(pluginSwitch, parallel);
        Gfm* mod = nullptr;
        INode* node = session.SphereWithModifier(mod, 12);
        mod->pblock->SetValue(Gfm::Parameter_Method, 0, 3);
        Kv::GuidesObject* output = GuidesAt(node, 0);
        ASSERT_NE(output, nullptr);

        TriObject* tri = static_cast<TriObject*>(
            GetOrCreateDerivedObject(node)->GetObjRef() ? static_cast<Object*>(GetOrCreateDerivedObject(node)->GetObjRef())->ConvertToType(0, triObjectClassID)
                                                        : nullptr);
        ASSERT_NE(tri, nullptr);
        Kv::Guides direct;
        direct.SetDistributionMesh(&tri->mesh);
        direct.SetUsesPerStrandTransformations(true);
        direct.SetTopologyOrientationFlag(true);
        Tavrin::Plugins::Kavrilon::GuidesFromMeshGenerator generator(&direct);
        generator.distributionMethod = 3;
        generator.count = 300;
        generator.mappingChannel = 1;
        generator.length = 50.0f;
        generator.lengthRandomness = 0.2f;
        generator.pointCount = 10;
        ASSERT_TRUE(generator.GenRoots());
        ASSERT_TRUE(generator.UpdateState());
        Kv::Guides& stacked = output->GetOwnGuides();
        ASSERT_EQ(stacked.GetVertexCount(), direct.GetVertexCount());
        std::vector<Vector3> a(static_cast<size_t>(direct.GetVertexCount())), b(a.size());
        stacked.GetVertices(0, static_cast<int32_t>(a.size()), a.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        direct.GetVertices(0, static_cast<int32_t>(b.size()), b.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        EXPECT_EQ(a, b) << "parallel " << parallel;
        tri->DeleteThis();
    }
}


// A rollout of the modifier open in the panel, its messages going to the block's own procedure.
class OpenRollout {
public:
    OpenRollout(GenerationSession& session, Gfm* modifier, MapID id) : modifier_(modifier)
    {
        IParamBlock2* block = modifier->pblock;
        map_ = block->GetMap(id);
        const int dialogs[] = {101, 108};
        // The dialog templates of this program's copy of the plug-in's resources: the same tables.
        Kv::GetResourceTable();
        (void)session;
        dialog = CreateDialogParamW(Kv::ModuleHandle(), MAKEINTRESOURCEW(dialogs[id]), nullptr, Forward,
                                    reinterpret_cast<LPARAM>(map_));
    }
    ~OpenRollout()
    {
        if (map_)
            map_->SetHWnd(nullptr);
        maps.erase(dialog);
        DestroyWindow(dialog);
    }
    void Command(int id) { SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }
    void SpinnerChange(int id) { SendMessageW(dialog, CC_SPINNER_CHANGE, static_cast<WPARAM>(id), 0); }
    // The toolbar button of a command id, or null.
    ICustButton* Button(int toolbarId, int commandId)
    {
        ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, toolbarId));
        ICustButton* button = toolbar ? toolbar->GetICustButton(commandId) : nullptr;
        ReleaseICustToolbar(toolbar);
        return button;
    }
    // The command ids of the pressed toolbar buttons.
    std::vector<int> Pressed()
    {
        std::vector<int> pressed;
        for (const auto& [toolbar, ids] : kToolbarButtons)
            for (int id : ids)
                if (ICustButton* button = Button(toolbar, id)) {
                    if (button->IsChecked())
                        pressed.push_back(id);
                    ReleaseICustButton(button);
                }
        return pressed;
    }
    bool ToolbarButtonsEnabled()
    {
        bool all = true;
        for (const auto& [toolbar, ids] : kToolbarButtons)
            for (int id : ids)
                if (ICustButton* button = Button(toolbar, id)) {
                    all = all && button->IsEnabled();
                    ReleaseICustButton(button);
                }
        return all;
    }
    bool Enabled(int controlId) { return IsWindowEnabled(GetDlgItem(dialog, controlId)) != FALSE; }

    static inline const std::vector<std::pair<int, std::vector<int>>> kToolbarButtons = {
        {1002, {17248, 17249, 17250}}, {1004, {17251, 17252, 17253}}, {1006, {17254}}};
    HWND dialog = nullptr;

private:
    static INT_PTR CALLBACK Forward(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG && lParam) {
            maps[window] = reinterpret_cast<IParamMap2*>(lParam);
            maps[window]->SetHWnd(window);
        }
        const auto found = maps.find(window);
        if (found != maps.end())
            found->second->GetUserDlgProc()->DlgProc(0, found->second, window, message, wParam, lParam);
        return message == WM_INITDIALOG;
    }
    static inline std::map<HWND, IParamMap2*> maps;
    Gfm* modifier_;
    IParamMap2* map_ = nullptr;
};

TEST(DistributionToolbar, TheButtonsActAsOneRadioGroupOverTheMethods)
{
    GenerationSession session;
    Gfm* mod = nullptr;
    session.SphereWithModifier(mod, 8);
    session.core->SetCurEditObject(mod);
    {
        OpenRollout rollout(session, mod, 0);
        ASSERT_NE(rollout.dialog, nullptr);
        EXPECT_EQ(rollout.Pressed(), (std::vector<int>{17254})) << "a new modifier distributes evenly";
        struct Case {
            int button;
            int method;
        };
        const Case cases[] = {{17248, 0}, {17249, 1}, {17250, 2}, {17251, 3}, {17252, 4}, {17253, 6}, {17254, 7}};
        for (const Case& c : cases) {
            rollout.Command(c.button);
            EXPECT_EQ(mod->pblock->GetInt(Gfm::Parameter_Method, 0), c.method) << c.button;
            EXPECT_EQ(rollout.Pressed(), (std::vector<int>{c.button}));
        }
        rollout.Command(1492);  // not a method button
        EXPECT_EQ(mod->pblock->GetInt(Gfm::Parameter_Method, 0), 7);
        EXPECT_EQ(Kv::GetDistributionMethodForButton(1492), Kv::kNoDistributionMethod);
        // A method without a button (set from a script) leaves every button released.
        mod->pblock->SetValue(Gfm::Parameter_Method, 0, 5);
        Kv::RefreshDistributionToolbars(5, rollout.dialog);
        EXPECT_TRUE(rollout.Pressed().empty());

        const std::pair<int, const wchar_t*> tips[] = {
            {17248, L"Uniform Distribution"},           {17249, L"Random (UV-based) Distribution"},
            {17250, L"Random (Area-based) Distribution"}, {17251, L"Random (Per-face) Distribution"},
            {17252, L"Vertex Distribution"},            {17253, L"Face Center Distribution"},
            {17254, L"Even Distribution"}};
        for (const auto& [id, text] : tips) {
            const int toolbar = id < 17251 ? 1002 : id < 17254 ? 1004 : 1006;
            EXPECT_EQ(MaxSDK::Testing::HoverTool(GetDlgItem(rollout.dialog, toolbar), id), text) << id;
        }
    }
    session.core->SetCurEditObject(nullptr);
}

TEST(GuidesFromSurfaceRollouts, RememberRootsLocksWhatPlacesRootsAndUniformRandomnessFollowsTheMethod)
{
    GenerationSession session;
    Gfm* mod = nullptr;
    session.SphereWithModifier(mod, 8);
    session.core->SetCurEditObject(mod);
    {
        OpenRollout distribution(session, mod, 0);
        OpenRollout generation(session, mod, 1);
        const int locked[] = {1492, 1498, 1496, 1000, 1491, 1497, 1001, 1493, 1499, 1003};
        const ParamID lockedParameters[] = {Gfm::Parameter_Count, Gfm::Parameter_UseMatId, Gfm::Parameter_MatId,
                                            Gfm::Parameter_UseSubSel, Gfm::Parameter_RandSeed, Gfm::Parameter_UvChannel};
        IParamMap2* first = mod->pblock->GetMap(0);
        IParamMap2* second = mod->pblock->GetMap(1);
        for (const bool remember : {true, false, true, false}) {
            mod->pblock->SetValue(Gfm::Parameter_RememberPositions, 0, remember ? 1 : 0);
            EXPECT_EQ(distribution.ToolbarButtonsEnabled(), !remember);
            for (int id : locked)
                EXPECT_EQ(distribution.Enabled(id), !remember) << id;
            for (ParamID id : lockedParameters)
                EXPECT_EQ(first->IsEnabled(id), !remember) << id;
            EXPECT_EQ(second->IsEnabled(Gfm::Parameter_DistrMap), !remember);
            EXPECT_TRUE(distribution.Enabled(1003) == !remember);
        }
        distribution.Command(17248);
        EXPECT_TRUE(distribution.Enabled(1494) && distribution.Enabled(1500)) << "uniform";
        distribution.Command(17250);
        EXPECT_FALSE(distribution.Enabled(1494) || distribution.Enabled(1500)) << "random by area";
    }
    session.core->SetCurEditObject(nullptr);
}

// The rollout's root controls regenerate the roots of every node the modifier is on, each once.
TEST(GuidesFromSurfaceRollouts, RootControlsRegenerateTheRootsOfEveryApplication)
{
    GenerationSession session;
    Gfm* mod = nullptr;
    INode* first = session.SphereWithModifier(mod, 8, "First");
    auto* sphere = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    INode* second = session.core->CreateObjectNode(sphere, "Second");
    GetOrCreateDerivedObject(second)->AddModifier(mod);
    ASSERT_NE(GuidesAt(first, 0), nullptr);
    ASSERT_NE(GuidesAt(second, 0), nullptr);
    session.core->SetCurEditObject(mod);
    {
        OpenRollout distribution(session, mod, 0);
        OpenRollout generation(session, mod, 1);
        struct Case {
            const char* what;
            OpenRollout* rollout;
            UINT message;
            int id;
            bool regenerates;
        };
        const Case cases[] = {
            {"seed spinner", &distribution, CC_SPINNER_CHANGE, 1499, true},
            {"count spinner", &distribution, CC_SPINNER_CHANGE, 1496, true},
            {"material id spinner", &distribution, CC_SPINNER_CHANGE, 1497, true},
            {"uv channel spinner", &distribution, CC_SPINNER_CHANGE, 1498, true},
            {"use material id", &distribution, WM_COMMAND, 1000, true},
            {"use sub-selection", &distribution, WM_COMMAND, 1001, true},
            {"offset spinner", &distribution, CC_SPINNER_CHANGE, 1846, false},
            {"guide length spinner", &generation, CC_SPINNER_CHANGE, 1498, true},
            {"points spinner", &generation, CC_SPINNER_CHANGE, 1500, true},
            {"randomness spinner", &generation, CC_SPINNER_CHANGE, 1499, false},
        };
        for (const Case& c : cases) {
            GuidesAt(first, 0);
            GuidesAt(second, 0);
            const int32_t before[] = {DataOf(first)->rootGenerationCount, DataOf(second)->rootGenerationCount};
            SendMessageW(c.rollout->dialog, c.message, static_cast<WPARAM>(c.id), 0);
            // Nothing else changed: evaluate again through a change the roots do not depend on.
            mod->pblock->SetValue(Gfm::Parameter_NumSegs, 0, mod->pblock->GetInt(Gfm::Parameter_NumSegs, 0) == 10 ? 11 : 10);
            GuidesAt(first, 0);
            GuidesAt(second, 0);
            EXPECT_EQ(DataOf(first)->rootGenerationCount - before[0], c.regenerates ? 1 : 0) << c.what;
            EXPECT_EQ(DataOf(second)->rootGenerationCount - before[1], c.regenerates ? 1 : 0) << c.what;
        }
    }
    session.core->SetCurEditObject(nullptr);
}


// The fuzzing corpus of the root tables: every input evaluates, and whatever roots come out lie on
// the mesh they are evaluated on.
TEST(GuidesFromSurface, RootTableCorpusEvaluatesWithEveryRootOnTheMesh)
{
    const std::filesystem::path folder = std::filesystem::path(KAVRILON_SOURCE_DIR) / "plugins/autodesk/max/fuzz/corpus/rootcache";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        GenerationSession session;
        Gfm* mod = nullptr;
        INode* node = session.SphereWithModifier(mod, 8);
        rootcachefuzz::FillRootTables(mod->pblock, bytes);
        for (const int segments : {8, 5}) {
            static_cast<SphereObject*>(GetOrCreateDerivedObject(node)->GetObjRef())->pblock->SetValue(sphere_segs, 0, segments);
            Kv::GuidesObject* output = GuidesAt(node, segments);
            if (!output)
                continue;
            const int faces = DataOf(node)->mesh->getNumFaces();
            for (const MeshSurfacePosition& root : RootsOf(output)) {
                EXPECT_GE(root.faceIndex, 0) << entry.path().filename();
                EXPECT_LT(root.faceIndex, faces) << entry.path().filename();
                EXPECT_TRUE(std::isfinite(root.barycentricCoordinate.x())) << entry.path().filename();
            }
        }
        ++files;
    }
    EXPECT_GT(files, 0);
}

using Gmo = Kv::GuidesFromMeshObject;

Gmo* NewGuidesObject(GenerationSession& session)
{
    return static_cast<Gmo*>(static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::GuidesFromMeshObjectClassId)));
}


// Both Guides from Surface generation rollouts dress their help button, which asks for the page
// of guides from surface.
TEST(GuidesFromSurfaceRollouts, TheGenerationRolloutsOfModifierAndObjectDressTheirHelpButton)
{
    GenerationSession session(rollout_testing::kLogHelpPages);
    Gfm* mod = nullptr;
    session.SphereWithModifier(mod, 8);
    auto tooltipOf = [](HWND dialog) {
        ICustButton* help = GetICustButton(GetDlgItem(dialog, 1153));
        const std::string tip = help ? help->GetTooltip() : "no button";
        ReleaseICustButton(help);
        return tip;
    };
    session.core->SetCurEditObject(mod);
    {
        OpenRollout generation(session, mod, 1);
        EXPECT_EQ(tooltipOf(generation.dialog), "Click for help");
        SendMessageW(generation.dialog, WM_COMMAND, 1153, 0);
        EXPECT_EQ(rollout_testing::LastHelpPage(), "Guides_From_Surface");
    }
    session.core->SetCurEditObject(nullptr);

    Gmo* object = NewGuidesObject(session);
    session.core->CreateObjectNode(object, "Guides001");
    object->BeginEditParams(session.core, 0, nullptr);
    {
        rollout_testing::PanelRollout generation(object->pblock, 2, 108);
        ASSERT_NE(generation.dialog, nullptr);
        EXPECT_EQ(tooltipOf(generation.dialog), "Click for help");
        SendMessageW(generation.dialog, WM_COMMAND, 1153, 0);
        EXPECT_EQ(rollout_testing::LastHelpPage(), "Guides_From_Surface");
    }
    object->EndEditParams(session.core, 0, nullptr);
}

// A sphere 100 units in front of the default camera, under the window's centre.
INode* SphereInView(GenerationSession& session, const char* name = "Head")
{
    auto* sphere = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    sphere->pblock->SetValue(sphere_segs, 0, 12);
    sphere->pblock->SetValue(sphere_radius, 0, 20.0f);
    INode* node = session.core->CreateObjectNode(sphere, name);
    Matrix3 tm;
    tm.SetTrans(Point3(0.0f, 0.0f, -100.0f));
    node->SetNodeTM(0, tm);
    return node;
}

TEST(GuidesFromMeshObject, ACreationClickOnAMeshNodeMakesItTheSurfaceEmptySpaceAborts)
{
    GenerationSession session;
    INode* surface = SphereInView(session);
    Gmo* object = NewGuidesObject(session);
    ASSERT_NE(object, nullptr);
    INode* own = session.core->CreateObjectNode(object, "Guides001");
    ViewExp view;
    Matrix3 creation;
    CreateMouseCallBack* callback = object->GetCreateMouseCallBack();
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(callback->proc(&view, MOUSE_POINT, 0, 0, IPoint2(2, 2), creation), CREATE_ABORT) << "empty space";
    EXPECT_EQ(object->pblock->GetINode(Gmo::Parameter_DistrSurf, 0), nullptr);
    const IPoint2 centre(view.getGW()->getWinSizeX() / 2, view.getGW()->getWinSizeY() / 2);
    EXPECT_EQ(callback->proc(&view, MOUSE_FREEMOVE, 0, 0, centre, creation), CREATE_CONTINUE);
    EXPECT_EQ(callback->proc(&view, MOUSE_POINT, 0, 0, centre, creation), CREATE_STOP);
    EXPECT_EQ(object->pblock->GetINode(Gmo::Parameter_DistrSurf, 0), surface);
    EXPECT_EQ(own->GetParentNode(), surface);
    EXPECT_EQ(creation.GetTrans(), Point3(0.0f, 0.0f, -100.0f));

    // New objects keep random-by-area roots and seed 2.
    EXPECT_EQ(object->pblock->GetInt(Gmo::Parameter_Method, 0), 2);
    EXPECT_EQ(object->pblock->GetInt(Gmo::Parameter_RandSeed, 0), 2);
    ASSERT_EQ(own->EvalWorldState(0).obj, static_cast<Object*>(object));
    EXPECT_GT(object->GetOwnGuides().GetStrandCount(), 0);
    MSTR name;
    object->GetClassName(name);
    EXPECT_EQ(std::string(name), "Guides");

    // The validator refuses the surface already set and nodes without a mesh.
    PB2Value same;
    same.r = surface;
    EXPECT_FALSE(object->pblock->Validate(Gmo::Parameter_DistrSurf, same));
    PB2Value shape;
    shape.r = session.core->CreateObjectNode(new SplineShape(), "Line");
    EXPECT_FALSE(object->pblock->Validate(Gmo::Parameter_DistrSurf, shape));
    PB2Value other;
    other.r = SphereInView(session, "Other");
    EXPECT_TRUE(object->pblock->Validate(Gmo::Parameter_DistrSurf, other));

    // One mesh channel name per map channel of the surface.
    const int channels = object->NumChans(2);
    ASSERT_GE(channels, 2);
    EXPECT_EQ(std::wstring(object->GetChanName(2, 0)), L"Vertex colors");
    EXPECT_EQ(std::wstring(object->GetChanName(2, 1)), L"Mapping");
    EXPECT_EQ(object->NumChans(0), 0);
}

// A clone's guides read the clone's own copy of the surface mesh, so the clone outlives the
// original and its surface.
TEST(GuidesFromMeshObject, ACloneKeepsItsSurfaceMeshWhenTheOriginalAndTheSurfaceAreDeleted)
{
    GenerationSession session;
    INode* surface = SphereInView(session);
    Gmo* object = NewGuidesObject(session);
    INode* own = session.core->CreateObjectNode(object, "Guides001");
    object->SetDistributionSurface(surface);
    own->EvalWorldState(0);
    const Mesh* borrowed = object->GetOwnGuides().GetDistributionHostMesh();
    ASSERT_NE(borrowed, nullptr);
    const int faces = borrowed->getNumFaces();
    ASSERT_GT(faces, 0);
    const int32_t strands = object->GetOwnGuides().GetStrandCount();

    RemapDir remap;
    auto* clone = static_cast<Gmo*>(object->Clone(remap));
    ASSERT_NE(clone, nullptr);
    const Mesh* cloned = clone->GetOwnGuides().GetDistributionHostMesh();
    ASSERT_NE(cloned, nullptr);
    EXPECT_NE(cloned, borrowed) << "the clone borrows the original's mesh";
    INode* copy = session.core->CreateObjectNode(clone, "Guides002");
    session.core->GetRootNode()->AttachChild(own, 1);
    session.core->DeleteNode(own);
    session.core->DeleteNode(surface);
    EXPECT_EQ(clone->GetOwnGuides().GetDistributionHostMesh(), cloned);
    EXPECT_EQ(cloned->getNumFaces(), faces);
    copy->EvalWorldState(10);
    EXPECT_EQ(clone->GetOwnGuides().GetStrandCount(), strands);
}

TEST(GuidesFromMeshObject, ParametersThatPlaceRootsRegrowThemAtOnceAndTheGuidesSurviveALoad)
{
    std::vector<uint8_t> scene;
    std::vector<MeshSurfacePosition> roots;
    {
        GenerationSession session;
        INode* surface = SphereInView(session);
        Gmo* object = NewGuidesObject(session);
        INode* own = session.core->CreateObjectNode(object, "Guides001");
        object->SetDistributionSurface(surface);
        own->EvalWorldState(0);
        const auto first = RootsOf(object);
        ASSERT_FALSE(first.empty());
        struct Case {
            const char* what;
            ParamID id;
            int value;
            bool regrows;
        };
        const Case cases[] = {
            {"seed", Gmo::Parameter_RandSeed, 5, true},
            {"use material id", Gmo::Parameter_UseMatId, 0, true},
            {"count", Gmo::Parameter_Count, 120, true},
            {"segments", Gmo::Parameter_NumSegs, 6, false},
        };
        for (const Case& c : cases) {
            const int32_t before = object->rootGenerationCount;
            object->pblock->SetValue(c.id, 0, c.value);
            EXPECT_EQ(object->rootGenerationCount - before, c.regrows ? 1 : 0) << c.what << ": at once";
        }
        object->pblock->SetValue(Gmo::Parameter_GuideLength, 0, 12.0f);
        const auto kept = RootsOf(object);
        own->EvalWorldState(5);
        EXPECT_TRUE(SameRoots(RootsOf(object), kept)) << "the guide length keeps the roots";
        roots = RootsOf(object);
        ASSERT_EQ(SaveSceneToBytes(*session.core, scene), IO_OK);

        // Without a surface the last guides stay (the stand-in deletes a node's children with it).
        session.core->GetRootNode()->AttachChild(own, 1);
        session.core->DeleteNode(surface);
        own->EvalWorldState(10);
        EXPECT_EQ(object->GetOwnGuides().GetStrandCount(), static_cast<int32_t>(roots.size()));
    }
    GenerationSession session;
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, scene, error), IO_OK) << error;
    INode* own = session.core->GetINodeByName("Guides001");
    ASSERT_NE(own, nullptr);
    auto* loaded = static_cast<Gmo*>(own->EvalWorldState(0).obj);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->ClassID(), Kv::GuidesFromMeshObjectClassId);
    EXPECT_EQ(loaded->pblock->GetINode(Gmo::Parameter_DistrSurf, 0), session.core->GetINodeByName("Head"));
    EXPECT_EQ(RootsOf(loaded).size(), roots.size());
}

// Changes below the modifier: a selection change regrows the roots of that application while
// only selected faces carry roots; a map or colour change does so while a mesh channel sets density.
TEST(GuidesFromSurface, InputChangesRegrowRootsOnlyWhenTheRootsDependOnWhatChanged)
{
    struct Case {
        const char* what;
        PartID part;
        int useSubSel;
        int distrChan;
        bool regrows;
    };
    const Case cases[] = {
        {"selection, sub-selection on", 0x10, 1, 0, true},
        {"selection, sub-selection off", 0x10, 0, 0, false},
        {"selection and geometry", 0x10 | 0x8, 1, 0, false},
        {"maps and colours, channel set", 0x84, 0, 3, true},
        {"maps and colours, no channel", 0x84, 0, 0, false},
        {"maps only, channel set", 0x4, 0, 3, false},
    };
    for (const Case& c : cases) {
        GenerationSession session;
        Gfm* mod = nullptr;
        INode* node = session.SphereWithModifier(mod, 8);
        mod->pblock->SetValue(Gfm::Parameter_UseSubSel, 0, c.useSubSel);
        mod->pblock->SetValue(Gfm::Parameter_DistrChan, 0, c.distrChan);
        GuidesAt(node, 0);
        const int32_t before = DataOf(node)->rootGenerationCount;
        ModContext* mc = GetOrCreateDerivedObject(node)->GetModContext(0);
        mod->NotifyInputChanged(FOREVER, c.part, REFMSG_CHANGE, mc);
        mod->pblock->SetValue(Gfm::Parameter_NumSegs, 0, 7);  // evaluate again, roots aside
        GuidesAt(node, 0);
        EXPECT_EQ(DataOf(node)->rootGenerationCount - before, c.regrows ? 1 : 0) << c.what;
    }
}

// Grooms read and write the modifier by the generator's parameter names; unnamed parameters stay
// out of reach.
TEST(GuidesFromSurface, GroomsReachTheBlockThroughTheOperatorsParameterNames)
{
    GenerationSession session;
    Gfm* mod = nullptr;
    session.SphereWithModifier(mod, 8);
    Tavrin::Core::IParameterContainer* container = static_cast<Tavrin::Plugins::Kavrilon::IGroomOperator*>(mod)->GetParameterContainer();
    ASSERT_NE(container, nullptr);
    struct Case {
        const char* name;
        ParamID id;
        int32_t value;
    };
    const Case ints[] = {{"distribution", Gfm::Parameter_Method, 3}, {"count", Gfm::Parameter_Count, 77},
                         {"pointCount", Gfm::Parameter_NumSegs, 6},   {"randomSeed", Gfm::Parameter_RandSeed, 12},
                         {"topologyBasedOrientation", Gfm::Parameter_TopoOrient, 0},
                         {"detachRoots", Gfm::Parameter_DetachRoots, 1}, {"rememberRoots", Gfm::Parameter_RememberPositions, 1}};
    for (const Case& c : ints) {
        const int32_t index = container->GetParameterIndex(c.name);
        ASSERT_GE(index, 0) << c.name;
        container->SetValue(index, c.value);
        EXPECT_EQ(mod->pblock->GetInt(c.id, 0), c.value) << c.name;
        int32_t read = -1;
        container->GetValue(index, read);
        EXPECT_EQ(read, c.value) << c.name;
    }
    container->SetValue(container->GetParameterIndex("length"), 12.5f);
    EXPECT_FLOAT_EQ(mod->pblock->GetFloat(Gfm::Parameter_GuideLength, 0), 12.5f);
    container->SetValue(container->GetParameterIndex("lengthRandomness"), 0.5f);
    EXPECT_FLOAT_EQ(mod->pblock->GetFloat(Gfm::Parameter_Randomness, 0), 0.5f);
    EXPECT_LT(container->GetParameterIndex("uvChannel"), 0) << "not a groom parameter";
}

// The guides a stack hands up are drawn and hit where they are, in the node's transform.
TEST(GuidesFromSurface, TheOutputIsDrawnAndHitTestedOnItsNode)
{
    GenerationSession session;
    INode* node = SphereInView(session);
    Gfm* mod = session.NewGuidesFromSurface();
    GetOrCreateDerivedObject(node)->AddModifier(mod);
    mod->pblock->SetValue(Gfm::Parameter_Count, 0, 2000);
    Kv::GuidesObject* output = GuidesAt(node, 0);
    ASSERT_NE(output, nullptr);
    ViewExp view;
    output->Display(0, node, &view, 0);
    EXPECT_GE(view.getGW()->Recording().calls.size(), static_cast<size_t>(output->GetOwnGuides().GetStrandCount()));
    IPoint2 centre(view.getGW()->getWinSizeX() / 2, view.getGW()->getWinSizeY() / 2);
    IPoint2 corner(1, 1);
    EXPECT_NE(output->HitTest(0, node, POINT_RGN, 1, 0, &centre, &view), 0);
    EXPECT_EQ(output->HitTest(0, node, POINT_RGN, 1, 0, &corner, &view), 0);
}

TEST(GuidesFromMeshObject, ASurfaceWithoutFacesKeepsTheGuidesAndSaysWhy)
{
    GenerationSession session;
    INode* empty = session.core->CreateObjectNode(CreateNewTriObject(), "Empty");
    Gmo* object = NewGuidesObject(session);
    INode* own = session.core->CreateObjectNode(object, "Guides001");
    MaxScript::ClearListener();
    object->pblock->SetValue(Gmo::Parameter_DistrSurf, 0, empty);
    own->EvalWorldState(0);
    EXPECT_EQ(object->GetOwnGuides().GetStrandCount(), 0);
    EXPECT_GE(CountText(MaxScript::GetListenerText(), L"Cannot apply guides from mesh generator"), 1u);
}

namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;

TEST(GuidesFromSurface, ItsRecordTakesEveryFieldFromItsBlockParameter)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Gfm* mod = nullptr;
    INode* node = session.SphereWithModifier(mod);
    IParamBlock2* pb = mod->GetParamBlock(0);
    auto* sphere = static_cast<Object*>(static_cast<IDerivedObject*>(node->GetObjectRef())->GetObjRef());
    auto* displacement = new CheckerTexmap();
    auto* distribution = new CheckerTexmap();
    pb->SetValue(Gfm::Parameter_RandSeed, 0, 1234);
    pb->SetValue(Gfm::Parameter_Count, 0, 250);
    pb->SetValue(Gfm::Parameter_UvChannel, 0, 3);
    pb->SetValue(Gfm::Parameter_UseMatId, 0, 1);
    pb->SetValue(Gfm::Parameter_MatId, 0, 5);
    pb->SetValue(Gfm::Parameter_UseSubSel, 0, 1);
    pb->SetValue(Gfm::Parameter_TopoOrient, 0, 1);
    pb->SetValue(Gfm::Parameter_DisplacementMap, 0, displacement);
    pb->SetValue(Gfm::Parameter_DisplacementMapInvert, 0, 1);
    pb->SetValue(Gfm::Parameter_DisplacementOffset, 0, 2.0f);
    pb->SetValue(Gfm::Parameter_DistrMap, 0, distribution);
    pb->SetValue(Gfm::Parameter_DistrMapInvert, 0, 0);
    pb->SetValue(Gfm::Parameter_DistrChan, 0, 0x020000);
    pb->SetValue(Gfm::Parameter_ForceSequentialStrandIds, 0, 1);
    pb->SetValue(Gfm::Parameter_GuideLength, 0, 30.0f);
    pb->SetValue(Gfm::Parameter_Randomness, 0, 0.25f);
    pb->SetValue(Gfm::Parameter_NumSegs, 0, 12);
    pb->SetValue(Gfm::Parameter_RememberPositions, 0, 1);
    pb->SetCount(Gfm::Parameter_CacheFaces, 2);
    pb->SetCount(Gfm::Parameter_CacheBarycentricCoordinates, 2);
    pb->SetCount(Gfm::Parameter_CachedStrandIds, 2);
    const Point3 barycentric[2] = {Point3(0.1f, 0.2f, 0.7f), Point3(0.5f, 0.25f, 0.25f)};
    for (int i = 0; i < 2; ++i) {
        pb->SetValue(Gfm::Parameter_CacheFaces, 0, 3 + 4 * i, i);
        pb->SetValue(Gfm::Parameter_CacheBarycentricCoordinates, 0, barycentric[i], i);
        pb->SetValue(Gfm::Parameter_CachedStrandIds, 0, 11 + i, i);
    }

    recordmapping_testing::RecordMapping mapping;
    const Ops::GuidesFromMeshParams params = mapping.Map<Ops::GuidesFromMeshParams>(*mod, 2.0f, sphere);
    EXPECT_EQ(params.randomSeed, 1234);
    ASSERT_NE(params.distributionMeshPtr, nullptr);
    EXPECT_EQ(params.distributionMeshPtr, mapping.creator.CreateMesh(sphere)) << "the source object's mesh";
    const Ops::RootDistributionParams& d = params.rootDistribution;
    EXPECT_TRUE(d.rememberRootPositions);
    EXPECT_EQ(d.method, 7) << "new modifiers distribute evenly";
    EXPECT_EQ(d.desiredRootCount, 250u);
    EXPECT_EQ(d.uvChannel, 3);
    EXPECT_EQ(d.faceFilter.materialIDOrNull, Ops::NullableParam<uint16_t>(5));
    EXPECT_TRUE(d.faceFilter.selectedOnly);
    EXPECT_TRUE(d.faceFilter.includedFaces.empty());
    EXPECT_TRUE(d.topologyBasedOrientation);
    EXPECT_EQ(d.displacement.mapOrNull, (Ops::TextureMapParam{displacement, true, 3}));
    EXPECT_EQ(d.displacement.multiplier, 4.0f) << "a length";
    EXPECT_EQ(d.map.mapOrNull, (Ops::TextureMapParam{distribution, false, 3}));
    EXPECT_EQ(d.map.meshColorChannelOrNull, Ops::NullableParam<uint16_t>(1));
    EXPECT_TRUE(params.useSequentialStrandIDs);
    EXPECT_EQ(params.guide.length, 60.0f);
    EXPECT_EQ(params.guide.lengthRandomness, 0.25f) << "not a length";
    EXPECT_EQ(params.guide.pointCount, 12u);
    ASSERT_EQ(params.rememberedRoots.roots.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(params.rememberedRoots.roots[i].meshSurfacePosition.faceIndex, static_cast<uint32_t>(3 + 4 * i));
        EXPECT_EQ(params.rememberedRoots.roots[i].meshSurfacePosition.barycentricCoordinate,
                  Ops::Vector2(barycentric[i].x, barycentric[i].y));
    }
    EXPECT_EQ(params.rememberedRoots.strandIDs, (std::vector<uint32_t>{11, 12}));
}

TEST(GuidesFromSurface, ItsRecordsConditionalFields)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Gfm* mod = nullptr;
    INode* node = session.SphereWithModifier(mod);
    IParamBlock2* pb = mod->GetParamBlock(0);
    auto* sphere = static_cast<Object*>(static_cast<IDerivedObject*>(node->GetObjectRef())->GetObjRef());
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<void(const Ops::GuidesFromMeshParams&)> check;
    };
    const std::vector<Case> cases = {
        {"vertex roots are never sequential",
         [&] {
             pb->SetValue(Gfm::Parameter_Method, 0, 4);
             pb->SetValue(Gfm::Parameter_ForceSequentialStrandIds, 0, 1);
         },
         [](const Ops::GuidesFromMeshParams& p) {
             EXPECT_EQ(p.rootDistribution.method, 4);
             EXPECT_FALSE(p.useSequentialStrandIDs);
         }},
        {"nor face-centre roots", [&] { pb->SetValue(Gfm::Parameter_Method, 0, 6); },
         [](const Ops::GuidesFromMeshParams& p) { EXPECT_FALSE(p.useSequentialStrandIDs); }},
        {"other methods keep the switch", [&] { pb->SetValue(Gfm::Parameter_Method, 0, 5); },
         [](const Ops::GuidesFromMeshParams& p) { EXPECT_TRUE(p.useSequentialStrandIDs); }},
        {"material id off gives null",
         [&] {
             pb->SetValue(Gfm::Parameter_UseMatId, 0, 0);
             pb->SetValue(Gfm::Parameter_MatId, 0, 5);
         },
         [](const Ops::GuidesFromMeshParams& p) { EXPECT_TRUE(p.rootDistribution.faceFilter.materialIDOrNull.IsNull()); }},
        {"no maps", [] {},
         [](const Ops::GuidesFromMeshParams& p) {
             EXPECT_EQ(p.rootDistribution.displacement.mapOrNull, Ops::TextureMapParam{});
             EXPECT_EQ(p.rootDistribution.map.mapOrNull, Ops::TextureMapParam{});
         }},
        {"a per-strand channel is no mesh colour channel", [&] { pb->SetValue(Gfm::Parameter_DistrChan, 0, 0x000002); },
         [](const Ops::GuidesFromMeshParams& p) { EXPECT_TRUE(p.rootDistribution.map.meshColorChannelOrNull.IsNull()); }},
        {"nothing remembered", [] {},
         [](const Ops::GuidesFromMeshParams& p) {
             EXPECT_FALSE(p.rootDistribution.rememberRootPositions);
             EXPECT_TRUE(p.rememberedRoots.roots.empty());
             EXPECT_TRUE(p.rememberedRoots.strandIDs.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        recordmapping_testing::RecordMapping mapping;
        c.check(mapping.Map<Ops::GuidesFromMeshParams>(*mod, 1.0f, sphere));
    }

    // Face and barycentric tables of unequal length, and a modifier other than the stack's first.
    pb->SetCount(Gfm::Parameter_CacheFaces, 3);
    pb->SetCount(Gfm::Parameter_CacheBarycentricCoordinates, 2);
    recordmapping_testing::RecordMapping mapping;
    auto failure = [&](Object* source) -> std::string {
        try {
            (void)mapping.Map<Ops::GuidesFromMeshParams>(*mod, 1.0f, source);
        } catch (const std::logic_error& error) {
            return error.what();
        }
        return "(nothing thrown)";
    };
    EXPECT_EQ(failure(sphere), "paramLength / pair.second == valueArrayLength");
    EXPECT_EQ(failure(nullptr), "sourceMeshBaseObjectRawPtr_ != nullptr");
}

}  // namespace guidesfromsurface_test

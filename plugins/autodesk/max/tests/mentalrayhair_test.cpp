#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hair/curvediagramdata.h"
#include "platform/max/core/notify.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/mentalray/mentalray.h"
#include "plugins/autodesk/max/legacy/mentalrayhair.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::PluginSession;
namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using MentalRay::HairDataBlock;
using MentalRay::MentalRayObject;
using MentalRay::MentalRayShader;

// Every parameter the shader declaration may have; the translation must find them in any case.
std::vector<imrShaderParam> MrhDeclaration(bool withPointers = true)
{
    std::vector<imrShaderParam> params = {
        {"GLOBWIDTH", imrParamType::Float}, {"approx", imrParamType::Integer},  {"Degree", imrParamType::Integer},
        {"maxdepth", imrParamType::Integer}, {"maxSize", imrParamType::Integer}, {"hairMat", imrParamType::Material},
    };
    if (withPointers) {
        params.push_back({"dataPointer1", imrParamType::Integer});
        params.push_back({"DataPointer2", imrParamType::Integer});
    }
    return params;
}

MentalRayObject* MrhNewObject(Interface& core)
{
    return static_cast<MentalRayObject*>(static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, MentalRay::MentalRayObjectClassId)));
}

// A source hair of strands x points, upright at x = strand, on a node moved to (10, 20, 30).
struct MrhScene {
    explicit MrhScene(PluginSession& session, int strands = 3, int points = 4)
    {
        hair = session.NewHair();
        strandobjects_testing::FillStraight(*strandobjects_testing::HairOf(hair), strands, points);
        hairNode = session.core->CreateObjectNode(hair, "Hair");
        hairNode->SetNodeTM(0, TransMatrix(Point3(10.0f, 20.0f, 30.0f)));
        object = MrhNewObject(*session.core);
        objectNode = session.core->CreateObjectNode(reinterpret_cast<ReferenceTarget*>(static_cast<Object*>(object)), "MRHair");
        object->pblock->SetValue(MentalRayObject::Hair, 0, reinterpret_cast<ReferenceTarget*>(hairNode));
        creation.Declare("kv_geo_hair", MrhDeclaration());
    }
    MentalRayShader* Shader() { return static_cast<MentalRayShader*>(object->GetGeomShader()); }
    // One translation as mental ray runs it: the object's geometry shader, its instance, its parameters.
    imrShader* Translate(TimeValue t = 0)
    {
        MentalRayShader* map = Shader();
        if (map == nullptr)
            return nullptr;
        imrShader* shader = map->GetMRShader(creation);
        imrTranslation translation;
        Interval valid = FOREVER;
        map->TranslateParameters(translation, shader, t, valid);
        return shader;
    }

    Kavrilon::HairObject* hair = nullptr;
    INode* hairNode = nullptr;
    MentalRayObject* object = nullptr;
    INode* objectNode = nullptr;
    MentalRayShaderCreation creation;
};

TEST(MentalRayHair, ClassesFollowTheHostsMentalRayExtensions)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ClassDesc* objectDesc = session.core->GetDllDir().FindClass(GEOMOBJECT_CLASS_ID, MentalRay::MentalRayObjectClassId);
    ClassDesc* shaderDesc = session.core->GetDllDir().FindClass(TEXMAP_CLASS_ID, MentalRay::MentalRayShaderClassId);
    ASSERT_NE(objectDesc, nullptr);
    ASSERT_NE(shaderDesc, nullptr);
    EXPECT_STREQ(objectDesc->ClassName(), "MR Hair");
    EXPECT_STREQ(objectDesc->InternalName(), "Kavrilon Hair Shader");
    EXPECT_STREQ(shaderDesc->ClassName(), "Kv Geo Hair (mentalRay)");
    EXPECT_STREQ(shaderDesc->Category(), "TAVRIN Kavrilon");
    EXPECT_EQ(shaderDesc->IsPublic(), 1);
    EXPECT_EQ(objectDesc->IsPublic(), 0) << "no mental ray, not public";

    ClearClassDirectoryChanges();
    MentalRayPreferences& preferences = InstallMentalRayPreferences();
    EXPECT_EQ(objectDesc->IsPublic(), 1);
    EXPECT_EQ(objectDesc->IsPublic(), 1);
    EXPECT_EQ(preferences.NumCallbacks(), 1) << "registered on the first call only";
    // Switching the extensions takes the class out and puts it back, so the host asks anew.
    preferences.SetMRExtensionsActive(false);
    ASSERT_EQ(ClassDirectoryChanges().size(), 2u);
    EXPECT_FALSE(ClassDirectoryChanges()[0].added);
    EXPECT_TRUE(ClassDirectoryChanges()[1].added);
    EXPECT_EQ(ClassDirectoryChanges()[1].classId, MentalRay::MentalRayObjectClassId);
    EXPECT_EQ(FindClassEntry(session.core->GetDllDir(), GEOMOBJECT_CLASS_ID, MentalRay::MentalRayObjectClassId), objectDesc);
    EXPECT_EQ(objectDesc->IsPublic(), 0);
    preferences.SetMRExtensionsActive(true);
    EXPECT_EQ(objectDesc->IsPublic(), 1);
    EXPECT_EQ(ClassDirectoryChanges().size(), 4u);
    // The callback lives in the plug-in: forget it before the plug-in goes.
    UninstallMentalRayPreferences();
    ClearClassDirectoryChanges();
    EXPECT_EQ(objectDesc->IsPublic(), 0);
}

TEST(MentalRayHair, ObjectMadeFromItsDescriptorHoldsItsShaderAndIcon)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MentalRayObject* object = MrhNewObject(*session.core);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->pblock, nullptr);
    EXPECT_EQ(object->GetReference(0), reinterpret_cast<RefTargetHandle>(object->pblock));
    const struct {
        ParamID id;
        const char* name;
        int label;
        int def;
    } params[] = {
        {MentalRayObject::Approx, "approx", 1180, 1},       {MentalRayObject::Degree, "degree", 1141, 2},
        {MentalRayObject::MaxDepth, "maxDepth", 1142, 24},  {MentalRayObject::MaxSize, "maxSize", 1143, 5},
        {MentalRayObject::MoBlur, "moBlur", 433, 0},        {MentalRayObject::UnhideWhenRendering, "unhideWhenRendering", 517, 1},
    };
    ParamBlockDesc2* desc = object->pblock->GetDesc();
    for (const auto& p : params) {
        const ParamDef* def = desc->GetParamDefByID(p.id);
        ASSERT_NE(def, nullptr) << p.name;
        EXPECT_EQ(std::string(def->int_name.data()), p.name);
        EXPECT_EQ(def->local_name, p.label) << p.name;
        EXPECT_EQ(object->pblock->GetInt(p.id), p.def) << p.name;
    }
    EXPECT_EQ(object->pblock->GetINode(MentalRayObject::Hair), nullptr);

    auto* shader = static_cast<Texmap*>(object->pblock->GetReferenceTarget(MentalRayObject::Shader));
    ASSERT_NE(shader, nullptr) << "the constructor makes the geometry shader";
    EXPECT_EQ(shader->SuperClassID(), TEXMAP_CLASS_ID);
    EXPECT_EQ(shader->ClassID(), MentalRay::MentalRayShaderClassId);
    EXPECT_NE(GetShaderTranslation(shader), nullptr);
    EXPECT_EQ(GetShaderTranslation(object), nullptr);
    imrGeomShaderTranslation* geom = GetGeomShaderTranslation(object);
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->GetScale(), Point3(1.0f, 1.0f, 1.0f));
    ShadeContext sc;
    const AColor green = shader->EvalColor(sc);
    EXPECT_EQ(green.g, 0.6f);
    EXPECT_FLOAT_EQ(shader->EvalMono(sc), 0.2f);

    View view;
    BOOL needDelete = TRUE;
    Mesh* icon = object->GetRenderMesh(0, nullptr, view, needDelete);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(needDelete);
    EXPECT_EQ(icon->getNumVerts(), 8);
    EXPECT_EQ(icon->getNumFaces(), 12);
    Box3 box;
    object->GetDeformBBox(0, box);
    EXPECT_EQ(box.pmin, Point3(-4.0f, -4.0f, -4.0f));
    EXPECT_EQ(box.pmax, Point3(4.0f, 4.0f, 4.0f));
    object->DeleteThis();
}

TEST(MentalRayHair, TranslationFillsTheBlockInItsLayoutWithWorldSpaceStrands)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MrhScene scene(session);
    Kavrilon::KavrRenderData& props = scene.hair->defaultRenderingProperties;
    props.SetEnabled(true);
    props.SetRadius(0.75f);
    props.SetThicknessChannel(0);
    props.SetThicknessCurve(nullptr);
    imrShader* shader = scene.Translate();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetDeclarationName(), "kv_geo_hair");
    MentalRayShader* map = scene.Shader();
    EXPECT_EQ(map->Owner(), scene.object);
    const HairDataBlock& block = map->DataBlock();

    // The layout the shader instance reads, byte for byte.
    static_assert(offsetof(HairDataBlock, strandCount) == 0 && offsetof(HairDataBlock, vertexCount) == 4);
    static_assert(offsetof(HairDataBlock, pointCounts) == 8 && offsetof(HairDataBlock, rootCoordinates) == 16);
    static_assert(offsetof(HairDataBlock, widthFactors) == 24 && offsetof(HairDataBlock, positions) == 32);
    static_assert(offsetof(HairDataBlock, motionVectors) == 40 && sizeof(HairDataBlock) == 48);
    imrShaderParamBlock& params = *shader->GetParametersParamBlock();
    const uint64_t address = (static_cast<uint64_t>(static_cast<uint32_t>(params.Find("dataPointer1")->intValue)) << 32) |
                             static_cast<uint32_t>(params.Find("dataPointer2")->intValue);
    ASSERT_EQ(address, reinterpret_cast<uint64_t>(&block));
    unsigned char bytes[48];
    std::memcpy(bytes, reinterpret_cast<const void*>(address), sizeof(bytes));
    int32_t counts[2];
    std::memcpy(counts, bytes, 8);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 12);
    const void* pointers[5];
    std::memcpy(pointers, bytes + 8, 40);
    ASSERT_NE(pointers[0], nullptr);
    ASSERT_NE(pointers[3], nullptr);
    EXPECT_EQ(pointers[4], nullptr) << "no motion pointer without motion blur";

    const auto* pointCounts = static_cast<const int32_t*>(pointers[0]);
    const auto* widths = static_cast<const float*>(pointers[2]);
    const auto* positions = static_cast<const float*>(pointers[3]);
    const auto* roots = static_cast<const float*>(pointers[1]);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(pointCounts[s], 4);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(roots[3 * s + c], 0.0f) << "no root coordinates: (0, 0, 0)";
        }
        for (int k = 0; k < 4; ++k) {
            const int d = 4 * s + k;
            EXPECT_EQ(widths[d], 1.0f);
            EXPECT_FLOAT_EQ(positions[3 * d + 0], 10.0f + static_cast<float>(s)) << d;
            EXPECT_FLOAT_EQ(positions[3 * d + 1], 20.0f) << d;
            EXPECT_FLOAT_EQ(positions[3 * d + 2], 30.0f + static_cast<float>(k)) << d;
        }
    }
    EXPECT_FLOAT_EQ(params.Find("globwidth")->floatValue, 0.75f);
    EXPECT_EQ(params.Find("approx")->intValue, 1);
    EXPECT_EQ(params.Find("degree")->intValue, 2);
    EXPECT_EQ(params.Find("maxDepth")->intValue, 24);
    EXPECT_EQ(params.Find("maxSize")->intValue, 5);
    EXPECT_EQ(params.Find("hairMat")->setCount, 1);

    // Without the pointer parameters in the declaration the others are still set.
    MentalRayShaderCreation withoutPointers;
    withoutPointers.Declare("kv_geo_hair", MrhDeclaration(false));
    scene.object->pblock->SetValue(MentalRayObject::Degree, 0, 3);
    imrShader* other = map->GetMRShader(withoutPointers);
    imrTranslation translation;
    Interval valid = FOREVER;
    map->TranslateParameters(translation, other, 0, valid);
    EXPECT_EQ(other->GetParametersParamBlock()->Find("degree")->intValue, 3);
    EXPECT_EQ(other->GetParametersParamBlock()->Find("globWidth")->setCount, 1);
}

// Width factors: curve and channel only when the properties apply; a one-point strand reads its
// curve at the root.
TEST(MentalRayHair, WidthFactorsFollowTheRenderingProperties)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    Tavrin::Plugins::Kavrilon::CurveDiagramData falling;
    falling.Reset(false);
    const struct {
        const char* what;
        int points;
        bool applies;
        bool curve;
        float globWidth;
    } cases[] = {
        {"applies, curve", 4, true, true, 0.5f},
        {"clear flag", 4, false, true, 1.0f},
        {"one-point strands", 1, true, true, 0.5f},
        {"applies, no curve", 2, true, false, 0.5f},
    };
    for (const auto& c : cases) {
        MrhScene scene(session, 2, c.points);
        Kavrilon::KavrRenderData& props = scene.hair->defaultRenderingProperties;
        props.SetEnabled(c.applies);
        props.SetRadius(0.5f);
        props.SetThicknessChannel(0);
        props.SetThicknessCurve(c.curve ? &falling : nullptr);
        imrShader* shader = scene.Translate();
        ASSERT_NE(shader, nullptr) << c.what;
        EXPECT_FLOAT_EQ(shader->GetParametersParamBlock()->Find("globWidth")->floatValue, c.globWidth) << c.what;
        const HairDataBlock& block = scene.Shader()->DataBlock();
        ASSERT_EQ(block.vertexCount, 2 * c.points) << c.what;
        for (int d = 0; d < block.vertexCount; ++d) {
            const int k = d % c.points;
            const float at = c.points > 1 ? static_cast<float>(k) / static_cast<float>(c.points - 1) : 0.0f;
            const float want = c.applies && c.curve ? falling.Evaluate(at) : 1.0f;
            EXPECT_FLOAT_EQ(block.widthFactors[d], want) << c.what << " vertex " << d;
        }
        props.SetThicknessCurve(nullptr);
        session.core->ResetScene();
    }
}

TEST(MentalRayHair, MotionBlurGivesDisplacementsAndOffLeavesNoMotionPointer)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MrhScene scene(session);
    scene.object->pblock->SetValue(MentalRayObject::MoBlur, 0, 1);
    ASSERT_NE(scene.Translate(), nullptr);
    const HairDataBlock& block = scene.Shader()->DataBlock();
    ASSERT_NE(block.motionVectors, nullptr);
    for (int d = 0; d < block.vertexCount; ++d) {
        EXPECT_EQ(block.motionVectors[d], Point3(0.0f, 0.0f, 0.0f)) << "a still hair: " << d;
    }
    scene.object->pblock->SetValue(MentalRayObject::MoBlur, 0, 0);
    ASSERT_NE(scene.Translate(), nullptr);
    EXPECT_EQ(block.motionVectors, nullptr) << "off right after a frame with motion blur";
    EXPECT_EQ(block.vertexCount, 12);
}

TEST(MentalRayHair, ReleaseLeavesNoPointerIntoFreedArraysAndTranslatesAgain)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MrhScene scene(session);
    scene.object->pblock->SetValue(MentalRayObject::MoBlur, 0, 1);
    ASSERT_NE(scene.Translate(), nullptr);
    MentalRayShader* map = scene.Shader();
    const HairDataBlock& block = map->DataBlock();
    ASSERT_NE(block.positions, nullptr);
    map->ReleaseMRShader();
    EXPECT_EQ(block.strandCount, 0);
    EXPECT_EQ(block.vertexCount, 0);
    const void* pointers[] = {block.pointCounts, block.rootCoordinates, block.widthFactors, block.positions, block.motionVectors};
    for (const void* p : pointers) {
        EXPECT_EQ(p, nullptr);
    }
    ASSERT_NE(scene.Translate(), nullptr);
    EXPECT_EQ(block.vertexCount, 12);
    EXPECT_FLOAT_EQ(block.positions[11].z, 33.0f);
}

TEST(MentalRayHair, TranslationStopsWithItsMessageAndKeepsTheBlock)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MrhScene scene(session);
    ASSERT_NE(scene.Translate(), nullptr);
    MentalRayShader* map = scene.Shader();
    const HairDataBlock before = map->DataBlock();

    // A node whose object is no hair.
    MentalRayObject* other = MrhNewObject(*session.core);
    INode* otherNode = session.core->CreateObjectNode(reinterpret_cast<ReferenceTarget*>(static_cast<Object*>(other)), "Other");
    const struct {
        const char* what;
        INode* source;
        const wchar_t* message;
    } cases[] = {
        {"no source", nullptr, L"Kavrilon MR Hair: No object to render\n"},
        {"not hair", otherNode, L"t_strObj == 0\n"},
    };
    for (const auto& c : cases) {
        MaxScript::ClearListener();
        scene.object->pblock->SetValue(MentalRayObject::Hair, 0, reinterpret_cast<ReferenceTarget*>(c.source));
        imrShader* shader = map->GetMRShader(scene.creation);
        imrTranslation translation;
        Interval valid = FOREVER;
        map->TranslateParameters(translation, shader, 0, valid);
        EXPECT_EQ(MaxScript::GetListenerText(), c.message) << c.what;
        EXPECT_EQ(map->DataBlock().positions, before.positions) << c.what;
        EXPECT_EQ(map->DataBlock().vertexCount, 12) << c.what;
        EXPECT_EQ(shader->GetParametersParamBlock()->Find("approx")->setCount, 0) << c.what;
    }

    // A hidden source gives no geometry shader.
    scene.object->pblock->SetValue(MentalRayObject::Hair, 0, reinterpret_cast<ReferenceTarget*>(scene.hairNode));
    scene.hairNode->Hide(true);
    EXPECT_EQ(scene.object->GetGeomShader(), nullptr);
}

TEST(MentalRayHair, RenderMovesTheNodeToTheOriginAndPutsEverythingBack)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MrhScene scene(session);
    const Matrix3 placed = TransMatrix(Point3(5.0f, -3.0f, 2.0f));
    scene.objectNode->SetNodeTM(0, placed);

    // A whole render: the node at the origin in between, back after RenderEnd.
    EXPECT_EQ(scene.object->RenderBegin(0), 1);
    EXPECT_EQ(scene.objectNode->GetNodeTM(0).GetTrans(), Point3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(scene.object->RenderEnd(0), 1);
    EXPECT_EQ(scene.objectNode->GetNodeTM(0).GetTrans(), placed.GetTrans());

    // An aborted render (no RenderEnd): the end of the render puts the node back.
    BroadcastNotification(NOTIFY_PRE_RENDER);
    EXPECT_EQ(scene.object->RenderBegin(0), 1);
    BroadcastNotification(NOTIFY_POST_RENDER);
    EXPECT_EQ(scene.objectNode->GetNodeTM(0).GetTrans(), placed.GetTrans());

    // Hidden nodes asking to be shown are shown for the render only; the others stay hidden.
    const struct {
        int unhide;
        bool visibleDuring;
    } cases[] = {{1, true}, {0, false}};
    for (const auto& c : cases) {
        scene.object->pblock->SetValue(MentalRayObject::UnhideWhenRendering, 0, c.unhide);
        scene.objectNode->Hide(true);
        BroadcastNotification(NOTIFY_PRE_RENDER);
        EXPECT_EQ(!scene.objectNode->IsHidden(), c.visibleDuring) << c.unhide;
        scene.object->RenderBegin(0);
        scene.object->RenderEnd(0);
        BroadcastNotification(NOTIFY_POST_RENDER);
        EXPECT_TRUE(scene.objectNode->IsHidden()) << c.unhide;
    }

    // Without a node there is nothing to move.
    MentalRayObject* loose = MrhNewObject(*session.core);
    EXPECT_EQ(loose->RenderBegin(0), 0);
    EXPECT_EQ(loose->RenderEnd(0), 0);
    loose->DeleteThis();
}

}  // namespace

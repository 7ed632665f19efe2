/*
 * Tests the hair geometry object and its shader by running them through a simulated mental ray
 * render inside a loaded plug-in session. A scene helper puts a source hair and the render object
 * on two nodes, and its Translate begins a render and yields the shader instance that the
 * translation filled. Strand data reaches that instance through a block owned by the shader map,
 * whose address travels as two integer parameters. The block is valid only while a render is open:
 * the end of the render empties it, and the next translation fills the same block again. Other
 * tests cover the class descriptors, the rollout resources, and the moving and unhiding of nodes
 * around a render.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hair/curvediagramdata.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/notify.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/win32/resources.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/mentalray/mentalray.h"
#include "platform/mentalray/mentalrayrender.h"
#include "plugins/autodesk/max/kavrilon/private/multipliermodifier.h"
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
    // Without the two pointer parameters, a translation has nowhere to put the block's address;
    // the test of that case checks that the remaining parameters are still written.
    if (withPointers) {
        params.push_back({"dataPointer1", imrParamType::Integer});
        params.push_back({"DataPointer2", imrParamType::Integer});
    }
    return params;
}

MentalRayObject* MrhNewObject(Interface& core)
{
    // The instance is taken as an Object first, the base that goes with the geometry superclass
    // id, and then narrowed. An object that is never put on a node has to be released by the
    // caller with DeleteThis.
    return static_cast<MentalRayObject*>(static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, MentalRay::MentalRayObjectClassId)));
}

// A source hair of strands x points, upright at x = strand, on a node moved to (10, 20, 30); the
// object's own node stands elsewhere. Translations run through a mental ray render of the scene.
struct MrhScene {
    explicit MrhScene(PluginSession& session, int strands = 3, int points = 4) : core(*session.core)
    {
        hair = session.NewHair();
        // Point k of strand s lies at (s, 0, k) in object space, so the node's offset brings it to
        // (10 + s, 20, 30 + k) in the world. The defaults give 3 * 4 = 12 vertices, numbered
        // strand by strand.
        strandobjects_testing::FillStraight(*strandobjects_testing::HairOf(hair), strands, points);
        hairNode = session.core->CreateObjectNode(hair, "Hair");
        hairNode->SetNodeTM(0, TransMatrix(Point3(10.0f, 20.0f, 30.0f)));
        object = MrhNewObject(*session.core);
        objectNode = session.core->CreateObjectNode(reinterpret_cast<ReferenceTarget*>(static_cast<Object*>(object)), "MRHair");
        // A place away from the origin makes a missing or doubled object transform show up in the
        // positions, and gives the tests of the node's return something to compare.
        objectNode->SetNodeTM(0, TransMatrix(Point3(5.0f, -3.0f, 2.0f)));
        // The source is referenced through its node, not its object, because the translation needs
        // the node's transform and visibility as well as the strands.
        object->pblock->SetValue(MentalRayObject::Hair, 0, reinterpret_cast<ReferenceTarget*>(hairNode));
        creation.Declare("kv_geo_hair", MrhDeclaration());
    }
    // Ends a render that a failed assertion left open, while the session is still alive: the
    // session is declared before the scene in each test and so is destroyed after it.
    ~MrhScene() { EndRender(); }
    MentalRayShader* Shader() { return static_cast<MentalRayShader*>(object->pblock->GetReferenceTarget(MentalRayObject::Shader)); }
    // Begins a render at t and translates its frame: the object's instance, or null when mental ray
    // was handed no geometry shader of it. The render stays open until EndRender or the next call.
    imrShader* Translate(TimeValue t = 0)
    {
        // Only one render may be open at a time. Ending the previous one also empties the shader's
        // block, so a test that wants to see a later frame of the same render calls TranslateFrame
        // on render directly.
        EndRender();
        render = std::make_unique<MentalRayRender>(core, creation);
        render->Begin(t);
        instances = render->TranslateFrame(t);
        for (const MentalRayGeometryInstance& i : instances)
            if (i.node == objectNode)
                return i.shader;
        return nullptr;
    }
    void EndRender()
    {
        // Does nothing without an open render, so calling it by hand and again from the destructor
        // or from Translate is harmless.
        if (render)
            render->End(0);
        render.reset();
    }

    Interface& core;
    Kavrilon::HairObject* hair = nullptr;
    INode* hairNode = nullptr;
    MentalRayObject* object = nullptr;
    INode* objectNode = nullptr;
    // Declared before render and therefore destroyed after it; the render is constructed from it.
    MentalRayShaderCreation creation;
    std::unique_ptr<MentalRayRender> render;
    std::vector<MentalRayGeometryInstance> instances;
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
    // Nothing has installed the mental ray preferences yet, so the object's class stays hidden,
    // while the shader's class above is public regardless.
    EXPECT_EQ(objectDesc->IsPublic(), 0) << "no mental ray, not public";

    ClearClassDirectoryChanges();
    MentalRayPreferences& preferences = InstallMentalRayPreferences();
    // The first call with preferences present also registers the descriptor's callback for
    // extension changes. The second call must give the same answer without registering again,
    // which the callback count of 1 confirms.
    EXPECT_EQ(objectDesc->IsPublic(), 1);
    EXPECT_EQ(objectDesc->IsPublic(), 1);
    EXPECT_EQ(preferences.NumCallbacks(), 1) << "registered on the first call only";
    // Switching the extensions takes the class out and puts it back, so the host asks anew.
    preferences.SetMRExtensionsActive(false);
    // One switch leaves two entries, a removal and then an addition of the same class. The second
    // switch below adds two more, hence 4 in the end. The descriptor itself is not replaced: the
    // directory finds the same pointer afterwards.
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

// A renderer descriptor of a class id.
class MrhRendererDesc final : public ClassDesc {
public:
    explicit MrhRendererDesc(Class_ID id) : id_(id) {}
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return "Renderer"; }
    SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
    Class_ID ClassID() override { return id_; }
    const MCHAR* Category() override { return ""; }

private:
    Class_ID id_;
};

TEST(MentalRayHair, TheShaderDescriptorTellsMentalRayWhatItIsAndTheRolloutsHoldTheirControls)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ClassDesc* shaderDesc = session.core->GetDllDir().FindClass(TEXMAP_CLASS_ID, MentalRay::MentalRayShaderClassId);
    ASSERT_NE(shaderDesc, nullptr);
    imrShaderTranslation_ClassInfo* info = GetShaderClassInfo(shaderDesc);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetApplyTypes(), 0x100u) << "a geometry shader";
    IMtlRender_Compatibility_MtlBase* compatibility = GetRendererCompatibility(shaderDesc);
    ASSERT_NE(compatibility, nullptr);
    MrhRendererDesc scanline(Class_ID(1, 0));
    EXPECT_TRUE(compatibility->IsCompatibleWithRenderer(MentalRayRendererClassDesc()));
    EXPECT_FALSE(compatibility->IsCompatibleWithRenderer(scanline));
    EXPECT_FALSE(compatibility->GetCustomMtlBrowserIcon());
    ClassDesc* objectDesc = session.core->GetDllDir().FindClass(GEOMOBJECT_CLASS_ID, MentalRay::MentalRayObjectClassId);
    ASSERT_NE(objectDesc, nullptr);
    EXPECT_EQ(GetShaderClassInfo(objectDesc), nullptr) << "the object is no shader";
    EXPECT_EQ(GetRendererCompatibility(objectDesc), nullptr);

    // Each block's rollout is in the plug-in's resources with every control its parameters name.
    MentalRayObject* object = MrhNewObject(*session.core);
    ASSERT_NE(object, nullptr);
    auto* map = static_cast<MentalRayShader*>(object->pblock->GetReferenceTarget(MentalRayObject::Shader));
    ASSERT_NE(map, nullptr);
    const struct {
        ClassDesc* desc;
        ParamBlockDesc2* block;
        int dialog;
        int title;
        const wchar_t* caption;
    } rollouts[] = {
        {objectDesc, object->pblock->GetDesc(), 203, 431, L"Kv mentalRay Hair"},
        {shaderDesc, map->pblock->GetDesc(), 204, 438, L"Kv mentalRay Shader"},
    };
    for (const auto& r : rollouts) {
        ASSERT_NE(r.block->GetMap(0), nullptr) << r.dialog;
        EXPECT_EQ(r.block->GetMap(0)->dialogId, r.dialog);
        EXPECT_EQ(r.block->GetMap(0)->titleStringId, r.title);
        const Win32::DialogTemplate* dialog = Win32::FindDialogTemplate(r.desc->HInstance(), r.dialog);
        ASSERT_NE(dialog, nullptr) << r.dialog;
        EXPECT_STREQ(dialog->caption, r.caption);
        std::vector<int> ids;
        for (int i = 0; i < dialog->controlCount; ++i)
            if (dialog->controls[i].id != -1)
                ids.push_back(dialog->controls[i].id);
        for (const ParamDef& def : r.block->paramdefs)
            for (int id : def.ctrl_ids) {
                // Exactly one match: zero would be a parameter naming a control that the dialog
                // lacks, two would make the id ambiguous.
                EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << r.dialog << ": control " << id << " of " << def.int_name.data();
            }
        size_t named = 0;
        for (const ParamDef& def : r.block->paramdefs)
            named += def.ctrl_ids.size();
        // Each named id was found once above, so equal totals mean that no control is left over. A
        // dialog with 9 usable controls and parameters naming 8 would fail here and nowhere else.
        EXPECT_EQ(ids.size(), named) << r.dialog << ": every control sets a parameter";
    }
    object->DeleteThis();
}

TEST(MentalRayHair, ObjectMadeFromItsDescriptorHoldsItsShaderAndIcon)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MentalRayObject* object = MrhNewObject(*session.core);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->pblock, nullptr);
    EXPECT_EQ(object->GetReference(0), reinterpret_cast<RefTargetHandle>(object->pblock));
    // Scripts and saved scenes depend on these names and defaults, so a change to one of them has
    // to be made here on purpose too.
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
    // The two translation interfaces are split: the texture map answers as a shader, the object
    // only as the source of a geometry shader.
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
    // Starts as TRUE so that the FALSE below proves the call wrote it. The object keeps ownership
    // of the icon mesh, and a caller must not delete it.
    BOOL needDelete = TRUE;
    Mesh* icon = object->GetRenderMesh(0, nullptr, view, needDelete);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(needDelete);
    EXPECT_EQ(icon->getNumVerts(), 8);
    EXPECT_EQ(icon->getNumFaces(), 12);
    Box3 box;
    object->GetDeformBBox(0, box);
    // The icon is a box of side 8 around the object's origin: 8 corners and two triangles on each
    // of 6 sides make the 12 faces. The bounds do not follow the source hair.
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
    // No thickness channel and no curve, so each width factor is exactly 1 and the radius arrives
    // only through globwidth.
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
    // The first parameter carries the upper 32 bits and the second the lower. Both go through
    // uint32_t before widening: a lower half such as 0x90000010 is negative as an int, and
    // extending its sign would fill the upper half with ones and destroy the first parameter's
    // bits.
    const uint64_t address = (static_cast<uint64_t>(static_cast<uint32_t>(params.Find("dataPointer1")->intValue)) << 32) |
                             static_cast<uint32_t>(params.Find("dataPointer2")->intValue);
    ASSERT_EQ(address, reinterpret_cast<uint64_t>(&block));
    unsigned char bytes[48];
    // Read as raw bytes from the rebuilt address, the way the receiving side sees them, and not
    // through the C++ struct.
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

    // Index n is the pointer at offset 8 + 8n: 0 point counts, 1 root coordinates, 2 width
    // factors, 3 positions, 4 motion vectors.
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
            // Positions are packed, three floats to a vertex. Vertex 7 is strand 1, point 3, so
            // floats 21 to 23 hold (11, 20, 33).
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

    // Translated at the origin, where the render put the object's node.
    ASSERT_EQ(scene.instances.size(), 1u);
    // The strands are already in world space, so an instance still carrying the node's (5, -3, 2)
    // would shift them a second time.
    EXPECT_EQ(scene.instances[0].instanceTM.GetTrans(), Point3(0.0f, 0.0f, 0.0f));

    // Without the pointer parameters in the declaration the others are still set.
    scene.EndRender();
    MentalRayShaderCreation withoutPointers;
    withoutPointers.Declare("kv_geo_hair", MrhDeclaration(false));
    // Set to 3 because 2 is the default: only a value written by this translation can pass the
    // check below.
    scene.object->pblock->SetValue(MentalRayObject::Degree, 0, 3);
    MentalRayRender render(*session.core, withoutPointers);
    render.Begin(0);
    const std::vector<MentalRayGeometryInstance> instances = render.TranslateFrame(0);
    ASSERT_EQ(instances.size(), 1u);
    imrShader* other = instances[0].shader;
    EXPECT_EQ(other->GetParametersParamBlock()->Find("degree")->intValue, 3);
    EXPECT_EQ(other->GetParametersParamBlock()->Find("globWidth")->setCount, 1);
    render.End(0);
}

// Width factors: curve and channel only when the properties apply; a one-point strand reads its
// curve at the root.
TEST(MentalRayHair, WidthFactorsFollowTheRenderingProperties)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // Outlives the scenes of the loop, which are given a pointer to it.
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
            // A vertex's place along its strand runs from 0 at the root to 1 at the tip. With 4
            // points, vertex 5 is point 5 % 4 = 1 and sits at 1 / 3. A strand of one point has no
            // length to divide by and takes 0.
            const float at = c.points > 1 ? static_cast<float>(k) / static_cast<float>(c.points - 1) : 0.0f;
            const float want = c.applies && c.curve ? falling.Evaluate(at) : 1.0f;
            EXPECT_FLOAT_EQ(block.widthFactors[d], want) << c.what << " vertex " << d;
        }
        // The order matters. The render closes while its nodes still exist, the curve is taken out
        // while props still refers into a living hair, and only then is the scene reset. The
        // destructor's own EndRender then finds no render.
        scene.EndRender();
        props.SetThicknessCurve(nullptr);
        session.core->ResetScene();
    }
}

// Motion vectors: the displacement to the next frame's point; a hair whose strands change between
// the two frames keeps every vertex still.
TEST(MentalRayHair, MotionBlurGivesDisplacementsAndOffLeavesNoMotionPointer)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    const TimeValue frame = GetTicksPerFrame();
    const struct {
        const char* what;
        bool moving;
        bool growing;
        Point3 motion;
    } cases[] = {
        {"a still hair", false, false, Point3(0.0f, 0.0f, 0.0f)},
        {"a hair moving by (1, 0, -2) a frame", true, false, Point3(1.0f, 0.0f, -2.0f)},
        {"a hair gaining strands", false, true, Point3(0.0f, 0.0f, 0.0f)},
    };
    for (const auto& c : cases) {
        MrhScene scene(session);
        // Keys exactly one frame apart make the motion per frame the difference of the two: (11,
        // 20, 28) - (10, 20, 30) = (1, 0, -2). The strands themselves do not change, so each
        // vertex has the same displacement.
        if (c.moving)
            scene.hairNode->SetLocalTMKeys(
                {{0, TransMatrix(Point3(10.0f, 20.0f, 30.0f))}, {frame, TransMatrix(Point3(11.0f, 20.0f, 28.0f))}});
        if (c.growing) {
            // Strand copies keyed up from the next frame on.
            IDerivedObject* stack = session.core->CreateDerivedObject(scene.hair);
            auto* multiplier = static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kavrilon::MultiplierModifierClassId));
            ASSERT_NE(multiplier, nullptr);
            stack->AddModifier(multiplier);
            // Values set while animation is on become keys at their times; with it off, the second
            // SetValue would replace the first and the strand count would be the same at both
            // frames.
            AnimateOn();
            multiplier->GetParamBlock(0)->SetValue(Kavrilon::MultiplierModifier::Parameter_Copies, 0, 1);
            multiplier->GetParamBlock(0)->SetValue(Kavrilon::MultiplierModifier::Parameter_Copies, frame, 4);
            AnimateOff();
            INode* grown = session.core->CreateObjectNode(stack, "Grown");
            scene.object->pblock->SetValue(MentalRayObject::Hair, 0, reinterpret_cast<ReferenceTarget*>(grown));
            const auto count = [&](TimeValue t) { return strandobjects_testing::ObjectSpacePoints(grown->EvalWorldState(t).obj).size(); };
            // Guards the premise of this case. With equal counts the vertices could be paired, and
            // zero motion would prove nothing about the fallback.
            ASSERT_NE(count(0), count(frame)) << "the strands change between the frames";
        }
        scene.object->pblock->SetValue(MentalRayObject::MoBlur, 0, 1);
        ASSERT_NE(scene.Translate(), nullptr) << c.what;
        // A reference to the shader map's own block, not a copy, so the check after the second
        // translation sees what that translation left there.
        const HairDataBlock& block = scene.Shader()->DataBlock();
        ASSERT_GT(block.vertexCount, 0) << c.what;
        ASSERT_NE(block.motionVectors, nullptr) << c.what;
        for (int d = 0; d < block.vertexCount; ++d) {
            const Point3 delta = block.motionVectors[d] - c.motion;
            EXPECT_LT(std::fabs(delta.x) + std::fabs(delta.y) + std::fabs(delta.z), 1e-5f) << c.what << ": " << d;
        }
        scene.object->pblock->SetValue(MentalRayObject::MoBlur, 0, 0);
        ASSERT_NE(scene.Translate(), nullptr) << c.what;
        EXPECT_EQ(block.motionVectors, nullptr) << c.what << ": off right after a frame with motion blur";
        scene.EndRender();
        session.core->ResetScene();
    }
}

TEST(MentalRayHair, TheRendersEndLeavesNoPointerIntoFreedArraysAndTranslatesAgain)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MrhScene scene(session);
    scene.object->pblock->SetValue(MentalRayObject::MoBlur, 0, 1);
    ASSERT_NE(scene.Translate(), nullptr);
    const HairDataBlock& block = scene.Shader()->DataBlock();
    ASSERT_NE(block.positions, nullptr);
    // mental ray releases the shader as the render ends.
    scene.EndRender();
    // The arrays are freed with the render while the block lives on in the shader map. Counts and
    // pointers are cleared together, so a late reader finds an empty block and no dangling
    // address.
    EXPECT_EQ(block.strandCount, 0);
    EXPECT_EQ(block.vertexCount, 0);
    const void* pointers[] = {block.pointCounts, block.rootCoordinates, block.widthFactors, block.positions, block.motionVectors};
    for (const void* p : pointers) {
        EXPECT_EQ(p, nullptr);
    }
    ASSERT_NE(scene.Translate(), nullptr);
    EXPECT_EQ(block.vertexCount, 12);
    // Vertex 11 is the tip of the last strand, strand 2, point 3: 30 + 3 = 33. It confirms that
    // the refilled arrays are complete to their end.
    EXPECT_FLOAT_EQ(block.positions[11].z, 33.0f);
}

// A later frame of the same render whose translation stops keeps the block of the frame before.
TEST(MentalRayHair, TranslationStopsWithItsMessageAndKeepsTheBlock)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MrhScene scene(session);
    ASSERT_NE(scene.Translate(), nullptr);
    MentalRayShader* map = scene.Shader();
    // A copy on purpose: a reference would follow the block and always compare equal to itself.
    const HairDataBlock before = map->DataBlock();

    // A node whose object is no hair.
    INode* meshNode = session.core->CreateObjectNode(CreateNewTriObject(), "Mesh");
    const struct {
        const char* what;
        INode* source;
        const wchar_t* message;
    } cases[] = {
        {"no source", nullptr, L"Kavrilon MR Hair: No object to render\n"},
        {"not hair", meshNode, L"t_strObj == 0\n"},
    };
    for (const auto& c : cases) {
        MaxScript::ClearListener();
        scene.object->pblock->SetValue(MentalRayObject::Hair, 0, reinterpret_cast<ReferenceTarget*>(c.source));
        // Goes to the open render directly, since Translate would end it and clear the block that
        // this test expects to survive.
        const std::vector<MentalRayGeometryInstance> frame = scene.render->TranslateFrame(0);
        ASSERT_EQ(frame.size(), 1u) << c.what;
        EXPECT_EQ(MaxScript::GetListenerText(), c.message) << c.what;
        EXPECT_EQ(map->DataBlock().positions, before.positions) << c.what;
        EXPECT_EQ(map->DataBlock().vertexCount, 12) << c.what;
        // The instance is still handed over, but the translation stopped before writing its
        // parameters, so the set count stays 0.
        EXPECT_EQ(frame[0].shader->GetParametersParamBlock()->Find("approx")->setCount, 0) << c.what;
    }
    scene.EndRender();

    // A hidden source hands mental ray no geometry shader.
    scene.object->pblock->SetValue(MentalRayObject::Hair, 0, reinterpret_cast<ReferenceTarget*>(scene.hairNode));
    scene.hairNode->Hide(true);
    // Unlike a missing or unsuitable source, a hidden one is turned away before an instance
    // exists, so there is neither a shader nor an entry in the list.
    EXPECT_EQ(scene.Translate(), nullptr);
    EXPECT_TRUE(scene.instances.empty());
}

TEST(MentalRayHair, RenderMovesTheNodeToTheOriginAndPutsEverythingBack)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    MrhScene scene(session);
    const Point3 placed = scene.objectNode->GetNodeTM(0).GetTrans();
    ASSERT_NE(placed, Point3(0.0f, 0.0f, 0.0f));

    // A whole render: the node at the origin while mental ray translates it, back once it ends.
    ASSERT_NE(scene.Translate(), nullptr);
    EXPECT_EQ(scene.objectNode->GetNodeTM(0).GetTrans(), Point3(0.0f, 0.0f, 0.0f));
    scene.EndRender();
    EXPECT_EQ(scene.objectNode->GetNodeTM(0).GetTrans(), placed);

    // Hidden nodes asking to be shown are shown, and translated, for the render only; the others
    // stay hidden and mental ray never meets them.
    const struct {
        int unhide;
        bool visibleDuring;
    } cases[] = {{1, true}, {0, false}};
    for (const auto& c : cases) {
        scene.object->pblock->SetValue(MentalRayObject::UnhideWhenRendering, 0, c.unhide);
        scene.objectNode->Hide(true);
        // The unhiding happens before mental ray collects its nodes; otherwise the node would be
        // visible during the render and still be missing from the frame.
        EXPECT_EQ(scene.Translate() != nullptr, c.visibleDuring) << c.unhide;
        EXPECT_EQ(!scene.objectNode->IsHidden(), c.visibleDuring) << c.unhide;
        scene.EndRender();
        EXPECT_TRUE(scene.objectNode->IsHidden()) << c.unhide;
        EXPECT_EQ(scene.objectNode->GetNodeTM(0).GetTrans(), placed) << c.unhide;
    }

    // An aborted render ends without RenderEnd: the post-render notification puts the node back
    // where it was and hides it again.
    scene.object->pblock->SetValue(MentalRayObject::UnhideWhenRendering, 0, 1);
    // The node is still hidden from the last case of the loop, so being visible after this
    // notification is its doing. Unhiding hangs on the notification and moving on RenderBegin, yet
    // the post-render notification has to undo both.
    BroadcastNotification(NOTIFY_PRE_RENDER);
    EXPECT_FALSE(scene.objectNode->IsHidden());
    EXPECT_EQ(scene.object->RenderBegin(0), 1);
    EXPECT_EQ(scene.objectNode->GetNodeTM(0).GetTrans(), Point3(0.0f, 0.0f, 0.0f));
    BroadcastNotification(NOTIFY_POST_RENDER);
    EXPECT_EQ(scene.objectNode->GetNodeTM(0).GetTrans(), placed);
    EXPECT_TRUE(scene.objectNode->IsHidden());

    // Without a node there is nothing to move.
    MentalRayObject* loose = MrhNewObject(*session.core);
    // A return of 0 tells that nothing was moved, against the 1 for the placed object above.
    // RenderEnd must likewise cope with having no node to restore.
    EXPECT_EQ(loose->RenderBegin(0), 0);
    EXPECT_EQ(loose->RenderEnd(0), 0);
    loose->DeleteThis();
}

}  // namespace

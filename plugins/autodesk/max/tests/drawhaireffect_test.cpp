// The draw-hair render effect as the host uses it: made from its descriptor, lit by the scene's
// lights, run by the host's renderer over a frame of the scene.

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/parallel.h"
#include "platform/max/core/notify.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/legacy/deepshadow.h"
#include "plugins/autodesk/max/legacy/drawhaireffect.h"
#include "plugins/autodesk/max/tests/hairrendertesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "platform/max/maxscript/listener.h"

namespace {

using strandobjects_testing::FillStraight;
using strandobjects_testing::HairOf;
using strandobjects_testing::PluginSession;

DrawHairEffect* NewDrawHair(Interface& core)
{
    return dynamic_cast<DrawHairEffect*>(
        static_cast<ReferenceTarget*>(core.CreateInstance(RENDER_EFFECT_CLASS_ID, DrawHairEffectClassId)));
}

// A light that remembers its shadow switch as its descriptor is made.
class SwitchRecordingLight : public GenLight {
public:
    SwitchRecordingLight() : GenLight(OMNI_LGT) {}
    ObjLightDesc* CreateLightDesc(INode* node, BOOL forceShadowBuf) override
    {
        shadowAtCreate = GetShadow();
        return GenLight::CreateLightDesc(node, forceShadowBuf);
    }
    int shadowAtCreate = -1;
};

// Three blue strands of 8 points standing 2 units apart before the host's camera (the renderer
// tests' front camera: world z up the picture, 10 pixels a unit at the strands), one omni light.
struct DrawHairScene {
    explicit DrawHairScene(PluginSession& session) : core(*session.core)
    {
        auto* hair = session.NewHair();
        FillStraight(*HairOf(hair), 3, 8, [](int s, int p) {
            return Tavrin::Geometry::Vector3(2.0f * s - 2.0f, 0.0f, float(p) - 3.0f);
        });
        hair->defaultRenderingProperties.SetEnabled(false);  // widths from the effect
        node = core.CreateObjectNode(hair, "Hair");
        node->SetWireColor(0xFF0000);
        key = core.CreateObjectNode(new GenLight(OMNI_LGT), "Key");
        key->SetNodeTM(0, TransMatrix(Point3(0.0f, -100.0f, 50.0f)));
        effect = NewDrawHair(core);
        effects.Append(effect);
        camera.cameraTM = Inverse(hairrender_testing::FrontCamera().worldToCam);
        camera.fov = 2.0f * std::atan(160.0f / 500.0f);
        camera.width = 320;
        camera.height = 240;
    }
    // A render of the frame; the effect's lists and settings as the test left them.
    void Render(EffectList* list)
    {
        std::string error;
        ASSERT_TRUE(RenderSceneFrame(core, 0, camera, list, bitmap, error)) << error;
    }
    BMM_Color_fl At(int x, int y)
    {
        BMM_Color_fl p;
        bitmap.GetPixels(x, y, 1, &p);
        return p;
    }
    // A quad facing the camera 10 units before the strands, over their lower half.
    INode* AddScreen()
    {
        TriObject* tri = CreateNewTriObject();
        tri->mesh.setNumVerts(4);
        tri->mesh.setVert(0, -4.0f, -10.0f, -4.0f);
        tri->mesh.setVert(1, 4.0f, -10.0f, -4.0f);
        tri->mesh.setVert(2, 4.0f, -10.0f, 0.5f);
        tri->mesh.setVert(3, -4.0f, -10.0f, 0.5f);
        tri->mesh.setNumFaces(2);
        tri->mesh.faces[0].setVerts(0, 1, 2);
        tri->mesh.faces[1].setVerts(0, 2, 3);
        INode* screen = core.CreateObjectNode(tri, "Screen");
        screen->SetWireColor(0x00FF00);
        return screen;
    }

    Interface& core;
    INode* node = nullptr;
    INode* key = nullptr;
    DrawHairEffect* effect = nullptr;
    EffectList effects;
    RenderCamera camera;
    Bitmap bitmap{320, 240};
};

TEST(DrawHairEffect, RegistrationBlockAndChannels)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ClassDesc* desc = session.core->GetDllDir().FindClass(RENDER_EFFECT_CLASS_ID, DrawHairEffectClassId);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->ClassName(), "Kv Hair Draw");
    EXPECT_STREQ(desc->InternalName(), "DrawHairEffect");
    EXPECT_STREQ(desc->Category(), "TAVRIN Kavrilon");
    DrawHairEffect* effect = NewDrawHair(*session.core);
    ASSERT_NE(effect, nullptr);
    EXPECT_STREQ(effect->GetName(), "Kv Hair Draw");
    IParamBlock2* block = effect->GetParamBlockByID(0);
    ASSERT_NE(block, nullptr);
    struct Default {
        ParamID id;
        const char* name;
        float value;
    };
    const Default defaults[] = {{2, "radius", 0.5f},       {5, "selfShad", 1},   {6, "mapSize", 512}, {7, "filtSize", 2},
                                {9, "coefficient", 1.0f},  {10, "recShad", 1},   {11, "AA", 1},       {12, "expImage", 1},
                                {13, "expZBuffer", 0},     {20, "expVelocity", 0}, {22, "occUse", 0}, {23, "occStart", -0.05f},
                                {24, "occEnd", 0.0f}};
    for (const Default& d : defaults) {
        const ParamDef* def = block->GetDesc()->GetParamDefByID(d.id);
        ASSERT_NE(def, nullptr) << d.name;
        EXPECT_STREQ(def->int_name.data(), d.name);
        const float value = def->type == TYPE_FLOAT ? block->GetFloat(d.id) : static_cast<float>(block->GetInt(d.id));
        EXPECT_FLOAT_EQ(value, d.value) << d.name;
    }
    EXPECT_EQ(block->GetDesc()->GetParamDefByID(8), nullptr);
    // The new effect's diameter curve falls from the root and its knots are in the block.
    EXPECT_FLOAT_EQ(effect->diameterCurve.Evaluate(0.0f), 1.0f);
    EXPECT_NEAR(effect->diameterCurve.Evaluate(0.6f), 0.4f, 1e-4f);
    EXPECT_GT(block->Count(DrawHairEffect::DiagData), 0);

    // Z and coverage always; the switches add UV, normal and velocity, not Z or coverage again.
    struct Channels {
        std::vector<ParamID> on;
        DWORD expected;
    };
    const Channels cases[] = {
        {{}, BMM_CHAN_Z | BMM_CHAN_COVERAGE},
        {{DrawHairEffect::ExpZBuffer, DrawHairEffect::ExpCoverage, DrawHairEffect::ExpImage}, BMM_CHAN_Z | BMM_CHAN_COVERAGE},
        {{DrawHairEffect::ExpUV}, BMM_CHAN_Z | BMM_CHAN_COVERAGE | BMM_CHAN_UV},
        {{DrawHairEffect::ExpNormal, DrawHairEffect::ExpVelocity}, BMM_CHAN_Z | BMM_CHAN_COVERAGE | BMM_CHAN_NORMAL | BMM_CHAN_VELOC},
    };
    for (const Channels& c : cases) {
        for (ParamID id : {DrawHairEffect::ExpImage, DrawHairEffect::ExpZBuffer, DrawHairEffect::ExpCoverage, DrawHairEffect::ExpUV,
                           DrawHairEffect::ExpNormal, DrawHairEffect::ExpVelocity})
            block->SetValue(id, 0, 0);
        for (ParamID id : c.on)
            block->SetValue(id, 0, 1);
        EXPECT_EQ(effect->GBufferChannelsRequired(0), c.expected) << c.on.size();
    }
    effect->DeleteThis();
}

TEST(DrawHairEffect, SavesItsSwitchAndLoadsWithoutIt)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairEffect* effect = NewDrawHair(*session.core);
    effect->SetActive(FALSE);
    ChunkWriter writer;
    ASSERT_EQ(effect->Save(&writer), IO_OK);
    DrawHairEffect* loaded = NewDrawHair(*session.core);
    ChunkReader reader(writer.Bytes());
    ASSERT_EQ(loaded->Load(&reader), IO_OK);
    reader.RunPostLoadCallbacks();
    EXPECT_FALSE(loaded->Active(0));
    // Without the chunk (an older scene) it loads switched on, its curve from the block.
    DrawHairEffect* bare = NewDrawHair(*session.core);
    ChunkReader empty(std::span<const uint8_t>{});
    ASSERT_EQ(bare->Load(&empty), IO_OK);
    empty.RunPostLoadCallbacks();
    EXPECT_TRUE(bare->Active(0));
    EXPECT_FLOAT_EQ(bare->diameterCurve.Evaluate(0.0f), 1.0f);
    for (DrawHairEffect* e : {effect, loaded, bare})
        e->DeleteThis();
}

TEST(DrawHairEffect, ScriptsFillItsListsThroughKavrRender)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairScene scene(session);
    auto* mixin = static_cast<FPMixinInterface*>(reinterpret_cast<FPInterface*>(scene.effect->GetInterface(KavrRenderInterfaceId)));
    ASSERT_NE(mixin, nullptr);
    FPInterfaceDesc* desc = mixin->GetDesc();
    ASSERT_NE(desc, nullptr);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    FPValue result;
    // By the published names, so the table and the dispatcher agree.
    const wchar_t* names[] = {L"AddHair", L"RemoveHair", L"AddLightExcl", L"RemoveLightExcl"};
    const auto call = [&](FunctionID id, INode* node) {
        FPParams params{FPValue(TYPE_INODE, node)};
        return id < 4 ? mixin->Invoke(std::wstring_view(names[id]), 0, result, &params) : mixin->Invoke(id, 0, result, &params);
    };
    // Added unchecked, twice; removed wherever it stands.
    EXPECT_EQ(call(KavrRenderInterface::AddHairId, scene.node), FPS_OK);
    EXPECT_EQ(call(KavrRenderInterface::AddHairId, scene.key), FPS_OK);
    EXPECT_EQ(call(KavrRenderInterface::AddHairId, scene.node), FPS_OK);
    EXPECT_EQ(block->Count(DrawHairEffect::HairObjects), 3);
    EXPECT_EQ(call(KavrRenderInterface::RemoveHairId, scene.node), FPS_OK);
    ASSERT_EQ(block->Count(DrawHairEffect::HairObjects), 1);
    EXPECT_EQ(block->GetINode(DrawHairEffect::HairObjects, 0, 0), scene.key);
    EXPECT_EQ(call(KavrRenderInterface::AddLightExclId, scene.key), FPS_OK);
    EXPECT_EQ(block->Count(DrawHairEffect::LightExclude), 1);
    EXPECT_EQ(call(KavrRenderInterface::RemoveLightExclId, scene.key), FPS_OK);
    EXPECT_EQ(block->Count(DrawHairEffect::LightExclude), 0);
    EXPECT_EQ(call(4, scene.node), FPS_NO_SUCH_FUNCTION);
    FPParams none;
    EXPECT_ANY_THROW(mixin->Invoke(KavrRenderInterface::AddHairId, 0, result, &none));
    // The list box's validator takes hair once and nothing else.
    PB2Value v;
    v.r = scene.node;
    const ParamDef* def = block->GetDesc()->GetParamDefByID(DrawHairEffect::HairObjects);
    ASSERT_NE(def->validator, nullptr);
    EXPECT_TRUE(def->validator->Validate(v, scene.effect, DrawHairEffect::HairObjects, 0));
    v.r = scene.key;
    EXPECT_FALSE(def->validator->Validate(v));
}

TEST(DrawHairEffect, CollectsTheSwitchedOnLightsItDoesNotExclude)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairScene scene(session);
    auto* off = new GenLight(OMNI_LGT);
    off->SetUseLight(FALSE);
    session.core->CreateObjectNode(off, "Off");
    INode* excluded = session.core->CreateObjectNode(new GenLight(DIRECT_LGT), "Excluded");
    session.core->CreateObjectNode(new SkyLight(), "Sky");
    auto* recording = new SwitchRecordingLight();
    recording->SetShadow(TRUE);
    INode* child = session.core->CreateNode("Fill", scene.node);
    child->SetObjectRef(recording);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    scene.effect->AddLightExcl(excluded);

    scene.effect->SetActive(FALSE);
    EXPECT_EQ(scene.effect->RenderBegin(0), 0);
    EXPECT_TRUE(scene.effect->collectedLights.empty());
    scene.effect->RenderEnd(0);
    EXPECT_EQ(recording->shadowAtCreate, -1);

    scene.effect->SetActive(TRUE);
    block->SetValue(DrawHairEffect::RecShad, 0, 0);
    scene.effect->RenderBegin(0);
    ASSERT_EQ(scene.effect->collectedLights.size(), 2u);
    // Depth first: the hair node's child before the next top-level node.
    EXPECT_EQ(scene.effect->collectedLights[0].first, child);
    EXPECT_EQ(scene.effect->collectedLights[1].first, scene.key);
    EXPECT_EQ(scene.effect->lightDescs.size(), 2u);
    EXPECT_EQ(recording->shadowAtCreate, 0);  // made without shadows
    EXPECT_EQ(recording->GetShadow(), TRUE);  // and the switch put back

    // Each frame tells the descriptors where the camera is.
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc);
    const Point3 keyInCamera = Point3(0.0f, -100.0f, 50.0f) * rc.worldToCam;
    EXPECT_NEAR(Length(scene.effect->collectedLights[1].second->LightPosition() - keyInCamera), 0.0f, 1e-3f);
    {
        // A frame without its context is reported, not thrown into the render.
        MaxScript::ClearListener();
        EXPECT_NO_THROW(BroadcastNotification(NOTIFY_PRE_RENDERFRAME, nullptr));
        EXPECT_NE(MaxScript::GetListenerText().find(L"Kv Hair Draw: frame begin failed"), std::wstring::npos)
            << MaxScript::GetListenerText();
    }
    scene.effect->RenderEnd(0);
    EXPECT_TRUE(scene.effect->collectedLights.empty());
    // Unregistered: a later frame reaches nothing of this effect.
    EXPECT_NO_THROW(BroadcastNotification(NOTIFY_PRE_RENDERFRAME, nullptr));
}

TEST(DrawHairEffect, PaintsTheListedHairIntoTheRenderedFrame)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairScene scene(session);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    block->SetValue(DrawHairEffect::Radius, 0, 0.3f);
    block->SetValue(DrawHairEffect::ExpZBuffer, 0, 1);
    block->SetValue(DrawHairEffect::SelfShad, 0, 0);

    // An empty list leaves the frame as the renderer made it.
    scene.Render(&scene.effects);
    Bitmap plain(320, 240);
    std::string error;
    ASSERT_TRUE(RenderSceneFrame(scene.core, 0, scene.camera, nullptr, plain, error)) << error;
    for (int y = 0; y < 240; ++y)
        ASSERT_EQ(std::memcmp(scene.bitmap.Row(y), plain.Row(y), 320 * sizeof(BMM_Color_fl)), 0) << y;

    scene.effect->AddHair(scene.node);
    scene.Render(&scene.effects);
    // World (0, 0, 1) lands on pixel (160, 110) as in the renderer tests' camera.
    const BMM_Color_fl hair = scene.At(160, 110);
    EXPECT_GT(hair.a, 0.9f);
    EXPECT_GT(hair.b, 0.3f);
    EXPECT_LT(hair.r, 0.5f * hair.b);
    EXPECT_EQ(scene.At(150, 110).a, 0.0f);
    GBuffer& g = *scene.bitmap.GetGBuffer();
    EXPECT_NEAR(g.Z()[110 * 320 + 160], -50.0f, 1e-3f);
    EXPECT_FLOAT_EQ(g.Z()[110 * 320 + 150], GBUFFER_FAR_Z);

    // A mesh in front hides the hair's lower half and keeps its own depth.
    scene.AddScreen();
    scene.Render(&scene.effects);
    const BMM_Color_fl hidden = scene.At(160, 140);
    EXPECT_GT(hidden.g, 0.05f);
    EXPECT_EQ(hidden.b, 0.0f);
    EXPECT_NEAR(g.Z()[140 * 320 + 160], -40.0f, 1e-3f);
    EXPECT_GT(scene.At(160, 100).b, 0.3f);  // above the screen the hair is drawn
    // The segment crossing the screen's top edge (row 113.75) is in view at one end only: its
    // quad stops at the screen.
    EXPECT_GT(scene.At(160, 111).b, 0.3f);
    for (int y = 115; y <= 119; ++y) {
        EXPECT_EQ(scene.At(160, y).b, 0.0f) << y;
    }
}

// The scene's render effects go into its file with their node lists and switches (kvmax's render
// tests render the scenes read back); a merge leaves the current list alone, a reset empties it.
TEST(DrawHairEffect, ASavedSceneKeepsItsEffectsWithTheirListsAndSwitches)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairScene scene(session);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    block->SetValue(DrawHairEffect::SelfShad, 0, 0);
    scene.effect->AddHair(scene.node);
    EffectList& listed = GetSceneRenderEffects();
    listed.Append(scene.effect);
    DrawHairEffect* off = NewDrawHair(scene.core);
    off->SetActive(FALSE);
    off->GetParamBlockByID(0)->SetValue(DrawHairEffect::Radius, 0, 3.0f);
    listed.Append(off);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(scene.core, bytes), IO_OK);
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(scene.core, bytes, error), IO_OK) << error;
    ASSERT_EQ(listed.Count(), 2);
    auto* loaded = dynamic_cast<DrawHairEffect*>(listed.Get(0));
    ASSERT_NE(loaded, nullptr);
    IParamBlock2* loadedBlock = loaded->GetParamBlockByID(0);
    ASSERT_EQ(loadedBlock->Count(DrawHairEffect::HairObjects), 1);
    INode* hair = scene.core.GetINodeByName("Hair");
    ASSERT_NE(hair, nullptr);
    EXPECT_EQ(loadedBlock->GetINode(DrawHairEffect::HairObjects, 0, 0), hair) << "the list names the loaded node";
    EXPECT_EQ(loadedBlock->GetInt(DrawHairEffect::SelfShad, 0), 0);
    EXPECT_TRUE(loaded->Active(0));
    auto* second = dynamic_cast<DrawHairEffect*>(listed.Get(1));
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->Active(0)) << "the switched-off effect stays off";
    EXPECT_FLOAT_EQ(second->GetParamBlockByID(0)->GetFloat(DrawHairEffect::Radius, 0), 3.0f);

    ASSERT_EQ(MergeSceneFromBytes(scene.core, bytes, error), IO_OK) << error;
    EXPECT_EQ(listed.Count(), 2);
    EXPECT_EQ(listed.Get(0), loaded) << "a merge brings no render effects";
    scene.core.ResetScene();
    EXPECT_EQ(listed.Count(), 0);
}

// Hair without render records of its own takes the effect's radius times its thickness map: a map
// of a quarter's grey draws the strands a quarter as wide, a black one draws nothing.
TEST(DrawHairEffect, TheThicknessMapScalesTheWidthOfHairWithoutRecords)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairScene scene(session);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    block->SetValue(DrawHairEffect::Radius, 0, 0.4f);
    block->SetValue(DrawHairEffect::SelfShad, 0, 0);
    scene.effect->AddHair(scene.node);
    // Hair pixels across row 110, which crosses the three strands.
    const auto width = [&] {
        scene.Render(&scene.effects);
        int covered = 0;
        for (int x = 0; x < 320; ++x)
            covered += scene.At(x, 110).b > 0.05f ? 1 : 0;
        return covered;
    };
    const int full = width();
    ASSERT_GE(full, 3 * 4) << "three strands, several pixels wide each";
    const auto grey = [&](float value) {
        auto* map = new GradientTexmap();
        map->start = map->end = AColor(value, value, value, 1.0f);
        block->SetValue(DrawHairEffect::ThicknessMap, 0, static_cast<ReferenceTarget*>(map));
        return width();
    };
    const int quarter = grey(0.25f);
    EXPECT_GT(quarter, 0);
    EXPECT_LT(quarter, full / 2) << "the map thins the strands";
    EXPECT_EQ(grey(1.0f), full) << "a white map leaves the widths";
    EXPECT_EQ(grey(0.0f), 0) << "a black map leaves no hair";
}

// Spot and directional lights shadow the hair with itself; an omni light, or a spot shadowing
// through deep shadow maps, leaves the hair as it is without self-shadowing.
TEST(DrawHairEffect, OmniAndDeepShadowLightsCastNoSelfShadow)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairScene scene(session);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    block->SetValue(DrawHairEffect::Radius, 0, 0.3f);
    scene.effect->AddHair(scene.node);
    const auto frame = [&](int selfShadow) {
        block->SetValue(DrawHairEffect::SelfShad, 0, selfShadow);
        scene.Render(&scene.effects);
        std::vector<float> values;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const BMM_Color_fl p = scene.At(x, y);
                values.insert(values.end(), {p.r, p.g, p.b});
            }
        return values;
    };
    EXPECT_EQ(frame(1), frame(0)) << "the omni light";

    // A spot from the side, along +x: the strand at x = -2 stands before the other two.
    auto* spot = new GenLight(SPOT_LGT);
    spot->SetHotspot(60.0f);
    spot->SetFallsize(90.0f);
    scene.core.CreateObjectNode(spot, "Side")
        ->SetNodeTM(0, Matrix3(Point3(0, -1, 0), Point3(0, 0, 1), Point3(-1, 0, 0), Point3(-100, 0, 0)));
    EXPECT_NE(frame(1), frame(0)) << "the spot light shadows the hair";
    auto* deep = static_cast<ShadowType*>(
        static_cast<ReferenceTarget*>(scene.core.CreateInstance(SHADOW_TYPE_CLASS_ID, DeepShadowClassId)));
    ASSERT_NE(deep, nullptr);
    spot->SetShadowGenerator(deep);
    spot->SetShadow(TRUE);
    EXPECT_EQ(frame(1), frame(0)) << "the deep shadow maps do the spot's hair shadows";
}

// A directional light from the side, along +x, its falloff 10 units wide: the strand at x = -2
// shadows the two behind it, and a wider falloff spreads the same hair over fewer map pixels.
TEST(DrawHairEffect, ADirectionalLightCastsSelfShadowOverItsFalloff)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairScene scene(session);
    scene.core.DeleteNode(scene.key);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    block->SetValue(DrawHairEffect::Radius, 0, 0.3f);
    scene.effect->AddHair(scene.node);
    auto* sun = new GenLight(DIRECT_LGT);
    sun->SetHotspot(9.0f);
    sun->SetFallsize(10.0f);
    scene.core.CreateObjectNode(sun, "Sun")
        ->SetNodeTM(0, Matrix3(Point3(0, -1, 0), Point3(0, 0, 1), Point3(-1, 0, 0), Point3(-100, 0, 0)));
    const auto strand = [&](int selfShadow, int column) {
        block->SetValue(DrawHairEffect::SelfShad, 0, selfShadow);
        scene.Render(&scene.effects);
        float brightest = 0.0f;
        for (int x = column - 3; x <= column + 3; ++x)
            brightest = std::max(brightest, scene.At(x, 120).b);
        return brightest;
    };
    const float frontLit = strand(0, 140), middleLit = strand(0, 160), backLit = strand(0, 180);
    ASSERT_GT(middleLit, 0.05f);
    EXPECT_NEAR(strand(1, 140), frontLit, 0.02f * frontLit) << "nothing lies before the front strand";
    EXPECT_LT(strand(1, 160), 0.8f * middleLit);
    EXPECT_LT(strand(1, 180), 0.8f * backLit);
}

TEST(DrawHairEffect, ListedNodesThatHoldNoHairAreLeftOut)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairScene scene(session);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    block->SetValue(DrawHairEffect::Radius, 0, 0.3f);
    block->SetValue(DrawHairEffect::ExpVelocity, 0, 1);
    block->SetValue(DrawHairEffect::SelfShad, 0, 0);
    INode* screen = scene.AddScreen();
    screen->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, -50.0f)));  // out of the picture
    auto* gone = session.NewHair();
    FillStraight(*HairOf(gone), 2, 4);
    INode* goneNode = session.core->CreateObjectNode(gone, "Gone");
    scene.effect->AddHair(screen);
    scene.effect->AddHair(goneNode);
    scene.effect->AddHair(scene.node);
    session.core->DeleteNode(goneNode);
    MaxScript::ClearListener();
    scene.Render(&scene.effects);
    EXPECT_GT(scene.At(160, 110).b, 0.3f);
    EXPECT_NE(MaxScript::GetListenerText().find(L"'Screen' holds no hair"), std::wstring::npos) << MaxScript::GetListenerText();
}

// A dense groom, thin and wide strands crossing many rows, self-shadowed under a directional light,
// with its depth and normals: the same bytes on one thread and on four.
TEST(DrawHairEffect, TheSamePictureOnOneThreadAndOnFour)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DrawHairScene scene(session);
    auto* dense = session.NewHair();
    FillStraight(*HairOf(dense), 900, 8, [](int s, int p) {
        const float x = 0.01f * float(s % 300) - 1.5f, lean = 0.4f * std::sin(0.3f * float(s));
        return Tavrin::Geometry::Vector3(x + lean * float(p) / 7.0f, -0.002f * float(s), 0.9f * float(p) - 3.5f);
    });
    dense->defaultRenderingProperties.SetEnabled(false);
    INode* denseNode = scene.core.CreateObjectNode(dense, "Dense");
    auto* sun = new GenLight(DIRECT_LGT);
    sun->SetHotspot(9.0f);
    sun->SetFallsize(10.0f);
    scene.core.CreateObjectNode(sun, "Sun")
        ->SetNodeTM(0, Matrix3(Point3(0, -1, 0), Point3(0, 0, 1), Point3(-1, 0, 0), Point3(-100, 0, 0)));
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    block->SetValue(DrawHairEffect::Radius, 0, 0.04f);
    block->SetValue(DrawHairEffect::SelfShad, 0, 1);
    block->SetValue(DrawHairEffect::ExpZBuffer, 0, 1);
    block->SetValue(DrawHairEffect::ExpNormal, 0, 1);
    block->SetValue(DrawHairEffect::ExpCoverage, 0, 1);
    scene.effect->AddHair(scene.node);  // wide: more than a pixel across
    scene.effect->AddHair(denseNode);
    const auto render = [&](unsigned threads, std::vector<char>& bytes) {
        Tavrin::LimitParallelThreads(threads);
        scene.Render(&scene.effects);
        Tavrin::LimitParallelThreads(0);
        bytes.clear();
        for (int y = 0; y < 240; ++y) {
            const char* row = reinterpret_cast<const char*>(scene.bitmap.Row(y));
            bytes.insert(bytes.end(), row, row + 320 * sizeof(BMM_Color_fl));
        }
        GBuffer* g = scene.bitmap.GetGBuffer();
        ASSERT_NE(g, nullptr);
        ASSERT_NE(g->Z(), nullptr);
        ASSERT_NE(g->Normal(), nullptr);
        const char* z = reinterpret_cast<const char*>(g->Z());
        const char* normal = reinterpret_cast<const char*>(g->Normal());
        bytes.insert(bytes.end(), z, z + 320 * 240 * sizeof(float));
        bytes.insert(bytes.end(), normal, normal + 320 * 240 * sizeof(ULONG));
    };
    std::vector<char> one, four;
    render(1, one);
    render(4, four);
    ASSERT_EQ(one.size(), four.size());
    EXPECT_TRUE(one == four);
    // The hair is there: many pixels differ from the frame without the effect.
    Bitmap plain(320, 240);
    std::string error;
    ASSERT_TRUE(RenderSceneFrame(scene.core, 0, scene.camera, nullptr, plain, error)) << error;
    int painted = 0;
    for (int y = 0; y < 240; ++y)
        painted += std::memcmp(plain.Row(y), one.data() + static_cast<size_t>(y) * 320 * sizeof(BMM_Color_fl), 320 * sizeof(BMM_Color_fl)) != 0;
    EXPECT_GT(painted, 60);
}

}  // namespace

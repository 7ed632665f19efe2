// The accurate ray-trace hair effect and the hair shadow types as the host uses them: made from
// their descriptors in the loaded plug-in, put in a render's atmospherics and on a spot light,
// rendered by the host's renderer, and asked directly the way the renderer asks them.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/parallel.h"
#include "platform/max/core/notify.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/render/atmospheric.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"
#include "plugins/autodesk/max/commonimplementation.h"
#include "plugins/autodesk/max/legacy/kavrraytrace.h"
#include "plugins/autodesk/max/legacy/kavrraytraceex.h"
#include "platform/max/core/hitbyname.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/legacy/kavrshadow.h"
#include "plugins/autodesk/max/legacy/shaders/hairshaders.h"
#include "platform/max/render/shader.h"
#include "platform/max/render/stdmat.h"
#include "plugins/autodesk/max/tests/hairrendertesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::FillStraight;
using strandobjects_testing::HairOf;
using strandobjects_testing::PluginSession;
using Tavrin::Geometry::Vector3;

KavrRayTraceEx* NewAccurate(Interface& core)
{
    return dynamic_cast<KavrRayTraceEx*>(static_cast<ReferenceTarget*>(core.CreateInstance(ATMOSPHERIC_CLASS_ID, KavrRayTraceExClassId)));
}

// What the renderer hands an atmospheric: the pixel and the camera, world conversions.
class AccurateRayContext : public ShadeContext {
public:
    Class_ID ClassID() override { return Class_ID(0x51AD0101, 0); }
    IPoint2 ScreenCoord() override { return IPoint2(160, 120); }
    Point3 P() override { return point; }
    Point3 PointTo(const Point3& p, int space) override { return space == REF_WORLD ? p * globContext->camToWorld : p; }
    Point3 PointFrom(const Point3& p, int space) override { return space == REF_WORLD ? p * globContext->worldToCam : p; }
    Point3 VectorFrom(const Point3& p, int space) override
    {
        return space == REF_WORLD ? VectorTransform(globContext->worldToCam, p) : p;
    }
    Point3 point;
};

// Upright red strands of 8 points at world y = 0 before the front camera (a unit is 10 pixels),
// one spot light at the camera.
struct AccurateScene {
    explicit AccurateScene(PluginSession& session, int strands = 3, Vector3 (*at)(int, int) = nullptr) : core(*session.core)
    {
        hair = session.NewHair();
        if (at == nullptr)
            at = [](int s, int p) { return Vector3(2.0f * s - 2.0f, 0.0f, float(p) - 3.0f); };
        FillStraight(*HairOf(hair), strands, 8, at);
        hair->defaultRenderingProperties.SetEnabled(false);
        node = core.CreateObjectNode(hair, "Hair");
        node->SetWireColor(0x0000FF);
        light = new GenLight(SPOT_LGT);
        light->SetHotspot(80.0f);
        light->SetFallsize(90.0f);
        key = core.CreateObjectNode(light, "Key");
        key->SetNodeTM(0, Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(0, -50, 0)));
        effect = NewAccurate(core);
        list.Append(effect);
        effect->AddHair(node);
        effect->pblock->SetValue(KavrRayTraceEx::Radius, 0, 0.2f);
        rc = hairrender_testing::FrontCamera();
        camera.cameraTM = rc.camToWorld;
        camera.fov = 2.0f * std::atan(160.0f / 500.0f);
        camera.width = 320;
        camera.height = 240;
    }
    void Render()
    {
        std::string error;
        ASSERT_TRUE(RenderSceneFrame(core, 0, camera, nullptr, &list, bitmap, error)) << error;
    }
    // The frame prepared as the renderer prepares it, without rendering.
    void Prepare()
    {
        effect->RenderBegin(0);
        BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc);
    }

    Interface& core;
    Tavrin::Plugins::Autodesk::Max::Kavrilon::HairObject* hair = nullptr;
    INode* node = nullptr;
    INode* key = nullptr;
    GenLight* light = nullptr;
    KavrRayTraceEx* effect = nullptr;
    AtmosphereList list;
    RenderGlobalContext rc;
    RenderCamera camera;
    Bitmap bitmap{320, 240};
};

TEST(KavrRayTraceEx, RegistrationAndItsBlock)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    ClassDesc* desc = session.core->GetDllDir().FindClass(ATMOSPHERIC_CLASS_ID, KavrRayTraceExClassId);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->ClassName(), "Kv Hair Raytrace Accurate");
    EXPECT_STREQ(desc->Category(), "TAVRIN Kavrilon");
    KavrRayTraceEx* effect = NewAccurate(*session.core);
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(effect->pblock, nullptr);
    EXPECT_EQ(effect->GetName(), MSTR("Kv Hair Raytrace Accurate"));
    EXPECT_EQ(effect->pblock->GetInt(KavrRayTraceEx::LeafSegs), 10);
    EXPECT_EQ(effect->pblock->GetInt(KavrRayTraceEx::MaxDepth), 1000);
    EXPECT_FLOAT_EQ(effect->pblock->GetFloat(KavrRayTraceEx::LeafSize), 20.0f);
    EXPECT_EQ(effect->pblock->GetInt(KavrRayTraceEx::ColInt), 10000);
    EXPECT_EQ(effect->pblock->GetInt(KavrRayTraceEx::NodeTimeout), 5000);
    EXPECT_FLOAT_EQ(effect->pblock->GetFloat(KavrRayTraceEx::Radius), 0.5f);
    EXPECT_NE(effect->GetInterface(KavrRenderInterfaceId), nullptr);
    // Both rollouts open from the string table and dialog resources.
    AtmosParamDlg* dialog = effect->CreateParamDialog(nullptr);
    ASSERT_NE(dialog, nullptr);
    dialog->DeleteThis();
    for (const Class_ID& id : {KavrShadowClassId, KavrRTShadowClassId}) {
        ClassDesc* shadow = session.core->GetDllDir().FindClass(SHADOW_TYPE_CLASS_ID, id);
        ASSERT_NE(shadow, nullptr);
        auto* type = dynamic_cast<KavrShadowTypeBase*>(static_cast<ReferenceTarget*>(session.core->CreateInstance(SHADOW_TYPE_CLASS_ID, id)));
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->pblock->GetInt(KavrShadowTypeBase::ObjObj), id == KavrRTShadowClassId ? 1 : 0);
        EXPECT_EQ(type->GetMapSize(0), 512);
        ShadowParamDlg* panel = type->CreateShadowParamDlg(session.core);
        ASSERT_NE(panel, nullptr);
        const int before = static_cast<int>(CommandPanelRollups().size());
        EXPECT_GE(before, 2);
        panel->DeleteThis();
        EXPECT_EQ(static_cast<int>(CommandPanelRollups().size()), before - 2);
        EXPECT_EQ(type->dialog, nullptr);
        type->DeleteThis();
    }
    effect->DeleteThis();
}

TEST(KavrRayTraceEx, RendersTheHairOverTheFrameAndLetsItsRenderDataGo)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    AccurateScene scene(session);
    scene.Render();
    // The middle strand at x = 0 covers the picture's middle column; between strands is black.
    const BMM_Color_fl onHair = scene.bitmap.Row(120)[160];
    EXPECT_GT(onHair.r, 0.05f);
    EXPECT_GT(onHair.r, 2.0f * onHair.b);  // the shared material's brown hair, not the blue wire colour
    EXPECT_GT(onHair.a, 0.9f);
    EXPECT_EQ(scene.bitmap.Row(120)[170].r, 0.0f);
    EXPECT_EQ(scene.bitmap.Row(120)[170].a, 0.0f);
    EXPECT_EQ(scene.node->GetRenderData(), nullptr);
    EXPECT_TRUE(scene.effect->collectedLights.empty());

    // Lights: switched off or excluded get no descriptor; the render's descriptor of the key.
    auto* off = new GenLight(OMNI_LGT);
    off->SetUseLight(FALSE);
    scene.core.CreateObjectNode(off, "Off");
    INode* excluded = scene.core.CreateObjectNode(new GenLight(OMNI_LGT), "Excluded");
    scene.effect->AddLightExcl(excluded);
    scene.Prepare();
    ASSERT_EQ(scene.effect->collectedLights.size(), 0u);  // no render: the lights carry no descriptors
    scene.effect->RenderEnd(0);
    ObjLightDesc* keyDesc = scene.light->CreateLightDesc(scene.key);
    scene.key->SetRenderData(keyDesc);
    scene.Prepare();
    ASSERT_EQ(scene.effect->collectedLights.size(), 1u);
    EXPECT_EQ(scene.effect->collectedLights[0].first, scene.key);
    EXPECT_EQ(scene.effect->lightDescs[0], keyDesc);
    scene.effect->RenderEnd(0);
    scene.key->SetRenderData(nullptr);
    keyDesc->DeleteThis();
}

// The node's material shades its hair: a green hair material, the same as the first sub-material
// of a Multi/Sub-Object material, and a Standard material without a hair shader lit as a surface.
TEST(KavrRayTraceEx, TheNodesMaterialShadesItsHair)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    AccurateScene scene(session);
    scene.Prepare();
    KavrRayTraceExData* data = scene.effect->DataOf(scene.node);
    ASSERT_NE(data, nullptr);
    Mtl* shared = data->tracer.material;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->ClassID(), StandardMaterialClassId);
    EXPECT_EQ(data->tracer.hairShader, 1);
    scene.effect->RenderEnd(0);

    StdMat2* green = NewStandardMaterial();
    ASSERT_TRUE(green->SwitchShader(KavrCheapClassId));
    green->GetShader()->SetDiffuseClr(Color(0.1f, 0.9f, 0.1f), 0);
    green->SetShinStr(0.0f, 0);  // no white highlight over the colour
    scene.node->SetMtl(green);
    scene.Render();
    const BMM_Color_fl own = scene.bitmap.Row(120)[160];
    EXPECT_GT(own.g, 0.05f);
    EXPECT_GT(own.g, 2.0f * own.r);
    EXPECT_GT(own.g, 2.0f * own.b);
    scene.Prepare();
    EXPECT_EQ(scene.effect->DataOf(scene.node)->tracer.material, green);
    EXPECT_EQ(scene.effect->DataOf(scene.node)->tracer.hairShader, 1);
    scene.effect->RenderEnd(0);

    Mtl* multi = NewMultiMaterial(2);
    multi->SetSubMtl(0, green);
    scene.node->SetMtl(multi);
    scene.Render();
    const BMM_Color_fl sub = scene.bitmap.Row(120)[160];
    EXPECT_FLOAT_EQ(sub.g, own.g);
    scene.Prepare();
    EXPECT_EQ(scene.effect->DataOf(scene.node)->tracer.hairShader, 1);
    scene.effect->RenderEnd(0);

    // No hair shader: shaded as a surface whose normal faces the camera across the strand.
    scene.node->SetMtl(NewStandardMaterial());
    scene.Prepare();
    EXPECT_EQ(scene.effect->DataOf(scene.node)->tracer.hairShader, 0);
    scene.effect->RenderEnd(0);
    scene.Render();
    EXPECT_GT(scene.bitmap.Row(120)[160].g, 0.05f);
    EXPECT_EQ(scene.bitmap.Row(120)[160].r, scene.bitmap.Row(120)[160].g);
}

TEST(KavrRayTraceEx, RenderDataFollowsTheFrameAndNeverOutlivesTheRender)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    AccurateScene scene(session);
    // Hidden from the start: no data at all.
    scene.node->Hide(true);
    scene.Prepare();
    EXPECT_EQ(scene.node->GetRenderData(), nullptr);
    scene.effect->RenderEnd(0);
    scene.node->Hide(false);

    // Hidden after it got data: RenderEnd still takes it.
    scene.Prepare();
    ASSERT_NE(scene.effect->DataOf(scene.node), nullptr);
    scene.node->Hide(true);
    scene.effect->RenderEnd(0);
    EXPECT_EQ(scene.node->GetRenderData(), nullptr);
    scene.node->Hide(false);

    // A node whose object stops converting loses the earlier frame's tracer at the next frame.
    scene.Prepare();
    ASSERT_NE(scene.effect->DataOf(scene.node), nullptr);
    scene.node->SetObjectRef(CreateNewTriObject());
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &scene.rc);
    EXPECT_EQ(scene.node->GetRenderData(), nullptr);
    scene.effect->RenderEnd(0);

    // A failed frame (no render context) is reported, not thrown, and leaves no hair.
    scene.effect->RenderBegin(0);
    EXPECT_NO_THROW(BroadcastNotification(NOTIFY_PRE_RENDERFRAME, nullptr));
    EXPECT_EQ(scene.node->GetRenderData(), nullptr);
    scene.effect->RenderEnd(0);
}

TEST(KavrRayTraceEx, ShadeCompositesEveryHitAndSkipsItsOwnShadingRays)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // 150 strands one behind the other along the camera's axis, 0.1 apart from 50 units away.
    AccurateScene scene(session, 150, [](int s, int p) { return Vector3(0.0f, 0.1f * s, float(p) - 3.0f); });
    scene.effect->pblock->SetValue(KavrRayTraceEx::Radius, 0, 0.05f);
    scene.Prepare();
    ASSERT_NE(scene.effect->DataOf(scene.node), nullptr);
    AccurateRayContext sc;
    sc.globContext = &scene.rc;
    Color colour(0.25f, 0.5f, 0.75f), trans(1.0f, 1.0f, 1.0f);
    // Through (0, 0.5, -50): each strand crossed through its axis inside a segment.
    scene.effect->Shade(sc, Point3(0, 0, 0), Point3(0, 1, -100), colour, trans, TRUE);
    // 1 - coverage for each, all 150 of them; the radius tapers by the diameter curve between
    // vertices 3 and 4 of 8, crossed at z = depth / 100.
    double expected = 1.0;
    for (int s = 0; s < 150; ++s) {
        const float depth = 50.0f + 0.1f * s, h = depth / 100.0f;
        const float r = 0.05f * ((1.0f - h) * scene.effect->diameterCurve.Evaluate(3.0f / 7.0f) +
                                 h * scene.effect->diameterCurve.Evaluate(4.0f / 7.0f));
        expected *= 1.0 - KvHairCoverage(500.0f * r / depth, 0.0f);
    }
    EXPECT_NEAR(trans.r / expected, 1.0, 1e-2);
    EXPECT_EQ(trans.r, trans.b);

    // The plug-in's own shading context below depth 5 gets no hair; at 5 it does.
    for (int depth : {0, 4, 5}) {
        Tavrin::Plugins::Autodesk::Max::ShadeContext own;
        own.globContext = &scene.rc;
        own.depth = depth;
        Color c(0.25f, 0.5f, 0.75f), t(1.0f, 1.0f, 1.0f);
        scene.effect->Shade(own, Point3(0, 0, 0), Point3(0, 1, -100), c, t, TRUE);
        EXPECT_EQ(t.r < 1.0f, depth >= 5) << depth;
    }
    scene.effect->RenderEnd(0);
}

TEST(KavrRayTraceEx, AStrandCrossedAtAJointIsCompositedOnce)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // One strand; the ray passes through its vertex 3 (z = 0), where two segments meet.
    AccurateScene scene(session, 1, [](int, int p) { return Vector3(0.0f, 0.0f, float(p) - 3.0f); });
    scene.effect->pblock->SetValue(KavrRayTraceEx::Radius, 0, 0.05f);
    scene.Prepare();
    AccurateRayContext sc;
    sc.globContext = &scene.rc;
    Color colour(0.0f, 0.0f, 0.0f), trans(1.0f, 1.0f, 1.0f);
    scene.effect->Shade(sc, Point3(0, 0, 0), Point3(0, 0, -100), colour, trans, TRUE);
    // Through its axis: the coverage once (twice would leave its square).
    const float Y = 500.0f * 0.05f * scene.effect->diameterCurve.Evaluate(3.0f / 7.0f) / 50.0f;
    EXPECT_GT(KvHairCoverage(Y, 0.0f), 0.1f);
    EXPECT_NEAR(trans.r, 1.0f - KvHairCoverage(Y, 0.0f), 1e-3f);
    scene.effect->RenderEnd(0);
}

// One strand before a wall 60 units from the camera, lit by a spot light with a shadow type from
// 10 units left of the camera: the strand's shadow falls on the wall at x = 2.
struct HairShadowScene {
    // strands > 1: a row of leaning strands before the wall, the first where the single one stands.
    HairShadowScene(PluginSession& session, const Class_ID& typeId, int strands = 1) : core(*session.core)
    {
        hair = session.NewHair();
        FillStraight(*HairOf(hair), strands, 8, [](int s, int p) {
            return Vector3(0.25f * float(s) + 0.05f * float(s % 3) * float(p), 0.0f, float(p) - 3.0f);
        });
        hair->defaultRenderingProperties.SetEnabled(false);
        node = core.CreateObjectNode(hair, "Hair");
        TriObject* tri = CreateNewTriObject();
        tri->mesh.setNumVerts(4);
        tri->mesh.setVert(0, -20.0f, 10.0f, -20.0f);
        tri->mesh.setVert(1, 20.0f, 10.0f, -20.0f);
        tri->mesh.setVert(2, 20.0f, 10.0f, 20.0f);
        tri->mesh.setVert(3, -20.0f, 10.0f, 20.0f);
        tri->mesh.setNumFaces(2);
        tri->mesh.faces[0].setVerts(0, 1, 2);
        tri->mesh.faces[1].setVerts(0, 2, 3);
        wall = core.CreateObjectNode(tri, "Wall");
        wall->SetWireColor(0xFFFFFF);
        light = new GenLight(SPOT_LGT);
        light->SetHotspot(60.0f);
        light->SetFallsize(70.0f);
        light->SetShadow(TRUE);
        type = dynamic_cast<KavrShadowTypeBase*>(static_cast<ReferenceTarget*>(core.CreateInstance(SHADOW_TYPE_CLASS_ID, typeId)));
        type->pblock->SetValue(KavrShadowTypeBase::FiltKernel, 0, 1);
        light->SetShadowGenerator(type);
        key = core.CreateObjectNode(light, "Key");
        key->SetNodeTM(0, Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(-10, -50, 0)));
        camera.cameraTM = hairrender_testing::FrontCamera().camToWorld;
        camera.fov = 2.0f * std::atan(160.0f / 500.0f);
        camera.width = 320;
        camera.height = 240;
    }
    void Render(AtmosphereList* atmospheres = nullptr)
    {
        std::string error;
        ASSERT_TRUE(RenderSceneFrame(core, 0, camera, nullptr, atmospheres, bitmap, error)) << error;
    }
    // The wall's red where the shadow falls (the darkest pixel near x = 2 on row 120) and lit.
    float Shadowed() const
    {
        float darkest = 1e9f;
        for (int x = WallColumn(2.0f) - 4; x <= WallColumn(2.0f) + 4; ++x)
            darkest = std::min(darkest, bitmap.Row(120)[x].r);
        return darkest;
    }
    float Lit() const { return bitmap.Row(120)[WallColumn(-3.0f)].r; }
    // A unit of the wall is 500 / 60 pixels.
    static int WallColumn(float x) { return static_cast<int>(160.0f + x * 500.0f / 60.0f); }

    Interface& core;
    Tavrin::Plugins::Autodesk::Max::Kavrilon::HairObject* hair = nullptr;
    INode* node = nullptr;
    INode* wall = nullptr;
    INode* key = nullptr;
    GenLight* light = nullptr;
    KavrShadowTypeBase* type = nullptr;
    RenderCamera camera;
    mutable Bitmap bitmap{320, 240};
};

TEST(KavrShadow, HairShadowsTheWallBehindIt)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    HairShadowScene scene(session, KavrShadowClassId);
    scene.Render();
    const float lit = scene.Lit(), shadowed = scene.Shadowed();
    EXPECT_GT(lit, 0.5f);
    EXPECT_LT(shadowed, lit - 0.2f);

    // Switched to an include list without the hair: nothing shadows.
    scene.type->pblock->SetValue(KavrShadowTypeBase::InclAll, 0, 0);
    scene.Render();
    EXPECT_NEAR(scene.Shadowed(), lit, 0.02f);
    // The hair listed: shadowed again; with "inclAll" the list is not read.
    scene.type->pblock->Append(KavrShadowTypeBase::InclHair, 1, &scene.node);
    scene.Render();
    EXPECT_NEAR(scene.Shadowed(), shadowed, 1e-3f);
    scene.type->pblock->SetValue(KavrShadowTypeBase::InclAll, 0, 1);
    scene.type->pblock->Delete(KavrShadowTypeBase::InclHair, 0, 1);
    scene.Render();
    EXPECT_NEAR(scene.Shadowed(), shadowed, 1e-3f);
}

TEST(KavrShadow, SamplesInsideAndOutsideTheMapAndItsKernel)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // No hair, objects off: 1 inside the map, -1e-30 outside, at every kernel size.
    for (int kernel : {0, 1, 4}) {
        KavrShadowTypeBase::Settings settings;
        settings.mapSize = 64;
        settings.filtKernel = kernel;
        KavrShadowGen generator(nullptr, nullptr, nullptr, settings);
        Matrix3 lightToWorld;
        ASSERT_EQ(generator.Update(0, RendContext(), nullptr, lightToWorld, 1.0f, 1.0f, 1000.0f), 1);
        AccurateRayContext sc;
        EXPECT_FLOAT_EQ(generator.Sample(sc, 32.0f, 32.0f, -10.0f, 0.0f, 0.0f), 1.0f) << kernel;
        EXPECT_FLOAT_EQ(generator.Sample(sc, 0.0f, 63.5f, -10.0f, 0.0f, 0.0f), 1.0f) << kernel;
        EXPECT_EQ(generator.Sample(sc, -0.5f, 32.0f, -10.0f, 0.0f, 0.0f), -1e-30f) << kernel;
        EXPECT_EQ(generator.Sample(sc, 32.0f, 64.0f, -10.0f, 0.0f, 0.0f), -1e-30f) << kernel;
        // Half the window in hair: kernel 0 weighs the one pixel alone, the others a mean.
        for (size_t i = 0; i < generator.hairDepth.size(); ++i)
            if (i % 64 >= 32) {
                generator.hairDepth[i] = -5.0f;
                generator.hairTransmittance[i] = 0.0f;
            }
        const float left = generator.Sample(sc, 31.5f, 32.0f, -10.0f, 0.0f, 0.0f);
        const float right = generator.Sample(sc, 32.5f, 32.0f, -10.0f, 0.0f, 0.0f);
        if (kernel == 0) {
            EXPECT_EQ(left, 1.0f);
            EXPECT_EQ(right, 0.0f);
        } else {
            EXPECT_GT(left, 0.5f) << kernel;
            EXPECT_LT(left, 1.0f) << kernel;
            EXPECT_NEAR(left + right, 1.0f, 1e-4f) << kernel;
        }
        // Hair does not shadow hair shaded through the plug-in's own context.
        Tavrin::Plugins::Autodesk::Max::ShadeContext own;
        EXPECT_EQ(generator.Sample(own, 32.5f, 32.0f, -10.0f, 0.0f, 0.0f), 1.0f) << kernel;
    }
    // A map size above the largest is clamped.
    KavrShadowTypeBase::Settings huge;
    huge.mapSize = 99999999;
    KavrShadowGen clamped(nullptr, nullptr, nullptr, huge);
    EXPECT_EQ(clamped.mapSize, kHairShadowLargestMap);
}

TEST(KavrShadow, ASinglePointStrandDrawsNothing)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    HairShadowScene scene(session, KavrShadowClassId);
    FillStraight(*HairOf(scene.hair), 1, 1, [](int, int) { return Vector3(0.0f, 0.0f, 0.0f); });
    scene.Render();
    EXPECT_NEAR(scene.Shadowed(), scene.Lit(), 0.02f);
}

// The strand moved behind the light, where the projection through the light would mirror it onto
// its usual shadow on the wall: the wall stays lit, and a point behind the light is answered as
// outside the map however dark the map is.
TEST(KavrShadow, HairBehindTheLightCastsNoMirroredShadow)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    HairShadowScene scene(session, KavrShadowClassId);
    scene.Render();
    const float lit = scene.Lit();
    ASSERT_LT(scene.Shadowed(), lit - 0.2f);
    scene.node->SetNodeTM(0, Matrix3(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(-20, -100, 0)));
    scene.Render();
    EXPECT_NEAR(scene.Shadowed(), lit, 0.02f);

    KavrShadowTypeBase::Settings settings;
    settings.mapSize = 64;
    KavrShadowGen generator(nullptr, nullptr, nullptr, settings);
    Matrix3 lightToWorld;
    ASSERT_EQ(generator.Update(0, RendContext(), nullptr, lightToWorld, 1.0f, 1.0f, 1000.0f), 1);
    std::fill(generator.hairDepth.begin(), generator.hairDepth.end(), -5.0f);
    std::fill(generator.hairTransmittance.begin(), generator.hairTransmittance.end(), 0.0f);
    generator.UpdateViewDepParams(Matrix3());
    AccurateRayContext sc;
    Point3 normal;
    Color colour;
    sc.point = Point3(0.0f, 0.0f, -10.0f);
    EXPECT_LT(generator.Sample(sc, normal, colour), 0.5f);
    sc.point = Point3(0.0f, 0.0f, 10.0f);
    EXPECT_EQ(generator.Sample(sc, normal, colour), -1e-30f);
}

// A ray-traced shadow of the light straight above an upright strand, sampled at the strand's
// root as the accurate effect's shading asks it (its own context names the node and strand): the
// strand does not shadow itself; another strand across the ray still does, and a point of the
// renderer's (no strand named) is shadowed by all of them.
TEST(KavrRTShadow, AStrandDoesNotShadowItself)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    AccurateScene scene(session, 2, [](int s, int p) {
        return s == 0 ? Vector3(0.0f, 0.0f, float(p) - 3.0f) : Vector3(float(p) - 3.5f, 0.0f, 3.0f);
    });
    scene.Prepare();
    ASSERT_NE(scene.effect->DataOf(scene.node), nullptr);
    KavrShadowTypeBase::Settings settings;
    settings.mapSize = 64;
    KavrRTShadowGen generator(nullptr, nullptr, nullptr, settings);
    generator.hairNodes = {scene.node};
    Matrix3 lightToWorld;
    ASSERT_EQ(generator.Update(0, RendContext(), nullptr, lightToWorld, 1.0f, 1.0f, 1000.0f), 1);
    generator.lightInCamera = Point3(0.0f, 0.0f, 60.0f) * scene.rc.worldToCam;
    const Point3 root = Point3(0.0f, 0.0f, -2.5f) * scene.rc.worldToCam;
    const auto sample = [&](ShadeContext& sc) { return generator.Sample(sc, 32.0f, 32.0f, -10.0f, 0.0f, 0.0f); };
    Tavrin::Plugins::Autodesk::Max::ShadeContext own;
    own.globContext = &scene.rc;
    own.position = root;
    own.node = scene.node;
    own.faceNumber = 0;
    AccurateRayContext renderer;
    renderer.globContext = &scene.rc;
    renderer.point = root;
    const float byBoth = sample(renderer);
    const float byTheOther = sample(own);
    EXPECT_LT(byTheOther, 1.0f) << "the crossing strand shadows the root";
    EXPECT_LT(byBoth, byTheOther) << "without a strand named, the strand's own segments shadow too";
    // Without the crossing strand in the ray's way the strand's root is lit.
    generator.lightInCamera = Point3(0.0f, 0.0f, 1.5f) * scene.rc.worldToCam;
    EXPECT_FLOAT_EQ(sample(own), 1.0f);
    EXPECT_LT(sample(renderer), 1.0f);
    scene.effect->RenderEnd(0);
}

// Camera rays trace the hair from every render thread at once, the tree splitting as they go: the
// frame, hair shadowed by the ray-traced hair shadow on a wall behind it, is the same bytes on one
// thread and on four.
TEST(KavrRayTraceEx, TheFrameIsTheSameBytesOnOneThreadAndOnFour)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    HairShadowScene scene(session, KavrRTShadowClassId, 40);
    AtmosphereList list;
    KavrRayTraceEx* effect = NewAccurate(scene.core);
    list.Append(effect);
    effect->AddHair(scene.node);
    effect->pblock->SetValue(KavrRayTraceEx::Radius, 0, 0.1f);
    effect->pblock->SetValue(KavrRayTraceEx::LeafSegs, 0, 2);
    const auto render = [&](unsigned threads) {
        Tavrin::LimitParallelThreads(threads);
        scene.Render(&list);
        Tavrin::LimitParallelThreads(0);
        std::vector<char> bytes;
        for (int y = 0; y < 240; ++y) {
            const char* row = reinterpret_cast<const char*>(scene.bitmap.Row(y));
            bytes.insert(bytes.end(), row, row + 320 * sizeof(BMM_Color_fl));
        }
        return bytes;
    };
    const std::vector<char> one = render(1);
    const std::vector<char> four = render(4);
    EXPECT_TRUE(one == four);
    EXPECT_LT(scene.Shadowed(), scene.Lit() - 0.3f);
}

TEST(KavrRTShadow, TracesThroughTheAccurateEffectsHairOnly)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    HairShadowScene scene(session, KavrRTShadowClassId);
    // Without the accurate effect: no hair shadow.
    scene.Render();
    const float lit = scene.Lit();
    EXPECT_GT(lit, 0.5f);
    EXPECT_NEAR(scene.Shadowed(), lit, 0.02f);
    // With it rendering the hair: the wall darkens in the strand's shadow.
    AtmosphereList list;
    KavrRayTraceEx* effect = NewAccurate(scene.core);
    list.Append(effect);
    effect->AddHair(scene.node);
    effect->pblock->SetValue(KavrRayTraceEx::Radius, 0, 0.3f);
    scene.Render(&list);
    EXPECT_LT(scene.Shadowed(), lit - 0.3f);
    EXPECT_NEAR(scene.Lit(), lit, 1e-3f);
    EXPECT_EQ(scene.node->GetRenderData(), nullptr);
}

// Picks every node the select-by-name dialog offers, and remembers what it was shown.
class PickEveryOffered : public IHitByNameUser {
public:
    bool ChooseNodes(const HitByNameRequest& request, std::vector<INode*>& chosen) override
    {
        last = request;
        chosen = request.offered;
        return true;
    }
    HitByNameRequest last;
};

// Both ray-trace effects as a user fills them: "Add Multiple" on the main rollout picks the hair
// nodes not listed yet by name; the gizmo slots work over the same list; a deleted hair node
// leaves it.
TEST(RayTraceEffects, PickingByNameGizmoSlotsAndDeletedNodes)
{
    for (const Class_ID& id : {KavrRayTraceClassId, KavrRayTraceExClassId}) {
        SCOPED_TRACE(id == KavrRayTraceClassId ? "fast" : "accurate");
        PluginSession session;
        ASSERT_TRUE(session.loaded);
        Interface& core = *session.core;
        INode* first = core.CreateObjectNode(session.NewHair(), "First");
        INode* second = core.CreateObjectNode(session.NewHair(), "Second");
        INode* mesh = core.CreateObjectNode(CreateNewTriObject(), "Mesh");
        auto* effect = dynamic_cast<Atmospheric*>(static_cast<ReferenceTarget*>(core.CreateInstance(ATMOSPHERIC_CLASS_ID, id)));
        ASSERT_NE(effect, nullptr);
        IParamBlock2* block = effect->GetParamBlock(0);
        ASSERT_NE(block, nullptr);
        // The button's command reaches the main rollout's procedure, as the host routes it.
        const auto pickByName = [&](PickEveryOffered& user) {
            AtmosParamDlg* panel = effect->CreateParamDialog(nullptr);
            IParamMap2* map = block->GetMap(0);
            ASSERT_NE(map, nullptr);
            ASSERT_NE(map->GetUserDlgProc(), nullptr);
            IHitByNameUser* previous = SetHitByNameUser(&user);
            EXPECT_EQ(map->GetUserDlgProc()->DlgProc(0, map, map->GetHWnd(), WM_COMMAND, MAKEWPARAM(1033, BN_CLICKED), 0), TRUE);
            SetHitByNameUser(previous);
            panel->DeleteThis();
        };
        PickEveryOffered user;
        pickByName(user);
        EXPECT_EQ(user.last.title, "Add Render Hair Object(s)");
        EXPECT_EQ(user.last.buttonText, "Add Hair");
        EXPECT_FALSE(user.last.singleSelect);
        EXPECT_EQ(user.last.offered, (std::vector<INode*>{first, second}));
        ASSERT_EQ(effect->NumGizmos(), 2);
        EXPECT_EQ(effect->GetGizmo(0), first);
        EXPECT_EQ(effect->GetGizmo(1), second);
        PickEveryOffered again;
        pickByName(again);
        EXPECT_TRUE(again.last.offered.empty()) << "listed hair is not offered twice";
        EXPECT_EQ(effect->NumGizmos(), 2);

        // Gizmo slots: listed or foreign nodes are not OK; appending and setting in place are not checked.
        EXPECT_FALSE(effect->OKGizmo(first));
        EXPECT_FALSE(effect->OKGizmo(mesh));
        EXPECT_FALSE(effect->OKGizmo(nullptr));
        effect->AppendGizmo(first);
        ASSERT_EQ(effect->NumGizmos(), 3);
        effect->InsertGizmo(2, second);
        EXPECT_EQ(effect->GetGizmo(2), second);
        EXPECT_EQ(effect->NumGizmos(), 3);
        effect->InsertGizmo(7, first);
        effect->DeleteGizmo(7);
        EXPECT_EQ(effect->GetGizmo(7), nullptr);
        EXPECT_EQ(effect->NumGizmos(), 3);
        effect->InsertGizmo(2, first);

        // The first node deleted from the scene: both of its entries go, the second stays.
        core.DeleteNode(first);
        ASSERT_EQ(effect->NumGizmos(), 1);
        EXPECT_EQ(effect->GetGizmo(0), second);
        effect->DeleteGizmo(0);
        EXPECT_EQ(effect->NumGizmos(), 0);
        effect->DeleteThis();
    }
}

}  // namespace

// The fast ray-trace hair effect as the host uses it: made from its descriptor, its lights
// collected at render begin, its screen tracer built before each frame and asked per camera ray.

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/max/core/notify.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/render/atmospheric.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/testing/testmodifiers.h"
#include "nativetools/parallel.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/legacy/kavrraytrace.h"
#include "plugins/autodesk/max/tests/hairrendertesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::FillStraight;
using strandobjects_testing::HairOf;
using strandobjects_testing::PluginSession;

// A light that remembers its shadow switch as its descriptor is made.
class RayTraceSwitchLight : public GenLight {
public:
    RayTraceSwitchLight() : GenLight(OMNI_LGT) {}
    ObjLightDesc* CreateLightDesc(INode* node, BOOL forceShadowBuf) override
    {
        shadowAtCreate = GetShadow();
        return GenLight::CreateLightDesc(node, forceShadowBuf);
    }
    int shadowAtCreate = -1;
};

// A camera ray's context at one pixel with the camera's ranges.
class RayTracePixelContext : public ShadeContext {
public:
    IPoint2 ScreenCoord() override { return pixel; }
    float CamNearRange() override { return nearRange; }
    float CamFarRange() override { return farRange; }
    IPoint2 pixel;
    float nearRange = 0.0f, farRange = 1e30f;
};

// Three strands of 8 points standing 2 units apart 50 units before the front camera (10 pixels a
// unit), one omni light, the effect as the render's one atmospheric.
struct RayTraceScene {
    explicit RayTraceScene(PluginSession& session) : core(*session.core)
    {
        auto* hair = session.NewHair();
        FillStraight(*HairOf(hair), 3, 8, [](int s, int p) {
            return Tavrin::Geometry::Vector3(2.0f * s - 2.0f, 0.0f, float(p) - 3.0f);
        });
        hair->defaultRenderingProperties.SetEnabled(false);
        node = core.CreateObjectNode(hair, "Hair");
        node->SetWireColor(0xFF0000);
        key = core.CreateObjectNode(new GenLight(OMNI_LGT), "Key");
        key->SetNodeTM(0, TransMatrix(Point3(0.0f, -100.0f, 50.0f)));
        effect = dynamic_cast<KavrRayTrace*>(
            static_cast<ReferenceTarget*>(core.CreateInstance(ATMOSPHERIC_CLASS_ID, KavrRayTraceClassId)));
        atmospheres.Append(effect);
        camera.cameraTM = Inverse(hairrender_testing::FrontCamera().worldToCam);
        camera.fov = 2.0f * std::atan(160.0f / 500.0f);
        camera.width = 320;
        camera.height = 240;
    }
    void Render(const AtmosphereList* list = nullptr)
    {
        std::string error;
        ASSERT_TRUE(RenderSceneFrame(core, 0, camera, nullptr, list ? list : &atmospheres, bitmap, error)) << error;
    }
    BMM_Color_fl At(int x, int y)
    {
        BMM_Color_fl p;
        bitmap.GetPixels(x, y, 1, &p);
        return p;
    }
    Interface& core;
    INode* node = nullptr;
    INode* key = nullptr;
    KavrRayTrace* effect = nullptr;
    AtmosphereList atmospheres;
    RenderCamera camera;
    Bitmap bitmap{320, 240};
};

}  // namespace

TEST(KavrRayTrace, ItsClassAndBlockDefaults)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RayTraceScene scene(session);
    ASSERT_NE(scene.effect, nullptr);
    EXPECT_EQ(scene.effect->SuperClassID(), ATMOSPHERIC_CLASS_ID);
    EXPECT_EQ(std::string(scene.effect->GetName()), "Kv Hair Raytrace Fast");
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    ASSERT_NE(block, nullptr);
    struct Case {
        int id;
        float value;
    };
    const Case ints[] = {{KavrRayTrace::LeafSegs, 10},     {KavrRayTrace::MaxDepth, 10000}, {KavrRayTrace::AllocNodes, 40000},
                         {KavrRayTrace::RoundCorners, 0},  {KavrRayTrace::RadTest, 0},      {KavrRayTrace::UseVolAtten, 1},
                         {KavrRayTrace::UseClipPlanes, 0}, {KavrRayTrace::RecShadows, 1},   {KavrRayTrace::SelfShad, 1},
                         {KavrRayTrace::MapSize, 1024},    {KavrRayTrace::FiltSize, 4},     {KavrRayTrace::OccUse, 0}};
    for (const Case& c : ints) {
        EXPECT_EQ(block->GetInt(c.id, 0), static_cast<int>(c.value)) << c.id;
    }
    const Case floats[] = {{KavrRayTrace::Radius, 0.5f},      {KavrRayTrace::LeafSize, 20.0f},  {KavrRayTrace::Absorption, 0.05f},
                           {KavrRayTrace::Scattering, 0.05f}, {KavrRayTrace::Coefficient, 1.0f}, {KavrRayTrace::OccStart, -0.05f}};
    for (const Case& c : floats) {
        EXPECT_FLOAT_EQ(block->GetFloat(c.id, 0), c.value) << c.id;
    }
}

TEST(KavrRayTrace, CollectsSwitchedOnLightsItDoesNotExcludeAndRestoresTheirShadowSwitches)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RayTraceScene scene(session);
    auto* off = new GenLight(OMNI_LGT);
    off->SetUseLight(FALSE);
    session.core->CreateObjectNode(off, "Off");
    INode* excluded = session.core->CreateObjectNode(new GenLight(DIRECT_LGT), "Excluded");
    session.core->CreateObjectNode(new SkyLight(), "Sky");
    auto* recording = new RayTraceSwitchLight();
    recording->SetShadow(TRUE);
    INode* child = session.core->CreateNode("Fill", scene.node);
    child->SetObjectRef(recording);
    scene.effect->AddLightExcl(excluded);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);

    // Inactive: nothing collected, nothing registered, no tracer built for a frame.
    scene.effect->SetActive(FALSE);
    EXPECT_EQ(scene.effect->RenderBegin(0), 0);
    EXPECT_FALSE(scene.effect->Registered());
    EXPECT_TRUE(scene.effect->collectedLights.empty());
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc);
    EXPECT_EQ(scene.effect->Tracer(), nullptr);
    EXPECT_EQ(scene.effect->RenderEnd(0), 0);

    scene.effect->SetActive(TRUE);
    block->SetValue(KavrRayTrace::RecShadows, 0, 0);
    EXPECT_EQ(scene.effect->RenderBegin(0), 1);
    EXPECT_TRUE(scene.effect->Registered());
    ASSERT_EQ(scene.effect->collectedLights.size(), 2u);
    EXPECT_EQ(scene.effect->collectedLights[0].first, child);
    EXPECT_EQ(scene.effect->collectedLights[1].first, scene.key);
    EXPECT_EQ(scene.effect->lightDescs.size(), 2u);
    EXPECT_EQ(recording->shadowAtCreate, 0);
    EXPECT_EQ(recording->GetShadow(), TRUE);

    // A frame builds the tracer (with no hair listed, an empty one); a frame without its context
    // is reported, not thrown into the render, and leaves no tracer to composite.
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc);
    ASSERT_NE(scene.effect->Tracer(), nullptr);
    EXPECT_TRUE(scene.effect->Tracer()->segs.empty());
    MaxScript::ClearListener();
    EXPECT_NO_THROW(BroadcastNotification(NOTIFY_PRE_RENDERFRAME, nullptr));
    EXPECT_NE(MaxScript::GetListenerText().find(L"Kv Hair Raytrace Fast: frame begin failed"), std::wstring::npos)
        << MaxScript::GetListenerText();
    EXPECT_EQ(scene.effect->Tracer(), nullptr);
    EXPECT_EQ(scene.effect->RenderEnd(0), 1);
    EXPECT_FALSE(scene.effect->Registered());
    EXPECT_TRUE(scene.effect->collectedLights.empty());
    EXPECT_NO_THROW(BroadcastNotification(NOTIFY_PRE_RENDERFRAME, nullptr));
}

TEST(KavrRayTrace, CompositesTheListedVisibleHairIntoTheRenderedFrame)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RayTraceScene scene(session);
    IParamBlock2* block = scene.effect->GetParamBlockByID(0);
    block->SetValue(KavrRayTrace::Radius, 0, 0.3f);
    block->SetValue(KavrRayTrace::SelfShad, 0, 0);

    // An empty hair list leaves the frame as the renderer made it.
    scene.Render();
    Bitmap plain(320, 240);
    std::string error;
    AtmosphereList none;
    ASSERT_TRUE(RenderSceneFrame(scene.core, 0, scene.camera, nullptr, &none, plain, error)) << error;
    for (int y = 0; y < 240; ++y) {
        ASSERT_EQ(std::memcmp(scene.bitmap.Row(y), plain.Row(y), 320 * sizeof(BMM_Color_fl)), 0) << y;
    }

    scene.effect->AddHair(scene.node);
    scene.Render();
    // World (0, 0, 1) lands on pixel (160, 110); between the strands nothing.
    const BMM_Color_fl hair = scene.At(160, 110);
    EXPECT_GT(hair.a, 0.9f);
    EXPECT_GT(hair.b, 0.3f);
    EXPECT_LT(hair.r, 0.5f * hair.b);
    EXPECT_EQ(scene.At(150, 110).a, 0.0f);
    EXPECT_EQ(scene.effect->Tracer(), nullptr) << "the render's end frees the tracer";
    // A clone (its block and lists) composites the same bytes.
    {
        Bitmap first(320, 240);
        for (int y = 0; y < 240; ++y)
            std::memcpy(first.Row(y), scene.bitmap.Row(y), 320 * sizeof(BMM_Color_fl));
        auto* clone = dynamic_cast<KavrRayTrace*>(CloneRefHierarchy(scene.effect));
        ASSERT_NE(clone, nullptr);
        AtmosphereList cloned;
        cloned.Append(clone);
        scene.Render(&cloned);
        for (int y = 0; y < 240; ++y) {
            ASSERT_EQ(std::memcmp(scene.bitmap.Row(y), first.Row(y), 320 * sizeof(BMM_Color_fl)), 0) << y;
        }
    }

    // A node hidden from the start gets no hair traced.
    scene.node->Hide(true);
    scene.Render();
    EXPECT_EQ(scene.At(160, 110).a, 0.0f);
    scene.node->Hide(false);

    // Per ray: with the clipping planes the camera's ranges cut the hair (at z = -50) out of a ray
    // that reaches it; without them the ray's own ends decide.
    EXPECT_EQ(scene.effect->RenderBegin(0), 1);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc);
    ASSERT_NE(scene.effect->Tracer(), nullptr);
    RayTracePixelContext sc;
    sc.pixel = IPoint2(160, 110);
    sc.nearRange = 60.0f;
    sc.farRange = 100.0f;
    struct Case {
        bool clip;
        bool covered;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        block->SetValue(KavrRayTrace::UseClipPlanes, 0, c.clip ? 1 : 0);
        BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc);
        Color colour(0.0f, 0.0f, 0.0f), trans(1.0f, 1.0f, 1.0f);
        scene.effect->Shade(sc, Point3(0.0f, 0.0f, -1.0f), Point3(0.0f, 0.0f, -200.0f), colour, trans, TRUE);
        EXPECT_EQ(trans.r < 0.5f, c.covered) << "clipping planes " << c.clip;
        // Off the device the pixel is left alone.
        RayTracePixelContext off;
        off.pixel = IPoint2(400, 110);
        Color offColour(0.25f, 0.5f, 0.75f), offTrans(1.0f, 1.0f, 1.0f);
        scene.effect->Shade(off, Point3(0.0f, 0.0f, -1.0f), Point3(0.0f, 0.0f, -200.0f), offColour, offTrans, TRUE);
        EXPECT_EQ(offColour.g, 0.5f);
        EXPECT_EQ(offTrans.b, 1.0f);
    }
    scene.effect->RenderEnd(0);
}

namespace {

// A modifier of the one class whose hair the fast effect leaves to another renderer.
class SkippedTopModifier : public testing_host::PassThroughModifier {
public:
    Class_ID ClassID() override { return Class_ID(0x5A683BAC, 0x69585E1E); }
};

}  // namespace

// The frame's hair and light views as the effect hands them to its tracer: a node whose top
// modifier is of the skipped class is left out (not below another modifier), and a directional
// light's view covers its own falloff.
TEST(KavrRayTrace, TheFramesHairAndLightViews)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RayTraceScene scene(session);
    scene.effect->AddHair(scene.node);
    auto* sun = new GenLight(DIRECT_LGT);
    sun->SetFallsize(20.0f);
    scene.core.CreateObjectNode(sun, "Sun");
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    const auto frame = [&](auto&& check) {
        ASSERT_EQ(scene.effect->RenderBegin(0), 1);
        BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &rc);
        ASSERT_NE(scene.effect->Tracer(), nullptr);
        check(*scene.effect->Tracer());
        scene.effect->RenderEnd(0);
    };
    frame([&](const KvScreenTracer& tracer) {
        ASSERT_EQ(tracer.hairNodes.size(), 1u);
        ASSERT_EQ(tracer.lightViews.size(), 2u);
        int parallel = 0;
        for (const KvLightView& view : tracer.lightViews)
            if (view.projType == 1) {
                ++parallel;
                EXPECT_FLOAT_EQ(view.zoom, 20.0f / 400.0f);
            }
        EXPECT_EQ(parallel, 1);
    });
    IDerivedObject* derived = GetOrCreateDerivedObject(scene.node);
    derived->AddModifier(new testing_host::PassThroughModifier());
    frame([](const KvScreenTracer& tracer) { EXPECT_EQ(tracer.hairNodes.size(), 1u); });
    derived->AddModifier(new SkippedTopModifier(), nullptr, derived->NumModifiers());
    frame([](const KvScreenTracer& tracer) { EXPECT_EQ(tracer.hairNodes.size(), 1u) << "below the top it does not count"; });
    derived->AddModifier(new SkippedTopModifier());
    frame([](const KvScreenTracer& tracer) { EXPECT_TRUE(tracer.hairNodes.empty()); });
}

namespace {

// Strands of the given point counts (0 and 1 among them), in rows at three depths so that many
// segments share a depth.
void FillCounted(Hair& hair, const std::vector<int>& counts, float x0)
{
    FillCounts(hair, counts, [x0](int s, int p) {
        return Vector3(x0 + 0.0025f * static_cast<float>(s % 12000), static_cast<float>(s % 3),
                       0.7f * static_cast<float>(p) - 8.0f + 0.001f * static_cast<float>(s % 97));
    });
}

void ExpectSamePoints(const KvPointList& got, const KvPointList& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const KvPoint &a = got[i], &b = expected[i];
        const float fieldsA[] = {a.x, a.y, a.z, a.sx, a.sy, a.u, a.v, a.t, a.alpha, a.screenWidth, a.width};
        const float fieldsB[] = {b.x, b.y, b.z, b.sx, b.sy, b.u, b.v, b.t, b.alpha, b.screenWidth, b.width};
        ASSERT_EQ(std::memcmp(fieldsA, fieldsB, sizeof(fieldsA)), 0) << "point " << i;
        ASSERT_EQ(a.objectIndex, b.objectIndex) << "point " << i;
        ASSERT_EQ(a.needsShading, b.needsShading) << "point " << i;
    }
}

}  // namespace

// The tracer generates its strands on the parallel loop, in pieces joined in strand order: its
// points and depth-sorted segments are those the rasterizer's one-thread generation makes, byte for
// byte, over several objects (one empty, one with root transforms and enabled group records, strands
// of 0 and 1 points, more strands than a piece holds and more segments than a sort piece; and
// again with a point that is not a number), on 1, 2 and all threads.
TEST(KavrRayTrace, ItsSegmentsAreThoseOfTheOneThreadGenerationOnAnyNumberOfThreads)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    std::vector<int> manyCounts;
    for (int s = 0; s < 12000; ++s)
        manyCounts.push_back(std::array{0, 1, 2, 10, 10, 10, 3, 10, 10, 10}[s % 10]);
    HairObject* many = session.NewHair();
    FillCounted(*HairOf(many), manyCounts, -15.0f);
    many->defaultRenderingProperties.SetEnabled(false);
    HairObject* empty = session.NewHair();
    FillCounted(*HairOf(empty), {}, 0.0f);
    HairObject* grouped = session.NewHair();
    FillCounted(*HairOf(grouped), {1, 4, 0, 6, 6, 2, 5, 5, 7, 3, 1, 8}, 2.0f);
    grouped->defaultRenderingProperties.SetEnabled(true);
    grouped->defaultRenderingProperties.SetRadius(0.3f);
    grouped->groupRenderingProperties.resize(1);
    grouped->groupRenderingProperties[0].SetStrandGroup(2);
    grouped->groupRenderingProperties[0].SetEnabled(true);
    grouped->groupRenderingProperties[0].SetRadius(0.7f);
    HairOf(grouped)->SetUsesPerStrandTransformations(true);
    for (int s = 0; s < 12; ++s) {
        grouped->SetRootGID(s, s % 3 == 0 ? 2 : -1, 0);
        grouped->SetRootTM(s, RotateZMatrix(0.1f * static_cast<float>(s)) * TransMatrix(Point3(0.5f * s, 0.0f, 1.0f)), 0);
    }
    ASSERT_TRUE(grouped->HasRootTM(0));
    // A point that is not a number leaves the depths without an order: the plain sort orders them.
    HairObject* notANumber = session.NewHair();
    FillCounted(*HairOf(notANumber), {3, 4}, 1.0f);
    Tavrin::Geometry::Vector3 lost(std::nanf(""), std::nanf(""), std::nanf(""));
    HairOf(notANumber)->SetVertices(4, 1, &lost, Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
    using Objects = std::vector<std::pair<HairObject*, Matrix3>>;
    for (const Objects& objects :
         {Objects{{many, Matrix3()}, {empty, TransMatrix(Point3(1.0f, 0.0f, 0.0f))}, {grouped, RotateYMatrix(0.3f)}},
          Objects{{many, Matrix3()}, {notANumber, Matrix3()}}}) {
        SCOPED_TRACE(objects.size());
        const auto giveHair = [&](KvRasterizer& rasterizer) {
            for (auto [object, tm] : objects)
                rasterizer.AddHair(object, nullptr, tm);
            rasterizer.defaultRadius = 0.2f;
            rasterizer.fadeBackFacing = true;
            rasterizer.fadeStart = -1.0f;
            rasterizer.fadeEnd = 0.5f;
        };
        RenderGlobalContext rc = hairrender_testing::FrontCamera();
        KvRasterizer expected(rc);
        giveHair(expected);
        expected.GenerateSegs(nullptr, 1);
        for (const KvPoint& point : expected.points)
            ASSERT_GT(point.width, 0.0f) << "every strand faces the camera enough to have a width";
        ASSERT_GT(expected.segs.size(), 65536u * 1.03);

        for (unsigned threads : {1u, 2u, 0u}) {
            SCOPED_TRACE(threads);
            Tavrin::LimitParallelThreads(threads);
            KvScreenTracer tracer(rc);
            giveHair(tracer);
            tracer.GenerateStrandSegs();
            Tavrin::LimitParallelThreads(0);
            ExpectSamePoints(tracer.points, expected.points);
            ASSERT_EQ(tracer.segs.size(), expected.segs.size());
            for (size_t i = 0; i < tracer.segs.size(); ++i) {
                ASSERT_EQ(tracer.segs[i].firstPoint, expected.segs[i].firstPoint) << "segment " << i;
                ASSERT_EQ(tracer.segs[i].isLast, expected.segs[i].isLast) << "segment " << i;
                ASSERT_EQ(tracer.segs[i].visible, expected.segs[i].visible) << "segment " << i;
            }
            EXPECT_EQ(tracer.visiblePointCount, expected.visiblePointCount);
            EXPECT_EQ(tracer.objectFirstPoint, expected.objectFirstPoint);
        }
    }
}

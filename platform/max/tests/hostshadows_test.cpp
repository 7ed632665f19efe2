// The renderer's lights with shadow types, its default shadow buffer and its per-pixel
// atmospherics, as plug-ins meet them.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "nativetools/parallel.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/render/atmospheric.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"
#include "platform/max/render/shadow.h"
#include "platform/max/scenefile/scenefile.h"

namespace {

// Looking down +y from (0, -50, 0), world z up the picture.
RenderCamera ShadowTestCamera()
{
    RenderCamera camera;
    camera.cameraTM = Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(0, -50, 0));
    // Gives 500 pixels per unit at depth 1, so the wall at depth 50 is drawn at 10 pixels per unit
    // and its 20 units span 200 pixels.
    camera.fov = 2.0f * std::atan(160.0f / 500.0f);
    camera.width = 320;
    camera.height = 240;
    return camera;
}

// A 20 by 20 square in the plane at world y, centred on (0, y, z).
INode* AddShadowTestSquare(Interface& core, float y, float z, const char* name)
{
    TriObject* tri = CreateNewTriObject();
    tri->mesh.setNumVerts(4);
    tri->mesh.setVert(0, -10.0f, y, z - 10.0f);
    tri->mesh.setVert(1, 10.0f, y, z - 10.0f);
    tri->mesh.setVert(2, 10.0f, y, z + 10.0f);
    tri->mesh.setVert(3, -10.0f, y, z + 10.0f);
    tri->mesh.setNumFaces(2);
    // The winding turns both normals towards -y, where the camera and the spot stand.
    tri->mesh.faces[0].setVerts(0, 1, 2);
    tri->mesh.faces[1].setVerts(0, 2, 3);
    INode* node = core.CreateObjectNode(tri, name);
    // White keeps the three channels equal under white light, so one channel is enough to check
    // brightness.
    node->SetWireColor(0xFFFFFF);
    return node;
}

// A spot light at (0, -100, 0) shining down +y, its y axis world z.
GenLight* AddShadowTestSpot(Interface& core, ShadowType* type, bool shadows)
{
    auto* spot = new GenLight(SPOT_LGT);
    // Both cones are full angles in degrees. At 100 units even the hotspot reaches 57 units from
    // the axis, so the whole square is evenly inside it.
    spot->SetHotspot(60.0f);
    spot->SetFallsize(90.0f);
    spot->SetShadow(shadows ? TRUE : FALSE);
    // A null type leaves the light's own shadow setting as it was.
    if (type != nullptr)
        spot->SetShadowGenerator(type);
    // The name is part of the setup: the recording atmosphere and several tests look the light up
    // as Spot.
    INode* node = core.CreateObjectNode(spot, "Spot");
    node->SetNodeTM(0, Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(0, -100, 0)));
    return spot;
}

// What the generators did, kept outside them because they are deleted during the render. The test
// owns it, and it must outlive the render.
struct GeneratorLog {
    int made = 0, updates = 0, viewUpdates = 0, frees = 0, deletes = 0;
    float fov = 0.0f, aspect = 0.0f;
    std::vector<float> depth;
};

// A generator with a fixed answer, so the brightness of a pixel follows from one known number.
// With a map size above 0 it also has the default shadow buffer renderer fill a depth map into the
// log.
class LoggingShadowGenerator : public ShadowGenerator {
public:
    LoggingShadowGenerator(GeneratorLog& log, float answer, int mapSize) : log_(log), answer_(answer), mapSize_(mapSize) {}
    int Update(TimeValue, const RendContext& rc, RenderGlobalContext* rgc, Matrix3& lightToWorld, float aspect, float fov,
               float clipDist) override
    {
        ++log_.updates;
        log_.fov = fov;
        log_.aspect = aspect;
        if (mapSize_ > 0) {
            // The cast comes before the multiplication so the size is computed as size_t and not
            // as int.
            log_.depth.assign(static_cast<size_t>(mapSize_) * mapSize_, 0.0f);
            ShadBufRenderer* renderer = NewDefaultShadBufRenderer();
            // The renderer wants the world-to-light matrix, the inverse of the one Update
            // receives.
            renderer->Render(rc, rgc, log_.depth.data(), FALSE, mapSize_, fov, aspect, clipDist, nullptr, Inverse(lightToWorld));
            renderer->DeleteThis();
        }
        return 1;
    }
    int UpdateViewDepParams(const Matrix3&) override { return ++log_.viewUpdates, 1; }
    void FreeBuffer() override { ++log_.frees; }
    void DeleteThis() override
    {
        // Logged first, because log_ is a member and must not be touched once the object has
        // deleted itself.
        ++log_.deletes;
        delete this;
    }
    // Both overloads give the same answer, so it does not matter which one the light calls.
    float Sample(ShadeContext&, Point3&, Color&) override { return answer_; }
    float Sample(ShadeContext&, float, float, float, float, float) override { return answer_; }

private:
    GeneratorLog& log_;
    float answer_;
    int mapSize_;
};

// Makes a new generator for each request and counts it. The default map size of 0 leaves out the
// depth map for tests that only need the sampled answer.
class LoggingShadowType : public ShadowType {
public:
    LoggingShadowType(GeneratorLog& log, float answer, int mapSize = 0) : log_(log), answer_(answer), mapSize_(mapSize) {}
    Class_ID ClassID() override { return Class_ID(0x51AD0001, 0x51AD0002); }
    ShadowGenerator* CreateShadowGenerator(LightObject*, ObjLightDesc*, ULONG) override
    {
        ++log_.made;
        return new LoggingShadowGenerator(log_, answer_, mapSize_);
    }

private:
    GeneratorLog& log_;
    float answer_;
    int mapSize_;
};

TEST(HostShadows, TheDefaultShadowBufferHoldsTheDepthOfAHandPlacedOccluder)
{
    Interface& core = *GetCOREInterface();
    core.ResetScene();
    // The square 100 units before the light, raised 20 up its y axis.
    AddShadowTestSquare(core, 0.0f, 20.0f, "Occluder");
    GeneratorLog log;
    AddShadowTestSpot(core, new LoggingShadowType(log, 1.0f, 64), true);
    Bitmap bitmap(320, 240);
    std::string error;
    ASSERT_TRUE(RenderSceneFrame(core, 0, ShadowTestCamera(), nullptr, bitmap, error)) << error;
    ASSERT_EQ(log.depth.size(), 64u * 64u);
    // The generator receives the falloff angle, 90 degrees, converted to radians.
    EXPECT_NEAR(log.fov, 90.0f * 3.14159265f / 180.0f, 1e-5f);
    // The documented projection: sx = -(1 / tan(fov / 2)) * N / 2, sy = -sx * aspect.
    const float sx = -32.0f, sy = 32.0f;
    const auto column = [&](float x, float z) { return static_cast<int>(x * sx / z + 32.0f); };
    // Depth in front of the light is negative, so a higher y gives a smaller row: y = 20 at 100
    // units gives 20 * 32 / -100 + 32 = 25.6, row 25.
    const auto row = [&](float y, float z) { return static_cast<int>(y * sy / z + 32.0f); };
    // The map is stored row by row, with the column j running fastest.
    const auto at = [&](int j, int i) { return log.depth[static_cast<size_t>(j) + 64u * static_cast<size_t>(i)]; };
    EXPECT_EQ(row(20.0f, -100.0f), 25);
    EXPECT_NEAR(at(column(0.0f, -100.0f), row(20.0f, -100.0f)), 100.0f, 1e-3f);
    // A point near the lower corner of the square, which spans x from -10 to 10 and y from 10 to
    // 30 in light space.
    EXPECT_NEAR(at(column(9.0f, -100.0f), row(11.0f, -100.0f)), 100.0f, 1e-3f);
    // Below it (and on the far side of the axis) nothing: the empty depth.
    EXPECT_EQ(at(32, 32), kShadBufEmpty);
    EXPECT_EQ(at(32, row(-20.0f, -100.0f)), kShadBufEmpty);
    // x = 12 falls in column 35, whose middle stands for x = 10.9, just past the square's edge at
    // 10.
    EXPECT_EQ(at(column(12.0f, -100.0f), row(20.0f, -100.0f)), kShadBufEmpty);
    EXPECT_EQ(at(0, 0), kShadBufEmpty);
    // Outside a render the buffer is all empty.
    std::vector<float> outside(16, 0.0f);
    ShadBufRenderer* renderer = NewDefaultShadBufRenderer();
    // A map size of 4 needs the 16 floats of outside. They start at 0, so the check below reads
    // what the renderer wrote.
    renderer->Render(RendContext(), nullptr, outside.data(), FALSE, 4, 1.0f, 1.0f, 1000.0f, nullptr, Matrix3());
    renderer->DeleteThis();
    for (float d : outside) {
        EXPECT_EQ(d, kShadBufEmpty);
    }
    core.ResetScene();
}

TEST(HostShadows, ALightsShadowTypeDimsItByWhatItsGeneratorSamples)
{
    Interface& core = *GetCOREInterface();
    struct Case {
        float answer;
        bool shadows;
        float expected;  // red at the centre: ambient 0.1 plus the light head on times the answer
        int generators;
    };
    // The answer scales only the light and not the ambient part: 0.1 + 1 * 0.25 = 0.35. A negative
    // answer, however small, counts as fully lit and not as nearly dark.
    const Case cases[] = {
        {1.0f, true, 1.1f, 1},
        {0.0f, true, 0.1f, 1},
        {0.25f, true, 0.35f, 1},
        {-1e-30f, true, 1.1f, 1},  // outside the map: unshadowed
        {0.0f, false, 1.1f, 0},    // shadows off: no generator at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SCOPED_TRACE(c.shadows);
        core.ResetScene();
        AddShadowTestSquare(core, 0.0f, 0.0f, "Wall");
        // Made anew for each case, so the counts below belong to a single render.
        GeneratorLog log;
        AddShadowTestSpot(core, new LoggingShadowType(log, c.answer), c.shadows);
        Bitmap bitmap(320, 240);
        std::string error;
        ASSERT_TRUE(RenderSceneFrame(core, 0, ShadowTestCamera(), nullptr, bitmap, error)) << error;
        EXPECT_NEAR(bitmap.Row(120)[160].r, c.expected, 1e-3f);
        // With shadows on, the generator goes through each stage once in a frame, and it is
        // already deleted when the render returns.
        EXPECT_EQ(log.made, c.generators);
        EXPECT_EQ(log.updates, c.generators);
        EXPECT_EQ(log.viewUpdates, c.generators);
        EXPECT_EQ(log.frees, c.generators);
        EXPECT_EQ(log.deletes, c.generators);
    }
    core.ResetScene();
}

TEST(HostShadows, ASpotLightsConesBoundWhatItLights)
{
    Interface& core = *GetCOREInterface();
    core.ResetScene();
    AddShadowTestSquare(core, 0.0f, 0.0f, "Wall");
    GenLight* spot = AddShadowTestSpot(core, nullptr, false);
    // A narrow cone: 100 units away its falloff covers 100 * tan(2.5 degrees) = 4.4 units.
    spot->SetHotspot(2.0f);
    // The hotspot alone reaches 100 * tan(1 degree) = 1.7 units, leaving a band from there to 4.4
    // units where the light fades.
    spot->SetFallsize(5.0f);
    Bitmap bitmap(320, 240);
    std::string error;
    ASSERT_TRUE(RenderSceneFrame(core, 0, ShadowTestCamera(), nullptr, bitmap, error)) << error;
    // The camera sees 1 unit of the wall in 10 pixels.
    EXPECT_NEAR(bitmap.Row(120)[160].r, 1.1f, 1e-3f);
    // 80 pixels are 8 units, beyond the falloff, so only the ambient 0.1 remains.
    EXPECT_NEAR(bitmap.Row(120)[160 + 80].r, 0.1f, 1e-3f);
    // 30 pixels are 3 units, inside the fading band, so the value must lie strictly between
    // ambient and full light.
    const float between = bitmap.Row(120)[160 + 30].r;
    EXPECT_GT(between, 0.15f);
    EXPECT_LT(between, 1.05f);
    core.ResetScene();
}

// Tints what each ray saw half blue and records what it was handed.
class RecordingAtmosphere : public Atmospheric {
public:
    Class_ID ClassID() override { return Class_ID(0x51AD0003, 0x51AD0004); }
    int RenderBegin(TimeValue, ULONG) override
    {
        // Checks from inside RenderBegin that the light's descriptor already hangs on its node, so
        // an atmospheric can find lights through the scene at that point.
        INode* spot = GetCOREInterface()->GetINodeByName("Spot");
        auto* desc = spot != nullptr ? dynamic_cast<ObjLightDesc*>(spot->GetRenderData()) : nullptr;
        lightDescAtBegin = desc != nullptr && desc->inode == spot;
        return 0;
    }
    void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL isBG) override
    {
        // Pixels are shaded in parallel, so the count is atomic.
        ++calls;
        const IPoint2 pixel = sc.ScreenCoord();
        // Two pixels are kept: the centre, which sees the wall, and column 5, which looks past its
        // edge into the background.
        if ((pixel.x == 160 || pixel.x == 5) && pixel.y == 120) {
            // Guards both records, as different threads may reach the two pixels at once.
            std::lock_guard<std::mutex> hold(lock);
            Seen& seen = pixel.x == 160 ? centre : side;
            // Taken before the tint below, so it holds the colour and transparency as the renderer
            // passed them in.
            seen = Seen{p0, p1, isBG, color, trans, sc.CamNearRange(), sc.CamFarRange(), sc.globContext != nullptr};
        }
        // Halves what was there and adds blue: the wall's 1.1 becomes 0.55 in red and 0.55 + 0.5 =
        // 1.05 in blue.
        color = color * 0.5f + Color(0.0f, 0.0f, 0.5f);
        trans = trans * 0.5f;
    }
    struct Seen {
        Point3 p0, p1;
        BOOL isBG = FALSE;
        Color color, trans;
        float nearRange = 0.0f, farRange = 0.0f;
        bool context = false;
    };
    Seen centre, side;
    std::mutex lock;
    std::atomic<int> calls{0};
    bool lightDescAtBegin = false;
};

TEST(HostShadows, AtmosphericsShadeEveryPixelAlongItsCameraSegment)
{
    Interface& core = *GetCOREInterface();
    core.ResetScene();
    AddShadowTestSquare(core, 0.0f, 0.0f, "Wall");
    GenLight* spot = AddShadowTestSpot(core, nullptr, false);
    INode* spotNode = core.GetINodeByName("Spot");
    (void)spot;
    AtmosphereList list;
    auto* atmosphere = new RecordingAtmosphere();
    list.Append(atmosphere);
    RenderCamera camera = ShadowTestCamera();
    // The ranges set the ends of each camera segment: it starts at the near range and stops at the
    // surface hit or, for background, at the far range.
    camera.nearRange = 2.0f;
    camera.farRange = 500.0f;
    Bitmap bitmap(320, 240);
    std::string error;
    ASSERT_TRUE(RenderSceneFrame(core, 0, camera, nullptr, &list, bitmap, error)) << error;
    // One call for each pixel, background included.
    EXPECT_EQ(atmosphere->calls.load(), 320 * 240);
    EXPECT_TRUE(atmosphere->lightDescAtBegin);
    // The descriptor seen during the render is gone from the node afterwards.
    EXPECT_EQ(spotNode->GetRenderData(), nullptr);
    const RecordingAtmosphere::Seen& centre = atmosphere->centre;
    EXPECT_TRUE(centre.context);
    EXPECT_FALSE(centre.isBG);
    EXPECT_NEAR(centre.p0.z, -2.0f, 1e-4f);
    EXPECT_NEAR(centre.p1.z, -50.0f, 1e-3f);
    EXPECT_NEAR(centre.color.r, 1.1f, 1e-3f);
    // The wall is opaque, so nothing behind it shows through; the background below starts black
    // and fully transparent.
    EXPECT_EQ(centre.trans, Color(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(centre.nearRange, 2.0f);
    EXPECT_EQ(centre.farRange, 500.0f);
    const RecordingAtmosphere::Seen& side = atmosphere->side;
    EXPECT_TRUE(side.isBG);
    EXPECT_NEAR(side.p1.z, -500.0f, 1e-2f);
    EXPECT_EQ(side.color, Color(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(side.trans, Color(1.0f, 1.0f, 1.0f));
    // What the atmospheric answered is the pixel: colour as given, alpha from the transparency.
    EXPECT_NEAR(bitmap.Row(120)[160].r, 0.55f, 1e-3f);
    EXPECT_NEAR(bitmap.Row(120)[160].b, 0.5f + 0.55f, 1e-3f);
    EXPECT_EQ(bitmap.Row(120)[160].a, 1.0f);
    EXPECT_NEAR(bitmap.Row(120)[5].b, 0.5f, 1e-6f);
    // The background's transparency of 1 was halved, so alpha is 1 - 0.5.
    EXPECT_NEAR(bitmap.Row(120)[5].a, 0.5f, 1e-6f);

    // One thread gives the same bytes.
    Tavrin::ParallelForEnabled = false;
    Bitmap serial(320, 240);
    // Uses the same atmosphere, which counts on and overwrites both records, so the checks above
    // must come before this render.
    const bool rendered = RenderSceneFrame(core, 0, camera, nullptr, &list, serial, error);
    Tavrin::ParallelForEnabled = true;
    ASSERT_TRUE(rendered) << error;
    for (int y = 0; y < 240; ++y) {
        ASSERT_EQ(std::memcmp(serial.Row(y), bitmap.Row(y), 320 * sizeof(BMM_Color_fl)), 0) << y;
    }
    core.ResetScene();
}

// The host's lights go into scene files with their kind, switches, colour, multiplier and cones:
// the scene loaded again lights its wall as before.
TEST(HostShadows, LightsComeBackFromASceneFileAsTheyWereSaved)
{
    Interface& core = *GetCOREInterface();
    core.ResetScene();
    AddShadowTestSquare(core, 0.0f, 0.0f, "Wall");
    GenLight* spot = AddShadowTestSpot(core, nullptr, false);
    spot->SetRGBColor(Color(1.0f, 0.5f, 0.25f));
    spot->SetIntensity(0.8f);
    spot->SetHotspot(20.0f);
    spot->SetFallsize(30.0f);
    auto* off = new GenLight(OMNI_LGT);
    // This light stands 40 units in front of the wall. If its switch were lost in the file, the
    // second frame would come out brighter.
    off->SetUseLight(FALSE);
    core.CreateObjectNode(off, "Off")->SetNodeTM(0, TransMatrix(Point3(0.0f, -40.0f, 0.0f)));
    core.CreateObjectNode(new GenLight(DIRECT_LGT), "Sun")->SetNodeTM(0, TransMatrix(Point3(0.0f, -40.0f, 30.0f)));
    core.CreateObjectNode(new SkyLight(), "Sky");
    // Renders the scene and flattens red, green and blue into one vector, leaving alpha out. It
    // uses EXPECT because ASSERT returns without a value, which does not compile in a lambda that
    // returns one.
    const auto frame = [&] {
        Bitmap bitmap(320, 240);
        std::string error;
        EXPECT_TRUE(RenderSceneFrame(core, 0, ShadowTestCamera(), nullptr, bitmap, error)) << error;
        std::vector<float> values;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                values.insert(values.end(), {bitmap.Row(y)[x].r, bitmap.Row(y)[x].g, bitmap.Row(y)[x].b});
        return values;
    };
    const std::vector<float> before = frame();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(core, bytes), IO_OK);
    std::string error;
    // From here on the lights are looked up again by name, so the checks read the loaded objects
    // and not the ones that were saved.
    ASSERT_EQ(LoadSceneFromBytes(core, bytes, error), IO_OK) << error;
    // Gives null both when the node is missing and when its object is not a light, so each result
    // is checked before use.
    const auto light = [&](const char* name) {
        INode* node = core.GetINodeByName(name);
        return node != nullptr ? dynamic_cast<LightObject*>(node->GetObjectRef()) : nullptr;
    };
    ASSERT_NE(light("Spot"), nullptr);
    const LightState state = light("Spot")->EvalLightState(0);
    EXPECT_EQ(state.type, SPOT_LGT);
    EXPECT_EQ(state.color, Color(1.0f, 0.5f, 0.25f));
    EXPECT_FLOAT_EQ(state.intens, 0.8f);
    EXPECT_FLOAT_EQ(state.hotsize, 20.0f);
    EXPECT_FLOAT_EQ(state.fallsize, 30.0f);
    ASSERT_NE(light("Off"), nullptr);
    EXPECT_FALSE(light("Off")->GetUseLight());
    ASSERT_NE(light("Sun"), nullptr);
    EXPECT_EQ(light("Sun")->EvalLightState(0).type, DIRECT_LGT);
    ASSERT_NE(light("Sky"), nullptr);
    EXPECT_EQ(light("Sky")->ClassID(), SkyLightClassId);
    // Exact equality over all 320 * 240 * 3 values. It catches a lost setting that the checks
    // above leave out, such as a light's position.
    EXPECT_EQ(frame(), before);
    core.ResetScene();
}

TEST(HostShadows, NodesAnswerHiddenAndTheHelpFolderLiesUnderTheRoot)
{
    Interface& core = *GetCOREInterface();
    core.ResetScene();
    INode* node = AddShadowTestSquare(core, 0.0f, 0.0f, "Wall");
    EXPECT_FALSE(node->IsNodeHidden());
    node->Hide(true);
    EXPECT_TRUE(node->IsNodeHidden(TRUE));
    IPathConfigMgr* paths = IPathConfigMgr::GetPathConfigMgr();
    // The std::string wrappers make this a comparison of text and let the suffix be appended.
    EXPECT_EQ(std::string(paths->GetDir(APP_HELP_DIR)), std::string(paths->GetDir(APP_MAXROOT_DIR)) + "/help");
    core.ResetScene();
}

}  // namespace

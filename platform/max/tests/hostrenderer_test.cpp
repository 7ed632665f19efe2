// The host's renderer: the projection a render shares with the viewport pictures, the ray-cast
// mesh pass into the bitmap and its G-buffer, and the render effects run over the frame.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "nativetools/parallel.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/render.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/render/effect.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"

namespace {

// Looking down -y from (0, -50, 0), world z up the picture.
RenderCamera FrontRenderCamera()
{
    RenderCamera camera;
    // The rows are the camera's x, y and z axes in world space, then its position. It looks along
    // its own negative z, which here is world +y, so a point at y = 0 has camera depth -50.
    camera.cameraTM = Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(0, -50, 0));
    // Half the width, 160 pixels, over the tangent 160 / 500 gives a scale of 500 pixels at depth
    // 1, so at depth 50 one world unit covers 10 pixels.
    camera.fov = 2.0f * std::atan(160.0f / 500.0f);
    camera.width = 320;
    camera.height = 240;
    return camera;
}

// A 20 by 20 square facing the camera at world y.
INode* AddSquare(Interface& core, float y, DWORD wire, const char* name)
{
    TriObject* tri = CreateNewTriObject();
    tri->mesh.setNumVerts(4);
    tri->mesh.setVert(0, -10.0f, y, -10.0f);
    tri->mesh.setVert(1, 10.0f, y, -10.0f);
    tri->mesh.setVert(2, 10.0f, y, 10.0f);
    tri->mesh.setVert(3, -10.0f, y, 10.0f);
    tri->mesh.setNumFaces(2);
    // Both triangles run in the order that points their normals towards -y, the camera's side, and
    // share the diagonal from 0 to 2.
    tri->mesh.faces[0].setVerts(0, 1, 2);
    tri->mesh.faces[1].setVerts(0, 2, 3);
    INode* node = core.CreateObjectNode(tri, name);
    // The node gets no material, so the wire colour is what the lit pixels show. Its low byte is
    // red: 0x0000FF is red and 0x00FF00 green.
    node->SetWireColor(wire);
    return node;
}

// An effect that counts its calls and samples the frame it is given. It can ask for extra G-buffer
// channels or throw from Apply, so a test can follow both paths.
class CountingEffect : public Effect {
public:
    int begins = 0, applies = 0, ends = 0;
    bool fail = false;
    DWORD channels = 0;
    int RenderBegin(TimeValue, ULONG) override { return ++begins, 0; }
    int RenderEnd(TimeValue) override { return ++ends, 0; }
    DWORD GBufferChannelsRequired(TimeValue) override { return channels; }
    void Apply(TimeValue, Bitmap* bitmap, RenderGlobalContext* context, CheckAbortCallback*) override
    {
        ++applies;
        // The centre pixel of a 320 by 240 frame, with the depth plane stored row by row; a
        // narrower frame would make this index mean another pixel.
        seenZ = bitmap->GetGBuffer()->Z()[120 * 320 + 160];
        seenWidth = context->devWidth;
        // Thrown after the counters are updated, so a failed Apply still counts as a call.
        if (fail)
            throw std::runtime_error("out of ink");
    }
    float seenZ = 0.0f;
    int seenWidth = 0;
};

TEST(HostRenderer, AWorldPointLandsWhereTheViewportPutsIt)
{
    const RenderCamera camera = FrontRenderCamera();
    const RenderGlobalContext rc = MakeRenderGlobalContext(camera, 0);
    View view = MakeRenderView(camera.cameraTM, camera.fov, camera.width, camera.height);
    for (const Point3& world : {Point3(0, 0, 0), Point3(3, 10, -2), Point3(-7, 40, 5), Point3(1, -20, 1)}) {
        // Depth is negative in front of the camera, so the negative xscale keeps +x to the right.
        // The point (3, 10, -2) becomes (3, -2, -60), which lands 3 * -500 / -60 = 25 pixels right
        // of the centre and 16.7 below it.
        const Point3 p = world * rc.worldToCam;
        const Point2 expected = view.ViewToScreen(world * view.worldToView);
        EXPECT_NEAR(p.x * rc.xscale / p.z + rc.xc, expected.x, 1e-3f);
        EXPECT_NEAR(p.y * rc.yscale / p.z + rc.yc, expected.y, 1e-3f);
    }
    EXPECT_NEAR(rc.xscale, -500.0f, 1e-2f);
    EXPECT_NEAR(rc.yscale, 500.0f, 1e-2f);
}

TEST(HostRenderer, MeshesAreRayCastLitAndDepthWritten)
{
    Interface& core = *GetCOREInterface();
    core.ResetScene();
    AddSquare(core, 0.0f, 0x0000FF, "Far");    // red, behind
    AddSquare(core, -10.0f, 0x00FF00, "Near");  // green, in front, moved up below
    core.GetINodeByName("Near")->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 12.0f)));
    // Far behind the camera on its axis, so light reaches the centre of the wall head on.
    INode* key = core.CreateObjectNode(new GenLight(OMNI_LGT), "Key");
    key->SetNodeTM(0, TransMatrix(Point3(0.0f, -1000.0f, 0.0f)));
    auto* off = new GenLight(OMNI_LGT);
    off->SetUseLight(FALSE);
    core.CreateObjectNode(off, "Off");
    Bitmap bitmap(320, 240);
    std::string error;
    ASSERT_TRUE(RenderSceneFrame(core, 0, FrontRenderCamera(), nullptr, bitmap, error)) << error;
    GBuffer& g = *bitmap.GetGBuffer();
    const auto pixel = [&](int x, int y) { return bitmap.Row(y)[x]; };
    // The far square at the centre: depth -50, lit head on (ambient 0.1 plus about 1).
    EXPECT_NEAR(g.Z()[120 * 320 + 160], -50.0f, 1e-3f);
    EXPECT_EQ(g.Coverage()[120 * 320 + 160], 255);
    EXPECT_NEAR(pixel(160, 120).r, 1.1f, 0.01f);
    EXPECT_EQ(pixel(160, 120).g, 0.0f);
    EXPECT_EQ(pixel(160, 120).a, 1.0f);
    // The near square hides the far one where both are: rows above z = 2 at y = -10 (40 units away).
    EXPECT_NEAR(g.Z()[40 * 320 + 160], -40.0f, 1e-3f);
    // At row 40 both squares are in the way: the far one spans rows 20 to 220, and the near one,
    // raised by 12, covers the rows above 95.
    EXPECT_GT(pixel(160, 40).g, 1.0f);
    EXPECT_EQ(pixel(160, 40).r, 0.0f);
    // Outside both: background.
    EXPECT_EQ(g.Z()[120 * 320 + 5], GBUFFER_FAR_Z);
    // Column 5 lies 155 pixels left of the centre, which is x = -15.5 at the far square, beyond
    // its edge at -10.
    EXPECT_EQ(g.Coverage()[120 * 320 + 5], 0);
    EXPECT_EQ(pixel(5, 120).a, 0.0f);

    // The same bytes with the parallel loop off.
    Tavrin::ParallelForEnabled = false;
    Bitmap serial(320, 240);
    // The result is kept until the switch is back on, because a failing ASSERT returns from the
    // test and would leave the global loop setting off for later ones.
    const bool rendered = RenderSceneFrame(core, 0, FrontRenderCamera(), nullptr, serial, error);
    Tavrin::ParallelForEnabled = true;
    ASSERT_TRUE(rendered) << error;
    for (int y = 0; y < 240; ++y) {
        // Bitmap rows are compared one at a time through Row, so nothing is assumed about how they
        // follow each other in memory; the depth plane is one block and is compared whole.
        ASSERT_EQ(std::memcmp(serial.Row(y), bitmap.Row(y), 320 * sizeof(BMM_Color_fl)), 0) << y;
    }
    EXPECT_EQ(std::memcmp(serial.GetGBuffer()->Z(), g.Z(), 320 * 240 * sizeof(float)), 0);
    core.ResetScene();
}

TEST(HostRenderer, ActiveEffectsRunOverTheFrameAndFailuresAreReported)
{
    Interface& core = *GetCOREInterface();
    core.ResetScene();
    AddSquare(core, 0.0f, 0xFFFFFF, "Far");
    EffectList list;
    auto* first = new CountingEffect();
    auto* second = new CountingEffect();
    auto* inactive = new CountingEffect();
    // Only this effect asks for normals. One active effect's request is enough for the frame to
    // carry the plane, as checked below.
    first->channels = BMM_CHAN_NORMAL;
    inactive->SetActive(FALSE);
    list.Append(first);
    list.Append(inactive);
    list.Append(second);
    Bitmap bitmap(320, 240);
    std::string error;
    ASSERT_TRUE(RenderSceneFrame(core, 0, FrontRenderCamera(), &list, bitmap, error)) << error;
    for (CountingEffect* e : {first, second}) {
        EXPECT_EQ(e->begins, 1);
        EXPECT_EQ(e->applies, 1);
        EXPECT_EQ(e->ends, 1);
        EXPECT_NEAR(e->seenZ, -50.0f, 1e-3f);  // after the mesh pass
        EXPECT_EQ(e->seenWidth, 320);
    }
    EXPECT_EQ(inactive->begins + inactive->applies + inactive->ends, 0);
    EXPECT_NE(bitmap.GetGBuffer()->Normal(), nullptr);

    first->fail = true;
    // Both active effects begin again before the first one throws. The second is therefore never
    // applied in this frame, yet its end count still rises to 2.
    EXPECT_FALSE(RenderSceneFrame(core, 0, FrontRenderCamera(), &list, bitmap, error));
    EXPECT_NE(error.find("out of ink"), std::string::npos) << error;
    EXPECT_EQ(second->applies, 1);  // nothing after the failure runs
    EXPECT_EQ(first->ends, 2);      // but every begun effect ends
    EXPECT_EQ(second->ends, 2);

    Bitmap wrong(100, 100);
    EXPECT_FALSE(RenderSceneFrame(core, 0, FrontRenderCamera(), &list, wrong, error));
    core.ResetScene();
}

}  // namespace

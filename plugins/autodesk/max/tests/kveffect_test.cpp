/*
 * Renders straight strands through KvEffect into small bitmaps and checks single pixels and whole
 * rows of the picture and its G-buffer. EffectScene holds the hair, light and bitmap for the tests
 * that go through RenderSegs. The tile test instead runs the effect's stages one at a time,
 * generate, self-shadow, shade, rasterize, because it needs the shaded points afterwards. It
 * redraws those points into a second bitmap, with OneWalkQuads receiving the triangles' pixels,
 * and compares the two bitmaps byte for byte. The last two tests cover which channels get written
 * and what happens when a requested one is absent.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "nativetools/parallel.h"
#include "plugins/tests/logcapture.h"
#include "platform/max/maps/bitmap.h"
#include "platform/max/maps/shadecontext.h"
#include "plugins/autodesk/max/legacy/kavrdraw.h"
#include "plugins/autodesk/max/legacy/kveffect.h"
#include "plugins/autodesk/max/tests/hairrendertesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::FillStraight;
using strandobjects_testing::HairOf;
using strandobjects_testing::PluginSession;
using EffectHair = Tavrin::Plugins::Autodesk::Max::Kavrilon::HairObject;


// White light from the camera's side, tilted up the strands.
class EffectLight : public LightDesc {
public:
    BOOL Illuminate(ShadeContext&, Point3&, Color& color, Point3& dir, float& dotNL, float&) override
    {
        color = Color(1, 1, 1);
        // The same direction as LightPosition, which is this vector before normalizing times 1000.
        // Change both together.
        dir = Point3(0.0f, 0.5f, 1.0f).Normalize();
        // Fixed at 1 whatever the point, so the light itself adds no falloff with the surface's
        // angle.
        dotNL = 1.0f;
        return TRUE;
    }
    Point3 LightPosition() override { return Point3(0.0f, 500.0f, 1000.0f); }
};

struct EffectScene {
    explicit EffectScene(PluginSession& session, float radius)
    {
        object = session.NewHair();
        // Three strands of 8 points, 2 units apart, 7 units tall.
        FillStraight(*HairOf(object), 3, 8, [](int s, int p) {
            return Tavrin::Geometry::Vector3(2.0f * s - 2.0f, 0.0f, float(p) - 3.0f);
        });
        object->defaultRenderingProperties.SetEnabled(false);  // widths from the effect's defaults
        node = session.core->CreateObjectNode(object, "Hair");
        // A COLORREF keeps red in its low byte, so this is pure red. The check that red exceeds
        // twice green depends on it.
        node->SetWireColor(0x0000FF);
        // Channels have to exist before rendering: a requested channel that the bitmap lacks makes
        // the render throw.
        bitmap.CreateChannels(BMM_CHAN_Z | BMM_CHAN_COVERAGE);
        // The parameter hides the member of the same name, so this-> is required.
        this->radius = radius;
    }
    void Render(KvEffect& effect)
    {
        Matrix3 identity;
        effect.defaultRadius = radius;
        // The effect is given a raw pointer to this scene's light, so the scene must outlive any
        // rendering with that effect.
        effect.lights = {&light};
        KvLightView unknown;
        unknown.projType = 2;  // casts no self-shadow
        // Runs parallel to lights, one view for each light in the same order.
        effect.lightViews = {unknown};
        effect.AddHair(object, node, identity);
        effect.RenderSegs(&bitmap);
    }
    BMM_Color_fl At(int x, int y)
    {
        BMM_Color_fl p;
        bitmap.GetPixels(x, y, 1, &p);
        return p;
    }
    EffectHair* object = nullptr;
    INode* node = nullptr;
    Bitmap bitmap{320, 240};
    EffectLight light;
    float radius;
};

TEST(KvEffect, ThinHairIsCoveredByItsWidthWideHairIsOpaque)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // This camera puts one world unit on ten pixels around the picture's centre (160, 120). The
    // strands at x = -2, 0 and 2 fall on columns 140, 160 and 180, and z = 1 falls on row 110.
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    // 0.05 units = half a pixel wide: one line at about half coverage.
    EffectScene thin(session, 0.05f);
    KvEffect thinEffect(rc);
    thin.Render(thinEffect);
    // Row 105 is z = 1.5, between the points on rows 110 and 100, so the segment itself is sampled
    // and not a joint where two segments meet.
    const BMM_Color_fl centre = thin.At(160, 105);  // halfway between two points
    EXPECT_GT(centre.a, 0.1f);
    EXPECT_LT(centre.a, 0.6f);
    EXPECT_EQ(thin.At(150, 110).a, 0.0f);  // between strands

    // 0.3 units is three pixels, past the one-pixel limit up to which hair is drawn as lines.
    EffectScene wide(session, 0.3f);
    KvEffect wideEffect(rc);
    wide.Render(wideEffect);
    const BMM_Color_fl solid = wide.At(160, 110);
    EXPECT_GE(solid.a, 1.0f);
    // Shaded through the cheap hair shader coloured by the node's wire colour.
    EXPECT_GT(solid.r, 2.0f * solid.g);
    EXPECT_GT(solid.r, 0.5f);
    EXPECT_EQ(wide.At(150, 110).a, 0.0f);
}

// The wide hair's quads as the effect paints them: opaque, behind the scene's depth left alone.
class OneWalkQuads : public KavrDrawUser {
public:
    explicit OneWalkQuads(Bitmap& bitmap) : bitmap_(bitmap) {}
    int GetWidth() override { return bitmap_.Width(); }
    int GetHeight() override { return bitmap_.Height(); }
    // Hands out the bitmap's own Z buffer, not a copy, so the channel must be created before
    // anything is drawn.
    float* GetDepthBuffer() override { return bitmap_.GetGBuffer()->Z(); }
    // Writes the colour with alpha 1 instead of blending, so where quads overlap the one drawn
    // last stays. Segment order therefore matters.
    void DrawPixel(int x, int y, const Color& colour, float, float) override
    {
        const BMM_Color_fl p{colour.r, colour.g, colour.b, 1.0f};
        bitmap_.PutPixels(x, y, 1, &p);
    }

private:
    Bitmap& bitmap_;
};

// A groom crowded into some of the picture's rows, thin and wide: the picture and its depth and
// coverage drawn in tiles are those a single walk over every segment draws into the whole picture.
TEST(KvEffect, ThePictureInTilesIsThatOfOneWalkOverThePicture)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    // One thread draws the picture as one tile, more threads as many tiles.
    struct AllThreadsAfter {
        // A destructor resets the limit however the test is left, so a failure or exception cannot
        // carry it into later tests.
        ~AllThreadsAfter() { Tavrin::LimitParallelThreads(0); }
    } restore;
    for (const unsigned threads : {1u, 3u, 0u}) {
        Tavrin::LimitParallelThreads(threads);
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        // 0.3 and 2 pixels wide, one on each side of the one-pixel switch between lines and quads.
        for (const float radius : {0.03f, 0.2f}) {
            EffectHair* object = session.NewHair();
            FillStraight(*HairOf(object), 700, 8, [](int s, int p) {
                const float x = 0.02f * float(s % 350) - 3.5f, lean = 0.6f * std::sin(0.37f * float(s));
                const float bunch = s % 3 == 0 ? 4.0f : 0.0f;  // a third of the strands higher up
                // The lower strands span z = -3 to 0.5, about rows 150 to 115, and the raised
                // third z = 1 to 4.5, about rows 110 to 75. The rows above and below stay empty,
                // so tiles get very uneven work.
                return Tavrin::Geometry::Vector3(x + lean * float(p) / 7.0f, 0.01f * float(s % 50), 0.5f * float(p) - 3.0f + bunch);
            });
            object->defaultRenderingProperties.SetEnabled(false);
            INode* node = session.core->CreateObjectNode(object, "Groom");
            EffectLight light;
            KvEffect effect(rc);
            Matrix3 identity;
            effect.defaultRadius = radius;
            effect.lights = {&light};
            KvLightView unknown;
            unknown.projType = 2;
            effect.lightViews = {unknown};
            effect.AddHair(object, node, identity);
            effect.gbufferChannels = BMM_CHAN_Z | BMM_CHAN_COVERAGE;
            Bitmap banded(320, 240), walked(320, 240);
            banded.CreateChannels(BMM_CHAN_Z | BMM_CHAN_COVERAGE);
            walked.CreateChannels(BMM_CHAN_Z | BMM_CHAN_COVERAGE);
            // The 1 asks for segments sorted farthest first. The walk below goes through
            // effect.segs in that same order, which overlapping hair needs to come out equal.
            effect.GenerateSegs(&banded, 1);
            effect.ComputeSelfShad();
            effect.ShadeSegs();
            effect.RasterizeSegs(&banded);

            KavrLineDraw line(&walked);
            line.antialias = 1;
            line.sceneDepth = walked.GetGBuffer()->Z();
            line.sceneCoverage = walked.GetGBuffer()->Coverage();
            OneWalkQuads quads(walked);
            KavrTriangleDraw triangle(&quads);
            int wide = 0;
            for (const KvSeg& seg : effect.segs) {
                if (!seg.visible)
                    continue;
                const KvPoint& a = effect.points[seg.firstPoint];
                const KvPoint& b = effect.points[seg.firstPoint + 1];
                const Point2 p0(a.sx, a.sy), p1(b.sx, b.sy);
                // Shading has replaced the points' u, v and t with red, green and blue, so this is
                // only valid after ShadeSegs.
                const Color c0(a.u, a.v, a.t), c1(b.u, b.v, b.t);
                if (a.screenWidth <= 1.0f && b.screenWidth <= 1.0f) {
                    line.DrawLine(p0, p1, c0, c1, a.screenWidth, b.screenWidth, a.z, b.z);
                    continue;
                }
                ++wide;
                // Unit vector across the segment. For p0 = (160, 110) and p1 = (160, 100) it is
                // (-1, 0).
                const Point2 n = Point2(p1.y - p0.y, p0.x - p1.x).Normalize();
                const float w0 = a.screenWidth, w1 = b.screenWidth;
                // The width is laid off to each side, with A and C pulled in by one pixel. With n
                // = (-1, 0) and both widths 2, A and C lie on column 159, B and D on column 162,
                // and the edge lines below on columns 158 and 162.
                const Point2 A = p0 + n * (w0 - 1.0f), B = p0 - n * w0, C = p1 + n * (w1 - 1.0f), D = p1 - n * w1;
                // The two triangles share the diagonal from D to A. C and D take the colour and
                // depth of the segment's far end b, A and B those of a.
                triangle.DrawTriangle(D, C, A, c1, c1, c0, b.z, b.z, a.z);
                triangle.DrawTriangle(D, B, A, c1, c0, c0, b.z, a.z, a.z);
                line.DrawLine(p0 + n * w0, p1 + n * w1, c0, c1, 1.0f, 1.0f, a.z, b.z);
                line.DrawLine(p0 - n * w0, p1 - n * w1, c0, c1, 1.0f, 1.0f, a.z, b.z);
            }
            // Depth and coverage need a second walk once the picture is done. The first walk uses
            // this same Z buffer as the scene's depth, so hair depth written into it early could
            // hide later segments.
            KavrGBuffDraw sink;
            sink.width = 320;
            sink.height = 240;
            sink.z = walked.GetGBuffer()->Z();
            sink.coverage = walked.GetGBuffer()->Coverage();
            KavrLineDraw toGBuffer(&sink);
            toGBuffer.antialias = 1;
            for (const KvSeg& seg : effect.segs)
                if (seg.visible) {
                    const KvPoint& a = effect.points[seg.firstPoint];
                    const KvPoint& b = effect.points[seg.firstPoint + 1];
                    toGBuffer.DrawLine(Point2(a.sx, a.sy), Point2(b.sx, b.sy), Color(0, 0, 0), Color(0, 0, 0), a.screenWidth,
                                       b.screenWidth, a.z, b.z);
                }
            // Makes sure each radius really took its intended branch: 0.1 units is exactly one
            // pixel.
            EXPECT_EQ(wide > 0, radius > 0.1f) << radius;
            int painted = 0, different = 0, depthDifferent = 0;
            GBuffer& tiledChannels = *banded.GetGBuffer();
            GBuffer& walkedChannels = *walked.GetGBuffer();
            for (int y = 0; y < 240; ++y) {
                painted += std::any_of(banded.Row(y), banded.Row(y) + 320, [](const BMM_Color_fl& p) { return p.a != 0.0f; });
                // Counts rows, not pixels, and compares bytes, so even a rounding difference at a
                // tile's border fails.
                different += std::memcmp(banded.Row(y), walked.Row(y), 320 * sizeof(BMM_Color_fl)) != 0;
                depthDifferent += std::memcmp(tiledChannels.Z() + y * 320, walkedChannels.Z() + y * 320, 320 * sizeof(float)) != 0 ||
                                  std::memcmp(tiledChannels.Coverage() + y * 320, walkedChannels.Coverage() + y * 320, 320) != 0;
            }
            EXPECT_EQ(different, 0) << radius;
            EXPECT_EQ(depthDifferent, 0) << radius;
            EXPECT_GT(painted, 40) << radius;  // the hair spans rows of many bands
        }
    }
}

TEST(KvEffect, GBufferChannelsOnRequest)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    {
        EffectScene scene(session, 0.3f);
        KvEffect effect(rc);
        effect.drawImage = 0;
        effect.gbufferChannels = 0;
        scene.Render(effect);
        // Strands reach three pixels to each side of their centre, so a step of three cannot skip
        // over one.
        for (int y = 0; y < 240; y += 3)
            for (int x = 0; x < 320; x += 3)
                ASSERT_EQ(scene.At(x, y).a, 0.0f) << x << " " << y;
        EXPECT_EQ(scene.bitmap.GetGBuffer()->Coverage()[110 * 320 + 160], 0);
    }
    EffectScene scene(session, 0.3f);
    // Adds to the channels made by the constructor; Z and coverage are still read below.
    scene.bitmap.CreateChannels(BMM_CHAN_VELOC | BMM_CHAN_NORMAL);
    KvEffect effect(rc);
    effect.drawImage = 0;
    effect.gbufferChannels = BMM_CHAN_Z | BMM_CHAN_COVERAGE | BMM_CHAN_NORMAL | BMM_CHAN_VELOC;
    scene.Render(effect);
    GBuffer& g = *scene.bitmap.GetGBuffer();
    const size_t at = 110 * 320 + 160;
    EXPECT_FLOAT_EQ(g.Z()[at], -50.0f);  // camera-space z of the hair, below 0
    EXPECT_EQ(g.Coverage()[at], 255);
    // A still strand: no motion to the next frame.
    EXPECT_FLOAT_EQ(g.Velocity()[at].x, 0.0f);
    EXPECT_FLOAT_EQ(g.Velocity()[at].y, 0.0f);
    // Normals are stored packed, hence the looser tolerance on the next check.
    const Point3 n = DecompressNormal(g.Normal()[at]);
    EXPECT_NEAR(n.y, 1.0f, 2e-3);  // along the strand, up in camera space
    EXPECT_EQ(scene.At(160, 110).a, 0.0f);
    EXPECT_FLOAT_EQ(g.Z()[110 * 320 + 150], GBUFFER_FAR_Z);
}

TEST(KvEffect, AMissingChannelFailsBeforeAnythingIsDrawn)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    EffectScene scene(session, 0.3f);
    KvEffect effect(rc);
    effect.gbufferChannels = BMM_CHAN_Z | BMM_CHAN_NORMAL;  // the bitmap has no normal channel
    Tavrin::Testing::LogCapture quiet;
    EXPECT_THROW(scene.Render(effect), std::logic_error);
    EXPECT_EQ(scene.At(160, 110).a, 0.0f);
    // Z was requested and does exist, so finding it untouched shows that all channels are checked
    // before the first is written.
    EXPECT_FLOAT_EQ(scene.bitmap.GetGBuffer()->Z()[110 * 320 + 160], GBUFFER_FAR_Z);
}

}  // namespace

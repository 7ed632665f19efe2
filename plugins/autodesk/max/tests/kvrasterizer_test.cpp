#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <memory>

#include <gtest/gtest.h>

#include "nativetools/parallel.h"

#include "platform/max/maps/bitmap.h"
#include "platform/max/maps/shadecontext.h"
#include "platform/max/render/stdmat.h"
#include "hair/hostservices.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/legacy/kvrasterizer.h"
#include "plugins/autodesk/max/legacy/strandsrenderdata.h"
#include "plugins/autodesk/max/tests/hairrendertesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::FillStraight;
using strandobjects_testing::HairOf;
using strandobjects_testing::PluginSession;
using RasterHair = Tavrin::Plugins::Autodesk::Max::Kavrilon::HairObject;


RasterHair* StraightHair(PluginSession& session, int strands, int points)
{
    RasterHair* object = session.NewHair();
    FillStraight(*HairOf(object), strands, points);
    return object;
}

// The strands' groups, and the one group record, for group 3.
Tavrin::Plugins::Autodesk::Max::Kavrilon::KavrRenderData& GroupThreeRecord(RasterHair* object, const std::vector<int32_t>& groups)
{
    HairOf(object)->SetUsesStrandGroups(true);
    EXPECT_TRUE(HairOf(object)->SetStrandGroups(0, static_cast<int32_t>(groups.size()), groups.data()));
    object->groupRenderingProperties.resize(1);
    object->groupRenderingProperties[0].SetStrandGroup(3);
    return object->groupRenderingProperties[0];
}

TEST(KvRasterizer, WidthsFromGroupRecordsAndTheDefaults)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // A group met again after another one takes its own record again.
    for (const std::vector<int32_t>& groups : {std::vector<int32_t>{0, 3, 3}, std::vector<int32_t>{3, 0, 3}}) {
        RasterHair* object = StraightHair(session, 3, 4);
        object->defaultRenderingProperties.SetEnabled(false);
        GroupThreeRecord(object, groups).SetRadius(0.5f);

        RenderGlobalContext rc = hairrender_testing::FrontCamera();
        KvRasterizer rasterizer(rc);
        Matrix3 identity;
        rasterizer.AddHair(object, nullptr, identity);
        rasterizer.defaultRadius = 0.3f;
        rasterizer.GenerateSegs(nullptr, 1);
        ASSERT_EQ(rasterizer.points.size(), 12u);
        ASSERT_EQ(rasterizer.segs.size(), 9u);
        EXPECT_EQ(rasterizer.visiblePointCount, 12u);
        EXPECT_EQ(rasterizer.objectFirstPoint, std::vector<int>{0});
        for (size_t i = 0; i < rasterizer.points.size(); ++i) {
            const KvPoint& p = rasterizer.points[i];
            const int strand = static_cast<int>(i) / 4, k = static_cast<int>(i) % 4;
            EXPECT_NEAR(p.sx, 160.0f + 10.0f * strand, 1e-3) << i;
            EXPECT_NEAR(p.sy, 120.0f - 10.0f * k, 1e-3) << i;
            EXPECT_FLOAT_EQ(p.z, -50.0f);
            EXPECT_NEAR(p.t, k / 3.0f, 1e-6);
            EXPECT_FLOAT_EQ(p.width, groups[static_cast<size_t>(strand)] == 3 ? 0.5f : 0.3f) << i;
            EXPECT_NEAR(p.screenWidth, 10.0f * p.width, 1e-3) << i;
        }
        // Equal depths keep the order the segments were made in.
        for (size_t i = 0; i < rasterizer.segs.size(); ++i)
            EXPECT_EQ(rasterizer.segs[i].firstPoint, i / 3 * 4 + i % 3) << i;
        object->DeleteThis();
    }
}

// A thickness map that is as light as the position along the strand.
class AlongTheStrandMap : public Tavrin::Plugins::IHostTextureMap {
public:
    Tavrin::Geometry::Vector3 EvaluateColor(const Tavrin::Geometry::Vector3& uvw) const override
    {
        return Tavrin::Geometry::Vector3(uvw.z(), uvw.z(), uvw.z());
    }
};

// A group's thickness map is read along the strand, at each point's (u, v, t).
TEST(KvRasterizer, TheGroupsThicknessMapIsReadAlongTheStrand)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RasterHair* object = StraightHair(session, 1, 5);
    AlongTheStrandMap map;
    object->defaultRenderingProperties.SetRadius(0.4f);
    object->defaultRenderingProperties.SetThicknessMap(&map);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    KvRasterizer rasterizer(rc);
    Matrix3 identity;
    rasterizer.AddHair(object, nullptr, identity);
    rasterizer.GenerateSegs(nullptr, 0);
    ASSERT_EQ(rasterizer.points.size(), 5u);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(rasterizer.points[static_cast<size_t>(k)].width, 0.4f * k / 4.0f, 1e-6f) << k;
    object->defaultRenderingProperties.SetThicknessMap(nullptr);
    object->DeleteThis();
}


// Two objects of many strands of 0, 1, 2, 3 and 7 points, made on the parallel loop: the points and
// segments are those of one walk over the objects and strands in order, each point with its own
// object's transform and width.
TEST(KvRasterizer, ManyStrandsOfSeveralObjectsComeOutInStrandOrder)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    const int pattern[] = {2, 0, 7, 1, 3};
    std::vector<std::vector<int>> counts(2);
    for (int s = 0; s < 1300; ++s)
        counts[0].push_back(pattern[s % 5]);
    for (int s = 0; s < 700; ++s)
        counts[1].push_back(pattern[(s * 3) % 5]);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    KvRasterizer rasterizer(rc);
    std::vector<RasterHair*> objects;
    std::vector<Matrix3> transforms = {Matrix3(), TransMatrix(Point3(-5.0f, 0.0f, 1.0f))};
    for (size_t j = 0; j < 2; ++j) {
        objects.push_back(session.NewHair());
        FillCounts(*HairOf(objects[j]), counts[j], [](int s, int p) {
            return Vector3(0.01f * static_cast<float>(s), 0.0f, 0.1f * static_cast<float>(p));
        });
        objects[j]->defaultRenderingProperties.SetRadius(j == 0 ? 0.25f : 0.5f);
        rasterizer.AddHair(objects[j], nullptr, transforms[j]);
    }
    rasterizer.GenerateSegs(nullptr, 0);
    size_t point = 0, seg = 0;
    for (size_t j = 0; j < 2; ++j) {
        EXPECT_EQ(rasterizer.objectFirstPoint[j], static_cast<int>(point));
        const Matrix3 toCam = transforms[j] * rc.worldToCam;
        for (size_t s = 0; s < counts[j].size(); ++s) {
            const int n = counts[j][s];
            for (int k = 0; k < n; ++k, ++point) {
                ASSERT_LT(point, rasterizer.points.size());
                const KvPoint& p = rasterizer.points[point];
                const Point3 at = toCam.PointTransform(Point3(0.01f * static_cast<float>(s), 0.0f, 0.1f * static_cast<float>(k)));
                ASSERT_EQ(p.objectIndex, j) << point;
                ASSERT_FLOAT_EQ(p.x, at.x) << j << " " << s << " " << k;
                ASSERT_FLOAT_EQ(p.y, at.y) << j << " " << s << " " << k;
                ASSERT_FLOAT_EQ(p.z, at.z) << j << " " << s << " " << k;
                ASSERT_FLOAT_EQ(p.t, n > 1 ? float(k) / float(n - 1) : 0.0f) << point;
                ASSERT_FLOAT_EQ(p.width, j == 0 ? 0.25f : 0.5f) << point;
                ASSERT_EQ(p.needsShading, 1) << point;
                if (k > 0) {
                    ASSERT_LT(seg, rasterizer.segs.size());
                    EXPECT_EQ(rasterizer.segs[seg].firstPoint, point - 1) << seg;
                    EXPECT_EQ(rasterizer.segs[seg].isLast, k == n - 1) << seg;
                    EXPECT_EQ(rasterizer.segs[seg].visible, 1) << seg;
                    ++seg;
                }
            }
        }
    }
    EXPECT_EQ(rasterizer.points.size(), point);
    EXPECT_EQ(rasterizer.segs.size(), seg);
    EXPECT_EQ(rasterizer.visiblePointCount, point);
    for (RasterHair* object : objects)
        object->DeleteThis();
}

// Width curves along strands of many point counts, made on the parallel loop: each point's width
// is its curve's value at its place along its own strand, whatever the strands before it.
TEST(KvRasterizer, WidthCurvesAreReadAtEachPointsPlaceAlongItsOwnStrand)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    using Tavrin::Plugins::Kavrilon::CurveDiagramData;
    CurveDiagramData falling, rising;
    falling.SetKnots({{0.0f, 1.0f, 0, 1}, {0.3f, 0.7f, 1, 3}, {1.0f, 0.1f, 2, 1}}, false);
    rising.SetKnots({{0.0f, 0.2f, 0, 2}, {1.0f, 0.9f, 1, 1}}, false);
    // Runs of strands of one count, the first object's last run of the second's first count.
    const int pattern[] = {4, 9, 2, 0, 1, 4, 3, 9, 5};
    std::vector<int> counts;
    for (int s = 0; s < 1503; ++s)
        counts.push_back(pattern[(s / 3) % 9]);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    KvRasterizer rasterizer(rc);
    rasterizer.defaultRadius = 0.3f;
    rasterizer.radiusCurve = &falling;
    // The first object takes the renderer's radius and curve, the second its group's.
    std::vector<RasterHair*> objects;
    for (int j = 0; j < 2; ++j) {
        objects.push_back(session.NewHair());
        FillCounts(*HairOf(objects.back()), counts, [](int s, int p) {
            return Vector3(0.01f * static_cast<float>(s), 0.0f, 0.1f * static_cast<float>(p));
        });
        Matrix3 identity;
        rasterizer.AddHair(objects.back(), nullptr, identity);
    }
    objects[0]->defaultRenderingProperties.SetEnabled(false);
    objects[1]->defaultRenderingProperties.SetRadius(0.5f);
    objects[1]->defaultRenderingProperties.SetThicknessCurve(&rising);
    rasterizer.GenerateSegs(nullptr, 0);
    size_t point = 0;
    for (int j = 0; j < 2; ++j)
        for (const int n : counts)
            for (int k = 0; k < n; ++k, ++point) {
                ASSERT_LT(point, rasterizer.points.size());
                const float at = n > 1 ? float(k) / float(n - 1) : 0.0f;
                ASSERT_EQ(rasterizer.points[point].width, j == 0 ? 0.3f * falling.Evaluate(at) : 0.5f * rising.Evaluate(at))
                    << j << " " << n << " " << k;
            }
    EXPECT_EQ(rasterizer.points.size(), point);
    objects[1]->defaultRenderingProperties.SetThicknessCurve(nullptr);
    for (RasterHair* object : objects)
        object->DeleteThis();
}

TEST(KvRasterizer, GeometryInFrontHidesHairAndOnePointStrandsShadeTheirRoot)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RasterHair* object = StraightHair(session, 3, 4);
    Bitmap bitmap(320, 240);
    bitmap.CreateChannels(BMM_CHAN_Z | BMM_CHAN_COVERAGE);
    // A surface at z = -10 over the picture right of x = 165.
    for (int y = 0; y < 240; ++y)
        for (int x = 166; x < 320; ++x)
            bitmap.GetGBuffer()->Z()[y * 320 + x] = -10.0f;
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    KvRasterizer rasterizer(rc);
    Matrix3 identity;
    rasterizer.AddHair(object, nullptr, identity);
    rasterizer.GenerateSegs(&bitmap, 0);
    ASSERT_EQ(rasterizer.segs.size(), 9u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(rasterizer.segs[i].visible, i < 3 ? 1 : 0) << i;
    EXPECT_EQ(rasterizer.visiblePointCount, 4u + 2u);

    // Without a G-buffer the bitmap hides nothing.
    Bitmap plain(320, 240);
    KvRasterizer open(rc);
    open.AddHair(object, nullptr, identity);
    open.GenerateSegs(&plain, 0);
    EXPECT_EQ(open.visiblePointCount, 12u);

    RasterHair* single = StraightHair(session, 1, 1);
    KvRasterizer lone(rc);
    lone.AddHair(single, nullptr, identity);
    lone.GenerateSegs(nullptr, 1);
    ASSERT_EQ(lone.points.size(), 1u);
    EXPECT_TRUE(lone.segs.empty());
    EXPECT_EQ(lone.points[0].needsShading, 1);

    KvRasterizer empty(rc);
    empty.GenerateSegs(nullptr, 1);
    EXPECT_TRUE(empty.points.empty());
    EXPECT_TRUE(empty.renderData.empty());
    object->DeleteThis();
    single->DeleteThis();
}

// The object's segments, every point two pixels wide, and a parallel light looking down world y
// from the front.
KvLightView ReadyForSelfShadows(KvRasterizer& rasterizer, RasterHair* object, int sortSegs)
{
    Matrix3 identity;
    rasterizer.AddHair(object, nullptr, identity);
    rasterizer.selfShadowDefault = 1;
    rasterizer.GenerateSegs(nullptr, sortSegs);
    for (KvPoint& p : rasterizer.points)
        p.screenWidth = 2.0f;
    KvLightView parallel;
    parallel.projType = 1;
    parallel.worldToLight = rasterizer.renderContext->worldToCam;
    parallel.zoom = 0.05f;
    return parallel;
}

TEST(KvRasterizer, SelfShadowPerLightWithGroupSettings)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    InstallStrandsRenderDataSource();
    // Two strands one behind the other along the light, which looks down world y from the front.
    RasterHair* object = session.NewHair();
    FillStraight(*HairOf(object), 2, 4, [](int s, int p) { return Tavrin::Geometry::Vector3(0.0f, 2.0f * s, float(p)); });
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    KvRasterizer rasterizer(rc);
    const KvLightView parallel = ReadyForSelfShadows(rasterizer, object, 1);
    rasterizer.lights = {nullptr, nullptr};
    KvLightView other = parallel;
    other.projType = 3;  // a view the renderer does not know casts nothing
    rasterizer.lightViews = {other, parallel};
    rasterizer.ComputeSelfShad();
    ASSERT_EQ(rasterizer.selfShadow.size(), 16u);
    for (int p = 0; p < 8; ++p) {
        EXPECT_FLOAT_EQ(rasterizer.selfShadow[2 * p], 1.0f) << p;
        if (p < 4)
            EXPECT_FLOAT_EQ(rasterizer.selfShadow[2 * p + 1], 1.0f) << p;  // nearest the light
        else
            EXPECT_LT(rasterizer.selfShadow[2 * p + 1], 1.0f) << p;
    }

    // A group record that switches self-shadowing off keeps its strands unshadowed.
    object->defaultRenderingProperties.SetSelfShadowing(0);
    object->groupRenderingProperties.resize(1);
    object->groupRenderingProperties[0].SetStrandGroup(0);
    object->groupRenderingProperties[0].SetSelfShadowing(0);
    KvRasterizer quiet(rc);
    Matrix3 identity;
    quiet.AddHair(object, nullptr, identity);
    quiet.selfShadowDefault = 1;
    quiet.GenerateSegs(nullptr, 1);
    quiet.lights = {nullptr};
    quiet.lightViews = {parallel};
    quiet.ComputeSelfShad();
    for (float f : quiet.selfShadow)
        EXPECT_FLOAT_EQ(f, 1.0f);
    object->DeleteThis();
}

// Fading back-facing hair reads the side each strand's root faces: the strand whose root normal
// points at the camera keeps its width, the one facing away is dropped, one half turned away
// fades to half its width.
// With a vertex-to-strand table each point takes its own strand's group record: the strand behind,
// in a group that takes no self-shadow, stays unshadowed while the one in front casts.
TEST(KvRasterizer, EachPointTakesItsOwnStrandsGroupForSelfShadows)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    InstallStrandsRenderDataSource();
    RasterHair* object = session.NewHair();
    FillStraight(*HairOf(object), 3, 4, [](int s, int p) { return Tavrin::Geometry::Vector3(0.0f, 2.0f * s, float(p)); });
    HairOf(object)->SetUsesVertexStrandTable(true);
    ASSERT_TRUE(HairOf(object)->ValidateVertexStrandIndices());
    ASSERT_EQ(object->GetVertexStrandIndex(9, 0), 2);
    GroupThreeRecord(object, {0, 3, 0}).SetSelfShadowing(0);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    KvRasterizer rasterizer(rc);
    const KvLightView parallel = ReadyForSelfShadows(rasterizer, object, 0);
    rasterizer.lights = {nullptr};
    rasterizer.lightViews = {parallel};
    rasterizer.ComputeSelfShad();
    ASSERT_EQ(rasterizer.selfShadow.size(), 12u);
    for (int p = 0; p < 12; ++p) {
        if (p / 4 == 2)
            EXPECT_LT(rasterizer.selfShadow[static_cast<size_t>(p)], 1.0f) << p;  // behind both, in group 0
        else
            EXPECT_FLOAT_EQ(rasterizer.selfShadow[static_cast<size_t>(p)], 1.0f) << p;
    }
    object->DeleteThis();
}

TEST(KvRasterizer, FadeBackFacingFadesTheStrandsWhoseRootsFaceAway)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RasterHair* object = session.NewHair();
    FillStraight(*HairOf(object), 3, 4, [](int, int p) { return Tavrin::Geometry::Vector3(0.0f, float(p), 0.0f); });
    object->defaultRenderingProperties.SetEnabled(false);
    HairOf(object)->SetUsesPerStrandTransformations(true);
    // Root frames: strand space y runs up the picture; z is the root's normal.
    const Point3 up(0.0f, 0.0f, 1.0f);
    object->SetRootTM(0, Matrix3(Point3(1, 0, 0), up, Point3(0, -1, 0), Point3(0, 0, 0)), 0);   // towards the camera
    object->SetRootTM(1, Matrix3(Point3(1, 0, 0), up, Point3(0, 1, 0), Point3(2, 0, 0)), 0);    // away
    const float c = std::sqrt(1.0f - 0.16f);
    object->SetRootTM(2, Matrix3(Point3(0.4f, c, 0.0f), up, Point3(c, -0.4f, 0.0f), Point3(4, 0, 0)), 0);  // f = -0.4
    ASSERT_TRUE(object->HasRootTM(0));
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    Matrix3 identity;
    const auto generate = [&](bool fade, KvRasterizer& rasterizer) {
        rasterizer.AddHair(object, nullptr, identity);
        rasterizer.defaultRadius = 0.3f;
        rasterizer.fadeBackFacing = fade;
        rasterizer.GenerateSegs(nullptr, 0);
        ASSERT_EQ(rasterizer.segs.size(), 9u);
    };
    KvRasterizer plain(rc);
    generate(false, plain);
    for (const KvSeg& seg : plain.segs)
        EXPECT_EQ(seg.visible, 1);
    KvRasterizer faded(rc);
    generate(true, faded);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(faded.segs[i].visible, i < 3 || i >= 6 ? 1 : 0) << i;
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(faded.points[static_cast<size_t>(k)].width, 0.3f) << k;
        EXPECT_NEAR(faded.points[static_cast<size_t>(8 + k)].width, 0.15f, 1e-4f) << k;
    }
    object->DeleteThis();
}

// A material that lights nothing and remembers the normals it was given.
class NormalRecordingMaterial : public Mtl {
public:
    Class_ID ClassID() override { return Class_ID(0x51AD0201, 0); }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    void Update(TimeValue, Interval&) override {}
    Color GetDiffuse(int, BOOL) override { return Color(0.5f, 0.5f, 0.5f); }
    void ShadeSample(ShadeContext& sc, IllumParams& ip) override
    {
        normals.push_back(sc.Normal());
        ip.finalC = Color(0.5f, 0.5f, 0.5f);
    }
    std::vector<Point3> normals;
};

// A node's material of no hair shader lights the hair as a surface across it: its normal is
// ((0, 0, -1) x T) x T of the camera-space tangent T, facing the camera; a hair shader's is T.
TEST(KvRasterizer, AMaterialWithoutAHairShaderGetsTheSurfaceNormal)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    RasterHair* object = StraightHair(session, 1, 3);
    INode* node = session.core->CreateObjectNode(object, "Hair");
    auto* material = new NormalRecordingMaterial();
    node->SetMtl(material);
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    KvRasterizer rasterizer(rc);
    Matrix3 identity;
    rasterizer.AddHair(object, node, identity);
    rasterizer.GenerateSegs(nullptr, 0);
    ASSERT_EQ(rasterizer.segs.size(), 2u);
    rasterizer.ShadeSegment(0, nullptr);
    ASSERT_FALSE(material->normals.empty());
    const Point3 tangent = Normalize(Point3(rasterizer.points[1].x - rasterizer.points[0].x, rasterizer.points[1].y - rasterizer.points[0].y,
                                            rasterizer.points[1].z - rasterizer.points[0].z));
    const Point3 expected = Normalize(CrossProd(CrossProd(Point3(0.0f, 0.0f, -1.0f), tangent), tangent));
    const Point3 got = material->normals.front();
    EXPECT_NEAR(got.x, expected.x, 1e-5f);
    EXPECT_NEAR(got.y, expected.y, 1e-5f);
    EXPECT_NEAR(got.z, expected.z, 1e-5f);
    EXPECT_NEAR(DotProd(got, tangent), 0.0f, 1e-5f);
}

// Colours a point by what its shading was told: the place along the strand and the strand, and
// the tangent it was lit along (scaled by the material's own blue).
class PlaceRecordingMaterial : public Mtl {
public:
    explicit PlaceRecordingMaterial(float blue = 1.0f) : blue_(blue) {}
    Class_ID ClassID() override { return Class_ID(0x51AD0202, 0); }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    void Update(TimeValue, Interval&) override {}
    Color GetDiffuse(int, BOOL) override { return Color(0.5f, 0.5f, 0.5f); }
    void ShadeSample(ShadeContext& sc, IllumParams& ip) override
    {
        ip.finalC = Color(sc.Curve(), 0.01f * static_cast<float>(sc.FaceNumber()), blue_ * (0.5f + 0.5f * sc.Normal().y));
    }

private:
    float blue_;
};

// Every visible segment shaded on the parallel loop gives each point what the walk of the sorted
// segments one by one gives it: the first visible segment reaching a point shades it, with that
// segment's place along the strand; points of hidden segments only stay unshaded. Two objects of
// two materials, their segments interleaved by the sort.
TEST(KvRasterizer, ShadingEverySegmentAtOnceGivesEachPointWhatTheWalkGivesIt)
{
    // The test program's own classes: the rasterizer reads them as it reads the plug-in's.
    Interface* core = GetCOREInterface();
    core->ResetScene();
    const auto rasterize = [&](bool atOnce) {
        RenderGlobalContext rc = hairrender_testing::FrontCamera();
        auto rasterizer = std::make_unique<KvRasterizer>(rc);
        for (int j = 0; j < 2; ++j) {
            auto* object = new RasterHair();
            // Strands of 6 points leaning over and back, some far out of the frame.
            FillStraight(*HairOf(object), 40, 6, [](int s, int p) {
                const float x = s % 7 == 3 ? 400.0f : 0.3f * float(s) - 6.0f;
                return Tavrin::Geometry::Vector3(x + 0.4f * float((p * (s + 1)) % 3), 0.0f, 0.7f * float(p) - 2.0f + 0.05f * float(s % 5));
            });
            INode* node = core->CreateObjectNode(object, "Hair");
            node->SetMtl(new PlaceRecordingMaterial(j == 0 ? 1.0f : 0.5f));
            Matrix3 tm = TransMatrix(Point3(0.1f * float(j), 0.3f * float(j) - 0.1f, 0.0f));
            rasterizer->AddHair(object, node, tm);
        }
        rasterizer->GenerateSegs(nullptr, 1);
        if (atOnce) {
            Tavrin::LimitParallelThreads(4);
            rasterizer->ShadeVisibleSegs();
            Tavrin::LimitParallelThreads(0);
        } else {
            for (size_t i = 0; i < rasterizer->segs.size(); ++i)
                if (rasterizer->segs[i].visible)
                    rasterizer->ShadeSegment(static_cast<unsigned long>(i), nullptr);
        }
        return rasterizer;
    };
    const auto walk = rasterize(false);
    const auto atOnce = rasterize(true);
    ASSERT_EQ(walk->points.size(), atOnce->points.size());
    int shaded = 0, unshaded = 0;
    for (size_t i = 0; i < walk->points.size(); ++i) {
        const KvPoint& a = walk->points[i];
        const KvPoint& b = atOnce->points[i];
        EXPECT_TRUE(a.u == b.u && a.v == b.v && a.t == b.t && a.alpha == b.alpha && a.needsShading == b.needsShading) << "point " << i;
        (a.needsShading ? unshaded : shaded)++;
    }
    EXPECT_GT(shaded, 300);
    EXPECT_GT(unshaded, 0);
    core->ResetScene();
}

// Each point shades with its strand as its object's vertex-to-strand accessor names it and its
// place along that strand as the strand accessors give it, however the hair answers: from a
// validated table, from one the accessor validates first, by one point count for all strands,
// with strand 0 for every vertex (topology without a table), with no strand past the vertices,
// for guides, and for an object whose points follow another object's.
TEST(KvRasterizer, EachPointShadesWithTheStrandItsAccessorsName)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    enum Layout { ValidTable, TableToValidate, OneCount, NoTable, FewerVertices, Guides, AfterAnother };
    for (const Layout layout : {ValidTable, TableToValidate, OneCount, NoTable, FewerVertices, Guides, AfterAnother}) {
        StrandsObject* object = layout == Guides ? static_cast<StrandsObject*>(new Tavrin::Plugins::Autodesk::Max::Kavrilon::GuidesObject())
                                                 : new RasterHair();
        auto& hair = *HairOf(object);
        const auto at = [](int s, int p) { return Tavrin::Geometry::Vector3(0.5f * float(s) - 2.0f, 0.0f, 0.6f * float(p) - 1.5f); };
        if (layout == OneCount) {
            hair.SetUsesStrandTopology(false);
            hair.SetGlobalStrandPointCount(4);
            hair.SetStrandCount(6);
            hair.SetVertexCount(24);
            std::vector<Tavrin::Geometry::Vector3> vertices;
            for (int v = 0; v < 24; ++v)
                vertices.push_back(at(v / 4, v % 4));
            hair.SetVertices(0, 24, vertices.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
        } else {
            strandobjects_testing::FillCounts(hair, {3, 1, 4, 2, 5, 4}, at);
        }
        if (layout != OneCount && layout != NoTable)
            hair.SetUsesVertexStrandTable(true);
        if (layout == ValidTable || layout == Guides || layout == AfterAnother) {
            ASSERT_TRUE(hair.ValidateVertexStrandIndices());
        }
        if (layout == FewerVertices)
            hair.SetVertexCountDeprecated(12, true);
        INode* node = core->CreateObjectNode(object, "Hair");
        node->SetMtl(new PlaceRecordingMaterial());
        RenderGlobalContext rc = hairrender_testing::FrontCamera();
        KvRasterizer rasterizer(rc);
        Matrix3 tm;
        // Objects in a row, large enough that boundaries between them fall within the loops'
        // ranges of points.
        std::vector<StrandsObject*> objects;
        std::vector<INode*> nodes;
        for (int j = 0; layout == AfterAnother && j < 20; ++j) {
            auto* other = new RasterHair();
            FillStraight(*HairOf(other), 100 + 7 * j, 3);
            HairOf(other)->SetUsesVertexStrandTable(true);
            ASSERT_TRUE(HairOf(other)->ValidateVertexStrandIndices());
            INode* otherNode = core->CreateObjectNode(other, "Other");
            otherNode->SetMtl(new PlaceRecordingMaterial());
            objects.push_back(other);
            nodes.push_back(otherNode);
        }
        objects.push_back(object);
        nodes.push_back(node);
        for (size_t j = 0; j < objects.size(); ++j)
            rasterizer.AddHair(objects[j], nodes[j], tm);
        rasterizer.GenerateSegs(nullptr, 1);
        std::vector<uint8_t> pending;
        for (const KvPoint& p : rasterizer.points)
            pending.push_back(p.needsShading);
        Tavrin::LimitParallelThreads(4);
        rasterizer.ShadeVisibleSegs();
        Tavrin::LimitParallelThreads(0);
        // The walk over the sorted segments, asking the accessors: the first visible segment
        // reaching a point with a strand shades it.
        std::vector<std::pair<float, float>> expected(pending.size(), {-1.0f, -1.0f});
        int placed = 0;
        for (const KvSeg& seg : rasterizer.segs) {
            if (!seg.visible || (!pending[seg.firstPoint] && !pending[seg.firstPoint + 1]))
                continue;
            const int j = rasterizer.points[seg.firstPoint].objectIndex;
            StrandsObject* owner = objects[static_cast<size_t>(j)];
            const int vertex = static_cast<int>(seg.firstPoint) - rasterizer.objectFirstPoint[static_cast<size_t>(j)];
            const int strand = owner->GetVertexStrandIndex(vertex, 0);
            if (strand < 0)
                continue;
            const int count = owner->NumPts(strand, 0);
            const float curve = count > 1 ? static_cast<float>(vertex - owner->VertId(strand, 0)) / static_cast<float>(count - 1) : 0.0f;
            const std::pair<float, float> colour(std::clamp(curve, 0.0f, 1.0f), std::clamp(0.01f * static_cast<float>(strand), 0.0f, 1.0f));
            for (const uint32_t end : {seg.firstPoint, seg.firstPoint + 1})
                if (pending[end]) {
                    pending[end] = 0;
                    expected[end] = colour;
                    ++placed;
                }
        }
        EXPECT_GT(placed, 8) << layout;
        for (size_t i = 0; i < expected.size(); ++i) {
            const KvPoint& p = rasterizer.points[i];
            if (expected[i].first < 0.0f) {
                EXPECT_EQ(p.needsShading, pending[i]) << layout << " point " << i;
                continue;
            }
            EXPECT_EQ(p.needsShading, 0) << layout << " point " << i;
            EXPECT_FLOAT_EQ(p.u, expected[i].first) << layout << " point " << i;
            EXPECT_FLOAT_EQ(p.v, expected[i].second) << layout << " point " << i;
        }
        core->ResetScene();
    }
}

// The exported qsort comparisons: ascending, so segments end farthest from the camera first and
// the shadow lists nearest the light last; the segment comparison
// reads the rasterizer being sorted and is an assertion failure without one.
TEST(KvRasterizer, TheExportedComparisonsSortFarthestFirst)
{
    RenderGlobalContext rc = hairrender_testing::FrontCamera();
    KvRasterizer rasterizer(rc);
    rasterizer.points.resize(6, KvPoint{});
    const float z[6] = {-3, -3, -9, -9, -1, -1};
    for (int i = 0; i < 6; ++i)
        rasterizer.points[static_cast<size_t>(i)].z = z[i];
    KvSegList segs(3, KvSeg{});
    segs[0].firstPoint = 0;
    segs[1].firstPoint = 2;
    segs[2].firstPoint = 4;
    EXPECT_THROW(KvRasterizer::SegCompareFunc(&segs[0], &segs[1]), std::logic_error);
    KvRasterizer::sorting = &rasterizer;
    std::qsort(segs.data(), segs.size(), sizeof(KvSeg), KvRasterizer::SegCompareFunc);
    KvRasterizer::sorting = nullptr;
    EXPECT_EQ(segs[0].firstPoint, 2u);
    EXPECT_EQ(segs[1].firstPoint, 0u);
    EXPECT_EQ(segs[2].firstPoint, 4u);

    KvShadowSample samples[3];
    samples[0].depth = -5.0f;
    samples[1].depth = 2.0f;
    samples[2].depth = -1.0f;
    KvShadowSample* order[3] = {&samples[0], &samples[1], &samples[2]};
    std::qsort(order, 3, sizeof(KvShadowSample*), KvRasterizer::SampCompareFunc);
    EXPECT_EQ(order[0], &samples[0]);
    EXPECT_EQ(order[2], &samples[1]);
    KvShadowSample* ends[3][2] = {{&samples[1], &samples[0]}, {&samples[0], &samples[1]}, {&samples[2], &samples[0]}};
    KvShadowSample** entries[3] = {ends[0], ends[1], ends[2]};
    std::qsort(entries, 3, sizeof(KvShadowSample**), KvRasterizer::SidsCompareFunc);
    EXPECT_EQ(entries[0], ends[1]);
    EXPECT_EQ(entries[1], ends[2]);
    EXPECT_EQ(entries[2], ends[0]);
}

TEST(KvRasterizer, LeavesThePluginForOtherRenderers)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    void* library = session.core->GetDllDir()[0].handle;
    for (const char* symbol : {"_ZN12KvRasterizerC1ER19RenderGlobalContext", "_ZN12KvRasterizerD1Ev",
                               "_ZN12KvRasterizer12GenerateSegsEP6Bitmapi", "_ZN12KvRasterizer15ComputeSelfShadEv",
                               "_ZN12KvRasterizer15ComputeSelfShadEi", "_ZN12KvRasterizer14SegCompareFuncEPKvS1_",
                               "_ZN12KvRasterizer15SampCompareFuncEPKvS1_", "_ZN12KvRasterizer15SidsCompareFuncEPKvS1_",
                               "_ZN12KvRasterizer7AddHairEPN6Tavrin7Plugins8Autodesk3Max8Kavrilon13StrandsObjectEP5INodeR7Matrix3"})
        EXPECT_NE(dlsym(library, symbol), nullptr) << symbol;
}

}  // namespace

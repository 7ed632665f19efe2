#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/parallel.h"
#include "plugins/autodesk/max/legacy/kavrdraw.h"
#include "plugins/autodesk/max/legacy/kvsegments.h"

namespace {

KvProjection Perspective()
{
    KvProjection p;
    p.projType = 0;
    p.xc = 160.0f;
    p.yc = 120.0f;
    p.xscale = -200.0f;
    p.yscale = 200.0f;
    p.width = 320;
    p.height = 240;
    return p;
}

KvProjection Parallel()
{
    KvProjection p;
    p.projType = 1;
    p.xc = 50.0f;
    p.yc = 50.0f;
    p.xscale = 10.0f;
    p.yscale = -10.0f;
    p.width = 100;
    p.height = 100;
    return p;
}

TEST(KvSegments, ProjectionOfBothCameraTypes)
{
    const KvProjection perspective = Perspective(), parallel = Parallel();
    const Point2 a = perspective.Project(Point3(1.0f, -0.5f, -10.0f));
    EXPECT_FLOAT_EQ(a.x, 1.0f * -200.0f / -10.0f + 160.0f);
    EXPECT_FLOAT_EQ(a.y, -0.5f * 200.0f / -10.0f + 120.0f);
    // z exactly 0 divides by 1e-6 instead.
    const Point2 b = perspective.Project(Point3(1e-6f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(b.x, -200.0f + 160.0f);
    const Point2 c = parallel.Project(Point3(2.0f, 3.0f, -77.0f));
    EXPECT_FLOAT_EQ(c.x, 70.0f);
    EXPECT_FLOAT_EQ(c.y, 20.0f);
}

TEST(KvSegments, BackFacingFade)
{
    struct Case {
        float f, factor;
        bool back;
    };
    const Case cases[] = {{-1.0f, 1.0f, false}, {-0.8f, 1.0f, false}, {-0.4f, 0.5f, false},
                          {-0.2f, 0.15625f, false}, {0.0f, 0.0f, false}, {0.1f, 1.0f, true}};
    for (const Case& c : cases) {
        bool back = false;
        EXPECT_NEAR(BackFacingFactor(c.f, -0.8f, 0.0f, back), c.factor, 1e-6) << c.f;
        EXPECT_EQ(back, c.back) << c.f;
    }
}

struct Built {
    KvPointList points;
    KvSegList segs;
    uint32_t visible = 0;
};

void Add(Built& built, std::vector<Point3> strand, const KvProjection& projection,
         std::function<float(int, int)> depthAt = {}, bool backFacing = false, float width = 0.2f)
{
    KvStrand s;
    s.points = strand.data();
    s.count = static_cast<int>(strand.size());
    s.u = 0.25f;
    s.v = 0.75f;
    s.objectIndex = 3;
    s.backFacing = backFacing;
    s.width = [width](float t) { return width * (1.0f - 0.5f * t); };
    AppendStrand(s, projection, KvWidthClamp{}, depthAt, built.points, built.segs, built.visible);
}

TEST(KvSegments, StrandPointsAndSegmentVisibility)
{
    const KvProjection camera = Perspective();
    {
        // One point: no segment, the root still shaded.
        Built built;
        Add(built, {Point3(0, 0, -10)}, camera);
        ASSERT_EQ(built.points.size(), 1u);
        EXPECT_TRUE(built.segs.empty());
        EXPECT_EQ(built.points[0].needsShading, 1);
        EXPECT_EQ(built.visible, 1u);
    }
    struct Case {
        const char* what;
        std::vector<Point3> strand;
        std::vector<int> visible;
        bool backFacing = false;
    };
    const Case cases[] = {
        {"in view", {Point3(0, 0, -10), Point3(0.0f, 0.5f, -10.0f), Point3(0, 1, -10)}, {1, 1}},
        {"through the camera plane", {Point3(0, 0, -1), Point3(0, 0, 0), Point3(0, 0, 1)}, {0, 0}},
        {"one end behind the camera", {Point3(0.01f, 0.0f, -1.0f), Point3(-0.01f, 0.0f, 0.5f)}, {0}},
        {"off the screen", {Point3(50, 0, -10), Point3(60, 0, -10), Point3(0, 0, -10)}, {0, 1}},
        {"back-facing", {Point3(0, 0, -10), Point3(0, 1, -10)}, {0}, true},
    };
    for (const Case& c : cases) {
        Built built;
        Add(built, c.strand, camera, {}, c.backFacing);
        ASSERT_EQ(built.segs.size(), c.visible.size()) << c.what;
        uint32_t marked = 0;
        for (size_t i = 0; i < built.segs.size(); ++i) {
            EXPECT_EQ(built.segs[i].visible, c.visible[i]) << c.what << " segment " << i;
            EXPECT_EQ(built.segs[i].firstPoint, i) << c.what;
            EXPECT_EQ(built.segs[i].isLast, i + 1 == built.segs.size()) << c.what;
        }
        for (const KvPoint& p : built.points)
            marked += p.needsShading;
        EXPECT_EQ(marked, built.visible) << c.what;
        EXPECT_EQ(built.points[0].needsShading, 1) << c.what;
    }
}

TEST(KvSegments, PointRecordsCarryUvPositionAndWidths)
{
    Built built;
    Add(built, {Point3(0, 0, -10), Point3(0, 1, -10), Point3(0, 2, -10)}, Perspective());
    ASSERT_EQ(built.points.size(), 3u);
    const float ts[] = {0.0f, 0.5f, 1.0f};
    for (int k = 0; k < 3; ++k) {
        const KvPoint& p = built.points[k];
        EXPECT_FLOAT_EQ(p.t, ts[k]);
        EXPECT_FLOAT_EQ(p.u, 0.25f);
        EXPECT_FLOAT_EQ(p.v, 0.75f);
        EXPECT_EQ(p.objectIndex, 3);
        EXPECT_FLOAT_EQ(p.width, 0.2f * (1.0f - 0.5f * ts[k]));
        // 200 pixels per unit at distance 1: the width over 10 units' depth.
        EXPECT_NEAR(p.screenWidth, p.width * 20.0f, 1e-4);
    }
    // Clamped widths.
    KvStrand s;
    const Point3 far[2] = {Point3(0, 0, -1000), Point3(0, 1, -1000)};
    s.points = far;
    s.count = 2;
    s.width = [](float) { return 0.2f; };
    Built clamped;
    AppendStrand(s, Perspective(), KvWidthClamp{true, 0.5f, 3.0f}, {}, clamped.points, clamped.segs, clamped.visible);
    EXPECT_FLOAT_EQ(clamped.points[0].screenWidth, 0.5f);
}

TEST(KvSegments, TheSceneInFrontHidesSegmentsBehindIt)
{
    // A surface at z = -5 over the left half of the screen.
    const auto depth = [](int x, int) { return x < 160 ? -5.0f : -1e30f; };
    Built built;
    // Running from the right half (visible) into the left (hidden): the crossing segment shows.
    Add(built, {Point3(-0.6f, 0.0f, -10.0f), Point3(-0.2f, 0.0f, -10.0f), Point3(0.2f, 0.0f, -10.0f), Point3(0.6f, 0.0f, -10.0f)}, Perspective(),
        depth);
    ASSERT_EQ(built.segs.size(), 3u);
    // x * -200 / -10 + 160: points at 148, 156, 164, 172.
    EXPECT_EQ(built.segs[0].visible, 0);
    EXPECT_EQ(built.segs[1].visible, 1);
    EXPECT_EQ(built.segs[2].visible, 1);
    EXPECT_EQ(built.points[1].needsShading, 1);
    EXPECT_EQ(built.visible, 4u);
}

TEST(KvSegments, SortIsFarthestFirstAndStable)
{
    KvPointList points(8, KvPoint{});
    const float z[8] = {-3, -3, -9, -9, -3, -3, -1, -1};
    for (int i = 0; i < 8; ++i)
        points[i].z = z[i];
    KvSegList segs;
    for (uint32_t first : {0u, 2u, 4u, 6u}) {
        KvSeg s;
        s.firstPoint = first;
        segs.push_back(s);
    }
    SortSegsBackToFront(segs, points);
    const uint32_t expected[] = {2, 0, 4, 6};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(segs[i].firstPoint, expected[i]) << i;
}

// A long list with many equal depths, -0 beside 0 and infinities, sorted on the parallel loop at 1
// and at 4 threads: the plain stable sort's order either way.
TEST(KvSegments, ALongSortKeepsTheStableOrderAtAnyThreadCount)
{
    constexpr uint32_t kSegs = 50000;
    KvPointList points(2 * kSegs, KvPoint{});
    for (uint32_t i = 0; i < kSegs; ++i)
        points[2 * i].z = -static_cast<float>((i * 7919u) % 37u);
    points[10].z = 0.0f;
    points[12].z = -0.0f;
    points[14].z = -INFINITY;
    points[16].z = INFINITY;
    KvSegList segs(kSegs, KvSeg{});
    for (uint32_t i = 0; i < kSegs; ++i)
        segs[i].firstPoint = 2 * ((i * 104729u) % kSegs);
    KvSegList expected = segs;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const KvSeg& a, const KvSeg& b) { return points[a.firstPoint].z < points[b.firstPoint].z; });
    for (unsigned threads : {1u, 4u}) {
        Tavrin::LimitParallelThreads(threads);
        KvSegList sorted = segs;
        SortSegsBackToFront(sorted, points);
        Tavrin::LimitParallelThreads(0);
        ASSERT_EQ(sorted.size(), expected.size());
        for (size_t i = 0; i < sorted.size(); ++i)
            ASSERT_EQ(sorted[i].firstPoint, expected[i].firstPoint) << threads << " threads, place " << i;
    }
}

// Two horizontal strands under a parallel light at the camera: one nearer the light than the other.
struct ShadowScene {
    ShadowScene()
    {
        Add(built, {Point3(-1, 0, -5), Point3(0, 0, -5), Point3(1, 0, -5)}, Parallel());
        Add(built, {Point3(-1, 0, -10), Point3(0, 0, -10), Point3(1, 0, -10)}, Parallel());
        Add(built, {Point3(3, 3, -10), Point3(3.5f, 3.0f, -10.0f)}, Parallel());  // out of the first's shadow
        for (KvPoint& p : built.points)
            p.screenWidth = 0.5f;
        light.projType = 1;
        light.zoom = 0.01f;  // 8 map pixels per unit on a 64 map
        settings.mapSize = 64;
        factors.assign(built.points.size() * 2, 1.0f);
    }
    KvShadowResult Run(int lightIndex = 1, std::function<KvShadowGroup(uint32_t)> groups = {})
    {
        return ComputeSelfShadowFactors(built.points, built.segs, light, settings, groups, 2, lightIndex, factors);
    }
    float Factor(int point, int lightIndex = 1) const { return factors[2 * point + lightIndex]; }
    Built built;
    KvShadowLight light;
    KvShadowSettings settings;
    std::vector<float> factors;
};

TEST(KvSegments, SelfShadowFallsOnlyBehindNearerHair)
{
    ShadowScene scene;
    EXPECT_EQ(scene.Run(), KvShadowResult::Done);
    for (int p = 0; p < 3; ++p) {
        EXPECT_FLOAT_EQ(scene.Factor(p), 1.0f) << p;     // nearest: nothing in front
        EXPECT_LT(scene.Factor(p + 3), 0.9f) << p;       // under the first strand
        EXPECT_GT(scene.Factor(p + 3), std::exp(-2.2f)) << p;
        EXPECT_FLOAT_EQ(scene.Factor(p, 0), 1.0f) << p;  // the other light untouched
    }
    EXPECT_FLOAT_EQ(scene.Factor(6), 1.0f);
    EXPECT_FLOAT_EQ(scene.Factor(7), 1.0f);

    // A sample outside the map reads no transmittance at all.
    ShadowScene outside;
    outside.built.points[6].x = 100.0f;
    outside.Run();
    EXPECT_NEAR(outside.Factor(6), std::exp(-2.2f), 1e-6);

    // Groups that cast no shadow leave the far strand lit; a default of no self-shadow takes no samples.
    ShadowScene quiet;
    quiet.Run(1, [](uint32_t) { return KvShadowGroup{true, false, 2.05f}; });
    EXPECT_FLOAT_EQ(quiet.Factor(4), 1.0f);
    ShadowScene off;
    off.settings.selfShadowDefault = false;
    EXPECT_EQ(off.Run(1, [](uint32_t) { return KvShadowGroup{true, true, 2.05f}; }), KvShadowResult::Done);
    EXPECT_FLOAT_EQ(off.Factor(4), 1.0f);

    // A stronger group coefficient darkens more, but never past what the coverage allows.
    ShadowScene light, dense;
    light.Run(1, [](uint32_t) { return KvShadowGroup{true, true, 0.05f}; });
    dense.Run(1, [](uint32_t) { return KvShadowGroup{true, true, 1e6f}; });
    EXPECT_LT(dense.Factor(4), light.Factor(4));
    EXPECT_GT(dense.Factor(4), std::exp(-2.2f));
}

TEST(KvSegments, LightsThatCastNoSelfShadowKeepFactorOne)
{
    for (const int type : {2, -1}) {
        ShadowScene scene;
        scene.light.projType = type;
        EXPECT_EQ(scene.Run(), KvShadowResult::NotCast);
        for (float f : scene.factors)
            EXPECT_EQ(f, 1.0f);
    }
    // A perspective light casts: fov 90 degrees, looking down the camera's axis.
    ShadowScene perspective;
    perspective.light.projType = 0;
    perspective.light.fov = 1.5707964f;
    EXPECT_EQ(perspective.Run(), KvShadowResult::Done);
    EXPECT_LT(perspective.Factor(4), 1.0f);

    bool clamped = false;
    EXPECT_EQ(ShadowMapSizeFor(99999999, clamped), kMaxShadowMapSize);
    EXPECT_TRUE(clamped);
    EXPECT_EQ(ShadowMapSizeFor(512, clamped), 512);
    EXPECT_FALSE(clamped);
}

// A parallel light looks down the camera's axis: a short caster above or below the axis shadows
// the receiver behind it at its own height and side, and no receiver at the mirrored places.
TEST(KvSegments, ADirectionalLightsShadowFallsBehindTheCasterAtItsOwnHeight)
{
    for (const Point2 caster : {Point2(2.0f, 2.0f), Point2(-2.0f, 2.0f), Point2(2.0f, -2.0f), Point2(-2.0f, -2.0f)}) {
        Built built;
        Add(built, {Point3(caster.x - 0.3f, caster.y, -5.0f), Point3(caster.x + 0.3f, caster.y, -5.0f)}, Parallel());
        const Point2 receivers[] = {caster, Point2(-caster.x, caster.y), Point2(caster.x, -caster.y),
                                    Point2(-caster.x, -caster.y), Point2(0.0f, 0.0f)};
        for (const Point2& r : receivers)
            Add(built, {Point3(r.x - 0.1f, r.y, -10.0f), Point3(r.x + 0.1f, r.y, -10.0f)}, Parallel());
        for (KvPoint& p : built.points)
            p.screenWidth = 0.5f;
        KvShadowLight light;
        light.projType = 1;
        light.zoom = 0.01f;
        KvShadowSettings settings;
        settings.mapSize = 64;
        std::vector<float> factors(built.points.size(), 1.0f);
        ASSERT_EQ(ComputeSelfShadowFactors(built.points, built.segs, light, settings, {}, 1, 0, factors), KvShadowResult::Done);
        EXPECT_LT(factors[2], 0.9f) << caster.x << ", " << caster.y;
        EXPECT_LT(factors[3], 0.9f) << caster.x << ", " << caster.y;
        for (size_t p = 4; p < factors.size(); ++p)
            EXPECT_FLOAT_EQ(factors[p], 1.0f) << caster.x << ", " << caster.y << " point " << p;
    }
}

// A spot light 20 units down the camera's axis, looking the same way: hair between the camera and
// the light lies behind it, and its mirror image through the light falls on the hair beyond.
TEST(KvSegments, HairBehindAPerspectiveLightNeitherCastsNorTakesItsShadow)
{
    KvShadowLight light;
    light.projType = 0;
    light.fov = 1.5707964f;
    light.camToLight.SetTrans(Point3(0.0f, 0.0f, 20.0f));
    KvShadowSettings settings;
    settings.mapSize = 64;
    const auto run = [&](Built& built) {
        for (KvPoint& p : built.points)
            p.screenWidth = 0.5f;
        std::vector<float> factors(built.points.size(), 1.0f);
        EXPECT_EQ(ComputeSelfShadowFactors(built.points, built.segs, light, settings, {}, 1, 0, factors), KvShadowResult::Done);
        return factors;
    };
    // At light z +5 (behind), mirrored onto light z -5; the receiver at light z -10.
    Built behind;
    Add(behind, {Point3(-1, 0, -15), Point3(0, 0, -15), Point3(1, 0, -15)}, Perspective());
    Add(behind, {Point3(-1, 0, -30), Point3(0, 0, -30), Point3(1, 0, -30)}, Perspective());
    for (const float f : run(behind))
        EXPECT_FLOAT_EQ(f, 1.0f);
    // The same receiver under a caster truly before the light is shadowed.
    Built before;
    Add(before, {Point3(1, 0, -25), Point3(0, 0, -25), Point3(-1, 0, -25)}, Perspective());
    Add(before, {Point3(-1, 0, -30), Point3(0, 0, -30), Point3(1, 0, -30)}, Perspective());
    const std::vector<float> shadowed = run(before);
    EXPECT_LT(shadowed[4], 0.9f);
    // A point behind the light whose mirror image lies in that shadow takes none.
    Add(before, {Point3(0.5f, 0.0f, -13.0f), Point3(-0.5f, 0.0f, -13.0f)}, Perspective());
    const std::vector<float> withBehind = run(before);
    EXPECT_FLOAT_EQ(withBehind[6], 1.0f);
    EXPECT_FLOAT_EQ(withBehind[7], 1.0f);
    EXPECT_FLOAT_EQ(withBehind[4], shadowed[4]);
}

// The factors as one walk over one whole map gives them: the samples nearest the light first,
// each reading the map once every segment nearer to the light than the next sample is drawn.
std::vector<float> OneWalkFactors(const Built& built, const KvShadowLight& light, const KvShadowSettings& settings)
{
    const int d = settings.mapSize, r = std::max(1, settings.filterRadius);
    const float h = float(d / 2);
    const bool parallel = light.projType == 1;
    const float s = parallel ? h / (light.zoom * 400.0f) : -h / std::tan(light.fov / 2.0f);
    struct Sample {
        float x = 0.0f, y = 0.0f, depth = 0.0f;
        bool behind = false;
    };
    std::vector<Sample> samples(built.points.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const KvPoint& p = built.points[i];
        const Point3 q = light.camToLight.PointTransform(Point3(p.x, p.y, p.z));
        samples[i].depth = q.z;
        samples[i].behind = !parallel && !(q.z < 0.0f);
        const float over = parallel ? 1.0f : q.z;
        samples[i].x = q.x * s / over + h;
        samples[i].y = -q.y * s / over + h;
    }
    std::vector<uint32_t> reads, drawn(built.segs.size());
    for (uint32_t i = 0; i < samples.size(); ++i)
        if (built.points[i].needsShading && !samples[i].behind)
            reads.push_back(i);
    std::stable_sort(reads.begin(), reads.end(), [&](uint32_t a, uint32_t b) { return -samples[a].depth < -samples[b].depth; });
    for (uint32_t i = 0; i < drawn.size(); ++i)
        drawn[i] = i;
    const auto depthOf = [&](uint32_t seg) { return samples[built.segs[seg].firstPoint].depth; };
    std::stable_sort(drawn.begin(), drawn.end(), [&](uint32_t a, uint32_t b) { return -depthOf(a) < -depthOf(b); });
    std::vector<float> map(static_cast<size_t>(d) * d, 1.0f), factors(built.points.size(), 1.0f);
    KavrLineDraw draw(nullptr, d, d, map.data());
    draw.antialias = 1;
    size_t next = 0;
    for (size_t k = 0; k < reads.size(); ++k) {
        const Sample& sample = samples[reads[k]];
        double sum = 0.0;
        int count = 0;
        if (sample.x >= 0.0f && sample.x < d && sample.y >= 0.0f && sample.y < d)
            for (int y = std::max(0, int(std::floor(sample.y - r))); y < std::min(d, int(std::floor(sample.y + r))); ++y)
                for (int x = std::max(0, int(std::floor(sample.x - r))); x < std::min(d, int(std::floor(sample.x + r))); ++x) {
                    sum += map[static_cast<size_t>(y) * d + x];
                    ++count;
                }
        factors[reads[k]] = static_cast<float>(std::clamp(std::exp(-2.2 * (1.0 - (count > 0 ? sum / count : 0.0))), 0.0, 1.0));
        for (; k + 1 < reads.size() && next < drawn.size(); ++next) {
            const KvSeg& seg = built.segs[drawn[next]];
            const Sample &a = samples[seg.firstPoint], &b = samples[seg.firstPoint + 1];
            if (!(std::min(a.depth, b.depth) > samples[reads[k + 1]].depth + FLT_MIN))
                break;
            if (a.behind || b.behind)
                continue;
            const auto opacity = [&](const Sample& at, const KvPoint& p) {
                return settings.shadowCoefficient * std::fabs(parallel ? s * p.screenWidth : s * p.screenWidth / at.depth);
            };
            draw.DrawLine(Point2(a.x, a.y), Point2(b.x, b.y), Color(1, 1, 1), Color(1, 1, 1),
                          opacity(a, built.points[seg.firstPoint]), opacity(b, built.points[seg.firstPoint + 1]), a.depth, b.depth);
        }
    }
    return factors;
}

// Dense crossing hair over the whole map, some of it outside the map or behind the light: the
// factors, whatever the map is split into to be drawn, are those of one walk over one map.
TEST(KvSegments, SelfShadowFactorsAreThoseOfOneWalkOverTheWholeMap)
{
    struct Case {
        int projType, mapSize, filterRadius;
    };
    // Wide filters read past a tile's pixels further than a line reaches past its ends.
    const Case cases[] = {{1, 64, 1}, {1, 200, 2}, {1, 256, 3}, {1, 512, 3}, {0, 128, 2}, {0, 256, 3}, {0, 512, 1},
                          {1, 512, 8}, {0, 384, 6}};
    for (const Case& c : cases) {
        KvShadowLight light;
        light.projType = c.projType;
        light.zoom = 1.0f / 360.0f;  // a unit from the axis is 0.9 of the half map
        light.fov = 1.0f;
        KvShadowSettings settings;
        settings.mapSize = c.mapSize;
        settings.filterRadius = c.filterRadius;
        const float h = float(c.mapSize / 2);
        const float s = c.projType == 1 ? h / (light.zoom * 400.0f) : -h / std::tan(light.fov / 2.0f);
        Built built;
        uint32_t seed = 12345;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
        };
        for (int strand = 0; strand < 1500; ++strand) {
            // Perspective: x and y scaled by depth so the hair fills the light's view; the last
            // strands lie outside it or behind the light.
            const float depth = -5.0f - 15.0f * next(), spread = c.projType == 1 ? 1.1f : 0.3f * -depth;
            const float behind = c.projType == 0 && strand % 97 == 0 ? 30.0f : 0.0f;
            Point3 at(spread * (2.0f * next() - 1.0f), spread * (2.0f * next() - 1.0f), depth + behind);
            std::vector<Point3> strandPoints;
            for (int k = 0; k < 6; ++k) {
                strandPoints.push_back(at);
                at += Point3(0.08f * (next() - 0.5f), 0.08f * (next() - 0.5f), 0.6f * (next() - 0.5f)) * (c.projType == 1 ? 1.0f : 0.5f * -depth);
            }
            Add(built, strandPoints, Parallel());
        }
        // Widths that make each segment a fraction of opaque.
        for (KvPoint& p : built.points) {
            p.needsShading = 1;
            p.screenWidth = (0.05f + 0.2f * next()) / (settings.shadowCoefficient * std::fabs(s)) * (c.projType == 1 ? 1.0f : std::fabs(p.z));
        }
        const std::vector<float> expected = OneWalkFactors(built, light, settings);
        // One thread draws the map as one tile, more threads as many.
        for (const unsigned threads : {1u, 0u}) {
            Tavrin::LimitParallelThreads(threads);
            std::vector<float> factors(built.points.size(), 1.0f);
            const KvShadowResult result = ComputeSelfShadowFactors(built.points, built.segs, light, settings, {}, 1, 0, factors);
            Tavrin::LimitParallelThreads(0);
            ASSERT_EQ(result, KvShadowResult::Done);
            size_t shadowed = 0, different = 0;
            for (size_t i = 0; i < factors.size(); ++i) {
                shadowed += factors[i] < 0.99f && factors[i] > 0.2f;
                different += std::memcmp(&factors[i], &expected[i], sizeof(float)) != 0;
            }
            EXPECT_EQ(different, 0u) << c.projType << " " << c.mapSize << " " << c.filterRadius << " threads " << threads;
            // Enough partial shade for the comparison to mean something.
            EXPECT_GT(shadowed, factors.size() / 4) << c.projType << " " << c.mapSize;
        }
    }
}

TEST(KvSegments, VelocitiesNeedTheSameStrandsNextFrame)
{
    KvPointList points(3, KvPoint{});
    for (int i = 0; i < 3; ++i) {
        points[i].sx = float(i);
        points[i].sy = 10.0f;
    }
    std::vector<Point2> velocities;
    EXPECT_TRUE(ComputeVelocities(points, {Point2(1.0f, 12.0f), Point2(1.0f, 9.0f), Point2(2.5f, 10.0f)}, velocities));
    ASSERT_EQ(velocities.size(), 3u);
    EXPECT_FLOAT_EQ(velocities[0].x, 1.0f);
    EXPECT_FLOAT_EQ(velocities[0].y, 2.0f);
    EXPECT_FLOAT_EQ(velocities[1].y, -1.0f);
    EXPECT_FLOAT_EQ(velocities[2].x, 0.5f);
    // Fewer points next frame: nothing read past them, every velocity zero.
    EXPECT_FALSE(ComputeVelocities(points, {Point2(5.0f, 5.0f)}, velocities));
    ASSERT_EQ(velocities.size(), 3u);
    for (const Point2& v : velocities) {
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.y, 0.0f);
    }
}

}  // namespace

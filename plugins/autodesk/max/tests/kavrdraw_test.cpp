#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/autodesk/max/legacy/kavrdraw.h"

namespace {

struct DrawnPixel {
    int x, y;
    Color colour;
    float depth, alpha;
};

class RecordingSink : public KavrDrawUser {
public:
    RecordingSink(int w, int h, bool aa = false) : w(w), h(h), aa(aa) {}
    int GetWidth() override { return w; }
    int GetHeight() override { return h; }
    bool IsAntialiased() override { return aa; }
    float* GetDepthBuffer() override { return depth.empty() ? nullptr : depth.data(); }
    void DrawPixel(int x, int y, const Color& c, float d, float a) override { pixels.push_back({x, y, c, d, a}); }
    std::set<std::pair<int, int>> Where() const
    {
        std::set<std::pair<int, int>> where;
        for (const DrawnPixel& p : pixels)
            where.insert({p.x, p.y});
        return where;
    }
    int w, h;
    bool aa;
    std::vector<float> depth;
    std::vector<DrawnPixel> pixels;
};

TEST(KavrDraw, LookupTablesFollowTheirFormulas)
{
    RecordingSink sink(4, 4);
    const KavrLineDraw draw(&sink);
    for (int i = 0; i < 32; ++i) {
        const double s = (i + 0.5) / 32.0;
        EXPECT_EQ(draw.slopeTable[i], static_cast<int>(std::floor(256.0 * std::hypot(1.0, s) / std::sqrt(2.0)))) << i;
    }
    for (int j = 0; j < 64; ++j) {
        const double distance = (j + 0.5) / 32.0;
        EXPECT_EQ(draw.falloffTable[j], static_cast<int>(std::floor(256.0 * std::exp(-std::pow(distance / 0.75, 2)))))
            << j;
    }
    // A few fixed points: the flat line's cross-section, a diagonal's, the falloff's peak and tail.
    EXPECT_EQ(draw.slopeTable[0], 181);
    EXPECT_EQ(draw.slopeTable[31], 254);
    EXPECT_EQ(draw.falloffTable[0], 255);
    EXPECT_EQ(draw.falloffTable[47], 5);
    EXPECT_EQ(draw.falloffTable[63], 0);
}

TEST(KavrDraw, EndWeights)
{
    struct Case {
        int i, m, y, z;
        bool forward;
        int weight;
    };
    const Case cases[] = {
        {5, 5, 40, 16, true, 256},  {5, 5, 40, 16, false, 256},   // interior
        {0, 3, 40, 16, true, 108},  {0, 3, 40, 16, false, 20},    // first: (120 - 16) | 4, 16 + 4
        {1, 3, 40, 16, true, 236},  {1, 3, 40, 16, false, 148},   // second: (248 - 16) | 4, 16 + 132
        {4, 1, 40, 16, true, 172},  {4, 1, 40, 16, false, 212},   // last but one: 40 + 132, (248 - 40) | 4
        {4, 0, 40, 16, true, 44},   {4, 0, 40, 16, false, 84},    // last: 40 + 4, (120 - 40) | 4
        {1, 1, 40, 16, true, 156},  {1, 1, 40, 16, false, 108},   // second and last but one
        {0, 1, 40, 16, true, 28},   {1, 0, 40, 16, true, 28},     // ((40 - 16) & 0x78) | 4
        {0, 1, 40, 16, false, 108}, {1, 0, 16, 40, false, 28},    // ((16 - 40) & 0x78) | 4 = 0x68 | 4
        {0, 0, 40, 16, true, 0},    {0, 0, 40, 16, false, 0},     // a single step
    };
    for (const Case& c : cases)
        EXPECT_EQ(KavrLineDraw::EndWeight(c.i, c.m, c.y, c.z, c.forward), c.weight)
            << c.i << " " << c.m << " " << c.y << " " << c.z << (c.forward ? " forward" : " backward");
}

TEST(KavrDraw, LineCasesWithoutAntialias)
{
    struct Case {
        const char* what;
        Point2 p0, p1;
        std::set<std::pair<int, int>> pixels;
    };
    const Color c(1, 1, 1);
    const Case cases[] = {
        {"left", Point2(-3.0f, 2.0f), Point2(-0.5f, 5.0f), {}},
        {"right", Point2(10.0f, 2.0f), Point2(14.0f, 5.0f), {}},
        {"above", Point2(2.0f, -4.0f), Point2(6.0f, -0.1f), {}},
        {"below", Point2(2.0f, 8.0f), Point2(6.0f, 9.0f), {}},
        {"backward", Point2(2.3f, 3.2f), Point2(7.6f, 3.2f), {{8, 3}, {7, 3}, {6, 3}, {5, 3}, {4, 3}, {3, 3}}},
        {"forward", Point2(7.6f, 3.2f), Point2(2.3f, 3.2f), {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}}},
        {"steep", Point2(1.0f, 6.0f), Point2(1.0f, 2.0f), {{1, 2}, {1, 3}, {1, 4}, {1, 5}}},
        {"diagonal rounds the minor axis", Point2(4.0f, 4.0f), Point2(0.0f, 0.0f), {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"partly visible", Point2(-3.0f, 1.0f), Point2(3.0f, 1.0f), {{3, 1}, {2, 1}, {1, 1}, {0, 1}}},
        {"zero length", Point2(2.5f, 2.5f), Point2(2.5f, 2.5f), {}},
        {"far end to the right", Point2(3e9f, 3.2f), Point2(5.2f, 3.2f), {{5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}}},
        {"far start to the left", Point2(2.3f, 3.2f), Point2(-3e9f, 3.2f), {{0, 3}, {1, 3}}},
        {"far beyond int", Point2(1e15f, 3.2f), Point2(5.2f, 3.2f), {{5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}}},
        {"both ends far, through the picture", Point2(1e9f, 1e9f), Point2(-1e9f, -1e9f),
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
        {"far off beside the picture", Point2(-1e9f, 1e9f), Point2(-2e9f, -1e9f), {}},
        {"infinite end", Point2(std::numeric_limits<float>::infinity(), 3.2f), Point2(5.2f, 3.2f), {}},
        {"not a number", Point2(std::numeric_limits<float>::quiet_NaN(), 3.2f), Point2(5.2f, 3.2f), {}},
    };
    for (const Case& k : cases) {
        RecordingSink sink(10, 8);
        KavrLineDraw draw(&sink);
        draw.DrawLine(k.p0, k.p1, c, c, 1.0f, 1.0f, 0.0f, 0.0f);
        EXPECT_EQ(sink.Where(), k.pixels) << k.what;
        EXPECT_EQ(sink.pixels.size(), k.pixels.size()) << k.what;
    }
}

// Ends far off the picture draw what crosses it, as a short line would (walking every step of a
// line to 3e9 pixels took seconds; past 2^31 the conversions to int were undefined); non-finite
// ends draw nothing.
TEST(KavrDraw, FarOffAndNonFiniteEnds)
{
    const Color c(1, 1, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Antialiased: inside the picture a far line is the same as one that just leaves it.
    const auto drawn = [&](Point2 end) {
        RecordingSink sink(10, 8);
        KavrLineDraw draw(&sink);
        draw.antialias = 1;
        draw.DrawLine(end, Point2(5.2f, 3.3f), c, c, 1.0f, 1.0f, 0.0f, 0.0f);
        std::map<std::pair<int, int>, float> alpha;
        for (const DrawnPixel& p : sink.pixels)
            alpha[{p.x, p.y}] += p.alpha;
        return alpha;
    };
    const auto near = drawn(Point2(40.0f, 3.3f));
    EXPECT_FALSE(near.empty());
    EXPECT_EQ(drawn(Point2(3e9f, 3.3f)), near);
    EXPECT_TRUE(drawn(Point2(nan, nan)).empty());

    // A triangle with a far apex fills the picture's rows between its sides; one with a
    // non-finite corner draws nothing.
    RecordingSink tall(16, 16);
    KavrTriangleDraw triangle(&tall);
    triangle.DrawTriangle(Point2(2.0f, 0.0f), Point2(12.0f, 0.0f), Point2(7.0f, 3e9f), c, c, c, 0, 0, 0);
    std::set<int> rows;
    for (const DrawnPixel& p : tall.pixels) {
        rows.insert(p.y);
        EXPECT_GE(p.x, 2);
        EXPECT_LE(p.x, 12);
    }
    EXPECT_EQ(rows.size(), 15u);  // rows 1 to 15; the bottom row is left out
    RecordingSink none(16, 16);
    KavrTriangleDraw broken(&none);
    broken.DrawTriangle(Point2(2.0f, 0.0f), Point2(12.0f, 0.0f), Point2(nan, 8.0f), c, c, c, 0, 0, 0);
    EXPECT_TRUE(none.pixels.empty());
}

TEST(KavrDraw, LineValuesRunFromTheSecondEndTowardsTheFirst)
{
    RecordingSink sink(16, 8);
    KavrLineDraw draw(&sink);
    const Color c0(0.0f, 1.0f, 0.5f), c1(1.0f, 0.0f, 0.5f);
    // Opacity 2 at p0 counts as 1.
    draw.DrawLine(Point2(2.0f, 3.0f), Point2(12.0f, 3.0f), c0, c1, 2.0f, 0.5f, -2.0f, -12.0f);
    ASSERT_EQ(sink.pixels.size(), 10u);
    for (const DrawnPixel& p : sink.pixels) {
        const float t = (12.0f - p.x) / 10.0f;
        EXPECT_NEAR(p.colour.r, 1.0f - t, 1e-5) << p.x;
        EXPECT_NEAR(p.colour.g, t, 1e-5) << p.x;
        EXPECT_NEAR(p.depth, -12.0f + 10.0f * t, 1e-4) << p.x;
        EXPECT_NEAR(p.alpha, 0.5f + 0.5f * t, 1e-6) << p.x;
        EXPECT_LE(p.alpha, 1.0f);
    }
}

// Coverage of a pixel at the distance index across an interior step of a flat line.
float FlatCoverage(int index, float opacity)
{
    const int falloff = static_cast<int>(256.0 * std::exp(-std::pow(((index + 0.5) / 32.0) / 0.75, 2)));
    const int weighted = (256 * 181) & 0x1FF00;
    return float(((falloff * weighted) >> 16) & 0xFF) * 0.0039215f * opacity;
}

TEST(KavrDraw, AntialiasedLinesSpreadAcrossThreePixels)
{
    RecordingSink sink(16, 8, true);
    KavrLineDraw draw(&sink);
    ASSERT_EQ(draw.antialias, 1);
    draw.DrawLine(Point2(10.0f, 3.0f), Point2(2.0f, 3.0f), Color(1, 1, 1), Color(1, 1, 1), 0.8f, 0.8f, 0.0f, 0.0f);
    // Columns 2 to 11, rows 2 to 4; in the interior the line's row is strongest, its neighbours even.
    std::map<std::pair<int, int>, float> alpha;
    const auto at = [&](int x, int y) { return alpha[std::make_pair(x, y)]; };
    for (const DrawnPixel& p : sink.pixels)
        alpha[std::make_pair(p.x, p.y)] = p.alpha;
    EXPECT_EQ(alpha.size(), 30u);
    for (int x = 4; x <= 8; ++x) {
        EXPECT_NEAR(at(x, 3), FlatCoverage(0, 0.8f), 1e-6) << x;
        EXPECT_NEAR(at(x, 2), FlatCoverage(32, 0.8f), 1e-6) << x;
        EXPECT_NEAR(at(x, 4), FlatCoverage(31, 0.8f), 1e-6) << x;
    }
    // The ends fade: first column (120 | 4), last (0 + 4).
    EXPECT_LT(at(2, 3), at(5, 3));
    EXPECT_LT(at(11, 3), at(2, 3));

    // A line of zero length takes two steps of the end rule's smallest weight: faint, never zero width.
    RecordingSink dot(16, 8, true);
    KavrLineDraw dotDraw(&dot);
    dotDraw.DrawLine(Point2(5.0f, 3.0f), Point2(5.0f, 3.0f), Color(1, 1, 1), Color(1, 1, 1), 1.0f, 1.0f, 0.0f, 0.0f);
    // Neither axis is longer, so y is the major one: two rows, three pixels across each.
    std::set<int> rows;
    for (const DrawnPixel& p : dot.pixels) {
        rows.insert(p.y);
        EXPECT_LE(p.alpha, 0.0039215f * 1.0001f);
    }
    EXPECT_EQ(rows, (std::set<int>{3, 4}));
    EXPECT_EQ(dot.pixels.size(), 6u);

    // Both directions cover the same pixels.
    RecordingSink back(16, 8, true), ahead(16, 8, true);
    KavrLineDraw backDraw(&back), aheadDraw(&ahead);
    backDraw.DrawLine(Point2(3.2f, 2.6f), Point2(12.3f, 5.3f), Color(1, 1, 1), Color(1, 1, 1), 1, 1, 0, 0);
    aheadDraw.DrawLine(Point2(12.3f, 5.3f), Point2(3.2f, 2.6f), Color(1, 1, 1), Color(1, 1, 1), 1, 1, 0, 0);
    EXPECT_EQ(back.Where(), ahead.Where());
}

TEST(KavrDraw, LinePixelSinks)
{
    const Color red(1, 0, 0);
    // One pixel at (2, 1): a line of one step.
    const auto one = [&](KavrLineDraw& draw, float alpha, float depth) {
        draw.DrawLine(Point2(3.0f, 1.0f), Point2(2.0f, 1.0f), red, red, alpha, alpha, depth, depth);
    };

    // Bitmap: blended colour, summed alpha; hidden where the G-buffer has fully covered geometry in front.
    Bitmap bitmap(4, 4);
    bitmap.Fill({0.0f, 0.0f, 1.0f, 0.5f});
    bitmap.CreateChannels(BMM_CHAN_Z | BMM_CHAN_COVERAGE);
    GBuffer& gbuffer = *bitmap.GetGBuffer();
    GBufReader* reader = gbuffer.CreateReader();
    KavrLineDraw toBitmap(&bitmap);
    toBitmap.gbufReader = reader;
    struct Case {
        float z;
        BYTE coverage;
        float depth;
        bool written;
    };
    const Case cases[] = {{-1.0f, 255, -5.0f, false}, {-1.0f, 128, -5.0f, true}, {-10.0f, 255, -5.0f, true},
                          {-5.0f, 255, -5.0f, true}};
    for (const Case& c : cases) {
        bitmap.Fill({0.0f, 0.0f, 1.0f, 0.5f});
        gbuffer.Z()[1 * 4 + 2] = c.z;
        gbuffer.Coverage()[1 * 4 + 2] = c.coverage;
        one(toBitmap, 0.25f, c.depth);
        BMM_Color_fl p;
        bitmap.GetPixels(2, 1, 1, &p);
        if (c.written) {
            EXPECT_FLOAT_EQ(p.r, 0.25f);
            EXPECT_FLOAT_EQ(p.b, 0.75f);
            EXPECT_FLOAT_EQ(p.a, 0.75f);
        } else {
            EXPECT_FLOAT_EQ(p.r, 0.0f);
            EXPECT_FLOAT_EQ(p.a, 0.5f);
        }
    }
    gbuffer.DestroyReader(reader);

    // Float buffers: the nearest non-negative depth; transmittance multiplied per hit.
    std::vector<float> depth(16, -1.0f), transmittance(16, 1.0f);
    KavrLineDraw toBuffers(depth.data(), 4, 4, transmittance.data());
    one(toBuffers, 0.5f, 7.0f);
    EXPECT_FLOAT_EQ(depth[6], 7.0f);
    one(toBuffers, 0.5f, 9.0f);
    EXPECT_FLOAT_EQ(depth[6], 7.0f);
    EXPECT_FLOAT_EQ(transmittance[6], 0.25f);
    one(toBuffers, 0.5f, 3.0f);
    EXPECT_FLOAT_EQ(depth[6], 3.0f);
    EXPECT_FLOAT_EQ(transmittance[5], 1.0f);

    // A sink with a depth buffer gets only what is at or in front of it (larger camera z).
    RecordingSink sink(4, 4);
    sink.depth.assign(16, -4.0f);
    KavrLineDraw toUser(&sink);
    one(toUser, 1.0f, -6.0f);
    EXPECT_TRUE(sink.pixels.empty());
    one(toUser, 1.0f, -4.0f);
    one(toUser, 1.0f, -2.0f);
    ASSERT_EQ(sink.pixels.size(), 2u);
    EXPECT_EQ(sink.pixels[1].x, 2);
    EXPECT_EQ(sink.pixels[1].y, 1);
    EXPECT_FLOAT_EQ(sink.pixels[1].depth, -2.0f);
}

TEST(KavrDraw, TriangleCases)
{
    struct Case {
        const char* what;
        Point2 a, b, c;
        size_t count;
    };
    const Case cases[] = {
        {"flat bottom", Point2(1.0f, 1.0f), Point2(5.0f, 1.0f), Point2(1.0f, 5.0f), 10},
        {"flat top", Point2(1.0f, 5.0f), Point2(5.0f, 5.0f), Point2(3.0f, 1.0f), 16},
        {"split", Point2(0.0f, 0.0f), Point2(4.0f, 2.0f), Point2(1.0f, 6.0f), 20},
        {"split, other order", Point2(1.0f, 6.0f), Point2(0.0f, 0.0f), Point2(4.0f, 2.0f), 20},
        {"zero height", Point2(0.0f, 3.0f), Point2(4.0f, 3.0f), Point2(7.0f, 3.0f), 0},
        {"inside one row", Point2(0.0f, 3.1f), Point2(4.0f, 3.2f), Point2(7.0f, 3.9f), 0},
    };
    for (const Case& k : cases) {
        RecordingSink sink(16, 16);
        KavrTriangleDraw draw(&sink);
        draw.DrawTriangle(k.a, k.b, k.c, Color(1, 1, 1), Color(1, 1, 1), Color(1, 1, 1), 0, 0, 0);
        EXPECT_EQ(sink.pixels.size(), k.count) << k.what;
        EXPECT_EQ(sink.Where().size(), k.count) << k.what;
    }

    // The split triangle row by row: columns trunc(left) to trunc(right + 0.5), the bottom row left out.
    RecordingSink sink(16, 16);
    KavrTriangleDraw draw(&sink);
    draw.DrawTriangle(Point2(0.0f, 0.0f), Point2(4.0f, 2.0f), Point2(1.0f, 6.0f), Color(1, 1, 1), Color(1, 1, 1), Color(1, 1, 1), 0, 0, 0);
    std::map<int, std::pair<int, int>> rows;
    for (const DrawnPixel& p : sink.pixels) {
        auto [it, fresh] = rows.insert({p.y, {p.x, p.x}});
        it->second.first = std::min(it->second.first, p.x);
        it->second.second = std::max(it->second.second, p.x);
    }
    const std::map<int, std::pair<int, int>> expected{{6, {1, 1}}, {5, {0, 2}}, {4, {0, 3}},
                                                      {3, {0, 3}}, {2, {0, 4}}, {1, {0, 2}}};
    EXPECT_EQ(rows, expected);

    // Off the target: rows below 0 and columns outside are never handed on.
    RecordingSink clipped(4, 4);
    KavrTriangleDraw clippedDraw(&clipped);
    clippedDraw.DrawTriangle(Point2(-3.0f, -5.0f), Point2(6.0f, -5.0f), Point2(2.0f, 6.0f), Color(1, 1, 1), Color(1, 1, 1),
                             Color(1, 1, 1), 0, 0, 0);
    EXPECT_FALSE(clipped.pixels.empty());
    for (const DrawnPixel& p : clipped.pixels) {
        EXPECT_GE(p.x, 0);
        EXPECT_LT(p.x, 4);
        EXPECT_GE(p.y, 0);
        EXPECT_LT(p.y, 4);
    }
}

TEST(KavrDraw, TriangleInterpolatesAndWritesEachSink)
{
    // Flat bottom from (1, 1) to (9, 1), apex (1, 9): colour and depth linear across each row.
    const Color apex(0, 0, 0), right(1, 0, 0), left(0, 1, 0);
    RecordingSink sink(16, 16);
    KavrTriangleDraw draw(&sink);
    draw.DrawTriangle(Point2(1.0f, 9.0f), Point2(9.0f, 1.0f), Point2(1.0f, 1.0f), apex, right, left, 0.0f, 8.0f, 4.0f);
    bool sawRow5 = false;
    for (const DrawnPixel& p : sink.pixels) {
        if (p.y != 5)
            continue;
        sawRow5 = true;
        // Halfway down: left end colour (0, 0.5, 0) depth 2, right end (0.5, 0, 0) depth 4 at x = 5.
        const float u = std::min(1.0f, (p.x - 1) / 4.0f);
        EXPECT_NEAR(p.colour.g, 0.5f * (1 - u), 1e-5) << p.x;
        EXPECT_NEAR(p.colour.r, 0.5f * u, 1e-5) << p.x;
        EXPECT_NEAR(p.depth, 2.0f + 2.0f * u, 1e-4) << p.x;
        EXPECT_FLOAT_EQ(p.alpha, p.colour.r);
    }
    EXPECT_TRUE(sawRow5);

    // Bitmap: the colour with alpha 1, no blending.
    Bitmap bitmap(8, 8);
    bitmap.Fill({0.5f, 0.5f, 0.5f, 0.5f});
    KavrTriangleDraw toBitmap(&bitmap);
    toBitmap.DrawTriangle(Point2(1.0f, 1.0f), Point2(5.0f, 1.0f), Point2(1.0f, 5.0f), Color(0.2f, 0.3f, 0.4f), Color(0.2f, 0.3f, 0.4f),
                          Color(0.2f, 0.3f, 0.4f), 0, 0, 0);
    BMM_Color_fl p;
    bitmap.GetPixels(1, 3, 1, &p);
    EXPECT_FLOAT_EQ(p.r, 0.2f);
    EXPECT_FLOAT_EQ(p.b, 0.4f);
    EXPECT_FLOAT_EQ(p.a, 1.0f);
    bitmap.GetPixels(6, 6, 1, &p);
    EXPECT_FLOAT_EQ(p.a, 0.5f);

    // Transmittance: red is the opacity; two hits of 0.5 leave a quarter.
    std::vector<float> transmittance(64, 1.0f);
    KavrTriangleDraw toBuffers(nullptr, 8, 8, transmittance.data());
    for (int i = 0; i < 2; ++i)
        toBuffers.DrawTriangle(Point2(1.0f, 1.0f), Point2(5.0f, 1.0f), Point2(1.0f, 5.0f), Color(0.5f, 0, 0), Color(0.5f, 0, 0),
                               Color(0.5f, 0, 0), 0, 0, 0);
    EXPECT_FLOAT_EQ(transmittance[3 * 8 + 1], 0.25f);
    EXPECT_FLOAT_EQ(transmittance[6 * 8 + 6], 1.0f);
}

TEST(KavrDraw, GBufferPasses)
{
    std::vector<float> z(16, GBUFFER_FAR_Z);
    std::vector<Point2> velocity(16);
    std::vector<ULONG> normal(16, 0);
    std::vector<BYTE> coverage(16, 0);
    KavrGBuffDraw sink;
    sink.width = sink.height = 4;
    sink.z = z.data();
    sink.velocity = velocity.data();
    sink.normal = normal.data();
    sink.coverage = coverage.data();

    sink.pass = KavrGBuffDraw::DepthPass;
    sink.DrawPixel(1, 2, Color(0.25f, -0.5f, 0.9f), -3.5f, 0.1f);
    sink.DrawPixel(4, 0, Color(1, 1, 1), -1.0f, 1.0f);   // outside
    sink.DrawPixel(-1, 0, Color(1, 1, 1), -1.0f, 1.0f);  // outside
    EXPECT_FLOAT_EQ(z[9], -3.5f);
    EXPECT_FLOAT_EQ(velocity[9].x, 0.25f);
    EXPECT_FLOAT_EQ(velocity[9].y, -0.5f);
    EXPECT_EQ(coverage[9], 255);
    EXPECT_EQ(normal[9], 0u);
    EXPECT_EQ(std::count(coverage.begin(), coverage.end(), 255), 1);

    sink.pass = KavrGBuffDraw::NormalPass;
    const Point3 n = Point3(0.6f, -0.8f, 0.0f);
    sink.DrawPixel(1, 2, Color(n.x, n.y, n.z), -9.0f, 1.0f);
    EXPECT_EQ(normal[9], CompressNormal(n));
    EXPECT_FLOAT_EQ(z[9], -3.5f);
    const Point3 back = DecompressNormal(normal[9]);
    EXPECT_NEAR(back.x, n.x, 2e-3);
    EXPECT_NEAR(back.y, n.y, 2e-3);
    EXPECT_NEAR(back.z, n.z, 2e-3);

    // Through a line drawer: the depth pass writes what the line covers.
    KavrLineDraw line(&sink);
    sink.pass = KavrGBuffDraw::DepthPass;
    line.DrawLine(Point2(3.0f, 0.0f), Point2(0.0f, 0.0f), Color(0, 0, 0), Color(0, 0, 0), 1, 1, -2.0f, -2.0f);
    EXPECT_FLOAT_EQ(z[0], -2.0f);
    EXPECT_FLOAT_EQ(z[2], -2.0f);
    EXPECT_EQ(coverage[1], 255);
}

TEST(KavrDraw, TheTriangleDrawerLeavesThePluginForOtherRenderers)
{
    void* library = dlopen(KAVRILON_MAX_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Construct = void (*)(KavrTriangleDraw*, KavrDrawUser*);
    using Draw = void (*)(KavrTriangleDraw*, const Point2&, const Point2&, const Point2&, const Color&, const Color&,
                          const Color&, float, float, float);
    const auto construct = reinterpret_cast<Construct>(dlsym(library, "_ZN16KavrTriangleDrawC1EP12KavrDrawUser"));
    const auto draw = reinterpret_cast<Draw>(
        dlsym(library, "_ZN16KavrTriangleDraw12DrawTriangleERK6Point2S2_S2_RK5ColorS5_S5_fff"));
    ASSERT_NE(construct, nullptr);
    ASSERT_NE(draw, nullptr);
    EXPECT_NE(dlsym(library, "_ZN16KavrTriangleDraw9WalkEdgesERKNS_4EdgeES2_"), nullptr);
    EXPECT_NE(dlsym(library, "_ZN16KavrTriangleDraw14GetStrandPointERK6Point2S2_RK5ColorS5_fffRS0_RS3_Rf"), nullptr);
    // The plug-in's drawer fills this program's sink as its own would.
    RecordingSink sink(16, 16);
    alignas(KavrTriangleDraw) unsigned char storage[sizeof(KavrTriangleDraw)];
    auto* drawer = reinterpret_cast<KavrTriangleDraw*>(storage);
    construct(drawer, &sink);
    const Color white(1, 1, 1);
    draw(drawer, Point2(0.0f, 0.0f), Point2(4.0f, 2.0f), Point2(1.0f, 6.0f), white, white, white, 0, 0, 0);
    EXPECT_EQ(sink.pixels.size(), 20u);
    dlclose(library);
}

}  // namespace

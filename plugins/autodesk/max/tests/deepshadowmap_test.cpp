#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "plugins/autodesk/max/legacy/deepshadowmap.h"

namespace {

struct DeepFragment {
    float distance, alpha;
};

// The uncompressed function of one pixel: every sample, linear between them, 1 before the first.
float UncompressedDeepVisibility(const std::vector<DeepFragment>& fragments, float distance)
{
    std::vector<std::pair<float, float>> samples;
    float running = 1.0f;
    for (const DeepFragment& f : fragments) {
        samples.emplace_back(f.distance, running);
        running *= 1.0f - f.alpha;
        samples.emplace_back(f.distance, running);
    }
    if (samples.empty() || distance <= samples.front().first)
        return 1.0f;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i].first > distance) {
            const auto [xa, ta] = samples[i - 1];
            const auto [xb, tb] = samples[i];
            return ta + (tb - ta) * (distance - xa) / (xb - xa);
        }
    return samples.back().second;
}

}  // namespace

TEST(DeepShadowMap, TheCompressedFunctionStaysWithinTheToleranceOfTheSamples)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> gap(0.0f, 3.0f), alpha(0.0f, 0.35f);
    std::uniform_int_distribution<int> count(1, 60);
    for (float tolerance : {0.0f, 0.02f, 0.1f, 0.3f}) {
        SCOPED_TRACE(tolerance);
        KvDeepShadowMap map;
        ASSERT_EQ(map.Allocate(8, tolerance), KvDeepShadowMap::Status::Ready);
        std::vector<std::vector<DeepFragment>> fragments(64);
        size_t sampleCount = 0;
        for (int pixel = 0; pixel < 64; ++pixel) {
            float distance = 5.0f + gap(random);
            for (int i = 0, n = count(random); i < n; ++i) {
                // Now and then several fragments at one distance, and fully opaque ones.
                if (i % 5 != 2)
                    distance += gap(random);
                const float a = i % 17 == 16 ? 1.0f : alpha(random);
                fragments[static_cast<size_t>(pixel)].push_back({distance, a});
                map.AddFragment(pixel % 8, pixel / 8, distance, a);
                sampleCount += 2;
            }
        }
        map.Finish();
        float worst = 0.0f;
        for (int pixel = 0; pixel < 64; ++pixel) {
            const auto& own = fragments[static_cast<size_t>(pixel)];
            const std::vector<float>& vertices = map.Vertices(pixel % 8, pixel / 8);
            for (size_t i = 2; i < vertices.size(); i += 2) {
                ASSERT_GE(vertices[i], vertices[i - 2]) << "distances never fall";
            }
            // Both functions are linear between their breakpoints: probe just inside each gap.
            std::vector<float> probes{own.front().distance - 1.0f, own.back().distance + 1.0f};
            for (size_t i = 1; i < own.size(); ++i) {
                const float a = own[i - 1].distance, b = own[i].distance;
                if (b - a > 1e-3f)
                    for (float share : {0.001f, 0.25f, 0.5f, 0.75f, 0.999f})
                        probes.push_back(a + (b - a) * share);
            }
            for (float d : probes) {
                const float error = std::abs(map.Visibility(pixel % 8, pixel / 8, d) - UncompressedDeepVisibility(own, d));
                worst = std::max(worst, error);
                EXPECT_LE(error, tolerance + 2e-4f) << "pixel " << pixel << " at " << d;
            }
        }
        if (tolerance >= 0.1f) {
            EXPECT_LT(map.VertexFloatCount(), sampleCount) << "the functions are compressed";
        }
    }
}

TEST(DeepShadowMap, ANearerFragmentIsDroppedWhileTheTransmittanceStillFalls)
{
    KvDeepShadowMap map;
    ASSERT_EQ(map.Allocate(4, 0.1f), KvDeepShadowMap::Status::Ready);
    map.AddFragment(1, 1, 10.0f, 0.5f);
    map.AddFragment(1, 1, 20.0f, 0.5f);
    map.AddFragment(1, 1, 5.0f, 0.5f);  // nearer than every vertex
    map.Finish();
    const std::vector<float>& vertices = map.Vertices(1, 1);
    for (size_t i = 0; i < vertices.size(); i += 2) {
        EXPECT_GE(vertices[i], 10.0f) << "no vertex at the dropped distance";
    }
    EXPECT_EQ(map.Visibility(1, 1, 4.0f), 1.0f);
    EXPECT_EQ(map.Visibility(1, 1, 9.0f), 1.0f);
    EXPECT_FLOAT_EQ(map.Visibility(1, 1, 25.0f), 0.125f) << "the dropped fragment still darkens what lies behind";
    EXPECT_EQ(map.Visibility(0, 0, 25.0f), 1.0f);
}

TEST(DeepShadowMap, SamplesInsideOutsideBehindObjectsAndWithAZeroKernel)
{
    KvDeepShadowMap map;
    ASSERT_EQ(map.Allocate(16, 0.0f), KvDeepShadowMap::Status::Ready);
    // One opaque fragment at distance 10 on pixel (5, 5) alone.
    map.AddFragment(5, 5, 10.0f, 1.0f);
    map.Finish();
    struct Case {
        const char* what;
        float x, y, z;
        int kernel;
        float expected;
    };
    const Case cases[] = {
        {"outside, left", -0.01f, 4.0f, -20.0f, 2, -1.0e-30f},
        {"outside, right", 16.0f, 4.0f, -20.0f, 2, -1.0e-30f},
        {"outside, below", 4.0f, 16.0f, -20.0f, 2, -1.0e-30f},
        {"no hair in the window", 12.5f, 12.5f, -20.0f, 2, 1.0f},
        {"in front of the hair", 5.5f, 5.5f, -5.0f, 2, 1.0f},
        {"behind it, kernel 0: the pixel alone, weight 1", 5.5f, 5.5f, -20.0f, 0, 0.0f},
        {"beside it, kernel 0", 6.5f, 5.5f, -20.0f, 0, 1.0f},
    };
    for (const Case& c : cases) {
        const float got = map.Sample(c.x, c.y, c.z, c.kernel, 0.0f, nullptr);
        EXPECT_FLOAT_EQ(got, c.expected) << c.what;
        EXPECT_FALSE(std::isnan(got)) << c.what;
    }
    // A wider kernel blurs the dark pixel into its neighbours: darker than 1, lighter than 0.
    const float blurred = map.Sample(5.5f, 5.5f, -20.0f, 2, 0.0f, nullptr);
    EXPECT_GT(blurred, 0.0f);
    EXPECT_LT(blurred, 1.0f);
    const float neighbour = map.Sample(6.5f, 5.5f, -20.0f, 2, 0.0f, nullptr);
    EXPECT_GT(neighbour, blurred);
    EXPECT_LT(neighbour, 1.0f);
    // The ray bias moves the point towards the light: 1% of its z brings z = -10.05 in front.
    EXPECT_FLOAT_EQ(map.Sample(5.5f, 5.5f, -10.05f, 0, 10.0f, nullptr), 1.0f);
    EXPECT_FLOAT_EQ(map.Sample(5.5f, 5.5f, -10.05f, 0, 0.0f, nullptr), 0.0f);

    // Objects: a wall at distance 30 everywhere shadows what lies behind it.
    std::vector<float> scene(16 * 16, 30.0f);
    EXPECT_FLOAT_EQ(map.Sample(12.5f, 12.5f, -29.0f, 1, 0.0f, scene.data()), 1.0f);
    EXPECT_FLOAT_EQ(map.Sample(12.5f, 12.5f, -31.0f, 1, 0.0f, scene.data()), 0.0f);
    EXPECT_FLOAT_EQ(map.Sample(12.5f, 12.5f, -31.0f, 1, 0.0f, nullptr), 1.0f) << "no object depth: objects cast nothing";
}

// A map that cannot be had answers unshadowed and takes fragments and lines without writing.
TEST(DeepShadowMap, AFailedAllocationAnswersUnshadowed)
{
    KvDeepShadowMap map;
    map.byteBudget = 1 << 20;
    for (int size : {512, 99999999}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(map.Allocate(size, 0.1f), KvDeepShadowMap::Status::OutOfMemory);
        EXPECT_TRUE(map.Failed());
        map.AddFragment(3, 3, 10.0f, 1.0f);
        map.DrawSegments({{Point3(0.0f, 0.0f, -10.0f), Point3(1.0f, 0.0f, -10.0f), 1.0f}}, 100.0f, -100.0f, 1.0f);
        map.Finish();
        EXPECT_EQ(map.Sample(3.5f, 3.5f, -20.0f, 2, 0.0f, nullptr), 1.0f);
        EXPECT_EQ(map.Sample(-3.0f, 3.5f, -20.0f, 2, 0.0f, nullptr), 1.0f);
    }
    map.byteBudget = static_cast<size_t>(-1);
    EXPECT_EQ(map.Allocate(64, 0.1f), KvDeepShadowMap::Status::Ready);
    EXPECT_FALSE(map.Failed());
}

// Lines drawn from a light 10 units above a horizontal hair: below it the light is dimmed,
// beside it and in front of it not.
TEST(DeepShadowMap, DrawnHairShadowsWhatLiesBehindIt)
{
    KvDeepShadowMap map;
    ASSERT_EQ(map.Allocate(64, 0.05f), KvDeepShadowMap::Status::Ready);
    const float scale = 64.0f * 0.5f * (-1.0f / std::tan(0.5f));  // fov 1 radian
    std::vector<KvDeepShadowSegment> hair;
    for (int i = 0; i < 8; ++i)
        hair.push_back({Point3(-2.0f + 0.5f * i, 0.0f, -10.0f), Point3(-1.5f + 0.5f * i, 0.0f, -10.0f), 0.05f});
    map.DrawSegments(hair, scale, -scale, 1.0f);
    map.Finish();
    const Point3 below(0.25f, 0.0f, -20.0f), above(0.25f, 0.0f, -5.0f), beside(0.25f, 3.0f, -20.0f);
    auto sample = [&](const Point3& p) { return map.Sample(map.MapX(p, scale), map.MapY(p, -scale), p.z, 1, 0.0f, nullptr); };
    EXPECT_LT(sample(below), 0.9f);
    EXPECT_FLOAT_EQ(sample(above), 1.0f);
    EXPECT_FLOAT_EQ(sample(beside), 1.0f);
}

// A size beyond 16384 takes 16384; the tables come zeroed from the system, so such a map is had
// where memory allows and answers as a small one does (else it fails and answers unshadowed).
TEST(DeepShadowMap, AnOversizedRequestTakesTheLargestSize)
{
    KvDeepShadowMap map;
    const KvDeepShadowMap::Status status = map.Allocate(99999999, 0.1f);
    if (status == KvDeepShadowMap::Status::OutOfMemory) {
        EXPECT_EQ(map.Sample(10.5f, 10.5f, -20.0f, 1, 0.0f, nullptr), 1.0f);
        GTEST_SKIP() << "no room for a 16384 map here";
    }
    ASSERT_EQ(status, KvDeepShadowMap::Status::SizeClamped);
    EXPECT_EQ(map.Size(), 16384);
    map.AddFragment(16383, 16383, 10.0f, 1.0f);
    map.Finish();
    EXPECT_FLOAT_EQ(map.Sample(16383.5f, 16383.5f, -20.0f, 0, 0.0f, nullptr), 0.0f);
    EXPECT_FLOAT_EQ(map.Sample(10.5f, 10.5f, -20.0f, 2, 0.0f, nullptr), 1.0f);
    EXPECT_EQ(map.Sample(16384.0f, 10.5f, -20.0f, 2, 0.0f, nullptr), -1.0e-30f);
}

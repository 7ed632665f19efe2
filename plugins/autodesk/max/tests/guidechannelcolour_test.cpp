#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/random.h"
#include "plugins/autodesk/max/legacy/guidechannelcolour.h"

namespace {

constexpr float kGcNaN = std::numeric_limits<float>::quiet_NaN();

// Three strands of 3, 5 and 2 points (and one of none), three channels of each kind; values tell
// their channel, strand and vertex apart.
class GcFakeHair : public GuideChannelHair {
public:
    int32_t perStrandCount = 3;
    int32_t perVertexCount = 3;
    std::vector<int32_t> points{3, 5, 2, 0};
    float overrideValue = 0.0f;
    bool useOverride = false;

    int32_t ChannelCount(bool perStrand) override { return perStrand ? perStrandCount : perVertexCount; }
    int32_t StrandPointCount(int32_t strand) override
    {
        return strand >= 0 && strand < static_cast<int32_t>(points.size()) ? points[static_cast<size_t>(strand)] : -1;
    }
    float PointData(int32_t kind, int32_t channel, int32_t strand, int32_t vertex) override
    {
        if (useOverride)
            return overrideValue;
        return Value(kind, channel, strand, vertex);
    }
    Point3 PointData3(int32_t kind, int32_t channel, int32_t strand, int32_t vertex) override
    {
        if (kind == 2)
            return Point3(0.25f, 0.5f, 0.75f + 0.01f * static_cast<float>(channel));
        return Point3(Value(kind, channel, strand, vertex), Value(kind, channel + 1, strand, vertex),
                      Value(kind, channel + 2, strand, vertex));
    }
    // Per strand ignores the vertex; values may exceed 1 (they are used unclamped as colours).
    static float Value(int32_t kind, int32_t channel, int32_t strand, int32_t vertex)
    {
        const float v = kind == 0 ? 0.0f : 0.01f * static_cast<float>(vertex);
        return 0.1f * static_cast<float>(channel) + 0.02f * static_cast<float>(strand) + v + 0.05f;
    }
};

class GcFakeInputs : public GuideChannelInputs {
public:
    GcFakeHair* hair = nullptr;
    int firstAsked = 0, secondAsked = 0;
    Color Root() override { return Color(0.2f, 0.4f, 0.6f); }
    Color Tip() override { return Color(1.0f, 0.0f, 0.5f); }
    Color First() override { ++firstAsked; return Color(0.0f, 0.5f, 1.0f); }
    Color Second() override { ++secondAsked; return Color(1.0f, 0.5f, 0.0f); }
    GuideChannelHair* Hair() override { return hair; }
};

void ExpectGcColour(const AColor& got, const AColor& want, const char* what)
{
    EXPECT_NEAR(got.r, want.r, 1e-6f) << what;
    EXPECT_NEAR(got.g, want.g, 1e-6f) << what;
    EXPECT_NEAR(got.b, want.b, 1e-6f) << what;
    EXPECT_EQ(got.a, want.a) << what;
}

struct GcCase {
    const char* what;
    int32_t mode, index, span;
    float along;
    int32_t strand;
    bool withHair;
    AColor want;
};

TEST(GuideChannelColour, ChannelModesAndSpans)
{
    const auto blend = [](float t) {
        return AColor(0.2f + 0.8f * t, 0.4f - 0.4f * t, 0.6f - 0.1f * t, 1.0f);
    };
    const auto mix = [](float k) { return AColor(k, 0.5f, 1.0f - k, 1.0f); };
    const AColor none(0.0f, 0.0f, 0.0f, 0.0f);
    const float ps = GcFakeHair::Value(0, 1, 2, 0);  // per strand, channel 1, strand 2
    const GcCase cases[] = {
        {"no channel: the blend", -1, 0, 1, 0.25f, 0, false, blend(0.25f)},
        {"no channel, before the root", -1, 0, 1, -0.5f, 0, false, blend(0.0f)},
        {"no channel, NaN position", -1, 0, 1, kGcNaN, 0, false, blend(0.0f)},
        {"no channel, past the tip", -1, 0, 1, 2.0f, 0, false, blend(1.0f)},
        {"per strand weight", 0, 1, 1, 0.5f, 2, true, mix(ps)},
        {"per vertex weight at vertex trunc(4 * 0.6)", 1, 0, 1, 0.6f, 1, true, mix(GcFakeHair::Value(1, 0, 1, 2))},
        {"per vertex weight at the tip", 1, 2, 1, 1.0f, 0, true, mix(GcFakeHair::Value(1, 2, 0, 2))},
        {"span 3: three channels unclamped", 0, 0, 3, 0.5f, 1,
         true, AColor(GcFakeHair::Value(0, 0, 1, 0), GcFakeHair::Value(0, 1, 1, 0), GcFakeHair::Value(0, 2, 1, 0), 1.0f)},
        {"span 2: no blue", 1, 1, 2, 0.5f, 1, true,
         AColor(GcFakeHair::Value(1, 1, 1, 2), GcFakeHair::Value(1, 2, 1, 2), 0.0f, 1.0f)},
        {"mesh vertex colour", 2, 1, 1, 0.5f, 0, true, AColor(0.25f, 0.5f, 0.76f, 1.0f)},
        {"index past the channels", 0, 3, 1, 0.5f, 0, true, none},
        {"span past the channels", 1, 1, 3, 0.5f, 0, true, none},
        {"mesh colour needs a vertex channel", 2, 3, 1, 0.5f, 0, true, none},
        {"no hair", 0, 0, 1, 0.5f, 0, false, none},
        {"per vertex on a strand without points", 1, 0, 1, 1.0f, 3, true, none},
    };
    for (const GcCase& c : cases) {
        GcFakeHair hair;
        GcFakeInputs inputs;
        inputs.hair = c.withHair ? &hair : nullptr;
        GuideChannelSettings s;
        s.channelMode = c.mode;
        s.channelIndex = c.index;
        s.channelSpan = c.span;
        ExpectGcColour(EvaluateGuideChannelColour(s, true, c.along, c.strand, inputs), c.want, c.what);
    }
}

TEST(GuideChannelColour, WeightIsClampedAndAsksTheSubColoursOnlyWhenUsed)
{
    const struct {
        float k;
        float want;
    } weights[] = {{-3.0f, 0.0f}, {kGcNaN, 0.0f}, {0.3f, 0.3f}, {7.0f, 1.0f}};
    for (const auto& w : weights) {
        GcFakeHair hair;
        hair.useOverride = true;
        hair.overrideValue = w.k;
        GcFakeInputs inputs;
        inputs.hair = &hair;
        GuideChannelSettings s;
        s.channelMode = 0;
        s.channelIndex = 0;
        s.channelSpan = 1;
        ExpectGcColour(EvaluateGuideChannelColour(s, true, 0.5f, 0, inputs), AColor(w.want, 0.5f, 1.0f - w.want, 1.0f),
                       "weight");
    }
    GcFakeHair hair;
    GcFakeInputs inputs;
    inputs.hair = &hair;
    GuideChannelSettings s;
    s.channelMode = 0;
    s.channelIndex = 0;
    s.channelSpan = 3;
    EvaluateGuideChannelColour(s, true, 0.5f, 0, inputs);
    EXPECT_EQ(inputs.firstAsked + inputs.secondAsked, 0);
}

TEST(GuideChannelColour, WithoutDoMapsIsTransparentBlack)
{
    GcFakeHair hair;
    GcFakeInputs inputs;
    inputs.hair = &hair;
    for (int mode = -1; mode <= 2; ++mode) {
        GuideChannelSettings s;
        s.channelMode = mode;
        s.channelIndex = 0;
        s.channelSpan = 1;
        s.hueVariation = 0.5f;
        s.valueVariation = 0.5f;
        ExpectGcColour(EvaluateGuideChannelColour(s, false, 0.5f, 0, inputs), AColor(0.0f, 0.0f, 0.0f, 0.0f), "doMaps");
    }
}

TEST(GuideChannelColour, ModesFromChannelType)
{
    const int32_t types[] = {-1, 0, 1, 2, 3, 4, 1000};
    const int32_t modes[] = {-1, -1, 0, 1, 2, -1, -1};
    for (size_t i = 0; i < std::size(types); ++i) {
        EXPECT_EQ(GuideChannelModeFromType(types[i]), modes[i]) << types[i];
    }
}

TEST(GuideChannelColour, HsvConversions)
{
    const struct {
        Color rgb;
        float hue, saturation, value;
    } rows[] = {
        {Color(1.0f, 0.0f, 0.0f), 0.0f, 1.0f, 1.0f},    {Color(0.0f, 0.5f, 0.0f), 120.0f, 1.0f, 0.5f},
        {Color(0.0f, 0.0f, 1.0f), 240.0f, 1.0f, 1.0f},  {Color(1.0f, 0.0f, 1.0f / 6.0f), 350.0f, 1.0f, 1.0f},
        {Color(1.0f, 1.0f, 0.0f), 60.0f, 1.0f, 1.0f},   {Color(0.2f, 0.4f, 0.4f), 180.0f, 0.5f, 0.4f},
        {Color(0.0f, 0.0f, 0.0f), -1.0f, 0.0f, 0.0f},
    };
    for (const auto& r : rows) {
        const GuideChannelHsv hsv = GuideChannelRgbToHsv(r.rgb);
        EXPECT_NEAR(hsv.hue, r.hue, 1e-4f) << r.hue;
        EXPECT_NEAR(hsv.saturation, r.saturation, 1e-6f) << r.hue;
        EXPECT_NEAR(hsv.value, r.value, 1e-6f) << r.hue;
        const Color back = GuideChannelHsvToRgb(hsv);
        EXPECT_NEAR(back.r, r.rgb.r, 1e-5f) << r.hue;
        EXPECT_NEAR(back.g, r.rgb.g, 1e-5f) << r.hue;
        EXPECT_NEAR(back.b, r.rgb.b, 1e-5f) << r.hue;
    }
    // Hues wrap both ways; 350 + 20 is 10.
    const Color at10 = GuideChannelHsvToRgb({10.0f, 1.0f, 1.0f});
    for (float hue : {370.0f, -350.0f, 730.0f}) {
        const Color c = GuideChannelHsvToRgb({hue, 1.0f, 1.0f});
        EXPECT_NEAR(c.r, at10.r, 1e-5f) << hue;
        EXPECT_NEAR(c.g, at10.g, 1e-5f) << hue;
        EXPECT_NEAR(c.b, at10.b, 1e-5f) << hue;
    }
    // Grey at any value: the hue is undefined, not NaN.
    EXPECT_EQ(GuideChannelRgbToHsv(Color(0.5f, 0.5f, 0.5f)).hue, -1.0f);
    EXPECT_EQ(GuideChannelRgbToHsv(Color(0.5f, 0.5f, 0.5f)).saturation, 0.0f);
}

// The two numbers the map draws for a strand, from the process-wide key (4, 1, 0, seed 1).
void GcStrandDraws(int32_t strand, float& r1, float& r2)
{
    Tavrin::RandomGenerator random(Tavrin::RandomKey(4, 1, 0, 1), static_cast<uint32_t>(strand));
    r1 = random.NextSignedUnitFloat();
    r2 = random.NextSignedUnitFloat();
}

TEST(GuideChannelColour, VariationOffsetsHueAndValueByTheStrandsDraws)
{
    // A strand whose first draw is large enough to turn hue 350 by +20 with a variation below 1.
    int32_t strand = 0;
    float r1 = 0.0f, r2 = 0.0f;
    for (;; ++strand) {
        GcStrandDraws(strand, r1, r2);
        if (r1 > 0.25f)
            break;
    }
    const float hueVariation = 20.0f / (r1 * 180.0f);
    const Color red350(1.0f, 0.0f, 1.0f / 6.0f);
    const GuideChannelHsv got = GuideChannelRgbToHsv(VaryGuideChannelColour(red350, strand, hueVariation, 0.0f));
    EXPECT_NEAR(got.hue, 10.0f, 1e-3f);
    EXPECT_NEAR(got.value, 1.0f, 1e-6f);

    // Value moves by r2 * valueVariation / 2 and is not clamped.
    const GuideChannelHsv valued = GuideChannelRgbToHsv(VaryGuideChannelColour(Color(0.0f, 0.6f, 0.0f), strand, 0.0f, 1.0f));
    EXPECT_NEAR(valued.value, 0.6f + r2 * 0.5f, 1e-6f);
    EXPECT_NEAR(valued.hue, 120.0f, 1e-3f);

    // Grey keeps its hue undefined: only the value varies, and stays grey.
    const Color grey = VaryGuideChannelColour(Color(0.5f, 0.5f, 0.5f), strand, 1.0f, 0.4f);
    EXPECT_EQ(grey.r, grey.g);
    EXPECT_EQ(grey.g, grey.b);
    EXPECT_NEAR(grey.r, 0.5f + r2 * 0.2f, 1e-6f);
}

TEST(GuideChannelColour, NoVariationIsExactlyTheBlendAndVariationNeedsAboveTheFloor)
{
    GcFakeInputs inputs;
    GuideChannelSettings s;
    s.hueVariation = 1e-5f;
    s.valueVariation = 0.0f;
    const AColor got = EvaluateGuideChannelColour(s, true, 0.5f, 7, inputs);
    EXPECT_EQ(got.r, 0.5f * 0.2f + 0.5f * 1.0f);
    EXPECT_EQ(got.g, 0.5f * 0.4f + 0.5f * 0.0f);
    EXPECT_EQ(got.b, 0.5f * 0.6f + 0.5f * 0.5f);
    s.valueVariation = 0.5f;
    const AColor varied = EvaluateGuideChannelColour(s, true, 0.5f, 7, inputs);
    EXPECT_TRUE(varied.r != got.r || varied.g != got.g || varied.b != got.b);
}

TEST(GuideChannelColour, StrandVariationHoldsInAnyOrderAndThreadCount)
{
    constexpr int32_t kStrands = 2000;
    GuideChannelSettings s;
    s.hueVariation = 0.3f;
    s.valueVariation = 0.4f;
    const auto shade = [&s](int32_t strand) {
        GcFakeInputs inputs;
        return EvaluateGuideChannelColour(s, true, 0.3f, strand, inputs);
    };
    std::vector<AColor> forward(kStrands);
    for (int32_t i = 0; i < kStrands; ++i)
        forward[static_cast<size_t>(i)] = shade(i);

    for (int threads : {1, 3, 8}) {
        std::vector<AColor> got(kStrands);
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; ++k) {
            // Each thread walks its strands from the last down.
            pool.emplace_back([&, k] {
                for (int32_t i = kStrands - 1 - k; i >= 0; i -= threads)
                    got[static_cast<size_t>(i)] = shade(i);
            });
        }
        for (std::thread& t : pool)
            t.join();
        for (int32_t i = 0; i < kStrands; ++i) {
            const AColor& a = forward[static_cast<size_t>(i)];
            const AColor& b = got[static_cast<size_t>(i)];
            ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << "strand " << i << ", " << threads << " threads";
        }
    }
    // And the strands do differ from one another.
    int same = 0;
    for (int32_t i = 1; i < kStrands; ++i) {
        if (forward[static_cast<size_t>(i)].r == forward[0].r)
            ++same;
    }
    EXPECT_LT(same, kStrands / 10);
}

}  // namespace

/*
 * Checks how texture maps are sampled and inverted, through TextureMapInput and through samplers,
 * then how mesh map channels are interpolated and how rendering properties parse strand group
 * patterns. Expected numbers come from maps simple enough to work out by hand: constants, ramps
 * along one axis and a two-pixel image. The evaluation mode is a setting shared by the whole
 * process, so the test that changes it does so through a scope object.
 */
#include <gtest/gtest.h>

#include "hair/hairrenderingproperties.h"
#include "hair/mapaccess.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::ConstantTextureMap;
using Tavrin::Kavrilon::ImageTextureMap;
using Tavrin::Kavrilon::UvRampTextureMap;

// Sets the shared evaluation mode and, on leaving, sets it to deferred rather than to the previous
// value. An inner scope would therefore end an outer non-deferred one early.
struct DeferredScope {
    explicit DeferredScope(bool deferred) { SetTextureEvaluationDeferred(deferred); }
    ~DeferredScope() { SetTextureEvaluationDeferred(true); }
};

TEST(TextureMapInput, InvertedOnceInEitherEvaluationMode)
{
    const ConstantTextureMap map(Vector3(0.2f, 0.2f, 0.5f));
    const std::vector<Vector3> points = {{0.5f, 0.5f, 0}};
    for (bool deferred : {true, false}) {
        DeferredScope scope(deferred);
        TextureMapInput input(&map, true);
        input.SetSamplePoints(points);
        // The value is the mean of the components, (0.2 + 0.2 + 0.5) / 3 = 0.3, inverted once to
        // 0.7. Inverting twice would give 0.3 again.
        EXPECT_FLOAT_EQ(input.GetValue(0, 0.0f, 7.0f), 0.7f) << deferred;
        const Vector3 color = input.GetColor(0, 0.0f);
        // Blue is 0.5 either way because 1 - 0.5 is 0.5. Red tells the modes apart: deferred
        // returns the raw 0.2, immediate the inverted 0.8.
        EXPECT_FLOAT_EQ(color[2], deferred ? 0.5f : 0.5f) << deferred;
        EXPECT_FLOAT_EQ(color[0], deferred ? 0.2f : 0.8f) << deferred;
    }
}

TEST(TextureMapInput, SpanWinsAndClearDropsPoints)
{
    // The ramp runs from 0 to 1 along the first coordinate, so the result simply equals that
    // coordinate.
    const UvRampTextureMap map(0, 0.0f, 1.0f);
    TextureMapInput input(&map, false);
    const std::vector<Vector3> points = {{0.25f, 0, 0}};
    const std::vector<Vector3> span = {{0.75f, 0, 0}};
    input.SetSamplePoints(points);
    EXPECT_FLOAT_EQ(input.GetValue(0, 0, 0), 0.25f);
    input.SetSampleSpan(span);
    EXPECT_FLOAT_EQ(input.GetValue(0, 0, 0), 0.75f);
    input.Clear();
    // Clear removes the stored points but leaves the span in use.
    EXPECT_FLOAT_EQ(input.GetValue(0, 0, 0), 0.75f);
    TextureMapInput pointsOnly(&map, false);
    pointsOnly.SetSamplePoints(points);
    pointsOnly.Clear();
    EXPECT_EQ(pointsOnly.GetColor(0, 0), Vector3(0.0f));
    // The span has one entry, so index 1 is out of range and throws.
    EXPECT_THROW(input.GetValue(1, 0, 0), std::out_of_range);
}

// With no map, GetValue returns the caller's default and GetColor returns black, while Evaluate
// has nothing to fall back on and throws.
TEST(TextureMapInput, WithoutAMap)
{
    TextureMapInput input;
    EXPECT_FALSE(input.HasMap());
    input.SetSamplePoints({{0.5f, 0.5f, 0}});
    EXPECT_FLOAT_EQ(input.GetValue(0, 0, 3.0f), 3.0f);
    EXPECT_EQ(input.GetColor(0, 0), Vector3(0.0f));
    EXPECT_THROW(input.Evaluate(Vector3(0.0f), nullptr), std::logic_error);
}

TEST(TextureMapInput, EvaluateAndColorAtInvert)
{
    const UvRampTextureMap map(1, 0.0f, 1.0f);
    const TextureMapInput input(&map, true);
    // The ramp follows the second coordinate, so 0.25 inverts to 0.75.
    EXPECT_FLOAT_EQ(input.Evaluate(Vector3(0, 0.25f, 0), nullptr), 0.75f);
    EXPECT_FLOAT_EQ(input.GetColorAt(Vector3(0, 0.25f, 0))[1], 0.75f);
}

TEST(MapSampler, InvertedValueRawColor)
{
    ConstantTextureMap map(Vector3(0.1f, 0.2f, 0.3f));
    // Passing 1 inverts the value, 1 - 0.2 = 0.8, but leaves colours raw.
    const auto sampler = map.CreateSampler({{0, 0, 0}, {1, 1, 0}}, 1);
    EXPECT_FLOAT_EQ(sampler->GetValue(1, 0.0f), 0.8f);
    Vector3 color;
    sampler->GetColor(color, 0, 0.0f);
    EXPECT_EQ(color, Vector3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(&sampler->GetTextureMap(), &map);
    EXPECT_THROW(sampler->GetValue(2, 0.0f), std::out_of_range);
}

TEST(ImageTextureMap, BilinearAndWrapping)
{
    // The two pixel centres lie at 0.25 and 0.75, so 0.5 blends them equally. Both 1.75 and -0.25
    // wrap to 0.75 and hit the white pixel.
    const ImageTextureMap map(2, 1, {Vector3(0.0f), Vector3(1.0f)});
    EXPECT_FLOAT_EQ(map.EvaluateColor(Vector3(0.25f, 0.5f, 0))[0], 0.0f);
    EXPECT_FLOAT_EQ(map.EvaluateColor(Vector3(0.5f, 0.5f, 0))[0], 0.5f);
    EXPECT_FLOAT_EQ(map.EvaluateColor(Vector3(1.75f, 0.5f, 0))[0], 1.0f);
    EXPECT_FLOAT_EQ(map.EvaluateColor(Vector3(-0.25f, 0.5f, 0))[0], 1.0f);
    // A 2 by 2 image needs four pixels, so one is refused.
    EXPECT_THROW(ImageTextureMap(2, 2, {Vector3(0.0f)}), std::invalid_argument);
}

TEST(HostTriangleMesh, MapChannelValueIsBarycentric)
{
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                               std::vector<int32_t>{0, 1, 2});
    // The three map vertices are the unit axes, so the interpolated value equals the barycentric
    // weights. An index out of range gives zero instead of failing.
    mesh->mapChannels.push_back({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2}});
    Tavrin::Kavrilon::HostTriangleMesh access(mesh);
    EXPECT_EQ(access.GetMapChannelCount(), 1);
    EXPECT_EQ(access.GetMapChannelValue(0, Vector3(0.5f, 0.25f, 0.25f), 0), Vector3(0.5f, 0.25f, 0.25f));
    EXPECT_EQ(access.GetMapChannelValue(3, Vector3(0.5f, 0.25f, 0.25f), 0), Vector3(0.0f));
    EXPECT_EQ(access.GetMapChannelValue(0, Vector3(0.5f, 0.25f, 0.25f), 4), Vector3(0.0f));
}

TEST(HostViews, MapsAndMeshesThroughTheNeutralInterfaces)
{
    // Null goes in and null comes out, so callers can wrap an optional map or mesh without
    // checking first.
    EXPECT_EQ(Tavrin::Kavrilon::MakeITextureMap(nullptr), nullptr);
    EXPECT_EQ(Tavrin::Kavrilon::MakeITriangleMesh(nullptr), nullptr);
    const UvRampTextureMap host(1, 0.0f, 2.0f);
    const auto map = Tavrin::Kavrilon::MakeITextureMap(&host);
    const auto sampler = map->CreateSampler({{0.0f, 0.25f, 0.0f}}, 0);
    // The ramp runs from 0 to 2, so 0.25 gives 0.5.
    EXPECT_FLOAT_EQ(sampler->GetValue(0, 0.0f), 0.5f);
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                               std::vector<int32_t>{0, 1, 2});
    mesh->mapChannels.push_back({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2}});
    const auto neutral = Tavrin::Kavrilon::MakeITriangleMesh(mesh);
    EXPECT_EQ(neutral->GetMapChannelValue(0, Vector3(0, 1, 0), 0), Vector3(0, 1, 0));
}

TEST(HairRenderingProperties, DefaultsAndGroups)
{
    HairRenderingProperties record;
    EXPECT_TRUE(record.IsEnabled());
    EXPECT_EQ(record.GetStrandGroup(), 0);
    EXPECT_FLOAT_EQ(record.GetRadius(), 0.5f);
    EXPECT_EQ(record.GetThicknessMap(), nullptr);
    EXPECT_EQ(record.GetThicknessChannel(), 0);
    EXPECT_EQ(record.GetThicknessCurve(), nullptr);
    EXPECT_EQ(record.GetSelfShadowing(), 1);
    EXPECT_FLOAT_EQ(record.GetShadowCoefficient(), 1.0f);
    EXPECT_STREQ(record.GetStrandGroupPattern(), "");
    // Without a map the thickness factor is 1, which leaves a multiplied radius unchanged.
    EXPECT_FLOAT_EQ(record.EvaluateThicknessMap(0.3f, 0.3f), 1.0f);

    EXPECT_TRUE(record.SetStrandGroup(7));
    EXPECT_STREQ(record.GetStrandGroupPattern(), "7");
    EXPECT_TRUE(record.GetStrandGroupSet().IsInsideSet(7));
    // Group 0 is written as an empty pattern, not as "0".
    record.SetStrandGroup(0);
    EXPECT_STREQ(record.GetStrandGroupPattern(), "");

    // The group is the number the pattern starts with, kept in 16 bits: "12abc" gives 12 and 65537
    // wraps to 1. A pattern such as "^2", with no leading number, gives 65535. The pattern text
    // itself is stored unchanged.
    const std::pair<const char*, int32_t> patterns[] = {
        {"", 0}, {"12abc", 12}, {"^2", 65535}, {"3,5", 3}, {"3:9", 3}, {"99999999999", 65535}, {"65537", 1},
    };
    for (const auto& [pattern, group] : patterns) {
        EXPECT_EQ(record.SetStrandGroupPattern(pattern), group) << pattern;
        EXPECT_EQ(record.GetStrandGroup(), static_cast<uint16_t>(group)) << pattern;
        EXPECT_STREQ(record.GetStrandGroupPattern(), pattern);
    }
    record.SetStrandGroupPattern("3,5");
    const HairRenderingProperties copy = record;
    // The group number is only 3, but the set still holds 5, and copying the record must carry
    // that set along.
    EXPECT_TRUE(copy.GetStrandGroupSet().IsInsideSet(5));

    const ConstantTextureMap map(Vector3(0.3f, 0.6f, 0.9f));
    record.SetThicknessMap(&map);
    // The mean of 0.3, 0.6 and 0.9 is 0.6.
    EXPECT_FLOAT_EQ(record.EvaluateThicknessMap(0.1f, 0.2f), 0.6f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

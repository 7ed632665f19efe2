/*
 * Turns a strand index and a position along the strand into a colour. EvaluateGuideChannelColour
 * drives the rest: it clamps the position, blends root to tip, lets ReadGuideChannel overwrite the
 * blend, then passes the result through HSV for the strand's variation. The hair and the sub-maps
 * are reached only through GuideChannelInputs, so the host's types stay out of the arithmetic. The
 * one piece of shared state is the constant random key.
 */
#include "plugins/autodesk/max/legacy/guidechannelcolour.h"

#include <algorithm>
#include <cmath>

#include "nativetools/random.h"

namespace {

constexpr float kGuideChannelVariationFloor = 1e-5f;

float GuideChannelUnitClamp(float k)
{
    // Written as a negated test because a comparison with NaN is false: NaN ends at 0 here, where
    // k <= 0 would let it pass.
    if (!(k > 0.0f))
        return 0.0f;
    return std::min(k, 1.0f);
}

Color GuideChannelMix(const Color& a, const Color& b, float k)
{
    return Color((1.0f - k) * a.r + k * b.r, (1.0f - k) * a.g + k * b.g, (1.0f - k) * a.b + k * b.b);
}

// Made once for the process, on the first variation of any map; thread-safe as a function-local static.
const Tavrin::RandomKey& GuideChannelRandomKey()
{
    static const Tavrin::RandomKey key(4, 1, 0, 1);
    return key;
}

// Replaces c by the strand's channel; false on any failure.
bool ReadGuideChannel(const GuideChannelSettings& s, float along, int32_t strand, GuideChannelInputs& inputs, Color& c)
{
    GuideChannelHair* hair = inputs.Hair();
    if (hair == nullptr)
        return false;
    const int32_t count = hair->ChannelCount(s.channelMode == 0);
    if (s.channelIndex >= count)
        return false;
    // Fetched before the vertex index, which is scaled by the number of points.
    const int32_t n = hair->StrandPointCount(strand);
    // A strand without points has no vertex to read: index -1 would read the strand before it.
    if (n == 0 && s.channelMode == 1)
        return false;
    // Truncation picks the point at or before the position, with no interpolation: 5 points at 0.5
    // give 4 * 0.5 = 2, and only a position of 1 reaches the last point, 4.
    const int32_t vertex = n >= 0 ? static_cast<int32_t>(std::trunc(static_cast<float>(n - 1) * along))
                                  : static_cast<int32_t>(std::trunc(-2.0f * along));
    if (s.channelMode == 2) {
        c = Color(hair->PointData3(2, s.channelIndex, strand, vertex));
        return true;
    }
    // A single channel is a blend weight, not a colour: 0.25 between black and white gives a grey
    // of 0.25. Only this branch evaluates the First and Second colours.
    if (s.channelSpan < 2) {
        const float k = GuideChannelUnitClamp(hair->PointData(s.channelMode, s.channelIndex, strand, vertex));
        const Color a = inputs.First();
        const Color b = inputs.Second();
        c = GuideChannelMix(a, b, k);
        return true;
    }
    // The last channel of the span must exist too: index 2 with span 3 needs channel 4, so a count
    // of at least 5.
    if (s.channelIndex + s.channelSpan - 1 >= count)
        return false;
    const Point3 p = hair->PointData3(s.channelMode, s.channelIndex, strand, vertex);
    c = Color(p.x, p.y, s.channelSpan >= 3 ? p.z : 0.0f);
    return true;
}

}  // namespace

int32_t GuideChannelModeFromType(int32_t chanType)
{
    return chanType >= 1 && chanType <= 3 ? chanType - 1 : -1;
}

GuideChannelHsv GuideChannelRgbToHsv(const Color& c)
{
    GuideChannelHsv hsv;
    const float max = std::max({c.r, c.g, c.b});
    const float min = std::min({c.r, c.g, c.b});
    const float d = max - min;
    hsv.value = max;
    // Black leaves early because the saturation below divides by max.
    if (max == 0.0f) {
        hsv.saturation = 0.0f;
        hsv.hue = -1.0f;
        return hsv;
    }
    hsv.saturation = d / max;
    if (d == 0.0f) {
        // Grey: no hue to speak of, and no division by zero.
        hsv.hue = -1.0f;
        return hsv;
    }
    float hue;
    if (c.r == max)
        hue = (c.g - c.b) / d;
    else if (c.g == max)
        hue = (c.b - c.r) / d + 2.0f;
    else
        hue = (c.r - c.g) / d + 4.0f;
    hue *= 60.0f;
    // Hues on the magenta side of red come out negative: (1, 0, 1) gives -1, then -60, which
    // becomes 300.
    if (hue < 0.0f)
        hue += 360.0f;
    hsv.hue = hue;
    return hsv;
}

Color GuideChannelHsvToRgb(GuideChannelHsv hsv)
{
    const float v = hsv.value;
    if (hsv.saturation == 0.0f)
        return Color(v, v, v);
    float hue = std::fmod(hsv.hue, 360.0f);
    if (hue < 0.0f)
        hue += 360.0f;
    // Adding 360 to a tiny negative hue can round to exactly 360, which would select a seventh
    // sector. NaN fails the test as well and becomes 0.
    if (!(hue < 360.0f))
        hue = 0.0f;
    // The whole part selects one of six 60 degree sectors and the fraction is the place within it.
    // Hue 90 at full saturation and value gives h = 1.5, so sector 1 with q = 0.5: (0.5, 1, 0).
    const float h = hue / 60.0f;
    const float i = std::floor(h);
    const float f = h - i;
    const float s = hsv.saturation;
    const float p = (1.0f - s) * v;
    const float q = (1.0f - f * s) * v;
    const float w = (1.0f - (1.0f - f) * s) * v;
    switch (static_cast<int>(i)) {
    case 0: return Color(v, w, p);
    case 1: return Color(q, v, p);
    case 2: return Color(p, v, w);
    case 3: return Color(p, q, v);
    case 4: return Color(w, p, v);
    default: return Color(v, p, q);
    }
}

float GuideChannelAlong(float w) { return GuideChannelUnitClamp(w); }

Color VaryGuideChannelColour(const Color& c, int32_t strand, float hueVariation, float valueVariation)
{
    Tavrin::RandomGenerator random(GuideChannelRandomKey(), static_cast<uint32_t>(strand));
    GuideChannelHsv hsv = GuideChannelRgbToHsv(c);
    // Hue takes the first number and value the second, and both are drawn even when one variation
    // is 0. Changing one setting therefore leaves the other's pattern alone, while swapping the
    // draws would recolour the strands.
    const float r1 = random.NextSignedUnitFloat();
    const float r2 = random.NextSignedUnitFloat();
    // A draw of 0.5 with a variation of 0.2 turns the hue by 18 degrees. Greys keep their colour,
    // as a saturation of 0 ignores the hue.
    hsv.hue += r1 * hueVariation * 360.0f * 0.5f;
    hsv.value += r2 * valueVariation * 0.5f;
    return GuideChannelHsvToRgb(hsv);
}

AColor EvaluateGuideChannelColour(const GuideChannelSettings& settings, bool doMaps, float along, int32_t strand,
                                  GuideChannelInputs& inputs)
{
    if (!doMaps)
        return AColor(0.0f, 0.0f, 0.0f, 0.0f);
    const float t = GuideChannelAlong(along);
    Color c = GuideChannelMix(inputs.Root(), inputs.Tip(), t);
    if (settings.channelMode != -1 && !ReadGuideChannel(settings, t, strand, inputs, c))
        return AColor(0.0f, 0.0f, 0.0f, 0.0f);
    // Skips the trip through HSV when neither variation is above the floor.
    if (settings.valueVariation > kGuideChannelVariationFloor || settings.hueVariation > kGuideChannelVariationFloor)
        c = VaryGuideChannelColour(c, strand, settings.hueVariation, settings.valueVariation);
    return AColor(c.r, c.g, c.b, 1.0f);
}

/*
 * Sums the lights on a hair strand for the two cylinder shaders, then works out transparency and
 * the final colour. A light loop reads its inputs from ip.channels, filters each light through
 * ReachingHairLight, adds to the diffuse and specular sums and multiplies in the material colours
 * at the end. HairTransparency reads the finished specular sum and may add to transIllumOut, and
 * CombineComponents reads all the sums, so the order has to be loop, transparency, combination.
 * All results travel in IllumParams.
 */
#include "plugins/autodesk/max/legacy/shaders/hairshading.h"

#include <algorithm>
#include <cmath>

#include "platform/max/maps/shadecontext.h"

namespace {

float Largest(const Color& c) { return std::max(c.r, std::max(c.g, c.b)); }

float Smallest(const Color& c) { return std::min(c.r, std::min(c.g, c.b)); }

// The specular exponent of the cylinder shaders' power parameter.
double SpecularExponent(float power) { return 4.0 * std::pow(2.0, 10.0 * static_cast<double>(power)); }

// The material colours are multiplied in once, after all lights are summed. A second call on the
// same sample would apply them twice.
void FinishProducts(IllumParams& ip, const Color& diffuse, const Color& specular, const Color& ambient)
{
    ip.diffIllumOut = ip.diffIllumOut * diffuse;
    // Taken from the already coloured diffuse sum: (0.3, 0.6, 0.9) gives 0.6.
    ip.diffIllumIntens = (ip.diffIllumOut.r + ip.diffIllumOut.g + ip.diffIllumOut.b) / 3.0f;
    ip.specIllumOut = ip.specIllumOut * specular;
    ip.ambIllumOut = ip.ambIllumOut * ambient;
}

}  // namespace

bool ReachingHairLight(ShadeContext& sc, int i, const Point3& position, IllumParams& ip, LightDesc*& light,
                       Color& colour, Point3& direction, float& dotNL)
{
    light = sc.Light(i);
    if (light == nullptr)
        return false;
    // The direction to the light goes to Illuminate in place of a surface normal. A strand has no
    // facing side, and passing its tangent would dim or reject lights by the wrong angle.
    Point3 l0 = (light->LightPosition() - position).Normalize();
    float diffuseCoef = 0.0f;
    if (!light->Illuminate(sc, l0, colour, direction, dotNL, diffuseCoef))
        return false;
    // Such a light is finished here, and false keeps the caller from adding diffuse or specular
    // for it. The caller must therefore reset ambIllumOut before its loop, not after.
    if (light->ambientOnly) {
        ip.ambIllumOut = ip.ambIllumOut + colour;
        return false;
    }
    return true;
}

float UnitAcos(float cosine) { return std::acos(std::clamp(cosine, -1.0f, 1.0f)); }

// Opacity 0.5 returns the filter itself, 1 gives black and 0 gives white. For filter (0.8, 0.4,
// 0.2), opacity 0.75 subtracts 0.4 and leaves (0.4, 0, 0), while 0.25 adds 0.4 and gives (1, 0.8,
// 0.6).
Color FilterTransparencyColor(float opacity, const Color& filter)
{
    Color result;
    if (opacity > 0.5f) {
        const float d = (opacity - 0.5f) * 2.0f * Largest(filter);
        for (int i = 0; i < 3; ++i)
            result[i] = std::max(0.0f, filter[i] - d);
    } else {
        const float d = (1.0f - 2.0f * opacity) * (1.0f - Smallest(filter));
        for (int i = 0; i < 3; ++i)
            result[i] = std::min(1.0f, filter[i] + d);
    }
    return result;
}

void HairTransparency(IllumParams& ip, int filterChannel)
{
    // A highlight makes the strand more opaque: m + o - m * o joins the two, so m = 0.5 and o =
    // 0.4 give 0.7. The cap at 1 keeps a bright highlight from pushing the result past 1.
    const float m = std::min(1.0f, Largest(ip.specIllumOut));
    const float o = ip.finalOpac;
    const Color filter = ip.channels[filterChannel];
    // Refraction is tested first, so a sample with both flags takes this branch and skips the
    // plain opacity one.
    if (ip.hasComponents & HAS_REFRACT) {
        ip.finalAttenuation = o * (1.0f - ip.refractAmt);
        const Color c = FilterTransparencyColor(m + o - m * o, filter);
        // A material without a refraction channel refracts nothing, rather than reading before the table.
        const int channel = ip.stdIDToChannel != nullptr ? ip.stdIDToChannel[ID_RR] : -1;
        if (channel >= 0 && channel < STD2_NMAX_TEXMAPS)
            ip.transIllumOut = ip.transIllumOut + ip.channels[channel] * c;
        // What shows through was already added to transIllumOut, so finalT is reset rather than
        // carrying it a second time.
        ip.finalT = Color();
    } else if (ip.hasComponents & HAS_OPACITY) {
        ip.finalAttenuation = o;
        ip.finalT = FilterTransparencyColor(m + o - m * o, filter);
    } else {
        ip.finalT = Color();
        ip.finalAttenuation = 1.0f;
    }
}

void CombineComponents(ShadeContext&, IllumParams& ip)
{
    // Opacity scales only ambient, diffuse and self-illumination. Highlights, reflection and
    // transmission count in full, so a nearly transparent strand still glints.
    ip.finalC = (ip.ambIllumOut + ip.diffIllumOut + ip.selfIllumOut) * ip.finalOpac + ip.specIllumOut +
                ip.reflIllumOut + ip.transIllumOut;
}

void CheapHairLightLoop(ShadeContext& sc, IllumParams& ip)
{
    const Color cd = ip.channels[0], cs = ip.channels[1], ca = ip.channels[2];
    const float p = ip.channels[3].r, s = ip.channels[5].r;
    // Power 0 gives an exponent of 4, 0.5 gives 128 and 1 gives 4096, so the lobe tightens
    // quickly.
    const double e = SpecularExponent(p);
    const Point3 t = sc.Normal(), v = sc.V(), position = sc.P();
    // V runs from the eye to the sample; the minus sign turns it round, making this the angle
    // between the tangent and the direction to the eye.
    const float thetaE = UnitAcos(-(v % t));
    ip.ambIllumOut = Color();
    for (int i = 0; i < sc.nLights; ++i) {
        LightDesc* light = nullptr;
        Color c;
        Point3 dl;
        float dotNL = 0.0f;
        if (!ReachingHairLight(sc, i, position, ip, light, c, dl, dotNL))
            continue;
        // Comes after the call above, so ambient-only lights have already been counted.
        if (dotNL <= 0.0f)
            continue;
        const float thetaL = UnitAcos(dl % t);
        // Light square to the strand counts in full, at 30 degrees from the tangent half, and
        // along it not at all.
        if (light->affectDiffuse)
            ip.diffIllumOut = ip.diffIllumOut + c * std::sin(thetaL);
        if (p > 0.0f && light->affectSpecular) {
            const float sum = thetaL + thetaE;
            // Peaks where the two angles add up to 180 degrees, as with 60 and 120. At 60 degrees
            // off that, the cosine is 0.5 and an exponent of 4 leaves 0.0625.
            float k = static_cast<float>(std::pow(std::cos(static_cast<double>(sum) - M_PI), e));
            // A negative cosine under a fractional exponent makes pow return NaN, which would
            // spoil the sum of every other light.
            if (!std::isfinite(k))
                k = 0.0f;
            ip.specIllumOut = ip.specIllumOut + c * (k * p) * s;
        }
    }
    FinishProducts(ip, cd, cs, ca);
}

void TranslucentHairLightLoop(ShadeContext& sc, IllumParams& ip)
{
    const Color cd = ip.channels[0], cs = ip.channels[1], ca = ip.channels[2];
    const float p = ip.channels[3].r, kr = ip.channels[5].r, kt = ip.channels[6].r, s = ip.channels[7].r;
    const float e = static_cast<float>(SpecularExponent(p));
    const Point3 t = sc.Normal(), eye = -sc.V(), position = sc.P();
    const float x = std::clamp(t % eye, -1.0f, 1.0f);
    const float thetaE = std::acos(x);
    // Both cross products are perpendicular to the strand, so the angle between them is the angle
    // around it from eye to light.
    const Point3 a = t ^ eye;
    const float aLength = a.Length();
    ip.ambIllumOut = Color();
    for (int i = 0; i < sc.nLights; ++i) {
        LightDesc* light = nullptr;
        Color c;
        Point3 dl;
        float dotNL = 0.0f;
        if (!ReachingHairLight(sc, i, position, ip, light, c, dl, dotNL))
            continue;
        const float f = std::clamp(t % dl, -1.0f, 1.0f);
        const float u = std::sin(std::acos(f));
        float k = std::pow(std::sin(thetaE) * u + f * x, e);
        const Point3 b = t ^ dl;
        const float bLength = b.Length();
        // Along the strand, eye or light has no side around it: weigh as reflection.
        float w = 1.0f;
        if (aLength > 0.0f && bLength > 0.0f)
            w = std::clamp((a % b) / (bLength * aLength), -1.0f, 1.0f);
        // w is 1 with the light on the eye's side, which gives kr, and -1 opposite, which gives
        // kt. With kr = 0.6, kt = 0.2 and w = 0.5, q is 0.05 + 0.45 = 0.5.
        const float q = (1.0f - w) * 0.5f * kt + (w + 1.0f) * 0.5f * kr;
        if (light->affectDiffuse)
            ip.diffIllumOut = ip.diffIllumOut + c * (u * q);
        if (p > 0.0f && light->affectSpecular) {
            if (!std::isfinite(k))
                k = 0.0f;
            // The side weight q applies to the highlight as well as to the diffuse term.
            ip.specIllumOut = ip.specIllumOut + c * (k * q * p) * s;
        }
    }
    FinishProducts(ip, cd, cs, ca);
}

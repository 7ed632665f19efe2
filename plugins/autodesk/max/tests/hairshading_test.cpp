#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/maps/shadecontext.h"
#include "plugins/autodesk/max/legacy/shaders/hairshading.h"

namespace {

// A light at a fixed position answering its colour towards itself.
class HairTestLight : public LightDesc {
public:
    HairTestLight(Point3 position, Color colour) : position(position), colour(colour) {}
    BOOL Illuminate(ShadeContext& sc, Point3&, Color& color, Point3& dir, float& dotNL, float& diffuseCoef) override
    {
        if (!reaches)
            return FALSE;
        color = colour;
        dir = (position - sc.P()).Normalize();
        dotNL = cosine;
        diffuseCoef = 1.0f;
        return TRUE;
    }
    Point3 LightPosition() override { return position; }
    Point3 position;
    Color colour;
    float cosine = 1.0f;
    bool reaches = true;
};

class HairSampleContext : public ShadeContext {
public:
    Point3 Normal() override { return tangent; }
    Point3 V() override { return view; }
    Point3 P() override { return position; }
    LightDesc* Light(int n) override { return lights[n]; }
    void Use(std::vector<HairTestLight>& all)
    {
        lights.clear();
        for (HairTestLight& light : all)
            lights.push_back(&light);
        nLights = static_cast<int>(lights.size());
    }
    Point3 tangent, view, position{1.0f, 2.0f, 3.0f};
    std::vector<LightDesc*> lights;
};

struct Directions {
    Point3 tangent, view, light;
};

// Tangent, view (camera to sample) and direction to the light, including grazing ones.
std::vector<Directions> DirectionTable()
{
    const Point3 tangents[] = {Point3(1, 0, 0), Point3(1, 2, 3).Normalize(), Point3(0, 1, -1).Normalize()};
    const Point3 views[] = {Point3(0, 0, -1), Point3(1, -1, -2).Normalize(), Point3(-0.2f, 0.9f, 0.1f).Normalize()};
    const Point3 lights[] = {Point3(1, 1, 1).Normalize(), Point3(0, 1, 0), Point3(-1.0f, 0.3f, -0.2f).Normalize(),
                             Point3(0.1f, -0.2f, 1.0f).Normalize()};
    std::vector<Directions> table;
    for (const Point3& t : tangents)
        for (const Point3& v : views)
            for (const Point3& l : lights)
                table.push_back({t, v, l});
    return table;
}

double Dot(const Point3& a, const Point3& b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }

double Angle(const Point3& a, const Point3& b) { return std::atan2(double(Length(a ^ b)), Dot(a, b)); }

IllumParams CheapParams(float power, float level)
{
    IllumParams ip;
    ip.channels[0] = Color(0.55f, 0.36f, 0.13f);
    ip.channels[1] = Color(0.9f, 0.8f, 0.7f);
    ip.channels[2] = Color(0.1f, 0.2f, 0.3f);
    ip.channels[3] = Color(power, power, power);
    ip.channels[5] = Color(level, level, level);
    return ip;
}

void ExpectColourNear(const Color& actual, const Color& expected, const char* what, size_t row)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(actual[i])) << what << " row " << row;
        EXPECT_NEAR(actual[i], expected[i], 2e-4 + 2e-4 * std::fabs(expected[i])) << what << " row " << row << " c" << i;
    }
}

TEST(HairShading, CheapLoopEqualsItsFormulaOverATableOfDirections)
{
    // An integer exponent (16) keeps a negative base; a fractional one (4 * 2^2.5) drops it.
    for (const float power : {0.2f, 0.25f}) {
        const std::vector<Directions> table = DirectionTable();
        for (size_t row = 0; row < table.size(); ++row) {
            const Directions& d = table[row];
            HairSampleContext sc;
            sc.tangent = d.tangent;
            sc.view = d.view;
            std::vector<HairTestLight> lights{{sc.position + d.light * 10.0f, Color(1.0f, 0.5f, 0.25f)}};
            sc.Use(lights);
            IllumParams ip = CheapParams(power, 3.0f);
            CheapHairLightLoop(sc, ip);

            const double thetaE = Angle(-d.view, d.tangent), thetaL = Angle(d.light, d.tangent);
            const double exponent = 4.0 * std::pow(2.0, 10.0 * power);
            double k = std::pow(-std::cos(thetaL + thetaE), exponent);
            if (!std::isfinite(k))
                k = 0.0;
            const Color light = lights[0].colour;
            const Color diffuse = light * float(std::sin(thetaL)) * ip.channels[0];
            const Color specular = light * float(k * power * 3.0) * ip.channels[1];
            ExpectColourNear(ip.diffIllumOut, diffuse, "diffuse", row);
            ExpectColourNear(ip.specIllumOut, specular, "specular", row);
            EXPECT_NEAR(ip.diffIllumIntens, (diffuse.r + diffuse.g + diffuse.b) / 3.0f, 1e-4);
            EXPECT_EQ(ip.ambIllumOut, Color(0, 0, 0));
        }
    }
}

TEST(HairShading, TranslucentLoopEqualsItsFormulaOverATableOfDirections)
{
    const float power = 0.2f, kr = 0.9f, kt = 0.2f, level = 2.0f;
    const std::vector<Directions> table = DirectionTable();
    for (size_t row = 0; row < table.size(); ++row) {
        const Directions& d = table[row];
        HairSampleContext sc;
        sc.tangent = d.tangent;
        sc.view = d.view;
        std::vector<HairTestLight> lights{{sc.position + d.light * 10.0f, Color(0.5f, 1.0f, 0.75f)}};
        lights[0].cosine = -1.0f;  // translucency takes light from either side
        sc.Use(lights);
        IllumParams ip = CheapParams(power, 0.0f);
        ip.channels[5] = Color(kr, kr, kr);
        ip.channels[6] = Color(kt, kt, kt);
        ip.channels[7] = Color(level, level, level);
        TranslucentHairLightLoop(sc, ip);

        // Eye and light projected across the strand: the cosine of the angle between them around it.
        const Point3 eye = -d.view;
        const Point3 eyeAcross = eye - d.tangent * float(Dot(eye, d.tangent));
        const Point3 lightAcross = d.light - d.tangent * float(Dot(d.light, d.tangent));
        const double w = Dot(eyeAcross, lightAcross) / (double(Length(eyeAcross)) * Length(lightAcross));
        const double q = (1 - w) * 0.5 * kt + (w + 1) * 0.5 * kr;
        const double thetaE = Angle(eye, d.tangent), thetaL = Angle(d.light, d.tangent);
        // The exponent is narrowed to float before the power: 16 here, so a negative base stays.
        const double k = std::pow(std::cos(thetaE - thetaL), double(float(4.0 * std::pow(2.0, 10.0 * power))));
        const Color light = lights[0].colour;
        ExpectColourNear(ip.diffIllumOut, light * float(std::sin(thetaL) * q) * ip.channels[0], "diffuse", row);
        ExpectColourNear(ip.specIllumOut, light * float(k * q * power * level) * ip.channels[1], "specular", row);
    }
}

TEST(HairShading, LightFlagsAmbientOnlyAndRefusedLights)
{
    for (const bool translucent : {false, true}) {
        HairSampleContext sc;
        sc.tangent = Point3(1, 0, 0);
        sc.view = Point3(0, 0, -1);
        const Point3 up = sc.position + Point3(0, 10, 0);
        std::vector<HairTestLight> lights{{up, Color(1, 1, 1)}, {up, Color(2, 2, 2)}, {up, Color(4, 4, 4)},
                                          {up, Color(8, 8, 8)}, {up, Color(16, 16, 16)}};
        lights[1].ambientOnly = TRUE;
        lights[2].affectDiffuse = FALSE;
        lights[3].affectSpecular = FALSE;
        lights[4].reaches = false;
        sc.Use(lights);
        IllumParams ip = CheapParams(0.2f, 1.0f);
        ip.channels[5] = ip.channels[6] = Color(1, 1, 1);
        ip.channels[7] = Color(1, 1, 1);
        if (translucent)
            TranslucentHairLightLoop(sc, ip);
        else
            CheapHairLightLoop(sc, ip);
        // Light straight across the strand: sin = 1; diffuse from lights 0 and 3, ambient from 1 only.
        ExpectColourNear(ip.diffIllumOut, ip.channels[0] * 9.0f, translucent ? "translucent" : "cheap", 0);
        ExpectColourNear(ip.ambIllumOut, ip.channels[2] * 2.0f, translucent ? "translucent" : "cheap", 0);
        // The specular base -cos(pi/2 + pi/2) = 1: lights 0 and 2 at power 0.2.
        ExpectColourNear(ip.specIllumOut, ip.channels[1] * (5.0f * 0.2f), translucent ? "translucent" : "cheap", 0);

        // Power 0 switches the highlight off whatever the level.
        IllumParams dull = CheapParams(0.0f, 100.0f);
        dull.channels[7] = Color(100, 100, 100);
        if (translucent)
            TranslucentHairLightLoop(sc, dull);
        else
            CheapHairLightLoop(sc, dull);
        EXPECT_EQ(dull.specIllumOut, Color(0, 0, 0));
    }

    // The cheap shader drops a light facing away; the translucent one does not.
    HairSampleContext sc;
    sc.tangent = Point3(1, 0, 0);
    sc.view = Point3(0, 0, -1);
    std::vector<HairTestLight> behind{{sc.position + Point3(0, 10, 0), Color(1, 1, 1)}};
    behind[0].cosine = 0.0f;
    sc.Use(behind);
    IllumParams cheap = CheapParams(0.2f, 1.0f);
    CheapHairLightLoop(sc, cheap);
    EXPECT_EQ(cheap.diffIllumOut, Color(0, 0, 0));
    IllumParams translucent = CheapParams(0.2f, 1.0f);
    translucent.channels[5] = Color(1, 1, 1);
    TranslucentHairLightLoop(sc, translucent);
    EXPECT_GT(translucent.diffIllumOut.r, 0.0f);
}

TEST(HairShading, TranslucentWeighsReflectionAndTransmissionBySide)
{
    struct Case {
        Point3 light;
        float expectedWeight;
    };
    // Eye along +z (the camera looks down -z); light on the eye's side, opposite, and across.
    const Case cases[] = {{Point3(0, 0, 1), 0.9f}, {Point3(0, 0, -1), 0.2f}, {Point3(0, 1, 0), 0.55f}};
    for (const Case& c : cases) {
        HairSampleContext sc;
        sc.tangent = Point3(1, 0, 0);
        sc.view = Point3(0, 0, -1);
        std::vector<HairTestLight> lights{{sc.position + c.light * 5.0f, Color(1, 1, 1)}};
        sc.Use(lights);
        IllumParams ip = CheapParams(0.0f, 0.0f);
        ip.channels[0] = Color(1, 1, 1);
        ip.channels[5] = Color(0.9f, 0.9f, 0.9f);
        ip.channels[6] = Color(0.2f, 0.2f, 0.2f);
        TranslucentHairLightLoop(sc, ip);
        EXPECT_NEAR(ip.diffIllumOut.r, c.expectedWeight, 1e-5);
    }
}

TEST(HairShading, ParallelAndGrazingDirectionsGiveNoNaN)
{
    // Unit vectors whose dot products round past 1, and tangents along the eye or the light.
    const Point3 slanted = Point3(0.3f, 0.5f, 0.7f).Normalize();
    const Directions cases[] = {
        {slanted, -slanted, slanted},  {slanted, slanted, -slanted},        {Point3(0, 0, 1), Point3(0, 0, -1), Point3(1, 0, 0)},
        {Point3(1, 0, 0), Point3(0, 0, -1), Point3(1, 0, 0)}, {Point3(1, 2, 2).Normalize(), -Point3(1, 2, 2).Normalize(), Point3(1, 2, 2).Normalize()},
    };
    for (size_t row = 0; row < std::size(cases); ++row) {
        const Directions& d = cases[row];
        for (const bool translucent : {false, true}) {
            HairSampleContext sc;
            sc.tangent = d.tangent;
            sc.view = d.view;
            std::vector<HairTestLight> lights{{sc.position + d.light * 10.0f, Color(1, 1, 1)}};
            sc.Use(lights);
            IllumParams ip = CheapParams(0.25f, 1.0f);
            ip.channels[5] = ip.channels[6] = ip.channels[7] = Color(0.5f, 0.5f, 0.5f);
            if (translucent)
                TranslucentHairLightLoop(sc, ip);
            else
                CheapHairLightLoop(sc, ip);
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(std::isfinite(ip.diffIllumOut[i])) << row << (translucent ? " translucent" : " cheap");
                EXPECT_TRUE(std::isfinite(ip.specIllumOut[i])) << row << (translucent ? " translucent" : " cheap");
            }
        }
    }
}

TEST(HairShading, FilterTransparencyColourCases)
{
    struct Case {
        float opacity;
        Color filter, expected;
    };
    const Case cases[] = {
        {0.5f, Color(0.2f, 0.4f, 0.8f), Color(0.2f, 0.4f, 0.8f)},   // second branch, d = 0
        {1.0f, Color(0.2f, 0.4f, 0.8f), Color(0.0f, 0.0f, 0.0f)},   // the largest component is taken off
        {0.75f, Color(0.2f, 0.4f, 0.8f), Color(0.0f, 0.0f, 0.4f)},
        {0.0f, Color(0.2f, 0.4f, 0.8f), Color(1.0f, 1.0f, 1.0f)},   // 1 - smallest added, capped at 1
        {0.25f, Color(0.2f, 0.4f, 0.8f), Color(0.6f, 0.8f, 1.0f)},
    };
    for (const Case& c : cases) {
        const Color got = FilterTransparencyColor(c.opacity, c.filter);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.opacity << " c" << i;
    }
}

TEST(HairShading, TransparencyBranchesAndCombination)
{
    int toChannel[16];
    for (int& c : toChannel)
        c = -1;
    toChannel[ID_RR] = 9;
    const auto sample = [&](ULONG components) {
        IllumParams ip;
        ip.stdIDToChannel = toChannel;
        ip.hasComponents = components;
        ip.finalOpac = 0.25f;
        ip.refractAmt = 0.5f;
        ip.channels[1] = Color(0.2f, 0.4f, 0.8f);
        ip.channels[9] = Color(1.0f, 0.5f, 0.0f);
        ip.specIllumOut = Color(0.5f, 0.25f, 0.0f);
        return ip;
    };
    // m = 0.5, o = 0.25: the filter is taken at 0.625, d = 0.25 * 0.8.
    const Color filtered(0.0f, 0.2f, 0.6f);

    IllumParams refract = sample(HAS_REFRACT | HAS_OPACITY);
    HairTransparency(refract, 1);
    EXPECT_FLOAT_EQ(refract.finalAttenuation, 0.125f);
    EXPECT_EQ(refract.finalT, Color(0, 0, 0));
    ExpectColourNear(refract.transIllumOut, Color(1.0f, 0.5f, 0.0f) * filtered, "refract", 0);

    IllumParams opacity = sample(HAS_OPACITY);
    HairTransparency(opacity, 1);
    EXPECT_FLOAT_EQ(opacity.finalAttenuation, 0.25f);
    ExpectColourNear(opacity.finalT, filtered, "opacity", 0);
    EXPECT_EQ(opacity.transIllumOut, Color(0, 0, 0));

    IllumParams opaque = sample(0);
    opaque.finalT = Color(1, 1, 1);
    HairTransparency(opaque, 1);
    EXPECT_FLOAT_EQ(opaque.finalAttenuation, 1.0f);
    EXPECT_EQ(opaque.finalT, Color(0, 0, 0));

    // A material without a refraction channel refracts nothing.
    toChannel[ID_RR] = -1;
    IllumParams none = sample(HAS_REFRACT);
    none.channels[STD2_NMAX_TEXMAPS - 1] = Color(7, 7, 7);
    HairTransparency(none, 1);
    EXPECT_EQ(none.transIllumOut, Color(0, 0, 0));

    HairSampleContext sc;
    IllumParams combine;
    combine.finalOpac = 0.5f;
    combine.ambIllumOut = Color(0.1f, 0, 0);
    combine.diffIllumOut = Color(0.2f, 0, 0);
    combine.selfIllumOut = Color(0.3f, 0, 0);
    combine.specIllumOut = Color(0, 0.25f, 0);
    combine.reflIllumOut = Color(0, 0, 0.5f);
    combine.transIllumOut = Color(0, 0, 0.125f);
    combine.finalAttenuation = 0.0f;  // weighs nothing here
    CombineComponents(sc, combine);
    ExpectColourNear(combine.finalC, Color(0.3f, 0.25f, 0.625f), "combine", 0);
}

}  // namespace

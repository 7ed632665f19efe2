/*
 * Checks how a shading context answers texture maps and lights when no real renderer stands behind
 * it. Probe maps and a fixed light are passed through the evaluation helpers, the sampler and the
 * light descriptor, and the tests compare what those stubs saw or returned with values worked out
 * by hand. Each test builds its own context, then changes one input at a time, so later
 * expectations in a test depend on the assignments above them.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/maps/proceduralmaps.h"
#include "plugins/autodesk/max/commonimplementation.h"

namespace {

using Tavrin::Geometry::Vector3;
namespace Host = Tavrin::Plugins::Autodesk::Max;

// Remembers what the context told it and answers a fixed colour.
class ProbeMap : public Texmap {
public:
    void Update(TimeValue, Interval&) override {}
    // Each evaluation overwrites the recorded values, so a test must read them before it evaluates
    // the map again.
    AColor EvalColor(ShadeContext& sc) override
    {
        position = sc.P();
        screen = sc.ScreenCoord();
        uvw = sc.UVW(3);
        return color;
    }
    AColor color{0.2f, 0.4f, 0.6f, 0.5f};
    Point3 position;
    IPoint2 screen;
    Point3 uvw;
};

TEST(HostShadeContext, AFreshContextAnswersItsDefaults)
{
    Host::ShadeContext sc;
    EXPECT_EQ(sc.ClassID(), Class_ID(0x5D703F7A, 0x475C5765));
    EXPECT_EQ(sc.mtlNum, 2);
    EXPECT_EQ(sc.ObjectBox().pmin, Point3(0, 0, 0));
    EXPECT_EQ(sc.ObjectBox().pmax, Point3(1, 1, 1));
    EXPECT_EQ(sc.NodeID(), -1);
    EXPECT_EQ(sc.CurTime(), 0);
    EXPECT_EQ(sc.V(), Point3(0, 0, -1));
    EXPECT_EQ(sc.DUVW(7), Point3(0.001f, 0.001f, 0.001f));
    // The diameter is the length of the default derivative vector, about 0.00173, not one of its
    // components.
    EXPECT_FLOAT_EQ(sc.RayDiam(), Point3(0.001f, 0.001f, 0.001f).Length());
    EXPECT_EQ(sc.DiffuseIllum(), Color(1, 1, 1));
    EXPECT_EQ(sc.Light(0), nullptr);
    EXPECT_EQ(sc.out.ior, 1.0f);
    sc.uvw = Point3(0.3f, 0.4f, 0.5f);
    // One stored coordinate serves different channel numbers.
    EXPECT_EQ(sc.UVW(1), sc.UVW(5));
}

TEST(HostShadeContext, EvaluationFillsTheContextFromTheTextureCoordinate)
{
    ProbeMap map;
    const Vector3 color = Tavrin::Plugins::EvaluateTexmapColor(&map, Vector3(0.25f, 0.5f, 0.0f));
    EXPECT_EQ(color, Vector3(0.2f, 0.4f, 0.6f));  // alpha dropped
    // With no position given, the point is the texture coordinate times 100: 0.25 becomes 25 and
    // 0.5 becomes 50.
    EXPECT_EQ(map.position, Point3(25.0f, 50.0f, 0.0f));
    EXPECT_EQ(map.screen, IPoint2(0, 0));
    EXPECT_EQ(map.uvw, Point3(0.25f, 0.5f, 0.0f));  // every channel

    const Point3 given(7.0f, 8.0f, 9.0f);
    // 0.4 is the mean of 0.2, 0.4 and 0.6. The explicit position replaces the scaled one, while
    // the screen point still comes from the coordinate with its fraction cut: (2.7, 3.2) gives (2,
    // 3).
    EXPECT_NEAR(Tavrin::Plugins::EvaluateTexmapMono(&map, Point3(2.7f, 3.2f, 0.0f), &given), 0.4f, 1e-6f);
    EXPECT_EQ(map.position, given);
    EXPECT_EQ(map.screen, IPoint2(2, 3));

    std::vector<Vector3> uvws = {Vector3(0.1f, 0.1f, 0), Vector3(0.9f, 0.1f, 0)};
    CheckerTexmap checker;
    checker.uTiling = 2.0f;
    std::vector<Vector3> colors(2);
    // Both points have v = 0.1, so the opposite colours come from u alone, and the results keep
    // the order of the input.
    Tavrin::Plugins::EvaluateTexmapColors(&checker, uvws.data(), 2, colors.data());
    EXPECT_EQ(colors[0], Vector3(0, 0, 0));
    EXPECT_EQ(colors[1], Vector3(1, 1, 1));
}

TEST(HostShadeContext, SamplersAverageAndInvertOnlyTheValue)
{
    ProbeMap map;
    Host::MaxTextureMap texture(&map);
    for (int inverted : {0, 1}) {
        auto sampler = texture.CreateSampler({Vector3(0.5f, 0.25f, 9.0f)}, inverted);
        // Inversion gives 1 - 0.4 = 0.6 for the value; the colour read below is the same in both
        // passes.
        EXPECT_NEAR(sampler->GetValue(0, 0.75f), inverted ? 0.6f : 0.4f, 1e-6f);
        Vector3 out(0.0f, 0.0f, 0.0f);
        sampler->GetColor(out, 0, 0.75f);
        EXPECT_EQ(out, Vector3(0.2f, 0.4f, 0.6f));
        EXPECT_EQ(map.uvw, Point3(0.5f, 0.25f, 0.75f));  // w from the call, not the stored point
        EXPECT_EQ(&sampler->GetTextureMap(), &texture);
    }
}

TEST(HostShadeContext, ReflectionAndRefractionFollowTheSurface)
{
    Host::ShadeContext sc;
    sc.normal = Point3(0.0f, 0.0f, 1.0f);
    const float angle = 1.0f;  // from the normal
    // The view vector points away from the surface, on the normal's side, so the reflection keeps
    // z and flips x.
    sc.view = Point3(std::sin(angle), 0.0f, std::cos(angle));
    const Point3 reflected = sc.ReflectVector();
    EXPECT_NEAR(reflected.x, -std::sin(angle), 1e-6f);
    EXPECT_NEAR(reflected.z, std::cos(angle), 1e-6f);

    // Into water: a unit vector into the surface, bent by Snell's law with 1 / 1.333.
    const Point3 refracted = sc.RefractVector(1.0f);
    EXPECT_EQ(refracted, sc.RefractVector(2.5f));  // the index given is not used
    EXPECT_NEAR(refracted.Length(), 1.0f, 1e-4f);
    EXPECT_LT(refracted.z, 0.0f);
    // Snell's law gives 0.841 / 1.333, about 0.631, for the sideways part.
    EXPECT_NEAR(-refracted.x, std::sin(angle) / 1.333f, 1e-4f);

    // Out of the water at a grazing angle: total internal reflection.
    sc.view = Point3(0.9f, 0.0f, -std::sqrt(1.0f - 0.81f));
    // The view now lies behind the normal. 0.9 * 1.333 is about 1.2, a sine above 1, so no
    // refracted ray exists and the mirrored vector 2(n.v)n - v is expected.
    const Point3 inside = sc.RefractVector(1.0f);
    const float c = sc.normal % sc.view;
    EXPECT_NEAR((inside - (2.0f * c * sc.normal - sc.view)).Length(), 0.0f, 1e-6f);
    // Out of the water steeply: bent away from the normal.
    sc.view = Point3(0.5f, 0.0f, -std::sqrt(0.75f));
    const Point3 out = sc.RefractVector(1.0f);
    EXPECT_NEAR(out.Length(), 1.0f, 1e-4f);
    // Here 0.5 * 1.333 is about 0.667, still below 1, so the ray leaves, at roughly 42 degrees for
    // 30 inside.
    EXPECT_NEAR(std::fabs(out.x), 0.5f * 1.333f, 1e-3f);
}

class FixedLight : public LightDesc {
public:
    // Writes only the colour; the direction and both coefficients stay as the caller passed them.
    BOOL Illuminate(ShadeContext&, Point3&, Color& color, Point3&, float&, float&) override
    {
        color = Color(1.0f, 0.5f, 0.25f);
        return TRUE;
    }
    Point3 LightPosition() override { return Point3(1, 2, 3); }
};

TEST(HostShadeContext, TheLightDescriptorAnswersForItsCurrentLight)
{
    FixedLight fixed;
    // The empty first slot tests a light index that has no light behind it.
    LightDesc* lights[2] = {nullptr, &fixed};
    float scales[2] = {1.0f, 0.5f};
    Host::KavrLightDesc light;
    light.lights = lights;
    Host::ShadeContext sc;
    sc.light = &light;

    Point3 n, dir;
    float dot = 0, coef = 0;
    Color color(0.3f, 0.3f, 0.3f);
    ASSERT_EQ(sc.Light(0), &light);
    // An empty slot reports no light and leaves the caller's colour untouched.
    EXPECT_FALSE(light.Illuminate(sc, n, color, dir, dot, coef));
    EXPECT_EQ(color, Color(0.3f, 0.3f, 0.3f));
    EXPECT_EQ(light.LightPosition(), Point3(0, 0, 0));

    // Called for its side effect: it makes index 1 the descriptor's current light.
    sc.Light(1);
    EXPECT_TRUE(light.Illuminate(sc, n, color, dir, dot, coef));
    EXPECT_EQ(color, Color(1.0f, 0.5f, 0.25f));
    light.intensityScales = scales;
    EXPECT_TRUE(light.Illuminate(sc, n, color, dir, dot, coef));
    // The scale is taken at the current light's index, so scales[1] = 0.5 halves each component.
    EXPECT_EQ(color, Color(0.5f, 0.25f, 0.125f));
    EXPECT_EQ(light.LightPosition(), Point3(1, 2, 3));
}

TEST(HostShadeContext, SpaceConversionsGoThroughTheRenderCamera)
{
    Host::ShadeContext sc;
    const Point3 p(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(sc.PointTo(p, REF_WORLD), p);  // no render context
    RenderGlobalContext render;
    // Row vectors apply the left matrix first: (1, 2, 3) turns to (-2, 1, 3), then moves to (8, 1,
    // 3). A vector skips the move, hence the different result below.
    render.camToWorld = RotateZMatrix(1.5707964f) * TransMatrix(Point3(10.0f, 0.0f, 0.0f));
    sc.globContext = &render;
    const Point3 world = sc.PointTo(p, REF_WORLD);
    EXPECT_NEAR((world - Point3(8.0f, 1.0f, 3.0f)).Length(), 0.0f, 1e-5f);
    const Point3 vector = sc.VectorTo(p, REF_WORLD);
    EXPECT_NEAR((vector - Point3(-2.0f, 1.0f, 3.0f)).Length(), 0.0f, 1e-5f);
    EXPECT_NEAR((sc.PointFrom(world, REF_WORLD) - p).Length(), 0.0f, 1e-5f);
    EXPECT_NEAR((sc.VectorFrom(vector, REF_WORLD) - p).Length(), 0.0f, 1e-5f);
    EXPECT_EQ(sc.PointTo(p, REF_CAMERA), p);
    EXPECT_EQ(sc.CurTime(), 0);
    render.time = 480;
    EXPECT_EQ(sc.CurTime(), 480);
}

}  // namespace

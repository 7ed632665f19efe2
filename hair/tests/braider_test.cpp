/*
 * Generates braid guides into a real hair and checks the resulting points against sines worked out
 * by hand. The tests cover the default braid, the presets, the scale curve and refused or too
 * small settings. Points are read back through the hair interface, so storing the strands is
 * exercised along with computing them.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "hair/braider.h"
#include "hair/hair.h"

namespace Tavrin::Kavrilon {
namespace {

using Plugins::Kavrilon::CurveDiagramData;
using Plugins::Kavrilon::Hair;

// Asks for the count first, since the vector must have its size before the points are copied into
// it.
std::vector<Vector3> StrandPoints(const IHair& hair, int32_t strand)
{
    int32_t count = 0;
    hair.GetStrandPointCounts(strand, 1, &count);
    std::vector<Vector3> points(count);
    hair.GetStrandPoints(strand, 0, count, points.data(), IHair::CoordinateSpace::Strand);
    return points;
}

TEST(Braider, DefaultPresetIsOneStrandAlongZ)
{
    Braider braider;
    Hair guides;
    braider.Generate(guides);
    ASSERT_EQ(guides.GetStrandCount(), 1);
    EXPECT_EQ(guides.GetVertexCount(), 50);
    const std::vector<Vector3> points = StrandPoints(guides, 0);
    ASSERT_EQ(points.size(), 50u);
    EXPECT_NEAR(points[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(points[0][1], std::sin(1.57f) * 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(points[0][2], 0.0f);
    EXPECT_FLOAT_EQ(points[49][2], 10.0f);
    // The wave covers 5 pi / 2 over 49 steps, so point 1 is at t = 0.1603 and x = 0.1596.
    const double t = 5.0 * 3.141592653589793 * 0.5 * (1.0 / 49.0);
    EXPECT_NEAR(points[1][0], std::sin(t), 1e-5);
}

TEST(Braider, PresetsShapesAndWaveRatios)
{
    // Indexed by preset, so a further preset needs an entry here.
    const int32_t counts[] = {1, 3, 3, 5, 6};
    for (int32_t preset = 0; preset < Braider::PresetCount; ++preset) {
        Braider braider;
        ASSERT_TRUE(braider.SetPreset(preset));
        Hair guides;
        braider.Generate(guides);
        EXPECT_EQ(guides.GetStrandCount(), counts[preset]);
        for (int32_t s = 0; s < guides.GetStrandCount(); ++s) {
            const std::vector<Vector3> points = StrandPoints(guides, s);
            EXPECT_FLOAT_EQ(points.back()[2], 10.0f);
            for (const Vector3& p : points) {
                // Side to side the wave has amplitude 1, up and down 0.5; the slack is for float
                // rounding.
                EXPECT_LE(std::fabs(p[0]), 1.0f + 1e-6f);
                EXPECT_LE(std::fabs(p[1]), 0.5f + 1e-6f);
            }
        }
    }
    // Preset 1: the up-and-down wave runs twice as fast: y(t) = sin(2t + offsetY) with x(t) = sin(t).
    Braider braider;
    braider.SetPreset(1);
    Hair guides;
    braider.Generate(guides);
    const std::vector<Vector3> points = StrandPoints(guides, 0);
    for (size_t j = 0; j < points.size(); ++j) {
        // At the last point t = 5 pi / 2, so x ends at 1 and y at 0.
        const double t = (static_cast<double>(j) / 49.0) * 5.0 * 3.141592653589793 * 0.5;
        EXPECT_NEAR(points[j][0], std::sin(t), 1e-5);
        EXPECT_NEAR(points[j][1], std::sin(2.0 * t) * 0.5, 1e-5);
    }
}

TEST(Braider, ScaleCurveZeroAtTheTipJoinsTheStrands)
{
    Braider braider;
    braider.SetPreset(4);
    // A default curve falls from 1 at position 0 to 0 at position 1, which shrinks x and y to
    // nothing at the tip.
    CurveDiagramData falling;
    braider.scaleCurve = &falling;
    Hair guides;
    braider.Generate(guides);
    for (int32_t s = 0; s < guides.GetStrandCount(); ++s) {
        const Vector3 tip = StrandPoints(guides, s).back();
        EXPECT_NEAR(tip[0], 0.0f, 1e-6f);
        EXPECT_NEAR(tip[1], 0.0f, 1e-6f);
    }
}

// Preset 3 has five strands; a refused index on either side of the range must leave those five in
// place.
TEST(Braider, InvalidPresetKeepsTheStrands)
{
    Braider braider;
    braider.SetPreset(3);
    EXPECT_FALSE(braider.SetPreset(5));
    EXPECT_FALSE(braider.SetPreset(-1));
    EXPECT_EQ(braider.GetBraidStrands().size(), 5u);
}

// Counts of 1, 0 and -3 come out as two points, the fewest that can span the length to z = 10. The
// finite checks would catch a division by count - 1.
TEST(Braider, PointCountBelowTwoStillGivesAStrand)
{
    for (int32_t pointCount : {1, 0, -3}) {
        Braider braider;
        braider.SetValue(Braider::PointCount, pointCount);
        Hair guides;
        braider.Generate(guides);
        const std::vector<Vector3> points = StrandPoints(guides, 0);
        ASSERT_EQ(points.size(), 2u);
        for (const Vector3& p : points)
            EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
        EXPECT_FLOAT_EQ(points[1][2], 10.0f);
    }
}

}  // namespace
}  // namespace Tavrin::Kavrilon

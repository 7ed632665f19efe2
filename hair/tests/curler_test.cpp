/*
 * Curls simple straight strands and compares them with copies of their points taken beforehand.
 * Most checks look at displacements, so strands standing at different places can be compared with
 * each other. Where the exact wave matters, the tests build the vertex frames themselves and
 * measure the movement along the frame axes. Noise is switched off wherever a result has to be
 * predictable, and the noise function has a test of its own at the end.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "hair/curler.h"
#include "hair/hair.h"
#include "hair/strandvertexframes.h"

namespace Tavrin::Kavrilon {
namespace {

using Plugins::Kavrilon::Hair;

// Straight strands up z at x = 2s with the given lengths, 20 points each (one point for length 0
// when asked), texture coordinates spread over the plane.
void MakeStrands(Hair& hair, const std::vector<float>& lengths, int32_t pointCount = 20)
{
    // The counts are set first, then the records, then the points, because SetStrandPoints
    // addresses points by strand and so relies on the records being there.
    const int32_t strandCount = static_cast<int32_t>(lengths.size());
    hair.SetStrandCount(strandCount);
    hair.SetVertexCount(strandCount * pointCount);
    hair.SetUsesStrandTopology(true);
    std::vector<StrandTopology> topologies(strandCount);
    // Records lie one after another without gaps: with 20 points each, strand 2 starts at vertex
    // 40.
    for (int32_t s = 0; s < strandCount; ++s)
        topologies[s] = {s * pointCount, pointCount};
    hair.SetStrandTopologies(0, strandCount, topologies.data());
    for (int32_t s = 0; s < strandCount; ++s) {
        std::vector<Vector3> points(pointCount);
        // Evenly spaced from root to tip: length 10 over 20 points steps by 10/19, about 0.526. A
        // single point has no step, and the test on pointCount avoids dividing by zero.
        for (int32_t p = 0; p < pointCount; ++p)
            points[p] = Vector3(2.0f * s, 0.0f, pointCount > 1 ? lengths[s] * p / (pointCount - 1) : 0.0f);
        hair.SetStrandPoints(s, 0, pointCount, points.data(), IHair::CoordinateSpace::Strand);
    }
    hair.SetTextureCoordinateChannelCount(1);
    std::vector<Vector3> uvs(strandCount);
    for (int32_t s = 0; s < strandCount; ++s)
        uvs[s] = Vector3(0.137f * s, 0.291f * s, 0.0f);
    hair.SetTextureCoordinates(0, 0, strandCount, uvs.data(), IHair::StrandDataType::PerStrand);
}

// Reads in the same coordinate space that MakeStrands writes in, so positions before and after a
// pass compare directly.
std::vector<Vector3> Points(const IHair& hair, int32_t strand)
{
    int32_t count = 0;
    hair.GetStrandPointCounts(strand, 1, &count);
    std::vector<Vector3> points(count);
    hair.GetStrandPoints(strand, 0, count, points.data(), IHair::CoordinateSpace::Strand);
    return points;
}

// Indexes both lists by the size of the first, so after must hold at least as many points as
// before. Empty lists give 0.
float LargestDisplacement(const std::vector<Vector3>& before, const std::vector<Vector3>& after)
{
    float largest = 0.0f;
    for (size_t i = 0; i < before.size(); ++i)
        largest = std::max(largest, Geometry::Distance(before[i], after[i]));
    return largest;
}

TEST(Curler, DefaultsKeepRootsAndScaleByLength)
{
    Hair hair;
    // Strands 0 and 2 share a length so they can be compared with each other; strand 1 is half as
    // long, to show that the curl scales.
    MakeStrands(hair, {10.0f, 5.0f, 10.0f});
    std::vector<std::vector<Vector3>> before;
    for (int32_t s = 0; s < 3; ++s)
        before.push_back(Points(hair, s));
    Curler curler;
    curler.noiseAmount = 0.0f;
    curler.Apply(hair);
    for (int32_t s = 0; s < 3; ++s) {
        const std::vector<Vector3> after = Points(hair, s);
        EXPECT_EQ(after[0], before[s][0]);
        for (const Vector3& p : after)
            EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
    }
    const float longest = LargestDisplacement(before[0], Points(hair, 0));
    const float shorter = LargestDisplacement(before[1], Points(hair, 1));
    EXPECT_GT(longest, shorter);
    // No noise: strands of equal length curl alike.
    const std::vector<Vector3> a = Points(hair, 0);
    const std::vector<Vector3> c = Points(hair, 2);
    // Offsets are compared rather than positions, since strand 0 stands at x = 0 and strand 2 at x
    // = 4.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(Geometry::Distance(a[i] - before[0][i], c[i] - before[2][i]), 0.0f, 1e-5f);
}

// The noise amount stays at its default here, and the four strands are equally long, so a
// difference in their curl can't come from length. Strand 0 is compared with itself too, which
// adds nothing to differs.
TEST(Curler, NoiseVariesStrandsButKeepsRoots)
{
    Hair hair;
    MakeStrands(hair, {10.0f, 10.0f, 10.0f, 10.0f});
    std::vector<std::vector<Vector3>> before;
    for (int32_t s = 0; s < 4; ++s)
        before.push_back(Points(hair, s));
    Curler curler;
    curler.Apply(hair);
    bool differs = false;
    const std::vector<Vector3> first = Points(hair, 0);
    for (int32_t s = 0; s < 4; ++s) {
        const std::vector<Vector3> after = Points(hair, s);
        EXPECT_EQ(after[0], before[s][0]);
        for (size_t i = 0; i < after.size(); ++i)
            differs |= Geometry::Distance(after[i] - before[s][i], first[i] - before[0][i]) > 1e-3f;
    }
    EXPECT_TRUE(differs);
}

TEST(Curler, SineMovesAlongTheFrameXAxisOnly)
{
    Hair hair;
    MakeStrands(hair, {10.0f});
    std::vector<Vector3> before = Points(hair, 0);
    std::vector<Geometry::Matrix34> frames(before.size());
    // The starting value matters only if the tangent read leaves up untouched.
    Vector3 up(0.0f, 0.0f, 1.0f);
    hair.GetStrandData(IHair::StrandDataKind::SurfaceTangent, 0, 1, &up);
    // Built from the points before the curl, with the strand's tangent as up vector and the hair's
    // option 1 as the fixed-up flag. The offsets below are measured in these frames, so other
    // inputs would tilt the axes and fail the test.
    ComputeStrandVertexFrames(before.data(), static_cast<int32_t>(before.size()), frames.data(), up, hair.GetOption(1));
    Curler curler;
    curler.waveform = Curler::Sine;
    curler.noiseAmount = 0.0f;
    curler.Apply(hair);
    const std::vector<Vector3> after = Points(hair, 0);
    float moved = 0.0f;
    for (size_t i = 0; i < after.size(); ++i) {
        const Vector3 d = after[i] - before[i];
        EXPECT_NEAR(Geometry::Dot(d, frames[i].YAxis()), 0.0f, 1e-5f);
        EXPECT_NEAR(Geometry::Dot(d, frames[i].ZAxis()), 0.0f, 1e-5f);
        moved = std::max(moved, std::fabs(Geometry::Dot(d, frames[i].XAxis())));
    }
    // Without this, a curler that moved nothing would pass the two checks on the other axes.
    EXPECT_GT(moved, 0.1f);
}

// Point i moves along its frame by x = a (sin(theta + phi) - sin phi) on X and, for the helix, by the
// same wave a quarter period later on Y, theta = (t stretch + phase) 2 pi t: the root term keeps the
// curl on the strand at the root for any phase offset, and the quarter period gives the helix its
// constant radius.
TEST(Curler, WaveStartsAtTheRootAndTheHelixTrailsByAQuarterPeriod)
{
    struct Case {
        int32_t waveform;
        float phase, phaseOffset, stretch;
    };
    // Fields are waveform, phase, phase offset, stretch. Both waveforms run with and without
    // stretch, and offsets of zero, above and below zero test the root term.
    const Case cases[] = {
        {Curler::Helix, 2.0f, 0.0f, 0.0f},
        {Curler::Helix, 1.5f, 1.0f, 0.5f},
        {Curler::Sine, 2.0f, 1.0f, 0.0f},
        {Curler::Sine, 3.0f, -2.0f, 0.3f},
    };
    const double a = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "waveform " << c.waveform << " offset " << c.phaseOffset);
        Hair hair;
        // Length 20 over 21 points puts them one unit apart, so t = i / 20 is the share of the
        // length as well as of the points.
        MakeStrands(hair, {20.0f}, 21);
        const std::vector<Vector3> before = Points(hair, 0);
        std::vector<Geometry::Matrix34> frames(before.size());
        Vector3 up(0.0f, 0.0f, 1.0f);
        hair.GetStrandData(IHair::StrandDataKind::SurfaceTangent, 0, 1, &up);
        ComputeStrandVertexFrames(before.data(), static_cast<int32_t>(before.size()), frames.data(), up, hair.GetOption(1));
        Curler curler;
        curler.waveform = c.waveform;
        curler.magnitude = static_cast<float>(a);
        curler.phase = c.phase;
        curler.phaseOffset = c.phaseOffset;
        curler.stretch = c.stretch;
        curler.noiseAmount = 0.0f;
        curler.Apply(hair);
        const std::vector<Vector3> after = Points(hair, 0);
        EXPECT_EQ(after[0], before[0]);
        for (size_t i = 1; i < after.size(); ++i) {
            const double t = static_cast<double>(i) / 20.0;
            // In the first case, point 5 has t = 0.25 and theta = pi. Then x = 0 and y = 0.5 (-1 -
            // 1) = -1, which lies on the circle of radius 0.5 around (0, -0.5) that also passes
            // through the root.
            const double theta = (t * c.stretch + c.phase) * 2.0 * 3.14159265358979 * t;
            const double phi = c.phaseOffset, quarter = phi + 3.14159265358979 / 2.0;
            const double x = a * (std::sin(theta + phi) - std::sin(phi));
            const double y = c.waveform == Curler::Helix ? a * (std::sin(theta + quarter) - std::sin(quarter)) : 0.0;
            const Vector3 expected =
                before[i] + frames[i].XAxis() * static_cast<float>(x) + frames[i].YAxis() * static_cast<float>(y);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(after[i][k], expected[k], 1e-4f) << "point " << i << " axis " << k;
        }
    }
}

TEST(Curler, LengthDependentWavesGrowWithLength)
{
    // t = 0.01 x distance: a strand ten times as long reaches ten times further into the wave.
    Hair hair;
    // At the tips t is 0.1 and 1. With 200 points, the roughly 20 turns of the long strand still
    // get about ten samples each, so sign changes aren't skipped.
    MakeStrands(hair, {10.0f, 100.0f}, 200);
    const std::vector<Vector3> shortBefore = Points(hair, 0);
    const std::vector<Vector3> longBefore = Points(hair, 1);
    Curler curler;
    curler.isLengthDependent = true;
    curler.waveform = Curler::Sine;
    curler.noiseAmount = 0.0f;
    curler.phase = 20.0f;
    curler.Apply(hair);
    // Counts how often the x offset changes sign, starting after the root, which doesn't move.
    // Zero offsets are passed over and the last nonzero one is kept, so 1, 0, -1 counts as one
    // change.
    auto signChanges = [](const std::vector<Vector3>& before, const std::vector<Vector3>& after) {
        int32_t changes = 0;
        float previous = 0.0f;
        for (size_t i = 1; i < after.size(); ++i) {
            const float x = after[i][0] - before[i][0];
            if (previous != 0.0f && x * previous < 0.0f)
                ++changes;
            if (x != 0.0f)
                previous = x;
        }
        return changes;
    };
    // The ratio should be near ten; asking for more than five leaves room for the unfinished wave
    // at each tip.
    EXPECT_GT(signChanges(longBefore, Points(hair, 1)), 5 * signChanges(shortBefore, Points(hair, 0)));
}

// Three inputs with nothing to measure along: a strand of one point, strands of no length, and a
// hair without strands.
TEST(Curler, DegenerateStrandsStayFinite)
{
    Hair single;
    MakeStrands(single, {5.0f}, 1);
    const Vector3 root = Points(single, 0)[0];
    Curler curler;
    curler.Apply(single);
    EXPECT_EQ(Points(single, 0)[0], root);

    Hair flat;
    // The 20 points of each strand coincide, so segment lengths and the total length are zero, and
    // dividing by either would give values that aren't finite.
    MakeStrands(flat, {0.0f, 0.0f});
    curler.Apply(flat);
    for (int32_t s = 0; s < 2; ++s)
        for (const Vector3& p : Points(flat, s))
            EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
    Hair empty;
    curler.Apply(empty);
}

TEST(Curler, GroupsRangeAndMagnitudeCurve)
{
    Hair hair;
    MakeStrands(hair, {10.0f, 10.0f});
    hair.SetUsesStrandGroups(true);
    // The pattern "2" picks strand 1 by its group number, not by its index; strand 0, in group 1,
    // must come back bit for bit.
    const int32_t groups[] = {1, 2};
    hair.SetStrandGroups(0, 2, groups);
    const std::vector<Vector3> before0 = Points(hair, 0);
    const std::vector<Vector3> before1 = Points(hair, 1);
    // The curler is given only a pointer to this curve, so it has to live until Apply returns.
    Plugins::Kavrilon::CurveDiagramData zeroAtTip;
    Curler curler;
    curler.strandGroupPattern = "2";
    curler.rangeStart = 0.5f;
    curler.magnitudeCurve = &zeroAtTip;
    curler.noiseAmount = 0.0f;
    curler.Apply(hair);
    EXPECT_EQ(Points(hair, 0), before0);
    const std::vector<Vector3> after1 = Points(hair, 1);
    // Point 8 is 8/19 of the way along, about 0.42, so these nine points are before the range
    // start of 0.5 and must be exactly unchanged.
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(after1[i], before1[i]);  // below the range start
    EXPECT_NEAR(Geometry::Distance(after1.back(), before1.back()), 0.0f, 1e-5f);  // curve is 0 at the tip
    // The range start and the curve's zero at the tip leave the points between them to move, which
    // shows that the strand was curled at all.
    EXPECT_GT(LargestDisplacement(before1, after1), 0.01f);
}

TEST(CurlNoise, SmoothAndBounded)
{
    // Uneven steps sample the noise at varied fractions between whole numbers, on both sides of
    // zero.
    for (float x = -3.0f; x < 3.0f; x += 0.37f)
        for (float y = -3.0f; y < 3.0f; y += 0.41f) {
            const float n = CurlNoise2(x, y);
            EXPECT_LE(std::fabs(n), 1.0f);
            // A step of 1e-4 may change the value by at most 1e-2, so a jump between neighbouring
            // cells would show up here.
            EXPECT_NEAR(CurlNoise2(x + 1e-4f, y), n, 1e-2f);
        }
    EXPECT_FLOAT_EQ(CurlNoise2(0.25f, 0.5f), CurlNoise2(0.25f, 0.5f));
    // A NaN coordinate has to give exactly 0, so that it can't spread into the points.
    EXPECT_EQ(CurlNoise2(std::nanf(""), 0.0f), 0.0f);
}

}  // namespace
}  // namespace Tavrin::Kavrilon

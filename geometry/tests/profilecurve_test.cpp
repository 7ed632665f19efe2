/*
 * Checks evaluation of a knot list at one x, the tangent-limited cubic behind spline segments, and
 * the sampling of a whole curve into x and y arrays. Expected numbers are worked out by hand where
 * the segment formula is simple and taken from ClampedCubic for splines, so evaluation and
 * sampling are held to the same cubic. Bad input is covered too: a CheckRecorder created before
 * the call collects the failed checks, whose expression texts or mere presence are then tested.
 */
#include "geometry/native/profilecurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "checkrecorder.h"

using namespace Tavrin::Geometry;
using Tavrin::Kavrilon::CurveDiagramKnot;
using Tavrin::Testing::CheckRecorder;

namespace {
// Gives every knot the same segment kind and numbers the ids from 0 in list order. Nothing is
// sorted here; the lists passed below already have x in non-descending order.
std::vector<CurveDiagramKnot> Knots(std::initializer_list<std::pair<float, float>> points, int32_t kind)
{
    std::vector<CurveDiagramKnot> knots;
    int32_t id = 0;
    for (const auto& [x, y] : points)
        knots.push_back({x, y, id++, kind});
    return knots;
}
}  // namespace

TEST(EvaluateAsProfileCurve, SegmentKinds)
{
    // The knots are (0, 0) and (1, 10). Positions outside 0..1 take the nearer end's value. Smooth
    // weighs by (3 - 2t) * t * t: at 0.25 that is 2.5 * 0.0625 = 0.15625, times 10 gives 1.5625.
    // Step still has the left value at x = 1, since a segment includes its right end. Kind 7 gives
    // 0 at 0.5, not a blend.
    struct Case {
        int32_t kind;
        float x;
        float expected;
    } cases[] = {
        {ProfileLinear, 0.25f, 2.5f}, {ProfileLinear, -1.0f, 0.0f}, {ProfileLinear, 2.0f, 10.0f},
        {ProfileLinear, 1.0f, 10.0f}, {ProfileSmooth, 0.5f, 5.0f},  {ProfileSmooth, 0.25f, 1.5625f},
        {ProfileStep, 0.0f, 0.0f},    {ProfileStep, 0.7f, 0.0f},    {ProfileStep, 1.0f, 0.0f},
        {7, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(EvaluateAsProfileCurve(Knots({{0, 0}, {1, 10}}, c.kind), c.x), c.expected)
            << "kind " << c.kind << " at " << c.x;

    EXPECT_EQ(EvaluateAsProfileCurve(std::vector<CurveDiagramKnot>{}, 0.5f), 0.0f);
    // A single knot forms no segment, so its value holds even far away from 0.3.
    EXPECT_EQ(EvaluateAsProfileCurve(Knots({{0.3f, 4}}, ProfileLinear), 17.0f), 4.0f);
}

TEST(EvaluateAsProfileCurve, SplineSegmentsAndCoincidentKnots)
{
    const auto spline = Knots({{0, 0}, {0.5f, 1}, {1, 0}}, ProfileSpline);
    EXPECT_FLOAT_EQ(EvaluateAsProfileCurve(spline, 0.5f), 1.0f);
    // First segment: the neighbour before is the mirrored (-0.5, 0).
    const float expected = ClampedCubic({-0.5f, 0}, {0, 0}, {0.5f, 1}, {1, 0}, 0.5f).y();
    // x = 0.25 is halfway from 0 to 0.5, and evenly spaced knots keep x linear in t, so t is 0.5.
    // The comparison is exact: evaluation has to arrive at the same mirrored neighbour and the
    // same arithmetic.
    EXPECT_EQ(EvaluateAsProfileCurve(spline, 0.25f), expected);
    EXPECT_GT(expected, 0.0f);
    EXPECT_LT(expected, 1.0f);

    // Two knots at one position: the first one's value wins there, the second starts the next segment.
    std::vector<CurveDiagramKnot> jump = Knots({{0, 0}, {0.5f, 1}, {0.5f, 2}, {1, 3}}, ProfileLinear);
    EXPECT_FLOAT_EQ(EvaluateAsProfileCurve(jump, 0.5f), 1.0f);
    // Just past the jump the segment from (0.5, 2) to (1, 3) applies: 2 + 0.00002 / 0.5 = 2.00004.
    const float after = EvaluateAsProfileCurve(jump, 0.50002f);
    EXPECT_GT(after, 2.0f);
    EXPECT_LT(after, 2.001f);

    CheckRecorder recorder;
    // Comparisons with NaN are false, so no segment matches; the index check fails and the result
    // is 0.
    EXPECT_EQ(EvaluateAsProfileCurve(jump, NAN), 0.0f);
    EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"index < points.size()"});
    EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::EvaluateAsProfileCurve");
}

TEST(ClampedCubic, HermiteEndsAndTangentClamping)
{
    const Vector2 p0(-1, 0), p1(0, 0), p2(1, 1), p3(2, 1);
    EXPECT_EQ(ClampedCubic(p0, p1, p2, p3, 0.0f), p1);
    EXPECT_EQ(ClampedCubic(p0, p1, p2, p3, 1.0f), p2);
    // With evenly spaced neighbours the tangents keep scale 1: x runs linearly.
    for (float t : {0.25f, 0.5f, 0.75f})
        EXPECT_FLOAT_EQ(ClampedCubic(p0, p1, p2, p3, t).x(), t);
    // A far neighbour makes a tangent longer than the segment; it is cut to the segment's width, so
    // x stays inside the segment.
    for (int k = 0; k <= 20; ++k) {
        const Vector2 p = ClampedCubic({-9, 0}, p1, p2, {10, 1}, static_cast<float>(k) / 20.0f);
        EXPECT_GE(p.x(), 0.0f);
        EXPECT_LE(p.x(), 1.0f);
    }

    CheckRecorder recorder;
    // A tangent follows the points on either side of its knot: in x that is 1 - 1 = 0 at the start
    // and 0 - 0 = 0 at the end, which leaves no length to scale to the segment's width.
    const Vector2 q = ClampedCubic({1, 5}, {0, 0}, {1, 1}, {0, 9}, 0.5f);  // both tangents have x 0
    EXPECT_EQ(recorder.Expressions(),
              (std::vector<std::string>{"!Tavrin::NearEqual( pt1.x(), 0.0f )", "!Tavrin::NearEqual( pt2.x(), 0.0f )"}));
    EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::ClampedCubic");
    EXPECT_EQ(q, Vector2(0.5f, 0.5f));  // both tangents dropped: the plain Hermite blend
}

TEST(SampleProfileCurve, PolylinesPerSegmentKind)
{
    std::vector<float> outX = {9}, outY = {9};
    SampleProfileCurve({}, {}, {}, outX, outY);
    EXPECT_EQ(outX, std::vector<float>{9});  // untouched

    // One knot becomes a flat line over 0..1, whatever its own x is.
    SampleProfileCurve({0.4f}, {3}, {1}, outX, outY);
    EXPECT_EQ(outX, (std::vector<float>{0, 1}));
    EXPECT_EQ(outY, (std::vector<float>{3, 3}));
    SampleProfileCurve({0.4f}, {}, {1}, outX, outY);
    EXPECT_EQ(outX, (std::vector<float>{0, 1}));
    EXPECT_TRUE(outY.empty());

    SampleProfileCurve({0, 1}, {2, 4}, {ProfileLinear, ProfileLinear}, outX, outY);
    EXPECT_EQ(outX, (std::vector<float>{0, 1}));
    EXPECT_EQ(outY, (std::vector<float>{2, 4}));

    // The left knot's kind governs the segment. A step needs an extra point at x = 1 with the old
    // value 2, so that the polyline runs flat and then rises vertically to 4.
    SampleProfileCurve({0, 1}, {2, 4}, {ProfileStep, ProfileLinear}, outX, outY);
    EXPECT_EQ(outX, (std::vector<float>{0, 1, 1}));
    EXPECT_EQ(outY, (std::vector<float>{2, 2, 4}));

    // A curved segment yields 21 points, t = 0 to 1 in steps of 0.05, so the shared knot appears
    // at both 20 and 21 and the total is 42. Index 31 is then t = 0.5 of the falling smooth
    // segment: 1 - 2 * 0.25 = 0.5.
    SampleProfileCurve({0, 0.5f, 1}, {0, 1, 0}, {ProfileSpline, ProfileSmooth, 0}, outX, outY);
    ASSERT_EQ(outX.size(), 42u);
    EXPECT_EQ(outX[0], 0.0f);
    EXPECT_FLOAT_EQ(outY[20], 1.0f);
    EXPECT_FLOAT_EQ(outX[41], 1.0f);
    EXPECT_FLOAT_EQ(outY[31], 1.0f - (3.0f - 2.0f * 0.5f) * 0.25f);
    // The spline samples are the same curve as the evaluation.
    const auto knots = std::vector<CurveDiagramKnot>{{0, 0, 0, ProfileSpline}, {0.5f, 1, 1, ProfileSmooth}, {1, 0, 2, 0}};
    EXPECT_FLOAT_EQ(outY[10], ClampedCubic({-0.5f, 0}, {0, 0}, {0.5f, 1}, {1, 0}, 0.5f).y());
    EXPECT_FLOAT_EQ(EvaluateAsProfileCurve(knots, outX[10]), outY[10]);

    // A gap this small counts as zero width, so the output starts at the second knot and only the
    // linear segment after it supplies points.
    SampleProfileCurve({0, 0.0000005f, 1}, {0, 1, 2}, {1, 1, 1}, outX, outY);
    EXPECT_EQ(outX, (std::vector<float>{0.0000005f, 1}));  // the coincident segment adds nothing
}

TEST(SampleProfileCurve, ShortArraysThrowOutOfRange)
{
    CheckRecorder recorder;
    std::vector<float> outX, outY;
    // The positions set the number of knots; here one value, and below no kinds at all, must serve
    // two of them.
    EXPECT_THROW(SampleProfileCurve({0, 1}, {2}, {1, 1}, outX, outY), std::out_of_range);
    EXPECT_THROW(SampleProfileCurve({0, 1}, {2, 3}, {}, outX, outY), std::out_of_range);
    EXPECT_FALSE(recorder.checks.empty());
}

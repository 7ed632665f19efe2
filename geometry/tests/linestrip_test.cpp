/*
 * Checks the in-place operations of a line strip (resampling by index and by arc length,
 * simplifying, smoothing) and the free functions for polyline length, angle and linear
 * interpolation. The strip tests build a strip from a point list, call one operation and read the
 * result back through points(). Inputs are small enough to work the expected values out by hand,
 * so many comparisons are exact and a tolerance appears where a step or a division may round.
 * Where a failed check is expected, a CheckRecorder is created before the offending call, and the
 * test looks at both the exception and the recorded expression.
 */
#include "geometry/native/linestrip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "checkrecorder.h"
#include "geometry/native/interpolation.h"

using namespace Tavrin::Geometry;
using Tavrin::Testing::CheckRecorder;
using Strip = LineStrip<3, float>;

namespace {

// On the x axis the arc length between two points is the difference of their x values, so expected
// lists can be read as distances.
std::vector<Vector3> AlongX(std::initializer_list<float> xs)
{
    std::vector<Vector3> points;
    for (float x : xs)
        points.push_back({x, 0, 0});
    return points;
}

void ExpectNear(const std::vector<Vector3>& a, const std::vector<Vector3>& b, float tolerance)
{
    // A size mismatch leaves only this helper, which keeps the loop from indexing past the shorter
    // list; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(a[i][k], b[i][k], tolerance) << "point " << i << fmt::format(": {} vs {}", a[i], b[i]);
}

}  // namespace

TEST(GetPolylineLength, SumsRoundedSegmentLengths)
{
    EXPECT_EQ(GetPolylineLength(std::vector<Vector3>{}), 0.0f);
    EXPECT_EQ(GetPolylineLength(AlongX({5})), 0.0f);
    // The segments are 5 long (a 3-4-5 triangle) and 12 long (along z), which makes 17.
    EXPECT_EQ(GetPolylineLength({{0, 0, 0}, {3, 4, 0}, {3, 4, 12}}), 17.0f);
    const std::vector<Vector3> points = {{0.1f, 0.2f, 0.3f}, {1.7f, -0.4f, 2.2f}, {0.9f, 0.9f, 0.9f}};
    float expected = 0.0f;
    for (size_t i = 1; i < points.size(); ++i) {
        const Vector3 d = points[i] - points[i - 1];
        // Follows the rounding step by step: a float sum from left to right, the root in double,
        // then back to float before adding. The comparison below has no tolerance, so another
        // order could differ in the last bit.
        expected += static_cast<float>(std::sqrt(static_cast<double>(((0.0f + d.x() * d.x()) + d.y() * d.y()) + d.z() * d.z())));
    }
    EXPECT_EQ(GetPolylineLength(points), expected);
}

TEST(LineStrip, ResampleByKnotIndex)
{
    // Three samples over one segment sit at knot indices 0, 0.5 and 1, giving x = 0, 1 and 2.
    Strip two(AlongX({0, 2}));
    EXPECT_EQ(&two.ResampleByKnotIndex(3), &two);
    EXPECT_EQ(two.points(), AlongX({0, 1, 2}));

    const std::vector<Vector3> bent = {{0, 0, 0}, {1, 1, 0}, {2, 0, 3}, {4, 4, 4}};
    Strip same(bent);
    same.ResampleByKnotIndex(4);
    ExpectNear(same.points(), bent, 1e-6f);
    // The last point must be the input's own, bit for bit, even where the points before it may
    // carry rounding.
    EXPECT_EQ(same.points().back(), bent.back());

    Strip finer(bent);
    // Seven samples over three segments advance 3/6 = 0.5 of an index each, so sample 1 is the
    // middle of the first segment whatever its length.
    finer.ResampleByKnotIndex(7);
    ASSERT_EQ(finer.size(), 7u);
    ExpectNear({finer.points()[1]}, {(bent[0] + bent[1]) * 0.5f}, 1e-6f);
    EXPECT_EQ(finer.points().back(), bent.back());

    // Degenerate counts and strips.
    Strip single(bent);
    // A single sample has no step to compute, as count - 1 is 0; the first point is the answer.
    single.ResampleByKnotIndex(1);
    EXPECT_EQ(single.points(), std::vector<Vector3>{bent[0]});
    Strip none(bent);
    none.ResampleByKnotIndex(0);
    EXPECT_TRUE(none.points().empty());
    Strip empty;
    empty.ResampleByKnotIndex(5);
    EXPECT_TRUE(empty.points().empty());
    // A lone point has no segment to interpolate on, so it is repeated up to the requested count.
    Strip point(AlongX({7}));
    point.ResampleByKnotIndex(3);
    EXPECT_EQ(point.points(), AlongX({7, 7, 7}));
}

TEST(LineStrip, ResampleByLength)
{
    Strip strip(AlongX({0, 1, 3}));
    // Length 3 in three steps gives x = 0, 1, 2, 3. Resampling by index would give about 0, 0.67,
    // 1.67, 3 instead.
    strip.ResampleByLength(4);
    ExpectNear(strip.points(), AlongX({0, 1, 2, 3}), 1e-6f);

    // Even spacing along a bent strip, ends kept.
    const std::vector<Vector3> bent = {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {3, 4, 5}};
    Strip walked(bent);
    // The legs are 3, 4 and 5 long, so 13 samples are exactly 1 apart. The corners at distances 3
    // and 7 fall on samples; otherwise the straight distance across a corner would be less than 1.
    walked.ResampleByLength(13);
    ASSERT_EQ(walked.size(), 13u);
    EXPECT_EQ(walked.points().front(), bent.front());
    ExpectNear({walked.points().back()}, {bent.back()}, 1e-5f);
    for (uint32_t i = 1; i < walked.size(); ++i)
        EXPECT_NEAR(Distance(walked.points()[i], walked.points()[i - 1]), 1.0f, 1e-5f);

    // A repeated point makes a zero-length segment inside the strip.
    Strip repeated(AlongX({0, 1, 1, 2}));
    // The spacing is 2/4 = 0.5, so the third sample falls on the repeated point, where dividing by
    // the segment length would give NaN.
    repeated.ResampleByLength(5);
    ExpectNear(repeated.points(), AlongX({0, 0.5f, 1, 1.5f, 2}), 1e-6f);
}

TEST(LineStrip, ResampleByLengthDegenerateInput)
{
    // In order: no points, one sample, no samples, coincident points with a total length of 0, and
    // a single point. Points without any length are repeated to fill the count.
    struct Case {
        std::vector<Vector3> points;
        uint32_t count;
        std::vector<Vector3> expected;
    } cases[] = {
        {{}, 4, {}},
        {AlongX({0, 1, 3}), 1, AlongX({0})},
        {AlongX({0, 1, 3}), 0, {}},
        {std::vector<Vector3>(3, Vector3(1, 2, 3)), 4, std::vector<Vector3>(4, Vector3(1, 2, 3))},
        {AlongX({5}), 3, AlongX({5, 5, 5})},
    };
    for (const Case& c : cases) {
        Strip strip(c.points);
        strip.ResampleByLength(c.count);
        EXPECT_EQ(strip.points(), c.expected) << c.points.size() << " points to " << c.count;
    }
}

TEST(LineStrip, SimplifyComparesWithTheOriginalPredecessor)
{
    Strip strip(AlongX({0, 0.5f, 1.0f, 1.5f}));
    // Each point is 0.5 from its neighbour in the input, so all but the first go. Measuring from
    // the last kept point would have kept x = 1.
    strip.SimplifyByMinimumDistance(1.0f);
    EXPECT_EQ(strip.points(), AlongX({0}));

    Strip mixed(AlongX({0, 2, 2.1f, 4, 4.05f}));
    // 2.1 goes because it is 0.1 from 2, 4 stays because it is 1.9 from the dropped 2.1, and 4.05
    // goes again.
    mixed.SimplifyByMinimumDistance(1.0f);
    EXPECT_EQ(mixed.points(), AlongX({0, 2, 4}));

    Strip kept(AlongX({0, 1, 2}));
    kept.SimplifyByMinimumDistance(1.0f);  // exactly the distance is kept
    EXPECT_EQ(kept.points(), AlongX({0, 1, 2}));

    CheckRecorder recorder;
    Strip empty;
    try {
        empty.SimplifyByMinimumDistance(1.0f);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "knotCount > 0");
    }
    EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"knotCount > 0"});
}

TEST(LineStrip, SmoothRunningAverageUsesThePositionsFromBefore)
{
    Strip strip({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
    // Strength 1 puts an inner point on the midpoint of its neighbours, here (1, 0, 0); the ends
    // stay put.
    strip.SmoothRunningAverage(1.0f);
    EXPECT_EQ(strip.points(), (std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));

    const std::vector<Vector3> zigzag = {{0, 0, 0}, {1, 1, 0}, {2, -1, 0}, {3, 1, 0}, {4, 0, 0}};
    Strip unchanged(zigzag);
    unchanged.SmoothRunningAverage(0.0f);
    EXPECT_EQ(unchanged.points(), zigzag);

    Strip half(zigzag);
    // The old neighbours of point 2 have the midpoint (2, 1, 0), and halfway there from y = -1 is
    // 0. With the new point 1 at y = 0.25 the result would be -0.1875.
    half.SmoothRunningAverage(0.5f);
    // Point 2 moves towards the midpoint of the old points 1 and 3, not of the new point 1.
    EXPECT_EQ(half.points()[2], Vector3(2, 0, 0));
    EXPECT_EQ(half.points()[1], Vector3(1, 0.25f, 0));

    Strip two(AlongX({0, 1}));
    two.SmoothRunningAverage(1.0f);
    EXPECT_EQ(two.points(), AlongX({0, 1}));

    CheckRecorder recorder;
    Strip one(AlongX({0}));
    EXPECT_THROW(one.SmoothRunningAverage(0.5f), std::logic_error);
    EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"knotCount > 1"});
    // The check fires before anything is written, so the strip is as it was.
    EXPECT_EQ(one.points(), AlongX({0}));
}

TEST(GetAngle, CoversTheRangeAndDegenerateVectors)
{
    const float pi = std::acos(-1.0f);
    struct Case {
        Vector3 a, b;
        float expected;
    } cases[] = {
        {{1, 0, 0}, {3, 0, 0}, 0.0f},
        {{1, 0, 0}, {-2, 0, 0}, pi},
        {{1, 0, 0}, {0, 5, 0}, pi / 2},
        {{0, 0, 0}, {1, 1, 1}, 0.0f},
        {{0.3f, 0.3f, 0.3f}, {0.9f, 0.9f, 0.9f}, 0.0f},  // rounding may put the cosine above 1
    };
    for (const Case& c : cases)
        EXPECT_NEAR(GetAngle(c.a, c.b), c.expected, 1e-6f) << fmt::format("{} {}", c.a, c.b);
    EXPECT_EQ(GetAngle({1, 0, 0}, {-1, 0, 0}), pi);
}

TEST(GetLinearlyInterpolatedValue, FloatsVectorsAndTransforms)
{
    const std::vector<float> samples = {0.0f, 10.0f};
    // Plain interpolation would give 9.99995; a position this close to 1 must return the last
    // sample itself.
    EXPECT_EQ(GetLinearlyInterpolatedValue(samples, 0.999995f), 10.0f);
    EXPECT_EQ(GetLinearlyInterpolatedValue(samples, 0.5f), 5.0f);
    EXPECT_EQ(GetLinearlyInterpolatedValue(samples, 0.0f), 0.0f);
    const std::vector<float> three = {0.0f, 10.0f, 30.0f};
    // 0.75 of two intervals is index 1.5, halfway between 10 and 30.
    EXPECT_FLOAT_EQ(GetLinearlyInterpolatedValue(three, 0.75f), 20.0f);
    // One sample has no interval, yet position 1 still returns it; position 0.5 on the same list
    // throws in the next test.
    EXPECT_EQ(GetLinearlyInterpolatedValue(std::vector<float>{4.0f}, 1.0f), 4.0f);

    const std::vector<Vector3> points = AlongX({0, 2, 6});
    EXPECT_EQ(GetLinearlyInterpolatedValue(points, 0.25f), Vector3(1, 0, 0));

    const std::vector<Matrix34> transforms = {Matrix34::Identity(), Matrix34::Identity() * 3.0f};
    EXPECT_EQ(GetLinearlyInterpolatedValue(transforms, 0.5f), Matrix34::Identity() * 2.0f);
}

TEST(GetLinearlyInterpolatedValue, RejectsPositionsAndReadsOutOfRange)
{
    CheckRecorder recorder;
    const std::vector<float> samples = {0.0f, 10.0f};
    // NaN fails both comparisons of the condition, so it is refused like a value outside the
    // range.
    for (float position : {-0.1f, 1.1f, NAN}) {
        try {
            GetLinearlyInterpolatedValue(samples, position);
            FAIL() << position;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "position >= 0.0f && position <= 1.0f");
        }
    }
    // These positions are valid, so the error is about the missing sample and has a different
    // type.
    EXPECT_THROW(GetLinearlyInterpolatedValue(std::vector<float>{4.0f}, 0.5f), std::out_of_range);
    EXPECT_THROW(GetLinearlyInterpolatedValue(std::vector<float>{}, 0.5f), std::out_of_range);
    EXPECT_THROW(GetLinearlyInterpolatedValue(std::vector<float>{}, 1.0f), std::out_of_range);
}

TEST(Clamp, KeepsValuesInRange)
{
    EXPECT_EQ(Tavrin::Clamp(-3, 0, 9), 0);
    EXPECT_EQ(Tavrin::Clamp(12, 0, 9), 9);
    EXPECT_EQ(Tavrin::Clamp(4, 0, 9), 4);
}

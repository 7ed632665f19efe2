/*
 * Checks the strand point operations of CurveManipulator and the free functions beside it on small
 * strands whose results can be worked out by hand. A manipulator is built on the caller's vector
 * and changes that vector in place, so each test edits a copy and keeps the untouched strand for
 * the lengths to restore. Weights belong to the points after the root: weights[0] goes with
 * points[1], which makes them one shorter than the points.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "hair/curvemanipulator.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

// Gives count points at z = i * spacing, so there is one segment fewer than points: Line(5, 1.0f)
// is 4 long. A count of zero gives an empty strand.
std::vector<Vector3> Line(int32_t count, float spacing)
{
    std::vector<Vector3> points;
    for (int32_t i = 0; i < count; ++i)
        points.emplace_back(0.0f, 0.0f, spacing * static_cast<float>(i));
    return points;
}

// Starting at 1 keeps i - 1 in range and gives 0 for an empty or single-point strand.
float PathLength(const std::vector<Vector3>& points)
{
    float length = 0.0f;
    for (size_t i = 1; i < points.size(); ++i)
        length += Geometry::Distance(points[i], points[i - 1]);
    return length;
}

// Reads original at the same indices without a check, so it must have at least as many points as
// the strand under test. A failure prints the index of the segment's end point.
void ExpectSegmentLengths(const std::vector<Vector3>& points, const std::vector<Vector3>& original, float tolerance)
{
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_NEAR(Geometry::Distance(points[i], points[i - 1]), Geometry::Distance(original[i], original[i - 1]),
                    tolerance)
            << i;
}

TEST(CurveManipulator, TwoPointStrand)
{
    std::vector<Vector3> points = {{0, 0, 0}, {0, 0, 3}};
    const std::vector<Vector3> original = {{0, 0, 0}, {0, 0, 1}};
    CurveManipulator manipulator(points);
    const std::vector<float> weights = {1.0f};
    // With only a root and a tip there is no inner point to relax or redistribute, so the tip must
    // still be at z = 3 until the restore pulls it to 1.
    manipulator.Relax(1.0f, 0, 1.0f, weights);
    manipulator.DistributeEvenly();
    EXPECT_EQ(points[1], Vector3(0, 0, 3));
    manipulator.RestoreSegmentLengths(original);
    EXPECT_EQ(points[1], Vector3(0, 0, 1));
}

TEST(CurveManipulator, DisplaceAndRestoreKeepRootAndLengths)
{
    const std::vector<Vector3> original = Line(6, 1.0f);
    const std::vector<float> weights = {0.0f, 0.2f, 0.5f, 1.0f, 1.0f};
    for (int32_t mode : {0, 1, 3}) {
        // A fresh copy for each mode, so no mode starts from the result of the one before.
        std::vector<Vector3> points = original;
        CurveManipulator manipulator(points);
        manipulator.Displace(weights, Vector3(1, 0, 0), 2.0f);
        EXPECT_EQ(points[1], original[1]);
        // points[4] has weight 1 and takes the full move of 1 * 2 along X, while points[1] has
        // weight 0 and stays exactly where it was.
        EXPECT_EQ(points[4], Vector3(2, 0, 4));
        manipulator.ApplyLengthMode(original, weights, mode);
        EXPECT_EQ(points[0], original[0]);
        ExpectSegmentLengths(points, original, 1e-4f);
    }
}

TEST(CurveManipulator, PinnedRestoreKeepsTheMostWeightedPoint)
{
    const std::vector<Vector3> original = Line(5, 1.0f);
    std::vector<Vector3> points = original;
    const std::vector<float> equal = {1, 1, 1, 1};
    CurveManipulator(points).Displace(equal, Vector3(0, 1, 0), 1.0f);
    std::vector<Vector3> pinned = points;
    CurveManipulator(pinned).ApplyLengthMode(original, equal, 1);
    // All weights equal: the second point is pinned; its backward pass has nothing to do.
    std::vector<Vector3> fromRoot = points;
    CurveManipulator(fromRoot).RestoreSegmentLengths(original);
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(Geometry::Distance(pinned[i], fromRoot[i]), 0.0f, 1e-5f);
}

TEST(CurveManipulator, PreserveTotalLengthExtendsTheLastSegment)
{
    const std::vector<Vector3> original = Line(5, 1.0f);
    // The strand starts 2 long against the original 4, so the missing 2 must be added without
    // moving the root.
    std::vector<Vector3> points = Line(5, 0.5f);
    PreserveTotalLengthOfPoints(original, points, true);
    EXPECT_NEAR(PathLength(points), 4.0f, 1e-4f);
    EXPECT_EQ(points[0], original[0]);
    for (const Vector3& p : points)
        EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[2]));
}

TEST(CurveManipulator, PreserveTotalLengthSurvivesCollapsedSegments)
{
    const std::vector<Vector3> original = Line(4, 1.0f);
    // All four points coincide, so no segment has a direction to extend along; the result must
    // still hold no NaN or infinity.
    std::vector<Vector3> points(4, Vector3(0, 0, 0));
    PreserveTotalLengthOfPoints(original, points, true);
    for (const Vector3& p : points)
        EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
    // Three points against four: differing counts are refused with an exception.
    std::vector<Vector3> shorter = Line(3, 1.0f);
    EXPECT_THROW(PreserveTotalLengthOfPoints(original, shorter, false), std::logic_error);
}

TEST(CurveManipulator, DistributeEvenlySpacesAlongThePath)
{
    // The path is 3 long with three segments, so the inner points go from z = 0.1 and 0.2 to 1 and
    // 2.
    std::vector<Vector3> points = {{0, 0, 0}, {0, 0, 0.1f}, {0, 0, 0.2f}, {0, 0, 3}};
    DistributeStrandPointsEvenly(points);
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_NEAR(points[i][2], static_cast<float>(i), 1e-5f);
}

TEST(CurveManipulator, RelaxKindsRespectWeights)
{
    std::vector<Vector3> points = {{0, 0, 0}, {1, 0, 1}, {0, 0, 2}, {1, 0, 3}, {0, 0, 4}};
    const std::vector<Vector3> before = points;
    // Only points[2] has a weight. Kind 3 leaves the others alone, while kind 0 below moves
    // points[1] although its weight is 0.
    const std::vector<float> weights = {0, 1, 0, 0};
    CurveManipulator(points).Relax(1.0f, 3, 10.0f, weights);
    EXPECT_EQ(points[1], before[1]);
    EXPECT_EQ(points[3], before[3]);
    EXPECT_NE(points[2], before[2]);
    std::vector<Vector3> all = before;
    CurveManipulator(all).Relax(1.0f, 0, 10.0f, weights);
    EXPECT_NEAR(all[1][0], 0.0f, 1e-6f);  // pulled onto the chord of its neighbours
}

TEST(CurveManipulator, MoveWithLengthPreservationInSteps)
{
    const std::vector<Vector3> original = Line(6, 1.0f);
    const std::vector<float> weights = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    std::vector<Vector3> points = original;
    MoveStrandPoints(points, weights, Vector3(4, 0, 0), false, true, 4, 1.0f, false);
    ExpectSegmentLengths(points, original, 1e-4f);
    // Guards against a length restore that simply drags the tip back to where it began.
    EXPECT_GT(points[5][0], 1.0f);
    std::vector<Vector3> kept = original;
    MoveStrandPoints(kept, weights, Vector3(4, 0, 0), true, true, 2, 1.0f, true);
    EXPECT_NEAR(PathLength(kept), 5.0f, 1e-3f);
    std::vector<Vector3> smoothed = {{0, 0, 0}, {1, 0, 1}, {0, 0, 2}, {1, 0, 3}};
    const std::vector<Vector3> unsmoothed = smoothed;
    SmoothStrandPoints(smoothed, std::vector<float>{1, 1, 1}, 1.0f, true, 5.0f);
    ExpectSegmentLengths(smoothed, unsmoothed, 1e-3f);
}

TEST(CurveManipulator, ResampleForwardKeepsSegmentLengths)
{
    const std::vector<Vector3> original = Line(5, 1.0f);
    // The last segment is 5 long where the original has 1, so the tip has to come back along the
    // path.
    std::vector<Vector3> points = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 8, 0}};
    ResampleStrandPointsForward(original, points);
    ExpectSegmentLengths(points, original, 1e-4f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

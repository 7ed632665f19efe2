/*
 * Checks three geometry helpers against values worked out by hand: segment-plane intersection,
 * point-to-segment distance and the rotation matrix around an axis. Ordinary inputs sit beside
 * degenerate ones, such as a segment lying in the plane, a segment of zero length and a zero
 * angle.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "operators/generators/hairfromguidesgeometry.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

TEST(HairFromGuidesGeometry, SegmentPlaneIntersection)
{
    const Vector3 planePoint(0.0f, 0.0f, 1.0f), normal(0.0f, 0.0f, 1.0f);
    // The result is 1 for a single hit, 2 for a segment lying in the plane and 0 for no hit.
    struct Case {
        Vector3 a, b;
        int32_t result;
        Vector3 out;
    };
    const Case cases[] = {
        {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 2.0f), 1, Vector3(0.0f, 0.0f, 1.0f)},
        {Vector3(1.0f, 2.0f, 0.0f), Vector3(1.0f, 2.0f, 1.0f), 1, Vector3(1.0f, 2.0f, 1.0f)},  // touches at b
        {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.999f), 0, Vector3(7.0f)},              // t just above 1
        {Vector3(0.0f, 0.0f, 1.0f), Vector3(3.0f, 1.0f, 1.0f), 2, Vector3(7.0f)},                // in the plane
        {Vector3(0.0f, 0.0f, 2.0f), Vector3(3.0f, 1.0f, 2.0f), 0, Vector3(7.0f)},                // parallel, off it
    };
    for (const Case& c : cases) {
        // Starts at 7 so that the cases with result 0 or 2 show that the output is left unwritten.
        Vector3 out(7.0f);
        EXPECT_EQ(Kavrilon::IntersectSegmentWithPlane(c.a, c.b, planePoint, normal, out), c.result);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], c.out[i], 1e-6f);
    }
}

TEST(HairFromGuidesGeometry, DistanceToSegment)
{
    const Vector3 s(0.0f, 0.0f, 0.0f), e(2.0f, 0.0f, 0.0f);
    // The nearest point is clamped to e, leaving the offset (1, 4, 0) and so the square root of
    // 17.
    EXPECT_FLOAT_EQ(GetDistanceToSegment(Vector3(3.0f, 4.0f, 0.0f), s, e), std::sqrt(17.0f));  // beyond e
    EXPECT_FLOAT_EQ(GetDistanceToSegment(Vector3(-3.0f, 4.0f, 0.0f), s, e), 5.0f);            // before s
    EXPECT_FLOAT_EQ(GetDistanceToSegment(Vector3(1.0f, 0.0f, 3.0f), s, e), 3.0f);             // beside
    EXPECT_FLOAT_EQ(GetDistanceToSegment(Vector3(0.0f, 3.0f, 4.0f), s, s), 5.0f);             // zero length
}

TEST(HairFromGuidesGeometry, RotationMatrixIsTheTransposedRotation)
{
    const Matrix33 identity = GetRotationMatrixAroundAxis(Vector3(0.0f, 0.0f, 1.0f), 0.0f);
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(identity[i], Matrix33::Identity()[i]);
    // A quarter turn puts -1 at index 1 and +1 at index 3; the opposite turn would swap them, so
    // this fixes the sign convention.
    const Matrix33 r = GetRotationMatrixAroundAxis(Vector3(0.0f, 0.0f, 1.0f), 1.5707963f);
    const float expected[9] = {0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(r[i], expected[i], 1e-6f) << i;
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

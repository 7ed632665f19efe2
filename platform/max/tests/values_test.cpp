/*
 * Checks the value types against answers worked out by hand, exactly where the arithmetic allows
 * it and within a tolerance where trigonometry or inversion rounds. The transform tests rest on
 * one convention: points are row vectors, so the left factor of a product acts first, and
 * quaternions are held to that order through the matrices they make. No test shares state with
 * another. Within the bit array and container tests, though, each step works on what the last one
 * left, so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/max/values/array.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/quat.h"
#include "platform/max/values/tab.h"

namespace {

TEST(Interval, IntersectionAndMembership)
{
    struct Case {
        Interval a, b, expected;
    };
    // An overlap keeps the later start and the earlier end: 0..15 with 10..20 gives 10..15.
    // Disjoint inputs would give the reversed 10..5 by that rule, and must compare equal to NEVER
    // instead.
    const Case cases[] = {
        {FOREVER, Interval(10, 20), Interval(10, 20)},
        {Interval(0, 15), Interval(10, 20), Interval(10, 15)},
        {Interval(0, 5), Interval(10, 20), NEVER},
        {NEVER, FOREVER, NEVER},
        {Interval(TIME_NegInfinity, 0), Interval(-5, 5), Interval(-5, 0)},
    };
    for (const Case& c : cases) {
        // The operator changes its left side, so a copy keeps c.a intact for the failure message.
        Interval got = c.a;
        got &= c.b;
        EXPECT_EQ(got, c.expected) << c.a.Start() << ".." << c.a.End() << " & " << c.b.Start() << ".." << c.b.End();
    }
    EXPECT_TRUE(FOREVER.InInterval(TIME_NegInfinity));
    EXPECT_FALSE(NEVER.InInterval(0));
    // Both ends belong to the interval, so one of zero length still holds its single tick.
    EXPECT_TRUE(Interval(3, 3).InInterval(3));
    EXPECT_EQ(TIME_TICKSPERSEC, 4800);
    // 4800 / 160 is 30 frames a second; the check fails if anything run earlier has changed the
    // frame rate.
    EXPECT_EQ(GetTicksPerFrame(), 160);
}

TEST(Matrix3, RowVectorConventionAndInverse)
{
    // p * M: rotate about z by 90 degrees, then translate.
    Matrix3 m = RotateZMatrix(static_cast<float>(M_PI / 2));
    // Sets the offset without turning it: (1, 0, 0) rotates to (0, 1, 0), then moves to (10, 1,
    // 0).
    m.SetTrans(Point3(10.0f, 0.0f, 0.0f));
    const Point3 p = Point3(1.0f, 0.0f, 0.0f) * m;
    EXPECT_NEAR(p.x, 10.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
    // A * B applies A first.
    const Matrix3 ab = TransMatrix(Point3(1, 0, 0)) * ScaleMatrix(Point3(2, 2, 2));
    // The origin moves to (1, 0, 0) and is then doubled; scaling first would leave it at (1, 0,
    // 0).
    EXPECT_EQ(Point3(0, 0, 0) * ab, Point3(2, 0, 0));
    const Matrix3 inverse = Inverse(m);
    const Point3 back = p * inverse;
    EXPECT_NEAR(back.x, 1.0f, 1e-5f);
    EXPECT_NEAR(back.y, 0.0f, 1e-5f);
    EXPECT_TRUE((m * inverse).Equals(Matrix3(), 1e-5f));
}

// The z row points from the target back to the viewer, so the view looks down negative z. The x
// row is up cross z and the y row z cross x, which squares up a slanted up vector: (1, 1, 0)
// against z (0, 0, 1) gives x along (1, -1, 0).
TEST(Matrix3, FromToUpLooksFromTheFirstPointAtTheSecond)
{
    struct Case {
        Point3 from, to, up;
        Point3 x, y, z;
    };
    const Case cases[] = {
        {Point3(1, 2, 3), Point3(1, 2, 0), Point3(0, 1, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)},
        {Point3(0, 0, 0), Point3(5, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(0, 0, 1), Point3(-1, 0, 0)},
        // An up vector off the perpendicular still gives an orthonormal frame.
        {Point3(0, 0, 0), Point3(0, 0, -2), Point3(1, 1, 0), Point3(0.7071068f, -0.7071068f, 0.0f), Point3(0.7071068f, 0.7071068f, 0.0f),
         Point3(0, 0, 1)},
    };
    for (const Case& c : cases) {
        Matrix3 m;
        m.SetFromToUp(c.from, c.to, c.up);
        EXPECT_NEAR((m.GetRow(0) - c.x).Length(), 0.0f, 1e-6f);
        EXPECT_NEAR((m.GetRow(1) - c.y).Length(), 0.0f, 1e-6f);
        EXPECT_NEAR((m.GetRow(2) - c.z).Length(), 0.0f, 1e-6f);
        EXPECT_EQ(m.GetTrans(), c.from);
    }
}

TEST(Quat, MatrixRoundTripAndComposition)
{
    const Quat q = Quat::FromAngleAxis(Point3(0, 0, 1), static_cast<float>(M_PI / 2));
    Matrix3 m;
    q.MakeMatrix(m);
    EXPECT_TRUE(m.Equals(RotateZMatrix(static_cast<float>(M_PI / 2)), 1e-6f));
    const Quat back(m);
    // A quaternion and its negation are the same rotation, so the matrix may give back either. The
    // size of w and the product z * w are equal for both.
    EXPECT_NEAR(std::fabs(back.w), std::fabs(q.w), 1e-6f);
    EXPECT_NEAR(back.z * back.w, q.z * q.w, 1e-6f);
    // a * b rotates by a first, like matrices.
    const Quat x = Quat::FromAngleAxis(Point3(1, 0, 0), 0.7f);
    Matrix3 mx, mq, mxq;
    x.MakeMatrix(mx);
    q.MakeMatrix(mq);
    (x * q).MakeMatrix(mxq);
    EXPECT_TRUE(mxq.Equals(mx * mq, 1e-5f));
}

TEST(Box3, TransformedBoxHoldsTheCorners)
{
    Box3 box(Point3(-1, -1, -1), Point3(1, 1, 1));
    const Box3 moved = box * RotateZMatrix(static_cast<float>(M_PI / 4));
    // The corner (1, -1) turns to (sqrt 2, 0), so the new box must be wider than the old one.
    EXPECT_NEAR(moved.pmax.x, std::sqrt(2.0f), 1e-5f);
    EXPECT_TRUE((Box3() * Matrix3()).IsEmpty());
}

TEST(BitArray, SizesReadsAndSetOperations)
{
    BitArray bits(40);
    bits.Set(3);
    bits.Set(39);
    bits.Set(40);  // outside: ignored
    EXPECT_EQ(bits.NumberSet(), 2);
    EXPECT_EQ(bits[40], 0);
    EXPECT_EQ(bits[-1], 0);
    // The second argument keeps the bits that still fit: 3 stays, 39 is dropped.
    bits.SetSize(10, 1);
    EXPECT_EQ(bits[3], 1);
    EXPECT_EQ(bits.NumberSet(), 1);
    bits.Set(9);
    bits.SetSize(5, 1);
    EXPECT_EQ(bits.NumberSet(), 1) << "bit 9 is past the new size";
    // Growing again would expose stale bits 9 and 39 if the earlier shrinks had only lowered the
    // size.
    bits.SetSize(50, 1);
    EXPECT_EQ(bits[39], 0) << "bits beyond a shrink must not come back";
    EXPECT_EQ(bits[9], 0) << "bits beyond a shrink must not come back";
    bits.SetAll();
    EXPECT_EQ(bits.NumberSet(), 50);
    // Also fails if the complement sets spare storage bits past the 50th and counts them.
    EXPECT_EQ((~bits).NumberSet(), 0);
    BitArray other(50);
    other.Set(7);
    BitArray cleared(50);
    cleared |= other;
    EXPECT_EQ(cleared, other);
    bits.SetSize(20);
    EXPECT_EQ(bits.NumberSet(), 0) << "resizing without keep clears";
}

TEST(Containers, CheckedIndexingThrowsTheHostTexts)
{
    Tab<int> tab;
    int values[] = {1, 2, 3};
    tab.Append(3, values);
    tab.Delete(0, 1);
    EXPECT_EQ(tab.Count(), 2);
    EXPECT_EQ(tab[0], 2);
    try {
        // Index 2 equals the count after the deletion, though the table held three elements
        // before, so the check must follow the current count.
        tab[2];
        // Reached only when nothing was thrown; it also ends the test at once.
        FAIL();
    } catch (const MaxSDK::OutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Invalid index passed into a Max SDK Tab::operator[]");
    }
    try {
        tab.Addr(-1);
        FAIL();
    } catch (const MaxSDK::OutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Invalid index passed into a Max SDK Tab::Addr(const INT_PTR i)");
    }
    MaxSDK::Array<int> array(2);
    try {
        array[2];
        FAIL();
    } catch (const MaxSDK::OutOfRangeException& e) {
        // The whole text is compared, and it differs from the wording Tab uses.
        EXPECT_STREQ(e.what(), "Argument index out of bounds, passed into a MaxSDK::Array::operator[]");
    }
}

}  // namespace

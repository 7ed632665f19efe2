/*
 * Pins down the box template for one, two and three dimensions and for float, double and int
 * coordinates, mostly with small boxes whose results can be worked out by hand. Much of it
 * concerns emptiness: a canonical empty box has inverted limits, while flat or disjoint boxes are
 * empty with other corners. Calls outside the valid range are run under a CheckRecorder, which
 * collects the reported expression and routine name, and the fallback result is checked beside
 * them. The last test covers the two scalar interpolation functions.
 */
#include "geometry/native/box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "checkrecorder.h"

using namespace Tavrin::Geometry;
using Tavrin::Testing::CheckRecorder;

namespace {
using Box2f = Box<2, float>;
using Box3f = Box<3, float>;
using V2 = Vector2;
using V3 = Vector3;
using Box1i = Box<1, int>;
using Box1f = Box<1, float>;
using Box3i = Box<3, int>;
using P1 = Matrix<1, 1, int>;
using P2i = Matrix<2, 1, int>;

Box2f Rect(float x0, float y0, float x1, float y1) { return Box2f(V2(x0, y0), V2(x1, y1)); }

// The canonical empty box has its limits inverted, with the largest value as min and its negative
// as max. The first point added then replaces both without a special case.
template <int N, class T>
void ExpectCanonicalEmpty(const Box<N, T>& box)
{
    EXPECT_TRUE(box.empty());
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(box.min()[i], std::numeric_limits<T>::max());
        EXPECT_EQ(box.max()[i], -std::numeric_limits<T>::max());
    }
}
}  // namespace

TEST(Box, DefaultIsTheCanonicalEmptyBox)
{
    ExpectCanonicalEmpty(Box3f());
    ExpectCanonicalEmpty(Box3i());
    ExpectCanonicalEmpty(Box<1, double>());
    // The negated maximum, one above the smallest int, so the integer box mirrors its limits as
    // the float box does.
    EXPECT_EQ(Box3i().max()[0], -2147483647);
    EXPECT_EQ(Box3f().min()[2], 3.4028235e38f);
}

TEST(Box, EmptinessVolumeAndGrowth)
{
    // One axis without extent makes the whole box empty, here y, and the volume is then 0.
    EXPECT_TRUE(Box3f(V3(0, 0, 0), V3(1, 0, 1)).empty());
    EXPECT_EQ(Box3f(V3(0, 0, 0), V3(1, 0, 1)).volume(), 0.0f);
    EXPECT_EQ(Box3f(V3(0, 0, 0), V3(1, 2, 3)).volume(), 6.0f);
    EXPECT_EQ(Box1i(P1(2), P1(5)).volume(), 3);

    Box3f box;
    box.extend(V3(1, 2, 3));
    EXPECT_EQ(box.min(), V3(1, 2, 3));
    EXPECT_EQ(box.max(), V3(1, 2, 3));
    // A box around a single point has real corners but no extent, so it still counts as empty.
    EXPECT_TRUE(box.empty());
    // The NaN leaves x as it was, while y and z of the same point still extend the box.
    box.extend(V3(NAN, 5, 0));
    EXPECT_EQ(box.min(), V3(1, 2, 0));
    EXPECT_EQ(box.max(), V3(1, 5, 3));

    Box3f grown(V3(0, 0, 0), V3(1, 1, 1));
    // Adding the canonical empty box changes nothing, since its min is above and its max below
    // every ordinary coordinate.
    grown.extend(Box3f());
    EXPECT_EQ(grown.max(), V3(1, 1, 1));
    grown.extend(Box3f(V3(-1, 0, 0), V3(0.5f, 2, 1)));
    EXPECT_EQ(grown.min(), V3(-1, 0, 0));
    EXPECT_EQ(grown.max(), V3(1, 2, 1));
    // A scalar moves each side outwards by that amount, so every extent grows by twice as much.
    grown.expand(1.0f);
    EXPECT_EQ(grown.min(), V3(-2, -1, -1));
    // With a box, its min is subtracted from min and its max added to max: (-2, -1, -1) becomes
    // (-3, -2, -2), and (2, 3, 2) becomes (4, 5, 4).
    grown.expand(Box3f(V3(1, 1, 1), V3(2, 2, 2)));
    EXPECT_EQ(grown.min(), V3(-3, -2, -2));
    EXPECT_EQ(grown.max(), V3(4, 5, 4));
}

TEST(Box, IntersectClipsAndMayLeaveANonCanonicalEmptyBox)
{
    Box2f a = Rect(0, 0, 2, 2);
    a.intersect(Rect(1, 1, 3, 3));
    EXPECT_EQ(a.min(), V2(1, 1));
    EXPECT_EQ(a.max(), V2(2, 2));

    // Disjoint boxes keep the larger min and the smaller max, which leaves min above max. Code
    // that looks for an empty result should ask empty() and not compare with the default box.
    Box2f b = Rect(0, 0, 2, 2);
    b.intersect(Rect(3, 3, 4, 4));
    EXPECT_EQ(b.min(), V2(3, 3));
    EXPECT_EQ(b.max(), V2(2, 2));
    EXPECT_TRUE(b.empty());

    Box2f c = Rect(0, 0, 2, 2);
    c.intersect(Box2f());
    ExpectCanonicalEmpty(c);
}

TEST(Box, CornersCentresAndDimensions)
{
    const Box3f box(V3(0, 0, 0), V3(1, 2, 3));
    // Each bit of the index picks min or max on one axis, the highest bit standing for x. In three
    // dimensions 5 is 101, giving max x, min y and max z; in two, 2 is 10, giving max x and min y.
    EXPECT_EQ(box.corner(5), V3(1, 0, 3));
    EXPECT_EQ(box.corner(0), box.min());
    EXPECT_EQ(box.corner(7), box.max());
    // Bits beyond the dimension are ignored, so 13 names the same corner as 5.
    EXPECT_EQ(box.corner(8 + 5), V3(1, 0, 3));
    EXPECT_EQ(Rect(0, 0, 1, 1).corner(2), V2(1, 0));
    EXPECT_EQ(Box3f::cornerCount(), 8);
    EXPECT_EQ(Box2f::cornerCount(), 4);
    EXPECT_EQ(box.size(), V3(1, 2, 3));
    EXPECT_EQ(box.center(), V3(0.5f, 1, 1.5f));

    // The middle is -1.5, and integer division cuts it towards zero.
    EXPECT_EQ(Box1i(P1(-3), P1(0)).center()[0], -1);
    Box1i setDim(P1(0), P1(4));
    // The centre 2 is kept and half of 3 is 1 in integers, so the box becomes 1 to 3.
    setDim.setDim(0, 3);
    EXPECT_EQ(setDim.min()[0], 1);
    EXPECT_EQ(setDim.max()[0], 3);
    // The flag tells whether the second argument is the full size or the half size: 3 as a full
    // size gives 5 - 1 to 5 + 1, as a half size 5 - 3 to 5 + 3.
    EXPECT_EQ(Box1i(P1(5), P1(3), true).min()[0], 4);
    EXPECT_EQ(Box1i(P1(5), P1(3), true).max()[0], 6);
    EXPECT_EQ(Box1i(P1(5), P1(3), false).min()[0], 2);
    EXPECT_EQ(Box1i(P1(5), P1(3), false).max()[0], 8);

    Box3f resized = box;
    // Only y changes: its centre 1 stays and the new extent 4 gives -1 to 3.
    resized.setDim(1, 4.0f);
    EXPECT_EQ(resized.min(), V3(0, -1, 0));
    EXPECT_EQ(resized.max(), V3(1, 3, 3));

    // When two axes tie, the lower index is returned.
    EXPECT_EQ(Box3f(V3(0, 0, 0), V3(2, 5, 5)).maxDimIndex(), 1);
    EXPECT_EQ(Box3f(V3(0, 0, 0), V3(2, 5, 2)).minDimIndex(), 0);
    EXPECT_EQ(Box1f().maxDimIndex(), 0);
}

TEST(Box, DimensionBeyondNIsReportedAndZero)
{
    const Box3f box(V3(0, 0, 0), V3(1, 2, 3));
    EXPECT_EQ(box.depth(), 3.0f);
    // One recorder each: the manager counts a later report from the same check as a repeat.
    {
        CheckRecorder recorder;
        // Axis 3 is one past the last, so the call reports the failed check and returns 0.
        EXPECT_EQ(box.dim(3), 0.0f);
        ASSERT_EQ(recorder.checks.size(), 1u);
        EXPECT_EQ(recorder.checks[0].expression, "coord < N");
        EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::Box<3,float>::dim");
    }
    {
        CheckRecorder recorder;
        // depth() and height() go through dim(), so that is the routine named in the report when a
        // box has too few axes.
        EXPECT_EQ(Rect(0, 0, 1, 1).depth(), 0.0f);
        ASSERT_EQ(recorder.checks.size(), 1u);
        EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::Box<2,float>::dim");
    }
    {
        CheckRecorder recorder;
        EXPECT_EQ(Box1i().height(), 0);
        ASSERT_EQ(recorder.checks.size(), 1u);
        EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::Box<1,int>::dim");
    }
}

TEST(Box, MovesAndSplits)
{
    Box2f box = Rect(0, 0, 4, 4);
    Box2f lower, upper;
    box.split(0, 1.0f, lower, upper);
    EXPECT_EQ(lower.max(), V2(1, 4));
    EXPECT_EQ(upper.min(), V2(1, 0));
    EXPECT_EQ(upper.max(), V2(4, 4));
    // There is no axis 7, so nothing is cut and the whole box comes back.
    box.split(7, 1.0f, lower, upper);
    EXPECT_EQ(lower.min(), box.min());
    EXPECT_EQ(lower.max(), box.max());
    EXPECT_EQ(upper.max(), box.max());

    // moveTo places the min corner and setCenter the middle; both keep the size.
    box.moveTo(V2(10, 20));
    EXPECT_EQ(box.min(), V2(10, 20));
    EXPECT_EQ(box.max(), V2(14, 24));
    box.setCenter(V2(0, 0));
    EXPECT_EQ(box.min(), V2(-2, -2));
    box.translate(V2(1, 1));
    EXPECT_EQ(box.max(), V2(3, 3));
}

TEST(Box, ContainmentIsClosedAndRejectsNan)
{
    const Box2f box = Rect(0, 0, 1, 1);
    EXPECT_TRUE(box.contains(V2(1, 1)));
    EXPECT_TRUE(box.contains(V2(0, 0.5f)));
    // Comparisons with NaN are false, so a point with a NaN coordinate is not contained.
    EXPECT_FALSE(box.contains(V2(NAN, 0.5f)));
    EXPECT_FALSE(box.contains(V2(1.0001f, 0.5f)));
    EXPECT_TRUE(box.contains(Rect(0, 0, 1, 0.5f)));
    EXPECT_FALSE(box.contains(Rect(0, 0, 2, 0.5f)));
    EXPECT_TRUE(Tavrin::Geometry::InRange(1.0f, 1.0f, 2.0f));
    EXPECT_FALSE(Tavrin::Geometry::InRange(NAN, 0.0f, 1.0f));
    EXPECT_FALSE(Tavrin::Geometry::InRange(2.5, 0.0, 1.0));
}

TEST(Box, PlanarTests)
{
    const Box2f unit = Rect(0, 0, 1, 1);
    // A point beyond a corner sets two bits, one for each side it lies beyond. Opposite corners
    // share none: 9 is 8 + 1 and 6 is 4 + 2.
    EXPECT_EQ(unit.outCode(V2(-1, 5)), 9);
    EXPECT_EQ(unit.outCode(V2(2, -1)), 6);
    EXPECT_EQ(unit.outCode(V2(0.5f, 0.5f)), 0);
    // A trivial-rejection test: this segment passes above the corner (0, 1) and still may intersect.
    EXPECT_TRUE(unit.mayIntersectSegment(V2(-1, 0.5f), V2(0.5f, 2)));
    // Both ends lie to the left of the box, which is enough to rule the segment out.
    EXPECT_FALSE(unit.mayIntersectSegment(V2(-1, 0), V2(-2, 3)));

    // Boxes that only share an edge overlap, in keeping with closed containment.
    EXPECT_TRUE(unit.overlaps(Rect(1, 0, 2, 1)));
    EXPECT_FALSE(unit.overlaps(Rect(1.5f, 0, 2, 1)));
    EXPECT_FALSE(unit.overlaps(Rect(0, -3, 1, -2)));

    struct Case {
        V2 p;
        bool inside;
    } cases[] = {{{0.2f, 0.2f}, true}, {{0.9f, 0.9f}, false}, {{-0.1f, 0.2f}, false}, {{0.4f, 0.5f}, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(Box2f::isInsideTriangle(c.p, V2(0, 0), V2(1, 0), V2(0, 1)), c.inside);
        EXPECT_EQ(Box2f::isInsideTriangle(c.p, V2(0, 0), V2(0, 1), V2(1, 0)), c.inside);  // either winding
    }
    using Box2i = Box<2, int>;
    EXPECT_TRUE(Box2i::isInsideTriangle(P2i(1, 1), P2i(0, 0), P2i(4, 0), P2i(0, 4)));

    EXPECT_TRUE(unit.overlaps(V2(0.5f, 0.5f), V2(3, 3), V2(3, 4)));   // a corner inside
    EXPECT_TRUE(unit.overlaps(V2(-1, -1), V2(5, -1), V2(-1, 5)));     // the triangle covers the box
    EXPECT_TRUE(unit.overlaps(V2(-1, 0.5f), V2(2, 0.5f), V2(0.5f, 9))); // edges cross
    EXPECT_FALSE(unit.overlaps(V2(2, 2), V2(3, 2), V2(2, 3)));
}

TEST(Box, SlabTestHandlesNegativeDirections)
{
    const Box3f box(V3(1, 1, 1), V3(2, 2, 2));
    auto ray = [](V3 origin, V3 direction) {
        Box3f::Ray r{origin, direction, {}};
        // The slab test reads the reciprocals, so they have to be filled in. A zero component
        // becomes infinity: an origin between the two planes then gets an unbounded interval on
        // that axis, and one beside them gets no hit.
        for (int i = 0; i < 3; ++i)
            r.reciprocalDirection[i] = 1.0f / direction[i];
        return r;
    };
    struct Case {
        V3 origin, direction;
        bool hit;
        float distance;
    } cases[] = {
        {{0, 1.5f, 1.5f}, {1, 0, 0}, true, 1.0f},
        {{3, 1.5f, 1.5f}, {-1, 0, 0}, true, 1.0f},   // the swapped slab terms matter here
        {{3, 3, 3}, {-1, -1, -1}, true, 1.0f},
        {{3, 1.5f, 1.5f}, {1, 0, 0}, false, 0.0f},    // pointing away
        {{0, 5, 1.5f}, {1, 0, 0}, false, 0.0f},       // passes beside the box
        {{1.5f, 1.5f, 1.5f}, {0, 0, -1}, true, -0.5f}, // starts inside
    };
    for (const Case& c : cases) {
        // A start value that no case expects, so a hit that fails to write the distance is
        // noticed.
        float distance = -99.0f;
        EXPECT_EQ(box.intersects(ray(c.origin, c.direction), 0.0f, 10.0f, &distance), c.hit)
            << fmt::format("{} {}", c.origin, c.direction);
        // The distance is that of the entry point and may lie before f0: the ray starting inside
        // enters at -0.5.
        if (c.hit) {
            EXPECT_FLOAT_EQ(distance, c.distance);
        }
    }
    EXPECT_FALSE(box.intersects(ray({0, 1.5f, 1.5f}, {1, 0, 0}), 0.0f, 0.5f));  // the box lies beyond f1

    CheckRecorder recorder;
    // Reversed limits are reported and count as a miss, although this ray would meet the box at 1.
    EXPECT_FALSE(box.intersects(ray({0, 1.5f, 1.5f}, {1, 0, 0}), 2.0f, 1.0f));
    ASSERT_EQ(recorder.checks.size(), 1u);
    EXPECT_EQ(recorder.checks[0].expression, "f0 <= f1");
    EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::Box<3,float>::intersects");
}

TEST(Box, TransformedBoxBoundsTheTransformedCorners)
{
    const Box3f box(V3(0, 0, 0), V3(1, 2, 3));
    // The quarter turn maps (x, y) to (-y, x), so y from 0 to 2 becomes x from -2 to 0, and the
    // translation then moves that to 8 to 10.
    Matrix34 m = Matrix34::RotationZ(3.14159265f / 2);
    m.SetTranslation(V3(10, 0, 0));
    const Box3f moved = m * box;
    EXPECT_NEAR(moved.min()[0], 8.0f, 1e-5f);
    EXPECT_NEAR(moved.max()[0], 10.0f, 1e-5f);
    EXPECT_NEAR(moved.min()[1], 0.0f, 1e-5f);
    EXPECT_NEAR(moved.max()[1], 1.0f, 1e-5f);
    EXPECT_EQ(moved.max()[2], 3.0f);
    // An empty box stays canonical, with no trace of the translation by 10.
    ExpectCanonicalEmpty(m * Box3f());

    const Box<3, double> wide = Matrix<3, 4, double>(m) * Box<3, double>(Matrix<3, 1, double>(0.0), Matrix<3, 1, double>(1.0));
    EXPECT_NEAR(wide.min()[0], 9.0, 1e-6);
}

TEST(Box, Formatting)
{
    EXPECT_EQ(fmt::format("{}", Box3f(V3(0, 0, 0), V3(1, 2, 3))), "[[0, 0, 0], [1, 2, 3]]");
    // The format specification applies to each number, not to the box as a whole.
    EXPECT_EQ(fmt::format("{:.1f}", Rect(0, 0, 1, 2)), "[[0.0, 0.0], [1.0, 2.0]]");
}

TEST(ScalarInterpolation, LinearAndSmooth)
{
    EXPECT_EQ(LinearInterpolate(2.0f, 4.0f, 0.5f), 3.0f);
    EXPECT_EQ(SmoothInterpolate(0.0f, 1.0f, 0.5f), 0.5f);
    // The smooth form weights t as t * t * (3 - 2t): 0.0625 * 2.5 = 0.15625, below the linear
    // 0.25, while 0.5 and 1 map to themselves.
    EXPECT_EQ(SmoothInterpolate(0.0f, 1.0f, 0.25f), 0.15625f);
    EXPECT_EQ(SmoothInterpolate(3.0f, 5.0f, 1.0f), 5.0f);
}

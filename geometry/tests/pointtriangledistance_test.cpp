/*
 * Checks the float squared distance from a point to a triangle in two ways: against hand-worked
 * points, and against a slower reference that repeats the work in double for random and degenerate
 * triangles. The reference takes the smallest edge distance, then the plane distance if the
 * perpendicular foot falls inside. The returned s and t are checked by rebuilding the nearest
 * point from them. SameSide gets a few direct cases, including a line of zero length.
 */
#include "geometry/native/pointtriangledistance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Tavrin::Geometry;

namespace {

struct D3 {
    double x, y, z;
};
D3 ToD(const Vector3& v) { return {v.x(), v.y(), v.z()}; }
D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 Add(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 Mul(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double DotD(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 CrossD(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Projects p onto the line through a and b, clamps u to the segment and measures from there. With
// p = (3, 0, 0), a = (0, 0, 0) and b = (2, 0, 0), u is 6 / 4 = 1.5, clamps to 1, and the result is
// 1. Coincident ends give l = 0, so u stays 0 and no division happens.
double SegmentDistance2(D3 p, D3 a, D3 b)
{
    const D3 e = Sub(b, a);
    const double l = DotD(e, e);
    double u = l > 0 ? DotD(Sub(p, a), e) / l : 0.0;
    u = std::clamp(u, 0.0, 1.0);
    const D3 q = Sub(Add(a, Mul(e, u)), p);
    return DotD(q, q);
}

// Independent reference in double: the foot on the plane when it lies inside, else the nearest edge.
double ReferenceDistance2(const Vector3& pf, const Vector3& af, const Vector3& bf, const Vector3& cf)
{
    const D3 p = ToD(pf), a = ToD(af), b = ToD(bf), c = ToD(cf);
    double best = std::min({SegmentDistance2(p, a, b), SegmentDistance2(p, b, c), SegmentDistance2(p, c, a)});
    const D3 n = CrossD(Sub(b, a), Sub(c, a));
    const double n2 = DotD(n, n);
    // A triangle without area is no more than its edges, so the edge distances already give the
    // answer.
    if (n2 > 0) {
        // h counts multiples of n, not length, so the squared distance is h * h * n2. For the
        // point (0.5, 0.5, 3) below, n = (0, 0, 4), h = 12 / 16 = 0.75 and 0.5625 * 16 = 9.
        const double h = DotD(Sub(p, a), n) / n2;
        const D3 foot = Sub(p, Mul(n, h));
        // Each weight is the signed area opposite one corner, measured along n, so the winding of
        // the triangle does not matter.
        const double wa = DotD(CrossD(Sub(b, foot), Sub(c, foot)), n);
        const double wb = DotD(CrossD(Sub(c, foot), Sub(a, foot)), n);
        const double wc = DotD(CrossD(Sub(a, foot), Sub(b, foot)), n);
        if (wa >= 0 && wb >= 0 && wc >= 0)
            best = std::min(best, h * h * n2);
    }
    return best;
}

}  // namespace

TEST(PointTriangleDistance, CornersAndInterior)
{
    const Vector3 v0(0, 0, 0), v1(2, 0, 0), v2(0, 2, 0);
    struct Case {
        Vector3 point;
        float distance, s, t;
    } cases[] = {
        {v0, 0, 0, 0},
        {v1, 0, 1, 0},
        {v2, 0, 0, 1},
        {{0.5f, 0.5f, 3}, 9, 0.25f, 0.25f},
        {{3, 3, 0}, 8, 0.5f, 0.5f},         // beyond the edge v1 v2, nearest point (1, 1, 0)
        {{5, -1, 0}, 10, 1, 0},             // past v1: n >= m
        {{-1, 5, 0}, 10, 0, 1},             // past v2: n <= 0
        {{-1, -1, 0}, 2, 0, 0},             // outside both edges at v0, d >= 0: t from the v0 v2 edge
        {{-1, 1, 0}, 1, 0, 0.5f},
    };
    for (const Case& c : cases) {
        // No valid parameter is -7, so an output left unwritten fails the checks.
        float s = -7, t = -7;
        EXPECT_NEAR(GetSquaredDistanceToTriangle(c.point, v0, v1, v2, s, t), c.distance, 1e-5f) << fmt::format("{}", c.point);
        EXPECT_NEAR(s, c.s, 1e-6f) << fmt::format("{}", c.point);
        EXPECT_NEAR(t, c.t, 1e-6f) << fmt::format("{}", c.point);
        EXPECT_NEAR(GetSquaredDistanceToTriangle(c.point, v0, v1, v2), c.distance, 1e-5f);
    }
}

// Random triangles of every shape, including coincident and collinear corners, against the reference;
// the returned parameters must name a point of the triangle at the returned distance.
TEST(PointTriangleDistance, AgreesWithReferenceOnRandomTriangles)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    std::uniform_real_distribution<float> far(-5.0f, 5.0f);
    std::uniform_int_distribution<int> shape(0, 7);
    const auto randomPoint = [&] { return Vector3(coordinate(rng), coordinate(rng), coordinate(rng)); };
    int thin = 0;
    for (int i = 0; i < 20000; ++i) {
        Vector3 v0 = randomPoint(), v1 = randomPoint(), v2 = randomPoint();
        // Kinds 0 and 7 keep the random triangle. Kind 5 puts v2 on the line through v0 and v1,
        // possibly beyond either end, and kind 6 makes a sliver about 2.4e-4 off the middle of the
        // edge.
        const int kind = shape(rng);
        if (kind == 1)
            v1 = v2 = v0;
        else if (kind == 2)
            v1 = v0;
        else if (kind == 3)
            v2 = v1;
        else if (kind == 4)
            v2 = v0;
        else if (kind == 5)
            v2 = v0 + (v1 - v0) * std::uniform_real_distribution<float>(-1.5f, 2.5f)(rng);
        else if (kind == 6)
            v2 = v0 + (v1 - v0) * 0.5f + Vector3(1e-4f, -1e-4f, 2e-4f);
        thin += kind >= 1 && kind <= 6;
        const Vector3 p(far(rng), far(rng), far(rng));
        float s, t;
        const float d = GetSquaredDistanceToTriangle(p, v0, v1, v2, s, t);
        const double reference = ReferenceDistance2(p, v0, v1, v2);
        // Float error grows with the squared lengths involved, so the tolerance does too: at a
        // squared distance of 100 it is 2.2e-3.
        const double tolerance = 2e-4 + 2e-5 * static_cast<double>((v0 - p).LengthSquared());
        ASSERT_TRUE(std::isfinite(d)) << "kind " << kind;
        ASSERT_GE(d, 0.0f);
        ASSERT_NEAR(d, reference, tolerance) << "kind " << kind << " at " << i;
        ASSERT_GE(s, -1e-4f);
        ASSERT_GE(t, -1e-4f);
        ASSERT_LE(s + t, 1.0f + 1e-4f);
        const Vector3 nearest = v0 + (v1 - v0) * s + (v2 - v0) * t;
        // A small shift e of the nearest point changes the squared distance by about 2 * distance
        // * e, hence the extra term in the square root.
        ASSERT_NEAR((nearest - p).LengthSquared(), reference, tolerance + 1e-3 * std::sqrt(reference))
            << "kind " << kind << " at " << i;
    }
    // Six of the eight kinds count as thin, about 15000 of the 20000 triangles.
    EXPECT_GT(thin, 10000);
}

TEST(SameSide, SidesOfTheLine)
{
    const Vector3 b(0, 0, 0), c(1, 0, 0);
    EXPECT_TRUE(SameSide(Vector3(0.5f, 1, 0), Vector3(3, 2, 0), b, c));
    EXPECT_FALSE(SameSide(Vector3(0.5f, -1, 0), Vector3(3, 2, 0), b, c));
    EXPECT_TRUE(SameSide(Vector3(0.5f, 0, 0), Vector3(3, 2, 0), b, c));  // on the line
    EXPECT_TRUE(SameSide(Vector3(0.5f, -1, 0), Vector3(3, 2, 0), b, b));  // degenerate line
}

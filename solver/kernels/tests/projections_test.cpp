// The cloth, volume and soft-body projections: hand-computed corrections, weightless and rest
// states, degenerate elements, material limits, inversion, and energy gradients against finite
// differences.

#include "solver/kernels/kernels.h"

#include <array>
#include <cmath>
#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace Tavrin::Zelk::PBD::Kernels {
namespace projections_test {

// Put into output arguments before a call. No expected correction has these values, so finding
// them afterwards shows that the kernel left the output alone, and finding zeros shows that it
// cleared it.
const Vector3 kUnwritten = {77.0f, -77.0f, 7.0f};
const Vector3 kZero = {0, 0, 0};

// Compares component by component so that a failure names the axis. A tolerance of 0 demands exact
// equality, which some callers use for outputs that must be precisely zero.
void ExpectVector(const Vector3& got, const Vector3& want, float tolerance, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " [" << i << "]";
}

// Kernels return displacements and do not move the points, so a test that needs the corrected
// positions adds them with this.
Vector3 Plus(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// Covers the two-point distance and the variant that measures from one point to the midpoint of
// two others. They differ at rest: the first still returns true with zero corrections, the second
// returns false and leaves its outputs as they were.
TEST(Projections, DistancesByHand)
{
    Vector3 c0 = kUnwritten, c1 = kUnwritten;
    EXPECT_FALSE(ProjectDistance({0, 0, 0}, 0, {2, 0, 0}, 0, 1, 1, 1, c0, c1));
    EXPECT_EQ(c0, kUnwritten) << "nothing written for two immovable ends";
    // Each case keeps the points at x = 0 and x = 2 with the second weight at 1, and varies the
    // rest.
    struct Case {
        const char* what;
        float w0, restLength, compression, stretch;
        Vector3 c0, c1;
    };
    // The error is split by weight and scaled by one of the two stiffnesses. Stretched: (2 - 1) /
    // (1 + 1) * 1 = 0.5 each, toward one another. Compressed: (2 - 3) / 2 * 0.5 = -0.25, so the
    // ends move apart. With w0 = 0 the second point takes the whole error of 1.
    const Case cases[] = {
        {"stretched", 1, 1, 0.25f, 1, {0.5f, 0, 0}, {-0.5f, 0, 0}},
        {"compressed uses the compression stiffness", 1, 3, 0.5f, 1, {-0.25f, 0, 0}, {0.25f, 0, 0}},
        {"one end fixed", 0, 1, 1, 1, {0, 0, 0}, {-1, 0, 0}},
        {"at rest", 1, 2, 1, 1, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The return value says that the constraint was evaluated, not that something moved, so
        // the case at rest expects true as well.
        EXPECT_TRUE(ProjectDistance({0, 0, 0}, c.w0, {2, 0, 0}, 1, c.restLength, c.compression, c.stretch, c0, c1));
        ExpectVector(c0, c.c0, 1e-6f, c.what);
        ExpectVector(c1, c.c1, 1e-6f, c.what);
    }

    // Midpoint of p1, p2 two below p0; weights w0 + w1/4 + w2/4 = 1.5.
    Vector3 m0 = kUnwritten, m1 = kUnwritten, m2 = kUnwritten;
    // The distance is 2 and the rest length 1, so the multiplier is 1 / 1.5 = 2/3. The single
    // point moves by all of it and the other two by half of it, 1/3 each. The gap closes by 2/3 +
    // 1/3 = 1, exactly the error.
    EXPECT_TRUE(ProjectMidpointDistance({0, 2, 0}, 1, {-1, 0, 0}, 1, {1, 0, 0}, 1, 1, 1, 1, m0, m1, m2));
    ExpectVector(m0, {0, -2.0f / 3.0f, 0}, 1e-6f, "midpoint p0");
    ExpectVector(m1, {0, 1.0f / 3.0f, 0}, 1e-6f, "midpoint p1");
    ExpectVector(m2, {0, 1.0f / 3.0f, 0}, 1e-6f, "midpoint p2");
    // Reset, because the successful call above has written to all three outputs.
    m0 = m1 = m2 = kUnwritten;
    EXPECT_FALSE(ProjectMidpointDistance({0, 2, 0}, 1, {-1, 0, 0}, 1, {1, 0, 0}, 1, 2, 1, 1, m0, m1, m2))
        << "at rest the correction is exactly 0";
    // With no weight anywhere there is nothing to divide the error by, although the distance is
    // wrong here. The check after it covers this call and the one at rest.
    EXPECT_FALSE(ProjectMidpointDistance({0, 2, 0}, 0, {-1, 0, 0}, 0, {1, 0, 0}, 0, 1, 1, 1, m0, m1, m2));
    EXPECT_EQ(m0, kUnwritten);
}

// Each case states the closest point on the triangle by its barycentric weights and lets the test
// derive all four corrections from them. The cases reach the inside, two edges and a triangle
// shrunk to a point, since each needs a different way to find the closest point.
TEST(Projections, PointTriangleDistances)
{
    const Vector3 a = {0, 0, 0}, b = {1, 0, 0}, c = {0, 1, 0};
    // bary weighs the corners t0, t1, t2 and sums to 1; n is the unit direction from the closest
    // point to p, and distance is the length between them.
    struct Case {
        const char* what;
        Vector3 p, t0, t1, t2;
        std::array<float, 3> bary;
        Vector3 n;
        float distance;
    };
    const float r = std::sqrt(0.5f);
    // Beyond the long edge: p = (1.5, 1) projects onto the line from b to c at a quarter of the
    // way, giving (0.75, 0.25) and weights (0, 0.75, 0.25). The offset is (0.75, 0.75), so its
    // length is 0.75 * sqrt(2). With all corners in one place, the weights are expected to be
    // equal thirds.
    const Case cases[] = {
        {"above the inside", {0.25f, 0.25f, 1}, a, b, c, {0.5f, 0.25f, 0.25f}, {0, 0, 1}, 1},
        {"beyond the long edge", {1.5f, 1, 0}, a, b, c, {0, 0.75f, 0.25f}, {r, r, 0}, 0.75f * std::sqrt(2.0f)},
        {"beside a short edge", {-1, 0.5f, 0}, a, b, c, {0.5f, 0, 0.5f}, {-1, 0, 0}, 1},
        {"corners in one place", {0, 0, 1}, a, a, a, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, {0, 0, 1}, 1},
    };
    for (const Case& k : cases) {
        const float rest = 0.5f;
        Vector3 cp, c0, c1, c2;
        ASSERT_TRUE(ProjectPointTriangleDistance(k.p, 1, k.t0, 1, k.t1, 1, k.t2, 1, rest, 1, 1, cp, c0, c1, c2)) << k.what;
        // The point has gradient n and each corner -bary * n, so with unit weights the squares add
        // up to this. Above the inside it is 1 + 0.25 + 0.0625 + 0.0625 = 1.375, and lambda = (1 -
        // 0.5) / 1.375, about 0.364.
        const float wSum = 1 + k.bary[0] * k.bary[0] + k.bary[1] * k.bary[1] + k.bary[2] * k.bary[2];
        const float lambda = (k.distance - rest) / wSum;
        auto times = [&](float s) { return Vector3{s * k.n[0], s * k.n[1], s * k.n[2]}; };
        // The distance is longer than its rest value in every case, so the point moves against n,
        // toward the triangle, and the corners move along n to meet it.
        ExpectVector(cp, times(-lambda), 1e-5f, std::string(k.what) + ": point");
        ExpectVector(c0, times(lambda * k.bary[0]), 1e-5f, std::string(k.what) + ": corner 0");
        ExpectVector(c1, times(lambda * k.bary[1]), 1e-5f, std::string(k.what) + ": corner 1");
        ExpectVector(c2, times(lambda * k.bary[2]), 1e-5f, std::string(k.what) + ": corner 2");
    }
    Vector3 cp = kUnwritten, c0 = kUnwritten, c1 = kUnwritten, c2 = kUnwritten;
    EXPECT_FALSE(ProjectPointTriangleDistance({0.25f, 0.25f, 1}, 0, a, 0, b, 0, c, 0, 0.5f, 1, 1, cp, c0, c1, c2));
    // The point is 1 above the plane and the rest distance is also 1.
    EXPECT_FALSE(ProjectPointTriangleDistance({0.25f, 0.25f, 1}, 1, a, 1, b, 1, c, 1, 1, 1, 1, cp, c0, c1, c2))
        << "at rest";
    // Neither refused call may have touched the output; cp stands for the four of them.
    EXPECT_EQ(cp, kUnwritten);
}

// Works like the point-triangle test, with the closest points given as parameters along the two
// edges. Parallel edges and an edge without length get their own cases because the closest pair is
// then not unique, or the usual 2x2 system for s and t is singular.
TEST(Projections, EdgeEdgeDistances)
{
    // s runs from p0 to p1 and t from p2 to p3, so the closest points are p0 + s (p1 - p0) and p2
    // + t (p3 - p2).
    struct Case {
        const char* what;
        Vector3 p0, p1, p2, p3;
        float s, t;
        Vector3 n;  // from the second edge's point to the first's
        float distance;
    };
    // Overlapping parallels are expected to meet in the middle of the overlap: the edges span x =
    // 0 to 2 and 1 to 3, the overlap is 1 to 2, and its middle 1.5 gives s = 0.75 and t = 0.25.
    // Without an overlap the nearest ends are used. In both such cases p3 is the near end of the
    // second edge, hence t = 1.
    const Case cases[] = {
        {"crossing", {-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, 0.5f, 0.5f, {0, 0, -1}, 1},
        {"parallel and overlapping", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {3, 1, 0}, 0.75f, 0.25f, {0, -1, 0}, 1},
        {"parallel, the second beyond", {0, 0, 0}, {2, 0, 0}, {4, 1, 0}, {3, 1, 0}, 1, 1, {-1 / std::sqrt(2.0f), -1 / std::sqrt(2.0f), 0}, std::sqrt(2.0f)},
        {"parallel, the second before", {0, 0, 0}, {2, 0, 0}, {-3, 1, 0}, {-1, 1, 0}, 0, 1, {1 / std::sqrt(2.0f), -1 / std::sqrt(2.0f), 0}, std::sqrt(2.0f)},
        {"a second edge of no length", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 1, 0}, 0.5f, 0.5f, {0, -1, 0}, 1},
    };
    for (const Case& k : cases) {
        const float rest = 0.5f;
        Vector3 c[4];
        ASSERT_TRUE(ProjectEdgeEdgeDistance(k.p0, 1, k.p1, 1, k.p2, 1, k.p3, 1, rest, 1, 1, c[0], c[1], c[2], c[3]))
            << k.what;
        // Factors of n in the gradient of the distance for each point. For the crossing edges all
        // four have size 0.5, so sum = 1 and lambda = 0.5, and each point moves 0.25. The first
        // edge and the second move toward each other because the signs differ.
        const float g[4] = {1 - k.s, k.s, -(1 - k.t), -k.t};
        const float sum = g[0] * g[0] + g[1] * g[1] + g[2] * g[2] + g[3] * g[3];
        const float lambda = (k.distance - rest) / sum;
        for (int i = 0; i < 4; ++i)
            ExpectVector(c[i], {-lambda * g[i] * k.n[0], -lambda * g[i] * k.n[1], -lambda * g[i] * k.n[2]}, 1e-5f,
                         std::string(k.what) + " " + std::to_string(i));
    }
    // Two calls must refuse and leave these alone: one with no movable point, one where the rest
    // distance of 1 equals the actual one.
    Vector3 c[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
    EXPECT_FALSE(ProjectEdgeEdgeDistance({-1, 0, 0}, 0, {1, 0, 0}, 0, {0, -1, 1}, 0, {0, 1, 1}, 0, 0.5f, 1, 1, c[0],
                                         c[1], c[2], c[3]));
    EXPECT_FALSE(ProjectEdgeEdgeDistance({-1, 0, 0}, 1, {1, 0, 0}, 1, {0, -1, 1}, 1, {0, 1, 1}, 1, 1, 1, 1, c[0],
                                         c[1], c[2], c[3]))
        << "at rest";
    EXPECT_EQ(c[0], kUnwritten);
}

// Checks the direction and rough size of the step rather than exact corrections: the angle is
// measured before and after with code that does not share anything with the kernel.
TEST(Projections, DihedralAnglesMoveTowardTheirRestAngle)
{
    // Two triangles on the edge p2-p3 along x, folded by `fold` out of the flat state.
    auto angleBetweenNormals = [](const Vector3* p) {
        auto sub = [](const Vector3& a, const Vector3& b) { return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
        auto cross = [](std::array<double, 3> a, std::array<double, 3> b) {
            return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        };
        // The shared edge is taken in opposite directions for the two triangles, so both normals
        // point the same way when the pair is flat. The angle is then 0 in the flat state and
        // grows with the fold.
        const auto n1 = cross(sub(p[2], p[0]), sub(p[3], p[0])), n2 = cross(sub(p[3], p[1]), sub(p[2], p[1]));
        const double d = (n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2]) /
                         std::sqrt((n1[0] * n1[0] + n1[1] * n1[1] + n1[2] * n1[2]) * (n2[0] * n2[0] + n2[1] * n2[1] + n2[2] * n2[2]));
        // Rounding can push the cosine slightly outside [-1, 1], where acos returns NaN; hence the
        // clamp. The result is unsigned, so it does not tell which way the pair is folded.
        return std::acos(std::max(-1.0, std::min(1.0, d)));
    };
    for (const float fold : {0.3f, 0.8f}) {
        for (const float rest : {0.0f, 0.5f, 1.2f}) {
            // p1 is the wing at (0.5, -1, 0) turned about the x axis by fold, so the angle before
            // the step equals fold.
            Vector3 p[4] = {{0.5f, 1, 0}, {0.5f, -std::cos(fold), std::sin(fold)}, {0, 0, 0}, {1, 0, 0}};
            const double before = angleBetweenNormals(p);
            Vector3 c[4];
            ASSERT_TRUE(ProjectDihedralAngle(p[0], 1, p[1], 1, p[2], 1, p[3], 1, rest, 0.5f, c[0], c[1], c[2], c[3]));
            for (int i = 0; i < 4; ++i)
                p[i] = Plus(p[i], c[i]);
            const double after = angleBetweenNormals(p);
            // The error must shrink but not vanish. For fold 0.3 and rest 0 the new angle has to
            // lie between 0.06 and 0.3; a kernel that ignored the stiffness of 0.5 and went nearly
            // all the way would fail the lower bound.
            EXPECT_LT(std::fabs(after - rest), std::fabs(before - rest)) << "fold " << fold << " rest " << rest;
            EXPECT_GT(std::fabs(after - rest), 0.2 * std::fabs(before - rest)) << "half the stiffness: part of the way";
        }
    }
    Vector3 p[4] = {{0.5f, 1, 0}, {0.5f, -1, 0.2f}, {0, 0, 0}, {1, 0, 0}};
    Vector3 c[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
    // The edge points still have weight 1 here, so it is the wings alone that make the kernel
    // refuse.
    EXPECT_FALSE(ProjectDihedralAngle(p[0], 0, p[1], 0, p[2], 1, p[3], 1, 0, 1, c[0], c[1], c[2], c[3]))
        << "both wings immovable";
    // p[2] is passed for both ends of the edge, so the triangles have no area and no normals.
    EXPECT_FALSE(ProjectDihedralAngle(p[0], 1, p[1], 1, p[2], 1, p[2], 1, 0, 1, c[0], c[1], c[2], c[3]))
        << "an edge of no length";
    EXPECT_EQ(c[0], kUnwritten);
}

// Besides the step itself, this fixes what each way of doing nothing returns: true with zeros at
// rest, but false when the stiffness in effect is 0, when no point can move, or when there is no
// gradient.
TEST(Projections, TetrahedronVolumes)
{
    // The unit corner tetrahedron: volume 1/6, gradients x, y, z and -(1, 1, 1), sum of squares 6.
    const Vector3 p0 = {0, 0, 0}, p1 = {1, 0, 0}, p2 = {0, 1, 0}, p3 = {0, 0, 1};
    Vector3 c[4];
    ASSERT_TRUE(ProjectTetraVolume(p0, 1, p1, 1, p2, 1, p3, 1, 1.0f / 3.0f, 1, 1, c[0], c[1], c[2], c[3]));
    // The volume is 1/6 short of the rest volume 1/3, and dividing by the sum of squares 6 gives
    // 1/36. Each point moves along its gradient, so the tetrahedron grows.
    const float l = 1.0f / 36.0f;
    ExpectVector(c[0], {-l, -l, -l}, 1e-7f, "p0");
    ExpectVector(c[1], {l, 0, 0}, 1e-7f, "p1");
    ExpectVector(c[2], {0, l, 0}, 1e-7f, "p2");
    ExpectVector(c[3], {0, 0, l}, 1e-7f, "p3");
    // The rest volume now equals the actual one. The call still succeeds, and it has to overwrite
    // the values left by the previous call with zeros.
    ASSERT_TRUE(ProjectTetraVolume(p0, 1, p1, 1, p2, 1, p3, 1, 1.0f / 6.0f, 1, 1, c[0], c[1], c[2], c[3]));
    for (const Vector3& v : c)
        ExpectVector(v, kZero, 1e-7f, "at rest");

    // Inverted (p3 below): the negative-volume stiffness decides.
    for (Vector3& v : c)
        v = kUnwritten;
    // The signed volume is now -1/6. The stiffness after the rest volume is the one for negative
    // volumes: with 0 there the call is refused although the other is 1, and with the two swapped
    // it goes through.
    EXPECT_FALSE(ProjectTetraVolume(p0, 1, p1, 1, p2, 1, {0, 0, -1}, 1, 1.0f / 6.0f, 0, 1, c[0], c[1], c[2], c[3]));
    // Unlike the distance kernels, this one writes zeros before it decides to refuse, so a caller
    // may add the corrections without looking at the result.
    ExpectVector(c[0], kZero, 0, "cleared first");
    EXPECT_TRUE(ProjectTetraVolume(p0, 1, p1, 1, p2, 1, {0, 0, -1}, 1, 1.0f / 6.0f, 1, 0, c[0], c[1], c[2], c[3]));
    EXPECT_FALSE(ProjectTetraVolume(p0, 0, p1, 0, p2, 0, p3, 0, 1, 1, 1, c[0], c[1], c[2], c[3]));
    // With all corners equal each gradient is a cross product of zero vectors, so there is nothing
    // to divide by.
    EXPECT_FALSE(ProjectTetraVolume(p0, 1, p0, 1, p0, 1, p0, 1, 1, 1, 1, c[0], c[1], c[2], c[3])) << "all in one place";
}

// Central differences of f around x, per coordinate of each of the points.
template <int N>
std::array<Vector3, N> NumericGradient(std::array<Vector3, N> x, const std::function<double(const std::array<Vector3, N>&)>& f)
{
    std::array<Vector3, N> g{};
    // A compromise: the error of a central difference falls with h squared, but near 1 floats are
    // about 1e-7 apart, so a much smaller step would lose its digits when added to a coordinate.
    const float h = 1e-3f;
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < 3; ++k) {
            // x is changed in place and put back from this copy. Subtracting h again could leave a
            // rounding error that would shift every later difference.
            const float keep = x[i][k];
            x[i][k] = keep + h;
            const double up = f(x);
            x[i][k] = keep - h;
            const double down = f(x);
            x[i][k] = keep;
            g[i][k] = float((up - down) / (double(2 * h)));
        }
    return g;
}

// A projection of an energy moves particle i by -(E / sum w |g|^2) w_i g_i: with unit weights the
// corrections are parallel to the gradients, and their sizes give E back.
template <int N>
void ExpectEnergyStep(const std::array<Vector3, N>& corrections, const std::array<Vector3, N>& gradient, double energy,
                      const std::string& what)
{
    // The denominator of the step for unit weights only; callers must pass weight 1 for each
    // particle.
    double sum = 0;
    for (const Vector3& g : gradient)
        sum += g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    // Without a gradient the division below would be meaningless. This leaves only the helper, not
    // the test that called it.
    ASSERT_GT(sum, 0) << what;
    // Largest gradient component, used to set one tolerance for all components: 0.2 percent of the
    // largest expected correction, plus 1e-7 so that components expected to be 0 have some room.
    double scale = 0;
    for (const Vector3& g : gradient)
        scale = std::max(scale, double(std::max({std::fabs(g[0]), std::fabs(g[1]), std::fabs(g[2])})));
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(corrections[i][k], -energy / sum * gradient[i][k], 2e-3 * std::fabs(energy) / sum * scale + 1e-7)
                << what << " particle " << i << " [" << k << "]";
}

// First the matrix and the refusal when flat, then the step for a bent pair against an energy
// built from the same matrix Q.
TEST(Projections, QuadraticBendingFollowsItsEnergy)
{
    const std::array<Vector3, 4> rest = {Vector3{0.5f, 1, 0}, {0.4f, -1, 0}, {0, 0, 0}, {1, 0.1f, 0}};
    Matrix4 Q;
    ASSERT_TRUE(PrepareQuadraticBending(rest[0], rest[1], rest[2], rest[3], Q));
    // The energy's gradient equals Q times the positions only if Q is symmetric.
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(Q[j + 4 * k], Q[k + 4 * j]);
    Vector3 c[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
    EXPECT_FALSE(ProjectQuadraticBending(rest[0], 1, rest[1], 1, rest[2], 1, rest[3], 1, Q, 1, c[0], c[1], c[2], c[3]))
        << "flat, as at rest: no energy and no gradient";
    // At rest this kernel returns false and writes nothing, unlike the strain kernels, which
    // return true with zeros.
    EXPECT_EQ(c[0], kUnwritten);

    auto energy = [&](const std::array<Vector3, 4>& p) {
        // Rows and columns of Q start with the edge, p2 and p3, and then take the wings p0 and p1.
        // The points have to be put in that order, or the products would pair the wrong entries.
        const Vector3* x[4] = {&p[2], &p[3], &p[0], &p[1]};
        double e = 0;
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                e += Q[j + 4 * k] * ((*x[j])[0] * (*x[k])[0] + (*x[j])[1] * (*x[k])[1] + (*x[j])[2] * (*x[k])[2]);
        return 0.5 * e;
    };
    // Both wings are lifted out of the plane by different amounts while the edge stays in it, so
    // the pair is truly bent and the case is not symmetric.
    std::array<Vector3, 4> bent = rest;
    bent[1][2] = 0.4f;
    bent[0][2] = 0.1f;
    std::array<Vector3, 4> corrections;
    ASSERT_TRUE(ProjectQuadraticBending(bent[0], 1, bent[1], 1, bent[2], 1, bent[3], 1, Q, 1, corrections[0],
                                        corrections[1], corrections[2], corrections[3]));
    ExpectEnergyStep<4>(corrections, NumericGradient<4>(bent, energy), energy(bent), "bent");
    EXPECT_FALSE(ProjectQuadraticBending(bent[0], 0, bent[1], 0, bent[2], 0, bent[3], 0, Q, 1, c[0], c[1], c[2], c[3]));
}

// Goes from a single stiff component with known numbers, through rest and pure shear, to all
// components at once, where the order in which the kernel treats them affects the result.
TEST(Projections, StrainKernelsByHand)
{
    // The unit right triangle (and corner tetrahedron) stretched to twice its length along x, only
    // the xx stretch stiff: S00 = 4, gradients of p1 (4, 0, 0) and of p0 its negative.
    Matrix2 invTriangle;
    // The rest edges are the coordinate axes, so the inverse is the identity and the deformation
    // gradient is simply the matrix of current edges. That keeps the hand calculation short.
    ASSERT_TRUE(PrepareStrainTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, invTriangle));
    EXPECT_EQ(invTriangle, (Matrix2{1, 0, 0, 1}));
    Matrix3 invTetra;
    ASSERT_TRUE(PrepareStrainTetra({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, invTetra));
    for (const bool normalized : {false, true}) {
        // Plain: lambda = 3 / 32; normalised: 2 sqrt(4) (sqrt(4) - 1) / 32, back to length 1 exactly.
        const float moved = normalized ? 0.5f : 0.375f;
        Vector3 c0, c1, c2, c3;
        EXPECT_TRUE(ProjectStrainTriangle({0, 0, 0}, 1, {2, 0, 0}, 1, {0, 1, 0}, 1, invTriangle, 1, 0, 0, normalized,
                                          false, c0, c1, c2));
        ExpectVector(c0, {moved, 0, 0}, 1e-6f, "triangle p0");
        ExpectVector(c1, {-moved, 0, 0}, 1e-6f, "triangle p1");
        // Exactly zero: p2 does not enter the xx component, and the stiffnesses of the components
        // it does enter are 0.
        ExpectVector(c2, kZero, 0, "triangle p2");
        EXPECT_TRUE(ProjectStrainTetra({0, 0, 0}, 1, {2, 0, 0}, 1, {0, 1, 0}, 1, {0, 0, 1}, 1, invTetra, {1, 0, 0},
                                       {0, 0, 0}, normalized, false, c0, c1, c2, c3));
        ExpectVector(c0, {moved, 0, 0}, 1e-6f, "tetra p0");
        ExpectVector(c1, {-moved, 0, 0}, 1e-6f, "tetra p1");
        ExpectVector(c3, kZero, 0, "tetra p3");
    }

    // At rest every component is already met; a sheared element is straightened toward the rest shape.
    Vector3 c[4];
    EXPECT_TRUE(ProjectStrainTriangle({0, 0, 0}, 1, {1, 0, 0}, 1, {0, 1, 0}, 1, invTriangle, 1, 1, 1, true, true, c[0],
                                      c[1], c[2]));
    for (int i = 0; i < 3; ++i)
        ExpectVector(c[i], kZero, 1e-7f, "triangle at rest");
    EXPECT_TRUE(ProjectStrainTetra({0, 0, 0}, 1, {1, 0, 0}, 1, {0, 1, 0}, 1, {0, 0, 1}, 1, invTetra, {1, 1, 1},
                                   {1, 1, 1}, false, true, c[0], c[1], c[2], c[3]));
    for (int i = 0; i < 4; ++i)
        ExpectVector(c[i], kZero, 1e-7f, "tetra at rest");
    for (const bool normalizeShear : {false, true}) {
        // Only the shear stiffness is set, the last of the three. The edges (1, 0) and (0.4, 1)
        // have the dot product 0.4 to begin with, while a right angle would give 0.
        EXPECT_TRUE(ProjectStrainTriangle({0, 0, 0}, 1, {1, 0, 0}, 1, {0.4f, 1, 0}, 1, invTriangle, 0, 0, 1, false,
                                          normalizeShear, c[0], c[1], c[2]));
        const Vector3 q1 = Plus({1, 0, 0}, c[1]), q2 = Plus({0.4f, 1, 0}, c[2]), q0 = c[0];
        // Dot product of the two corrected edges, which is the shear component because the rest
        // inverse is the identity. The z terms are left out since the element lies in the plane z
        // = 0.
        const float shearAfter = (q1[0] - q0[0]) * (q2[0] - q0[0]) + (q1[1] - q0[1]) * (q2[1] - q0[1]);
        EXPECT_LT(std::fabs(shearAfter), 0.4f * 0.5f) << "shear reduced, normalised " << normalizeShear;
    }

    // Stretched and sheared in every component: the components are met one after another, each on
    // the points the earlier ones corrected, in the order (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
    // Shear stiffness k belongs to component (1,0), (2,0) and (2,1) in turn.
    for (const bool normalize : {false, true}) {
        SCOPED_TRACE(normalize);
        const std::array<Vector3, 3> triangle = {Vector3{0, 0, 0}, {2, 0, 0.3f}, {0.5f, 1.5f, 0}};
        const std::array<float, 3> stiffness = {0.9f, 0.7f, 0.8f};  // xx, xy, yy
        // `all` takes the result of one call with every stiffness set; `sequence` starts at the
        // same points and is advanced by one component per call.
        std::array<Vector3, 3> all, sequence = triangle;
        ASSERT_TRUE(ProjectStrainTriangle(triangle[0], 1, triangle[1], 0.5f, triangle[2], 1, invTriangle, stiffness[0],
                                          stiffness[2], stiffness[1], normalize, normalize, all[0], all[1], all[2]));
        // The array lists xx, xy, yy, the order in which the kernel meets them, while its
        // arguments come as xx, yy, xy. That is why indices 2 and 1 are swapped in both calls.
        for (int component = 0; component < 3; ++component) {
            std::array<float, 3> k = {0, 0, 0};
            k[component] = stiffness[component];
            Vector3 one[3];
            ASSERT_TRUE(ProjectStrainTriangle(sequence[0], 1, sequence[1], 0.5f, sequence[2], 1, invTriangle, k[0], k[2],
                                              k[1], normalize, normalize, one[0], one[1], one[2]));
            for (int i = 0; i < 3; ++i)
                sequence[i] = Plus(sequence[i], one[i]);
        }
        // Corrections computed from the uncorrected points for each component and then summed
        // would miss these positions. The unequal weights also show that each particle's own
        // weight is applied.
        for (int i = 0; i < 3; ++i)
            ExpectVector(Plus(triangle[i], all[i]), sequence[i], 1e-5f, "triangle in sequence");

        const std::array<Vector3, 4> tetra = {Vector3{0, 0, 0}, {1.5f, 0.2f, 0}, {0.3f, 1.4f, 0.1f}, {0.1f, 0.2f, 0.7f}};
        const Vector3 stretch = {0.9f, 0.8f, 0.6f}, shear = {0.7f, 0.5f, 0.4f};
        std::array<Vector3, 4> allTetra, sequenceTetra = tetra;
        ASSERT_TRUE(ProjectStrainTetra(tetra[0], 1, tetra[1], 0.5f, tetra[2], 1, tetra[3], 2, invTetra, stretch, shear,
                                       normalize, normalize, allTetra[0], allTetra[1], allTetra[2], allTetra[3]));
        // (i, j) in row order with the stiffness slot it reads.
        const int order[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
        for (const auto& ij : order) {
            Vector3 kStretch = {0, 0, 0}, kShear = {0, 0, 0};
            // Equal indices select a stretch. For shear, i + j - 1 maps (1,0), (2,0) and (2,1) to
            // slots 0, 1 and 2.
            if (ij[0] == ij[1])
                kStretch[ij[0]] = stretch[ij[0]];
            else
                kShear[ij[0] + ij[1] - 1] = shear[ij[0] + ij[1] - 1];
            Vector3 one[4];
            ASSERT_TRUE(ProjectStrainTetra(sequenceTetra[0], 1, sequenceTetra[1], 0.5f, sequenceTetra[2], 1, sequenceTetra[3],
                                           2, invTetra, kStretch, kShear, normalize, normalize, one[0], one[1], one[2], one[3]));
            for (int i = 0; i < 4; ++i)
                sequenceTetra[i] = Plus(sequenceTetra[i], one[i]);
        }
        for (int i = 0; i < 4; ++i)
            ExpectVector(Plus(tetra[i], allTetra[i]), sequenceTetra[i], 1e-5f, "tetra in sequence");
    }

    // Degenerate rest shapes have no inverse.
    EXPECT_FALSE(PrepareStrainTriangle({0, 0, 0}, {1, 1, 0}, {2, 2, 5}, invTriangle));
    // All four corners lie in the plane z = 0, so the determinant is 0. The triangle above is
    // refused although its last corner has z = 5: its rest shape uses only x and y, where the
    // corners are on one line.
    EXPECT_FALSE(PrepareStrainTetra({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, invTetra));
}

// Orthotropic St. Venant-Kirchhoff energy of a triangle, evaluated independently in double.
double ElasticTriangleEnergy(const std::array<Vector3, 3>& p, float area, const Matrix2& Minv, double Ex, double Ey,
                             double G, double nxy, double nyx)
{
    // D holds the edges from p[2] to p[0] and to p[1]. Minv must have been prepared with the same
    // choice of edges.
    double D[3][2], F[3][2];
    for (int r = 0; r < 3; ++r) {
        D[r][0] = p[0][r] - p[2][r];
        D[r][1] = p[1][r] - p[2][r];
    }
    // F = D * Minv, with the 2x2 inverse stored by columns, so entry (row, column) is at row + 2 *
    // column.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            F[r][c] = D[r][0] * Minv[0 + 2 * c] + D[r][1] * Minv[1 + 2 * c];
    // Green strain, half of F^T F minus the identity. It is 0 for any rigid motion, so turning the
    // triangle costs no energy.
    double E[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            E[i][j] = 0.5 * (F[0][i] * F[0][j] + F[1][i] * F[1][j] + F[2][i] * F[2][j] - (i == j ? 1.0 : 0.0));
    const double d = 1.0 - nxy * nyx;
    const double Sxx = Ex / d * E[0][0] + Ex * nyx / d * E[1][1];
    const double Syy = Ey * nxy / d * E[0][0] + Ey / d * E[1][1];
    const double Sxy = 2.0 * G * E[0][1];
    // Half of stress times strain over the rest area. The shear product counts twice because the
    // xy and yx entries are equal.
    return area * 0.5 * (E[0][0] * Sxx + E[1][1] * Syy + 2.0 * E[0][1] * Sxy);
}

TEST(Projections, ElasticTriangleFollowsItsEnergy)
{
    const std::array<Vector3, 3> rest = {Vector3{0, 0, 0}, {1, 0, 0.2f}, {0.3f, 1, 0}};
    float area;
    Matrix2 Minv;
    ASSERT_TRUE(PrepareElasticTriangle(rest[0], rest[1], rest[2], area, Minv));
    // The edges (1, 0, 0.2) and (0.3, 1, 0) have the cross product (-0.2, 0.06, 1), whose squares
    // sum to 0.04 + 0.0036 + 1 = 1.0436. The rest triangle is tilted on purpose of covering z as
    // well.
    EXPECT_NEAR(area, 0.5 * std::sqrt(1.0436), 1e-6);
    // Reciprocal Poisson ratios (Ex nyx = Ey nxy), so the stress is the energy's derivative.
    const float Ex = 2.0f, Ey = 1.0f, G = 0.5f, nxy = 0.3f, nyx = 0.15f;
    Vector3 c[3];
    EXPECT_FALSE(ProjectElasticTriangle(rest[0], 1, rest[1], 1, rest[2], 1, area, Minv, Ex, Ey, G, nxy, nyx, c[0], c[1], c[2]))
        << "no energy at rest";
    // The first shape moves one corner along x only; the second moves two corners, one of them out
    // of the plane, so shear and both stretches take part.
    for (const std::array<Vector3, 3>& deformed : {std::array<Vector3, 3>{Vector3{0, 0, 0}, {1.3f, 0, 0.2f}, {0.3f, 1, 0}},
                                                   std::array<Vector3, 3>{Vector3{0, 0.1f, 0}, {1, 0, 0.2f}, {0.6f, 0.9f, 0.3f}}}) {
        std::array<Vector3, 3> corrections;
        ASSERT_TRUE(ProjectElasticTriangle(deformed[0], 1, deformed[1], 1, deformed[2], 1, area, Minv, Ex, Ey, G, nxy,
                                           nyx, corrections[0], corrections[1], corrections[2]));
        auto energy = [&](const std::array<Vector3, 3>& p) { return ElasticTriangleEnergy(p, area, Minv, Ex, Ey, G, nxy, nyx); };
        ExpectEnergyStep<3>(corrections, NumericGradient<3>(deformed, energy), energy(deformed), "deformed triangle");
    }
    float degenerateArea;
    EXPECT_FALSE(PrepareElasticTriangle({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, degenerateArea, Minv));
}

// Checks the stress functions against their energy first, then the projection against the same
// energy with converted material values, and finally the limits at which the projection refuses or
// does nothing.
TEST(Projections, ElasticTetrahedronEnergyGradientsAndLimits)
{
    const std::array<Vector3, 4> rest = {Vector3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float volume;
    Matrix3 Minv;
    ASSERT_TRUE(PrepareElasticTetra(rest[0], rest[1], rest[2], rest[3], volume, Minv));
    EXPECT_FLOAT_EQ(volume, 1.0f / 6.0f);
    EXPECT_FALSE(PrepareElasticTetra(rest[0], rest[1], rest[2], {1, 1, 0}, volume, Minv)) << "flat";
    // The refused call above was given the same volume and Minv, so both are prepared anew before
    // anything relies on them.
    ASSERT_TRUE(PrepareElasticTetra(rest[0], rest[1], rest[2], rest[3], volume, Minv));

    // The stress the gradients come from is the derivative of the energy beside it.
    const float mu = 0.7f, lambda = 1.1f;
    const std::array<Vector3, 4> deformed = {Vector3{0, 0, 0.1f}, {1.2f, 0, 0}, {0, 0.9f, 0.1f}, {0.1f, 0, 1.1f}};
    // The deformed element has a positive volume (its determinant is 1.089), so here the variant
    // with inversion handling is compared on an element that is not inverted.
    for (const bool inversion : {false, true}) {
        auto energy = [&](const std::array<Vector3, 4>& p) {
            Matrix3 strain, stress;
            float e;
            (inversion ? StVKTetraStressWithInversion : StVKTetraStress)(p[0], p[1], p[2], p[3], Minv, volume, mu, lambda,
                                                                         strain, stress, e);
            return double(e);
        };
        Matrix3 strain, stress;
        float e;
        (inversion ? StVKTetraStressWithInversion : StVKTetraStress)(deformed[0], deformed[1], deformed[2], deformed[3],
                                                                     Minv, volume, mu, lambda, strain, stress, e);
        std::array<Vector3, 4> g;
        ElasticTetraGradients(volume, Minv, stress, g[0], g[1], g[2], g[3]);
        const std::array<Vector3, 4> numeric = NumericGradient<4>(deformed, energy);
        for (int i = 0; i < 4; ++i)
            ExpectVector(g[i], numeric[i], 2e-3f, inversion ? "with inversion" : "plain");
    }

    // The projection is the energy step of the Lame parameters of E = 1.3, nu = 0.3: mu = 0.5, lambda = 0.75.
    {
        // mu = 1.3 / (2 * 1.3) = 0.5 and lambda = 1.3 * 0.3 / (1.3 * 0.4) = 0.75, which is what
        // the projection has to derive from E and nu.
        auto energy = [&](const std::array<Vector3, 4>& p) {
            Matrix3 strain, stress;
            float e;
            StVKTetraStress(p[0], p[1], p[2], p[3], Minv, volume, 0.5f, 0.75f, strain, stress, e);
            return double(e);
        };
        std::array<Vector3, 4> corrections;
        ASSERT_TRUE(ProjectElasticTetra(deformed[0], 1, deformed[1], 1, deformed[2], 1, deformed[3], 1, volume, Minv, 1.3f,
                                        0.3f, false, corrections[0], corrections[1], corrections[2], corrections[3]));
        ExpectEnergyStep<4>(corrections, NumericGradient<4>(deformed, energy), energy(deformed), "from E and nu");
    }

    // projects is the expected return value and moves says whether some correction is nonzero.
    // They differ for zero stiffness, which is accepted but yields no movement.
    struct Case {
        const char* what;
        float youngsModulus, poissonRatio;
        bool projects, moves;
    };
    // 0.49f is about 0.4900000095, so it already exceeds the limit, while 0.4899999f stays below
    // it. This pair of rows pins the boundary from both sides.
    const Case cases[] = {
        {"a usable material", 1, 0.3f, true, true},
        {"just below the ratio's limit", 1, 0.4899999f, true, true},
        {"0.49 as a float lies above 0.49", 1, 0.49f, false, false},
        {"incompressible", 1, 0.5f, false, false},
        {"a negative ratio", 1, -0.1f, false, false},
        {"no stiffness", 0, 0.3f, true, false},
    };
    for (const Case& c : cases) {
        Vector3 k[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
        EXPECT_EQ(ProjectElasticTetra(deformed[0], 1, deformed[1], 1, deformed[2], 1, deformed[3], 1, volume, Minv,
                                      c.youngsModulus, c.poissonRatio, false, k[0], k[1], k[2], k[3]),
                  c.projects)
            << c.what;
        bool moved = false;
        for (const Vector3& v : k) {
            // Holds for refused materials too: the outputs are zeroed before the material is
            // checked, so stale values cannot be applied by mistake.
            EXPECT_NE(v, kUnwritten) << c.what << ": cleared first";
            moved = moved || v != kZero;
        }
        EXPECT_EQ(moved, c.moves) << c.what;
    }
    // Squeezed below the stretch floor yet not inverted: the flag changes nothing.
    const std::array<Vector3, 4> squeezed = {Vector3{0, 0, 0}, {0.3f, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::array<Vector3, 4> plain, handled;
    ASSERT_TRUE(ProjectElasticTetra(squeezed[0], 1, squeezed[1], 1, squeezed[2], 1, squeezed[3], 1, volume, Minv, 1,
                                    0.3f, false, plain[0], plain[1], plain[2], plain[3]));
    ASSERT_TRUE(ProjectElasticTetra(squeezed[0], 1, squeezed[1], 1, squeezed[2], 1, squeezed[3], 1, volume, Minv, 1,
                                    0.3f, true, handled[0], handled[1], handled[2], handled[3]));
    // Compared for exact equality, not within a tolerance. The x edge is squeezed to 0.3 of its
    // length, yet the volume stays positive, so both flags have to give the same numbers.
    EXPECT_EQ(plain, handled);

    Vector3 k[4];
    // False at rest, where there is neither energy nor gradient, in contrast to the row with zero
    // stiffness above, which returns true.
    EXPECT_FALSE(ProjectElasticTetra(rest[0], 1, rest[1], 1, rest[2], 1, rest[3], 1, volume, Minv, 1, 0.3f, false, k[0],
                                     k[1], k[2], k[3]))
        << "at rest";
    EXPECT_FALSE(ProjectElasticTetra(deformed[0], 0, deformed[1], 0, deformed[2], 0, deformed[3], 0, volume, Minv, 1,
                                     0.3f, false, k[0], k[1], k[2], k[3]));
}

TEST(Projections, InvertedTetrahedraAreRestoredOnlyWithInversionHandling)
{
    const std::array<Vector3, 4> rest = {Vector3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float volume;
    Matrix3 Minv;
    ASSERT_TRUE(PrepareElasticTetra(rest[0], rest[1], rest[2], rest[3], volume, Minv));
    // p3 mirrored through the plane of the others: F is a reflection, whose Green strain is 0.
    const Vector3 mirrored = {0, 0, -1};
    // A sixth of the triple product of the edges from a. It is 1/6 for the rest shape and -1/6 for
    // the mirrored one; the sign tells whether the element is inverted.
    auto signedVolume = [](const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d) {
        const Vector3 u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v = {c[0] - a[0], c[1] - a[1], c[2] - a[2]},
                      w = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        return ((u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2]) / 6;
    };
    Vector3 c[4];
    // F is diag(1, 1, -1), so F^T F is the identity and the strain is 0. The kernel cannot tell
    // this shape from the rest shape and refuses, with cleared outputs.
    EXPECT_FALSE(ProjectElasticTetra(rest[0], 1, rest[1], 1, rest[2], 1, mirrored, 1, volume, Minv, 10, 0.3f, false,
                                     c[0], c[1], c[2], c[3]))
        << "without handling the mirror image has no energy and stays inverted";
    for (const Vector3& v : c)
        EXPECT_EQ(v, kZero);
    // With handling, repeated projections carry the element back through its flat state.
    std::array<Vector3, 4> p = {rest[0], rest[1], rest[2], mirrored};
    EXPECT_LT(signedVolume(p[0], p[1], p[2], p[3]), 0);
    int steps = 0;
    // A flat element counts as not yet restored, hence <=. The limit of 100 steps ends the loop if
    // the element never turns, and the check after it then fails.
    while (signedVolume(p[0], p[1], p[2], p[3]) <= 0 && steps < 100) {
        // Every step on the way must succeed, including any at or near the flat state; a refusal
        // there would leave the element stuck.
        ASSERT_TRUE(ProjectElasticTetra(p[0], 1, p[1], 1, p[2], 1, p[3], 1, volume, Minv, 10, 0.3f, true, c[0], c[1],
                                        c[2], c[3]));
        for (int i = 0; i < 4; ++i)
            p[i] = Plus(p[i], c[i]);
        ++steps;
    }
    EXPECT_GT(signedVolume(p[0], p[1], p[2], p[3]), 0) << steps << " steps";
}

}  // namespace projections_test
}  // namespace Tavrin::Zelk::PBD::Kernels

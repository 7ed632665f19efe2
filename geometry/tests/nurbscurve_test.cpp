/*
 * Checks NURBS curve fitting, evaluation, degree elevation, derivatives and closest-point
 * searches, and the strand smoothing built on the fit. The fit is tested twice: against a separate
 * solution in double with a tolerance, and against the same normal equations written out in float
 * without one. Most other tests first fit a curve to a helix and then use it as input. Two kinds
 * of failure are kept apart: broken preconditions are recorded as checks, while a singular system
 * only returns false. Smoothing must avoid both and leave strands it cannot fit unchanged.
 */
#include "geometry/native/nurbscurve.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "checkrecorder.h"
#include "testshapes.h"
#include "geometry/native/matrixlu.h"

using namespace Tavrin::Geometry;
using Tavrin::Testing::CheckRecorder;
using Tavrin::Testing::ExpectNear;
using Curve = NurbsCurve<3, float>;

namespace {

// Cox-de Boor recursion in double: an independent basis for the reference fit.
double Basis(int i, int p, double u, const std::vector<float>& U)
{
    // Degree 0 is 1 inside its own half-open span and 0 elsewhere, so at a knot only the span to
    // its right counts.
    if (p == 0) {
        // Without this case u = 1 would lie in no span and the whole basis would be 0 there. For
        // knots 0, 0, 0, 0, 1, 1, 1, 1 only i = 3 qualifies, as U[3] is below 1 and U[4] is 1.
        if (u == U.back() && U[static_cast<size_t>(i + 1)] == U.back() && U[static_cast<size_t>(i)] < U.back())
            return 1.0;  // the closed end of the last span
        return (U[static_cast<size_t>(i)] <= u && u < U[static_cast<size_t>(i + 1)]) ? 1.0 : 0.0;
    }
    double a = 0.0, b = 0.0;
    // Repeated knots make these widths 0. Such a term counts as 0 by definition, so the guards
    // below skip it instead of dividing by zero.
    const double d1 = U[static_cast<size_t>(i + p)] - U[static_cast<size_t>(i)];
    const double d2 = U[static_cast<size_t>(i + p + 1)] - U[static_cast<size_t>(i + 1)];
    if (d1 > 0.0)
        a = (u - U[static_cast<size_t>(i)]) / d1 * Basis(i, p - 1, u, U);
    if (d2 > 0.0)
        b = (U[static_cast<size_t>(i + p + 1)] - u) / d2 * Basis(i + 1, p - 1, u, U);
    return a + b;
}

// Needs a count of at least 2, because t divides by count - 1. z rises all the way, so no two
// points coincide, and its squared term makes the spacing uneven.
std::vector<Vector3> Helix(int count, float turns = 1.0f)
{
    std::vector<Vector3> points;
    for (int i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count - 1);
        const float a = 6.2831853f * turns * t;
        points.push_back({std::cos(a), std::sin(a), 2.0f * t + 0.3f * t * t});
    }
    return points;
}


}  // namespace

TEST(NurbsCurve, DefaultCurveIsDegreeZeroWithOnePoint)
{
    const Curve curve;
    EXPECT_EQ(curve.degree(), 0);
    // A single knot, one fewer than control points + degree + 1 = 2, the count that fitted curves
    // have.
    EXPECT_EQ(curve.knots(), std::vector<float>{0.0f});
    ASSERT_EQ(curve.controlPoints().size(), 1u);
    EXPECT_EQ(curve.controlPoints()[0], HomogeneousPoint(0.0f));
    // Evaluation must give the origin here and not NaN.
    EXPECT_EQ(curve.evaluatePoint(0.5f), Vector3(0.0f));
}

TEST(NurbsCurve, ChordLengthParametersAndFittability)
{
    std::vector<float> ub;
    // Returns the total length, 3, and fills ub with the share of it reached at each point: 0, 1/3
    // and 1.
    EXPECT_EQ(parametersByChordLength({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, ub), 3.0f);
    ASSERT_EQ(ub.size(), 3u);
    EXPECT_EQ(ub[0], 0.0f);
    EXPECT_FLOAT_EQ(ub[1], 1.0f / 3.0f);
    EXPECT_EQ(ub[2], 1.0f);

    // With no length to divide by, the parameters fall back to even steps of 1/3, and the returned
    // 0 tells the caller.
    EXPECT_EQ(parametersByChordLength(std::vector<Vector3>(4, Vector3(1, 1, 1)), ub), 0.0f);
    EXPECT_EQ(ub, (std::vector<float>{0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}));

    // Fitting needs at least three points and no two consecutive ones closer than the tolerance; a
    // gap of 0.000005 is already too small.
    struct Case {
        std::vector<Vector3> points;
        bool fittable;
    } cases[] = {
        {{{0, 0, 0}, {1, 0, 0}}, false},
        {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, true},
        {{{0, 0, 0}, {1, 0, 0}, {1, 0.000005f, 0}, {2, 0, 0}}, false},
        {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, true},  // only consecutive points count
        {std::vector<Vector3>(5, Vector3(2, 2, 2)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPolylineFittable(c.points), c.fittable) << c.points.size();
    // Brackets the tolerance: a difference of 0.000005 counts as equal and one of 0.0001 does not.
    EXPECT_TRUE(NearEqualPoints({1, 1, 1}, {1.000005f, 1, 1}));
    EXPECT_FALSE(NearEqualPoints({1, 1, 1}, {1, 1, 1.0001f}));
}

TEST(NurbsCurve, FourPointsMakeOneBezierSegment)
{
    const std::vector<Vector3> Q = {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 1}};
    Curve curve;
    ASSERT_TRUE(curve.leastSquares(Q, 3, 4));
    EXPECT_EQ(curve.degree(), 3);
    // Four control points of degree 3 need 4 + 3 + 1 = 8 knots. The two ends use them all, so
    // there is no interior knot and the curve is one Bezier segment.
    EXPECT_EQ(curve.knots(), (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(curve.controlPoints().front(), HomogeneousPoint(0, 0, 0, 1));
    EXPECT_EQ(curve.controlPoints().back(), HomogeneousPoint(4, 0, 1, 1));
    EXPECT_EQ(curve.evaluate(0.0f), HomogeneousPoint(0, 0, 0, 1));
    EXPECT_EQ(curve.evaluate(1.0f), HomogeneousPoint(4, 0, 1, 1));
    // Four points and four control points: the fit interpolates.
    std::vector<float> ub;
    // A fit without given parameters uses these same chord-length values, so each input point has
    // to reappear at its own ub[i].
    parametersByChordLength(Q, ub);
    for (size_t i = 0; i < Q.size(); ++i)
        ExpectNear(curve.evaluatePoint(ub[i]), Q[i], 1e-4f);
}

TEST(NurbsCurve, FitMatchesAnIndependentLeastSquaresSolution)
{
    std::mt19937 rng(21);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    // Pairs of point count and control point count. The last pair has equally many of both, so
    // that fit has no freedom left over.
    for (const auto& [m, n] : {std::pair{12, 4}, std::pair{20, 8}, std::pair{40, 11}, std::pair{9, 9}}) {
        std::vector<Vector3> Q = Helix(m);
        for (auto& q : Q)
            q += Vector3(noise(rng), noise(rng), noise(rng));
        Curve curve;
        ASSERT_TRUE(curve.leastSquares(Q, 3, n)) << m << " " << n;
        ASSERT_EQ(curve.controlPoints().size(), static_cast<size_t>(n));
        ASSERT_EQ(curve.knots().size(), static_cast<size_t>(n + 4));

        std::vector<float> ub;
        parametersByChordLength(Q, ub);
        const std::vector<float>& U = curve.knots();
        // Interior control points minimise the distance of the interior points, ends fixed.
        Eigen::MatrixXd A(m - 2, n - 2);
        Eigen::MatrixXd B(m - 2, 3);
        for (int i = 1; i < m - 1; ++i) {
            const double u = ub[static_cast<size_t>(i)];
            const double first = Basis(0, 3, u, U), last = Basis(n - 1, 3, u, U);
            for (int j = 1; j < n - 1; ++j)
                A(i - 1, j - 1) = Basis(j, 3, u, U);
            // Moves the known share of the two end points to the right-hand side, which leaves
            // only the interior control points to solve for.
            for (int k = 0; k < 3; ++k)
                B(i - 1, k) = Q[static_cast<size_t>(i)][k] - first * Q[0][k] - last * Q.back()[k];
        }
        // Solves the least squares problem directly by QR, without forming the normal equations,
        // so it shares neither their method nor their loss of precision.
        const Eigen::MatrixXd P = A.colPivHouseholderQr().solve(B);
        for (int j = 1; j < n - 1; ++j) {
            const HomogeneousPoint& cp = curve.controlPoints()[static_cast<size_t>(j)];
            // The fit is not rational: interior control points keep weight 1, so their x, y and z
            // can be compared directly.
            EXPECT_EQ(cp.w(), 1.0f);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(cp[k], P(j - 1, k), 2e-3) << "m " << m << " n " << n << " point " << j;
        }
        // The ends are interpolated up to the rounding of the basis (k * (1 / k) need not be 1).
        EXPECT_NEAR(curve.evaluate(0.0f).w(), 1.0f, 1e-6f);
        ExpectNear(curve.evaluatePoint(0.0f), Q.front(), 1e-6f);
        ExpectNear(curve.evaluatePoint(1.0f), Q.back(), 1e-6f);
    }
}

// The fit written out with dense matrices, as the normal equations are usually stated.
TEST(NurbsCurve, FitEqualsTheDenseNormalEquationsBitForBit)
{
    for (const auto& [m, n] : {std::pair{12, 5}, std::pair{31, 15}, std::pair{8, 8}}) {
        const std::vector<Vector3> Q = Helix(m, 0.7f);
        Curve curve;
        ASSERT_TRUE(curve.leastSquares(Q, 3, n));
        std::vector<float> ub;
        parametersByChordLength(Q, ub);

        const uint32_t rows = static_cast<uint32_t>(m), columns = static_cast<uint32_t>(n);
        MatrixDyn<float> N(rows, columns);
        N(0, 0) = 1.0f;
        N(rows - 1, columns - 1) = 1.0f;
        std::vector<Vector3> Rk(rows);
        for (uint32_t i = 0; i < rows; ++i) {
            // At any parameter only four cubic basis functions can be nonzero, those of control
            // points span - 3 to span, so one row of N gets four entries.
            const int32_t span = curve.knotSpanIndex(ub[i]);
            float basis[4];
            curve.evaluateBasis(ub[i], span, basis);
            for (int j = 0; j < 4; ++j)
                N(i, static_cast<uint32_t>(span - 3 + j)) = basis[j];
            // What is left of each point once the fixed end control points have taken their share.
            Rk[i] = Q[i] - N(i, 0) * Q[0] - N(i, columns - 1) * Q[rows - 1];
        }
        MatrixDyn<float> B(columns - 2, 3);
        for (uint32_t i = 1; i + 1 < columns; ++i) {
            // Adds the rows in ascending order in float. The final comparison is exact, so the
            // order of this sum matters.
            Vector3 sum(0.0f);
            for (uint32_t j = 0; j < rows; ++j)
                sum += N(j, i) * Rk[j];
            for (int k = 0; k < 3; ++k)
                B(i - 1, static_cast<uint32_t>(k)) = sum[k];
        }
        // Drops the first and last row and column, the parts that belong to the fixed ends,
        // leaving rows - 2 by columns - 2.
        const MatrixDyn<float> Nsub = N.get(1, 1, rows - 2, columns - 2);
        MatrixDyn<float> X;
        // Solves (Nsub^T * Nsub) * X = B, with one column of X for each coordinate.
        ASSERT_TRUE(solveSystem(Nsub.transpose() * Nsub, B, X));
        // Equality without a tolerance means that an optimized fit has to perform the same float
        // operations in the same order as this plain version.
        for (uint32_t i = 0; i + 2 < columns; ++i)
            EXPECT_EQ(curve.controlPoints()[i + 1], HomogeneousPoint(X(i, 0), X(i, 1), X(i, 2), 1.0f)) << i;
    }
}

TEST(NurbsCurve, FitPreconditionsAreReported)
{
    const std::vector<Vector3> Q = Helix(10);
    std::vector<float> ub;
    parametersByChordLength(Q, ub);
    // Each case pairs a call that breaks one precondition with the text of the check expected to
    // report it. The lambdas capture nothing, so they convert to the plain function pointer. Other
    // conditions are kept valid where they would interfere: 11 control points come with 11 + 3 + 1
    // = 15 knots, so only n <= Q.size() can fail. Empty points with empty parameters match in size
    // (0 == 0) and therefore fail on the same check.
    struct Case {
        const char* expression;
        bool (*fit)(Curve&, const std::vector<Vector3>&, const std::vector<float>&);
    } cases[] = {
        {"Q.size() > 2", [](Curve& c, const auto& q, const auto&) { return c.leastSquares({q[0], q[1]}, 3, 4); }},
        {"n > 2", [](Curve& c, const auto& q, const auto&) { return c.leastSquares(q, 3, 2); }},
        {"n > 2", [](Curve& c, const auto& q, const auto& u) { return c.leastSquares(q, 3, 2, u); }},
        {"n > 3", [](Curve& c, const auto& q, const auto&) { return c.leastSquares(q, 3, 3); }},
        {"ub.size() == Q.size()",
         [](Curve& c, const auto& q, const auto& u) { return c.leastSquares(q, 3, 5, std::vector<float>(u.begin() + 1, u.end())); }},
        {"ub.size() == Q.size()",
         [](Curve& c, const auto& q, const auto& u) { return c.leastSquares(q, 3, 4, std::vector<float>(u.begin() + 1, u.end()), {0, 0, 0, 0, 1, 1, 1, 1}); }},
        {"knot.size() == n + degC + 1",
         [](Curve& c, const auto& q, const auto& u) { return c.leastSquares(q, 3, 4, u, {0, 0, 0, 0, 1, 1, 1, 1, 1}); }},
        {"n <= Q.size()", [](Curve& c, const auto& q, const auto&) { return c.leastSquares(q, 3, 11); }},
        {"n <= Q.size()", [](Curve& c, const auto&, const auto&) { return c.leastSquares({}, 3, 5, {}); }},
        {"n <= Q.size()",
         [](Curve& c, const auto& q, const auto& u) { return c.leastSquares(q, 3, 11, u, std::vector<float>(15, 0.5f)); }},
    };
    for (const Case& c : cases) {
        // A new recorder for each case makes the count of one mean this call alone: the first
        // broken condition reports and ends the fit.
        CheckRecorder recorder;
        Curve curve;
        EXPECT_FALSE(c.fit(curve, Q, ub)) << c.expression;
        ASSERT_EQ(recorder.checks.size(), 1u) << c.expression;
        EXPECT_EQ(recorder.checks[0].expression, c.expression);
        EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::NurbsCurve<3,float>::leastSquares");
    }
}

TEST(NurbsCurve, SingularNormalEquationsFailTheFit)
{
    // Interior points at only two parameters cannot place three interior control points.
    const std::vector<Vector3> Q = {{0, 0, 0}, {1, 1, 0}, {1.5f, 1, 0}, {3, 1, 1}, {3.5f, 1, 1}, {4, 0, 1}};
    // The interior parameters take only the values 0.25 and 0.75, so the 3x3 system for the
    // interior control points has rank 2 at most.
    const std::vector<float> ub = {0.0f, 0.25f, 0.25f, 0.75f, 0.75f, 1.0f};
    CheckRecorder recorder;
    Curve curve;
    EXPECT_FALSE(curve.leastSquares(Q, 3, 5, ub, {0, 0, 0, 0, 0.5f, 1, 1, 1, 1}));
    // Singular data is no misuse of the interface, so the return value is the only signal.
    EXPECT_TRUE(recorder.checks.empty());
}

TEST(SmoothByNurbsFit, ControlPointCountFollowsSmoothing)
{
    std::mt19937 rng(8);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<Vector3> noisy = Helix(30);
    for (auto& p : noisy)
        p += Vector3(noise(rng), noise(rng), noise(rng));

    // Smoothing 1 fits 4 control points: the points land on that curve.
    std::vector<Vector3> smooth = noisy;
    SmoothByNurbsFit(smooth, 1.0f);
    Curve four;
    // Fitted to the noisy input, not to the smoothed points, as this repeats the fit that
    // smoothing makes internally.
    ASSERT_TRUE(four.leastSquares(noisy, 3, 4));
    // The ends are exactly the input points; evaluating the curve there could be off by rounding.
    EXPECT_EQ(smooth.front(), noisy.front());
    EXPECT_EQ(smooth.back(), noisy.back());
    // Interior points are read at even parameters i / 29 for 30 points, not at the chord-length
    // parameters of the fit. They therefore slide along the curve as well as moving onto it.
    for (size_t i = 1; i + 1 < smooth.size(); ++i)
        EXPECT_EQ(smooth[i], four.evaluatePoint(static_cast<float>(i) / 29.0f));

    // Smoothing 0 uses as many control points as points: a much closer fit than 4.
    std::vector<Vector3> sharp = noisy;
    SmoothByNurbsFit(sharp, 0.0f);
    float sharpError = 0.0f, smoothError = 0.0f;
    for (size_t i = 0; i < noisy.size(); ++i) {
        sharpError += Distance(sharp[i], noisy[i]);
        smoothError += Distance(smooth[i], noisy[i]);
    }
    EXPECT_LT(sharpError, smoothError);
    // With as many control points as points the system may be badly conditioned, so the results
    // are also checked for overflow and NaN.
    for (const auto& p : sharp)
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
}

TEST(SmoothByNurbsFit, LeavesUnfittableStrandsUnchanged)
{
    // Covers the whole test and must still be empty at the end: unsuitable strands are turned away
    // before a fitting precondition can report them.
    CheckRecorder recorder;
    const std::vector<std::vector<Vector3>> strands = {
        {},
        {{0, 0, 0}, {1, 0, 0}},
        {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}},  // three points: four control points would be singular
        {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {2, 0, 0}, {3, 0, 0}},
        std::vector<Vector3>(6, Vector3(1, 2, 3)),
    };
    for (const auto& strand : strands) {
        std::vector<Vector3> points = strand;
        EXPECT_EQ(&SmoothByNurbsFit(points, 0.5f), &points);
        EXPECT_EQ(points, strand);
    }
    std::vector<Vector3> withNan = Helix(12);
    withNan[5].y() = NAN;
    const std::vector<Vector3> nanOriginal = withNan;
    SmoothByNurbsFit(withNan, 0.5f);
    // NaN is unequal to itself, so point 5 is left out of this comparison and its y is tested
    // separately below.
    for (size_t i = 0; i < withNan.size(); ++i)
        EXPECT_TRUE(withNan[i] == nanOriginal[i] || i == 5) << i;
    EXPECT_TRUE(std::isnan(withNan[5].y()));

    std::vector<Vector3> wild = Helix(8);
    const std::vector<Vector3> original = wild;
    // A smoothing below 0 asks for more control points than the 8 points, which leastSquares would
    // report as a failed check. The strand must come back unchanged and without a report.
    SmoothByNurbsFit(wild, -2.0f);  // more control points than points
    EXPECT_EQ(wild, original);
    EXPECT_TRUE(recorder.checks.empty());
}

TEST(NurbsCurve, DegreeElevationKeepsTheShape)
{
    std::vector<HomogeneousPoint> bezier = {{0, 0, 0, 1}, {1, 2, 0, 1}, {3, 2, 1, 1}, {4, 0, 1, 1}};
    Curve curve;
    curve.set(bezier, {0, 0, 0, 0, 1, 1, 1, 1}, 3);
    Curve elevated;
    elevated.copyFrom(curve);
    // Raising the degree by 1 repeats each end knot once more, from four times to five, and takes
    // the segment from four control points to five.
    elevated.elevateDegree(1);
    EXPECT_EQ(elevated.degree(), 4);
    EXPECT_EQ(elevated.controlPoints().size(), 5u);
    EXPECT_EQ(elevated.knots(), (std::vector<float>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
    for (int i = 0; i <= 20; ++i) {
        const float u = static_cast<float>(i) / 20.0f;
        ExpectNear(elevated.evaluatePoint(u), curve.evaluatePoint(u), 1e-5f);
    }

    Curve fitted;
    // Nine cubic control points have 13 knots; eight of them sit at the ends, which leaves five
    // distinct interior ones.
    ASSERT_TRUE(fitted.leastSquares(Helix(25), 3, 9));
    for (int t : {1, 2}) {
        Curve up;
        up.copyFrom(fitted);
        up.elevateDegree(t);
        EXPECT_EQ(up.degree(), 3 + t);
        // Each of the 5 distinct interior knots and both ends gain t in multiplicity.
        EXPECT_EQ(up.knots().size(), fitted.knots().size() + static_cast<size_t>(7 * t));
        // Knots = control points + degree + 1 must survive the elevation. For t = 2 there are 13 +
        // 14 = 27 knots, degree 5 and so 21 control points.
        EXPECT_EQ(up.knots().size(), up.controlPoints().size() + static_cast<size_t>(up.degree()) + 1);
        for (int i = 0; i <= 50; ++i) {
            const float u = static_cast<float>(i) / 50.0f;
            ExpectNear(up.evaluatePoint(u), fitted.evaluatePoint(u), 1e-4f);
        }
    }
    Curve same;
    same.copyFrom(fitted);
    // Elevating by 0 is allowed and must not add control points.
    same.elevateDegree(0);
    EXPECT_EQ(same.controlPoints().size(), fitted.controlPoints().size());
}

TEST(NurbsCurve, DerivativesMatchFiniteDifferences)
{
    Curve curve;
    ASSERT_TRUE(curve.leastSquares(Helix(20), 3, 7));
    std::vector<Vector3> ders;
    for (float u : {0.1f, 0.37f, 0.5f, 0.83f}) {
        // The list is indexed by order and holds one entry more than the highest order asked for;
        // entry 0 is the curve point itself.
        curve.derivatives(u, 2, ders);
        ASSERT_EQ(ders.size(), 3u);
        EXPECT_EQ(ders[0], curve.evaluatePoint(u));
        // Central differences with this step divide by h * h = 1e-6 for the second derivative,
        // which magnifies float rounding about a million times. That is why its tolerance is 2 and
        // not 0.02.
        const float h = 1e-3f;
        const Vector3 first = (curve.evaluatePoint(u + h) - curve.evaluatePoint(u - h)) / (2.0f * h);
        const Vector3 second =
            (curve.evaluatePoint(u + h) - 2.0f * curve.evaluatePoint(u) + curve.evaluatePoint(u - h)) / (h * h);
        ExpectNear(ders[1], first, 2e-2f);
        ExpectNear(ders[2], second, 2.0f);
    }
    // Orders above the degree are still filled in, with zeros, so the list has the requested
    // length of 5 + 1.
    curve.derivatives(0.5f, 5, ders);
    EXPECT_EQ(ders.size(), 6u);
    EXPECT_EQ(ders[4], Vector3(0.0f));  // above the degree

    std::vector<HomogeneousPoint> homogeneous;
    curve.homogeneousDerivatives(0.5f, 1, homogeneous);
    EXPECT_EQ(homogeneous[1].w(), 0.0f);  // all weights are 1
}

TEST(NurbsCurve, SetKnotsNeedsTheMatchingCount)
{
    Curve curve;
    ASSERT_TRUE(curve.leastSquares(Helix(10), 3, 5));
    const std::vector<float> before = curve.knots();
    // Five cubic control points need nine knots. A list of ten is refused and the old knots stay.
    curve.setKnots(std::vector<float>(before.size() + 1, 0.5f));
    EXPECT_EQ(curve.knots(), before);
    std::vector<float> moved = before;
    // Knot 4 is the only interior one, so moving it to 0.4 keeps the order and leaves the domain
    // from 0 to 1.
    moved[4] = 0.4f;
    curve.setKnots(moved);
    EXPECT_EQ(curve.knots(), moved);
    EXPECT_EQ(curve.domainStart(), 0.0f);
    EXPECT_EQ(curve.domainEnd(), 1.0f);
}

TEST(ParaCurve, ParameterSearchesFindTheClosestPoints)
{
    Curve curve;
    ASSERT_TRUE(curve.leastSquares(Helix(30, 0.5f), 3, 8));
    const Vector3 target = curve.evaluatePoint(0.6f);
    // Goes in as the starting parameter and comes back as the parameter that was found.
    float guess = 0.5f;
    const float d = curve.minimumDistanceSquared(target, guess, 1e-10f, -1.0f, 20, 30, -1.0f, -1.0f);
    // The result is a squared distance, so 1e-6 corresponds to 0.001 in length.
    EXPECT_LT(d, 1e-6f);
    EXPECT_NEAR(guess, 0.6f, 1e-2f);

    // z grows along the helix, so each z has one curve point.
    float zGuess = 0.5f;
    const Vector3 atZ = curve.nearestPointByZ(target.z(), zGuess, 1e-10f, -1.0f, 20, 30, -1.0f, -1.0f);
    EXPECT_NEAR(atZ.z(), target.z(), 1e-3f);
    float xGuess = 0.1f;
    // Over half a turn x falls from 1 to -1 and passes 0 once, near the middle, well away from the
    // starting guess of 0.1.
    EXPECT_NEAR(curve.nearestPointByX(0.0f, xGuess, 1e-10f, -1.0f, 20, 30, -1.0f, -1.0f).x(), 0.0f, 1e-3f);
    float yGuess = 0.5f;
    // Half a turn reaches y = 0.5 twice, on the way up and on the way down, so only y is checked
    // and not which of the two points was found.
    EXPECT_NEAR(curve.nearestPointByY(0.5f, yGuess, 1e-10f, -1.0f, 20, 30, -1.0f, -1.0f).y(), 0.5f, 1e-3f);

    // Half a turn: y rises from 0 to 1 and falls back to 0.
    const float highest = curve.coordinateExtremum(false, 1, 1e-5f, 20, 30, 0.0f, 1.0f);
    // Here false asks for the maximum and the index 1 selects y. The call below uses true for the
    // minimum and 0 for x, which reaches -1 at the far end of the half turn.
    EXPECT_NEAR(highest, 1.0f, 2e-2f);
    EXPECT_NEAR(curve.coordinateExtremum(true, 0, 1e-5f, 20, 30, 0.0f, 1.0f), -1.0f, 2e-2f);
}

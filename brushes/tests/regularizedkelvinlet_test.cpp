/*
 * Checks the float RegularizedKelvinlet evaluators against double-precision closed forms and
 * against properties those forms must have. Reference is built from the same Poisson ratio and
 * radius as the object under test, and ExpectNear compares both results element by element.
 * Matrices travel as flat arrays with element (i, j) at i + N * j, an order MatrixFrom carries
 * over unchanged. The other tests work without Reference and pin constants, directions, the
 * multiscale option and the zero-radius centre.
 */
#include "brushes/regularizedkelvinlet.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace Tavrin::Plugins::Kavrilon {
namespace {

using K = RegularizedKelvinlet;
using V2 = K::Vector2;
using V3 = K::Vector3;
using M22 = K::Matrix22;
using M33 = K::Matrix33;

// Double-precision evaluations of the closed forms, written independently of the float code.
struct Reference {
    double a = 1.0 / (4.0 * M_PI);
    double b;
    double eps;
    // Computing b here relies on a being declared first, since members initialize in declaration
    // order. For nu = 0.2, b = a / 3.2, about 0.024868; nu = 1 would divide by zero.
    Reference(double nu, double radius) : b(a / ((1.0 - nu) * 4.0)), eps(radius) {}

    // Regularized distance sqrt(eps^2 + |r|^2). It never drops below eps, so a positive radius
    // keeps every division by rho finite at the centre. For eps = 1 and r = (0.3, -0.4, 0.5) it is
    // sqrt(1.5), about 1.2247.
    template <size_t N>
    double Rho(const std::array<double, N>& r) const
    {
        double s = eps * eps;
        for (double x : r)
            s += x * x;
        return std::sqrt(s);
    }
    // Computes r^T F r, to which only the symmetric part of F contributes.
    template <size_t N>
    static double DotRFR(const std::array<double, N>& r, const std::array<double, N * N>& f)
    {
        double s = 0.0;
        for (size_t i = 0; i < N; ++i)
            for (size_t j = 0; j < N; ++j)
                s += r[i] * f[i + N * j] * r[j];
        return s;
    }
    // u = alpha F r + beta F^T r + gamma r
    template <size_t N>
    static std::array<double, N> Combine(const std::array<double, N>& r, const std::array<double, N * N>& f,
                                         double alpha, double beta, double gamma)
    {
        // Must start at zero because the inner loop accumulates into it.
        std::array<double, N> u{};
        for (size_t i = 0; i < N; ++i) {
            for (size_t j = 0; j < N; ++j)
                u[i] += alpha * f[i + N * j] * r[j] + beta * f[j + N * i] * r[j];
            u[i] += gamma * r[i];
        }
        return u;
    }
    // Isotropic diagonal plus b / rho^3 times r r^T. At r = 0 only the diagonal remains and
    // reduces to (1.5 a - b) / eps, the centre value the constants test expects as 1 / (c *
    // radius).
    std::array<double, 9> Grab3(const std::array<double, 3>& r) const
    {
        const double rho = Rho(r);
        std::array<double, 9> k{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                k[i + 3 * j] = (i == j ? (a - b) / rho + a * eps * eps / (2 * std::pow(rho, 3)) : 0.0) +
                               b / std::pow(rho, 3) * r[i] * r[j];
        return k;
    }
    // The 2D kernel has a logarithm where the 3D one has 1 / rho, so scaling r and eps together by
    // s adds 2 (b - a) ln(s) to the diagonal. At r = 0 with eps = 1 the logarithm is zero and the
    // diagonal is a.
    std::array<double, 4> Grab2(const std::array<double, 2>& r) const
    {
        const double rho = Rho(r);
        std::array<double, 4> k{};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                k[i + 2 * j] = (i == j ? 2 * (b - a) * std::log(rho) + a * eps * eps / (rho * rho) : 0.0) +
                               2 * b / (rho * rho) * r[i] * r[j];
        return k;
    }
    // The bracketed terms are the cross product q x r, and the negative factor reverses it.
    std::array<double, 3> Twist3(const std::array<double, 3>& r, const std::array<double, 3>& q) const
    {
        const double rho = Rho(r);
        const double s = -a * (1 / std::pow(rho, 3) + 1.5 * eps * eps / std::pow(rho, 5));
        return {s * (q[1] * r[2] - q[2] * r[1]), s * (q[2] * r[0] - q[0] * r[2]), s * (q[0] * r[1] - q[1] * r[0])};
    }
    // Matches the direction of Twist3 for q = (0, 0, tau): the sign is already folded into (r[1],
    // -r[0]), so the factor here is positive.
    std::array<double, 2> Twist2(const std::array<double, 2>& r, double tau) const
    {
        const double rho = Rho(r);
        const double s = 2 * a * tau * (1 / (rho * rho) + eps * eps / std::pow(rho, 4));
        return {s * r[1], -s * r[0]};
    }
    // The factor a - 2b is zero at nu = 0.5, where b = a / 2, so the whole displacement vanishes
    // there.
    std::array<double, 3> Scale3(const std::array<double, 3>& r, double sc) const
    {
        const double rho = Rho(r);
        const double s = (a - 2 * b) * (1 / std::pow(rho, 3) + 1.5 * eps * eps / std::pow(rho, 5)) * sc;
        return {s * r[0], s * r[1], s * r[2]};
    }
    // Uses a - b rather than a - 2b, which leaves a / 2 at nu = 0.5 and keeps the 2D result
    // nonzero.
    std::array<double, 2> Scale2(const std::array<double, 2>& r, double sc) const
    {
        const double rho = Rho(r);
        const double s = 2 * (a - b) * (1 / (rho * rho) + eps * eps / std::pow(rho, 4)) * sc;
        return {s * r[0], s * r[1]};
    }
    // The zero beta leaves out F^T r, so a nonsymmetric F also checks that the float code
    // multiplies by F and not by its transpose.
    std::array<double, 3> Pinch3(const std::array<double, 3>& r, const std::array<double, 9>& f) const
    {
        const double rho = Rho(r);
        return Combine<3>(r, f, (2 * b - a) / std::pow(rho, 3) - 1.5 * a * eps * eps / std::pow(rho, 5), 0.0,
                          -3 * b / std::pow(rho, 5) * DotRFR<3>(r, f));
    }
    std::array<double, 2> Pinch2(const std::array<double, 2>& r, const std::array<double, 4>& f) const
    {
        const double rho = Rho(r);
        return Combine<2>(r, f, (4 * b - 2 * a) / (rho * rho) - 2 * a * eps * eps / std::pow(rho, 4), 0.0,
                          -4 * b / std::pow(rho, 4) * DotRFR<2>(r, f));
    }
    // Adds the transpose and trace terms that Pinch3 lacks. With F = identity the terms collapse
    // to minus Scale3 for sc = 1, which is a handy check when editing the coefficients.
    std::array<double, 3> Affine3(const std::array<double, 3>& r, const std::array<double, 9>& f) const
    {
        const double rho = Rho(r);
        const double trace = f[0] + f[4] + f[8];
        return Combine<3>(r, f, (b - a) / std::pow(rho, 3) - 1.5 * a * eps * eps / std::pow(rho, 5),
                          b / std::pow(rho, 3),
                          b * trace / std::pow(rho, 3) - 3 * b * DotRFR<3>(r, f) / std::pow(rho, 5));
    }
    std::array<double, 2> Affine2(const std::array<double, 2>& r, const std::array<double, 4>& f) const
    {
        const double rho = Rho(r);
        const double trace = f[0] + f[3];
        return Combine<2>(r, f, 2 * (b - a) / (rho * rho) - 2 * a * eps * eps / std::pow(rho, 4),
                          2 * b / (rho * rho),
                          2 * b * trace / (rho * rho) - 4 * b * DotRFR<2>(r, f) / std::pow(rho, 4));
    }
};

// The tolerance is relative to the largest expected element, so a small element left by
// cancellation is not judged against its own size. The 1e-6 floor applies when everything expected
// is near zero, for example a twist at the centre, and then allows only 2e-11.
template <int R, int C, size_t N>
void ExpectNear(const Geometry::Matrix<R, C, float>& actual, const std::array<double, N>& expected,
                const std::string& what)
{
    static_assert(R * C == N);
    double scale = 1e-6;
    for (double e : expected)
        scale = std::max(scale, std::fabs(e));
    for (size_t i = 0; i < N; ++i)
        EXPECT_NEAR(actual[static_cast<int>(i)], expected[i], 2e-5 * scale) << what << " element " << i;
}

// Copies by flat index, so it depends on the float matrix using the same element order as the
// reference arrays.
M33 MatrixFrom(const std::array<double, 9>& f)
{
    M33 m;
    for (int i = 0; i < 9; ++i)
        m[i] = static_cast<float>(f[static_cast<size_t>(i)]);
    return m;
}

M22 MatrixFrom(const std::array<double, 4>& f)
{
    M22 m;
    for (int i = 0; i < 4; ++i)
        m[i] = static_cast<float>(f[static_cast<size_t>(i)]);
    return m;
}

TEST(RegularizedKelvinlet, MaterialConstantsAndCentreValue)
{
    // The expected constants below correspond to a default Poisson ratio of 0.2.
    K k;
    EXPECT_FLOAT_EQ(k.GetA(), 0.07957747f);
    EXPECT_FLOAT_EQ(k.GetB(), 0.02486796f);
    EXPECT_NEAR(k.GetC(), 10.5822f, 1e-3f);
    for (float radius : {1.0f, 0.25f, 3.0f}) {
        k.SetRadius(radius);
        const M33 centre = k.EvaluateGrabKernel(V3(0.0f));
        // The centre value scales with 1 / radius, and the tolerance is scaled the same way.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(centre(i, j), i == j ? 1.0f / (k.GetC() * radius) : 0.0f, 1e-6f / radius);
    }
    // The loop leaves the radius at 3, so it has to be reset before checking the value for radius
    // 1.
    k.SetRadius(1.0f);
    EXPECT_NEAR(k.EvaluateGrabKernel(V3(0.0f))(0, 0), 0.0945f, 1e-4f);

    // At the top of the allowed range the 3D scale vanishes while the 2D one does not.
    k.SetPoissonRatio(0.5f);
    EXPECT_FLOAT_EQ(k.GetB(), k.GetA() / 2.0f);
    EXPECT_FLOAT_EQ(k.EvaluateScale(V3(0.5f, 0.2f, 0.1f), 1.0f).Length(), 0.0f);
    EXPECT_GT(k.EvaluateScale2d(V2(0.5f, 0.2f), 1.0f).Length(), 0.0f);
}

TEST(RegularizedKelvinlet, PointFormulasMatchReference)
{
    // Neither matrix is symmetric or trace-free (traces 0.8 and -0.1), so swapped indices or a
    // missing trace term change the results.
    const std::array<double, 9> f3 = {0.3, -0.2, 0.7, 0.5, -0.4, 0.1, -0.6, 0.2, 0.9};
    const std::array<double, 4> f2 = {0.3, -0.8, 0.5, -0.4};
    struct Case {
        // Stored as float so that Reference widens exactly the rounded values the setters receive.
        float nu, radius;
        std::array<double, 3> r;
    };
    // The cases cover points inside and far outside the radius, the exact centre, and negative,
    // zero and near-limit Poisson ratios.
    const Case cases[] = {
        {0.2f, 1.0f, {0.3, -0.4, 0.5}},  {0.2f, 0.5f, {2.0, 1.0, -3.0}}, {-0.5f, 2.0f, {0.0, 0.0, 0.0}},
        {0.45f, 0.1f, {0.05, 0.02, -0.01}}, {0.0f, 1.0f, {10.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        K k;
        k.SetPoissonRatio(c.nu);
        k.SetRadius(c.radius);
        const Reference ref(c.nu, c.radius);
        const std::array<double, 2> r2 = {c.r[0], c.r[1]};
        const V3 r(float(c.r[0]), float(c.r[1]), float(c.r[2]));
        const V2 rr(float(c.r[0]), float(c.r[1]));
        const std::string what = "nu " + std::to_string(c.nu) + " radius " + std::to_string(c.radius);
        ExpectNear(k.EvaluateGrabKernel(r), ref.Grab3(c.r), what + " grab");
        ExpectNear(k.EvaluateGrabKernel2d(rr), ref.Grab2(r2), what + " grab 2d");
        ExpectNear(k.EvaluateTwist(r, V3(0.2f, -0.5f, 1.5f)), ref.Twist3(c.r, {0.2, -0.5, 1.5}), what + " twist");
        ExpectNear(k.EvaluateTwist2d(rr, 1.5f), ref.Twist2(r2, 1.5), what + " twist 2d");
        ExpectNear(k.EvaluateScale(r, -0.7f), ref.Scale3(c.r, -0.7), what + " scale");
        ExpectNear(k.EvaluateScale2d(rr, -0.7f), ref.Scale2(r2, -0.7), what + " scale 2d");
        ExpectNear(k.EvaluatePinch(r, MatrixFrom(f3)), ref.Pinch3(c.r, f3), what + " pinch");
        ExpectNear(k.EvaluatePinch2d(rr, MatrixFrom(f2)), ref.Pinch2(r2, f2), what + " pinch 2d");
        ExpectNear(k.EvaluateAffine(r, MatrixFrom(f3)), ref.Affine3(c.r, f3), what + " affine");
        ExpectNear(k.EvaluateAffine2d(rr, MatrixFrom(f2)), ref.Affine2(r2, f2), what + " affine 2d");
    }
}

TEST(RegularizedKelvinlet, DirectionsAndAffineEqualsPinchForSymmetricTraceFree)
{
    K k;
    // Here q x r = z x x = +y, so the negative twist factor must move the point towards -y and
    // leave x at zero.
    const V3 twisted = k.EvaluateTwist(V3(1.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 1.0f));
    EXPECT_LT(twisted.y(), 0.0f);
    EXPECT_FLOAT_EQ(twisted.x(), 0.0f);
    EXPECT_LT(k.EvaluateTwist2d(V2(1.0f, 0.0f), 1.0f).y(), 0.0f);
    const V3 p(0.4f, -0.3f, 0.8f);
    EXPECT_GT(Geometry::Dot(k.EvaluateScale(p, 1.0f), p), 0.0f);
    EXPECT_GT(Geometry::Dot(k.EvaluateScale2d(V2(p.x(), p.y()), 1.0f), V2(p.x(), p.y())), 0.0f);

    // With F = F^T and zero trace, the affine coefficients add up to the pinch one: (b - a) + b =
    // 2b - a in 3D, and twice that in 2D. Changing an entry without its mirror, or the diagonal
    // sum, breaks the equality.
    const M33 f3 = MatrixFrom(std::array<double, 9>{0.5, 0.2, -0.1, 0.2, -0.8, 0.4, -0.1, 0.4, 0.3});
    const M22 f2 = MatrixFrom(std::array<double, 4>{0.6, -0.3, -0.3, -0.6});
    for (const V3& r : {V3(0.3f, -0.4f, 0.5f), V3(2.0f, 0.1f, -1.0f), V3(0.0f, 0.0f, 0.0f)}) {
        const V3 pinch = k.EvaluatePinch(r, f3);
        const V3 affine = k.EvaluateAffine(r, f3);
        const V2 r2(r.x(), r.y());
        const V2 pinch2 = k.EvaluatePinch2d(r2, f2);
        const V2 affine2 = k.EvaluateAffine2d(r2, f2);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(pinch[i], affine[i], 1e-6f);
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(pinch2[i], affine2[i], 1e-6f);
    }
}

TEST(RegularizedKelvinlet, MultiscaleKeepsTheCentreAndCutsTheFarField)
{
    K single;
    K multi;
    multi.SetUseMultiscale(true);
    for (float radius : {1.0f, 0.3f}) {
        single.SetRadius(radius);
        multi.SetRadius(radius);
        const float centre = single.EvaluateGrabKernel(V3(0.0f))(0, 0);
        // The literals give 3.7e-6 in exact arithmetic; the float cancellation of three nearby
        // values adds about as much again.
        EXPECT_NEAR(multi.EvaluateGrabKernel(V3(0.0f))(0, 0), centre, 2e-5f * centre);
        // The direction (0.6, 0, 0.8) has unit length, so the point lies exactly ten radii out.
        const V3 far = V3(0.6f, 0.0f, 0.8f) * (10.0f * radius);
        const float farDiagonal = single.EvaluateGrabKernel(far)(0, 0);
        const M33 farMulti = multi.EvaluateGrabKernel(far);
        // Every element is held against the single-scale diagonal, because the single-scale
        // entries that mix y with x or z are zero here and would give no usable bound.
        for (int i = 0; i < 9; ++i)
            EXPECT_LT(std::fabs(farMulti[i]), 1e-3f * farDiagonal) << "radius " << radius << " element " << i;
    }
}

// With radius and r both zero, rho is zero, and the plain formulas would give 0 / 0 or log(0). The
// exact comparisons require each evaluator to return true zeros instead, with and without
// multiscale.
TEST(RegularizedKelvinlet, ZeroRadiusAtTheCentreGivesZero)
{
    for (bool multiscale : {false, true}) {
        K k;
        k.SetRadius(0.0f);
        k.SetUseMultiscale(multiscale);
        const M33 f3 = M33::Identity();
        const M22 f2 = M22::Identity();
        for (const M33& m : {k.EvaluateGrabKernel(V3(0.0f))})
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(m[i], 0.0f);
        const M22 k2 = k.EvaluateGrabKernel2d(V2(0.0f));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(k2[i], 0.0f);
        for (const V3& u : {k.EvaluateTwist(V3(0.0f), V3(0.0f, 0.0f, 1.0f)), k.EvaluateScale(V3(0.0f), 1.0f),
                            k.EvaluatePinch(V3(0.0f), f3), k.EvaluateAffine(V3(0.0f), f3)})
            EXPECT_EQ(u.LengthSquared(), 0.0f);
        for (const V2& u : {k.EvaluateTwist2d(V2(0.0f), 1.0f), k.EvaluateScale2d(V2(0.0f), 1.0f),
                            k.EvaluatePinch2d(V2(0.0f), f2), k.EvaluateAffine2d(V2(0.0f), f2)})
            EXPECT_EQ(u.LengthSquared(), 0.0f);
        // Away from the centre a zero radius stays finite.
        EXPECT_TRUE(std::isfinite(k.EvaluateGrabKernel2d(V2(0.5f, 0.1f))(0, 0)));
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

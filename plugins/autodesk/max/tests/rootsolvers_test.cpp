#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/autodesk/max/legacy/shaders/rootsolvers.h"

namespace {

TEST(RootSolvers, QuadraticCases)
{
    struct Case {
        double a, b, c;
        int count;
        double r1, r2;
    };
    const Case cases[] = {
        {1, 0, -1, 2, -1, 1},        {1, 0, 1, 0, 0, 0},       {0, 2, 4, 1, -2, 0},
        {0, 0, 0, -1, 0, 0},         {0, 0, 3, 0, 0, 0},       {1, -2, 1, 1, 1, 0},
        {-2, 2, 4, 2, -1, 2},        {1, 1e8, 1, 2, -1e8, -1e-8},
    };
    for (const Case& c : cases) {
        QUADRATIC q(c.a, c.b, c.c);
        q.Solve();
        EXPECT_EQ(q.count, c.count) << c.a << " " << c.b << " " << c.c;
        EXPECT_NEAR(q.r1, c.r1, std::fabs(c.r1) * 1e-12) << c.a << " " << c.b << " " << c.c;
        EXPECT_NEAR(q.r2, c.r2, std::fabs(c.r2) * 1e-12) << c.a << " " << c.b << " " << c.c;
    }
}

TEST(RootSolvers, CubicCasesInRange)
{
    struct Case {
        double a, b, c, d, lo, hi;
        int count;
        double r0, r1, r2;
    };
    const Case cases[] = {
        {1, 0, -1, 0, -1.5, 1.5, 3, -1, 0, 1},         // three inside
        {1, 0, -1, 0, 2, 5, 0, 0, 0, 0},               // all outside
        {1, 0, -1, 0, -0.5, 0.5, 1, 0, 0, 0},          // only the middle one
        {1, -1, -2, 0, -1.5, 1.9, 2, -1, 0, 0},        // (x+1)x(x-2): third root beyond hi
        {1, 4, -5, 0, -1, 2, 2, 0, 1, 0},              // (x+5)x(x-1): first root beyond lo
        {0, 0, 2, 4, -1, 1, 0, 0, 0, 0},               // linear, root outside
        {0, 0, 2, 4, -3, 1, 1, -2, 0, 0},              // linear, root inside
        {0, 1, 0, -1, 0, 2, 1, 1, 0, 0},               // quadratic, first root outside
        {0, 1, 0, -1, -2, 0, 1, -1, 0, 0},             // quadratic, second root outside
        {1, 0, 0, -8, 0, 3, 1, 2, 0, 0},               // one real root
        {1, 0, 0, 0, -1, 1, 1, 0, 0, 0},               // triple root at a turning point
        {1, 0, -3, 2, -3, 3, 2, -2, 1, 0},             // (x-1)^2 (x+2): the double root once
        {1, -1000, 0, 0, 990, 1010, 1, 1000, 0, 0},    // far from 0, coarser than the tolerance
    };
    for (const Case& c : cases) {
        CUBIC cubic(c.a, c.b, c.c, c.d);
        cubic.FindRootsInRange(c.lo, c.hi);
        const auto where = ::testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.d << " in [" << c.lo
                                                << ", " << c.hi << "]";
        EXPECT_EQ(cubic.count, c.count) << where;
        EXPECT_NEAR(cubic.r0, c.r0, 1e-6) << where;
        EXPECT_NEAR(cubic.r1, c.r1, 1e-6) << where;
        EXPECT_NEAR(cubic.r2, c.r2, 1e-6) << where;
    }
}

struct CountingLine : NONLINEAR_FUNCTION {
    double Evaluate(double x) const override
    {
        ++calls;
        last = x;
        return x - 0.3;
    }
    mutable int calls = 0;
    mutable double last = 0.0;
};

TEST(RootSolvers, BracketNarrowerThanTheToleranceAnswersHiWithoutAnInteriorPoint)
{
    CountingLine f;
    RootSearchState state;
    EXPECT_EQ(BracketRoot(state, f, 0.3, 0.3 + 5e-15), 0.3 + 5e-15);
    EXPECT_EQ(f.calls, 2);
    EXPECT_EQ(state.iterations, 0);

    // Bisection over pi reaches the tolerance well before the limit.
    RootSearchState wide;
    EXPECT_NEAR(BracketRoot(wide, f, 0.0, 3.14159265358979), 0.3, 1e-13);
    EXPECT_LT(wide.iterations, 60);
}

TEST(RootSolvers, SearchReachingTheIterationLimitAnswersZero)
{
    const CUBIC f(0.0, 1.0, 0.0, -2.0);
    RootSearchState state;
    state.limit = 3;
    EXPECT_EQ(BracketRoot(state, f, 0.0, 2.0), 0.0);
    EXPECT_EQ(state.iterations, 3);
    state.limit = 1000000;
    EXPECT_NEAR(BracketRoot(state, f, 0.0, 2.0), std::sqrt(2.0), 1e-13);
}

// Roots bracketed by a dense scan of signs, each narrowed by plain bisection.
std::vector<double> ScanCubicRoots(const CUBIC& f, double lo, double hi, int steps)
{
    std::vector<double> roots;
    double x0 = lo, f0 = f.Evaluate(lo);
    for (int i = 1; i <= steps; ++i) {
        const double x1 = lo + (hi - lo) * i / steps, f1 = f.Evaluate(x1);
        if (f0 * f1 < 0.0) {
            double a = x0, b = x1, fa = f0;
            for (int k = 0; k < 80; ++k) {
                const double m = 0.5 * (a + b), fm = f.Evaluate(m);
                if (fm * fa <= 0.0) {
                    b = m;
                } else {
                    a = m;
                    fa = fm;
                }
            }
            roots.push_back(0.5 * (a + b));
        }
        x0 = x1;
        f0 = f1;
    }
    return roots;
}

TEST(RootSolvers, RandomCubicsMatchADenseSignScan)
{
    std::mt19937 random(71);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    int compared = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        CUBIC cubic(coefficient(random), coefficient(random), coefficient(random), 0.2 * coefficient(random));
        const double lo = -2.0, hi = 2.0;
        // Near-double roots and roots at the ends are beyond what a scan decides.
        QUADRATIC turning(3 * cubic.a, 2 * cubic.b, cubic.c);
        turning.Solve();
        if ((turning.count >= 1 && std::fabs(cubic.Evaluate(turning.r1)) < 1e-4) ||
            (turning.count == 2 && std::fabs(cubic.Evaluate(turning.r2)) < 1e-4) ||
            std::fabs(cubic.Evaluate(lo)) < 1e-4 || std::fabs(cubic.Evaluate(hi)) < 1e-4)
            continue;
        const std::vector<double> expected = ScanCubicRoots(cubic, lo, hi, 4000);
        cubic.FindRootsInRange(lo, hi);
        ASSERT_EQ(cubic.count, static_cast<int>(expected.size()))
            << cubic.a << " " << cubic.b << " " << cubic.c << " " << cubic.d;
        const double found[3] = {cubic.r0, cubic.r1, cubic.r2};
        for (int i = 0; i < 3; ++i) {
            if (i < cubic.count)
                EXPECT_NEAR(found[i], expected[i], 1e-9) << trial;
            else
                EXPECT_EQ(found[i], 0.0) << trial;
        }
        ++compared;
    }
    EXPECT_GT(compared, 2000);
}

}  // namespace

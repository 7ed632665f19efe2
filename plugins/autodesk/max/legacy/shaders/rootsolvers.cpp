/*
 * Finds real roots: quadratics in closed form, cubics within a range by numeric search.
 * CUBIC::FindRootsInRange solves the derivative as a QUADRATIC, cuts the range at the turning
 * points so that each piece holds at most one crossing, and passes the pieces to BracketRoot. That
 * search sees the cubic only through Evaluate. Results stay in the object's count and r fields, so
 * a further call overwrites them.
 */
#include "plugins/autodesk/max/legacy/shaders/rootsolvers.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Fallback for a function type that does not supply its own; BracketRoot needs a real Evaluate but
// never asks for a derivative.
double NONLINEAR_FUNCTION::Evaluate(double) const { return 0.0; }

double NONLINEAR_FUNCTION::Derivative(double) const { return 0.0; }

QUADRATIC::QUADRATIC(double a_, double b_, double c_) : a(a_), b(b_), c(c_) {}

double QUADRATIC::Evaluate(double x) const { return (a * x + b) * x + c; }

// Leaves count at 0, 1 or 2 with the roots in ascending order, or at -1 when every x is a root.
void QUADRATIC::Solve()
{
    count = 0;
    r1 = r2 = 0.0;
    if (!(a == 0.0)) {
        const double disc = b * b - 4.0 * a * c;
        if (disc < 0.0)
            return;
        if (disc == 0.0) {
            count = 1;
            r1 = b / (-2.0 * a);
            return;
        }
        // Reached only when disc is NaN, since the comparisons above are false for it; count stays
        // 0.
        if (!(disc > 0.0))
            return;
        // The root away from cancellation first, the other through the product of the roots.
        const double q = b > 0.0 ? -b - std::sqrt(disc) : std::sqrt(disc) - b;
        count = 2;
        // For x² - 5x + 6, disc is 1 and q is 6, giving 3 and then 12 / 6 = 2, swapped into 2 and
        // 3. q cannot be 0 here, because disc is positive and both its terms have the same sign.
        r1 = q / (2.0 * a);
        r2 = 2.0 * c / q;
        if (r1 > r2)
            std::swap(r1, r2);
        return;
    }
    if (b != 0.0) {
        count = 1;
        r1 = -(c / b);
    } else if (c == 0.0) {
        // All coefficients are 0, so there is no list of roots to give.
        count = -1;
    }
}

CUBIC::CUBIC(double a_, double b_, double c_, double d_) : a(a_), b(b_), c(c_), d(d_) {}

double CUBIC::Evaluate(double x) const { return ((a * x + b) * x + c) * x + d; }

double CUBIC::Derivative(double x) const { return (3.0 * a * x + 2.0 * b) * x + c; }

// Secant steps with bisection as the fallback. The ends must satisfy lo <= hi and have values of
// opposite sign, or 0 at one of them; the signs are not checked. A range no wider than the
// tolerance returns hi at once.
double BracketRoot(RootSearchState& state, const NONLINEAR_FUNCTION& f, double lo, double hi)
{
    state.iterations = 0;
    double fA = f.Evaluate(lo), fB = f.Evaluate(hi);
    double A = lo, B = hi;
    double x = hi, fx = fB;
    double xp = lo, fp = fA;
    while (B - A > state.tolerance) {
        // Running out of steps also answers 0, so the value alone does not show that a root was
        // found.
        if (state.iterations == state.limit)
            return 0.0;
        ++state.iterations;
        // Nearly equal values would make the divisor tiny and throw the step far away, so
        // bisection takes over.
        if (std::fabs(fx - fp) >= state.tolerance) {
            const double xn = x - (x - xp) * fx / (fx - fp);
            xp = x;
            fp = fx;
            x = xn;
            // For x² - 2 on [1, 2] the first step lands on 1.333, inside. A step outside is
            // dropped, and the bisection below resets x and fx together, so they never stay
            // mismatched.
            if (A < xn && xn < B) {
                const double fn = f.Evaluate(xn);
                fx = fn;
                // A product of 0 counts as a sign change, so an exact hit becomes B, and a root
                // right at lo draws B down to it.
                if (fn * fA <= 0.0) {
                    B = xn;
                    fB = fn;
                } else {
                    A = xn;
                    fA = fn;
                }
                continue;
            }
        }
        const double m = (A + B) * 0.5;
        // Far from 0 the doubles are coarser than the tolerance: with no double left between the
        // ends the bracket cannot narrow, and waiting for the limit would answer 0.
        if (m <= A || m >= B)
            return B;
        const double fm = f.Evaluate(m);
        if (fm * fA <= 0.0) {
            B = m;
            fB = fm;
        } else {
            A = m;
            fA = fm;
        }
        // Restarts the secant from the two ends of the halved bracket.
        x = B;
        fx = fB;
        xp = A;
        fp = fA;
    }
    return x;
}

void CUBIC::FindRootsInRange(double lo, double hi)
{
    count = 0;
    r0 = r1 = r2 = 0.0;
    const auto inside = [&](double x) { return x >= lo && x <= hi; };
    if (a == 0.0) {
        QUADRATIC q(b, c, d);
        q.Solve();
        count = q.count;
        r0 = q.r1;
        r1 = q.r2;
        // The upper root is tested first; if the lower one then fails, the upper moves into r0.
        // Roots 1 and 5 in [2, 6] leave count 1 and r0 = 5. A count of -1 passes through
        // unchanged.
        if (count == 2 && !inside(r1)) {
            count = 1;
            r1 = 0.0;
        }
        if (count == 2 && !inside(r0)) {
            count = 1;
            r0 = r1;
            r1 = 0.0;
        }
        if (count == 1 && !inside(r0)) {
            count = 0;
            r0 = 0.0;
        }
        return;
    }

    QUADRATIC turning(3.0 * a, 2.0 * b, c);
    turning.Solve();
    const double t1 = turning.r1, t2 = turning.r2;
    // Number of cuts: 0 searches the whole range once, 1 searches both sides of split, 2 uses both
    // turning points. check says that the signs at split still have to be confirmed.
    int k = 0;
    double split = 0.0;
    bool check = false;
    if (turning.count == 2) {
        if (!inside(t2)) {
            k = inside(t1) ? 1 : 0;
            split = t1;
            check = true;
        } else if (!inside(t1)) {
            k = 1;
            split = t2;
            check = true;
        } else {
            const double f1 = Evaluate(t1), f2 = Evaluate(t2);
            // No crossing lies in the last piece, or none in the middle one, so one cut at t1 is
            // enough if the signs bear it out.
            if (f2 * Evaluate(hi) > 0.0 || f2 * f1 > 0.0) {
                k = 1;
                split = t1;
                check = true;
            } else if (f1 * Evaluate(lo) > 0.0) {
                // No check is needed: f1 shares its sign with the value at lo, and the tests above
                // showed f2 not sharing a sign with f1 or with the value at hi.
                k = 1;
                split = t2;
            } else {
                // For (x - 1)(x - 2)(x - 3) on [0, 4] the turning points are about 1.42 and 2.58,
                // and the values -6, 0.38, -0.38 and 6 change sign in each piece.
                k = 2;
            }
        }
    } else if (turning.count == 1) {
        k = inside(t1) ? 1 : 0;
        split = t1;
        check = true;
    }
    if (k == 1 && check) {
        const double ft = Evaluate(split);
        // Without a sign change on both sides a search would have no valid bracket, so the range
        // is treated as one piece.
        if (ft * Evaluate(lo) > 0.0 || ft * Evaluate(hi) > 0.0)
            k = 0;
    }

    // A double root at a split point is reached from both sides; where the cubic touches 0 its sign
    // is rounding noise, so the two searches end about sqrt(epsilon) apart, rarely on one double.
    const auto same = [](double x, double y) { return std::fabs(x - y) <= 1e-7 * std::max(1.0, std::fabs(x)); };
    const auto search = [&](double from, double to) {
        RootSearchState state;
        state.tolerance = tolerance;
        return BracketRoot(state, *this, from, to);
    };
    if (k == 0) {
        // Equal signs at the ends mean no crossing; a root exactly on an end gives 0 and is still
        // searched for.
        if (Evaluate(hi) * Evaluate(lo) > 0.0)
            return;
        count = 1;
        r0 = search(lo, hi);
    } else if (k == 1) {
        count = 2;
        r0 = search(lo, split);
        r1 = search(split, hi);
        // For x³ on [-1, 1] the cut is at 0, both searches end there, and one root is kept.
        if (same(r1, r0)) {
            count = 1;
            r1 = 0.0;
        }
    } else {
        count = 3;
        r0 = search(lo, t1);
        r1 = search(t1, t2);
        r2 = search(t2, hi);
        // The upper pair is merged first, so that the shift below moves either a real third root
        // or 0 into r1. A triple root ends with count 1.
        if (same(r2, r1)) {
            count = 2;
            r2 = 0.0;
        }
        if (same(r1, r0)) {
            --count;
            r1 = r2;
            r2 = 0.0;
        }
    }
}

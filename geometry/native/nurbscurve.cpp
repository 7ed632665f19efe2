/*
 * Searches curves for nearest points and coordinate extremes, evaluates NURBS curves and their
 * derivatives, raises their degree, and fits cubics to points. Evaluation finds the knot span for
 * a parameter, computes the basis values that are non-zero there, and sums the matching
 * homogeneous control points. Fitting assigns parameters by chord length, builds knots, and solves
 * normal equations for the inner control points while the two ends stay pinned to the data. The
 * smoothing functions at the end chain these steps: fit a curve with fewer control points, then
 * write sampled curve points back over the polyline.
 */
#include "geometry/native/nurbscurve.h"

#include <algorithm>
#include <cmath>

#include "geometry/native/matrixlu.h"
#include "geometry/native/report.h"

namespace Tavrin {
namespace Geometry {

namespace {
constexpr const char* kLeastSquares = "Tavrin::Geometry::NurbsCurve<3,float>::leastSquares";

// Cartesian part of a homogeneous point (no division).
Vector3 Spatial(const HomogeneousPoint& p) { return {p.x(), p.y(), p.z()}; }

// An index outside 0 to 2 is clamped to the nearest axis, so -1 reads x and 5 reads z.
float Coordinate(const Vector3& p, int32_t coordinate) { return p[coordinate < 0 ? 0 : (coordinate > 2 ? 2 : coordinate)]; }
}  // namespace

// ---- parameter searches ----

template <class Distance>
float ParaCurve<3, float>::SearchParameter(const Distance& distance, float& guess, float error, float s,
                                           int32_t sep, int32_t maxIter, float um, float uM) const
{
    // Negative um, uM or s select the curve's own start, its end, or the full width between them.
    // A real range with negative bounds therefore cannot be passed in.
    if (um < 0.0f)
        um = domainStart();
    if (uM < 0.0f)
        uM = domainEnd();
    if (s < 0.0f)
        s = uM - um;
    float d = distance(guess);
    float lower = guess - s, upper = guess + s;
    // Samples the window guess - s to guess + s, recentres on the best sample and halves s. With a
    // 0 to 1 range, guess 0.5, s = 1 and sep = 10, the first pass covers 0 to 1 in steps of 0.1.
    // The second uses s = 0.5 with the same step of 2 * 0.5 / 10, and from the third on the step
    // halves.
    float step = s / static_cast<float>(sep);
    float last = 0.0f;
    int32_t passes = 0;
    while (d > error && passes < maxIter) {
        lower = std::max(lower, um);
        upper = std::min(upper, uM);
        float passLast = last;
        if (upper > lower) {
            // A step that does not advance (s or sep degenerate) samples the lower end only.
            const bool advances = step > 0.0f && std::isfinite(step);
            for (int64_t k = 0;; ++k) {
                // Computed from k rather than by repeated addition, so rounding errors do not
                // build up and a step that is tiny beside lower still gets somewhere as k grows.
                const float u = lower + static_cast<float>(k) * step;
                if (k > 0 && (!advances || !(u < upper)))
                    break;
                const float du = distance(u);
                // The strict comparison keeps the earlier parameter on a tie and ignores NaN
                // distances.
                if (du < d) {
                    d = du;
                    guess = u;
                }
                passLast = du;
            }
        }
        const float previousLast = last;
        last = passLast;
        s *= 0.5f;
        lower = guess - s;
        upper = guess + s;
        step = 2.0f * s / static_cast<float>(sep);
        ++passes;
        // Stops when the best distance equals the last sample of the previous pass, or when the
        // step is finer than error. error thus serves both as a distance limit and as a parameter
        // spacing.
        if (d == previousLast || error > step)
            break;
    }
    return d;
}

float ParaCurve<3, float>::minimumDistanceSquared(const Vector3& point, float& guess, float error, float s,
                                                  int32_t sep, int32_t maxIter, float um, float uM) const
{
    // Distances are compared squared to save the root, so error is a squared length here and the
    // returned value is squared too.
    return SearchParameter([&](float u) { return (evaluatePoint(u) - point).LengthSquared(); }, guess, error, s,
                           sep, maxIter, um, uM);
}

Vector3 ParaCurve<3, float>::NearestPointOnAxis(int axis, float value, float& guess, float error, float s,
                                                int32_t sep, int32_t maxIter, float um, float uM) const
{
    SearchParameter(
        [&](float u) {
            // The squared difference is smallest where the curve comes closest to the wanted
            // coordinate, whichever side it lies on. The other two coordinates play no part in the
            // search.
            const float d = evaluatePoint(u)[axis] - value;
            return d * d;
        },
        guess, error, s, sep, maxIter, um, uM);
    return evaluatePoint(guess);
}

Vector3 ParaCurve<3, float>::nearestPointByY(float y, float& guess, float error, float s, int32_t sep,
                                             int32_t maxIter, float um, float uM) const
{
    return NearestPointOnAxis(1, y, guess, error, s, sep, maxIter, um, uM);
}

Vector3 ParaCurve<3, float>::nearestPointByX(float x, float& guess, float error, float s, int32_t sep,
                                             int32_t maxIter, float um, float uM) const
{
    return NearestPointOnAxis(0, x, guess, error, s, sep, maxIter, um, uM);
}

Vector3 ParaCurve<3, float>::nearestPointByZ(float z, float& guess, float error, float s, int32_t sep,
                                             int32_t maxIter, float um, float uM) const
{
    return NearestPointOnAxis(2, z, guess, error, s, sep, maxIter, um, uM);
}

float ParaCurve<3, float>::coordinateExtremum(bool findMinimum, int32_t coordinate, float minDu, int32_t sep,
                                              int32_t maxIter, float um, float uM) const
{
    auto value = [&](float u) { return Coordinate(evaluatePoint(u), coordinate); };
    auto better = [findMinimum](float a, float b) { return findMinimum ? a < b : a > b; };
    // The end values seed the result, so it can be no worse than either end even when the sampling
    // steps over uM. Unlike SearchParameter, um and uM are used exactly as given.
    const float startValue = value(um);
    const float endValue = value(uM);
    float best = better(endValue, startValue) ? endValue : startValue;
    float bestU = um;
    float lower = um, upper = uM;
    float halfWidth = (uM - um) * 0.5f;
    float step = (uM - um) / static_cast<float>(sep + 1);
    // Written as a negated test so that a NaN minDu also returns here with the better end value.
    if (!(minDu > 0.0f))
        return best;
    for (int32_t passes = 0; passes < maxIter; ++passes) {
        lower = std::max(lower, um);
        upper = std::min(upper, uM);
        const float previousBest = best;
        const float previousU = bestU;
        const bool advances = step > 0.0f && std::isfinite(step);
        for (int64_t k = 0;; ++k) {
            const float u = lower + static_cast<float>(k) * step;
            if (u > upper || (k > 0 && !advances))
                break;
            const float v = value(u);
            if (better(v, best)) {
                best = v;
                bestU = u;
            }
        }
        // The first pass is exempt, since bestU may still sit at its starting value without the
        // search having narrowed at all. The unchanged-best test further down has no such
        // exemption.
        if (std::fabs(bestU - previousU) <= minDu && passes > 0)
            break;
        halfWidth *= 0.5f;
        lower = bestU - halfWidth;
        upper = bestU + halfWidth;
        step = 2.0f * halfWidth / static_cast<float>(sep);
        if (best == previousBest || minDu > step)
            break;
    }
    return best;
}

// ---- the curve ----

NurbsCurve<3, float>::NurbsCurve() : controlPoints_(1, HomogeneousPoint(0.0f)), knots_(1, 0.0f) {}

bool NurbsCurve<3, float>::isValid() const
{
    // The knot count must be the control point count plus degree plus one: five points of degree 3
    // need nine knots. Evaluation relies on this for its indexing and returns a zero point
    // otherwise. The order of the knots is not tested, yet the span search depends on them not
    // decreasing.
    return degree_ >= 0 && !controlPoints_.empty() &&
           knots_.size() == controlPoints_.size() + static_cast<size_t>(degree_) + 1 &&
           controlPoints_.size() > static_cast<size_t>(degree_);
}

void NurbsCurve<3, float>::set(const std::vector<HomogeneousPoint>& controlPoints, const std::vector<float>& knots,
                               int32_t degree)
{
    // The three parts are stored without a check, so a mismatch shows up later, when isValid turns
    // evaluation away.
    controlPoints_ = controlPoints;
    knots_ = knots;
    degree_ = degree;
}

void NurbsCurve<3, float>::copyFrom(const NurbsCurve& other)
{
    degree_ = other.degree_;
    knots_ = other.knots_;
    controlPoints_ = other.controlPoints_;
}

void NurbsCurve<3, float>::setKnots(const std::vector<float>& knots)
{
    // A knot vector of the wrong length is ignored without a report. If it is too short for the
    // subtraction, the unsigned result wraps to a huge value, which does not match the point count
    // either.
    if (knots.size() - static_cast<size_t>(degree_) - 1 == controlPoints_.size())
        knots_ = knots;
}

void NurbsCurve<3, float>::setSize(uint32_t n, int32_t degree)
{
    degree_ = degree;
    // Resizing keeps the entries that still fit, so the knots and points must be set again for the
    // new layout before the curve is evaluated.
    controlPoints_.resize(n);
    knots_.resize(static_cast<size_t>(n) + static_cast<size_t>(degree) + 1);
}

int32_t NurbsCurve<3, float>::knotSpanIndex(float u) const
{
    const int32_t n = static_cast<int32_t>(controlPoints_.size());
    const int32_t p = degree_;
    // The end parameter belongs to no half-open span, so it is assigned the last one; parameters
    // beyond either end use the nearest span.
    if (u >= knots_[static_cast<size_t>(n)])
        return n - 1;
    if (u <= knots_[static_cast<size_t>(p)])
        return p;
    // Bisects for the span with knots[mid] <= u < knots[mid + 1]. For knots 0, 0, 0, 0, 0.5, 1, 1,
    // 1, 1 and u = 0.5, mid starts at 3, where u is not below knots[4]; low becomes 3 and mid 4,
    // which is the answer. Repeated knots form empty spans that cannot satisfy the test.
    int32_t low = 0, high = n + 1;
    int32_t mid = (low + high) / 2;
    while (u < knots_[static_cast<size_t>(mid)] || u >= knots_[static_cast<size_t>(mid) + 1]) {
        if (u < knots_[static_cast<size_t>(mid)])
            high = mid;
        else
            low = mid;
        mid = (low + high) / 2;
    }
    return mid;
}

void NurbsCurve<3, float>::evaluateBasis(float u, int32_t span, float* out) const
{
    const int32_t p = degree_;
    // Scratch on the stack for the degrees in use; evaluation runs per strand point.
    float leftStack[16], rightStack[16];
    std::vector<float> leftHeap, rightHeap;
    float* left = leftStack;
    float* right = rightStack;
    // Slots 1 to p are used, hence the extra element; up to degree 15 no heap allocation is
    // needed.
    if (p + 1 > 16) {
        leftHeap.resize(static_cast<size_t>(p) + 1);
        rightHeap.resize(static_cast<size_t>(p) + 1);
        left = leftHeap.data();
        right = rightHeap.data();
    }
    // Raises the degree one step at a time in place, with saved carrying the share that belongs to
    // the next function. out needs room for p + 1 values. For degree 1, knots 0, 0, 1, 1, span 1
    // and u = 0.25, left is 0.25 and right 0.75, which gives 0.75 and 0.25.
    out[0] = 1.0f;
    for (int32_t j = 1; j <= p; ++j) {
        left[j] = u - knots_[static_cast<size_t>(span + 1 - j)];
        right[j] = knots_[static_cast<size_t>(span + j)] - u;
        float saved = 0.0f;
        for (int32_t r = 0; r < j; ++r) {
            // The divisor is a knot difference that spans the interval at span, so it is non-zero
            // as long as that interval is not empty.
            const float temp = out[r] / (right[r + 1] + left[j - r]);
            out[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        out[j] = saved;
    }
}

void NurbsCurve<3, float>::evaluateBasisDerivatives(float u, int32_t span, int32_t order, MatrixDyn<float>& out) const
{
    const int32_t p = degree_;
    const uint32_t width = static_cast<uint32_t>(p) + 1;
    out.resize(static_cast<uint32_t>(order) + 1, width);
    MatrixDyn<float> ndu(width, width);
    MatrixDyn<float> a(2, width);
    std::vector<float> left(width), right(width);

    // Same recurrence as evaluateBasis, but keeping every stage: column j of the upper part holds
    // the degree j functions, and the lower part holds the knot differences that the derivative
    // formulas divide by.
    ndu(0, 0) = 1.0f;
    for (int32_t j = 1; j <= p; ++j) {
        left[j] = u - knots_[static_cast<size_t>(span + 1 - j)];
        right[j] = knots_[static_cast<size_t>(span + j)] - u;
        float saved = 0.0f;
        for (int32_t r = 0; r < j; ++r) {
            ndu(j, r) = right[r + 1] + left[j - r];
            const float temp = ndu(r, j - 1) / ndu(j, r);
            ndu(r, j) = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        ndu(j, j) = saved;
    }
    for (int32_t j = 0; j <= p; ++j)
        out(0, j) = ndu(j, p);

    for (int32_t r = 0; r <= p; ++r) {
        // The two rows of a hold the coefficients of the previous and the current derivative order
        // and swap roles after each one. order must not exceed the degree, because pk would turn
        // negative and be used as an index.
        uint32_t s1 = 0, s2 = 1;
        a(0, 0) = 1.0f;
        for (int32_t k = 1; k <= order; ++k) {
            float d = 0.0f;
            const int32_t rk = r - k, pk = p - k;
            if (r >= k) {
                a(s2, 0) = a(s1, 0) / ndu(pk + 1, rk);
                d = a(s2, 0) * ndu(rk, pk);
            }
            // j1 and j2 trim the sum to functions that exist at the lower degree; the first and
            // last terms have their own branches because they take just one earlier coefficient.
            const int32_t j1 = rk >= -1 ? 1 : -rk;
            const int32_t j2 = (r - 1 <= pk) ? k - 1 : p - r;
            for (int32_t j = j1; j <= j2; ++j) {
                a(s2, j) = (a(s1, j) - a(s1, j - 1)) / ndu(pk + 1, rk + j);
                d += a(s2, j) * ndu(rk + j, pk);
            }
            if (r <= pk) {
                a(s2, k) = -a(s1, k - 1) / ndu(pk + 1, r);
                d += a(s2, k) * ndu(r, pk);
            }
            out(k, r) = d;
            std::swap(s1, s2);
        }
    }
    // Multiplies in the factor p, p(p - 1) and so on, which the loops above left out. For a cubic
    // the orders 1, 2 and 3 are scaled by 3, 6 and 6.
    float factor = static_cast<float>(p);
    for (int32_t k = 1; k <= order; ++k) {
        for (int32_t j = 0; j <= p; ++j)
            out(k, j) *= factor;
        factor *= static_cast<float>(p - k);
    }
}

HomogeneousPoint NurbsCurve<3, float>::evaluateInSpan(float u, int32_t span) const
{
    if (!isValid())
        return HomogeneousPoint(0.0f);
    const int32_t p = degree_;
    float basis[32];
    std::vector<float> large;
    float* values = basis;
    if (p + 1 > 32) {
        large.resize(static_cast<size_t>(p) + 1);
        values = large.data();
    }
    // span must come from knotSpanIndex for the same u. The basis values then belong to the
    // control points span - p to span, and the sum stays homogeneous, with no division by the
    // weight.
    evaluateBasis(u, span, values);
    HomogeneousPoint c(0.0f);
    for (int32_t j = 0; j <= p; ++j)
        c += values[j] * controlPoints_[static_cast<size_t>(span - p + j)];
    return c;
}

HomogeneousPoint NurbsCurve<3, float>::evaluate(float u) const
{
    // Checked before the span search, which already indexes the knots by point count and degree.
    if (!isValid())
        return HomogeneousPoint(0.0f);
    return evaluateInSpan(u, knotSpanIndex(u));
}

void NurbsCurve<3, float>::homogeneousDerivatives(float u, int32_t d, std::vector<HomogeneousPoint>& out) const
{
    // Sized before the early return, so callers can read out[0] even for an invalid curve or a
    // negative d.
    out.assign(static_cast<size_t>(std::max(d, 0)) + 1, HomogeneousPoint(0.0f));
    if (!isValid() || d < 0)
        return;
    const int32_t p = degree_;
    // Derivatives above the degree of a polynomial are zero, so those entries keep their initial
    // value. A cubic asked for five orders computes 0 to 3 and leaves 4 and 5 at zero.
    const int32_t du = std::min(d, p);
    const int32_t span = knotSpanIndex(u);
    MatrixDyn<float> ders;
    evaluateBasisDerivatives(u, span, du, ders);
    for (int32_t k = 0; k <= du; ++k)
        for (int32_t j = 0; j <= p; ++j)
            out[static_cast<size_t>(k)] += ders(k, j) * controlPoints_[static_cast<size_t>(span - p + j)];
}

void NurbsCurve<3, float>::derivatives(float u, int32_t d, std::vector<Vector3>& out) const
{
    std::vector<HomogeneousPoint> ders;
    homogeneousDerivatives(u, d, ders);
    const size_t count = ders.size();
    out.assign(count, Vector3(0.0f));
    MatrixDyn<float> binomial(static_cast<uint32_t>(count), static_cast<uint32_t>(count));
    fillBinomialCoefficients(binomial);
    // Also zero for an invalid curve, in which case each result below becomes the zero vector.
    const float w0 = ders[0].w();
    for (size_t k = 0; k < count; ++k) {
        Vector3 v = Spatial(ders[k]);
        // Quotient rule for the division by the weight: the lower-order results times the weight
        // derivatives are subtracted first. For k = 2 that is 2 * w1 * out[1] + w2 * out[0], so
        // the orders must be computed in increasing sequence.
        for (size_t i = 1; i <= k; ++i)
            v -= (binomial(static_cast<uint32_t>(k), static_cast<uint32_t>(i)) * ders[i].w()) * out[k - i];
        out[k] = w0 == 0.0f ? Vector3(0.0f) : v / w0;
    }
}

void NurbsCurve<3, float>::elevateDegree(int32_t t)
{
    // Raises the degree by t without changing the shape, by walking over the knot spans: split off
    // a Bezier segment, elevate it, then remove the surplus knots again. The knots are expected to
    // be clamped, with the first and last value each repeated degree + 1 times.
    if (t <= 0 || !isValid())
        return;
    const int32_t p = degree_;
    const int32_t n = static_cast<int32_t>(controlPoints_.size()) - 1;  // last control point index
    const int32_t m = n + p + 1;                                        // last knot index
    const int32_t ph = p + t;
    const int32_t ph2 = ph / 2;
    // These refer to the members themselves, so the members may be replaced only after the last
    // read.
    const std::vector<float>& U = knots_;
    const std::vector<HomogeneousPoint>& Pw = controlPoints_;

    MatrixDyn<float> bin(static_cast<uint32_t>(ph) + 1, static_cast<uint32_t>(ph) + 1);
    fillBinomialCoefficients(bin);
    auto Bin = [&bin](int32_t a, int32_t b) { return bin(static_cast<uint32_t>(a), static_cast<uint32_t>(b)); };

    MatrixDyn<float> bezalfs(static_cast<uint32_t>(ph) + 1, static_cast<uint32_t>(p) + 1);
    bezalfs(0, 0) = 1.0f;
    bezalfs(ph, p) = 1.0f;
    // Row i holds the weights that mix the old segment points into new point i, and each row sums
    // to 1. Going from degree 3 to 4, row 1 is 1/4 and 3/4. Only the lower half is computed here.
    for (int32_t i = 1; i <= ph2; ++i) {
        const float inv = 1.0f / Bin(ph, i);
        const int32_t mpi = std::min(p, i);
        for (int32_t j = std::max(0, i - t); j <= mpi; ++j)
            bezalfs(i, j) = inv * Bin(p, j) * Bin(t, i - j);
    }
    // The upper half mirrors the lower one; row 3 of the same example takes 3/4 and 1/4 from row
    // 1.
    for (int32_t i = ph2 + 1; i <= ph - 1; ++i) {
        const int32_t mpi = std::min(p, i);
        for (int32_t j = std::max(0, i - t); j <= mpi; ++j)
            bezalfs(i, j) = bezalfs(ph - i, p - j);
    }

    // Sized generously for the writes during the walk and cut to the real length at the end.
    std::vector<HomogeneousPoint> Qw(Pw.size() * static_cast<size_t>(t + 1), HomogeneousPoint(0.0f));
    std::vector<float> Uh(U.size() * static_cast<size_t>(t + 1) + static_cast<size_t>(ph) + 1, 0.0f);
    std::vector<HomogeneousPoint> bpts(static_cast<size_t>(p) + 1), nextbpts(static_cast<size_t>(p) + 1);
    std::vector<HomogeneousPoint> ebpts(static_cast<size_t>(ph) + 1);
    std::vector<float> alfs(static_cast<size_t>(p) + 1);

    // mh counts the last new knot index, kind and cind are the next free slots in Uh and Qw, and a
    // and b are the knot indices at the ends of the current segment. r = -1 marks that nothing was
    // inserted at the start knot.
    int32_t mh = ph, kind = ph + 1, r = -1, a = p, b = p + 1, cind = 1;
    float ua = U[0];
    Qw[0] = Pw[0];
    for (int32_t i = 0; i <= ph; ++i)
        Uh[i] = ua;
    for (int32_t i = 0; i <= p; ++i)
        bpts[i] = Pw[i];

    while (b < m) {
        const int32_t first = b;
        // Moves b to the last copy of a repeated knot, so that mul is its multiplicity.
        while (b < m && U[b] == U[b + 1])
            ++b;
        const int32_t mul = b - first + 1;
        // Each distinct knot gains t copies, which keeps the continuity there as it was. A cubic
        // with five control points and one inner knot goes from mh = 4 to 6 and then 11 for t = 1,
        // giving twelve knots and seven control points.
        mh += mul + t;
        const float ub = U[b];
        const int32_t oldr = r;
        r = p - mul;
        // lbz and rbz bound the elevated points to be stored, leaving out those that knot removal
        // affects at either end. In the same example the first segment stores points 1 to 3 and
        // the second 2 to 4.
        const int32_t lbz = oldr > 0 ? (oldr + 2) / 2 : 1;
        const int32_t rbz = r > 0 ? ph - (r + 1) / 2 : ph;
        if (r > 0) {
            // Insert ub r times to split off a Bezier segment.
            const float numer = ub - ua;
            // The ratios are computed once for all insertions. Indices a + k lie past the last
            // copy of ua, so the divisors are positive.
            for (int32_t k = p; k > mul; --k)
                alfs[k - mul - 1] = numer / (U[a + k] - ua);
            for (int32_t j = 1; j <= r; ++j) {
                // k runs downward because each point is blended with its predecessor from before
                // this insertion.
                const int32_t save = r - j, s = mul + j;
                for (int32_t k = p; k >= s; --k)
                    bpts[k] = alfs[k - s] * bpts[k] + (1.0f - alfs[k - s]) * bpts[k - 1];
                // The last point of each round belongs to the following segment and is kept for
                // it.
                nextbpts[save] = bpts[p];
            }
        }
        for (int32_t i = lbz; i <= ph; ++i) {
            ebpts[i] = HomogeneousPoint(0.0f);
            const int32_t mpi = std::min(p, i);
            for (int32_t j = std::max(0, i - t); j <= mpi; ++j)
                ebpts[i] += bezalfs(i, j) * bpts[j];
        }
        if (oldr > 1) {
            // Remove the knot ua oldr - 1 times again.
            int32_t firstRemoval = kind - 2, lastRemoval = kind;
            const float den = ub - ua;
            const float bet = (ub - Uh[kind - 1]) / den;
            for (int32_t tr = 1; tr < oldr; ++tr) {
                int32_t i = firstRemoval, j = lastRemoval, kj = j - kind + 1;
                // Works from both sides of the joint towards the middle, updating stored points on
                // the left and points of the current segment on the right, until the two indices
                // meet.
                while (j - i > tr) {
                    if (i < cind) {
                        const float alf = (ub - Uh[i]) / (ua - Uh[i]);
                        Qw[i] = alf * Qw[i] + (1.0f - alf) * Qw[i - 1];
                    }
                    if (j >= lbz) {
                        if (j - tr <= kind - ph + oldr) {
                            const float gam = (ub - Uh[j - tr]) / den;
                            ebpts[kj] = gam * ebpts[kj] + (1.0f - gam) * ebpts[kj + 1];
                        } else {
                            ebpts[kj] = bet * ebpts[kj] + (1.0f - bet) * ebpts[kj + 1];
                        }
                    }
                    ++i;
                    --j;
                    --kj;
                }
                --firstRemoval;
                ++lastRemoval;
            }
        }
        // The first segment is skipped because its start knot was written before the loop. Later
        // ones add ph - oldr copies, which equals the old multiplicity plus t.
        if (a != p)
            for (int32_t i = 0; i < ph - oldr; ++i)
                Uh[kind++] = ua;
        for (int32_t j = lbz; j <= rbz; ++j)
            Qw[cind++] = ebpts[j];
        if (b < m) {
            // The next segment begins with the points saved during insertion and takes the rest
            // from the original curve.
            for (int32_t j = 0; j < r; ++j)
                bpts[j] = nextbpts[j];
            for (int32_t j = r; j <= p; ++j)
                bpts[j] = Pw[b - p + j];
            a = b;
            ++b;
            ua = ub;
        } else {
            for (int32_t i = 0; i <= ph; ++i)
                Uh[kind + i] = ub;
        }
    }
    // Drops the spare room so that the knot count again equals points plus degree plus one, as
    // isValid requires.
    const int32_t nh = mh - ph - 1;
    Qw.resize(static_cast<size_t>(nh) + 1);
    Uh.resize(static_cast<size_t>(mh) + 1);
    controlPoints_ = std::move(Qw);
    knots_ = std::move(Uh);
    degree_ = ph;
}

// ---- fitting ----

bool NurbsCurve<3, float>::leastSquares(const std::vector<Vector3>& Q, int32_t degC, int32_t n)
{
    if (Q.size() <= 2) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "Q.size() > 2");
        return false;
    }
    if (n <= 2) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "n > 2");
        return false;
    }
    std::vector<float> ub;
    // Parameters follow the spacing of the points, so unevenly spaced data does not distort the
    // fit.
    parametersByChordLength(Q, ub);
    return leastSquares(Q, degC, n, ub);
}

bool NurbsCurve<3, float>::leastSquares(const std::vector<Vector3>& Q, int32_t degC, int32_t n,
                                        const std::vector<float>& ub)
{
    if (n <= 2) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "n > 2");
        return false;
    }
    if (ub.size() != Q.size()) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "ub.size() == Q.size()");
        return false;
    }
    // A cubic needs four control points; with three the end knots cannot be clamped.
    if (n < 4) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "n > 3");
        return false;
    }
    // The knot averaging below reads parameters up to about n - 2 points in.
    if (static_cast<size_t>(n) > Q.size()) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "n <= Q.size()");
        return false;
    }
    const size_t count = static_cast<size_t>(n);
    // Clamped knots: four zeros, n - 4 inner values, four ones. With n = 4 there is no inner knot
    // and the curve is one cubic segment.
    std::vector<float> knot(count + 4, 1.0f);
    for (size_t i = 0; i < 4; ++i)
        knot[i] = 0.0f;
    const float c = static_cast<float>(Q.size()) / static_cast<float>(n);
    for (int32_t j = 1; j <= n - 4; ++j) {
        float sum = 0.0f;
        for (int32_t k = j; k <= j + 2; ++k) {
            const float d = static_cast<float>(k) * c;
            const int32_t i = static_cast<int32_t>(d);
            const float a = d - static_cast<float>(i);
            const int32_t iPrevious = static_cast<int32_t>(static_cast<float>(k - 1) * c);
            sum += (1.0f - a) * ub[static_cast<size_t>(i)] + a * ub[static_cast<size_t>(iPrevious)];
        }
        knot[static_cast<size_t>(3 + j)] = sum / 3.0f;
    }
    return leastSquares(Q, degC, n, ub, knot);
}

bool NurbsCurve<3, float>::leastSquares(const std::vector<Vector3>& Q, int32_t degC, int32_t n,
                                        const std::vector<float>& ub, const std::vector<float>& knot)
{
    if (ub.size() != Q.size()) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "ub.size() == Q.size()");
        return false;
    }
    // n is tested for a negative value before the cast, which would turn it into a huge unsigned
    // number.
    if (n < 0 || knot.size() != static_cast<size_t>(n) + static_cast<size_t>(degC) + 1) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "knot.size() == n + degC + 1");
        return false;
    }
    // The fit below is written for cubics only.
    if (degC != 3) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "degC == 3");
        return false;
    }
    if (n < 4) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "n > 3");
        return false;
    }
    // More control points than points leaves the normal equations singular.
    if (static_cast<size_t>(n) > Q.size()) {
        TAVRIN_GEOMETRY_REPORT(kLeastSquares, "n <= Q.size()");
        return false;
    }
    const uint32_t m = static_cast<uint32_t>(Q.size());
    const uint32_t cn = static_cast<uint32_t>(n);

    // The curve is overwritten from here on, because the span search and basis evaluation below
    // read its members. If a later step returns false, the curve holds zero control points and
    // should be discarded.
    degree_ = 3;
    knots_ = knot;
    controlPoints_.assign(cn, HomogeneousPoint(0.0f));

    // Each row of the basis matrix N (m x n) has at most four non-zero entries, from column span - 3.
    // The products below visit only those; skipped terms are exact zeros, so the sums are the dense
    // sums accumulated in the same order.
    std::vector<float> basisValues(static_cast<size_t>(m) * 4, 0.0f);
    std::vector<uint32_t> firstColumn(m, 0);
    // The first and last rows start as N(0, 0) = 1 and N(m - 1, n - 1) = 1 before their basis
    // values are written, so they are kept in full.
    std::vector<float> firstRow(cn, 0.0f), lastRow(cn, 0.0f);
    firstRow[0] = 1.0f;
    lastRow[cn - 1] = 1.0f;
    for (uint32_t i = 0; i < m; ++i) {
        const int32_t span = knotSpanIndex(ub[i]);
        float* row = &basisValues[static_cast<size_t>(i) * 4];
        evaluateBasis(ub[i], span, row);
        firstColumn[i] = static_cast<uint32_t>(span - 3);
        for (uint32_t k = 0; k < 4; ++k) {
            if (i == 0)
                firstRow[firstColumn[i] + k] = row[k];
            if (i == m - 1)
                lastRow[firstColumn[i] + k] = row[k];
        }
    }
    // Gives any element of the m x n basis matrix, taking the first and last rows from their full
    // copies and returning zero outside the four stored columns.
    auto element = [&](uint32_t i, uint32_t column) {
        if (i == 0)
            return firstRow[column];
        if (i == m - 1)
            return lastRow[column];
        return column >= firstColumn[i] && column < firstColumn[i] + 4 ? basisValues[static_cast<size_t>(i) * 4 + column - firstColumn[i]]
                                                                        : 0.0f;
    };
    std::vector<Vector3> Rk(m);
    // The end control points are fixed to the first and last data points, so their share is taken
    // out and only the rest is left to fit.
    for (uint32_t i = 0; i < m; ++i)
        Rk[i] = Q[i] - element(i, 0) * Q[0] - element(i, cn - 1) * Q[m - 1];

    std::vector<Vector3> R(cn, Vector3(0.0f));
    for (uint32_t j = 0; j < m; ++j) {
        if (j == 0 || j == m - 1) {
            const std::vector<float>& row = j == 0 ? firstRow : lastRow;
            for (uint32_t i = 0; i < cn; ++i)
                R[i] += row[i] * Rk[j];
        } else {
            for (uint32_t k = 0; k < 4; ++k)
                R[firstColumn[j] + k] += basisValues[static_cast<size_t>(j) * 4 + k] * Rk[j];
        }
    }
    for (uint32_t i = 0; i < cn; ++i) {
        const Vector3& sum = R[i];
        // Each component is squared before the comparison, so 1e-10 means a magnitude below 1e-5.
        // One sum that small on all three axes rejects the whole fit.
        const bool zero = static_cast<double>(sum.x() * sum.x()) < 1e-10 &&
                          static_cast<double>(sum.y() * sum.y()) < 1e-10 &&
                          static_cast<double>(sum.z() * sum.z()) < 1e-10;
        if (zero)
            return false;
    }

    // A = Nsub^T Nsub with Nsub = N without its first and last rows and columns.
    const uint32_t inner = cn - 2;
    MatrixDyn<float> A(inner, inner);
    for (uint32_t r = 1; r + 1 < m; ++r) {
        const float* row = &basisValues[static_cast<size_t>(r) * 4];
        for (uint32_t a = 0; a < 4; ++a) {
            // Columns 0 and cn - 1 belong to the fixed ends and are skipped; the others shift down
            // by one. With cn = 6, columns 1 to 4 become 0 to 3.
            const uint32_t ca = firstColumn[r] + a;
            if (ca < 1 || ca > inner)
                continue;
            for (uint32_t b = 0; b < 4; ++b) {
                const uint32_t cb = firstColumn[r] + b;
                if (cb < 1 || cb > inner)
                    continue;
                A(ca - 1, cb - 1) += row[a] * row[b];
            }
        }
    }
    MatrixDyn<float> B(inner, 3);
    for (uint32_t i = 0; i < inner; ++i)
        for (uint32_t k = 0; k < 3; ++k)
            B(i, k) = R[i + 1][static_cast<int>(k)];
    MatrixDyn<float> X;
    // A is square here, so this uses the LU path, and a singular system is refused rather than
    // filled with infinities.
    if (!solveSystem(A, B, X))
        return false;
    for (uint32_t i = 0; i + 2 < cn; ++i)
        controlPoints_[i + 1] = HomogeneousPoint(X(i, 0), X(i, 1), X(i, 2), 1.0f);

    // The ends are copied from the data instead of solved for, so a clamped curve starts and
    // finishes exactly on the outer points.
    controlPoints_[0] = HomogeneousPoint(Q[0].x(), Q[0].y(), Q[0].z(), 1.0f);
    controlPoints_[cn - 1] = HomogeneousPoint(Q[m - 1].x(), Q[m - 1].y(), Q[m - 1].z(), 1.0f);
    return true;
}

// ---- free functions ----

void fillBinomialCoefficients(MatrixDyn<float>& table)
{
    for (uint32_t i = 0; i < table.N(); ++i)
        for (uint32_t j = 0; j < table.M(); ++j) {
            // Testing j == 0 first means row 0 does not look at a row above it. Rows must be
            // filled from the top, because each entry adds two from the previous row: entry (2, 1)
            // is 1 + 1 = 2.
            if (j == 0)
                table(i, j) = 1.0f;
            else if (j > i)
                table(i, j) = 0.0f;
            else
                table(i, j) = table(i - 1, j - 1) + table(i - 1, j);
        }
}

float parametersByChordLength(const std::vector<Vector3>& Q, std::vector<float>& ub)
{
    const size_t m = Q.size();
    ub.assign(m, 0.0f);
    if (m == 0)
        return 0.0f;
    float total = 0.0f;
    for (size_t i = 1; i < m; ++i)
        total += Distance(Q[i], Q[i - 1]);
    if (m == 1)
        return total;
    // Without any length, or with a NaN total, dividing would be meaningless, so the parameters
    // are spaced evenly.
    if (!(total > 0.0f)) {
        for (size_t i = 1; i + 1 < m; ++i)
            ub[i] = static_cast<float>(i) / static_cast<float>(m - 1);
    } else {
        // Accumulates each chord's share of the length: chords of 1 and 3 give the parameters 0,
        // 0.25 and 1.
        for (size_t i = 1; i + 1 < m; ++i)
            ub[i] = ub[i - 1] + Distance(Q[i], Q[i - 1]) / total;
    }
    // Set directly so that rounding in the running sum cannot move the last parameter off the end
    // knot.
    ub[m - 1] = 1.0f;
    return total;
}

bool NearEqualPoints(const Vector3& a, const Vector3& b)
{
    // Compares axis by axis with a limit of 1e-5, independent of the size of the coordinates. The
    // negated test makes a NaN difference count as not near.
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(a[i] - b[i]) <= 1e-5f))
            return false;
    return true;
}

bool IsPolylineFittable(const Vector3* points, uint32_t count)
{
    // Returns before touching the points, so a null pointer with a count of zero is accepted.
    if (count <= 2)
        return false;
    for (uint32_t i = 1; i < count; ++i)
        if (NearEqualPoints(points[i - 1], points[i]))
            return false;
    return true;
}

bool IsPolylineFittable(const std::vector<Vector3>& points)
{
    return IsPolylineFittable(points.data(), static_cast<uint32_t>(points.size()));
}

void SmoothByNurbsFit(Vector3* points, uint32_t count, float smoothing)
{
    if (!IsPolylineFittable(points, count))
        return;
    // More smoothing means fewer control points: 20 points at 0.75 give 5, while 1 gives 0 and is
    // raised to the minimum of 4. Negative smoothing asks for more control points than there are
    // points and leaves the input as it is, and so does a polyline of three points.
    const float wanted = (1.0f - smoothing) * static_cast<float>(count);
    // Truncated toward zero; out-of-range smoothing must not turn into a wrapped unsigned count.
    uint32_t controlPoints = wanted > 0.0f ? (wanted < 4294967296.0f ? static_cast<uint32_t>(wanted) : UINT32_MAX) : 0;
    if (controlPoints < 4)
        controlPoints = 4;
    if (controlPoints > count)
        return;
    const std::vector<Vector3> Q(points, points + count);
    NurbsCurve<3, float> curve;
    if (!curve.leastSquares(Q, 3, static_cast<int32_t>(controlPoints)))
        return;
    // The input is modified only after a successful fit, and its two end points are not written.
    // Samples are taken at even parameter steps, so the spacing of the points can change along
    // with the shape.
    for (uint32_t i = 1; i + 1 < count; ++i)
        points[i] = curve.evaluatePoint(static_cast<float>(i) / static_cast<float>(count - 1));
}

std::vector<Vector3>& SmoothByNurbsFit(std::vector<Vector3>& points, float smoothing)
{
    // Smooths in place and returns the same vector, which is left as it was when the polyline
    // cannot be fitted.
    SmoothByNurbsFit(points.data(), static_cast<uint32_t>(points.size()), smoothing);
    return points;
}

}  // namespace Geometry
}  // namespace Tavrin

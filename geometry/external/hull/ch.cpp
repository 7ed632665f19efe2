// Reduction of site vectors against the bases of a simplex, facet normals and the visibility and
// off-flat tests.

#include <cmath>
#include <cstring>

#include "geometry/external/hull/hull.h"

namespace Tavrin {
namespace Hull {
namespace Detail {

namespace {

// Base-2 logarithm with its fraction; kept private so that it never stands in for the C library's logb.
double hull_log2(double x)
{
    // A zero length yields a huge but finite negative value, so sums of logarithms never meet an
    // infinity.
    if (x <= 0.0)
        return -1e305;
    return std::log(x) / std::log(2.0);
}

double Norm2(const Coord* x)
{
    double sum = 0.0;
    for (int32_t i = 0; i < rdim; ++i)
        sum += x[i] * x[i];
    return sum;
}

double Dot(const Coord* x, const Coord* y)
{
    double sum = 0.0;
    for (int32_t i = 0; i < rdim; ++i)
        sum += x[i] * y[i];
    return sum;
}

// Single-precision constants: the double epsilon times 8 * 2^8 * 8 * 3.01, and its square.
const double kErrorBound = static_cast<double>(1.0950316e-11f);
const double kErrorBoundSquared = static_cast<double>(1.1990942e-22f);

// Kept between calls, as the passes of one reduction build on them.
double exponentBound = 0.0;
double determinantBound = 0.0;
double normSum = 0.0;
int32_t lastExponent = 0;

// Picks the power of two by which reduce_inner scales v's unreduced half, and adds its exponent to
// scale_log. Pass 0 must run first, as it sums over the bases in slots 1 to k-1.
double hull_scale_factor(basis_s* v, simplex* s, int32_t k, int32_t j)
{
    if (j < 10) {
        // Caps the exponent by the bits of a double's mantissa left over. With norm2_a = 2^20 and
        // k = 3 this gives 53 - 10 - 0.66 - 1 = 41.34, so at most 41.
        exponentBound = 53.0 - hull_log2(v->norm2_a) / 2.0 - 0.66 * (k - 2) - 1.0;
        if (exponentBound < 1.0) {
            report_overshot();
            exponentBound = 1.0;
        }
        if (j == 0) {
            normSum = 0.0;
            determinantBound = 0.0;
            for (int32_t i = k - 1; i > 0; --i) {
                const basis_s* w = s->neigh()[i].basis;
                normSum += w->norm2_b;
                determinantBound += hull_log2(w->norm2_b) / 2.0 + 1.0 - w->scale_log;
            }
        }
    }
    // A negative bound on the logarithm of the determinant means v depends on the bases. Factor 0
    // clears a, and the next pass then ends with an exact zero vector, which callers test for.
    if (determinantBound - v->scale_log + hull_log2(v->norm2_b) / 2.0 + 1.0 < 0.0)
        return 0.0;
    double exponent = std::floor(hull_log2(2.0 * normSum / (v->norm2_b + v->norm2_a * kErrorBound)));
    // Out-of-range logarithms (a zero sum) must not overflow the integer.
    if (!(exponent < 1e9))
        exponent = 1e9;
    if (exponent < -1e9)
        exponent = -1e9;
    // Halved because the logarithm is of squared lengths: normSum 50 against norm2_b 1 gives
    // floor(log2(100)) = 6, hence e = 3 and a factor of 8.
    int32_t e = static_cast<int32_t>(exponent) / 2;
    if (e > exponentBound)
        e = static_cast<int32_t>(std::floor(exponentBound));
    else if (e < 0)
        e = 0;
    lastExponent = e;
    v->scale_log += e;
    return e < 20 ? static_cast<double>(1 << e) : std::ldexp(1.0, e);
}

}  // namespace

void hull_site_vector(point site, simplex* s, basis_s* v)
{
    if (lifting && site == hull_infinity) {
        // The payload only: the record keeps its own link and reference count.
        v->scale_log = hull_infinity_basis->scale_log;
        v->norm2_a = hull_infinity_basis->norm2_a;
        v->norm2_b = hull_infinity_basis->norm2_b;
        std::memcpy(v->b(), hull_infinity_basis->b(), 2 * static_cast<size_t>(rdim) * sizeof(Coord));
        return;
    }
    // Slot 0 is the origin: site (3,4) and base (1,1) give (2,3), with 13 as the lifted
    // coordinate.
    const point t = s->neigh()[0].vert;
    Coord* b = v->b();
    Coord* a = v->a();
    for (int32_t i = 0; i < pdim; ++i)
        b[i] = a[i] = site[i] - t[i];
    if (lifting) {
        double sum = 0.0;
        for (int32_t i = 0; i < pdim; ++i)
            sum += b[i] * b[i];
        b[rdim - 1] = a[rdim - 1] = sum;
    }
}

// Needs finished bases in slots 1 to k-1. Each pass recomputes b from a, then scales a and takes
// off whole multiples of the bases; false after 250 passes.
bool reduce_inner(basis_s* v, simplex* s, int32_t k)
{
    Coord* b = v->b();
    Coord* a = v->a();
    v->norm2_a = v->norm2_b = Norm2(b);
    if (k <= 1) {
        std::memcpy(b, a, static_cast<size_t>(rdim) * sizeof(Coord));
        return true;
    }
    for (int32_t j = 0; j < 250; ++j) {
        std::memcpy(b, a, static_cast<size_t>(rdim) * sizeof(Coord));
        // Runs downwards because a lower slot's a is orthogonal to the higher slots' b, so
        // components already removed stay removed.
        for (int32_t i = k - 1; i > 0; --i) {
            basis_s* w = s->neigh()[i].basis;
            const double factor = Dot(w->b(), b) / w->norm2_b;
            const Coord* wa = w->a();
            for (int32_t l = 0; l < rdim; ++l)
                b[l] -= factor * wa[l];
        }
        v->norm2_b = Norm2(b);
        v->norm2_a = Norm2(a);
        // Enough of a is orthogonal to the bases, so the subtraction cancelled little and b is
        // accurate.
        if (v->norm2_a <= 2.0 * v->norm2_b)
            return true;
        const double scale = hull_scale_factor(v, s, k, j);
        for (int32_t l = 0; l < rdim; ++l)
            a[l] *= scale;
        for (int32_t i = k - 1; i > 0; --i) {
            basis_s* w = s->neigh()[i].basis;
            // Rounds to the nearest integer, which keeps a integer-valued: a quotient of 2.3 gives
            // floor(-1.8) = -2.
            const double m = std::floor(0.5 - Dot(w->b(), a) / w->norm2_b);
            const Coord* wa = w->a();
            for (int32_t l = 0; l < rdim; ++l)
                a[l] += m * wa[l];
        }
    }
    report_reduce_failure(v, s);
    return false;
}

bool hull_reduce(basis_s** v, point site, simplex* s, int32_t k)
{
    if (*v == nullptr)
        *v = new_basis();
    else
        (*v)->scale_log = 0;
    hull_site_vector(site, s, *v);
    return reduce_inner(*v, s, k);
}

void hull_simplex_basis(simplex* s)
{
    neighbor* n = s->neigh();
    if (lifting && n[0].vert == hull_infinity && cdim > 1) {
        const neighbor swap = n[0];
        n[0] = n[1];
        n[1] = swap;
        // After the swap this basis is still relative to the old base vertex. Clearing it also
        // forces the other slots to be rebuilt below.
        release_basis(n[0].basis);
    }
    int32_t k = 1;
    if (n[0].basis == nullptr) {
        take_basis(hull_zero_basis);
        n[0].basis = hull_zero_basis;
    } else {
        while (k < cdim && n[k].basis != nullptr)
            ++k;
    }
    for (; k < cdim; ++k) {
        // Later bases were reduced against other predecessors. Releasing also nulls the pointer,
        // so hull_reduce takes a new record instead of overwriting one that a copied simplex
        // shares.
        release_basis(n[k].basis);
        hull_reduce(&n[k].basis, n[k].vert, s, k);
    }
}

void hull_facet_normal(simplex* s)
{
    hull_simplex_basis(s);
    const neighbor* n = s->neigh();
    const auto isVertexOfS = [&](point p) {
        for (int32_t i = 0; i < cdim; ++i)
            if (n[i].vert == p)
                return true;
        return false;
    };
    // Tries the root's vertices as points off the facet; one lying in its hyperplane reduces to
    // zero and the next is tried.
    for (int32_t i = cdim; i >= 0; --i) {
        const point candidate = i > 0 ? hull_root->neigh()[i - 1].vert : hull_root->peak.vert;
        if (isVertexOfS(candidate))
            continue;
        hull_reduce(&s->normal, candidate, s, cdim);
        if (s->normal->norm2_b != 0.0)
            break;
    }
}

bool hull_sees(point site, simplex* s)
{
    if (cdim == 0)
        return false;
    // Must precede hull_site_vector, since building the bases can swap slot 0, the origin of the
    // site's vector.
    if (s->normal == nullptr) {
        hull_facet_normal(s);
        for (int32_t i = 0; i < cdim; ++i)
            release_basis(s->neigh()[i].basis);
    }
    basis_s* v = visibility_scratch;
    v->scale_log = 0;
    hull_site_vector(site, s, v);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double d = Dot(s->normal->b(), v->b());
        if (d == 0.0)
            return false;
        // The sign of d counts only if the squared cosine exceeds the rounding bound. Otherwise v
        // is reduced against the facet's bases, which strips its in-plane part, and tested again.
        if (d * d / (s->normal->norm2_b * Norm2(v->b())) > kErrorBoundSquared)
            return d < 0.0;
        hull_simplex_basis(s);
        reduce_inner(v, s, cdim);
    }
    return false;
}

// Raises cdim on trial, with the root's peak vertex in the new slot. On true cdim stays raised, as
// hull_extend expects; on false it is restored.
bool hull_leaves_flat(simplex* root, point site)
{
    cdim += 1;
    neighbor* n = root->neigh();
    n[cdim - 1].vert = root->peak.vert;
    release_basis(n[cdim - 1].basis);
    hull_simplex_basis(root);
    // Infinity remains the base only while cdim is 1, so this is the first site.
    if (lifting && n[0].vert == hull_infinity)
        return true;
    basis_s* v = offflat_scratch;
    hull_reduce(&v, site, root, cdim);
    // A site equal to the only vertex so far gives a zero vector, and so false.
    if (v->norm2_a != 0.0)
        return true;
    cdim -= 1;
    return false;
}

}  // namespace Detail
}  // namespace Hull
}  // namespace Tavrin

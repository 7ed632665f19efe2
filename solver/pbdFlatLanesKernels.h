#pragma once
// The lane kernels over a lanes type L, included by each build of them (SSE, AVX) after its own L:
// everything here is local to the including file, so nothing built for one processor is shared with
// another. L gives the vector type F, kWidth, arithmetic through the vector operators, and Splat,
// Zero, All, Load, Store, Sqrt, Select, And, AndNot, Or, NotZero, Greater, GreaterEqual, Less, Any,
// Pick (one float per lane by index), and the gathers and scatters of 3- and 4-float records by
// index.
//
// The operations and their order are the scalar projections' (pbdConstraints.cpp), term by term;
// Eigen sums three terms as x + (y + z) and multiplies quaternions in the order of its SSE form.
// A skipped projection or an unmoved particle keeps its old bits by selection, and a lane that is
// left out divides by 1, never by 0 (division by zero may trap).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "solver/pbdFlatLanes.h"

namespace Tavrin::Zelk::PBD::FlatLanes {
namespace {

#define PBD_LANES [[gnu::always_inline]] inline

// The register types without the intrinsics' aliasing attribute, which a template argument drops.
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));

template <class F>
struct V3 {
    F x, y, z;
};
template <class F>
struct Q4 {
    F x, y, z, w;
};

// Four records by index, turned into one register per component.
PBD_LANES __m128 Load3(const float* p)
{
    double xy;
    std::memcpy(&xy, p, sizeof xy);
    return _mm_movelh_ps(_mm_castpd_ps(_mm_set_sd(xy)), _mm_set_ss(p[2]));
}

// Exactly the three floats: a neighbour may belong to another lane or thread.
PBD_LANES void Store3(float* p, __m128 r)
{
    const double xy = _mm_cvtsd_f64(_mm_castps_pd(r));
    std::memcpy(p, &xy, sizeof xy);
    p[2] = _mm_cvtss_f32(_mm_movehl_ps(r, r));
}

PBD_LANES V3<Float4> Gather3x4(const float* base, const uint32_t* ids)
{
    __m128 r0 = Load3(base + 3 * size_t(ids[0])), r1 = Load3(base + 3 * size_t(ids[1])),
           r2 = Load3(base + 3 * size_t(ids[2])), r3 = Load3(base + 3 * size_t(ids[3]));
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    return {r0, r1, r2};
}

PBD_LANES void Scatter3x4(float* base, const uint32_t* ids, const V3<Float4>& v)
{
    __m128 r0 = v.x, r1 = v.y, r2 = v.z, r3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    Store3(base + 3 * size_t(ids[0]), r0);
    Store3(base + 3 * size_t(ids[1]), r1);
    Store3(base + 3 * size_t(ids[2]), r2);
    Store3(base + 3 * size_t(ids[3]), r3);
}

PBD_LANES Q4<Float4> Gather4x4(const float* base, const uint32_t* ids)
{
    __m128 r0 = _mm_loadu_ps(base + 4 * size_t(ids[0])), r1 = _mm_loadu_ps(base + 4 * size_t(ids[1])),
           r2 = _mm_loadu_ps(base + 4 * size_t(ids[2])), r3 = _mm_loadu_ps(base + 4 * size_t(ids[3]));
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    return {r0, r1, r2, r3};
}

PBD_LANES void Scatter4x4(float* base, const uint32_t* ids, const Q4<Float4>& q)
{
    __m128 r0 = q.x, r1 = q.y, r2 = q.z, r3 = q.w;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(base + 4 * size_t(ids[0]), r0);
    _mm_storeu_ps(base + 4 * size_t(ids[1]), r1);
    _mm_storeu_ps(base + 4 * size_t(ids[2]), r2);
    _mm_storeu_ps(base + 4 * size_t(ids[3]), r3);
}

template <class L, class F>
PBD_LANES V3<F> Select(F mask, const V3<F>& a, const V3<F>& b)
{
    return {L::Select(mask, a.x, b.x), L::Select(mask, a.y, b.y), L::Select(mask, a.z, b.z)};
}
template <class L, class F>
PBD_LANES Q4<F> Select(F mask, const Q4<F>& a, const Q4<F>& b)
{
    return {L::Select(mask, a.x, b.x), L::Select(mask, a.y, b.y), L::Select(mask, a.z, b.z), L::Select(mask, a.w, b.w)};
}
template <class F>
PBD_LANES V3<F> operator-(const V3<F>& a, const V3<F>& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class F>
PBD_LANES V3<F> Scale(F s, const V3<F>& v)
{
    return {s * v.x, s * v.y, s * v.z};
}
template <class F>
PBD_LANES V3<F> Divide(const V3<F>& v, F s)
{
    return {v.x / s, v.y / s, v.z / s};
}
template <class F>
PBD_LANES F SquaredNorm(const V3<F>& v)
{
    return v.x * v.x + (v.y * v.y + v.z * v.z);
}
template <class F>
PBD_LANES F Dot(const V3<F>& a, const V3<F>& b)
{
    return a.x * b.x + (a.y * b.y + a.z * b.z);
}

template <class F>
PBD_LANES Q4<F> Product(const Q4<F>& a, const Q4<F>& b)
{
    return {(a.x * b.w - a.z * b.y) + (a.y * b.z + a.w * b.x), (a.y * b.w - a.x * b.z) + (a.z * b.x + a.w * b.y),
            (a.z * b.w - a.y * b.x) + (a.x * b.y + a.w * b.z), (a.w * b.w - a.x * b.x) + -(a.z * b.z + a.y * b.y)};
}

// q + c scale, normalised, where mask is set; q elsewhere.
template <class L, class F>
PBD_LANES Q4<F> AddScaled(F mask, const Q4<F>& q, const Q4<F>& c, F scale)
{
    const Q4<F> s{q.x + c.x * scale, q.y + c.y * scale, q.z + c.z * scale, q.w + c.w * scale};
    const F squared = s.x * s.x + s.y * s.y + s.z * s.z + s.w * s.w;
    const F positive = L::Greater(squared, L::Zero());
    const F length = L::Select(positive, L::Sqrt(squared), L::Splat(1.0f));
    const Q4<F> n = Select<L>(positive, Q4<F>{s.x / length, s.y / length, s.z / length, s.w / length}, s);
    return Select<L>(mask, n, q);
}

template <class L, class F>
PBD_LANES V3<F> ThirdDirector(const Q4<F>& q)
{
    const F two = L::Splat(2.0f);
    return {two * (q.x * q.z + q.y * q.w), two * (q.y * q.z - q.x * q.w), q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
}

// Pure(v) (x) q (x) conj(0, 0, 1, 0), as the stretch-shear turns its rotation.
template <class L, class F>
PBD_LANES Q4<F> DirectorTurn(const V3<F>& v, const Q4<F>& q)
{
    return Product(Q4<F>{v.x, v.y, v.z, L::Zero()}, Q4<F>{-q.y, q.x, -q.w, q.z});
}

// conj(qa) qb minus the rest value, or plus it when -rest is nearer.
template <class L, class F>
PBD_LANES Q4<F> Deviation(const Q4<F>& qa, const Q4<F>& qb, const Q4<F>& rest)
{
    const Q4<F> omega = Product(Q4<F>{-qa.x, -qa.y, -qa.z, qa.w}, qb);
    const auto distance = [&](F sign) {
        const F dx = omega.x - sign * rest.x, dy = omega.y - sign * rest.y, dz = omega.z - sign * rest.z,
                dw = omega.w - sign * rest.w;
        return dx * dx + dy * dy + dz * dz + dw * dw;
    };
    const F plus = L::Splat(1.0f), minus = L::Splat(-1.0f);
    const F sign = L::Select(L::Greater(distance(plus), distance(minus)), plus, minus);
    return {omega.x + sign * rest.x, omega.y + sign * rest.y, omega.z + sign * rest.z, omega.w + sign * rest.w};
}

// The unit direction of d, or +x for a shorter edge.
template <class L, class F>
PBD_LANES V3<F> Direction(const V3<F>& d, F length)
{
    const F far = L::GreaterEqual(length, L::Splat(1e-6f));
    const F l = L::Select(far, length, L::Splat(1.0f));
    return Select<L>(far, Divide(d, l), V3<F>{L::Splat(1.0f), L::Zero(), L::Zero()});
}

// xa + wa delta and xb - wb delta, each where its inverse mass is not 0 (and active).
template <class L, class F>
PBD_LANES void ApplyPair(float* x, const uint32_t* a, const uint32_t* b, const V3<F>& xa, const V3<F>& xb, F wa, F wb,
                         const V3<F>& delta, F active)
{
    const V3<F> da = Scale(wa, delta), db = Scale(wb, delta);
    L::Scatter3(x, a, Select<L>(L::And(active, L::NotZero(wa)), V3<F>{xa.x + da.x, xa.y + da.y, xa.z + da.z}, xa));
    L::Scatter3(x, b, Select<L>(L::And(active, L::NotZero(wb)), V3<F>{xb.x - db.x, xb.y - db.y, xb.z - db.z}, xb));
}

// The bend-twist corrections (qb w) wa and (qa w) -wb, both from the rotations before.
template <class L, class F>
PBD_LANES void ApplyBendTwist(float* q, const uint32_t* a, const uint32_t* b, const Q4<F>& qa, const Q4<F>& qb, F wa,
                              F wb, const Q4<F>& omega)
{
    const Q4<F> ca = Product(qb, omega), cb = Product(qa, omega);
    L::Scatter4(q, a, AddScaled<L>(L::NotZero(wa), qa, ca, wa));
    L::Scatter4(q, b, AddScaled<L>(L::NotZero(wb), qb, cb, -wb));
}

// The second ids of a batch: b's, or a + 1 into next.
template <class L>
PBD_LANES const uint32_t* SecondIds(const uint32_t* b, const uint32_t* a, uint32_t i, uint32_t (&next)[L::kWidth])
{
    if (b)
        return b + i;
    for (uint32_t j = 0; j < L::kWidth; ++j)
        next[j] = a[j] + 1;
    return next;
}

template <class L>
PBD_LANES void DistanceBatch(float* positions, const DistanceView& c, uint32_t i, bool compliant)
{
    using F = typename L::F;
    const F w = L::Load(c.w + i);
    const F active = L::NotZero(w);
    if (!L::Any(active))
        return;
    const uint32_t *a = c.a + i, *b = c.b + i;
    const V3<F> xa = L::Gather3(positions, a), xb = L::Gather3(positions, b);
    const V3<F> d = xb - xa;
    const F l = L::Sqrt(SquaredNorm(d));
    const V3<F> n = Direction<L>(d, l);
    F delta;
    if (compliant) {
        const F lambda = L::Load(c.lambda + i);
        delta = (l - L::Load(c.rest + i) - L::Load(c.k + i) * lambda) / L::Select(active, L::Load(c.den + i), L::Splat(1.0f));
        L::Store(c.lambda + i, L::Select(active, lambda + delta, lambda));
    } else {
        delta = L::Load(c.k + i) * (l - L::Load(c.rest + i)) / L::Select(active, w, L::Splat(1.0f));
    }
    ApplyPair<L>(positions, a, b, xa, xb, L::Load(c.wa + i), L::Load(c.wb + i), Scale(delta, n), active);
}

template <class L>
PBD_LANES void BendingBatch(float* positions, const BendingView& c, uint32_t i, bool compliant)
{
    using F = typename L::F;
    const uint32_t* ids[3] = {c.ids[0] + i, c.ids[1] + i, c.ids[2] + i};
    const V3<F> x[3] = {L::Gather3(positions, ids[0]), L::Gather3(positions, ids[1]), L::Gather3(positions, ids[2])};
    const V3<F> e0 = x[0] - x[1], e1 = x[2] - x[1];
    const F l0 = L::Sqrt(SquaredNorm(e0)), l1 = L::Sqrt(SquaredNorm(e1));
    const F small = L::Or(L::Less(l0, L::Splat(1e-6f)), L::Less(l1, L::Splat(1e-6f)));
    const F active = L::AndNot(small, L::All());
    if (!L::Any(active))
        return;
    const F one = L::Splat(1.0f);
    const F L0 = L::Select(active, l0, one), L1 = L::Select(active, l1, one);
    const V3<F> u0 = Divide(e0, L0), u1 = Divide(e1, L1);
    const F cosine = Dot(u0, u1);
    const F E = cosine - L::Load(c.rest + i);
    const V3<F> v0 = u1 - Scale(cosine, u0), v2 = u0 - Scale(cosine, u1);
    V3<F> g0, g2;
    if (compliant) {
        g0 = Divide(v0, L0);
        g2 = Divide(v2, L1);
    } else {
        g0 = Scale(L::Splat(2.0f) * E / L0, v0);
        g2 = Scale(L::Splat(2.0f) * E / L1, v2);
    }
    const V3<F> g1{-g0.x - g2.x, -g0.y - g2.y, -g0.z - g2.z};
    const F w[3] = {L::Load(c.w[0] + i), L::Load(c.w[1] + i), L::Load(c.w[2] + i)};
    const F denominator = L::Splat(1e-6f) + w[0] * SquaredNorm(g0) + w[1] * SquaredNorm(g1) + w[2] * SquaredNorm(g2);
    F s;
    if (compliant) {
        const F lambda = L::Load(c.lambda + i), k = L::Load(c.k + i);
        s = (-E - k * lambda) / L::Select(active, denominator + k, one);
        L::Store(c.lambda + i, L::Select(active, lambda + s, lambda));
    } else {
        s = -(E * E * L::Load(c.k + i)) / L::Select(active, denominator, one);
    }
    const V3<F>* g[3] = {&g0, &g1, &g2};
    for (int j = 0; j < 3; ++j) {
        const V3<F> step = Scale(s * w[j], *g[j]);
        L::Scatter3(positions, ids[j],
                    Select<L>(L::And(active, L::NotZero(w[j])), V3<F>{x[j].x + step.x, x[j].y + step.y, x[j].z + step.z}, x[j]));
    }
}

template <class L>
PBD_LANES void StretchShearBatch(float* positions, float* rotations, const StretchShearView& c, uint32_t i,
                                 bool compliant, bool first)
{
    using F = typename L::F;
    uint32_t next[L::kWidth];
    const uint32_t *a = c.a + i, *b = SecondIds<L>(c.b, a, i, next), *r = c.orientation + i;
    const Q4<F> q = L::Gather4(rotations, r);
    const V3<F> xa = L::Gather3(positions, a), xb = L::Gather3(positions, b);
    const F length = L::Load(c.rest + i), t = L::Load(c.t + i), wq = L::Pick(c.invInertias, r);
    const V3<F> d = ThirdDirector<L>(q);
    const F e[3] = {(xb.x - xa.x) / length - d.x, (xb.y - xa.y) / length - d.y, (xb.z - xa.z) / length - d.z};
    F delta[3];
    for (int j = 0; j < 3; ++j) {
        if (compliant) {
            const F compliance = L::Load(c.k[j] + i), lambda = first ? L::Zero() : L::Load(c.lambda[j] + i);
            const F dj = (e[j] + compliance * lambda) / (t + compliance);
            L::Store(c.lambda[j] + i, lambda - dj);
            delta[j] = dj / length;
        } else {
            delta[j] = e[j] / t * L::Load(c.k[j] + i);
        }
    }
    const V3<F> correction{delta[0], delta[1], delta[2]};
    ApplyPair<L>(positions, a, b, xa, xb, L::Pick(c.invMasses, a), L::Pick(c.invMasses, b), correction, L::All());
    L::Scatter4(rotations, r,
                AddScaled<L>(L::NotZero(wq), q, DirectorTurn<L>(correction, q), L::Splat(2.0f) * wq * length));
}

template <class L>
PBD_LANES void BendTwistBatch(float* rotations, const BendTwistView& c, uint32_t i, bool compliant, bool first)
{
    using F = typename L::F;
    uint32_t next[L::kWidth];
    const uint32_t *a = c.a + i, *b = SecondIds<L>(c.b, a, i, next);
    const Q4<F> qa = L::Gather4(rotations, a), qb = L::Gather4(rotations, b);
    const Q4<F> rest{L::Load(c.rest[0] + i), L::Load(c.rest[1] + i), L::Load(c.rest[2] + i), L::Load(c.rest[3] + i)};
    const Q4<F> deviation = Deviation<L>(qa, qb, rest);
    const F dev[3] = {deviation.x, deviation.y, deviation.z};
    // The denominators from the inverse inertias here, not from columns of their own: less to
    // stream through the cache each sweep, for a few additions.
    const F wa = L::Pick(c.invInertias, a), wb = L::Pick(c.invInertias, b), w = wa + wb, tiny = L::Splat(1e-6f);
    F omega[3];
    for (int j = 0; j < 3; ++j) {
        const F k = L::Load(c.k[j] + i);
        if (compliant) {
            const F lambda = first ? L::Zero() : L::Load(c.lambda[j] + i);
            omega[j] = (dev[j] + lambda * k) / (w + k + tiny);
            L::Store(c.lambda[j] + i, lambda - omega[j]);
        } else {
            omega[j] = dev[j] * k / (w + tiny);
        }
    }
    ApplyBendTwist<L>(rotations, a, b, qa, qb, wa, wb, Q4<F>{omega[0], omega[1], omega[2], L::Zero()});
}

template <class L>
PBD_LANES void IntegrateRotationsBatch(float* rotations, const float* angularVelocities, const float* invInertias,
                                       float h, uint32_t i)
{
    using F = typename L::F;
    uint32_t ids[L::kWidth];
    for (uint32_t j = 0; j < L::kWidth; ++j)
        ids[j] = i + j;
    const Q4<F> q = L::Gather4(rotations, ids);
    const V3<F> w = L::Gather3(angularVelocities, ids);
    // (w, 0) (x) q
    const Q4<F> p{w.x * q.w + w.y * q.z - w.z * q.y, w.y * q.w + w.z * q.x - w.x * q.z, w.z * q.w + w.x * q.y - w.y * q.x,
                  -(w.x * q.x + w.y * q.y + w.z * q.z)};
    L::Scatter4(rotations, ids, AddScaled<L>(L::NotZero(L::Load(invInertias + i)), q, p, L::Splat(h)));
}

// Whole batches of the lanes' width from begin; where they stopped.
template <class L, class Batch>
PBD_LANES uint32_t OverBatches(uint32_t begin, uint32_t end, Batch&& batch)
{
    for (; begin + L::kWidth <= end; begin += L::kWidth)
        batch(begin);
    return begin;
}

template <class L>
uint32_t DistanceRange(float* positions, const DistanceView& c, uint32_t begin, uint32_t end, bool compliant)
{
    return OverBatches<L>(begin, end, [&](uint32_t i) { DistanceBatch<L>(positions, c, i, compliant); });
}

template <class L>
uint32_t BendingRange(float* positions, const BendingView& c, uint32_t begin, uint32_t end, bool compliant)
{
    return OverBatches<L>(begin, end, [&](uint32_t i) { BendingBatch<L>(positions, c, i, compliant); });
}

template <class L>
uint32_t StretchShearRange(float* positions, float* rotations, const StretchShearView& c, uint32_t begin,
                           uint32_t end, bool compliant, bool first)
{
    return OverBatches<L>(begin, end,
                          [&](uint32_t i) { StretchShearBatch<L>(positions, rotations, c, i, compliant, first); });
}

template <class L>
uint32_t BendTwistRange(float* rotations, const BendTwistView& c, uint32_t begin, uint32_t end, bool compliant,
                        bool first)
{
    return OverBatches<L>(begin, end, [&](uint32_t i) { BendTwistBatch<L>(rotations, c, i, compliant, first); });
}

template <class L>
uint32_t IntegrateRotationsRange(float* rotations, const float* angularVelocities, const float* invInertias, float h,
                                 uint32_t begin, uint32_t end)
{
    return OverBatches<L>(begin, end,
                          [&](uint32_t i) { IntegrateRotationsBatch<L>(rotations, angularVelocities, invInertias, h, i); });
}

template <class L>
constexpr LaneKernels kKernelsOf{L::kWidth,          &DistanceRange<L>,  &BendingRange<L>,
                                 &StretchShearRange<L>, &BendTwistRange<L>, &IntegrateRotationsRange<L>};

#undef PBD_LANES

}  // namespace
}  // namespace Tavrin::Zelk::PBD::FlatLanes

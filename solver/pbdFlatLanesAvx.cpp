// The AVX build of the lane kernels: this file alone is compiled for AVX, and only what it defines
// here, all local to it, carries AVX instructions; it is called only where the processor has them.

#include "solver/pbdFlatLanes.h"

#if defined(__AVX__)
#include "solver/pbdFlatLanesKernels.h"
#endif

namespace Tavrin::Zelk::PBD::FlatLanes {

#if defined(__AVX__)
namespace {

#define PBD_LANES [[gnu::always_inline]] static inline

PBD_LANES Float8 Join(Float4 low, Float4 high) { return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1); }
PBD_LANES Float4 Low(Float8 v) { return _mm256_castps256_ps128(v); }
PBD_LANES Float4 High(Float8 v) { return _mm256_extractf128_ps(v, 1); }

// Eight lanes, as two sets of four gathered and scattered.
struct Avx {
    using F = Float8;
    static constexpr uint32_t kWidth = 8;
    PBD_LANES F Splat(float v) { return _mm256_set1_ps(v); }
    PBD_LANES F Zero() { return _mm256_setzero_ps(); }
    PBD_LANES F All() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
    PBD_LANES F Load(const float* p) { return _mm256_loadu_ps(p); }
    PBD_LANES void Store(float* p, F v) { _mm256_storeu_ps(p, v); }
    PBD_LANES F Sqrt(F v) { return _mm256_sqrt_ps(v); }
    PBD_LANES F Select(F mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }
    PBD_LANES F And(F a, F b) { return _mm256_and_ps(a, b); }
    // (not a) and b
    PBD_LANES F AndNot(F a, F b) { return _mm256_andnot_ps(a, b); }
    PBD_LANES F Or(F a, F b) { return _mm256_or_ps(a, b); }
    // As the scalar comparisons: != holds for NaN, the others do not.
    PBD_LANES F NotZero(F v) { return _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NEQ_UQ); }
    PBD_LANES F Greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    PBD_LANES F GreaterEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
    PBD_LANES F Less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    PBD_LANES bool Any(F mask) { return _mm256_movemask_ps(mask) != 0; }
    PBD_LANES F Pick(const float* base, const uint32_t* ids)
    {
        return _mm256_setr_ps(base[ids[0]], base[ids[1]], base[ids[2]], base[ids[3]], base[ids[4]], base[ids[5]],
                              base[ids[6]], base[ids[7]]);
    }
    PBD_LANES V3<F> Gather3(const float* base, const uint32_t* ids)
    {
        const V3<Float4> low = Gather3x4(base, ids), high = Gather3x4(base, ids + 4);
        return {Join(low.x, high.x), Join(low.y, high.y), Join(low.z, high.z)};
    }
    PBD_LANES void Scatter3(float* base, const uint32_t* ids, const V3<F>& v)
    {
        Scatter3x4(base, ids, {Low(v.x), Low(v.y), Low(v.z)});
        Scatter3x4(base, ids + 4, {High(v.x), High(v.y), High(v.z)});
    }
    PBD_LANES Q4<F> Gather4(const float* base, const uint32_t* ids)
    {
        const Q4<Float4> low = Gather4x4(base, ids), high = Gather4x4(base, ids + 4);
        return {Join(low.x, high.x), Join(low.y, high.y), Join(low.z, high.z), Join(low.w, high.w)};
    }
    PBD_LANES void Scatter4(float* base, const uint32_t* ids, const Q4<F>& q)
    {
        Scatter4x4(base, ids, {Low(q.x), Low(q.y), Low(q.z), Low(q.w)});
        Scatter4x4(base, ids + 4, {High(q.x), High(q.y), High(q.z), High(q.w)});
    }
};

#undef PBD_LANES

}  // namespace

const LaneKernels* AvxLaneKernels() { return &kKernelsOf<Avx>; }
#else
const LaneKernels* AvxLaneKernels() { return nullptr; }
#endif

}  // namespace Tavrin::Zelk::PBD::FlatLanes

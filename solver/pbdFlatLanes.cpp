/*
 * Supplies the four-lane SSE operations that the shared kernel templates are instantiated with,
 * and decides which kernel table callers get. The widest usable table is worked out on the first
 * request and kept; a test override, held in two file-level variables, takes precedence while its
 * flag is set. Without SSE2 every query returns null and the override does nothing.
 */
#include "solver/pbdFlatLanes.h"

#if defined(__SSE2__)
#include "solver/pbdFlatLanesKernels.h"
#endif

namespace Tavrin::Zelk::PBD::FlatLanes {

#if defined(__SSE2__)
namespace {

#define PBD_LANES [[gnu::always_inline]] static inline

// Four lanes: every x86-64 has them.
struct Sse {
    using F = Float4;
    static constexpr uint32_t kWidth = 4;
    PBD_LANES F Splat(float v) { return _mm_set1_ps(v); }
    PBD_LANES F Zero() { return _mm_setzero_ps(); }
    // All bits set reads as NaN, so this is only good as a mask, not as a number.
    PBD_LANES F All() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
    PBD_LANES F Load(const float* p) { return _mm_loadu_ps(p); }
    PBD_LANES void Store(float* p, F v) { _mm_storeu_ps(p, v); }
    PBD_LANES F Sqrt(F v) { return _mm_sqrt_ps(v); }
    // Purely bitwise: each mask lane must be all ones or all zeros, as the comparisons give, and
    // the chosen value then keeps its exact bits.
    PBD_LANES F Select(F mask, F a, F b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    PBD_LANES F And(F a, F b) { return _mm_and_ps(a, b); }
    // (not a) and b
    PBD_LANES F AndNot(F a, F b) { return _mm_andnot_ps(a, b); }
    PBD_LANES F Or(F a, F b) { return _mm_or_ps(a, b); }
    // As the scalar comparisons: != holds for NaN, the others do not.
    PBD_LANES F NotZero(F v) { return _mm_cmpneq_ps(v, _mm_setzero_ps()); }
    PBD_LANES F Greater(F a, F b) { return _mm_cmpgt_ps(a, b); }
    PBD_LANES F GreaterEqual(F a, F b) { return _mm_cmpge_ps(a, b); }
    PBD_LANES F Less(F a, F b) { return _mm_cmplt_ps(a, b); }
    // Gathers one sign bit per lane: lanes 0 and 2 set give binary 0101, which is 5, so true.
    PBD_LANES bool Any(F mask) { return _mm_movemask_ps(mask) != 0; }
    PBD_LANES F Pick(const float* base, const uint32_t* ids)
    {
        return _mm_setr_ps(base[ids[0]], base[ids[1]], base[ids[2]], base[ids[3]]);
    }
    PBD_LANES V3<F> Gather3(const float* base, const uint32_t* ids) { return Gather3x4(base, ids); }
    // Lanes are stored in order, so if an index repeats within a batch the last lane wins and the
    // earlier correction is lost.
    PBD_LANES void Scatter3(float* base, const uint32_t* ids, const V3<F>& v) { Scatter3x4(base, ids, v); }
    PBD_LANES Q4<F> Gather4(const float* base, const uint32_t* ids) { return Gather4x4(base, ids); }
    PBD_LANES void Scatter4(float* base, const uint32_t* ids, const Q4<F>& q) { Scatter4x4(base, ids, q); }
};

#undef PBD_LANES

const LaneKernels* g_chosen = nullptr;
// Separate from the pointer because null is itself a valid choice, meaning no kernels.
bool g_chosenSet = false;

}  // namespace

const LaneKernels* SseLaneKernels() { return &kKernelsOf<Sse>; }

const LaneKernels* ChosenLaneKernels()
{
    // Set once, before any sweep of the process runs on the workers.
    static const LaneKernels* const widest = [] {
        const LaneKernels* avx = AvxLaneKernels();
        // The null test comes first: a processor with AVX still gets SSE if the AVX table was not
        // built.
        return avx && __builtin_cpu_supports("avx") ? avx : SseLaneKernels();
    }();
    return g_chosenSet ? g_chosen : widest;
}

void ChooseLaneKernelsForTesting(const LaneKernels* kernels, bool set)
{
    // Two plain writes without synchronisation, so no other thread may be choosing kernels
    // meanwhile.
    g_chosen = kernels;
    g_chosenSet = set;
}
#else
const LaneKernels* SseLaneKernels() { return nullptr; }
const LaneKernels* ChosenLaneKernels() { return nullptr; }
void ChooseLaneKernelsForTesting(const LaneKernels*, bool) {}
#endif

}  // namespace Tavrin::Zelk::PBD::FlatLanes

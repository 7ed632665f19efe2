#pragma once
// The flat projection's lane kernels: several constraints of one kind at a time, one in each lane of
// a vector register, over raw columns. Each lane runs the very operations of the scalar projection
// in the same order, so it gives the bits of the constraint object. Two builds of the same kernels:
// SSE (every x86-64) and AVX (chosen at run time where the processor has it); elsewhere none, and
// every constraint goes through the scalar form.

#include <cstdint>

namespace Tavrin::Zelk::PBD::FlatLanes {

// One kind's columns as the kernels read them; w*: the step's inverse masses or inertias.
struct DistanceView {
    const uint32_t *a, *b;
    // k: the corrected stiffness, or the compliance; w = wa + wb; den = w + compliance.
    const float *rest, *k, *wa, *wb, *w, *den;
    float* lambda;
};
struct BendingView {
    const uint32_t* ids[3];
    const float *rest, *k;
    const float* w[3];
    float* lambda;
};
// k[1] and k[2] may be k[0] itself, where every constraint of the kind has one value for all three;
// b null: every b is a + 1 (a rod's consecutive particles, or its consecutive segments' orientations).
struct StretchShearView {
    const uint32_t *a, *b, *orientation;
    const float* rest;
    const float* k[3];
    // t: the PBD form's denominator, or h of the compliant form, from the step's inverse masses.
    const float* t;
    // The model's inverse masses and inertias by particle and orientation: picked by index, they
    // stream fewer bytes than columns of their own would.
    const float *invMasses, *invInertias;
    float* lambda[3];
};
struct BendTwistView {
    const uint32_t *a, *b;
    const float* rest[4];
    const float* k[3];
    const float* invInertias;
    float* lambda[3];
};

// Each projects [begin, end) in whole batches of width and returns where it stopped. positions: x,
// y, z per particle; rotations: x, y, z, w per orientation. first (the rod kinds' compliant forms):
// the step's first sweep, whose multipliers start at 0 unread and are all written.
struct LaneKernels {
    uint32_t width;
    uint32_t (*distance)(float* positions, const DistanceView&, uint32_t begin, uint32_t end, bool compliant);
    uint32_t (*bending)(float* positions, const BendingView&, uint32_t begin, uint32_t end, bool compliant);
    uint32_t (*stretchShear)(float* positions, float* rotations, const StretchShearView&, uint32_t begin,
                             uint32_t end, bool compliant, bool first);
    uint32_t (*bendTwist)(float* rotations, const BendTwistView&, uint32_t begin, uint32_t end, bool compliant,
                          bool first);
    // The prediction q + h (w, 0) q, normalised, of the orientations [begin, end), all valid; those
    // of inverse inertia 0 stay.
    uint32_t (*integrateRotations)(float* rotations, const float* angularVelocities, const float* invInertias,
                                   float h, uint32_t begin, uint32_t end);
};

// The widest build this processor runs, or null for none.
const LaneKernels* ChosenLaneKernels();
// The builds, null where one was not built.
const LaneKernels* SseLaneKernels();
const LaneKernels* AvxLaneKernels();
// For tests that run every build against the objects: set, the given kernels (null: none) are used
// instead of the widest; not set, the widest again. Not while a step runs.
void ChooseLaneKernelsForTesting(const LaneKernels* kernels, bool set);

}  // namespace Tavrin::Zelk::PBD::FlatLanes

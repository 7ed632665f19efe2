/*
 * Checks that kernel calls leave the heap alone, by replacing the program's global operator new
 * with one that counts, then comparing the counter before and after a run of calls. Inputs and
 * outputs are locals set up before the first reading, and the numerical results are not checked.
 * The calls follow the data: an init or prepare call fills the record or matrix that a later solve
 * or project call reads.
 */
#include "solver/kernels/kernels.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

namespace {
// Constant-initialised, so it is ready before static initialisers that may already allocate;
// atomic because any thread can reach operator new.
std::atomic<long> allocations{0};
}

// Counts every heap allocation of this test program. GCC sees malloc behind operator new and warns
// about the matching free, which is what this pair is.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    ++allocations;
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // return a non-null pointer for size 0.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// Compilers may call this sized form instead, so it too must pair with malloc.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace Tavrin::Zelk::PBD::Kernels {
namespace {

TEST(Kernels, NoCallAllocates)
{
    const Matrix3 J = {1, 0.1f, 0, 0.1f, 2, 0, 0, 0, 3};
    const Vector3 a{0.1f, 0.2f, 0.3f}, b{-0.4f, 0.5f, 0.1f}, n{0, 1, 0};
    Vector3 o1, o2, o3, o4;
    Matrix3 K, R;
    ContactInfo info;
    float accumulated = 0.0f;
    Vector3 rest[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    Vector3 x[5] = {{0, 0.1f, 0}, {1, 0, 0.2f}, {0, 1.1f, 0}, {0, 0, 0.9f}, {1, 1.2f, 1}};
    // The 0 gives the third particle a weight near 1e6 in shape matching.
    const float invMasses[5] = {1, 1, 0, 2, 1};
    Vector3 c0, corrections[5];
    Matrix3 invRest;
    // Determinant 0 sends the polar decomposition through its rank repair, which J, with
    // determinant 5.97, does not need at the start.
    const Matrix3 flat = {1, 0, 0, 0, 1, 0, 0, 0, 0};

    const long before = allocations.load();
    ComputeBodyContactMatrix(a, 1.0f, b, J, K);
    InitBodyBodyContact(1.0f, a, b, J, a, 2.0f, b, a, J, b, a, b, n, 0.5f, info);
    SolveBodyBodyContactVelocity(1.0f, a, b, J, a, 2.0f, b, a, J, b, 1.0f, 0.5f, accumulated, info, o1, o2, o3, o4);
    InitParticleBodyContact(1.0f, a, 2.0f, b, a, J, b, a, b, n, 0.5f, info);
    SolveParticleBodyContactVelocity(1.0f, a, 2.0f, b, a, J, b, 1.0f, 0.5f, accumulated, info, o1, o2, o3);
    PolarDecompositionRotation(J, 1e-6f, R);
    PolarDecompositionRotation(flat, 1e-6f, R);
    InitShapeMatching(rest, invMasses, 5, c0, invRest);
    SolveShapeMatching(rest, x, invMasses, 5, c0, invRest, 1.0f, false, corrections, &R);
    // The difference is computed before gtest can build a failure message, so allocations for that
    // message stay out of it.
    EXPECT_EQ(allocations.load() - before, 0);
}

TEST(Kernels, NoJointOrSoftBodyKernelCallAllocates)
{
    const Matrix3 J = {1, 0.1f, 0, 0.1f, 2, 0, 0, 0, 3};
    const Quaternion q = {0, 0, 0, 1};
    TwoBodyJointRecord joint{};
    // A ramp gives each field a distinct value, such as 0.18 to 0.20 for the first world anchor;
    // it does not describe a real joint.
    for (size_t i = 0; i < joint.size(); ++i)
        joint[i] = 0.01f * float(i);
    const Vector3 a{0.1f, 0.2f, 0.3f}, b{-0.4f, 0.5f, 0.1f}, c{0.3f, -0.2f, 0.6f}, d{0.2f, 0.7f, -0.3f};
    Vector3 o[4];
    Quaternion dq1, dq2;
    Matrix3 M, U, V, D;
    Matrix2 M2;
    Matrix4 Q;
    Vector3 sigma;
    float area, volume, energy;
    BodyParticleAnchor anchor;

    const long before = allocations.load();
    SolveBodyBodyHinge(1, a, J, q, 1, b, J, q, joint, o[0], dq1, o[1], dq2);
    SolveBodyBodyHingeRecordCopy(1, a, J, q, 1, b, J, q, joint, o[0], dq1, o[1], dq2);
    SolveBodyBodyHingeAngle(1, a, J, q, 1, b, J, q, 0.5f, joint, o[0], dq1, o[1], dq2);
    SolveBodyBodySlideSpeedVelocity(1, a, b, J, c, 1, b, a, J, d, 0.5f, joint, o[0], o[1], o[2], o[3]);
    SolveBodyBodyHingeSpeedVelocity(1, a, b, J, c, 1, b, a, J, d, 0.5f, joint, o[0], o[1], o[2], o[3]);
    InitBodyParticleAnchor(a, q, b, anchor);
    UpdateBodyParticleAnchor(c, q, anchor);
    SolveBodyParticleAnchor(1, a, J, q, 1, d, anchor, o[0], dq1, o[1]);
    DiagonalizeSymmetric(J, V, sigma);
    PolarRotationByDiagonalization(J, M, V, D);
    SignedSingularValueDecomposition(J, sigma, U, V);
    ProjectDistance(a, 1, b, 1, 0.1f, 1, 1, o[0], o[1]);
    ProjectDihedralAngle(a, 1, b, 1, c, 1, d, 1, 0.5f, 1, o[0], o[1], o[2], o[3]);
    ProjectTetraVolume(a, 1, b, 1, c, 1, d, 1, 0.5f, 1, 1, o[0], o[1], o[2], o[3]);
    ProjectMidpointDistance(a, 1, b, 1, c, 1, 0.5f, 1, 1, o[0], o[1], o[2]);
    ProjectPointTriangleDistance(a, 1, b, 1, c, 1, d, 1, 0.5f, 1, 1, o[0], o[1], o[2], o[3]);
    ProjectEdgeEdgeDistance(a, 1, b, 1, c, 1, d, 1, 0.5f, 1, 1, o[0], o[1], o[2], o[3]);
    PrepareQuadraticBending(a, b, c, d, Q);
    ProjectQuadraticBending(a, 1, b, 1, c, 1, d, 1, Q, 1, o[0], o[1], o[2], o[3]);
    PrepareStrainTriangle(a, b, c, M2);
    ProjectStrainTriangle(a, 1, b, 1, c, 1, M2, 1, 1, 1, true, true, o[0], o[1], o[2]);
    PrepareStrainTetra(a, b, c, d, M);
    ProjectStrainTetra(a, 1, b, 1, c, 1, d, 1, M, {1, 1, 1}, {1, 1, 1}, true, true, o[0], o[1], o[2], o[3]);
    PrepareElasticTriangle(a, b, c, area, M2);
    // Corners a and b are swapped against the rest triangle, so the current shape differs from the
    // rest shape.
    ProjectElasticTriangle(b, 1, a, 1, c, 1, area, M2, 1, 1, 1, 0.3f, 0.3f, o[0], o[1], o[2]);
    PrepareElasticTetra(a, b, c, d, volume, M);
    // d and a trade places against the rest order, which flips the sign of the volume: det F is
    // -1, the inverted case that this call and the next are asked to handle.
    StVKTetraStressWithInversion(d, b, c, a, M, volume, 1, 1, U, V, energy);
    ProjectElasticTetra(d, 1, b, 1, c, 1, a, 1, volume, M, 1, 0.3f, true, o[0], o[1], o[2], o[3]);
    EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace
}  // namespace Tavrin::Zelk::PBD::Kernels

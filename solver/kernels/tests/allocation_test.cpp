#include "solver/kernels/kernels.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

namespace {
std::atomic<long> allocations{0};
}

// Counts every heap allocation of this test program. GCC sees malloc behind operator new and warns
// about the matching free, which is what this pair is.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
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
    const float invMasses[5] = {1, 1, 0, 2, 1};
    Vector3 c0, corrections[5];
    Matrix3 invRest;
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
    EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace
}  // namespace Tavrin::Zelk::PBD::Kernels

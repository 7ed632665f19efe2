// The 3x3 decompositions of the cloth and soft-body kernels: what each leaves untouched, that its
// factors rebuild the input, and how it meets reflections and lost rank.

#include "solver/kernels/kernels.h"
#include "solver/kernels/tests/kernelstesting.h"

#include <array>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace Tavrin::Zelk::PBD::Kernels {
namespace decompositions_test {

using namespace KernelTesting;
using M3 = D33;

M3 Diagonal(const Vector3& d)
{
    M3 out{};
    for (int i = 0; i < 3; ++i)
        out[i][i] = d[i];
    return out;
}

// The tolerance is absolute here, which suits matrices whose elements are of the order of 1.
void ExpectClose(const M3& got, const M3& want, double tolerance, const std::string& what)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[r][c], want[r][c], tolerance) << what << " (" << r << "," << c << ")";
}

// Orthonormal columns alone would also admit a mirror such as diag(1, 1, -1); the determinant of
// +1 rules it out.
void ExpectRotation(const M3& R, double tolerance, const std::string& what)
{
    M3 identity{};
    for (int i = 0; i < 3; ++i)
        identity[i][i] = 1.0;
    ExpectClose(Product(Transposed(R), R), identity, tolerance, what + ": orthonormal");
    EXPECT_NEAR(Determinant(R), 1.0, tolerance) << what << ": no reflection";
}

Matrix3 RandomMatrix(std::mt19937& random)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    Matrix3 m;
    for (float& v : m)
        v = d(random);
    return m;
}

// Float addition gives the same sum in either order, so the mirrored elements come out exactly
// equal, not just close.
Matrix3 Symmetrised(const Matrix3& m)
{
    Matrix3 s;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            s[r + 3 * c] = 0.5f * (m[r + 3 * c] + m[c + 3 * r]);
    return s;
}

TEST(Decompositions, JacobiRotationsZeroTheirElementAndKeepTheProduct)
{
    std::mt19937 random(3);
    for (const auto& [p, q] : {std::pair(0, 1), std::pair(0, 2), std::pair(1, 2)}) {
        const Matrix3 A0 = Symmetrised(RandomMatrix(random));
        // R starts as the identity so that it holds this one rotation alone, and R A R^T must then
        // give back A0.
        Matrix3 A = A0, R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        ApplyJacobiRotation(A, R, p, q);
        // The rotated-away element must be exactly zero on both sides of the diagonal, not merely
        // small.
        EXPECT_EQ(A[p + 3 * q], 0.0f);
        EXPECT_EQ(A[q + 3 * p], 0.0f);
        ExpectClose(Product(Product(Full(R), Full(A)), Transposed(Full(R))), Full(A0), 1e-5, "R A R^T");
        ExpectRotation(Full(R), 1e-5, "R");
    }
    // A zero element leaves both matrices as they were.
    Matrix3 A = {2, 0, 1, 0, 3, 0, 1, 0, 4}, R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Element (0,2) is 1, so the matrix is not diagonal: it is the chosen element being zero that
    // makes the call do nothing.
    const Matrix3 before = A;
    ApplyJacobiRotation(A, R, 0, 1);
    EXPECT_EQ(A, before);
    EXPECT_EQ(R, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Decompositions, SymmetricDiagonalisation)
{
    Matrix3 V;
    Vector3 eigenvalues;
    DiagonalizeSymmetric({3, 0, 0, 0, -1, 0, 0, 0, 2}, V, eigenvalues);
    EXPECT_EQ(V, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1})) << "a diagonal matrix needs no rotation";
    // The eigenvalues keep their places on the diagonal; they are not sorted by size.
    EXPECT_EQ(eigenvalues, (Vector3{3, -1, 2}));

    std::mt19937 random(5);
    for (int trial = 0; trial < 50; ++trial) {
        const Matrix3 A = Symmetrised(RandomMatrix(random));
        DiagonalizeSymmetric(A, V, eigenvalues);
        ExpectRotation(Full(V), 1e-5, "V");
        // Rebuilding A ties each eigenvalue to its own column of V without demanding a particular
        // order of the pairs.
        ExpectClose(Product(Product(Full(V), Diagonal(eigenvalues)), Transposed(Full(V))), Full(A), 1e-4,
                    "V D V^T, trial " + std::to_string(trial));
    }
}

TEST(Decompositions, PolarRotationStaysARotationWhenRankIsLost)
{
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    // Column-major, so the first three numbers are the first column (c, s, 0): a turn by 0.7 about
    // z.
    const Matrix3 rotation = {c, s, 0, -s, c, 0, 0, 0, 1};
    struct Case {
        const char* what;
        Matrix3 stretch;  // column-major, symmetric
    };
    // Each stretch loses at most one direction. The two that remain, together with a determinant
    // of +1, fix the third axis, so the original rotation is still the only right answer.
    const Case cases[] = {
        {"full rank", {2, 0.1f, 0, 0.1f, 1.5f, 0.2f, 0, 0.2f, 0.5f}},
        {"flattened along z", {2, 0, 0, 0, 1.5f, 0, 0, 0, 0}},
        {"flattened along x", {0, 0, 0, 0, 1.5f, 0, 0, 0, 2}},
    };
    for (const Case& k : cases) {
        Matrix3 A;
        const M3 product = Product(Full(rotation), Full(k.stretch));
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                A[r + 3 * col] = float(product[r][col]);
        Matrix3 R, V, D;
        PolarRotationByDiagonalization(A, R, V, D);
        ExpectRotation(Full(R), 1e-4, k.what);
        ExpectClose(Full(R), Full(rotation), 1e-4, k.what);
    }
    Matrix3 R, V, D;
    // With rank 1 a turn about the remaining direction is left open, so there is no single
    // rotation to compare with and only finite diagonal elements are asked for.
    PolarRotationByDiagonalization({1, 0, 0, 0, 0, 0, 0, 0, 0}, R, V, D);
    EXPECT_TRUE(std::isfinite(R[0]) && std::isfinite(R[4]) && std::isfinite(R[8])) << "rank 1 stays finite";
}

TEST(Decompositions, SignedSingularValueDecomposition)
{
    struct Case {
        const char* what;
        Matrix3 A;
        int negative;  // how many singular values come out negative
        bool uIdentity;
    };
    // U and V must both be rotations, so the sign of det A has to show in the singular values: the
    // reflection has determinant -1 and needs one negative value, the stretched rotation has 1.5
    // and needs none.
    const Case cases[] = {
        {"a reflection", {1, 0, 0, 0, 1, 0, 0, 0, -1}, 1, false},
        {"a rotation with stretch", {0, 2, 0, -1.5f, 0, 0, 0, 0, 0.5f}, 0, false},
        {"an inverted stretch", {2, 0, 0, 0, -0.5f, 0, 0, 0, 1}, 1, false},
        {"rank 2", {1, 0.5f, 0, 0.5f, 2, 0, 0, 0, 0}, 0, false},
        {"rank 1", {1, 0, 0, 2, 0, 0, 0, 0, 0}, 0, true},
    };
    for (const Case& c : cases) {
        Vector3 sigma;
        Matrix3 U, Vt;
        SignedSingularValueDecomposition(c.A, sigma, U, Vt);
        ExpectRotation(Full(Vt), 1e-5, std::string(c.what) + ": V");
        // For rank 1 the test wants U to be exactly the identity and skips the product and the
        // count of negative values; Vt was already checked as a rotation above.
        if (c.uIdentity) {
            EXPECT_EQ(U, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1})) << c.what;
            continue;
        }
        ExpectRotation(Full(U), 1e-5, std::string(c.what) + ": U");
        ExpectClose(Product(Product(Full(U), Diagonal(sigma)), Full(Vt)), Full(c.A), 1e-5, c.what);
        EXPECT_EQ(int(sigma[0] < 0) + int(sigma[1] < 0) + int(sigma[2] < 0), c.negative) << c.what;
    }
    std::mt19937 random(9);
    for (int trial = 0; trial < 50; ++trial) {
        const Matrix3 A = RandomMatrix(random);
        Vector3 sigma;
        Matrix3 U, Vt;
        SignedSingularValueDecomposition(A, sigma, U, Vt);
        const std::string what = "trial " + std::to_string(trial);
        // U is A V / sigma: a small sigma magnifies what ten Jacobi rotations leave unconverged.
        ExpectRotation(Full(U), 2e-3, what);
        ExpectRotation(Full(Vt), 1e-4, what);
        // No count of negative values is needed: with U and Vt held to determinant +1, a random
        // matrix that reflects can be rebuilt only if sigma carries the sign.
        ExpectClose(Product(Product(Full(U), Diagonal(sigma)), Full(Vt)), Full(A), 1e-4, what);
    }
}

TEST(Decompositions, CotangentsAndCrossProductMatrices)
{
    EXPECT_NEAR(CotangentOfAngle({1, 0, 0}, {1, 1, 0}), 1.0, 1e-6);
    // The vectors have lengths 2 and 1 and meet at 60 degrees, so this also shows that length does
    // not enter the result.
    EXPECT_NEAR(CotangentOfAngle({2, 0, 0}, {0.5f, std::sqrt(0.75f), 0}), 1.0 / std::sqrt(3.0), 1e-6);
    // An obtuse angle, 135 degrees, must keep its negative cotangent.
    EXPECT_NEAR(CotangentOfAngle({1, 0, 0}, {-1, 1, 0}), -1.0, 1e-6);
    const Vector3 v = {0.5f, -2, 3};
    Matrix3 M;
    CrossProductMatrix(v, M);
    // The first two vectors pick out columns 0 and 1 one at a time; the last brings in column 2
    // and mixes the three.
    for (const Vector3& x : {Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{0.3f, -0.7f, 2}}) {
        const Vector3 cross = {v[1] * x[2] - v[2] * x[1], v[2] * x[0] - v[0] * x[2], v[0] * x[1] - v[1] * x[0]};
        for (int r = 0; r < 3; ++r)
            EXPECT_FLOAT_EQ(M[r] * x[0] + M[r + 3] * x[1] + M[r + 6] * x[2], cross[r]);
    }
}

}  // namespace decompositions_test
}  // namespace Tavrin::Zelk::PBD::Kernels

/*
 * Checks the dynamic matrix, its LU and singular value decompositions and solveSystem, mostly
 * against Eigen and otherwise against values worked out by hand. Random builds inputs from a
 * seeded generator, ToEigen copies them over, and ExpectNear compares the results entry by entry.
 * Tests of rejected input put a CheckRecorder in place first, then compare the recorded check
 * texts and look at what the call left in its outputs.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>

#include "checkrecorder.h"
#include "geometry/native/matrixdyn.h"
#include "geometry/native/matrixlu.h"
#include "geometry/native/matrixsvd.h"

using namespace Tavrin::Geometry;
using Tavrin::Testing::CheckRecorder;
using Dyn = MatrixDyn<float>;

namespace {

// Draws from the caller's generator, so the entries depend on the seed and on the calls made
// before. The boost shifts only the diagonal: with 3 it lies between 2 and 4 while the other
// entries stay between -1 and 1.
Dyn Random(std::mt19937& rng, uint32_t rows, uint32_t columns, float diagonalBoost = 0.0f)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Dyn m(rows, columns);
    for (uint32_t j = 0; j < columns; ++j)
        for (uint32_t i = 0; i < rows; ++i)
            m(i, j) = value(rng) + (i == j ? diagonalBoost : 0.0f);
    return m;
}

Eigen::MatrixXf ToEigen(const Dyn& m)
{
    Eigen::MatrixXf e(m.N(), m.M());
    for (uint32_t j = 0; j < m.M(); ++j)
        for (uint32_t i = 0; i < m.N(); ++i)
            e(i, j) = m(i, j);
    return e;
}

// The sizes are asserted first so that the loops never index past either matrix. A failed ASSERT
// leaves only this helper; the calling test carries on.
void ExpectNear(const Dyn& a, const Eigen::MatrixXf& b, float tolerance)
{
    ASSERT_EQ(a.N(), static_cast<uint32_t>(b.rows()));
    ASSERT_EQ(a.M(), static_cast<uint32_t>(b.cols()));
    for (uint32_t j = 0; j < a.M(); ++j)
        for (uint32_t i = 0; i < a.N(); ++i)
            EXPECT_NEAR(a(i, j), b(i, j), tolerance) << "(" << i << ", " << j << ")";
}

}  // namespace

TEST(MatrixDyn, BlocksTransposesAndProducts)
{
    Dyn m(3, 4);
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 3; ++i)
            m(i, j) = static_cast<float>(10 * i + j);
    // Index 1 is m(1, 0) = 10 * 1 + 0; row by row storage would give m(0, 1) = 1 here.
    EXPECT_EQ(m.data()[1], 10.0f);  // column by column

    const Dyn inner = m.get(1, 1, 2, 3);
    ASSERT_EQ(inner.N(), 2u);
    ASSERT_EQ(inner.M(), 3u);
    // The block starts at row 1, column 1, so its (0, 0) is m(1, 1) = 11 and its (1, 2) is m(2, 3)
    // = 23.
    EXPECT_EQ(inner(0, 0), 11.0f);
    EXPECT_EQ(inner(1, 2), 23.0f);

    const Dyn t = m.transpose();
    EXPECT_EQ(t.N(), 4u);
    EXPECT_EQ(t(3, 2), 23.0f);
    Dyn in = m;
    in.transposeIn();
    EXPECT_EQ(in(3, 2), 23.0f);

    std::mt19937 rng(1);
    const Dyn a = Random(rng, 5, 3), b = Random(rng, 3, 4);
    ExpectNear(a * b, ToEigen(a) * ToEigen(b), 1e-5f);

    Dyn d(2, 3, 7.0f);
    d.setDiagonal(1.0f);
    EXPECT_EQ(d(1, 1), 1.0f);
    // Off the diagonal the fill value must survive.
    EXPECT_EQ(d(1, 2), 7.0f);
    EXPECT_EQ(Dyn().N(), 0u);
}

TEST(MatrixDyn, BlockPastTheEdgeIsReportedAndZero)
{
    CheckRecorder recorder;
    const Dyn m(3, 3, 5.0f);
    // Three rows from row 1 need 1 + 3 = 4 rows and m has 3. The result keeps the requested size
    // but is zero throughout, even where rows 1 and 2 do exist in m.
    const Dyn block = m.get(1, 1, 3, 1);
    ASSERT_EQ(block.N(), 3u);
    EXPECT_EQ(block(0, 0), 0.0f);
    EXPECT_EQ(block(2, 0), 0.0f);
    ASSERT_EQ(recorder.checks.size(), 1u);
    // Compared character by character, so rewording or respacing the check in get() breaks this
    // test.
    EXPECT_EQ(recorder.checks[0].expression, "!( ( n + nc ) > N() || ( m + mc ) > M() )");
    EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::MatrixDyn<float>::get");
}

TEST(MatrixLU, InverseMatchesAnIndependentReference)
{
    std::mt19937 rng(2);
    for (uint32_t n : {1u, 2u, 3u, 5u, 8u, 13u}) {
        for (int repeat = 0; repeat < 20; ++repeat) {
            const Dyn a = Random(rng, n, n, 3.0f);
            const MatrixLU<float> lu(a);
            EXPECT_FALSE(lu.singular);
            ExpectNear(lu.inverted(), ToEigen(a).inverse(), 2e-5f);
            // The sign is that of the row permutation: det(A) = sign * product of the diagonal.
            float det = static_cast<float>(lu.sign);
            for (uint32_t k = 0; k < n; ++k)
                det *= lu(k, k);
            // The tolerance is relative because the determinant is a product of n pivots and its
            // size varies widely between n = 1 and n = 13.
            EXPECT_NEAR(det, ToEigen(a).determinant(), 1e-3f * std::fabs(ToEigen(a).determinant()));
        }
    }
}

TEST(MatrixLU, PivotsAndDegenerateSizes)
{
    Dyn a(3, 3);
    a(0, 0) = 1, a(1, 0) = 4, a(2, 0) = 2;
    a(0, 1) = 2, a(1, 1) = 1, a(2, 1) = 8;
    a(0, 2) = 3, a(1, 2) = 1, a(2, 2) = 1;
    const MatrixLU<float> lu(a);
    // Step 0 picks the 4 in row 1. After that swap and elimination column 1 holds 2 - 0.25 = 1.75
    // and 8 - 0.5 = 7.5, so step 1 picks row 2. The last step has only row 2 left, which is no
    // interchange.
    EXPECT_EQ(lu.pivots, (std::vector<int32_t>{1, 2, 2}));
    EXPECT_EQ(lu.sign, 1);  // two interchanges
    ExpectNear(lu.inverted(), ToEigen(a).inverse(), 1e-5f);

    const MatrixLU<float> one(Dyn(1, 1, 4.0f));
    EXPECT_EQ(one.pivots, std::vector<int32_t>{0});
    EXPECT_EQ(one.inverted()(0, 0), 0.25f);

    const MatrixLU<float> zero(Dyn(1, 1, 0.0f));
    EXPECT_TRUE(zero.singular);
    EXPECT_EQ(zero.singularIndex, 0);
    // A singular matrix can still be inverted without an error; the zero pivot shows up as
    // infinity, so callers have to look at singular.
    EXPECT_EQ(zero.inverted()(0, 0), std::numeric_limits<float>::infinity());

    // Braces are needed: with parentheses around Dyn() this line would declare a function.
    const MatrixLU<float> empty{Dyn()};
    EXPECT_EQ(empty.inverted().N(), 0u);

    Dyn rankTwo(3, 3, 1.0f);
    rankTwo(0, 0) = 2.0f;
    const MatrixLU<float> singular(rankTwo);
    EXPECT_TRUE(singular.singular);
    // Eliminating with the 2 leaves a 2 by 2 block of 0.5, and eliminating that leaves exactly 0
    // as the third pivot, hence index 2.
    EXPECT_EQ(singular.singularIndex, 2);
}

TEST(MatrixLU, NonSquareInputIsReportedAndLeavesTheObjectUnchanged)
{
    CheckRecorder recorder;
    // This matrix of ones is singular, yet decomposing it records no check, so the single record
    // below belongs to the 2 by 3 call.
    MatrixLU<float> lu(Dyn(2, 2, 1.0f));
    lu.decompose(Dyn(2, 3));
    EXPECT_EQ(lu.N(), 2u);
    EXPECT_EQ(lu.M(), 2u);
    ASSERT_EQ(recorder.checks.size(), 1u);
    EXPECT_EQ(recorder.checks[0].expression, "a.N() == a.M()");
    EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::MatrixLU<float>::decompose");
}

TEST(MatrixSVD, ReconstructsAndMatchesReferenceSingularValues)
{
    std::mt19937 rng(3);
    // No shape has fewer rows than columns, because decompose rejects those.
    const std::pair<uint32_t, uint32_t> shapes[] = {{1, 1}, {2, 2}, {4, 3}, {6, 6}, {12, 5}, {30, 10}};
    for (const auto& [rows, columns] : shapes) {
        for (int repeat = 0; repeat < 10; ++repeat) {
            const Dyn a = Random(rng, rows, columns);
            MatrixSVD<float> svd;
            ASSERT_TRUE(svd.decompose(a));
            EXPECT_TRUE(svd.converged);
            const Eigen::MatrixXf U = ToEigen(svd.U_), V = ToEigen(svd.V_);
            const Eigen::VectorXf w = ToEigen(svd.singularValues_);
            EXPECT_GE(w.minCoeff(), 0.0f);
            // U is rows by rows, but only its first columns belong to a singular value; the others
            // just complete the orthonormal basis checked below.
            const Eigen::MatrixXf rebuilt = U.leftCols(columns) * w.asDiagonal() * V.transpose();
            ExpectNear(a, rebuilt, 2e-5f);
            EXPECT_LT((U.transpose() * U - Eigen::MatrixXf::Identity(rows, rows)).cwiseAbs().maxCoeff(), 1e-5f);
            EXPECT_LT((V.transpose() * V - Eigen::MatrixXf::Identity(columns, columns)).cwiseAbs().maxCoeff(), 1e-5f);

            Eigen::VectorXf sorted = w;
            // The decomposition does not promise descending order, whereas Eigen's values come
            // sorted that way, so a copy is sorted before comparing.
            std::sort(sorted.data(), sorted.data() + sorted.size(), std::greater<float>());
            const Eigen::VectorXf reference = Eigen::JacobiSVD<Eigen::MatrixXf>(ToEigen(a)).singularValues();
            for (Eigen::Index i = 0; i < reference.size(); ++i)
                EXPECT_NEAR(sorted(i), reference(i), 2e-5f);
            const auto [lowest, highest] = svd.singularValueRange();
            EXPECT_EQ(lowest, w.minCoeff());
            EXPECT_EQ(highest, w.maxCoeff());
        }
    }
}

TEST(MatrixSVD, DiagonalWithANegativeEntry)
{
    Dyn a(2, 2);
    a(0, 0) = 2.0f;
    a(1, 1) = -3.0f;
    const MatrixSVD<float> svd(a);
    EXPECT_EQ(svd.singularValues_(0, 0), 2.0f);
    EXPECT_EQ(svd.singularValues_(1, 0), 3.0f);
    // These signs pin down one of several valid factorings: (-1) * 2 * (-1) = 2 and (-1) * 3 * 1 =
    // -3. The negative entry is absorbed by U and V, since singular values are never negative, and
    // 2 stays ahead of 3 unsorted.
    EXPECT_EQ(svd.U_(0, 0), -1.0f);
    EXPECT_EQ(svd.U_(1, 1), -1.0f);
    EXPECT_EQ(svd.V_(0, 0), -1.0f);
    EXPECT_EQ(svd.V_(1, 1), 1.0f);
    EXPECT_EQ(svd.U_(0, 1), 0.0f);
}

TEST(MatrixSVD, SolveGivesTheLeastSquaresSolution)
{
    std::mt19937 rng(4);
    for (int repeat = 0; repeat < 20; ++repeat) {
        const Dyn a = Random(rng, 9, 4, 2.0f);
        const Dyn b = Random(rng, 9, 3);
        MatrixSVD<float> svd(a);
        Dyn x;
        ASSERT_TRUE(svd.solve(b, x));
        // A QR factorisation reaches the same minimiser by another route. The two agree only while
        // a has full column rank, as the solution is not unique otherwise.
        const Eigen::MatrixXf reference = ToEigen(a).colPivHouseholderQr().solve(ToEigen(b));
        ExpectNear(x, reference, 1e-5f);
    }
}

TEST(MatrixSVD, CutOffValuesStillWriteTheSolution)
{
    // Rank 1: the second singular value is 0 and falls under the automatic cut-off.
    Dyn a(3, 2);
    a(0, 0) = 1, a(1, 0) = 2, a(2, 0) = 3;
    a(0, 1) = 2, a(1, 1) = 4, a(2, 1) = 6;
    Dyn b(3, 1);
    // The second column is twice the first and b equals the first, so each row asks for x0 + 2 *
    // x1 = 1. Putting x = t * (1, 2) gives 5t = 1, so t = 0.2.
    b(0, 0) = 1, b(1, 0) = 2, b(2, 0) = 3;
    MatrixSVD<float> svd(a);
    Dyn x;
    // False here reports that a singular value was cut off, not that x was left alone.
    EXPECT_FALSE(svd.solve(b, x));
    ASSERT_EQ(x.N(), 2u);
    // The minimum-norm solution lies along (1, 2): x = (0.2, 0.4).
    EXPECT_NEAR(x(0, 0), 0.2f, 1e-5f);
    EXPECT_NEAR(x(1, 0), 0.4f, 1e-5f);

    // The only nonzero singular value is sqrt(70), about 8.4, so a cut-off of 100 drops both and x
    // becomes zero.
    EXPECT_FALSE(svd.solve(b, x, 100.0f));  // an explicit cut-off above every value
    EXPECT_EQ(x(0, 0), 0.0f);
}

TEST(MatrixSVD, ReportsWrongShapes)
{
    CheckRecorder recorder;
    MatrixSVD<float> svd;
    EXPECT_FALSE(svd.decompose(Dyn(2, 3)));
    Dyn x(1, 1, 9.0f);
    ASSERT_TRUE(svd.decompose(Dyn(3, 2, 1.0f)));
    // The right-hand side has 2 rows where U_ has 3; unlike a cut-off, this leaves x at its old 9.
    EXPECT_FALSE(svd.solve(Dyn(2, 1), x));
    EXPECT_EQ(x(0, 0), 9.0f);
    EXPECT_EQ(recorder.Expressions(), (std::vector<std::string>{"M >= N", "B.N() == U_.N()"}));
    EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::MatrixSVD<float>::decompose");
}

TEST(MatrixSVD, NonFiniteInputFailsInsteadOfLooping)
{
    Dyn a(3, 3, 1.0f);
    a(1, 2) = std::numeric_limits<float>::quiet_NaN();
    a(0, 1) = 2.0f;
    MatrixSVD<float> svd;
    const bool ok = svd.decompose(a);
    // Either it fails cleanly or it stops; what matters is that the call returns and does not lie.
    if (ok) {
        Dyn x;
        // Fails only if solve returns true with three finite values. A false return ends the
        // condition before x is read, whatever size it has.
        EXPECT_FALSE(svd.solve(Dyn(3, 1, 1.0f), x) && std::isfinite(x(0, 0)) && std::isfinite(x(1, 0)) &&
                     std::isfinite(x(2, 0)));
    }
}

TEST(SolveSystem, SquareAndRectangularSystems)
{
    std::mt19937 rng(5);
    for (int repeat = 0; repeat < 20; ++repeat) {
        const Dyn a = Random(rng, 6, 6, 3.0f);
        const Dyn b = Random(rng, 6, 2);
        Dyn viaLu, viaSvd;
        ASSERT_TRUE(solveSystem(a, b, viaLu));
        // For a regular square system the least-squares solution is the exact one, so both routes
        // must agree.
        ASSERT_TRUE(MatrixSVD<float>(a).solve(b, viaSvd));
        ExpectNear(viaLu, ToEigen(a).partialPivLu().solve(ToEigen(b)), 1e-5f);
        ExpectNear(viaLu, ToEigen(viaSvd), 1e-5f);

        const Dyn tall = Random(rng, 10, 3, 2.0f);
        const Dyn rhs = Random(rng, 10, 1);
        Dyn x;
        // Ten equations in three unknowns have no exact solution in general, so the result is
        // compared with a least-squares reference.
        ASSERT_TRUE(solveSystem(tall, rhs, x));
        ExpectNear(x, ToEigen(tall).colPivHouseholderQr().solve(ToEigen(rhs)), 1e-5f);
    }
}

TEST(SolveSystem, FailsOnSingularAndWideSystems)
{
    CheckRecorder recorder;
    Dyn x(1, 1, 42.0f);
    Dyn singular(3, 3, 1.0f);
    EXPECT_FALSE(solveSystem(singular, Dyn(3, 1, 1.0f), x));
    EXPECT_EQ(x.N(), 1u);
    EXPECT_EQ(x(0, 0), 42.0f);
    // Singularity is an ordinary outcome told by the return value, with x untouched and no check
    // raised; a wrong shape, as below, does raise one.
    EXPECT_TRUE(recorder.checks.empty());

    EXPECT_FALSE(solveSystem(Dyn(2, 3, 1.0f), Dyn(2, 1), x));
    EXPECT_EQ(recorder.Expressions(), std::vector<std::string>{"M >= N"});
}

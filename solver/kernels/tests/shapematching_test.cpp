/*
 * Checks the kernels that extract a rotation from a 3x3 matrix and fit a cluster of particles to
 * its rest shape. Inputs are built in double precision, narrowed to float for the kernel, and the
 * result is compared with an SVD or a direct moment computation in double. Most outputs are filled
 * with NaN beforehand, so an element left unwritten fails the near comparisons. A cluster must
 * pass Init before Solve, because Init produces the rest centre and inverse moment matrix that
 * Solve hands on.
 */
#include "solver/kernels/kernels.h"

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

namespace Tavrin::Zelk::PBD::Kernels {
namespace {

using Md = Eigen::Matrix3d;
using Vd = Eigen::Vector3d;

const float kUnsetNaN = std::numeric_limits<float>::quiet_NaN();

// Copies in storage order. Eigen matrices are column-major by default, so out[3] is row 0 of
// column 1; the norm test below relies on the same layout.
Matrix3 ToF(const Md& m)
{
    Matrix3 out;
    for (int i = 0; i < 9; ++i)
        out[i] = float(m.data()[i]);
    return out;
}
Md ToDouble(const Matrix3& m)
{
    Md out;
    for (int i = 0; i < 9; ++i)
        out.data()[i] = m[i];
    return out;
}
Vector3 ToF(const Vd& v) { return {float(v.x()), float(v.y()), float(v.z())}; }
Vd ToDouble(const Vector3& v) { return {v[0], v[1], v[2]}; }

// The orthogonal polar factor, from a double-precision SVD (independent of the Newton iteration).
Md ReferencePolar(const Md& m)
{
    Eigen::JacobiSVD<Md> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // With m = U S V^T the singular values are dropped. The sign of the determinant is kept, so a
    // mirrored input stays mirrored.
    return svd.matrixU() * svd.matrixV().transpose();
}

Md RandomRotation(std::mt19937& engine)
{
    std::normal_distribution<double> n;
    Eigen::Quaterniond q(n(engine), n(engine), n(engine), n(engine));
    return q.normalized().toRotationMatrix();
}

void ExpectMatrixNear(const Matrix3& got, const Md& want, double tolerance, const std::string& what)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(got[i], want.data()[i], tolerance) << what << " element " << i;
}

Matrix3 Polar(const Md& m, float tolerance = 1e-6f)
{
    Matrix3 R;
    R.fill(kUnsetNaN);
    PolarDecompositionRotation(ToF(m), tolerance, R);
    return R;
}

TEST(PolarDecomposition, SpecialMatrices)
{
    std::mt19937 engine(3);
    const Md Q = RandomRotation(engine);
    Md rankTwo = Q;  // Q diag(2, 1, 0): repaired to Q diag(2, 1, 2)
    rankTwo.col(0) *= 2.0;
    rankTwo.col(2).setZero();
    struct Case {
        std::string name;
        Md input;
        Md expected;
    };
    // The two shrunken rotations lie on either side of a size cut-off: 0.02 Q has determinant 8e-6
    // and still yields Q, while 1e-5 Q has determinant 1e-15 and is expected to give the identity,
    // like the rank one and zero inputs.
    const std::vector<Case> cases = {
        {"identity", Md::Identity(), Md::Identity()},
        {"rotation", Q, Q},
        {"scaled rotation", 3.5 * Q, Q},
        {"small scaled rotation", 0.02 * Q, Q},
        {"reflection kept", Vd(1, 1, -1).asDiagonal(), Vd(1, 1, -1).asDiagonal()},
        {"rank two diagonal", Vd(1, 1, 0).asDiagonal(), Md::Identity()},
        {"rank two rotated", rankTwo, Q},
        {"rank one", Vd(1, 0, 0).asDiagonal(), Md::Identity()},
        {"zero", Md::Zero(), Md::Identity()},
        {"tiny rotation", 1e-5 * Q, Md::Identity()},
    };
    for (const Case& c : cases)
        ExpectMatrixNear(Polar(c.input), c.expected, 1e-5, c.name);
}

TEST(PolarDecomposition, NotANumberComesBack)
{
    Md m = Md::Identity();
    m(1, 2) = std::numeric_limits<double>::quiet_NaN();
    for (float v : Polar(m))
        EXPECT_TRUE(std::isnan(v));
}

// Well-conditioned matrices with a positive determinant: a proper rotation, the SVD's polar factor.
TEST(PolarDecomposition, RandomMatricesGiveTheirRotation)
{
    std::mt19937 engine(5);
    std::uniform_real_distribution<double> stretch(0.3, 3.0);
    for (int n = 0; n < 200; ++n) {
        // Two different random rotations flank the stretch, so S is in general not symmetric and Q
        // is not the polar factor of Q S. That is why the result is compared with
        // ReferencePolar(m) and not with Q. Stretches of at least 0.3 keep the determinant
        // positive and away from zero.
        const Md S = RandomRotation(engine) * Vd(stretch(engine), stretch(engine), stretch(engine)).asDiagonal()
            * RandomRotation(engine).transpose();
        const Md Q = RandomRotation(engine);
        const Md m = Q * S;
        const Md R = ToDouble(Polar(m));
        EXPECT_NEAR((R.transpose() * R - Md::Identity()).norm(), 0.0, 1e-5);
        EXPECT_NEAR(R.determinant(), 1.0, 1e-5);
        EXPECT_LT((R - ReferencePolar(m)).norm(), 1e-4) << n;
    }
}

// A tolerance that can never be met (negative) still ends, with an orthogonal last iterate.
TEST(PolarDecomposition, UnreachableToleranceEnds)
{
    std::mt19937 engine(9);
    const Md m = RandomRotation(engine) * Vd(1, 2, 3).asDiagonal();
    const Md R = ToDouble(Polar(m, -1.0f));
    EXPECT_LT((R - ReferencePolar(m)).norm(), 1e-5);
}

TEST(MatrixNorms, ColumnsAndRows)
{
    // Absolute column sums are 6, 15 and 24, so the one norm is 24; absolute row sums are 12, 15
    // and 18, so the infinity norm is 18. Reading the array row by row would swap the two answers.
    const Matrix3 a = {1, -2, 3, -4, 5, -6, 7, -8, 9};  // columns (1,-2,3) (-4,5,-6) (7,-8,9)
    EXPECT_EQ(MatrixOneNorm(a), 24.0f);
    EXPECT_EQ(MatrixInfinityNorm(a), 18.0f);
}

// Holds one cluster's inputs together with what Init derives from them. rest and invMasses must
// have the same length, since rest.size() is passed as the count for both.
struct Cluster {
    std::vector<Vector3> rest;
    std::vector<float> invMasses;
    Vector3 c0{};
    Matrix3 invRest{};
    bool Init() { return InitShapeMatching(rest.data(), invMasses.data(), int32_t(rest.size()), c0, invRest); }
    bool Solve(const std::vector<Vector3>& x, float stiffness, bool stretch, std::vector<Vector3>& corrections, Matrix3* R)
    {
        corrections.assign(rest.size(), Vector3{kUnsetNaN, kUnsetNaN, kUnsetNaN});
        return SolveShapeMatching(rest.data(), x.data(), invMasses.data(), int32_t(rest.size()), c0, invRest, stiffness,
            stretch, corrections.data(), R);
    }
};

// The first four particles are corners of a unit cube, each coordinate moved by at most 0.2; later
// ones lie anywhere between -1 and 1. A count below 4 gives a cluster without volume, the sort
// InitRefusals expects to be refused.
Cluster RandomCluster(std::mt19937& engine, size_t count)
{
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), m(0.5f, 2.0f);
    // A jittered corner first, so every cluster is well conditioned.
    const Vector3 corner[] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}};
    Cluster c;
    for (size_t i = 0; i < count; ++i) {
        if (i < 4)
            c.rest.push_back({corner[i][0] + 0.2f * u(engine), corner[i][1] + 0.2f * u(engine), corner[i][2] + 0.2f * u(engine)});
        else
            c.rest.push_back({u(engine), u(engine), u(engine)});
        c.invMasses.push_back(m(engine));
    }
    return c;
}

std::vector<Vector3> Transformed(const Cluster& c, const Md& T, const Vd& t)
{
    std::vector<Vector3> x;
    for (const Vector3& p : c.rest)
        x.push_back(ToF(Vd(T * ToDouble(p) + t)));
    return x;
}

// Double-precision goal positions for a given rotation (or linear map).
std::vector<Vd> ReferenceCorrections(const Cluster& c, const std::vector<Vector3>& x, float stiffness, bool stretch)
{
    // Weights are masses softened by 1e-6, so an inverse mass of 0 counts as 1e6 rather than
    // infinity. Next to the drawn inverse masses of 0.5 to 2, such a particle practically fixes
    // both centres.
    double W = 0;
    Vd c0 = Vd::Zero(), cx = Vd::Zero();
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 1.0 / (double(c.invMasses[i]) + 1e-6);
        W += w;
        c0 += w * ToDouble(c.rest[i]);
        cx += w * ToDouble(x[i]);
    }
    c0 /= W;
    cx /= W;
    Md Aqq = Md::Zero(), Apq = Md::Zero();
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 1.0 / (double(c.invMasses[i]) + 1e-6);
        const Vd q = ToDouble(c.rest[i]) - c0;
        Aqq += w * q * q.transpose();
        Apq += w * (ToDouble(x[i]) - cx) * q.transpose();
    }
    // A is the least-squares linear map from rest offsets to current offsets. With stretch it is
    // used as it is, shear and scale included; otherwise only its orthogonal factor is kept.
    const Md A = Apq * Aqq.inverse();
    const Md R = stretch ? A : ReferencePolar(A);
    std::vector<Vd> out;
    for (size_t i = 0; i < x.size(); ++i)
        out.push_back(stiffness * (R * (ToDouble(c.rest[i]) - c0) + cx - ToDouble(x[i])));
    return out;
}

TEST(ShapeMatching, RigidMotionGivesZeroCorrections)
{
    std::mt19937 engine(17);
    for (int n = 0; n < 50; ++n) {
        Cluster c = RandomCluster(engine, 4 + n % 5);
        ASSERT_TRUE(c.Init());
        const Md Q = n == 0 ? Md::Identity() : RandomRotation(engine);
        const std::vector<Vector3> x = Transformed(c, Q, Vd(3.0, -2.0, 0.5));
        for (bool stretch : {false, true}) {
            std::vector<Vector3> corrections;
            Matrix3 R;
            ASSERT_TRUE(c.Solve(x, 1.0f, stretch, corrections, &R));
            for (const Vector3& v : corrections)
                for (float e : v)
                    EXPECT_NEAR(e, 0.0f, 2e-5);
            // For a rigid motion the best linear map is the rotation Q itself, so the same
            // expectation holds with and without stretch.
            ExpectMatrixNear(R, Q, 2e-5, "rotation");
        }
    }
}

TEST(ShapeMatching, DeformedClustersAgainstReference)
{
    std::mt19937 engine(19);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    for (int n = 0; n < 100; ++n) {
        Cluster c = RandomCluster(engine, 4 + n % 6);
        if (n % 7 == 3)
            c.invMasses[0] = 0.0f;  // an immovable particle pins the centres
        ASSERT_TRUE(c.Init());
        std::vector<Vector3> x = Transformed(c, RandomRotation(engine), Vd(1.0, 2.0, 3.0));
        for (Vector3& p : x)
            for (float& e : p)
                e += float(noise(engine));
        const float stiffness = n % 2 ? 1.0f : 0.5f;
        for (bool stretch : {false, true}) {
            std::vector<Vector3> corrections;
            ASSERT_TRUE(c.Solve(x, stiffness, stretch, corrections, nullptr));
            const std::vector<Vd> want = ReferenceCorrections(c, x, stiffness, stretch);
            for (size_t i = 0; i < x.size(); ++i)
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(corrections[i][k], want[i][k], 1e-3) << n << " stretch " << stretch;
        }
    }
}

TEST(ShapeMatching, StretchFlag)
{
    Cluster c{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 1, 1, 1}};
    ASSERT_TRUE(c.Init());
    // Doubling moves the centre from 0.25 to 0.5 on each axis. With stretch the linear map
    // explains the scaling and nothing is left to correct. Without it, particle 1 belongs at (1 -
    // 0.25) + 0.5 = 1.25 on x but sits at 2, hence -0.75.
    const std::vector<Vector3> x = Transformed(c, 2.0 * Md::Identity(), Vd::Zero());
    std::vector<Vector3> corrections;
    ASSERT_TRUE(c.Solve(x, 1.0f, true, corrections, nullptr));
    for (const Vector3& v : corrections)
        for (float e : v)
            EXPECT_NEAR(e, 0.0f, 1e-5);
    // Rigid only: pulled back to the unscaled shape about the current centre (0.5, 0.5, 0.5).
    ASSERT_TRUE(c.Solve(x, 1.0f, false, corrections, nullptr));
    const Vector3 expected[] = {{0.25f, 0.25f, 0.25f}, {-0.75f, 0.25f, 0.25f}, {0.25f, -0.75f, 0.25f}, {0.25f, 0.25f, -0.75f}};
    for (size_t i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(corrections[i][k], expected[i][k], 1e-5);
}

TEST(ShapeMatching, InitRefusals)
{
    const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        const char* name;
        Cluster cluster;
        bool accepted;
    };
    // For unit masses the determinant of this corner's moment matrix is about s^6 / 4: 9.5e-7 for
    // 0.125 and 1.2e-6 for 0.13. The two sizes sit closely on either side of the cut-off, so a
    // changed threshold shows up here.
    auto corner = [](float s) { return Cluster{{{0, 0, 0}, {s, 0, 0}, {0, s, 0}, {0, 0, s}}, {1, 1, 1, 1}}; };
    Case cases[] = {
        {"small corner below the threshold", corner(0.125f), false},
        {"small corner above the threshold", corner(0.13f), true},
        {"flat triangle", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {1, 1, 1}}, false},
        {"flat square", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {1, 1, 1, 1}}, false},
        {"empty", {}, false},
    };
    for (Case& c : cases) {
        c.cluster.invRest.fill(kUnsetNaN);
        c.cluster.c0.fill(kUnsetNaN);
        EXPECT_EQ(c.cluster.Init(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(c.cluster.invRest, identity) << c.name;
        }
        for (float e : c.cluster.c0)
            EXPECT_FALSE(std::isnan(e)) << c.name;
    }
    // Index 4 is the empty cluster; a case inserted before it shifts this index.
    EXPECT_EQ(cases[4].cluster.c0, (Vector3{0, 0, 0}));
}

TEST(ShapeMatching, EmptyClusterSolveWritesNothing)
{
    Matrix3 R;
    R.fill(7.0f);
    const Matrix3 before = R;
    // The pointers are null, so the count has to be tested before anything is read. Zero and
    // negative counts both return false, and R keeps its earlier contents.
    EXPECT_FALSE(SolveShapeMatching(nullptr, nullptr, nullptr, 0, {0, 0, 0}, before, 1.0f, false, nullptr, &R));
    EXPECT_FALSE(SolveShapeMatching(nullptr, nullptr, nullptr, -5, {0, 0, 0}, before, 1.0f, false, nullptr, &R));
    EXPECT_EQ(R, before);
}

}  // namespace
}  // namespace Tavrin::Zelk::PBD::Kernels

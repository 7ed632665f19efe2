/*
 * Checks the fixed-size matrix and vector types: storage, conversions, lengths, inverses,
 * products, frames, rotations, quaternions, plane intersection and formatting. Where the library
 * has a fast path for rigid transforms and a general one, inputs are chosen to reach both, and the
 * results are compared with properties such as inverse times matrix being the identity. Eigen
 * serves as the independent reference for 4x4 inverses, determinants and quaternions. Random
 * inputs come from generators with a fixed seed in each test. Exact comparisons mark places where
 * the precise rounding or an exact copy is part of the contract.
 */
#include "geometry/native/matrix.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/xchar.h>

#include "checkrecorder.h"
#include "testshapes.h"

using namespace Tavrin::Geometry;
using Tavrin::NearEqual;
using Tavrin::Testing::CheckRecorder;
using Tavrin::Testing::ExpectNear;

namespace {

constexpr float kPi = 3.14159265358979f;


// Walks the flat storage, which is column-major, so in a 3x4 matrix a reported element 9 is row 0
// of column 3, the x of the translation.
template <int R, int C>
void ExpectNear(const Matrix<R, C, float>& a, const Matrix<R, C, float>& b, float tolerance = 1e-5f)
{
    for (int i = 0; i < R * C; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i << " of " << fmt::format("{} vs {}", a, b);
}

// Rotation and translation only, without scale or shear. The translation is the right operand and
// acts first, so the stored translation column is the rotated offset, not the drawn one.
Matrix34 RandomRigid(std::mt19937& rng)
{
    std::uniform_real_distribution<float> angle(-kPi, kPi), offset(-10.0f, 10.0f);
    return Matrix34(Matrix34::RotationZ(angle(rng)) * Matrix34::RotationX(angle(rng))) *
           Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {offset(rng), offset(rng), offset(rng)});
}

// Copies by row and column, not by flat index, so the result does not depend on how either library
// orders its storage.
Eigen::Matrix4f ToEigen(const Matrix44& m)
{
    Eigen::Matrix4f e;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            e(r, c) = m(r, c);
    return e;
}

}  // namespace

TEST(NearEqual, IsStrictOnBothSidesAndRejectsNegativeEpsilon)
{
    // The difference must be strictly below epsilon, so equal values fail with epsilon 0, and 1
    // against 1.5 fails with 0.5 in either order. NaN is near nothing.
    struct Case {
        float a, b, epsilon;
        bool expected;
    } cases[] = {
        {1.0f, 1.0f, 0.0f, false},   {1.0f, 1.0f, -1.0f, false}, {1.00009f, 1.0f, 1e-4f, true},
        {1.0f, 1.5f, 0.5f, false},   {1.5f, 1.0f, 0.5f, false},  {1.0f, 1.25f, 0.5f, true},
        {NAN, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NearEqual(c.a, c.b, c.epsilon), c.expected) << c.a << " " << c.b << " " << c.epsilon;
}

TEST(Matrix, StorageIsColumnMajorAndPlain)
{
    Matrix<2, 3, float> m;
    for (int i = 0; i < 6; ++i)
        m[i] = static_cast<float>(i);
    // The flat index is column * rows + row: (1, 0) is element 1 and (0, 2) is element 2 * 2 + 0 =
    // 4.
    EXPECT_EQ(m(1, 0), 1.0f);
    EXPECT_EQ(m(0, 2), 4.0f);
    Matrix34 t = Matrix34::Identity();
    // Column() and ZAxis() give access to the matrix's own storage, so writing through them must
    // show up in the translation, in element 3 * 3 = 9 and in (0, 2).
    t.Column(3) = Vector3(4, 5, 6);
    EXPECT_EQ(t.GetTranslation(), Vector3(4, 5, 6));
    EXPECT_EQ(t[9], 4.0f);
    t.ZAxis().x() = 7;
    EXPECT_EQ(t(0, 2), 7.0f);

    // A list that is too short is filled up with zeros and extra values are ignored; neither is an
    // error.
    EXPECT_EQ(Vector3(std::vector<float>{1}), Vector3(1, 0, 0));
    EXPECT_EQ(Vector3(std::vector<float>{1, 2, 3, 4}), Vector3(1, 2, 3));
    EXPECT_EQ(Vector3(std::vector<float>{}), Vector3(0, 0, 0));
}

TEST(Matrix, WideningAndNarrowingKeepColumns)
{
    const Matrix34 t = Matrix34::FromColumns({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12});
    // Plain widening pads the new row with zeros. The flag changes only the corner to 1, which the
    // matrix needs to act as an affine transform on homogeneous points.
    const Matrix44 plain(t);
    const Matrix44 homogeneous(t, true);
    EXPECT_EQ(plain(2, 3), 12.0f);
    EXPECT_EQ(plain(3, 3), 0.0f);
    EXPECT_EQ(plain(3, 0), 0.0f);
    EXPECT_EQ(homogeneous(3, 3), 1.0f);
    EXPECT_EQ(Matrix34(homogeneous), t);

    // The 3x3 takes the three axes and drops the translation. Before transposing, (1, 0) is 2 and
    // (0, 1) is 4; afterwards they have changed places.
    Matrix33 r(t);
    r.Transpose();
    EXPECT_EQ(r(0, 1), 2.0f);
    EXPECT_EQ(r(1, 0), 4.0f);
    using Matrix34d = Matrix<3, 4, double>;
    EXPECT_EQ(Matrix34d(t)(2, 3), 12.0);
}

TEST(Matrix, LengthsTakeTheSquareRootInDoubleOfTheFloatSum)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    for (int i = 0; i < 1000; ++i) {
        const Vector3 v(value(rng), value(rng), value(rng));
        // The sum starts at 0 and adds x, y and z in that order in float. The comparison is exact,
        // so a regrouped or fused sum could fail here.
        const float sum = ((0.0f + v.x() * v.x()) + v.y() * v.y()) + v.z() * v.z();
        EXPECT_EQ(v.LengthSquared(), sum);
        EXPECT_EQ(v.Length(), static_cast<float>(std::sqrt(static_cast<double>(sum))));
    }
    EXPECT_EQ(Cross(Vector3(1, 0, 0), Vector3(0, 1, 0)), Vector3(0, 0, 1));
    EXPECT_EQ(Dot(Vector3(1, 2, 3), Vector3(4, 5, 6)), 32.0f);
}

TEST(Matrix, NormalizeFallsBackToTheXAxisForZeroAndInfiniteVectors)
{
    const float inf = std::numeric_limits<float>::infinity();
    // A squared length of zero or infinity gives no usable direction, so the result is the X axis
    // times the requested length. Other vectors keep their direction and sign: (3, 0, 4) has
    // length 5 and becomes (0.6, 0, 0.8).
    struct Case {
        Vector3 v;
        float length;
        Vector3 expected;
    } cases[] = {
        {{0, 0, 0}, 5.0f, {5, 0, 0}},
        {{3, 0, 4}, 1.0f, {0.6f, 0, 0.8f}},
        {{inf, 1, 0}, 2.0f, {2, 0, 0}},
        {{3e30f, 3e30f, 0}, 1.0f, {1, 0, 0}},  // the squared length overflows
        {{0, -2, 0}, 3.0f, {0, -3, 0}},
    };
    for (const Case& c : cases) {
        Vector3 v = c.v;
        EXPECT_EQ(&v.Normalize(c.length), &v);
        ExpectNear(v, c.expected, 1e-6f);
    }
    ExpectNear(Normalized(Vector3(3, 0, 4)), Vector3(0.6f, 0, 0.8f), 1e-6f);
    // NaN is neither zero nor infinite, so it misses the X axis fallback and spreads to all three
    // components through the division.
    const Vector3 withNan = Normalized(Vector3(NAN, 1, 0));
    EXPECT_TRUE(std::isnan(withNan.x()) && std::isnan(withNan.y()) && std::isnan(withNan.z()));
    EXPECT_TRUE(IsInfinite(-inf));
    EXPECT_FALSE(IsInfinite(NAN));
}

TEST(TransformInverse, RigidTransformsUseTheTransposeExactly)
{
    Matrix34 m = Matrix34::RotationZ(0.3f);
    m.SetTranslation({1, 2, 3});
    // For orthonormal axes the inverse rotation is the transpose, so its elements must be plain
    // copies. The exact comparison would catch a computation through determinants that rounds.
    const Matrix34 inverse = Inverse(m);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(inverse(i, j), m(j, i));
    ExpectNear(inverse * m, Matrix34::Identity(), 1e-6f);
    ExpectNear(m * inverse, Matrix34::Identity(), 1e-6f);

    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        const Matrix34 r = RandomRigid(rng);
        const Vector3 p(1.5f, -2.0f, 0.25f);
        ExpectNear(Inverse(r) * (r * p), p, 1e-4f);
    }
}

TEST(TransformInverse, ScaledShearedAndDegenerateTransformsTakeTheGeneralPath)
{
    const Matrix34 scaled = Matrix34::FromColumns({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {2, 4, 6});
    // The axes shrink from 2 to 0.5, and the translation becomes -(2, 4, 6) * 0.5 = (-1, -2, -3).
    EXPECT_EQ(Inverse(scaled), Matrix34::FromColumns({0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {-1, -2, -3}));

    // Unit-length axes that are not orthogonal: the transpose would not be the inverse.
    const float c = std::sqrt(0.5f);
    // The second axis has length 1 but a dot product of about 0.71 with the first, so testing the
    // lengths alone would wrongly pick the transpose.
    const Matrix34 sheared = Matrix34::FromColumns({1, 0, 0}, {c, c, 0}, {0, 0, 1}, {1, 2, 3});
    const Matrix34 inverse = Inverse(sheared);
    ExpectNear(inverse * sheared, Matrix34::Identity(), 1e-5f);
    const Vector3 p(0.3f, -4.0f, 2.0f);
    ExpectNear(inverse * (sheared * p), p, 1e-5f);
    // The true inverse has -1 in this place, while the transpose would have 0.
    EXPECT_NE(inverse(0, 1), sheared(1, 0));

    // With a determinant of 0 the result is all zeros, translation included, rather than
    // infinities or NaN.
    const Matrix34 zero = Matrix34::FromColumns({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 2, 3});
    EXPECT_EQ(Inverse(zero), Matrix34::Zero());
}

TEST(Matrix44, InverseAndDeterminantMatchAnIndependentReference)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int n = 0; n < 200; ++n) {
        Matrix44 m;
        for (int i = 0; i < 16; ++i)
            m[i] = value(rng);
        for (int i = 0; i < 4; ++i)
            m(i, i) += 3.0f;  // diagonally dominant, so well conditioned
        const Eigen::Matrix4f reference = ToEigen(m).inverse();
        const Matrix44 inverse = Inverse(m);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(inverse(r, c), reference(r, c), 1e-5f);
        // The diagonal is around 3, so the determinant is of the order of 3^4 = 81, and the
        // permitted error scales with it.
        EXPECT_NEAR(Determinant(m), ToEigen(m).determinant(), 1e-3f * std::fabs(ToEigen(m).determinant()));
        ExpectNear(m * inverse, Matrix44::Identity(), 1e-5f);
    }

    Matrix44 singular = Matrix44::Identity();
    // One zero on the diagonal makes the determinant exactly 0, which must give the zero matrix
    // and not a division by zero.
    singular(2, 2) = 0.0f;
    EXPECT_EQ(Determinant(singular), 0.0f);
    EXPECT_EQ(Inverse(singular), Matrix44::Zero());
}

TEST(TransformProduct, AppliesTheRightOperandFirstOnBothPaths)
{
    std::mt19937 rng(5);
    const Vector3 p(0.5f, 1.0f, -2.0f);
    for (int i = 0; i < 100; ++i) {
        const Matrix34 a = RandomRigid(rng);
        Matrix34 b = RandomRigid(rng);
        // Holds the product to its definition: applying a * b equals applying b and then a. Both
        // sides round differently, hence the tolerance.
        ExpectNear((a * b) * p, a * (b * p), 1e-4f);
        // A non-unit X axis selects the homogeneous product; the result is the same transform.
        b.XAxis() *= 3.0f;
        ExpectNear((a * b) * p, a * (b * p), 1e-4f);
    }
    const Matrix34 translate = Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0});
    const Matrix34 rotate = Matrix34::RotationZ(kPi / 2);
    // The order of operands shows here. Rotating first takes (1, 0, 0) to (0, 1, 0) and then
    // shifts it to (1, 1, 0); shifting first gives (2, 0, 0), which turns to (0, 2, 0).
    ExpectNear((translate * rotate) * Vector3(1, 0, 0), Vector3(1, 1, 0), 1e-6f);
    ExpectNear((rotate * translate) * Vector3(1, 0, 0), Vector3(0, 2, 0), 1e-6f);
    // Directions ignore the translation. A tolerance of 0 asks for equal values.
    ExpectNear(TransformVector(translate, Vector3(1, 2, 3)), Vector3(1, 2, 3), 0.0f);
}

TEST(LookAt, BuildsAFrameAroundTheDirection)
{
    const Vector3 origin(1, 2, 3);
    // The direction becomes the Z axis and the origin the translation. With up along Y the axes
    // are those of the identity.
    const Matrix34 upright = Matrix34::LookAt(origin, {0, 0, 1}, {0, 1, 0});
    EXPECT_EQ(upright, Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, origin));

    // Up along the direction: X falls back to the perpendicular.
    const Matrix34 along = Matrix34::LookAt(origin, {0, 0, 1}, {0, 0, 1});
    ExpectNear(along.XAxis(), Vector3(1, 0, 0), 0.0f);
    ExpectNear(along.YAxis(), Vector3(0, 1, 0), 0.0f);

    std::mt19937 rng(9);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i) {
        const Vector3 direction = Normalized(Vector3(value(rng), value(rng), value(rng)));
        const Matrix34 frame = Matrix34::LookAt(origin, direction, {0, 1, 0});
        // The direction is taken over as it is; normalizing it again could change the last bits.
        EXPECT_EQ(frame.ZAxis(), direction);
        EXPECT_NEAR(frame.XAxis().Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(frame.YAxis().Length(), 1.0f, 1e-4f);
        EXPECT_NEAR(Dot(frame.XAxis(), frame.ZAxis()), 0.0f, 1e-5f);
        EXPECT_NEAR(Dot(frame.YAxis(), frame.ZAxis()), 0.0f, 1e-5f);
        // X cross Y must be Z. The length and dot product checks above would also accept a
        // mirrored frame.
        ExpectNear(Cross(frame.XAxis(), frame.YAxis()), direction, 1e-4f);
    }
}

TEST(LookAt, ReportsADirectionOffUnitLengthAndReturnsTheIdentity)
{
    // Must exist before the call so that it receives the report. This failed check does not throw:
    // LookAt goes on to return the identity.
    CheckRecorder recorder;
    const Matrix34 frame = Matrix34::LookAt({1, 2, 3}, {0, 0, 2}, {0, 1, 0});
    EXPECT_EQ(frame, Matrix34::Identity());
    ASSERT_EQ(recorder.checks.size(), 1u);
    EXPECT_EQ(recorder.checks[0].message, "Vector [0, 0, 2] has length squared 4, which is not close enough to 1");
    // The check's text is compared letter by letter, spelling and spacing included, so editing the
    // condition in LookAt means editing this string as well.
    EXPECT_EQ(recorder.checks[0].expression, "Tavrin::NearEqual( directionLegnthSquared, T( 1 ), T( 1e-4 ) )");
    EXPECT_EQ(recorder.checks[0].function, "Tavrin::Geometry::Matrix<3,4,float>::LookAt");
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix
    // and leaves the rest of the file name open.
    EXPECT_EQ(recorder.checks[0].file.rfind("geometry/native/matrix", 0), 0u) << recorder.checks[0].file;

    Matrix34::LookAt({}, {0, 0, 1.00009f}, {0, 1, 0});  // within 1e-4 in squared length? 1.00018 is not
    Matrix34::LookAt({}, {0, 0, 1.00004f}, {0, 1, 0});
    // One report is from the vector of length 2 and one from 1.00009. The last vector has a
    // squared length of about 1.00008, inside the limit, and adds none.
    EXPECT_EQ(recorder.checks.size(), 2u);
}

TEST(GetPerpendicular, IsUnitAndPerpendicular)
{
    ExpectNear(GetPerpendicular({0, 0, 3}), {1, 0, 0}, 0.0f);
    // x and y this small count as lying along Z, so the result is exactly the X axis although the
    // dot product is 0.0004.
    ExpectNear(GetPerpendicular({0.0004f, 0.0004f, 1}), {1, 0, 0}, 0.0f);
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i) {
        const Vector3 v(value(rng), value(rng), value(rng));
        const Vector3 p = GetPerpendicular(v);
        EXPECT_NEAR(p.Length(), 1.0f, 1e-6f);
        EXPECT_NEAR(Dot(p, v), 0.0f, 1e-6f);
    }
}

TEST(AxisRotations, FollowTheirColumnTables)
{
    // A quarter turn about Y takes X to +Z, while the usual right-handed convention takes it to
    // -Z. The turns about X and Z below do follow that convention.
    ExpectNear(Matrix34::RotationY(kPi / 2) * Vector3(1, 0, 0), {0, 0, 1}, 1e-6f);
    ExpectNear(Matrix34::RotationX(kPi / 2) * Vector3(0, 1, 0), {0, 0, 1}, 1e-6f);
    ExpectNear(Matrix34::RotationZ(kPi / 2) * Vector3(1, 0, 0), {0, 1, 0}, 1e-6f);
    const Matrix34 r = Matrix34::RotationX(0.7f);
    EXPECT_EQ(r.YAxis(), Vector3(0, std::cos(0.7f), std::sin(0.7f)));
    EXPECT_EQ(r.GetTranslation(), Vector3(0, 0, 0));

    float scale[3];
    // Scale is the length of each axis column: (0, 3, 4) gives 5 and a zero column gives 0. The
    // translation plays no part.
    GetScale(Matrix34::FromColumns({2, 0, 0}, {0, 3, 4}, {0, 0, 0}, {9, 9, 9}), scale);
    EXPECT_EQ(scale[0], 2.0f);
    EXPECT_EQ(scale[1], 5.0f);
    EXPECT_EQ(scale[2], 0.0f);
}

TEST(ToQuaternion, MatchesAnIndependentReferenceOnEveryBranch)
{
    // Components are in the order x, y, z, w, so the identity has its 1 last.
    EXPECT_EQ(ToQuaternion(Matrix33::Identity()), Quaternion(0, 0, 0, 1));
    // Half turns have trace -1 and reach the three diagonal branches.
    ExpectNear(ToQuaternion(Matrix33(Matrix34::RotationZ(kPi))), Quaternion(0, 0, 1, 0), 1e-6f);
    ExpectNear(ToQuaternion(Matrix33(Matrix34::RotationX(kPi))), Quaternion(1, 0, 0, 0), 1e-6f);

    std::mt19937 rng(17);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f), angle(0.0f, 2.0f * kPi);
    for (int i = 0; i < 500; ++i) {
        const Eigen::Vector3f axis = Eigen::Vector3f(value(rng), value(rng), value(rng)).normalized();
        const Eigen::Matrix3f rotation = Eigen::AngleAxisf(angle(rng), axis).toRotationMatrix();
        Matrix33 m;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m(r, c) = rotation(r, c);
        const Eigen::Quaternionf expected(rotation);
        const Quaternion q = ToQuaternion(m);
        // q and -q describe the same rotation. A negative dot product means the two results picked
        // opposite signs, so the reference is flipped before comparing.
        const float sign = (q.w() * expected.w() + q.x() * expected.x() + q.y() * expected.y() +
                            q.z() * expected.z()) < 0.0f
                               ? -1.0f
                               : 1.0f;
        EXPECT_NEAR(q.x(), sign * expected.x(), 1e-4f);
        EXPECT_NEAR(q.y(), sign * expected.y(), 1e-4f);
        EXPECT_NEAR(q.z(), sign * expected.z(), 1e-4f);
        EXPECT_NEAR(q.w(), sign * expected.w(), 1e-4f);
    }
}

TEST(InterpolateTransforms, BlendsFromPreviousAndEndsExactlyOnCurrent)
{
    const Matrix34 previous = Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    const Matrix34 current = Matrix34::FromColumns({3, 0, 0}, {0, 1, 0}, {0, 0, 1}, {4, 8, 0.3f});
    // The size of the vector sets the number of steps. Step k lies at (k + 1) / size, so two steps
    // are the middle and the end, and previous itself is not among them.
    std::vector<Matrix34> steps(2);
    InterpolateTransforms(previous, current, steps);
    ExpectNear(steps[0], (previous + current) * 0.5f, 1e-6f);
    EXPECT_EQ(steps[1], current);

    steps.assign(5, Matrix34::Zero());
    InterpolateTransforms(previous, current, steps);
    for (size_t k = 0; k < steps.size(); ++k)
        ExpectNear(steps[k], previous + (current - previous) * (static_cast<float>(k + 1) / 5.0f), 1e-5f);
    // The last step must equal current bit for bit; adding up increments of 1/5 could miss it by
    // rounding.
    EXPECT_EQ(steps.back(), current);

    // No steps means there is nothing to divide by or write to.
    std::vector<Matrix34> none;
    InterpolateTransforms(previous, current, none);
    EXPECT_TRUE(none.empty());
}

TEST(IntersectSegmentWithPlane, ClassifiesSegments)
{
    // The normal has length 2 on purpose: the hit must not depend on a unit normal. The result
    // codes are 1 for a hit, 0 for a segment in the plane and 2 for no hit.
    const Vector3 planePoint(0, 0, 1), normal(0, 0, 2);
    struct Case {
        Vector3 p0, p1;
        int expected;
        Vector3 hit;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 2}, 1, {0, 0, 1}},
        {{1, 1, 0}, {1, 1, 1}, 1, {1, 1, 1}},  // ends on the plane
        {{0, 0, 1}, {5, 3, 1}, 0, {}},         // in the plane
        {{0, 0, 2}, {5, 3, 2}, 2, {}},         // parallel, off the plane
        {{0, 0, 2}, {0, 0, 3}, 2, {}},         // the line crosses beyond the segment
    };
    for (const Case& c : cases) {
        // The marker value shows that the output is left alone unless there is a hit.
        Vector3 out(-7.0f);
        EXPECT_EQ(IntersectSegmentWithPlane(c.p0, c.p1, planePoint, normal, out), c.expected);
        if (c.expected == 1)
            ExpectNear(out, c.hit, 1e-6f);
        else
            EXPECT_EQ(out, Vector3(-7.0f));
    }
}

TEST(UniformBarycentricCoordinate, WeightsSumToOne)
{
    // With a first number of 0 all the weight is on the first corner, whatever the second number
    // is.
    for (float r : {0.0f, 0.3f, 0.99f})
        EXPECT_EQ(UniformBarycentricCoordinate(0.0f, r), Vector3(1, 0, 0));
    const Vector3 b = UniformBarycentricCoordinate(0.25f, 0.5f);
    // The first weight is 0.5, which is 1 - sqrt(0.25), and the other half is split evenly by the
    // second number.
    EXPECT_EQ(b, Vector3(0.5f, 0.25f, 0.25f));
}

TEST(MatrixFormatting, PrintsVectorsAndColumns)
{
    EXPECT_EQ(fmt::format("{}", Vector3(1, 2.5f, -3)), "[1, 2.5, -3]");
    // The format specification applies to each element, not to the vector as a whole.
    EXPECT_EQ(fmt::format("{:.1f}", Vector2(1, 2)), "[1.0, 2.0]");
    Matrix<2, 2, int> m;
    m(0, 0) = 1, m(1, 0) = 2, m(0, 1) = 3, m(1, 1) = 4;
    // Matrices print column by column: the first inner list holds m(0, 0) and m(1, 0).
    EXPECT_EQ(fmt::format("{}", m), "[[1, 2], [3, 4]]");
    EXPECT_EQ(fmt::format(L"{}", Vector3(1, 2, 3)), L"[1, 2, 3]");
    EXPECT_EQ(fmt::format(fmt::runtime("at {}"), Vector3(0, 0, 1)), "at [0, 0, 1]");
}

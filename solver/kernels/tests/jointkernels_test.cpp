// Joints between two oriented bodies and the body-particle anchor: hand-computed corrections, the
// immovable side, the angle's wrap and clamp, and the rows a solve drives to zero.

#include "solver/kernels/kernels.h"
#include "solver/kernels/tests/kernelstesting.h"

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

namespace Tavrin::Zelk::PBD::Kernels {
namespace jointkernels_test {

const Matrix3 kIdentity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const Quaternion kNoRotation = {0, 0, 0, 1};
const Vector3 kUntouched = {123.0f, -456.0f, 789.0f};
const Quaternion kUntouchedQ = {1.5f, -2.5f, 3.5f, -4.5f};

using namespace KernelTesting;
using V3 = D3;

void Put(TwoBodyJointRecord& joint, int index, V3 v)
{
    for (int i = 0; i < 3; ++i)
        joint[index + i] = float(v[i]);
}

// Rotation of v by the unit quaternion q (x, y, z, w).
V3 Rotate(const std::array<double, 4>& q, V3 v)
{
    const V3 u = {q[0], q[1], q[2]};
    const V3 t = Scale(2.0, Cross(u, v));
    return Add(Add(v, Scale(q[3], t)), Cross(u, t));
}

// A hinge along z with anchors at the bodies' centres, body 2's reference direction at angle phi.
TwoBodyJointRecord AlignedHinge(const Vector3& anchor1, const Vector3& anchor2, double phi)
{
    TwoBodyJointRecord joint{};
    for (size_t i = 0; i < joint.size(); ++i)
        joint[i] = -1000.0f - float(i);  // what these kernels must not read stays absurd
    Put(joint, kJointWorldAnchor1, ToD(anchor1));
    Put(joint, kJointWorldAnchor2, ToD(anchor2));
    Put(joint, kJointAxis1, {0, 0, 1});
    Put(joint, kJointFrame1U, {1, 0, 0});
    Put(joint, kJointFrame1V, {0, 1, 0});
    Put(joint, kJointAxis2, {0, 0, 1});
    Put(joint, kJointReference2, {std::cos(phi), std::sin(phi), 0});
    return joint;
}

struct PositionOutputs {
    Vector3 dx1 = kUntouched, dx2 = kUntouched;
    Quaternion dq1 = kUntouchedQ, dq2 = kUntouchedQ;
};

void ExpectNear(const Vector3& got, V3 want, double tolerance, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " [" << i << "]";
}

void ExpectNear(const Quaternion& got, std::array<double, 4> want, double tolerance, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " [" << i << "]";
}

// A movable body moved by `want` without turning; an immovable one's outputs untouched.
void ExpectBodyOutputs(float invMass, const Vector3& dx, const Quaternion& dq, V3 want, const char* what)
{
    if (invMass != 0.0f) {
        ExpectNear(dx, want, 1e-7, what);
        ExpectNear(dq, {0, 0, 0, 0}, 1e-7, what);
    } else {
        EXPECT_EQ(dx, kUntouched) << what;
        EXPECT_EQ(dq, kUntouchedQ) << what;
    }
}

TEST(JointKernels, HingeCorrectionsByHandAndTheImmovableSide)
{
    // Unit masses and inertias, anchors at the centres, 0.2 apart along x: K is 2 I, so each body
    // takes half the gap and, with the axes aligned, no rotation.
    const Vector3 x1 = {0, 0, 0}, x2 = {0.2f, 0, 0};
    const TwoBodyJointRecord joint = AlignedHinge(x1, x2, 0.0);
    struct Case {
        const char* what;
        float w1, w2;
        V3 dx1, dx2;
    };
    const Case cases[] = {
        {"both movable", 1, 1, {0.1, 0, 0}, {-0.1, 0, 0}},
        {"body 1 immovable", 0, 1, {}, {-0.2, 0, 0}},
        {"body 2 immovable", 2, 0, {0.2, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        for (const bool copy : {false, true}) {
            PositionOutputs out;
            const auto solve = copy ? &SolveBodyBodyHingeRecordCopy : &SolveBodyBodyHinge;
            EXPECT_TRUE(solve(c.w1, x1, kIdentity3, kNoRotation, c.w2, x2, kIdentity3, kNoRotation, joint, out.dx1,
                out.dq1, out.dx2, out.dq2));
            ExpectBodyOutputs(c.w1, out.dx1, out.dq1, c.dx1, c.what);
            ExpectBodyOutputs(c.w2, out.dx2, out.dq2, c.dx2, c.what);
        }
    }
}

TEST(JointKernels, TheRecordCopyEntryNeverWritesTheCallersRecord)
{
    TwoBodyJointRecord joint = AlignedHinge({0, 0, 0}, {0.3f, 0.1f, 0}, 0.4);
    Put(joint, kJointAxis2, Normalised({0.1, 0, 1}));
    const TwoBodyJointRecord before = joint;
    PositionOutputs viaCopy, direct;
    SolveBodyBodyHingeRecordCopy(1, {0, 0, 0}, kIdentity3, kNoRotation, 1, {0.3f, 0.1f, 0}, kIdentity3, kNoRotation,
        joint, viaCopy.dx1, viaCopy.dq1, viaCopy.dx2, viaCopy.dq2);
    EXPECT_EQ(std::memcmp(joint.data(), before.data(), sizeof joint), 0);
    SolveBodyBodyHinge(1, {0, 0, 0}, kIdentity3, kNoRotation, 1, {0.3f, 0.1f, 0}, kIdentity3, kNoRotation, joint,
        direct.dx1, direct.dq1, direct.dx2, direct.dq2);
    EXPECT_EQ(viaCopy.dx1, direct.dx1);
    EXPECT_EQ(viaCopy.dq1, direct.dq1);
    EXPECT_EQ(viaCopy.dx2, direct.dx2);
    EXPECT_EQ(viaCopy.dq2, direct.dq2);
}

TEST(JointKernels, HingeAngleWrapsNearPiAndClampsParallelDirections)
{
    // Aligned unit bodies: the angle row's K entry is 2, so each body turns by half the error about
    // z and the increment of an unrotated body is (dtheta / 2, 0).
    const double kPiF = double(3.1415927f), kTwoPiF = double(6.2831855f);
    struct Case {
        const char* what;
        double phi;
        float target;
        double error;  // target - phi after the wrap
    };
    const Case cases[] = {
        {"inside the range", 0.5, 0.2f, 0.2f - float(0.5)},
        {"just beyond pi", -0.3, 3.0f, double(3.0f) - double(float(-0.3)) - kTwoPiF},
        {"just below -pi", 0.3, -3.0f, double(-3.0f) - double(float(0.3)) + kTwoPiF},
    };
    for (const Case& c : cases) {
        const TwoBodyJointRecord joint = AlignedHinge({0, 0, 0}, {0, 0, 0}, c.phi);
        PositionOutputs out;
        SolveBodyBodyHingeAngle(1, {0, 0, 0}, kIdentity3, kNoRotation, 1, {0, 0, 0}, kIdentity3, kNoRotation,
            c.target, joint, out.dx1, out.dq1, out.dx2, out.dq2);
        ASSERT_LE(std::fabs(c.error), kPiF) << c.what;
        // The row is phi - target = -error: body 1 turns by error / 2 toward the target, body 2 the
        // other way, each increment half its turn.
        ExpectNear(out.dq1, {0, 0, -0.25 * c.error, 0}, 2e-6, c.what);
        ExpectNear(out.dq2, {0, 0, 0.25 * c.error, 0}, 2e-6, c.what);
        ExpectNear(out.dx1, {0, 0, 0}, 1e-7, c.what);
    }

    // A direction whose float dot product with itself exceeds 1: acos would give NaN unclamped.
    Vector3 u{};
    bool found = false;
    for (int i = 1; i < 2000 && !found; ++i) {
        const float y = 0.0005f * float(i), n = std::sqrt(1.0f + y * y + 0.09f);
        u = {1.0f / n, y / n, 0.3f / n};
        found = u[0] * u[0] + u[1] * u[1] + u[2] * u[2] > 1.0f;
    }
    ASSERT_TRUE(found);
    const V3 axis = Normalised(Cross(ToD(u), {0, 0, 1}));
    TwoBodyJointRecord joint = AlignedHinge({0, 0, 0}, {0, 0, 0}, 0.0);
    Put(joint, kJointAxis1, axis);
    Put(joint, kJointAxis2, axis);
    Put(joint, kJointFrame1U, ToD(u));
    Put(joint, kJointFrame1V, Normalised(Cross(axis, ToD(u))));
    Put(joint, kJointReference2, ToD(u));
    PositionOutputs out;
    SolveBodyBodyHingeAngle(1, {0, 0, 0}, kIdentity3, kNoRotation, 1, {0, 0, 0}, kIdentity3, kNoRotation, 0.0f,
        joint, out.dx1, out.dq1, out.dx2, out.dq2);
    for (float v : out.dq1)
        EXPECT_EQ(v, 0.0f) << "phi is 0, so nothing turns";
}

// Two bodies with anchors off their centres, random inertias and velocities, a record built from
// their poses, for the properties below.
struct JointScene {
    float w1 = 1.0f, w2 = 0.5f;
    Vector3 x1{}, x2{}, v1{}, v2{}, omega1{}, omega2{};
    Matrix3 J1{}, J2{};
    std::array<double, 4> q1{0, 0, 0, 1}, q2{0, 0, 0, 1};
    V3 local1{}, local2{};  // anchors in body coordinates
    V3 axisLocal1{}, axisLocal2{}, uLocal1{}, referenceLocal2{};

    TwoBodyJointRecord Record() const
    {
        TwoBodyJointRecord joint{};
        Put(joint, kJointWorldAnchor1, Add(ToD(x1), Rotate(q1, local1)));
        Put(joint, kJointWorldAnchor2, Add(ToD(x2), Rotate(q2, local2)));
        const V3 a1 = Rotate(q1, axisLocal1), u1 = Rotate(q1, uLocal1);
        Put(joint, kJointAxis1, a1);
        Put(joint, kJointFrame1U, u1);
        Put(joint, kJointFrame1V, Cross(a1, u1));
        Put(joint, kJointAxis2, Rotate(q2, axisLocal2));
        Put(joint, kJointReference2, Rotate(q2, referenceLocal2));
        return joint;
    }
};

Matrix3 RandomInverseInertia(std::mt19937& random)
{
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    const float a = d(random), b = d(random), c = d(random);
    return {1.0f + d(random), a, b, a, 1.5f + d(random), c, b, c, 2.0f + d(random)};
}

JointScene RandomScene(std::mt19937& random, double misalignment)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    JointScene s;
    s.x1 = {d(random), d(random), d(random)};
    s.x2 = {d(random) + 2.0f, d(random), d(random)};
    for (Vector3* v : {&s.v1, &s.v2, &s.omega1, &s.omega2})
        *v = {d(random), d(random), d(random)};
    s.J1 = RandomInverseInertia(random);
    s.J2 = RandomInverseInertia(random);
    s.local1 = {0.7, 0.2 * d(random), 0.1};
    s.local2 = {-0.6, 0.1, 0.2 * d(random)};
    s.axisLocal1 = Normalised({0.1 * d(random), 0.2, 1});
    const V3 seed = Normalised({1, 0.3 * d(random), 0});
    s.uLocal1 = Normalised(Sub(seed, Scale(Dot(seed, s.axisLocal1), s.axisLocal1)));
    s.axisLocal2 = Normalised(Add(s.axisLocal1, {misalignment, -misalignment, 0}));
    s.referenceLocal2 = s.uLocal1;
    // Body 2 sits where the anchors nearly meet.
    const V3 gap = Sub(Add(ToD(s.x1), s.local1), Add(ToD(s.x2), s.local2));
    s.x2 = ToF(Add(ToD(s.x2), Add(gap, {misalignment, 0.5 * misalignment, -misalignment})));
    return s;
}

// Rows the velocity kernels drive to zero, as they define them: anchor velocities and the frame.
std::array<double, 6> SlideRows(const JointScene& s, const TwoBodyJointRecord& joint, float target)
{
    const V3 r1 = Sub(ToD({joint[18], joint[19], joint[20]}), ToD(s.x1));
    const V3 r2 = Sub(ToD({joint[21], joint[22], joint[23]}), ToD(s.x2));
    const V3 u = Sub(Add(ToD(s.v2), Cross(ToD(s.omega2), r2)), Add(ToD(s.v1), Cross(ToD(s.omega1), r1)));
    const V3 axis = {joint[24], joint[25], joint[26]}, fu = {joint[27], joint[28], joint[29]},
             fv = {joint[30], joint[31], joint[32]};
    const V3 omega = Sub(ToD(s.omega2), ToD(s.omega1));
    return {Dot(axis, u) - target, Dot(fu, u), Dot(fv, u), omega[0], omega[1], omega[2]};
}

std::array<double, 6> HingeSpeedRows(const JointScene& s, const TwoBodyJointRecord& joint, float target)
{
    const V3 r1 = Sub(ToD({joint[18], joint[19], joint[20]}), ToD(s.x1));
    const V3 r2 = Sub(ToD({joint[21], joint[22], joint[23]}), ToD(s.x2));
    const V3 u = Sub(Add(ToD(s.v2), Cross(ToD(s.omega2), r2)), Add(ToD(s.v1), Cross(ToD(s.omega1), r1)));
    const V3 mean = Scale(0.5, Add({joint[24], joint[25], joint[26]}, {joint[33], joint[34], joint[35]}));
    const V3 omega = Sub(ToD(s.omega2), ToD(s.omega1));
    return {u[0], u[1], u[2], Dot({joint[27], joint[28], joint[29]}, omega),
        Dot({joint[30], joint[31], joint[32]}, omega), Dot(mean, omega) - target};
}

void AddTo(Vector3& to, const Vector3& delta)
{
    for (int i = 0; i < 3; ++i)
        to[i] += delta[i];
}

TEST(JointKernels, VelocitySolvesDriveTheirRowsToZero)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 20; ++trial) {
        for (const bool slide : {true, false}) {
            JointScene s = RandomScene(random, 0.05);
            if (trial % 5 == 4)
                s.w2 = 0.0f;  // an immovable body 2 keeps its velocities
            const TwoBodyJointRecord joint = s.Record();
            const float target = 0.4f;
            Vector3 dv1 = kUntouched, dw1 = kUntouched, dv2 = kUntouched, dw2 = kUntouched;
            const auto solve = slide ? &SolveBodyBodySlideSpeedVelocity : &SolveBodyBodyHingeSpeedVelocity;
            // An immovable body's inertia must not enter the solve either.
            const Matrix3 J2 = s.J2;
            EXPECT_TRUE(solve(s.w1, s.x1, s.v1, s.J1, s.omega1, s.w2, s.x2, s.v2, J2, s.omega2, target, joint, dv1,
                dw1, dv2, dw2));
            AddTo(s.v1, dv1), AddTo(s.omega1, dw1);
            if (s.w2 != 0.0f) {
                AddTo(s.v2, dv2), AddTo(s.omega2, dw2);
            } else {
                EXPECT_EQ(dv2, kUntouched);
                EXPECT_EQ(dw2, kUntouched);
            }
            const std::array<double, 6> rows = slide ? SlideRows(s, joint, target) : HingeSpeedRows(s, joint, target);
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(rows[k], 0.0, 2e-4) << (slide ? "slide" : "hinge speed") << " trial " << trial << " row " << k;
        }
    }
}

std::array<double, 4> Apply(std::array<double, 4> q, const Quaternion& dq)
{
    for (int i = 0; i < 4; ++i)
        q[i] += dq[i];
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q)
        v /= n;
    return q;
}

// The hinge's rows, measured from the bodies' poses: anchor gap, axes across, and the angle.
std::array<double, 6> HingeError(const JointScene& s)
{
    const TwoBodyJointRecord j = s.Record();
    const V3 gap = Sub(ToD({j[21], j[22], j[23]}), ToD({j[18], j[19], j[20]}));
    const V3 a1 = {j[24], j[25], j[26]}, a2 = {j[33], j[34], j[35]}, u1 = {j[27], j[28], j[29]};
    const V3 cross = Cross(a1, a2);
    const V3 mean = Scale(0.5, Add(a1, a2));
    const V3 ref = {j[39], j[40], j[41]};
    double phi = std::acos(std::min(1.0, std::max(-1.0, Dot(u1, ref))));
    if (Dot(Cross(u1, ref), mean) <= 0)
        phi = -phi;
    return {gap[0], gap[1], gap[2], Dot(u1, cross), Dot({j[30], j[31], j[32]}, cross), phi};
}

TEST(JointKernels, PositionSolvesCloseTheirErrorToFirstOrder)
{
    const float kAngleTarget = 0.3f;
    std::mt19937 random(11);
    for (int trial = 0; trial < 20; ++trial) {
        for (const bool withAngle : {false, true}) {
            JointScene s = RandomScene(random, 1e-3);
            // Away from 0: there the plane of the two directions, and so the angle's axis, is ill-defined.
            const V3 turn = Scale(std::sin(0.151), s.axisLocal1);
            s.referenceLocal2 = Rotate({turn[0], turn[1], turn[2], std::cos(0.151)}, s.uLocal1);
            std::array<double, 6> before = HingeError(s);
            before[5] -= kAngleTarget;
            PositionOutputs out;
            const Quaternion q1 = {float(s.q1[0]), float(s.q1[1]), float(s.q1[2]), float(s.q1[3])};
            const Quaternion q2 = {float(s.q2[0]), float(s.q2[1]), float(s.q2[2]), float(s.q2[3])};
            if (withAngle)
                SolveBodyBodyHingeAngle(s.w1, s.x1, s.J1, q1, s.w2, s.x2, s.J2, q2, kAngleTarget, s.Record(), out.dx1, out.dq1,
                    out.dx2, out.dq2);
            else
                SolveBodyBodyHinge(s.w1, s.x1, s.J1, q1, s.w2, s.x2, s.J2, q2, s.Record(), out.dx1, out.dq1, out.dx2,
                    out.dq2);
            AddTo(s.x1, out.dx1), AddTo(s.x2, out.dx2);
            s.q1 = Apply(s.q1, out.dq1), s.q2 = Apply(s.q2, out.dq2);
            std::array<double, 6> after = HingeError(s);
            after[5] -= kAngleTarget;
            double sizeBefore = 0, sizeAfter = 0;
            for (int k = 0; k < (withAngle ? 6 : 5); ++k)
                sizeBefore = std::max(sizeBefore, std::fabs(before[k])), sizeAfter = std::max(sizeAfter, std::fabs(after[k]));
            EXPECT_LT(sizeAfter, 0.05 * sizeBefore) << (withAngle ? "angle" : "hinge") << " trial " << trial;
        }
    }
}

TEST(JointKernels, BodyParticleAnchorByHand)
{
    // Body at the origin with unit mass and inertia, anchor at x = 1, particle 0.3 above it: K is
    // diag(2, 3, 3), so the body moves 0.1 up and turns 0.1 about z, and the particle moves 0.1 down.
    BodyParticleAnchor anchor{};
    EXPECT_TRUE(InitBodyParticleAnchor({0, 0, 0}, kNoRotation, {1, 0, 0}, anchor));
    EXPECT_EQ(anchor.worldAnchor, (Vector3{1, 0, 0}));
    EXPECT_EQ(anchor.localAnchor, (Vector3{1, 0, 0}));
    struct Case {
        const char* what;
        float bodyW, particleW;
        V3 body, particle;
        std::array<double, 4> turn;
    };
    const Case cases[] = {
        {"both movable", 1, 1, {0, 0.1, 0}, {0, -0.1, 0}, {0, 0, 0.05, 0}},
        {"immovable body", 0, 1, {}, {0, -0.3, 0}, {}},
        {"immovable particle", 1, 0, {0, 0.15, 0}, {}, {0, 0, 0.075, 0}},
    };
    for (const Case& c : cases) {
        Vector3 body = kUntouched, particle = kUntouched;
        Quaternion turn = kUntouchedQ;
        EXPECT_TRUE(SolveBodyParticleAnchor(c.bodyW, {0, 0, 0}, kIdentity3, kNoRotation, c.particleW, {1, 0.3f, 0},
            anchor, body, turn, particle));
        if (c.bodyW != 0.0f) {
            ExpectNear(body, c.body, 1e-7, c.what);
            ExpectNear(turn, c.turn, 1e-7, c.what);
        } else {
            EXPECT_EQ(body, kUntouched) << c.what;
            EXPECT_EQ(turn, kUntouchedQ) << c.what;
        }
        if (c.particleW != 0.0f)
            ExpectNear(particle, c.particle, 1e-7, c.what);
        else
            EXPECT_EQ(particle, kUntouched) << c.what;
    }

    // Right after init nothing is pulled; after the body turns a quarter about z the anchor follows.
    const Quaternion quarter = {0, 0, float(std::sqrt(0.5)), float(std::sqrt(0.5))};
    const Vector3 bodyAt = {0.5f, -1.0f, 2.0f}, particleAt = {1.5f, -0.5f, 2.25f};
    EXPECT_TRUE(InitBodyParticleAnchor(bodyAt, quarter, particleAt, anchor));
    Vector3 body{}, particle{};
    Quaternion turn{};
    SolveBodyParticleAnchor(1, bodyAt, kIdentity3, quarter, 1, particleAt, anchor, body, turn, particle);
    ExpectNear(body, {0, 0, 0}, 1e-7, "after init");
    ExpectNear(particle, {0, 0, 0}, 1e-7, "after init");
    ExpectNear(turn, {0, 0, 0, 0}, 1e-7, "after init");
    EXPECT_TRUE(UpdateBodyParticleAnchor({0, 0, 0}, kNoRotation, anchor));
    ExpectNear(anchor.worldAnchor, Rotate({0, 0, -std::sqrt(0.5), std::sqrt(0.5)}, {1.0, 0.5, 0.25}), 1e-6, "update");
}

}  // namespace jointkernels_test
}  // namespace Tavrin::Zelk::PBD::Kernels

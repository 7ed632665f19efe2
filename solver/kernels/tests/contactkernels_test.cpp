/*
 * Checks the contact-matrix, contact-init and contact-velocity kernels against a slower
 * double-precision model written out here, then against small cases worked by hand. A random scene
 * goes through the kernel's init and ReferenceInit, then both solve for several iterations, and
 * the deltas the kernel returns are added to the velocities before the next one. The record from
 * init is kept for those iterations, while the accumulated normal impulse J is carried from one
 * solve to the next. Outputs are filled with a sentinel or NaN beforehand, so a test can tell an
 * output left alone from one set to zero.
 */
#include "solver/kernels/kernels.h"
#include "solver/kernels/tests/kernelstesting.h"

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace Tavrin::Zelk::PBD::Kernels {
namespace {

using namespace KernelTesting;

// Marks input that must not be read and output that must be written: NaN spreads through
// arithmetic and fails both EXPECT_NEAR and EXPECT_EQ.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const Vector3 kZero3{0.0f, 0.0f, 0.0f};
const Matrix3 kZero33{};
// Nonzero in each component, so a kernel that writes zeros for an immovable body is caught as
// surely as one that writes a real change.
const Vector3 kSentinel{123.0f, -456.0f, 789.0f};

// The symmetric matrix that a column-major inverse inertia stands for: its upper triangle mirrored.
D33 Symmetric(const Matrix3& m)
{
    D33 out{};
    // Storage is column-major, so element (2,0) lies at m[2]; the test r <= c fails there and its
    // mirror m[6], element (0,2), is taken instead.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = r <= c ? m[r + 3 * c] : m[c + 3 * r];
    return out;
}
// K column by column from K P = w P + (J (r x P)) x r.
D33 ReferenceK(const Vector3& p, float w, const Vector3& x, const Matrix3& J)
{
    D33 K{};
    // Zero inverse mass means immovable, and J is then ignored too: such a body adds nothing to K
    // even when its inverse inertia is not zero.
    if (w == 0.0f)
        return K;
    const D3 r = Sub(ToD(p), ToD(x));
    const D33 j = Symmetric(J);
    for (int c = 0; c < 3; ++c) {
        D3 e{};
        e[c] = 1.0;
        // A unit impulse e at p gives velocity w e and spin J (r x e); crossing that spin with r
        // turns it back into velocity at p. The result is one column of K.
        const D3 col = Add(Scale(w, e), Cross(Mul(j, Cross(r, e)), r));
        for (int row = 0; row < 3; ++row)
            K[row][c] = col[row];
    }
    return K;
}

// The inverse mass alone decides whether a body can move; an immovable one may still carry
// velocity and spin. The tests fill this with positional braces, so the field order must stay as
// it is.
struct Body {
    float invMass = 0.0f;
    Vector3 position{};
    Vector3 velocity{};
    Matrix3 invInertia{};
    Vector3 angularVelocity{};
};

// Double-precision counterpart of the computed fields of ContactInfo. ReferenceInit returns it as
// a positional brace list, so the fields must keep this order.
struct RefInfo {
    D3 tangent;
    double normalMass, stopImpulse, target;
};

// vrel is the contact-point velocity of side 1 minus that of side 2, so a negative vn means the
// sides approach along n. The flag selects the particle-body rule, which keeps only the magnitude
// of the stop impulse.
RefInfo ReferenceInit(D3 vrel, const D33& K, D3 n, double restitution, bool absolute)
{
    const double vn = Dot(n, vrel);
    D3 t = Sub(vrel, Scale(vn, n));
    // Only a tangent longer than 0.001 is normalised. A shorter one stays raw, and the impulse
    // stop x t still comes out right, because the scale of t cancels between the quotient below
    // and the later product.
    if (Dot(t, t) > 1e-6)
        t = Scale(1.0 / std::sqrt(Dot(t, t)), t);
    const double tKt = Dot(t, Mul(K, t));
    // Without sliding t is zero and the quotient would be 0/0, so the stop impulse is set to 0
    // instead.
    double stop = tKt == 0.0 ? 0.0 : Dot(vrel, t) / tKt;
    if (absolute)
        stop = std::fabs(stop);
    // The target is a rebound speed and exists only on approach: vn = -2 with restitution 0.5
    // gives 1, while a separating pair gets 0. With K = 0 the normal mass becomes infinite.
    return {t, 1.0 / Dot(n, Mul(K, n)), stop, vn < 0 ? -vn * restitution : 0.0};
}

// One solver step: returns the impulse on side 1, with side 2 taking its opposite, and adds the
// normal part to J. The caller must pass the same J to the next step, since the clamp works on the
// running total.
D3 ReferenceImpulse(D3 vrel, D3 n, double d, const RefInfo& info, double stiffness, double friction, double& J)
{
    // The total is limited, not the single step: P may be negative, but it takes back at most what
    // J already holds, so J + P does not fall below zero.
    double P = std::max(-J, (info.target - Dot(n, vrel)) * info.normalMass);
    // The penetration push comes after the clamp. As d is negative here it only raises P, so J
    // stays at or above zero.
    if (d < 0)
        P -= info.normalMass * stiffness * d;
    J += P;
    D3 p = Scale(P, n);
    // B is the friction bound and follows the sign of P, so it turns negative when impulse is
    // taken back. With P = 3 and friction 0.5, B is 1.5: a stop impulse of 0.5 is applied whole,
    // one of 4 is cut to 1.5.
    const double B = friction * Dot(n, p), E = info.stopImpulse;
    if (E < B)
        return Sub(p, Scale(E, info.tangent));
    if (E < -B)
        return Add(p, Scale(E, info.tangent));
    return Sub(p, Scale(B, info.tangent));
}

// The tolerance is absolute near zero and relative for large values: at 2e-3, a wanted 9 may be
// missed by 0.02.
void ExpectNear(const Vector3& got, D3 want, double tolerance, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance * (1.0 + std::fabs(want[i]))) << what << "[" << i << "]";
}

void ExpectInfoNear(const ContactInfo& info, const RefInfo& ref, const Vector3& cp1, const Vector3& cp2, const Vector3& normal)
{
    // Contact points and normal are compared exactly because the record must hold the inputs
    // unchanged; the fields after them are computed in float and need a tolerance.
    EXPECT_EQ(info.contactPoint1, cp1);
    EXPECT_EQ(info.contactPoint2, cp2);
    EXPECT_EQ(info.normal, normal);
    ExpectNear(info.tangent, ref.tangent, 1e-4, "tangent");
    EXPECT_NEAR(info.normalMass, ref.normalMass, 1e-4 * (1 + std::fabs(ref.normalMass)));
    EXPECT_NEAR(info.tangentStopImpulse, ref.stopImpulse, 1e-3 * (1 + std::fabs(ref.stopImpulse)));
    // No fabs is needed around the target: it is zero or a rebound speed, and the callers draw
    // restitution from 0 to 1.
    EXPECT_NEAR(info.targetNormalVelocity, ref.target, 1e-5 * (1 + ref.target));
}

// Repeatable scenes from a fixed seed. The draws share one engine, so adding, removing or
// reordering a call changes the scenes that follow it.
class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
    // The braces matter: a braced list is evaluated left to right, so x, y and z take their draws
    // in a fixed order.
    Vector3 Vec(float scale) { return {Uniform(-scale, scale), Uniform(-scale, scale), Uniform(-scale, scale)}; }
    Vector3 Unit()
    {
        Vector3 v = Vec(1.0f);
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return {v[0] / l, v[1] / l, v[2] / l};
    }
    // A symmetric positive definite inverse inertia, its lower triangle filled with NaN unless full.
    Matrix3 InvInertia(bool full = true)
    {
        Matrix3 m{};
        const Vector3 a = Vec(1.0f), b = Vec(1.0f), c = Vec(1.0f);
        // A sum of outer products has no negative eigenvalue, and the added identity lifts the
        // eigenvalues to at least 1, so the result is positive definite for whatever vectors are
        // drawn.
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                m[r + 3 * col] = (r == col ? 1.0f : 0.0f) + 0.3f * (a[r] * a[col] + b[r] * b[col] + c[r] * c[col]);
        // In column-major order these are elements (1,0), (2,0) and (2,1), the ones below the
        // diagonal.
        if (!full)
            m[1] = m[2] = m[5] = kNaN;
        return m;
    }
    // The inverse mass starts at 0.2, so these bodies do not fall into the immovable branch by
    // chance.
    Body MovableBody()
    {
        return {Uniform(0.2f, 2.0f), Vec(2.0f), Vec(3.0f), InvInertia(), Vec(2.0f)};
    }

private:
    std::mt19937 engine_;
};

TEST(ContactMatrix, CasesAgainstReference)
{
    const Matrix3 iso = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    const Matrix3 general = {1.5f, 0.2f, -0.3f, 0.2f, 0.8f, 0.1f, -0.3f, 0.1f, 1.1f};
    struct Case {
        const char* name;
        Vector3 p;
        float w;
        Vector3 x;
        Matrix3 J;
        std::array<double, 9> expected;  // column-major; empty -> compare with the reference
        // This flag, not the content of expected, picks the source of the wanted value: in the
        // immovable case an all-zero matrix is the true answer.
        bool useExpected;
    };
    // In the isotropic case r = (3, 0, 0) and J = 2 I: along r only the mass term 0.5 remains,
    // across it 2 x 3 x 3 = 18 is added, giving 18.5. With r = 0 or J = 0 just w on the diagonal
    // is left.
    const Case cases[] = {
        {"immovable with inertia", {1, 2, 3}, 0.0f, {0, 0, 0}, general, {}, true},
        {"r = 0", {1, 2, 3}, 0.5f, {1, 2, 3}, general, {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}, true},
        {"particle, J = 0", {1, 2, 3}, 0.5f, {-1, 0, 4}, kZero33, {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}, true},
        {"isotropic, r on x", {3, 0, 0}, 0.5f, {0, 0, 0}, iso, {0.5, 0, 0, 0, 18.5, 0, 0, 0, 18.5}, true},
        {"general", {0.3f, -1.2f, 0.7f}, 0.7f, {-0.4f, 0.2f, 0.1f}, general, {}, false},
    };
    for (const Case& c : cases) {
        Matrix3 K;
        // An element the kernel fails to write stays NaN and fails the comparison below.
        K.fill(kNaN);
        ComputeBodyContactMatrix(c.p, c.w, c.x, c.J, K);
        const D33 ref = ReferenceK(c.p, c.w, c.x, c.J);
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) {
                const double want = c.useExpected ? c.expected[r + 3 * col] : ref[r][col];
                EXPECT_NEAR(K[r + 3 * col], want, 1e-5 * (1 + std::fabs(want))) << c.name << " (" << r << "," << col << ")";
            }
    }
}

TEST(ContactMatrix, ReadsOnlyUpperTriangleAndIsSymmetric)
{
    Random random(7);
    for (int n = 0; n < 50; ++n) {
        const Matrix3 full = random.InvInertia(true);
        Matrix3 upper = full;
        upper[1] = upper[2] = upper[5] = kNaN;  // lower triangle never read
        const Vector3 p = random.Vec(2.0f), x = random.Vec(2.0f);
        // Kept away from zero: an immovable body ignores its inertia, and the check on the unread
        // triangle would then prove nothing.
        const float w = random.Uniform(0.1f, 2.0f);
        Matrix3 a, b;
        ComputeBodyContactMatrix(p, w, x, full, a);
        ComputeBodyContactMatrix(p, w, x, upper, b);
        // Exact equality is intended. A single read of the lower triangle would bring NaN into b,
        // and NaN equals nothing, not even itself.
        EXPECT_EQ(a, b);
        const D33 ref = ReferenceK(p, w, x, full);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(a[r + 3 * c], a[c + 3 * r]);
                EXPECT_NEAR(a[r + 3 * c], ref[r][c], 1e-4 * (1 + std::fabs(ref[r][c])));
            }
    }
}

// Random body-body contacts, init then several iterations, against a double-precision reference.
TEST(BodyBodyContact, MatchesReferenceOverIterations)
{
    Random random(11);
    for (int n = 0; n < 200; ++n) {
        Body b1 = random.MovableBody(), b2 = random.MovableBody();
        // A quarter of the scenes fix body 1 and another quarter body 2, but not both at once,
        // since K would then be zero and the normal mass infinite. The fixed body keeps velocity
        // and spin, which still count in the relative velocity.
        if (n % 4 == 1)
            b1 = {0.0f, random.Vec(2.0f), random.Vec(1.0f), kZero33, random.Vec(1.0f)};
        if (n % 4 == 2)
            b2 = {0.0f, random.Vec(2.0f), random.Vec(1.0f), kZero33, random.Vec(1.0f)};
        const Vector3 cp1 = random.Vec(2.0f), cp2 = random.Vec(2.0f), normal = random.Unit();
        const float restitution = random.Uniform(0.0f, 1.0f), stiffness = random.Uniform(0.0f, 5.0f),
                    friction = random.Uniform(0.0f, 1.0f);

        ContactInfo info;
        ASSERT_TRUE(InitBodyBodyContact(b1.invMass, b1.position, b1.velocity, b1.invInertia, b1.angularVelocity,
            b2.invMass, b2.position, b2.velocity, b2.invInertia, b2.angularVelocity, cp1, cp2, normal, restitution, info));
        const D3 n3 = ToD(normal);
        // Evaluated anew at each call, so later iterations see the velocities as changed by the
        // earlier ones; the lever arms stay the same because positions do not move.
        auto vrelOf = [&](const Body& a, const Body& b) {
            const D3 u1 = Add(ToD(a.velocity), Cross(ToD(a.angularVelocity), Sub(ToD(cp1), ToD(a.position))));
            const D3 u2 = Add(ToD(b.velocity), Cross(ToD(b.angularVelocity), Sub(ToD(cp2), ToD(b.position))));
            return Sub(u1, u2);
        };
        // Both sides yield to the same impulse, so their matrices add up.
        D33 K = ReferenceK(cp1, b1.invMass, b1.position, b1.invInertia);
        const D33 K2 = ReferenceK(cp2, b2.invMass, b2.position, b2.invInertia);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                K[r][c] += K2[r][c];
        const RefInfo ref = ReferenceInit(vrelOf(b1, b2), K, n3, restitution, false);
        ExpectInfoNear(info, ref, cp1, cp2, normal);

        // Computed once: the velocity solve moves no positions, so the depth is the same in each
        // iteration.
        const double d = Dot(Sub(ToD(cp1), ToD(cp2)), n3);
        float J = 0.0f;
        double refJ = 0.0;
        for (int iteration = 0; iteration < 4; ++iteration) {
            Vector3 dv1 = kSentinel, dw1 = kSentinel, dv2 = kSentinel, dw2 = kSentinel;
            ASSERT_TRUE(SolveBodyBodyContactVelocity(b1.invMass, b1.position, b1.velocity, b1.invInertia,
                b1.angularVelocity, b2.invMass, b2.position, b2.velocity, b2.invInertia, b2.angularVelocity,
                stiffness, friction, J, info, dv1, dw1, dv2, dw2));
            // Must run before apply changes the velocities, because the kernel worked from the old
            // ones.
            const D3 p = ReferenceImpulse(vrelOf(b1, b2), n3, d, ref, stiffness, friction, refJ);
            EXPECT_GE(J, 0.0f);
            EXPECT_NEAR(J, refJ, 2e-3 * (1 + std::fabs(refJ)));
            auto apply = [&](Body& b, const Vector3& dv, const Vector3& dw, D3 impulse, D3 r, const char* which) {
                if (b.invMass == 0.0f) {
                    EXPECT_EQ(dv, kSentinel) << which;
                    EXPECT_EQ(dw, kSentinel) << which;
                    return;
                }
                ExpectNear(dv, Scale(b.invMass, impulse), 2e-3, which);
                ExpectNear(dw, Mul(Full(b.invInertia), Cross(r, impulse)), 2e-3, which);
                // The kernel's own deltas are fed back, so kernel and reference begin the next
                // iteration from the same velocities and only J and refJ can drift apart.
                for (int i = 0; i < 3; ++i) {
                    b.velocity[i] += dv[i];
                    b.angularVelocity[i] += dw[i];
                }
            };
            apply(b1, dv1, dw1, p, Sub(ToD(cp1), ToD(b1.position)), "body 1");
            apply(b2, dv2, dw2, Scale(-1.0, p), Sub(ToD(cp2), ToD(b2.position)), "body 2");
        }
    }
}

TEST(ParticleBodyContact, MatchesReferenceOverIterations)
{
    Random random(13);
    for (int n = 0; n < 200; ++n) {
        float pm = random.Uniform(0.2f, 2.0f);
        Vector3 pv = random.Vec(3.0f);
        // Even scenes have an immovable body that still moves at a set velocity, odd ones a
        // movable body.
        Body b = n % 2 ? random.MovableBody() : Body{0.0f, random.Vec(2.0f), random.Vec(1.0f), kZero33, random.Vec(1.0f)};
        if (n % 5 == 4)
            pm = 0.0f;
        const Vector3 cp1 = random.Vec(2.0f), cp2 = random.Vec(2.0f), normal = random.Unit();
        const float restitution = random.Uniform(0.0f, 1.0f), stiffness = random.Uniform(0.0f, 5.0f),
                    friction = random.Uniform(0.0f, 1.0f);
        ContactInfo info;
        ASSERT_TRUE(InitParticleBodyContact(pm, pv, b.invMass, b.position, b.velocity, b.invInertia, b.angularVelocity,
            cp1, cp2, normal, restitution, info));
        auto vrelOf = [&] {
            return Sub(ToD(pv), Add(ToD(b.velocity), Cross(ToD(b.angularVelocity), Sub(ToD(cp2), ToD(b.position)))));
        };
        D33 K = ReferenceK(cp2, b.invMass, b.position, b.invInertia);
        // A particle has no lever arm and no spin, so it adds only its inverse mass pm to the
        // diagonal.
        for (int i = 0; i < 3; ++i)
            K[i][i] += pm;
        const D3 n3 = ToD(normal);
        const RefInfo ref = ReferenceInit(vrelOf(), K, n3, restitution, true);
        // Reached when n ends in 4: neither side can move, K is zero and the normal mass infinite,
        // so there is nothing finite to compare. TwoImmovableBodiesChangeNothing covers that
        // situation for the solves.
        if (pm == 0.0f && b.invMass == 0.0f)
            continue;
        EXPECT_GE(info.tangentStopImpulse, 0.0f);
        ExpectInfoNear(info, ref, cp1, cp2, normal);

        const double d = Dot(Sub(ToD(cp1), ToD(cp2)), n3);
        float J = 0.0f;
        double refJ = 0.0;
        for (int iteration = 0; iteration < 4; ++iteration) {
            Vector3 dvp = kSentinel, dvb = kSentinel, dwb = kSentinel;
            ASSERT_TRUE(SolveParticleBodyContactVelocity(pm, pv, b.invMass, b.position, b.velocity, b.invInertia,
                b.angularVelocity, stiffness, friction, J, info, dvp, dvb, dwb));
            const D3 p = ReferenceImpulse(vrelOf(), n3, d, ref, stiffness, friction, refJ);
            EXPECT_GE(J, 0.0f);
            EXPECT_NEAR(J, refJ, 2e-3 * (1 + std::fabs(refJ)));
            if (pm == 0.0f) {
                EXPECT_EQ(dvp, kSentinel);
            } else {
                ExpectNear(dvp, Scale(pm, p), 2e-3, "particle");
                for (int i = 0; i < 3; ++i)
                    pv[i] += dvp[i];
            }
            if (b.invMass == 0.0f) {
                EXPECT_EQ(dvb, kSentinel);
                EXPECT_EQ(dwb, kSentinel);
            } else {
                ExpectNear(dvb, Scale(-b.invMass, p), 2e-3, "body");
                // The body is side 2 and takes the opposite impulse, hence the -1 in both its
                // velocity and its spin.
                ExpectNear(dwb, Mul(Full(b.invInertia), Cross(Sub(ToD(cp2), ToD(b.position)), Scale(-1.0, p))), 2e-3, "body spin");
                for (int i = 0; i < 3; ++i) {
                    b.velocity[i] += dvb[i];
                    b.angularVelocity[i] += dwb[i];
                }
            }
        }
    }
}

// A unit-mass particle falling onto a resting immovable collider along +y.
struct Drop {
    Vector3 velocity{0.0f, -2.0f, 0.0f};
    Vector3 cp1{0.0f, 0.0f, 0.0f}, cp2{0.0f, 0.0f, 0.0f};
    Vector3 normal{0.0f, 1.0f, 0.0f};
    float restitution = 0.5f;
    ContactInfo info{};
    // Run this after the fields are set and before Solve: the record depends on velocity, points,
    // normal and restitution as they are now. A later change of velocity reaches Solve but not the
    // record.
    void Init()
    {
        InitParticleBodyContact(1.0f, velocity, 0.0f, kZero3, kZero3, kZero33, kZero3, cp1, cp2, normal, restitution, info);
    }
    // Leaves adding dv to the velocity to the caller, and checks on each call that the immovable
    // collider's outputs were not written.
    bool Solve(float stiffness, float friction, float& J, Vector3& dv)
    {
        Vector3 dvb = kSentinel, dwb = kSentinel;
        const bool solved = SolveParticleBodyContactVelocity(
            1.0f, velocity, 0.0f, kZero3, kZero3, kZero33, kZero3, stiffness, friction, J, info, dv, dvb, dwb);
        EXPECT_EQ(dvb, kSentinel);
        EXPECT_EQ(dwb, kSentinel);
        return solved;
    }
};

TEST(ParticleBodyContact, ParticleOnImmovableColliderTwoIterations)
{
    Drop drop;
    drop.Init();
    EXPECT_FLOAT_EQ(drop.info.normalMass, 1.0f);
    EXPECT_FLOAT_EQ(drop.info.targetNormalVelocity, 1.0f);  // vn -2, restitution 0.5
    float J = 0.0f;
    Vector3 dv{};
    ASSERT_TRUE(drop.Solve(1.0f, 0.5f, J, dv));
    // K is the identity, so the impulse is target minus vn, 1 - (-2) = 3. The points coincide, so
    // there is no depth and the stiffness adds nothing.
    EXPECT_EQ(dv, (Vector3{0.0f, 3.0f, 0.0f}));
    EXPECT_FLOAT_EQ(J, 3.0f);
    // Without this the next solve would see vn = -2 again and add another 3.
    drop.velocity[1] += dv[1];
    ASSERT_TRUE(drop.Solve(1.0f, 0.5f, J, dv));  // already at the target: nothing more
    EXPECT_EQ(dv, kZero3);
    EXPECT_FLOAT_EQ(J, 3.0f);

    // Pulled away harder than the accumulated impulse can hold: the impulse is taken back, J stops at 0.
    drop.velocity[1] = 10.0f;
    // Unclamped the step would be 1 - 10 = -9, but only the 3 held in J can be taken back.
    ASSERT_TRUE(drop.Solve(1.0f, 0.5f, J, dv));
    EXPECT_FLOAT_EQ(dv[1], -3.0f);
    EXPECT_EQ(J, 0.0f);
}

TEST(ParticleBodyContact, PenetrationBiasEveryIteration)
{
    Drop drop;
    drop.velocity = {0.0f, 0.0f, 0.0f};
    drop.cp1 = {0.0f, -0.1f, 0.0f};  // 0.1 deep
    drop.Init();
    EXPECT_EQ(drop.info.targetNormalVelocity, 0.0f);
    float J = 0.0f;
    for (int iteration = 1; iteration <= 3; ++iteration) {
        Vector3 dv{};
        drop.Solve(20.0f, 0.0f, J, dv);
        // Velocity already at the bias but the push of stiffness x depth is added anew each time.
        EXPECT_NEAR(dv[1], 2.0f, 1e-5) << iteration;
        EXPECT_NEAR(J, 2.0f * iteration, 1e-5);
        // The change is dropped on purpose. Had the velocity stayed at 2, the next step would be
        // -2 to reach the target plus 2 for the depth, so nothing, and J would stop growing.
        drop.velocity[1] = 0.0f;
    }
}

TEST(ParticleBodyContact, FrictionAndTangents)
{
    struct Case {
        const char* name;
        Vector3 velocity;
        float friction;
        Vector3 tangent;  // stored
        float tangentialImpulse;  // along -tangent
    };
    // The normal impulse is 3 in each case, so the friction bound is 3 x friction. The short
    // tangent has stop impulse 1 because 0.0005 squared is divided by itself; times the raw
    // tangent this removes exactly the 0.0005 of sliding.
    const Case cases[] = {
        {"sticking: whole stop impulse", {0.5f, -2.0f, 0.0f}, 1.0f, {1, 0, 0}, 0.5f},
        {"sliding: bounded by friction", {4.0f, -2.0f, 0.0f}, 0.5f, {1, 0, 0}, 1.5f},  // B = 0.5 x 3
        {"no friction", {4.0f, -2.0f, 0.0f}, 0.0f, {1, 0, 0}, 0.0f},
        {"sliding backwards: stop impulse still positive", {-0.5f, -2.0f, 0.0f}, 1.0f, {-1, 0, 0}, 0.5f},
        {"short tangent stored raw", {0.0005f, -2.0f, 0.0f}, 1.0f, {0.0005f, 0, 0}, 1.0f},
        {"no sliding at all", {0.0f, -2.0f, 0.0f}, 1.0f, {0, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        Drop drop;
        drop.velocity = c.velocity;
        drop.Init();
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(drop.info.tangent[i], c.tangent[i]) << c.name;
        EXPECT_TRUE(std::isfinite(drop.info.tangentStopImpulse)) << c.name;
        EXPECT_GE(drop.info.tangentStopImpulse, 0.0f) << c.name;
        float J = 0.0f;
        Vector3 dv{};
        drop.Solve(1.0f, c.friction, J, dv);
        EXPECT_FLOAT_EQ(dv[1], 3.0f) << c.name;
        EXPECT_FLOAT_EQ(dv[0], -c.tangentialImpulse * c.tangent[0]) << c.name;
    }
}

TEST(Contact, ZeroTangentGivesFiniteRecord)
{
    // Head-on: no sliding, so t = 0 and t.K.t = 0.
    ContactInfo info;
    const Matrix3 J = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    InitBodyBodyContact(1.0f, {0, 1, 0}, {0, -1, 0}, J, kZero3, 1.0f, {0, -1, 0}, {0, 1, 0}, J, kZero3,
        {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0.0f, info);
    EXPECT_EQ(info.tangentStopImpulse, 0.0f);
    // The lever arms run along the normal, so inertia adds nothing: n.K.n = 1 + 1 = 2. The closing
    // speed 2 then needs an impulse of 1, which stops both bodies.
    EXPECT_FLOAT_EQ(info.normalMass, 0.5f);
    float accumulated = 0.0f;
    Vector3 dv1, dw1, dv2, dw2;
    ASSERT_TRUE(SolveBodyBodyContactVelocity(1.0f, {0, 1, 0}, {0, -1, 0}, J, kZero3, 1.0f, {0, -1, 0}, {0, 1, 0}, J,
        kZero3, 0.0f, 0.5f, accumulated, info, dv1, dw1, dv2, dw2));
    EXPECT_EQ(dv1, (Vector3{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(dv2, (Vector3{0.0f, -1.0f, 0.0f}));
    EXPECT_FLOAT_EQ(accumulated, 1.0f);
}

// An indefinite inverse inertia makes t.K.t negative: the body-body record keeps the sign, the
// particle-body record its magnitude.
TEST(Contact, StopImpulseSignByKind)
{
    // The random scenes cannot tell the two sign rules apart: their inertias are positive
    // definite, so t.K.t and the stop impulse do not go negative there.
    const Matrix3 indefinite = {-4, 0, 0, 0, -4, 0, 0, 0, -4};
    const Vector3 velocity{1.0f, -1.0f, 0.0f}, bodyPosition{0.0f, -1.0f, 0.0f};
    ContactInfo bodyBody, particleBody;
    // Body 1 has no inertia and sits at the contact point, so it acts just like the particle of
    // the second record, and the sign rule is all that differs.
    InitBodyBodyContact(0.5f, kZero3, velocity, kZero33, kZero3, 1.0f, bodyPosition, kZero3, indefinite, kZero3, kZero3,
        kZero3, {0, 1, 0}, 0.0f, bodyBody);
    InitParticleBodyContact(0.5f, velocity, 1.0f, bodyPosition, kZero3, indefinite, kZero3, kZero3, kZero3, {0, 1, 0},
        0.0f, particleBody);
    // t = x, r = (0, 1, 0): t.K.t = 0.5 + 1 - 4 = -2.5 and vrel.t = 1.
    EXPECT_FLOAT_EQ(bodyBody.tangentStopImpulse, -0.4f);
    EXPECT_FLOAT_EQ(particleBody.tangentStopImpulse, 0.4f);
}

TEST(Contact, TwoImmovableBodiesChangeNothing)
{
    const Matrix3 J = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ContactInfo info;
    InitBodyBodyContact(0.0f, {0, 1, 0}, {1, -1, 0}, J, kZero3, 0.0f, {0, -1, 0}, kZero3, J, kZero3, {0, 0, 0},
        {0, -0.1f, 0}, {0, 1, 0}, 0.5f, info);
    EXPECT_TRUE(std::isinf(info.normalMass));
    EXPECT_EQ(info.tangentStopImpulse, 0.0f);  // t.K.t = 0 with K = 0
    // Starts nonzero so that a solve which resets the impulse, not only one that adds to it, would
    // be noticed.
    float accumulated = 0.25f;
    Vector3 a = kSentinel, b = kSentinel, c = kSentinel, d = kSentinel;
    // False reports that neither side can move. The solver has to stop on the inverse masses,
    // since the record holds an infinite normal mass.
    EXPECT_FALSE(SolveBodyBodyContactVelocity(0.0f, {0, 1, 0}, {1, -1, 0}, J, kZero3, 0.0f, {0, -1, 0}, kZero3, J,
        kZero3, 1.0f, 0.5f, accumulated, info, a, b, c, d));
    EXPECT_FALSE(SolveParticleBodyContactVelocity(
        0.0f, {1, -1, 0}, 0.0f, {0, -1, 0}, kZero3, J, kZero3, 1.0f, 0.5f, accumulated, info, a, b, c));
    EXPECT_EQ(accumulated, 0.25f);
    for (const Vector3& v : {a, b, c, d})
        EXPECT_EQ(v, kSentinel);
}

}  // namespace
}  // namespace Tavrin::Zelk::PBD::Kernels

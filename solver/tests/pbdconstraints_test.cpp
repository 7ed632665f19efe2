// The constraint family: stiffness and compliance rules, rest states and projections, by family.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "solver/tests/pbdtesting.h"

namespace {
// Counts calls rather than bytes and never goes down, so a test reads it before and after a
// stretch of work and compares the two values. Atomic because operator new may be called from any
// thread.
std::atomic<long> allocations{0};
}

// Counts every heap allocation of this test program. GCC sees malloc behind operator new and warns
// about the matching free, which is what this pair is.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    // Raised before malloc is tried, so an attempt that ends in bad_alloc counts as well.
    ++allocations;
    // malloc(0) may return null, which would look like exhausted memory below; asking for one byte
    // keeps a zero-sized new valid and its pointer unique.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Both delete forms have to end in free, because the memory came from malloc. The sized form
// ignores its size, and free accepts null, as delete requires.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace Tavrin::Zelk::Testing {
namespace {

using PBD::kNoOrientation;
using QuadIds = PBD::ParticleIds;

// A regular tetrahedron with edge length 1: the base has height sqrt(3)/2 = 0.866, and the tip
// stands sqrt(2/3) = 0.816 above the base's centre, at y = sqrt(3)/6 = 0.289. Tests that scale it
// by a get edges of length a.
const Vector3 kTetrahedron[4] = {{0, 0, 0}, {1, 0, 0}, {0.5f, 0.8660254f, 0}, {0.5f, 0.2886751f, 0.8164966f}};

Vector3 Scaled(const Vector3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }
Vector3 Plus(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// Every type, created on four elastons of a tetrahedron, projected after a disturbance and removed;
// no projection allocates.
TEST(PbdConstraints, EveryTypeIsCreatedProjectedAndRemovedWithoutAllocating)
{
    const int32_t types[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    for (const int32_t type : types) {
        // A fresh model for each type, so no particle, orientation or slot carries over from the
        // type before.
        ParticleSimulationModel model;
        for (int i = 0; i < 4; ++i)
            Elaston(model, kTetrahedron[i], AxisAngle(0.3f * float(i), {0, 0, 1}));
        // The rest state is taken from the positions and rotations at this moment, so the elastons
        // must stand in their rest shape before the constraint is added and be disturbed only
        // afterwards.
        const uint32_t slot = model.AddConstraint(type, {0, 1, 2, 3}, {0.7f, 0.7f, 0.7f}, 3);
        EXPECT_EQ(ConstraintAt(model, slot).GetType(), type);
        // A reference into the model, not a copy: the writes below disturb the model itself, and
        // the later checks read what the projections left there.
        auto& p = model.GetParticles().positions;
        const Vector3 before[4] = {p[0], p[1], p[2], p[3]};
        p[1] = {1.3f, 0.1f, 0.2f};
        p[3] = {0.4f, 0.4f, 1.1f};
        // Turning one elaston as well gives the types that work on orientations an error to
        // correct, not just those that work on positions.
        model.GetOrientations().rotations[0] = AxisAngle(0.5f, {1, 0, 0});
        // Read after the model is built and disturbed, so the growth of its arrays and the
        // creation of the constraint do not count. From here to the comparison nothing may
        // allocate, neither the three sweeps nor the passing expectations around them.
        const long allocated = allocations.load();
        for (int sweep = 0; sweep < 3; ++sweep)
            EXPECT_TRUE(ConstraintAt(model, slot).solvePositionConstraint(model)) << type;
        EXPECT_EQ(allocations.load(), allocated) << type;
        bool moved = false;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) {
                // A division by a vanishing length or weight would show up here as NaN or
                // infinity.
                EXPECT_TRUE(std::isfinite(p[i][k])) << type;
                moved |= p[i][k] != before[i][k] && !(i == 1 || i == 3);
            }
        // A projection that changes a rotation must leave it at unit length; three sweeps without
        // normalising would let the error add up beyond 1e-5.
        for (const auto& q : model.GetOrientations().rotations)
            EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f) << type;
        model.RemoveConstraint(slot);
        // Removal frees the id and empties the entry, but the array keeps its place for the slot,
        // so indexing it with the old slot still works and yields null.
        EXPECT_FALSE(model.ValidConstraintIds().IsValid(slot));
        EXPECT_EQ(model.GetConstraints()[slot], nullptr);
    }
}

TEST(PbdConstraints, StiffnessAsStoredReportedAndUsed)
{
    // Stiffness is spread over n iterations as 1 - (1 - k)^(1/n), so that n sweeps together
    // correct the share k. Here n = 2 and k = 0.5, giving 1 - sqrt(0.5) = 0.293; a k of 0.8 gives
    // 1 - sqrt(0.2) = 0.553.
    const float corrected = 1.0f - std::sqrt(0.5f);
    // In the PBD rows only the first component counts, and it is reported three times. The XPBD
    // stretch-shear and bend-twist rows report all three as given, while XPBD distance and bending
    // again repeat the first. Zero or negative XPBD stiffness is reported unchanged but used as
    // compliance 0. The scale differs by type: 4 gives 1/4 for distance, 10 gives 0.001 for
    // bending and 1000 gives 0.00002 for stretch-shear.
    const struct {
        int32_t type;
        Vector3 given, reported, used;  // used: corrected stiffness or compliance
        bool compliant;
    } cases[] = {
        {ConstraintType_PBD_Distance, {0.8f, 0.2f, 0.3f}, {0.8f, 0.8f, 0.8f}, {1 - std::sqrt(0.2f), 0, 0}, false},
        {ConstraintType_PBD_StretchShear, {0.5f, 0.9f, 0.1f}, {0.5f, 0.5f, 0.5f}, {corrected, corrected, corrected}, false},
        {ConstraintType_PBD_BendTwist, {0.5f, 0.9f, 0.1f}, {0.5f, 0.5f, 0.5f}, {corrected, corrected, corrected}, false},
        {ConstraintType_PBD_ElastonCosserat, {0.5f, 0.9f, 0.1f}, {0.5f, 0.5f, 0.5f}, {corrected, corrected, corrected}, false},
        {ConstraintType_PBD_ElastonStretchShear2, {0.5f, 0.9f, 0.1f}, {0.5f, 0.5f, 0.5f}, {corrected, corrected, corrected}, false},
        {ConstraintType_XPBD_StretchShear, {1000, 0, -5}, {1000, 0, -5}, {0.00002f, 0, 0}, true},
        {ConstraintType_XPBD_ElastonBendTwist, {1000, 0, -5}, {1000, 0, -5}, {0.00002f, 0, 0}, true},
        {ConstraintType_XPBD_Distance, {4, 9, 9}, {4, 4, 4}, {0.25f, 0, 0}, true},
        {ConstraintType_XPBD_Distance, {-3, 9, 9}, {-3, -3, -3}, {0, 0, 0}, true},
        {ConstraintType_XPBD_Bending, {10, 0, 0}, {10, 10, 10}, {0.001f, 0, 0}, true},
        {ConstraintType_XPBD_Bending, {100, 0, 0}, {100, 100, 100}, {0.0001f, 0, 0}, true},
    };
    for (const auto& c : cases) {
        ParticleSimulationModel model;
        for (int i = 0; i < 4; ++i)
            Elaston(model, kTetrahedron[i]);
        // The last argument is the iteration count, 2, which is where the square roots in the
        // expected values come from.
        PBD::Constraint& constraint = ConstraintAt(model, model.AddConstraint(c.type, {0, 1, 2, 3}, c.given, 2));
        EXPECT_EQ(constraint.GetStiffness(), c.reported) << c.type;
        Vector3 used{};
        // The value in use lives in a different base class depending on whether the type is scalar
        // or vector, corrected stiffness or compliance. The casts find the one that applies;
        // scalar values fill the first component and leave the others 0. If no cast fits, used
        // stays zero and every row expecting a nonzero value fails.
        if (auto* s = dynamic_cast<PBD::ScalarConstraint*>(&constraint))
            used = {s->m_correctedStiffness, 0, 0};
        else if (auto* v = dynamic_cast<PBD::VectorConstraint*>(&constraint))
            used = v->m_correctedStiffness;
        else if (auto* cs = dynamic_cast<PBD::CompliantScalarConstraint*>(&constraint))
            used = {cs->m_compliance, 0, 0};
        else if (auto* cv = dynamic_cast<PBD::CompliantVectorConstraint*>(&constraint))
            used = cv->m_compliance;
        // The tolerance has to stay well below the smallest compliance in the table, 0.00002, or a
        // wrong value would pass as zero.
        EXPECT_VEC_NEAR(used, c.used, 1e-7f);
        EXPECT_EQ(constraint.GetForce(), 0.0f) << "nothing accumulated yet";
    }
}

// Two particles at distance d apart along x, with a rest length set by the constraint.
struct Pair {
    ParticleSimulationModel model;
    uint32_t slot;
    // w0 and w1 are inverse masses. The particles are placed before the constraint is added
    // because their distance at that moment becomes the rest length; a test stretches the pair
    // afterwards through x().
    Pair(int32_t type, float restDistance, Vector3 stiffness, uint32_t iterations = 1, float w0 = 1, float w1 = 1)
    {
        // Plain takes a mass, so the inverse mass is turned round. Zero is passed on as mass 0,
        // which stands for an immovable particle and avoids dividing by zero.
        Plain(model, {0, 0, 0}, w0 == 0 ? 0.0f : 1 / w0);
        Plain(model, {restDistance, 0, 0}, w1 == 0 ? 0.0f : 1 / w1);
        slot = model.AddConstraint(type, {0, 1, 0, 0}, stiffness, iterations);
    }
    // Returns a reference into the model, so tests can both read a position and set it.
    Vector3& x(int i) { return model.GetParticles().positions[i]; }
    float Length() { return Distance(x(0), x(1)); }
    bool Project() { return ConstraintAt(model, slot).solvePositionConstraint(model); }
};

TEST(PbdConstraints, DistanceProjections)
{
    // The stretch is 1 and equal masses halve it. PBD stiffness is clamped to 0..1: 1.5 acts like
    // 1, and -1 like 0. A value of 0.5 removes half of the stretch, 2 - 0.5 = 1.5, and full
    // stiffness stays 1 for any iteration count. In the XPBD rows 0 and -2 mean no compliance, so
    // the pair is rigid and returns to length 1.
    const struct {
        int32_t type;
        Vector3 stiffness;
        uint32_t iterations;
        float expectedLength;  // after one projection of a pair stretched from 1 to 2
    } cases[] = {
        {ConstraintType_PBD_Distance, {1, 0, 0}, 1, 1.0f},
        {ConstraintType_PBD_Distance, {1, 0, 0}, 5, 1.0f},
        {ConstraintType_PBD_Distance, {1.5f, 0, 0}, 1, 1.0f},
        {ConstraintType_PBD_Distance, {0, 0, 0}, 1, 2.0f},
        {ConstraintType_PBD_Distance, {-1, 0, 0}, 1, 2.0f},
        {ConstraintType_PBD_Distance, {0.5f, 0, 0}, 1, 1.5f},
        {ConstraintType_XPBD_Distance, {0, 0, 0}, 1, 1.0f},
        {ConstraintType_XPBD_Distance, {-2, 0, 0}, 1, 1.0f},
        // Compliance 1: each particle moves 1 / (2 + 1) of the stretch.
        {ConstraintType_XPBD_Distance, {1, 0, 0}, 1, 2.0f - 2.0f / 3.0f},
    };
    for (const auto& c : cases) {
        Pair pair(c.type, 1.0f, c.stiffness, c.iterations);
        pair.x(1) = {2, 0, 0};
        EXPECT_TRUE(pair.Project());
        EXPECT_NEAR(pair.Length(), c.expectedLength, 1e-6f) << c.type << " k " << c.stiffness[0];
        // The two x coordinates must still add up to 2, so the midpoint stays at 1. With stiffness
        // 0.5, for example, the particles end at 0.25 and 1.75.
        EXPECT_NEAR(pair.x(0)[0], -pair.x(1)[0] + 2.0f, 1e-6f) << "equal masses share the correction";
        if (c.type == ConstraintType_XPBD_Distance) {
            EXPECT_GT(ConstraintAt(pair.model, pair.slot).GetForce(), 0.0f) << "positive while stretched";
        }
    }

    // Coincident particles are pushed apart along x.
    for (const int32_t type : {ConstraintType_PBD_Distance, ConstraintType_XPBD_Distance, ConstraintType_XPBD_DistanceX}) {
        // All three components are 1 because the extended type reads its rest length factor from
        // the third; the other two types look at the first only.
        Pair pair(type, 1.0f, {1, 1, 1});
        pair.x(1) = {0, 0, 0};
        pair.Project();
        // With zero distance there is no direction to normalise, so a fixed one is used. Particle
        // 0 must go to the negative side and particle 1 to the positive, which keeps their order
        // along x.
        EXPECT_LT(pair.x(0)[0], 0.0f) << type;
        EXPECT_GT(pair.x(1)[0], 0.0f) << type;
    }
    // One immovable particle: the other takes the whole correction; two: skipped, multiplier kept.
    Pair anchored(ConstraintType_PBD_Distance, 1.0f, {1, 0, 0}, 1, 0.0f, 1.0f);
    anchored.x(1) = {3, 0, 0};
    anchored.Project();
    // Exact comparison: an inverse mass of 0 must leave the position untouched, not merely close.
    // The other particle covers the full stretch of 2, from 3 to 1.
    EXPECT_EQ(anchored.x(0), (Vector3{0, 0, 0}));
    EXPECT_NEAR(anchored.x(1)[0], 1.0f, 1e-6f);
    Pair fixed(ConstraintType_XPBD_Distance, 1.0f, {1, 0, 0}, 1, 0.0f, 0.0f);
    fixed.x(1) = {3, 0, 0};
    // With both inverse masses 0 nothing can move, and the projection reports this by returning
    // false.
    EXPECT_FALSE(fixed.Project());
    EXPECT_EQ(fixed.x(1), (Vector3{3, 0, 0}));
    EXPECT_EQ(ConstraintAt(fixed.model, fixed.slot).GetForce(), 0.0f);
}

TEST(PbdConstraints, ExtendedDistanceTensionCompressionAndRestFactor)
{
    // Compliances 1/2 (tension) and 1/4 (compression); the rest length 2 * 0.5 = 1.
    const struct {
        float length;
        float alpha;
    } cases[] = {{3.0f, 0.5f}, {0.5f, 0.25f}, {1.0f, 0.25f}};
    for (const auto& c : cases) {
        // Created at distance 2 with a factor of 0.5, so the rest length is 1. Both inverse masses
        // are 1, which gives the 2 in the denominator of the expected multiplier.
        Pair pair(ConstraintType_XPBD_DistanceX, 2.0f, {2, 4, 0.5f});
        auto& constraint = static_cast<PBD::CompliantDistanceConstraintExtended&>(ConstraintAt(pair.model, pair.slot));
        EXPECT_FLOAT_EQ(constraint.m_restLength, 1.0f);
        // A multiplier carried from an earlier sweep shows the compliance even at the rest length.
        constraint.m_lambda = 1.0f;
        pair.x(1) = {c.length, 0, 0};
        pair.Project();
        // The multiplier grows by (C - alpha * lambda) / (w0 + w1 + alpha), with C the stretch and
        // lambda = 1. At length 3 that is 1 + (2 - 0.5) / 2.5 = 1.6; at 0.5 it is 1 + (-0.5 -
        // 0.25) / 2.25 = 0.667; at the rest length it is 1 - 0.25 / 2.25 = 0.889.
        EXPECT_FLOAT_EQ(constraint.GetForce(), 1.0f + (c.length - 1.0f - c.alpha) / (2.0f + c.alpha)) << c.length;
    }

    Pair pair(ConstraintType_XPBD_DistanceX, 2.0f, {1, 1, 1});
    auto& constraint = static_cast<PBD::CompliantDistanceConstraintExtended&>(ConstraintAt(pair.model, pair.slot));
    // The new factor replaces the old one: the length 2 measured at factor 1 becomes 2 * 2 = 4.
    constraint.SetStiffness({1, 1, 2}, 5);
    EXPECT_FLOAT_EQ(constraint.m_restLength, 4.0f);
    // Setting the same factor again must not multiply twice; the old factor is taken out before
    // the new one is applied, so the length stays 4 and does not become 8.
    constraint.SetStiffness({1, 1, 2}, 5);
    EXPECT_FLOAT_EQ(constraint.m_restLength, 4.0f);
    // A factor of 0 leaves nothing to scale from: the length is measured again (here 3).
    constraint.SetStiffness({1, 1, 0}, 5);
    EXPECT_EQ(constraint.m_restLength, 0.0f);
    // The particles are moved while the factor is 0, so the next call has to measure the current
    // distance 3, not the 2 from creation, and arrives at 3 * 2 = 6.
    pair.x(1) = {3, 0, 0};
    constraint.SetStiffness({1, 1, 2}, 5);
    EXPECT_FLOAT_EQ(constraint.m_restLength, 6.0f);
    EXPECT_EQ(constraint.GetStiffness(), (Vector3{1, 1, 2}));
}

TEST(PbdConstraints, BendingRestCosinesAndProjections)
{
    // The middle particle sits at the origin, and the cosine is taken between the edges from it to
    // the other two. Straight gives -1, a right angle 0 and 45 degrees 0.707. The last row has
    // edges of other lengths to show that they are normalised, and the second has an edge of zero
    // length, whose cosine is taken as 0.
    const struct {
        Vector3 p0, p2;
        float restCosine;
    } rests[] = {{{-1, 0, 0}, {1, 0, 0}, -1.0f}, {{0, 0, 0}, {1, 0, 0}, 0.0f}, {{1, 0, 0}, {0, 2, 0}, 0.0f},
                 {{1, 0, 0}, {1, 1, 0}, std::sqrt(0.5f)},
                 {{3, 0, 0}, {2, 2, 0}, std::sqrt(0.5f)}};
    for (const int32_t type : {ConstraintType_PBD_Bending, ConstraintType_XPBD_Bending}) {
        for (const auto& r : rests) {
            ParticleSimulationModel model;
            Plain(model, r.p0);
            Plain(model, {0, 0, 0});
            Plain(model, r.p2);
            PBD::Constraint& c = ConstraintAt(model, model.AddConstraint(type, {0, 1, 2, 0}, {1, 0, 0}, 1));
            // The PBD and XPBD classes each have their own m_restCosine, so the cast has to follow
            // the type being tested.
            const float rest = type == ConstraintType_PBD_Bending ? static_cast<PBD::BendingConstraint&>(c).m_restCosine
                                                                  : static_cast<PBD::CompliantBendingConstraint&>(c).m_restCosine;
            EXPECT_NEAR(rest, r.restCosine, 1e-6f);
            // A coincident edge skips while it stays shorter than 1e-6.
            EXPECT_EQ(c.solvePositionConstraint(model), r.p0 != (Vector3{0, 0, 0}));
        }
        // Bent from straight to a right angle, a projection straightens it part of the way.
        ParticleSimulationModel model;
        Plain(model, {-1, 0, 0});
        Plain(model, {0, 0, 0});
        Plain(model, {1, 0, 0});
        PBD::Constraint& c = ConstraintAt(model, model.AddConstraint(type, {0, 1, 2, 0}, {1, 0, 0}, 1));
        auto& x = model.GetParticles().positions;
        // Moved only after creation, so the rest cosine stays -1 while the current one is 0.
        x[2] = {0, 1, 0};
        // Reads the positions through references each time it is called, so calling it after the
        // projection measures the new shape.
        auto cosine = [&] {
            const Vector3 e0{x[0][0] - x[1][0], x[0][1] - x[1][1], x[0][2] - x[1][2]};
            const Vector3 e1{x[2][0] - x[1][0], x[2][1] - x[1][1], x[2][2] - x[1][2]};
            return (e0[0] * e1[0] + e0[1] * e1[1] + e0[2] * e1[2]) / Distance(x[0], x[1]) / Distance(x[2], x[1]);
        };
        EXPECT_TRUE(c.solvePositionConstraint(model));
        // The cosine starts at 0 and aims for -1; anything below -0.1 shows movement in the right
        // direction without fixing how far one projection gets.
        EXPECT_LT(cosine(), -0.1f) << type;
        if (type == ConstraintType_XPBD_Bending) {
            // The multiplier has the opposite sign to that of a stretched distance constraint:
            // here it is negative while the angle is sharper than at rest.
            EXPECT_LT(c.GetForce(), 0.0f);
        }
    }
    // Positions that are not finite give no rest angle: refused.
    ParticleSimulationModel model;
    Plain(model, {NAN, 0, 0});
    Plain(model, {0, 0, 0});
    Plain(model, {1, 0, 0});
    // A NaN position makes the rest cosine NaN, and keeping it would spread NaN to the neighbours
    // on the first projection, so AddConstraint throws instead.
    EXPECT_THROW(model.AddConstraint(ConstraintType_PBD_Bending, {0, 1, 2, 0}, {1, 0, 0}, 1), std::runtime_error);
    EXPECT_THROW(model.AddConstraint(ConstraintType_XPBD_Bending, {0, 1, 2, 0}, {1, 0, 0}, 1), std::runtime_error);
}

TEST(PbdConstraints, DarbouxSignRules)
{
    const Quaternion minusIdentity{0, 0, 0, -1};
    // q and -q describe the same rotation. The aligned result takes the sign nearer the identity,
    // so a relative rotation of -1 comes back as +1.
    EXPECT_EQ(PBD::AlignedDarboux(PBD::kIdentityRotation, minusIdentity, PBD::kIdentityRotation), PBD::kIdentityRotation);
    const Quaternion q = AxisAngle(0.4f, {0, 1, 0});
    const Quaternion minusQ{-q[0], -q[1], -q[2], -q[3]};
    const Quaternion rest = PBD::AlignedDarboux(PBD::kIdentityRotation, q, PBD::kIdentityRotation);
    EXPECT_QUAT_NEAR(PBD::AlignedDarboux(PBD::kIdentityRotation, minusQ, PBD::kIdentityRotation), rest, 1e-7f);
    // The deviation picks the nearer sign, so q and -q deviate alike.
    EXPECT_QUAT_NEAR(PBD::DarbouxDeviation(PBD::kIdentityRotation, q, rest), (Quaternion{0, 0, 0, 0}), 1e-7f);
    // Expected is the zero quaternion, not the identity, since the deviation is a difference from
    // the rest value. Subtracting without choosing the sign would give a difference of length 2
    // for -q, although nothing has turned.
    EXPECT_QUAT_NEAR(PBD::DarbouxDeviation(PBD::kIdentityRotation, minusQ, rest), (Quaternion{0, 0, 0, 0}), 1e-7f);
}

// A bent three-segment rod: constraints of the given types, and a disturbance of the middle.
struct Rod {
    ParticleSimulationModel model;
    std::vector<uint32_t> slots;
    explicit Rod(int32_t stretch, int32_t bend, Vector3 stiffness = {1, 1, 1})
    {
        const Vector3 x[4] = {{0, 0, 0}, {0, 0, 1}, {0, 0.5f, 1.8f}, {0.3f, 1.2f, 2.3f}};
        // The first two segments are held, so only the last one can be bent back.
        for (int i = 0; i < 4; ++i)
            Plain(model, x[i], i < 3 ? 0.0f : 1.0f);
        // The second and third ids are the ends of the segment, and the first is the particle
        // before it. The first segment has none before it and names its own start again.
        slots.push_back(model.AddConstraint(stretch, {0, 0, 1, 0}, stiffness, 1));
        slots.push_back(model.AddConstraint(stretch, {0, 1, 2, 0}, stiffness, 1));
        slots.push_back(model.AddConstraint(stretch, {1, 2, 3, 0}, stiffness, 1));
        slots.push_back(model.AddConstraint(bend, {0, 1, 2, 3}, stiffness, 1));
    }
    // Projects in the order of creation, the segments before the bend, and each constraint sees
    // what the ones before it have already moved. Return values are ignored because constraints on
    // held particles may have nothing to move.
    void ProjectAll()
    {
        for (const uint32_t s : slots)
            ConstraintAt(model, s).solvePositionConstraint(model);
    }
};

TEST(PbdConstraints, RodsAtRestStayAndDisturbedRodsReturn)
{
    const struct {
        int32_t stretch, bend;
    } forms[] = {{ConstraintType_PBD_StretchShear, ConstraintType_PBD_BendTwist},
                 {ConstraintType_XPBD_StretchShear, ConstraintType_XPBD_BendTwist}};
    for (const auto& form : forms) {
        Rod rod(form.stretch, form.bend);
        // A copy, since the projections below change the positions in place and the rest shape is
        // needed until the end of the loop.
        const auto restPositions = rod.model.GetParticles().positions;
        const auto restRotations = rod.model.GetOrientations().rotations;
        // The rod is bent and was never disturbed, so every constraint should find its error to be
        // zero: its curved shape is the rest shape, not a straight line.
        rod.ProjectAll();
        for (size_t i = 0; i < restPositions.size(); ++i)
            EXPECT_VEC_NEAR(rod.model.GetParticles().positions[i], restPositions[i], 2e-6f);
        for (const uint32_t s : rod.slots)
            EXPECT_NEAR(ConstraintAt(rod.model, s).GetForce(), 0.0f, 1e-4f) << form.stretch;

        // Bend the last particle away; the rod springs back toward its rest shape.
        auto& x = rod.model.GetParticles().positions;
        x[3] = {1.5f, 0.5f, 1.8f};
        const float before = Distance(x[3], restPositions[3]);
        for (int sweep = 0; sweep < 30; ++sweep)
            rod.ProjectAll();
        // Only most of the way back is asked for: after 30 sweeps less than 30 percent of the
        // displacement may remain.
        EXPECT_LT(Distance(x[3], restPositions[3]), 0.3f * before) << form.stretch;

        // -q for q gives the same positions and the negated rotations.
        Rod a(form.stretch, form.bend), b(form.stretch, form.bend);
        for (Rod* r : {&a, &b})
            r->model.GetParticles().positions[3] = {1.5f, 0.5f, 1.8f};
        for (auto& q : b.model.GetOrientations().rotations)
            q = {-q[0], -q[1], -q[2], -q[3]};
        a.ProjectAll();
        b.ProjectAll();
        for (size_t i = 0; i < 4; ++i)
            EXPECT_VEC_NEAR(a.model.GetParticles().positions[i], b.model.GetParticles().positions[i], 1e-6f);
        for (size_t o = 0; o < a.model.GetOrientations().Size(); ++o) {
            const Quaternion& qa = a.model.GetOrientations().rotations[o];
            const Quaternion& qb = b.model.GetOrientations().rotations[o];
            EXPECT_QUAT_NEAR(qa, (Quaternion{-qb[0], -qb[1], -qb[2], -qb[3]}), 1e-6f);
        }
    }
    // A straight rod's rest Darboux vector is the identity.
    ParticleSimulationModel model;
    for (int i = 0; i < 4; ++i)
        Plain(model, {0, 0, float(i)});
    // The bend constraint is added without any stretch constraint on the same particles, so it
    // does not depend on those being there first.
    auto& bend = static_cast<PBD::BendTwistConstraint&>(
        ConstraintAt(model, model.AddConstraint(ConstraintType_PBD_BendTwist, {0, 1, 2, 3}, {1, 1, 1}, 1)));
    EXPECT_QUAT_NEAR(bend.m_restDarboux, PBD::kIdentityRotation, 1e-7f);
}

TEST(PbdConstraints, StretchShearUsesItsStiffnessAndLeavesFrozenOrientations)
{
    // Only the first PBD component matters: 0 switches the correction off whatever the others say,
    // and with 1 the 0.2s change nothing. XPBD stiffness 0 means no compliance and corrects fully.
    // Full correction gives 0.25, not 0, because the two particles share the gap of 0.5.
    const struct {
        int32_t type;
        Vector3 stiffness;
        float expectedY;  // of the end particle after one projection, from 0.5 toward 0
    } cases[] = {
        {ConstraintType_PBD_StretchShear, {0, 1, 1}, 0.5f},
        {ConstraintType_PBD_StretchShear, {1, 0.2f, 0.2f}, 0.25f},
        {ConstraintType_XPBD_StretchShear, {0, 0, 0}, 0.25f},
    };
    for (const auto& c : cases) {
        ParticleSimulationModel model;
        Plain(model, {0, 0, 0});
        Plain(model, {0, 0, 1});
        const uint32_t slot = model.AddConstraint(c.type, {0, 0, 1, 0}, c.stiffness, 1);
        const uint32_t o = model.FindSegmentOrientation(0, 1);
        // Freezes the orientation after the constraint was created, and the projection still
        // respects it, so the inverse inertia is read at projection time. All of the correction
        // then falls to the particles.
        model.GetOrientations().invInertias[o] = 0.0f;
        model.GetParticles().positions[1] = {0, 0.5f, 1};
        ConstraintAt(model, slot).solvePositionConstraint(model);
        EXPECT_NEAR(model.GetParticles().positions[1][1], c.expectedY, 1e-5f) << c.type << " " << c.stiffness[0];
        // Exact, as a frozen rotation must not even be renormalised. The segment was created along
        // z, the direction that belongs to the identity.
        EXPECT_EQ(model.GetOrientations().rotations[o], PBD::kIdentityRotation);
    }
}

TEST(PbdConstraints, ElastonBindingsAndRefusals)
{
    // Stretch-shear takes its orientation from the third id, so only that one has to be an
    // elaston; the first may be plain. Bend-twist, Cosserat and the second stretch-shear form work
    // on the first two ids and need both to be elastons.
    const struct {
        int32_t type;
        QuadIds ids;  // 0 and 1 are elastons, 2 is plain
        bool accepted;
    } cases[] = {
        {ConstraintType_PBD_ElastonStretchShear, {0, 1, 2, 0}, false},
        {ConstraintType_XPBD_ElastonStretchShear, {0, 1, 2, 0}, false},
        {ConstraintType_PBD_ElastonStretchShear, {2, 1, 0, 0}, true},
        {ConstraintType_XPBD_ElastonStretchShear, {2, 0, 1, 0}, true},
        {ConstraintType_PBD_ElastonBendTwist, {0, 2, 0, 0}, false},
        {ConstraintType_XPBD_ElastonBendTwist, {2, 1, 0, 0}, false},
        {ConstraintType_PBD_ElastonCosserat, {0, 2, 0, 0}, false},
        {ConstraintType_PBD_ElastonStretchShear2, {2, 0, 0, 0}, false},
        {ConstraintType_PBD_ElastonCosserat, {0, 1, 0, 0}, true},
        {ConstraintType_PBD_ElastonStretchShear2, {1, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        ParticleSimulationModel model;
        Elaston(model, {0, 0, 0});
        Elaston(model, {0, 0, 1}, AxisAngle(0.2f, {1, 0, 0}));
        Plain(model, {1, 0, 0});
        if (!c.accepted) {
            EXPECT_THROW(model.AddConstraint(c.type, c.ids, {1, 1, 1}, 1), std::runtime_error) << c.type;
            // A refused constraint must leave nothing behind: no id may have been handed out
            // before the exception.
            EXPECT_EQ(model.ValidConstraintIds().Size(), 0u);
            continue;
        }
        const PBD::Constraint& constraint = ConstraintAt(model, model.AddConstraint(c.type, c.ids, {1, 1, 1}, 1));
        const auto& o = model.GetParticles().orientationIndices;
        // One orientation means a stretch-shear constraint bound to its third particle. Otherwise
        // there are two, and their order must follow the ids, as the row with ids 1, 0 checks.
        if (constraint.m_orientations.size() == 1)
            EXPECT_EQ(constraint.m_orientations[0], o[c.ids[2]]);
        else
            EXPECT_EQ(constraint.m_orientations, (std::vector<uint32_t>{o[c.ids[0]], o[c.ids[1]]}));
    }

    // p2 = p0: the segment follows the first elaston's own orientation.
    ParticleSimulationModel model;
    Elaston(model, {0, 0, 0});
    Plain(model, {0, 0, 1});
    const auto& same = ConstraintAt(model, model.AddConstraint(ConstraintType_PBD_ElastonStretchShear, {0, 1, 0, 0},
                                                               {1, 1, 1}, 1));
    EXPECT_EQ(same.m_orientations[0], model.GetParticles().orientationIndices[0]);
}

TEST(PbdConstraints, ElastonPairsPullTowardTheirRestFrame)
{
    // Equal rotations under stretch-shear 2: the segment goes to L (0, 0, 1) in world terms,
    // whatever the common rotation.
    for (const float angle : {0.0f, 0.7f, 2.0f}) {
        ParticleSimulationModel model;
        // The axis (0.6, 0.8, 0) already has unit length.
        const Quaternion g = AxisAngle(angle, {0.6f, 0.8f, 0});
        Elaston(model, {0, 0, 0}, g, 1.0f, {0, 0, 0});
        Elaston(model, {0, 0, 2}, g, 1.0f, {0, 0, 0});
        const uint32_t slot = model.AddConstraint(ConstraintType_PBD_ElastonStretchShear2, {0, 1, 0, 0}, {1, 1, 1}, 1);
        auto& x = model.GetParticles().positions;
        x[1] = {1, 1, 1};
        ConstraintAt(model, slot).solvePositionConstraint(model);
        // The segment is compared, not the positions, because both particles may move to correct
        // it. One projection at full stiffness takes it from (1, 1, 1) to (0, 0, 2), the vector it
        // had at creation.
        const Vector3 e{x[1][0] - x[0][0], x[1][1] - x[0][1], x[1][2] - x[0][2]};
        EXPECT_VEC_NEAR(e, (Vector3{0, 0, 2}), 1e-5f);
    }
    // Cosserat from rest: no change on the first projection; rotated together with its positions,
    // it pulls the segment back toward the rest direction.
    ParticleSimulationModel model;
    Elaston(model, {0, 0, 0}, AxisAngle(0.3f, {0, 1, 0}));
    Elaston(model, {0.5f, 0, 1}, AxisAngle(0.5f, {0, 1, 0}));
    const uint32_t slot = model.AddConstraint(ConstraintType_PBD_ElastonCosserat, {0, 1, 0, 0}, {1, 1, 1}, 1);
    const auto rest = model.GetParticles().positions;
    // The two rotations differ, and the segment (0.5, 0, 1) is not aligned with either of them.
    // That the projection still changes nothing shows that this offset is part of the rest state
    // taken at creation.
    ConstraintAt(model, slot).solvePositionConstraint(model);
    for (int i = 0; i < 2; ++i)
        EXPECT_VEC_NEAR(model.GetParticles().positions[i], rest[i], 1e-5f);
}

// Four particles (elastons when asked) at the corners of a regular tetrahedron with edge a.
struct Tetrahedron {
    ParticleSimulationModel model;
    uint32_t slot = 0;
    // Elastons get rotations that differ from one another, so a mistake in how they enter the
    // shape match cannot hide behind identical values. Particles come first and the constraint
    // last, since it measures its rest shape from them. A shape that is refused makes this
    // constructor throw.
    Tetrahedron(int32_t type, float a, bool elastons, float stiffness = 1.0f)
    {
        for (int i = 0; i < 4; ++i) {
            if (elastons)
                Elaston(model, Scaled(kTetrahedron[i], a), AxisAngle(0.4f * float(i), {0, 0, 1}));
            else
                Plain(model, Scaled(kTetrahedron[i], a));
        }
        slot = model.AddConstraint(type, {0, 1, 2, 3}, {stiffness, 0, 0}, 1);
    }
    bool Project() { return ConstraintAt(model, slot).solvePositionConstraint(model); }
};

TEST(PbdConstraints, ShapeMatchingKeepsRigidMotionsAndRefusesDegenerateShapes)
{
    const Quaternion g = AxisAngle(1.1f, {0.48f, 0.6f, 0.64f});
    for (const int32_t type : {ConstraintType_PBD_ShapeMatching, ConstraintType_PBD_ElastonShapeMatching}) {
        const bool elastons = type == ConstraintType_PBD_ElastonShapeMatching;
        Tetrahedron translated(type, 1.0f, elastons);
        for (auto& x : translated.model.GetParticles().positions)
            x = Plus(x, {3, -2, 5});
        // A copy of the moved positions: the match should recognise the move as rigid, so the
        // goals coincide with where the particles already are.
        auto moved = translated.model.GetParticles().positions;
        translated.Project();
        for (int i = 0; i < 4; ++i)
            EXPECT_VEC_NEAR(translated.model.GetParticles().positions[i], moved[i], 2e-5f);

        // Half stiffness does not show in the positions, which are already at their goals, but it
        // does in the rotations, which get only half of their correction.
        Tetrahedron rotated(type, 1.0f, elastons, 0.5f);
        for (auto& x : rotated.model.GetParticles().positions)
            x = RotateBy(g, x);
        auto& rotations = rotated.model.GetOrientations().rotations;
        // The rotations are turned along with the positions, so the body as a whole makes one
        // rigid motion.
        for (auto& q : rotations)
            q = Multiply(g, q);
        const auto before = rotations;
        moved = rotated.model.GetParticles().positions;
        rotated.Project();
        for (int i = 0; i < 4; ++i)
            EXPECT_VEC_NEAR(rotated.model.GetParticles().positions[i], moved[i], 2e-5f);
        // Each elaston is pulled toward G q by half the difference.
        for (size_t o = 0; o < rotations.size(); ++o) {
            const Quaternion target = Multiply(g, before[o]);
            // Expected is the straight blend half way from the current rotation to the target,
            // brought back to unit length afterwards, since such a blend is shorter than 1.
            Quaternion expected;
            float norm = 0;
            for (int k = 0; k < 4; ++k) {
                expected[k] = before[o][k] + (target[k] - before[o][k]) * 0.5f;
                norm += expected[k] * expected[k];
            }
            for (float& k : expected)
                k /= std::sqrt(norm);
            EXPECT_QUAT_NEAR(rotations[o], expected, 1e-4f);
        }
    }

    // The absolute determinant threshold: a^6 / 8 against 1e-6.
    EXPECT_NO_THROW(Tetrahedron(ConstraintType_PBD_ShapeMatching, 0.2f, false));
    // Edge 0.1 gives 1e-6 / 8 = 1.25e-7, below the limit, while 0.2 above gives 6.4e-5 / 8 = 8e-6
    // and passes. The limit is absolute, so a well-formed shape is refused merely for being small.
    EXPECT_THROW(Tetrahedron(ConstraintType_PBD_ShapeMatching, 0.1f, false), std::runtime_error);
    // Flat: refused for plain particles; elastons' rotation terms make up for it.
    ParticleSimulationModel flat;
    for (const Vector3& x : {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{1, 1, 0}})
        Plain(flat, x);
    EXPECT_THROW(flat.AddConstraint(ConstraintType_PBD_ShapeMatching, {0, 1, 2, 3}, {1, 0, 0}, 1), std::runtime_error);
    ParticleSimulationModel flatElastons;
    for (const Vector3& x : {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{1, 1, 0}})
        Elaston(flatElastons, x);
    EXPECT_NO_THROW(flatElastons.AddConstraint(ConstraintType_PBD_ElastonShapeMatching, {0, 1, 2, 3}, {1, 0, 0}, 1));
}

TEST(PbdConstraints, ShapeMatchingMovesOntoTheGoalAndKeepsItsWeights)
{
    Tetrahedron shape(ConstraintType_PBD_ShapeMatching, 1.0f, false);
    auto& x = shape.model.GetParticles().positions;
    x[1] = {1.4f, 0.2f, -0.1f};
    x[3] = {0.3f, 0.5f, 1.2f};
    // Stops the test on failure, because the positions after this projection serve as the goal for
    // everything that follows.
    ASSERT_TRUE(shape.Project());
    const auto goal = x;
    // At full stiffness the first projection already lands on the goal, so a second one must find
    // nothing left to do.
    shape.Project();
    for (int i = 0; i < 4; ++i)
        EXPECT_VEC_NEAR(x[i], goal[i], 2e-5f);  // the goal is a rigid image of the rest shape
    // All six edges must be back to length 1, though the disturbance had stretched them unevenly.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NEAR(Distance(x[i], x[j]), 1.0f, 1e-4f);

    // An immovable particle never moves and, weighing 1e6, takes the shape with it.
    ParticleSimulationModel model;
    for (int i = 0; i < 4; ++i)
        Plain(model, kTetrahedron[i], i == 0 ? 0.0f : 1.0f);
    const uint32_t slot = model.AddConstraint(ConstraintType_PBD_ShapeMatching, {0, 1, 2, 3}, {1, 0, 0}, 1);
    auto& y = model.GetParticles().positions;
    y[0] = {0.5f, 0, 0};
    ConstraintAt(model, slot).solvePositionConstraint(model);
    EXPECT_EQ(y[0], (Vector3{0.5f, 0, 0}));
    // Particle 1 started at x = 1, and following the shift of 0.5 completely would bring it to
    // 1.5. With equal weights the match would have moved the shape only a fraction of that.
    EXPECT_GT(y[1][0], 1.4f);
    // A mass changed after creation is not seen: the particle still moves.
    model.GetParticles().invMasses[1] = 0.0f;
    // Particle 1 is pulled far out to x = 3. Ending below 2 shows that it was moved back, so the
    // weights come from creation time and not from invMasses; a new mass takes effect only through
    // a new constraint.
    y[1] = {3, 0, 0};
    ConstraintAt(model, slot).solvePositionConstraint(model);
    EXPECT_LT(y[1][0], 2.0f);
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing

// The PBD model's slots, orientations, rod segments, grouping and stiffness correction.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>

#include "solver/pbdParticleController.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/pbdtesting.h"

namespace Tavrin::Zelk::Testing {
namespace {

using PBD::kNoOrientation;

// Turns the z axis by q, giving the frame's third axis, which the rod tests compare with the
// direction of a segment.
Vector3 ThirdDirector(const Quaternion& q) { return RotateBy(q, {0, 0, 1}); }

// Asks IsValid for each slot below Size(), because Size() by itself does not tell how many slots
// are in use: a removed entry can leave a free slot within that range.
uint32_t ValidCount(const PBD::ValidIdsMap& map)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < map.Size(); ++i)
        n += map.IsValid(i);
    return n;
}

TEST(PbdModel, SlotsAreReusedLowestFirstWithAFreshPreviousState)
{
    ParticleSimulationModel model;
    EXPECT_EQ(Plain(model, {0, 0, 0}), 0u);
    EXPECT_EQ(Elaston(model, {1, 0, 0}), 1u);
    EXPECT_EQ(Plain(model, {2, 0, 0}), 2u);
    // Leaves a stale value in slot 1, so the later check fails if the slot is reused without
    // resetting its previous position to the new particle's start.
    model.GetParticles().previousPositions[1] = {9, 9, 9};
    model.RemoveParticle(1);
    EXPECT_EQ(ValidCount(model.ValidOrientationIds()), 0u) << "the elaston's orientation goes with it";
    // Slot 1 is the one gap, so it is taken before slot 3. The zero mass has to end up as inverse
    // mass 0, not as the result of a division by zero.
    EXPECT_EQ(Plain(model, {5, 6, 7}, 0.0f), 1u);
    const PBD::ParticleArrays& p = model.GetParticles();
    EXPECT_EQ(p.previousPositions[1], (Vector3{5, 6, 7}));
    EXPECT_EQ(p.orientationIndices[1], kNoOrientation);
    EXPECT_FALSE(p.ellipsoidFlags[1]);
    EXPECT_EQ(p.invMasses[1], 0.0f);
    // Slots 0 to 2 are in use again, so this particle extends the arrays.
    EXPECT_EQ(Plain(model, {0, 0, 0}), 3u);
    // The freed orientation slot is taken again by the next orientation of any kind.
    EXPECT_EQ(model.GetParticles().orientationIndices[Elaston(model, {0, 0, 0})], 0u);
}

TEST(PbdModel, InertiaIsTheMeanOfTheMoments)
{
    // Moments {1, 2, 3} have mean 6 / 3 = 2 and so inverse 0.5. All-zero moments must give an
    // inverse of 0, which a plain division would turn into infinity.
    const struct {
        Vector3 moments;
        float inverse;
    } cases[] = {{{0, 0, 0}, 0.0f}, {{1, 2, 3}, 0.5f}, {{4, 4, 4}, 0.25f}};
    for (const auto& c : cases) {
        ParticleSimulationModel model;
        const uint32_t e = Elaston(model, {0, 0, 0}, PBD::kIdentityRotation, 1.0f, c.moments);
        // Particles and orientations have separate slot numbers, so the orientation has to be
        // reached through the particle's orientation index.
        EXPECT_FLOAT_EQ(model.GetOrientations().invInertias[model.GetParticles().orientationIndices[e]], c.inverse);
    }
}

TEST(PbdModel, RodSegmentsShareOrientationsAndCarryTheFrameOn)
{
    ParticleSimulationModel model;
    // Three unit steps along x, then y, then z, so each segment stands at a right angle to the one
    // before and a frame that was not turned shows up at once.
    const Vector3 x[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
    for (const Vector3& v : x)
        Plain(model, v);
    // The segment of a stretch-shear constraint lies between its second and third ids: here 0 to
    // 1, and 1 to 2 in the next call.
    const uint32_t first = model.AddConstraint(ConstraintType_PBD_StretchShear, {0, 0, 1, 0}, {1, 1, 1}, 1);
    const uint32_t second = model.AddConstraint(ConstraintType_PBD_StretchShear, {0, 1, 2, 0}, {1, 1, 1}, 1);
    // This bend-twist joins segments 1-2 and 2-3. The first already has an orientation from the
    // stretch-shear before it, so one new orientation is made and the total is 3, not 4.
    const uint32_t bend = model.AddConstraint(ConstraintType_PBD_BendTwist, {0, 1, 2, 3}, {1, 1, 1}, 1);
    EXPECT_EQ(ValidCount(model.ValidOrientationIds()), 3u);
    // The ends may be given in either order: (1, 0) finds the segment that was made from 0 to 1,
    // and its axis still points from 0 to 1.
    const uint32_t s01 = model.FindSegmentOrientation(1, 0), s12 = model.FindSegmentOrientation(1, 2),
                   s23 = model.FindSegmentOrientation(2, 3);
    EXPECT_EQ(ConstraintAt(model, bend).m_orientations, (std::vector<uint32_t>{s12, s23}));
    // Held by reference, because the check after the segment is made anew reads the current
    // rotations through it.
    const auto& q = model.GetOrientations().rotations;
    // Each frame's third axis runs along its segment, carried on by the shortest turn.
    EXPECT_VEC_NEAR(ThirdDirector(q[s01]), (Vector3{1, 0, 0}), 1e-6f);
    EXPECT_VEC_NEAR(ThirdDirector(q[s12]), (Vector3{0, 1, 0}), 1e-6f);
    EXPECT_VEC_NEAR(ThirdDirector(q[s23]), (Vector3{0, 0, 1}), 1e-6f);
    // A quarter turn about z takes the x direction to y. Multiply applies its right operand first,
    // so this is the frame of segment 0-1 followed by that turn; checking the whole quaternion
    // also catches a twist about the segment, which the axis checks above cannot see.
    EXPECT_QUAT_NEAR(q[s12], Multiply(AxisAngle(float(M_PI / 2), {0, 0, 1}), q[s01]), 1e-6f);
    // Unit masses and unit length: inertia (1 + 1e-6) / 2.
    EXPECT_FLOAT_EQ(model.GetOrientations().invInertias[s12], 2.0f / (1.0f + 1e-6f));

    // A segment goes only with the last constraint that uses it.
    model.RemoveConstraint(second);
    // The bend-twist still names s12, so removing the stretch-shear must leave it alive.
    EXPECT_TRUE(model.ValidOrientationIds().IsValid(s12));
    // With the bend-twist gone nothing names s12 or s23, while s01 is still held by the first
    // constraint.
    model.RemoveConstraint(bend);
    EXPECT_FALSE(model.ValidOrientationIds().IsValid(s12));
    EXPECT_FALSE(model.ValidOrientationIds().IsValid(s23));
    EXPECT_EQ(model.FindSegmentOrientation(1, 2), kNoOrientation);
    EXPECT_TRUE(model.ValidOrientationIds().IsValid(s01));
    // Segment 1-2 now runs from {1, 0, 0} to {1, 0, 1}, along z. A leftover orientation would
    // still point along y.
    model.GetParticles().positions[2] = {1, 0, 1};
    model.AddConstraint(ConstraintType_XPBD_StretchShear, {0, 1, 2, 0}, {1, 1, 1}, 1);
    // A fresh orientation, measured again.
    EXPECT_VEC_NEAR(ThirdDirector(q[model.FindSegmentOrientation(1, 2)]), (Vector3{0, 0, 1}), 1e-6f);
    // The newer constraint lists particle 0 as its first id but does not hold segment 0-1, so s01
    // goes with this removal.
    model.RemoveConstraint(first);
    EXPECT_FALSE(model.ValidOrientationIds().IsValid(s01));
}

TEST(PbdModel, ACoincidentSegmentKeepsItsDirectionAndAFiniteInertia)
{
    // Both particles sit at the same point, so the segment has no direction to measure and
    // normalising its zero length would give NaN.
    ParticleSimulationModel model;
    Plain(model, {1, 1, 1}, 0.5f);
    Plain(model, {1, 1, 1}, 0.25f);
    model.AddConstraint(ConstraintType_PBD_StretchShear, {0, 0, 1, 0}, {1, 1, 1}, 1);
    const uint32_t s = model.FindSegmentOrientation(0, 1);
    for (const float c : model.GetOrientations().rotations[s])
        EXPECT_TRUE(std::isfinite(c));
    // The inverse masses are 2 and 4, so the inertia is (0 + 1e-6) / (2 + 4). The small term keeps
    // it above zero at length 0, and so keeps its inverse finite.
    EXPECT_FLOAT_EQ(1.0f / model.GetOrientations().invInertias[s], 1e-6f / 6.0f);
}

TEST(PbdModel, UnknownOrRefusedConstraintsTakeNoSlot)
{
    LogCapture log;
    ParticleSimulationModel model;
    // Four plain particles on one line: there is no elaston for the elaston bend-twist to use and
    // the shape to match is flat, so both of those types fail while being initialised.
    for (int i = 0; i < 4; ++i)
        Plain(model, {float(i), 0, 0});
    // The logged text and the exception text differ by the final full stop, so they are listed
    // separately.
    const struct {
        int32_t type;
        std::string logged;
        std::string raised;
    } cases[] = {
        {ConstraintType_ColliderCapsule, "Requested creation of unknown constraint type",
         "Requested creation of unknown constraint type."},
        {18, "Requested creation of unknown constraint type", "Requested creation of unknown constraint type."},
        {ConstraintType_PBD_ElastonBendTwist, "Constraint initialization failed", "Constraint initialization failed."},
        {ConstraintType_PBD_ShapeMatching, "Constraint initialization failed", "Constraint initialization failed."},
    };
    for (const auto& c : cases) {
        // Clearing per case makes the count of 1 below belong to this case alone.
        log.Clear();
        try {
            model.AddConstraint(c.type, {0, 1, 2, 3}, {1, 1, 1}, 1);
            // Reached when no exception was thrown, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.type;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.raised);
        }
        EXPECT_EQ(log.Count(Log::Error, c.logged), 1) << c.type;
    }
    // Size() is used here instead of a count of valid slots: a refused constraint must not even
    // leave a free slot behind, and the next good one gets slot 0.
    EXPECT_EQ(model.ValidConstraintIds().Size(), 0u);
    EXPECT_EQ(model.AddConstraint(ConstraintType_PBD_Distance, {0, 1, 0, 0}, {1, 1, 1}, 1), 0u);
}

TEST(PbdModel, AChainOfDistancesMakesTwoGroups)
{
    ParticleSimulationModel model;
    for (int i = 0; i < 5; ++i)
        Plain(model, {float(i), 0, 0});
    // A distance constraint uses its first two ids. If the trailing zeros counted as particle 0,
    // all four constraints would clash and need a group apiece.
    for (uint32_t i = 0; i < 4; ++i)
        model.AddConstraint(ConstraintType_PBD_Distance, {i, i + 1, 0, 0}, {1, 1, 1}, 1);
    model.UpdateConstraintGroups();
    // Constraint 1 shares particle 1 with constraint 0 and opens a second group; 2 clashes with 1
    // but not with 0, so it joins the first; 3 shares particle 3 with 2 and joins the second.
    EXPECT_EQ(model.GetConstraintGroups(), (ParticleSimulationModel::ConstraintGroups{{0, 2}, {1, 3}}));
}

// Random graphs of every kind of constraint: no group holds two constraints that share a particle
// or an orientation, and every live constraint stands in exactly one group.
TEST(PbdModel, GroupsNeverShareAParticleOrAnOrientation)
{
    // The fixed seed makes a failing trial repeatable.
    std::mt19937 random(7);
    for (int trial = 0; trial < 20; ++trial) {
        ParticleSimulationModel model;
        const uint32_t n = 12 + trial;
        for (uint32_t i = 0; i < n; ++i) {
            const Vector3 x{float(random() % 100) / 10, float(random() % 100) / 10, float(random() % 100) / 10};
            // Nothing has been removed from this model yet, so slot numbers equal i and the odd
            // slots are the elastons.
            if (i % 2)
                Elaston(model, x, AxisAngle(float(i), {0, 1, 0}));
            else
                Plain(model, x);
        }
        std::vector<uint32_t> made;
        for (int k = 0; k < 60; ++k) {
            // Taking the front of a shuffled list gives four distinct particles, with no need to
            // redraw duplicates.
            std::vector<uint32_t> pick(n);
            std::iota(pick.begin(), pick.end(), 0u);
            std::shuffle(pick.begin(), pick.end(), random);
            const int32_t types[] = {ConstraintType_PBD_Distance, ConstraintType_XPBD_Bending,
                                     ConstraintType_PBD_StretchShear, ConstraintType_XPBD_BendTwist,
                                     ConstraintType_PBD_ElastonBendTwist, ConstraintType_PBD_ElastonShapeMatching};
            const int32_t type = types[random() % 6];
            PBD::ParticleIds ids{pick[0], pick[1], pick[2], pick[3]};
            // The ids were copied before the list is partitioned, so they must be picked again.
            // With at least 12 particles there are six or more elastons to choose from.
            if (type == ConstraintType_PBD_ElastonBendTwist) {
                // Two of the elastons (the odd slots).
                std::stable_partition(pick.begin(), pick.end(), [](uint32_t i) { return i % 2 == 1; });
                ids = {pick[0], pick[1], 0, 0};
            }
            try {
                // If AddConstraint throws, push_back does not run, so made holds the slots of
                // accepted constraints.
                made.push_back(model.AddConstraint(type, ids, {0.5f, 0.5f, 0.5f}, 2));
            } catch (const std::runtime_error&) {
                // A flat shape or a plain particle where an elaston is needed.
            }
            // Removes the oldest constraint at k = 6, 13, 20 and so on, so that later additions
            // meet freed constraint slots and orientations.
            if (k % 7 == 6 && !made.empty()) {
                model.RemoveConstraint(made.front());
                made.erase(made.begin());
            }
        }
        model.UpdateConstraintGroups();
        // A multiset keeps repeats, so a constraint placed in two groups makes the comparison with
        // the live slots fail.
        std::multiset<uint32_t> grouped;
        for (const auto& group : model.GetConstraintGroups()) {
            std::set<uint32_t> particles, orientations;
            for (const uint32_t c : group) {
                grouped.insert(c);
                for (const uint32_t b : ConstraintAt(model, c).m_bodies)
                    EXPECT_TRUE(particles.insert(b).second) << "particle " << b << " twice in a group";
                // Entries without an orientation are skipped, since many constraints may carry
                // that marker and it is no shared resource.
                for (const uint32_t o : ConstraintAt(model, c).m_orientations)
                    if (o != kNoOrientation) {
                        EXPECT_TRUE(orientations.insert(o).second) << "orientation " << o << " twice in a group";
                    }
            }
        }
        // Segment orientations live exactly as long as a constraint names them.
        std::set<uint32_t> owned(model.GetParticles().orientationIndices.begin(),
                                 model.GetParticles().orientationIndices.end());
        // An elaston's own orientation lives with its particle even when no constraint uses it, so
        // those are left out of this check.
        for (uint32_t o = 0; o < model.ValidOrientationIds().Size(); ++o)
            if (model.ValidOrientationIds().IsValid(o) && !owned.count(o)) {
                EXPECT_FALSE(model.FindConstraintsUsingOrientation(o, true).empty()) << o;
            }
        // The reverse direction: a live constraint must not name an orientation that has been
        // freed.
        for (uint32_t c = 0; c < model.ValidConstraintIds().Size(); ++c)
            if (model.ValidConstraintIds().IsValid(c)) {
                for (const uint32_t o : ConstraintAt(model, c).m_orientations)
                    EXPECT_TRUE(o == kNoOrientation || model.ValidOrientationIds().IsValid(o)) << c;
            }
        std::multiset<uint32_t> live;
        for (uint32_t c = 0; c < model.ValidConstraintIds().Size(); ++c)
            if (model.ValidConstraintIds().IsValid(c))
                live.insert(c);
        EXPECT_EQ(grouped, live);
    }
}

TEST(PbdModel, GroupsAreRebuiltOnlyAfterAChangeAndAtMostOncePerStep)
{
    ParticleSimulationModel model;
    PBD::TimeStepParticleController controller;
    for (int i = 0; i < 3; ++i)
        Plain(model, {float(i), 0, 0});
    // Constraints alone mark the groups for rebuilding, and the rebuild waits for the next step.
    model.AddConstraint(ConstraintType_PBD_Distance, {0, 1, 0, 0}, {1, 1, 1}, 5);
    controller.Step(model, 0.1f);
    EXPECT_EQ(model.GroupBuildCount(), 1u);
    controller.Step(model, 0.1f);
    Plain(model, {5, 0, 0});
    controller.Step(model, 0.1f);
    EXPECT_EQ(model.GroupBuildCount(), 1u) << "particles do not touch the grouping";
    // Shares particle 1 with the first constraint, so it cannot join that group and a second one
    // appears.
    const uint32_t added = model.AddConstraint(ConstraintType_PBD_Distance, {1, 2, 0, 0}, {1, 1, 1}, 5);
    controller.Step(model, 0.1f);
    EXPECT_EQ(model.GroupBuildCount(), 2u);
    EXPECT_EQ(model.GetConstraintGroups().size(), 2u) << "the new constraint takes part";
    model.RemoveConstraint(added);
    controller.Step(model, 0.1f);
    EXPECT_EQ(model.GroupBuildCount(), 3u);
}

TEST(PbdModel, StiffnessIsCorrectedForTheIterationCount)
{
    // The corrected value is 1 - (1 - k)^(1/n), so that n passes together leave the same remainder
    // as one pass at k. For k = 0.5 and n = 2 it is about 0.293, and 0.707 * 0.707 = 0.5 remains.
    // k is held to 0..1, and with zero iterations a positive k gives 1 and the others 0.
    const struct {
        float k;
        uint32_t n;
        float expected;
    } cases[] = {
        {0.5f, 1, 0.5f},  {0.5f, 2, 1.0f - std::sqrt(0.5f)}, {0.5f, 5, 1.0f - std::pow(0.5f, 0.2f)},
        {1.5f, 3, 1.0f},  {1.0f, 7, 1.0f},  {-1.0f, 3, 0.0f},  {0.0f, 3, 0.0f},
        {0.2f, 0, 1.0f},  {0.0f, 0, 0.0f},  {-0.5f, 0, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(PBD::ScalarConstraint::CorrectStiffness(c.k, c.n), c.expected, 1e-6f) << c.k << " " << c.n;
    // NaN has to come through as NaN; holding the value to 0..1 must not turn it into a plausible
    // stiffness.
    EXPECT_TRUE(std::isnan(PBD::ScalarConstraint::CorrectStiffness(NAN, 2)));
    // Each component is corrected by itself, so the clamped 2 and -1 do not affect the 0.5 beside
    // them.
    const Vector3 v = PBD::VectorConstraint::CorrectStiffness({0.5f, 2.0f, -1.0f}, 2);
    EXPECT_NEAR(v[0], 1.0f - std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(v[1], 1.0f);
    EXPECT_EQ(v[2], 0.0f);
}

TEST(PbdModel, ConstrainedParticlesAndClear)
{
    ParticleSimulationModel model;
    for (int i = 0; i < 5; ++i)
        Plain(model, {float(i), 0, 0});
    model.AddConstraint(ConstraintType_PBD_Distance, {3, 1, 0, 0}, {1, 1, 1}, 1);
    model.AddConstraint(ConstraintType_PBD_StretchShear, {0, 0, 4, 0}, {1, 1, 1}, 1);
    // The distance constraint uses 3 and 1 and the stretch-shear uses 0 and 4, which leaves
    // particle 2 free. Repeated ids count once.
    const LocalIdSet constrained = model.GetConstrainedParticles();
    EXPECT_EQ(constrained.Count(), 4u);
    EXPECT_FALSE(constrained.Contains(2));
    model.Clear();
    EXPECT_EQ(model.GetParticles().Size(), 0u);
    // Clear must also empty the segment lookup, or a new model could find an orientation that no
    // longer exists.
    EXPECT_EQ(model.FindSegmentOrientation(0, 4), kNoOrientation);
    EXPECT_EQ(Plain(model, {0, 0, 0}), 0u);
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing

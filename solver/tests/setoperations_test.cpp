// Reading, updating and selecting set members through the manager, by callback and by kernel.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "solver/CollisionDetection.h"
#include "solver/OpenCLAdapter.h"
#include "solver/SolverManager.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/solvertesting.h"
#include "solver/tests/testengine.h"

namespace Tavrin::Zelk::Testing {
namespace {

using Ids = std::vector<Zelk_GlobalId>;

// Exercises reads, callback updates, selections and kernel passes on particle and constraint sets,
// checking which fields move, which ids come back and when the candidate pairs go stale. Each test
// starts from four particles made by two Create calls: a lone collider, then a mixed set kept in
// created. Ids from 0x40000000 up belong to the collider part, and the others count from 0. Tests
// call Step first where they need valid candidate pairs, then look at whether the operation
// cleared them. The unknown handle stands for a set the manager has not registered.
class SetOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A collider first, so the all-set lists the collider part before the PBD part.
        const Zelk_ParticleDescription first = Particle(1, 1.0f, 10.0f);
        manager.Create(&first, 1, kTyped, nullptr);
        // Types 0 and 4 get ids 0 and 1, while type 3 joins the earlier collider as 0x40000001.
        // Reading created therefore gives masses 2, 3, 4 and x positions 20, 30, 40.
        std::vector<Zelk_ParticleDescription> descriptions = {Particle(0, 2.0f, 20.0f), Particle(4, 3.0f, 30.0f),
                                                              Particle(3, 4.0f, 40.0f)};
        descriptions[1].rotation = {0.5f, 0.5f, 0.5f, 0.5f};
        created = manager.Create(descriptions.data(), 3, kTyped | ParticleInformation_Rotation, nullptr);
        // Not a discarded set: its address may come back for a later set.
        unknown = reinterpret_cast<Zelk_ParticleSet*>(&foreign);
    }

    SolverManager manager;
    // Needs a constructed manager, so it must stay declared below it: members are initialized in
    // declaration order.
    std::shared_ptr<PhaseLog> phases = UseTestEngines(manager);
    // After the manager: the device discovery of a process's first solver is not what is checked.
    LogCapture log;
    Zelk_ParticleSet* created = nullptr;
    Zelk_ParticleSet* unknown = nullptr;
    // Only its address matters. While the fixture lives, no set can occupy that address, so the
    // lookup cannot match by accident.
    int foreign = 0;
};

TEST_F(SetOperations, ReadsComeInSetOrderAndTouchOnlyFlaggedFields)
{
    EXPECT_EQ(Members(manager, manager.GetAllParticles()), (Ids{0x40000000, 0x40000001, 0, 1}));
    std::vector<Zelk_ParticleDescription> out(4);
    // A recognizable byte pattern makes any stray write visible, including a write of zero.
    std::memset(out.data(), 0xCD, out.size() * sizeof out[0]);
    const std::vector<Zelk_ParticleDescription> poisoned = out;
    manager.GetParticleInformation(manager.GetAllParticles(), out.data(), ParticleInformation_Position);
    // Follows the all-set order checked above: the two colliders (10, 40), then ids 0 and 1 (20,
    // 30).
    const float xs[] = {10.0f, 40.0f, 20.0f, 30.0f};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].x[0], xs[i]) << i;
        Zelk_ParticleDescription rest = out[i];
        // Putting the poison back over the one requested field lets a byte comparison cover the
        // rest of the record at once.
        rest.x = poisoned[i].x;
        EXPECT_EQ(std::memcmp(&rest, &poisoned[i], sizeof rest), 0) << "record " << i << " beyond its position";
    }
    manager.GetParticleInformation(created, out.data(), ParticleInformation_Id | ParticleInformation_Mass);
    EXPECT_EQ(out[0].id, 0u);
    EXPECT_EQ(out[2].id, 0x40000001u);
    EXPECT_EQ(out[2].mass, 4.0f);
}

TEST_F(SetOperations, UpdatesWriteBackOnlyFlaggedFields)
{
    // Changes three fields on each call, so the flags passed with it alone decide which changes
    // reach the engines.
    const ParticleUpdater moveAndRegroup = [](Zelk_ParticleDescription& d) {
        d.x[0] += 1.0f;
        d.mass = 99.0f;
        d.collisionGroup = 7;
    };
    CollisionDetection& detection = manager.GetCollisionDetection();
    // Makes the candidate pairs valid, so the check after the update can tell whether that update
    // cleared them.
    manager.Step(0.1f);
    manager.UpdateParticles(created, moveAndRegroup, ParticleInformation_Position);
    EXPECT_TRUE(detection.candidatePairsValid) << "groups untouched: the candidate pairs still hold";
    std::vector<Zelk_ParticleDescription> out(3);
    manager.GetParticleInformation(created, out.data(), ParticleInformation_All);
    // 20 + 1 is written back, while the callback's mass of 99 and group of 7 are dropped because
    // only the position was flagged.
    EXPECT_EQ(out[0].x[0], 21.0f);
    EXPECT_EQ(out[0].mass, 2.0f);
    EXPECT_EQ(out[0].collisionGroup, 1u);
    EXPECT_EQ(out[0].x[1], 2.0f) << "the full record is read before the callback";

    manager.UpdateParticles(created, moveAndRegroup, ParticleInformation_CollisionGroup);
    EXPECT_FALSE(detection.candidatePairsValid);
    manager.GetParticleInformation(created, out.data(), ParticleInformation_All);
    EXPECT_EQ(out[2].collisionGroup, 7u);
    // 40 + 1 from the first pass. The callback added 1 again in this pass, but position was not
    // flagged, so 42 is not stored.
    EXPECT_EQ(out[2].x[0], 41.0f);
    EXPECT_EQ(GetTestEngine(manager, 0).resetCount, 0u) << "callback updates keep the previous state";

    // An unknown set still marks the candidates stale, then changes nothing.
    manager.Step(0.1f);
    LogCapture verbose(Log::Debug);
    manager.UpdateParticles(unknown, moveAndRegroup, ParticleInformation_All);
    EXPECT_FALSE(detection.candidatePairsValid);
    EXPECT_EQ(verbose.Count(Log::Verbose, "Attempted operation on non-existing particle/constraint set"), 1);
}

TEST_F(SetOperations, CallbacksSeeZerosForFieldsTheEngineDoesNotReport)
{
    // An elaston reports a rotation; the plain particle after it in the same engine does not.
    Zelk_ParticleDescription pair[] = {Particle(4, 1.0f), Particle(0, 1.0f)};
    pair[0].rotation = {0.5f, 0.5f, 0.5f, 0.5f};
    Zelk_ParticleSet* set = manager.Create(pair, 2, kTyped | ParticleInformation_Rotation, nullptr);
    const Zelk_Quaternion zero{0, 0, 0, 0};
    const Zelk_Quaternion elaston{0.5f, 0.5f, 0.5f, 0.5f};

    std::vector<Zelk_Quaternion> seen;
    // With no flags the callback still runs for each member and sees the full record, but nothing
    // is written back. The second particle must read zeros, not the rotation left over from the
    // elaston before it.
    manager.UpdateParticles(set, [&](Zelk_ParticleDescription& d) { seen.push_back(d.rotation); },
                            ParticleInformation_None);
    EXPECT_EQ(seen, (std::vector<Zelk_Quaternion>{elaston, zero}));

    std::vector<float> massesSeen;
    seen.clear();
    // Unlike an update, a selection reads just the requested fields: both masses are 1 in the
    // engine, yet the predicate sees 0.
    Zelk_ParticleSet* selected = manager.SelectParticles(
        set,
        [&](const Zelk_ParticleDescription& d) {
            seen.push_back(d.rotation);
            massesSeen.push_back(d.mass);
            return d.rotation.x == 0.0f;
        },
        ParticleInformation_Rotation);
    EXPECT_EQ(seen, (std::vector<Zelk_Quaternion>{elaston, zero}));
    EXPECT_EQ(massesSeen, (std::vector<float>(2, 0.0f))) << "unrequested fields read 0";
    // The fixture took ids 0 and 1, so this pair is 2 and 3, and only the plain particle has a
    // zero rotation.
    EXPECT_EQ(Members(manager, selected), (Ids{3}));
}

TEST_F(SetOperations, SelectionsAreRegisteredSets)
{
    const ParticlePredicate heavy = [](const Zelk_ParticleDescription& d) { return d.mass >= 2.0f; };
    Zelk_ParticleSet* selected = manager.SelectParticles(manager.GetAllParticles(), heavy, ParticleInformation_Mass);
    // The collider of mass 1 falls below the limit; masses 4, 2 and 3 pass, listed in the order of
    // the source set.
    EXPECT_EQ(Members(manager, selected), (Ids{0x40000001, 0, 1}));
    Zelk_ParticleSet* none = manager.SelectParticles(
        created, [](const Zelk_ParticleDescription&) { return false; }, ParticleInformation_Mass);
    // A selection that matches nothing still returns a registered set with no members, so callers
    // get a usable handle and not null.
    EXPECT_NE(manager.FindParticleSet(none), nullptr);
    EXPECT_EQ(manager.GetParticleCount(none), 0u);

    LogCapture verbose(Log::Debug);
    Zelk_ParticleSet* fromUnknown = manager.SelectParticles(unknown, heavy, ParticleInformation_Mass);
    EXPECT_NE(manager.FindParticleSet(fromUnknown), nullptr);
    EXPECT_EQ(manager.GetParticleCount(fromUnknown), 0u);
    EXPECT_EQ(verbose.Count(Log::Verbose, "Attempted operation on non-existing particle/constraint set"), 1);
    // Removing a selection removes its particles everywhere.
    manager.RemoveParticles(selected);
    // The selection held all three members of created, which leaves that set empty; the mass 1
    // collider stays in the all-set.
    EXPECT_EQ(Members(manager, created), (Ids{}));
    EXPECT_EQ(Members(manager, manager.GetAllParticles()), (Ids{0x40000000}));
}

TEST_F(SetOperations, UnknownSetsReadNothing)
{
    std::vector<Zelk_ParticleDescription> out(1);
    std::memset(out.data(), 0xAB, sizeof out[0]);
    const Zelk_ParticleDescription before = out[0];
    LogCapture verbose(Log::Debug);
    manager.GetParticleInformation(unknown, out.data(), ParticleInformation_All);
    // A registered particle set is still unknown as a constraint set. The lookup fails before any
    // output is written, which is why a null buffer is acceptable here.
    manager.GetConstraintInformation(reinterpret_cast<Zelk_ConstraintSet*>(created), nullptr, ConstraintInformation_All);
    EXPECT_EQ(std::memcmp(&before, out.data(), sizeof before), 0);
    EXPECT_EQ(verbose.Count(Log::Verbose, "Attempted operation on non-existing particle/constraint set"), 2);
}

TEST_F(SetOperations, ConstraintsReadUpdateAndSelectTheSameWay)
{
    Zelk_ConstraintDescription descriptions[] = {Constraint(2, {0x40000000, 0x40000001}, 5.0f),
                                                 Constraint(0, {0, 1}, 6.0f)};
    descriptions[0].collisionGroup = 3;
    Zelk_ConstraintSet* constraints =
        manager.Create(descriptions, 2, kTypedConstraint | ConstraintInformation_CollisionGroup, nullptr);
    // The collider constraint was described first, yet the set lists id 0 ahead of it, so members
    // need not follow description order.
    EXPECT_EQ(Members(manager, constraints), (Ids{0, 0x40000000}));
    EXPECT_EQ(manager.GetConstraintCollisionGroup(0x40000000), 3u);
    manager.Step(0.1f);
    // The callback leaves the group alone, but flagging it is enough to mark the candidate pairs
    // stale. The radius of 9 is not flagged and gets lost.
    manager.UpdateConstraints(constraints, [](Zelk_ConstraintDescription& d) { d.stiffness[0] *= 2.0f; d.radius = 9; },
                              ConstraintInformation_Stiffness | ConstraintInformation_CollisionGroup);
    EXPECT_FALSE(manager.GetCollisionDetection().candidatePairsValid);
    std::vector<Zelk_ConstraintDescription> out(2);
    manager.GetConstraintInformation(manager.GetAllConstraints(), out.data(), ConstraintInformation_All);
    // Stiffness 6 doubles to 12 for id 0 and 5 doubles to 10 for the collider constraint, so the
    // limit of 11 below keeps id 0 alone.
    EXPECT_EQ(out[0].stiffness[0], 12.0f);
    EXPECT_EQ(out[1].stiffness[0], 10.0f);
    EXPECT_EQ(out[1].radius, 0.0f);
    Zelk_ConstraintSet* stiff = manager.SelectConstraints(
        constraints, [](const Zelk_ConstraintDescription& d) { return d.stiffness[0] > 11.0f; },
        ConstraintInformation_Stiffness);
    EXPECT_EQ(Members(manager, stiff), (Ids{0}));
}

TEST_F(SetOperations, KernelPassesRefuseAHandleWithoutAKernel)
{
    Zelk_OpenCLKernel empty{};
    // Covers both a null handle and a zeroed one. The cast gives the list a single element type,
    // which nullptr beside a pointer would not.
    for (Zelk_OpenCLKernel* kernel : {static_cast<Zelk_OpenCLKernel*>(nullptr), &empty}) {
        log.Clear();
        // Revalidates the pairs on each round; otherwise the second round would find them stale
        // from the first and prove nothing.
        manager.Step(0.1f);
        EXPECT_THROW(manager.UpdateParticlesCL(created, kernel, ParticleInformation_CollisionGroup), std::runtime_error);
        EXPECT_FALSE(manager.GetCollisionDetection().candidatePairsValid) << "marked stale before the refusal";
        EXPECT_THROW(manager.SelectConstraintsCL(manager.GetAllConstraints(), kernel, 0), std::runtime_error);
        EXPECT_EQ(log.Records(), (std::vector<std::pair<int32_t, std::string>>{
                                     {Log::Error, "Attempted use of null OpenCL kernel with Update"},
                                     {Log::Error, "Attempted use of null OpenCL kernel with Select"}}));
    }
    // The two sets are those made by the Create calls in SetUp.
    EXPECT_EQ(manager.GetRegisteredSetCount(), 2u) << "a refused selection registers nothing";
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing

// The solver manager over test engines: routing, creation and its refusals, discard, join, remove,
// clear, the step's phase order, drawing and colliding group pairs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver/CollisionDetection.h"
#include "solver/SolverManager.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/recordingvisualizer.h"
#include "solver/tests/solvertesting.h"
#include "solver/tests/testengine.h"

namespace Tavrin::Zelk::Testing {
namespace {

using Ids = std::vector<Zelk_GlobalId>;

// Drives a SolverManager whose factory makes test engines, so that routing, bookkeeping and call
// order can be seen from outside. A create call sorts descriptions to engines by type, and the
// resulting ids go into a registered set, the set of all objects and, for particles, the collision
// detection. The tests compare these records with the engines' own live counts, above all after a
// refusal, when they must still agree. Engine calls are noted in a shared phase log, which shows
// the order within a step.
class Manager : public ::testing::Test {
protected:
    Zelk_ParticleSet* CreateParticles(const std::vector<Zelk_ParticleDescription>& descriptions, Ids* ids = nullptr,
                                      uint32_t flags = kTyped)
    {
        Ids out(descriptions.size(), 0xDEADBEEF);
        Zelk_ParticleSet* set = manager.Create(descriptions.data(), static_cast<uint32_t>(descriptions.size()), flags,
                                               out.data());
        // Reached only if Create returned, so a refused create leaves the caller's ids as they
        // were.
        if (ids)
            *ids = out;
        return set;
    }

    Zelk_ConstraintSet* CreateConstraints(const std::vector<Zelk_ConstraintDescription>& descriptions,
                                          uint32_t flags = kTypedConstraint)
    {
        return manager.Create(descriptions.data(), static_cast<uint32_t>(descriptions.size()), flags, nullptr);
    }

    uint32_t AllParticleCount() { return manager.GetParticleCount(manager.GetAllParticles()); }
    uint32_t AllConstraintCount() { return manager.GetConstraintCount(manager.GetAllConstraints()); }
    size_t LiveParticles(uint32_t engineId) { return GetTestEngine(manager, engineId).LiveParticleCount(); }
    size_t LiveConstraints(uint32_t engineId) { return GetTestEngine(manager, engineId).LiveConstraintCount(); }

    SolverManager manager;
    // Members are initialized in declaration order, so the manager above already exists here. The
    // test engines are in place before a test body creates its first object.
    std::shared_ptr<PhaseLog> phases = UseTestEngines(manager);
    // After the manager: the device discovery of a process's first solver is not what is checked.
    LogCapture log;
};

TEST_F(Manager, RoutesByTypeOnlyWithTheTypeFlag)
{
    struct Case {
        uint32_t flags;
        std::vector<int32_t> types;
        Ids ids;
        Ids setOrder;
    };
    // Particle types 0, 4 and 5 go to engine 0, and types 1, 2 and 3 to engine 1. In the last case
    // the flags carry no type, so the type field is ignored: all four land on engine 0, and even
    // 99 is accepted.
    const Case cases[] = {
        {kTyped, {0, 1, 4}, {0, 0x40000000, 1}, {0, 1, 0x40000000}},
        {kTyped, {3, 5, 2, 1}, {0x40000000, 0, 0x40000001, 0x40000002}, {0, 0x40000000, 0x40000001, 0x40000002}},
        {ParticleInformation_Position, {1, 2, 3, 99}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        // A new manager for each case lets the local ids start from 0 again.
        SolverManager fresh;
        UseTestEngines(fresh);
        std::vector<Zelk_ParticleDescription> descriptions;
        for (const int32_t type : c.types)
            descriptions.push_back(Particle(type));
        Ids ids(descriptions.size());
        Zelk_ParticleSet* set = fresh.Create(descriptions.data(), static_cast<uint32_t>(descriptions.size()), c.flags,
                                             ids.data());
        EXPECT_EQ(ids, c.ids);
        // PBD ids first, then collider ids, each ascending: not the order of the descriptions.
        EXPECT_EQ(Members(fresh, set), c.setOrder);
        EXPECT_EQ(Members(fresh, fresh.GetAllParticles()), c.setOrder);
        // Created particles must also be known to the collision detection, whichever engine owns
        // them.
        for (const Zelk_GlobalId id : ids)
            EXPECT_TRUE(fresh.GetCollisionDetection().HasObject(id, true)) << id;
    }
}

TEST_F(Manager, CreatedSetsListEnginePartsInAscendingLocalIds)
{
    Ids ids;
    Zelk_ParticleSet* set = CreateParticles({Particle(0), Particle(1), Particle(4)}, &ids);
    EXPECT_EQ(ids, (Ids{0, 0x40000000, 1}));
    EXPECT_EQ(Members(manager, set), (Ids{0, 1, 0x40000000}));
    Zelk_ParticleSet* colliderFirst = CreateParticles({Particle(3), Particle(0)}, &ids);
    // Ids continue per engine: the collider engine had given out 0, the PBD engine 0 and 1. The
    // output array follows the descriptions, while the set below follows the engines.
    EXPECT_EQ(ids, (Ids{0x40000001, 2}));
    EXPECT_EQ(Members(manager, colliderFirst), (Ids{2, 0x40000001})) << "PBD engine's part first";
    // The all-set keeps the part order in which engines first entered it.
    EXPECT_EQ(Members(manager, manager.GetAllParticles()), (Ids{0, 1, 2, 0x40000000, 0x40000001}));
    Zelk_ParticleSet* empty = CreateParticles({});
    EXPECT_EQ(manager.GetParticleCount(empty), 0u);
    EXPECT_NE(manager.FindParticleSet(empty), nullptr) << "an empty create still registers its set";
}

TEST_F(Manager, UnknownTypesRefuseTheWholeCall)
{
    // Most batches open with valid types, so a create that worked item by item would leave
    // particles behind. The counts at the end of the test show that none remain.
    const std::vector<int32_t> badParticles[] = {{0, 6}, {1, -1}, {99}, {0, 0, 1, std::numeric_limits<int32_t>::min()}};
    for (const auto& types : badParticles) {
        std::vector<Zelk_ParticleDescription> descriptions;
        for (const int32_t type : types)
            descriptions.push_back(Particle(type));
        log.Clear();
        try {
            CreateParticles(descriptions);
            ADD_FAILURE() << types.back();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Requested solver engine for unknown particle type.");
        }
        EXPECT_EQ(log.Records(), (std::vector<std::pair<int32_t, std::string>>{
                                     {Log::Error, "Requested solver engine for unknown particle type"}}));
    }
    // These two give the constraints below valid particles, so that the type is the only reason to
    // refuse.
    CreateParticles({Particle(0), Particle(0)});
    for (const int32_t type : {18, -1, 1000}) {
        log.Clear();
        try {
            // The valid constraint comes first, to show that it is not kept when the second one is
            // refused.
            CreateConstraints({Constraint(0, {0, 1}), Constraint(type, {0, 1})});
            ADD_FAILURE() << type;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Requested solver engine for unknown constraint type.");
        }
        EXPECT_EQ(log.Count(Log::Error, "Requested solver engine for unknown constraint type"), 1);
    }
    EXPECT_EQ(AllParticleCount(), 2u);
    EXPECT_EQ(AllConstraintCount(), 0u);
    // The one registered set belongs to the two valid particles; refused calls register nothing.
    EXPECT_EQ(manager.GetRegisteredSetCount(), 1u);
    EXPECT_EQ(LiveConstraints(0), 0u);
}

TEST_F(Manager, ConstraintsCheckTheParticleIdsTheirTypeUses)
{
    CreateParticles({Particle(0), Particle(0), Particle(0), Particle(1)});
    // An id of engine 0 that no particle here has.
    const Zelk_GlobalId missing = 57;
    struct Case {
        Zelk_ConstraintDescription description;
        uint32_t flags;
        const char* refusal;  // null: accepted
    };
    // How many of the four entries count depends on the type: type 4 uses four, type 1 three and
    // type 0 two, so a missing id in an unused entry does no harm. Without the type flag the type
    // 4 constraint passes although its last two ids are missing. Ids 0x80000000 and 0xC0000000
    // carry engine numbers 2 and 3, so they fail at the factory before any particle lookup.
    const Case cases[] = {
        {Constraint(4, {0, 1, 2, missing}), kTypedConstraint, "Attempted creation of constraint with invalid particle id."},
        {Constraint(1, {0, 1, missing, 0}), kTypedConstraint, "Attempted creation of constraint with invalid particle id."},
        {Constraint(0, {0, 1, missing, 0xFFFFFFFF}), kTypedConstraint, nullptr},
        {Constraint(4, {0, 1, missing, missing}), ConstraintInformation_ParticleIds, nullptr},
        {Constraint(2, {0x40000000, 0, 0, 0}), kTypedConstraint, nullptr},
        {Constraint(0, {0, 0x40000001, 0, 0}), kTypedConstraint, "Attempted creation of constraint with invalid particle id."},
        {Constraint(0, {0, 0x80000000, 0, 0}), kTypedConstraint, "Unknown SolverEngine type."},
        {Constraint(0, {0xC0000000, 0, 0, 0}), kTypedConstraint, "Unknown SolverEngine type."},
    };
    uint32_t accepted = 0;
    for (const Case& c : cases) {
        log.Clear();
        if (!c.refusal) {
            EXPECT_NO_THROW(CreateConstraints({c.description}, c.flags));
            ++accepted;
        } else {
            try {
                // A valid constraint goes first, so the count check after each case also proves
                // that a refused call keeps nothing of its batch.
                CreateConstraints({Constraint(0, {0, 1}), c.description}, c.flags);
                ADD_FAILURE() << c.refusal;
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.refusal);
            }
            std::string logged = c.refusal;
            // Logged texts lack the full stop that ends the exception's text.
            logged.pop_back();
            // The factory puts its own name in front of the logged text but not in front of the
            // thrown one.
            if (logged == "Unknown SolverEngine type")
                logged = "SolverFactory: Unknown SolverEngine type";
            EXPECT_EQ(log.Count(Log::Error, logged), 1) << logged;
        }
        EXPECT_EQ(AllConstraintCount(), accepted);
    }
    EXPECT_EQ(Members(manager, manager.GetAllConstraints()).size(), 3u);
    EXPECT_EQ(LiveConstraints(0) + LiveConstraints(1), 3u);
}

TEST_F(Manager, ACreateRefusedHalfwayLeavesNoOrphans)
{
    // One live particle on each engine is the baseline that each refused batch must return to.
    CreateParticles({Particle(0), Particle(1)});
    const uint32_t setsBefore = static_cast<uint32_t>(manager.GetRegisteredSetCount());
    // The collider engine refuses after the PBD engine has made its part; then one engine refuses
    // inside its own part.
    const std::vector<Zelk_ParticleDescription> batches[] = {
        {Particle(0), Particle(4), Particle(1, -1.0f)},
        {Particle(0), Particle(0, -1.0f), Particle(0)},
    };
    for (const auto& batch : batches) {
        log.Clear();
        EXPECT_THROW(CreateParticles(batch), std::runtime_error);
        EXPECT_EQ(LiveParticles(0), 1u);
        EXPECT_EQ(LiveParticles(1), 1u);
        EXPECT_EQ(AllParticleCount(), 2u);
        // The collision detection keeps its own objects, so it has to be rolled back along with
        // the engines.
        EXPECT_EQ(manager.GetCollisionDetection().GetObjectCount(), 2u);
        EXPECT_EQ(manager.GetRegisteredSetCount(), setsBefore);
    }
    // The second constraint is refused after a valid first one, so both engines must end up with
    // no constraints.
    EXPECT_THROW(CreateConstraints({Constraint(0, {0, 0x40000000}), Constraint(2, {0, 0x40000000}, -1.0f)}),
                 std::runtime_error);
    EXPECT_EQ(LiveConstraints(0), 0u);
    EXPECT_EQ(LiveConstraints(1), 0u);
    // Freed slots are reused: the next particle takes the lowest id again.
    Ids ids;
    CreateParticles({Particle(0)}, &ids);
    // Id 0 is still live, so 1 is the lowest free id, as it was before the refused batches.
    EXPECT_EQ(ids, (Ids{1}));
}

TEST_F(Manager, DiscardCountAndJoin)
{
    Zelk_ParticleSet* a = CreateParticles({Particle(0), Particle(1)});
    Zelk_ParticleSet* b = CreateParticles({Particle(0)});
    Zelk_ParticleSet* all = manager.GetAllParticles();
    // The address of an unrelated object serves as a handle the manager has never given out. It
    // must be recognized as unknown without being read as a set.
    Zelk_ParticleSet* unknown = reinterpret_cast<Zelk_ParticleSet*>(&log);
    // A genuine handle, but of a constraint set; particle calls must treat it like an unknown one.
    Zelk_ParticleSet* otherKind = reinterpret_cast<Zelk_ParticleSet*>(manager.GetAllConstraints());

    Zelk_ParticleSet* joined;
    {
        // The fixture's recorder stops at Info, so this block installs a more detailed one to see
        // the Verbose records. Two are expected, for the unknown handle and the one of the other
        // kind, while the two valid sets are still joined.
        LogCapture verbose(Log::Debug);
        Zelk_ParticleSet* inputs[] = {a, unknown, b, otherKind};
        joined = manager.JoinParticleSets(inputs, 4);
        EXPECT_EQ(verbose.Count(Log::Verbose, "Attempted operation on non-existing particle/constraint set"), 2);
    }
    EXPECT_EQ(Members(manager, joined), (Ids{0, 1, 0x40000000}));
    // A join with no valid input gives a registered empty set, not null.
    Zelk_ParticleSet* onlyUnknown = manager.JoinParticleSets(&unknown, 1);
    EXPECT_EQ(manager.GetParticleCount(onlyUnknown), 0u);
    EXPECT_NE(manager.FindParticleSet(onlyUnknown), nullptr);
    EXPECT_TRUE(log.Records().empty()) << "Verbose records are not formed at the library's level";

    manager.DiscardParticleSet(a);
    EXPECT_EQ(manager.GetParticleCount(a), 0u);
    EXPECT_EQ(manager.FindParticleSet(a), nullptr);
    // Discarding the same handle twice, the set of all particles, or a handle that is not a
    // particle set is ignored. The counts below show that the set of all particles keeps its three
    // members.
    for (Zelk_ParticleSet* ignored : {a, all, unknown, otherKind})
        manager.DiscardParticleSet(ignored);
    EXPECT_EQ(manager.GetParticleCount(all), 3u);
    EXPECT_EQ(manager.GetParticleCount(joined), 3u) << "discarding frees the handle, not the objects";
    EXPECT_EQ(manager.GetParticleCount(unknown), 0u);
    EXPECT_EQ(manager.GetParticleCount(otherKind), 0u);
}

TEST_F(Manager, RemovingConstrainedParticlesIsRefusedUntilTheirConstraintsGo)
{
    // These get ids 0, 1 and 2 on engine 0 and 0x40000000 on engine 1; the tail below becomes 3.
    Zelk_ParticleSet* particles = CreateParticles({Particle(0), Particle(0), Particle(0), Particle(1)});
    Zelk_ParticleSet* tail = CreateParticles({Particle(0)});
    Zelk_ParticleSet* all = manager.GetAllParticles();
    Zelk_ParticleSet* inputs[] = {particles, tail};
    Zelk_ParticleSet* joined = manager.JoinParticleSets(inputs, 2);
    // The first constraint holds particles 3, 1 and 2, the second holds 0 and 3. Each of the three
    // sets tried below therefore contains a constrained particle.
    Zelk_ConstraintSet* constraints = CreateConstraints({Constraint(1, {3, 1, 2, 0}), Constraint(0, {0, 3})});
    // A second handle to the same constraints, used to see what happens to other sets when the
    // objects go.
    Zelk_ConstraintSet* copy = manager.JoinConstraintSets(&constraints, 1);

    for (Zelk_ParticleSet* refused : {particles, all, joined}) {
        log.Clear();
        try {
            manager.RemoveParticles(refused);
            ADD_FAILURE();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Attempt to delete a constrained particle: delete constraints first.");
        }
        EXPECT_EQ(log.Count(Log::Error, "Attempt to delete a constrained particle: delete constraints first"), 1);
        // Nothing at all is removed, unlike the engine's own batch removal, which stops partway.
        // The error text is also the manager's, so its check comes before the engines are asked.
        EXPECT_EQ(AllParticleCount(), 5u);
        EXPECT_EQ(LiveParticles(0) + LiveParticles(1), 5u);
    }
    // A constraint of type 1 uses three ids: the 0 in its fourth entry does not hold particle 0.
    manager.RemoveConstraints(constraints);
    // Removing objects takes them out of other sets that list them too. The copy stays a usable
    // handle with no members, while the handle passed in is no longer registered.
    EXPECT_EQ(manager.GetConstraintCount(copy), 0u);
    EXPECT_EQ(AllConstraintCount(), 0u);
    EXPECT_EQ(manager.FindConstraintSet(constraints), nullptr);

    manager.RemoveParticles(particles);
    EXPECT_EQ(manager.FindParticleSet(particles), nullptr);
    // Only the tail's particle 3 is left, in the set of all particles and in the joined one alike.
    EXPECT_EQ(Members(manager, all), (Ids{3}));
    EXPECT_EQ(Members(manager, joined), (Ids{3}));
    EXPECT_EQ(manager.GetCollisionDetection().GetObjectCount(), 1u);
    EXPECT_FALSE(manager.GetCollisionDetection().HasObject(0x40000000, true));

    // Removing through the set of all particles empties every other particle set, here the tail,
    // but does not retire this handle.
    manager.RemoveParticles(all);
    EXPECT_EQ(AllParticleCount(), 0u);
    EXPECT_EQ(manager.GetParticleCount(tail), 0u);
    EXPECT_EQ(LiveParticles(0) + LiveParticles(1), 0u);
    Ids ids;
    CreateParticles({Particle(0)}, &ids);
    EXPECT_EQ(ids, (Ids{0}));
    EXPECT_EQ(AllParticleCount(), 1u) << "the all-set stays usable";
    manager.RemoveParticles(reinterpret_cast<Zelk_ParticleSet*>(&ids));
    EXPECT_EQ(AllParticleCount(), 1u) << "an unknown set removes nothing";
}

TEST_F(Manager, ClearEmptiesEverythingButEnginesAndParameters)
{
    CreateParticles({Particle(0), Particle(1)});
    CreateConstraints({Constraint(0, {0, 0x40000000})});
    manager.AddCollidingGroupPair(1, 2);
    Zelk_SolverParams parameters = GetDefaultSolverParams();
    parameters.contactIterCount = 3;
    manager.SetParameters(&parameters);
    phases->clear();
    manager.Clear();
    // An entry gives the engine, the phase and then the number of detection passes (d) and contact
    // passes (c) done so far. Clear reaches each engine once, in engine order.
    EXPECT_EQ(*phases, (PhaseLog{"0 Clear d0 c0", "1 Clear d0 c0"}));
    EXPECT_EQ(AllParticleCount(), 0u);
    EXPECT_EQ(AllConstraintCount(), 0u);
    // The sets made above are dropped along with their objects, so handles from before a clear no
    // longer name anything.
    EXPECT_EQ(manager.GetRegisteredSetCount(), 0u);
    EXPECT_EQ(manager.GetCollisionDetection().GetObjectCount(), 0u);
    EXPECT_FALSE(manager.GetCollisionDetection().collidingGroupPairs.Contains(1, 2));
    Zelk_SolverParams read{};
    manager.GetParameters(read);
    // The iteration count set above, not the default, must come back.
    EXPECT_EQ(read.contactIterCount, 3);
}

TEST_F(Manager, StepRunsThePhasesInOrder)
{
    // The collider particle is created first, yet engine 0 leads in each phase below: the order
    // follows the engine number, not creation.
    CreateParticles({Particle(1), Particle(0)});
    Zelk_SolverParams parameters = GetDefaultSolverParams();
    parameters.contactIterCount = 2;
    manager.SetParameters(&parameters);
    // Drops whatever the setup recorded, so the comparison covers the step alone.
    phases->clear();
    manager.Step(0.5f);
    // Each phase finishes on both engines before the next begins. Detection runs between
    // StepPositions and PrepareVelocitySolve, which is why d goes from 0 to 1 there. A contact
    // pass follows each round of SolveVelocities, so the first round sees c0, the second c1, and
    // the total after the step is 2.
    EXPECT_EQ(*phases, (PhaseLog{
                           "0 StepPositions 0.500000 d0 c0",
                           "1 StepPositions 0.500000 d0 c0",
                           "0 PrepareVelocitySolve 0.500000 d1 c0",
                           "1 PrepareVelocitySolve 0.500000 d1 c0",
                           "0 SolveVelocities d1 c0",
                           "1 SolveVelocities d1 c0",
                           "0 SolveVelocities d1 c1",
                           "1 SolveVelocities d1 c1",
                       }));
    EXPECT_EQ(manager.GetCollisionDetection().contactPassCount, 2u);

    // With zero iterations the velocity rounds and contact passes drop out, but positions,
    // detection and preparation still run. The counters carry on from the first step, so this one
    // starts at d1 c2.
    parameters.contactIterCount = 0;
    manager.SetParameters(&parameters);
    phases->clear();
    manager.Step(0.25f);
    EXPECT_EQ(*phases, (PhaseLog{"0 StepPositions 0.250000 d1 c2", "1 StepPositions 0.250000 d1 c2",
                                 "0 PrepareVelocitySolve 0.250000 d2 c2", "1 PrepareVelocitySolve 0.250000 d2 c2"}));
    EXPECT_EQ(GetTestEngine(manager, 0).parameters.contactIterCount, 0) << "engines get every parameter block";
}

TEST_F(Manager, RefusedTimeStepsChangeNothing)
{
    CreateParticles({Particle(0)});
    phases->clear();
    // NaN compares false with everything, so a plain test for dt <= 0 would let it through;
    // positive infinity would pass such a test as well.
    for (const float dt : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity()}) {
        log.Clear();
        // A bad time step is answered with one warning and no exception, and neither the engines
        // nor the detection run.
        manager.Step(dt);
        EXPECT_EQ(log.Records().size(), 1u) << dt;
        EXPECT_EQ(log.Records().at(0).first, Log::Warning) << dt;
    }
    EXPECT_TRUE(phases->empty());
    EXPECT_EQ(manager.GetCollisionDetection().detectPassCount, 0u);
    manager.Step(std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(manager.GetCollisionDetection().detectPassCount, 1u) << "the smallest positive step is a step";
}

TEST_F(Manager, ASolverWithoutObjectsSteps)
{
    manager.Step(0.1f);
    EXPECT_TRUE(phases->empty()) << "no engine exists yet";
    // Stepping does not create engines; they appear when something is first asked of them.
    EXPECT_TRUE(manager.GetFactory().Engines().empty());
    EXPECT_EQ(manager.GetCollisionDetection().detectPassCount, 1u);
    // Collision detection and contact passes run even with no engines. The five passes come from
    // the default parameters, as none were set here.
    EXPECT_EQ(manager.GetCollisionDetection().contactPassCount, 5u);
}

TEST_F(Manager, VisualizeDrawsEnginesInOrderWithDefaultSettings)
{
    CreateParticles({Particle(1), Particle(0)});
    phases->clear();
    // Without a visualizer the call returns before any engine is asked to draw.
    manager.Visualize(nullptr, nullptr);
    EXPECT_TRUE(phases->empty());
    RecordingVisualizer visualizer;
    // Null settings are allowed and stand for the default ones.
    manager.Visualize(&visualizer, nullptr);
    EXPECT_EQ(*phases, (PhaseLog{"0 Visualize d0 c0", "1 Visualize d0 c0"}));
    // The engines' particle colour, then the contacts' colour: the default mode shows contacts.
    EXPECT_EQ(visualizer.colors, (std::vector<Zelk_Vector3>{{{0, 1, 1}}, {{0, 1, 1}}, {{0.5f, 0, 0}}}));
    // Starting from the defaults and changing one colour shows that the caller's settings reach
    // the engines.
    Zelk_VisualizerSettings settings = GetDefaultVisualizerSettings();
    settings.particleColor = {{0.25f, 0.5f, 0.75f}};
    visualizer.colors.clear();
    manager.Visualize(&visualizer, &settings);
    EXPECT_EQ(visualizer.colors.at(0), settings.particleColor);
}

TEST_F(Manager, CollidingGroupPairsMarkCandidatesStale)
{
    CollisionDetection& detection = manager.GetCollisionDetection();
    // The second change repeats a stored pair in reverse order and the third removes a pair that
    // was never there. Neither alters the set, yet both must mark the candidates stale.
    const std::function<void()> changes[] = {
        [&] { manager.AddCollidingGroupPair(2, 1); },
        [&] { manager.AddCollidingGroupPair(1, 2); },
        [&] { manager.RemoveCollidingGroupPair(5, 6); },
        [&] { manager.RemoveCollidingGroupPair(1, 2); },
    };
    for (const auto& change : changes) {
        // The step rebuilds the candidate pairs, so each change starts from a valid state.
        manager.Step(0.1f);
        // If the pairs were already stale here, finding them stale after the change would prove
        // nothing.
        ASSERT_TRUE(detection.candidatePairsValid);
        change();
        EXPECT_FALSE(detection.candidatePairsValid);
    }
    // The pair added as (2, 1) is gone after removing (1, 2), since the order within a pair does
    // not matter.
    EXPECT_TRUE(detection.collidingGroupPairs.Pairs().empty());
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing

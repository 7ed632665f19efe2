// The PBD step: prediction, projection sweeps, velocities with their limits, refused steps, and
// results that do not depend on how the groups are split among threads.

#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "nativetools/parallel.h"
#include "solver/PbdSolver.h"
#include "solver/pbdFlatLanes.h"
#include "solver/pbdParticleController.h"
#include "solver/tests/logrecorder.h"
#include "solver/tests/pbdtesting.h"

namespace Tavrin::Zelk::Testing {
namespace {

using PBD::TimeStepParticleController;

TEST(PbdController, SpeedLimitsClipAndZeroButLeaveEquality)
{
    const struct {
        float moved, dt;  // along x
        float velocity, position;
    } cases[] = {
        {100.0f, 0.1f, 600.0f, 60.0f},  // the worked example: speed 1000 against 600
        {300.0f, 0.5f, 600.0f, 300.0f},  // exactly at the limit
        {0.0625f, 0.5f, 0.0f, 0.0625f},  // below the rest threshold: still, where it is
        {0.125f, 0.5f, 0.25f, 0.125f},  // exactly at the threshold
    };
    for (const auto& c : cases) {
        ParticleSimulationModel model;
        TimeStepParticleController controller;
        controller.maxSpeed = 600.0f;
        controller.minSpeed = 0.25f;
        Plain(model, {0, 0, 0});
        model.GetParticles().positions[0] = {c.moved, 0, 0};
        controller.Step3_VelocityUpdate(model, c.dt);
        EXPECT_FLOAT_EQ(model.GetParticles().velocities[0][0], c.velocity) << c.moved;
        EXPECT_FLOAT_EQ(model.GetParticles().positions[0][0], c.position) << c.moved;
    }
}

TEST(PbdController, ZeroSweepsLeaveThePredictionAndVelocitiesFollowIt)
{
    ParticleSimulationModel model;
    TimeStepParticleController controller;
    controller.positionIterCount = 0;
    Plain(model, {0, 0, 0});
    Plain(model, {1, 0, 0});
    model.AddConstraint(ConstraintType_PBD_Distance, {0, 1, 0, 0}, {1, 1, 1}, 0);
    model.GetParticles().velocities[1] = {2, 0, 0};
    controller.Step(model, 0.5f);
    EXPECT_EQ(model.GetParticles().positions[1], (Vector3{2, 0, 0}));
    EXPECT_EQ(model.GetParticles().velocities[1], (Vector3{2, 0, 0}));
    controller.positionIterCount = 1;
    controller.Step(model, 0.5f);
    EXPECT_NEAR(Distance(model.GetParticles().positions[0], model.GetParticles().positions[1]), 1.0f, 1e-6f);
}

TEST(PbdController, NegativeCountsActAsZero)
{
    PBDSolver engine;
    Zelk_SolverParams parameters{};
    parameters.maxSpeed = 1000.0f;
    for (const int32_t count : {-1, -5, std::numeric_limits<int32_t>::min(), 0}) {
        parameters.positionIterCount = count;
        parameters.velocityIterCount = count;
        engine.SetParameters(parameters);
        EXPECT_EQ(engine.controller.positionIterCount, 0u) << count;
        EXPECT_EQ(engine.controller.velocityIterCount, 0u) << count;
    }
    parameters.positionIterCount = 7;
    engine.SetParameters(parameters);
    EXPECT_EQ(engine.controller.positionIterCount, 7u);
}

TEST(PbdController, RefusedTimeStepsChangeNothing)
{
    LogCapture log;
    const float refused[] = {0.0f, -0.1f, NAN, INFINITY, -INFINITY};
    for (const float dt : refused) {
        PBDSolver engine;
        const uint32_t a = engine.model.AddParticle({0, 0, 0}, {1, 2, 3}, 1.0f, {0, 0, 0}, 0);
        engine.model.AddOrientedParticle({1, 0, 0}, {0, 0, 0}, 1.0f, {0, 0, 0}, 0, PBD::kIdentityRotation, {1, 0, 0},
                                         {1, 1, 1}, false);
        engine.model.AddConstraint(ConstraintType_XPBD_Distance, {a, 1, 0, 0}, {1, 1, 1}, 5);
        const auto positions = engine.model.GetParticles().positions;
        const auto velocities = engine.model.GetParticles().velocities;
        const auto rotations = engine.model.GetOrientations().rotations;
        log.Clear();
        engine.Step(dt);
        engine.StepPositions(dt);
        engine.controller.Step3_VelocityUpdate(engine.model, dt);
        EXPECT_EQ(engine.model.GetParticles().positions, positions) << dt;
        EXPECT_EQ(engine.model.GetParticles().velocities, velocities) << dt;
        EXPECT_EQ(engine.model.GetOrientations().rotations, rotations) << dt;
        EXPECT_EQ(log.Records().size(), 3u) << dt;
        for (const auto& [level, text] : log.Records())
            EXPECT_EQ(level, Log::Warning);
    }
}

TEST(PbdController, ImmovableParticlesAndFrozenOrientations)
{
    ParticleSimulationModel model;
    TimeStepParticleController controller;
    controller.maxSpeed = 1.0f;
    const uint32_t fixed = Plain(model, {0, 0, 0}, 0.0f);
    const uint32_t frozen = Elaston(model, {5, 0, 0}, AxisAngle(0.3f, {0, 0, 1}), 1.0f, {0, 0, 0});
    const uint32_t spinning = Elaston(model, {9, 0, 0});
    model.GetParticles().velocities[fixed] = {3, 0, 0};
    const uint32_t o = model.GetParticles().orientationIndices[frozen];
    const uint32_t s = model.GetParticles().orientationIndices[spinning];
    model.GetOrientations().angularVelocities[o] = {0, 0, 4};
    model.GetOrientations().angularVelocities[s] = {0, 0, 0.5f};
    controller.Step1_Integration(model, 0.1f);
    EXPECT_EQ(model.GetParticles().positions[fixed], (Vector3{0, 0, 0})) << "not integrated";
    // Moved by the client: reported as velocity, never clipped.
    model.GetParticles().positions[fixed] = {10, 0, 0};
    controller.Step3_VelocityUpdate(model, 0.1f);
    EXPECT_FLOAT_EQ(model.GetParticles().velocities[fixed][0], 100.0f);
    EXPECT_EQ(model.GetOrientations().rotations[o], AxisAngle(0.3f, {0, 0, 1}));
    EXPECT_EQ(model.GetOrientations().angularVelocities[o], (Vector3{0, 0, 4}));
    // A small turn about z comes back as its angular velocity.
    EXPECT_NEAR(model.GetOrientations().angularVelocities[s][2], 0.5f, 1e-3f);
    model.GetOrientations().rotations[o] = AxisAngle(1.0f, {1, 0, 0});
    controller.StoreOldState(model);
    EXPECT_EQ(model.GetOrientations().previousRotations[o], AxisAngle(1.0f, {1, 0, 0}));
    EXPECT_EQ(model.GetParticles().previousPositions[fixed], (Vector3{10, 0, 0}));
}

TEST(PbdController, CompliantMultipliersResetOnlyOnTheFirstSweep)
{
    auto run = [](float startLambda, uint32_t sweeps) {
        ParticleSimulationModel model;
        TimeStepParticleController controller;
        controller.positionIterCount = sweeps;
        Plain(model, {0, 0, 0});
        Plain(model, {1, 0, 0});
        const uint32_t slot = model.AddConstraint(ConstraintType_XPBD_Distance, {0, 1, 0, 0}, {2, 0, 0}, sweeps);
        static_cast<PBD::CompliantDistanceConstraint&>(ConstraintAt(model, slot)).m_lambda = startLambda;
        model.GetParticles().positions[1] = {2, 0, 0};
        controller.Step2_PositionConstraintProjection(model);
        return ConstraintAt(model, slot).GetForce();
    };
    EXPECT_EQ(run(5.0f, 3), run(0.0f, 3)) << "a stale multiplier is dropped";
    EXPECT_GT(run(0.0f, 3), run(0.0f, 1)) << "later sweeps accumulate";
    EXPECT_EQ(run(5.0f, 0), 5.0f) << "no sweep, no reset";
}

TEST(PbdController, AnEmptyModelSteps)
{
    ParticleSimulationModel model;
    TimeStepParticleController controller;
    EXPECT_NO_THROW(controller.Step(model, 0.1f));
}

// A rod set mixing PBD and XPBD rods, elastons and shape matching, stepped ten times.
struct Snapshot {
    std::vector<Vector3> positions, velocities, angularVelocities;
    std::vector<Quaternion> rotations;
    bool operator==(const Snapshot&) const = default;
};

void BuildMixedSet(PBD::ParticleSimulationModel& model)
{
    for (uint32_t rod = 0; rod < 40; ++rod) {
        const uint32_t base = model.GetParticles().Size();
        for (uint32_t i = 0; i < 12; ++i) {
            const Vector3 x{float(rod) * 0.1f, 0.05f * float(i * i) * 0.1f, -0.1f * float(i)};
            model.AddParticle(x, {0.01f * float(rod), 0, 0}, i == 0 ? 0.0f : 1.0f, {0, 0, 0}, 0);
        }
        const bool compliant = rod % 2;
        for (uint32_t i = 0; i + 1 < 12; ++i)
            model.AddConstraint(compliant ? ConstraintType_XPBD_StretchShear : ConstraintType_PBD_StretchShear,
                                {base + (i ? i - 1 : 0), base + i, base + i + 1, 0}, {0.9f, 500, 500}, 4);
        for (uint32_t i = 0; i + 2 < 12; ++i) {
            model.AddConstraint(compliant ? ConstraintType_XPBD_BendTwist : ConstraintType_PBD_BendTwist,
                                {base + (i ? i - 1 : 0), base + i, base + i + 1, base + i + 2}, {0.5f, 50, 50}, 4);
            model.AddConstraint(compliant ? ConstraintType_XPBD_Bending : ConstraintType_PBD_Distance,
                                {base + i, base + i + 2, base + i + 1, 0}, {0.3f, 0, 0}, 4);
        }
    }
    for (uint32_t cluster = 0; cluster < 20; ++cluster) {
        const uint32_t base = model.GetParticles().Size();
        const Vector3 corners[4] = {{0, 0, 0}, {0.3f, 0, 0}, {0, 0.3f, 0}, {0, 0, 0.3f}};
        for (uint32_t i = 0; i < 4; ++i) {
            const Vector3 x{corners[i][0] + float(cluster), corners[i][1] + 5, corners[i][2]};
            model.AddOrientedParticle(x, {0, -0.2f * float(i), 0}, 1.0f, {0, 0, 0}, 0, AxisAngle(0.2f * float(i), {0, 1, 0}),
                                      {0.1f, 0, 0.3f}, {1, 1, 1}, false);
        }
        model.AddConstraint(ConstraintType_PBD_ElastonShapeMatching, {base, base + 1, base + 2, base + 3}, {0.6f, 0, 0}, 4);
        model.AddConstraint(ConstraintType_XPBD_ElastonBendTwist, {base, base + 1, 0, 0}, {20, 20, 20}, 4);
        model.AddConstraint(ConstraintType_PBD_ElastonStretchShear, {base + 2, base + 3, base + 2, 0}, {0.7f, 0, 0}, 4);
        model.AddConstraint(ConstraintType_PBD_ShapeMatching, {base, base + 1, base + 2, base + 3}, {0.4f, 0, 0}, 4);
    }
    // Plain bending and compliant distances too, over three-particle chains.
    for (uint32_t chain = 0; chain < 10; ++chain) {
        const uint32_t base = model.GetParticles().Size();
        for (uint32_t i = 0; i < 6; ++i)
            model.AddParticle({float(chain), 8.0f + 0.02f * float(i * i), -0.2f * float(i)}, {0, 0, 0}, i == 0 ? 0.0f : 0.5f,
                              {0, 0, 0}, 0);
        for (uint32_t i = 0; i + 1 < 6; ++i)
            model.AddConstraint(ConstraintType_XPBD_Distance, {base + i, base + i + 1, 0, 0}, {300, 0, 0}, 4);
        for (uint32_t i = 0; i + 2 < 6; ++i)
            model.AddConstraint(ConstraintType_PBD_Bending, {base + i, base + i + 1, base + i + 2, 0}, {0.4f, 0, 0}, 4);
    }
}

Snapshot StepMixedSet(size_t threads, bool parallel)
{
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    const bool wasEnabled = ParallelForEnabled;
    ParallelForEnabled = parallel;
    PBDSolver engine;
    PBD::ParticleSimulationModel& model = engine.model;
    BuildMixedSet(model);
    engine.controller.positionIterCount = 4;
    for (int step = 0; step < 10; ++step) {
        engine.StepPositions(1.0f / 30.0f);
        engine.PrepareVelocitySolve(1.0f / 30.0f);
        engine.SolveVelocities();
    }
    ParallelForEnabled = wasEnabled;
    return {model.GetParticles().positions, model.GetParticles().velocities, model.GetOrientations().angularVelocities,
            model.GetOrientations().rotations};
}

TEST(PbdController, ResultsDoNotDependOnTheThreadCount)
{
    const Snapshot serial = StepMixedSet(1, false);
    float motion = 0;
    for (const Vector3& v : serial.velocities)
        motion += std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
    ASSERT_GT(motion, 0.1f) << "the set is in motion";
    for (const size_t threads : {1u, 2u, 8u})
        EXPECT_TRUE(StepMixedSet(threads, true) == serial) << threads << " threads";
}

// The sweeps as the constraint objects take them, one after the other, group by group.
void ProjectThroughObjects(PBD::ParticleSimulationModel& model, uint32_t sweeps)
{
    model.UpdateConstraintGroups();
    for (uint32_t sweep = 0; sweep < sweeps; ++sweep)
        for (const auto& group : model.GetConstraintGroups())
            for (const uint32_t id : group) {
                PBD::Constraint& c = *model.GetConstraints()[id];
                if (sweep == 0)
                    c.ResetLambda();
                c.updateConstraint(model);
                c.solvePositionConstraint(model);
            }
}

// The engine projects the common constraint types from flat copies; projected instead through each
// constraint's own object, group by group, the same set must come out bit for bit the same, the
// compliant forms' multipliers included.
TEST(PbdController, FlatProjectionsGiveTheConstraintObjectsOwnResults)
{
    const auto build = [](PBD::ParticleSimulationModel& model) {
        BuildMixedSet(model);
        // Out of the rest shape, so that every constraint has something to correct.
        auto& x = model.GetParticles().positions;
        for (size_t i = 0; i < x.size(); ++i)
            for (int k = 0; k < 3; ++k)
                x[i][k] += 0.03f * std::sin(float(3 * i + k));
        auto& q = model.GetOrientations().rotations;
        for (size_t i = 0; i < q.size(); ++i)
            q[i] = AxisAngle(0.05f * float(i % 7), {0, 0, 1});
    };
    ParticleSimulationModel flat, objects;
    build(flat);
    build(objects);
    TimeStepParticleController controller;
    controller.positionIterCount = 3;
    for (int step = 0; step < 2; ++step) {
        controller.Step2_PositionConstraintProjection(flat);
        ProjectThroughObjects(objects, controller.positionIterCount);
    }
    EXPECT_TRUE(flat.GetParticles().positions == objects.GetParticles().positions);
    EXPECT_TRUE(flat.GetOrientations().rotations == objects.GetOrientations().rotations);
    size_t strained = 0;
    for (uint32_t id = 0; id < flat.GetConstraints().size(); ++id) {
        EXPECT_EQ(flat.GetConstraints()[id]->GetForce(), objects.GetConstraints()[id]->GetForce()) << id;
        strained += objects.GetConstraints()[id]->GetForce() != 0.0f;
    }
    EXPECT_GT(strained, 100u) << "the compliant constraints were strained";
    // A stiffness changed through the engine reaches the copies: with none left, the first rod (plain
    // constraints only) keeps a particle where it was pushed, and its other particles stay.
    PBDSolver engine;
    BuildMixedSet(engine.model);
    engine.controller.positionIterCount = 3;
    engine.controller.Step2_PositionConstraintProjection(engine.model);
    Zelk_ConstraintDescription d{};
    for (uint32_t id = 0; id < engine.model.GetConstraints().size(); ++id)
        ASSERT_TRUE(engine.SetDescription(id, d, ConstraintInformation_Stiffness));
    engine.model.GetParticles().positions[5][0] += 0.5f;
    const std::vector<Vector3> pushed(engine.model.GetParticles().positions.begin(), engine.model.GetParticles().positions.begin() + 12);
    engine.controller.Step2_PositionConstraintProjection(engine.model);
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(engine.model.GetParticles().positions[i], pushed[i]) << i;
}

// The compliant forms' multipliers live in the projection's columns between steps: what a
// constraint reports must not change when the columns are built again before the next step (a
// constraint removed, a value changed, one no longer copied), nor when a step has no sweeps.
TEST(PbdController, MultipliersSurviveARebuildOfTheFlatCopy)
{
    const struct {
        const char* change;
        void (*apply)(ParticleSimulationModel&, uint32_t removed, uint32_t moved);
    } cases[] = {
        {"a constraint removed",
         [](ParticleSimulationModel& m, uint32_t removed, uint32_t) { m.RemoveConstraint(removed); }},
        {"values changed", [](ParticleSimulationModel& m, uint32_t, uint32_t) { m.ConstraintValuesChanged(); }},
        // Naming a particle twice, it is projected through its object from now on.
        {"no longer copied",
         [](ParticleSimulationModel& m, uint32_t, uint32_t moved) {
             ConstraintAt(m, moved).m_bodies[1] = ConstraintAt(m, moved).m_bodies[0];
             m.ConstraintValuesChanged();
         }},
    };
    for (const auto& c : cases) {
        PBDSolver engine;
        ParticleSimulationModel& model = engine.model;
        BuildMixedSet(model);
        engine.controller.positionIterCount = 3;
        engine.StepPositions(1.0f / 30.0f);
        std::vector<float> before;
        for (const auto& constraint : model.GetConstraints())
            before.push_back(constraint->GetForce());
        // A strained compliant bending, and the first compliant stretch-shear.
        uint32_t moved = 0, removed = 0;
        while (model.GetConstraints()[moved]->GetType() != ConstraintType_XPBD_Bending || before[moved] == 0.0f)
            ++moved;
        while (model.GetConstraints()[removed]->GetType() != ConstraintType_XPBD_StretchShear)
            ++removed;
        c.apply(model, removed, moved);
        engine.PrepareVelocitySolve(1.0f / 30.0f);
        engine.controller.positionIterCount = 0;
        engine.StepPositions(1.0f / 30.0f);
        size_t compared = 0;
        for (uint32_t id = 0; id < model.GetConstraints().size(); ++id)
            if (model.ValidConstraintIds().IsValid(id)) {
                EXPECT_EQ(model.GetConstraints()[id]->GetForce(), before[id]) << c.change << ", constraint " << id;
                compared += before[id] != 0.0f;
            }
        EXPECT_GT(compared, 100u) << c.change;
        // After a step with sweeps, each reports what this step accumulated: the one projected
        // through its object its own m_lambda.
        engine.controller.positionIterCount = 3;
        engine.StepPositions(1.0f / 30.0f);
        const auto& bending = static_cast<const PBD::CompliantBendingConstraint&>(ConstraintAt(model, moved));
        if (bending.m_bodies[1] == bending.m_bodies[0]) {
            EXPECT_EQ(bending.GetForce(), bending.m_lambda) << c.change;
        }
    }
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing

namespace Tavrin::Zelk::Testing {
namespace {

// Bytes, not values: == takes -0 for +0, and a loop that writes an untouched -0 back as +0 has
// changed the result.
template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Rods of every flat kind, with what a projection loop must treat exactly as the objects do:
// immovable neighbours, collapsed segments, frozen orientations, quaternions of the opposite sign,
// an immovable particle and a frozen rotation at -0, constraints that name a particle twice.
// objectKinds: with the constraints that name a particle twice, which the engine projects through
// their objects; without them every constraint is copied, and the copy runs rod by rod.
void BuildEdgeSet(PBD::ParticleSimulationModel& model, bool objectKinds)
{
    const int32_t kinds[4][2] = {{ConstraintType_PBD_StretchShear, ConstraintType_PBD_BendTwist},
                                 {ConstraintType_XPBD_StretchShear, ConstraintType_XPBD_BendTwist},
                                 {ConstraintType_PBD_Distance, ConstraintType_PBD_Bending},
                                 {ConstraintType_XPBD_Distance, ConstraintType_XPBD_Bending}};
    const Vector3 stiffness[4][2] = {{{0.9f, 0, 0}, {0.5f, 0, 0}},
                                     {{500, 300, 800}, {50, 50, 80}},  // bend-twist: two components alike, the third not
                                     {{0.8f, 0, 0}, {0.4f, 0, 0}},
                                     {{300, 0, 0}, {30, 0, 0}}};
    constexpr uint32_t kPerRod = 14;
    for (uint32_t rod = 0; rod < 44; ++rod) {
        const uint32_t kind = rod % 4, variant = rod / 4 % 5;
        const uint32_t base = model.GetParticles().Size();
        for (uint32_t i = 0; i < kPerRod; ++i) {
            const float t = float(i);
            const Vector3 x{0.1f * float(rod) + 0.02f * std::sin(t), 0.03f * std::cos(1.3f * t), -0.1f * t};
            const bool immovable = i == 0 || (variant == 1 && i < 3);
            model.AddParticle(x, {0.02f * std::sin(float(rod + i)), 0, 0}, immovable ? 0.0f : 1.0f + 0.1f * t,
                              {0, 0, 0}, 0);
        }
        // Some rods walked from the tip: a segment's second particle, and a bend-twist's second
        // orientation, then come before its first.
        const bool fromTip = variant == 4;
        for (uint32_t i = 0; i + 1 < kPerRod; ++i) {
            const uint32_t before = base + (i ? i - 1 : 0), after = base + std::min(i + 2, kPerRod - 1);
            if (kind < 2 && fromTip)
                model.AddConstraint(kinds[kind][0], {after, base + i + 1, base + i, 0}, stiffness[kind][0], 4);
            else if (kind < 2)
                model.AddConstraint(kinds[kind][0], {before, base + i, base + i + 1, 0}, stiffness[kind][0], 4);
            else
                model.AddConstraint(kinds[kind][0], {base + i, base + i + 1, 0, 0}, stiffness[kind][0], 4);
        }
        for (uint32_t i = 0; i + 2 < kPerRod; ++i) {
            const uint32_t before = base + (i ? i - 1 : 0), after = base + std::min(i + 3, kPerRod - 1);
            if (kind < 2 && fromTip)
                model.AddConstraint(kinds[kind][1], {after, base + i + 2, base + i + 1, base + i}, stiffness[kind][1], 4);
            else if (kind < 2)
                model.AddConstraint(kinds[kind][1], {before, base + i, base + i + 1, base + i + 2}, stiffness[kind][1], 4);
            else
                model.AddConstraint(kinds[kind][1], {base + i, base + i + 1, base + i + 2, 0}, stiffness[kind][1], 4);
        }
        if (objectKinds && kind >= 2 && variant == 3) {
            model.AddConstraint(kinds[kind][0], {base + 4, base + 4, 0, 0}, stiffness[kind][0], 4);
            model.AddConstraint(kinds[kind][1], {base + 6, base + 7, base + 6, 0}, stiffness[kind][1], 4);
        }
        // A segment from a particle to itself: its two moves land on one particle, the second
        // seeing the first. On every such rod, so that they fill batches of their own group.
        if (objectKinds && kind < 2)
            model.AddConstraint(kinds[kind][0], {base + 8, base + 9, base + 9, 0}, stiffness[kind][0], 4);
        PBD::ParticleArrays& p = model.GetParticles();
        // Out of the rest shape, so that every constraint has something to correct.
        for (uint32_t i = 1; i < kPerRod; ++i)
            p.positions[base + i][0] += 0.04f * std::sin(float(7 * i + rod));
        if (variant == 2)
            p.positions[base + 6] = p.positions[base + 5];
        if (variant == 3)
            p.positions[base] = p.previousPositions[base] = {-0.0f, -0.0f, -0.0f};
    }
    PBD::OrientationArrays& o = model.GetOrientations();
    for (uint32_t i = 0; i < o.Size(); ++i) {
        Quaternion& q = o.rotations[i];
        if (i % 9 == 4)
            o.invInertias[i] = 0.0f;
        if (i % 11 == 3) {
            o.invInertias[i] = 0.0f;
            q = o.previousRotations[i] = {-0.0f, -0.0f, -0.0f, 1.0f};
        } else if (i % 5 == 2) {
            for (float& c : q)
                c = -c;
        } else {
            q = Multiply(q, AxisAngle(0.3f * std::sin(float(i)), {0.6f, 0, 0.8f}));
        }
    }
}

// The step as the constraint objects take it, one after the other, group by group.
void StepThroughObjects(PBDSolver& engine, float dt)
{
    PBD::ParticleSimulationModel& model = engine.model;
    TimeStepParticleController& controller = engine.controller;
    controller.Step1_Integration(model, dt);
    ProjectThroughObjects(model, controller.positionIterCount);
    controller.Step3_VelocityUpdate(model, dt);
    controller.StoreOldState(model);
    for (const auto& group : model.GetConstraintGroups())
        for (const uint32_t id : group)
            model.GetConstraints()[id]->updateConstraint(model);
    for (uint32_t pass = 0; pass < controller.velocityIterCount; ++pass)
        for (const auto& group : model.GetConstraintGroups())
            for (const uint32_t id : group)
                model.GetConstraints()[id]->solveVelocityConstraint(model);
}

// Masses and inertias changed by the client between steps.
void Reweigh(PBD::ParticleSimulationModel& model)
{
    PBD::ParticleArrays& p = model.GetParticles();
    for (uint32_t i = 0; i < p.Size(); i += 13)
        p.invMasses[i] = p.invMasses[i] == 0.0f ? 0.5f : 0.0f;
    for (uint32_t i = 5; i < p.Size(); i += 17)
        p.invMasses[i] *= 3.0f;
    PBD::OrientationArrays& o = model.GetOrientations();
    for (uint32_t i = 0; i < o.Size(); i += 7)
        o.invInertias[i] = o.invInertias[i] == 0.0f ? 2.0f : 0.0f;
}

// The flat loops against the objects over whole steps, on one thread and on several, through each
// build of the lane kernels this processor runs and through none: every particle and rotation, their
// previous states and velocities, and the multipliers, byte for byte.
void ExpectFlatStepsAsTheObjects(bool objectKinds)
{
    SCOPED_TRACE(objectKinds ? "with constraints kept in their objects" : "every constraint copied");
    // Six steps of the edge set, the masses changed before the fourth.
    const auto run = [objectKinds](PBDSolver& engine, bool throughObjects) {
        constexpr float dt = 1.0f / 30.0f;
        BuildEdgeSet(engine.model, objectKinds);
        engine.controller.positionIterCount = 4;
        engine.controller.maxSpeed = 50.0f;
        for (int step = 0; step < 6; ++step) {
            if (step == 3)
                Reweigh(engine.model);
            if (throughObjects) {
                StepThroughObjects(engine, dt);
            } else {
                engine.StepPositions(dt);
                engine.PrepareVelocitySolve(dt);
                engine.SolveVelocities();
            }
        }
    };
    PBDSolver objects;
    run(objects, true);
    const PBD::ParticleArrays& expected = objects.model.GetParticles();
    const PBD::OrientationArrays& expectedO = objects.model.GetOrientations();
    ASSERT_TRUE(std::signbit(expected.positions[12 * 14 + 3 * 14][0])) << "the -0 root is still -0";
    float motion = 0.0f;
    for (const Vector3& v : expected.velocities)
        motion += std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
    ASSERT_GT(motion, 1.0f) << "the set moves";
    struct Build {
        const char* name;
        const PBD::FlatLanes::LaneKernels* kernels;
    };
    std::vector<Build> builds{{"none", nullptr}};
    if (PBD::FlatLanes::SseLaneKernels())
        builds.push_back({"SSE", PBD::FlatLanes::SseLaneKernels()});
    if (PBD::FlatLanes::AvxLaneKernels() && PBD::FlatLanes::ChosenLaneKernels() == PBD::FlatLanes::AvxLaneKernels())
        builds.push_back({"AVX", PBD::FlatLanes::AvxLaneKernels()});
    for (const Build& build : builds) {
        for (const size_t threads : {1u, 8u}) {
            SCOPED_TRACE(build.name);
            PBD::FlatLanes::ChooseLaneKernelsForTesting(build.kernels, true);
            tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
            PBDSolver flat;
            run(flat, false);
            const PBD::ParticleArrays& p = flat.model.GetParticles();
            const PBD::OrientationArrays& o = flat.model.GetOrientations();
            EXPECT_TRUE(SameBytes(p.positions, expected.positions)) << threads << " threads";
            EXPECT_TRUE(SameBytes(p.previousPositions, expected.previousPositions)) << threads << " threads";
            EXPECT_TRUE(SameBytes(p.velocities, expected.velocities)) << threads << " threads";
            EXPECT_TRUE(SameBytes(o.rotations, expectedO.rotations)) << threads << " threads";
            EXPECT_TRUE(SameBytes(o.previousRotations, expectedO.previousRotations)) << threads << " threads";
            EXPECT_TRUE(SameBytes(o.angularVelocities, expectedO.angularVelocities)) << threads << " threads";
            std::vector<float> forces, expectedForces;
            for (uint32_t id = 0; id < flat.model.GetConstraints().size(); ++id) {
                forces.push_back(flat.model.GetConstraints()[id]->GetForce());
                expectedForces.push_back(objects.model.GetConstraints()[id]->GetForce());
            }
            EXPECT_TRUE(SameBytes(forces, expectedForces)) << threads << " threads";
            PBD::FlatLanes::ChooseLaneKernelsForTesting(nullptr, false);
        }
    }
}

TEST(PbdController, FlatStepsGiveTheObjectsStepsByteForByte)
{
    ExpectFlatStepsAsTheObjects(true);
    ExpectFlatStepsAsTheObjects(false);
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing

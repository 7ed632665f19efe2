// The oscillator over hairs rebuilt from their rest shape at every step, as the stack hands them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "hair/mapaccess.h"
#include "python/simulation/oscillator.h"
#include "python/simulation/tests/forwardinghair.h"
#include "core/definitions/operatordefinitions.h"
#include "python/simulation/tests/simulationtesting.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace SimulationTesting;

// Step multiplies this by the step index to get the time, so index 3 is at 0.125.
constexpr float kOscillatorStep = 1.0f / 24.0f;

// Vertical strands of five points, the i-th rooted at (2 i, 0, 0) plus a sideways shift.
std::vector<std::vector<Vector3>> RestStrands(int32_t count, float shiftX = 0.0f)
{
    // The points run from z 0 to z 4, one apart, so strand i has its tip at (2 i + shiftX, 0, 4).
    // The checks below take these positions as the unbent shape.
    std::vector<std::vector<Vector3>> strands;
    for (int32_t i = 0; i < count; ++i)
        strands.push_back(StraightLine(Vector3(2.0f * static_cast<float>(i) + shiftX, 0, 0), Vector3(0, 0, 1), 5));
    return strands;
}

// Points come back strand after strand, as MakeStrands lays them out: with five points each, point
// j of strand i is at 5 i + j, so 4 and 14 are the tips of strands 0 and 2.
std::vector<Vector3> PointsOf(const IHair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetVertices(0, hair.GetVertexCount(), points.data(), HairSpace::Object);
    return points;
}

// Asks for the point count first and then reads the point at count - 1. The strand needs at least
// one point, or that index would be -1.
Vector3 TipOf(const IHair& hair, int32_t strand)
{
    int32_t count = 0;
    hair.GetStrandPointCounts(strand, 1, &count);
    Vector3 tip;
    hair.GetStrandPoints(strand, count - 1, 1, &tip, HairSpace::Object);
    return tip;
}

// Steps with a fresh rest hair each time: shift(step) moves the roots sideways.
struct OscillatorRun {
    // Outlives the hairs, so the motion passes from one step to the next through its strand
    // states, while the hair starts again at rest.
    Oscillator oscillator;
    int32_t strandCount = 1;
    std::function<void(Hair&)> prepare;
    // The result of the latest step; the next Step destroys it, so points to compare later must be
    // copied out first.
    std::unique_ptr<Hair> hair;

    // The time comes from the index and the step together: with a step of 0 it is 0 whatever the
    // index.
    bool Step(int32_t index, float shiftX, float step = kOscillatorStep)
    {
        hair = MakeStrands(RestStrands(strandCount, shiftX));
        // Needed at each step, since hidden strands, ids or groups set on the previous hair went
        // away with it.
        if (prepare)
            prepare(*hair);
        return oscillator.Simulate(*hair, Matrix34::Identity(), step, static_cast<float>(index) * step);
    }
};

TEST(Oscillator, TheFirstStepMovesNothingAndANegativeStepChangesNothing)
{
    OscillatorRun run;
    run.strandCount = 3;
    ASSERT_TRUE(run.Step(0, 0.0f));
    EXPECT_EQ(PointsOf(*run.hair), PointsOf(*MakeStrands(RestStrands(3))));
    ASSERT_TRUE(run.Step(1, 0.5f));
    // A copy, so the comparison at the end is with the offsets as they were before the refused
    // step.
    const std::vector<Oscillator::StrandState> states = run.oscillator.GetStrandStates();
    // The roots are put at 0.9 instead of 0.5, so that a step that did run would show in the
    // points and in the offsets.
    run.hair = MakeStrands(RestStrands(3, 0.9f));
    EXPECT_FALSE(run.oscillator.Simulate(*run.hair, Matrix34::Identity(), -kOscillatorStep, 0.0f));
    EXPECT_EQ(PointsOf(*run.hair), PointsOf(*MakeStrands(RestStrands(3, 0.9f))));
    for (size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(run.oscillator.GetStrandStates()[i].offset, states[i].offset);
}

TEST(Oscillator, ARepeatedTimeGivesTheSameShape)
{
    OscillatorRun run;
    run.Step(0, 0.0f);
    run.Step(1, 0.3f);
    run.Step(2, 0.6f);
    // A step of 0 makes the time 0 in both calls. The roots stay at 0.6 too, so nothing may
    // advance the offset between them.
    run.Step(3, 0.6f, 0.0f);
    const std::vector<Vector3> first = PointsOf(*run.hair);
    run.Step(3, 0.6f, 0.0f);
    EXPECT_EQ(PointsOf(*run.hair), first);
    // Guards the equality above: two hairs left at rest would also be equal.
    EXPECT_NE(first, PointsOf(*MakeStrands(RestStrands(1, 0.6f))));
}

TEST(Oscillator, ARootMovingSidewaysLagsSwingsBackAndSettles)
{
    OscillatorRun run;
    // The swing should have an angular frequency of sqrt(4) = 2, so a half period of about 1.57,
    // or some 79 steps of 0.02.
    run.oscillator.SetValue(Oscillator::Stiffness, 4.0f);
    run.oscillator.SetValue(Oscillator::Damping, 0.0f);
    run.oscillator.SetValue(Oscillator::Inertia, 0.5f);
    run.oscillator.SetValue(Oscillator::IterationCount, 40);
    const float step = 0.02f;
    run.Step(0, 0.0f, step);
    // The root moves by 0.2, so at inertia 0.5 the offset starts near -0.1; the tolerance leaves
    // room for what the iterations already change in this step.
    run.Step(1, 0.2f, step);
    // The offset starts at inertia times the motion, against it; the tip bends back.
    EXPECT_NEAR(run.oscillator.GetStrandStates()[0].offset.x(), -0.1f, 0.01f);
    EXPECT_LT(TipOf(*run.hair, 0).x(), 0.2f - 0.05f);
    // Every segment keeps its length at amount 1.
    const std::vector<Vector3> points = PointsOf(*run.hair);
    for (size_t j = 1; j < points.size(); ++j)
        EXPECT_NEAR((points[j] - points[j - 1]).Length(), 1.0f, 1e-5f);
    // The bend grows along the strand: the last segment turns by the offset's length, towards it.
    const Vector3 last = points[4] - points[3];
    const float offsetLength = run.oscillator.GetStrandStates()[0].offset.Length();
    // The strand rests along +z and the offset points to -x, so x is negated to make the angle
    // positive. An offset of length 0.1 means the last segment is turned by 0.1 radians.
    EXPECT_NEAR(std::atan2(-last.x(), last.z()), offsetLength, 1e-4f);

    // Undamped, the offset swings with an angular frequency of about the root of the stiffness.
    std::vector<float> crossings;
    float previous = run.oscillator.GetStrandStates()[0].offset.x();
    for (int32_t k = 2; k < 400; ++k) {
        run.Step(k, 0.2f, step);
        const float x = run.oscillator.GetStrandStates()[0].offset.x();
        // A change of sign between two steps counts as a crossing, timed at the later step, so
        // each time is late by at most one step of 0.02.
        if ((x > 0.0f) != (previous > 0.0f))
            crossings.push_back(static_cast<float>(k) * step);
        previous = x;
    }
    // Has to stop the test here: front, back and the division by size - 1 below need at least two
    // crossings.
    ASSERT_GE(crossings.size(), 4u);
    // n crossings enclose n - 1 half periods; averaging over them spreads the error of the
    // step-sized timing.
    const float halfPeriod = (crossings.back() - crossings.front()) / static_cast<float>(crossings.size() - 1);
    EXPECT_NEAR(3.14159265f / halfPeriod, 2.0f, 0.1f);

    // Damped, it settles.
    run.oscillator.SetValue(Oscillator::Damping, 1.0f);
    // The index goes on from 400, so time continues without a jump. The 800 steps cover 16 units
    // of time.
    for (int32_t k = 400; k < 1200; ++k)
        run.Step(k, 0.2f, step);
    EXPECT_LT(run.oscillator.GetStrandStates()[0].offset.Length(), 1e-3f);
    EXPECT_NEAR(TipOf(*run.hair, 0).x(), 0.2f, 1e-3f);
}

TEST(Oscillator, AmountAndIterationsShapeTheResult)
{
    struct Case {
        const char* name;
        float amount;
        int32_t iterations;
    };
    // The first case runs the iterations but hides their effect, the second shows the offset
    // without any iterations.
    for (const Case& c : {Case{"amount 0", 0.0f, 4}, Case{"no iterations", 1.0f, 0}}) {
        SCOPED_TRACE(c.name);
        OscillatorRun run;
        run.oscillator.SetValue(Oscillator::Amount, c.amount);
        run.oscillator.SetValue(Oscillator::IterationCount, c.iterations);
        run.oscillator.SetValue(Oscillator::Inertia, 0.5f);
        run.Step(0, 0.0f);
        run.Step(1, 0.4f);
        run.Step(2, 0.4f);
        run.Step(3, 0.4f);
        // Only step 1 moves the root, by 0.4, so the inertia term adds -0.5 * 0.4 = -0.2 once and
        // steps 2 and 3 add nothing.
        const Vector3 offset = run.oscillator.GetStrandStates()[0].offset;
        if (c.amount == 0.0f) {
            EXPECT_EQ(PointsOf(*run.hair), PointsOf(*MakeStrands(RestStrands(1, 0.4f))));
            // The points are at rest, yet the offset has left -0.2: the amount scales what is
            // written to the hair, while the state goes on swinging.
            EXPECT_NE(offset.x(), -0.2f);
            EXPECT_LT(offset.x(), 0.0f);
        } else {
            // Only the inertia term: the offset neither springs back nor decays.
            EXPECT_FLOAT_EQ(offset.x(), -0.2f);
            // The inertia term shifts the offset directly and leaves the velocity at zero.
            EXPECT_EQ(run.oscillator.GetStrandStates()[0].velocity, Vector3(0.0f));
        }
    }
}

// The same world motion given through an object transform (turned, scaled by 2 and moved) bends
// the strands as it does in world space.
TEST(Oscillator, ABendFollowsTheObjectTransform)
{
    const Matrix34 turn = Matrix34::RotationX(0.7f) * Matrix34::RotationZ(0.4f);
    // Each column is a turned axis of length 2, so a segment of length 1 in the world has length
    // 0.5 in object space.
    const Matrix34 objectToWorld = Matrix34::FromColumns(Geometry::TransformVector(turn, Vector3(2, 0, 0)),
                                                         Geometry::TransformVector(turn, Vector3(0, 2, 0)),
                                                         Geometry::TransformVector(turn, Vector3(0, 0, 2)), Vector3(1, 2, 3));
    const Matrix34 worldToObject = Geometry::Inverse(objectToWorld);
    Oscillator inWorld, inObject;
    for (Oscillator* oscillator : {&inWorld, &inObject}) {
        // Both get the same gravity vector, although one works through a turned object: gravity is
        // given in world space.
        oscillator->SetValue(Oscillator::Inertia, 0.5f);
        oscillator->SetValue(Oscillator::Gravity, Vector3(0.0f, -3.0f, 0.0f));
    }
    // The roots move by 0.4, 0.3, 0 and -0.2, which covers speeding up, standing still and turning
    // back.
    const float shifts[] = {0.0f, 0.4f, 0.7f, 0.7f, 0.5f};
    for (int32_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const std::vector<std::vector<Vector3>> world = RestStrands(2, shifts[k]);
        std::vector<std::vector<Vector3>> object = world;
        for (std::vector<Vector3>& strand : object)
            for (Vector3& p : strand)
                p = Geometry::TransformPoint(worldToObject, p);
        auto worldHair = MakeStrands(world), objectHair = MakeStrands(object);
        const float time = static_cast<float>(k) * kOscillatorStep;
        ASSERT_TRUE(inWorld.Simulate(*worldHair, Matrix34::Identity(), kOscillatorStep, time));
        ASSERT_TRUE(inObject.Simulate(*objectHair, objectToWorld, kOscillatorStep, time));
        const std::vector<Vector3> expected = PointsOf(*worldHair), got = PointsOf(*objectHair);
        ASSERT_EQ(got.size(), expected.size());
        // The object result is taken back to world space before comparing, so the tolerance is in
        // world units.
        for (size_t j = 0; j < got.size(); ++j)
            EXPECT_NEAR(Geometry::Distance(Geometry::TransformPoint(objectToWorld, got[j]), expected[j]), 0.0f, 1e-4f) << j;
        // The first step bends nothing, so from the second one the tip must be clearly off its
        // rest position; otherwise two straight hairs would pass the comparison above.
        if (k >= 1) {
            EXPECT_GT(Geometry::Distance(expected[4], world[0][4]), 0.05f);
        }
    }
}

// Amounts between 0 and 1 blend the bent strand with the rest shape; a time scale stretches the step.
TEST(Oscillator, PartialAmountsBlendAndTheTimeScaleStretchesTheStep)
{
    // Each call starts with a new oscillator, so the runs share no state and differ in the three
    // arguments alone.
    const auto run = [](float amount, float timeScale, float step) {
        OscillatorRun r;
        r.strandCount = 2;
        r.oscillator.SetValue(Oscillator::Amount, amount);
        r.oscillator.SetValue(Oscillator::TimeScale, timeScale);
        r.oscillator.SetValue(Oscillator::Inertia, 0.5f);
        r.oscillator.SetValue(Oscillator::Stiffness, 30.0f);
        const float shifts[] = {0.0f, 0.4f, 0.4f, 0.4f};
        for (int32_t k = 0; k < 4; ++k)
            r.Step(k, shifts[k], step);
        return PointsOf(*r.hair);
    };
    const std::vector<Vector3> full = run(1.0f, 1.0f, kOscillatorStep);
    const std::vector<Vector3> rest = PointsOf(*MakeStrands(RestStrands(2, 0.4f)));
    const std::vector<Vector3> partial = run(0.3f, 1.0f, kOscillatorStep);
    // The blend is linear per point: a point that the full bend moves by 0.1 is moved by 0.03 at
    // amount 0.3.
    for (size_t j = 0; j < full.size(); ++j)
        EXPECT_NEAR(Geometry::Distance(partial[j], 0.3f * full[j] + 0.7f * rest[j]), 0.0f, 1e-5f) << j;
    EXPECT_GT(Geometry::Distance(full[4], rest[4]), 0.05f);

    // The times passed in differ too, 0.25 against 0.125 at the last step, yet the shapes must
    // agree: the step times the scale counts, not the time itself.
    const std::vector<Vector3> doubled = run(1.0f, 1.0f, 2.0f * kOscillatorStep);
    const std::vector<Vector3> scaled = run(1.0f, 2.0f, kOscillatorStep);
    for (size_t j = 0; j < full.size(); ++j)
        EXPECT_NEAR(Geometry::Distance(scaled[j], doubled[j]), 0.0f, 1e-5f) << j;
    // Without this the comparison would also pass if neither the step nor the scale had any
    // effect.
    EXPECT_GT(Geometry::Distance(doubled[4], full[4]), 0.01f);
}

// A strand that turns keeps the length of its offset, turned perpendicular to it; the part along
// the strand is dropped when nothing else is left.
TEST(Oscillator, AnOffsetTurnsPerpendicularToTheStrand)
{
    Oscillator oscillator;
    oscillator.SetValue(Oscillator::Inertia, 0.5f);
    // With no iterations there is no spring or damping, so changes of the offset come from the
    // inertia term and from the turning of the strand.
    oscillator.SetValue(Oscillator::IterationCount, 0);
    const auto step = [&](const Vector3& root, const Vector3& direction, int32_t k) {
        auto hair = MakeStrands({StraightLine(root, direction, 5)});
        // EXPECT instead of ASSERT, because a fatal check can't be used in a function that returns
        // a value.
        EXPECT_TRUE(oscillator.Simulate(*hair, Matrix34::Identity(), kOscillatorStep, static_cast<float>(k) * kOscillatorStep));
        return hair;
    };
    step(Vector3(0.0f), Vector3(0, 0, 1), 0);
    step(Vector3(0.4f, 0.0f, 0.0f), Vector3(0, 0, 1), 1);
    EXPECT_NEAR(Geometry::Distance(oscillator.GetStrandStates()[0].offset, Vector3(-0.2f, 0.0f, 0.0f)), 0.0f, 1e-6f);

    // The offset of -0.2 is in place now. Without inertia the turns below add nothing to it,
    // although they move the tip.
    oscillator.SetValue(Oscillator::Inertia, 0.0f);
    const float h = std::sqrt(0.5f);
    // A turn by 45 degrees. Taking the part along (h, 0, h) out of (-0.2, 0, 0) leaves (-0.1, 0,
    // 0.1), of length 0.141; stretched back to 0.2 that is (-0.141, 0, 0.141).
    step(Vector3(0.4f, 0.0f, 0.0f), Vector3(h, 0.0f, h), 2);
    EXPECT_NEAR(Geometry::Distance(oscillator.GetStrandStates()[0].offset, Vector3(-0.2f * h, 0.0f, 0.2f * h)), 0.0f, 1e-5f);

    // The strand now points exactly along the offset, so no perpendicular part is left that could
    // be stretched back to 0.2, and the offset goes to zero.
    const Vector3 along(-h, 0.0f, h);
    auto hair = step(Vector3(0.4f, 0.0f, 0.0f), along, 3);
    EXPECT_LT(oscillator.GetStrandStates()[0].offset.Length(), 1e-4f);
    EXPECT_EQ(PointsOf(*hair), StraightLine(Vector3(0.4f, 0.0f, 0.0f), along, 5));
}

TEST(Oscillator, SkippedStrandsKeepTheirPointsAndState)
{
    struct Case {
        const char* name;
        std::function<void(Hair&)> prepare;
        std::function<void(Oscillator&)> configure;
    };
    // Static, so that the lambdas can use it and take its address without capturing it.
    static const int32_t skipped = 1;
    const Case cases[] = {
        {"hidden", [](Hair& hair) { hair.SetHiddenStrandIds(&skipped, 1); }, nullptr},
        {"frozen", [](Hair& hair) { hair.SetFrozenStrandIds(&skipped, 1); }, nullptr},
        {"hidden by id",
         [](Hair& hair) {
             // The ids differ from the indices on purpose: 11 names strand 1, and there is no
             // strand with index 11.
             hair.SetUsesStrandIds(true);
             const int32_t ids[3] = {10, 11, 12};
             hair.SetStrandIds(0, 3, ids);
             const int32_t hidden = 11;
             hair.SetHiddenStrandIds(&hidden, 1);
         },
         nullptr},
        {"other group",
         [](Hair& hair) {
             // The pattern "1" takes strands 0 and 2 and leaves out strand 1, so the checks below
             // fit this case as well.
             hair.SetUsesStrandGroups(true);
             const int32_t groups[3] = {1, 2, 1};
             hair.SetStrandGroups(0, 3, groups);
         },
         [](Oscillator& oscillator) { oscillator.SetValue(Oscillator::StrandGroupPattern, L"1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OscillatorRun run;
        run.strandCount = 3;
        run.prepare = c.prepare;
        // An empty std::function throws when called, and the first three cases leave it empty.
        if (c.configure)
            c.configure(run.oscillator);
        run.Step(0, 0.0f);
        run.Step(1, 0.5f);
        const std::vector<Vector3> rest = PointsOf(*MakeStrands(RestStrands(3, 0.5f)));
        const std::vector<Vector3> points = PointsOf(*run.hair);
        // Points 5 to 9 belong to strand 1, which must stay at the new rest position rather than
        // the previous one.
        EXPECT_EQ(std::vector<Vector3>(points.begin() + 5, points.begin() + 10),
                  std::vector<Vector3>(rest.begin() + 5, rest.begin() + 10));
        EXPECT_NE(points[4], rest[4]);
        EXPECT_NE(points[14], rest[14]);
        EXPECT_EQ(run.oscillator.GetStrandStates()[1].offset, Vector3(0.0f));
        // This is the tip from the first step, at shift 0. Had the second step updated the state,
        // x would be 2.5.
        EXPECT_EQ(run.oscillator.GetStrandStates()[1].tipPosition, Vector3(2, 0, 4));
    }
}

TEST(Oscillator, OnePointStrandsAreSkipped)
{
    // The strands have different lengths, so the second one starts at vertex 1.
    auto hair = MakeStrands({{Vector3(0.0f)}, StraightLine(Vector3(0.0f), Vector3(0, 0, 1), 3)});
    Oscillator oscillator;
    oscillator.Simulate(*hair, Matrix34::Identity(), kOscillatorStep, 0.0f);
    hair = MakeStrands({{Vector3(1, 0, 0)}, StraightLine(Vector3(1, 0, 0), Vector3(0, 0, 1), 3)});
    EXPECT_TRUE(oscillator.Simulate(*hair, Matrix34::Identity(), kOscillatorStep, kOscillatorStep));
    Vector3 single;
    hair->GetStrandPoints(0, 0, 1, &single, HairSpace::Object);
    EXPECT_EQ(single, Vector3(1, 0, 0));
    // The one-point strand still has a state entry, which keeps the index of the strand after it.
    EXPECT_EQ(oscillator.GetStrandStates()[0].offset, Vector3(0.0f));
    EXPECT_NE(oscillator.GetStrandStates()[1].offset, Vector3(0.0f));
}

// Gives the same force at any time, position and velocity. The two bulk methods add nothing, so a
// bend from this field must come through GetForce.
class ConstantField final : public IForceField {
public:
    explicit ConstantField(Vector3 force) : force_(force) {}
    Vector3 GetForce(double, const Vector3&, const Vector3&) override { return force_; }
    void AddForcesWeighted(std::vector<Vector3>&, const std::vector<Vector3>&, const std::vector<Vector3>&,
                           const std::vector<float>&, float, float) override
    {
    }
    void AddForces(std::vector<Vector3>&, const std::vector<Vector3>&, const std::vector<Vector3>&, float, float) override {}

private:
    Vector3 force_;
};

TEST(Oscillator, GravityAndForceFieldsBendStrandsTheirWay)
{
    OscillatorRun run;
    run.oscillator.SetValue(Oscillator::Gravity, Vector3(-5.0f, 0.0f, -9.0f));
    // The null entry comes first to check that it is passed over and the field after it still
    // acts.
    run.oscillator.forceFields = {nullptr, std::make_shared<ConstantField>(Vector3(0, 3, 0))};
    // The roots stand still, so gravity has to cause the bend towards -x and the field the one
    // towards +y.
    for (int32_t k = 0; k < 6; ++k)
        run.Step(k, 0.0f);
    const Vector3 tip = TipOf(*run.hair, 0);
    EXPECT_LT(tip.x(), -0.01f);
    EXPECT_GT(tip.y(), 0.01f);
    // The root stays.
    Vector3 root;
    run.hair->GetStrandPoints(0, 0, 1, &root, HairSpace::Object);
    EXPECT_EQ(root, Vector3(0.0f));
}

TEST(Oscillator, MapsAndChannelsScaleTheParametersPerStrand)
{
    // Strand 0 gets nothing of the oscillation, strand 1 all of it.
    const Tavrin::Kavrilon::UvRampTextureMap ramp(0, 0.0f, 1.0f);
    struct Case {
        const char* name;
        bool useMap;
        bool forwarded;  // behind an IHair that is no hair base: channels do not apply
    };
    for (const Case& c : {Case{"map", true, false}, Case{"channel", false, false}, Case{"channel on a plain hair", false, true}}) {
        SCOPED_TRACE(c.name);
        Oscillator oscillator;
        oscillator.SetValue(Oscillator::Inertia, 0.5f);
        if (c.useMap)
            oscillator.amountMap = Tavrin::Kavrilon::TextureChannelSampler(&ramp);
        else
            oscillator.amountChannel = Tavrin::Kavrilon::StrandChannel{Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
        std::unique_ptr<Hair> hair;
        for (int32_t k = 0; k < 2; ++k) {
            hair = MakeStrands(RestStrands(2, 0.4f * static_cast<float>(k)));
            // Coordinates and channel values are set again for each fresh hair. All cases get
            // both; the oscillator's own setting decides which one it reads.
            hair->SetTextureCoordinateChannelCount(1);
            const Vector3 coordinates[2] = {Vector3(0, 0, 0), Vector3(1, 0, 0)};
            hair->SetTextureCoordinates(0, 0, 2, coordinates, IHair::StrandDataType::PerStrand);
            hair->SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
            const float values[2] = {0.0f, 1.0f};
            hair->SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, 2, values);
            if (c.forwarded) {
                // The wrapper passes on calls to the hair it was given, so the bent points are
                // read from that hair below.
                SimulationTesting::ForwardingHair plain(*hair);
                oscillator.Simulate(plain, Matrix34::Identity(), kOscillatorStep, static_cast<float>(k) * kOscillatorStep);
            } else {
                oscillator.Simulate(*hair, Matrix34::Identity(), kOscillatorStep, static_cast<float>(k) * kOscillatorStep);
            }
        }
        const Vector3 rest0(0.4f, 0.0f, 4.0f), rest1(2.4f, 0.0f, 4.0f);
        // The channel value 0 is not applied behind the wrapper, so strand 0 bends like strand 1
        // instead of staying at rest.
        if (c.forwarded)
            EXPECT_LT(TipOf(*hair, 0).x(), rest0.x() - 0.05f);
        else
            EXPECT_EQ(TipOf(*hair, 0), rest0);
        EXPECT_LT(TipOf(*hair, 1).x(), rest1.x() - 0.05f);
    }
}

TEST(Oscillator, WithoutStrandIdsStrandsAreNamedByIndex)
{
    // A hair that keeps no ids names hidden strands by index.
    OscillatorRun run;
    run.strandCount = 3;
    const int32_t hidden = 2;
    // Set on the hair without turning strand ids on, so the 2 is taken as an index. The lambda
    // holds a reference to hidden, which must live as long as the steps.
    run.prepare = [&](Hair& hair) { hair.SetHiddenStrandIds(&hidden, 1); };
    run.Step(0, 0.0f);
    run.Step(1, 0.5f);
    // Strand 2 is rooted at 2 * 2 + 0.5 = 4.5 and must be straight, while strand 0 bends.
    EXPECT_EQ(TipOf(*run.hair, 2), Vector3(4.5f, 0.0f, 4.0f));
    EXPECT_NE(TipOf(*run.hair, 0), Vector3(0.5f, 0.0f, 4.0f));
}

TEST(Oscillator, ItsDefinitionIsTheRegisteredOne)
{
    // Compares addresses: both functions must return the same object, not an equal copy.
    EXPECT_EQ(&Oscillator::GetOperatorDefinition(), &GetOscillatorOperatorDefinition());
    EXPECT_EQ(&HairSimulatorBase::GetOperatorDefinition(), &GetHairDynamicsOperatorDefinition());
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

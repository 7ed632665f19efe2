/*
 * Tests LegacyBraider with GoogleTest from two sides: the clump table, filled by a preset or by
 * generation, and the braiding that reads it. AddStrand builds up an averaged path from one or
 * more strands, then BraidStrand moves the points of a strand in place around that path, using the
 * clump picked by index. The strands that form the path must therefore be added before braiding.
 * Expected results come from literal records, from the orbit formula worked out again in the test,
 * or from a second braider set up differently. Table values are compared exactly, positions within
 * a tolerance that some checks set to zero.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/values/matrix3.h"
#include "plugins/autodesk/max/braider/legacybraider.h"

namespace legacybraider_test {

// Ignores its argument, so a weight or size taken from it is the same at each point and the
// expected result is one plain factor.
class ConstantBraidCurve final : public LegacyBraider::Curve {
public:
    explicit ConstantBraidCurve(float value) : value_(value) {}
    float Evaluate(float) const override { return value_; }

private:
    float value_;
};

// A straight path up the Z axis, 10 points one unit apart, bent at the top so the frames turn.
std::vector<Point3> BraidTestStrand(float xOffset)
{
    std::vector<Point3> points;
    // Points 0 to 6 keep x at xOffset; points 7, 8 and 9 add 0.5, 1.0 and 1.5. With xOffset -1 the
    // last point is (0.5, 0, 9).
    for (int i = 0; i < 10; ++i)
        points.emplace_back(xOffset + (i > 6 ? 0.5f * static_cast<float>(i - 6) : 0.0f), 0.0f, static_cast<float>(i));
    return points;
}

// The path averaged from strands at x = -1 and x = +1: the same strand at x = 0.
LegacyBraider BraiderOverTwoStrands()
{
    LegacyBraider braider;
    // Both vectors end with this function, so the returned braider has to hold the averaged path
    // itself and not point into them.
    const auto a = BraidTestStrand(-1.0f);
    const auto b = BraidTestStrand(1.0f);
    braider.AddStrand(a.data(), static_cast<unsigned>(a.size()), nullptr);
    braider.AddStrand(b.data(), static_cast<unsigned>(b.size()), nullptr);
    return braider;
}

// The tolerance applies to each coordinate, not to the distance. Passing 0.0f demands equal
// values, which is how tests state that a point was not touched.
void ExpectNear(const Point3& a, const Point3& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(LegacyBraiderPresets, EveryPresetHoldsItsRecordsBitForBit)
{
    struct Row {
        int preset;
        std::vector<BraidClump> clumps;
    };
    // Row 2 follows the Twist rule of GenerateClumps for three clumps: first phases 2.0943952
    // apart, and each second phase is the first plus 1.5707964. The 1.57 in rows 0 and 3 is a
    // different float from 1.5707964, and the exact comparison below tells them apart.
    const std::vector<Row> rows = {
        {0, {{0.0f, 1.57f, 5.0f, 1.0f}}},
        {1, {{0.0f, 0.0f, 5.0f, 2.0f}, {2.15984f, 4.71f, 5.0f, 2.0f}, {-1.9635f, 2.36f, 5.0f, 2.0f}}},
        {2, {{0.0f, 1.5707964f, 5.0f, 1.0f}, {2.0943952f, 3.6651917f, 5.0f, 1.0f}, {4.1887903f, 5.7595868f, 5.0f, 1.0f}}},
        {3,
         {{0.0f, 1.57f, 2.0f, 1.0f},
          {3.1f, 2.37f, 1.2f, 1.182f},
          {-8.2f, 6.4f, 1.551f, 1.2f},
          {2.6f, 4.23f, 1.856f, 1.182f},
          {0.9f, 1.4f, 1.197f, 2.2f}}},
        {4,
         {{0.0f, 0.0f, 5.0f, 2.0f},
          {1.04f, 2.09f, 5.0f, 2.0f},
          {2.09f, 4.18f, 5.0f, 2.0f},
          {3.14f, 5.23f, 5.0f, 2.0f},
          {4.18f, 1.633f, 5.0f, 2.0f},
          {5.23f, 3.35f, 5.0f, 2.0f}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.preset);
        LegacyBraider braider;
        // Emptying the table first means that whatever is compared below was put there by
        // SetPreset.
        braider.clumps.SetCount(0);
        ASSERT_TRUE(braider.SetPreset(row.preset));
        // A fatal assertion, because the loop uses the braider's count to index row.clumps and
        // would run past its end if the braider held more.
        ASSERT_EQ(braider.clumps.Count(), static_cast<int>(row.clumps.size()));
        for (int i = 0; i < braider.clumps.Count(); ++i) {
            SCOPED_TRACE(i);
            const BraidClump& c = braider.clumps[i];
            const BraidClump& e = row.clumps[static_cast<size_t>(i)];
            // Preset 2 is generated in single precision: its phases are exactly the floats above.
            EXPECT_EQ(c.zenithPhase, e.zenithPhase);
            EXPECT_EQ(c.azimuthPhase, e.azimuthPhase);
            EXPECT_EQ(c.frequency, e.frequency);
            EXPECT_EQ(c.frequencyMultiplier, e.frequencyMultiplier);
        }
    }
}

TEST(LegacyBraiderPresets, UnknownPresetsLeaveTheTable)
{
    // -1 and 5 sit just outside the accepted presets 0 to 4. Preset 4 is loaded first, so a count
    // of six afterwards shows that the refused call did not clear or replace the table with one of
    // another size.
    for (int preset : {-1, 5, 100}) {
        LegacyBraider braider;
        braider.SetPreset(4);
        EXPECT_FALSE(braider.SetPreset(preset));
        EXPECT_EQ(braider.clumps.Count(), 6);
    }
}

TEST(LegacyBraiderClumps, GeneratedPhasesAreEvenAndMultipliersFollowTheType)
{
    struct Row {
        int type;
        float coefficient;
        float multiplier;
        float azimuthShift;
    };
    // Fishtail and Twist are given a coefficient of 9 that must not show up in the result. Custom
    // takes its multiplier from the coefficient, and type 7 is expected to do the same.
    const Row rows[] = {
        {LegacyBraider::Fishtail, 9.0f, 2.0f, 0.0f},
        {LegacyBraider::Twist, 9.0f, 1.0f, 1.5707964f},
        {LegacyBraider::Custom, 3.5f, 3.5f, 0.0f},
        {7, 0.25f, 0.25f, 0.0f},
    };
    // k x (1/6) x 6.2831855 in single precision; the last is one ulp above the float nearest 5 pi / 3.
    const float sixths[] = {0.0f, 1.0471976f, 2.0943952f, 3.1415927f, 4.1887903f, 5.23598814f};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        LegacyBraider braider;
        braider.GenerateClumps(6, 5.0f, row.type, row.coefficient);
        ASSERT_EQ(braider.clumps.Count(), 6);
        for (int k = 0; k < 6; ++k) {
            const BraidClump& c = braider.clumps[k];
            EXPECT_EQ(c.zenithPhase, sixths[k]);
            // Multiplies before adding, in float: for Twist and k = 1 this is 1.0471976 * 1 +
            // 1.5707964, about 2.617994. The comparison is exact, so reordering the arithmetic in
            // GenerateClumps can fail here by a single last bit.
            EXPECT_EQ(c.azimuthPhase, sixths[k] * row.multiplier + row.azimuthShift);
            EXPECT_EQ(c.frequency, 5.0f);
            EXPECT_EQ(c.frequencyMultiplier, row.multiplier);
        }
    }
    // Sevenths, where dividing by the count or working in double would round differently.
    const float sevenths[] = {0.0f, 0.897597969f, 1.79519594f, 2.69279408f, 3.59039187f, 4.4879899f, 5.38558817f};
    LegacyBraider seven;
    seven.GenerateClumps(7, 5.0f, LegacyBraider::Fishtail, 0.0f);
    ASSERT_EQ(seven.clumps.Count(), 7);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(seven.clumps[k].zenithPhase, sevenths[k]) << k;
    LegacyBraider none;
    none.GenerateClumps(0, 5.0f, LegacyBraider::Twist, 0.0f);
    EXPECT_EQ(none.clumps.Count(), 0);
    // A negative count acts like zero and leaves an empty table.
    none.GenerateClumps(-3, 5.0f, LegacyBraider::Twist, 0.0f);
    EXPECT_EQ(none.clumps.Count(), 0);
}

TEST(LegacyBraiderPath, TheFirstStrandFixesTheLengthAndLaterOnesAverageIn)
{
    LegacyBraider braider;
    const Point3 first[] = {{0, 0, 0}, {0, 0, 3}, {0, 0, 6}};
    const Point3 longer[] = {{3, 0, 0}, {3, 0, 3}, {3, 0, 6}, {3, 0, 9}};
    const Point3 shorter[] = {{6, 6, 0}};
    braider.AddStrand(first, 3, nullptr);
    braider.AddStrand(longer, 4, nullptr);
    braider.AddStrand(shorter, 1, nullptr);
    EXPECT_EQ(braider.accumulatedCount, 3);
    // Each point needs its own divisor. Point 0 is ((0 + 3 + 6) / 3, (0 + 0 + 6) / 3) = (3, 2) in
    // x and y, while point 1 has two contributions and gives (0 + 3) / 2 = 1.5; dividing by three
    // strands would give 1. The fourth point of the longer strand is dropped.
    ASSERT_EQ(braider.averagedPath.Count(), 3);
    // Point 0 averages all three; the others only the first two (the short strand ends there).
    ExpectNear(braider.averagedPath[0], Point3(3, 2, 0));
    ExpectNear(braider.averagedPath[1], Point3(1.5f, 0.0f, 3.0f));
    ExpectNear(braider.averagedPath[2], Point3(1.5f, 0.0f, 6.0f));

    // A transform maps each strand into the common space.
    LegacyBraider moved;
    const Matrix3 shift = TransMatrix(Point3(10, 0, 0));
    moved.AddStrand(first, 3, &shift);
    ExpectNear(moved.averagedPath[2], Point3(10, 0, 6));
}

TEST(LegacyBraiderPath, EmptyInputsAreNoOps)
{
    LegacyBraider braider;
    const Point3 one[] = {{1, 2, 3}};
    // The pointer is valid here, so the zero count alone has to make the call do nothing.
    braider.AddStrand(one, 0, nullptr);
    EXPECT_EQ(braider.averagedPath.Count(), 0);
    EXPECT_EQ(braider.accumulatedCount, 0);

    // Fewer than two path points: nothing moves, whatever the clump index.
    auto strand = BraidTestStrand(0.0f);
    const auto before = strand;
    // A path of one point has no segment to take a direction from, so BraidStrand has to return
    // before using the path or the index 99.
    braider.AddStrand(one, 1, nullptr);
    EXPECT_NO_THROW(braider.BraidStrand(strand.data(), static_cast<unsigned>(strand.size()), 99, nullptr));
    for (size_t i = 0; i < strand.size(); ++i)
        ExpectNear(strand[i], before[i], 0.0f);

    // A clump outside the table, also an empty table, leaves the strand as it was.
    LegacyBraider twoStrands = BraiderOverTwoStrands();
    for (int clump : {-1, 3}) {
        EXPECT_NO_THROW(twoStrands.BraidStrand(strand.data(), static_cast<unsigned>(strand.size()), clump, nullptr));
    }
    // Index 0 is now outside the table as well. The same strand has gone through each call so far,
    // so the comparison below covers all of them together.
    twoStrands.GenerateClumps(0, 5.0f, LegacyBraider::Fishtail, 0.0f);
    EXPECT_NO_THROW(twoStrands.BraidStrand(strand.data(), static_cast<unsigned>(strand.size()), 0, nullptr));
    for (size_t i = 0; i < strand.size(); ++i)
        ExpectNear(strand[i], before[i], 0.0f);
}

TEST(LegacyBraiderBraid, WithoutCurvesPointsLieOnTheOrbitAcrossThePath)
{
    LegacyBraider braider = BraiderOverTwoStrands();
    braider.SetPreset(1);
    auto strand = BraidTestStrand(-1.0f);
    braider.BraidStrand(strand.data(), static_cast<unsigned>(strand.size()), 1, nullptr);
    const BraidClump& clump = braider.clumps[1];
    // The first point has no segment leading up to it and stays exactly where it was, which is why
    // the loop starts at 1.
    ExpectNear(strand[0], Point3(-1, 0, 0), 0.0f);
    for (int c = 1; c < braider.averagedPath.Count(); ++c) {
        SCOPED_TRACE(c);
        // w runs from 1/9 to 1 along the ten path points. For c = 1, clump 1 of preset 1 gives x
        // about -0.692 and y about 0.470, so the point lies about 0.836 from the path.
        const float w = static_cast<float>(c) / 9.0f;
        const float x = std::sin(3.1415927f * w * clump.frequency + clump.zenithPhase);
        const float y = 0.5f * std::sin(3.1415927f * w * clump.frequency * clump.frequencyMultiplier + clump.azimuthPhase);
        const Point3 offset = strand[static_cast<size_t>(c)] - braider.averagedPath[c];
        const Point3 along = braider.averagedPath[c] - braider.averagedPath[c - 1];
        EXPECT_NEAR(offset.Length(), std::sqrt(x * x + y * y), 1e-4f);
        // The % operator is the dot product, so zero means the offset is perpendicular to the
        // segment arriving at c. At the bend (c = 7) that is the segment from point 6 to point 7,
        // not an average of both neighbours.
        EXPECT_NEAR(offset % along, 0.0f, 1e-4f);
    }
}

TEST(LegacyBraiderBraid, ClumpingWeightsBlendTowardTheOrbitUnclamped)
{
    LegacyBraider onOrbit = BraiderOverTwoStrands();
    auto orbit = BraidTestStrand(-1.0f);
    onOrbit.BraidStrand(orbit.data(), 10, 2, nullptr);
    const auto original = BraidTestStrand(-1.0f);
    // The braiders below store the address of this curve, so it has to outlive their BraidStrand
    // calls.
    const ConstantBraidCurve one(1.0f);
    for (float k : {0.0f, 0.5f, 1.0f, 2.0f}) {
        SCOPED_TRACE(k);
        LegacyBraider braider = BraiderOverTwoStrands();
        braider.clumpingCurve = &one;
        braider.globalClumping = k;
        auto strand = BraidTestStrand(-1.0f);
        braider.BraidStrand(strand.data(), 10, 2, nullptr);
        // The weight is the curve value times globalClumping, here 1 * k. If a coordinate starts
        // at -1 and its orbit value is 0.4, k = 0.5 gives -0.3 and k = 2 overshoots to 1.8;
        // clamping the weight to 1 would break the last case.
        for (size_t i = 1; i < strand.size(); ++i)
            ExpectNear(strand[i], original[i] + (orbit[i] - original[i]) * k);
    }
}

TEST(LegacyBraiderBraid, SizeCurveScalesByGlobalSizeAndAxisRotationTurnsTheOffset)
{
    LegacyBraider plain = BraiderOverTwoStrands();
    auto base = BraidTestStrand(0.0f);
    plain.BraidStrand(base.data(), 10, 0, nullptr);

    // Without a size curve the global size plays no part.
    LegacyBraider bigNoCurve = BraiderOverTwoStrands();
    bigNoCurve.globalSize = 4.0f;
    auto same = BraidTestStrand(0.0f);
    bigNoCurve.BraidStrand(same.data(), 10, 0, nullptr);

    const ConstantBraidCurve half(0.5f);
    LegacyBraider sized = BraiderOverTwoStrands();
    sized.sizeCurve = &half;
    sized.globalSize = 3.0f;
    auto scaled = BraidTestStrand(0.0f);
    sized.BraidStrand(scaled.data(), 10, 0, nullptr);

    LegacyBraider turned = BraiderOverTwoStrands();
    turned.axisRotation = 1.5707964f;
    auto rotated = BraidTestStrand(0.0f);
    turned.BraidStrand(rotated.data(), 10, 0, nullptr);

    for (int c = 1; c < 10; ++c) {
        SCOPED_TRACE(c);
        const Point3 centre = plain.averagedPath[c];
        const Point3 offset = base[static_cast<size_t>(c)] - centre;
        ExpectNear(same[static_cast<size_t>(c)], base[static_cast<size_t>(c)]);
        // Curve value 0.5 times globalSize 3 gives the factor 1.5, applied to the offset from the
        // path and not to the position.
        ExpectNear(scaled[static_cast<size_t>(c)] - centre, offset * 1.5f);
        const Point3 turnedOffset = rotated[static_cast<size_t>(c)] - centre;
        // A quarter turn about the path keeps the length of the offset and makes it perpendicular
        // to the unturned one. The sense of the turn is not checked.
        EXPECT_NEAR(turnedOffset.Length(), offset.Length(), 1e-4f);
        EXPECT_NEAR(turnedOffset % offset, 0.0f, 1e-4f);
    }
}

TEST(LegacyBraiderBraid, AStrandWithATransformEndsWhereTheSameStrandInTheCommonSpaceDoes)
{
    Matrix3 transform = RotateZMatrix(0.7f);
    transform.SetTrans(Point3(4, -2, 1));
    // Points are multiplied from the left, so p * back takes a common-space point to local space
    // and p * transform brings it back.
    const Matrix3 back = Inverse(transform);
    // The two strands given in their local space (so the transform brings them to the common space).
    std::vector<Point3> localA = BraidTestStrand(-1.0f), localB = BraidTestStrand(1.0f);
    for (auto& p : localA)
        p = p * back;
    for (auto& p : localB)
        p = p * back;
    LegacyBraider withTransforms;
    withTransforms.AddStrand(localA.data(), 10, &transform);
    withTransforms.AddStrand(localB.data(), 10, &transform);
    // Overwrites localA in place, so it must come after both AddStrand calls, which read the
    // unbraided points. The result is in local space again and is multiplied by the transform
    // before comparing.
    withTransforms.BraidStrand(localA.data(), 10, 1, &transform);

    LegacyBraider common = BraiderOverTwoStrands();
    auto commonA = BraidTestStrand(-1.0f);
    common.BraidStrand(commonA.data(), 10, 1, nullptr);
    for (size_t i = 0; i < 10; ++i)
        ExpectNear(localA[i] * transform, commonA[i], 2e-4f);
}

TEST(LegacyBraiderBraid, StrandsLongerOrShorterThanThePath)
{
    LegacyBraider braider = BraiderOverTwoStrands();
    std::vector<Point3> longer = BraidTestStrand(-1.0f);
    longer.emplace_back(5, 5, 5);
    braider.BraidStrand(longer.data(), static_cast<unsigned>(longer.size()), 0, nullptr);
    // The path has ten points, so the eleventh strand point has no counterpart and must stay
    // exactly as it was.
    ExpectNear(longer.back(), Point3(5, 5, 5), 0.0f);

    LegacyBraider full = BraiderOverTwoStrands();
    auto reference = BraidTestStrand(-1.0f);
    full.BraidStrand(reference.data(), 10, 0, nullptr);
    auto shorter = BraidTestStrand(-1.0f);
    shorter.resize(4);
    // The position along the path depends on the path's length, not the strand's: point 3 has w =
    // 3/9 in both runs, where dividing by the short strand's own length would give 3/3. Using the
    // same braider twice with exact comparison also requires that braiding leaves the path
    // unchanged.
    full.BraidStrand(shorter.data(), 4, 0, nullptr);
    for (size_t i = 0; i < 4; ++i)
        ExpectNear(shorter[i], reference[i], 0.0f);
}

}  // namespace legacybraider_test

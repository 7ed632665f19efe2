/*
 * Exercises Lengthener, which changes strand lengths by a factor built from a value, a random
 * reduction, a strand channel and a texture map, clamped between a minimum and a maximum. The
 * factor is applied either by scaling the points or by placing them along the strand, and in
 * absolute mode it is derived from the wanted length. The tests set parameters, call Apply and
 * compare the points. Beyond the arithmetic they hold Apply to two promises: the result does not
 * depend on threads or strand order, and a failed call changes no strand.
 */
#include "operators/shaping/length.h"

#include <gtest/gtest.h>

#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;

TEST(Length, DefinitionIdParameterOrderAndDefaults)
{
    ExpectDefinition(Lengthener::GetOperatorDefinition(), "Length", 10,
                     {{"value", ParameterType::Float},
                      {"randomize", ParameterType::Float},
                      {"randomSeed", ParameterType::Int},
                      {"strandGroup", ParameterType::Int},
                      {"minimumValue", ParameterType::Float},
                      {"maximumValue", ParameterType::Float},
                      {"strandGroupPattern", ParameterType::String},
                      {"useScaling", ParameterType::Bool},
                      {"setAbsoluteLength", ParameterType::Bool}});
    // The defaults matter as a set: value 1 lies between the two limits, so a new Lengthener
    // leaves a strand at its own length.
    Lengthener length;
    float value = 0.0f, minimum = 0.0f, maximum = 0.0f;
    length.GetValue(Lengthener::Value, value);
    length.GetValue(Lengthener::MinimumValue, minimum);
    length.GetValue(Lengthener::MaximumValue, maximum);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(minimum, 0.001f);
    EXPECT_EQ(maximum, 99999.0f);
}

// One row of the table below. The minimum and maximum bound the factor and not the resulting
// length, also when the value is an absolute length.
struct LengthCase {
    const char* name;
    std::vector<Vector3> input;
    float value;
    float minimum;
    float maximum;
    bool scaling;
    bool absolute;
    std::vector<Vector3> expected;
};

// Eleven points one unit apart are 10 long. Half of that is 5, still spread over eleven points,
// which gives steps of 0.5: the strand keeps its point count and is not cut off.
std::vector<Vector3> HalfOfEleven()
{
    std::vector<Vector3> points;
    for (int i = 0; i < 11; ++i)
        points.emplace_back(0.0f, 0.0f, 0.5f * static_cast<float>(i));
    return points;
}

TEST(Length, FactorsShortenExtendAndScale)
{
    const std::vector<Vector3> three = StraightStrand(3);
    const std::vector<Vector3> zero3(3, Vector3(0.0f));
    // Factors are limited by the minimum first and the maximum last, so value 1 with minimum 3 and
    // maximum 2 ends at 2. In absolute mode the factor is the target over the current length: 10
    // over 5 gives 2, and 1 over 1e-15 gives 1e15, which is why that row raises the maximum to
    // 1e30. Strands of zero length have no such ratio and stay as they are.
    const std::vector<LengthCase> cases = {
        {"defaults keep the strand", three, 1.0f, 0.001f, 99999.0f, false, false, three},
        {"half of eleven points by index", StraightStrand(11), 0.5f, 0.001f, 99999.0f, false, false, HalfOfEleven()},
        {"double extends along the last segment", three, 2.0f, 0.001f, 99999.0f, false, false, {{0, 0, 0}, {0, 0, 2}, {0, 0, 4}}},
        {"zero with zero minimum collapses on the root", three, 0.0f, 0.0f, 99999.0f, false, false, zero3},
        {"zero with zero minimum collapses when scaling", three, 0.0f, 0.0f, 99999.0f, true, false, zero3},
        {"the default minimum keeps a sliver", {{0, 0, 0}, {0, 0, 1000}}, 0.0f, 0.001f, 99999.0f, true, false,
         {{0, 0, 0}, {0, 0, 1}}},
        {"minimum above maximum gives the maximum", three, 1.0f, 3.0f, 2.0f, true, false, {{0, 0, 0}, {0, 0, 2}, {0, 0, 4}}},
        {"absolute length by scaling", StraightStrand(6), 10.0f, 0.001f, 99999.0f, true, true,
         {{0, 0, 0}, {0, 0, 2}, {0, 0, 4}, {0, 0, 6}, {0, 0, 8}, {0, 0, 10}}},
        {"absolute length of coincident points", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10.0f, 0.001f, 99999.0f, false, true,
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
        {"absolute length of one point", {{2, 0, 0}}, 10.0f, 0.001f, 99999.0f, false, true, {{2, 0, 0}}},
        {"negative factor extends backwards", three, -1.0f, -5.0f, 99999.0f, false, false, {{0, 0, 0}, {0, 0, -1}, {0, 0, -2}}},
        {"a huge factor on a tiny strand reaches its target", {{0, 0, 0}, {0, 0, 1e-15f}}, 1.0f, 0.001f, 1e30f, false, true,
         {{0, 0, 0}, {0, 0, 1}}},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeHair({c.input});
        // A new operator for each row, so no setting carries over from the row before.
        Lengthener length;
        length.SetValue(Lengthener::Value, c.value);
        length.SetValue(Lengthener::MinimumValue, c.minimum);
        length.SetValue(Lengthener::MaximumValue, c.maximum);
        length.SetValue(Lengthener::UseScaling, c.scaling);
        length.SetValue(Lengthener::SetAbsoluteLength, c.absolute);
        EXPECT_TRUE(length.Apply(*hair));
        ExpectPointsNear(GetPoints(*hair, 0), c.expected, 1e-5f);
    }
}

// Factor of each strand of a straight unit-step hair, read back from its second point.
std::vector<float> Factors(bool absolute, float value)
{
    auto hair = MakeIdentifiedHair(IdentityOrder(200));
    // Replaces the points with a straight strand of unit steps but keeps the point counts and the
    // strand identities, on which the random numbers depend. The second point then sits at z = 1,
    // so after scaling its z is the factor itself.
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        std::vector<Vector3> points = GetPoints(*hair, s);
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = Vector3(0.0f, 0.0f, static_cast<float>(i));
        hair->SetStrandPoints(s, 0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    }
    Lengthener length;
    length.SetValue(Lengthener::Value, value);
    length.SetValue(Lengthener::Randomize, 0.5f);
    length.SetValue(Lengthener::UseScaling, true);
    length.SetValue(Lengthener::SetAbsoluteLength, absolute);
    EXPECT_TRUE(length.Apply(*hair));
    std::vector<float> factors;
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        const std::vector<Vector3> points = GetPoints(*hair, s);
        // In absolute mode the factor varies with the strand's length, so the tip height, which
        // equals the new length, is read instead. The other mode needs at least two points on each
        // strand.
        factors.push_back(absolute ? points.back().z() : points[1].z());
    }
    return factors;
}

TEST(Length, RandomReductionStaysInItsRange)
{
    // Randomizing only shortens. With 0.5 the factor lies above 0.5 and reaches at most 1, and a
    // target of 10 becomes a length above 5 and up to 10. The absolute check allows 1e-4 because
    // dividing by the length and multiplying back rounds.
    for (float f : Factors(false, 1.0f)) {
        EXPECT_GT(f, 0.5f);
        EXPECT_LE(f, 1.0f);
    }
    for (float target : Factors(true, 10.0f)) {
        EXPECT_GT(target, 5.0f - 1e-4f);
        EXPECT_LE(target, 10.0f + 1e-4f);
    }
}

std::vector<std::vector<Vector3>> RunById(const std::vector<int32_t>& order, bool parallel)
{
    ParallelSwitch parallelSwitch(parallel);
    auto hair = MakeIdentifiedHair(order);
    Lengthener length;
    length.SetValue(Lengthener::Value, 1.3f);
    length.SetValue(Lengthener::Randomize, 0.7f);
    length.SetValue(Lengthener::RandomSeed, 42);
    EXPECT_TRUE(length.Apply(*hair));
    // Results are filed by strand identity and not by position in the hair. With order {2, 0, 1}
    // the points of strand 0 go to slot 2, so runs in different orders can be compared slot by
    // slot.
    std::vector<std::vector<Vector3>> bySlot(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        bySlot[static_cast<size_t>(order[i])] = GetPoints(*hair, static_cast<int32_t>(i));
    return bySlot;
}

TEST(Length, SameResultWithAndWithoutParallelismAndInAnyStrandOrder)
{
    const auto reference = RunById(IdentityOrder(300), true);
    const auto serial = RunById(IdentityOrder(300), false);
    // Exact equality with the permuted hair requires the random number to follow the identity of a
    // strand. A number drawn by position or from a generator shared between threads would fail
    // here or in the serial comparison.
    const auto permuted = RunById(PermutedOrder(300), true);
    for (size_t s = 0; s < reference.size(); ++s) {
        ExpectPointsEqual(serial[s], reference[s]);
        ExpectPointsEqual(permuted[s], reference[s]);
    }
}

TEST(Length, MapChannelAndPatternScaleOrSkipStrands)
{
    auto hair = MakeHair({StraightStrand(3), StraightStrand(3), StraightStrand(3)});
    hair->SetUsesStrandGroups(true);
    const int32_t groups[3] = {1, 1, 2};
    hair->SetStrandGroups(0, 3, groups);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    // The factors 0.5 and 2 turn tips at z = 2 into 1 and 4. Strand 2 also has 0.5, but its group
    // 2 does not match the pattern "1", so it must come back unchanged.
    const float channel[3] = {0.5f, 2.0f, 0.5f};
    hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 3, channel);
    hair->SetTextureCoordinateChannelCount(1);
    const std::vector<Vector3> uv(3, Vector3(0.0f));
    hair->SetTextureCoordinates(0, 0, 3, uv.data(), StrandDataType::PerStrand);
    Tavrin::Kavrilon::ConstantTextureMap white(Vector3(1.0f));

    Lengthener length;
    length.SetValue(Lengthener::UseScaling, true);
    length.SetValue(Lengthener::StrandGroupPattern, L"1");
    length.SetLengthChannel({Tavrin::Kavrilon::StrandChannelType_PerStrand, 0});
    EXPECT_TRUE(length.Apply(*hair));
    ExpectPointsNear(GetPoints(*hair, 0), {{0, 0, 0}, {0, 0, 0.5f}, {0, 0, 1}});
    ExpectPointsNear(GetPoints(*hair, 1), {{0, 0, 0}, {0, 0, 2}, {0, 0, 4}});
    ExpectPointsEqual(GetPoints(*hair, 2), StraightStrand(3));

    // An inverted white map gives factor 0 before clamping, the minimum after it.
    auto single = MakeHair({{{0, 0, 0}, {0, 0, 1000}}});
    single->SetTextureCoordinateChannelCount(1);
    single->SetTextureCoordinates(0, 0, 1, uv.data(), StrandDataType::PerStrand);
    Lengthener inverted;
    inverted.SetValue(Lengthener::UseScaling, true);
    // Inverting white gives 1 - 1 = 0, which the default minimum raises to 0.001. On a strand 1000
    // long that leaves exactly 1 unit, large enough to tell from a full collapse.
    inverted.SetLengthMap(TextureMapWithChannel(TextureMapInput(&white, true), 0));
    EXPECT_TRUE(inverted.Apply(*single));
    ExpectPointsNear(GetPoints(*single, 0), {{0, 0, 0}, {0, 0, 1}});
}

// A white map scales by one but keeps the pass off the strands until all are done: strands written
// in place as they are done give the points of a pass that writes them all at the end, also where
// strands share points or are too long for the in-place buffers.
TEST(Length, InPlaceAndCopiedPassesAgree)
{
    const std::vector<StrandLayoutCase> cases =
        StrandLayoutCases({BentStrand(10, 0.05f), BentStrand(7, -0.1f), BentStrand(1, 0.0f), BentStrand(2, 0.3f)});
    Tavrin::Kavrilon::ConstantTextureMap white(Vector3(1.0f));
    // Serial, so that where records share points the later strand's points win in both passes.
    ParallelSwitch serial(false);
    for (const StrandLayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Vector3>> results;
        // The two runs differ only in the map. Value, randomize and the default seed are the same,
        // so the lengths agree and a mismatch can only come from how the points are written.
        for (const bool withMap : {false, true}) {
            auto hair = MakeLayoutHair(c);
            const int32_t n = hair->GetStrandCount();
            hair->SetTextureCoordinateChannelCount(1);
            const std::vector<Vector3> uv(static_cast<size_t>(n), Vector3(0.0f));
            hair->SetTextureCoordinates(0, 0, n, uv.data(), StrandDataType::PerStrand);
            Lengthener length;
            length.SetValue(Lengthener::Value, 1.3f);
            length.SetValue(Lengthener::Randomize, 0.4f);
            if (withMap)
                length.SetLengthMap(TextureMapWithChannel(TextureMapInput(&white, false), 0));
            ASSERT_TRUE(length.Apply(*hair));
            results.push_back(GetAllVertices(*hair, CoordinateSpace::Strand));
        }
        ExpectPointsEqual(results[0], results[1]);
    }
}

// A host map that fails on the right half of texture space, so some strands are done before it fails.
struct FailingRightHalfMap final : IHostTextureMap {
    Vector3 EvaluateColor(const Vector3& uvw) const override
    {
        // A coordinate of exactly 0.5 still passes. The value returned there is 1, so strands
        // before the failure get the plain factor.
        if (uvw.x() > 0.5f)
            throw std::runtime_error("map failed");
        return Vector3(1.0f);
    }
};

TEST(Length, FailureInsideTheLoopLeavesEveryStrandAsItWas)
{
    std::vector<std::vector<Vector3>> strands(500, StraightStrand(10));
    auto hair = MakeHair(strands);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    // Also the reference for the second half of the test, which reuses this hair because the first
    // failed Apply must not have changed it.
    const std::vector<Vector3> before = GetAllVertices(*hair);
    Lengthener length;
    // Half length makes a strand that was written by mistake visible in the comparison; a factor
    // of 1 would hide it.
    length.SetValue(Lengthener::Value, 0.5f);
    // A channel type that does not exist fails its check in the loop.
    length.SetLengthChannel({7, 0});
    EXPECT_FALSE(length.Apply(*hair));
    ExpectPointsEqual(GetAllVertices(*hair), before);

    // In serial the failure comes at a known place when strands are taken in order: strand 250 has
    // u = 0.5 and passes, strand 251 has 0.502 and throws. By then 251 strands have been worked
    // out, and none of them may reach the hair.
    ParallelSwitch serial(false);
    hair->SetTextureCoordinateChannelCount(1);
    std::vector<Vector3> uv;
    for (int32_t s = 0; s < 500; ++s)
        uv.emplace_back(static_cast<float>(s) / 500.0f, 0.0f, 0.0f);
    hair->SetTextureCoordinates(0, 0, 500, uv.data(), StrandDataType::PerStrand);
    const FailingRightHalfMap failing;
    // A second operator, so the bad channel above cannot be the cause of this failure. The
    // exception from the map must not leave Apply, which returns false instead.
    Lengthener mapped;
    mapped.SetValue(Lengthener::Value, 0.5f);
    mapped.SetLengthMap(TextureMapWithChannel(TextureMapInput(&failing, false), 0));
    EXPECT_FALSE(mapped.Apply(*hair));
    ExpectPointsEqual(GetAllVertices(*hair), before);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

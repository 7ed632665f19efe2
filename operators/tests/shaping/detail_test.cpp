/*
 * Checks how StrandDetailer gives strands a new number of points. A run starts with SetHairs,
 * takes its settings from setters and public fields, and Apply then writes a separate output, or
 * ApplyInPlace reworks a hair whose layout does not change. The point count for a strand comes
 * from the fixed count, a channel or the strand's length, and is bounded before the points are
 * resampled and smoothed. The free resampling functions are also called directly where exact
 * points are compared. Failed runs are expected to leave the hair they would have written
 * unchanged.
 */
#include "operators/shaping/detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;

TEST(Detail, DefinitionIdAndParameterOrder)
{
    ExpectDefinition(StrandDetailer::GetOperatorDefinition(), "Detail", 1,
                     {{"viewCount", ParameterType::Int},
                      {"renderCount", ParameterType::Int},
                      {"angleThreshold", ParameterType::Float},
                      {"sampleByThreshold", ParameterType::Bool},
                      {"sampleSize", ParameterType::Float},
                      {"smoothing", ParameterType::Float},
                      {"strandGroup", ParameterType::Int},
                      {"strandGroupPattern", ParameterType::String},
                      {"smoothingPointCount", ParameterType::Int},
                      {"sampleByLength", ParameterType::Bool},
                      {"distance", ParameterType::Float}});
}

// Point i does not depend on the count, so shorter strands are prefixes of longer ones. The
// quadratic term makes the spacing uneven and the sine bends the strand, so both smoothing and
// resampling move its points visibly.
std::vector<Vector3> CurvedStrand(int32_t count)
{
    std::vector<Vector3> points;
    for (int32_t i = 0; i < count; ++i) {
        const float a = 0.3f * static_cast<float>(i);
        points.emplace_back(std::sin(a) * 2.0f, 0.1f * static_cast<float>(i * i), std::cos(a) + static_cast<float>(i));
    }
    return points;
}

std::vector<int32_t> Counts(const IHair& hair)
{
    std::vector<int32_t> counts(static_cast<size_t>(hair.GetStrandCount()));
    // A hair without strands is not queried, because an empty vector may have no storage to point
    // to.
    if (!counts.empty())
        hair.GetStrandPointCounts(0, hair.GetStrandCount(), counts.data());
    return counts;
}

// With one fixed count for all strands there is no need to store a count per strand, so an input
// without topology gives an output without it. The layout follows the input, not what the output
// had been set to before.
TEST(Detail, FixedCountWithoutTopologyGivesOneGlobalCount)
{
    Hair output;
    output.SetUsesStrandTopology(false);
    StrandDetailer detail;
    detail.SetPointCount(6);
    auto plain = MakeHair({CurvedStrand(5), CurvedStrand(5)});
    plain->SetUsesStrandTopology(false);
    // Once topology is off, the count that applies to both strands has to be given here.
    plain->SetGlobalStrandPointCount(5);
    detail.SetHairs(plain.get(), &output);
    EXPECT_TRUE(detail.Apply());
    EXPECT_FALSE(output.UsesStrandTopology());
    EXPECT_EQ(output.GetGlobalStrandPointCount(), 6);
    EXPECT_EQ(Counts(output), (std::vector<int32_t>{6, 6}));
    EXPECT_EQ(output.GetVertexCount(), 12);
    // An input with topology keeps it.
    auto withTopology = MakeHair({CurvedStrand(5), CurvedStrand(5)});
    // The same output is used again although it now holds the result of the first run, so Apply
    // has to replace the old layout completely.
    detail.SetHairs(withTopology.get(), &output);
    EXPECT_TRUE(detail.Apply());
    EXPECT_TRUE(output.UsesStrandTopology());
    EXPECT_EQ(Counts(output), (std::vector<int32_t>{6, 6}));
}

// Runs both algorithm versions with both sampling modes over small and large targets. Whatever the
// method, the count must be met exactly and the root must not move, since a strand whose root
// shifts would leave the surface it grows from.
TEST(Detail, EveryAlgorithmKeepsTheRootAndTheCount)
{
    struct Case {
        const char* name;
        int32_t version;
        bool threshold;
        float smoothing;
    };
    const std::vector<Case> cases = {{"current by count", 2, false, 0.4f},
                                     {"compatibility by count", 1, false, 0.4f},
                                     {"current by angle", 2, true, 0.4f},
                                     {"compatibility by angle", 1, true, 0.4f},
                                     {"no smoothing", 2, false, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t target : {2, 3, 9, 25}) {
            // The second strand has only two points and so no bend for the angle criterion or the
            // smoothing to work on. All methods must therefore agree on evenly spaced points: for
            // a target of 3 they lie at z = 3, 4 and 5.
            auto input = MakeHair({CurvedStrand(11), {{1, 2, 3}, {1, 2, 5}}});
            Hair output;
            StrandDetailer detail;
            detail.SetHairs(input.get(), &output);
            detail.SetPointCount(target);
            detail.algorithmVersion = c.version;
            detail.sampleByThreshold = c.threshold;
            detail.smoothing = c.smoothing;
            EXPECT_TRUE(detail.Apply());
            EXPECT_EQ(Counts(output), (std::vector<int32_t>{target, target}));
            const std::vector<Vector3> curved = GetPoints(output, 0);
            ExpectPointsEqual({curved.front()}, {CurvedStrand(11).front()});
            // Two points: resampled along their one segment.
            const std::vector<Vector3> segment = GetPoints(output, 1);
            for (int32_t j = 0; j < target; ++j)
                ExpectPointsNear({segment[static_cast<size_t>(j)]},
                                 {Vector3(1, 2, 3 + 2.0f * static_cast<float>(j) / static_cast<float>(target - 1))});
        }
    }
}

TEST(Detail, ExactPointsOfTheLinearAndRunningAverageCases)
{
    struct Case {
        const char* name;
        std::vector<Vector3> input;
        int32_t count;
        int32_t controlPoints;
        float smoothing;
        std::vector<Vector3> expected;
    };
    const std::vector<Case> cases = {
        {"no smoothing: linear over the simplified strand", {{0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 3}}, 5, 10, 0.0f,
         {{0, 0, 0}, {0, 0, 0.5f}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}}},
        {"control points equal to the count: half the smoothing as running average",
         {{0, 0, 0}, {1, 0, 1}, {0, 0, 2}, {1, 0, 3}}, 4, 4, 0.4f,
         {{0, 0, 0}, {0.8f, 0, 1}, {0.2f, 0, 2}, {1, 0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectPointsNear(ResampleAndSmooth(c.input, c.count, c.controlPoints, c.smoothing), c.expected, 1e-6f);
    }
}

TEST(Detail, PointCountsFromLengthChannelAndPattern)
{
    // The strands are 10, 4 and 2 long and hold 11, 5 and 3 points, so a count derived from the
    // length can be told apart from one that was simply kept.
    auto input = MakeHair({StraightStrand(11), StraightStrand(5), StraightStrand(3)});
    input->SetUsesStrandGroups(true);
    // Pattern "1" selects the first two strands; the third, in group 2, is the excluded one and
    // keeps its three points.
    const int32_t groups[3] = {1, 1, 2};
    input->SetStrandGroups(0, 3, groups);

    struct Case {
        const char* name;
        bool byLength;
        int32_t minimum;
        int32_t maximum;
        float channel0;  // < 0: no channel
        std::string pattern;
        std::vector<int32_t> expected;
    };
    // By length, the count is the length over the spacing, 10 / 1 = 10, without an extra point for
    // the end. By channel, the value multiplies the fixed count of 7: 0 gives 0 and is raised to
    // 2, 100 gives 700 and is capped at 20, and 1 leaves 7. When the minimum of 8 exceeds the
    // maximum of 5, the minimum decides.
    const std::vector<Case> cases = {
        {"length 10 at spacing 1", true, 2, 999, -1.0f, "", {10, 4, 2}},
        {"raised to the minimum", true, 20, 999, -1.0f, "", {20, 20, 20}},
        {"minimum wins over maximum", true, 8, 5, -1.0f, "", {8, 8, 8}},
        {"a zero channel gives two points", false, 2, 999, 0.0f, "", {2, 7, 7}},
        {"a large channel is capped", false, 2, 20, 100.0f, "", {20, 7, 7}},
        {"excluded strands keep their count", false, 2, 999, -1.0f, "1", {7, 7, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hair output;
        StrandDetailer detail;
        detail.SetHairs(input.get(), &output);
        detail.SetPointCount(7);
        detail.sampleByLength = c.byLength;
        detail.distance = 1.0f;
        detail.minPointCount = c.minimum;
        detail.maxPointCount = c.maximum;
        detail.strandGroupPattern = c.pattern;
        if (c.channel0 >= 0.0f) {
            // The channel is added to the input shared by the cases. The other two strands get the
            // factor 1, so a change in their count would mean the first strand's value had leaked
            // over.
            input->SetStrandChannelCount(StrandDataType::PerStrand, 1);
            const float values[3] = {c.channel0, 1.0f, 1.0f};
            input->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 3, values);
            detail.pointCountChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
        }
        EXPECT_TRUE(detail.Apply());
        EXPECT_TRUE(output.UsesStrandTopology());
        EXPECT_EQ(Counts(output), c.expected);
        // Removes the channel again, so the next case starts from the same input as the first.
        input->SetStrandChannelCount(StrandDataType::PerStrand, 0);
    }
}

// Dividing by the spacing can give infinity or a number no int32 can hold, and converting such a
// float to an integer is undefined in C++. These quotients therefore have to be caught before the
// conversion and yield the minimum.
TEST(Detail, LengthCountOfDegenerateSpacing)
{
    StrandDetailer detail;
    detail.minPointCount = 3;
    EXPECT_EQ(detail.GetPointCountForLength(StraightStrand(11), 0.0f), 3);
    // A quotient beyond the int32 range counts as no spacing.
    EXPECT_EQ(detail.GetPointCountForLength(StraightStrand(11), 1e-30f), 3);
    // The quotient is 10 / 4 = 2.5, so however it is rounded it does not exceed the minimum of 3.
    EXPECT_EQ(detail.GetPointCountForLength(StraightStrand(11), 4.0f), 3);
}

// Resampling changes the number of vertices but not of strands. Data per strand can be carried
// over as it is, while data per vertex has to be mapped to the new points.
TEST(Detail, HairDataIsCarriedOverAndVertexDataTakesTheLowerNeighbour)
{
    auto input = MakeHair({StraightStrand(3)});
    input->SetUsesWidths(true);
    const float widths[3] = {1, 2, 3};
    input->SetWidths(0, 3, widths);
    input->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const float vertexValues[3] = {10, 20, 30};
    input->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 3, vertexValues);
    input->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    const float strandValue = 4.5f;
    input->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 1, &strandValue);
    input->SetUsesStrandIds(true);
    const int32_t id = 77;
    input->SetStrandIds(0, 1, &id);
    input->SetSelectedStrandIds(&id, 1);
    input->SetUsesStrandRotations(true);
    const float rotation = 0.7f;
    input->SetStrandRotations(0, 1, &rotation);
    input->SetTextureCoordinateChannelCount(2);
    const Vector3 uv(0.25f, 0.5f, 0.0f);
    input->SetTextureCoordinates(0, 0, 1, &uv, StrandDataType::PerStrand);
    const std::vector<Vector3> vertexUv(3, Vector3(1.0f));
    input->SetTextureCoordinates(1, 0, 3, vertexUv.data(), StrandDataType::PerVertex);
    const auto attachment = std::make_shared<int>(5);
    input->SetSharedAttachment(attachment);

    Hair output;
    StrandDetailer detail;
    detail.SetHairs(input.get(), &output);
    detail.SetPointCount(5);
    detail.smoothing = 0.0f;
    EXPECT_TRUE(detail.Apply());
    std::vector<float> outWidths(5), outValues(5);
    ASSERT_TRUE(output.GetWidths(0, 5, outWidths.data()));
    // The five new points sit at 0, 0.5, 1, 1.5 and 2 on the old vertices. Rounding down gives
    // vertices 0, 0, 1, 1, 2, so values are repeated and not blended, which also keeps channels
    // intact whose values have no meaningful average.
    EXPECT_EQ(outWidths, (std::vector<float>{1, 1, 2, 2, 3}));
    ASSERT_TRUE(output.GetStrandChannelData(StrandDataType::PerVertex, 0, 0, 5, outValues.data()));
    EXPECT_EQ(outValues, (std::vector<float>{10, 10, 20, 20, 30}));
    float value = 0.0f;
    ASSERT_TRUE(output.GetStrandChannelData(StrandDataType::PerStrand, 0, 0, 1, &value));
    EXPECT_EQ(value, 4.5f);
    int32_t outId = 0;
    ASSERT_TRUE(output.GetStrandIds(0, 1, &outId));
    EXPECT_EQ(outId, 77);
    EXPECT_EQ(output.GetSelectedStrandIdCount(), 1);
    float outRotation = 0.0f;
    ASSERT_TRUE(output.GetStrandRotations(0, 1, &outRotation));
    EXPECT_EQ(outRotation, 0.7f);
    ASSERT_EQ(output.GetTextureCoordinateChannelCount(), 2);
    Vector3 outUv(0.0f);
    ASSERT_TRUE(output.GetTextureCoordinates(0, 0, 1, &outUv, StrandDataType::PerStrand));
    ExpectPointsEqual({outUv}, {uv});
    // The output must share the very same attachment object, not hold an equal copy.
    EXPECT_EQ(output.GetSharedAttachment(), attachment);
}

// Having no strands counts as success and not as failure, and the flags of the input still have to
// reach the output, so that strands added later are read the same way.
TEST(Detail, EmptyHairCarriesOnlyTheSettings)
{
    Hair input, output;
    input.SetUsesPerStrandTransformations(true);
    StrandDetailer detail;
    detail.SetHairs(&input, &output);
    detail.SetPointCount(10);
    EXPECT_TRUE(detail.Apply());
    EXPECT_EQ(output.GetStrandCount(), 0);
    EXPECT_EQ(output.GetVertexCount(), 0);
    EXPECT_TRUE(output.UsesPerStrandTransformations());
}

TEST(Detail, UnusableSettingsAndShortStrandsAreHandled)
{
    // A count below two is raised to two; strands of zero or one point are carried over as they are.
    auto input = MakeHair({StraightStrand(4), {Vector3(1, 2, 3)}, {}});
    Hair output;
    StrandDetailer detail;
    detail.SetHairs(input.get(), &output);
    detail.SetPointCount(0);
    EXPECT_TRUE(detail.Apply());
    // The requested 0 becomes 2 for the first strand. The other two have no segment to resample,
    // so they keep one and zero points and are not filled up to two.
    EXPECT_EQ(Counts(output), (std::vector<int32_t>{2, 1, 0}));
    ExpectPointsNear(GetPoints(output, 0), {{0, 0, 0}, {0, 0, 3}});
    ExpectPointsEqual(GetPoints(output, 1), {Vector3(1, 2, 3)});

    // A threshold step that is not positive would never end: refused, the output untouched.
    for (float step : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
        Hair untouched;
        StrandDetailer refused;
        refused.SetHairs(input.get(), &untouched);
        refused.SetPointCount(5);
        refused.sampleByThreshold = true;
        // NaN is in the list because every ordered comparison with it is false: a check written as
        // step <= 0 would let it through.
        refused.sampleSize = step;
        EXPECT_FALSE(refused.Apply());
        EXPECT_EQ(untouched.GetStrandCount(), 0);
    }
    // A step too small to advance a float parameter still ends.
    EXPECT_EQ(ResampleByAngleThreshold(CurvedStrand(8), 6, 5, 0.4f, 1e-12f, 0.1f).size(), 6u);
    EXPECT_EQ(ResampleByAngleThresholdLegacy(CurvedStrand(8), 6, 5, 1e-12f, 0.1f).size(), 6u);
    // Input and output are the same hair here, which Apply refuses, since it would overwrite
    // points it still has to read. ApplyInPlace is the way to work on a single hair.
    StrandDetailer same;
    same.SetHairs(input.get(), input.get());
    EXPECT_FALSE(same.Apply());
}

// The settings pass the early checks and the failure appears only while strands are being
// processed. The output starts with a strand of its own, so a result that was cleared or partly
// written would be noticed.
TEST(Detail, FailureInsideTheLoopLeavesTheOutputAsItWas)
{
    auto input = MakeHair(std::vector<std::vector<Vector3>>(200, CurvedStrand(9)));
    input->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    auto output = MakeHair({StraightStrand(3)});
    StrandDetailer detail;
    detail.SetHairs(input.get(), output.get());
    detail.SetPointCount(5);
    // This channel reference is what makes the run fail, although the input does have a per-strand
    // channel with that index.
    detail.pointCountChannel = {7, 0};
    EXPECT_FALSE(detail.Apply());
    EXPECT_EQ(Counts(*output), std::vector<int32_t>{3});
}

// Everything a detailed hair holds that the stages above it read.
struct DetailedImage {
    std::vector<int32_t> counts;
    std::vector<Vector3> points;
    std::vector<float> widths, vertexValues, strandValues;
    std::vector<Vector3> uvs;
    bool topology = false;
    // Stays 0 for a hair with topology, so two such hairs do not differ because of a global count
    // that has no meaning for them.
    int32_t global = 0;
    bool operator==(const DetailedImage&) const = default;
};

// Takes a snapshot for comparing hairs as a whole. Data that the hair lacks leaves its vector
// empty, so a channel that got lost makes the images differ. The comparison is exact, without a
// tolerance for floats, and covers the first channel of each kind.
DetailedImage ImageOf(const IHair& hair)
{
    DetailedImage image;
    image.counts = Counts(hair);
    image.topology = hair.UsesStrandTopology();
    image.global = hair.UsesStrandTopology() ? 0 : hair.GetGlobalStrandPointCount();
    const int32_t v = hair.GetVertexCount(), n = hair.GetStrandCount();
    image.points.resize(static_cast<size_t>(v));
    if (v > 0) {
        EXPECT_TRUE(hair.GetVertices(0, v, image.points.data(), CoordinateSpace::Object));
    }
    if (hair.HasWidths()) {
        image.widths.resize(static_cast<size_t>(v));
        EXPECT_TRUE(hair.GetWidths(0, v, image.widths.data()));
    }
    if (hair.GetStrandChannelCount(StrandDataType::PerVertex) > 0) {
        image.vertexValues.resize(static_cast<size_t>(v));
        EXPECT_TRUE(hair.GetStrandChannelData(StrandDataType::PerVertex, 0, 0, v, image.vertexValues.data()));
    }
    if (hair.GetStrandChannelCount(StrandDataType::PerStrand) > 0) {
        image.strandValues.resize(static_cast<size_t>(n));
        EXPECT_TRUE(hair.GetStrandChannelData(StrandDataType::PerStrand, 0, 0, n, image.strandValues.data()));
    }
    if (hair.GetTextureCoordinateChannelCount() > 0) {
        image.uvs.resize(static_cast<size_t>(n));
        EXPECT_TRUE(hair.GetTextureCoordinates(0, 0, n, image.uvs.data(), StrandDataType::PerStrand));
    }
    return image;
}

// Strands of the given counts, each bent its own way, with widths, a value per vertex and per
// strand and a coordinate per strand; without topology all counts must be one.
std::unique_ptr<Hair> DetailInput(const std::vector<int32_t>& counts, bool topology)
{
    std::vector<std::vector<Vector3>> strands;
    for (size_t s = 0; s < counts.size(); ++s) {
        // The offset added below depends on the strand's index, so strands with equal counts still
        // differ and a mix-up between them would be caught.
        std::vector<Vector3> points = CurvedStrand(counts[s]);
        for (Vector3& p : points)
            p = p + Vector3(static_cast<float>(s), 0.5f * static_cast<float>(s % 3), 0.0f);
        strands.push_back(points);
    }
    auto hair = MakeHair(strands);
    // The count can be set for the whole hair only after topology is off. It is taken from the
    // first strand, so the list of counts must not be empty.
    if (!topology) {
        hair->SetUsesStrandTopology(false);
        hair->SetGlobalStrandPointCount(counts.front());
    }
    const int32_t v = hair->GetVertexCount(), n = hair->GetStrandCount();
    std::vector<float> values(static_cast<size_t>(v));
    // Every vertex gets its own value, so a value that ends up at the wrong vertex shows in the
    // comparison.
    for (int32_t i = 0; i < v; ++i)
        values[static_cast<size_t>(i)] = 0.5f + static_cast<float>(i);
    hair->SetUsesWidths(true);
    hair->SetWidths(0, v, values.data());
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, v, values.data());
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    // Reads the first n of the vertex values, so the hair needs at least as many vertices as
    // strands. The case with strands of one and zero points has 19 vertices for 5 strands.
    hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, n, values.data());
    hair->SetTextureCoordinateChannelCount(1);
    const std::vector<Vector3> uvs(static_cast<size_t>(n), Vector3(0.25f, 0.75f, 0.0f));
    hair->SetTextureCoordinates(0, 0, n, uvs.data(), StrandDataType::PerStrand);
    return hair;
}

// Where every strand keeps its count and place, the hair is detailed where it is and ends as a
// fresh output would (the smoothing reads each strand before it is overwritten); where a count
// or the layout would change, or a fresh output would drop something, the hair is left untouched.
TEST(Detail, InPlaceOnlyWhereTheLayoutStaysAndThenAsAFreshOutput)
{
    struct Case {
        const char* name;
        std::vector<int32_t> counts;
        bool topology;
        int32_t pointCount;
        std::string pattern;
        bool byThreshold;
        bool perVertexUvs;
        bool inPlace;
        bool reversed = false;  // the strands' points stored last strand first
    };
    // The accepted cases leave every count as it is, also where short or excluded strands differ
    // from the target. Of the refused ones, {6, 7, 6} would shrink a strand and {6, 4, 6} without
    // a pattern would lengthen one. The pattern without topology is refused even though both
    // strands would stay at 6, and the reversed case because its points are not stored in strand
    // order.
    const std::vector<Case> cases = {
        {"one global count", {8, 8, 8, 8}, false, 8, "", false, false, true},
        {"topology, one count", {8, 8, 8}, true, 8, "", false, false, true},
        {"by angle threshold", {9, 9, 9}, true, 9, "", true, false, true},
        {"short strands are carried over", {6, 1, 6, 0, 6}, true, 6, "", false, false, true},
        {"excluded strands keep their counts", {6, 4, 6}, true, 6, "1", false, false, true},
        {"a global count that changes", {8, 8}, false, 6, "", false, false, false},
        {"mixed counts", {6, 7, 6}, true, 6, "", false, false, false},
        {"a count that grows for some", {6, 4, 6}, true, 6, "", false, false, false},
        {"no topology for a pattern", {6, 6}, false, 6, "1", false, false, false},
        {"per-vertex coordinates", {6, 6}, true, 6, "", false, true, false},
        {"strands stored out of order", {6, 6, 6}, true, 6, "", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = DetailInput(c.counts, c.topology);
        if (!c.pattern.empty()) {
            input->SetUsesStrandGroups(true);
            // Only the first strand is in group 1, so with pattern "1" it alone is detailed and
            // the rest must come through untouched.
            std::vector<int32_t> groups(c.counts.size(), 2);
            groups[0] = 1;
            input->SetStrandGroups(0, static_cast<int32_t>(groups.size()), groups.data());
        }
        if (c.reversed) {
            const int32_t n = input->GetStrandCount(), v = input->GetVertexCount();
            std::vector<Tavrin::Kavrilon::StrandTopology> records(static_cast<size_t>(n));
            ASSERT_TRUE(input->GetStrandTopologies(0, n, records.data()));
            // Mirrors each strand's start within the vertex array. For three strands of six the
            // starts 0, 6, 12 become 12, 6, 0, while the counts stay valid and no ranges overlap.
            for (Tavrin::Kavrilon::StrandTopology& record : records)
                record.firstVertexIndex = v - record.firstVertexIndex - record.pointCount;
            ASSERT_TRUE(input->SetStrandTopologies(0, n, records.data()));
        }
        if (c.perVertexUvs) {
            const std::vector<Vector3> uvs(static_cast<size_t>(input->GetVertexCount()), Vector3(1.0f));
            input->SetTextureCoordinates(0, 0, input->GetVertexCount(), uvs.data(), StrandDataType::PerVertex);
        }
        // One set of settings for both detailers, so a difference between the results can come
        // only from working in place.
        const auto settings = [&](StrandDetailer& d) {
            d.SetPointCount(c.pointCount);
            d.smoothing = 0.5f;
            d.smoothingPointCount = 5;
            d.strandGroupPattern = c.pattern;
            d.sampleByThreshold = c.byThreshold;
            d.sampleSize = 0.05f;
            d.angleThreshold = 0.05f;
        };
        Hair fresh;
        StrandDetailer out;
        settings(out);
        // The reference result and the snapshot have to be taken first, because the call in place
        // overwrites the input they are made from.
        out.SetHairs(input.get(), &fresh);
        ASSERT_TRUE(out.Apply());
        const DetailedImage before = ImageOf(*input);
        StrandDetailer in;
        settings(in);
        EXPECT_EQ(in.ApplyInPlace(*input), c.inPlace);
        if (c.inPlace) {
            EXPECT_TRUE(ImageOf(*input) == ImageOf(fresh)) << "detailed in place unlike a fresh output";
            // Without this, a call that reported success but did nothing would pass wherever
            // detailing happened to leave the strand as it was.
            EXPECT_FALSE(ImageOf(*input) == before) << "the strands changed";
        } else {
            // A refusal has to come before the first write, so that the caller can still run Apply
            // on the intact hair.
            EXPECT_TRUE(ImageOf(*input) == before) << "the hair was touched";
        }
    }
}

TEST(Detail, PointAtNormalizedLength)
{
    // The two segments are 1 and 3 long, 4 in total, and the parameter is a share of that length
    // and not of the point count.
    const std::vector<Vector3> polyline = {{0, 0, 0}, {0, 0, 1}, {0, 3, 1}};
    struct Case {
        float t;
        Vector3 expected;
    };
    // 0.125 is 0.5 along the first segment, 0.25 falls exactly on the middle vertex, and 0.5 is
    // length 2, one unit into the second segment at (0, 1, 1). Values outside 0 to 1 stop at the
    // nearer end.
    for (const Case& c : {Case{0.0f, {0, 0, 0}}, Case{0.125f, {0, 0, 0.5f}}, Case{0.25f, {0, 0, 1}},
                          Case{0.5f, {0, 1, 1}}, Case{1.0f, {0, 3, 1}}, Case{2.0f, {0, 3, 1}}, Case{-1.0f, {0, 0, 0}}})
        ExpectPointsNear({GetPolylinePointAtNormalizedLength(polyline, c.t)}, {c.expected});
    // An empty polyline has no end to clamp to and gives the zero vector, so callers that need to
    // tell this from a real point have to check for it themselves.
    ExpectPointsEqual({GetPolylinePointAtNormalizedLength({}, 0.5f)}, {Vector3(0.0f)});
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

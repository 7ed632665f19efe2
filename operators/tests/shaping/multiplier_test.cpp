/*
 * Tests the strand multiplier by building small synthetic hairs, running MultiplyStrands on them
 * and comparing the output with values worked out from the input. The shared helpers make the
 * input, supply curves and read ids and groups back in bulk, so a test mostly sets the parameters
 * that matter to it. Most checks rest on the output order: the copies of one input strand lie side
 * by side, strands follow input order, and copy k of a strand has an id hashed from the source id
 * and k. Further tests compare a run with a reference run, to show that threading, strand order,
 * neighbouring strands and early release of input points do not change the result. The last test
 * covers how named operator parameters become multiplier parameters.
 */
#include "operators/shaping/multiplier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/definitions/operatordefinitions.h"
#include "hair/strandids.h"
#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;

// Strands bent off the Z axis so that every frame is well defined.
std::unique_ptr<Hair> MakeInput(int32_t n = 4)
{
    // Point j of strand s is (s + 0.1 * j * j, 0.05 * j, j), so point 2 of strand 1 is (1.4, 0.1,
    // 2). Each strand has five points, a number the vertex counts expected further down depend on.
    std::vector<std::vector<Vector3>> strands;
    for (int32_t s = 0; s < n; ++s) {
        std::vector<Vector3> points;
        for (int32_t j = 0; j < 5; ++j)
            points.emplace_back(static_cast<float>(s) + 0.1f * static_cast<float>(j * j), 0.05f * static_cast<float>(j),
                                static_cast<float>(j));
        strands.push_back(points);
    }
    auto hair = MakeHair(strands);
    hair->SetUsesStrandIds(true);
    std::vector<int32_t> ids, groups;
    for (int32_t s = 0; s < n; ++s) {
        // With the default four strands the ids are 500, 517, 534 and 551 and the groups 5, 6, 5,
        // 6. The ids differ from the strand indices, so hashing an index instead of an id would
        // show. The alternating groups let a group pattern pick out half of the strands.
        ids.push_back(500 + 17 * s);
        groups.push_back(s % 2 == 0 ? 5 : 6);
    }
    hair->SetStrandIds(0, n, ids.data());
    hair->SetUsesStrandGroups(true);
    hair->SetStrandGroups(0, n, groups.data());
    return hair;
}

// The parameters hold pointers to the curve stored here, so an object of this type has to outlive
// the MultiplyStrands call that uses its parameters. A constant curve of 1 leaves spread, fluff
// and shift unscaled along the strand. The twist curve is not set and keeps its default, also in
// the tests that turn twist on.
struct CurvesOfOne {
    ConstantCurve one{1.0f};
    MultiplierParameters Parameters()
    {
        MultiplierParameters p;
        p.spreadCurve = &one;
        p.fluffCurve = &one;
        p.shiftCurve = &one;
        return p;
    }
};

std::vector<int32_t> Ids(const IHair& hair)
{
    // The vector is sized before the call because the getter writes through a raw pointer and
    // needs room for the full strand count.
    std::vector<int32_t> ids(static_cast<size_t>(hair.GetStrandCount()));
    hair.GetStrandIds(0, hair.GetStrandCount(), ids.data());
    return ids;
}

std::vector<int32_t> Groups(const IHair& hair)
{
    std::vector<int32_t> groups(static_cast<size_t>(hair.GetStrandCount()));
    hair.GetStrandGroups(0, hair.GetStrandCount(), groups.data());
    return groups;
}

TEST(Multiplier, Definition)
{
    const Core::OperatorDefinition& definition = GetMultiplierOperatorDefinition();
    EXPECT_EQ(std::string(definition.GetName()), "Multiplier");
    // The type number and the parameter count are pinned, so adding or removing a parameter means
    // changing this expectation too.
    EXPECT_EQ(definition.type, 20);
    EXPECT_EQ(definition.GetParameterCount(), 21);
}

TEST(Multiplier, ProbabilityZeroCopiesEveryStrandOnceUnderPairHashedIds)
{
    auto input = MakeInput();
    CurvesOfOne curves;
    MultiplierParameters p = curves.Parameters();
    // The default number of copies is left in place. With probability 0 no strand is chosen for
    // multiplication, so four strands come out, not four times the copies. A strand that is not
    // chosen is passed through once; it is not dropped.
    p.probability = 0.0f;
    const auto attachment = std::make_shared<int>(5);
    input->SetSharedAttachment(attachment);
    Hair output;
    MultiplyStrands(p, *input, output);
    // Comparing shared pointers compares addresses, so the output must refer to the same
    // attachment object; another int that also holds 5 would fail.
    EXPECT_EQ(output.GetSharedAttachment(), attachment);
    ASSERT_EQ(output.GetStrandCount(), 4);
    const std::vector<int32_t> inputIds = Ids(*input), outputIds = Ids(output);
    for (int32_t s = 0; s < 4; ++s) {
        ExpectPointsEqual(GetPoints(output, s), GetPoints(*input, s));
        // Even a strand passed through once gets a new id: the hash of its own id with copy number
        // 0. Input strand 1, with id 517, comes out under HashStrandIds(517, 0).
        EXPECT_EQ(static_cast<uint32_t>(outputIds[static_cast<size_t>(s)]),
                  Tavrin::Kavrilon::HashStrandIds(static_cast<uint32_t>(inputIds[static_cast<size_t>(s)]), 0u));
    }
    EXPECT_EQ(Groups(output), Groups(*input));
}

TEST(Multiplier, CopiesCarryGroupsIdsAndAreDisplaced)
{
    for (bool preserveOriginal : {false, true}) {
        SCOPED_TRACE(preserveOriginal);
        auto input = MakeInput();
        CurvesOfOne curves;
        MultiplierParameters p = curves.Parameters();
        p.copies = 3;
        p.resultStrandGroup = 7;
        p.preserveOriginalStrand = preserveOriginal;
        Hair output;
        MultiplyStrands(p, *input, output);
        // Four strands times three copies give 12.
        ASSERT_EQ(output.GetStrandCount(), 12);
        const std::vector<int32_t> groups = Groups(output), ids = Ids(output), inputIds = Ids(*input);
        for (int32_t s = 0; s < 4; ++s) {
            const std::vector<Vector3> original = GetPoints(*input, s);
            for (int32_t k = 0; k < 3; ++k) {
                // Copies of one strand are contiguous, so copy k of strand s is output strand 3 *
                // s + k; copy 1 of strand 2 is output 7.
                const size_t o = static_cast<size_t>(3 * s + k);
                // Copy 0 keeps the source's group in both passes of the loop, while copies 1 and 2
                // take the result group 7. Keeping the group therefore does not depend on
                // preserveOriginalStrand, which affects the shape of copy 0.
                EXPECT_EQ(groups[o], k == 0 ? (s % 2 == 0 ? 5 : 6) : 7);
                EXPECT_EQ(static_cast<uint32_t>(ids[o]),
                          Tavrin::Kavrilon::HashStrandIds(static_cast<uint32_t>(inputIds[static_cast<size_t>(s)]),
                                                          static_cast<uint32_t>(k)));
                const std::vector<Vector3> copy = GetPoints(output, static_cast<int32_t>(o));
                ASSERT_EQ(copy.size(), original.size());
                // Spread and fluff are 0 at the root, so roots stay.
                ExpectPointsEqual({copy[0]}, {original[0]});
                // The comparison is exact on purpose: a preserved original must match bit for bit,
                // and any other copy must have moved at its tip. Without preservation that
                // includes copy 0.
                const bool same = copy.back()[0] == original.back()[0] && copy.back()[1] == original.back()[1] &&
                                  copy.back()[2] == original.back()[2];
                EXPECT_EQ(same, preserveOriginal && k == 0) << "strand " << s << " copy " << k;
                // The tip moves across the strand by at most half the tip spread and fluff.
                const float offset = Geometry::Distance(copy.back(), original.back());
                // The bound is the length of a move of 1.5 along each of two perpendicular
                // directions, about 2.1213, plus 1e-4 for rounding.
                EXPECT_LE(offset, 1.5f * std::sqrt(2.0f) + 1e-4f);
            }
        }
    }
}

TEST(Multiplier, SelectionCountsAndShortStrands)
{
    struct Case {
        const char* name;
        const char* pattern;
        float copiesChannelValue;
        std::vector<int32_t> expectedCounts;  // per input strand
    };
    // With copies set to 2, a chosen strand gives 2 times the channel value: 2 * 1 = 2, 2 * 0 = 0,
    // 2 * 2.5 = 5, and 2 * -3 = -6, which is treated as 0. Pattern 5 matches strands 0 and 2.
    // Strands 1 and 3, in group 6, pass through once whatever the channel says, so a channel of 0
    // removes just the matching strands.
    const std::vector<Case> cases = {
        {"pattern keeps group 6 single", "5", 1.0f, {2, 1, 2, 1}},
        {"copies channel 0 removes multiplied strands", "5", 0.0f, {0, 1, 0, 1}},
        {"negative copies count as none", "5", -3.0f, {0, 1, 0, 1}},
        {"channel scales the count", "", 2.5f, {5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = MakeInput();
        // The channel must exist before its values are written, so the count is set first.
        input->SetStrandChannelCount(StrandDataType::PerStrand, 1);
        const std::vector<float> values(4, c.copiesChannelValue);
        input->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 4, values.data());
        CurvesOfOne curves;
        MultiplierParameters p = curves.Parameters();
        p.copies = 2;
        p.strandGroupPattern = c.pattern;
        p.copiesChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
        Hair output;
        MultiplyStrands(p, *input, output);
        int32_t total = 0;
        for (int32_t count : c.expectedCounts)
            total += count;
        ASSERT_EQ(output.GetStrandCount(), total);
        // A copy has as many points as its source, here five. The last case gives 20 strands and
        // 100 points.
        EXPECT_EQ(output.GetVertexCount(), total * 5);
    }

    // A one-point strand has no direction to fan out along: it is copied once, unchanged.
    auto input = MakeHair({{{1, 2, 3}}, StraightStrand(3)});
    CurvesOfOne curves;
    Hair output;
    MultiplyStrands(curves.Parameters(), *input, output);
    // The parameters keep the default of three copies, so the result is one strand for the single
    // point plus three for the straight strand.
    ASSERT_EQ(output.GetStrandCount(), 4);
    ExpectPointsEqual(GetPoints(output, 0), {Vector3(1, 2, 3)});
}

TEST(Multiplier, ChannelsAndTextureCoordinatesFollowTheCopies)
{
    auto input = MakeInput(2);
    input->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    input->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    // Strand and vertex values are all distinct, so an output value tells which input element it
    // was taken from. The two strands have five points each, which gives ten vertex values.
    const float strandValues[2] = {3, 4};
    input->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 2, strandValues);
    std::vector<float> vertexValues;
    for (int32_t i = 0; i < 10; ++i)
        vertexValues.push_back(static_cast<float>(i));
    input->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 10, vertexValues.data());
    input->SetTextureCoordinateChannelCount(2);
    const Vector3 roots[2] = {{0.25f, 0.5f, 0}, {0.75f, 0.5f, 0}};
    // Coordinate channel 0 is stored per strand and channel 1 per vertex, so one run covers both
    // ways of copying.
    input->SetTextureCoordinates(0, 0, 2, roots, StrandDataType::PerStrand);
    std::vector<Vector3> perVertex;
    for (int32_t i = 0; i < 10; ++i)
        perVertex.emplace_back(0.1f * static_cast<float>(i), 0.0f, 0.0f);
    input->SetTextureCoordinates(1, 0, 10, perVertex.data(), StrandDataType::PerVertex);
    CurvesOfOne curves;
    MultiplierParameters p = curves.Parameters();
    p.copies = 2;
    Hair output;
    MultiplyStrands(p, *input, output);
    ASSERT_EQ(output.GetStrandCount(), 4);
    std::vector<float> outStrand(4), outVertex(20);
    ASSERT_TRUE(output.GetStrandChannelData(StrandDataType::PerStrand, 0, 0, 4, outStrand.data()));
    ASSERT_TRUE(output.GetStrandChannelData(StrandDataType::PerVertex, 0, 0, 20, outVertex.data()));
    // Two copies per strand repeat each strand value twice in a row: 3, 3, 4, 4.
    EXPECT_EQ(outStrand, (std::vector<float>{3, 3, 4, 4}));
    std::vector<Vector3> outRoots(4), outCoordinates(20);
    ASSERT_TRUE(output.GetTextureCoordinates(0, 0, 4, outRoots.data(), StrandDataType::PerStrand));
    ASSERT_TRUE(output.GetTextureCoordinates(1, 0, 20, outCoordinates.data(), StrandDataType::PerVertex));
    for (int32_t o = 0; o < 4; ++o) {
        EXPECT_EQ(outRoots[static_cast<size_t>(o)][0], roots[o / 2][0]);
        for (int32_t j = 0; j < 5; ++j) {
            // Output strand o comes from input strand o / 2, by integer division. For o = 3 and j
            // = 2, output vertex 17 must hold the value of input vertex 7. Equality is exact
            // because the values are carried over, not interpolated.
            EXPECT_EQ(outVertex[static_cast<size_t>(o * 5 + j)], static_cast<float>((o / 2) * 5 + j));
            EXPECT_EQ(outCoordinates[static_cast<size_t>(o * 5 + j)][0], 0.1f * static_cast<float>((o / 2) * 5 + j));
        }
    }
}

// Each copy carries its own strand's bindings, transform and rotation, whatever the number of copies
// of the strands around it (none, one or several) and however many guides each strand has.
TEST(Multiplier, PerStrandTablesFollowEachCopyWhateverTheCounts)
{
    struct Case {
        const char* name;
        int32_t copies;
        float probability;
        std::vector<float> copiesChannel;
        std::vector<int32_t> expectedCounts;  // per input strand
    };
    // The counts are three copies times the channel value with the fraction dropped: 0, 3, 1.5 and
    // 2.1 become 0, 3, 1 and 2. In the last case probability 0 leaves all strands unchosen, so
    // they pass through once. Zero counts next to larger ones shift later output positions, which
    // would expose a table indexed by the wrong strand.
    const std::vector<Case> cases = {
        {"copies scaled per strand, some to none", 3, 1.0f, {0.0f, 1.0f, 0.5f, 0.7f}, {0, 3, 1, 2}},
        {"one copy each", 1, 1.0f, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"every strand removed", 3, 1.0f, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"nothing multiplied", 3, 0.0f, {1, 1, 1, 1}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = MakeInput(4);
        input->SetStrandChannelCount(StrandDataType::PerStrand, 1);
        input->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 4, c.copiesChannel.data());
        // Strand s is bound to s guides.
        std::vector<GuideDependency> guides(4);
        std::vector<Matrix34> transforms;
        std::vector<float> rotations;
        for (int32_t s = 0; s < 4; ++s) {
            for (int32_t e = 0; e < s && e < 3; ++e) {
                // Index and weight encode both the strand and the slot: slot 1 of strand 2 gets
                // guide 22 and a weight of about 0.22. Strand 0 gets no guides and strand 3 fills
                // all three slots. Slots that are not filled keep their default values, and those
                // must be carried over as well.
                guides[static_cast<size_t>(s)].guideIndex[e] = 10 * (e + 1) + s;
                guides[static_cast<size_t>(s)].weight[e] = 0.1f * static_cast<float>(e + 1) + 0.01f * static_cast<float>(s);
            }
            Matrix34 m = Matrix34::RotationZ(0.1f * static_cast<float>(s + 1));
            m.SetTranslation(Vector3(static_cast<float>(s), 2.0f * static_cast<float>(s), 1.0f));
            transforms.push_back(m);
            rotations.push_back(0.25f * static_cast<float>(s + 1));
        }
        // Each table is switched on before it is filled, and the setter's result is asserted so
        // that a rejected write stops the test here instead of leading to a misleading mismatch
        // later.
        input->SetUsesGuideDependency(true);
        ASSERT_TRUE(input->SetGuideDependencies(0, 4, guides.data()));
        input->SetUsesPerStrandTransformations(true);
        ASSERT_TRUE(input->SetStrandToObjectTransforms(0, 4, transforms.data()));
        input->SetUsesStrandRotations(true);
        ASSERT_TRUE(input->SetStrandRotations(0, 4, rotations.data()));

        CurvesOfOne curves;
        MultiplierParameters p = curves.Parameters();
        p.copies = c.copies;
        p.probability = c.probability;
        p.copiesChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
        Hair output;
        MultiplyStrands(p, *input, output);

        // The source of each output strand, in the order the copies are written.
        const std::vector<int32_t> inputIds = Ids(*input);
        // This list is the expected mapping from output to source. For counts 0, 3, 1, 2 it is 1,
        // 1, 1, 2, 3, 3. The copy number k starts again at 0 for each source, which is what the
        // expected ids are hashed with.
        std::vector<int32_t> sources, expectedIds;
        for (int32_t s = 0; s < 4; ++s)
            for (int32_t k = 0; k < c.expectedCounts[static_cast<size_t>(s)]; ++k) {
                sources.push_back(s);
                expectedIds.push_back(static_cast<int32_t>(Tavrin::Kavrilon::HashStrandIds(
                    static_cast<uint32_t>(inputIds[static_cast<size_t>(s)]), static_cast<uint32_t>(k))));
            }
        const int32_t S = static_cast<int32_t>(sources.size());
        ASSERT_EQ(output.GetStrandCount(), S);
        EXPECT_EQ(Ids(output), expectedIds);
        std::vector<GuideDependency> outGuides(static_cast<size_t>(S));
        std::vector<Matrix34> outTransforms(static_cast<size_t>(S));
        std::vector<float> outRotations(static_cast<size_t>(S));
        // When every strand is removed, S is 0 and the vectors are empty. The getters must still
        // report success for an empty range.
        ASSERT_TRUE(output.GetGuideDependencies(0, S, outGuides.data()));
        ASSERT_TRUE(output.GetStrandToObjectTransforms(0, S, outTransforms.data()));
        ASSERT_TRUE(output.GetStrandRotations(0, S, outRotations.data()));
        // The start value of -1 is not a possible count, so a call that succeeds without writing
        // its result is caught, also where the expected total is 0.
        int32_t entries = -1;
        ASSERT_TRUE(output.GetGuideDependencyEntryCount(0, S, entries));
        int32_t expectedEntries = 0;
        for (int32_t o = 0; o < S; ++o) {
            SCOPED_TRACE(o);
            const size_t from = static_cast<size_t>(sources[static_cast<size_t>(o)]);
            // Strand s has min(s, 3) guides. In the first case the sources 1, 1, 1, 2, 3, 3 give 3
            // + 2 + 6 = 11 entries in total. The count is checked per strand and over the whole
            // range, so both kinds of query must agree.
            expectedEntries += std::min<int32_t>(static_cast<int32_t>(from), 3);
            int32_t own = -1;
            ASSERT_TRUE(output.GetGuideDependencyEntryCount(o, 1, own));
            EXPECT_EQ(own, std::min<int32_t>(static_cast<int32_t>(from), 3));
            for (int32_t e = 0; e < 3; ++e) {
                EXPECT_EQ(outGuides[static_cast<size_t>(o)].guideIndex[e], guides[from].guideIndex[e]);
                EXPECT_EQ(outGuides[static_cast<size_t>(o)].weight[e], guides[from].weight[e]);
            }
            EXPECT_EQ(outTransforms[static_cast<size_t>(o)], transforms[from]);
            EXPECT_EQ(outRotations[static_cast<size_t>(o)], rotations[from]);
        }
        EXPECT_EQ(entries, expectedEntries);
    }
}

TEST(Multiplier, SameSeedAndIdGiveTheSameCopiesInAnyOrderAndOnAnyThreadCount)
{
    const int32_t n = 40;
    CurvesOfOne curves;
    MultiplierParameters p = curves.Parameters();
    // Choosing strands by chance, together with twist and shift, makes the result depend on random
    // values. They have to follow from seed and strand id, not from the strand's position or the
    // thread that handles it.
    p.probability = 0.6f;
    p.twist = 1.0f;
    p.shiftTip = 0.5f;
    const auto run = [&](const std::vector<int32_t>& order, bool parallel) {
        ParallelSwitch parallelSwitch(parallel);
        auto input = MakeIdentifiedHair(order);
        Hair output;
        MultiplyStrands(p, *input, output);
        // Output is looked up by id, because a permuted input writes its copies at other
        // positions. Two copies with the same hashed id would merge into one entry.
        std::map<int32_t, std::vector<Vector3>> byId;
        const std::vector<int32_t> ids = Ids(output);
        for (int32_t o = 0; o < output.GetStrandCount(); ++o)
            byId[ids[static_cast<size_t>(o)]] = GetPoints(output, o);
        return byId;
    };
    const auto reference = run(IdentityOrder(n), false);
    // More entries than input strands proves that at least one strand was multiplied; otherwise
    // the comparisons below would say little about the copies.
    EXPECT_GT(reference.size(), static_cast<size_t>(n));
    for (const auto& [order, parallel] :
         std::vector<std::pair<std::vector<int32_t>, bool>>{{IdentityOrder(n), true}, {PermutedOrder(n), true}, {PermutedOrder(n), false}}) {
        const auto other = run(order, parallel);
        // Equal sizes plus finding each reference id in the other map mean that the two sets of
        // ids are the same.
        ASSERT_EQ(other.size(), reference.size());
        for (const auto& [id, points] : reference) {
            ASSERT_TRUE(other.count(id));
            ExpectPointsEqual(other.at(id), points);
        }
    }
}

// Written a band of strands at a time while the input's read points are taken away (here made NaN,
// so that reading one after it went shows in the copies), the output is the whole pass's byte for
// byte on one thread or many, whatever the layout of the input's points. Where later strands read
// early points (records out of order, shared points) nothing may go; where the points are packed
// or have gaps most of them go before the end.
TEST(Multiplier, BandsWithTheReadPointsGoneEqualTheWholePassWhateverTheLayout)
{
    enum class Layout { Packed, Gaps, OutOfOrder, SharedWithTheFirst, ObjectSpace, Widths };
    struct Case {
        const char* name;
        Layout layout;
        bool banded;    // the output grows band by band
        bool releases;  // most input points go before the end
    };
    const Case cases[] = {
        {"packed", Layout::Packed, true, true},
        {"gaps between strands", Layout::Gaps, true, true},
        {"records out of order", Layout::OutOfOrder, true, false},
        {"the last strand reads the first one's points", Layout::SharedWithTheFirst, true, false},
        {"stored in object space", Layout::ObjectSpace, true, true},
        {"with widths, written in one go", Layout::Widths, false, false},
    };
    // Enough strands for several bands; empty, one-point and longer strands, copies 0, 1 and 3.
    const int32_t n = 3 * 4096 + 100;
    // Strand 3 is empty, strand 5 has one point and strand 6 has 2 + 2 = 4; the longest have five.
    // The test for 0 comes first, so strand 38, which meets both conditions, is empty.
    const auto countOf = [](int32_t s) { return s % 7 == 3 ? 0 : s % 11 == 5 ? 1 : 2 + s % 4; };
    const auto make = [&](Layout layout) {
        std::vector<int32_t> counts(static_cast<size_t>(n));
        for (int32_t s = 0; s < n; ++s)
            counts[static_cast<size_t>(s)] = countOf(s);
        // The last strand takes over the first one's count as well as its start, so both records
        // describe exactly the same points.
        if (layout == Layout::SharedWithTheFirst)
            counts.back() = counts.front();
        const int32_t gap = layout == Layout::Gaps ? 3 : 0;
        // Blocks laid out in strand order, or the other way round.
        std::vector<int32_t> firsts(static_cast<size_t>(n));
        int32_t vertex = 0;
        for (int32_t k = 0; k < n; ++k) {
            // Here k counts blocks in memory. In the reversed layout the last strand owns block 0
            // and strand 0 owns the final block, so the lowest points are still needed when the
            // last strand is reached.
            const int32_t s = layout == Layout::OutOfOrder ? n - 1 - k : k;
            // The gap is added before each block. With a gap of 3, strand 0 starts at vertex 3
            // and, having two points, puts the start of strand 1 at 3 + 2 + 3 = 8.
            vertex += gap;
            firsts[static_cast<size_t>(s)] = vertex;
            vertex += counts[static_cast<size_t>(s)];
        }
        if (layout == Layout::SharedWithTheFirst)
            firsts.back() = firsts.front();
        auto hair = std::make_unique<Hair>();
        hair->SetUsesStrandTopology(true);
        hair->SetStrandCount(n);
        hair->SetVertexCount(vertex);
        std::vector<Tavrin::Kavrilon::StrandTopology> topologies;
        // Points outside any strand keep the filler value -7, far from the strand shapes, so a
        // read that strays into a gap shows in the copies.
        std::vector<Vector3> points(static_cast<size_t>(vertex), Vector3(-7.0f));
        for (int32_t s = 0; s < n; ++s) {
            topologies.push_back({firsts[static_cast<size_t>(s)], counts[static_cast<size_t>(s)]});
            // The last strand is skipped in the shared layout because its record points at the
            // first strand's vertices; writing its own values there would change strand 0.
            for (int32_t j = 0; j < counts[static_cast<size_t>(s)] && !(layout == Layout::SharedWithTheFirst && s == n - 1); ++j)
                points[static_cast<size_t>(firsts[static_cast<size_t>(s)] + j)] =
                    Vector3(0.001f * static_cast<float>(s) + 0.1f * static_cast<float>(j * j), 0.05f * static_cast<float>(j),
                            static_cast<float>(j) + 0.0001f * static_cast<float>(s));
        }
        hair->SetStrandTopologies(0, n, topologies.data());
        if (layout == Layout::ObjectSpace) {
            std::vector<Matrix34> transforms;
            for (int32_t s = 0; s < n; ++s) {
                Matrix34 m = Matrix34::RotationZ(0.001f * static_cast<float>(s));
                m.SetTranslation(Vector3(static_cast<float>(s % 13), 1.0f, 0.5f));
                transforms.push_back(m);
            }
            hair->SetUsesPerStrandTransformations(true);
            hair->SetStrandToObjectTransforms(0, n, transforms.data());
            hair->SetCoordinateSpace(CoordinateSpace::Object);
        }
        // The points are passed in the hair's own coordinate space, so the space and the
        // transforms have to be set before this call.
        hair->SetVertices(0, vertex, points.data(), hair->GetCoordinateSpace());
        if (layout == Layout::Widths) {
            hair->SetUsesWidths(true);
            std::vector<float> widths(static_cast<size_t>(vertex));
            for (int32_t v = 0; v < vertex; ++v)
                widths[static_cast<size_t>(v)] = 0.01f * static_cast<float>(v % 17);
            hair->SetWidths(0, vertex, widths.data());
        }
        std::vector<int32_t> ids;
        std::vector<float> copies;
        for (int32_t s = 0; s < n; ++s) {
            ids.push_back(1000 + 3 * s);
            // With three copies, the factors 0, 0.34 and 1 give 0, 1 and 3: 3 * 0.34 is 1.02, just
            // above 1, and loses its fraction. These counts hold for strands that the probability
            // of 0.8 chooses; the others pass through once.
            copies.push_back(s % 5 == 0 ? 0.0f : s % 5 == 1 ? 0.34f : 1.0f);
        }
        hair->SetUsesStrandIds(true);
        hair->SetStrandIds(0, n, ids.data());
        hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
        hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, n, copies.data());
        return hair;
    };
    CurvesOfOne curves;
    MultiplierParameters p = curves.Parameters();
    p.copies = 3;
    p.probability = 0.8f;
    p.twist = 1.0f;
    p.shiftTip = 0.5f;
    p.copiesChannel = {Tavrin::Kavrilon::StrandChannelType_PerStrand, 0};
    // The stored bytes of the output's points, topologies and widths.
    const auto bytesOf = [](const Hair& hair) {
        std::string bytes;
        const auto add = [&bytes](const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); };
        const int32_t S = hair.GetStrandCount(), V = hair.GetVertexCount();
        std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(S));
        std::vector<Vector3> points(static_cast<size_t>(V));
        // The widths start as zeros and stay so when the hair has none, so both sides of the
        // comparison still add the same bytes.
        std::vector<float> widths(static_cast<size_t>(V));
        hair.GetStrandTopologies(0, S, topologies.data());
        hair.GetVertices(0, V, points.data(), CoordinateSpace::Strand);
        if (hair.HasWidths())
            hair.GetWidths(0, V, widths.data());
        add(topologies.data(), topologies.size() * sizeof(topologies[0]));
        add(points.data(), points.size() * sizeof(Vector3));
        add(widths.data(), widths.size() * sizeof(float));
        return bytes;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whole;
        {
            ParallelSwitch serial(false);
            auto input = make(c.layout);
            Hair output;
            MultiplyStrands(p, *input, output);
            ASSERT_GT(output.GetStrandCount(), n);
            whole = bytesOf(output);
        }
        for (const bool parallel : {false, true}) {
            SCOPED_TRACE(parallel ? "parallel" : "serial");
            ParallelSwitch threads(parallel);
            // A fresh input is needed for each run, since the release callback overwrites its
            // points.
            auto input = make(c.layout);
            const int32_t inputVertices = input->GetVertexCount();
            Hair output;
            int32_t reserved = -1, calls = 0, below = 0;
            MultiplierInputRelease release;
            release.reserveOutputPoints = [&](int32_t count) { reserved = count; };
            // A call with a vertex index says that input points below it will not be read again.
            // The callback takes this at its word and overwrites them while MultiplyStrands is
            // still running, so an index reported too early puts NaN into later copies.
            release.pointsReadBelow = [&](int32_t vertex) {
                ++calls;
                EXPECT_GE(vertex, below) << "what went does not come back";
                // The reported index is clamped to the input's vertex count, which keeps the
                // overwritten range inside the hair.
                below = std::min(vertex, inputVertices);
                const std::vector<Vector3> gone(static_cast<size_t>(below), Vector3(std::numeric_limits<float>::quiet_NaN()));
                input->SetVertices(0, below, gone.data(), input->GetCoordinateSpace());
            };
            MultiplyStrands(p, *input, output, release);
            // The byte strings are compared inside EXPECT_TRUE so that a failure prints the short
            // message and not their full contents.
            EXPECT_TRUE(bytesOf(output) == whole) << "the copies differ from the whole pass's";
            // A banded run must announce the exact final number of points. In the widths case
            // neither callback is used, so the count stays at its start value of -1.
            EXPECT_EQ(reserved, c.banded ? output.GetVertexCount() : -1);
            EXPECT_EQ(calls > 0, c.banded);
            // Where early points are needed to the end, calls may still come, but with index 0, so
            // nothing is overwritten. Otherwise more than half of the input must have been given
            // up.
            if (c.releases)
                EXPECT_GT(below, inputVertices / 2);
            else
                EXPECT_EQ(below, 0);
        }
    }
}

TEST(Multiplier, PreservedLengthsKeepEverySegment)
{
    auto input = MakeInput(1);
    CurvesOfOne curves;
    MultiplierParameters p = curves.Parameters();
    p.copies = 2;
    p.preserveStrandLengths = true;
    Hair output;
    MultiplyStrands(p, *input, output);
    const std::vector<Vector3> original = GetPoints(*input, 0);
    for (int32_t o = 0; o < 2; ++o) {
        const std::vector<Vector3> copy = GetPoints(output, o);
        // The input's segments have unequal lengths, about 1.0062 for the first and 1.2217 for the
        // last, so giving all segments one common length would fail.
        for (size_t j = 1; j < copy.size(); ++j)
            EXPECT_NEAR(Geometry::Distance(copy[j], copy[j - 1]), Geometry::Distance(original[j], original[j - 1]), 1e-4f);
    }
}

TEST(Multiplier, ThrowingCurveLeavesTheOutputUntouched)
{
    auto input = MakeInput();
    ConstantCurve one(1.0f);
    // Read once per point count: it fails within the first strand's reading.
    ThrowingCurve failing(3);
    MultiplierParameters p;
    p.spreadCurve = &failing;
    p.fluffCurve = &one;
    p.shiftCurve = &one;
    for (bool parallel : {false, true}) {
        ParallelSwitch parallelSwitch(parallel);
        Hair output;
        // No exception is expected here, so MultiplyStrands has to catch the curve's failure
        // itself, also when it is thrown on a worker thread. The output must then still have no
        // strands and no points, not a partial result.
        MultiplyStrands(p, *input, output);
        EXPECT_EQ(output.GetStrandCount(), 0);
        EXPECT_EQ(output.GetVertexCount(), 0);
    }
}

// Strands of other point counts side by side (shorter after longer among them) are each
// multiplied as they would be on their own, curves and twist included.
TEST(Multiplier, EachStrandIsMultipliedAsOnItsOwnWhateverTheCountsBesideIt)
{
    // The counts fall, rise and repeat, so values prepared for one point count and wrongly reused
    // for the next strand would show. An example is 7 followed by 3, where leftovers of the longer
    // strand are still at hand.
    const std::vector<int32_t> counts = {7, 3, 5, 7, 4, 6, 2};
    const auto strand = [](int32_t s, int32_t count) {
        std::vector<Vector3> points;
        for (int32_t j = 0; j < count; ++j)
            points.emplace_back(static_cast<float>(s) + 0.1f * static_cast<float>(j * j), 0.05f * static_cast<float>(j),
                                static_cast<float>(j));
        return points;
    };
    const auto withIds = [](std::unique_ptr<Hair> hair, int32_t firstId) {
        std::vector<int32_t> ids;
        for (int32_t s = 0; s < hair->GetStrandCount(); ++s)
            ids.push_back(firstId + 17 * s);
        hair->SetUsesStrandIds(true);
        hair->SetStrandIds(0, hair->GetStrandCount(), ids.data());
        return hair;
    };
    std::vector<std::vector<Vector3>> all;
    for (size_t s = 0; s < counts.size(); ++s)
        all.push_back(strand(static_cast<int32_t>(s), counts[s]));
    // Curves that change along the strand, so that a value read at the wrong fraction shows.
    const RampCurve spread(0.5f, 1.5f), fluff(0.5f, 0.1f), shift(0.5f, 0.8f), twist(0.5f, 2.5f);
    MultiplierParameters p;
    p.copies = 3;
    p.spreadRoot = 0.2f;
    p.fluffRoot = 0.3f;
    p.shiftRoot = 0.1f;
    p.shiftTip = 0.4f;
    p.twist = 1.5f;
    p.spreadCurve = &spread;
    p.fluffCurve = &fluff;
    p.shiftCurve = &shift;
    p.twistCurve = &twist;
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        ParallelSwitch parallelSwitch(parallel);
        auto input = withIds(MakeHair(all), 500);
        Hair output;
        MultiplyStrands(p, *input, output);
        ASSERT_EQ(output.GetStrandCount(), 3 * static_cast<int32_t>(counts.size()));
        for (size_t s = 0; s < counts.size(); ++s) {
            SCOPED_TRACE(s);
            // The lone strand gets the id it has in the full hair, since its random values depend
            // on it. Strand 2 has id 534 in both, and its copies are compared with output strands
            // 6, 7 and 8.
            auto alone = withIds(MakeHair({all[s]}), 500 + 17 * static_cast<int32_t>(s));
            Hair copies;
            MultiplyStrands(p, *alone, copies);
            ASSERT_EQ(copies.GetStrandCount(), 3);
            for (int32_t k = 0; k < 3; ++k)
                ExpectPointsEqual(GetPoints(output, static_cast<int32_t>(3 * s) + k), GetPoints(copies, k));
        }
    }
}

TEST(Multiplier, MovedRootsAreGroundedExceptPreservedOriginals)
{
    // The mesh is a square in the plane z = 0, split into two triangles that both start with mesh
    // vertex 0, the corner at (-10, -10, 0).
    auto mesh = std::make_shared<TriangleMesh>(std::vector<Vector3>{{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}},
                                               std::vector<int32_t>{0, 1, 2, 0, 2, 3});
    auto input = MakeInput(2);
    input->SetDistributionMesh(TriangleMeshAccessHandle(mesh));
    input->SetUsesSurfaceDependency(true);
    // A first barycentric coordinate of 1 puts both strands at that corner, although their points
    // start near the middle of the square. The value thus marks a position that was carried over:
    // a root attached again where it really lies gets a different one.
    const MeshSurfacePosition roots[2] = {{0, Vector3(1, 0, 0)}, {1, Vector3(1, 0, 0)}};
    input->SetSurfaceDependencies(0, 2, roots);
    CurvesOfOne curves;
    MultiplierParameters p = curves.Parameters();
    p.copies = 2;
    p.shiftRoot = 0.5f;
    p.groundGenStrands = true;
    p.preserveOriginalStrand = true;
    Hair output;
    MultiplyStrands(p, *input, output);
    ASSERT_EQ(output.GetStrandCount(), 4);
    std::vector<MeshSurfacePosition> positions(4);
    // Outputs 0 and 2 are copy 0 of the two strands, and output 1 is the shifted copy of the first
    // strand.
    ASSERT_TRUE(output.GetSurfaceDependencies(0, 4, positions.data()));
    // The kept originals keep their positions; the shifted copies are attached where their roots moved.
    EXPECT_EQ(positions[0].barycentricCoordinate[0], 1.0f);
    EXPECT_EQ(positions[2].barycentricCoordinate[0], 1.0f);
    EXPECT_NE(positions[1].barycentricCoordinate[0], 1.0f);
    const std::vector<Vector3> copy = GetPoints(output, 1, CoordinateSpace::Object);
    // The mesh lies at height 0, so a grounded root must have a z of 0 within rounding, in object
    // space.
    EXPECT_NEAR(copy[0][2], 0.0f, 1e-4f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Plugins::Kavrilon {
namespace {

TEST(Multiplier, ParametersByNameWithViewPercentAndLegacyGroup)
{
    Core::ParameterContainer container(GetMultiplierOperatorDefinition());
    const auto index = [&](const char* name) { return container.GetParameterIndex(name); };
    container.SetValue(index("copies"), int32_t(4));
    // The view percentage applies when the second argument of CopyParameters is false: 60 percent
    // of 4 is 2.4, which becomes 2. With true the percentage is ignored and all 4 copies remain.
    container.SetValue(index("copiesViewPercent"), int32_t(60));
    container.SetValue(index("strandGroup"), int32_t(2));
    container.SetValue(index("probability"), 0.5f);
    container.SetValue(index("preserveOriginalStrand"), true);
    MultiplierParameters viewport, render;
    viewport.CopyParameters(container, false);
    render.CopyParameters(container, true);
    EXPECT_EQ(viewport.copies, 2);
    EXPECT_EQ(render.copies, 4);
    // The pattern has not been set yet, so the integer strandGroup is turned into the text pattern
    // 2.
    EXPECT_EQ(viewport.strandGroupPattern, "2");
    EXPECT_EQ(viewport.probability, 0.5f);
    EXPECT_TRUE(viewport.preserveOriginalStrand);
    // Once a pattern is given it takes precedence, although strandGroup still holds 2. The same
    // parameter object is filled a second time, so CopyParameters must replace the earlier
    // pattern. The wide text arrives as a narrow string.
    container.SetValue(index("strandGroupPattern"), L"3+");
    viewport.CopyParameters(container, false);
    EXPECT_EQ(viewport.strandGroupPattern, "3+");
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

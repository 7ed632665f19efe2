/*
 * Describes the behaviour that every hair implementation run through this parameterised suite must
 * share. Each test gets a fresh hair from MakeHair, directly or through MakeStrands, changes it
 * through the IHair interface and reads it back through the same interface. The tests cover counts
 * and topology, optional per-strand and per-vertex arrays, ids, guide lists, channels, coordinate
 * spaces and deletion. They also fix what happens on bad input: whether a call returns false,
 * logs, throws, or touches the caller's buffer. The last test writes from several threads at once.
 */
#include "hair/tests/haircontract.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <vector>

#include "hair/hairbase.h"
#include "hair/ihairdeprecated.h"
#include "hair/strandids.h"
#include "hair/tests/haircapturelog.h"
#include "nativetools/parallel.h"

namespace Tavrin::Kavrilon::Testing {

using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;
using StrandDataKind = IHair::StrandDataKind;

// Builds strands whose points tell where they came from: x is the vertex index over the whole hair
// and y is the strand index. For {2, 3}, vertex 3 is (3, 1, 0), the second point of strand 1.
// Tests rely on this to see which vertex a call returned.
std::unique_ptr<IHair> HairContractTest::MakeStrands(std::initializer_list<int32_t> pointCounts) const
{
    std::unique_ptr<IHair> hair = MakeHair();
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(static_cast<int32_t>(pointCounts.size()));
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    int32_t strand = 0;
    for (int32_t count : pointCounts) {
        // The number of points collected so far is the first vertex of this strand, so this has to
        // run before the loop adds the strand's own points.
        topologies.push_back({static_cast<int32_t>(points.size()), count});
        for (int32_t i = 0; i < count; ++i)
            points.emplace_back(static_cast<float>(points.size()), static_cast<float>(strand), 0.0f);
        ++strand;
    }
    // Ranges past the current counts are refused, so the hair is brought to full size before
    // topologies and points are written.
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, static_cast<int32_t>(topologies.size()), topologies.data());
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    return hair;
}

TEST_P(HairContractTest, NewHairIsEmptyWithEveryArrayAbsent)
{
    auto hair = MakeHair();
    EXPECT_EQ(hair->GetStrandCount(), 0);
    EXPECT_EQ(hair->GetVertexCount(), 0);
    // The initial space differs between implementations, so the test parameter supplies the
    // expected one.
    EXPECT_EQ(hair->GetCoordinateSpace(), GetParam().newHairSpace);
    EXPECT_FALSE(hair->UsesStrandTopology());
    EXPECT_FALSE(hair->HasStrandIds());
    EXPECT_FALSE(hair->HasSurfaceDependency());
    EXPECT_FALSE(hair->HasGuideDependency());
    EXPECT_FALSE(hair->UsesPerStrandTransformations());
    EXPECT_FALSE(hair->HasStrandRotations());
    EXPECT_FALSE(hair->HasWidths());
    EXPECT_FALSE(hair->HasStrandGroups());
    EXPECT_EQ(hair->GetTextureCoordinateChannelCount(), 0);
    EXPECT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 0);
    EXPECT_EQ(hair->GetStrandChannelCount(StrandDataType::PerVertex), 0);
    EXPECT_EQ(hair->GetSelectedStrandIdCount(), 0);
    EXPECT_FALSE(hair->GetOption(0));
    EXPECT_TRUE(hair->Reserved1());
    EXPECT_FALSE(hair->Reserved2());
}

TEST_P(HairContractTest, StrandCountWithoutTopologyFollowsTheGlobalPointCount)
{
    auto hair = MakeHair();
    hair->SetVertexCount(20);
    // Without topology the strand count is derived from the vertex count, and a points-per-strand
    // value of 0 must give no strands and not a division by zero.
    EXPECT_EQ(hair->GetStrandCount(), 0);  // global count 0
    hair->SetGlobalStrandPointCount(5);
    // 20 vertices / 5 points per strand = 4 strands.
    EXPECT_EQ(hair->GetStrandCount(), 4);
    int32_t first[4], counts[4];
    ASSERT_TRUE(hair->GetStrandFirstVertexIndices(0, 4, first));
    ASSERT_TRUE(hair->GetStrandPointCounts(0, 4, counts));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first[i], 5 * i);
        EXPECT_EQ(counts[i], 5);
    }
    StrandTopology topology[2];
    ASSERT_TRUE(hair->GetStrandTopologies(2, 2, topology));
    // The read starts at strand 2, so entry 1 is strand 3, with first vertex 3 * 5 = 15.
    EXPECT_EQ(topology[1], (StrandTopology{15, 5}));
    // Strands 3 and 4 are asked for, but 3 is the last one.
    EXPECT_FALSE(hair->GetStrandPointCounts(3, 2, counts));
    int32_t strandOfVertex[3];
    // Covers vertices 9, 10 and 11, on both sides of a strand boundary: 9 / 5 = 1 and 10 / 5 = 2.
    ASSERT_TRUE(hair->GetVertexStrandIndices(9, 3, strandOfVertex));
    EXPECT_EQ(strandOfVertex[0], 1);
    EXPECT_EQ(strandOfVertex[1], 2);
}

TEST_P(HairContractTest, ResizingKeepsEntriesAndZeroFills)
{
    auto hair = MakeStrands({2, 3});
    // Each optional array has to be switched on before it can be set; writing to an absent one is
    // refused.
    hair->SetUsesStrandRotations(true);
    hair->SetUsesStrandGroups(true);
    hair->SetUsesWidths(true);
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesGuideDependency(true);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 2);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const float rotations[2] = {0.5f, 1.5f};
    const int32_t groups[2] = {3, 4};
    const float widths[5] = {1, 2, 3, 4, 5};
    const float strandValues[2] = {7, 8};
    const float vertexValues[5] = {9, 10, 11, 12, 13};
    MeshSurfacePosition surfaces[2] = {{4, Vector3(0.2f, 0.3f, 0.5f)}, {6, Vector3(1.0f, 0.0f, 0.0f)}};
    GuideDependency guide;
    guide.guideIndex[0] = 12;
    guide.weight[0] = 1.0f;
    ASSERT_TRUE(hair->SetStrandRotations(0, 2, rotations));
    ASSERT_TRUE(hair->SetStrandGroups(0, 2, groups));
    ASSERT_TRUE(hair->SetWidths(0, 5, widths));
    ASSERT_TRUE(hair->SetStrandChannelData(StrandDataType::PerStrand, 1, 0, 2, strandValues));
    ASSERT_TRUE(hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 5, vertexValues));
    ASSERT_TRUE(hair->SetSurfaceDependencies(0, 2, surfaces));
    // Only strand 1 gets a guide, so strand 0 shows what an entry looks like that was never
    // written.
    ASSERT_TRUE(hair->SetGuideDependencies(1, 1, &guide));

    // Grows from 2 to 4 strands and from 5 to 8 vertices, so each array below has old entries
    // followed by new ones.
    hair->SetStrandCount(4);
    hair->SetVertexCount(8);
    float r[4], w[8], s[4], v[8];
    int32_t g[4];
    StrandTopology t[4];
    MeshSurfacePosition p[4];
    GuideDependency d[4];
    ASSERT_TRUE(hair->GetStrandRotations(0, 4, r));
    ASSERT_TRUE(hair->GetStrandGroups(0, 4, g));
    ASSERT_TRUE(hair->GetWidths(0, 8, w));
    ASSERT_TRUE(hair->GetStrandChannelData(StrandDataType::PerStrand, 1, 0, 4, s));
    ASSERT_TRUE(hair->GetStrandChannelData(StrandDataType::PerVertex, 0, 0, 8, v));
    ASSERT_TRUE(hair->GetStrandTopologies(0, 4, t));
    ASSERT_TRUE(hair->GetSurfaceDependencies(0, 4, p));
    ASSERT_TRUE(hair->GetGuideDependencies(0, 4, d));
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{0.5f, 1.5f, 0, 0}));
    EXPECT_EQ(std::vector<int32_t>(g, g + 4), (std::vector<int32_t>{3, 4, 0, 0}));
    EXPECT_EQ(std::vector<float>(w, w + 8), (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(std::vector<float>(s, s + 4), (std::vector<float>{7, 8, 0, 0}));
    EXPECT_EQ(std::vector<float>(v, v + 8), (std::vector<float>{9, 10, 11, 12, 13, 0, 0, 0}));
    EXPECT_EQ(t[1], (StrandTopology{2, 3}));
    // A new strand has no points until its topology is set.
    EXPECT_EQ(t[3], (StrandTopology{0, 0}));
    EXPECT_EQ(p[1].faceIndex, 6);
    // Indices of faces and guides are filled with -1 and not 0, because 0 would name a real face
    // or guide.
    EXPECT_EQ(p[2].faceIndex, -1);
    EXPECT_EQ(p[3].faceIndex, -1);
    EXPECT_EQ(d[0].guideIndex[0], -1);
    EXPECT_EQ(d[1].guideIndex[0], 12);
    EXPECT_EQ(d[3].guideIndex[0], -1);

    // Shrinking drops the tail: a read of two strands now fails, while the entry of strand 0 keeps
    // its value.
    hair->SetStrandCount(1);
    EXPECT_EQ(hair->GetStrandCount(), 1);
    EXPECT_FALSE(hair->GetStrandRotations(0, 2, r));
    ASSERT_TRUE(hair->GetStrandChannelData(StrandDataType::PerStrand, 1, 0, 1, s));
    EXPECT_EQ(s[0], 7.0f);
}

TEST_P(HairContractTest, AbsentOptionalDataReadsAsItsNeutralValue)
{
    auto hair = MakeStrands({3, 2});
    float widths[5] = {};
    // Filled with 9 so that the neutral values must have been written by the getters.
    float rotations[2] = {9, 9};
    int32_t groups[2] = {9, 9};
    ASSERT_TRUE(hair->GetWidths(0, 5, widths));
    ASSERT_TRUE(hair->GetStrandRotations(0, 2, rotations));
    ASSERT_TRUE(hair->GetStrandGroups(0, 2, groups));
    // An absent width reads as 1, so multiplying by it changes nothing; rotations and groups read
    // as 0 and transforms as the identity.
    EXPECT_TRUE(std::all_of(widths, widths + 5, [](float w) { return w == 1.0f; }));
    EXPECT_EQ(rotations[1], 0.0f);
    EXPECT_EQ(groups[1], 0);
    Matrix34 transforms[2];
    ASSERT_TRUE(hair->GetStrandToObjectTransforms(0, 2, transforms));
    EXPECT_EQ(transforms[1], Matrix34::Identity());
    MeshSurfacePosition surface;
    // Surface positions and ids have no neutral value to offer, so reading them while absent
    // fails.
    EXPECT_FALSE(hair->GetSurfaceDependencies(0, 1, &surface));
    int32_t ids[1];
    // Created only here, so that the search below sees just the messages from the calls that
    // follow.
    HairCaptureLog log;
    EXPECT_FALSE(hair->GetStrandIds(0, 1, ids));
    const int32_t one = 1;
    // Writing does not create the array: the call fails and logs the condition that was not met.
    EXPECT_FALSE(hair->SetStrandGroups(0, 1, &one));
    EXPECT_TRUE(log.Logged(L"HasStrandGroups()"));
    int32_t selected[1] = {42};
    EXPECT_FALSE(hair->GetSelectedStrandIds(0, 1, selected));
    // The refused read leaves the caller's buffer as it was.
    EXPECT_EQ(selected[0], 42);
}

TEST_P(HairContractTest, RangesPastTheDataAreRefusedAndChangeNothing)
{
    auto hair = MakeStrands({2, 2});
    hair->SetUsesStrandRotations(true);
    const float values[3] = {1, 2, 3};
    // Strand 1 exists but strand 2 does not. The whole range has to be refused, with no partial
    // write up to the end.
    EXPECT_FALSE(hair->SetStrandRotations(1, 2, values));
    EXPECT_FALSE(hair->SetStrandRotations(-1, 1, values));
    float out[2] = {5, 5};
    ASSERT_TRUE(hair->GetStrandRotations(0, 2, out));
    // Would be 1 if the refused write had stored its first value, or the one with the negative
    // start its only value at the wrong place.
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_FALSE(hair->GetStrandRotations(1, 2, out));
    Vector3 points[3];
    // Strand 1 has two points, so two points from point 1 on run past its end, even though the
    // count alone would fit.
    EXPECT_FALSE(hair->GetStrandPoints(1, 1, 2, points, CoordinateSpace::Strand));
    EXPECT_FALSE(hair->GetStrandPoints(2, 0, 1, points, CoordinateSpace::Strand));
    // There are four vertices, and this range would need a fifth.
    EXPECT_FALSE(hair->GetVertices(3, 2, points, CoordinateSpace::Strand));
}

TEST_P(HairContractTest, StrandIdsStayUniqueAndMapBackToIndices)
{
    auto hair = MakeStrands({1, 1, 1});
    hair->SetUsesStrandIds(true);
    // The id 5 is given twice on purpose. The first strand keeps it and the second gets a
    // replacement.
    const int32_t ids[3] = {5, 5, 9};
    ASSERT_TRUE(hair->SetStrandIds(0, 3, ids));
    int32_t stored[3];
    ASSERT_TRUE(hair->GetStrandIds(0, 3, stored));
    EXPECT_EQ(stored[0], 5);
    // The replacement is the hash of the clashing id. Ids are stored signed and the hash is
    // unsigned, hence the cast.
    EXPECT_EQ(static_cast<uint32_t>(stored[1]), HashStrandId(5));
    EXPECT_EQ(stored[2], 9);

    const int32_t query[3] = {9, 12345, 5};
    int32_t indices[3];
    // One unknown id makes the call return false, but the other results are still filled in and
    // the unknown one becomes -1. Callers can therefore use the array even after a false result.
    EXPECT_FALSE(hair->GetStrandIndices(query, 3, indices));
    EXPECT_EQ(indices[0], 2);
    EXPECT_EQ(indices[1], -1);
    EXPECT_EQ(indices[2], 0);

    hair->SetStrandCount(4);
    int32_t grown[4];
    ASSERT_TRUE(hair->GetStrandIds(0, 4, grown));
    // A strand added later has no id yet, which is stored as -1.
    EXPECT_EQ(grown[3], -1);
}

TEST_P(HairContractTest, DeletingStrandsCarriesEveryArrayAlongAndWarnsOfMissingOnes)
{
    // The strands own vertices 0-1, 2-4, 5 and 6-7. Deleting strands 1 and 3 must leave vertices
    // 0, 1 and 5.
    auto hair = MakeStrands({2, 3, 1, 2});
    hair->SetUsesStrandIds(true);
    hair->SetUsesWidths(true);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    const int32_t ids[4] = {100, 101, 102, 103};
    hair->SetStrandIds(0, 4, ids);
    // Vertex values equal their old index and strand values are 10 plus the old index, so what
    // survives shows where it came from.
    std::vector<float> widths(8), perStrand = {10, 11, 12, 13}, perVertex(8);
    for (int i = 0; i < 8; ++i)
        widths[static_cast<size_t>(i)] = perVertex[static_cast<size_t>(i)] = static_cast<float>(i);
    hair->SetWidths(0, 8, widths.data());
    hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 4, perStrand.data());
    hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 8, perVertex.data());

    HairCaptureLog log;
    // Strand 7 does not exist. It is reported and passed over, and the other two are still deleted
    // with a true result.
    const int32_t doomed[3] = {1, 7, 3};
    ASSERT_TRUE(hair->DeleteStrands(doomed, 3));
    EXPECT_TRUE(log.Logged(L"Cannot delete strand 7 because it doesn't exist"));
    ASSERT_EQ(hair->GetStrandCount(), 2);
    ASSERT_EQ(hair->GetVertexCount(), 3);
    int32_t remaining[2], counts[2], index = -1;
    ASSERT_TRUE(hair->GetStrandIds(0, 2, remaining));
    EXPECT_EQ(remaining[0], 100);
    EXPECT_EQ(remaining[1], 102);
    const int32_t id102 = 102;
    ASSERT_TRUE(hair->GetStrandIndices(&id102, 1, &index));
    // The lookup from id to index has to follow the move: id 102 was at index 2 and is now at 1.
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(hair->GetStrandPointCounts(0, 2, counts));
    EXPECT_EQ(counts[1], 1);
    Vector3 point;
    ASSERT_TRUE(hair->GetStrandPoints(1, 0, 1, &point, CoordinateSpace::Strand));
    // The old vertex 5 of strand 2, which still carries its original index and strand number in x
    // and y.
    EXPECT_EQ(point, Vector3(5.0f, 2.0f, 0.0f));
    float w[3], s[2], v[3];
    ASSERT_TRUE(hair->GetWidths(0, 3, w));
    ASSERT_TRUE(hair->GetStrandChannelData(StrandDataType::PerStrand, 0, 0, 2, s));
    ASSERT_TRUE(hair->GetStrandChannelData(StrandDataType::PerVertex, 0, 0, 3, v));
    EXPECT_EQ(std::vector<float>(w, w + 3), (std::vector<float>{0, 1, 5}));
    EXPECT_EQ(std::vector<float>(s, s + 2), (std::vector<float>{10, 12}));
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0, 1, 5}));
}

TEST_P(HairContractTest, DeletingFromAFixedPointCountHairDropsWholeStrands)
{
    auto hair = MakeHair();
    hair->SetGlobalStrandPointCount(2);
    // Two points per strand and four vertices make two strands, the size for which the rotations
    // are created.
    hair->SetVertexCount(4);
    hair->SetUsesStrandRotations(true);  // made for two strands
    const float rotations[2] = {0.25f, 0.5f};
    hair->SetStrandRotations(0, 2, rotations);
    std::vector<Vector3> points(8);
    for (int i = 0; i < 8; ++i)
        points[static_cast<size_t>(i)] = Vector3(static_cast<float>(i), 0.0f, 0.0f);
    // Doubling the vertices also doubles the strands to four, without any call to SetStrandCount.
    hair->SetVertexCount(8);
    hair->SetVertices(0, 8, points.data(), CoordinateSpace::Strand);
    // Strands 1 and 3 survive, with vertices 2-3 and 6-7.
    const int32_t doomed[2] = {0, 2};
    ASSERT_TRUE(hair->DeleteStrands(doomed, 2));
    ASSERT_EQ(hair->GetStrandCount(), 2);
    Vector3 root;
    ASSERT_TRUE(hair->GetStrandPoints(1, 0, 1, &root, CoordinateSpace::Strand));
    // The new strand 1 is the old strand 3, whose root was vertex 6.
    EXPECT_EQ(root, Vector3(6.0f, 0.0f, 0.0f));
    float rotation = 0.0f;
    ASSERT_TRUE(hair->GetStrandRotations(0, 1, &rotation));
    // The new strand 0 is the old strand 1, so its rotation of 0.5 has moved down with it.
    EXPECT_EQ(rotation, 0.5f);
}

TEST_P(HairContractTest, VariableGuideDependenciesRoundTripAndBadOffsetsAreRefused)
{
    auto hair = MakeStrands({1, 1, 1});
    hair->SetUsesGuideDependency(true);
    // Each offset is where a strand's list starts, and a list ends where the next begins or at the
    // total. Strand 0 has entries 0 to 3, strand 1 has none and strand 2 has entry 4.
    const int32_t offsets[3] = {0, 4, 4};
    const GuideDependencyEntry entries[5] = {{1, 0.4f}, {2, 0.3f}, {3, 0.2f}, {4, 0.1f}, {7, 1.0f}};
    VariableGuideDependenciesInput in{offsets, 5, entries};
    ASSERT_TRUE(hair->SetStrandData(StrandDataKind::SetVariableGuideDependencies, 0, 3, &in));

    int32_t total = 0;
    ASSERT_TRUE(hair->GetStrandData(StrandDataKind::GuideDependencyEntryCount, 0, 3, &total));
    EXPECT_EQ(total, 5);
    int32_t outOffsets[3];
    GuideDependencyEntry outEntries[5];
    // Room for four entries when five are needed: the call must refuse and not cut the list short.
    VariableGuideDependenciesOutput small{outOffsets, 4, outEntries};
    EXPECT_FALSE(hair->GetStrandData(StrandDataKind::VariableGuideDependencies, 0, 3, &small));
    VariableGuideDependenciesOutput out{outOffsets, 5, outEntries};
    ASSERT_TRUE(hair->GetStrandData(StrandDataKind::VariableGuideDependencies, 0, 3, &out));
    EXPECT_EQ(std::vector<int32_t>(outOffsets, outOffsets + 3), (std::vector<int32_t>{0, 4, 4}));
    EXPECT_EQ(outEntries[4], (GuideDependencyEntry{7, 1.0f}));

    // The fixed form has three slots per strand. Longer lists lose their tail when read this way,
    // and free slots read as -1.
    GuideDependency fixed[3];
    ASSERT_TRUE(hair->GetGuideDependencies(0, 3, fixed));
    EXPECT_EQ(fixed[0].guideIndex[2], 3);  // the first three of four
    EXPECT_EQ(fixed[1].guideIndex[0], -1);
    EXPECT_EQ(fixed[2].guideIndex[0], 7);
    EXPECT_EQ(fixed[2].guideIndex[1], -1);

    // The first case runs backwards, the second does not start at 0 and the third starts a list at
    // 6 when there are only 5 entries.
    const int32_t bad[][3] = {{0, 3, 2}, {1, 2, 3}, {0, 2, 6}};
    for (const auto& offsetsCase : bad) {
        VariableGuideDependenciesInput refused{offsetsCase, 5, entries};
        EXPECT_FALSE(hair->SetStrandData(StrandDataKind::SetVariableGuideDependencies, 0, 3, &refused));
    }
    ASSERT_TRUE(hair->GetStrandData(StrandDataKind::GuideDependencyEntryCount, 0, 3, &total));
    // None of the refused tables may have replaced the lists that were set before.
    EXPECT_EQ(total, 5);
    // This kind of data cannot be set through this call.
    EXPECT_FALSE(hair->SetStrandData(StrandDataKind::SurfaceTangent, 0, 1, &in));

    GuideDependency single;
    single.guideIndex[0] = 9;
    single.weight[0] = 1.0f;
    // Replaces the four entries of strand 0 by one. The lists behind it have to shift, so the
    // total becomes 1 + 0 + 1 = 2 and strand 2 must still find guide 7.
    ASSERT_TRUE(hair->SetGuideDependencies(0, 1, &single));
    ASSERT_TRUE(hair->GetStrandData(StrandDataKind::GuideDependencyEntryCount, 0, 3, &total));
    EXPECT_EQ(total, 2);
    ASSERT_TRUE(hair->GetGuideDependencies(2, 1, fixed));
    EXPECT_EQ(fixed[0].guideIndex[0], 7);
}

// Lists handed over whole read back as the same lists set through the copying call; tables that do not
// fit the strands are refused and left with the caller, and the lists stay as they were.
TEST_P(HairContractTest, TakenGuideListsReadBackAsSetAndTablesThatDoNotFitStayWithTheCaller)
{
    auto hair = MakeStrands({1, 1, 1});
    // The call that takes whole vectors belongs to HairBase and not to the IHair interface, so the
    // tested hair has to derive from it.
    auto* base = dynamic_cast<Plugins::Kavrilon::HairBase*>(hair.get());
    ASSERT_NE(base, nullptr);
    hair->SetUsesGuideDependency(true);
    const std::vector<GuideDependencyEntry> entries = {{1, 0.4f}, {2, 0.3f}, {3, 0.2f}, {4, 0.1f}, {7, 1.0f}};
    std::vector<uint32_t> offsets = {0, 4, 4};
    std::vector<GuideDependencyEntry> taken = entries;
    ASSERT_TRUE(base->TakeVariableGuideDependencies(std::move(offsets), std::move(taken)));
    // On success the hair has taken over the contents, so the caller is left with empty vectors.
    EXPECT_TRUE(offsets.empty());
    EXPECT_TRUE(taken.empty());
    // Reads all lists back through the copying interface, sized by the entry count. It uses EXPECT
    // because the ASSERT macros return without a value and cannot stand in a function that returns
    // one. The clamp avoids a huge vector size should the count come back negative.
    const auto lists = [&] {
        int32_t total = 0;
        EXPECT_TRUE(hair->GetStrandData(StrandDataKind::GuideDependencyEntryCount, 0, 3, &total));
        std::vector<int32_t> outOffsets(3);
        std::vector<GuideDependencyEntry> outEntries(static_cast<size_t>(std::max(total, 0)));
        VariableGuideDependenciesOutput out{outOffsets.data(), total, outEntries.data()};
        EXPECT_TRUE(hair->GetStrandData(StrandDataKind::VariableGuideDependencies, 0, 3, &out));
        return std::make_pair(outOffsets, outEntries);
    };
    EXPECT_EQ(lists(), std::make_pair(std::vector<int32_t>{0, 4, 4}, entries));
    GuideDependency fixed[3];
    ASSERT_TRUE(hair->GetGuideDependencies(0, 3, fixed));
    EXPECT_EQ(fixed[0].guideIndex[2], 3);
    EXPECT_EQ(fixed[1].guideIndex[0], -1);
    EXPECT_EQ(fixed[2].guideIndex[0], 7);

    // The first three tables break the same rules as in the copying test. The last two have two
    // and four offsets for three strands, which only a vector, knowing its own length, can reveal.
    const std::vector<std::vector<uint32_t>> bad = {{0, 3, 2}, {1, 2, 3}, {0, 2, 6}, {0, 2}, {0, 1, 2, 3}};
    for (const std::vector<uint32_t>& badOffsets : bad) {
        std::vector<uint32_t> given = badOffsets;
        std::vector<GuideDependencyEntry> givenEntries = {{9, 1.0f}, {9, 1.0f}, {9, 1.0f}, {9, 1.0f}, {9, 1.0f}};
        EXPECT_FALSE(base->TakeVariableGuideDependencies(std::move(given), std::move(givenEntries)));
        // std::move by itself moves nothing, so a refused call must leave both vectors complete,
        // and the caller can go on using them.
        EXPECT_EQ(given, badOffsets);
        EXPECT_EQ(givenEntries.size(), 5u);
    }
    // An entry naming guide 9 here would mean that a refused table had got through.
    EXPECT_EQ(lists(), std::make_pair(std::vector<int32_t>{0, 4, 4}, entries));
}

TEST_P(HairContractTest, DataChannelsHaveNamesAndDeleteFromTheHighestDown)
{
    auto hair = MakeStrands({2, 2});
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 3);
    const StrandChannelName names[3] = {StrandChannelName(L"A"), StrandChannelName(L"B"),
                                        StrandChannelName(L"ABCDEFGHIJKLMNOPQRST")};
    ASSERT_TRUE(hair->SetStrandChannelNames(StrandDataType::PerStrand, 0, 3, names));
    for (int c = 0; c < 3; ++c) {
        // Strand 1 holds the channel number plus a half, so the data can be told apart after the
        // channels move.
        const float values[2] = {static_cast<float>(c), static_cast<float>(c) + 0.5f};
        ASSERT_TRUE(hair->SetStrandChannelData(StrandDataType::PerStrand, c, 0, 2, values));
    }
    StrandChannelName read[3];
    ASSERT_TRUE(hair->GetStrandChannelNames(StrandDataType::PerStrand, 0, 3, read));
    // Names are cut to 16 characters, here from 20 to those up to P.
    EXPECT_EQ(read[2].View(), L"ABCDEFGHIJKLMNOP");
    // The indices refer to the channels as they are before the call. If channel 0 were removed
    // first, index 2 would no longer exist and C would survive.
    const int32_t doomed[2] = {0, 2};
    ASSERT_TRUE(hair->DeleteStrandChannels(StrandDataType::PerStrand, doomed, 2));
    ASSERT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 1);
    ASSERT_TRUE(hair->GetStrandChannelNames(StrandDataType::PerStrand, 0, 1, read));
    EXPECT_EQ(read[0].View(), L"B");
    float values[2];
    ASSERT_TRUE(hair->GetStrandChannelData(StrandDataType::PerStrand, 0, 0, 2, values));
    // The old channel 1 is now channel 0 and has brought its data along with its name: 1 + 0.5 =
    // 1.5.
    EXPECT_EQ(values[1], 1.5f);
    EXPECT_FALSE(hair->GetStrandChannelData(StrandDataType::PerStrand, 1, 0, 1, values));
    EXPECT_FALSE(hair->DeleteStrandChannels(static_cast<StrandDataType>(2), doomed, 1));
}

TEST_P(HairContractTest, SelectedHiddenAndFrozenIdListsAreSeparate)
{
    auto hair = MakeStrands({1, 1});
    const int32_t selected[2] = {4, 8};
    const int32_t hidden[1] = {6};
    ASSERT_TRUE(hair->SetSelectedStrandIds(selected, 2));
    ASSERT_TRUE(hair->SetHiddenStrandIds(hidden, 1));
    EXPECT_EQ(hair->GetSelectedStrandIdCount(), 2);
    EXPECT_EQ(hair->GetHiddenStrandIdCount(), 1);
    EXPECT_EQ(hair->GetFrozenStrandIdCount(), 0);
    int32_t out[2];
    ASSERT_TRUE(hair->GetSelectedStrandIds(1, 1, out));
    EXPECT_EQ(out[0], 8);
    // Nothing was stored as frozen, so the selected and hidden ids must not show up here.
    EXPECT_FALSE(hair->GetFrozenStrandIds(0, 1, out));
    // A null pointer with count 0 is the way to clear a list, and it succeeds.
    ASSERT_TRUE(hair->SetSelectedStrandIds(nullptr, 0));
    // Reading from an empty list fails even when no ids are asked for, so check the count first.
    EXPECT_FALSE(hair->GetSelectedStrandIds(0, 0, out));
}

TEST_P(HairContractTest, TextureCoordinatesConvertBetweenStrandAndVertexChannels)
{
    auto hair = MakeStrands({3, 2});
    hair->SetTextureCoordinateChannelCount(2);
    const Vector3 perStrand[2] = {{0.1f, 0.2f, 0.0f}, {0.3f, 0.4f, 0.0f}};
    // Channel 0 holds one value per strand and channel 1 one per vertex. The type given when
    // writing decides how the channel is stored.
    ASSERT_TRUE(hair->SetTextureCoordinates(0, 0, 2, perStrand, StrandDataType::PerStrand));
    std::vector<Vector3> perVertex(5);
    for (int i = 0; i < 5; ++i)
        perVertex[static_cast<size_t>(i)] = Vector3(static_cast<float>(i), 0.0f, 1.0f);
    ASSERT_TRUE(hair->SetTextureCoordinates(1, 0, 5, perVertex.data(), StrandDataType::PerVertex));
    EXPECT_EQ(hair->GetTextureCoordinateDataType(1), StrandDataType::PerVertex);

    Vector3 out[5];
    ASSERT_TRUE(hair->GetTextureCoordinates(0, 0, 5, out, StrandDataType::PerVertex));
    EXPECT_EQ(out[0], Vector3(0.1f, 0.2f, 0.0f));
    // Reading a per-strand channel per vertex copies x and y and puts the relative position along
    // the strand in z: vertex 1 is point 1 of 3, so 1 / 2 = 0.5. Vertex 4 ends strand 1 and gets
    // 1.
    EXPECT_EQ(out[1], Vector3(0.1f, 0.2f, 0.5f));
    EXPECT_EQ(out[2], Vector3(0.1f, 0.2f, 1.0f));
    EXPECT_EQ(out[4], Vector3(0.3f, 0.4f, 1.0f));
    ASSERT_TRUE(hair->GetTextureCoordinates(1, 0, 2, out, StrandDataType::PerStrand));
    EXPECT_EQ(out[1], Vector3(3.0f, 0.0f, 1.0f));  // the root of strand 1
    // A read from a missing channel returns false, while the write at the end of this test throws.
    EXPECT_FALSE(hair->GetTextureCoordinates(2, 0, 1, out, StrandDataType::PerStrand));
    out[0] = Vector3(9.0f);
    EXPECT_FALSE(hair->GetTextureCoordinates(0, 5, 1, out, StrandDataType::PerStrand));
    // Unlike the refused reads of rotations or ids, this one clears the output, so the 9 must be
    // gone.
    EXPECT_EQ(out[0], Vector3(0.0f));
    EXPECT_THROW(hair->SetTextureCoordinates(2, 0, 1, perStrand, StrandDataType::PerStrand), std::out_of_range);
}

TEST_P(HairContractTest, PointsConvertBetweenSpacesOnlyWithStrandTransforms)
{
    auto hair = MakeStrands({2, 2});
    Vector3 points[2];
    ASSERT_TRUE(hair->GetStrandPoints(1, 0, 2, points, CoordinateSpace::Object));
    EXPECT_EQ(points[0], Vector3(2.0f, 1.0f, 0.0f));  // stored unchanged without transforms

    hair->SetUsesPerStrandTransformations(true);
    // A rotation together with an offset, so that applying only one of them, or both in the wrong
    // order, gives another result.
    Matrix34 transform = Matrix34::RotationZ(0.5f);
    transform.SetTranslation(Vector3(10.0f, 0.0f, 0.0f));
    ASSERT_TRUE(hair->SetStrandToObjectTransforms(1, 1, &transform));
    ASSERT_TRUE(hair->GetStrandPoints(1, 1, 1, points, CoordinateSpace::Object));
    // Point 1 of strand 1 is vertex 3, stored as (3, 1, 0) in strand space.
    const Vector3 expected = transform * Vector3(3.0f, 1.0f, 0.0f);
    EXPECT_NEAR(points[0].x(), expected.x(), 1e-5f);
    EXPECT_NEAR(points[0].y(), expected.y(), 1e-5f);
    Vector3 vertices[4];
    ASSERT_TRUE(hair->GetVertices(0, 4, vertices, CoordinateSpace::Object));
    EXPECT_EQ(vertices[0], Vector3(0.0f, 0.0f, 0.0f));  // strand 0 keeps the identity
    EXPECT_NEAR(vertices[3].x(), expected.x(), 1e-5f);

    const Vector3 target[2] = {{20.0f, 1.0f, 2.0f}, {21.0f, 1.0f, 2.0f}};
    // The points are given in object space but stored in strand space, so they pass through the
    // inverse transform here and the transform on reading. Rounding on that way is why the checks
    // allow a small tolerance.
    ASSERT_TRUE(hair->SetStrandPoints(1, 0, 2, target, CoordinateSpace::Object));
    ASSERT_TRUE(hair->GetStrandPoints(1, 0, 2, points, CoordinateSpace::Object));
    EXPECT_NEAR(points[1].x(), 21.0f, 1e-4f);
    EXPECT_NEAR(points[1].z(), 2.0f, 1e-4f);
    // Vertices 2 and 3 are the same points of strand 1, now reached by vertex index; the call has
    // to find the strand, and so the transform, by itself.
    ASSERT_TRUE(hair->SetVertices(2, 2, target, CoordinateSpace::Object));
    ASSERT_TRUE(hair->GetVertices(2, 2, vertices, CoordinateSpace::Object));
    EXPECT_NEAR(vertices[0].x(), 20.0f, 1e-4f);
}

TEST_P(HairContractTest, VertexStrandTableMustBeValidatedBeforeUse)
{
    auto hair = MakeStrands({2, 3});
    int32_t strands[6];
    // With a fixed point count the strand follows from a division. With topology it needs a lookup
    // table, which this hair does not have.
    EXPECT_FALSE(hair->GetVertexStrandIndices(0, 5, strands));  // topology and no table
    // Validating without a table is no error.
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    // The sixth vertex lies behind the last strand and belongs to none.
    hair->SetVertexCount(6);
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    // The table can only be switched on through the older interface, so an implementation without
    // it skips the rest.
    auto* legacy = dynamic_cast<Plugins::Kavrilon::IHair__deprecated*>(hair.get());
    if (legacy == nullptr)
        GTEST_SKIP() << "no legacy interface";
    // Switching the table on does not fill it. Reads stay refused, with a log message, until it is
    // validated.
    legacy->SetUsesVertexStrandTable(true);
    {
        HairCaptureLog log;
        EXPECT_FALSE(hair->GetVertexStrandIndices(0, 5, strands));
        EXPECT_TRUE(log.Logged(L"ValidateVertexStrandIndices() was not called"));
    }
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    ASSERT_TRUE(hair->GetVertexStrandIndices(0, 6, strands));
    // Vertices 0-1 and 2-4 map to strands 0 and 1, and the vertex without a strand maps to -1.
    EXPECT_EQ(std::vector<int32_t>(strands, strands + 6), (std::vector<int32_t>{0, 0, 1, 1, 1, -1}));
}

TEST_P(HairContractTest, TopologyHashFollowsIdsAndTopology)
{
    auto a = MakeStrands({3, 4, 2});
    auto b = MakeStrands({3, 4, 2});
    for (auto* hair : {a.get(), b.get()}) {
        hair->SetUsesStrandIds(true);
        const int32_t ids[3] = {10, 20, 30};
        hair->SetStrandIds(0, 3, ids);
    }
    // A fixed number and not just a comparison of the two hairs: it also fails if the way of
    // hashing changes, which would go unnoticed as long as both hairs agree.
    EXPECT_EQ(a->GetTopologyHash(), 14744623561634076097ull);
    EXPECT_EQ(a->GetTopologyHash(), b->GetTopologyHash());
    // Strand 2 was {7, 2}. Only its point count differs, and that must be enough to change the
    // hash.
    const StrandTopology changed{7, 3};
    b->SetStrandTopologies(2, 1, &changed);
    EXPECT_NE(a->GetTopologyHash(), b->GetTopologyHash());
}

// Operators write different strands from different threads; under ThreadSanitizer this is the check
// that such writes share nothing. Plain threads (rather than the task library, whose own hand-offs the
// sanitizer cannot see in an uninstrumented build) make the check exact.
TEST_P(HairContractTest, ParallelWritesOfDisjointStrandsAreIndependent)
{
    constexpr int32_t strandCount = 2000, points = 6, threadCount = 4;
    auto hair = MakeHair();
    // All sizes and arrays are set up before the threads start, because a change of size could
    // move the storage under another thread's write.
    hair->SetGlobalStrandPointCount(points);
    hair->SetUsesWidths(true);
    hair->SetVertexCount(strandCount * points);
    hair->SetStrandCount(strandCount);
    hair->SetUsesStrandRotations(true);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    // 2000 * 6 = 12000 vertices at 6 points each, so the derived count must agree with the one
    // that was set.
    ASSERT_EQ(hair->GetStrandCount(), strandCount);
    std::atomic<int32_t> failures{0};
    // Writes each strand it owns and reads the points straight back. Values depend on the strand
    // number, so a write that landed in the wrong strand shows up in the checks after the join.
    auto work = [&](int32_t thread) {
        Vector3 p[points];
        float w[points];
        // Interleaved blocks of 16 strands, so that neighbouring strands belong to different threads.
        for (int32_t block = thread; block * 16 < strandCount; block += threadCount) {
            for (int32_t strand = block * 16; strand < std::min(strandCount, block * 16 + 16); ++strand) {
                for (int i = 0; i < points; ++i) {
                    p[i] = Vector3(static_cast<float>(strand), static_cast<float>(i), 0.0f);
                    w[i] = static_cast<float>(strand + i);
                }
                const float value = static_cast<float>(strand) * 2.0f;
                Vector3 back[points];
                // The chain stops at the first call that fails, so a strand adds at most one to
                // the failure count. Vertex data is addressed from strand * points, which keeps
                // the ranges of two strands apart.
                const bool ok = hair->SetStrandPoints(strand, 0, points, p, CoordinateSpace::Object) &&
                                hair->SetWidths(strand * points, points, w) &&
                                hair->SetStrandRotations(strand, 1, &value) &&
                                hair->SetStrandChannelData(StrandDataType::PerStrand, 0, strand, 1, &value) &&
                                hair->SetStrandChannelData(StrandDataType::PerVertex, 0, strand * points, points, w) &&
                                hair->GetStrandPoints(strand, 0, points, back, CoordinateSpace::Object) &&
                                back[points - 1] == p[points - 1];
                if (!ok)
                    ++failures;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < threadCount; ++t)
        threads.emplace_back(work, t);
    // All writers must have finished before the main thread reads the hair without any locking.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 97 shares no factor with 16, so the samples fall on changing places within the blocks and
    // reach all four threads: strand 0 is in block 0, 97 in block 6, 1552 in block 97 and 1649 in
    // block 103, which belong to threads 0, 2, 1 and 3.
    for (int32_t s = 0; s < strandCount; s += 97) {
        Vector3 p[points];
        float rotation = 0.0f, channel = 0.0f, widths[points];
        ASSERT_TRUE(hair->GetStrandPoints(s, 0, points, p, CoordinateSpace::Object));
        ASSERT_TRUE(hair->GetStrandRotations(s, 1, &rotation));
        ASSERT_TRUE(hair->GetStrandChannelData(StrandDataType::PerStrand, 0, s, 1, &channel));
        ASSERT_TRUE(hair->GetWidths(s * points, points, widths));
        EXPECT_EQ(p[5], Vector3(static_cast<float>(s), 5.0f, 0.0f));
        EXPECT_EQ(rotation, static_cast<float>(s) * 2.0f);
        // Both were written from the same value, so a difference would mean that one of the arrays
        // was disturbed.
        EXPECT_EQ(channel, rotation);
        EXPECT_EQ(widths[3], static_cast<float>(s + 3));
    }
}

}  // namespace Tavrin::Kavrilon::Testing

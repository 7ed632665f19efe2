// The host hair container: the hair contract, its own answers for absent arrays and ranges, editing,
// and the channel-mask copy protocol.

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "hair/hair.h"
#include "hair/hostservices.h"
#include "hair/tests/haircapturelog.h"
#include "hair/tests/haircontract.h"
#include "nativetools/parallel.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandsaccess.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

using Tavrin::Kavrilon::Testing::HairCaptureLog;
using Tavrin::Kavrilon::Testing::HairContractParam;
using Tavrin::Kavrilon::Testing::HairContractParamName;
using Tavrin::Kavrilon::Testing::HairContractTest;
using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;

// Runs the shared contract tests on this container through a factory that makes an empty hair.
// Object is also the space such a hair reports until vertex storage exists.
INSTANTIATE_TEST_SUITE_P(HostHair, HairContractTest,
                         ::testing::Values(HairContractParam{"HostHair", [] { return std::make_unique<Hair>(); },
                                                             CoordinateSpace::Object}),
                         HairContractParamName);

// Strand topology with the given point counts; vertex i at (i, strand, 0).
std::unique_ptr<Hair> MakeStrands(std::initializer_list<int32_t> pointCounts)
{
    auto hair = std::make_unique<Hair>();
    // Topology has to be on before the strand count is set: without it or surface positions, the
    // count is derived from the vertices and the global point count.
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(static_cast<int32_t>(pointCounts.size()));
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    int32_t strand = 0;
    for (int32_t count : pointCounts) {
        // Taken before the strand's own points are added, so the record starts at the first of
        // them: counts {2, 3} give {0, 2} and {2, 3}.
        topologies.push_back({static_cast<int32_t>(points.size()), count});
        for (int32_t i = 0; i < count; ++i)
            points.emplace_back(static_cast<float>(points.size()), static_cast<float>(strand), 0.0f);
        ++strand;
    }
    hair->SetVertexCount(static_cast<int32_t>(points.size()));
    hair->SetStrandTopologies(0, strand, topologies.data());
    hair->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    return hair;
}

// Reads one whole channel, with one value per strand or per vertex depending on the type. The
// buffer is sized to match, so the read covers the full range.
std::vector<float> ChannelValues(const Hair& hair, StrandDataType type, int32_t channel)
{
    const int32_t n = type == StrandDataType::PerStrand ? hair.GetStrandCount() : hair.GetVertexCount();
    std::vector<float> values(static_cast<size_t>(n));
    EXPECT_TRUE(hair.GetStrandChannelData(type, channel, 0, n, values.data()));
    return values;
}

TEST(HostHair, StrandCountComesFromTopologySurfaceOrGlobalCount)
{
    Hair hair;
    EXPECT_EQ(hair.GetStrandCount(), 0);
    EXPECT_EQ(hair.GetCoordinateSpace(), CoordinateSpace::Object);
    Vector3 point;
    // Even a read of no vertices fails while there is no vertex array.
    EXPECT_FALSE(hair.GetVertices(0, 0, &point, CoordinateSpace::Object));
    hair.SetVertexCount(12);
    EXPECT_EQ(hair.GetCoordinateSpace(), CoordinateSpace::Strand);  // storage is made in strand space
    // Twelve vertices alone say nothing about where strands begin, so there are none yet.
    EXPECT_EQ(hair.GetStrandCount(), 0);
    hair.SetGlobalStrandPointCount(5);
    // 12 / 5 gives two whole strands; the two vertices left over form no strand.
    EXPECT_EQ(hair.GetStrandCount(), 2);
    hair.SetUsesSurfaceDependency(true);
    hair.SetStrandCount(7);
    EXPECT_EQ(hair.GetStrandCount(), 7);  // surface positions count without topology
    hair.SetUsesStrandTopology(true);
    // With topology on as well, the count set here replaces the 7 from before.
    hair.SetStrandCount(3);
    EXPECT_EQ(hair.GetStrandCount(), 3);
}

TEST(HostHair, AbsentArraysReadAsDefaultsAndUnknownIdsAsMinusOne)
{
    auto hair = MakeStrands({2, 3});
    float widths[5], rotations[2];
    int32_t groups[2];
    // Widths were never switched on, so the read succeeds and fills in 1 for every vertex; absent
    // rotations and groups read as 0, and absent transforms as identity.
    ASSERT_TRUE(hair->GetWidths(0, 5, widths));
    EXPECT_TRUE(std::all_of(widths, widths + 5, [](float w) { return w == 1.0f; }));
    ASSERT_TRUE(hair->GetStrandRotations(0, 2, rotations));
    EXPECT_EQ(rotations[1], 0.0f);
    ASSERT_TRUE(hair->GetStrandGroups(0, 2, groups));
    EXPECT_EQ(groups[1], 0);
    Matrix34 transforms[2];
    ASSERT_TRUE(hair->GetStrandToObjectTransforms(0, 2, transforms));
    EXPECT_EQ(transforms[1], Matrix34::Identity());

    hair->SetUsesStrandIds(true);
    const int32_t ids[2] = {40, 41};
    ASSERT_TRUE(hair->SetStrandIds(0, 2, ids));
    // Id 99 belongs to no strand. One unknown id makes the whole call return false, yet the known
    // ones are still filled in: 41 gives 1 and 40 gives 0, in the order asked.
    const int32_t asked[3] = {41, 99, 40};
    int32_t indices[3] = {};
    EXPECT_FALSE(hair->GetStrandIndices(asked, 3, indices));
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], -1);
    EXPECT_EQ(indices[2], 0);
}

// Every range writer and reader refuses a range that leaves its array, or an array that is absent.
TEST(HostHair, RangesOutsideTheArraysAreRefused)
{
    auto hair = MakeStrands({2, 3});
    hair->SetUsesStrandRotations(true);
    hair->SetUsesWidths(true);
    hair->SetUsesPerStrandTransformations(true);
    hair->SetStrandCount(2);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 2);
    // The buffers are longer than the ranges asked for below, so it is the hair's own arrays that
    // those ranges leave.
    std::vector<Vector3> points(8);
    std::vector<float> values(8);
    std::vector<StrandTopology> topologies(3);
    std::vector<Matrix34> transforms(3, Matrix34::Identity());
    std::vector<StrandChannelName> names(3);
    std::vector<MeshSurfacePosition> positions(3);
    // The name is printed when a call that should be refused reports success.
    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    // The hair has 2 strands, 5 vertices and 2 channels per strand. Vertices 4 and 5 overrun by
    // one, as do strands 1 and 2. In the last case, value 1 + 1 of channel 0 would be the first
    // value of channel 1, since the channels lie one after another in a single array.
    const Case cases[] = {
        {"vertices past the end", [&] { return hair->SetVertices(4, 2, points.data(), CoordinateSpace::Strand); }},
        {"vertices before the start", [&] { return hair->SetVertices(-1, 1, points.data(), CoordinateSpace::Strand); }},
        {"vertex read past the end", [&] { return hair->GetVertices(3, 3, points.data(), CoordinateSpace::Strand); }},
        {"topologies", [&] { return hair->SetStrandTopologies(1, 2, topologies.data()); }},
        {"transforms", [&] { return hair->SetStrandToObjectTransforms(1, 2, transforms.data()); }},
        {"rotations", [&] { return hair->SetStrandRotations(2, 1, values.data()); }},
        {"widths", [&] { return hair->SetWidths(0, 6, values.data()); }},
        {"channel names", [&] { return hair->SetStrandChannelNames(StrandDataType::PerStrand, 1, 2, names.data()); }},
        {"channel names read", [&] { return hair->GetStrandChannelNames(StrandDataType::PerStrand, 1, 2, names.data()); }},
        {"surface dependencies absent", [&] { return hair->SetSurfaceDependencies(0, 1, positions.data()); }},
        {"surface dependencies read", [&] { return hair->GetSurfaceDependencies(0, 1, positions.data()); }},
        {"channel data into the next channel", [&] { return hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 1, 2, values.data()); }},
    };
    HairCaptureLog log;
    // A copy of the points, so that a refused call that still wrote something is noticed.
    const std::vector<Vector3> before(hair->GetVertexArray()->begin(), hair->GetVertexArray()->end());
    for (const Case& c : cases)
        EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(*hair->GetVertexArray(), before);
    // Channel 1 would hold a stray value if the write to channel 0 had run over its end.
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 1), (std::vector<float>{0, 0}));
    // A texture channel read whose range starts inside but ends outside fills nothing in.
    hair->SetTextureCoordinateChannelCount(1);
    ASSERT_TRUE(hair->SetTextureCoordinates(0, 0, 2, points.data(), StrandDataType::PerStrand));
    EXPECT_FALSE(hair->GetTextureCoordinates(0, 1, 3, points.data(), StrandDataType::PerStrand));
}

TEST(HostHair, GuideRecordsStopAtTheFirstMinusOneAndShowTheFirstThreeEntries)
{
    auto hair = MakeStrands({2, 2, 2});
    hair->SetUsesGuideDependency(true);
    hair->AllocateStrandData();
    GuideDependency record;
    // The record is read up to the first -1, so guide 7 behind it does not count and the strand
    // has a single entry.
    record.guideIndex[0] = 5;
    record.guideIndex[1] = -1;
    record.guideIndex[2] = 7;
    record.weight[0] = 1.0f;
    ASSERT_TRUE(hair->SetGuideDependencies(1, 1, &record));
    int32_t entries = 0;
    // Sums the entries of all three strands; the two that were never written add nothing.
    ASSERT_TRUE(hair->GetGuideDependencyEntryCount(0, 3, entries));
    EXPECT_EQ(entries, 1);

    // Strand 0 takes entries 0 to 3 and strand 1 takes entry 4; the last list ends at the entry
    // count, 5. This replaces the record written to strand 1 above.
    const int32_t offsets[2] = {0, 4};
    const GuideDependencyEntry list[5] = {{1, 0.1f}, {2, 0.2f}, {3, 0.3f}, {4, 0.4f}, {9, 1.0f}};
    ASSERT_TRUE(hair->SetVariableGuideDependencies(0, 2, {offsets, 5, list}));
    GuideDependency shown[3];
    ASSERT_TRUE(hair->GetGuideDependencies(0, 3, shown));
    EXPECT_EQ(shown[0].guideIndex[2], 3);  // four entries, three shown
    EXPECT_EQ(shown[1].guideIndex[0], 9);
    // Slots without an entry are filled with guide -1 and weight 0, so leftover values in the
    // caller's record do not show.
    EXPECT_EQ(shown[1].guideIndex[1], -1);
    EXPECT_EQ(shown[1].weight[1], 0.0f);
    EXPECT_EQ(shown[2].guideIndex[0], -1);  // untouched strand
    // Strands 2 and 3 are asked for, but strand 2 is the last.
    EXPECT_FALSE(hair->GetGuideDependencies(2, 2, shown));

    // Shrinking keeps the entries of the kept strands; growing gives new strands none.
    hair->SetStrandCount(1);
    ASSERT_TRUE(hair->GetGuideDependencyEntryCount(0, 1, entries));
    // All four entries of strand 0 are kept, including the one a fixed record cannot show.
    EXPECT_EQ(entries, 4);
    // Strand 1 had an entry for guide 9 before the shrink; it must not come back with the new
    // strand.
    hair->SetStrandCount(3);
    ASSERT_TRUE(hair->GetGuideDependencyEntryCount(1, 2, entries));
    EXPECT_EQ(entries, 0);
}

TEST(HostHair, TextureCoordinatesPerVertexRunFromRootToTipAndOnePointStrandsStayAtTheRoot)
{
    auto hair = MakeStrands({3, 1, 5});
    hair->SetTextureCoordinateChannelCount(1);
    const Vector3 uv[3] = {{0.1f, 0.2f, 0.0f}, {0.3f, 0.4f, 0.0f}, {0.5f, 0.6f, 0.0f}};
    ASSERT_TRUE(hair->SetTextureCoordinates(0, 0, 3, uv, StrandDataType::PerStrand));
    // The per-vertex read has to know which strand each vertex belongs to.
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    Vector3 out[9];
    ASSERT_TRUE(hair->GetTextureCoordinates(0, 0, 9, out, StrandDataType::PerVertex));
    // The third component is the point's index divided by the strand's last index: 1 / 2 in the
    // three-point strand, quarters in the five-point one. The single-point strand has last index 0
    // and gets 0 instead of a division by zero.
    const float w[9] = {0, 0.5f, 1, 0, 0, 0.25f, 0.5f, 0.75f, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(out[i].z(), w[i]) << i;
    // The first two components come from the strand: vertex 3 is the only point of strand 1,
    // vertex 8 the tip of strand 2.
    EXPECT_FLOAT_EQ(out[3].x(), 0.3f);
    EXPECT_FLOAT_EQ(out[8].y(), 0.6f);
}

// Every point's texture coordinate read at once answers as the point's own read does: strands
// sharing a vertex (it goes to the last record), a vertex of none, coordinates per strand, per
// vertex or none at all, indices out of range.
TEST(HostHair, PointTextureCoordinatesReadAtOnceAnswerAsEachPointsOwnRead)
{
    const StrandTopology records[3] = {{0, 3}, {2, 3}, {6, 2}};  // vertex 2 in both 0 and 1, vertex 5 in none
    const Vector3 perStrand[3] = {{0.1f, 0.2f, 0.0f}, {0.3f, 0.4f, 0.0f}, {0.5f, 0.6f, 0.0f}};
    std::vector<Vector3> perVertex;
    for (int i = 0; i < 8; ++i)
        perVertex.emplace_back(0.1f * i, 1.0f - 0.1f * i, 0.0f);
    // Runs the same comparison without coordinates, with one per strand and with one per vertex.
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind == 0 ? "none" : kind == 1 ? "per strand" : "per vertex");
        // Eight vertices in all. The records set next replace the regular ones with overlapping
        // ones.
        auto hair = MakeStrands({3, 3, 2});
        ASSERT_TRUE(hair->SetStrandTopologies(0, 3, records));
        if (kind > 0) {
            hair->SetTextureCoordinateChannelCount(1);
            ASSERT_TRUE(kind == 1 ? hair->SetTextureCoordinates(0, 0, 3, perStrand, StrandDataType::PerStrand)
                                  : hair->SetTextureCoordinates(0, 0, 8, perVertex.data(), StrandDataType::PerVertex));
        }
        // Two more than the hair has, so vertices 8 and 9 test reads past the end.
        Vector3 all[10];
        hair->GetChannel0TextureCoordinates(0, 10, all);
        for (int v = 0; v < 10; ++v)
            EXPECT_EQ(all[v], hair->GetChannel0TextureCoordinate(v)) << "vertex " << v;
        const Tavrin::Plugins::Autodesk::Max::Kavrilon::PointTextureCoordinates atOnce(*hair);
        // Strand and point both run from -1 to 3, so indices before and past the end are included.
        // Point 2 of strand 0 and point 0 of strand 1 are the same vertex.
        for (int strand = -1; strand <= 3; ++strand)
            for (int point = -1; point <= 3; ++point) {
                const Point3 expected = Tavrin::Plugins::Autodesk::Max::Kavrilon::ReadPointTextureCoordinate(*hair, strand, point);
                const Point3 read = atOnce.At(strand, point);
                EXPECT_TRUE(read.x == expected.x && read.y == expected.y && read.z == expected.z)
                    << "strand " << strand << " point " << point;
            }
    }
}

TEST(HostHair, AStaleVertexTableIsReportedUntilValidated)
{
    auto hair = MakeStrands({2, 2});
    hair->SetUsesVertexStrandTable(true);
    // Fills the table, so that vertex 3 answers with strand 1.
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    int32_t strands[4];
    ASSERT_TRUE(hair->GetVertexStrandIndices(0, 4, strands));
    EXPECT_EQ(strands[3], 1);
    // Changing the strand count makes the table out of date, although the four vertices are the
    // same.
    hair->SetStrandCount(3);
    HairCaptureLog log;
    // A stale table is refused and reported instead of returning old indices.
    EXPECT_FALSE(hair->GetVertexStrandIndices(0, 4, strands));
    EXPECT_TRUE(log.Logged(L"ValidateVertexStrandIndices() was not called"));
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    EXPECT_TRUE(hair->GetVertexStrandIndices(0, 4, strands));
}

TEST(HostHair, VertexReadsAndWritesConvertBetweenSpaces)
{
    auto hair = MakeStrands({2, 2});
    hair->SetUsesPerStrandTransformations(true);
    // The count is the same as before; the transforms are written only after it.
    hair->SetStrandCount(2);
    Matrix34 moved = Matrix34::Identity();
    moved[9] = 10.0f;  // translation x
    const Matrix34 transforms[2] = {Matrix34::Identity(), moved};
    ASSERT_TRUE(hair->SetStrandToObjectTransforms(0, 2, transforms));
    Vector3 object[4];
    ASSERT_TRUE(hair->GetVertices(0, 4, object, CoordinateSpace::Object));
    EXPECT_EQ(object[0], Vector3(0, 0, 0));
    // Vertex 2 is the first point of strand 1, stored at (2, 1, 0); that strand's shift of 10
    // along x gives 12.
    EXPECT_EQ(object[2], Vector3(12, 1, 0));
    const Vector3 target(20.0f, 0.0f, 0.0f);
    // Writing in object space runs the other way: vertex 3 also belongs to strand 1, so 20 - 10 =
    // 10 is what gets stored.
    ASSERT_TRUE(hair->SetVertices(3, 1, &target, CoordinateSpace::Object));
    EXPECT_EQ((*hair->GetVertexArray())[3], Vector3(10, 0, 0));  // stored in strand space
}

// ---- editing ----

// Without a validated vertex table a vertex belongs to the last record holding it; the first
// vertex of none ends the conversion. A sub-range reads as the same vertices of the whole.
TEST(HostHair, ConvertedVerticesTakeTheLastRecordHoldingThemWithOrWithoutTheTable)
{
    auto hair = MakeStrands({3, 3, 2});  // vertex i at (i, strand, 0)
    const StrandTopology records[3] = {{0, 3}, {2, 3}, {6, 2}};  // vertex 2 in both 0 and 1, vertex 5 in none
    ASSERT_TRUE(hair->SetStrandTopologies(0, 3, records));
    hair->SetUsesPerStrandTransformations(true);
    Matrix34 transforms[3] = {Matrix34::Identity(), Matrix34::Identity(), Matrix34::Identity()};
    // Each strand moves along an axis of its own, so a result shows which strand's transform was
    // used.
    transforms[0][9] = 100.0f;   // translation x
    transforms[1][10] = 100.0f;  // translation y
    transforms[2][11] = 100.0f;  // translation z
    ASSERT_TRUE(hair->SetStrandToObjectTransforms(0, 3, transforms));
    const std::vector<Vector3> stored(hair->GetVertexArray()->begin(), hair->GetVertexArray()->end());
    // Vertex 2 lies in strands 0 and 1 and moves with strand 1. Vertex 5 belongs to no strand,
    // which ends the conversion there, so vertices 6 and 7 stay as stored although strand 2 holds
    // them.
    const Vector3 expected[8] = {stored[0] + Vector3(100, 0, 0), stored[1] + Vector3(100, 0, 0),
                                 stored[2] + Vector3(0, 100, 0), stored[3] + Vector3(0, 100, 0),
                                 stored[4] + Vector3(0, 100, 0), stored[5],
                                 stored[6],                      stored[7]};
    // Run twice, without and with a validated table, against the same expected points. A fatal
    // assertion leaves only this lambda, and the trace names the pass that failed.
    const auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        Vector3 whole[8];
        ASSERT_TRUE(hair->GetVertices(0, 8, whole, CoordinateSpace::Object));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(whole[i], expected[i]) << "vertex " << i;
        // Starts at the shared vertex and ends before vertex 5, so all three points are converted.
        Vector3 part[3];
        ASSERT_TRUE(hair->GetVertices(2, 3, part, CoordinateSpace::Object));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(part[i], expected[2 + i]) << "vertex " << 2 + i;
        // A read that begins behind vertex 5 never meets it, so vertex 7 is moved by strand 2
        // here, while the read of all eight left it unmoved.
        Vector3 last;
        ASSERT_TRUE(hair->GetVertices(7, 1, &last, CoordinateSpace::Object));
        EXPECT_EQ(last, stored[7] + Vector3(0, 0, 100));
    };
    check("no table");
    hair->SetUsesVertexStrandTable(true);
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    check("validated table");
}

TEST(HostHairEditing, ResizingKeepsChannelBlocksApart)
{
    std::vector<float> data = {1, 2, 3, 4, 5, 6};  // a0 a1 a2 | b0 b1 b2
    // The array goes from 3 to 5 values in each of 2 channels. The second block has to move from
    // index 3 to index 5, and the gaps are filled with 0.
    Tavrin::ResizeInterlacedArray(data, 0.0f, 3, 5, 2);
    EXPECT_EQ(data, (std::vector<float>{1, 2, 3, 0, 0, 4, 5, 6, 0, 0}));
    // Shrinking from 5 to 2 keeps the first two values of each block: 1 2 from the first, 4 5 from
    // the second.
    Tavrin::ResizeInterlacedArray(data, 0.0f, 5, 2, 2);
    EXPECT_EQ(data, (std::vector<float>{1, 2, 4, 5}));

    auto hair = MakeStrands({3});
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 2);
    const float values[3] = {1, 2, 3};
    // Channel 1 is used because its block is the one that moves when the vertex count changes.
    hair->SetStrandChannelData(StrandDataType::PerVertex, 1, 0, 3, values);
    hair->SetVertexCount(5);
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerVertex, 1), (std::vector<float>{1, 2, 3, 0, 0}));
}

TEST(HostHairEditing, ShrinkingToNoStrandsClearsTheIdMapAndNewStrandsHaveNoId)
{
    auto hair = MakeStrands({1, 1});
    hair->SetUsesStrandIds(true);
    const int32_t ids[2] = {7, 8};
    hair->SetStrandIds(0, 2, ids);
    // Going through zero has to drop ids 7 and 8 from the lookup as well as from the list.
    hair->SetStrandCount(0);
    hair->SetStrandCount(2);
    int32_t out[2];
    ASSERT_TRUE(hair->GetStrandIds(0, 2, out));
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], -1);
    int32_t index = 0;
    // A leftover map entry would still answer id 7 with index 0.
    EXPECT_FALSE(hair->GetStrandIndices(ids, 1, &index));
}

// After a deletion every per-strand and per-vertex array still lines up with its strand.
TEST(HostHairEditing, DeletingStrandsByIdCarriesEveryArrayAlong)
{
    auto hair = MakeStrands({2, 3, 4});
    hair->SetUsesStrandIds(true);
    // Ids differ from indices, so a deletion that mistook one for the other would show.
    const int32_t ids[3] = {100, 101, 102};
    hair->SetStrandIds(0, 3, ids);
    hair->SetUsesWidths(true);
    hair->SetUsesStrandGroups(true);
    hair->SetUsesStrandRotations(true);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 2);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 2);
    // One coordinate set will be per vertex and the other per strand, so both kinds go through the
    // deletion.
    hair->SetTextureCoordinateChannelCount(2);
    std::vector<float> perVertex(9), perStrand(3);
    std::vector<Vector3> vertexUv(9), strandUv(3);
    // Each per-vertex value is its own index, so what remains afterwards tells which vertices were
    // kept.
    for (int v = 0; v < 9; ++v) {
        perVertex[static_cast<size_t>(v)] = static_cast<float>(v);
        vertexUv[static_cast<size_t>(v)] = Vector3(static_cast<float>(v), 0, 0);
    }
    for (int s = 0; s < 3; ++s) {
        // Strand s gets 10 * s; only the 10 of strand 1 should remain.
        perStrand[static_cast<size_t>(s)] = static_cast<float>(10 * s);
        strandUv[static_cast<size_t>(s)] = Vector3(static_cast<float>(s), 0, 0);
    }
    hair->SetWidths(0, 9, perVertex.data());
    const int32_t groups[3] = {5, 6, 7};
    hair->SetStrandGroups(0, 3, groups);
    hair->SetStrandRotations(0, 3, perStrand.data());
    hair->SetStrandChannelData(StrandDataType::PerStrand, 1, 0, 3, perStrand.data());
    hair->SetStrandChannelData(StrandDataType::PerVertex, 1, 0, 9, perVertex.data());
    hair->SetTextureCoordinates(0, 0, 9, vertexUv.data(), StrandDataType::PerVertex);
    hair->SetTextureCoordinates(1, 0, 3, strandUv.data(), StrandDataType::PerStrand);
    // The table is made valid first, so that the deletion has something to put out of date.
    hair->SetUsesVertexStrandTable(true);
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());

    // The ids are out of order and leave the middle strand, which means its data has to move down
    // in each array.
    const int32_t deleted[2] = {102, 100};
    ASSERT_TRUE(hair->DeleteStrandsById(deleted, 2));
    ASSERT_EQ(hair->GetStrandCount(), 1);
    ASSERT_EQ(hair->GetVertexCount(), 3);
    StrandTopology topology;
    ASSERT_TRUE(hair->GetStrandTopologies(0, 1, &topology));
    // The kept strand started at vertex 2, behind the two points of strand 0; now it starts at 0.
    EXPECT_EQ(topology, (StrandTopology{0, 3}));
    int32_t id = 0, group = 0;
    hair->GetStrandIds(0, 1, &id);
    hair->GetStrandGroups(0, 1, &group);
    EXPECT_EQ(id, 101);
    EXPECT_EQ(group, 6);
    float rotation = 0;
    hair->GetStrandRotations(0, 1, &rotation);
    EXPECT_EQ(rotation, 10.0f);
    // Strand 1 owned vertices 2, 3 and 4.
    const std::vector<float> kept = {2, 3, 4};
    std::vector<float> widths(3);
    hair->GetWidths(0, 3, widths.data());
    EXPECT_EQ(widths, kept);
    // Channel 1 also had to move closer to channel 0, as each block shrank from 9 values to 3.
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerVertex, 1), kept);
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 1), (std::vector<float>{10}));
    Vector3 uv[3];
    ASSERT_TRUE(hair->GetTextureCoordinates(0, 0, 3, uv, StrandDataType::PerVertex));
    // The last kept point was vertex 4.
    EXPECT_EQ(uv[2].x(), 4.0f);
    ASSERT_TRUE(hair->GetTextureCoordinates(1, 0, 1, uv, StrandDataType::PerStrand));
    EXPECT_EQ(uv[0].x(), 1.0f);
    HairCaptureLog log;
    int32_t strands[3];
    EXPECT_FALSE(hair->GetVertexStrandIndices(0, 3, strands));  // the table went stale with the deletion
    const std::vector<Vector3> points(hair->GetVertexArray()->begin(), hair->GetVertexArray()->end());
    // The first point left is the old vertex 2, made at x = 2 on strand 1.
    EXPECT_EQ(points[0], Vector3(2, 1, 0));
}

TEST(HostHairEditing, DeletingAMissingStrandWarnsAndChangesNothing)
{
    auto hair = MakeStrands({2, 2});
    HairCaptureLog log;
    const int32_t index = 2;
    // With two strands the indices end at 1. A missing strand is only a warning, so the call still
    // returns true.
    EXPECT_TRUE(hair->DeleteStrands(&index, 1));
    EXPECT_TRUE(log.Logged(L"Cannot delete strand 2 because it doesn't exist"));
    EXPECT_EQ(hair->GetStrandCount(), 2);
    EXPECT_EQ(hair->GetVertexCount(), 4);
}

TEST(HostHairEditing, DeletingChannelsKeepsTheOthersWithTheirNames)
{
    auto hair = MakeStrands({1, 1});
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 3);
    const StrandChannelName name(L"kept");
    hair->SetStrandChannelNames(StrandDataType::PerStrand, 1, 1, &name);
    const float values[2] = {4, 5};
    hair->SetStrandChannelData(StrandDataType::PerStrand, 1, 0, 2, values);
    // Channels on both sides of the kept one are removed, so channel 1 becomes channel 0 and has
    // to bring its name and its values along.
    const int32_t removed[2] = {0, 2};
    ASSERT_TRUE(hair->DeleteStrandChannels(StrandDataType::PerStrand, removed, 2));
    ASSERT_EQ(hair->GetStrandChannelCount(StrandDataType::PerStrand), 1);
    StrandChannelName out;
    hair->GetStrandChannelNames(StrandDataType::PerStrand, 0, 1, &out);
    EXPECT_EQ(out.View(), L"kept");
    EXPECT_EQ(ChannelValues(*hair, StrandDataType::PerStrand, 0), (std::vector<float>{4, 5}));
}

TEST(HostHairEditing, AppendingVerticesAndFrames)
{
    auto hair = MakeStrands({2});
    hair->SetUsesWidths(true);
    hair->SetUsesVertexStrandTable(true);
    ASSERT_TRUE(hair->ValidateVertexStrandIndices());
    const Vector3 more[2] = {{7, 7, 7}, {8, 8, 8}};
    // Adds the points at the end; the arrays that run per vertex have to grow with them.
    hair->AppendVerts(more, 2);
    EXPECT_EQ(hair->GetVertexCount(), 4);
    float widths[4];
    ASSERT_TRUE(hair->GetWidths(0, 4, widths));
    // New slots in an existing width array hold 0, unlike an absent array, which reads as 1.
    EXPECT_EQ(widths[3], 0.0f);
    EXPECT_EQ((*hair->GetVertexArray())[3], Vector3(8, 8, 8));

    HairCaptureLog log;
    Hair other;
    // Three vertices without topology do not match the other hair, so the insertion is reported
    // and changes nothing.
    other.SetVertexCount(3);
    hair->InsertFrames(other);
    EXPECT_TRUE(log.Logged(L"Topology of both hair structures must be the same !"));
    EXPECT_EQ(hair->GetVertexCount(), 4);
    Hair empty;
    // An empty hair takes over the frame it is given; the second append finds one already there
    // and adds no points.
    empty.AppendFrame(*hair);
    EXPECT_EQ(empty.GetVertexCount(), 4);
    empty.AppendFrame(*hair);  // one frame: nothing more
    EXPECT_EQ(empty.GetVertexCount(), 4);
    // These arguments take out the one frame there is, and the points with it.
    empty.DeleteFrames(0, -1);
    EXPECT_EQ(empty.GetVertexCount(), 0);
}

// ---- the copy protocol ----

TEST(HostHairCopies, ShallowCopiesShareAndPrivateCopiesAreMadeOnlyForTheMask)
{
    auto source = MakeStrands({2, 3});
    source->SetUsesWidths(true);
    source->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    Hair shallow;
    shallow.ShallowCopy(*source, AllChannels);
    // Compares addresses, not contents: both containers hold the very same array.
    EXPECT_EQ(shallow.GetVertexArray(), source->GetVertexArray());
    EXPECT_TRUE(shallow.SharesArraysWith(*source, AllChannels));
    // Only the masked channel gets a private copy with equal contents; topology and vertex colors
    // go on being shared.
    shallow.NewAndCopyChannels(GeometryChannel);
    EXPECT_NE(shallow.GetVertexArray(), source->GetVertexArray());
    EXPECT_EQ(*shallow.GetVertexArray(), *source->GetVertexArray());
    EXPECT_FALSE(shallow.SharesArraysWith(*source, GeometryChannel));
    EXPECT_TRUE(shallow.SharesArraysWith(*source, TopologyChannel | VertexColorChannel));
    const Vector3 moved(9, 9, 9);
    shallow.SetVertices(0, 1, &moved, CoordinateSpace::Strand);
    // The write went to the private copy, so the source's first point is unchanged.
    EXPECT_NE((*source->GetVertexArray())[0], moved);

    // Letting go of the geometry leaves the source's topology and the shared topology alone.
    shallow.FreeChannels(GeometryChannel);
    EXPECT_EQ(shallow.GetVertexArray(), nullptr);
    EXPECT_EQ(source->GetVertexCount(), 5);
    EXPECT_EQ(shallow.GetTopologyArray(), source->GetTopologyArray());
}

// A hair about to be dropped gives the pages of the points it has been read past back as it goes:
// whole pages below the vertex read as zero, the rest stays, and a block another hair shares is
// never touched. Reserved room lets the points grow without moving them.
TEST(HostHairCopies, DiscardedPointsGoInWholePagesAndNeverFromASharedBlock)
{
    // Enough points to cover many memory pages; with a 12-byte Vector3 they take 240,000 bytes.
    constexpr int32_t kPoints = 20000;
    auto hair = MakeStrands({kPoints});
    const std::vector<Vector3> points(hair->GetVertexArray()->begin(), hair->GetVertexArray()->end());

    Hair grown;
    grown.ReserveVertices(kPoints);
    grown.SetVertexCount(kPoints / 2);
    // The address is noted at half the size. Growing to the full count within the reserved room
    // must not move the block, or pointers into it would dangle.
    const Vector3* storage = grown.GetVertexArray()->data();
    grown.SetVertices(0, kPoints / 2, points.data(), CoordinateSpace::Strand);
    grown.SetVertexCount(kPoints);
    EXPECT_EQ(grown.GetVertexArray()->data(), storage) << "grown into the reserved room";
    EXPECT_TRUE(std::equal(points.begin(), points.begin() + kPoints / 2, grown.GetVertexArray()->begin()));

    Hair shallow;
    // Makes a second owner of the points, which turns the following discard into a no-op.
    shallow.ShallowCopy(*hair, AllChannels);
    hair->DiscardVerticesBelow(kPoints);
    EXPECT_EQ(*hair->GetVertexArray(), points) << "a shared block stays whole";
    // With the second owner gone, the hair holds the block alone and may give pages back.
    shallow.FreeChannels(GeometryChannel);

    const int32_t below = kPoints / 2;
    // The vertex count stays the same; only the contents of whole pages below this vertex go.
    hair->DiscardVerticesBelow(below);
    ASSERT_EQ(hair->GetVertexCount(), kPoints);
    const std::vector<Vector3>& after = *hair->GetVertexArray();
    int32_t zero = 0;
    // From the limit on, points must be untouched. Below it each one is either zero or as before.
    // With a single strand y and z are 0 throughout, so a point split by a page edge also reads as
    // one or the other.
    for (int32_t v = 0; v < kPoints; ++v) {
        const Vector3& p = after[static_cast<size_t>(v)];
        if (v >= below)
            ASSERT_EQ(p, points[static_cast<size_t>(v)]) << v;
        else if (p == Vector3(0.0f))
            ++zero;
        else
            ASSERT_EQ(p, points[static_cast<size_t>(v)]) << v;
    }
    // All but the parts of the first and last pages that hold other bytes.
    EXPECT_GE(zero, below - 2 * 4096 / static_cast<int32_t>(sizeof(Vector3)));
}

TEST(HostHairCopies, DeepCopyByMaskCopiesOnlyThoseChannels)
{
    auto source = MakeStrands({2, 3});
    const int32_t selected = 1;
    source->SetSelectedStrandIds(&selected, 1);
    source->SetStrandChannelCount(StrandDataType::PerVertex, 1);
    Hair target;
    // Neither selection nor vertex colors are in the mask, so the target ends without selected ids
    // and without vertex channels.
    target.DeepCopy(*source, TopologyChannel | GeometryChannel);
    EXPECT_EQ(target.GetStrandCount(), 2);
    EXPECT_EQ(*target.GetVertexArray(), *source->GetVertexArray());
    EXPECT_FALSE(target.SharesArraysWith(*source, AllChannels));
    EXPECT_EQ(target.GetSelectedStrandIdCount(), 0);
    EXPECT_EQ(target.GetStrandChannelCount(StrandDataType::PerVertex), 0);
    // A second copy adds the other channels to what is there. The per-vertex strand channels
    // travel with the vertex color mask.
    target.DeepCopy(*source, SelectionChannel | VertexColorChannel);
    EXPECT_EQ(target.GetSelectedStrandIdCount(), 1);
    EXPECT_EQ(target.GetStrandChannelCount(StrandDataType::PerVertex), 1);

    // A source without strands empties the target's topology but keeps the source's flags.
    Hair none;
    none.SetUsesStrandTopology(true);
    target.DeepCopy(none, TopologyChannel);
    EXPECT_EQ(target.GetStrandCount(), 0);
    EXPECT_TRUE(target.UsesStrandTopology());
    // The copy constructor takes the selection too and shares no array.
    Hair copy(*source);
    EXPECT_EQ(copy.GetSelectedStrandIdCount(), 1);
    EXPECT_FALSE(copy.SharesArraysWith(*source, AllChannels));
}

// A copy into a new container made by body(new container, source).
template <class Body>
std::function<std::unique_ptr<Hair>(const Hair&)> IntoNewHair(Body body)
{
    // The body is captured by value because the returned function outlives this call.
    return [body](const Hair& source) {
        auto target = std::make_unique<Hair>();
        body(*target, source);
        return target;
    };
}

// Strands made at render density stay marked in every copy that takes them; a copy that takes
// only other channels keeps its own mark.
TEST(HostHairCopies, TheRenderDensityMarkGoesWithTheStrands)
{
    // The last field tells whether the copy should carry the mark of its source.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Hair>(const Hair&)> copy;
        bool marked;
    };
    // Fixing the parameter to a plain function pointer lets the one name take each of the lambdas
    // below, since they capture nothing and convert to it.
    const auto into = IntoNewHair<void (*)(Hair&, const Hair&)>;
    const Case cases[] = {
        {"copy constructor", [](const Hair& source) { return std::make_unique<Hair>(source); }, true},
        {"assignment", into([](Hair& t, const Hair& s) { t = s; }), true},
        {"deep copy of the topology", into([](Hair& t, const Hair& s) { t.DeepCopy(s, TopologyChannel); }), true},
        {"shallow copy", into([](Hair& t, const Hair& s) { t.ShallowCopy(s, AllChannels); }), true},
        {"copy through the hair interface", into([](Hair& t, const Hair& s) { t.CopyFrom(s, true, true, true, true, true); }), true},
        {"deep copy of the geometry only", into([](Hair& t, const Hair& s) { t.DeepCopy(s, GeometryChannel); }), false},
        {"guides copy", [](const Hair& source) {
             // Two copies in a row, from hair to guides and from guides to guides, and the mark
             // has to survive both.
             Guides guides;
             guides.DeepCopy(source, AllChannels);
             return std::unique_ptr<Hair>(std::make_unique<Guides>(guides));
         }, true},
    };
    auto source = MakeStrands({2, 3});
    source->SetRenderDensity(true);
    for (const Case& c : cases)
        EXPECT_EQ(c.copy(*source)->IsRenderDensity(), c.marked) << c.what;

    // A viewport-density source clears the mark of the container it is copied into.
    Hair marked;
    marked.SetRenderDensity(true);
    // The assignment takes the strands, so it takes their unset mark as well.
    marked = *MakeStrands({2});
    EXPECT_FALSE(marked.IsRenderDensity());
}

// Two three-point strands rooted on a tilted two-triangle quad, their transforms computed from it.
std::unique_ptr<Hair> MakeRootedStrands()
{
    auto hair = std::make_unique<Hair>();
    // The corners lie in one plane, z = 0.2x + 0.3y, where (10, 10) gives 5. The two triangles
    // share the edge from corner 0 to corner 2.
    hair->SetDistributionMesh(Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle(std::make_shared<Tavrin::Plugins::TriangleMesh>(
        std::vector<Vector3>{Vector3(0, 0, 0), Vector3(10, 0, 2), Vector3(10, 10, 5), Vector3(0, 10, 3)},
        std::vector<int32_t>{0, 1, 2, 0, 2, 3})));
    hair->SetUsesStrandTopology(true);
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesPerStrandTransformations(true);
    hair->SetTangentFromFirstFaceEdge(true);
    hair->SetStrandCount(2);
    const StrandTopology topologies[2] = {{0, 3}, {3, 3}};
    hair->SetStrandTopologies(0, 2, topologies);
    // Each root names a triangle and three weights that add up to 1; the strands sit on different
    // triangles.
    const MeshSurfacePosition roots[2] = {{0, Vector3(0.2f, 0.3f, 0.5f)}, {1, Vector3(0.6f, 0.3f, 0.1f)}};
    hair->SetSurfaceDependencies(0, 2, roots);
    hair->SetVertexCount(6);
    const Vector3 points[6] = {Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 2),
                               Vector3(0, 0, 0), Vector3(0, 1, 1), Vector3(0, 1, 3)};
    hair->SetVertices(0, 6, points, CoordinateSpace::Strand);
    // Comes last because the frames are computed from the mesh and the roots set above.
    hair->ValidateStrandTransformations(true);
    return hair;
}

std::vector<Matrix34> TransformsOf(const Hair& hair)
{
    std::vector<Matrix34> transforms(static_cast<size_t>(hair.GetStrandCount()));
    EXPECT_TRUE(hair.GetStrandToObjectTransforms(0, hair.GetStrandCount(), transforms.data()));
    return transforms;
}

// Reads in object space, so a wrong transform shows even where the stored points agree.
std::vector<Vector3> ObjectPointsOf(const Hair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    EXPECT_TRUE(hair.GetVertices(0, hair.GetVertexCount(), points.data(), CoordinateSpace::Object));
    return points;
}

// A source whose strands were turned in their frames after the frames were computed: every copy
// validated again keeps those frames, wherever it is copied into; a fresh container must not
// recompute them from the surface.
TEST(HostHairCopies, CopiedTransformsStayTheSourcesWhenTheCopyIsValidated)
{
    auto source = MakeRootedStrands();
    std::vector<Matrix34> turned = TransformsOf(*source);
    // Multiplied on the right, so the quarter turn about z and the shift of 0.5 along x happen
    // inside each strand's own frame.
    for (Matrix34& m : turned)
        m = m * Matrix34::FromColumns(Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 1), Vector3(0.5f, 0, 0));
    ASSERT_TRUE(source->SetStrandToObjectTransforms(0, 2, turned.data()));
    // The source's frames count as computed already, so validating again must leave the turned
    // ones alone. Without this holding, the comparisons below would mean nothing.
    source->ValidateStrandTransformations(true);
    ASSERT_EQ(TransformsOf(*source), turned);
    // Taken after the turn, so the copies are held to the turned strands.
    const std::vector<Vector3> expected = ObjectPointsOf(*source);

    struct Case {
        const char* what;
        std::function<std::unique_ptr<Hair>(const Hair&)> copy;
    };
    const auto into = IntoNewHair<void (*)(Hair&, const Hair&)>;
    const Case cases[] = {
        {"copy constructor", [](const Hair& from) { return std::make_unique<Hair>(from); }},
        {"assignment into a new container", into([](Hair& t, const Hair& s) { t = s; })},
        {"assignment into a validated container", [](const Hair& from) {
             // This target has validated frames of its own for the same surface, which the
             // assignment must replace.
             auto target = MakeRootedStrands();
             *target = from;
             return target;
         }},
        {"deep copy", into([](Hair& t, const Hair& s) { t.DeepCopy(s, AllChannels); })},
        {"shallow copy", into([](Hair& t, const Hair& s) { t.ShallowCopy(s, AllChannels); })},
        {"guides copy", [](const Hair& from) {
             Guides guides;
             guides.DeepCopy(from, AllChannels);
             return std::unique_ptr<Hair>(std::make_unique<Guides>(guides));
         }},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Hair> copy = c.copy(*source);
        // This is the step that would go wrong: a copy that lost the knowledge that its frames are
        // computed would work them out from the surface and lose the turn.
        copy->ValidateStrandTransformations(true);
        // Exact equality is right here, since the transforms are to be copied and not calculated.
        EXPECT_EQ(TransformsOf(*copy), turned) << c.what;
        EXPECT_EQ(ObjectPointsOf(*copy), expected) << c.what;
    }
}

// Freeing the geometry forgets that the frames were computed: strands rebuilt in the same container
// get the frames a new container computes for them.
TEST(HostHairCopies, StrandsRebuiltAfterFreeingTheGeometryGetFreshFrames)
{
    const auto fresh = MakeRootedStrands();
    auto reused = MakeRootedStrands();
    // Other roots first, so stale frames would show.
    const MeshSurfacePosition elsewhere[2] = {{1, Vector3(0.1f, 0.1f, 0.8f)}, {0, Vector3(0.8f, 0.1f, 0.1f)}};
    ASSERT_TRUE(reused->SetSurfaceDependencies(0, 2, elsewhere));
    // Validation keeps frames that are already computed, so they are declared out of date before
    // the new roots are used.
    reused->InvalidateSurfaceTransformsAndBoundingBox();
    reused->ValidateStrandTransformations(true);
    // If the frames were equal here, stale ones could not be told from fresh ones later.
    ASSERT_NE(TransformsOf(*reused), TransformsOf(*fresh));

    reused->FreeChannels(AllChannels);
    // The strand arrays are switched on and filled again, but the mesh is not set again: the
    // container still has the one it was made with.
    reused->SetUsesStrandTopology(true);
    reused->SetUsesSurfaceDependency(true);
    reused->SetUsesPerStrandTransformations(true);
    reused->SetStrandCount(2);
    std::vector<StrandTopology> topologies(2);
    ASSERT_TRUE(fresh->GetStrandTopologies(0, 2, topologies.data()));
    reused->SetStrandTopologies(0, 2, topologies.data());
    std::vector<MeshSurfacePosition> roots(2);
    ASSERT_TRUE(fresh->GetSurfaceDependencies(0, 2, roots.data()));
    reused->SetSurfaceDependencies(0, 2, roots.data());
    reused->SetVertexCount(6);
    Vector3 points[6];
    ASSERT_TRUE(fresh->GetVertices(0, 6, points, CoordinateSpace::Strand));
    reused->SetVertices(0, 6, points, CoordinateSpace::Strand);
    // Must compute the frames anew. Had freeing left them marked as computed, this call would not
    // restore the right ones.
    reused->ValidateStrandTransformations(true);
    EXPECT_EQ(TransformsOf(*reused), TransformsOf(*fresh));
    EXPECT_EQ(ObjectPointsOf(*reused), ObjectPointsOf(*fresh));
}

// Three containers sharing blocks, each letting go of what it holds, in every order.
TEST(HostHairCopies, SharedBlocksSurviveEveryOrderOfFreeing)
{
    // Indexed by container, not by position in the order: the first lets go of everything, the
    // others of just the channels they made private.
    const uint32_t masks[3] = {AllChannels, GeometryChannel, TopologyChannel | VertexColorChannel};
    // Sorted at the start, because next_permutation goes through all six orders only from the
    // lowest one.
    int orders[3] = {0, 1, 2};
    do {
        std::unique_ptr<Hair> hairs[3];
        hairs[0] = MakeStrands({2, 3});
        hairs[0]->SetStrandChannelCount(StrandDataType::PerVertex, 1);
        hairs[1] = std::make_unique<Hair>();
        hairs[1]->ShallowCopy(*hairs[0], AllChannels);
        // The second container has its own points and shares the rest with the first.
        hairs[1]->NewAndCopyChannels(GeometryChannel);
        hairs[2] = std::make_unique<Hair>();
        hairs[2]->ShallowCopy(*hairs[1], AllChannels);
        // The third shares its points with the second, but has its own topology and vertex colors,
        // so the three hold blocks in overlapping pairs.
        hairs[2]->NewAndCopyChannels(TopologyChannel | VertexColorChannel);
        for (int k = 0; k < 3; ++k) {
            const int i = orders[k];
            hairs[i]->FreeChannels(masks[i]);
            // After each release the containers still alive are read in full, so a block given up
            // too early would be touched here.
            for (int j = 0; j < 3; ++j)
                if (hairs[j]) {
                    std::vector<Vector3> points(static_cast<size_t>(hairs[j]->GetVertexCount()));
                    hairs[j]->GetVertices(0, hairs[j]->GetVertexCount(), points.data(), CoordinateSpace::Strand);
                }
            // Destroying the container lets go of the channels its mask did not cover.
            hairs[i].reset();
        }
    } while (std::next_permutation(orders, orders + 3));
}

TEST(HostHairCopies, CopyFromAnotherKindOfHairGoesThroughItsReads)
{
    // A different hair class, so the copy cannot take over arrays and has to read them through the
    // common interface.
    Tavrin::Plugins::Kavrilon::Hair reference;
    reference.SetUsesStrandTopology(true);
    reference.SetStrandCount(2);
    const StrandTopology topologies[2] = {{0, 2}, {2, 1}};
    reference.SetStrandTopologies(0, 2, topologies);
    reference.SetVertexCount(3);
    const Vector3 points[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    reference.SetVertices(0, 3, points, CoordinateSpace::Strand);
    reference.SetUsesWidths(true);
    // Fractions that a float holds exactly, so the copy can be compared for equality.
    const float widths[3] = {0.5f, 0.25f, 0.125f};
    reference.SetWidths(0, 3, widths);
    Hair hair;
    hair.CopyFrom(reference, true, true, true, true, true);
    ASSERT_EQ(hair.GetStrandCount(), 2);
    Vector3 out[3];
    ASSERT_TRUE(hair.GetVertices(0, 3, out, CoordinateSpace::Strand));
    EXPECT_EQ(out[2], points[2]);
    float w[3];
    ASSERT_TRUE(hair.GetWidths(0, 3, w));
    EXPECT_EQ(w[1], 0.25f);
}

// Disjoint strands written from worker threads end as the same points with the loop on or off.
TEST(HostHair, ParallelWritesOfDisjointStrandsMatchTheSerialResult)
{
    constexpr int32_t strands = 2000, points = 7;
    // Builds and fills a hair of its own and returns a copy of the points, since the hair ends
    // with the call.
    auto run = [&](bool serial) {
        Hair hair;
        // Without topology the strands come from the counts: 14,000 vertices at 7 each give 2,000
        // strands.
        hair.SetGlobalStrandPointCount(points);
        hair.SetVertexCount(strands * points);
        // All storage is made before the loop starts, so the workers only write into it and never
        // resize it.
        hair.SetUsesWidths(true);
        ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t begin, uint32_t end) {
            Vector3 p[points];
            float w[points];
            for (uint32_t s = begin; s < end; ++s) {
                for (int32_t i = 0; i < points; ++i) {
                    p[i] = Vector3(static_cast<float>(s), static_cast<float>(i), 1.0f);
                    w[i] = static_cast<float>(s + i);
                }
                // Strand s writes vertices 7s to 7s + 6 and no others, so no two workers write the
                // same element.
                hair.SetStrandPoints(static_cast<int32_t>(s), 0, points, p, CoordinateSpace::Strand);
                hair.SetWidths(static_cast<int32_t>(s) * points, points, w);
            }
        }, serial);
        return std::vector<Vector3>(hair.GetVertexArray()->begin(), hair.GetVertexArray()->end());
    };
    EXPECT_EQ(run(false), run(true));
}

// Worker threads read the variable guide lists while the main thread keeps rewriting them with
// another number of entries per strand: every read is one whole state, never a mix of two.
TEST(HostHair, GuideListReadsDuringRewritesSeeOneWholeState)
{
    constexpr int32_t strands = 64;
    Hair hair;
    hair.SetUsesStrandTopology(true);
    hair.SetUsesGuideDependency(true);
    hair.SetStrandCount(strands);
    hair.AllocateStrandData();
    // Pattern k gives each strand k + 1 entries, all of guide k.
    auto write = [&](int32_t k) {
        std::vector<int32_t> offsets(strands);
        std::vector<GuideDependencyEntry> entries;
        for (int32_t s = 0; s < strands; ++s) {
            // Where the strand's list begins: for k = 2 the offsets are 0, 3, 6 and so on, with
            // 192 entries in all.
            offsets[static_cast<size_t>(s)] = static_cast<int32_t>(entries.size());
            for (int32_t e = 0; e <= k; ++e)
                entries.push_back({k, 1.0f / static_cast<float>(k + 1)});
        }
        VariableGuideDependenciesInput in;
        in.offsets = offsets.data();
        in.entryCount = static_cast<int32_t>(entries.size());
        in.entries = entries.data();
        ASSERT_TRUE(hair.SetVariableGuideDependencies(0, strands, in));
    };
    // A first state is in place before the threads start, so even the earliest read has entries to
    // find.
    write(0);
    std::atomic<bool> stop{false};
    // Counted from several workers at once, hence atomic.
    std::atomic<int> mixed{0}, reads{0};
    // The rewriting runs on this thread, alongside the reads started below. It switches between
    // one and three entries per strand: every third round writes pattern 2, the others pattern 0.
    std::thread writer([&] {
        for (int32_t round = 0; !stop.load(); ++round)
            write(round % 3 == 0 ? 2 : 0);
    });
    ParallelFor(64u, [&](uint32_t begin, uint32_t end) {
        // Each range of jobs has buffers of its own, with room for the larger pattern: 3 x 64
        // entries.
        std::vector<int32_t> offsets(strands);
        std::vector<GuideDependencyEntry> entries(3 * strands);
        for (uint32_t job = begin; job < end; ++job)
            for (int i = 0; i < 1500; ++i) {
                VariableGuideDependenciesOutput out;
                out.offsets = offsets.data();
                out.capacity = static_cast<int32_t>(entries.size());
                out.entries = entries.data();
                // A read may be refused while the lists change; it is skipped and not counted.
                if (!hair.GetVariableGuideDependencies(0, strands, out))
                    continue;
                reads.fetch_add(1);
                // The first entry tells which pattern was read. The last offset must then be 63 or
                // 189, and all 64 or 192 entries must name the same guide; offsets from one state
                // with entries from another would fail this.
                const int32_t k = entries[0].guideIndex;
                bool whole = offsets[strands - 1] == (strands - 1) * (k + 1);
                for (int32_t e = 0; e < strands * (k + 1); ++e)
                    whole = whole && entries[static_cast<size_t>(e)].guideIndex == k;
                if (!whole)
                    mixed.fetch_add(1);
            }
    }, false);
    // The writer has to stop and be joined before the hair and the flag go out of scope.
    stop.store(true);
    writer.join();
    // If every read had been refused, the check for mixed states would pass without having tested
    // anything.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

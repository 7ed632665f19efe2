/*
 * Builds Hair objects, saves them into memory as a sequence of numbered chunks and loads the bytes
 * back, mostly comparing whole saved byte arrays so that a difference in a stored array shows up
 * without a getter for it. MakeFullHair supplies a richly filled hair, SaveToBytes and
 * LoadFromBytes move it through the streams, and AppendChunk with Int and Ints forges partial or
 * damaged input. A refused load must leave the target as it was, while a good one replaces its
 * contents. The second half feeds CurveData to LoadFromCurveData, where the point counts decide
 * between one shared strand length and per-strand topology.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include "hair/hair.h"
#include "hair/tests/haircapturelog.h"
#include "nativetools/chunkstreams.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Tavrin::Kavrilon::Testing::HairCaptureLog;
using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;

// A failed save is recorded by EXPECT_TRUE but does not stop the caller, so the returned bytes may
// then be partial or empty.
std::vector<uint8_t> SaveToBytes(const HairBase& hair)
{
    std::vector<uint8_t> bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    EXPECT_TRUE(hair.Save(*stream));
    return bytes;
}

// Hands back the result of Load instead of expecting success, because many callers want a refusal.
bool LoadFromBytes(HairBase& hair, const std::vector<uint8_t>& bytes)
{
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    return hair.Load(*stream);
}

// Writes one chunk by hand: a 16-bit id, a 32-bit payload length, both low byte first, then the
// payload. Id 77 with no payload becomes the six bytes 77, 0, 0, 0, 0, 0. The length excludes the
// six header bytes.
void AppendChunk(std::vector<uint8_t>& bytes, uint16_t id, std::vector<uint8_t> payload)
{
    bytes.push_back(static_cast<uint8_t>(id & 0xFF));
    bytes.push_back(static_cast<uint8_t>(id >> 8));
    const uint32_t size = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

// Copies the value in the byte order of the host, unlike AppendChunk, which shifts its header
// bytes out explicitly.
std::vector<uint8_t> Int(int32_t value)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &value, 4);
    return b;
}

// Packs two integers back to back. The cases below use this for the counts chunk (strands, then
// vertices), for a topology record (first vertex, then point count) and for a pair of strand ids.
std::vector<uint8_t> Ints(int32_t a, int32_t b)
{
    std::vector<uint8_t> bytes = Int(a);
    const std::vector<uint8_t> second = Int(b);
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

// Every array the container keeps, with distinct values.
std::unique_ptr<Hair> MakeFullHair()
{
    auto hair = std::make_unique<Hair>();
    hair->SetUsesStrandTopology(true);
    hair->SetUsesPerStrandTransformations(true);
    hair->SetUsesSurfaceDependency(true);
    hair->SetUsesGuideDependency(true);
    hair->SetUsesStrandRotations(true);
    hair->SetUsesStrandIds(true);
    hair->SetUsesStrandGroups(true);
    hair->SetUsesWidths(true);
    hair->SetStrandCount(3);
    hair->SetVertexCount(7);
    // Each record is a first vertex and a point count. The ranges 0-1, 2-5 and 6 cover the 7
    // vertices exactly, with a different length for each strand.
    const StrandTopology topologies[3] = {{0, 2}, {2, 4}, {6, 1}};
    hair->SetStrandTopologies(0, 3, topologies);
    std::vector<Vector3> points;
    std::vector<float> widths;
    for (int i = 0; i < 7; ++i) {
        points.emplace_back(static_cast<float>(i), 1.0f, 2.0f);
        widths.push_back(0.1f * static_cast<float>(i));
    }
    hair->SetVertices(0, 7, points.data(), CoordinateSpace::Strand);
    hair->SetWidths(0, 7, widths.data());
    Matrix34 transform = Matrix34::RotationX(0.3f);
    transform.SetTranslation(Vector3(1.0f, 2.0f, 3.0f));
    // Only strand 1 gets a transform of its own; strands 0 and 2 keep what the container gave
    // them.
    hair->SetStrandToObjectTransforms(1, 1, &transform);
    // The last entry uses surface index -1, so a negative index has to survive the round trip too.
    const MeshSurfacePosition surfaces[3] = {{1, Vector3(0.2f, 0.3f, 0.5f)}, {0, Vector3(0.5f, 0.0f, -1.0f)}, {-1, Vector3(0.0f)}};
    hair->SetSurfaceDependencies(0, 3, surfaces);
    GuideDependency guide;
    guide.guideIndex[0] = 4;
    guide.weight[0] = 0.75f;
    guide.guideIndex[1] = 5;
    guide.weight[1] = 0.25f;
    // Only strand 2 receives guides, which gives the strands unequal guide lists and makes the
    // guide offsets worth storing.
    hair->SetGuideDependencies(2, 1, &guide);
    const float rotations[3] = {0.1f, 0.2f, 0.3f};
    hair->SetStrandRotations(0, 3, rotations);
    // The ids are deliberately out of order, so an id cannot be mistaken for an index: id 20 sits
    // at index 2, which the lookups below rely on.
    const int32_t ids[3] = {30, 10, 20};
    hair->SetStrandIds(0, 3, ids);
    const int32_t groups[3] = {1, 2, 3};
    hair->SetStrandGroups(0, 3, groups);
    hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
    const StrandChannelName name(L"Age");
    hair->SetStrandChannelNames(StrandDataType::PerStrand, 0, 1, &name);
    hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 3, rotations);
    hair->SetStrandChannelCount(StrandDataType::PerVertex, 2);
    // Channel 1 is filled and channel 0 is left alone, so data saved under the wrong channel would
    // change the bytes.
    hair->SetStrandChannelData(StrandDataType::PerVertex, 1, 0, 7, widths.data());
    hair->SetTextureCoordinateChannelCount(2);
    const Vector3 uv[3] = {{0.1f, 0.2f, 0.0f}, {0.3f, 0.4f, 0.0f}, {0.5f, 0.6f, 0.0f}};
    // Channel 0 holds one coordinate per strand (3) and channel 1 one per vertex (7), so both data
    // types are stored side by side.
    hair->SetTextureCoordinates(0, 0, 3, uv, StrandDataType::PerStrand);
    hair->SetTextureCoordinates(1, 0, 7, points.data(), StrandDataType::PerVertex);
    const int32_t selected[2] = {10, 20};
    hair->SetSelectedStrandIds(selected, 2);
    hair->SetFrozenStrandIds(selected, 1);
    // With topology in use the strand ranges come from the records, so 9 need not agree with the 7
    // vertices. It is simply a distinct value to find again after loading.
    hair->SetGlobalStrandPointCount(9);
    hair->SetNormalOffsetChannel(3);
    hair->SetNormalOffsetInverted(true);
    hair->SetNormalOffsetMultiplier(2.5f);
    hair->SetTangentFromFirstFaceEdge(true);
    hair->SetUsesVertexStrandTable(true);
    // Set after the vertices were written in Strand space, so the saved setting is Object.
    hair->SetCoordinateSpaceMember(CoordinateSpace::Object);
    return hair;
}

// Pins the byte format: the ids, order and payload sizes of the settings chunks. A boolean takes 1
// byte and a number 4. Id 9 is not written, though a test below shows that it still loads.
TEST(HairPersistence, SettingsChunksComeInTheirOrderWithTheirSizes)
{
    Hair hair;
    const std::vector<uint8_t> bytes = SaveToBytes(hair);
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    std::vector<std::pair<uint16_t, int32_t>> chunks;
    // The payloads are not read here, so opening the next chunk has to skip whatever is left of
    // the current one.
    while (auto chunk = OpenNextChunk(*stream))
        chunks.emplace_back(chunk->Id(), chunk->Size());
    const std::vector<std::pair<uint16_t, int32_t>> settings = {{1, 4}, {2, 1},  {3, 1},  {4, 1},  {5, 1},
                                                                {6, 1}, {7, 1},  {8, 1},  {10, 4}, {11, 1},
                                                                {12, 4}, {13, 1}, {14, 4}, {15, 4}};
    // Stops the test before the slice below could run past the end of a shorter list. More chunks
    // may follow, since only the first 14 are compared.
    ASSERT_GE(chunks.size(), settings.size());
    using ChunkList = std::vector<std::pair<uint16_t, int32_t>>;
    EXPECT_EQ(ChunkList(chunks.begin(), chunks.begin() + 14), settings);
    // Byte 0 is the low byte of the id, bytes 2 to 5 are the length, and byte 6 is the first
    // payload byte.
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[2], 4);  // the 32-bit payload length
    EXPECT_EQ(bytes[6], 1);  // version 1
}

TEST(HairPersistence, EveryArrayRoundTrips)
{
    auto hair = MakeFullHair();
    const std::vector<uint8_t> bytes = SaveToBytes(*hair);
    Hair loaded;
    ASSERT_TRUE(LoadFromBytes(loaded, bytes));
    // Saving again and comparing bytes covers the stored arrays at once; the getters that follow
    // check that the values also land where callers read them.
    EXPECT_EQ(SaveToBytes(loaded), bytes);
    EXPECT_EQ(loaded.GetTopologyHash(), hair->GetTopologyHash());
    EXPECT_EQ(loaded.GetCoordinateSpace(), CoordinateSpace::Object);
    EXPECT_EQ(loaded.GetGlobalStrandPointCount(), 9);
    EXPECT_EQ(loaded.GetNormalOffsetChannel(), 3);
    EXPECT_TRUE(loaded.GetNormalOffsetInverted());
    EXPECT_EQ(loaded.GetNormalOffsetMultiplier(), 2.5f);
    EXPECT_TRUE(loaded.GetTangentFromFirstFaceEdge());
    EXPECT_TRUE(loaded.UsesVertexStrandTable());
    // Loading leaves the strand transforms marked as not valid, whatever state the saved hair was
    // in.
    EXPECT_FALSE(loaded.AreStrandTransformsValid());
    int32_t index = -1;
    const int32_t id = 20;
    // The lookup from id to index has to work after a load as well: id 20 is the third of 30, 10,
    // 20.
    ASSERT_TRUE(loaded.GetStrandIndices(&id, 1, &index));
    EXPECT_EQ(index, 2);
    GuideDependency guide;
    ASSERT_TRUE(loaded.GetGuideDependencies(2, 1, &guide));
    EXPECT_EQ(guide.guideIndex[1], 5);
    StrandChannelName name;
    ASSERT_TRUE(loaded.GetStrandChannelNames(StrandDataType::PerStrand, 0, 1, &name));
    EXPECT_EQ(name.View(), L"Age");
    EXPECT_EQ(loaded.GetFrozenStrandIdCount(), 1);
}

// Loading over a hair that holds other data replaces all of it: the result saves to the file's bytes.
TEST(HairPersistence, LoadReplacesEverythingTheHairHeld)
{
    auto full = MakeFullHair();
    const std::vector<uint8_t> fullBytes = SaveToBytes(*full);
    // Two strands of two points fill the 4 vertices without topology, ids or widths, so nearly
    // everything the full hair holds has to disappear.
    Hair small;
    small.SetStrandCount(2);
    small.SetGlobalStrandPointCount(2);
    small.SetVertexCount(4);
    const std::vector<uint8_t> smallBytes = SaveToBytes(small);

    auto target = MakeFullHair();
    ASSERT_TRUE(LoadFromBytes(*target, smallBytes));
    EXPECT_EQ(SaveToBytes(*target), smallBytes);
    EXPECT_FALSE(target->HasStrandIds());
    EXPECT_FALSE(target->HasWidths());
    EXPECT_EQ(target->GetStrandChannelCount(StrandDataType::PerVertex), 0);
    EXPECT_EQ(target->GetSelectedStrandIdCount(), 0);
    int32_t index = -1;
    const int32_t id = 20;
    // The id lookup must go along with the ids; a leftover table would still find id 20 at index
    // 2.
    EXPECT_FALSE(target->GetStrandIndices(&id, 1, &index));

    // The opposite direction: the same object, now small, has to grow back to the full contents.
    ASSERT_TRUE(LoadFromBytes(*target, fullBytes));
    EXPECT_EQ(SaveToBytes(*target), fullBytes);
    EXPECT_EQ(target->GetTopologyHash(), full->GetTopologyHash());
    EXPECT_FALSE(target->AreStrandTransformsValid());
}

// Corrupts the guide offsets inside otherwise good bytes. Checking only the first and last offset
// would accept them, yet the range from offset 1 to offset 2 would have a negative length.
TEST(HairPersistence, GuideOffsetsThatGoBackAreRefused)
{
    auto hair = MakeFullHair();
    std::vector<uint8_t> bytes = SaveToBytes(*hair);
    // Offsets 0, last, 0, last: right at both ends, decreasing in between.
    bool patched = false;
    // Walks the chunks by hand, stepping over the 6 header bytes plus the payload. The condition
    // makes sure that a whole header is left before it is read.
    for (size_t at = 0; at + 6 <= bytes.size();) {
        const uint16_t id = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 2, 4);
        if (id == Hair::ChunkGuideOffsets) {
            // Three strands need four offsets, since strand s owns the entries from offset s up to
            // offset s + 1.
            ASSERT_EQ(size, 4u * 4u);
            int32_t offsets[4];
            std::memcpy(offsets, bytes.data() + at + 6, sizeof(offsets));
            ASSERT_EQ(offsets[0], 0);
            ASSERT_GT(offsets[3], 0);
            offsets[1] = offsets[3];
            offsets[2] = 0;
            std::memcpy(bytes.data() + at + 6, offsets, sizeof(offsets));
            patched = true;
        }
        at += 6 + size;
    }
    // Without this the test would mean nothing if the chunk were never found, because the bytes
    // would be unpatched.
    ASSERT_TRUE(patched);
    Hair loaded;
    HairCaptureLog log;
    EXPECT_FALSE(LoadFromBytes(loaded, bytes));
    EXPECT_EQ(loaded.GetStrandCount(), 0);
}

// Calls the base class Load with settings chunks alone. State that those chunks do not carry must
// keep the value the hair had before, and the rest must be overwritten.
TEST(HairPersistence, BaseLoadKeepsWhatTheChunksDoNotHold)
{
    auto saved = MakeFullHair();
    // Differs from the 1.5 set on the target below, so a value leaking through the chunks would be
    // noticed.
    saved->SetNormalOffsetOffset(7.0f);
    const std::vector<uint8_t> bytes = SaveToBytes(*saved);
    Hair hair;
    hair.SetUsesWidths(true);
    hair.SetNormalOffsetOffset(1.5f);
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    std::vector<uint8_t> settingsOnly;
    {
        auto input = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
        while (auto chunk = OpenNextChunk(*input)) {
            // Ids from ChunkCounts upwards hold counts and arrays, which the base class load is
            // not given here.
            if (chunk->Id() >= Hair::ChunkCounts)
                continue;
            std::vector<uint8_t> payload(static_cast<size_t>(chunk->Size()));
            chunk->Read(payload.data(), chunk->Size());
            AppendChunk(settingsOnly, chunk->Id(), payload);
        }
    }
    auto settings = MakeMemoryChunkInputStream(settingsOnly.data(), settingsOnly.size());
    // The qualified name bypasses virtual dispatch, so the Load of Hair does not run.
    ASSERT_TRUE(hair.HairBase::Load(*settings));
    EXPECT_TRUE(hair.HasWidths());
    EXPECT_EQ(hair.GetNormalOffsetOffset(), 1.5f);
    EXPECT_EQ(hair.GetGlobalStrandPointCount(), 9);
    EXPECT_TRUE(hair.UsesPerStrandTransformations());
}

// The input has no chunk 1, which is where a save puts the version, and a missing version must not
// fail the load. Ids 9 and 16 are accepted although a save does not write them among its settings,
// and reading continues to chunk 10 behind them.
TEST(HairPersistence, OlderAndIgnoredChunksLoadWithoutAVersion)
{
    std::vector<uint8_t> bytes;
    AppendChunk(bytes, 9, {1});
    AppendChunk(bytes, 16, {1, 2, 3});
    AppendChunk(bytes, 10, Int(4));
    Hair hair;
    ASSERT_TRUE(LoadFromBytes(hair, bytes));
    EXPECT_EQ(hair.GetTextureCoordinateChannelCount(), 1);
    EXPECT_EQ(hair.GetGlobalStrandPointCount(), 4);
}

// Each case breaks one rule of the format and is loaded over a full hair, so both the refusal and
// the untouched target are checked.
TEST(HairPersistence, UnknownShortAndInconsistentChunksFailTheLoad)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> chunks;
    };
    // Chunk 2 with payload 1 switches topology on, and chunk 10 holds the shared point count. The
    // lying vertex count claims 1000000 vertices but brings 12 bytes, enough for one. Three
    // strands of 536870912 points would need 1610612736 vertices where 7 exist. With -5 the
    // product is -15, which a mere upper limit of 7 would let through, so negative counts need
    // their own check.
    const std::vector<Case> cases = {
        {"unknown id", {{10, Int(4)}, {77, {}}}},
        {"short bool", {{2, {}}}},
        {"short int", {{10, {1, 2}}}},
        {"long int", {{10, {1, 2, 3, 4, 5}}}},
        {"bad space", {{15, Int(7)}}},
        {"array before counts", {{Hair::ChunkVertices, std::vector<uint8_t>(12)}}},
        {"vertex count lies", {{Hair::ChunkCounts, Ints(0, 1000000)},
                               {Hair::ChunkVertices, std::vector<uint8_t>(12)}}},
        {"topology past the vertices",
         {{2, {1}}, {Hair::ChunkCounts, Ints(1, 1)},
          {Hair::ChunkVertices, std::vector<uint8_t>(12)},
          {Hair::ChunkTopologies, Ints(0, 5)}}},
        {"topology flag without records",
         {{2, {1}}, {Hair::ChunkCounts, Ints(2, 0)}}},
        {"global point count past the vertices",
         {{10, Int(536870912)}, {Hair::ChunkCounts, Ints(3, 7)},
          {Hair::ChunkVertices, std::vector<uint8_t>(84)}}},
        {"negative global point count",
         {{10, Int(-5)}, {Hair::ChunkCounts, Ints(3, 7)},
          {Hair::ChunkVertices, std::vector<uint8_t>(84)}}},
        {"strands over more points than vertices",
         {{2, {1}}, {Hair::ChunkCounts, Ints(3, 2)},
          {Hair::ChunkVertices, std::vector<uint8_t>(24)},
          {Hair::ChunkTopologies, [] {
               std::vector<uint8_t> records;
               // Each record {0, 2} fits the 2 vertices by itself, but the three strands together
               // claim 6 points, so checking ranges one by one is not enough.
               for (int s = 0; s < 3; ++s) {
                   const std::vector<uint8_t> record = Ints(0, 2);
                   records.insert(records.end(), record.begin(), record.end());
               }
               return records;
           }()}}},
        {"duplicate ids",
         {{Hair::ChunkCounts, Ints(2, 0)},
          {Hair::ChunkStrandIds, Ints(3, 3)}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        for (const auto& [id, payload] : c.chunks)
            AppendChunk(bytes, id, payload);
        // A refused file leaves the hair exactly as it was, arrays and settings alike.
        auto hair = MakeFullHair();
        // Marks the transforms valid first; otherwise a refused load that wrongly invalidated them
        // would go unnoticed.
        hair->ValidateStrandTransformations(false);
        const std::vector<uint8_t> before = SaveToBytes(*hair);
        const uint64_t hash = hair->GetTopologyHash();
        HairCaptureLog log;
        EXPECT_FALSE(LoadFromBytes(*hair, bytes)) << c.name;
        EXPECT_EQ(SaveToBytes(*hair), before) << c.name;
        EXPECT_EQ(hair->GetTopologyHash(), hash) << c.name;
        EXPECT_TRUE(hair->AreStrandTransformsValid()) << c.name;
        int32_t index = -1;
        const int32_t id = 20;
        // The lookup is tested apart from the bytes, because a failed load could keep the ids and
        // still damage the table built from them.
        EXPECT_TRUE(hair->GetStrandIndices(&id, 1, &index) && index == 2) << c.name;
        if (std::string(c.name) == "unknown id") {
            EXPECT_TRUE(log.Logged(L"Unknown chunk id 77"));
        }
    }
}

// The same promise for the base class Load called directly, with an unknown chunk as the only
// input: the refusal must not invalidate the transforms.
TEST(HairPersistence, UnknownChunkLeavesTheTransformsValid)
{
    std::vector<uint8_t> bytes;
    AppendChunk(bytes, 77, {});
    Hair hair;
    hair.ValidateStrandTransformations(false);
    ASSERT_TRUE(hair.AreStrandTransformsValid());
    HairCaptureLog log;
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    EXPECT_FALSE(hair.HairBase::Load(*stream));
    EXPECT_TRUE(hair.AreStrandTransformsValid());
}

// A stream that refuses every chunk after the first few.
class FailingStream final : public IChunkOutputStream {
public:
    // Keeps a reference, so the inner stream has to outlive this object. The budget counts chunks,
    // not bytes.
    FailingStream(IChunkOutputStream& inner, int32_t allowed) : inner_(inner), allowed_(allowed) {}
    int32_t CurrentChunkLevel() const override { return inner_.CurrentChunkLevel(); }
    bool HasError() const override { return failed_ || inner_.HasError(); }
    IOutputChunk* BeginChunkRaw(uint16_t id) override
    {
        // The count drops on every call, so the budget never recovers: with 5 allowed, five chunks
        // pass and the sixth and later ones get null. failed_ stays set, so HasError keeps
        // reporting the refusal.
        if (allowed_-- <= 0) {
            failed_ = true;
            return nullptr;
        }
        return inner_.BeginChunkRaw(id);
    }
    void EndChunkRaw(IOutputChunk* chunk) override { inner_.EndChunkRaw(chunk); }

private:
    IChunkOutputStream& inner_;
    int32_t allowed_;
    bool failed_ = false;
};

TEST(HairPersistence, SaveReportsTheFirstFailedWrite)
{
    auto hair = MakeFullHair();
    // With the 14 settings chunks listed in the first test, 0, 5 and 13 fail at the first, the
    // sixth and the last setting, while 16 and 20 fail later, among the counts and arrays.
    for (int32_t allowed : {0, 5, 13, 16, 20}) {
        std::vector<uint8_t> bytes;
        auto inner = MakeMemoryChunkOutputStream(bytes);
        FailingStream failing(*inner, allowed);
        EXPECT_FALSE(hair->Save(failing)) << allowed;
        // The budget is already used up by the save above, so the base class meets a refusal at
        // its very first chunk.
        EXPECT_FALSE(hair->HairBase::Save(failing)) << allowed;
    }
}

// Loads each file of a directory. A file may be refused, but one that loads must also save and
// hand out its strand points without trouble.
TEST(HairPersistence, SeedCorpusLoadsWithoutHarm)
{
    const std::filesystem::path directory = std::filesystem::path(KAVRILON_SOURCE_DIR) / "hair/tests/data/hairload";
    // Skips instead of failing where the directory does not exist.
    if (!std::filesystem::exists(directory))
        GTEST_SKIP() << "no corpus";
    HairCaptureLog log;
    int32_t files = 0, loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Hair hair;
        ++files;
        if (!LoadFromBytes(hair, bytes))
            continue;
        ++loaded;
        EXPECT_EQ(SaveToBytes(hair).empty(), false);
        for (int32_t s = 0; s < hair.GetStrandCount(); ++s) {
            // Room for one point per vertex is enough for a single strand, because a load refuses
            // strands that reach past the vertices.
            std::vector<Vector3> points(static_cast<size_t>(std::max(0, hair.GetVertexCount())));
            int32_t count = 0;
            if (hair.GetStrandPointCounts(s, 1, &count) && count > 0)
                hair.GetStrandPoints(s, 0, count, points.data(), CoordinateSpace::Object);
        }
    }
    EXPECT_GT(files, 0);
    // At least one file has to load, or the strand loop above would never have been exercised.
    EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Plugins::Kavrilon {
namespace {

// Gives each vertex its own running index as x, so a point read back reveals which vertex it came
// from. For {5, 4} the second strand has x from 5 to 8. A count of zero or less adds no vertices.
HairBase::CurveData MakeCurves(std::vector<int32_t> pointCounts)
{
    HairBase::CurveData curves;
    curves.pointCounts = pointCounts;
    for (int32_t count : pointCounts)
        for (int32_t i = 0; i < count; ++i)
            curves.vertices.emplace_back(static_cast<float>(curves.vertices.size()), 0.0f, 0.0f);
    return curves;
}

// Equal counts become one shared point count; unequal ones switch topology on. Without ids in the
// curves the strands are numbered from 0.
TEST(HairCurves, EqualPointCountsLoadWithoutTopology)
{
    Hair hair;
    ASSERT_TRUE(hair.LoadFromCurveData(MakeCurves({5, 5, 5})));
    EXPECT_FALSE(hair.UsesStrandTopology());
    EXPECT_EQ(hair.GetGlobalStrandPointCount(), 5);
    EXPECT_EQ(hair.GetStrandCount(), 3);
    EXPECT_EQ(hair.GetCoordinateSpace(), IHair::CoordinateSpace::Object);
    int32_t ids[3];
    ASSERT_TRUE(hair.GetStrandIds(0, 3, ids));
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 3), (std::vector<int32_t>{0, 1, 2}));

    // Loaded into the same hair, so the shared count of 5 has to give way to topology. Nine widths
    // match the vertices, and two texture coordinates match the strands.
    HairBase::CurveData curves = MakeCurves({5, 4});
    curves.strandIds = {7, 9};
    curves.widths.assign(9, 0.5f);
    curves.textureCoordinates.assign(2, Vector3(0.25f));
    curves.strandGroups = {3, 4};
    ASSERT_TRUE(hair.LoadFromCurveData(curves));
    EXPECT_TRUE(hair.UsesStrandTopology());
    StrandTopology t;
    ASSERT_TRUE(hair.GetStrandTopologies(1, 1, &t));
    EXPECT_EQ(t, (StrandTopology{5, 4}));
    ASSERT_TRUE(hair.GetStrandIds(0, 2, ids));
    EXPECT_EQ(ids[1], 9);
    EXPECT_EQ(hair.GetTextureCoordinateDataType(0), IHair::StrandDataType::PerStrand);
    int32_t group = 0;
    ASSERT_TRUE(hair.GetStrandGroups(1, 1, &group));
    EXPECT_EQ(group, 4);
    Vector3 tip;
    // Point 3 of strand 1 is vertex 5 + 3 = 8, hence x = 8.
    ASSERT_TRUE(hair.GetStrandPoints(1, 3, 1, &tip, IHair::CoordinateSpace::Object));
    EXPECT_EQ(tip, Vector3(8.0f, 0.0f, 0.0f));
}

TEST(HairCurves, CountsThatDoNotFitTheVerticesAreRefused)
{
    // The curves keep 9 vertices. {5, 4, 1} adds up to 10, while {6, 0, 3} and {12, -3} both add
    // up to 9, so the sum alone cannot expose the empty or negative strand. The empty list
    // describes no strands at all.
    for (const std::vector<int32_t>& counts : {std::vector<int32_t>{5, 4, 1}, std::vector<int32_t>{6, 0, 3},
                                               std::vector<int32_t>{}, std::vector<int32_t>{12, -3}}) {
        HairBase::CurveData curves = MakeCurves({5, 4});
        curves.pointCounts = counts;
        auto hair = std::make_unique<Hair>();
        hair->SetGlobalStrandPointCount(2);
        hair->SetVertexCount(4);
        HairCaptureLog log;
        EXPECT_FALSE(hair->LoadFromCurveData(curves));
        // Two points per strand and 4 vertices made 2 strands beforehand, and the refusal must
        // leave them in place.
        EXPECT_EQ(hair->GetStrandCount(), 2);
    }
    Hair hair;
    HairCaptureLog log;
    EXPECT_FALSE(hair.LoadFromCurveData({}));
    EXPECT_TRUE(log.Logged(L"Hair object in alembic archive does not have any vertices"));
}

// Two strands with 6 vertices accept 2 or 6 coordinates. Four match neither, so they are dropped
// with a log message while the curves still load; six are taken per vertex.
TEST(HairCurves, TextureCoordinatesOfNeitherCountAreSkipped)
{
    HairBase::CurveData curves = MakeCurves({3, 3});
    curves.textureCoordinates.assign(4, Vector3(0.5f));
    Hair hair;
    HairCaptureLog log;
    ASSERT_TRUE(hair.LoadFromCurveData(curves));
    EXPECT_EQ(hair.GetTextureCoordinateChannelCount(), 0);
    EXPECT_TRUE(log.Logged(L"texture coordinates skipped"));
    curves.textureCoordinates.assign(6, Vector3(0.5f));
    ASSERT_TRUE(hair.LoadFromCurveData(curves));
    EXPECT_EQ(hair.GetTextureCoordinateDataType(0), IHair::StrandDataType::PerVertex);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

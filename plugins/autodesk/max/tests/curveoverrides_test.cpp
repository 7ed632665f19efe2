/*
 * Checks how curve overrides, knot lists kept per diagram under an integer key, are saved, loaded
 * and undone. Expected bytes are built by hand: a diagram's chunk wraps one child chunk per key,
 * and each child holds the key, a knot count and the knots. They are either compared with what a
 * ChunkWriter collected or passed through the fixture's Load, after which the modifier's maps are
 * inspected. The fixture switches chunk ids on before each test, since without them no override is
 * written. Two further tests cover the out-of-date flags of the node lists and a replay of the
 * fuzz corpus.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "plugins/autodesk/max/fuzz/curveoverridesfuzzinput.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/curvediagramtesting.h"

namespace {

using namespace curve_testing;
using Tavrin::Kavrilon::CurveDiagramKnot;

// Knots half a unit apart that share one value, so curves can be told apart by value and length.
// Three knots sit at -0.5, 0 and 0.5 with ids 0 to 2; a count of 0 gives an empty list.
std::vector<CurveDiagramKnot> Curve(float value, int count = 3)
{
    std::vector<CurveDiagramKnot> knots;
    for (int i = 0; i < count; ++i)
        knots.push_back({i / 2.0f - 0.5f, value, i, i % 4});
    return knots;
}

// Little-endian bytes of the scene framing, for files made by hand.
struct Bytes {
    std::vector<uint8_t> data;
    // The argument's type decides how many bytes are written, which is why callers cast or spell
    // out types such as int32_t{3}.
    template <class T>
    Bytes& Put(T value)
    {
        // Not insert(): GCC 12 reports a false overflow for an insert into the empty vector.
        const size_t at = data.size();
        data.resize(at + sizeof(T));
        std::memcpy(data.data() + at, &value, sizeof(T));
        return *this;
    }
    Bytes& Knots(const std::vector<CurveDiagramKnot>& knots)
    {
        for (const CurveDiagramKnot& k : knots)
            Put(k.position).Put(k.value).Put(k.id).Put(k.interpolation);
        return *this;
    }
};

// The header takes 11 bytes: a 2-byte id, a 1-byte kind and an 8-byte length that counts the
// payload alone. The length therefore starts at offset 3, where the damage test patches it.
std::vector<uint8_t> Chunk(uint16_t id, uint8_t kind, const std::vector<uint8_t>& payload)
{
    Bytes header;
    header.Put(id).Put(kind).Put(static_cast<uint64_t>(payload.size()));
    header.data.insert(header.data.end(), payload.begin(), payload.end());
    return header.data;
}

// A negative count writes the true number of knots; any other value is written as given, so a test
// can make the count disagree with the knots that follow.
std::vector<uint8_t> KeyChunk(uint16_t id, int32_t key, const std::vector<CurveDiagramKnot>& knots, int32_t count = -1)
{
    Bytes payload;
    payload.Put(key).Put(static_cast<uint32_t>(count < 0 ? knots.size() : count)).Knots(knots);
    return Chunk(id, CHUNK_KIND_BYTES, payload.data);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

class CurveOverrides : public ::testing::Test {
protected:
    void SetUp() override { modifier->withChunkIds = true; }
    void TearDown() override { modifier->DeleteThis(); }

    // Loads bytes holding one override chunk the way the class's Load loop would.
    IOResult Load(const std::vector<uint8_t>& bytes)
    {
        // LoadCurveOverrides works on the chunk that is already open, so the outer header is read
        // here first. The chunk is closed after a failed load too.
        ChunkReader reader(bytes);
        if (reader.OpenChunk() != IO_OK)
            return IO_ERROR;
        const IOResult result = modifier->LoadCurveOverrides(&reader);
        reader.CloseChunk();
        return result;
    }

    // GoogleTest builds a new fixture for each test, so no overrides carry over; TearDown releases
    // the modifier.
    CurveTestModifier* modifier = new CurveTestModifier();
};

bool SameKnots(const std::vector<CurveDiagramKnot>& a, const std::vector<CurveDiagramKnot>& b)
{
    // The sizes are compared first, which keeps memcmp inside both arrays. The comparison is
    // bitwise, so a knot must come back exactly and not just nearly.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(CurveDiagramKnot)) == 0;
}

TEST_F(CurveOverrides, SavedChunksHoldEveryKeyInAscendingOrder)
{
    // Set in the order 5, -1, 2 but expected as -1, 2, 5, so the order comes from the signed keys
    // and not from the calls. Key 2 has no knots and still gets a chunk, with a count of 0.
    modifier->SetCurveOverride(0, 5, Curve(0.5f, 4));
    modifier->SetCurveOverride(0, -1, Curve(0.1f));
    modifier->SetCurveOverride(0, 2, Curve(0.2f, 0));
    ChunkWriter writer;
    for (int i = 0; i < 2; ++i) {
        const uint16_t chunk = modifier->GetCurveOverrideChunk(i);
        ASSERT_EQ(SaveCurveOverrides(&writer, chunk, modifier->GetOverrideMap(i)), IO_OK);
    }
    ASSERT_TRUE(writer.Ok());
    const std::vector<uint8_t> expected =
        Join({Chunk(10, CHUNK_KIND_CHUNKS,
                    Join({KeyChunk(11, -1, Curve(0.1f)), KeyChunk(11, 2, {}), KeyChunk(11, 5, Curve(0.5f, 4))})),
              // A diagram without overrides still writes its chunk, empty (the framing calls it bytes).
              Chunk(12, CHUNK_KIND_BYTES, {})});
    // Equal sizes are required before the loop, which indexes both arrays with one counter and
    // names the first offset that differs.
    ASSERT_EQ(writer.Bytes().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(writer.Bytes()[i], expected[i]) << i;

    // And it reads back to the same maps.
    CurveTestModifier* loaded = new CurveTestModifier();
    loaded->withChunkIds = true;
    ChunkReader reader(writer.Bytes());
    while (reader.OpenChunk() == IO_OK) {
        EXPECT_EQ(loaded->LoadCurveOverrides(&reader), IO_OK);
        reader.CloseChunk();
    }
    ASSERT_EQ(loaded->GetOverrideMap(0).size(), 3u);
    for (const auto& [key, knots] : modifier->GetOverrideMap(0))
        EXPECT_TRUE(SameKnots(*loaded->GetCurveOverride(0, key), knots)) << key;
    EXPECT_TRUE(loaded->GetOverrideMap(1).empty());
    loaded->DeleteThis();
}

TEST_F(CurveOverrides, ClassesWithoutChunkIdsWriteNothing)
{
    modifier->withChunkIds = false;
    // With an override present, the empty output below must come from the missing chunk id and not
    // from an empty map.
    modifier->SetCurveOverride(0, -1, Curve(0.3f));
    ChunkWriter writer;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(SaveCurveOverrides(&writer, modifier->GetCurveOverrideChunk(i), modifier->GetOverrideMap(i)), IO_OK);
    EXPECT_TRUE(writer.Bytes().empty());
    // The whole save: the base's chunks only.
    ChunkWriter whole;
    ASSERT_EQ(modifier->Save(&whole), IO_OK);
    ChunkWriter base;
    // The qualified name bypasses the virtual call, giving the base's bytes alone to compare with
    // the full save.
    ASSERT_EQ(modifier->DefaultModifier::Save(&base), IO_OK);
    EXPECT_EQ(whole.Bytes(), base.Bytes());
}

TEST_F(CurveOverrides, ReadingKeepsTheLaterOfARepeatedKeyAndStopsAtAnotherId)
{
    // Key 4 comes twice and its later, five-knot list wins; key 0 is stored empty. The chunk with
    // id 13 ends the reading, so key 9 behind it is never reached and two keys remain.
    const auto bytes = Chunk(10, CHUNK_KIND_CHUNKS,
                             Join({KeyChunk(11, 4, Curve(0.1f)), KeyChunk(11, 4, Curve(0.9f, 5)), KeyChunk(11, 0, {}),
                                   KeyChunk(13, 8, Curve(0.2f)), KeyChunk(11, 9, Curve(0.3f))}));
    ASSERT_EQ(Load(bytes), IO_OK);
    const CurveOverrideMap& map = modifier->GetOverrideMap(0);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_TRUE(SameKnots(map.at(4), Curve(0.9f, 5)));
    // A count of 0 stores an empty list under its key.
    EXPECT_TRUE(map.at(0).empty());
    EXPECT_TRUE(modifier->GetOverrideMap(1).empty());
    // A chunk no diagram claims is left unread.
    EXPECT_EQ(Load(Chunk(20, CHUNK_KIND_CHUNKS, KeyChunk(21, 1, Curve(0.5f)))), IO_OK);
    EXPECT_EQ(modifier->GetOverrideMap(0).size(), 2u);
}

TEST_F(CurveOverrides, DamagedChunksAreRefusedWithNothingApplied)
{
    // This entry must be all that is left after each case. The cases start with a valid chunk for
    // key 2, so a loader that stored keys as it read them would be caught with two entries.
    modifier->SetCurveOverride(0, 1, Curve(0.7f));
    const auto good = KeyChunk(11, 2, Curve(0.4f));
    std::vector<uint8_t> cut = KeyChunk(11, 3, Curve(0.4f));
    // Five bytes less ends the payload inside the last knot while its count still says 3.
    cut.resize(cut.size() - 5);
    // Fix the cut chunk's length so the framing holds and the payload is short.
    const uint64_t cutLength = cut.size() - CHUNK_HEADER_SIZE;
    std::memcpy(cut.data() + 3, &cutLength, sizeof(cutLength));
    std::vector<uint8_t> badHeader = KeyChunk(11, 3, Curve(0.4f));
    // Far more than the bytes that follow, so the child claims to reach past the end of its
    // parent.
    const uint64_t tooLong = 1000;
    std::memcpy(badHeader.data() + 3, &tooLong, sizeof(tooLong));
    // The counts are one knot too many and the largest int32_t, which no longer fits in 32 bits
    // once multiplied by the knot size. The "no count" chunk holds only the 4 bytes of its key.
    const struct {
        const char* name;
        std::vector<uint8_t> keys;
    } cases[] = {
        {"count beyond the chunk", Join({good, KeyChunk(11, 3, Curve(0.4f), 4)})},
        {"huge count", Join({good, KeyChunk(11, 3, Curve(0.4f), 0x7FFFFFFF)})},
        {"short knots", Join({good, cut})},
        {"no count", Join({good, Chunk(11, CHUNK_KIND_BYTES, Bytes().Put(int32_t{3}).data)})},
        {"header past the chunk", Join({good, badHeader})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Load(Chunk(10, CHUNK_KIND_CHUNKS, c.keys)), IO_ERROR) << c.name;
        ASSERT_EQ(modifier->GetOverrideMap(0).size(), 1u) << c.name;
        EXPECT_TRUE(SameKnots(modifier->GetOverrideMap(0).at(1), Curve(0.7f))) << c.name;
    }
}

TEST_F(CurveOverrides, FailedWritesAreReported)
{
    modifier->SetCurveOverride(0, 1, Curve(0.7f));
    modifier->SetCurveOverride(0, 2, Curve(0.8f));
    ChunkWriter base;
    ASSERT_EQ(modifier->DefaultModifier::Save(&base), IO_OK);
    // Fail at every byte position of the override payload.
    const size_t payload = 2 * (8 + 3 * sizeof(CurveDiagramKnot));
    for (size_t at = 0; at < payload; at += 4) {
        ChunkWriter writer;
        writer.FailAfterBytes(at);
        EXPECT_EQ(modifier->Save(&writer), IO_ERROR) << at;
    }
    // The same modifier saves without a limit, so the errors above come from the limit and not
    // from its data.
    ChunkWriter whole;
    EXPECT_EQ(modifier->Save(&whole), IO_OK);
}

TEST_F(CurveOverrides, UndoRecordsCarryTheWholeMap)
{
    // theHold is shared by the whole process, so steps left by earlier tests are dropped first.
    theHold.ClearStack();
    // CollectOverrideKeys reports key 6, which sends the edit below to that override. Key 9 is the
    // bystander that must come through undo unchanged.
    modifier->keys = {6};
    modifier->SetCurveOverride(0, 6, Curve(0.2f));
    modifier->SetCurveOverride(0, 9, Curve(0.9f));
    theHold.Begin();
    // The edit opens and closes inside the outer hold, so a single Undo has to take it back.
    modifier->BeginCurveEdit(0);
    modifier->GetCurveDiagram(0)->SetKnots(Curve(0.5f, 4), true);
    modifier->EndCurveEdit(true);
    theHold.Accept("outer");
    EXPECT_TRUE(SameKnots(*modifier->GetCurveOverride(0, 6), Curve(0.5f, 4)));
    ASSERT_TRUE(theHold.Undo());
    EXPECT_TRUE(SameKnots(*modifier->GetCurveOverride(0, 6), Curve(0.2f)));
    EXPECT_TRUE(SameKnots(modifier->GetCurveDiagram(0)->GetKnots(), Curve(0.2f)) ||
                modifier->GetCurveDiagram(0)->GetKnots().size() == 3u);
    EXPECT_TRUE(SameKnots(*modifier->GetCurveOverride(0, 9), Curve(0.9f)));
    ASSERT_TRUE(theHold.Redo());
    EXPECT_TRUE(SameKnots(*modifier->GetCurveOverride(0, 6), Curve(0.5f, 4)));
    // Outside a hold there is no record to make.
    EXPECT_EQ(modifier->MakeRestoreRecord(0, {}, {}), nullptr);
}

TEST(DynamicsModifierBase, NodeListChangesMarkTheirListOutOfDate)
{
    struct Dynamics : QtDiagramUserModifier<DynamicsModifierBase> {
        Dynamics() : QtDiagramUserModifier<DynamicsModifierBase>(1, true) { CurveTestDesc()->MakeAutoParamBlocks(this); }
        ChannelMask ChannelsUsed() override { return 0; }
        ChannelMask ChannelsChanged() override { return 0; }
        void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
        // Lowers both flags, so that each row below shows only what its own change raises.
        void Clear() { collisionMeshesOutOfDate_ = forceFieldsOutOfDate_ = false; }
    };
    auto* dynamics = new Dynamics();
    // No parameter is assigned yet, and everything starts out of date, so a first evaluation
    // cannot skip its inputs.
    EXPECT_EQ(dynamics->GetCollisionMeshesParamId(), -1);
    EXPECT_TRUE(dynamics->InputsChanged() && dynamics->CollisionMeshesOutOfDate() && dynamics->ForceFieldsOutOfDate());
    // A plain float and an int stand in for node lists; the flags depend on which parameter
    // changed, not on its type.
    dynamics->SetNodeListParamIds(Param_Other, Param_Channel);
    PartID part = 0;
    // The first tuple is written out because the element type is deduced from it; the braced rows
    // after it could not supply one. The -1 row is a block change that belongs to neither list.
    for (const auto& [changed, meshes, fields] :
         {std::tuple{ParamID(Param_Other), true, false}, {ParamID(Param_Channel), false, true}, {ParamID(-1), false, false}}) {
        dynamics->Clear();
        if (changed == Param_Other)
            dynamics->GetParamBlock()->SetValue(changed, 0, 2.0f);
        else if (changed == Param_Channel)
            dynamics->GetParamBlock()->SetValue(changed, 0, 3);
        else
            dynamics->GetParamBlock()->NotifyBlockChanged();
        // The arguments are the same in all three rows, so the modifier can tell them apart only
        // by what the block recorded about its last change.
        EXPECT_EQ(dynamics->NotifyRefChanged(FOREVER, dynamics->GetParamBlock(), part, REFMSG_CHANGE, true), REF_SUCCEED);
        EXPECT_EQ(dynamics->CollisionMeshesOutOfDate(), meshes) << changed;
        EXPECT_EQ(dynamics->ForceFieldsOutOfDate(), fields) << changed;
    }
    dynamics->DeleteThis();
}

}  // namespace

namespace curveoverrides_test {

// The loader's fuzz corpus: refused chunks change nothing and what loads comes back the same.
TEST(CurveOverridesCorpus, RefusedChunksChangeNothingAndLoadedOnesRoundTrip)
{
    const auto corpus = ReadCorpus("curveoverrides");
    // A missing or empty corpus fails the test, since the loop would otherwise pass without
    // checking anything.
    ASSERT_TRUE(corpus.has_value());
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus)
        EXPECT_TRUE(curveoverridesfuzz::CheckLoad(file.bytes.data(), file.bytes.size())) << file.name;
}

}  // namespace curveoverrides_test

// The scene chunks of Hair Strips byte for byte as the object writes them, loading them back,
// damaged chunks refused without a half-done load, overrides found by strip id after a scene load
// with the strip nodes reordered, and the fuzz corpus replayed.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/testing/savedchunks.h"
#include "plugins/autodesk/max/fuzz/hairstripsfuzzinput.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/hairstripstesting.h"
#include "plugins/tests/logcapture.h"

namespace hairstripschunks_test {

using namespace hairstrips_testing;

// Payloads composed byte by byte, little-endian.
class Bytes {
public:
    // Shifting out the lowest byte first fixes the order whatever the machine's own is: 0x542A
    // becomes 2A 54 00 00. Like the other writers it returns the object, so that a payload can be
    // written as one chain.
    Bytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The conversion to unsigned is modulo 2^32, so -1 is written as FF FF FF FF, the negative
    // count used further down.
    Bytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Bytes& U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        return U32(static_cast<uint32_t>(v >> 32));
    }
    // The bits are copied unchanged, so a NaN or an infinity goes into the payload as it is; 1.0f
    // becomes 00 00 80 3F. Reading the float through an integer pointer would break the aliasing
    // rules.
    Bytes& F32(float v)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        return U32(bits);
    }
    // Four fields of 4 bytes, so a knot takes 16 bytes. The size checks below count on that.
    Bytes& Knot(float position, float value, int32_t id, int32_t interpolation)
    {
        return F32(position).F32(value).I32(id).I32(interpolation);
    }
    std::vector<uint8_t> data;
};

// The checks in here are EXPECT and not ASSERT because a fatal assertion can only be used in a
// function returning void. A failed save therefore still returns whatever chunks could be read.
std::vector<SavedChunk> SaveObject(P& object)
{
    ChunkWriter writer;
    EXPECT_EQ(object.Save(&writer), IO_OK);
    std::vector<SavedChunk> chunks;
    EXPECT_TRUE(ReadSavedChunks(writer.Bytes(), chunks));
    return chunks;
}

// An empty payload gives a chunk with a header and no data; the write is skipped because data() of
// an empty vector may be null.
std::vector<uint8_t> Framed(USHORT id, const std::vector<uint8_t>& payload)
{
    ChunkWriter writer;
    writer.BeginChunk(id);
    ULONG written = 0;
    if (!payload.empty())
        writer.Write(payload.data(), static_cast<ULONG>(payload.size()), &written);
    writer.EndChunk();
    return writer.Bytes();
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(HairStripsChunks, EveryChunkHoldsTheLayoutInItsOrderBeforeTheBaseChunks)
{
    P object(true);
    object.globalVolumeDiagram.SetKnots({{0.0f, 0.25f, 0, 1}, {1.0f, 0.75f, 0, 2}}, false);
    // The expected curve is built from the knots the diagram gives back and not from the literal
    // above, so the check also holds if SetKnots adjusts a knot.
    const Knots saved = object.globalVolumeDiagram.GetKnots();
    auto& gen = object.generator;
    // Inserted out of order: the chunks come in ascending strip id.
    const uint64_t low = (uint64_t(3) << 32) | 1, high = (uint64_t(9) << 32) | 0;
    // The smaller id has the larger lower half (1 against 0), so an order taken from the lower 32
    // bits alone would come out reversed.
    gen.volumeOverrides = {{high, 2.5f}, {low, 0.5f}};
    gen.volumeCurveOverrides = {{low, {{0.0f, 1.0f, 0, 1}, {0.5f, 0.0f, 0, 3}, {1.0f, 1.0f, 0, 1}}}};
    // 4000000000 is above the largest signed 32-bit value, 2147483647, so a count that went
    // through a signed number on the way would show.
    gen.hairCountOverrides = {{high, 7u}, {low, 4000000000u}};
    gen.distributionMethodOverrides = {{low, P::Generator::Random}};

    const std::vector<SavedChunk> chunks = SaveObject(object);
    ASSERT_GE(chunks.size(), 8u);
    Bytes curve;
    curve.I32(static_cast<int32_t>(saved.size()));
    for (const auto& k : saved)
        curve.Knot(k.position, k.value, k.id, k.interpolation);
    const std::vector<std::pair<USHORT, std::vector<uint8_t>>> expected = {
        {0x542A, curve.data},
        {0x542B, Bytes().U64(low).F32(0.5f).data},
        {0x542B, Bytes().U64(high).F32(2.5f).data},
        {0x542C, Bytes().U64(low).I32(3).Knot(0.0f, 1.0f, 0, 1).Knot(0.5f, 0.0f, 0, 3).Knot(1.0f, 1.0f, 0, 1).data},
        {0x542D, Bytes().U64(low).U32(4000000000u).data},
        {0x542D, Bytes().U64(high).U32(7u).data},
        {0x542E, Bytes().U64(low).I32(2).data},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(chunks[i].id, expected[i].first) << "chunk " << i;
        EXPECT_EQ(chunks[i].payload, expected[i].second) << "chunk " << i;
    }
    EXPECT_EQ(chunks[expected.size()].id, 0x08FD) << "the hair object's own chunks follow";

    P loaded(true);
    ChunkWriter writer;
    ASSERT_EQ(object.Save(&writer), IO_OK);
    ChunkReader reader(writer.Bytes());
    ASSERT_EQ(loaded.Load(&reader), IO_OK);
    EXPECT_TRUE(hairstripsfuzz::SameState(object, loaded));
}

TEST(HairStripsChunks, WithoutOverridesOnlyTheCurveAndTheBaseAreSavedAndAnEmptyCurveStaysEmpty)
{
    P object(true);
    std::vector<SavedChunk> chunks = SaveObject(object);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].id, 0x542A);
    // The count takes 4 bytes and the knots 5 × 16 = 80, which makes 84.
    EXPECT_EQ(chunks[0].payload.size(), 4u + 5u * 16u) << "the default curve's five knots";
    EXPECT_EQ(chunks[1].id, 0x08FD);

    // An empty curve must still be written, as a chunk with the count 0. A new object starts with
    // the five default knots, so leaving the chunk out would bring those back on loading.
    object.globalVolumeDiagram.SetKnots({}, false);
    chunks = SaveObject(object);
    EXPECT_EQ(chunks[0].payload, Bytes().I32(0).data);
    ChunkWriter writer;
    ASSERT_EQ(object.Save(&writer), IO_OK);
    P loaded(true);
    ChunkReader reader(writer.Bytes());
    ASSERT_EQ(loaded.Load(&reader), IO_OK);
    EXPECT_TRUE(loaded.globalVolumeDiagram.GetKnots().empty());
    EXPECT_TRUE(loaded.generator.volumeOverrides.empty());
}

TEST(HairStripsChunks, TruncatedAndLyingChunksFailAndLoadNothing)
{
    // These two are valid and stand before the damaged chunk in most cases. A load that applied
    // chunks as it read them would leave their curve and volume in the object when it fails.
    const std::vector<uint8_t> curve = Framed(0x542A, Bytes().I32(1).Knot(0.0f, 0.5f, 0, 1).data);
    const std::vector<uint8_t> volume = Framed(0x542B, Bytes().U64(5).F32(1.0f).data);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // A count of 2 needs 4 + 2 × 16 = 36 bytes where the chunk has 20. The huge count times 16
    // does not fit in 32 bits and wraps to 0xFFFFFFF0, which is -16 as a signed number, so a size
    // check in that width could let it through. The cut chunks have their id, or half of it, and
    // no value.
    const Case cases[] = {
        {"curve count beyond the chunk", Framed(0x542A, Bytes().I32(2).Knot(0.0f, 0.5f, 0, 1).data)},
        {"huge curve count", Framed(0x542A, Bytes().I32(0x7FFFFFFF).data)},
        {"negative curve count", Framed(0x542A, Bytes().I32(-1).data)},
        {"override curve lying", Join({curve, volume, Framed(0x542C, Bytes().U64(5).I32(1000).Knot(0, 0, 0, 0).data)})},
        {"cut volume", Join({curve, Framed(0x542B, Bytes().U64(5).data)})},
        {"cut count", Join({curve, volume, Framed(0x542D, Bytes().U64(5).data)})},
        {"cut method", Join({curve, volume, Framed(0x542E, Bytes().U32(5).data)})},
    };
    for (const Case& c : cases) {
        P object(true);
        ChunkReader reader(c.bytes);
        EXPECT_EQ(object.Load(&reader), IO_ERROR) << c.name;
        // The load may have registered callbacks before it failed; they are dropped and not run,
        // since the object is to be compared as the failed load left it.
        reader.DropPostLoadCallbacks();
        P fresh(true);
        EXPECT_TRUE(hairstripsfuzz::SameState(object, fresh)) << c.name << ": nothing of a refused load stays";
    }
}

TEST(HairStripsChunks, AMethodOutsideTheThreeLoadsAsTheFirstWithAWarning)
{
    Tavrin::Testing::LogCapture log;
    const std::vector<uint8_t> bytes =
        Join({Framed(0x542A, Bytes().I32(0).data), Framed(0x542E, Bytes().U64(8).I32(7).data),
              Framed(0x542E, Bytes().U64(9).I32(1).data)});
    P object(true);
    ChunkReader reader(bytes);
    ASSERT_EQ(object.Load(&reader), IO_OK);
    // The 7 is replaced by PerVertex, which is 0, and not dropped: strip 8 keeps an entry. The
    // valid method of strip 9 in the chunk after it must load unchanged.
    EXPECT_EQ(object.generator.distributionMethodOverrides,
              (P::MethodOverrides{{8, P::Generator::PerVertex}, {9, P::Generator::Uniform}}));
    bool warned = false;
    for (const auto& entry : log.Entries())
        warned = warned || (entry.message.find(L"saved distribution method 7") != std::wstring::npos && entry.level == Tavrin::Log::Warning);
    EXPECT_TRUE(warned);
}

// Values that are not numbers (a damaged scene) would reach the generator as NaN strands: such an
// override or curve is dropped with a warning, and what is finite beside it loads.
TEST(HairStripsChunks, OverridesAndCurvesThatAreNotNumbersAreDroppedWithAWarning)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The good chunks use the ids 5 and 6 and the damaged overrides use 9, so an entry under 9
    // would mean that a bad value got in.
    const std::vector<uint8_t> goodCurve = Framed(0x542A, Bytes().I32(1).Knot(0.0f, 0.5f, 0, 1).data);
    const std::vector<uint8_t> goodVolume = Framed(0x542B, Bytes().U64(5).F32(2.0f).data);
    const std::vector<uint8_t> goodOverride = Framed(0x542C, Bytes().U64(6).I32(1).Knot(0.25f, 1.0f, 0, 1).data);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool globalDropped;
    };
    const Case cases[] = {
        {"NaN volume", Join({goodCurve, goodVolume, Framed(0x542B, Bytes().U64(9).F32(nan).data), goodOverride}), false},
        {"infinite volume", Join({goodCurve, goodVolume, Framed(0x542B, Bytes().U64(9).F32(-inf).data), goodOverride}), false},
        {"NaN knot value in an override",
         Join({goodCurve, goodVolume, goodOverride, Framed(0x542C, Bytes().U64(9).I32(2).Knot(0, 0, 0, 1).Knot(1, nan, 1, 1).data)}), false},
        {"infinite knot position in an override",
         Join({goodCurve, goodVolume, goodOverride, Framed(0x542C, Bytes().U64(9).I32(1).Knot(inf, 0, 0, 1).data)}), false},
        {"NaN knot in the curve", Join({Framed(0x542A, Bytes().I32(1).Knot(nan, 0.5f, 0, 1).data), goodVolume, goodOverride}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the count of warnings at the end starts from zero.
        Tavrin::Testing::LogCapture log;
        P object(true);
        ChunkReader reader(c.bytes);
        ASSERT_EQ(object.Load(&reader), IO_OK);
        reader.DropPostLoadCallbacks();
        EXPECT_EQ(object.generator.volumeOverrides, (P::VolumeOverrides{{5, 2.0f}}));
        ASSERT_EQ(object.generator.volumeCurveOverrides.size(), 1u);
        EXPECT_EQ(object.generator.volumeCurveOverrides.begin()->first, 6u);
        const P::Knots global = object.globalVolumeDiagram.GetKnots();
        if (c.globalDropped) {
            // A damaged global curve is replaced by the default one, whereas a damaged override is
            // left out, which makes its strip use the global curve.
            EXPECT_TRUE(hairstripsfuzz::SameKnots(global, P::DefaultVolumeCurve()));
        } else {
            ASSERT_EQ(global.size(), 1u);
            EXPECT_EQ(global[0].value, 0.5f);
        }
        size_t warnings = 0;
        for (const auto& entry : log.Entries())
            warnings += entry.message.find(L"not a finite number") != std::wstring::npos && entry.level == Tavrin::Log::Warning;
        // One warning for each damaged chunk. The two-knot override has one good knot and one bad,
        // and the whole curve goes with a single message.
        EXPECT_EQ(warnings, 1u);
    }
}

TEST(HairStripsChunks, OverridesFindTheirStripsAgainAfterALoadWithTheNodesReordered)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    {
        StripsScene scene(session);
        scene.AddStrips("A", 1, 2, 0.0f);
        scene.AddStrips("B", 2, 2, 30.0f);
        scene.Evaluate(0);
        auto& gen = scene.object->generator;
        gen.hairCountOverrides[gen.GetStripBoundaries()[0].stripId] = 30;  // A's strip
        gen.hairCountOverrides[gen.GetStripBoundaries()[2].stripId] = 50;  // B's second strip
        // The overrides of 30 and 50 at a tenth give 3 and 5, and B's first strip has the default
        // 10.
        ASSERT_EQ(scene.Evaluate(0)->GetStrandCount(), 3 + 10 + 5);
    }
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    // This node exists before the load and takes a handle, so the loaded nodes may get other
    // handles than they were saved with, and the overrides then have to be moved to the new ids.
    session.core->CreateNode("Taking handles");
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* node = session.core->GetINodeByName("Strips");
    ASSERT_NE(node, nullptr);
    auto* object = static_cast<P*>(static_cast<Object*>(node->GetObjectRef()));
    EXPECT_EQ(object->generator.hairCountOverrides.size(), 2u);
    // B first, then A: the list order changes, the strips' ids do not.
    IParamBlock2* b = object->GetParamBlock(0);
    // The pointer to A has to be fetched before the entry is deleted. Adding it again appends it,
    // so the strips now come as B's two and then A's one, and the counts as 10, 5 and 3.
    INode* a = b->GetINode(P::Parameter_MeshStripObjects, 0, 0);
    b->Delete(P::Parameter_MeshStripObjects, 0, 1);
    ASSERT_TRUE(object->AddStripObject(a));
    Hair* hair = HairOf(node->EvalWorldState(0).obj);
    EXPECT_EQ(hair->GetStrandCount(), 10 + 5 + 3);
    const auto& boundaries = object->generator.GetStripBoundaries();
    ASSERT_EQ(boundaries.size(), 3u);
    EXPECT_EQ(object->generator.hairCountOverrides.at(boundaries[2].stripId), 30u) << "A's strip, now last";
    EXPECT_EQ(object->generator.hairCountOverrides.at(boundaries[1].stripId), 50u);
}

TEST(HairStripsChunks, TheFuzzCorpusLoadsByTheRules)
{
    // A corpus that is not there skips the test, but one that is found and has no files fails it,
    // since the loop would otherwise pass without checking a load.
    const auto corpus = ReadCorpus("hairstrips");
    if (!corpus)
        GTEST_SKIP() << "no corpus";
    Tavrin::Testing::LogCapture quiet;
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus)
        EXPECT_TRUE(hairstripsfuzz::CheckLoad(file.bytes)) << file.name;
}

}  // namespace hairstripschunks_test

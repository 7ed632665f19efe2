// The host guides container: defaults, root and vertex data, bit arrays over the id lists, the
// root-data hash, copies of the display settings, the legacy selection chunks and the channel
// blocks of the native hair file.

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "hair/tests/haircapturelog.h"
#include "nativetools/chunkstreams.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
namespace {

using Tavrin::Kavrilon::Testing::HairCaptureLog;
using CoordinateSpace = IHair::CoordinateSpace;
using StrandDataType = IHair::StrandDataType;

// Guides of the given point counts; vertex i at (i, strand, 0).
std::unique_ptr<Guides> MakeGuides(std::initializer_list<int32_t> pointCounts)
{
    // Strand storage is sized first, then vertex storage, and only then are both filled, because
    // the range writers work within arrays that already have their size.
    auto guides = std::make_unique<Guides>();
    guides->SetStrandCount(static_cast<int32_t>(pointCounts.size()));
    std::vector<StrandTopology> topologies;
    std::vector<Vector3> points;
    int32_t strand = 0;
    for (int32_t count : pointCounts) {
        // The strand's first vertex is the number of points gathered so far, so this must come
        // before its own points are added: counts {2, 3} give the records {0, 2} and {2, 3}.
        topologies.push_back({static_cast<int32_t>(points.size()), count});
        for (int32_t i = 0; i < count; ++i)
            points.emplace_back(static_cast<float>(points.size()), static_cast<float>(strand), 0.0f);
        ++strand;
    }
    guides->SetVertexCount(static_cast<int32_t>(points.size()));
    guides->SetStrandTopologies(0, strand, topologies.data());
    guides->SetVertices(0, static_cast<int32_t>(points.size()), points.data(), CoordinateSpace::Strand);
    return guides;
}

// Turns the bits into plain 0 and 1 values, so that a failed comparison can print both sides.
std::vector<int> Bits(const BitArray& bits)
{
    std::vector<int> out;
    for (int i = 0; i < bits.GetSize(); ++i)
        out.push_back(bits[i]);
    return out;
}

// Bit i comes from the i-th value, so the list reads in strand order: {1, 0, 1} sets bits 0 and 2.
BitArray MakeBits(std::initializer_list<int> values)
{
    BitArray bits(static_cast<int>(values.size()));
    int i = 0;
    for (int v : values)
        bits.Set(i++, v);
    return bits;
}

TEST(HostGuides, ANewGuidesHasItsDefaults)
{
    Guides guides;
    // One root channel is there from the start, while vertex channels begin at none.
    EXPECT_EQ(guides.RootDataCount(), 1);
    EXPECT_EQ(guides.VertexDataCount(), 0);
    EXPECT_TRUE(guides.HasSurfaceDependency());
    EXPECT_TRUE(guides.UsesPerStrandTransformations());
    EXPECT_TRUE(guides.UsesStrandTopology());
    EXPECT_TRUE(guides.UsesVertexStrandTable());
    EXPECT_EQ(guides.displayMode, 0);
    EXPECT_EQ(guides.channelDisplayType, -1);
    EXPECT_EQ(guides.channelDisplayFirst, 0);
    EXPECT_EQ(guides.channelDisplayCount, 1);
    EXPECT_FALSE(guides.showStrandGroups);
    // Callers holding a hair can tell guides apart through this call: guides answer with
    // themselves, a plain hair with null.
    EXPECT_EQ(guides.GetGuidesInterface(), &guides);
    Hair hair;
    EXPECT_EQ(hair.GetGuidesInterface(), nullptr);
}

TEST(HostGuides, RootDataCountsNamesAndValues)
{
    auto guides = MakeGuides({2, 3});
    {
        // The scope closes this log before the second one further down is opened.
        HairCaptureLog log;
        guides->SetRootDataCount(0);
        EXPECT_TRUE(log.Logged(L"RootDataCount: Can't have fewer than GuidesPerRootDataIndex_User channels!"));
    }
    // The refused count of 0 leaves the one channel in place.
    EXPECT_EQ(guides->RootDataCount(), 1);
    guides->SetRootDataCount(3);
    EXPECT_EQ(guides->RootDataCount(), 3);
    guides->SetRootData(2, 1, 0.5f);
    EXPECT_EQ(guides->GetRootData(2, 1), 0.5f);
    // With three channels the valid indices are 0 to 2, so channel 3 reads as 0 instead of
    // failing.
    EXPECT_EQ(guides->GetRootData(3, 1), 0.0f);
    guides->SetRootData(3, 1, 9.0f);  // ignored
    guides->SetVertexDataChannelName(0, L"ignored without a channel");
    guides->SetVertexDataChannelCount(1);
    guides->SetVertexDataChannelName(0, L"twentycharacterslong");
    // Names hold fifteen characters and the rest is cut off without an error.
    EXPECT_EQ(guides->GetVertexDataChannelName(0).View(), L"twentycharacter");
    // Strand 1 starts at vertex 2, so its point 2 is vertex 4, which the next line reads by vertex
    // index.
    guides->SetVertexData(0, 1, 2, 0.75f);
    EXPECT_EQ(guides->GetVertexValue(0, 4), 0.75f);
    // There are only strands 0 and 1. Unlike the root data read above, this read throws on a bad
    // strand.
    EXPECT_THROW(guides->GetVertexData(0, 2, 0), std::logic_error);
    HairCaptureLog log;
    // Channel 1 does not exist with a count of 1, so the write is reported by its failed
    // condition.
    guides->SetAllVertexData(1, 1.0f);
    EXPECT_TRUE(log.Logged(L"channelIndex < vertexDataCount"));
    guides->SetAllVertexData(0, 0.25f);
    EXPECT_EQ(guides->GetVertexValue(0, 0), 0.25f);
}

TEST(HostGuides, BitArraysFollowTheIdListsBothWays)
{
    auto guides = MakeGuides({1, 1, 1});
    guides->SetUsesStrandIds(true);
    const int32_t ids[3] = {10, 11, 12};
    guides->SetStrandIds(0, 3, ids);
    // No strand has id 99, so it sets no bit; id 12 sits at index 2 and sets the last one.
    const int32_t selected[2] = {12, 99};
    guides->SetSelectedStrandIds(selected, 2);
    EXPECT_EQ(Bits(guides->GetStrandSelection()), (std::vector<int>{0, 0, 1}));

    // Visibility is kept as a list of hidden ids, the inverse of the bits: the clear bit 1 puts id
    // 11 on that list.
    guides->SetVisibleStrands(MakeBits({1, 0, 1}));
    ASSERT_EQ(guides->GetHiddenStrandIdCount(), 1);
    int32_t hidden = 0;
    guides->GetHiddenStrandIds(0, 1, &hidden);
    EXPECT_EQ(hidden, 11);
    EXPECT_EQ(Bits(guides->GetVisibleStrands()), (std::vector<int>{1, 0, 1}));
    // Freezing is inverted in the same way: a clear unfrozen bit 0 reads back as strand 0 frozen.
    guides->SetUnfrozenStrands(MakeBits({0, 1, 1}));
    EXPECT_EQ(Bits(guides->GetUnfrozenStrands()), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(guides->GetFrozenGuides(), (GuideBitArray{true, false, false}));

    auto grown = MakeGuides({1, 1});
    // Both arrays are read at two strands before the count changes, so an answer kept from these
    // reads would show up below with the wrong size.
    grown->GetStrandSelection();
    grown->GetVisibleStrands();
    grown->SetStrandCount(4);
    // Strands added by growing start unselected but visible.
    EXPECT_EQ(Bits(grown->GetStrandSelection()), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(Bits(grown->GetVisibleStrands()), (std::vector<int>{1, 1, 1, 1}));

    // Deleting by bits removes the strands by id.
    ASSERT_TRUE(guides->DeleteStrands(MakeBits({1, 0, 0})));
    ASSERT_EQ(guides->GetStrandCount(), 2);
    // Id 10 went with bit 0, so id 11 has moved up to index 0.
    int32_t first = 0;
    guides->GetStrandIds(0, 1, &first);
    EXPECT_EQ(first, 11);
}

TEST(HostGuides, TheRootDataHashTakesBothZerosAlikeAndChangesAfterAWrite)
{
    auto guides = MakeGuides({1, 1});
    guides->SetRootData(0, 0, 0.0f);
    const uint64_t positive = guides->GetRootDataHash();
    // Negative zero differs from zero in its sign bit, so a hash of the raw bits would change here
    // although the two values compare equal.
    guides->SetRootData(0, 0, -0.0f);
    EXPECT_EQ(guides->GetRootDataHash(), positive);
    // The hash has been asked for already, so this also shows that a write makes an earlier result
    // out of date.
    guides->SetRootData(0, 1, 0.5f);
    const uint64_t changed = guides->GetRootDataHash();
    EXPECT_NE(changed, positive);
    // Worked by hand: two values, 0 and 0.5 (0x3F000000), folded in order.
    auto fnv = [](uint32_t bits) {
        // FNV-1a over the four bytes, lowest first: each byte is xored in before the
        // multiplication. For 0.5 only the last byte, 0x3F, is not zero.
        uint64_t h = 0xCBF29CE484222325ull;
        for (int i = 0; i < 4; ++i) {
            h ^= (bits >> (8 * i)) & 0xFF;
            h *= 0x100000001B3ull;
        }
        return h;
    };
    // Strand 0 still holds -0.0 at this point, yet it enters as plain 0 bits. The shifts of h make
    // the result depend on the order of the values.
    uint64_t h = 0;
    for (uint32_t bits : {0u, 0x3F000000u})
        h ^= fnv(bits) + 0x9E3779B9ull + (h << 6) + (h >> 2);
    EXPECT_EQ(changed, h);
}

TEST(HostGuides, CopiesTakeTheDisplaySettingsOnlyFromGuides)
{
    auto source = MakeGuides({2});
    source->displayMode = 2;
    source->SetDisplayFlags(Guides::DisplaySelectionBlue | Guides::DisplayChannels);
    source->SetChannelDisplay(0, 1, 3);
    source->SetShowStrandGroups(1);
    Guides target;
    target.CopyFromDeprecated(*source, true, true, true, true);
    EXPECT_EQ(target.displayMode, 2);
    EXPECT_TRUE(target.HasDisplayFlag(Guides::DisplayChannels));
    EXPECT_EQ(target.channelDisplayCount, 3);
    EXPECT_TRUE(target.showStrandGroups);
    // Strands come across together with the settings.
    EXPECT_EQ(target.GetStrandCount(), 1);

    Guides fromHair;
    fromHair.displayMode = 1;
    Hair hair;
    // The same strands held by a plain hair: there are no display settings to take from it, so the
    // target keeps its own mode 1.
    hair.DeepCopy(*source, AllChannels);
    fromHair.CopyFromDeprecated(hair, true, true, true, true);
    EXPECT_EQ(fromHair.displayMode, 1);
    EXPECT_EQ(fromHair.GetStrandCount(), 1);
    // Clearing one flag must leave the other flag set.
    target.ClearDisplayFlags(Guides::DisplayChannels);
    EXPECT_FALSE(target.HasDisplayFlag(Guides::DisplayChannels));
    EXPECT_TRUE(target.HasDisplayFlag(Guides::DisplaySelectionBlue));
}

// Writes one chunk holding a bit count and a single 32-bit word, so it suits arrays of up to 32
// bits. With truncate the count still promises bits, but the word is left out.
std::vector<uint8_t> BitArrayChunk(uint16_t id, const BitArray& bits, bool truncate = false)
{
    std::vector<uint8_t> bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    auto chunk = BeginChunk(*stream, id);
    const int32_t size = bits.GetSize();
    chunk->Write(&size, 4);
    uint32_t word = 0;
    for (int i = 0; i < size; ++i)
        word |= (bits[i] ? 1u : 0u) << i;
    if (!truncate)
        chunk->Write(&word, 4);
    // Closes the chunk before the bytes are returned, so that anything written at its end is
    // included.
    chunk.reset();
    return bytes;
}

TEST(HostGuides, LegacySelectionChunksLoadAndABadBitArrayFailsTheLoad)
{
    auto guides = MakeGuides({1, 1, 1});
    // Each case loads one chunk and expects the other two sets at their defaults. The hidden and
    // frozen chunks carry the bits of the visible and unfrozen strands: {1, 0, 1} in the hidden
    // chunk hides only strand 1.
    const struct {
        uint16_t id;
        BitArray bits;
        std::vector<int> selection, visible, unfrozen;
    } cases[] = {
        {Guides::ChunkSelection, MakeBits({0, 1, 1}), {0, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        {Guides::ChunkHidden, MakeBits({1, 0, 1}), {0, 0, 0}, {1, 0, 1}, {1, 1, 1}},
        {Guides::ChunkFrozen, MakeBits({0, 1, 1}), {0, 0, 0}, {1, 1, 1}, {0, 1, 1}},
    };
    for (const auto& c : cases) {
        auto fresh = MakeGuides({1, 1, 1});
        const std::vector<uint8_t> bytes = BitArrayChunk(c.id, c.bits);
        auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
        ASSERT_TRUE(fresh->Load(*stream)) << c.id;
        EXPECT_EQ(Bits(fresh->GetStrandSelection()), c.selection) << c.id;
        EXPECT_EQ(Bits(fresh->GetVisibleStrands()), c.visible) << c.id;
        EXPECT_EQ(Bits(fresh->GetUnfrozenStrands()), c.unfrozen) << c.id;
    }
    // The chunk announces three bits and ends there, so the load has to report failure.
    const std::vector<uint8_t> bad = BitArrayChunk(Guides::ChunkSelection, MakeBits({1, 1, 1}), true);
    auto stream = MakeMemoryChunkInputStream(bad.data(), bad.size());
    EXPECT_FALSE(guides->Load(*stream));
}

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value.
std::string SaveGuidesStream(Hair& hair, uint32_t flags)
{
    std::ostringstream stream(std::ios::binary);
    EXPECT_TRUE(hair.SaveToStream(stream, flags));
    return stream.str();
}

TEST(HostGuides, ChannelBlocksHaveTheirSizesAndRoundTrip)
{
    auto guides = MakeGuides({4, 3, 3});
    guides->SetRootDataCount(2);
    guides->SetRootDataChannelName(1, L"length");
    guides->SetVertexDataChannelCount(1);
    guides->SetVertexDataChannelName(0, L"weight");
    for (int s = 0; s < 3; ++s)
        guides->SetRootData(1, s, 0.5f * static_cast<float>(s));
    for (int v = 0; v < 10; ++v)
        guides->SetVertexValue(0, v, 0.1f * static_cast<float>(v));

    std::ostringstream blocks(std::ios::binary);
    ASSERT_TRUE(guides->WriteChannels(blocks, 0));
    // Two root names of 32 bytes, 2 x 3 root values of 4 bytes, one vertex name of 32 bytes and 10
    // vertex values of 4 bytes: 160 bytes in all.
    EXPECT_EQ(blocks.str().size(), 64u + 24u + 32u + 40u);
    // The second root name follows directly on the first, at byte 32.
    const std::string name = blocks.str().substr(32, 32);
    // Characters take two bytes, low byte first. The explicit length is needed because the literal
    // contains zero bytes.
    EXPECT_EQ(name.substr(0, 4), std::string("l\0e\0", 4));

    for (uint32_t mode : {0u, static_cast<uint32_t>(StreamText)}) {
        const std::string bytes = SaveGuidesStream(*guides, mode | StreamTopology);
        Guides back;
        std::istringstream in(bytes, std::ios::binary);
        ASSERT_TRUE(back.LoadFromStream(in, L"guides.kvh", nullptr)) << mode;
        ASSERT_EQ(back.RootDataCount(), 2);
        ASSERT_EQ(back.VertexDataCount(), 1);
        EXPECT_EQ(back.GetRootData(1, 2), 1.0f);
        // Compared with a tolerance since the same check serves the text form, where digits may be
        // rounded.
        EXPECT_NEAR(back.GetVertexValue(0, 7), 0.7f, 1e-6f);
        // Names are compared for the binary form only.
        if (mode == 0) {
            EXPECT_EQ(back.GetRootDataChannelName(1).View(), L"length");
            EXPECT_EQ(back.GetVertexDataChannelName(0).View(), L"weight");
        }
    }
}

// A new guides container has no vertex channel: its file holds none, and reads back as written.
TEST(HostGuides, GuidesWithoutVertexChannelsRoundTrip)
{
    for (uint32_t mode : {0u, static_cast<uint32_t>(StreamText)}) {
        auto guides = MakeGuides({2, 2});
        guides->SetRootData(0, 1, 0.25f);
        const std::string bytes = SaveGuidesStream(*guides, mode | StreamTopology);
        Guides back;
        std::istringstream in(bytes, std::ios::binary);
        ASSERT_TRUE(back.LoadFromStream(in, L"guides.kvh", nullptr)) << mode;
        EXPECT_EQ(back.VertexDataCount(), 0);
        EXPECT_EQ(back.GetRootData(0, 1), 0.25f);
        // Two strands of two points make four vertices. Reading them in strand space keeps
        // transforms out of the comparison.
        std::vector<Vector3> a(4), b(4);
        guides->GetVertices(0, 4, a.data(), CoordinateSpace::Strand);
        back.GetVertices(0, 4, b.data(), CoordinateSpace::Strand);
        EXPECT_EQ(a, b) << mode;
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

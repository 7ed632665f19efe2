/*
 * Pins down how a GuidesDelta is stored: as tagged binary chunks, as a list of value tokens, and
 * as a list of floats. MakeFullRecord builds the populated record that most of the tests start
 * from. They save it, compare the bytes with a hand-written stream or load it into a fresh record,
 * and then compare again. Because equality is mostly judged by SaveBytes, state that the chunk
 * bytes don't show, such as created root ids, gets its own assertions. Further tests feed in
 * hand-built streams of older versions, which must convert to the current form, and damaged input,
 * which must be refused without changing the record.
 */
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "brushes/guidesdelta.h"
#include "brushes/testing/guidesfixtures.h"
#include "brushes/tests/deltatestio.h"
#include "core/tests/capturelog.h"
#include "nativetools/bitarrayencoding.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::Bytes;
using Testing::LoadBytes;
using Testing::SaveBytes;
using Testing::TokenReader;
using Testing::TokenWriter;

// A chunk body holding one 32-bit integer, which is the form of the version, the input counts and
// the count of an empty table.
Bytes I(int32_t v) { return Bytes().I32(v); }

// A record with something in every part the chunk form carries.
GuidesDelta MakeFullRecord()
{
    // The values here are repeated by hand in the byte-for-byte test, so a change to one of them
    // must be made there too.
    GuidesDelta delta;
    // The input counts come first because later steps build on them: the vertex flags have 30
    // entries, so index 3 exists, and with two input strand channels the one created below gets
    // index 2.
    delta.SetInputStrandCount(3);
    delta.SetInputVertexCount(30);
    delta.SetInputVertexChannelCount(1);
    delta.SetInputStrandChannelCount(2);
    const int32_t selected = 7, deleted = 9;
    // Assign also marks the set as set, while writing to ids directly, as for the hidden strands,
    // leaves that mark off. The chunk form stores the ids of both sets and a separate mark byte, 1
    // for selected and 0 for hidden; the value list leaves out a set that is not marked.
    delta.SelectedStrandIds().Assign(Span<const int32_t>(&selected, 1));
    delta.HiddenStrandIds().ids = {8};
    delta.DeleteGuides(*Testing::MakeGuides({.strandCount = 3}), Span<const int32_t>(&deleted, 1));
    delta.VertexFlags()[3] = true;
    delta.DeleteStrandChannels({false, true}, true);
    delta.DeleteStrandChannels({true}, false);
    const Vector3 points[] = {{0, 0, 0}, {0, 0, 1}};
    // AddPoints returns the index of the first point it added to the shared pool. The pool is
    // empty here, so the root refers to points 0 and 1, stored as first 0 and count 2.
    delta.CreateRoot(2, Vector3(0.25f, 0.5f, 0.25f), delta.AddPoints(points, 2), 2);
    delta.CreateStrandChannel(L"ab", IHair::StrandDataType::PerStrand);
    const Vector3 offsets[] = {{0, 0, 0}, {1, 0, 0}};
    delta.SetGuideShape(7, offsets, 2, MeshSurfacePosition{4, Vector3(0.5f, 0.5f, 0.0f)});
    const float values[] = {0.5f, 1.0f};
    delta.SetVertexDataChange(7, 0, values, 2);
    delta.SetStrandChannelValue(7, 1, 2.0f);
    // The group of strand 7 is set by reading a value list with one section: one entry, strand 7,
    // group 3. Read adds to the record and keeps the parts set above, and it accepts a list
    // without the leading version section.
    TokenWriter groups;
    groups.WriteString(L"sg");
    groups.WriteInt(1);
    groups.WriteInt(7);
    groups.WriteInt(3);
    TokenReader groupReader(groups.tokens);
    delta.Read(groupReader);
    delta.SetRootModification(8, 5, Vector3(0.1f, 0.2f, 0.7f), 0.75f);
    delta.SetStrandRotation(7, 0.25f);
    return delta;
}

TEST(GuidesDeltaChunkForm, EmptyRecordIsEveryChunkWithZeroCounts)
{
    Bytes expected;
    // The order of the chunks is part of what is checked. Chunk 0x2846, the per-vertex values, is
    // absent because it is written only when there are such values; the full record has it between
    // 0x284B and 0x285B.
    expected.Chunk(0x2849, I(8)).Chunk(0x2810, I(0)).Chunk(0x2820, I(0)).Chunk(0x2830, I(0)).Chunk(0x2845, I(0));
    expected.Chunk(0x284C, Bytes().U8(0)).Chunk(0x2750, I(0)).Chunk(0x284D, Bytes().U8(0)).Chunk(0x2761, I(0));
    expected.Chunk(0x284E, Bytes().U8(0)).Chunk(0x2840, I(0)).Chunk(0x2800, I(0)).Chunk(0x2790, I(0));
    expected.Chunk(0x2772, I(0)).Chunk(0x2776, I(0)).Chunk(0x284F, I(0)).Chunk(0x285A, I(0));
    expected.Chunk(0x2771, I(0)).Chunk(0x2765, I(0)).Chunk(0x2760, Bytes().U32(0).U32(0)).Chunk(0x284B, I(0));
    expected.Chunk(0x285B, I(0)).Chunk(0x285C, I(0)).Chunk(0x2848, I(0)).Chunk(0x284A, I(0));
    EXPECT_EQ(SaveBytes(GuidesDelta()), expected.data);
}

TEST(GuidesDeltaChunkForm, FullRecordMatchesTheTablesByteForByte)
{
    // The expected flags are encoded here and compared below with bytes written by hand, so that a
    // change in the encoder itself is noticed as well.
    std::vector<uint8_t> flags;
    EncodeBitArray(std::vector<bool>{false, false, false, true, false, false, false, false, false, false,
                                     false, false, false, false, false, false, false, false, false, false,
                                     false, false, false, false, false, false, false, false, false, false},
                   flags);
    Bytes expected;
    expected.Chunk(0x2849, I(8)).Chunk(0x2810, I(3)).Chunk(0x2820, I(30)).Chunk(0x2830, I(1)).Chunk(0x2845, I(2));
    // The byte in 0x284C, 0x284D and 0x284E is the mark that says whether the id set in the chunk
    // after it is set. Hidden has mark 0 and still lists id 8.
    expected.Chunk(0x284C, Bytes().U8(1)).Chunk(0x2750, Bytes().I32(1).I32(7));
    expected.Chunk(0x284D, Bytes().U8(0)).Chunk(0x2761, Bytes().I32(1).I32(8));
    expected.Chunk(0x284E, Bytes().U8(0)).Chunk(0x2840, I(0)).Chunk(0x2800, Bytes().I32(1).I32(9));
    // Vertex flags are a bit count and 32-bit words, lowest bit first: flag 3 of 30 gives 1 << 3 =
    // 8. The deleted channel vectors below use bytes in place of words, so {false, true} is count
    // 2 and the single byte 0x2.
    expected.Chunk(0x2790, Bytes().I32(30).U32(8));
    expected.Chunk(0x2772, Bytes().I32(2).U8(0x2)).Chunk(0x2776, Bytes().I32(1).U8(0x1));
    expected.Chunk(0x284F, Bytes().I32(1).I32(2).V3(0.25f, 0.5f, 0.25f).I32(0).I32(2));
    expected.Chunk(0x285A, Bytes().I32(2).V3(0, 0, 0).V3(0, 0, 1));
    expected.Chunk(0x2771, Bytes().I32(1).Name(L"ab")).Chunk(0x2765, I(0));
    // One shape record (strand 7, 0, two points) is followed by the total number of offsets and
    // then the offsets themselves. The point counts of the records must add up to that total, here
    // 2.
    expected.Chunk(0x2760, Bytes().U32(1).I32(7).I32(0).I32(2).U32(2).V3(0, 0, 0).V3(1, 0, 0));
    expected.Chunk(0x284B, Bytes().I32(1).I32(4).V3(0.5f, 0.5f, 0.0f));
    // Values are grouped by strand and then by channel: one strand, id 7, one channel, index 0,
    // two values.
    expected.Chunk(0x2846, Bytes().I32(1).I32(7).I32(1).I32(0).I32(2).F32(0.5f).F32(1.0f));
    expected.Chunk(0x285B, Bytes().I32(1).I32(7).I32(1).I32(1).F32(2.0f));
    expected.Chunk(0x285C, Bytes().I32(1).I32(7).I32(3));
    // A flag takes four bytes, one for the value and three zeros, so a record is 4 + 4 + 12 + 4 +
    // 4 + 4 = 32 bytes. The barycentric weights come before the face index, although
    // SetRootModification takes them after it.
    expected.Chunk(0x2848, Bytes().I32(1).I32(8).U8(1).U8(0).U8(0).U8(0).V3(0.1f, 0.2f, 0.7f).U8(1).U8(0).U8(0).U8(0)
                               .I32(5).F32(0.75f));
    expected.Chunk(0x284A, Bytes().I32(1).I32(7).F32(0.25f));
    EXPECT_EQ(flags, Bytes().I32(30).U32(8).data);
    EXPECT_EQ(SaveBytes(MakeFullRecord()), expected.data);
}

TEST(GuidesDeltaChunkForm, SavedRecordsLoadBackEqual)
{
    const GuidesDelta full = MakeFullRecord();
    GuidesDelta loaded;
    ASSERT_TRUE(LoadBytes(loaded, SaveBytes(full)));
    EXPECT_EQ(SaveBytes(loaded), SaveBytes(full));
    // The created root table stores face, weights and point range but no id, so equal bytes would
    // not prove that the ids came back.
    EXPECT_EQ(loaded.GetCreatedRootIds(), full.GetCreatedRootIds());
    EXPECT_EQ(loaded.GetVersion(), 8);
    EXPECT_TRUE(loaded.IsPositionCacheDirty());
}

// Every part, channel renames included, survives the chunk form and the float list that carries it;
// the renames come after the chunks older readers know, which skip them and read the rest as before.
TEST(GuidesDeltaChunkForm, ARecordHoldingEveryPartRoundTripsThroughBothForms)
{
    const GuidesDelta plain = MakeFullRecord();
    GuidesDelta full = plain;
    full.CopyFrom(plain, GuidesDelta::AllParts);
    // Index 0 is an input channel. Index 2 is the first created one, since the two input channels
    // take 0 and 1, so a rename has to work on both kinds.
    full.SetNewStrandChannelName(0, L"renamed", true);
    full.SetNewStrandChannelName(2, L"ab2", true);  // the created channel
    full.SetInputVertexChannelCount(2);
    full.CreateStrandChannel(L"cd", IHair::StrandDataType::PerVertex);
    full.SetNewStrandChannelName(1, L"vtx", false);
    // 0x1FFFE has bits 1 to 16 set. If a new part is added to the record, this stops the test
    // until the part is filled in above, so that the round trips below keep covering it.
    ASSERT_EQ(full.GetPresentParts(), 0x1FFFEu);
    auto expectSame = [&](const GuidesDelta& read) {
        EXPECT_EQ(read.GetPresentParts(), full.GetPresentParts());
        EXPECT_EQ(SaveBytes(read), SaveBytes(full));
        for (bool perStrand : {true, false}) {
            const auto& a = perStrand ? read.GetNewStrandChannelNames() : read.GetNewVertexChannelNames();
            const auto& b = perStrand ? full.GetNewStrandChannelNames() : full.GetNewVertexChannelNames();
            // The two name vectors may differ in length: an index past the end counts as no name,
            // the same as an empty entry. The loop runs to the longer one so that an extra name on
            // either side is caught.
            for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
                const bool named = i < b.size() && b[i].has_value();
                ASSERT_EQ(i < a.size() && a[i].has_value(), named) << perStrand << " entry " << i;
                if (named) {
                    EXPECT_EQ(*a[i], *b[i]);
                }
            }
        }
    };
    GuidesDelta loaded;
    ASSERT_TRUE(LoadBytes(loaded, SaveBytes(full)));
    expectSame(loaded);
    // The float list is a separate path from the chunks: WriteFloatList and ReadFloatList must
    // bring back the renames too, and not just the parts the value list holds.
    std::vector<float> list;
    full.WriteFloatList(list);
    GuidesDelta carried;
    ASSERT_TRUE(carried.ReadFloatList(Span<const float>(list.data(), static_cast<int32_t>(list.size()))));
    expectSame(carried);

    // The same record built without the renames. Its bytes must be an exact prefix of the bytes
    // with them, which holds only while the rename data is written after everything else.
    GuidesDelta unnamed = plain;
    unnamed.CopyFrom(plain, GuidesDelta::AllParts);
    unnamed.SetInputVertexChannelCount(2);
    unnamed.CreateStrandChannel(L"cd", IHair::StrandDataType::PerVertex);
    const std::vector<uint8_t> without = SaveBytes(unnamed), with = SaveBytes(full);
    // std::equal with three iterators reads as many bytes from the second range as the first one
    // has, so the longer length has to be established before the comparison.
    ASSERT_GT(with.size(), without.size());
    EXPECT_TRUE(std::equal(without.begin(), without.end(), with.begin()));

    // A saved and loaded rename still renames when replayed.
    auto hair = Testing::MakeGuides({.strandCount = 3, .strandChannels = 2, .vertexChannels = 2});
    // Equal bytes say nothing about the effect of a rename, so this one is replayed on real
    // guides. One rename is per strand at index 1 and the other per vertex at index 0, so swapping
    // the two kinds or the indices would show.
    GuidesDelta rename(*hair);
    rename.SetNewStrandChannelName(1, L"renamed", true);
    rename.SetNewStrandChannelName(0, L"vtx", false);
    GuidesDelta reloaded;
    ASSERT_TRUE(LoadBytes(reloaded, SaveBytes(rename)));
    reloaded.Apply(*hair);
    StrandChannelName strandName, vertexName;
    ASSERT_TRUE(hair->GetStrandChannelNames(IHair::StrandDataType::PerStrand, 1, 1, &strandName));
    ASSERT_TRUE(hair->GetStrandChannelNames(IHair::StrandDataType::PerVertex, 0, 1, &vertexName));
    EXPECT_EQ(strandName.View(), L"renamed");
    EXPECT_EQ(vertexName.View(), L"vtx");
}

// Hand-built streams of the older versions.
// A root planted where a strand of the guides already has the rule's id holds another id, which
// both stored forms carry.
TEST(GuidesDeltaChunkForm, ARootsOwnIdSurvivesBothForms)
{
    const Vector3 at(0.25f, 0.5f, 0.25f);
    // An empty record has no guides to clash with, so this is the id the rule gives for this face
    // and position.
    const int32_t ruled = GuidesDelta().CreateRoot(2, at, 0, 0);
    std::unique_ptr<Hair> guides = Testing::MakeGuides({.strandCount = 3});
    // Strand 0 takes that id before the record is built from the guides. CreateRoot with the same
    // arguments must then avoid it and return another id.
    ASSERT_TRUE(guides->SetStrandIds(0, 1, &ruled));
    GuidesDelta record(*guides);
    const int32_t id = record.CreateRoot(2, at, 0, 0);
    EXPECT_NE(id, ruled);
    ASSERT_EQ(record.GetCreatedRootIds(), std::vector<int32_t>{id});
    GuidesDelta chunks;
    ASSERT_TRUE(LoadBytes(chunks, SaveBytes(record)));
    // A reader that worked the id out again from face and position would get the id already taken,
    // so the stored forms have to carry the differing one.
    EXPECT_EQ(chunks.GetCreatedRootIds(), std::vector<int32_t>{id});
    TokenWriter writer;
    record.Write(writer);
    GuidesDelta values;
    TokenReader reader(writer.tokens);
    ASSERT_TRUE(values.Read(reader));
    EXPECT_EQ(values.GetCreatedRootIds(), std::vector<int32_t>{id});
}

TEST(GuidesDeltaChunkForm, OlderVersionsLoad)
{
    std::vector<uint8_t> selectedBits, hiddenBits;
    EncodeBitArray({false, true, true}, selectedBits);
    EncodeBitArray({true, false, true}, hiddenBits);
    {
        SCOPED_TRACE("version 2: created channel records of 36 bytes");
        Bytes b;
        // A 36-byte record is a 32-byte name and a 4-byte integer, which the current layout no
        // longer has. Two records are used, and the second is checked, because a wrong record size
        // would still read the first name correctly.
        b.Chunk(0x2849, I(2)).Chunk(0x2771, Bytes().I32(2).Name(L"old").I32(-1).Name(L"older").I32(-1));
        GuidesDelta delta;
        ASSERT_TRUE(LoadBytes(delta, b.data));
        ASSERT_EQ(delta.GetCreatedStrandChannels().size(), 2u);
        EXPECT_EQ(delta.GetCreatedStrandChannels()[1].name.View(), L"older");
    }
    {
        SCOPED_TRACE("version 3: id sets as bit arrays, hidden and frozen inverted");
        Bytes b;
        // In this version bit i stands for strand i. Selected and deleted list the set bits, so
        // {false, true, true} gives {1, 2}. Hidden and frozen list the clear bits, so {true,
        // false, true} gives {1}. The deleted channel vector uses the same bits without inversion.
        b.Chunk(0x2849, I(3)).Chunk(0x2750, Bytes().Raw(selectedBits)).Chunk(0x2761, Bytes().Raw(hiddenBits));
        b.Chunk(0x2840, Bytes().Raw(hiddenBits)).Chunk(0x2800, Bytes().Raw(selectedBits));
        b.Chunk(0x2772, Bytes().Raw(hiddenBits));
        GuidesDelta delta;
        ASSERT_TRUE(LoadBytes(delta, b.data));
        EXPECT_EQ(delta.GetSelectedStrandIds().ids, (std::unordered_set<int32_t>{1, 2}));
        EXPECT_EQ(delta.GetHiddenStrandIds().ids, (std::unordered_set<int32_t>{1}));
        EXPECT_EQ(delta.GetFrozenStrandIds().ids, (std::unordered_set<int32_t>{1}));
        EXPECT_EQ(delta.GetDeletedGuideIds(), (std::unordered_set<int32_t>{1, 2}));
        EXPECT_EQ(delta.GetDeletedStrandChannels(), (std::vector<bool>{true, false, true}));
    }
    {
        SCOPED_TRACE("version 4: rotations by strand index; names of 64 bytes");
        Bytes b;
        // Here a rotation has no strand id and its position is the key, so the two floats belong
        // to strands 0 and 1. The current form stores pairs of id and value.
        b.Chunk(0x2849, I(4)).Chunk(0x284A, Bytes().I32(2).F32(0.5f).F32(0.25f));
        b.Chunk(0x2765, Bytes().I32(1).Name(L"wide", 4));
        GuidesDelta delta;
        ASSERT_TRUE(LoadBytes(delta, b.data));
        EXPECT_FLOAT_EQ(delta.GetStrandRotations().at(0), 0.5f);
        EXPECT_FLOAT_EQ(delta.GetStrandRotations().at(1), 0.25f);
        ASSERT_EQ(delta.GetCreatedVertexChannels().size(), 1u);
        EXPECT_EQ(delta.GetCreatedVertexChannels()[0].name.View(), L"wide");
    }
    {
        SCOPED_TRACE("version 5: the per-vertex table point by point");
        Bytes b;
        b.Chunk(0x2849, I(5));
        // The floats run point by point, with the channels side by side: (1, 10) for point 0 and
        // (2, 20) for point 1. Loading turns them round into one vector per channel, {1, 2} and
        // {10, 20}.
        b.Chunk(0x2846, Bytes().U32(1).I32(4).I32(99).I32(2).I32(2).U32(4).F32(1).F32(10).F32(2).F32(20));
        GuidesDelta delta;
        ASSERT_TRUE(LoadBytes(delta, b.data));
        ASSERT_EQ(delta.GetVertexDataChanges().size(), 1u);
        const auto& values = delta.GetVertexDataChanges()[0].values;
        EXPECT_EQ(values.at(0), (std::vector<float>{1, 2}));
        EXPECT_EQ(values.at(1), (std::vector<float>{10, 20}));
    }
    {
        SCOPED_TRACE("version 6: old pool, old created roots and old created-root ids");
        // A scratch record supplies both ids of one root, the current one and the one older
        // versions used. They must differ, or the check that old ids are translated would pass
        // without any translation.
        GuidesDelta reference;
        reference.CreateRoot(1, Vector3(0.5f, 0.25f, 0.25f), 0, 1);
        const int32_t current = reference.GetCreatedRootIds()[0];
        const int32_t old = reference.GetLegacyCreatedRootIds()[0];
        ASSERT_NE(current, old);
        Bytes b;
        b.Chunk(0x2849, I(6)).Chunk(0x2770, Bytes().I32(1).V3(0, 0, 0));
        b.Chunk(0x2775, Bytes().I32(1).I32(1).V3(0.5f, 0.25f, 0.25f).I32(0).I32(1));
        // The shape change and the group below refer to the root by its old id. After loading,
        // both must be found under the current id, or they would no longer belong to the created
        // root.
        b.Chunk(0x2760, Bytes().U32(1).I32(old).I32(0).I32(1).U32(1).V3(1, 2, 3));
        b.Chunk(0x285C, Bytes().I32(1).I32(old).I32(6));
        b.Chunk(0x2847, Bytes().I32(2).F32(0.5f).F32(0.75f));
        GuidesDelta delta;
        ASSERT_TRUE(LoadBytes(delta, b.data));
        EXPECT_EQ(delta.GetShapeChanges()[0].strandId, current);
        EXPECT_EQ(delta.GetStrandGroups().at(current), 6);
        EXPECT_EQ(delta.GetCreatedRootPoints().size(), 1u);
        EXPECT_EQ(delta.GetLegacyStrandData(), (std::vector<float>{0.5f, 0.75f}));
    }
    {
        SCOPED_TRACE("version 7: root modifications without rotation");
        Bytes b;
        b.Chunk(0x2849, I(7));
        // Without the trailing rotation a record is 28 bytes instead of 32, so the version decides
        // the record size. The missing rotation loads as 0.
        b.Chunk(0x2848, Bytes().I32(1).I32(3).U8(1).U8(0).U8(0).U8(0).V3(1, 0, 0).U8(1).U8(0).U8(0).U8(0).I32(2));
        GuidesDelta delta;
        ASSERT_TRUE(LoadBytes(delta, b.data));
        ASSERT_EQ(delta.GetRootModifications().size(), 1u);
        EXPECT_EQ(delta.GetRootModifications()[0].faceIndex, 2);
        EXPECT_EQ(delta.GetRootModifications()[0].rotation, 0.0f);
    }
    {
        SCOPED_TRACE("version 8: vertex flags in a nested bool-vector chunk");
        Bytes b;
        // The flags sit in an inner chunk with the same id as the outer one and are packed in
        // bytes: 0x05 sets flags 0 and 2, and 0x02 in the second byte sets flag 9. The version
        // number is the same as for the word form that is written now, so the loader has to tell
        // the two apart by content.
        b.Chunk(0x2849, I(8)).Chunk(0x2790, Bytes().Chunk(0x2790, Bytes().I32(10).U8(0x05).U8(0x02)));
        GuidesDelta delta;
        ASSERT_TRUE(LoadBytes(delta, b.data));
        EXPECT_EQ(delta.GetVertexFlags(),
                  (std::vector<bool>{true, false, true, false, false, false, false, false, false, true}));
    }
}

// Corrupt streams: a clear refusal, the record as it was, nothing allocated on a lie.
TEST(GuidesDeltaChunkForm, CorruptStreamsAreRefusedAndLeaveTheRecordUnchanged)
{
    // The name appears in the failure message, since the cases all run in one loop.
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"huge id count", Bytes().Chunk(0x2849, I(8)).Chunk(0x2750, Bytes().I32(0x7FFFFFFF).I32(1))});
    cases.push_back({"negative id count", Bytes().Chunk(0x2800, Bytes().I32(-1))});
    // At 12 bytes a point, 0x40000000 points come to 3 × 2^32 bytes, which wraps to 0 in 32-bit
    // arithmetic. A size check done in 32 bits would let this count through.
    cases.push_back({"huge pool", Bytes().Chunk(0x285A, Bytes().I32(0x40000000))});
    cases.push_back({"shape counts do not sum to the offsets",
                     Bytes().Chunk(0x2760, Bytes().U32(1).I32(7).I32(0).I32(3).U32(2).V3(0, 0, 0).V3(1, 0, 0))});
    cases.push_back({"shape record count past the chunk", Bytes().Chunk(0x2760, Bytes().U32(0x20000000).U32(0))});
    // The counts -1 and 1 add up to the stated total of 0, so comparing the sum is not enough; a
    // negative count has to be refused by itself.
    cases.push_back({"negative shape point count",
                     Bytes().Chunk(0x2760, Bytes().U32(2).I32(7).I32(0).I32(-1).I32(8).I32(0).I32(1).U32(0))});
    // The root wants five points starting at index 1, and the pool has two. The pool chunk comes
    // after the roots, so the range can be checked only once the pool has been read.
    cases.push_back({"created root past the pool",
                     Bytes().Chunk(0x284F, Bytes().I32(1).I32(0).V3(0.2f, 0.2f, 0.6f).I32(1).I32(5))
                         .Chunk(0x285A, Bytes().I32(2).V3(0, 0, 0).V3(0, 0, 1))});
    // 3 × 2 = 6 values are needed for this entry, while the table states and holds 2.
    cases.push_back({"version-5 table past its floats",
                     Bytes().Chunk(0x2849, I(5)).Chunk(0x2846, Bytes().U32(1).I32(4).I32(0).I32(3).I32(2).U32(2).F32(1).F32(2))});
    cases.push_back({"short value chunk", Bytes().Chunk(0x2810, Bytes().U8(1).U8(2))});
    cases.push_back({"negative bool vector", Bytes().Chunk(0x2772, Bytes().I32(-3))});
    // 20 flags need three bytes, and one is present.
    cases.push_back({"bool vector short of bytes", Bytes().Chunk(0x2776, Bytes().I32(20).U8(1))});
    cases.push_back({"vertex channel count past the chunk",
                     Bytes().Chunk(0x2846, Bytes().I32(1).I32(7).I32(0x10000000))});
    // The first two bytes are the id 0x2790, low byte first, so this looks like the nested form.
    // Its length of 50 goes far beyond the four bytes that follow.
    cases.push_back({"nested flags of the wrong size", Bytes().Chunk(0x2790, Bytes().U8(0x90).U8(0x27).I32(50).I32(10))});
    const GuidesDelta reference = MakeFullRecord();
    const std::vector<uint8_t> before = SaveBytes(reference);
    Core::Testing::CaptureLog log;
    for (const Case& c : cases) {
        // A populated record is the target, so that a load which clears or partly fills it before
        // failing shows up in the bytes.
        GuidesDelta delta = reference;
        delta.CopyFrom(reference, GuidesDelta::AllParts);
        EXPECT_FALSE(LoadBytes(delta, c.bytes.data)) << c.name;
        EXPECT_EQ(SaveBytes(delta), before) << c.name;
    }
}

TEST(GuidesDeltaValueList, WritesItsSectionsInOrder)
{
    GuidesDelta full = MakeFullRecord();
    full.SetNewStrandChannelName(0, L"renamed", true);
    full.SetInputVertexChannelCount(2);
    full.CreateStrandChannel(L"cd", IHair::StrandDataType::PerVertex);
    full.SetNewStrandChannelName(0, L"vrenamed", false);
    full.CreateStrandChannel(L"vc", IHair::StrandDataType::PerVertex);
    // Frozen has no ids but is marked as set, and its section is written all the same. Marking
    // hidden brings in the section that MakeFullRecord leaves out.
    full.FrozenStrandIds().isSet = true;
    full.HiddenStrandIds().isSet = true;
    TokenWriter writer;
    full.Write(writer);
    std::vector<std::wstring> tags;
    // Both eg and eg2 are listed so that writing the wrong one would show in the result. Strings
    // outside this set, such as channel names, are skipped, so a channel in this test must not be
    // named like a section.
    const std::set<std::wstring> known{L"v", L"init", L"cg", L"dg", L"cv", L"drc", L"dvc", L"crc", L"cvc", L"rcn",
                                       L"rvc", L"sd", L"vcd", L"eg", L"eg2", L"rm", L"sr", L"s", L"h", L"f", L"sg"};
    for (const auto& token : writer.tokens)
        if (token.isString && known.count(token.text))
            tags.push_back(token.text);
    EXPECT_EQ(tags, (std::vector<std::wstring>{L"v", L"init", L"cg", L"dg", L"cv", L"drc", L"dvc", L"crc", L"cvc", L"rcn",
                                               L"rvc", L"sd", L"vcd", L"eg2", L"rm", L"sr", L"s", L"h", L"f", L"sg"}));

    TokenWriter empty;
    GuidesDelta().Write(empty);
    EXPECT_EQ(empty.tokens.size(), 5u);  // "v" 8 "init" 0 0
    std::vector<float> list;
    FloatArrayValueWriter floats(list);
    GuidesDelta().Write(floats);
    EXPECT_TRUE(list.empty());
    full.Write(floats);
    EXPECT_TRUE(list.empty()) << "root modifications write eg2, which the float list never keeps";
}

TEST(GuidesDeltaValueList, ReadsTheFloatListExample)
{
    // One guide: strand 7 with three points, then 3 × 3 = 9 coordinates, 12 floats in total. The
    // input strand count becomes 1, as this form has no separate field for it.
    const std::vector<float> list{1, 7, 3, 0, 0, 0, 1, 0, 0, 2, 0, 0};
    GuidesDelta delta;
    ASSERT_TRUE(delta.ReadFloatList(Span<const float>(list.data(), static_cast<int32_t>(list.size()))));
    ASSERT_EQ(delta.GetShapeChanges().size(), 1u);
    EXPECT_EQ(delta.GetShapeChanges()[0].strandId, 7);
    EXPECT_EQ(delta.GetShapeChanges()[0].offsets,
              (std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
    EXPECT_EQ(delta.GetInputStrandCount(), 1);
}

TEST(GuidesDeltaValueList, RoundTripsAndKeepsTheInputCountOfInit)
{
    GuidesDelta full = MakeFullRecord();
    full.SetNewStrandChannelName(0, L"renamed", true);
    TokenWriter writer;
    full.Write(writer);
    GuidesDelta read;
    TokenReader reader(writer.tokens);
    ASSERT_TRUE(read.Read(reader));
    // The record has a single shape change, so a count taken from the shapes would be 1. The 3
    // must come from the init section.
    EXPECT_EQ(read.GetInputStrandCount(), 3);
    ASSERT_FALSE(read.GetNewStrandChannelNames().empty());
    EXPECT_EQ(read.GetNewStrandChannelNames()[0], full.GetNewStrandChannelNames()[0]);
    // The value list carries no vertex counts or flags; everything else comes back.
    GuidesDelta expected = full;
    expected.CopyFrom(full, GuidesDelta::AllParts);
    // The counts are zeroed on both sides, which takes the vertex flags out of the comparison
    // along with them.
    expected.SetInputVertexCount(0);
    expected.SetInputVertexChannelCount(0);
    expected.HiddenStrandIds().ids.clear();  // a set that is not set is not written
    GuidesDelta readCounts = read;
    readCounts.CopyFrom(read, GuidesDelta::AllParts);
    readCounts.SetInputVertexCount(0);
    readCounts.SetInputVertexChannelCount(0);
    EXPECT_EQ(SaveBytes(readCounts), SaveBytes(expected));

}

TEST(GuidesDeltaValueList, RootModificationsWithAClearFlagKeepTheLayout)
{
    TokenWriter writer;
    for (const wchar_t* tag : {L"v"})
        writer.WriteString(tag);
    writer.WriteInt(8);
    writer.WriteString(L"rm");
    writer.WriteInt(2);
    // Two entries are needed: a reader that skipped the -1 because its flag is clear would be one
    // token off, which would spoil the fields after it and the id of the second entry.
    for (int32_t id : {4, 5}) {
        writer.WriteInt(id);
        writer.WriteInt(0);  // no face index, but the field is there
        writer.WriteInt(-1);
        writer.WriteInt(1);
        writer.WriteVector3({0.1f, 0.2f, 0.7f});
        writer.WriteFloat(0.5);
    }
    GuidesDelta delta;
    TokenReader reader(writer.tokens);
    ASSERT_TRUE(delta.Read(reader));
    ASSERT_EQ(delta.GetRootModifications().size(), 2u);
    for (const auto& m : delta.GetRootModifications()) {
        EXPECT_FALSE(m.hasFaceIndex);
        EXPECT_TRUE(m.hasBarycentricCoordinate);
        EXPECT_FLOAT_EQ(m.barycentricCoordinate.z(), 0.7f);
        EXPECT_FLOAT_EQ(m.rotation, 0.5f);
    }
    EXPECT_EQ(delta.GetRootModifications()[1].strandId, 5);
}

TEST(GuidesDeltaValueList, AListThatEndsEarlyIsRefusedAndChangesNothing)
{
    const GuidesDelta reference = MakeFullRecord();
    // The first list holds strand 5 complete and breaks off after the id of the second guide, so
    // nothing may be stored before the whole list has been read. The second has 2 of its 9
    // coordinates, and the third announces five guides and then ends.
    for (const std::vector<float>& list :
         {std::vector<float>{2, 5, 2, 0, 0, 0, 1, 0, 0, 9}, std::vector<float>{1, 7, 3, 0, 0}, std::vector<float>{5}}) {
        GuidesDelta delta = reference;
        delta.CopyFrom(reference, GuidesDelta::AllParts);
        EXPECT_FALSE(delta.ReadFloatList(Span<const float>(list.data(), static_cast<int32_t>(list.size()))));
        EXPECT_EQ(SaveBytes(delta), SaveBytes(reference));
    }
}

TEST(GuidesDeltaValueList, TheLosslessFloatListCarriesTheWholeRecord)
{
    GuidesDelta full = MakeFullRecord();
    // Ids above 2^24 have no exact float32: the old list merges 16777217 into 16777216.
    const Vector3 offsets[] = {{0, 0, 0}, {0, 1, 0}};
    // 16777217 is 2^24 + 1, and as a float32 it rounds to 16777216. With both ids in the record, a
    // list storing ids as plain floats would give two shapes for the same strand.
    full.SetGuideShape(16777217, offsets, 2);
    full.SetGuideShape(16777216, offsets, 2);
    std::vector<float> list;
    full.WriteFloatList(list);
    ASSERT_FALSE(list.empty());
    GuidesDelta read;
    // The same ReadFloatList also takes the plain list of the earlier example, so it has to
    // recognise which of the two forms it was given.
    ASSERT_TRUE(read.ReadFloatList(Span<const float>(list.data(), static_cast<int32_t>(list.size()))));
    EXPECT_EQ(SaveBytes(read), SaveBytes(full));

    // Damaged lossless lists are refused.
    for (size_t damage : {size_t(1), size_t(2), list.size() - 1}) {
        std::vector<float> broken = list;
        broken[damage] = 0.5f;
        GuidesDelta untouched;
        EXPECT_FALSE(untouched.ReadFloatList(Span<const float>(broken.data(), static_cast<int32_t>(broken.size()))));
        EXPECT_EQ(SaveBytes(untouched), SaveBytes(GuidesDelta()));
    }
    // The values that remain are intact here, so the refusal has to come from the length.
    std::vector<float> shortList(list.begin(), list.end() - 1);
    EXPECT_FALSE(read.ReadFloatList(Span<const float>(shortList.data(), static_cast<int32_t>(shortList.size()))));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

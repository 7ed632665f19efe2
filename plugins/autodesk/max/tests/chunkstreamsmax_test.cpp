/*
 * Checks the adapters that let the plug-in's chunk streams write to and read from the host's scene
 * file chunks. The first test writes nested chunks through the output stream and reads them back
 * through the input stream. The second makes the host's writer run out of room and checks that the
 * stream stays failed from then on.
 */
#include <gtest/gtest.h>

#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/values/bitarray.h"
#include "plugins/autodesk/max/scenefile/chunkstreamsmax.h"

namespace {

// Counts BeginChunk calls so tests can see the host is left alone after a failure.
class CountingSave : public ChunkWriter {
public:
    void BeginChunk(USHORT id) override
    {
        ++begins;
        ChunkWriter::BeginChunk(id);
    }
    int begins = 0;
};

TEST(ChunkStreamsMax, NestedChunksLandAsHostChunks)
{
    ChunkWriter save;
    save.BeginChunk(0x4000);
    {
        ChunkOutputStreamMax out(&save);
        auto outer = Tavrin::BeginChunk(out, 0x10);
        // The host's own chunk 0x4000, opened before the stream, counts as level 1.
        EXPECT_EQ(out.CurrentChunkLevel(), 2);
        {
            auto inner = Tavrin::BeginChunk(out, 0xFFFF);
            const int32_t value = 42;
            EXPECT_TRUE(inner->Write(&value, sizeof(value)));
            // Sizes of zero or less succeed and write nothing, so the chunk reads back with a size
            // of 4.
            EXPECT_TRUE(inner->Write(&value, 0));
            EXPECT_TRUE(inner->Write(&value, -3));
        }
        auto bits = Tavrin::BeginChunk(out, 0x11);
        BitArray selection(10);
        selection.Set(4);
        EXPECT_EQ(selection.Save(static_cast<OutputChunkMax*>(bits.get())->GetISave()), IO_OK);
    }
    save.EndChunk();
    ASSERT_TRUE(save.Ok());

    ChunkReader load(save.Bytes());
    // The enclosing 0x4000 has to be opened on the host first, so that the stream starts among its
    // children.
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    ChunkInputStreamMax in(&load);
    // Peeking consumes nothing, and the size pointer may be null: the same chunk is peeked again
    // and then opened.
    EXPECT_EQ(in.PeekNextChunk(nullptr), 0x10);
    int32_t size = -1;
    in.PeekNextChunk(&size);
    // 0x10 contains only other chunks and no data of its own.
    EXPECT_EQ(size, 0);
    auto outer = Tavrin::OpenNextChunk(in);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->Id(), 0x10);
    {
        auto inner = Tavrin::OpenNextChunk(in);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->Id(), 0xFFFF);
        EXPECT_EQ(inner->Size(), 4);
        int32_t value = 0;
        EXPECT_EQ(inner->Read(&value, 0), 0);
        EXPECT_EQ(inner->Read(&value, sizeof(value)), 4);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(inner->Read(&value, sizeof(value)), -1) << "nothing left";
    }
    {
        auto bits = Tavrin::OpenNextChunk(in);
        ASSERT_NE(bits, nullptr);
        BitArray selection;
        ASSERT_EQ(selection.Load(static_cast<InputChunkMax*>(bits.get())->GetILoad()), IO_OK);
        EXPECT_EQ(selection.GetSize(), 10);
        EXPECT_EQ(selection[4], 1);
    }
    EXPECT_EQ(Tavrin::OpenNextChunk(in), nullptr) << "end of the enclosing chunk";
    EXPECT_FALSE(in.HasError());
}

TEST(ChunkStreamsMax, AFailedWriteFailsTheStreamAndLeavesTheHostAlone)
{
    CountingSave save;
    // The limit of 2 bytes is smaller than the 4-byte write below, which therefore fails.
    save.FailAfterBytes(2);
    save.BeginChunk(1);
    ChunkOutputStreamMax out(&save);
    Tavrin::IOutputChunk* chunk = out.BeginChunkRaw(2);
    ASSERT_NE(chunk, nullptr);
    const int32_t value = 7;
    EXPECT_FALSE(chunk->Write(&value, sizeof(value)));
    EXPECT_TRUE(out.HasError());
    EXPECT_FALSE(chunk->Write(&value, 0)) << "a failed stream refuses even empty writes";
    const int before = save.begins;
    EXPECT_EQ(out.BeginChunkRaw(3), nullptr);
    // The refusal comes from the stream itself, before the host is asked to begin anything.
    EXPECT_EQ(save.begins, before);
    // A chunk begun with the raw call is ended by hand, even after a failure.
    out.EndChunkRaw(chunk);
}

}  // namespace

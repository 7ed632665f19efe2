/*
 * Pins the byte format of chunk streams and the rules for misuse, corrupt data and failing
 * devices, then checks bit packing. A chunk is a six-byte header, a 16-bit id and a 32-bit payload
 * length with the low byte first, followed by a payload that can mix raw bytes and child chunks.
 * The handles from BeginChunk and OpenNextChunk close their chunk when they are destroyed, so
 * scopes, temporaries and reset() calls decide the nesting here. The Raw calls return plain
 * pointers for the tests that need to close chunks in an unusual order. Misuse by the caller shows
 * up in the assert manager's failure count, while a bad device or bad data sets the stream's error
 * flag.
 */
#include "nativetools/chunkstreams.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/assert.h"
#include "nativetools/chunkstreamsfile.h"

using namespace Tavrin;

namespace {

using Bytes = std::vector<uint8_t>;

bool WriteBytes(IOutputChunk& chunk, const Bytes& bytes)
{
    return chunk.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Asks for the whole payload in one Read and cuts the buffer to what arrived, so a short read
// shows up as a size mismatch in the caller's comparison.
Bytes ReadAll(IInputChunk& chunk)
{
    Bytes bytes(static_cast<size_t>(chunk.Size()));
    const int32_t n = chunk.Read(bytes.data(), chunk.Size());
    // Read returns -1 when it is refused. Without the max, the cast to size_t would turn that into
    // an enormous size.
    bytes.resize(static_cast<size_t>(std::max(n, 0)));
    return bytes;
}

// The count is a running total shared by the whole process, so tests take it before an action and
// compare the difference.
uint32_t FailureCount() { return AssertManagerInstance()->GetFailureCount(); }

// An append-only sink: writing anywhere but at its end fails, as on a pipe.
class AppendOnlyOutput final : public IOutputByteStream {
public:
    bool IsGood() const override { return good; }
    uint32_t Tell() override { return position; }
    // Moving back is accepted here; the failure comes with the next Write, when the position no
    // longer matches the end.
    void Seek(uint32_t p) override { position = p; }
    void Write(const void* data, uint32_t count) override
    {
        // Patching a length after a 6-byte header and 2 payload bytes means writing at position 2
        // while 8 bytes are stored, which fails. Nothing in the class sets the flag back, so later
        // writes fail too.
        if (!good || position != bytes.size()) {
            good = false;
            return;
        }
        const auto* b = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), b, b + count);
        position += count;
    }
    Bytes bytes;
    uint32_t position = 0;
    bool good = true;
};

// Input whose device fails (not at the end of the data) once failAt bytes have been read.
class FailingInput final : public IInputByteStream {
public:
    FailingInput(Bytes data, uint32_t failAt) : data(std::move(data)), failAt(failAt) {}
    bool IsGood() const override { return good; }
    // Stays false even when a read fails, so the reader cannot take the failure for a normal end
    // of data.
    bool IsEof() const override { return false; }
    int32_t Tell() override { return good ? static_cast<int32_t>(position) : -1; }
    // Clears the failure as well as moving, so a reader can go back to where a header began after
    // a failed read.
    void Seek(uint32_t p) override
    {
        position = p;
        good = true;
    }
    void Read(void* buffer, uint32_t count) override
    {
        // A read is all or nothing: one that would cross failAt copies no bytes and leaves the
        // position alone.
        if (position + count > failAt || position + count > data.size()) {
            good = false;
            return;
        }
        std::copy_n(data.begin() + position, count, static_cast<uint8_t*>(buffer));
        position += count;
    }
    int64_t Length() const override { return -1; }
    Bytes data;
    uint32_t failAt;
    uint32_t position = 0;
    bool good = true;
};

}  // namespace

TEST(ChunkOutput, ByteLayouts)
{
    struct Case {
        const char* name;
        void (*write)(IChunkOutputStream&);
        Bytes expected;
    };
    // Each lambda writes through handles that are gone when it returns, so the lengths are final
    // when the bytes are compared.
    const Case cases[] = {
        {"single",
         [](IChunkOutputStream& s) { WriteBytes(*BeginChunk(s, 5), {1, 2, 3}); },
         {0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03}},
        {"nested",
         [](IChunkOutputStream& s) {
             // The child is a temporary that closes at the end of its statement, before outer
             // does. The outer length is therefore 10: the child's 6-byte header plus its 4
             // payload bytes.
             auto outer = BeginChunk(s, 1);
             WriteBytes(*BeginChunk(s, 2), {9, 8, 7, 6});
         },
         {0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 9, 8, 7, 6}},
        {"empty", [](IChunkOutputStream& s) { BeginChunk(s, 0x1234); }, {0x34, 0x12, 0, 0, 0, 0}},
        {"siblings and mixed payload",
         [](IChunkOutputStream& s) {
             {
                 auto a = BeginChunk(s, 1);
                 WriteBytes(*a, {0xAA});
                 // The dropped handle closes chunk 2 at once as an empty chunk, which makes chunk
                 // 1 the innermost again and lets the next raw byte through. Chunk 1 then holds 1
                 // + 6 + 1 = 8 bytes.
                 BeginChunk(s, 2);
                 WriteBytes(*a, {0xBB});
             }
             // Chunk 1 has closed with its block, so this one becomes its sibling. The value is
             // stored low byte first, 04 03 02 01.
             WriteValueChunk(s, 3, 0x01020304u);
         },
         {0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0xAA, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBB,
          0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}},
        {"float value", [](IChunkOutputStream& s) { WriteValueChunk(s, 7, 1.0f); },
         {0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F}},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        auto stream = MakeMemoryChunkOutputStream(bytes);
        c.write(*stream);
        EXPECT_EQ(bytes, c.expected) << c.name;
        EXPECT_FALSE(stream->HasError()) << c.name;
        EXPECT_EQ(stream->CurrentChunkLevel(), 0) << c.name;
    }
}

TEST(ChunkOutput, ReservedIdIsRefusedAndWritesNothing)
{
    Bytes bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    const uint32_t failures = FailureCount();
    EXPECT_EQ(stream->BeginChunkRaw(ChunkIdEnd), nullptr);
    EXPECT_FALSE(BeginChunk(*stream, ChunkIdEnd));
    // Both ways of starting a chunk report the misuse once. The error flag stays clear because the
    // stream itself is still usable.
    EXPECT_EQ(FailureCount(), failures + 2);
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(stream->HasError());
    EXPECT_EQ(stream->CurrentChunkLevel(), 0);
}

TEST(ChunkOutput, ClosingParentClosesOpenChildFirst)
{
    Bytes bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    // Raw pointers are used because handles would close the child before the parent, and that
    // order is what this test has to break.
    IOutputChunk* parent = stream->BeginChunkRaw(1);
    WriteBytes(*parent, {0xAA, 0xBB});
    IOutputChunk* child = stream->BeginChunkRaw(2);
    WriteBytes(*child, {1, 2, 3, 4});
    EXPECT_EQ(stream->CurrentChunkLevel(), 2);
    // The child must be finished first, or its length would stay unpatched and the parent's would
    // be wrong. The parent ends up with 2 raw bytes + 6 header bytes + 4 child bytes = 12 (0x0C).
    stream->EndChunkRaw(parent);
    EXPECT_EQ(stream->CurrentChunkLevel(), 0);
    const Bytes expected = {0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x02, 0x00,
                            0x04, 0x00, 0x00, 0x00, 1, 2, 3, 4};
    EXPECT_EQ(bytes, expected);
    // The child is closed already: writing to it is refused and ending it closes nothing.
    EXPECT_FALSE(WriteBytes(*child, {5}));
    stream->EndChunkRaw(child);
    EXPECT_EQ(bytes, expected);
    WriteValueChunk(*stream, 3, 0u);
    // The stream still works after the late calls on the closed child: a 6-byte header and a
    // 4-byte value are added.
    EXPECT_EQ(bytes.size(), expected.size() + 10);
}

TEST(ChunkOutput, OnlyTheInnermostChunkIsWritten)
{
    Bytes bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    auto parent = BeginChunk(*stream, 1);
    auto child = BeginChunk(*stream, 2);
    const uint32_t failures = FailureCount();
    EXPECT_FALSE(WriteBytes(*parent, {1}));
    EXPECT_EQ(FailureCount(), failures + 1);
    // Just the two 6-byte headers are there; the refused byte left no trace.
    EXPECT_EQ(bytes.size(), 12u);
    EXPECT_TRUE(WriteBytes(*child, {}));  // nothing to write is a success
    EXPECT_FALSE(stream->HasError());
}

TEST(ChunkOutput, StreamWithoutOwnerThrows)
{
    Bytes bytes;
    MemoryOutputByteStream out(bytes);
    // The stream lives on the stack with no shared_ptr owning it. Opening a chunk needs such an
    // owner, and the standard library reports its absence with std::bad_weak_ptr.
    ChunkOutputStreamStl stream(out);
    EXPECT_THROW(stream.BeginChunkRaw(1), std::bad_weak_ptr);
    // The exception comes before the header is written, so the output is untouched.
    EXPECT_TRUE(bytes.empty());

    // A well-formed empty chunk, so that the exception below cannot be blamed on the data.
    const Bytes one = {1, 0, 0, 0, 0, 0};
    MemoryInputByteStream in(one.data(), one.size());
    ChunkInputStreamStl input(in, 0);
    EXPECT_THROW(input.OpenChunkRaw(), std::bad_weak_ptr);
}

TEST(ChunkOutput, FailedLengthPatchIsAnError)
{
    AppendOnlyOutput sink;
    auto stream = MakeChunkOutputStreamStl(sink);
    {
        auto chunk = BeginChunk(*stream, 4);
        ASSERT_TRUE(chunk);
        EXPECT_TRUE(WriteBytes(*chunk, {1, 2}));
        // Header and payload were both appended in order, so nothing has failed yet. The error can
        // arise only when the handle closes and the length has to be written back.
        EXPECT_FALSE(stream->HasError());
    }
    // The length stayed 0 in the sink: that must not pass as a good save.
    EXPECT_TRUE(stream->HasError());
    // Once the error flag is set, no further chunk can be started.
    EXPECT_FALSE(BeginChunk(*stream, 5));

    // An empty chunk needs no patch and stays a success.
    AppendOnlyOutput sink2;
    auto stream2 = MakeChunkOutputStreamStl(sink2);
    BeginChunk(*stream2, 4);
    EXPECT_FALSE(stream2->HasError());
    EXPECT_EQ(sink2.bytes, (Bytes{4, 0, 0, 0, 0, 0}));
}

TEST(ChunkOutput, WriteFailureSetsErrorFlag)
{
    AppendOnlyOutput sink;
    // The sink is bad from the start, so even the header cannot be written and no chunk is handed
    // out.
    sink.good = false;
    auto stream = MakeChunkOutputStreamStl(sink);
    EXPECT_EQ(stream->BeginChunkRaw(1), nullptr);
    EXPECT_TRUE(stream->HasError());
}

TEST(ChunkOutput, MemoryStreamAppendsAfterExistingBytes)
{
    Bytes bytes = {0xEE, 0xEE};
    {
        auto stream = MakeMemoryChunkOutputStream(bytes);
        WriteBytes(*BeginChunk(*stream, 9), {1});
    }
    // The length has to be patched relative to the chunk's own header. That header begins at
    // offset 2, so the length sits at offsets 4 to 7, and the two old bytes survive.
    EXPECT_EQ(bytes, (Bytes{0xEE, 0xEE, 9, 0, 1, 0, 0, 0, 1}));
}

namespace {

// Offsets that other tests rely on: chunk 2 has its header at 6 and its payload at 12 to 21, chunk
// 3's header is at 22, chunk 1 ends at 28 with a length of 22, and chunk 4 fills 28 to 35.
Bytes NestedSample()
{
    // chunk 1 { chunk 2 [10 bytes], chunk 3 {} }, chunk 4 [01 02]
    Bytes bytes;
    auto stream = MakeMemoryChunkOutputStream(bytes);
    {
        // The block closes chunk 1 before chunk 4 is written; otherwise chunk 4 would become its
        // third child.
        auto one = BeginChunk(*stream, 1);
        WriteBytes(*BeginChunk(*stream, 2), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        BeginChunk(*stream, 3);
    }
    WriteBytes(*BeginChunk(*stream, 4), {1, 2});
    return bytes;
}

}  // namespace

TEST(ChunkInput, ReadsNestedChunksAndStopsAtEachLevel)
{
    const Bytes bytes = NestedSample();
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    // Starts at -1 so that the check below proves the peek filled it in.
    int32_t size = -1;
    EXPECT_EQ(stream->PeekNextChunk(&size), 1);
    EXPECT_EQ(size, 22);
    {
        auto one = OpenNextChunk(*stream);
        ASSERT_TRUE(one);
        EXPECT_EQ(one->Id(), 1);
        EXPECT_EQ(one->Size(), 22);
        {
            auto two = OpenNextChunk(*stream);
            ASSERT_TRUE(two);
            EXPECT_EQ(stream->CurrentChunkLevel(), 2);
            uint8_t buffer[100];
            // Asking for more than the payload gives what is there, 10 bytes. At the end of the
            // payload a further read gives 0, which is not an error.
            EXPECT_EQ(two->Read(buffer, 100), 10);
            EXPECT_EQ(buffer[9], 9);
            EXPECT_EQ(two->Read(buffer, 100), 0);
        }
        auto three = OpenNextChunk(*stream);
        ASSERT_TRUE(three);
        EXPECT_EQ(three->Size(), 0);
        // Chunk 3 has to be closed first. While it is open, the next call would look for a child
        // inside it instead of for its next sibling.
        three.reset();
        // Chunk 4 follows, but as a sibling of the parent.
        EXPECT_FALSE(OpenNextChunk(*stream));
        EXPECT_EQ(stream->CurrentChunkLevel(), 1);
    }
    // Possible only now that the block has closed chunk 1, which puts the stream back at the top
    // level.
    auto four = OpenNextChunk(*stream);
    ASSERT_TRUE(four);
    EXPECT_EQ(ReadAll(*four), (Bytes{1, 2}));
    four.reset();
    EXPECT_FALSE(OpenNextChunk(*stream));
    EXPECT_FALSE(stream->HasError());
}

TEST(ChunkInput, CloseSkipsUnreadPayloadAndOpenChildren)
{
    const Bytes bytes = NestedSample();
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    IInputChunk* one = stream->OpenChunkRaw();
    IInputChunk* two = stream->OpenChunkRaw();
    ASSERT_NE(two, nullptr);
    // Only 3 of the 10 bytes are read, so closing the parent has to skip the other 7 and the whole
    // of chunk 3, which was never opened.
    uint8_t b[3];
    EXPECT_EQ(two->Read(b, 3), 3);
    // Closing the parent closes the child first and leaves the stream after the parent.
    stream->CloseChunkRaw(one);
    EXPECT_EQ(stream->CurrentChunkLevel(), 0);
    EXPECT_EQ(stream->PeekNextChunk(nullptr), 4);
    EXPECT_EQ(two->Read(b, 3), -1);  // no longer open
    // Closing a chunk a second time must not move the stream, as the peek below confirms.
    stream->CloseChunkRaw(two);
    EXPECT_EQ(stream->PeekNextChunk(nullptr), 4);
    auto four = OpenNextChunk(*stream);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->Id(), 4);
}

TEST(ChunkInput, ReadingAParentWithAChildOpenIsRefused)
{
    const Bytes bytes = NestedSample();
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    auto one = OpenNextChunk(*stream);
    auto two = OpenNextChunk(*stream);
    uint8_t b[4];
    const uint32_t failures = FailureCount();
    EXPECT_EQ(one->Read(b, 4), -1);
    EXPECT_EQ(FailureCount(), failures + 1);
    EXPECT_EQ(two->Read(b, 4), 4);
    // The payload of chunk 2 begins with 0, so this shows that the refused read on the parent used
    // up none of the child's bytes.
    EXPECT_EQ(b[0], 0);
}

TEST(ChunkInput, ShortDataAtTheEndIsNotAnError)
{
    // None of these holds the six bytes of a header, so the level simply ends. The open is tried
    // twice to show that the answer does not change.
    const Bytes cases[] = {{}, {0x01}, {0x01, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x00, 0x00}};
    for (const Bytes& bytes : cases) {
        auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
        EXPECT_EQ(stream->PeekNextChunk(nullptr), ChunkIdEnd) << bytes.size();
        EXPECT_FALSE(OpenNextChunk(*stream)) << bytes.size();
        EXPECT_FALSE(OpenNextChunk(*stream)) << bytes.size();
        EXPECT_FALSE(stream->HasError()) << bytes.size();
    }
}

TEST(ChunkInput, DeviceFailureInTheMiddleIsAnError)
{
    Bytes bytes = NestedSample();
    {
        // Six header bytes are wanted but the device stops at 3 without reporting an end of data.
        // That is what separates this from the short input in the previous test.
        FailingInput in(bytes, 3);  // fails inside the first header
        auto stream = MakeChunkInputStreamStl(in);
        EXPECT_FALSE(OpenNextChunk(*stream));
        EXPECT_TRUE(stream->HasError());
    }
    {
        // The two headers take bytes 0 to 11, so both chunks open. The payload read needs bytes 12
        // to 21 and crosses 14.
        FailingInput in(bytes, 14);  // fails inside the payload of chunk 2
        auto stream = MakeChunkInputStreamStl(in);
        auto one = OpenNextChunk(*stream);
        auto two = OpenNextChunk(*stream);
        ASSERT_TRUE(two);
        uint8_t buffer[10];
        EXPECT_EQ(two->Read(buffer, 10), 0);
        EXPECT_TRUE(stream->HasError());
    }
}

TEST(ChunkInput, EndMarkerStopsTheLevelAndIsNotConsumed)
{
    // A well-formed empty chunk 1 follows the marker. It must stay out of reach, however often the
    // next chunk is asked for.
    const Bytes bytes = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    EXPECT_FALSE(OpenNextChunk(*stream));
    EXPECT_EQ(stream->PeekNextChunk(nullptr), ChunkIdEnd);
    EXPECT_FALSE(OpenNextChunk(*stream));
    EXPECT_FALSE(stream->HasError());
}

TEST(ChunkInput, LimitIsHonoured)
{
    // Chunk 1 with 10 bytes (ends at 16), then a header at 16 with fewer than 6 bytes left before 20.
    Bytes bytes = {1, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    {
        // The header at 16 would need bytes up to 22, beyond the limit of 20. Since it does not
        // fit, it ends the level without an error.
        auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size(), 20);
        EXPECT_TRUE(OpenNextChunk(*stream));
        EXPECT_EQ(stream->PeekNextChunk(nullptr), ChunkIdEnd);
        EXPECT_FALSE(OpenNextChunk(*stream));
        EXPECT_FALSE(stream->HasError());
        // The same bytes without a limit give both chunks, so it was the limit that stopped the
        // first stream.
        auto unlimited = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
        EXPECT_TRUE(OpenNextChunk(*unlimited));
        EXPECT_TRUE(OpenNextChunk(*unlimited));
    }
    {
        // The payload would end at 6 + 15 = 21, one byte past the limit. The buffer is 40 bytes
        // long, so the limit alone can be the reason for refusing it.
        Bytes longer = {1, 0, 15, 0, 0, 0};
        longer.resize(40);
        auto stream = MakeMemoryChunkInputStream(longer.data(), longer.size(), 20);
        EXPECT_FALSE(OpenNextChunk(*stream));
        EXPECT_TRUE(stream->HasError());
        EXPECT_EQ(stream->PeekNextChunk(nullptr), 1);  // the position was restored
    }
    {
        // An empty chunk whose header ends exactly at the limit is still inside it.
        const Bytes exact = {1, 0, 4, 0, 0, 0, 9, 9, 9, 9, 2, 0, 0, 0, 0, 0};
        // The first chunk ends at 10 and the second header takes bytes 10 to 15, ending exactly at
        // 16.
        auto stream = MakeMemoryChunkInputStream(exact.data(), exact.size(), 16);
        EXPECT_TRUE(OpenNextChunk(*stream));
        auto last = OpenNextChunk(*stream);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->Id(), 2);
        EXPECT_EQ(last->Size(), 0);
        last.reset();
        EXPECT_FALSE(OpenNextChunk(*stream));
        EXPECT_FALSE(stream->HasError());
    }
    {
        // The same header with a payload beyond the limit is corrupt, not the end of the level.
        const Bytes past = {1, 0, 4, 0, 0, 0, 9, 9, 9, 9, 2, 0, 3, 0, 0, 0, 1, 2, 3};
        // All 19 bytes exist, but the payload would run from 16 to 19, beyond the limit. The
        // header itself fits, so this counts as an error.
        auto stream = MakeMemoryChunkInputStream(past.data(), past.size(), 16);
        EXPECT_TRUE(OpenNextChunk(*stream));
        EXPECT_FALSE(OpenNextChunk(*stream));
        EXPECT_TRUE(stream->HasError());
    }
    {
        // Positions count from where the stream started.
        Bytes shifted = {0xEE, 0xEE, 0xEE, 1, 0, 14, 0, 0, 0};
        shifted.resize(40);
        MemoryInputByteStream in(shifted.data(), shifted.size());
        uint8_t skip[3];
        in.Read(skip, 3);
        // The stream starts at byte 3 and its chunk ends at byte 23, which is 20 when counted from
        // the start. Counting from the beginning of the input would refuse it.
        auto stream = MakeChunkInputStreamStl(in, 20);
        EXPECT_TRUE(OpenNextChunk(*stream));
    }
}

TEST(ChunkInput, CorruptHeadersAreRefused)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int depth;  // level at which the bad header sits
    };
    // FA FF FF FF is -6, which added to the 6-byte header would lead back to the same header. FF
    // FF FF 7F is the largest 32-bit signed value, so adding a position to it would overflow. In
    // "child past its parent" the child would end at 16 and the parent at 14, although the buffer
    // goes on to 18.
    const Case cases[] = {
        {"negative length", {1, 0, 0xFA, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0},
        {"most negative length", {1, 0, 0x00, 0x00, 0x00, 0x80, 0, 0}, 0},
        {"payload past the end", {1, 0, 5, 0, 0, 0, 1, 2}, 0},
        {"huge length", {1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, 0},
        {"child past its parent", {1, 0, 8, 0, 0, 0, 2, 0, 4, 0, 0, 0, 1, 2, 3, 4, 5, 6}, 1},
        {"negative child", {1, 0, 8, 0, 0, 0, 2, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 2}, 1},
    };
    for (const Case& c : cases) {
        auto stream = MakeMemoryChunkInputStream(c.bytes.data(), c.bytes.size());
        std::shared_ptr<IInputChunk> parent;
        if (c.depth == 1) {
            parent = OpenNextChunk(*stream);
            ASSERT_TRUE(parent) << c.name;
        }
        // The id can be peeked although the length is bad. It is kept to check that the failed
        // open put the stream back in front of the header.
        const uint16_t id = stream->PeekNextChunk(nullptr);
        EXPECT_FALSE(OpenNextChunk(*stream)) << c.name;
        EXPECT_TRUE(stream->HasError()) << c.name;
        // A refused chunk must not count as a level.
        EXPECT_EQ(stream->CurrentChunkLevel(), c.depth) << c.name;
        EXPECT_EQ(stream->PeekNextChunk(nullptr), id) << c.name << ": the header was consumed";
        if (parent) {
            // Refusing the child does not spoil the parent: all 8 of its bytes, the bad header
            // included, can still be read as raw payload.
            EXPECT_EQ(ReadAll(*parent).size(), 8u) << c.name;
            parent.reset();
            EXPECT_EQ(stream->CurrentChunkLevel(), 0) << c.name;
        }
    }
}

TEST(ChunkInput, RawBytesAfterTheChildrenEndTheLevel)
{
    // chunk 1 { chunk 2 [], 3 raw bytes }, chunk 4 []
    const Bytes bytes = {1, 0, 9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 4, 0, 0, 0, 0, 0};
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    {
        auto one = OpenNextChunk(*stream);
        EXPECT_TRUE(OpenNextChunk(*stream));
        // Three bytes are left in chunk 1, too few for a header, so its children end here without
        // an error.
        EXPECT_FALSE(OpenNextChunk(*stream));
        EXPECT_FALSE(stream->HasError());
    }
    // Closing chunk 1 skipped the three raw bytes, so the stream stands at the next header, at
    // offset 15.
    auto four = OpenNextChunk(*stream);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->Id(), 4);
}

TEST(ChunkInput, ReadClampsToThePayload)
{
    // The two trailing 9s lie outside the payload; a read that ignored the chunk's end would pick
    // them up.
    const Bytes bytes = {1, 0, 4, 0, 0, 0, 1, 2, 3, 4, 9, 9};
    auto stream = MakeMemoryChunkInputStream(bytes.data(), bytes.size());
    auto chunk = OpenNextChunk(*stream);
    uint8_t buffer[8] = {};
    EXPECT_EQ(chunk->Read(buffer, -5), 0);
    EXPECT_EQ(chunk->Read(buffer, 0), 0);
    EXPECT_EQ(chunk->Read(buffer, 3), 3);
    // Eight bytes are asked for and one is left. It goes to the front of the buffer, because each
    // read fills from the pointer it is given.
    EXPECT_EQ(chunk->Read(buffer, 8), 1);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(chunk->Read(buffer, 8), 0);
    EXPECT_FALSE(stream->HasError());
}

TEST(ChunkStreams, RoundTripThroughFilesAndStdStreams)
{
    // The process id keeps test runs going on at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("chunkstreams_test_" + std::to_string(::getpid()) + ".bin");
    {
        FileOutputByteStream file(path);
        ASSERT_TRUE(file.IsGood());
        auto stream = MakeChunkOutputStreamStl(file);
        {
            // The block must end before the file is closed, because closing outer writes its
            // length back into the file.
            auto outer = BeginChunk(*stream, 10);
            WriteValueChunk(*stream, 11, 42);
            WriteBytes(*BeginChunk(*stream, 12), {7, 7, 7});
        }
        EXPECT_FALSE(stream->HasError());
        EXPECT_TRUE(file.Close());
    }
    // The outer length is 19: 6 + 4 for the value chunk and 6 + 3 for the raw one.
    Bytes expected = {10, 0, 19, 0, 0, 0, 11, 0, 4, 0, 0, 0, 42, 0, 0, 0, 12, 0, 3, 0, 0, 0, 7, 7, 7};
    {
        FileInputByteStream file(path);
        ASSERT_TRUE(file.IsGood());
        EXPECT_EQ(file.Length(), static_cast<int64_t>(expected.size()));
        auto stream = MakeChunkInputStreamStl(file);
        auto outer = OpenNextChunk(*stream);
        ASSERT_TRUE(outer);
        EXPECT_EQ(outer->Size(), 19);
        auto value = OpenNextChunk(*stream);
        EXPECT_EQ(ReadAll(*value), (Bytes{42, 0, 0, 0}));
        // Without this, the next open would search inside chunk 11 instead of moving on to chunk
        // 12.
        value.reset();
        auto bytes = OpenNextChunk(*stream);
        EXPECT_EQ(ReadAll(*bytes), (Bytes{7, 7, 7}));
        bytes.reset();
        EXPECT_FALSE(OpenNextChunk(*stream));
        outer.reset();
        EXPECT_FALSE(OpenNextChunk(*stream));
        EXPECT_FALSE(stream->HasError());
    }
    std::filesystem::remove(path);

    std::stringstream text(std::ios::in | std::ios::out | std::ios::binary);
    {
        StdOutputByteStream out(text);
        auto stream = MakeChunkOutputStreamStl(out);
        // Declared after the stream, so it is destroyed first and its length is patched while the
        // stream still exists. The text is read only after the block.
        auto outer = BeginChunk(*stream, 10);
        WriteValueChunk(*stream, 11, 42);
        WriteBytes(*BeginChunk(*stream, 12), {7, 7, 7});
    }
    const std::string written = text.str();
    EXPECT_EQ(Bytes(written.begin(), written.end()), expected);
    // A payload announced past the end of a standard stream is refused too.
    std::istringstream truncated(written.substr(0, 20), std::ios::binary);
    StdInputByteStream in(truncated);
    auto stream = MakeChunkInputStreamStl(in);
    // The outer chunk claims bytes up to 25 and only 20 are there, so the open is refused already,
    // before a payload read.
    EXPECT_FALSE(OpenNextChunk(*stream));
    EXPECT_TRUE(stream->HasError());
}

TEST(ChunkStreams, FileThatCannotBeOpened)
{
    // The folder does not exist, so neither reading nor writing can open the file. The chunk
    // streams built on top hand out no chunks.
    FileInputByteStream missing("/nonexistent-dir/none.bin");
    EXPECT_FALSE(missing.IsGood());
    auto stream = MakeChunkInputStreamStl(missing);
    EXPECT_FALSE(OpenNextChunk(*stream));
    FileOutputByteStream unwritable("/nonexistent-dir/none.bin");
    EXPECT_FALSE(unwritable.IsGood());
    auto output = MakeChunkOutputStreamStl(unwritable);
    EXPECT_FALSE(BeginChunk(*output, 1));
    EXPECT_TRUE(output->HasError());
    EXPECT_FALSE(unwritable.Close());
}

TEST(PackBits, PacksLeastSignificantBitFirst)
{
    struct Case {
        std::vector<bool> bits;
        Bytes bytes;
    };
    const Case cases[] = {
        {{1, 0, 1, 1, 0, 0, 0, 0, 1, 1}, {0x0D, 0x03}},
        {{}, {}},
        {{1, 1, 1, 1, 1, 1, 1, 1}, {0xFF}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that PackBits replaces the old contents and does not append.
        // In the first case bits 0, 2 and 3 give 1 + 4 + 8 = 0x0D, and the two left over give
        // 0x03.
        Bytes packed = {0x55, 0x55, 0x55};
        EXPECT_EQ(PackBits(c.bits, packed), static_cast<int32_t>(c.bits.size()));
        EXPECT_EQ(packed, c.bytes);
        std::vector<bool> unpacked = {true};
        // The bit count has to be passed along, since two bytes could hold anything from 9 to 16
        // bits.
        EXPECT_TRUE(UnpackBits(packed, static_cast<int32_t>(c.bits.size()), unpacked));
        EXPECT_EQ(unpacked, c.bits);
    }
}

TEST(PackBits, UnpackRefusesCountsTheBytesCannotHold)
{
    std::vector<bool> bits = {true, false};
    // One byte holds 8 bits, so 9 are refused, and the output is emptied instead of keeping its
    // old two bits.
    EXPECT_FALSE(UnpackBits({0xFF}, 9, bits));
    EXPECT_TRUE(bits.empty());
    EXPECT_FALSE(UnpackBits({0xFF}, -1, bits));
    // Rounding this count up to whole bytes by adding 7 would overflow a 32-bit signed integer.
    EXPECT_FALSE(UnpackBits({}, INT32_MAX, bits));
    EXPECT_TRUE(UnpackBits({0xFF, 0x01}, 9, bits));
    EXPECT_EQ(bits.size(), 9u);
}

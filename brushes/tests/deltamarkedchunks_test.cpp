/*
 * Saves vertex flags through a stream whose chunks carry a marker interface, then checks the
 * stored bytes and loads them back through a plain memory stream. MarkedStream passes the work on
 * to an inner stream and wraps each chunk in a Marked. The wrapper is made in BeginChunkRaw and
 * deleted in EndChunkRaw, so every begin needs its end, and only chunks from this stream may be
 * handed back to it.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "brushes/guidesdelta.h"
#include "brushes/tests/deltatestio.h"
#include "nativetools/bitarrayencoding.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::Bytes;

// A chunk stream whose chunks ask for host bit arrays as bool vectors, as the host's operator-stack
// record stream does.
class MarkedStream final : public IChunkOutputStream {
public:
    explicit MarkedStream(std::vector<uint8_t>& bytes) : inner_(MakeMemoryChunkOutputStream(bytes)) {}
    int32_t CurrentChunkLevel() const override { return inner_->CurrentChunkLevel(); }
    bool HasError() const override { return inner_->HasError(); }
    IOutputChunk* BeginChunkRaw(uint16_t id) override
    {
        IOutputChunk* chunk = inner_->BeginChunkRaw(id);
        // A failed begin stays null, so the caller sees the failure.
        return chunk ? new Marked(chunk, this) : nullptr;
    }
    void EndChunkRaw(IOutputChunk* chunk) override
    {
        auto* marked = static_cast<Marked*>(chunk);
        inner_->EndChunkRaw(marked->inner);
        delete marked;
    }

private:
    struct Marked final : IOutputChunk, IHostElementSelectionWriteAsBoolVector {
        Marked(IOutputChunk* c, IChunkOutputStream* s) : inner(c), stream(s) {}
        uint16_t Id() const override { return inner->Id(); }
        // Gives the outer stream, so that chunks begun through it are wrapped and marked too.
        IChunkOutputStream* Stream() const override { return stream; }
        bool Write(const void* bytes, int32_t count) override { return inner->Write(bytes, count); }
        IOutputChunk* inner;
        IChunkOutputStream* stream;
    };
    std::shared_ptr<ChunkOutputStreamStl> inner_;
};

TEST(GuidesDeltaChunkForm, MarkedStreamsGetVertexFlagsAsANestedBoolVector)
{
    GuidesDelta delta;
    delta.SetInputVertexCount(10);
    delta.VertexFlags()[0] = true;
    delta.VertexFlags()[9] = true;
    std::vector<uint8_t> bytes;
    {
        MarkedStream stream(bytes);
        ASSERT_TRUE(delta.Save(stream));
    }
    // Ten flags take two bytes, lowest bit first: flag 0 is 0x01 in the first byte, and flag 9 is
    // bit 1 of the second, 0x02.
    const Bytes nested = Bytes().Chunk(0x2790, Bytes().Chunk(0x2790, Bytes().I32(10).U8(0x01).U8(0x02)));
    const auto found = std::search(bytes.begin(), bytes.end(), nested.data.begin(), nested.data.end());
    EXPECT_NE(found, bytes.end());
    GuidesDelta loaded;
    ASSERT_TRUE(Testing::LoadBytes(loaded, bytes));
    EXPECT_EQ(loaded.GetVertexFlags(), delta.GetVertexFlags());
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

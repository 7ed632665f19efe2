/*
 * Writes a flat run of chunks into a byte vector, each with a two-byte id, a four-byte payload
 * length and the payload. BeginChunkRaw reserves the header and returns a chunk whose Write
 * appends to the same vector; EndChunkRaw then fills in the length and deletes the chunk. open_
 * tracks the one chunk that may be open, so each has to be ended before the next begins.
 */
#include "standalone/operators/memorychunkstream.h"

#include <cstring>
#include <stdexcept>

#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Standalone::Operators {

namespace memorychunkstream_detail {

constexpr size_t kHeaderSize = 6;

class MemoryOutputChunk final : public Tavrin::IOutputChunk {
public:
    MemoryOutputChunk(uint16_t id, size_t payloadStart, MemoryChunkOutputStream& stream, std::vector<uint8_t>& data)
        : id_(id), payloadStart_(payloadStart), stream_(stream), data_(data)
    {
    }
    ~MemoryOutputChunk() = default;

    uint16_t Id() const override { return id_; }
    Tavrin::IChunkOutputStream* Stream() const override { TAVRIN_FAIL("Stream of a memory chunk"); }
    bool Write(const void* bytes, int32_t count) override
    {
        TAVRIN_CHECK_LOGIC(count >= 0);
        // Returning here lets a zero count come with a null pointer.
        if (count == 0)
            return true;
        const auto* first = static_cast<const uint8_t*>(bytes);
        // May reallocate the vector, so bytes must not point into it.
        data_.insert(data_.end(), first, first + count);
        written_ += count;
        return true;
    }

    size_t PayloadStart() const { return payloadStart_; }
    int32_t Written() const { return written_; }
    const MemoryChunkOutputStream* Owner() const { return &stream_; }

private:
    uint16_t id_;
    size_t payloadStart_;
    int32_t written_ = 0;
    MemoryChunkOutputStream& stream_;
    std::vector<uint8_t>& data_;
};

}  // namespace memorychunkstream_detail

int32_t MemoryChunkOutputStream::CurrentChunkLevel() const
{
    TAVRIN_FAIL("CurrentChunkLevel of a memory chunk stream");
}

Tavrin::IOutputChunk* MemoryChunkOutputStream::BeginChunkRaw(uint16_t id)
{
    using memorychunkstream_detail::kHeaderSize;
    TAVRIN_CHECK_LOGIC(open_ == nullptr, "A memory chunk stream keeps no nesting: chunk {} begun inside an open one", id);
    // The length bytes stay zero until EndChunkRaw knows the payload size.
    data_.resize(data_.size() + kHeaderSize, 0);
    const size_t payloadStart = data_.size();
    // Low byte first: id 0x1234 is stored as 0x34, 0x12.
    data_[payloadStart - kHeaderSize] = static_cast<uint8_t>(id & 0xFF);
    data_[payloadStart - kHeaderSize + 1] = static_cast<uint8_t>(id >> 8);
    open_ = new memorychunkstream_detail::MemoryOutputChunk(id, payloadStart, *this, data_);
    return open_;
}

void MemoryChunkOutputStream::EndChunkRaw(Tavrin::IOutputChunk* chunk)
{
    // Compared before anything is read through it: a chunk ended twice is gone already.
    TAVRIN_CHECK_LOGIC(chunk != nullptr && chunk == open_);
    // The cast holds because chunk equals open_, which BeginChunkRaw sets to a MemoryOutputChunk.
    auto* memoryChunk = static_cast<memorychunkstream_detail::MemoryOutputChunk*>(chunk);
    const uint32_t length = static_cast<uint32_t>(memoryChunk->Written());
    // Located afresh: the vector may have moved while the payload grew.
    uint8_t* header = data_.data() + memoryChunk->PayloadStart() - 4;
    // Low byte first: a length of 300 is stored as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<uint8_t>(length >> (8 * i));
    open_ = nullptr;
    delete memoryChunk;
}

namespace Helper {

std::shared_ptr<Tavrin::IChunkOutputStream> MakeChunkOutputStream(std::vector<uint8_t>& data)
{
    // Chunks are appended, so an empty start means the vector ends up holding this stream's output
    // and nothing else.
    TAVRIN_CHECK_LOGIC(data.empty());
    return std::make_shared<MemoryChunkOutputStream>(data);
}

}  // namespace Helper

}  // namespace Tavrin::Plugins::Kavrilon::Standalone::Operators

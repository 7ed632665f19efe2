#pragma once
// The host's ISave into memory, with its framing: each chunk is a 2-byte id, a 1-byte kind
// (bytes or chunks) and an 8-byte payload length, little-endian. A misuse (a chunk mixing bytes and
// chunks, EndChunk without BeginChunk) makes every later call fail.

#include <cstdint>
#include <vector>

#include "platform/max/scenefile/isave.h"

class ChunkWriter : public ISave {
public:
    ChunkWriter();
    ~ChunkWriter() override;

    void BeginChunk(USHORT id) override;
    void EndChunk() override;
    int CurChunkDepth() override { return static_cast<int>(open_.size()); }
    IOResult Write(const void* buffer, ULONG bytes, ULONG* written) override;

    // Writes fail once this many payload bytes have been written in total (tests of failed saves).
    void FailAfterBytes(uint64_t bytes) { failAfter_ = bytes; }
    // False after any failure; the bytes are then incomplete.
    bool Ok() const { return ok_ && open_.empty(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    struct Open {
        size_t header;
        bool hasBytes;
        bool hasChunks;
    };
    std::vector<uint8_t> bytes_;
    std::vector<Open> open_;
    uint64_t payloadWritten_ = 0;
    uint64_t failAfter_ = UINT64_MAX;
    bool ok_ = true;
};

constexpr size_t CHUNK_HEADER_SIZE = 11;
constexpr uint8_t CHUNK_KIND_BYTES = 0;
constexpr uint8_t CHUNK_KIND_CHUNKS = 1;

#include "platform/max/scenefile/chunkwriter.h"

#include <cstring>

namespace {
void PutLittleEndian(uint8_t* at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
}  // namespace

ChunkWriter::ChunkWriter() = default;
ChunkWriter::~ChunkWriter() = default;

void ChunkWriter::BeginChunk(USHORT id)
{
    if (!ok_)
        return;
    if (!open_.empty()) {
        if (open_.back().hasBytes) {
            ok_ = false;
            return;
        }
        open_.back().hasChunks = true;
    }
    const size_t header = bytes_.size();
    bytes_.resize(header + CHUNK_HEADER_SIZE, 0);
    PutLittleEndian(&bytes_[header], id, 2);
    open_.push_back({header, false, false});
}

void ChunkWriter::EndChunk()
{
    if (!ok_)
        return;
    if (open_.empty()) {
        ok_ = false;
        return;
    }
    const Open chunk = open_.back();
    open_.pop_back();
    bytes_[chunk.header + 2] = chunk.hasChunks ? CHUNK_KIND_CHUNKS : CHUNK_KIND_BYTES;
    PutLittleEndian(&bytes_[chunk.header + 3], bytes_.size() - chunk.header - CHUNK_HEADER_SIZE, 8);
}

IOResult ChunkWriter::Write(const void* buffer, ULONG bytes, ULONG* written)
{
    if (written)
        *written = 0;
    if (!ok_ || open_.empty() || open_.back().hasChunks) {
        ok_ = false;
        return IO_ERROR;
    }
    if (payloadWritten_ + bytes > failAfter_) {
        ok_ = false;
        return IO_ERROR;
    }
    open_.back().hasBytes = true;
    const auto* from = static_cast<const uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), from, from + bytes);
    payloadWritten_ += bytes;
    if (written)
        *written = bytes;
    return IO_OK;
}

/*
 * Parses chunk framing into a tree, calling itself on the body of each chunk that holds others. A
 * header is a 2-byte id, a kind byte and an 8-byte length, little-endian, and the length counts
 * the body alone.
 */
#include "platform/max/testing/savedchunks.h"

#include "platform/max/scenefile/chunkwriter.h"

namespace {

uint64_t ReadLittleEndian(std::span<const uint8_t> bytes, size_t at, int size)
{
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint64_t(bytes[at + static_cast<size_t>(i)]) << (8 * i);
    return value;
}

}  // namespace

bool ReadSavedChunks(std::span<const uint8_t> bytes, std::vector<SavedChunk>& chunks)
{
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < CHUNK_HEADER_SIZE)
            return false;
        SavedChunk chunk;
        chunk.id = static_cast<USHORT>(ReadLittleEndian(bytes, at, 2));
        const uint8_t kind = bytes[at + 2];
        const uint64_t length = ReadLittleEndian(bytes, at + 3, 8);
        at += CHUNK_HEADER_SIZE;
        // Compared with the bytes left, not as at + length, so a huge length cannot wrap round; it
        // also makes the narrowing to size_t below lossless.
        if (length > bytes.size() - at || (kind != CHUNK_KIND_BYTES && kind != CHUNK_KIND_CHUNKS))
            return false;
        const std::span<const uint8_t> body = bytes.subspan(at, static_cast<size_t>(length));
        chunk.hasChunks = kind == CHUNK_KIND_CHUNKS;
        if (chunk.hasChunks) {
            // A damaged child ends the read before its parent is stored; siblings read earlier
            // stay in chunks.
            if (!ReadSavedChunks(body, chunk.children))
                return false;
        } else {
            chunk.payload.assign(body.begin(), body.end());
        }
        chunks.push_back(std::move(chunk));
        at += static_cast<size_t>(length);
    }
    return true;
}

#pragma once
// Walks arbitrary bytes as a chunk tree through every reading path and checks the reader's
// invariants. Shared by the fuzz target and the regression test over its corpus.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nativetools/chunkstreams.h"
#include "nativetools/persistent.h"

namespace Tavrin::Fuzz {

namespace Detail {

constexpr uint32_t kWalkPersistentId = 0x46555A5A;
constexpr int kMaxDepth = 24;

// Accepts any chunk it reads completely; chunk 0x7777 is refused.
class WalkObject final : public IPersistent {
public:
    uint32_t GetPersistentId() const override { return kWalkPersistentId; }
    bool SaveContents(IChunkOutputStream&) const override { return true; }
    bool LoadChunk(IInputChunk& chunk) override
    {
        uint8_t buffer[16];
        while (chunk.Read(buffer, sizeof(buffer)) > 0) {
        }
        return chunk.Id() != 0x7777;
    }
    static std::shared_ptr<IPersistent> Make() { return std::make_shared<WalkObject>(); }
};

inline void RegisterWalkObject()
{
    static const bool registered = IPersistent::Register(kWalkPersistentId, &WalkObject::Make);
    (void)registered;
}

struct Walk {
    IChunkInputStream& stream;
    size_t dataSize;
    size_t opened = 0;
    bool ok = true;

    void Fail() { ok = false; }

    void Level(int depth)
    {
        while (ok) {
            int32_t peekedSize = -1;
            const uint16_t peeked = stream.PeekNextChunk(&peekedSize);
            auto chunk = OpenNextChunk(stream);
            if (!chunk)
                return;
            // Every chunk takes at least its six header bytes: more openings than that is re-reading.
            if (++opened > dataSize / 6 + 1)
                return Fail();
            if (chunk->Id() != peeked || chunk->Size() != peekedSize || chunk->Size() < 0 || chunk->Id() == ChunkIdEnd)
                return Fail();
            if (stream.CurrentChunkLevel() != depth + 1)
                return Fail();
            if ((chunk->Id() & 1) != 0 && depth < kMaxDepth) {
                Level(depth + 1);
            } else {
                int64_t total = 0;
                uint8_t buffer[64];
                for (int32_t want = 1;; want = want * 3 % 61 + 1) {
                    const int32_t n = chunk->Read(buffer, want);
                    if (n < 0 || n > want)
                        return Fail();
                    if (n == 0)
                        break;
                    total += n;
                }
                if (total > chunk->Size() || (total != chunk->Size() && !stream.HasError()))
                    return Fail();
            }
            if (stream.CurrentChunkLevel() != depth + 1)
                return Fail();
        }
    }
};

}  // namespace Detail

// False when the reader broke one of its invariants on these bytes.
inline bool WalkChunkBytes(const uint8_t* data, size_t size)
{
    if (size == 0)
        return true;
    Detail::RegisterWalkObject();
    // The first byte picks a limit, so that limited streams are explored too.
    const int32_t limit = (data[0] & 1) != 0 ? (data[0] >> 1) * 3 : 0;
    ++data;
    --size;

    {
        auto stream = MakeMemoryChunkInputStream(data, size, limit);
        Detail::Walk walk{*stream, size};
        walk.Level(0);
        if (!walk.ok || stream->CurrentChunkLevel() != 0)
            return false;
    }
    {
        auto stream = MakeMemoryChunkInputStream(data, size, limit);
        IPersistent::Create(*stream);
        if (stream->CurrentChunkLevel() != 0)
            return false;
    }
    {
        auto stream = MakeMemoryChunkInputStream(data, size, limit);
        if (auto chunk = OpenNextChunk(*stream)) {
            std::vector<std::shared_ptr<IPersistent>> objects;
            LoadPersistentArray(*chunk, objects);
            if (objects.size() * 10 > size)
                return false;
            std::vector<uint8_t> bytes(static_cast<size_t>(chunk->Size()));
            const int32_t n = chunk->Read(bytes.data(), chunk->Size());
            std::vector<bool> bits;
            if (n > 4)
                UnpackBits(bytes, static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)), bits);
        }
        if (stream->CurrentChunkLevel() != 0)
            return false;
    }
    return true;
}

}  // namespace Tavrin::Fuzz

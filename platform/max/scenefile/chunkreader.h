#pragma once
// The host's ILoad over bytes in the writer's framing. Every header is checked against its
// enclosing chunk, so a truncated or corrupt input fails with IO_ERROR and never reads past its end.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/max/scenefile/iload.h"

class ChunkReader : public ILoad {
public:
    explicit ChunkReader(std::span<const uint8_t> bytes);
    ~ChunkReader() override;

    IOResult OpenChunk() override;
    IOResult CloseChunk() override;
    USHORT CurChunkID() override;
    uint64_t CurChunkLength() override;
    int CurChunkDepth() override { return static_cast<int>(open_.size()); }
    USHORT PeekNextChunkID() override;
    IOResult Read(void* buffer, ULONG bytes, ULONG* read) override;
    uint64_t CurChunkRemaining() override;
    uint64_t EnclosingChunkRemaining() override;
    void RegisterPostLoadCallback(PostLoadCallback* callback) override;

    // Runs the registered callbacks by priority (stable for equal ones), then forgets them.
    void RunPostLoadCallbacks();
    // Frees the callbacks without running them (a failed load): a callback frees itself only when
    // it runs. A reader going away drops those it still holds.
    void DropPostLoadCallbacks();

private:
    struct Open {
        USHORT id;
        uint8_t kind;
        uint64_t begin;
        uint64_t end;
    };
    struct Header {
        USHORT id;
        uint8_t kind;
        uint64_t length;
    };
    uint64_t LevelEnd() const;
    bool ReadHeader(uint64_t at, Header& header) const;

    std::span<const uint8_t> bytes_;
    uint64_t position_ = 0;
    std::vector<Open> open_;
    std::vector<PostLoadCallback*> callbacks_;
};

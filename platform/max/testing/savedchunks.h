#pragma once
// A test's view of what an object saved: the chunks written into a ChunkWriter, each with its id
// and either its payload bytes or its sub-chunks, read back from the writer's framing.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/max/values/maxtypes.h"

struct SavedChunk {
    USHORT id = 0;
    bool hasChunks = false;
    std::vector<uint8_t> payload;
    std::vector<SavedChunk> children;
};

// The top-level chunks of the bytes; false when the framing is damaged (what was read stays).
bool ReadSavedChunks(std::span<const uint8_t> bytes, std::vector<SavedChunk>& chunks);

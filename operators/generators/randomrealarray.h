#pragma once
// A table of random floats in [0, 1) in chunks of a fixed size, so that an element (a root, a vertex,
// a face, a clump, a strand group) looks its numbers up by index instead of consuming a stream; the
// numbers of an element then stay put when other elements come or go.

#include <cstdint>
#include <vector>

#include "nativetools/random.h"

namespace Tavrin::Plugins::Kavrilon {

class RandomRealArray {
public:
    RandomRealArray() = default;

    // Refills the table with count x chunkSize values from the key's stream, unless it already holds
    // exactly count values of that chunk size and seed (so chunk size 1 tables are kept while the
    // count and seed stay, and larger chunks are always refilled, with the same values).
    void Reset(const RandomKey& key, int32_t count, int32_t chunkSize);
    // 0 for an empty table or a negative chunk; indices past the end wrap around.
    float GetNumber(int32_t chunk, int32_t indexWithinChunk) const;

    int32_t GetChunkSize() const { return chunkSize; }
    int32_t GetSeedTag() const { return seedTag; }
    int32_t GetSize() const { return static_cast<int32_t>(data_.size()); }

    // The process-wide strand-group colour table: 30 chunks of 3 values.
    static const RandomRealArray& GetGroupColorTable();

private:
    int32_t chunkSize = -1;
    int32_t seedTag = -1;
    std::vector<float> data_;
};

}  // namespace Tavrin::Plugins::Kavrilon

#pragma once
// A table of random floats in [0, 1) in chunks of a fixed size, so that an element (a root, a vertex,
// a face, a clump, a strand group) looks its numbers up by index instead of consuming a stream; the
// numbers of an element then stay put when other elements come or go.
//
// Value i of a table is word i of its key's stream, whatever the table's length, so a table can be
// defined long and drawn only as far as it is read: a length taken from a requested count must not
// cost memory for numbers nobody reads.

#include <cstdint>
#include <optional>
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
    // The table Reset makes, kept by the same rule, with no value drawn yet.
    void ResetDeferred(const RandomKey& key, int32_t count, int32_t chunkSize);
    // Draws the values of the first chunks that are not drawn yet (at most all of them).
    void Prepare(int32_t chunks);
    // 0 for an empty table or a negative chunk; indices past the end wrap around. A value not drawn
    // yet is a failed check and reads 0.
    float GetNumber(int32_t chunk, int32_t indexWithinChunk) const;

    int32_t GetChunkSize() const { return chunkSize; }
    int32_t GetSeedTag() const { return seedTag; }
    int32_t GetSize() const { return static_cast<int32_t>(size_); }
    // Values drawn so far.
    int32_t GetDrawnCount() const { return static_cast<int32_t>(data_.size()); }

    // The process-wide strand-group colour table: 30 chunks of 3 values.
    static const RandomRealArray& GetGroupColorTable();

private:
    int32_t chunkSize = -1;
    int32_t seedTag = -1;
    uint64_t size_ = 0;
    std::vector<float> data_;
    std::optional<RandomGenerator> stream_;  // at the first value not drawn
};

}  // namespace Tavrin::Plugins::Kavrilon

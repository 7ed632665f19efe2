#include "operators/generators/randomrealarray.h"

#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon {

void RandomRealArray::Reset(const RandomKey& key, int32_t count, int32_t newChunkSize)
{
    if (count < 0 || newChunkSize < 1) {
        TAVRIN_CHECK(count >= 0 && newChunkSize >= 1, "count {} chunk size {}", count, newChunkSize);
        return;
    }
    const int32_t newSeedTag = key.GetSeed();
    if (static_cast<int64_t>(data_.size()) == count && chunkSize == newChunkSize && seedTag == newSeedTag)
        return;
    RandomGenerator generator(key, 0u);
    data_.resize(static_cast<size_t>(count) * static_cast<size_t>(newChunkSize));
    for (float& value : data_) {
        // Words scaled by 2^-32 in double precision, so the largest words do not round up to 1.
        const float f = static_cast<float>(static_cast<double>(generator.Next()) * (1.0 / 4294967296.0));
        value = f < 1.0f ? f : 0x1.fffffep-1f;
    }
    chunkSize = newChunkSize;
    seedTag = newSeedTag;
}

float RandomRealArray::GetNumber(int32_t chunk, int32_t indexWithinChunk) const
{
    if (data_.empty() || chunk < 0)
        return 0.0f;
    TAVRIN_CHECK_RANGE(indexWithinChunk >= 0);
    uint64_t i = static_cast<uint64_t>(chunk) * static_cast<uint64_t>(chunkSize) + static_cast<uint64_t>(indexWithinChunk);
    if (i >= data_.size())
        i %= data_.size();
    return data_[i];
}

const RandomRealArray& RandomRealArray::GetGroupColorTable()
{
    static const RandomRealArray table = [] {
        RandomRealArray t;
        t.Reset(RandomKey(4, 0, 0, 1), 30, 3);
        return t;
    }();
    return table;
}

}  // namespace Tavrin::Plugins::Kavrilon

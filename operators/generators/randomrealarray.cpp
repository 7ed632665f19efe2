/*
 * Holds a table of random floats that is defined in one step and filled in another. ResetDeferred
 * sets the length, chunk size and seed and puts the stream at its start; Prepare then draws values
 * up to the chunk asked for and can be called again to go further. A chunk has to be prepared
 * before GetNumber reads it; Reset does both steps at once.
 */
#include "operators/generators/randomrealarray.h"

#include <algorithm>

#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon {

void RandomRealArray::Reset(const RandomKey& key, int32_t count, int32_t newChunkSize)
{
    ResetDeferred(key, count, newChunkSize);
    if (chunkSize == newChunkSize)
        Prepare(count);
}

void RandomRealArray::ResetDeferred(const RandomKey& key, int32_t count, int32_t newChunkSize)
{
    if (count < 0 || newChunkSize < 1) {
        TAVRIN_CHECK(count >= 0 && newChunkSize >= 1, "count {} chunk size {}", count, newChunkSize);
        return;
    }
    const int32_t newSeedTag = key.GetSeed();
    // The kept table must also be long enough: a value count that merely equals the new chunk
    // count (chunk size 2 and up) is too short.
    const uint64_t newSize = static_cast<uint64_t>(count) * static_cast<uint64_t>(newChunkSize);
    if (size_ == static_cast<uint64_t>(count) && size_ == newSize && chunkSize == newChunkSize && seedTag == newSeedTag)
        return;
    data_ = std::vector<float>();
    stream_.emplace(key, 0u);
    size_ = newSize;
    chunkSize = newChunkSize;
    seedTag = newSeedTag;
}

void RandomRealArray::Prepare(int32_t chunks)
{
    if (chunks <= 0 || chunkSize < 1 || !stream_)
        return;
    const uint64_t wanted = std::min(size_, static_cast<uint64_t>(chunks) * static_cast<uint64_t>(chunkSize));
    if (wanted <= data_.size())
        return;
    // The stream stands just after the last value drawn, so the loop carries on from here and
    // value i stays word i.
    const size_t drawn = data_.size();
    data_.reserve(static_cast<size_t>(wanted));
    data_.resize(static_cast<size_t>(wanted));
    for (size_t i = drawn; i < data_.size(); ++i) {
        // Words scaled by 2^-32 in double precision, so the largest words do not round up to 1.
        const float f = static_cast<float>(static_cast<double>(stream_->Next()) * (1.0 / 4294967296.0));
        // The narrowing to float can still round up: 4294967295 / 2^32 becomes 1.0f, and the
        // largest float below 1 takes its place.
        data_[i] = f < 1.0f ? f : 0x1.fffffep-1f;
    }
}

float RandomRealArray::GetNumber(int32_t chunk, int32_t indexWithinChunk) const
{
    if (size_ == 0 || chunk < 0)
        return 0.0f;
    TAVRIN_CHECK_RANGE(indexWithinChunk >= 0);
    uint64_t i = static_cast<uint64_t>(chunk) * static_cast<uint64_t>(chunkSize) + static_cast<uint64_t>(indexWithinChunk);
    // In a table of 90 values with chunk size 3, chunk 30 and index 1 give 91, which wraps to 1.
    if (i >= size_)
        i %= size_;
    if (!TAVRIN_CHECK(i < data_.size(), "random value {} of {} is not drawn ({} are)", i, size_, data_.size()))
        return 0.0f;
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

#pragma once
// The stored form of a host bit array: int32 bit count, then ceil(count / 32) uint32 words,
// little-endian, bit i in word i / 32 at bit i mod 32. Records written by the host and read without
// it (or the other way round) share this one encoding.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrin {

void EncodeBitArray(const std::vector<bool>& bits, std::vector<uint8_t>& out);
// Reads from data[0 .. size); false (bits unchanged) when the count is negative or the words do not
// fit. consumed receives the bytes taken.
bool DecodeBitArray(const uint8_t* data, size_t size, std::vector<bool>& bits, size_t* consumed = nullptr);

}  // namespace Tavrin

namespace Tavrin::Plugins {

// Marks an output chunk that wants host bit arrays written as packed bool vectors instead of the
// host's own encoding.
class IHostElementSelectionWriteAsBoolVector {
public:
    virtual ~IHostElementSelectionWriteAsBoolVector() = default;
};

}  // namespace Tavrin::Plugins

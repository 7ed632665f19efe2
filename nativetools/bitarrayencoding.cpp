/*
 * Converts bit vectors to and from a counted run of little-endian words; encoding appends to the
 * caller's buffer, and decoding checks the count against the bytes at hand before it allocates.
 */
#include "nativetools/bitarrayencoding.h"

#include <cstring>

namespace Tavrin {

void EncodeBitArray(const std::vector<bool>& bits, std::vector<uint8_t>& out)
{
    const int32_t count = static_cast<int32_t>(bits.size());
    const size_t start = out.size();
    // Rounded up to whole words: 33 bits give 2 words, so 4 + 8 = 12 bytes are appended.
    const size_t words = (bits.size() + 31) / 32;
    out.resize(start + 4 + words * 4, 0);
    for (int i = 0; i < 4; ++i)
        out[start + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i));
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            out[start + 4 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

bool DecodeBitArray(const uint8_t* data, size_t size, std::vector<bool>& bits, size_t* consumed)
{
    if (size < 4)
        return false;
    uint32_t raw = 0;
    for (int i = 0; i < 4; ++i)
        raw |= static_cast<uint32_t>(data[i]) << (8 * i);
    const int32_t count = static_cast<int32_t>(raw);
    if (count < 0)
        return false;
    const uint64_t bytes = (static_cast<uint64_t>(count) + 31) / 32 * 4;
    if (bytes > size - 4)
        return false;
    std::vector<bool> decoded(static_cast<size_t>(count));
    for (size_t i = 0; i < decoded.size(); ++i)
        decoded[i] = (data[4 + i / 8] >> (i % 8)) & 1u;
    // Swapped in only once everything has been read, so a refusal above leaves the caller's vector
    // as it was.
    bits.swap(decoded);
    if (consumed)
        *consumed = 4 + static_cast<size_t>(bytes);
    return true;
}

}  // namespace Tavrin

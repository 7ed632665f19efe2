/*
 * Packs bits into 32-bit words, with bit i in word i / 32 at position i % 32. Operations that
 * could leave bits set past size_ in the last word finish with TrimTail, which lets NumberSet
 * count whole words. An index out of range reads as 0 and is ignored by Set and Clear. Save and
 * Load go through a vector<bool> and the shared encoding, and Load replaces the array only once
 * the whole input has decoded.
 */
#include "platform/max/values/bitarray.h"

#include <bit>
#include <cstring>
#include <vector>

#include "nativetools/bitarrayencoding.h"

#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

void BitArray::SetSize(int size, int keep)
{
    if (size < 0)
        size = 0;
    if (!keep)
        words_.clear();
    // Rounds up: 33 bits take (33 + 31) / 32 = 2 words. Words kept from before hold their bits,
    // and added ones start at 0.
    words_.resize((static_cast<size_t>(size) + 31) / 32, 0u);
    size_ = size;
    TrimTail();
}

void BitArray::Set(int i)
{
    if (i >= 0 && i < size_)
        words_[static_cast<size_t>(i) / 32] |= 1u << (i % 32);
}

void BitArray::Set(int i, int value)
{
    if (value)
        Set(i);
    else
        Clear(i);
}

void BitArray::Clear(int i)
{
    if (i >= 0 && i < size_)
        words_[static_cast<size_t>(i) / 32] &= ~(1u << (i % 32));
}

void BitArray::SetAll()
{
    for (uint32_t& word : words_)
        word = ~0u;
    TrimTail();
}

void BitArray::ClearAll()
{
    for (uint32_t& word : words_)
        word = 0u;
}

int BitArray::operator[](int i) const
{
    if (i < 0 || i >= size_)
        return 0;
    return (words_[static_cast<size_t>(i) / 32] >> (i % 32)) & 1u;
}

int BitArray::NumberSet() const
{
    int count = 0;
    for (uint32_t word : words_)
        count += std::popcount(word);
    return count;
}

BitArray& BitArray::operator|=(const BitArray& other)
{
    for (size_t w = 0; w < words_.size() && w < other.words_.size(); ++w)
        words_[w] |= other.words_[w];
    TrimTail();
    return *this;
}

BitArray& BitArray::operator&=(const BitArray& other)
{
    // Words that other lacks count as 0, so bits beyond its end are cleared, whereas |= and ^=
    // leave such bits as they are.
    for (size_t w = 0; w < words_.size(); ++w)
        words_[w] &= w < other.words_.size() ? other.words_[w] : 0u;
    return *this;
}

BitArray& BitArray::operator^=(const BitArray& other)
{
    for (size_t w = 0; w < words_.size() && w < other.words_.size(); ++w)
        words_[w] ^= other.words_[w];
    TrimTail();
    return *this;
}

BitArray BitArray::operator~() const
{
    BitArray result = *this;
    for (uint32_t& word : result.words_)
        word = ~word;
    result.TrimTail();
    return result;
}

// With size_ 35, 35 % 32 is 3 and the mask is (1 << 3) - 1 = 7, which keeps bits 32 to 34. A size
// that is a multiple of 32 fills its last word, so nothing is cut.
void BitArray::TrimTail()
{
    // Bits past the size stay clear so NumberSet and == need no masking.
    if (size_ % 32 != 0 && !words_.empty())
        words_.back() &= (1u << (size_ % 32)) - 1u;
}

// The encoding is the one host-free readers of guide edit records share.
int BitArray::Save(ISave* save) const
{
    std::vector<bool> bits(static_cast<size_t>(size_));
    for (int i = 0; i < size_; ++i)
        bits[static_cast<size_t>(i)] = (*this)[i] != 0;
    std::vector<uint8_t> bytes;
    Tavrin::EncodeBitArray(bits, bytes);
    ULONG written = 0;
    return save->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written) == IO_OK ? IO_OK : IO_ERROR;
}

int BitArray::Load(ILoad* load)
{
    ULONG read = 0;
    int32_t size = 0;
    if (load->Read(&size, sizeof(size), &read) != IO_OK || size < 0)
        return IO_ERROR;
    // The count must fit in what the chunk still holds before anything is allocated.
    const uint64_t bytes = (static_cast<uint64_t>(size) + 31) / 32 * 4;
    if (bytes > load->CurChunkRemaining())
        return IO_ERROR;
    // The decoder takes the count and the words as one buffer, so the count already read is put
    // back in front. A size of 40 gives 8 bytes of words and a buffer of 12.
    std::vector<uint8_t> encoded(4 + static_cast<size_t>(bytes));
    std::memcpy(encoded.data(), &size, sizeof(size));
    if (bytes > 0 && load->Read(encoded.data() + 4, static_cast<ULONG>(bytes), &read) != IO_OK)
        return IO_ERROR;
    std::vector<bool> bits;
    if (!Tavrin::DecodeBitArray(encoded.data(), encoded.size(), bits))
        return IO_ERROR;
    BitArray loaded(size);
    for (int i = 0; i < size; ++i)
        if (bits[static_cast<size_t>(i)])
            loaded.Set(i);
    loaded.TrimTail();
    *this = std::move(loaded);
    return IO_OK;
}

#pragma once
// A sized array of bits. Reads outside the size answer false; writes outside it are ignored.

#include <cstdint>
#include <vector>

#include "platform/max/values/maxtypes.h"

class ISave;
class ILoad;

class BitArray {
public:
    BitArray() = default;
    explicit BitArray(int size) { SetSize(size); }

    int GetSize() const { return size_; }
    // With keep, the bits below the smaller size survive; new bits are clear.
    void SetSize(int size, int keep = 0);
    void Set(int i);
    void Set(int i, int value);
    void Clear(int i);
    void SetAll();
    void ClearAll();
    int operator[](int i) const;
    int NumberSet() const;
    bool IsEmpty() const { return NumberSet() == 0; }
    bool AnyBitSet() const { return NumberSet() != 0; }

    BitArray& operator|=(const BitArray& other);
    BitArray& operator&=(const BitArray& other);
    BitArray& operator^=(const BitArray& other);
    BitArray operator~() const;
    friend bool operator==(const BitArray& a, const BitArray& b) { return a.size_ == b.size_ && a.words_ == b.words_; }

    // Chunk payload: the size (int32) then the words (uint32 each, little-endian).
    int Save(ISave* save) const;
    int Load(ILoad* load);

private:
    void TrimTail();

    int size_ = 0;
    std::vector<uint32_t> words_;
};

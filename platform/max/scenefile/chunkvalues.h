#pragma once
// Plain values written and read as their bytes inside a chunk, and element counts checked against
// what the chunk still holds, so that a damaged count is refused before anything is allocated on it.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

template <class T>
bool WriteChunkValue(ISave& save, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    ULONG written = 0;
    return save.Write(&value, sizeof(T), &written) == IO_OK;
}

template <class T>
bool ReadChunkValue(ILoad& load, T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    ULONG read = 0;
    return load.Read(&value, sizeof(T), &read) == IO_OK;
}

// A count of items of itemBytes each: false when it cannot be read, is negative, or claims more
// than the rest of the chunk.
template <class Count>
bool ReadChunkCount(ILoad& load, Count& count, uint64_t itemBytes)
{
    static_assert(std::is_integral_v<Count> && sizeof(Count) <= 4, "the product must fit in 64 bits");
    if (!ReadChunkValue(load, count))
        return false;
    if constexpr (std::is_signed_v<Count>)
        if (count < 0)
            return false;
    return static_cast<uint64_t>(count) * itemBytes <= load.CurChunkRemaining();
}

// Writes values one after another and remembers whether any write failed.
class ChunkValueWriter {
public:
    explicit ChunkValueWriter(ISave& save) : save_(save) {}
    template <class T>
    void Put(const T& value)
    {
        ok = WriteChunkValue(save_, value) && ok;
    }
    void Bytes(const void* data, size_t n)
    {
        ULONG written = 0;
        if (n && save_.Write(data, static_cast<ULONG>(n), &written) != IO_OK)
            ok = false;
    }
    // The element count (32 bits), then the elements.
    template <class T>
    void Array(const std::vector<T>& values)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        Put(uint32_t(values.size()));
        Bytes(values.data(), values.size() * sizeof(T));
    }
    bool ok = true;

private:
    ISave& save_;
};

class ChunkValueReader {
public:
    explicit ChunkValueReader(ILoad& load) : load_(load) {}
    template <class T>
    bool Get(T& value)
    {
        return ReadChunkValue(load_, value);
    }
    bool Bytes(void* data, size_t n)
    {
        ULONG read = 0;
        return n == 0 || load_.Read(data, static_cast<ULONG>(n), &read) == IO_OK;
    }
    template <class N>
    bool Count(N& count, uint64_t itemBytes)
    {
        return ReadChunkCount(load_, count, itemBytes);
    }
    template <class T>
    bool Array(std::vector<T>& values)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        uint32_t count = 0;
        if (!Count(count, sizeof(T)))
            return false;
        values.resize(count);
        return Bytes(values.data(), count * sizeof(T));
    }

private:
    ILoad& load_;
};

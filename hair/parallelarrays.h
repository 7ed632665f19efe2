#pragma once
// Whole-array copies and fills split over the parallel loop, and record arrays that grow without a
// serial fill, so the large arrays of a hair are written (and first touched) by the workers. Every
// element ends up with the same bytes as a serial copy or fill would give it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "nativetools/parallel.h"
#include "nativetools/uninitialized.h"

namespace Tavrin::Plugins::Kavrilon {

// Below this many bytes the loop costs more than the copy.
constexpr size_t kParallelArrayBytes = size_t(1) << 18;
constexpr size_t kParallelArrayChunkBytes = size_t(1) << 16;

// Runs body(begin, end) over chunks of an array of count elements; serially for small arrays.
template <class Body>
void ForArrayChunks(size_t count, size_t elementBytes, Body&& body)
{
    const size_t perChunk = std::max<size_t>(kParallelArrayChunkBytes / std::max<size_t>(elementBytes, 1), 1);
    if (count * elementBytes < kParallelArrayBytes) {
        body(size_t(0), count);
        return;
    }
    const size_t chunks = (count + perChunk - 1) / perChunk;
    ParallelFor(static_cast<uint32_t>(chunks), [&](uint32_t first, uint32_t last) {
        body(static_cast<size_t>(first) * perChunk, std::min(count, static_cast<size_t>(last) * perChunk));
    });
}

template <class T>
void ParallelCopy(const T* source, size_t count, T* target)
{
    static_assert(std::is_trivially_copyable_v<T>);
    ForArrayChunks(count, sizeof(T), [&](size_t begin, size_t end) { std::copy(source + begin, source + end, target + begin); });
}

template <class T>
void ParallelFill(T* target, size_t count, const T& value)
{
    ForArrayChunks(count, sizeof(T), [&](size_t begin, size_t end) { std::fill(target + begin, target + end, value); });
}

// Arrays of at least this many bytes ask for large pages.
constexpr size_t kLargePageArrayBytes = size_t(4) << 20;

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with large pages, so
// the first touch of a fresh array costs one fault per 2 MiB instead of one per 4 KiB. Only a hint:
// the contents and the size of the array are the same either way.
inline void AdviseLargePages(void* data, size_t bytes)
{
#if defined(__linux__)
    constexpr uintptr_t kPage = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Leaves records of types that need no construction (trivially copyable and destructible, so
// their storage holds them as soon as it exists) unset when an array grows; the grower fills them.
// Large arrays are backed by large pages where the system has them.
template <class T>
class ForOverwriteAllocator : public DefaultInitAllocator<T> {
public:
    template <class U>
    struct rebind {
        using other = ForOverwriteAllocator<U>;
    };
    using DefaultInitAllocator<T>::DefaultInitAllocator;
    using DefaultInitAllocator<T>::construct;

    T* allocate(size_t count)
    {
        T* data = DefaultInitAllocator<T>::allocate(count);
        if (count >= kLargePageArrayBytes / sizeof(T))
            AdviseLargePages(data, count * sizeof(T));
        return data;
    }

    template <class U>
    void construct(U* p)
    {
        if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>))
            ::new (static_cast<void*>(p)) U();
    }
};

template <class T>
using RecordVector = std::vector<T, ForOverwriteAllocator<T>>;

// resize(count, fill) with the new elements filled by the workers.
template <class T, class A>
void ParallelResize(std::vector<T, A>& values, size_t count, const T& fill)
{
    const size_t before = values.size();
    if constexpr (std::is_same_v<A, ForOverwriteAllocator<T>>) {
        values.resize(count);
        if (count > before)
            ParallelFill(values.data() + before, count - before, fill);
    } else {
        values.resize(count, fill);
    }
}

// assign(count, fill) with the elements filled by the workers.
template <class T, class A>
void ParallelAssign(std::vector<T, A>& values, size_t count, const T& fill)
{
    if constexpr (std::is_same_v<A, ForOverwriteAllocator<T>>) {
        values.clear();
        ParallelResize(values, count, fill);
    } else {
        values.assign(count, fill);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon

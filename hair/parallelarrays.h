#pragma once
// Whole-array copies and fills split over the parallel loop, and record arrays that grow without a
// serial fill, so the large arrays of a hair are written (and first touched) by the workers. Every
// element ends up with the same bytes as a serial copy or fill would give it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// True when holds(i) for every i below count, over the chunks of an array of count elements; each
// chunk stops at its first miss.
template <class Holds>
bool ParallelAllOf(size_t count, size_t elementBytes, Holds&& holds)
{
    std::atomic<bool> all{true};
    ForArrayChunks(count, elementBytes, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            if (!holds(i)) {
                all.store(false, std::memory_order_relaxed);
                return;
            }
    });
    return all.load();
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

// Arrays of at least this many bytes are mapped on their own, on large-page boundaries, and ask
// for large pages: the first touch of a fresh array then faults once per 2 MiB instead of once per
// 4 KiB, and its memory goes back to the system when it is freed (the heap may keep a large block
// and so keep its pages resident). Only a placement and a hint: contents and sizes are the same.
constexpr size_t kLargePageArrayBytes = size_t(2) << 20;
constexpr size_t kLargePageBytes = size_t(2) << 20;

// The bytes mapped for a large array: rounded up to whole large pages when that wastes at most an
// eighth, so that its last part faults once too; otherwise to whole small pages.
inline size_t LargePageArrayBytes(size_t bytes)
{
    const size_t rounded = (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    constexpr size_t kSmallPage = 4096;
    return rounded - bytes <= bytes / 8 ? rounded : (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
}

#if defined(__linux__)
// The advice for the whole pages of that size inside the bytes.
inline void AdviseWholePages(const void* data, size_t bytes, uintptr_t page, int advice)
{
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (data != nullptr && end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
#endif

// Asks the system to back the whole large pages inside the bytes (fresh memory not yet written)
// with large pages where it offers them: taking long new lists in page by page costs more than
// filling them. Below two large pages nothing is asked.
inline void AdviseLargePages(const void* data, size_t bytes)
{
#if defined(__linux__)
    if (bytes >= 2 * kLargePageBytes)
        AdviseWholePages(data, bytes, kLargePageBytes, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

inline void* MapLargeArray(size_t bytes)
{
    const size_t size = LargePageArrayBytes(bytes);
#if defined(__linux__)
    // Mapped with a large page of slack, then trimmed to start on a large-page boundary.
    void* mapped = mmap(nullptr, size + kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t begin = (start + kLargePageBytes - 1) & ~(uintptr_t(kLargePageBytes) - 1);
    if (begin > start)
        munmap(mapped, begin - start);
    if (start + kLargePageBytes > begin)
        munmap(reinterpret_cast<void*>(begin + size), start + kLargePageBytes - begin);
    AdviseLargePages(reinterpret_cast<void*>(begin), size);
    return reinterpret_cast<void*>(begin);
#else
    return ::operator new(size, std::align_val_t(kLargePageBytes));
#endif
}

inline void UnmapLargeArray(void* data, size_t bytes)
{
#if defined(__linux__)
    munmap(data, LargePageArrayBytes(bytes));
#else
    (void)bytes;
    ::operator delete(data, std::align_val_t(kLargePageBytes));
#endif
}

// Gives the whole pages inside the bytes back to the system; they read as zero afterwards. Only
// for memory whose contents are no longer wanted (an array about to be freed), whatever allocated it.
inline void DiscardArrayPages(void* data, size_t bytes)
{
#if defined(__linux__)
    AdviseWholePages(data, bytes, 4096, MADV_DONTNEED);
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
        if (count < kLargePageArrayBytes / sizeof(T))
            return DefaultInitAllocator<T>::allocate(count);
        if (count > std::allocator_traits<DefaultInitAllocator<T>>::max_size(*this))
            throw std::bad_array_new_length();
        return static_cast<T*>(MapLargeArray(count * sizeof(T)));
    }
    void deallocate(T* data, size_t count)
    {
        if (count < kLargePageArrayBytes / sizeof(T))
            DefaultInitAllocator<T>::deallocate(data, count);
        else
            UnmapLargeArray(data, count * sizeof(T));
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

// resize(count, fill) with the new elements filled by the workers. With another allocator the
// array constructs them itself, on one thread; the storage they go into is then first touched by
// the workers, so that the array's own fill takes no page faults.
template <class T, class A>
void ParallelResize(std::vector<T, A>& values, size_t count, const T& fill)
{
    const size_t before = values.size();
    if constexpr (std::is_same_v<A, ForOverwriteAllocator<T>>) {
        values.resize(count);
        if (count > before)
            ParallelFill(values.data() + before, count - before, fill);
    } else {
        if constexpr (std::is_trivially_copyable_v<T>)
            if (count > before && (count - before) * sizeof(T) >= kParallelArrayBytes && ParallelThreadCount() > 1) {
                values.reserve(count);
                // Raw storage past the end, not yet elements: bytes may be written there.
                unsigned char* fresh = reinterpret_cast<unsigned char*>(values.data() + before);
                ForArrayChunks((count - before) * sizeof(T), 1, [&](size_t begin, size_t end) { std::memset(fresh + begin, 0, end - begin); });
            }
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

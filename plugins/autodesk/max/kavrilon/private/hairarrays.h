#pragma once
// Range-checked block copies over the container's optional arrays, and the guide-entry splice.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Detail {

// first >= 0, count >= 0 and first + count <= size, without overflow.
inline bool InRange(int64_t first, int64_t count, int64_t size) { return first >= 0 && count >= 0 && first + count <= size; }
inline bool InRange(int64_t first, int64_t count, size_t size) { return InRange(first, count, static_cast<int64_t>(size)); }
inline bool InRange(int64_t first, int64_t count, int32_t size) { return InRange(first, count, static_cast<int64_t>(size)); }

// False when the array does not exist or the range leaves it.
template <class T>
bool CopyOut(const std::shared_ptr<std::vector<T>>& array, int64_t first, int64_t count, T* out)
{
    if (!array || !InRange(first, count, array->size()) || (count > 0 && out == nullptr))
        return false;
    if (count > 0)
        std::memcpy(static_cast<void*>(out), array->data() + first, static_cast<size_t>(count) * sizeof(T));
    return true;
}

template <class T>
bool CopyIn(const std::shared_ptr<std::vector<T>>& array, int64_t first, int64_t count, const T* values)
{
    if (!array || !InRange(first, count, array->size()) || (count > 0 && values == nullptr))
        return false;
    if (count > 0)
        std::memcpy(static_cast<void*>(array->data() + first), values, static_cast<size_t>(count) * sizeof(T));
    return true;
}

// A private copy of a shared block (null stays null).
template <class T>
std::shared_ptr<T> Private(const std::shared_ptr<T>& shared)
{
    return shared ? std::make_shared<T>(*shared) : nullptr;
}

// A block another holder shares is replaced by a private copy before its holder writes it; a block
// of its own is left where it is.
template <class T>
void Unshare(std::shared_ptr<T>& block)
{
    if (block && block.use_count() > 1)
        block = std::make_shared<T>(*block);
}

// The same before the block is emptied: a shared one is let go of for an empty one, not copied.
template <class T>
void UnshareToEmpty(std::shared_ptr<T>& block)
{
    if (block && block.use_count() > 1)
        block = std::make_shared<T>();
}

// Replaces the entries of strands [first, first + count) by entries (offsets relative to the range,
// entryCount in all) and moves the offsets of every later strand by the difference.
void ReplaceGuideEntries(Hair::GuideDependencyStorage& storage, int32_t first, int32_t count, const uint32_t* offsets,
                         const GuideDependencyEntry* entries, uint32_t entryCount);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon::Detail

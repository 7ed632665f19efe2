#include "hair/strandids.h"

#include <algorithm>
#include <atomic>

#include "nativetools/assert.h"
#include "nativetools/parallel.h"

namespace Tavrin::Kavrilon {

namespace {
// Below this many ids one thread is quicker than waking the workers.
constexpr int32_t kParallelIdCount = 1 << 14;
}  // namespace

void StrandIdMap::FillEmpty(Slot* slots, size_t count)
{
    constexpr size_t kChunk = 8192;
    ParallelFor(static_cast<uint32_t>((count + kChunk - 1) / kChunk), [&](uint32_t begin, uint32_t end) {
        std::fill(slots + size_t(begin) * kChunk, slots + std::min(count, size_t(end) * kChunk), Slot{NoStrandId, 0});
    });
}

size_t StrandIdMap::SlotOf(uint32_t id) const
{
    // Fibonacci hashing spreads consecutive ids over the table; the high half of the product,
    // scaled to the slot count, picks the slot.
    const uint64_t h = static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(((h >> 32) * static_cast<uint64_t>(slots_.size())) >> 32);
}

size_t StrandIdMap::CapacityFor(size_t count)
{
    // At most three quarters full. A large table is whole large pages (262,144 slots each) rather
    // than a power of two, which would leave it from three eighths full: 16 MB for a million ids
    // where 12 MB do.
    size_t capacity = std::max<size_t>(16, (count * 4 + 2) / 3);
    constexpr size_t kLargePageSlots = Plugins::Kavrilon::kLargePageBytes / sizeof(Slot);
    const size_t granule = capacity >= kLargePageSlots ? kLargePageSlots : 16;
    return (capacity + granule - 1) / granule * granule;
}

bool StrandIdMap::Find(uint32_t id, int32_t& index) const
{
    if (id == NoStrandId || slots_.empty())
        return false;
    for (size_t i = SlotOf(id);; i = Next(i)) {
        const Slot& slot = slots_[i];
        if (slot.id == id) {
            index = slot.index;
            return true;
        }
        if (slot.id == NoStrandId)
            return false;
    }
}

bool StrandIdMap::Contains(uint32_t id) const
{
    int32_t index;
    return Find(id, index);
}

void StrandIdMap::Set(uint32_t id, int32_t index)
{
    if (id == NoStrandId)
        return;
    if ((size_ + 1) * 4 > slots_.size() * 3)
        Rehash(std::max<size_t>(16, slots_.size() * 2));
    for (size_t i = SlotOf(id);; i = Next(i)) {
        Slot& slot = slots_[i];
        if (slot.id == id) {
            slot.index = index;
            return;
        }
        if (slot.id == NoStrandId) {
            slot = {id, index};
            ++size_;
            return;
        }
    }
}

bool StrandIdMap::Erase(uint32_t id)
{
    if (id == NoStrandId || slots_.empty())
        return false;
    size_t i = SlotOf(id);
    while (slots_[i].id != id) {
        if (slots_[i].id == NoStrandId)
            return false;
        i = Next(i);
    }
    // Backward shift: move later members of the probe run into the hole so lookups need no tombstones.
    size_t hole = i;
    for (size_t j = Next(hole); slots_[j].id != NoStrandId; j = Next(j)) {
        const size_t home = SlotOf(slots_[j].id);
        const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (movable) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole].id = NoStrandId;
    --size_;
    return true;
}

void StrandIdMap::Clear()
{
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
}

void StrandIdMap::Reserve(size_t count)
{
    const size_t capacity = CapacityFor(count);
    if (capacity > slots_.size())
        Rehash(capacity);
}

bool StrandIdMap::InsertDistinct(const uint32_t* ids, int32_t count, int32_t firstIndex)
{
    static_assert(std::atomic_ref<Slot>::is_always_lock_free);
    if (!TAVRIN_CHECK(size_ == 0, "the map holds {} ids", size_))
        return false;
    if (count <= 0)
        return true;
    Reserve(static_cast<size_t>(count));
    // Deterministic linear probing: along its probe run a slot goes to the lowest strand index that
    // reaches it, the one a sequential insertion in index order puts there first. A strand that
    // takes a slot pushes the one it evicts on along that one's run. The table that results does not
    // depend on the order of the exchanges: every id ends with only lower indices between its home
    // slot and itself, the layout insertion in index order gives, and the only one.
    ParallelFor(static_cast<uint32_t>(count), [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end; ++k) {
            Slot incoming{ids[k], firstIndex + static_cast<int32_t>(k)};
            size_t i = SlotOf(incoming.id);
            for (;;) {
                std::atomic_ref<Slot> slot(slots_[i]);
                Slot resident = slot.load();
                if (resident.id == NoStrandId) {
                    if (slot.compare_exchange_strong(resident, incoming))
                        break;
                } else if (incoming.index < resident.index) {
                    if (slot.compare_exchange_strong(resident, incoming)) {
                        incoming = resident;
                        i = Next(i);
                    }
                } else {
                    i = Next(i);
                }
            }
        }
    });
    size_ = static_cast<size_t>(count);
    // Of two equal ids the lower index comes first on their common run, so the other one's lookup
    // finds that one.
    std::atomic<bool> repeated{false};
    ParallelFor(static_cast<uint32_t>(count), [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end && !repeated.load(std::memory_order_relaxed); ++k) {
            int32_t index = -1;
            if (!Find(ids[k], index) || index != firstIndex + static_cast<int32_t>(k))
                repeated.store(true, std::memory_order_relaxed);
        }
    });
    if (!repeated.load())
        return true;
    FillEmpty(slots_.data(), slots_.size());
    size_ = 0;
    return false;
}

void StrandIdMap::Rehash(size_t capacity)
{
    decltype(slots_) old;
    old.swap(slots_);
    slots_.resize(capacity);
    // Filled on the workers: a table for a million strands is 16 MB of fresh pages.
    FillEmpty(slots_.data(), capacity);
    for (const Slot& slot : old) {
        if (slot.id == NoStrandId)
            continue;
        size_t i = SlotOf(slot.id);
        while (slots_[i].id != NoStrandId)
            i = Next(i);
        slots_[i] = slot;
    }
}

namespace {
// True when no current id of the range is set and no new one is NoStrandId.
bool IsFreshRange(const std::vector<uint32_t>& ids, int32_t first, Span<const uint32_t> newIds)
{
    std::atomic<bool> fresh{true};
    ParallelFor(static_cast<uint32_t>(newIds.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end && fresh.load(std::memory_order_relaxed); ++k)
            if (ids[static_cast<size_t>(first) + k] != NoStrandId || newIds[static_cast<int32_t>(k)] == NoStrandId)
                fresh.store(false, std::memory_order_relaxed);
    });
    return fresh.load();
}

void CopyIds(const uint32_t* from, size_t count, uint32_t* to)
{
    ParallelFor(static_cast<uint32_t>((count + 4095) / 4096), [&](uint32_t begin, uint32_t end) {
        const size_t a = size_t(begin) * 4096, b = std::min(count, size_t(end) * 4096);
        std::copy(from + a, from + b, to + a);
    });
}
}  // namespace

void UpdateStrandIdsAndMapping(std::vector<uint32_t>& ids, StrandIdMap& map, int32_t firstStrandIndex,
                               Span<const uint32_t> newIds)
{
    const int32_t count = newIds.size();
    TAVRIN_CHECK_RANGE(firstStrandIndex >= 0 && firstStrandIndex + count <= int(ids.size()));
    const int32_t last = firstStrandIndex + count - 1;
    // Room for the new ids up front: one table instead of a rehash at each doubling.
    if (count > 0)
        map.Reserve(std::min(ids.size(), map.Size() + static_cast<size_t>(count)));
    // Distinct new ids into an empty map: each keeps its id, and the map is built on the workers.
    if (count >= kParallelIdCount && map.Size() == 0 && IsFreshRange(ids, firstStrandIndex, newIds) &&
        map.InsertDistinct(newIds.data(), count, firstStrandIndex)) {
        CopyIds(newIds.data(), static_cast<size_t>(count), ids.data() + firstStrandIndex);
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        const int32_t j = firstStrandIndex + k;
        uint32_t candidate = newIds[k];
        if (candidate == NoStrandId) {
            candidate = ids[static_cast<size_t>(firstStrandIndex)];
            if (candidate == NoStrandId)
                candidate = 0;
        }
        uint32_t& current = ids[static_cast<size_t>(j)];
        if (candidate == current)
            continue;
        for (;;) {
            if (candidate != NoStrandId) {
                int32_t owner;
                if (!map.Find(candidate, owner))
                    break;
                if (owner > j && owner <= last) {
                    // That strand gets its own id later in this pass.
                    ids[static_cast<size_t>(owner)] = NoStrandId;
                    break;
                }
            }
            candidate = HashStrandId(candidate);
        }
        map.Erase(current);
        current = candidate;
        map.Set(candidate, j);
    }
}

void RebuildStrandIdMapping(const std::vector<uint32_t>& ids, StrandIdMap& map)
{
    map.Clear();
    map.Reserve(ids.size());
    const int32_t count = static_cast<int32_t>(ids.size());
    if (count >= kParallelIdCount) {
        std::atomic<bool> unset{false};
        ParallelFor(static_cast<uint32_t>(count), [&](uint32_t begin, uint32_t end) {
            for (uint32_t k = begin; k < end && !unset.load(std::memory_order_relaxed); ++k)
                if (ids[k] == NoStrandId)
                    unset.store(true, std::memory_order_relaxed);
        });
        if (!unset.load() && map.InsertDistinct(ids.data(), count, 0))
            return;
    }
    for (size_t i = 0; i < ids.size(); ++i)
        map.Set(ids[i], static_cast<int32_t>(i));
}

void ResizeStrandIdsAndMapping(std::vector<uint32_t>& ids, StrandIdMap& map, int32_t count)
{
    const int32_t oldCount = static_cast<int32_t>(ids.size());
    if (count < oldCount) {
        if (count <= 0) {
            map.Clear();
        } else {
            for (int32_t i = oldCount - 1; i >= count; --i)
                map.Erase(ids[static_cast<size_t>(i)]);
        }
    }
    ids.resize(static_cast<size_t>(std::max(count, 0)), NoStrandId);
}

void EraseStrandIdAndShiftMapping(std::vector<uint32_t>& ids, StrandIdMap& map, int32_t strandIndex)
{
    TAVRIN_CHECK_RANGE(strandIndex >= 0 && strandIndex < int(ids.size()));
    map.Erase(ids[static_cast<size_t>(strandIndex)]);
    ids.erase(ids.begin() + strandIndex);
    for (size_t i = static_cast<size_t>(strandIndex); i < ids.size(); ++i) {
        int32_t index = 0;
        map.Find(ids[i], index);
        map.Set(ids[i], index - 1);
    }
}

uint32_t HashStrandId(uint32_t a)
{
    a = (a + 2127912214u) + (a << 12);
    a = (a ^ 3345072700u) ^ (a >> 19);
    a = (a + 374761393u) + (a << 5);
    a = (a + 3550635116u) ^ (a << 9);
    a = (a + 4251993797u) + (a << 3);
    a = (a ^ 3042594569u) ^ (a >> 16);
    return a;
}

namespace {
uint32_t Hash64To32(uint64_t k)
{
    k = (~k) + (k << 18);
    k = k ^ (k >> 31);
    k = k * 21;
    k = k ^ (k >> 11);
    k = k * 65;
    k = k ^ (k >> 22);
    return static_cast<uint32_t>(k);
}
}  // namespace

uint32_t HashStrandIds(uint32_t a, uint32_t b) { return Hash64To32((static_cast<uint64_t>(a) << 32) + b); }

uint32_t HashStrandIds(uint32_t a, int32_t b, int32_t c)
{
    const uint32_t b31 = static_cast<uint32_t>(b) * 31u;
    const uint64_t key = (static_cast<uint64_t>(a) << 32) + static_cast<uint64_t>(b31) +
                         static_cast<uint64_t>(static_cast<int64_t>(c));
    return Hash64To32(key);
}

}  // namespace Tavrin::Kavrilon

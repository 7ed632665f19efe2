#pragma once
// Strand ids: one uint32 per strand (4294967295 for none) and a map from id to strand index, kept
// unique and in step; and the hashes that derive ids of new strands from the ids of their sources.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hair/parallelarrays.h"
#include "nativetools/span.h"
#include "nativetools/uninitialized.h"

namespace Tavrin::Kavrilon {

constexpr uint32_t NoStrandId = 0xFFFFFFFFu;

// An open-addressing hash map from id to strand index (linear probing, deletion by backward shift):
// two words per slot, at most three quarters full, any number of slots. NoStrandId is the empty slot
// and is never a key.
class StrandIdMap {
public:
    // False when the id is absent (or is NoStrandId).
    bool Find(uint32_t id, int32_t& index) const;
    bool Contains(uint32_t id) const;
    // Inserts or overwrites; NoStrandId is ignored.
    void Set(uint32_t id, int32_t index);
    bool Erase(uint32_t id);
    void Clear();
    void Reserve(size_t count);
    // Into an empty map: ids[k] to firstIndex + k for every k, on the workers, into the very slots
    // that Set calls in k order would give. False, with the map left empty, when two ids are equal.
    // No id may be NoStrandId.
    bool InsertDistinct(const uint32_t* ids, int32_t count, int32_t firstIndex);
    size_t Size() const { return size_; }
    // Bytes held by the slots.
    size_t GetMemoryUsage() const { return slots_.size() * sizeof(Slot); }

    template <class F>
    void ForEach(F&& f) const
    {
        for (const Slot& slot : slots_)
            if (slot.id != NoStrandId)
                f(slot.id, slot.index);
    }

private:
    // Aligned to its size so that a slot can be swapped whole by one atomic exchange.
    struct alignas(8) Slot {
        uint32_t id;
        int32_t index;
    };

    static void FillEmpty(Slot* slots, size_t count);
    // The slots for count ids: see Reserve.
    static size_t CapacityFor(size_t count);
    size_t SlotOf(uint32_t id) const;
    // Linear probing wraps past the last slot.
    size_t Next(size_t slot) const { return slot + 1 == slots_.size() ? 0 : slot + 1; }
    void Rehash(size_t capacity);

    // Every slot written by Rehash before use; a large table on large pages.
    Plugins::Kavrilon::RecordVector<Slot> slots_;
    size_t size_ = 0;
};

// Gives strands first .. first + n - 1 the new ids, each made unique by following the hash chain
// from the requested id. NoStrandId asks for the id strand first holds (0 when it has none).
// Throws std::out_of_range when the range passes the end of the ids.
void UpdateStrandIdsAndMapping(std::vector<uint32_t>& ids, StrandIdMap& map, int32_t firstStrandIndex,
                               Span<const uint32_t> newIds);
// The map rebuilt from the ids, as Set calls in strand order make it (a repeated id maps to its last
// strand, NoStrandId to none).
void RebuildStrandIdMapping(const std::vector<uint32_t>& ids, StrandIdMap& map);
// New entries are NoStrandId without map entries.
void ResizeStrandIdsAndMapping(std::vector<uint32_t>& ids, StrandIdMap& map, int32_t count);
void EraseStrandIdAndShiftMapping(std::vector<uint32_t>& ids, StrandIdMap& map, int32_t strandIndex);

// Robert Jenkins' 32-bit integer hash.
uint32_t HashStrandId(uint32_t id);
// Thomas Wang's 64-to-32-bit hash of (a << 32) + b.
uint32_t HashStrandIds(uint32_t a, uint32_t b);
// The same hash of (a << 32) + uint32(b * 31) + c, c sign-extended.
uint32_t HashStrandIds(uint32_t a, int32_t b, int32_t c);

}  // namespace Tavrin::Kavrilon

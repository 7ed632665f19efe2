#pragma once
// Named sub-object selection sets: a name, a bit array and an id per set, in order. Saved as one
// chunk triple per set (name, bits, id).

#include <memory>
#include <vector>

#include "platform/max/scenefile/ioresult.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/maxtypes.h"
#include "platform/max/values/strings.h"
#include "platform/max/values/tab.h"

class ISave;
class ILoad;

constexpr USHORT NAMEDSEL_STRING_CHUNK = 0x2805;
constexpr USHORT NAMEDSEL_BITARRAY_CHUNK = 0x2806;
constexpr USHORT NAMEDSEL_ID_CHUNK = 0x2807;

class GenericNamedSelSetList {
public:
    GenericNamedSelSetList() = default;
    GenericNamedSelSetList(const GenericNamedSelSetList& other) { *this = other; }
    GenericNamedSelSetList& operator=(const GenericNamedSelSetList& other);

    int Count() const { return static_cast<int>(names.size()); }
    // Null when no set has the name.
    BitArray* GetSet(const MSTR& name);
    BitArray* GetSetByIndex(int index);
    int FindSet(const MSTR& name) const;
    MSTR GetName(int index) const;
    DWORD GetID(int index) const;

    void AppendSet(const BitArray& set, DWORD id = 0, const MSTR& name = MSTR());
    // At position index (clamped to the ends).
    void InsertSet(int index, const BitArray& set, DWORD id, const MSTR& name);
    // Keeps the names in ascending order: answers where the set went.
    int InsertSet(const BitArray& set, DWORD id, const MSTR& name);
    BOOL RemoveSet(const MSTR& name);
    void DeleteSetByIndex(int index);
    BOOL RenameSet(const MSTR& oldName, const MSTR& newName);
    void SetName(int index, const MSTR& name);
    void DeleteAll();

    BitArray& operator[](int index) { return *sets.at(static_cast<size_t>(index)); }

    IOResult Save(ISave* save) const;
    // Replaces the list; on a malformed chunk the list keeps what it held and IO_ERROR is answered.
    IOResult Load(ILoad* load);

private:
    std::vector<MSTR> names;
    std::vector<std::unique_ptr<BitArray>> sets;
    std::vector<DWORD> ids;
};

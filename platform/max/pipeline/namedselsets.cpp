/*
 * Keeps names, bit arrays and ids in three parallel vectors, where one index describes one set.
 * Insertions and deletions therefore touch all three at the same position, and the lookups by name
 * go through FindSet to get that position. Save writes the sets in list order, and Load rebuilds
 * them in a separate list that replaces this one only once everything has been read.
 */
#include "platform/max/pipeline/namedselsets.h"

#include <algorithm>
#include <cstring>

#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

GenericNamedSelSetList& GenericNamedSelSetList::operator=(const GenericNamedSelSetList& other)
{
    // Without this check, clearing sets below would destroy the very bit arrays about to be
    // copied.
    if (this == &other)
        return *this;
    names = other.names;
    ids = other.ids;
    sets.clear();
    // Each bit array is cloned, so the two lists never share one. Pointers handed out earlier by
    // GetSet are dead after this.
    for (const auto& set : other.sets)
        sets.push_back(std::make_unique<BitArray>(*set));
    return *this;
}

int GenericNamedSelSetList::FindSet(const MSTR& name) const
{
    // With duplicate names the lowest index wins, which also decides which set GetSet, RemoveSet
    // and RenameSet act on.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}

BitArray* GenericNamedSelSetList::GetSet(const MSTR& name)
{
    const int index = FindSet(name);
    return index < 0 ? nullptr : sets[static_cast<size_t>(index)].get();
}

BitArray* GenericNamedSelSetList::GetSetByIndex(int index)
{
    return index >= 0 && index < Count() ? sets[static_cast<size_t>(index)].get() : nullptr;
}

MSTR GenericNamedSelSetList::GetName(int index) const
{
    return index >= 0 && index < Count() ? names[static_cast<size_t>(index)] : MSTR();
}

DWORD GenericNamedSelSetList::GetID(int index) const
{
    return index >= 0 && index < Count() ? ids[static_cast<size_t>(index)] : 0;
}

void GenericNamedSelSetList::AppendSet(const BitArray& set, DWORD id, const MSTR& name)
{
    InsertSet(Count(), set, id, name);
}

void GenericNamedSelSetList::InsertSet(int index, const BitArray& set, DWORD id, const MSTR& name)
{
    // With three sets, an index of 9 becomes 3 and appends, while -1 becomes 0 and puts the set in
    // front.
    const auto at = static_cast<size_t>(std::clamp(index, 0, Count()));
    names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), name);
    sets.insert(sets.begin() + static_cast<std::ptrdiff_t>(at), std::make_unique<BitArray>(set));
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), id);
}

int GenericNamedSelSetList::InsertSet(const BitArray& set, DWORD id, const MSTR& name)
{
    int index = 0;
    // Stops at the first name that is not smaller, so the list must already be sorted. Inserting
    // "b" into "a", "c" gives 1; an equal name goes before the ones already there.
    while (index < Count() && names[static_cast<size_t>(index)] < name)
        ++index;
    InsertSet(index, set, id, name);
    return index;
}

void GenericNamedSelSetList::DeleteSetByIndex(int index)
{
    if (index < 0 || index >= Count())
        return;
    names.erase(names.begin() + index);
    sets.erase(sets.begin() + index);
    ids.erase(ids.begin() + index);
}

BOOL GenericNamedSelSetList::RemoveSet(const MSTR& name)
{
    const int index = FindSet(name);
    if (index < 0)
        return FALSE;
    DeleteSetByIndex(index);
    return TRUE;
}

BOOL GenericNamedSelSetList::RenameSet(const MSTR& oldName, const MSTR& newName)
{
    const int index = FindSet(oldName);
    if (index < 0)
        return FALSE;
    // Only the name changes: the set keeps its position, bits and id, and the list is not sorted
    // again.
    names[static_cast<size_t>(index)] = newName;
    return TRUE;
}

void GenericNamedSelSetList::SetName(int index, const MSTR& name)
{
    if (index >= 0 && index < Count())
        names[static_cast<size_t>(index)] = name;
}

void GenericNamedSelSetList::DeleteAll()
{
    names.clear();
    sets.clear();
    ids.clear();
}

IOResult GenericNamedSelSetList::Save(ISave* save) const
{
    ULONG written = 0;
    // The order within a set matters, because Load needs the name before the bits and the bits
    // before the id.
    for (size_t i = 0; i < names.size(); ++i) {
        save->BeginChunk(NAMEDSEL_STRING_CHUNK);
        IOResult result = save->WriteCString(names[i].data());
        // The chunk is closed before the result is tested, so a failed write still leaves begin
        // and end paired.
        save->EndChunk();
        if (result != IO_OK)
            return IO_ERROR;
        save->BeginChunk(NAMEDSEL_BITARRAY_CHUNK);
        result = static_cast<IOResult>(sets[i]->Save(save));
        save->EndChunk();
        if (result != IO_OK)
            return IO_ERROR;
        save->BeginChunk(NAMEDSEL_ID_CHUNK);
        result = save->Write(&ids[i], sizeof(DWORD), &written);
        save->EndChunk();
        if (result != IO_OK)
            return IO_ERROR;
    }
    return IO_OK;
}

IOResult GenericNamedSelSetList::Load(ILoad* load)
{
    // A set is complete once its bits are read; a name or an id without bits is malformed.
    GenericNamedSelSetList loaded;
    MSTR name;
    bool haveName = false;
    IOResult result = IO_OK;
    while ((result = load->OpenChunk()) == IO_OK) {
        IOResult read = IO_OK;
        switch (load->CurChunkID()) {
        case NAMEDSEL_STRING_CHUNK: {
            char* text = nullptr;
            read = load->ReadCStringChunk(&text);
            if (read == IO_OK) {
                name = MSTR(text);
                haveName = true;
            }
            break;
        }
        case NAMEDSEL_BITARRAY_CHUNK: {
            BitArray bits;
            // Bits are accepted only after a name. Clearing haveName below means the next set
            // needs a name chunk of its own.
            read = haveName ? static_cast<IOResult>(bits.Load(load)) : IO_ERROR;
            if (read == IO_OK) {
                // The id starts at 0 and stays so if no id chunk follows.
                loaded.AppendSet(bits, 0, name);
                haveName = false;
            }
            break;
        }
        case NAMEDSEL_ID_CHUNK: {
            DWORD id = 0;
            ULONG got = 0;
            // An id belongs to the set appended last, so one that comes before any set is an
            // error.
            read = loaded.Count() > 0 ? load->Read(&id, sizeof(id), &got) : IO_ERROR;
            if (read == IO_OK)
                loaded.ids.back() = id;
            break;
        }
        // Chunks with other ids are passed over without failing the load.
        default:
            break;
        }
        load->CloseChunk();
        if (read != IO_OK)
            return IO_ERROR;
    }
    // A name still waiting for its bits at the end fails the load too.
    if (result != IO_END || haveName)
        return IO_ERROR;
    *this = loaded;
    return IO_OK;
}

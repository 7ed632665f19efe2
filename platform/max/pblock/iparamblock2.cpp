/*
 * Stores the parameter values of an object as one typed column per parameter, with optional
 * animation keys, references, undo, dialogs and saving. values_ runs parallel to the description's
 * paramdefs, so an index from IDtoIndex picks both the definition and its column. Reads go through
 * Find and ValueAt and then the accessor; single writes go through Store, and table edits through
 * Insert, Delete or AppendValues. A writer calls PutUndo before it touches a column and Changed
 * after it. Reference columns hold slot numbers into slots_ and not pointers, and a slot of -1
 * means the block itself holds nothing for that entry.
 */
#include "platform/max/pblock/iparamblock2.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/maxscript/macrorecorder.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkvalues.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "platform/max/undo/hold.h"

namespace {

// Tags the chunk that holds one parameter. Load passes over chunks with another tag, so changing
// this number would make saved blocks load without their values.
constexpr USHORT PARAM_CHUNK = 0x0100;

// Decides two things that must agree: whether Store may start keys on a parameter, and whether
// ValueAt may blend between them.
bool Interpolates(ParamStorage storage)
{
    return storage == ParamStorage::Int || storage == ParamStorage::Float || storage == ParamStorage::Point3;
}

// Compares only the field that the storage uses. ValueAt relies on it to find stretches between
// two keys where the value holds still.
bool SameValue(ParamStorage storage, const PB2Value& a, const PB2Value& b)
{
    switch (storage) {
    case ParamStorage::Int:
        return a.i == b.i;
    case ParamStorage::Float:
        return a.f == b.f;
    case ParamStorage::Point3:
        return a.p == b.p;
    case ParamStorage::String:
        return a.s == b.s;
    case ParamStorage::Matrix3:
        return a.m == b.m;
    default:
        return a.r == b.r;
    }
}

// Starts from a copy of a, so storage that cannot blend returns the first value unchanged.
// Integers are blended in float and cut toward zero: from 0 to 5 at u = 0.5 gives 2.5, stored as
// 2.
PB2Value Lerp(ParamStorage storage, const PB2Value& a, const PB2Value& b, float u)
{
    PB2Value v = a;
    if (storage == ParamStorage::Float)
        v.f = a.f + (b.f - a.f) * u;
    else if (storage == ParamStorage::Int)
        v.i = static_cast<int>(static_cast<float>(a.i) + static_cast<float>(b.i - a.i) * u);
    else if (storage == ParamStorage::Point3)
        v.p = a.p + (b.p - a.p) * u;
    return v;
}

}  // namespace

// Reads the constant of entry k without looking at its keys. A reference comes back without its
// pointer, because the column knows only a slot number; ValueAt fills in the target.
PB2Value IParamBlock2::Column::Get(size_t k) const
{
    PB2Value v;
    switch (storage) {
    case ParamStorage::Int:
        v.i = ints[k];
        break;
    case ParamStorage::Float:
        v.f = floats[k];
        break;
    case ParamStorage::Point3:
        v.p = points[k];
        break;
    case ParamStorage::Reference:
        break;
    default:
        v = records[k];
        break;
    }
    return v;
}

// Overwrites the constant of an existing entry and leaves its keys alone, so a keyed entry goes on
// reading from its keys until they are erased. For references it does nothing; those change
// through ReplaceReference on the slot.
void IParamBlock2::Column::Put(size_t k, const PB2Value& v)
{
    switch (storage) {
    case ParamStorage::Int:
        ints[k] = v.i;
        break;
    case ParamStorage::Float:
        floats[k] = v.f;
        break;
    case ParamStorage::Point3:
        points[k] = v.p;
        break;
    case ParamStorage::Reference:
        break;
    default:
        records[k] = v;
        // A record must not carry a pointer the block holds no reference to, since nothing would
        // clear it when the target dies.
        records[k].r = nullptr;
        break;
    }
}

// A null result is how the rest of the code recognises an entry that is not animated.
const IParamBlock2::Keys* IParamBlock2::Column::KeysOf(size_t k) const
{
    if (keys.empty())
        return nullptr;
    auto it = keys.find(k);
    return it == keys.end() ? nullptr : &it->second;
}

// Opens n entries at position at, filled with copies of v. Reference entries start with slot -1,
// and the caller has to give them slots afterwards, as AddEntries and Load do.
void IParamBlock2::Column::Insert(size_t at, size_t n, const PB2Value& v)
{
    const auto where = static_cast<std::ptrdiff_t>(at);
    switch (storage) {
    case ParamStorage::Int:
        ints.insert(ints.begin() + where, n, v.i);
        break;
    case ParamStorage::Float:
        floats.insert(floats.begin() + where, n, v.f);
        break;
    case ParamStorage::Point3:
        points.insert(points.begin() + where, n, v.p);
        break;
    case ParamStorage::Reference:
        slots.insert(slots.begin() + where, n, -1);
        break;
    default: {
        PB2Value record = v;
        record.r = nullptr;
        records.insert(records.begin() + where, n, record);
        break;
    }
    }
    count += n;
    // Keys are filed by entry number, so those at or after the insertion point have to move with
    // their entries. With keys on entries 1 and 4, inserting 2 at 3 leaves 1 alone and moves 4 to
    // 6. An insertion at the end moves nothing and skips the rebuild.
    if (!keys.empty() && at + n < count) {
        std::map<size_t, Keys> moved;
        for (auto& [k, entryKeys] : keys)
            moved.emplace(k >= at ? k + n : k, std::move(entryKeys));
        keys = std::move(moved);
    }
}

// Removes the half-open range from..to. It only forgets slot numbers, so reference entries must go
// through ReleaseEntry first or their targets would stay referenced with no entry pointing at
// them.
void IParamBlock2::Column::Erase(size_t from, size_t to)
{
    const auto first = static_cast<std::ptrdiff_t>(from), last = static_cast<std::ptrdiff_t>(to);
    switch (storage) {
    case ParamStorage::Int:
        ints.erase(ints.begin() + first, ints.begin() + last);
        break;
    case ParamStorage::Float:
        floats.erase(floats.begin() + first, floats.begin() + last);
        break;
    case ParamStorage::Point3:
        points.erase(points.begin() + first, points.begin() + last);
        break;
    case ParamStorage::Reference:
        slots.erase(slots.begin() + first, slots.begin() + last);
        break;
    default:
        records.erase(records.begin() + first, records.begin() + last);
        break;
    }
    count -= to - from;
    // Keys inside the range go with their entries and later ones close the gap. Erasing 2..5 with
    // keys on 1, 3 and 7 keeps 1, drops 3 and moves 7 to 4.
    if (!keys.empty()) {
        std::map<size_t, Keys> kept;
        for (auto& [k, entryKeys] : keys)
            if (k < from || k >= to)
                kept.emplace(k >= to ? k - (to - from) : k, std::move(entryKeys));
        keys = std::move(kept);
    }
}

// Undo record for one column, holding a full copy of it from before the change. The state to redo
// is not known when the record is made, so Restore captures it just before it puts the old column
// back; Redo therefore relies on a Restore having run. Both go through RestoreColumn, which makes
// no undo record of its own.
class IParamBlock2::ColumnRestore : public RestoreObj {
public:
    ColumnRestore(IParamBlock2* block, int index, Column before)
        : block_(block), index_(index), before_(std::move(before))
    {
    }
    void Restore(int) override
    {
        after_ = block_->Snapshot(index_);
        block_->RestoreColumn(index_, before_);
    }
    void Redo() override { block_->RestoreColumn(index_, after_); }
    MSTR Description() override { return MSTR("parameter change"); }

private:
    IParamBlock2* block_;
    int index_;
    Column before_;
    Column after_;
};

// A reference the owner keeps for the block, before and after an assignment. The record holds both,
// so a map taken off the owner lives as long as the step that can put it back.
class IParamBlock2::OwnerReferenceRestore : public RestoreObj, public ReferenceMaker {
public:
    // Takes real references to both targets, where ColumnRestore keeps plain pointers.
    // ReplaceReference stores them through SetReference below, and the destructor gives them up.
    OwnerReferenceRestore(IParamBlock2* block, ParamID id, int refNo, RefTargetHandle before, RefTargetHandle after)
        : block_(block), id_(id), refNo_(refNo)
    {
        ReplaceReference(0, before);
        ReplaceReference(1, after);
    }
    ~OwnerReferenceRestore() override { DeleteAllRefsFromMe(); }
    void Restore(int) override { Put(targets_[0]); }
    void Redo() override { Put(targets_[1]); }
    MSTR Description() override { return MSTR("parameter change"); }
    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override { return i == 0 || i == 1 ? targets_[i] : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0 || i == 1)
            targets_[i] = target;
    }

private:
    // Puts a target back on the owner and not in the block. The false argument keeps the replaced
    // target from being deleted, since the other half of the step still needs it. Dependents hear
    // of a change only if the owner accepted the target.
    void Put(RefTargetHandle target)
    {
        if (block_->owner_ && block_->owner_->ReplaceReference(refNo_, target, false) == REF_SUCCEED)
            block_->Changed(id_);
    }

    IParamBlock2* block_;
    ParamID id_;
    int refNo_;
    RefTargetHandle targets_[2] = {nullptr, nullptr};
};

namespace {
// Counts the blocks alive at the moment. Relaxed ordering is enough because the number guards no
// other data.
std::atomic<int> liveBlocks{0};
}  // namespace

// Builds one column per definition, in the description's order. A single parameter gets exactly
// one entry; a table gets tab_size entries, with a negative size taken as zero.
IParamBlock2::IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) : desc_(desc), owner_(owner)
{
    values_.reserve(static_cast<size_t>(desc_->Count()));
    for (const ParamDef& def : desc_->paramdefs) {
        values_.emplace_back(StorageOf(def.type));
        AddEntries(values_.back(), def, 0, static_cast<size_t>(IsTabType(def.type) ? std::max(def.tab_size, 0) : 1));
    }
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
}

// Moves the block to another description while keeping what both have in common. A parameter
// carries its column over, with values, keys and slots, when ID and type both match; the others
// are released or start at their defaults. A null or unchanged description does nothing.
void IParamBlock2::SetDesc(ParamBlockDesc2* desc)
{
    if (!desc || desc == desc_)
        return;
    std::vector<Column> columns(static_cast<size_t>(desc->Count()));
    std::vector<bool> filled(columns.size(), false), moved(values_.size(), false);
    for (int i = 0; i < desc->Count(); ++i) {
        const ParamDef& def = desc->paramdefs[static_cast<size_t>(i)];
        const int old = desc_->IDtoIndex(def.ID);
        // The moved flag lets each old column be taken once only, so a repeated ID in the new
        // description cannot claim a column that has already been emptied.
        if (old >= 0 && !moved[static_cast<size_t>(old)] && desc_->paramdefs[static_cast<size_t>(old)].type == def.type) {
            columns[static_cast<size_t>(i)] = std::move(values_[static_cast<size_t>(old)]);
            moved[static_cast<size_t>(old)] = filled[static_cast<size_t>(i)] = true;
        }
    }
    // Runs while desc_ is still the old description, because the leftover columns are numbered by
    // it. The slots freed here can be used again by the new parameters below.
    for (size_t i = 0; i < values_.size(); ++i)
        if (!moved[i])
            for (size_t k = 0; k < values_[i].size(); ++k)
                ReleaseEntry(values_[i], k, desc_->paramdefs[i]);
    for (int i = 0; i < desc->Count(); ++i) {
        if (filled[static_cast<size_t>(i)])
            continue;
        const ParamDef& def = desc->paramdefs[static_cast<size_t>(i)];
        Column& column = columns[static_cast<size_t>(i)];
        column = Column(StorageOf(def.type));
        AddEntries(column, def, 0, static_cast<size_t>(IsTabType(def.type) ? std::max(def.tab_size, 0) : 1));
    }
    // Columns and description are swapped together, since an index into one is used directly on
    // the other.
    values_ = std::move(columns);
    desc_ = desc;
}

IParamBlock2::~IParamBlock2() { liveBlocks.fetch_sub(1, std::memory_order_relaxed); }

int IParamBlock2::LiveCount() { return liveBlocks.load(std::memory_order_relaxed); }

SClass_ID IParamBlock2::SuperClassID() { return 0x82; }

// Adds n entries at their default and gives each block-held reference entry a slot of its own.
// Owner-held references keep -1, which sends ValueAt to the owner instead.
void IParamBlock2::AddEntries(Column& column, const ParamDef& def, size_t at, size_t n)
{
    if (n == 0)
        return;
    PB2Value value;
    // No-init tables start their new entries empty rather than at the default.
    if (!(IsTabType(def.type) && (def.flags & P_NO_INIT)))
        value = def.cur_def;
    column.Insert(at, n, value);
    if (column.storage == ParamStorage::Reference && !def.HeldByOwner())
        for (size_t k = at; k < at + n; ++k)
            column.slots[k] = NewSlot();
}

// Reuses the most recently freed slot before growing the table. Slots in use never move here, so
// numbers held by other entries stay valid.
int IParamBlock2::NewSlot()
{
    if (!freeSlots_.empty()) {
        const int slot = freeSlots_.back();
        freeSlots_.pop_back();
        return slot;
    }
    slots_.push_back(nullptr);
    return static_cast<int>(slots_.size()) - 1;
}

// Drops the entry's reference and returns its slot for reuse. The reference must be cleared first,
// or the next entry to get the slot would start out with the old target.
void IParamBlock2::ReleaseEntry(Column& column, size_t k, const ParamDef& def)
{
    const int slot = column.Slot(k);
    if (slot < 0)
        return;
    // Nodes belong to the scene: dropping the last reference to one must not delete it.
    ReplaceReference(slot, nullptr, BaseType(def.type) != TYPE_INODE);
    freeSlots_.push_back(slot);
    // Marks the entry as holding nothing, so that a second release returns early and cannot put
    // the same slot on the free list twice.
    column.slots[k] = -1;
}

// Returns -1 for an ID the description does not know.
ParamType2 IParamBlock2::GetParameterType(ParamID id) const
{
    const ParamDef* def = desc_->GetParamDefByID(id);
    return def ? def->type : -1;
}

IParamBlock2::Column* IParamBlock2::Find(ParamID id, int tabIndex, const ParamDef** def)
{
    return const_cast<Column*>(static_cast<const IParamBlock2*>(this)->Find(id, tabIndex, def));
}

// Checks both the ID and the entry number, so callers may index the column straight away. A single
// parameter has one entry and accepts only tabIndex 0. def is written only on success.
const IParamBlock2::Column* IParamBlock2::Find(ParamID id, int tabIndex, const ParamDef** def) const
{
    const int index = desc_->IDtoIndex(id);
    if (index < 0)
        return nullptr;
    const auto& column = values_[static_cast<size_t>(index)];
    if (tabIndex < 0 || static_cast<size_t>(tabIndex) >= column.size())
        return nullptr;
    *def = &desc_->paramdefs[static_cast<size_t>(index)];
    return &column;
}

// Works out the value at t and narrows validity to the span over which it holds; an entry without
// keys leaves validity as it was. Times before the first key take the first value and times from
// the last key on take the last. With keys 0 = 10 and 100 = 20, t = 25 gives u = 0.25, the value
// 12.5 and the interval 25..25.
PB2Value IParamBlock2::ValueAt(const ParamDef& def, const Column& column, size_t k, TimeValue t, Interval& validity) const
{
    const ParamStorage storage = StorageOf(def.type);
    const Keys* keys = column.KeysOf(k);
    if (!keys) {
        PB2Value v = column.Get(k);
        // Block-held references are looked up in slots_, owner-held ones are asked of the owner
        // each time, and a missing owner reads as null.
        if (const int slot = column.Slot(k); slot >= 0)
            v.r = slots_[static_cast<size_t>(slot)];
        else if (def.HeldByOwner())
            v.r = owner_ != nullptr ? static_cast<ReferenceTarget*>(owner_->GetReference(def.ref_no)) : nullptr;
        return v;
    }
    // upper_bound finds the first key strictly later than t, so a time exactly on a key takes that
    // key as before. The code here adds an entry to the key map only together with a key, so the
    // list is not empty.
    auto after = keys->upper_bound(t);
    if (after == keys->begin()) {
        validity &= Interval(TIME_NegInfinity, after->first);
        return after->second;
    }
    auto before = std::prev(after);
    if (after == keys->end()) {
        validity &= Interval(before->first, TIME_PosInfinity);
        return before->second;
    }
    // Equal neighbours give a constant stretch, so the result holds for the whole span and need
    // not be worked out again at each time.
    if (SameValue(storage, before->second, after->second)) {
        validity &= Interval(before->first, after->first);
        return before->second;
    }
    validity &= Interval(t, t);
    // Storage that cannot blend holds the earlier key's value until the next key.
    if (!Interpolates(storage))
        return before->second;
    const float u = static_cast<float>(t - before->first) / static_cast<float>(after->first - before->first);
    return Lerp(storage, before->second, after->second, u);
}

namespace {

template <class Get>
BOOL Read(IParamBlock2& block, const ParamDef* def, PB2Value v, ParamID id, int tabIndex, TimeValue t,
          Interval& validity, Get get)
{
    // The accessor runs after the stored value has been worked out, and its version is the one get
    // sees. It works on a local copy, so the column is not changed.
    if (def->accessor)
        def->accessor->Get(v, block.GetOwner(), id, tabIndex, t, validity);
    return get(v);
}

}  // namespace

// Shared body of the typed getters: find the entry, evaluate it at t, pass it through the accessor
// and let EXPR pick the field. EXPR runs inside a lambda that returns BOOL, so its return
// statements end the lambda and their result becomes the getter's. A comma outside parentheses in
// EXPR would split the macro argument.
#define KV_PB_READ(EXPR)                                                                                  \
    const ParamDef* def = nullptr;                                                                        \
    const Column* column = Find(id, tabIndex, &def);                                                      \
    if (!column)                                                                                          \
        return FALSE;                                                                                     \
    const ParamStorage storage = StorageOf(def->type);                                                    \
    PB2Value value = ValueAt(*def, *column, static_cast<size_t>(tabIndex), t, validity);                  \
    return Read(*this, def, value, id, tabIndex, t, validity, [&](const PB2Value& got) -> BOOL { EXPR; });

// Accepts Float storage too and cuts the fraction, so 2.9 reads as 2. A FALSE result leaves v
// untouched, which the convenience getters below depend on.
BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, int& v, Interval& validity, int tabIndex)
{
    KV_PB_READ(if (storage == ParamStorage::Int) v = got.i; else if (storage == ParamStorage::Float) v = static_cast<int>(got.f);
               else return FALSE; return TRUE)
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, float& v, Interval& validity, int tabIndex)
{
    KV_PB_READ(if (storage == ParamStorage::Float) v = got.f; else if (storage == ParamStorage::Int) v = static_cast<float>(got.i);
               else return FALSE; return TRUE)
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Point3& v, Interval& validity, int tabIndex)
{
    KV_PB_READ(if (storage != ParamStorage::Point3) return FALSE; v = got.p; return TRUE)
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Color& v, Interval& validity, int tabIndex)
{
    KV_PB_READ(if (storage != ParamStorage::Point3) return FALSE; v = Color(got.p); return TRUE)
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, Matrix3& v, Interval& validity, int tabIndex)
{
    KV_PB_READ(if (storage != ParamStorage::Matrix3) return FALSE; v = got.m; return TRUE)
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& validity, int tabIndex)
{
    // The text lives in the block (or the accessor's record for an accessed one, which is short-lived).
    const ParamDef* def = nullptr;
    // Takes the column itself and not a copy, because the caller receives a pointer into the
    // record's text. The text is read straight from the record, without ValueAt.
    Column* column = Find(id, tabIndex, &def);
    if (!column || StorageOf(def->type) != ParamStorage::String)
        return FALSE;
    PB2Value& record = column->records[static_cast<size_t>(tabIndex)];
    if (def->accessor) {
        PB2Value value = record;
        def->accessor->Get(value, owner_, id, tabIndex, t, validity);
        // The accessor's text is copied into the record because value ends with this block and v
        // must point at something that outlives the call. The pointer lasts only until this
        // entry's text is replaced, which the next read through an accessor also does.
        record.s = value.s;
    }
    v = record.s.data();
    return TRUE;
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, ReferenceTarget*& v, Interval& validity, int tabIndex)
{
    KV_PB_READ(if (storage != ParamStorage::Reference) return FALSE; v = got.r; return TRUE)
}

BOOL IParamBlock2::GetValue(ParamID id, TimeValue t, INode*& v, Interval& validity, int tabIndex)
{
    // The type check is what makes the downcast to INode valid: a reference of another base type
    // fails here instead.
    KV_PB_READ(if (storage != ParamStorage::Reference || BaseType(def->type) != TYPE_INODE) return FALSE;
               v = static_cast<INode*>(got.r); return TRUE)
}

#undef KV_PB_READ

// The one path for single writes. It finds the entry, converts between int and float, runs the
// accessor and then stores in one of three ways: on the owner, in a slot, or in the column. It
// returns FALSE for an unknown entry, a read-only parameter, storage that does not match, or a
// refused reference.
BOOL IParamBlock2::Store(ParamID id, TimeValue t, int tabIndex, PB2Value value, ParamStorage given)
{
    const ParamDef* def = nullptr;
    Column* column = Find(id, tabIndex, &def);
    if (!column || (def->flags & P_READ_ONLY))
        return FALSE;
    const auto k = static_cast<size_t>(tabIndex);
    const ParamStorage storage = StorageOf(def->type);
    // Only Int and Float convert into each other; 2.9 given to an Int parameter is stored as 2.
    // Other mismatches are refused.
    if (given != storage) {
        if (given == ParamStorage::Int && storage == ParamStorage::Float)
            value.f = static_cast<float>(value.i);
        else if (given == ParamStorage::Float && storage == ParamStorage::Int)
            value.i = static_cast<int>(value.f);
        else
            return FALSE;
    }
    // Runs after the conversion, so the accessor sees the value in the parameter's own storage. It
    // also runs before the checks below and so hears of writes that end up changing nothing.
    if (def->accessor)
        def->accessor->Set(value, owner_, id, tabIndex, t);
    const int index = desc_->IDtoIndex(id);
    if (storage == ParamStorage::Reference && def->HeldByOwner()) {
        // The owner keeps the reference; the block only names it and records the step.
        if (owner_ == nullptr)
            return FALSE;
        // Setting the target already held counts as success, with no undo step and no
        // notification.
        if (owner_->GetReference(def->ref_no) == value.r)
            return TRUE;
        // Refuses a target that depends on this block, since holding it would close a loop of
        // references.
        if (value.r && value.r->DependsOn(this))
            return FALSE;
        // The record goes in before the replacement because its own reference keeps the old target
        // alive once the owner lets go.
        if (theHold.Holding())
            theHold.Put(new OwnerReferenceRestore(this, id, def->ref_no, owner_->GetReference(def->ref_no), value.r));
        if (owner_->ReplaceReference(def->ref_no, value.r) != REF_SUCCEED)
            return FALSE;
    } else if (storage == ParamStorage::Reference) {
        const int slot = column->Slot(k);
        RefTargetHandle current = slots_[static_cast<size_t>(slot)];
        if (current == value.r)
            return TRUE;
        if (value.r && value.r->DependsOn(this))
            return FALSE;
        // The snapshot copies the current targets, so it has to be taken before the slot is
        // overwritten.
        PutUndo(index);
        if (ReplaceReference(slot, value.r, BaseType(def->type) != TYPE_INODE) != REF_SUCCEED)
            return FALSE;
    } else {
        PutUndo(index);
        // An entry that already has keys gets another one at t even when Animate is off, since a
        // constant would be hidden behind its keys. One without keys gets its first only if the
        // parameter is animatable, Animate is on and its storage can blend. Writing at the time of
        // an existing key replaces that key.
        const bool keyed = column->KeysOf(k) != nullptr || (def->IsAnimatable() && Animating() && Interpolates(storage));
        if (keyed)
            column->keys[k][t] = value;
        else
            column->Put(k, value);
        // Sticky defaults: what the user sets while the rollout is open starts the next instance.
        if (!maps_.empty() && !IsTabType(def->type) && !(def->flags & P_RESET_DEFAULT)) {
            // cur_def sits in the description, where AddEntries reads it for new entries and Reset
            // for old ones, so this write reaches every block that uses the description. An open
            // map is what marks the rollout as open.
            ParamDef& classDef = desc_->GetParamDef(id);
            classDef.cur_def = value;
            classDef.cur_def.r = nullptr;
        }
    }
    Changed(id);
    return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, int v, int tabIndex)
{
    PB2Value value;
    value.i = v;
    return Store(id, t, tabIndex, value, ParamStorage::Int);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, float v, int tabIndex)
{
    PB2Value value;
    value.f = v;
    return Store(id, t, tabIndex, value, ParamStorage::Float);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex)
{
    PB2Value value;
    value.p = v;
    return Store(id, t, tabIndex, value, ParamStorage::Point3);
}

// A colour shares Point3 storage, so it is stored as its r, g and b and lands in the same column.
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Color& v, int tabIndex)
{
    return SetValue(id, t, Point3(v.r, v.g, v.b), tabIndex);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Matrix3& v, int tabIndex)
{
    PB2Value value;
    value.m = v;
    return Store(id, t, tabIndex, value, ParamStorage::Matrix3);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const MCHAR* v, int tabIndex)
{
    PB2Value value;
    value.s = v;
    return Store(id, t, tabIndex, value, ParamStorage::String);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, ReferenceTarget* v, int tabIndex)
{
    PB2Value value;
    value.r = v;
    return Store(id, t, tabIndex, value, ParamStorage::Reference);
}

// Reads without a validity or a result code. An unknown ID, a bad index or other storage leaves v
// at 0, which the caller cannot tell from a stored 0; the float, string, reference and node
// versions likewise fall back to zero or null.
int IParamBlock2::GetInt(ParamID id, TimeValue t, int tabIndex)
{
    int v = 0;
    Interval validity = FOREVER;
    GetValue(id, t, v, validity, tabIndex);
    return v;
}

float IParamBlock2::GetFloat(ParamID id, TimeValue t, int tabIndex)
{
    float v = 0.0f;
    Interval validity = FOREVER;
    GetValue(id, t, v, validity, tabIndex);
    return v;
}

Point3 IParamBlock2::GetPoint3(ParamID id, TimeValue t, int tabIndex)
{
    Point3 v;
    Interval validity = FOREVER;
    GetValue(id, t, v, validity, tabIndex);
    return v;
}

Matrix3 IParamBlock2::GetMatrix3(ParamID id, TimeValue t, int tabIndex)
{
    Matrix3 v;
    Interval validity = FOREVER;
    GetValue(id, t, v, validity, tabIndex);
    return v;
}

const MCHAR* IParamBlock2::GetStr(ParamID id, TimeValue t, int tabIndex)
{
    const MCHAR* v = nullptr;
    Interval validity = FOREVER;
    return GetValue(id, t, v, validity, tabIndex) ? v : nullptr;
}

ReferenceTarget* IParamBlock2::GetReferenceTarget(ParamID id, TimeValue t, int tabIndex)
{
    ReferenceTarget* v = nullptr;
    Interval validity = FOREVER;
    GetValue(id, t, v, validity, tabIndex);
    return v;
}

INode* IParamBlock2::GetINode(ParamID id, TimeValue t, int tabIndex)
{
    INode* v = nullptr;
    Interval validity = FOREVER;
    GetValue(id, t, v, validity, tabIndex);
    return v;
}

// Gives 1 for a single parameter and 0 for an unknown ID, so the table functions can return it as
// their answer when they refuse a request.
int IParamBlock2::Count(ParamID id) const
{
    const int index = desc_->IDtoIndex(id);
    return index < 0 ? 0 : static_cast<int>(values_[static_cast<size_t>(index)].size());
}

// Grows with default entries at the end or cuts entries off the end, and returns the count that
// results. A negative count or a parameter that is not a table changes nothing.
int IParamBlock2::SetCount(ParamID id, int count)
{
    const int index = desc_->IDtoIndex(id);
    if (index < 0 || count < 0 || !IsTabType(desc_->paramdefs[static_cast<size_t>(index)].type))
        return Count(id);
    const int current = Count(id);
    if (count > current)
        return Insert(id, current, count - current);
    if (count < current)
        return Delete(id, count, current - count);
    return current;
}

int IParamBlock2::Append(ParamID id, int count) { return Insert(id, Count(id), count); }

int IParamBlock2::Append(ParamID id, int count, const int* values)
{
    return AppendValues(id, count, ParamStorage::Int, values);
}

int IParamBlock2::Append(ParamID id, int count, const float* values)
{
    return AppendValues(id, count, ParamStorage::Float, values);
}

int IParamBlock2::Append(ParamID id, int count, const Point3* values)
{
    return AppendValues(id, count, ParamStorage::Point3, values);
}

// Nodes cannot be copied in as one run like plain values, because each needs a slot and a
// registered reference. The entries are made first and then filled one at a time through SetValue.
int IParamBlock2::Append(ParamID id, int count, INode* const* nodes)
{
    if (count <= 0 || !nodes)
        return Count(id);
    const int at = Count(id);
    const int total = Insert(id, at, count);
    // A shortfall means Insert refused. A single parameter asked to take 2 nodes still has 1 entry
    // and not 3, and writing on would overwrite that entry.
    if (total != at + count)
        return total;
    for (int k = 0; k < count; ++k)
        SetValue(id, 0, static_cast<ReferenceTarget*>(nodes[k]), at + k);
    return Count(id);
}

// Appends a whole run of plain values with one undo step, one accessor call and one notification,
// instead of going through Store for each. The price is that nothing is converted: the storage
// must match T exactly, so ints cannot go into a float table.
template <class T>
int IParamBlock2::AppendValues(ParamID id, int count, ParamStorage given, const T* values)
{
    const int index = desc_->IDtoIndex(id);
    if (index < 0 || count <= 0)
        return Count(id);
    const ParamDef& def = desc_->paramdefs[static_cast<size_t>(index)];
    if (!IsTabType(def.type) || StorageOf(def.type) != given || (def.flags & P_READ_ONLY))
        return Count(id);
    PutUndo(index);
    Column& column = values_[static_cast<size_t>(index)];
    const int at = static_cast<int>(column.size());
    // One write of the given values into the typed store.
    std::vector<T>* store = nullptr;
    if constexpr (std::is_same_v<T, int>)
        store = &column.ints;
    else if constexpr (std::is_same_v<T, float>)
        store = &column.floats;
    else
        store = &column.points;
    // Writes to the vector directly and not through Column::Insert, so count has to be raised by
    // hand. No keys need moving, since the new entries all come last.
    store->insert(store->end(), values, values + count);
    column.count += static_cast<size_t>(count);
    if (def.accessor)
        def.accessor->TabChanged(tab_append, nullptr, owner_, id, at, count);
    Changed(id);
    return static_cast<int>(column.size());
}

// Opens count default entries at a position held within 0 and the current size, so a position past
// the end appends. Refusals return the unchanged count.
int IParamBlock2::Insert(ParamID id, int at, int count)
{
    const int index = desc_->IDtoIndex(id);
    if (index < 0 || count <= 0)
        return Count(id);
    const ParamDef& def = desc_->paramdefs[static_cast<size_t>(index)];
    if (!IsTabType(def.type))
        return Count(id);
    // Has to come before the change, because the undo record copies the column as it is now.
    PutUndo(index);
    Column& column = values_[static_cast<size_t>(index)];
    at = std::clamp(at, 0, static_cast<int>(column.size()));
    AddEntries(column, def, static_cast<size_t>(at), static_cast<size_t>(count));
    // The column has already grown here, so size minus count is the old size. Inserting 2 at 5
    // into a table of 5 gives 7 - 2 = 5 and is reported as an append; at 3 it is an insert.
    if (def.accessor)
        def.accessor->TabChanged(at == static_cast<int>(column.size()) - count ? tab_append : tab_insert, nullptr,
                                 owner_, id, at, count);
    Changed(id);
    return static_cast<int>(column.size());
}

int IParamBlock2::Delete(ParamID id, int start, int count)
{
    const int index = desc_->IDtoIndex(id);
    if (index < 0 || count <= 0 || start < 0 || start >= Count(id))
        return Count(id);
    const ParamDef& def = desc_->paramdefs[static_cast<size_t>(index)];
    if (!IsTabType(def.type))
        return Count(id);
    PutUndo(index);
    Column& column = values_[static_cast<size_t>(index)];
    // Trims a range that runs past the end. With 10 entries, deleting 5 from 8 stops at 10 and
    // removes 2, and the accessor is told 2.
    const int end = std::min(static_cast<int>(column.size()), start + count);
    // Entries give up their references before Erase, which throws away the slot numbers needed to
    // find them.
    for (int k = start; k < end; ++k)
        ReleaseEntry(column, static_cast<size_t>(k), def);
    column.Erase(static_cast<size_t>(start), static_cast<size_t>(end));
    if (def.accessor)
        def.accessor->TabChanged(tab_delete, nullptr, owner_, id, start, end - start);
    Changed(id);
    return static_cast<int>(column.size());
}

bool IParamBlock2::IsAnimated(ParamID id, int tabIndex) const
{
    const ParamDef* def = nullptr;
    const Column* column = Find(id, tabIndex, &def);
    return column && column->KeysOf(static_cast<size_t>(tabIndex)) != nullptr;
}

// The times come out in ascending order, as the keys are kept sorted. An unknown entry and one
// without keys both give an empty list.
std::vector<TimeValue> IParamBlock2::KeyTimes(ParamID id, int tabIndex) const
{
    std::vector<TimeValue> times;
    const ParamDef* def = nullptr;
    if (const Column* column = Find(id, tabIndex, &def))
        if (const Keys* keys = column->KeysOf(static_cast<size_t>(tabIndex)))
            for (const auto& [time, value] : *keys)
                times.push_back(time);
    return times;
}

// Turns an animated entry back into a constant one. Without keys it does nothing, not even an undo
// step or a notification.
void IParamBlock2::RemoveKeys(ParamID id, int tabIndex)
{
    const ParamDef* def = nullptr;
    Column* column = Find(id, tabIndex, &def);
    const auto k = static_cast<size_t>(tabIndex);
    if (!column || !column->KeysOf(k))
        return;
    PutUndo(desc_->IDtoIndex(id));
    // The value at the first key stays as the constant.
    column->Put(k, column->keys[k].begin()->second);
    // Must follow the line above, which still reads the first key. The whole map entry goes,
    // because its mere presence is what makes KeysOf report an animated entry.
    column->keys.erase(k);
    Changed(id);
}

// Calls ValueAt only for its effect on validity and discards the values. The result is the span in
// which all keyed entries hold still; one entry blending at t is enough to shrink it to t alone.
Interval IParamBlock2::GetValidity(TimeValue t)
{
    Interval validity = FOREVER;
    // Only keys narrow; a table of a million plain values is not read value by value.
    for (size_t i = 0; i < values_.size(); ++i)
        for (const auto& [k, keys] : values_[i].keys)
            ValueAt(desc_->paramdefs[i], values_[i], k, t, validity);
    return validity;
}

// Ends a change: it records it for macros, notifies the block's dependents and has the open maps
// invalidate the parameter. lastNotify_ is set first so that it is already right when dependents
// react. An ID of -1 stands for the block as a whole.
void IParamBlock2::Changed(ParamID id)
{
    lastNotify_ = id;
    MacroRecorder* recorder = GetMacroRecorder();
    // A change to the whole block names no parameter, so there is nothing to record.
    if (id >= 0 && recorder->Recording()) {
        MSTR owner;
        if (owner_ != nullptr && owner_->IsRefTarget())
            static_cast<ReferenceTarget*>(owner_)->GetClassName(owner);
        const ParamDef* def = desc_ != nullptr ? desc_->GetParamDefByID(id) : nullptr;
        // Joins the owner's class name and the parameter's internal name, such as Sphere.radius.
        // An owner that is not a reference target leaves the first part empty, and an ID without a
        // definition is written as its number.
        recorder->Record(std::string(owner.data()) + "." + (def != nullptr ? std::string(def->int_name.data()) : std::to_string(id)));
    }
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    for (auto& map : maps_)
        map->Invalidate(id);
}

void IParamBlock2::NotifyBlockChanged() { Changed(-1); }

// Copies the column only while an undo step is being recorded, so ordinary writes do not pay for
// the copy.
void IParamBlock2::PutUndo(int index)
{
    if (theHold.Holding())
        theHold.Put(new ColumnRestore(this, index, Snapshot(index)));
}

// Copies a column and adds the targets behind its slots. Slot numbers mean something only inside
// this block, so the targets are what let a snapshot be restored later or moved into another
// block. Entries without a slot get a null target.
IParamBlock2::Column IParamBlock2::Snapshot(int index) const
{
    Column column = values_[static_cast<size_t>(index)];
    if (column.storage == ParamStorage::Reference)
        for (size_t k = 0; k < column.size(); ++k)
            column.targets.push_back(column.slots[k] >= 0 ? slots_[static_cast<size_t>(column.slots[k])] : nullptr);
    return column;
}

// Makes a column equal to a snapshot, which may come from this block or another. The size is
// fitted first, so that entries gain or lose slots properly; then values and keys are copied and
// each slot is pointed at the snapshot's target. Going from 3 entries to a snapshot of 5 adds 2
// slots and then rewrites all 5 entries.
void IParamBlock2::RestoreColumn(int index, const Column& column)
{
    const ParamDef& def = desc_->paramdefs[static_cast<size_t>(index)];
    Column& current = values_[static_cast<size_t>(index)];
    if (current.size() > column.size()) {
        for (size_t k = column.size(); k < current.size(); ++k)
            ReleaseEntry(current, k, def);
        current.Erase(column.size(), current.size());
    }
    if (current.size() < column.size())
        AddEntries(current, def, current.size(), column.size() - current.size());
    // The values and keys come from the column; the entries keep their own slots.
    std::vector<int> slots = std::move(current.slots);
    // The assignment also brings over the snapshot's slot numbers, which may be stale or another
    // block's, so the entries' own slots were moved aside above and are put back next.
    current = column;
    current.slots = std::move(slots);
    // Live columns keep targets empty. Snapshot appends to a copy of the column, so leftovers here
    // would shift the targets of the next snapshot.
    current.targets.clear();
    if (current.storage == ParamStorage::Reference)
        for (size_t k = 0; k < current.size(); ++k)
            // Undo keeps what it replaces alive: the records hold pointers to it.
            if (current.slots[k] >= 0)
                ReplaceReference(current.slots[k], column.targets[k], false);
    Changed(def.ID);
}

// Copies a parameter from a block that may have another description, so both IDs are looked up in
// their own. Going through a snapshot means nothing of the source is moved or shared except the
// targets it points to.
BOOL IParamBlock2::Assign(ParamID id, IParamBlock2* source, ParamID sourceId)
{
    const int index = desc_->IDtoIndex(id);
    const int sourceIndex = source ? source->desc_->IDtoIndex(sourceId) : -1;
    if (index < 0 || sourceIndex < 0)
        return FALSE;
    // Storage has to match and not the exact type, since a column can only be copied into one that
    // uses the same vectors.
    if (StorageOf(desc_->paramdefs[static_cast<size_t>(index)].type) !=
        StorageOf(source->desc_->paramdefs[static_cast<size_t>(sourceIndex)].type))
        return FALSE;
    PutUndo(index);
    RestoreColumn(index, source->Snapshot(sourceIndex));
    return TRUE;
}

// Only asks the validator and stores nothing. Store does not call it, so a caller that wants the
// check makes it before setting. Without a validator a known parameter accepts the value.
BOOL IParamBlock2::Validate(ParamID id, PB2Value& v, int tabIndex)
{
    const ParamDef* def = desc_->GetParamDefByID(id);
    if (!def)
        return FALSE;
    return def->validator ? def->validator->Validate(v, owner_, id, tabIndex) : TRUE;
}

// Puts entries back to the current default, which is cur_def and so includes what Store has made
// sticky. A negative tabIndex resets all entries; otherwise only the one given changes, and the
// table keeps its size.
void IParamBlock2::Reset(ParamID id, int tabIndex)
{
    const int index = desc_->IDtoIndex(id);
    if (index < 0)
        return;
    const ParamDef& def = desc_->paramdefs[static_cast<size_t>(index)];
    PutUndo(index);
    Column& column = values_[static_cast<size_t>(index)];
    for (size_t k = 0; k < column.size(); ++k) {
        if (tabIndex >= 0 && static_cast<int>(k) != tabIndex)
            continue;
        const int slot = column.Slot(k);
        column.Put(k, def.cur_def);
        // The keys must go too, or ValueAt would keep answering from them and the new constant
        // would never show.
        column.keys.erase(k);
        // A reference held by the block resets to nothing, not to a default target.
        if (slot >= 0)
            ReplaceReference(slot, nullptr, BaseType(def.type) != TYPE_INODE);
    }
    Changed(id);
}

void IParamBlock2::ResetAll(BOOL, BOOL)
{
    for (const ParamDef& def : desc_->paramdefs)
        Reset(def.ID);
}

// The returned pointer belongs to maps_ and lasts until CloseMap removes that map.
IParamMap2* IParamBlock2::GetMap(MapID id)
{
    for (auto& map : maps_)
        if (map->GetMapID() == id)
            return map.get();
    return nullptr;
}

// Opening a map twice keeps the first one. While a map is open, Store also treats plain writes to
// single parameters as new defaults.
void IParamBlock2::OpenMap(MapID id)
{
    if (GetMap(id))
        return;
    // A map no rollout declares is a modeless dialog's: its procedure comes with the dialog.
    const ParamMapSpec* spec = desc_->GetMap(id);
    maps_.push_back(std::make_unique<IParamMap2>(this, id, spec ? spec->proc : nullptr));
}

void IParamBlock2::CloseMap(MapID id)
{
    maps_.erase(std::remove_if(maps_.begin(), maps_.end(), [id](const auto& map) { return map->GetMapID() == id; }),
                maps_.end());
}

// i is a slot number, not a parameter index; freed slots answer null until they are used again.
RefTargetHandle IParamBlock2::GetReference(int i)
{
    return i >= 0 && static_cast<size_t>(i) < slots_.size() ? slots_[static_cast<size_t>(i)] : nullptr;
}

// Only records the pointer, with no undo and no notification. ReplaceReference is what callers use
// to change a target.
void IParamBlock2::SetReference(int i, RefTargetHandle target)
{
    if (i >= 0 && static_cast<size_t>(i) < slots_.size())
        slots_[static_cast<size_t>(i)] = target;
}

// Acts only on a target being deleted and ignores other messages. It looks through the slots for
// the target, tells the accessor of each table entry that holds it, and then passes the message to
// the owner if a node table was among them. The entries themselves are not altered here.
RefResult IParamBlock2::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message, bool)
{
    if (message != REFMSG_TARGET_DELETED)
        return REF_SUCCEED;
    bool listedNode = false;
    for (size_t i = 0; i < values_.size(); ++i) {
        const ParamDef& def = desc_->paramdefs[i];
        for (size_t k = 0; k < values_[i].size(); ++k) {
            const int slot = values_[i].Slot(k);
            if (slot < 0 || slots_[static_cast<size_t>(slot)] != hTarget)
                continue;
            // Only node tables count. A single node parameter does not make the owner hear of the
            // deletion from here.
            listedNode |= def.type == TYPE_INODE_TAB;
            if (IsTabType(def.type) && def.accessor)
                def.accessor->TabChanged(tab_ref_deleted, nullptr, owner_, def.ID, static_cast<int>(k), 1);
        }
    }
    // The owner hears of a listed node's deletion with the node as the target, while the entries
    // still hold it, so it can take them out.
    if (listedNode && owner_ != nullptr) {
        PartID part = PART_ALL;
        owner_->NotifyRefChanged(FOREVER, hTarget, part, REFMSG_TARGET_DELETED, false);
    }
    return REF_SUCCEED;
}

// Builds a new block on the same description and restores a snapshot of each column into it, so
// sizes, values and keys follow and the clone hands out slots of its own.
ReferenceTarget* IParamBlock2::Clone(RemapDir& remap)
{
    // Starts without an owner. References kept by the owner have no slot, so their snapshots hold
    // null and the clone carries nothing for them.
    auto* clone = new IParamBlock2(desc_, nullptr);
    for (size_t i = 0; i < values_.size(); ++i) {
        Column column = Snapshot(static_cast<int>(i));
        // Nodes are shared by the clone; everything else is cloned once through the remap.
        if (BaseType(desc_->paramdefs[i].type) != TYPE_INODE)
            for (RefTargetHandle& target : column.targets)
                target = remap.CloneRef(target);
        clone->RestoreColumn(static_cast<int>(i), column);
    }
    BaseClone(this, clone, remap);
    return clone;
}

namespace {

// Writes one value in the layout LoadValue reads, so the order of the parts must change in both
// together. A reference is written as its slot number, not as its target.
bool SaveValue(ISave* save, ParamStorage storage, const PB2Value& v, int slot)
{
    switch (storage) {
    case ParamStorage::Int:
        return WriteChunkValue(*save, int32_t(v.i));
    case ParamStorage::Float:
        return WriteChunkValue(*save, v.f);
    case ParamStorage::Point3:
        return WriteChunkValue(*save, v.p.x) && WriteChunkValue(*save, v.p.y) && WriteChunkValue(*save, v.p.z);
    case ParamStorage::String: {
        // Text goes out as its length and then its characters, with no terminator; an empty string
        // is the length alone.
        const uint32_t length = static_cast<uint32_t>(v.s.Length());
        ULONG written = 0;
        return WriteChunkValue(*save, length) && (length == 0 || save->Write(v.s.data(), length, &written) == IO_OK);
    }
    case ParamStorage::Matrix3: {
        for (int row = 0; row < 4; ++row)
            if (!WriteChunkValue(*save, v.m[row].x) || !WriteChunkValue(*save, v.m[row].y) || !WriteChunkValue(*save, v.m[row].z))
                return false;
        return WriteChunkValue(*save, uint32_t(v.m.GetFlags()));
    }
    case ParamStorage::Reference:
        return WriteChunkValue(*save, int32_t(slot));
    default:
        return false;
    }
}

// Reads back what SaveValue wrote. Only a reference fills slot, so the other kinds leave the
// caller's -1 in place.
bool LoadValue(ILoad* load, ParamStorage storage, PB2Value& v, int& slot)
{
    switch (storage) {
    case ParamStorage::Int: {
        int32_t i = 0;
        if (!ReadChunkValue(*load, i))
            return false;
        v.i = i;
        return true;
    }
    case ParamStorage::Float:
        return ReadChunkValue(*load, v.f);
    case ParamStorage::Point3:
        return ReadChunkValue(*load, v.p.x) && ReadChunkValue(*load, v.p.y) && ReadChunkValue(*load, v.p.z);
    case ParamStorage::String: {
        uint32_t length = 0;
        if (!ReadChunkCount(*load, length, 1))
            return false;
        std::string text(length, '\0');
        ULONG read = 0;
        if (length > 0 && load->Read(text.data(), length, &read) != IO_OK)
            return false;
        v.s = MSTR(std::move(text));
        return true;
    }
    case ParamStorage::Matrix3: {
        Point3 rows[4];
        uint32_t flags = 0;
        for (Point3& row : rows)
            if (!ReadChunkValue(*load, row.x) || !ReadChunkValue(*load, row.y) || !ReadChunkValue(*load, row.z))
                return false;
        if (!ReadChunkValue(*load, flags))
            return false;
        v.m = Matrix3(rows[0], rows[1], rows[2], rows[3]);
        v.m.SetFlags(flags);
        return true;
    }
    case ParamStorage::Reference: {
        int32_t s = -1;
        if (!ReadChunkValue(*load, s))
            return false;
        slot = s;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// Writes one chunk per parameter: its ID, type and entry count, then each entry's constant, its
// number of keys, and the keys as time and value. The type is there so that Load can tell when a
// parameter has changed.
IOResult IParamBlock2::Save(ISave* save)
{
    for (size_t i = 0; i < values_.size(); ++i) {
        const ParamDef& def = desc_->paramdefs[i];
        // Transient parameters leave no chunk, so loading does not touch their plain values.
        if (def.flags & P_TRANSIENT)
            continue;
        const ParamStorage storage = StorageOf(def.type);
        save->BeginChunk(PARAM_CHUNK);
        bool ok = WriteChunkValue(*save, int16_t(def.ID)) && WriteChunkValue(*save, int32_t(def.type)) && WriteChunkValue(*save, uint32_t(values_[i].size()));
        const Column& column = values_[i];
        for (size_t k = 0; k < column.size() && ok; ++k) {
            const Keys* keys = column.KeysOf(k);
            ok = SaveValue(save, storage, column.Get(k), column.Slot(k)) && WriteChunkValue(*save, uint32_t(keys ? keys->size() : 0));
            if (keys)
                for (const auto& [time, value] : *keys)
                    ok = ok && WriteChunkValue(*save, int32_t(time)) && SaveValue(save, storage, value, -1);
        }
        // The chunk is closed even after a failed write, so that chunks stay paired before the
        // error is returned.
        save->EndChunk();
        if (!ok)
            return IO_ERROR;
    }
    return IO_OK;
}

// Reads the chunks into copies of the columns, checks the slot numbers and only then replaces the
// live table. Parameters without a chunk keep their plain values. Targets are not known yet:
// slots_ comes out with the right size and full of nulls, to be filled by number later.
IOResult IParamBlock2::Load(ILoad* load)
{
    // Everything is read into a fresh table first: a corrupt block changes nothing.
    std::vector<Column> loaded = values_;
    IOResult result = IO_OK;
    while ((result = load->OpenChunk()) == IO_OK) {
        if (load->CurChunkID() != PARAM_CHUNK) {
            load->CloseChunk();
            continue;
        }
        int16_t id = 0;
        int32_t type = 0;
        uint32_t count = 0;
        if (!ReadChunkValue(*load, id) || !ReadChunkValue(*load, type) || !ReadChunkValue(*load, count))
            return IO_ERROR;
        int index = desc_->IDtoIndex(id);
        // A block loaded without its class's description (one made at run time) keeps whatever it
        // reads, under no names, until it is pointed at a description.
        if (index < 0 && desc_->int_name.isNull() && StorageOf(static_cast<ParamType2>(type)) != ParamStorage::Unsupported) {
            // The description, loaded and values_ each grow by one together, so that index stays
            // valid for all three.
            desc_->AddParam(id, _M(""), static_cast<ParamType2>(type), IsTabType(static_cast<ParamType2>(type)) ? P_VARIABLE_SIZE : 0, 0);
            index = desc_->Count() - 1;
            loaded.emplace_back(StorageOf(static_cast<ParamType2>(type)));
            values_.emplace_back(StorageOf(static_cast<ParamType2>(type)));
        }
        // Parameters the class no longer has, or whose type changed, are skipped.
        if (index < 0 || desc_->paramdefs[static_cast<size_t>(index)].type != type) {
            load->CloseChunk();
            continue;
        }
        const ParamDef& def = desc_->paramdefs[static_cast<size_t>(index)];
        const ParamStorage storage = StorageOf(def.type);
        // A single parameter must have exactly one entry. A table's entries each take up some of
        // the chunk, so a count larger than what remains cannot be genuine and is refused before
        // anything is built from it.
        if ((!IsTabType(def.type) && count != 1) || count > load->CurChunkRemaining())
            return IO_ERROR;
        Column column(storage);
        for (size_t e = 0; e < count; ++e) {
            uint32_t keys = 0;
            PB2Value entryValue;
            int slot = -1;
            if (!LoadValue(load, storage, entryValue, slot) || !ReadChunkCount(*load, keys, 1))
                return IO_ERROR;
            // For a reference the owner keeps, the number in the file is ignored. One held by the
            // block must name a slot, and a negative number fails the load.
            if (storage == ParamStorage::Reference && def.HeldByOwner())
                slot = -1;
            else if (storage == ParamStorage::Reference && slot < 0)
                return IO_ERROR;
            // Insert gives a reference entry the slot -1, so the number from the file is written
            // in just after.
            column.Insert(e, 1, entryValue);
            if (storage == ParamStorage::Reference)
                column.slots[e] = slot;
            for (uint32_t k = 0; k < keys; ++k) {
                int32_t time = 0;
                PB2Value value;
                int unused = -1;
                if (!ReadChunkValue(*load, time) || !LoadValue(load, storage, value, unused))
                    return IO_ERROR;
                column.keys[e][time] = value;
            }
        }
        loaded[static_cast<size_t>(index)] = std::move(column);
        load->CloseChunk();
    }
    // The loop stops on any result other than IO_OK; only IO_ERROR is a failure, and the rest mean
    // there are no more chunks.
    if (result == IO_ERROR)
        return IO_ERROR;
    // Reference slots come from the file; the scene loader points them at the loaded targets.
    int slotCount = 0;
    size_t referenceEntries = 0;
    for (const Column& column : loaded)
        for (int slot : column.slots)
            if (slot >= 0) {
                slotCount = std::max(slotCount, slot + 1);
                ++referenceEntries;
            }
    // Slots are dense up to the freed ones a block can collect; a far larger number is a lie.
    if (static_cast<size_t>(slotCount) > 4 * referenceEntries + 64)
        return IO_ERROR;
    // The old references go while values_ still holds their slot numbers; after the swap below
    // nothing could find them.
    for (size_t i = 0; i < values_.size(); ++i)
        for (int slot : values_[i].slots)
            if (slot >= 0)
                ReplaceReference(slot, nullptr, BaseType(desc_->paramdefs[i].type) != TYPE_INODE);
    values_ = std::move(loaded);
    slots_.assign(static_cast<size_t>(slotCount), nullptr);
    freeSlots_.clear();
    // The first entry to name a slot keeps it and later ones are set to -1, because two entries on
    // one slot would change and release each other's target.
    std::vector<bool> used(static_cast<size_t>(slotCount), false);
    for (Column& column : values_)
        for (int& slot : column.slots)
            if (slot >= 0) {
                if (used[static_cast<size_t>(slot)])
                    slot = -1;
                else
                    used[static_cast<size_t>(slot)] = true;
            }
    for (size_t i = 0; i < values_.size(); ++i) {
        Column& column = values_[i];
        const ParamDef& def = desc_->paramdefs[i];
        if (column.storage != ParamStorage::Reference || def.HeldByOwner())
            continue;
        // A slot the file gave twice gets a fresh entry.
        for (size_t k = 0; k < column.size(); ++k)
            if (column.slots[k] < 0) {
                column.Put(k, IsTabType(def.type) && (def.flags & P_NO_INIT) ? PB2Value() : def.cur_def);
                column.keys.erase(k);
                // The free list is still empty at this point, so the fresh slot lies past those
                // the file numbered and cannot be mistaken for one of them.
                column.slots[k] = NewSlot();
            }
    }
    // Numbers the file skipped become free slots. Slots 0 and 2 give a slotCount of 3, and 1 can
    // be handed out later; closing the gap instead would break the match with the file's
    // numbering.
    for (int s = 0; s < slotCount; ++s)
        if (!used[static_cast<size_t>(s)])
            freeSlots_.push_back(s);
    return IO_OK;
}

// Lists the slots that entries use, in parameter and then entry order. Freed slots are left out,
// so the list can be shorter than slots_.
std::vector<int> IParamBlock2::ReferenceSlots() const
{
    std::vector<int> slots;
    for (const Column& column : values_)
        for (int slot : column.slots)
            if (slot >= 0)
                slots.push_back(slot);
    return slots;
}

IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) { return new IParamBlock2(desc, owner); }

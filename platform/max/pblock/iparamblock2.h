#pragma once
// A parameter block: the values of one ParamBlockDesc2, by parameter id and tab index, at a time.
// Animated values carry keys and interpolate between them; constant ones are valid forever.
// Every set tells the dependents (the owner first of all) with REFMSG_CHANGE while
// LastNotifyParamID names the parameter, and inside a hold it records its undo.
// Reference-typed values (nodes, maps, targets) are references of the block.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/paramtypes.h"
#include "platform/max/refs/reference.h"
#include "platform/max/values/color.h"

class IParamMap2;
class INode;

class IParamBlock2 : public ReferenceTarget {
public:
    IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
    ~IParamBlock2() override;
    // Blocks alive in the process, for leak checks of scene loads.
    static int LiveCount();

    BlockID ID() const { return desc_->ID; }
    ParamBlockDesc2* GetDesc() const { return desc_; }
    // Points the block at another description of the same block: values move by parameter id; a
    // parameter the new one lacks, or declares with another type, goes, and a new one starts at its
    // default.
    void SetDesc(ParamBlockDesc2* desc);
    void ReleaseDesc() {}
    ReferenceMaker* GetOwner() const { return owner_; }
    void SetOwner(ReferenceMaker* owner) { owner_ = owner; }
    MSTR GetLocalName() const { return desc_->int_name; }
    int NumParams() const { return desc_->Count(); }
    ParamID IndextoID(int index) const { return desc_->IndextoID(index); }
    int IDtoIndex(ParamID id) const { return desc_->IDtoIndex(id); }
    ParamType2 GetParameterType(ParamID id) const;

    // Reads narrow validity to the span over which the value holds. FALSE for an unknown id, a
    // tab index out of range or a value kind the parameter cannot give.
    BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& validity, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& validity, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& validity, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, Color& v, Interval& validity, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, Matrix3& v, Interval& validity, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& validity, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, ReferenceTarget*& v, Interval& validity, int tabIndex = 0);
    BOOL GetValue(ParamID id, TimeValue t, INode*& v, Interval& validity, int tabIndex = 0);

    BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, double v, int tabIndex = 0) { return SetValue(id, t, static_cast<float>(v), tabIndex); }
    BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const Color& v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const Matrix3& v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const MCHAR* v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, ReferenceTarget* v, int tabIndex = 0);

    int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0);
    float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0);
    Point3 GetPoint3(ParamID id, TimeValue t = 0, int tabIndex = 0);
    Matrix3 GetMatrix3(ParamID id, TimeValue t = 0, int tabIndex = 0);
    const MCHAR* GetStr(ParamID id, TimeValue t = 0, int tabIndex = 0);
    ReferenceTarget* GetReferenceTarget(ParamID id, TimeValue t = 0, int tabIndex = 0);
    INode* GetINode(ParamID id, TimeValue t = 0, int tabIndex = 0);

    // Tables. Non-table parameters have a count of 1.
    int Count(ParamID id) const;
    int SetCount(ParamID id, int count);
    void ZeroCount(ParamID id) { SetCount(id, 0); }
    int Append(ParamID id, int count = 1);
    // Appends count given values with one undo record and one notification; a table whose values
    // are held another way is left as it is.
    int Append(ParamID id, int count, const int* values);
    int Append(ParamID id, int count, const float* values);
    int Append(ParamID id, int count, const Point3* values);
    // Node tables: the new entries are set one by one, as references are.
    int Append(ParamID id, int count, INode* const* nodes);
    int Delete(ParamID id, int start, int count);
    int Insert(ParamID id, int at, int count = 1);

    // Animation: a parameter entry is animated once it has keys.
    bool IsAnimated(ParamID id, int tabIndex = 0) const;
    std::vector<TimeValue> KeyTimes(ParamID id, int tabIndex = 0) const;
    void RemoveKeys(ParamID id, int tabIndex = 0);
    Interval GetValidity(TimeValue t);

    // The id of the parameter the current (or last) change notification is about; -1 for the block.
    ParamID LastNotifyParamID() const { return lastNotify_; }
    void NotifyBlockChanged();

    // Copies a parameter's entries (values, keys, references) from another block.
    BOOL Assign(ParamID id, IParamBlock2* source, ParamID sourceId);
    // Asks the parameter's validator; TRUE when there is none.
    BOOL Validate(ParamID id, PB2Value& v, int tabIndex = 0);
    void ResetAll(BOOL updateUI = TRUE, BOOL callSetHandlers = TRUE);
    void Reset(ParamID id, int tabIndex = -1);

    // Automatic rollouts: a map is open between the owner's Begin- and EndEditParams.
    IParamMap2* GetMap(MapID id = 0);
    void OpenMap(MapID id);
    void CloseMap(MapID id);

    int NumRefs() override { return static_cast<int>(slots_.size()); }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message, bool propagate) override;
    Class_ID ClassID() override { return Class_ID(0x82, 0); }
    SClass_ID SuperClassID() override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
    // After Load, slot i holds what the scene's reference i was (set by the scene loader).
    std::vector<int> ReferenceSlots() const;

private:
    using Keys = std::map<TimeValue, PB2Value>;
    // One parameter's entries. Plain values are held by their type (an int table as ints, a float
    // table as floats, a point3 table as points) so a table of a million items costs what its values
    // do; text and matrices as records, references as slots. Keys are kept only for the entries
    // that have them.
    struct Column {
        ParamStorage storage = ParamStorage::Unsupported;
        size_t count = 0;
        std::vector<int32_t> ints;
        std::vector<float> floats;
        std::vector<Point3> points;
        std::vector<PB2Value> records;
        std::vector<int> slots;
        std::map<size_t, Keys> keys;
        // The slots' targets, in undo records and clones only.
        std::vector<RefTargetHandle> targets;

        Column() = default;
        explicit Column(ParamStorage s) : storage(s) {}
        size_t size() const { return count; }
        PB2Value Get(size_t k) const;
        void Put(size_t k, const PB2Value& v);
        int Slot(size_t k) const { return storage == ParamStorage::Reference ? slots[k] : -1; }
        const Keys* KeysOf(size_t k) const;
        // Inserts n entries holding v at position at (slots -1); later entries' keys move along.
        void Insert(size_t at, size_t n, const PB2Value& v);
        void Erase(size_t from, size_t to);
    };
    class ColumnRestore;
    class OwnerReferenceRestore;

    Column* Find(ParamID id, int tabIndex, const ParamDef** def);
    const Column* Find(ParamID id, int tabIndex, const ParamDef** def) const;
    PB2Value ValueAt(const ParamDef& def, const Column& column, size_t k, TimeValue t, Interval& validity) const;
    BOOL Store(ParamID id, TimeValue t, int tabIndex, PB2Value value, ParamStorage given);
    template <class T>
    int AppendValues(ParamID id, int count, ParamStorage given, const T* values);
    // Adds n entries at the parameter's default, with their reference slots.
    void AddEntries(Column& column, const ParamDef& def, size_t at, size_t n);
    int NewSlot();
    void ReleaseEntry(Column& column, size_t k, const ParamDef& def);
    Column Snapshot(int index) const;
    void RestoreColumn(int index, const Column& column);
    void Changed(ParamID id);
    void PutUndo(int index);

    ParamBlockDesc2* desc_;
    ReferenceMaker* owner_;
    std::vector<Column> values_;
    std::vector<RefTargetHandle> slots_;
    std::vector<int> freeSlots_;
    std::vector<std::unique_ptr<IParamMap2>> maps_;
    ParamID lastNotify_ = -1;
};

#pragma once
// A modifier stack: reference 0 is the base object, references 1.. the modifiers, top first (the
// modifier at index 0 is applied last). Evaluating runs the base object and then the modifiers
// bottom up, and caches the result with its validity: an evaluation at a time inside that validity
// returns the cached state without running anything.
//
// One object flows up the stack: a modifier changes it in place, and only the channels it still
// borrows from a kept object are copied first. What a step made is kept only where something reads
// it again: the stack's result; with a modifier's panel open, that modifier's input and every step
// above it (its edits run it again, and above it only those reading a channel that came out
// different); every step after an Eval up to one of them. A change below what is kept runs the
// stack from the highest kept result that is still right; a kept result the walk is sure to make
// again goes as soon as that is known, so an old result and its replacement are not held together.
// REFMSG_MOD_EVAL evaluates again at once, inside the notification.
//
// A render asks for another density of some objects: what the stack made for the density it
// leaves is set aside when the switch changes the stack, and given back when the host comes back
// to that density with nothing else changed in between, so a render run evaluates each stack once
// per time and density.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/max/pipeline/modifier.h"

constexpr Class_ID derivObjClassID(0x2, 0);

class IDerivedObject : public Object {
public:
    IDerivedObject();
    ~IDerivedObject() override;

    // The base object (any reference target; only objects evaluate).
    ReferenceTarget* GetObjRef() { return base_; }
    void ReferenceObject(ReferenceTarget* object);

    int NumModifiers() const { return static_cast<int>(mods_.size()); }
    Modifier* GetModifier(int i) const;
    ModContext* GetModContext(int i) const;
    // Inserts mod at index before (0: on top); the stack owns mc (a fresh context when null).
    void AddModifier(Modifier* mod, ModContext* mc = nullptr, int before = 0);
    void DeleteModifier(int i = 0);

    ObjectState Eval(TimeValue t) override;
    // The stack's result up to and including modifier upTo (0: the whole stack; the base object's
    // state from NumModifiers() on). The object stays the stack's, valid until its next evaluation.
    ObjectState Eval(TimeValue t, int upTo);
    Interval ObjectValidity(TimeValue t) override;
    Interval ChannelValidity(TimeValue t, int nchan) override;
    // The cached result without evaluating (null object when there is none).
    const ObjectState& CachedState() const { return cache_; }
    // Evaluations that walked the stack, cache answers and ModifyObject calls since creation
    // (tests and benchmarks look at them).
    int EvaluationCount() const { return evaluations_; }
    int CacheHitCount() const { return cacheHits_; }
    int ModifierRunCount() const { return modifierRuns_; }
    // The next evaluation looks at the stack again (what is still valid is kept).
    void InvalidateCache();
    // The host moves to a render's density (or back to the viewport's): the changes heard until
    // EndDensitySwitch are the switch's own, not edits.
    void BeginDensitySwitch(bool render);
    void EndDensitySwitch();
    // Whether the stack holds what modifier i made, as its own object (tests look at it).
    bool KeepsResultOf(int i) const;

    int CanConvertToType(Class_ID obtype) override;
    Object* ConvertToType(TimeValue t, Class_ID obtype) override;

    int NumRefs() override { return 1 + NumModifiers(); }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message, bool propagate) override;
    SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
    Class_ID ClassID() override { return derivObjClassID; }
    void GetClassName(MSTR& name, bool /*localized*/ = true) const override { name = "Derived Object"; }

    // The data chunk holds the modifier count and each context; references are the scene's.
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

    // The node this stack belongs to: the first node among its dependents.
    INode* FindNode();

private:
    // What one modifier made at its last run. Channel stamps name channel contents: equal stamps,
    // equal data, so a modifier whose read channels kept their stamps need not run again. The
    // stamps stay when the object goes: run again on the same input, it makes the same channels.
    struct Step {
        Modifier* mod = nullptr;
        Object* obj = nullptr;  // its output while kept: its own when owned, else its input
        bool owned = false;
        bool cached = false;
        bool ran = false;  // the record below is of its last run
        Class_ID outClass;
        bool stale = true;  // its own parameters changed since it ran
        bool toldInapplicable = false;  // the Warning that its input cannot be made was given
        Class_ID inClass;
        ChannelMask reads = 0;
        ChannelMask writes = 0;
        Interval effect = FOREVER;  // how long what it wrote holds
        Interval valid[NUM_OBJ_CHANS];
        uint64_t inStamp[NUM_OBJ_CHANS] = {};
        uint64_t outStamp[NUM_OBJ_CHANS] = {};
    };

    // A result made for one density, kept while the host works at the other.
    struct SetAside {
        Object* obj = nullptr;
        ObjectState state;
        Interval valid = NEVER;
        Interval channels[NUM_OBJ_CHANS];
    };

    ObjectState Evaluate(TimeValue t, bool keepAll = false);
    // The result the cache holds goes aside for the density being left, when the stack owns it.
    void SetAsideResult();
    void FreeSetAside(SetAside& aside);
    void DropSetAside();
    void FreeGivenBack();
    ObjectState Walk(TimeValue t);
    // The lowest modifier whose panel is open (-1: none), and whether step i is to be kept.
    int EditedIndex() const;
    bool Wanted(int i, int edited) const { return keepAll_ || i <= edited; }
    // The highest kept step whose result is right as it stands (NumModifiers(): none); inputOf
    // gets the step below the edited modifier when the scan passes it.
    int FindStart(TimeValue t, int edited, const uint64_t* baseStamp, Class_ID baseClass, int& inputOf) const;
    // The object the walk owns becomes step i's, kept.
    void KeepFlowing(int i);
    void DropFlowing();
    void ReleaseStep(Step& step);
    // Lets go of what the kept steps from index from to the top hold when the walk, with the
    // channels fresh made new, will surely run them again.
    void ReleaseRerunning(TimeValue t, int from, ChannelMask fresh);
    void ReleaseCache();
    // Puts the modifiers back as references 1.. in their new order.
    void Relink(std::vector<Modifier*> mods);

    ReferenceTarget* base_ = nullptr;
    std::vector<Modifier*> mods_;
    std::vector<std::unique_ptr<ModContext>> contexts_;
    // Per context: the bytes of its saved local data, also none, or no chunk at all.
    std::vector<std::optional<std::vector<uint8_t>>> pendingLocalData_;
    std::vector<Step> steps_;
    ObjectState cache_;
    Interval cacheValid_ = NEVER;
    Interval channelValid_[NUM_OBJ_CHANS];
    // The base object at the last evaluation, the channels it said changed since, and its stamps.
    Object* baseObj_ = nullptr;
    Class_ID baseClass_;
    ChannelMask baseDirty_ = OBJ_CHANNELS;
    Interval baseValid_[NUM_OBJ_CHANS];
    uint64_t baseStamp_[NUM_OBJ_CHANS] = {};
    uint64_t nextStamp_ = 1;
    // The object flowing up that no step keeps yet, and the step that made it.
    Object* flowing_ = nullptr;
    int flowingStep_ = -1;
    // Every step is kept (an Eval up to a modifier asked for one that was not).
    bool keepAll_ = false;
    // A modifier changed an object it did not own: nothing below can be trusted next time.
    bool restart_ = false;
    bool relinking_ = false;
    bool evaluating_ = false;
    bool dirtyDuringEval_ = false;
    // Indexed by density (1: a render's); given_ is one given back, the cache's object, owned here.
    SetAside aside_[2];
    Object* given_ = nullptr;
    bool renderDensity_ = false;
    bool switching_ = false;
    bool switchTo_ = false;
    bool switchChanged_ = false;
    int evaluations_ = 0;
    int cacheHits_ = 0;
    int modifierRuns_ = 0;
};

// Told of every evaluation that walks a stack, with its time and whether it was at a render's
// density (tests count them); an empty function stops it.
using StackWalkListener = std::function<void(IDerivedObject& stack, TimeValue t, bool render)>;
void SetStackWalkListener(StackWalkListener listener);

IDerivedObject* CreateDerivedObject(ReferenceTarget* base = nullptr);
// The derived object of a node's object reference, made (around the current object) when asked.
IDerivedObject* GetOrCreateDerivedObject(INode* node);

ClassDesc2* GetDerivedObjectDesc();

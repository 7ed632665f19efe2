#include "platform/max/pipeline/derivedobject.h"

#include <utility>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/max/classes/classdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "platform/max/undo/hold.h"
#include "platform/max/undo/restoreobj.h"

namespace {

constexpr USHORT STACK_CHUNK = 0x5301;
constexpr USHORT CONTEXT_CHUNK = 0x5302;
constexpr USHORT LOCALDATA_CHUNK = 0x5303;

class DerivedObjectDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    void* Create(BOOL) override { return new IDerivedObject(); }
    const MCHAR* ClassName() override { return "Derived Object"; }
    SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
    Class_ID ClassID() override { return derivObjClassID; }
    const MCHAR* Category() override { return ""; }
};

// A redone delete hands the context it took to its record here.
bool redoingDelete = false;
std::unique_ptr<ModContext> takenContext;
StackWalkListener walkListener;

// A modifier deleted inside a hold: earlier records of the modifier and of its local data still
// point at them, so the record keeps the modifier and its context alive while the undo stack holds
// it, puts them back on undo and takes them off again on redo.
class DeleteModifierRestore : public RestoreObj {
public:
    DeleteModifierRestore(IDerivedObject* stack, Modifier* modifier, std::unique_ptr<ModContext> context, int index)
        : stack_(stack), modifier_(modifier), context_(std::move(context)), index_(index)
    {
        hold_.ReplaceReference(0, stack);
    }
    ~DeleteModifierRestore() override
    {
        // Still off the stack: freed as the delete would have freed it.
        if (!context_)
            return;
        context_.reset();
        if (modifier_ && modifier_->NumDependents() == 0)
            modifier_->DeleteThis();
    }
    void Restore(int) override
    {
        if (context_ && hold_.stack)
            stack_->AddModifier(modifier_, context_.release(), index_);
    }
    void Redo() override
    {
        if (context_ || !hold_.stack || stack_->GetModifier(index_) != modifier_)
            return;
        redoingDelete = true;
        stack_->DeleteModifier(index_);
        redoingDelete = false;
        context_ = std::move(takenContext);
    }
    MSTR Description() override { return MSTR("Delete Modifier"); }

private:
    // The record's reference to the stack: a node deleted meanwhile leaves the stack to the record.
    struct StackHold : ReferenceMaker {
        int NumRefs() override { return 1; }
        RefTargetHandle GetReference(int) override { return stack; }
        void SetReference(int, RefTargetHandle target) override { stack = target; }
        RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
        RefTargetHandle stack = nullptr;
    };
    IDerivedObject* stack_;
    Modifier* modifier_;
    std::unique_ptr<ModContext> context_;
    int index_;
    StackHold hold_;
};

INode* FirstNode(ReferenceTarget* target, int depth)
{
    if (!target || depth > 64)
        return nullptr;
    for (ReferenceMaker* maker : target->Dependents()) {
        if (auto* node = dynamic_cast<INode*>(maker))
            return node;
        if (maker->IsRefTarget())
            if (INode* node = FirstNode(static_cast<ReferenceTarget*>(maker), depth + 1))
                return node;
    }
    return nullptr;
}

}  // namespace

ClassDesc2* GetDerivedObjectDesc()
{
    static DerivedObjectDesc desc;
    return &desc;
}

ModContext::ModContext(const ModContext& other)
    : tm(other.tm ? new Matrix3(*other.tm) : nullptr), box(other.box ? new Box3(*other.box) : nullptr),
      localData(other.localData ? other.localData->Clone() : nullptr)
{
}

ModContext::~ModContext()
{
    delete tm;
    delete box;
    delete localData;
}

MSTR Modifier::GetName(bool localized)
{
    if (!name_.isNull())
        return name_;
    MSTR name;
    GetClassName(name, localized);
    return name;
}

IDerivedObject* CreateDerivedObject(ReferenceTarget* base)
{
    auto* derived = new IDerivedObject();
    if (base)
        derived->ReferenceObject(base);
    return derived;
}

IDerivedObject* GetOrCreateDerivedObject(INode* node)
{
    if (!node)
        return nullptr;
    if (auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef()))
        return derived;
    ReferenceTarget* base = node->GetObjectRef();
    auto* derived = new IDerivedObject();
    // The derived object takes the base before the node lets go of it, so it is not freed.
    derived->ReferenceObject(base);
    node->SetObjectRef(derived);
    return derived;
}

IDerivedObject::IDerivedObject()
{
    for (Interval& valid : channelValid_)
        valid = NEVER;
    for (Interval& valid : baseValid_)
        valid = NEVER;
}

IDerivedObject::~IDerivedObject()
{
    ReleaseCache();
    DeleteAllRefsFromMe();
}

void IDerivedObject::ReferenceObject(ReferenceTarget* object)
{
    ReplaceReference(0, object);
    baseObj_ = nullptr;
    InvalidateCache();
}

Modifier* IDerivedObject::GetModifier(int i) const
{
    return i >= 0 && i < NumModifiers() ? mods_[static_cast<size_t>(i)] : nullptr;
}

ModContext* IDerivedObject::GetModContext(int i) const
{
    return i >= 0 && i < NumModifiers() ? contexts_[static_cast<size_t>(i)].get() : nullptr;
}

void IDerivedObject::Relink(std::vector<Modifier*> mods)
{
    // References keep their numbers, so the stack is unlinked and linked again in its new order.
    relinking_ = true;
    for (int i = NumModifiers(); i >= 1; --i)
        ReplaceReference(i, nullptr, false);
    mods_.assign(mods.size(), nullptr);
    for (size_t i = 0; i < mods.size(); ++i)
        ReplaceReference(static_cast<int>(i) + 1, mods[i], false);
    relinking_ = false;
}

void IDerivedObject::AddModifier(Modifier* mod, ModContext* mc, int before)
{
    if (!mod)
        return;
    before = std::clamp(before, 0, NumModifiers());
    std::vector<Modifier*> mods = mods_;
    mods.insert(mods.begin() + before, mod);
    contexts_.insert(contexts_.begin() + before, std::unique_ptr<ModContext>(mc ? mc : new ModContext()));
    steps_.insert(steps_.begin() + before, Step());
    Relink(std::move(mods));
    InvalidateCache();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void IDerivedObject::DeleteModifier(int i)
{
    if (i < 0 || i >= NumModifiers())
        return;
    const bool held = theHold.Holding() != 0;
    std::vector<Modifier*> mods = mods_;
    Modifier* gone = mods[static_cast<size_t>(i)];
    mods.erase(mods.begin() + i);
    std::unique_ptr<ModContext> context = std::move(contexts_[static_cast<size_t>(i)]);
    contexts_.erase(contexts_.begin() + i);
    if (!held && !redoingDelete)
        context.reset();
    // The modifier above sees the channels this one wrote change under it.
    ReleaseStep(steps_[static_cast<size_t>(i)]);
    steps_.erase(steps_.begin() + i);
    Relink(std::move(mods));
    if (held) {
        theHold.Put(new DeleteModifierRestore(this, gone, std::move(context), i));
    } else if (redoingDelete) {
        takenContext = std::move(context);
    } else if (gone && gone->NumDependents() == 0) {
        // Unlinked without freeing; free it now unless another stack still holds it.
        gone->DeleteThis();
    }
    InvalidateCache();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

RefTargetHandle IDerivedObject::GetReference(int i)
{
    if (i == 0)
        return base_;
    return GetModifier(i - 1);
}

void IDerivedObject::SetReference(int i, RefTargetHandle target)
{
    if (i == 0) {
        base_ = target;
        return;
    }
    const size_t at = static_cast<size_t>(i - 1);
    if (at >= mods_.size())
        mods_.resize(at + 1, nullptr);
    // Only the new slots need contexts: a walk over all of them made loading or releasing a long
    // stack quadratic.
    for (size_t c = contexts_.size(); c < mods_.size(); ++c)
        contexts_.push_back(std::make_unique<ModContext>());
    if (steps_.size() < mods_.size())
        steps_.resize(mods_.size());
    // Another modifier in this place (not a relink): what the old one made is dropped, as a new one
    // may even have its address.
    if (!relinking_ && mods_[at] != target && at < steps_.size()) {
        ReleaseStep(steps_[at]);
        steps_[at].mod = nullptr;
    }
    mods_[at] = dynamic_cast<Modifier*>(target);
    // A modifier that saved its data, even as nothing, reads it back.
    if (mods_[at] && at < pendingLocalData_.size() && pendingLocalData_[at]) {
        std::vector<uint8_t> bytes = std::move(*pendingLocalData_[at]);
        pendingLocalData_[at].reset();
        ChunkReader reader(bytes);
        LocalModData* data = nullptr;
        if (mods_[at]->LoadLocalData(&reader, &data) == IO_OK && data) {
            delete contexts_[at]->localData;
            contexts_[at]->localData = data;
        } else {
            delete data;
        }
    }
}

INode* IDerivedObject::FindNode() { return FirstNode(this, 0); }

void SetStackWalkListener(StackWalkListener listener) { walkListener = std::move(listener); }

void IDerivedObject::InvalidateCache()
{
    if (switching_ && !evaluating_) {
        // The first change of a switch sets the other density's result aside; the rest are the same switch.
        if (!switchChanged_)
            SetAsideResult();
        switchChanged_ = true;
    } else {
        // An edit: what was set aside no longer holds.
        DropSetAside();
    }
    cacheValid_ = NEVER;
    if (evaluating_)
        dirtyDuringEval_ = true;
}

void IDerivedObject::BeginDensitySwitch(bool render)
{
    switching_ = render != renderDensity_;
    switchTo_ = render;
    switchChanged_ = false;
}

void IDerivedObject::EndDensitySwitch()
{
    if (!switching_)
        return;
    switching_ = false;
    renderDensity_ = switchTo_;
    SetAside& back = aside_[renderDensity_ ? 1 : 0];
    // Nothing heard the switch: the result holds at both densities.
    if (!switchChanged_ || !back.obj) {
        FreeSetAside(back);
        return;
    }
    FreeGivenBack();
    cache_ = back.state;
    cache_.obj = back.obj;
    cacheValid_ = back.valid;
    std::copy(std::begin(back.channels), std::end(back.channels), std::begin(channelValid_));
    given_ = back.obj;
    back = SetAside();
}

void IDerivedObject::SetAsideResult()
{
    Object* obj = cache_.obj;
    if (!obj || cacheValid_.Empty())
        return;
    bool ours = obj == given_;
    for (Step& step : steps_)
        if (step.owned && step.obj == obj) {
            // The step lets go of it: it runs again when this density is walked again.
            step.obj = nullptr;
            step.owned = false;
            step.cached = false;
            ours = true;
        }
    // The base object's own state, or one the steps borrow, is not the stack's to keep.
    if (!ours)
        return;
    for (Step& step : steps_)
        if (!step.owned && step.obj == obj) {
            step.obj = nullptr;
            step.cached = false;
        }
    if (given_ == obj)
        given_ = nullptr;
    SetAside& aside = aside_[renderDensity_ ? 1 : 0];
    FreeSetAside(aside);
    aside.obj = obj;
    aside.state = cache_;
    aside.valid = cacheValid_;
    std::copy(std::begin(channelValid_), std::end(channelValid_), std::begin(aside.channels));
    cache_ = ObjectState();
    cacheValid_ = NEVER;
}

void IDerivedObject::FreeSetAside(SetAside& aside)
{
    if (aside.obj) {
        aside.obj->UnlockObject();
        aside.obj->FreeChannels(OBJ_CHANNELS);
        aside.obj->DeleteThis();
    }
    aside = SetAside();
}

void IDerivedObject::DropSetAside()
{
    for (SetAside& aside : aside_)
        FreeSetAside(aside);
}

void IDerivedObject::FreeGivenBack()
{
    if (!given_)
        return;
    if (cache_.obj == given_) {
        cache_ = ObjectState();
        cacheValid_ = NEVER;
    }
    given_->UnlockObject();
    given_->FreeChannels(OBJ_CHANNELS);
    given_->DeleteThis();
    given_ = nullptr;
}

void IDerivedObject::ReleaseStep(Step& step)
{
    if (step.owned && step.obj) {
        if (cache_.obj == step.obj) {
            cache_ = ObjectState();
            cacheValid_ = NEVER;
        }
        step.obj->UnlockObject();
        step.obj->FreeChannels(OBJ_CHANNELS);
        step.obj->DeleteThis();
    }
    step.obj = nullptr;
    step.owned = false;
    step.cached = false;
}

void IDerivedObject::ReleaseRerunning(TimeValue t, int from, ChannelMask fresh)
{
    // A channel made new in a walk stays new up the stack (a step that writes it also reads it),
    // so a step reading one runs again, as does one whose own state changed; what such a step
    // makes is new in the channels it changes. A guess that fails (a step passed over) costs a
    // run of a step whose result went, never a wrong result.
    for (int i = std::min(from, static_cast<int>(steps_.size()) - 1); i >= 0; --i) {
        Step& step = steps_[static_cast<size_t>(i)];
        Modifier* mod = mods_[static_cast<size_t>(i)];
        if (!mod || !mod->IsEnabled() || step.mod != mod || !step.ran)
            continue;
        if (!step.stale && step.effect.InInterval(t) && !(step.reads & fresh))
            continue;
        fresh |= mod->ChannelsChanged();
        if (!step.cached || !step.owned || !step.obj)
            continue;
        // Steps that passed this object on name it until the walk reaches them.
        for (Step& other : steps_)
            if (&other != &step && !other.owned && other.obj == step.obj)
                other.obj = nullptr;
        ReleaseStep(step);
    }
}

void IDerivedObject::DropFlowing()
{
    if (!flowing_)
        return;
    flowing_->FreeChannels(OBJ_CHANNELS);
    flowing_->DeleteThis();
    flowing_ = nullptr;
    flowingStep_ = -1;
}

void IDerivedObject::KeepFlowing(int i)
{
    if (!flowing_ || i < 0 || i >= static_cast<int>(steps_.size()))
        return;
    Step& step = steps_[static_cast<size_t>(i)];
    step.obj = flowing_;
    step.owned = true;
    step.cached = true;
    // Kept: nothing changes it in place any more.
    flowing_->LockObject();
    flowing_ = nullptr;
    flowingStep_ = -1;
}

void IDerivedObject::ReleaseCache()
{
    DropSetAside();
    FreeGivenBack();
    cache_ = ObjectState();
    DropFlowing();
    for (Step& step : steps_) {
        ReleaseStep(step);
        step.ran = false;
    }
    cacheValid_ = NEVER;
    baseObj_ = nullptr;
}

bool IDerivedObject::KeepsResultOf(int i) const
{
    if (i < 0 || i >= static_cast<int>(steps_.size()))
        return false;
    const Step& step = steps_[static_cast<size_t>(i)];
    return step.cached && step.owned && step.obj;
}

int IDerivedObject::EditedIndex() const
{
    Interface* core = GetCOREInterface();
    Animatable* edited = core ? core->GetCurEditObject() : nullptr;
    if (!edited)
        return -1;
    for (int i = NumModifiers() - 1; i >= 0; --i)
        if (mods_[static_cast<size_t>(i)] == edited)
            return i;
    return -1;
}

ObjectState IDerivedObject::Eval(TimeValue t)
{
    if (cache_.obj && cacheValid_.InInterval(t)) {
        ++cacheHits_;
        return cache_;
    }
    // An evaluation asked for from inside one (a modifier reading its own node) sees the last result.
    if (evaluating_)
        return cache_;
    return Evaluate(t);
}

ObjectState IDerivedObject::Eval(TimeValue t, int upTo)
{
    const ObjectState whole = Eval(t);
    if (upTo <= 0 || !dynamic_cast<Object*>(base_))
        return whole;
    // The first modifier at or below upTo that ran made the result; one passed over made nothing.
    const auto made = [&](bool& missing) -> Object* {
        missing = false;
        for (int k = upTo; k < NumModifiers() && k < static_cast<int>(steps_.size()); ++k) {
            const Step& step = steps_[static_cast<size_t>(k)];
            if (step.cached && step.obj)
                return step.obj;
            if (step.ran) {
                missing = true;
                return nullptr;
            }
        }
        return nullptr;
    };
    bool missing = false;
    Object* obj = made(missing);
    if (missing && !evaluating_) {
        // Not kept: the stack runs again keeping every step, as the caller may ask for the others.
        Evaluate(t, true);
        obj = made(missing);
    }
    if (obj) {
        ObjectState os = cache_.obj ? cache_ : whole;
        os.obj = obj;
        return os;
    }
    return static_cast<Object*>(base_)->Eval(t);
}

ObjectState IDerivedObject::Evaluate(TimeValue t, bool keepAll)
{
    if (restart_) {
        ReleaseCache();
        restart_ = false;
    }
    keepAll_ = keepAll;
    // A result given back is replaced by this walk: it goes first, as the steps' old results do.
    FreeGivenBack();
    // Objects of steps may be freed on the way: nothing hands out the old result meanwhile.
    cache_ = ObjectState();
    cacheValid_ = NEVER;
    if (!dynamic_cast<Object*>(base_))
        return cache_;
    evaluating_ = true;
    dirtyDuringEval_ = false;
    ++evaluations_;
    if (walkListener)
        walkListener(*this, t, renderDensity_);
    try {
        ObjectState os = Walk(t);
        evaluating_ = false;
        return os;
    } catch (...) {
        evaluating_ = false;
        ReleaseCache();
        throw;
    }
}

namespace {

// "Warning: 'Modifier' on 'Node' does nothing: it works on <input>, which the <object> cannot become".
void WarnInapplicable(Modifier& mod, Object& in, const Class_ID& input, INode* node)
{
    if (!the_listener || !the_listener->edit_stream)
        return;
    MSTR modName, objectName;
    mod.GetClassName(modName);
    in.GetClassName(objectName);
    ClassDesc* desc = GetCOREInterface() ? GetCOREInterface()->GetDllDir().FindClass(GEOMOBJECT_CLASS_ID, input) : nullptr;
    char id[48];
    std::snprintf(id, sizeof(id), "objects of class id (0x%08lX, 0x%08lX)", static_cast<unsigned long>(input.PartA()),
                  static_cast<unsigned long>(input.PartB()));
    const std::string needs = desc ? std::string(desc->ClassName()) + " objects" : std::string(id);
    the_listener->edit_stream->printf("Warning: '%s' on '%s' does nothing: it works on %s, which the %s cannot become\n",
                                      modName.data(), node ? node->GetName() : "", needs.c_str(), objectName.data());
}

}  // namespace

int IDerivedObject::FindStart(TimeValue t, int edited, const uint64_t* baseStamp, Class_ID baseClass, int& inputOf) const
{
    const int count = NumModifiers();
    int start = count;
    int below = count;
    const uint64_t* stamp = baseStamp;
    Class_ID inClass = baseClass;
    for (int i = count - 1; i >= 0; --i) {
        const Step& step = steps_[static_cast<size_t>(i)];
        if (step.mod != mods_[static_cast<size_t>(i)] || step.stale)
            break;
        if (i == edited) {
            // The edited modifier's input must be kept: made again unless it is.
            if (below < count && !steps_[static_cast<size_t>(below)].cached)
                break;
            inputOf = below;
        }
        // Passed over last time and not changed since: it passes its input on.
        if (!step.ran)
            continue;
        if (step.inClass != inClass || !step.effect.InInterval(t))
            break;
        bool same = true;
        for (int c = 0; c < NUM_OBJ_CHANS; ++c)
            same = same && step.inStamp[c] == stamp[c];
        if (!same || (Wanted(i, edited) && !step.cached))
            break;
        stamp = step.outStamp;
        inClass = step.outClass;
        below = i;
        if (step.cached && step.owned && step.obj)
            start = i;
    }
    return start;
}

ObjectState IDerivedObject::Walk(TimeValue t)
{
    ObjectState os = static_cast<Object*>(base_)->Eval(t);
    if (!os.obj)
        return cache_;
    // Stamps from here on are this walk's own: no step has seen them as its input.
    const uint64_t firstNew = nextStamp_;
    const bool sameBase = os.obj == baseObj_ && os.obj->ClassID() == baseClass_;
    Interval valid[NUM_OBJ_CHANS];
    uint64_t stamp[NUM_OBJ_CHANS];
    for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
        if (!sameBase || (baseDirty_ & chMask[c]) || !baseValid_[c].InInterval(t))
            baseStamp_[c] = nextStamp_++;
        baseValid_[c] = os.obj->ChannelValidity(t, c);
        valid[c] = baseValid_[c];
        stamp[c] = baseStamp_[c];
    }
    baseObj_ = os.obj;
    baseClass_ = os.obj->ClassID();
    baseDirty_ = 0;

    INode* node = FindNode();
    const int count = NumModifiers();
    const int edited = EditedIndex();
    int keptInput = -1;
    // Everything up to the start is as it was: the walk goes on from its kept result.
    const int start = FindStart(t, edited, baseStamp_, baseClass_, keptInput);
    Object* obj = os.obj;
    if (start < count) {
        const Step& from = steps_[static_cast<size_t>(start)];
        obj = from.obj;
        for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
            valid[c] = from.valid[c];
            stamp[c] = from.outStamp[c];
        }
    }
    int below = start;
    ChannelMask foreseen = 0;
    for (int i = start - 1; i >= 0; --i) {
        // What the steps still to come will surely run again for goes before the steps below
        // them make theirs: the old result and the new one are not held side by side.
        ChannelMask fresh = 0;
        for (int c = 0; c < NUM_OBJ_CHANS; ++c)
            if (stamp[c] >= firstNew)
                fresh |= chMask[c];
        if (i == start - 1 || (fresh & ~foreseen)) {
            ReleaseRerunning(t, i, fresh);
            foreseen |= fresh;
        }
        Modifier* mod = mods_[static_cast<size_t>(i)];
        Step& step = steps_[static_cast<size_t>(i)];
        if (step.mod != mod) {
            ReleaseStep(step);
            step.mod = mod;
            step.stale = true;
            step.ran = false;
            step.toldInapplicable = false;
        }
        const bool wanted = Wanted(i, edited);
        if (i == edited) {
            // Its panel's work reads its input again.
            KeepFlowing(flowingStep_);
            keptInput = below;
        }
        if (!mod || !mod->IsEnabled()) {
            ReleaseStep(step);
            step.ran = false;
            step.stale = false;
            continue;
        }
        ChannelMask dirty = 0;
        for (int c = 0; c < NUM_OBJ_CHANS; ++c)
            if (!step.ran || stamp[c] != step.inStamp[c])
                dirty |= chMask[c];
        const bool needed = !step.ran || step.stale || obj->ClassID() != step.inClass || (dirty & step.reads) ||
                            !step.effect.InInterval(t);
        // A kept result takes what changed below it from there; not from an object about to change.
        const bool rerun = needed || !step.cached || (step.owned && obj == flowing_ && (dirty & ~step.writes));
        if (!rerun) {
            if (step.owned) {
                // What it wrote is still right; the channels it leaves alone come from below.
                if (const ChannelMask from = dirty & ~step.writes)
                    step.obj->ShallowCopy(obj, from);
                // What ran below it is not needed.
                if (obj == flowing_)
                    DropFlowing();
            } else if (obj == flowing_) {
                step.obj = nullptr;
                step.cached = false;
                flowingStep_ = i;
                if (wanted)
                    KeepFlowing(i);
            } else {
                step.obj = obj;
            }
            for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
                step.inStamp[c] = stamp[c];
                if (!(step.writes & chMask[c])) {
                    step.valid[c] = valid[c];
                    step.outStamp[c] = stamp[c];
                }
                valid[c] = step.valid[c];
                stamp[c] = step.outStamp[c];
                if (step.owned)
                    step.obj->SetChannelValidity(c, valid[c]);
            }
            if (step.obj)
                obj = step.obj;
            below = i;
            continue;
        }

        // Run only because its result was not kept: it makes what it made before, under the same stamps.
        const bool same = !needed;
        const ChannelMask wroteBefore = step.writes;
        uint64_t madeBefore[NUM_OBJ_CHANS];
        std::copy(std::begin(step.outStamp), std::end(step.outStamp), madeBefore);
        ReleaseStep(step);
        Object* in = obj;
        // The object flowing up is the walk's own: the modifier changes it in place.
        const bool flowingIn = in == flowing_;
        // Taken now: an input changed in place and replaced is gone after the call.
        const Class_ID inClass = in->ClassID();
        Object* work = in;
        bool own = flowingIn;
        bool converted = false;
        const Class_ID input = mod->InputType();
        if (!in->IsSubClassOf(input)) {
            Object* made = in->CanConvertToType(input) ? in->ConvertToType(t, input) : nullptr;
            // A modifier whose input cannot be made is passed over, as the host does; the user
            // hears of it once per node.
            if (!made) {
                if (!step.toldInapplicable)
                    WarnInapplicable(*mod, *in, input, node);
                step.toldInapplicable = true;
                step.ran = false;
                step.stale = false;
                continue;
            }
            if (made != in) {
                work = made;
                own = converted = true;
            }
        }
        const ChannelMask changed = mod->ChannelsChanged();
        bool inPlace = false;
        if (changed) {
            if (!own) {
                // Not ours to change: a copy sharing every channel, owning the changed ones below.
                Object* copy = in->MakeShallowCopy(OBJ_CHANNELS);
                // An object that cannot be copied is handed over as a mesh of the stack's own.
                if (!copy && in->CanConvertToType(triObjectClassID))
                    if (Object* mesh = in->ConvertToType(t, triObjectClassID); mesh != in) {
                        copy = mesh;
                        converted = true;
                    }
                if (copy) {
                    work = copy;
                    own = true;
                }
            }
            if (own) {
                // Channels it owns already are changed where they are; borrowed ones are copied.
                work->NewAndCopyChannels(work == flowing_ ? changed & work->GetChannelLocks() : changed);
                for (int c = 0; c < NUM_OBJ_CHANS; ++c)
                    work->SetChannelValidity(c, valid[c]);
            } else {
                inPlace = true;
            }
        }
        // Cleared before the call: a change the modifier makes to itself while running counts.
        step.stale = false;
        ObjectState mos = os;
        mos.obj = work;
        GetCOREInterface()->NotifyModifierEvaluation(node, mod, true);
        mod->ModifyObject(t, *contexts_[static_cast<size_t>(i)], &mos, node);
        GetCOREInterface()->NotifyModifierEvaluation(node, mod, false);
        ++modifierRuns_;
        if (!mos.obj)
            mos.obj = work;
        const bool replaced = mos.obj != work;
        if (replaced) {
            if (own) {
                if (work == flowing_)
                    flowing_ = nullptr;
                work->FreeChannels(OBJ_CHANNELS);
                work->DeleteThis();
            }
            own = mos.obj != in && mos.obj != baseObj_;
        }
        // The object that flowed in, when something else goes on up, is done with.
        if (flowing_ && flowing_ != mos.obj)
            DropFlowing();
        // A new object is the modifier's in every channel.
        const ChannelMask produced = replaced ? OBJ_CHANNELS : changed;
        Interval effect = mod->LocalValidity(t);
        Interval held = produced ? effect : FOREVER;
        for (int c = 0; c < NUM_OBJ_CHANS; ++c)
            if (mod->ChannelsUsed() & chMask[c])
                effect &= valid[c];
        // A conversion of changed input may mix its channels: all of them are new then.
        const bool allNew = replaced || (converted && dirty);
        for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
            step.inStamp[c] = stamp[c];
            if (produced & chMask[c]) {
                valid[c] &= effect;
                if (own) {
                    valid[c] &= mos.obj->ChannelValidity(t, c);
                    held &= mos.obj->ChannelValidity(t, c);
                }
            }
            if (same)
                stamp[c] = (wroteBefore & chMask[c]) ? madeBefore[c] : stamp[c];
            else if (allNew || (produced & chMask[c]))
                stamp[c] = nextStamp_++;
            step.valid[c] = valid[c];
            step.outStamp[c] = stamp[c];
            if (own)
                mos.obj->SetChannelValidity(c, valid[c]);
        }
        step.ran = true;
        step.inClass = inClass;
        step.outClass = mos.obj->ClassID();
        step.reads = converted || replaced ? OBJ_CHANNELS : mod->ChannelsUsed() | changed;
        step.writes = converted || replaced ? OBJ_CHANNELS : changed;
        step.effect = held;
        if (own) {
            // The walk's object now: kept when wanted, else changed in place by the next modifier.
            flowing_ = mos.obj;
            flowingStep_ = i;
            if (wanted)
                KeepFlowing(i);
        } else if (wanted) {
            step.obj = mos.obj;
            step.cached = true;
        }
        if (inPlace) {
            // It changed an object below it that the stack keeps: run it all again next time.
            step.effect = NEVER;
            restart_ = true;
        }
        obj = mos.obj;
        below = i;
    }
    // The result is kept by the step that made it.
    KeepFlowing(flowingStep_);
    // What no one reads again goes; a kept step that passed its input on names the object below.
    std::vector<Object*> kept{obj};
    for (int i = 0; i < count; ++i)
        if (const Step& step = steps_[static_cast<size_t>(i)]; step.cached && (Wanted(i, edited) || i == keptInput))
            kept.push_back(step.obj);
    for (int i = 0; i < count; ++i) {
        Step& step = steps_[static_cast<size_t>(i)];
        if (step.cached && !Wanted(i, edited) && i != keptInput && std::find(kept.begin(), kept.end(), step.obj) == kept.end())
            ReleaseStep(step);
    }

    Interval all = os.tmvi;
    for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
        channelValid_[c] = valid[c];
        all &= valid[c];
    }
    cache_ = os;
    cache_.obj = obj;
    cacheValid_ = dirtyDuringEval_ || restart_ ? NEVER : all;
    return cache_;
}

Interval IDerivedObject::ObjectValidity(TimeValue) { return cacheValid_; }

Interval IDerivedObject::ChannelValidity(TimeValue, int nchan)
{
    return nchan >= 0 && nchan < NUM_OBJ_CHANS && cache_.obj ? channelValid_[nchan] : NEVER;
}

int IDerivedObject::CanConvertToType(Class_ID obtype)
{
    if (obtype == derivObjClassID || obtype == defObjectClassID)
        return 1;
    ObjectState os = Eval(GetCOREInterface()->GetTime());
    return os.obj ? os.obj->CanConvertToType(obtype) : 0;
}

Object* IDerivedObject::ConvertToType(TimeValue t, Class_ID obtype)
{
    if (obtype == derivObjClassID || obtype == defObjectClassID)
        return this;
    ObjectState os = Eval(t);
    if (!os.obj)
        return nullptr;
    Object* converted = os.obj->ConvertToType(t, obtype);
    // The cached result stays the stack's: the caller gets a copy of its own.
    if (converted == os.obj && converted != base_) {
        converted = converted->MakeShallowCopy(OBJ_CHANNELS);
        if (converted)
            converted->NewAndCopyChannels(OBJ_CHANNELS);
    }
    return converted;
}

RefResult IDerivedObject::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID& partID,
                                           RefMessage message, bool)
{
    if (message == REFMSG_TARGET_DELETED) {
        ReleaseCache();
        return REF_SUCCEED;
    }
    if (message != REFMSG_CHANGE && message != REFMSG_MOD_EVAL)
        return REF_SUCCEED;
    // The modifiers above the one that changed see their input change.
    int from = NumModifiers();
    for (int i = 0; i < NumModifiers(); ++i)
        if (mods_[static_cast<size_t>(i)] == hTarget) {
            from = i;
            steps_[static_cast<size_t>(i)].stale = true;
        }
    if (from == NumModifiers()) {
        // From the base object the part says which of its channels changed; from anything else,
        // any of them may have.
        const ChannelMask part = hTarget == base_ ? (partID & OBJ_CHANNELS) : 0;
        baseDirty_ |= part ? part : OBJ_CHANNELS;
    }
    for (int i = from - 1; i >= 0; --i)
        if (Modifier* mod = mods_[static_cast<size_t>(i)])
            mod->NotifyInputChanged(FOREVER, partID, message, contexts_[static_cast<size_t>(i)].get());
    InvalidateCache();
    if (message == REFMSG_MOD_EVAL && !evaluating_)
        Evaluate(GetCOREInterface()->GetTime());
    return REF_SUCCEED;
}

IOResult IDerivedObject::Save(ISave* save)
{
    ULONG written = 0;
    save->BeginChunk(STACK_CHUNK);
    const uint32_t count = static_cast<uint32_t>(NumModifiers());
    save->Write(&count, sizeof(count), &written);
    save->EndChunk();
    IOResult result = IO_OK;
    for (int i = 0; i < NumModifiers(); ++i) {
        const ModContext& mc = *contexts_[static_cast<size_t>(i)];
        save->BeginChunk(CONTEXT_CHUNK);
        const uint8_t hasTM = mc.tm ? 1 : 0;
        save->Write(&hasTM, 1, &written);
        if (mc.tm)
            for (int r = 0; r < 4; ++r) {
                const Point3 row = mc.tm->GetRow(r);
                save->Write(&row, sizeof(row), &written);
            }
        save->EndChunk();
        if (Modifier* mod = mods_[static_cast<size_t>(i)]; mod && mc.localData) {
            // Written as a stream of its own: loading reads it only once the modifier is linked.
            ChunkWriter local;
            if (mod->SaveLocalData(&local, mc.localData) != IO_OK || !local.Ok())
                result = IO_ERROR;
            save->BeginChunk(LOCALDATA_CHUNK);
            if (!local.Bytes().empty() &&
                save->Write(local.Bytes().data(), static_cast<ULONG>(local.Bytes().size()), &written) != IO_OK)
                result = IO_ERROR;
            save->EndChunk();
        }
    }
    return result;
}

IOResult IDerivedObject::Load(ILoad* load)
{
    ULONG read = 0;
    IOResult result = IO_OK;
    int context = -1;
    while ((result = load->OpenChunk()) == IO_OK) {
        const USHORT id = load->CurChunkID();
        if (id == STACK_CHUNK) {
            uint32_t count = 0;
            // Each modifier has a context chunk after this one, so more than the file holds is a lie.
            constexpr uint64_t kContextBytes = CHUNK_HEADER_SIZE + 1;
            if (load->Read(&count, sizeof(count), &read) != IO_OK || count > 65536 ||
                count * kContextBytes > load->EnclosingChunkRemaining())
                return IO_ERROR;
            ReleaseCache();
            mods_.assign(count, nullptr);
            steps_.assign(count, Step());
            pendingLocalData_.assign(count, std::nullopt);
            contexts_.clear();
            for (uint32_t i = 0; i < count; ++i)
                contexts_.push_back(std::make_unique<ModContext>());
        } else if (id == CONTEXT_CHUNK) {
            if (++context >= NumModifiers())
                return IO_ERROR;
            uint8_t hasTM = 0;
            if (load->Read(&hasTM, 1, &read) != IO_OK)
                return IO_ERROR;
            if (hasTM) {
                Point3 rows[4];
                if (load->Read(rows, sizeof(rows), &read) != IO_OK)
                    return IO_ERROR;
                contexts_[static_cast<size_t>(context)]->tm = new Matrix3(rows[0], rows[1], rows[2], rows[3]);
            }
        } else if (id == LOCALDATA_CHUNK) {
            // The modifier reads its data once it is linked (SetReference); the bytes wait till then.
            if (context < 0)
                return IO_ERROR;
            std::vector<uint8_t>& bytes = pendingLocalData_[static_cast<size_t>(context)].emplace();
            bytes.resize(static_cast<size_t>(load->CurChunkRemaining()));
            if (!bytes.empty() && load->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read) != IO_OK)
                return IO_ERROR;
        }
        load->CloseChunk();
    }
    return result == IO_END ? IO_OK : IO_ERROR;
}

ReferenceTarget* IDerivedObject::Clone(RemapDir& remap)
{
    auto* clone = new IDerivedObject();
    remap.AddEntry(this, clone);
    clone->ReplaceReference(0, remap.CloneRef(base_));
    std::vector<Modifier*> mods;
    for (size_t i = 0; i < mods_.size(); ++i) {
        mods.push_back(static_cast<Modifier*>(remap.CloneRef(mods_[i])));
        clone->contexts_.push_back(std::make_unique<ModContext>(*contexts_[i]));
    }
    clone->Relink(std::move(mods));
    BaseClone(this, clone, remap);
    return clone;
}

#include "platform/max/pipeline/derivedobject.h"

#include <algorithm>

#include "platform/max/classes/classdesc.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"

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
}

IDerivedObject::~IDerivedObject()
{
    ReleaseCache();
    DeleteAllRefsFromMe();
}

void IDerivedObject::ReferenceObject(ReferenceTarget* object)
{
    ReplaceReference(0, object);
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
    for (int i = NumModifiers(); i >= 1; --i)
        ReplaceReference(i, nullptr, false);
    mods_.assign(mods.size(), nullptr);
    for (size_t i = 0; i < mods.size(); ++i)
        ReplaceReference(static_cast<int>(i) + 1, mods[i], false);
}

void IDerivedObject::AddModifier(Modifier* mod, ModContext* mc, int before)
{
    if (!mod)
        return;
    before = std::clamp(before, 0, NumModifiers());
    std::vector<Modifier*> mods = mods_;
    mods.insert(mods.begin() + before, mod);
    contexts_.insert(contexts_.begin() + before, std::unique_ptr<ModContext>(mc ? mc : new ModContext()));
    Relink(std::move(mods));
    InvalidateCache();
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void IDerivedObject::DeleteModifier(int i)
{
    if (i < 0 || i >= NumModifiers())
        return;
    std::vector<Modifier*> mods = mods_;
    Modifier* gone = mods[static_cast<size_t>(i)];
    mods.erase(mods.begin() + i);
    contexts_.erase(contexts_.begin() + i);
    Relink(std::move(mods));
    // Unlinked without freeing; free it now unless another stack still holds it.
    if (gone && gone->NumDependents() == 0)
        gone->DeleteThis();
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
    mods_[at] = dynamic_cast<Modifier*>(target);
    if (mods_[at] && at < pendingLocalData_.size() && !pendingLocalData_[at].empty()) {
        std::vector<uint8_t> bytes;
        bytes.swap(pendingLocalData_[at]);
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

void IDerivedObject::InvalidateCache()
{
    cacheValid_ = NEVER;
    if (evaluating_)
        dirtyDuringEval_ = true;
}

void IDerivedObject::ReleaseCache()
{
    if (cacheOwned_) {
        cacheOwned_->UnlockObject();
        cacheOwned_->FreeChannels(OBJ_CHANNELS);
        cacheOwned_->DeleteThis();
        cacheOwned_ = nullptr;
    }
    cache_ = ObjectState();
    cacheValid_ = NEVER;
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

ObjectState IDerivedObject::Evaluate(TimeValue t)
{
    ReleaseCache();
    auto* baseObject = dynamic_cast<Object*>(base_);
    if (!baseObject)
        return cache_;
    evaluating_ = true;
    dirtyDuringEval_ = false;
    ++evaluations_;
    ObjectState os = baseObject->Eval(t);
    if (!os.obj) {
        evaluating_ = false;
        return cache_;
    }
    INode* node = FindNode();
    // Objects the pipeline made (conversions, copies, replacements): freed unless they are the result.
    std::vector<Object*> owned;
    auto isOwned = [&](Object* obj) { return std::find(owned.begin(), owned.end(), obj) != owned.end(); };
    auto adopt = [&](Object* obj) {
        if (obj && obj != os.obj && !isOwned(obj))
            owned.push_back(obj);
    };
    Interval valid[NUM_OBJ_CHANS];
    for (int c = 0; c < NUM_OBJ_CHANS; ++c)
        valid[c] = os.obj->ChannelValidity(t, c);

    for (int i = NumModifiers() - 1; i >= 0; --i) {
        Modifier* mod = mods_[static_cast<size_t>(i)];
        if (!mod || !mod->IsEnabled())
            continue;
        const Class_ID input = mod->InputType();
        if (!os.obj->IsSubClassOf(input)) {
            Object* converted = os.obj->CanConvertToType(input) ? os.obj->ConvertToType(t, input) : nullptr;
            // A modifier whose input cannot be made is passed over, as the host does.
            if (!converted)
                continue;
            if (converted != os.obj) {
                adopt(converted);
                os.obj = converted;
            }
        }
        const ChannelMask changed = mod->ChannelsChanged();
        if (changed) {
            if (!isOwned(os.obj)) {
                // Not ours to change: a copy borrowing every channel, owning the changed ones below.
                if (Object* copy = os.obj->MakeShallowCopy(OBJ_CHANNELS)) {
                    adopt(copy);
                    os.obj = copy;
                }
            }
            if (isOwned(os.obj)) {
                os.obj->NewAndCopyChannels(changed);
                for (int c = 0; c < NUM_OBJ_CHANS; ++c)
                    os.obj->SetChannelValidity(c, valid[c]);
            }
        }
        Object* before = os.obj;
        mod->ModifyObject(t, *contexts_[static_cast<size_t>(i)], &os, node);
        if (!os.obj) {
            os.obj = before;
            continue;
        }
        const bool replaced = os.obj != before;
        if (replaced && !isOwned(os.obj))
            owned.push_back(os.obj);
        Interval effect = mod->LocalValidity(t);
        for (int c = 0; c < NUM_OBJ_CHANS; ++c)
            if (mod->ChannelsUsed() & chMask[c])
                effect &= valid[c];
        for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
            if (!replaced && !(changed & chMask[c]))
                continue;
            valid[c] &= effect;
            if (isOwned(os.obj))
                valid[c] &= os.obj->ChannelValidity(t, c);
        }
    }

    for (Object* obj : owned)
        if (obj != os.obj) {
            obj->FreeChannels(OBJ_CHANNELS);
            obj->DeleteThis();
        }
    Interval all = os.tmvi;
    for (int c = 0; c < NUM_OBJ_CHANS; ++c) {
        channelValid_[c] = valid[c];
        all &= valid[c];
    }
    if (isOwned(os.obj)) {
        for (int c = 0; c < NUM_OBJ_CHANS; ++c)
            os.obj->SetChannelValidity(c, valid[c]);
        os.obj->LockObject();
        cacheOwned_ = os.obj;
    }
    cache_ = os;
    cacheValid_ = dirtyDuringEval_ ? NEVER : all;
    evaluating_ = false;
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
        if (mods_[static_cast<size_t>(i)] == hTarget)
            from = i;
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
            // Each modifier has a context chunk, so more than the file holds is a lie.
            if (load->Read(&count, sizeof(count), &read) != IO_OK || count > 65536)
                return IO_ERROR;
            mods_.assign(count, nullptr);
            pendingLocalData_.assign(count, {});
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
            std::vector<uint8_t>& bytes = pendingLocalData_[static_cast<size_t>(context)];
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

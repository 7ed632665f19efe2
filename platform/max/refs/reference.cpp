/*
 * Keeps both ends of every reference in step: the maker's held_ slots and the target's dependents_
 * list. ReplaceReference changes both and then has the derived class store the pointer through
 * SetReference, while each destructor clears the opposite end. Changes travel from a target to its
 * dependents, and RemapDir copies linked targets so that a shared one is cloned once.
 */
#include "platform/max/refs/reference.h"

#include <algorithm>

#include "platform/max/refs/remapdir.h"

ReferenceMaker::ReferenceMaker() = default;

ReferenceMaker::~ReferenceMaker()
{
    // Virtual calls do not reach the derived class any more: leave the dependents lists, and free
    // the targets nothing refers to any more, as the host does. Nodes belong to the scene.
    std::vector<RefTargetHandle> held;
    held.swap(held_);
    for (RefTargetHandle target : held)
        if (target) {
            auto& dependents = target->dependents_;
            // A maker holding one target in two slots is listed twice, so each slot removes one
            // entry and the target is freed only after the last.
            auto at = std::find(dependents.begin(), dependents.end(), this);
            if (at != dependents.end())
                dependents.erase(at);
            if (dependents.empty() && target->SuperClassID() != BASENODE_CLASS_ID)
                target->DeleteThis();
        }
}

RefTargetHandle ReferenceMaker::GetReference(int) { return nullptr; }
void ReferenceMaker::SetReference(int, RefTargetHandle) {}

bool ReferenceMaker::DependsOn(ReferenceMaker* target)
{
    // Counting itself as a dependency makes ReplaceReference refuse a self-reference.
    if (target == this)
        return true;
    for (RefTargetHandle held : held_)
        if (held && held->DependsOn(target))
            return true;
    return false;
}

RefResult ReferenceMaker::ReplaceReference(int i, RefTargetHandle target, bool deleteOld)
{
    if (i < 0 || i >= NumRefs())
        return REF_FAIL;
    // Tested before anything changes, so a refusal keeps the old reference. If A refers to B,
    // pointing B at A fails because A depends on B.
    if (target && target->DependsOn(this))
        return REF_FAIL;
    // Sized on demand: NumRefs is virtual, and the base constructor could not reach the derived
    // answer.
    if (held_.size() < static_cast<size_t>(NumRefs()))
        held_.resize(static_cast<size_t>(NumRefs()), nullptr);
    RefTargetHandle old = held_[static_cast<size_t>(i)];
    // Listing this maker again would leave an extra dependent that keeps the target from being
    // freed.
    if (old == target) {
        SetReference(i, target);
        return REF_SUCCEED;
    }
    // The new target is joined before the old one is let go. If old itself refers to target,
    // freeing old then leaves target with this dependent, so it survives.
    held_[static_cast<size_t>(i)] = target;
    if (target)
        target->dependents_.push_back(this);
    // The derived pointer moves on before old can be freed, so it is not left dangling.
    SetReference(i, target);
    if (old) {
        auto& dependents = old->dependents_;
        auto at = std::find(dependents.begin(), dependents.end(), this);
        if (at != dependents.end())
            dependents.erase(at);
        // A target nothing refers to any more is the host's to free, as 3ds Max does.
        if (deleteOld && dependents.empty() && old->SuperClassID() != BASENODE_CLASS_ID)
            old->DeleteThis();
    }
    return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteReference(int i) { return ReplaceReference(i, nullptr, true); }

void ReferenceMaker::DeleteAllRefsFromMe()
{
    for (int i = 0; i < NumRefs(); ++i)
        DeleteReference(i);
}

RefResult ReferenceMaker::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool)
{
    return REF_SUCCEED;
}

IOResult ReferenceMaker::Save(ISave*) { return IO_OK; }
IOResult ReferenceMaker::Load(ILoad*) { return IO_OK; }
void ReferenceMaker::RescaleWorldUnits(float) {}

ReferenceTarget::ReferenceTarget() = default;

ReferenceTarget::~ReferenceTarget()
{
    std::vector<ReferenceMaker*> dependents;
    dependents.swap(dependents_);
    for (ReferenceMaker* maker : dependents) {
        PartID part = PART_ALL;
        // Only the ReferenceTarget part of this object is left by now: a maker may compare the
        // pointer but not use it as its former class.
        maker->NotifyRefChanged(FOREVER, this, part, REFMSG_TARGET_DELETED, false);
        // Every slot is checked because a maker can hold the same target more than once.
        for (size_t i = 0; i < maker->held_.size(); ++i)
            if (maker->held_[i] == this) {
                maker->held_[i] = nullptr;
                maker->SetReference(static_cast<int>(i), nullptr);
            }
    }
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInterval, PartID partID, RefMessage message,
                                            SClass_ID sclass, bool propagate, RefTargetHandle hTarget)
{
    // A copy: a dependent may drop its reference while it is told.
    const std::vector<ReferenceMaker*> dependents = dependents_;
    for (ReferenceMaker* maker : dependents) {
        // A maker that left during this round may be destroyed, so its pointer is only compared,
        // not followed.
        if (std::find(dependents_.begin(), dependents_.end(), maker) == dependents_.end())
            continue;
        // A maker filtered out here also ends its branch: dependents beyond it are not reached
        // through it.
        if (sclass != NOTIFY_ALL && maker->SuperClassID() != sclass)
            continue;
        // Each dependent gets its own copy; what it changes there goes on to its dependents but
        // not to its siblings.
        PartID part = partID;
        const RefResult result = maker->NotifyRefChanged(changeInterval, hTarget ? hTarget : this, part, message, propagate);
        if (result == REF_STOP)
            continue;
        // The null hTarget makes the next level see this maker as the sender.
        if (propagate && maker->IsRefTarget())
            static_cast<ReferenceTarget*>(maker)->NotifyDependents(changeInterval, part, message, sclass, propagate, nullptr);
    }
    return REF_SUCCEED;
}

// A class that does not override this cannot be cloned: CloneRef returns null and records no
// mapping.
ReferenceTarget* ReferenceTarget::Clone(RemapDir&) { return nullptr; }

void ReferenceTarget::BaseClone(ReferenceTarget*, ReferenceTarget*, RemapDir&) {}

ReferenceMaker* DependentIterator::Next()
{
    // Reads the live list, so removing a dependent during the walk shifts the rest and can skip
    // one.
    const auto& dependents = target_->Dependents();
    return next_ < dependents.size() ? dependents[next_++] : nullptr;
}

RemapDir::RemapDir() = default;
RemapDir::~RemapDir() = default;

ReferenceTarget* RemapDir::FindMapping(ReferenceTarget* from) const
{
    auto at = map_.find(from);
    return at == map_.end() ? nullptr : at->second;
}

void RemapDir::AddEntry(ReferenceTarget* from, ReferenceTarget* to) { map_[from] = to; }

ReferenceTarget* RemapDir::CloneRef(ReferenceTarget* target)
{
    if (!target)
        return nullptr;
    // Two references to one target thus end up sharing one clone.
    if (ReferenceTarget* known = FindMapping(target))
        return known;
    ReferenceTarget* clone = target->Clone(*this);
    // Repeats the same pair harmlessly when Clone has already entered itself.
    if (clone)
        AddEntry(target, clone);
    return clone;
}

ReferenceTarget* CloneRefHierarchy(ReferenceTarget* target)
{
    // The map lasts for this call only, so a second call makes a separate set of clones.
    RemapDir remap;
    return remap.CloneRef(target);
}

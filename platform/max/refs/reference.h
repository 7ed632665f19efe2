#pragma once
// References: a maker holds numbered references to targets; each target knows its dependents (the
// makers referring to it) and tells them of changes, synchronously, depth first.

#include <vector>

#include "platform/max/refs/animatable.h"
#include "platform/max/refs/refmessages.h"
#include "platform/max/scenefile/ioresult.h"
#include "platform/max/values/interval.h"

class ReferenceTarget;
class RemapDir;
class ISave;
class ILoad;

using RefTargetHandle = ReferenceTarget*;

class ReferenceMaker : public Animatable {
public:
    ReferenceMaker();
    ~ReferenceMaker() override;

    virtual int NumRefs() { return 0; }
    virtual RefTargetHandle GetReference(int i);
    // Stores the pointer; the host has already updated the dependents.
    virtual void SetReference(int i, RefTargetHandle target);

    // Makes reference i point at target: leaves the old target's dependents, joins the new one's.
    // REF_FAIL when the new reference would close a loop (target already depends on this).
    // A target that no maker refers to any more is freed (with deleteOld, and when a maker dies);
    // nodes are the scene's and are never freed this way.
    RefResult ReplaceReference(int i, RefTargetHandle target, bool deleteOld = true);
    RefResult DeleteReference(int i);
    void DeleteAllRefsFromMe();

    // A change of one of this maker's targets; hTarget is the target that sent it.
    virtual RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle hTarget, PartID& partID,
                                       RefMessage message, bool propagate);

    virtual IOResult Save(ISave* save);
    virtual IOResult Load(ILoad* load);
    virtual void RescaleWorldUnits(float scale);

    virtual bool IsRefTarget() { return false; }
    // True when this maker refers, directly or through its targets' references, to target.
    bool DependsOn(ReferenceMaker* target);

private:
    friend class ReferenceTarget;
    // What the host itself set, so a dying maker can leave its targets' dependents.
    std::vector<RefTargetHandle> held_;
};

class ReferenceTarget : public ReferenceMaker {
public:
    ReferenceTarget();
    // Tells dependents the target is gone and drops their references to it.
    ~ReferenceTarget() override;

    bool IsRefTarget() override { return true; }

    // Delivers message to every dependent (of super class sclass unless NOTIFY_ALL) and, with
    // propagate, on to their dependents in turn. A dependent answering REF_STOP stops its branch.
    RefResult NotifyDependents(const Interval& changeInterval, PartID partID, RefMessage message,
                               SClass_ID sclass = NOTIFY_ALL, bool propagate = true, RefTargetHandle hTarget = nullptr);

    virtual ReferenceTarget* Clone(RemapDir& remap);
    // Copies what every target carries (flags aside) from one clone to the other.
    virtual void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);

    const std::vector<ReferenceMaker*>& Dependents() const { return dependents_; }
    int NumDependents() const { return static_cast<int>(dependents_.size()); }

private:
    friend class ReferenceMaker;
    std::vector<ReferenceMaker*> dependents_;
};

// Walks the dependents of a target.
class DependentIterator {
public:
    explicit DependentIterator(ReferenceTarget* target) : target_(target) {}
    ReferenceMaker* Next();
    void Reset() { next_ = 0; }

private:
    ReferenceTarget* target_;
    size_t next_ = 0;
};

#pragma once
// The host's container of reference targets: a growing list of references that keeps what is put
// in it alive and is saved with the scene (the count in its own chunk, the entries as references).

#include <vector>

#include "platform/max/refs/reference.h"

class ClassDesc2;

constexpr Class_ID REFTARG_CONTAINER_CLASS_ID(0xA1692EDF, 0xD681173F);

class RefTargContainer : public ReferenceTarget {
public:
    Class_ID ClassID() override { return REFTARG_CONTAINER_CLASS_ID; }
    SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "RefTargContainer"; }

    int NumRefs() override { return static_cast<int>(items_.size()); }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;

    int GetNumItems() const { return static_cast<int>(items_.size()); }
    ReferenceTarget* GetItem(int i) const { return i >= 0 && i < GetNumItems() ? items_[static_cast<size_t>(i)] : nullptr; }
    // The index of the new entry.
    int AppendItem(ReferenceTarget* target);

private:
    std::vector<ReferenceTarget*> items_;
};

ClassDesc2* GetRefTargContainerDesc();

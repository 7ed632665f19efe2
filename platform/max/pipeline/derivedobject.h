#pragma once
// A modifier stack's holder: reference 0 is the stack's base object. Modifiers join with the
// pipeline; until then a derived object carries its base object only.

#include "platform/max/refs/reference.h"

class IDerivedObject : public ReferenceTarget {
public:
    ReferenceTarget* GetObjRef() { return base_; }
    // Makes object the stack's base.
    void ReferenceObject(ReferenceTarget* object) { ReplaceReference(0, object); }
    int NumModifiers() { return 0; }

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? base_ : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            base_ = target;
    }
    SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x2, 0); }

private:
    ReferenceTarget* base_ = nullptr;
};

#pragma once
// An object brought in from another scene file: reference 0 is its source object.

#include "platform/max/refs/reference.h"

constexpr Class_ID XREFOBJ_CLASS_ID(0x92AAB38C, 0);

class XRefObject : public ReferenceTarget {
public:
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? source_ : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            source_ = target;
    }
    SClass_ID SuperClassID() override { return SYSTEM_CLASS_ID; }
    Class_ID ClassID() override { return XREFOBJ_CLASS_ID; }

private:
    ReferenceTarget* source_ = nullptr;
};

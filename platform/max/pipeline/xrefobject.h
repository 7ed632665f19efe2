/*
 * Stands in for a source object by forwarding evaluation and conversion to it. The source is cast
 * to Object at each call, so a missing source, or a target of another kind, gives an empty state,
 * 0 or null.
 */
#pragma once
// An object brought in from another scene file: reference 0 is its source object, which it
// evaluates to.

#include "platform/max/pipeline/object.h"

constexpr Class_ID XREFOBJ_CLASS_ID(0x92AAB38C, 0);

class XRefObject : public Object {
public:
    ReferenceTarget* GetSourceObject() { return source_; }

    ObjectState Eval(TimeValue t) override
    {
        auto* source = dynamic_cast<Object*>(source_);
        return source ? source->Eval(t) : ObjectState();
    }
    int CanConvertToType(Class_ID obtype) override
    {
        auto* source = dynamic_cast<Object*>(source_);
        return source ? source->CanConvertToType(obtype) : 0;
    }
    Object* ConvertToType(TimeValue t, Class_ID obtype) override
    {
        // The result may be the source itself, so differing from this object does not make it a
        // new one to delete.
        auto* source = dynamic_cast<Object*>(source_);
        return source ? source->ConvertToType(t, obtype) : nullptr;
    }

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
    // Set through SetReference; a target that dies while referenced resets it to null.
    ReferenceTarget* source_ = nullptr;
};

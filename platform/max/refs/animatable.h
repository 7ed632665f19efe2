#pragma once
// The root of every host object: identity, sub-animatables, parameter blocks, interfaces by id and
// a word of flags.

#include "platform/max/classes/classid.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/maxtypes.h"
#include "platform/max/values/strings.h"

class IParamBlock2;
class BaseInterface;

using BlockID = short;

constexpr DWORD A_MOD_BEING_EDITED = 0x40;
constexpr DWORD A_WORK1 = 0x10000000;

class MaxHeapOperators {};

class Animatable : public MaxHeapOperators {
public:
    Animatable();
    virtual ~Animatable();
    // Objects are destroyed through this, so a class can decide how it goes.
    virtual void DeleteThis();

    virtual void GetClassName(MSTR& name, bool localized = true) const;
    virtual Class_ID ClassID();
    virtual SClass_ID SuperClassID();
    virtual bool IsSubClassOf(Class_ID classID) { return classID == ClassID(); }

    virtual int NumSubs() { return 0; }
    virtual Animatable* SubAnim(int i);
    virtual MSTR SubAnimName(int i, bool localized = true);

    // A render is about to use (or has finished with) this animatable at t.
    virtual int RenderBegin(TimeValue, ULONG = 0) { return 0; }
    virtual int RenderEnd(TimeValue) { return 0; }

    virtual int NumParamBlocks() { return 0; }
    virtual IParamBlock2* GetParamBlock(int i);
    virtual IParamBlock2* GetParamBlockByID(BlockID id);

    virtual void* GetInterface(ULONG id);
    virtual BaseInterface* GetInterface(Interface_ID id);
    virtual void ReleaseInterface(ULONG id, void* interface);

    void SetAFlag(DWORD mask) { aflag_ |= mask; }
    void ClearAFlag(DWORD mask) { aflag_ &= ~mask; }
    bool TestAFlag(DWORD mask) const { return (aflag_ & mask) != 0; }

private:
    DWORD aflag_ = 0;
};

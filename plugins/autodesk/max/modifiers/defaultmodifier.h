#pragma once
// The base of every strand modifier, the interface grooms read and write modifier parameters
// through, and the base of the plug-in's parameter-map dialog procedures.

#include "core/parametercontainer.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/modifier.h"

class ClassDesc2;

class DefaultModifier : public Modifier {
public:
    // NEVER while the modifier is open in the modify panel; otherwise GetValidity.
    Interval LocalValidity(TimeValue t) override;
    // FOREVER, narrowed by the first parameter block's validity at t.
    Interval GetValidity(TimeValue t);

protected:
    // The modify-panel steps: notifications, the being-edited flag and the descriptor's rollups.
    void BeginEditing(ClassDesc2* desc, IObjParam* ip, ULONG flags, Animatable* prev);
    void EndEditing(ClassDesc2* desc, IObjParam* ip, ULONG flags, Animatable* next);
};

namespace Tavrin::Plugins::Kavrilon {

// No virtual destructor: modifiers are never deleted through it.
class IGroomOperator {
public:
    virtual Tavrin::Core::IParameterContainer* GetParameterContainer() = 0;
    virtual void OnBeforeGroomRead() {}
    virtual void OnAfterGroomWrite() {}
};

}  // namespace Tavrin::Plugins::Kavrilon

// Dialog procedures exist once per process and are only borrowed by parameter maps.
class KavrObjBaseDlgProc : public ParamMap2UserDlgProc {
public:
    void DeleteThis() override {}
};

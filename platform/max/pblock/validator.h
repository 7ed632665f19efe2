#pragma once
// Hooks a parameter description can carry: a validator that accepts or refuses a value (picked
// nodes, script sets), and an accessor that sees every get and set.

#include "platform/max/pblock/paramtypes.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/tab.h"

class ReferenceMaker;

class PBValidator {
public:
    virtual ~PBValidator();
    virtual BOOL Validate(PB2Value& v) = 0;
    virtual BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex);
    virtual void DeleteThis() {}
};

class PBAccessor {
public:
    virtual ~PBAccessor();
    virtual void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t, Interval& valid);
    virtual void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t);
    virtual void TabChanged(tab_changes changeCode, Tab<PB2Value>* tab, ReferenceMaker* owner, ParamID id,
                            int tabIndex, int count);
    virtual void DeleteThis() {}
};

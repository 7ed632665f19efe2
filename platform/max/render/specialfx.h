#pragma once
// The base of shaders, render effects and atmospherics: a target that can be switched off.

#include "platform/max/refs/reference.h"

class SpecialFX : public ReferenceTarget {
public:
    // Switched on as the render effects list's check box shows it.
    virtual BOOL Active(TimeValue t) { (void)t; return active_; }
    void SetActive(BOOL on) { active_ = on ? TRUE : FALSE; }

    // The switch in a chunk of its own; a scene without it loads switched on.
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;

private:
    BOOL active_ = TRUE;
};

#pragma once
// Render effects: what runs over a finished frame, with the G-buffer channels it asks for, and the
// render dialog's parameter panel they may fill.

#include "platform/max/classes/classid.h"
#include "platform/max/render/specialfx.h"
#include "platform/max/values/strings.h"

class Bitmap;
class RenderGlobalContext;

// The render dialog's effect panel, which holds the rollups an effect adds.
class IRendParams {
public:
    virtual ~IRendParams() = default;
};

class EffectParamDlg {
public:
    virtual ~EffectParamDlg() = default;
    virtual void DeleteThis() { delete this; }
};

class CheckAbortCallback {
public:
    virtual ~CheckAbortCallback() = default;
    virtual BOOL Check() { return FALSE; }
};

class Effect : public SpecialFX {
public:
    SClass_ID SuperClassID() override { return RENDER_EFFECT_CLASS_ID; }
    virtual MSTR GetName() { return MSTR(); }
    virtual void Update(TimeValue t, Interval& valid) { (void)t, (void)valid; }
    virtual EffectParamDlg* CreateParamDialog(IRendParams* ip) { (void)ip; return nullptr; }
    // BMM_CHAN_* bits the renderer must fill before Apply.
    virtual DWORD GBufferChannelsRequired(TimeValue t) { (void)t; return 0; }
    virtual void Apply(TimeValue t, Bitmap* bitmap, RenderGlobalContext* context, CheckAbortCallback* abort) = 0;
};

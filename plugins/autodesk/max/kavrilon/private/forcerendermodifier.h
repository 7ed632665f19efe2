#pragma once
// "Force Render", a test tool: whatever it is put on, the object's geometry holds only at the
// evaluated instant, so the stack below it is evaluated again at every time and before every
// render. No parameters, no rollout; registered only with the "TestTools" feature.

#include "platform/max/pipeline/modifier.h"

namespace Tavrin::Plugins::Autodesk::Max {

constexpr Class_ID ForceRenderModifierClassId(0x06806152, 0x73F95F61);

class ForceRenderModifier : public Modifier {
public:
    static constexpr int ClassRow = 66;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    Class_ID ClassID() override { return ForceRenderModifierClassId; }
    MSTR GetObjectName();
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
    ChannelMask ChannelsUsed() override;
    ChannelMask ChannelsChanged() override;
    Class_ID InputType() override;
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
};

}  // namespace Tavrin::Plugins::Autodesk::Max

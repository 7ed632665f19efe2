#pragma once
// "Kv Arnold", the renderer hand-off: keeps a complete copy of the hair as it reaches this place in
// the stack, for a renderer integration outside the plug-in, and passes the object on unchanged.
// No parameters, no rollout; the copy is neither saved nor cloned.

#include <memory>

#include "plugins/autodesk/max/modifiers/defaultmodifier.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class Hair;

constexpr Class_ID ArnoldKavrilonModifierClassId(0x98AB6A0A, 0xFBC8B6FB);

class ArnoldKavrilonModifier : public DefaultModifier {
public:
    static constexpr int ClassRow = 67;

    ArnoldKavrilonModifier();
    ~ArnoldKavrilonModifier() override;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& name, bool localized = true) const override;
    Class_ID ClassID() override { return ArnoldKavrilonModifierClassId; }
    MSTR GetObjectName();
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override { return REF_SUCCEED; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
    BOOL ChangeTopology() override;
    ChannelMask ChannelsUsed() override;
    ChannelMask ChannelsChanged() override;
    Class_ID InputType() override;
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;

    // The hair of the last evaluation; empty before the first.
    const Hair& GetHairCopy() const { return *copy_; }

private:
    std::unique_ptr<Hair> copy_;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

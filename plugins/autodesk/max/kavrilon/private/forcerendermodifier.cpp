#include "plugins/autodesk/max/kavrilon/private/forcerendermodifier.h"

#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max {

void ForceRenderModifier::GetClassName(MSTR& name, bool) const { name = Kavrilon::StrandModifierClassName(ClassRow); }

MSTR ForceRenderModifier::GetObjectName() { return Kavrilon::StrandModifierClassName(ClassRow); }

ReferenceTarget* ForceRenderModifier::Clone(RemapDir& remap) { return Kavrilon::CloneAsNew(this, remap); }

ChannelMask ForceRenderModifier::ChannelsUsed() { return Kavrilon::StrandModifierRowOf(ClassRow).used; }

ChannelMask ForceRenderModifier::ChannelsChanged() { return Kavrilon::StrandModifierRowOf(ClassRow).changed; }

Class_ID ForceRenderModifier::InputType() { return Kavrilon::StrandModifierInputType(Kavrilon::StrandModifierRowOf(ClassRow)); }

void ForceRenderModifier::ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Kavrilon::RunHostEntry("Force Render evaluation", [&] {
        if (os && os->obj)
            os->obj->UpdateValidity(GEOM_CHAN_NUM, Interval(t, t));
    });
}

}  // namespace Tavrin::Plugins::Autodesk::Max

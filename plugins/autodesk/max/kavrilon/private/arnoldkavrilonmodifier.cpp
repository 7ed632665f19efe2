#include "plugins/autodesk/max/kavrilon/private/arnoldkavrilonmodifier.h"

#include "hair/ihair.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

ArnoldKavrilonModifier::ArnoldKavrilonModifier() : copy_(std::make_unique<Hair>()) {}

ArnoldKavrilonModifier::~ArnoldKavrilonModifier() = default;

void ArnoldKavrilonModifier::GetClassName(MSTR& name, bool) const
{
    ClassDescriptor* desc = TableDescriptor(ClassRow);
    name = desc ? MSTR(desc->ClassName()) : MSTR();
}

MSTR ArnoldKavrilonModifier::GetObjectName()
{
    MSTR name;
    GetClassName(name);
    return name;
}

ReferenceTarget* ArnoldKavrilonModifier::Clone(RemapDir& remap)
{
    ReferenceTarget* clone = nullptr;
    RunHostEntry("Clone", [&] {
        auto* made = new ArnoldKavrilonModifier();
        remap.AddEntry(this, made);
        BaseClone(this, made, remap);
        clone = made;
    });
    return clone;
}

BOOL ArnoldKavrilonModifier::ChangeTopology() { return StrandModifierRowOf(ClassRow).changeTopology ? TRUE : FALSE; }

ChannelMask ArnoldKavrilonModifier::ChannelsUsed() { return StrandModifierRowOf(ClassRow).used; }

ChannelMask ArnoldKavrilonModifier::ChannelsChanged() { return StrandModifierRowOf(ClassRow).changed; }

Class_ID ArnoldKavrilonModifier::InputType() { return StrandModifierInputType(StrandModifierRowOf(ClassRow)); }

void ArnoldKavrilonModifier::ModifyObject(TimeValue, ModContext&, ObjectState* os, INode*)
{
    RunHostEntry("Kv Arnold evaluation", [&] {
        // Hair behind another container is left as the last copy.
        if (auto* hair = dynamic_cast<Hair*>(GetStrandHair(os)))
            copy_->AssignFrom(*hair);
    });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

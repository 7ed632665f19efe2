#include "plugins/autodesk/max/kavrilon/private/arnoldkavrilonmodifier.h"

#include "hair/ihair.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandmodifier.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

ArnoldKavrilonModifier::ArnoldKavrilonModifier() : copy_(std::make_unique<Hair>()) {}

ArnoldKavrilonModifier::~ArnoldKavrilonModifier() = default;

void ArnoldKavrilonModifier::GetClassName(MSTR& name, bool) const { name = StrandModifierClassName(ClassRow); }

MSTR ArnoldKavrilonModifier::GetObjectName() { return StrandModifierClassName(ClassRow); }

ReferenceTarget* ArnoldKavrilonModifier::Clone(RemapDir& remap) { return CloneAsNew(this, remap); }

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

/*
 * Replaces a hair object in the pipeline with a new guides object holding the same strands.
 * Evaluate checks the incoming object, creates the guides, copies the hair into them and then
 * carries over the hair's validity. Input that yields no hair, or a failed creation, leaves the
 * object state as it was.
 */
#include "plugins/autodesk/max/kavrilon/private/guidesfromhairmodifier.h"

#include "operators/generators/guidesfromhair.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

ParamBlockDesc2& GuidesFromHairModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, 149, 10, 0, nullptr});
        return d;
    }();
    return *desc;
}

GuidesFromHairModifier::GuidesFromHairModifier(bool) : GenerationModifier(ClassRow, BlockDescription()) {}

GuidesFromHairModifier::~GuidesFromHairModifier() = default;

Class_ID GuidesFromHairModifier::InputType() { return HairObjectClassId; }

const std::map<std::string, int32_t>& GuidesFromHairModifier::GetParameterNameMap() const
{
    // Static because a reference is returned; a plain local would be gone by the time the caller
    // reads it.
    static const std::map<std::string, int32_t> none;
    return none;
}

void GuidesFromHairModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    // Hair of any kind that is a hair object; everything else goes on unchanged.
    auto* hairObject = os && os->obj && os->obj->IsSubClassOf(HairObjectClassId) ? dynamic_cast<HairObject*>(os->obj) : nullptr;
    Hair* hair = hairObject ? hairObject->GetHair(true) : nullptr;
    if (!hair)
        return;
    GuidesObject* guides = CreateGuidesObject();
    if (!guides)
        return;
    // Handed over before the copy, so a failure inside it is freed by the frame.
    os->obj = guides;
    Tavrin::Plugins::Kavrilon::CopyHairToGuides(*hair, guides->GetOwnGuides());
    // By now os->obj is the guides, so the interval has to come through the hairObject pointer
    // taken at the start. The one interval for the whole hair object then goes to each channel
    // listed below.
    const Interval valid = hairObject->ObjectValidity(t);
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        guides->UpdateValidity(channel, valid);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

/*
 * Replaces a shape in the stack by guides that follow its curves. An evaluation extracts the
 * curves, runs a generator that writes straight into a new guides object, and swaps that object in
 * only after the generator succeeds. Along the way one validity interval is narrowed by the
 * input's channels and by each parameter read, and it ends up on the output.
 */
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapemodifier.h"

#include <memory>
#include <vector>

#include "nativetools/assert.h"
#include "operators/generators/guidesfromcurves.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/shapes/nurbs.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/maxcurves.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

ParamBlockDesc2& GuidesFromShapeModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        // 102 is the dialog template whose controls the parameters below bind to.
        d->AddMap({0, 102, 10, 4000, nullptr});
        d->AddParam(Parameter_NumSegs, "numSegs", TYPE_INT, P_ANIMATABLE, 1004)
            .Default(10).Range(2, 9999).Spinner(EDITTYPE_INT, 1004, 1005, -1.0f);
        d->AddParam(Parameter_NormalizedCoordinates, "normalizedCoordinates", TYPE_BOOL, P_ANIMATABLE, 528)
            .Default(0).Control(TYPE_SINGLECHECKBOX, {1488});
        return d;
    }();
    return *desc;
}

GuidesFromShapeModifier::GuidesFromShapeModifier() : GenerationModifier(ClassRow, BlockDescription()) {}

GuidesFromShapeModifier::~GuidesFromShapeModifier() = default;

// Only the point count is exposed, as "pointCount", although the block itself calls it "numSegs".
const std::map<std::string, int32_t>& GuidesFromShapeModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({{"pointCount", Parameter_NumSegs}});
    return names;
}

void GuidesFromShapeModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    if (!TAVRIN_CHECK(os != nullptr && os->obj != nullptr, "os->obj != nullptr"))
        return;
    std::vector<MaxCurve> curves;
    // Holding the shared pointers here keeps the NURBS sets alive until the generator has
    // finished.
    std::vector<std::shared_ptr<NURBSSet>> nurbsSets;
    GetShapeCurves(os->obj, t, curves, nurbsSets);
    // The intersection of both channels: topology valid forever and geometry valid from 0 to 160
    // give 0 to 160.
    Interval validity = os->obj->ChannelValidity(t, TOPO_CHAN_NUM) & os->obj->ChannelValidity(t, GEOM_CHAN_NUM);

    // Owns the new object until it is released into the stack, and frees it through DeleteThis, as
    // Max objects require.
    std::unique_ptr<GuidesObject, void (*)(GuidesObject*)> output(CreateGuidesObject(), [](GuidesObject* object) {
        if (object)
            object->DeleteThis();
    });
    TAVRIN_CHECK_LOGIC(output != nullptr, "guidesObject != nullptr");
    int pointCount = 10;
    // Besides reading the value, this shrinks validity to the span over which the parameter keeps
    // it, so an animated count limits the result too.
    pblock->GetValue(Parameter_NumSegs, t, pointCount, validity);
    // These point to the curves held above, and the generator is given the address of this vector,
    // so both must stay alive and unchanged until UpdateState returns.
    const std::vector<const Tavrin::Kavrilon::IHostCurve*> pointers = CurvePointers(curves);
    Tavrin::Plugins::Kavrilon::GuidesFromCurvesGenerator guideGen(&output->GetOwnGuides(), pointCount);
    guideGen.SetCurves(&pointers);
    int normalized = 0;
    pblock->GetValue(Parameter_NormalizedCoordinates, t, normalized, validity);
    guideGen.SetSampleByLength(normalized == 1);
    // A failed update leaves the input in the stack; the new object goes with the guard.
    if (!TAVRIN_CHECK(guideGen.UpdateState()))
        return;
    // Set only now, when both parameter reads have narrowed the interval.
    output->SetChannelValidity(TOPO_CHAN_NUM, validity);
    output->SetChannelValidity(GEOM_CHAN_NUM, validity);
    // These channels do not vary with the input here, so FOREVER keeps them from shortening the
    // object's overall validity.
    for (int channel : {TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        output->SetChannelValidity(channel, FOREVER);
    // The last step: release ends the guard's ownership, so the object now in the stack is not
    // deleted on return.
    os->obj = output.release();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

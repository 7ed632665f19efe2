/*
 * Resamples the strands of a hair or guides object to a chosen point count, or by angle or length,
 * using settings from one parameter block. Evaluate picks the viewport or render count, fills a
 * StrandDetailer through ReadDetailSettings and applies it, in place where the detailer accepts
 * that and otherwise into a new object placed in the object state. Each setting read narrows one
 * validity interval, which then goes onto the output channels. The render callbacks switch the
 * count in use and invalidate the stack only when that can change the result. MapParamStruct
 * offers the same settings as a plain parameter struct.
 */
#include "plugins/autodesk/max/kavrilon/private/detailmodifier.h"

#include <algorithm>

#include "nativetools/log.h"
#include "operators/shaping/detail.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/channels.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

// The description is built on the first call and the same object is returned afterwards. Parameter
// ids and types define how the block is stored, so changing an existing one affects saved scenes.
ParamBlockDesc2& DetailModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        // The last 0 goes with P_AUTO_CONSTRUCT and is the reference slot of the block, the one
        // slot SetReference accepts.
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_DETAIL, 197, 4000, nullptr});
        d->AddParam(Parameter_ViewCount, "viewCount", TYPE_INT, P_ANIMATABLE, 198)
            .Default(10)
            .Range(2, 999999999)
            .Spinner(EDITTYPE_INT, 1147, 1148, SPIN_AUTOSCALE);
        d->AddParam(Parameter_RenderCount, "renderCount", TYPE_INT, P_ANIMATABLE, 199)
            .Default(10)
            .Range(2, 999999999)
            .Spinner(EDITTYPE_INT, 1149, 1150, SPIN_AUTOSCALE);
        // Off by default, so renders use viewCount until the user turns it on.
        d->AddParam(Parameter_UseRendVal, "useRendVal", TYPE_BOOL, P_ANIMATABLE, 243).Default(0).Control(TYPE_SINGLECHECKBOX, {1184});
        d->AddParam(Parameter_Smoothing, "smoothing", TYPE_FLOAT, P_ANIMATABLE, 520)
            .Default(0.4f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1151, 1152, SPIN_AUTOSCALE);
        d->AddParam(Parameter_SampleByThreshold, "sampleByThreshold", TYPE_BOOL, P_ANIMATABLE, 522)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1185});
        d->AddParam(Parameter_SampleSize, "sampleSize", TYPE_FLOAT, P_ANIMATABLE, 524)
            .Default(0.01f)
            .Range(0.002f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1153, 1154, SPIN_AUTOSCALE);
        // Stored in radians: the default 0.1 is about 5.7 degrees, and the upper limit is 180
        // degrees.
        d->AddParam(Parameter_AngleThreshold, "angleThreshold", TYPE_ANGLE, P_ANIMATABLE, 526)
            .Default(0.1f)
            .Range(0.0f, 3.14159265f)
            .Spinner(EDITTYPE_FLOAT, 1155, 1156, SPIN_AUTOSCALE);
        // Has no control of its own; it is read together with the pattern below, which has the
        // edit box.
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_INT, P_ANIMATABLE, 541).Default(0);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_SmoothingPointCount, "smoothingPointCount", TYPE_INT, P_ANIMATABLE, 939)
            .Default(10)
            .Range(4, 100)
            .Spinner(EDITTYPE_INT, 1631, 1632, SPIN_AUTOSCALE);
        // Neither animatable nor shown. The default of 1 is what a block without a stored version
        // reports; Evaluate writes 2 for a new modifier.
        d->AddParam(Parameter_Version, "version", TYPE_INT, 0, 0).Default(1);
        d->AddParam(Parameter_SampleByLength, "sampleByLength", TYPE_BOOL, P_ANIMATABLE, 1034)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1662});
        d->AddParam(Parameter_Distance, "distance", TYPE_FLOAT, P_ANIMATABLE, 1036)
            .Default(1.0f)
            .Range(0.001f, 100.0f)
            .Spinner(EDITTYPE_FLOAT, 1663, 1664, SPIN_AUTOSCALE);
        d->AddParam(Parameter_MinimumPointCount, "minimumPointCount", TYPE_INT, P_ANIMATABLE, 1038)
            .Default(2)
            .Range(2, 10)
            .Spinner(EDITTYPE_INT, 1665, 1666, SPIN_AUTOSCALE);
        d->AddParam(Parameter_MaximumPointCount, "maximumPointCount", TYPE_INT, P_ANIMATABLE, 1040)
            .Default(999)
            .Range(2, 999)
            .Spinner(EDITTYPE_INT, 1667, 1668, SPIN_AUTOSCALE);
        return d;
    }();
    return *desc;
}

// Passes 0 diagrams, so the inherited curve loops have nothing to do. The loading flag sets two
// one-time marks: a new modifier gets its version raised at the first evaluation, a loaded one
// keeps its version and may log a compatibility warning.
DetailModifier::DetailModifier(bool loading)
    : CurveStrandModifier(ClassRow, 0, CloneAs::Loaded), newModifier_(!loading), loadedModifier_(loading)
{
    // Called for its side effect: the description must be registered with the class descriptor
    // before MakeAutoParamBlocks can create a block from it.
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

// Leaves out useRendVal and version, so those two cannot be reached by name through this map.
const std::map<std::string, int32_t>& DetailModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"viewCount", Parameter_ViewCount},
        {"renderCount", Parameter_RenderCount},
        {"angleThreshold", Parameter_AngleThreshold},
        {"sampleByThreshold", Parameter_SampleByThreshold},
        {"sampleSize", Parameter_SampleSize},
        {"smoothing", Parameter_Smoothing},
        {"strandGroup", Parameter_StrandGroup},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"smoothingPointCount", Parameter_SmoothingPointCount},
        {"sampleByLength", Parameter_SampleByLength},
        {"distance", Parameter_Distance},
        {"minimumPointCount", Parameter_MinimumPointCount},
        {"maximumPointCount", Parameter_MaximumPointCount},
    });
    return names;
}

void DetailModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                    Tavrin::Plugins::Kavrilon::Standalone::Operators::DetailParams& params)
{
    mapper.MapStrandGroupPattern(params.strandGroupPattern, Parameter_StrandGroupPattern, Parameter_StrandGroup);
    // The render switch is settled here, so the struct carries the count to use. With viewCount 10
    // and renderCount 40, renderCount becomes 10 with the switch off and 40 with it on;
    // viewportCount is 10 either way.
    bool useRender = false;
    mapper.GetBool(Parameter_UseRendVal, useRender);
    mapper.MapInt(params.renderCount, useRender ? Parameter_RenderCount : Parameter_ViewCount);
    mapper.MapInt(params.viewportCount, Parameter_ViewCount);
    mapper.MapFloat(params.smoothing, Parameter_Smoothing);
    mapper.MapBool(params.sampleByThreshold, Parameter_SampleByThreshold);
    mapper.MapFloat(params.sampleSize, Parameter_SampleSize);
    mapper.MapFloat(params.angleThreshold, Parameter_AngleThreshold);
    mapper.MapInt(params.smoothingPointCount, Parameter_SmoothingPointCount);
    mapper.MapInt(params.version, Parameter_Version);
    mapper.MapBool(params.sampleByLength, Parameter_SampleByLength);
    mapper.MapFloat(params.distance, Parameter_Distance);
    mapper.MapInt(params.minPointCount, Parameter_MinimumPointCount);
    mapper.MapInt(params.maxPointCount, Parameter_MaximumPointCount);
}

// Returns 1 even when the guarded call fails, since failures are dealt with inside RunHostEntry.
int DetailModifier::RenderBegin(TimeValue, ULONG)
{
    RunHostEntry("Render begin", [&] { SetRenderingScene(true, true); });
    return 1;
}

int DetailModifier::RenderEnd(TimeValue)
{
    RunHostEntry("Render end", [&] { SetRenderingScene(false, true); });
    return 1;
}

// The base class flips the state and reports whether it changed; that answer is returned even when
// no notification goes out.
bool DetailModifier::SetRenderingScene(bool rendering, bool invalidate)
{
    const bool changed = RenderRepresentable::SetRenderingScene(rendering, invalidate);
    // A render that reads the viewport's count, unanimated, makes the same strands: what was made stays.
    bool sameCount = false;
    if (IParamBlock2* block = parameterBlock) {
        Interval valid = FOREVER;
        int useRender = 0, view = 0, render = 0;
        block->GetValue(Parameter_UseRendVal, 0, useRender, valid);
        block->GetValue(Parameter_ViewCount, 0, view, valid);
        block->GetValue(Parameter_RenderCount, 0, render, valid);
        // Values are read at time 0, which is enough because an animated parameter shrinks valid
        // below FOREVER and rules out the shortcut. With counts 10 and 40, a render with the
        // switch off keeps the strands, while with it on dependents are told. Without a block
        // sameCount stays false, so they are told as well.
        sameCount = valid == FOREVER && (useRender == 0 || view == render);
    }
    if (changed && invalidate && !sameCount)
        NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    return changed;
}

namespace {

// The channels whose validity the detailed object takes from the settings.
constexpr int kWrittenChannels[] = {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM};

}  // namespace

// Without an input object or a block the object state passes through unchanged.
void DetailModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Object* input = os ? os->obj : nullptr;
    IParamBlock2* block = parameterBlock;
    if (!input || !block)
        return;
    // Starts from the input's geometry validity, and each GetValue below can only shorten it, so
    // the result expires with whichever input or setting changes first.
    Interval valid = input->ChannelValidity(t, GEOM_CHAN_NUM);
    // Has to precede ReadDetailSettings, so that this same evaluation already reads version 2. The
    // flag is cleared after the write, so a write that throws is tried again next time.
    if (newModifier_) {
        // A new modifier runs the current algorithm; stored without an undo record or a new evaluation.
        StoreEvaluationValue(Parameter_Version, 2);
        newModifier_ = false;
    }
    int useRender = 0;
    int count = 10;
    block->GetValue(Parameter_UseRendVal, t, useRender, valid);
    // The render count needs both an active render and the switch. Only the chosen count narrows
    // valid, so animating the other one does not shorten the result's validity.
    block->GetValue(IsRendering() && useRender != 0 ? Parameter_RenderCount : Parameter_ViewCount, t, count, valid);

    const Class_ID incoming = input->ClassID();
    // Other object types pass through untouched.
    if (incoming != HairObjectClassId && incoming != GuidesObjectClassId)
        return;
    Tavrin::Plugins::Kavrilon::StrandDetailer detailer;
    ReadDetailSettings(*block, t, count, detailer, valid);
    // Hair whose strands keep their point counts is resampled where it is: no second hair of
    // the same size is made beside it.
    if (incoming == HairObjectClassId) {
        Hair* hair = static_cast<HairObject*>(input)->GetHair(true);
        // On success os->obj remains the input object and only its channel validity changes. On
        // refusal control falls through to the path that makes a new object.
        if (hair && detailer.ApplyInPlace(*hair)) {
            for (int channel : kWrittenChannels)
                input->SetChannelValidity(channel, valid);
            return;
        }
    }
    Hair* source = nullptr;
    Hair* target = nullptr;
    StrandsObject* output = nullptr;
    Guides* incomingGuides = nullptr;
    Guides* madeGuides = nullptr;
    if (incoming == GuidesObjectClassId) {
        GuidesObject* made = CreateGuidesObject();
        if (!made)
            return;
        // The static casts here and in the hair branch rest on the class id test above.
        auto* guides = static_cast<GuidesObject*>(input);
        source = guides->GetGuides(0);
        target = made->GetGuides(0);
        incomingGuides = &guides->GetOwnGuides();
        madeGuides = &made->GetOwnGuides();
        output = made;
    } else {
        HairObject* made = CreateHairObject();
        if (!made)
            return;
        auto* hair = static_cast<HairObject*>(input);
        made->SetViewportDisplayDisabled(hair->IsViewportDisplayDisabled());
        source = hair->GetHair(true);
        target = made->GetHair(true);
        output = made;
    }
    // Handed over first, so that a failure below frees the new object with the object state.
    os->obj = output;
    for (int channel : kWrittenChannels)
        output->SetChannelValidity(channel, valid);
    if (!source || !target)
        return;
    // Source and target must be set before Apply at the end, which takes no arguments.
    detailer.SetHairs(source, target);

    auto* from = static_cast<StrandsObject*>(input);
    // Copied before Apply runs, so the copy cannot land on top of the detailed result.
    if (incomingGuides && madeGuides)
        madeGuides->DeepCopyGuides(*incomingGuides, VERTCOLOR_CHANNEL);
    // Carries over what belongs to the object and not to its strands, so that objects further up
    // the stack find the same rendering properties and distribution mesh.
    output->defaultRenderingProperties = from->defaultRenderingProperties;
    output->distributionMesh = from->distributionMesh;
    output->distributionMeshOwner = from->distributionMeshOwner;
    detailer.Apply();
}

// Settings of a sampling mode are read only while that mode is on. An animated sampleSize thus
// does not shorten valid when sampling by threshold is off, and the detailer keeps its own
// defaults for what is skipped.
void DetailModifier::ReadDetailSettings(IParamBlock2& paramBlock, TimeValue t, int count,
                                        Tavrin::Plugins::Kavrilon::StrandDetailer& detailer, Interval& valid)
{
    IParamBlock2* block = &paramBlock;
    detailer.SetPointCount(count);
    detailer.strandGroupPattern = GetStrandGroupPattern(block, t, Parameter_StrandGroup, Parameter_StrandGroupPattern, valid);
    int version = 1;
    block->GetValue(Parameter_Version, t, version, valid);
    detailer.algorithmVersion = version;
    // Runs once, at the first evaluation of a loaded modifier that gets this far, so an old scene
    // logs the warning once per modifier and not on every frame.
    if (loadedModifier_) {
        if (version < 2)
            TAVRIN_LOG_WARNING("{}", kCompatibilityWarning);
        loadedModifier_ = false;
    }
    int flag = 0;
    block->GetValue(Parameter_SampleByThreshold, t, flag, valid);
    detailer.sampleByThreshold = flag == 1;
    if (detailer.sampleByThreshold) {
        block->GetValue(Parameter_AngleThreshold, t, detailer.angleThreshold, valid);
        block->GetValue(Parameter_SampleSize, t, detailer.sampleSize, valid);
    }
    block->GetValue(Parameter_Smoothing, t, detailer.smoothing, valid);
    int smoothingPoints = 10;
    block->GetValue(Parameter_SmoothingPointCount, t, smoothingPoints, valid);
    // Enforces the lower limit of the parameter's range on the value itself: a stored 3 becomes 4.
    detailer.smoothingPointCount = std::max(smoothingPoints, 4);
    flag = 0;
    block->GetValue(Parameter_SampleByLength, t, flag, valid);
    detailer.sampleByLength = flag == 1;
    if (detailer.sampleByLength) {
        int minimum = 2, maximum = 999;
        block->GetValue(Parameter_Distance, t, detailer.distance, valid);
        block->GetValue(Parameter_MinimumPointCount, t, minimum, valid);
        block->GetValue(Parameter_MaximumPointCount, t, maximum, valid);
        // A minimum of 1 is raised to 2, the lower limit of the parameter's range; the maximum is
        // passed on as read.
        detailer.minPointCount = std::max(minimum, 2);
        detailer.maxPointCount = maximum;
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

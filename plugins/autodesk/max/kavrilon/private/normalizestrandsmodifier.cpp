/*
 * Wraps the NormalizeStrands operator as a 3ds Max modifier. Evaluate finds the hair in the
 * incoming object, copies the block's named parameters into a fresh operator, adds the amount map
 * and channel by hand, applies the operator and narrows the geometry validity to what was read.
 * The block description has to exist before a modifier builds its block, so the constructor asks
 * for it first. The rollout procedure is one shared object that looks up its modifier through the
 * parameter map on each call.
 */
#include "plugins/autodesk/max/kavrilon/private/normalizestrandsmodifier.h"

#include <memory>

#include "hair/ihair.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "operators/shaping/normalizestrands.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/classtable.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace normalizestrands_detail {

NormalizeStrandsModifier::OpsDlgProc& Procedure()
{
    // Built at the first call, so it does not depend on static initialization order, and its
    // address stays good for the map that keeps it.
    static NormalizeStrandsModifier::OpsDlgProc procedure;
    return procedure;
}

}  // namespace normalizestrands_detail

ParamBlockDesc2& NormalizeStrandsModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_NORMALIZE, 818, 4000, &normalizestrands_detail::Procedure()});
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_Resolution, "resolution", TYPE_INT, P_ANIMATABLE, 820).Default(50).Range(1, 999999).Spinner(EDITTYPE_INT, 1567, 1568, -1.0f);
        // With flags of 0 the two smoothing values cannot be keyed, unlike resolution, amount and
        // grid size.
        d->AddParam(Parameter_SmoothingRadius, "smoothingRadius", TYPE_INT, 0, 822).Default(3).Range(1, 999999).Spinner(EDITTYPE_INT, 1571, 1572, -1.0f);
        d->AddParam(Parameter_SmoothingIterations, "smoothingIterations", TYPE_INT, 0, 824).Default(0).Range(0, 999).Spinner(EDITTYPE_INT, 1569, 1570, -1.0f);
        d->AddParam(Parameter_Amount, "amount", TYPE_FLOAT, P_ANIMATABLE, 785).Default(1.0f).Range(0.0f, 1.0f).Spinner(EDITTYPE_FLOAT, 1551, 1552, -1.0f);
        d->AddParam(Parameter_AmountMap, "amountMap", TYPE_TEXMAP, 0, 786).Control(TYPE_TEXMAPBUTTON, {1553});
        // The channel is stored packed into one integer. It has no control bound here because
        // DlgProc edits it through the channel button, and Evaluate unpacks it.
        d->AddParam(Parameter_AmountChannel, "amountChannel", TYPE_INT, 0, 682).Default(0);
        d->AddParam(Parameter_GridSize, "gridSize", TYPE_FLOAT, P_ANIMATABLE, 827).Default(0.0f).Range(0.0f, 99999.0f).Spinner(EDITTYPE_FLOAT, 1600, 1601, -1.0f);
        return d;
    }();
    return *desc;
}

NormalizeStrandsModifier::NormalizeStrandsModifier(bool) : CurveStrandModifier(ClassRow, 0, CloneAs::New)
{
    // Must come before MakeAutoParamBlocks, which builds blocks from the descriptions already
    // registered with the class descriptor.
    BlockDescription();
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
}

const std::map<std::string, int32_t>& NormalizeStrandsModifier::GetParameterNameMap() const
{
    // The amount map and channel are left out on purpose of this list: they need conversion, so
    // Evaluate passes them to the operator itself.
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"resolution", Parameter_Resolution},
        {"smoothingRadius", Parameter_SmoothingRadius},
        {"smoothingIterations", Parameter_SmoothingIterations},
        {"amount", Parameter_Amount},
        {"gridSize", Parameter_GridSize},
    });
    return names;
}

void NormalizeStrandsModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void NormalizeStrandsModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    using N = Tavrin::Plugins::Kavrilon::NormalizeStrands;
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    // Reported, and the object goes on unchanged: a throw here would end the host.
    if (!TAVRIN_CHECK(hair != nullptr, "hair != nullptr") || !parameterBlock)
        return;
    UpdateChannels(hair);
    Interval validity = GetValidity(t);
    N normalize;
    {
        // The scope covers just the parameter copy and ends before the map and channel are read
        // with an explicit time.
        EvaluationScope scope(*this, t, validity);
        Tavrin::Core::CopyParameters(*this, normalize, N::GetOperatorDefinition());
    }
    Texmap* map = ReadTexmap(parameterBlock, Parameter_AmountMap, t, validity);
    // Declared at function level so that whatever StrandModifierMap puts in it outlives the Apply
    // call that uses the map.
    std::shared_ptr<HostTextureMap> holder;
    normalize.amountMap = StrandModifierMap(holder, map, false).input;
    int channel = 0;
    parameterBlock->GetValue(Parameter_AmountChannel, t, channel, validity);
    normalize.amountChannel = Tavrin::Kavrilon::UnpackStrandChannel(channel);
    // Done before Apply, which may sample the map, and before the validity is written to the
    // object.
    UpdateTexmaps(validity, t, map);
    // Stays false unless Apply worked out a grid size itself; a size the user typed is then left
    // as it is.
    bool computed = false;
    normalize.Apply(hair, &computed);
    if (computed) {
        float size = 0.0f;
        normalize.GetValue(N::GridSize, size);
        // Stored once, as the user would have typed it: no key, no undo record, no new evaluation.
        StoreEvaluationValue(Parameter_GridSize, size);
    }
    // Comes last because the reads above pass the interval along and may shorten it; writing it
    // earlier could keep a stale result in the pipeline.
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

INT_PTR NormalizeStrandsModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                                      INT_PTR)
{
    // The shared procedure keeps no modifier of its own. A missing map, block or owner, or an
    // owner of another class, ends the call with 0.
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<NormalizeStrandsModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    // The button is set up once at dialog creation. Later, WM_COMMAND carries the control id in
    // the low word of wParam, which picks out the channel button.
    RunHostEntry("Normalize Strands rollout", [&] {
        if (message == WM_INITDIALOG)
            SetupChanButton(dialog, IDC_AMOUNT_CHANNEL, block, Parameter_AmountChannel, false);
        else if (message == WM_COMMAND && LOWORD(wParam) == IDC_AMOUNT_CHANNEL)
            OnChanButton(dialog, IDC_AMOUNT_CHANNEL, block, Parameter_AmountChannel, 0xFFF, 0);
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

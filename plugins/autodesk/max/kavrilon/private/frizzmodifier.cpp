#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"

#include <memory>

#include "hair/ihair.h"
#include "hair/strandhelpers.h"
#include "nativetools/stringtools.h"
#include "operators/shaping/frizz.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace frizzmodifier_detail {

FrizzModifier::OpsDlgProc& Procedure()
{
    static FrizzModifier::OpsDlgProc procedure;
    return procedure;
}

}  // namespace frizzmodifier_detail

ParamBlockDesc2& FrizzModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_FRIZZ, 240, 4000, &frizzmodifier_detail::Procedure()});
        d->AddMap({1, 508, 693, 4000, GetCurveDlgProc()});
        d->AddParam(Parameter_Amount, "amount", TYPE_WORLD, P_ANIMATABLE, 233)
            .Default(20.0f)
            .Range(0.0f, 999999.0f)
            .Spinner(EDITTYPE_UNIVERSE, 1180, 1181, -1.0f);
        d->AddParam(Parameter_DiagData, "diagData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_Scale, "scale", TYPE_FLOAT, P_ANIMATABLE, 234)
            .Default(1.0f)
            .Range(0.0f, 1e9f)
            .Spinner(EDITTYPE_FLOAT, 1141, 1142, -1.0f);
        d->AddParam(Parameter_AmountMap, "amountMap", TYPE_TEXMAP, 0, 241).Control(TYPE_TEXMAPBUTTON, {1182});
        d->AddParam(Parameter_AmountMapInvert, "amountMapInvert", TYPE_BOOL, 0, 486).Default(0).Control(TYPE_CHECKBUTTON, {1470});
        d->AddParam(Parameter_AmountChan, "amountChan", TYPE_INT, 0, 682).Default(0);
        d->AddParam(Parameter_OutPercent, "outPercent", TYPE_FLOAT, P_ANIMATABLE, 237)
            .Default(0.1f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1143, 1144, -1.0f);
        d->AddParam(Parameter_OutAmount, "outAmount", TYPE_WORLD, P_ANIMATABLE, 238)
            .Default(5.0f)
            .Range(0.0f, 100.0f)
            .Spinner(EDITTYPE_UNIVERSE, 1145, 1146, -1.0f);
        d->AddParam(Parameter_Seed, "seed", TYPE_INT, P_ANIMATABLE, 239).Default(1).Range(1, 999999999).Spinner(EDITTYPE_INT, 1147, 1148, -1.0f);
        d->AddParam(Parameter_GroupId, "groupID", TYPE_INT, P_ANIMATABLE, 422).Default(0);
        d->AddParam(Parameter_Version, "version", TYPE_INT, 0, 0).Default(1);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_IsLengthDependent, "isLengthDependent", TYPE_BOOL, 0, 845).Default(0).Control(TYPE_SINGLECHECKBOX, {1604});
        d->AddParam(Parameter_AddOutlierChannel, "addOutlierChannel", TYPE_BOOL, 0, 847).Default(0).Control(TYPE_SINGLECHECKBOX, {1605});
        d->AddParam(Parameter_GroupChannel, "groupChannel", TYPE_INT, 0, 1058).Default(0);
        return d;
    }();
    return *desc;
}

const std::vector<CurveDiagramKnot>& FrizzModifier::DefaultAmountKnots()
{
    static const std::vector<CurveDiagramKnot> knots = {
        {-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 1, 3}, {0.5f, 0.5f, 2, 3}, {1.0f, 1.0f, 3, 3}, {1.5f, 1.0f, 4, 3}};
    return knots;
}

FrizzModifier::FrizzModifier(bool loading) : CurveStrandModifier(ClassRow, 1), versionToStamp_(!loading)
{
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_DiagData, 1141, 1, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    if (!loading)
        SetDefaultKnots(0, DefaultAmountKnots());
}

const std::map<std::string, int32_t>& FrizzModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"amount", Parameter_Amount},
        {"scale", Parameter_Scale},
        {"outlierPercent", Parameter_OutPercent},
        {"outlierAmount", Parameter_OutAmount},
        {"randomSeed", Parameter_Seed},
        {"amountCurve", Parameter_DiagData},
        {"strandGroup", Parameter_GroupId},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"isLengthDependent", Parameter_IsLengthDependent},
        {"addOutlierChannel", Parameter_AddOutlierChannel},
    });
    return names;
}

ChannelMask FrizzModifier::ChannelsChanged()
{
    const bool outliers = parameterBlock && parameterBlock->GetInt(Parameter_AddOutlierChannel, 0) != 0;
    return outliers ? Row().changed | VERTCOLOR_CHANNEL : Row().changed;
}

void FrizzModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void FrizzModifier::OnBlockChanged(ParamID id)
{
    if (id == Parameter_AmountMap || id == Parameter_AmountMapInvert)
        if (Interface* core = GetCOREInterface())
            RefreshViews(core->GetTime());
}

void FrizzModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    if (!hair || !parameterBlock)
        return;
    UpdateChannels(hair);
    Interval validity = GetValidity(t);
    if (versionToStamp_) {
        StoreEvaluationValue(Parameter_Version, CurrentVersion);
        versionToStamp_ = false;
    }
    IParamBlock2* block = parameterBlock;
    Texmap* map = ReadTexmap(block, Parameter_AmountMap, t, validity);
    int amountChannel = 0;
    int groupChannel = 0;
    int version = 1;
    int invert = 0;
    block->GetValue(Parameter_AmountChan, t, amountChannel, validity);
    block->GetValue(Parameter_GroupChannel, t, groupChannel, validity);
    block->GetValue(Parameter_Version, t, version, validity);
    block->GetValue(Parameter_AmountMapInvert, t, invert, validity);
    UpdateTexmaps(validity, t, map);

    Tavrin::Plugins::Kavrilon::Frizzer frizzer(hair, &diagrams[0]);
    {
        EvaluationScope scope(*this, t, validity);
        Tavrin::Core::CopyParameters(*this, frizzer, Tavrin::Plugins::Kavrilon::Frizzer::GetOperatorDefinition());
    }
    std::shared_ptr<HostTextureMap> holder;
    frizzer.SetAmountMap(StrandModifierMap(holder, map, invert == 1));
    frizzer.SetAmountChannel(Tavrin::Kavrilon::UnpackStrandChannel(amountChannel));
    frizzer.SetVersion(version);
    frizzer.SetGroupChannel(Tavrin::Kavrilon::UnpackStrandChannel(groupChannel));
    const std::string pattern = GetStrandGroupPattern(block, t, Parameter_GroupId, Parameter_StrandGroupPattern, validity);
    frizzer.SetValue(Tavrin::Plugins::Kavrilon::Frizzer::StrandGroupPattern, ToWideString(pattern).c_str());
    frizzer.Apply();
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

void FrizzModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                   Tavrin::Plugins::Kavrilon::Standalone::Operators::FrizzParams& params)
{
    mapper.MapInt(params.version, Parameter_Version);
    MapStrandModifierGroupPattern(mapper, params.strandGroupPattern, Parameter_StrandGroupPattern, Parameter_GroupId);
    mapper.MapFloat(params.amount, Parameter_Amount);
    mapper.MapLength(params.scale, Parameter_Scale);
    mapper.MapInt(params.seed, Parameter_Seed);
    mapper.MapTextureMapWithMapChannel(params.mapOrNull, Parameter_AmountMap, Parameter_AmountMapInvert);
    mapper.MapChannel(params.channelOrNull, Parameter_AmountChan);
    mapper.MapFloat(params.outlier.percent, Parameter_OutPercent);
    mapper.MapFloat(params.outlier.amount, Parameter_OutAmount);
    mapper.MapCurve(params.amountCurveData, diagrams[0]);
}

INT_PTR FrizzModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<FrizzModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Frizz rollout", [&] {
        switch (message) {
        case WM_INITDIALOG:
            SetupChanButton(dialog, IDC_AMOUNT_CHANNEL, block, Parameter_AmountChan, false);
            SetupChanButton(dialog, IDC_GROUP_CHANNEL, block, Parameter_GroupChannel, false);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, IDC_AMOUNT_MAP_INVERT);
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_AMOUNT_CHANNEL)
                OnChanButton(dialog, IDC_AMOUNT_CHANNEL, block, Parameter_AmountChan, 0xFFF, 0);
            else if (LOWORD(wParam) == IDC_GROUP_CHANNEL)
                OnChanButton(dialog, IDC_GROUP_CHANNEL, block, Parameter_GroupChannel, 0xFFF, 0);
            break;
        default:
            break;
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

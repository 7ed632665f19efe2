#include "plugins/autodesk/max/kavrilon/private/lengthmodifier.h"

#include <memory>

#include "hair/ihair.h"
#include "hair/strandhelpers.h"
#include "nativetools/stringtools.h"
#include "operators/shaping/length.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace lengthmodifier_detail {

using M = LengthModifier;

M::OpsDlgProc& Procedure()
{
    static M::OpsDlgProc procedure;
    return procedure;
}

}  // namespace lengthmodifier_detail

namespace lmd = lengthmodifier_detail;

ParamBlockDesc2& LengthModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_LENGTH, 195, 4000, &lmd::Procedure()});
        d->AddParam(Parameter_Randomize, "randomize", TYPE_FLOAT, P_ANIMATABLE, 192)
            .Default(0.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1145, 1146, -1.0f);
        d->AddParam(Parameter_Seed, "seed", TYPE_INT, 0, 193).Default(1).Range(1, 999999999).Spinner(EDITTYPE_INT, 1117, 1118, -1.0f);
        d->AddParam(Parameter_LengthMap, "lengthMap", TYPE_TEXMAP, 0, 194).Control(TYPE_TEXMAPBUTTON, {1144});
        d->AddParam(Parameter_LengthChan, "lengthChan", TYPE_INT, 0, 688).Default(0);
        d->AddParam(Parameter_Value, "value", TYPE_FLOAT, P_ANIMATABLE, 441)
            .Default(1.0f)
            .Range(0.0f, 999.0f)
            .Spinner(EDITTYPE_FLOAT, 1147, 1148, -1.0f);
        // The maximum's default lies above its range on purpose: stored as is until the user edits it.
        d->AddParam(Parameter_MinimumValue, "minimumValue", TYPE_FLOAT, P_ANIMATABLE, 565)
            .Default(0.001f)
            .Range(0.0001f, 999.0f)
            .Spinner(EDITTYPE_FLOAT, 1151, 1152, -1.0f);
        d->AddParam(Parameter_MaximumValue, "maximumValue", TYPE_FLOAT, P_ANIMATABLE, 566)
            .Default(99999.0f)
            .Range(0.0001f, 99999.0f)
            .Spinner(EDITTYPE_FLOAT, 1153, 1154, -1.0f);
        d->AddParam(Parameter_MapChannel, "mapChannel", TYPE_INT, 0x40000000, 0).Default(0);
        d->AddParam(Parameter_MapChannelInvert, "mapChannelInvert", TYPE_BOOL, 0, 486).Default(0).Control(TYPE_CHECKBUTTON, {1465});
        d->AddParam(Parameter_GroupIndex, "groupIndex", TYPE_INT, P_ANIMATABLE, 422).Default(0);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_UseScaling, "useScaling", TYPE_BOOL, 0, 953).Default(0).Control(TYPE_SINGLECHECKBOX, {1638});
        d->AddParam(Parameter_SetAbsoluteLength, "setAbsoluteLength", TYPE_BOOL, 0, 997)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1639});
        return d;
    }();
    return *desc;
}

LengthModifier::LengthModifier() : StrandModifier(ClassRow, BlockDescription()) {}

const std::map<std::string, int32_t>& LengthModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"value", Parameter_Value},
        {"minimumValue", Parameter_MinimumValue},
        {"maximumValue", Parameter_MaximumValue},
        {"randomize", Parameter_Randomize},
        {"randomSeed", Parameter_Seed},
        {"strandGroup", Parameter_GroupIndex},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"useScaling", Parameter_UseScaling},
        {"setAbsoluteLength", Parameter_SetAbsoluteLength},
    });
    return names;
}

void LengthModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void LengthModifier::OnBlockChanged(ParamID id, PartID, RefMessage)
{
    if (id == Parameter_LengthMap || id == Parameter_MapChannelInvert)
        if (Interface* core = GetCOREInterface())
            RefreshViews(core->GetTime());
}

void LengthModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    if (!hair || !pblock)
        return;
    UpdateChannels(hair);
    Interval validity = os->obj->ChannelValidity(t, GEOM_CHAN_NUM);

    Tavrin::Plugins::Kavrilon::Lengthener lengthener;
    {
        EvaluationScope scope(*this, t, validity);
        Tavrin::Core::CopyParameters(*this, lengthener, Tavrin::Plugins::Kavrilon::Lengthener::GetOperatorDefinition());
    }
    const std::string pattern = GetStrandGroupPattern(pblock, t, Parameter_GroupIndex, Parameter_StrandGroupPattern, validity);
    lengthener.SetValue(Tavrin::Plugins::Kavrilon::Lengthener::StrandGroupPattern, ToWideString(pattern).c_str());

    Texmap* map = ReadTexmap(pblock, Parameter_LengthMap, t, validity);
    int invert = 0;
    pblock->GetValue(Parameter_MapChannelInvert, t, invert, validity);
    std::shared_ptr<HostTextureMap> holder;
    lengthener.SetLengthMap(StrandModifierMap(holder, map, invert == 1));
    UpdateTexmaps(validity, t, map);

    int channel = 0;
    pblock->GetValue(Parameter_LengthChan, t, channel, validity);
    lengthener.SetLengthChannel(Tavrin::Kavrilon::UnpackStrandChannel(channel));

    lengthener.Apply(*hair);
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

void LengthModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                    Tavrin::Plugins::Kavrilon::Standalone::Operators::LengthParams& params)
{
    MapStrandModifierGroupPattern(mapper, params.strandGroupPattern, Parameter_StrandGroupPattern, Parameter_GroupIndex);
    mapper.MapFloat(params.value, Parameter_Value);
    mapper.MapFloat(params.minimumValue, Parameter_MinimumValue);
    mapper.MapFloat(params.maximumValue, Parameter_MaximumValue);
    mapper.MapFloat(params.randomize, Parameter_Randomize);
    mapper.MapInt(params.randomSeed, Parameter_Seed);
    mapper.MapBool(params.useScaling, Parameter_UseScaling);
    mapper.MapTextureMapWithMapChannel(params.mapAndChannel.mapOrNull, Parameter_LengthMap, Parameter_MapChannelInvert);
    mapper.MapChannel(params.mapAndChannel.channelOrNull, Parameter_LengthChan);
}

INT_PTR LengthModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<LengthModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Length rollout", [&] {
        switch (message) {
        case WM_INITDIALOG:
            SetupChanButton(dialog, IDC_LENGTH_CHANNEL, block, Parameter_LengthChan, false);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, IDC_LENGTH_MAP_INVERT);
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_LENGTH_CHANNEL)
                OnChanButton(dialog, IDC_LENGTH_CHANNEL, block, Parameter_LengthChan, 0x101, 0);
            break;
        default:
            break;
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

/*
 * Sets strand widths as a modifier in the 3ds Max stack. One process-wide block description
 * declares the parameters and two rollouts, and the constructor builds the instance's block from
 * it and binds the width curve to its table. On evaluation the parameters, maps, channels and
 * curve are gathered into a WidthChanger, which is then applied to the hair of the incoming
 * object, while one validity interval is narrowed along the way and written back at the end. Some
 * of the parameters also feed a standalone parameter struct, and the rollout procedure runs the
 * two channel buttons that have no control in the block.
 */
#include "plugins/autodesk/max/kavrilon/private/changewidthmodifier.h"

#include <memory>

#include "hair/ihair.h"
#include "hair/strandhelpers.h"
#include "nativetools/stringtools.h"
#include "operators/shaping/changewidth.h"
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

namespace changewidthmodifier_detail {

// One instance serves the rollouts of all these modifiers, since DlgProc finds its modifier
// through the map's block and keeps nothing here. The description stores this address for good, so
// the object has to be static.
ChangeWidthModifier::OpsDlgProc& Procedure()
{
    static ChangeWidthModifier::OpsDlgProc procedure;
    return procedure;
}

}  // namespace changewidthmodifier_detail

ParamBlockDesc2& ChangeWidthModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        // With P_MULTIMAP each rollout has its own map id: map 0 holds the controls, map 1 the
        // curve diagram.
        d->AddMap({0, IDD_CHANGE_WIDTH, 775, 4000, &changewidthmodifier_detail::Procedure()});
        d->AddMap({1, 508, 693, 4000, GetCurveDlgProc()});
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_STRING, P_ANIMATABLE, 541).Default("").Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_Width, "width", TYPE_WORLD, P_ANIMATABLE, 776)
            .Default(1.0f)
            .Range(0.0f, 100.0f)
            .Spinner(EDITTYPE_UNIVERSE, 1546, 1547, -1.0f);
        // No control and no initial value: the table starts with zero entries and belongs to the
        // curve diagram that the constructor binds to this id.
        d->AddParam(Parameter_WidthCurveData, "widthCurveData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_WidthMap, "widthMap", TYPE_TEXMAP, 0, 778).Control(TYPE_TEXMAPBUTTON, {1548});
        d->AddParam(Parameter_WidthMapInvert, "widthMapInvert", TYPE_BOOL, 0, 486).Default(0).Control(TYPE_CHECKBUTTON, {1550});
        // A packed channel, where 0 means none is assigned. It has no control here because
        // OpsDlgProc runs its button; the same goes for randomizeChannel.
        d->AddParam(Parameter_WidthChannel, "widthChannel", TYPE_INT, 0, 779).Default(0);
        // Stored as a fraction: the spinner's 100 percent is 1.
        d->AddParam(Parameter_Randomize, "randomize", TYPE_PCNT_FRAC, P_ANIMATABLE, 1059)
            .Default(0.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_POS_FLOAT, 1551, 1552, -1.0f);
        d->AddParam(Parameter_RandomSeed, "randomSeed", TYPE_INT, P_ANIMATABLE, 469)
            .Default(1)
            .Range(1, 999999999)
            .Spinner(EDITTYPE_INT, 1449, 1450, -1.0f);
        d->AddParam(Parameter_RandomizeMap, "randomizeMap", TYPE_TEXMAP, 0, 1061).Control(TYPE_TEXMAPBUTTON, {1555});
        d->AddParam(Parameter_RandomizeChannel, "randomizeChannel", TYPE_INT, 0, 1063).Default(0);
        return d;
    }();
    return *desc;
}

const std::vector<CurveDiagramKnot>& ChangeWidthModifier::DefaultWidthKnots()
{
    // Each knot begins with position and value: 1 at position 0, 0.5 halfway and 0 at position 1.
    // The knots at -0.5 and 1.5 repeat the value of their neighbour.
    static const std::vector<CurveDiagramKnot> knots = {
        {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {0.5f, 0.5f, 2, 3}, {1.0f, 0.0f, 3, 3}, {1.5f, 0.0f, 4, 3}};
    return knots;
}

ChangeWidthModifier::ChangeWidthModifier(bool loading) : CurveStrandModifier(ClassRow, 1)
{
    // The order matters. The description has to exist before MakeAutoParamBlocks can build a block
    // from it, and the diagram needs its parameter id before InitializeCurveDiagrams runs. Default
    // knots come last and only for a fresh modifier; when loading, the curve is left to the
    // scene's data.
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_WidthCurveData, 1141, 1, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    if (!loading)
        SetDefaultKnots(0, DefaultWidthKnots());
}

const std::map<std::string, int32_t>& ChangeWidthModifier::GetParameterNameMap() const
{
    // Some keys differ from the block's own names: widthCurve stands for widthCurveData and
    // strandGroupPattern for strandGroup. The map is static because callers get a reference to it.
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"width", Parameter_Width},
        {"widthCurve", Parameter_WidthCurveData},
        {"strandGroupPattern", Parameter_StrandGroup},
        {"randomize", Parameter_Randomize},
        {"randomSeed", Parameter_RandomSeed},
    });
    return names;
}

void ChangeWidthModifier::RefreshViews(TimeValue t)
{
    // Announced as a display change over all time, so dependents are not told that the geometry
    // changed.
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void ChangeWidthModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    using W = Tavrin::Plugins::Kavrilon::WidthChanger;
    // Without hair or a block the object passes through with its widths and validity as they were.
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    IParamBlock2* block = parameterBlock;
    if (!hair || !block)
        return;
    UpdateChannels(hair);
    // Starts from how long the incoming geometry holds; the reads below can only shrink it. If the
    // geometry is valid over frames 0 to 100 and the width is constant over 20 to 40, the result
    // holds for 20 to 40 at most.
    Interval validity = os->obj->ChannelValidity(t, GEOM_CHAN_NUM);
    W changer;
    float width = 0.0f;
    block->GetValue(Parameter_Width, t, width, validity);
    changer.SetValue(W::Width, width);

    int invert = 0;
    block->GetValue(Parameter_WidthMapInvert, t, invert, validity);
    Texmap* widthMap = ReadTexmap(block, Parameter_WidthMap, t, validity);
    UpdateTexmaps(validity, t, widthMap);
    // No channel of its own: the operator samples the hair's first texture channel.
    std::shared_ptr<HostTextureMap> widthHolder;
    // The changer takes only the map's input, so the holder is declared in this scope to last
    // until Apply has run. Only a stored value of exactly 1 inverts.
    changer.widthMap_ = StrandModifierMap(widthHolder, widthMap, invert == 1).input;

    int channel = 0;
    block->GetValue(Parameter_WidthChannel, t, channel, validity);
    changer.widthChannel_ = Tavrin::Kavrilon::UnpackStrandChannel(channel);

    const MCHAR* pattern = nullptr;
    block->GetValue(Parameter_StrandGroup, t, pattern, validity);
    // A null string becomes an empty pattern, so ToWideString is not handed a null pointer.
    changer.SetValue(W::StrandGroupPattern, ToWideString(pattern ? pattern : "").c_str());
    // The changer gets the address of this modifier's own diagram, which therefore must not change
    // until Apply returns.
    changer.widthCurve_ = &diagrams[0];

    float randomize = 0.0f;
    int seed = 1;
    block->GetValue(Parameter_Randomize, t, randomize, validity);
    block->GetValue(Parameter_RandomSeed, t, seed, validity);
    changer.SetValue(W::Randomize, randomize);
    changer.SetValue(W::RandomSeed, static_cast<int32_t>(seed));

    Texmap* randomizeMap = ReadTexmap(block, Parameter_RandomizeMap, t, validity);
    UpdateTexmaps(validity, t, randomizeMap);
    std::shared_ptr<HostTextureMap> randomizeHolder;
    // This map has no invert parameter, hence the fixed false.
    changer.randomizeMap_ = StrandModifierMap(randomizeHolder, randomizeMap, false).input;
    // The width channel has already been unpacked into the changer, so the variable can be reused.
    block->GetValue(Parameter_RandomizeChannel, t, channel, validity);
    changer.randomizeChannel_ = Tavrin::Kavrilon::UnpackStrandChannel(channel);

    changer.Apply(*hair);
    // Comes last because only now have all the reads narrowed the interval. Written earlier, it
    // would let a result be kept past the time at which some parameter changes.
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

void ChangeWidthModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                         Tavrin::Plugins::Kavrilon::Standalone::Operators::ChangeWidthParams& params)
{
    mapper.MapString(params.strandGroupPattern, Parameter_StrandGroup);
    mapper.MapLength(params.width, Parameter_Width);
    mapper.MapTextureMap(params.widthMultiplier.mapOrNull, Parameter_WidthMap, Parameter_WidthMapInvert, -1);
    mapper.MapChannel(params.widthMultiplier.channelOrNull, Parameter_WidthChannel);
    // Taken from the diagram, the same one Evaluate gives to the changer, and not from the block's
    // float table.
    mapper.MapCurve(params.widthMultiplier.alongStrand, diagrams[0]);
}

INT_PTR ChangeWidthModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                                 INT_PTR)
{
    // The modifier is looked up anew for each message. With no map, no block or an owner of
    // another class, the message is left unhandled.
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<ChangeWidthModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Change Width rollout", [&] {
        switch (message) {
        case WM_INITDIALOG:
            // The block does not know the channel buttons, so their look is set from the stored
            // channels when the dialog opens; after an assignment OnChanButton refreshes them.
            SetupChanButton(dialog, IDC_WIDTH_CHANNEL, block, Parameter_WidthChannel, false);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, IDC_WIDTH_MAP_INVERT);
            SetupChanButton(dialog, IDC_RANDOMIZE_CHANNEL, block, Parameter_RandomizeChannel, false);
            break;
        case WM_COMMAND:
            // The low word of wParam is the control's id. OnChanButton stores the choice itself,
            // so nothing is left to do when it returns.
            if (LOWORD(wParam) == IDC_WIDTH_CHANNEL)
                OnChanButton(dialog, IDC_WIDTH_CHANNEL, block, Parameter_WidthChannel, 0xFFF, 0);
            else if (LOWORD(wParam) == IDC_RANDOMIZE_CHANNEL)
                OnChanButton(dialog, IDC_RANDOMIZE_CHANNEL, block, Parameter_RandomizeChannel, 0xFFF, 0);
            break;
        default:
            break;
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

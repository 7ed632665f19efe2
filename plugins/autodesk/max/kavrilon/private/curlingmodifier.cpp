/*
 * Curls the strands of a hair object in the modifier stack. Evaluate reads the parameter block at
 * one time, narrows a single validity interval as it goes, fills a Curler and applies it to the
 * hair in place. BlockDescription defines the parameters and rollouts once for the whole class,
 * and the constructor needs it before a block can be made. MapParamStruct is a second way out for
 * the same parameters: it copies them into a CurlParams and touches no hair. The form is numbered
 * differently in the block and in the waveform, so reads and writes from outside go through
 * WaveformOfForm.
 */
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"

#include <iterator>
#include <memory>
#include <vector>

#include "hair/curler.h"
#include "hair/hairbase.h"
#include "hair/ihair.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/distributiontoolbar.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace curlingmodifier_detail {

using M = CurlingModifier;

constexpr MethodToolbarButton kFormButtons[] = {
    {M::IDC_CURLY_BUTTON, 0, 2, L"Curly (Spiraloid)"},
    {M::IDC_WAVY_BUTTON, 1, 3, L"Wavy (Sinusoid)"},
};

// Holds a pointer to the button table, so the table must have static storage. The count is taken
// from the array and follows when a button is added.
constexpr MethodToolbar kFormToolbar = {M::IDC_FORM_TOOLBAR, M::Parameter_Form, kFormButtons,
                                        static_cast<int>(std::size(kFormButtons)), 10};

// One procedure serves the rollouts of all curling modifiers, which works because it looks the
// modifier up on each message. The parameter map is given its address, so it has to be static.
M::OpsDlgProc& Procedure()
{
    static M::OpsDlgProc procedure;
    return procedure;
}

// Bound to the form toolbar's description for good. The rollout's own procedure passes each
// message on to it.
MethodToolbarDlgProc& FormToolbarProcedure()
{
    static MethodToolbarDlgProc procedure(kFormToolbar, "Curling form toolbar");
    return procedure;
}

// A host map as the curl utility reads it, inverted on request.
class CurlMap final : public Tavrin::Plugins::IHostTextureMap {
public:
    // The host map is only borrowed, so an adapter must not be kept beyond the evaluation it was
    // made for.
    CurlMap(Texmap* map, bool inverted) : map_(map, -1), inverted_(inverted) {}
    Vector3 EvaluateColor(const Vector3& uvw) const override
    {
        const Vector3 color = map_.EvaluateColor(uvw);
        // Inverts each component on its own: 0.25 becomes 0.75. Nothing is clamped, so a map value
        // of 1.5 gives -0.5.
        return inverted_ ? Vector3(1.0f) - color : color;
    }

private:
    HostTextureMap map_;
    bool inverted_;
};

// The maps' adapters live as long as the evaluation that samples them.
Tavrin::Kavrilon::CurlerMapInput CurlInput(std::vector<std::shared_ptr<CurlMap>>& holders, Texmap* map, bool inverted)
{
    // Without a map the default input is returned and no adapter is made. The caller can therefore
    // pass all three maps without checking them.
    Tavrin::Kavrilon::CurlerMapInput input;
    if (!map)
        return input;
    // The input made below refers to the adapter by raw pointer, so only holders keeps it alive.
    // Growing the vector moves the shared pointers but not the adapters they point to, so inputs
    // handed out earlier stay good.
    holders.push_back(std::make_shared<CurlMap>(map, inverted));
    input.map = Tavrin::Kavrilon::MakeITextureMap(holders.back().get());
    // The curl utility counts channels from 0.
    input.channel = map->GetMapChannel() - 1;
    return input;
}

}  // namespace curlingmodifier_detail

namespace clm = curlingmodifier_detail;

ParamBlockDesc2& CurlingModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        // Runs once, on the first call. There are two rollouts, hence P_MULTIMAP: map 0 holds the
        // curling controls and map 1 the curve.
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_CURLING, 179, 4000, &clm::Procedure()});
        d->AddMap({1, 508, 692, 4000, GetCurveDlgProc()});
        // Has no control of its own here because the form toolbar shows and sets it.
        d->AddParam(Parameter_Form, "form", TYPE_INT, P_ANIMATABLE, 182).Default(1).Range(0, 1);
        struct FloatRow {
            ParamID id;
            const char* name;
            ParamType2 type;
            int label;
            float value;
            int edit;
            int spinner;
        };
        const FloatRow floats[] = {
            {Parameter_Magn, "magn", TYPE_WORLD, 184, 1.0f, 1139, 1140},
            {Parameter_Phase, "phase", TYPE_FLOAT, 180, 2.0f, 1137, 1138},
            {Parameter_PhaseOff, "phaseOff", TYPE_FLOAT, 187, 0.0f, 1148, 1149},
            {Parameter_Stretch, "stretch", TYPE_FLOAT, 181, 0.0f, 1111, 1112},
        };
        // Shared by the table above and by the two noise parameters further down, so all float
        // fields get the same wide range. A TYPE_WORLD row gets a spinner in scene units and the
        // others a plain number.
        auto floatParam = [d](const FloatRow& row) {
            d->AddParam(row.id, row.name, row.type, P_ANIMATABLE, row.label)
                .Default(row.value)
                .Range(-1e9f, 1e9f)
                .Spinner(row.type == TYPE_WORLD ? EDITTYPE_UNIVERSE : EDITTYPE_FLOAT, row.edit, row.spinner, -1.0f);
        };
        for (const FloatRow& row : floats)
            floatParam(row);
        d->AddParam(Parameter_MagnitudeMap, "magnitudeMap", TYPE_TEXMAP, 0, 183).Control(TYPE_TEXMAPBUTTON, {1142});
        d->AddParam(Parameter_MagnitudeMapInvert, "magnitudeMapInvert", TYPE_BOOL, 0, 486).Default(0).Control(TYPE_CHECKBUTTON, {1471});
        // The channel parameters name no control either. Their buttons are set up and handled in
        // OpsDlgProc.
        d->AddParam(Parameter_MagnChan, "magnChan", TYPE_INT, 0, 679).Default(0);
        d->AddParam(Parameter_PhaseMap, "phaseMap", TYPE_TEXMAP, 0, 185).Control(TYPE_TEXMAPBUTTON, {1114});
        d->AddParam(Parameter_PhaseChan, "phaseChan", TYPE_INT, 0, 680).Default(0);
        d->AddParam(Parameter_StretchMap, "stretchMap", TYPE_TEXMAP, 0, 186).Control(TYPE_TEXMAPBUTTON, {1115});
        d->AddParam(Parameter_StretchChan, "stretchChan", TYPE_INT, 0, 681).Default(0);
        floatParam({Parameter_StdScale, "stdScale", TYPE_FLOAT, 188, 3.0f, 1146, 1147});
        floatParam({Parameter_StdAmount, "stdAmount", TYPE_WORLD, 189, 1.0f, 1144, 1145});
        // Starts with no entries; the constructor supplies the default curve through
        // SetDefaultKnots.
        d->AddParam(Parameter_DiagData, "diagData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_LenDep, "lenDep", TYPE_BOOL, 0, 1197).Default(0).Control(TYPE_SINGLECHECKBOX, {1348});
        // Has no control in the rollout, unlike the text pattern after it. Evaluate passes both to
        // GetStrandGroupPattern, so the number still matters.
        d->AddParam(Parameter_GroupId, "groupID", TYPE_INT, P_ANIMATABLE, 422).Default(0);
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        return d;
    }();
    return *desc;
}

const std::vector<CurveDiagramKnot>& CurlingModifier::DefaultMagnitudeKnots()
{
    // The magnitude is full at 0, drops to 0.7 at 0.6 and ends at 0.8. The knots at -0.5 and 1.5
    // lie outside the 0 to 1 span and repeat the values at its ends.
    static const std::vector<CurveDiagramKnot> knots = {
        {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {0.6f, 0.7f, 0, 3}, {1.0f, 0.8f, 0, 3}, {1.5f, 0.8f, 0, 3}};
    return knots;
}

CurlingModifier::CurlingModifier(bool) : CurveStrandModifier(ClassRow, 1, CloneAs::New)
{
    // Called for its effect: the block's description has to exist before MakeAutoParamBlocks can
    // create a block from it. The diagram is then tied to its parameter before the diagrams are
    // initialised, and the default knots come last because they need both.
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_DiagData, 1141, 1, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    SetDefaultKnots(0, DefaultMagnitudeKnots());
}

const std::map<std::string, int32_t>& CurlingModifier::GetParameterNameMap() const
{
    // These names are not always those of the block: "noiseScale" stands for "stdScale" and
    // "waveform" for "form". The texture maps and their channels are not reachable by name through
    // this table.
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"waveform", Parameter_Form},
        {"magnitude", Parameter_Magn},
        {"phase", Parameter_Phase},
        {"phaseOffset", Parameter_PhaseOff},
        {"stretch", Parameter_Stretch},
        {"noiseScale", Parameter_StdScale},
        {"noiseAmount", Parameter_StdAmount},
        {"magnitudeCurve", Parameter_DiagData},
        {"isLengthDependent", Parameter_LenDep},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
    });
    return names;
}

void CurlingModifier::GetValue(int32_t index, int32_t& value) const
{
    // The stored number is read first and only the form is translated. The same function is used
    // here and in SetValue, so it must be its own inverse; otherwise a waveform that was set would
    // read back as another one.
    StrandModifierContainer::GetValue(index, value);
    if (index == Parameter_Form)
        value = WaveformOfForm(value);
}

void CurlingModifier::SetValue(int32_t index, int32_t value)
{
    // Translates before storing, so the block only ever receives its own numbering from this path.
    // Other parameters pass through unchanged.
    StrandModifierContainer::SetValue(index, index == Parameter_Form ? WaveformOfForm(value) : value);
}

void CurlingModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void CurlingModifier::OnBlockChanged(ParamID id)
{
    // Only a change of a map or of the map's inversion asks for a refresh here. It is made at the
    // host's current time and is skipped when there is no interface.
    switch (id) {
    case Parameter_MagnitudeMap:
    case Parameter_PhaseMap:
    case Parameter_StretchMap:
    case Parameter_MagnitudeMapInvert:
        if (Interface* core = GetCOREInterface())
            RefreshViews(core->GetTime());
        break;
    default:
        break;
    }
}

void CurlingModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    // Reported, and the object goes on unchanged: a throw here would end the host.
    if (!TAVRIN_CHECK(hair != nullptr, "hair != nullptr") || !parameterBlock)
        return;
    // Done before the curl so that the channels are settled when the strands are bent.
    UpdateChannels(hair);
    IParamBlock2* block = parameterBlock;
    // Starts unlimited, and each read below cuts it down to the span in which its value holds. If
    // the magnitude holds for times 0 to 10 and the phase for 5 to 20, 5 to 10 is left. A
    // parameter read without passing it on would let the host keep a stale result.
    Interval validity = FOREVER;
    // The same value as the block's default, so a failed read still leaves a valid form.
    int form = 1;
    float magnitude = 0.0f, phase = 0.0f, phaseOffset = 0.0f, stretch = 0.0f, noiseScale = 0.0f, noiseAmount = 0.0f;
    GetCheckedValue(block, Parameter_Form, t, form, validity);
    GetCheckedValue(block, Parameter_Magn, t, magnitude, validity);
    GetCheckedValue(block, Parameter_Phase, t, phase, validity);
    GetCheckedValue(block, Parameter_PhaseOff, t, phaseOffset, validity);
    GetCheckedValue(block, Parameter_Stretch, t, stretch, validity);
    Texmap* magnitudeMap = ReadTexmap(block, Parameter_MagnitudeMap, t, validity);
    Texmap* phaseMap = ReadTexmap(block, Parameter_PhaseMap, t, validity);
    Texmap* stretchMap = ReadTexmap(block, Parameter_StretchMap, t, validity);
    int magnitudeChannel = 0, phaseChannel = 0, stretchChannel = 0, lengthDependent = 0, invert = 0;
    GetCheckedValue(block, Parameter_MagnChan, t, magnitudeChannel, validity);
    GetCheckedValue(block, Parameter_PhaseChan, t, phaseChannel, validity);
    GetCheckedValue(block, Parameter_StretchChan, t, stretchChannel, validity);
    GetCheckedValue(block, Parameter_StdScale, t, noiseScale, validity);
    GetCheckedValue(block, Parameter_StdAmount, t, noiseAmount, validity);
    GetCheckedValue(block, Parameter_LenDep, t, lengthDependent, validity);
    GetCheckedValue(block, Parameter_MagnitudeMapInvert, t, invert, validity);
    // Host maps have to be updated for the time before they are sampled, so this comes ahead of
    // the curl. Maps that change over time shorten the validity too.
    UpdateTexmaps(validity, t, magnitudeMap, phaseMap, stretchMap);

    Tavrin::Kavrilon::Curler curler;
    // The curler gets a pointer to the modifier's own diagram and not a copy.
    curler.magnitudeCurve = &diagrams[0];
    curler.strandGroupPattern = GetStrandGroupPattern(block, t, Parameter_GroupId, Parameter_StrandGroupPattern, validity);
    curler.waveform = WaveformOfForm(form);
    curler.magnitude = magnitude;
    curler.phase = phase;
    curler.phaseOffset = phaseOffset;
    curler.stretch = stretch;
    // Must stay in scope until Apply has returned, because the three inputs below point to the
    // adapters it owns.
    std::vector<std::shared_ptr<clm::CurlMap>> holders;
    // Only the magnitude map can be inverted; the other two pass false.
    curler.magnitudeMap = clm::CurlInput(holders, magnitudeMap, invert == 1);
    curler.phaseMap = clm::CurlInput(holders, phaseMap, false);
    curler.stretchMap = clm::CurlInput(holders, stretchMap, false);
    // The copy keeps the hair's mesh alive while the curl reads it.
    Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle mesh;
    // Only hair built on HairBase can supply this mesh. For any other hair the handle stays empty
    // and the curler gets no mesh.
    if (auto* base = dynamic_cast<Tavrin::Plugins::Kavrilon::HairBase*>(hair))
        mesh = base->GetDistributionMesh();
    // The shared pointer built here is made from an empty one, so it owns nothing and frees
    // nothing. The local handle is the real owner and has to outlive Apply.
    if (mesh && Tavrin::Plugins::IsBeingEdited(mesh))
        curler.distributionMesh = Tavrin::Kavrilon::MakeITriangleMesh(
            std::shared_ptr<const Tavrin::Plugins::IHostTriangleMesh>(std::shared_ptr<void>(), mesh.get()));
    // The block stores a strand channel packed into one integer; the curler wants it unpacked.
    curler.magnitudeChannel = Tavrin::Kavrilon::UnpackStrandChannel(magnitudeChannel);
    curler.phaseChannel = Tavrin::Kavrilon::UnpackStrandChannel(phaseChannel);
    curler.stretchChannel = Tavrin::Kavrilon::UnpackStrandChannel(stretchChannel);
    curler.isLengthDependent = lengthDependent == 1;
    curler.noiseScale = noiseScale;
    curler.noiseAmount = noiseAmount;
    curler.Apply(*hair);
    // Passes the narrowed interval on to the object's geometry channel. Without it the host could
    // go on showing this curl at times when an animated parameter has another value.
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

void CurlingModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                     Tavrin::Plugins::Kavrilon::Standalone::Operators::CurlParams& params)
{
    // Takes the text pattern and the older-style number together, as Evaluate does, so both routes
    // pick the same strands.
    MapStrandModifierGroupPattern(mapper, params.strandGroupPattern, Parameter_StrandGroupPattern, Parameter_GroupId);
    // The container answers the waveform.
    mapper.GetInt(Parameter_Form, params.form);
    mapper.MapBool(params.isLengthDependent, Parameter_LenDep);
    mapper.MapLength(params.magnitude, Parameter_Magn);
    mapper.MapLength(params.phase, Parameter_Phase);
    mapper.MapLength(params.phaseOffset, Parameter_PhaseOff);
    mapper.MapLength(params.stretch, Parameter_Stretch);
    mapper.MapFloat(params.noise.amount, Parameter_StdAmount);
    mapper.MapLength(params.noise.scale, Parameter_StdScale);
    // The last argument names the parameter that inverts the map. The phase and stretch maps have
    // none and pass -1, in line with the false they get in Evaluate.
    mapper.MapTextureMapWithMapChannel(params.magnitudeMapAndChannel.mapOrNull, Parameter_MagnitudeMap, Parameter_MagnitudeMapInvert);
    mapper.MapChannel(params.magnitudeMapAndChannel.channelOrNull, Parameter_MagnChan);
    mapper.MapTextureMapWithMapChannel(params.phaseMapAndChannel.mapOrNull, Parameter_PhaseMap, -1);
    mapper.MapChannel(params.phaseMapAndChannel.channelOrNull, Parameter_PhaseChan);
    mapper.MapTextureMapWithMapChannel(params.stretchMapAndChannel.mapOrNull, Parameter_StretchMap, -1);
    mapper.MapChannel(params.stretchMapAndChannel.channelOrNull, Parameter_StretchChan);
    // Reads the same diagram that Evaluate gives to the curler.
    mapper.MapCurve(params.magnitudeCurveData, diagrams[0]);
}

void CurlingModifier::UpdateFormButtons(HWND dialog, IParamBlock2* block) { RefreshMethodToolbar(clm::kFormToolbar, dialog, block); }

INT_PTR CurlingModifier::OpsDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam,
                                             INT_PTR lParam)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    // The rollout can send messages before a block is attached. The cast then has nothing to work
    // on, and the message is left to the default handling.
    auto* modifier = block ? dynamic_cast<CurlingModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    // The form toolbar: filled, pressed by "form", tooltips and presses.
    clm::FormToolbarProcedure().DlgProc(t, map, dialog, message, wParam, lParam);
    RunHostEntry("Curling rollout", [&] {
        struct ChannelButton {
            int controlId;
            ParamID parameter;
            int kinds;
        };
        // One row per channel button drives both the set-up and the press, so a new button needs a
        // row here and no change to the switch.
        constexpr ChannelButton buttons[] = {
            {IDC_MAGNITUDE_CHANNEL, Parameter_MagnChan, 0xFFF},
            {IDC_PHASE_CHANNEL, Parameter_PhaseChan, 0x101},
            {IDC_STRETCH_CHANNEL, Parameter_StretchChan, 0x101},
        };
        switch (message) {
        case WM_INITDIALOG:
            for (const ChannelButton& button : buttons)
                SetupChanButton(dialog, button.controlId, block, button.parameter, false);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, IDC_MAGNITUDE_MAP_INVERT);
            break;
        case WM_COMMAND:
            // The ids in the table differ, so at most one row answers a command. Commands from
            // other controls match none.
            for (const ChannelButton& button : buttons)
                if (LOWORD(wParam) == button.controlId)
                    OnChanButton(dialog, button.controlId, block, button.parameter, button.kinds, 0);
            break;
        case WM_DESTROY:
            // The curve windows are separate from the rollout, so they are closed with it;
            // otherwise they could stay open without the panel they belong to.
            modifier->CloseCurveWindows();
            break;
        default:
            break;
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

/*
 * Builds the parameter block and rollout behind the strand multiplier, and turns incoming hair or
 * guides into a new object holding the copies. Evaluate gathers the block's values at one time
 * into a parameter set, narrowing a validity interval as it reads, and then hands source and
 * target hair to MultiplyStrands. Four curve diagrams sit beside the block and are passed along by
 * address. The render callbacks switch between the full copy count and the viewport share, and the
 * edit callbacks keep a static interface pointer that decides whether curve edits redraw. A
 * separate validator at the end decides which nodes may be picked as a surface.
 */
#include "plugins/autodesk/max/kavrilon/private/multipliermodifier.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "hair/hostservices.h"
#include "nativetools/assert.h"
#include "nativetools/stringtools.h"
#include "nativetools/systemtools.h"
#include "operators/shaping/multiplier.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace multipliermodifier_detail {

// The interface of the open rollout; curve edits redraw the views only while it is set.
IObjParam*& EditingInterface()
{
    // Returned by reference so that BeginEditParams can set it and EndEditParams can clear it. It
    // is one pointer for the whole process, not one per modifier.
    static IObjParam* ip = nullptr;
    return ip;
}

MultiplierModifier::OpsDlgProc& Procedure()
{
    // One instance serves every multiplier rollout, since the procedure has no fields and finds
    // its modifier through the parameter map on each message. Being static, it outlives the block
    // description that stores its address.
    static MultiplierModifier::OpsDlgProc procedure;
    return procedure;
}

// A map as the multiplier samples it: always on the strands' first texture channel.
Tavrin::Plugins::Kavrilon::TextureMapWithChannel MultiplierMap(std::vector<std::shared_ptr<HostTextureMap>>& holders,
                                                               Texmap* map, bool inverted)
{
    // A null map still adds an entry, so back() below is the entry of this call and not of an
    // earlier map. The input made from it takes a plain pointer, so the caller must keep holders
    // alive until the strands are made. Growth of the vector moves the shared pointers but not the
    // maps they point to, so earlier inputs stay valid.
    holders.push_back(map ? std::make_shared<HostTextureMap>(map, -1) : nullptr);
    return Tavrin::Plugins::Kavrilon::TextureMapWithChannel(
        Tavrin::Plugins::Kavrilon::TextureMapInput(holders.back().get(), inverted), 0);
}

}  // namespace multipliermodifier_detail

namespace mlm = multipliermodifier_detail;

// Creates the block layout on the first call and returns the same object afterwards. The parameter
// ids come from ParameterId, and the control ids must match those handled in OpsDlgProc.
ParamBlockDesc2& MultiplierModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, IDD_MULTIPLIER, 488, 4000, &mlm::Procedure()});
        d->AddParam(Parameter_Seed, "seed", TYPE_INT, P_ANIMATABLE, 239)
            .Default(1)
            .Range(1, 999999999)
            .Spinner(EDITTYPE_INT, 1147, 1148, SPIN_AUTOSCALE);
        // Has no control in the rollout. Evaluate reads it together with the text pattern through
        // GetStrandGroupPattern.
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_INT, P_ANIMATABLE, 541).Default(0);
        d->AddParam(Parameter_Twist, "twist", TYPE_FLOAT, P_ANIMATABLE, 493)
            .Default(0.0f)
            .Range(0.0f, 100.0f)
            .Spinner(EDITTYPE_FLOAT, 1189, 1190, SPIN_AUTOSCALE);
        d->AddParam(Parameter_Probability, "probability", TYPE_PCNT_FRAC, P_ANIMATABLE, 501)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_POS_FLOAT, 1197, 1198, SPIN_AUTOSCALE);
        // One map row: the map button, its invert button and the channel the channel button edits.
        struct MapRow {
            ParamID map, invert, channel;
            const char *mapName, *invertName, *channelName;
            int mapLabel, mapButton, invertButton;
        };
        // Adds the three parameters of a map row. The map and its invert flag are bound to their
        // buttons here. The channel is a packed integer without a control: the dialog procedure
        // works on it through the channel button, and Evaluate unpacks it.
        const auto mapRow = [d](const MapRow& row) {
            d->AddParam(row.map, row.mapName, TYPE_TEXMAP, 0, row.mapLabel).Control(TYPE_TEXMAPBUTTON, {row.mapButton});
            d->AddParam(row.invert, row.invertName, TYPE_BOOL, 0, 486).Default(0).Control(TYPE_CHECKBUTTON, {row.invertButton});
            d->AddParam(row.channel, row.channelName, TYPE_INT, 0, 0).Default(0);
        };
        mapRow({Parameter_ProbabilityMap, Parameter_ProbabilityMapInvert, Parameter_ProbabilityChannel, "probabilityMap",
                "probabilityMapInvert", "probabilityChannel", 502, 1480, 1482});
        d->AddParam(Parameter_Copies, "copies", TYPE_INT, P_ANIMATABLE, 503)
            .Default(3)
            .Range(0, 100000)
            .Spinner(EDITTYPE_INT, 1199, 1200, SPIN_AUTOSCALE);
        // The low end is 1, so the share shown in the viewport can't be set to zero percent.
        d->AddParam(Parameter_CopiesViewPercent, "copiesViewPercent", TYPE_INT, P_ANIMATABLE, 741)
            .Default(100)
            .Range(1, 100)
            .Spinner(EDITTYPE_INT, 1203, 1204, 1.0f);
        mapRow({Parameter_CopiesMap, Parameter_CopiesMapInvert, Parameter_CopiesChannel, "copiesMap", "copiesMapInvert",
                "copiesChannel", 504, 1487, 1494});
        struct RootTip {
            ParamID root, tip, diagram;
            const char *rootName, *tipName, *diagramName;
            int rootLabel, tipLabel, rootEdit, tipEdit;
            float tipDefault, low, high;
        };
        // Adds a root value, a tip value and the table of the curve that goes with them. The
        // spinner id is taken as the edit box id plus one, so spread root uses 1187 and 1188 and
        // spread tip 1185 and 1186. A new row must have its controls numbered the same way.
        const auto rootTip = [d](const RootTip& row) {
            d->AddParam(row.root, row.rootName, TYPE_WORLD, P_ANIMATABLE, row.rootLabel)
                .Default(0.0f)
                .Range(row.low, row.high)
                .Spinner(EDITTYPE_UNIVERSE, row.rootEdit, row.rootEdit + 1, SPIN_AUTOSCALE);
            d->AddParam(row.tip, row.tipName, TYPE_WORLD, P_ANIMATABLE, row.tipLabel)
                .Default(row.tipDefault)
                .Range(row.low, row.high)
                .Spinner(EDITTYPE_UNIVERSE, row.tipEdit, row.tipEdit + 1, SPIN_AUTOSCALE);
            // The table starts empty and without a control. The constructor writes the default
            // knots.
            d->AddParam(row.diagram, row.diagramName, TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        };
        rootTip({Parameter_SpreadRoot, Parameter_SpreadTip, Parameter_SpreadDiagram, "spreadRoot", "spreadTip", "spreadDiagram",
                 490, 491, 1187, 1185, 3.0f, 0.0f, 1000.0f});
        mapRow({Parameter_SpreadMap, Parameter_SpreadMapInvert, Parameter_SpreadChannel, "spreadMap", "spreadMapInvert",
                "spreadChannel", 492, 1473, 1476});
        rootTip({Parameter_FluffRoot, Parameter_FluffTip, Parameter_FluffDiagram, "fluffRoot", "fluffTip", "fluffDiagram", 505,
                 506, 1193, 1195, 3.0f, 0.0f, 1000.0f});
        mapRow({Parameter_FluffMap, Parameter_FluffMapInvert, Parameter_FluffChannel, "fluffMap", "fluffMapInvert",
                "fluffChannel", 496, 1483, 1486});
        // Unlike spread and fluff, shift has a range on both sides of zero, and it starts at zero
        // at both ends.
        rootTip({Parameter_ShiftRoot, Parameter_ShiftTip, Parameter_ShiftDiagram, "shiftRoot", "shiftTip", "shiftDiagram", 507,
                 508, 1191, 1201, 0.0f, -100000.0f, 100000.0f});
        // Added alone because twist has a single value instead of a root and tip pair.
        d->AddParam(Parameter_TwistDiagram, "twistDiagram", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        mapRow({Parameter_ShiftMap, Parameter_ShiftMapInvert, Parameter_ShiftChannel, "shiftMap", "shiftMapInvert",
                "shiftChannel", 497, 1488, 1491});
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_PreserveStrandLengths, "preserveStrandLengths", TYPE_BOOL, 0, 879)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1647});
        d->AddParam(Parameter_ResultStrandGroup, "resultStrandGroup", TYPE_INT, P_ANIMATABLE, 992)
            .Default(0)
            .Range(0, 999999999)
            .Spinner(EDITTYPE_INT, 1205, 1206, SPIN_AUTOSCALE);
        d->AddParam(Parameter_PreserveOriginalStrand, "preserveOriginalStrand", TYPE_BOOL, 0, 995)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1648});
        d->AddParam(Parameter_GroundGenStrands, "groundGenStrands", TYPE_BOOL, 0, 1649).Default(0).Control(TYPE_SINGLECHECKBOX, {1649});
        return d;
    }();
    return *desc;
}

const std::vector<CurveDiagramKnot>& MultiplierModifier::DefaultCurveKnots()
{
    // A flat curve: the five knots all have height 1, at positions from -0.5 to 1.5 in steps of
    // 0.5, so it reaches half a unit past both ends of the 0 to 1 span.
    static const std::vector<CurveDiagramKnot> knots = {
        {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {0.5f, 1.0f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}};
    return knots;
}

// The base is told of four diagrams, which must agree with the four entries filled below and with
// the loop that writes their default knots. The loading flag is ignored, so both uses build the
// same object.
MultiplierModifier::MultiplierModifier(bool) : CurveStrandModifier(ClassRow, 4, CloneAs::New)
{
    // Called for its side effect: the description has to exist before the class descriptor is
    // asked to make the parameter block from it.
    BlockDescription();
    // The index is a fixed contract: 0 is spread, 1 fluff, 2 shift and 3 twist. Evaluate and the
    // curve buttons of the rollout pick diagrams by these numbers, so reordering them here would
    // swap the curves.
    diagrams[0] = MaxCurveDiagramData(Parameter_SpreadDiagram, IDC_SPREAD_CURVE, 0, -1);
    diagrams[1] = MaxCurveDiagramData(Parameter_FluffDiagram, IDC_FLUFF_CURVE, 0, -1);
    diagrams[2] = MaxCurveDiagramData(Parameter_ShiftDiagram, IDC_SHIFT_CURVE, 0, -1);
    diagrams[3] = MaxCurveDiagramData(Parameter_TwistDiagram, IDC_TWIST_CURVE, 0, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    // Comes after the diagrams have been given their parameter ids and the block has been made,
    // and before the default knots are written.
    InitializeCurveDiagrams();
    // Written whether loading or not; a loaded or cloned block then replaces them.
    for (int i = 0; i < 4; ++i)
        SetDefaultKnots(i, DefaultCurveKnots());
}

const std::map<std::string, int32_t>& MultiplierModifier::GetParameterNameMap() const
{
    // These names are separate from those in the block and may differ: the block's "seed" is
    // "randomSeed" here, and "spreadDiagram" is "spreadCurve". Maps, invert flags and channels
    // have no entry. The map is built once and shared by all instances.
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"randomSeed", Parameter_Seed},
        {"strandGroup", Parameter_StrandGroup},
        {"probability", Parameter_Probability},
        {"copies", Parameter_Copies},
        {"copiesViewPercent", Parameter_CopiesViewPercent},
        {"spreadCurve", Parameter_SpreadDiagram},
        {"spreadRoot", Parameter_SpreadRoot},
        {"spreadTip", Parameter_SpreadTip},
        {"fluffCurve", Parameter_FluffDiagram},
        {"fluffRoot", Parameter_FluffRoot},
        {"fluffTip", Parameter_FluffTip},
        {"shiftCurve", Parameter_ShiftDiagram},
        {"shiftRoot", Parameter_ShiftRoot},
        {"shiftTip", Parameter_ShiftTip},
        {"twist", Parameter_Twist},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"preserveStrandLengths", Parameter_PreserveStrandLengths},
        {"resultStrandGroup", Parameter_ResultStrandGroup},
        {"preserveOriginalStrand", Parameter_PreserveOriginalStrand},
        {"groundGenStrands", Parameter_GroundGenStrands},
        {"twistCurve", Parameter_TwistDiagram},
    });
    return names;
}

// Rendering returns the stored count unchanged. Otherwise the percentage is applied, rounded to
// the nearest whole number and raised to at least one: 3 copies at 50 percent give 1.5 and so 2,
// while 3 at 10 percent give 0.3, which rounds to 0 and becomes 1. With the block's limits the
// product is at most 100000 * 100 = 10,000,000, which fits an int and is exact as a float.
int32_t MultiplierModifier::CopyCount(int32_t copies, int32_t viewPercent, bool rendering)
{
    if (rendering)
        return copies;
    return std::max(1, static_cast<int32_t>(std::roundf(static_cast<float>(copies * viewPercent) / 100.0f)));
}

void MultiplierModifier::RefreshViews(TimeValue t)
{
    // Dependents are told first, so that the refresh of the base class that follows finds them
    // already notified.
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void MultiplierModifier::OnBlockChanged(ParamID id)
{
    // Reacts to the map, invert flag and channel of spread, fluff and shift. Other ids leave the
    // views to whatever else handles the change.
    switch (id) {
    case Parameter_SpreadMap:
    case Parameter_SpreadMapInvert:
    case Parameter_SpreadChannel:
    case Parameter_FluffMap:
    case Parameter_FluffMapInvert:
    case Parameter_FluffChannel:
    case Parameter_ShiftMap:
    case Parameter_ShiftMapInvert:
    case Parameter_ShiftChannel:
        if (Interface* core = GetCOREInterface())
            RefreshViews(core->GetTime());
        break;
    default:
        break;
    }
}

int MultiplierModifier::RenderBegin(TimeValue, ULONG)
{
    // Passes invalidate as true, so that a real switch of state makes dependents evaluate again
    // with the full copy count. The return value is 1 whatever happens inside.
    RunHostEntry("Render begin", [&] { SetRenderingScene(true, true); });
    return 1;
}

int MultiplierModifier::RenderEnd(TimeValue)
{
    RunHostEntry("Render end", [&] { SetRenderingScene(false, true); });
    return 1;
}

// Extends the base switch with a notification, sent only if the state really changed and the
// caller asked for it. Topology is included because the number of strands can differ: 3 copies at
// a view share of 50 percent are 2 in the viewport and 3 in the render.
bool MultiplierModifier::SetRenderingScene(bool rendering, bool invalidate)
{
    const bool changed = RenderRepresentable::SetRenderingScene(rendering, invalidate);
    if (changed && invalidate)
        NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    return changed;
}

void MultiplierModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    // Set before the base opens its panels and, in EndEditParams, cleared after the base has
    // closed them, so a curve edit raised during either step still finds the interface.
    mlm::EditingInterface() = ip;
    CurveStrandModifier::BeginEditParams(ip, flags, prev);
}

void MultiplierModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    CurveStrandModifier::EndEditParams(ip, flags, next);
    mlm::EditingInterface() = nullptr;
}

// The base handles the edit first, so the redraw comes after it. With no rollout open, nothing
// more is done here.
void MultiplierModifier::OnCurveEdited()
{
    CurveStrandModifier::OnCurveEdited();
    if (IObjParam* ip = mlm::EditingInterface()) {
        NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
    }
}

void MultiplierModifier::EndCurveEdit(bool accept)
{
    if (IObjParam* ip = mlm::EditingInterface()) {
        NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
    }
    CurveStrandModifier::EndCurveEdit(accept);
}

// Replaces the object in the state with a new one of the same class that holds the multiplied
// strands. The order is: read the block, create the output, put it in the state, copy the
// object-level properties, multiply, and stamp the validity. A missing input or block, an input of
// another class or a failed creation returns early and leaves the state's object as it was.
void MultiplierModifier::Evaluate(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    Object* input = os ? os->obj : nullptr;
    IParamBlock2* block = parameterBlock;
    if (!input || !block)
        return;
    // Starts from the validity of the input's geometry. The reads below pass this interval along
    // to be narrowed, so a value animated at this time shortens the life of the result.
    Interval valid = input->ChannelValidity(t, GEOM_CHAN_NUM);
    Tavrin::Plugins::Kavrilon::MultiplierParameters multiplier;
    // Owns the map wrappers that the parameters point to, so it must stay in scope until
    // MultiplyStrands has returned.
    std::vector<std::shared_ptr<HostTextureMap>> holders;
    // Updates the map for this time before wrapping it, and lets both the map and its invert flag
    // narrow the validity.
    const auto readMap = [&](ParamID mapId, ParamID invertId) {
        Texmap* map = ReadTexmap(block, mapId, t, valid);
        UpdateTexmaps(valid, t, map);
        int invert = 0;
        block->GetValue(invertId, t, invert, valid);
        return mlm::MultiplierMap(holders, map, invert == 1);
    };
    const auto readChannel = [&](ParamID id) {
        int packed = 0;
        GetCheckedValue(block, id, t, packed, valid);
        return Tavrin::Kavrilon::UnpackStrandChannel(packed);
    };
    GetCheckedValue(block, Parameter_Seed, t, multiplier.randomSeed, valid);
    multiplier.strandGroupPattern = GetStrandGroupPattern(block, t, Parameter_StrandGroup, Parameter_StrandGroupPattern, valid);
    GetCheckedValue(block, Parameter_Twist, t, multiplier.twist, valid);
    // The curves are passed as pointers to this modifier's own diagrams, not as copies, so they
    // must not change while the strands are being made.
    multiplier.twistCurve = &diagrams[3];
    GetCheckedValue(block, Parameter_Probability, t, multiplier.probability, valid);
    multiplier.probabilityMap = readMap(Parameter_ProbabilityMap, Parameter_ProbabilityMapInvert);
    multiplier.probabilityChannel = readChannel(Parameter_ProbabilityChannel);
    int copies = 3;
    GetCheckedValue(block, Parameter_Copies, t, copies, valid);
    int percent = 100;
    // While rendering the percentage is not read at all, so keys on it can't shorten the validity
    // of a rendered result.
    if (!IsRendering())
        GetCheckedValue(block, Parameter_CopiesViewPercent, t, percent, valid);
    multiplier.copies = CopyCount(copies, percent, IsRendering());
    multiplier.copiesMap = readMap(Parameter_CopiesMap, Parameter_CopiesMapInvert);
    multiplier.copiesChannel = readChannel(Parameter_CopiesChannel);
    GetCheckedValue(block, Parameter_SpreadRoot, t, multiplier.spreadRoot, valid);
    GetCheckedValue(block, Parameter_SpreadTip, t, multiplier.spreadTip, valid);
    multiplier.spreadMap = readMap(Parameter_SpreadMap, Parameter_SpreadMapInvert);
    multiplier.spreadChannel = readChannel(Parameter_SpreadChannel);
    multiplier.spreadCurve = &diagrams[0];
    GetCheckedValue(block, Parameter_FluffRoot, t, multiplier.fluffRoot, valid);
    GetCheckedValue(block, Parameter_FluffTip, t, multiplier.fluffTip, valid);
    multiplier.fluffMap = readMap(Parameter_FluffMap, Parameter_FluffMapInvert);
    multiplier.fluffChannel = readChannel(Parameter_FluffChannel);
    multiplier.fluffCurve = &diagrams[1];
    GetCheckedValue(block, Parameter_ShiftRoot, t, multiplier.shiftRoot, valid);
    GetCheckedValue(block, Parameter_ShiftTip, t, multiplier.shiftTip, valid);
    multiplier.shiftMap = readMap(Parameter_ShiftMap, Parameter_ShiftMapInvert);
    multiplier.shiftChannel = readChannel(Parameter_ShiftChannel);
    multiplier.shiftCurve = &diagrams[2];
    int flag = 0;
    GetCheckedValue(block, Parameter_GroundGenStrands, t, flag, valid);
    multiplier.groundGenStrands = flag == 1;
    GetCheckedValue(block, Parameter_ResultStrandGroup, t, multiplier.resultStrandGroup, valid);
    // Stored and shown, so handed over: a check box the user sets is expected to act.
    flag = 0;
    // The variable is shared by the three check boxes and set back to 0 before each later read, so
    // a read that stores nothing can't pick up the previous box's value.
    GetCheckedValue(block, Parameter_PreserveStrandLengths, t, flag, valid);
    multiplier.preserveStrandLengths = flag == 1;
    flag = 0;
    GetCheckedValue(block, Parameter_PreserveOriginalStrand, t, flag, valid);
    multiplier.preserveOriginalStrand = flag == 1;

    // The class id decides both the cast of the input and the kind of object made, so guides give
    // guides and hair gives hair.
    const Class_ID incoming = input->ClassID();
    Hair* source = nullptr;
    Hair* target = nullptr;
    StrandsObject* output = nullptr;
    if (incoming == GuidesObjectClassId) {
        GuidesObject* made = CreateGuidesObject();
        if (!made)
            return;
        auto* guides = static_cast<GuidesObject*>(input);
        // Display settings belong to the object and not to its strands, so they are carried over
        // here by hand. The hair branch does the same with its viewport switch.
        made->GetOwnGuides().displayFlags = guides->GetOwnGuides().displayFlags;
        source = guides->GetGuides(0);
        target = made->GetGuides(0);
        output = made;
    } else if (incoming == HairObjectClassId) {
        HairObject* made = CreateHairObject();
        if (!made)
            return;
        auto* hair = static_cast<HairObject*>(input);
        made->SetViewportDisplayDisabled(hair->IsViewportDisplayDisabled());
        source = hair->GetHair(true);
        target = made->GetHair(true);
        output = made;
    } else {
        // Any other class passes through unchanged.
        return;
    }
    // Handed over first, so that a failure below frees the new object with the object state.
    os->obj = output;
    TAVRIN_CHECK_THROW(std::logic_error, source != nullptr);
    UpdateChannels(source);
    auto* from = static_cast<StrandsObject*>(input);
    // MultiplyStrands is handed only the source and target hair, so what is stored on the strands
    // object itself has to be copied here, or the output would lose it.
    output->groupRenderingProperties = from->groupRenderingProperties;
    output->defaultRenderingProperties = from->defaultRenderingProperties;
    output->distributionMesh = from->distributionMesh;
    output->distributionMeshOwner = from->distributionMeshOwner;
    // The stack drops the object below once this one replaces it, unless it holds it (locked) for a
    // panel or a restart: then it is left whole. Of an object of its own, only the channels it does
    // not borrow go, each once the output no longer reads it.
    Tavrin::Plugins::Kavrilon::MultiplierInputRelease release;
    if (!input->IsObjectLocked()) {
        // The lock bits mark channels borrowed from another object. Clearing them from the full
        // mask leaves those this object may free: with only topology locked, every object channel
        // except topology remains.
        const ChannelMask owned = OBJ_CHANNELS & ~input->GetChannelLocks();
        // Runs inside MultiplyStrands once the strand tables are written. After that the source's
        // own tables may be gone, so nothing later in this method may read them.
        release.strandTablesWritten = [source, owned] {
            source->FreeStrandTables(owned);
            Tavrin::ReleaseFreeMemory();
        };
        release.pointsWritten = [input] {
            input->FreeChannels(GEOM_CHANNEL);
            Tavrin::ReleaseFreeMemory();
        };
        // Points of its own go as they are read, while the output's grow into room made for them.
        if ((owned & GEOM_CHANNEL) != 0 && target != nullptr) {
            release.reserveOutputPoints = [target](int32_t count) { target->ReserveVertices(count); };
            release.pointsReadBelow = [source](int32_t vertex) { source->DiscardVerticesBelow(vertex); };
        }
    }
    if (target)
        Tavrin::Plugins::Kavrilon::MultiplyStrands(multiplier, *source, *target, release);
    // Gives these channels the interval gathered from the input and the parameters. A value that
    // holds only at the current time makes the result valid for that time alone, and another time
    // then needs a new evaluation.
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        output->SetChannelValidity(channel, valid);
}

// Finds the modifier from the parameter map on every message, as one procedure serves all
// rollouts. A map without a block, or a block with another owner, is ignored. The result is 0 on
// every path.
INT_PTR MultiplierModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    auto* modifier = block ? dynamic_cast<MultiplierModifier*>(block->GetOwner()) : nullptr;
    if (!modifier)
        return 0;
    RunHostEntry("Multiplier rollout", [&] {
        struct ChannelButton {
            int controlId;
            ParamID parameter;
        };
        // Pairs each channel button with the parameter it edits. Setup and clicks both walk this
        // table, so a new button needs only a new row here.
        constexpr ChannelButton channels[] = {{1481, Parameter_ProbabilityChannel},
                                              {1500, Parameter_CopiesChannel},
                                              {1474, Parameter_SpreadChannel},
                                              {1484, Parameter_FluffChannel},
                                              {1489, Parameter_ShiftChannel}};
        struct CurveButton {
            int controlId;
            int diagram;
            int title;
        };
        // Each row holds the button, the index into the modifier's diagrams and the string id of
        // the window title. The index must match the order set in the constructor.
        constexpr CurveButton curves[] = {{IDC_SPREAD_CURVE_BUTTON, 0, 498},
                                          {IDC_FLUFF_CURVE_BUTTON, 1, 499},
                                          {IDC_SHIFT_CURVE_BUTTON, 2, 500},
                                          {IDC_TWIST_CURVE_BUTTON, 3, 1084}};
        switch (message) {
        case WM_DESTROY:
            // The curve windows edit this modifier's diagrams, so they are closed along with the
            // rollout they were opened from.
            modifier->CloseCurveWindows();
            break;
        case WM_INITDIALOG:
            for (const ChannelButton& button : channels)
                SetupChanButton(dialog, button.controlId, block, button.parameter, false);
            for (const CurveButton& button : curves)
                if (HWND control = GetDlgItem(dialog, button.controlId))
                    SetCurveButtonBitmap(control);
            // The same ids as the invert buttons in the map rows of BlockDescription. The two
            // lists must be changed together, or a button would be left without its icon.
            for (int invert : {1482, 1494, 1476, 1486, 1491})
                Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, invert);
            break;
        case WM_COMMAND:
            // The low word of wParam is the id of the control that sent the command. It is
            // compared with both tables, and an id found in neither does nothing.
            for (const CurveButton& button : curves)
                if (LOWORD(wParam) == button.controlId)
                    OpenCurveEditorWindow(modifier, button.diagram, Tavrin::ToWideString(GetString(button.title)).c_str());
            for (const ChannelButton& button : channels)
                if (LOWORD(wParam) == button.controlId)
                    OnChanButton(dialog, button.controlId, block, button.parameter, 4095, 0);
            break;
        default:
            break;
        }
    });
    return 0;
}

// Accepts a node whose object can become a triangle mesh at the current time. A value that is no
// node, a missing core interface or a disabled validator is refused.
BOOL PredicateObjectValidator::Validate(PB2Value& v)
{
    INode* node = ValueAsNode(v);
    Interface* core = GetCOREInterface();
    if (!node || !core || !enabled_)
        return FALSE;
    // Evaluates the node's full stack, so the answer depends on the object as modified and may
    // differ at another time.
    Object* object = node->EvalWorldState(core->GetTime(), TRUE).obj;
    return object && object->CanConvertToType(triObjectClassID) ? TRUE : FALSE;
}

BOOL PredicateObjectValidator::Validate(PB2Value& v, ReferenceMaker* owner, ParamID, int)
{
    // A cleared pick is no node to refuse.
    if (!v.r)
        return TRUE;
    // A null owner, or one that is not a reference target, gives a null pointer here, and the test
    // against the owner's own node is skipped.
    auto* target = dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(owner));
    // Refuses the node the owner is applied to, and does so before the check below, which would
    // evaluate that node's stack with the owner in it.
    if (target && FindDependentNode(target) == ValueAsNode(v))
        return FALSE;
    return Validate(v);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

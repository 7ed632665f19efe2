/*
 * Turns a strand modifier's parameter block into a working clump operator and runs it on the
 * strands passing up the stack. Evaluate copies the parameters, maps and curves into clumper_,
 * reloads the clumps from the block's tables when clumpStateLoaded_ has been cleared, then hands
 * the strands to the Data of that application. Requests from scripts reach the same path:
 * RequestClumpOperation sets pendingOperation_ while the stacks evaluate, and Evaluate turns it
 * into a flag on the Data. Block changes come back through OnBlockChanged, which decides what has
 * to be reloaded or retargeted. StoreClumpState writes the operator's clumps to the tables under
 * storingClumpState_, so that its own writes do not count as outside changes.
 */
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"

#include "hair/ihair.h"
#include "nativetools/assert.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/restoretemplate.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/modifiers/addmultiplehitcallback.h"
#include "plugins/autodesk/max/modifiers/undohold.h"
#include "platform/win32/controls.h"
#include "nativetools/log.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "platform/max/core/nodewalk.h"
#include "platform/max/core/inode.h"
#include "platform/max/pipeline/derivedobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace clumpmodifier_detail {

// One instance serves every modifier, so it must hold no state of a single modifier: DlgProc finds
// its modifier through the map's block on each message. A function static is built on first use,
// so BlockDescription can take its address whatever the order of static initialization.
ClumpModifier::OpsDlgProc& Procedure()
{
    static ClumpModifier::OpsDlgProc procedure;
    return procedure;
}

ClumpModifier::ClumpManagementDlgProc& ManagementProcedure()
{
    static ClumpModifier::ClumpManagementDlgProc procedure;
    return procedure;
}

ClumpModifier::Accessor& SelectionAccessor()
{
    static ClumpModifier::Accessor accessor;
    return accessor;
}

// Pattern nodes: strands, or objects that convert to them, each once.
SceneObjectValidator& PatternsValidator()
{
    static SceneObjectValidator validator(ClumpModifier::Parameter_Patterns, StrandsInputTypeClassId, -1);
    return validator;
}

// The stored clump state: block table, its internal name, its element type.
struct StateTable {
    // These ids are block ids and have to stay within 31 to 48, the range OnBlockChanged tests to
    // notice that the stored clumps were changed from outside.
    ParamID id;
    const char* name;
    ParamType2 type;
};

constexpr StateTable kStateTables[] = {
    {31, "clumpBarycentricCoordinates", TYPE_POINT3_TAB}, {32, "clumpFaceIndices", TYPE_INT_TAB},
    {33, "rootBarycentricCoordinates", TYPE_POINT3_TAB},  {34, "rootFaceIndices", TYPE_INT_TAB},
    {35, "rootClosestClumpIndices", TYPE_INT_TAB},        {36, "perClumpIndices", TYPE_INT_TAB},
    {37, "perClumpAmounts", TYPE_FLOAT_TAB},              {38, "perClumpTwists", TYPE_FLOAT_TAB},
    {39, "perClumpPatternIndices", TYPE_INT_TAB},         {40, "clumpAmountCurveKnotCounts", TYPE_INT_TAB},
    {41, "clumpValueCurvesPositions", TYPE_FLOAT_TAB},    {42, "clumpValueCurvesValues", TYPE_FLOAT_TAB},
    {43, "clumpValueCurvesInterpolations", TYPE_INT_TAB}, {44, "clumpTwistCurveKnotCounts", TYPE_INT_TAB},
    {45, "clumpTwistCurvesPositions", TYPE_FLOAT_TAB},    {46, "clumpTwistCurvesValues", TYPE_FLOAT_TAB},
    {47, "clumpTwistCurvesInterpolations", TYPE_INT_TAB}, {48, "clumpCenterGuideIds", TYPE_INT_TAB},
};

// A node whose world-state object at the host's time hands out strands.
bool IsHairNode(INode* node)
{
    // A null node is refused before it is evaluated. Without a host interface the time falls back
    // to 0.
    if (!node)
        return false;
    ObjectState os = node->EvalWorldState(GetCOREInterface() ? GetCOREInterface()->GetTime() : 0);
    return GetStrandHair(&os) != nullptr;
}

// The callback is one shared instance, so Setup has to name the block, the parameter and the
// filter again before each dialog; otherwise picks would go by the settings of its last use.
void AddMultiplePatterns(IParamBlock2* block)
{
    AddMultipleHitCallback& callback = AddMultipleHitCallback::Instance();
    callback.Setup(block, ClumpModifier::Parameter_Patterns, IsHairNode);
    if (Interface* core = GetCOREInterface())
        core->DoHitByNameDialog(&callback);
}

// "Add" of "Used Patterns": the selected global pattern's row, once.
void AddUsedPattern(HWND dialog, IParamBlock2* block)
{
    // The list box answers -1 when nothing is selected, hence the test for a negative row. The row
    // itself is stored as the pattern's index, so the list has to stand in the order of the
    // patterns table.
    const auto row = static_cast<int>(SendMessageW(GetDlgItem(dialog, 1533), LB_GETCURSEL, 0, 0));
    if (row < 0) {
        TAVRIN_LOG_INFO("Please select a clump pattern first");
        return;
    }
    const ParamID id = ClumpModifier::Parameter_SelectedPatternIndices;
    // A row already in the table ends the call without a change, which keeps this button from
    // adding duplicates.
    for (int i = 0; i < block->Count(id); ++i)
        if (block->GetInt(id, 0, i) == row)
            return;
    // The old count is the index of the new last entry: with 2 entries the table grows to 3 and
    // the row goes to index 2. The size has to change first, since index 2 does not exist before.
    const int count = block->Count(id);
    block->SetCount(id, count + 1);
    block->SetValue(id, 0, row, count);
}

// "Remove" of "Used Patterns": the selected row of the list.
void RemoveUsedPattern(HWND dialog, IParamBlock2* block)
{
    // Here the row is a position in selectedPatternIndices and not a pattern index: with the table
    // holding 4 and 7, row 1 removes the 7. With no selection the row is -1 and nothing is
    // deleted.
    const auto row = static_cast<int>(SendMessageW(GetDlgItem(dialog, 1534), LB_GETCURSEL, 0, 0));
    if (row >= 0)
        block->Delete(ClumpModifier::Parameter_SelectedPatternIndices, row, 1);
}

}  // namespace clumpmodifier_detail

namespace cmd = clumpmodifier_detail;
using Cl = Tavrin::Plugins::Kavrilon::Clumper;

// The static's initializer builds the descriptor once, and later calls return the same object.
// Parameters are tied to the rest of the code by id and not by the order of these calls, so an id
// changed here must also change in OnBlockChanged, the name map and the update code.
ParamBlockDesc2& ClumpModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_CLUMP, 4, 4000, &cmd::Procedure()});
        d->AddMap({1, IDD_CLUMP_MANAGEMENT, 895, 4000, &cmd::ManagementProcedure()});
        d->AddMap({2, IDD_CLUMP_CURVES, 906, 4000, GetCurveDlgProc()});
        constexpr float kBig = 99999999.0f;
        d->AddParam(Parameter_StrandGroup, "strandGroup", TYPE_STRING, P_ANIMATABLE, 541).Default("").Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_RandomSeed, "randomSeed", TYPE_INT, P_ANIMATABLE, 469).Default(1).Range(1, 999999999).Spinner(EDITTYPE_INT, 1449, 1450, -1.0f);
        // The global amount has no control of its own. The spinner belongs to selectedAmount
        // below, whose accessor decides whether an edit goes to the global value or to the
        // selected clumps; twist and selectedTwist are paired the same way.
        d->AddParam(Parameter_Amount, "amount", TYPE_FLOAT, P_ANIMATABLE, 785).Default(1.0f).Range(0.0f, kBig);
        d->AddParam(Parameter_SelectedAmount, "selectedAmount", TYPE_FLOAT, P_ANIMATABLE, 932)
            .Default(1.0f)
            .Range(0.0f, kBig)
            .Spinner(EDITTYPE_FLOAT, 1551, 1552, -1.0f)
            .Accessor(&cmd::SelectionAccessor());
        d->AddParam(Parameter_AmountMap, "amountMap", TYPE_TEXMAP, 0, 786).Control(TYPE_TEXMAPBUTTON, {1553});
        d->AddParam(Parameter_IsInvertingAmountMap, "isInvertingAmountMap", TYPE_BOOL, P_ANIMATABLE, 873).Default(0).Control(TYPE_CHECKBUTTON, {1605});
        d->AddParam(Parameter_AmountChannel, "amountChannel", TYPE_INT, 0, 682).Default(0);
        // The curve tables start empty. The constructor fills them for a new modifier through
        // OnDiagramChanged, and a later outside write is read back into the member curve by
        // OnBlockChanged.
        d->AddParam(Parameter_AmountCurveData, "amountCurveData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_Twist, "twist", TYPE_FLOAT, P_ANIMATABLE, 875).Default(0.0f).Range(0.0f, kBig);
        d->AddParam(Parameter_SelectedTwist, "selectedTwist", TYPE_FLOAT, P_ANIMATABLE, 933)
            .Default(0.0f)
            .Range(0.0f, kBig)
            .Spinner(EDITTYPE_FLOAT, 1557, 1558, -1.0f)
            .Accessor(&cmd::SelectionAccessor());
        d->AddParam(Parameter_TwistMap, "twistMap", TYPE_TEXMAP, 0, 877).Control(TYPE_TEXMAPBUTTON, {1555});
        d->AddParam(Parameter_IsInvertingTwistMap, "isInvertingTwistMap", TYPE_BOOL, P_ANIMATABLE, 878).Default(0).Control(TYPE_CHECKBUTTON, {1607});
        // The twist's channel and curve have names of their own, so that scripts reach them.
        d->AddParam(Parameter_TwistChannel, "twistChannel", TYPE_INT, 0, 686).Default(0);
        d->AddParam(Parameter_TwistCurveData, "twistCurveData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_PreserveStrandLengths, "preserveStrandLengths", TYPE_BOOL, P_ANIMATABLE, 879).Default(0).Control(TYPE_SINGLECHECKBOX, {1201});
        d->AddParam(Parameter_AttractToClosestStemPoint, "attractToClosestStemPoint", TYPE_BOOL, P_ANIMATABLE, 881)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1606});
        d->AddParam(Parameter_FlyawayFraction, "flyawayFraction", TYPE_PCNT_FRAC, P_ANIMATABLE, 883)
            .Default(0.05f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_POS_FLOAT, 1559, 1560, -1.0f);
        d->AddParam(Parameter_FlyawayAmount, "flyawayAmount", TYPE_FLOAT, P_ANIMATABLE, 885).Default(0.1f).Range(0.0f, kBig).Spinner(EDITTYPE_FLOAT, 1561, 1562, -1.0f);
        d->AddParam(Parameter_SetClumpSize, "setClumpSize", TYPE_BOOL, P_ANIMATABLE, 887).Default(0).Control(TYPE_SINGLECHECKBOX, {1202});
        d->AddParam(Parameter_ClumpSize, "clumpSize", TYPE_WORLD, P_ANIMATABLE, 889).Default(1.0f).Range(0.0f, kBig).Spinner(EDITTYPE_POS_UNIVERSE, 1565, 1566, -1.0f);
        d->AddParam(Parameter_ClumpSizeCurveData, "clumpSizeCurveData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_RegionMap, "regionMap", TYPE_TEXMAP, 0, 891).Control(TYPE_TEXMAPBUTTON, {1563});
        d->AddParam(Parameter_RegionChannel, "regionChannel", TYPE_INT, 0, 892).Default(0);
        d->AddParam(Parameter_AddClumpIndexChannel, "addClumpIndexChannel", TYPE_BOOL, P_ANIMATABLE | P_RESET_DEFAULT, 893)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1203});
        d->AddParam(Parameter_SetGuideClumpShapes, "setGuideClumpShapes", TYPE_BOOL, P_ANIMATABLE, 977).Default(1).Control(TYPE_SINGLECHECKBOX, {1608});
        d->AddParam(Parameter_MaximumClosestRegionClumpCandidates, "maximumClosestRegionClumpCandidates", TYPE_INT, P_ANIMATABLE, 975)
            .Default(10)
            .Range(1, 9999999)
            .Spinner(EDITTYPE_POS_INT, 1567, 1568, -1.0f);
        d->AddParam(Parameter_ClumpCreateMethod, "clumpCreateMethod", TYPE_INT, P_ANIMATABLE, 896).Default(0).Map(1).Control(TYPE_COMBOBOX, {1609, 4, 588, 898, 899, 900});
        // Control ids are unique only within one dialog: 1607 is this spinner's field in map 1 and
        // also the twist map's invert button in the main rollout. Moving a parameter between maps
        // therefore needs a check for clashes.
        d->AddParam(Parameter_ClumpCount, "clumpCount", TYPE_INT, P_ANIMATABLE, 901).Default(10).Range(1, 9999999).Map(1).Spinner(EDITTYPE_POS_INT, 1607, 1608, -1.0f);
        d->AddParam(Parameter_ExternalClumpStrands, "externalClumpStrands", TYPE_INODE, 0, 900).Map(1).Control(TYPE_PICKNODEBUTTON, {1610});
        d->AddParam(Parameter_Patterns, "patterns", TYPE_INODE_TAB, P_VARIABLE_SIZE | P_NO_INIT, 929)
            .TabSize(0)
            .Control(TYPE_NODELISTBOX, {1533, 1626, 0, 1627})
            .Validator(&cmd::PatternsValidator());
        // The angle is in radians, and the range allows half a turn either way.
        d->AddParam(Parameter_ClumpPatternRotation, "clumpPatternRotation", TYPE_ANGLE, P_ANIMATABLE, 1051)
            .Default(0.0f)
            .Range(-3.14159265f, 3.14159265f)
            .Spinner(EDITTYPE_FLOAT, 1670, 1671, -1.0f);
        d->AddParam(Parameter_UseUvSpace, "useUvSpace", TYPE_BOOL, 0, 1080).Default(0).Control(TYPE_SINGLECHECKBOX, {1609});
        d->AddParam(Parameter_UvMappingChannel, "uvMappingChannel", TYPE_INT, P_ANIMATABLE, 1082).Default(0).Range(0, 9999999).Spinner(EDITTYPE_POS_INT, 1569, 1570, -1.0f);
        d->AddParam(Parameter_RespectHairParts, "respectHairParts", TYPE_BOOL, P_ANIMATABLE, 1096).Default(0).Control(TYPE_SINGLECHECKBOX, {1204});
        // The accessor stands between this table and its readers and writers, so AddUsedPattern
        // and RemoveUsedPattern edit whichever pattern list is current without having to know
        // which one it is.
        d->AddParam(Parameter_SelectedPatternIndices, "selectedPatternIndices", TYPE_INT_TAB, P_NO_INIT, 0x1000)
            .TabSize(0)
            .Accessor(&cmd::SelectionAccessor());
        d->AddParam(Parameter_ClumpPatternIndices, "clumpPatternIndices", TYPE_INT_TAB, P_NO_INIT, 0x1000).TabSize(0);
        // The state tables get no control and start with no entries; their contents come from
        // StoreClumpState or from a loaded scene.
        for (const cmd::StateTable& table : cmd::kStateTables)
            d->AddParam(table.id, table.name, table.type, P_NO_INIT, 0x1000).TabSize(0);
        d->AddParam(Parameter_ClumpHairSelection, "clumpHairSelection", TYPE_INT_TAB, P_NO_INIT, 0x1000).TabSize(0);
        d->AddParam(Parameter_ClumpSelection, "clumpSelection", TYPE_INT_TAB, P_NO_INIT, 0x1000).TabSize(0);
        return d;
    }();
    return *desc;
}

const std::set<int32_t>& ClumpModifier::StoredStateParameters()
{
    static const std::set<int32_t> ids = [] {
        std::set<int32_t> s;
        // The loop relies on the operator numbering these tables without gaps, so a parameter
        // inserted between the two ends joins the stored state. The set serves both ways:
        // UpdateOperatorParameters leaves these ids out, while LoadClumpState copies just them.
        for (int32_t i = Cl::ClumpBarycentricCoordinates; i <= Cl::PerClumpTwists; ++i)
            s.insert(i);
        s.insert(Cl::PerClumpPatternIndices);
        s.insert(Cl::ClumpCenterGuideIds);
        return s;
    }();
    return ids;
}

std::vector<CurveDiagramKnot> ClumpModifier::DefaultKnots(int diagram) const { return DefaultCurveKnots(diagram); }

// The knots at -0.5 and 1.5 repeat the values at 0 and 1, so the curve is held level beyond both
// ends. For diagrams 0 and 1 the value is 0 at 0, 0.4 at 0.6 and 1 at 1; diagram 2 stays at 1
// throughout. Any index other than 2 gets the rising curve.
std::vector<CurveDiagramKnot> ClumpModifier::DefaultCurveKnots(int diagram)
{
    if (diagram == 2)
        return {{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {0.6f, 1.0f, 2, 3}, {1.0f, 1.0f, 3, 3}, {1.5f, 1.0f, 4, 3}};
    return {{-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 1, 3}, {0.6f, 0.4f, 2, 3}, {1.0f, 1.0f, 3, 3}, {1.5f, 1.0f, 4, 3}};
}

// The order matters: the description must exist before the block is made from it, and the diagrams
// and curves need their ids before InitializeCurveDiagrams and the listeners are set up. The
// defaults come last, because storing them needs the block.
ClumpModifier::ClumpModifier(bool loading) : CurveStrandModifier(ClassRow, 3, CloneAs::Loaded)
{
    BlockDescription();
    // The diagrams edit whichever curve the selection names (curve overrides); the member curves
    // are the global ones, kept in the block.
    diagrams[0] = MaxCurveDiagramData(Diagram_AmountId, 1614, 2, -1);
    diagrams[1] = MaxCurveDiagramData(Diagram_TwistId, 1617, 2, -1);
    diagrams[2] = MaxCurveDiagramData(Diagram_ClumpSizeId, 1618, 2, -1);
    curves_[0] = MaxCurveDiagramData(Parameter_AmountCurveData, -1, 0, -1);
    curves_[1] = MaxCurveDiagramData(Parameter_TwistCurveData, -1, 0, -1);
    curves_[2] = MaxCurveDiagramData(Parameter_ClumpSizeCurveData, -1, 0, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    // The index tells the listener which of the three curves has changed, and it has to match the
    // order in curves_: 0 amount, 1 twist, 2 clump size.
    for (int i = 0; i < 3; ++i)
        curves_[static_cast<size_t>(i)].SetListener(this, i);
    // A new modifier shows its default curves at once and keeps them in the block.
    if (!loading) {
        for (int i = 0; i < 3; ++i) {
            const std::vector<CurveDiagramKnot> knots = DefaultKnots(i);
            // The diagram and the member curve are separate objects, so both get the knots, or the
            // display and the operator would start from different curves.
            for (MaxCurveDiagramData* curve : {&diagrams[static_cast<size_t>(i)], &curves_[static_cast<size_t>(i)]}) {
                curve->SetKnots(knots, false);
                curve->SetSelectedKnot(-1);
                curve->UpdateValueCache();
            }
            // Called for the member curve alone, since the block declares no parameter under the
            // diagrams' ids.
            OnDiagramChanged(curves_[static_cast<size_t>(i)]);
        }
    }
}

ClumpModifier::~ClumpModifier()
{
    // The host keeps a plain pointer to a registered delete-key user, so a registration left
    // behind would have it call a destroyed modifier. The flag avoids unregistering an object that
    // was never registered.
    if (deleteKeyRegistered_)
        if (Interface* core = GetCOREInterface())
            core->UnRegisterDeleteUser(this);
}

// The copied pointer still names the source's modifier. Evaluate sets it to the evaluating
// modifier before each Apply, so code that uses a fresh clone earlier must not rely on it. Pending
// requests are copied too, so a clone of an application still waiting for its first clumps will
// make them itself.
ClumpModifier::Data::Data(const Data& other)
    : LocalModData(other),
      modifier(other.modifier),
      targetHairContext(other.targetHairContext),
      createRequest(other.createRequest),
      deleteRequest(other.deleteRequest)
{
    hairCopy.CopyFrom(other.hairCopy, true, true, true, true, true);
}

const std::map<std::string, int32_t>& ClumpModifier::GetParameterNameMap() const
{
    // The keys are the operator's parameter names and the values are block ids. Some names differ
    // from the block's own, such as strandGroupPattern for strandGroup (0) and
    // clumpAmountCurvesKnotCounts for clumpAmountCurveKnotCounts (40), so the two lists cannot be
    // generated from each other.
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"amount", 2},
        {"twist", 8},
        {"preserveStrandLengths", 49},
        {"attractToClosestStemPoint", 50},
        {"randomSeed", 1},
        {"strandGroupPattern", 0},
        {"flyawayFraction", 16},
        {"flyawayAmount", 17},
        {"setClumpSize", 19},
        {"clumpSize", 20},
        {"addClumpIndexChannel", 26},
        {"clumpCreateMethod", 25},
        {"clumpBarycentricCoordinates", 31},
        {"clumpFaceIndices", 32},
        {"rootBarycentricCoordinates", 33},
        {"rootFaceIndices", 34},
        {"rootClosestClumpIndices", 35},
        {"clumpPatternIndices", 30},
        {"perClumpIndices", 36},
        {"perClumpAmounts", 37},
        {"perClumpTwists", 38},
        {"perClumpPatternIndices", 39},
        {"clumpAmountCurvesKnotCounts", 40},
        {"clumpValueCurvesPositions", 41},
        {"clumpValueCurvesValues", 42},
        {"clumpValueCurvesInterpolations", 43},
        {"clumpTwistCurvesKnotCounts", 44},
        {"clumpTwistCurvesPositions", 45},
        {"clumpTwistCurvesValues", 46},
        {"clumpTwistCurvesInterpolations", 47},
        {"clumpCenterGuideIds", 48},
        {"setGuideClumpShapes", 67},
        {"maximumClosestRegionClumpCandidates", 66},
        {"clumpPatternRotation", 68},
        {"useUvSpace", 69},
        {"uvMappingChannel", 70},
        {"respectHairParts", 71},
    });
    return names;
}

ChannelMask ClumpModifier::ChannelsChanged()
{
    // The extra bit 0x80 is reported just while the clump index channel is being added. Before the
    // block exists the answer is the smaller mask.
    const bool indexChannel = parameterBlock && parameterBlock->GetInt(Parameter_AddClumpIndexChannel, 0) != 0;
    return indexChannel ? ChannelMask(0x83) : ChannelMask(0x03);
}

// SaveLocalData writes nothing, so there is nothing to read from the stream here. The host still
// needs a Data object, because Evaluate would take a missing one for a new application and request
// clumps over the stored ones.
IOResult ClumpModifier::LoadLocalData(ILoad*, LocalModData** data)
{
    // A loaded scene's clumps come from the block: no request.
    if (data)
        *data = new Data(false);
    return IO_OK;
}

void ClumpModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void ClumpModifier::OnBlockChanged(ParamID id)
{
    // The stored clumps are not reloaded here, only marked stale, so a script that writes several
    // tables in a row causes one reload at the next evaluation. Writes made by StoreClumpState are
    // skipped, as the operator already holds that state.
    if (id >= 31 && id <= 48) {
        if (!storingClumpState_)
            clumpStateLoaded_ = false;
    } else if (id == Parameter_AmountCurveData || id == Parameter_TwistCurveData || id == Parameter_ClumpSizeCurveData) {
        // Undo, redo or a script wrote a global curve: the member curve follows the table.
        if (writingCurve_)
            return;
        // The same 0, 1, 2 order as curves_ and the diagrams. After the member curve is read, the
        // diagrams are reloaded as well, since they show the global curve when no selected clump
        // has its own.
        const int i = id == Parameter_AmountCurveData ? 0 : (id == Parameter_TwistCurveData ? 1 : 2);
        curves_[static_cast<size_t>(i)].ReadFromParamBlock(parameterBlock);
        RedrawDiagram(i);
        ReloadDiagramsFromOverrides();
    } else if (id == Parameter_ClumpHairSelection) {
        clumpHairSelectionLoaded_ = false;
    } else if (id == Parameter_ClumpSelection) {
        clumpSelectionLoaded_ = false;
    } else if (id == Parameter_ClumpCreateMethod) {
        UpdateClumpManagementControls(nullptr);
    } else if (id == Parameter_SelectedPatternIndices) {
        // A different choice of patterns can change which clump a strand follows as well as the
        // shape of the clumps, so the cached targets and the derived strand data both go. The
        // clumpPatternIndices branch below drops the derived data alone.
        ClearCachedTargets();
        clumper_.InvalidateClumpStrandData();
        UpdateUsedPatternList();
    } else if (id == Parameter_MaximumClosestRegionClumpCandidates || id == Parameter_ClumpPatternRotation) {
        ClearCachedTargets();
        clumper_.InvalidateClumpStrandData();
    } else if (id == Parameter_ClumpPatternIndices) {
        clumper_.InvalidateClumpStrandData();
    }
}

void ClumpModifier::UpdateOperatorParameters(TimeValue t)
{
    // The stored clump state comes over only when its tables changed (LoadClumpState).
    Tavrin::Core::CopyParameters(*this, clumper_, Cl::GetOperatorDefinition(), nullptr, &StoredStateParameters());
    IParamBlock2* block = parameterBlock;
    Interval valid = FOREVER;
    int channel = 0;
    int invert = 0;
    // This releases the maps of the previous update while the operator still points at their
    // samplers. The three map assignments below replace those pointers, so nothing may evaluate
    // the operator in between.
    mapHolders_.assign(3, nullptr);
    block->GetValue(Parameter_AmountChannel, t, channel, valid);
    // The parameter is one packed int: 0 means no channel, and 0x0300 means per-vertex channel 2,
    // stored as 2 + 1 in byte 1.
    clumper_.amountChannel_ = Tavrin::Kavrilon::UnpackStrandChannel(channel);
    block->GetValue(Parameter_IsInvertingAmountMap, t, invert, valid);
    Texmap* amountMap = ReadTexmap(block, Parameter_AmountMap, t, valid);
    clumper_.amountMap_ = StrandModifierMap(mapHolders_[0], amountMap, invert == 1).input;
    block->GetValue(Parameter_TwistChannel, t, channel, valid);
    clumper_.twistChannel_ = Tavrin::Kavrilon::UnpackStrandChannel(channel);
    block->GetValue(Parameter_IsInvertingTwistMap, t, invert, valid);
    Texmap* twistMap = ReadTexmap(block, Parameter_TwistMap, t, valid);
    clumper_.twistMap_ = StrandModifierMap(mapHolders_[1], twistMap, invert == 1).input;
    block->GetValue(Parameter_RegionChannel, t, channel, valid);
    clumper_.regionChannel_ = Tavrin::Kavrilon::UnpackStrandChannel(channel);
    Texmap* regionMap = ReadTexmap(block, Parameter_RegionMap, t, valid);
    // The region map has no invert parameter, so the flag is fixed at false.
    clumper_.regionMap_ = StrandModifierMap(mapHolders_[2], regionMap, false).input;
    // The operator gets pointers to this modifier's own curves and not copies, so a knot edited in
    // curves_ is seen without another copy.
    clumper_.amountCurve_ = &curves_[0];
    clumper_.twistCurve_ = &curves_[1];
    clumper_.clumpSizeCurve_ = &curves_[2];
    // By now valid has been narrowed by each channel, invert flag and map read above.
    UpdateTexmaps(valid, t, amountMap, twistMap, regionMap);
}

void ClumpModifier::LoadClumpState()
{
    // The three steps depend on each other: the tables are copied in, the clumps are rebuilt from
    // them, and the strand data derived from the earlier clumps is dropped. Evaluate calls this
    // after UpdateOperatorParameters, so the other parameters are already current.
    Tavrin::Core::CopyParameters(*this, clumper_, Cl::GetOperatorDefinition(), &StoredStateParameters());
    clumper_.LoadClumpsFromParameters();
    clumper_.InvalidateClumpStrandData();
}

std::function<void(Cl&)> ClumpModifier::RootsLoader()
{
    // The function captures this modifier, so it must not be kept beyond the modifier's life. It
    // copies the root tables alone and leaves the rest of the operator's state as it is.
    return [this](Cl& clumper) {
        static const std::set<int32_t> roots(std::begin(Cl::kStoredRootTables), std::end(Cl::kStoredRootTables));
        Tavrin::Core::CopyParameters(*this, clumper, Cl::GetOperatorDefinition(), &roots);
    };
}

void ClumpModifier::StoreClumpState(bool letRootsGo)
{
    // What goes into the block is the operator's own state: it stays loaded.
    struct Storing {
        // A guard object clears the flag on every way out, including an exception. A flag left set
        // would make OnBlockChanged ignore later table changes by undo or scripts.
        bool& flag;
        explicit Storing(bool& f) : flag(f) { flag = true; }
        ~Storing() { flag = false; }
    } storing(storingClumpState_);
    // Each root table (a value per strand) goes into the block as soon as it is made, and the
    // operator's copy goes with it, so that the two are never both whole.
    clumper_.StoreClumpsToParameters(
        [this](int32_t id) { Tavrin::Core::ParameterContainer::CopyArrayParameter(clumper_, *this, id); },
        letRootsGo ? RootsLoader() : std::function<void(Cl&)>());
    // The root tables were written one at a time above and may already be gone from the operator,
    // so copying them again here could replace the stored ones with empty tables.
    std::set<int32_t> rest = StoredStateParameters();
    for (const int32_t id : Cl::kStoredRootTables)
        rest.erase(id);
    Tavrin::Core::CopyParameters(clumper_, *this, Cl::GetOperatorDefinition(), &rest);
    // The parameter block keeps them; LoadClumpState reads them back from there.
    clumper_.ClearStoredClumps();
}

void ClumpModifier::RequestClumpOperation(int32_t operation)
{
    // The stacks evaluate again at once while the request is pending, each application taking it
    // into its own data and running it within that evaluation.
    const TimeValue t = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
    // The first notice goes out before the request is set, so an evaluation it sets off does not
    // pick up the operation. The second one, sent with the request set, is what has the stacks run
    // it.
    NotifyDependents(Interval(t, t), OBJ_CHANNELS, REFMSG_CHANGE);
    const int32_t previous = pendingOperation_;
    pendingOperation_ = operation;
    // The previous value comes back even if an evaluation throws. Without this the request would
    // stay set, and each later evaluation would create or delete the clumps again.
    struct Restore {
        int32_t& slot;
        int32_t value;
        ~Restore() { slot = value; }
    } restore{pendingOperation_, previous};
    NotifyDependents(Interval(t, t), OBJ_CHANNELS, REFMSG_MOD_EVAL);
}

void ClumpModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    // An object without strands is reported and left untouched, and no Data is made for it.
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    if (!TAVRIN_CHECK(hair != nullptr, "hair != nullptr") || !parameterBlock)
        return;
    UpdateChannels(hair);
    lastStrandCount_ = hair->GetStrandCount();
    auto* data = dynamic_cast<Data*>(mc.localData);
    // The host owns the new Data through the context. Its create request is what gives a first
    // application its clumps.
    if (!data) {
        data = new Data(true);
        mc.localData = data;
    }
    // Every value at the evaluated time, not the slider's.
    Interval validity = GetValidity(t);
    {
        EvaluationScope scope(*this, t, validity);
        // The plain parameters come first, since rebuilding the clumps works on the operator they
        // were copied into. The diagrams are not reloaded during a curve edit, which would replace
        // the curve being dragged.
        UpdateOperatorParameters(t);
        if (!clumpStateLoaded_) {
            LoadClumpState();
            if (!curveEditing_)
                ReloadDiagramsFromOverrides();
            clumpStateLoaded_ = true;
        }
    }
    // The request is only noted here and Apply runs it. Each application has its own flag, so one
    // request reaches every node whose stack evaluates while it is pending.
    if (pendingOperation_ == CreateOperation)
        data->createRequest = true;
    else if (pendingOperation_ == DeleteOperation)
        data->deleteRequest = true;
    data->modifier = this;
    data->Apply(*hair, t);
    // The block keeps the stored roots, about 20 bytes a strand: the operator's copy goes until a
    // pass has strands to assign again or the clumps are edited.
    clumper_.ReleaseRoots(RootsLoader());
    // The geometry's validity is narrowed to that of the parameters, so that animated values make
    // the host evaluate again at other times.
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

// ---- scripting ----

FPInterfaceDesc* ClumpModifierFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(ClumpModifier::ClassRow), id);
}

FPStatus ClumpModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue&, FPParams*)
{
    if (fid < 0 || fid > 2)
        return FPS_NO_SUCH_FUNCTION;
    // Create and delete go through a new evaluation of the stacks, while the reset edits the
    // operator directly. A false result from the wrapper is reported to the script as a failed
    // call.
    const bool ran = RunHostEntry("Clump script", [&] {
        if (fid == 2)
            ResetSelectedClumps();
        else
            RequestClumpOperation(fid == 0 ? ClumpModifier::CreateOperation : ClumpModifier::DeleteOperation);
    });
    return ran ? FPS_OK : FPS_FAIL;
}

BaseInterface* ClumpModifier::GetInterface(Interface_ID id)
{
    // The static casts first move the pointer to the mixin's part of the object. The
    // reinterpret_cast does not adjust an address, so applying it to this directly would hand out
    // the wrong one.
    if (id == ClumpModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(static_cast<ClumpModifierFPInterface*>(this)));
    return CurveStrandModifier::GetInterface(id);
}

void ClumpModifier::ResetSelectedClumps()
{
    if (!PerClumpMode())
        return;
    UndoHold hold;
    // The record takes the settings as they are before the change, so it has to be made before the
    // map is edited. Its redo value is filled in further down, once the new settings are in place.
    auto* record = RestoreTemplate<ClumpModifier, PerClumpMap>::Create(*this, &ClumpModifier::SetPerClumpParameterOverrides,
                                                                       clumper_.GetAllPerClumpParameters());
    // The work is done on a copy. Erasing a clump that has no settings of its own does nothing:
    // with settings for 2, 5 and 7 and clumps 5 and 9 selected, 2 and 7 remain.
    PerClumpMap map = clumper_.GetAllPerClumpParameters();
    for (const int32_t clump : clumpSelection_)
        map.erase(static_cast<uint64_t>(clump));
    clumper_.SetAllPerClumpParameters(map);
    // The tables follow in the same hold, so a later reload, save or clone keeps the reset.
    StoreClumpState();
    if (record)
        record->redoValue = clumper_.GetAllPerClumpParameters();
    hold.Accept("Reset clump settings");
    // The strand data and cached targets still reflect the removed settings, so they are dropped
    // before the selection update refreshes what depends on them.
    clumper_.InvalidateClumpStrandData();
    ClearCachedTargets();
    OnSelectionChanged();
}

INT_PTR ClumpModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    // Messages can arrive without a map or for a block with another owner; both are left alone, so
    // the code below can count on a clump modifier's block.
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    if (!block || !dynamic_cast<ClumpModifier*>(block->GetOwner()))
        return 0;
    RunHostEntry("Clump rollout", [&] {
        if (message == WM_INITDIALOG) {
            SetupChanButton(dialog, 1554, block, Parameter_AmountChannel, false);
            SetupChanButton(dialog, 1556, block, Parameter_TwistChannel, false);
            SetupChanButton(dialog, 1564, block, Parameter_RegionChannel, false);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1605);
            Tavrin::Plugins::SetIconButtonImage(Tavrin::Plugins::GetButtonImageLists(), dialog, 1607);
        } else if (message == WM_COMMAND) {
            // The low word is the control id. The notification code in the high word is not looked
            // at, so any command from one of these controls runs its action.
            const int control = LOWORD(wParam);
            // The mask 0xFFF contains the bits 0x1, 0x10 and 0x100, so channels per strand, per
            // vertex and from mesh maps are all offered.
            if (control == 1554)
                OnChanButton(dialog, control, block, Parameter_AmountChannel, 0xFFF, 3);
            else if (control == 1556)
                OnChanButton(dialog, control, block, Parameter_TwistChannel, 0xFFF, 3);
            else if (control == 1564)
                OnChanButton(dialog, control, block, Parameter_RegionChannel, 0xFFF, 3);
            else if (control == 1628)
                cmd::AddMultiplePatterns(block);
            else if (control == 1629)
                cmd::AddUsedPattern(dialog, block);
            else if (control == 1630)
                cmd::RemoveUsedPattern(dialog, block);
        }
    });
    // The result is 0 for handled messages too.
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

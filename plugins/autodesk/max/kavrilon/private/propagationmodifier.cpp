/*
 * Wraps the Propagator operator as a 3ds Max modifier that grows hair from existing strands. Block
 * parameters reach the operator by name, while the length, twist and fanning curves live in
 * diagram objects that are mirrored into block tables. A Propagator is kept in the local data of
 * each modifier context, and the operatorPrepared flag on the modifier tells the evaluation when
 * its layout must be rebuilt. Parameter changes and render switches clear that flag; Data::Apply
 * sets it again, copies the parameters, picks the viewport or render count and applies the
 * operator to the hair.
 */
#include "plugins/autodesk/max/kavrilon/private/propagationmodifier.h"

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/distributiontoolbar.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace propagationmodifier_detail {

using M = PropagationModifier;
using Tavrin::Plugins::Kavrilon::Propagator;

// BlockDescription makes a block table from each row and GetParameterNameMap a name entry, so one
// new row reaches both.
struct SideTable {
    // Max stores block parameters by id, so an id already used in saved scenes must keep its
    // meaning.
    ParamID id;
    const char* name;
    ParamType2 type;
};

// The per-side tables carry the operator's own parameter names, in the block and in the name map
// alike (the twist positions table is named "...PositionsCounts" in both).
constexpr SideTable kSideTables[] = {
    {29, "perStrandSideIndices", TYPE_INT_TAB},
    {30, "strandSideTwistCurveKnotCounts", TYPE_INT_TAB},
    {31, "strandSideTwistCurvesPositionsCounts", TYPE_FLOAT_TAB},
    {32, "strandSideTwistCurvesValues", TYPE_FLOAT_TAB},
    {33, "strandSideTwistCurvesInterpolations", TYPE_INT_TAB},
    {34, "strandSideFanningCurveKnotCounts", TYPE_INT_TAB},
    {35, "strandSideFanningCurvesPositions", TYPE_FLOAT_TAB},
    {36, "strandSideFanningCurvesValues", TYPE_FLOAT_TAB},
    {37, "strandSideFanningCurvesInterpolations", TYPE_INT_TAB},
    {38, "strandSideLengthCurveKnotCounts", TYPE_INT_TAB},
    {39, "strandSideLengthCurvesPositions", TYPE_FLOAT_TAB},
    {40, "strandSideLengthCurvesValues", TYPE_FLOAT_TAB},
    {41, "strandSideLengthCurvesInterpolations", TYPE_INT_TAB},
    {42, "strandSideDistributionCurveKnotCounts", TYPE_INT_TAB},
    {43, "strandSideDistributionCurvesPositions", TYPE_FLOAT_TAB},
    {44, "strandSideDistributionCurvesValues", TYPE_FLOAT_TAB},
    {45, "strandSideDistributionCurvesInterpolations", TYPE_INT_TAB},
    {46, "perStrandSideTwists", TYPE_FLOAT_TAB},
    {47, "perStrandSideTwistsRandomness", TYPE_FLOAT_TAB},
    {48, "perStrandSideFannings", TYPE_FLOAT_TAB},
    {49, "perStrandSideFanningsRandomness", TYPE_FLOAT_TAB},
    {50, "perStrandSideLengths", TYPE_FLOAT_TAB},
    {51, "perStrandSideLengthsRandomness", TYPE_FLOAT_TAB},
};

// The default shape of the three curves. The second number is 1.0 in all four knots while the
// first runs from -0.5 to 1.5, so the curve is flat over 0 to 1 and a little beyond both ends.
// This vector is built at static initialization, so no modifier may be constructed before that.
const std::vector<CurveDiagramKnot> kConstantPropagationKnots = {
    {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {1.0f, 1.0f, 2, 3}, {1.5f, 1.0f, 3, 3}};

constexpr MethodToolbarButton kPropagationButtons[] = {
    {M::IDC_UNIFORM_BUTTON, 0, 3, L"Uniform Distribution"},
    {M::IDC_RANDOM_BUTTON, 1, 4, L"Random Distribution"},
    {M::IDC_VERTEX_BUTTON, 2, 5, L"Hair at Knots/Vertices"},
};

// Used by the rollout procedure and by RefreshDistributionToolbar, so both work on the same
// buttons and the same method parameter.
constexpr MethodToolbar kPropagationToolbar = {M::IDC_PROPAGATION_TOOLBAR, M::Parameter_Method, kPropagationButtons,
                                               static_cast<int>(std::size(kPropagationButtons))};

}  // namespace propagationmodifier_detail

namespace pgm = propagationmodifier_detail;

ParamMap2UserDlgProc* PropagationModifier::MainDlgProc()
{
    // One procedure serves all instances; it is created on the first call, when the block
    // description is built.
    static MethodToolbarDlgProc procedure(pgm::kPropagationToolbar, "Propagation rollout");
    return &procedure;
}

ParamBlockDesc2& PropagationModifier::BlockDescription()
{
    // Kept for the life of the process, as the class descriptor that names it is.
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, IDD_PROPAGATION_SETTINGS, 408, 4000, MainDlgProc()});
        d->AddMap({1, IDD_PROPAGATION_CURVES, 767, 4000, GetCurveDlgProc()});
        struct IntRow {
            ParamID id;
            const char* name;
            int label;
            int value;
            int edit;
            int spinner;
        };
        // Integer parameters that differ just in default, label and controls. Viewport and render
        // counts are separate parameters, both starting at 50; Data::Apply chooses between them.
        const IntRow counts[] = {
            {Parameter_AssignGroupId, "assignGroupID", 411, 1, 1414, 1415},
            {Parameter_Count, "count", 105, 50, 1389, 1390},
            {Parameter_RendCount, "rendCount", 116, 50, 1173, 1175},
            {Parameter_RandSeed, "randSeed", 358, 1, 1391, 1392},
            {Parameter_NumSegs, "numSegs", 412, 4, 1394, 1395},
            {Parameter_NumTwistSides, "numTwistSides", 417, 2, 1404, 1405},
        };
        d->AddParam(Parameter_PropOnGroupId, "propOnGroupID", TYPE_INT, P_ANIMATABLE, 410).Default(0);
        // numSegs is the operator's vertex count per strand, and a strand needs two vertices to
        // have a length, so its lower limit is 2 where the others have 1.
        for (const IntRow& row : counts)
            d->AddParam(row.id, row.name, TYPE_INT, P_ANIMATABLE, row.label)
                .Default(row.value)
                .Range(row.id == Parameter_NumSegs ? 2 : 1, 999999999)
                .Spinner(EDITTYPE_INT, row.edit, row.spinner, -1.0f);
        d->AddParam(Parameter_PerStrCount, "perStrCount", TYPE_BOOL, P_ANIMATABLE, 409)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1393});
        // No control is bound here: the method is chosen with the toolbar buttons, whose procedure
        // is attached to the main rollout.
        d->AddParam(Parameter_Method, "method", TYPE_INT, P_ANIMATABLE, 106).Default(1).Range(0, 3);
        struct FloatRow {
            ParamID id;
            const char* name;
            int label;
            float value;
            float low;
            float high;
            int edit;
            int spinner;
        };
        // The length has a small positive minimum so it cannot reach zero, while twist and fanning
        // run from -1 to 1 so they can turn either way.
        const FloatRow floats[] = {
            {Parameter_LowRange, "lowRange", 413, 0.0f, 0.0f, 1.0f, 1400, 1401},
            {Parameter_HighRange, "highRange", 414, 1.0f, 0.0f, 1.0f, 1402, 1403},
            {Parameter_GlobLength, "globLength", 415, 10.0f, 0.00001f, 100000000.0f, 1396, 1397},
            {Parameter_LengthRand, "lengthRand", 416, 0.2f, 0.0f, 1.0f, 1398, 1399},
            {Parameter_GlobTwist, "globTwist", 418, 0.0f, -1.0f, 1.0f, 1406, 1407},
            {Parameter_TwistRand, "twistRand", 419, 0.1f, 0.0f, 1.0f, 1408, 1409},
            {Parameter_GlobFanDir, "globFanDir", 420, 0.0f, -1.0f, 1.0f, 1410, 1411},
            {Parameter_FanRand, "fanRand", 421, 0.0f, 0.0f, 1.0f, 1412, 1413},
        };
        for (const FloatRow& row : floats)
            d->AddParam(row.id, row.name, TYPE_FLOAT, P_ANIMATABLE, row.label)
                .Default(row.value)
                .Range(row.low, row.high)
                .Spinner(EDITTYPE_FLOAT, row.edit, row.spinner, -1.0f);
        // The three diagram tables start empty; the constructor fills them when it publishes the
        // default curves.
        d->AddParam(Parameter_LengthDiagData, "lengthDiagData", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Parameter_TwistDiagData, "twistDiagData", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Parameter_FanDiagData, "fanDiagData", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Parameter_FaceSurf, "faceSurf", TYPE_BOOL, P_ANIMATABLE, 424)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1420});
        d->AddParam(Parameter_IsLengthRelativeToBaseStrand, "isLengthRelativeToBaseStrand", TYPE_BOOL, P_ANIMATABLE, 443)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1421});
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        // Not animatable and without a control: the evaluation writes it, not the user.
        d->AddParam(Parameter_PropagatorId, "propagatorId", TYPE_INT, 0, 934).Default(0);
        d->AddParam(Parameter_DistributionCurveData, "distributionCurveData", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        for (const pgm::SideTable& table : pgm::kSideTables)
            d->AddParam(table.id, table.name, table.type, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Parameter_TextureMappingMethod, "textureMappingMethod", TYPE_INT, P_ANIMATABLE, 1053)
            .Default(0)
            .Range(0, 3)
            .Control(TYPE_COMBOBOX, {1672, 3, 1055, 1056, 1057});
        return d;
    }();
    return *desc;
}

// Builds the block and gives the three diagrams their flat default curves. The flag argument is
// ignored, so a modifier made by Clone goes through the same steps.
PropagationModifier::PropagationModifier(bool) : QtDiagramUserModifier<DefaultModifier>(3, false)
{
    BlockDescription();
    // The order 0 length, 1 twist, 2 fanning is relied on by DiagramOfParameter and Data::Apply,
    // which use the same indices.
    diagrams[0] = MaxCurveDiagramData(Parameter_LengthDiagData, 1418, 1, -1);
    diagrams[1] = MaxCurveDiagramData(Parameter_TwistDiagData, 1419, 1, -1);
    diagrams[2] = MaxCurveDiagramData(Parameter_FanDiagData, 1502, 1, -1);
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    // Without a block there is nowhere to store the curves, so the defaults are skipped.
    if (!parameterBlock)
        return;
    for (int i = 0; i < 3; ++i) {
        MaxCurveDiagramData* diagram = GetCurveDiagram(i);
        if (!TAVRIN_CHECK(diagram != nullptr, "cdp != nullptr"))
            return;
        // The knots are set without notification, then the selection and value cache are brought
        // up to date, and the change is reported once by hand. OnDiagramChanged thus sees a
        // finished curve.
        diagram->SetKnots(pgm::kConstantPropagationKnots, false);
        diagram->SetSelectedKnot(-1);
        diagram->UpdateValueCache();
        OnDiagramChanged(*diagram);
    }
    parameterBlock->SetValue(Parameter_PropagatorId, 0, 0);
}

PropagationModifier::~PropagationModifier() = default;

void PropagationModifier::GetClassName(MSTR& name, bool) const { name = GetString(407); }

const std::map<std::string, int32_t>& PropagationModifier::GetParameterNameMap() const
{
    // Maps the operator's names to block ids, and the two often differ: "verticesPerRootCount" is
    // numSegs and "resultStrandGroup" is assignGroupID. The render count is absent because the
    // operator has a single "count", which Data::Apply overwrites.
    static const std::map<std::string, int32_t> names = [] {
        std::map<std::string, int32_t> map = MakeParameterNameMap({
            {"generationMethod", Parameter_Method},
            {"count", Parameter_Count},
            {"verticesPerRootCount", Parameter_NumSegs},
            {"strandGroup", Parameter_PropOnGroupId},
            {"countPerStrand", Parameter_PerStrCount},
            {"randomSeed", Parameter_RandSeed},
            {"lowRange", Parameter_LowRange},
            {"highRange", Parameter_HighRange},
            {"lengthRelativeToBaseStrand", Parameter_IsLengthRelativeToBaseStrand},
            {"faceSurface", Parameter_FaceSurf},
            {"sideCount", Parameter_NumTwistSides},
            {"twist", Parameter_GlobTwist},
            {"twistRandomness", Parameter_TwistRand},
            {"twistCurve", Parameter_TwistDiagData},
            {"fanning", Parameter_GlobFanDir},
            {"fanningRandomness", Parameter_FanRand},
            {"fanningCurve", Parameter_FanDiagData},
            {"length", Parameter_GlobLength},
            {"lengthRandomness", Parameter_LengthRand},
            {"lengthCurve", Parameter_LengthDiagData},
            {"distributionCurve", Parameter_DistributionCurveData},
            {"resultStrandGroup", Parameter_AssignGroupId},
            {"strandGroupPattern", Parameter_StrandGroupPattern},
            {"operatorId", Parameter_PropagatorId},
            {"textureMappingMethod", Parameter_TextureMappingMethod},
        });
        // Side tables bear the same name in the block and the operator, so the rows can be added
        // as they stand.
        for (const pgm::SideTable& table : pgm::kSideTables)
            map[table.name] = table.id;
        return map;
    }();
    return names;
}

const MaxCurveDiagramData* PropagationModifier::DiagramOfParameter(int32_t id) const
{
    switch (id) {
    case Parameter_LengthDiagData:
        return &diagrams[0];
    case Parameter_TwistDiagData:
        return &diagrams[1];
    case Parameter_FanDiagData:
        return &diagrams[2];
    default:
        return nullptr;
    }
}

// Curves are read from the live diagram rather than from its block table, so the operator gets the
// knots the editor shows.
void PropagationModifier::GetValue(int32_t index, std::vector<float>& values) const
{
    if (const MaxCurveDiagramData* diagram = DiagramOfParameter(index))
        diagram->Save(values);
}

void PropagationModifier::SetValue(int32_t index, Span<const float> values)
{
    // The cast lets both accessors share one const lookup. It is legal because this method is not
    // const and the diagrams are members of this object.
    auto* diagram = const_cast<MaxCurveDiagramData*>(DiagramOfParameter(index));
    if (!diagram)
        return;
    // Rebuilt through a plain copy so the shared diagram publishes its new knots and tells its
    // listener, which stores them in the block.
    CurveDiagramData rebuilt(*diagram);
    rebuilt.Load(values);
    diagram->SetKnots(rebuilt.GetKnots(), true);
}

// Tells which parameters decide where new strands are placed. Changing count, for example, forces
// a new layout, while changing globTwist keeps the existing one and just reshapes the strands.
bool PropagationModifier::ClearsOperatorPreparation(ParamID id)
{
    switch (id) {
    case Parameter_PropOnGroupId:
    case Parameter_PerStrCount:
    case Parameter_Method:
    case Parameter_Count:
    case Parameter_RandSeed:
    case Parameter_NumSegs:
    case Parameter_LowRange:
    case Parameter_HighRange:
    // Placement depends on the sides and on which strands are base strands too.
    case Parameter_NumTwistSides:
    case Parameter_StrandGroupPattern:
        return true;
    default:
        return false;
    }
}

RefResult PropagationModifier::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    RunHostEntry("Parameter change", [&] {
        // The second test is needed because two null pointers also compare equal, and the block is
        // dereferenced next. The flag is cleared before OnParameterBlockChanged, so an evaluation
        // started from there already sees that the layout is out of date.
        if (target == parameterBlock && parameterBlock && message == REFMSG_CHANGE &&
            ClearsOperatorPreparation(parameterBlock->LastNotifyParamID()))
            operatorPrepared = false;
        if (target == parameterBlock)
            OnParameterBlockChanged(message);
    });
    return REF_SUCCEED;
}

int PropagationModifier::RenderBegin(TimeValue, ULONG)
{
    RunHostEntry("Render begin", [&] { SetRenderingScene(true, true); });
    return 1;
}

int PropagationModifier::RenderEnd(TimeValue)
{
    RunHostEntry("Render end", [&] { SetRenderingScene(false, true); });
    return 1;
}

// When the base class returns false nothing else happens: the layout is kept and dependents are
// not told. Otherwise the layout is dropped, because the evaluation may now read the other strand
// count.
bool PropagationModifier::SetRenderingScene(bool rendering, bool invalidate)
{
    if (!RenderRepresentable::SetRenderingScene(rendering, invalidate))
        return false;
    operatorPrepared = false;
    // A different count changes the number of strands, so topology is reported along with
    // geometry.
    if (invalidate)
        NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    return true;
}

void PropagationModifier::RefreshViews(TimeValue t)
{
    // A display change is enough here, as a redraw alters no strands.
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

void PropagationModifier::OnCurveEdited()
{
    if (Interface* core = GetCOREInterface())
        RefreshViews(core->GetTime());
}

ReferenceTarget* PropagationModifier::Clone(RemapDir& remap)
{
    auto* clone = new PropagationModifier(true);
    // Registered before BaseClone so that references back to this modifier, met while cloning,
    // resolve to the clone.
    remap.AddEntry(this, clone);
    BaseClone(this, clone, remap);
    // Runs last, once BaseClone has filled the clone; before that it would still hold the
    // constructor's defaults.
    clone->LoadAllDPParams();
    return clone;
}

void PropagationModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Begin editing", [&] {
        // The rollouts must exist before the diagram windows can be attached. EndEditParams goes
        // the opposite way and detaches them before the rollouts are closed.
        BeginEditing(TableDescriptor(ClassRow), ip, flags, prev);
        AttachDiagramWindows();
    });
}

void PropagationModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("End editing", [&] {
        DetachDiagramWindows();
        EndEditing(TableDescriptor(ClassRow), ip, flags, next);
    });
}

void PropagationModifier::RefreshDistributionToolbar(HWND dialog, IParamBlock2* block)
{
    RefreshMethodToolbar(pgm::kPropagationToolbar, dialog, block);
}

// During the parameter copy this gives the time being evaluated, which can differ from the time
// the base class reports, so animated values match the requested frame.
TimeValue PropagationModifier::GetContainerTime() const
{
    return evaluationTime ? *evaluationTime : MaxParameterContainer::GetContainerTime();
}

// Protects the pipeline from a failed evaluation. If the object was replaced before the failure,
// the replacement is deleted and the input put back, so the host goes on with what it passed in.
// If the pointer is unchanged, nothing is deleted.
void PropagationModifier::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    Object* const input = os ? os->obj : nullptr;
    const bool done = RunHostEntry("Modifier evaluation", [&] { Evaluate(t, mc, os); });
    if (!done && os && os->obj != input) {
        if (os->obj)
            os->obj->DeleteThis();
        os->obj = input;
    }
}

void PropagationModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os)
{
    // Created at the first evaluation of this context and kept for later ones, so the propagator
    // inside can reuse its layout.
    if (!mc.localData)
        mc.localData = new Data(this);
    auto* data = static_cast<Data*>(mc.localData);
    // Set again on each evaluation, because local data can outlast the pointer it was created
    // with.
    data->modifier = this;
    data->Apply(t, os);
}

// Runs the propagator on one object. Objects that cannot serve as strands are passed over
// silently, and one that offers no hair interface is reported and left unchanged.
void PropagationModifier::Data::Apply(TimeValue t, ObjectState* os)
{
    Object* object = os ? os->obj : nullptr;
    if (!object || !object->CanConvertToType(StrandsInputTypeClassId))
        return;
    auto* hair = static_cast<Tavrin::Kavrilon::IHair*>(object->GetInterface(static_cast<ULONG>(HairInterfaceId)));
    if (!TAVRIN_CHECK(hair != nullptr, "hair != nullptr"))
        return;
    IParamBlock2* block = modifier->parameterBlock;
    TAVRIN_CHECK_LOGIC(block != nullptr, "pblock != nullptr");
    Interval validity = modifier->GetValidity(t);
    // The old layout must go before the operator is applied. Setting the flag here lets later
    // evaluations reuse the layout until a placement parameter or the render state changes.
    if (!modifier->operatorPrepared) {
        propagator.InvalidateLayout();
        modifier->operatorPrepared = true;
    }
    {
        // The destructor clears the time even if the copy throws; otherwise later reads outside an
        // evaluation would keep using this frame.
        struct EvaluationTime {
            std::optional<TimeValue>& time;
            ~EvaluationTime() { time.reset(); }
        } scoped{modifier->evaluationTime};
        scoped.time = t;
        Tavrin::Core::CopyParameters(*modifier, propagator, Tavrin::Plugins::Kavrilon::Propagator::GetOperatorDefinition());
    }

    int32_t operatorId = 0;
    // Read after the copy, since the copy brings in the block's own id; a difference below means
    // the operator holds another one.
    propagator.GetValue(propagator.GetParameterIndex("operatorId"), operatorId);
    // Written only when new: each write would tell dependents and could start another evaluation,
    // and the id is no user edit to undo.
    if (block->GetInt(Parameter_PropagatorId, t) != operatorId) {
        theHold.Suspend();
        block->SetValue(Parameter_PropagatorId, t, operatorId);
        theHold.Resume();
    }

    // Must follow the copy, which has already put the viewport count in the operator. With a count
    // of 50 and a rendCount of 5000, the viewport keeps 50 and a render gets 5000. The read also
    // passes the validity along, so an animated count can limit it.
    int count = 0;
    GetCheckedValue(block, modifier->IsRendering() ? Parameter_RendCount : Parameter_Count, t, count, validity);
    propagator.SetValue(propagator.GetParameterIndex("count"), static_cast<int32_t>(count));

    // The operator is given the addresses of the modifier's diagrams, so they are set on each run,
    // before Apply uses them.
    propagator.SetTwistCurve(&modifier->diagrams[1]);
    propagator.SetFanningCurve(&modifier->diagrams[2]);
    propagator.SetLengthCurve(&modifier->diagrams[0]);
    propagator.Apply(*hair);

    // New strands affect more than positions, so topology, mapping, selection and display channels
    // get the same interval as geometry.
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        object->UpdateValidity(channel, validity);
    // A hair object keeps a mesh cache that would still show the strands from before propagation.
    if (object->ClassID() == HairObjectClassId)
        if (auto* hairObject = dynamic_cast<HairObject*>(object))
            hairObject->InvalidateMeshCache(true);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

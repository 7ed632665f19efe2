/*
 * Implements a modifier that edits strand guides with brushes and replays the recorded edits, a
 * delta, when the object is evaluated. One parameter block, described once for the class, holds
 * the settings; its changes arrive in NotifyRefChanged, which either invalidates cached selections
 * or copies values into the brush parameters. The recorded edits live in a Data object per
 * application of the modifier, created by ModifyObject on first evaluation. A replaced delta or a
 * rescale is therefore only stored as pending, and each Data takes it up in its next evaluation.
 * Several brush settings and both curves are also kept per brush type.
 */
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesrollouts.h"

#include <algorithm>

#include "brushes/guidesdelta.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/services/strings.h"
#include "standalone/host/paramstructmapper.h"
#include "standalone/operators/memorychunkstream.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::GuidesDelta;
using EG = EditGuidesModifier;

namespace editguides_detail {

// Texts of the class: rollup titles, sub-object names, combo items, then per parameter its display
// name and tooltip (ids in the string table).
enum StringId : int {
    String_ClassName = 1005,
    String_FirstRollupTitle = 6600,
    String_Roots = 6613,
    String_Strands = 6614,
    String_Brush = 6615,
    String_AxisX = 6616,
    String_AxisY = 6617,
    String_AxisZ = 6618,
};

// Ties a parameter map to its dialog and title. A parameter described with Map(8) appears in the
// dialog of the row whose map is 8, here 132, so the ids used below must match a row in this
// table.
struct RollupRow {
    MapID map;
    int dialog;
    int title;
};

// Declared order; titles 6600.. as the string table holds them.
constexpr RollupRow kRollups[] = {
    {0, 103, 6600}, {10, 504, 6601}, {11, 505, 6602}, {1, 150, 6603}, {2, 104, 6604},
    {3, 157, 6605}, {4, 105, 6606},  {5, 128, 6607},  {6, 106, 6608}, {7, 107, 6609},
    {8, 132, 6610}, {9, 133, 6611},  {12, 154, 6610}, {13, 164, 6610}, {14, 513, 6612},
};

}  // namespace editguides_detail

using namespace editguides_detail;

// Declared ahead because BlockDescription calls it for every parameter it adds, while the
// definition comes after it.
int EditGuidesParameterNameString(ParamID id);

// The description is built by the lambda on the first call and shared by all instances from then
// on. The constructor calls it before it asks for the parameter block, so the block is never made
// without its description.
ParamBlockDesc2& EditGuidesModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow), P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0);
        // The maps are added before the parameters, which refer to them by id in their Map calls.
        for (const RollupRow& row : kRollups)
            d->AddMap({row.map, row.dialog, row.title, 4000, nullptr});
        // Takes the display name from the parameter's id, so an id that has no text in the string
        // table must be listed in EditGuidesParameterNameString, which then returns 0.
        auto add = [d](ParamID id, const char* name, ParamType2 type, DWORD flags = 0) -> ParamDef& {
            return d->AddParam(id, name, type, flags, EditGuidesParameterNameString(id));
        };
        // Shorthand for a check box parameter: a TYPE_BOOL with its default, its rollup and a
        // single dialog control. Booleans shown in another way, or not at all, go through add
        // instead.
        auto check = [&](ParamID id, const char* name, int on, MapID map, int control) -> ParamDef& {
            return add(id, name, TYPE_BOOL).Default(on).Map(map).Control(TYPE_SINGLECHECKBOX, {control});
        };
        const float autoScale = SPIN_AUTOSCALE;
        add(Parameter_ApplyAmount, "applyAmount", TYPE_PCNT_FRAC, P_ANIMATABLE)
            .Default(1.0f)
            .Range(0.0f, 1.0f)
            .Map(0)
            .Spinner(EDITTYPE_POS_FLOAT, 1507, 1508, autoScale);
        // Starts as an empty table and names no map, so no rollup shows it directly. The two
        // attenuation diagrams below are declared the same way, and the constructor fills those
        // from the default curves.
        add(Parameter_ApplyRampData, "applyRampData", TYPE_FLOAT_TAB, P_NO_INIT).TabSize(0);
        check(Parameter_OptimizeStrandGeometry, "optimizeStrandGeometry", 1, 0, 1157);
        check(Parameter_ResampleStrands, "resampleStrands", 0, 0, 1158);
        check(Parameter_UseIK, "useIK", 1, 5, 1020).EnableControls({Parameter_HDSolver, Parameter_Iterations, Parameter_IkSmooth});
        check(Parameter_HDSolver, "HDSolver", 1, 5, 1066);
        add(Parameter_Iterations, "iterations", TYPE_INT).Default(2).Range(1, 999999999).Map(5).Spinner(EDITTYPE_INT, 1067, 1068, autoScale);
        check(Parameter_IkSmooth, "ikSmooth", 0, 5, 1654);
        add(Parameter_CpAttenuation, "cpAttenuation", TYPE_BOOL).Default(0);
        check(Parameter_UseSoftSelection, "useSoftSelection", 0, 6, 1019);
        add(Parameter_SoftSelectionNeighborCount, "softSelectionNeighborCount", TYPE_INT)
            .Default(5)
            .Range(0, 999999999)
            .Map(6)
            .Spinner(EDITTYPE_INT, 1020, 1021, autoScale);
        add(Parameter_SoftSelectionDistance, "softSelectionDistance", TYPE_FLOAT)
            .Default(999.0f)
            .Range(0.0f, 1000000000.0f)
            .Map(6)
            .Spinner(EDITTYPE_FLOAT, 1493, 1499, autoScale);
        check(Parameter_UseTabletPressure, "useTabletPressure", 1, 8, 1155);
        check(Parameter_UseSurfaceBrush, "useSurfaceBrush", 0, 8, 1153);
        add(Parameter_SelectedBrushSize, "selectedBrushSize", TYPE_FLOAT)
            .Default(100.0f)
            .Range(1.0f, 1000000.0f)
            .Map(8)
            .Spinner(EDITTYPE_FLOAT, 1103, 1104, autoScale);
        add(Parameter_SelectedBrushStrength, "selectedBrushStrength", TYPE_FLOAT)
            .Default(1.0f)
            .Range(0.0f, 10.0f)
            .Map(8)
            .Spinner(EDITTYPE_FLOAT, 1066, 1067, autoScale);
        // Has no map and no control here, so the block cannot update the panel by itself.
        // NotifyRefChanged calls RefreshEditGuidesBrushControls when this parameter changes.
        add(Parameter_SelectedBrushShape, "selectedBrushShape", TYPE_INT).Default(0).Range(0, 2);
        check(Parameter_SelectedBrushAffectSelectedOnly, "selectedBrushAffectSelectedOnly", 0, 8, 1152);
        check(Parameter_SelectedBrushAffectByRootsOnly, "selectedBrushAffectByRootsOnly", 0, 8, 1200);
        check(Parameter_SelectedBrushRespectVertexWeights, "selectedBrushRespectVertexWeights", 0, 8, 1199);
        // The smooth option belongs to length preservation and is enabled through this check box.
        // SyncBrushParametersFromBlock passes it on inverted, as total length preservation.
        check(Parameter_SelectedBrushPreserveStrandLength, "selectedBrushPreserveStrandLength", 1, 8, 1201)
            .EnableControls({Parameter_SelectedBrushSmooth});
        check(Parameter_SelectedBrushSmooth, "selectedBrushSmooth", 0, 8, 1685);
        add(Parameter_BrushStrengthAttenuationDiagram, "brushStrengthAttenuationDiagram", TYPE_FLOAT_TAB, P_NO_INIT).TabSize(0);
        add(Parameter_StrandStrengthAttenuationDiagram, "strandStrengthAttenuationDiagram", TYPE_FLOAT_TAB, P_NO_INIT).TabSize(0);
        add(Parameter_SelectedBrushLimitMax, "selectedBrushLimitMax", TYPE_WORLD)
            .Default(9999.0f)
            .Range(0.0f, 9999999.0f)
            .Map(8)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1348, 1349, autoScale);
        add(Parameter_SelectedBrushLimitMin, "selectedBrushLimitMim", TYPE_WORLD)
            .Default(0.0f)
            .Range(0.0f, 9999999.0f)
            .Map(8)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1350, 1351, autoScale);
        check(Parameter_MirrorBrushChanges, "mirrorBrushChanges", 0, 8, 1154)
            .EnableControls({Parameter_BrushMirrorAxis, Parameter_MirrorBrushInWorldSpace});
        add(Parameter_BrushMirrorAxis, "brushMirrorAxis", TYPE_INT)
            .Default(0)
            .Map(8)
            .Control(TYPE_COMBOBOX, {1512, 3, String_AxisX, String_AxisY, String_AxisZ});
        check(Parameter_MirrorBrushInWorldSpace, "mirrorBrushInWorldSpace", 0, 8, 1156);
        check(Parameter_IgnoreBackFacingGuides, "ignoreBackFacingGuides", 0, 0, 1010);
        check(Parameter_HideBackFacingGuides, "hideBackFacingGuides", 0, 0, 1012);
        check(Parameter_ShowVertexTicks, "showVertexTicks", 0, 0, 1013);
        check(Parameter_HideGuidesGizmo, "hideGuidesGizmo", 0, 0, 1014);
        check(Parameter_ColorGuideGroups, "colorGuideGroups", 1, 0, 1015);
        check(Parameter_UseElasticMode, "useElasticMode", 0, 10, 1648)
            .EnableControls({Parameter_PoissonRatio, Parameter_UseRK4Integration, Parameter_UseMultiscale});
        // The limits are those of the Poisson ratio of an isotropic elastic material, from -1 to
        // 0.5.
        add(Parameter_PoissonRatio, "poissonRatio", TYPE_FLOAT).Default(0.2f).Range(-1.0f, 0.5f).Map(10).Spinner(EDITTYPE_FLOAT, 1651, 1652, autoScale);
        check(Parameter_UseRK4Integration, "useRK4Integration", 0, 10, 1649);
        check(Parameter_UseMultiscale, "useMultiscale", 0, 10, 1650);
        check(Parameter_Use2dBrush, "use2dBrush", 0, 10, 1656);
        check(Parameter_ReverseSign, "reverseSign", 0, 10, 1657);
        check(Parameter_Pinch, "pinch", 0, 10, 1659);
        check(Parameter_IsCenterMoving, "isCenterMoving", 0, 10, 1653);
        add(Parameter_AutoPushAway, "autoPushAway", TYPE_BOOL).Default(0).Map(4).Control(TYPE_CHECKBUTTON, {1376});
        add(Parameter_PushAwayDistance, "pushAwayDistance", TYPE_WORLD)
            .Default(1.0f)
            .Range(0.0f, 9999999.0f)
            .Map(4)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1346, 1347, autoScale);
        check(Parameter_ImportCurveCustomPointCount, "importCurveCustomPointCount", 0, 11, 1506)
            .EnableControls({Parameter_ImportCurvePointCount});
        // The lower limit is 2 because a curve needs at least its two end points.
        add(Parameter_ImportCurvePointCount, "importCurvePointCount", TYPE_INT).Default(10).Range(2, 999).Map(11).Spinner(EDITTYPE_INT, 1344, 1345, autoScale);
        add(Parameter_ImportCurveDistanceThreshold, "importCurveDistanceThreshold", TYPE_WORLD)
            .Default(1.0f)
            .Range(0.0f, 9999.0f)
            .Map(11)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1350, 1351, autoScale);
        check(Parameter_UseGuideGroups, "useGuideGroups", 0, 3, 1509);
        check(Parameter_SelectByGroup, "selectByGroup", 0, 3, 1510);
        add(Parameter_GuideChannelValue, "guideChannelValue", TYPE_WORLD)
            .Default(0.0f)
            .Range(-100000000.0f, 9999999.0f)
            .Map(1)
            .Spinner(EDITTYPE_POS_UNIVERSE, 1510, 1511, autoScale);
        // The per-brush settings keep one value per brush type.
        for (const ParamID id : PerBrushParameters())
            d->GetParamDef(id).Accessor(&GetObjectAccessor());
        // Runs last, when the maps the rollout procedures attach to have been added to the
        // description.
        InstallEditGuidesRolloutProcs(*d);
        return d;
    }();
    return *desc;
}

// Display name and tooltip strings: 6620 + 2 * id and the one after it, for the parameters that have them.
int EditGuidesParameterNameString(ParamID id)
{
    // The ids listed here have no texts of their own. The result 0 stands for that, and the
    // tooltip lookup relies on it.
    switch (id) {
    case EG::Parameter_ApplyRampData:
    case EG::Parameter_CpAttenuation:
    case EG::Parameter_UseSoftSelection:
    case EG::Parameter_SoftSelectionNeighborCount:
    case EG::Parameter_SoftSelectionDistance:
    case EG::Parameter_BrushStrengthAttenuationDiagram:
    case EG::Parameter_StrandStrengthAttenuationDiagram:
        return 0;
    default:
        // Each parameter takes two consecutive strings, so the step is 2. Id 3 gives 6620 + 6 =
        // 6626 for the name, and its tooltip is 6627. Renumbering a parameter therefore also moves
        // its texts.
        return 6620 + 2 * id;
    }
}

int EditGuidesParameterTooltipString(ParamID id)
{
    // A missing name has to stay 0; adding 1 to it would turn "no text" into string id 1.
    const int name = EditGuidesParameterNameString(id);
    return name == 0 ? 0 : name + 1;
}

// Names the parameters whose change makes the cached selection stale in every Data.
// NotifyRefChanged asks this first, so an id accepted here never reaches the brush parameter
// branch.
bool InvalidatesSelection(ParamID id)
{
    switch (id) {
    case EG::Parameter_UseSoftSelection:
    case EG::Parameter_SoftSelectionNeighborCount:
    case EG::Parameter_SoftSelectionDistance:
    case EG::Parameter_ApplyAmount:
    case EG::Parameter_UseGuideGroups:
        return true;
    default:
        return false;
    }
}

bool RefreshesBrushParameters(ParamID id)
{
    // 38 (mirror in world space) as well: without it a change reached the brushes only with the next
    // change of another parameter.
    switch (id) {
    // These are the numeric values of the parameter ids. A parameter that
    // SyncBrushParametersFromBlock reads must have its number here, or a change to it stays in the
    // block until some other listed parameter changes. Renumbering the ids means updating this
    // list as well.
    case 7: case 10: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 29: case 30:
    case 32: case 33: case 34: case 37: case 38: case 39: case 40: case 43: case 44: case 45: case 46: case 47:
    case 48: case 49: case 50: case 52:
        return true;
    default:
        return false;
    }
}

// ---- the scripting mix-in ----

FPInterfaceDesc* EditGuidesModifierFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(EditGuidesModifier::ClassRow), id);
}

FPStatus EditGuidesModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params)
{
    return DispatchFunction(fid, t, result, params);
}

// ---- construction ----

namespace editguides_detail {

// Builds knots from pairs of position and value, in the order given and all with the same
// interpolation. The pair {0.2, 1.0} becomes a knot at position 0.2 with value 1.
std::vector<CurveDiagramKnot> DefaultBraidKnots(std::initializer_list<std::pair<float, float>> points)
{
    std::vector<CurveDiagramKnot> knots;
    for (const auto& [position, value] : points) {
        CurveDiagramKnot knot;
        knot.position = position;
        knot.value = value;
        knot.id = 0;
        knot.interpolation = 3;
        knots.push_back(knot);
    }
    return knots;
}

}  // namespace editguides_detail

// The order matters: the description comes before the block made from it, and the diagrams get
// their default curves before those curves are written to the block or copied to the brush types.
EditGuidesModifier::EditGuidesModifier(bool loading) : QtDiagramUserModifier<DefaultModifier>(2, true)
{
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_BrushStrengthAttenuationDiagram, 1485, 14, -1);
    diagrams[1] = MaxCurveDiagramData(Parameter_StrandStrengthAttenuationDiagram, 1488, 14, -1);
    if (ClassDesc2* desc = TableDescriptor(ClassRow))
        desc->MakeAutoParamBlocks(this);
    braidCurve.SetKnots(DefaultBraidKnots({{-1.0f, 0.0f}, {0.0f, 0.4f}, {0.2f, 1.0f}, {0.8f, 1.0f}, {1.0f, 0.8f}, {2.0f, 0.0f}}), false);
    braidStrandCurve.SetKnots(DefaultBraidKnots({{-1.0f, 1.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {2.0f, 1.0f}}), false);
    // The braider and, further down, the brush parameters hold plain pointers to members of this
    // object. A memberwise copy would leave them pointing into the source, which is why Clone
    // constructs a new modifier.
    braider.clumpingCurve = &braidCurve;
    braider.sizeCurve = &braidStrandCurve;
    InitializeCurveDiagrams();
    diagrams[0].Reset(false);
    diagrams[1].Reset(true);
    brushParameters.brushStrengthAttenuation = &diagrams[0];
    brushParameters.strandStrengthAttenuation = &diagrams[1];
    // While loading, or when no block was made, the object stops here: the default curves are not
    // written to a block and the per-brush values are not filled in.
    if (loading || !parameterBlock)
        return;
    for (MaxCurveDiagramData& diagram : diagrams)
        diagram.WriteToParamBlock(parameterBlock);
    // Has to follow the diagram resets, since the curve overrides are copied from the knots the
    // diagrams hold at this moment.
    InitializeBrushOverrides();
    SyncBrushParametersFromBlock();
}

EditGuidesModifier::~EditGuidesModifier() = default;

void EditGuidesModifier::GetClassName(MSTR& name, bool) const { name = GetString(String_ClassName); }

MSTR EditGuidesModifier::GetObjectName(bool) const { return MSTR(GetString(String_ClassName)); }

Class_ID EditGuidesModifier::InputType() { return StrandsInputTypeClassId; }

BaseInterface* EditGuidesModifier::GetInterface(Interface_ID id)
{
    // The static_cast first selects the mix-in's part of this object, which can lie at another
    // address than the object itself. The reinterpret_cast then only changes the pointer's type,
    // so casting this directly would give a different result.
    if (id == EditGuidesModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return QtDiagramUserModifier<DefaultModifier>::GetInterface(id);
}

void* EditGuidesModifier::GetInterface(ULONG id)
{
    // The result is an untyped pointer, so it must be converted to the paint interface before it
    // is returned; the caller can only cast it back to that same type.
    if (id == I_EDITGUIDESPAINT)
        return static_cast<IEditGuidesPaintSetup*>(this);
    return QtDiagramUserModifier<DefaultModifier>::GetInterface(id);
}

// ---- brush settings from the block ----

void EditGuidesModifier::ResetCurveOverrides()
{
    // Gives every brush type its own copy of the curve each diagram shows now, so any curves set
    // per type before are replaced.
    for (int diagram = 0; diagram < GetCurveDiagramCount(); ++diagram)
        for (int32_t type = 0; type < BrushTypeCount; ++type)
            SetCurveOverride(diagram, type, diagrams[diagram].GetKnots());
}

void EditGuidesModifier::ShowBrushCurveOverrides()
{
    // The brushes evaluate the two diagrams themselves: each shows the current brush type's curve,
    // or the block's global curve for a type that has none.
    const int32_t type = brushParameters.GetBrushType();
    // An override without knots counts as none, just like a missing one, and falls back to the
    // curve in the block. Without a block the diagram keeps what it shows.
    for (int diagram = 0; diagram < GetCurveDiagramCount(); ++diagram) {
        const auto* knots = GetCurveOverride(diagram, type);
        if (knots && !knots->empty())
            ShowOverrideInDiagram(diagram);
        else if (parameterBlock)
            diagrams[diagram].ReadFromParamBlock(parameterBlock);
    }
}

void EditGuidesModifier::InitializeBrushOverrides()
{
    // Comes before the test for the block because it needs only the diagrams; the curves are set
    // even when the numeric settings cannot be.
    ResetCurveOverrides();
    if (!parameterBlock)
        return;
    IParamBlock2* b = parameterBlock;
    // Fills one entry for each brush type from 0 to BrushTypeCount - 1, so a later lookup by any
    // valid type finds a value. The block stores flags as integers, hence the comparisons with 1.
    for (int32_t type = 0; type < BrushTypeCount; ++type) {
        brushStrengthOverrides[type] = b->GetFloat(Parameter_SelectedBrushStrength, 0);
        brushSizeOverrides[type] = b->GetFloat(Parameter_SelectedBrushSize, 0);
        brushShapeOverrides[type] = b->GetInt(Parameter_SelectedBrushShape, 0);
        brushAlongSurfaceOverrides[type] = b->GetInt(Parameter_UseSurfaceBrush, 0) == 1;
        brushAffectSelectedOnlyOverrides[type] = b->GetInt(Parameter_SelectedBrushAffectSelectedOnly, 0) == 1;
        brushAffectByRootsOnlyOverrides[type] = b->GetInt(Parameter_SelectedBrushAffectByRootsOnly, 0) == 1;
        brushRespectVertexWeightsOverrides[type] = b->GetInt(Parameter_SelectedBrushRespectVertexWeights, 0) == 1;
        brushPreserveStrandLengthOverrides[type] = b->GetInt(Parameter_SelectedBrushPreserveStrandLength, 0) == 1;
        brushSmoothOverrides[type] = b->GetInt(Parameter_SelectedBrushSmooth, 0) == 1;
        brushLimitMaxOverrides[type] = b->GetFloat(Parameter_SelectedBrushLimitMax, 0);
        brushLimitMinOverrides[type] = b->GetFloat(Parameter_SelectedBrushLimitMin, 0);
    }
}

// Copies the block into the brush parameters that the tools work with. Reading at time 0 is enough
// because none of the parameters read here is declared animatable; applyAmount is the only one
// that is, and it is not used here.
void EditGuidesModifier::SyncBrushParametersFromBlock()
{
    IParamBlock2* b = parameterBlock;
    if (!b)
        return;
    auto on = [b](ParamID id) { return b->GetInt(id, 0) == 1; };
    auto& p = brushParameters;
    p.useSurfaceBrush = on(Parameter_UseSurfaceBrush);
    p.useTabletPressure = on(Parameter_UseTabletPressure);
    // The height is not a block parameter, so the current one is passed back in to leave it
    // unchanged while the size is set.
    p.SetBrushSize(b->GetFloat(Parameter_SelectedBrushSize, 0), p.GetBrushHeight());
    p.SetStrength(b->GetFloat(Parameter_SelectedBrushStrength, 0));
    p.SetAffectSelectedOnly(on(Parameter_SelectedBrushAffectSelectedOnly));
    p.SetAffectByRootsOnly(on(Parameter_SelectedBrushAffectByRootsOnly));
    p.SetBrushShape(b->GetInt(Parameter_SelectedBrushShape, 0));
    p.respectVertexWeights = on(Parameter_SelectedBrushRespectVertexWeights);
    p.SetPreserveStrandLength(on(Parameter_SelectedBrushPreserveStrandLength));
    // The meaning is inverted: smooth 0 turns total length preservation on, smooth 1 turns it off.
    p.SetTotalLengthPreservation(b->GetInt(Parameter_SelectedBrushSmooth, 0) == 0);
    p.SetOptimizeStrandGeometry(on(Parameter_OptimizeStrandGeometry));
    p.SetResampleStrands(on(Parameter_ResampleStrands));
    p.ignoreBackFacingGuides = on(Parameter_IgnoreBackFacingGuides);
    // These two are fields of the modifier itself, not of the brush parameters.
    autoPushAway = on(Parameter_AutoPushAway);
    pushAwayDistance = b->GetFloat(Parameter_PushAwayDistance, 0);
    p.SetLimitMax(b->GetFloat(Parameter_SelectedBrushLimitMax, 0));
    p.SetLimitMin(b->GetFloat(Parameter_SelectedBrushLimitMin, 0));
    p.SetUseElasticMode(on(Parameter_UseElasticMode));
    p.SetPoissonRatio(b->GetFloat(Parameter_PoissonRatio, 0));
    p.SetUseMultiscale(on(Parameter_UseMultiscale));
    p.SetUseRK4Integration(on(Parameter_UseRK4Integration));
    p.SetUse2dBrush(on(Parameter_Use2dBrush));
    p.SetReverseSign(on(Parameter_ReverseSign));
    p.SetPinch(on(Parameter_Pinch));
    p.SetIsCenterMoving(on(Parameter_IsCenterMoving));
    p.SetMirrorEnabled(on(Parameter_MirrorBrushChanges));
    // The axis and the space are read only while mirroring is on. When it is off the brush keeps
    // its earlier values, and the next sync with mirroring on brings in the current ones.
    if (p.GetMirrorEnabled()) {
        p.SetBrushMirrorAxis(b->GetInt(Parameter_BrushMirrorAxis, 0));
        p.mirrorInWorldSpace = on(Parameter_MirrorBrushInWorldSpace);
    }
}

// The source may be the target itself, when a caller has already edited the map in place. The
// assignment is then skipped, but the control is still invalidated so that the panel shows the new
// value.
template <class V>
void EditGuidesModifier::ReplaceMap(BrushMap<V>& target, const BrushMap<V>& source, ParamID id)
{
    if (&target != &source)
        target = source;
    BlockDescription().InvalidateUI(id);
}

// The header's inline setters call it from other files.
template void EditGuidesModifier::ReplaceMap<float>(BrushMap<float>&, const BrushMap<float>&, ParamID);
// The template's body is in this file only, so a map with another value type needs its own
// instantiation here or the callers will not link.
template void EditGuidesModifier::ReplaceMap<int32_t>(BrushMap<int32_t>&, const BrushMap<int32_t>&, ParamID);
template void EditGuidesModifier::ReplaceMap<bool>(BrushMap<bool>&, const BrushMap<bool>&, ParamID);

void EditGuidesModifier::NotifyDisplayChanged(TimeValue t)
{
    // Dependents are always told, but the views are redrawn at once only while the modifier is
    // being edited.
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    if (TestAFlag(A_MOD_BEING_EDITED))
        if (Interface* core = GetCOREInterface())
            core->RedrawViews(t, REDRAW_NORMAL);
}

std::vector<EditGuidesModifier::Data*> EditGuidesModifier::GetAllData() const
{
    // Every stack that holds the modifier is a dependent derived object; its context of this
    // modifier holds the data.
    std::vector<Data*> all;
    DependentIterator dependents(const_cast<EditGuidesModifier*>(this));
    while (ReferenceMaker* maker = dependents.Next()) {
        auto* stack = dynamic_cast<IDerivedObject*>(maker);
        if (!stack)
            continue;
        // The loop goes on after a match, as one stack could hold the modifier at more than one
        // position, each with its own context. Contexts not yet evaluated have no data and are
        // left out, so the result can be shorter than CountApplications says.
        for (int i = 0; i < stack->NumModifiers(); ++i) {
            ModContext* context = stack->GetModifier(i) == this ? stack->GetModContext(i) : nullptr;
            auto* own = context ? dynamic_cast<Data*>(context->localData) : nullptr;
            // Guards against listing a Data twice if the iterator returns the same stack more than
            // once.
            if (own && std::find(all.begin(), all.end(), own) == all.end())
                all.push_back(own);
        }
    }
    return all;
}

int EditGuidesModifier::CountApplications() const
{
    // Fully qualified because this method hides the free function of the same name.
    return Tavrin::Plugins::Autodesk::Max::CountApplications(const_cast<EditGuidesModifier*>(this));
}

// ---- evaluation ----

void EditGuidesModifier::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    // An object that cannot become strands passes through unchanged, and no Data is created for
    // it.
    if (!os || !os->obj || !os->obj->CanConvertToType(StrandsInputTypeClassId))
        return;
    // Data exists only from the first evaluation on. Callers of GetAllData must expect an empty
    // list before that.
    if (!mc.localData)
        mc.localData = new Data();
    auto* data = static_cast<Data*>(mc.localData);
    // A pending delta or rescale reaches every data once, not only the first one evaluated.
    auto takeOnce = [this, data](bool& pending, std::vector<Data*>& done) {
        // Returns true when this Data still has to take the pending change. The done list
        // remembers who has, so repeated evaluations do not scale the same delta twice.
        if (!pending || std::find(done.begin(), done.end(), data) != done.end())
            return false;
        done.push_back(data);
        // Done once every application of the modifier has data that took it.
        const std::vector<Data*> all = GetAllData();
        // Take a modifier applied to two objects. After the first is evaluated, one of two
        // applications has data, so the change stays pending. After the second, both counts are 2
        // and both are in the done list, so the flag and list are cleared. Comparing with the
        // number of applications keeps the change alive for objects that have no data yet.
        if (static_cast<int>(all.size()) == CountApplications() &&
            std::all_of(all.begin(), all.end(), [&](Data* d) { return std::find(done.begin(), done.end(), d) != done.end(); })) {
            pending = false;
            done.clear();
        }
        return true;
    };
    // If both changes are pending, the delta is replaced first and the new one is then scaled.
    if (takeOnce(pushDeltaToData, pushedData_)) {
        data->Delta() = transferDelta;
        data->MarkInputRecorded();
        data->InvalidateCache(0, false);
    }
    if (takeOnce(rescalePending, rescaledData_)) {
        data->Delta().Scale(rescaleFactor);
        data->InvalidateCache(0x23FF, false);
    }
    data->modifier = this;
    data->Apply(t, os, this);
    // Set only while GetValue waits for the delta. It runs after Apply, so the delta is the one
    // this evaluation used; with several applications, the last one evaluated remains in
    // transferDelta.
    if (pullDeltaFromData)
        transferDelta = data->GetDelta();
    // The result may be valid no longer than the block's values are. With an animated applyAmount
    // the interval shrinks accordingly, and the object is evaluated again when the time leaves it.
    Interval valid = FOREVER;
    if (parameterBlock)
        valid &= parameterBlock->GetValidity(t);
    // Tested again because Apply receives the object state and can change the object in it.
    if (os->obj)
        os->obj->SetChannelValidity(GEOM_CHAN_NUM, os->obj->ChannelValidity(t, GEOM_CHAN_NUM) & valid);
}

void EditGuidesModifier::NotifyInputChanged(const Interval&, PartID part, RefMessage, ModContext* mc)
{
    // Only the Data of the context that reported the change is invalidated; other applications
    // keep their caches. Before the first evaluation there is no cache to drop.
    if (mc && mc->localData)
        if (auto* data = dynamic_cast<Data*>(mc->localData))
            data->InvalidateCache(static_cast<int32_t>(part), false);
}

RefResult EditGuidesModifier::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool)
{
    if (message != REFMSG_CHANGE || !parameterBlock || target != parameterBlock)
        return REF_SUCCEED;
    // Zero already means suspended; the count is negative when notifications are running normally.
    // REF_STOP also keeps the message from travelling on to the dependents.
    if (notificationSuspendCount >= 0)
        return REF_STOP;
    // The message says only that the block changed; this id tells which parameter it was and so
    // which branch applies.
    const ParamID id = parameterBlock->LastNotifyParamID();
    if (InvalidatesSelection(id)) {
        // Every data, panel open or not: a scripted change with the panel closed must not leave a
        // cache replayed with the old amount.
        for (Data* data : GetAllData())
            data->InvalidateCache(PART_SELECT, false);
        // A scripted change as well as the check box's own.
        if (id == Parameter_UseGuideGroups)
            RefreshEditGuidesGroupControls(*this);
    } else if (RefreshesBrushParameters(id)) {
        // Brush settings affect future strokes, not edits already recorded, so no Data is
        // invalidated here.
        SyncBrushParametersFromBlock();
        if (id == Parameter_SelectedBrushShape)
            RefreshEditGuidesBrushControls(*this);
        if (Interface* core = GetCOREInterface())
            core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
    }
    return REF_SUCCEED;
}

// Nothing is scaled yet. ModifyObject applies the factor to each delta once, and emptying the done
// list lets a Data that took an earlier rescale take this one too.
void EditGuidesModifier::RescaleWorldUnits(float factor)
{
    rescaleFactor = factor;
    rescalePending = true;
    rescaledData_.clear();
}

ReferenceTarget* EditGuidesModifier::Clone(RemapDir& remap)
{
    // Runs the full constructor, so the copy's braider and brush parameters point to its own
    // curves and diagrams.
    auto* copy = new EditGuidesModifier(false);
    BaseClone(this, copy, remap);
    copy->LoadAllDPParams();
    return copy;
}

// ---- the "delta" exchange ----

const std::map<std::string, int32_t>& EditGuidesModifier::GetParameterNameMap() const
{
    // The name "delta" has no parameter in the block; GetValue and SetValue handle its id
    // themselves and pass the others to the base class.
    static const auto map = MakeParameterNameMap({{"delta", Parameter_Delta}, {"applyAmount", Parameter_ApplyAmount}, {"applyRamp", Parameter_ApplyRampData}});
    return map;
}

void EditGuidesModifier::GetValue(int32_t index, std::vector<float>& values) const
{
    if (index != Parameter_Delta) {
        MaxParameterContainer::GetValue(index, values);
        return;
    }
    // The delta is held by a Data, so it is fetched through an evaluation: the flag goes up, the
    // message makes the stack evaluate, ModifyObject copies the delta to transferDelta, and the
    // flag goes down again. The flag must enclose the message, or ordinary evaluations would
    // overwrite transferDelta as well.
    auto* self = const_cast<EditGuidesModifier*>(this);
    const TimeValue now = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
    self->pullDeltaFromData = true;
    self->NotifyDependents(Interval(now, now), 0x23FF, REFMSG_MOD_EVAL);
    self->pullDeltaFromData = false;
    values.clear();
    transferDelta.WriteFloatList(values);
}

void EditGuidesModifier::SetValue(int32_t index, Span<const float> values)
{
    if (index != Parameter_Delta) {
        MaxParameterContainer::SetValue(index, values);
        return;
    }
    // Starts out empty, and an empty list skips the read below, so passing no values clears the
    // recorded edits. Reading into a local object leaves transferDelta untouched if the list is
    // refused.
    GuidesDelta incoming;
    // A list that does not read is refused whole: the recorded edits stay and nothing is handed on.
    if (!values.empty() && !incoming.ReadFloatList(values)) {
        TAVRIN_LOG_WARNING("The guide delta list could not be read; the recorded edits are kept");
        return;
    }
    transferDelta = incoming;
    // The new delta is only queued here. Clearing the done list makes every Data take it,
    // including those that took an earlier one, and the change message comes last so that the
    // evaluation it causes finds everything set.
    pushDeltaToData = true;
    pushedData_.clear();
    NotifyDependents(FOREVER, 0x23FF, REFMSG_CHANGE);
}

void EditGuidesModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                        Tavrin::Plugins::Kavrilon::Standalone::Operators::EditGuidesParams& params)
{
    mapper.MapBool(params.useStrandGroups, Parameter_UseGuideGroups);
    mapper.MapFloat(params.applyAmount, Parameter_ApplyAmount);
    ModContext* context = mapper.GetContext();
    auto* data = context ? dynamic_cast<Data*>(context->localData) : nullptr;
    // The delta can come only from an evaluated context, so mapping requires that ModifyObject has
    // already created the Data.
    TAVRIN_CHECK_LOGIC(data != nullptr, "data != nullptr");
    std::vector<uint8_t> bytes;
    {
        // The inner scope destroys the stream, which was made on bytes, before the vector is moved
        // into the parameters.
        const GuidesDelta copy = data->GetDelta();
        auto stream = Tavrin::Plugins::Kavrilon::Standalone::Operators::Helper::MakeChunkOutputStream(bytes);
        const bool saved = copy.Save(*stream);
        TAVRIN_CHECK_LOGIC(saved, "saved");
    }
    params.guidesDeltaData = std::move(bytes);
    mapper.MapBool(params.softSelection.enabled, Parameter_UseSoftSelection);
    mapper.MapInt(params.softSelection.neighbourCount, Parameter_SoftSelectionNeighborCount);
    mapper.MapLength(params.softSelection.maxDistance, Parameter_SoftSelectionDistance);
}

// ---- curve diagrams ----

uint16_t EditGuidesModifier::GetCurveOverrideChunk(int diagramIndex)
{
    // The two ids must differ so that the overrides of one diagram are not taken for the other's.
    // Any index other than 0 and 1 trips the check and gets kNoOverrideChunk.
    if (diagramIndex == 0)
        return 10;
    if (diagramIndex == 1)
        return 12;
    TAVRIN_CHECK(false, "diagramIndex == 0 || diagramIndex == 1");
    return kNoOverrideChunk;
}

// Adds the current brush type to the keys; inserting into a set has no effect if it is already
// there.
void EditGuidesModifier::CollectOverrideKeys(std::set<int32_t>& keys) { keys.insert(brushParameters.GetBrushType()); }

// ---- what other modifiers' paint buttons ask; the brush mode comes with its own issue ----

int EditGuidesModifier::AddPerStrandChannel()
{
    const TimeValue now = GetCOREInterface()->GetTime();
    std::vector<Data*> all = GetAllData();
    // Before the first evaluation there is no Data at all, so one dependent node is evaluated to
    // create it and the list is fetched again.
    if (all.empty())
        if (INode* node = FindDependentNode(this)) {
            node->EvalWorldState(now);
            all = GetAllData();
        }
    int index = -1;
    for (Data* data : all) {
        IHair* current = data->GetCurrentGuides();
        if (!current || current->GetStrandCount() == 0)
            continue;
        // Through the edit cycle, so the delta records the new channel and replays it.
        Tavrin::Plugins::Kavrilon::EditContext context;
        // Has to be set before BeginEdit, which receives the context, so that the change of
        // channel count is tracked as an edit.
        context.trackChannelData = true;
        if (!data->BeginEdit(context))
            continue;
        IHair* editable = data->GetEditableGuides();
        // Channels are numbered from 0, so the old count is the index of the new channel: with 2
        // channels the count becomes 3 and the new index is 2.
        const int32_t count = editable->GetStrandChannelCount(IHair::StrandDataType::PerStrand);
        editable->SetStrandChannelCount(IHair::StrandDataType::PerStrand, count + 1);
        data->CommitChanges();
        // With several Data, the index returned is that of the first one edited. It stays -1 if
        // none had guides or could be edited.
        if (index == -1)
            index = count;
    }
    if (index == -1)
        TAVRIN_LOG_ERROR("No guides were found below the Edit Guides modifier, cannot add a guide channel");
    return index;
}

void EditGuidesModifier::SetSubObjectLevel(int level)
{
    // Out-of-range levels are refused with a warning and the current level stays.
    if (level < 0 || level > 3) {
        TAVRIN_LOG_WARNING("Selection level {} is outside 0 to 3", level);
        return;
    }
    // In the panel the host's level change reaches ActivateSubobjSel, which switches the rollouts
    // and modes; storing the level first would make it see no change.
    if (Interface* core = GetCOREInterface(); core && core->GetCurEditObject() == this)
        core->SetSubObjectLevel(level);
    else
        selectionLevel = level;
}


void EditGuidesModifier::SelectBrush(int brush)
{
    // An unknown type is ignored, because the per-type settings have entries only for 0 to
    // BrushTypeCount - 1.
    if (brush < 0 || brush >= BrushTypeCount)
        return;
    // The type must be set before the curves are shown, since ShowBrushCurveOverrides asks the
    // brush parameters for the current type.
    brushParameters.SetBrushType(brush);
    ShowBrushCurveOverrides();
    // The open panel shows the brush chosen.
    if (GetEditedModifier() == this)
        RefreshEditGuidesBrushControls(*this);
}

void EditGuidesModifier::SetPaintedChannel(int channel)
{
    // Also covers the -1 that AddPerStrandChannel returns when it adds nothing: the current
    // channel is then kept.
    if (channel < 0)
        return;
    currentChannelIndex = channel;
    currentChannelIsPerRoot = true;
    // The channel is stored in any case, but the lists and the views are refreshed only when the
    // panel is showing this modifier.
    if (GetEditedModifier() == this) {
        RefreshEditGuidesChannelLists(*this);
        NotifyDisplayChanged(GetCOREInterface()->GetTime());
    }
}



}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

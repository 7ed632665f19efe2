/*
 * Implements a 3ds Max modifier that combs hair strands by sinks placed on the surface the hair
 * grows from. The working sinks live in comber_, the lasting ones in parameter block tables;
 * LoadSinks and StoreSinks carry them across. Evaluate refreshes the mesh and hair, hands
 * parameters and maps to the comber, applies it and stores the outcome. Scripts enter through
 * _dispatch_fn and RunFunction, which check arguments before calling the editing methods. Sinks
 * must be loaded before they are edited or stored, or an empty list would replace the tables of a
 * loaded scene; sinksLoaded_ tracks this.
 */
#include "plugins/autodesk/max/kavrilon/private/surfacecombmodifier.h"

#include <algorithm>
#include <cmath>

#include "hair/hairbase.h"
#include "hair/strandhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/channels/channelassignment.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvedlgproc.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/modifiers/undohold.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodeskmaxtypes.h"
#include "standalone/host/paramstructmapper.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace surfacecombmodifier_detail {

using Comber = Tavrin::Plugins::Kavrilon::SurfaceComber;

// The procedure is a function-local static: the descriptor keeps its address, so it has to outlive
// every rollout that uses it.
SurfaceCombModifier::OpsDlgProc& SettingsProcedure()
{
    static SurfaceCombModifier::OpsDlgProc procedure;
    return procedure;
}

SurfaceCombModifier::SinksDlgProc& SinksProcedure()
{
    static SurfaceCombModifier::SinksDlgProc procedure;
    return procedure;
}

std::vector<int32_t> IntTable(IParamBlock2* block, ParamID id)
{
    std::vector<int32_t> values;
    GetIntTab(block, id, values);
    return values;
}

std::vector<float> FloatTable(IParamBlock2* block, ParamID id)
{
    std::vector<float> values;
    GetFloatTab(block, id, values);
    return values;
}

std::vector<Tavrin::Geometry::Vector3> Point3Table(IParamBlock2* block, ParamID id)
{
    std::vector<Tavrin::Geometry::Vector3> values;
    GetPoint3Tab(block, id, values);
    return values;
}

// Each table is replaced as a whole, and only when it differs.
void WriteIntTable(IParamBlock2* block, ParamID id, const std::vector<int32_t>& values)
{
    // Evaluate stores sinks on each full pass, so this comparison is what keeps an unchanged list
    // from being written to the block again and again.
    if (IntTable(block, id) == values)
        return;
    // Emptying first makes Append start at index 0. An empty list stops after SetCount, which
    // already leaves the table with no entries.
    block->SetCount(id, 0);
    if (!values.empty())
        block->Append(id, static_cast<int>(values.size()), values.data());
}

void WritePoint3Table(IParamBlock2* block, ParamID id, const std::vector<Tavrin::Geometry::Vector3>& values)
{
    if (Point3Table(block, id) == values)
        return;
    // The block takes the host's Point3, so the values are converted into a temporary array that
    // only has to live until Append returns.
    std::vector<Point3> points;
    points.reserve(values.size());
    for (const Tavrin::Geometry::Vector3& v : values)
        points.push_back(ToPoint3(v));
    block->SetCount(id, 0);
    if (!points.empty())
        block->Append(id, static_cast<int>(points.size()), points.data());
}

void WriteFloatTable(IParamBlock2* block, ParamID id, const std::vector<float>& values)
{
    // The comparison is exact, with no tolerance. A NaN never equals itself, so a table holding
    // one is rewritten on every call.
    if (FloatTable(block, id) == values)
        return;
    // Here the table is sized first and then filled by index, because SetValue needs the slot to
    // exist already. The values are written at time 0.
    block->SetCount(id, static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        block->SetValue(id, 0, values[i], static_cast<int>(i));
}

// Builds messages such as "DeleteSink: sink index 7 is not in 0..4". Being noreturn, it can end a
// lambda branch that would otherwise have to return a value, as in sinkIndex.
[[noreturn]] void Refuse(const wchar_t* function, const std::wstring& why)
{
    throw RuntimeError(std::wstring(function) + L": " + why);
}

}  // namespace surfacecombmodifier_detail

namespace scm = surfacecombmodifier_detail;
using scm::Comber;

// The descriptor is built once, by the lambda that initializes the static, and is then shared by
// every instance of the modifier. The constructor calls this before it asks for parameter blocks,
// so the layout is known by then.
ParamBlockDesc2& SurfaceCombModifier::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        // One block serves three rollouts: map 0 holds the settings, map 1 the sink tools and map
        // 2 the slope curve. The two mirror parameters are put on map 1 explicitly.
        d->AddMap({0, IDD_SURFACE_COMB, 59, 4000, &scm::SettingsProcedure()});
        d->AddMap({1, IDD_SINK_MANAGEMENT, 287, 4000, &scm::SinksProcedure()});
        d->AddMap({2, 508, 696, 4000, GetCurveDlgProc()});
        d->AddParam(Parameter_DiagData, "diagData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_SlopeMap, "slopeMap", TYPE_TEXMAP, 0, 224).Control(TYPE_TEXMAPBUTTON, {1173});
        // The channel parameters have no control bound to them. Their buttons are served by
        // OpsDlgProc, which reads and writes these ids itself.
        d->AddParam(Parameter_SlopeChan, "slopeChan", TYPE_INT, 0, 0).Default(0);
        d->AddParam(Parameter_SurfChaos, "surfChaos", TYPE_FLOAT, P_ANIMATABLE, 222)
            .Default(0.1f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1174, 1175, -1.0f);
        d->AddParam(Parameter_Seed, "seed", TYPE_INT, P_ANIMATABLE, 223).Default(1).Range(1, 999999999).Spinner(EDITTYPE_INT, 1083, 1084, -1.0f);
        d->AddParam(Parameter_ChaosMap, "chaosMap", TYPE_TEXMAP, 0, 225).Control(TYPE_TEXMAPBUTTON, {1040});
        d->AddParam(Parameter_ChaosChan, "chaosChan", TYPE_INT, 0, 0).Default(0);
        d->AddParam(Parameter_OrientMap, "orientMap", TYPE_TEXMAP, 0, 226).Control(TYPE_TEXMAPBUTTON, {1041});
        d->AddParam(Parameter_OrientChan, "orientChan", TYPE_INT, 0, 0).Default(0);
        // A radio parameter stores the position of the chosen button, counted from 0, so the
        // default 1 selects the second one, "Relative".
        d->AddParam(Parameter_OrientType, "orientType", TYPE_INT, 0, 227).Default(1).Control(TYPE_RADIO, {1177, 1178});
        d->AddParam(Parameter_AffStr, "affStr", TYPE_BOOL, P_ANIMATABLE, 228).Default(0).Control(TYPE_SINGLECHECKBOX, {1176});
        d->AddParam(Parameter_ApplyToShape, "applyToShape", TYPE_BOOL, P_ANIMATABLE, 534).Default(1).Control(TYPE_SINGLECHECKBOX, {1179});
        d->AddParam(Parameter_ApplyToDirection, "applyToDirection", TYPE_BOOL, P_ANIMATABLE, 536)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1180});
        // The sink tables start empty and have no controls. They are parallel lists: each sink
        // owns three entries in sinkPts, two in sinkInd and one in each of the length and mirror
        // tables, so their sizes must change together.
        d->AddParam(Parameter_SinkPts, "sinkPts", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_SinkInd, "sinkInd", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_SinkLengths, "sinkLengths", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_SinkMirrorTypes, "sinkMirrorTypes", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_SinkMirrorSourceIndices, "sinkMirrorSourceIndices", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_VectCache, "vectCache", TYPE_POINT3, 0, 0);
        d->AddParam(Parameter_GroupId, "groupID", TYPE_INT, P_ANIMATABLE, 422).Default(0);
        d->AddParam(Parameter_VertexSinkDirections, "vertexSinkDirections", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_VertexFaceAssociations, "vertexFaceAssociations", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(Parameter_DetachSinks, "detachSinks", TYPE_BOOL, P_RESET_DEFAULT, 561).Default(0).Control(TYPE_CHECKBUTTON, {1181});
        // This switch and the axis below only hold what the rollout shows. They change no sink
        // until ApplyMirrorSettingToSelection reads them.
        d->AddParam(Parameter_UiSinkMirrorEnable, "UI_SinkMirrorEnable", TYPE_BOOL, 0, 697)
            .Default(0)
            .Map(1)
            .Control(TYPE_SINGLECHECKBOX, {IDC_MIRROR_ENABLE});
        // The range 0 to 2 matches X, Y and Z by button position. Mirror types on the sinks start
        // at 1, so the reader of this value adds one.
        d->AddParam(Parameter_UiSinkMirrorAxis, "UI_SinkMirrorAxis", TYPE_INT, 0, 838)
            .Default(0)
            .Range(0, 2)
            .Map(1)
            .Control(TYPE_RADIO, {IDC_MIRROR_X, IDC_MIRROR_X + 1, IDC_MIRROR_Z});
        d->AddParam(Parameter_StrandGroupPattern, "strandGroupPattern", TYPE_STRING, P_ANIMATABLE, 541)
            .Default("")
            .Control(TYPE_EDITBOX, {1493});
        d->AddParam(Parameter_MinimumBendValue, "minimumBendValue", TYPE_FLOAT, P_ANIMATABLE, 768)
            .Default(0.0f)
            .Range(-1.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1182, 1183, -1.0f);
        d->AddParam(Parameter_MaximumBendValue, "maximumBendValue", TYPE_FLOAT, P_ANIMATABLE, 769)
            .Default(0.5f)
            .Range(-1.0f, 1.0f)
            .Spinner(EDITTYPE_FLOAT, 1184, 1185, -1.0f);
        d->AddParam(Parameter_UseVectorOrientationMap, "useVectorOrientationMap", TYPE_BOOL, 0, 831)
            .Default(0)
            .Control(TYPE_SINGLECHECKBOX, {1187});
        return d;
    }();
    return *desc;
}

// The curve a new modifier starts with: flat at 0 up to position 0, rising through (0.6, 0.7) to
// (1, 1), then flat again. The knots at -0.5 and 1.5 lie outside the range 0 to 1 and hold the
// ends level.
const std::vector<CurveDiagramKnot>& SurfaceCombModifier::DefaultSlopeKnots()
{
    static const std::vector<CurveDiagramKnot> knots = {
        {-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 0, 3}, {0.6f, 0.7f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}};
    return knots;
}

// A new modifier gets the default curve and counts as loaded, since its empty sink list is already
// the right one. A modifier being read from a scene gets neither: its tables are filled after
// construction, so reading them is put off until EnsureSinksLoaded. The descriptor and the diagram
// data have to exist before the blocks and curves are made from them.
SurfaceCombModifier::SurfaceCombModifier(bool loading) : CurveStrandModifier(ClassRow, 1, CloneAs::New)
{
    BlockDescription();
    diagrams[0] = MaxCurveDiagramData(Parameter_DiagData, 1141, 2, -1);
    if (ClassDesc2* desc = Descriptor())
        desc->MakeAutoParamBlocks(this);
    InitializeCurveDiagrams();
    if (!loading) {
        SetDefaultKnots(0, DefaultSlopeKnots());
        sinksLoaded_ = true;
    } else {
        comber_.SetLoadedFromFile();
    }
    // The host keeps the raw this pointer, so the destructor has to unregister with the same
    // function, pointer and code. Otherwise the next save would call into a destroyed object.
    RegisterNotification(&SurfaceCombModifier::NotifyPreSave, this, NOTIFY_FILE_PRE_SAVE);
}

SurfaceCombModifier::~SurfaceCombModifier()
{
    UnRegisterNotification(&SurfaceCombModifier::NotifyPreSave, this, NOTIFY_FILE_PRE_SAVE);
}

void SurfaceCombModifier::NotifyPreSave(void* param, NotifyInfo*)
{
    // The host calls this through a plain function pointer, so the work runs inside RunHostEntry
    // like the other host-facing entries, and the modifier is recovered from the registered
    // pointer.
    RunHostEntry("Surface comb saving", [&] {
        auto* modifier = static_cast<SurfaceCombModifier*>(param);
        if (!TAVRIN_CHECK(modifier != nullptr, "modifier != nullptr"))
            return;
        // A modifier whose sinks were never loaded keeps the loaded tables as they are.
        if (modifier->sinksLoaded_)
            modifier->StoreSinks(true, true);
    });
}

// These names differ from the block's own: "chaos" is stored as surfChaos and
// "sinkOrientationType" as orientType. Either side can be renamed alone as long as the ids still
// match.
const std::map<std::string, int32_t>& SurfaceCombModifier::GetParameterNameMap() const
{
    static const std::map<std::string, int32_t> names = MakeParameterNameMap({
        {"chaos", Parameter_SurfChaos},
        {"randomSeed", Parameter_Seed},
        {"slopeCurve", Parameter_DiagData},
        {"strandGroup", Parameter_GroupId},
        {"affectWholeStrand", Parameter_AffStr},
        {"applyToShape", Parameter_ApplyToShape},
        {"applyToDirection", Parameter_ApplyToDirection},
        {"sinkOrientationType", Parameter_OrientType},
        {"strandGroupPattern", Parameter_StrandGroupPattern},
        {"minimumBendValue", Parameter_MinimumBendValue},
        {"maximumBendValue", Parameter_MaximumBendValue},
        {"useVectorOrientationMap", Parameter_UseVectorOrientationMap},
    });
    return names;
}

void SurfaceCombModifier::RefreshViews(TimeValue t)
{
    NotifyDependents(FOREVER, PART_DISPLAY, REFMSG_CHANGE);
    KavrChanUserMod::RefreshViews(t);
}

BaseInterface* SurfaceCombModifier::GetInterface(Interface_ID id)
{
    // The static_casts walk to the right base subobject, adjusting the pointer where multiple
    // inheritance requires it. The reinterpret_cast adjusts nothing, so used directly on this it
    // could hand out a wrong address.
    if (id == SurfaceCombModifierInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(static_cast<SurfaceCombModifierFPInterface*>(this)));
    return CurveStrandModifier::GetInterface(id);
}

void SurfaceCombModifier::OnBlockChanged(ParamID id)
{
    Interface* ip = GetCOREInterface();
    // A changed map refreshes the views at once. A detach toggle is only noted here, because
    // converting the sinks needs the mesh and hair that Evaluate obtains.
    if ((id == Parameter_SlopeMap || id == Parameter_ChaosMap || id == Parameter_OrientMap) && ip)
        RefreshViews(ip->GetTime());
    else if (id == Parameter_DetachSinks)
        detachToggled_ = true;
}

// ---- storage ----

void SurfaceCombModifier::StoreSinks(bool sinks, bool caches)
{
    // The flags choose what is written: sinks covers positions, types and mirror data, caches
    // covers the per-vertex results. Saving and cloning pass both, a comb that changed something
    // passes only caches, and the end of an evaluation passes only sinks.
    IParamBlock2* block = parameterBlock;
    if (!block)
        return;
    StoreQuietly([&] {
        if (sinks) {
            std::vector<Tavrin::Geometry::Vector3> vectors;
            std::vector<int32_t> integers;
            comber_.GetValue(Comber::Vector3SinkData, vectors);
            comber_.GetValue(Comber::IntegerSinkData, integers);
            scm::WritePoint3Table(block, Parameter_SinkPts, vectors);
            scm::WriteIntTable(block, Parameter_SinkInd, integers);
            scm::WriteIntTable(block, Parameter_SinkMirrorTypes, comber_.GetSinkMirrorTypes());
            scm::WriteIntTable(block, Parameter_SinkMirrorSourceIndices, comber_.GetSinkMirrorSourceIndices());
        }
        if (caches) {
            scm::WritePoint3Table(block, Parameter_VertexSinkDirections, comber_.GetPerVertexSinkDirections());
            scm::WriteIntTable(block, Parameter_VertexFaceAssociations, comber_.GetPerVertexFaceIndices());
        }
        // Lengths stand outside both conditions, so they are written on every call, whichever
        // flags are set.
        scm::WriteFloatTable(block, Parameter_SinkLengths, comber_.GetSinkLengths());
    });
}

// Copies the block tables into the comber, checking that the lists agree before the comber indexes
// one by another. It overwrites whatever the comber holds, so edits not yet stored are lost;
// EnsureSinksLoaded is the guarded way in.
void SurfaceCombModifier::LoadSinks()
{
    IParamBlock2* block = parameterBlock;
    if (!block)
        return;
    comber_.SetPerVertexSinkDirections(scm::Point3Table(block, Parameter_VertexSinkDirections));
    comber_.SetPerVertexFaceIndices(scm::IntTable(block, Parameter_VertexFaceAssociations));
    // Four sinks need 12 vectors and 8 integers. With 12 vectors and 6 integers both remainders
    // are 0, but 12 / 3 = 4 and 6 / 2 = 3 differ, so the tables are rejected.
    const std::vector<Tavrin::Geometry::Vector3> vectors = scm::Point3Table(block, Parameter_SinkPts);
    const std::vector<int32_t> integers = scm::IntTable(block, Parameter_SinkInd);
    // Sinks whose two tables disagree on the count cannot be read: the modifier starts without them.
    if (vectors.size() % 3 != 0 || integers.size() % 2 != 0 || vectors.size() / 3 != integers.size() / 2) {
        TAVRIN_LOG_WARNING("Kv Surface Comb: the stored sinks have {} vectors and {} integers; they are dropped",
                           vectors.size(), integers.size());
        // Everything indexed by sink or computed from sinks is emptied together, including the
        // per-vertex lists set a few lines above, so nothing refers to a sink that was dropped.
        comber_.SetValue(Comber::Vector3SinkData, Span<const Tavrin::Geometry::Vector3>());
        comber_.SetValue(Comber::IntegerSinkData, Span<const int32_t>());
        comber_.SetSinkMirrorData({}, {});
        comber_.SetSinkLengths({});
        comber_.ClearPerVertexDirections();
        return;
    }
    comber_.SetValue(Comber::Vector3SinkData, Span<const Tavrin::Geometry::Vector3>(vectors));
    comber_.SetValue(Comber::IntegerSinkData, Span<const int32_t>(integers));
    // The sinks are set by now; mirror data and lengths come after because they hold one entry per
    // sink, and this count is what they are checked against.
    const size_t count = integers.size() / 2;
    const std::vector<int32_t> mirrorTypes = scm::IntTable(block, Parameter_SinkMirrorTypes);
    const std::vector<int32_t> mirrorSources = scm::IntTable(block, Parameter_SinkMirrorSourceIndices);
    // Sinks without any mirror types skip this step, so a block that never had these tables raises
    // no warning. With no sinks the step still runs, and two empty lists (0 == 0) clear whatever
    // mirror data the comber held.
    if (!mirrorTypes.empty() || integers.empty()) {
        // Lists of another length than the sinks' would be read past their ends: no sink is mirrored then.
        if (mirrorTypes.size() == count && mirrorSources.size() == count) {
            comber_.SetSinkMirrorData(mirrorTypes, mirrorSources);
        } else {
            TAVRIN_LOG_WARNING("Kv Surface Comb: {} sinks have {} mirror types and {} mirror sources; none is mirrored",
                               count, mirrorTypes.size(), mirrorSources.size());
            // Type 0 means no mirroring and source -1 means no source sink, one such pair for each
            // sink.
            comber_.SetSinkMirrorData(std::vector<int32_t>(count, 0), std::vector<int32_t>(count, -1));
        }
    }
    std::vector<float> lengths = scm::FloatTable(block, Parameter_SinkLengths);
    // An empty table is passed on as it is. Otherwise resize goes both ways: for 3 sinks, 2
    // lengths gain a third of 1, while 5 lengths are cut to the first 3.
    if (!lengths.empty() && lengths.size() != count) {
        TAVRIN_LOG_WARNING("Kv Surface Comb: {} sinks have {} lengths; the missing ones are 1", count, lengths.size());
        lengths.resize(count, 1.0f);
    }
    comber_.SetSinkLengths(lengths);
    // Detached sinks were stored in object space.
    sinksInObjectSpace_ = block->GetInt(Parameter_DetachSinks, 0) == 1;
    // The number of sinks may have changed, and each node's selection needs one bit per sink.
    ResizeSelections();
}

// Loads once, on first need, because the tables are not yet filled when the constructor runs.
// After that the comber is the authority, and a second load would throw away its edits.
void SurfaceCombModifier::EnsureSinksLoaded()
{
    if (sinksLoaded_)
        return;
    LoadSinks();
    sinksLoaded_ = true;
}

// The flag is set because the given comber brings its own sinks; without it the next
// EnsureSinksLoaded would replace them with the block's.
void SurfaceCombModifier::SetOperator(const Comber& comber)
{
    comber_ = comber;
    sinksLoaded_ = true;
    ResizeSelections();
}

// The host mesh pointer is handed out only while the handle still refers to a mesh in use.
// Otherwise callers get null and must cope, as CreateSinkAtCoordinate and RunFunction do.
Mesh* SurfaceCombModifier::DistributionMesh() const
{
    return Tavrin::Plugins::IsBeingEdited(distributionMesh_) ? hostMesh_ : nullptr;
}

ReferenceTarget* SurfaceCombModifier::Clone(RemapDir& remap)
{
    ReferenceTarget* result = nullptr;
    RunHostEntry("Clone", [&] {
        // The clone is built as a new modifier, so its loaded flag is set from the start. That is
        // why LoadSinks is called directly below: EnsureSinksLoaded would return at once and leave
        // the clone without sinks.
        auto* clone = new SurfaceCombModifier(false);
        // The clone reads the sinks from the block: this modifier's own, or the loaded ones.
        if (sinksLoaded_)
            StoreSinks(true, true);
        // The pair is entered before the base copy, so a lookup of this modifier made during the
        // copy finds the clone.
        remap.AddEntry(this, clone);
        BaseClone(this, clone, remap);
        clone->LoadAllDPParams();
        clone->RepairDiagrams();
        clone->LoadSinks();
        // The result is set last, so a copy that stops early yields null and not a half-filled
        // modifier.
        result = clone;
    });
    return result;
}

// Brings the comber up to date with the block's sinks and parameters, so whoever reads the groom
// next sees current values.
void SurfaceCombModifier::OnBeforeGroomRead()
{
    EnsureSinksLoaded();
    Tavrin::Core::CopyParameters(*this, comber_, Comber::GetOperatorDefinition());
}

// The reverse of OnBeforeGroomRead: the comber has just been written to, so its values go back to
// the block. Marking the sinks as loaded keeps the old tables from being read over the new ones.
void SurfaceCombModifier::OnAfterGroomWrite()
{
    Tavrin::Core::CopyParameters(comber_, *this, Comber::GetOperatorDefinition());
    sinksLoaded_ = true;
    // The per-vertex directions belong to the former sinks. They are cleared before StoreSinks, so
    // the block does not receive outdated ones.
    comber_.ClearPerVertexDirections();
    StoreSinks(true, true);
    ResizeSelections();
}

// ---- evaluation ----

void SurfaceCombModifier::Evaluate(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    // dynamic_cast turns a null pointer into null, so one test covers both a node seen for the
    // first time and data of another type.
    auto* data = dynamic_cast<Data*>(mc.localData);
    if (!data) {
        data = new Data();
        mc.localData = data;
    }
    data->modifier = this;
    IParamBlock2* block = parameterBlock;
    if (!block)
        return;
    const bool detached = block->GetInt(Parameter_DetachSinks, 0) == 1;
    EnsureSinksLoaded();
    Tavrin::Kavrilon::IHair* hair = GetStrandHair(os);
    if (!TAVRIN_CHECK(hair != nullptr, "hairInterfaceObject != nullptr"))
        return;
    UpdateChannels(hair);
    auto* base = dynamic_cast<Tavrin::Plugins::Kavrilon::HairBase*>(hair);
    // The mesh handle, its owner and the host mesh are refreshed before the early return below, so
    // sink tools used between evaluations do not work with the previous input's mesh.
    distributionMesh_ = base ? base->GetDistributionMesh() : Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle();
    auto* strands = dynamic_cast<StrandsObject*>(os->obj);
    // Sharing ownership keeps the mesh alive after the evaluation ends, when DistributionMesh can
    // still be asked for it.
    distributionOwner_ = strands ? std::shared_ptr<const void>(strands->distributionMeshOwner) : nullptr;
    auto* maxHair = dynamic_cast<Hair*>(hair);
    hostMesh_ = maxHair ? maxHair->GetDistributionHostMesh() : nullptr;
    // Without a usable mesh or a link from hair to surface there is nothing to comb by. The
    // strands pass through as they came, and a pending detach waits for a later evaluation.
    if (!Tavrin::Plugins::IsBeingEdited(distributionMesh_) || !hair->HasSurfaceDependency())
        return;

    // The interval starts from the modifier's own validity and each read below can only narrow it.
    // If one map holds for frames 0 to 10 and another for 5 to 20, what remains is 5 to 10.
    Interval validity = GetValidity(t);
    Texmap* slopeMap = ReadTexmap(block, Parameter_SlopeMap, t, validity);
    Texmap* chaosMap = ReadTexmap(block, Parameter_ChaosMap, t, validity);
    Texmap* orientMap = ReadTexmap(block, Parameter_OrientMap, t, validity);
    // The starting values equal the defaults in the descriptor, so a read that delivers nothing
    // leaves the usual setting in place.
    int orientType = 1, slopeChannel = 0, chaosChannel = 0, orientChannel = 0;
    block->GetValue(Parameter_OrientType, t, orientType, validity);
    block->GetValue(Parameter_SlopeChan, t, slopeChannel, validity);
    block->GetValue(Parameter_ChaosChan, t, chaosChannel, validity);
    block->GetValue(Parameter_OrientChan, t, orientChannel, validity);
    UpdateTexmaps(validity, t, slopeMap, chaosMap, orientMap);

    // The comber receives the address of the member, not of a local, so the pointer stays valid
    // after this function returns.
    comber_.SetDistributionMesh(&distributionMesh_);
    comber_.SetHair(hair);
    {
        // At the evaluated time, narrowing the validity: a render of another frame combs with that
        // frame's values, not the ones of the frame the user looks at.
        EvaluationScope scope(*this, t, validity);
        Tavrin::Core::CopyParameters(*this, comber_, Comber::GetOperatorDefinition());
    }
    // Old holders are dropped and three empty slots made, one per map. The StrandModifierMap
    // results vanish at the end of each statement, so what Apply needs later has to be kept in
    // these members.
    mapHolders_.assign(3, nullptr);
    comber_.SetSlopeMap(StrandModifierMap(mapHolders_[0], slopeMap, false).input);
    comber_.SetChaosMap(StrandModifierMap(mapHolders_[1], chaosMap, false).input);
    comber_.SetOrientationMap(StrandModifierMap(mapHolders_[2], orientMap, false).input);
    comber_.SetSlopeChannel(Tavrin::Kavrilon::UnpackStrandChannel(slopeChannel));
    comber_.SetChaosChannel(Tavrin::Kavrilon::UnpackStrandChannel(chaosChannel));
    comber_.SetOrientationChannel(Tavrin::Kavrilon::UnpackStrandChannel(orientChannel));
    comber_.SetSlopeCurve(&diagrams[0]);

    // Only sinks that were turned into object space go back onto the surface: a toggle on and off
    // between two evaluations would otherwise take surface directions for object-space ones.
    bool changed = false;
    // Two flags give four cases. Attached sinks on the surface are just applied; attached sinks in
    // object space are projected first, then applied. Detached sinks on the surface are converted
    // once, and detached sinks already in object space are left alone. Strands are combed only in
    // the attached cases.
    if (!detached) {
        if (sinksInObjectSpace_) {
            comber_.ProjectSinksToMesh();
            sinksInObjectSpace_ = false;
        }
        comber_.Apply(changed);
    }
    // Only the per-vertex caches are written here, and only if Apply reported a change; the sinks
    // follow in the last store below.
    if (changed)
        StoreSinks(false, true);
    // The flag stops a second conversion at the next evaluation. Caches are stored along with the
    // sinks so that the block describes one consistent state, and LoadSinks later recovers the
    // flag from the detach parameter.
    if (detached && !sinksInObjectSpace_) {
        comber_.ConvertSinkDirectionsToObjectSpace();
        sinksInObjectSpace_ = true;
        StoreSinks(true, true);
    }
    detachToggled_ = false;
    StoreSinks(true, false);
    // The geometry is valid only for the narrowed interval, which makes the host evaluate again
    // once the time leaves it.
    os->obj->UpdateValidity(GEOM_CHAN_NUM, validity);
}

void SurfaceCombModifier::MapParamStruct(Tavrin::Plugins::Kavrilon::Standalone::Host::ParamStructMapper& mapper,
                                         Tavrin::Plugins::Kavrilon::Standalone::Operators::SurfaceCombParams& params)
{
    // The mapper takes sink values from the block tables under the ids given below, so the sinks
    // are brought in before any mapping starts.
    EnsureSinksLoaded();
    mapper.MapBool(params.detachSinks, Parameter_DetachSinks);
    // The legacy group too, as the evaluation applies it: the pattern alone would comb every strand.
    mapper.MapStrandGroupPattern(params.strandGroupPattern, Parameter_StrandGroupPattern, Parameter_GroupId);
    mapper.MapBool(params.applyToShape, Parameter_ApplyToShape);
    mapper.MapBool(params.applyToDirection, Parameter_ApplyToDirection);
    mapper.MapMapOrChannel(params.slopeMapAndChannel, Parameter_SlopeMap, Parameter_SlopeChan);
    mapper.MapFloat(params.minimumBendValue, Parameter_MinimumBendValue);
    mapper.MapFloat(params.maximumBendValue, Parameter_MaximumBendValue);
    mapper.MapFloat(params.chaos, Parameter_SurfChaos);
    mapper.MapInt(params.seed, Parameter_Seed);
    mapper.MapMapOrChannel(params.chaosMapAndChannel, Parameter_ChaosMap, Parameter_ChaosChan);
    mapper.MapInt(params.orientationType, Parameter_OrientType);
    mapper.MapMapOrChannel(params.orientationMapAndChannel, Parameter_OrientMap, Parameter_OrientChan);
    mapper.MapBool(params.useVectorOrientationMap, Parameter_UseVectorOrientationMap);
    mapper.MapBool(params.affectWholeStrand, Parameter_AffStr);
    mapper.MapCurve(params.slopeDiagram, diagrams[0]);
    // One id for each Map call in the lambda, in the same order: type, position, direction,
    // barycentric, face, length. Per sink this makes three vectors and two integers, the layout
    // LoadSinks checks. Reordering the calls without reordering this list would read values from
    // the wrong tables.
    const std::vector<int16_t> ids = {Parameter_SinkInd, Parameter_SinkPts, Parameter_SinkPts,
                                      Parameter_SinkPts, Parameter_SinkInd, Parameter_SinkLengths};
    using Sink = Tavrin::Plugins::Kavrilon::Standalone::Operators::SinkParam;
    mapper.MapArray(params.sinks, ids, [](auto& element, Sink& sink) {
        element.MapInt(sink.type);
        element.MapVector3(sink.position);
        element.MapVector3(sink.direction);
        // All three coordinates are read although two are kept, because the sink's third vector
        // has to be consumed to stay in step. Nothing is lost, as barycentric coordinates sum to
        // 1: from (0.2, 0.3, 0.5) the first two give the third as 1 - 0.2 - 0.3.
        Tavrin::Plugins::Kavrilon::Standalone::Operators::Vector3 barycentric{};
        element.MapVector3(barycentric);
        sink.meshSurfacePosition.barycentricCoordinate = Tavrin::Plugins::Kavrilon::Standalone::Operators::Vector2(barycentric.x(), barycentric.y());
        element.MapInt(sink.meshSurfacePosition.faceIndex);
        element.MapFloat(sink.length);
    });
}

// ---- the undo record ----

SurfaceCombModifier::SinksRestore::SinksRestore(SurfaceCombModifier& modifier) : modifier_(modifier), undo_(modifier.comber_) {}

// The state to redo is captured here and not in the constructor, because the record is made before
// the edit and cannot know its outcome. Whole combers are swapped, so one record type suits any
// change to the sinks.
void SurfaceCombModifier::SinksRestore::Restore(int)
{
    redo_ = modifier_.comber_;
    modifier_.SetOperator(undo_);
    modifier_.NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

// Relies on redo_, which Restore fills, so it is meaningful only after an undo.
void SurfaceCombModifier::SinksRestore::Redo()
{
    modifier_.SetOperator(redo_);
    modifier_.NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

// ---- per-node data and the sinks ----

void SurfaceCombModifier::Data::Fit(int count)
{
    // The second argument asks the bit array to keep its bits while resizing, so a selection
    // survives when a sink is added at the end.
    if (selection.GetSize() != count)
        selection.SetSize(count, 1);
}

// The list is empty unless this modifier is the one being edited. Methods that loop over it then
// touch no sink, even when they were given an explicit index.
std::vector<SurfaceCombModifier::Data*> SurfaceCombModifier::GetLocalDataList() const
{
    std::vector<Data*> list;
    if (!GetCOREInterface() || GetCOREInterface()->GetCurEditObject() != this)
        return list;
    for (LocalModData* data : GetLocalModDataList())
        if (auto* own = dynamic_cast<Data*>(data))
            list.push_back(own);
    return list;
}

SurfaceCombModifier::Data* SurfaceCombModifier::GetFirstLocalData() const
{
    const std::vector<Data*> list = GetLocalDataList();
    return list.empty() ? nullptr : list.front();
}

void SurfaceCombModifier::ResizeSelections()
{
    for (Data* data : GetLocalDataList())
        data->Fit(comber_.GetSinkCount());
}

// Mirrored copies are left out, since they are managed through their source sink. The bits are
// read up to the comber's count, so callers fit the selection to that count first.
std::vector<int> SurfaceCombModifier::SelectedSinks(const Data& data) const
{
    std::vector<int> sinks;
    for (int i = 0; i < comber_.GetSinkCount(); ++i)
        if (data.IsSelected(i) && !comber_.IsMirroredSink(i))
            sinks.push_back(i);
    return sinks;
}

// An index of -1 stands for the node's selection. Any other index is passed on unchecked, so its
// range has to be verified before, as RunFunction does.
std::vector<int> SurfaceCombModifier::SinksOf(const Data& data, int index) const
{
    return index == -1 ? SelectedSinks(data) : std::vector<int>{index};
}

int SurfaceCombModifier::AddSink()
{
    EnsureSinksLoaded();
    const int index = comber_.AddSink();
    ResizeSelections();
    return index;
}

// The index is not checked here; the script entry does that. The per-vertex directions were
// computed with the deleted sink, so they are cleared.
void SurfaceCombModifier::DeleteSink(int index)
{
    EnsureSinksLoaded();
    comber_.DeleteSink(index);
    comber_.ClearPerVertexDirections();
    ResizeSelections();
}

void SurfaceCombModifier::DeleteSelSinks()
{
    EnsureSinksLoaded();
    UndoHold hold;
    // Every node's selection names the one list: delete the union once, from the highest index down.
    const std::vector<Data*> list = GetLocalDataList();
    // If one node selects sinks 1 and 3 and another only 3, entries 1 and 3 are marked and each
    // goes once. Deleting 3 before 1 matters: the other way round, sink 3 would have moved to
    // index 2.
    std::vector<bool> doomed(static_cast<size_t>(comber_.GetSinkCount()), false);
    for (Data* data : list)
        for (int i : SelectedSinks(*data))
            doomed[static_cast<size_t>(i)] = true;
    // The record copies the comber when it is constructed, so it has to be made before the first
    // deletion. It is offered only while the host is collecting undo records.
    if (theHold.Holding())
        theHold.Put(new SinksRestore(*this));
    for (int n = comber_.GetSinkCount() - 1; n >= 0; --n)
        if (static_cast<size_t>(n) < doomed.size() && doomed[static_cast<size_t>(n)])
            comber_.DeleteSink(n);
    // The remaining bits no longer match the renumbered sinks, so each selection is cut to the new
    // count and cleared.
    for (Data* data : list) {
        data->Fit(comber_.GetSinkCount());
        data->selection.ClearAll();
    }
    hold.Accept("Delete sinks");
    comber_.ClearPerVertexDirections();
}

// Turns a face and barycentric coordinates into a position, then runs the start and finish steps
// of sink creation in one go. It does nothing without a mesh, and the face index must already be
// known to exist.
void SurfaceCombModifier::CreateSinkAtCoordinate(int type, int face, const Point3& barycentric)
{
    EnsureSinksLoaded();
    Mesh* mesh = DistributionMesh();
    if (!mesh)
        return;
    UndoHold hold;
    // Only the position is used further; the helper delivers the normal and texture coordinates in
    // the same call.
    Point3 normal, position, uvw;
    InterpolateFaceAttributes(*mesh, face, barycentric, normal, position, uvw);
    StartCreateSink(type, position, face, barycentric);
    FinishCreateSink();
    hold.Accept("Created sink");
}

// Only the first node is asked, so with several nodes a selection made on another one is not
// reported.
bool SurfaceCombModifier::IsSinkSelected(int index)
{
    Data* data = GetFirstLocalData();
    return data && data->IsSelected(index);
}

// Strength is stored as the length of the direction vector. Direction (3, 0, 4) has length 5 and
// unit (0.6, 0, 0.8), so a value of 2 makes it (1.2, 0, 1.6). A value of 0 erases the direction,
// and a later strength then starts again along X.
void SurfaceCombModifier::SetSinkStrength(int index, float value)
{
    EnsureSinksLoaded();
    for (Data* data : GetLocalDataList()) {
        data->Fit(comber_.GetSinkCount());
        for (int i : SinksOf(*data, index)) {
            const Tavrin::Geometry::Vector3 d = comber_.GetSinkDirection(i);
            const float length = d.Length();
            // A sink without a direction (made by AddSink) points along X, as mouse-made ones do.
            const Tavrin::Geometry::Vector3 unit = length > 0.0f ? d / length : Tavrin::Geometry::Vector3(1.0f, 0.0f, 0.0f);
            comber_.SetSinkDirection(i, unit * value);
        }
        comber_.ClearPerVertexDirections();
    }
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
}

void SurfaceCombModifier::SetSinkType(int index, int type)
{
    EnsureSinksLoaded();
    for (Data* data : GetLocalDataList()) {
        data->Fit(comber_.GetSinkCount());
        for (int i : SinksOf(*data, index))
            comber_.SetSinkType(i, type);
        // A sink's type influences the directions cached per vertex, so they are dropped for the
        // next evaluation to rebuild.
        comber_.ClearPerVertexDirections();
    }
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
}

// Lengths are a list of their own beside the directions, and the per-vertex directions are left as
// they are.
void SurfaceCombModifier::SetSinkLength(int index, float length)
{
    EnsureSinksLoaded();
    for (Data* data : GetLocalDataList()) {
        data->Fit(comber_.GetSinkCount());
        for (int i : SinksOf(*data, index))
            comber_.SetSinkLength(i, length);
    }
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
}

// The index names the source sink. Without a mirror, type 2 adds one; with a mirror, type 3
// switches its axis and type 0 deletes it. Type 0 without a mirror changes no sink.
void SurfaceCombModifier::SetSinkMirrorType(int index, int type)
{
    EnsureSinksLoaded();
    const int mirror = comber_.GetMirroredSinkIndex(index);
    if (type != 0 && mirror == -1) {
        comber_.AddMirroredSink(type, index);
    } else if (type != 0) {
        comber_.SetSinkMirrorType(mirror, type);
    } else if (mirror != -1) {
        // Deleting the mirror leaves the source's index unchanged only because the mirror comes
        // later in the list. ApplyMirrorSettingToSelection relies on the same order.
        TAVRIN_CHECK_LOGIC(mirror > index, "mirrorSinkIndex > sinkIndex");
        comber_.DeleteSink(mirror);
    }
    comber_.ClearPerVertexDirections();
}

void SurfaceCombModifier::ApplyMirrorSettingToSelection()
{
    EnsureSinksLoaded();
    IParamBlock2* block = parameterBlock;
    if (!block)
        return;
    // The axis is stored as 0 to 2, while mirror types keep 0 for none. With the box ticked, Y is
    // stored as 1 and becomes type 2; with the box clear the type is 0 whatever the axis.
    const int type = block->GetInt(Parameter_UiSinkMirrorEnable, 0) != 0 ? block->GetInt(Parameter_UiSinkMirrorAxis, 0) + 1 : 0;
    for (Data* data : GetLocalDataList()) {
        if (comber_.GetSinkCount() == 0)
            continue;
        data->Fit(comber_.GetSinkCount());
        // Indices of sources stay put: their mirrors always come after them.
        for (int i = comber_.GetSinkCount() - 1; i >= 0; --i) {
            if (!data->IsSelected(i) || comber_.IsMirroredSink(i))
                continue;
            SetSinkMirrorType(i, type);
            // Adding or deleting a mirror changes the sink count, so the selection is fitted again
            // before the next bit is read.
            data->Fit(comber_.GetSinkCount());
        }
    }
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
}

// ---- scripting ----

FPInterfaceDesc* SurfaceCombModifierFPInterface::GetDescByID(Interface_ID id)
{
    return PublishedDescriptionOf(TableDescriptor(SurfaceCombModifier::ClassRow), id);
}

FPStatus SurfaceCombModifierFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params)
{
    // The test relies on the function ids being consecutive, from CreateSink to SetSinkMirrorType.
    // A new function outside that span would be turned away here.
    if (fid < Function_CreateSink || fid > Function_SetSinkMirrorType)
        return FPS_NO_SUCH_FUNCTION;
    // Missing parameters are replaced by an empty list, so functions without arguments still run
    // and the others fail when they read their first one.
    FPParams none;
    RunFunction(fid, result, params ? *params : none);
    return FPS_OK;
}

// Arguments are checked outside RunHostEntry, so a refusal reaches the script with its own
// message. Failures during the edit itself are turned into a false result and end in the general
// error at the bottom.
void SurfaceCombModifier::RunFunction(FunctionID fid, FPValue& result, FPParams& params)
{
    EnsureSinksLoaded();
    // Taken after loading, since the count of an unloaded modifier would make every valid index
    // look out of range.
    const int count = comber_.GetSinkCount();
    // Arguments are read first: too few of them fail with the host array's own exception.
    const auto sinkIndex = [&](const wchar_t* function, int argument, bool allowSelected) {
        // With 5 sinks, 0 to 4 pass and 5 is refused; -1 passes only where the function accepts
        // the selection. With no sinks every index from 0 up is refused.
        const int index = params.params[argument].i;
        if ((allowSelected && index == -1) || (index >= 0 && index < count))
            return index;
        scm::Refuse(function, L"sink index " + std::to_wstring(index) + L" is not in 0.." + std::to_wstring(count - 1) +
                                  (allowSelected ? L" or -1" : L""));
    };
    // A mirrored copy takes its type from its source, so it cannot be set directly. An index of -1
    // passes, because SelectedSinks already skips copies.
    const auto notMirrored = [&](const wchar_t* function, int index) {
        if (index >= 0 && comber_.IsMirroredSink(index))
            scm::Refuse(function, L"sink " + std::to_wstring(index) + L" is a mirrored copy");
    };
    bool ran = true;
    switch (fid) {
    case Function_CreateSink:
        // Switches the interactive creation mode; unlike AddSink it returns no index.
        ran = RunHostEntry("CreateSink", [&] { ToggleCreateSinkMode(); });
        break;
    case Function_AddSink:
        result = FPValue(TYPE_INT, AddSink());
        break;
    case Function_DeleteSink: {
        const int index = sinkIndex(L"DeleteSink", 0, false);
        ran = RunHostEntry("DeleteSink", [&] { DeleteSink(index); });
        break;
    }
    case Function_DeleteSelSinks:
        ran = RunHostEntry("DeleteSelSinks", [&] { DeleteSelSinks(); });
        break;
    case Function_CreateSinkAtCoordinate: {
        const int type = params.params[0].i;
        (void)params.params[1];
        const int face = params.params[2].i;
        // The point arrives as a pointer; a null one is replaced by the origin before anything
        // reads it.
        const Point3 barycentric = params.params[3].p ? *params.params[3].p : Point3(0.0f, 0.0f, 0.0f);
        Mesh* mesh = DistributionMesh();
        if (!mesh)
            scm::Refuse(L"CreateSinkAtCoordinate", L"the modifier has no distribution mesh yet");
        // The face index goes straight into the mesh lookup later, so this is where it must be
        // held to 0 up to the face count minus one.
        if (face < 0 || face >= mesh->getNumFaces())
            scm::Refuse(L"CreateSinkAtCoordinate",
                        L"face " + std::to_wstring(face) + L" is not a face of the distribution mesh (" +
                            std::to_wstring(mesh->getNumFaces()) + L" faces)");
        ran = RunHostEntry("CreateSinkAtCoordinate", [&] { CreateSinkAtCoordinate(type, face, barycentric); });
        break;
    }
    case Function_GetSinkCount:
        result = FPValue(TYPE_INT, count);
        break;
    case Function_IsSinkSelected: {
        const int index = sinkIndex(L"IsSinkSelected", 0, false);
        result = FPValue(TYPE_BOOL, IsSinkSelected(index) ? 1 : 0);
        break;
    }
    case Function_SetSinkStrength: {
        const int index = sinkIndex(L"SetSinkStrength", 0, true);
        const float value = params.params[1].f;
        ran = RunHostEntry("SetSinkStrength", [&] { SetSinkStrength(index, value); });
        break;
    }
    case Function_SetSinkType: {
        const int index = sinkIndex(L"SetSinkType", 0, true);
        const int type = params.params[1].i;
        notMirrored(L"SetSinkType", index);
        ran = RunHostEntry("SetSinkType", [&] { SetSinkType(index, type); });
        break;
    }
    case Function_SetSinkLength: {
        const int index = sinkIndex(L"SetSinkLength", 0, true);
        const float length = params.params[1].f;
        ran = RunHostEntry("SetSinkLength", [&] { SetSinkLength(index, length); });
        break;
    }
    case Function_SetSinkMirrorType: {
        const int index = sinkIndex(L"SetSinkMirrorType", 0, false);
        const int type = params.params[1].i;
        notMirrored(L"SetSinkMirrorType", index);
        // The check keeps other numbers out of SetSinkMirrorType, which treats anything but 0 as
        // an axis.
        if (type < 0 || type > 3)
            scm::Refuse(L"SetSinkMirrorType", L"mirror type " + std::to_wstring(type) + L" is not 0 (none), 1 (X), 2 (Y) or 3 (Z)");
        ran = RunHostEntry("SetSinkMirrorType", [&] { SetSinkMirrorType(index, type); });
        break;
    }
    default:
        break;
    }
    // The details were handled inside RunHostEntry; the script still has to see an error, or it
    // would go on as if the edit had happened.
    if (!ran)
        throw RuntimeError("SurfaceCombModifier: the function failed; see the log");
}

// ---- the settings rollout ----

INT_PTR SurfaceCombModifier::OpsDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND dialog, UINT message, UINT_PTR wParam, INT_PTR)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    // The owner test keeps the handler from acting on a block that belongs to something else or
    // has lost its modifier.
    if (!block || !dynamic_cast<SurfaceCombModifier*>(block->GetOwner()))
        return 0;
    RunHostEntry("Surface comb rollout", [&] {
        if (message == WM_INITDIALOG) {
            // The three channel buttons are not bound in the descriptor, so they are set up here
            // and their clicks handled below.
            SetupChanButton(dialog, 1229, block, Parameter_SlopeChan, false);
            SetupChanButton(dialog, 1230, block, Parameter_ChaosChan, false);
            SetupChanButton(dialog, 1231, block, Parameter_OrientChan, false);
        } else if (message == WM_COMMAND) {
            // For WM_COMMAND the low word of wParam is the control id. Other controls fall
            // through, as the parameter map serves them.
            const int control = LOWORD(wParam);
            if (control == 1229)
                OnChanButton(dialog, control, block, Parameter_SlopeChan, 0xFFF, 0);
            else if (control == 1230)
                OnChanButton(dialog, control, block, Parameter_ChaosChan, 0x101, 0);
            else if (control == 1231)
                OnChanButton(dialog, control, block, Parameter_OrientChan, 0x101, 0);
        }
    });
    return 0;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

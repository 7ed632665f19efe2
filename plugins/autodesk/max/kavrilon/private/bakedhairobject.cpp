#include "plugins/autodesk/max/kavrilon/private/bakedhairobject.h"

#include <cwctype>
#include <map>
#include <string>

#include "alembic/alembicloader.h"
#include "hair/curvediagramdata.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/stringtools.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/valuecurverollout.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/mouse.h"
#include "platform/max/maps/texmap.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/win32/filedialogs.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/strandchunks.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/defaultmodifier.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace bakedhairobject_detail {

using namespace strandchunks;
using BakedDataType = IHair::StrandDataType;
using BakedSpace = IHair::CoordinateSpace;
using Tavrin::Plugins::Kavrilon::CurveDiagramData;

constexpr int BakedHairObjectRow = 33;

constexpr GroundingParameterIds BakedHairGroundingIds{
    BakedHairObject::Parameter_FaceIndices,  BakedHairObject::Parameter_BarycentricCoordinates, BakedHairObject::Parameter_StrandIds,
    BakedHairObject::Parameter_FirstSegmentDirections, BakedHairObject::Parameter_FlippedStrands, BakedHairObject::Parameter_DistrObj,
    BakedHairObject::Parameter_OriginalStrandsToWorldTransform, BakedHairObject::Parameter_GroundClosestEnd, BakedHairObject::Parameter_SetPositions,
    BakedHairObject::Parameter_SetRotations, NoGroundingParameter, BakedHairObject::Parameter_PositionBlendCurveData,
    BakedHairObject::Parameter_Version,      BakedHairObject::Parameter_Detached,
    BakedHairObject::Parameter_InitialRootOffsetsInFaceSpace,
};

struct HairChunk {
    enum : USHORT {
    Flags = 0x5739,
    Vertices = 0x5740,
    Topology = 0x5750,
    GlobalPointCount = 0x5751,
    Transforms = 0x5752,
    SurfaceDependencies = 0x5753,
    GuideDependencies = 0x5754,
    DefaultRenderProperties = 0x5757,
    GroupRenderProperties = 0x5758,
    StrandChannelNames = 0x5759,
    StrandChannelData = 0x575A,
    VertexChannelNames = 0x575B,
    VertexChannelData = 0x575C,
    Widths = 0x575D,
    VariableGuideDependencies = 0x575E,
    };
};

BakedHairObject* BakedHairOf(ReferenceMaker* owner)
{
    return dynamic_cast<BakedHairObject*>(static_cast<Animatable*>(owner));
}

// Accepts a node other than the one set whose object becomes a triangle mesh.
class BakedHairDistributionValidator : public PBValidator {
public:
    BOOL Validate(PB2Value&) override { return TRUE; }
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override
    {
        auto* candidate = static_cast<INode*>(v.r);
        if (!candidate)
            return TRUE;
        BakedHairObject* object = BakedHairOf(owner);
        IParamBlock2* block = object ? object->GetParamBlock(0) : nullptr;
        if (block && block->GetINode(id, 0, tabIndex) == candidate)
            return FALSE;
        return EvaluatesToMesh(candidate) ? TRUE : FALSE;
    }
};

class BakedHairDistributionAccessor : public PBAccessor {
public:
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID, int, TimeValue t) override
    {
        if (BakedHairObject* object = BakedHairOf(owner); object && v.r)
            object->DistributionObjectPicked(static_cast<INode*>(v.r), t);
    }
};

BakedHairObject* BakedHairOfMap(IParamMap2* map)
{
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    return block ? BakedHairOf(block->GetOwner()) : nullptr;
}

class BakedHairOpsDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND window, UINT message, UINT_PTR, INT_PTR) override
    {
        if (message == WM_INITDIALOG)
            if (BakedHairObject* object = BakedHairOfMap(map))
                object->UpdateHairStatusText(window);
        return 0;
    }
};

class BakedHairFilesDlgProc : public KavrObjBaseDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2* map, ParamMapHWND window, UINT message, UINT_PTR wParam, INT_PTR) override
    {
        if (message == WM_INITDIALOG)
            SetButtonTooltip(window, 1637, GetString(949));
        BakedHairObject* object = BakedHairOfMap(map);
        if (message != WM_COMMAND || !object)
            return 0;
        static const int browseButtons[BakedHairObject::SourceFileCount] = {1634, 1636, 1639, 1641, 1643};
        const int control = static_cast<int>(LOWORD(wParam));
        for (int i = 0; i < BakedHairObject::SourceFileCount; ++i)
            if (control == browseButtons[i])
                object->BrowseSourceFile(i);
        if (control == 1637)
            object->ReloadFromFiles();
        return 0;
    }
};

ParamBlockDesc2& BakedHairBlockDescription()
{
    static BakedHairDistributionValidator validator;
    static BakedHairDistributionAccessor accessor;
    static BakedHairOpsDlgProc opsProc;
    static BakedHairFilesDlgProc filesProc;
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(BakedHairObjectRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, 120, 63, 4000, &opsProc});
        d->AddMap({1, 508, 938, 4000, GetValueCurveRolloutDlgProc()});
        d->AddMap({2, 525, 946, 4000, &filesProc});
        d->AddParam(BakedHairObject::Parameter_DistrObj, "distrObj", TYPE_INODE, 0, 62)
            .Control(TYPE_PICKNODEBUTTON, {1058})
            .Validator(&validator)
            .Accessor(&accessor);
        d->AddParam(BakedHairObject::Parameter_TopoOrient, "topoOrient", TYPE_BOOL, 0, 276).Default(1).Control(TYPE_SINGLECHECKBOX, {1281});
        d->AddParam(BakedHairObject::Parameter_ConvTime, "convTime", TYPE_INT, P_ANIMATABLE, 307)
            .Default(0)
            .Range(-9999999, 9999999)
            .Spinner(EDITTYPE_INT, 1282, 1283, SPIN_AUTOSCALE);
        d->AddParam(BakedHairObject::Parameter_DisplayFraction, "displayFraction", TYPE_PCNT_FRAC, 0, 689)
            .Default(0.1f)
            .Range(0.0f, 1.0f)
            .Spinner(EDITTYPE_POS_FLOAT, 1284, 1285, SPIN_AUTOSCALE);
        d->AddParam(BakedHairObject::Parameter_ThicknessMap, "thicknessMap", TYPE_TEXMAP, 0, 0);
        d->AddParam(BakedHairObject::Parameter_ThicknessMapGroups, "thicknessMapGroups", TYPE_TEXMAP_TAB, 0, 0).TabSize(1000);
        d->AddParam(BakedHairObject::Parameter_FaceIndices, "faceIndices", TYPE_INT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(BakedHairObject::Parameter_StrandIds, "strandIds", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(BakedHairObject::Parameter_BarycentricCoordinates, "barycentricCoordinates", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(BakedHairObject::Parameter_FirstSegmentDirections, "firstSegmentDirections", TYPE_POINT3_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(BakedHairObject::Parameter_InitialRootOffsetsInFaceSpace, "initialRootOffsetsInFaceSpace", TYPE_POINT3_TAB, P_NO_INIT, 0)
            .TabSize(0);
        d->AddParam(BakedHairObject::Parameter_FlippedStrands, "flippedStrands", TYPE_BOOL_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(BakedHairObject::Parameter_OriginalStrandsToWorldTransform, "originalStrandsToWorldTransform", TYPE_MATRIX3, 0, 0);
        d->AddParam(BakedHairObject::Parameter_GroundClosestEnd, "groundClosestEnd", TYPE_BOOL, 0, 428).Default(1).Control(TYPE_SINGLECHECKBOX, {1278});
        // Each switch on the check box its label names.
        d->AddParam(BakedHairObject::Parameter_SetPositions, "setPositions", TYPE_BOOL, 0, 511).Default(1).Control(TYPE_SINGLECHECKBOX, {1279});
        d->AddParam(BakedHairObject::Parameter_SetRotations, "setRotations", TYPE_BOOL, 0, 512).Default(1).Control(TYPE_SINGLECHECKBOX, {1280});
        d->AddParam(BakedHairObject::Parameter_Detached, "detached", TYPE_BOOL, P_RESET_DEFAULT, 549).Default(1).Control(TYPE_CHECKBUTTON, {1005});
        d->AddParam(BakedHairObject::Parameter_PositionBlendCurveData, "positionBlendCurveData", TYPE_FLOAT_TAB, P_NO_INIT, 0).TabSize(0);
        d->AddParam(BakedHairObject::Parameter_Version, "version", TYPE_INT, 0, 0).Default(1);
        static const int edits[BakedHairObject::SourceFileCount] = {1633, 1635, 1638, 1640, 1642};
        static const char* names[BakedHairObject::SourceFileCount] = {"sourceFilePath1", "sourceFilePath2", "sourceFilePath3",
                                                        "sourceFilePath4", "sourceFilePath5"};
        for (int i = 0; i < BakedHairObject::SourceFileCount; ++i)
            d->AddParam(static_cast<ParamID>(BakedHairObject::Parameter_SourceFilePath1 + i), names[i], TYPE_FILENAME, P_RESET_DEFAULT, 941 + i)
                .Default("")
                .Map(2)
                .Control(TYPE_EDITBOX, {edits[i]});
        return d;
    }();
    return *desc;
}

// ---- render records ----

bool WriteRenderRecord(ISave* save, const KavrRenderData& record)
{
    std::vector<float> knots;
    if (const CurveDiagramData* curve = record.GetThicknessCurve())
        curve->Save(knots);
    const uint8_t enabled = record.IsEnabled() ? 1 : 0;
    const uint8_t selfShadowing = static_cast<uint8_t>(record.GetSelfShadowing());
    return WriteValue(save, static_cast<uint32_t>(knots.size())) && WriteArray(save, knots) && WriteValue(save, enabled) &&
           WriteValue(save, static_cast<uint32_t>(record.GetStrandGroup())) && WriteValue(save, record.GetRadius()) &&
           WriteValue(save, record.GetThicknessMapChannel()) && WriteValue(save, record.GetThicknessChannel()) &&
           WriteValue(save, selfShadowing) && WriteValue(save, record.GetShadowCoefficient());
}

// The curve read with the record goes to curves, which owns it.
bool ReadRenderRecord(ILoad* load, KavrRenderData& record, std::vector<std::unique_ptr<CurveDiagramData>>& curves)
{
    uint32_t n = 0;
    std::vector<float> knots;
    uint8_t enabled = 0, selfShadowing = 0;
    uint32_t group = 0;
    float radius = 0.0f, coefficient = 0.0f;
    int32_t uvwSource = 0, channel = 0;
    if (!ReadValue(load, n) || !ReadArray(load, n, knots) || !ReadValue(load, enabled) || !ReadValue(load, group) ||
        !ReadValue(load, radius) || !ReadValue(load, uvwSource) || !ReadValue(load, channel) ||
        !ReadValue(load, selfShadowing) || !ReadValue(load, coefficient))
        return false;
    auto curve = std::make_unique<CurveDiagramData>();
    if (!knots.empty())
        curve->Load(Span<const float>(knots));
    record.SetThicknessCurve(curve.get());
    curves.push_back(std::move(curve));
    record.SetEnabled(enabled != 0);
    record.SetStrandGroup(static_cast<uint16_t>(group));
    record.SetRadius(radius);
    record.SetThicknessMapChannel(uvwSource);
    record.SetThicknessChannel(channel);
    record.SetSelfShadowing(selfShadowing);
    record.SetShadowCoefficient(coefficient);
    return true;
}

// ---- strand channels ----

bool WriteHairChannelNames(ISave* save, const Hair& hair, BakedDataType type)
{
    const int32_t count = hair.GetStrandChannelCount(type);
    if (!WriteValue(save, static_cast<uint32_t>(count)))
        return false;
    for (int32_t c = 0; c < count; ++c) {
        StrandChannelName name;
        hair.GetStrandChannelNames(type, c, 1, &name);
        uint16_t units[16];
        ToUnits(name, units);
        if (!WriteBytes(save, units, sizeof(units)))
            return false;
    }
    return true;
}

// Channel after channel.
bool WriteHairChannelData(ISave* save, const Hair& hair, BakedDataType type)
{
    const int32_t count = hair.GetStrandChannelCount(type);
    const int32_t elements = type == BakedDataType::PerStrand ? hair.GetStrandCount() : hair.GetVertexCount();
    if (!WriteValue(save, static_cast<uint32_t>(static_cast<int64_t>(count) * elements)))
        return false;
    std::vector<float> column(static_cast<size_t>(elements));
    for (int32_t c = 0; c < count; ++c) {
        if (elements > 0 && !hair.GetStrandChannelData(type, c, 0, elements, column.data()))
            return false;
        if (!WriteArray(save, column))
            return false;
    }
    return true;
}

// What a stored hair section holds, read whole before any of it is applied.
struct StoredHairSection {
    uint32_t flags = 0;
    bool hasFlags = false;
    int32_t globalPointCount = 0;
    std::vector<StrandTopology> topology;
    std::vector<Matrix34> transforms;
    std::vector<MeshSurfacePosition> surface;
    std::vector<GuideDependency> guideDependencies;
    std::vector<int32_t> guideOffsets;
    std::vector<GuideDependencyEntry> guideEntries;
    std::vector<Vector3> vertices;
    std::vector<StrandChannelName> channelNames[2];
    std::vector<float> channelData[2];
    bool hasChannelData[2] = {false, false};
    std::vector<float> widths;
    bool hasWidths = false;
};

bool ReadHairChannelNames(ILoad* load, std::vector<StrandChannelName>& names)
{
    uint32_t count = 0;
    if (!ReadValue(load, count) || count > load->CurChunkRemaining() / 32)
        return false;
    names.resize(count);
    for (StrandChannelName& name : names) {
        uint16_t units[16];
        if (!ReadBytes(load, units, sizeof(units)))
            return false;
        FromUnits(units, name);
    }
    return true;
}

// The display hair's section of a two-section chunk is always written empty; anything it holds is
// skipped, since the display hair is taken afresh from the source hair.
bool SkipDisplayHairSection(ILoad* load, size_t elementBytes)
{
    uint32_t count = 0;
    std::vector<uint8_t> skipped;
    return ReadValue(load, count) && ReadArray(load, static_cast<uint64_t>(count) * elementBytes, skipped, 1);
}

bool ApplyStoredHairSection(const StoredHairSection& section, Hair& hair)
{
    if (section.hasFlags)
        ApplyFlags(hair, section.flags);
    hair.SetGlobalStrandPointCount(section.globalPointCount);
    const int32_t n = static_cast<int32_t>(section.vertices.size());
    if (n > 0) {
        hair.SetVertexCount(n);
        if (!hair.SetVertices(0, n, section.vertices.data(), BakedSpace::Strand))
            return false;
    }
    if (!section.topology.empty() && hair.UsesStrandTopology()) {
        const int32_t m = static_cast<int32_t>(section.topology.size());
        hair.SetStrandCount(m);
        if (!hair.SetStrandTopologies(0, m, section.topology.data()))
            return false;
    }
    if (!hair.UsesStrandTopology()) {
        // Strands of one point count: as many as the points make. A surface dependency flagged
        // before the points were known counts none, and would leave every per-strand value unfit.
        const int32_t g = section.globalPointCount;
        hair.SetStrandCount(g > 0 ? hair.GetVertexCount() / g : hair.GetStrandCount());
    }
    const int32_t strands = hair.GetStrandCount();
    const auto fits = [strands](size_t count) { return static_cast<int32_t>(count) == strands; };
    if (!section.transforms.empty() && hair.UsesPerStrandTransformations() &&
        (!fits(section.transforms.size()) || !hair.SetStrandToObjectTransforms(0, strands, section.transforms.data())))
        return false;
    if (!section.surface.empty() && hair.HasSurfaceDependency() &&
        (!fits(section.surface.size()) || !hair.SetSurfaceDependencies(0, strands, section.surface.data())))
        return false;
    if (!section.guideDependencies.empty() && hair.HasGuideDependency() &&
        (section.guideDependencies.size() > static_cast<size_t>(strands) ||
         !hair.SetGuideDependencies(0, static_cast<int32_t>(section.guideDependencies.size()), section.guideDependencies.data())))
        return false;
    if (!section.guideOffsets.empty() && !section.guideEntries.empty() && hair.HasGuideDependency() &&
        (!fits(section.guideOffsets.size()) ||
         !hair.SetVariableGuideDependencies(0, strands, {section.guideOffsets.data(), static_cast<int32_t>(section.guideEntries.size()),
                                                         section.guideEntries.data()})))
        return false;
    for (int kind = 0; kind < 2; ++kind) {
        const BakedDataType type = kind == 0 ? BakedDataType::PerStrand : BakedDataType::PerVertex;
        const std::vector<StrandChannelName>& names = section.channelNames[kind];
        const int32_t count = static_cast<int32_t>(names.size());
        if (count == 0)
            continue;
        hair.SetStrandChannelCount(type, count);
        if (hair.GetStrandChannelCount(type) != count)
            return false;
        hair.SetStrandChannelNames(type, 0, count, names.data());
        const int32_t elements = kind == 0 ? strands : hair.GetVertexCount();
        const std::vector<float>& data = section.channelData[kind];
        if (!section.hasChannelData[kind])
            continue;
        if (data.size() != static_cast<size_t>(count) * static_cast<size_t>(elements))
            return false;
        for (int32_t c = 0; c < count && elements > 0; ++c)
            if (!hair.SetStrandChannelData(type, c, 0, elements, data.data() + static_cast<size_t>(c) * static_cast<size_t>(elements)))
                return false;
    }
    if (section.hasWidths) {
        hair.SetUsesWidths(!section.widths.empty());
        if (!section.widths.empty() &&
            (section.widths.size() != static_cast<size_t>(hair.GetVertexCount()) ||
             !hair.SetWidths(0, static_cast<int32_t>(section.widths.size()), section.widths.data())))
            return false;
    }
    return true;
}

bool IsAlembicArchivePath(const std::wstring& path) { return Tavrin::Plugins::Kavrilon::AlembicLoader::CanLoadFromFile(path); }

}  // namespace bakedhairobject_detail

using namespace bakedhairobject_detail;

BakedHairObject::BakedHairObject(bool loading) : GroundStrandsBase<HairObject>(BakedHairGroundingIds)
{
    BakedHairBlockDescription();
    if (ClassDescriptor* desc = TableDescriptor(BakedHairObjectRow))
        desc->MakeAutoParamBlocks(this);
    InitializeGrounding(loading);
    PrepareGroundedHair(groundingSurfaceHair);
}

BakedHairObject::~BakedHairObject() = default;

BakedHairObject* CreateBakedHairObject()
{
    ClassDesc* desc = TableDescriptor(BakedHairObjectRow);
    return desc ? static_cast<BakedHairObject*>(static_cast<Object*>(desc->Create(FALSE))) : nullptr;
}

ClassDesc* BakedHairObject::MixinOwner() { return TableDescriptor(BakedHairObjectRow); }

void BakedHairObject::GetClassName(MSTR& name, bool) const { name = GetString(64); }

void BakedHairObject::InitNodeName(MSTR& name) { name = GetString(64); }

bool BakedHairObject::IsSubClassOf(Class_ID classID) { return classID == BakedHairObjectClassId || classID == HairObjectClassId; }

CreateMouseCallBack* BakedHairObject::GetCreateMouseCallBack()
{
    class Dummy : public CreateMouseCallBack {
    public:
        int proc(ViewExp*, int, int, int, IPoint2, Matrix3&) override { return 1; }
    };
    static Dummy callback;
    return &callback;
}

void BakedHairObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    if (ClassDescriptor* desc = TableDescriptor(BakedHairObjectRow))
        desc->BeginEditParams(ip, this, flags, prev);
}

void BakedHairObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    if (ClassDescriptor* desc = TableDescriptor(BakedHairObjectRow))
        desc->EndEditParams(ip, this, flags, next);
}

int BakedHairObject::RenderBegin(TimeValue t, ULONG flags)
{
    const int result = GroundStrandsBase<HairObject>::RenderBegin(t, flags);
    NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    return result;
}

int BakedHairObject::RenderEnd(TimeValue t)
{
    const int result = GroundStrandsBase<HairObject>::RenderEnd(t);
    NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
    return result;
}

RefResult BakedHairObject::NotifyRefChanged(const Interval& changeInterval, RefTargetHandle target, PartID& part,
                                            RefMessage message, bool propagate)
{
    if (parameterBlock && target == parameterBlock && message == REFMSG_CHANGE) {
        const ParamID changed = parameterBlock->LastNotifyParamID();
        switch (changed) {
        case Parameter_DistrObj:
        case Parameter_DisplayFraction:
            isHairUpToDate = false;
            break;
        case Parameter_SetPositions:
        case Parameter_SetRotations:
        case Parameter_Detached:
        case Parameter_PositionBlendCurveData:
            isHairUpToDate = false;
            isGroundingApplied = false;
            break;
        case Parameter_ThicknessMap:
        case Parameter_ThicknessMapGroups:
            // A map set or edited in the scene reaches the render records now, not at the next load.
            SyncThicknessMaps(GetCOREInterface()->GetTime());
            break;
        default:
            if (changed >= Parameter_SourceFilePath1 && changed < Parameter_SourceFilePath1 + SourceFileCount) {
                areFilesLoaded = false;
                isHairUpToDate = false;
                isGroundingApplied = false;
            }
            break;
        }
    }
    return GroundStrandsBase<HairObject>::NotifyRefChanged(changeInterval, target, part, message, propagate);
}

bool BakedHairObject::IsDetached()
{
    return !parameterBlock || parameterBlock->GetInt(Parameter_Detached, 0) == 1;
}

Hair& BakedHairObject::SourceHair() { return IsDetached() ? storedHair : groundedHair; }

Hair* BakedHairObject::GetHair(bool update)
{
    if (std::string failed; !LoadHairFromFiles(&failed))
        TAVRIN_LOG_ERROR("Cannot load baked hair from file(s): '{}'", failed);
    if (!isGroundingApplied) {
        if (IsDetached()) {
            storedHair.SetDistributionMesh(static_cast<Mesh*>(nullptr));
            storedHair.UpdateStrandTransformations(0, -1);
        } else {
            groundedHair.AssignFrom(storedHair);
            ApplyGrounding(storedHair, groundingSurfaceHair, groundedHair, GetUpdateTime(), true);
        }
        isGroundingApplied = true;
    }
    if (IsRendering())
        return &SourceHair();
    return HairObject::GetHair(update);
}

void BakedHairObject::UpdateHair(TimeValue t)
{
    if (isHairUpToDate)
        return;
    Hair& display = *hair;
    display.AssignFrom(Hair());
    float fraction = 0.1f;
    Interval ignored = FOREVER;
    if (parameterBlock)
        parameterBlock->GetValue(Parameter_DisplayFraction, t, fraction, ignored);
    SourceHair().GetSubset(display, fraction);
    isHairUpToDate = true;
    UpdateHairStatusText(nullptr);
}

void BakedHairObject::SetHair(Hair& source)
{
    storedHair.AssignFrom(source);
    storedHair.SetGuides(nullptr);
    storedHair.SetDistributionMesh(static_cast<Mesh*>(nullptr));
    isHairUpToDate = false;
    isGroundingApplied = false;
}

bool BakedHairObject::LoadHairFromFiles(std::string* failed)
{
    if (areFilesLoaded || !parameterBlock)
        return true;
    areFilesLoaded = true;
    int loaded = 0;
    bool ok = true;
    for (int i = 0; i < SourceFileCount && ok; ++i) {
        const MCHAR* text = parameterBlock->GetStr(static_cast<ParamID>(Parameter_SourceFilePath1 + i), 0);
        if (!text || !*text)
            continue;
        const std::wstring path = Utf8ToUtf16(text);
        Hair file;
        int32_t samples = 0;
        if (!IsAlembicArchivePath(path) || !Tavrin::Plugins::Kavrilon::LoadHairFromAlembicFile(file, path, {}, &samples)) {
            if (failed)
                *failed = text;
            ok = false;
            break;
        }
        // This object holds one shape; an animated archive would otherwise stand still without a word.
        if (samples > 1)
            TAVRIN_LOG_WARNING("Kv Baked Hair shows the first of the {} samples of the animated archive '{}'; Kv Strand "
                               "Animation plays it",
                               samples, text);
        if (loaded == 0)
            storedHair.AssignFrom(file);
        else
            storedHair.AppendHair(file, loaded - 1);
        ++loaded;
    }
    // Files merged before a failure stay, so what is shown must follow them too.
    if (loaded > 0 || ok) {
        isHairUpToDate = false;
        isGroundingApplied = false;
        InvalidateViewportMesh();
        InvalidateMeshCache(true);
    }
    return ok;
}

ObjectState BakedHairObject::Eval(TimeValue t)
{
    // A surface that moves on needs the grounding applied again.
    if (!IsDetached() && grounding.surfaceMeshValid && !grounding.surfaceMeshValidity.InInterval(t)) {
        grounding.surfaceMeshValid = false;
        isGroundingApplied = false;
        isHairUpToDate = false;
    }
    if (!isHairUpToDate) {
        InvalidateViewportMesh();
        InvalidateMeshCache(true);
    }
    UpdateRootData(t);
    // The modifiers above copy the hair this object holds: its files are read and its strands
    // brought up to date first, also without a distribution surface.
    GetHair(true);
    return ObjectState(this);
}

void BakedHairObject::UpdateRootData(TimeValue t)
{
    TAVRIN_CHECK_LOGIC(parameterBlock != nullptr);
    Interval valid = FOREVER;
    INode* node = parameterBlock->GetINode(Parameter_DistrObj, t);
    if (!node)
        return;
    const ObjectState os = node->EvalWorldState(t, TRUE);
    ConvertObjectGuard tri(os.obj, t, triObjectClassID);
    if (!tri.Get())
        return;
    valid &= os.obj->ObjectValidity(t);
    surfaceMesh = static_cast<TriObject*>(tri.Get())->GetMesh();
    Hair* h = GetHair(true);
    const bool topology = parameterBlock->GetInt(Parameter_TopoOrient, t) == 1;
    h->SetTopologyOrientationFlag(topology);
    storedHair.SetTopologyOrientationFlag(topology);
    h->SetDistributionMesh(&surfaceMesh);
    h->UpdateStrandTransformations(0, -1);
    for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM})
        validity.Set(channel, valid);
}

void BakedHairObject::SyncTexmapsAndUpdate()
{
    if (!TAVRIN_CHECK(parameterBlock != nullptr))
        return;
    const TimeValue now = GetCOREInterface()->GetTime();
    SyncThicknessMaps(now);
    InvalidateViewportMesh();
    UpdateHair(now);
}

void BakedHairObject::SyncThicknessMaps(TimeValue t)
{
    // Updating a map may tell its dependents, this block among them.
    if (!parameterBlock || syncingThicknessMaps)
        return;
    syncingThicknessMaps = true;
    Interval valid = FOREVER;
    UpdateTexmaps(valid, t, static_cast<Texmap*>(parameterBlock->GetReferenceTarget(Parameter_ThicknessMap, t)));
    for (size_t i = 0; i < groupRenderingProperties.size() && static_cast<int>(i) < parameterBlock->Count(Parameter_ThicknessMapGroups); ++i)
        UpdateTexmaps(valid, t, static_cast<Texmap*>(parameterBlock->GetReferenceTarget(Parameter_ThicknessMapGroups, t, static_cast<int>(i))));
    HandThicknessMapsToRecords(t);
    syncingThicknessMaps = false;
}

void BakedHairObject::HandThicknessMapsToRecords(TimeValue t)
{
    if (!parameterBlock)
        return;
    for (auto& view : thicknessMaps)
        retiredThicknessMaps.push_back(std::move(view));
    thicknessMaps.clear();
    const auto hand = [&](KavrRenderData& record, Texmap* map) {
        if (!map) {
            record.SetThicknessMap(nullptr);
            return;
        }
        // The renderer passes the coordinates of the channel the record names.
        thicknessMaps.push_back(std::make_unique<HostTextureMap>(map, -1));
        record.SetThicknessMap(thicknessMaps.back().get());
    };
    hand(defaultRenderingProperties, static_cast<Texmap*>(parameterBlock->GetReferenceTarget(Parameter_ThicknessMap, t)));
    const int groups = parameterBlock->Count(Parameter_ThicknessMapGroups);
    for (size_t i = 0; i < groupRenderingProperties.size() && static_cast<int>(i) < groups; ++i)
        hand(groupRenderingProperties[i],
             static_cast<Texmap*>(parameterBlock->GetReferenceTarget(Parameter_ThicknessMapGroups, t, static_cast<int>(i))));
}

void BakedHairObject::UpdateHairStatusText(HWND window)
{
    if (!TAVRIN_CHECK(parameterBlock != nullptr))
        return;
    viewportCount = hair->GetStrandCount();
    renderCount = SourceHair().GetStrandCount();
    if (!window)
        if (IParamMap2* map = parameterBlock->GetMap(0))
            window = map->GetHWnd();
    if (!window)
        return;
    SetDlgItemTextW(window, 1059, std::to_wstring(viewportCount).c_str());
    SetDlgItemTextW(window, 1060, std::to_wstring(renderCount).c_str());
}

void BakedHairObject::ReloadFromFiles()
{
    areFilesLoaded = false;
    NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
}

void BakedHairObject::BrowseSourceFile(int index)
{
    if (index < 0 || index >= SourceFileCount || !parameterBlock)
        return;
    wchar_t path[4096] = {};
    const std::wstring title = Utf8ToUtf16(GetString(947));
    static const wchar_t filter[] = L"Alembic Files (*.abc)\0*.abc\0\0";
    OPENFILENAMEW request;
    request.hwndOwner = GetCOREInterface()->GetMAXHWnd();
    request.lpstrFilter = filter;
    request.lpstrFile = path;
    request.nMaxFile = static_cast<DWORD>(std::size(path));
    request.lpstrTitle = title.c_str();
    request.Flags = OFN_FILEMUSTEXIST;
    if (GetOpenFileNameW(&request))
        parameterBlock->SetValue(static_cast<ParamID>(Parameter_SourceFilePath1 + index), 0, Utf16ToUtf8(path).c_str());
}

void BakedHairObject::DistributionObjectPicked(INode* picked, TimeValue t)
{
    INode* own = FindDependentNode(this);
    TAVRIN_CHECK_LOGIC(own != nullptr);
    if (own != picked) {
        own->SetNodeTM(t, picked->GetObjectTM(t));
        picked->AttachChild(own, 1);
    }
    const ObjectState os = picked->EvalWorldState(t, TRUE);
    ConvertObjectGuard tri(os.obj, t, triObjectClassID);
    if (!tri.Get())
        return;
    surfaceMesh = static_cast<TriObject*>(tri.Get())->GetMesh();
    grounding.surfaceMeshValid = false;
    Hair* h = GetHair(true);
    h->SetDistributionMesh(&surfaceMesh);
    h->UpdateStrandTransformations(0, -1);
}

void BakedHairObject::CopyRecordsFrom(const BakedHairObject& from)
{
    defaultRenderingProperties = from.defaultRenderingProperties;
    groupRenderingProperties = from.groupRenderingProperties;
    // The clone gets curves of its own: the original frees its curves with itself.
    std::map<const CurveDiagramData*, const CurveDiagramData*> copies;
    for (const auto& curve : from.curves) {
        curves.push_back(std::make_unique<CurveDiagramData>(*curve));
        copies[curve.get()] = curves.back().get();
    }
    // And views of the thickness maps of its own.
    std::map<const Tavrin::Plugins::IHostTextureMap*, const Tavrin::Plugins::IHostTextureMap*> maps;
    for (const auto& map : from.thicknessMaps) {
        thicknessMaps.push_back(std::make_unique<HostTextureMap>(*map));
        maps[map.get()] = thicknessMaps.back().get();
    }
    const auto repoint = [&copies, &maps](KavrRenderData& record) {
        if (auto found = copies.find(record.GetThicknessCurve()); found != copies.end())
            record.SetThicknessCurve(found->second);
        if (auto found = maps.find(record.GetThicknessMap()); found != maps.end())
            record.SetThicknessMap(found->second);
    };
    repoint(defaultRenderingProperties);
    for (KavrRenderData& record : groupRenderingProperties)
        repoint(record);
}

ReferenceTarget* BakedHairObject::Clone(RemapDir& remap)
{
    BakedHairObject* copy = CreateBakedHairObject();
    if (!copy)
        return nullptr;
    copy->surfaceMesh = surfaceMesh;
    // Every hair and the grounding come along, so a clone without source files keeps its strands.
    copy->storedHair.AssignFrom(storedHair);
    copy->groundedHair.AssignFrom(groundedHair);
    copy->groundingSurfaceHair.AssignFrom(groundingSurfaceHair);
    copy->hair->AssignFrom(*hair);
    // Copied strands grounded on this object's mesh would still read it, and it goes with this object.
    for (Hair* copied : {&copy->storedHair, &copy->groundedHair, &copy->groundingSurfaceHair, copy->hair.get()})
        if (copied->GetDistributionHostMesh() == &surfaceMesh)
            copied->SetDistributionMesh(&copy->surfaceMesh);
    copy->grounding.grounder.AssignValues(grounding.grounder);
    copy->grounding.groundingDataLoaded = grounding.groundingDataLoaded;
    copy->grounding.surfaceDependenciesApplied = grounding.surfaceDependenciesApplied;
    copy->areFilesLoaded = areFilesLoaded;
    copy->CopyRecordsFrom(*this);
    copy->distributionMesh = distributionMesh;
    BaseClone(this, copy, remap);
    return copy;
}

IOResult BakedHairObject::Save(ISave* save)
{
    bool anyPath = false;
    for (int i = 0; i < SourceFileCount && parameterBlock; ++i)
        if (const MCHAR* path = parameterBlock->GetStr(static_cast<ParamID>(Parameter_SourceFilePath1 + i), 0); path && *path)
            anyPath = true;
    const Hair& h = storedHair;
    const int32_t strands = h.GetStrandCount();
    const int32_t vertices = h.GetVertexCount();
    const uint32_t none = 0;
    bool ok = true;
    // With a source file the strands come back from the archives; the records are always kept.
    if (!anyPath) {
        ok = ok && WriteChunk(save, HairChunk::Flags, [&] { return WriteValue(save, none) && WriteValue(save, FlagsOf(h)); });
        ok = ok && WriteChunk(save, HairChunk::GlobalPointCount,
                              [&] { return WriteValue(save, int32_t(0)) && WriteValue(save, h.GetGlobalStrandPointCount()); });
        ok = ok && WriteChunk(save, HairChunk::Topology, [&] {
            std::vector<StrandTopology> topology(h.UsesStrandTopology() ? static_cast<size_t>(strands) : 0);
            if (!topology.empty() && !h.GetStrandTopologies(0, strands, topology.data()))
                return false;
            return WriteValue(save, none) && WriteValue(save, static_cast<uint32_t>(topology.size())) && WriteArray(save, topology);
        });
        ok = ok && WriteChunk(save, HairChunk::Transforms, [&] {
            const std::vector<Matrix34> transforms = StoredTransformsOf(h);
            return WriteValue(save, none) && WriteValue(save, static_cast<uint32_t>(transforms.size())) &&
                   WriteTransforms(save, transforms);
        });
        ok = ok && WriteChunk(save, HairChunk::SurfaceDependencies, [&] {
            const std::vector<MeshSurfacePosition> positions = StoredSurfaceDependenciesOf(h);
            return WriteValue(save, none) && WriteSurfaceDependencies(save, positions);
        });
        ok = ok && WriteChunk(save, HairChunk::VariableGuideDependencies, [&] { return WriteVariableGuideDependencies(save, h); });
        ok = ok && WriteChunk(save, HairChunk::Vertices, [&] {
            std::vector<Vector3> points(static_cast<size_t>(vertices));
            if (vertices > 0 && !h.GetVertices(0, vertices, points.data(), BakedSpace::Strand))
                return false;
            return WriteValue(save, none) && WriteValue(save, static_cast<uint32_t>(vertices)) && WriteArray(save, points);
        });
    }
    ok = ok && WriteChunk(save, HairChunk::DefaultRenderProperties, [&] { return WriteRenderRecord(save, defaultRenderingProperties); });
    ok = ok && WriteChunk(save, HairChunk::GroupRenderProperties, [&] {
        if (!WriteValue(save, static_cast<uint32_t>(groupRenderingProperties.size())))
            return false;
        for (const KavrRenderData& record : groupRenderingProperties)
            if (!WriteRenderRecord(save, record))
                return false;
        return true;
    });
    if (!anyPath) {
        ok = ok && WriteChunk(save, HairChunk::StrandChannelNames, [&] { return WriteHairChannelNames(save, h, BakedDataType::PerStrand); });
        ok = ok && WriteChunk(save, HairChunk::StrandChannelData, [&] { return WriteHairChannelData(save, h, BakedDataType::PerStrand); });
        ok = ok && WriteChunk(save, HairChunk::VertexChannelNames, [&] { return WriteHairChannelNames(save, h, BakedDataType::PerVertex); });
        ok = ok && WriteChunk(save, HairChunk::VertexChannelData, [&] { return WriteHairChannelData(save, h, BakedDataType::PerVertex); });
        ok = ok && WriteChunk(save, HairChunk::Widths, [&] {
            std::vector<float> widths(h.HasWidths() ? static_cast<size_t>(vertices) : 0);
            if (!widths.empty() && !h.GetWidths(0, vertices, widths.data()))
                return false;
            return WriteValue(save, static_cast<uint32_t>(widths.size())) && WriteArray(save, widths);
        });
    }
    return ok ? IO_OK : IO_ERROR;
}

IOResult BakedHairObject::Load(ILoad* load)
{
    RegisterPostLoadCallback(load);
    load->RegisterPostLoadCallback(
        new LambdaPostLoadCallback<BakedHairObject>(this, [](BakedHairObject* object) { object->SyncTexmapsAndUpdate(); }));
    StoredHairSection section;
    bool anyStrandChunk = false;
    KavrRenderData defaultRecord = defaultRenderingProperties;
    std::vector<KavrRenderData> groupRecords = groupRenderingProperties;
    std::vector<std::unique_ptr<CurveDiagramData>> loadedCurves;
    IOResult result;
    while ((result = load->OpenChunk()) == IO_OK) {
        bool ok = true;
        const USHORT id = load->CurChunkID();
        switch (id) {
        case HairChunk::Flags: {
            uint32_t display = 0;
            ok = ReadValue(load, display) && ReadValue(load, section.flags);
            section.hasFlags = ok;
            break;
        }
        case HairChunk::GlobalPointCount: {
            int32_t display = 0;
            ok = ReadValue(load, display) && ReadValue(load, section.globalPointCount);
            break;
        }
        case HairChunk::Topology: {
            uint32_t m = 0;
            ok = SkipDisplayHairSection(load, sizeof(StrandTopology)) && ReadValue(load, m) && ReadArray(load, m, section.topology);
            break;
        }
        case HairChunk::Transforms: {
            uint32_t k = 0;
            ok = SkipDisplayHairSection(load, 52) && ReadValue(load, k) && ReadTransforms(load, k, section.transforms);
            break;
        }
        case HairChunk::SurfaceDependencies:
            ok = SkipDisplayHairSection(load, 20) && ReadSurfaceDependencies(load, section.surface);
            break;
        case HairChunk::GuideDependencies: {
            uint32_t n = 0;
            ok = SkipDisplayHairSection(load, sizeof(GuideDependency)) && ReadValue(load, n) &&
                 ReadArray(load, n, section.guideDependencies);
            break;
        }
        case HairChunk::VariableGuideDependencies: {
            uint32_t o = 0, e = 0;
            ok = ReadValue(load, o) && ReadValue(load, e) && ReadArray(load, o, section.guideOffsets) &&
                 ReadArray(load, e, section.guideEntries);
            break;
        }
        case HairChunk::Vertices: {
            uint32_t n = 0;
            ok = SkipDisplayHairSection(load, sizeof(Vector3)) && ReadValue(load, n) && ReadArray(load, n, section.vertices);
            break;
        }
        case HairChunk::DefaultRenderProperties:
            ok = ReadRenderRecord(load, defaultRecord, loadedCurves);
            break;
        case HairChunk::GroupRenderProperties: {
            uint32_t g = 0;
            // A record takes at least 26 bytes.
            ok = ReadValue(load, g) && g <= load->CurChunkRemaining() / 26;
            if (ok) {
                groupRecords.assign(g, KavrRenderData());
                for (uint32_t i = 0; ok && i < g; ++i)
                    ok = ReadRenderRecord(load, groupRecords[i], loadedCurves);
            }
            break;
        }
        case HairChunk::StrandChannelNames:
        case HairChunk::VertexChannelNames:
            ok = ReadHairChannelNames(load, section.channelNames[id == HairChunk::StrandChannelNames ? 0 : 1]);
            break;
        case HairChunk::StrandChannelData:
        case HairChunk::VertexChannelData: {
            const int kind = id == HairChunk::StrandChannelData ? 0 : 1;
            uint32_t total = 0;
            ok = ReadValue(load, total) && ReadArray(load, total, section.channelData[kind]);
            section.hasChannelData[kind] = ok;
            break;
        }
        case HairChunk::Widths: {
            uint32_t w = 0;
            ok = ReadValue(load, w) && ReadArray(load, w, section.widths);
            section.hasWidths = ok;
            break;
        }
        default:
            break;
        }
        anyStrandChunk = anyStrandChunk || (id != HairChunk::DefaultRenderProperties && id != HairChunk::GroupRenderProperties &&
                                            id >= HairChunk::Flags && id <= HairChunk::VariableGuideDependencies);
        const IOResult closed = load->CloseChunk();
        if (!ok || closed != IO_OK)
            return IO_ERROR;
    }
    if (result != IO_END)
        return result;
    if (anyStrandChunk) {
        Hair loaded;
        if (!ApplyStoredHairSection(section, loaded))
            return IO_ERROR;
        storedHair.AssignFrom(loaded);
    }
    defaultRenderingProperties = defaultRecord;
    groupRenderingProperties = std::move(groupRecords);
    for (auto& curve : loadedCurves)
        curves.push_back(std::move(curve));
    isHairUpToDate = false;
    isGroundingApplied = false;
    return IO_OK;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

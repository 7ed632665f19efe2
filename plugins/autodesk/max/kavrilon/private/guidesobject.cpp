#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/primitives.h"
#include "platform/max/maxscript/values.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/publishedinterfaces.h"
#include "plugins/autodesk/max/kavrilon/private/hairfpinterface.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/strandsaccess.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

constexpr int GuidesObjectRow = 41;
constexpr int PickEpsilon = 4;  // pixels

Point3 ToPoint(const Vector3& v) { return Point3(v.x(), v.y(), v.z()); }

const Point3& Origin()
{
    static const Point3 origin(0.0f, 0.0f, 0.0f);
    return origin;
}

// The selected strand ids of the guides, as a set.
std::unordered_set<int32_t> SelectedIds(const Guides& guides)
{
    const int32_t count = guides.GetSelectedStrandIdCount();
    std::vector<int32_t> ids(static_cast<size_t>(count));
    if (count > 0)
        guides.GetSelectedStrandIds(0, count, ids.data());
    return {ids.begin(), ids.end()};
}

}  // namespace

// ---- the scripting mix-in ----

FPInterfaceDesc* GuidesObjectFPInterface::GetDescByID(Interface_ID id) { return PublishedDescriptionOf(MixinOwner(), id); }

FPStatus GuidesObjectFPInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*)
{
    if (fid != 0)
        return FPS_NO_SUCH_FUNCTION;
    result = FPValue(static_cast<FPInterface*>(ScriptedGuides()));
    return FPS_OK;
}

ClassDesc* GuidesObject::MixinOwner() { return TableDescriptor(GuidesObjectRow); }

GuidesFPInterfaceWrapper* GuidesObject::ScriptedGuides() { return guides.GetGuidesFPInterface(); }

// ---- construction and update ----

GuidesObject::GuidesObject() = default;

GuidesObject::~GuidesObject() { guides.FreeChannels(AllChannels & ~GetChannelLocks()); }

GuidesObject* CreateGuidesObject()
{
    ClassDesc* desc = TableDescriptor(GuidesObjectRow);
    return desc ? static_cast<GuidesObject*>(static_cast<Object*>(desc->Create(FALSE))) : nullptr;
}

void GuidesObject::GetClassName(MSTR& name, bool) const { name = "GuidesObject"; }

bool GuidesObject::IsSubClassOf(Class_ID classID) { return classID == GuidesObjectClassId || classID == ClassID(); }

void GuidesObject::UpdateGuidesOnce(TimeValue t, Interval& valid, INode* node)
{
    if (isGuidesUpdated)
        return;
    UpdateGuides(t, valid, node);
    isGuidesUpdated = true;
}

Hair* GuidesObject::GetGuides(int guideLevel) const
{
    const Hair* level = &guides;
    for (int i = 0; i < guideLevel; ++i) {
        const std::shared_ptr<Hair>& below = level->GetGuides();
        if (!below) {
            TAVRIN_LOG_ERROR("Specified guide level is too deep");
            break;
        }
        level = below.get();
    }
    return const_cast<Hair*>(level);
}

Hair* GuidesObject::GetGuides(int guideLevel)
{
    Interval valid = NEVER;
    UpdateGuidesOnce(GetCOREInterface()->GetTime(), valid, FindDependentNode(this));
    return static_cast<const GuidesObject*>(this)->GetGuides(guideLevel);
}

ObjectState GuidesObject::Eval(TimeValue t)
{
    Interval valid = NEVER;
    UpdateGuidesOnce(t, valid, nullptr);
    return ObjectState(this);
}

void* GuidesObject::GetInterface(ULONG id)
{
    switch (id) {
    case LegacyMaxHairInterfaceId:
        return static_cast<IHair3Max__deprecated*>(&guides);
    case LegacyRenderingPropertiesContainerInterfaceId:
        return static_cast<ILegacyHairRenderingPropertiesContainer*>(this);
    case MaxHairInterfaceId:
        return static_cast<Hair*>(&guides);
    case RenderingPropertiesContainerInterfaceId:
        return static_cast<IHairRenderingPropertiesContainer*>(this);
    case HairInterfaceId:
        return static_cast<IHair*>(&guides);
    case MaxGuidesInterfaceId:
        // The legacy guides view is the container itself.
        return &guides;
    case GuidesInterfaceId:
        return static_cast<Tavrin::Plugins::Kavrilon::IGuides2*>(&guides);
    default:
        return StrandsObject::GetInterface(id);
    }
}

BaseInterface* GuidesObject::GetInterface(Interface_ID id)
{
    if (id == GuidesObjectInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(this));
    return StrandsObject::GetInterface(id);
}

// ---- legacy strand access ----

int GuidesObject::GetVertexStrandIndex(int vertex, int)
{
    Hair* level = GetGuides(0);
    return vertex >= 0 && vertex < level->GetVertexCount() ? level->GetVertexStrandIndex(vertex) : -1;
}

int GuidesObject::VertId(int strand, int)
{
    Hair* level = GetGuides(0);
    if (level->UsesStrandTopology()) {
        int32_t first = 0;
        return level->GetStrandFirstVertexIndices(strand, 1, &first) ? first : 0;
    }
    const int32_t global = level->GetGlobalStrandPointCount();
    return global > 0 ? strand * global : 0;
}

int GuidesObject::SetRootTM(int strand, const Matrix3& tm, int)
{
    WriteRootTransform(guides, strand, tm);
    return 1;
}

void GuidesObject::UpdateBoundingBox(int) { guides.UpdateBoundingBox(); }

int GuidesObject::NumSelected(int guideLevel)
{
    Guides* level = GetGuides(guideLevel)->GetGuidesInterface();
    TAVRIN_CHECK_LOGIC(level != nullptr, "Assert failed");
    if (level->displayMode == 0)
        return 0;
    const BitArray& bits = level->GetStrandSelection();
    return bits.NumberSet();
}

bool GuidesObject::StrandSel(int strand, int guideLevel)
{
    Guides* level = GetGuides(guideLevel)->GetGuidesInterface();
    TAVRIN_CHECK_LOGIC(level != nullptr, "Assert failed");
    const BitArray& bits = level->GetStrandSelection();
    TAVRIN_CHECK_LOGIC(strand >= 0 && strand < bits.GetSize(), "Assert failed");
    return bits[strand] != 0;
}

void GuidesObject::GetRootUVWs(Tab<Point3>& out, int guideLevel) { ReadRootTextureCoordinates(*GetGuides(guideLevel), out); }

Point3 GuidesObject::GetPointUVW(int strand, int point, int guideLevel)
{
    return ReadPointTextureCoordinate(*GetGuides(guideLevel), strand, point);
}

bool GuidesObject::HasGuides(int) { return guides.GetGuides() != nullptr; }

int GuidesObject::NumGuideLevels(int) { return CountGuideLevels(guides); }

int GuidesObject::GetGuideDepCSR(int strand, int i, int guideLevel)
{
    return ReadGuideDependency(*GetGuides(guideLevel), strand, i).first;
}

float GuidesObject::GetGuideDepDSR(int strand, int i, int guideLevel)
{
    return ReadGuideDependency(*GetGuides(guideLevel), strand, i).second;
}

int GuidesObject::GetRootGID(int strand, int) { return ReadStrandGroup(guides, strand); }

bool GuidesObject::SetRootGID(int strand, int group, int) { return WriteStrandGroup(guides, strand, group); }

bool GuidesObject::HasRootTM(int guideLevel) { return HoldsRootTransforms(*GetGuides(guideLevel)); }

int GuidesObject::NumChannels(int type, int guideLevel)
{
    Hair* level = GetGuides(guideLevel);
    switch (type) {
    case 0:
        return level->GetStrandChannelCount(IHair::StrandDataType::PerStrand);
    case 1:
        return level->GetStrandChannelCount(IHair::StrandDataType::PerVertex);
    case 2:
        return distributionMesh ? distributionMesh->getNumMaps() : 0;
    default:
        return 0;
    }
}

const wchar_t* GuidesObject::ChannelName(int type, int index, int guideLevel)
{
    if (type < 0 || type > 2)
        return nullptr;
    if (type == 2)
        return MapChannelName(distributionMesh, index);
    Hair* level = GetGuides(guideLevel);
    StrandChannelName name;
    if (!level->GetStrandChannelNames(type == 0 ? IHair::StrandDataType::PerStrand : IHair::StrandDataType::PerVertex, index, 1,
                                      &name))
        return nullptr;
    return SharedChannelName(name.name);
}

float GuidesObject::GetPointData(int type, int channel, int strand, int point, int guideLevel)
{
    Hair* level = GetGuides(guideLevel);
    if (strand < 0 || strand >= level->GetStrandCount()) {
        TAVRIN_LOG_ERROR("GuidesObject::GetPointData() Root index is invalid.");
        return 0.0f;
    }
    float value = 0.0f;
    switch (type) {
    case 0:
        level->GetStrandChannelData(IHair::StrandDataType::PerStrand, channel, strand, 1, &value);
        return value;
    case 1:
        level->GetStrandChannelData(IHair::StrandDataType::PerVertex, channel, VertId(strand, guideLevel) + point, 1, &value);
        return value;
    case 2:
        return MapChannelValueAt(distributionMesh, *level, channel, strand, point);
    default:
        return 0.0f;
    }
}

// ---- display ----

int GuidesObject::Display(TimeValue t, INode* node, ViewExp* vpt, int)
{
    Interval valid = NEVER;
    UpdateGuidesOnce(t, valid, node);
    if (!vpt || !node)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    gw->setTransform(node->GetObjectTM(t));
    SetStrandColors(gw, node);
    const Matrix3 view = vpt->GetAffineTM();
    guides.DisplayStrands(*gw, &view);
    return 0;
}

int GuidesObject::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt)
{
    if (!vpt || !node)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    HitRegion region;
    MakeHitRegion(region, type, crossing, PickEpsilon, p);
    gw->setTransform(node->GetObjectTM(t));
    Interval valid = NEVER;
    UpdateGuidesOnce(t, valid, node);
    return guides.HitTestStrands(*gw, region, (flags & HIT_ABORTONHIT) != 0) ? 1 : 0;
}

void GuidesObject::GetDeformBBox(TimeValue, Box3& box, Matrix3* tm, BOOL)
{
    box.Init();
    if (guides.GetVertexCount() == 0)
        return;
    box = ToHostBox(guides.Hair::GetBoundingBox());
    if (tm)
        box = box * *tm;
}

void GuidesObject::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) { GetDeformBBox(t, box, nullptr, FALSE); }

void GuidesObject::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) { WorldBoxOf(t, node, vpt, box); }

// ---- deformation ----

int GuidesObject::StrandOfVertex(int vertex)
{
    if (vertex < 0 || vertex >= guides.GetVertexCount())
        return -1;
    return guides.GetVertexStrandIndex(vertex);
}

Point3 GuidesObject::GetPoint(int i)
{
    Vector3 p(0.0f);
    if (!guides.GetVertices(i, 1, &p, IHair::CoordinateSpace::Object))
        return Origin();
    return ToPoint(p);
}

void GuidesObject::SetPoint(int i, const Point3& p)
{
    const Vector3 v(p.x, p.y, p.z);
    guides.SetVertices(i, 1, &v, IHair::CoordinateSpace::Object);
}

BOOL GuidesObject::IsPointSelected(int i)
{
    if (guides.GetSelectedStrandIdCount() == 0)
        return TRUE;
    const BitArray& bits = guides.GetStrandSelection();
    const int strand = StrandOfVertex(i);
    return strand >= 0 && strand < bits.GetSize() && bits[strand] ? TRUE : FALSE;
}

float GuidesObject::PointSelection(int i)
{
    if (guides.GetSelectedStrandIdCount() == 0)
        return 1.0f;
    const int strand = StrandOfVertex(i);
    return strand >= 0 && strand < guides.GetStrandCount() && guides.RootDataCount() > 0 ? guides.GetRootData(0, strand) : 0.0f;
}

int GuidesObject::PolygonCount(TimeValue, int& numFaces, int& numVerts)
{
    numFaces = guides.GetStrandCount();
    numVerts = guides.GetVertexCount();
    return 1;
}

void GuidesObject::Deform(Deformer* deformer, int useSel)
{
    if (!deformer)
        return;
    const int32_t strands = guides.GetStrandCount();
    const std::unordered_set<int32_t> selected = SelectedIds(guides);
    const bool bySelection = useSel && !selected.empty();
    std::vector<int32_t> ids;
    if (bySelection && guides.HasStrandIds() && strands > 0) {
        ids.resize(static_cast<size_t>(strands));
        guides.GetStrandIds(0, strands, ids.data());
    }
    std::vector<int32_t> firsts(static_cast<size_t>(strands));
    std::vector<int32_t> counts(static_cast<size_t>(strands));
    if (strands == 0 || !guides.GetStrandFirstVertexIndices(0, strands, firsts.data()) ||
        !guides.GetStrandPointCounts(0, strands, counts.data()))
        return;
    // Strand by strand, so each worker converts its own points with its strand's transform.
    ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t begin, uint32_t end) {
        std::vector<Vector3> points;
        for (uint32_t s = begin; s < end; ++s) {
            if (bySelection && !selected.contains(ids.empty() ? static_cast<int32_t>(s) : ids[s]))
                continue;
            const int32_t count = counts[s];
            points.resize(static_cast<size_t>(count));
            if (count == 0 || !guides.GetStrandPoints(static_cast<int32_t>(s), 0, count, points.data(), IHair::CoordinateSpace::Object))
                continue;
            for (int32_t p = 0; p < count; ++p) {
                Vector3& point = points[static_cast<size_t>(p)];
                const Point3 moved = deformer->Map(firsts[s] + p, Point3(point.x(), point.y(), point.z()));
                point = Vector3(moved.x, moved.y, moved.z);
            }
            guides.SetStrandPoints(static_cast<int32_t>(s), 0, count, points.data(), IHair::CoordinateSpace::Object);
        }
    });
    PointsWereChanged();
}

// ---- conversion ----

int GuidesObject::CanConvertToType(Class_ID id)
{
    if (id == defObjectClassID || id == GuidesObjectClassId || id == splineShapeClassID || id == StrandsInputTypeClassId ||
        id == HairObjectClassId)
        return 1;
    return StrandsObject::CanConvertToType(id);
}

Object* GuidesObject::ConvertToType(TimeValue t, Class_ID id)
{
    if (id == defObjectClassID || id == GuidesObjectClassId || id == StrandsInputTypeClassId)
        return this;
    if (id == HairObjectClassId) {
        HairObject* converted = CreateHairObject();
        if (!converted)
            return nullptr;
        converted->GetHair(true)->DeepCopy(guides, TopologyChannel | GeometryChannel);
        for (int channel : {0, 1, 2, 4, 5, 6})
            converted->SetChannelValidity(channel, ChannelValidity(t, channel));
        return converted;
    }
    if (id == splineShapeClassID) {
        auto* shape = static_cast<SplineShape*>(GetCOREInterface()->CreateInstance(SHAPE_CLASS_ID, splineShapeClassID));
        if (!shape)
            return nullptr;
        shape->shape.NewShape();
        Hair* level = GetGuides(0);
        std::vector<Point3> points;
        for (int strand = 0; strand < level->GetStrandCount(); ++strand) {
            const int count = NumPts(strand, 0);
            if (count < 0)
                continue;
            points.resize(static_cast<size_t>(count));
            if (!ReadStrandPoints(*level, strand, points.data()))
                continue;
            Spline3D* spline = shape->shape.NewSpline();
            for (const Point3& p : points)
                spline->AddKnot(SplineKnot(KTYPE_AUTO, LTYPE_CURVE, p, p, p));
            spline->SetOpen();
            spline->ComputeBezPoints();
        }
        shape->shape.UpdateSels();
        shape->shape.InvalidateGeomCache();
        return shape;
    }
    return StrandsObject::ConvertToType(t, id);
}

Object* GuidesObject::CollapseObject()
{
    auto* baked = static_cast<GuidesObject*>(
        static_cast<Object*>(GetCOREInterface()->CreateInstance(GEOMOBJECT_CLASS_ID, BakedGuidesObjectClassId)));
    TAVRIN_CHECK_LOGIC(baked != nullptr, "Assert failed");
    baked->guides = guides;
    baked->guides.displayFlags = 0;
    baked->guides.SetDistributionMesh(TriangleMeshAccessHandle());
    return baked;
}

// ---- channels ----

void GuidesObject::ShallowCopy(Object* from, ChannelMask channels)
{
    StrandsObject::ShallowCopy(from, channels);
    if (!from || from == this || !from->IsSubClassOf(GuidesObjectClassId))
        return;
    auto* source = static_cast<GuidesObject*>(from);
    guides.ShallowCopyFrom(source->guides, channels);
    CopyStrandsParts(*source, true);
    validity.CopyFrom(source->validity, channels);
}

Object* GuidesObject::MakeShallowCopy(ChannelMask channels)
{
    GuidesObject* copy = CreateGuidesObject();
    if (copy)
        copy->ShallowCopy(this, channels);
    return copy;
}

void GuidesObject::NewAndCopyChannels(ChannelMask channels)
{
    StrandsObject::NewAndCopyChannels(channels);
    if (channels != 0)
        guides.NewAndCopyChannels(channels);
}

void GuidesObject::FreeChannels(ChannelMask channels)
{
    const ChannelMask owned = channels & ~GetChannelLocks();
    StrandsObject::FreeChannels(channels);
    guides.FreeChannels(owned);
}

// ---- lifecycle ----

ReferenceTarget* GuidesObject::Clone(RemapDir& remap)
{
    GuidesObject* copy = CreateGuidesObject();
    if (!copy)
        return nullptr;
    copy->guides = guides;
    copy->defaultRenderingProperties = defaultRenderingProperties;
    if (!groupRenderingProperties.empty())
        copy->groupRenderingProperties = groupRenderingProperties;
    copy->distributionMesh = distributionMesh;
    BaseClone(this, copy, remap);
    return copy;
}



}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

namespace {

using Tavrin::Plugins::Kavrilon::IGuides2;

// The guides a node evaluates to at the current time; a runtime error for any other node.
IGuides2& GuidesOfNode(Value* value, const wchar_t* function)
{
    INode* node = is_node(value) ? value->to_node() : nullptr;
    if (!node)
        throw RuntimeError(std::wstring(function) + L": the first argument must be a scene node");
    const ObjectState os = node->EvalWorldState(GetCOREInterface()->GetTime());
    auto* guides = os.obj ? static_cast<IGuides2*>(os.obj->GetInterface(static_cast<ULONG>(
                                Tavrin::Plugins::Autodesk::Max::Kavrilon::GuidesInterfaceId)))
                          : nullptr;
    if (!guides)
        throw RuntimeError(std::wstring(function) + L": the node does not evaluate to guides");
    return *guides;
}

}  // namespace

def_visible_primitive_args(KvGetStrandChannelCount, "KvGetStrandChannelCount", 2, 2, "node:node perRoot:boolean")
{
    check_arg_count(L"KvGetStrandChannelCount", 2, count);
    IGuides2& guides = GuidesOfNode(arg_list[0], L"KvGetStrandChannelCount");
    const bool perRoot = arg_list[1]->to_bool();
    return Integer::intern(perRoot ? guides.GetRootDataCount() : guides.GetVertexDataChannelCount());
}

def_visible_primitive_args(KvGetStrandChannelName, "KvGetStrandChannelName", 3, 3, "node:node perRoot:boolean index:integer")
{
    check_arg_count(L"KvGetStrandChannelName", 3, count);
    IGuides2& guides = GuidesOfNode(arg_list[0], L"KvGetStrandChannelName");
    const bool perRoot = arg_list[1]->to_bool();
    const int index = arg_list[2]->to_int();
    const int channels = perRoot ? guides.GetRootDataCount() : guides.GetVertexDataChannelCount();
    if (index < 0 || index >= channels)
        throw RuntimeError(L"KvGetStrandChannelName: no channel " + std::to_wstring(index));
    const Tavrin::Kavrilon::StrandChannelName name =
        perRoot ? guides.GetRootDataChannelName(index) : guides.GetVertexDataChannelName(index);
    return new String(std::wstring(name.name, wcsnlen(name.name, Tavrin::Kavrilon::StrandChannelName::MaximumNameLength)));
}

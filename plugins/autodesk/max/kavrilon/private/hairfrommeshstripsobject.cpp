#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/native/polygonmesh.h"
#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairfrommeshstripsobject/hairfrommeshstripsdialogs.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairfrommeshstrips_detail {

using O = HairFromMeshStripsObject;

HairFromMeshStripsObject* StripsObjectOf(ReferenceMaker* owner)
{
    return owner ? dynamic_cast<HairFromMeshStripsObject*>(owner) : nullptr;
}

TimeValue CurrentTime()
{
    Interface* core = GetCOREInterface();
    return core ? core->GetTime() : 0;
}

// A node already listed, or one whose object cannot become a triangle mesh, is refused; so is the
// object's own node, whose evaluation would need its own hair.
class StripNodeValidator : public PBValidator {
public:
    BOOL Validate(PB2Value&) override { return TRUE; }
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int) override
    {
        HairFromMeshStripsObject* object = StripsObjectOf(owner);
        return object && id == O::Parameter_MeshStripObjects && object->CanBeStripNode(static_cast<INode*>(v.r)) ? TRUE
                                                                                                                  : FALSE;
    }
};

// The three selection parameters read and write the selected strips' overrides or the global values.
class SelectionAccessor : public PBAccessor {
public:
    void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t, Interval& valid) override
    {
        if (HairFromMeshStripsObject* object = StripsObjectOf(owner))
            RunHostEntry("Hair Strips selection value", [&] { object->GetSelectionValue(v, id, t, valid); });
    }
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t) override
    {
        if (HairFromMeshStripsObject* object = StripsObjectOf(owner))
            RunHostEntry("Hair Strips selection change", [&] { object->SetSelectionValue(v, id, t); });
    }
};

class StripListAccessor : public PBAccessor {
public:
    void TabChanged(tab_changes code, Tab<PB2Value>*, ReferenceMaker* owner, ParamID, int tabIndex, int count) override
    {
        HairFromMeshStripsObject* object = StripsObjectOf(owner);
        if (!object || (code != tab_delete && code != tab_ref_deleted))
            return;
        RunHostEntry("Hair Strips node list change", [&] { object->OnStripNodesDeleted(tabIndex, count); });
    }
};

StripNodeValidator& StripValidatorInstance()
{
    static StripNodeValidator validator;
    return validator;
}

SelectionAccessor& SelectionAccessorInstance()
{
    static SelectionAccessor accessor;
    return accessor;
}

StripListAccessor& StripListAccessorInstance()
{
    static StripListAccessor accessor;
    return accessor;
}

// The value curve rollout's procedure: the rollout shows the curve and does nothing else.
class PlainMapDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue, IParamMap2*, ParamMapHWND, UINT, UINT_PTR, INT_PTR) override { return 0; }
    void DeleteThis() override {}
};

HairFromMeshStripsObject*& EditedStripsObject()
{
    static HairFromMeshStripsObject* edited = nullptr;
    return edited;
}

template <class T>
bool ReadValue(ILoad* load, T& value)
{
    ULONG read = 0;
    return load->Read(&value, sizeof(T), &read) == IO_OK && read == sizeof(T);
}

template <class T>
bool WriteValue(ISave* save, const T& value)
{
    ULONG written = 0;
    return save->Write(&value, sizeof(T), &written) == IO_OK && written == sizeof(T);
}

// n, then n 16-byte knots; a count beyond the chunk's remaining bytes is a damaged chunk.
bool ReadKnots(ILoad* load, O::Knots& knots)
{
    int32_t n = 0;
    if (!ReadValue(load, n) || n < 0 || static_cast<uint64_t>(n) > load->CurChunkRemaining() / sizeof(CurveDiagramKnot))
        return false;
    knots.resize(static_cast<size_t>(n));
    if (n == 0)
        return true;
    ULONG read = 0;
    const ULONG bytes = static_cast<ULONG>(static_cast<size_t>(n) * sizeof(CurveDiagramKnot));
    return load->Read(knots.data(), bytes, &read) == IO_OK && read == bytes;
}

bool AreKnotsFinite(const O::Knots& knots)
{
    return std::all_of(knots.begin(), knots.end(),
                       [](const CurveDiagramKnot& k) { return std::isfinite(k.position) && std::isfinite(k.value); });
}

bool WriteKnots(ISave* save, const O::Knots& knots)
{
    if (!WriteValue(save, static_cast<int32_t>(knots.size())))
        return false;
    if (knots.empty())
        return true;
    ULONG written = 0;
    const ULONG bytes = static_cast<ULONG>(knots.size() * sizeof(CurveDiagramKnot));
    return save->Write(knots.data(), bytes, &written) == IO_OK && written == bytes;
}

template <class Map, class WriteEntry>
bool SaveOverrideChunks(ISave* save, USHORT id, const Map& map, WriteEntry&& writeEntry)
{
    for (const auto& [key, value] : map) {
        save->BeginChunk(id);
        const bool ok = WriteValue(save, key) && writeEntry(value);
        save->EndChunk();
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace hairfrommeshstrips_detail

using namespace hairfrommeshstrips_detail;

// The strip meshes of one generation, and the conversions that gave them. The generator's input
// list points into them, so it is emptied with them, also when a failure ends the generation.
struct HairFromMeshStripsObject::StripMeshes {
    explicit StripMeshes(std::vector<Generator::StripMesh>& inputs) : inputs(inputs) {}
    ~StripMeshes() { inputs.clear(); }
    StripMeshes(const StripMeshes&) = delete;
    StripMeshes& operator=(const StripMeshes&) = delete;
    std::vector<Generator::StripMesh>& inputs;
    std::vector<std::unique_ptr<ConvertObjectGuard>> guards;
    std::vector<std::unique_ptr<Geometry::PolygonMesh>> meshes;
};

// ---- the block ----

ParamBlockDesc2& HairFromMeshStripsObject::BlockDescription()
{
    static ParamBlockDesc2* desc = [] {
        static PlainMapDlgProc plain;
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(ClassRow),
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP | P_HASCATEGORY, 0);
        d->AddMap({0, kHairStripsOptionsDialogId, 462, 4000, &HairStripsOpsDlgProc()});
        d->AddMap({1, 508, 692, 4000, &plain});
        d->AddParam(Parameter_MeshStripObjects, "meshStripObjects", TYPE_INODE_TAB, P_VARIABLE_SIZE, 463)
            .TabSize(0)
            .Control(TYPE_NODELISTBOX, {1439, 1437, 0, 1438})
            .Validator(&StripValidatorInstance())
            .Accessor(&StripListAccessorInstance());
        d->AddParam(Parameter_RootBoundaryIndices, "rootBoundaryIndices", TYPE_INT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Parameter_HairsPerStrip, "hairsPerStrip", TYPE_INT, P_ANIMATABLE, 466).Default(100).Range(0, 999999999);
        d->AddParam(Parameter_PointsPerStrand, "pointsPerStrand", TYPE_INT, P_ANIMATABLE, 467)
            .Default(10).Range(2, 999999999).Spinner(EDITTYPE_INT, 1445, 1446, SPIN_AUTOSCALE);
        d->AddParam(Parameter_DistributionMethod, "distributionMethod", TYPE_INT, 0, 468).Default(1).Range(0, 2);
        d->AddParam(Parameter_RandomSeed, "randomSeed", TYPE_INT, P_ANIMATABLE, 469)
            .Default(1).Range(1, 999999999).Spinner(EDITTYPE_INT, 1449, 1450, 1.0f);
        d->AddParam(Parameter_ViewPercentage, "viewPercentage", TYPE_PCNT_FRAC, P_ANIMATABLE, 470)
            .Default(0.1f).Range(0.01f, 1.0f).Spinner(EDITTYPE_FLOAT, 1447, 1448, SPIN_AUTOSCALE);
        d->AddParam(Parameter_InheritUvsFromStrips, "inheritUvsFromStrips", TYPE_BOOL, P_ANIMATABLE, 471)
            .Default(1).Control(TYPE_SINGLECHECKBOX, {1451});
        d->AddParam(Parameter_VolumeNormalBias, "volumeNormalBias", TYPE_FLOAT, P_ANIMATABLE, 727)
            .Default(0.0f).Range(-0.5f, 0.5f).Spinner(EDITTYPE_FLOAT, 1456, 1457, SPIN_AUTOSCALE);
        d->AddParam(Parameter_Volume, "volume", TYPE_FLOAT, P_ANIMATABLE, 509).Default(0.0f).Range(0.0f, 1000000.0f);
        d->AddParam(Parameter_VolumeAlongDiag, "volumeAlongDiag", TYPE_FLOAT_TAB, P_VARIABLE_SIZE, 0).TabSize(0);
        d->AddParam(Parameter_HairsPerStripSelected, "hairsPerStripSelected", TYPE_INT, 0, 0)
            .Default(100).Range(0, 999999999).Spinner(EDITTYPE_INT, 1442, 1443, SPIN_AUTOSCALE)
            .Accessor(&SelectionAccessorInstance());
        d->AddParam(Parameter_VolumeSelected, "volumeSelected", TYPE_FLOAT, 0, 0)
            .Default(0.0f).Range(0.0f, 1000000.0f).Spinner(EDITTYPE_FLOAT, 1453, 1454, SPIN_AUTOSCALE)
            .Accessor(&SelectionAccessorInstance());
        d->AddParam(Parameter_DistributionMethodSelected, "distributionMethodSelected", TYPE_INT, 0, 0)
            .Default(1).Range(0, 2).Accessor(&SelectionAccessorInstance());
        d->AddParam(Parameter_UseMaterialIdsAsStrandGroups, "useMaterialIdsAsStrandGroups", TYPE_BOOL, P_ANIMATABLE, 519)
            .Default(0).Control(TYPE_SINGLECHECKBOX, {1455});
        return d;
    }();
    return *desc;
}

const HairFromMeshStripsObject::Knots& HairFromMeshStripsObject::DefaultVolumeCurve()
{
    static const Knots knots = {{-0.5f, 0.0f, 0, 0}, {0.0f, 0.0f, 0, 0}, {0.5f, 0.5f, 0, 0}, {1.0f, 1.0f, 0, 0},
                                {1.5f, 1.0f, 0, 0}};
    return knots;
}

HairFromMeshStripsObject::HairFromMeshStripsObject(bool loading)
    : volumeDiagram(Parameter_VolumeAlongDiag, kCurveControl, 1, -1)
{
    BlockDescription();
    if (!loading)
        if (ClassDesc2* desc = TableDescriptor(ClassRow))
            desc->MakeAutoParamBlocks(this);
    globalVolumeDiagram.SetKnots(DefaultVolumeCurve(), false);
    InitializeCurveDiagrams();
    volumeDiagram.SetKnots(globalVolumeDiagram.GetKnots(), false);
    volumeDiagram.SetSelectedKnot(-1);
    volumeDiagram.UpdateValueCache();
    if (parameterBlock)
        volumeDiagram.WriteToParamBlock(parameterBlock);
}

HairFromMeshStripsObject::~HairFromMeshStripsObject()
{
    UnRegisterNotification(OnRenderFrame, this, NOTIFY_RENDER_PREEVAL);
    if (EditedStripsObject() == this)
        EditedStripsObject() = nullptr;
}

void HairFromMeshStripsObject::GetClassName(MSTR& name, bool) const { name = GetString(461); }

bool HairFromMeshStripsObject::IsSubClassOf(Class_ID classID)
{
    return classID == ClassID() || HairObject::IsSubClassOf(classID);
}

BaseInterface* HairFromMeshStripsObject::GetInterface(Interface_ID id)
{
    if (id == HairFromMeshStripsInterfaceId)
        return reinterpret_cast<BaseInterface*>(static_cast<FPMixinInterface*>(static_cast<HairFromMeshStripsFPInterface*>(this)));
    return HairObject::GetInterface(id);
}

ClassDesc* HairFromMeshStripsObject::MixinOwner() { return TableDescriptor(ClassRow); }

HairFromMeshStripsObject* HairFromMeshStripsObject::EditedObject() { return EditedStripsObject(); }

bool HairFromMeshStripsObject::RollupsOpen() const { return EditedStripsObject() == this; }

// ---- global values and overrides ----

uint32_t HairFromMeshStripsObject::GetHairCountGlobal()
{
    if (!parameterBlock) {
        TAVRIN_LOG_ERROR("Assert failed: parameters_ != nullptr");
        return 0;
    }
    return static_cast<uint32_t>(std::max(0, parameterBlock->GetInt(Parameter_HairsPerStrip, CurrentTime())));
}

float HairFromMeshStripsObject::GetHairVolumeGlobal()
{
    if (!parameterBlock) {
        TAVRIN_LOG_ERROR("Assert failed: parameters_ != nullptr");
        return 0.0f;
    }
    return parameterBlock->GetFloat(Parameter_Volume, CurrentTime());
}

HairFromMeshStripsObject::DistributionMethod HairFromMeshStripsObject::GetDistributionMethodGlobal()
{
    if (!parameterBlock) {
        TAVRIN_LOG_ERROR("Assert failed: parameters_ != nullptr");
        return Generator::PerVertex;
    }
    return static_cast<DistributionMethod>(parameterBlock->GetInt(Parameter_DistributionMethod, 0));
}

void HairFromMeshStripsObject::SetHairCountGlobal(const uint32_t& count)
{
    if (!parameterBlock) {
        TAVRIN_LOG_ERROR("Assert failed: parameters_ != nullptr");
        return;
    }
    parameterBlock->SetValue(Parameter_HairsPerStrip, CurrentTime(), static_cast<int>(count));
    BlockDescription().InvalidateUI(Parameter_HairsPerStripSelected);
}

void HairFromMeshStripsObject::SetHairVolumeGlobal(const float& volume)
{
    if (!parameterBlock) {
        TAVRIN_LOG_ERROR("Assert failed: parameters_ != nullptr");
        return;
    }
    parameterBlock->SetValue(Parameter_Volume, CurrentTime(), volume);
    BlockDescription().InvalidateUI(Parameter_VolumeSelected);
}

void HairFromMeshStripsObject::SetDistributionMethodGlobal(const DistributionMethod& method)
{
    if (!parameterBlock) {
        TAVRIN_LOG_ERROR("Assert failed: parameters_ != nullptr");
        return;
    }
    parameterBlock->SetValue(Parameter_DistributionMethod, CurrentTime(), static_cast<int>(method));
    RefreshDistributionToolbar();
}

void HairFromMeshStripsObject::SetHairCountOverrides(const CountOverrides& map)
{
    generator.hairCountOverrides = map;
    BlockDescription().InvalidateUI(Parameter_HairsPerStripSelected);
}

void HairFromMeshStripsObject::SetHairVolumeOverrides(const VolumeOverrides& map)
{
    generator.volumeOverrides = map;
    BlockDescription().InvalidateUI(Parameter_VolumeSelected);
}

void HairFromMeshStripsObject::SetDistributionMethodOverrides(const MethodOverrides& map)
{
    generator.distributionMethodOverrides = map;
    generator.Invalidate(true);
    InvalidateMeshCache(true);
    NotifyStrandsChanged(PART_TOPO | PART_GEOM | PART_DISPLAY);
    RefreshDistributionToolbar();
}

void HairFromMeshStripsObject::GetSelectionValue(PB2Value& v, ParamID id, TimeValue t, Interval& valid)
{
    TAVRIN_CHECK_LOGIC(parameterBlock != nullptr, "parameters_ != nullptr");
    TAVRIN_CHECK_LOGIC(id == Parameter_HairsPerStripSelected || id == Parameter_VolumeSelected ||
                           id == Parameter_DistributionMethodSelected,
                       "parameter {} has no selection value", static_cast<int>(id));
    if (selectionLevel == 1) {
        const auto& boundaries = generator.GetStripBoundaries();
        TAVRIN_CHECK_LOGIC(generator.stripSelection.size() == boundaries.size(),
                           "stripSelection.size() == meshBoundaryVerticesList.size()");
        for (size_t k = 0; k < boundaries.size(); ++k) {
            if (!generator.stripSelection[k])
                continue;
            const uint64_t key = boundaries[k].stripId;
            bool found = false;
            if (id == Parameter_HairsPerStripSelected) {
                if (auto at = generator.hairCountOverrides.find(key); at != generator.hairCountOverrides.end()) {
                    v.i = static_cast<int>(at->second);
                    found = true;
                }
            } else if (id == Parameter_VolumeSelected) {
                if (auto at = generator.volumeOverrides.find(key); at != generator.volumeOverrides.end()) {
                    v.f = at->second;
                    found = true;
                }
            } else if (auto at = generator.distributionMethodOverrides.find(key); at != generator.distributionMethodOverrides.end()) {
                v.i = static_cast<int>(at->second);
                found = true;
            }
            if (found) {
                valid = FOREVER;
                return;
            }
        }
    }
    if (id == Parameter_HairsPerStripSelected)
        parameterBlock->GetValue(Parameter_HairsPerStrip, t, v.i, valid);
    else if (id == Parameter_VolumeSelected)
        parameterBlock->GetValue(Parameter_Volume, t, v.f, valid);
    else
        parameterBlock->GetValue(Parameter_DistributionMethod, t, v.i, valid);
}

template <class Map>
void HairFromMeshStripsObject::ApplySelectionValue(Map& map, const typename Map::mapped_type& value,
                                                   void (HairFromMeshStripsObject::*setter)(const Map&))
{
    auto* record = RestoreTemplate<HairFromMeshStripsObject, Map>::Create(*this, setter, map);
    if (selectionLevel == 1) {
        const auto& boundaries = generator.GetStripBoundaries();
        TAVRIN_CHECK_LOGIC(generator.stripSelection.size() == boundaries.size(),
                           "stripSelection.size() == meshBoundaryVerticesList.size()");
        for (size_t k = 0; k < boundaries.size(); ++k)
            if (generator.stripSelection[k])
                map[boundaries[k].stripId] = value;
    } else {
        map.clear();
    }
    if (record)
        record->redoValue = map;
}

void HairFromMeshStripsObject::SetSelectionValue(PB2Value& v, ParamID id, TimeValue t)
{
    if (theHold.RestoreOrRedoing())
        return;
    TAVRIN_CHECK_LOGIC(parameterBlock != nullptr, "parameters_ != nullptr");
    const bool began = !theHold.Holding();
    if (began)
        theHold.Begin();
    // Global values first (inside the hold), so their records restore before the maps'.
    if (id == Parameter_HairsPerStripSelected) {
        const uint32_t value = static_cast<uint32_t>(std::max(0, v.i));
        if (selectionLevel != 1) {
            RestoreTemplate<O, uint32_t>::Create(*this, &O::SetHairCountGlobal, GetHairCountGlobal(), value);
            parameterBlock->SetValue(Parameter_HairsPerStrip, t, static_cast<int>(value));
        }
        ApplySelectionValue(generator.hairCountOverrides, value, &O::SetHairCountOverrides);
    } else if (id == Parameter_VolumeSelected) {
        if (selectionLevel != 1) {
            RestoreTemplate<O, float>::Create(*this, &O::SetHairVolumeGlobal, GetHairVolumeGlobal(), v.f);
            parameterBlock->SetValue(Parameter_Volume, t, v.f);
        }
        ApplySelectionValue(generator.volumeOverrides, v.f, &O::SetHairVolumeOverrides);
    } else if (id == Parameter_DistributionMethodSelected) {
        // A method the generator does not know would reach it as is; the first method stands in.
        const DistributionMethod value = v.i >= 0 && v.i <= 2 ? static_cast<DistributionMethod>(v.i) : Generator::PerVertex;
        if (v.i != value)
            TAVRIN_LOG_WARNING("Hair Strips: distribution method {} is not one of 0 to 2; 0 is used", v.i);
        v.i = value;
        if (selectionLevel != 1) {
            RestoreTemplate<O, DistributionMethod>::Create(*this, &O::SetDistributionMethodGlobal,
                                                           static_cast<DistributionMethod>(parameterBlock->GetInt(
                                                               Parameter_DistributionMethod, t)),
                                                           value);
            parameterBlock->SetValue(Parameter_DistributionMethod, t, static_cast<int>(value));
        }
        ApplySelectionValue(generator.distributionMethodOverrides, value, &O::SetDistributionMethodOverrides);
        generator.Invalidate(true);
    }
    if (began)
        theHold.Accept("Change hair settings");
}

// ---- the strip list ----

bool HairFromMeshStripsObject::IsStripNode(INode* node)
{
    for (int i = 0; parameterBlock && i < parameterBlock->Count(Parameter_MeshStripObjects); ++i)
        if (parameterBlock->GetINode(Parameter_MeshStripObjects, 0, i) == node)
            return true;
    return false;
}

bool HairFromMeshStripsObject::CanBeStripNode(INode* node)
{
    if (!node || IsStripNode(node))
        return false;
    if (node == FindDependentNode(this)) {
        TAVRIN_LOG_WARNING("Hair Strips: the object's own node cannot be one of its strip meshes");
        return false;
    }
    // Asked by the host's pick modes and dialogs: a node that fails to evaluate is refused.
    bool meshes = false;
    RunHostEntry("Hair Strips node check", [&] {
        Object* object = node->EvalWorldState(CurrentTime()).obj;
        meshes = object && object != this && object->CanConvertToType(triObjectClassID);
    });
    return meshes;
}

void HairFromMeshStripsObject::OnStripNodesDeleted(int first, int count)
{
    TAVRIN_CHECK_LOGIC(parameterBlock != nullptr, "parameters_ != nullptr");
    // Any number of entries may go at once (a script, a multiple delete): every strip of every
    // deleted entry loses its root boundary entry.
    const int last = first + std::max(count, 1);
    const auto& boundaries = generator.GetStripBoundaries();
    std::vector<int32_t> indices;
    GetIntTab(parameterBlock, Parameter_RootBoundaryIndices, indices);
    bool changed = false;
    for (int k = static_cast<int>(boundaries.size()) - 1; k >= 0; --k) {
        const int32_t mesh = boundaries[static_cast<size_t>(k)].meshIndex;
        const int node = mesh >= 0 && static_cast<size_t>(mesh) < stripMeshNodes_.size() ? stripMeshNodes_[static_cast<size_t>(mesh)] : mesh;
        if (node >= first && node < last && static_cast<size_t>(k) < indices.size()) {
            indices.erase(indices.begin() + k);
            changed = true;
        }
    }
    if (changed) {
        isWritingRotations = true;
        SetIntTab(parameterBlock, Parameter_RootBoundaryIndices, indices);
        isWritingRotations = false;
    }
}

bool HairFromMeshStripsObject::AddStripObject(INode* node)
{
    if (!node || !parameterBlock || IsStripNode(node))
        return false;
    // The object's own node would make its evaluation evaluate itself.
    if (node == FindDependentNode(this)) {
        TAVRIN_LOG_WARNING("Hair Strips: the object's own node cannot be one of its strip meshes");
        return false;
    }
    const int at = parameterBlock->Count(Parameter_MeshStripObjects);
    parameterBlock->Append(Parameter_MeshStripObjects, 1);
    parameterBlock->SetValue(Parameter_MeshStripObjects, 0, node, at);
    return true;
}

bool HairFromMeshStripsObject::RemoveStripObject(int index)
{
    if (!parameterBlock || index < 0 || index >= parameterBlock->Count(Parameter_MeshStripObjects))
        return false;
    parameterBlock->Delete(Parameter_MeshStripObjects, index, 1);
    return true;
}

// ---- generation ----

std::unique_ptr<HairFromMeshStripsObject::StripMeshes> HairFromMeshStripsObject::CollectStripMeshes(TimeValue t)
{
    generator.stripMeshes.clear();
    auto meshes = std::make_unique<StripMeshes>(generator.stripMeshes);
    // The node indices change only with a collection that ran to its end.
    std::vector<int> nodes;
    for (int i = 0; parameterBlock && i < parameterBlock->Count(Parameter_MeshStripObjects); ++i) {
        INode* node = parameterBlock->GetINode(Parameter_MeshStripObjects, t, i);
        if (!node)
            continue;
        Object* object = node->EvalWorldState(t).obj;
        if (!object || object == this || !object->CanConvertToType(polyObjectClassID))
            continue;
        auto guard = std::make_unique<ConvertObjectGuard>(object, t, polyObjectClassID);
        auto* poly = dynamic_cast<PolyObject*>(guard->Get());
        if (!poly)
            continue;
        auto mesh = std::make_unique<Geometry::PolygonMesh>();
        if (!ConvertFromMNMesh(poly->GetMesh(), *mesh, true, true, true, true))
            continue;
        generator.stripMeshes.push_back({mesh.get(), static_cast<uint32_t>(node->GetHandle()), ToMatrix34(node->GetObjectTM(t))});
        nodes.push_back(i);
        meshes->meshes.push_back(std::move(mesh));
        meshes->guards.push_back(std::move(guard));
    }
    stripMeshNodes_ = std::move(nodes);
    return meshes;
}

void HairFromMeshStripsObject::GetHairRotations()
{
    if (!parameterBlock) {
        TAVRIN_LOG_ERROR("Assert failed: parameters_ != nullptr");
        return;
    }
    GetIntTab(parameterBlock, Parameter_RootBoundaryIndices, generator.rootBoundaryIndices);
    generator.rootBoundaryIndicesChanged = false;
}

void HairFromMeshStripsObject::SetHairRotationsFromGenerator()
{
    if (!parameterBlock) {
        TAVRIN_LOG_ERROR("Assert failed: parameters_ != nullptr");
        return;
    }
    isWritingRotations = true;
    SetIntTab(parameterBlock, Parameter_RootBoundaryIndices, generator.rootBoundaryIndices);
    isWritingRotations = false;
}

void HairFromMeshStripsObject::SetHairRotations(const std::vector<int32_t>& indices)
{
    if (!parameterBlock)
        return;
    isWritingRotations = true;
    SetIntTab(parameterBlock, Parameter_RootBoundaryIndices, indices);
    isWritingRotations = false;
    InvalidateMeshStrips();
    generator.ClearRememberedDirections();
}

void HairFromMeshStripsObject::GenerateHair(TimeValue t, const Matrix3& hairTransform)
{
    if (!parameterBlock)
        return;
    IParamBlock2* b = parameterBlock;
    generator.SetUseMaterialIdsAsStrandGroups(b->GetInt(Parameter_UseMaterialIdsAsStrandGroups, t) == 1);
    generator.SetValue(Generator::Parameter_InheritTextureCoordinatesFromStrips, b->GetInt(Parameter_InheritUvsFromStrips, t) == 1);
    generator.SetValue(Generator::Parameter_Distribution, b->GetInt(Parameter_DistributionMethod, t));
    generator.SetValue(Generator::Parameter_HairsPerStrip, b->GetInt(Parameter_HairsPerStrip, t));
    generator.SetHairCountFactor(IsRendering() ? 1.0f : b->GetFloat(Parameter_ViewPercentage, t));
    generator.SetValue(Generator::Parameter_Volume, b->GetFloat(Parameter_Volume, t));
    generator.SetValue(Generator::Parameter_VolumeNormalBias, b->GetFloat(Parameter_VolumeNormalBias, t));
    generator.SetValue(Generator::Parameter_PointsPerStrand, b->GetInt(Parameter_PointsPerStrand, t));
    generator.SetValue(Generator::Parameter_RandomSeed, b->GetInt(Parameter_RandomSeed, t));
    globalVolumeDiagram.UpdateValueCache();
    generator.volumeCurve = &globalVolumeDiagram;
    GetHairRotations();
    Hair* own = GetHair(false);
    {
        const std::unique_ptr<StripMeshes> meshes = CollectStripMeshes(t);
        generator.GenerateHair(*own, ToMatrix34(hairTransform));
    }
    if (generator.rootBoundaryIndicesChanged)
        SetHairRotationsFromGenerator();
}

void HairFromMeshStripsObject::UpdateHair(TimeValue t)
{
    if (generator.IsUpToDate())
        return;
    RunHostEntry("Hair Strips update", [&] {
        INode* node = FindDependentNode(this);
        if (node)
            nodeTransform = node->GetNodeTM(t);
        GenerateHair(t, nodeTransform);
    });
}

TimeValue HairFromMeshStripsObject::GetUpdateTime() { return IsRendering() ? renderTime : HairObject::GetUpdateTime(); }

ObjectState HairFromMeshStripsObject::Eval(TimeValue t)
{
    generator.Invalidate(true);
    UpdateHair(t);
    Interval valid = FOREVER;
    RunHostEntry("Hair Strips validity", [&] {
        if (!parameterBlock)
            return;
        valid &= parameterBlock->GetValidity(t);
        for (int i = 0; i < parameterBlock->Count(Parameter_MeshStripObjects); ++i)
            if (INode* node = parameterBlock->GetINode(Parameter_MeshStripObjects, t, i))
                if (Object* listed = node->EvalWorldState(t).obj)
                    valid &= listed->ObjectValidity(t);
    });
    for (int channel : {TOPO_CHAN_NUM, GEOM_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM})
        SetChannelValidity(channel, valid);
    InvalidateViewportMesh();
    return ObjectState(this);
}

void HairFromMeshStripsObject::InvalidateMeshStrips()
{
    generator.ClearStrips();
    InvalidateMeshCache(true);
}

void HairFromMeshStripsObject::RotateStripOrientations(int method)
{
    bool began = false;
    const bool done = RunHostEntry("Hair Strips rotate strips", [&] {
        if (method < Generator::Rotate || method > Generator::UVFlowRight) {
            TAVRIN_LOG_WARNING("Hair Strips: {} is not an orientation method", method);
            return;
        }
        began = !theHold.Holding();
        if (began)
            theHold.Begin();
        const TimeValue t = CurrentTime();
        UpdateHair(t);
        GetHairRotations();
        auto* record = RestoreTemplate<O, std::vector<int32_t>>::Create(*this, &O::SetHairRotations, generator.rootBoundaryIndices);
        {
            const std::unique_ptr<StripMeshes> meshes = CollectStripMeshes(t);
            generator.RotateStripOrientations(selectionLevel != 0, method);
        }
        const std::vector<int32_t> rotated = generator.rootBoundaryIndices;
        SetHairRotations(rotated);
        if (record)
            record->redoValue = rotated;
        if (began)
            theHold.Accept("Rotate strips");
    });
    // A failure must not leave the hold it opened swallowing later steps.
    if (!done && began && theHold.Holding())
        theHold.Cancel();
}

// ---- curves ----

void HairFromMeshStripsObject::CopyVolumeDiagramToUI()
{
    volumeDiagram.SetKnots(globalVolumeDiagram.GetKnots(), false);
    if (selectionLevel == 1) {
        const auto& boundaries = generator.GetStripBoundaries();
        TAVRIN_CHECK_LOGIC(generator.stripSelection.size() == boundaries.size(),
                           "stripSelection.size() == meshBoundaryVerticesList.size()");
        for (size_t k = 0; k < boundaries.size(); ++k) {
            if (!generator.stripSelection[k])
                continue;
            if (auto at = generator.volumeCurveOverrides.find(boundaries[k].stripId); at != generator.volumeCurveOverrides.end()) {
                volumeDiagram.SetKnots(at->second, false);
                break;
            }
        }
    }
    volumeDiagram.SetSelectedKnot(-1);
    volumeDiagram.UpdateValueCache();
    OnDiagramChanged(volumeDiagram);
}

void HairFromMeshStripsObject::CopyVolumeDiagramToStrips()
{
    if (selectionLevel == 1) {
        const auto& boundaries = generator.GetStripBoundaries();
        TAVRIN_CHECK_LOGIC(generator.stripSelection.size() == boundaries.size(),
                           "stripSelection.size() == meshBoundaryVerticesList.size()");
        for (size_t k = 0; k < boundaries.size(); ++k)
            if (generator.stripSelection[k])
                generator.volumeCurveOverrides[boundaries[k].stripId] = volumeDiagram.GetKnots();
    } else {
        globalVolumeDiagram.SetKnots(volumeDiagram.GetKnots(), false);
        generator.volumeCurveOverrides.clear();
    }
    generator.Invalidate(false);
    NotifyStrandsChanged(PART_GEOM | PART_DISPLAY);
}

void HairFromMeshStripsObject::BeginCurveEdit(int index)
{
    RunHostEntry("Hair Strips curve edit", [&] {
        CurveDiagramUser::BeginCurveEdit(index);
        if (selectionLevel == 0)
            pendingGlobalDiagramUndo = RestoreTemplate<O, Knots>::Create(*this, &O::SetDiagramGlobal, globalVolumeDiagram.GetKnots());
        pendingDiagramOverridesUndo =
            RestoreTemplate<O, CurveOverrides>::Create(*this, &O::SetDiagramOverrides, generator.volumeCurveOverrides);
        CopyVolumeDiagramToStrips();
    });
}

void HairFromMeshStripsObject::OnCurveEdited()
{
    RunHostEntry("Hair Strips curve edit", [&] { CopyVolumeDiagramToStrips(); });
}

void HairFromMeshStripsObject::EndCurveEdit(bool accept)
{
    RunHostEntry("Hair Strips curve edit", [&] {
        CopyVolumeDiagramToStrips();
        if (pendingDiagramOverridesUndo)
            pendingDiagramOverridesUndo->redoValue = generator.volumeCurveOverrides;
        if (pendingGlobalDiagramUndo)
            pendingGlobalDiagramUndo->redoValue = globalVolumeDiagram.GetKnots();
        pendingDiagramOverridesUndo = nullptr;
        pendingGlobalDiagramUndo = nullptr;
        CurveDiagramUser::EndCurveEdit(accept);
    });
}

void HairFromMeshStripsObject::SetDiagramGlobal(const Knots& points)
{
    globalVolumeDiagram.SetKnots(points, false);
    globalVolumeDiagram.UpdateValueCache();
    generator.Invalidate(false);
    CopyVolumeDiagramToUI();
}

void HairFromMeshStripsObject::SetDiagramOverrides(const CurveOverrides& map)
{
    generator.volumeCurveOverrides = map;
    generator.Invalidate(false);
    CopyVolumeDiagramToUI();
}

// ---- notifications ----

void HairFromMeshStripsObject::NotifyStrandsChanged(PartID parts) { NotifyDependents(FOREVER, parts, REFMSG_CHANGE); }

void HairFromMeshStripsObject::Redraw()
{
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(core->GetTime(), REDRAW_NORMAL);
}

void HairFromMeshStripsObject::RekeyOverrides(PartID part)
{
    IMergeManager* manager = MergeManagerOfPart(part);
    if (!manager)
        return;
    const auto rekey = [&](auto& map) {
        std::remove_reference_t<decltype(map)> moved;
        for (const auto& [key, value] : map) {
            const uint64_t handle = manager->GetNewHandle(static_cast<ULONG>(key >> 32));
            // Keys that meet keep the first one met in key order.
            moved.emplace((static_cast<uint64_t>(handle) << 32) | (key & 0xFFFFFFFFu), value);
        }
        map = std::move(moved);
    };
    rekey(generator.hairCountOverrides);
    rekey(generator.distributionMethodOverrides);
    rekey(generator.volumeOverrides);
    rekey(generator.volumeCurveOverrides);
}

RefResult HairFromMeshStripsObject::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID& part,
                                                     RefMessage message, bool)
{
    if (isWritingRotations)
        return REF_SUCCEED;
    const PartID parts = part;
    RunHostEntry("Hair Strips change", [&] {
        if (target != parameterBlock || !parameterBlock) {
            if (message == REFMSG_NODE_HANDLE_CHANGED)
                RekeyOverrides(parts);
            return;
        }
        const ParamID changed = parameterBlock->LastNotifyParamID();
        bool handled = false;
        if (changed == Parameter_MeshStripObjects && message == REFMSG_CHANGE) {
            if (parts & PART_GEOM) {
                generator.Invalidate(false);
                InvalidateViewportMesh();
                handled = true;
            }
            if (parts & PART_TOPO) {
                const std::unique_ptr<StripMeshes> meshes = CollectStripMeshes(CurrentTime());
                if (generator.HasStripMeshTopologyChanged()) {
                    InvalidateMeshStrips();
                    NotifyStrandsChanged(PART_TOPO | PART_GEOM | PART_DISPLAY);
                    handled = true;
                }
            }
        } else if (changed == Parameter_MeshStripObjects && message == REFMSG_NODE_NAMECHANGE) {
            InvalidateMeshStrips();
            handled = true;
        } else if (changed == Parameter_MeshStripObjects && message == REFMSG_NODE_DISPLAY_CHANGED) {
            generator.Invalidate(false);
            InvalidateViewportMesh();
            handled = true;
        } else if (message == REFMSG_CHANGE &&
                   ((changed >= Parameter_HairsPerStrip && changed <= Parameter_InheritUvsFromStrips) ||
                    (changed >= Parameter_HairsPerStripSelected && changed <= Parameter_DistributionMethodSelected))) {
            generator.Invalidate(true);
            InvalidateMeshCache(true);
            NotifyStrandsChanged(PART_TOPO | PART_GEOM | PART_DISPLAY);
            handled = true;
        } else if (changed == static_cast<ParamID>(-1) && message == REFMSG_BLOCK_CHANGED && !IsRendering()) {
            generator.Invalidate(false);
            InvalidateViewportMesh();
            NotifyStrandsChanged(PART_GEOM | PART_DISPLAY);
            handled = true;
        }
        if (handled)
            Redraw();
    });
    return REF_SUCCEED;
}

// ---- rendering ----

bool HairFromMeshStripsObject::SetRenderingScene(bool rendering, bool invalidate)
{
    if (!RenderRepresentable::SetRenderingScene(rendering, invalidate))
        return false;
    generator.Invalidate(true);
    if (invalidate)
        NotifyStrandsChanged(PART_TOPO | PART_GEOM);
    return true;
}

int HairFromMeshStripsObject::RenderBegin(TimeValue t, ULONG)
{
    RunHostEntry("Hair Strips render begin", [&] {
        SetRenderingScene(true, true);
        renderTime = t;
        RegisterNotification(OnRenderFrame, this, NOTIFY_RENDER_PREEVAL);
    });
    return 0;
}

int HairFromMeshStripsObject::RenderEnd(TimeValue)
{
    RunHostEntry("Hair Strips render end", [&] {
        UnRegisterNotification(OnRenderFrame, this, NOTIFY_RENDER_PREEVAL);
        SetRenderingScene(false, true);
    });
    return 0;
}

void HairFromMeshStripsObject::OnRenderFrame(void* param, NotifyInfo* info)
{
    auto* object = static_cast<HairFromMeshStripsObject*>(param);
    if (!object || !info || !info->callParam)
        return;
    const TimeValue frame = *static_cast<TimeValue*>(info->callParam);
    if (frame == object->renderTime)
        return;
    RunHostEntry("Hair Strips render frame", [&] {
        object->renderTime = frame;
        object->generator.Invalidate(false);
        object->UpdateHair(frame);
        object->NotifyStrandsChanged(PART_TOPO | PART_GEOM);
    });
}

// ---- cloning, saving, loading ----

ReferenceTarget* HairFromMeshStripsObject::Clone(RemapDir& remap)
{
    auto* copy = new HairFromMeshStripsObject(true);
    remap.AddEntry(this, copy);
    copy->generator = generator;
    copy->stripMeshNodes_ = stripMeshNodes_;
    copy->globalVolumeDiagram.SetKnots(globalVolumeDiagram.GetKnots(), false);
    copy->nodeTransform = nodeTransform;
    copy->hair->AssignFrom(*GetHair(false));
    copy->defaultRenderingProperties = defaultRenderingProperties;
    copy->groupRenderingProperties = groupRenderingProperties;
    BaseClone(this, copy, remap);
    if (copy->parameterBlock)
        copy->parameterBlock->SetOwner(copy);
    copy->LoadAllDPParams();
    return copy;
}

IOResult HairFromMeshStripsObject::Save(ISave* save)
{
    bool ok = true;
    save->BeginChunk(Chunk_GlobalCurve);
    ok = WriteKnots(save, globalVolumeDiagram.GetKnots());
    save->EndChunk();
    ok = ok && SaveOverrideChunks(save, Chunk_VolumeOverride, generator.volumeOverrides,
                                  [&](float v) { return WriteValue(save, v); });
    ok = ok && SaveOverrideChunks(save, Chunk_CurveOverride, generator.volumeCurveOverrides,
                                  [&](const Knots& k) { return WriteKnots(save, k); });
    ok = ok && SaveOverrideChunks(save, Chunk_CountOverride, generator.hairCountOverrides,
                                  [&](uint32_t v) { return WriteValue(save, v); });
    ok = ok && SaveOverrideChunks(save, Chunk_MethodOverride, generator.distributionMethodOverrides,
                                  [&](DistributionMethod v) { return WriteValue(save, static_cast<int32_t>(v)); });
    if (!ok)
        return IO_ERROR;
    return QtDiagramUserModifier<HairObject>::Save(save);
}

IOResult HairFromMeshStripsObject::Load(ILoad* load)
{
    // A failure part way (memory, the stream) is a failed load that changed nothing.
    IOResult result = IO_ERROR;
    RunHostEntry("Hair Strips load", [&] { result = LoadChunks(load); });
    return result;
}

IOResult HairFromMeshStripsObject::LoadChunks(ILoad* load)
{
    // Read into copies: a damaged chunk leaves the object as it was.
    Knots global = DefaultVolumeCurve();
    VolumeOverrides volumes = generator.volumeOverrides;
    CurveOverrides curves = generator.volumeCurveOverrides;
    CountOverrides counts = generator.hairCountOverrides;
    MethodOverrides methods = generator.distributionMethodOverrides;
    IOResult result = IO_OK;
    const auto readChunk = [&](auto&& body) {
        if (load->OpenChunk() != IO_OK)
            return IO_ERROR;
        IOResult r = body() ? IO_OK : IO_ERROR;
        load->CloseChunk();
        return r;
    };
    if (load->PeekNextChunkID() == Chunk_GlobalCurve) {
        Knots read;
        result = readChunk([&] { return ReadKnots(load, read); });
        if (result == IO_OK && !AreKnotsFinite(read))
            TAVRIN_LOG_WARNING("Hair Strips: the saved volume curve holds a value that is not a finite number; the default curve is used");
        else if (result == IO_OK)
            global = std::move(read);
    }
    while (result == IO_OK && load->PeekNextChunkID() == Chunk_VolumeOverride)
        result = readChunk([&] {
            uint64_t key = 0;
            float value = 0.0f;
            if (!ReadValue(load, key) || !ReadValue(load, value))
                return false;
            if (!std::isfinite(value))
                TAVRIN_LOG_WARNING("Hair Strips: the saved volume of strip {} is not a finite number; the global volume is used", key);
            else
                volumes[key] = value;
            return true;
        });
    while (result == IO_OK && load->PeekNextChunkID() == Chunk_CurveOverride)
        result = readChunk([&] {
            uint64_t key = 0;
            Knots knots;
            if (!ReadValue(load, key) || !ReadKnots(load, knots))
                return false;
            if (!AreKnotsFinite(knots))
                TAVRIN_LOG_WARNING("Hair Strips: the saved volume curve of strip {} holds a value that is not a finite number; the global curve is used", key);
            else
                curves[key] = std::move(knots);
            return true;
        });
    while (result == IO_OK && load->PeekNextChunkID() == Chunk_CountOverride)
        result = readChunk([&] {
            uint64_t key = 0;
            uint32_t value = 0;
            if (!ReadValue(load, key) || !ReadValue(load, value))
                return false;
            counts[key] = value;
            return true;
        });
    while (result == IO_OK && load->PeekNextChunkID() == Chunk_MethodOverride)
        result = readChunk([&] {
            uint64_t key = 0;
            int32_t value = 0;
            if (!ReadValue(load, key) || !ReadValue(load, value))
                return false;
            if (value < 0 || value > 2) {
                TAVRIN_LOG_WARNING("Hair Strips: saved distribution method {} is not one of 0 to 2; 0 is used", value);
                value = 0;
            }
            methods[key] = static_cast<DistributionMethod>(value);
            return true;
        });
    if (result != IO_OK)
        return result;
    result = QtDiagramUserModifier<HairObject>::Load(load);
    if (result != IO_OK)
        return result;
    // The curve is the one part of the commit that allocates: it goes back when that fails.
    const Knots previous = globalVolumeDiagram.GetKnots();
    try {
        globalVolumeDiagram.SetKnots(global, false);
    } catch (...) {
        globalVolumeDiagram.SetKnots(previous, false);
        throw;
    }
    generator.volumeOverrides = std::move(volumes);
    generator.volumeCurveOverrides = std::move(curves);
    generator.hairCountOverrides = std::move(counts);
    generator.distributionMethodOverrides = std::move(methods);
    generator.Invalidate(true);
    return IO_OK;
}

// ---- editing ----

void HairFromMeshStripsObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    RunHostEntry("Hair Strips begin edit", [&] {
        EditedStripsObject() = this;
        BeginStripsEditing(this, ip);
        if (ClassDescriptor* desc = TableDescriptor(ClassRow))
            desc->BeginEditParams(ip, this, flags, prev);
        AttachDiagramWindows();
    });
}

void HairFromMeshStripsObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    RunHostEntry("Hair Strips end edit", [&] {
        DetachDiagramWindows();
        if (ClassDescriptor* desc = TableDescriptor(ClassRow))
            desc->EndEditParams(ip, this, flags, next);
        EndStripsEditing(this, ip);
        if (EditedStripsObject() == this)
            EditedStripsObject() = nullptr;
    });
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

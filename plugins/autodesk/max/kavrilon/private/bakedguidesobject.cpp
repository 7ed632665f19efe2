#include "plugins/autodesk/max/kavrilon/private/bakedguidesobject.h"

#include <cstring>
#include <vector>

#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "plugins/autodesk/max/services/classtable.h"
#include "plugins/autodesk/max/services/strings.h"
#include "plugins/autodesk/max/kavrilon/private/strandchunks.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodesk/max/modifiers/modifierhelpers.h"
#include "plugins/autodesk/max/sceneobjectvalidator.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace bakedguidesobject_detail {

using namespace strandchunks;

constexpr int BakedGuidesObjectRow = 32;
using GuideDataType = IHair::StrandDataType;
using GuideSpace = IHair::CoordinateSpace;

enum : USHORT {
    ChunkVersion = 0x5738,
    ChunkFlags = 0x5739,
    ChunkVertices = 0x5740,
    ChunkTopology = 0x5750,
    ChunkGlobalPointCount = 0x5751,
    ChunkTransforms = 0x5752,
    ChunkSurfaceDependencies = 0x5753,
    ChunkGuideDependencies = 0x5754,
    ChunkSelection = 0x5755,
    ChunkHidden = 0x5756,
    ChunkFrozen = 0x5760,
    ChunkRootData = 0x5761,
    ChunkVertexData = 0x5762,
    ChunkVariableGuideDependencies = 0x576A,
    ChunkStrandIds = 0x576B,
    ChunkStrandGroups = 0x576C,
};

// Accepts a node other than the one set whose object becomes a triangle mesh.
class BakedGuidesDistributionValidator : public PBValidator {
public:
    BOOL Validate(PB2Value&) override { return TRUE; }
    BOOL Validate(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex) override
    {
        auto* candidate = static_cast<INode*>(v.r);
        if (!candidate)
            return TRUE;
        auto* object = static_cast<BakedGuidesObject*>(static_cast<Object*>(static_cast<ReferenceTarget*>(owner)));
        IParamBlock2* block = object ? object->GetParamBlock(0) : nullptr;
        if (block && block->GetINode(id, 0, tabIndex) == candidate)
            return FALSE;
        return EvaluatesToMesh(candidate) ? TRUE : FALSE;
    }
};

class BakedGuidesDistributionAccessor : public PBAccessor {
public:
    void Set(PB2Value& v, ReferenceMaker* owner, ParamID, int, TimeValue t) override
    {
        auto* object = static_cast<BakedGuidesObject*>(static_cast<Object*>(static_cast<ReferenceTarget*>(owner)));
        if (object && v.r)
            object->DistributionObjectPicked(static_cast<INode*>(v.r), t);
    }
};

ParamBlockDesc2& BakedGuidesBlockDescription()
{
    static BakedGuidesDistributionValidator validator;
    static BakedGuidesDistributionAccessor accessor;
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, "params", 0, TableDescriptor(BakedGuidesObjectRow), P_AUTO_CONSTRUCT | P_AUTO_UI, 0);
        d->AddMap({0, 119, 61, 4000, nullptr});
        d->AddParam(BakedGuidesObject::Parameter_DistrObj, "distrObj", TYPE_INODE, 0, 62)
            .Control(TYPE_PICKNODEBUTTON, {1057})
            .Validator(&validator)
            .Accessor(&accessor);
        d->AddParam(BakedGuidesObject::Parameter_TopoOrient, "topoOrient", TYPE_BOOL, 0, 276)
            .Default(1)
            .Control(TYPE_SINGLECHECKBOX, {1278});
        d->AddParam(BakedGuidesObject::Parameter_ConvTime, "convTime", TYPE_INT, P_ANIMATABLE, 307)
            .Default(0)
            .Range(-9999999, 9999999)
            .Spinner(EDITTYPE_INT, 1279, 1280, SPIN_AUTOSCALE);
        return d;
    }();
    return *desc;
}

// Names as 36-byte records: 16 UTF-16 units (cut, zero-padded) and an int32.
bool WriteGuideChannelNames(ISave* save, const Hair& hair, GuideDataType type, int32_t count)
{
    for (int32_t c = 0; c < count; ++c) {
        StrandChannelName name;
        hair.GetStrandChannelNames(type, c, 1, &name);
        uint16_t units[16];
        ToUnits(name, units);
        const int32_t value = 1;
        if (!WriteBytes(save, units, sizeof(units)) || !WriteValue(save, value))
            return false;
    }
    return true;
}

bool WriteGuideDataChannels(ISave* save, const Hair& hair, GuideDataType type)
{
    const int32_t channels = hair.GetStrandChannelCount(type);
    const int32_t elements = type == GuideDataType::PerStrand ? hair.GetStrandCount() : hair.GetVertexCount();
    if (!WriteValue(save, static_cast<uint32_t>(channels)))
        return false;
    // Element after element, channel j of element i at i * c + j.
    std::vector<float> values(static_cast<size_t>(channels) * static_cast<size_t>(elements));
    std::vector<float> column(static_cast<size_t>(elements));
    for (int32_t c = 0; c < channels; ++c) {
        if (elements > 0 && !hair.GetStrandChannelData(type, c, 0, elements, column.data()))
            return false;
        for (int32_t i = 0; i < elements; ++i)
            values[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = column[static_cast<size_t>(i)];
    }
    return WriteArray(save, values) && WriteGuideChannelNames(save, hair, type, channels);
}

bool ReadGuideDataChannels(ILoad* load, Guides& guides, GuideDataType type, int version)
{
    uint32_t channels = 0;
    if (!ReadValue(load, channels))
        return false;
    if (channels == 0)
        return true;
    const int32_t elements = type == GuideDataType::PerStrand ? guides.GetStrandCount() : guides.GetVertexCount();
    const uint64_t valueCount = static_cast<uint64_t>(channels) * static_cast<uint64_t>(elements);
    std::vector<float> values;
    if (!ReadArray(load, valueCount, values))
        return false;
    const size_t recordBytes = version < 2 ? 20 : 36;
    if (channels > load->CurChunkRemaining() / recordBytes)
        return false;
    if (type == GuideDataType::PerStrand)
        guides.SetRootDataCount(static_cast<int32_t>(channels));
    else
        guides.SetStrandChannelCount(type, static_cast<int32_t>(channels));
    if (guides.GetStrandChannelCount(type) != static_cast<int32_t>(channels))
        return false;
    std::vector<float> column(static_cast<size_t>(elements));
    for (uint32_t c = 0; c < channels; ++c) {
        for (int32_t i = 0; i < elements; ++i)
            column[static_cast<size_t>(i)] = values[static_cast<size_t>(i) * channels + c];
        if (elements > 0 && !guides.SetStrandChannelData(type, static_cast<int32_t>(c), 0, elements, column.data()))
            return false;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        StrandChannelName name;
        if (version < 2) {
            char narrow[16];
            int32_t value = 0;
            if (!ReadBytes(load, narrow, sizeof(narrow)) || !ReadValue(load, value))
                return false;
            for (int i = 0; i < 16; ++i)
                name.name[i] = static_cast<unsigned char>(narrow[i]);
        } else {
            uint16_t units[16];
            int32_t value = 0;
            if (!ReadBytes(load, units, sizeof(units)) || !ReadValue(load, value))
                return false;
            for (int i = 0; i < 16; ++i)
                name.name[i] = units[i];
        }
        guides.SetStrandChannelNames(type, static_cast<int32_t>(c), 1, &name);
    }
    return true;
}

// The guides' surface: a host-neutral copy of the mesh's vertices and faces.
TriangleMeshAccessHandle BakedGuidesSurfaceHandle(const Mesh& mesh)
{
    std::vector<Vector3> vertices;
    vertices.reserve(mesh.verts.size());
    for (const Point3& p : mesh.verts)
        vertices.emplace_back(p.x, p.y, p.z);
    std::vector<int32_t> faces;
    faces.reserve(mesh.faces.size() * 3);
    for (const Face& face : mesh.faces)
        for (int corner = 0; corner < 3; ++corner)
            faces.push_back(static_cast<int32_t>(face.v[corner]));
    return TriangleMeshAccessHandle(std::make_shared<Tavrin::Plugins::TriangleMesh>(std::move(vertices), std::move(faces)));
}

BitArray InvertedBits(const BitArray& bits)
{
    BitArray out(bits.GetSize());
    for (int i = 0; i < bits.GetSize(); ++i)
        out.Set(i, bits[i] ? 0 : 1);
    return out;
}

}  // namespace bakedguidesobject_detail

using namespace bakedguidesobject_detail;

BakedGuidesObject::BakedGuidesObject()
{
    BakedGuidesBlockDescription();
    if (ClassDesc* desc = TableDescriptor(BakedGuidesObjectRow))
        static_cast<ClassDesc2*>(desc)->MakeAutoParamBlocks(this);
}

BakedGuidesObject::~BakedGuidesObject() = default;

BakedGuidesObject* CreateBakedGuidesObject()
{
    ClassDesc* desc = TableDescriptor(BakedGuidesObjectRow);
    return desc ? static_cast<BakedGuidesObject*>(static_cast<Object*>(desc->Create(FALSE))) : nullptr;
}

void BakedGuidesObject::GetClassName(MSTR& name, bool) const { name = GetString(60); }

void BakedGuidesObject::InitNodeName(MSTR& name) { name = GetString(60); }

bool BakedGuidesObject::IsSubClassOf(Class_ID classID)
{
    return classID == BakedGuidesObjectClassId || classID == GuidesObjectClassId;
}

Animatable* BakedGuidesObject::SubAnim(int i) { return i == 0 ? paramBlock : nullptr; }

MSTR BakedGuidesObject::SubAnimName(int i, bool) { return i == 0 ? MSTR(GetString(4)) : MSTR(""); }

RefTargetHandle BakedGuidesObject::GetReference(int i) { return i == 0 ? paramBlock : nullptr; }

void BakedGuidesObject::SetReference(int i, RefTargetHandle target)
{
    if (i == 0)
        paramBlock = static_cast<IParamBlock2*>(target);
}

IParamBlock2* BakedGuidesObject::GetParamBlock(int i) { return i == 0 ? paramBlock : nullptr; }

IParamBlock2* BakedGuidesObject::GetParamBlockByID(BlockID id)
{
    return paramBlock && paramBlock->ID() == id ? paramBlock : nullptr;
}

bool BakedGuidesObject::CopySurfaceMesh(INode* node, TimeValue t, Interval* valid)
{
    const ObjectState os = node->EvalWorldState(t, TRUE);
    ConvertObjectGuard tri(os.obj, t, triObjectClassID);
    if (!tri.Get())
        return false;
    if (valid)
        *valid &= os.obj->ObjectValidity(t);
    surfaceMesh = static_cast<TriObject*>(tri.Get())->GetMesh();
    return true;
}

void BakedGuidesObject::DistributionObjectPicked(INode* picked, TimeValue t)
{
    if (INode* own = FindDependentNode(this); own && own != picked)
        picked->AttachChild(own, 1);
    if (CopySurfaceMesh(picked, t, nullptr))
        guides.SetDistributionMesh(BakedGuidesSurfaceHandle(surfaceMesh));
}

void BakedGuidesObject::UpdateSurface(TimeValue t)
{
    if (isUpdatingSurface || !paramBlock)
        return;
    isUpdatingSurface = true;
    Interval valid = FOREVER;
    INode* node = paramBlock->GetINode(Parameter_DistrObj, t);
    if (node && CopySurfaceMesh(node, t, &valid)) {
        int topology = 1;
        Interval ignored = FOREVER;
        paramBlock->GetValue(Parameter_TopoOrient, t, topology, ignored);
        guides.SetTangentFromFirstFaceEdge(topology != 0);
        guides.SetDistributionMesh(BakedGuidesSurfaceHandle(surfaceMesh));
        guides.UpdateStrandTransformations(0, -1);
        for (int channel : {GEOM_CHAN_NUM, TOPO_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM})
            validity.Set(channel, valid);
    }
    isUpdatingSurface = false;
}

ObjectState BakedGuidesObject::Eval(TimeValue t)
{
    UpdateSurface(t);
    return ObjectState(this);
}

void BakedGuidesObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    if (ClassDescriptor* desc = TableDescriptor(BakedGuidesObjectRow))
        desc->BeginEditParams(ip, this, flags, prev);
    isEditing = true;
}

void BakedGuidesObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    if (ClassDescriptor* desc = TableDescriptor(BakedGuidesObjectRow))
        desc->EndEditParams(ip, this, flags, next);
    isEditing = false;
}

ReferenceTarget* BakedGuidesObject::Clone(RemapDir& remap)
{
    BakedGuidesObject* copy = CreateBakedGuidesObject();
    if (!copy)
        return nullptr;
    if (paramBlock)
        copy->ReplaceReference(0, remap.CloneRef(paramBlock));
    copy->surfaceMesh = surfaceMesh;
    copy->isUpdatingSurface = isUpdatingSurface;
    copy->guides = guides;
    copy->defaultRenderingProperties = defaultRenderingProperties;
    if (!groupRenderingProperties.empty())
        copy->groupRenderingProperties = groupRenderingProperties;
    copy->distributionMesh = distributionMesh;
    BaseClone(this, copy, remap);
    return copy;
}

IOResult BakedGuidesObject::Save(ISave* save)
{
    Guides& g = guides;
    const int32_t strands = g.GetStrandCount();
    const int32_t vertices = g.GetVertexCount();
    const uint32_t flags = FlagsOf(g);

    bool ok = WriteChunk(save, ChunkVersion, [&] { return WriteValue(save, static_cast<uint32_t>(Version)); });
    ok = ok && WriteChunk(save, ChunkFlags, [&] { return WriteValue(save, flags); });
    ok = ok && WriteChunk(save, ChunkVertices, [&] {
        std::vector<Vector3> points(static_cast<size_t>(vertices));
        if (vertices > 0 && !g.GetVertices(0, vertices, points.data(), GuideSpace::Strand))
            return false;
        return WriteValue(save, static_cast<uint32_t>(vertices)) && WriteArray(save, points);
    });
    ok = ok && WriteChunk(save, ChunkGlobalPointCount, [&] { return WriteValue(save, g.GetGlobalStrandPointCount()); });
    ok = ok && WriteChunk(save, ChunkTopology, [&] {
        std::vector<StrandTopology> topology(g.UsesStrandTopology() ? static_cast<size_t>(strands) : 0);
        if (!topology.empty() && !g.GetStrandTopologies(0, strands, topology.data()))
            return false;
        return WriteValue(save, static_cast<uint32_t>(topology.size())) && WriteArray(save, topology);
    });
    ok = ok && WriteChunk(save, ChunkTransforms, [&] {
        const std::vector<Matrix34> transforms = StoredTransformsOf(g);
        return WriteValue(save, static_cast<uint32_t>(transforms.size())) && WriteTransforms(save, transforms);
    });
    ok = ok && WriteChunk(save, ChunkSurfaceDependencies, [&] {
        const std::vector<MeshSurfacePosition> positions = StoredSurfaceDependenciesOf(g);
        return WriteSurfaceDependencies(save, positions);
    });
    ok = ok && WriteChunk(save, ChunkVariableGuideDependencies, [&] { return WriteVariableGuideDependencies(save, g); });
    if (g.HasStrandIds())
        ok = ok && WriteChunk(save, ChunkStrandIds, [&] {
            std::vector<int32_t> ids(static_cast<size_t>(strands));
            return (strands == 0 || g.GetStrandIds(0, strands, ids.data())) && WriteArray(save, ids);
        });
    if (g.HasStrandGroups())
        ok = ok && WriteChunk(save, ChunkStrandGroups, [&] {
            std::vector<int32_t> groups(static_cast<size_t>(strands));
            return (strands == 0 || g.GetStrandGroups(0, strands, groups.data())) && WriteArray(save, groups);
        });
    // The data channels are written too, so root weights, vertex weights and painted channels survive.
    ok = ok && WriteChunk(save, ChunkRootData, [&] { return WriteGuideDataChannels(save, g, GuideDataType::PerStrand); });
    ok = ok && WriteChunk(save, ChunkVertexData, [&] { return WriteGuideDataChannels(save, g, GuideDataType::PerVertex); });
    ok = ok && WriteChunk(save, ChunkSelection, [&] { return g.GetStrandSelection().Save(save) == IO_OK; });
    ok = ok && WriteChunk(save, ChunkHidden, [&] { return InvertedBits(g.GetVisibleStrands()).Save(save) == IO_OK; });
    ok = ok && WriteChunk(save, ChunkFrozen, [&] { return InvertedBits(g.GetUnfrozenStrands()).Save(save) == IO_OK; });
    return ok ? IO_OK : IO_ERROR;
}

IOResult BakedGuidesObject::Load(ILoad* load)
{
    Guides loaded;
    int version = 1;
    uint32_t flags = 0;
    BitArray selection, hidden, frozen;
    bool hasSelection = false, hasHidden = false, hasFrozen = false;
    IOResult result;
    while ((result = load->OpenChunk()) == IO_OK) {
        bool ok = true;
        switch (load->CurChunkID()) {
        case ChunkVersion: {
            uint32_t value = 0;
            ok = ReadValue(load, value);
            version = static_cast<int>(value);
            break;
        }
        case ChunkFlags:
            ok = ReadValue(load, flags);
            if (ok)
                ApplyFlags(loaded, flags);
            break;
        case ChunkVertices: {
            uint32_t n = 0;
            std::vector<Vector3> points;
            ok = ReadValue(load, n) && ReadArray(load, n, points);
            if (ok && n > 0) {
                loaded.SetVertexCount(static_cast<int32_t>(n));
                ok = loaded.SetVertices(0, static_cast<int32_t>(n), points.data(), GuideSpace::Strand);
            }
            break;
        }
        case ChunkGlobalPointCount: {
            int32_t count = 0;
            ok = ReadValue(load, count);
            if (ok)
                loaded.SetGlobalStrandPointCount(count);
            break;
        }
        case ChunkTopology: {
            uint32_t m = 0;
            std::vector<StrandTopology> topology;
            ok = ReadValue(load, m) && ReadArray(load, m, topology);
            if (ok && m > 0 && loaded.UsesStrandTopology()) {
                loaded.SetStrandCount(static_cast<int32_t>(m));
                ok = loaded.SetStrandTopologies(0, static_cast<int32_t>(m), topology.data());
            }
            break;
        }
        case ChunkTransforms: {
            uint32_t k = 0;
            std::vector<Matrix34> transforms;
            ok = ReadValue(load, k) && ReadTransforms(load, k, transforms);
            if (ok && k > 0 && loaded.UsesPerStrandTransformations()) {
                // A count derived from the vertices has no per-strand data behind it yet: size it.
                if (loaded.GetStrandCount() != static_cast<int32_t>(k) || !loaded.UsesStrandTopology())
                    loaded.SetStrandCount(static_cast<int32_t>(k));
                ok = loaded.SetStrandToObjectTransforms(0, static_cast<int32_t>(k), transforms.data());
            }
            break;
        }
        case ChunkSurfaceDependencies: {
            std::vector<MeshSurfacePosition> positions;
            ok = ReadSurfaceDependencies(load, positions);
            const uint32_t c = static_cast<uint32_t>(positions.size());
            if (ok && c > 0 && loaded.HasSurfaceDependency()) {
                if (loaded.GetStrandCount() != static_cast<int32_t>(c) || !loaded.UsesStrandTopology())
                    loaded.SetStrandCount(static_cast<int32_t>(c));
                ok = loaded.SetSurfaceDependencies(0, static_cast<int32_t>(c), positions.data());
            }
            break;
        }
        case ChunkGuideDependencies: {
            uint32_t n = 0;
            std::vector<GuideDependency> dependencies;
            ok = ReadValue(load, n) && ReadArray(load, n, dependencies);
            if (ok && n > 0 && loaded.HasGuideDependency() && static_cast<int32_t>(n) <= loaded.GetStrandCount())
                ok = loaded.SetGuideDependencies(0, static_cast<int32_t>(n), dependencies.data());
            break;
        }
        case ChunkVariableGuideDependencies: {
            uint32_t o = 0;
            uint32_t e = 0;
            std::vector<int32_t> offsets;
            std::vector<GuideDependencyEntry> entries;
            ok = ReadValue(load, o) && ReadValue(load, e) && ReadArray(load, o, offsets) && ReadArray(load, e, entries);
            if (ok && o > 0 && e > 0 && loaded.HasGuideDependency()) {
                ok = static_cast<int32_t>(o) == loaded.GetStrandCount() &&
                     loaded.SetVariableGuideDependencies(0, static_cast<int32_t>(o), {offsets.data(), static_cast<int32_t>(e), entries.data()});
            }
            break;
        }
        case ChunkStrandIds: {
            std::vector<int32_t> ids;
            ok = ReadArray(load, static_cast<uint64_t>(loaded.GetStrandCount()), ids) && load->CurChunkRemaining() == 0;
            if (ok) {
                loaded.SetUsesStrandIds(true);
                ok = ids.empty() || loaded.SetStrandIds(0, static_cast<int32_t>(ids.size()), ids.data());
            }
            break;
        }
        case ChunkStrandGroups: {
            std::vector<int32_t> groups;
            ok = ReadArray(load, static_cast<uint64_t>(loaded.GetStrandCount()), groups) && load->CurChunkRemaining() == 0;
            if (ok) {
                loaded.SetUsesStrandGroups(true);
                ok = groups.empty() || loaded.SetStrandGroups(0, static_cast<int32_t>(groups.size()), groups.data());
            }
            break;
        }
        case ChunkRootData:
            ok = ReadGuideDataChannels(load, loaded, GuideDataType::PerStrand, version);
            break;
        case ChunkVertexData:
            ok = ReadGuideDataChannels(load, loaded, GuideDataType::PerVertex, version);
            break;
        case ChunkSelection:
            ok = selection.Load(load) == IO_OK;
            hasSelection = ok;
            break;
        case ChunkHidden:
            ok = hidden.Load(load) == IO_OK;
            hasHidden = ok;
            break;
        case ChunkFrozen:
            ok = frozen.Load(load) == IO_OK;
            hasFrozen = ok;
            break;
        default:
            break;
        }
        const IOResult closed = load->CloseChunk();
        if (!ok || closed != IO_OK)
            return IO_ERROR;
    }
    if (result != IO_END)
        return result;
    // Without topology the strand count follows from the vertices and the global point count, and
    // nothing above sized the per-strand data for it.
    if (!loaded.UsesStrandTopology())
        loaded.SetStrandCount(loaded.GetStrandCount());
    // Older files stored the bits the other way round.
    if (version < 3) {
        hidden = InvertedBits(hidden);
        frozen = InvertedBits(frozen);
    }
    if (hasSelection)
        loaded.SetStrandSelection(selection);
    if (hasHidden)
        loaded.SetVisibleStrands(InvertedBits(hidden));
    if (hasFrozen)
        loaded.SetUnfrozenStrands(InvertedBits(frozen));
    guides = loaded;
    return IO_OK;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

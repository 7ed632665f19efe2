/*
 * Holds the state and behaviour that strand-carrying host objects share, whatever their concrete
 * class. Legacy strand queries ask the derived class for a Hair through GetLevelHair and read from
 * it. Channel validity is kept in StrandsChannelValidity, which the object's overrides combine
 * with GeomObject and which is what Save and Load store. Render records are looked up by group
 * through FindRecord, with the default record as the last resort. Free functions answer names and
 * interpolated values of mesh map channels.
 */
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

#include <cstring>
#include <cwchar>

#include "nativetools/log.h"
#include "platform/max/core/inode.h"
#include "platform/max/interaction/mouse.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/refs/refmessages.h"
#include "platform/max/scenefile/iload.h"
#include "platform/max/scenefile/isave.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/strandsaccess.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::IHairRenderingProperties2;

// Get, Set and Invalidate share this one mapping from channel number to interval. Null also comes
// back for numbers out of range, so callers must test the range before they index chMask.
Interval* StrandsChannelValidity::Kept(int channel)
{
    switch (channel) {
    case TOPO_CHAN_NUM:
        return &topology;
    case GEOM_CHAN_NUM:
        return &geometry;
    case TEXMAP_CHAN_NUM:
        return &textureMap;
    case SELECT_CHAN_NUM:
        return &selection;
    default:
        return nullptr;
    }
}

Interval StrandsChannelValidity::Get(int channel)
{
    if (Interval* kept = Kept(channel))
        return *kept;
    if (channel < 0 || channel >= NUM_OBJ_CHANS)
        return NEVER;
    // A channel in the mask has a single bit, so it can only be valid forever or never.
    return (otherChannelsMask & chMask[channel]) != 0 ? FOREVER : NEVER;
}

void StrandsChannelValidity::Set(int channel, Interval valid)
{
    if (Interval* kept = Kept(channel)) {
        *kept = valid;
        return;
    }
    if (channel < 0 || channel >= NUM_OBJ_CHANS)
        return;
    // Only NEVER clears the bit. A limited interval such as 0 to 100 sets it, and Get then answers
    // FOREVER.
    if (valid == NEVER)
        otherChannelsMask &= ~chMask[channel];
    else
        otherChannelsMask |= chMask[channel];
}

void StrandsChannelValidity::Invalidate(ChannelMask mask)
{
    for (int channel = 0; channel < NUM_OBJ_CHANS; ++channel) {
        if ((mask & chMask[channel]) == 0)
            continue;
        if (Interval* kept = Kept(channel))
            *kept = NEVER;
        else
            otherChannelsMask &= ~chMask[channel];
    }
}

// The channels in otherChannelsMask take no part, so a cleared bit there does not narrow the
// result. One kept interval at NEVER makes the whole result empty.
Interval StrandsChannelValidity::Intersection() const
{
    Interval valid = FOREVER;
    valid &= geometry;
    valid &= topology;
    valid &= textureMap;
    valid &= selection;
    return valid;
}

void StrandsChannelValidity::CopyFrom(const StrandsChannelValidity& from, ChannelMask channels)
{
    if (channels & GEOM_CHANNEL)
        geometry = from.geometry;
    if (channels & TOPO_CHANNEL)
        topology = from.topology;
    if (channels & TEXMAP_CHANNEL)
        textureMap = from.textureMap;
    if (channels & SELECT_CHANNEL)
        selection = from.selection;
    // Bits inside channels come from the source, the others stay. With own bits 1100, source bits
    // 0011 and channels 0110, the result is 1000 | 0010 = 1010.
    otherChannelsMask = (otherChannelsMask & ~channels) | (from.otherChannelsMask & channels);
}

IOResult StrandsChannelValidity::Save(ISave* save) const
{
    // The stored layout is nine 32-bit values: a start and end for each interval in this order,
    // then the mask. Load reads the same positions, so changing the order would misread existing
    // scenes.
    const Interval kept[4] = {geometry, topology, textureMap, selection};
    int32_t ends[9];
    for (int i = 0; i < 4; ++i) {
        ends[2 * i] = kept[i].Start();
        ends[2 * i + 1] = kept[i].End();
    }
    static_assert(sizeof(uint32_t) == sizeof(int32_t));
    std::memcpy(&ends[8], &otherChannelsMask, sizeof(uint32_t));
    save->BeginChunk(StrandsObjectValidityChunk);
    ULONG written = 0;
    const IOResult result = save->Write(ends, sizeof(ends), &written);
    save->EndChunk();
    // The chunk is closed before the result is judged, so a failed write still leaves BeginChunk
    // and EndChunk paired. A short write counts as an error.
    return result == IO_OK && written == sizeof(ends) ? IO_OK : IO_ERROR;
}

IOResult StrandsChannelValidity::Load(ILoad* load)
{
    IOResult result;
    // Chunks with another id are opened and closed unread. If the validity chunk is absent, the
    // intervals and mask keep their current values and the load still succeeds.
    while ((result = load->OpenChunk()) == IO_OK) {
        if (load->CurChunkID() == StrandsObjectValidityChunk) {
            int32_t ends[9];
            ULONG read = 0;
            result = load->Read(ends, sizeof(ends), &read);
            if (result != IO_OK || read != sizeof(ends)) {
                load->CloseChunk();
                return IO_ERROR;
            }
            geometry.Set(ends[0], ends[1]);
            topology.Set(ends[2], ends[3]);
            textureMap.Set(ends[4], ends[5]);
            selection.Set(ends[6], ends[7]);
            std::memcpy(&otherChannelsMask, &ends[8], sizeof(uint32_t));
        }
        result = load->CloseChunk();
        if (result != IO_OK)
            return result;
    }
    // IO_END is the normal way out of the loop, meaning there are no more chunks at this level.
    return result == IO_END ? IO_OK : result;
}

Mesh* StrandsObject::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete)
{
    // The caller owns the new, empty mesh and must delete it.
    needDelete = TRUE;
    return new Mesh();
}

Interval StrandsObject::ChannelValidity(TimeValue t, int channel)
{
    if (channel == EXTENSION_CHAN_NUM)
        return GeomObject::ChannelValidity(t, channel);
    return validity.Get(channel);
}

void StrandsObject::SetChannelValidity(int channel, Interval valid)
{
    // Both copies must be updated: ChannelValidity answers the extension channel from GeomObject
    // and the rest from validity.
    GeomObject::SetChannelValidity(channel, valid);
    validity.Set(channel, valid);
}

void StrandsObject::InvalidateChannels(ChannelMask channels)
{
    GeomObject::InvalidateChannels(channels);
    validity.Invalidate(channels);
}

Interval StrandsObject::ObjectValidity(TimeValue t)
{
    Interval valid = validity.Intersection();
    valid &= GeomObject::ObjectValidity(t);
    return valid;
}

IOResult StrandsObject::Save(ISave* save) { return validity.Save(save); }

IOResult StrandsObject::Load(ILoad* load) { return validity.Load(load); }

StrandsObject::~StrandsObject() = default;

// An exact match wins, then the last record of group 0, then the default. With records for groups
// 0, 3 and 0, asking for 3 gives the second, 5 the third and 0 the first. The pointer may lead
// into groupRenderingProperties, so it must not be kept across a change to that vector's size.
KavrRenderData* StrandsObject::FindRecord(int16_t group)
{
    // -1 asks for the default directly. Other negative values are compared as unsigned, so -2
    // looks for group 65534.
    if (group == -1)
        return &defaultRenderingProperties;
    KavrRenderData* lastOfGroupZero = nullptr;
    for (KavrRenderData& record : groupRenderingProperties) {
        if (record.strandGroup == static_cast<uint16_t>(group))
            return &record;
        if (record.strandGroup == 0)
            lastOfGroupZero = &record;
    }
    return lastOfGroupZero ? lastOfGroupZero : &defaultRenderingProperties;
}

ILegacyHairRenderingProperties* StrandsObject::GetLegacyRenderingProperties(int16_t group) { return FindRecord(group); }

IHairRenderingProperties2* StrandsObject::GetRenderingProperties(int16_t group) { return FindRecord(group); }

int32_t StrandsObject::GetRenderingPropertiesCount() const
{
    return static_cast<int32_t>(groupRenderingProperties.size()) + 1;
}

IHairRenderingProperties2* StrandsObject::GetRenderingPropertiesAt(uint32_t index)
{
    if (index == 0)
        return &defaultRenderingProperties;
    // Index 0 is the default record, so group records are shifted by one: with two of them, index
    // 2 is valid and reads element 1.
    if (index > groupRenderingProperties.size())
        return nullptr;
    return &groupRenderingProperties[index - 1];
}

void StrandsObject::CopyStrandsParts(const StrandsObject& from, bool withMeshOwner)
{
    // A disabled default or an empty group list in the source does not erase what this object
    // already has.
    if (from.defaultRenderingProperties.enabled)
        defaultRenderingProperties = from.defaultRenderingProperties;
    if (!from.groupRenderingProperties.empty())
        groupRenderingProperties = from.groupRenderingProperties;
    distributionMesh = from.distributionMesh;
    // Without the owner only the raw mesh pointer is copied, so the caller must see that the mesh
    // outlives its use here.
    if (withMeshOwner)
        distributionMeshOwner = from.distributionMeshOwner;
}

void StrandsObject::NotifyRescaled()
{
    if (TestAFlag(A_WORK1))
        return;
    // Set before notifying, so a call that comes back during the notification returns at once. The
    // flag is not cleared here; until it is, further calls do nothing.
    SetAFlag(A_WORK1);
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void StrandsObject::WorldBoxOf(TimeValue t, INode* node, ViewExp* vpt, Box3& box)
{
    GetLocalBoundBox(t, node, vpt, box);
    // Without a node the box stays in local space.
    if (box.IsEmpty() || !node)
        return;
    box = box * node->GetObjectTM(t);
}

const wchar_t* SharedChannelName(const wchar_t* name)
{
    static wchar_t buffer[16];
    std::wcsncpy(buffer, name ? name : L"", 15);
    // wcsncpy adds no terminator when the name fills all 15 places, as "Mapping Channel" does.
    // Longer names are cut, and each call overwrites the text returned by the last.
    buffer[15] = L'\0';
    return buffer;
}

const wchar_t* MapChannelName(const Mesh* mesh, int index)
{
    if (mesh && index >= 0 && index < mesh->getNumMaps())
        return index == 0 ? L"Vertex Color   " : L"Mapping Channel";
    mprintf(L"ChannelName(): Cannot access mesh channel info (%d)\n", index);
    return nullptr;
}

float MapChannelValueAt(const Mesh* mesh, const Hair& hair, int channel, int strand, int component)
{
    if (!mesh) {
        TAVRIN_LOG_ERROR("GetPointData(): No distribution mesh present\n");
        return 0.0f;
    }
    if (!hair.HasSurfaceDependency()) {
        TAVRIN_LOG_ERROR("GetPointData(): I need surface dependence data\n");
        return 0.0f;
    }
    TAVRIN_CHECK_LOGIC(channel >= 0 && channel < mesh->getNumMaps(), "Assert failed");
    if (!mesh->mapSupport(channel))
        return 0.0f;
    const MeshMap& map = mesh->Map(channel);
    MeshSurfacePosition position;
    // A negative face index means the strand has no place on the surface, and the answer is 0
    // without a log entry.
    if (!hair.GetSurfaceDependencies(strand, 1, &position) || position.faceIndex < 0)
        return 0.0f;
    TAVRIN_CHECK_LOGIC(position.faceIndex < map.getNumFaces(), "Assert failed");
    const int c = component > 2 || component < 0 ? 0 : component;
    const TVFace& face = map.tf[static_cast<size_t>(position.faceIndex)];
    float value = 0.0f;
    for (int corner = 0; corner < 3; ++corner) {
        const DWORD vertex = face.t[corner];
        if (vertex >= map.tv.size())
            return 0.0f;
        // Weights 0.5, 0.25 and 0.25 on corner values 0, 1 and 1 give 0.5. A corner index outside
        // the map vertices drops the partial sum and answers 0.
        value += position.barycentricCoordinate[corner] * map.tv[vertex][c];
    }
    return value;
}

namespace {

class ContinueAlways final : public CreateMouseCallBack {
public:
    int proc(ViewExp*, int, int, int, IPoint2, Matrix3&) override { return 1; }
};

}  // namespace

CreateMouseCallBack* ContinueAlwaysCreateCallBack()
{
    // The callback has no state, so one static instance serves all callers, who must not delete
    // it.
    static ContinueAlways callback;
    return &callback;
}

namespace {

Point3 LegacyPoint(const Vector3& v) { return Point3(v.x(), v.y(), v.z()); }

// Static, so GetPointReference can return a reference to it that outlives the call.
const Point3& LegacyOrigin()
{
    static const Point3 origin(0.0f, 0.0f, 0.0f);
    return origin;
}

}  // namespace

// ---- legacy strand access, the same for hair and guides at a guide level ----

int StrandsObject::NumRoots(int guideLevel) { return GetLevelHair(guideLevel)->GetStrandCount(); }

// The result is a snapshot: later edits to the hair do not reach it.
std::shared_ptr<const PointTextureCoordinates> StrandsObject::ReadPointUVWs()
{
    // Both containers answer GetPointUVW from the level's hair this reads.
    return std::make_shared<const PointTextureCoordinates>(*GetLevelHair(0));
}

int StrandsObject::NumVerts(int guideLevel) { return GetLevelHair(guideLevel)->GetVertexCount(); }

int StrandsObject::NumPts(int strand, int guideLevel)
{
    // -1 marks a failed read and so stays distinct from a strand with 0 points.
    int32_t count = -1;
    return GetLevelHair(guideLevel)->GetStrandPointCounts(strand, 1, &count) ? count : -1;
}

Point3 StrandsObject::GetPointT(int strand, int point, int guideLevel)
{
    Vector3 p(0.0f);
    GetLevelHair(guideLevel)->GetStrandPoints(strand, point, 1, &p, IHair::CoordinateSpace::Object);
    return LegacyPoint(p);
}

const Point3& StrandsObject::GetPointReference(int strand, int point, int guideLevel)
{
    Hair* level = GetLevelHair(guideLevel);
    int32_t first = 0;
    int32_t count = 0;
    static_assert(sizeof(Vector3) == sizeof(Point3));
    const std::vector<Vector3>* vertices = level->GetVertexArray();
    // point is relative to the strand: with first 10, count 4 and point 3, the array must hold at
    // least 14 vertices.
    if (!vertices || !level->GetStrandFirstVertexIndices(strand, 1, &first) || !level->GetStrandPointCounts(strand, 1, &count) ||
        point < 0 || point >= count || first + point >= static_cast<int32_t>(vertices->size()))
        return LegacyOrigin();
    // This refers into the hair's own vertex array, so it is valid only until that array is
    // resized or freed. Values are as stored, whereas GetPointT asks for object space. The cast
    // relies on both types having the same layout.
    return reinterpret_cast<const Point3&>((*vertices)[static_cast<size_t>(first + point)]);
}

bool StrandsObject::GetPointsT(int strand, Point3* out, int guideLevel)
{
    TAVRIN_CHECK_LOGIC(out != nullptr, "Assert failed");
    return ReadStrandPoints(*GetLevelHair(guideLevel), strand, out);
}

Point3 StrandsObject::GetVertT(int vertex, int guideLevel)
{
    Vector3 p(0.0f);
    if (!GetLevelHair(guideLevel)->GetVertices(vertex, 1, &p, IHair::CoordinateSpace::Object))
        return LegacyOrigin();
    return LegacyPoint(p);
}

Point3 StrandsObject::GetVert(int vertex, int guideLevel)
{
    Hair* level = GetLevelHair(guideLevel);
    Vector3 p(0.0f);
    // Passing the hair's own coordinate space gives the vertex in that space, while GetVertT
    // always asks for object space.
    if (!level->GetVertices(vertex, 1, &p, level->GetCoordinateSpace()))
        return LegacyOrigin();
    return LegacyPoint(p);
}

bool StrandsObject::GetRootTM(int strand, Matrix3* out, int guideLevel)
{
    Matrix3 tm;
    const bool held = ReadRootTransform(*GetLevelHair(guideLevel), strand, tm);
    // out may be null when the caller only wants to know whether a transform is held. Otherwise it
    // is written even if the answer is false.
    if (out)
        *out = tm;
    return held;
}

// Gives no sign of failure: an identity may be a stored transform or a missing one. GetRootTM
// tells the two apart.
Matrix3 StrandsObject::RootTM(int strand, int guideLevel)
{
    Matrix3 tm;
    ReadRootTransform(*GetLevelHair(guideLevel), strand, tm);
    return tm;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

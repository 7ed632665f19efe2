/*
 * Resizes, copies, measures and ray-tests a triangle mesh and its map channels. Normals and the
 * bounding box are computed on demand and kept behind valid flags; the resizing and copying
 * functions lower those flags, and the next checkNormals or getBoundingBox call rebuilds. Writing
 * through verts, faces or setVert lowers no flag, so such a caller must invalidate by hand.
 * Specified normals are a separately owned object that needs its parent set again whenever it
 * lands in another mesh.
 */
#include "platform/max/meshes/mesh.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/max/pipeline/channels.h"
#include "platform/max/values/ray.h"

void MeshMap::setNumVerts(int count, bool keep)
{
    if (!keep)
        tv.clear();
    tv.resize(static_cast<size_t>(count < 0 ? 0 : count));
}

void MeshMap::setNumFaces(int count, bool keep)
{
    if (!keep)
        tf.clear();
    tf.resize(static_cast<size_t>(count < 0 ? 0 : count));
}

void MeshMap::Clear()
{
    flags = 0;
    tv.clear();
    tf.clear();
}

Mesh::Mesh()
{
    // Like the host: a new mesh carries the vertex-colour and the default texture channel slots.
    maps_.resize(2);
}

// With keep, the vertices below the new count survive; without it all are default values. Faces
// are left alone, so after shrinking they may name vertices that are gone, which buildNormals and
// IntersectRay skip.
bool Mesh::setNumVerts(int count, bool keep)
{
    if (!keep)
        verts.clear();
    verts.resize(static_cast<size_t>(count < 0 ? 0 : count));
    InvalidateGeomCache();
    return true;
}

// Map channel faces and selection bits keep their old sizes here; setMapSupport brings a channel's
// face count back in line.
bool Mesh::setNumFaces(int count, bool keep)
{
    if (!keep)
        faces.clear();
    faces.resize(static_cast<size_t>(count < 0 ? 0 : count));
    InvalidateGeomCache();
    InvalidateTopologyCache();
    return true;
}

// The count is clamped to 0 .. MAX_MESHMAPS, so a caller growing for channel 100 still gets 100
// slots and the Map call that follows throws.
void Mesh::setNumMaps(int count, bool keep)
{
    if (count < 0)
        count = 0;
    if (count > MAX_MESHMAPS)
        count = MAX_MESHMAPS;
    if (!keep)
        maps_.clear();
    maps_.resize(static_cast<size_t>(count));
}

bool Mesh::mapSupport(int channel) const
{
    // Hidden channels are mirrored into an array: -1 is index 0 and -2 is index 1. The range test
    // comes first so that -3 never reaches the array.
    if (channel < 0)
        return channel >= -NUM_HIDDENMAPS && hiddenMaps_[-1 - channel].IsUsed();
    return channel < getNumMaps() && maps_[static_cast<size_t>(channel)].IsUsed();
}

// Switching on keeps the channel's vertices and creates none; added faces point at map vertex 0
// until they are filled in. Switching off empties the channel but keeps its slot, so other channel
// numbers don't shift.
void Mesh::setMapSupport(int channel, bool support)
{
    if (channel >= getNumMaps())
        setNumMaps(channel + 1, true);
    MeshMap& map = Map(channel);
    if (support) {
        map.flags |= MESHMAP_USED;
        // A newly supported channel covers every face.
        if (map.getNumFaces() != getNumFaces())
            map.setNumFaces(getNumFaces(), true);
    } else {
        map.Clear();
    }
}

// Throws for an absent channel, unlike the getters, which answer 0 or null. A reference to a
// regular channel is good only until setNumMaps resizes the list.
MeshMap& Mesh::Map(int channel)
{
    if (channel < 0) {
        if (channel < -NUM_HIDDENMAPS)
            throw std::out_of_range("map channel");
        return hiddenMaps_[-1 - channel];
    }
    if (channel >= getNumMaps())
        throw std::out_of_range("map channel");
    return maps_[static_cast<size_t>(channel)];
}

const MeshMap& Mesh::Map(int channel) const
{
    // The non-const overload only looks the channel up, so casting const away changes nothing.
    return const_cast<Mesh*>(this)->Map(channel);
}

int Mesh::getNumMapVerts(int channel) const
{
    if (channel < -NUM_HIDDENMAPS || channel >= getNumMaps())
        return 0;
    return Map(channel).getNumVerts();
}

// Adds missing slots but does not mark the channel used, so mapSupport can still be false
// afterwards.
void Mesh::setNumMapVerts(int channel, int count, bool keep)
{
    if (channel >= getNumMaps())
        setNumMaps(channel + 1, true);
    Map(channel).setNumVerts(count, keep);
}

int Mesh::getNumMapFaces(int channel) const
{
    if (channel < -NUM_HIDDENMAPS || channel >= getNumMaps())
        return 0;
    return Map(channel).getNumFaces();
}

void Mesh::setNumMapFaces(int channel, int count, bool keep)
{
    if (channel >= getNumMaps())
        setNumMaps(channel + 1, true);
    Map(channel).setNumFaces(count, keep);
}

UVVert* Mesh::mapVerts(int channel)
{
    if (channel < -NUM_HIDDENMAPS || channel >= getNumMaps())
        return nullptr;
    MeshMap& map = Map(channel);
    return map.tv.empty() ? nullptr : map.tv.data();
}

const UVVert* Mesh::mapVerts(int channel) const { return const_cast<Mesh*>(this)->mapVerts(channel); }

TVFace* Mesh::mapFaces(int channel)
{
    if (channel < -NUM_HIDDENMAPS || channel >= getNumMaps())
        return nullptr;
    MeshMap& map = Map(channel);
    return map.tf.empty() ? nullptr : map.tf.data();
}

const TVFace* Mesh::mapFaces(int channel) const { return const_cast<Mesh*>(this)->mapFaces(channel); }

// Also marks channel 1 used when count is positive; a count of 0 leaves the flag as it was.
bool Mesh::setNumTVerts(int count, bool keep)
{
    setNumMapVerts(1, count, keep);
    if (count > 0)
        Map(1).flags |= MESHMAP_USED;
    return true;
}

bool Mesh::setNumTVFaces(int count, bool keep)
{
    setNumMapFaces(1, count, keep);
    if (count > 0)
        Map(1).flags |= MESHMAP_USED;
    return true;
}

// Corners (0,0,0), (1,0,0), (0,1,0) give edges (1,0,0) and (-1,1,0), whose cross product is
// (0,0,1): counter-clockwise faces point at the viewer. Smoothing groups play no part in the
// vertex sums.
void Mesh::buildNormals()
{
    const size_t vertexCount = verts.size();
    faceNormals_.assign(faces.size(), Point3());
    vertexNormals_.assign(vertexCount, Point3());
    for (size_t f = 0; f < faces.size(); ++f) {
        const DWORD* v = faces[f].v;
        // A face with a missing vertex keeps the default normal and adds nothing to its other
        // corners, so face indices still match faceNormals_.
        if (v[0] >= vertexCount || v[1] >= vertexCount || v[2] >= vertexCount)
            continue;
        const Point3& p0 = verts[v[0]];
        const Point3& p1 = verts[v[1]];
        const Point3& p2 = verts[v[2]];
        const Point3 normal = ((p1 - p0) ^ (p2 - p1)).Normalize();
        faceNormals_[f] = normal;
        for (int corner = 0; corner < 3; ++corner)
            vertexNormals_[v[corner]] += normal;
    }
    for (Point3& normal : vertexNormals_)
        normal = normal.Normalize();
    normalsValid_ = true;
}

// The argument is ignored. Call this before getFaceNormal or getNormal, which read the stored
// arrays without checking that they are current.
void Mesh::checkNormals(BOOL)
{
    if (!normalsValid_)
        buildNormals();
}

void Mesh::buildBoundingBox()
{
    boundingBox_.Init();
    for (const Point3& p : verts)
        boundingBox_ += p;
    boundingBoxValid_ = true;
}

Box3 Mesh::getBoundingBox()
{
    if (!boundingBoxValid_)
        buildBoundingBox();
    return boundingBox_;
}

// For moved vertices: both normals and box depend on them. Only the flags drop; the old values
// stay stored until rebuilt.
void Mesh::InvalidateGeomCache()
{
    normalsValid_ = false;
    boundingBoxValid_ = false;
}

// For changed faces. The box is built from the vertices alone, so it stays valid.
void Mesh::InvalidateTopologyCache()
{
    normalsValid_ = false;
    stripsBuilt_ = false;
}

void Mesh::FreeAll()
{
    verts.clear();
    faces.clear();
    maps_.clear();
    // Back to the two slots a new mesh has. The selection level is not reset.
    maps_.resize(2);
    for (MeshMap& map : hiddenMaps_)
        map.Clear();
    faceNormals_.clear();
    vertexNormals_.clear();
    vertSel = BitArray();
    faceSel = BitArray();
    edgeSel = BitArray();
    specNormals_.reset();
    InvalidateGeomCache();
    InvalidateTopologyCache();
}

// The normal and box caches are not copied; their flags start false, so the copy rebuilds them
// when asked.
Mesh::Mesh(const Mesh& other)
    : verts(other.verts), faces(other.faces), vertSel(other.vertSel), faceSel(other.faceSel), edgeSel(other.edgeSel),
      selLevel(other.selLevel), maps_(other.maps_)
{
    for (int i = 0; i < NUM_HIDDENMAPS; ++i)
        hiddenMaps_[i] = other.hiddenMaps_[i];
    if (other.specNormals_) {
        specNormals_ = std::make_unique<MeshNormalSpec>(*other.specNormals_);
        specNormals_->SetParent(this);
    }
}

Mesh& Mesh::operator=(const Mesh& other)
{
    if (this != &other) {
        // The copy is finished before this mesh is touched, so an allocation failure leaves the
        // old contents intact.
        Mesh copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Mesh::Mesh(Mesh&& other) noexcept { *this = std::move(other); }

Mesh& Mesh::operator=(Mesh&& other) noexcept
{
    verts = std::move(other.verts);
    faces = std::move(other.faces);
    vertSel = std::move(other.vertSel);
    faceSel = std::move(other.faceSel);
    edgeSel = std::move(other.edgeSel);
    selLevel = other.selLevel;
    maps_ = std::move(other.maps_);
    for (int i = 0; i < NUM_HIDDENMAPS; ++i)
        hiddenMaps_[i] = std::move(other.hiddenMaps_[i]);
    specNormals_ = std::move(other.specNormals_);
    if (specNormals_)
        specNormals_->SetParent(this);
    // The caches were not moved across, and those still held here describe the previous geometry.
    InvalidateGeomCache();
    InvalidateTopologyCache();
    return *this;
}

Mesh::~Mesh() = default;

void Mesh::SpecifyNormals()
{
    if (!specNormals_)
        specNormals_ = std::make_unique<MeshNormalSpec>();
    specNormals_->SetParent(this);
}

// Channels whose bits are not set stay as they are, and copying a mesh onto itself does nothing.
void Mesh::CopyChannels(const Mesh& from, DWORD channels)
{
    if (&from == this)
        return;
    if (channels & TOPO_CHANNEL) {
        faces = from.faces;
        if (from.specNormals_) {
            specNormals_ = std::make_unique<MeshNormalSpec>(*from.specNormals_);
            specNormals_->SetParent(this);
        } else {
            specNormals_.reset();
        }
        InvalidateTopologyCache();
    }
    if (channels & GEOM_CHANNEL) {
        verts = from.verts;
        InvalidateGeomCache();
    }
    if (channels & TEXMAP_CHANNEL) {
        // Grow first to make room for the copy, then cut to the source's count. With 5 slots here
        // and 3 in the source, channels 1 and 2 are copied and 3 and 4 dropped. Slot 0 belongs to
        // the vertex colour bit, so it is neither copied nor removed.
        maps_.resize(std::max(maps_.size(), from.maps_.size()));
        for (size_t c = 1; c < from.maps_.size(); ++c)
            maps_[c] = from.maps_[c];
        maps_.resize(std::max<size_t>(from.maps_.size(), 1));
    }
    if (channels & VERTCOLOR_CHANNEL) {
        if (maps_.empty())
            maps_.resize(1);
        maps_[0] = from.maps_.empty() ? MeshMap() : from.maps_[0];
        for (int i = 0; i < NUM_HIDDENMAPS; ++i)
            hiddenMaps_[i] = from.hiddenMaps_[i];
    }
    if (channels & SELECT_CHANNEL) {
        vertSel = from.vertSel;
        faceSel = from.faceSel;
        edgeSel = from.edgeSel;
    }
    if (channels & SUBSEL_TYPE_CHANNEL)
        selLevel = from.selLevel;
}

void Mesh::FreeChannels(DWORD channels)
{
    if (channels & TOPO_CHANNEL) {
        faces = {};
        specNormals_.reset();
        InvalidateTopologyCache();
    }
    if (channels & GEOM_CHANNEL) {
        verts = {};
        InvalidateGeomCache();
    }
    // Channels are emptied in place, so the number of slots stays the same.
    if (channels & TEXMAP_CHANNEL)
        for (size_t c = 1; c < maps_.size(); ++c)
            maps_[c] = MeshMap();
    if (channels & VERTCOLOR_CHANNEL) {
        if (!maps_.empty())
            maps_[0] = MeshMap();
        for (MeshMap& map : hiddenMaps_)
            map = MeshMap();
    }
    if (channels & SELECT_CHANNEL) {
        vertSel = BitArray();
        faceSel = BitArray();
        edgeSel = BitArray();
    }
}

// Solves for the distance and two corner weights by cross products, face by face. A ray from
// (0.25,0.25,1) along (0,0,-1) at corners (0,0,0), (1,0,0), (0,1,0) gives det 1, u 0.25, w 0.25, t
// 1 and bary (0.5,0.25,0.25). Distance counts in lengths of ray.dir. Hidden faces are tested too,
// and on a miss no output is written.
bool Mesh::IntersectRay(const Ray& ray, float& at, Point3& normal, DWORD& face, Point3& bary) const
{
    bool hit = false;
    float best = 0.0f;
    const size_t count = verts.size();
    for (size_t f = 0; f < faces.size(); ++f) {
        const DWORD* v = faces[f].v;
        if (v[0] >= count || v[1] >= count || v[2] >= count)
            continue;
        const Point3 e1 = verts[v[1]] - verts[v[0]];
        const Point3 e2 = verts[v[2]] - verts[v[0]];
        const Point3 p = ray.dir ^ e2;
        const float det = e1 % p;
        // A ray parallel to the face, or a face without area, would divide by almost zero. Taking
        // the absolute value lets faces be hit from either side.
        if (std::fabs(det) < 1e-12f)
            continue;
        const Point3 s = ray.p - verts[v[0]];
        const float u = (s % p) / det;
        if (u < 0.0f || u > 1.0f)
            continue;
        const Point3 q = s ^ e1;
        const float w = (ray.dir % q) / det;
        if (w < 0.0f || u + w > 1.0f)
            continue;
        const float t = (e2 % q) / det;
        // Hits behind the origin are dropped, and on equal distances the lower face index wins.
        if (t < 0.0f || (hit && t >= best))
            continue;
        hit = true;
        best = t;
        face = static_cast<DWORD>(f);
        bary = Point3(1.0f - u - w, u, w);
        normal = (e1 ^ e2).Normalize();
    }
    if (hit)
        at = best;
    return hit;
}

// Both arrays must stay the same length. Existing normals are kept, and added ones start as not
// explicit.
void MeshNormalSpec::SetNumNormals(int count)
{
    const size_t n = static_cast<size_t>(count < 0 ? 0 : count);
    normals_.resize(n);
    explicit_.resize(n, 0);
}

void MeshNormalSpec::SetNumFaces(int count) { faces_.resize(static_cast<size_t>(count < 0 ? 0 : count)); }

// A bad face number or a normal id outside the list yields a default Point3; corner itself is not
// checked.
Point3 MeshNormalSpec::GetNormal(int face, int corner) const
{
    if (face < 0 || face >= GetNumFaces())
        return Point3();
    const int id = faces_[static_cast<size_t>(face)].GetNormalID(corner);
    return id >= 0 && id < GetNumNormals() ? normals_[static_cast<size_t>(id)] : Point3();
}

void MeshNormalSpec::Clear()
{
    normals_.clear();
    explicit_.clear();
    faces_.clear();
}

#include "platform/max/meshes/mesh.h"

#include <stdexcept>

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

bool Mesh::setNumVerts(int count, bool keep)
{
    if (!keep)
        verts.clear();
    verts.resize(static_cast<size_t>(count < 0 ? 0 : count));
    InvalidateGeomCache();
    return true;
}

bool Mesh::setNumFaces(int count, bool keep)
{
    if (!keep)
        faces.clear();
    faces.resize(static_cast<size_t>(count < 0 ? 0 : count));
    InvalidateGeomCache();
    InvalidateTopologyCache();
    return true;
}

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
    if (channel < 0)
        return channel >= -NUM_HIDDENMAPS && hiddenMaps_[-1 - channel].IsUsed();
    return channel < getNumMaps() && maps_[static_cast<size_t>(channel)].IsUsed();
}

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
    return const_cast<Mesh*>(this)->Map(channel);
}

int Mesh::getNumMapVerts(int channel) const
{
    if (channel < -NUM_HIDDENMAPS || channel >= getNumMaps())
        return 0;
    return Map(channel).getNumVerts();
}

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

void Mesh::buildNormals()
{
    const size_t vertexCount = verts.size();
    faceNormals_.assign(faces.size(), Point3());
    vertexNormals_.assign(vertexCount, Point3());
    for (size_t f = 0; f < faces.size(); ++f) {
        const DWORD* v = faces[f].v;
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

void Mesh::InvalidateGeomCache()
{
    normalsValid_ = false;
    boundingBoxValid_ = false;
}

void Mesh::InvalidateTopologyCache() { normalsValid_ = false; }

void Mesh::FreeAll()
{
    verts.clear();
    faces.clear();
    maps_.clear();
    maps_.resize(2);
    for (MeshMap& map : hiddenMaps_)
        map.Clear();
    faceNormals_.clear();
    vertexNormals_.clear();
    InvalidateGeomCache();
}

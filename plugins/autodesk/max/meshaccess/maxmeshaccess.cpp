#include "plugins/autodesk/max/meshaccess/maxmeshaccess.h"

#include <algorithm>
#include <cmath>

#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/mesh.h"
#include "plugins/pointdistancemesh.h"

namespace Tavrin::Plugins {

namespace {

::Point3 P(const Vector3& v) { return ::Point3(v.x(), v.y(), v.z()); }
Vector3 V(const ::Point3& p) { return Vector3(p.x, p.y, p.z); }

void WriteTriangle(::Mesh& mesh, int32_t at, int32_t a, int32_t b, int32_t c, int visA, int visB, int visC)
{
    ::Face& face = mesh.faces[static_cast<size_t>(at)];
    face.setVerts(a, b, c);
    face.setSmGroup(1);
    face.setMatID(1);
    face.setEdgeVisFlags(visA, visB, visC);
}

float Area(const Vector3& a, const Vector3& b, const Vector3& c) { return 0.5f * Geometry::Cross(b - a, c - a).Length(); }

}  // namespace

void SetFaceCount(MaxTriangleMeshAccess& mesh, int32_t polygonCount, int32_t faceVertexCount)
{
    mesh.faceVertexCount = faceVertexCount;
    mesh->setNumFaces(polygonCount * std::max(faceVertexCount - 2, 1));
}

void SetFaceVertices(MaxTriangleMeshAccess& mesh, int32_t polygon, const std::array<int32_t, 4>& i)
{
    ::Mesh& m = *mesh;
    if (mesh.faceVertexCount == 3) {
        WriteTriangle(m, polygon, i[0], i[1], i[2], 1, 1, 1);
    } else if (mesh.faceVertexCount == 4) {
        WriteTriangle(m, polygon * 2, i[0], i[1], i[2], 1, 1, 0);
        WriteTriangle(m, polygon * 2 + 1, i[2], i[3], i[0], 0, 1, 0);
    } else {
        TAVRIN_FAIL("TODO: Handle arbitrary vertex counts");
    }
}

void CopyFaces(MaxTriangleMeshAccess& mesh, const MaxTriangleMeshAccess& source, int32_t firstFace)
{
    const ::Mesh& from = *source;
    ::Mesh& to = *mesh;
    std::copy(from.faces.begin(), from.faces.end(), to.faces.begin() + firstFace);
}

void SetFaceVertexIndex(MaxTriangleMeshAccess& mesh, int32_t face, int32_t corner, int32_t vertex)
{
    mesh->faces[static_cast<size_t>(face)].v[corner] = static_cast<DWORD>(vertex);
}

void SetVertexCount(MaxTriangleMeshAccess& mesh, int32_t count) { mesh->setNumVerts(count); }

void SetVertex(MaxTriangleMeshAccess& mesh, int32_t vertex, const Vector3& position) { mesh->setVert(vertex, P(position)); }

Geometry::Box<3, float> GetBoundingBox(const MaxTriangleMeshAccess& mesh)
{
    const ::Box3 box = mesh->getBoundingBox();
    return Geometry::Box<3, float>(V(box.pmin), V(box.pmax));
}

int32_t GetPolygonVertexCount(const MaxTriangleMeshAccess&) { return 3; }
int32_t GetPolygonVertexIndex(const MaxTriangleMeshAccess& mesh, int32_t polygon, int32_t corner)
{
    return GetFaceVertexIndex(mesh, polygon, corner);
}
int32_t GetPolygonTriangleCount(const MaxTriangleMeshAccess&) { return 1; }
int32_t GetPolygonFirstTriangle(const MaxTriangleMeshAccess&, int32_t polygon) { return polygon; }
int32_t GetPolygonTextureVertexIndex(const MaxTriangleMeshAccess& mesh, int32_t channel, int32_t polygon, int32_t corner)
{
    return GetFaceTextureCoordinateIndex(mesh, channel, polygon, corner);
}

Vector3 GetVertexNormal(const MaxTriangleMeshAccess& mesh, int32_t vertex)
{
    mesh->checkNormals(TRUE);
    return V(mesh->getNormal(vertex));
}

Vector3 GetFaceNormal(const MaxTriangleMeshAccess& mesh, int32_t face)
{
    mesh->checkNormals(TRUE);
    return V(mesh->getFaceNormal(face));
}

void SetVertexNormal(MaxTriangleMeshAccess& mesh, int32_t vertex, const Vector3& normal)
{
    ::Mesh& m = *mesh;
    if (!m.GetSpecifiedNormals())
        m.SpecifyNormals();
    MeshNormalSpec& normals = *m.GetSpecifiedNormals();
    normals.SetParent(&m);
    if (normals.GetNumNormals() != m.getNumVerts())
        normals.SetNumNormals(m.getNumVerts());
    if (normals.GetNumFaces() != m.getNumFaces()) {
        normals.SetNumFaces(m.getNumFaces());
        for (int f = 0; f < m.getNumFaces(); ++f)
            for (int c = 0; c < 3; ++c) {
                normals.Face(f).SetNormalID(c, static_cast<int>(m.faces[static_cast<size_t>(f)].v[c]));
                normals.Face(f).SetSpecified(c);
            }
        for (int n = 0; n < normals.GetNumNormals(); ++n)
            normals.SetNormalExplicit(n, true);
    }
    normals.Normal(vertex) = P(normal);
}

bool HasTextureChannel(const MaxTriangleMeshAccess& mesh, int32_t channel)
{
    if (channel == 0)
        return mesh->getNumTVerts() > 0 && mesh->mapFaces(1) != nullptr;
    return mesh->mapSupport(channel);
}

int32_t GetTextureChannelCount(const MaxTriangleMeshAccess& mesh) { return mesh->getNumMaps(); }
int32_t GetMapChannelCount(const MaxTriangleMeshAccess& mesh) { return mesh->getNumMaps(); }

void SetTextureChannelCount(MaxTriangleMeshAccess& mesh, int32_t count)
{
    ::Mesh& m = *mesh;
    m.setNumMaps(count, true);
    for (int c = 0; c < count; ++c) {
        m.setMapSupport(c, true);
        m.setNumMapFaces(c, m.getNumFaces(), true);
    }
}

int32_t GetTextureVertexCount(const MaxTriangleMeshAccess& mesh, int32_t channel)
{
    return mesh->getNumMapVerts(channel == 0 ? 1 : channel);
}

void SetTextureVertexCount(MaxTriangleMeshAccess& mesh, int32_t channel, int32_t count)
{
    mesh->setNumMapVerts(channel == 0 ? 1 : channel, count, true);
}

int32_t GetFaceTextureCoordinateIndex(const MaxTriangleMeshAccess& mesh, int32_t channel, int32_t face, int32_t corner)
{
    const TVFace* mapFaces = mesh->mapFaces(channel == 0 ? 1 : channel);
    if (!TAVRIN_CHECK(mapFaces != nullptr, "No map faces for channel {}", channel))
        return 0;
    return static_cast<int32_t>(mapFaces[face].t[corner]);
}

Vector3 GetTextureCoordinate(const MaxTriangleMeshAccess& mesh, int32_t channel, int32_t index)
{
    if (channel == 0)
        return V(mesh->Map(1).tv[static_cast<size_t>(index)]);
    const UVVert* mapVertices = mesh->mapVerts(channel);
    if (!TAVRIN_CHECK(mapVertices != nullptr, "No mapping vertices for channel {}", channel))
        return Vector3(0.0f);
    return V(mapVertices[index]);
}

Vector3 GetFaceTextureCoordinate(const MaxTriangleMeshAccess& mesh, int32_t face, int32_t corner, int32_t channel)
{
    if (!mesh->mapSupport(channel))
        return Vector3(0.0f);
    return GetTextureCoordinate(mesh, channel, GetFaceTextureCoordinateIndex(mesh, channel, face, corner));
}

void SetTextureCoordinate(MaxTriangleMeshAccess& accessHandle, int32_t mappingChannelIndex, int32_t vertexIndex,
                          const Vector3& uvw)
{
    // The expressions are reported as written here, which callers match.
    if (!TAVRIN_CHECK(int( mappingChannelIndex ) < accessHandle->getNumMaps()) ||
        !TAVRIN_CHECK(int( vertexIndex ) < accessHandle->getNumMapVerts( mappingChannelIndex )))
        return;
    if (UVVert* vertices = accessHandle->mapVerts(mappingChannelIndex))
        vertices[vertexIndex] = P(uvw);
}

void SetFaceTextureVertexIndices(MaxTriangleMeshAccess& accessHandle, int32_t mappingChannelIndex, int32_t faceIndex,
                                 const std::array<int32_t, 4>& t)
{
    if (!TAVRIN_CHECK(accessHandle.faceVertexCount <= 4) ||
        !TAVRIN_CHECK(int( mappingChannelIndex ) < accessHandle->getNumMaps()) ||
        !TAVRIN_CHECK(int( faceIndex ) < accessHandle->Map( mappingChannelIndex ).getNumFaces()))
        return;
    std::vector<TVFace>& faces = accessHandle->Map(mappingChannelIndex).tf;
    if (accessHandle.faceVertexCount == 4) {
        // Quads occupy two triangles each.
        const size_t first = static_cast<size_t>(faceIndex) * 2;
        if (first + 1 >= faces.size())
            return;
        faces[first].setTVerts(t[0], t[1], t[2]);
        faces[first + 1].setTVerts(t[2], t[3], t[0]);
    } else {
        faces[static_cast<size_t>(faceIndex)].setTVerts(t[0], t[1], t[2]);
    }
}

int32_t GetSelectedFaceCount(const MaxTriangleMeshAccess& mesh) { return mesh->faceSel.NumberSet(); }

bool IsFaceSelected(const MaxTriangleMeshAccess& mesh, int32_t face)
{
    return face >= 0 && face < mesh->faceSel.GetSize() && mesh->faceSel[face];
}

void SetVertexSelected(MaxTriangleMeshAccess& mesh, int32_t vertex)
{
    if (vertex >= 0 && vertex < mesh->vertSel.GetSize())
        mesh->vertSel.Set(vertex);
}

bool IsVertexSelected(const MaxTriangleMeshAccess& mesh, int32_t vertex)
{
    return vertex >= 0 && vertex < mesh->vertSel.GetSize() && mesh->vertSel[vertex];
}

uint16_t GetFaceMaterialId(const MaxTriangleMeshAccess& mesh, int32_t face)
{
    return static_cast<uint16_t>(mesh->faces[static_cast<size_t>(face)].getMatID() + 1);
}

void SetFaceMaterialId(MaxTriangleMeshAccess& mesh, int32_t polygon, int32_t id)
{
    const int32_t triangles = std::max(mesh.faceVertexCount - 2, 1);
    for (int32_t k = 0; k < triangles; ++k)
        mesh->faces[static_cast<size_t>(polygon * triangles + k)].setMatID(static_cast<MtlID>(id));
}

void GetClosestFaceBarycentricCoordinates(const MaxTriangleMeshAccess& mesh, const std::vector<Vector3>& points,
                                          std::vector<::Tavrin::Kavrilon::MeshSurfacePosition>& out)
{
    out.reserve(out.size() + points.size());
    PointDistanceMesh distance(mesh, Geometry::Matrix34::Identity());
    for (const Vector3& point : points) {
        Vector3 q(0.0f);
        int32_t face = -1;
        distance.GetClosestPoint(point, q, face);
        ::Tavrin::Kavrilon::MeshSurfacePosition position;
        position.faceIndex = face;
        if (face >= 0) {
            const ::Face& f = mesh->faces[static_cast<size_t>(face)];
            const Vector3 p0 = V(mesh->verts[f.v[0]]), p1 = V(mesh->verts[f.v[1]]), p2 = V(mesh->verts[f.v[2]]);
            const Vector3 areas(Area(q, p1, p2), Area(q, p0, p2), Area(q, p0, p1));
            const float sum = areas.x() + areas.y() + areas.z();
            position.barycentricCoordinate = sum > 0.0f ? areas / sum : Vector3(1.0f, 0.0f, 0.0f);
        }
        out.push_back(position);
    }
}

int32_t GetBitArraySize(const ::BitArray& bits) { return bits.GetSize(); }
void SetBitArraySize(::BitArray& bits, int32_t size) { bits.SetSize(size, 1); }
bool IsBitArrayEmpty(const ::BitArray& bits) { return bits.NumberSet() == 0; }
bool GetBit(const ::BitArray& bits, int32_t i) { return i >= 0 && i < bits.GetSize() && bits[i]; }
void SetBit(::BitArray& bits, int32_t i, bool value)
{
    if (i >= 0 && i < bits.GetSize())
        bits.Set(i, value ? 1 : 0);
}
void OrBitArray(::BitArray& a, const ::BitArray& b) { a |= b; }
void SetAllBits(::BitArray& bits, bool value)
{
    if (value)
        bits.SetAll();
    else
        bits.ClearAll();
}

::Box3 ToBox3(const Geometry::Box<3, float>& box)
{
    ::Box3 out;
    out.pmin = P(box.min());
    out.pmax = P(box.max());
    return out;
}

bool SetMNMeshVertices(const Geometry::PolygonMesh& core, ::MNMesh& mesh)
{
    const int32_t count = static_cast<int32_t>(core.GetVertexCount());
    if (mesh.numv != count)
        mesh.setNumVerts(count);
    for (int32_t i = 0; i < count; ++i)
        mesh.V(i)->p = P(core.GetVertex(static_cast<uint32_t>(i)));
    mesh.InvalidateGeomCache();
    return true;
}

bool ConvertToMNMesh(const Geometry::PolygonMesh& core, ::MNMesh& mesh)
{
    if (core.GetVertexCount() == 0)
        return false;
    mesh.ClearAndFree();
    SetMNMeshVertices(core, mesh);
    uint32_t faceCount = 0, indexCount = 0;
    const int32_t *offsets = nullptr, *indices = nullptr, *textureIndices = nullptr;
    core.GetFaceArrays(faceCount, offsets, indices, textureIndices, indexCount);
    auto& materials = const_cast<Geometry::PolygonMesh&>(core).GetFaceMaterialIds();
    const bool perFace = materials.size() == faceCount;
    const bool textured = core.GetTextureCoordinateCount() > 0 && core.GetTextureCoordinates() && textureIndices;
    for (uint32_t f = 0; f < faceCount; ++f) {
        const int32_t begin = offsets[f];
        const int32_t end = f + 1 < faceCount ? offsets[f + 1] : static_cast<int32_t>(indexCount);
        const int face = mesh.NewFace(0, end - begin, indices + begin);
        mesh.F(face)->smGroup = 1;
        mesh.F(face)->material = static_cast<MtlID>(perFace ? materials[f] : 1);
    }
    if (textured) {
        mesh.SetMapNum(2);
        MNMap* map = mesh.M(1);
        map->v.resize(core.GetTextureCoordinateCount());
        for (uint32_t i = 0; i < core.GetTextureCoordinateCount(); ++i)
            map->v[i] = P(core.GetTextureCoordinates()[i]);
        map->f.resize(faceCount);
        for (uint32_t f = 0; f < faceCount; ++f) {
            const int32_t begin = offsets[f];
            const int32_t end = f + 1 < faceCount ? offsets[f + 1] : static_cast<int32_t>(indexCount);
            map->f[f].deg = end - begin;
            map->f[f].tv.assign(textureIndices + begin, textureIndices + end);
        }
    } else {
        mesh.SetMapNum(0);
    }
    mesh.InvalidateTopoCache();
    mesh.FillInMesh();
    return true;
}

bool ConvertFromMNMesh(::MNMesh& mesh, Geometry::PolygonMesh& core, bool withVertices, bool withPolygons,
                       bool withTextureCoordinates, bool withNormals)
{
    std::vector<Vector3> vertices;
    if (withVertices)
        for (int i = 0; i < mesh.numv; ++i)
            vertices.push_back(V(mesh.V(i)->p));
    const MNMap* map = mesh.M(1);
    const bool textured = withTextureCoordinates && map && map->VNum() > 0 && map->FNum() == mesh.numf;
    std::vector<Vector3> uvs;
    if (textured)
        for (const UVVert& uv : map->v)
            uvs.push_back(V(uv));
    std::vector<int32_t> counts, indices, uvIndices, materials;
    if (withPolygons)
        for (int f = 0; f < mesh.numf; ++f) {
            const MNFace* face = mesh.F(f);
            counts.push_back(face->deg);
            materials.push_back(face->material);
            indices.insert(indices.end(), face->vtx.begin(), face->vtx.end());
            if (textured)
                uvIndices.insert(uvIndices.end(), map->f[static_cast<size_t>(f)].tv.begin(), map->f[static_cast<size_t>(f)].tv.end());
        }
    core.Set(vertices.data(), static_cast<uint32_t>(vertices.size()), counts.data(), static_cast<uint32_t>(counts.size()),
             indices.data(), textured ? uvs.data() : nullptr, static_cast<uint32_t>(uvs.size()),
             textured ? uvIndices.data() : nullptr);
    if (withPolygons)
        core.GetFaceMaterialIds() = materials;
    if (withNormals) {
        std::vector<Vector3>& normals = core.GetVertexNormals();
        normals.resize(static_cast<size_t>(mesh.numv));
        for (int i = 0; i < mesh.numv; ++i)
            normals[static_cast<size_t>(i)] = V(mesh.GetVertexNormal(i));
    }
    return true;
}

bool ConvertToPolygonMesh(const MaxTriangleMeshAccess& mesh, Geometry::PolygonMesh& core)
{
    ::MNMesh poly;
    poly.SetFromTri(*mesh);
    return ConvertFromMNMesh(poly, core, true, true, true, false);
}

float GetDefaultLengthScale() { return 1.0f; }

float GetMasterScaleInCentimeters() { return static_cast<float>(GetCOREInterface()->GetMasterScale(UNITS_CENTIMETERS)); }

bool SameSide(const Vector3& x, const Vector3& a, const Vector3& b, const Vector3& c)
{
    return Geometry::Dot(Geometry::Cross(c - b, a - b), Geometry::Cross(c - b, x - b)) >= 0.0f;
}

int32_t MaxTriangleMesh::GetMapChannelCount() const { return Plugins::GetMapChannelCount(mesh_); }

Vector3 MaxTriangleMesh::GetMapChannelValue(int32_t face, const Vector3& b, int32_t channel) const
{
    return GetFaceTextureCoordinate(mesh_, face, 0, channel) * b.x() + GetFaceTextureCoordinate(mesh_, face, 1, channel) * b.y() +
           GetFaceTextureCoordinate(mesh_, face, 2, channel) * b.z();
}

}  // namespace Tavrin::Plugins

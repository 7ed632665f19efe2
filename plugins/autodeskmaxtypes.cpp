/*
 * Wraps a host mesh in a non-owning handle and derives per-vertex normals from the faces'
 * smoothing groups. A handle records at construction which changes its holder will make, and its
 * destructor turns that record into cache invalidation, so edits must be finished before the
 * handle dies. FillSmoothingGroupNormals reads the mesh through such a handle into a flat table,
 * and GetFaceVertexNormal looks normals up there, filling an empty table first. Two converters
 * carry transforms between the host's row layout and the core's column layout.
 */
#include "plugins/autodeskmaxtypes.h"

#include <stdexcept>

#include "nativetools/assert.h"

namespace Tavrin {
namespace Plugins {

MaxTriangleMeshAccess::MaxTriangleMeshAccess(::Mesh* mesh, bool readOnly, uint32_t changeFlags)
    : mesh(mesh),
      readOnly(readOnly),
      topologyWillChange((changeFlags & TopologyWillChange) != 0),
      geometryWillChange((changeFlags & GeometryWillChange) != 0),
      normalsNeeded((changeFlags & NormalsNeeded) != 0)
{
    // Applies to read-only handles too, so the normals are requested before the first read.
    if (normalsNeeded && mesh != nullptr)
        mesh->checkNormals(TRUE);
}

MaxTriangleMeshAccess::MaxTriangleMeshAccess(::Mesh* mesh, const std::shared_ptr<const void>& owner, bool readOnly,
                                             uint32_t changeFlags)
    : MaxTriangleMeshAccess(mesh, readOnly, changeFlags)
{
    // A null owner leaves weakOwner expired, so the handle is invalid from the start even when
    // mesh is set.
    weakOwner = owner;
    usesWeakOwner = true;
}

MaxTriangleMeshAccess::MaxTriangleMeshAccess(MaxTriangleMeshAccess&& other) noexcept
    : mesh(other.mesh),
      weakOwner(std::move(other.weakOwner)),
      usesWeakOwner(other.usesWeakOwner),
      readOnly(other.readOnly),
      topologyWillChange(other.topologyWillChange),
      geometryWillChange(other.geometryWillChange),
      normalsNeeded(other.normalsNeeded),
      faceVertexCount(other.faceVertexCount)
{
    // The emptied source fails IsValid, so its destructor refreshes nothing and the announced
    // changes pass to this handle.
    other.Reset();
    other.readOnly = true;
}

MaxTriangleMeshAccess& MaxTriangleMeshAccess::operator=(MaxTriangleMeshAccess&& other) noexcept
{
    // Without this test a self-move would end in Reset and lose the mesh.
    if (this != &other) {
        mesh = other.mesh;
        weakOwner = std::move(other.weakOwner);
        usesWeakOwner = other.usesWeakOwner;
        readOnly = other.readOnly;
        topologyWillChange = other.topologyWillChange;
        geometryWillChange = other.geometryWillChange;
        normalsNeeded = other.normalsNeeded;
        faceVertexCount = other.faceVertexCount;
        other.Reset();
        other.readOnly = true;
    }
    return *this;
}

MaxTriangleMeshAccess::~MaxTriangleMeshAccess()
{
    // IsValid keeps a mesh whose owner has gone from being touched. Normals come last, after the
    // stale caches are dropped.
    if (!readOnly && IsValid()) {
        if (topologyWillChange)
            mesh->InvalidateTopologyCache();
        if (geometryWillChange)
            mesh->InvalidateGeomCache();
        if (topologyWillChange || geometryWillChange)
            mesh->checkNormals(TRUE);
    }
    Reset();
}

// Resetting a writing handle by hand discards its announced changes, because the destructor then
// finds no valid mesh.
void MaxTriangleMeshAccess::Reset()
{
    mesh = nullptr;
    weakOwner.reset();
    usesWeakOwner = false;
}

bool MaxTriangleMeshAccess::IsValid() const
{
    // The raw pointer is not cleared when the owner dies, so here only the owner's lifetime can
    // decide.
    if (usesWeakOwner)
        return !weakOwner.expired();
    return mesh != nullptr;
}

::Mesh* MaxTriangleMeshAccess::operator->() const
{
    TAVRIN_CHECK_LOGIC(*this != nullptr);
    return mesh;
}

::Mesh& MaxTriangleMeshAccess::operator*() const { return *operator->(); }

int32_t GetTriangleCount(const MaxTriangleMeshAccess& mesh) { return mesh->getNumFaces(); }

int32_t GetFaceCount(const MaxTriangleMeshAccess& mesh) { return mesh->getNumFaces(); }

int32_t GetFaceVertexIndex(const MaxTriangleMeshAccess& mesh, int32_t faceIndex, int32_t corner)
{
    return static_cast<int32_t>(mesh->faces[static_cast<size_t>(faceIndex)].v[corner]);
}

int32_t GetVertexCount(const MaxTriangleMeshAccess& mesh) { return mesh->getNumVerts(); }

::Point3 GetVertex(const MaxTriangleMeshAccess& mesh, int32_t vertexIndex)
{
    return mesh->verts[static_cast<size_t>(vertexIndex)];
}

// Needs vertex < size(). The fill gives every vertex at least one node, which keeps nodes[end - 1]
// within the vertex's own range. With nodes for groups 1 and 6, a query for 4 finds the second by
// its shared bit, and a query for 8 matches neither and also gets the second, as the last.
const SmoothingGroupNormal& SmoothingGroupNormalTable::Find(size_t vertex, uint32_t smoothingGroups) const
{
    const uint32_t begin = first[vertex];
    const uint32_t end = first[vertex + 1];
    for (uint32_t i = begin; i < end; ++i)
        if ((nodes[i].smoothingGroups & smoothingGroups) != 0)
            return nodes[i];
    return nodes[end - 1];
}

namespace {

Geometry::Vector3 GetUnitFaceNormal(const ::Mesh& mesh, const ::Face& face)
{
    const Geometry::Vector3 p0 = ToVector3(mesh.verts[face.v[0]]);
    const Geometry::Vector3 p1 = ToVector3(mesh.verts[face.v[1]]);
    const Geometry::Vector3 p2 = ToVector3(mesh.verts[face.v[2]]);
    // Taking the second edge from p1 gives the same cross product as taking it from p0. For
    // (0,0,0), (1,0,0), (0,1,0) it is (1,0,0) x (-1,1,0) = (0,0,1).
    return Geometry::Normalized(Geometry::Cross(p1 - p0, p2 - p1));
}

}  // namespace

void FillSmoothingGroupNormals(const MaxTriangleMeshAccess& access, SmoothingGroupNormalTable& table)
{
    const ::Mesh& mesh = *access;
    const int32_t vertexCount = mesh.getNumVerts();
    const int32_t faceCount = mesh.getNumFaces();
    table.first.clear();
    table.nodes.clear();
    // The table is cleared before this test, so an oversized mesh leaves it empty and
    // GetFaceVertexNormal then throws.
    if (vertexCount >= MaxSmoothingGroupNormalElements || faceCount >= MaxSmoothingGroupNormalElements)
        return;

    // The faces around every vertex, in face order, so each vertex's chain accumulates as if the faces
    // were walked one after another.
    std::vector<uint32_t> faceStart(static_cast<size_t>(vertexCount) + 1, 0);
    // Counts go one slot high so that the running sum turns them into start offsets. Four vertices
    // with faces (0,1,2) and (0,2,3) count to 0,2,1,2,1 and sum to 0,2,3,5,6, so vertex 2 owns
    // entries 3 and 4. Corners out of range are skipped here and in the fill below, which must
    // agree.
    for (const ::Face& face : mesh.faces)
        for (int corner = 0; corner < 3; ++corner)
            if (face.v[corner] < static_cast<DWORD>(vertexCount))
                ++faceStart[face.v[corner] + 1];
    for (int32_t v = 0; v < vertexCount; ++v)
        faceStart[static_cast<size_t>(v) + 1] += faceStart[static_cast<size_t>(v)];
    std::vector<uint32_t> vertexFaces(faceStart.back());
    std::vector<Geometry::Vector3> faceNormals(static_cast<size_t>(faceCount), Geometry::Vector3(0.0f));
    {
        // Write cursors, one per vertex, kept apart because faceStart is read again below.
        std::vector<uint32_t> fill(faceStart.begin(), faceStart.end() - 1);
        for (int32_t f = 0; f < faceCount; ++f) {
            const ::Face& face = mesh.faces[static_cast<size_t>(f)];
            const bool inside = face.v[0] < static_cast<DWORD>(vertexCount) &&
                                face.v[1] < static_cast<DWORD>(vertexCount) &&
                                face.v[2] < static_cast<DWORD>(vertexCount);
            // A face with a corner out of range keeps a zero normal, yet its groups still count at
            // its valid corners.
            if (inside)
                faceNormals[static_cast<size_t>(f)] = GetUnitFaceNormal(mesh, face);
            for (int corner = 0; corner < 3; ++corner)
                if (face.v[corner] < static_cast<DWORD>(vertexCount))
                    vertexFaces[fill[face.v[corner]]++] = static_cast<uint32_t>(f);
        }
    }

    table.first.resize(static_cast<size_t>(vertexCount) + 1);
    std::vector<SmoothingGroupNormal> chain;
    for (int32_t v = 0; v < vertexCount; ++v) {
        // This blank node is taken by the first smoothed face; if there is none, it remains so
        // that Find has something to return.
        chain.assign(1, SmoothingGroupNormal{Geometry::Vector3(0.0f), 0u, false});
        for (uint32_t k = faceStart[static_cast<size_t>(v)]; k < faceStart[static_cast<size_t>(v) + 1]; ++k) {
            const uint32_t f = vertexFaces[k];
            const uint32_t groups = mesh.faces[f].smGroup;
            // Flat faces answer their own normal and take no part in smoothing.
            if (groups == 0)
                continue;
            const Geometry::Vector3& normal = faceNormals[f];
            bool placed = false;
            // The first node sharing a bit takes the face and widens its mask. Groups 1, 2, 3 in
            // that order give nodes 1 and 2, then the third face joins the first node, whose mask
            // becomes 3 and now overlaps the second.
            for (SmoothingGroupNormal& node : chain) {
                if (!node.initialised || (node.smoothingGroups & groups) != 0) {
                    node.normal += normal;
                    node.smoothingGroups |= groups;
                    node.initialised = true;
                    placed = true;
                    break;
                }
            }
            if (!placed)
                chain.push_back(SmoothingGroupNormal{normal, groups, true});
        }
        // Groups bridged by a later face join the earlier node.
        for (size_t j = 1; j < chain.size();) {
            size_t target = j;
            for (size_t i = 0; i < j; ++i)
                if ((chain[i].smoothingGroups & chain[j].smoothingGroups) != 0) {
                    target = i;
                    break;
                }
            if (target == j) {
                ++j;
                continue;
            }
            // Sums are still unnormalised here, so merging weighs faces as if they had shared one
            // node. After the erase, j already names the next node.
            chain[target].normal += chain[j].normal;
            chain[target].smoothingGroups |= chain[j].smoothingGroups;
            chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(j));
        }
        table.first[static_cast<size_t>(v)] = static_cast<uint32_t>(table.nodes.size());
        for (SmoothingGroupNormal& node : chain) {
            // An unused blank node has a zero normal, which has no direction to normalise.
            if (node.initialised)
                node.normal.Normalize();
            table.nodes.push_back(node);
        }
    }
    // Closing offset, read by Find as the end of the last vertex's nodes.
    table.first[static_cast<size_t>(vertexCount)] = static_cast<uint32_t>(table.nodes.size());
}

SmoothingGroupNormals::SmoothingGroupNormals(const MaxTriangleMeshAccess* mesh)
    : table(std::make_shared<SmoothingGroupNormalTable>())
{
    if (mesh != nullptr)
        FillSmoothingGroupNormals(*mesh, *table);
}

::Point3 GetFaceVertexNormal(const MaxTriangleMeshAccess& mesh, int32_t faceIndex, int32_t corner,
                             SmoothingGroupNormalTable& table)
{
    // A filled table is not compared with the mesh, so after an edit the caller must refill it to
    // get new normals.
    if (table.empty())
        FillSmoothingGroupNormals(mesh, table);
    const ::Face& face = mesh->faces[static_cast<size_t>(faceIndex)];
    const size_t vertex = face.v[corner];
    if (vertex >= table.size())
        throw std::out_of_range("vertex index beyond the smoothing-group normal table");
    // Computed from the positions, since the table holds nothing for flat faces.
    if (face.smGroup == 0)
        return ToPoint3(GetUnitFaceNormal(*mesh, face));
    return ToPoint3(table.Find(vertex, face.smGroup).normal);
}

::Matrix3 ToMatrix3(const Geometry::Matrix34& m)
{
    ::Matrix3 out;
    // Column 3, the translation, becomes row 3: m(1, 3) ends up as that row's y.
    for (int row = 0; row < 4; ++row)
        out.SetRow(row, ::Point3(m(0, row), m(1, row), m(2, row)));
    return out;
}

Geometry::Matrix34 ToMatrix34(const ::Matrix3& m)
{
    Geometry::Matrix34 out;
    for (int row = 0; row < 4; ++row)
        for (int axis = 0; axis < 3; ++axis)
            out(axis, row) = m[row][axis];
    return out;
}

}  // namespace Plugins
}  // namespace Tavrin

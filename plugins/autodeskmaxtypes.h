#pragma once
// The host triangle mesh as the geometry code reads it: a handle that does not own the host mesh,
// the read functions over it, the per-vertex smoothing-group normal table and the value conversions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/matrix.h"
#include "platform/max/meshes/mesh.h"
#include "platform/max/values/matrix3.h"

namespace Tavrin {
namespace Plugins {

// A handle on a host mesh; copies and moves are member-wise. Valid while it holds a mesh, or, when made
// from shared ownership, while its owner lives.
class MaxTriangleMeshAccess {
public:
    // Change flags announced by a writing holder.
    static constexpr uint32_t GeometryWillChange = 1u << 0;
    static constexpr uint32_t TopologyWillChange = 1u << 1;
    static constexpr uint32_t NormalsNeeded = 1u << 4;

    MaxTriangleMeshAccess() = default;
    MaxTriangleMeshAccess(::Mesh* mesh, bool readOnly, uint32_t changeFlags);
    MaxTriangleMeshAccess(::Mesh* mesh, uint32_t changeFlags) : MaxTriangleMeshAccess(mesh, true, changeFlags) {}
    // Valid while owner lives; the owner holds the mesh.
    MaxTriangleMeshAccess(::Mesh* mesh, const std::shared_ptr<const void>& owner, bool readOnly, uint32_t changeFlags);
    MaxTriangleMeshAccess(const MaxTriangleMeshAccess&) = default;
    MaxTriangleMeshAccess& operator=(const MaxTriangleMeshAccess&) = default;
    MaxTriangleMeshAccess(MaxTriangleMeshAccess&& other) noexcept;
    MaxTriangleMeshAccess& operator=(MaxTriangleMeshAccess&& other) noexcept;
    // A writing handle refreshes the host caches for the changes it announced.
    ~MaxTriangleMeshAccess();

    void Reset();
    bool IsValid() const;

    // The host mesh; a handle that refers to no live mesh reports "*this != nullptr" and throws
    // std::logic_error.
    ::Mesh* operator->() const;
    ::Mesh& operator*() const;

    friend bool operator==(const MaxTriangleMeshAccess& handle, std::nullptr_t) { return !handle.IsValid(); }
    friend bool operator!=(const MaxTriangleMeshAccess& handle, std::nullptr_t) { return handle.IsValid(); }

    ::Mesh* mesh = nullptr;
    std::weak_ptr<const void> weakOwner;
    bool usesWeakOwner = false;
    bool readOnly = false;
    bool topologyWillChange = false;
    bool geometryWillChange = false;
    bool normalsNeeded = false;
    int32_t faceVertexCount = 3;
};

inline bool IsBeingEdited(const MaxTriangleMeshAccess& handle) { return handle.IsValid(); }

// Every face of a host mesh is a triangle, so the two counts are one.
int32_t GetTriangleCount(const MaxTriangleMeshAccess& mesh);
int32_t GetFaceCount(const MaxTriangleMeshAccess& mesh);
// Neither index is tested.
int32_t GetFaceVertexIndex(const MaxTriangleMeshAccess& mesh, int32_t faceIndex, int32_t corner);
int32_t GetVertexCount(const MaxTriangleMeshAccess& mesh);
::Point3 GetVertex(const MaxTriangleMeshAccess& mesh, int32_t vertexIndex);

// One unit normal per set of smoothing groups meeting at a vertex. Entries are stored flat: the nodes of
// vertex v are nodes[first[v]] .. nodes[first[v + 1] - 1].
struct SmoothingGroupNormal {
    Geometry::Vector3 normal;
    uint32_t smoothingGroups;
    bool initialised;
};

struct SmoothingGroupNormalTable {
    std::vector<uint32_t> first;  // vertex count + 1 offsets once filled; empty before
    std::vector<SmoothingGroupNormal> nodes;

    bool empty() const { return first.empty(); }
    size_t size() const { return first.empty() ? 0 : first.size() - 1; }
    // The first node whose groups share a bit with the given ones, else the vertex's last node.
    const SmoothingGroupNormal& Find(size_t vertex, uint32_t smoothingGroups) const;
};

// Meshes at or above this many vertices or faces get no table.
constexpr int32_t MaxSmoothingGroupNormalElements = 10000000;

// Fills the table from the mesh, unless the mesh is too large; then the table stays empty.
void FillSmoothingGroupNormals(const MaxTriangleMeshAccess& mesh, SmoothingGroupNormalTable& table);

class SmoothingGroupNormals {
public:
    // Filled at once from the mesh when it is given, left empty otherwise.
    explicit SmoothingGroupNormals(const MaxTriangleMeshAccess* mesh);

    std::shared_ptr<SmoothingGroupNormalTable> table;
};

// The normal of the corner's vertex for the face's smoothing groups; fills an empty table first. A face
// without smoothing groups is flat and answers its own unit normal. A vertex beyond the table throws
// std::out_of_range.
::Point3 GetFaceVertexNormal(const MaxTriangleMeshAccess& mesh, int32_t faceIndex, int32_t corner,
                             SmoothingGroupNormalTable& table);

inline Geometry::Vector3 ToVector3(const ::Point3& p) { return Geometry::Vector3(p.x, p.y, p.z); }
inline ::Point3 ToPoint3(const Geometry::Vector3& v) { return ::Point3(v.x(), v.y(), v.z()); }
// The host's rows are the images of the axes and the translation; the core's 3x4 matrix holds them as
// columns.
::Matrix3 ToMatrix3(const Geometry::Matrix34& m);
Geometry::Matrix34 ToMatrix34(const ::Matrix3& m);

}  // namespace Plugins
}  // namespace Tavrin

#pragma once
// The triangle mesh a collision-mesh collider carries: vertices with their previous positions and
// velocities, faces with edge adjacency, box and face normals computed on demand, and a point query
// over a collision model built lazily on the first query after a change.
//
// A mesh owns itself until the client deletes its handle; colliders using it share ownership. Live
// meshes are found by handle through a process-wide registry, so a handle whose mesh is gone is
// refused instead of being dereferenced.

#include <atomic>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "solver/PolygonMeshCollisionModel.h"
#include "solver/Zelk.h"

namespace Tavrin::Zelk {

struct MeshTopology {
    struct Edge {
        int32_t face0 = -1;
        int32_t face1 = -1;  // -1 while the edge has one face
        uint32_t vertex0 = 0;  // face0 runs from vertex0 to vertex1
        uint32_t vertex1 = 0;
    };

    void Clear();
    void Init(uint32_t vertexCount, uint32_t edgeCapacity, uint32_t faceCapacity);
    void AddFace(const uint32_t* corners);
    void BuildNeighbors();
    bool IsClosed() const { return closed; }
    uint32_t GetVerticesPerFace() const { return verticesPerFace; }
    uint32_t GetFaceCount() const { return static_cast<uint32_t>(indices.size() / 3); }

    uint32_t vertexCount = 0;
    std::vector<uint32_t> indices;
    std::vector<Edge> edges;
    std::vector<std::array<uint32_t, 3>> faceEdges;
    bool closed = false;
    uint32_t verticesPerFace = 3;
    std::vector<Zelk_Vector3> faceNormals;
};

struct CollisionTestResult {
    Zelk_Vector3 closestPoint{};
    Zelk_Vector3 velocity{};
    Zelk_Vector3 normal{};
    float signedDistance = 0.0f;
    bool hit = false;
};

class PolygonMesh : public std::enable_shared_from_this<PolygonMesh> {
public:
    // A new self-owned mesh, entered into the registry of live meshes.
    static PolygonMesh* Create();
    // The live mesh behind a handle, or null when the handle names no mesh that is still alive.
    static std::shared_ptr<PolygonMesh> FindLive(const Zelk_PolygonMesh* handle);
    // Ends the client's ownership; colliders still using the mesh keep it alive.
    static void Delete(Zelk_PolygonMesh* handle);

    ~PolygonMesh();
    PolygonMesh(const PolygonMesh&) = delete;
    PolygonMesh& operator=(const PolygonMesh&) = delete;

    Zelk_PolygonMesh* Handle() { return reinterpret_cast<Zelk_PolygonMesh*>(this); }

    // A negative count raises a runtime error and changes nothing.
    void SetVertices(const Zelk_Vector3* vertices, int32_t count);
    void SetFaces(const int32_t* faceVertexCounts, int32_t faceCount, const int32_t* vertexIndices);
    // Every index is checked before the mesh changes, so a refused call leaves it as it was.
    void SetTriangles(int32_t triangleCount, const int32_t* indices);
    void SetTriangles(int32_t triangleCount, const uint32_t* indices);

    // One per vertex; another count raises a runtime error.
    void SetVertexVelocities(const std::vector<Zelk_Vector3>& velocities);
    void UpdateVertexVelocities(float dt);
    void UpdateBoundingBox(float margin);
    void UpdateFaceNormals();
    void GetBoundingBox(Zelk_Vector3& min, Zelk_Vector3& max) const
    {
        min = boundsMin;
        max = boundsMax;
    }
    Zelk_Vector3 GetFaceNormal(int32_t face) const;
    bool IsOneSided() const;
    // The point in the mesh's own frame; margin is the particle's radius plus the tolerance.
    CollisionTestResult CollisionTest(const Zelk_Vector3& point, float margin);

    uint32_t GetVertexCount() const { return static_cast<uint32_t>(vertices.size()); }
    const std::vector<Zelk_Vector3>& GetVertices() const { return vertices; }
    uint32_t GetFaceCount() const { return topology.GetFaceCount(); }
    const std::vector<uint32_t>& GetFaceIndices() const { return topology.indices; }
    const std::vector<Zelk_Vector3>& GetVertexVelocities() const { return vertexVelocities; }
    const std::vector<MeshTopology::Edge>& GetEdges() const { return topology.edges; }
    const MeshTopology& GetTopology() const { return topology; }
    bool IsCollisionModelBuilt() const { return collisionModelBuilt.load(std::memory_order_acquire); }

private:
    PolygonMesh() = default;
    template <class Index>
    void SetTrianglesIndices(int32_t triangleCount, const Index* indices);
    template <class Index>
    void SetTrianglesChecked(int32_t triangleCount, const Index* indices);
    void DiscardCollisionModel();
    Zelk_Vector3 ComputeFaceNormal(uint32_t face) const;

    MeshTopology topology;
    std::vector<Zelk_Vector3> vertices;
    std::vector<Zelk_Vector3> previousVertices;
    std::vector<Zelk_Vector3> vertexVelocities;
    Zelk_Vector3 boundsMin{};
    Zelk_Vector3 boundsMax{};
    bool faceNormalsValid = false;
    bool boundsValid = false;
    // Queries run on many threads at once; the flag is published with release after the model is built.
    std::atomic<bool> collisionModelBuilt{false};
    std::unique_ptr<PolygonMeshCollisionModel> collisionModel;
    std::mutex collisionModelMutex;
    std::shared_ptr<PolygonMesh> self;
};

}  // namespace Tavrin::Zelk

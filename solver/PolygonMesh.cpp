/*
 * Stores a triangle mesh, keeps its derived data in step with edits, and answers closest-point
 * queries against it. Vertices go in before faces, because face indices are checked against the
 * vertex count and a changed count drops the faces. Setters invalidate what depends on them: the
 * box and the cached normals return through their update calls, the collision model through the
 * next query. A query lets that model pick the nearest face, solves for the exact point on it, and
 * uses the point's corner weights to choose the normal and blend the velocity. Lifetime rests on a
 * self reference plus a registry of weak references.
 */
#include "solver/PolygonMesh.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "nativetools/log.h"

namespace Tavrin::Zelk {

namespace polygonMesh_detail {

Zelk_Vector3 Sub(const Zelk_Vector3& a, const Zelk_Vector3& b) { return {{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }
Zelk_Vector3 Add(const Zelk_Vector3& a, const Zelk_Vector3& b) { return {{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; }
Zelk_Vector3 Scale(const Zelk_Vector3& a, float s) { return {{a[0] * s, a[1] * s, a[2] * s}}; }
float Dot(const Zelk_Vector3& a, const Zelk_Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Zelk_Vector3 Cross(const Zelk_Vector3& a, const Zelk_Vector3& b)
{
    return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

// Weak references, so being registered does not keep a mesh alive. The mutex guards the map alone,
// not the meshes it names.
struct LiveMeshes {
    std::mutex mutex;
    std::unordered_map<const void*, std::weak_ptr<PolygonMesh>> meshes;
};

LiveMeshes& GetLiveMeshes()
{
    static LiveMeshes live;
    return live;
}

// Where the point nearest to p lies on the triangle b + s e0 + t e1, by the region of (s, t) the
// unconstrained minimum falls in.
struct TrianglePoint {
    float s = 0.0f, t = 0.0f, squaredDistance = 0.0f;
};

// Minimises the squared distance a00 s² + 2 a01 s t + a11 t² + 2 b0 s + 2 b1 t + c over s >= 0, t
// >= 0, s + t <= 1. If the free minimum lies outside, the answer is on an edge, and the signs of s
// and t tell which edges need checking.
TrianglePoint ClosestOnTriangle(const Zelk_Vector3& b, const Zelk_Vector3& e0, const Zelk_Vector3& e1,
                                const Zelk_Vector3& p)
{
    // Points from p to the base corner, so b0 is negative when p lies ahead of that corner along
    // e0; likewise b1 along e1.
    const Zelk_Vector3 diff = Sub(b, p);
    const float a00 = Dot(e0, e0), a01 = Dot(e0, e1), a11 = Dot(e1, e1);
    const float b0 = Dot(diff, e0), b1 = Dot(diff, e1), c = Dot(diff, diff);
    const float det = std::fabs(a00 * a11 - a01 * a01);
    // Both are still multiplied by det, which lets the region tests run without a division. With
    // e0 = (2,0,0), e1 = (0,2,0), b at the origin and p = (0.5,0.5,1), det is 16 and s = t = 4,
    // which become 0.25 each; the squared distance comes out as 1.
    float s = a01 * b1 - a11 * b0;
    float t = a01 * b0 - a00 * b1;
    float d2 = 0.0f;
    const auto interior = [&] { return s * (a00 * s + a01 * t + 2.0f * b0) + t * (a01 * s + a11 * t + 2.0f * b1) + c; };
    // The minimum along one edge from the base corner: parameter u on an edge with a = |e|², bb = diff·e.
    const auto alongEdge = [&](float a, float bb, float& u) {
        if (bb >= 0.0f) {
            u = 0.0f;
            return c;
        }
        // The minimum lies at or past the far end, so u stops at 1.
        if (-bb >= a) {
            u = 1.0f;
            return a + 2.0f * bb + c;
        }
        // Here 0 < -bb < a, so the divisor cannot be zero; a zero-length edge has bb = 0 and left
        // by the first test. Substituting u reduces a u² + 2 bb u + c to bb u + c: a = 4, bb = -2,
        // c = 5 gives u = 0.5 and 4.
        u = -bb / a;
        return bb * u + c;
    };
    if (s + t <= det) {
        if (s < 0.0f) {
            // With both negative, p is off the base corner and either edge from it may be nearest.
            // A negative b0 means that going along e0 gets closer, so that edge is taken;
            // otherwise e1 is tried, and alongEdge falls back to the corner itself.
            if (t < 0.0f && b0 < 0.0f) {
                t = 0.0f;
                d2 = alongEdge(a00, b0, s);
            } else {
                s = 0.0f;
                d2 = alongEdge(a11, b1, t);
            }
        } else if (t < 0.0f) {
            t = 0.0f;
            d2 = alongEdge(a00, b0, s);
        } else {
            const float inverse = 1.0f / det;
            s *= inverse;
            t *= inverse;
            d2 = interior();
        }
    } else if (s < 0.0f) {
        // Region beyond the corner b + e1. The two values are e0 and e1 dotted with the vector
        // from p to that corner; tmp1 > tmp0 means that moving from it towards b + e0 shortens the
        // distance, so the edge opposite the base corner is searched, otherwise the e1 edge.
        const float tmp0 = a01 + b0, tmp1 = a11 + b1;
        if (tmp1 > tmp0) {
            // The divisor is |e0 - e1|², the squared length of the edge opposite the base corner.
            // Their ratio is s along it, and a ratio of 1 or more stops at b + e0.
            const float numer = tmp1 - tmp0, denom = a00 - 2.0f * a01 + a11;
            if (numer >= denom) {
                s = 1.0f;
                t = 0.0f;
                d2 = a00 + 2.0f * b0 + c;
            } else {
                s = numer / denom;
                t = 1.0f - s;
                d2 = interior();
            }
        } else {
            s = 0.0f;
            if (tmp1 <= 0.0f) {
                t = 1.0f;
                d2 = a11 + 2.0f * b1 + c;
            } else {
                d2 = alongEdge(a11, b1, t);
            }
        }
    } else if (t < 0.0f) {
        // The same choice mirrored for the corner b + e0, with the roles of s and t exchanged.
        const float tmp0 = a01 + b1, tmp1 = a00 + b0;
        if (tmp1 > tmp0) {
            const float numer = tmp1 - tmp0, denom = a00 - 2.0f * a01 + a11;
            if (numer >= denom) {
                t = 1.0f;
                s = 0.0f;
                d2 = a11 + 2.0f * b1 + c;
            } else {
                t = numer / denom;
                s = 1.0f - t;
                d2 = interior();
            }
        } else {
            t = 0.0f;
            if (tmp1 <= 0.0f) {
                s = 1.0f;
                d2 = a00 + 2.0f * b0 + c;
            } else {
                d2 = alongEdge(a00, b0, s);
            }
        }
    } else {
        // Only the edge opposite the base corner is crossed, so both of its ends have to be
        // clamped. For unit e0 = (1,0,0), e1 = (0,1,0), b at the origin and p = (1,1,0), numer is
        // 1 and denom 2, giving s = t = 0.5.
        const float numer = a11 + b1 - a01 - b0;
        if (numer <= 0.0f) {
            s = 0.0f;
            t = 1.0f;
            d2 = a11 + 2.0f * b1 + c;
        } else {
            const float denom = a00 - 2.0f * a01 + a11;
            if (numer >= denom) {
                s = 1.0f;
                t = 0.0f;
                d2 = a00 + 2.0f * b0 + c;
            } else {
                s = numer / denom;
                t = 1.0f - s;
                d2 = interior();
            }
        }
    }
    // Rounding can push a distance near zero slightly below it, and CollisionTest takes the square
    // root of this value.
    return {s, t, std::max(d2, 0.0f)};
}

// +1 when b follows a in the face's corner order, -1 when it precedes it, 0 when either is no corner.
int EdgeOrientation(const uint32_t* corners, uint32_t a, uint32_t b)
{
    int pa = -1, pb = -1;
    // Runs downwards so that the lowest position wins if a vertex occurs twice in the face.
    for (int i = 2; i >= 0; --i) {
        if (corners[i] == a)
            pa = i;
        if (corners[i] == b)
            pb = i;
    }
    if (pa < 0 || pb < 0)
        return 0;
    // The second test covers the wrap from the last corner to the first: in face 7, 4, 9 the step
    // from 9 to 7 is +1 and from 7 to 9 is -1.
    return (pb == pa + 1 || (pb == 0 && pa == 2)) ? 1 : -1;
}

[[noreturn]] void RefuseNegativeCount(const char* what)
{
    TAVRIN_LOG_ERROR("Negative mesh {} count", what);
    throw std::runtime_error(fmt::format("Negative mesh {} count.", what));
}

}  // namespace polygonMesh_detail

using namespace polygonMesh_detail;

void MeshTopology::Clear()
{
    vertexCount = 0;
    indices.clear();
    edges.clear();
    faceEdges.clear();
    faceNormals.clear();
    closed = false;
}

void MeshTopology::Init(uint32_t newVertexCount, uint32_t edgeCapacity, uint32_t faceCapacity)
{
    Clear();
    vertexCount = newVertexCount;
    edges.reserve(edgeCapacity);
    indices.reserve(static_cast<size_t>(faceCapacity) * 3);
}

// Appends indices only. The adjacency and the closed flag do not know the new face until
// BuildNeighbors runs.
void MeshTopology::AddFace(const uint32_t* corners) { indices.insert(indices.end(), corners, corners + 3); }

// Rebuilds the edge list from the indices, giving each face the edge numbers of its three sides.
// Every index must be below vertexCount, since the lower vertex of each side subscripts firstOf.
void MeshTopology::BuildNeighbors()
{
    const uint32_t faceCount = GetFaceCount();
    edges.clear();
    faceEdges.assign(faceCount, {});
    // Edges by their lower vertex; a vertex touches few edges, so the lists stay short.
    std::vector<uint32_t> firstOf(vertexCount, UINT32_MAX);
    // Grows together with edges, so entry k links edge k to the next edge with the same lower
    // vertex.
    std::vector<uint32_t> nextOf;
    nextOf.reserve(static_cast<size_t>(faceCount) * 2);
    for (uint32_t i = 0; i < faceCount; ++i) {
        const uint32_t* corners = &indices[static_cast<size_t>(i) * 3];
        for (uint32_t j = 0; j < 3; ++j) {
            const uint32_t m = corners[j], o = corners[(j + 1) % 3];
            // Sorting the ends lets neighbours that run along a side in opposite directions find
            // the same edge. Faces 0, 1, 2 and 2, 1, 3 share edge 1, stored as 1 to 2 by the first
            // face; the second face's side 2 to 1 finds it and becomes its face1.
            const uint32_t low = std::min(m, o), high = std::max(m, o);
            uint32_t found = firstOf[low];
            while (found != UINT32_MAX && std::max(edges[found].vertex0, edges[found].vertex1) != high)
                found = nextOf[found];
            if (found != UINT32_MAX) {
                edges[found].face1 = static_cast<int32_t>(i);
            } else {
                found = static_cast<uint32_t>(edges.size());
                edges.push_back({static_cast<int32_t>(i), -1, m, o});
                nextOf.push_back(firstOf[low]);
                firstOf[low] = found;
            }
            faceEdges[i][j] = found;
        }
    }
    // True as well when there are no edges, but CollisionTest returns for a mesh without faces
    // before it asks.
    closed = std::none_of(edges.begin(), edges.end(), [](const Edge& e) { return e.face1 == -1; });
}

PolygonMesh* PolygonMesh::Create()
{
    // One block for the mesh and its counts, so the mesh can hand out references to itself.
    std::shared_ptr<PolygonMesh> mesh(new PolygonMesh());
    // This reference to itself is what keeps the mesh alive after the local pointer goes, since
    // the caller gets only a raw pointer. Delete breaks the cycle.
    mesh->self = mesh;
    LiveMeshes& live = GetLiveMeshes();
    std::lock_guard lock(live.mutex);
    live.meshes[mesh.get()] = mesh;
    return mesh.get();
}

std::shared_ptr<PolygonMesh> PolygonMesh::FindLive(const Zelk_PolygonMesh* handle)
{
    if (!handle)
        return nullptr;
    LiveMeshes& live = GetLiveMeshes();
    std::lock_guard lock(live.mutex);
    const auto found = live.meshes.find(handle);
    // The handle serves purely as a lookup key. lock() gives null when the last owner has gone but
    // the destructor has not yet reached the registry.
    return found != live.meshes.end() ? found->second.lock() : nullptr;
}

void PolygonMesh::Delete(Zelk_PolygonMesh* handle)
{
    // The local reference holds the mesh while its own self member is reset. If it is the last
    // one, the destructor runs when this function returns, after FindLive has released the
    // registry mutex that the destructor needs. A second call while a collider still shares the
    // mesh finds self already empty and changes nothing.
    std::shared_ptr<PolygonMesh> mesh = FindLive(handle);
    if (mesh)
        mesh->self.reset();
}

PolygonMesh::~PolygonMesh()
{
    LiveMeshes& live = GetLiveMeshes();
    std::lock_guard lock(live.mutex);
    // Happens before the memory is released, so a new mesh placed at the same address cannot have
    // its entry erased by the old one.
    live.meshes.erase(this);
}

// CollisionTest goes on using the model after giving up this mutex, so calls that change the mesh
// must not overlap queries.
void PolygonMesh::DiscardCollisionModel()
{
    std::lock_guard lock(collisionModelMutex);
    collisionModel.reset();
    collisionModelBuilt.store(false, std::memory_order_release);
}

void PolygonMesh::SetVertices(const Zelk_Vector3* newVertices, int32_t count)
{
    if (count < 0)
        RefuseNegativeCount("vertex");
    faceNormalsValid = false;
    boundsValid = false;
    const size_t n = static_cast<size_t>(count);
    // With the same count the faces, velocities and previous positions survive, which is how an
    // animated mesh gets its motion measured. Another count makes the old faces meaningless, so
    // they go and the velocities start at zero.
    const bool countChanged = n != vertices.size();
    if (countChanged) {
        DiscardCollisionModel();
        topology.Clear();
        vertices.assign(n, Zelk_Vector3{});
        vertexVelocities.assign(n, Zelk_Vector3{});
        topology.Init(static_cast<uint32_t>(count), 0, 0);
    }
    if (n > 0)
        std::copy(newVertices, newVertices + n, vertices.begin());
    // Makes the next velocity update measure from these positions instead of subtracting arrays of
    // different sizes.
    if (countChanged)
        previousVertices = vertices;
    // The model is built from vertex positions, so it is stale even when the count did not change.
    DiscardCollisionModel();
}

void PolygonMesh::SetFaces(const int32_t* faceVertexCounts, int32_t faceCount, const int32_t* vertexIndices)
{
    if (faceCount < 0)
        RefuseNegativeCount("face");
    // All counts are checked before the mesh is touched. Once each is 3, the index array is a flat
    // list of triples that SetTriangles can take.
    for (int32_t i = 0; i < faceCount; ++i) {
        if (faceVertexCounts[i] != 3) {
            TAVRIN_LOG_ERROR("Non-triangle mesh faces are not supported");
            throw std::runtime_error("Non-triangle mesh faces are not supported yet.");
        }
    }
    SetTriangles(faceCount, vertexIndices);
}

void PolygonMesh::SetTriangles(int32_t triangleCount, const int32_t* indices)
{
    SetTrianglesChecked(triangleCount, indices);
}

void PolygonMesh::SetTriangles(int32_t triangleCount, const uint32_t* indices)
{
    SetTrianglesChecked(triangleCount, indices);
}

// Shared by the signed and unsigned overloads. Inconsistent winding only logs a warning and the
// faces are kept, whereas a bad index throws before anything is replaced.
template <class Index>
void PolygonMesh::SetTrianglesChecked(int32_t triangleCount, const Index* indices)
{
    if (triangleCount < 0)
        RefuseNegativeCount("triangle");
    SetTrianglesIndices(triangleCount, indices);
    if (!IsOneSided())
        TAVRIN_LOG_WARNING(
            "Mesh is broken (face normals are not one-sided), this will lead to unpredictable collision results.");
    DiscardCollisionModel();
}

template <class Index>
void PolygonMesh::SetTrianglesIndices(int32_t triangleCount, const Index* indices)
{
    // Checked before anything changes: a refused call keeps the old faces and their adjacency.
    const size_t indexCount = static_cast<size_t>(triangleCount) * 3;
    const uint32_t vertexCount = GetVertexCount();
    for (size_t k = 0; k < indexCount; ++k) {
        // Widening to 64 bits lets one range test serve both index types: a signed -1 stays
        // negative and a large unsigned value stays large. An index equal to the vertex count is
        // refused too, so 4 vertices allow 0 to 3.
        const int64_t index = static_cast<int64_t>(indices[k]);
        if (index < 0 || index >= static_cast<int64_t>(vertexCount)) {
            TAVRIN_LOG_ERROR("Mesh face vertex index larger than vertex count");
            throw std::runtime_error("Face vertex index larger than vertex count.");
        }
    }
    // Three edges per face is the upper bound, reached when no side is shared.
    topology.Init(vertexCount, static_cast<uint32_t>(indexCount), static_cast<uint32_t>(triangleCount));
    // Init has emptied the cached normals; with the flag still set, GetFaceNormal would read from
    // an empty array.
    faceNormalsValid = false;
    boundsValid = false;
    for (size_t f = 0; f < static_cast<size_t>(triangleCount); ++f) {
        const uint32_t corners[3] = {static_cast<uint32_t>(indices[3 * f]), static_cast<uint32_t>(indices[3 * f + 1]),
                                     static_cast<uint32_t>(indices[3 * f + 2])};
        topology.AddFace(corners);
    }
    topology.BuildNeighbors();
}

void PolygonMesh::SetVertexVelocities(const std::vector<Zelk_Vector3>& velocities)
{
    if (velocities.size() != vertices.size()) {
        TAVRIN_LOG_ERROR("Mesh vertex velocity count differs from vertex count");
        throw std::runtime_error("Mesh vertex velocity count differs from vertex count.");
    }
    vertexVelocities = velocities;
}

void PolygonMesh::UpdateVertexVelocities(float dt)
{
    // Written as a negated comparison so that NaN is refused as well. An ignored call leaves the
    // previous positions alone, so the next accepted one measures the whole movement since the
    // last update.
    if (!(dt > 0.0f) || !std::isfinite(dt)) {
        TAVRIN_LOG_WARNING("Mesh velocity update ignored: the time step {} is not a positive finite number", dt);
        return;
    }
    const float inverse = 1.0f / dt;
    for (size_t k = 0; k < vertices.size(); ++k)
        vertexVelocities[k] = Scale(Sub(vertices[k], previousVertices[k]), inverse);
    // Moves the reference forward: a second call without new vertices yields zero velocities. A
    // vertex that moved 0.02 in a step of 0.01 gets speed 2 from the first call.
    previousVertices = vertices;
}

void PolygonMesh::UpdateBoundingBox(float margin)
{
    // The margin is baked into the stored box, so a call with a different margin has no effect
    // until a setter clears the flag.
    if (boundsValid)
        return;
    if (!vertices.empty()) {
        boundsMin = boundsMax = vertices[0];
        for (const Zelk_Vector3& v : vertices) {
            for (int i = 0; i < 3; ++i) {
                boundsMin[i] = std::min(boundsMin[i], v[i]);
                boundsMax[i] = std::max(boundsMax[i], v[i]);
            }
        }
    } else {
        // Nothing to bound: an empty box at the origin that only the margin widens.
        boundsMin = boundsMax = Zelk_Vector3{};
    }
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] -= margin;
        boundsMax[i] += margin;
    }
    boundsValid = true;
}

Zelk_Vector3 PolygonMesh::ComputeFaceNormal(uint32_t face) const
{
    const uint32_t* c = &topology.indices[static_cast<size_t>(face) * 3];
    // The corner order decides the direction: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
    const Zelk_Vector3 n = Cross(Sub(vertices[c[1]], vertices[c[0]]), Sub(vertices[c[2]], vertices[c[0]]));
    const float lengthSquared = Dot(n, n);
    // A face without area has no direction, and its zero vector is returned as it is instead of
    // being divided by zero.
    return lengthSquared > 0.0f ? Scale(n, 1.0f / std::sqrt(lengthSquared)) : n;
}

void PolygonMesh::UpdateFaceNormals()
{
    if (faceNormalsValid)
        return;
    const uint32_t faceCount = GetFaceCount();
    topology.faceNormals.resize(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f)
        topology.faceNormals[f] = ComputeFaceNormal(f);
    faceNormalsValid = true;
}

Zelk_Vector3 PolygonMesh::GetFaceNormal(int32_t face) const
{
    // Computes the normal when the cache is stale but does not store it, so concurrent queries
    // write nothing shared here.
    return faceNormalsValid ? topology.faceNormals[static_cast<size_t>(face)] : ComputeFaceNormal(face);
}

bool PolygonMesh::IsOneSided() const
{
    const int32_t faceCount = static_cast<int32_t>(GetFaceCount());
    for (const MeshTopology::Edge& edge : topology.edges) {
        if (edge.face0 < 0 || edge.face1 < 0 || edge.face0 >= faceCount || edge.face1 >= faceCount)
            continue;
        const uint32_t* first = &topology.indices[static_cast<size_t>(edge.face0) * 3];
        const uint32_t* second = &topology.indices[static_cast<size_t>(edge.face1) * 3];
        // Consistently wound neighbours run along their common edge in opposite directions, giving
        // +1 times -1. Faces 0, 1, 2 and 2, 1, 3 pass; 0, 1, 2 and 1, 2, 3 both run from 1 to 2
        // and fail. Boundary edges were skipped above, having nothing to compare.
        if (EdgeOrientation(first, edge.vertex0, edge.vertex1) * EdgeOrientation(second, edge.vertex0, edge.vertex1) !=
            -1)
            return false;
    }
    return true;
}

CollisionTestResult PolygonMesh::CollisionTest(const Zelk_Vector3& point, float margin)
{
    CollisionTestResult result;
    if (topology.indices.empty()) {
        TAVRIN_LOG_WARNING("Mesh collision test called before setting mesh faces");
        return result;
    }
    if (!collisionModelBuilt.load(std::memory_order_acquire)) {
        std::lock_guard lock(collisionModelMutex);
        // Checked again under the mutex, because another thread may have built the model while
        // this one waited.
        if (!collisionModelBuilt.load(std::memory_order_relaxed)) {
            collisionModel = std::make_unique<PolygonMeshCollisionModel>();
            collisionModel->Build(vertices, topology.indices);
            collisionModelBuilt.store(true, std::memory_order_release);
        }
    }
    const MeshQueryResult nearest = collisionModel->Distance(point, margin);
    const int32_t face = nearest.faceIndex;
    // No usable face from the model means no hit, and the default result is returned.
    if (face < 0 || face >= static_cast<int32_t>(GetFaceCount()))
        return result;

    const uint32_t* c = &topology.indices[static_cast<size_t>(face) * 3];
    const Zelk_Vector3& v0 = vertices[c[0]];
    const TrianglePoint q = ClosestOnTriangle(v0, Sub(vertices[c[1]], v0), Sub(vertices[c[2]], v0), point);
    // Weights of the three corners, adding up to 1. Where t was set to 1 - s, this grouping gives
    // exactly zero for the first weight, as with s = 0.25 and t = 0.75, and the edge tests below
    // compare with exact zero.
    const float w[3] = {(1.0f - q.s) - q.t, q.s, q.t};
    result.closestPoint = Add(v0, Add(Scale(Sub(vertices[c[1]], v0), q.s), Scale(Sub(vertices[c[2]], v0), q.t)));

    // On an edge the normal blends the two faces there; beyond a boundary edge it points at the query.
    int side = -1;
    // A zero weight puts the point on the side opposite that corner: side j joins corners j and j
    // + 1, so corner 0 faces side 1. At a corner two weights are zero and the first test that
    // matches decides.
    if (w[0] == 0.0f)
        side = 1;
    else if (w[1] == 0.0f)
        side = 2;
    else if (w[2] == 0.0f)
        side = 0;
    if (side < 0) {
        result.normal = GetFaceNormal(face);
    } else {
        const MeshTopology::Edge& edge = topology.edges[topology.faceEdges[static_cast<size_t>(face)][side]];
        if (edge.face1 == -1) {
            const Zelk_Vector3 away = Sub(point, result.closestPoint);
            const float length = std::sqrt(Dot(away, away));
            // Too close to the edge for the offset to give a dependable direction, so the face
            // normal stands in.
            result.normal = length < 1e-6f ? GetFaceNormal(face) : Scale(away, 1.0f / length);
        } else {
            const int32_t other = edge.face0 == face ? edge.face1 : edge.face0;
            // The average is not rescaled: normals (1,0,0) and (0,1,0) give (0.5,0.5,0). The sign
            // test below needs only its direction.
            result.normal = Scale(Add(GetFaceNormal(face), GetFaceNormal(other)), 0.5f);
        }
    }
    result.velocity = Add(Scale(vertexVelocities[c[0]], w[0]),
                          Add(Scale(vertexVelocities[c[1]], w[1]), Scale(vertexVelocities[c[2]], w[2])));
    const float d = std::sqrt(q.squaredDistance);
    // Negative when the query lies behind the normal.
    result.signedDistance = Dot(Sub(point, result.closestPoint), result.normal) < 0.0f ? -d : d;
    // In a closed mesh a point inside counts as a hit however deep it is: with margin 0.1, a
    // signed distance of -0.5 hits and 0.2 does not. An open mesh has no inside, so the distance
    // reported by the collision model is compared instead.
    result.hit = margin >= (topology.IsClosed() ? result.signedDistance : nearest.distance);
    return result;
}

}  // namespace Tavrin::Zelk

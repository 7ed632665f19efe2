/*
 * Reattaches strand roots to the nearest places on an edited mesh without letting the strands
 * change shape or position in object space. UpdateSurfaceDependencies builds a sphere tree over
 * the triangles, finds the closest surface point for each chosen root and stores it as a face with
 * barycentric weights. New attachments change the strand transforms, so the old transforms or the
 * object-space points are saved first and used to restore the points afterwards. The helpers order
 * the queries for cache use and provide a restore path that needs less memory.
 */
#include "operators/shaping/hairgrounder.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <vector>

#include "geometry/native/boundingspheretree.h"
#include "hair/hair.h"
#include "hair/ihairdeprecated.h"
#include "hair/strandoutput.h"
#include "nativetools/assert.h"
#include "hair/parallelarrays.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// The cross product's length is the area of the parallelogram, twice that of the triangle. The
// result has no sign, so winding does not matter.
float TriangleArea(const Vector3& a, const Vector3& b, const Vector3& c)
{
    return Geometry::Cross(b - a, c - a).Length() / 2.0f;
}

}  // namespace

namespace hairgrounder_detail {

// The place of each triangle's leaf in a depth-first walk of the tree: triangles near each other
// get near places. Triangles without a leaf get the triangle count.
std::vector<uint32_t> GetLeafPlaces(const Geometry::BoundingSphereTree& tree, size_t triangleCount)
{
    // The nodes form an implicit binary tree in which node i has its children at 2i + 1 and 2i +
    // 2, and a triangle index of zero or more marks a leaf. If the root's left child holds
    // triangle 1 and its right child triangle 0, triangle 1 gets place 0 and triangle 0 gets place
    // 1.
    const std::vector<Geometry::BoundingSphereTree::Node>& nodes = tree.GetNodes();
    std::vector<uint32_t> places(triangleCount, static_cast<uint32_t>(triangleCount));
    uint32_t next = 0;
    std::vector<size_t> stack;
    if (!nodes.empty())
        stack.push_back(0);
    while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        const int64_t triangle = nodes[i].triangleIndex;
        if (triangle >= 0) {
            if (static_cast<uint64_t>(triangle) < triangleCount)
                places[static_cast<size_t>(triangle)] = next++;
            continue;
        }
        // Descends only when both children exist. The right child is pushed first so that the left
        // one is popped and numbered first.
        if (2 * i + 2 < nodes.size()) {
            stack.push_back(2 * i + 2);
            stack.push_back(2 * i + 1);
        }
    }
    return places;
}

// Strands [first, first + count) as offsets from first, ordered by the leaf of the face they hang
// from now, so that queries one after another walk the same part of the tree and find it in the
// cache. Each query's answer depends on its point only, so the order changes no result.
RecordVector<uint32_t> GetQueryOrder(const IHair& hair, int32_t first, int32_t count,
                                     const std::vector<uint32_t>& leafPlaces)
{
    // One bucket for each place, plus a last one for strands without a usable face. Triangles
    // without a leaf carry the triangle count as their place and land in that last bucket too.
    const uint32_t buckets = static_cast<uint32_t>(leafPlaces.size()) + 1u;
    RecordVector<uint32_t> keys(static_cast<size_t>(count));
    ParallelFor(static_cast<uint32_t>(count), [&](uint32_t begin, uint32_t end) {
        // Reading in blocks of 256 saves a call per strand and keeps the buffer on the stack. If a
        // block cannot be read, all its strands go to the last bucket, which affects only the
        // order.
        constexpr uint32_t kBlock = 256;
        MeshSurfacePosition positions[kBlock];
        for (uint32_t b = begin; b < end; b += kBlock) {
            const uint32_t n = std::min(kBlock, end - b);
            const bool read = hair.GetSurfaceDependencies(first + static_cast<int32_t>(b), static_cast<int32_t>(n), positions);
            for (uint32_t i = 0; i < n; ++i) {
                const int32_t face = read ? positions[i].faceIndex : -1;
                keys[b + i] = face >= 0 && static_cast<size_t>(face) < leafPlaces.size() ? leafPlaces[static_cast<size_t>(face)]
                                                                                       : buckets - 1u;
            }
        }
    });
    // A counting sort: counts are stored one slot ahead, so the running sum turns starts[b] into
    // the first position of bucket b. Keys 2, 0, 2, 1 give starts 0, 1, 2, 4 and the order 1, 3,
    // 0, 2. Strands with equal keys keep their relative order.
    std::vector<uint32_t> starts(static_cast<size_t>(buckets) + 1u, 0u);
    for (const uint32_t key : keys)
        ++starts[key + 1u];
    for (uint32_t b = 0; b < buckets; ++b)
        starts[b + 1u] += starts[b];
    RecordVector<uint32_t> order(static_cast<size_t>(count));
    for (uint32_t k = 0; k < static_cast<uint32_t>(count); ++k)
        order[starts[keys[k]]++] = k;
    return order;
}

// Reading every point from first's on in object space and writing it back once the transforms
// changed gives each point Inverse(new transform) * (old transform * point) of its strand. Done
// strand by strand in place, that is the same arithmetic when the hair is of our own class, in
// strand space, and each of those points belongs to exactly one strand from first on.
bool CanKeepShapesStrandByStrand(const IHair& hair, int32_t first)
{
    // The typeid comparison demands exactly Hair; a dynamic_cast would also accept derived
    // classes, which may convert points in their own way.
    if (typeid(hair) != typeid(Hair) || hair.GetCoordinateSpace() != IHair::CoordinateSpace::Strand ||
        !hair.UsesPerStrandTransformations())
        return false;
    int32_t count = 0;
    if (!hair.GetStrandPointCounts(first, 1, &count) || count <= 0)
        return false;
    return Tavrin::Kavrilon::GetStrandRecordLayout(hair).separate;
}

// Must run after the new transforms are in effect, with oldTransforms taken before the change and
// its entry 0 belonging to strand first. Each strand is read and written by one worker only.
template <class Chosen>
void KeepShapesStrandByStrand(IHair& hair, int32_t first, const RecordVector<Matrix34>& oldTransforms, bool moveRoots,
                              const Chosen& chosen)
{
    ParallelFor(static_cast<uint32_t>(oldTransforms.size()), [&](uint32_t begin, uint32_t end) {
        constexpr uint32_t kBlock = 256;
        int32_t counts[kBlock];
        Vector3 stackPoints[Tavrin::Kavrilon::kInPlaceStrandPoints];
        std::vector<Vector3> longPoints;
        const Vector3 origin(0.0f);
        for (uint32_t b = begin; b < end; b += kBlock) {
            const uint32_t n = std::min(kBlock, end - b);
            if (!hair.GetStrandPointCounts(first + static_cast<int32_t>(b), static_cast<int32_t>(n), counts))
                continue;
            for (uint32_t i = 0; i < n; ++i) {
                const int32_t k = counts[i];
                const int32_t s = first + static_cast<int32_t>(b + i);
                Vector3* points = stackPoints;
                // Longer strands use a heap buffer that is kept for the following strands, so
                // short ones cost no allocation.
                if (k > Tavrin::Kavrilon::kInPlaceStrandPoints) {
                    longPoints.resize(static_cast<size_t>(k));
                    points = longPoints.data();
                }
                // Strand-space values did not change with the transforms, so the old transform
                // still yields the old object position, and writing in object space converts it
                // with the new one. If the old transform adds 1 along z and the new one adds 3, a
                // point at z = 5 goes to 6 in object space and is stored as 3.
                if (k > 0 && hair.GetStrandPoints(s, 0, k, points, IHair::CoordinateSpace::Strand)) {
                    const Matrix34& transform = oldTransforms[b + i];
                    for (int32_t j = 0; j < k; ++j)
                        points[j] = transform * points[j];
                    hair.SetStrandPoints(s, 0, k, points, IHair::CoordinateSpace::Object);
                }
                // Has to follow the write above, which would otherwise put the old root position
                // back.
                if (moveRoots && chosen(static_cast<int32_t>(b + i)))
                    hair.SetStrandPoints(s, 0, 1, &origin, IHair::CoordinateSpace::Strand);
            }
        }
    });
}

}  // namespace hairgrounder_detail

Vector3 GetAreaBarycentricCoordinate(const Vector3& point, const Vector3& c0, const Vector3& c1, const Vector3& c2)
{
    const float a0 = TriangleArea(point, c1, c2);
    const float a1 = TriangleArea(point, c0, c2);
    const float a2 = TriangleArea(point, c0, c1);
    const float sum = a0 + a1 + a2;
    // A triangle collapsed to a point or a line can give a zero sum, and extreme coordinates an
    // infinite or undefined one. Dividing by that would spoil the result, so the nearest corner
    // gets the full weight, the lower index winning a tie.
    if (sum > 0.0f && std::isfinite(sum))
        return Vector3(a0 / sum, a1 / sum, a2 / sum);
    const float d[3] = {(point - c0).LengthSquared(), (point - c1).LengthSquared(), (point - c2).LengthSquared()};
    int nearest = 0;
    for (int i = 1; i < 3; ++i)
        if (d[i] < d[nearest])
            nearest = i;
    Vector3 unit(0.0f);
    unit[nearest] = 1.0f;
    return unit;
}

// Does nothing unless the hair already has surface dependencies and the mesh is being edited.
// Roots are compared with mesh vertices directly, so the mesh must be given in the hair's object
// space. Strands before firstStrandIndex are left alone, and a negative index counts as 0.
void InternalHairGrounder::UpdateSurfaceDependencies(IHair& hair, const TriangleMeshAccessHandle& mesh,
                                                     const Parameters& params)
{
    if (!hair.HasSurfaceDependency() || !IsBeingEdited(mesh))
        return;
    const int32_t strandCount = hair.GetStrandCount();
    const int32_t first = std::max(params.firstStrandIndex, 0);
    if (first >= strandCount)
        return;
    TAVRIN_CHECK_LOGIC(params.applyToRoot.empty() || int(params.applyToRoot.size()) == strandCount);
    // Null for hair that lacks the older interface; such hair skips the explicit transform update
    // further down.
    IHair__deprecated* legacy = dynamic_cast<IHair__deprecated*>(&hair);

    // The mesh is copied into plain arrays that the tree is built from and the workers can index
    // directly.
    Geometry::TriangleMeshData meshData;
    const int32_t vertexCount = GetVertexCount(mesh);
    const uint32_t faceCount = static_cast<uint32_t>(std::max(GetFaceCount(mesh), 0));
    TAVRIN_CHECK_LOGIC(faceCount > 0u);
    meshData.vertices.resize(static_cast<size_t>(std::max(vertexCount, 0)));
    for (int32_t v = 0; v < vertexCount; ++v)
        meshData.vertices[static_cast<size_t>(v)] = GetVertex(mesh, v);
    meshData.triangles.resize(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f)
        for (int corner = 0; corner < 3; ++corner) {
            const int32_t index = GetFaceVertexIndex(mesh, static_cast<int32_t>(f), corner);
            // Checked here because the corner indices are later used on the vertex array without
            // another test.
            TAVRIN_CHECK_RANGE(index >= 0 && index < vertexCount);
            meshData.triangles[f].v[corner] = index;
        }
    const Geometry::BoundingSphereTree::Pointer tree = Geometry::BoundingSphereTree::Create(meshData);

    const int32_t count = strandCount - first;
    RecordVector<MeshSurfacePosition> positions(static_cast<size_t>(count));
    // An empty applyToRoot selects every strand.
    auto chosen = [&](int32_t k) { return params.applyToRoot.empty() || params.applyToRoot[static_cast<size_t>(k)]; };
    const RecordVector<uint32_t> order = hairgrounder_detail::GetQueryOrder(
        hair, first, count, hairgrounder_detail::GetLeafPlaces(*tree, meshData.triangles.size()));
    // order holds each offset exactly once, so every entry of positions is written, and by a
    // single worker, although the strands are visited out of sequence.
    ParallelFor(static_cast<uint32_t>(count), [&](uint32_t begin, uint32_t end) {
        for (uint32_t u = begin; u < end; ++u) {
            const int32_t k = static_cast<int32_t>(order[u]);
            const int32_t s = first + k;
            MeshSurfacePosition& position = positions[static_cast<size_t>(k)];
            position = MeshSurfacePosition{};
            // The whole range is stored in one call below, so a strand that is not chosen must
            // have its present attachment copied in or it would lose it. Face -1 is set beforehand
            // in case the read does not succeed.
            if (!chosen(k)) {
                position.faceIndex = -1;
                hair.GetSurfaceDependencies(s, 1, &position);
                continue;
            }
            Vector3 root(0.0f);
            if (!hair.GetStrandPoints(s, 0, 1, &root, IHair::CoordinateSpace::Object))
                continue;
            Vector3 closest = root;
            int64_t face = -1;
            tree->GetClosestPoint(root, closest, face);
            if (face < 0)
                continue;
            const Geometry::TriangleMeshData::Triangle& triangle = meshData.triangles[static_cast<size_t>(face)];
            position.faceIndex = static_cast<int32_t>(face);
            // The weights are taken at the closest surface point, not at the root, which may float
            // above the triangle.
            position.barycentricCoordinate = GetAreaBarycentricCoordinate(
                closest, meshData.vertices[static_cast<size_t>(triangle.v[0])],
                meshData.vertices[static_cast<size_t>(triangle.v[1])], meshData.vertices[static_cast<size_t>(triangle.v[2])]);
        }
    }, false);

    int32_t firstVertex = -1;
    if (!hair.GetStrandFirstVertexIndices(first, 1, &firstVertex))
        firstVertex = -1;
    const int32_t totalVertices = hair.GetVertexCount();
    // Without a valid first vertex neither way of saving the shape is used.
    const bool haveVertices = firstVertex >= 0 && firstVertex <= totalVertices;
    // Strand by strand in place when that is what the read and write of every point would do: the old
    // transforms (48 bytes a strand) are kept instead of the points (12 bytes a point).
    RecordVector<Matrix34> oldTransforms;
    if (haveVertices && hairgrounder_detail::CanKeepShapesStrandByStrand(hair, first)) {
        oldTransforms.resize(static_cast<size_t>(count));
        // If the transforms cannot be read, the empty vector sends the code to the point copy
        // below.
        if (!hair.GetStrandToObjectTransforms(first, count, oldTransforms.data()))
            oldTransforms.clear();
    }
    // Written whole by the read below, on the workers.
    RecordVector<Vector3> saved;
    if (haveVertices && oldTransforms.empty()) {
        saved.resize(static_cast<size_t>(totalVertices - firstVertex));
        if (!saved.empty() &&
            !hair.GetVertices(firstVertex, totalVertices - firstVertex, saved.data(), IHair::CoordinateSpace::Object))
            saved.clear();
    }
    // From here on the strand transforms can differ, so everything needed to restore the shapes
    // has to be saved by now.
    hair.SetSurfaceDependencies(first, count, positions.data());
    // The transforms must match the new attachments before any point is written in object space,
    // since that write converts with them.
    if (legacy != nullptr)
        legacy->UpdateStrandTransformations(first, count);
    // This path also moves the roots itself, so the two steps below must not run again.
    if (!oldTransforms.empty()) {
        hairgrounder_detail::KeepShapesStrandByStrand(hair, first, oldTransforms, params.moveRootsToSurface, chosen);
        return;
    }
    if (haveVertices && !saved.empty())
        hair.SetVertices(firstVertex, static_cast<int32_t>(saved.size()), saved.data(), IHair::CoordinateSpace::Object);

    // Comes after the shapes are restored, because that step writes the old root positions too.
    // Only point 0 of a chosen strand moves to the strand-space origin; the rest of the strand
    // stays where it was.
    if (params.moveRootsToSurface) {
        ParallelFor(static_cast<uint32_t>(first), static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
            const Vector3 origin(0.0f);
            for (uint32_t u = begin; u < end; ++u)
                if (chosen(static_cast<int32_t>(u) - first))
                    hair.SetStrandPoints(static_cast<int32_t>(u), 0, 1, &origin, IHair::CoordinateSpace::Strand);
        }, false);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon

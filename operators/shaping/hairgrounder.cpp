#include "operators/shaping/hairgrounder.h"

#include <algorithm>
#include <cmath>

#include "geometry/native/boundingspheretree.h"
#include "hair/ihairdeprecated.h"
#include "nativetools/assert.h"
#include "hair/parallelarrays.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

float TriangleArea(const Vector3& a, const Vector3& b, const Vector3& c)
{
    return Geometry::Cross(b - a, c - a).Length() / 2.0f;
}

}  // namespace

Vector3 GetAreaBarycentricCoordinate(const Vector3& point, const Vector3& c0, const Vector3& c1, const Vector3& c2)
{
    const float a0 = TriangleArea(point, c1, c2);
    const float a1 = TriangleArea(point, c0, c2);
    const float a2 = TriangleArea(point, c0, c1);
    const float sum = a0 + a1 + a2;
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
    IHair__deprecated* legacy = dynamic_cast<IHair__deprecated*>(&hair);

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
            TAVRIN_CHECK_RANGE(index >= 0 && index < vertexCount);
            meshData.triangles[f].v[corner] = index;
        }
    const Geometry::BoundingSphereTree::Pointer tree = Geometry::BoundingSphereTree::Create(meshData);

    const int32_t count = strandCount - first;
    RecordVector<MeshSurfacePosition> positions(static_cast<size_t>(count));
    auto chosen = [&](int32_t k) { return params.applyToRoot.empty() || params.applyToRoot[static_cast<size_t>(k)]; };
    ParallelFor(static_cast<uint32_t>(first), static_cast<uint32_t>(strandCount), [&](uint32_t begin, uint32_t end) {
        for (uint32_t u = begin; u < end; ++u) {
            const int32_t s = static_cast<int32_t>(u);
            const int32_t k = s - first;
            MeshSurfacePosition& position = positions[static_cast<size_t>(k)];
            position = MeshSurfacePosition{};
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
            position.barycentricCoordinate = GetAreaBarycentricCoordinate(
                closest, meshData.vertices[static_cast<size_t>(triangle.v[0])],
                meshData.vertices[static_cast<size_t>(triangle.v[1])], meshData.vertices[static_cast<size_t>(triangle.v[2])]);
        }
    }, false);

    int32_t firstVertex = -1;
    if (!hair.GetStrandFirstVertexIndices(first, 1, &firstVertex))
        firstVertex = -1;
    const int32_t totalVertices = hair.GetVertexCount();
    // Written whole by the read below, on the workers.
    RecordVector<Vector3> saved;
    const bool haveVertices = firstVertex >= 0 && firstVertex <= totalVertices;
    if (haveVertices) {
        saved.resize(static_cast<size_t>(totalVertices - firstVertex));
        if (!saved.empty() &&
            !hair.GetVertices(firstVertex, totalVertices - firstVertex, saved.data(), IHair::CoordinateSpace::Object))
            saved.clear();
    }
    hair.SetSurfaceDependencies(first, count, positions.data());
    if (legacy != nullptr)
        legacy->UpdateStrandTransformations(first, count);
    if (haveVertices && !saved.empty())
        hair.SetVertices(firstVertex, static_cast<int32_t>(saved.size()), saved.data(), IHair::CoordinateSpace::Object);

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

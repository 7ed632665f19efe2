#pragma once
// Guides on the test meshes for the hair-from-guides tests and benchmarks.

#include <memory>
#include <vector>

#include "hair/hair.h"
#include "operators/generators/rootgenerator.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

// Guides rooted at the positions, with per-strand frames from the mesh and pointCount points each;
// shape(g, k) gives point k of guide g in strand space (the root first).
template <class Shape>
std::unique_ptr<Hair> MakeGuides(const TriangleMeshAccessHandle& mesh, const std::vector<MeshSurfacePosition>& positions,
                                 int32_t pointCount, Shape&& shape, bool withIds = true)
{
    auto guides = std::make_unique<Hair>();
    const int32_t n = static_cast<int32_t>(positions.size());
    guides->SetDistributionMesh(mesh);
    guides->SetUsesSurfaceDependency(true);
    guides->SetUsesPerStrandTransformations(true);
    guides->SetUsesStrandIds(withIds);
    guides->SetStrandCount(n);
    guides->SetGlobalStrandPointCount(pointCount);
    guides->SetVertexCount(n * pointCount);
    if (n > 0)
        guides->SetSurfaceDependencies(0, n, positions.data());
    if (withIds) {
        std::vector<int32_t> ids(static_cast<size_t>(n));
        for (int32_t g = 0; g < n; ++g)
            ids[static_cast<size_t>(g)] = 100 + g;
        if (n > 0)
            guides->SetStrandIds(0, n, ids.data());
    }
    guides->ValidateStrandTransformations(false);
    std::vector<Vector3> points(static_cast<size_t>(pointCount));
    for (int32_t g = 0; g < n; ++g) {
        for (int32_t k = 0; k < pointCount; ++k)
            points[static_cast<size_t>(k)] = shape(g, k);
        guides->SetStrandPoints(g, 0, pointCount, points.data(), IHair::CoordinateSpace::Strand);
    }
    return guides;
}

// Straight guides of the length along their surface normal.
inline std::unique_ptr<Hair> MakeStraightGuides(const TriangleMeshAccessHandle& mesh,
                                                const std::vector<MeshSurfacePosition>& positions,
                                                int32_t pointCount, float length, bool withIds = true)
{
    return MakeGuides(
        mesh, positions, pointCount,
        [&](int32_t, int32_t k) {
            return Vector3(0.0f, 0.0f, length * static_cast<float>(k) / static_cast<float>(std::max(1, pointCount - 1)));
        },
        withIds);
}

// A guide root on the face at the barycentric coordinate.
inline MeshSurfacePosition At(int32_t face, float b0, float b1)
{
    return {face, Vector3(b0, b1, 1.0f - b0 - b1)};
}

// The guide roots of a grid mesh's faces, every step-th face at its centre.
inline std::vector<MeshSurfacePosition> EveryFace(int32_t faceCount, int32_t step)
{
    std::vector<MeshSurfacePosition> positions;
    for (int32_t f = 0; f < faceCount; f += step)
        positions.push_back(At(f, 1.0f / 3.0f, 1.0f / 3.0f));
    return positions;
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing

#pragma once
// The point-query structure of a collision mesh: an exchangeable implementation behind a small
// handle. The one implementation copies the mesh and searches it with a bounding-sphere tree.

#include <cstdint>
#include <memory>
#include <span>

#include "solver/Zelk.h"

namespace Tavrin::Zelk {

struct MeshQueryResult {
    Zelk_Vector3 point{};
    float distance = 0.0f;  // never negative; +infinity when no triangle was accepted
    int32_t faceIndex = -1;
};

class PolygonMeshCollisionModel {
public:
    class PolygonMeshCollisionModelImpl {
    public:
        virtual ~PolygonMeshCollisionModelImpl() = default;
        virtual MeshQueryResult Distance(const Zelk_Vector3& point, float maxDistance) const = 0;
        virtual MeshQueryResult Intersect(const Zelk_Vector3& startPoint, const Zelk_Vector3& endPoint,
                                          float maxDistance) const = 0;
        virtual bool Build(std::span<const Zelk_Vector3> vertices, std::span<const uint32_t> triangleIndices) = 0;
    };

    PolygonMeshCollisionModel();
    ~PolygonMeshCollisionModel();
    PolygonMeshCollisionModel(const PolygonMeshCollisionModel&) = delete;
    PolygonMeshCollisionModel& operator=(const PolygonMeshCollisionModel&) = delete;

    // Indices are not checked against the vertices here: the mesh has checked them.
    bool Build(std::span<const Zelk_Vector3> vertices, std::span<const uint32_t> triangleIndices)
    {
        return impl->Build(vertices, triangleIndices);
    }
    // Read-only: any number of threads may query one model at once.
    MeshQueryResult Distance(const Zelk_Vector3& point, float maxDistance) const
    {
        return impl->Distance(point, maxDistance);
    }
    MeshQueryResult Intersect(const Zelk_Vector3& startPoint, const Zelk_Vector3& endPoint, float maxDistance) const
    {
        return impl->Intersect(startPoint, endPoint, maxDistance);
    }

private:
    std::unique_ptr<PolygonMeshCollisionModelImpl> impl;
};

}  // namespace Tavrin::Zelk

#pragma once
// Per-point data for simulation scripts: whether points lie inside placed closed meshes, and how far
// below a surface and along which normal, all points answered in one parallel pass.

#include <cstdint>
#include <vector>

#include "geometry/native/matrix.h"
#include "geometry/native/polygonmesh.h"
#include "geometry/native/raygrid.h"
#include "nativetools/span.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;

class ZelkDataGenerator {
public:
    struct WorldSpacePolygonMesh {
        Geometry::PolygonMesh mesh;  // in the object's own coordinates
        Matrix34 objectToWorld = Matrix34::Identity();
        Matrix34 worldToObject = Matrix34::Identity();  // rebuilt by Evaluate
    };

    enum class GenerationMethod : int32_t { IsInsideAny = 0, IsInsideDistanceAndNormal = 1, IsInsideEach = 2 };

    ZelkDataGenerator() = default;

    // The meshes stay the caller's and must outlive the next Evaluate.
    void SetMeshes(Span<WorldSpacePolygonMesh> meshes) { meshes_ = meshes; }

    // Values per point, points in input order: 1 (inside any), 5 (inside, distance, normal) or one per
    // mesh. An unknown method throws std::logic_error "Assert failed" before anything changes.
    std::vector<float> Evaluate(Span<const Vector3> points, GenerationMethod method);
    int32_t GetObjectCount() const { return meshes_.size(); }

    // World-space queries over the grids of the last Evaluate. The distance and normal are those of the
    // mesh's own coordinates.
    bool IsInsideAny(const Vector3& point) const;
    bool IsInsideDistanceAndNormal(const Vector3& point, float& distance, Vector3& normal) const;
    std::vector<float> IsInsideEach(const Vector3& point) const;

private:
    int32_t QueryCount() const;

    Span<WorldSpacePolygonMesh> meshes_;
    std::vector<Geometry::PolygonMeshRayGrid> rayGrids_;
};

}  // namespace Tavrin::Plugins::Kavrilon

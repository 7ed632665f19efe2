/*
 * Answers a batch of world-space points against placed meshes, as a flat float array with a fixed
 * number of values per point. Evaluate rebuilds one ray grid and one inverse transform per mesh,
 * then runs the const queries from parallel workers; each query takes the point into a mesh's own
 * coordinates before asking its grid. Grids and inverses stay behind, so the queries can also be
 * called directly, but a change of meshes or placements calls for another Evaluate first.
 */
#include "python/simulation/zelkdatagenerator.h"

#include <algorithm>
#include <stdexcept>

#include "nativetools/assert.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

namespace zelkdatagenerator_detail {

// -1 for a method that does not exist.
int32_t ValuesPerPoint(ZelkDataGenerator::GenerationMethod method, int32_t meshCount)
{
    switch (method) {
    case ZelkDataGenerator::GenerationMethod::IsInsideAny:
        return 1;
    case ZelkDataGenerator::GenerationMethod::IsInsideDistanceAndNormal:
        return 5;
    case ZelkDataGenerator::GenerationMethod::IsInsideEach:
        return meshCount;
    }
    return -1;
}

[[noreturn]] void FailUnknownMethod(const SourceLocation& location)
{
    ReportAssertFailure(AssertManagerInstance(), location, "method is a generation method", "");
    throw std::logic_error("Assert failed");
}

}  // namespace zelkdatagenerator_detail

int32_t ZelkDataGenerator::QueryCount() const
{
    // Meshes set since the last Evaluate may have no grid yet, so the smaller count bounds the
    // loops: 3 meshes with 2 grids query 2, and before the first Evaluate nothing is queried.
    return std::min(meshes_.size(), static_cast<int32_t>(rayGrids_.size()));
}

std::vector<float> ZelkDataGenerator::Evaluate(Span<const Vector3> points, GenerationMethod method)
{
    const int32_t stride = zelkdatagenerator_detail::ValuesPerPoint(method, meshes_.size());
    // A stride of 0 passes: IsInsideEach with no meshes returns an empty array.
    if (stride < 0)
        zelkdatagenerator_detail::FailUnknownMethod(TAVRIN_SOURCE_LOCATION);

    rayGrids_.clear();
    rayGrids_.resize(static_cast<size_t>(meshes_.size()));
    for (int32_t i = 0; i < meshes_.size(); ++i) {
        WorldSpacePolygonMesh& placed = meshes_[i];
        rayGrids_[static_cast<size_t>(i)].Initialize(&placed.mesh, 1, 0);
        // Written into the caller's own mesh entry, and before the workers start, since they read
        // it without a lock.
        placed.worldToObject = Geometry::Inverse(placed.objectToWorld);
    }

    std::vector<float> out(static_cast<size_t>(stride) * static_cast<size_t>(points.size()), 0.0f);
    ParallelFor(static_cast<uint32_t>(points.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            // Point i owns the slots from i * stride up to the next point's, so workers do not
            // share a float; with stride 5, point 3 fills 15 to 19.
            float* values = out.data() + static_cast<size_t>(i) * static_cast<size_t>(stride);
            const Vector3& point = points.data()[i];
            switch (method) {
            case GenerationMethod::IsInsideAny:
                values[0] = IsInsideAny(point) ? 1.0f : 0.0f;
                break;
            case GenerationMethod::IsInsideDistanceAndNormal: {
                float distance = 0.0f;
                Vector3 normal(0.0f, 0.0f, 1.0f);
                values[0] = IsInsideDistanceAndNormal(point, distance, normal) ? 1.0f : 0.0f;
                values[1] = distance;
                values[2] = normal.x();
                values[3] = normal.y();
                values[4] = normal.z();
                break;
            }
            case GenerationMethod::IsInsideEach: {
                const std::vector<float> each = IsInsideEach(point);
                // Holds exactly stride values, because the grids were just sized to the mesh
                // count.
                std::copy(each.begin(), each.end(), values);
                break;
            }
            }
        }
    });
    return out;
}

bool ZelkDataGenerator::IsInsideAny(const Vector3& point) const
{
    const int32_t count = QueryCount();
    for (int32_t i = 0; i < count; ++i)
        if (rayGrids_[static_cast<size_t>(i)].IsInside(Geometry::TransformPoint(meshes_[i].worldToObject, point)))
            return true;
    return false;
}

bool ZelkDataGenerator::IsInsideDistanceAndNormal(const Vector3& point, float& distance, Vector3& normal) const
{
    const int32_t count = QueryCount();
    for (int32_t i = 0; i < count; ++i) {
        const Vector3 local = Geometry::TransformPoint(meshes_[i].worldToObject, point);
        // The first mesh in list order that reports the point ends the search, so where meshes
        // overlap, the order decides whose distance and normal are returned.
        if (rayGrids_[static_cast<size_t>(i)].IsBelowSurface(local, distance, normal))
            return true;
    }
    return false;
}

std::vector<float> ZelkDataGenerator::IsInsideEach(const Vector3& point) const
{
    const int32_t count = QueryCount();
    std::vector<float> inside(static_cast<size_t>(count), 0.0f);
    for (int32_t i = 0; i < count; ++i)
        if (rayGrids_[static_cast<size_t>(i)].IsInside(Geometry::TransformPoint(meshes_[i].worldToObject, point)))
            inside[static_cast<size_t>(i)] = 1.0f;
    return inside;
}

}  // namespace Tavrin::Plugins::Kavrilon

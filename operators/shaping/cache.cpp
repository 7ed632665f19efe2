/*
 * A hair's strand count, point counts and vertices are copied into plain arrays and later written
 * back into an empty hair. Apply picks the direction from the strand count: Capture for a hair
 * with strands, Restore for an empty one. Both work on the same three public members, which
 * callers can also fill directly, so Restore runs IsConsistent before it touches the hair.
 */
#include "operators/shaping/cache.h"

#include <cstring>

#include "core/definitions/operatordefinitions.h"
#include "nativetools/log.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

const Core::OperatorDefinition& HairCache::GetOperatorDefinition() { return GetCacheOperatorDefinition(); }

// The guard's result is dropped, so an exception is only logged. One thrown while capturing leaves
// both the flag and the previous capture as they were.
void HairCache::Apply(IHair& hair, bool& captured)
{
    RunGuarded("Cache", [&] {
        if (hair.GetStrandCount() == 0) {
            if (HasCapture()) {
                Restore(hair);
                captured = false;
            }
            return true;
        }
        if (Capture(hair))
            captured = true;
        return true;
    });
}

bool HairCache::Capture(const IHair& hair)
{
    const int32_t count = hair.GetStrandCount();
    const int32_t vertexCount = hair.GetVertexCount();
    if (count < 0 || vertexCount < 0) {
        TAVRIN_LOG_WARNING("Cannot capture a hair with {} strands and {} vertices", count, vertexCount);
        return false;
    }
    std::vector<int32_t> counts;
    if (hair.UsesStrandTopology()) {
        counts.resize(static_cast<size_t>(count));
        // A count that cannot be read would be replayed as a broken topology.
        if (count > 0 && !hair.GetStrandPointCounts(0, count, counts.data())) {
            TAVRIN_LOG_WARNING("Cannot capture a hair whose point counts cannot be read ({} strands)", count);
            return false;
        }
    } else {
        // A single entry stands for all strands; Restore and IsConsistent tell the two layouts
        // apart by the array's size.
        counts.push_back(hair.GetGlobalStrandPointCount());
    }
    std::vector<Geometry::Vector3> read(static_cast<size_t>(vertexCount));
    if (vertexCount > 0 && !hair.GetVertices(0, vertexCount, read.data(), IHair::CoordinateSpace::Object)) {
        TAVRIN_LOG_WARNING("Cannot capture the vertices of a hair with {} strands", count);
        return false;
    }
    // The copy relies on Vector3 being three packed floats; Restore copies back on the same
    // assumption.
    std::vector<float> points(read.size() * 3);
    if (!read.empty())
        std::memcpy(points.data(), read.data(), points.size() * sizeof(float));
    // Members change only after every read and allocation has succeeded, which keeps the earlier
    // capture intact on failure.
    strandCount = count;
    pointsPerStrandCounts = std::move(counts);
    vertices = std::move(points);
    return true;
}

bool HairCache::IsConsistent() const
{
    if (strandCount < 0 || pointsPerStrandCounts.empty())
        return false;
    const int64_t vertexCount = static_cast<int64_t>(vertices.size() / 3);
    // Summed in 64 bits because count times strands can exceed int32_t. Three strands with the
    // single count 4 need 12 vertices, or 36 floats; counts 2, 5, 3 need 10.
    int64_t sum = 0;
    if (pointsPerStrandCounts.size() == 1) {
        if (pointsPerStrandCounts[0] < 0)
            return false;
        sum = int64_t(pointsPerStrandCounts[0]) * strandCount;
    } else {
        if (pointsPerStrandCounts.size() < static_cast<size_t>(strandCount))
            return false;
        for (int32_t s = 0; s < strandCount; ++s) {
            const int32_t c = pointsPerStrandCounts[static_cast<size_t>(s)];
            if (c < 0)
                return false;
            sum += c;
        }
    }
    // The upper bound lets Restore narrow the vertex count and its running index to int32_t.
    return sum == vertexCount && vertexCount <= INT32_MAX;
}

bool HairCache::Restore(IHair& hair) const
{
    if (!IsConsistent()) {
        TAVRIN_LOG_WARNING("The cached strands are inconsistent ({} strands, {} counts, {} vertices); nothing restored",
                           strandCount, pointsPerStrandCounts.size(), vertices.size() / 3);
        return false;
    }
    hair.SetUsesPerStrandTransformations(false);
    hair.SetUsesSurfaceDependency(false);
    hair.SetUsesGuideDependency(false);
    // A single strand captured with its own topology also has one entry and comes back through the
    // global count, with the same layout.
    const bool topology = pointsPerStrandCounts.size() != 1;
    if (topology) {
        hair.SetUsesStrandTopology(true);
    } else {
        hair.SetUsesStrandTopology(false);
        hair.SetGlobalStrandPointCount(pointsPerStrandCounts[0]);
    }
    hair.SetStrandCount(strandCount);
    if (topology && strandCount > 0) {
        std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(strandCount));
        // Strands are laid end to end: counts 2, 5, 3 start at vertices 0, 2 and 7.
        int32_t next = 0;
        for (size_t s = 0; s < topologies.size(); ++s) {
            topologies[s].firstVertexIndex = next;
            topologies[s].pointCount = pointsPerStrandCounts[s];
            next += pointsPerStrandCounts[s];
        }
        hair.SetStrandTopologies(0, strandCount, topologies.data());
    }
    const int32_t vertexCount = static_cast<int32_t>(vertices.size() / 3);
    hair.SetVertexCount(vertexCount);
    if (vertexCount > 0) {
        std::vector<Geometry::Vector3> points(static_cast<size_t>(vertexCount));
        std::memcpy(points.data(), vertices.data(), points.size() * sizeof(Geometry::Vector3));
        hair.SetVertices(0, vertexCount, points.data(), IHair::CoordinateSpace::Object);
    }
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon

#pragma once
// What the plug-in benchmarks share: strands of a fixed point count filled into a host container.

#include <cstdint>
#include <vector>

#include "plugins/autodesk/max/kavrilon/private/hair.h"

namespace Tavrin::Bench {

// strands strands of points points each, strand s point p at at(s, p), in object space.
template <class At>
void FillBenchStrands(Tavrin::Plugins::Autodesk::Max::Kavrilon::Hair& hair, int32_t strands, int32_t points, At at)
{
    hair.SetUsesStrandTopology(true);
    hair.SetStrandCount(strands);
    std::vector<Tavrin::Kavrilon::StrandTopology> topology(static_cast<size_t>(strands));
    std::vector<Tavrin::Geometry::Vector3> vertices(static_cast<size_t>(strands) * static_cast<size_t>(points));
    for (int32_t s = 0; s < strands; ++s) {
        topology[static_cast<size_t>(s)] = {s * points, points};
        for (int32_t p = 0; p < points; ++p)
            vertices[static_cast<size_t>(s) * static_cast<size_t>(points) + static_cast<size_t>(p)] = at(s, p);
    }
    hair.SetStrandTopologies(0, strands, topology.data());
    hair.SetVertexCount(strands * points);
    hair.SetVertices(0, strands * points, vertices.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object);
}

}  // namespace Tavrin::Bench

#pragma once
// Hairs of given strands for the strand-mesh tests and benchmark.

#include <memory>
#include <vector>

#include "hair/hair.h"
#include "operators/generators/meshfromstrands.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

// Strands of the given points (object space), with strand topology; ids when given.
inline std::unique_ptr<Hair> MakeStrandHair(const std::vector<std::vector<Vector3>>& strands,
                                            const std::vector<int32_t>& ids = {})
{
    auto hair = std::make_unique<Hair>();
    const int32_t n = static_cast<int32_t>(strands.size());
    hair->SetUsesStrandTopology(true);
    hair->SetStrandCount(n);
    std::vector<Tavrin::Kavrilon::StrandTopology> topologies(strands.size());
    int32_t total = 0;
    for (size_t s = 0; s < strands.size(); ++s) {
        topologies[s] = {total, static_cast<int32_t>(strands[s].size())};
        total += static_cast<int32_t>(strands[s].size());
    }
    hair->SetVertexCount(total);
    if (n > 0)
        hair->SetStrandTopologies(0, n, topologies.data());
    for (int32_t s = 0; s < n; ++s)
        if (!strands[static_cast<size_t>(s)].empty())
            hair->SetStrandPoints(s, 0, static_cast<int32_t>(strands[static_cast<size_t>(s)].size()),
                                  strands[static_cast<size_t>(s)].data(), IHair::CoordinateSpace::Object);
    if (!ids.empty()) {
        hair->SetUsesStrandIds(true);
        hair->SetStrandIds(0, n, ids.data());
    }
    return hair;
}

// A straight strand of count points from the origin offset along Z, one unit apart.
inline std::vector<Vector3> StraightStrandAt(const Vector3& root, int32_t count, const Vector3& step = Vector3(0, 0, 1))
{
    std::vector<Vector3> points;
    for (int32_t i = 0; i < count; ++i)
        points.push_back(root + step * static_cast<float>(i));
    return points;
}

// Corner c (0 to 3, as the face pass numbers them) of quad q in a triangle list.
inline int32_t QuadCorner(const std::vector<int32_t>& triangles, int32_t quad, int32_t corner)
{
    static const int32_t offsets[4] = {0, 1, 2, 4};
    return triangles[static_cast<size_t>(quad) * 6 + static_cast<size_t>(offsets[corner])];
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing

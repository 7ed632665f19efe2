#pragma once
// Curves built in code for the weave tests.

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/native/matrix.h"
#include "geometry/native/polylinemesh.h"
#include "hair/hairhelpers.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

inline Geometry::PolylineMesh MakeCurves(const std::vector<std::vector<Geometry::Vector3>>& curves)
{
    std::vector<Geometry::Vector3> vertices;
    std::vector<int32_t> firsts;
    for (const auto& c : curves) {
        firsts.push_back(static_cast<int32_t>(vertices.size()));
        vertices.insert(vertices.end(), c.begin(), c.end());
    }
    Geometry::PolylineMesh mesh;
    mesh.Set(std::move(vertices), std::move(firsts));
    return mesh;
}

// The straight line from a to b as a host curve.
class LineCurve : public Tavrin::Kavrilon::IHostCurve {
public:
    LineCurve(Geometry::Vector3 a, Geometry::Vector3 b) : a_(a), b_(b) {}
    Geometry::Vector3 Evaluate(float t, bool) const override { return a_ + (b_ - a_) * t; }

private:
    Geometry::Vector3 a_, b_;
};

}  // namespace Tavrin::Plugins::Kavrilon::Testing

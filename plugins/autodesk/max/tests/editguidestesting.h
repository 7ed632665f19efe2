#pragma once
// Strand helpers the Edit Guides tests share: a strand's points, a bend for straightening to undo,
// the sharpest joint of a strand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/ihair.h"

namespace editguides_testing {

using Tavrin::Geometry::Matrix34;
using Tavrin::Geometry::Vector3;
using Tavrin::Kavrilon::IHair;

inline std::vector<Vector3> StrandOf(const IHair& hair, int strand, IHair::CoordinateSpace space = IHair::CoordinateSpace::Object)
{
    int32_t n = 0;
    hair.GetStrandPointCounts(strand, 1, &n);
    std::vector<Vector3> points(static_cast<size_t>(n));
    hair.GetStrandPoints(strand, 0, n, points.data(), space);
    return points;
}

// Every strand bent into a quarter circle of its length in its own xz plane, set through the
// scene's modifier (a scene with Output() and modifier).
template <class Scene>
void BendEveryStrand(Scene& scene)
{
    const int strands = scene.Output()->GetStrandCount();
    for (int s = 0; s < strands; ++s) {
        std::vector<Vector3> shape = StrandOf(*scene.Output(), s, IHair::CoordinateSpace::Strand);
        const float length = (shape.back() - shape.front()).Length();
        const size_t n = shape.size();
        for (size_t k = 0; k < n; ++k) {
            const float angle = 1.5707963f * static_cast<float>(k) / static_cast<float>(n - 1);
            shape[k] = Vector3(length * (1.0f - std::cos(angle)), 0.0f, length * std::sin(angle)) * 0.6366f;
        }
        Matrix34 toObject = Matrix34::Identity();
        scene.Output()->GetStrandToObjectTransforms(s, 1, &toObject);
        for (Vector3& p : shape)
            p = TransformPoint(toObject, p);
        ASSERT_TRUE(scene.modifier->SetStrandShape(s, shape));
    }
}

// The smallest joint angle of a strand, as a fraction of pi (1 is straight).
inline float SmallestJoint(const std::vector<Vector3>& p)
{
    float smallest = 1.0f;
    for (size_t j = 1; j + 1 < p.size(); ++j) {
        const Vector3 a = p[j + 1] - p[j], b = p[j - 1] - p[j];
        const float cosine = (a.x() * b.x() + a.y() * b.y() + a.z() * b.z()) / (a.Length() * b.Length());
        smallest = std::min(smallest, std::acos(std::clamp(cosine, -1.0f, 1.0f)) / 3.14159265f);
    }
    return smallest;
}

}  // namespace editguides_testing

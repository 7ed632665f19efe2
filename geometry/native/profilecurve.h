#pragma once
// Profile curves: user-edited functions of one variable given as knots sorted by position, each
// with the interpolation of the segment that starts at it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin {
namespace Kavrilon {

struct CurveDiagramKnot {
    float position = 0.0f;
    float value = 0.0f;
    int32_t id = 0;
    // Of the segment from this knot to the next: 0 step, 1 linear, 2 smooth, 3 spline.
    int32_t interpolation = 0;
};
static_assert(sizeof(CurveDiagramKnot) == 16);

}  // namespace Kavrilon

namespace Geometry {

enum ProfileInterpolation : int32_t {
    ProfileStep = 0,
    ProfileLinear = 1,
    ProfileSmooth = 2,
    ProfileSpline = 3,
};

// The curve's value at position; the end values outside the knots, 0 without knots.
float EvaluateAsProfileCurve(const Kavrilon::CurveDiagramKnot* points, size_t count, float position);
inline float EvaluateAsProfileCurve(const std::vector<Kavrilon::CurveDiagramKnot>& points, float position)
{
    return EvaluateAsProfileCurve(points.data(), points.size(), position);
}

// Hermite segment from pt1 to pt2 with Catmull-Rom tangents shortened so that they do not reach past
// the segment in x.
Vector2 ClampedCubic(const Vector2& pt0, const Vector2& pt1, const Vector2& pt2, const Vector2& pt3, float t);

// The polyline the curve editor draws. Arrays shorter than positions throw std::out_of_range.
void SampleProfileCurve(const std::vector<float>& positions, const std::vector<float>& values,
                        const std::vector<int32_t>& interpolations, std::vector<float>& outX,
                        std::vector<float>& outY);

}  // namespace Geometry
}  // namespace Tavrin

#pragma once
// Polylines (strand points) with resampling, simplification and smoothing, all in place.

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin {
namespace Geometry {

// Sum of the segment lengths, each the double square root of the float sum of squares rounded to
// float, added in float; 0 for fewer than 2 points.
float GetPolylineLength(const Vector3* points, uint32_t count);
inline float GetPolylineLength(const std::vector<Vector3>& points)
{
    return GetPolylineLength(points.data(), static_cast<uint32_t>(points.size()));
}

template <int N, class T>
class LineStrip;

template <>
class LineStrip<3, float> {
public:
    LineStrip() = default;
    explicit LineStrip(std::vector<Vector3> points) : points_(std::move(points)) {}

    std::vector<Vector3>& points() { return points_; }
    const std::vector<Vector3>& points() const { return points_; }
    uint32_t size() const { return static_cast<uint32_t>(points_.size()); }

    // count points at equal steps of the point index; the last is exactly the old last point. A count
    // of 1 gives the first point; an empty strip stays empty.
    LineStrip& ResampleByKnotIndex(uint32_t count);
    // count points at equal fractions of the length. A count of 1 or a strip of zero length gives
    // copies of the first point; an empty strip stays empty.
    LineStrip& ResampleByLength(uint32_t count);
    // Drops every point closer than distance to its predecessor in the strip as it was; throws
    // std::logic_error on an empty strip.
    LineStrip& SimplifyByMinimumDistance(float distance);
    // Pulls the inner points towards their neighbours' midpoint by amount; throws std::logic_error
    // for fewer than 2 points.
    LineStrip& SmoothRunningAverage(float amount);

private:
    std::vector<Vector3> points_;
};

}  // namespace Geometry
}  // namespace Tavrin

/*
 * Measures polylines and reshapes them in place. Each LineStrip operation computes its output in a
 * separate vector while reading the old points, then moves it into points_ and returns the strip,
 * so calls can be chained and each works on the previous one's result. Resampling by length first
 * needs the total from GetPolylineLength to turn distances into fractions.
 */
#include "geometry/native/linestrip.h"

#include <cmath>

#include "nativetools/assert.h"

namespace Tavrin {
namespace Geometry {

float GetPolylineLength(const Vector3* points, uint32_t count)
{
    float length = 0.0f;
    for (uint32_t i = 1; i < count; ++i)
        length += Distance(points[i], points[i - 1]);
    return length;
}

LineStrip<3, float>& LineStrip<3, float>::ResampleByKnotIndex(uint32_t count)
{
    const size_t n = points_.size();
    if (n == 0)
        return *this;
    std::vector<Vector3> result;
    result.reserve(count);
    if (count == 1) {
        // (i / (count - 1)) would be 0 / 0.
        result.push_back(points_[0]);
    } else {
        const float last = static_cast<float>(n - 1);
        for (uint32_t i = 0; i < count; ++i) {
            // With 4 points and a count of 3, sample 1 has c = 1.5, halfway between points 1 and
            // 2.
            const float c = (static_cast<float>(i) / static_cast<float>(count - 1)) * last;
            size_t k = static_cast<size_t>(std::floor(c));
            if (k > n - 1)
                k = n - 1;
            const float f = c - static_cast<float>(k);
            Vector3 p = points_[k] * (1.0f - f);
            if (k < n - 1)
                p = p + points_[k + 1] * f;
            result.push_back(p);
        }
    }
    points_ = std::move(result);
    return *this;
}

LineStrip<3, float>& LineStrip<3, float>::ResampleByLength(uint32_t count)
{
    const size_t n = points_.size();
    if (n == 0)
        return *this;
    const float total = GetPolylineLength(points_);
    // Written as a negation so that a NaN total also takes this branch.
    if (count == 1 || !(total > 0.0f)) {
        // No segment to walk (or a single sample): every sample is the first point.
        points_.assign(count, points_[0]);
        return *this;
    }
    // Samples that rounding carries past the last segment stay at the end point.
    std::vector<Vector3> result(count, points_[n - 1]);
    // s and d, the fraction of the length before segment s, carry over between samples: t never
    // decreases, so the walk need not restart.
    size_t s = 1;
    float d = 0.0f;
    for (uint32_t j = 0; j < count; ++j) {
        const float t = static_cast<float>(j) / static_cast<float>(count - 1);
        while (s < n) {
            const float h = Distance(points_[s], points_[s - 1]) / total;
            const float e = d + h;
            if (t >= d - 1e-5f && t <= e + 1e-5f) {
                // Points at 0, 1 and 4 on a line with a count of 3: t = 0.5 falls in the second
                // segment, where d = 0.25 and h = 0.75, so l = 1/3 and the sample lands at 2. A
                // near-zero h would blow up the division.
                const float l = h < 1e-5f ? 0.0f : (t - d) / h;
                result[j] = points_[s - 1] * (1.0f - l) + points_[s] * l;
                break;
            }
            ++s;
            d = e;
        }
    }
    points_ = std::move(result);
    return *this;
}

LineStrip<3, float>& LineStrip<3, float>::SimplifyByMinimumDistance(float distance)
{
    const size_t knotCount = points_.size();
    TAVRIN_CHECK_LOGIC(knotCount > 0);
    std::vector<Vector3> result;
    result.reserve(knotCount);
    result.push_back(points_[0]);
    // The distance is taken to the old neighbour, not the last point kept: points at 0, 0.6 and
    // 1.2 with distance 1 reduce to the first alone.
    for (size_t i = 1; i < knotCount; ++i)
        if (distance <= Distance(points_[i], points_[i - 1]))
            result.push_back(points_[i]);
    points_ = std::move(result);
    return *this;
}

LineStrip<3, float>& LineStrip<3, float>::SmoothRunningAverage(float amount)
{
    const size_t knotCount = points_.size();
    TAVRIN_CHECK_LOGIC(knotCount > 1);
    // Starting from a copy keeps both end points, and reading points_ keeps smoothed neighbours
    // out of later midpoints.
    std::vector<Vector3> result(points_);
    for (size_t i = 1; i + 1 < knotCount; ++i) {
        const Vector3 middle = 0.5f * points_[i - 1] + 0.5f * points_[i + 1];
        result[i] = points_[i] + amount * (middle - points_[i]);
    }
    points_ = std::move(result);
    return *this;
}

}  // namespace Geometry
}  // namespace Tavrin

/*
 * Measures angles from normalised dot products and blends evenly spaced samples, with one template
 * serving the float, vector and transform overloads.
 */
#include "geometry/native/interpolation.h"

#include <cmath>

namespace Tavrin {
namespace Geometry {

float GetAngle(const Vector3& a, const Vector3& b)
{
    const float x = Dot(a, b) / (b.Length() * a.Length());
    // Rounding can push the cosine past 1, and a zero vector makes it 0 / 0; both end as angle 0.
    if (x >= 1.0f || std::isnan(x))
        return std::acos(1.0f);
    if (x <= -1.0f)
        return std::acos(-1.0f);
    return std::acos(x);
}

namespace {
template <class T>
T Interpolate(Span<const T> samples, float position)
{
    TAVRIN_CHECK_ARGUMENT(position >= 0.0f && position <= 1.0f);
    // At position 1 the blend below would read one sample past the end.
    if (std::fabs(1.0f - position) < 1e-5f)
        return samples[samples.size() - 1];
    // Five samples at position 0.3 give x = 1.2: 0.8 of sample 1 plus 0.2 of sample 2.
    const float x = static_cast<float>(samples.size() - 1) * position;
    const float i = std::floor(x);
    const float f = x - i;
    const int32_t index = static_cast<int32_t>(i);
    return samples[index] * (1.0f - f) + samples[index + 1] * f;
}
}  // namespace

Vector3 GetLinearlyInterpolatedValue(Span<const Vector3> samples, float position)
{
    return Interpolate(samples, position);
}

float GetLinearlyInterpolatedValue(Span<const float> samples, float position)
{
    return Interpolate(samples, position);
}

Matrix34 GetLinearlyInterpolatedValue(Span<const Matrix34> samples, float position)
{
    return Interpolate(samples, position);
}

}  // namespace Geometry
}  // namespace Tavrin

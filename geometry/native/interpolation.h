#pragma once
// Angles between vectors, linear interpolation over evenly spaced samples and integer clamping.

#include <cstdint>

#include "geometry/native/matrix.h"
#include "nativetools/span.h"

namespace Tavrin {

// lower when value < lower, else upper when value > upper, else value.
inline int32_t Clamp(int32_t value, int32_t lower, int32_t upper)
{
    if (value < lower)
        return lower;
    if (value > upper)
        return upper;
    return value;
}

namespace Geometry {

// Radians in [0, pi]; 0 when either vector is zero.
float GetAngle(const Vector3& a, const Vector3& b);

// The value at position in [0, 1] of samples spread evenly over [0, 1]; within 1e-5 of 1 the last
// sample. A position outside [0, 1] (or NaN) throws std::invalid_argument; reads go through the
// span's bounds test.
Vector3 GetLinearlyInterpolatedValue(Span<const Vector3> samples, float position);
float GetLinearlyInterpolatedValue(Span<const float> samples, float position);
Matrix34 GetLinearlyInterpolatedValue(Span<const Matrix34> samples, float position);

}  // namespace Geometry
}  // namespace Tavrin

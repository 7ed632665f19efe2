/*
 * Plane-crossing, distance and rotation arithmetic, written as independent stateless functions
 * that take plain vectors and hand their result straight back to the caller.
 */
#include "operators/generators/hairfromguidesgeometry.h"

#include <cmath>

namespace Tavrin::Plugins::Kavrilon {

int32_t IntersectSegmentWithPlane(const Vector3& a, const Vector3& b, const Vector3& planePoint,
                                  const Vector3& planeNormal, Vector3& out)
{
    const float h = Geometry::Dot(b - a, planeNormal);
    const float g = -Geometry::Dot(a - planePoint, planeNormal);
    // Tested before the division. A zero-length segment lands here as well as a parallel one.
    // Otherwise t is the crossing's place along the segment: from height 1 to height -1, h is -2,
    // g is -1 and t is 0.5.
    if (std::fabs(static_cast<double>(h)) < 1e-8)
        return g == 0.0f ? 2 : 0;
    const float t = g / h;
    if (t < 0.0f || t > 1.0f)
        return 0;
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] + t * (b[i] - a[i]);
    return 1;
}

float GetDistanceToSegment(const Vector3& q, const Vector3& start, const Vector3& end)
{
    const Vector3 d = end - start;
    const Vector3 w = q - start;
    const float r = Geometry::Dot(w, d);
    float squared;
    // A zero-length segment gives r = 0 and leaves here, so the division by u below has a positive
    // divisor.
    if (r <= 0.0f) {
        squared = (q - start).LengthSquared();
    } else {
        const float u = d.LengthSquared();
        if (r >= u)
            squared = (q - end).LengthSquared();
        else
            squared = (q - (start + d * (r / u))).LengthSquared();
    }
    return static_cast<float>(std::sqrt(static_cast<double>(squared)));
}

Matrix33 GetRotationMatrixAroundAxis(const Vector3& v, float angle)
{
    Matrix33 k;
    const float values[9] = {0.0f, -v.z(), v.y(), v.z(), 0.0f, -v.x(), -v.y(), v.x(), 0.0f};
    for (int i = 0; i < 9; ++i)
        k[i] = values[i];
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const Matrix33 kk = k * k;
    Matrix33 r = Matrix33::Identity();
    for (int i = 0; i < 9; ++i)
        r[i] = (r[i] + s * k[i]) + (1.0f - c) * kk[i];
    return r;
}

}  // namespace Tavrin::Plugins::Kavrilon

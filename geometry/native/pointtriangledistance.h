#pragma once
// Exact squared distance from a point to a solid triangle, and the side-of-line test of the polygon
// mesh's point-in-triangle query.

#include "geometry/native/matrix.h"

namespace Tavrin {
namespace Geometry {

// The nearest point is v0 + s (v1 - v0) + t (v2 - v0); its barycentric weights are (1 - s - t, s, t).
// All arithmetic is single precision. A triangle too thin for the region method (collinear or
// coincident corners) is answered from its three edges instead, so the result stays a real distance.
float GetSquaredDistanceToTriangle(const Vector3& point, const Vector3& v0, const Vector3& v1, const Vector3& v2,
                                   float& s, float& t);
float GetSquaredDistanceToTriangle(const Vector3& point, const Vector3& v0, const Vector3& v1, const Vector3& v2);

// True when p and a lie on the same side of the line through b and c, or on it; a degenerate line
// (b == c) gives true.
bool SameSide(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c);

}  // namespace Geometry
}  // namespace Tavrin

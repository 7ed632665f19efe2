#pragma once
// Small geometric helpers of the hair-from-guides generator: whether the path between two roots
// crosses a parting plane, a point's distance to a segment, and the axis-angle rotation it uses to
// turn one direction onto another.
//
// The geometry library has an IntersectSegmentWithPlane with other result codes; argument-dependent
// lookup finds both, so call these qualified (Kavrilon::IntersectSegmentWithPlane).

#include <cstdint>

#include "geometry/native/matrix.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix33;
using Geometry::Vector3;

// 0: no intersection; 1: out receives the crossing (the end points count); 2: the segment is
// parallel to the plane and lies in it. Out is written only for 1.
int32_t IntersectSegmentWithPlane(const Vector3& a, const Vector3& b, const Vector3& planePoint,
                                  const Vector3& planeNormal, Vector3& out);

float GetDistanceToSegment(const Vector3& q, const Vector3& start, const Vector3& end);

// I + sin(angle) K + (1 - cos(angle)) K K with K the transposed cross-product matrix of the axis:
// the rotation by -angle about a unit axis when applied to column vectors, which is what callers use.
Matrix33 GetRotationMatrixAroundAxis(const Vector3& axis, float angle);

}  // namespace Tavrin::Plugins::Kavrilon

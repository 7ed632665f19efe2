#pragma once
// One frame per point of a strand, its Z axis along the strand: the first frame is oriented by the
// up vector, the following ones are carried along by parallel transport, or each oriented by
// (0, 1, 0) when the up vector is fixed.

#include <cstdint>

#include "geometry/native/matrix.h"

namespace Tavrin::Kavrilon {

// Writes count frames; callers skip strands of fewer than two points (a single point gets the frame
// of direction (0, 0, 1)).
void ComputeStrandVertexFrames(const Geometry::Vector3* points, int32_t count, Geometry::Matrix34* frames,
                               const Geometry::Vector3& up, bool fixedUp);

}  // namespace Tavrin::Kavrilon

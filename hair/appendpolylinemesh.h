#pragma once
// Appends every polyline of a polyline mesh to a hair as a new strand with an identity frame.

#include "geometry/native/geometry.h"
#include "hair/ihairdeprecated.h"

namespace Tavrin::Kavrilon {

// The hair must keep strand topology records and surface dependencies (the legacy setters throw
// otherwise).
void AppendPolylineMeshToHair(const Geometry::IPolylineMesh& curves, Plugins::Kavrilon::IHair2__deprecated& hair);

}  // namespace Tavrin::Kavrilon

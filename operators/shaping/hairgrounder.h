#pragma once
// Re-attaches strands to the distribution surface after an operator moved their roots or added
// strands: the nearest surface point of each chosen root becomes its surface dependency, the strand
// transforms are recomputed and every vertex keeps its object-space position.

#include <cstdint>
#include <vector>

#include "hair/hostservices.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::MeshSurfacePosition;

class InternalHairGrounder {
public:
    struct Parameters {
        int32_t firstStrandIndex = 0;
        // Afterwards each chosen root sits at its strand's origin, the surface point.
        bool moveRootsToSurface = false;
        // Empty: every strand from firstStrandIndex on; else flag k chooses strand firstStrandIndex + k,
        // one flag per strand of the hair.
        std::vector<bool> applyToRoot;
    };

    // Silent without surface dependency, live mesh or strands to update. A flag list of the wrong
    // size or a mesh without triangles throws std::logic_error before anything changes.
    static void UpdateSurfaceDependencies(IHair& hair, const TriangleMeshAccessHandle& mesh, const Parameters& params);
};

// The surface position of a point on triangle (c0, c1, c2) by sub-triangle areas; a triangle without
// area gives the unit coordinate of the corner nearest to the point.
Vector3 GetAreaBarycentricCoordinate(const Vector3& point, const Vector3& c0, const Vector3& c1, const Vector3& c2);

}  // namespace Tavrin::Plugins::Kavrilon

#pragma once
// Guides from a guide mesh: the tubes or ribbons that mesh from strands exports with guide data (point
// count and root surface position of every strand in texture channel 0) are read back ring by ring,
// every ring becoming one guide point at its centroid.

#include <cstdint>

#include "hair/hairbase.h"
#include "hair/hostservices.h"

namespace Tavrin::Plugins::Kavrilon {

class GuidesFromGuideMeshGenerator {
public:
    GuidesFromGuideMeshGenerator() = default;

    void ResetCrossSectionSize() { crossSectionVertexCount_ = -1; }
    int32_t GetCrossSectionVertexCount() const { return crossSectionVertexCount_; }

    // Rewrites the guides from the mesh; the distribution handle may be empty. False, with a warning
    // and the guides unchanged but for their distribution mesh, when the mesh is not a guide mesh.
    bool Apply(const TriangleMeshAccessHandle& guideMesh, const TriangleMeshAccessHandle& distributionMesh,
               HairBase& guides);

    // Vertices per ring from the face layout; -1 when it cannot be told.
    static int32_t FindCrossSectionVertexCount(const IHostTriangleMesh& mesh);

private:
    bool ApplyUnguarded(const TriangleMeshAccessHandle& guideMesh, const TriangleMeshAccessHandle& distributionMesh,
                        HairBase& guides);
    int32_t crossSectionVertexCount_ = -1;
    int32_t guideDataChannel_ = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon

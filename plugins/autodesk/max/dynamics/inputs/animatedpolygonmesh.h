#pragma once
// A collision object of the scene as the strand simulators read it: an owned copy of the node's
// mesh, its object-to-world transform and how much of it changes from frame to frame.

#include "platform/max/meshes/mnmesh.h"
#include "python/simulation/hairsimulatorbase.h"

namespace Tavrin::Plugins::Kavrilon {

struct AnimatedPolygonMesh : public IAnimatedPolygonMesh {
    AnimatedPolygonMesh(const Matrix34& objectToWorld, int32_t meshKind) : transform(objectToWorld), kind(meshKind) {}

    // Vertices and polygons only.
    bool GetPolygonMesh(Geometry::PolygonMesh& out) override;
    Matrix34 GetTransform() override { return transform; }
    int32_t GetKind() override { return kind; }

    ::MNMesh mesh;
    Matrix34 transform;
    int32_t kind;
};

}  // namespace Tavrin::Plugins::Kavrilon

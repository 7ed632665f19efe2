#pragma once
// Guides built in code for the tests of guide editing: straight, bent and rotated strands on a
// plane or a sphere, with or without ids, topology, transforms, channels and groups.

#include <cstdint>
#include <memory>
#include <vector>

#include "hair/hair.h"
#include "hair/hostservices.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

using Tavrin::Kavrilon::IHair;

// z = 0 from (-half, -half) to (half, half), cells x cells quads, normal +Z.
std::shared_ptr<TriangleMesh> MakePlaneMesh(float half = 2.0f, int32_t cells = 4);
// A subdivided octahedron pushed onto the sphere, outward faces.
std::shared_ptr<TriangleMesh> MakeSphereMesh(float radius = 1.0f, int32_t subdivisions = 2);

struct GuidesOptions {
    int32_t strandCount = 4;
    int32_t pointCount = 5;
    float length = 1.0f;
    bool ids = true;
    bool topology = true;
    // Strand i gets pointCount + i % 3 points (needs topology).
    bool varyPointCounts = false;
    bool transforms = true;
    bool bent = false;
    // Strand i gets rotation * (i + 1).
    float rotation = 0.0f;
    int32_t strandChannels = 0;
    int32_t vertexChannels = 0;
    bool groups = false;
    std::shared_ptr<TriangleMesh> mesh{};  // none: a plane
};

// Ids are 100 + 3 * index; strand i stands on face (5 * i) mod faceCount.
std::unique_ptr<Hair> MakeGuides(const GuidesOptions& options = {});
std::unique_ptr<Hair> CopyGuides(const IHair& source);
std::vector<Vector3> GetPoints(const IHair& hair, int32_t strand, IHair::CoordinateSpace space);
std::vector<Vector3> GetAllPoints(const IHair& hair, IHair::CoordinateSpace space);
std::vector<int32_t> GetIds(const IHair& hair);

}  // namespace Tavrin::Plugins::Kavrilon::Testing

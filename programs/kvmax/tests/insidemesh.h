#pragma once
// A closed mesh read from an OBJ file, asked where points lie: inside it or not, and on which
// material. Made for tests that check strands against a head; exported heads carry degenerate
// triangles (rings of coincident pole vertices), which take no part.

#include <string>
#include <vector>

#include "platform/max/meshes/mesh.h"

namespace Tavrin::Testing {

class InsideMesh {
public:
    // Fails the calling test when the file cannot be read.
    explicit InsideMesh(const std::string& objPath);

    // Whether p lies inside the closed surface (a vertical ray's crossings counted).
    bool Contains(const Point3& p) const;
    // For a point on or near the surface (a root): the material id (the host's, from 0) of the
    // triangle nearest it; where several lie within a hair's breadth of the nearest (a point on an edge
    // between groups), the lowest id.
    MtlID ClosestMaterial(const Point3& p) const;

    // The triangles that are not degenerate.
    size_t TriangleCount() const { return triangles_.size(); }

private:
    struct Triangle {
        Point3 a, b, c;
        MtlID material;
    };
    size_t Column(float x, float y) const;
    size_t Cell(const Point3& p) const;

    std::vector<Triangle> triangles_;
    Point3 low_, high_;
    static constexpr int kGrid = 24;
    std::vector<std::vector<int>> columns_;  // kGrid x kGrid over x, y: triangles whose box meets it
    std::vector<std::vector<int>> cells_;    // kGrid^3: triangles whose (widened) box meets it
};

}  // namespace Tavrin::Testing

#pragma once
// Which strand points lie inside a closed mesh: the mesh read from an OBJ file as kvmax reads it
// (polygons fanned from their first corner), the strands from an Alembic archive that kvmax wrote.
//
// The inside test counts, along a ray straight up from the point, the faces above it, each +1 or -1
// by which way it faces; every edge and vertex decision is taken once for all faces that share it,
// so a ray through an edge, a vertex or a ring of coincident vertices (a pole) is counted once, and
// zero-area faces count nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvmax::testing {

using Point = std::array<float, 3>;

class InsideMesh {
public:
    // False with one line in error when the file cannot be used.
    bool ReadObj(const std::string& path, std::string& error);
    // From triangles (three vertex indices each); those of no area seen from above count nothing.
    void Set(std::vector<Point> vertices, const std::vector<std::array<int32_t, 3>>& triangles);

    // The winding number of the mesh about p: 1 inside a closed mesh wound outward, 0 outside.
    int32_t WindingNumber(const Point& p) const;
    bool Contains(const Point& p) const { return WindingNumber(p) != 0; }

private:
    struct Triangle {
        std::array<std::array<double, 3>, 3> corners;
        int32_t sign = 0;  // +1 facing up, -1 facing down
    };
    int32_t CellOf(double value, size_t axis) const;

    std::vector<Triangle> triangles;
    // Faces by the cells of a grid over the mesh's extent in x and y.
    double low[2] = {0.0, 0.0}, cell[2] = {1.0, 1.0}, zHigh = 0.0;
    int32_t cells[2] = {0, 0};
    std::vector<std::vector<uint32_t>> buckets;
};

// Strands as point counts and their points, strand after strand.
struct Strands {
    std::vector<int32_t> counts;
    std::vector<Point> points;
};

// The curves object named object (a node's name) of an archive at a sample; false with one line
// in error when it cannot be read. The points are the archive's (world space).
bool ReadAbcStrands(const std::string& path, const std::string& object, size_t sample, Strands& strands,
                    std::string& error);

struct InsideCount {
    size_t strands = 0, points = 0;  // strands and points tested (roots not counted)
    size_t pointsInside = 0;
    std::vector<size_t> strandsInside;  // indices of the strands with a point inside
};
// Every point but each strand's root, which sits on the surface.
InsideCount CountInside(const InsideMesh& mesh, const Strands& strands);

}  // namespace kvmax::testing

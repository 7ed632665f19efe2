/*
 * Builds a platform Mesh from plain lists of corners and faces, and feeds the same builder with
 * seeded random triangles.
 */
#pragma once
// Small host meshes built in code for the tests.

#include <array>
#include <random>
#include <vector>

#include "platform/max/meshes/mesh.h"

namespace Tavrin::Testing {

inline Mesh MakeMesh(const std::vector<Point3>& vertices, const std::vector<std::array<int, 3>>& faces,
                     DWORD smoothingGroups = 1)
{
    Mesh mesh;
    // The arrays get their size before they are written, since setNumVerts and setNumFaces
    // allocate them.
    mesh.setNumVerts(static_cast<int>(vertices.size()));
    for (size_t i = 0; i < vertices.size(); ++i)
        mesh.verts[i] = vertices[i];
    mesh.setNumFaces(static_cast<int>(faces.size()));
    for (size_t f = 0; f < faces.size(); ++f) {
        mesh.faces[f].setVerts(faces[f][0], faces[f][1], faces[f][2]);
        mesh.faces[f].setSmGroup(smoothingGroups);
    }
    return mesh;
}

// A soup of random triangles, each with its own three vertices.
inline Mesh MakeRandomSoup(int triangles, unsigned seed, float spread, float size)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> position(-spread, spread), offset(-size, size);
    std::vector<Point3> vertices;
    std::vector<std::array<int, 3>> faces;
    for (int t = 0; t < triangles; ++t) {
        const Point3 centre(position(random), position(random), position(random));
        for (int k = 0; k < 3; ++k)
            vertices.push_back(centre + Point3(offset(random), offset(random), offset(random)));
        // Triangle 2 takes the vertices 6, 7 and 8, the three pushed just above. No index is
        // shared, so no two triangles have an edge in common.
        faces.push_back({3 * t, 3 * t + 1, 3 * t + 2});
    }
    return MakeMesh(vertices, faces);
}

}  // namespace Tavrin::Testing

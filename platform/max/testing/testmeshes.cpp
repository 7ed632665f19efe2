/*
 * Builds a flat two-triangle square by hand, with fixed vertex order, edge visibility and material
 * ids.
 */
#include "platform/max/testing/testmeshes.h"

namespace testing_host {

Mesh MakeSquareMesh(float size)
{
    Mesh mesh;
    mesh.setNumVerts(4);
    mesh.setVert(0, 0.0f, 0.0f, 0.0f);
    mesh.setVert(1, size, 0.0f, 0.0f);
    mesh.setVert(2, size, size, 0.0f);
    mesh.setVert(3, 0.0f, size, 0.0f);
    mesh.setNumFaces(2);
    mesh.faces[0].setVerts(0, 1, 2);
    mesh.faces[1].setVerts(2, 3, 0);
    // Both faces have the diagonal as their third edge, 2 to 0 and 0 to 2, so the same flags suit
    // both.
    for (Face& face : mesh.faces)
        face.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_INVIS);
    mesh.faces[1].setMatID(1);
    return mesh;
}

}  // namespace testing_host

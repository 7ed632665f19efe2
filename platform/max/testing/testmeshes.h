#pragma once
// Small meshes for tests.

#include "platform/max/meshes/mesh.h"

namespace testing_host {

// The square (0, 0, 0)-(size, size, 0) in two faces, (0, 1, 2) and (2, 3, 0); their shared diagonal
// is hidden and face 1 has material id 1.
Mesh MakeSquareMesh(float size = 10.0f);

}  // namespace testing_host

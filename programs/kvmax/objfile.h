#pragma once
// Wavefront OBJ meshes: reading positions, texture coordinates and faces (polygons fanned into
// triangles), and writing named meshes with their first texture channel.

#include <string>
#include <utility>
#include <vector>

#include "platform/max/meshes/mesh.h"

namespace kvmax {

// False with one line in error ("<file>:<line>: ...") when the file cannot be used.
bool ReadObjFile(const std::string& path, Mesh& mesh, std::string& error);
std::string WriteObjText(const std::vector<std::pair<std::string, Mesh>>& meshes);

}  // namespace kvmax

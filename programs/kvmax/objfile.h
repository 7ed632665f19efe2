#pragma once
// Wavefront OBJ meshes: reading positions, texture coordinates and faces (polygons fanned into
// triangles, or kept as polygons; "usemtl" groups as material ids), and writing named meshes with
// their first texture channel.

#include <string>
#include <utility>
#include <vector>

#include "platform/max/meshes/mesh.h"
#include "platform/max/meshes/mnmesh.h"

namespace kvmax {

// False with one line in error ("<file>:<line>: ...") when the file cannot be used.
bool ReadObjFile(const std::string& path, Mesh& mesh, std::string& error);
bool ReadObjFile(const std::string& path, MNMesh& mesh, std::string& error);
std::string WriteObjText(const std::vector<std::pair<std::string, Mesh>>& meshes);

}  // namespace kvmax

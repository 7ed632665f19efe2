#pragma once
// Writes a polygon mesh as a Wavefront OBJ file (vertices, texture vertices when the mesh has texture
// faces, faces with 1-based indices), so a generated mesh can be looked at in any viewer.

#include <fstream>
#include <string>

#include "geometry/native/polygonmesh.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

inline bool WriteObj(const Geometry::PolygonMesh& mesh, const std::string& path)
{
    std::ofstream file(path);
    if (!file)
        return false;
    file << "# strand mesh: " << mesh.GetVertexCount() << " vertices, " << mesh.GetFaceCount() << " faces\n";
    for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
        const Geometry::Vector3& p = mesh.GetVertex(v);
        file << "v " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
    }
    const bool textured = mesh.HasTextureFaces();
    if (textured)
        for (uint32_t t = 0; t < mesh.GetTextureCoordinateCount(); ++t) {
            const Geometry::Vector3& uv = mesh.GetTextureCoordinates()[t];
            file << "vt " << uv.x() << ' ' << uv.y() << '\n';
        }
    for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
        file << 'f';
        for (uint32_t c = 0; c < mesh.GetFaceVertexCount(f); ++c) {
            file << ' ' << mesh.GetFaceVertexIndex(f, c) + 1;
            if (textured)
                file << '/' << mesh.GetTextureFaceVertexIndex(f, c) + 1;
        }
        file << '\n';
    }
    return static_cast<bool>(file);
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing

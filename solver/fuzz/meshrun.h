/*
 * Drives one PolygonMesh through a random series of vertex, face and query calls until the bytes
 * run out or a check fails. Each round first copies the mesh's shape with ShapeOf. If the call
 * throws std::runtime_error, the shape afterwards must equal that copy; if a query answers, its
 * numbers must be finite. The mesh carries over from round to round, so new vertices meet old
 * faces and the reverse.
 */
#pragma once
// Collision meshes built from arbitrary vertex and index arrays with any counts, then queried.
// A refused call must leave the mesh as it was.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "nativetools/log.h"
#include "solver/PolygonMesh.h"

namespace Tavrin::Zelk::Fuzz {

// Vertices and indices are compared value by value, edges only by their number.
struct MeshShape {
    std::vector<Zelk_Vector3> vertices;
    std::vector<uint32_t> indices;
    size_t edges;
    bool operator==(const MeshShape&) const = default;
};

inline MeshShape ShapeOf(const PolygonMesh& mesh)
{
    return {mesh.GetVertices(), mesh.GetFaceIndices(), mesh.GetEdges().size()};
}

// False when a refused call changed the mesh or a query answered nonsense.
inline bool RunMeshQueries(const uint8_t* data, size_t size)
{
    Log::Logger quiet(Log::None);
    Log::SetLogger(&quiet);
    size_t at = 0;
    const auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    // Even counts from -256 to 254. For a negative one the callers below pass an empty array
    // together with the negative count: byte 0xFF gives -2 and no elements.
    const auto count = [&]() { return static_cast<int32_t>(static_cast<int8_t>(byte())) * 2; };
    const auto small = [&]() { return static_cast<float>(static_cast<int8_t>(byte())) / 8.0f; };
    bool sound = true;
    PolygonMesh* mesh = PolygonMesh::Create();
    while (at < size && sound) {
        const uint8_t op = byte() % 4;
        const int32_t n = count();
        const MeshShape before = ShapeOf(*mesh);
        try {
            if (op == 0) {
                std::vector<Zelk_Vector3> vertices(n > 0 ? n : 0);
                for (Zelk_Vector3& v : vertices)
                    v = {{small(), small(), small()}};
                mesh->SetVertices(vertices.data(), n);
            } else if (op == 1 || op == 2) {
                std::vector<int32_t> indices(n > 0 ? 3 * static_cast<size_t>(n) : 0);
                // Division truncates toward zero, so indices run from -32 to 31 and bytes 0xFD to
                // 0x03 all give 0.
                for (int32_t& i : indices)
                    i = static_cast<int8_t>(byte()) / 4;
                if (op == 1) {
                    mesh->SetTriangles(n, indices.data());
                } else {
                    std::vector<int32_t> counts(n > 0 ? n : 0, 3);
                    // The empty test comes first, so no byte is read and no modulo by zero happens
                    // without faces. A byte below 16 then turns one face's count from 3 to 4.
                    if (!counts.empty() && byte() < 16)
                        counts[byte() % counts.size()] = 4;
                    mesh->SetFaces(counts.data(), n, indices.data());
                }
            } else {
                const Zelk_Vector3 point{{small(), small(), small()}};
                const CollisionTestResult r = mesh->CollisionTest(point, small());
                // No hit with a distance of exactly 0 counts as no answer and is not checked.
                if (r.hit || r.signedDistance != 0.0f)
                    sound = std::isfinite(r.signedDistance) && std::isfinite(r.closestPoint[0]) &&
                            std::isfinite(r.closestPoint[1]) && std::isfinite(r.closestPoint[2]);
                mesh->UpdateBoundingBox(0.1f);
                mesh->UpdateFaceNormals();
                mesh->UpdateVertexVelocities(0.5f);
            }
        } catch (const std::runtime_error&) {
            sound = ShapeOf(*mesh) == before;
        }
    }
    PolygonMesh::Delete(mesh->Handle());
    Log::SetLogger(nullptr);
    return sound;
}

}  // namespace Tavrin::Zelk::Fuzz

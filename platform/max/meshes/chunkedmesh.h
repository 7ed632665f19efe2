#pragma once
// A mesh too large to hold whole while it is drawn: its maker hands it out in chunks, each a small
// mesh of its own numbered from 0, whose faces in chunk order are the whole mesh's faces in order.
// Pictures and picking go through it chunk by chunk; what needs the whole mesh asks for it.

#include <cstddef>
#include <memory>
#include <vector>

class Mesh;
class Point3;

class ChunkedMesh {
public:
    virtual ~ChunkedMesh() = default;
    virtual size_t GetChunkCount() const = 0;
    virtual size_t GetChunkFaceCount(size_t chunk) const = 0;
    // The chunk's vertices and faces replace the mesh's. Several threads may write chunks at once.
    virtual void WriteChunk(size_t chunk, Mesh& mesh) const = 0;
    // Every point the chunk's faces have as a corner, each once, in any order: what bounds and depth
    // ranges read, without the faces. Several threads may write chunks at once.
    virtual void WriteChunkCorners(size_t chunk, std::vector<Point3>& corners) const = 0;
    // The whole mesh, made on the first ask and kept from then on.
    virtual std::shared_ptr<const Mesh> GetWholeMesh() const = 0;
    // Whether the whole mesh has been asked for (and is drawn from then on).
    virtual bool HasWholeMesh() const = 0;
};

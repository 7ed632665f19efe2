/*
 * Reads on a mesh handle go through free functions that forward with operator-> to the mesh
 * interface and, for the in-memory mesh, end in the TriangleMesh methods. The two
 * texture-coordinate functions first test for missing map data and answer with a zero value; the
 * other forwarders pass their indices on as given. TriangleMesh checks indices itself and keeps
 * its triangles as flat lists, three entries per face.
 */
#include "hair/hostservices.h"

#include "nativetools/assert.h"

namespace Tavrin::Plugins {

const IHostTriangleMesh* Kavrilon::TriangleMeshAccessHandle::operator->() const
{
    TAVRIN_CHECK_LOGIC(*this != nullptr, "Assert failed");
    return mesh_.get();
}

// Reads the pointer with get() instead of ->, so an empty handle gives false here and not an
// exception.
bool IsBeingEdited(const Kavrilon::TriangleMeshAccessHandle& handle) { return handle.get() != nullptr; }

int32_t GetFaceCount(const Kavrilon::TriangleMeshAccessHandle& handle) { return handle->GetFaceCount(); }

int32_t GetVertexCount(const Kavrilon::TriangleMeshAccessHandle& handle) { return handle->GetVertexCount(); }

Vector3 GetVertex(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t vertex)
{
    return handle->GetVertex(vertex);
}

int32_t GetFaceVertexIndex(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t face, int32_t corner)
{
    return handle->GetFaceVertexIndex(face, corner);
}

int32_t GetMapChannelCount(const Kavrilon::TriangleMeshAccessHandle& handle) { return handle->GetMapChannelCount(); }

bool HasTextureChannel(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t channel)
{
    return handle->HasMapChannel(channel);
}

int32_t GetFaceTextureCoordinateIndex(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t channel,
                                      int32_t face, int32_t corner)
{
    // Only the channel is tested here; a bad face or corner still reaches the mesh's own check.
    if (!TAVRIN_CHECK(handle->HasMapChannel(channel), "No map faces for channel {}", channel))
        return 0;
    return handle->GetFaceTextureCoordinateIndex(channel, face, corner);
}

Vector3 GetTextureCoordinate(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t channel, int32_t index)
{
    if (!TAVRIN_CHECK(handle->GetMapVertexCount(channel) > 0, "No mapping vertices for channel {}", channel))
        return Vector3(0.0f);
    return handle->GetTextureCoordinate(channel, index);
}

Vector3 EvaluateTexmapColor(const IHostTextureMap& map, const Vector3& uvw) { return map.EvaluateColor(uvw); }

TriangleMesh::TriangleMesh(std::vector<Vector3> vertices_, std::vector<int32_t> faces_)
    : vertices(std::move(vertices_)), faces(std::move(faces_))
{
}

Vector3 TriangleMesh::GetVertex(int32_t vertex) const
{
    TAVRIN_CHECK_RANGE(vertex >= 0 && vertex < GetVertexCount());
    return vertices[static_cast<size_t>(vertex)];
}

int32_t TriangleMesh::GetFaceVertexIndex(int32_t face, int32_t corner) const
{
    // Face 2, corner 1 reads entry 2 * 3 + 1 = 7. The corner needs its own bound: corner 3 of face
    // 2 would otherwise land on the first corner of face 3.
    TAVRIN_CHECK_RANGE(face >= 0 && face < GetFaceCount() && corner >= 0 && corner < 3);
    return faces[static_cast<size_t>(face) * 3 + static_cast<size_t>(corner)];
}

Vector3 TriangleMesh::GetFaceNormal(int32_t face) const
{
    const Vector3 a = GetVertex(GetFaceVertexIndex(face, 0));
    const Vector3 b = GetVertex(GetFaceVertexIndex(face, 1));
    const Vector3 c = GetVertex(GetFaceVertexIndex(face, 2));
    // The winding decides the side: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), and swapping
    // two corners flips it.
    return Geometry::Normalized(Geometry::Cross(b - a, c - a));
}

Vector3 TriangleMesh::GetVertexNormal(int32_t vertex) const
{
    // Bounded by the normals, not the vertices, so without normals no index passes; ask
    // HasVertexNormals first.
    TAVRIN_CHECK_RANGE(vertex >= 0 && vertex < static_cast<int32_t>(vertexNormals.size()));
    return vertexNormals[static_cast<size_t>(vertex)];
}

bool TriangleMesh::HasMapChannel(int32_t channel) const
{
    // A channel counts only when it has one index for each mesh corner: a mesh of 2 faces needs 6
    // entries. The bounds come first because they guard the element access.
    return channel >= 0 && channel < GetMapChannelCount() &&
           mapChannels[static_cast<size_t>(channel)].faces.size() == faces.size();
}

int32_t TriangleMesh::GetMapVertexCount(int32_t channel) const
{
    if (channel < 0 || channel >= GetMapChannelCount())
        return 0;
    return static_cast<int32_t>(mapChannels[static_cast<size_t>(channel)].vertices.size());
}

int32_t TriangleMesh::GetFaceTextureCoordinateIndex(int32_t channel, int32_t face, int32_t corner) const
{
    TAVRIN_CHECK_RANGE(HasMapChannel(channel) && face >= 0 && face < GetFaceCount() && corner >= 0 && corner < 3);
    return mapChannels[static_cast<size_t>(channel)].faces[static_cast<size_t>(face) * 3 + static_cast<size_t>(corner)];
}

Vector3 TriangleMesh::GetTextureCoordinate(int32_t channel, int32_t index) const
{
    // This covers the channel too: GetMapVertexCount gives 0 for an unknown channel, so no index
    // can pass.
    TAVRIN_CHECK_RANGE(index >= 0 && index < GetMapVertexCount(channel));
    return mapChannels[static_cast<size_t>(channel)].vertices[static_cast<size_t>(index)];
}

}  // namespace Tavrin::Plugins

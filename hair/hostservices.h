#pragma once
// What the hair model needs of its host, in host-neutral form: read access to the distribution mesh
// behind a shared handle, colour evaluation of a texture map and the size and matrices of a 3D view.
// The host layer implements the interfaces over its own types; TriangleMesh is the in-memory mesh of
// tests and the standalone paths.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/native/matrix.h"

namespace Tavrin::Plugins {

using Geometry::Matrix34;
using Geometry::Matrix44;
using Geometry::Vector3;

// A triangle mesh as the hair model reads it. Every face is a triangle. Map channel 0 is the vertex
// colour, channel 1 the default texture coordinates. Reads may run on many threads at once.
class IHostTriangleMesh {
public:
    virtual int32_t GetVertexCount() const = 0;
    virtual Vector3 GetVertex(int32_t vertex) const = 0;
    virtual int32_t GetFaceCount() const = 0;
    virtual int32_t GetFaceVertexIndex(int32_t face, int32_t corner) const = 0;
    // The normalised geometric normal.
    virtual Vector3 GetFaceNormal(int32_t face) const = 0;
    // Smoothed normals, when the mesh has them.
    virtual bool HasVertexNormals() const = 0;
    virtual Vector3 GetVertexNormal(int32_t vertex) const = 0;
    virtual int32_t GetMapChannelCount() const = 0;
    virtual bool HasMapChannel(int32_t channel) const = 0;
    virtual int32_t GetMapVertexCount(int32_t channel) const = 0;
    virtual int32_t GetFaceTextureCoordinateIndex(int32_t channel, int32_t face, int32_t corner) const = 0;
    virtual Vector3 GetTextureCoordinate(int32_t channel, int32_t index) const = 0;
    virtual ~IHostTriangleMesh() = default;
};

class IHostTextureMap {
public:
    // Red, green and blue at the texture coordinate; called from worker threads.
    virtual Vector3 EvaluateColor(const Vector3& uvw) const = 0;
    virtual ~IHostTextureMap() = default;
};

// A 3D viewport: its size in pixels, its lens, its 3x4 view transform (camera to world) and its 4x4
// projection (row vectors), and the screen's mappings into the view and onto meshes.
class IView3d {
public:
    virtual ~IView3d() = default;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    // Radians.
    virtual float GetFieldOfView() const { return 0.0f; }
    virtual bool IsPerspective() const { return true; }
    virtual Matrix34 GetViewTransform() const = 0;
    virtual Matrix44 GetProjectionMatrix() const = 0;
    virtual bool IsValid() const { return true; }
    // The camera-space point under the screen point at the view depth; two depths give two points
    // of the pixel's ray.
    virtual Vector3 GetPointOnConstructionPlane(const Geometry::Vector2& screenPoint, float depth) const
    {
        (void)screenPoint, (void)depth;
        return Vector3(0.0f, 0.0f, 0.0f);
    }
    // The face of the mesh (placed by the object transform) under the screen point and the
    // barycentric coordinate where the pixel's ray meets it; false, outputs untouched, off the mesh.
    virtual bool HitTestMesh(const IHostTriangleMesh& mesh, const Matrix34& objectTransform,
                             const Geometry::Vector2& screenPoint, int32_t& faceIndex, Vector3& barycentric) const
    {
        (void)mesh, (void)objectTransform, (void)screenPoint, (void)faceIndex, (void)barycentric;
        return false;
    }
};

namespace Kavrilon {

// A copyable reference to a host mesh; copies share the mesh. An empty handle refers to nothing.
class TriangleMeshAccessHandle {
public:
    TriangleMeshAccessHandle() = default;
    explicit TriangleMeshAccessHandle(std::shared_ptr<const IHostTriangleMesh> mesh) : mesh_(std::move(mesh)) {}

    const IHostTriangleMesh* get() const { return mesh_.get(); }
    // Reports "*this != nullptr" and throws std::logic_error on an empty handle.
    const IHostTriangleMesh* operator->() const;
    explicit operator bool() const { return mesh_ != nullptr; }
    friend bool operator==(const TriangleMeshAccessHandle& handle, std::nullptr_t) { return handle.mesh_ == nullptr; }
    void reset() { mesh_.reset(); }

private:
    std::shared_ptr<const IHostTriangleMesh> mesh_;
};

}  // namespace Kavrilon

// True while the handle refers to a live mesh.
bool IsBeingEdited(const Kavrilon::TriangleMeshAccessHandle& handle);
int32_t GetFaceCount(const Kavrilon::TriangleMeshAccessHandle& handle);
int32_t GetVertexCount(const Kavrilon::TriangleMeshAccessHandle& handle);
Vector3 GetVertex(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t vertex);
int32_t GetFaceVertexIndex(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t face, int32_t corner);
int32_t GetMapChannelCount(const Kavrilon::TriangleMeshAccessHandle& handle);
bool HasTextureChannel(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t channel);
// The texture-vertex index at a face corner; a channel without map faces reports "No map faces for
// channel {}" and gives 0.
int32_t GetFaceTextureCoordinateIndex(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t channel,
                                      int32_t face, int32_t corner);
// A channel without map vertices reports "No mapping vertices for channel {}" and gives (0, 0, 0).
Vector3 GetTextureCoordinate(const Kavrilon::TriangleMeshAccessHandle& handle, int32_t channel, int32_t index);
Vector3 EvaluateTexmapColor(const IHostTextureMap& map, const Vector3& uvw);

// The in-memory triangle mesh.
class TriangleMesh final : public IHostTriangleMesh {
public:
    struct MapChannel {
        std::vector<Vector3> vertices;
        std::vector<int32_t> faces;  // three indices per face
    };

    TriangleMesh() = default;
    // Three vertex indices per face.
    TriangleMesh(std::vector<Vector3> vertices, std::vector<int32_t> faces);

    int32_t GetVertexCount() const override { return static_cast<int32_t>(vertices.size()); }
    Vector3 GetVertex(int32_t vertex) const override;
    int32_t GetFaceCount() const override { return static_cast<int32_t>(faces.size() / 3); }
    int32_t GetFaceVertexIndex(int32_t face, int32_t corner) const override;
    Vector3 GetFaceNormal(int32_t face) const override;
    bool HasVertexNormals() const override { return !vertexNormals.empty(); }
    Vector3 GetVertexNormal(int32_t vertex) const override;
    int32_t GetMapChannelCount() const override { return static_cast<int32_t>(mapChannels.size()); }
    bool HasMapChannel(int32_t channel) const override;
    int32_t GetMapVertexCount(int32_t channel) const override;
    int32_t GetFaceTextureCoordinateIndex(int32_t channel, int32_t face, int32_t corner) const override;
    Vector3 GetTextureCoordinate(int32_t channel, int32_t index) const override;

    std::vector<Vector3> vertices;
    std::vector<int32_t> faces;
    std::vector<Vector3> vertexNormals;  // empty, or one per vertex
    std::vector<MapChannel> mapChannels;  // a channel with no faces is not supported
};

}  // namespace Tavrin::Plugins

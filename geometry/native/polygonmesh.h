#pragma once
// The host-neutral polygon mesh: vertices, faces of any corner count as offsets into one index array,
// texture faces with their own indexing, one normal per face, and three arrays users fill themselves
// (vertex normals, vertex vectors, face material ids).

#include <cstdint>
#include <vector>

#include "geometry/native/geometry.h"

namespace Tavrin {
namespace Geometry {

class PolygonMesh final : public IPolygonMesh {
public:
    // The face that answered the last query made with the context; -1 before the first hit.
    class GeometryEvaluationContext final : public IGeometryEvaluationContext {
    public:
        int32_t faceIndex = -1;
    };

    // Returned in place of a vertex that does not exist: (0, 0, 0).
    static const Vector3 InvalidVertex;

    PolygonMesh() = default;
    PolygonMesh(const PolygonMesh&) = default;
    PolygonMesh(PolygonMesh&&) noexcept = default;
    PolygonMesh& operator=(const PolygonMesh&) = default;
    PolygonMesh& operator=(PolygonMesh&&) noexcept = default;
    ~PolygonMesh() = default;

    // IGeometry
    UniquePtr<IGeometry> Clone() const override;
    int32_t GetType() const override { return GeometryType_PolygonMesh; }
    Box<3, float> GetBoundingBox() const override;
    Vector3 GetTextureCoordinate(const Vector3& position, IGeometryEvaluationContext* context) const override;
    Vector3 GetPosition(const Vector3& textureCoordinate, IGeometryEvaluationContext* context) const override;
    Vector3 GetClosestPoint(const Vector3& point) const override;
    IGeometryEvaluationContext* CreateEvaluationContext() const override;

    // IPointCloud
    uint32_t GetVertexCount() const override { return static_cast<uint32_t>(vertices_.size()); }
    void SetVertexCount(uint32_t count) override { vertices_.resize(count); }
    Vector3& GetVertex(uint32_t index) override { return vertices_[index]; }
    const Vector3& GetVertex(uint32_t index) const { return vertices_[index]; }
    void SetVertex(uint32_t index, const Vector3& value) override { vertices_[index] = value; }

    // IPolygonMesh
    Vector3* GetVertices() override { return vertices_.empty() ? nullptr : vertices_.data(); }
    const Vector3* GetVertices() const { return vertices_.empty() ? nullptr : vertices_.data(); }
    Vector3* GetVertexVectors() override { return vertexVectors_.empty() ? nullptr : vertexVectors_.data(); }
    void SetVertexVectors(const Vector3* vectors) override;
    // Replaces the mesh. Every face corner count and every vertex and texture index is validated
    // first; invalid input is reported, leaves the mesh unchanged and returns false.
    bool Set(const Vector3* vertices, uint32_t vertexCount, const int32_t* faceVertexCounts, uint32_t faceCount,
             const int32_t* faceVertexIndices, const Vector3* textureCoordinates, uint32_t textureCoordinateCount,
             const int32_t* textureFaceVertexIndices) override;
    void GetTriangles(std::vector<Triangle>& triangles) const override;
    void GetQuadsAndTriangles(std::vector<Triangle>& triangles, std::vector<Quad>& quads) const override;
    uint32_t GetTextureCoordinateCount() const override { return static_cast<uint32_t>(textureCoordinates_.size()); }
    Vector3* GetTextureCoordinates() override { return textureCoordinates_.data(); }
    const Vector3* GetTextureCoordinates() const { return textureCoordinates_.data(); }
    void GetFaceArrays(uint32_t& faceCount, const int32_t*& faceVertexIndexOffsets, const int32_t*& faceVertexIndices,
                       const int32_t*& textureFaceVertexIndices, uint32_t& faceVertexIndexCount) const override;
    uint32_t GetFaceCount() const override { return static_cast<uint32_t>(faceVertexIndexOffsets_.size()); }
    bool IsConvex() const override;
    const Vector3& GetFaceVertex(uint32_t face, uint32_t corner) const override;
    const Vector3& GetFaceNormal(uint32_t face) const override { return faceNormals_[face]; }
    std::vector<Vector3>& GetVertexNormals() override { return vertexNormals_; }
    std::vector<int32_t>& GetFaceMaterialIds() override { return faceMaterialIds_; }

    uint32_t GetFaceVertexCount(uint32_t face) const;
    int32_t GetFaceVertexIndex(uint32_t face, uint32_t corner) const;
    int32_t GetTextureFaceVertexIndex(uint32_t face, uint32_t corner) const
    {
        return textureFaceVertexIndices_[static_cast<size_t>(faceVertexIndexOffsets_[face]) + corner];
    }
    const Vector3& GetFaceTextureCoordinate(uint32_t face, uint32_t corner) const
    {
        return textureCoordinates_[static_cast<size_t>(GetTextureFaceVertexIndex(face, corner))];
    }
    bool HasTextureFaces() const { return !textureFaceVertexIndices_.empty(); }
    // The first corner of the face on the vertex, -1 when none.
    int32_t FindFaceCorner(uint32_t face, int32_t vertexIndex) const;
    bool CalculateFaceNormals();
    // Keeps the user-filled arrays (vertex normals, vertex vectors, face material ids).
    void Clear();

private:
    bool GetTextureCoordinateInFace(const Vector3& position, uint32_t face, Vector3& result) const;
    bool GetPositionInFace(const Vector3& textureCoordinate, uint32_t face, Vector3& result) const;

    std::vector<Vector3> faceNormals_;
    std::vector<Vector3> vertices_;
    std::vector<Vector3> vertexNormals_;
    std::vector<Vector3> vertexVectors_;
    std::vector<Vector3> textureCoordinates_;
    std::vector<int32_t> faceVertexIndexOffsets_;
    std::vector<int32_t> faceVertexIndices_;
    std::vector<int32_t> textureFaceVertexIndices_;
    std::vector<int32_t> faceMaterialIds_;

    friend uint32_t GetTopologyHash(const PolygonMesh& mesh);
};

// A fingerprint of the face structure (offsets and face vertex indices), compared for equality only;
// 0 for a mesh without faces.
uint32_t GetTopologyHash(const PolygonMesh& mesh);

// One quad of width along x and length along y, centred at the origin in the plane z = 0.
void CreatePlane(float width, float length, IPolygonMesh& mesh);

}  // namespace Geometry
}  // namespace Tavrin

#pragma once
// The rest of the generic code's mesh functions over a host mesh handle: writing faces and vertices
// (as triangles, or as quads of two triangles), normals, texture channels, selections and material
// ids, closest faces, the bit-array helpers, value conversions and the polygon-mesh conversions.
// Reading functions take triangle indices; the writers of faces, material ids and texture faces take
// polygon indices of the handle's polygon view.

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/native/box.h"
#include "geometry/native/polygonmesh.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "platform/max/meshes/mnmesh.h"
#include "platform/max/values/bitarray.h"
#include "platform/max/values/matrix3.h"
#include "plugins/autodeskmaxtypes.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins {

using Geometry::Vector3;

// Faces and vertices.
void SetFaceCount(MaxTriangleMeshAccess& mesh, int32_t polygonCount, int32_t faceVertexCount);
void SetFaceVertices(MaxTriangleMeshAccess& mesh, int32_t polygon, const std::array<int32_t, 4>& indices);
void CopyFaces(MaxTriangleMeshAccess& mesh, const MaxTriangleMeshAccess& source, int32_t firstFace);
void SetFaceVertexIndex(MaxTriangleMeshAccess& mesh, int32_t face, int32_t corner, int32_t vertex);
void SetVertexCount(MaxTriangleMeshAccess& mesh, int32_t count);
void SetVertex(MaxTriangleMeshAccess& mesh, int32_t vertex, const Vector3& position);
Geometry::Box<3, float> GetBoundingBox(const MaxTriangleMeshAccess& mesh);
int32_t GetPolygonVertexCount(const MaxTriangleMeshAccess& mesh);
int32_t GetPolygonVertexIndex(const MaxTriangleMeshAccess& mesh, int32_t polygon, int32_t corner);
int32_t GetPolygonTriangleCount(const MaxTriangleMeshAccess& mesh);
int32_t GetPolygonFirstTriangle(const MaxTriangleMeshAccess& mesh, int32_t polygon);
int32_t GetPolygonTextureVertexIndex(const MaxTriangleMeshAccess& mesh, int32_t channel, int32_t polygon, int32_t corner);

// Normals.
Vector3 GetVertexNormal(const MaxTriangleMeshAccess& mesh, int32_t vertex);
Vector3 GetFaceNormal(const MaxTriangleMeshAccess& mesh, int32_t face);
void SetVertexNormal(MaxTriangleMeshAccess& mesh, int32_t vertex, const Vector3& normal);

// Texture channels: 0 is the default texture coordinates, 1 and up the map channels, negative ones the
// hidden channels.
bool HasTextureChannel(const MaxTriangleMeshAccess& mesh, int32_t channel);
int32_t GetTextureChannelCount(const MaxTriangleMeshAccess& mesh);
int32_t GetMapChannelCount(const MaxTriangleMeshAccess& mesh);
void SetTextureChannelCount(MaxTriangleMeshAccess& mesh, int32_t count);
int32_t GetTextureVertexCount(const MaxTriangleMeshAccess& mesh, int32_t channel);
void SetTextureVertexCount(MaxTriangleMeshAccess& mesh, int32_t channel, int32_t count);
int32_t GetFaceTextureCoordinateIndex(const MaxTriangleMeshAccess& mesh, int32_t channel, int32_t face, int32_t corner);
Vector3 GetTextureCoordinate(const MaxTriangleMeshAccess& mesh, int32_t channel, int32_t index);
Vector3 GetFaceTextureCoordinate(const MaxTriangleMeshAccess& mesh, int32_t face, int32_t corner, int32_t channel);
void SetTextureCoordinate(MaxTriangleMeshAccess& mesh, int32_t channel, int32_t index, const Vector3& uvw);
void SetFaceTextureVertexIndices(MaxTriangleMeshAccess& mesh, int32_t channel, int32_t polygon,
                                 const std::array<int32_t, 4>& indices);

// Selections and material ids. Ids read as the stored id plus 1 and are written unchanged, as callers
// expect (a round trip adds 1).
int32_t GetSelectedFaceCount(const MaxTriangleMeshAccess& mesh);
bool IsFaceSelected(const MaxTriangleMeshAccess& mesh, int32_t face);
void SetVertexSelected(MaxTriangleMeshAccess& mesh, int32_t vertex);
bool IsVertexSelected(const MaxTriangleMeshAccess& mesh, int32_t vertex);
uint16_t GetFaceMaterialId(const MaxTriangleMeshAccess& mesh, int32_t face);
void SetFaceMaterialId(MaxTriangleMeshAccess& mesh, int32_t polygon, int32_t id);

// For each point, the closest face and the barycentric coordinate of the closest point on it.
void GetClosestFaceBarycentricCoordinates(const MaxTriangleMeshAccess& mesh, const std::vector<Vector3>& points,
                                          std::vector<::Tavrin::Kavrilon::MeshSurfacePosition>& out);

// Bit arrays where generic code takes a bit set.
int32_t GetBitArraySize(const ::BitArray& bits);
void SetBitArraySize(::BitArray& bits, int32_t size);
bool IsBitArrayEmpty(const ::BitArray& bits);
bool GetBit(const ::BitArray& bits, int32_t i);
void SetBit(::BitArray& bits, int32_t i, bool value);
void OrBitArray(::BitArray& a, const ::BitArray& b);
void SetAllBits(::BitArray& bits, bool value);

// Values. The matrix conversions are in plugins/autodeskmaxtypes.h.
::Box3 ToBox3(const Geometry::Box<3, float>& box);

// Polygon meshes.
bool SetMNMeshVertices(const Geometry::PolygonMesh& core, ::MNMesh& mesh);
bool ConvertToMNMesh(const Geometry::PolygonMesh& core, ::MNMesh& mesh);
bool ConvertFromMNMesh(::MNMesh& mesh, Geometry::PolygonMesh& core, bool withVertices, bool withPolygons,
                       bool withTextureCoordinates, bool withNormals);
bool ConvertToPolygonMesh(const MaxTriangleMeshAccess& mesh, Geometry::PolygonMesh& core);

// Host constants of the generic code.
float GetDefaultLengthScale();
float GetMasterScaleInCentimeters();

// x and a on the same side of the line through b and c (on the line counts).
bool SameSide(const Vector3& x, const Vector3& a, const Vector3& b, const Vector3& c);

// A handle as the core's triangle mesh.
class MaxTriangleMesh : public ::Tavrin::Kavrilon::ITriangleMesh {
public:
    explicit MaxTriangleMesh(const MaxTriangleMeshAccess& mesh) : mesh_(mesh) {}
    void PrepareVertexColorSet(int32_t) override {}
    int32_t GetMapChannelCount() const override;
    Vector3 GetMapChannelValue(int32_t face, const Vector3& barycentric, int32_t channel) const override;

private:
    MaxTriangleMeshAccess mesh_;
};

}  // namespace Tavrin::Plugins

/*
 * Stores a polygon mesh as flat arrays and answers geometric queries on it by walking its faces.
 * Set validates the input, builds the offset and index arrays and derives the face normals; the
 * queries then read those arrays, some without range checks, so they depend on that validation.
 * Faces with more than three corners are handled as a fan of triangles around corner 0, both for
 * output and for interpolation. The two mapping queries between surface and texture space share a
 * pattern: try the face remembered in the context, then scan from face 0.
 */
#include "geometry/native/polygonmesh.h"

#include <cmath>
#include <limits>

#include "geometry/native/pointtriangledistance.h"
#include "geometry/native/report.h"

namespace Tavrin {
namespace Geometry {

// Recognised by its address and not by its value, so a real vertex at the origin is not mistaken
// for a missing one.
const Vector3 PolygonMesh::InvalidVertex(0.0f, 0.0f, 0.0f);

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Unsigned, and valid in any plane, so the corner order of the triangle does not matter.
float Area(const Vector3& p, const Vector3& a, const Vector3& b) { return 0.5f * Cross(a - p, b - p).Length(); }

float PlanarArea(const Vector2& a, const Vector2& b, const Vector2& c)
{
    return 0.5f * std::fabs((b.y() - c.y()) * a.x() + (c.y() - a.y()) * b.x() + (a.y() - b.y()) * c.x());
}

// Gives null for a null context as well; the queries then simply run without a remembered face.
PolygonMesh::GeometryEvaluationContext* AsMeshContext(IGeometryEvaluationContext* context)
{
    // A context made by another geometry class is not ours to read.
    return dynamic_cast<PolygonMesh::GeometryEvaluationContext*>(context);
}

}  // namespace

UniquePtr<IGeometry> PolygonMesh::Clone() const { return MakeUnique<IGeometry, PolygonMesh>(*this); }

Box<3, float> PolygonMesh::GetBoundingBox() const { return GetPointsBoundingBox(vertices_.data(), vertices_.size()); }

// Ownership of the new object passes to the caller.
IGeometryEvaluationContext* PolygonMesh::CreateEvaluationContext() const { return new GeometryEvaluationContext(); }

// The array must hold at least GetVertexCount() elements, as no length is passed. Changing the
// vertex count later does not resize this copy, so it has to be supplied again.
void PolygonMesh::SetVertexVectors(const Vector3* vectors)
{
    if (vectors == nullptr) {
        vertexVectors_.clear();
        return;
    }
    vertexVectors_.assign(vectors, vectors + vertices_.size());
}

bool PolygonMesh::Set(const Vector3* vertices, uint32_t vertexCount, const int32_t* faceVertexCounts,
                      uint32_t faceCount, const int32_t* faceVertexIndices, const Vector3* textureCoordinates,
                      uint32_t textureCoordinateCount, const int32_t* textureFaceVertexIndices)
{
    static constexpr const char* kFunction = "Tavrin::Geometry::PolygonMesh::Set";
    const bool hasVertices = vertexCount != 0 && vertices != nullptr;
    // True when the caller passes back the pointer from GetTextureCoordinates(). The vector must
    // then be left alone, because assigning a vector from its own elements is not allowed.
    const bool ownTextureCoordinates =
        textureCoordinates != nullptr && !textureCoordinates_.empty() && textureCoordinates == textureCoordinates_.data();

    // Everything is validated before the mesh changes, so that no later query reads out of range.
    uint64_t cornerCount = 0;
    if (faceVertexCounts != nullptr) {
        for (uint32_t f = 0; f < faceCount; ++f) {
            if (faceVertexCounts[f] < 0) {
                TAVRIN_GEOMETRY_REPORT(kFunction, "faceVertexCounts[face] >= 0");
                return false;
            }
            cornerCount += static_cast<uint64_t>(faceVertexCounts[f]);
            // Offsets are stored as int32_t, so the total must fit one. Summing in 64 bits and
            // testing after each face stops the sum long before it could wrap.
            if (cornerCount > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
                TAVRIN_GEOMETRY_REPORT(kFunction, "cornerCount <= INT32_MAX");
                return false;
            }
        }
        if (cornerCount > 0 && faceVertexIndices == nullptr) {
            TAVRIN_GEOMETRY_REPORT(kFunction, "faceVertexIndices != nullptr");
            return false;
        }
        for (uint64_t i = 0; i < cornerCount; ++i) {
            const int32_t index = faceVertexIndices[i];
            // A mesh given faces before its vertices can only be tested for negative indices.
            if (index < 0 || (hasVertices && static_cast<uint32_t>(index) >= vertexCount)) {
                TAVRIN_GEOMETRY_REPORT(kFunction, "0 <= faceVertexIndices[corner] && faceVertexIndices[corner] < vertexCount");
                return false;
            }
        }
        // Texture indices are checked only when coordinates come with them, since without
        // coordinates they are dropped at the end of Set. For the mesh's own array the limit is
        // its real size, not the count passed in.
        if (textureFaceVertexIndices != nullptr && textureCoordinates != nullptr) {
            const uint64_t limit = ownTextureCoordinates ? textureCoordinates_.size() : textureCoordinateCount;
            for (uint64_t i = 0; i < cornerCount; ++i) {
                const int32_t index = textureFaceVertexIndices[i];
                if (index < 0 || static_cast<uint64_t>(index) >= limit) {
                    TAVRIN_GEOMETRY_REPORT(kFunction, "0 <= textureFaceVertexIndices[corner] && "
                                                      "textureFaceVertexIndices[corner] < textureCoordinateCount");
                    return false;
                }
            }
        }
    }

    // Copies first, so that arrays of this mesh passed back in are read before they change.
    std::vector<Vector3> newVertices;
    if (hasVertices)
        newVertices.assign(vertices, vertices + vertexCount);
    std::vector<int32_t> newOffsets, newIndices, newTextureIndices;
    if (faceVertexCounts != nullptr) {
        newOffsets.reserve(faceCount);
        int32_t total = 0;
        for (uint32_t f = 0; f < faceCount; ++f) {
            // Each entry is where the face starts in the index array. Counts {4, 3} give offsets
            // {0, 4}; the end of the last face is not stored but follows from the index array's
            // size, here 7.
            newOffsets.push_back(total);
            total += faceVertexCounts[f];
        }
        if (textureFaceVertexIndices != nullptr)
            newTextureIndices.assign(textureFaceVertexIndices, textureFaceVertexIndices + cornerCount);
        if (cornerCount > 0)
            newIndices.assign(faceVertexIndices, faceVertexIndices + cornerCount);
    }

    // From here on the mesh changes, and the input pointers into its vertex or index arrays may no
    // longer be read.
    vertices_ = std::move(newVertices);
    faceVertexIndexOffsets_ = std::move(newOffsets);
    faceVertexIndices_ = std::move(newIndices);
    textureFaceVertexIndices_ = std::move(newTextureIndices);
    faceNormals_.clear();
    // Runs after the moves because it reads the new arrays through the member accessors. With
    // faces but no vertices the normals stay empty, and CalculateFaceNormals has to be called once
    // the vertices exist.
    if (faceVertexCounts != nullptr && !vertices_.empty() && !CalculateFaceNormals()) {
        TAVRIN_GEOMETRY_REPORT(kFunction, "CalculateFaceNormals()");
        return false;
    }

    // Texture indices without coordinates would refer to nothing, so both go together and
    // HasTextureFaces() becomes false.
    if (textureCoordinates == nullptr) {
        textureFaceVertexIndices_.clear();
        textureCoordinates_.clear();
        return true;
    }
    if (!ownTextureCoordinates) {
        textureCoordinates_.assign(textureCoordinates, textureCoordinates + textureCoordinateCount);
        return true;
    }
    // A differing count is only reported: the existing coordinates are kept whole, and the indices
    // were checked against their real size.
    if (textureCoordinates_.size() != textureCoordinateCount)
        TAVRIN_GEOMETRY_REPORT(kFunction, "textureCoordinates_.size() == textureCoordinateCount");
    return true;
}

// Takes each normal from the first three corners of the face, so further corners have no
// influence. Moving vertices through SetVertex or GetVertices does not refresh the normals; this
// must be called again. On failure it returns with the remaining faces not computed.
bool PolygonMesh::CalculateFaceNormals()
{
    const uint32_t faceCount = GetFaceCount();
    faceNormals_.resize(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (GetFaceVertexCount(f) < 3) {
            // A face with fewer than three corners has no plane. The zero normal keeps the array
            // parallel to the faces, and in IsConvex it rejects nothing.
            faceNormals_[f] = Vector3(0.0f, 0.0f, 0.0f);
            continue;
        }
        const Vector3& vertex1 = GetFaceVertex(f, 0);
        const Vector3& vertex2 = GetFaceVertex(f, 1);
        const Vector3& vertex3 = GetFaceVertex(f, 2);
        if (&vertex1 == &InvalidVertex || &vertex2 == &InvalidVertex || &vertex3 == &InvalidVertex) {
            TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::PolygonMesh::CalculateFaceNormals",
                                   "&vertex1 != &InvalidVertex && &vertex2 != &InvalidVertex && &vertex3 != &InvalidVertex");
            return false;
        }
        // Equals the cross product of the edges 1 to 2 and 2 to 3, as both factors are negated.
        // Reversing the corner order of the face flips the normal.
        faceNormals_[f] = Cross(vertex1 - vertex2, vertex2 - vertex3).Normalize();
    }
    return true;
}

// The face must be below GetFaceCount(); this is not checked. A face ends where the next one
// starts, and the last one ends with the index array: offsets {0, 4} and 7 indices give 4 and 3
// corners.
uint32_t PolygonMesh::GetFaceVertexCount(uint32_t face) const
{
    const uint32_t faceCount = GetFaceCount();
    if (face < faceCount - 1)
        return static_cast<uint32_t>(faceVertexIndexOffsets_[face + 1] - faceVertexIndexOffsets_[face]);
    return static_cast<uint32_t>(static_cast<int64_t>(faceVertexIndices_.size()) - faceVertexIndexOffsets_[face]);
}

int32_t PolygonMesh::GetFaceVertexIndex(uint32_t face, uint32_t corner) const
{
    const uint64_t vertexIndex = static_cast<uint64_t>(static_cast<uint32_t>(faceVertexIndexOffsets_[face])) + corner;
    // The test is against the whole index array, not the face, so callers must keep the corner
    // below GetFaceVertexCount(face). The fallback 0 is itself an ordinary vertex index, so a
    // caller cannot tell it from a real answer.
    if (!(vertexIndex < faceVertexIndices_.size())) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::PolygonMesh::GetFaceVertexIndex", "vertexIndex < faceVertexIndices_.size()");
        return 0;
    }
    return faceVertexIndices_[vertexIndex];
}

const Vector3& PolygonMesh::GetFaceVertex(uint32_t face, uint32_t corner) const
{
    // The cast turns a negative index into a very large one, so one comparison rejects both ends.
    // The check is needed even after Set, as SetVertexCount can shrink the vertices below the
    // stored indices.
    const uint32_t vertexIndex = static_cast<uint32_t>(GetFaceVertexIndex(face, corner));
    if (!(vertexIndex < vertices_.size())) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::PolygonMesh::GetFaceVertex", "vertexIndex < vertices_.size()");
        return InvalidVertex;
    }
    return vertices_[vertexIndex];
}

int32_t PolygonMesh::FindFaceCorner(uint32_t face, int32_t vertexIndex) const
{
    const uint32_t n = GetFaceVertexCount(face);
    const size_t offset = static_cast<size_t>(faceVertexIndexOffsets_[face]);
    // A vertex used twice by the face yields its first corner.
    for (uint32_t k = 0; k < n; ++k)
        if (faceVertexIndices_[offset + k] == vertexIndex)
            return static_cast<int32_t>(k);
    return -1;
}

void PolygonMesh::Clear()
{
    vertices_.clear();
    faceNormals_.clear();
    textureCoordinates_.clear();
    faceVertexIndexOffsets_.clear();
    faceVertexIndices_.clear();
    textureFaceVertexIndices_.clear();
}

// Hands out pointers into the mesh, null for empty arrays; they hold until the arrays are next
// changed. There are faceCount offsets and no closing entry, so a reader needs
// faceVertexIndexCount to find the end of the last face.
void PolygonMesh::GetFaceArrays(uint32_t& faceCount, const int32_t*& offsets, const int32_t*& faceVertexIndices,
                                const int32_t*& textureFaceVertexIndices, uint32_t& faceVertexIndexCount) const
{
    faceCount = GetFaceCount();
    offsets = faceVertexIndexOffsets_.empty() ? nullptr : faceVertexIndexOffsets_.data();
    faceVertexIndices = faceVertexIndices_.empty() ? nullptr : faceVertexIndices_.data();
    textureFaceVertexIndices = textureFaceVertexIndices_.empty() ? nullptr : textureFaceVertexIndices_.data();
    faceVertexIndexCount = static_cast<uint32_t>(faceVertexIndices_.size());
}

bool PolygonMesh::IsConvex() const
{
    const uint32_t faceCount = GetFaceCount();
    // The sizes differ when faces were set before their vertices, because Set then leaves the
    // normals empty.
    if (!(faceCount == faceNormals_.size())) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::PolygonMesh::IsConvex", "faceCount == faceNormals_.size()");
        return false;
    }
    for (uint32_t f = 0; f < faceCount; ++f) {
        // Through the checked accessor: vertices may have been removed since Set.
        const Vector3 p0 = GetFaceVertex(f, 0);
        const Vector3& n = faceNormals_[f];
        for (const Vector3& v : vertices_) {
            // Signed distance of the vertex from the face plane, positive on the side the normal
            // points to. One vertex more than 1e-5 in front of one face settles the answer. The
            // work grows with faces times vertices, and a mesh without faces passes.
            const float side = ((v.x() - p0.x()) * n.x() + (v.y() - p0.y()) * n.y()) + (v.z() - p0.z()) * n.z();
            if (side > 1e-5f)
                return false;
        }
    }
    return true;
}

Vector3 PolygonMesh::GetTextureCoordinate(const Vector3& position, IGeometryEvaluationContext* context) const
{
    Vector3 result(0.0f, 0.0f, 0.0f);
    // Without texture faces there is no texture coordinate to report.
    if (!HasTextureFaces())
        return result;
    GeometryEvaluationContext* meshContext = AsMeshContext(context);
    const uint32_t faceCount = GetFaceCount();
    // Successive queries often fall in the same face, so the remembered one is tried first. The
    // index is checked against the current face count because the mesh may have been replaced
    // since the context was used. Where faces overlap, the remembered face wins over a
    // lower-numbered one.
    if (meshContext != nullptr && meshContext->faceIndex >= 0 && static_cast<uint32_t>(meshContext->faceIndex) < faceCount &&
        GetTextureCoordinateInFace(position, static_cast<uint32_t>(meshContext->faceIndex), result))
        return result;
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (GetTextureCoordinateInFace(position, f, result)) {
            if (meshContext != nullptr)
                meshContext->faceIndex = static_cast<int32_t>(f);
            return result;
        }
    }
    // A miss cannot be told from a hit whose texture coordinate is (0, 0), and it leaves the
    // context unchanged.
    return Vector3(0.0f, 0.0f, 0.0f);
}

// The reverse mapping, with the same context protocol: a face found by GetTextureCoordinate is the
// first one tried here, and the other way round.
Vector3 PolygonMesh::GetPosition(const Vector3& textureCoordinate, IGeometryEvaluationContext* context) const
{
    Vector3 result(0.0f, 0.0f, 0.0f);
    if (!HasTextureFaces())
        return result;
    GeometryEvaluationContext* meshContext = AsMeshContext(context);
    const uint32_t faceCount = GetFaceCount();
    if (meshContext != nullptr && meshContext->faceIndex >= 0 && static_cast<uint32_t>(meshContext->faceIndex) < faceCount &&
        GetPositionInFace(textureCoordinate, static_cast<uint32_t>(meshContext->faceIndex), result))
        return result;
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (GetPositionInFace(textureCoordinate, f, result)) {
            if (meshContext != nullptr)
                meshContext->faceIndex = static_cast<int32_t>(f);
            return result;
        }
    }
    return Vector3(0.0f, 0.0f, 0.0f);
}

// Decides by the sum of the angles under which p sees the edges: a full turn for a point inside a
// flat convex face, less outside it or off its plane. The coordinate is then interpolated in one
// triangle of the fan. The result is written only when true is returned.
bool PolygonMesh::GetTextureCoordinateInFace(const Vector3& p, uint32_t face, Vector3& result) const
{
    const uint32_t n = GetFaceVertexCount(face);
    const auto vertex = [&](uint32_t k) -> const Vector3& { return GetFaceVertex(face, k); };

    bool nearCorner = false;
    float sum = 0.0f;
    for (uint32_t k = 0; k < n && !nearCorner; ++k) {
        const Vector3 toCurrent = vertex(k) - p;
        const Vector3 toNext = vertex((k + 1) % n) - p;
        const float product = toCurrent.Length() * toNext.Length();
        // Close to a corner the angles are unreliable and the division could be by zero, so the
        // point is accepted without the angle test. The limit applies to the product of two
        // distances: 0.2 and 0.4 give 0.08 and pass.
        if (product <= 0.1f) {
            nearCorner = true;
        } else {
            // Rounding can push the cosine just past +-1 on an edge; acos would then give NaN.
            float ratio = Dot(toCurrent, toNext) / product;
            ratio = ratio < -1.0f ? -1.0f : (ratio > 1.0f ? 1.0f : ratio);
            sum += std::acos(ratio);
        }
    }
    // The sum may differ from a full turn by up to 0.1 radians, which admits points slightly off
    // the plane. A face without corners sums to 0 and is rejected here.
    if (!nearCorner && !(std::fabs(static_cast<double>(sum) - kTwoPi) < static_cast<double>(0.1f)))
        return false;

    std::vector<float> weights(n, 0.0f);
    // The middle corner of the fan triangle (0, i, i + 1). As i starts at 1, 0 can stand for no
    // triangle, which leaves the weights at zero.
    uint32_t chosen = 0;
    if (n == 3) {
        chosen = 1;
    } else if (n >= 4) {
        const Vector3& v0 = vertex(0);
        for (uint32_t i = 1; i + 1 < n; ++i) {
            const Vector3& vi = vertex(i);
            const Vector3& vi1 = vertex(i + 1);
            // Inside means on the inner side of all three edges. A point on a shared diagonal
            // satisfies both neighbours, and the first is taken.
            if (SameSide(p, v0, vi, vi1) && SameSide(p, vi, v0, vi1) && SameSide(p, vi1, v0, vi)) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen != 0) {
        const Vector3& v0 = vertex(0);
        const Vector3& vi = vertex(chosen);
        const Vector3& vi1 = vertex(chosen + 1);
        // Each corner is weighted by the area of the triangle opposite to it. Areas 1, 1 and 2 for
        // a0, ai and ai1 give weights 0.25, 0.25 and 0.5. Dividing by their own sum, not by the
        // area of the face triangle, keeps the total at 1 when p lies slightly outside.
        const float a0 = Area(p, vi, vi1);
        const float ai = Area(p, v0, vi1);
        const float ai1 = Area(p, v0, vi);
        const float s = (ai + a0) + ai1;
        // A degenerate triangle with the point on its line has no weights.
        if (s > 0.0f) {
            weights[0] = a0 / s;
            weights[chosen] = ai / s;
            weights[chosen + 1] = ai1 / s;
        }
    }
    float u = 0.0f, v = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
        // This accessor has no range check; it relies on the texture indices running parallel to
        // the vertex indices and on Set having validated them.
        const Vector3& texture = GetFaceTextureCoordinate(face, k);
        u = u + weights[k] * texture.x();
        v = v + weights[k] * texture.y();
    }
    result = Vector3(u, v, 0.0f);
    return true;
}

// Works in the texture plane, ignoring z: an even-odd crossing count decides whether the point is
// in the face, then area weights carry it over to the vertex positions. The result is written only
// on success.
bool PolygonMesh::GetPositionInFace(const Vector3& textureCoordinate, uint32_t face, Vector3& result) const
{
    const uint32_t n = GetFaceVertexCount(face);
    const auto planar = [&](uint32_t k) {
        const Vector3& t = GetFaceTextureCoordinate(face, k);
        return Vector2(t.x(), t.y());
    };
    const float x = textureCoordinate.x();
    const float y = textureCoordinate.y();

    uint32_t crossings = 0;
    if (n > 0) {
        Vector2 previous = planar(0);
        for (uint32_t k = 1; k <= n; ++k) {
            // The modulo closes the outline by joining the last corner to the first.
            const Vector2 current = planar(k % n);
            const float lowY = previous.y() < current.y() ? previous.y() : current.y();
            const float highY = previous.y() > current.y() ? previous.y() : current.y();
            const float highX = previous.x() > current.x() ? previous.x() : current.x();
            // The ray runs towards positive x. The range is open below and closed above, so a
            // corner between a rising edge and the next one counts once. In a unit square (0.5,
            // 0.5) meets only the edge x = 1, giving one crossing, which is inside. Nearly
            // horizontal edges are skipped, which also keeps the division below away from zero.
            if (y > lowY && y <= highY && x <= highX && std::fabs(previous.y() - current.y()) > 1e-5f) {
                if (std::fabs(previous.x() - current.x()) <= 1e-5f)
                    ++crossings;
                else {
                    const float crossX =
                        (y - previous.y()) * (current.x() - previous.x()) / (current.y() - previous.y()) + previous.x();
                    if (x <= crossX)
                        ++crossings;
                }
            }
            previous = current;
        }
    }
    if (crossings % 2 == 0)
        return false;

    std::vector<float> weights(n, 0.0f);
    const Vector2 point(x, y);
    uint32_t chosen = 0;
    if (n == 3) {
        chosen = 1;
    } else if (n >= 4) {
        const Vector2 q0 = planar(0);
        for (uint32_t i = 1; i + 1 < n; ++i) {
            const Vector2 a = planar(i);
            const Vector2 b = planar(i + 1);
            const float s1 = (x - b.x()) * (a.y() - b.y()) - (a.x() - b.x()) * (y - b.y());
            const float s2 = (x - a.x()) * (q0.y() - a.y()) - (q0.x() - a.x()) * (y - a.y());
            const float s3 = (x - q0.x()) * (b.y() - q0.y()) - (y - q0.y()) * (b.x() - q0.x());
            const bool negative = s1 < 0.0f && s2 < 0.0f && s3 < 0.0f;
            const bool notNegative = !(s1 < 0.0f) && !(s2 < 0.0f) && !(s3 < 0.0f);
            // Three equal signs mean the point is inside, whichever way round the texture face is
            // wound.
            if (negative || notNegative) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen != 0) {
        const Vector2 q0 = planar(0);
        const Vector2 qi = planar(chosen);
        const Vector2 qi1 = planar(chosen + 1);
        const float a0 = PlanarArea(point, qi, qi1);
        const float ai = PlanarArea(point, q0, qi1);
        const float ai1 = PlanarArea(point, q0, qi);
        const float s = (ai + a0) + ai1;
        // With zero total area there is nothing to divide by; the weights stay zero and the
        // position comes out as the origin.
        if (s > 0.0f) {
            weights[0] = a0 / s;
            weights[chosen] = ai / s;
            weights[chosen + 1] = ai1 / s;
        }
    }
    Vector3 position(0.0f, 0.0f, 0.0f);
    for (uint32_t k = 0; k < n; ++k)
        position = position + GetFaceVertex(face, k) * weights[k];
    result = position;
    return true;
}

// Tests each fan triangle of each face and rebuilds the point from the s and t of the nearest. On
// equal distances the first triangle found is kept. A mesh without triangles gives the origin.
Vector3 PolygonMesh::GetClosestPoint(const Vector3& point) const
{
    float best = 3.4028235e38f;
    Vector3 result(0.0f, 0.0f, 0.0f);
    const uint32_t faceCount = GetFaceCount();
    for (uint32_t f = 0; f < faceCount; ++f) {
        const uint32_t n = GetFaceVertexCount(f);
        if (n < 3)
            continue;
        const Vector3& v0 = GetFaceVertex(f, 0);
        for (uint32_t j = 1; j + 1 < n; ++j) {
            const Vector3& vj = GetFaceVertex(f, j);
            const Vector3& vj1 = GetFaceVertex(f, j + 1);
            float s, t;
            const float d = GetSquaredDistanceToTriangle(point, v0, vj, vj1, s, t);
            if (d < best) {
                best = d;
                result = v0 + (vj - v0) * s + (vj1 - v0) * t;
            }
        }
    }
    return result;
}

// Appends vertex indices to the list without clearing it. A face of n corners yields n - 2
// triangles, all starting at its corner 0, and keeps its winding.
void PolygonMesh::GetTriangles(std::vector<Triangle>& triangles) const
{
    const uint32_t faceCount = GetFaceCount();
    for (uint32_t f = 0; f < faceCount; ++f) {
        const uint32_t n = GetFaceVertexCount(f);
        if (n < 3)
            continue;
        const int32_t* c = faceVertexIndices_.data() + faceVertexIndexOffsets_[f];
        for (uint32_t j = 1; j + 1 < n; ++j)
            triangles.push_back({c[0], c[j], c[j + 1]});
    }
}

void PolygonMesh::GetQuadsAndTriangles(std::vector<Triangle>& triangles, std::vector<Quad>& quads) const
{
    const uint32_t faceCount = GetFaceCount();
    for (uint32_t f = 0; f < faceCount; ++f) {
        const uint32_t n = GetFaceVertexCount(f);
        if (n == 0)
            continue;
        const int32_t* c = faceVertexIndices_.data() + faceVertexIndexOffsets_[f];
        uint32_t j = 1;
        if (n >= 4) {
            // Each quad covers two fan triangles. Five corners give the quad (0, 1, 2, 3), then j
            // steps back to 3 and the triangle (0, 3, 4) takes the rest; six give the quads (0, 1,
            // 2, 3) and (0, 3, 4, 5) with nothing left.
            for (j = 3; j < n; j += 2)
                quads.push_back({c[0], c[j - 2], c[j - 1], c[j]});
            j -= 2;
        }
        if (j + 1 < n)
            triangles.push_back({c[0], c[j], c[j + 1]});
    }
}

// Hashes the offsets as well as the indices, since the same index list can be cut into different
// faces. Positions and texture data do not take part, so moving vertices keeps the value. Unequal
// hashes prove a different structure; equal ones do not strictly prove the same.
uint32_t GetTopologyHash(const PolygonMesh& mesh)
{
    uint64_t seed = 0;
    const auto combine = [&seed](int32_t value) {
        const uint32_t bits = static_cast<uint32_t>(value);
        // FNV-1a over the four bytes of the value, taken by shifts so that the result does not
        // depend on byte order.
        uint64_t h = 0xcbf29ce484222325ull;
        for (int i = 0; i < 4; ++i) {
            h ^= (bits >> (8 * i)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
        // Mixing in the shifted seed makes the result depend on the order of the values.
        seed ^= h + 0x9e3779b9ull + (seed << 6) + (seed >> 2);
    };
    for (const int32_t value : mesh.faceVertexIndexOffsets_)
        combine(value);
    for (const int32_t value : mesh.faceVertexIndices_)
        combine(value);
    return static_cast<uint32_t>(seed);
}

void CreatePlane(float width, float length, IPolygonMesh& mesh)
{
    const float w = width / 2.0f;
    const float l = length / 2.0f;
    // Width 2 and length 4 give (-1, 2), (1, 2), (1, -2) and (-1, -2): clockwise when seen from
    // positive z with x to the right and y up.
    const Vector3 vertices[4] = {{-w, l, 0.0f}, {w, l, 0.0f}, {w, -l, 0.0f}, {-w, -l, 0.0f}};
    const int32_t counts[1] = {4};
    const int32_t indices[4] = {0, 1, 2, 3};
    mesh.Set(vertices, 4, counts, 1, indices, nullptr, 0, nullptr);
}

}  // namespace Geometry
}  // namespace Tavrin

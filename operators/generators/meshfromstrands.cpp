/*
 * Turns hair strands into ribbon or tube meshes by sweeping a cross-section along them, one ring
 * of vertices per strand point, with quads, stored as triangle pairs, between neighbouring rings.
 * MeshFromHairGenerator needs its mesh type, side count and hair first, then Prepare, then a
 * generate call. A layout pass gives strands their first vertex and triangle numbers, which lets
 * the vertex and face passes write strands in parallel into separate ranges. The same per-strand
 * code fills a StrandMesh, an abstract writer, or chunks numbered from zero that are planned
 * ahead. StrandMesh holds the arrays, and converters hand them on to other mesh types.
 */
#include "operators/generators/meshfromstrands.h"

#include <numbers>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/polygonmesh.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {


// The index must not be negative: -1 would turn into a huge size and pass for a position far out
// of range.
size_t At(int32_t index) { return static_cast<size_t>(index); }

// Z = direction, X = normalize(up x Z), Y = Z x X; a degenerate up falls back to an axis in the xy plane.
Matrix34 StrandFrame(const Vector3& origin, const Vector3& direction, const Vector3& up)
{
    // For a unit up vector the length of this product is the sine of its angle to the direction,
    // so a tiny length means the two are parallel and give no usable X axis.
    Vector3 x = Geometry::Cross(up, direction);
    const float length = x.Length();
    if (length < 1e-5f) {
        // A direction along z has no usable part in the xy plane, so the x axis serves. Otherwise
        // the direction is turned by a quarter in that plane: direction (1, 0, 0) gives X = (0, 1,
        // 0) and then Y = (0, 0, 1).
        if (std::fabs(direction.x()) + std::fabs(direction.y()) < 0.001f)
            x = Vector3(1.0f, 0.0f, 0.0f);
        else
            x = Geometry::Normalized(Vector3(-direction.y(), direction.x(), 0.0f));
    } else {
        x /= length;
    }
    // With a unit direction and a unit X perpendicular to it, Z x X has unit length as well, so
    // the frame is orthonormal and right-handed without another normalisation.
    return Matrix34::FromColumns(x, Geometry::Cross(direction, x), direction, origin);
}

// Rounds to the nearest id and keeps it within 16 bits: 2.5 gives 3, 70000 gives 65535.
uint16_t RoundToMaterialId(float value)
{
    // Written as a negated comparison so that NaN, which fails every comparison, ends up as 0
    // along with zero and negative values.
    if (!(value > 0.0f))
        return 0;
    return static_cast<uint16_t>(std::min(std::lround(value), 65535L));
}

// Key for the material ids of meshed strands. It is built on first use and shared by later calls;
// changing its numbers would reshuffle the ids that are drawn at random.
const RandomKey& GetMaterialIdKey()
{
    static const RandomKey key(3, 11, 1, 1);
    return key;
}

// Differs from GetMaterialIdKey in the third number, so the proxy id of a strand comes from
// another key than its mesh id although both use the same strand id.
const RandomKey& GetProxyMaterialIdKey()
{
    static const RandomKey key(3, 11, 2, 1);
    return key;
}

}  // namespace

// ---- StrandMesh ----

void StrandMesh::SetVertexCount(int32_t count)
{
    // Sets all positions to zero and drops normals and selection, since those arrays are parallel
    // to the old vertices. The triangles stay, so they must be set anew if they refer to vertices
    // that no longer exist.
    vertices.assign(At(std::max(0, count)), Vector3(0.0f));
    normals.clear();
    normalSpecified.clear();
    normalFaces.clear();
    vertexSelection.clear();
}

// Sizes the face arrays for polygons of three or four corners, with all indices and material ids
// zero until they are set. A negative count acts as 0.
void StrandMesh::SetFaceCount(int32_t count, int32_t vertexCount)
{
    TAVRIN_CHECK_ARGUMENT(vertexCount == 3 || vertexCount == 4, "face vertex count {}", vertexCount);
    faceVertexCount = vertexCount;
    // A polygon of v corners is stored as v - 2 triangles: 10 quads become 20 triangles with 60
    // indices and 20 material ids.
    const size_t triangleCount = At(std::max(0, count)) * static_cast<size_t>(vertexCount - 2);
    triangles.assign(triangleCount * 3, 0);
    materialIds.assign(triangleCount, 0);
    normalFaces.clear();
    // Texture faces run parallel to the triangles, so they are resized here too. The texture
    // vertices of the channels are kept.
    for (Channel& channel : channels)
        channel.faces.assign(triangleCount * 3, 0);
}

namespace {

// The polygon number counts whole polygons, not triangles, so a quad owns six consecutive entries:
// quad 5 starts at entry 30. Geometry and texture faces both go through here, which keeps their
// corner order the same.
void WritePolygon(std::vector<int32_t>& faces, int32_t faceVertexCount, int32_t polygon, const int32_t* indices)
{
    if (faceVertexCount == 3) {
        const size_t first = At(polygon) * 3;
        TAVRIN_CHECK_RANGE(first + 3 <= faces.size());
        std::copy(indices, indices + 3, faces.begin() + static_cast<std::ptrdiff_t>(first));
        return;
    }
    const size_t first = At(polygon) * 6;
    TAVRIN_CHECK_RANGE(first + 6 <= faces.size());
    // Splits the quad along the diagonal from corner 0 to corner 2; both triangles keep the
    // winding of the quad.
    const int32_t triangles[6] = {indices[0], indices[1], indices[2], indices[2], indices[3], indices[0]};
    std::copy(triangles, triangles + 6, faces.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

void StrandMesh::SetFaceVertices(int32_t polygon, const int32_t* indices)
{
    WritePolygon(triangles, faceVertexCount, polygon, indices);
}

void StrandMesh::SetFaceMaterialId(int32_t polygon, uint16_t id)
{
    // Ids are stored per triangle, so a quad sets two of them: quad 5 sets entries 10 and 11.
    const size_t perPolygon = static_cast<size_t>(faceVertexCount - 2);
    const size_t first = At(polygon) * perPolygon;
    TAVRIN_CHECK_RANGE(first + perPolygon <= materialIds.size());
    for (size_t t = 0; t < perPolygon; ++t)
        materialIds[first + t] = id;
}

// Gives every channel, new or kept, zeroed faces for the present triangle count. Calling it before
// or after SetFaceCount gives the right size, but either call wipes texture indices that were
// already written.
void StrandMesh::SetTextureChannelCount(int32_t count)
{
    channels.resize(At(std::max(0, count)));
    for (Channel& channel : channels)
        channel.faces.assign(triangles.size(), 0);
}

// Texture vertices have a count of their own, independent of the mesh vertices, because the faces
// of a channel index them separately.
void StrandMesh::SetTextureVertexCount(int32_t channel, int32_t count)
{
    TAVRIN_CHECK_RANGE(channel >= 0 && channel < GetTextureChannelCount());
    channels[At(channel)].vertices.assign(At(std::max(0, count)), Vector3(0.0f));
}

// A channel or index out of range makes the call return without storing anything.
void StrandMesh::SetTextureCoordinate(int32_t channel, int32_t index, const Vector3& uvw)
{
    if (!TAVRIN_CHECK(channel >= 0 && channel < GetTextureChannelCount()))
        return;
    std::vector<Vector3>& target = channels[At(channel)].vertices;
    if (!TAVRIN_CHECK(index >= 0 && At(index) < target.size()))
        return;
    target[At(index)] = uvw;
}

// Takes the same polygon number as SetFaceVertices, so corner for corner the texture indices sit
// in the slots of the geometry indices.
void StrandMesh::SetFaceTextureVertexIndices(int32_t channel, int32_t polygon, const int32_t* indices)
{
    TAVRIN_CHECK_RANGE(channel >= 0 && channel < GetTextureChannelCount());
    WritePolygon(channels[At(channel)].faces, faceVertexCount, polygon, indices);
}

void StrandMesh::SetSpecifiedVertexNormal(int32_t vertex, const Vector3& normal)
{
    // Starts over with one normal per vertex when the present normals have another count or are
    // indexed by normalFaces. Writing one vertex into indexed normals would change an entry that
    // other vertices may use.
    if (normals.size() != vertices.size() || !normalFaces.empty()) {
        normals.assign(vertices.size(), Vector3(0.0f));
        normalSpecified.assign(vertices.size(), 0);
        normalFaces.clear();
    }
    TAVRIN_CHECK_RANGE(vertex >= 0 && At(vertex) < normals.size());
    normals[At(vertex)] = normal;
    // The flag separates normals that were set from the zero fill of vertices that nobody has set.
    normalSpecified[At(vertex)] = 1;
}

// Without separate normal faces the normals are numbered like the vertices, so the vertex index of
// the corner is the normal index as well.
int32_t StrandMesh::GetNormalIndex(int32_t triangle, int32_t corner) const
{
    const size_t slot = At(triangle) * 3 + At(corner);
    return normalFaces.empty() ? triangles[slot] : normalFaces[slot];
}

// Replaces whatever normals there were with smooth ones summed from the faces around a vertex, and
// marks none of them as specified.
void StrandMesh::ComputeVertexNormals()
{
    normals.assign(vertices.size(), Vector3(0.0f));
    normalSpecified.assign(vertices.size(), 0);
    normalFaces.clear();
    // The test on t + 2 keeps the last read inside the array and, unlike a subtraction from an
    // unsigned size, also holds for an empty one.
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const int32_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
        // Not normalised: larger faces weigh more.
        const Vector3 normal = Geometry::Cross(vertices[At(b)] - vertices[At(a)], vertices[At(c)] - vertices[At(a)]);
        for (int32_t v : {a, b, c})
            normals[At(v)] += normal;
    }
    // Vertices without faces, or with faces of no area, have a zero sum and keep it, as it cannot
    // be normalised.
    for (Vector3& normal : normals)
        if (normal.Length() > 0.0f)
            normal = Geometry::Normalized(normal);
}

// Brings either form of normals to one per vertex. Normals that are already per vertex are
// returned as they are, which means an empty array if none were made.
std::vector<Vector3> StrandMesh::GetVertexNormals() const
{
    if (normalFaces.empty())
        return normals;
    std::vector<Vector3> result(vertices.size(), Vector3(0.0f));
    // Sums the normals of the corners that meet in a vertex, with equal weight for each corner.
    // Normals (1, 0, 0) and (0, 1, 0) give about (0.707, 0.707, 0) after the step below.
    for (size_t slot = 0; slot < normalFaces.size() && slot < triangles.size(); ++slot)
        result[At(triangles[slot])] += normals[At(normalFaces[slot])];
    for (Vector3& normal : result)
        if (normal.Length() > 0.0f)
            normal = Geometry::Normalized(normal);
    return result;
}

void StrandMesh::SelectVertex(int32_t vertex)
{
    if (vertex < 0 || At(vertex) >= vertices.size())
        return;
    // The selection is allocated at the first selected vertex and anew when its size no longer
    // fits the vertices, which drops older marks.
    if (vertexSelection.size() != vertices.size())
        vertexSelection.assign(vertices.size(), 0);
    vertexSelection[At(vertex)] = 1;
}

void ConvertToPolygonMesh(const StrandMesh& mesh, int32_t mappingChannel, Geometry::PolygonMesh& out)
{
    const int32_t triangleCount = mesh.GetTriangleCount();
    // The strand mesh stores quads as triangles, so each face passed on has three corners.
    const std::vector<int32_t> counts(At(triangleCount), 3);
    const StrandMesh::Channel* channel = mappingChannel >= 0 && mappingChannel < mesh.GetTextureChannelCount()
                                             ? &mesh.channels[At(mappingChannel)]
                                             : nullptr;
    // A channel whose coordinates were not filled still has faces, all pointing at entry 0. It is
    // left out here, as those indices would have nothing to refer to.
    if (channel != nullptr && channel->vertices.empty())
        channel = nullptr;
    out.Set(mesh.vertices.data(), static_cast<uint32_t>(mesh.vertices.size()), counts.data(),
            static_cast<uint32_t>(triangleCount), mesh.triangles.data(),
            channel != nullptr ? channel->vertices.data() : nullptr,
            channel != nullptr ? static_cast<uint32_t>(channel->vertices.size()) : 0u,
            channel != nullptr ? channel->faces.data() : nullptr);
    // Material ids are already per triangle, the same numbering as the faces set above, so they
    // carry over one to one.
    out.GetFaceMaterialIds().assign(mesh.materialIds.begin(), mesh.materialIds.end());
    out.GetVertexNormals() = mesh.GetVertexNormals();
}

// Takes over positions, triangles and the texture channels in their order. Normals, material ids
// and the selection are not passed on.
TriangleMesh ToTriangleMesh(const StrandMesh& mesh)
{
    TriangleMesh result(mesh.vertices, mesh.triangles);
    for (const StrandMesh::Channel& channel : mesh.channels)
        result.mapChannels.push_back({channel.vertices, channel.faces});
    return result;
}

// ---- MeshFromHairGenerator ----

const Core::OperatorDefinition& GetMeshFromStrandsDefinition() { return GetMeshFromStrandsOperatorDefinition(); }

void MeshFromHairGenerator::MapChannelTypes(const std::vector<int32_t>& methods)
{
    // Resizing keeps the other settings of channels that already exist; the loop below replaces
    // their method alone.
    mappingChannels.resize(methods.size());
    for (size_t i = 0; i < methods.size(); ++i) {
        int32_t method = methods[i];
        // The cast turns negative values into very large ones, so a single comparison rejects both
        // ends: -1 becomes 4294967295. The value of MappingMethod_Inherit itself is still
        // accepted.
        if (static_cast<uint32_t>(method) > MappingMethod_Inherit) {
            TAVRIN_LOG_WARNING("Mapping channel {} did not have a valid value ({}). Changing it to per-vertex.", i,
                               method);
            method = MappingMethod_PerVertex;
        }
        mappingChannels[i].method = method;
    }
}

// Reads the mesh type, so that must be set first. Tubes take a closed section and ignore the
// profile; ribbons take an open one and keep the bare pointer, so the profile must live as long as
// the generator uses it. A side count below 1 changes nothing.
void MeshFromHairGenerator::SetSideCount(int32_t sides, const Tavrin::Kavrilon::IFunction<float, float>* ribbonProfile)
{
    if (sides < 1)
        return;
    if (meshType == MeshType_Cylindrical) {
        closedCrossSection = true;
        // The stored number is one less than the sides of a tube and at least 2: 6 sides give 5,
        // while 1, 2 and 3 sides all give 2.
        crossSectionSegments = sides <= 3 ? 2 : sides - 1;
        crossSectionShape = nullptr;
    } else {
        closedCrossSection = false;
        crossSectionSegments = sides;
        crossSectionShape = ribbonProfile;
    }
    // An empty section no longer has the size that is needed, which makes Prepare build it again.
    crossSection.clear();
}

// Reads one coordinate per strand the first time a channel is asked for and serves later calls
// from the cache. Returns null without hair, without strands or for a channel the hair does not
// have. The map inputs hold spans into these arrays, so the cache has to keep them alive.
std::shared_ptr<const std::vector<Vector3>> MeshFromHairGenerator::GetOrCacheStrandTextureCoordinates(int32_t channel)
{
    if (const auto found = FindStrandTextureCoordinates(channel))
        return found;
    if (hair == nullptr)
        return nullptr;
    const int32_t strandCount = hair->GetStrandCount();
    if (strandCount <= 0 || channel < 0 || channel >= hair->GetTextureCoordinateChannelCount())
        return nullptr;
    auto coordinates = std::make_shared<std::vector<Vector3>>(At(strandCount), Vector3(0.0f));
    hair->GetTextureCoordinates(channel, 0, strandCount, coordinates->data(), IHair::StrandDataType::PerStrand);
    strandTextureCoordinateCache[channel] = coordinates;
    return coordinates;
}

// Looks a channel up without ever reading the hair, so const code that runs inside the parallel
// passes, such as ComputeMaterialId, can call it without changing the cache.
std::shared_ptr<const std::vector<Vector3>> MeshFromHairGenerator::FindStrandTextureCoordinates(int32_t channel) const
{
    const auto found = strandTextureCoordinateCache.find(channel);
    return found != strandTextureCoordinateCache.end() ? found->second : nullptr;
}

// Must run after the settings are made and before any mesh is generated. It fills the caches,
// points the maps at their per-strand coordinates and builds the cross-section. Returns false
// without hair or with a random seed of 0.
bool MeshFromHairGenerator::Prepare()
{
    if (hair == nullptr || proxyMesh.randomSeed == 0)
        return false;
    // Guide mesh data fixes the shape of the output: two channels of that method and an open
    // section of one segment. These settings overwrite the caller's and come before the
    // cross-section check below, so that the section is built to match.
    if (exportGuideMeshData) {
        MapChannelTypes({MappingMethod_GuideMeshData, MappingMethod_GuideMeshData});
        for (MappingChannelSettings& channel : mappingChannels) {
            channel.coordinatesStretch = 0.0f;
            channel.perStrandUVCoordinates = false;
            channel.baseChannel = 0;
        }
        mappingChannelCount = 2;
        crossSectionSegments = 1;
        closedCrossSection = false;
        crossSectionShape = nullptr;
    }
    // Drawn by the proxies that read it, not for every strand the ribbons and tubes never ask about.
    strandRandomValues.ResetDeferred(RandomKey(3, 11, 0, static_cast<uint32_t>(proxyMesh.randomSeed)),
                                     std::max(0, hair->GetStrandCount()), 1);
    // Per-strand coordinates, a copy of the hair's, only for the maps that sample them.
    strandTextureCoordinateCache.clear();
    // A map without coordinates, for lack of the channel or of strands, gets an empty span, so it
    // does not keep pointing into the cache cleared just above.
    if (const auto coordinates =
            materialIDs.mapOrNull.HasMap() ? GetOrCacheStrandTextureCoordinates(materialIDMapChannel) : nullptr)
        materialIDs.mapOrNull.SetSampleSpan(Span<const Vector3>(coordinates->data(), static_cast<int32_t>(coordinates->size())));
    else
        materialIDs.mapOrNull.SetSampleSpan(Span<const Vector3>());
    if (const auto coordinates = proxyMesh.distributionMapOrNull.HasMap()
                                     ? GetOrCacheStrandTextureCoordinates(proxyDistributionMapChannel)
                                     : nullptr)
        proxyMesh.distributionMapOrNull.SetSampleSpan(
            Span<const Vector3>(coordinates->data(), static_cast<int32_t>(coordinates->size())));
    else
        proxyMesh.distributionMapOrNull.SetSampleSpan(Span<const Vector3>());
    // The returned arrays are not used here. The calls fill the cache with the channels of the
    // thickness maps, so that FindStrandTextureCoordinates can serve them later.
    if (renderingPropertiesContainer != nullptr)
        for (int32_t i = 0; i < renderingPropertiesContainer->GetRenderingPropertiesCount(); ++i)
            if (const IHairRenderingProperties2* record =
                    renderingPropertiesContainer->GetRenderingPropertiesAt(static_cast<uint32_t>(i));
                record != nullptr && record->GetThicknessMap() != nullptr)
                GetOrCacheStrandTextureCoordinates(record->GetThicknessMapChannel());
    // The channel count has the last word: surplus channels are cut off and missing ones are added
    // with default settings.
    mappingChannels.resize(At(std::max(0, mappingChannelCount)));
    // A cross-section of another point count (the side count changed) would be read out of range.
    if (crossSection.size() != At(GetVerticesPerPoint()))
        BuildCrossSection();
    return true;
}

// Takes over what Prepare worked out instead of computing it again for the new hair. Settings such
// as the mesh type, side count and material options are not copied and have to match already; with
// a section of another size StartMesh would return 0.
void MeshFromHairGenerator::CopyPreparedState(const MeshFromHairGenerator& other, IHair* newHair,
                                              IHairRenderingPropertiesContainer* container)
{
    SetHair(newHair, container);
    strandRandomValues = other.strandRandomValues;
    // The cache holds shared pointers, so both generators use the same coordinate arrays and those
    // live until the last one lets go.
    strandTextureCoordinateCache = other.strandTextureCoordinateCache;
    mappingChannelCount = other.mappingChannelCount;
    mappingChannels = other.mappingChannels;
    crossSection = other.crossSection;
    strandFirstVertices = other.strandFirstVertices;
    strandFirstTriangles = other.strandFirstTriangles;
    // The map inputs of this generator have spans of their own, which must be pointed at the
    // shared arrays; a channel that was not cached gives an empty span.
    const auto bind = [&](TextureMapInput& input, int32_t channel) {
        const auto coordinates = FindStrandTextureCoordinates(channel);
        input.SetSampleSpan(coordinates != nullptr ? Span<const Vector3>(coordinates->data(), static_cast<int32_t>(coordinates->size()))
                                                   : Span<const Vector3>());
    };
    bind(materialIDs.mapOrNull, materialIDMapChannel);
    bind(proxyMesh.distributionMapOrNull, proxyDistributionMapChannel);
}

// Builds the ring for a half width of 1 in the plane z = 0; WriteStrandVertices scales and places
// it for each strand point.
void MeshFromHairGenerator::BuildCrossSection()
{
    const int32_t count = GetVerticesPerPoint();
    crossSection.assign(At(std::max(0, count)), Vector3(0.0f));
    for (int32_t i = 0; i < count; ++i) {
        if (crossSectionShape != nullptr) {
            const float t = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
            // Runs y from 1 to -1 across the ribbon while the profile bends it in x, with 0.5 as
            // the flat value. Two points with a flat profile give (0, 1) and (0, -1).
            crossSection[At(i)] = Vector3((0.5f - crossSectionShape->Evaluate(t)) * 0.5f, (0.5f - t) * 2.0f, 0.0f);
        } else {
            // Walks a full circle backwards from the top. With 4 points the ring is (0, 1), (-1,
            // 0), (0, -1), (1, 0); the start is not repeated at the end, so a closed ring relies
            // on the faces to wrap round.
            const float angle = (1.0f - static_cast<float>(i) / static_cast<float>(count)) * 2.0f * std::numbers::pi_v<float>;
            crossSection[At(i)] = Vector3(std::sin(angle), std::cos(angle), 0.0f);
        }
    }
}

// Leaves the generator without hair and cross-section, so StartMesh returns 0 and StartUpdate
// returns false until the hair is set and Prepare has run again.
void MeshFromHairGenerator::Reset()
{
    strandTextureCoordinateCache.clear();
    hair = nullptr;
    mappingChannels.clear();
    crossSection.clear();
    materialIDs.mapOrNull.SetSampleSpan(Span<const Vector3>());
}

// The group filter goes by strand index, whereas leaveOut holds strand ids. The group tester must
// have been started for the present hair.
bool MeshFromHairGenerator::IsMeshed(int32_t strand, int32_t strandId, const std::unordered_set<int32_t>* leaveOut) const
{
    return strandGroupTester_.IsOperatorApplicableToStrand(strand) && (leaveOut == nullptr || leaveOut->count(strandId) == 0);
}

// Numbers the meshed strands of a range and advances the cursor past them. The whole-mesh layout,
// the chunk planning and the chunks share this one routine, which is what keeps their numbering
// equal.
void MeshFromHairGenerator::LayOutStrands(int32_t first, int32_t count, const int32_t* ids, const int32_t* pointCounts,
                                          const std::unordered_set<int32_t>* leaveOut, LayoutCursor& cursor,
                                          const std::function<void(int32_t, const LayoutCursor&)>& meshed) const
{
    const int32_t verticesPerPoint = GetVerticesPerPoint();
    const int32_t facesAround = GetFacesAround();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = first + i;
        if (!IsMeshed(s, ids[i], leaveOut))
            continue;
        // Called before the totals move on, so the cursor still holds the first vertex and first
        // triangle of this strand.
        if (meshed)
            meshed(s, cursor);
        const int64_t pointCount = std::max(0, pointCounts[i]);
        // Strands with a single point take up vertices here although they get no triangles. Later
        // passes skip writing them but count on the same numbering.
        cursor.vertices += pointCount * verticesPerPoint;
        // A strand of n points has n - 1 rows of quads: 5 points with 6 faces around give 8 * 6 =
        // 48 triangles. The lower bound of 0 covers strands without points, where the formula
        // would give -2.
        cursor.triangles += std::max<int64_t>(0, 2 * pointCount - 2) * facesAround;
        cursor.points += pointCount;
        ++cursor.meshed;
    }
}

int64_t MeshFromHairGenerator::FinishLayout(const LayoutCursor& cursor)
{
    // The totals are counted in 64 bits and checked here against the 32-bit numbering. Triangles
    // count three times because the index array holds three entries for each.
    TAVRIN_CHECK_RANGE(cursor.vertices <= std::numeric_limits<int32_t>::max() &&
                           cursor.triangles * 3 <= std::numeric_limits<int32_t>::max(),
                       "strand mesh too large: {} vertices, {} triangles", cursor.vertices, cursor.triangles);
    meshedStrandCount = cursor.meshed;
    meshedPointCount = static_cast<uint32_t>(cursor.points);
    return cursor.triangles;
}

// Finds where strands begin in the hair's own vertex numbering, which the widths are stored by,
// not in that of the mesh.
void MeshFromHairGenerator::ReadHairFirstVertices(int32_t first, int32_t count, int32_t* out) const
{
    const auto* legacy = dynamic_cast<const IHair__deprecated*>(hair);
    // With a fixed point count the first strand tells the length of all, and the start is a
    // product: with 8 points per strand, strand 10 starts at vertex 80.
    if (legacy != nullptr && legacy->UsesFixedPointCountDeprecated()) {
        int32_t perStrand = 0;
        if (count > 0)
            hair->GetStrandPointCounts(0, 1, &perStrand);
        for (int32_t i = 0; i < count; ++i)
            out[i] = (first + i) * perStrand;
    } else {
        hair->GetStrandFirstVertexIndices(first, count, out);
    }
}

// Must run before LayOutStrands, since IsMeshed asks this tester about the strands.
// ComputeMaterialId reads strand groups from it as well.
void MeshFromHairGenerator::StartStrandGroups()
{
    strandGroupTester_.SetHair(*hair);
    strandGroupTester_.SetAllowedGroupSet(strandGroupPattern.c_str());
}

// Fills the per-strand arrays that WholeLayout exposes and returns the triangle count. The arrays
// are indexed by hair strand, including the strands that are not meshed, so passes can look a
// strand up directly.
int64_t MeshFromHairGenerator::ComputeStrandLayout(const std::unordered_set<int32_t>* leaveOut)
{
    const int32_t strandCount = hair->GetStrandCount();
    const size_t n = At(std::max(0, strandCount));
    strandIds_.assign(n, 0);
    pointCounts_.assign(n, 0);
    hairFirstVertices_.assign(n, -1);
    if (n == 0)
        return 0;
    GetStrandIdsOrIndices(*hair, 0, strandCount, strandIds_.data());
    hair->GetStrandPointCounts(0, strandCount, pointCounts_.data());
    ReadHairFirstVertices(0, strandCount, hairFirstVertices_.data());
    StartStrandGroups();

    // The value -1 stays for strands that are not meshed, and the vertex and face passes take it
    // as the sign to skip them.
    strandFirstVertices.assign(n, -1);
    strandFirstTriangles.assign(n, -1);
    strandMeshedIndices.assign(n, -1);
    strandFirstMeshedPoints.assign(n, -1);
    LayoutCursor cursor;
    LayOutStrands(0, strandCount, strandIds_.data(), pointCounts_.data(), leaveOut, cursor,
                  [&](int32_t s, const LayoutCursor& at) {
                      strandFirstVertices[At(s)] = static_cast<int32_t>(at.vertices);
                      strandFirstTriangles[At(s)] = static_cast<int32_t>(at.triangles);
                      strandMeshedIndices[At(s)] = at.meshed;
                      strandFirstMeshedPoints[At(s)] = static_cast<int32_t>(at.points);
                  });
    return FinishLayout(cursor);
}

// Lays out the strands as a side effect, so the per-strand arrays are current after it. The vertex
// count is points times ring size: 1000 points with 6 vertices each need 6000.
int64_t MeshFromHairGenerator::CountMeshElements(const std::unordered_set<int32_t>* leaveOut)
{
    if (hair->GetStrandCount() <= 0 || hair->GetVertexCount() <= 0)
        return 0;
    const int64_t triangles = ComputeStrandLayout(leaveOut);
    meshVertexCount = meshedPointCount * static_cast<uint32_t>(GetVerticesPerPoint());
    return triangles;
}

// Tells whether the hair, as it is now, still needs as many vertices as the last count, which is
// what updating positions in place depends on.
bool MeshFromHairGenerator::HasSameVertexCount()
{
    if (hair == nullptr)
        return false;
    const uint32_t previous = meshVertexCount;
    uint32_t points = 0;
    std::vector<int32_t> counts(At(std::max(0, hair->GetStrandCount())));
    if (!counts.empty())
        hair->GetStrandPointCounts(0, static_cast<int32_t>(counts.size()), counts.data());
    // A tester of its own keeps this query from disturbing the member tester that belongs to the
    // present layout.
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(*hair);
    tester.SetAllowedGroupSet(strandGroupPattern.c_str());
    for (size_t s = 0; s < counts.size(); ++s)
        if (tester.IsOperatorApplicableToStrand(static_cast<int32_t>(s)))
            points += static_cast<uint32_t>(std::max(0, counts[s]));
    return points * static_cast<uint32_t>(GetVerticesPerPoint()) == previous;
}

// The second value tells whether any setting decided the id; if it is false, the id is the default
// of 1.
std::pair<uint16_t, bool> MeshFromHairGenerator::GetMaterialId(int32_t strandId, int32_t strandIndex) const
{
    return ComputeMaterialId(GetMaterialIdKey(), strandId, strandIndex);
}

std::pair<uint16_t, bool> MeshFromHairGenerator::GetProxyMaterialId(int32_t strandId, int32_t strandIndex) const
{
    return ComputeMaterialId(GetProxyMaterialIdKey(), strandId, strandIndex);
}

// Tries the sources in rising priority, so a later one replaces the id of an earlier one: random
// draw, map, strand channel, strand group.
std::pair<uint16_t, bool> MeshFromHairGenerator::ComputeMaterialId(const RandomKey& randomKey, int32_t strandId,
                                                                   int32_t strandIndex) const
{
    uint16_t id = 1;
    bool set = false;
    // A count of 0 would leave no id to draw or scale to.
    const int32_t count = std::max(1, materialIDs.count);
    if (materialIDs.scatterRandomly) {
        // The draw is seeded by strand id, not by index or by the order of calls. A strand
        // therefore gets the same id whichever thread or chunk handles it.
        RandomGenerator generator(randomKey, static_cast<uint32_t>(strandId));
        UniformIntDistribution distribution(generator, count);
        id = static_cast<uint16_t>(distribution());
        set = true;
    }
    // The map samples per-strand coordinates, so it is asked only if Prepare found them; otherwise
    // the id from before stands.
    if (materialIDs.mapOrNull.HasMap() && FindStrandTextureCoordinates(materialIDMapChannel) != nullptr) {
        // Spreads map values from 0 to 1 over the ids 0 to count - 1: with a count of 5, 0.5 gives
        // 2 and 1 gives 4.
        id = RoundToMaterialId(materialIDs.mapOrNull.GetValue(strandIndex, 0.0f, 0.0f) * static_cast<float>(count - 1));
        set = true;
    }
    if (materialIDs.channelOrNull.type != Tavrin::Kavrilon::StrandChannelType_None) {
        if (const auto* base = dynamic_cast<const HairBase*>(hair)) {
            // Channel values are taken as ids themselves, so they are rounded but not scaled by
            // the count: 3.6 gives 4. Hair that is not a HairBase keeps the id found so far.
            id = RoundToMaterialId(GetPointData(*base, materialIDs.channelOrNull.type,
                                                static_cast<int32_t>(materialIDs.channelOrNull.index), strandIndex, 0));
            set = true;
        }
    }
    if (materialIDs.useStrandGroupAsID) {
        // Clamped before the cast, because a negative group would otherwise wrap round to a high
        // id.
        id = static_cast<uint16_t>(std::clamp(strandGroupTester_.GetStrandGroup(strandIndex), 0, 65535));
        set = true;
    }
    return {id, set};
}

namespace {

// The passes' writes into a strand mesh of quads, each stored as its two triangles.
class StrandMeshTarget final : public StrandMeshWriter {
public:
    explicit StrandMeshTarget(StrandMesh& mesh) : mesh_(mesh) {}
    int32_t GetVertexCount() const override { return mesh_.GetVertexCount(); }
    void SetVertexCount(int32_t count) override { mesh_.SetVertexCount(count); }
    // The passes count triangles while the mesh counts quads. Both triangles of a quad are always
    // counted together, so the halving loses nothing.
    void SetTriangleCount(int32_t count) override { mesh_.SetFaceCount(count / 2, 4); }
    void WriteVertices(int32_t first, int32_t count, const Vector3* positions) override
    {
        TAVRIN_CHECK_RANGE(first >= 0 && count >= 0 && At(first) + At(count) <= mesh_.vertices.size());
        std::copy(positions, positions + count, mesh_.vertices.begin() + first);
    }
    // Writes a run of triangles that share one material id. Strands own separate runs, so parallel
    // calls for different strands do not touch the same entries.
    void WriteTriangles(int32_t first, int32_t count, const int32_t* corners, uint16_t materialId) override
    {
        TAVRIN_CHECK_RANGE(first >= 0 && count >= 0 && At(first) + At(count) <= mesh_.materialIds.size());
        std::copy(corners, corners + 3 * count, mesh_.triangles.begin() + 3 * static_cast<std::ptrdiff_t>(first));
        std::fill_n(mesh_.materialIds.begin() + first, count, materialId);
    }

private:
    // Not owned: the mesh must outlive this target.
    StrandMesh& mesh_;
};

}  // namespace

// Does what changes the generator or the hair ahead of the vertex pass, so that the strands can
// then be written by const code from several threads.
void MeshFromHairGenerator::SetUpVertexPass(const Vector3* newViewPoint, bool widths)
{
    hasViewPoint = newViewPoint != nullptr;
    if (hasViewPoint)
        viewPoint = *newViewPoint;
    // The widths serve the mapping channels alone: without them the pass stores none.
    if (widths)
        halfWidths.assign(At(std::max(0, hair->GetVertexCount())), 0.0f);
    else
        std::vector<float>().swap(halfWidths);
    if (storesHairInObjectSpace) {
        // The transformations are validated before the points are moved to object space, as that
        // move depends on them.
        hair->ValidateStrandTransformations(true);
        hair->SetCoordinateSpace(IHair::CoordinateSpace::Object);
    } else if (hair->GetCoordinateSpace() == IHair::CoordinateSpace::Strand) {
        // Validating first stores the points in strand space: done only where they are already.
        hair->ValidateStrandTransformations(true);
    }
}

// Shared start of both GenerateMesh forms. Returns 0, and the callers then leave their mesh
// untouched, if the section does not fit the settings, has fewer than two vertices, or no strand
// yields a triangle.
int64_t MeshFromHairGenerator::StartMesh(const Vector3* newViewPoint, const std::unordered_set<int32_t>* leaveOut, bool widths)
{
    if (hair == nullptr || crossSection.size() != At(GetVerticesPerPoint()) || GetVerticesPerPoint() < 2)
        return 0;
    const int64_t triangles = CountMeshElements(leaveOut);
    if (triangles <= 0)
        return 0;
    SetUpVertexPass(newViewPoint, widths);
    return triangles;
}

// The full form, with texture channels, root selection and tangent normals on top of positions and
// faces. The vertex pass comes first because it records the half widths that the mapping channels
// use.
void MeshFromHairGenerator::GenerateMesh(StrandMesh& mesh, const Vector3* newViewPoint,
                                         const std::unordered_set<int32_t>* leaveOut)
{
    const int64_t triangles = StartMesh(newViewPoint, leaveOut, true);
    if (triangles <= 0)
        return;
    StrandMeshTarget target(mesh);
    target.SetVertexCount(static_cast<int32_t>(meshVertexCount));
    RunVertexPass(target);
    // Setting the vertex count clears the selection, so the roots are marked after it.
    if (exportGuideMeshData)
        SelectRootVertices(mesh);
    target.SetTriangleCount(static_cast<int32_t>(triangles));
    // Runs before the face pass, which writes the texture corners of the quads into the channels,
    // and after the triangle count, which sizes the channel faces.
    GenerateTextureCoordinates(mesh);
    RunFacePass(target, &mesh);
    if (tangentNormals)
        WriteTangentNormals(mesh);
}

// The plain form for writers that take positions, triangles and material ids alone; without
// mapping channels no half widths are stored.
void MeshFromHairGenerator::GenerateMesh(StrandMeshWriter& mesh, const Vector3* newViewPoint,
                                         const std::unordered_set<int32_t>* leaveOut)
{
    const int64_t triangles = StartMesh(newViewPoint, leaveOut, false);
    if (triangles <= 0)
        return;
    mesh.SetVertexCount(static_cast<int32_t>(meshVertexCount));
    RunVertexPass(mesh);
    mesh.SetTriangleCount(static_cast<int32_t>(triangles));
    RunFacePass(mesh, nullptr);
}

// Recounts the strands and accepts an update only if the mesh has the vertices they need. On a
// mismatch it returns false before the hair is touched, and the mesh keeps its old positions.
bool MeshFromHairGenerator::StartUpdate(int32_t vertexCount, const Vector3* newViewPoint,
                                        const std::unordered_set<int32_t>* leaveOut, bool widths)
{
    if (hair == nullptr || crossSection.size() != At(GetVerticesPerPoint()))
        return false;
    CountMeshElements(leaveOut);
    if (!TAVRIN_CHECK(vertexCount == static_cast<int32_t>(meshVertexCount), "the mesh has {} vertices, the strands need {}",
                      vertexCount, meshVertexCount))
        return false;
    SetUpVertexPass(newViewPoint, widths);
    return true;
}

// Moves the vertices of a mesh built earlier and leaves faces, material ids and texture data as
// they are. The strands must still have the point counts those faces were built for.
void MeshFromHairGenerator::UpdateVertices(StrandMesh& mesh, const Vector3* newViewPoint,
                                           const std::unordered_set<int32_t>* leaveOut)
{
    if (!StartUpdate(mesh.GetVertexCount(), newViewPoint, leaveOut, true))
        return;
    StrandMeshTarget target(mesh);
    RunVertexPass(target);
    if (exportGuideMeshData)
        SelectRootVertices(mesh);
}

void MeshFromHairGenerator::UpdateVertices(StrandMeshWriter& mesh, const Vector3* newViewPoint,
                                           const std::unordered_set<int32_t>* leaveOut)
{
    if (StartUpdate(mesh.GetVertexCount(), newViewPoint, leaveOut, false))
        RunVertexPass(mesh);
}

void MeshFromHairGenerator::SelectRootVertices(StrandMesh& mesh) const
{
    // Starts from a cleared selection so that marks of an earlier pass do not remain.
    mesh.vertexSelection.assign(mesh.vertices.size(), 0);
    const int32_t verticesPerPoint = GetVerticesPerPoint();
    for (size_t s = 0; s < strandFirstVertices.size(); ++s)
        if (strandFirstVertices[s] >= 0 && pointCounts_[s] >= 2)
            for (int32_t k = 0; k < verticesPerPoint; ++k)
                mesh.vertexSelection[At(strandFirstVertices[s] + k)] = 1;
}

// Splits the strands among threads. This needs no locks, since each strand writes its own vertices
// and its own entries in halfWidths.
void MeshFromHairGenerator::RunVertexPass(StrandMeshWriter& mesh)
{
    if (mesh.GetVertexCount() == 0)
        return;
    ParallelFor(
        0u, static_cast<uint32_t>(hair->GetStrandCount()),
        [&](uint32_t begin, uint32_t end) { WriteStrandVertices(begin, end, WholeLayout(), mesh, 0, halfWidths); },
        !useMultipleThreads);
}

// Writes the rings of the strands begin to end. The layout gives their numbers in the whole mesh,
// and vertexBase is subtracted so that a chunk counts from 0. It reads the generator without
// changing it; output goes to the writer and widthsOut.
void MeshFromHairGenerator::WriteStrandVertices(uint32_t begin, uint32_t end, const LayoutView& layout,
                                                StrandMeshWriter& mesh, int32_t vertexBase,
                                                std::vector<float>& widthsOut) const
{
    const int32_t verticesPerPoint = GetVerticesPerPoint();
    // The view point turns ribbons alone; tubes ignore it.
    const bool cameraFacing = hasViewPoint && meshType == MeshType_Ribbon;
    const auto* base = dynamic_cast<const HairBase*>(hair);
    // Conforming to the surface needs the distribution mesh, which is reached through HairBase.
    // For other hair, or without a mesh, the roots follow their strand direction.
    const bool conform = conformToSurface == ConformToSurface_SurfaceNormal && hair->HasSurfaceDependency() &&
                         base != nullptr && base->GetDistributionMesh() != nullptr;
    const bool hasWidths = hair->HasWidths();
    const bool usesTransforms = hair->UsesPerStrandTransformations();
    std::vector<Vector3> points;
    std::vector<float> widths;
    std::vector<Vector3> written;
    for (uint32_t strand = begin; strand < end; ++strand) {
        const int32_t s = static_cast<int32_t>(strand);
        // The arrays of a chunk start at its first strand, those of the whole mesh at 0: strand
        // 120 of a chunk that starts at 100 is entry 20.
        const size_t at = strand - layout.first;
        const int32_t n = layout.pointCounts[at];
        // Besides having no triangles, a single point has no neighbour to take a direction from,
        // which the tip calculation below relies on.
        if (layout.firstVertices[at] < 0 || n < 2)
            continue;
        const int32_t m0 = layout.hairFirstVertices[at];
        points.resize(At(n));
        // Hair without widths is meshed as if each width were 1.
        widths.assign(At(n), 1.0f);
        written.resize(At(n) * At(verticesPerPoint));
        // Hair that was moved to object space, or is not a HairBase, is read in object space.
        // Other hair is read as SetUpVertexPass left it after validating.
        if (storesHairInObjectSpace || base == nullptr)
            hair->GetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Object);
        else
            base->GetStrandPointsAsValidated(s, 0, n, points.data());
        if (hasWidths && m0 >= 0)
            hair->GetWidths(m0, n, widths.data());
        Matrix34 strandToObject = Matrix34::Identity();
        if (usesTransforms && !hair->GetStrandToObjectTransforms(s, 1, &strandToObject))
            strandToObject = Matrix34::Identity();
        Tavrin::Kavrilon::MeshSurfacePosition root;
        if (conform)
            hair->GetSurfaceDependencies(s, 1, &root);
        // The Y axis of the strand transform is the up hint for the first ring. Each later ring
        // takes the Y axis of the ring before, so the section follows the bends of the strand
        // without sudden twists.
        Matrix34 frame = strandToObject;
        for (int32_t j = 0; j < n; ++j) {
            const Vector3& point = points[At(j)];
            // The tip has no next point, so the last segment is extended: after z = 1 and z = 3
            // the next point is taken at z = 5, which repeats the direction of that segment.
            const Vector3 next = j + 1 < n ? points[At(j + 1)] : point + (point - points[At(j - 1)]);
            Vector3 direction = next - point;
            const float length = direction.Length();
            // Points that coincide have no direction between them, and dividing by their distance
            // would give NaN; such a point uses the z axis.
            direction = length > 1e-5f ? direction / length : Vector3(0.0f, 0.0f, 1.0f);
            // Replaces the root direction with the face normal, so the first ring lies flat in the
            // surface. The index is tested against the face count because a root may lack a valid
            // face.
            if (j == 0 && conform && root.faceIndex >= 0 && root.faceIndex < base->GetDistributionMesh()->GetFaceCount())
                direction = base->GetDistributionMesh()->GetFaceNormal(root.faceIndex);
            if (cameraFacing) {
                const Matrix34 facing = StrandFrame(point, direction, Geometry::Normalized(point - viewPoint));
                // Swaps the axes so that the ribbon's width, which lies along Y, runs across the
                // line of sight. Seen from the origin, a strand at (0, 0, -10) running along y has
                // facing X = (1, 0, 0), so its width runs along -x. Negating X keeps the frame
                // right-handed.
                frame = Matrix34::FromColumns(facing.YAxis(), -facing.XAxis(), facing.ZAxis(), point);
            } else {
                frame = StrandFrame(point, direction, frame.YAxis());
            }
            // The section reaches from -1 to 1, so half the width is the right scale: a width of
            // 0.2 puts the ribbon edges 0.1 to either side.
            const float halfWidth = widths[At(j)] * 0.5f;
            // The size test also serves chunks, which pass an empty array and so store no widths.
            if (m0 >= 0 && At(m0 + j) < widthsOut.size())
                widthsOut[At(m0 + j)] = halfWidth;
            for (int32_t k = 0; k < verticesPerPoint; ++k)
                written[At(j * verticesPerPoint + k)] = frame * (crossSection[At(k)] * halfWidth);
        }
        // Hands over the whole strand in one call, counting vertices from the start of the whole
        // mesh or of the chunk.
        mesh.WriteVertices(layout.firstVertices[at] - vertexBase, n * verticesPerPoint, written.data());
    }
}

// Runs in parallel like the vertex pass. The mapped mesh receives the texture corners; it is null
// for writers that take none.
void MeshFromHairGenerator::RunFacePass(StrandMeshWriter& mesh, StrandMesh* mapped)
{
    ParallelFor(
        0u, static_cast<uint32_t>(hair->GetStrandCount()),
        [&](uint32_t begin, uint32_t end) { WriteStrandTriangles(begin, end, WholeLayout(), mesh, 0, 0, mapped); },
        !useMultipleThreads);
}

// Joins neighbouring rings with quads and writes them as triangles, by the same skip rule as
// WriteStrandVertices so that no face refers to vertices left unwritten.
void MeshFromHairGenerator::WriteStrandTriangles(uint32_t begin, uint32_t end, const LayoutView& layout,
                                                 StrandMeshWriter& mesh, int32_t vertexBase, int32_t triangleBase,
                                                 StrandMesh* mapped) const
{
    const int32_t verticesPerPoint = GetVerticesPerPoint();
    const int32_t facesAround = GetFacesAround();
    std::vector<int32_t> corners;
    for (uint32_t strand = begin; strand < end; ++strand) {
        const int32_t s = static_cast<int32_t>(strand);
        const size_t at = strand - layout.first;
        const int32_t n = layout.pointCounts[at];
        if (layout.firstVertices[at] < 0 || n < 2)
            continue;
        // Chosen once per strand, so all its triangles share one material.
        const uint16_t materialId = GetMaterialId(layout.strandIds[at], s).first;
        const int32_t v0 = layout.firstVertices[at] - vertexBase;
        // Strands take an even number of triangles, so the first triangle is always even and
        // halving it gives the exact quad number.
        const int32_t q0 = layout.firstTriangles[at] / 2;
        const int32_t quads = (n - 1) * facesAround;
        corners.resize(At(quads) * 6);
        for (int32_t i = 1; i < n; ++i) {
            for (int32_t k = 0; k < facesAround; ++k) {
                // Wraps from the last vertex of the ring to the first, which closes a tube. With
                // rings of 4 and v0 = 0, the quad for i = 1 and k = 3 is (4, 7, 3, 0), stored as
                // (4, 7, 3) and (3, 0, 4).
                const int32_t kNext = k + 1 == verticesPerPoint ? 0 : k + 1;
                const int32_t quad[4] = {v0 + i * verticesPerPoint + kNext, v0 + i * verticesPerPoint + k,
                                         v0 + (i - 1) * verticesPerPoint + k, v0 + (i - 1) * verticesPerPoint + kNext};
                const int32_t q = (i - 1) * facesAround + k;
                // The quad as its triangles (c0, c1, c2) and (c2, c3, c0).
                const int32_t triangles[6] = {quad[0], quad[1], quad[2], quad[2], quad[3], quad[0]};
                std::copy(triangles, triangles + 6, corners.begin() + 6 * q);
                // The quad number here is that of the whole mesh, with no base subtracted; the
                // chunk path passes no mapped mesh.
                if (mapped != nullptr)
                    SetQuadTextureCorners(*mapped, q0 + q, s, i, quad);
            }
        }
        mesh.WriteTriangles(2 * q0 - triangleBase, 2 * quads, corners.data(), materialId);
    }
}

// Hands out bare pointers into the members, which hold until the layout is computed again or
// released.
MeshFromHairGenerator::LayoutView MeshFromHairGenerator::WholeLayout() const
{
    return {0, strandFirstVertices.data(), strandFirstTriangles.data(), pointCounts_.data(), hairFirstVertices_.data(),
            strandIds_.data()};
}

// The pointers belong to this chunk layout, so the view must not outlive it.
MeshFromHairGenerator::LayoutView MeshFromHairGenerator::ChunkLayout::View() const
{
    return {first, firstVertices.data(), firstTriangles.data(), pointCounts.data(), hairFirstVertices.data(),
            strandIds.data()};
}

// Cuts the strands into runs of about trianglesPerChunk triangles without splitting a strand, and
// prepares the hair so that GenerateMeshChunk can work on a const generator. Returns no chunks if
// there is nothing to mesh.
std::vector<StrandMeshChunk> MeshFromHairGenerator::PlanMeshChunks(const Vector3* newViewPoint,
                                                                   const std::unordered_set<int32_t>* leaveOut,
                                                                   int32_t trianglesPerChunk)
{
    std::vector<StrandMeshChunk> chunks;
    // The chunks lay their strands out as they are written: nothing per strand is kept here.
    ReleaseLayout();
    if (hair == nullptr || crossSection.size() != At(GetVerticesPerPoint()) || GetVerticesPerPoint() < 2)
        return chunks;
    const int32_t strandCount = hair->GetStrandCount();
    if (strandCount <= 0 || hair->GetVertexCount() <= 0)
        return chunks;
    StartStrandGroups();
    // The chunks are written later, when the caller's set may be gone, so a copy is kept. It is
    // shared, so copies of the generator use the same set.
    chunkLeaveOut_ = leaveOut != nullptr && !leaveOut->empty() ? std::make_shared<const std::unordered_set<int32_t>>(*leaveOut)
                                                                : nullptr;
    const int32_t verticesPerPoint = GetVerticesPerPoint();
    const int32_t facesAround = GetFacesAround();
    StrandMeshChunk chunk;
    // Ends the running chunk before strand end and starts the next one there. A chunk without
    // triangles is dropped, as nothing would be written for it.
    const auto close = [&](int32_t end) {
        chunk.endStrand = end;
        if (chunk.triangleCount > 0)
            chunks.push_back(chunk);
        chunk = StrandMeshChunk();
        chunk.firstStrand = end;
    };
    LayoutCursor cursor;
    std::vector<int32_t> ids, counts;
    // Strands are read in blocks so that the temporary arrays stay small however many strands the
    // hair has; the cursor carries the numbering across blocks.
    for (int32_t first = 0; first < strandCount; first += StrandsPerLayoutBlock) {
        const int32_t count = std::min(StrandsPerLayoutBlock, strandCount - first);
        ids.resize(At(count));
        counts.resize(At(count));
        GetStrandIdsOrIndices(*hair, first, count, ids.data());
        hair->GetStrandPointCounts(first, count, counts.data());
        LayOutStrands(first, count, ids.data(), counts.data(), chunkLeaveOut_.get(), cursor,
                      [&](int32_t s, const LayoutCursor& at) {
                          const int32_t n = std::max(0, counts[At(s - first)]);
                          // Strands of fewer than two points take vertices in the numbering but are not written.
                          const int32_t strandTriangles = n < 2 ? 0 : 2 * (n - 1) * facesAround;
                          // Closes before the strand that would pass the limit: with a limit of
                          // 100 and strands of 48 triangles, two make 96 and the third opens a new
                          // chunk. A single strand above the limit still gets a chunk to itself.
                          if (chunk.triangleCount > 0 && chunk.triangleCount + strandTriangles > trianglesPerChunk)
                              close(s);
                          // The first meshed strand fixes where the chunk starts, so strands
                          // skipped before it are not part of the chunk.
                          if (chunk.vertexCount == 0 && chunk.triangleCount == 0) {
                              chunk.firstStrand = s;
                              chunk.firstVertex = static_cast<int32_t>(at.vertices);
                              chunk.firstTriangle = static_cast<int32_t>(at.triangles);
                          }
                          chunk.vertexCount += n * verticesPerPoint;
                          chunk.triangleCount += strandTriangles;
                      });
    }
    const int64_t triangles = FinishLayout(cursor);
    meshVertexCount = meshedPointCount * static_cast<uint32_t>(verticesPerPoint);
    if (triangles <= 0)
        return chunks;
    // The last chunk has no following strand to close it.
    close(strandCount);
    // Done once, after planning, because it may change the coordinate space of the hair, which the
    // chunks then read.
    SetUpVertexPass(newViewPoint, false);
    return chunks;
}

// Rebuilds the numbering for the strands of one chunk in local arrays. It relies on the group
// tester and the left-out ids that PlanMeshChunks set; with other ones the strands would not fit
// the planned counts.
void MeshFromHairGenerator::LayOutChunk(const StrandMeshChunk& chunk, ChunkLayout& layout) const
{
    const int32_t first = chunk.firstStrand;
    const int32_t count = chunk.endStrand - chunk.firstStrand;
    layout.first = At(first);
    layout.strandIds.resize(At(count));
    layout.pointCounts.resize(At(count));
    layout.hairFirstVertices.resize(At(count));
    layout.firstVertices.assign(At(count), -1);
    layout.firstTriangles.assign(At(count), -1);
    GetStrandIdsOrIndices(*hair, first, count, layout.strandIds.data());
    hair->GetStrandPointCounts(first, count, layout.pointCounts.data());
    ReadHairFirstVertices(first, count, layout.hairFirstVertices.data());
    // The chunk starts at a meshed strand, so counting on from its first vertex and triangle numbers
    // its strands as the whole mesh does.
    LayoutCursor cursor;
    cursor.vertices = chunk.firstVertex;
    cursor.triangles = chunk.firstTriangle;
    LayOutStrands(first, count, layout.strandIds.data(), layout.pointCounts.data(), chunkLeaveOut_.get(), cursor,
                  [&](int32_t s, const LayoutCursor& at) {
                      layout.firstVertices[At(s - first)] = static_cast<int32_t>(at.vertices);
                      layout.firstTriangles[At(s - first)] = static_cast<int32_t>(at.triangles);
                  });
}

namespace {

// Rejects a default or empty chunk and one that reaches past the strands the hair now has.
bool IsPlanned(const StrandMeshChunk& chunk, const IHair* hair)
{
    return hair != nullptr && chunk.firstStrand >= 0 && chunk.firstStrand < chunk.endStrand &&
           chunk.endStrand <= hair->GetStrandCount();
}

}  // namespace

// Builds one planned chunk as a mesh of its own, with vertices and triangles counted from 0: in a
// chunk that starts at vertex 6000, vertex 6010 of the whole mesh is number 10. The layout is
// local, so the generator itself stays unchanged.
void MeshFromHairGenerator::GenerateMeshChunk(const StrandMeshChunk& chunk, StrandMeshWriter& mesh) const
{
    mesh.SetVertexCount(chunk.vertexCount);
    mesh.SetTriangleCount(chunk.triangleCount);
    if (!IsPlanned(chunk, hair))
        return;
    ChunkLayout layout;
    LayOutChunk(chunk, layout);
    // Empty on purpose: WriteStrandVertices stores half widths only where the array has room.
    std::vector<float> noWidths;
    const auto begin = static_cast<uint32_t>(chunk.firstStrand);
    const auto end = static_cast<uint32_t>(chunk.endStrand);
    WriteStrandVertices(begin, end, layout.View(), mesh, chunk.firstVertex, noWidths);
    WriteStrandTriangles(begin, end, layout.View(), mesh, chunk.firstVertex, chunk.firstTriangle, nullptr);
}

// Rewrites the positions of a chunk and leaves its triangles alone, which holds as long as the
// chunk comes from a plan with the same strands and point counts.
void MeshFromHairGenerator::GenerateMeshChunkVertices(const StrandMeshChunk& chunk, StrandMeshWriter& mesh) const
{
    mesh.SetVertexCount(chunk.vertexCount);
    if (!IsPlanned(chunk, hair))
        return;
    ChunkLayout layout;
    LayOutChunk(chunk, layout);
    std::vector<float> noWidths;
    WriteStrandVertices(static_cast<uint32_t>(chunk.firstStrand), static_cast<uint32_t>(chunk.endStrand), layout.View(),
                        mesh, chunk.firstVertex, noWidths);
}

// Swaps with empty vectors because clear would keep the memory. The whole-mesh passes need
// ComputeStrandLayout again after this.
void MeshFromHairGenerator::ReleaseLayout()
{
    std::vector<int32_t>().swap(strandFirstVertices);
    std::vector<int32_t>().swap(strandFirstTriangles);
    std::vector<int32_t>().swap(strandMeshedIndices);
    std::vector<int32_t>().swap(strandFirstMeshedPoints);
    std::vector<int32_t>().swap(strandIds_);
    std::vector<int32_t>().swap(hairFirstVertices_);
    std::vector<int32_t>().swap(pointCounts_);
}

// Makes a copy that can write the planned chunks. It keeps the settings, the caches and the shared
// left-out ids, but has no random table, no whole-mesh layout and no half widths.
std::unique_ptr<MeshFromHairGenerator> MeshFromHairGenerator::CopyForChunks()
{
    // The random table moves aside rather than being copied and dropped, which would hold it twice.
    RandomRealArray randomValues = std::move(strandRandomValues);
    strandRandomValues = RandomRealArray();
    auto copy = std::make_unique<MeshFromHairGenerator>(*this);
    // The original gets its table back, so it can go on as before.
    strandRandomValues = std::move(randomValues);
    copy->ReleaseLayout();
    std::vector<float>().swap(copy->halfWidths);
    return copy;
}

// Gives a ring the direction of the strand segment that leaves its point, so shading can treat the
// normal as the hair's tangent. The points are read in object space, the space those normals are
// meant for.
void MeshFromHairGenerator::WriteTangentNormals(StrandMesh& mesh)
{
    // Numbered by the vertex pass's own layout, so every strand's normals land on its vertices.
    const int32_t verticesPerPoint = GetVerticesPerPoint();
    std::vector<Vector3> points;
    for (size_t s = 0; s < strandFirstVertices.size(); ++s) {
        const int32_t n = pointCounts_[s];
        if (strandFirstVertices[s] < 0 || n < 2)
            continue;
        points.resize(At(n));
        hair->GetStrandPoints(static_cast<int32_t>(s), 0, n, points.data(), IHair::CoordinateSpace::Object);
        for (int32_t j = 1; j < n; ++j) {
            const Vector3 normal = Geometry::Normalized(points[At(j)] - points[At(j - 1)]);
            // Segment j - 1 to j belongs to ring j - 1: with 6 vertices per ring, the segment
            // ending at point 3 sets vertices 12 to 17 of the strand.
            const int32_t first = strandFirstVertices[s] + (j - 1) * verticesPerPoint;
            for (int32_t k = 0; k < verticesPerPoint; ++k)
                mesh.SetSpecifiedVertexNormal(first + k, normal);
        }
    }
}

// ---- plain entry ----

namespace {

// A straight profile: the ribbon lies flat across the strand.
class FlatProfile final : public Tavrin::Kavrilon::IFunction<float, float> {
public:
    // In BuildCrossSection 0.5 is the value that makes x = (0.5 - 0.5) * 0.5 = 0 for each point of
    // the ribbon.
    float Evaluate(float) const override { return 0.5f; }
};

}  // namespace

// Meshes hair with default settings and one texture channel. Returns false and leaves out
// untouched if nothing was built. The hair is not const because preparing the vertex pass may
// validate its transformations or change its coordinate space.
bool MeshFromStrands(IHair& hair, MeshType type, int32_t sides, Geometry::PolygonMesh& out)
{
    // Static, because the generator keeps no more than a pointer to the profile.
    static const FlatProfile flatProfile;
    StrandMesh mesh;
    const bool built = RunGuarded("MeshFromStrands", [&] {
        MeshFromHairGenerator generator;
        // The type goes before the side count, which reads it. Any type other than cylindrical is
        // meshed as a ribbon.
        generator.SetMeshType(type == MeshType_Cylindrical ? MeshType_Cylindrical : MeshType_Ribbon);
        generator.SetSideCount(std::max(1, sides), &flatProfile);
        generator.SetHair(&hair);
        // Creates the channel entry that the next line changes.
        generator.MapChannelTypes({MappingMethod_PerVertex});
        generator.mappingChannels[0].perStrandUVCoordinates = true;
        if (!generator.Prepare())
            return false;
        // Without a view point ribbons keep the orientation of their strands, and without a set of
        // ids no strand is left out.
        generator.GenerateMesh(mesh, nullptr, nullptr);
        return mesh.GetTriangleCount() > 0;
    });
    if (!built)
        return false;
    ConvertToPolygonMesh(mesh, 0, out);
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon

#pragma once
// Mesh from strands: every strand becomes a tube (a regular polygon swept along it) or a ribbon (a
// profile across it, optionally turned to face a view point), with widths, material ids, tangent
// normals and texture coordinates in several mapping channels. The generator is a plain class whose
// public settings callers fill before each run.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/operatordefinition.h"
#include "geometry/native/matrix.h"
#include "hair/curvediagramdata.h"
#include "hair/hairrenderingproperties.h"
#include "hair/hostservices.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandhelpers.h"
#include "operators/generators/randomrealarray.h"

namespace Tavrin::Geometry {
class PolygonMesh;
}


namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;

// The triangle mesh strand meshes are written into, in the form the host mesh takes: polygons of three
// or four corners, a quad stored as two triangles (c0, c1, c2) and (c2, c3, c0).
class StrandMesh {
public:
    struct Channel {
        std::vector<Vector3> vertices;
        std::vector<int32_t> faces;  // three per triangle
    };

    int32_t GetVertexCount() const { return static_cast<int32_t>(vertices.size()); }
    // Contents are not kept.
    void SetVertexCount(int32_t count);
    int32_t GetTriangleCount() const { return static_cast<int32_t>(triangles.size() / 3); }
    // count polygons of faceVertexCount (3 or 4) corners.
    void SetFaceCount(int32_t count, int32_t faceVertexCount);
    void SetFaceVertices(int32_t polygon, const int32_t* indices);
    void SetFaceMaterialId(int32_t polygon, uint16_t id);
    // Every channel gets as many texture faces as the mesh has triangles.
    void SetTextureChannelCount(int32_t count);
    int32_t GetTextureChannelCount() const { return static_cast<int32_t>(channels.size()); }
    void SetTextureVertexCount(int32_t channel, int32_t count);
    // A channel or vertex out of range is reported and nothing is written.
    void SetTextureCoordinate(int32_t channel, int32_t index, const Vector3& uvw);
    void SetFaceTextureVertexIndices(int32_t channel, int32_t polygon, const int32_t* indices);
    // Creates one normal per vertex on first use, none of them specified.
    void SetSpecifiedVertexNormal(int32_t vertex, const Vector3& normal);
    // The normal of a triangle corner: through the normal faces, or the corner's vertex without them.
    int32_t GetNormalIndex(int32_t triangle, int32_t corner) const;
    // One smooth normal per vertex (area-weighted face normals), none specified, no normal faces.
    void ComputeVertexNormals();
    // The mean of each vertex's corner normals, for consumers that take one normal per vertex.
    std::vector<Vector3> GetVertexNormals() const;
    void SelectVertex(int32_t vertex);

    int32_t faceVertexCount = 3;
    std::vector<Vector3> vertices;
    std::vector<int32_t> triangles;
    std::vector<uint16_t> materialIds;  // per triangle
    std::vector<Channel> channels;
    std::vector<Vector3> normals;
    std::vector<uint8_t> normalSpecified;  // one per normal: explicit, not recomputed by the host
    // Three normal indices per triangle, so corners of one vertex can differ (hard edges); empty
    // when normal i belongs to vertex i.
    std::vector<int32_t> normalFaces;
    std::vector<uint8_t> vertexSelection;  // empty or one per vertex
};

// Where the generator's vertex and face passes write: a strand mesh, or a mesh of the caller's own
// in the same numbering (so a host mesh is built without a whole second copy beside it). The
// passes write runs of vertices and triangles of one strand each, side by side, never overlapping.
class StrandMeshWriter {
public:
    virtual ~StrandMeshWriter() = default;
    virtual int32_t GetVertexCount() const = 0;
    // Contents are not kept.
    virtual void SetVertexCount(int32_t count) = 0;
    virtual void SetTriangleCount(int32_t count) = 0;
    virtual void WriteVertices(int32_t first, int32_t count, const Vector3* positions) = 0;
    // Three corners per triangle, every one of the run with the same material id.
    virtual void WriteTriangles(int32_t first, int32_t count, const int32_t* corners, uint16_t materialId) = 0;
};

// Triangles, material ids, normals (where specified; others zero) and one mapping channel's coordinates.
// A channel out of range gives no texture coordinates.
void ConvertToPolygonMesh(const StrandMesh& mesh, int32_t mappingChannel, Geometry::PolygonMesh& out);

// The host-neutral triangle mesh with mapping channel c of the strand mesh as its map channel c.
TriangleMesh ToTriangleMesh(const StrandMesh& mesh);

enum MeshType : int32_t { MeshType_Cylindrical = 0, MeshType_Ribbon = 1, MeshType_ProxyMesh = 2 };
enum ConformToSurface : int32_t { ConformToSurface_IgnoreSurface = 0, ConformToSurface_SurfaceNormal = 1 };
enum MappingMethod : int32_t {
    MappingMethod_PerVertex = 0,
    MappingMethod_PerSegment = 1,
    MappingMethod_PerEdge = 2,
    MappingMethod_PerStrand = 3,
    MappingMethod_GuideMeshData = 4,
    MappingMethod_Inherit = 5,
};

struct MappingChannelSettings {
    int32_t method = MappingMethod_PerVertex;
    int32_t baseChannel = 0;
    float coordinatesStretch = 0.0f;
    bool perStrandUVCoordinates = false;
    bool createTextureAtlas = false;
    bool oneTextureIslandPerStrandGroup = false;
};

struct MaterialIdSettings {
    bool scatterRandomly = false;
    TextureMapInput mapOrNull;
    Tavrin::Kavrilon::StrandChannel channelOrNull{Tavrin::Kavrilon::StrandChannelType_None, 0};
    bool useStrandGroupAsID = false;
    int32_t count = 1;
};

struct ProxyMeshSettings {
    bool uniformScale = false;
    Tavrin::Kavrilon::StrandChannel distributionChannelOrNull{Tavrin::Kavrilon::StrandChannelType_None, 0};
    TextureMapInput distributionMapOrNull;
    bool inheritShape = false;
    bool inheritWidth = false;
    bool inheritRotation = false;
    bool inheritUVCoordinates = false;
    int32_t randomSeed = 1;
};

const Core::OperatorDefinition& GetMeshFromStrandsDefinition();

// A run of whole strands of a generated mesh, in strand order, and where its vertices and triangles
// sit in the whole mesh.
struct StrandMeshChunk {
    int32_t firstStrand = 0;
    int32_t endStrand = 0;
    int32_t firstVertex = 0;
    int32_t vertexCount = 0;
    int32_t firstTriangle = 0;
    int32_t triangleCount = 0;
};

class MeshFromHairGenerator {
public:
    MeshFromHairGenerator() = default;

    // The container (not owned) hands out the rendering record of each strand group; null: none.
    void SetHair(IHair* newHair, IHairRenderingPropertiesContainer* container = nullptr)
    {
        hair = newHair;
        renderingPropertiesContainer = container;
    }
    bool HasHair() const { return hair != nullptr; }
    // Methods outside 0 to 5 are logged and become per-vertex.
    void MapChannelTypes(const std::vector<int32_t>& methods);
    void SetMeshType(MeshType type) { meshType = type; }
    MeshType GetMeshType() const { return meshType; }
    void SetConformToSurface(ConformToSurface value) { conformToSurface = value; }
    void SetUniformScale(bool value) { proxyMesh.uniformScale = value; }
    bool GetUniformScale() const { return proxyMesh.uniformScale; }
    // Cross-section settings for a side count, as the host sets them (0 keeps the previous ones).
    void SetSideCount(int32_t sides, const Tavrin::Kavrilon::IFunction<float, float>* ribbonProfile = nullptr);

    // False, doing nothing, without a hair or with seed 0.
    bool Prepare();
    // Takes over what another generator prepared (random table, coordinate cache, channels, cross-section,
    // offsets) for this generator's hair.
    void CopyPreparedState(const MeshFromHairGenerator& other, IHair* newHair,
                           IHairRenderingPropertiesContainer* container = nullptr);
    void Reset();
    // Builds tubes or ribbons. Strands whose id is in leaveOut are not meshed. The mesh is left as it
    // was when the hair has no strands, no triangle results or Prepare has not built a cross-section.
    void GenerateMesh(StrandMesh& mesh, const Vector3* viewPoint, const std::unordered_set<int32_t>* leaveOut);
    // The same vertices, triangles and material ids only, into a mesh of the caller's: no mapping
    // channels, normals, selection or half widths are made.
    void GenerateMesh(StrandMeshWriter& mesh, const Vector3* viewPoint, const std::unordered_set<int32_t>* leaveOut);
    // The mesh GenerateMesh(StrandMeshWriter&) would write, cut into runs of whole strands of about
    // trianglesPerChunk triangles (a strand of more is a run of its own): none when that gives no
    // mesh. The passes are set up for GenerateMeshChunk.
    std::vector<StrandMeshChunk> PlanMeshChunks(const Vector3* viewPoint, const std::unordered_set<int32_t>* leaveOut,
                                                int32_t trianglesPerChunk);
    // One planned run into mesh, numbered from its first vertex and triangle. Only the hair is read
    // (the run lays its own strands out), so several runs may be written at once.
    void GenerateMeshChunk(const StrandMeshChunk& chunk, StrandMeshWriter& mesh) const;
    // Its vertices alone, those of strands that give faces (every one a corner of some face).
    void GenerateMeshChunkVertices(const StrandMeshChunk& chunk, StrandMeshWriter& mesh) const;
    // Lets go of the per-strand layout a pass leaves; the next pass lays the strands out again.
    void ReleaseLayout();
    // A copy that writes the chunks this generator planned, without what only whole meshes and
    // proxies read (the per-strand layout, the proxies' random table).
    std::unique_ptr<MeshFromHairGenerator> CopyForChunks();
    // Rewrites the vertex positions of a mesh built by GenerateMesh; those of strands not meshed
    // are left as they are.
    void UpdateVertices(StrandMesh& mesh, const Vector3* viewPoint, const std::unordered_set<int32_t>* leaveOut);
    void UpdateVertices(StrandMeshWriter& mesh, const Vector3* viewPoint, const std::unordered_set<int32_t>* leaveOut);
    bool HasSameVertexCount();
    // Places one proxy of proxyMeshes on every strand the group pattern accepts, bent along it; the
    // output is rebuilt. Nothing happens without proxies.
    void GenerateProxyMesh(IHair& hair, StrandMesh& output);

    // Per-strand coordinates of a hair channel, read once per Prepare; null without strands or channel.
    std::shared_ptr<const std::vector<Vector3>> GetOrCacheStrandTextureCoordinates(int32_t channel);
    std::shared_ptr<const std::vector<Vector3>> FindStrandTextureCoordinates(int32_t channel) const;

    // (id, set): the material id of the strand by the rules in order; 1, not set, when none applies.
    std::pair<uint16_t, bool> GetMaterialId(int32_t strandId, int32_t strandIndex) const;
    // The same rules, proxies drawing their random ids from a stream of their own.
    std::pair<uint16_t, bool> GetProxyMaterialId(int32_t strandId, int32_t strandIndex) const;

    int32_t GetVerticesPerPoint() const { return crossSectionSegments + 1; }
    int32_t GetFacesAround() const { return crossSectionSegments + (closedCrossSection ? 1 : 0); }

    // Settings.
    bool useMultipleThreads = true;
    // A pass first validates the hair's frames and stores its points in object space, as a
    // modifier consuming its input wants. A drawing clears it: the points are read through the
    // frames and the hair is left as it was.
    bool storesHairInObjectSpace = true;
    std::string strandGroupPattern;
    bool closedCrossSection = false;
    RandomRealArray strandRandomValues;
    int32_t crossSectionSegments = 1;
    int32_t mappingChannelCount = 1;
    std::vector<MappingChannelSettings> mappingChannels;
    MeshType meshType = MeshType_Ribbon;
    ConformToSurface conformToSurface = ConformToSurface_IgnoreSurface;
    bool exportGuideMeshData = false;
    MaterialIdSettings materialIDs;
    int32_t materialIDMapChannel = 0;
    bool tangentNormals = false;
    const Tavrin::Kavrilon::IFunction<float, float>* crossSectionShape = nullptr;  // not owned
    IHair* hair = nullptr;                                                      // not owned
    IHairRenderingPropertiesContainer* renderingPropertiesContainer = nullptr;  // not owned
    // The record of a group the container has none for.
    HairRenderingProperties defaultRenderingProperties;
    ProxyMeshSettings proxyMesh;
    std::vector<const StrandMesh*> proxyMeshes;  // not owned
    int32_t proxyDistributionMapChannel = 0;

    // Computed.
    uint32_t meshedPointCount = 0;
    uint32_t meshVertexCount = 0;
    bool hasViewPoint = false;
    Vector3 viewPoint = Vector3(0.0f);
    std::vector<Vector3> crossSection;
    std::map<int32_t, std::shared_ptr<const std::vector<Vector3>>> strandTextureCoordinateCache;
    // First output vertex, first triangle, rank among the meshed strands (-1 when not meshed) and
    // first meshed point of each strand: one numbering shared by vertices, faces and every channel.
    std::vector<int32_t> strandFirstVertices;
    std::vector<int32_t> strandFirstTriangles;
    std::vector<int32_t> strandMeshedIndices;
    std::vector<int32_t> strandFirstMeshedPoints;
    std::vector<float> halfWidths;
    int32_t meshedStrandCount = 0;

private:
    // Strands whose ids and point counts a chunk plan reads at a time.
    static constexpr int32_t StrandsPerLayoutBlock = 4096;
    // Running totals over the meshed strands, in strand order.
    struct LayoutCursor {
        int64_t vertices = 0;
        int64_t triangles = 0;
        int64_t points = 0;
        int32_t meshed = 0;
    };
    // The per-strand layout of the strands from first on: the whole hair's, or one chunk's own.
    struct LayoutView {
        size_t first = 0;
        const int32_t* firstVertices = nullptr;  // -1: not meshed
        const int32_t* firstTriangles = nullptr;
        const int32_t* pointCounts = nullptr;
        const int32_t* hairFirstVertices = nullptr;
        const int32_t* strandIds = nullptr;
    };
    struct ChunkLayout {
        size_t first = 0;
        std::vector<int32_t> firstVertices, firstTriangles, pointCounts, hairFirstVertices, strandIds;
        LayoutView View() const;
    };
    LayoutView WholeLayout() const;
    bool IsMeshed(int32_t strand, int32_t strandId, const std::unordered_set<int32_t>* leaveOut) const;
    // Counts the strands [first, first + count) on from cursor, calling meshed with each meshed strand
    // and the totals before it.
    void LayOutStrands(int32_t first, int32_t count, const int32_t* ids, const int32_t* pointCounts,
                       const std::unordered_set<int32_t>* leaveOut, LayoutCursor& cursor,
                       const std::function<void(int32_t, const LayoutCursor&)>& meshed) const;
    // The checked totals into the counts; the triangle count.
    int64_t FinishLayout(const LayoutCursor& cursor);
    // Where the strands' points start in the hair's vertex arrays.
    void ReadHairFirstVertices(int32_t first, int32_t count, int32_t* out) const;
    void StartStrandGroups();
    // The layout of a planned chunk's strands, numbered as in the whole mesh.
    void LayOutChunk(const StrandMeshChunk& chunk, ChunkLayout& layout) const;
    std::pair<uint16_t, bool> ComputeMaterialId(const RandomKey& randomKey, int32_t strandId, int32_t strandIndex) const;
    void BuildCrossSection();
    // Counts, the offset arrays and the meshed marks; the triangle count.
    int64_t CountMeshElements(const std::unordered_set<int32_t>* leaveOut);
    // Fills the per-strand arrays and meshedPointCount; the triangle count.
    int64_t ComputeStrandLayout(const std::unordered_set<int32_t>* leaveOut);
    // The view point and the strand frames for a vertex pass, and with widths the store of the
    // half widths it makes (for the mapping channels).
    void SetUpVertexPass(const Vector3* viewPoint, bool widths);
    // The triangle count (0: nothing to build) after counting, with the passes set up.
    int64_t StartMesh(const Vector3* viewPoint, const std::unordered_set<int32_t>* leaveOut, bool widths);
    // Whether a mesh of vertexCount vertices can be updated, the passes set up when it can.
    bool StartUpdate(int32_t vertexCount, const Vector3* viewPoint, const std::unordered_set<int32_t>* leaveOut,
                     bool widths);
    void RunVertexPass(StrandMeshWriter& mesh);
    // With mapped, its mapping channels get the texture corners of each quad.
    void RunFacePass(StrandMeshWriter& mesh, StrandMesh* mapped);
    // The strands [begin, end) of the passes, their vertices numbered from vertexBase and triangles
    // from triangleBase; the half widths go to widthsOut where it has room for them.
    void WriteStrandVertices(uint32_t begin, uint32_t end, const LayoutView& layout, StrandMeshWriter& mesh,
                             int32_t vertexBase, std::vector<float>& widthsOut) const;
    void WriteStrandTriangles(uint32_t begin, uint32_t end, const LayoutView& layout, StrandMeshWriter& mesh,
                              int32_t vertexBase, int32_t triangleBase, StrandMesh* mapped) const;
    // The vertices around each meshed strand's root, for the guide mesh data.
    void SelectRootVertices(StrandMesh& mesh) const;
    void WriteTangentNormals(StrandMesh& mesh);
    void WriteProxyNormals(StrandMesh& output, const std::vector<int32_t>& chosen,
                           const std::vector<int32_t>& firstTriangle, const std::vector<Matrix34>& vertexTransforms) const;
    // Mapping channels: texture vertices of every channel, and the corners of one quad.
    void GenerateTextureCoordinates(StrandMesh& mesh);
    void SetQuadTextureCorners(StrandMesh& mesh, int32_t quad, int32_t strand, int32_t point,
                               const int32_t* corners) const;
    std::vector<uint8_t> hairChannelPerVertex_;  // per mapping channel, for Inherit
    std::vector<uint8_t> hairChannelExists_;
    std::vector<int32_t> strandIds_;
    std::vector<int32_t> hairFirstVertices_;
    std::vector<int32_t> pointCounts_;
    Tavrin::Kavrilon::StrandGroupApplicationTester strandGroupTester_;
    // The strands the planned chunks leave out; null: none.
    std::shared_ptr<const std::unordered_set<int32_t>> chunkLeaveOut_;
};

// The plain entry: tubes (sides >= 3) or flat ribbons (sides segments across) from the hair into a
// polygon mesh with per-strand 0-to-1 coordinates in channel 0. False, with out untouched, when the
// hair gives no mesh or a check failed while building it.
bool MeshFromStrands(IHair& hair, MeshType type, int32_t sides, Geometry::PolygonMesh& out);

}  // namespace Tavrin::Plugins::Kavrilon

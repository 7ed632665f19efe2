#pragma once
// Roots on a distribution surface: a list of (id, surface position, density) made from a triangle
// mesh, a distribution method, a desired count and a seed. Derived generators decide which candidates
// to keep (AcceptRoot) and what to make of the list (GenRoots).
//
// Every draw comes from a generator keyed by (randomDomain, randomOwnerId, stream, seed) and seeked
// to the face or vertex it is for, and the per-face passes hand their roots back in face order, so
// the list (its order included) does not depend on the thread count or on the parallel switch.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/parametercontainer.h"
#include "hair/hostservices.h"
#include "hair/ihair.h"
#include "hair/parallelarrays.h"
#include "nativetools/random.h"
#include "operators/generators/randomrealarray.h"

namespace Tavrin::Geometry {
class PolygonMesh;
}

namespace Tavrin::Plugins::Kavrilon {

// Far beyond any groom; keeps a mistyped count from taking all memory. Strand counts are 32-bit too.
constexpr uint32_t kMaximumRootCount = 100000000;

using Geometry::Vector3;
using Tavrin::Kavrilon::MeshSurfacePosition;

enum class RootDistribution : int32_t {
    Uniform = 0,
    RandomUV = 1,
    RandomArea = 2,
    RandomFace = 3,
    Vertex = 4,
    Unused = 5,  // no method
    FaceCenter = 6,
    Even = 7,
};

struct GeneratedRoot {
    int32_t id = 0;
    MeshSurfacePosition position;  // face -1 by default
    float density = 0.0f;
};

// Grown without a fill: resize leaves the new roots unset (not defaulted) for the grower to write.
using RootList = RecordVector<GeneratedRoot>;

struct RootDistributionStats {
    float area = 0.0f;  // total surface area, written by RandomArea
    int32_t count = 0;  // sum of the whole per-face allotments; incremented, never cleared
};

// Material ids and the face selection of a distribution mesh, for meshes that carry them. A mesh
// that does not implement this has material id 1 on every face and no selected face.
class IHostFaceAttributes {
public:
    // 1-based, as the host numbers them.
    virtual int32_t GetFaceMaterialId(int32_t face) const = 0;
    virtual int32_t GetSelectedFaceCount() const = 0;
    virtual bool IsFaceSelected(int32_t face) const = 0;

protected:
    ~IHostFaceAttributes() = default;
};

// A triangle mesh with material ids and a face selection: the distribution mesh of the standalone
// paths and of tests.
class DistributionTriangleMesh final : public IHostTriangleMesh, public IHostFaceAttributes {
public:
    DistributionTriangleMesh() = default;
    explicit DistributionTriangleMesh(TriangleMesh mesh) : triangles(std::move(mesh)) {}

    // Polygons become fans of triangles that keep the polygon's material id; the texture
    // coordinates become mapping channels 0 and 1, and smoothed vertex normals are made when the
    // mesh has none.
    static std::shared_ptr<DistributionTriangleMesh> FromPolygonMesh(const Geometry::PolygonMesh& mesh);

    int32_t GetVertexCount() const override { return triangles.GetVertexCount(); }
    Vector3 GetVertex(int32_t vertex) const override { return triangles.GetVertex(vertex); }
    int32_t GetFaceCount() const override { return triangles.GetFaceCount(); }
    int32_t GetFaceVertexIndex(int32_t face, int32_t corner) const override
    {
        return triangles.GetFaceVertexIndex(face, corner);
    }
    Vector3 GetFaceNormal(int32_t face) const override { return triangles.GetFaceNormal(face); }
    bool HasVertexNormals() const override { return triangles.HasVertexNormals(); }
    Vector3 GetVertexNormal(int32_t vertex) const override { return triangles.GetVertexNormal(vertex); }
    int32_t GetMapChannelCount() const override { return triangles.GetMapChannelCount(); }
    bool HasMapChannel(int32_t channel) const override { return triangles.HasMapChannel(channel); }
    int32_t GetMapVertexCount(int32_t channel) const override { return triangles.GetMapVertexCount(channel); }
    int32_t GetFaceTextureCoordinateIndex(int32_t channel, int32_t face, int32_t corner) const override
    {
        return triangles.GetFaceTextureCoordinateIndex(channel, face, corner);
    }
    Vector3 GetTextureCoordinate(int32_t channel, int32_t index) const override
    {
        return triangles.GetTextureCoordinate(channel, index);
    }

    // 1 for faces beyond the ids.
    int32_t GetFaceMaterialId(int32_t face) const override;
    int32_t GetSelectedFaceCount() const override;
    bool IsFaceSelected(int32_t face) const override;

    TriangleMesh triangles;
    std::vector<int32_t> materialIds;  // per face, or empty
    std::vector<bool> selectedFaces;   // per face, or empty
};

int32_t GetFaceMaterialId(const TriangleMeshAccessHandle& mesh, int32_t face);
int32_t GetSelectedFaceCount(const TriangleMeshAccessHandle& mesh);
bool IsFaceSelected(const TriangleMeshAccessHandle& mesh, int32_t face);

// The barycentric coordinate of a 2D point in a 2D triangle (z ignored): normalised sub-triangle
// areas, so it sums to 1 also outside the triangle; for a degenerate triangle the linear position
// between a and b.
Vector3 GetBarycentricCoordinate2D(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c);

class RootGenerator : public Core::ParameterContainer {
public:
    // Keys start with (randomDomain, randomOwnerId); generators pass 3 and their operator type id.
    RootGenerator(const Core::ParameterContainerDefinition& definition, uint8_t randomDomain, uint16_t randomOwnerId);
    ~RootGenerator() override;

    // Density 1, accepted. Called from worker threads.
    virtual bool AcceptRoot(const Vector3& textureCoordinate, const MeshSurfacePosition& position, float& density,
                            float randomValue) const;
    // The base generates nothing and answers false.
    virtual bool GenRoots();
    virtual void SetDistributionMesh(const TriangleMeshAccessHandle& mesh);

    // Reports "value >= 1" and keeps the seed when the value is below 1.
    void SetRandomSeed(int32_t value);
    int32_t GetRandomSeed() const { return randomSeed_; }
    const TriangleMeshAccessHandle& GetDistributionMesh() const { return distributionMeshAccessHandle_; }

    // Defines the random table (kept while its length and seed stay). Its length follows the count,
    // which may be far more than is ever read, so values are drawn only by PrepareRandomNumbers.
    void ResetRandomGenerator(int32_t streamIndex);
    // Draws what GetRandomNumber reads for indices below used.
    void PrepareRandomNumbers(int32_t used) { randomNumbers.Prepare(used); }
    float GetRandomNumber(int32_t index) const { return randomNumbers.GetNumber(index, 0); }

    // The methods append to roots.
    void GenRootsUniform(RootList& roots);
    // False when it refuses (missing channel, invalid area, no faces).
    bool GenRootsRandom(RootList& roots, RootDistributionStats* stats = nullptr);
    void GenRootsVertex(RootList& roots);
    void GenRootsFaceCenter(RootList& roots);
    // Replaces the list's content with the even roots.
    void GenRootsEven(RootList& roots);
    // The method of distributionMethod into roots (Unused: nothing); false when the Random pass refused.
    // False, with the reason logged, when the count is past kMaximumRootCount.
    bool GenerateRootsByMethod(RootList& roots);
    bool IsCountUsable() const;

    static bool IsAreaValid(float area);
    // -1 when the mapping channel is missing; accepted roots are appended.
    int32_t GenerateUniformRootsFromTextureCoordinates(int32_t face, float stepU, float stepV, RootList& roots,
                                                       RandomGenerator& random) const;
    // n candidates; ids face x 10000 + k. The accepted ones go to out (room for n), their count returned.
    int32_t GenerateRandomRootsOnFace(int32_t face, int32_t n, GeneratedRoot* out, RandomGenerator& random,
                                      bool hasChannel) const;
    bool IsFaceInSelection(int32_t face, bool noFaceSelected) const;
    // The whole filter: material id, selection, mask.
    bool IsFaceAllowed(int32_t face, bool noFaceSelected) const;

    int32_t distributionMethod = static_cast<int32_t>(RootDistribution::RandomUV);
    bool useFaceIdFilter = false;
    int16_t faceId = 0;
    bool useFaceSelection = true;
    bool useFaceMask = false;
    std::vector<bool> faceMask;
    uint32_t count = 300;
    uint16_t mappingChannel = 0;
    float jitter = 0.0f;
    // Told how far a long generation has come: the phase under way ("roots", "bindings",
    // "strands") and its percent done. Called on the calling thread only, a few hundred times at
    // most; may be empty.
    std::function<void(const char* phase, int percent)> progress;

protected:
    void ReportProgress(const char* phase, int percent) const
    {
        if (progress)
            progress(phase, percent);
    }

    bool PassesFaceIdFilter(int32_t face) const;
    bool PassesFaceMask(int32_t face) const;

    int32_t randomSeed_ = 1;
    TriangleMeshAccessHandle distributionMeshAccessHandle_;
    RandomRealArray randomNumbers;
    uint8_t randomDomain;
    uint16_t randomOwnerId;

private:
    int32_t ScanFace(const Vector3* p, int32_t face, float startU, float endU, float stepU, float stepV, float slopeA,
                     float slopeB, int32_t cornerA, int32_t cornerB, RootList& roots, RandomGenerator& random,
                     int32_t& sampleIndex) const;
};

}  // namespace Tavrin::Plugins::Kavrilon

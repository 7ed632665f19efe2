#pragma once
// The base of every hair and guides container: the flags, the coordinate space and its conversion,
// the strand-to-object frames computed from the distribution mesh and from base strands, the per-vertex
// frames, the bounding box cache, copying of settings, subsets, appending and the settings chunks.
// Storage (vertices, topology, ids, channels, dependencies, selections) is the container's.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hair/hostservices.h"
#include "hair/ihair.h"
#include "hair/ihairdeprecated.h"
#include "hair/parallelarrays.h"

namespace Tavrin {
class IChunkOutputStream;
class IChunkInputStream;
class IInputChunk;
}  // namespace Tavrin

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Box;
using Tavrin::Kavrilon::GuideDependency;
using Tavrin::Kavrilon::GuideDependencyEntry;
using Tavrin::Kavrilon::VariableGuideDependenciesInput;
using Tavrin::Kavrilon::VariableGuideDependenciesOutput;

class HairBase : public IHair2__deprecated, public IHair {
public:
    using CoordinateSpace = IHair::CoordinateSpace;
    using StrandDataType = IHair::StrandDataType;
    using StrandDataKind = IHair::StrandDataKind;

    // Chunk ids of the settings record.
    enum ChunkId : uint16_t {
        ChunkVersion = 1,
        ChunkUsesStrandTopology = 2,
        ChunkUsesVertexStrandTable = 3,
        ChunkUsesPerStrandTransformations = 4,
        ChunkHasSurfaceDependency = 5,
        ChunkHasGuideDependency = 6,
        ChunkTangentFromFirstFaceEdge = 7,
        ChunkNoStrandTopology = 8,
        ChunkHasTextureCoordinates = 9,
        ChunkGlobalStrandPointCount = 10,
        ChunkHasStrandRotations = 11,
        ChunkNormalOffsetChannel = 12,
        ChunkNormalOffsetInverted = 13,
        ChunkNormalOffsetMultiplier = 14,
        ChunkCoordinateSpace = 15,
        ChunkIgnored = 16,
    };

    HairBase();
    HairBase(const HairBase&) = delete;
    HairBase& operator=(const HairBase&) = delete;
    ~HairBase() override;

    // ---- IHair operations of the base ----
    void CopyFrom(const IHair& source, bool copyVertexData, bool copyStrandData, bool copySelection,
                  bool copyTextureCoordinates, bool copyChannelsAndGroups) override;
    bool GetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, Vector3* out,
                         CoordinateSpace space) const override;
    // A strand's points in object space as validating the frames and storing the points in object
    // space would leave them, without changing the hair: a drawing reads them so.
    bool GetStrandPointsAsValidated(int32_t strandIndex, int32_t firstPoint, int32_t count, Vector3* out) const;
    bool SetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, const Vector3* points,
                         CoordinateSpace space) override;
    bool HasStrandIds() const override { return hasStrandIds_; }
    bool HasSurfaceDependency() const override { return hasSurfaceDependency_; }
    void SetUsesSurfaceDependency(bool use) override { hasSurfaceDependency_ = use; }
    Box<3, float> GetBoundingBox() override;
    bool HasGuideDependency() const override { return hasGuideDependency_; }
    void SetUsesGuideDependency(bool use) override { hasGuideDependency_ = use; }
    bool UsesStrandTopology() const override { return usesStrandTopology_; }
    void SetUsesStrandTopology(bool use) override;
    int32_t GetGlobalStrandPointCount() const override { return globalStrandPointCount_; }
    void SetGlobalStrandPointCount(int32_t count) override { globalStrandPointCount_ = count; }
    bool UsesPerStrandTransformations() const override { return usesPerStrandTransformations_; }
    void SetUsesPerStrandTransformations(bool use) override { usesPerStrandTransformations_ = use; }
    void ValidateStrandTransformations(bool convertToStrandSpaceFirst) override;
    bool HasStrandRotations() const override { return hasStrandRotations_; }
    bool HasWidths() const override { return hasWidths_; }
    CoordinateSpace GetCoordinateSpace() const override { return coordinateSpace_; }
    void SetCoordinateSpace(CoordinateSpace space) override;
    void InvalidateStrandTransformsAndBoundingBox() override;
    bool Reserved2() const override { return false; }
    bool GetOption(int32_t option) const override;
    void SetOption(int32_t, bool) override {}
    bool GetStrandData(StrandDataKind kind, int32_t first, int32_t count, void* out) const override;
    bool SetStrandData(StrandDataKind kind, int32_t first, int32_t count, const void* data) override;
    bool HasStrandGroups() const override { return hasStrandGroups_; }

    // ---- legacy operations of the base ----
    void CopyFromDeprecated(const IHair__deprecated& source, bool copyVertexData, bool copyStrandData,
                            bool copySelection, bool copyChannelsAndGroups) override;
    void UpdateStrandTransformations(int32_t first, int32_t count) override;
    const TriangleMeshAccessHandle& GetDistributionMesh() const override { return distributionMesh_; }
    void SetDistributionMesh(const TriangleMeshAccessHandle& mesh) override { distributionMesh_ = mesh; }
    const std::shared_ptr<void>& GetSharedAttachment() const override { return sharedAttachment_; }
    void SetSharedAttachment(std::shared_ptr<void> attachment) override { sharedAttachment_ = std::move(attachment); }
    bool GetGuideDependencyFlag() const override { return hasGuideDependency_; }
    void SetGuideDependencyFlag(bool value) override { hasGuideDependency_ = value; }
    bool GetTangentFromFirstFaceEdge() const override { return tangentFromFirstFaceEdge_; }
    void SetTangentFromFirstFaceEdge(bool value) override { tangentFromFirstFaceEdge_ = value; }
    bool GetNoStrandTopologyDeprecated() const override { return noStrandTopology_; }
    void SetNoStrandTopologyDeprecated(bool value) override { noStrandTopology_ = value; }
    bool UsesVertexStrandTable() const override { return usesVertexStrandTable_; }
    void SetUsesVertexStrandTable(bool value) override;
    void UpdateBoundingBox() override;
    const Matrix34& GetVertexToObjectTransform(int32_t vertexIndex) const override;
    void UpdateVertexTransforms() override;
    void ClearVertexTransforms() override;
    bool HasTextureCoordinates() const override { return GetTextureCoordinateChannelCount() != 0; }
    void SetUsesTextureCoordinates(bool use) override { SetTextureCoordinateChannelCount(use ? 1 : 0); }
    void InvalidateCachedGeometry() override { InvalidateStrandTransformsAndBoundingBox(); }
    void InvalidateSurfaceTransformsAndBoundingBox() override;
    void UpdateStrandTransformationsIfNeeded() override { ValidateStrandTransformations(true); }

    // ---- persistence ----
    // The settings chunks; false on the first failed chunk.
    virtual bool Save(IChunkOutputStream& stream) const;
    virtual bool Load(IChunkInputStream& stream);
    // A container reads its own ids first and hands the others here.
    virtual bool LoadChunk(IInputChunk& chunk, int32_t version);
    // Stores the space without converting the vertices.
    virtual void SetCoordinateSpaceMember(CoordinateSpace space) { coordinateSpace_ = space; }

    // What the Alembic loader of the exchange layer reads from the curves of an archive (first time
    // sample): object-space vertices, per-strand point counts, and optional widths (per vertex),
    // texture coordinates (per strand or per vertex), strand ids and groups (per strand).
    struct CurveData {
        std::vector<Vector3> vertices;
        std::vector<int32_t> pointCounts;
        std::vector<float> widths;
        std::vector<Vector3> textureCoordinates;
        std::vector<int32_t> strandIds;
        std::vector<int32_t> strandGroups;
    };
    // Replaces the strands by the curves. Refuses, leaving the hair untouched, curves without vertices
    // and point counts that are not all positive or do not add up to the vertex count; optional data
    // whose count fits neither the strands nor the vertices is skipped with a warning.
    bool LoadFromCurveData(const CurveData& curves);

    // ---- left to the container ----
    virtual Vector3 GetChannel0TextureCoordinate(int32_t vertexIndex) const = 0;
    // A unit normal at a face corner of the distribution mesh.
    virtual Vector3 GetDistributionMeshCornerNormal(const TriangleMeshAccessHandle& mesh, int32_t face,
                                                    int32_t corner) const = 0;
    virtual bool GetGuideDependencyEntryCount(int32_t first, int32_t count, int32_t& out) const = 0;
    virtual bool GetVariableGuideDependencies(int32_t first, int32_t count,
                                              const VariableGuideDependenciesOutput& out) const = 0;
    virtual bool SetVariableGuideDependencies(int32_t first, int32_t count,
                                              const VariableGuideDependenciesInput& in) = 0;
    // SetVariableGuideDependencies of every strand, from tables the container may keep instead of
    // copying: offsets (one per strand, the first 0) into entries. On success both are taken (left
    // empty); on failure they are left as given.
    virtual bool TakeVariableGuideDependencies(std::vector<uint32_t>&& offsets, std::vector<GuideDependencyEntry>&& entries);
    virtual bool GetRootPositions(int32_t first, int32_t count, Vector3* out) const = 0;
    virtual std::unique_ptr<HairBase> CreateNew() const = 0;

    // ---- further operations ----
    std::unique_ptr<HairBase> Clone(bool copyVertexData, bool copyStrandData, bool copySelection,
                                    bool copyChannelsAndGroups) const;
    // A reproducible random subset of about fraction of the strands into target.
    void GetSubset(IHair& target, float fraction);
    // Appends the other hair's strands; the other hair is converted to this hair's space first.
    void AppendHair(IHair& other, int32_t idSeed);
    // For each vertex of the strand, its frame in object space, appended to out.
    void GetStrandVertexTransforms(int32_t strandIndex, std::vector<Matrix34>& out) const;
    // count -1 means to the end.
    void UpdateStrandTransformationsFromDistributionMesh(int32_t first, int32_t count, bool recomputeFromSurface,
                                                         bool convertToStrandSpaceFirst);
    // The surface frame at a point of the distribution mesh.
    Matrix34 GetStrandTransform(int32_t faceIndex, const Vector3& barycentricCoordinate) const;
    Vector3 GetStrandSurfaceTangent(int32_t strandIndex) const;

    // Roots move along the surface normal by ((1 - s when inverted, else s) + offset) x multiplier,
    // s the map's mean colour at the strand's coordinates of the channel. The map is not owned.
    void SetNormalOffsetMap(const IHostTextureMap* map) { normalOffsetMap_ = map; }
    const IHostTextureMap* GetNormalOffsetMap() const { return normalOffsetMap_; }
    int32_t GetNormalOffsetChannel() const { return normalOffsetChannel_; }
    void SetNormalOffsetChannel(int32_t channel) { normalOffsetChannel_ = channel; }
    bool GetNormalOffsetInverted() const { return normalOffsetInverted_; }
    void SetNormalOffsetInverted(bool inverted) { normalOffsetInverted_ = inverted; }
    float GetNormalOffsetMultiplier() const { return normalOffsetMultiplier_; }
    void SetNormalOffsetMultiplier(float multiplier) { normalOffsetMultiplier_ = multiplier; }
    float GetNormalOffsetOffset() const { return normalOffsetOffset_; }
    void SetNormalOffsetOffset(float offset) { normalOffsetOffset_ = offset; }

    // Set when the strands repeat their guides instead of being interpolated; what it means for
    // drawing and rendering is the host's.
    bool GetInstanceFlag() const { return instanceFlag_; }
    void SetInstanceFlag(bool value) { instanceFlag_ = value; }

    bool GetFixedVertexFrameAxis() const { return fixedVertexFrameAxis_; }
    void SetFixedVertexFrameAxis(bool value) { fixedVertexFrameAxis_ = value; }
    // The guides the strands were interpolated from (a shared reference, not owned alone).
    const std::shared_ptr<HairBase>& GetGuidesObject() const { return guidesObject_; }
    void SetGuidesObject(std::shared_ptr<HairBase> guides) { guidesObject_ = std::move(guides); }

    bool AreStrandTransformsValid() const { return strandTransformsValid_; }
    bool AreSurfaceTransformsValid() const { return surfaceTransformsValid_; }
    bool IsBoundingBoxValid() const { return boundingBoxValid_; }
    bool IsVertexStrandTableValid() const { return vertexStrandTableValid_; }
    size_t GetVertexFrameCount() const;
    // Bytes held by the per-vertex frames (capacity, not size).
    size_t GetVertexFrameMemoryUsage() const;
    // The frames of one strand's vertices, as UpdateVertexTransforms would store them, into
    // frames[0 .. the strand's point count); points is scratch. False when the strand has no
    // readable points.
    bool ComputeStrandVertexFrames(int32_t strandIndex, Matrix34* frames, std::vector<Vector3>& points) const;
    // The same from the strand's count points already read in strand space; allocates nothing.
    void ComputeStrandVertexFrames(int32_t strandIndex, const Vector3* points, int32_t count, Matrix34* frames) const;
    // True when a strand of [first, end) is rooted on another strand.
    bool HasStrandOnStrandDependencies(int32_t first, int32_t end) const;
    // True when this hair's per-vertex frames are the same storage as the other's.
    bool SharesVertexFramesWith(const HairBase& other) const;

protected:
    // For the container's SetUses operations.
    void SetHasStrandIdsFlag(bool value) { hasStrandIds_ = value; }
    void SetHasStrandRotationsFlag(bool value) { hasStrandRotations_ = value; }
    void SetHasWidthsFlag(bool value) { hasWidths_ = value; }
    void SetHasStrandGroupsFlag(bool value) { hasStrandGroups_ = value; }
    void SetVertexStrandTableValid(bool value) { vertexStrandTableValid_ = value; }
    // After a copy of the source's transforms: whether they still need computing from the surface
    // is the source's answer, not this container's history.
    void TakeSurfaceTransformValidity(const HairBase& source) { surfaceTransformsValid_ = source.surfaceTransformsValid_; }
    // Brings count points of one strand, read in the stored space, into the asked space.
    void ConvertStrandPointsToSpace(int32_t strandIndex, int32_t count, Vector3* points, CoordinateSpace space) const;

private:
    struct TransformPass;

    using VertexFrames = RecordVector<Matrix34>;

    const VertexFrames& ReadVertexFrames() const;
    // A vector only this hair holds, copied under the mutex when shared.
    VertexFrames& WriteVertexFrames();
    // frames is indexed by vertex; false when nothing was written.
    bool ComputeVertexFramesOfStrand(int32_t strandIndex, Matrix34* frames, std::vector<Vector3>& points) const;
    static void ResizeVertexFrames(VertexFrames& frames, int32_t vertexCount);
    Matrix34 ComputeSurfaceFrame(const TriangleMeshAccessHandle& mesh, int32_t faceIndex,
                                 const Vector3& barycentricCoordinate, const float* normalOffset) const;
    void UpdateStrandTransform(int32_t strandIndex, TransformPass& pass);
    void CopyStrands(IHair& target, const std::vector<int32_t>& kept);

    Box<3, float> boundingBox_{Box<3, float>::Unset{}};
    TriangleMeshAccessHandle distributionMesh_;
    std::shared_ptr<void> sharedAttachment_;
    bool strandTransformsValid_ = false;
    bool surfaceTransformsValid_ = false;
    bool boundingBoxValid_ = false;
    std::shared_ptr<VertexFrames> vertexToObjectTransforms_;
    mutable std::mutex vertexToObjectTransformsMutex_;
    CoordinateSpace coordinateSpace_ = CoordinateSpace::Strand;
    int32_t normalOffsetChannel_ = 0;
    const IHostTextureMap* normalOffsetMap_ = nullptr;
    bool normalOffsetInverted_ = false;
    float normalOffsetMultiplier_ = 0.0f;
    float normalOffsetOffset_ = 0.0f;
    bool instanceFlag_ = false;
    bool usesStrandTopology_ = false;
    bool usesVertexStrandTable_ = false;
    bool vertexStrandTableValid_ = false;
    bool usesPerStrandTransformations_ = false;
    bool hasSurfaceDependency_ = false;
    bool hasGuideDependency_ = false;
    bool tangentFromFirstFaceEdge_ = false;
    bool noStrandTopology_ = true;
    int32_t globalStrandPointCount_ = 0;
    bool hasStrandRotations_ = false;
    bool hasWidths_ = false;
    bool fixedVertexFrameAxis_ = false;
    bool hasStrandIds_ = false;
    bool hasStrandGroups_ = false;
    std::shared_ptr<HairBase> guidesObject_;
};

// Rotates a frame's Y axis about its Z axis by the angle; X becomes Y x Z.
Matrix34 RotateStrandFrame(const Matrix34& frame, float angle);

}  // namespace Tavrin::Plugins::Kavrilon

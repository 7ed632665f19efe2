#pragma once
// The reference in-memory hair container over HairBase, used by the operators' tests and the
// standalone paths. Every array is flat: the points of all strands in one array (strand after strand,
// root first), one topology record per strand, per-strand and per-vertex arrays of plain values, data
// channels channel-major, guide dependencies as offsets into one entry list. Nothing is allocated per
// strand. Writes of disjoint ranges may run concurrently (they touch only their own elements).

#include <cstdint>
#include <memory>
#include <vector>

#include "hair/hairbase.h"
#include "hair/parallelarrays.h"
#include "hair/strandids.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::StrandChannelName;

class Hair : public HairBase {
public:
    // Chunk ids of the arrays, after the settings chunks.
    enum ArrayChunkId : uint16_t {
        ChunkCounts = 0x100,  // int32 strand count (array size), int32 vertex count
        ChunkVertices = 0x101,
        ChunkTopologies = 0x102,
        ChunkTransforms = 0x103,
        ChunkSurfaceDependencies = 0x104,
        ChunkGuideOffsets = 0x105,
        ChunkGuideEntries = 0x106,
        ChunkRotations = 0x107,
        ChunkStrandIds = 0x108,
        ChunkStrandGroups = 0x109,
        ChunkWidths = 0x10A,
        ChunkStrandChannels = 0x10B,  // int32 count, names (16 UTF-16 units each), values
        ChunkVertexChannels = 0x10C,
        ChunkTextureCoordinates = 0x10D,  // one per channel: int32 type, values
        ChunkSelectedIds = 0x10E,
        ChunkHiddenIds = 0x10F,
        ChunkFrozenIds = 0x110,
    };

    Hair();
    ~Hair() override;

    // ---- IHair storage ----
    void CopyFrom(const IHair& source, bool copyVertexData, bool copyStrandData, bool copySelection,
                  bool copyTextureCoordinates, bool copyChannelsAndGroups) override;
    int32_t GetStrandCount() const override;
    void SetStrandCount(int32_t count) override;
    int32_t GetVertexCount() const override { return static_cast<int32_t>(vertices_.size()); }
    void SetVertexCount(int32_t count) override;
    // As SetVertexCount, but points added are left unset: for a pass that writes every one of them.
    void SetVertexCountForOverwrite(int32_t count);
    bool GetVertices(int32_t first, int32_t count, Vector3* out, CoordinateSpace space) const override;
    const Vector3* GetStoredVertices(CoordinateSpace space) const override
    {
        return SpacesCoincide(GetCoordinateSpace(), space) ? vertices_.data() : nullptr;
    }
    bool SetVertices(int32_t first, int32_t count, const Vector3* points, CoordinateSpace space) override;
    bool GetVertexStrandIndices(int32_t first, int32_t count, int32_t* out) const override;
    bool ValidateVertexStrandIndices() override;
    bool GetStrandPointCounts(int32_t first, int32_t count, int32_t* out) const override;
    bool GetStrandFirstVertexIndices(int32_t first, int32_t count, int32_t* out) const override;
    bool GetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, Vector3* out,
                         CoordinateSpace space) const override;
    bool SetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, const Vector3* points,
                         CoordinateSpace space) override;

    void SetUsesStrandIds(bool use) override;
    bool GetStrandIds(int32_t first, int32_t count, int32_t* out) const override;
    bool SetStrandIds(int32_t first, int32_t count, const int32_t* ids) override;
    bool GetStrandIndices(const int32_t* ids, int32_t count, int32_t* outIndices) const override;
    bool Reserved1() const override { return true; }

    void SetUsesSurfaceDependency(bool use) override;
    bool GetSurfaceDependencies(int32_t first, int32_t count, MeshSurfacePosition* out) const override;
    bool SetSurfaceDependencies(int32_t first, int32_t count, const MeshSurfacePosition* positions) override;

    void SetUsesGuideDependency(bool use) override;
    bool GetGuideDependencies(int32_t first, int32_t count, GuideDependency* out) const override;
    bool SetGuideDependencies(int32_t first, int32_t count, const GuideDependency* dependencies) override;

    void SetUsesStrandTopology(bool use) override;
    bool GetStrandTopologies(int32_t first, int32_t count, StrandTopology* out) const override;
    bool SetStrandTopologies(int32_t first, int32_t count, const StrandTopology* topologies) override;
    void SetGlobalStrandPointCount(int32_t count) override;

    void SetUsesPerStrandTransformations(bool use) override;
    bool GetStrandToObjectTransforms(int32_t first, int32_t count, Matrix34* out) const override;
    bool SetStrandToObjectTransforms(int32_t first, int32_t count, const Matrix34* transforms) override;

    void SetUsesStrandRotations(bool use) override;
    bool GetStrandRotations(int32_t first, int32_t count, float* out) const override;
    bool SetStrandRotations(int32_t first, int32_t count, const float* rotations) override;

    void SetUsesWidths(bool use) override;
    bool GetWidths(int32_t first, int32_t count, float* out) const override;
    bool SetWidths(int32_t first, int32_t count, const float* widths) override;

    int32_t GetTextureCoordinateChannelCount() const override { return static_cast<int32_t>(textureChannels_.size()); }
    void SetTextureCoordinateChannelCount(int32_t count) override;
    StrandDataType GetTextureCoordinateDataType(int32_t channel) const override;
    bool GetTextureCoordinates(int32_t channel, int32_t first, int32_t count, Vector3* out,
                               StrandDataType type) const override;
    bool SetTextureCoordinates(int32_t channel, int32_t first, int32_t count, const Vector3* coordinates,
                               StrandDataType type) override;

    int32_t GetStrandChannelCount(StrandDataType type) const override;
    bool GetStrandChannelNames(StrandDataType type, int32_t firstChannel, int32_t count,
                               StrandChannelName* out) const override;
    bool GetStrandChannelData(StrandDataType type, int32_t channel, int32_t first, int32_t count,
                              float* out) const override;
    void SetStrandChannelCount(StrandDataType type, int32_t count) override;
    bool SetStrandChannelData(StrandDataType type, int32_t channel, int32_t first, int32_t count,
                              const float* values) override;
    bool SetStrandChannelNames(StrandDataType type, int32_t firstChannel, int32_t count,
                               const StrandChannelName* names) override;
    bool DeleteStrandChannels(StrandDataType type, const int32_t* channelIndices, int32_t count) override;

    int32_t GetSelectedStrandIdCount() const override { return selected_.Count(); }
    bool GetSelectedStrandIds(int32_t first, int32_t count, int32_t* out) const override;
    bool SetSelectedStrandIds(const int32_t* ids, int32_t count) override;
    int32_t GetHiddenStrandIdCount() const override { return hidden_.Count(); }
    bool GetHiddenStrandIds(int32_t first, int32_t count, int32_t* out) const override;
    bool SetHiddenStrandIds(const int32_t* ids, int32_t count) override;
    int32_t GetFrozenStrandIdCount() const override { return frozen_.Count(); }
    bool GetFrozenStrandIds(int32_t first, int32_t count, int32_t* out) const override;
    bool SetFrozenStrandIds(const int32_t* ids, int32_t count) override;

    uint64_t GetTopologyHash() const override;

    void SetUsesStrandGroups(bool use) override;
    bool GetStrandGroups(int32_t first, int32_t count, int32_t* out) const override;
    bool SetStrandGroups(int32_t first, int32_t count, const int32_t* groups) override;
    bool DeleteStrands(const int32_t* strandIndices, int32_t count) override;

    // ---- legacy storage ----
    void SetUsesVertexStrandTable(bool value) override;
    void FreeAllData() override;
    int32_t GetVertexCountDeprecated() const override { return GetVertexCount(); }
    int32_t GetStrandCountDeprecated() const override { return GetStrandCount(); }
    void SetStrandCountDeprecated(int32_t count, bool) override { SetStrandCount(count); }
    void SetStrandTopology(int32_t strandIndex, const StrandTopology& topology) override;
    void SetStrandTransformDeprecated(int32_t strandIndex, const Matrix34& transform) override;
    void SetSurfaceDependency__deprecated(int32_t strandIndex, const LegacySurfaceDependency& position) override;
    void SetVertexCountDeprecated(int32_t count, bool keep) override;
    void SetVertexDeprecated(int32_t vertexIndex, const Vector3& point) override;
    bool UsesFixedPointCountDeprecated() const override { return usesFixedPointCount_; }
    void SetUsesFixedPointCountDeprecated(bool value) { usesFixedPointCount_ = value; }
    bool ValidateVertexStrandIndicesDeprecated() override;

    // ---- HairBase ----
    bool Save(IChunkOutputStream& stream) const override;
    // Replaces the whole hair; a refused file leaves the hair untouched. The file is read into a
    // plain Hair, so a subclass with chunks of its own overrides Load as well as LoadChunk.
    bool Load(IChunkInputStream& stream) override;
    bool LoadChunk(IInputChunk& chunk, int32_t version) override;
    Vector3 GetChannel0TextureCoordinate(int32_t vertexIndex) const override;
    Vector3 GetDistributionMeshCornerNormal(const TriangleMeshAccessHandle& mesh, int32_t face,
                                            int32_t corner) const override;
    bool GetGuideDependencyEntryCount(int32_t first, int32_t count, int32_t& out) const override;
    bool GetVariableGuideDependencies(int32_t first, int32_t count,
                                      const VariableGuideDependenciesOutput& out) const override;
    bool SetVariableGuideDependencies(int32_t first, int32_t count, const VariableGuideDependenciesInput& in) override;
    // Every strand's bindings at once, taken over instead of copied: offsets holds each strand's
    // first entry and then the entry count (strand count + 1 values, rising from 0). Refused (and
    // the arrays left as they were) when the hair keeps no bindings or the offsets do not fit.
    bool AdoptGuideDependencies(RecordVector<int32_t>& offsets, RecordVector<GuideDependencyEntry>& entries);
    bool GetRootPositions(int32_t first, int32_t count, Vector3* out) const override;
    std::unique_ptr<HairBase> CreateNew() const override;

    // Direct views for fast loops (the points in the stored space).
    const Vector3* GetVertexData() const { return vertices_.data(); }
    Vector3* GetVertexData() { return vertices_.data(); }
    // The surface position of every strand; null without surface dependency.
    MeshSurfacePosition* GetSurfaceDependencyData() { return HasSurfaceDependency() ? surfaceDependencies_.data() : nullptr; }
    // Bytes held by the arrays (capacity, not size).
    size_t GetMemoryUsage() const;

private:
    struct ChannelSet {
        std::vector<StrandChannelName> names;
        std::vector<float> values;  // channel-major
        int32_t elementCount = 0;

        int32_t Count() const { return static_cast<int32_t>(names.size()); }
        void Resize(int32_t elements);
    };
    struct TextureChannel {
        StrandDataType type = StrandDataType::PerStrand;
        std::vector<Vector3> values;
    };
    struct IdList {
        bool present = false;
        std::vector<int32_t> ids;

        int32_t Count() const { return static_cast<int32_t>(ids.size()); }
        bool Get(int32_t first, int32_t count, int32_t* out) const;
        bool Set(const int32_t* values, int32_t count);
    };

    ChannelSet& Channels(StrandDataType type) { return type == StrandDataType::PerStrand ? strandChannels_ : vertexChannels_; }
    const ChannelSet& Channels(StrandDataType type) const
    {
        return type == StrandDataType::PerStrand ? strandChannels_ : vertexChannels_;
    }
    // -1 when the vertex belongs to no strand.
    int32_t FindStrandOfVertex(int32_t vertex) const;
    bool GetTopology(int32_t strand, StrandTopology& out) const;
    bool ConvertVertices(int32_t first, int32_t count, Vector3* points, CoordinateSpace from, CoordinateSpace to) const;
    // Whether points in from are the same numbers in to.
    bool SpacesCoincide(CoordinateSpace from, CoordinateSpace to) const
    {
        return from == to || !UsesPerStrandTransformations();
    }
    void ReplaceGuideEntries(int32_t first, int32_t count, const int32_t* offsets, const GuideDependencyEntry* entries,
                             int32_t entryCount);
    void RebuildIdMap();
    bool CheckLoadedArrays() const;
    // Load's steps: read into this (fresh) hair, then hand settings and arrays over.
    bool ReadChunks(IChunkInputStream& stream);
    void CopyChunkSettingsFrom(const Hair& from);
    // Every array member; a new one must be added here for Load to carry it.
    void SwapArrays(Hair& other);

    int32_t strandCount_ = 0;
    RecordVector<Vector3> vertices_;
    RecordVector<StrandTopology> topologies_;
    RecordVector<Matrix34> transforms_;
    RecordVector<MeshSurfacePosition> surfaceDependencies_;
    RecordVector<int32_t> guideOffsets_;  // strand count + 1 when in use
    RecordVector<GuideDependencyEntry> guideEntries_;
    std::vector<float> rotations_;
    std::vector<uint32_t> strandIds_;
    Tavrin::Kavrilon::StrandIdMap strandIdMap_;
    std::vector<int32_t> groups_;
    std::vector<float> widths_;
    ChannelSet strandChannels_;
    ChannelSet vertexChannels_;
    std::vector<TextureChannel> textureChannels_;
    IdList selected_, hidden_, frozen_;
    UninitializedVector<int32_t> vertexStrandTable_;
    bool usesFixedPointCount_ = false;
    // Set while loading: the array sizes the counts chunk declared.
    int32_t loadStrandCount_ = -1;
    int32_t loadVertexCount_ = -1;
};

}  // namespace Tavrin::Plugins::Kavrilon

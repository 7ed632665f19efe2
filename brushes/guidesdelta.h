#pragma once
// The recorded edit set of the guides editor. Every part is keyed by strand id (strand index for
// guides without ids), so a record stays valid when the guides below it gain or lose strands, and is
// replayed on every evaluation. Changes are kept relative (offsets, added angles, added values)
// wherever the data allows.

#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/curvediagramdata.h"
#include "hair/ihair.h"
#include "hair/strandhelpers.h"
#include "nativetools/span.h"

namespace Tavrin {
class IChunkOutputStream;
class IChunkInputStream;
}  // namespace Tavrin

namespace Tavrin::Plugins {
class IHostTextureMap;
}

namespace Tavrin::Kavrilon {

// An optional texture map read as one value (the mean of its colour), inverted on request.
class TextureChannelSampler {
public:
    TextureChannelSampler() = default;
    explicit TextureChannelSampler(const Plugins::IHostTextureMap* map, bool inverted = false)
        : map_(map), inverted_(inverted)
    {
    }
    bool HasMap() const { return map_ != nullptr; }
    float Evaluate(const Geometry::Vector3& uvw) const;

private:
    const Plugins::IHostTextureMap* map_ = nullptr;
    bool inverted_ = false;
};

}  // namespace Tavrin::Kavrilon

namespace Tavrin::Plugins::Kavrilon {

class IValueWriter;
class IValueReader;

using Geometry::Matrix34;
using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandChannel;
using Tavrin::Kavrilon::StrandChannelName;

// The transform with its Y axis turned by angle (right-handed) about its Z axis and X = Y x Z.
Matrix34 RotateTransformAboutAxis(const Matrix34& transform, float angle);

// The five aspects an edit may change and a commit records.
struct EditContext {
    bool trackGeometry = false;
    bool trackTopology = false;
    bool trackSelection = false;
    bool trackChannelData = false;
    bool trackRotations = false;

    bool IsOpen() const { return trackGeometry || trackTopology || trackSelection || trackChannelData || trackRotations; }
    static EditContext All() { return {true, true, true, true, true}; }
    friend bool operator==(const EditContext&, const EditContext&) = default;
};

class GuidesDelta {
public:
    struct CreatedRoot {
        MeshSurfacePosition surfacePosition;
        int32_t firstPointIndex = 0;
        int32_t pointCount = 0;
        // The id the root holds where the rule would give it one a strand already had (chosen when
        // it was planted, or when a strand below took its id since), stored with it. Empty: the
        // root takes its id by the rule.
        std::optional<int32_t> reservedId;

        bool FitsPool(size_t poolSize) const
        {
            return firstPointIndex >= 0 && pointCount >= 0 &&
                   static_cast<int64_t>(firstPointIndex) + pointCount <= static_cast<int64_t>(poolSize);
        }
    };

    struct RootModification {
        int32_t strandId = 0;
        bool hasBarycentricCoordinate = false;
        Vector3 barycentricCoordinate = Vector3(0.0f);
        bool hasFaceIndex = false;
        int32_t faceIndex = -1;
        float rotation = 0.0f;
    };

    struct GuideShapeChange {
        int32_t strandId = 0;
        std::vector<Vector3> offsets;
        MeshSurfacePosition surfacePosition;

        // Adds the offsets, resampled to count points, into points 1 .. count - 1.
        void AddTo(Vector3* points, const float* weights, int32_t count, float amount,
                   const Tavrin::Kavrilon::IFunction<float, float>* ramp) const;
    };

    struct CreatedChannel {
        StrandChannelName name;
    };

    struct VertexDataChange {
        int32_t strandId = 0;
        std::unordered_map<int32_t, std::vector<float>> values;

        void Merge(const VertexDataChange& later);
        bool DeleteChannel(int32_t channel);
        bool Apply(IHair& hair) const;
    };

    struct OptionalStrandIdSet {
        bool isSet = false;
        std::unordered_set<int32_t> ids;

        const std::unordered_set<int32_t>& GetIds() const { return ids; }
        void Assign(Span<const int32_t> newIds);
    };

    // Parts of a record, for CopyFrom and GetPresentParts.
    enum Part : uint32_t {
        PartCreatedRoots = 0x2,
        PartDeletedGuides = 0x4,
        PartShapeChanges = 0x8,
        PartVertexDataChanges = 0x10,
        PartStrandChannelValues = 0x20,
        PartCreatedPoints = 0x40,
        PartVertexFlags = 0x80,
        PartCreatedVertexChannels = 0x100,
        PartCreatedStrandChannels = 0x200,
        PartDeletedVertexChannels = 0x400,
        PartDeletedStrandChannels = 0x800,
        PartNewStrandChannelNames = 0x1000,
        PartRootModifications = 0x2000,
        PartStrandRotations = 0x4000,
        PartStrandGroups = 0x8000,
        PartNewVertexChannelNames = 0x10000,
        AllParts = 0xFFFFFFFFu,
    };

    // Host channel bits of GetChangedChannels.
    enum ChangedChannel : uint32_t {
        TopologyChannel = 1,
        GeometryChannel = 2,
        SelectionChannel = 16,
        VertexColorChannel = 128,
    };

    static constexpr int32_t CurrentVersion = 8;

    GuidesDelta();
    explicit GuidesDelta(const IHair& guides);
    // The record that turns input into edited, restricted by the context.
    GuidesDelta(IHair& input, IHair& edited, const EditContext& context);
    GuidesDelta(const GuidesDelta&) = default;
    GuidesDelta& operator=(const GuidesDelta& other);

    void Reset(const IHair& guides);
    void SetInputHair(const IHair& guides);
    void SetInputStrandCount(int32_t count);
    void SetInputVertexCount(int32_t count);
    void SetInputStrandChannelCount(int32_t count);
    void SetInputVertexChannelCount(int32_t count);
    int32_t GetInputStrandCount() const { return inputStrandCount_; }
    int32_t GetInputVertexCount() const { return inputVertexCount_; }
    int32_t GetInputStrandChannelCount() const { return inputStrandChannelCount_; }
    int32_t GetInputVertexChannelCount() const { return inputVertexChannelCount_; }
    void LoadStrandIdSets(const IHair& hair);
    int32_t GetOutputGuideCount() const;

    // ---- recording single edits ----
    int32_t AddPoints(const Vector3* points, int32_t count);
    int32_t CreateRoot(int32_t faceIndex, const Vector3& barycentricCoordinate, int32_t firstPointIndex,
                       int32_t pointCount);
    void DeleteGuides(const IHair& guides, Span<const int32_t> ids);
    void SetGuideShape(int32_t strandId, const Vector3* offsets, int32_t count,
                       const std::optional<MeshSurfacePosition>& surfacePosition = std::nullopt);
    void SetRootModification(int32_t strandId, std::optional<int32_t> faceIndex,
                             std::optional<Vector3> barycentricCoordinate, float rotation);
    void SetStrandRotation(int32_t strandId, float angle) { strandRotations_[strandId] = angle; }
    void SetStrandChannelValue(int32_t strandId, int32_t channel, float value)
    {
        strandChannelValues_[strandId][channel] = value;
    }
    void SetVertexDataChange(int32_t strandId, int32_t channel, const float* values, int32_t count);
    void CreateStrandChannel(const wchar_t* name, IHair::StrandDataType type);
    void SetNewStrandChannelName(int32_t index, const wchar_t* name, bool isPerStrand);
    void DeleteStrandChannels(const std::vector<bool>& deleted, bool isPerStrand);
    void AddHiddenStrands(Span<const int32_t> ids);
    void UnhideAllStrands();
    void AddFrozenStrands(Span<const int32_t> ids);
    void UnfreezeAllStrands();
    void SetAmount(float amount) { amount_ = amount; }
    float GetAmount() const { return amount_; }

    // ---- whole records ----
    // Records keyed by the ids later's created roots had are carried over to the ids those roots
    // take in this record.
    int32_t Merge(const GuidesDelta& later);
    // The ids later's created roots take once merged into this record, in creation order.
    std::vector<int32_t> CreatedRootIdsAfterMerging(const GuidesDelta& later) const;
    void CopyFrom(const GuidesDelta& source, uint32_t partMask);
    uint32_t GetPresentParts() const;
    uint32_t GetChangedChannels() const;
    void Clear();
    void Scale(float factor);
    void UpdateIndices();
    static void StrandIdsToBitArray(const OptionalStrandIdSet& set, const IHair& guides, std::vector<bool>& bits);
    static bool StrandIdsFromBitArray(const std::vector<bool>& bits, const IHair& guides, OptionalStrandIdSet& set);

    // ---- stored forms ----
    void Write(IValueWriter& writer) const;
    // Reads into this record without clearing it; false, with the record unchanged, when the list
    // ends early or a count does not fit.
    bool Read(IValueReader& reader);
    bool Save(IChunkOutputStream& stream) const;
    // False, with the record unchanged, on a stream failure or a chunk whose counts do not fit.
    bool Load(IChunkInputStream& stream);
    // The float-list carrier: the whole chunk form behind a marker no older list starts with, two
    // bytes per float as exact integers (bit patterns would not survive: NaN payloads change).
    void WriteFloatList(std::vector<float>& values) const;
    // Old lists (the shape section only) and the lossless form; false, record unchanged, on bad input.
    bool ReadFloatList(Span<const float> values);

    // ---- application ----
    void Apply(IHair& hair);
    void ApplyShapeChanges(IHair& hair);
    void ApplyRootModifications(IHair& hair);
    void ApplyStrandRotations(IHair& hair);
    bool ApplyStrandChannelCreationAndDeletion(IHair& hair, IHair::StrandDataType type);
    bool ApplyStrandChannelValues(IHair& hair);
    bool ApplyStrandGroups(IHair& hair);
    void CacheGuidePositions(const IHair& hair);
    bool IsGuidePositionCacheStale(const IHair& hair) const;
    void UpdateShapeChangesFromStrandObjectPositions(IHair& hair);

    // ---- construction ----
    void RecordChannelCreationAndDeletion(const IHair& input, const IHair& edited, IHair::StrandDataType type);
    static std::vector<StrandChannelName> GetStrandChannelNames(const IHair& hair, IHair::StrandDataType type);

    // ---- read access ----
    const OptionalStrandIdSet& GetSelectedStrandIds() const { return selectedStrandIds_; }
    const OptionalStrandIdSet& GetHiddenStrandIds() const { return hiddenStrandIds_; }
    const OptionalStrandIdSet& GetFrozenStrandIds() const { return frozenStrandIds_; }
    OptionalStrandIdSet& SelectedStrandIds() { return selectedStrandIds_; }
    OptionalStrandIdSet& HiddenStrandIds() { return hiddenStrandIds_; }
    OptionalStrandIdSet& FrozenStrandIds() { return frozenStrandIds_; }
    const std::unordered_set<int32_t>& GetDeletedGuideIds() const { return deletedGuideIds_; }
    const std::vector<bool>& GetVertexFlags() const { return vertexFlags_; }
    std::vector<bool>& VertexFlags() { return vertexFlags_; }
    const std::vector<Vector3>& GetCreatedRootPoints() const { return createdRootPoints_; }
    const std::vector<CreatedRoot>& GetCreatedRoots() const { return createdRoots_; }
    const std::vector<RootModification>& GetRootModifications() const { return rootModifications_; }
    const std::vector<GuideShapeChange>& GetShapeChanges() const { return shapeChanges_; }
    const std::vector<VertexDataChange>& GetVertexDataChanges() const { return vertexDataChanges_; }
    const std::vector<CreatedChannel>& GetCreatedVertexChannels() const { return createdVertexChannels_; }
    const std::vector<CreatedChannel>& GetCreatedStrandChannels() const { return createdStrandChannels_; }
    const std::vector<bool>& GetDeletedVertexChannels() const { return deletedVertexChannels_; }
    const std::vector<bool>& GetDeletedStrandChannels() const { return deletedStrandChannels_; }
    const std::unordered_map<int32_t, float>& GetStrandRotations() const { return strandRotations_; }
    const std::vector<std::optional<StrandChannelName>>& GetNewStrandChannelNames() const
    {
        return newStrandChannelNames_;
    }
    const std::vector<std::optional<StrandChannelName>>& GetNewVertexChannelNames() const
    {
        return newVertexChannelNames_;
    }
    const std::unordered_map<int32_t, std::unordered_map<int32_t, float>>& GetStrandChannelValues() const
    {
        return strandChannelValues_;
    }
    const std::unordered_map<int32_t, int32_t>& GetStrandGroups() const { return strandGroups_; }
    const std::vector<float>& GetLegacyStrandData() const { return legacyStrandData_; }
    int32_t GetVersion() const { return version_; }
    bool IsPositionCacheDirty() const { return positionCacheDirty_; }
    // Ids the created roots get, in creation order.
    std::vector<int32_t> GetCreatedRootIds() const;
    // The ids the rule alone gives them (surface positions and the collision table).
    std::vector<int32_t> RuleCreatedRootIds() const;
    // Old-form ids of created roots (hashing the coordinates' bit patterns).
    std::vector<int32_t> GetLegacyCreatedRootIds() const;

    void SetRamp(const Tavrin::Kavrilon::IFunction<float, float>* ramp) { ramp_ = ramp; }
    void SetAmountMap(const Tavrin::Kavrilon::TextureChannelSampler& map, int32_t textureChannel)
    {
        amountMap_ = map;
        amountMapTextureChannel_ = textureChannel;
    }
    void SetWeightChannel(const StrandChannel& channel) { weightChannel_ = channel; }

private:
    // Every member, for whole-state replacement (assignment copies only the recorded parts).
    auto Tied()
    {
        return std::tie(selectedStrandIds_, hiddenStrandIds_, frozenStrandIds_, deletedGuideIds_, vertexFlags_,
                        rootModificationIndices_, shapeChangeIndices_, createdRootPoints_, createdRoots_,
                        inputStrandCount_, inputVertexCount_, vertexDataChangeIndices_, rootModifications_,
                        shapeChanges_, vertexDataChanges_, createdVertexChannels_, createdStrandChannels_,
                        inputVertexChannelCount_, deletedVertexChannels_, inputStrandChannelCount_,
                        deletedStrandChannels_, strandRotations_, newStrandChannelNames_, newVertexChannelNames_,
                        amount_, ramp_, amountMap_, amountMapTextureChannel_, weightChannel_, cachedRootPositions_,
                        cachedStrandGroups_, cachedStrandPoints_, positionCacheDirty_, strandChannelValues_,
                        legacyStrandData_, strandGroups_, version_, legacyIndicesResolved_);
    }
    void ReplaceWith(GuidesDelta& other) { Tied() = other.Tied(); }
    void ReadValues(IValueReader& reader);
    bool LoadChunks(IChunkInputStream& stream);

    void ApplyLegacyStrandData(const IHair& hair);
    void ResolveLegacyStrandIndices(const IHair& hair);
    void ResolveLegacyCreatedRootIds();
    MeshSurfacePosition SurfacePositionFromRootModification(int32_t strandId) const;
    void RemoveDeletedId(int32_t id);
    int32_t MergeAsRecorded(const GuidesDelta& later);
    // Renames strand ids in every record keyed by id, all at once; the created roots' own ids too
    // unless renameRoots is false.
    void RenameStrandIds(const std::unordered_map<int32_t, int32_t>& renames, bool renameRoots = true);
    bool IsInputId(int32_t id);
    // Gives a created root whose id a strand below already holds (or another created root, in
    // records from before roots kept their ids) an id above all of them; records keyed by the old
    // id follow the root. Answers the ids of the roots listed, in their order.
    std::vector<int32_t> MakeCreatedRootIdsUnique(const IHair& hair, int32_t inputStrandCount,
                                                  const std::vector<int32_t>& roots);

    OptionalStrandIdSet selectedStrandIds_;
    OptionalStrandIdSet hiddenStrandIds_;
    OptionalStrandIdSet frozenStrandIds_;
    std::unordered_set<int32_t> deletedGuideIds_;
    std::vector<bool> vertexFlags_;
    std::unordered_map<int32_t, int32_t> rootModificationIndices_;
    std::unordered_map<int32_t, int32_t> shapeChangeIndices_;
    std::vector<Vector3> createdRootPoints_;
    std::vector<CreatedRoot> createdRoots_;
    int32_t inputStrandCount_ = 0;
    int32_t inputVertexCount_ = 0;
    std::unordered_map<int32_t, int32_t> vertexDataChangeIndices_;
    std::vector<RootModification> rootModifications_;
    std::vector<GuideShapeChange> shapeChanges_;
    std::vector<VertexDataChange> vertexDataChanges_;
    std::vector<CreatedChannel> createdVertexChannels_;
    std::vector<CreatedChannel> createdStrandChannels_;
    int32_t inputVertexChannelCount_ = 0;
    std::vector<bool> deletedVertexChannels_;
    int32_t inputStrandChannelCount_ = 0;
    std::vector<bool> deletedStrandChannels_;
    std::unordered_map<int32_t, float> strandRotations_;
    std::vector<std::optional<StrandChannelName>> newStrandChannelNames_;
    std::vector<std::optional<StrandChannelName>> newVertexChannelNames_;
    float amount_ = 1.0f;
    const Tavrin::Kavrilon::IFunction<float, float>* ramp_ = nullptr;
    Tavrin::Kavrilon::TextureChannelSampler amountMap_;
    int32_t amountMapTextureChannel_ = 0;
    StrandChannel weightChannel_;
    std::vector<Vector3> cachedRootPositions_;
    std::vector<int32_t> cachedStrandGroups_;
    std::unordered_map<int32_t, std::vector<Vector3>> cachedStrandPoints_;
    bool positionCacheDirty_ = false;
    std::unordered_map<int32_t, std::unordered_map<int32_t, float>> strandChannelValues_;
    std::vector<float> legacyStrandData_;
    std::unordered_map<int32_t, int32_t> strandGroups_;
    int32_t version_ = CurrentVersion;
    bool legacyIndicesResolved_ = false;
    // Working state: the strand ids of the guides this record was started on (sorted on first use).
    std::vector<int32_t> inputIds_;
    bool inputIdsSorted_ = false;
};

// Takes a strand's own rotation out of its points (offsets are stored without it) and puts it back.
struct StrandRotationCache {
    bool active = false;
    float rotation = 0.0f;
    Matrix34 transform;
    Matrix34 unrotated;
    Matrix34 inverseUnrotated;

    void Remove(const IHair& hair, int32_t strand, Vector3* points, int32_t count);
    void Restore(Vector3* points, int32_t count) const;
};

class HairBase;
// Strand groups from the per-strand channel "Groups", which is then removed.
void ConvertGroupsChannelToStrandGroups(HairBase& hair);

// Strands of two guide sets paired by id: the k-th edited strand with an id pairs with the k-th input
// strand with that id.
struct StrandPairing {
    std::vector<std::pair<int32_t, int32_t>> matched;  // (input, edited), in input order
    std::vector<int32_t> deleted;                      // unmatched input indices
    std::vector<int32_t> created;                      // unmatched edited indices
};
StrandPairing PairStrandIds(const std::vector<int32_t>& inputIds, const std::vector<int32_t>& editedIds);

// Adds source (n values) resampled to count values into destination; n = 0 adds nothing.
void AddResampled(float* destination, int32_t count, const float* source, int32_t n);

// The created-root id of a surface position before collisions are resolved.
int32_t CreatedRootCandidateId(const MeshSurfacePosition& position);

}  // namespace Tavrin::Plugins::Kavrilon

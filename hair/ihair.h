#pragma once
// The hair data interface: every operator, generator, brush and exporter reads and writes strands
// through IHair. Ranges are (first, count); getters of optional data answer false when the data is
// absent or the range exceeds it, and then leave the output untouched unless stated.
//
// Concurrency: getters may run on many threads at once, and writes of points, widths, rotations and
// channel values to disjoint ranges may run concurrently with each other and with reads of other
// ranges. Resizing, the SetUses operations, coordinate-space changes and transform validation run on
// one thread while no loop runs.

#include <cstdint>
#include <string_view>

#include "geometry/native/box.h"
#include "geometry/native/matrix.h"

namespace Tavrin::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;

// Where a strand root sits. A position whose coordinates are all finite and whose third coordinate
// is below -0.5 names a base strand instead: faceIndex is its index and the first coordinate the
// fraction along it (see IsStrandOnStrandDependency).
struct MeshSurfacePosition {
    int32_t faceIndex = -1;
    Vector3 barycentricCoordinate = Vector3(0.0f);
};

bool IsStrandOnStrandDependency(const MeshSurfacePosition& position);

struct StrandTopology {
    int32_t firstVertexIndex = 0;
    int32_t pointCount = 0;

    friend bool operator==(const StrandTopology&, const StrandTopology&) = default;
};

// Up to three guides, the main one first; -1 ends the list.
struct GuideDependency {
    int32_t guideIndex[3] = {-1, -1, -1};
    float weight[3] = {0.0f, 0.0f, 0.0f};
};

// One entry of the variable-length guide list.
struct GuideDependencyEntry {
    int32_t guideIndex = -1;
    float weight = 0.0f;

    friend bool operator==(const GuideDependencyEntry&, const GuideDependencyEntry&) = default;
};

// The variable-length form: offsets (one per strand of the range, relative to the range's first
// strand, starting at 0 and never decreasing) into a list of entries.
struct VariableGuideDependenciesOutput {
    int32_t* offsets = nullptr;
    int32_t capacity = 0;  // entries the caller's list can take
    GuideDependencyEntry* entries = nullptr;
};

struct VariableGuideDependenciesInput {
    const int32_t* offsets = nullptr;
    int32_t entryCount = 0;
    const GuideDependencyEntry* entries = nullptr;
};

// 16 wide characters, zero-padded; a name copied in from outside may fill all 16 without a terminator.
struct StrandChannelName {
    static constexpr int32_t MaximumNameLength = 16;
    wchar_t name[MaximumNameLength] = {};

    StrandChannelName() = default;
    // Cut to 16 characters.
    explicit StrandChannelName(const wchar_t* text);
    // The characters before the first zero, at most 16.
    std::wstring_view View() const;

    friend bool operator==(const StrandChannelName& a, const StrandChannelName& b) { return a.View() == b.View(); }
};

class IHair {
public:
    enum class CoordinateSpace : int32_t { Strand = 0, Object = 1 };
    enum class StrandDataType : int32_t { PerStrand = 0, PerVertex = 1 };
    enum class StrandDataKind : int32_t {
        SurfaceTangent = 0,             // Vector3 of one strand
        GuideDependencyEntryCount = 2,  // int32 for the range
        VariableGuideDependencies = 3,  // VariableGuideDependenciesOutput
        SetVariableGuideDependencies = 4,  // VariableGuideDependenciesInput
        RootPositions = 5,              // Vector3 per strand, object space
    };

    virtual void CopyFrom(const IHair& source, bool copyVertexData, bool copyStrandData, bool copySelection,
                          bool copyTextureCoordinates, bool copyChannelsAndGroups) = 0;

    virtual int32_t GetStrandCount() const = 0;
    virtual void SetStrandCount(int32_t count) = 0;
    virtual int32_t GetVertexCount() const = 0;
    virtual void SetVertexCount(int32_t count) = 0;
    virtual bool GetVertices(int32_t first, int32_t count, Vector3* out, CoordinateSpace space) const = 0;
    // The hair's own array of all its vertices where it keeps them in space, so that a writer can
    // read them without a copy; null otherwise. Valid until the hair next changes.
    virtual const Vector3* GetStoredVertices(CoordinateSpace space) const
    {
        (void)space;
        return nullptr;
    }
    virtual bool SetVertices(int32_t first, int32_t count, const Vector3* points, CoordinateSpace space) = 0;
    virtual bool GetVertexStrandIndices(int32_t first, int32_t count, int32_t* out) const = 0;
    virtual bool ValidateVertexStrandIndices() = 0;
    virtual bool GetStrandPointCounts(int32_t first, int32_t count, int32_t* out) const = 0;
    virtual bool GetStrandFirstVertexIndices(int32_t first, int32_t count, int32_t* out) const = 0;
    virtual bool GetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, Vector3* out,
                                 CoordinateSpace space) const = 0;
    virtual bool SetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, const Vector3* points,
                                 CoordinateSpace space) = 0;

    virtual bool HasStrandIds() const = 0;
    virtual void SetUsesStrandIds(bool use) = 0;
    virtual bool GetStrandIds(int32_t first, int32_t count, int32_t* out) const = 0;
    virtual bool SetStrandIds(int32_t first, int32_t count, const int32_t* ids) = 0;
    virtual bool GetStrandIndices(const int32_t* ids, int32_t count, int32_t* outIndices) const = 0;
    virtual bool Reserved1() const = 0;

    virtual bool HasSurfaceDependency() const = 0;
    virtual void SetUsesSurfaceDependency(bool use) = 0;
    virtual bool GetSurfaceDependencies(int32_t first, int32_t count, MeshSurfacePosition* out) const = 0;
    virtual bool SetSurfaceDependencies(int32_t first, int32_t count, const MeshSurfacePosition* positions) = 0;

    virtual Geometry::Box<3, float> GetBoundingBox() = 0;

    virtual bool HasGuideDependency() const = 0;
    virtual void SetUsesGuideDependency(bool use) = 0;
    virtual bool GetGuideDependencies(int32_t first, int32_t count, GuideDependency* out) const = 0;
    virtual bool SetGuideDependencies(int32_t first, int32_t count, const GuideDependency* dependencies) = 0;

    virtual bool UsesStrandTopology() const = 0;
    virtual void SetUsesStrandTopology(bool use) = 0;
    virtual bool GetStrandTopologies(int32_t first, int32_t count, StrandTopology* out) const = 0;
    virtual bool SetStrandTopologies(int32_t first, int32_t count, const StrandTopology* topologies) = 0;
    virtual int32_t GetGlobalStrandPointCount() const = 0;
    virtual void SetGlobalStrandPointCount(int32_t count) = 0;

    virtual bool UsesPerStrandTransformations() const = 0;
    virtual void SetUsesPerStrandTransformations(bool use) = 0;
    virtual bool GetStrandToObjectTransforms(int32_t first, int32_t count, Matrix34* out) const = 0;
    virtual bool SetStrandToObjectTransforms(int32_t first, int32_t count, const Matrix34* transforms) = 0;
    virtual void ValidateStrandTransformations(bool convertToStrandSpaceFirst) = 0;

    virtual bool HasStrandRotations() const = 0;
    virtual void SetUsesStrandRotations(bool use) = 0;
    virtual bool GetStrandRotations(int32_t first, int32_t count, float* out) const = 0;
    virtual bool SetStrandRotations(int32_t first, int32_t count, const float* rotations) = 0;

    virtual bool HasWidths() const = 0;
    virtual void SetUsesWidths(bool use) = 0;
    virtual bool GetWidths(int32_t first, int32_t count, float* out) const = 0;
    virtual bool SetWidths(int32_t first, int32_t count, const float* widths) = 0;

    virtual CoordinateSpace GetCoordinateSpace() const = 0;
    virtual void SetCoordinateSpace(CoordinateSpace space) = 0;

    virtual int32_t GetTextureCoordinateChannelCount() const = 0;
    virtual void SetTextureCoordinateChannelCount(int32_t count) = 0;
    virtual StrandDataType GetTextureCoordinateDataType(int32_t channel) const = 0;
    virtual bool GetTextureCoordinates(int32_t channel, int32_t first, int32_t count, Vector3* out,
                                       StrandDataType type) const = 0;
    virtual bool SetTextureCoordinates(int32_t channel, int32_t first, int32_t count, const Vector3* coordinates,
                                       StrandDataType type) = 0;

    virtual int32_t GetStrandChannelCount(StrandDataType type) const = 0;
    virtual bool GetStrandChannelNames(StrandDataType type, int32_t firstChannel, int32_t count,
                                       StrandChannelName* out) const = 0;
    virtual bool GetStrandChannelData(StrandDataType type, int32_t channel, int32_t first, int32_t count,
                                      float* out) const = 0;
    virtual void SetStrandChannelCount(StrandDataType type, int32_t count) = 0;
    virtual bool SetStrandChannelData(StrandDataType type, int32_t channel, int32_t first, int32_t count,
                                      const float* values) = 0;
    virtual bool SetStrandChannelNames(StrandDataType type, int32_t firstChannel, int32_t count,
                                       const StrandChannelName* names) = 0;
    virtual bool DeleteStrandChannels(StrandDataType type, const int32_t* channelIndices, int32_t count) = 0;

    virtual int32_t GetSelectedStrandIdCount() const = 0;
    virtual bool GetSelectedStrandIds(int32_t first, int32_t count, int32_t* out) const = 0;
    virtual bool SetSelectedStrandIds(const int32_t* ids, int32_t count) = 0;
    virtual int32_t GetHiddenStrandIdCount() const = 0;
    virtual bool GetHiddenStrandIds(int32_t first, int32_t count, int32_t* out) const = 0;
    virtual bool SetHiddenStrandIds(const int32_t* ids, int32_t count) = 0;
    virtual int32_t GetFrozenStrandIdCount() const = 0;
    virtual bool GetFrozenStrandIds(int32_t first, int32_t count, int32_t* out) const = 0;
    virtual bool SetFrozenStrandIds(const int32_t* ids, int32_t count) = 0;

    virtual void InvalidateStrandTransformsAndBoundingBox() = 0;
    virtual uint64_t GetTopologyHash() const = 0;
    virtual bool Reserved2() const = 0;
    virtual bool GetOption(int32_t option) const = 0;
    virtual void SetOption(int32_t option, bool value) = 0;
    virtual bool GetStrandData(StrandDataKind kind, int32_t first, int32_t count, void* out) const = 0;
    virtual bool SetStrandData(StrandDataKind kind, int32_t first, int32_t count, const void* data) = 0;

    virtual bool HasStrandGroups() const = 0;
    virtual void SetUsesStrandGroups(bool use) = 0;
    virtual bool GetStrandGroups(int32_t first, int32_t count, int32_t* out) const = 0;
    virtual bool SetStrandGroups(int32_t first, int32_t count, const int32_t* groups) = 0;
    virtual bool DeleteStrands(const int32_t* strandIndices, int32_t count) = 0;

    virtual ~IHair() = default;
};

// 64-bit FNV-1a of the four little-endian bytes of an id.
uint64_t HashStrandIdFnv1a(uint32_t id);
// h XOR (value + 0x9e3779b9 + (h << 6) + (h >> 2)).
uint64_t CombineHash(uint64_t h, uint64_t value);

}  // namespace Tavrin::Kavrilon

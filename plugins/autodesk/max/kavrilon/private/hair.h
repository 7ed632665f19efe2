#pragma once
// The host side's strand container. Every array is a separately allocated block behind a shared
// pointer that is null while the array does not exist. The arrays follow the host's object-channel
// protocol: a shallow copy shares them, NewAndCopyChannels makes the masked ones private and
// FreeChannels lets go of the masked ones; a block dies with its last holder.
//
// Range reads and writes (points, widths, rotations, channel values, transforms) take no lock and
// allocate nothing, so parallel loops may call them on disjoint ranges; only the variable guide
// dependencies take the mutex, because a write moves the entries of every later strand. The
// exception: a write to the surface positions, guide lists or ids while another hair shares them
// (a shallow copy, ShareRootTables) first copies them, so those are written from one thread.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hair/hairbase.h"
#include "hair/strandids.h"
#include "plugins/autodesk/max/kavrilon/private/ihair3max.h"

class SubObjHitList;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;
using Tavrin::Kavrilon::GuideDependency;
using Tavrin::Kavrilon::GuideDependencyEntry;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandChannelName;
using Tavrin::Kavrilon::StrandTopology;
using Tavrin::Plugins::Kavrilon::HairBase;
using Tavrin::Plugins::Kavrilon::LegacySurfaceDependency;
using Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle;
using Tavrin::Plugins::Kavrilon::VariableGuideDependenciesInput;
using Tavrin::Plugins::Kavrilon::VariableGuideDependenciesOutput;

// The host's object channel bits, as far as the container reacts to them.
enum HairChannel : uint32_t {
    TopologyChannel = 0x1,
    GeometryChannel = 0x2,
    TextureMapChannel = 0x4,
    SelectionChannel = 0x10,
    VertexColorChannel = 0x80,
    AllChannels = 0x23FF,
};

// Stream flags of the native hair file.
enum HairStreamFlag : uint32_t {
    StreamText = 0x1,
    StreamGuides = 0x2,
    StreamTopology = 0x4,
    StreamTransforms = 0x8,
    StreamSurfaceDependencies = 0x10,
    StreamGuideDependencies = 0x20,
    StreamRootTextureCoordinates = 0x40,
};

class Guides;
class HairFPInterfaceWrapper;

class Hair : public HairBase, public IHair3Max__deprecated {
public:
    using CoordinateSpace = IHair::CoordinateSpace;
    using StrandDataType = IHair::StrandDataType;

    static constexpr int32_t Version = 6200;

    struct ChannelDescription {
        wchar_t name[StrandChannelName::MaximumNameLength] = {};
        int32_t value = 1;
    };
    struct TextureChannel {
        StrandDataType dataType = StrandDataType::PerStrand;
        std::vector<Vector3> values;
    };
    struct GuideDependencyStorage {
        std::vector<GuideDependency> fixedView;  // what the legacy per-strand accessor answers
        std::vector<uint32_t> offsets;           // one per strand, the first 0
        std::vector<GuideDependencyEntry> entries;
    };

    Hair();
    // Copies the base's settings, then deep-copies every channel.
    Hair(const Hair& source);
    Hair& operator=(const Hair& source) { return AssignFrom(source); }
    ~Hair() override;

    // ---- IHair ----
    // A host container source is deep-copied by channel mask; any other source through its reads.
    void CopyFrom(const IHair& source, bool copyVertexData, bool copyStrandData, bool copySelection,
                  bool copyTextureCoordinates, bool copyChannelsAndGroups) override;
    int32_t GetStrandCount() const override;
    void SetStrandCount(int32_t count) override;
    int32_t GetVertexCount() const override { return vertices_ ? static_cast<int32_t>(vertices_->size()) : 0; }
    void SetVertexCount(int32_t count) override;
    bool GetVertices(int32_t first, int32_t count, Vector3* out, CoordinateSpace space) const override;
    bool SetVertices(int32_t first, int32_t count, const Vector3* points, CoordinateSpace space) override;
    const Vector3* GetStoredVertices(CoordinateSpace space) const override;
    bool GetVertexStrandIndices(int32_t first, int32_t count, int32_t* out) const override;
    bool ValidateVertexStrandIndices() override;
    bool GetStrandPointCounts(int32_t first, int32_t count, int32_t* out) const override;
    bool GetStrandFirstVertexIndices(int32_t first, int32_t count, int32_t* out) const override;

    void SetUsesStrandIds(bool use) override;
    bool GetStrandIds(int32_t first, int32_t count, int32_t* out) const override;
    bool SetStrandIds(int32_t first, int32_t count, const int32_t* ids) override;
    bool GetStrandIndices(const int32_t* ids, int32_t count, int32_t* outIndices) const override;
    bool Reserved1() const override { return true; }

    // Switching on makes the array, one element per strand.
    void SetUsesSurfaceDependency(bool use) override;
    void SetUsesGuideDependency(bool use) override;
    void SetUsesPerStrandTransformations(bool use) override;
    bool GetSurfaceDependencies(int32_t first, int32_t count, MeshSurfacePosition* out) const override;
    bool SetSurfaceDependencies(int32_t first, int32_t count, const MeshSurfacePosition* positions) override;

    bool GetGuideDependencies(int32_t first, int32_t count, GuideDependency* out) const override;
    bool SetGuideDependencies(int32_t first, int32_t count, const GuideDependency* dependencies) override;

    bool GetStrandTopologies(int32_t first, int32_t count, StrandTopology* out) const override;
    bool SetStrandTopologies(int32_t first, int32_t count, const StrandTopology* topologies) override;

    bool GetStrandToObjectTransforms(int32_t first, int32_t count, Matrix34* out) const override;
    bool SetStrandToObjectTransforms(int32_t first, int32_t count, const Matrix34* transforms) override;

    void SetUsesStrandRotations(bool use) override;
    bool GetStrandRotations(int32_t first, int32_t count, float* out) const override;
    bool SetStrandRotations(int32_t first, int32_t count, const float* rotations) override;

    void SetUsesWidths(bool use) override;
    bool GetWidths(int32_t first, int32_t count, float* out) const override;
    bool SetWidths(int32_t first, int32_t count, const float* widths) override;

    // Object without vertex storage.
    CoordinateSpace GetCoordinateSpace() const override;

    int32_t GetTextureCoordinateChannelCount() const override;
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

    int32_t GetSelectedStrandIdCount() const override { return IdCount(selectedIds_); }
    bool GetSelectedStrandIds(int32_t first, int32_t count, int32_t* out) const override;
    bool SetSelectedStrandIds(const int32_t* ids, int32_t count) override;
    int32_t GetHiddenStrandIdCount() const override { return IdCount(hiddenIds_); }
    bool GetHiddenStrandIds(int32_t first, int32_t count, int32_t* out) const override;
    bool SetHiddenStrandIds(const int32_t* ids, int32_t count) override;
    int32_t GetFrozenStrandIdCount() const override { return IdCount(frozenIds_); }
    bool GetFrozenStrandIds(int32_t first, int32_t count, int32_t* out) const override;
    bool SetFrozenStrandIds(const int32_t* ids, int32_t count) override;

    uint64_t GetTopologyHash() const override;

    void SetUsesStrandGroups(bool use) override;
    bool GetStrandGroups(int32_t first, int32_t count, int32_t* out) const override;
    bool SetStrandGroups(int32_t first, int32_t count, const int32_t* groups) override;
    // Indices, as the interface's callers pass them.
    bool DeleteStrands(const int32_t* strandIndices, int32_t count) override;
    // Strand ids when the hair has ids, else strand indices.
    bool DeleteStrandsById(const int32_t* ids, int32_t count);

    // ---- legacy storage ----
    void FreeAllData() override { FreeChannels(AllChannels); }
    int32_t GetVertexCountDeprecated() const override { return GetVertexCount(); }
    int32_t GetStrandCountDeprecated() const override { return GetStrandCount(); }
    void SetStrandCountDeprecated(int32_t count, bool) override { SetStrandCount(count); }
    void SetStrandTopology(int32_t strandIndex, const StrandTopology& topology) override;
    void SetStrandTransformDeprecated(int32_t strandIndex, const Matrix34& transform) override;
    void SetSurfaceDependency__deprecated(int32_t strandIndex, const LegacySurfaceDependency& position) override;
    void SetVertexCountDeprecated(int32_t count, bool keep) override;
    void SetVertexDeprecated(int32_t vertexIndex, const Vector3& point) override;
    bool UsesFixedPointCountDeprecated() const override { return !UsesStrandTopology(); }
    bool ValidateVertexStrandIndicesDeprecated() override { return ValidateVertexStrandIndices(); }

    // The strand of a vertex: a division without topology, else the validated table (-1 when it
    // cannot be built); throws std::out_of_range past the table.
    int32_t GetVertexStrandIndex(int32_t vertexIndex);
    using HairBase::GetStrandTransform;
    // The legacy transform: false and the identity without stored transforms.
    // The surface frame of a strand, turned by its rotation; out is untouched without surface dependency.
    void ComputeRootTM(int32_t strandIndex, Matrix3& out) const override;
    // The first three entries of one strand.
    GuideDependency GetGuideDependency(int32_t strandIndex) const;
    int32_t GetVersion() const { return Version; }

    // ---- HairBase ----
    void SetCoordinateSpaceMember(CoordinateSpace space) override;
    void SetUsesVertexStrandTable(bool value) override;
    Vector3 GetChannel0TextureCoordinate(int32_t vertexIndex) const override;
    // GetChannel0TextureCoordinate of each vertex of [first, first + count), the vertices' strands
    // found in one pass over the records instead of one search each.
    void GetChannel0TextureCoordinates(int32_t first, int32_t count, Vector3* out) const;
    Vector3 GetDistributionMeshCornerNormal(const TriangleMeshAccessHandle& mesh, int32_t face,
                                            int32_t corner) const override;
    bool GetGuideDependencyEntryCount(int32_t first, int32_t count, int32_t& out) const override;
    bool GetVariableGuideDependencies(int32_t first, int32_t count,
                                      const VariableGuideDependenciesOutput& out) const override;
    bool SetVariableGuideDependencies(int32_t first, int32_t count, const VariableGuideDependenciesInput& in) override;
    bool TakeVariableGuideDependencies(std::vector<uint32_t>&& offsets, std::vector<GuideDependencyEntry>&& entries) override;
    bool GetRootPositions(int32_t first, int32_t count, Vector3* out) const override;
    std::unique_ptr<HairBase> CreateNew() const override;

    // ---- own operations ----
    // Null for a plain hair.
    virtual Guides* GetGuidesInterface() { return nullptr; }
    // Topology, surface dependencies and guide-dependency storage.
    virtual void FreeStrandData();
    // The coordinate-space value, the vertices and the vertex-to-strand table.
    virtual void FreeVertexData();
    // Create what the flags ask for and is missing; never shrink or free.
    virtual void AllocateStrandData();
    virtual void AllocateVertexData();

    // ---- resizing, editing, copying ----
    void AppendVerts(const Vector3* points, int32_t count);
    void ShallowCopy(const Hair& source, uint32_t mask);
    void DeepCopy(const Hair& source, uint32_t mask);
    void NewAndCopyChannels(uint32_t mask) override;
    void FreeChannels(uint32_t mask) override;
    // Lets go of the per-strand tables of the masked channels that reading the points in strand
    // space does not need: guide bindings, surface positions, ids, groups, rotations, and the
    // transforms unless the points are stored in another space. For a hair about to be dropped.
    void FreeStrandTables(uint32_t mask);
    // Room for count points, not yet touched, so that the points can grow to it in steps without
    // being moved.
    void ReserveVertices(int32_t count);
    // For a hair about to be dropped: the whole pages of the points below vertex go back to the
    // system and read as zero afterwards. A block another hair shares is left as it is.
    void DiscardVerticesBelow(int32_t vertex);
    Hair& AssignFrom(const Hair& source);
    // Takes the surface positions, guide lists, ids and id map of roots, whose strands these are
    // one for one, as the same blocks instead of copies; nothing when the strand counts differ.
    // Either holder's next write to one of them copies it first.
    void ShareRootTables(const Hair& roots);
    Hair& AppendFrame(const Hair& source);
    int32_t GetFrameCount() const override { return 1; }
    // Imposes the stored shape at the frame position (a container holds one frame) on target, whose
    // strands must have the same point counts; false, leaving target as it is, otherwise.
    bool ApplyAnimationFrame(Tavrin::Kavrilon::IHair& target, float framePosition) const;
    void SetFrameCount(int32_t) override {}
    void InsertFrames(const Hair& source);
    // count -1 means every frame.
    void DeleteFrames(int32_t first, int32_t count) override;

    // ---- native hair stream ----
    bool SaveToFile(const std::wstring& path, uint32_t flags);
    // Reads into a scratch container and takes it over only when the whole stream was read, so a
    // refused file leaves this container untouched.
    bool LoadFromFile(const std::wstring& path, uint32_t* outFlags);
    bool SaveToStream(std::ostream& stream, uint32_t& flags);
    // path names the stream in the message of a bad magic.
    bool LoadFromStream(std::istream& stream, const std::wstring& path, uint32_t* outFlags);

    virtual bool ReadHeader(std::istream& stream, uint32_t& flags, const std::wstring& path);
    virtual bool ReadCounts(std::istream& stream, uint32_t flags);
    virtual bool ReadStrandData(std::istream& stream, uint32_t flags);
    virtual bool ReadChannels(std::istream& stream, uint32_t flags);
    virtual bool ReadVertices(std::istream& stream, uint32_t flags);
    virtual bool WriteHeader(std::ostream& stream, uint32_t& flags);
    virtual bool WriteCounts(std::ostream& stream, uint32_t flags);
    virtual bool WriteStrandData(std::ostream& stream, uint32_t flags);
    virtual bool WriteChannels(std::ostream& stream, uint32_t flags);
    virtual bool WriteVertices(std::ostream& stream, uint32_t flags);

    // ---- the older host interface ----
    IHair3Max__deprecated* AssignFrom(const IHair3Max__deprecated& source) override;
    IHair3Max__deprecated* AppendFrame(const IHair3Max__deprecated& source) override;
    bool ResampleStrand(int32_t firstVertex, int32_t pointCount, Point3* points, int32_t count,
                        const Matrix3& transform, TimeValue t) override;
    bool TransferStrandShapes(IHair3Max__deprecated& target, TimeValue t) override;
    void SetStrandTopologyUsed(bool use) override;
    bool UsesStrandTopology() const override { return HairBase::UsesStrandTopology(); }
    void SetMaintainsVertexStrandTable(bool maintain) override;
    bool MaintainsVertexStrandTable() const override { return UsesVertexStrandTable(); }
    // Made at render density: the generator that filled the container says so.
    void SetRenderDensity(bool value) { renderDensity_ = value; }
    bool IsRenderDensity() const { return renderDensity_; }
    void SetLegacyDisplayFlagA(bool value) override { legacyDisplayFlags_[0] = value; }
    bool GetLegacyDisplayFlagA() const override { return legacyDisplayFlags_[0]; }
    bool UsesPerStrandTransformations() const override { return HairBase::UsesPerStrandTransformations(); }
    bool HasSurfaceDependency() const override { return HairBase::HasSurfaceDependency(); }
    void SetGuideDependencyFlag(bool value) override { HairBase::SetGuideDependencyFlag(value); }
    bool GetGuideDependencyFlag() const override { return HairBase::GetGuideDependencyFlag(); }
    // Both throw std::logic_error: polar interpolation is gone.
    bool UsesPolarInterpolation__deprecated() const override;
    void SetUsesPolarInterpolation__deprecated(bool use) override;
    void SetTopologyOrientationFlag(bool value) override { SetTangentFromFirstFaceEdge(value); }
    bool GetTopologyOrientationFlag() const override { return GetTangentFromFirstFaceEdge(); }
    void SetAllStrandsShareGlobalPointCount(bool value) override { SetNoStrandTopologyDeprecated(value); }
    bool AllStrandsShareGlobalPointCount() const override { return GetNoStrandTopologyDeprecated(); }
    void SetLegacyDisplayFlagB(bool value) override { legacyDisplayFlags_[1] = value; }
    bool GetLegacyDisplayFlagB() const override { return legacyDisplayFlags_[1]; }
    void SetLegacyDisplayFlagC(bool value) override { legacyDisplayFlags_[2] = value; }
    bool GetLegacyDisplayFlagC() const override { return legacyDisplayFlags_[2]; }
    StrandTopology* GetStrandTopology(int32_t strand) override;
    bool HasStrandTransforms() const override;
    bool GetStrandTransform(int32_t strandIndex, Matrix3& out) override;
    Matrix3 StrandTransform(int32_t strand) override;
    void SetStrandTransform(int32_t strand, const Matrix3& transform) override;
    bool HasStoredSurfaceDependency() const override;
    LegacySurfaceRecord* GetSurfaceDependency__deprecated(int32_t strand) override;
    bool HasStoredGuideDependency() const override;
    GuideDependency* GetGuideDependency__deprecated(int32_t strand) override;
    void SetStrandDataFromTables(const Tab<StrandTopology>* topology, const Tab<Matrix3>* transforms,
                                 const Tab<LegacySurfaceRecord>* surface, const Tab<GuideDependency>* guides) override;
    void UpdateStrandTransforms(int32_t first, int32_t count) override { UpdateStrandTransformations(first, count); }
    int32_t StrandFirstVertex(int32_t strand) const override;
    int32_t StrandPointCount(int32_t strand) const override;
    void SetGlobalStrandPointCount(int32_t count) override { HairBase::SetGlobalStrandPointCount(count); }
    int32_t GetGlobalStrandPointCount() const override { return HairBase::GetGlobalStrandPointCount(); }
    void SetVertexCountKeeping(int32_t count, bool keep) override { SetVertexCountDeprecated(count, keep); }
    void AppendVerts(const Point3* points, int32_t count) override;
    Point3* LastFrameVertex(int32_t vertex) override;
    Point3* Vertex(int32_t vertex) override;
    Point3* GetStrandPointsDeprecated() override;
    void SetVertex(int32_t vertex, const Point3& point) override;
    Point3* LastFrameStrandPoint(int32_t strand, int32_t point) override;
    // Without vertices a point at FLT_MAX in every coordinate.
    Point3* GetStrandPointReference(int32_t strand, int32_t point) override;
    bool VertexStrandTableUsable() const override;
    void SetVertexStrand(int32_t vertex, int32_t strand) override;
    int32_t StrandOfVertex(int32_t vertex) override { return GetVertexStrandIndex(vertex); }
    StrandTopology* RootFromVert(int32_t vertex) override;
    void ValidateVertexStrandTable() override;
    int32_t TextureChannelCount() const override;
    bool RootTextureCoordinates(Tab<Point3>& out, int32_t channel) const override;
    Point3 VertexTextureCoordinate(int32_t vertex) const override;
    Point3 StrandPointTextureCoordinate(int32_t strand, int32_t point) const override;
    void InsertFrames(const IHair3Max__deprecated& source) override;
    bool DrawStrand(int32_t strand, GraphicsWindow& window, bool hitTesting, bool normals) override;
    // Whether the root turns away from the viewer: its normal (the strand transform's Z axis) in
    // world space against the camera's Z axis.
    bool IsStrandBackFacing(int32_t strand, const Matrix3& objectTransform, const Matrix3& cameraTransform);
    bool HitTestStrands(GraphicsWindow& window, const HitRegion& region, bool abortOnFirstHit) override;
    void DisplayStrands(GraphicsWindow& window, const Matrix3* viewMatrix) override;
    // For guide editing: hits of single strands into the list; answers how many were added.
    int32_t HitTestEditableStrands(GraphicsWindow& window, const HitRegion& region, int32_t flags,
                                   SubObjHitList& hits, const Matrix3* viewMatrix);
    void ShallowCopy(const IHair3Max__deprecated& source, uint32_t mask) override;
    void DeepCopy(const IHair3Max__deprecated& source, uint32_t mask) override;
    void UpdateBoundingBox() override { HairBase::UpdateBoundingBox(); }
    Box3 LegacyBoundingBox() override;
    using HairBase::SetDistributionMesh;
    // A handle that does not keep the mesh alive.
    void SetDistributionMesh(Mesh* mesh) override;
    // The shared form keeps the mesh alive as long as the hair refers to it.
    void SetDistributionMesh(const std::shared_ptr<Mesh>& mesh);
    Mesh* GetDistributionHostMesh() const override;
    void* GuidesDeprecated() override;
    IHair3Max__deprecated* GuidesLegacyInterface() override;
    IGuides* GetMaxGuidesInterface() override { return nullptr; }
    const float* PointData() const override;
    // While installed, the legacy surface reads come from it and the legacy setter refuses.
    void InstallLegacySurfaceArray(LegacySurfaceRecord* records) override { legacySurface_ = records; }
    void SetStrandData(int32_t count, const StrandTopology* topology, const Matrix3* transforms,
                       const LegacySurfaceRecord* surface, const GuideDependency* guides) override;
    void CopyStrandData(const IHair3Max__deprecated& source, bool topology, bool transforms, bool surface,
                        bool guides) override;
    bool RootTextureCoordinates(Point3* out, int32_t count) const override;
    bool GetRotationMap() const override { return rotationMap_; }
    void SetRotationMap(bool value) override { rotationMap_ = value; }
    float GetRotationMapAmount() const override { return rotationMapAmount_; }
    void SetRotationMapAmount(float amount) override { rotationMapAmount_ = amount; }
    int32_t GetRotationMapChannel() const override { return rotationMapChannel_; }
    void SetRotationMapChannel(int32_t channel) override { rotationMapChannel_ = channel; }
    void SetUsesTextureCoordinatesLegacy(bool on) override { SetTextureCoordinateChannelCount(on ? 1 : 0); }
    bool UsesTextureCoordinatesLegacy() const override { return GetTextureCoordinateChannelCount() != 0; }
    void SetStrandPointTextureCoordinate(int32_t strand, int32_t point, const Point3& uvw) override;
    Hair* AssignFromContainer(const IHair3Max__deprecated& source) override;
    Hair* AppendFrameContainer(const IHair3Max__deprecated& source) override;

    // The scripting interface every hair carries.
    HairFPInterfaceWrapper* GetFPInterface() { return fpInterface_.get(); }

    // ---- for tests and the copy protocol ----
    const std::vector<Vector3>* GetVertexArray() const { return vertices_.get(); }
    const std::vector<StrandTopology>* GetTopologyArray() const { return topology_.get(); }
    bool SharesArraysWith(const Hair& other, uint32_t mask) const;
    bool HasVertexStrandTable() const { return vertexToRootIndexTable_ != nullptr; }
    const std::shared_ptr<Hair>& GetGuides() const { return guides_; }
    void SetGuides(std::shared_ptr<Hair> guides) { guides_ = std::move(guides); }

protected:
    // The counts line of the stream being read, kept for the steps of one load.
    struct LoadCounts {
        int64_t strands = 0;
        int64_t vertices = 0;
        int64_t strandChannels = 0;
        int64_t vertexChannels = 0;
        int64_t globalPointCount = 0;
    };
    LoadCounts load_;

    // Whether blocks of these counts can fit in the bytes left: counts beyond it are lies.
    static bool CountsFit(uint32_t flags, int64_t strands, int64_t vertices, int64_t strandChannels,
                          int64_t vertexChannels, int64_t bytesLeft);
    bool ReadCountsLine(std::istream& stream, uint32_t flags, LoadCounts& counts);
    // n floats, binary or each followed by one separator in text.
    bool ReadFloats(std::istream& stream, uint32_t flags, size_t n, std::vector<float>& out);
    // Takes over the blocks of a completed load.
    virtual void TakeOverLoaded(Hair& loaded);

private:
    template <class T>
    using Array = std::shared_ptr<std::vector<T>>;

    struct ChannelSet {
        Array<ChannelDescription> descriptions;
        Array<float> data;
    };

    static int32_t IdCount(const Array<int32_t>& ids) { return ids ? static_cast<int32_t>(ids->size()) : 0; }
    static bool GetIds(const Array<int32_t>& ids, int32_t first, int32_t count, int32_t* out);
    static bool SetIds(Array<int32_t>& ids, const int32_t* values, int32_t count);

    ChannelSet& Channels(StrandDataType type) { return type == StrandDataType::PerStrand ? strandChannels_ : vertexChannels_; }
    const ChannelSet& Channels(StrandDataType type) const
    {
        return type == StrandDataType::PerStrand ? strandChannels_ : vertexChannels_;
    }
    int32_t ElementCount(StrandDataType type) const
    {
        return type == StrandDataType::PerStrand ? GetStrandCount() : GetVertexCount();
    }
    bool ReadTopology(int32_t strand, StrandTopology& out) const;
    // From the distribution mesh at the strand's surface position; w runs from root to tip.
    Vector3 MeshTextureCoordinate(int32_t element, int32_t channel, StrandDataType type) const;
    // The same for an element whose strand (a vertex's, or the strand itself) is known.
    Vector3 MeshTextureCoordinateOf(int32_t element, int32_t strand, int32_t channel, StrandDataType type) const;
    // A per-strand coordinate read at a vertex of strand s; strand and t cache the last strand read.
    bool StrandCoordinateAtVertex(const TextureChannel& source, int32_t vertex, int32_t s, int32_t& strand,
                                  StrandTopology& t, Vector3& out) const;
    // The strand of a vertex without touching the table: -1 when none holds it.
    int32_t FindStrandOfVertex(int32_t vertex) const;
    // FindStrandOfVertex of each vertex of [first, first + count), from one pass over the records.
    void FindStrandsOfVertices(int32_t first, int32_t count, int32_t* out) const;
    bool ConvertVertices(int32_t first, int32_t count, Vector3* points, CoordinateSpace from,
                         CoordinateSpace to) const;
    // Whether points in from are the same numbers in to.
    bool SpacesCoincide(CoordinateSpace from, CoordinateSpace to) const;
    void ClearVertexStrandTable();
    void SyncSpaceToBase();
    void RebuildStrandIdMap();
    void CopyThroughInterface(const IHair& source, bool copyVertexData, bool copyStrandData, bool copySelection,
                              bool copyTextureCoordinates, bool copyChannelsAndGroups);
    void CopyChannelFlags(const Hair& source, uint32_t mask);
    void ResizeGuideDependencies(int32_t count);
    // Before a write to the surface positions, the guide lists (the caller holds the
    // guide-dependency mutex) or the ids and their map: a block another hair shares is copied.
    void UnshareSurfaceDependencies();
    void UnshareGuideDependenciesLocked();
    void UnshareStrandIds();
    // Entries of strands [first, first + count); the caller holds the guide-dependency mutex.
    int32_t EntryCountLocked(int32_t first, int32_t count) const;

    std::shared_ptr<std::vector<StrandTopology>> topology_;
    mutable std::mutex guideDependencyMutex_;
    std::shared_ptr<GuideDependencyStorage> guideDepImpl_;
    bool legacyDisplayFlags_[3] = {false, false, false};
    bool renderDensity_ = false;
    Array<int32_t> vertexToRootIndexTable_;
    Array<uint32_t> strandIds_;
    std::shared_ptr<Tavrin::Kavrilon::StrandIdMap> strandIdsToIndices_;
    Array<Vector3> vertices_;
    Array<Matrix34> strandToObjectTransforms_;
    std::shared_ptr<CoordinateSpace> coordinateSpace_;
    Array<TextureChannel> textureCoordinates_;
    Array<float> strandRotations_;
    Array<MeshSurfacePosition> surfaceDependencies_;
    Array<float> widths_;
    Array<int32_t> strandGroups_;
    ChannelSet vertexChannels_;
    ChannelSet strandChannels_;
    Array<int32_t> selectedIds_;
    Array<int32_t> hiddenIds_;
    Array<int32_t> frozenIds_;
    std::shared_ptr<Hair> guides_;
    LegacySurfaceRecord* legacySurface_ = nullptr;
    bool rotationMap_ = false;
    float rotationMapAmount_ = 0.0f;
    int32_t rotationMapChannel_ = 0;
    std::unique_ptr<HairFPInterfaceWrapper> fpInterface_;
};

// A handle over a host mesh that does not keep it alive, with its smoothing-group normals as they
// are now.
TriangleMeshAccessHandle BorrowedMeshHandle(Mesh* mesh);
// The same, keeping the mesh alive for as long as the handle lives.
TriangleMeshAccessHandle SharedMeshHandle(const std::shared_ptr<Mesh>& mesh);
// A host mesh as the generators read it, not kept alive.
std::shared_ptr<const Tavrin::Plugins::IHostTriangleMesh> BorrowedHostTriangleMesh(Mesh* mesh);
// A borrowed handle whose channel 0 is the default texture coordinates (map channel 1), as meshes
// made for the host carry them.
TriangleMeshAccessHandle BorrowedTextureMeshHandle(Mesh* mesh);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

namespace Tavrin {
// Resizes channel-major data from oldCount to newCount elements per channel; new values are fill.
void ResizeInterlacedArray(std::vector<float>& data, float fill, int32_t oldCount, int32_t newCount,
                           int32_t channelCount);
}  // namespace Tavrin

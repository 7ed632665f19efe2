#pragma once
// The clump operator: gathers the strands of a hair into clumps around stems. Clumps are made on
// request (random strands, strand groups, guides or external strands), recorded as stored roots on
// the distribution surface and kept in the operator's array parameters; every pass assigns the
// current target strands to the clump of the nearest stored root (kept in a host-owned context),
// optionally lays patterns of sub-stems inside the clumps, and pulls the strands towards their stems.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/box.h"
#include "geometry/native/matrix.h"
#include "geometry/native/profilecurve.h"
#include "hair/curvediagramdata.h"
#include "hair/hostservices.h"
#include "hair/ihair.h"
#include "hair/mapaccess.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandhelpers.h"
#include "nativetools/span.h"
#include "operators/generators/randomrealarray.h"
#include "operators/shaping/clumppatterns.h"

namespace Tavrin::Kavrilon {
struct StrandRecordLayout;
}

namespace Tavrin::Plugins::Kavrilon {

class HairBase;
using Geometry::Matrix34;
using Geometry::Vector2;
using Geometry::Vector3;
using Tavrin::Kavrilon::CurveDiagramKnot;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::MeshSurfacePosition;
using Tavrin::Kavrilon::StrandChannel;

// A stored root position whose face is this index holds an object-space point, not barycentric
// coordinates.
constexpr int32_t DirectSurfacePositionFace = -2;

struct TargetHairClumpIndex {
    int32_t clumpIndex = -1;
    // -1 follows the clump stem, s >= 0 the clump's s-th pattern stem.
    int32_t stemIndex = -1;

    friend bool operator==(const TargetHairClumpIndex&, const TargetHairClumpIndex&) = default;
};

// What a pass learnt about one target hair; the host keeps one per clumped object.
class TargetHairContext {
public:
    void Clear()
    {
        targetHairClumpIndices_.clear();
        clumpStemStrandIndices_.clear();
        patternStemStrandIndices_.clear();
        narrowAssignment_ = NarrowAssignment();
    }
    // Between passes a host may keep the assignment narrowed, each index in as few bytes as the
    // largest of its kind needs; Widen gives the pass back exactly what Narrow took.
    void Narrow();
    void Widen();

    std::vector<TargetHairClumpIndex> targetHairClumpIndices_;
    std::vector<int32_t> clumpStemStrandIndices_;
    std::vector<int32_t> patternStemStrandIndices_;
    uint64_t topologyHash_ = 0;

private:
    // Each index plus one in 1, 2 or 4 bytes: the clump indices of every strand, then the stem indices.
    struct NarrowAssignment {
        size_t count = 0;
        uint8_t clumpBytes = 0;
        uint8_t stemBytes = 0;
        std::vector<uint8_t> bytes;
    };
    NarrowAssignment narrowAssignment_;
};

using GuideTriple = std::array<int32_t, 3>;
// True when an index other than -1 occurs in both.
bool SharesGuide(const GuideTriple& a, const GuideTriple& b);
// Squared distance within (threshold x sqrt(3))^2.
bool RegionValuesMatch(const Vector3& a, const Vector3& b, float threshold);

class Clumper : public Core::ParameterContainer {
public:
    enum ParameterId : int32_t {
        Amount = 0,
        Twist,
        StrandGroupPattern,
        RandomSeed,
        ClumpBarycentricCoordinates,
        ClumpFaceIndices,
        RootBarycentricCoordinates,
        RootFaceIndices,
        RootClosestClumpIndices,
        PerClumpIndices,
        ClumpAmountCurvesKnotCounts,
        ClumpValueCurvesPositions,
        ClumpValueCurvesValues,
        ClumpValueCurvesInterpolations,
        ClumpTwistCurvesKnotCounts,
        ClumpTwistCurvesPositions,
        ClumpTwistCurvesValues,
        ClumpTwistCurvesInterpolations,
        PerClumpAmounts,
        PerClumpTwists,
        ClumpPatternIndices,
        PerClumpPatternIndices,
        FlyawayFraction,
        FlyawayAmount,
        RootBlendingPosition,
        RoundClumps,
        SetClumpSize,
        ClumpSize,
        ClumpCreateMethod,
        ClumpCenterGuideIds,
        AddClumpIndexChannel,
        PreserveStrandLengths,
        AttractToClosestStemPoint,
        MaximumClosestRegionClumpCandidates,
        SetGuideClumpShapes,
        RegionDifferenceThreshold,
        ClumpPatternRotation,
        UseUvSpace,
        UvMappingChannel,
        RespectHairParts,
        ParameterCount
    };

    enum CreateMethod : int32_t {
        CreateRandomly = 0,
        CreateFromStrandGroups = 1,
        CreateFromGuides = 2,
        CreateFromExternalStrands = 3,
    };

    struct PerClumpParameters {
        float amount = 1.0f;
        float twist = 0.0f;
        std::vector<CurveDiagramKnot> amountCurveKnots;
        std::vector<CurveDiagramKnot> twistCurveKnots;
        std::vector<int32_t> patternIndices;
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    Clumper();
    ~Clumper() override;

    // ---- state and parameters ----
    void SetClumpPatterns(Span<IHair* const> patterns, bool& changed);
    void LoadClumpsFromParameters();
    // The stored roots' tables, a value per strand each.
    static constexpr int32_t kStoredRootTables[3] = {RootBarycentricCoordinates, RootFaceIndices, RootClosestClumpIndices};
    // rootTableStored, when given, is called with the id of each stored-root table once all three
    // are set, and the table is emptied after it (the callback copies it out). With loadRoots the
    // roots are let go before that, as by ReleaseRoots.
    void StoreClumpsToParameters(const std::function<void(int32_t)>& rootTableStored = {},
                                 std::function<void(Clumper&)> loadRoots = {});
    // Empties the stored clump tables of the parameters (the clumps themselves stay), once loaded or
    // once a host has copied them into its own storage: at a million roots they are about 20 MB.
    void ClearStoredClumps();
    PerClumpParameters* GetPerClumpParameters(int32_t clumpIndex, bool create);
    const PerClumpParameters* FindPerClumpParameters(int32_t clumpIndex) const;
    // Parameter 10 gives the amount knots, 14 the twist knots; any other id fails a check.
    static std::vector<CurveDiagramKnot>& GetKnotsVector(int32_t parameterId, PerClumpParameters& entry);
    int32_t GetClumpCount() const { return static_cast<int32_t>(clumpRootPositions_.size()); }
    bool HasNoClumps() const { return clumpRootPositions_.empty() && rootPositions_.empty() && !RootsReleased(); }
    void InvalidateClumpStrandData();
    void DeleteAllClumps();
    void SetClumpCenterGuideIds(const std::vector<int32_t>& ids);
    int32_t GetFirstClumpStemIndex(int32_t clumpIndex) const;

    // ---- stored roots a host keeps ----
    // Lets go of the stored roots and the clump of each (20 bytes a root) while a host keeps them
    // in its own storage: a pass whose strands are already assigned does not read them. The first
    // pass that assigns strands again, a creation, a deletion or a store brings them back through
    // load, which puts them into the root tables of the parameters.
    void ReleaseRoots(std::function<void(Clumper&)> load);
    void EnsureRoots();
    bool RootsReleased() const { return releasedRootCount_ > 0; }

    // ---- creation and deletion (selection: strand indices, null for every strand) ----
    void GenerateClumpsRandomly(IHair& hair, int32_t clumpCount, int32_t seed, const std::vector<int32_t>* selection,
                                const TriangleMeshAccessHandle& mesh);
    void GenerateClumpsFromStrandGroups(IHair& hair, const std::vector<int32_t>* selection,
                                        const TriangleMeshAccessHandle& mesh);
    void GenerateClumpsFromGuides(IHair& hair, const IHair& guides, const std::vector<int32_t>* selection,
                                  const TriangleMeshAccessHandle& mesh);
    void GenerateClumpsFromExternalStrands(IHair& hair, const IHair& external, const std::vector<int32_t>* selection,
                                           const TriangleMeshAccessHandle& mesh);
    // Empty deletes every clump.
    void DeleteClumps(const std::vector<int32_t>& clumpIndices);
    void RemoveStrandRoots(const IHair& hair, const std::vector<int32_t>* strandIndices, bool addAsUnclumped);

    // ---- the pass ----
    // Clumps the hair. Returns false, with the reason logged, when the pass failed or could not run
    // (stems not found, strands not assigned); the hair's points are then as they were.
    bool Apply(IHair& hair, const IHair* clumpStrands, TargetHairContext& context);

    // ---- inputs the host sets before each pass (not owned) ----
    TextureMapInput amountMap_;
    TextureMapInput twistMap_;
    TextureMapInput regionMap_;
    StrandChannel amountChannel_;
    StrandChannel twistChannel_;
    StrandChannel regionChannel_;
    const Tavrin::Kavrilon::IFunction<float, float>* amountCurve_ = nullptr;
    const Tavrin::Kavrilon::IFunction<float, float>* twistCurve_ = nullptr;
    const Tavrin::Kavrilon::IFunction<float, float>* clumpSizeCurve_ = nullptr;

    // ---- read access to the state ----
    const std::vector<MeshSurfacePosition>& GetRootPositions() const { return rootPositions_; }
    const std::vector<int32_t>& GetRootClosestClumpIndices() const { return rootClosestClumpIndices_; }
    const std::vector<MeshSurfacePosition>& GetClumpRootPositions() const { return clumpRootPositions_; }
    const std::vector<int32_t>& GetClumpRegionIds() const { return clumpRegionIds_; }
    const std::vector<Geometry::Box<2, float>>& GetClumpFootprints() const { return clumpFootprints_; }
    const std::vector<int32_t>& GetClumpChosenPatterns() const { return clumpChosenPatterns_; }
    const std::vector<MeshSurfacePosition>& GetClumpStemSurfacePositions() const { return clumpStemSurfacePositions_; }
    const std::vector<int32_t>& GetClumpStemCounts() const { return clumpStemCounts_; }
    const std::vector<RoundClumpShape>& GetRoundClumpShapes() const { return roundClumpShapes_; }
    const std::map<uint64_t, PerClumpParameters>& GetAllPerClumpParameters() const { return perClumpParameters_; }
    // The whole per-clump map replaced (undo and redo of per-clump edits).
    void SetAllPerClumpParameters(const std::map<uint64_t, PerClumpParameters>& map) { perClumpParameters_ = map; }

    // Parameter reads by id (single values come from the container).
    std::vector<int32_t> GetIntArray(int32_t id) const;

private:
    struct PassData;
    struct StrandLayout;
    struct StemSample;
    struct StemSampleTable;

    // The root tables of the parameters into the stored roots (clumps they name must exist), the
    // tables emptied.
    void LoadRootsFromParameters();

    // creation helpers
    bool PrepareForClumping(const IHair& hair, const std::vector<int32_t>* selection, int32_t& strandCount);
    void FreeStrandsForClumping(const IHair& hair, const std::vector<int32_t>* selection);
    int32_t AddClump(const IHair& hair, int32_t strandIndex);
    int32_t AddClumpAtNearestStrand(const IHair& hair, const std::vector<int32_t>& candidates, const Vector3& point);
    int32_t AddClumpAtStrandCentroid(const IHair& hair, const std::vector<int32_t>& candidates);
    void UpdateGuideClumpClosestClumpIndices(const IHair& hair, int32_t firstRoot, const TriangleMeshAccessHandle& mesh,
                                             const std::vector<int32_t>* newClumps);
    void RemoveUnreferencedClumps(const std::vector<int32_t>& clumpIndices);
    // The stored roots of a creation request; false when nothing can be created.
    bool BeginCreation(IHair& hair, const std::vector<int32_t>* selection, int32_t& firstRoot,
                       std::vector<int32_t>& candidates);
    // Positions of surface records in the space chosen by "useUvSpace".
    bool ComputeChosenSpacePositions(Span<const MeshSurfacePosition> positions,
                                     const TriangleMeshAccessHandle& mesh, std::vector<Vector3>& out) const;

    // assignment
    bool UpdateTargetStemStrandIndices(const IHair& hair, TargetHairContext& context);
    void ValidateTargetHairRootClumpIndices(const IHair& hair, TargetHairContext& context);
    std::vector<Vector3> GetRootRegionValues(const IHair& hair, const TargetHairContext& context) const;
    std::vector<GuideTriple> GetRootHairPartGuides(const IHair& hair, const TargetHairContext& context) const;
    bool GetTargetStrandPositions(const IHair& hair, std::vector<Vector3>& out) const;

    // patterns
    void EnsureClumpStemSurfaceDependencies(const IHair& hair);
    void UpdateClumpStemSurfaceDependencies(const IHair& hair, int32_t clumpIndex);
    void BuildClumpPatternStemTransforms(const IHair& hair, int32_t clumpIndex, const std::vector<Matrix34>& stemTransforms,
                                         const TargetHairContext& context, PassData& pass) const;
    void UpdateRoundClumpShapes(const IHair& hair, const TargetHairContext& context,
                                const std::vector<std::vector<Matrix34>>& inverseRepresentativeTransforms);

    // the pass
    bool ComputeClumpedPoints(IHair& hair, const IHair* clumpStrands, TargetHairContext& context, PassData& pass);
    // A strand's factors from the amount and twist maps (1 where there is no map to read).
    struct MapFactors {
        float amount = 1.0f;
        float twist = 1.0f;
    };
    MapFactors SampleMaps(int32_t strand, float twist) const;
    // Whether every strand point and stem vertex is small enough that attraction to the closest stem
    // point cannot fail half way (so the pass may write strands as it goes).
    bool AttractionCannotFail(const IHair& hair, const PassData& pass, Span<const int32_t> counts) const;
    void ClumpStrand(const PassData& pass, const HairBase* hairBase, const TargetHairContext& context, int32_t strandIndex,
                     const std::vector<Matrix34>& clumpStemTransforms, const std::vector<Matrix34>& followedTransforms,
                     const std::vector<Matrix34>& inverseRepresentativeTransforms, float amount,
                     const Tavrin::Kavrilon::IFunction<float, float>* amountCurve, float twist, float twistOffset,
                     const Tavrin::Kavrilon::IFunction<float, float>* twistCurve, const MapFactors& maps, Vector3* points,
                     int32_t pointCount, Vector3* scratch, const StemSample* samples) const;
    // The table for a pass that does not attract; empty when it would cost more than it saves.
    void BuildStemSamples(const PassData& pass, Span<const int32_t> counts, StemSampleTable& table) const;
    // True when nothing in the pass can fail once strands are written, so each strand is written
    // as it is done.
    bool CanClumpInPlace(const PassData& pass, const Tavrin::Kavrilon::StrandRecordLayout& layout) const;

    Span<IHair* const> clumpPatterns_;
    std::vector<int32_t> clumpPatternStrandCounts_;
    std::vector<MeshSurfacePosition> rootPositions_;
    std::vector<int32_t> rootClosestClumpIndices_;
    // While the roots are released: how many there were, and where they come back from.
    size_t releasedRootCount_ = 0;
    std::function<void(Clumper&)> loadRoots_;
    std::vector<MeshSurfacePosition> clumpRootPositions_;
    std::vector<int32_t> clumpRegionIds_;
    std::vector<Geometry::Box<2, float>> clumpFootprints_;
    std::vector<int32_t> clumpChosenPatterns_;
    std::vector<MeshSurfacePosition> clumpStemSurfacePositions_;
    std::vector<RoundClumpShape> roundClumpShapes_;
    std::vector<int32_t> clumpStemCounts_;
    std::map<uint64_t, PerClumpParameters> perClumpParameters_;
    // Never filled, so every read is 0: every clump takes the first pattern of its list.
    RandomRealArray clumpRandomTable_;
    Tavrin::Kavrilon::StrandGroupApplicationTester strandGroupTester_;
    // Texture coordinates the amount and twist maps sample during a pass.
    std::vector<Vector3> samplePoints_;
};

// ---- helpers shared by the clump files ----
namespace ClumpDetail {
// Root point (first point, object space) of a strand; false when it cannot be read.
bool GetRootPoint(const IHair& hair, int32_t strandIndex, Vector3& out);
// Per-vertex frames of a strand in object space, Z along the strand, appended to out.
void GetStrandObjectFrames(const IHair& hair, int32_t strandIndex, std::vector<Matrix34>& out);
// The distribution mesh of a hair that has one; an empty handle otherwise.
TriangleMeshAccessHandle GetDistributionMesh(const IHair& hair);
bool IsFaceInsideMesh(const TriangleMeshAccessHandle& mesh, int32_t face);
// The frame at a surface position of the hair's mesh; the identity when the face is not on it.
Matrix34 GetSurfaceFrame(const IHair& hair, const MeshSurfacePosition& position);
// 1 without a channel or when it cannot be read.
float GetChannelValue(const IHair& hair, const StrandChannel& channel, int32_t strandIndex, int32_t vertex);
bool IsChannelSet(const StrandChannel& channel);
void AppendStrandRootSurfacePositions(const IHair& hair, std::vector<MeshSurfacePosition>& out,
                                      const std::vector<int32_t>* strandIndices);
bool ComputeSurfacePositions(Span<const MeshSurfacePosition> positions, const TriangleMeshAccessHandle& mesh,
                             std::vector<Vector3>& out);
bool GetTextureCoordinates(Span<const MeshSurfacePosition> positions, const TriangleMeshAccessHandle& mesh,
                           std::vector<Vector3>& out, int32_t channel);
void GetStrandIndicesOrAll(const IHair& hair, const std::vector<int32_t>* strandIndices, std::vector<int32_t>& out);
void GetUnselectedStrandIndices(const IHair& hair, const std::vector<int32_t>& strandIndices, std::vector<int32_t>& out);
// trunc(second coordinate) x 1,000,000 + face, wrapped in 32 bits.
int32_t GetRegionId(const MeshSurfacePosition& offSurfaceDependency);
// A surface dependency for a root away from the distribution mesh.
bool IsOffSurfaceDependency(const MeshSurfacePosition& position);
}  // namespace ClumpDetail

}  // namespace Tavrin::Plugins::Kavrilon

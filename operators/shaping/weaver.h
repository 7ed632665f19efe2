/*
 * Builds its results in stages that are kept until an input changes: layout edges get pattern
 * counts, the counts size a grid of pattern instances on the usable quads, instances are linked
 * across their sides, and curves followed over those links become paths and then strands. The
 * mapping from texture space to the target surface supplies edge lengths and instance corners on
 * the way. Generating instances pulls in the counts, and those the boundary connections. Since an
 * empty container counts as not built, a change of settings must be followed by the matching Clear
 * method.
 */
#pragma once
// The weaver: lays copies of weave patterns over the four-sided faces of a layout mesh, connects the
// pattern curves of neighbouring copies into continuous paths and turns the paths into strands that
// follow a target mesh through its texture coordinates. It also carries curves drawn in texture space
// onto the target surface.
//
// Entry for a driver: construct, set the inputs (SetTargetMesh, SetMesh, SetPatterns, ...), set
// parameters by index or name, ValidateUvMesh, then GenerateStrands into a cleared hair.

#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/box.h"
#include "geometry/native/polygonmesh.h"
#include "geometry/native/polylinemesh.h"
#include "geometry/native/renderdynamicpolygonmesh.h"
#include "hair/curvediagramdata.h"
#include "hair/hairhelpers.h"
#include "hair/ihairdeprecated.h"
#include "operators/shaping/weavepattern.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Geometry::Vector2;
using Tavrin::Geometry::Vector3;

// The texture layout of a mesh as a flat mesh (texture coordinates as vertices, z = 0). A mesh without
// faces leaves out unchanged; one without valid texture faces gives an empty mesh.
void ConvertTextureLayoutToMesh(const Geometry::PolygonMesh& mesh, Geometry::PolygonMesh& out);

class Weaver : public Core::ParameterContainer {
public:
    // The values from PerFaceDataFaceIndices to PerEdgeDataDivisionCounts are looped over and
    // range tested as one block, in which the lengths are handled as floats and the rest as ints.
    // A parameter added inside the block would be emptied along with them.
    enum Parameter : int32_t {
        CurveSampleCount = 0,
        UvSpaceScale,
        PutIntoTargetSpace,
        UsePatternSmoothing,
        ConnectNearbyBoundaryEdges,
        BoundaryEdgesSampleCount,
        BoundaryEdgesDistanceThreshold,
        PerFaceDataFaceIndices,
        PerFaceDataBoundaryRotations,
        PerFaceDataPatternIndicesOffsets,
        PerFaceDataPatternIndices,
        PerEdgeDataVertexIndices,
        PerEdgeDataDivisionMethods,
        PerEdgeDataDivisionLengths,
        PerEdgeDataDivisionCounts,
    };

    // GetEdgeSettings accepts Automatic to Length by comparing against these two ends, so a new
    // method has to keep inside that range or widen the test; Inherit falls back to the default
    // entry.
    enum DivisionMethod : int32_t {
        DivisionMethod_Inherit = 0,
        // Takes the count of the opposite edge in an adjoining face, or 1 when no count reaches
        // it.
        DivisionMethod_Automatic = 1,
        DivisionMethod_Constant = 2,
        DivisionMethod_Length = 3,
    };

    // Upper limit of a count along one edge, which holds a face to 1000 x 1000 instances.
    static constexpr int32_t MaxEdgePatternCount = 1000;

    struct PerFaceData {
        int32_t boundaryRotation = 0;
        std::vector<int32_t> patternIndices;  // empty: any pattern
        bool operator==(const PerFaceData&) const = default;
    };

    struct PerEdgeData {
        int32_t divisionMethod = DivisionMethod_Inherit;
        float divisionLength = 10.0f;
        // Read by DivisionMethod_Constant, where 0 is allowed and leaves the adjoining quad
        // without a grid.
        int32_t divisionCount = 1;
        bool operator==(const PerEdgeData&) const = default;
    };

    using EdgeKey = std::pair<int32_t, int32_t>;

    // The defaults stand for no triangle; instance corners for which GetWorldSpacePoint fails
    // carry them.
    struct TrianglePosition {
        int32_t triangleIndex = -1;
        float weights[3] = {-1.0f, -1.0f, -1.0f};
    };

    struct UvTriangle {
        Vector2 a, b, c, edge0, edge1;
        float dot00 = 0.0f, dot01 = 0.0f, dot11 = 0.0f, inverseDenominator = 0.0f;
        float scaleA = 0.0f, scaleB = 0.0f, scaleC = 0.0f;
    };

    struct WorldTriangle {
        Vector3 a, b, c, directionA, directionB, directionC;
    };

    // The instance across one side and its side index; instance -1 = none.
    struct InstanceSide {
        int32_t instance = -1;
        // The side of the neighbour that touches back, not the side it is seen from.
        int32_t side = 0;
    };

    struct CurveTrace {
        int32_t path = -1;
        int32_t element = -1;
    };

    // Corner k and the corner after it bound side k, and neighborPatternInstances follows the same
    // side order. Corners and neighbours are filled by GenerateQuadPatternInstances and stay empty
    // when one of the face's edges has a zero count.
    struct PatternInstance {
        WeavePattern* pattern = nullptr;  // not owned
        int32_t faceIndex = -1;
        std::vector<InstanceSide> neighborPatternInstances;
        std::vector<CurveTrace> processedCurves;
        std::vector<TrianglePosition> cornerPositions;
        // Filled just while a face is being built, for the corner scales and for copying to
        // adjacent instances, then released.
        std::vector<Vector2> cornerUvs;
        // Mean length of the two sides that meet at the corner, in layout coordinates.
        std::vector<float> cornerScales;
    };

    // Tells where another open edge lies along the edge that keys the list: the two parameters are
    // the places on the key edge, from 0 to 1, found for the other edge's ends. A start above the
    // end means the two run in opposite directions.
    struct BoundaryEdgeOverlap {
        int32_t otherEdge = -1;
        float startParameter = 0.0f;
        float endParameter = 0.0f;
    };

    struct TracingParameters {
        int32_t patternInstance = -1;
        int32_t curveIndex = -1;
        bool isForward = true;
        int32_t boundaryRotation = -1;
        int32_t joinPath = -1;
        int32_t joinElement = -1;
    };

    static const Core::OperatorDefinition& GetOperatorDefinition();

    Weaver();
    ~Weaver() override;
    // The topologies point into the meshes of this object.
    Weaver(const Weaver&) = delete;
    Weaver& operator=(const Weaver&) = delete;

    // ---- inputs ----
    void SetTargetMesh(const Geometry::PolygonMesh& mesh);
    void SetMesh(const Geometry::PolygonMesh& mesh, bool isReference);
    void SetTargetTransform(const Geometry::Matrix34& transform);
    void SetSourceCurves(const Geometry::PolylineMesh& curves);
    // Keeps the raw pointers, also inside the instances, so the patterns have to outlive their use
    // here.
    void SetPatterns(const std::vector<WeavePattern*>& patterns);
    const Tavrin::Kavrilon::IFunction<float, float>* smoothingCurve_ = nullptr;  // not owned

    // ---- settings ----
    const PerFaceData* FindPerFaceData(int32_t face) const;
    PerFaceData* GetPerFaceData(int32_t face, bool create);
    const PerEdgeData* FindPerEdgeData(const EdgeKey& edge) const;
    PerEdgeData* GetPerEdgeData(const EdgeKey& edge);
    const std::unordered_map<int32_t, PerFaceData>& GetPerFaceDataMap() const { return perFaceData_; }
    const std::unordered_map<EdgeKey, PerEdgeData, Geometry::PairHash>& GetPerEdgeDataMap() const
    {
        return perEdgeData_;
    }
    // Needed after a change to face settings, since existing instances keep the patterns drawn for
    // them earlier.
    void ClearPatternInstances();
    void ClearTracingPaths();
    // Needed after a change to edge settings, together with ClearPatternInstances, because the
    // grids were sized from the counts.
    void ClearPerEdgePatternCounts();
    // Both tables at once, the defaults entries beside them (undo and redo of edits).
    void ReplacePerFaceData(const std::unordered_map<int32_t, PerFaceData>& entries, const PerFaceData& defaults);
    void ReplacePerEdgeData(const std::unordered_map<EdgeKey, PerEdgeData, Geometry::PairHash>& entries,
                            const PerEdgeData& defaults);
    void GetPerFaceDataFromParameters();
    void SetDataToParameters();

    // ---- strands ----
    // Appends the mapped source curves (when not uvSpaceOutput) and the woven strands. False, with
    // the hair as it was, when the build failed.
    bool GenerateStrands(const std::vector<const Tavrin::Kavrilon::IHostCurve*>& curves,
                         const std::vector<Geometry::Matrix34>& transforms, IHair2__deprecated& hair,
                         bool uvSpaceOutput);
    void ValidateTracingPaths();
    // The woven strands as polylines, one per path that has points.
    void BuildStrandCurves(bool uvSpaceOutput, Geometry::PolylineMesh& out);

    // ---- surface mapping ----
    const Geometry::PolygonMesh& ValidateUvMesh();
    // Being const it cannot build the UV mesh, so ValidateUvMesh has to come first.
    bool GetWorldSpacePoint(const Vector2& uv, int32_t& triangleIndex, float weights[3]) const;
    Vector3 GetTrianglePoint(int32_t triangleIndex, const float weights[3], Vector3& direction) const;
    Vector3 GetUvTrianglePoint(int32_t triangleIndex, const float weights[3], Vector3& direction) const;
    bool MapUvPoint(const Vector3& point, Vector3& result, bool wrap, bool divideByScale) const;
    const Geometry::PolylineMesh& GetResultCurves();
    const Geometry::PolygonMesh& GetLayoutMesh() const { return layoutMesh_; }
    int32_t GetGridResolution() const { return gridResolution_; }
    const Geometry::Box<2, float>& GetUvBounds() const { return uvBounds_; }
    bool wrapUvCoordinates_ = true;

    // ---- pattern instances ----
    void ValidatePerEdgePatternCounts();
    void ValidateBoundaryEdgeConnections();
    // False when an end of otherEdge lies farther from edge than the distance threshold, or when a
    // point cannot be mapped. Swapping the edges asks a different question and may give another
    // answer.
    bool GetBoundaryEdgeOverlap(int32_t edge, int32_t otherEdge, float& startParameter, float& endParameter);
    void ValidatePatternInstances();
    void GeneratePatternInstances();
    static bool GetSegmentsIntersection(const Vector2& a0, const Vector2& a1, const Vector2& b0, const Vector2& b1,
                                        Vector2& point, float tolerance);
    const std::vector<PatternInstance>& GetPatternInstances() const { return patternInstances_; }
    // Start of a face's run in GetPatternInstances; the run ends where the next face's begins.
    const std::vector<int32_t>& GetFaceFirstPatternInstances() const { return faceFirstPatternInstances_; }
    const std::vector<int32_t>& GetPerEdgePatternCounts() const { return perEdgePatternCounts_; }
    const std::unordered_map<int32_t, std::vector<BoundaryEdgeOverlap>>& GetBoundaryEdgeConnections() const
    {
        return boundaryEdgeConnections_;
    }
    const std::vector<std::vector<TracingParameters>>& GetTracingPaths() const { return tracingPaths_; }
    const std::vector<int32_t>& GetTracingPathFirstPoints() const { return tracingPathFirstPoints_; }
    int32_t GetTracingPointCount() const { return tracingPointCount_; }

protected:
    void OnValueChanged(int32_t index) override;

private:
    struct EdgeFaceHash {
        // Puts the first number in the upper 32 bits and the second in the lower: (3, 7) becomes 3
        // * 2^32 + 7. The cast to unsigned keeps a negative second number from spreading its sign
        // into the upper half.
        size_t operator()(const std::pair<int32_t, int32_t>& key) const
        {
            return std::hash<int64_t>()((static_cast<int64_t>(key.first) << 32) ^ static_cast<uint32_t>(key.second));
        }
    };

    template <class T>
    T Get(int32_t index) const
    {
        T value{};
        GetValue(index, value);
        return value;
    }

    void MapResultVertexRange(uint32_t begin, uint32_t end);
    void SubdivideTriangleIndicesGrid();
    // Layout coordinates, divided by "uvSpaceScale" for a reference layout.
    Vector2 GetLayoutPoint(int32_t vertex) const;
    int32_t GetFaceInstanceCount(int32_t face) const;
    // Needs the per-edge counts: while they are empty no face passes, as edge indices are tested
    // against their size.
    bool IsUsableQuad(int32_t face);
    const PerEdgeData& GetEdgeSettings(int32_t edge) const;
    void GeneratePatternInstances(int32_t startFace, std::vector<uint8_t>& visited, std::set<int32_t>& openEdges);
    void GenerateQuadPatternInstances(int32_t face, int32_t first);
    void ConnectEdgePatternInstances(int32_t edge, int32_t face, int32_t otherEdge, int32_t otherFace, int32_t first,
                                     int32_t count, bool reverse);
    int32_t GetEdgeFace(int32_t edge) const;
    int32_t GetFaceRotation(int32_t face) const;
    bool HasNeighbourEntries(const PatternInstance& instance) const;
    void ResetProcessedCurves();
    struct SearchCursor {
        int32_t instance = 0;
        bool secondPhase = false;
    };
    bool FindUntracedCurve(SearchCursor& cursor, int32_t& curve);
    int32_t TracePatternInstance(int32_t instance, int32_t curve, bool isForward, int32_t path);
    int32_t AppendPatternCurvePoints(const TracingParameters& element, bool mapToWorld, int32_t previousCount,
                                     std::vector<Vector3>& points, bool skipFirst) const;
    void BuildTracingPathPoints(uint32_t begin, uint32_t end, bool mapToWorld);

    // surface mapping
    const Vector3* vertexSource_ = nullptr;
    Vector3* vertexTarget_ = nullptr;
    std::vector<uint8_t> vertexMapped_;
    std::atomic<bool> allVerticesMapped_{false};
    Geometry::PolygonMesh targetMesh_;
    Geometry::RenderDynamicPolygonMesh targetMeshTopology_;
    Geometry::Matrix34 targetTransform_ = Geometry::Matrix34::Identity();
    Geometry::PolylineMesh sourceCurves_;
    Geometry::PolylineMesh resultCurves_;
    Geometry::RenderDynamicPolygonMesh uvMeshTopology_;
    Geometry::PolygonMesh uvMesh_;
    bool isUvMeshValid_ = false;
    Geometry::RenderDynamicPolygonMesh layoutMeshTopology_;
    Geometry::PolygonMesh layoutMesh_;
    int32_t layoutTopologyHash_ = -1;
    // When set, layout coordinates are taken as scaled by the UV scale and are divided by it
    // before mapping.
    bool isLayoutReferenceMesh_ = false;
    bool isResultValid_ = false;
    Geometry::Box<2, float> uvBounds_;
    std::vector<UvTriangle> uvTriangles_;
    std::vector<WorldTriangle> worldTriangles_;
    std::vector<std::vector<int32_t>> triangleIndicesGrid_;
    int32_t gridResolution_ = 0;
    Vector2 gridCellSize_ = Vector2(0.0f, 0.0f);

    // patterns and instances
    std::vector<WeavePattern*> patterns_;
    std::vector<uint32_t> patternTopologyHashes_;
    std::vector<PatternInstance> patternInstances_;
    std::vector<int32_t> faceFirstPatternInstances_;

    // settings
    std::unordered_map<int32_t, PerFaceData> perFaceData_;
    std::unordered_map<EdgeKey, PerEdgeData, Geometry::PairHash> perEdgeData_;
    PerFaceData defaultPerFaceData_;
    // Automatic and not Inherit, as there is nothing further to fall back to; GetEdgeSettings
    // returns this entry without checking its method.
    PerEdgeData defaultPerEdgeData_{DivisionMethod_Automatic, 10.0f, 1};
    std::vector<int32_t> perEdgePatternCounts_;
    // Keyed by edge and face, since an inner edge has a separate list for the instances on either
    // side of it.
    std::unordered_map<std::pair<int32_t, int32_t>, std::vector<InstanceSide>, EdgeFaceHash> edgePatternInstances_;
    bool isPerFaceDataDirty_ = false;

    // tracing
    std::vector<std::vector<TracingParameters>> tracingPaths_;
    std::vector<int32_t> tracingPathFirstPoints_;
    int32_t tracingPointCount_ = -1;
    std::vector<std::vector<Vector3>> tracingPathPoints_;
    std::vector<std::vector<int32_t>> tracingPathElementOffsets_;
    // Keyed by the edge that drives the connection. An edge lying along it appears as otherEdge
    // and may have no key of its own.
    std::unordered_map<int32_t, std::vector<BoundaryEdgeOverlap>> boundaryEdgeConnections_;
};

}  // namespace Tavrin::Plugins::Kavrilon

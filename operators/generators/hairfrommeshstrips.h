#pragma once
// Hair from mesh strips: every connected strip of quads (a hair card) is found from its boundary, one of
// its boundary sides becomes the root side, the strip is cut into rows from there to the far side, and
// strands run through the rows, optionally pushed off the strip along its normals for volume.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/operatordefinition.h"
#include "core/parametercontainer.h"
#include "geometry/native/matrix.h"
#include "geometry/native/polygonmesh.h"
#include "hair/curvediagramdata.h"
#include "hair/ihair.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;

const Core::OperatorDefinition& GetHairFromMeshStripsDefinition();

class HairFromMeshStripsGenerator : public Core::ParameterContainer {
public:
    enum Parameter : int32_t {
        Parameter_InheritTextureCoordinatesFromStrips = 0,
        Parameter_Distribution,
        Parameter_HairsPerStrip,
        Parameter_Volume,
        Parameter_VolumeNormalBias,
        Parameter_PointsPerStrand,
        Parameter_RandomSeed,
        Parameter_AddStripIdChannel,
    };
    enum DistributionMethod : int32_t { PerVertex = 0, Uniform = 1, Random = 2 };
    enum RotationMode : int32_t {
        Rotate = 0, Flip, FlowDown, FlowUp, FlowLeft, FlowRight, FlowBack, FlowForward,
        UVFlowDown, UVFlowUp, UVFlowLeft, UVFlowRight,
    };

    // A strip mesh: not owned; the id is the host's handle of its node.
    struct StripMesh {
        const Geometry::PolygonMesh* mesh = nullptr;
        uint32_t id = 0;
        Matrix34 meshToWorld = Matrix34::Identity();
    };

    struct StripBoundary {
        int32_t meshIndex = -1;
        uint64_t stripId = 0;
        std::vector<std::vector<int32_t>> sides;
    };

    struct Strip {
        int32_t meshIndex = -1;  // -1: no strands
        std::vector<std::vector<int32_t>> rows;
        std::vector<std::vector<int32_t>> textureRows;
        std::vector<Vector3> centreLine;
        std::vector<Vector3> rootRow;
        int32_t rootSide = -1;
    };

    HairFromMeshStripsGenerator();

    void GenerateHair(IHair& hair, const Matrix34& hairObjectToWorld);
    void Invalidate(bool topologyToo);
    // Remembers each strip's direction and drops the strips: the next generation finds them again
    // with root sides close to those directions.
    void ClearStrips();
    void ClearRememberedDirections() { previousDirections_.clear(); }
    // Compares the input meshes' count and vertex and face counts with the last ones seen (and
    // records them); false without strips.
    bool HasStripMeshTopologyChanged();
    bool IsUpToDate() const { return !strips_.empty() && topologyValid_ && strandsValid_; }
    // Throws std::logic_error for an unknown mode.
    void RotateStripOrientations(bool selectedOnly, int32_t mode);
    void SetUseMaterialIdsAsStrandGroups(bool value) { useMaterialIdsAsStrandGroups = value; }
    void SetHairCountFactor(float value) { hairCountFactor = value; }

    const std::vector<StripBoundary>& GetStripBoundaries() const { return boundaries_; }
    const std::vector<Strip>& GetStrips() const { return strips_; }

    std::vector<StripMesh> stripMeshes;
    std::map<uint64_t, uint32_t> hairCountOverrides;
    std::map<uint64_t, DistributionMethod> distributionMethodOverrides;
    std::map<uint64_t, float> volumeOverrides;
    std::map<uint64_t, uint32_t> strandGroupOverrides;
    std::map<uint64_t, std::vector<Tavrin::Kavrilon::CurveDiagramKnot>> volumeCurveOverrides;
    const Tavrin::Kavrilon::IFunction<float, float>* volumeCurve = nullptr;  // not owned
    bool useMaterialIdsAsStrandGroups = false;
    float hairCountFactor = 1.0f;
    std::vector<int32_t> rootBoundaryIndices;
    bool rootBoundaryIndicesChanged = false;
    std::vector<bool> stripSelection;

private:
    void GenerateHairUnguarded(IHair& hair, const Matrix34& hairObjectToWorld);
    void BuildStrips(const Matrix34& hairObjectToWorld);
    void GenerateStrands(IHair& hair, const Matrix34& hairObjectToWorld);
    void DropStrips();

    std::vector<StripBoundary> boundaries_;
    std::vector<Strip> strips_;
    std::vector<Vector3> previousDirections_;
    size_t snapshotMeshCount_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> snapshotCounts_;
    bool topologyValid_ = false;
    bool strandsValid_ = false;
};

}  // namespace Tavrin::Plugins::Kavrilon

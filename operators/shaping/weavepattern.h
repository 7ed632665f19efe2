#pragma once
// A weave pattern: curves drawn inside one cell of a tiling, normalised into the unit square, with
// the data a weaver needs to lay copies of the cell side by side: where curve ends meet each side in
// every rotation of the cell, the curve points relative to a triangle fan of the cell, and a hash of
// how the curves meet the sides.

#include <array>
#include <cstdint>
#include <vector>

#include "core/parametercontainer.h"
#include "geometry/native/polylinemesh.h"
#include "hair/hairhelpers.h"
#include "hair/ihairdeprecated.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Geometry::Vector2;

// Non-negative remainder.
inline int32_t PositiveModulo(int32_t value, int32_t divisor)
{
    const int32_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// Combines one int32 into a running hash (FNV-1a of the four bytes, golden-ratio mix).
uint64_t CombineHash(uint64_t hash, int32_t value);

class WeavePattern : public Core::ParameterContainer {
public:
    enum Parameter : int32_t { BoundaryCount = 0 };

    // Relative edge in the low 32 bits, index in that edge's list in the high 32 bits; -1 is none.
    struct BoundaryPointId {
        int32_t edge = -1;
        int32_t index = -1;
        bool IsNone() const { return edge < 0 || index < 0; }
        bool operator==(const BoundaryPointId&) const = default;
    };

    struct BoundaryCurvePoint {
        int32_t curveIndex = -1;
        int32_t edgeIndex = -1;
        bool isStart = false;
        float edgeParameter = 0.0f;
        BoundaryPointId otherEnd;
    };

    struct BarycentricCurvePoint {
        int32_t triangleIndex = 0;
        float weights[3] = {0.0f, 0.0f, 0.0f};
        float heightRatio = 0.0f;
    };

    struct BoundaryCurves {
        std::vector<std::vector<BarycentricCurvePoint>> barycentricCurves;
        std::vector<std::vector<BoundaryCurvePoint>> edgePoints;
        std::vector<std::vector<int32_t>> sortedEdgePoints;
        std::vector<std::array<BoundaryPointId, 2>> curveEnds;
    };

    static const Core::ParameterContainerDefinition& GetDefinition();

    WeavePattern();
    ~WeavePattern() override;

    // Samples the host's curves and normalises them into the cell. A width or height that is not
    // positive is refused with a warning and keeps the previous curves.
    bool SetCurves(const std::vector<const Tavrin::Kavrilon::IHostCurve*>& curves,
                   const std::vector<Geometry::Matrix34>& transforms, int32_t sampleCount, float width, float height);
    // Sets the curves already in cell coordinates.
    void SetCellCurves(const Geometry::PolylineMesh& curves);
    void CopyCurvesToHair(IHair2__deprecated& hair) const;
    const Geometry::PolylineMesh& GetCurves() const { return curves_; }

    int32_t GetBoundaryCount() const;
    // False when the cell has fewer than three sides (nothing is built then).
    bool ValidateBoundaryCurves();
    bool ValidateBarycentricCurvePoints(int32_t rotation);
    const BoundaryCurves& GetBarycentricCurvePoints(int32_t rotation);
    const std::vector<std::array<BoundaryPointId, 2>>& GetCurveEnds(int32_t rotation);
    const std::vector<std::vector<BoundaryCurvePoint>>& GetEdgePoints(int32_t rotation);
    // The point at the id, null when the id names none.
    const BoundaryCurvePoint* GetEdgePoint(int32_t rotation, BoundaryPointId id);
    // Null when the side has no points.
    const BoundaryCurvePoint* FindNearestEdgePoint(int32_t rotation, int32_t edge, float parameter);
    // The record of a rotation when its boundary data are built, else null; reads only, for parallel
    // loops that validated the pattern beforehand.
    const BoundaryCurves* FindBoundaryCurves(int32_t rotation) const;
    const std::vector<Vector2>& GetBoundaryPoints();
    uint32_t GetTopologyHash();

private:
    const BoundaryCurves* GetRecord(int32_t rotation);

    Geometry::PolylineMesh curves_;
    std::vector<BoundaryCurves> boundaryCurves_;
    std::vector<Vector2> boundaryPoints_;
    uint32_t topologyHash_ = 0xFFFFFFFFu;
};

}  // namespace Tavrin::Plugins::Kavrilon

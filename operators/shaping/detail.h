#pragma once
// Detail: every strand resampled to a new point count (fixed, from its length or scaled by a
// channel) and smoothed with a least-squares NURBS fit, written into an output hair that carries over
// every other datum of the input. Per-vertex data takes the nearest lower input vertex.

#include <cstdint>
#include <string>
#include <vector>

#include "core/operatordefinition.h"
#include "geometry/native/matrix.h"
#include "hair/ihair.h"
#include "hair/strandgrouppattern.h"
#include "hair/strandhelpers.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;
using Tavrin::Kavrilon::IHair;
using Tavrin::Kavrilon::StrandChannel;

class StrandDetailer {
public:
    static const Core::OperatorDefinition& GetOperatorDefinition();

    void SetHairs(IHair* input, IHair* output)
    {
        inputHair = input;
        outputHair = output;
    }
    void SetPointCount(int32_t count) { pointCount = count; }

    // Builds the output hair from the input. False, with the output untouched, when the settings are
    // unusable (a missing or shared hair, a threshold step that is not positive) or the pass failed.
    bool Apply();
    // The same over the hair's own points, when every strand keeps its point count and place and
    // a fresh output would hold nothing else than the hair does (no per-vertex texture coordinates,
    // which it leaves behind): no second hair is made. False, with the hair untouched, otherwise
    // (Apply makes the output then). A pass that fails on the way is logged and leaves the hair as
    // far as it got, as Apply leaves its output.
    bool ApplyInPlace(IHair& hair);

    // The count for a strand of that shape, between minPointCount and maxPointCount.
    int32_t GetPointCountForLength(const std::vector<Vector3>& points, float spacing) const;

    IHair* inputHair = nullptr;
    IHair* outputHair = nullptr;
    int32_t pointCount = 0;
    StrandChannel pointCountChannel;
    bool sampleByThreshold = false;
    float sampleSize = 0.01f;
    float angleThreshold = 0.1f;
    float smoothing = 0.4f;
    int32_t smoothingPointCount = 10;
    std::string strandGroupPattern;
    Tavrin::Kavrilon::StrandGroupApplicationTester strandGroupTester;
    int32_t algorithmVersion = 2;
    bool sampleByLength = false;
    float distance = 1.0f;
    int32_t minPointCount = 2;
    int32_t maxPointCount = 999;

private:
    struct Resampled;

    bool SettingsUsable() const;
    // The strands' counts in and out; false when the pass failed.
    bool CountPoints(const IHair& input, Resampled& counts) const;
    void ResampleStrandRange(uint32_t first, uint32_t last, const Resampled& counts, const IHair& input,
                             IHair& output) const;
};

// Each returns exactly count points (count >= 2) for a strand of at least one point.
std::vector<Vector3> ResampleAndSmooth(const std::vector<Vector3>& points, int32_t count, int32_t controlPointCount,
                                       float smoothing);
std::vector<Vector3> ResampleAndSmoothLegacy(const std::vector<Vector3>& points, int32_t count, float smoothing);
std::vector<Vector3> ResampleByAngleThreshold(const std::vector<Vector3>& points, int32_t count,
                                              int32_t controlPointCount, float smoothing, float sampleSize,
                                              float angleThreshold);
std::vector<Vector3> ResampleByAngleThresholdLegacy(const std::vector<Vector3>& points, int32_t count,
                                                    int32_t controlPointCount, float sampleSize, float angleThreshold);

// The point at fraction t (clamped to [0, 1]) of the polyline's length; the zero vector when there is
// none.
Vector3 GetPolylinePointAtNormalizedLength(const std::vector<Vector3>& points, float t);

}  // namespace Tavrin::Plugins::Kavrilon

namespace Tavrin::Kavrilon {

std::vector<Geometry::Vector3> GetStrandPointList(const IHair& hair, int32_t strandIndex, IHair::CoordinateSpace space);
// The hair-level usage switches, from source to target.
void CopyHairFlags(IHair& target, const IHair& source);

}  // namespace Tavrin::Kavrilon

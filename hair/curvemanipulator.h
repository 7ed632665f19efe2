#pragma once
// In-place corrections of one strand's points after brushes, deformations or operators moved them:
// restore segment lengths, keep the total length, re-space evenly, smooth. Points are root first;
// weights belong to the points after the root (weight k to point k + 1).

#include <cstdint>
#include <vector>

#include "geometry/native/matrix.h"
#include "nativetools/span.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Vector3;

class CurveManipulator {
public:
    explicit CurveManipulator(Span<Vector3> curvePoints) : curvePoints_(curvePoints) {}

    void Displace(Span<const float> weights, const Vector3& direction, float amount);
    // Pulls points towards the chords of their neighbours. Kinds: 3 only weighted points, 4 only
    // unweighted ones, 5 only where the distance exceeds a fifth of the chord, 6 widening windows.
    void Relax(float strength, int32_t kind, float distance, Span<const float> weights);
    void RestoreSegmentLengths(Span<const Vector3> originalPoints);
    void RestoreSegmentLengthsFrom(Span<const Vector3> originalPoints, int32_t pinnedIndex);
    void ResampleToSegmentLengths(Span<const Vector3> originalPoints);
    void ResampleToSegmentLengthsForward(Span<const Vector3> originalPoints);
    void PreserveTotalLength(Span<const Vector3> originalPoints, bool extendLast);
    // The same with path as scratch room for the curve's points; allocates nothing.
    void PreserveTotalLength(Span<const Vector3> originalPoints, bool extendLast, Vector3* path);
    // 0 restore from the root, 1 from the most weighted point, otherwise resample.
    void ApplyLengthMode(Span<const Vector3> originalPoints, Span<const float> weights, int32_t mode);
    void DistributeEvenly();

private:
    void Resample(Span<const Vector3> originalPoints, bool alwaysLast);

    Span<Vector3> curvePoints_;
};

void MoveStrandPoints(std::vector<Vector3>& points, Span<const float> weights, const Vector3& displacement,
                      bool useWeights, bool preserveLength, int32_t stepCount, float amount, bool keepTotalLength);
void SmoothStrandPoints(std::vector<Vector3>& points, Span<const float> weights, float reach, bool preserveLength,
                        float strength);
void DistributeStrandPointsEvenly(std::vector<Vector3>& points);
void ResampleStrandPointsForward(Span<const Vector3> originalPoints, Span<Vector3> points);
void PreserveTotalLengthOfPoints(Span<const Vector3> originalPoints, Span<Vector3> points, bool extendLast);

}  // namespace Tavrin::Plugins::Kavrilon

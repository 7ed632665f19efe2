/*
 * Corrects the points of one strand in place, reading the lengths to restore from a copy of the
 * points taken before they moved. CurveManipulator works through a span, so the storage behind it
 * must outlive it and must not be resized meanwhile. Its methods leave the root where it is and
 * work outward from it, each new point building on the one already placed. The free functions at
 * the end are the entry points: they copy the original points first if lengths matter, displace or
 * smooth, then run a length correction.
 */
#include "hair/curvemanipulator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// Unit vector from the first point to the second.
Vector3 Direction(const Vector3& from, const Vector3& to) { return Geometry::Normalized(Vector3(to - from)); }

// The point at distance o from p on the line through a towards b.
Vector3 PlaceOnLine(const Vector3& p, const Vector3& a, const Vector3& b, float o, bool last)
{
    const float m = Geometry::Distance(a, b);
    // A segment this short gives no usable direction, so its start point stands in, and the
    // distance o is not kept.
    if (m < 1e-5f)
        return a;
    const Vector3 d = Direction(a, b);
    const Vector3 ap = a - p;
    const float apLength = ap.Length();
    // When p lies on the line, or is a itself, the answer is a plain step of o along it.
    if (m < 1e-10f || Geometry::Cross(ap, Vector3(b - a)).Length() <= 1e-10f * apLength * m)
        return p + d * o;
    // e is where p projects onto the line, measured from a; f is half the chord that a sphere of
    // radius o around p cuts from it. With a at the origin, b at (10, 0, 0), p at (0, 3, 0) and o
    // = 5, e is 0, f is 4 and the result is (4, 0, 0). If the sphere misses the line, max makes f
    // zero and the foot of the perpendicular is used.
    const float e = Geometry::Dot(d, Vector3(p - a));
    const float f = std::sqrt(std::max(0.0f, o * o - apLength * apLength + e * e));
    // The segment start is still farther away than o, so the step heads straight for it.
    if (!last && e >= 0.0f && o < apLength)
        return p + ap * (o / apLength);
    // Of the two crossings the one further along is taken, except when p already projects beyond b
    // on a segment that is not the last.
    const float parameter = (!last && m < e) ? e - f : e + f;
    // Normalizing keeps the step exactly o long even when the sphere does not reach the line.
    return p + Geometry::Normalized(Vector3(ap + d * parameter)) * o;
}

}  // namespace

void CurveManipulator::Displace(Span<const float> weights, const Vector3& direction, float amount)
{
    // The root has no weight and never moves; surplus weights or points are ignored.
    const int32_t count = std::min(curvePoints_.size() - 1, weights.size());
    for (int32_t k = 0; k < count; ++k)
        curvePoints_[k + 1] = curvePoints_[k + 1] + direction * (weights[k] * amount);
}

void CurveManipulator::Relax(float strength, int32_t kind, float distance, Span<const float> weights)
{
    const int32_t count = curvePoints_.size();
    if (count < 3)
        return;
    // Each window runs from e to end and moves only the points between, so the root and the tip
    // stay fixed. Later windows read points that earlier ones have already moved.
    for (int32_t e = 0; e <= count - 3; ++e) {
        int32_t end = e + 2;
        float t = Geometry::Distance(curvePoints_[e], curvePoints_[end]);
        if (kind == 6) {
            // Kind 6 widens the window until its chord is at least distance long or the strand
            // ends.
            while (distance > t && end < count - 1) {
                ++end;
                t = Geometry::Distance(curvePoints_[e], curvePoints_[end]);
            }
        }
        if (t < 1e-5f)
            continue;
        const float width = static_cast<float>(end - e);
        // The pull is a share of the way to the chord: distance 1 over a chord of 4 at strength 1
        // moves a point a quarter of the way.
        const float pull = std::min(1.0f, distance / t) * strength;
        for (int32_t index = e + 1; index < end; ++index) {
            // Only kinds 3 and 4 read the weights, which must then cover every inner point.
            if (kind == 3 && !(weights[index - 1] > 1e-5f))
                continue;
            if (kind == 4 && !(weights[index - 1] <= 1e-5f))
                continue;
            if (kind == 5 && !(distance > 0.2f * t))
                continue;
            // In a window of two segments k is 0.5, the middle of the chord; in one of four the
            // first inner point has k = 0.25.
            const float k = static_cast<float>(index - e) / width;
            const Vector3 target = curvePoints_[e] * (1.0f - k) + curvePoints_[end] * k;
            curvePoints_[index] = curvePoints_[index] + (target - curvePoints_[index]) * pull;
        }
    }
}

void CurveManipulator::RestoreSegmentLengths(Span<const Vector3> originalPoints)
{
    for (int32_t i = 1; i < curvePoints_.size(); ++i) {
        const float length = Geometry::Distance(originalPoints[i], originalPoints[i - 1]);
        // The predecessor is already corrected, so a change near the root carries on to the tip.
        // With original lengths of 1, points at 0, 3 and 4 on a line become 0, 1 and 2.
        curvePoints_[i] = curvePoints_[i - 1] + Direction(curvePoints_[i - 1], curvePoints_[i]) * length;
    }
}

void CurveManipulator::RestoreSegmentLengthsFrom(Span<const Vector3> originalPoints, int32_t pinnedIndex)
{
    const int32_t count = curvePoints_.size();
    // The root cannot be pinned; an index outside the strand is moved to the nearest allowed
    // point.
    const int32_t p = std::max(1, std::min(pinnedIndex, count - 1));
    // First pulls the points between the pinned one and the root into place, working backwards.
    // The forward pass afterwards restores the first segment too, and may still shift the pinned
    // point.
    for (int32_t j = p - 1; j >= 1; --j) {
        const float length = Geometry::Distance(originalPoints[j + 1], originalPoints[j]);
        curvePoints_[j] = curvePoints_[j + 1] + Direction(curvePoints_[j + 1], curvePoints_[j]) * length;
    }
    RestoreSegmentLengths(originalPoints);
}

void CurveManipulator::Resample(Span<const Vector3> originalPoints, bool alwaysLast)
{
    const int32_t count = curvePoints_.size();
    if (count < 2)
        return;
    // The edited shape is copied because the points are overwritten while later ones still have to
    // be placed along it.
    const std::vector<Vector3> path(curvePoints_.begin(), curvePoints_.end());
    int32_t s = 0;
    float pathLength = Geometry::Distance(path[0], path[1]);
    float unedited = 0.0f;
    for (int32_t i = 1; i < count; ++i) {
        const float o = Geometry::Distance(originalPoints[i], originalPoints[i - 1]);
        unedited += o;
        // Moves on to the path segment that holds the original length reached so far, stopping at
        // the last segment when the edited path is shorter.
        while (unedited > pathLength && s < count - 2) {
            ++s;
            pathLength += Geometry::Distance(path[s], path[s + 1]);
        }
        const bool last = alwaysLast || s == count - 2;
        curvePoints_[i] = PlaceOnLine(curvePoints_[i - 1], path[s], path[s + 1], o, last);
    }
}

void CurveManipulator::ResampleToSegmentLengths(Span<const Vector3> originalPoints) { Resample(originalPoints, false); }

void CurveManipulator::ResampleToSegmentLengthsForward(Span<const Vector3> originalPoints)
{
    Resample(originalPoints, true);
}

void CurveManipulator::PreserveTotalLength(Span<const Vector3> originalPoints, bool extendLast)
{
    std::vector<Vector3> path(static_cast<size_t>(std::max(curvePoints_.size(), 0)));
    PreserveTotalLength(originalPoints, extendLast, path.data());
}

// path needs room for all the curve's points and must not overlap them, as it holds the edited
// shape while they are rewritten.
void CurveManipulator::PreserveTotalLength(Span<const Vector3> originalPoints, bool extendLast, Vector3* path)
{
    TAVRIN_CHECK_LOGIC(originalPoints.size() == curvePoints_.size());
    const int32_t count = curvePoints_.size();
    if (count < 2)
        return;
    std::copy(curvePoints_.begin(), curvePoints_.end(), path);
    int32_t j = 1;
    float b = 0.0f;
    float c = 0.0f;
    float n = 0.0f;
    for (int32_t i = 1; i < count; ++i) {
        const float h = c + Geometry::Distance(originalPoints[i], originalPoints[i - 1]);
        // b is the path length before path[j - 1], c the original length up to the previous point
        // and n the length placed so far. Chords cut corners, so n can fall behind c; adding c - n
        // makes up for it at the next point.
        const float target = h + (c - n);
        for (;;) {
            // j is not advanced after a placement, so several points can land on one path segment.
            const float t = Geometry::Distance(path[j], path[j - 1]);
            const float bNext = b + t;
            if (bNext >= target || j == count - 1) {
                // A zero-length path segment has no direction to place along: its end point stands.
                const float u = t > 0.0f ? (bNext - target) / t : 0.0f;
                // u counts back from path[j]. If the path ends before the target, u is negative
                // and the point goes beyond the tip: with the last two path points at 2 and 4 and
                // a target of 5, u is -0.5 and the point lands at 5.
                curvePoints_[i] = path[j] * (1.0f - u) + path[j - 1] * u;
                break;
            }
            b = bNext;
            ++j;
        }
        n += Geometry::Distance(curvePoints_[i], curvePoints_[i - 1]);
        if (extendLast && i == count - 1) {
            const float w = Geometry::Distance(curvePoints_[i], curvePoints_[i - 1]);
            // A last segment of (nearly) no length gives no direction to extend along.
            if (w > 1e-6f) {
                // Makes up the remaining difference in the last segment: with w = 2 and 1 missing,
                // a is 1.5 and the segment becomes 3 long. Too long a strand is shortened the same
                // way.
                const float a = (h - n) / w + 1.0f;
                curvePoints_[i] = curvePoints_[i - 1] * (1.0f - a) + curvePoints_[i] * a;
            }
        }
        c = h;
    }
}

void CurveManipulator::ApplyLengthMode(Span<const Vector3> originalPoints, Span<const float> weights, int32_t mode)
{
    if (mode == 0) {
        RestoreSegmentLengths(originalPoints);
    } else if (mode == 1) {
        // Weight k belongs to point k + 1: weights 0.2, 0.9 and 0.5 pin point 2. The first of
        // equal weights wins, and without weights point 1 is pinned.
        int32_t largest = 0;
        for (int32_t k = 1; k < weights.size(); ++k)
            if (weights[k] > weights[largest])
                largest = k;
        RestoreSegmentLengthsFrom(originalPoints, largest + 1);
    } else {
        ResampleToSegmentLengths(originalPoints);
    }
}

void CurveManipulator::DistributeEvenly()
{
    const int32_t count = curvePoints_.size();
    if (count < 3)
        return;
    const std::vector<Vector3> path(curvePoints_.begin(), curvePoints_.end());
    float total = 0.0f;
    for (int32_t i = 1; i < count; ++i)
        total += Geometry::Distance(path[i], path[i - 1]);
    const float f = total / static_cast<float>(count - 1);
    int32_t s = 0;
    float e = Geometry::Distance(path[1], path[0]);
    float d = e;
    for (int32_t i = 1; i < count; ++i) {
        // d is the path length left in segment s after the last placed point, and e the segment's
        // full length, so e - d is the offset from its start. Points at 0, 1 and 4 give f = 2: the
        // second moves to 2 and the last stays at 4. Spacing is measured along the old path, not
        // across its corners.
        while (d < f && s < count - 2) {
            ++s;
            e = Geometry::Distance(path[s + 1], path[s]);
            d += e;
        }
        d -= f;
        curvePoints_[i] = path[s] + Direction(path[s], path[s + 1]) * (e - d);
    }
}

void MoveStrandPoints(std::vector<Vector3>& points, Span<const float> weights, const Vector3& displacement,
                      bool useWeights, bool preserveLength, int32_t stepCount, float amount, bool keepTotalLength)
{
    // Avoids a division by zero, and guarantees one correction when length is preserved.
    stepCount = std::max(1, stepCount);
    const Vector3 step = displacement * (1.0f / static_cast<float>(stepCount));
    std::vector<Vector3> original;
    if (preserveLength)
        original = points;
    CurveManipulator manipulator(points);
    manipulator.Displace(weights, step, amount);
    if (useWeights && !preserveLength)
        manipulator.Relax(1.0f, 3, step.Length() * amount, weights);
    if (!preserveLength)
        return;
    for (int32_t k = 0; k < stepCount; ++k) {
        // The first step was already applied above, so four steps mean three displacements here
        // and four corrections. Correcting after each small step keeps the points from straying
        // far from their lengths.
        if (k > 0)
            manipulator.Displace(weights, step, amount);
        if (keepTotalLength)
            manipulator.PreserveTotalLength(original, true);
        else
            manipulator.ApplyLengthMode(original, weights, useWeights ? 1 : 0);
    }
}

void SmoothStrandPoints(std::vector<Vector3>& points, Span<const float> weights, float reach, bool preserveLength,
                        float strength)
{
    std::vector<Vector3> original;
    if (preserveLength)
        original = points;
    CurveManipulator manipulator(points);
    // Strength acts twice: 5 gives a factor of 0.5 and five times the reach, while above 10 the
    // factor stays at 1 and only the distance grows.
    manipulator.Relax(std::min(1.0f, strength / 10.0f), 3, reach * strength, weights);
    // Mode 3 is neither 0 nor 1, so the strand is resampled along its smoothed shape.
    if (preserveLength)
        manipulator.ApplyLengthMode(original, weights, 3);
}

void DistributeStrandPointsEvenly(std::vector<Vector3>& points) { CurveManipulator(points).DistributeEvenly(); }

void ResampleStrandPointsForward(Span<const Vector3> originalPoints, Span<Vector3> points)
{
    CurveManipulator(points).ResampleToSegmentLengthsForward(originalPoints);
}

// Allocates scratch room on each call; callers with many strands can use the method that takes
// path.
void PreserveTotalLengthOfPoints(Span<const Vector3> originalPoints, Span<Vector3> points, bool extendLast)
{
    CurveManipulator(points).PreserveTotalLength(originalPoints, extendLast);
}

}  // namespace Tavrin::Plugins::Kavrilon

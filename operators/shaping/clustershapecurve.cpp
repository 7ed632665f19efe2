/*
 * Keeps a list of knots sorted by position along a strand, and pulls the points of other strands
 * towards the shape those knots describe. The editing methods share knots and selectedKnot: an
 * added or moved knot is clamped to 0 to 1 and sorted in, and RenumberKnots then restores the
 * selection and the indices. ApplyToStrand changes no knot; it relies on the sorted order to find
 * the two knots around each point.
 */
#include "operators/shaping/clustershapecurve.h"

#include <algorithm>
#include <cmath>

namespace Tavrin::Plugins::Kavrilon {

namespace {

constexpr float kPickDistance = 0.05f;
constexpr float kPositionShift = 0.01f;

float ClampUnit(float value) { return std::clamp(value, 0.0f, 1.0f); }

}  // namespace

Matrix34 ClusterShapeCurve::MakeKnotTransform(float value)
{
    const float s = std::fabs(value);
    return Matrix34::FromColumns({s, 0.0f, 0.0f}, {0.0f, s, 0.0f}, {0.0f, 0.0f, 1.0f});
}

int32_t ClusterShapeCurve::SelectOrAddKnot(float position, float value, bool add)
{
    selectedKnot = -1;
    const float p = ClampUnit(position);
    for (size_t i = 0; i < knots.size(); ++i)
        if (std::fabs(p - knots[i].position) < kPickDistance) {
            selectedKnot = static_cast<int32_t>(i);
            return selectedKnot;
        }
    if (!add)
        return -1;
    const int32_t index = static_cast<int32_t>(knots.size());
    // The old size is an index no other renumbered knot holds, so RenumberKnots can recognise the
    // new knot after the sort has moved it.
    knots.push_back({MakeKnotTransform(value), p, index});
    selectedKnot = index;
    std::stable_sort(knots.begin(), knots.end(), [](const Knot& a, const Knot& b) { return a.position < b.position; });
    RenumberKnots();
    return selectedKnot;
}

int32_t ClusterShapeCurve::MoveSelectedKnot(float position, float value)
{
    if (selectedKnot < 0 || selectedKnot >= static_cast<int32_t>(knots.size())) {
        selectedKnot = -1;
        return -1;
    }
    Knot& knot = knots[static_cast<size_t>(selectedKnot)];
    knot.position = ClampUnit(position);
    knot.transform = MakeKnotTransform(value);
    // After this sort the reference above names a slot, not the moved knot, so it must not be used
    // any more.
    std::stable_sort(knots.begin(), knots.end(), [](const Knot& a, const Knot& b) { return a.position < b.position; });
    RenumberKnots();
    return selectedKnot;
}

void ClusterShapeCurve::DeleteSelectedKnot()
{
    if (selectedKnot < 0 || selectedKnot >= static_cast<int32_t>(knots.size())) {
        selectedKnot = -1;
        return;
    }
    if (knots.size() <= 1)
        return;
    // The erased knot takes its index with it, so RenumberKnots finds no match and clears the
    // selection to -1.
    knots.erase(knots.begin() + selectedKnot);
    RenumberKnots();
}

void ClusterShapeCurve::RenumberKnots()
{
    // The search must finish before the indices are rewritten, as the old index is the only link
    // between the selection and its knot.
    int32_t selection = -1;
    for (size_t i = 0; i < knots.size(); ++i)
        if (selectedKnot >= 0 && knots[i].index == selectedKnot) {
            selection = static_cast<int32_t>(i);
            break;
        }
    selectedKnot = selection;
    for (size_t i = 0; i < knots.size(); ++i)
        knots[i].index = static_cast<int32_t>(i);
}

bool ClusterShapeCurve::ApplyToStrand(const Matrix34* centerFrames, int32_t centerPointCount,
                                      const Matrix34& centerTransform, Vector3* points, int32_t pointCount,
                                      const Matrix34& strandTransform, int32_t strandIndex,
                                      const TextureMapInput* clusterMap, float factor) const
{
    const int32_t knotCount = static_cast<int32_t>(knots.size());
    if (centerPointCount < 2 || pointCount < 2 || knotCount < 2)
        return false;
    const Matrix34 strandToCenter = Geometry::Inverse(centerTransform) * strandTransform;
    const float d = 1.0f / static_cast<float>(pointCount - 1);
    for (int32_t i = 1; i < pointCount; ++i) {
        // The shift makes f negative for the first points of a dense strand: with 201 points d is
        // 0.005, so point 1 gets -0.005 and is left alone.
        const float f = static_cast<float>(i) * d - kPositionShift;
        if (f < 0.0f)
            continue;
        int32_t j = 0;
        while (j < knotCount && knots[static_cast<size_t>(j)].position < f)
            ++j;
        const int32_t m = std::min(j, knotCount - 1);
        // Rounds to the nearest center vertex. With 5 center points and f = 0.1, 4 * 0.1 + 0.5 =
        // 0.9 truncates to 0, and a point that falls on the root vertex is not moved.
        const int32_t centerVertex = static_cast<int32_t>(static_cast<float>(centerPointCount - 1) * f + 0.5f);
        if (centerVertex == 0)
            continue;
        const float end = knots[static_cast<size_t>(m)].position;
        const float start = m > 0 ? knots[static_cast<size_t>(m - 1)].position : 0.0f;
        // Two knots at one position (or a first knot at 0) leave no span to blend across.
        const float span = end - start;
        // For knots at 0.2 and 0.6, f = 0.3 gives g = 0.1 / 0.4 = 0.25, so a quarter of the second
        // knot's shape is blended in.
        const float g = span != 0.0f ? (f - start) / span : 1.0f;
        // A member longer than its center takes the center vertex at the same fraction.
        const int32_t frameIndex = i < centerPointCount ? i : std::min(centerVertex, centerPointCount - 1);
        const Matrix34 toLocal = Geometry::Inverse(centerFrames[frameIndex]) * strandToCenter;
        const Matrix34 fromLocal = Geometry::Inverse(toLocal);
        // Ahead of the first knot the blend starts from the undeformed point at position 0.
        const Matrix34 previous = m > 0 ? knots[static_cast<size_t>(m - 1)].transform : Matrix34::Identity();
        const Matrix34& current = knots[static_cast<size_t>(m)].transform;
        const Vector3& point = points[i];
        const Vector3 q0 = (fromLocal * (previous * toLocal)) * point;
        const Vector3 q1 = (fromLocal * (current * toLocal)) * point;
        const Vector3 target = q0 * (1.0f - g) + q1 * g;
        const float w = clusterMap != nullptr ? clusterMap->GetValue(strandIndex, f, 1.0f) : 1.0f;
        points[i] = point + (target - point) * w * factor;
    }
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon

/*
 * Keeps a selection of control points, k per strand in flat arrays indexed strand * k + j, and
 * turns it into per-vertex weights that drive strand moves. Initialize sizes the arrays to the
 * hair and calls Update, which writes the weights from the selection and then recomputes positions
 * and influence ends, reading those weights back from the editor. The selection methods change
 * bits alone, so Update has to run after them before a move or the influence ends follow the new
 * selection. MoveStrandPoints uses the editor's weights, while MoveElastic takes its displacements
 * from the kernel and ignores the selection.
 */
#include "brushes/guidecontrolpointsdata.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brushes/guideseditor.h"
#include "hair/curvemanipulator.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

using Space = IHair::CoordinateSpace;
using Tavrin::Kavrilon::GetStrandPointCount;
using Tavrin::Kavrilon::GetStrandToObjectTransform;

// Vertex i of n sits at i / n. Vertices within 1 / n of u get full weight, so a control point
// between vertices still holds its neighbours however small r is; beyond that the weight falls
// along a half cosine to 0 at distance r. With n = 8, u = 0.5 and r = 0.5, vertices 3, 4 and 5 get
// 1, vertex 2 at distance 0.25 gets 0.5, and vertex 1 at 0.375 gets about 0.15.
void AddControlPointFalloff(std::vector<float>& weights, float u, float r)
{
    const int32_t n = static_cast<int32_t>(weights.size());
    const float near = 1.0f / static_cast<float>(n);
    // Starting at 1 leaves the root's weight as it came. An empty list gives n = 0 and the loop
    // does not run.
    for (int32_t i = 1; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float d = std::fabs(t - u);
        // Since d is not negative, d < r holds only for a positive r, so the division by r below
        // does not meet zero.
        float f = 0.0f;
        if (d <= near)
            f = 1.0f;
        else if (d < r)
            f = 0.5f + 0.5f * std::cos(3.1415927f * d / r);
        // Falloffs of neighbouring control points add up where they overlap; the cap holds the sum
        // at full weight.
        weights[static_cast<size_t>(i)] = std::min(weights[static_cast<size_t>(i)] + f, 1.0f);
    }
}

GuideControlPointsData::GuideControlPointsData() { kernel_.SetPinRoot(false); }

// The count is the stride of selection_, so a new count means laying the bits out again: going
// from 2 to 3 on two strands, 0 1 | 1 0 becomes 0 1 0 | 1 0 0. Initialize runs even when the count
// is unchanged, so the call also refreshes weights and positions.
void GuideControlPointsData::SetCountPerStrand(IHair& hair, IGuidesEditor& editor, int count)
{
    // The lower bound of 1 also keeps the count usable as the divisor in index / k and in the
    // control point fractions.
    if (count < 2)
        count = 1;
    if (count != countPerStrand_) {
        const std::vector<bool> previous = selection_;
        // The new count has to be stored before SetSelection runs, because that method derives the
        // number of strands from selection_.size() / countPerStrand_.
        countPerStrand_ = count;
        selection_.resize(static_cast<size_t>(std::max(hair.GetStrandCount(), 0)) * static_cast<size_t>(count), false);
        SetSelection(previous);
    }
    Initialize(hair, editor);
}

// resize keeps existing entries and fills the added tail, so a repeated call on the same hair
// preserves the selection. influenceEnds_ and influenceEndIndices_ hold two entries a strand, the
// root-side end at 2s and the tip-side end at 2s + 1.
void GuideControlPointsData::Initialize(IHair& hair, IGuidesEditor& editor)
{
    const size_t strands = static_cast<size_t>(std::max(hair.GetStrandCount(), 0));
    positions_.resize(strands * static_cast<size_t>(countPerStrand_), Vector3(0.0f));
    selection_.resize(strands * static_cast<size_t>(countPerStrand_), false);
    influenceEnds_.resize(strands * 2, Vector3(0.0f));
    influenceEndIndices_.resize(strands * 2, 0);
    Update(hair, editor);
}

// Stores the settings without touching the weights; the flag and the source map take effect at the
// next Update.
void GuideControlPointsData::SetSoftSelection(bool enabled, int neighborCount, float distance,
                                              const std::map<int32_t, int32_t>& sources)
{
    useSoftSelection_ = enabled;
    softSelectionNeighborCount_ = neighborCount;
    softSelectionDistance_ = distance;
    if (&sources != &softSelectionSources_)
        softSelectionSources_ = sources;
}

// Rewrites the weights of the whole hair and then the positions. The order matters: the position
// pass ends in UpdateInfluenceEnds, which reads the new weights. If the point counts cannot be
// read, the weights have been initialized but the positions stay as they were.
void GuideControlPointsData::Update(IHair& hair, IGuidesEditor& editor)
{
    if (positions_.empty())
        return;
    const size_t controlPointCount = positions_.size();
    const size_t strandCount = static_cast<size_t>(std::max(hair.GetStrandCount(), 0));
    // Hair that gained or lost strands since the arrays were sized fails this check, so Initialize
    // has to run first after such a change.
    TAVRIN_CHECK_LOGIC(controlPointCount == countPerStrand_ * strandCount);
    editor.InitializeVertexWeights();
    std::vector<int32_t> counts(strandCount);
    if (strandCount > 0 && !hair.GetStrandPointCounts(0, static_cast<int32_t>(strandCount), counts.data()))
        return;
    const int32_t k = countPerStrand_;
    // The range is measured in control point spacings: with k = 4 and influenceRange_ = 1 a
    // falloff reaches a quarter of the strand to either side.
    const float r = influenceRange_ / static_cast<float>(k);
    std::vector<float> weights;
    for (size_t i = 0; i < strandCount; ++i) {
        weights.assign(static_cast<size_t>(std::max(counts[i], 0)), 0.0f);
        // Under soft selection a strand can borrow the selection bits of the strand it is mapped
        // to; one without an entry uses its own. A source that is negative or beyond the selection
        // contributes nothing.
        int32_t source = static_cast<int32_t>(i);
        if (useSoftSelection_)
            if (auto it = softSelectionSources_.find(source); it != softSelectionSources_.end())
                source = it->second;
        // Control point j sits at (j + position_) / k, the same fraction
        // UpdateControlPointPosition uses; with k = 2 and position_ = 1 that is 0.5 and 1. Both
        // places have to change together.
        for (int32_t j = 0; j < k; ++j) {
            const size_t bit = static_cast<size_t>(source) * static_cast<size_t>(k) + static_cast<size_t>(j);
            if (source >= 0 && bit < selection_.size() && selection_[bit])
                AddControlPointFalloff(weights, (static_cast<float>(j) + position_) / static_cast<float>(k), r);
        }
        if (!weights.empty())
            editor.SetVertexWeights(static_cast<int>(i), 0, static_cast<int>(weights.size()), weights.data());
    }
    UpdateAllControlPointPositions(hair, editor);
}

// Places the control point by linear interpolation between the two strand points around it, in
// object space. The strand's first control point also refreshes the influence ends, so a pass over
// the indices does that once a strand.
void GuideControlPointsData::UpdateControlPointPosition(int index, IHair& hair, IGuidesEditor& editor)
{
    if (index < 0 || static_cast<size_t>(index) >= positions_.size())
        return;
    const int32_t k = countPerStrand_;
    const int32_t s = index / k;
    const int32_t j = index % k;
    if (s >= hair.GetStrandCount()) {
        TAVRIN_LOG_WARNING("Invalid strand index {} in UpdateControlPointPosition", s);
        return;
    }
    // A strand whose points cannot be read keeps its control point where it was.
    const int32_t n = GetStrandPointCount(hair, s);
    if (n >= 1) {
        std::vector<Vector3> points(static_cast<size_t>(n));
        if (hair.GetStrandPoints(s, 0, n, points.data(), Space::Object)) {
            const int32_t f = n - 1;
            // x is a fractional point index over the n - 1 segments. With n = 6, k = 2, j = 0 and
            // position_ = 1 it is 0.5 * 5 = 2.5, halfway between points 2 and 3.
            const float x = (static_cast<float>(j) + position_) / static_cast<float>(k) * static_cast<float>(f);
            // At the tip x equals f, so g = f and phi = 0, and the zero vector used in place of a
            // next point adds nothing.
            const int32_t g = std::clamp(static_cast<int32_t>(std::floor(x)), 0, f);
            const float phi = x - static_cast<float>(g);
            const Vector3 a = points[static_cast<size_t>(g)];
            const Vector3 b = g < f ? points[static_cast<size_t>(g + 1)] : Vector3(0.0f);
            positions_[static_cast<size_t>(index)] = b * phi + a * (1.0f - phi);
        }
    }
    if (j == 0)
        UpdateInfluenceEnds(s, hair, editor);
}

// Stores the points just outside the weighted stretch: one before the first weighted vertex and
// one after the last, held to the tip. With n = 8 and weights on vertices 3 to 5 the ends are
// points 2 and 6. Without weights both ends are point 0; if the points cannot be read, the old
// ends stay.
void GuideControlPointsData::UpdateInfluenceEnds(int s, IHair& hair, IGuidesEditor& editor)
{
    const size_t e0 = static_cast<size_t>(s) * 2;
    if (e0 + 1 >= influenceEnds_.size())
        return;
    const int32_t n = GetStrandPointCount(hair, s);
    if (n < 1)
        return;
    std::vector<Vector3> points(static_cast<size_t>(n));
    std::vector<float> weights(static_cast<size_t>(n), 0.0f);
    if (!hair.GetStrandPoints(s, 0, n, points.data(), Space::Object))
        return;
    if (!editor.GetVertexWeights(s, 0, n, weights.data()))
        std::fill(weights.begin(), weights.end(), 0.0f);
    int32_t start = 0, end = 0;
    int32_t firstWeighted = -1, lastWeighted = -1;
    // Starting at 1 keeps firstWeighted - 1 from going below 0. The threshold is the smallest
    // normal float, so zero and denormal weights do not count.
    for (int32_t i = 1; i < n; ++i)
        if (weights[static_cast<size_t>(i)] >= std::numeric_limits<float>::min()) {
            if (firstWeighted < 0)
                firstWeighted = i;
            lastWeighted = i;
        }
    if (firstWeighted >= 0) {
        start = firstWeighted - 1;
        end = std::min(lastWeighted + 1, n - 1);
    }
    influenceEnds_[e0] = points[static_cast<size_t>(start)];
    influenceEnds_[e0 + 1] = points[static_cast<size_t>(end)];
    influenceEndIndices_[e0] = start;
    influenceEndIndices_[e0 + 1] = end;
}

void GuideControlPointsData::UpdateAllControlPointPositions(IHair& hair, IGuidesEditor& editor)
{
    for (int i = 0; i < static_cast<int>(positions_.size()); ++i)
        UpdateControlPointPosition(i, hair, editor);
}

Vector3 GuideControlPointsData::GetControlPointPosition(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= positions_.size())
        return Vector3(0.0f);
    return positions_[static_cast<size_t>(index)];
}

// An empty selection gives the origin, which looks the same as a real centre there, so callers
// that care have to test the selection themselves.
Vector3 GuideControlPointsData::GetSelectionCenter() const
{
    Vector3 sum(0.0f);
    int32_t count = 0;
    for (size_t i = 0; i < positions_.size() && i < selection_.size(); ++i)
        if (selection_[i]) {
            sum += positions_[i];
            ++count;
        }
    return count > 0 ? sum / static_cast<float>(count) : Vector3(0.0f);
}

// Root mean square distance from the selected control points to the two influence ends of their
// strands. Two squared distances go in for one control point, hence 2 * m: a single one at
// distances 3 and 4 gives sqrt(25 / 2), about 3.54. An empty selection gives 0.
float GuideControlPointsData::GetSelectionRadius() const
{
    const size_t k = static_cast<size_t>(countPerStrand_);
    const size_t strands = influenceEnds_.size() / 2;
    float sum = 0.0f;
    int32_t m = 0;
    for (size_t s = 0; s < strands; ++s)
        for (size_t a = s * k; a < s * k + k && a < selection_.size() && a < positions_.size(); ++a) {
            if (!selection_[a])
                continue;
            sum += (positions_[a] - influenceEnds_[2 * s]).LengthSquared() +
                   (positions_[a] - influenceEnds_[2 * s + 1]).LengthSquared();
            ++m;
        }
    return m > 0 ? std::sqrt(sum / static_cast<float>(2 * m)) : 0.0f;
}

// The displacement comes in object space and is turned into the strand's own space, where the
// points are read, moved by the free function of the same name and written back. The weights are
// those the editor holds now.
void GuideControlPointsData::MoveStrandPoints(IHair& hair, IGuidesEditor& editor, int s, const Vector3& displacement,
                                              bool preserveLength, int iterations, float weight, bool optimizeGeometry,
                                              bool resample, bool smooth)
{
    const int32_t n = GetStrandPointCount(hair, s);
    if (n < 2)
        return;
    const Matrix34 inverse = Geometry::Inverse(GetStrandToObjectTransform(hair, s));
    const Vector3 d = Geometry::TransformVector(inverse, displacement);
    std::vector<Vector3> points(static_cast<size_t>(n));
    if (!hair.GetStrandPoints(s, 0, n, points.data(), Space::Strand))
        return;
    // The weights start at vertex 1, so weights[0] belongs to points[1] and the root has none.
    // Weights that cannot be read count as 0.
    std::vector<float> weights(static_cast<size_t>(n - 1), 0.0f);
    if (!editor.GetVertexWeights(s, 1, n - 1, weights.data()))
        std::fill(weights.begin(), weights.end(), 0.0f);
    Kavrilon::MoveStrandPoints(points, Span<const float>(weights.data(), n - 1), d, optimizeGeometry, preserveLength,
                               iterations, weight, smooth);
    if (resample)
        DistributeStrandPointsEvenly(points);
    hair.SetStrandPoints(s, 0, n, points.data(), Space::Strand);
}

// Points, center and displacement are all in object space, so nothing is converted. No vertex
// weights are read: how far a point goes is up to the kernel.
void GuideControlPointsData::MoveElastic(IHair& hair, int s, const Vector3& center, const Vector3& displacement,
                                         float amount, bool preserveLength, bool resample)
{
    const int32_t pointCount = GetStrandPointCount(hair, s);
    if (pointCount < 1)
        return;
    std::vector<Vector3> points(static_cast<size_t>(pointCount));
    if (!hair.GetStrandPoints(s, 0, pointCount, points.data(), Space::Object))
        return;
    // RestoreSegmentLengths needs the shape from before the move, and points is overwritten below.
    const std::vector<Vector3> original = points;
    const std::vector<Vector3> displacements =
        kernel_.GetDisplacements(center, displacement, amount, Span<const Vector3>(points.data(), pointCount));
    // A wrong count is reported and the strand left as it is.
    if (!TAVRIN_CHECK(int( displacements.size() ) == pointCount))
        return;
    for (int32_t i = 0; i < pointCount; ++i)
        points[static_cast<size_t>(i)] += displacements[static_cast<size_t>(i)];
    // The original is matched point by point, so lengths have to be restored before the points are
    // spread anew along the strand.
    if (preserveLength && pointCount >= 2)
        CurveManipulator(Span<Vector3>(points.data(), pointCount))
            .RestoreSegmentLengths(Span<const Vector3>(original.data(), pointCount));
    if (resample)
        DistributeStrandPointsEvenly(points);
    hair.SetStrandPoints(s, 0, pointCount, points.data(), Space::Object);
}

// The other selection may have another count per strand; its stride a is inferred from its size,
// so it must cover the same strands: 6 bits over 3 strands give a = 2. Control points beyond the
// smaller stride end up unselected, and fewer bits than strands clear everything.
void GuideControlPointsData::SetSelection(const std::vector<bool>& other)
{
    const size_t k = static_cast<size_t>(countPerStrand_);
    const size_t strands = selection_.size() / k;
    if (strands == 0)
        return;
    const size_t a = other.size() / strands;
    for (size_t i = 0; i < strands; ++i)
        for (size_t j = 0; j < k; ++j) {
            const size_t source = i * a + j;
            selection_[i * k + j] = j < std::min(k, a) && source < other.size() && other[source];
        }
}

// Ignoring indices out of range is something SelectStrands relies on for strands it could not
// find.
void GuideControlPointsData::SelectControlPoint(int index)
{
    if (index >= 0 && static_cast<size_t>(index) < selection_.size())
        selection_[static_cast<size_t>(index)] = true;
}

void GuideControlPointsData::SelectAll() { std::fill(selection_.begin(), selection_.end(), true); }

void GuideControlPointsData::ClearSelection() { std::fill(selection_.begin(), selection_.end(), false); }

// The bits are read with the current count per strand. A strand beyond their end gives an empty
// range and answers false.
bool GuideControlPointsData::HasSelectedControlPoint(int s, const std::vector<bool>& bits) const
{
    if (s < 0)
        return false;
    const size_t k = static_cast<size_t>(countPerStrand_);
    const size_t first = static_cast<size_t>(s) * k;
    for (size_t i = first; i < std::min(first + k, bits.size()); ++i)
        if (bits[i])
            return true;
    return false;
}

// A strand with at least one selected control point is left as it is, so a partial selection is
// not widened. An index of -1 gives s * k + j between -k and -1, which SelectControlPoint ignores.
void GuideControlPointsData::SelectStrands(const std::vector<int32_t>& strandIndices)
{
    const int32_t k = countPerStrand_;
    for (int32_t s : strandIndices)
        if (!HasSelectedControlPoint(s))
            for (int32_t j = 0; j < k; ++j)
                SelectControlPoint(s * k + j);
}

// Adds to the present selection without clearing it. If the ids or their indices cannot be read,
// nothing changes.
void GuideControlPointsData::SelectStrandsOfHairSelection(const IHair& hair)
{
    const int32_t count = hair.GetSelectedStrandIdCount();
    std::vector<int32_t> ids(static_cast<size_t>(std::max(count, 0)));
    if (count > 0 && !hair.GetSelectedStrandIds(0, count, ids.data()))
        return;
    std::vector<int32_t> indices(ids.size(), -1);
    if (!ids.empty() && !Tavrin::Kavrilon::GetStrandIndicesFromIds(hair, ids.data(), count, indices.data()))
        return;
    SelectStrands(indices);
}

}  // namespace Tavrin::Plugins::Kavrilon

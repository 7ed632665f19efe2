/*
 * Hair strands are tied to three guide strands by area weights and then carried along by the
 * guides' movement. Bind computes weights and vertex indices against the reference guides, keeps
 * their transformed points in verticesPrev_, and renumbers both for the current guides when
 * strands have ids. Apply turns the current guide vertices into displacements from verticesPrev_
 * and adds their weighted sums to the hair points. bindings_ is a flat table with
 * bindingsPerVertex_ entries per hair vertex, addressed by vertex number, so Apply needs a
 * successful Bind and the same hair numbering. Root points are neither bound nor moved.
 */
#include "operators/shaping/adoptexternalguides.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/pointcloudtree.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using CoordinateSpace = IHair::CoordinateSpace;

constexpr int32_t kNeighbourCount = 3;
// Marks a reference vertex without a target. A real target lies below a vertex count that is
// itself an int32_t, so it can never equal this value.
constexpr int32_t kUnmapped = std::numeric_limits<int32_t>::max();

// Turns a fraction along the strand into a point index, cut off at the last point: with 10 points,
// 0.5 gives 5, and 1.0 gives 10, which becomes 9. Needs at least one point and a fraction that is
// not negative.
int32_t ControlIndex(int32_t pointCount, float controlPoint)
{
    return std::min(static_cast<int32_t>(static_cast<float>(pointCount) * controlPoint), pointCount - 1);
}

// Fills one first-vertex index and one point count per strand. A hair without strands yields two
// empty arrays and true, so false means that a read failed.
bool ReadLayout(const IHair& hair, std::vector<int32_t>& firsts, std::vector<int32_t>& counts)
{
    const int32_t n = hair.GetStrandCount();
    firsts.assign(static_cast<size_t>(std::max(n, 0)), 0);
    counts.assign(firsts.size(), 0);
    if (n <= 0)
        return true;
    return hair.GetStrandFirstVertexIndices(0, n, firsts.data()) && hair.GetStrandPointCounts(0, n, counts.data());
}

}  // namespace

const Core::OperatorDefinition& AdoptExternalGuides::GetOperatorDefinition()
{
    return GetAdoptExternalGuidesOperatorDefinition();
}

AdoptExternalGuides::AdoptExternalGuides() : Core::ParameterContainer(GetOperatorDefinition()) {}

AdoptExternalGuides::~AdoptExternalGuides() = default;

// Emptying bindings_ is enough to make Apply refuse, even though verticesPrev_ and
// referenceStrandCount_ may still hold data from the last attempt.
void AdoptExternalGuides::ClearBindings()
{
    bindings_.clear();
    bindingsPerVertex_ = 0;
}

// The order matters: mapping rewrites the indices and rest points produced by the first step, and
// is skipped when that step fails.
bool AdoptExternalGuides::Bind(IHair& hair, IHair& referenceGuides, IHair& currentGuides, const Matrix34& transform)
{
    return CreateReferenceBindings(hair, referenceGuides, transform) && MapVerticesToControl(referenceGuides, currentGuides);
}

// The three guides and their weights are found once per hair strand, at its control point, and
// shared by all its points after the root. Only the position along the guides changes from point
// to point.
bool AdoptExternalGuides::CreateReferenceBindings(IHair& hair, IHair& reference, const Matrix34& transform)
{
    float controlPoint = 0.0f;
    GetValue(ControlPoint, controlPoint);
    // A negative fraction would make ControlIndex return an index before the first point.
    controlPoint = std::max(controlPoint, 0.0f);
    const int32_t r = reference.GetStrandCount();
    std::vector<int32_t> firsts, counts;
    const int32_t referenceVertexCount = reference.GetVertexCount();
    // With fewer than three strands the layout is not read at all; the control list stays empty
    // and the count check below reports it.
    if (r >= kNeighbourCount && !ReadLayout(reference, firsts, counts)) {
        ClearBindings();
        return false;
    }
    // Strands without points cannot be controls; they are left out of the search.
    std::vector<Vector3> controls;
    // controlStrands[i] names the guide strand behind controls[i]. Skipped strands leave no gap in
    // the list, so a search result must go through this table: if strand 0 has no points,
    // controls[0] belongs to strand 1.
    std::vector<int32_t> controlStrands;
    if (r >= kNeighbourCount) {
        reference.SetCoordinateSpace(CoordinateSpace::Object);
        // Indexed by reference vertex number, hence sized for the whole reference; vertices of
        // skipped strands stay at zero.
        verticesPrev_.assign(static_cast<size_t>(std::max(referenceVertexCount, 0)), Vector3(0.0f));
        std::vector<Vector3> points;
        for (int32_t g = 0; g < r; ++g) {
            const int32_t m = counts[static_cast<size_t>(g)];
            const int32_t first = firsts[static_cast<size_t>(g)];
            // Added in 64 bits so that a large first index cannot wrap around and pass the range
            // test.
            if (m < 1 || first < 0 || int64_t(first) + m > referenceVertexCount)
                continue;
            points.resize(static_cast<size_t>(m));
            if (!reference.GetStrandPoints(g, 0, m, points.data(), CoordinateSpace::Object))
                continue;
            for (int32_t i = 0; i < m; ++i)
                verticesPrev_[static_cast<size_t>(first + i)] = transform * points[static_cast<size_t>(i)];
            controls.push_back(verticesPrev_[static_cast<size_t>(first + ControlIndex(m, controlPoint))]);
            controlStrands.push_back(g);
        }
    }
    // Counts the usable controls, not the strands, since strands may have been dropped above and
    // the search needs three results.
    if (static_cast<int32_t>(controls.size()) < kNeighbourCount) {
        TAVRIN_LOG_ERROR("Reference strand count is too low, need at least 3 strands to proceed");
        ClearBindings();
        return false;
    }
    referenceStrandCount_ = r;
    const Geometry::PointCloudAdaptor cloud{&controls};
    Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));

    const int32_t hairStrandCount = hair.GetStrandCount();
    const int32_t hairVertexCount = hair.GetVertexCount();
    std::vector<int32_t> hairFirsts, hairCounts;
    if (!ReadLayout(hair, hairFirsts, hairCounts)) {
        ClearBindings();
        return false;
    }
    // Six entries per hair vertex: two neighbouring guide vertices on each of three guides.
    // Entries start with weight 0, so root points and skipped strands remain unbound without
    // further marking.
    std::vector<VertexBinding> bindings(static_cast<size_t>(std::max(hairVertexCount, 0)) * 2 * kNeighbourCount);
    const bool computed = RunGuarded("AdoptExternalGuides", [&] {
        ParallelFor(static_cast<uint32_t>(std::max(hairStrandCount, 0)), [&](uint32_t begin, uint32_t end) {
            for (uint32_t s = begin; s < end; ++s) {
                const int32_t f = hairFirsts[s];
                const int32_t n = hairCounts[s];
                if (n < 2 || f < 0 || int64_t(f) + n > hairVertexCount)
                    continue;
                Vector3 p;
                if (!hair.GetStrandPoints(static_cast<int32_t>(s), ControlIndex(n, controlPoint), 1, &p,
                                          CoordinateSpace::Object))
                    continue;
                uint32_t nearest[kNeighbourCount];
                float distances[kNeighbourCount];
                if (tree.knnSearch(p.data(), kNeighbourCount, nearest, distances) < kNeighbourCount)
                    continue;
                // Each control is weighted by the area of the triangle that the point forms with
                // the other two controls. A point lying on control 0 makes the other two areas
                // zero, so control 0 gets the full weight. The areas are unsigned, so weights stay
                // non-negative even for a point outside the triangle.
                float weights[kNeighbourCount];
                float sum = 0.0f;
                for (int32_t k = 0; k < kNeighbourCount; ++k) {
                    const Vector3& a = controls[nearest[(k + 1) % kNeighbourCount]];
                    const Vector3& b = controls[nearest[(k + 2) % kNeighbourCount]];
                    weights[k] = 0.5f * Geometry::Cross(a - p, b - p).Length();
                    sum += weights[k];
                }
                // The point on a control point's line with the other two, or on all three: no
                // triangle to weigh by, so the three strands count alike.
                const bool degenerate = !(sum >= std::numeric_limits<float>::min()) || !std::isfinite(sum);
                // After this the weights add up to 1. The comparison above is negated so that a
                // NaN sum also ends in the equal split.
                for (int32_t k = 0; k < kNeighbourCount; ++k)
                    weights[k] = degenerate ? 1.0f / kNeighbourCount : weights[k] / sum;
                for (int32_t j = 1; j < n; ++j) {
                    VertexBinding* entries = bindings.data() + static_cast<size_t>(f + j) * 2 * kNeighbourCount;
                    for (int32_t k = 0; k < kNeighbourCount; ++k) {
                        const int32_t g = controlStrands[nearest[k]];
                        const int32_t gf = firsts[static_cast<size_t>(g)];
                        const int32_t gm = counts[static_cast<size_t>(g)];
                        // Same fraction of the length on the guide, measured in points. For j = 3
                        // of 9 hair points and a guide of 5 points, t = 4 * 3/8 = 1.5, so guide
                        // points 1 and 2 each take half of this guide's weight.
                        const float t = static_cast<float>(gm - 1) * (static_cast<float>(j) / static_cast<float>(n - 1));
                        const int32_t i0 = static_cast<int32_t>(std::floor(t));
                        const float fraction = j == n - 1 ? 0.0f : t - static_cast<float>(i0);
                        entries[2 * k] = {weights[k] * (static_cast<float>(i0 + 1) - t), gf + i0};
                        // At the tip this index is one past the guide's last point, with weight 0.
                        // Readers of the table must therefore test the weight before using the
                        // index.
                        entries[2 * k + 1] = {weights[k] * fraction, gf + i0 + 1};
                    }
                }
            }
        });
        return true;
    });
    if (!computed) {
        ClearBindings();
        return false;
    }
    // The finished table is stored only after the whole pass has succeeded; a failed pass clears
    // the bindings instead.
    bindings_ = std::move(bindings);
    bindingsPerVertex_ = 2 * kNeighbourCount;
    return true;
}

// Moves bindings_ and verticesPrev_ from reference vertex numbers to current ones by pairing
// strands, either by id or by nearest root.
bool AdoptExternalGuides::MapVerticesToControl(IHair& reference, IHair& current)
{
    // A mapping that fails leaves no bindings: reference numbering would address the wrong vertices.
    auto fail = [this] {
        ClearBindings();
        return false;
    };
    if (reference.HasStrandIds() != current.HasStrandIds())
        return fail();
    // Without ids on either side the reference numbering is kept as it is, and the distance option
    // is not consulted.
    if (!current.HasStrandIds())
        return true;
    const int32_t vertexCount = reference.GetVertexCount();
    if (vertexCount != current.GetVertexCount())
        return fail();
    const int32_t n = reference.GetStrandCount();
    const int32_t currentCount = current.GetStrandCount();
    // The root positions are read below without a space argument, unlike the point reads, so both
    // hairs are switched to object space first.
    reference.SetCoordinateSpace(CoordinateSpace::Object);
    current.SetCoordinateSpace(CoordinateSpace::Object);

    // Holds the current strand index for each reference strand. The initial -1 is rejected by the
    // range check below.
    std::vector<int32_t> paired(static_cast<size_t>(std::max(n, 0)), -1);
    bool matchByDistance = false;
    GetValue(MatchControlStrandsByDistance, matchByDistance);
    if (n > 0 && !matchByDistance) {
        std::vector<int32_t> ids(paired.size());
        if (!Tavrin::Kavrilon::GetStrandIdsOrIndices(reference, 0, n, ids.data()) ||
            !current.GetStrandIndices(ids.data(), n, paired.data()))
            return fail();
    } else if (n > 0) {
        if (currentCount <= 0)
            return fail();
        std::vector<Vector3> referenceRoots(paired.size()), currentRoots(static_cast<size_t>(currentCount));
        if (!reference.GetStrandData(IHair::StrandDataKind::RootPositions, 0, n, referenceRoots.data()) ||
            !current.GetStrandData(IHair::StrandDataKind::RootPositions, 0, currentCount, currentRoots.data()))
            return fail();
        const Geometry::PointCloudAdaptor cloud{&currentRoots};
        Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        // Each reference strand takes the current strand whose root is nearest to its own.
        for (size_t r = 0; r < paired.size(); ++r) {
            uint32_t nearest = 0;
            float distance = 0.0f;
            if (tree.knnSearch(referenceRoots[r].data(), 1, &nearest, &distance) == 0)
                return fail();
            paired[r] = static_cast<int32_t>(nearest);
        }
    }

    std::vector<int32_t> referenceFirsts, referenceCounts, currentFirsts, currentCounts;
    if (!ReadLayout(reference, referenceFirsts, referenceCounts) || !ReadLayout(current, currentFirsts, currentCounts))
        return fail();
    // Maps reference vertex to current vertex. A reference strand of 4 points starting at 0,
    // paired with a current strand starting at 8, sends 0..3 to 8..11.
    std::vector<int32_t> map(static_cast<size_t>(std::max(vertexCount, 0)), kUnmapped);
    for (size_t r = 0; r < paired.size(); ++r) {
        const int32_t c = paired[r];
        if (c < 0 || c >= currentCount)
            return fail();
        // The point count of the paired strand, wherever the current guides keep it.
        const int32_t m = referenceCounts[r];
        if (m != currentCounts[static_cast<size_t>(c)])
            return fail();
        const int32_t from = referenceFirsts[r];
        const int32_t to = currentFirsts[static_cast<size_t>(c)];
        if (m < 0 || from < 0 || to < 0 || int64_t(from) + m > vertexCount || int64_t(to) + m > vertexCount)
            return fail();
        for (int32_t k = 0; k < m; ++k)
            map[static_cast<size_t>(from + k)] = to + k;
    }
    // Checks all weighted entries before any index is rewritten. Entries of weight 0 are passed
    // over because their index may lie beyond the guide or even beyond the last vertex.
    for (const VertexBinding& binding : bindings_)
        if (binding.weight != 0.0f &&
            (binding.vertexIndex < 0 || binding.vertexIndex >= vertexCount ||
             map[static_cast<size_t>(binding.vertexIndex)] == kUnmapped))
            return fail();
    if (!TAVRIN_CHECK(int( verticesPrev_.size() ) == vertexCount))
        return fail();
    for (VertexBinding& binding : bindings_)
        if (binding.weight != 0.0f)
            binding.vertexIndex = map[static_cast<size_t>(binding.vertexIndex)];
    // The rest points must follow the same map as the indices, since Apply subtracts
    // verticesPrev_[v] from current vertex v. A second buffer is used because moving in place
    // would overwrite points not yet copied.
    std::vector<Vector3> moved(verticesPrev_.size(), Vector3(0.0f));
    for (size_t i = 0; i < verticesPrev_.size(); ++i)
        if (map[i] != kUnmapped)
            moved[static_cast<size_t>(map[i])] = verticesPrev_[i];
    verticesPrev_ = std::move(moved);
    return true;
}

bool AdoptExternalGuides::Apply(IHair& hair, IHair& current, const Matrix34& transform)
{
    const int32_t controlVertexCount = current.GetVertexCount();
    // Bindings and rest points are addressed by vertex number, so changed counts would pair
    // unrelated vertices.
    if (static_cast<int64_t>(verticesPrev_.size()) != controlVertexCount ||
        referenceStrandCount_ != current.GetStrandCount())
        return false;
    if (bindings_.empty()) {
        TAVRIN_LOG_ERROR("Cannot apply operator, there are no bindings");
        return false;
    }
    hair.ValidateStrandTransformations(true);
    // The group is a number; 0 stands for every strand.
    int32_t group = 0;
    GetValue(StrandGroup, group);
    const std::string narrowPattern = group != 0 ? std::to_string(group) : std::string();
    strandGroupTester.SetHair(hair);
    strandGroupTester.SetAllowedGroupSet(narrowPattern.c_str());
    hair.SetCoordinateSpace(CoordinateSpace::Object);
    current.SetCoordinateSpace(CoordinateSpace::Object);

    // First receives the current guide points, then is overwritten in place with their
    // displacements. The rest points carry the transform given at binding, so a different
    // transform here also shows up as movement.
    std::vector<Vector3> displacements(verticesPrev_.size(), Vector3(0.0f));
    if (controlVertexCount > 0) {
        if (!current.GetVertices(0, controlVertexCount, displacements.data(), CoordinateSpace::Object))
            return false;
        for (size_t v = 0; v < displacements.size(); ++v)
            displacements[v] = transform * displacements[v] - verticesPrev_[v];
    }
    float amount = 1.0f;
    GetValue(Amount, amount);
    const int32_t strandCount = hair.GetStrandCount();
    const int32_t vertexCount = hair.GetVertexCount();
    std::vector<int32_t> firsts, counts;
    if (!ReadLayout(hair, firsts, counts))
        return false;
    std::vector<Vector3> output(static_cast<size_t>(std::max(vertexCount, 0)));
    // Bytes instead of vector<bool>, whose packed bits would make neighbouring strands write to
    // the same memory from different threads.
    std::vector<uint8_t> written(firsts.size(), 0);
    const size_t perVertex = static_cast<size_t>(bindingsPerVertex_);
    const bool computed = RunGuarded("AdoptExternalGuides", [&] {
        ParallelFor(static_cast<uint32_t>(std::max(strandCount, 0)), [&](uint32_t begin, uint32_t end) {
            for (uint32_t s = begin; s < end; ++s) {
                const int32_t f = firsts[s];
                const int32_t n = counts[s];
                if (n < 2 || f < 0 || int64_t(f) + n > vertexCount ||
                    !strandGroupTester.IsOperatorApplicableToStrand(static_cast<int32_t>(s)))
                    continue;
                Vector3* points = output.data() + f;
                // Reads from point 1 on, which leaves the root's slot in the buffer unset; the
                // write at the end starts at point 1 as well.
                if (!hair.GetStrandPoints(static_cast<int32_t>(s), 1, n - 1, points + 1, CoordinateSpace::Object))
                    continue;
                for (int32_t j = 1; j < n; ++j) {
                    const size_t at = static_cast<size_t>(f + j) * perVertex;
                    Vector3 offset(0.0f);
                    // Vertices beyond the bound table find no entries and keep their place. With
                    // all bound guide vertices displaced by (0, 2, 0) and weights adding up to 1,
                    // the offset is (0, 2, 0), and an amount of 0.5 moves the point up by 1.
                    for (size_t e = at; e < at + perVertex && e < bindings_.size(); ++e) {
                        const VertexBinding& binding = bindings_[e];
                        if (binding.weight != 0.0f && binding.vertexIndex >= 0 &&
                            static_cast<size_t>(binding.vertexIndex) < displacements.size())
                            offset += displacements[static_cast<size_t>(binding.vertexIndex)] * binding.weight;
                    }
                    if (!(offset == Vector3(0.0f)))
                        points[j] += offset * amount;
                }
                written[s] = 1;
            }
        });
        return true;
    });
    if (!computed)
        return false;
    // The hair is changed only here, after the pass is complete. Strands that were skipped or
    // could not be read have no flag and are not written.
    for (size_t s = 0; s < written.size(); ++s)
        if (written[s] != 0)
            hair.SetStrandPoints(static_cast<int32_t>(s), 1, counts[s] - 1, output.data() + firsts[s] + 1,
                                 CoordinateSpace::Object);
    hair.InvalidateStrandTransformsAndBoundingBox();
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon

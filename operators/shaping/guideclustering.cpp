/*
 * Computes new strand points in a scratch buffer and writes them to the hair only once the whole
 * computation has succeeded. Apply checks the inputs, hands root texture coordinates to the maps,
 * refreshes transforms and random numbers, then lets workers run ClusterStrandRange over disjoint
 * strand ranges. Each strand is read in its own strand space, compared with its guide in object
 * space and stored back in strand space. Hair, guides, maps, curves and channels must be set
 * before Apply, which prepares the remaining shared state that the workers then only read.
 */
#include "operators/shaping/guideclustering.h"

#include <algorithm>
#include <cmath>

#include "core/definitions/operatordefinitions.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using CoordinateSpace = IHair::CoordinateSpace;
using Geometry::Matrix33;
using Geometry::Matrix34;

// Twist amounts from -0.001 to 0.001 count as no twist, which skips the matrix work for each
// point.
constexpr float kTwistThreshold = 0.001f;
// Lower than kTwistThreshold, so the guides' vertex frames have been updated whenever the twist
// branch reads them.
constexpr float kFrameThreshold = 1e-5f;

}  // namespace

const Core::OperatorDefinition& GuideClusterer::GetOperatorDefinition() { return GetGuideClusterOperatorDefinition(); }

// Looks parameters up by name, so the container's index order does not matter. Maps, curves,
// channels and the two hair pointers do not pass through here and have to be set separately.
void GuideClusterer::CopyParameters(const Core::IParameterContainer& parameters)
{
    const std::pair<const char*, float*> floats[] = {{"clusterAmount", &clusterAmount},
                                                     {"twistAmount", &twistAmount},
                                                     {"wispAmount", &wispAmount},
                                                     {"wispOffset", &wispOffset}};
    for (const auto& [name, value] : floats) {
        const int32_t index = parameters.GetParameterIndex(name);
        if (index >= 0)
            parameters.GetValue(index, *value);
    }
    const int32_t wispsIndex = parameters.GetParameterIndex("isUsingWisps");
    if (wispsIndex >= 0)
        parameters.GetValue(wispsIndex, isUsingWisps);
    const int32_t groupIndex = parameters.GetParameterIndex("strandGroup");
    if (groupIndex >= 0)
        parameters.GetValue(groupIndex, strandGroup);
}

// The order of the checks decides the result for empty input: hair without guide dependencies
// fails even with no strands, while dependent hair with no strands succeeds before the guides are
// looked at.
bool GuideClusterer::Apply()
{
    if (!TAVRIN_CHECK(hair != nullptr))
        return false;
    if (!hair->HasGuideDependency()) {
        TAVRIN_LOG_WARNING("Cannot apply guide clustering without guide dependency info. Make sure you apply this "
                           "operator to hair, not guides.");
        return false;
    }
    const int32_t n = hair->GetStrandCount();
    if (n <= 0)
        return true;
    if (!TAVRIN_CHECK(guideHair_ != nullptr))
        return false;

    // Zeros are filled in first because the vector is a member and could still hold coordinates
    // from an earlier evaluation.
    rootCoordinates.assign(static_cast<size_t>(n), Vector3(0.0f));
    GetStrandTextureCoordinates(*hair, rootCoordinates.data(), 0, 0, -1);
    // Derived afresh on each call, so a value the host puts in twistEnabled has no effect.
    twistEnabled = twistAmount > kTwistThreshold || twistAmount < -kTwistThreshold;
    if (isUsingWisps)
        wispSizeMap.SetSamplePoints(rootCoordinates);
    if (twistEnabled)
        twistMap.SetSamplePoints(rootCoordinates);
    clusterMap.SetSamplePoints(rootCoordinates);
    if (std::fabs(twistAmount) > kFrameThreshold)
        guideHair_->UpdateVertexTransforms();
    // The key is built from constants and the strand count alone, so evaluations of hair with the
    // same number of strands start from the same key.
    randomValues.Reset(RandomKey(3, 5, 0, static_cast<uint32_t>(n)), n, 2);
    // Both sets of strand transforms are brought up to date here, before several workers read them
    // at once.
    guideHair_->UpdateStrandTransformationsIfNeeded();
    hair->UpdateStrandTransformationsIfNeeded();
    groupTester.SetHair(*hair);
    groupTester.SetAllowedGroup(strandGroup);

    // Points are laid out like the hair's own vertices, so a strand's block starts at its first
    // vertex index. A first vertex of -1 means the strand was skipped and must not be written
    // back.
    Output output;
    output.points.resize(static_cast<size_t>(std::max(hair->GetVertexCount(), 0)));
    output.firstVertices.assign(static_cast<size_t>(n), -1);
    output.counts.assign(static_cast<size_t>(n), 0);
    const bool computed = RunGuarded("GuideCluster", [&] {
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t first, uint32_t end) { ClusterStrandRange(first, end, output); });
        return true;
    });
    // Writing waits until all strands are computed; a failure halfway therefore cannot leave some
    // strands clustered and others not.
    if (computed) {
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t first, uint32_t end) {
            for (uint32_t s = first; s < end; ++s)
                if (output.firstVertices[s] >= 0)
                    hair->SetStrandPoints(static_cast<int32_t>(s), 0, output.counts[s],
                                          output.points.data() + output.firstVertices[s], CoordinateSpace::Strand);
        });
    }
    hair->InvalidateCachedGeometry();
    clusterMap.Clear();
    wispSizeMap.Clear();
    twistMap.Clear();
    return computed;
}

// Handles strands first up to but not including end. Each call writes only the output entries of
// its own strands, so ranges can run side by side without a lock. A strand that fails a check is
// skipped and keeps its -1 marker.
void GuideClusterer::ClusterStrandRange(uint32_t first, uint32_t end, Output& output) const
{
    const HairBase& guides = *guideHair_;
    const int32_t guideCount = guides.GetStrandCount();
    const int32_t vertexCount = hair->GetVertexCount();
    std::vector<Vector3> guidePoints;
    for (uint32_t u = first; u < end; ++u) {
        const int32_t i = static_cast<int32_t>(u);
        if (!groupTester.IsOperatorApplicableToStrand(i))
            continue;
        Tavrin::Kavrilon::GuideDependency dependency;
        if (!hair->GetGuideDependencies(i, 1, &dependency))
            continue;
        int32_t g = dependency.guideIndex[0];
        // When the guides carry ids, the dependency holds an id that has to be translated into a
        // strand index. A failed lookup skips the strand.
        if (guides.HasStrandIds()) {
            const int32_t id = g;
            if (!guides.GetStrandIndices(&id, 1, &g))
                continue;
        }
        if (g < 0 || g >= guideCount)
            continue;
        const Matrix34 ti = Tavrin::Kavrilon::GetStrandToObjectTransform(*hair, i);
        const Matrix34 tg = Tavrin::Kavrilon::GetStrandToObjectTransform(guides, g);
        const Matrix34 tiInverse = Geometry::Inverse(ti);
        const Matrix33 tiInverseRotation(tiInverse);
        int32_t k = 0, l = 0, firstVertex = 0, guideFirstVertex = 0;
        // At least two hair points are needed because the step below divides by k - 1. The sum is
        // taken in 64 bits so that it cannot overflow before the comparison with the buffer size.
        if (!hair->GetStrandPointCounts(i, 1, &k) || !guides.GetStrandPointCounts(g, 1, &l) ||
            !hair->GetStrandFirstVertexIndices(i, 1, &firstVertex) || k < 2 || l < 1 || firstVertex < 0 ||
            int64_t(firstVertex) + k > vertexCount)
            continue;
        Vector3* p = output.points.data() + firstVertex;
        guidePoints.resize(static_cast<size_t>(l));
        if (!hair->GetStrandPoints(i, 0, k, p, CoordinateSpace::Strand) ||
            !guides.GetStrandPoints(g, 0, l, guidePoints.data(), CoordinateSpace::Strand))
            continue;
        if (twistEnabled)
            guides.GetStrandFirstVertexIndices(g, 1, &guideFirstVertex);
        const float d = 1.0f / static_cast<float>(k - 1);
        Matrix34 a = Matrix34::Identity(), b = Matrix34::Identity();
        // These carry points from the hair's strand space to the guide's and back. Their product a
        // * b is the identity, so a turn by angle zero leaves a point where it was.
        if (twistEnabled) {
            a = tiInverse * tg;
            b = Geometry::Inverse(tg) * ti;
        }
        float w = wispAmount;
        if (isUsingWisps && wispSizeMap.HasMap())
            w *= wispSizeMap.GetValue(i, 0.0f, 1.0f);
        // One draw drives both effects: a larger r adds twist and narrows the wisp. With r = 0.25
        // and wispOffset = 0.1 the radius is 0.075, which a wispAmount of 10 scales to a distance
        // of 0.75 from the guide.
        const float r = randomValues.GetNumber(i, 1);
        const float twistOffset = r * twistAmount;
        const float wispRadius = (1.0f - r) * wispOffset;
        for (int32_t h = 0; h < k; ++h) {
            // Points are matched by relative index, not by length. With k = 5 and l = 3, point h =
            // 3 has t = 0.75 and s = 1.5, halfway between guide vertices 1 and 2. The clamp keeps
            // the last point on vertex l - 1 if rounding pushes s too high.
            const float t = static_cast<float>(h) * d;
            const float s = static_cast<float>(l - 1) * t;
            const int32_t vertex = std::clamp(static_cast<int32_t>(std::floor(s)), 0, l - 1);
            Vector3 guidePoint = guidePoints[static_cast<size_t>(vertex)];
            if (vertex != l - 1) {
                const float fraction = s - static_cast<float>(vertex);
                guidePoint = guidePoints[static_cast<size_t>(vertex)] * (1.0f - fraction) +
                             guidePoints[static_cast<size_t>(vertex + 1)] * fraction;
            }
            const Vector3 pointObject = ti * p[h];
            const Vector3 q = tg * guidePoint;
            float channelValue = 0.0f;
            Vector3 v;
            if (isUsingWisps) {
                float wisp = w;
                if (Tavrin::Kavrilon::GetStrandChannelValue(wispSizeChannel, guides, g, vertex, channelValue))
                    wisp *= channelValue;
                v = Geometry::Normalized(pointObject - q) * wisp;
            } else {
                v = q - pointObject;
            }
            // The curve is inverted: a value of 1 stops the pull and 0 gives it full strength, as
            // does having no curve.
            const float c = clusterCurve != nullptr ? clusterCurve->Evaluate(t) : 0.0f;
            float amount = (1.0f - c) * clusterMap.GetValue(i, t, 1.0f) * clusterAmount;
            if (Tavrin::Kavrilon::GetStrandChannelValue(clusterChannel, guides, g, vertex, channelValue))
                amount *= channelValue;
            if (isUsingWisps) {
                // The wisp case is a blend between the old point and the target, so the weight is
                // held to 0 through 1. The plain case below has no such limit, and an amount above
                // 1 carries the point past the guide.
                amount = std::clamp(amount, 0.0f, 1.0f);
                const Vector3 target = tiInverse * (q + v * wispRadius);
                p[h] = p[h] * (1.0f - amount) + target * amount;
            } else {
                // v is a difference between two points, so only the rotation part applies; the
                // full inverse would add the strand's translation as well.
                p[h] = p[h] + (tiInverseRotation * v) * amount;
            }
            if (twistEnabled) {
                // The twist acts on the point already pulled above. With twistAmount = 2, r = 0.5
                // and no map, curve or channel, the angle is 1 at the root and grows to 3 at the
                // tip.
                const float tw = twistAmount * (twistMap.HasMap() ? twistMap.GetValue(i, t, 1.0f) : 1.0f);
                const float ct = twistCurve != nullptr ? twistCurve->Evaluate(t) : 0.0f;
                float bend = (1.0f - ct) * tw;
                if (Tavrin::Kavrilon::GetStrandChannelValue(twistChannel, guides, g, vertex, channelValue))
                    bend *= channelValue;
                const float angle = bend * t + twistOffset;
                const Matrix34& frame = guides.GetVertexToObjectTransform(guideFirstVertex + vertex);
                const Matrix34 turn = a * (frame * (Matrix34::RotationZ(angle) * (Geometry::Inverse(frame) * b)));
                p[h] = turn * p[h];
            }
        }
        // Set last, so that only a fully computed strand is marked for writing.
        output.firstVertices[u] = firstVertex;
        output.counts[u] = k;
    }
}

}  // namespace Tavrin::Plugins::Kavrilon

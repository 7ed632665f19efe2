/*
 * Groups strands around randomly drawn center strands and bends the members towards them with a
 * shape curve. Apply first discards stored lists that no longer fit, then generates centers and
 * assigns strands only where a list is empty, so both lists survive from one call to the next. It
 * then builds vertex frames for the centers, computes the members into a scratch buffer and writes
 * them back at the end. strandClusterIndices_ holds positions in clusters_, which in turn holds
 * strand indices, so a change of centers makes the assignment meaningless.
 */
#include "operators/shaping/hairclustering.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/pointcloudtree.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/strandvertexframes.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using CoordinateSpace = IHair::CoordinateSpace;

// Callers of SetValue pass these as plain numbers, so the values must stay fixed. UseUv and
// DistanceThreshold are set by other routes and end in SetValue's failed check.
enum Parameter : int32_t {
    ClusterCount = 0,
    RandomSeed = 1,
    DistanceThreshold = 3,
    UseUv = 4,
    StrandGroup = 5,
};

// Gives the map one sample point per strand, from the texture channel the map itself names.
// Without a map the coordinates are not computed at all.
void SetRootSamplePoints(const HairBase& hair, TextureMapWithChannel& map)
{
    if (!map.input.HasMap())
        return;
    std::vector<Vector3> coordinates(static_cast<size_t>(std::max(hair.GetStrandCount(), 0)), Vector3(0.0f));
    if (!coordinates.empty())
        GetStrandTextureCoordinates(hair, coordinates.data(), map.channel, 0, -1);
    map.input.SetSamplePoints(coordinates);
}

}  // namespace

const Core::OperatorDefinition& HairClusterer::GetOperatorDefinition() { return GetHairClusterOperatorDefinition(); }

// Only stores the number. A new clusterCount or randomSeed shows once centers are generated again,
// so clusters that already exist have to be cleared first.
void HairClusterer::SetValue(int32_t parameterIndex, int32_t value)
{
    switch (parameterIndex) {
    case ClusterCount:
        clusterCount_ = value;
        break;
    case RandomSeed:
        randomSeed_ = value;
        break;
    case StrandGroup:
        strandGroup_ = value;
        break;
    default:
        TAVRIN_CHECK(false, "parameter index {} cannot be set", parameterIndex);
        break;
    }
}

void HairClusterer::SetClusterMap(TextureMapWithChannel&& map) { clusterMap_ = std::move(map); }

void HairClusterer::SetThresholdMap(TextureMapWithChannel&& map) { thresholdMap_ = std::move(map); }

// Values from the container go through SetValue under this class's own index, which may differ
// from the index the container uses. The distance threshold belongs to the curve, so it is skipped
// when curve is null.
void HairClusterer::CopyParameters(const Core::IParameterContainer& parameters, ClusterShapeCurve* curve)
{
    const std::pair<const char*, int32_t> integers[] = {
        {"clusterCount", ClusterCount}, {"randomSeed", RandomSeed}, {"strandGroup", StrandGroup}};
    for (const auto& [name, index] : integers) {
        const int32_t at = parameters.GetParameterIndex(name);
        if (at < 0)
            continue;
        int32_t value = 0;
        parameters.GetValue(at, value);
        SetValue(index, value);
    }
    const int32_t useUvIndex = parameters.GetParameterIndex("useUv");
    if (useUvIndex >= 0)
        parameters.GetValue(useUvIndex, useUv_);
    const int32_t thresholdIndex = parameters.GetParameterIndex("distanceThreshold");
    if (thresholdIndex >= 0 && curve != nullptr)
        parameters.GetValue(thresholdIndex, curve->distanceThreshold);
}

// Both lists go together because the assignment indexes into the centers.
void HairClusterer::ClearClusters()
{
    TAVRIN_LOG_VERBOSE("HairClusterer::ClearClusters");
    clusters_.clear();
    strandClusterIndices_.clear();
}

// Guards the indexing done later without further checks. Centers must lie in 0 to n - 1, and the
// assignment needs exactly n entries from -1 to the last cluster. With two clusters, an entry of 2
// drops the assignment but keeps the centers, while one bad center drops both lists.
void HairClusterer::DropInconsistentLists(int32_t n)
{
    const bool clustersFit = std::all_of(clusters_.begin(), clusters_.end(), [n](int32_t c) { return c >= 0 && c < n; });
    if (!clustersFit) {
        TAVRIN_LOG_VERBOSE("HairClusterer: the cluster centers do not fit {} strands, generating new ones", n);
        ClearClusters();
        return;
    }
    const int32_t clusterCount = static_cast<int32_t>(clusters_.size());
    const bool indicesFit =
        strandClusterIndices_.size() == static_cast<size_t>(n) &&
        std::all_of(strandClusterIndices_.begin(), strandClusterIndices_.end(),
                    [clusterCount](int32_t index) { return index >= -1 && index < clusterCount; });
    // An empty assignment is the normal sign that one has yet to be made, so it is not reported.
    // An assignment without centers refers to nothing and is dropped.
    if (!strandClusterIndices_.empty() && (!indicesFit || clusters_.empty())) {
        TAVRIN_LOG_VERBOSE("HairClusterer: the cluster assignment does not fit {} strands, assigning again", n);
        strandClusterIndices_.clear();
    }
}

// Draws distinct strands as centers and leaves the assignment empty, which makes Apply assign
// strands again afterwards.
void HairClusterer::GenerateClusters(HairBase& hair)
{
    const int32_t n = hair.GetStrandCount();
    TAVRIN_LOG_VERBOSE("HairClusterer::GenerateClusters cachedRootCount_:{}", n);
    if (n <= 0)
        return;
    // The unsigned comparison catches two cases at once: a count above n, and a negative one,
    // which turns into a huge number. Both become n, so -1 makes every strand a center. The new
    // count is stored and is what GetClusterCount reports.
    if (static_cast<uint32_t>(clusterCount_) > static_cast<uint32_t>(n))
        clusterCount_ = n;
    const int32_t k = clusterCount_;
    RandomGenerator random(RandomKey(3, 13, 0, static_cast<uint32_t>(randomSeed_)));
    UniformIntDistribution draw(random, n);
    ClearClusters();
    clusters_.resize(static_cast<size_t>(k));
    std::vector<bool> taken(static_cast<size_t>(n), false);
    // Strands already taken are drawn again. The loop can end because k is at most n, so a free
    // strand remains for each center; the closer k comes to n, the more repeats are needed.
    for (int32_t i = 0; i < k; ++i) {
        int32_t strand = draw();
        while (taken[static_cast<size_t>(strand)])
            strand = draw();
        clusters_[static_cast<size_t>(i)] = strand;
        taken[static_cast<size_t>(strand)] = true;
    }
    strandClusterIndices_.clear();
}

// Measures closeness by root texture coordinate or by the last point in object space, so the
// distance threshold is in texture units in one case and object units in the other. Outside Apply
// it uses the curve from the latest Apply, which must still exist, or a default curve's threshold
// if there has been none.
void HairClusterer::AssignStrandsToClusters(HairBase& hair)
{
    const int32_t n = hair.GetStrandCount();
    if (n <= 0)
        return;
    SetRootSamplePoints(hair, thresholdMap_);
    const size_t strands = static_cast<size_t>(n);
    std::vector<Vector3> positions(strands, Vector3(0.0f));
    if (useUv_) {
        GetStrandTextureCoordinates(hair, positions.data(), 0, 0, -1);
    } else {
        std::vector<int32_t> counts(strands, 0);
        hair.GetStrandPointCounts(0, n, counts.data());
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
            // A strand without points keeps the zero position it was given above.
            for (uint32_t s = begin; s < end; ++s)
                if (counts[s] > 0)
                    hair.GetStrandPoints(static_cast<int32_t>(s), counts[s] - 1, 1, &positions[s], CoordinateSpace::Object);
        });
    }
    // Everything starts as -1, meaning no cluster, and stays so when there are no centers or the
    // search finds nothing.
    strandClusterIndices_.assign(strands, -1);
    if (clusters_.empty())
        return;
    std::vector<Vector3> centers(clusters_.size());
    for (size_t c = 0; c < clusters_.size(); ++c)
        centers[c] = positions[static_cast<size_t>(clusters_[c])];
    // The adaptor points at centers instead of holding them, so the vector must outlive the tree
    // and stay unchanged while it is searched.
    const Geometry::PointCloudAdaptor cloud{&centers};
    Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    const float threshold = shapeCurve_ != nullptr ? shapeCurve_->distanceThreshold : ClusterShapeCurve().distanceThreshold;
    ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s) {
            uint32_t nearest = 0;
            float q = 0.0f;
            if (tree.knnSearch(positions[s].data(), 1, &nearest, &q) == 0)
                continue;
            // q is a squared distance, hence the comparison with t * t. With a threshold of 2 and
            // a map value of 0.5, t is 1; a strand at distance 1.2 has q = 1.44 and joins no
            // cluster.
            const float t = thresholdMap_.input.GetValue(static_cast<int32_t>(s), 0.0f, 1.0f) * threshold;
            strandClusterIndices_[s] = q > t * t ? -1 : static_cast<int32_t>(nearest);
        }
    });
    // Puts each center in its own cluster after the search. Two centers at the same position would
    // otherwise both be given whichever one the search returned.
    for (size_t c = 0; c < clusters_.size(); ++c)
        strandClusterIndices_[static_cast<size_t>(clusters_[c])] = static_cast<int32_t>(c);
    thresholdMap_.input.Clear();
}

// The steps depend on each other: stale lists must go before anything indexes them, and centers
// must exist before strands are assigned. The hair is written only at the end, so members are
// computed from the unmodified centers and points.
bool HairClusterer::Apply(HairBase* hair, ClusterShapeCurve* curve)
{
    if (!TAVRIN_CHECK(hair != nullptr))
        return false;
    const int32_t n = hair->GetStrandCount();
    if (n <= 0)
        return true;
    if (!TAVRIN_CHECK(curve != nullptr))
        return false;
    // A stored count of -1 means no earlier run, so lists supplied by the host before the first
    // call are kept. After a change of strand count the centers go here, and the next call drops
    // the assignment that is left without them.
    if (cachedRootCount_ != -1 && cachedRootCount_ != n)
        clusters_.clear();
    DropInconsistentLists(n);
    cachedRootCount_ = n;
    hair_ = hair;
    shapeCurve_ = curve;
    SetRootSamplePoints(*hair, clusterMap_);
    if (clusters_.empty())
        GenerateClusters(*hair);
    if (strandClusterIndices_.empty())
        AssignStrandsToClusters(*hair);

    const size_t strands = static_cast<size_t>(n);
    std::vector<int32_t> counts(strands, 0), firsts(strands, 0);
    hair->GetStrandPointCounts(0, n, counts.data());
    hair->GetStrandFirstVertexIndices(0, n, firsts.data());
    const int32_t vertexCount = hair->GetVertexCount();
    // The centers' vertex frames in their strand space, one block per cluster.
    std::vector<size_t> frameOffsets(clusters_.size() + 1, 0);
    // Running sums give each center its own block in one shared array. Centers with 5, 3 and 4
    // points get offsets 0, 5 and 8, and the last entry, 12, is the total size.
    for (size_t c = 0; c < clusters_.size(); ++c)
        frameOffsets[c + 1] = frameOffsets[c] + static_cast<size_t>(std::max(counts[static_cast<size_t>(clusters_[c])], 0));
    std::vector<Matrix34> frames(frameOffsets.back());
    groupTester_.SetHair(*hair);
    groupTester_.SetAllowedGroup(strandGroup_);
    std::vector<Vector3> output(static_cast<size_t>(std::max(vertexCount, 0)));
    // Bytes are used because workers set neighbouring entries at the same time; the packed bits of
    // a bool vector would share memory and race.
    std::vector<uint8_t> written(strands, 0);
    const bool useChannel = clusteringChannel.type != Tavrin::Kavrilon::StrandChannelType_None;

    const bool computed = RunGuarded("HairCluster", [&] {
        // Frames are computed once per center, since many members can share them. This pass has to
        // finish before the member pass reads the frames.
        ParallelFor(static_cast<uint32_t>(clusters_.size()), [&](uint32_t begin, uint32_t end) {
            std::vector<Vector3> points;
            for (uint32_t c = begin; c < end; ++c) {
                const int32_t center = clusters_[c];
                const int32_t count = counts[static_cast<size_t>(center)];
                if (count < 1)
                    continue;
                points.resize(static_cast<size_t>(count));
                if (!hair->GetStrandPoints(center, 0, count, points.data(), CoordinateSpace::Strand))
                    continue;
                Tavrin::Kavrilon::ComputeStrandVertexFrames(points.data(), count, frames.data() + frameOffsets[c],
                                                            hair->GetStrandSurfaceTangent(center),
                                                            hair->GetFixedVertexFrameAxis());
            }
        });
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
            for (uint32_t a = begin; a < end; ++a) {
                const int32_t cluster = strandClusterIndices_[a];
                if (cluster < 0 || !groupTester_.IsOperatorApplicableToStrand(static_cast<int32_t>(a)))
                    continue;
                const int32_t center = clusters_[static_cast<size_t>(cluster)];
                const int32_t count = counts[a];
                // A center is not pulled towards itself. The remaining tests keep the strand's
                // block inside the output buffer, with a 64-bit sum that cannot overflow.
                if (center == static_cast<int32_t>(a) || count < 1 || firsts[a] < 0 ||
                    int64_t(firsts[a]) + count > vertexCount)
                    continue;
                Vector3* points = output.data() + firsts[a];
                if (!hair->GetStrandPoints(static_cast<int32_t>(a), 0, count, points, CoordinateSpace::Strand))
                    continue;
                // The channel is read once per strand, so the factor is the same along its whole
                // length; without a channel it is 1.
                const float factor =
                    useChannel ? GetPointData(*hair, clusteringChannel.type, static_cast<int32_t>(clusteringChannel.index),
                                              static_cast<int32_t>(a), 0)
                               : 1.0f;
                // Works in place on the copy in output. Both transforms are passed because the
                // center's frames and the member's points are in the strand spaces of different
                // strands.
                curve->ApplyToStrand(frames.data() + frameOffsets[static_cast<size_t>(cluster)],
                                     counts[static_cast<size_t>(center)],
                                     Tavrin::Kavrilon::GetStrandToObjectTransform(*hair, center), points, count,
                                     Tavrin::Kavrilon::GetStrandToObjectTransform(*hair, static_cast<int32_t>(a)),
                                     static_cast<int32_t>(a), clusterMap_.input.HasMap() ? &clusterMap_.input : nullptr,
                                     factor);
                // Reached only when the strand is finished, so skipped strands are never
                // overwritten from the buffer.
                written[a] = 1;
            }
        });
        return true;
    });
    // After a failure the buffer is dropped and the hair keeps its points, but the centers and the
    // assignment stay stored for the next call.
    if (computed) {
        ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
            for (uint32_t a = begin; a < end; ++a)
                if (written[a] != 0)
                    hair->SetStrandPoints(static_cast<int32_t>(a), 0, counts[a], output.data() + firsts[a],
                                          CoordinateSpace::Strand);
        });
    }
    hair->InvalidateCachedGeometry();
    clusterMap_.input.Clear();
    thresholdMap_.input.Clear();
    return computed;
}

}  // namespace Tavrin::Plugins::Kavrilon

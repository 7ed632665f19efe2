#include "operators/shaping/normalizestrands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/definitions/operatordefinitions.h"
#include "geometry/native/pointcloudtree.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/parallelarrays.h"
#include "hair/strandgrouppattern.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/stringtools.h"
#include "operators/operatorguard.h"
#include "operators/shaping/normalizestrandsgrid.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

constexpr int32_t kMaximumNearestCount = 1000;
constexpr float kSmallestNormalFloat = 1.1754944e-38f;
// Voxel indices must stay well inside int32 for every point of the hair.
constexpr float kMaximumVoxelIndex = 1.0e9f;

using CoordinateSpace = IHair::CoordinateSpace;

bool IsFinite(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The grid's nodes above its leaves span 128 voxels a side, and each of the grid's owners (see
// AddBatches) keeps its own: what a voxel size costs grows with the blocks of 128 voxels the strands
// pass through, not with the strands. Past this many blocks a grid would take gigabytes.
constexpr size_t kMaximumGridBlocks = 256;
constexpr float kGridBlockVoxels = 128.0f;

// The blocks the strands' segments pass through, counted up to one past the limit.
size_t CountGridBlocks(IHair& hair, float voxelSize)
{
    const float block = voxelSize * kGridBlockVoxels;
    std::unordered_set<uint64_t> blocks;
    const auto key = [&](const Vector3& p) {
        const auto cell = [&](float c) { return static_cast<uint64_t>(static_cast<int64_t>(std::floor(c / block)) & 0x1FFFFF); };
        return cell(p[0]) | (cell(p[1]) << 21) | (cell(p[2]) << 42);
    };
    std::vector<Vector3> points;
    for (int32_t s = 0; s < hair.GetStrandCount() && blocks.size() <= kMaximumGridBlocks; ++s) {
        int32_t n = 0;
        if (!hair.GetStrandPointCounts(s, 1, &n) || n < 1)
            continue;
        points.resize(static_cast<size_t>(n));
        if (!hair.GetStrandPoints(s, 0, n, points.data(), IHair::CoordinateSpace::Object))
            continue;
        for (int32_t k = 0; k < n; ++k) {
            if (!IsFinite(points[static_cast<size_t>(k)]))
                continue;
            blocks.insert(key(points[static_cast<size_t>(k)]));
            // Points between the ends of a segment longer than a block.
            if (k > 0 && IsFinite(points[static_cast<size_t>(k - 1)])) {
                const Vector3 d = points[static_cast<size_t>(k)] - points[static_cast<size_t>(k - 1)];
                const float steps = std::ceil((std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2])) / block);
                for (float i = 1.0f; i < steps && blocks.size() <= kMaximumGridBlocks; i += 1.0f)
                    blocks.insert(key(points[static_cast<size_t>(k - 1)] + d * (i / steps)));
            }
        }
    }
    return blocks.size();
}

}  // namespace

const Core::OperatorDefinition& NormalizeStrands::GetOperatorDefinition()
{
    return GetNormalizeStrandsOperatorDefinition();
}

NormalizeStrands::NormalizeStrands() : Core::ParameterContainer(GetOperatorDefinition()) {}

NormalizeStrands::~NormalizeStrands() = default;

bool NormalizeStrands::Apply(IHair* hair, bool* gridSizeComputed)
{
    int32_t version = 0;
    GetValue(Version, version);
    if (version == 0)
        return ApplyV1(hair, gridSizeComputed);
    return ApplyV2(hair);
}

bool NormalizeStrands::ApplyV1(IHair* hair, bool* gridSizeComputed)
{
    if (gridSizeComputed != nullptr)
        *gridSizeComputed = false;
    if (!TAVRIN_CHECK(hair != nullptr))
        return false;
    float gridSize = 0.0f;
    int32_t resolution = 0;
    GetValue(GridSize, gridSize);
    GetValue(Resolution, resolution);
    const Geometry::Box<3, float> box = hair->GetBoundingBox();
    const Vector3 extent = box.max() - box.min();
    const bool computeGridSize = !(gridSize > 0.0f);
    if (computeGridSize)
        gridSize = std::max({extent[0], extent[1], extent[2]});
    const float voxelSize = resolution > 0 ? gridSize / static_cast<float>(resolution) : 0.0f;
    float largestCoordinate = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
        largestCoordinate = std::max({largestCoordinate, std::fabs(box.min()[axis]), std::fabs(box.max()[axis])});
    const bool usable = hair->GetVertexCount() == 0 ||
                        (std::isfinite(voxelSize) && voxelSize > 0.0f && std::isfinite(largestCoordinate) &&
                         largestCoordinate / voxelSize < kMaximumVoxelIndex);
    if (!usable) {
        TAVRIN_LOG_WARNING("NormalizeStrands: no usable voxel size (grid size {}, resolution {}), strands left unchanged",
                           gridSize, resolution);
        return false;
    }
    if (hair->GetVertexCount() == 0)
        return true;
    if (const size_t blocks = CountGridBlocks(*hair, voxelSize); blocks > kMaximumGridBlocks) {
        TAVRIN_LOG_WARNING("NormalizeStrands: at resolution {} the strands pass through more than the {} blocks of {} voxels a "
                           "grid may hold; strands left unchanged (lower the resolution or the grid size)",
                           resolution, kMaximumGridBlocks, static_cast<int>(kGridBlockVoxels));
        return false;
    }
    if (computeGridSize) {
        SetValue(GridSize, gridSize);
        if (gridSizeComputed != nullptr)
            *gridSizeComputed = true;
    }

    hair_ = hair;
    NormalizeDirectionGrid grid(voxelSize);
    Tavrin::Kavrilon::StrandGroupApplicationTester groupTester;
    groupTester.SetHair(*hair);
    const wchar_t* pattern = nullptr;
    GetValue(StrandGroupPattern, pattern);
    const std::string narrowPattern = pattern != nullptr ? ToNarrowString(pattern) : std::string();
    groupTester.SetAllowedGroupSet(narrowPattern.c_str());
    const Tavrin::Kavrilon::HairSelectionStatus selection(*hair, true, true);

    hair->ValidateStrandTransformations(true);
    const int32_t strandCount = hair->GetStrandCount();
    const HairBase* base = dynamic_cast<const HairBase*>(hair);
    // Root coordinates matter only to a map.
    if (amountMap.HasMap()) {
        std::vector<Vector3> rootCoordinates(static_cast<size_t>(std::max(strandCount, 0)), Vector3(0.0f));
        if (base != nullptr && strandCount > 0)
            GetStrandTextureCoordinates(*base, rootCoordinates.data(), 0, 0, -1);
        amountMap.SetSamplePoints(rootCoordinates);
    }
    hair->SetCoordinateSpace(CoordinateSpace::Object);

    const int32_t vertexCount = hair->GetVertexCount();
    std::vector<int32_t> firstVertices(static_cast<size_t>(std::max(strandCount, 0)), -1);
    std::vector<int32_t> pointCounts(firstVertices.size(), 0);
    // Written by the workers, read back only for the strands they write.
    RecordVector<Vector3> output(static_cast<size_t>(std::max(vertexCount, 0)));
    // Strands in fixed batches walked in parallel; the grid adds the batches' pieces in strand order.
    constexpr int32_t kBatchStrands = 1024;
    std::vector<NormalizeDirectionGrid::Batch> batches;
    const int32_t batchCount = (std::max(strandCount, 0) + kBatchStrands - 1) / kBatchStrands;
    for (int32_t b = 0; b < batchCount; ++b)
        batches.push_back(grid.MakeBatch());
    ParallelFor(static_cast<uint32_t>(batchCount), [&](uint32_t beginBatch, uint32_t endBatch) {
        std::vector<Vector3> points;
        for (uint32_t b = beginBatch; b < endBatch; ++b) {
            NormalizeDirectionGrid::Batch& batch = batches[b];
            if (b > beginBatch)
                batch.ReserveLike(batches[b - 1]);
            const int32_t last = std::min(strandCount, static_cast<int32_t>(b + 1) * kBatchStrands);
            for (int32_t s = static_cast<int32_t>(b) * kBatchStrands; s < last; ++s) {
                int32_t n = 0, first = 0;
                if (!groupTester.IsOperatorApplicableToStrand(s) || selection.IsStrandHidden(s) || selection.IsStrandFrozen(s) ||
                    !hair->GetStrandPointCounts(s, 1, &n) || !hair->GetStrandFirstVertexIndices(s, 1, &first) || n < 1 ||
                    first < 0 || int64_t(first) + n > vertexCount)
                    continue;
                points.resize(static_cast<size_t>(n));
                if (!hair->GetStrandPoints(s, 0, n, points.data(), CoordinateSpace::Object))
                    continue;
                firstVertices[static_cast<size_t>(s)] = first;
                pointCounts[static_cast<size_t>(s)] = n;
                for (int32_t k = 1; k < n; ++k)
                    if (IsFinite(points[static_cast<size_t>(k - 1)]) && IsFinite(points[static_cast<size_t>(k)]))
                        batch.AddSegment(points[static_cast<size_t>(k - 1)], points[static_cast<size_t>(k)]);
            }
        }
    });
    grid.AddBatches(batches);
    grid.NormalizeValues();
    int32_t iterations = 0, radius = 0;
    GetValue(SmoothingIterations, iterations);
    GetValue(SmoothingRadius, radius);
    if (iterations != 0)
        grid.Smooth(radius, iterations);

    float amount = 1.0f;
    GetValue(Amount, amount);
    const bool useChannel = amountChannel.type != Tavrin::Kavrilon::StrandChannelType_None && base != nullptr;
    std::atomic<int64_t> failures{0};
    std::atomic<int64_t> segments{0};
    const bool computed = RunGuarded("NormalizeStrands", [&] {
        ParallelFor(static_cast<uint32_t>(firstVertices.size()), [&](uint32_t begin, uint32_t end) {
            std::vector<Vector3> o;
            NormalizeDirectionGrid::Sampler sampler(grid);
            int64_t rangeFailures = 0, rangeSegments = 0;
            for (uint32_t u = begin; u < end; ++u) {
                const int32_t n = pointCounts[u];
                if (firstVertices[u] < 0)
                    continue;
                const int32_t s = static_cast<int32_t>(u);
                o.resize(static_cast<size_t>(n));
                hair->GetStrandPoints(s, 0, n, o.data(), CoordinateSpace::Object);
                Vector3* w = output.data() + firstVertices[u];
                w[0] = o[0];
                const int32_t h = n - 1;
                for (int32_t k = 1; k <= h; ++k) {
                    const Vector3& start = o[static_cast<size_t>(k - 1)];
                    const Vector3 segment = o[static_cast<size_t>(k)] - start;
                    Vector3 turned = segment;
                    const Vector3 f = IsFinite(start) ? sampler.Sample(start) : Vector3(0.0f);
                    const float fieldLengthSquared = f.LengthSquared();
                    if (fieldLengthSquared >= kSmallestNormalFloat)
                        turned = f * Geometry::Detail::SquareRoot(segment.LengthSquared() / fieldLengthSquared);
                    else
                        ++rangeFailures;
                    float a = amountMap.GetValue(s, static_cast<float>(k) / static_cast<float>(h), 1.0f) * amount;
                    if (useChannel)
                        a *= GetPointData(*base, amountChannel.type, static_cast<int32_t>(amountChannel.index), s, k);
                    w[k] = w[k - 1] + segment * (1.0f - a) + turned * a;
                }
                rangeSegments += h;
            }
            failures += rangeFailures;
            segments += rangeSegments;
        });
        return true;
    });
    amountMap.Clear();
    if (!computed)
        return false;
    ParallelFor(static_cast<uint32_t>(firstVertices.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s)
            if (firstVertices[s] >= 0)
                hair->SetStrandPoints(static_cast<int32_t>(s), 0, pointCounts[s], output.data() + firstVertices[s],
                                      CoordinateSpace::Object);
    });
    hair->InvalidateStrandTransformsAndBoundingBox();
    if (failures.load() > 0)
        TAVRIN_LOG_WARNING("Can't find correct directions for {} from {} segments", failures.load(), segments.load());
    return true;
}

bool NormalizeStrands::ApplyV2(IHair* hair)
{
    if (!TAVRIN_CHECK(hair != nullptr))
        return false;
    float radius = 0.0f;
    int32_t nearestCount = 0;
    GetValue(Radius, radius);
    GetValue(NearestCount, nearestCount);
    const Geometry::Box<3, float> box = hair->GetBoundingBox();
    const float searchRadius = radius * (box.max() - box.min()).Length();
    const float d2 = searchRadius * searchRadius;
    const int32_t k = std::min(nearestCount, kMaximumNearestCount);

    const int32_t strandCount = hair->GetStrandCount();
    if (strandCount < k) {
        TAVRIN_LOG_ERROR("NormalizeStrands: Strand count is too low, need at least {} strands to proceed", k);
        return false;
    }
    if (strandCount == 0)
        return true;
    const size_t strands = static_cast<size_t>(strandCount);
    std::vector<int32_t> counts(strands, 0);
    if (!hair->GetStrandPointCounts(0, strandCount, counts.data()))
        return false;
    const int32_t p = counts[0];
    for (size_t j = 0; j < strands; ++j) {
        if (counts[j] != p) {
            TAVRIN_LOG_ERROR("NormalizeStrands: Stands should have global strands point count");
            return false;
        }
    }
    if (p < 2 || k < 1)
        return true;

    // The strands' points in one read, strand after strand; each level is then a column of it.
    RecordVector<Vector3> points(strands * static_cast<size_t>(p));
    ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t begin, uint32_t end) {
        for (uint32_t j = begin; j < end; ++j)
            if (!hair->GetStrandPoints(static_cast<int32_t>(j), 0, p, points.data() + static_cast<size_t>(j) * p,
                                       CoordinateSpace::Object))
                std::fill_n(points.data() + static_cast<size_t>(j) * p, p, Vector3(0.0f));
    });
    // Level by level: the strands' points of the level as read and as combed.
    std::vector<Vector3> previousInput(strands), previousNew(strands);
    RecordVector<Vector3> result(strands * static_cast<size_t>(p));
    ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t begin, uint32_t end) {
        for (uint32_t j = begin; j < end; ++j) {
            previousInput[j] = points[static_cast<size_t>(j) * p];
            previousNew[j] = previousInput[j];
            result[static_cast<size_t>(j) * p] = previousInput[j];
        }
    });
    std::vector<Vector3> input(strands), midpoints(strands), combed(strands);
    const bool computed = RunGuarded("NormalizeStrands", [&] {
        for (int32_t level = 1; level < p; ++level) {
            ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t begin, uint32_t end) {
                for (uint32_t j = begin; j < end; ++j) {
                    input[j] = points[static_cast<size_t>(j) * p + static_cast<size_t>(level)];
                    midpoints[j] = previousNew[j] + (input[j] - previousInput[j]) * 0.5f;
                }
            });
            const Geometry::PointCloudAdaptor cloud{&midpoints};
            Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
            // Strands in the tree's own order: neighbours ask for the same nodes one after another,
            // and each answer is the same whatever the order of asking.
            const auto& treeOrder = tree.vAcc;
            ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t begin, uint32_t end) {
                std::vector<uint32_t> indices(static_cast<size_t>(k));
                std::vector<float> distances(static_cast<size_t>(k));
                for (uint32_t at = begin; at < end; ++at) {
                    const uint32_t t = treeOrder[at];
                    const Vector3 own = input[t] - previousInput[t];
                    const size_t found =
                        tree.knnSearch(midpoints[t].data(), static_cast<size_t>(k), indices.data(), distances.data());
                    Vector3 sum(0.0f);
                    float weightSum = 0.0f;
                    for (size_t i = 0; i < found; ++i) {
                        const float q = distances[i];
                        if (!(q < d2))
                            continue;
                        const float weight = 1.0f - q / d2;
                        const uint32_t n = indices[i];
                        sum += (input[n] - previousInput[n]) * weight;
                        weightSum += weight;
                    }
                    Vector3 next = previousNew[t] + own;
                    if (weightSum != 0.0f) {
                        const Vector3 average = sum / weightSum;
                        const float averageLengthSquared = average.LengthSquared();
                        if (averageLengthSquared > 0.0f && std::isfinite(averageLengthSquared))
                            next = previousNew[t] +
                                   average * Geometry::Detail::SquareRoot(own.LengthSquared() / averageLengthSquared);
                    }
                    combed[t] = next;
                }
            });
            ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t begin, uint32_t end) {
                for (uint32_t j = begin; j < end; ++j) {
                    result[static_cast<size_t>(j) * p + static_cast<size_t>(level)] = combed[j];
                    previousInput[j] = input[j];
                    previousNew[j] = combed[j];
                }
            });
        }
        return true;
    });
    if (!computed)
        return false;
    ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t begin, uint32_t end) {
        for (uint32_t j = begin; j < end; ++j)
            hair->SetStrandPoints(static_cast<int32_t>(j), 1, p - 1, result.data() + static_cast<size_t>(j) * p + 1,
                                  CoordinateSpace::Object);
    });
    hair->InvalidateStrandTransformsAndBoundingBox();
    return true;
}

}  // namespace Tavrin::Plugins::Kavrilon

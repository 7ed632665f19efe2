/*
 * Decodes and reads strand channels, picks the strands to show in isolated display, finds the
 * closest sample for each strand root and re-samples polylines. A packed code goes through
 * UnpackStrandChannel to a StrandChannel, which IsStrandChannelValid tests against a hair and
 * GetStrandChannelValue reads; the guides overloads fetch the hair and pass on to the hair
 * versions. The functions keep no state between calls, and those that can fail mostly say so by
 * returning false.
 */
#include "hair/strandhelpers.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "geometry/native/pointcloudtree.h"
#include "hair/hairbase.h"
#include "hair/hairhelpers.h"
#include "hair/iguides.h"
#include "nativetools/assert.h"
#include "nativetools/parallel.h"
#include "nativetools/paths.h"

namespace Tavrin::Kavrilon {

// Bytes are tested from the lowest up, so a code with several bytes set has the type of the lowest
// one: 0x0300 is per vertex, but 0x0301 is per strand. The top byte is ignored.
int32_t GetStrandChannelTypeFromPacked(int32_t code)
{
    const uint32_t bits = static_cast<uint32_t>(code);
    if ((bits & 0xFFu) != 0)
        return StrandChannelType_PerStrand;
    if ((bits & 0xFF00u) != 0)
        return StrandChannelType_PerVertex;
    if ((bits & 0xFF0000u) != 0)
        return StrandChannelType_MeshVertexColor;
    return StrandChannelType_None;
}

// Scans in the same order as GetStrandChannelTypeFromPacked, which keeps type and index from
// coming out of different bytes. For 0x0300, byte 1 holds 3, so the index is 2.
int32_t GetStrandChannelIndexFromPacked(int32_t code)
{
    const uint32_t bits = static_cast<uint32_t>(code);
    for (int byte = 0; byte < 3; ++byte) {
        const uint32_t value = (bits >> (8 * byte)) & 0xFFu;
        if (value != 0)
            return static_cast<int32_t>(value) - 1;
    }
    return -1;
}

// Code 0 gives type None with index -1 turned into the largest unsigned value, so check the type
// before using the index.
StrandChannel UnpackStrandChannel(int32_t code)
{
    return {GetStrandChannelTypeFromPacked(code), static_cast<uint32_t>(GetStrandChannelIndexFromPacked(code))};
}

// The stored byte is index + 1 because 0 means no channel, which makes 254 the highest index. Type
// 1 with index 2 gives 3 << 8, or 768, and UnpackStrandChannel turns that back into the same pair.
int32_t PackChannelChoice(int32_t type, int32_t index)
{
    if (type < 0 || type > 2 || index < 0 || index + 1 > 0xFF)
        return 0;
    return (index + 1) << (8 * type);
}

bool IsStrandChannelValid(const StrandChannel& channel, const IHair& hair)
{
    switch (channel.type) {
    case StrandChannelType_PerStrand:
        // The count is clamped before the cast; a negative one would become a huge unsigned limit
        // and let every index pass.
        return channel.index < static_cast<uint32_t>(std::max(hair.GetStrandChannelCount(IHair::StrandDataType::PerStrand), 0));
    case StrandChannelType_PerVertex:
        return channel.index < static_cast<uint32_t>(std::max(hair.GetStrandChannelCount(IHair::StrandDataType::PerVertex), 0));
    case StrandChannelType_MeshVertexColor:
        // Accepted without looking at the mesh; whether the colour can be read is found out in
        // GetStrandChannelValue.
        return true;
    default:
        return false;
    }
}

bool GetStrandChannelValue(const StrandChannel& channel, const Plugins::Kavrilon::HairBase& hair, int32_t strandIndex,
                           int32_t pointIndex, float& out)
{
    const int32_t index = static_cast<int32_t>(channel.index);
    switch (channel.type) {
    case StrandChannelType_PerStrand:
        return hair.GetStrandChannelData(IHair::StrandDataType::PerStrand, index, strandIndex, 1, &out);
    case StrandChannelType_PerVertex: {
        int32_t firstVertex = 0;
        const int32_t pointCount = GetStrandPointCount(hair, strandIndex);
        // Per-vertex data is stored by vertex number over the whole hair, so the point index must
        // be checked against this strand's own count or the read would land in another strand.
        // With first vertex 40, point 3 reads vertex 43.
        if (pointIndex < 0 || pointIndex >= pointCount || !hair.GetStrandFirstVertexIndices(strandIndex, 1, &firstVertex))
            return false;
        return hair.GetStrandChannelData(IHair::StrandDataType::PerVertex, index, firstVertex + pointIndex, 1, &out);
    }
    case StrandChannelType_MeshVertexColor: {
        const auto& mesh = hair.GetDistributionMesh();
        MeshSurfacePosition position;
        // The order of these tests matters: GetSurfaceDependencies fills position before its face
        // index is looked at, and the face index is checked before the interpolation uses it.
        if (!Plugins::IsBeingEdited(mesh) || !hair.GetSurfaceDependencies(strandIndex, 1, &position) ||
            position.faceIndex < 0 || position.faceIndex >= Plugins::GetFaceCount(mesh) ||
            !Plugins::HasTextureChannel(mesh, index))
            return false;
        const Vector3 colour = BarycentricInterpolateMapChannel(mesh, position.faceIndex, position.barycentricCoordinate, index);
        out = (colour.x() + colour.y() + colour.z()) / 3.0f;
        return true;
    }
    default:
        return false;
    }
}

bool IsStrandChannelValid(const StrandChannel& channel, Plugins::Kavrilon::IGuides& guides)
{
    const IHair* hair = guides.GetHair();
    return hair != nullptr && IsStrandChannelValid(channel, *hair);
}

bool GetStrandChannelValue(const StrandChannel& channel, Plugins::Kavrilon::IGuides& guides, int32_t strandIndex,
                           int32_t pointIndex, float& out)
{
    // The cast gives null both for guides without a hair and for a hair of another class, so
    // either case returns false whatever the channel type.
    const auto* hair = dynamic_cast<const Plugins::Kavrilon::HairBase*>(guides.GetHair());
    return hair != nullptr && GetStrandChannelValue(channel, *hair, strandIndex, pointIndex, out);
}

bool SelectIsolatedStrands(const std::unordered_set<int32_t>& isolatedIds, const IHair& hair, std::vector<int32_t>& indices,
                           float isolatedFraction, float otherFraction)
{
    if (isolatedIds.empty())
        return false;
    const int32_t n = hair.GetStrandCount();
    const int32_t isolatedCount = static_cast<int32_t>(isolatedIds.size());
    indices.reserve(static_cast<size_t>(isolatedCount) +
                    static_cast<size_t>(std::max(0.0, std::floor(static_cast<double>(n) * otherFraction))));
    std::vector<int32_t> ids(isolatedIds.begin(), isolatedIds.end());
    // Entries start at -1, so an id for which no index is written is dropped by the filter below.
    std::vector<int32_t> mapped(ids.size(), -1);
    GetStrandIndicesFromIds(hair, ids.data(), static_cast<int32_t>(ids.size()), mapped.data());
    // Without ids the ids are indices; either way only strands of the hair are shown.
    mapped.erase(std::remove_if(mapped.begin(), mapped.end(), [n](int32_t index) { return index < 0 || index >= n; }),
                 mapped.end());

    // Thinning takes the middle of the list, then the middles of its halves, and so on, breadth
    // first, so stopping early still leaves an even spread. With 8 entries and 3 to keep, it takes
    // positions 4, 2 and 6. The spread is over the list, whose order comes from the unordered set.
    // A fraction of 0 or less keeps none.
    if (isolatedFraction < 1.0f) {
        const int32_t count = static_cast<int32_t>(mapped.size());
        const int32_t keep = static_cast<int32_t>(std::floor(static_cast<float>(count) * std::max(isolatedFraction, 0.0f)));
        std::vector<int32_t> thinned;
        thinned.reserve(static_cast<size_t>(keep));
        std::deque<std::pair<int32_t, int32_t>> queue;
        if (count > 0)
            queue.emplace_back(0, count);
        while (!queue.empty() && static_cast<int32_t>(thinned.size()) < keep) {
            const auto [lo, hi] = queue.front();
            queue.pop_front();
            const int32_t m = (lo + hi) / 2;  // ceil((lo + hi - 1) / 2)
            thinned.push_back(mapped[static_cast<size_t>(m)]);
            if (lo < m)
                queue.emplace_back(lo, m);
            if (m + 1 < hi)
                queue.emplace_back(m + 1, hi);
        }
        mapped.swap(thinned);
    }
    indices.insert(indices.end(), mapped.begin(), mapped.end());

    if (otherFraction > 0.0f) {
        // With 100 strands, 20 isolated ids and a fraction of 0.25, the target is 80 * 0.25 = 20.
        // A target of 0 or less adds nothing.
        const int32_t target = static_cast<int32_t>(std::floor(static_cast<float>(n - isolatedCount) * otherFraction));
        int32_t added = 0;
        std::deque<std::pair<int32_t, int32_t>> queue;
        if (n > 0)
            queue.emplace_back(0, n);
        while (!queue.empty() && added < target) {
            const auto [lo, hi] = queue.front();
            queue.pop_front();
            const int32_t m = (lo + hi) / 2;
            // An isolated strand is passed over without counting, but its interval is still split
            // below so that the strands on both sides are reached. Each index comes up at most
            // once, so no strand is added twice.
            if (isolatedIds.count(GetStrandIdOrIndex(hair, m)) == 0) {
                indices.push_back(m);
                ++added;
            }
            if (lo < m)
                queue.emplace_back(lo, m);
            if (m + 1 < hi)
                queue.emplace_back(m + 1, hi);
        }
    }
    return true;
}

bool MapStrandsToClosestSamples(const std::vector<Vector3>& samples, const IHair& hair,
                                const ClosestSampleCallback& callback, const std::vector<int32_t>* subset)
{
    if (samples.empty())
        return false;
    const int32_t count = subset != nullptr ? static_cast<int32_t>(std::min(subset->size(), subset->capacity()))
                                            : hair.GetStrandCount();
    // The adaptor points at the caller's samples instead of copying them, so they must not change
    // during the call. The tree is built before the parallel loop, and the workers then share it
    // for searching.
    const Geometry::PointCloudAdaptor cloud{&samples};
    Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    ParallelFor(static_cast<uint32_t>(std::max(count, 0)), [&](uint32_t begin, uint32_t end) {
        std::vector<int32_t> closest;
        closest.reserve(end - begin);
        for (uint32_t c = begin; c < end; ++c) {
            const int32_t strand = subset != nullptr ? Span<const int32_t>(*subset)[static_cast<int32_t>(c)] : static_cast<int32_t>(c);
            // The root is the strand's first point, read in object space, so the samples must be
            // in object space too.
            Vector3 root(0.0f);
            hair.GetStrandPoints(strand, 0, 1, &root, IHair::CoordinateSpace::Object);
            uint32_t index = 0;
            float distance = 0.0f;
            tree.knnSearch(root.data(), 1, &index, &distance);
            closest.push_back(static_cast<int32_t>(index));
        }
        // Entry i of the span belongs to position begin + i, which is a strand index without a
        // subset and a place in the subset list with one. The span views a vector local to this
        // chunk, so the callback must copy what it wants to keep.
        callback(hair, static_cast<int32_t>(begin), static_cast<int32_t>(end), Span<const int32_t>(closest), subset);
    });
    return true;
}

void DeleteFileIfExists(const std::wstring& path)
{
    if (FileExists(path))
        DeleteFile(path);
}

}  // namespace Tavrin::Kavrilon

namespace Tavrin::Geometry {

void Reinterpolate(Span<const Vector3> source, std::vector<Vector3>& destination, float start, float end)
{
    const int32_t sourceCount = source.size();
    const int32_t count = static_cast<int32_t>(destination.size());
    if (!TAVRIN_CHECK(sourceCount >= 2 && count >= 2, "src.size() >= 2 && dest.size() >= 2"))
        return;
    // With equal counts and practically the full range, the points are copied exactly, free of
    // interpolation rounding.
    if (sourceCount == count && end - start >= 0.99999f) {
        std::copy(source.begin(), source.end(), destination.begin());
        return;
    }
    const float step = 1.0f / static_cast<float>(count - 1);
    float s = 0.0f;
    for (int32_t k = 0; k < count; ++k, s += step) {
        // Maps the destination point to a fractional source index; start and end must lie within 0
        // to 1 to stay inside the source. Five source points and three destination points over the
        // full range give t = 0, 2 and 4. The source must not view the destination, whose points
        // are overwritten as the loop runs.
        const float t = (s * (end - start) + start) * static_cast<float>(sourceCount - 1);
        const int32_t i = static_cast<int32_t>(std::floor(t));
        // At the last source point there is no next one, so it is blended with itself instead of
        // reading past the end.
        const int32_t j = i + 1 == sourceCount ? i : i + 1;
        const float f = t - static_cast<float>(i);
        destination[static_cast<size_t>(k)] = (1.0f - f) * source[i] + f * source[j];
    }
}

}  // namespace Tavrin::Geometry

// Which clump, and which stem inside it, every target strand follows; the stem strands of clumps and
// pattern stems; the footprints of the clumps.

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "hair/hairbase.h"
#include "hair/hairhelpers.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "operators/shaping/clumper.h"
#include "operators/shaping/clumpsearch.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace ClumpDetail;
using Tavrin::Kavrilon::GuideDependency;

namespace {
// Rejects NaN as well as infinities. ValidateTargetHairRootClumpIndices skips strands whose root
// fails this test, so that no distance is computed from a value that cannot be ordered.
bool IsFinite(const Vector3& p) { return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()); }

// The three guide indices of a strand, or -1 in all three places when the index is negative or the
// dependency cannot be read. Callers may thus pass the -1 of a missing stem strand without
// checking it first.
GuideTriple GetGuideTriple(const IHair& hair, int32_t strandIndex)
{
    GuideDependency dependency;
    if (strandIndex < 0 || !hair.GetGuideDependencies(strandIndex, 1, &dependency))
        return {-1, -1, -1};
    return {dependency.guideIndex[0], dependency.guideIndex[1], dependency.guideIndex[2]};
}

// Matches no strand's region value, for stored roots without a clump.
const Vector3 NoRegionValue(std::numeric_limits<float>::infinity());
}  // namespace

// Fills one position per strand, in texture space or as root points according to UseUvSpace. The
// place in the list is the strand index, and UpdateTargetStemStrandIndices relies on that: what
// its tree returns is stored directly as a strand index.
bool Clumper::GetTargetStrandPositions(const IHair& hair, std::vector<Vector3>& out) const
{
    const int32_t count = hair.GetStrandCount();
    if (GetBool(UseUvSpace)) {
        const int32_t channel = GetInt(UvMappingChannel);
        if (channel < 0 || channel >= hair.GetTextureCoordinateChannelCount())
            return false;
        Tavrin::Kavrilon::GetPerStrandTextureCoordinates(hair, out, channel);
        return static_cast<int32_t>(out.size()) == count;
    }
    // Sized up front and written by index, so a strand whose root cannot be read still takes up
    // its place and the strands after it do not shift.
    out.assign(static_cast<size_t>(count), Vector3(0.0f));
    for (int32_t s = 0; s < count; ++s)
        GetRootPoint(hair, s, out[static_cast<size_t>(s)]);
    return true;
}

// Finds the strand nearest to each clump root and to each pattern stem position, and caches both
// lists in the context. A list that is already filled is left alone, so the context has to be
// emptied before moved clumps or strands show up here. False means that something needed was not
// available; true is also returned when there are no clumps.
bool Clumper::UpdateTargetStemStrandIndices(const IHair& hair, TargetHairContext& context)
{
    if (clumpRootPositions_.empty())
        return true;
    // An empty pattern list counts as finished when there are no pattern stem positions, as it
    // would stay empty however often it was computed.
    if (!context.clumpStemStrandIndices_.empty() &&
        (!context.patternStemStrandIndices_.empty() || clumpStemSurfacePositions_.empty()))
        return true;
    const TriangleMeshAccessHandle mesh = GetDistributionMesh(hair);
    // Positions with DirectSurfacePositionFace hold the point itself instead of a place on a face,
    // so the mesh is demanded only if the first entry of one of the lists names a face.
    const bool needsMesh = clumpRootPositions_[0].faceIndex != DirectSurfacePositionFace ||
                           (!clumpStemSurfacePositions_.empty() &&
                            clumpStemSurfacePositions_[0].faceIndex != DirectSurfacePositionFace);
    if (needsMesh && !IsBeingEdited(mesh))
        return false;
    if (hair.GetStrandCount() == 0)
        return false;
    std::vector<Vector3> strandPositions;
    if (!GetTargetStrandPositions(hair, strandPositions))
        return false;
    const ClumpPointTree tree(std::move(strandPositions));
    if (context.clumpStemStrandIndices_.empty()) {
        std::vector<Vector3> positions;
        // Leaving before the first push_back keeps the cached list empty, so a later call tries
        // again instead of taking a partial list for a finished one.
        if (!ComputeChosenSpacePositions(clumpRootPositions_, mesh, positions))
            return false;
        for (const Vector3& p : positions)
            context.clumpStemStrandIndices_.push_back(tree.FindNearest(p));
        EnsureClumpStemSurfaceDependencies(hair);
    }
    if (context.patternStemStrandIndices_.empty()) {
        std::vector<Vector3> positions;
        if (!ComputeChosenSpacePositions(clumpStemSurfacePositions_, mesh, positions))
            return false;
        for (const Vector3& p : positions)
            context.patternStemStrandIndices_.push_back(tree.FindNearest(p));
    }
    return true;
}

// One value per stored root: the region channel read at the stem strand of the root's clump,
// repeated in three components so that RegionValuesMatch can take it like a map colour. An empty
// result tells the caller to skip region matching. That is also the result with a region map,
// which is consulted when the stored roots get their clumps.
std::vector<Vector3> Clumper::GetRootRegionValues(const IHair& hair, const TargetHairContext& context) const
{
    std::vector<Vector3> values;
    if (!IsChannelSet(regionChannel_) || regionMap_.HasMap())
        return values;
    values.reserve(rootClosestClumpIndices_.size());
    for (int32_t c : rootClosestClumpIndices_) {
        const int32_t stem = c >= 0 && c < static_cast<int32_t>(context.clumpStemStrandIndices_.size())
                                 ? context.clumpStemStrandIndices_[static_cast<size_t>(c)]
                                 : -1;
        // Covers unclumped roots (-1) and clumps without a known stem strand. An entry is still
        // pushed, because the caller looks the values up by root index.
        if (stem < 0) {
            values.push_back(NoRegionValue);
            continue;
        }
        const float v = GetChannelValue(hair, regionChannel_, stem, 0);
        values.emplace_back(v, v, v);
    }
    return values;
}

// Guide triples of the clumps' stem strands, one per stored root, for keeping strands within their
// hair part. Empty if the hair has no guide dependency or RespectHairParts is off, which turns the
// rule off in the caller. A root without a stem strand gets the triple of -1.
std::vector<GuideTriple> Clumper::GetRootHairPartGuides(const IHair& hair, const TargetHairContext& context) const
{
    std::vector<GuideTriple> guides;
    if (!hair.HasGuideDependency() || !GetBool(RespectHairParts))
        return guides;
    guides.reserve(rootClosestClumpIndices_.size());
    for (int32_t c : rootClosestClumpIndices_) {
        const int32_t stem = c >= 0 && c < static_cast<int32_t>(context.clumpStemStrandIndices_.size())
                                 ? context.clumpStemStrandIndices_[static_cast<size_t>(c)]
                                 : -1;
        guides.push_back(GetGuideTriple(hair, stem));
    }
    return guides;
}

// Gives each strand the clump of its nearest stored root, then lets region, hair part and guide
// rules change that choice in this order, and last picks the nearest pattern stem inside the
// clump. The clump footprints are rebuilt on the way. Nothing happens while the context already
// holds an assignment; the early returns leave it empty, so that a later call can try again.
void Clumper::ValidateTargetHairRootClumpIndices(const IHair& hair, TargetHairContext& context)
{
    if (!context.targetHairClumpIndices_.empty() || rootPositions_.empty() || hair.GetStrandCount() == 0)
        return;
    const TriangleMeshAccessHandle mesh = GetDistributionMesh(hair);
    const bool direct = rootPositions_[0].faceIndex == DirectSurfacePositionFace;
    if (!direct && !IsBeingEdited(mesh))
        return;

    const bool useUv = GetBool(UseUvSpace);
    std::vector<Vector3> rootUv, rootPoints;
    if (useUv && !ClumpDetail::GetTextureCoordinates(rootPositions_, mesh, rootUv, GetInt(UvMappingChannel)))
        return;
    if (!ComputeSurfacePositions(rootPositions_, mesh, rootPoints))
        return;
    // The tree takes the points it searches; the other list is not needed again.
    const ClumpPointTree tree(useUv ? std::move(rootUv) : std::move(rootPoints));
    // Swapping with a temporary releases the memory at once, where clear() would keep the capacity
    // until the end of the method.
    std::vector<Vector3>().swap(useUv ? rootPoints : rootUv);

    const int32_t clumpCount = GetClumpCount();
    // With direct roots the frames stay at identity, and a footprint is then measured in plain x
    // and y: a root at (3, 4, 5) loses its z part and extends the box by (3, 4).
    std::vector<Matrix34> clumpFrames(static_cast<size_t>(clumpCount), Matrix34::Identity());
    if (!direct)
        for (int32_t c = 0; c < clumpCount; ++c)
            clumpFrames[static_cast<size_t>(c)] = GetSurfaceFrame(hair, clumpRootPositions_[static_cast<size_t>(c)]);
    clumpFootprints_.assign(static_cast<size_t>(clumpCount), Geometry::Box<2, float>());

    const bool guideMode = GetInt(ClumpCreateMethod) == CreateFromGuides && hair.HasGuideDependency();
    const bool regionMode = regionMap_.HasMap() || IsChannelSet(regionChannel_);
    // Hair parts compare the guides of the clumps' stem strands, so they need the stems too.
    const bool hairPartMode = hair.HasGuideDependency() && GetBool(RespectHairParts);
    // A failure is only logged. Roots whose clump has no stem strand then carry NoRegionValue, so
    // region matching finds nothing for them and a strand keeps the clump of its nearest root.
    if ((guideMode || regionMode || hairPartMode) && !UpdateTargetStemStrandIndices(hair, context))
        TAVRIN_LOG_WARNING("Cannot validate clump hair indices");

    std::unordered_map<int32_t, int32_t> guideClumps;
    if (guideMode) {
        const std::vector<int32_t> centerIds = GetIntArray(ClumpCenterGuideIds);
        // The place of an id in the array is its clump index. emplace keeps the first entry of a
        // repeated id: {7, 4, 7} maps 7 to clump 0 and 4 to clump 1.
        for (size_t k = 0; k < centerIds.size(); ++k)
            guideClumps.emplace(centerIds[k], static_cast<int32_t>(k));
    }
    const std::vector<Vector3> rootRegionValues = GetRootRegionValues(hair, context);
    const std::vector<GuideTriple> rootGuides = GetRootHairPartGuides(hair, context);

    const int32_t strandCount = hair.GetStrandCount();
    std::vector<Vector3> strandUv;
    if (useUv) {
        const int32_t channel = GetInt(UvMappingChannel);
        if (channel >= 0 && channel < hair.GetTextureCoordinateChannelCount())
            Tavrin::Kavrilon::GetPerStrandTextureCoordinates(hair, strandUv, channel);
        if (static_cast<int32_t>(strandUv.size()) != strandCount)
            return;
    }
    // Without region or hair part rules the nearest root decides alone. Otherwise the setting is
    // kept between 1 and the number of roots: a setting of 8 gives 8 with 50 roots and 5 with 5
    // roots, and a setting of 0 gives 1.
    const int32_t k = rootRegionValues.empty() && rootGuides.empty()
                          ? 1
                          : std::min(static_cast<int32_t>(rootPositions_.size()),
                                     std::max(1, GetInt(MaximumClosestRegionClumpCandidates)));
    const float threshold = GetFloat(RegionDifferenceThreshold);

    std::vector<TargetHairClumpIndex>& assignment = context.targetHairClumpIndices_;
    assignment.assign(static_cast<size_t>(strandCount), TargetHairClumpIndex{-1, -1});
    // The clump each strand's footprint counts towards (before the guide rule), and its root, for
    // one block of strands at a time: the footprints grow in strand order, block after block.
    constexpr int32_t kBlock = 1 << 16;
    // The scratch lists are no longer than one block, however many strands there are. 150000
    // strands run as blocks of 65536, 65536 and 18928.
    const size_t blockSize = static_cast<size_t>(std::min(strandCount, kBlock));
    std::vector<int32_t> footprintClumps(blockSize, -1);
    std::vector<Vector3> roots(blockSize, Vector3(0.0f));
    for (int32_t first = 0; first < strandCount; first += kBlock) {
        const int32_t blockCount = std::min(kBlock, strandCount - first);
        // Strands skipped in the parallel loop write no clump, so values left from the previous
        // block would otherwise be counted into the footprints again.
        std::fill_n(footprintClumps.begin(), blockCount, -1);
        std::fill_n(roots.begin(), blockCount, Vector3(0.0f));
        // Workers write only the entries of their own strands. The clump boxes are shared between
        // strands and therefore grow in the serial loop after this one.
        ParallelFor(static_cast<uint32_t>(blockCount), [&](uint32_t begin, uint32_t end) {
            std::vector<int32_t> nearest;
            for (uint32_t b = begin; b < end; ++b) {
                const uint32_t u = static_cast<uint32_t>(first) + b;
                const int32_t i = static_cast<int32_t>(u);
                Vector3& root = roots[b];
                if (!GetRootPoint(hair, i, root) || !IsFinite(root))
                    continue;
                tree.FindNearest(useUv ? strandUv[u] : root, k, nearest);
                if (nearest.empty())
                    continue;
                int32_t c = rootClosestClumpIndices_[static_cast<size_t>(nearest[0])];
                if (!rootRegionValues.empty()) {
                    const float v = GetChannelValue(hair, regionChannel_, i, 0);
                    const Vector3 value(v, v, v);
                    // The roots come nearest first, so the first match is the closest root of the
                    // same region. Without a match the clump of the nearest root stands.
                    for (int32_t r : nearest)
                        if (RegionValuesMatch(rootRegionValues[static_cast<size_t>(r)], value, threshold)) {
                            c = rootClosestClumpIndices_[static_cast<size_t>(r)];
                            break;
                        }
                }
                // Runs after the region rule and overrides it when a root shares a guide with the
                // strand; if none does, the choice made so far is kept.
                if (!rootGuides.empty()) {
                    const GuideTriple own = GetGuideTriple(hair, i);
                    for (int32_t r : nearest)
                        if (SharesGuide(rootGuides[static_cast<size_t>(r)], own)) {
                            c = rootClosestClumpIndices_[static_cast<size_t>(r)];
                            break;
                        }
                }
                assignment[u] = {c, -1};
                // A strand whose chosen root is unclumped ends here with -1. The guide rule below
                // must not pull it back into a clump.
                if (c < 0 || c >= clumpCount)
                    continue;
                footprintClumps[b] = c;
                if (guideMode) {
                    auto found = guideClumps.find(GetGuideTriple(hair, i)[0]);
                    // There can be more center ids than clumps, so a found index is checked before
                    // it is stored.
                    if (found != guideClumps.end() && found->second < clumpCount)
                        assignment[u].clumpIndex = found->second;
                }
            }
        });
        for (int32_t b = 0; b < blockCount; ++b) {
            const int32_t c = footprintClumps[static_cast<size_t>(b)];
            if (c < 0)
                continue;
            const Matrix34& frame = clumpFrames[static_cast<size_t>(c)];
            Vector3 d = roots[static_cast<size_t>(b)] - frame.GetTranslation();
            const Vector3 z = frame.ZAxis();
            // Removes the part along the frame's z axis, which leaves the offset within the plane
            // that the x and y axes span.
            d = d - z * Geometry::Dot(d, z);
            clumpFootprints_[static_cast<size_t>(c)].extend(Vector2(Geometry::Dot(d, frame.XAxis()), Geometry::Dot(d, frame.YAxis())));
        }
    }

    EnsureClumpStemSurfaceDependencies(hair);

    if (!clumpStemSurfacePositions_.empty()) {
        std::vector<Vector3> stemRoots;
        stemRoots.reserve(clumpStemSurfacePositions_.size());
        // Positions without a face inside the mesh get the origin rather than being left out,
        // because stemRoots is read with the same index as clumpStemSurfacePositions_.
        for (const MeshSurfacePosition& position : clumpStemSurfacePositions_)
            stemRoots.push_back(IsFaceInsideMesh(mesh, position.faceIndex) ? GetSurfaceFrame(hair, position).GetTranslation()
                                                                            : Vector3(0.0f));
        for (int32_t i = 0; i < strandCount; ++i) {
            TargetHairClumpIndex& entry = assignment[static_cast<size_t>(i)];
            if (entry.clumpIndex < 0 || entry.clumpIndex >= static_cast<int32_t>(clumpStemCounts_.size()))
                continue;
            Vector3 root(0.0f);
            GetRootPoint(hair, i, root);
            const int32_t firstStem = GetFirstClumpStemIndex(entry.clumpIndex);
            // The stored count serves as the end of the clump's stem range, not as its length.
            // With a first stem of 3 and an end of 5 the clump owns stems 3 and 4, kept in
            // stemIndex as 0 and 1.
            const int32_t endStem = clumpStemCounts_[static_cast<size_t>(entry.clumpIndex)];
            float best = 0.0f;
            for (int32_t s = firstStem; s < endStem; ++s) {
                const float distance = (stemRoots[static_cast<size_t>(s)] - root).LengthSquared();
                // The test for -1 accepts the first stem whatever its distance, as best starts at
                // 0. On equal distances the lower stem stays, and an empty range leaves stemIndex
                // at -1.
                if (entry.stemIndex == -1 || distance < best) {
                    entry.stemIndex = s - firstStem;
                    best = distance;
                }
            }
        }
    }
}

}  // namespace Tavrin::Plugins::Kavrilon

// Making and removing clumps: the four creation methods, the stored roots and their closest clumps
// (with region matching), and deletion.

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "hair/hairhelpers.h"
#include "nativetools/log.h"
#include "nativetools/random.h"
#include "operators/shaping/clumper.h"
#include "operators/shaping/clumpsearch.h"

namespace Tavrin::Plugins::Kavrilon {

using namespace ClumpDetail;
using Tavrin::Kavrilon::GuideDependency;

namespace {
// Keeps the order and length of the given list, so callers can pair the k-th point with the k-th
// strand even if a root could not be read.
std::vector<Vector3> GetRootPoints(const IHair& hair, const std::vector<int32_t>& strands)
{
    std::vector<Vector3> points(strands.size(), Vector3(0.0f));
    for (size_t k = 0; k < strands.size(); ++k)
        GetRootPoint(hair, strands[k], points[k]);
    return points;
}

// The null selection asks for all strands. The callers build trees from the result and use the
// index of a point as a strand index, so no entry may be dropped or reordered.
std::vector<Vector3> GetAllRootPoints(const IHair& hair)
{
    std::vector<int32_t> all;
    GetStrandIndicesOrAll(hair, nullptr, all);
    return GetRootPoints(hair, all);
}
}  // namespace

// Puts surface positions into the space in which clumps are compared: texture coordinates with
// UseUvSpace, points otherwise. Both sides of a nearest search have to be in the same space, so
// stored roots, clump roots and the strands searched against them must follow the same setting.
bool Clumper::ComputeChosenSpacePositions(Span<const MeshSurfacePosition> positions,
                                          const TriangleMeshAccessHandle& mesh, std::vector<Vector3>& out) const
{
    if (GetBool(UseUvSpace))
        return ClumpDetail::GetTextureCoordinates(positions, mesh, out, GetInt(UvMappingChannel));
    return ComputeSurfacePositions(positions, mesh, out);
}

// Appends a clump at the root of a strand and returns its index. The hair passed in may also be
// the guides, as in GenerateClumpsFromGuides. clumpRegionIds_ is either empty or as long as
// clumpRootPositions_, and the steps below keep it so. No stored root follows the new clump yet.
int32_t Clumper::AddClump(const IHair& hair, int32_t strandIndex)
{
    if (!clumpRegionIds_.empty())
        clumpRegionIds_.push_back(-1);
    Vector3 root(0.0f);
    GetRootPoint(hair, strandIndex, root);
    MeshSurfacePosition position;
    if (hair.HasSurfaceDependency() && hair.GetSurfaceDependencies(strandIndex, 1, &position)) {
        if (IsOffSurfaceDependency(position)) {
            // A strand that is off the surface has no face to refer to, so the clump stores its
            // root point, and the region id from the dependency is kept in the separate list.
            clumpRootPositions_.push_back({DirectSurfacePositionFace, root});
            // The first region id creates the list for the clumps made before it too. If the third
            // clump is the first one with a region, the list becomes {-1, -1, id}.
            if (clumpRegionIds_.empty())
                clumpRegionIds_.assign(clumpRootPositions_.size(), -1);
            clumpRegionIds_.back() = GetRegionId(position);
        } else {
            clumpRootPositions_.push_back(position);
        }
    } else {
        clumpRootPositions_.push_back({DirectSurfacePositionFace, root});
    }
    return GetClumpCount() - 1;
}

// Linear search over the candidates, in point space whatever UseUvSpace says. On equal distances
// the earlier candidate wins, so the result depends on the order of the list. Returns the new
// clump, or -1 when no candidate has a readable root.
int32_t Clumper::AddClumpAtNearestStrand(const IHair& hair, const std::vector<int32_t>& candidates, const Vector3& point)
{
    int32_t best = -1;
    float bestDistance = 0.0f;
    for (int32_t s : candidates) {
        Vector3 root(0.0f);
        if (!GetRootPoint(hair, s, root))
            continue;
        const float distance = (root - point).LengthSquared();
        if (best == -1 || distance < bestDistance) {
            best = s;
            bestDistance = distance;
        }
    }
    // Without a candidate there is no strand to found the clump at.
    if (best == -1) {
        TAVRIN_LOG_WARNING("Cannot create a clump because there are no strands to create it at");
        return -1;
    }
    return AddClump(hair, best);
}

// The mean of the roots need not lie on a strand, so the clump is founded at the candidate closest
// to it. Roots at x = 0, 1 and 5 have their mean at 2, and the strand at 1 is taken.
int32_t Clumper::AddClumpAtStrandCentroid(const IHair& hair, const std::vector<int32_t>& candidates)
{
    Vector3 sum(0.0f);
    for (const Vector3& p : GetRootPoints(hair, candidates))
        sum += p;
    // An empty list skips the division by zero and ends with -1 from the nearest strand search.
    if (!candidates.empty())
        sum /= static_cast<float>(candidates.size());
    return AddClumpAtNearestStrand(hair, candidates, sum);
}

// Drops those of the given clumps that no stored root follows any more, and renumbers the rest in
// the root positions, region ids, center ids and root assignments together. Callers detach or
// erase the roots first, as a clump that is still followed is kept. They also call
// InvalidateClumpStrandData afterwards, since clump indices may have changed.
void Clumper::RemoveUnreferencedClumps(const std::vector<int32_t>& clumpIndices)
{
    const int32_t clumpCount = GetClumpCount();
    std::vector<uint8_t> referenced(static_cast<size_t>(clumpCount), 0);
    for (int32_t c : rootClosestClumpIndices_)
        if (c >= 0 && c < clumpCount)
            referenced[static_cast<size_t>(c)] = 1;
    std::vector<uint8_t> removed(static_cast<size_t>(clumpCount), 0);
    bool any = false;
    // Indices out of range are ignored, and a repeated index just sets the same flag again.
    for (int32_t c : clumpIndices)
        if (c >= 0 && c < clumpCount && !referenced[static_cast<size_t>(c)]) {
            removed[static_cast<size_t>(c)] = 1;
            any = true;
        }
    if (!any)
        return;
    // New index of every kept clump: lowered by the removed clumps below it.
    std::vector<int32_t> renumbered(static_cast<size_t>(clumpCount), -1);
    std::vector<MeshSurfacePosition> keptRoots;
    std::vector<int32_t> keptRegions;
    std::vector<int32_t> centerIds = GetIntArray(ClumpCenterGuideIds);
    const bool hadCenterIds = !centerIds.empty();
    std::vector<int32_t> keptCenterIds;
    for (int32_t c = 0; c < clumpCount; ++c) {
        const size_t k = static_cast<size_t>(c);
        if (removed[k])
            continue;
        // The number of clumps kept so far is the new index. With clumps 1 and 3 of five removed,
        // 0, 2 and 4 become 0, 1 and 2.
        renumbered[k] = static_cast<int32_t>(keptRoots.size());
        keptRoots.push_back(clumpRootPositions_[k]);
        if (k < clumpRegionIds_.size())
            keptRegions.push_back(clumpRegionIds_[k]);
        if (k < centerIds.size())
            keptCenterIds.push_back(centerIds[k]);
    }
    // Center ids past the clumps are kept as they were.
    for (size_t k = static_cast<size_t>(clumpCount); k < centerIds.size(); ++k)
        keptCenterIds.push_back(centerIds[k]);
    clumpRootPositions_ = std::move(keptRoots);
    if (!clumpRegionIds_.empty())
        clumpRegionIds_ = std::move(keptRegions);
    // A clump with a root is not among the removed ones, so this lookup does not turn a clumped
    // root into an unclumped one.
    for (int32_t& root : rootClosestClumpIndices_)
        if (root >= 0 && root < clumpCount)
            root = renumbered[static_cast<size_t>(root)];
    if (hadCenterIds)
        SetClumpCenterGuideIds(keptCenterIds);
}

// An empty list means every clump, not none, so a caller with a possibly empty selection has to
// check it beforehand. The roots of deleted clumps stay stored as unclumped, which keeps their
// strands from falling to a neighbouring clump.
void Clumper::DeleteClumps(const std::vector<int32_t>& clumpIndices)
{
    if (clumpIndices.empty()) {
        DeleteAllClumps();
        return;
    }
    EnsureRoots();
    const std::set<int32_t> listed(clumpIndices.begin(), clumpIndices.end());
    // Has to come before RemoveUnreferencedClumps, which would otherwise still see these clumps as
    // followed and keep them.
    for (int32_t& root : rootClosestClumpIndices_)
        if (listed.count(root) != 0)
            root = -1;
    RemoveUnreferencedClumps(clumpIndices);
    InvalidateClumpStrandData();
}

// Erases the stored roots nearest to the listed strands, then the clumps that lost their last
// root. With addAsUnclumped the strands' own roots are stored again without a clump. A null list
// deletes all clumps; an empty one erases nothing.
void Clumper::RemoveStrandRoots(const IHair& hair, const std::vector<int32_t>* strandIndices, bool addAsUnclumped)
{
    if (strandIndices == nullptr) {
        DeleteAllClumps();
        return;
    }
    if (hair.GetStrandCount() == 0)
        return;
    EnsureRoots();
    const TriangleMeshAccessHandle mesh = GetDistributionMesh(hair);
    std::vector<MeshSurfacePosition> listed;
    AppendStrandRootSurfacePositions(hair, listed, strandIndices);
    std::vector<Vector3> listedPositions;
    // Both conversions come before the first change to the stored roots, so a failure does not
    // leave them half edited.
    if (!ComputeChosenSpacePositions(listed, mesh, listedPositions))
        return;
    if (!rootPositions_.empty()) {
        std::vector<Vector3> stored;
        if (!ComputeChosenSpacePositions(rootPositions_, mesh, stored))
            return;
        const ClumpPointTree tree(std::move(stored));
        std::vector<int32_t> nearest;
        for (const Vector3& p : listedPositions) {
            const int32_t r = tree.FindNearest(p);
            if (r >= 0)
                nearest.push_back(r);
        }
        // Several strands can have the same nearest root. The flags make it go once and leave the
        // indices valid until the compaction below.
        std::vector<uint8_t> erase(rootPositions_.size(), 0);
        for (int32_t r : nearest)
            erase[static_cast<size_t>(r)] = 1;
        std::vector<int32_t> touched;
        size_t kept = 0;
        for (size_t r = 0; r < rootPositions_.size(); ++r) {
            if (erase[r]) {
                if (rootClosestClumpIndices_[r] != -1)
                    touched.push_back(rootClosestClumpIndices_[r]);
                continue;
            }
            // Compacts both lists in place. kept does not pass r, so no entry is overwritten
            // before it is read, and the two lists stay in step.
            rootPositions_[kept] = rootPositions_[r];
            rootClosestClumpIndices_[kept] = rootClosestClumpIndices_[r];
            ++kept;
        }
        rootPositions_.resize(kept);
        rootClosestClumpIndices_.resize(kept);
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        // Runs after the compaction because it decides from the remaining roots. A touched clump
        // with another root left survives.
        RemoveUnreferencedClumps(touched);
    }
    if (addAsUnclumped) {
        rootPositions_.insert(rootPositions_.end(), listed.begin(), listed.end());
        rootClosestClumpIndices_.insert(rootClosestClumpIndices_.end(), listed.size(), -1);
    }
    InvalidateClumpStrandData();
}

// Clears the way for new clumps. Without a selection everything goes; with stored clumps or roots
// only the selected strands are released. If nothing is stored yet, the unselected strands get
// unclumped roots of their own, since they would otherwise find the new clumps' roots nearest and
// be clumped too.
void Clumper::FreeStrandsForClumping(const IHair& hair, const std::vector<int32_t>* selection)
{
    if (selection == nullptr) {
        DeleteAllClumps();
    } else if (!clumpRootPositions_.empty() || !rootPositions_.empty()) {
        RemoveStrandRoots(hair, selection, false);
    } else {
        std::vector<int32_t> unselected;
        GetUnselectedStrandIndices(hair, *selection, unselected);
        RemoveStrandRoots(hair, &unselected, true);
    }
}

bool Clumper::PrepareForClumping(const IHair& hair, const std::vector<int32_t>* selection, int32_t& strandCount)
{
    // The stored roots have to be in place first, as FreeStrandsForClumping chooses its case by
    // whether there are any.
    EnsureRoots();
    FreeStrandsForClumping(hair, selection);
    strandCount = hair.GetStrandCount();
    if (strandCount == 0) {
        TAVRIN_LOG_WARNING("Cannot generate clumps because there are no strands");
        return false;
    }
    return true;
}

// Common start of the four creation methods. On success the roots from firstRoot to the end of the
// list are new and still at -1, and candidates lists the strands that may found clumps.
// UpdateGuideClumpClosestClumpIndices is then expected to give those roots their clumps.
bool Clumper::BeginCreation(IHair& hair, const std::vector<int32_t>* selection, int32_t& firstRoot,
                            std::vector<int32_t>& candidates)
{
    // Selected indices past the strands name nothing.
    std::vector<int32_t> validSelection;
    if (selection != nullptr) {
        const int32_t count = hair.GetStrandCount();
        for (int32_t s : *selection)
            if (s >= 0 && s < count)
                validSelection.push_back(s);
        // An empty but given selection stays non-null here. Null would mean all strands, so a
        // selection with no valid index must not turn into it.
        selection = &validSelection;
    }
    int32_t strandCount = 0;
    if (!PrepareForClumping(hair, selection, strandCount))
        return false;
    // Read after the preparation, which can erase stored roots and so shorten the list.
    firstRoot = static_cast<int32_t>(rootPositions_.size());
    AppendStrandRootSurfacePositions(hair, rootPositions_, selection);
    rootClosestClumpIndices_.resize(rootPositions_.size(), -1);
    GetStrandIndicesOrAll(hair, selection, candidates);
    return true;
}

// Founds one clump at the middle of the candidates, or several at randomly drawn strands without
// using a strand twice. The new roots then choose among the clumps made here, not among older
// ones.
void Clumper::GenerateClumpsRandomly(IHair& hair, int32_t clumpCount, int32_t seed, const std::vector<int32_t>* selection,
                                     const TriangleMeshAccessHandle& mesh)
{
    int32_t first = 0;
    std::vector<int32_t> candidates;
    if (!BeginCreation(hair, selection, first, candidates))
        return;
    const int32_t n = static_cast<int32_t>(candidates.size());
    if (n == 0) {
        TAVRIN_LOG_WARNING("Cannot generate clumps because no strands were selected");
        return;
    }
    std::vector<int32_t> newClumps;
    // A single clump does not depend on the seed.
    if (clumpCount == 1) {
        const int32_t c = AddClumpAtStrandCentroid(hair, candidates);
        if (c >= 0)
            newClumps.push_back(c);
    } else if (clumpCount > 1) {
        // Drawn over the strands in id order, so that the same ids give the same clumps whatever the
        // order of the strands.
        // A selection is put in id order too, so that the same selected ids give the same clumps.
        std::vector<int32_t> order = candidates;
        if (hair.HasStrandIds()) {
            std::vector<std::pair<int32_t, int32_t>> byId(static_cast<size_t>(n));
            bool readable = true;
            for (int32_t k = 0; k < n && readable; ++k) {
                const int32_t s = candidates[static_cast<size_t>(k)];
                // One unreadable id gives up the id order altogether, and the strands are drawn in
                // candidate order.
                readable = hair.GetStrandIds(s, 1, &byId[static_cast<size_t>(k)].first);
                byId[static_cast<size_t>(k)].second = s;
            }
            if (readable) {
                std::sort(byId.begin(), byId.end());
                for (int32_t k = 0; k < n; ++k)
                    order[static_cast<size_t>(k)] = byId[static_cast<size_t>(k)].second;
            }
        }
        RandomGenerator generator(RandomKey(3, 26, 0, static_cast<uint32_t>(seed)));
        UniformIntDistribution distribution(generator, n);
        std::vector<bool> used(static_cast<size_t>(n), false);
        // A request adds up to its count, limited by the strands there are to found clumps at.
        const int32_t target = GetClumpCount() + std::min(clumpCount, n);
        while (GetClumpCount() < target) {
            const int32_t d = distribution();
            if (used[static_cast<size_t>(d)])
                continue;
            used[static_cast<size_t>(d)] = true;
            newClumps.push_back(AddClump(hair, order[static_cast<size_t>(d)]));
        }
    }
    // Four bytes a strand that the nearest-clump search below does not read.
    std::vector<int32_t>().swap(candidates);
    UpdateGuideClumpClosestClumpIndices(hair, first, mesh, &newClumps);
}

// One clump per strand group, founded near the middle of the group. The roots first get clumps by
// distance and region, and the group assignment then overrides that, so that a strand close to
// another group still follows its own.
void Clumper::GenerateClumpsFromStrandGroups(IHair& hair, const std::vector<int32_t>* selection,
                                             const TriangleMeshAccessHandle& mesh)
{
    int32_t first = 0;
    std::vector<int32_t> candidates;
    if (!BeginCreation(hair, selection, first, candidates))
        return;
    Tavrin::Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    // The ordered map makes the new clumps appear in ascending group order, independent of the
    // order of the strands.
    std::map<int32_t, std::vector<int32_t>> groups;
    for (int32_t s : candidates)
        groups[tester.GetStrandGroup(s)].push_back(s);
    std::map<int32_t, int32_t> groupClumps;
    for (const auto& [group, strands] : groups)
        groupClumps[group] = AddClumpAtStrandCentroid(hair, strands);
    UpdateGuideClumpClosestClumpIndices(hair, first, mesh, nullptr);

    // Covers the new roots only, so indices found in its tree are relative to first, which has to
    // be added back before writing.
    const Span<const MeshSurfacePosition> newRoots(rootPositions_.data() + first, static_cast<int32_t>(rootPositions_.size()) - first);
    std::vector<Vector3> positions;
    // Uses points even with UseUvSpace, because the strands searched below are given by their root
    // points.
    if (!ComputeSurfacePositions(newRoots, mesh, positions))
        return;
    const ClumpPointTree tree(std::move(positions));
    for (const auto& [group, strands] : groups) {
        for (const Vector3& root : GetRootPoints(hair, strands)) {
            const int32_t r = tree.FindNearest(root);
            // If strands of two groups share the nearest root, the higher group number is written
            // last and wins.
            if (r >= 0)
                rootClosestClumpIndices_[static_cast<size_t>(first + r)] = groupClumps[group];
        }
    }
}

// Groups the strands by their first guide and makes one clump per group, at the guide's root where
// the guide is found and near the middle of the strands otherwise. The guide values are stored as
// center ids, against which ValidateTargetHairRootClumpIndices compares the strands' first guide.
void Clumper::GenerateClumpsFromGuides(IHair& hair, const IHair& guides, const std::vector<int32_t>* selection,
                                       const TriangleMeshAccessHandle& mesh)
{
    // Checked before BeginCreation, which already removes clumps, so that a refused call leaves
    // the existing ones in place.
    if (!hair.HasGuideDependency()) {
        TAVRIN_LOG_WARNING("Hair does not keep guide dependencies, cannot clump it to guides");
        return;
    }
    int32_t first = 0;
    std::vector<int32_t> candidates;
    if (!BeginCreation(hair, selection, first, candidates))
        return;
    SetClumpCenterGuideIds({});
    std::map<int32_t, std::vector<int32_t>> groups;
    for (int32_t s : candidates) {
        GuideDependency dependency;
        // Strands without a readable dependency are gathered under -1 instead of being left out.
        if (!hair.GetGuideDependencies(s, 1, &dependency))
            dependency.guideIndex[0] = -1;
        groups[dependency.guideIndex[0]].push_back(s);
    }
    std::vector<int32_t> centerIds;
    for (const auto& [guideValue, strands] : groups) {
        int32_t guideIndex = guideValue;
        bool found = true;
        // When the guides have strand ids, the value kept by the hair is looked up as an id;
        // otherwise it is already a strand index.
        if (guides.HasStrandIds())
            found = guides.GetStrandIndices(&guideValue, 1, &guideIndex);
        int32_t clump = -1;
        if (found && guideIndex >= 0 && guideIndex < guides.GetStrandCount())
            clump = AddClump(guides, guideIndex);
        else
            clump = AddClumpAtStrandCentroid(hair, strands);
        // Stores the value as the hair keeps it, not the resolved index, because later comparisons
        // use the hair's value. A group that got no clump stores no id.
        if (clump >= 0)
            centerIds.push_back(guideValue);
    }
    SetClumpCenterGuideIds(centerIds);
    UpdateGuideClumpClosestClumpIndices(hair, first, mesh, nullptr);
}

// Assigns each candidate to the external strand with the nearest root and makes one clump per
// group, founded at the group's strand closest to that root. The clumps therefore sit on the hair
// itself, and an external strand nearest to no candidate gets none.
void Clumper::GenerateClumpsFromExternalStrands(IHair& hair, const IHair& external, const std::vector<int32_t>* selection,
                                                const TriangleMeshAccessHandle& mesh)
{
    if (!hair.HasGuideDependency()) {
        TAVRIN_LOG_WARNING("Hair does not keep guide dependencies, cannot clump it to guides");
        return;
    }
    int32_t first = 0;
    std::vector<int32_t> candidates;
    if (!BeginCreation(hair, selection, first, candidates))
        return;
    const std::vector<Vector3> externalRoots = GetAllRootPoints(external);
    // Takes a copy, as externalRoots is needed again for placing the clumps.
    const ClumpPointTree tree(externalRoots);
    std::map<int32_t, std::vector<int32_t>> groups;
    const std::vector<Vector3> candidateRoots = GetRootPoints(hair, candidates);
    for (size_t k = 0; k < candidates.size(); ++k) {
        const int32_t e = tree.FindNearest(candidateRoots[k]);
        if (e >= 0)
            groups[e].push_back(candidates[k]);
    }
    std::vector<int32_t> externalIds;
    Tavrin::Kavrilon::GetAllStrandIds(external, externalIds);
    std::vector<int32_t> centerIds;
    for (const auto& [e, strands] : groups) {
        // Falls back on the strand index where the id list is shorter. An id is stored only for a
        // clump that was made.
        if (AddClumpAtNearestStrand(hair, strands, externalRoots[static_cast<size_t>(e)]) >= 0)
            centerIds.push_back(e < static_cast<int32_t>(externalIds.size()) ? externalIds[static_cast<size_t>(e)] : e);
    }
    SetClumpCenterGuideIds(centerIds);
    UpdateGuideClumpClosestClumpIndices(hair, first, mesh, nullptr);
}

// Gives the stored roots from firstRoot on the nearest candidate clump, or with regions the
// nearest one whose region value matches. Null newClumps makes all clumps candidates, older ones
// included. An early return leaves the new roots at the -1 set by BeginCreation.
void Clumper::UpdateGuideClumpClosestClumpIndices(const IHair& hair, int32_t firstRoot, const TriangleMeshAccessHandle& mesh,
                                                  const std::vector<int32_t>* newClumps)
{
    std::vector<int32_t> candidates;
    if (newClumps != nullptr) {
        candidates = *newClumps;
    } else {
        candidates.resize(static_cast<size_t>(GetClumpCount()));
        std::iota(candidates.begin(), candidates.end(), 0);
    }
    std::vector<MeshSurfacePosition> candidateRoots;
    for (int32_t c : candidates)
        candidateRoots.push_back(clumpRootPositions_[static_cast<size_t>(c)]);
    std::vector<Vector3> candidatePositions;
    if (!ComputeChosenSpacePositions(candidateRoots, mesh, candidatePositions))
        return;
    // The new roots are read where they are: a copy would be 16 bytes a strand.
    const Span<const MeshSurfacePosition> roots(rootPositions_.data() + firstRoot,
                                                static_cast<int32_t>(rootPositions_.size()) - firstRoot);
    std::vector<Vector3> rootSpacePositions;
    if (!ComputeChosenSpacePositions(roots, mesh, rootSpacePositions))
        return;

    const bool useUv = GetBool(UseUvSpace);
    const int32_t uvChannel = GetInt(UvMappingChannel);
    // The hair strand nearest to a point of the chosen space, by root point or root texture coordinate.
    std::unique_ptr<ClumpPointTree> strandTree;
    // Builds the strand tree on first use, since a plain nearest search and the region map do
    // without it, and reuses it for the second call in the channel case. False means that texture
    // coordinates are not available for the strands.
    auto nearestStrand = [&](const std::vector<Vector3>& points, std::vector<int32_t>& out) -> bool {
        if (!strandTree) {
            std::vector<Vector3> strandPositions;
            if (useUv) {
                if (uvChannel < 0 || uvChannel >= hair.GetTextureCoordinateChannelCount())
                    return false;
                Tavrin::Kavrilon::GetPerStrandTextureCoordinates(hair, strandPositions, uvChannel);
                if (static_cast<int32_t>(strandPositions.size()) != hair.GetStrandCount())
                    return false;
            } else {
                strandPositions = GetAllRootPoints(hair);
            }
            strandTree = std::make_unique<ClumpPointTree>(std::move(strandPositions));
        }
        out.clear();
        for (const Vector3& p : points)
            out.push_back(strandTree->FindNearest(p));
        return true;
    };

    bool regionIdMode = false;
    std::vector<Vector3> candidateValues, rootValues;
    // One source of regions is used: region ids first, then the map, then the channel.
    if (!clumpRegionIds_.empty()) {
        regionIdMode = true;
        for (int32_t c : candidates) {
            // -1 turns into 4294967295 before the conversion to float. Clumps and roots without a
            // region thus get equal values, which lie far away from small ids.
            const float id = static_cast<float>(static_cast<uint32_t>(clumpRegionIds_[static_cast<size_t>(c)]));
            candidateValues.emplace_back(id, id, id);
        }
        std::vector<int32_t> nearest;
        if (!nearestStrand(rootSpacePositions, nearest))
            return;
        // Stored roots keep no region id themselves, so it is read from the nearest strand, and
        // stays -1 if that strand is on the surface.
        for (int32_t s : nearest) {
            MeshSurfacePosition dependency;
            int32_t id = -1;
            if (s >= 0 && hair.HasSurfaceDependency() && hair.GetSurfaceDependencies(s, 1, &dependency) &&
                IsOffSurfaceDependency(dependency))
                id = GetRegionId(dependency);
            const float value = static_cast<float>(static_cast<uint32_t>(id));
            rootValues.emplace_back(value, value, value);
        }
    } else if (regionMap_.HasMap()) {
        std::vector<Vector3> candidateUv, rootUv;
        // The map is sampled by texture coordinates even when distances are measured between
        // points, so the mapping channel matters in both cases.
        if (!ClumpDetail::GetTextureCoordinates(candidateRoots, mesh, candidateUv, uvChannel) ||
            !ClumpDetail::GetTextureCoordinates(roots, mesh, rootUv, uvChannel))
            return;
        for (const Vector3& uv : candidateUv)
            candidateValues.push_back(regionMap_.GetColorAt(uv));
        for (const Vector3& uv : rootUv)
            rootValues.push_back(regionMap_.GetColorAt(uv));
    } else if (IsChannelSet(regionChannel_)) {
        std::vector<int32_t> nearestToCandidates, nearestToRoots;
        if (!nearestStrand(candidatePositions, nearestToCandidates) || !nearestStrand(rootSpacePositions, nearestToRoots))
            return;
        for (int32_t s : nearestToCandidates) {
            // Clumps and roots without a nearest strand get the same default, so that they agree
            // with each other.
            const float v = s >= 0 ? GetChannelValue(hair, regionChannel_, s, 0) : 1.0f;
            candidateValues.emplace_back(v, v, v);
        }
        for (int32_t s : nearestToRoots) {
            const float v = s >= 0 ? GetChannelValue(hair, regionChannel_, s, 0) : 1.0f;
            rootValues.emplace_back(v, v, v);
        }
    }
    const bool hasRegions = !candidateValues.empty() || !rootValues.empty();
    // Limits the search to the candidates there are: a setting of 8 with 3 candidates gives 3. A
    // result below 1 is raised to 1 in the search itself.
    const int32_t k = hasRegions ? std::min(static_cast<int32_t>(candidates.size()),
                                            GetInt(MaximumClosestRegionClumpCandidates))
                                 : 1;
    const ClumpPointTree tree(std::move(candidatePositions));
    const float threshold = GetFloat(RegionDifferenceThreshold);
    int32_t failures = 0;
    std::vector<int32_t> nearest;
    for (size_t r = 0; r < rootSpacePositions.size(); ++r) {
        tree.FindNearest(rootSpacePositions[r], std::max(k, 1), nearest);
        int32_t chosen = -1;
        if (!nearest.empty()) {
            if (!hasRegions) {
                chosen = nearest[0];
            } else {
                for (int32_t candidate : nearest)
                    if (RegionValuesMatch(candidateValues[static_cast<size_t>(candidate)], rootValues[r], threshold)) {
                        chosen = candidate;
                        break;
                    }
                // Without a match in region id mode the root stays unclumped rather than joining
                // another region. With a map or channel the nearest clump is used all the same.
                if (chosen == -1) {
                    ++failures;
                    chosen = regionIdMode ? -1 : nearest[0];
                }
            }
        }
        // Translates the place in the candidate list into a clump index. With new clumps {4, 5,
        // 6}, place 2 means clump 6.
        if (chosen >= 0)
            chosen = candidates[static_cast<size_t>(chosen)];
        rootClosestClumpIndices_[static_cast<size_t>(firstRoot) + r] = chosen;
    }
    // Counted over the whole loop to give one message instead of one per root.
    if (failures > 0)
        TAVRIN_LOG_WARNING("Could not find result[0] matching sub-clump for {} clumps", failures);
}

}  // namespace Tavrin::Plugins::Kavrilon

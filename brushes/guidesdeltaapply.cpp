// Replaying a guide delta on guides, and rebuilding its shape changes from cached positions when
// the guides below changed. Apply runs at every evaluation of the editing modifier, strand by strand
// through the hair interface, without per-strand allocations.

#include <algorithm>
#include <cmath>

#include "brushes/guidesdelta.h"
#include "geometry/native/pointcloudtree.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::GetStrandIdOrIndex;
using Tavrin::Kavrilon::GetStrandIndexFromId;
using Tavrin::Kavrilon::GetStrandPointCount;
using Tavrin::Kavrilon::GetStrandToObjectTransform;
using Space = IHair::CoordinateSpace;
using DataType = IHair::StrandDataType;

// Moves the points from the strand's rotated frame into the same frame with its rotation taken
// out, and keeps both frames for Restore. When the strand has no usable rotation, the points stay
// as they are and active stays false, which turns Restore into a no-op.
void StrandRotationCache::Remove(const IHair& hair, int32_t strand, Vector3* points, int32_t count)
{
    active = false;
    if (!hair.UsesPerStrandTransformations() || !hair.HasStrandRotations())
        return;
    float r = 0.0f;
    // The negated comparison also rejects a NaN angle, which a plain "<= 1e-5f" test would let
    // through into the transforms.
    if (!hair.GetStrandRotations(strand, 1, &r) || !(std::fabs(r) > 1e-5f))
        return;
    active = true;
    transform = GetStrandToObjectTransform(hair, strand);
    rotation = r;
    unrotated = RotateTransformAboutAxis(transform, -r);
    inverseUnrotated = Geometry::Inverse(unrotated);
    // Read right to left: strand space to object space through the rotated frame, then back to
    // strand space through the unrotated one. The points keep their object space positions and
    // only their coordinates change.
    const Matrix34 map = inverseUnrotated * transform;
    for (int32_t i = 0; i < count; ++i)
        points[i] = map * points[i];
}

// Applies the exact inverse of the map in Remove, so points that were not edited in between come
// back unchanged apart from rounding. It needs the same strand's points, still expressed in the
// unrotated frame.
void StrandRotationCache::Restore(Vector3* points, int32_t count) const
{
    if (!active)
        return;
    const Matrix34 map = Geometry::Inverse(transform) * unrotated;
    for (int32_t i = 0; i < count; ++i)
        points[i] = map * points[i];
}

namespace {

// Hair that implements the deprecated interface has its own call for dropping surface transforms,
// so the type is tested first and other hair takes the general call.
void InvalidateSurfaceFrames(IHair& hair)
{
    if (auto* deprecated = dynamic_cast<IHair__deprecated*>(&hair))
        deprecated->InvalidateSurfaceTransformsAndBoundingBox();
    else
        hair.InvalidateStrandTransformsAndBoundingBox();
}

// Strand index of a recorded id, or -1 when it names no strand of the hair.
int32_t IndexOf(const IHair& hair, int32_t id, int32_t strandCount)
{
    const int32_t index = GetStrandIndexFromId(hair, id);
    return index >= 0 && index < strandCount ? index : -1;
}

}  // namespace

// Turns the old flat array, stored strand after strand, into channel values keyed by strand id. It
// must see the hair before roots are added, because the channel count is derived from the strand
// count.
void GuidesDelta::ApplyLegacyStrandData(const IHair& hair)
{
    const int32_t s = hair.GetStrandCount();
    if (legacyStrandData_.empty() || s <= 0)
        return;
    // With 6 stored values and 3 strands, n is 2 and strand 1 receives elements 2 and 3. A
    // remainder from the division is ignored, and fewer values than strands gives n = 0, so
    // nothing is set.
    const int32_t n = static_cast<int32_t>(legacyStrandData_.size() / static_cast<size_t>(s));
    for (int32_t i = 0; i < s; ++i) {
        const int32_t id = GetStrandIdOrIndex(hair, i);
        for (int32_t j = 0; j < n; ++j)
            SetStrandChannelValue(id, j, legacyStrandData_[static_cast<size_t>(i) * n + j]);
    }
}

// The order matters. Planted strands come first so that later steps can find them by id, and
// shape, root and rotation edits run while the doomed strands still exist. Deletion then shifts
// the indices, so each later step looks its strands up again. Channels are created and deleted
// before values are written to them, and names come after both.
void GuidesDelta::Apply(IHair& hair)
{
    // Taken before anything is appended, since this is where the planted points start in the
    // vertex array.
    const int32_t vertexCount = hair.GetVertexCount();
    ApplyLegacyStrandData(hair);
    hair.SetCoordinateSpace(Space::Strand);
    const int32_t s0 = hair.GetStrandCount();

    // A root whose pool range is outside the pool (built by hand, or by an old reader) is skipped.
    std::vector<int32_t> roots;
    roots.reserve(createdRoots_.size());
    for (size_t i = 0; i < createdRoots_.size(); ++i) {
        const CreatedRoot& root = createdRoots_[i];
        if (!root.FitsPool(createdRootPoints_.size())) {
            TAVRIN_LOG_WARNING("Created root {} refers to points {} .. {} outside the {} stored points, skipped", i,
                               root.firstPointIndex, int64_t(root.firstPointIndex) + root.pointCount - 1,
                               createdRootPoints_.size());
            continue;
        }
        roots.push_back(static_cast<int32_t>(i));
    }

    if (!createdRootPoints_.empty()) {
        if (hair.UsesStrandTopology()) {
            // The whole pool is appended as one block, including points of skipped roots, so that
            // a root's firstPointIndex stays valid after adding vertexCount. With 100 existing
            // vertices, a root at pool index 8 with 4 points owns vertices 108 to 111.
            hair.SetVertexCount(vertexCount + static_cast<int32_t>(createdRootPoints_.size()));
            hair.SetVertices(vertexCount, static_cast<int32_t>(createdRootPoints_.size()), createdRootPoints_.data(),
                             Space::Strand);
        } else {
            // Existing strands keep the shared count (changing it would shift every strand's
            // vertices); only empty guides take the first planted root's.
            int32_t p = hair.GetGlobalStrandPointCount();
            if (!roots.empty() && s0 == 0) {
                p = createdRoots_[static_cast<size_t>(roots.front())].pointCount;
                hair.SetGlobalStrandPointCount(p);
            }
            std::vector<Vector3> resampled;
            // Each accepted root appends exactly p vertices, in the order in which the strands are
            // added below. Without a topology, a strand finds its vertices only through that order
            // and the shared count.
            for (int32_t r : roots) {
                const CreatedRoot& root = createdRoots_[static_cast<size_t>(r)];
                const int32_t at = hair.GetVertexCount();
                hair.SetVertexCount(at + p);
                const Vector3* source = createdRootPoints_.data() + root.firstPointIndex;
                if (root.pointCount == p) {
                    hair.SetVertices(at, p, source, Space::Strand);
                    continue;
                }
                // Filling with the first point covers the cases that cannot be interpolated: a
                // root with a single point becomes p copies of it, and one without points becomes
                // zeros.
                resampled.assign(static_cast<size_t>(std::max(p, 0)), root.pointCount > 0 ? source[0] : Vector3(0.0f));
                if (root.pointCount >= 2 && p >= 2)
                    Geometry::Reinterpolate(Span<const Vector3>(source, root.pointCount), resampled, 0.0f, 1.0f);
                hair.SetVertices(at, p, resampled.data(), Space::Strand);
            }
        }
    }

    if (!roots.empty()) {
        const int32_t n = static_cast<int32_t>(roots.size());
        // Guides that start out empty get strand ids, so planted strands can be addressed by id.
        // Hair that already has strands keeps its own setting, which is why HasStrandIds is tested
        // again before ids are written.
        if (s0 == 0)
            hair.SetUsesStrandIds(true);
        hair.SetStrandCount(s0 + n);
        if (hair.UsesPerStrandTransformations()) {
            // Gives the new strands a defined transform at once. If the hair has a distribution
            // mesh, the update further down computes the transforms from the surface positions.
            const std::vector<Matrix34> identities(static_cast<size_t>(n), Matrix34::Identity());
            hair.SetStrandToObjectTransforms(s0, n, identities.data());
        }
        const std::vector<int32_t> ids = MakeCreatedRootIdsUnique(hair, s0, roots);
        std::vector<MeshSurfacePosition> positions(static_cast<size_t>(n));
        std::vector<Tavrin::Kavrilon::StrandTopology> topologies(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            const CreatedRoot& root = createdRoots_[static_cast<size_t>(roots[k])];
            positions[k] = root.surfacePosition;
            topologies[k] = {root.firstPointIndex + vertexCount, root.pointCount};
        }
        if (hair.HasStrandIds())
            hair.SetStrandIds(s0, n, ids.data());
        if (hair.UsesStrandTopology())
            hair.SetStrandTopologies(s0, n, topologies.data());
        hair.SetSurfaceDependencies(s0, n, positions.data());
        if (auto* base = dynamic_cast<HairBase*>(&hair); base && base->GetDistributionMesh())
            base->UpdateStrandTransformationsFromDistributionMesh(0, -1, true, true);
        // Has to follow SetStrandIds, because old recorded indices may point at the strands just
        // planted and those need their ids first.
        ResolveLegacyStrandIndices(hair);
    }

    ApplyShapeChanges(hair);
    ApplyRootModifications(hair);
    ApplyStrandRotations(hair);
    if (!deletedGuideIds_.empty()) {
        const int32_t strandCount = hair.GetStrandCount();
        // All indices are collected before one delete call. Deleting one by one would shift the
        // strands behind each deleted one and make the remaining indices wrong.
        std::vector<int32_t> indices;
        indices.reserve(deletedGuideIds_.size());
        for (int32_t id : deletedGuideIds_) {
            const int32_t index = IndexOf(hair, id, strandCount);
            if (index >= 0)
                indices.push_back(index);
        }
        if (!indices.empty())
            hair.DeleteStrands(indices.data(), static_cast<int32_t>(indices.size()));
    }
    if (!ApplyStrandChannelCreationAndDeletion(hair, DataType::PerStrand) || !ApplyStrandChannelValues(hair))
        TAVRIN_LOG_WARNING("Could not cleanly apply strand channel creation and modification");
    if (!ApplyStrandGroups(hair))
        return;
    ApplyStrandChannelCreationAndDeletion(hair, DataType::PerVertex);
    if (!vertexDataChanges_.empty() && hair.GetStrandChannelCount(DataType::PerVertex) > 0)
        for (const VertexDataChange& change : vertexDataChanges_)
            change.Apply(hair);
    auto rename = [&hair](DataType type, const std::vector<std::optional<StrandChannelName>>& names) {
        // Position j is a channel index in the layout after deletion and creation. An empty entry
        // leaves that channel's name alone.
        for (size_t j = 0; j < names.size(); ++j)
            if (names[j])
                hair.SetStrandChannelNames(type, static_cast<int32_t>(j), 1, &*names[j]);
    };
    rename(DataType::PerStrand, newStrandChannelNames_);
    rename(DataType::PerVertex, newVertexChannelNames_);
    // A set that was never recorded leaves the incoming state untouched, while a recorded but
    // empty set is still passed on with a count of 0. Sorting makes the order independent of how
    // the set iterates.
    auto impose = [](const OptionalStrandIdSet& set, auto&& setter) {
        if (!set.isSet)
            return;
        std::vector<int32_t> ids(set.ids.begin(), set.ids.end());
        std::sort(ids.begin(), ids.end());
        setter(ids.data(), static_cast<int32_t>(ids.size()));
    };
    impose(selectedStrandIds_, [&](const int32_t* ids, int32_t n) { hair.SetSelectedStrandIds(ids, n); });
    impose(hiddenStrandIds_, [&](const int32_t* ids, int32_t n) { hair.SetHiddenStrandIds(ids, n); });
    impose(frozenStrandIds_, [&](const int32_t* ids, int32_t n) { hair.SetFrozenStrandIds(ids, n); });
    if (version_ < 4)
        if (auto* base = dynamic_cast<HairBase*>(&hair))
            ConvertGroupsChannelToStrandGroups(*base);
}

// Adds each recorded shape change to its strand in strand space, scaled by the amount, the texture
// map, the weight channel and the ramp. A strand that is missing, about to be deleted or
// unreadable is passed over, and the others still get their changes.
void GuidesDelta::ApplyShapeChanges(IHair& hair)
{
    hair.SetCoordinateSpace(Space::Strand);
    const HairBase* base = dynamic_cast<const HairBase*>(&hair);
    const bool useMap = hair.GetTextureCoordinateChannelCount() > 0 && amountMap_.HasMap();
    const bool perStrandWeight = base && (weightChannel_.type == 0 || weightChannel_.type == 2);
    const bool perVertexWeight = base && weightChannel_.type == 1;
    const int32_t strandCount = hair.GetStrandCount();
    std::vector<Vector3> points;
    std::vector<float> weights;
    for (const GuideShapeChange& change : shapeChanges_) {
        const int32_t index = IndexOf(hair, change.strandId, strandCount);
        if (index < 0 || deletedGuideIds_.count(change.strandId))
            continue;
        const int32_t n = GetStrandPointCount(hair, index);
        if (n <= 0)
            continue;
        // The strand-wide factors multiply: an amount of 0.5, a map value of 0.5 and a strand
        // weight of 0.5 give 0.125. If the texture coordinates cannot be read, the map simply
        // drops out of the product.
        float a = amount_;
        if (useMap) {
            Vector3 uvw;
            if (hair.GetTextureCoordinates(amountMapTextureChannel_, index, 1, &uvw, DataType::PerStrand))
                a *= amountMap_.Evaluate(uvw);
        }
        if (perStrandWeight)
            a *= GetPointData(*base, weightChannel_.type, static_cast<int32_t>(weightChannel_.index), index, 0);
        // Weights of type 1 differ from point to point, so they go to AddTo as an array instead of
        // being folded into the strand-wide amount.
        if (perVertexWeight) {
            weights.resize(static_cast<size_t>(n));
            for (int32_t k = 0; k < n; ++k)
                weights[k] = GetPointData(*base, 1, static_cast<int32_t>(weightChannel_.index), index, k);
        }
        points.resize(static_cast<size_t>(n));
        if (!hair.GetStrandPoints(index, 0, n, points.data(), Space::Strand))
            continue;
        StrandRotationCache rotation;
        // The offsets are added in the frame without the strand's own rotation, so turning a
        // strand does not turn its recorded offsets. Remove and Restore must enclose AddTo with
        // the same points and count.
        rotation.Remove(hair, index, points.data(), n);
        change.AddTo(points.data(), perVertexWeight ? weights.data() : nullptr, n, a, ramp_);
        rotation.Restore(points.data(), n);
        hair.SetStrandPoints(index, 0, n, points.data(), Space::Strand);
    }
    hair.InvalidateStrandTransformsAndBoundingBox();
}

// Moves roots on the surface and adds their recorded rotation. The frames are rebuilt once after
// the loop, since they depend on the surface positions and rotations written in it.
void GuidesDelta::ApplyRootModifications(IHair& hair)
{
    const int32_t strandCount = hair.GetStrandCount();
    for (const RootModification& modification : rootModifications_) {
        const int32_t index = IndexOf(hair, modification.strandId, strandCount);
        if (index < 0 || deletedGuideIds_.count(modification.strandId))
            continue;
        MeshSurfacePosition p;
        // Starting from the current position lets a modification that carries only a face or only
        // a barycentric coordinate keep the other part.
        if (!hair.GetSurfaceDependencies(index, 1, &p))
            p = MeshSurfacePosition{};
        if (modification.hasFaceIndex)
            p.faceIndex = modification.faceIndex;
        if (modification.hasBarycentricCoordinate)
            p.barycentricCoordinate = modification.barycentricCoordinate;
        if (modification.hasBarycentricCoordinate || modification.hasFaceIndex)
            hair.SetSurfaceDependencies(index, 1, &p);
        // Angles accumulate: a strand at 0.3 with a modification of 0.2 ends at 0.5. If the hair
        // has no rotations yet, they are switched on first and the modification is the whole
        // angle.
        if (std::fabs(modification.rotation) > 1e-5f) {
            float r = 0.0f;
            if (hair.HasStrandRotations()) {
                if (!hair.GetStrandRotations(index, 1, &r))
                    r = 0.0f;
                r += modification.rotation;
            } else {
                hair.SetUsesStrandRotations(true);
                r = modification.rotation;
            }
            hair.SetStrandRotations(index, 1, &r);
        }
    }
    InvalidateSurfaceFrames(hair);
    hair.ValidateStrandTransformations(true);
}

// Adds the per-strand angles on top of whatever ApplyRootModifications left. A strand at 0.1 with
// a root modification of 0.2 and an angle of 0.3 here ends at 0.6. The hair is left in object
// space.
void GuidesDelta::ApplyStrandRotations(IHair& hair)
{
    if (strandRotations_.empty() || hair.GetStrandCount() == 0)
        return;
    hair.ValidateStrandTransformations(true);
    hair.SetCoordinateSpace(Space::Object);
    hair.SetUsesStrandRotations(true);
    const int32_t strandCount = hair.GetStrandCount();
    for (const auto& [id, angle] : strandRotations_) {
        const int32_t index = GetStrandIndexFromId(hair, id);
        float r = 0.0f;
        if (index >= 0 && index < strandCount && hair.GetStrandRotations(index, 1, &r)) {
            r += angle;
            hair.SetStrandRotations(index, 1, &r);
        }
    }
    InvalidateSurfaceFrames(hair);
    hair.ValidateStrandTransformations(false);
}

// Deletion flags refer to the channel layout on entry, and created channels are appended behind
// the survivors. With 4 channels, one deleted and two created, the new ones get indices 3 and 4. A
// flag for a channel that does not exist is logged and the rest still apply.
bool GuidesDelta::ApplyStrandChannelCreationAndDeletion(IHair& hair, DataType type)
{
    const bool perStrand = type == DataType::PerStrand;
    const std::vector<bool>& deleted = perStrand ? deletedStrandChannels_ : deletedVertexChannels_;
    const std::vector<CreatedChannel>& created = perStrand ? createdStrandChannels_ : createdVertexChannels_;
    const int32_t c = hair.GetStrandChannelCount(type);
    if (!deleted.empty()) {
        std::vector<int32_t> indices;
        for (size_t i = 0; i < deleted.size(); ++i) {
            if (!deleted[i])
                continue;
            if (static_cast<int32_t>(i) < c)
                indices.push_back(static_cast<int32_t>(i));
            else
                TAVRIN_LOG_ERROR("Cannot delete per-{} channel {}, it does not exist ({} channels)",
                                 perStrand ? "strand" : "vertex", i, c);
        }
        if (!indices.empty())
            hair.DeleteStrandChannels(type, indices.data(), static_cast<int32_t>(indices.size()));
    }
    // Counted again after the deletion, because the new channels must start right behind those
    // that remain.
    const int32_t d = hair.GetStrandChannelCount(type);
    if (!created.empty()) {
        hair.SetStrandChannelCount(type, d + static_cast<int32_t>(created.size()));
        for (size_t k = 0; k < created.size(); ++k)
            if (!hair.SetStrandChannelNames(type, d + static_cast<int32_t>(k), 1, &created[k].name))
                return false;
    }
    return true;
}

bool GuidesDelta::ApplyStrandChannelValues(IHair& hair)
{
    if (hair.GetStrandCount() == 0 || hair.GetStrandChannelCount(DataType::PerStrand) == 0 ||
        strandChannelValues_.empty())
        return true;
    bool ok = true;
    for (const auto& [id, values] : strandChannelValues_) {
        const int32_t index = GetStrandIndexFromId(hair, id);
        if (index < 0)
            continue;
        for (const auto& [channel, value] : values)
            ok = hair.SetStrandChannelData(DataType::PerStrand, channel, index, 1, &value) && ok;
    }
    return ok;
}

// A recorded id without a strand is skipped and is not a failure. Only a refused write returns
// false, and Apply then stops before vertex channels, names and the selection, hidden and frozen
// sets.
bool GuidesDelta::ApplyStrandGroups(IHair& hair)
{
    if (strandGroups_.empty() || hair.GetStrandCount() == 0)
        return true;
    hair.SetUsesStrandGroups(true);
    for (const auto& [id, group] : strandGroups_) {
        const int32_t index = GetStrandIndexFromId(hair, id);
        if (index == -1)
            continue;
        if (!hair.SetStrandGroups(index, 1, &group))
            return false;
    }
    return true;
}

// Adds the recorded values to the strand's current channel data instead of replacing it, resampled
// to the strand's point count. Strands with fewer than two points are left alone, and an
// out-of-range channel is skipped without stopping the others.
bool GuidesDelta::VertexDataChange::Apply(IHair& hair) const
{
    const int32_t index = GetStrandIndexFromId(hair, strandId);
    if (index < 0)
        return false;
    const int32_t c = hair.GetStrandChannelCount(DataType::PerVertex);
    int32_t n = 0;
    if (c == 0 || !hair.GetStrandPointCounts(index, 1, &n) || n <= 1)
        return false;
    int32_t f = -1;
    if (!hair.GetStrandFirstVertexIndices(index, 1, &f))
        f = -1;
    std::vector<float> current(static_cast<size_t>(n));
    for (const auto& [channel, values] : this->values) {
        if (channel < 0 || channel >= c) {
            TAVRIN_LOG_WARNING("Cannot apply vertex data to channel {}, only {} channels are present", channel, c);
            continue;
        }
        if (!hair.GetStrandChannelData(DataType::PerVertex, channel, f, n, current.data()))
            continue;
        AddResampled(current.data(), n, values.data(), static_cast<int32_t>(values.size()));
        hair.SetStrandChannelData(DataType::PerVertex, channel, f, n, current.data());
    }
    return true;
}

// Deltas up to version 3 recorded strand indices where ids are now expected. This rewrites them
// through the hair's current ids, counting planted strands as well.
void GuidesDelta::ResolveLegacyStrandIndices(const IHair& hair)
{
    if (legacyIndicesResolved_ || version_ > 3 || !hair.HasStrandIds())
        return;
    // The conversion must happen only once. If index 2 becomes id 57, a second pass would take 57
    // for an index and map it again.
    legacyIndicesResolved_ = true;
    const int32_t s = hair.GetStrandCount();
    auto idOf = [&](int32_t index) { return GetStrandIdOrIndex(hair, index); };
    // A new set is built because ids and indices share one number range. With strand 1 carrying id
    // 2, an in-place rewrite could mix up the converted 2 with a still unconverted index 2.
    // Indices outside the hair are dropped.
    std::unordered_set<int32_t> deleted;
    for (int32_t index : deletedGuideIds_)
        if (index >= 0 && index < s)
            deleted.insert(idOf(index));
    deletedGuideIds_ = std::move(deleted);
    for (GuideShapeChange& change : shapeChanges_)
        if (change.strandId >= 0 && change.strandId < s)
            change.strandId = idOf(change.strandId);
    for (RootModification& modification : rootModifications_)
        if (modification.strandId >= 0 && modification.strandId < s)
            modification.strandId = idOf(modification.strandId);
    UpdateIndices();
}

// ---- the position cache ----

void GuidesDelta::CacheGuidePositions(const IHair& hair)
{
    if (!positionCacheDirty_)
        return;
    // Cleared before the early return below, so hair without vertices also counts as cached, with
    // empty arrays.
    positionCacheDirty_ = false;
    cachedRootPositions_.clear();
    cachedStrandGroups_.clear();
    cachedStrandPoints_.clear();
    if (hair.GetVertexCount() == 0)
        return;
    const int32_t s = hair.GetStrandCount();
    cachedRootPositions_.resize(static_cast<size_t>(s));
    for (int32_t i = 0; i < s; ++i)
        if (!hair.GetStrandPoints(i, 0, 1, &cachedRootPositions_[static_cast<size_t>(i)], Space::Object))
            cachedRootPositions_[static_cast<size_t>(i)] = Vector3(0.0f);
    cachedStrandGroups_.assign(static_cast<size_t>(s), 0);
    if (s > 0 && !hair.GetStrandGroups(0, s, cachedStrandGroups_.data()))
        std::fill(cachedStrandGroups_.begin(), cachedStrandGroups_.end(), 0);
    for (const GuideShapeChange& change : shapeChanges_) {
        const int32_t index = IndexOf(hair, change.strandId, s);
        if (index < 0)
            continue;
        const int32_t n = GetStrandPointCount(hair, index);
        std::vector<Vector3> points(static_cast<size_t>(std::max(n, 0)));
        if (n > 0 && hair.GetStrandPoints(index, 0, n, points.data(), Space::Object))
            cachedStrandPoints_[index] = std::move(points);
    }
}

// Compares only the number of strands, so guides that moved or changed shape with an equal count
// do not make the cache stale.
bool GuidesDelta::IsGuidePositionCacheStale(const IHair& hair) const
{
    return static_cast<size_t>(std::max(hair.GetStrandCount(), 0)) != cachedRootPositions_.size();
}

// Rebuilds the shape changes and group edits so that, added to the new guides, they give the
// cached shapes again. Strands are matched by nearest cached root, not by index or id, so the
// guides may have been reordered or changed in number. Several strands may match the same root and
// then each receive its shape.
void GuidesDelta::UpdateShapeChangesFromStrandObjectPositions(IHair& hair)
{
    if (cachedRootPositions_.empty()) {
        TAVRIN_LOG_WARNING("Guide positions were not cached, cannot update shape changes");
        return;
    }
    // The cloud points at the cached roots and does not own them, so that array must stay
    // unchanged while the tree is in use.
    Geometry::PointCloudAdaptor cloud{&cachedRootPositions_};
    Geometry::PointCloudTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();

    const int32_t s = hair.GetStrandCount();
    shapeChanges_.clear();
    strandGroups_.clear();
    std::vector<Matrix34> transforms(static_cast<size_t>(s), Matrix34::Identity());
    if (s > 0 && !hair.GetStrandToObjectTransforms(0, s, transforms.data()))
        std::fill(transforms.begin(), transforms.end(), Matrix34::Identity());
    std::vector<int32_t> counts(static_cast<size_t>(s), 0);
    if (s > 0 && !hair.GetStrandPointCounts(0, s, counts.data()))
        std::fill(counts.begin(), counts.end(), 0);
    const bool hasGroups = hair.HasStrandGroups();
    std::vector<Vector3> points, cached, offsets;
    for (int32_t i = 0; i < s; ++i) {
        const int32_t n = counts[static_cast<size_t>(i)];
        if (n <= 0)
            continue;
        points.resize(static_cast<size_t>(n));
        if (!hair.GetStrandPoints(i, 0, n, points.data(), Space::Object))
            continue;
        int32_t id = i;
        if (hair.HasStrandIds() && !hair.GetStrandIds(i, 1, &id))
            continue;
        uint32_t nearest = 0;
        float distance = 0.0f;
        tree.knnSearch(points[0].data(), 1, &nearest, &distance);
        const Matrix34 inverse = Geometry::Inverse(transforms[static_cast<size_t>(i)]);
        auto it = cachedStrandPoints_.find(static_cast<int32_t>(nearest));
        if (it != cachedStrandPoints_.end() && !it->second.empty()) {
            // The cached strand is brought to the new point count so that both can be compared
            // point by point. A cached strand with a single point, or a new strand with one, uses
            // copies of the first cached point.
            cached.assign(static_cast<size_t>(n), it->second.front());
            if (it->second.size() == static_cast<size_t>(n))
                cached = it->second;
            else if (it->second.size() >= 2 && n >= 2)
                Geometry::Reinterpolate(Span<const Vector3>(it->second.data(), static_cast<int32_t>(it->second.size())),
                                        cached, 0.0f, 1.0f);
            offsets.resize(static_cast<size_t>(n));
            bool changed = false;
            for (int32_t k = 0; k < n; ++k) {
                // Both shapes are taken relative to their own root, so a moved root adds nothing
                // and the first offset is zero. If cached point k lies 2 above its root and the
                // new one 1.5, the offset is 0.5 upwards, then turned into strand space.
                offsets[k] = Geometry::TransformVector(inverse, (cached[k] - cached[0]) - (points[k] - points[0]));
                // The threshold applies to the squared length, so a strand counts as changed once
                // some point is off by more than about 0.003 units.
                changed = changed || offsets[k].LengthSquared() > 1e-5f;
            }
            if (changed) {
                GuideShapeChange change;
                change.strandId = id;
                change.offsets = offsets;
                // With a face index of -1, the barycentric field holds the root's object space
                // position instead of a coordinate on a face.
                change.surfacePosition.faceIndex = -1;
                change.surfacePosition.barycentricCoordinate = points[0];
                shapeChanges_.push_back(std::move(change));
            }
        }
        const int32_t a = nearest < cachedStrandGroups_.size() ? cachedStrandGroups_[nearest] : 0;
        int32_t b = 0;
        if (!hasGroups || !hair.GetStrandGroups(i, 1, &b))
            b = 0;
        // Only strands whose group differs from the cached one are recorded. This also covers
        // strands without a cached shape.
        if (a != b)
            strandGroups_[id] = a;
    }
    UpdateIndices();
}

// Moves groups kept in a strand channel over to real strand groups. The channel is deleted only
// after the transfer has succeeded, so a failed transfer loses no data.
void ConvertGroupsChannelToStrandGroups(HairBase& hair)
{
    if (!SetStrandGroupsFromChannel(hair))
        return;
    const int32_t count = hair.GetStrandChannelCount(DataType::PerStrand);
    std::vector<StrandChannelName> names(static_cast<size_t>(count));
    if (count <= 0 || !hair.GetStrandChannelNames(DataType::PerStrand, 0, count, names.data()))
        return;
    for (int32_t c = 0; c < count; ++c)
        if (names[static_cast<size_t>(c)].View() == L"Groups") {
            // Only the first match is removed. The loop must end here, because the deletion shifts
            // the later channels and the names array no longer matches them.
            hair.DeleteStrandChannels(DataType::PerStrand, &c, 1);
            return;
        }
}

}  // namespace Tavrin::Plugins::Kavrilon

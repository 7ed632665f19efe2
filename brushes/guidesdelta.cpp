/*
 * Records edits to a set of guides, mostly keyed by strand id, so that they can be merged, copied
 * and scaled apart from the guides themselves. Shape, root and vertex data edits lie in vectors,
 * with maps from strand id to vector index that must be kept in step; UpdateIndices rebuilds them.
 * The id of a created root is computed from its surface position and the roots before it, unless a
 * reserved id is stored, so the order of the created roots matters. Merge works out which ids the
 * later record's roots take here, renames that record's entries in a copy where needed, and then
 * folds it in part by part.
 */
#include "brushes/guidesdelta.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <unordered_set>

#include "hair/hairbase.h"
#include "hair/hairhelpers.h"
#include "hair/hostservices.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Kavrilon {

// Averages the three colour components: (0.2, 0.4, 0.6) gives 0.4, or 0.6 when inverted. Without a
// map the result is 1 whatever inverted_ says, so the sampler is neutral as a factor.
float TextureChannelSampler::Evaluate(const Geometry::Vector3& uvw) const
{
    if (!map_)
        return 1.0f;
    const Geometry::Vector3 color = map_->EvaluateColor(uvw);
    const float value = (color.x() + color.y() + color.z()) / 3.0f;
    return inverted_ ? 1.0f - value : value;
}

}  // namespace Tavrin::Kavrilon

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::CombineHash;
using Tavrin::Kavrilon::HashStrandIdFnv1a;

Matrix34 RotateTransformAboutAxis(const Matrix34& transform, float angle) { return RotateStrandFrame(transform, angle); }

namespace {

// Rounded half away from zero; values no int32 holds saturate (NaN gives 0) instead of overflowing.
int32_t RoundToInt32(float value)
{
    // NaN is the one value not equal to itself. Both range tests below are false for it, and
    // casting it to an integer is undefined.
    if (!(value == value))
        return 0;
    const float rounded = std::round(value);
    // The bound is 2^31, which a float holds exactly, while the largest int32 does not fit and
    // would round up to it. Hence >= here but < below, where -2^31 itself still converts.
    if (rounded >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (rounded < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

uint32_t FloatBits(float value)
{
    if (value == 0.0f)
        return 0;  // 0 and -0 hash alike
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

uint64_t CombineValue(uint64_t seed, uint32_t value) { return CombineHash(seed, HashStrandIdFnv1a(value)); }

// Collisions take candidate + count in creation order; a reserved id stands as it is (its root
// still counts in the table, so the ids of the others do not depend on it).
std::vector<int32_t> ResolveCollisions(const std::vector<int32_t>& candidates,
                                       const std::vector<std::optional<int32_t>>* reserved = nullptr)
{
    // The table counts the roots seen so far with a candidate: candidates 7, 7, 7 give 7, 8, 9. It
    // looks up candidates and not the ids handed out, so a candidate 8 after them gives 8 again;
    // callers that need distinct ids check further.
    std::unordered_map<int32_t, int32_t> table;
    std::vector<int32_t> ids;
    ids.reserve(candidates.size());
    for (size_t k = 0; k < candidates.size(); ++k) {
        const int32_t candidate = candidates[k];
        auto [it, inserted] = table.emplace(candidate, 1);
        if (inserted) {
            ids.push_back(candidate);
        } else {
            // Added as unsigned because a candidate near the largest int32 would overflow in
            // signed arithmetic; this way it wraps round to the negative ids.
            ids.push_back(static_cast<int32_t>(static_cast<uint32_t>(candidate) + static_cast<uint32_t>(it->second)));
            ++it->second;
        }
        if (reserved && (*reserved)[k])
            ids.back() = *(*reserved)[k];
    }
    return ids;
}

// The next id above every taken one; when the largest id is taken, the first free one from the
// smallest id up.
int32_t IdAboveAll(std::vector<int32_t> taken)
{
    // The list is taken by value because it gets sorted. An empty list gives 0, and {3, 7} gives
    // 8.
    if (taken.empty())
        return 0;
    std::sort(taken.begin(), taken.end());
    // The test keeps the + 1 from overflowing.
    if (taken.back() < std::numeric_limits<int32_t>::max())
        return taken.back() + 1;
    int32_t id = std::numeric_limits<int32_t>::min();
    for (int32_t t : taken) {
        if (t != id)
            break;
        ++id;
    }
    return id;
}

// Longer text is cut at MaximumNameLength - 1 characters, so the last place of the array is not
// written. CreateStrandChannel refuses such names beforehand, while SetNewStrandChannelName lets
// them be cut here.
StrandChannelName MakeName(const wchar_t* text)
{
    StrandChannelName name;
    for (int32_t i = 0; i < StrandChannelName::MaximumNameLength - 1 && text[i] != 0; ++i)
        name.name[i] = text[i];
    return name;
}

// An index past the end is ignored, so a caller may pass a channel the list does not reach.
template <class T>
void EraseIndex(std::vector<T>& list, size_t index)
{
    if (index < list.size())
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace

// The id depends on the face and two barycentric coordinates alone; the third follows from them.
// Rounding to five decimals (0.25 becomes 25000) lets tiny numeric differences mostly keep the
// same id, and roots closer than that share a candidate, which ResolveCollisions separates.
// Recorded entries are keyed by these ids, so changing the scale, the order or the hash would cut
// them off from their roots.
int32_t CreatedRootCandidateId(const MeshSurfacePosition& position)
{
    uint64_t seed = 0;
    seed = CombineValue(seed, static_cast<uint32_t>(position.faceIndex));
    seed = CombineValue(seed, static_cast<uint32_t>(RoundToInt32(position.barycentricCoordinate.x() * 100000.0f)));
    seed = CombineValue(seed, static_cast<uint32_t>(RoundToInt32(position.barycentricCoordinate.y() * 100000.0f)));
    return static_cast<int32_t>(static_cast<uint32_t>(seed));
}

// Adds source, resampled from n to count values, onto destination, which must already hold valid
// numbers. An empty source or destination changes nothing.
void AddResampled(float* destination, int32_t count, const float* source, int32_t n)
{
    if (n <= 0 || count <= 0)
        return;
    // Equal lengths add entry by entry; a single source value is spread over the whole
    // destination.
    if (count == n || n == 1) {
        for (int32_t i = 0; i < count; ++i)
            destination[i] += source[count == n ? i : 0];
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        // With count = 4 and n = 3, i = 3 gives c = 0.75 * 2 = 1.5, halfway between source[1] and
        // source[2]. As i / count stays below 1, k + 1 remains a valid index. In the first
        // interval the lower value is taken as 0, so i = 1 with c = 0.5 adds half of source[1].
        const float c = static_cast<float>(i) / static_cast<float>(count) * static_cast<float>(n - 1);
        const int32_t k = static_cast<int32_t>(std::floor(c));
        const float f = c - static_cast<float>(k);
        const float q = k > 0 ? source[k] : 0.0f;
        destination[i] += f * source[k + 1] + (1.0f - f) * q;
    }
}

// ---- nested records ----

void GuidesDelta::GuideShapeChange::AddTo(Vector3* points, const float* weights, int32_t count, float amount,
                                          const Tavrin::Kavrilon::IFunction<float, float>* ramp) const
{
    // Offsets are scaled by amount, by the point's weight and by the ramp; a null weights or ramp
    // counts as 1. A strand or a change with fewer than two entries is left alone.
    const int32_t n = static_cast<int32_t>(offsets.size());
    if (count < 2 || n < 2)
        return;
    // Point 0 is the root and stays where it is.
    for (int32_t i = 1; i < count; ++i) {
        Vector3 offset;
        if (count == n) {
            offset = offsets[static_cast<size_t>(i)];
        } else {
            // Another point count resamples the offsets by i / count, as AddResampled does. With n
            // = 5 and count = 8, point 4 reads d = 2, which is offset 2 itself, and point 1 reads
            // d = 0.5, halfway between a zero root offset and offset 1.
            const float d = static_cast<float>(n - 1) * static_cast<float>(i) / static_cast<float>(count);
            const int32_t e = static_cast<int32_t>(std::floor(d));
            const float f = d - static_cast<float>(e);
            const Vector3 p = e > 0 ? offsets[static_cast<size_t>(e)] : Vector3(0.0f);
            offset = offsets[static_cast<size_t>(e + 1)] * f + p * (1.0f - f);
        }
        float w = weights ? weights[i] : 1.0f;
        // The ramp is read at i / (count - 1), so the tip reads it at 1, unlike the i / count used
        // for resampling.
        if (ramp)
            w *= ramp->Evaluate(static_cast<float>(i) / static_cast<float>(count - 1));
        w *= amount;
        points[i] += offset * w;
    }
}

// Values of the same channel add up, and a channel missing here is copied. When the lengths
// differ, the shorter list is resampled onto the longer one, so the result has the longer length
// whichever record it came from.
void GuidesDelta::VertexDataChange::Merge(const VertexDataChange& later)
{
    for (const auto& [channel, laterValues] : later.values) {
        auto it = values.find(channel);
        if (it == values.end()) {
            values.emplace(channel, laterValues);
            continue;
        }
        std::vector<float>& mine = it->second;
        if (mine.size() < laterValues.size()) {
            std::vector<float> merged = laterValues;
            AddResampled(merged.data(), static_cast<int32_t>(merged.size()), mine.data(),
                         static_cast<int32_t>(mine.size()));
            mine = std::move(merged);
        } else {
            AddResampled(mine.data(), static_cast<int32_t>(mine.size()), laterValues.data(),
                         static_cast<int32_t>(laterValues.size()));
        }
    }
}

// Values are keyed by channel index, so the channels above the deleted one move down: deleting 1
// from {0, 1, 3} leaves {0, 2}. The answer tells whether the channel had values; the shift happens
// either way.
bool GuidesDelta::VertexDataChange::DeleteChannel(int32_t channel)
{
    const bool existed = values.erase(channel) != 0;
    // Shifted lists wait here until the walk is over, so none is written onto a key that has yet
    // to move and none is met twice.
    std::vector<std::pair<int32_t, std::vector<float>>> moved;
    for (auto it = values.begin(); it != values.end();) {
        if (it->first > channel) {
            moved.emplace_back(it->first - 1, std::move(it->second));
            it = values.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [index, list] : moved)
        values[index] = std::move(list);
    return existed;
}

// isSet is raised even for an empty list: it marks the set as an edit, and MergeAsRecorded then
// lets it replace the set of the earlier record.
void GuidesDelta::OptionalStrandIdSet::Assign(Span<const int32_t> newIds)
{
    ids.clear();
    for (int32_t i = 0; i < newIds.size(); ++i)
        ids.insert(newIds[i]);
    isSet = true;
}

// ---- construction and counts ----

GuidesDelta::GuidesDelta() = default;

GuidesDelta::GuidesDelta(const IHair& guides) { Reset(guides); }

GuidesDelta& GuidesDelta::operator=(const GuidesDelta& other)
{
    CopyFrom(other, AllParts);
    return *this;
}

void GuidesDelta::Reset(const IHair& guides)
{
    // The input ids are kept so that CreateRoot can see which ids are in use. They arrive in
    // strand order, hence the lowered flag; IsInputId sorts them on first need. If they cannot be
    // read, the list is empty, as for guides without ids.
    inputIds_.clear();
    inputIdsSorted_ = false;
    if (guides.HasStrandIds() && guides.GetStrandCount() > 0) {
        inputIds_.resize(static_cast<size_t>(guides.GetStrandCount()));
        if (!guides.GetStrandIds(0, guides.GetStrandCount(), inputIds_.data()))
            inputIds_.clear();
    }
    LoadStrandIdSets(guides);
    createdRootPoints_.clear();
    shapeChanges_.clear();
    positionCacheDirty_ = true;
    vertexDataChanges_.clear();
    // Runs last because it rebuilds the index maps, which must see the emptied lists; otherwise
    // the maps would point at entries that are gone.
    SetInputHair(guides);
}

void GuidesDelta::SetInputHair(const IHair& guides)
{
    SetInputStrandCount(guides.GetStrandCount());
    SetInputVertexCount(guides.GetVertexCount());
    SetInputStrandChannelCount(guides.GetStrandChannelCount(IHair::StrandDataType::PerStrand));
    SetInputVertexChannelCount(guides.GetStrandChannelCount(IHair::StrandDataType::PerVertex));
    UpdateIndices();
}

void GuidesDelta::SetInputStrandCount(int32_t count)
{
    inputStrandCount_ = count;
    UpdateIndices();
}

// Flags past a smaller count are dropped and added ones start false. A negative count sizes the
// flags as 0.
void GuidesDelta::SetInputVertexCount(int32_t count)
{
    inputVertexCount_ = count;
    vertexFlags_.resize(static_cast<size_t>(std::max(count, 0)), false);
}

// The delete flags have one entry for an input channel and follow the count both ways. The name
// list only grows here, because it can reach past the input channels to the created ones.
void GuidesDelta::SetInputStrandChannelCount(int32_t count)
{
    inputStrandChannelCount_ = count;
    const size_t n = static_cast<size_t>(std::max(count, 0));
    deletedStrandChannels_.resize(n, false);
    newStrandChannelNames_.resize(std::max(n, newStrandChannelNames_.size()));
}

void GuidesDelta::SetInputVertexChannelCount(int32_t count)
{
    inputVertexChannelCount_ = count;
    const size_t n = static_cast<size_t>(std::max(count, 0));
    deletedVertexChannels_.resize(n, false);
    newVertexChannelNames_.resize(std::max(n, newVertexChannelNames_.size()));
}

// Fills the three sets but leaves isSet as it was, so what the guides already select, hide or
// freeze is not by itself an edit that overrides an earlier record in a merge.
void GuidesDelta::LoadStrandIdSets(const IHair& hair)
{
    Tavrin::Kavrilon::LoadSelectedStrandIdSet(hair, selectedStrandIds_.ids);
    Tavrin::Kavrilon::LoadHiddenStrandIdSet(hair, hiddenStrandIds_.ids);
    Tavrin::Kavrilon::LoadFrozenStrandIdSet(hair, frozenStrandIds_.ids);
}

// Worked out in 64 bits so that the sum cannot overflow before it is limited to int32. 10 input
// strands with 3 created and 2 deleted give 11; more deletions than strands fail the check and
// give 0.
int32_t GuidesDelta::GetOutputGuideCount() const
{
    const int64_t result = static_cast<int64_t>(inputStrandCount_) + static_cast<int64_t>(createdRoots_.size()) -
                           static_cast<int64_t>(deletedGuideIds_.size());
    if (!TAVRIN_CHECK(result >= 0))
        return 0;
    return static_cast<int32_t>(std::min<int64_t>(result, std::numeric_limits<int32_t>::max()));
}

// ---- single edits ----

int32_t GuidesDelta::AddPoints(const Vector3* points, int32_t count)
{
    // The points go to the end of a pool shared by the created roots. The returned index is where
    // they start, to be handed to CreateRoot as firstPointIndex, so this call comes first.
    const int32_t first = static_cast<int32_t>(createdRootPoints_.size());
    if (count > 0)
        createdRootPoints_.insert(createdRootPoints_.end(), points, points + count);
    return first;
}

// Appends the root and returns its id. The ids of all created roots are computed again, because an
// id depends on the earlier roots with the same candidate; they come in creation order, so the
// last one belongs to the new root.
int32_t GuidesDelta::CreateRoot(int32_t faceIndex, const Vector3& barycentricCoordinate, int32_t firstPointIndex,
                                int32_t pointCount)
{
    CreatedRoot root;
    root.surfacePosition.faceIndex = faceIndex;
    root.surfacePosition.barycentricCoordinate = barycentricCoordinate;
    root.firstPointIndex = firstPointIndex;
    root.pointCount = pointCount;
    createdRoots_.push_back(root);
    UpdateIndices();
    std::vector<int32_t> ids = GetCreatedRootIds();
    // A root planted where a strand of the guides (a root an earlier edit or a modifier below
    // planted there) already has its id by the rule takes an id above every id the guides and this
    // record hold, and keeps it: records keyed by it name this root alone.
    int32_t id = ids.back();
    // The new id is taken off the list before the search, which would otherwise find the root's
    // own id and see a clash.
    ids.pop_back();
    if (IsInputId(id) || std::find(ids.begin(), ids.end(), id) != ids.end()) {
        ids.insert(ids.end(), inputIds_.begin(), inputIds_.end());
        id = IdAboveAll(std::move(ids));
        // With the id reserved, GetCreatedRootIds returns it from now on in place of the computed
        // one.
        createdRoots_.back().reservedId = id;
    }
    return id;
}

// Sorts the ids on the first call and reuses that order until Reset loads new ones, which is why
// it is not const. Afterwards inputIds_ no longer follows strand order and must not be read by
// strand index.
bool GuidesDelta::IsInputId(int32_t id)
{
    if (!inputIdsSorted_) {
        std::sort(inputIds_.begin(), inputIds_.end());
        inputIdsSorted_ = true;
    }
    return std::binary_search(inputIds_.begin(), inputIds_.end(), id);
}

// Gives one id for a created root, in creation order, computed anew at each call. Removing or
// reordering roots would therefore change the ids of others that share a candidate and have no
// reserved id.
std::vector<int32_t> GuidesDelta::GetCreatedRootIds() const
{
    std::vector<int32_t> candidates;
    std::vector<std::optional<int32_t>> reserved;
    candidates.reserve(createdRoots_.size());
    reserved.reserve(createdRoots_.size());
    for (const CreatedRoot& root : createdRoots_) {
        candidates.push_back(CreatedRootCandidateId(root.surfacePosition));
        reserved.push_back(root.reservedId);
    }
    return ResolveCollisions(candidates, &reserved);
}

// Returns ids for the chosen roots, given as indices into createdRoots_ that must be in range. A
// root that clashes with an input strand of the hair, or with a root earlier in the list, takes a
// new id and keeps it as its reservedId, so a later call finds it settled. If the hair's ids
// cannot be read, it is treated as having none.
std::vector<int32_t> GuidesDelta::MakeCreatedRootIdsUnique(const IHair& hair, int32_t inputStrandCount,
                                                          const std::vector<int32_t>& roots)
{
    const std::vector<int32_t> allIds = GetCreatedRootIds();
    std::vector<int32_t> ids;
    ids.reserve(roots.size());
    for (int32_t r : roots)
        ids.push_back(allIds[static_cast<size_t>(r)]);
    std::vector<int32_t> inputIds;
    if (hair.HasStrandIds() && inputStrandCount > 0) {
        inputIds.resize(static_cast<size_t>(inputStrandCount));
        if (!hair.GetStrandIds(0, inputStrandCount, inputIds.data()))
            inputIds.clear();
    }
    std::unordered_set<int32_t> taken(inputIds.begin(), inputIds.end());
    std::vector<size_t> clashes;
    // insert answers false for an id already present, so one test finds clashes with strands below
    // and between two chosen roots. Of two equal roots the first keeps the id.
    for (size_t k = 0; k < ids.size(); ++k)
        if (!taken.insert(ids[k]).second)
            clashes.push_back(k);
    if (clashes.empty())
        return ids;
    // A root's id was free when it was planted, so a strand below holding it now (an edit below
    // planted there since) is not what this record's entries under that id were recorded for.
    const std::unordered_set<int32_t> below(inputIds.begin(), inputIds.end());
    // The ids of created roots outside the list are added too, so that a new id stays clear of
    // them.
    std::vector<int32_t> all(taken.begin(), taken.end());
    all.insert(all.end(), allIds.begin(), allIds.end());
    std::unordered_map<int32_t, int32_t> renames;
    for (size_t k : clashes) {
        const int32_t id = IdAboveAll(all);
        // Joins the list before the next id is drawn; otherwise two clashing roots would be given
        // the same one.
        all.push_back(id);
        // Entries move to the new id when a strand below holds the old one, and the first such
        // root takes them. If the clash is just between two roots of this record, the entries
        // still belong to the root that kept the id.
        if (below.count(ids[k]) && !renames.count(ids[k]))
            renames[ids[k]] = id;
        ids[k] = id;
        createdRoots_[static_cast<size_t>(roots[k])].reservedId = id;
    }
    // The reserved ids were set in the loop above, so the rename leaves the roots out.
    if (!renames.empty())
        RenameStrandIds(renames, false);
    return ids;
}

// Works out, without changing either record, which ids the later record's roots take once they
// follow the roots here. Both lists are resolved as one: if each record holds a root with
// candidate 7 and no reserved id, the one here stays 7 and the joining one becomes 8.
std::vector<int32_t> GuidesDelta::CreatedRootIdsAfterMerging(const GuidesDelta& later) const
{
    std::vector<int32_t> candidates;
    std::vector<std::optional<int32_t>> reserved;
    candidates.reserve(createdRoots_.size() + later.createdRoots_.size());
    reserved.reserve(createdRoots_.size() + later.createdRoots_.size());
    for (const auto* roots : {&createdRoots_, &later.createdRoots_})
        for (const CreatedRoot& root : *roots) {
            candidates.push_back(CreatedRootCandidateId(root.surfacePosition));
            reserved.push_back(root.reservedId);
        }
    std::vector<int32_t> ids = ResolveCollisions(candidates, &reserved);
    // A joining root whose id a root recorded here holds (one this record deleted since, which the
    // later record did not see) takes an id above all of them.
    const size_t kept = createdRoots_.size();
    // Starts from the ids of the roots already here. They keep theirs, so it is the joining roots
    // that give way.
    std::unordered_set<int32_t> taken(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kept));
    std::vector<int32_t> all = ids;
    all.insert(all.end(), later.inputIds_.begin(), later.inputIds_.end());
    for (size_t k = kept; k < ids.size(); ++k) {
        if (!taken.insert(ids[k]).second) {
            ids[k] = IdAboveAll(all);
            all.push_back(ids[k]);
            taken.insert(ids[k]);
        }
    }
    // Cutting off this record's own roots makes the result line up index by index with
    // later.GetCreatedRootIds(), which Merge relies on.
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kept));
    return ids;
}

// The ids as they would be with no reserved ids. Merge compares against them to decide which ids
// have to be stored.
std::vector<int32_t> GuidesDelta::RuleCreatedRootIds() const
{
    std::vector<int32_t> candidates;
    candidates.reserve(createdRoots_.size());
    for (const CreatedRoot& root : createdRoots_)
        candidates.push_back(CreatedRootCandidateId(root.surfacePosition));
    return ResolveCollisions(candidates);
}

// Hashes the exact bits of the coordinates instead of rounded values, so a difference in the last
// bit gives another id. Collisions are resolved as usual, but reserved ids are not consulted.
std::vector<int32_t> GuidesDelta::GetLegacyCreatedRootIds() const
{
    std::vector<int32_t> candidates;
    candidates.reserve(createdRoots_.size());
    for (const CreatedRoot& root : createdRoots_) {
        uint64_t seed = 0;
        seed = CombineValue(seed, static_cast<uint32_t>(root.surfacePosition.faceIndex));
        seed = CombineValue(seed, FloatBits(root.surfacePosition.barycentricCoordinate.x()));
        seed = CombineValue(seed, FloatBits(root.surfacePosition.barycentricCoordinate.y()));
        candidates.push_back(static_cast<int32_t>(static_cast<uint32_t>(seed)));
    }
    return ResolveCollisions(candidates);
}

// The id leaves the selected, hidden and frozen sets as well, so they do not name a strand that is
// gone. Their isSet flags stay as they were.
void GuidesDelta::RemoveDeletedId(int32_t id)
{
    deletedGuideIds_.insert(id);
    selectedStrandIds_.ids.erase(id);
    hiddenStrandIds_.ids.erase(id);
    frozenStrandIds_.ids.erase(id);
}

// The strand count is taken afresh because GetOutputGuideCount subtracts the deletions from it. An
// id given twice counts once, since the deleted ids form a set.
void GuidesDelta::DeleteGuides(const IHair& guides, Span<const int32_t> ids)
{
    SetInputStrandCount(guides.GetStrandCount());
    for (int32_t i = 0; i < ids.size(); ++i)
        RemoveDeletedId(ids[i]);
    UpdateIndices();
}

// A strand without a root modification gets a default position. One recorded without a face or a
// coordinate gets the -1 or the zero vector that SetRootModification stored for it.
MeshSurfacePosition GuidesDelta::SurfacePositionFromRootModification(int32_t strandId) const
{
    MeshSurfacePosition position;
    auto it = rootModificationIndices_.find(strandId);
    if (it != rootModificationIndices_.end()) {
        const RootModification& modification = rootModifications_[static_cast<size_t>(it->second)];
        position.faceIndex = modification.faceIndex;
        position.barycentricCoordinate = modification.barycentricCoordinate;
    }
    return position;
}

// Replaces an earlier shape of the strand instead of adding to it, so the offsets have to be the
// whole change. Adding shapes together is what Merge does.
void GuidesDelta::SetGuideShape(int32_t strandId, const Vector3* offsets, int32_t count,
                                const std::optional<MeshSurfacePosition>& surfacePosition)
{
    GuideShapeChange change;
    change.strandId = strandId;
    if (count > 0)
        change.offsets.assign(offsets, offsets + count);
    change.surfacePosition = surfacePosition ? *surfacePosition : SurfacePositionFromRootModification(strandId);
    auto it = shapeChangeIndices_.find(strandId);
    if (it != shapeChangeIndices_.end()) {
        shapeChanges_[static_cast<size_t>(it->second)] = std::move(change);
    } else {
        // The size before the push is the index the new entry gets, so the map is written first.
        shapeChangeIndices_[strandId] = static_cast<int32_t>(shapeChanges_.size());
        shapeChanges_.push_back(std::move(change));
    }
    positionCacheDirty_ = true;
}

// A second call for a strand replaces its face and coordinate, even with absent ones, but adds to
// its rotation: 0.3 and then 0.2 leave 0.5. The two has-flags tell an absent value from a stored
// -1 or zero vector.
void GuidesDelta::SetRootModification(int32_t strandId, std::optional<int32_t> faceIndex,
                                      std::optional<Vector3> barycentricCoordinate, float rotation)
{
    RootModification modification;
    modification.strandId = strandId;
    modification.hasFaceIndex = faceIndex.has_value();
    modification.faceIndex = faceIndex.value_or(-1);
    modification.hasBarycentricCoordinate = barycentricCoordinate.has_value();
    modification.barycentricCoordinate = barycentricCoordinate.value_or(Vector3(0.0f));
    modification.rotation = rotation;
    auto it = rootModificationIndices_.find(strandId);
    if (it != rootModificationIndices_.end()) {
        RootModification& existing = rootModifications_[static_cast<size_t>(it->second)];
        modification.rotation += existing.rotation;
        existing = modification;
    } else {
        rootModificationIndices_[strandId] = static_cast<int32_t>(rootModifications_.size());
        rootModifications_.push_back(modification);
    }
}

// Replaces the values of this one channel and leaves the strand's other channels alone. A negative
// count is taken as 0 and stores an empty list.
void GuidesDelta::SetVertexDataChange(int32_t strandId, int32_t channel, const float* values, int32_t count)
{
    auto it = vertexDataChangeIndices_.find(strandId);
    if (it == vertexDataChangeIndices_.end()) {
        it = vertexDataChangeIndices_.emplace(strandId, static_cast<int32_t>(vertexDataChanges_.size())).first;
        vertexDataChanges_.push_back(VertexDataChange{strandId, {}});
    }
    std::vector<float>& list = vertexDataChanges_[static_cast<size_t>(it->second)].values[channel];
    list.assign(values, values + std::max(count, 0));
}

// Created channels are numbered after the input channels: with 2 input channels the first created
// one is channel 2. A name that does not fit is refused instead of being cut, so nothing is added.
void GuidesDelta::CreateStrandChannel(const wchar_t* name, IHair::StrandDataType type)
{
    if (!TAVRIN_CHECK(wcslen(name) < StrandChannelName::MaximumNameLength))
        return;
    if (type == IHair::StrandDataType::PerStrand)
        createdStrandChannels_.push_back(CreatedChannel{MakeName(name)});
    else if (type == IHair::StrandDataType::PerVertex)
        createdVertexChannels_.push_back(CreatedChannel{MakeName(name)});
}

void GuidesDelta::SetNewStrandChannelName(int32_t index, const wchar_t* name, bool isPerStrand)
{
    auto& names = isPerStrand ? newStrandChannelNames_ : newVertexChannelNames_;
    if (index >= 0 && static_cast<size_t>(index) < names.size())
        names[static_cast<size_t>(index)] = MakeName(name);
}

// The flags run over the input channels first and then the created ones. A created channel is
// erased outright, while an input channel is marked as deleted: with 2 input and 2 created
// channels, flag 3 erases the second created one and flag 0 marks input channel 0.
void GuidesDelta::DeleteStrandChannels(const std::vector<bool>& deleted, bool isPerStrand)
{
    if (deleted.empty())
        return;
    std::vector<CreatedChannel>& created = isPerStrand ? createdStrandChannels_ : createdVertexChannels_;
    const int32_t inputCount = std::max(isPerStrand ? inputStrandChannelCount_ : inputVertexChannelCount_, 0);
    std::vector<bool>& flags = isPerStrand ? deletedStrandChannels_ : deletedVertexChannels_;
    const int32_t flagCount = static_cast<int32_t>(deleted.size());
    // Goes from the top down, so that erasing a channel does not shift the positions still to be
    // visited.
    for (int32_t c = flagCount - 1; c >= inputCount; --c) {
        if (!deleted[static_cast<size_t>(c)])
            continue;
        const int32_t position = c - inputCount;
        if (position < static_cast<int32_t>(created.size()))
            EraseIndex(created, static_cast<size_t>(position));
        else
            TAVRIN_LOG_WARNING("Deleted channel index {} is too big, only have {} channels", position, created.size());
    }
    // resize keeps the marks already made and the loop raises more, so deletions add up over
    // several calls.
    flags.resize(static_cast<size_t>(inputCount), false);
    for (int32_t c = 0; c < inputCount && c < flagCount; ++c)
        if (deleted[static_cast<size_t>(c)])
            flags[static_cast<size_t>(c)] = true;
    auto& names = isPerStrand ? newStrandChannelNames_ : newVertexChannelNames_;
    // Descending again, because the names and the per-vertex values close the gap a deleted
    // channel leaves. Deleting 1 and 2 upwards would remove 1 and then what used to be 3.
    for (int32_t c = flagCount - 1; c >= 0; --c) {
        if (!deleted[static_cast<size_t>(c)])
            continue;
        EraseIndex(names, static_cast<size_t>(c));
        if (isPerStrand) {
            for (auto& [id, values] : strandChannelValues_)
                values.erase(c);
        } else {
            for (VertexDataChange& change : vertexDataChanges_)
                change.DeleteChannel(c);
        }
    }
}

// Adds to the ids already in the set, such as those loaded from the guides. In a merge the set
// replaces the earlier one as a whole, so it has to be complete and not just the new ids.
void GuidesDelta::AddHiddenStrands(Span<const int32_t> ids)
{
    for (int32_t i = 0; i < ids.size(); ++i)
        hiddenStrandIds_.ids.insert(ids[i]);
    hiddenStrandIds_.isSet = true;
}

// An empty set with isSet raised records that nothing is hidden. With isSet left false, the hidden
// ids of an earlier record would survive a merge.
void GuidesDelta::UnhideAllStrands()
{
    hiddenStrandIds_.ids.clear();
    hiddenStrandIds_.isSet = true;
}

void GuidesDelta::AddFrozenStrands(Span<const int32_t> ids)
{
    for (int32_t i = 0; i < ids.size(); ++i)
        frozenStrandIds_.ids.insert(ids[i]);
    frozenStrandIds_.isSet = true;
}

void GuidesDelta::UnfreezeAllStrands()
{
    frozenStrandIds_.ids.clear();
    frozenStrandIds_.isSet = true;
}

// ---- whole records ----

int32_t GuidesDelta::Merge(const GuidesDelta& later)
{
    // Merging a record into itself changes nothing; the steps below would otherwise append lists
    // to themselves while reading them.
    if (&later == this)
        return GetOutputGuideCount();
    // Each record resolves the ids of its created roots by itself: a root later recorded under one
    // id may take another once it joins the roots recorded here.
    const std::vector<int32_t> before = later.GetCreatedRootIds();
    // Has to be worked out before anything is appended, while createdRoots_ still holds this
    // record's own roots alone.
    const std::vector<int32_t> after = CreatedRootIdsAfterMerging(later);
    std::unordered_map<int32_t, int32_t> renames;
    for (size_t k = 0; k < before.size() && k < after.size(); ++k)
        if (before[k] != after[k])
            renames[before[k]] = after[k];
    const size_t kept = createdRoots_.size();
    int32_t count = 0;
    if (renames.empty()) {
        count = MergeAsRecorded(later);
    } else {
        // The renaming goes into a copy because later must stay as it is. Without renames no copy
        // is made.
        GuidesDelta renamed(later);
        renamed.RenameStrandIds(renames);
        count = MergeAsRecorded(renamed);
    }
    // Each joining root holds the id it takes here; one the rule gives it is not stored.
    const std::vector<int32_t> rule = RuleCreatedRootIds();
    for (size_t k = 0; k < after.size() && kept + k < createdRoots_.size(); ++k) {
        CreatedRoot& root = createdRoots_[kept + k];
        root.reservedId = after[k] != rule[kept + k] ? std::optional<int32_t>(after[k]) : std::nullopt;
    }
    return count;
}

// Looks up the old id of an entry once, so chains and swaps work: with 7 to 8 and 8 to 9, the
// entry under 7 ends at 8 and does not go on to 9. Ids missing from the map stay as they are.
void GuidesDelta::RenameStrandIds(const std::unordered_map<int32_t, int32_t>& renames, bool renameRoots)
{
    auto name = [&renames](int32_t id) {
        const auto it = renames.find(id);
        return it == renames.end() ? id : it->second;
    };
    auto renameSet = [&](std::unordered_set<int32_t>& set) {
        // Built as a new set, because a new name put into the old one could be met again and
        // renamed twice, or fall together with an id not yet renamed. The keyed maps below are
        // rebuilt for the same reason.
        std::unordered_set<int32_t> renamed;
        for (int32_t id : set)
            renamed.insert(name(id));
        set = std::move(renamed);
    };
    renameSet(selectedStrandIds_.ids);
    renameSet(hiddenStrandIds_.ids);
    renameSet(frozenStrandIds_.ids);
    renameSet(deletedGuideIds_);
    auto renameKeys = [&](auto& map) {
        std::remove_reference_t<decltype(map)> renamed;
        for (auto& [id, value] : map)
            renamed[name(id)] = std::move(value);
        map = std::move(renamed);
    };
    renameKeys(strandChannelValues_);
    renameKeys(strandRotations_);
    renameKeys(strandGroups_);
    for (RootModification& modification : rootModifications_)
        modification.strandId = name(modification.strandId);
    for (GuideShapeChange& change : shapeChanges_)
        change.strandId = name(change.strandId);
    for (VertexDataChange& change : vertexDataChanges_)
        change.strandId = name(change.strandId);
    // Just the stored reserved ids can be renamed; the other root ids follow from position and
    // order.
    if (renameRoots)
        for (CreatedRoot& root : createdRoots_)
            if (root.reservedId)
                root.reservedId = name(*root.reservedId);
    // The index maps are keyed by strand id and would still hold the old names.
    UpdateIndices();
}

// Folds the later record in, taking its ids as they stand; Merge has matched them beforehand. Id
// sets, per-strand values, names and groups of the later record win, while rotations, per-vertex
// values and shape offsets add up.
int32_t GuidesDelta::MergeAsRecorded(const GuidesDelta& later)
{
    if (later.selectedStrandIds_.isSet)
        selectedStrandIds_ = later.selectedStrandIds_;
    if (later.hiddenStrandIds_.isSet)
        hiddenStrandIds_ = later.hiddenStrandIds_;
    if (later.frozenStrandIds_.isSet)
        frozenStrandIds_ = later.frozenStrandIds_;
    if (inputStrandCount_ == 0)
        inputStrandCount_ = later.inputStrandCount_;

    // firstPointIndex counts from the start of a record's own pool. The later pool goes behind
    // this one, so its roots shift by the old size: with 10 points here, a later root starting at
    // 4 starts at 14.
    const int32_t poolSize = static_cast<int32_t>(createdRootPoints_.size());
    createdRootPoints_.insert(createdRootPoints_.end(), later.createdRootPoints_.begin(),
                              later.createdRootPoints_.end());
    for (CreatedRoot root : later.createdRoots_) {
        root.firstPointIndex += poolSize;
        createdRoots_.push_back(root);
    }
    for (int32_t id : later.deletedGuideIds_) {
        deletedGuideIds_.insert(id);
        selectedStrandIds_.ids.erase(id);
    }
    if (std::find(later.vertexFlags_.begin(), later.vertexFlags_.end(), true) != later.vertexFlags_.end()) {
        for (size_t i = 0; i < vertexFlags_.size() && i < later.vertexFlags_.size(); ++i)
            if (later.vertexFlags_[i])
                vertexFlags_[i] = true;
    }
    // Deletions come before the later record's values and created channels are added, so they act
    // on the channels recorded here and not on the ones joining.
    DeleteStrandChannels(later.deletedStrandChannels_, true);
    DeleteStrandChannels(later.deletedVertexChannels_, false);
    if (!later.strandChannelValues_.empty() && later.inputStrandChannelCount_ > 0)
        for (const auto& [id, values] : later.strandChannelValues_)
            for (const auto& [channel, value] : values)
                strandChannelValues_[id][channel] = value;
    createdStrandChannels_.insert(createdStrandChannels_.end(), later.createdStrandChannels_.begin(),
                                  later.createdStrandChannels_.end());
    createdVertexChannels_.insert(createdVertexChannels_.end(), later.createdVertexChannels_.begin(),
                                  later.createdVertexChannels_.end());
    // A later entry without a name keeps the one here. The list takes the later record's length
    // unless that list is empty.
    auto mergeNames = [](auto& mine, const auto& theirs) {
        if (theirs.empty())
            return;
        mine.resize(theirs.size());
        for (size_t i = 0; i < theirs.size(); ++i)
            if (theirs[i])
                mine[i] = theirs[i];
    };
    mergeNames(newStrandChannelNames_, later.newStrandChannelNames_);
    mergeNames(newVertexChannelNames_, later.newVertexChannelNames_);
    // The steps below find entries through the index maps. From here on a pushed entry is also
    // entered in its map, so no second rebuild is needed.
    UpdateIndices();

    if (!later.vertexDataChanges_.empty() && later.inputVertexChannelCount_ > 0) {
        for (const VertexDataChange& change : later.vertexDataChanges_) {
            auto it = vertexDataChangeIndices_.find(change.strandId);
            if (it != vertexDataChangeIndices_.end()) {
                vertexDataChanges_[static_cast<size_t>(it->second)].Merge(change);
            } else {
                vertexDataChangeIndices_[change.strandId] = static_cast<int32_t>(vertexDataChanges_.size());
                vertexDataChanges_.push_back(change);
            }
        }
    }
    // As in SetRootModification, the later face and coordinate replace the earlier ones while the
    // rotations add up.
    for (const RootModification& modification : later.rootModifications_) {
        auto it = rootModificationIndices_.find(modification.strandId);
        if (it != rootModificationIndices_.end()) {
            RootModification& existing = rootModifications_[static_cast<size_t>(it->second)];
            const float rotation = modification.rotation + existing.rotation;
            existing = modification;
            existing.rotation = rotation;
        } else {
            rootModificationIndices_[modification.strandId] = static_cast<int32_t>(rootModifications_.size());
            rootModifications_.push_back(modification);
        }
    }
    for (const auto& [id, angle] : later.strandRotations_)
        strandRotations_[id] += angle;
    // Comes after the root modifications, because the surface positions of shape changes are read
    // from them and must see the merged ones.
    for (const GuideShapeChange& change : later.shapeChanges_) {
        auto it = shapeChangeIndices_.find(change.strandId);
        if (it == shapeChangeIndices_.end()) {
            GuideShapeChange copy;
            copy.strandId = change.strandId;
            copy.offsets = change.offsets;
            copy.surfacePosition = SurfacePositionFromRootModification(change.strandId);
            shapeChangeIndices_[change.strandId] = static_cast<int32_t>(shapeChanges_.size());
            shapeChanges_.push_back(std::move(copy));
            continue;
        }
        GuideShapeChange& existing = shapeChanges_[static_cast<size_t>(it->second)];
        if (existing.offsets.size() == change.offsets.size()) {
            change.AddTo(existing.offsets.data(), nullptr, static_cast<int32_t>(existing.offsets.size()), 1.0f,
                         nullptr);
        } else {
            // With different point counts the later count wins: the offsets here are resampled
            // onto a copy of the later ones, and the sum replaces them.
            GuideShapeChange copy = change;
            existing.AddTo(copy.offsets.data(), nullptr, static_cast<int32_t>(copy.offsets.size()), 1.0f, nullptr);
            existing.strandId = copy.strandId;
            existing.offsets = std::move(copy.offsets);
        }
        if (rootModificationIndices_.count(existing.strandId))
            existing.surfacePosition = SurfacePositionFromRootModification(existing.strandId);
    }
    for (const auto& [id, group] : later.strandGroups_)
        strandGroups_[id] = group;
    positionCacheDirty_ = true;
    return GetOutputGuideCount();
}

// The mask chooses among the edit lists. The input counts, the caches and the three id sets are
// copied whatever it says, and lists outside the mask keep this record's content.
void GuidesDelta::CopyFrom(const GuidesDelta& source, uint32_t mask)
{
    if (&source == this)
        return;
    inputStrandCount_ = source.inputStrandCount_;
    inputVertexCount_ = source.inputVertexCount_;
    inputStrandChannelCount_ = source.inputStrandChannelCount_;
    inputVertexChannelCount_ = source.inputVertexChannelCount_;
    cachedRootPositions_ = source.cachedRootPositions_;
    cachedStrandGroups_ = source.cachedStrandGroups_;
    cachedStrandPoints_ = source.cachedStrandPoints_;
    positionCacheDirty_ = source.positionCacheDirty_;
    if (mask & PartCreatedRoots)
        createdRoots_ = source.createdRoots_;
    if (mask & PartDeletedGuides)
        deletedGuideIds_ = source.deletedGuideIds_;
    if (mask & PartShapeChanges)
        shapeChanges_ = source.shapeChanges_;
    if (mask & PartVertexDataChanges)
        vertexDataChanges_ = source.vertexDataChanges_;
    if (mask & PartStrandChannelValues)
        strandChannelValues_ = source.strandChannelValues_;
    if (mask & PartCreatedPoints)
        createdRootPoints_ = source.createdRootPoints_;
    if (mask & PartVertexFlags)
        vertexFlags_ = source.vertexFlags_;
    if (mask & PartCreatedVertexChannels)
        createdVertexChannels_ = source.createdVertexChannels_;
    if (mask & PartCreatedStrandChannels)
        createdStrandChannels_ = source.createdStrandChannels_;
    if (mask & PartDeletedVertexChannels)
        deletedVertexChannels_ = source.deletedVertexChannels_;
    if (mask & PartDeletedStrandChannels)
        deletedStrandChannels_ = source.deletedStrandChannels_;
    if (mask & PartNewStrandChannelNames)
        newStrandChannelNames_ = source.newStrandChannelNames_;
    if (mask & PartRootModifications)
        rootModifications_ = source.rootModifications_;
    if (mask & PartStrandRotations)
        strandRotations_ = source.strandRotations_;
    if (mask & PartStrandGroups)
        strandGroups_ = source.strandGroups_;
    if (mask & PartNewVertexChannelNames)
        newVertexChannelNames_ = source.newVertexChannelNames_;
    selectedStrandIds_ = source.selectedStrandIds_;
    hiddenStrandIds_ = source.hiddenStrandIds_;
    frozenStrandIds_ = source.frozenStrandIds_;
    // The index maps are rebuilt from the vectors instead of copied, because a partial mask can
    // leave lists from both records side by side.
    if (mask & (PartDeletedGuides | PartShapeChanges | PartVertexDataChanges | PartRootModifications))
        UpdateIndices();
}

// Uses the same bits as the mask of CopyFrom. Channel delete flags and new names count as present
// once their lists have entries, even if none is set, and the channel count setters create such
// entries; vertex flags need at least one that is true.
uint32_t GuidesDelta::GetPresentParts() const
{
    uint32_t parts = 0;
    auto mark = [&parts](bool present, uint32_t bit) {
        if (present)
            parts |= bit;
    };
    mark(!createdRoots_.empty(), PartCreatedRoots);
    mark(!deletedGuideIds_.empty(), PartDeletedGuides);
    mark(!shapeChanges_.empty(), PartShapeChanges);
    mark(!vertexDataChanges_.empty(), PartVertexDataChanges);
    mark(!strandChannelValues_.empty(), PartStrandChannelValues);
    mark(!createdRootPoints_.empty(), PartCreatedPoints);
    mark(std::find(vertexFlags_.begin(), vertexFlags_.end(), true) != vertexFlags_.end(), PartVertexFlags);
    mark(!createdVertexChannels_.empty(), PartCreatedVertexChannels);
    mark(!createdStrandChannels_.empty(), PartCreatedStrandChannels);
    mark(!deletedVertexChannels_.empty(), PartDeletedVertexChannels);
    mark(!deletedStrandChannels_.empty(), PartDeletedStrandChannels);
    mark(!newStrandChannelNames_.empty(), PartNewStrandChannelNames);
    mark(!rootModifications_.empty(), PartRootModifications);
    mark(!strandRotations_.empty(), PartStrandRotations);
    mark(!strandGroups_.empty(), PartStrandGroups);
    mark(!newVertexChannelNames_.empty(), PartNewVertexChannelNames);
    return parts;
}

// The selection bit is part of the answer even for an empty record; the other bits depend on which
// lists hold edits.
uint32_t GuidesDelta::GetChangedChannels() const
{
    uint32_t channels = SelectionChannel;
    if (!createdRootPoints_.empty() || !createdRoots_.empty() || !deletedGuideIds_.empty())
        channels |= TopologyChannel;
    if (!shapeChanges_.empty() || std::find(vertexFlags_.begin(), vertexFlags_.end(), true) != vertexFlags_.end())
        channels |= GeometryChannel;
    if (!vertexDataChanges_.empty() || !strandChannelValues_.empty())
        channels |= VertexColorChannel;
    return channels;
}

void GuidesDelta::Clear()
{
    createdRoots_.clear();
    createdRootPoints_.clear();
    deletedGuideIds_.clear();
    shapeChanges_.clear();
    positionCacheDirty_ = true;
    vertexDataChanges_.clear();
    strandChannelValues_.clear();
    rootModificationIndices_.clear();
    shapeChangeIndices_.clear();
    vertexDataChangeIndices_.clear();
    // Lowered in place and not emptied, because the number of flags follows the input vertex
    // count, which stays.
    std::fill(vertexFlags_.begin(), vertexFlags_.end(), false);
}

// Scales what is measured as a length: shape offsets and the points of created roots. Barycentric
// coordinates and rotations do not depend on the unit and stay.
void GuidesDelta::Scale(float factor)
{
    for (GuideShapeChange& change : shapeChanges_)
        for (Vector3& offset : change.offsets)
            offset *= factor;
    for (Vector3& point : createdRootPoints_)
        point *= factor;
}

// The vectors are what counts and the maps merely point into them, so this has to run after
// entries change their strand id or their place. If an id occurs twice, lookups find the later
// entry.
void GuidesDelta::UpdateIndices()
{
    rootModificationIndices_.clear();
    shapeChangeIndices_.clear();
    vertexDataChangeIndices_.clear();
    for (size_t i = 0; i < rootModifications_.size(); ++i)
        rootModificationIndices_[rootModifications_[i].strandId] = static_cast<int32_t>(i);
    for (size_t i = 0; i < shapeChanges_.size(); ++i)
        shapeChangeIndices_[shapeChanges_[i].strandId] = static_cast<int32_t>(i);
    for (size_t i = 0; i < vertexDataChanges_.size(); ++i)
        vertexDataChangeIndices_[vertexDataChanges_[i].strandId] = static_cast<int32_t>(i);
}

// Gives one bit for a strand of these guides, all false at first. Ids that match no strand here
// are dropped, and isSet is not looked at.
void GuidesDelta::StrandIdsToBitArray(const OptionalStrandIdSet& set, const IHair& guides, std::vector<bool>& bits)
{
    const int32_t strandCount = guides.GetStrandCount();
    bits.assign(static_cast<size_t>(std::max(strandCount, 0)), false);
    for (int32_t id : set.ids) {
        const int32_t index = Tavrin::Kavrilon::GetStrandIndexFromId(guides, id);
        if (index >= 0 && index < strandCount)
            bits[static_cast<size_t>(index)] = true;
    }
}

// Guides without ids use the strand index as the id. A strand whose id cannot be read is skipped
// and makes the answer false, but the remaining ones are still collected. isSet is left as it was,
// so raising it is up to the caller.
bool GuidesDelta::StrandIdsFromBitArray(const std::vector<bool>& bits, const IHair& guides, OptionalStrandIdSet& set)
{
    set.ids.clear();
    bool ok = true;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (!bits[i])
            continue;
        const int32_t index = static_cast<int32_t>(i);
        int32_t id = index;
        if (guides.HasStrandIds() && !guides.GetStrandIds(index, 1, &id)) {
            ok = false;
            continue;
        }
        set.ids.insert(id);
    }
    return ok;
}

}  // namespace Tavrin::Plugins::Kavrilon

// Building a guide delta by comparing the guides before an edit with the guides after it. Strands
// are paired by id through a table of id -> input positions: the k-th edited strand with an id pairs
// with the k-th input strand with that id, in linear time.

#include <algorithm>
#include <cmath>
#include <string>

#include "brushes/guidesdelta.h"
#include "hair/hairhelpers.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::GetStrandIdsOrIndices;
using Tavrin::Kavrilon::GetStrandPointCount;
using Space = IHair::CoordinateSpace;
using DataType = IHair::StrandDataType;

namespace {

// One table entry of the pairing: where a key occurs in the input, and how many of those places
// have already been given to edited entries.
struct Occurrences {
    // Ascending, because PairInOrder appends input indices as it walks the input from front to
    // back.
    std::vector<int32_t> positions;
    // Index of the next free position. Once it equals positions.size(), further edited entries
    // with this key have no partner left.
    size_t taken = 0;
};

// Keys that repeat pair in order of occurrence.
template <class Key>
StrandPairing PairInOrder(const std::vector<Key>& input, const std::vector<Key>& edited)
{
    std::unordered_map<Key, Occurrences> table;
    table.reserve(input.size());
    // Filling the table from front to back is what makes the k-th repeat of a key sit at
    // positions[k]. With input {7, 7, 9} the table holds 7 -> {0, 1} and 9 -> {2}.
    for (size_t i = 0; i < input.size(); ++i)
        table[input[i]].positions.push_back(static_cast<int32_t>(i));
    // Indexed by input position, with -1 meaning that no edited entry claimed it.
    std::vector<int32_t> partnerOfInput(input.size(), -1);
    StrandPairing pairing;
    for (size_t e = 0; e < edited.size(); ++e) {
        auto it = table.find(edited[e]);
        // An edited entry counts as created when its key is unknown or when the input's copies are
        // used up. For input {7, 7, 9} and edited {7, 9, 7, 7}, entries 0, 1 and 2 take input
        // positions 0, 2 and 1, and entry 3 is created.
        if (it == table.end() || it->second.taken >= it->second.positions.size()) {
            pairing.created.push_back(static_cast<int32_t>(e));
            continue;
        }
        partnerOfInput[static_cast<size_t>(it->second.positions[it->second.taken++])] = static_cast<int32_t>(e);
    }
    // Walking the input again gives matched and deleted in ascending input order, while created is
    // already in edited order. The example yields the matches (0,0), (1,2) and (2,1).
    for (size_t i = 0; i < input.size(); ++i) {
        if (partnerOfInput[i] >= 0)
            pairing.matched.emplace_back(static_cast<int32_t>(i), partnerOfInput[i]);
        else
            pairing.deleted.push_back(static_cast<int32_t>(i));
    }
    return pairing;
}

// Returns one id for each strand, treating a negative count as no strands. The flag ok is only
// ever lowered, so one variable can collect the outcome of several calls.
std::vector<int32_t> ReadIds(const IHair& hair, bool& ok)
{
    const int32_t count = hair.GetStrandCount();
    std::vector<int32_t> ids(static_cast<size_t>(std::max(count, 0)));
    // The bulk read is tried first. If it fails, the strands are read one at a time, and a strand
    // that still cannot be read takes its own index as id, so the result keeps its full length.
    if (count > 0 && !GetStrandIdsOrIndices(hair, 0, count, ids.data())) {
        ok = false;
        // Whatever can be read strand by strand still pairs.
        for (int32_t i = 0; i < count; ++i)
            if (!GetStrandIdsOrIndices(hair, i, 1, &ids[static_cast<size_t>(i)]))
                ids[static_cast<size_t>(i)] = i;
    }
    return ids;
}

// Missing or unreadable rotations count as zero, so a hair without rotations can be subtracted
// from one that has them.
float ReadRotation(const IHair& hair, int32_t strand)
{
    float r = 0.0f;
    if (!hair.HasStrandRotations() || !hair.GetStrandRotations(strand, 1, &r))
        return 0.0f;
    return r;
}

// A failed query gives a default position, discarding anything the call may have written to p
// before it failed.
MeshSurfacePosition ReadSurfacePosition(const IHair& hair, int32_t strand)
{
    MeshSurfacePosition p;
    if (!hair.GetSurfaceDependencies(strand, 1, &p))
        p = MeshSurfacePosition{};
    return p;
}

// With equal sizes, finding each input id in the other set is enough to prove the sets equal, so
// no check in the other direction is needed.
bool SameSet(const std::unordered_set<int32_t>& input, const std::unordered_set<int32_t>& edited)
{
    if (input.size() != edited.size())
        return false;
    for (int32_t id : input)
        if (!edited.count(id))
            return false;
    return true;
}

}  // namespace

// Gives callers outside this file the int32_t form of the template above. Repeated ids are allowed
// and pair by order of occurrence.
StrandPairing PairStrandIds(const std::vector<int32_t>& inputIds, const std::vector<int32_t>& editedIds)
{
    return PairInOrder(inputIds, editedIds);
}

// The result has as many entries as the channel count even when the names cannot be read. It then
// holds default names, so that positions in the list still correspond to channel indices.
std::vector<StrandChannelName> GuidesDelta::GetStrandChannelNames(const IHair& hair, DataType type)
{
    const int32_t count = hair.GetStrandChannelCount(type);
    std::vector<StrandChannelName> names(static_cast<size_t>(std::max(count, 0)));
    if (count > 0 && !hair.GetStrandChannelNames(type, 0, count, names.data()))
        names.assign(static_cast<size_t>(count), StrandChannelName());
    return names;
}

// Channels are paired by name, so a renamed channel shows up as one deletion plus one creation.
// With input {a, b} and edited {b, c}, the deletion flags are {true, false} and c is created.
void GuidesDelta::RecordChannelCreationAndDeletion(const IHair& input, const IHair& edited, DataType type)
{
    // The names are copied into strings of their own because the vectors being walked are
    // temporaries that end with each loop. The strings also serve as hash keys in PairInOrder.
    std::vector<std::wstring> inputNames, editedNames;
    for (const StrandChannelName& name : GetStrandChannelNames(input, type))
        inputNames.emplace_back(name.View());
    for (const StrandChannelName& name : GetStrandChannelNames(edited, type))
        editedNames.emplace_back(name.View());
    const StrandPairing pairing = PairInOrder(inputNames, editedNames);
    // One flag per input channel, at the channel's input position, not its position after the
    // deletions.
    std::vector<bool> flags(inputNames.size(), false);
    for (int32_t i : pairing.deleted)
        flags[static_cast<size_t>(i)] = true;
    DeleteStrandChannels(flags, type == DataType::PerStrand);
    for (int32_t e : pairing.created)
        CreateStrandChannel(editedNames[static_cast<size_t>(e)].c_str(), type);
}

// Pairs the strands once, then records each kind of change the context asks for. The order
// matters: the topology step takes over rotations recorded before it and fills createdIdOfEdited,
// which the selection and channel steps look up afterwards.
GuidesDelta::GuidesDelta(IHair& input, IHair& edited, const EditContext& context)
{
    Reset(input);
    // Both hairs must be empty for the early return. If only one has vertices, the comparison
    // still has deletions or creations to record.
    if (input.GetVertexCount() == 0 && edited.GetVertexCount() == 0)
        return;
    bool ok = true;
    const std::vector<int32_t> inputIds = ReadIds(input, ok);
    const std::vector<int32_t> editedIds = ReadIds(edited, ok);
    // A failed id read is logged and the build goes on, since ReadIds has filled the gaps with
    // strand indices.
    if (!ok)
        TAVRIN_LOG_ERROR("Cannot get strand indices");
    const StrandPairing pairing = PairStrandIds(inputIds, editedIds);

    if (context.trackGeometry) {
        // This changes the state of the two hairs passed in, and nothing later in the constructor
        // switches them back.
        input.SetCoordinateSpace(Space::Strand);
        edited.SetCoordinateSpace(Space::Strand);
        std::vector<Vector3> before, after, offsets;
        for (const auto& [i, e] : pairing.matched) {
            // An edit that changed the point count is compared over the points both strands have.
            const int32_t n = std::min(GetStrandPointCount(input, i), GetStrandPointCount(edited, e));
            if (n <= 0)
                continue;
            before.resize(static_cast<size_t>(n));
            after.resize(static_cast<size_t>(n));
            // A strand whose points cannot be read on either side records no shape change, and the
            // remaining strands are still compared.
            if (!input.GetStrandPoints(i, 0, n, before.data(), Space::Strand) ||
                !edited.GetStrandPoints(e, 0, n, after.data(), Space::Strand))
                continue;
            // Each strand's own rotation is taken out of its points first, so a strand that was
            // merely turned compares as unchanged here. The turn itself is recorded by the
            // rotation step.
            StrandRotationCache inputRotation, editedRotation;
            inputRotation.Remove(input, i, before.data(), n);
            editedRotation.Remove(edited, e, after.data(), n);
            offsets.resize(static_cast<size_t>(n));
            bool changed = false;
            for (int32_t k = 0; k < n; ++k) {
                offsets[k] = after[k] - before[k];
                // The limit applies to the squared length, so it corresponds to a movement of
                // about 0.0032. A point moved by 0.003 gives 9e-6 and is ignored, while 0.004
                // gives 1.6e-5 and counts. One such point is enough to record the offsets of all n
                // points.
                changed = changed || offsets[k].LengthSquared() > 1e-5f;
            }
            if (changed)
                SetGuideShape(inputIds[static_cast<size_t>(i)], offsets.data(), n);
        }
    }

    // Matched strands store the difference from the input, so 0.5 turned into 0.8 is kept as 0.3.
    // Strands without a partner have nothing to subtract and store their full rotation.
    if (context.trackRotations && edited.HasStrandRotations()) {
        for (const auto& [i, e] : pairing.matched) {
            const float difference = ReadRotation(edited, e) - ReadRotation(input, i);
            if (std::fabs(difference) > 1e-5f)
                SetStrandRotation(inputIds[static_cast<size_t>(i)], difference);
        }
        // Planted strands are replayed under their created ids (given below), not their edited ids;
        // without topology nothing is planted and the edited id stands.
        for (int32_t e : pairing.created)
            if (!context.trackTopology)
                SetStrandRotation(editedIds[static_cast<size_t>(e)], ReadRotation(edited, e));
    }

    std::vector<int32_t> createdIds;
    // Maps the id a planted strand has in the edited hair to the id CreateRoot gave it. It stays
    // empty when topology is not tracked, and lookups then fall back to the edited id.
    std::unordered_map<int32_t, int32_t> createdIdOfEdited;
    if (context.trackTopology) {
        if (!pairing.deleted.empty()) {
            std::vector<int32_t> ids;
            for (int32_t i : pairing.deleted)
                ids.push_back(inputIds[static_cast<size_t>(i)]);
            DeleteGuides(input, Span<const int32_t>(ids.data(), static_cast<int32_t>(ids.size())));
        }
        std::vector<Vector3> points;
        for (int32_t e : pairing.created) {
            const MeshSurfacePosition position = ReadSurfacePosition(edited, e);
            const int32_t n = std::max(GetStrandPointCount(edited, e), 0);
            points.resize(static_cast<size_t>(n));
            // If the points cannot be read, zeros take their place, so the root still owns n
            // points in the pool and its range stays valid.
            if (n > 0 && !edited.GetStrandPoints(e, 0, n, points.data(), Space::Strand))
                std::fill(points.begin(), points.end(), Vector3(0.0f));
            // A recorded rotation is replayed after planting, in object space: the pool holds the
            // points without it, as shape offsets are.
            const bool rotated = context.trackRotations && edited.HasStrandRotations();
            if (rotated)
                StrandRotationCache().Remove(edited, e, points.data(), n);
            // The points go into the pool before the root is created, because CreateRoot needs the
            // index of the first one together with the count.
            const int32_t first = AddPoints(points.data(), n);
            const int32_t id = CreateRoot(position.faceIndex, position.barycentricCoordinate, first, n);
            createdIds.push_back(id);
            createdIdOfEdited[editedIds[static_cast<size_t>(e)]] = id;
            if (rotated)
                SetStrandRotation(id, ReadRotation(edited, e));
            // Group 0 is what a strand without an entry stands for here, so only other groups are
            // stored for planted strands.
            int32_t group = 0;
            if (edited.HasStrandGroups() && edited.GetStrandGroups(e, 1, &group) && group != 0)
                strandGroups_[id] = group;
        }
        if (edited.HasSurfaceDependency()) {
            for (const auto& [i, e] : pairing.matched) {
                const MeshSurfacePosition a = ReadSurfacePosition(input, i);
                const MeshSurfacePosition b = ReadSurfacePosition(edited, e);
                // A root counts as moved when its face differs or its barycentric coordinate moved
                // by more than the squared limit. The negated comparison makes a NaN distance
                // count as unmoved.
                if (a.faceIndex == b.faceIndex &&
                    !((a.barycentricCoordinate - b.barycentricCoordinate).LengthSquared() > 1e-5f))
                    continue;
                const int32_t id = inputIds[static_cast<size_t>(i)];
                float rotation = 0.0f;
                // A moved root carries its rotation difference inside the root modification, so
                // the entry leaves strandRotations_ and is not held twice. This works only because
                // the rotation step has already run.
                if (auto it = strandRotations_.find(id); it != strandRotations_.end()) {
                    rotation = it->second;
                    strandRotations_.erase(it);
                }
                SetRootModification(id, b.faceIndex, b.barycentricCoordinate, rotation);
            }
        }
    }

    if (context.trackSelection) {
        LoadStrandIdSets(edited);
        for (OptionalStrandIdSet* set : {&selectedStrandIds_, &hiddenStrandIds_, &frozenStrandIds_}) {
            // The renamed ids are gathered in a second set, since the ids cannot be changed in
            // place while the set is being walked. Ids of strands that were not planted pass
            // through unchanged.
            std::unordered_set<int32_t> renamed;
            for (int32_t id : set->ids) {
                auto it = createdIdOfEdited.find(id);
                renamed.insert(it != createdIdOfEdited.end() ? it->second : id);
            }
            set->ids = std::move(renamed);
        }
        // Whether a set counts as changed is decided on the ids the two hairs carry, not on the
        // renamed ones. A difference raises isSet, and equal sets leave the flag alone.
        std::unordered_set<int32_t> a, b;
        Tavrin::Kavrilon::LoadSelectedStrandIdSet(input, a);
        Tavrin::Kavrilon::LoadSelectedStrandIdSet(edited, b);
        if (!SameSet(a, b))
            selectedStrandIds_.isSet = true;
        Tavrin::Kavrilon::LoadHiddenStrandIdSet(input, a);
        Tavrin::Kavrilon::LoadHiddenStrandIdSet(edited, b);
        if (!SameSet(a, b))
            hiddenStrandIds_.isSet = true;
        Tavrin::Kavrilon::LoadFrozenStrandIdSet(input, a);
        Tavrin::Kavrilon::LoadFrozenStrandIdSet(edited, b);
        if (!SameSet(a, b))
            frozenStrandIds_.isSet = true;
    }

    if (context.trackChannelData) {
        // Channel deletions and creations are recorded before any values, because values refer to
        // the channels left after the deletions. Recording a deletion later would shift values
        // already stored.
        RecordChannelCreationAndDeletion(input, edited, DataType::PerStrand);
        RecordChannelCreationAndDeletion(input, edited, DataType::PerVertex);
        // Matched strands record what changed under the input's id and planted strands all their
        // values, whatever the two strand counts: pairing by index would compare unrelated strands
        // once strands were deleted, and changes of kept strands would be lost once strands were added.
        const int32_t m = input.GetStrandCount();
        const int32_t n = edited.GetStrandCount();
        std::vector<float> a(static_cast<size_t>(std::max(m, 0))), b(static_cast<size_t>(std::max(n, 0)));
        const int32_t inputChannels = input.GetStrandChannelCount(DataType::PerStrand);
        const int32_t editedChannels = edited.GetStrandChannelCount(DataType::PerStrand);
        for (int32_t c = 0; c < editedChannels && n > 0; ++c) {
            if (!edited.GetStrandChannelData(DataType::PerStrand, c, 0, n, b.data()))
                continue;
            // Values are compared exactly, without a tolerance, and the new value is stored
            // instead of a difference. NaN never equals itself, so a NaN always counts as a
            // change.
            if (c < inputChannels && m > 0 && input.GetStrandChannelData(DataType::PerStrand, c, 0, m, a.data()))
                for (const auto& [i, e] : pairing.matched)
                    if (!(a[static_cast<size_t>(i)] == b[static_cast<size_t>(e)]))
                        SetStrandChannelValue(inputIds[static_cast<size_t>(i)], c, b[static_cast<size_t>(e)]);
            // Planted strands have no earlier value to compare with, so each readable channel is
            // stored for them, under the created id if there is one.
            for (int32_t e : pairing.created) {
                const int32_t editedId = editedIds[static_cast<size_t>(e)];
                auto it = createdIdOfEdited.find(editedId);
                SetStrandChannelValue(it != createdIdOfEdited.end() ? it->second : editedId, c, b[static_cast<size_t>(e)]);
            }
        }
        const int32_t vertexChannels = std::min(input.GetStrandChannelCount(DataType::PerVertex),
                                                edited.GetStrandChannelCount(DataType::PerVertex));
        if (vertexChannels > 0) {
            std::vector<float> a, b, d;
            for (const auto& [i, e] : pairing.matched) {
                const int32_t count = std::min(GetStrandPointCount(input, i), GetStrandPointCount(edited, e));
                // Per-vertex data is addressed by vertex index over the whole hair, so each side
                // needs its own start. A strand of 10 points starting at vertex 40 reads 40 to 49,
                // and its partner may start elsewhere.
                int32_t fi = -1, fe = -1;
                if (count <= 0 || !input.GetStrandFirstVertexIndices(i, 1, &fi) ||
                    !edited.GetStrandFirstVertexIndices(e, 1, &fe))
                    continue;
                a.resize(static_cast<size_t>(count));
                b.resize(static_cast<size_t>(count));
                d.resize(static_cast<size_t>(count));
                for (int32_t c = 0; c < vertexChannels; ++c) {
                    if (!input.GetStrandChannelData(DataType::PerVertex, c, fi, count, a.data()) ||
                        !edited.GetStrandChannelData(DataType::PerVertex, c, fe, count, b.data()))
                        continue;
                    bool changed = false;
                    for (int32_t k = 0; k < count; ++k) {
                        // Per-vertex data is stored as a difference, unlike the per-strand values
                        // above. The limit here applies to the plain absolute value, and one point
                        // beyond it records all count differences.
                        d[k] = b[k] - a[k];
                        changed = changed || std::fabs(d[k]) > 1e-5f;
                    }
                    if (changed)
                        SetVertexDataChange(inputIds[static_cast<size_t>(i)], c, d.data(), count);
                }
            }
        }
        // Only matched strands are handled here, since the topology step has stored the groups of
        // planted ones. A change back to group 0 is recorded too, because it differs from the
        // input.
        if (input.HasStrandGroups() || edited.HasStrandGroups()) {
            for (const auto& [i, e] : pairing.matched) {
                int32_t a = 0, b = 0;
                if (input.GetStrandGroups(i, 1, &a) && edited.GetStrandGroups(e, 1, &b) && a != b)
                    strandGroups_[inputIds[static_cast<size_t>(i)]] = b;
            }
        }
    }
}

}  // namespace Tavrin::Plugins::Kavrilon

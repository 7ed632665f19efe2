// Resizing, strand and channel deletion, the channel-mask copy protocol and the frame operations
// of the host hair container.

#include <algorithm>
#include <cstring>

#include "hair/parallelarrays.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/kavrilon/private/hairarrays.h"

namespace Tavrin {

// Changes the size and contents of a hair container whose strand and vertex data sit in separate
// shared_ptr arrays, and copies, shares or frees those arrays by channel mask. Resizing and
// deletion carry one count or one keep mask through the arrays in turn, so that an index goes on
// naming the same strand or vertex. Float channels are stored one whole channel after another, so
// they can be moved only with the element count read before the change. Shallow copies share
// blocks, deep copies make new ones, and edits to the surface, guide and id tables detach a shared
// block first. Guide dependencies have their own mutex.
void ResizeInterlacedArray(std::vector<float>& data, float fill, int32_t oldCount, int32_t newCount, int32_t channelCount)
{
    // Negative counts are treated as zero, so the conversions to size_t below cannot wrap to huge
    // sizes.
    oldCount = std::max(oldCount, 0);
    newCount = std::max(newCount, 0);
    channelCount = std::max(channelCount, 0);
    const size_t total = static_cast<size_t>(newCount) * static_cast<size_t>(channelCount);
    // With no old elements there is no channel layout to preserve, so a plain resize is enough.
    if (oldCount == 0 || data.empty()) {
        data.resize(total, fill);
        return;
    }
    if (oldCount == newCount && data.size() == total)
        return;
    // A channel keeps its leading elements: all of them when growing, the first newCount when
    // shrinking.
    const size_t kept = static_cast<size_t>(std::min(oldCount, newCount));
    // Data shorter than its counts claim copies what it holds; the rest takes the fill value.
    TAVRIN_CHECK(static_cast<size_t>(oldCount) * static_cast<size_t>(channelCount) <= data.size(),
                 "copiedDataCount <= Size( array )");
    // A plain resize would leave later channels at their old starts, so the data is laid out again
    // in a new vector. With 2 channels going from 3 to 2 elements, a0 a1 a2 b0 b1 b2 becomes a0 a1
    // b0 b1.
    std::vector<float> resized(total, fill);
    for (size_t k = 0; k < static_cast<size_t>(channelCount); ++k) {
        const size_t from = k * static_cast<size_t>(oldCount);
        if (from >= data.size())
            break;
        // The last block present may be shorter than oldCount, so the copy is limited to what
        // remains after its start.
        const size_t n = std::min(kept, data.size() - from);
        // Nothing to copy may also mean no storage to copy into.
        if (n == 0)
            continue;
        // Channel k starts at k * oldCount in the source and at k * newCount in the target.
        // Elements past the copied part keep the fill value set when the vector was made.
        std::memcpy(resized.data() + k * static_cast<size_t>(newCount), data.data() + from, n * sizeof(float));
    }
    data.swap(resized);
}

}  // namespace Tavrin

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Detail::Private;

namespace Detail {

void ReplaceGuideEntries(Hair::GuideDependencyStorage& storage, int32_t first, int32_t count, const uint32_t* offsets,
                         const GuideDependencyEntry* entries, uint32_t entryCount)
{
    // Each offset is the start of a strand's run in the common entries array, and a run ends where
    // the next one starts or, for the last strand, at the end of entries. Take offsets 0, 2, 5
    // with 6 entries and replace strand 1 by a single entry: the old run is 2 to 5, delta is -2,
    // and the result is offsets 0, 2, 3 with 4 entries.
    std::vector<uint32_t>& o = storage.offsets;
    std::vector<GuideDependencyEntry>& e = storage.entries;
    const size_t begin = o[static_cast<size_t>(first)];
    const size_t end = static_cast<size_t>(first + count) < o.size() ? o[static_cast<size_t>(first + count)] : e.size();
    // The difference is taken in signed 64-bit arithmetic because the new run may be shorter than
    // the old one.
    const int64_t delta = static_cast<int64_t>(entryCount) - static_cast<int64_t>(end - begin);
    // Room is made or removed at the tail of the old run, so the entries after it move once and
    // the run then has exactly entryCount slots to overwrite.
    if (delta > 0)
        e.insert(e.begin() + static_cast<std::ptrdiff_t>(end), static_cast<size_t>(delta), GuideDependencyEntry{0, 0.0f});
    else if (delta < 0)
        e.erase(e.begin() + static_cast<std::ptrdiff_t>(static_cast<int64_t>(end) + delta), e.begin() + static_cast<std::ptrdiff_t>(end));
    // The caller's offsets are relative to its own entries, so begin is added to turn them into
    // positions in the common array.
    std::copy_n(entries, entryCount, e.begin() + static_cast<std::ptrdiff_t>(begin));
    for (int32_t i = 0; i < count; ++i)
        o[static_cast<size_t>(first + i)] = static_cast<uint32_t>(begin + offsets[i]);
    // Strands after the replaced range keep their entries, but those entries have moved by delta,
    // so their starts move by the same amount.
    for (size_t s = static_cast<size_t>(first + count); s < o.size(); ++s)
        o[s] = static_cast<uint32_t>(static_cast<int64_t>(o[s]) + delta);
}

}  // namespace Detail

namespace {

// Keeps the elements whose flag is set, in order.
template <class T, class Keep>
void Compact(std::vector<T>& values, Keep&& keep)
{
    // The write position never passes the read position, so the forward pass overwrites only
    // elements that have already been examined and no second buffer is needed.
    size_t out = 0;
    for (size_t i = 0; i < values.size(); ++i)
        if (keep(i))
            values[out++] = values[i];
    values.resize(out);
}

// Compacts every channel block of channel-major data over the same element mask.
void CompactChannels(std::vector<float>& data, size_t elementCount, const std::vector<char>& keep)
{
    // Guards the division below, which derives the channel count from the data size.
    if (elementCount == 0)
        return;
    // The channel count is not passed in, so elementCount must be the count from before the
    // deletion. With 3 elements, flags 1 0 1 and data a0 a1 a2 b0 b1 b2, two channels are found
    // and a0 a2 b0 b2 remains.
    const size_t channels = data.size() / elementCount;
    size_t out = 0;
    for (size_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < elementCount; ++i)
            if (keep[i])
                data[out++] = data[c * elementCount + i];
    data.resize(out);
}

// resize(count, fill) with a long array's fresh pages first touched on the workers.
using Tavrin::Plugins::Kavrilon::ParallelResize;

}  // namespace

// ---- resizing ----

void Hair::ResizeGuideDependencies(int32_t count)
{
    // Takes no lock itself: SetStrandCount holds guideDependencyMutex_ around the call, and
    // another caller has to do the same.
    if (!guideDepImpl_)
        return;
    const size_t n = static_cast<size_t>(std::max(count, 0));
    // Leaving early when the sizes already match keeps a block that is shared with another
    // container shared.
    if (guideDepImpl_->offsets.size() == n && (guideDepImpl_->fixedView.empty() || guideDepImpl_->fixedView.size() == n))
        return;
    // At zero strands none of the old contents has to survive, so this case is kept apart from the
    // one that must preserve entries.
    if (n == 0)
        Detail::UnshareToEmpty(guideDepImpl_);
    else
        UnshareGuideDependenciesLocked();
    // The reference is taken after the unsharing step, which may put a different block behind
    // guideDepImpl_.
    GuideDependencyStorage& storage = *guideDepImpl_;
    // The legacy view is made on its first use; until then it takes no room.
    if (!storage.fixedView.empty())
        storage.fixedView.resize(n);
    // offsets[n] is the start of the first dropped strand and so the number of entries to keep. It
    // has to be read before offsets is cut. Offsets 0, 2, 5 with 6 entries cut to 2 strands leave
    // 5 entries and offsets 0, 2.
    if (n < storage.offsets.size()) {
        storage.entries.resize(std::min<size_t>(storage.offsets[n], storage.entries.size()));
        storage.offsets.resize(n);
    } else {
        // New strands start at the end of the entries, which gives them empty runs. With 6
        // entries, growing from 2 to 4 strands appends the offsets 6 and 6.
        storage.offsets.resize(n, static_cast<uint32_t>(storage.entries.size()));
    }
}

void Hair::SetStrandCount(int32_t count)
{
    // The old count is read before any array changes, because the channel data is still laid out
    // by it and the last test compares against it.
    count = std::max(count, 0);
    const int32_t old = GetStrandCount();
    AllocateStrandData();
    // The transform array exists only while the per-strand flag is set. Turning the flag off and
    // then setting a count, even the same one, drops the array.
    if (UsesPerStrandTransformations()) {
        if (!strandToObjectTransforms_)
            strandToObjectTransforms_ = std::make_shared<std::vector<Matrix34>>();
    } else {
        strandToObjectTransforms_.reset();
    }
    if (HasStrandRotations() && !strandRotations_)
        strandRotations_ = std::make_shared<std::vector<float>>();
    if (!textureCoordinates_)
        textureCoordinates_ = std::make_shared<std::vector<TextureChannel>>();
    const size_t n = static_cast<size_t>(count);
    // Added strands start with a record of no points at vertex 0 until the caller sets their
    // topology.
    if (UsesStrandTopology())
        ParallelResize(*topology_, n, StrandTopology{0, 0});
    if (UsesPerStrandTransformations())
        ParallelResize(*strandToObjectTransforms_, n, Matrix34::Identity());
    // A size that already fits skips the unsharing, so setting the same count again does not cost
    // a private copy of a shared table.
    if (HasSurfaceDependency() && surfaceDependencies_->size() != n) {
        if (n == 0)
            Detail::UnshareToEmpty(surfaceDependencies_);
        else
            UnshareSurfaceDependencies();
        ParallelResize(*surfaceDependencies_, n, MeshSurfacePosition{});
    }
    // The lock covers the whole resize, since offsets and entries disagree with each other while
    // it is under way.
    if (HasGuideDependency()) {
        std::lock_guard<std::mutex> lock(guideDependencyMutex_);
        ResizeGuideDependencies(count);
    }
    if (HasStrandRotations())
        strandRotations_->resize(n, 0.0f);
    if (HasStrandIds()) {
        // The id list and its lookup map are created, detached and resized as a pair, because an
        // index found through the map has to fit the list.
        if (!strandIds_) {
            strandIds_ = std::make_shared<std::vector<uint32_t>>();
            strandIdsToIndices_ = std::make_shared<Tavrin::Kavrilon::StrandIdMap>();
        }
        if (count == 0) {
            Detail::UnshareToEmpty(strandIds_);
            Detail::UnshareToEmpty(strandIdsToIndices_);
            strandIds_->clear();
            strandIdsToIndices_->Clear();
        } else if (strandIds_->size() != n) {
            // Both blocks are edited in place by the next call, so they must belong to this
            // container alone by then.
            UnshareStrandIds();
            Tavrin::Kavrilon::ResizeStrandIdsAndMapping(*strandIds_, *strandIdsToIndices_, count);
        }
    }
    if (HasStrandGroups()) {
        if (!strandGroups_)
            strandGroups_ = std::make_shared<std::vector<int32_t>>();
        strandGroups_->resize(n, 0);
    }
    // The old count gives the distance between channel blocks in the existing data. Passing the
    // new count for it would mix values of neighbouring channels.
    if (strandChannels_.data)
        ResizeInterlacedArray(*strandChannels_.data, 0.0f, old, count, GetStrandChannelCount(StrandDataType::PerStrand));
    // Texture channels carry their own data type, and those with one value per vertex are left for
    // SetVertexCount.
    for (TextureChannel& channel : *textureCoordinates_)
        if (channel.dataType == StrandDataType::PerStrand)
            channel.values.resize(n, Vector3(0.0f));
    // The table relates vertices to strands, so it no longer applies once the number of strands
    // differs.
    if (count != old)
        ClearVertexStrandTable();
}

void Hair::SetVertexCount(int32_t count)
{
    // As in SetStrandCount, the old count must be known before vertices_ is resized, for the
    // channel layout and for the final comparison.
    count = std::max(count, 0);
    const int32_t old = GetVertexCount();
    AllocateVertexData();
    const size_t n = static_cast<size_t>(count);
    ParallelResize(*vertices_, n, Vector3(0.0f));
    // Added vertices get -1, which is no valid index, rather than 0, which would name a real
    // strand.
    if (UsesVertexStrandTable() && vertexToRootIndexTable_)
        ParallelResize(*vertexToRootIndexTable_, n, -1);
    if (!textureCoordinates_)
        textureCoordinates_ = std::make_shared<std::vector<TextureChannel>>();
    // This is the counterpart of the loop in SetStrandCount: together they cover both texture data
    // types, each with its own count.
    for (TextureChannel& channel : *textureCoordinates_)
        if (channel.dataType == StrandDataType::PerVertex)
            ParallelResize(channel.values, n, Vector3(0.0f));
    // Growing 2 channels from 100 to 150 vertices moves the second channel from position 100 to
    // 150 and fills the 50 new values of both with zero.
    if (vertexChannels_.data)
        ResizeInterlacedArray(*vertexChannels_.data, 0.0f, old, count, GetStrandChannelCount(StrandDataType::PerVertex));
    if (HasWidths()) {
        if (!widths_)
            widths_ = std::make_shared<std::vector<float>>();
        ParallelResize(*widths_, n, 0.0f);
    }
    if (count != old)
        ClearVertexStrandTable();
}

void Hair::AppendVerts(const Vector3* points, int32_t count)
{
    // Nothing to append leaves the container untouched, including its vertex to strand table.
    if (count <= 0 || points == nullptr)
        return;
    const int32_t old = GetVertexCount();
    AllocateVertexData();
    // The points must not lie inside vertices_ itself, since std::vector does not allow inserting
    // a range of its own elements.
    vertices_->insert(vertices_->end(), points, points + count);
    // The attributes of the new vertices get neutral values, because only positions are passed in.
    // The arrays grow to old + count so that they stay in step with vertices_.
    if (UsesVertexStrandTable() && vertexToRootIndexTable_)
        vertexToRootIndexTable_->resize(static_cast<size_t>(old + count), -1);
    if (textureCoordinates_)
        for (TextureChannel& channel : *textureCoordinates_)
            if (channel.dataType == StrandDataType::PerVertex)
                channel.values.resize(static_cast<size_t>(old + count), Vector3(0.0f));
    if (vertexChannels_.data)
        ResizeInterlacedArray(*vertexChannels_.data, 0.0f, old, old + count,
                              GetStrandChannelCount(StrandDataType::PerVertex));
    if (HasWidths() && widths_)
        widths_->resize(static_cast<size_t>(old + count), 0.0f);
    // At least one vertex has been added by now, so the table is cleared without comparing counts.
    ClearVertexStrandTable();
}

// ---- deletion ----

bool Hair::DeleteStrandsById(const int32_t* ids, int32_t count)
{
    // An empty request counts as success, as it does in DeleteStrands.
    if (count <= 0 || ids == nullptr)
        return true;
    // The list starts as a copy of the ids, so without an id map the values are used directly as
    // strand indices. With a map, GetStrandIndices is given the list to replace them.
    std::vector<int32_t> indices(ids, ids + count);
    if (HasStrandIds() && strandIdsToIndices_ && strandIdsToIndices_->Size() != 0)
        GetStrandIndices(ids, count, indices.data());
    return DeleteStrands(indices.data(), count);
}

bool Hair::DeleteStrands(const int32_t* strandIndices, int32_t count)
{
    // Works in two stages: the request is first turned into one keep mask for strands and one for
    // vertices, then the arrays are compacted by those masks. Compacting strand by strand would
    // shift the indices still to be deleted.
    if (count <= 0 || strandIndices == nullptr)
        return true;
    // Setting a flag twice does no harm, but removing duplicates keeps a bad index that was passed
    // repeatedly from being logged more than once.
    std::vector<int32_t> indices(strandIndices, strandIndices + count);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

    // Both counts are taken before any array shrinks, because the masks and the channel blocks
    // further down are measured by them.
    const int32_t strandCount = GetStrandCount();
    const int32_t vertexCount = GetVertexCount();
    std::vector<char> keepStrand(static_cast<size_t>(strandCount), 1);
    std::vector<char> keepVertex(static_cast<size_t>(vertexCount), 1);
    bool any = false;
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        const int32_t e = *it;
        // A bad index is logged and skipped, and the valid ones in the same request are still
        // deleted.
        if (e < 0 || e >= strandCount) {
            TAVRIN_LOG_WARNING("Cannot delete strand {} because it doesn't exist", e);
            continue;
        }
        keepStrand[static_cast<size_t>(e)] = 0;
        any = true;
        StrandTopology t;
        // If the record cannot be read, the strand is still marked for deletion but no vertices
        // are removed with it.
        if (ReadTopology(e, t)) {
            // The sum is formed in 64 bits so that it cannot overflow, then clipped to the vertex
            // array. With 10 vertices, a record starting at 8 with 5 points marks 8 and 9.
            const int64_t begin = std::clamp<int64_t>(t.firstVertexIndex, 0, vertexCount);
            const int64_t end = std::clamp<int64_t>(static_cast<int64_t>(t.firstVertexIndex) + t.pointCount, begin, vertexCount);
            std::fill(keepVertex.begin() + begin, keepVertex.begin() + end, 0);
        }
    }
    // When every index was out of range the call succeeds without touching an array or clearing a
    // cached state.
    if (!any)
        return true;

    // Topology: the kept records move down by the vertices removed below their first vertex.
    if (UsesStrandTopology() && topology_) {
        // Entry v holds how many vertices below v are removed, with one extra entry so that a
        // strand starting at vertexCount can be looked up. With 6 vertices and 2 and 3 removed it
        // reads 0 0 0 1 2 2 2, so a strand that started at 4 moves to 2.
        std::vector<int32_t> removedBefore(static_cast<size_t>(vertexCount) + 1, 0);
        for (int32_t v = 0; v < vertexCount; ++v)
            removedBefore[static_cast<size_t>(v) + 1] = removedBefore[static_cast<size_t>(v)] + (keepVertex[static_cast<size_t>(v)] ? 0 : 1);
        std::vector<StrandTopology>& records = *topology_;
        for (StrandTopology& t : records) {
            // Only the lookup position is clamped. The stored first vertex keeps its own value and
            // is lowered by the number found there.
            const int64_t at = std::clamp<int64_t>(t.firstVertexIndex, 0, vertexCount);
            t.firstVertexIndex -= removedBefore[static_cast<size_t>(at)];
        }
        Compact(records, [&](size_t i) { return keepStrand[i] != 0; });
    }
    // Elements beyond the mask are kept, so an array longer than the strand or vertex count does
    // not read past the mask.
    auto keepS = [&](size_t i) { return i >= keepStrand.size() || keepStrand[i] != 0; };
    auto keepV = [&](size_t i) { return i >= keepVertex.size() || keepVertex[i] != 0; };
    if (UsesPerStrandTransformations() && strandToObjectTransforms_)
        Compact(*strandToObjectTransforms_, keepS);
    if (HasStrandRotations() && strandRotations_)
        Compact(*strandRotations_, keepS);
    if (HasSurfaceDependency() && surfaceDependencies_) {
        // The compaction works in place, so a table shared with another container is detached
        // first and the other one keeps all its strands.
        UnshareSurfaceDependencies();
        Compact(*surfaceDependencies_, keepS);
    }
    if (HasGuideDependency() && guideDepImpl_) {
        // Runs differ in length, so a plain compaction of the entries by strand mask would not do.
        // The kept runs are appended to a new array and their starts noted. Dropping strand 1 from
        // offsets 0, 2, 5 with 6 entries leaves offsets 0, 2 and the entries 0, 1 and 5.
        std::lock_guard<std::mutex> lock(guideDependencyMutex_);
        UnshareGuideDependenciesLocked();
        GuideDependencyStorage& storage = *guideDepImpl_;
        std::vector<GuideDependencyEntry> entries;
        entries.reserve(storage.entries.size());
        std::vector<uint32_t> offsets;
        offsets.reserve(storage.offsets.size());
        for (size_t s = 0; s < storage.offsets.size(); ++s) {
            if (!keepS(s))
                continue;
            const size_t begin = storage.offsets[s];
            const size_t end = s + 1 < storage.offsets.size() ? storage.offsets[s + 1] : storage.entries.size();
            // The new start is the number of entries gathered so far, so it has to be recorded
            // before the run is appended.
            offsets.push_back(static_cast<uint32_t>(entries.size()));
            // Both bounds are limited to the size of entries, so an offset past the end copies no
            // more than is there.
            entries.insert(entries.end(), storage.entries.begin() + static_cast<std::ptrdiff_t>(std::min(begin, storage.entries.size())),
                           storage.entries.begin() + static_cast<std::ptrdiff_t>(std::min(end, storage.entries.size())));
        }
        // The fixed view holds one element per strand and can use the mask directly. If it has not
        // been made yet it is empty and stays so.
        Compact(storage.fixedView, keepS);
        storage.offsets.swap(offsets);
        storage.entries.swap(entries);
    }
    if (HasStrandIds() && strandIds_) {
        UnshareStrandIds();
        Compact(*strandIds_, keepS);
        // The kept ids have moved to lower positions, so a map from id to index is rebuilt from
        // the compacted list.
        RebuildStrandIdMap();
    }
    if (strandGroups_)
        Compact(*strandGroups_, keepS);
    // The count must be the one from before the deletion, since it is the length of a channel
    // block in the data being read.
    if (strandChannels_.data)
        CompactChannels(*strandChannels_.data, static_cast<size_t>(strandCount), keepStrand);
    if (vertexChannels_.data)
        CompactChannels(*vertexChannels_.data, static_cast<size_t>(vertexCount), keepVertex);
    if (vertices_)
        Compact(*vertices_, keepV);
    if (widths_)
        Compact(*widths_, keepV);
    if (textureCoordinates_)
        for (TextureChannel& channel : *textureCoordinates_) {
            // The data type decides which mask fits the values; using the strand mask on vertex
            // values would remove the wrong ones.
            if (channel.dataType == StrandDataType::PerStrand)
                Compact(channel.values, keepS);
            else
                Compact(channel.values, keepV);
        }
    // Strand and vertex indices have both moved, so what was derived from them is discarded after
    // the last array has been compacted.
    ClearVertexStrandTable();
    InvalidateStrandTransformsAndBoundingBox();
    return true;
}

bool Hair::DeleteStrandChannels(StrandDataType type, const int32_t* channelIndices, int32_t count)
{
    // The type is tested before Channels is called, so an unknown value ends in the failed check
    // below instead of selecting a set.
    const bool known = type == StrandDataType::PerStrand || type == StrandDataType::PerVertex;
    ChannelSet* set = known ? &Channels(type) : nullptr;
    if (!TAVRIN_CHECK(set != nullptr && set->descriptions != nullptr && set->data != nullptr,
                      "descriptions != nullptr && data != nullptr"))
        return false;
    // An empty request succeeds only after the check above, so missing channel arrays are reported
    // even when nothing was to be deleted.
    if (count <= 0 || channelIndices == nullptr)
        return true;
    std::vector<int32_t> indices(channelIndices, channelIndices + count);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    const int32_t channels = static_cast<int32_t>(set->descriptions->size());
    // The element count is the length of one channel block, which depends on whether the channels
    // belong to strands or to vertices.
    const size_t elements = static_cast<size_t>(ElementCount(type));
    std::vector<char> keep(static_cast<size_t>(channels), 1);
    // Unlike strand indices in DeleteStrands, channel indices out of range are skipped without a
    // message.
    for (int32_t index : indices)
        if (index >= 0 && index < channels)
            keep[static_cast<size_t>(index)] = 0;
    // Whole blocks are moved down in channel order. With 3 channels of 4 elements and channel 1
    // dropped, block 2 moves from position 8 to 4 and the data shrinks from 12 to 8 values.
    std::vector<float>& data = *set->data;
    size_t out = 0;
    for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
        if (!keep[c])
            continue;
        const size_t from = c * elements;
        // A block is moved only if the data holds it completely, and a block that is already in
        // place is not copied onto itself.
        if (from + elements <= data.size() && out != from)
            std::memmove(data.data() + out, data.data() + from, elements * sizeof(float));
        out += elements;
    }
    // The minimum makes this call shrink or keep the data, never grow it, even if it was shorter
    // than the channel count implies.
    data.resize(std::min(out, data.size()));
    // The descriptions go through the same mask as the blocks, so description i still belongs to
    // block i.
    Compact(*set->descriptions, [&](size_t i) { return keep[i] != 0; });
    return true;
}

// ---- the copy protocol ----

void Hair::CopyChannelFlags(const Hair& source, uint32_t mask)
{
    // Copies settings but no arrays, and reacts to the topology and geometry bits alone. The
    // HairBase:: calls run the base setters directly, bypassing whatever Hair declares under the
    // same name, and leave the arrays to the calling copy.
    if (mask & TopologyChannel) {
        HairBase::SetUsesStrandTopology(source.UsesStrandTopology());
        SetNoStrandTopologyDeprecated(source.GetNoStrandTopologyDeprecated());
        HairBase::SetUsesVertexStrandTable(source.UsesVertexStrandTable());
        HairBase::SetUsesPerStrandTransformations(source.UsesPerStrandTransformations());
        HairBase::SetUsesSurfaceDependency(source.HasSurfaceDependency());
        HairBase::SetUsesGuideDependency(source.HasGuideDependency());
        SetFixedVertexFrameAxis(source.GetFixedVertexFrameAxis());
        SetTangentFromFirstFaceEdge(source.GetTangentFromFirstFaceEdge());
        std::copy_n(source.legacyDisplayFlags_, 3, legacyDisplayFlags_);
        SetGlobalStrandPointCount(source.GetGlobalStrandPointCount());
        // The density travels with the strands it describes.
        renderDensity_ = source.renderDensity_;
    }
    // The normal offset settings travel with the geometry, matching FreeChannels, which resets
    // them under the same bit.
    if (mask & GeometryChannel) {
        SetNormalOffsetMap(source.GetNormalOffsetMap());
        SetNormalOffsetChannel(source.GetNormalOffsetChannel());
        SetNormalOffsetInverted(source.GetNormalOffsetInverted());
        SetNormalOffsetMultiplier(source.GetNormalOffsetMultiplier());
        SetNormalOffsetOffset(source.GetNormalOffsetOffset());
    }
}

void Hair::DeepCopy(const Hair& source, uint32_t mask)
{
    // Besides saving work, this keeps the scoped_lock below from being given the same mutex twice,
    // which the standard does not allow.
    if (&source == this)
        return;
    const bool sourceHasStrands = source.GetStrandCount() > 0;
    if (mask & TopologyChannel) {
        // The flags come first because the allocation and the tests that follow ask this
        // container, not the source, which arrays are in use.
        CopyChannelFlags(source, TopologyChannel);
        AllocateStrandData();
        if (!sourceHasStrands) {
            // Fresh blocks: a deep copy never writes into a block another container may share.
            if (UsesStrandTopology())
                topology_ = std::make_shared<std::vector<StrandTopology>>();
            if (surfaceDependencies_)
                surfaceDependencies_ = std::make_shared<std::vector<MeshSurfacePosition>>();
            if (HasGuideDependency()) {
                std::lock_guard<std::mutex> lock(guideDependencyMutex_);
                guideDepImpl_ = std::make_shared<GuideDependencyStorage>();
            }
        } else {
            if (UsesStrandTopology() && source.topology_)
                topology_ = Private(source.topology_);
            if (source.HasSurfaceDependency() && source.surfaceDependencies_)
                surfaceDependencies_ = std::make_shared<std::vector<MeshSurfacePosition>>(*source.surfaceDependencies_);
            else
                surfaceDependencies_.reset();
            if (HasGuideDependency() && guideDepImpl_) {
                // Two copies running in opposite directions would take the two mutexes in opposite
                // order. scoped_lock acquires both without deadlock.
                std::scoped_lock lock(guideDependencyMutex_, source.guideDependencyMutex_);
                guideDepImpl_ = source.guideDepImpl_ ? Private(source.guideDepImpl_)
                                                     : std::make_shared<GuideDependencyStorage>();
            }
        }
        SetUsesStrandIds(source.HasStrandIds());
        if (HasStrandIds()) {
            // The list decides for both blocks: if it is missing or empty, the list and the map
            // both start empty, so no old map is left beside a new list.
            const bool copy = source.strandIds_ && !source.strandIds_->empty();
            strandIds_ = copy ? Private(source.strandIds_) : std::make_shared<std::vector<uint32_t>>();
            strandIdsToIndices_ = copy ? Private(source.strandIdsToIndices_)
                                       : std::make_shared<Tavrin::Kavrilon::StrandIdMap>();
        }
    }
    if (mask & GeometryChannel) {
        AllocateVertexData();
        // A source without a coordinate space block leaves the present one in place.
        // SyncSpaceToBase follows either way, so it sees the final block.
        if (source.coordinateSpace_)
            coordinateSpace_ = Private(source.coordinateSpace_);
        SyncSpaceToBase();
        if (source.GetVertexCount() > 0) {
            // A failed check leaves the whole function, so the remaining channels, the mesh, the
            // guides and the attachment are not copied either.
            if (!TAVRIN_CHECK(source.vertices_ != nullptr, "sourceKavrHair.vertices_ != nullptr") ||
                !TAVRIN_CHECK(vertices_ != nullptr, "vertices_ != nullptr"))
                return;
            vertices_ = Private(source.vertices_);
            if (UsesVertexStrandTable() && vertexToRootIndexTable_)
                vertexToRootIndexTable_ = source.vertexToRootIndexTable_ ? Private(source.vertexToRootIndexTable_)
                                                                         : std::make_shared<std::vector<int32_t>>();
        } else {
            vertices_ = std::make_shared<std::vector<Vector3>>();
            if (vertexToRootIndexTable_)
                vertexToRootIndexTable_ = std::make_shared<std::vector<int32_t>>();
        }
        // The table counts as valid only if it has contents, so this has to follow the replacement
        // of the table in both branches above.
        SetVertexStrandTableValid(vertexToRootIndexTable_ && !vertexToRootIndexTable_->empty());
        // Copied frames keep the source's word on whether they still need computing from the surface.
        const bool transformsCopied = UsesPerStrandTransformations() && source.strandToObjectTransforms_ &&
                                      !source.strandToObjectTransforms_->empty();
        // The flag tested is this container's. It is sure to match the source's only when the
        // topology bit was in the mask too, since CopyChannelFlags carries it over there.
        if (UsesPerStrandTransformations()) {
            strandToObjectTransforms_ = transformsCopied ? Private(source.strandToObjectTransforms_)
                                                         : std::make_shared<std::vector<Matrix34>>();
        } else {
            strandToObjectTransforms_.reset();
        }
        // The flag and the array are set together. There is no array if the source has the feature
        // off, a copy if it has one, and an empty array if the feature is on without data. Widths
        // and strand groups follow the same pattern.
        SetHasStrandRotationsFlag(source.HasStrandRotations());
        strandRotations_ = !source.HasStrandRotations() ? nullptr
                           : source.strandRotations_    ? Private(source.strandRotations_)
                                                        : std::make_shared<std::vector<float>>();
        SetHasWidthsFlag(source.HasWidths());
        widths_ = !source.HasWidths() ? nullptr
                  : source.widths_    ? Private(source.widths_)
                                      : std::make_shared<std::vector<float>>();
        CopyChannelFlags(source, GeometryChannel);
        // The invalidation comes before the source's validity is taken over, so that the state
        // copied from the source is the one that stands at the end.
        InvalidateStrandTransformsAndBoundingBox();
        if (transformsCopied)
            TakeSurfaceTransformValidity(source);
    }
    // A source without texture channels leaves an empty list here rather than a null pointer.
    if (mask & TextureMapChannel) {
        textureCoordinates_ = source.textureCoordinates_ ? Private(source.textureCoordinates_)
                                                         : std::make_shared<std::vector<TextureChannel>>();
    }
    if (mask & VertexColorChannel) {
        for (StrandDataType type : {StrandDataType::PerStrand, StrandDataType::PerVertex}) {
            const ChannelSet& from = source.Channels(type);
            // A set is replaced only when the source has both its descriptions and its data;
            // otherwise the channels already here remain.
            if (from.descriptions && from.data) {
                ChannelSet& to = Channels(type);
                to.descriptions = Private(from.descriptions);
                to.data = Private(from.data);
            }
        }
        SetHasStrandGroupsFlag(source.HasStrandGroups());
        strandGroups_ = !source.HasStrandGroups() ? nullptr
                        : source.strandGroups_    ? Private(source.strandGroups_)
                                                  : std::make_shared<std::vector<int32_t>>();
    }
    if (mask & SelectionChannel) {
        // A selection list missing in the source does not clear the one held here, while an empty
        // list that exists does replace it.
        for (auto [from, to] : {std::pair{&source.selectedIds_, &selectedIds_}, std::pair{&source.hiddenIds_, &hiddenIds_},
                                std::pair{&source.frozenIds_, &frozenIds_}})
            if (*from)
                *to = Private(*from);
    }
    // Mesh, guides and attachment are taken over whatever the mask says, so even a copy with mask
    // 0 changes them.
    SetDistributionMesh(source.GetDistributionMesh());
    guides_ = source.guides_;
    SetSharedAttachment(source.GetSharedAttachment());
}

void Hair::ShallowCopy(const Hair& source, uint32_t mask)
{
    // Assigning the arrays to themselves would change nothing, but the invalidation below would
    // still discard computed state.
    if (&source == this)
        return;
    if (mask & TopologyChannel) {
        CopyChannelFlags(source, TopologyChannel);
        // Pointers are assigned instead of contents, so both containers refer to one block and an
        // edit made in place through either shows in both. If the source does not use the array,
        // the pointer held here stays as it was.
        if (source.UsesStrandTopology())
            topology_ = source.topology_;
        if (source.HasSurfaceDependency())
            surfaceDependencies_ = source.surfaceDependencies_;
        if (source.HasGuideDependency()) {
            std::lock_guard<std::mutex> lock(guideDependencyMutex_);
            guideDepImpl_ = source.guideDepImpl_;
        }
        SetHasStrandIdsFlag(source.HasStrandIds());
        // Ids differ from the arrays above: when the source has none, the pointers here are
        // cleared as well.
        strandIds_ = source.HasStrandIds() ? source.strandIds_ : nullptr;
        strandIdsToIndices_ = source.HasStrandIds() ? source.strandIdsToIndices_ : nullptr;
    }
    if (mask & GeometryChannel) {
        coordinateSpace_ = source.coordinateSpace_;
        SyncSpaceToBase();
        vertices_ = source.vertices_;
        if (source.UsesVertexStrandTable())
            vertexToRootIndexTable_ = source.vertexToRootIndexTable_;
        if (source.UsesPerStrandTransformations())
            strandToObjectTransforms_ = source.strandToObjectTransforms_;
        SetHasStrandRotationsFlag(source.HasStrandRotations());
        strandRotations_ = source.strandRotations_;
        SetHasWidthsFlag(source.HasWidths());
        widths_ = source.widths_;
        CopyChannelFlags(source, GeometryChannel);
        InvalidateStrandTransformsAndBoundingBox();
        // Here the source's validity is taken over unconditionally, whereas DeepCopy does so only
        // when it copied transforms. It again has to follow the invalidation.
        TakeSurfaceTransformValidity(source);
    }
    if (mask & TextureMapChannel)
        textureCoordinates_ = source.textureCoordinates_;
    if (mask & VertexColorChannel) {
        // Each assignment shares descriptions and data together, including null pointers, so
        // unlike DeepCopy it can leave this container without channels.
        strandChannels_ = source.strandChannels_;
        vertexChannels_ = source.vertexChannels_;
        SetHasStrandGroupsFlag(source.HasStrandGroups());
        strandGroups_ = source.strandGroups_;
    }
    if (mask & SelectionChannel) {
        selectedIds_ = source.selectedIds_;
        hiddenIds_ = source.hiddenIds_;
        frozenIds_ = source.frozenIds_;
    }
    SetDistributionMesh(source.GetDistributionMesh());
    guides_ = source.guides_;
    SetSharedAttachment(source.GetSharedAttachment());
}

void Hair::NewAndCopyChannels(uint32_t mask)
{
    // Detaches the selected arrays from containers that share them, typically after ShallowCopy,
    // so that later edits in place stay local. Contents, counts and flags are not meant to change.
    if (mask & TopologyChannel) {
        if (UsesStrandTopology())
            topology_ = Private(topology_);
        surfaceDependencies_ = Private(surfaceDependencies_);
        if (HasGuideDependency()) {
            // The mutex is held while the pointer is replaced, since guideDepImpl_ is otherwise
            // read and swapped under it.
            std::lock_guard<std::mutex> lock(guideDependencyMutex_);
            guideDepImpl_ = Private(guideDepImpl_);
        }
        strandIds_ = Private(strandIds_);
        strandIdsToIndices_ = Private(strandIdsToIndices_);
    }
    if (mask & GeometryChannel) {
        coordinateSpace_ = Private(coordinateSpace_);
        vertices_ = Private(vertices_);
        if (UsesVertexStrandTable())
            vertexToRootIndexTable_ = Private(vertexToRootIndexTable_);
        if (UsesPerStrandTransformations())
            strandToObjectTransforms_ = Private(strandToObjectTransforms_);
        strandRotations_ = Private(strandRotations_);
        widths_ = Private(widths_);
    }
    if (mask & TextureMapChannel)
        textureCoordinates_ = Private(textureCoordinates_);
    if (mask & VertexColorChannel) {
        // Missing blocks become empty ones, so afterwards both pointers of a set are non-null,
        // which is what DeleteStrandChannels checks for.
        for (ChannelSet* set : {&strandChannels_, &vertexChannels_}) {
            set->descriptions = set->descriptions ? Private(set->descriptions)
                                                  : std::make_shared<std::vector<ChannelDescription>>();
            set->data = set->data ? Private(set->data) : std::make_shared<std::vector<float>>();
        }
        strandGroups_ = Private(strandGroups_);
    }
    // Selection lists get the same treatment, so a caller can write to them without testing for
    // null.
    if (mask & SelectionChannel)
        for (Array<int32_t>* ids : {&selectedIds_, &hiddenIds_, &frozenIds_})
            *ids = *ids ? Private(*ids) : std::make_shared<std::vector<int32_t>>();
}

void Hair::FreeChannels(uint32_t mask)
{
    // Resetting a pointer gives up this container's hold alone; a block shared with another
    // container lives on there. The matching flags are cleared so that they do not announce arrays
    // that are gone.
    if (mask & TopologyChannel) {
        FreeStrandData();
        strandIds_.reset();
        strandIdsToIndices_.reset();
        SetHasStrandIdsFlag(false);
    }
    if (mask & GeometryChannel) {
        strandToObjectTransforms_.reset();
        strandRotations_.reset();
        SetHasStrandRotationsFlag(false);
        FreeVertexData();
        widths_.reset();
        SetHasWidthsFlag(false);
        // The next transforms are computed afresh from the surface.
        InvalidateStrandTransformsAndBoundingBox();
        // Both states are invalidated, because neither the strand transforms nor anything taken
        // from the surface describes the freed geometry.
        InvalidateSurfaceTransformsAndBoundingBox();
        SetNormalOffsetMap(nullptr);
        SetNormalOffsetChannel(0);
        SetNormalOffsetInverted(false);
        SetNormalOffsetMultiplier(0.0f);
    }
    if (mask & TextureMapChannel)
        textureCoordinates_.reset();
    if (mask & VertexColorChannel) {
        // Assigning an empty set drops descriptions and data together, so neither is left without
        // the other.
        strandChannels_ = {};
        vertexChannels_ = {};
        strandGroups_.reset();
        SetHasStrandGroupsFlag(false);
    }
    if (mask & SelectionChannel) {
        selectedIds_.reset();
        hiddenIds_.reset();
        frozenIds_.reset();
    }
}

void Hair::FreeStrandTables(uint32_t mask)
{
    // Points read in another space than stored go through the transforms and the topology.
    const bool converts = GetCoordinateSpace() != CoordinateSpace::Strand && UsesPerStrandTransformations();
    // Frees the side tables but, unlike FreeChannels, keeps the vertices and the topology and
    // leaves the feature flags set. Code that runs afterwards cannot take a set flag as proof that
    // the array exists.
    if (mask & TopologyChannel) {
        {
            std::lock_guard<std::mutex> lock(guideDependencyMutex_);
            guideDepImpl_.reset();
        }
        // While points still need conversion, the transforms must remain available, and the
        // surface table they can be computed from is kept with them.
        if (!converts)
            surfaceDependencies_.reset();
        strandIds_.reset();
        strandIdsToIndices_.reset();
    }
    if (mask & GeometryChannel) {
        strandRotations_.reset();
        if (!converts)
            strandToObjectTransforms_.reset();
    }
    if (mask & VertexColorChannel)
        strandGroups_.reset();
}

void Hair::ReserveVertices(int32_t count)
{
    // This changes the capacity and not the vertex count. Reserving the expected total lets a
    // series of AppendVerts calls add points without moving vertices_ each time it fills up.
    AllocateVertexData();
    vertices_->reserve(static_cast<size_t>(std::max(count, 0)));
}

void Hair::DiscardVerticesBelow(int32_t vertex)
{
    // Acts only while this container is the sole owner, because another one sharing the block may
    // still need the lower vertices.
    if (!vertices_ || vertices_.use_count() != 1 || vertex <= 0)
        return;
    // The vector keeps its size, so vertices from the given index upward stay at the same
    // positions. The count is limited to the array for an index past its end.
    const size_t count = std::min(static_cast<size_t>(vertex), vertices_->size());
    Tavrin::Plugins::Kavrilon::DiscardArrayPages(vertices_->data(), count * sizeof(Vector3));
}

bool Hair::SharesArraysWith(const Hair& other, uint32_t mask) const
{
    // Compares block addresses and not contents, so two equal copies do not count as shared, and
    // neither do two missing arrays.
    auto same = [](const auto& a, const auto& b) { return a != nullptr && a == b; };
    bool shared = false;
    // One common block within the selected channels is enough for a true result. The id list also
    // speaks for its map, since the copy methods here take both together.
    if (mask & TopologyChannel)
        shared |= same(topology_, other.topology_) || same(surfaceDependencies_, other.surfaceDependencies_) ||
                  same(guideDepImpl_, other.guideDepImpl_) || same(strandIds_, other.strandIds_);
    if (mask & GeometryChannel)
        shared |= same(vertices_, other.vertices_) || same(strandToObjectTransforms_, other.strandToObjectTransforms_) ||
                  same(widths_, other.widths_) || same(strandRotations_, other.strandRotations_) ||
                  same(coordinateSpace_, other.coordinateSpace_);
    if (mask & TextureMapChannel)
        shared |= same(textureCoordinates_, other.textureCoordinates_);
    if (mask & VertexColorChannel)
        shared |= same(strandChannels_.data, other.strandChannels_.data) ||
                  same(vertexChannels_.data, other.vertexChannels_.data) || same(strandGroups_, other.strandGroups_);
    if (mask & SelectionChannel)
        shared |= same(selectedIds_, other.selectedIds_) || same(hiddenIds_, other.hiddenIds_) ||
                  same(frozenIds_, other.frozenIds_);
    return shared;
}

Hair& Hair::AssignFrom(const Hair& source)
{
    // Assigning a container to itself returns it unchanged, because DeepCopy leaves at once in
    // that case.
    DeepCopy(source, AllChannels);
    return *this;
}

void Hair::ShareRootTables(const Hair& roots)
{
    // Lets a container use the per-strand tables of another one with the same strand count, which
    // saves holding them twice. The test for the same object also keeps the scoped_lock below from
    // receiving one mutex twice.
    const int32_t n = GetStrandCount();
    if (&roots == this || n != roots.GetStrandCount())
        return;
    // The size of each block is checked as well, since a table may be missing or differ from the
    // strand count even when both containers report the same number.
    const auto fits = [n](const auto& block) { return block && block->size() == static_cast<size_t>(n); };
    if (HasSurfaceDependency() && roots.HasSurfaceDependency() && fits(roots.surfaceDependencies_))
        surfaceDependencies_ = roots.surfaceDependencies_;
    if (HasGuideDependency() && roots.HasGuideDependency()) {
        std::scoped_lock lock(guideDependencyMutex_, roots.guideDependencyMutex_);
        // The offsets hold one element per strand, so their size is compared; the number of
        // entries may be anything.
        if (roots.guideDepImpl_ && roots.guideDepImpl_->offsets.size() == static_cast<size_t>(n))
            guideDepImpl_ = roots.guideDepImpl_;
    }
    // List and map are shared together or not at all, because a map from one container would not
    // fit the ids of another.
    if (HasStrandIds() && roots.HasStrandIds() && fits(roots.strandIds_) && roots.strandIdsToIndices_) {
        strandIds_ = roots.strandIds_;
        strandIdsToIndices_ = roots.strandIdsToIndices_;
    }
}

void Hair::CopyFrom(const IHair& source, bool copyVertexData, bool copyStrandData, bool copySelection,
                    bool copyTextureCoordinates, bool copyChannelsAndGroups)
{
    // A source of the same class can have its arrays copied directly. Any other implementation is
    // read through the virtual interface, call by call.
    const Hair* host = dynamic_cast<const Hair*>(&source);
    if (host == nullptr) {
        CopyThroughInterface(source, copyVertexData, copyStrandData, copySelection, copyTextureCoordinates,
                             copyChannelsAndGroups);
        return;
    }
    uint32_t mask = 0;
    // Vertex data brings the texture coordinates with it, even when copyTextureCoordinates is
    // false. CopyThroughInterface applies the same rule.
    if (copyVertexData)
        mask |= GeometryChannel | TextureMapChannel;
    if (copyStrandData)
        mask |= TopologyChannel;
    if (copySelection)
        mask |= SelectionChannel;
    if (copyTextureCoordinates)
        mask |= TextureMapChannel;
    if (copyChannelsAndGroups)
        mask |= VertexColorChannel;
    DeepCopy(*host, mask);
}

void Hair::CopyThroughInterface(const IHair& source, bool copyVertexData, bool copyStrandData, bool copySelection,
                                bool copyTextureCoordinates, bool copyChannelsAndGroups)
{
    const int32_t strandCount = source.GetStrandCount();
    const int32_t vertexCount = source.GetVertexCount();
    if (copyStrandData) {
        // The feature flags have to be set before SetStrandCount, which allocates and sizes arrays
        // according to them.
        HairBase::SetUsesStrandTopology(source.UsesStrandTopology());
        SetUsesPerStrandTransformations(source.UsesPerStrandTransformations());
        SetUsesSurfaceDependency(source.HasSurfaceDependency());
        SetUsesGuideDependency(source.HasGuideDependency());
        SetGlobalStrandPointCount(source.GetGlobalStrandPointCount());
        SetUsesStrandIds(source.HasStrandIds());
        SetStrandCount(strandCount);
        // Each table is read into a temporary array and stored only if the source delivered it. On
        // failure the defaults from SetStrandCount stay in place.
        std::vector<StrandTopology> topologies(static_cast<size_t>(strandCount));
        if (UsesStrandTopology() && source.GetStrandTopologies(0, strandCount, topologies.data()))
            SetStrandTopologies(0, strandCount, topologies.data());
        std::vector<Matrix34> transforms(static_cast<size_t>(strandCount));
        if (UsesPerStrandTransformations() && source.GetStrandToObjectTransforms(0, strandCount, transforms.data()))
            SetStrandToObjectTransforms(0, strandCount, transforms.data());
        std::vector<MeshSurfacePosition> positions(static_cast<size_t>(strandCount));
        if (HasSurfaceDependency() && source.GetSurfaceDependencies(0, strandCount, positions.data()))
            SetSurfaceDependencies(0, strandCount, positions.data());
        int32_t entryCount = 0;
        // Entries vary in number per strand, so the total is asked for first and used to size the
        // buffers for the second request.
        if (HasGuideDependency() &&
            source.GetStrandData(IHair::StrandDataKind::GuideDependencyEntryCount, 0, strandCount, &entryCount)) {
            std::vector<int32_t> offsets(static_cast<size_t>(strandCount));
            std::vector<GuideDependencyEntry> entries(static_cast<size_t>(entryCount));
            // The structure holds pointers into the two vectors, so the source writes straight
            // into them and they must outlive the call.
            VariableGuideDependenciesOutput out{offsets.data(), entryCount, entries.data()};
            if (source.GetStrandData(IHair::StrandDataKind::VariableGuideDependencies, 0, strandCount, &out))
                SetVariableGuideDependencies(0, strandCount, {offsets.data(), entryCount, entries.data()});
        }
        std::vector<int32_t> ids(static_cast<size_t>(strandCount));
        if (HasStrandIds() && source.GetStrandIds(0, strandCount, ids.data()))
            SetStrandIds(0, strandCount, ids.data());
    }
    if (copyVertexData) {
        // The array must have its full size before the source writes into it through a raw
        // pointer.
        SetVertexCount(vertexCount);
        // The coordinate space is taken over before the points are read, so they are requested in
        // the space in which they are then stored.
        SetCoordinateSpaceMember(source.GetCoordinateSpace());
        source.GetVertices(0, vertexCount, vertices_->data(), GetCoordinateSpace());
        SetUsesWidths(source.HasWidths());
        if (HasWidths())
            source.GetWidths(0, vertexCount, widths_->data());
        SetUsesStrandRotations(source.HasStrandRotations());
        // If strand data was not copied, this container may have another strand count than the
        // source. The size test keeps the source from writing past the rotation array.
        if (HasStrandRotations() && static_cast<int32_t>(strandRotations_->size()) == strandCount)
            source.GetStrandRotations(0, strandCount, strandRotations_->data());
        InvalidateStrandTransformsAndBoundingBox();
    }
    if (copySelection) {
        // The helper takes the getter and setter as member pointers so that one body serves three
        // lists. An empty source list or a failed read leaves the present list as it is.
        auto copyList = [&](int32_t n, auto get, auto set) {
            std::vector<int32_t> ids(static_cast<size_t>(std::max(n, 0)));
            if (n > 0 && (source.*get)(0, n, ids.data()))
                (this->*set)(ids.data(), n);
        };
        copyList(source.GetSelectedStrandIdCount(), &IHair::GetSelectedStrandIds, &Hair::SetSelectedStrandIds);
        copyList(source.GetHiddenStrandIdCount(), &IHair::GetHiddenStrandIds, &Hair::SetHiddenStrandIds);
        copyList(source.GetFrozenStrandIdCount(), &IHair::GetFrozenStrandIds, &Hair::SetFrozenStrandIds);
    }
    if (copyTextureCoordinates || copyVertexData) {
        const int32_t channels = source.GetTextureCoordinateChannelCount();
        SetTextureCoordinateChannelCount(channels);
        for (int32_t c = 0; c < channels; ++c) {
            const StrandDataType type = source.GetTextureCoordinateDataType(c);
            // The data type decides whether a channel has one value per strand or per vertex, and
            // the same number must be used for reading and storing.
            const int32_t n = type == StrandDataType::PerStrand ? strandCount : vertexCount;
            std::vector<Vector3> values(static_cast<size_t>(n));
            if (source.GetTextureCoordinates(c, 0, n, values.data(), type))
                SetTextureCoordinates(c, 0, n, values.data(), type);
        }
    }
    if (copyChannelsAndGroups) {
        for (StrandDataType type : {StrandDataType::PerStrand, StrandDataType::PerVertex}) {
            const int32_t channels = source.GetStrandChannelCount(type);
            const int32_t n = type == StrandDataType::PerStrand ? strandCount : vertexCount;
            // The channels have to exist before their names and values are stored by index.
            SetStrandChannelCount(type, channels);
            std::vector<StrandChannelName> names(static_cast<size_t>(channels));
            if (channels > 0 && source.GetStrandChannelNames(type, 0, channels, names.data()))
                SetStrandChannelNames(type, 0, channels, names.data());
            // One buffer of n values serves all channels of this type, since each is stored before
            // the next is read.
            std::vector<float> values(static_cast<size_t>(std::max(n, 0)));
            for (int32_t c = 0; c < channels; ++c)
                if (source.GetStrandChannelData(type, c, 0, n, values.data()))
                    SetStrandChannelData(type, c, 0, n, values.data());
        }
        SetUsesStrandGroups(source.HasStrandGroups());
        if (HasStrandGroups())
            source.GetStrandGroups(0, strandCount, strandGroups_->data());
    }
    // The distribution mesh is not read through IHair, so it is taken over only from sources that
    // also derive from HairBase.
    if (const HairBase* base = dynamic_cast<const HairBase*>(&source))
        SetDistributionMesh(base->GetDistributionMesh());
    ClearVertexStrandTable();
}

// ---- frames ----

Hair& Hair::AppendFrame(const Hair& source)
{
    // An empty container takes over everything from the source. Otherwise InsertFrames only checks
    // the two and adds no data.
    if (GetVertexCount() > 0 || GetStrandCount() > 0)
        InsertFrames(source);
    else
        DeepCopy(source, AllChannels);
    return *this;
}

void Hair::InsertFrames(const Hair& source)
{
    // Sameness is judged by the vertex count alone. After both checks pass the container is still
    // unchanged.
    if (GetVertexCount() != source.GetVertexCount()) {
        TAVRIN_LOG_ERROR("Hair::InsertFrames() Topology of both hair structures must be the same !");
        return;
    }
    if (!vertices_ || !source.vertices_) {
        TAVRIN_LOG_ERROR("Hair::InsertFrames() Vertex array isn't allocated.");
        return;
    }
    // One frame is all this container holds.
}

void Hair::DeleteFrames(int32_t first, int32_t count)
{
    // A count of -1 stands for the full number of frames.
    if (count == -1)
        count = GetFrameCount();
    if (!vertices_) {
        TAVRIN_LOG_ERROR("Vertex array isn't allocated.");
        return;
    }
    try {
        // A frame covers the whole vertex array, so frame numbers are scaled by its size and
        // clipped to it. With 100 vertices, first 0 and count 1 erase 0 to 100, while first 1
        // gives an empty range and erases nothing.
        const int64_t v = static_cast<int64_t>(vertices_->size());
        const int64_t begin = std::clamp<int64_t>(static_cast<int64_t>(first) * v, 0, v);
        const int64_t end = std::clamp<int64_t>(static_cast<int64_t>(first + count) * v, begin, v);
        if (begin != end)
            vertices_->erase(vertices_->begin() + begin, vertices_->begin() + end);
    } catch (...) {
        // An exception ends here as a log message and does not reach the caller, who gets no
        // result value to test.
        TAVRIN_LOG_ERROR("Unknown error.");
    }
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

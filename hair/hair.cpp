#include "hair/hair.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "hair/hairbasepointdata.h"
#include "hair/parallelarrays.h"
#include "nativetools/assert.h"
#include "nativetools/chunkstreams.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using Tavrin::Kavrilon::NoStrandId;

bool InRange(int32_t first, int32_t count, size_t size)
{
    return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= static_cast<int64_t>(size);
}

template <class T, class A>
bool CopyOut(const std::vector<T, A>& source, int32_t first, int32_t count, T* out)
{
    if (!InRange(first, count, source.size()) || (out == nullptr && count > 0))
        return false;
    ParallelCopy(source.data() + first, static_cast<size_t>(count), out);
    return true;
}

template <class T, class A>
bool CopyIn(std::vector<T, A>& target, int32_t first, int32_t count, const T* values)
{
    if (!InRange(first, count, target.size()) || (values == nullptr && count > 0))
        return false;
    ParallelCopy(values, static_cast<size_t>(count), target.data() + first);
    return true;
}

template <class T, class A>
void Resize(std::vector<T, A>& values, int32_t count, const T& fill)
{
    ParallelResize(values, static_cast<size_t>(std::max(count, 0)), fill);
}

template <class T, class A>
bool WriteArrayChunk(IChunkOutputStream& stream, uint16_t id, const std::vector<T, A>& values)
{
    auto chunk = BeginChunk(stream, id);
    if (!chunk)
        return false;
    const size_t bytes = values.size() * sizeof(T);
    if (bytes > static_cast<size_t>(INT32_MAX))
        return false;
    return (bytes == 0 || chunk->Write(values.data(), static_cast<int32_t>(bytes))) && !stream.HasError();
}

// The payload must be exactly count elements; the chunk stream has already refused payloads longer
// than the data, so nothing is allocated beyond what the file holds.
template <class T, class A>
bool ReadArrayChunk(IInputChunk& chunk, int32_t count, std::vector<T, A>& values)
{
    if (count < 0 || static_cast<int64_t>(chunk.Size()) != static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T)))
        return false;
    values.resize(static_cast<size_t>(count));
    return count == 0 || chunk.Read(values.data(), chunk.Size()) == chunk.Size();
}

bool ReadInt(IInputChunk& chunk, int32_t& value) { return chunk.Read(&value, 4) == 4; }

}  // namespace

// ---- helpers ----

void Hair::ChannelSet::Resize(int32_t elements)
{
    elements = std::max(elements, 0);
    if (elements == elementCount)
        return;
    const size_t channels = names.size();
    std::vector<float> resized(channels * static_cast<size_t>(elements), 0.0f);
    const size_t kept = static_cast<size_t>(std::min(elements, elementCount));
    for (size_t c = 0; c < channels; ++c)
        std::copy_n(values.data() + c * static_cast<size_t>(elementCount), kept,
                    resized.data() + c * static_cast<size_t>(elements));
    values.swap(resized);
    elementCount = elements;
}

bool Hair::IdList::Get(int32_t first, int32_t count, int32_t* out) const
{
    if (!present || ids.empty())
        return false;
    return CopyOut(ids, first, count, out);
}

bool Hair::IdList::Set(const int32_t* values, int32_t count)
{
    if (count < 0 || (values == nullptr && count > 0))
        return false;
    present = true;
    ids.assign(values, values + count);
    return true;
}

Hair::Hair() = default;
Hair::~Hair() = default;

bool Hair::GetTopology(int32_t strand, StrandTopology& out) const
{
    if (UsesStrandTopology()) {
        if (strand < 0 || strand >= static_cast<int32_t>(topologies_.size()))
            return false;
        out = topologies_[static_cast<size_t>(strand)];
        return true;
    }
    if (strand < 0 || strand >= GetStrandCount())
        return false;
    const int32_t g = GetGlobalStrandPointCount();
    out = {strand * g, g};
    return true;
}

int32_t Hair::FindStrandOfVertex(int32_t vertex) const
{
    if (vertex < 0 || vertex >= GetVertexCount())
        return -1;
    if (!UsesStrandTopology()) {
        const int32_t g = GetGlobalStrandPointCount();
        if (g <= 0)
            return -1;
        const int32_t strand = vertex / g;
        return strand < GetStrandCount() ? strand : -1;
    }
    if (IsVertexStrandTableValid() && vertexStrandTable_.size() == vertices_.size())
        return vertexStrandTable_[static_cast<size_t>(vertex)];
    // Records are in vertex order in every hair the system builds.
    auto it = std::upper_bound(topologies_.begin(), topologies_.end(), vertex,
                               [](int32_t v, const StrandTopology& t) { return v < t.firstVertexIndex; });
    while (it != topologies_.begin()) {
        --it;
        if (it->pointCount > 0 && vertex < it->firstVertexIndex + it->pointCount)
            return static_cast<int32_t>(it - topologies_.begin());
        if (it->pointCount > 0)
            break;
    }
    return -1;
}

bool Hair::ConvertVertices(int32_t first, int32_t count, Vector3* points, CoordinateSpace from,
                           CoordinateSpace to) const
{
    if (SpacesCoincide(from, to))
        return true;
    std::atomic<bool> converted{true};
    ForArrayChunks(static_cast<size_t>(std::max(count, 0)), sizeof(Vector3), [&](size_t begin, size_t end) {
        int32_t strand = -1, strandBegin = 0, strandEnd = 0;
        Matrix34 transform;
        for (size_t i = begin; i < end; ++i) {
            const int32_t v = first + static_cast<int32_t>(i);
            if (strand < 0 || v < strandBegin || v >= strandEnd) {
                strand = FindStrandOfVertex(v);
                if (strand < 0)
                    continue;  // vertices without a strand stay as they are
                StrandTopology topology;
                GetTopology(strand, topology);
                strandBegin = topology.firstVertexIndex;
                strandEnd = topology.firstVertexIndex + topology.pointCount;
                if (!GetStrandToObjectTransforms(strand, 1, &transform)) {
                    converted.store(false, std::memory_order_relaxed);
                    return;
                }
                if (to == CoordinateSpace::Strand)
                    transform = Geometry::Inverse(transform);
            }
            points[i] = transform * points[i];
        }
    });
    return converted.load();
}

// ---- counts ----

int32_t Hair::GetStrandCount() const
{
    if (UsesStrandTopology())
        return static_cast<int32_t>(topologies_.size());
    if (HasSurfaceDependency())
        return static_cast<int32_t>(surfaceDependencies_.size());
    const int32_t g = GetGlobalStrandPointCount();
    return g > 0 ? GetVertexCount() / g : 0;
}

void Hair::SetStrandCount(int32_t count)
{
    count = std::max(count, 0);
    const int32_t before = GetStrandCount();
    if (UsesStrandTopology())
        Resize(topologies_, count, StrandTopology{});
    if (UsesPerStrandTransformations())
        Resize(transforms_, count, Matrix34::Identity());
    if (HasSurfaceDependency())
        Resize(surfaceDependencies_, count, MeshSurfacePosition{});
    if (HasGuideDependency()) {
        if (guideOffsets_.empty())
            guideOffsets_.push_back(0);
        const size_t oldCount = guideOffsets_.size() - 1;
        if (static_cast<size_t>(count) < oldCount)
            guideEntries_.resize(static_cast<size_t>(guideOffsets_[static_cast<size_t>(count)]));
        Resize(guideOffsets_, count + 1, static_cast<int32_t>(guideEntries_.size()));
    }
    if (HasStrandRotations())
        Resize(rotations_, count, 0.0f);
    if (HasStrandIds())
        Tavrin::Kavrilon::ResizeStrandIdsAndMapping(strandIds_, strandIdMap_, count);
    if (HasStrandGroups())
        Resize(groups_, count, 0);
    strandChannels_.Resize(count);
    for (TextureChannel& channel : textureChannels_)
        if (channel.type == StrandDataType::PerStrand && !channel.values.empty())
            Resize(channel.values, count, Vector3(0.0f));
    strandCount_ = count;
    if (GetStrandCount() != before) {
        vertexStrandTable_.clear();
        SetVertexStrandTableValid(false);
    }
}

void Hair::SetVertexCount(int32_t count)
{
    const size_t before = vertices_.size();
    SetVertexCountForOverwrite(count);
    // New points start at the origin, zeroed by the workers that will likely write them next.
    constexpr size_t kChunk = 8192;
    const size_t size = vertices_.size();
    if (size > before)
        ParallelFor(static_cast<uint32_t>((size - before + kChunk - 1) / kChunk), [&](uint32_t begin, uint32_t end) {
            std::fill(vertices_.data() + before + static_cast<size_t>(begin) * kChunk,
                      vertices_.data() + std::min(size, before + static_cast<size_t>(end) * kChunk), Vector3(0.0f));
        });
}

void Hair::SetVertexCountForOverwrite(int32_t count)
{
    count = std::max(count, 0);
    const int32_t before = GetVertexCount();
    vertices_.resize(static_cast<size_t>(count));
    if (HasWidths())
        Resize(widths_, count, 0.0f);
    vertexChannels_.Resize(count);
    for (TextureChannel& channel : textureChannels_)
        if (channel.type == StrandDataType::PerVertex && !channel.values.empty())
            Resize(channel.values, count, Vector3(0.0f));
    if (count != before) {
        vertexStrandTable_.clear();
        SetVertexStrandTableValid(false);
    }
}

// ---- points ----

bool Hair::GetVertices(int32_t first, int32_t count, Vector3* out, CoordinateSpace space) const
{
    if (!CopyOut(vertices_, first, count, out))
        return false;
    return ConvertVertices(first, count, out, GetCoordinateSpace(), space);
}

bool Hair::SetVertices(int32_t first, int32_t count, const Vector3* points, CoordinateSpace space)
{
    if (!CopyIn(vertices_, first, count, points))
        return false;
    return ConvertVertices(first, count, vertices_.data() + first, space, GetCoordinateSpace());
}

bool Hair::GetVertexStrandIndices(int32_t first, int32_t count, int32_t* out) const
{
    if (UsesVertexStrandTable()) {
        if (!TAVRIN_CHECK(!vertexStrandTable_.empty(), "ValidateVertexStrandIndices() was not called"))
            return false;
        return CopyOut(vertexStrandTable_, first, count, out);
    }
    if (UsesStrandTopology() || !InRange(first, count, vertices_.size()))
        return false;
    const int32_t g = GetGlobalStrandPointCount();
    if (g <= 0)
        return false;
    for (int32_t i = 0; i < count; ++i)
        out[i] = (first + i) / g;
    return true;
}

bool Hair::ValidateVertexStrandIndices()
{
    if (UsesStrandTopology() && vertexStrandTable_.empty()) {
        const int32_t vertexCount = GetVertexCount();
        // Without the table in use, records in vertex order within the points are searched as fast
        // and with the same answers, so the table is not built.
        if (!UsesVertexStrandTable()) {
            bool searchable = true;
            int64_t previousEnd = 0;
            for (size_t s = 0; s < topologies_.size() && searchable; ++s) {
                const StrandTopology& t = topologies_[s];
                const int64_t end = int64_t(t.firstVertexIndex) + t.pointCount;
                searchable = t.firstVertexIndex >= previousEnd && t.pointCount >= 0 && end <= vertexCount;
                previousEnd = end;
            }
            if (searchable)
                return true;
        }
        auto span = [&](size_t s, int32_t& begin, int32_t& end) {
            const StrandTopology& t = topologies_[s];
            begin = std::clamp(t.firstVertexIndex, 0, vertexCount);
            end = static_cast<int32_t>(std::clamp<int64_t>(int64_t(t.firstVertexIndex) + t.pointCount, begin, vertexCount));
        };
        // Strands in vertex order without overlaps (every hair the system builds) write their own
        // entries and the gap before them in parallel; others are laid in one after another.
        bool ordered = true;
        int32_t previousEnd = 0;
        for (size_t s = 0; s < topologies_.size() && ordered; ++s) {
            int32_t begin = 0, end = 0;
            span(s, begin, end);
            ordered = begin >= previousEnd;
            previousEnd = std::max(previousEnd, end);
        }
        if (ordered) {
            vertexStrandTable_.resize(vertices_.size());
            int32_t* table = vertexStrandTable_.data();
            const size_t strands = topologies_.size();
            ParallelFor(static_cast<uint32_t>(strands), [&](uint32_t first, uint32_t last) {
                int32_t gap = 0, unused = 0;
                if (first > 0)
                    span(first - 1, unused, gap);
                for (uint32_t s = first; s < last; ++s) {
                    int32_t begin = 0, end = 0;
                    span(s, begin, end);
                    std::fill(table + std::min(gap, begin), table + begin, -1);
                    std::fill(table + begin, table + end, static_cast<int32_t>(s));
                    gap = std::max(gap, end);
                }
                if (last == strands)
                    std::fill(table + std::min(gap, vertexCount), table + vertexCount, -1);
            });
            if (strands == 0)
                std::fill(table, table + vertexCount, -1);
        } else {
            vertexStrandTable_.assign(vertices_.size(), -1);
            for (size_t s = 0; s < topologies_.size(); ++s) {
                int32_t begin = 0, end = 0;
                span(s, begin, end);
                std::fill(vertexStrandTable_.begin() + begin, vertexStrandTable_.begin() + end, static_cast<int32_t>(s));
            }
        }
        SetVertexStrandTableValid(true);
    }
    return true;
}

bool Hair::GetStrandPointCounts(int32_t first, int32_t count, int32_t* out) const
{
    if (!InRange(first, count, static_cast<size_t>(GetStrandCount())))
        return false;
    if (UsesStrandTopology()) {
        for (int32_t i = 0; i < count; ++i)
            out[i] = topologies_[static_cast<size_t>(first + i)].pointCount;
    } else {
        std::fill_n(out, count, GetGlobalStrandPointCount());
    }
    return true;
}

bool Hair::GetStrandFirstVertexIndices(int32_t first, int32_t count, int32_t* out) const
{
    if (!InRange(first, count, static_cast<size_t>(GetStrandCount())))
        return false;
    if (UsesStrandTopology()) {
        for (int32_t i = 0; i < count; ++i)
            out[i] = topologies_[static_cast<size_t>(first + i)].firstVertexIndex;
    } else {
        const int32_t g = GetGlobalStrandPointCount();
        for (int32_t i = 0; i < count; ++i)
            out[i] = (first + i) * g;
    }
    return true;
}

bool Hair::GetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, Vector3* out,
                           CoordinateSpace space) const
{
    StrandTopology topology;
    if (count < 0 || firstPoint < 0 || !GetTopology(strandIndex, topology) ||
        static_cast<int64_t>(firstPoint) + count > topology.pointCount ||
        !InRange(topology.firstVertexIndex + firstPoint, count, vertices_.size()))
        return false;
    std::copy_n(vertices_.data() + topology.firstVertexIndex + firstPoint, count, out);
    ConvertStrandPointsToSpace(strandIndex, count, out, space);
    return true;
}

bool Hair::SetStrandPoints(int32_t strandIndex, int32_t firstPoint, int32_t count, const Vector3* points,
                           CoordinateSpace space)
{
    StrandTopology topology;
    if (count < 0 || firstPoint < 0 || !GetTopology(strandIndex, topology) ||
        static_cast<int64_t>(firstPoint) + count > topology.pointCount ||
        !InRange(topology.firstVertexIndex + firstPoint, count, vertices_.size()) || (points == nullptr && count > 0))
        return false;
    Vector3* target = vertices_.data() + topology.firstVertexIndex + firstPoint;
    if (space == GetCoordinateSpace() || !UsesPerStrandTransformations()) {
        std::copy_n(points, count, target);
        return true;
    }
    Matrix34 transform;
    if (!GetStrandToObjectTransforms(strandIndex, 1, &transform))
        transform = Matrix34::Identity();
    if (GetCoordinateSpace() == CoordinateSpace::Strand)
        transform = Geometry::Inverse(transform);
    for (int32_t i = 0; i < count; ++i)
        target[i] = transform * points[i];
    return true;
}

// ---- ids ----

void Hair::SetUsesStrandIds(bool use)
{
    if (use == HasStrandIds())
        return;
    SetHasStrandIdsFlag(use);
    strandIds_.clear();
    strandIdMap_.Clear();
    if (use)
        Tavrin::Kavrilon::ResizeStrandIdsAndMapping(strandIds_, strandIdMap_, GetStrandCount());
    else
        strandIds_.shrink_to_fit();
}

bool Hair::GetStrandIds(int32_t first, int32_t count, int32_t* out) const
{
    if (!TAVRIN_CHECK(HasStrandIds(), "strandIds_ != nullptr"))
        return false;
    if (!InRange(first, count, strandIds_.size()))
        return false;
    for (int32_t i = 0; i < count; ++i)
        out[i] = static_cast<int32_t>(strandIds_[static_cast<size_t>(first + i)]);
    return true;
}

bool Hair::SetStrandIds(int32_t first, int32_t count, const int32_t* ids)
{
    if (!TAVRIN_CHECK(HasStrandIds(), "strandIds_ != nullptr"))
        return false;
    if (!InRange(first, count, strandIds_.size()) || (ids == nullptr && count > 0))
        return false;
    Tavrin::Kavrilon::UpdateStrandIdsAndMapping(strandIds_, strandIdMap_, first,
                                                Span<const uint32_t>(reinterpret_cast<const uint32_t*>(ids), count));
    return true;
}

bool Hair::GetStrandIndices(const int32_t* ids, int32_t count, int32_t* outIndices) const
{
    if (!TAVRIN_CHECK(HasStrandIds(), "strandIds_ != nullptr"))
        return false;
    // Lookups only read the map, so a large batch (every strand of a dense hair) is shared among
    // the threads.
    std::atomic<bool> all{true};
    ParallelFor(
        static_cast<uint32_t>(std::max(count, 0)),
        [&](uint32_t begin, uint32_t end) {
            bool found = true;
            for (uint32_t i = begin; i < end; ++i) {
                int32_t index = -1;
                if (!strandIdMap_.Find(static_cast<uint32_t>(ids[i]), index)) {
                    index = -1;
                    found = false;
                }
                outIndices[i] = index;
            }
            if (!found)
                all.store(false, std::memory_order_relaxed);
        },
        count < 16384);
    return all.load();
}

void Hair::RebuildIdMap()
{
    Tavrin::Kavrilon::RebuildStrandIdMapping(strandIds_, strandIdMap_);
}

// ---- surface and guide dependencies ----

void Hair::SetUsesSurfaceDependency(bool use)
{
    if (use == HasSurfaceDependency())
        return;
    const int32_t count = GetStrandCount();
    HairBase::SetUsesSurfaceDependency(use);
    if (use)
        ParallelAssign(surfaceDependencies_, static_cast<size_t>(std::max(strandCount_, count)), MeshSurfacePosition{});
    else
        decltype(surfaceDependencies_)().swap(surfaceDependencies_);
}

bool Hair::GetSurfaceDependencies(int32_t first, int32_t count, MeshSurfacePosition* out) const
{
    return HasSurfaceDependency() && CopyOut(surfaceDependencies_, first, count, out);
}

bool Hair::SetSurfaceDependencies(int32_t first, int32_t count, const MeshSurfacePosition* positions)
{
    return HasSurfaceDependency() && CopyIn(surfaceDependencies_, first, count, positions);
}

void Hair::SetUsesGuideDependency(bool use)
{
    if (use == HasGuideDependency())
        return;
    HairBase::SetUsesGuideDependency(use);
    guideEntries_.clear();
    guideOffsets_.clear();
    if (use)
        guideOffsets_.assign(static_cast<size_t>(GetStrandCount()) + 1, 0);
}

void Hair::ReplaceGuideEntries(int32_t first, int32_t count, const int32_t* offsets, const GuideDependencyEntry* entries,
                               int32_t entryCount)
{
    const int32_t oldBegin = guideOffsets_[static_cast<size_t>(first)];
    const int32_t oldEnd = guideOffsets_[static_cast<size_t>(first + count)];
    const int32_t delta = entryCount - (oldEnd - oldBegin);
    if (delta == 0) {
        ParallelCopy(entries, static_cast<size_t>(entryCount), guideEntries_.data() + oldBegin);
    } else {
        const size_t tail = guideEntries_.size() - static_cast<size_t>(oldEnd);
        decltype(guideEntries_) rebuilt;
        rebuilt.resize(static_cast<size_t>(oldBegin) + static_cast<size_t>(entryCount) + tail);
        ParallelCopy(guideEntries_.data(), static_cast<size_t>(oldBegin), rebuilt.data());
        ParallelCopy(entries, static_cast<size_t>(entryCount), rebuilt.data() + oldBegin);
        ParallelCopy(guideEntries_.data() + oldEnd, tail, rebuilt.data() + oldBegin + entryCount);
        guideEntries_.swap(rebuilt);
        const size_t shifted = static_cast<size_t>(first + count) + 1;
        ForArrayChunks(guideOffsets_.size() - std::min(shifted, guideOffsets_.size()), sizeof(int32_t), [&](size_t begin, size_t end) {
            for (size_t i = shifted + begin; i < shifted + end; ++i)
                guideOffsets_[i] += delta;
        });
    }
    ForArrayChunks(static_cast<size_t>(std::max(count - 1, 0)), sizeof(int32_t), [&](size_t begin, size_t end) {
        for (size_t k = begin + 1; k < end + 1; ++k)
            guideOffsets_[static_cast<size_t>(first) + k] = oldBegin + offsets[k];
    });
    guideOffsets_[static_cast<size_t>(first + count)] = oldBegin + entryCount;
}

bool Hair::GetGuideDependencies(int32_t first, int32_t count, GuideDependency* out) const
{
    if (!HasGuideDependency() || guideOffsets_.empty() || !InRange(first, count, guideOffsets_.size() - 1))
        return false;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t begin = guideOffsets_[static_cast<size_t>(first + k)];
        const int32_t end = guideOffsets_[static_cast<size_t>(first + k) + 1];
        GuideDependency dependency;
        for (int32_t e = 0; e < 3 && begin + e < end; ++e) {
            dependency.guideIndex[e] = guideEntries_[static_cast<size_t>(begin + e)].guideIndex;
            dependency.weight[e] = guideEntries_[static_cast<size_t>(begin + e)].weight;
        }
        out[k] = dependency;
    }
    return true;
}

bool Hair::SetGuideDependencies(int32_t first, int32_t count, const GuideDependency* dependencies)
{
    if (!HasGuideDependency() || guideOffsets_.empty() || !InRange(first, count, guideOffsets_.size() - 1) ||
        (dependencies == nullptr && count > 0))
        return false;
    auto entriesOf = [&](int32_t k) {
        int32_t e = 0;
        while (e < 3 && dependencies[k].guideIndex[e] != -1)
            ++e;
        return e;
    };
    std::vector<int32_t> offsets(static_cast<size_t>(count));
    int32_t total = 0;
    for (int32_t k = 0; k < count; ++k) {
        offsets[static_cast<size_t>(k)] = total;
        total += entriesOf(k);
    }
    RecordVector<GuideDependencyEntry> entries(static_cast<size_t>(total));
    ForArrayChunks(static_cast<size_t>(count), sizeof(GuideDependency), [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k)
            for (int32_t e = 0, n = entriesOf(static_cast<int32_t>(k)); e < n; ++e)
                entries[static_cast<size_t>(offsets[k] + e)] = {dependencies[k].guideIndex[e], dependencies[k].weight[e]};
    });
    ReplaceGuideEntries(first, count, offsets.data(), entries.data(), total);
    return true;
}

bool Hair::GetGuideDependencyEntryCount(int32_t first, int32_t count, int32_t& out) const
{
    if (!HasGuideDependency() || guideOffsets_.empty() || !InRange(first, count, guideOffsets_.size() - 1))
        return false;
    out = guideOffsets_[static_cast<size_t>(first + count)] - guideOffsets_[static_cast<size_t>(first)];
    return true;
}

bool Hair::GetVariableGuideDependencies(int32_t first, int32_t count, const VariableGuideDependenciesOutput& out) const
{
    int32_t total = 0;
    if (!GetGuideDependencyEntryCount(first, count, total) || total > out.capacity ||
        (count > 0 && out.offsets == nullptr) || (total > 0 && out.entries == nullptr))
        return false;
    const int32_t begin = guideOffsets_[static_cast<size_t>(first)];
    ForArrayChunks(static_cast<size_t>(count), sizeof(int32_t), [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
            out.offsets[k] = guideOffsets_[static_cast<size_t>(first) + k] - begin;
    });
    ParallelCopy(guideEntries_.data() + begin, static_cast<size_t>(total), out.entries);
    return true;
}

bool Hair::SetVariableGuideDependencies(int32_t first, int32_t count, const VariableGuideDependenciesInput& in)
{
    if (!HasGuideDependency() || guideOffsets_.empty() || !InRange(first, count, guideOffsets_.size() - 1) ||
        in.entryCount < 0 || (count > 0 && in.offsets == nullptr) || (in.entryCount > 0 && in.entries == nullptr))
        return false;
    if (count > 0) {
        if (in.offsets[0] != 0)
            return false;
        for (int32_t k = 1; k < count; ++k)
            if (in.offsets[k] < in.offsets[k - 1])
                return false;
        if (in.offsets[count - 1] > in.entryCount)
            return false;
    }
    ReplaceGuideEntries(first, count, in.offsets, in.entries, count > 0 ? in.entryCount : 0);
    return true;
}

bool Hair::AdoptGuideDependencies(RecordVector<int32_t>& offsets, RecordVector<GuideDependencyEntry>& entries)
{
    if (!HasGuideDependency() || offsets.size() != static_cast<size_t>(GetStrandCount()) + 1 || offsets.front() != 0 ||
        offsets.back() < 0 || static_cast<size_t>(offsets.back()) != entries.size())
        return false;
    // Rising offsets, checked by the workers.
    if (!ParallelAllOf(offsets.size() - 1, sizeof(int32_t), [&](size_t s) { return offsets[s + 1] >= offsets[s]; }))
        return false;
    guideOffsets_.swap(offsets);
    guideEntries_.swap(entries);
    return true;
}

// ---- topology ----

void Hair::SetUsesStrandTopology(bool use)
{
    if (use == UsesStrandTopology()) {
        HairBase::SetUsesStrandTopology(use);
        return;
    }
    const int32_t count = GetStrandCount();
    HairBase::SetUsesStrandTopology(use);
    if (use)
        ParallelAssign(topologies_, static_cast<size_t>(std::max(strandCount_, count)), StrandTopology{});
    else
        decltype(topologies_)().swap(topologies_);
    vertexStrandTable_.clear();
    SetVertexStrandTableValid(false);
}

void Hair::SetGlobalStrandPointCount(int32_t count)
{
    if (count != GetGlobalStrandPointCount() && !UsesStrandTopology()) {
        vertexStrandTable_.clear();
        SetVertexStrandTableValid(false);
    }
    HairBase::SetGlobalStrandPointCount(count);
}

bool Hair::GetStrandTopologies(int32_t first, int32_t count, StrandTopology* out) const
{
    if (UsesStrandTopology())
        return CopyOut(topologies_, first, count, out);
    if (!InRange(first, count, static_cast<size_t>(GetStrandCount())))
        return false;
    const int32_t g = GetGlobalStrandPointCount();
    for (int32_t i = 0; i < count; ++i)
        out[i] = {(first + i) * g, g};
    return true;
}

bool Hair::SetStrandTopologies(int32_t first, int32_t count, const StrandTopology* topologies)
{
    if (!UsesStrandTopology() || !CopyIn(topologies_, first, count, topologies))
        return false;
    if (count > 0) {
        vertexStrandTable_.clear();
        SetVertexStrandTableValid(false);
    }
    return true;
}

// ---- transforms and rotations ----

void Hair::SetUsesPerStrandTransformations(bool use)
{
    if (use == UsesPerStrandTransformations())
        return;
    const int32_t count = GetStrandCount();
    HairBase::SetUsesPerStrandTransformations(use);
    if (use)
        ParallelAssign(transforms_, static_cast<size_t>(std::max(strandCount_, count)), Matrix34::Identity());
    else
        decltype(transforms_)().swap(transforms_);
}

bool Hair::GetStrandToObjectTransforms(int32_t first, int32_t count, Matrix34* out) const
{
    if (!TAVRIN_CHECK(out != nullptr || count == 0))
        return false;
    if (!UsesPerStrandTransformations()) {
        if (!InRange(first, count, static_cast<size_t>(GetStrandCount())))
            return false;
        std::fill_n(out, count, Matrix34::Identity());
        return true;
    }
    return CopyOut(transforms_, first, count, out);
}

bool Hair::SetStrandToObjectTransforms(int32_t first, int32_t count, const Matrix34* transforms)
{
    return UsesPerStrandTransformations() && CopyIn(transforms_, first, count, transforms);
}

void Hair::SetUsesStrandRotations(bool use)
{
    if (use == HasStrandRotations())
        return;
    SetHasStrandRotationsFlag(use);
    if (use)
        rotations_.assign(static_cast<size_t>(GetStrandCount()), 0.0f);
    else
        std::vector<float>().swap(rotations_);
}

bool Hair::GetStrandRotations(int32_t first, int32_t count, float* out) const
{
    if (HasStrandRotations())
        return CopyOut(rotations_, first, count, out);
    if (!InRange(first, count, static_cast<size_t>(GetStrandCount())))
        return false;
    std::fill_n(out, count, 0.0f);
    return true;
}

bool Hair::SetStrandRotations(int32_t first, int32_t count, const float* rotations)
{
    return HasStrandRotations() && CopyIn(rotations_, first, count, rotations);
}

// ---- widths ----

void Hair::SetUsesWidths(bool use)
{
    if (use == HasWidths())
        return;
    SetHasWidthsFlag(use);
    if (use)
        widths_.assign(vertices_.size(), 1.0f);
    else
        std::vector<float>().swap(widths_);
}

bool Hair::GetWidths(int32_t first, int32_t count, float* out) const
{
    if (HasWidths())
        return CopyOut(widths_, first, count, out);
    if (!InRange(first, count, vertices_.size()))
        return false;
    std::fill_n(out, count, 1.0f);
    return true;
}

bool Hair::SetWidths(int32_t first, int32_t count, const float* widths)
{
    return HasWidths() && CopyIn(widths_, first, count, widths);
}

// ---- texture coordinates ----

void Hair::SetTextureCoordinateChannelCount(int32_t count) { textureChannels_.resize(static_cast<size_t>(std::max(count, 0))); }

IHair::StrandDataType Hair::GetTextureCoordinateDataType(int32_t channel) const
{
    if (channel < 0 || channel >= GetTextureCoordinateChannelCount())
        return StrandDataType::PerStrand;
    return textureChannels_[static_cast<size_t>(channel)].type;
}

bool Hair::GetTextureCoordinates(int32_t channel, int32_t first, int32_t count, Vector3* out, StrandDataType type) const
{
    if (textureChannels_.empty()) {
        // Without channels of its own a hair answers from its mesh, guides or frames: per vertex, or
        // for a per-strand request each strand's root.
        const bool perStrand = type == StrandDataType::PerStrand;
        const size_t size = perStrand ? static_cast<size_t>(std::max(GetStrandCount(), 0)) : vertices_.size();
        if (!InRange(first, count, size) || (out == nullptr && count > 0))
            return false;
        for (int32_t i = 0; i < count; ++i)
            out[i] = perStrand ? GetPointTextureCoordinate(*this, first + i, 0, channel)
                               : GetVertexTextureCoordinate(*this, first + i, channel);
        return true;
    }
    if (channel < 0 || channel >= GetTextureCoordinateChannelCount() || first < 0 || count < 0 || (out == nullptr && count > 0))
        return false;
    const TextureChannel& data = textureChannels_[static_cast<size_t>(channel)];
    const int32_t size = static_cast<int32_t>(data.values.size());
    if (type == data.type) {
        const int32_t available = std::clamp(size - first, 0, count);
        std::copy_n(data.values.data() + (available > 0 ? first : 0), available, out);
        std::fill(out + available, out + count, Vector3(0.0f));
        return available == count;
    }
    if (type == StrandDataType::PerStrand) {
        // Each strand takes its root's value.
        for (int32_t i = 0; i < count; ++i) {
            StrandTopology topology;
            if (!GetTopology(first + i, topology) || topology.firstVertexIndex < 0 || topology.firstVertexIndex >= size)
                return false;
            out[i] = data.values[static_cast<size_t>(topology.firstVertexIndex)];
        }
        return true;
    }
    // Each vertex takes its strand's u and v, and its position along the strand as w.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t strand = FindStrandOfVertex(first + i);
        StrandTopology topology;
        if (strand < 0 || strand >= size || !GetTopology(strand, topology))
            return false;
        const Vector3& value = data.values[static_cast<size_t>(strand)];
        const int32_t point = first + i - topology.firstVertexIndex;
        const float w = topology.pointCount > 1 ? static_cast<float>(point) / static_cast<float>(topology.pointCount - 1) : 0.0f;
        out[i] = Vector3(value.x(), value.y(), w);
    }
    return true;
}

bool Hair::SetTextureCoordinates(int32_t channel, int32_t first, int32_t count, const Vector3* coordinates,
                                 StrandDataType type)
{
    TAVRIN_CHECK_RANGE(channel >= 0 && channel < GetTextureCoordinateChannelCount());
    TextureChannel& data = textureChannels_[static_cast<size_t>(channel)];
    const size_t size = static_cast<size_t>(type == StrandDataType::PerStrand ? GetStrandCount() : GetVertexCount());
    if (data.type != type) {
        data.type = type;
        data.values.assign(size, Vector3(0.0f));
    } else if (data.values.size() != size) {
        data.values.resize(size, Vector3(0.0f));
    }
    return CopyIn(data.values, first, count, coordinates);
}

// ---- data channels ----

int32_t Hair::GetStrandChannelCount(StrandDataType type) const
{
    if (type != StrandDataType::PerStrand && type != StrandDataType::PerVertex)
        return 0;
    return Channels(type).Count();
}

bool Hair::GetStrandChannelNames(StrandDataType type, int32_t firstChannel, int32_t count, StrandChannelName* out) const
{
    if (type != StrandDataType::PerStrand && type != StrandDataType::PerVertex)
        return false;
    return CopyOut(Channels(type).names, firstChannel, count, out);
}

bool Hair::GetStrandChannelData(StrandDataType type, int32_t channel, int32_t first, int32_t count, float* out) const
{
    if (type != StrandDataType::PerStrand && type != StrandDataType::PerVertex)
        return false;
    const ChannelSet& set = Channels(type);
    if (channel < 0 || channel >= set.Count() || !InRange(first, count, static_cast<size_t>(set.elementCount)))
        return false;
    std::copy_n(set.values.data() + static_cast<size_t>(channel) * static_cast<size_t>(set.elementCount) + first, count, out);
    return true;
}

void Hair::SetStrandChannelCount(StrandDataType type, int32_t count)
{
    if (type != StrandDataType::PerStrand && type != StrandDataType::PerVertex)
        return;
    ChannelSet& set = Channels(type);
    count = std::max(count, 0);
    if (set.Count() == 0)
        set.elementCount = type == StrandDataType::PerStrand ? GetStrandCount() : GetVertexCount();
    set.names.resize(static_cast<size_t>(count));
    set.values.resize(static_cast<size_t>(count) * static_cast<size_t>(set.elementCount), 0.0f);
}

bool Hair::SetStrandChannelData(StrandDataType type, int32_t channel, int32_t first, int32_t count, const float* values)
{
    if (type != StrandDataType::PerStrand && type != StrandDataType::PerVertex)
        return false;
    ChannelSet& set = Channels(type);
    if (channel < 0 || channel >= set.Count() || !InRange(first, count, static_cast<size_t>(set.elementCount)) ||
        (values == nullptr && count > 0))
        return false;
    std::copy_n(values, count, set.values.data() + static_cast<size_t>(channel) * static_cast<size_t>(set.elementCount) + first);
    return true;
}

bool Hair::SetStrandChannelNames(StrandDataType type, int32_t firstChannel, int32_t count, const StrandChannelName* names)
{
    if (type != StrandDataType::PerStrand && type != StrandDataType::PerVertex)
        return false;
    return CopyIn(Channels(type).names, firstChannel, count, names);
}

bool Hair::DeleteStrandChannels(StrandDataType type, const int32_t* channelIndices, int32_t count)
{
    if (type != StrandDataType::PerStrand && type != StrandDataType::PerVertex)
        return false;
    ChannelSet& set = Channels(type);
    std::vector<int32_t> indices(channelIndices, channelIndices + std::max(count, 0));
    std::sort(indices.begin(), indices.end(), std::greater<int32_t>());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    const size_t n = static_cast<size_t>(set.elementCount);
    for (int32_t channel : indices) {
        if (channel < 0 || channel >= set.Count())
            continue;
        set.names.erase(set.names.begin() + channel);
        set.values.erase(set.values.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(channel) * n),
                         set.values.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(channel + 1) * n));
    }
    return true;
}

// ---- selections ----

bool Hair::GetSelectedStrandIds(int32_t first, int32_t count, int32_t* out) const { return selected_.Get(first, count, out); }
bool Hair::SetSelectedStrandIds(const int32_t* ids, int32_t count) { return selected_.Set(ids, count); }
bool Hair::GetHiddenStrandIds(int32_t first, int32_t count, int32_t* out) const { return hidden_.Get(first, count, out); }
bool Hair::SetHiddenStrandIds(const int32_t* ids, int32_t count) { return hidden_.Set(ids, count); }
bool Hair::GetFrozenStrandIds(int32_t first, int32_t count, int32_t* out) const { return frozen_.Get(first, count, out); }
bool Hair::SetFrozenStrandIds(const int32_t* ids, int32_t count) { return frozen_.Set(ids, count); }

// ---- topology hash ----

uint64_t Hair::GetTopologyHash() const
{
    uint64_t h = 0;
    if (HasStrandIds())
        for (uint32_t id : strandIds_)
            h = Tavrin::Kavrilon::CombineHash(h, Tavrin::Kavrilon::HashStrandIdFnv1a(id));
    if (UsesStrandTopology()) {
        std::atomic<uint64_t> sum{0};
        ParallelFor(static_cast<uint32_t>(topologies_.size()), [&](uint32_t begin, uint32_t end) {
            uint64_t partial = 0;
            for (uint32_t i = begin; i < end; ++i)
                partial += static_cast<uint64_t>(static_cast<int64_t>(topologies_[i].firstVertexIndex) + topologies_[i].pointCount);
            sum.fetch_add(partial, std::memory_order_relaxed);
        });
        return h + sum.load();
    }
    return h + static_cast<uint64_t>(static_cast<int64_t>(GetGlobalStrandPointCount()));
}

// ---- groups ----

void Hair::SetUsesStrandGroups(bool use)
{
    if (use == HasStrandGroups())
        return;
    SetHasStrandGroupsFlag(use);
    if (use)
        groups_.assign(static_cast<size_t>(GetStrandCount()), 0);
    else
        std::vector<int32_t>().swap(groups_);
}

bool Hair::GetStrandGroups(int32_t first, int32_t count, int32_t* out) const
{
    if (HasStrandGroups())
        return CopyOut(groups_, first, count, out);
    if (!InRange(first, count, static_cast<size_t>(GetStrandCount())))
        return false;
    std::fill_n(out, count, 0);
    return true;
}

bool Hair::SetStrandGroups(int32_t first, int32_t count, const int32_t* groups)
{
    if (!TAVRIN_CHECK(HasStrandGroups()))
        return false;
    return CopyIn(groups_, first, count, groups);
}

// ---- deletion ----

bool Hair::DeleteStrands(const int32_t* strandIndices, int32_t count)
{
    const int32_t strandCount = GetStrandCount();
    std::vector<uint8_t> removed(static_cast<size_t>(strandCount), 0);
    bool any = false;
    std::vector<int32_t> indices(strandIndices, strandIndices + std::max(count, 0));
    std::sort(indices.begin(), indices.end(), std::greater<int32_t>());
    for (int32_t index : indices) {
        if (index < 0 || index >= strandCount) {
            TAVRIN_LOG_WARNING("Cannot delete strand {} because it doesn't exist", index);
            continue;
        }
        removed[static_cast<size_t>(index)] = 1;
        any = true;
    }
    if (!any)
        return true;

    // One compaction pass over every array instead of one erase per strand.
    std::vector<StrandTopology> topologies(static_cast<size_t>(strandCount));
    GetStrandTopologies(0, strandCount, topologies.data());
    std::vector<int32_t> keptStrands;
    keptStrands.reserve(static_cast<size_t>(strandCount));
    for (int32_t s = 0; s < strandCount; ++s)
        if (!removed[static_cast<size_t>(s)])
            keptStrands.push_back(s);
    const int32_t kept = static_cast<int32_t>(keptStrands.size());

    std::vector<int32_t> vertexSource;  // source vertex of each kept vertex
    vertexSource.reserve(vertices_.size());
    decltype(topologies_) newTopologies;
    newTopologies.reserve(static_cast<size_t>(kept));
    for (int32_t s : keptStrands) {
        const StrandTopology& t = topologies[static_cast<size_t>(s)];
        newTopologies.push_back({static_cast<int32_t>(vertexSource.size()), t.pointCount});
        for (int32_t p = 0; p < t.pointCount; ++p) {
            const int32_t v = t.firstVertexIndex + p;
            if (v >= 0 && v < GetVertexCount())
                vertexSource.push_back(v);
        }
    }
    // Arrays made before the strand count grew may be shorter than it.
    auto compactStrands = [&](auto& values) {
        if (values.empty())
            return;
        const size_t size = values.size();
        for (int32_t k = 0; k < kept; ++k) {
            const size_t source = static_cast<size_t>(keptStrands[static_cast<size_t>(k)]);
            if (source < size)
                values[static_cast<size_t>(k)] = values[source];
        }
        values.resize(static_cast<size_t>(kept));
    };
    auto compactVertices = [&](auto& values) {
        if (values.empty())
            return;
        std::remove_reference_t<decltype(values)> compacted(vertexSource.size());
        for (size_t k = 0; k < vertexSource.size(); ++k)
            if (static_cast<size_t>(vertexSource[k]) < values.size())
                compacted[k] = values[static_cast<size_t>(vertexSource[k])];
        values.swap(compacted);
    };
    auto compactChannels = [&](ChannelSet& set, const std::vector<int32_t>& sources) {
        const size_t n = static_cast<size_t>(set.elementCount);
        std::vector<float> values(set.names.size() * sources.size(), 0.0f);
        for (size_t c = 0; c < set.names.size(); ++c)
            for (size_t k = 0; k < sources.size(); ++k)
                if (static_cast<size_t>(sources[k]) < n)
                    values[c * sources.size() + k] = set.values[c * n + static_cast<size_t>(sources[k])];
        set.values.swap(values);
        set.elementCount = static_cast<int32_t>(sources.size());
    };

    compactVertices(vertices_);
    compactVertices(widths_);
    compactStrands(transforms_);
    compactStrands(surfaceDependencies_);
    compactStrands(rotations_);
    compactStrands(groups_);
    compactChannels(strandChannels_, keptStrands);
    compactChannels(vertexChannels_, vertexSource);
    for (TextureChannel& channel : textureChannels_)
        if (channel.type == StrandDataType::PerStrand)
            compactStrands(channel.values);
        else
            compactVertices(channel.values);
    if (HasGuideDependency() && !guideOffsets_.empty()) {
        decltype(guideOffsets_) offsets;
        decltype(guideEntries_) entries;
        offsets.reserve(static_cast<size_t>(kept) + 1);
        for (int32_t s : keptStrands) {
            offsets.push_back(static_cast<int32_t>(entries.size()));
            if (static_cast<size_t>(s) + 1 < guideOffsets_.size())
                entries.insert(entries.end(), guideEntries_.begin() + guideOffsets_[static_cast<size_t>(s)],
                               guideEntries_.begin() + guideOffsets_[static_cast<size_t>(s) + 1]);
        }
        offsets.push_back(static_cast<int32_t>(entries.size()));
        guideOffsets_.swap(offsets);
        guideEntries_.swap(entries);
    }
    if (HasStrandIds()) {
        compactStrands(strandIds_);
        RebuildIdMap();
    }
    if (UsesStrandTopology())
        topologies_.swap(newTopologies);
    strandCount_ = kept;
    vertexStrandTable_.clear();
    SetVertexStrandTableValid(false);
    InvalidateStrandTransformsAndBoundingBox();
    return true;
}

// ---- legacy ----

void Hair::SetUsesVertexStrandTable(bool value)
{
    HairBase::SetUsesVertexStrandTable(value);
    vertexStrandTable_.clear();
    if (!value)
        vertexStrandTable_.shrink_to_fit();
}

void Hair::FreeAllData()
{
    strandCount_ = 0;
    RecordVector<Vector3>().swap(vertices_);
    topologies_.clear();
    transforms_.clear();
    surfaceDependencies_.clear();
    guideEntries_.clear();
    guideOffsets_.assign(HasGuideDependency() ? 1 : 0, 0);
    rotations_.clear();
    strandIds_.clear();
    strandIdMap_.Clear();
    groups_.clear();
    widths_.clear();
    strandChannels_ = {};
    vertexChannels_ = {};
    textureChannels_.clear();
    selected_ = {};
    hidden_ = {};
    frozen_ = {};
    vertexStrandTable_.clear();
    SetVertexStrandTableValid(false);
    InvalidateStrandTransformsAndBoundingBox();
}

void Hair::SetStrandTopology(int32_t strandIndex, const StrandTopology& topology)
{
    TAVRIN_CHECK_LOGIC(UsesStrandTopology(), "Assert failed");
    TAVRIN_CHECK_RANGE(strandIndex >= 0 && strandIndex < int32_t(topologies_.size()));
    topologies_[static_cast<size_t>(strandIndex)] = topology;
    vertexStrandTable_.clear();
    SetVertexStrandTableValid(false);
}

void Hair::SetStrandTransformDeprecated(int32_t strandIndex, const Matrix34& transform)
{
    if (UsesPerStrandTransformations() && strandIndex >= 0 && strandIndex < int32_t(transforms_.size()))
        transforms_[static_cast<size_t>(strandIndex)] = transform;
}

void Hair::SetSurfaceDependency__deprecated(int32_t strandIndex, const LegacySurfaceDependency& position)
{
    TAVRIN_CHECK_LOGIC(HasSurfaceDependency(), "Assert failed");
    TAVRIN_CHECK_RANGE(strandIndex >= 0 && strandIndex < int32_t(surfaceDependencies_.size()));
    surfaceDependencies_[static_cast<size_t>(strandIndex)] = {position.faceIndex, position.barycentricCoordinate};
}

void Hair::SetVertexCountDeprecated(int32_t count, bool keep)
{
    if (!keep)
        vertices_.clear();
    SetVertexCount(count);
}

void Hair::SetVertexDeprecated(int32_t vertexIndex, const Vector3& point)
{
    SetVertices(vertexIndex, 1, &point, CoordinateSpace::Strand);
}

bool Hair::ValidateVertexStrandIndicesDeprecated()
{
    return UsesVertexStrandTable() ? ValidateVertexStrandIndices() : false;
}

// ---- HairBase ----

Vector3 Hair::GetChannel0TextureCoordinate(int32_t vertexIndex) const
{
    Vector3 value(0.0f);
    GetTextureCoordinates(0, vertexIndex, 1, &value, StrandDataType::PerVertex);
    return value;
}

Vector3 Hair::GetDistributionMeshCornerNormal(const TriangleMeshAccessHandle& mesh, int32_t face, int32_t corner) const
{
    if (mesh->HasVertexNormals())
        return Geometry::Normalized(mesh->GetVertexNormal(mesh->GetFaceVertexIndex(face, corner)));
    return mesh->GetFaceNormal(face);
}

bool Hair::GetRootPositions(int32_t first, int32_t count, Vector3* out) const
{
    if (!InRange(first, count, static_cast<size_t>(GetStrandCount())))
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (!GetStrandPoints(first + i, 0, 1, out + i, CoordinateSpace::Object))
            return false;
    return true;
}

std::unique_ptr<HairBase> Hair::CreateNew() const { return std::make_unique<Hair>(); }

size_t Hair::GetMemoryUsage() const
{
    size_t bytes = vertices_.capacity() * sizeof(Vector3) + topologies_.capacity() * sizeof(StrandTopology) +
                   transforms_.capacity() * sizeof(Matrix34) + surfaceDependencies_.capacity() * sizeof(MeshSurfacePosition) +
                   guideOffsets_.capacity() * sizeof(int32_t) + guideEntries_.capacity() * sizeof(GuideDependencyEntry) +
                   rotations_.capacity() * sizeof(float) + strandIds_.capacity() * sizeof(uint32_t) +
                   strandIdMap_.GetMemoryUsage() + groups_.capacity() * sizeof(int32_t) + widths_.capacity() * sizeof(float) +
                   strandChannels_.values.capacity() * sizeof(float) + vertexChannels_.values.capacity() * sizeof(float) +
                   vertexStrandTable_.capacity() * sizeof(int32_t) + GetVertexFrameMemoryUsage() +
                   (strandChannels_.names.capacity() + vertexChannels_.names.capacity()) * sizeof(StrandChannelName) +
                   (selected_.ids.capacity() + hidden_.ids.capacity() + frozen_.ids.capacity()) * sizeof(int32_t) +
                   textureChannels_.capacity() * sizeof(TextureChannel);
    for (const TextureChannel& channel : textureChannels_)
        bytes += channel.values.capacity() * sizeof(Vector3);
    return bytes;
}

// ---- copying ----

void Hair::CopyFrom(const IHair& source, bool copyVertexData, bool copyStrandData, bool copySelection,
                    bool copyTextureCoordinates, bool copyChannelsAndGroups)
{
    // Flags first, so that the arrays below exist in the sizes of the source.
    HairBase::CopyFrom(source, copyVertexData, copyStrandData, copySelection, copyTextureCoordinates,
                       copyChannelsAndGroups);
    const int32_t strandCount = source.GetStrandCount();
    const int32_t vertexCount = source.GetVertexCount();
    if (copyStrandData) {
        SetStrandCount(strandCount);
        if (UsesStrandTopology())
            source.GetStrandTopologies(0, strandCount, topologies_.data());
        if (UsesPerStrandTransformations())
            source.GetStrandToObjectTransforms(0, strandCount, transforms_.data());
        if (HasSurfaceDependency())
            source.GetSurfaceDependencies(0, strandCount, surfaceDependencies_.data());
        if (HasGuideDependency()) {
            int32_t entries = 0;
            std::vector<int32_t> offsets(static_cast<size_t>(strandCount));
            if (source.GetStrandData(StrandDataKind::GuideDependencyEntryCount, 0, strandCount, &entries)) {
                std::vector<GuideDependencyEntry> list(static_cast<size_t>(entries));
                VariableGuideDependenciesOutput out{offsets.data(), entries, list.data()};
                if (source.GetStrandData(StrandDataKind::VariableGuideDependencies, 0, strandCount, &out)) {
                    VariableGuideDependenciesInput in{offsets.data(), entries, list.data()};
                    SetVariableGuideDependencies(0, strandCount, in);
                }
            } else {
                std::vector<GuideDependency> dependencies(static_cast<size_t>(strandCount));
                if (source.GetGuideDependencies(0, strandCount, dependencies.data()))
                    SetGuideDependencies(0, strandCount, dependencies.data());
            }
        }
        if (HasStrandIds()) {
            std::vector<int32_t> ids(static_cast<size_t>(strandCount));
            if (source.GetStrandIds(0, strandCount, ids.data())) {
                for (size_t i = 0; i < ids.size(); ++i)
                    strandIds_[i] = static_cast<uint32_t>(ids[i]);
                RebuildIdMap();
            }
        }
    }
    if (copyVertexData) {
        // A hair of our own writes every point it is asked for before anything can fail, so its
        // points need no zero-fill first; other sources may stop part way.
        if (typeid(source) == typeid(Hair))
            SetVertexCountForOverwrite(vertexCount);
        else
            SetVertexCount(vertexCount);
        source.GetVertices(0, vertexCount, vertices_.data(), GetCoordinateSpace());
        if (HasWidths())
            source.GetWidths(0, vertexCount, widths_.data());
        if (HasStrandRotations() && static_cast<int32_t>(rotations_.size()) == strandCount)
            source.GetStrandRotations(0, strandCount, rotations_.data());
    }
    if (copySelection) {
        auto copyList = [](IdList& list, int32_t count, auto get) {
            list.present = count > 0;
            list.ids.assign(static_cast<size_t>(count), 0);
            if (count > 0 && !get(list.ids.data(), count))
                list.ids.clear();
        };
        copyList(selected_, source.GetSelectedStrandIdCount(),
                 [&](int32_t* out, int32_t n) { return source.GetSelectedStrandIds(0, n, out); });
        copyList(hidden_, source.GetHiddenStrandIdCount(),
                 [&](int32_t* out, int32_t n) { return source.GetHiddenStrandIds(0, n, out); });
        copyList(frozen_, source.GetFrozenStrandIdCount(),
                 [&](int32_t* out, int32_t n) { return source.GetFrozenStrandIds(0, n, out); });
    }
    if (copyTextureCoordinates) {
        const int32_t channels = source.GetTextureCoordinateChannelCount();
        textureChannels_.assign(static_cast<size_t>(channels), {});
        for (int32_t c = 0; c < channels; ++c) {
            TextureChannel& channel = textureChannels_[static_cast<size_t>(c)];
            channel.type = source.GetTextureCoordinateDataType(c);
            const int32_t n = channel.type == StrandDataType::PerStrand ? strandCount : vertexCount;
            channel.values.assign(static_cast<size_t>(n), Vector3(0.0f));
            source.GetTextureCoordinates(c, 0, n, channel.values.data(), channel.type);
        }
    }
    if (copyChannelsAndGroups) {
        for (StrandDataType type : {StrandDataType::PerStrand, StrandDataType::PerVertex}) {
            ChannelSet& set = Channels(type);
            const int32_t channels = source.GetStrandChannelCount(type);
            set.elementCount = type == StrandDataType::PerStrand ? strandCount : vertexCount;
            set.names.assign(static_cast<size_t>(channels), {});
            set.values.assign(static_cast<size_t>(channels) * static_cast<size_t>(set.elementCount), 0.0f);
            if (channels > 0)
                source.GetStrandChannelNames(type, 0, channels, set.names.data());
            for (int32_t c = 0; c < channels; ++c)
                source.GetStrandChannelData(type, c, 0, set.elementCount,
                                            set.values.data() + static_cast<size_t>(c) * static_cast<size_t>(set.elementCount));
        }
        if (HasStrandGroups()) {
            groups_.assign(static_cast<size_t>(strandCount), 0);
            source.GetStrandGroups(0, strandCount, groups_.data());
        }
    }
    vertexStrandTable_.clear();
    SetVertexStrandTableValid(false);
}

// ---- persistence ----

bool Hair::Save(IChunkOutputStream& stream) const
{
    if (!HairBase::Save(stream))
        return false;
    {
        auto chunk = BeginChunk(stream, ChunkCounts);
        const int32_t counts[2] = {strandCount_, GetVertexCount()};
        if (!chunk || !chunk->Write(counts, sizeof(counts)))
            return false;
    }
    if (!WriteArrayChunk(stream, ChunkVertices, vertices_))
        return false;
    if (UsesStrandTopology() && !WriteArrayChunk(stream, ChunkTopologies, topologies_))
        return false;
    if (UsesPerStrandTransformations() && !WriteArrayChunk(stream, ChunkTransforms, transforms_))
        return false;
    if (HasSurfaceDependency() && !WriteArrayChunk(stream, ChunkSurfaceDependencies, surfaceDependencies_))
        return false;
    if (HasGuideDependency() &&
        (!WriteArrayChunk(stream, ChunkGuideOffsets, guideOffsets_) || !WriteArrayChunk(stream, ChunkGuideEntries, guideEntries_)))
        return false;
    if (HasStrandRotations() && !WriteArrayChunk(stream, ChunkRotations, rotations_))
        return false;
    if (HasStrandIds() && !WriteArrayChunk(stream, ChunkStrandIds, strandIds_))
        return false;
    if (HasStrandGroups() && !WriteArrayChunk(stream, ChunkStrandGroups, groups_))
        return false;
    if (HasWidths() && !WriteArrayChunk(stream, ChunkWidths, widths_))
        return false;
    for (StrandDataType type : {StrandDataType::PerStrand, StrandDataType::PerVertex}) {
        const ChannelSet& set = Channels(type);
        if (set.Count() == 0)
            continue;
        auto chunk = BeginChunk(stream, type == StrandDataType::PerStrand ? ChunkStrandChannels : ChunkVertexChannels);
        if (!chunk)
            return false;
        const int32_t count = set.Count();
        std::vector<char16_t> names(static_cast<size_t>(count) * StrandChannelName::MaximumNameLength, 0);
        for (int32_t c = 0; c < count; ++c)
            for (int32_t i = 0; i < StrandChannelName::MaximumNameLength; ++i)
                names[static_cast<size_t>(c * StrandChannelName::MaximumNameLength + i)] =
                    static_cast<char16_t>(set.names[static_cast<size_t>(c)].name[i] & 0xFFFF);
        if (!chunk->Write(&count, 4) || !chunk->Write(&set.elementCount, 4) ||
            !chunk->Write(names.data(), static_cast<int32_t>(names.size() * 2)) ||
            (!set.values.empty() && !chunk->Write(set.values.data(), static_cast<int32_t>(set.values.size() * 4))))
            return false;
    }
    for (const TextureChannel& channel : textureChannels_) {
        auto chunk = BeginChunk(stream, ChunkTextureCoordinates);
        const int32_t type = static_cast<int32_t>(channel.type);
        if (!chunk || !chunk->Write(&type, 4) ||
            (!channel.values.empty() &&
             !chunk->Write(channel.values.data(), static_cast<int32_t>(channel.values.size() * sizeof(Vector3)))))
            return false;
    }
    const std::pair<uint16_t, const IdList*> lists[] = {
        {ChunkSelectedIds, &selected_}, {ChunkHiddenIds, &hidden_}, {ChunkFrozenIds, &frozen_}};
    for (const auto& [id, list] : lists)
        if (list->present && !WriteArrayChunk(stream, id, list->ids))
            return false;
    return !stream.HasError();
}

bool Hair::Load(IChunkInputStream& stream)
{
    // A refused file must leave this hair as it was, so the file is read into a fresh container
    // that starts from this hair's settings (chunks a file leaves out keep them) and is taken over
    // only once everything checked out.
    Hair loaded;
    loaded.CopyChunkSettingsFrom(*this);
    if (!loaded.ReadChunks(stream))
        return false;
    CopyChunkSettingsFrom(loaded);
    SwapArrays(loaded);
    SetVertexStrandTableValid(false);
    InvalidateStrandTransformsAndBoundingBox();
    return true;
}

void Hair::CopyChunkSettingsFrom(const Hair& from)
{
    HairBase::SetUsesStrandTopology(from.UsesStrandTopology());
    SetNoStrandTopologyDeprecated(from.GetNoStrandTopologyDeprecated());
    HairBase::SetUsesVertexStrandTable(from.UsesVertexStrandTable());
    HairBase::SetUsesPerStrandTransformations(from.UsesPerStrandTransformations());
    HairBase::SetUsesSurfaceDependency(from.HasSurfaceDependency());
    HairBase::SetUsesGuideDependency(from.HasGuideDependency());
    SetTangentFromFirstFaceEdge(from.GetTangentFromFirstFaceEdge());
    HairBase::SetGlobalStrandPointCount(from.GetGlobalStrandPointCount());
    SetHasStrandRotationsFlag(from.HasStrandRotations());
    SetHasStrandIdsFlag(from.HasStrandIds());
    SetHasWidthsFlag(from.HasWidths());
    SetHasStrandGroupsFlag(from.HasStrandGroups());
    SetNormalOffsetChannel(from.GetNormalOffsetChannel());
    SetNormalOffsetInverted(from.GetNormalOffsetInverted());
    SetNormalOffsetMultiplier(from.GetNormalOffsetMultiplier());
    HairBase::SetCoordinateSpaceMember(from.GetCoordinateSpace());
}

void Hair::SwapArrays(Hair& other)
{
    std::swap(strandCount_, other.strandCount_);
    vertices_.swap(other.vertices_);
    topologies_.swap(other.topologies_);
    transforms_.swap(other.transforms_);
    surfaceDependencies_.swap(other.surfaceDependencies_);
    guideOffsets_.swap(other.guideOffsets_);
    guideEntries_.swap(other.guideEntries_);
    rotations_.swap(other.rotations_);
    strandIds_.swap(other.strandIds_);
    std::swap(strandIdMap_, other.strandIdMap_);
    groups_.swap(other.groups_);
    widths_.swap(other.widths_);
    std::swap(strandChannels_, other.strandChannels_);
    std::swap(vertexChannels_, other.vertexChannels_);
    textureChannels_.swap(other.textureChannels_);
    std::swap(selected_, other.selected_);
    std::swap(hidden_, other.hidden_);
    std::swap(frozen_, other.frozen_);
    vertexStrandTable_.swap(other.vertexStrandTable_);
}

bool Hair::ReadChunks(IChunkInputStream& stream)
{
    FreeAllData();
    guideOffsets_.clear();
    SetUsesStrandIds(false);
    SetUsesWidths(false);
    SetUsesStrandGroups(false);
    SetUsesStrandRotations(false);
    HairBase::SetUsesStrandTopology(false);
    HairBase::SetUsesPerStrandTransformations(false);
    HairBase::SetUsesSurfaceDependency(false);
    HairBase::SetUsesGuideDependency(false);
    loadStrandCount_ = -1;
    loadVertexCount_ = -1;
    const bool ok = HairBase::Load(stream) && CheckLoadedArrays();
    loadStrandCount_ = -1;
    loadVertexCount_ = -1;
    return ok;
}

bool Hair::CheckLoadedArrays() const
{
    const size_t strands = static_cast<size_t>(strandCount_);
    if (loadVertexCount_ >= 0 && vertices_.size() != static_cast<size_t>(loadVertexCount_))
        return false;
    if (UsesStrandTopology() && topologies_.size() != strands)
        return false;
    if (UsesPerStrandTransformations() && transforms_.size() != strands)
        return false;
    if (HasSurfaceDependency() && surfaceDependencies_.size() != strands)
        return false;
    if (HasGuideDependency() && guideOffsets_.size() != strands + 1)
        return false;
    if (HasStrandRotations() && rotations_.size() != strands)
        return false;
    const int64_t vertexCount = GetVertexCount();
    // The strands must fit in the vertices they were saved with: callers size buffers and loops from
    // these counts.
    int64_t pointSum = 0;
    for (const StrandTopology& t : topologies_) {
        if (t.firstVertexIndex < 0 || t.pointCount < 0 || int64_t(t.firstVertexIndex) + t.pointCount > vertexCount)
            return false;
        pointSum += t.pointCount;
    }
    if (pointSum > vertexCount)
        return false;
    if (!UsesStrandTopology() &&
        (GetGlobalStrandPointCount() < 0 || int64_t(strandCount_) * GetGlobalStrandPointCount() > vertexCount))
        return false;
    if (HasGuideDependency()) {
        if (guideOffsets_[0] != 0 || guideOffsets_.back() != static_cast<int32_t>(guideEntries_.size()))
            return false;
        for (size_t i = 1; i < guideOffsets_.size(); ++i)
            if (guideOffsets_[i] < guideOffsets_[i - 1])
                return false;
    }
    if (HasStrandIds() && strandIdMap_.Size() != static_cast<size_t>(std::count_if(strandIds_.begin(), strandIds_.end(),
                                                                                   [](uint32_t id) { return id != NoStrandId; })))
        return false;
    for (const TextureChannel& channel : textureChannels_) {
        const size_t expected = channel.type == StrandDataType::PerStrand ? strands : vertices_.size();
        if (!channel.values.empty() && channel.values.size() != expected)
            return false;
    }
    return true;
}

bool Hair::LoadChunk(IInputChunk& chunk, int32_t version)
{
    const uint16_t id = chunk.Id();
    if (id < ChunkCounts || id > ChunkFrozenIds)
        return HairBase::LoadChunk(chunk, version);
    if (id == ChunkCounts) {
        int32_t counts[2];
        if (loadStrandCount_ >= 0 || chunk.Size() != 8 || chunk.Read(counts, 8) != 8 || counts[0] < 0 || counts[1] < 0)
            return false;
        loadStrandCount_ = counts[0];
        loadVertexCount_ = counts[1];
        strandCount_ = counts[0];
        return true;
    }
    if (loadStrandCount_ < 0)
        return false;
    const int32_t strands = loadStrandCount_;
    const int32_t vertices = loadVertexCount_;
    switch (id) {
    case ChunkVertices:
        return ReadArrayChunk(chunk, vertices, vertices_);
    case ChunkTopologies:
        return UsesStrandTopology() && ReadArrayChunk(chunk, strands, topologies_);
    case ChunkTransforms:
        return UsesPerStrandTransformations() && ReadArrayChunk(chunk, strands, transforms_);
    case ChunkSurfaceDependencies:
        return HasSurfaceDependency() && ReadArrayChunk(chunk, strands, surfaceDependencies_);
    case ChunkGuideOffsets:
        return HasGuideDependency() && ReadArrayChunk(chunk, strands + 1, guideOffsets_);
    case ChunkGuideEntries:
        return HasGuideDependency() && chunk.Size() % static_cast<int32_t>(sizeof(GuideDependencyEntry)) == 0 &&
               ReadArrayChunk(chunk, chunk.Size() / static_cast<int32_t>(sizeof(GuideDependencyEntry)), guideEntries_);
    case ChunkRotations:
        return HasStrandRotations() && ReadArrayChunk(chunk, strands, rotations_);
    case ChunkStrandIds: {
        if (!ReadArrayChunk(chunk, strands, strandIds_))
            return false;
        SetHasStrandIdsFlag(true);
        RebuildIdMap();
        return true;
    }
    case ChunkStrandGroups:
        SetHasStrandGroupsFlag(true);
        return ReadArrayChunk(chunk, strands, groups_);
    case ChunkWidths:
        SetHasWidthsFlag(true);
        return ReadArrayChunk(chunk, vertices, widths_);
    case ChunkStrandChannels:
    case ChunkVertexChannels: {
        ChannelSet& set = id == ChunkStrandChannels ? strandChannels_ : vertexChannels_;
        int32_t count = 0, elements = 0;
        if (!ReadInt(chunk, count) || !ReadInt(chunk, elements))
            return false;
        const int32_t expectedElements = id == ChunkStrandChannels ? strands : vertices;
        const int64_t nameBytes = int64_t(count) * StrandChannelName::MaximumNameLength * 2;
        if (count < 0 || elements != expectedElements ||
            int64_t(chunk.Size()) != 8 + nameBytes + int64_t(count) * elements * 4)
            return false;
        std::vector<char16_t> names(static_cast<size_t>(count) * StrandChannelName::MaximumNameLength);
        set.names.assign(static_cast<size_t>(count), {});
        set.values.assign(static_cast<size_t>(count) * static_cast<size_t>(elements), 0.0f);
        set.elementCount = elements;
        if (count > 0 && chunk.Read(names.data(), static_cast<int32_t>(nameBytes)) != nameBytes)
            return false;
        for (size_t i = 0; i < names.size(); ++i)
            set.names[i / StrandChannelName::MaximumNameLength].name[i % StrandChannelName::MaximumNameLength] = names[i];
        const int32_t valueBytes = static_cast<int32_t>(set.values.size() * 4);
        return valueBytes == 0 || chunk.Read(set.values.data(), valueBytes) == valueBytes;
    }
    case ChunkTextureCoordinates: {
        int32_t type = 0;
        if (!ReadInt(chunk, type) || (type != 0 && type != 1))
            return false;
        TextureChannel channel;
        channel.type = static_cast<StrandDataType>(type);
        const int32_t bytes = chunk.Size() - 4;
        if (bytes % static_cast<int32_t>(sizeof(Vector3)) != 0)
            return false;
        channel.values.resize(static_cast<size_t>(bytes) / sizeof(Vector3));
        if (bytes > 0 && chunk.Read(channel.values.data(), bytes) != bytes)
            return false;
        textureChannels_.push_back(std::move(channel));
        return true;
    }
    case ChunkSelectedIds:
    case ChunkHiddenIds:
    case ChunkFrozenIds: {
        IdList& list = id == ChunkSelectedIds ? selected_ : (id == ChunkHiddenIds ? hidden_ : frozen_);
        if (chunk.Size() % 4 != 0)
            return false;
        list.present = true;
        return ReadArrayChunk(chunk, chunk.Size() / 4, list.ids);
    }
    default:
        return false;
    }
}

}  // namespace Tavrin::Plugins::Kavrilon

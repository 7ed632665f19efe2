/*
 * Stores a hair object as a set of optional arrays held by shared pointers and reads or writes
 * them in ranges given as a first element and a count. The flags kept by the base class decide
 * which arrays are consulted, and where an optional attribute is missing many getters answer with
 * a default instead. Strand count is derived rather than stored, so the topology, the surface
 * dependencies or the vertex count has to be in place before per-strand arrays are sized from it.
 * Vertices are kept in one coordinate space and converted through the strand transforms on the way
 * in and out. The vertex-to-strand table is derived from the topology, so topology writes empty it
 * and validation builds it again. Guide dependencies are kept as variable-length lists behind a
 * mutex, with a three-guide view on top.
 */
#include "plugins/autodesk/max/kavrilon/private/hair.h"

#include <algorithm>
#include <cstring>

#include "hair/strandids.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "platform/max/values/matrix3.h"
#include "plugins/autodesk/max/kavrilon/private/hairarrays.h"
#include "plugins/autodesk/max/kavrilon/private/hairfpinterface.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Kavrilon::NoStrandId;
using Detail::CopyIn;
using Detail::CopyOut;
using Detail::InRange;

// The wrapper is handed a pointer to this object, so a wrapper belongs to exactly one Hair and the
// copy constructor makes its own.
Hair::Hair() : fpInterface_(std::make_unique<HairFPInterfaceWrapper>(this))
{
    // The qualified call sets the base's record alone. The override in this class would also
    // allocate coordinateSpace_, which stays null here and reads as Object.
    HairBase::SetCoordinateSpaceMember(CoordinateSpace::Object);
}

// HairBase is default-constructed, so nothing of the source arrives through the base copy. The
// flags and the arrays come over through the two calls in the body.
Hair::Hair(const Hair& source) : HairBase(), IHair3Max__deprecated(), fpInterface_(std::make_unique<HairFPInterfaceWrapper>(this))
{
    HairBase::SetCoordinateSpaceMember(CoordinateSpace::Object);
    CopyChannelFlags(source, AllChannels);
    DeepCopy(source, AllChannels);
}

Hair::~Hair() = default;

std::unique_ptr<HairBase> Hair::CreateNew() const { return std::make_unique<Hair>(); }

// ---- counts and topology ----

int32_t Hair::GetStrandCount() const
{
    // The sources are tried in a fixed order: the topology table, then the surface dependencies,
    // then a division of the vertices. When a flag is on but its array is missing, the count is 0
    // and the later sources are not tried.
    if (UsesStrandTopology())
        return topology_ ? static_cast<int32_t>(topology_->size()) : 0;
    if (HasSurfaceDependency())
        return surfaceDependencies_ ? static_cast<int32_t>(surfaceDependencies_->size()) : 0;
    // With uniform strands the division drops a remainder: 10 vertices at 4 points a strand give 2
    // strands, and vertices 8 and 9 belong to neither.
    const int32_t g = GetGlobalStrandPointCount();
    return g > 0 ? GetVertexCount() / g : 0;
}

// Gives one strand's record whether or not a table exists, so callers need not tell the two
// layouts apart. A false return leaves the output unchanged.
bool Hair::ReadTopology(int32_t strand, StrandTopology& out) const
{
    if (UsesStrandTopology()) {
        if (!topology_ || strand < 0 || strand >= static_cast<int32_t>(topology_->size()))
            return false;
        out = (*topology_)[static_cast<size_t>(strand)];
        return true;
    }
    if (strand < 0 || strand >= GetStrandCount())
        return false;
    const int32_t g = GetGlobalStrandPointCount();
    // Uniform strands lie back to back, so strand 2 at 4 points a strand is first vertex 8 with 4
    // points.
    out = {strand * g, g};
    return true;
}

bool Hair::GetStrandPointCounts(int32_t first, int32_t count, int32_t* out) const
{
    if (!InRange(first, count, GetStrandCount()) || (count > 0 && out == nullptr))
        return false;
    // A hair of no strands may have no topology table at all.
    if (UsesStrandTopology() && count > 0) {
        // The table can be dereferenced here: a count above zero passed the range test, so
        // GetStrandCount() found a table with records in it.
        const StrandTopology* records = topology_->data() + first;
        for (int32_t i = 0; i < count; ++i)
            out[i] = records[i].pointCount;
    } else {
        std::fill_n(out, count, GetGlobalStrandPointCount());
    }
    return true;
}

bool Hair::GetStrandFirstVertexIndices(int32_t first, int32_t count, int32_t* out) const
{
    if (!InRange(first, count, GetStrandCount()) || (count > 0 && out == nullptr))
        return false;
    // A hair of no strands may have no topology table at all.
    if (UsesStrandTopology() && count > 0) {
        const StrandTopology* records = topology_->data() + first;
        for (int32_t i = 0; i < count; ++i)
            out[i] = records[i].firstVertexIndex;
    } else {
        const int32_t g = GetGlobalStrandPointCount();
        // The first vertex is computed from the absolute strand number, not from the position in
        // the output: with first = 3 and 4 points a strand, out[0] is 12.
        for (int32_t i = 0; i < count; ++i)
            out[i] = (first + i) * g;
    }
    return true;
}

bool Hair::GetStrandTopologies(int32_t first, int32_t count, StrandTopology* out) const
{
    if (!InRange(first, count, GetStrandCount()) || (count > 0 && out == nullptr))
        return false;
    if (UsesStrandTopology())
        return CopyOut(topology_, first, count, out);
    const int32_t g = GetGlobalStrandPointCount();
    for (int32_t i = 0; i < count; ++i)
        out[i] = {(first + i) * g, g};
    return true;
}

// Replaces records of a table that has its own size; the uniform layout has no table to write to.
// On failure the vertex-to-strand table is left as it was.
bool Hair::SetStrandTopologies(int32_t first, int32_t count, const StrandTopology* topologies)
{
    if (!CopyIn(topology_, first, count, topologies))
        return false;
    // The vertex-to-strand table was built from the old records, so it is emptied and must be
    // validated again before GetVertexStrandIndices can use it.
    ClearVertexStrandTable();
    return true;
}

// With no return value to report a bad index or a missing table, this single-strand form relies on
// the two checks.
void Hair::SetStrandTopology(int32_t strandIndex, const StrandTopology& topology)
{
    TAVRIN_CHECK_LOGIC(UsesStrandTopology() && topology_ != nullptr, "Assert failed");
    TAVRIN_CHECK_RANGE(strandIndex >= 0 && strandIndex < static_cast<int32_t>(topology_->size()));
    (*topology_)[static_cast<size_t>(strandIndex)] = topology;
    ClearVertexStrandTable();
}

// ---- vertices and spaces ----

Hair::CoordinateSpace Hair::GetCoordinateSpace() const
{
    // A missing space reads as Object, the same value the constructors give to the base.
    return coordinateSpace_ ? *coordinateSpace_ : CoordinateSpace::Object;
}

// Changes the label only: the stored vertices are not converted here, so the caller must make sure
// they already are in the new space.
void Hair::SetCoordinateSpaceMember(CoordinateSpace space)
{
    if (!coordinateSpace_)
        coordinateSpace_ = std::make_shared<CoordinateSpace>(space);
    *coordinateSpace_ = space;
    // The base keeps its own record of the space, which has to follow the shared value.
    HairBase::SetCoordinateSpaceMember(space);
}

// Needed after coordinateSpace_ itself was created or reset, because that does not pass through
// SetCoordinateSpaceMember.
void Hair::SyncSpaceToBase() { HairBase::SetCoordinateSpaceMember(GetCoordinateSpace()); }

// Finds the owner by division for uniform strands, by the table when it is built, and otherwise by
// searching the topology. Returns -1 when the vertex is out of range or no strand holds it.
int32_t Hair::FindStrandOfVertex(int32_t vertex) const
{
    if (vertex < 0 || vertex >= GetVertexCount())
        return -1;
    if (!UsesStrandTopology()) {
        const int32_t g = GetGlobalStrandPointCount();
        // The result can be one past the last strand: with 10 vertices at 4 points a strand,
        // vertex 9 gives 2 although there are just strands 0 and 1. Callers that index by strand
        // have to test for that.
        return g > 0 ? vertex / g : -1;
    }
    if (vertexToRootIndexTable_ && !vertexToRootIndexTable_->empty() &&
        vertex < static_cast<int32_t>(vertexToRootIndexTable_->size()))
        return (*vertexToRootIndexTable_)[static_cast<size_t>(vertex)];
    // Without a validated table: the last strand whose range holds the vertex, as the table says.
    if (!topology_)
        return -1;
    // Searching backwards gives the same answer as ValidateVertexStrandIndices, where later
    // strands overwrite earlier ones. With strands {0, 4} and {3, 4}, vertex 3 belongs to strand 1
    // either way.
    for (int32_t s = static_cast<int32_t>(topology_->size()) - 1; s >= 0; --s) {
        const StrandTopology& t = (*topology_)[static_cast<size_t>(s)];
        // Comparing the distance from the first vertex avoids forming first + count, which could
        // overflow 32 bits.
        if (vertex >= t.firstVertexIndex && vertex - t.firstVertexIndex < t.pointCount)
            return s;
    }
    return -1;
}

// Gives the answers of FindStrandOfVertex for a run of vertices, but searches the topology at most
// once for the whole run instead of once per vertex. The output must have room for count values.
void Hair::FindStrandsOfVertices(int32_t first, int32_t count, int32_t* out) const
{
    const int32_t vertexCount = GetVertexCount();
    // A missing table counts as size 0, which sends the vertices of a topology hair to the scan
    // below.
    const size_t tableSize = vertexToRootIndexTable_ ? vertexToRootIndexTable_->size() : 0;
    bool scan = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t vertex = first + i;
        if (vertex < 0 || vertex >= vertexCount) {
            out[i] = -1;
        } else if (!UsesStrandTopology() || static_cast<size_t>(vertex) < tableSize || !topology_) {
            out[i] = FindStrandOfVertex(vertex);
        } else {
            // The -1 marks the vertex as still open for the scan, and is also the final answer if
            // no strand turns out to hold it.
            out[i] = -1;
            scan = true;
        }
    }
    if (!scan)
        return;
    // From the last record back, the first to hold a vertex keeps it, as in FindStrandOfVertex's
    // search; done once every vertex has one.
    const int64_t rangeBegin = std::max<int64_t>(std::max<int64_t>(first, 0), static_cast<int64_t>(tableSize));
    // The scan covers the part of the request that lies inside the vertex array and beyond the
    // table. For first = 2, count = 6, 7 vertices and no table, that is vertices 2 to 6, so left
    // starts at 5.
    const int64_t rangeEnd = std::min<int64_t>(static_cast<int64_t>(first) + count, vertexCount);
    int64_t left = rangeEnd - rangeBegin;
    for (int32_t s = static_cast<int32_t>(topology_->size()) - 1; s >= 0 && left > 0; --s) {
        const StrandTopology& t = (*topology_)[static_cast<size_t>(s)];
        // The strand is clipped to the scanned range in 64 bits, so a record reaching past the
        // vertices cannot write outside the output. A strand wholly outside gives an empty loop.
        const int64_t begin = std::max<int64_t>(t.firstVertexIndex, rangeBegin);
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(t.firstVertexIndex) + t.pointCount, rangeEnd);
        for (int64_t v = begin; v < end; ++v)
            if (out[v - first] == -1) {
                // Only open entries are filled and counted down, so where strands overlap a vertex
                // is counted once and left reaches 0 exactly when every vertex in the range has an
                // owner.
                out[v - first] = s;
                --left;
            }
    }
}

// Converts in place, with points[0] standing for vertex first. The vertex numbers matter because
// each point needs the transform of the strand that owns it.
bool Hair::ConvertVertices(int32_t first, int32_t count, Vector3* points, CoordinateSpace from,
                           CoordinateSpace to) const
{
    // When the spaces coincide the points already hold the right values, so success is returned
    // without looking up any strand.
    if (SpacesCoincide(from, to) || count <= 0)
        return true;
    const int32_t strandCount = GetStrandCount();
    std::vector<int32_t> strands(static_cast<size_t>(count));
    FindStrandsOfVertices(first, count, strands.data());
    int32_t strand = -1;
    Matrix34 transform;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = strands[static_cast<size_t>(i)];
        // Covers vertices no strand holds and the remainder of a uniform hair, for which there is
        // no transform: asking for strand 2 of 2 would trip the range check in
        // GetStrandToObjectTransforms.
        if (s < 0 || s >= strandCount)
            return true;  // the rest stays as stored
        // Neighbouring vertices usually share a strand, so the matrix is fetched, and inverted if
        // needed, once per run. The starting value -1 matches no valid strand, which forces the
        // first fetch.
        if (s != strand) {
            if (!GetStrandToObjectTransforms(s, 1, &transform))
                return false;
            // The stored matrix leads from strand space to object space, so going the other way
            // takes its inverse.
            if (to == CoordinateSpace::Strand)
                transform = Geometry::Inverse(transform);
            strand = s;
        }
        points[i] = transform * points[i];
    }
    return true;
}

// The conversion works on the caller's copy, and the stored vertices stay in their own space.
bool Hair::GetVertices(int32_t first, int32_t count, Vector3* out, CoordinateSpace space) const
{
    if (!CopyOut(vertices_, first, count, out))
        return false;
    return ConvertVertices(first, count, out, GetCoordinateSpace(), space);
}

// Without strand transforms there is nothing that tells the two spaces apart, so they count as
// equal even when the labels differ.
bool Hair::SpacesCoincide(CoordinateSpace from, CoordinateSpace to) const
{
    return from == to || !UsesPerStrandTransformations() || !strandToObjectTransforms_ || strandToObjectTransforms_->empty();
}

// Gives direct access without a copy when no conversion is due. A null result means the caller has
// to go through GetVertices. The pointer lasts only until the vertex array is resized or released.
const Vector3* Hair::GetStoredVertices(CoordinateSpace space) const
{
    return vertices_ && SpacesCoincide(GetCoordinateSpace(), space) ? vertices_->data() : nullptr;
}

// The points are stored first and then converted where they lie, from the caller's space to the
// one the hair keeps, so the caller's own array is not modified.
bool Hair::SetVertices(int32_t first, int32_t count, const Vector3* points, CoordinateSpace space)
{
    if (!CopyIn(vertices_, first, count, points))
        return false;
    return ConvertVertices(first, count, vertices_->data() + first, space, GetCoordinateSpace());
}

// The point is taken to be in strand space, whatever space the hair stores, and SetVertices
// converts it if needed. A failure is not reported.
void Hair::SetVertexDeprecated(int32_t vertexIndex, const Vector3& point)
{
    SetVertices(vertexIndex, 1, &point, CoordinateSpace::Strand);
}

void Hair::SetVertexCountDeprecated(int32_t count, bool keep)
{
    // Emptying the array before the resize keeps old positions from being carried over into the
    // new size.
    if (!keep && vertices_)
        vertices_->clear();
    SetVertexCount(count);
}

// ---- the vertex-to-strand table ----

void Hair::ClearVertexStrandTable()
{
    // The table is emptied rather than released, since an empty table is what the other methods
    // take to mean "not built yet".
    if (vertexToRootIndexTable_)
        vertexToRootIndexTable_->clear();
    SetVertexStrandTableValid(false);
}

void Hair::SetUsesVertexStrandTable(bool value)
{
    HairBase::SetUsesVertexStrandTable(value);
    // A table built while it was not maintained is not trusted: it is rebuilt on validation.
    if (value && !vertexToRootIndexTable_)
        vertexToRootIndexTable_ = std::make_shared<std::vector<int32_t>>();
    // Runs for both values of the flag, so after a switch in either direction no old entries
    // remain.
    ClearVertexStrandTable();
}

// Builds the table when it is needed and does nothing when it already has entries. Code that
// changes the topology must therefore empty the table, or the old owners stay in force.
bool Hair::ValidateVertexStrandIndices()
{
    // Uniform strands need no table, because the owner follows from a division.
    if (!UsesStrandTopology())
        return true;
    if (vertexToRootIndexTable_ && !vertexToRootIndexTable_->empty())
        return true;
    if (!vertexToRootIndexTable_)
        vertexToRootIndexTable_ = std::make_shared<std::vector<int32_t>>();
    std::vector<int32_t>& table = *vertexToRootIndexTable_;
    const int32_t vertexCount = GetVertexCount();
    // Vertices that no strand covers keep -1.
    table.assign(static_cast<size_t>(vertexCount), -1);
    const int32_t strandCount = GetStrandCount();
    std::vector<int32_t> firsts(static_cast<size_t>(strandCount)), counts(static_cast<size_t>(strandCount));
    if (!GetStrandFirstVertexIndices(0, strandCount, firsts.data()) ||
        !GetStrandPointCounts(0, strandCount, counts.data())) {
        // A table filled with -1 would pass for a built one on the next call, so it is emptied
        // before failing.
        table.clear();
        return false;
    }
    // Strands are written in rising order, so where two overlap the later one wins;
    // FindStrandOfVertex relies on the same rule. Ranges are clipped to the vertices: strand {5,
    // 4} in a hair of 7 vertices fills entries 5 and 6.
    for (int32_t s = 0; s < strandCount; ++s) {
        const int64_t begin = std::max<int64_t>(firsts[static_cast<size_t>(s)], 0);
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(firsts[static_cast<size_t>(s)]) +
                                                  counts[static_cast<size_t>(s)],
                                              vertexCount);
        for (int64_t v = begin; v < end; ++v)
            table[static_cast<size_t>(v)] = s;
    }
    SetVertexStrandTableValid(true);
    return true;
}

// Being const, this cannot build the table, so a hair that uses one needs
// ValidateVertexStrandIndices() first. GetVertexStrandIndex, which is not const, validates for
// itself.
bool Hair::GetVertexStrandIndices(int32_t first, int32_t count, int32_t* out) const
{
    if (UsesVertexStrandTable()) {
        if (!TAVRIN_CHECK(vertexToRootIndexTable_ && !vertexToRootIndexTable_->empty(),
                          "ValidateVertexStrandIndices() was not called"))
            return false;
        return CopyOut(vertexToRootIndexTable_, first, count, out);
    }
    // Varying strand lengths without a table give no direct way to the owner, so the request is
    // refused rather than searched for.
    if (UsesStrandTopology())
        return false;
    if (!InRange(first, count, GetVertexCount()) || (count > 0 && out == nullptr))
        return false;
    const int32_t g = GetGlobalStrandPointCount();
    // At 4 points a strand, vertices 3, 4 and 5 give strands 0, 1 and 1. A point count of 0 gives
    // strand 0 instead of dividing by zero.
    for (int32_t i = 0; i < count; ++i)
        out[i] = g > 0 ? (first + i) / g : 0;
    return true;
}

int32_t Hair::GetVertexStrandIndex(int32_t vertexIndex)
{
    if (!UsesStrandTopology()) {
        const int32_t g = GetGlobalStrandPointCount();
        return g != 0 ? vertexIndex / g : 0;
    }
    if (UsesVertexStrandTable() && vertexToRootIndexTable_) {
        if (!TAVRIN_CHECK(ValidateVertexStrandIndices(), "const_cast<Hair*>( this )->ValidateVertexStrandIndices()"))
            return -1;
        // A hair without vertices validates to a table that is still empty, so there is no entry
        // to read.
        if (vertexToRootIndexTable_->empty())
            return -1;
        // at() throws for an index outside the table, so the caller must pass an existing vertex.
        return vertexToRootIndexTable_->at(static_cast<size_t>(vertexIndex));
    }
    return 0;
}

// ---- strand ids ----

void Hair::SetUsesStrandIds(bool use)
{
    // Asking for the current state changes nothing, so turning ids on twice keeps the ids already
    // assigned.
    if (use == HasStrandIds())
        return;
    SetHasStrandIdsFlag(use);
    if (use) {
        // The id array and the reverse map are created and released together; the other id methods
        // rely on having both or neither.
        strandIds_ = std::make_shared<std::vector<uint32_t>>();
        strandIdsToIndices_ = std::make_shared<Tavrin::Kavrilon::StrandIdMap>();
        Tavrin::Kavrilon::ResizeStrandIdsAndMapping(*strandIds_, *strandIdsToIndices_, GetStrandCount());
    } else {
        strandIds_.reset();
        strandIdsToIndices_.reset();
    }
}

bool Hair::GetStrandIds(int32_t first, int32_t count, int32_t* out) const
{
    if (!TAVRIN_CHECK(strandIds_ != nullptr))
        return false;
    if (!InRange(first, count, strandIds_->size()) || (count > 0 && out == nullptr))
        return false;
    // Ids are stored unsigned but handed out as signed numbers of the same size, so the bits are
    // copied unchanged and large ids show up as negative values.
    std::memcpy(out, strandIds_->data() + first, static_cast<size_t>(count) * sizeof(int32_t));
    return true;
}

bool Hair::SetStrandIds(int32_t first, int32_t count, const int32_t* ids)
{
    if (!TAVRIN_CHECK(strandIds_ != nullptr))
        return false;
    if (!InRange(first, count, strandIds_->size()) || (count > 0 && ids == nullptr))
        return false;
    // The arrays may be shared with another hair, so they are separated before the write. An empty
    // request changes nothing and can leave the sharing alone.
    if (count > 0)
        UnshareStrandIds();
    // The array and the map are updated in one call so that looking up an id leads to the strand
    // that now carries it.
    Tavrin::Kavrilon::UpdateStrandIdsAndMapping(
        *strandIds_, *strandIdsToIndices_, first,
        Span<const uint32_t>(reinterpret_cast<const uint32_t*>(ids), static_cast<size_t>(count)));
    return true;
}

// The reverse of GetStrandIds. An unknown id gives -1 and a false result, but the remaining ids
// are still looked up: if only id 7 exists, at strand 2, then asking for 7 and 9 gives 2, -1 and
// false.
bool Hair::GetStrandIndices(const int32_t* ids, int32_t count, int32_t* outIndices) const
{
    if (!TAVRIN_CHECK(strandIdsToIndices_ != nullptr && strandIdsToIndices_->Size() != 0,
                      "strandIdsToIndices_ != nullptr && !strandIdsToIndices_->empty()"))
        return false;
    if (count <= 0)
        return true;
    bool all = true;
    for (int32_t i = 0; i < count; ++i) {
        int32_t index = -1;
        if (!strandIdsToIndices_->Find(static_cast<uint32_t>(ids[i]), index)) {
            // Set again so that the output is -1 whatever a failed lookup may have left in the
            // variable.
            index = -1;
            all = false;
        }
        outIndices[i] = index;
    }
    return all;
}

// Both the array and the map are dereferenced, so strand ids must be in use when this is called.
void Hair::RebuildStrandIdMap()
{
    UnshareStrandIds();
    Tavrin::Kavrilon::RebuildStrandIdMapping(*strandIds_, *strandIdsToIndices_);
}

void Hair::UnshareSurfaceDependencies() { Detail::Unshare(surfaceDependencies_); }

// The caller must hold guideDependencyMutex_, because the pointer that readers use may be replaced
// here.
void Hair::UnshareGuideDependenciesLocked() { Detail::Unshare(guideDepImpl_); }

void Hair::UnshareStrandIds()
{
    Detail::Unshare(strandIds_);
    Detail::Unshare(strandIdsToIndices_);
}

// ---- surface and guide dependencies ----

void Hair::SetUsesSurfaceDependency(bool use)
{
    // The strands have to be counted before the flag changes. Afterwards a hair without a topology
    // table counts its surface dependencies, and an array not yet filled would give 0.
    const int32_t strands = GetStrandCount();
    HairBase::SetUsesSurfaceDependency(use);
    if (!use)
        return;
    AllocateStrandData();
    // A new array gets one default record per strand, which keeps the strand count the same as
    // before the switch. An array that already has records is kept.
    if (surfaceDependencies_->empty() && strands > 0) {
        UnshareSurfaceDependencies();
        surfaceDependencies_->resize(static_cast<size_t>(strands));
    }
}

void Hair::SetUsesGuideDependency(bool use)
{
    HairBase::SetUsesGuideDependency(use);
    // AllocateStrandData creates the lists and sizes them to the strands. Turning the use off does
    // not release them here.
    if (use)
        AllocateStrandData();
}

void Hair::SetUsesPerStrandTransformations(bool use)
{
    HairBase::SetUsesPerStrandTransformations(use);
    if (!use)
        return;
    if (!strandToObjectTransforms_)
        strandToObjectTransforms_ = std::make_shared<std::vector<Matrix34>>();
    // Starting from identity, strand space and object space agree, so existing vertices keep their
    // meaning until real transforms are set. Matrices already present are kept.
    if (strandToObjectTransforms_->empty())
        strandToObjectTransforms_->resize(static_cast<size_t>(GetStrandCount()), Matrix34::Identity());
}

bool Hair::GetSurfaceDependencies(int32_t first, int32_t count, MeshSurfacePosition* out) const
{
    return CopyOut(surfaceDependencies_, first, count, out);
}

bool Hair::SetSurfaceDependencies(int32_t first, int32_t count, const MeshSurfacePosition* positions)
{
    // The records may be shared with another hair, so they are separated before the write; an
    // empty request needs no separation.
    if (count > 0)
        UnshareSurfaceDependencies();
    return CopyIn(surfaceDependencies_, first, count, positions);
}

void Hair::SetSurfaceDependency__deprecated(int32_t strandIndex, const LegacySurfaceDependency& position)
{
    // A lent legacy array is read-only here.
    TAVRIN_CHECK_LOGIC(legacySurface_ == nullptr, "Assert failed");
    TAVRIN_CHECK_LOGIC(HasSurfaceDependency() && surfaceDependencies_ != nullptr, "Assert failed");
    TAVRIN_CHECK_RANGE(strandIndex >= 0 && strandIndex < static_cast<int32_t>(surfaceDependencies_->size()));
    UnshareSurfaceDependencies();
    (*surfaceDependencies_)[static_cast<size_t>(strandIndex)] = {position.faceIndex, position.barycentricCoordinate};
}

// The result of the ranged getter is ignored, so a strand out of range gives a default record.
GuideDependency Hair::GetGuideDependency(int32_t strandIndex) const
{
    GuideDependency dependency;
    GetGuideDependencies(strandIndex, 1, &dependency);
    return dependency;
}

// Presents the variable-length lists as records of at most three guides. Strands without a list
// give a default record, and a longer list shows its first three entries.
bool Hair::GetGuideDependencies(int32_t first, int32_t count, GuideDependency* out) const
{
    if (!InRange(first, count, GetStrandCount()) || (count > 0 && out == nullptr))
        return false;
    // The setters replace the offsets and the entries together, so a reader without the lock could
    // pair old offsets with new entries.
    std::lock_guard<std::mutex> lock(guideDependencyMutex_);
    const GuideDependencyStorage* storage = guideDepImpl_.get();
    for (int32_t i = 0; i < count; ++i) {
        GuideDependency record;
        if (storage && static_cast<size_t>(first + i) < storage->offsets.size()) {
            const size_t s = static_cast<size_t>(first + i);
            const size_t begin = storage->offsets[s];
            // A list ends where the next one starts, and the last ends with the entries. With
            // offsets {0, 2, 5} and 6 entries, strand 1 has entries 2 to 4 and strand 2 has entry
            // 5.
            const size_t end = s + 1 < storage->offsets.size() ? storage->offsets[s + 1] : storage->entries.size();
            for (size_t k = 0; k < 3 && begin + k < end && begin + k < storage->entries.size(); ++k) {
                record.guideIndex[k] = storage->entries[begin + k].guideIndex;
                record.weight[k] = storage->entries[begin + k].weight;
            }
        }
        out[i] = record;
    }
    return true;
}

bool Hair::SetGuideDependencies(int32_t first, int32_t count, const GuideDependency* dependencies)
{
    if (!InRange(first, count, GetStrandCount()) || (count > 0 && dependencies == nullptr))
        return false;
    // The storage exists once guide dependency has been turned on; the setters do not create it.
    if (!TAVRIN_CHECK(guideDepImpl_ != nullptr))
        return false;
    if (count == 0)
        return true;
    // The records are packed into offsets and entries before the lock is taken, so readers wait
    // just for the replacement. The offsets count from the start of this batch, not from the start
    // of the storage.
    std::vector<uint32_t> offsets(static_cast<size_t>(count));
    std::vector<GuideDependencyEntry> entries;
    entries.reserve(static_cast<size_t>(count) * 3);
    for (int32_t i = 0; i < count; ++i) {
        offsets[static_cast<size_t>(i)] = static_cast<uint32_t>(entries.size());
        const GuideDependency& d = dependencies[i];
        // The first -1 ends a record, and slots after it are ignored. Records with guides {4, 7,
        // -1} and {2, -1, -1} give offsets {0, 2} and entries for 4, 7 and 2.
        for (int k = 0; k < 3 && d.guideIndex[k] != -1; ++k)
            entries.push_back({d.guideIndex[k], d.weight[k]});
    }
    std::lock_guard<std::mutex> lock(guideDependencyMutex_);
    UnshareGuideDependenciesLocked();
    GuideDependencyStorage& storage = *guideDepImpl_;
    // The fixed-size view may be shorter than the strand count, so just the part of the batch that
    // it covers is copied.
    if (static_cast<size_t>(first) < storage.fixedView.size())
        std::copy_n(dependencies, std::min<size_t>(static_cast<size_t>(count), storage.fixedView.size() - first),
                    storage.fixedView.begin() + first);
    Detail::ReplaceGuideEntries(storage, first, count, offsets.data(), entries.data(),
                                static_cast<uint32_t>(entries.size()));
    return true;
}

// The caller must hold guideDependencyMutex_. With offsets {0, 2, 5} and 6 entries, strands 1 and
// 2 together have 6 - 2 = 4 entries. If the offsets do not reach the end of the range, the result
// is 0.
int32_t Hair::EntryCountLocked(int32_t first, int32_t count) const
{
    if (count == 0 || !guideDepImpl_ || guideDepImpl_->offsets.size() < static_cast<size_t>(first + count))
        return 0;
    const GuideDependencyStorage& storage = *guideDepImpl_;
    const size_t end = static_cast<size_t>(first + count) < storage.offsets.size()
                           ? storage.offsets[static_cast<size_t>(first + count)]
                           : storage.entries.size();
    return static_cast<int32_t>(end - storage.offsets[static_cast<size_t>(first)]);
}

// Tells a caller how much room GetVariableGuideDependencies needs. The lock is released in
// between, so the lists may change before that call, which counts again and checks the capacity
// for itself.
bool Hair::GetGuideDependencyEntryCount(int32_t first, int32_t count, int32_t& out) const
{
    if (!InRange(first, count, GetStrandCount()))
        return false;
    std::lock_guard<std::mutex> lock(guideDependencyMutex_);
    out = EntryCountLocked(first, count);
    return true;
}

bool Hair::GetVariableGuideDependencies(int32_t first, int32_t count, const VariableGuideDependenciesOutput& out) const
{
    if (!InRange(first, count, GetStrandCount()))
        return false;
    if (count == 0)
        return true;
    // Counted and copied under one lock: a rewrite in between would move the entries.
    std::lock_guard<std::mutex> lock(guideDependencyMutex_);
    const int32_t entryCount = EntryCountLocked(first, count);
    // Checked before anything is written, so a buffer that is too small is refused whole and not
    // filled in part.
    if (entryCount > out.capacity || out.offsets == nullptr || (entryCount > 0 && out.entries == nullptr))
        return false;
    // Without lists that cover the range, equal offsets of 0 tell the caller that no strand has
    // entries.
    if (!guideDepImpl_ || guideDepImpl_->offsets.size() < static_cast<size_t>(first + count)) {
        std::fill_n(out.offsets, count, 0);
        return true;
    }
    const GuideDependencyStorage& storage = *guideDepImpl_;
    // Offsets are handed out relative to the first strand asked for. With stored offsets {0, 2,
    // 5}, asking for strands 1 and 2 gives {0, 3}, and the entries are copied from number 2 on.
    const uint32_t base = storage.offsets[static_cast<size_t>(first)];
    for (int32_t i = 0; i < count; ++i)
        out.offsets[i] = static_cast<int32_t>(storage.offsets[static_cast<size_t>(first + i)] - base);
    std::copy_n(storage.entries.begin() + base, entryCount, out.entries);
    return true;
}

bool Hair::SetVariableGuideDependencies(int32_t first, int32_t count, const VariableGuideDependenciesInput& in)
{
    if (!InRange(first, count, GetStrandCount()))
        return false;
    if (count == 0)
        return true;
    // The offsets must start at 0, not fall, and not pass the entry count; the last list runs to
    // entryCount. The input is checked in full before the storage is touched, so a refused call
    // leaves the lists as they were.
    if (in.offsets == nullptr || in.offsets[0] != 0 || in.entryCount < 0 || (in.entryCount > 0 && in.entries == nullptr))
        return false;
    for (int32_t i = 1; i < count; ++i)
        if (in.offsets[i] < in.offsets[i - 1])
            return false;
    if (in.offsets[count - 1] > in.entryCount)
        return false;
    if (!TAVRIN_CHECK(guideDepImpl_ != nullptr))
        return false;
    // Converting to unsigned loses nothing, because offsets that start at 0 and do not fall cannot
    // be negative.
    std::vector<uint32_t> offsets(in.offsets, in.offsets + count);
    std::lock_guard<std::mutex> lock(guideDependencyMutex_);
    UnshareGuideDependenciesLocked();
    Detail::ReplaceGuideEntries(*guideDepImpl_, first, count, offsets.data(), in.entries,
                                static_cast<uint32_t>(in.entryCount));
    return true;
}

// Replaces the lists of the whole hair, so one offset per strand is required. The caller's vectors
// are emptied only when the lists are taken; a refused call leaves them intact.
bool Hair::TakeVariableGuideDependencies(std::vector<uint32_t>&& offsets, std::vector<GuideDependencyEntry>&& entries)
{
    const int32_t count = GetStrandCount();
    // Other methods report entry counts as 32-bit signed numbers, which sets the upper limit here.
    if (offsets.size() != static_cast<size_t>(count) || entries.size() > static_cast<size_t>(INT32_MAX))
        return false;
    if (count == 0)
        return true;
    if (offsets[0] != 0)
        return false;
    for (size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] < offsets[i - 1])
            return false;
    if (offsets.back() > entries.size())
        return false;
    if (!TAVRIN_CHECK(guideDepImpl_ != nullptr))
        return false;
    // The same lists SetVariableGuideDependencies over all strands leaves, without copying them.
    std::lock_guard<std::mutex> lock(guideDependencyMutex_);
    UnshareGuideDependenciesLocked();
    guideDepImpl_->offsets = std::move(offsets);
    guideDepImpl_->entries = std::move(entries);
    // A moved-from vector is valid but its content is unspecified, so swapping with a new one
    // makes sure the caller gets empty vectors back.
    std::vector<uint32_t>().swap(offsets);
    std::vector<GuideDependencyEntry>().swap(entries);
    return true;
}

// ---- transforms, rotations, widths ----

bool Hair::GetStrandToObjectTransforms(int32_t first, int32_t count, Matrix34* out) const
{
    // An empty request succeeds before the pointer is looked at, so it may come with a null
    // output.
    if (count == 0)
        return true;
    if (!TAVRIN_CHECK(out != nullptr, "result != nullptr"))
        return false;
    // With strand transforms in use, a range outside the array trips the check instead of
    // returning false, so callers test the strand number first, as ConvertVertices does.
    if (UsesPerStrandTransformations()) {
        TAVRIN_CHECK_RANGE(first >= 0 && count >= 0 && strandToObjectTransforms_ &&
                               static_cast<int64_t>(first) + count <= static_cast<int64_t>(strandToObjectTransforms_->size()),
                           "lastElementExclusiveIndex <= int( strandToObjectTransforms_->size() ) && "
                           "UsesPerStrandTransformations()");
        std::memcpy(out, strandToObjectTransforms_->data() + first, static_cast<size_t>(count) * sizeof(Matrix34));
        return true;
    }
    if (count < 0)
        return false;
    // Without strand transforms every strand counts as identity; the range is not compared with
    // the strand count.
    std::fill_n(out, count, Matrix34::Identity());
    return true;
}

bool Hair::SetStrandToObjectTransforms(int32_t first, int32_t count, const Matrix34* transforms)
{
    return CopyIn(strandToObjectTransforms_, first, count, transforms);
}

void Hair::SetStrandTransformDeprecated(int32_t strandIndex, const Matrix34& transform)
{
    SetStrandToObjectTransforms(strandIndex, 1, &transform);
}

// Gives the transform as the host's matrix type. The output is set to identity first, so it is
// usable even when the result is false.
bool Hair::GetStrandTransform(int32_t strandIndex, Matrix3& out)
{
    out.IdentityMatrix();
    if (!UsesPerStrandTransformations() || !strandToObjectTransforms_)
        return false;
    // Must come before the read so that pending changes are in the matrices; it is also why this
    // method is not const.
    UpdateStrandTransformationsIfNeeded();
    if (!TAVRIN_CHECK(strandIndex >= 0 && static_cast<size_t>(strandIndex) < strandToObjectTransforms_->size(),
                      "rootIndex < unsigned( strandToObjectTransforms_->size() )"))
        return false;
    const Matrix34& m = (*strandToObjectTransforms_)[static_cast<size_t>(strandIndex)];
    // The matrix is read as 12 numbers, three to a row: row 0 is numbers 0 to 2, and row 3, the
    // translation in Matrix3, is numbers 9 to 11.
    for (int row = 0; row < 4; ++row)
        out.SetRow(row, Point3(m[row * 3], m[row * 3 + 1], m[row * 3 + 2]));
    return true;
}

// Takes the root frame from the strand's place on the surface and not from
// strandToObjectTransforms_. Without surface dependency the output is left untouched.
void Hair::ComputeRootTM(int32_t strandIndex, Matrix3& out) const
{
    if (!TAVRIN_CHECK(HasSurfaceDependency(), "KeepsSurfaceDependency()"))
        return;
    MeshSurfacePosition position;
    // The result of the read below is not tested, so -1 stands for "no face" if the strand has no
    // record.
    position.faceIndex = -1;
    GetSurfaceDependencies(strandIndex, 1, &position);
    const Matrix34 frame = GetStrandTransform(position.faceIndex, position.barycentricCoordinate);
    for (int row = 0; row < 4; ++row)
        out.SetRow(row, Point3(frame[row * 3], frame[row * 3 + 1], frame[row * 3 + 2]));
    float rotation = 0.0f;
    // Applied in front of the frame, the rotation turns the strand about its own Z axis and leaves
    // the root position where it is.
    if (HasStrandRotations() && GetStrandRotations(strandIndex, 1, &rotation))
        out.PreRotateZ(rotation);
}

// Turning rotations off drops the values. Turning them on, even again, fits the array to the
// present strand count: existing values stay and new strands get 0.
void Hair::SetUsesStrandRotations(bool use)
{
    SetHasStrandRotationsFlag(use);
    if (!use) {
        strandRotations_.reset();
        return;
    }
    if (!strandRotations_)
        strandRotations_ = std::make_shared<std::vector<float>>();
    strandRotations_->resize(static_cast<size_t>(GetStrandCount()), 0.0f);
}

bool Hair::GetStrandRotations(int32_t first, int32_t count, float* out) const
{
    if (HasStrandRotations() && strandRotations_)
        return CopyOut(strandRotations_, first, count, out);
    // A hair without rotations answers with zeros, but the range must still lie within its
    // strands.
    if (!InRange(first, count, GetStrandCount()) || (count > 0 && out == nullptr))
        return false;
    std::fill_n(out, count, 0.0f);
    return true;
}

bool Hair::SetStrandRotations(int32_t first, int32_t count, const float* rotations)
{
    return CopyIn(strandRotations_, first, count, rotations);
}

void Hair::SetUsesWidths(bool use)
{
    SetHasWidthsFlag(use);
    if (!use) {
        widths_.reset();
        return;
    }
    if (!widths_)
        widths_ = std::make_shared<std::vector<float>>();
    // Widths are kept per vertex, not per strand. New entries are 0, while GetWidths reports 1 for
    // a hair that has no widths at all, so the caller fills them in after turning them on.
    widths_->resize(static_cast<size_t>(GetVertexCount()), 0.0f);
}

bool Hair::GetWidths(int32_t first, int32_t count, float* out) const
{
    // The presence of the array decides here, not the flag; SetUsesWidths releases the array when
    // widths are turned off.
    if (widths_)
        return CopyOut(widths_, first, count, out);
    if (!InRange(first, count, GetVertexCount()) || (count > 0 && out == nullptr))
        return false;
    std::fill_n(out, count, 1.0f);
    return true;
}

bool Hair::SetWidths(int32_t first, int32_t count, const float* widths) { return CopyIn(widths_, first, count, widths); }

// ---- texture coordinates ----

int32_t Hair::GetTextureCoordinateChannelCount() const
{
    return textureCoordinates_ ? static_cast<int32_t>(textureCoordinates_->size()) : 0;
}

void Hair::SetTextureCoordinateChannelCount(int32_t count)
{
    if (!textureCoordinates_)
        textureCoordinates_ = std::make_shared<std::vector<TextureChannel>>();
    // A negative count is taken as 0. An added channel holds no values, and GetTextureCoordinates
    // returns false for it until SetTextureCoordinates fills it.
    textureCoordinates_->resize(static_cast<size_t>(std::max(count, 0)));
}

Hair::StrandDataType Hair::GetTextureCoordinateDataType(int32_t channel) const
{
    if (!TAVRIN_CHECK(textureCoordinates_ != nullptr))
        return StrandDataType::PerStrand;
    // at() throws when there is no such channel.
    return textureCoordinates_->at(static_cast<size_t>(channel)).dataType;
}

bool Hair::GetTextureCoordinates(int32_t channel, int32_t first, int32_t count, Vector3* out, StrandDataType type) const
{
    if (count < 0 || first < 0 || (count > 0 && out == nullptr))
        return false;
    // With no channels stored, the coordinates are worked out from the mesh the hair grows on, for
    // strands or vertices as asked.
    if (!textureCoordinates_ || textureCoordinates_->empty()) {
        const int32_t elements = type == StrandDataType::PerStrand ? GetStrandCount() : GetVertexCount();
        if (!InRange(first, count, elements))
            return false;
        for (int32_t i = 0; i < count; ++i)
            out[i] = MeshTextureCoordinate(first + i, channel, type);
        return true;
    }
    if (channel < 0 || channel >= static_cast<int32_t>(textureCoordinates_->size()))
        return false;
    const TextureChannel& source = (*textureCoordinates_)[static_cast<size_t>(channel)];
    if (source.values.empty())
        return false;
    if (type == source.dataType) {
        if (InRange(first, count, source.values.size())) {
            std::copy_n(source.values.begin() + first, count, out);
            return true;
        }
        // A range that does not fit still leaves zeros in the output, along with the false result.
        std::fill_n(out, count, Vector3(0.0f));
        return false;
    }
    // The channel is kept per vertex but wanted per strand, so each strand takes the value at its
    // root, its first vertex.
    if (type == StrandDataType::PerStrand) {
        if (!InRange(first, count, GetStrandCount()))
            return false;
        for (int32_t i = 0; i < count; ++i) {
            StrandTopology t;
            if (!ReadTopology(first + i, t) || t.firstVertexIndex < 0 ||
                static_cast<size_t>(t.firstVertexIndex) >= source.values.size())
                return false;
            out[i] = source.values[static_cast<size_t>(t.firstVertexIndex)];
        }
        return true;
    }
    if (!InRange(first, count, GetVertexCount()))
        return false;
    // The opposite case: kept per strand, wanted per vertex. The strand number and its record
    // carry over from vertex to vertex, and -2 matches no strand, so the first vertex reads its
    // record.
    int32_t strand = -2;
    StrandTopology t;
    for (int32_t i = 0; i < count; ++i)
        if (!StrandCoordinateAtVertex(source, first + i, FindStrandOfVertex(first + i), strand, t, out[i]))
            return false;
    return true;
}

// The arguments strand and t are the caller's memory of the last strand read, so consecutive
// vertices of one strand read its topology once. They must be passed on unchanged between calls.
bool Hair::StrandCoordinateAtVertex(const TextureChannel& source, int32_t vertex, int32_t s, int32_t& strand,
                                    StrandTopology& t, Vector3& out) const
{
    if (s < 0 || static_cast<size_t>(s) >= source.values.size())
        return false;
    if (s != strand) {
        if (!ReadTopology(s, t))
            return false;
        strand = s;
    }
    const Vector3& uv = source.values[static_cast<size_t>(s)];
    // A one-point strand has no length to run along: it stays at its root.
    const float w = t.pointCount > 1 ? static_cast<float>(vertex - t.firstVertexIndex) / static_cast<float>(t.pointCount - 1) : 0.0f;
    // The third coordinate runs from 0 at the root to 1 at the tip. Vertex 12 of a 5-point strand
    // that starts at vertex 10 gets 2 / 4 = 0.5.
    out = Vector3(uv.x(), uv.y(), w);
    return true;
}

// Gives the values of GetChannel0TextureCoordinate for a run of vertices, but finds their strands
// in one go. Vertices without a value get zeros, as there is no result to report them.
void Hair::GetChannel0TextureCoordinates(int32_t first, int32_t count, Vector3* out) const
{
    if (count <= 0 || out == nullptr)
        return;
    std::fill_n(out, count, Vector3(0.0f));
    const bool fromMesh = !textureCoordinates_ || textureCoordinates_->empty();
    const TextureChannel* source = fromMesh ? nullptr : &textureCoordinates_->front();
    // Only coordinates kept per strand, or read from the mesh, look up each vertex's strand.
    if (first < 0 || (!fromMesh && (source->values.empty() || source->dataType != StrandDataType::PerStrand))) {
        // Coordinates kept per vertex need no strand lookup, so the single-vertex method serves
        // them, as it does a negative start.
        for (int32_t i = 0; i < count; ++i)
            out[i] = GetChannel0TextureCoordinate(first + i);
        return;
    }
    std::vector<int32_t> owners(static_cast<size_t>(count));
    FindStrandsOfVertices(first, count, owners.data());
    const int32_t vertexCount = GetVertexCount();
    int32_t strand = -2;
    StrandTopology t;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t vertex = first + i;
        // Vertex numbers rise from here on, so the rest lies past the end too and keeps the zeros
        // set above.
        if (vertex >= vertexCount)
            break;
        if (fromMesh)
            out[i] = MeshTextureCoordinateOf(vertex, owners[static_cast<size_t>(i)], 0, StrandDataType::PerVertex);
        else
            StrandCoordinateAtVertex(*source, vertex, owners[static_cast<size_t>(i)], strand, t, out[i]);
    }
}

// A write decides the type of the whole channel, not just of the range written. A missing channel
// trips the check, while a bad range returns false.
bool Hair::SetTextureCoordinates(int32_t channel, int32_t first, int32_t count, const Vector3* coordinates,
                                 StrandDataType type)
{
    TAVRIN_CHECK_RANGE(textureCoordinates_ && channel >= 0 && channel < static_cast<int32_t>(textureCoordinates_->size()));
    const int32_t elements = type == StrandDataType::PerVertex ? GetVertexCount() : GetStrandCount();
    if (!InRange(first, count, elements) || (count > 0 && coordinates == nullptr))
        return false;
    TextureChannel& target = (*textureCoordinates_)[static_cast<size_t>(channel)];
    // Sized for the whole hair, so elements outside the written range hold a value too; those
    // added by the resize are zero.
    target.values.resize(static_cast<size_t>(elements), Vector3(0.0f));
    target.dataType = type;
    std::copy_n(coordinates, count, target.values.begin() + first);
    return true;
}

Vector3 Hair::MeshTextureCoordinate(int32_t element, int32_t channel, StrandDataType type) const
{
    // For strand data the element is itself the strand; for vertex data its owner has to be found
    // first.
    return MeshTextureCoordinateOf(element, type == StrandDataType::PerVertex ? FindStrandOfVertex(element) : element, channel, type);
}

// Takes the owner from the caller, so that a run of vertices can be looked up together beforehand.
// The third coordinate is 0 for strand data and the position along the strand for vertex data.
Vector3 Hair::MeshTextureCoordinateOf(int32_t element, int32_t strand, int32_t channel, StrandDataType type) const
{
    float w = 0.0f;
    if (type == StrandDataType::PerVertex) {
        StrandTopology t;
        if (strand < 0 || !ReadTopology(strand, t))
            return Vector3(0.0f);
        w = t.pointCount > 1 ? static_cast<float>(element - t.firstVertexIndex) / static_cast<float>(t.pointCount - 1)
                             : 0.0f;
    }
    const TriangleMeshAccessHandle& mesh = GetDistributionMesh();
    MeshSurfacePosition position;
    // Map channel 0 is the vertex colour: texture channel c is the mesh's map channel c + 1.
    const int32_t mapChannel = channel + 1;
    // Without a usable face or map channel the first two coordinates are 0, but the position along
    // the strand is still returned, as it does not depend on the mesh.
    if (!mesh || !HasSurfaceDependency() || !GetSurfaceDependencies(strand, 1, &position) || position.faceIndex < 0 ||
        position.faceIndex >= Plugins::GetFaceCount(mesh) || !Plugins::HasTextureChannel(mesh, mapChannel))
        return Vector3(0.0f, 0.0f, w);
    // The three corners are blended by their barycentric weights. Corner values 0, 1 and 0 in u
    // with weights 0.2, 0.5 and 0.3 give u = 0.5.
    Vector3 uv(0.0f);
    for (int32_t corner = 0; corner < 3; ++corner)
        uv += Plugins::GetTextureCoordinate(
                  mesh, mapChannel, Plugins::GetFaceTextureCoordinateIndex(mesh, mapChannel, position.faceIndex, corner)) *
              position.barycentricCoordinate[corner];
    return Vector3(uv.x(), uv.y(), w);
}

Vector3 Hair::GetChannel0TextureCoordinate(int32_t vertexIndex) const
{
    Vector3 value(0.0f);
    GetTextureCoordinates(0, vertexIndex, 1, &value, StrandDataType::PerVertex);
    return value;
}

// ---- data channels ----

int32_t Hair::GetStrandChannelCount(StrandDataType type) const
{
    // The descriptions decide the number of channels; SetStrandChannelCount sizes the data to
    // match them.
    const ChannelSet& set = Channels(type);
    return set.descriptions ? static_cast<int32_t>(set.descriptions->size()) : 0;
}

bool Hair::GetStrandChannelNames(StrandDataType type, int32_t firstChannel, int32_t count, StrandChannelName* out) const
{
    if (count == 0)
        return true;
    const ChannelSet& set = Channels(type);
    if (!TAVRIN_CHECK(set.descriptions != nullptr, "channelDescriptions != nullptr"))
        return false;
    if (!TAVRIN_CHECK(InRange(firstChannel, count, set.descriptions->size()),
                      "channelIndex < int( channelDescriptions->size() )") ||
        out == nullptr)
        return false;
    // Names are fixed-size arrays and are copied at full length, whatever the length of the text
    // in them.
    for (int32_t i = 0; i < count; ++i)
        std::copy_n((*set.descriptions)[static_cast<size_t>(firstChannel + i)].name, StrandChannelName::MaximumNameLength,
                    out[i].name);
    return true;
}

bool Hair::SetStrandChannelNames(StrandDataType type, int32_t firstChannel, int32_t count,
                                 const StrandChannelName* names)
{
    if (count == 0)
        return true;
    ChannelSet& set = Channels(type);
    if (!TAVRIN_CHECK(set.descriptions != nullptr, "channelDescriptions != nullptr"))
        return false;
    if (!InRange(firstChannel, count, set.descriptions->size()) || names == nullptr)
        return false;
    for (int32_t i = 0; i < count; ++i)
        std::copy_n(names[i].name, StrandChannelName::MaximumNameLength,
                    (*set.descriptions)[static_cast<size_t>(firstChannel + i)].name);
    return true;
}

bool Hair::GetStrandChannelData(StrandDataType type, int32_t channel, int32_t first, int32_t count, float* out) const
{
    if (count == 0)
        return true;
    const ChannelSet& set = Channels(type);
    if (!TAVRIN_CHECK(set.data != nullptr, "channelData != nullptr"))
        return false;
    const int32_t elements = ElementCount(type);
    // The element range is checked against one channel, because a range running past its end would
    // continue into the next channel's values.
    if (channel < 0 || !InRange(first, count, elements))
        return false;
    // Channels lie one after another in a single array. With 100 elements, element 5 of channel 2
    // is at 2 * 100 + 5 = 205. The product is formed in 64 bits so that large hairs do not
    // overflow it.
    return CopyOut(set.data, static_cast<int64_t>(channel) * elements + first, count, out);
}

bool Hair::SetStrandChannelData(StrandDataType type, int32_t channel, int32_t first, int32_t count, const float* values)
{
    if (count == 0)
        return true;
    ChannelSet& set = Channels(type);
    if (!TAVRIN_CHECK(set.data != nullptr, "channelData != nullptr"))
        return false;
    const int32_t elements = ElementCount(type);
    if (channel < 0 || !InRange(first, count, elements))
        return false;
    return CopyIn(set.data, static_cast<int64_t>(channel) * elements + first, count, values);
}

void Hair::SetStrandChannelCount(StrandDataType type, int32_t count)
{
    count = std::max(count, 0);
    ChannelSet& set = Channels(type);
    if (!set.descriptions)
        set.descriptions = std::make_shared<std::vector<ChannelDescription>>();
    if (!set.data)
        set.data = std::make_shared<std::vector<float>>();
    ChannelDescription unnamed;
    std::copy_n(L"Unnamed", 7, unnamed.name);
    // Only added channels get the default name; those that remain keep theirs.
    set.descriptions->resize(static_cast<size_t>(count), unnamed);
    // As channels lie end to end, a change of count at the same number of elements keeps the
    // values of the remaining channels, and added channels start at 0.
    set.data->resize(static_cast<size_t>(count) * static_cast<size_t>(ElementCount(type)), 0.0f);
}

// ---- selected, hidden and frozen ids ----

bool Hair::GetIds(const Array<int32_t>& ids, int32_t first, int32_t count, int32_t* out)
{
    // An empty list has nothing to give, even to an empty request.
    if (!ids || ids->empty())
        return false;
    return CopyOut(ids, first, count, out);
}

// Replaces the list as a whole. The ids are not compared with the strand ids the hair has, so the
// caller answers for their meaning.
bool Hair::SetIds(Array<int32_t>& ids, const int32_t* values, int32_t count)
{
    if (count < 0 || (count > 0 && values == nullptr))
        return false;
    if (!ids) {
        // Setting an empty list where there is none allocates nothing; GetIds treats a missing
        // list and an empty one alike.
        if (count == 0)
            return true;
        ids = std::make_shared<std::vector<int32_t>>();
    }
    ids->assign(values, values + count);
    return true;
}

bool Hair::GetSelectedStrandIds(int32_t first, int32_t count, int32_t* out) const { return GetIds(selectedIds_, first, count, out); }
bool Hair::SetSelectedStrandIds(const int32_t* ids, int32_t count) { return SetIds(selectedIds_, ids, count); }
bool Hair::GetHiddenStrandIds(int32_t first, int32_t count, int32_t* out) const { return GetIds(hiddenIds_, first, count, out); }
bool Hair::SetHiddenStrandIds(const int32_t* ids, int32_t count) { return SetIds(hiddenIds_, ids, count); }
bool Hair::GetFrozenStrandIds(int32_t first, int32_t count, int32_t* out) const { return GetIds(frozenIds_, first, count, out); }
bool Hair::SetFrozenStrandIds(const int32_t* ids, int32_t count) { return SetIds(frozenIds_, ids, count); }

// ---- groups ----

void Hair::SetUsesStrandGroups(bool use)
{
    SetHasStrandGroupsFlag(use);
    if (!use) {
        strandGroups_.reset();
        return;
    }
    if (!strandGroups_)
        strandGroups_ = std::make_shared<std::vector<int32_t>>();
    // Strands that had a group keep it, and strands added since start in group 0.
    strandGroups_->resize(static_cast<size_t>(GetStrandCount()), 0);
}

bool Hair::GetStrandGroups(int32_t first, int32_t count, int32_t* out) const
{
    // A hair without groups reports group 0 for its strands, while SetStrandGroups refuses to
    // write until groups are in use.
    if (!HasStrandGroups() || !strandGroups_) {
        if (!InRange(first, count, GetStrandCount()) || (count > 0 && out == nullptr))
            return false;
        std::fill_n(out, count, 0);
        return true;
    }
    return CopyOut(strandGroups_, first, count, out);
}

bool Hair::SetStrandGroups(int32_t first, int32_t count, const int32_t* groups)
{
    if (!TAVRIN_CHECK(HasStrandGroups()))
        return false;
    return CopyIn(strandGroups_, first, count, groups);
}

// ---- hashes, roots, normals ----

uint64_t Hair::GetTopologyHash() const
{
    // Built from the strand ids, if in use, and the strand layout. Vertex positions do not enter,
    // so moving points leaves the hash unchanged.
    uint64_t h = 0;
    if (HasStrandIds() && strandIds_)
        for (uint32_t id : *strandIds_)
            h = Tavrin::Kavrilon::CombineHash(h, Tavrin::Kavrilon::HashStrandIdFnv1a(id));
    if (UsesStrandTopology()) {
        // Adds up the end of each strand: {0, 4} and {4, 4} give 4 + 8 = 12. As a plain sum it
        // does not depend on the order of the records, and unsigned arithmetic lets it wrap
        // without undefined behaviour.
        uint64_t sum = 0;
        if (topology_)
            for (const StrandTopology& t : *topology_)
                sum += static_cast<uint64_t>(static_cast<int64_t>(t.firstVertexIndex) + t.pointCount);
        return h + sum;
    }
    // Uniform strands contribute their point count alone, not the number of strands.
    return h + static_cast<uint64_t>(static_cast<int64_t>(GetGlobalStrandPointCount()));
}

// Roots are given in object space, whatever space the vertices are stored in. A strand without
// points has no root, so the call fails there, and the roots before it are already written.
bool Hair::GetRootPositions(int32_t first, int32_t count, Vector3* out) const
{
    if (!InRange(first, count, GetStrandCount()) || (count > 0 && out == nullptr))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        StrandTopology t;
        if (!ReadTopology(first + i, t) || t.pointCount < 1 ||
            !GetStrandPoints(first + i, 0, 1, out + i, CoordinateSpace::Object))
            return false;
    }
    return true;
}

// ---- allocation ----

void Hair::AllocateStrandData()
{
    // Only arrays whose flag is on and that do not exist yet are created, so repeated calls keep
    // existing data.
    if (UsesStrandTopology() && !topology_)
        topology_ = std::make_shared<std::vector<StrandTopology>>();
    if (HasSurfaceDependency() && !surfaceDependencies_)
        surfaceDependencies_ = std::make_shared<std::vector<MeshSurfacePosition>>();
    if (HasGuideDependency() && !guideDepImpl_) {
        guideDepImpl_ = std::make_shared<GuideDependencyStorage>();
        // Guide lists come last because their size is the strand count, which may itself be read
        // from the two arrays created above.
        ResizeGuideDependencies(GetStrandCount());
    }
}

void Hair::AllocateVertexData()
{
    if (!vertices_)
        vertices_ = std::make_shared<std::vector<Vector3>>();
    if (UsesVertexStrandTable() && !vertexToRootIndexTable_)
        vertexToRootIndexTable_ = std::make_shared<std::vector<int32_t>>();
    // A new space starts as Strand, whereas a missing one reads as Object, so the base has to be
    // told of the change at once.
    if (!coordinateSpace_) {
        coordinateSpace_ = std::make_shared<CoordinateSpace>(CoordinateSpace::Strand);
        SyncSpaceToBase();
    }
}

// The flags stay as they are, so a hair that uses a topology table counts 0 strands afterwards,
// until the table is allocated and filled again.
void Hair::FreeStrandData()
{
    topology_.reset();
    surfaceDependencies_.reset();
    // The lock is needed for the guide lists alone, the one part of the strand data whose readers
    // take it.
    std::lock_guard<std::mutex> lock(guideDependencyMutex_);
    guideDepImpl_.reset();
}

void Hair::FreeVertexData()
{
    coordinateSpace_.reset();
    vertices_.reset();
    vertexToRootIndexTable_.reset();
    SetVertexStrandTableValid(false);
    // Comes after the reset because it reads the space back: with none stored, the base is set to
    // Object.
    SyncSpaceToBase();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

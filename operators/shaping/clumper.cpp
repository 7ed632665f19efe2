/*
 * Keeps the operator's clump state and moves it between working vectors and the flat parameter
 * arrays in which it is stored. Loading goes clumps first, then roots, whose clump indices are
 * checked against the clump count, then the per-clump overrides and their curves; storing writes
 * the same layout back. The stored roots may be handed to a host and fetched again through a
 * loader, so code that needs them calls EnsureRoots first. A pass's strand assignment can likewise
 * be packed into fewer bytes with Narrow and has to be unpacked with Widen before it is read. The
 * ClumpDetail helpers at the end turn strand roots into surface records and those records into
 * points, frames or texture coordinates.
 */
#include "operators/shaping/clumper.h"

#include <algorithm>
#include <cmath>

#include "core/definitions/operatordefinitions.h"
#include "hair/hairbase.h"
#include "hair/hairhelpers.h"
#include "hair/strandvertexframes.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::GuideDependency;
using CoordinateSpace = IHair::CoordinateSpace;

bool SharesGuide(const GuideTriple& a, const GuideTriple& b)
{
    for (int32_t x : a) {
        // -1 marks an empty slot, so it must not count as a match: {3, -1, -1} and {5, -1, -1}
        // share nothing.
        if (x == -1)
            continue;
        for (int32_t y : b)
            if (x == y)
                return true;
    }
    return false;
}

bool RegionValuesMatch(const Vector3& a, const Vector3& b, float threshold)
{
    static const float squareRootOfThree = std::sqrt(3.0f);
    // The limit is the length of a difference that reaches the threshold on all three axes. A
    // threshold of 0.1 gives a squared limit of 0.03, so a single axis may differ by about 0.17
    // when the other two agree.
    const float limit = threshold * squareRootOfThree;
    return (a - b).LengthSquared() <= limit * limit;
}

const Core::OperatorDefinition& Clumper::GetOperatorDefinition() { return GetClumpOperatorDefinition(); }

// The definition comes from a static method, so it can be fetched before the base it is passed to
// exists.
Clumper::Clumper() : Core::ParameterContainer(GetOperatorDefinition()) {}

Clumper::~Clumper() = default;

std::vector<int32_t> Clumper::GetIntArray(int32_t id) const
{
    std::vector<int32_t> values;
    GetValue(id, values);
    return values;
}

// A change is judged by the number of patterns and the strand count of each, not by their points
// or identity. The pattern pointers must not be null, as each one is asked for its strand count.
void Clumper::SetClumpPatterns(Span<IHair* const> patterns, bool& changed)
{
    changed = patterns.size() != clumpPatterns_.size();
    if (!changed) {
        const int32_t common = std::min(patterns.size(), static_cast<int32_t>(clumpPatternStrandCounts_.size()));
        for (int32_t i = 0; i < common && !changed; ++i)
            changed = patterns[i]->GetStrandCount() != clumpPatternStrandCounts_[static_cast<size_t>(i)];
    }
    clumpPatterns_ = patterns;
    if (changed)
        InvalidateClumpStrandData();
    // The counts are recorded again on each call, changed or not, because the next call compares
    // against them.
    clumpPatternStrandCounts_.clear();
    for (int32_t i = 0; i < patterns.size(); ++i)
        clumpPatternStrandCounts_.push_back(patterns[i]->GetStrandCount());
}

namespace {
// Curves of the overrides: counts per override, then the knots of all overrides in one run.
void LoadCurvesFromParameters(Clumper& clumper, const std::vector<int32_t>& clumpIndices, int32_t countsId,
                              int32_t positionsId, int32_t valuesId, int32_t interpolationsId)
{
    std::vector<int32_t> counts, interpolations;
    std::vector<float> positions, values;
    clumper.GetValue(countsId, counts);
    clumper.GetValue(positionsId, positions);
    clumper.GetValue(valuesId, values);
    clumper.GetValue(interpolationsId, interpolations);
    // The shortest of the three arrays sets the limit, so one running index is valid in all of
    // them.
    const size_t available = std::min({positions.size(), values.size(), interpolations.size()});
    size_t next = 0;
    const size_t entries = std::min(clumpIndices.size(), counts.size());
    for (size_t k = 0; k < entries; ++k) {
        // The running index never passes the available count, so the unsigned subtraction below
        // cannot wrap. With 5 knots available and 3 used, a count of 2 is accepted and a count of
        // 3 ends the loading.
        const int32_t n = counts[k];
        // Stored arrays come from scenes and templates: a record that runs past them is dropped
        // instead of reading beyond their ends.
        if (n < 0 || static_cast<size_t>(n) > available - next) {
            TAVRIN_LOG_WARNING("Clump curve data of clump {} is incomplete and was ignored", clumpIndices[k]);
            // The records after this one are given up as well, since their start depends on this
            // record's length.
            break;
        }
        std::vector<CurveDiagramKnot> knots(static_cast<size_t>(n));
        // The third field is the knot's place within its own curve. It is rebuilt here because the
        // stored arrays do not carry it.
        for (int32_t j = 0; j < n; ++j, ++next)
            knots[static_cast<size_t>(j)] = {positions[next], values[next], j, interpolations[next]};
        // An override that does not exist yet is created here with the operator's own amount,
        // twist and pattern list.
        Clumper::PerClumpParameters* entry = clumper.GetPerClumpParameters(clumpIndices[k], true);
        Clumper::GetKnotsVector(countsId, *entry) = std::move(knots);
    }
}

// Walks the map in key order, the order in which StoreClumpsToParameters writes the clump indices,
// so the k-th count belongs to the k-th stored clump.
void StoreCurvesToParameters(Clumper& clumper, const std::map<uint64_t, Clumper::PerClumpParameters>& entries,
                             int32_t countsId, int32_t positionsId, int32_t valuesId, int32_t interpolationsId)
{
    std::vector<int32_t> counts, interpolations;
    std::vector<float> positions, values;
    for (const auto& [key, constEntry] : entries) {
        // GetKnotsVector takes a mutable entry because the loader assigns through it; here the
        // entry is only read.
        auto& entry = const_cast<Clumper::PerClumpParameters&>(constEntry);
        const std::vector<CurveDiagramKnot>& knots = Clumper::GetKnotsVector(countsId, entry);
        // An entry without knots still writes a count of 0, or the counts after it would shift to
        // the wrong clumps.
        counts.push_back(static_cast<int32_t>(knots.size()));
        for (const CurveDiagramKnot& knot : knots) {
            positions.push_back(knot.position);
            values.push_back(knot.value);
            interpolations.push_back(knot.interpolation);
        }
    }
    clumper.SetValue(countsId, Span<const int32_t>(counts));
    clumper.SetValue(positionsId, Span<const float>(positions));
    clumper.SetValue(valuesId, Span<const float>(values));
    clumper.SetValue(interpolationsId, Span<const int32_t>(interpolations));
}
}  // namespace

namespace {

// -1 and up as 0 and up; wraps, so every index comes back.
uint32_t Shifted(int32_t index) { return static_cast<uint32_t>(index) + 1u; }

// The limits are inclusive: 255 fits one byte, 256 needs two, and 65536 goes straight to four, as
// there is no three-byte form.
uint8_t BytesFor(uint32_t largest) { return largest <= 0xFFu ? 1 : largest <= 0xFFFFu ? 2 : 4; }

// Writes the lowest byte first, whatever the machine's byte order: 300 in two bytes becomes 0x2C,
// 0x01.
void PutNarrow(uint8_t* out, uint8_t bytes, uint32_t value)
{
    for (uint8_t b = 0; b < bytes; ++b)
        out[b] = static_cast<uint8_t>(value >> (8 * b));
}

// Reverses PutNarrow and Shifted together. A stored 0 wraps to 0xFFFFFFFF on the subtraction and
// so comes back as -1.
int32_t GetNarrow(const uint8_t* in, uint8_t bytes)
{
    uint32_t value = 0;
    for (uint8_t b = 0; b < bytes; ++b)
        value |= static_cast<uint32_t>(in[b]) << (8 * b);
    return static_cast<int32_t>(value - 1u);
}

}  // namespace

// Finds the largest shifted index of each kind, then packs both kinds at their own width. With
// clump indices up to 299 and all stem indices -1, the largest values are 300 and 0, so a strand
// takes 2 + 1 bytes instead of 8.
void TargetHairContext::Narrow()
{
    // This also covers a second Narrow in a row: the wide vector is empty by then, and going on
    // would replace the packed data with nothing.
    if (targetHairClumpIndices_.empty())
        return;
    uint32_t clumps = 0, stems = 0;
    for (const TargetHairClumpIndex& entry : targetHairClumpIndices_) {
        clumps = std::max(clumps, Shifted(entry.clumpIndex));
        stems = std::max(stems, Shifted(entry.stemIndex));
    }
    NarrowAssignment narrow;
    narrow.count = targetHairClumpIndices_.size();
    narrow.clumpBytes = BytesFor(clumps);
    narrow.stemBytes = BytesFor(stems);
    narrow.bytes.resize(narrow.count * (narrow.clumpBytes + narrow.stemBytes));
    // The stem block starts after the clump indices of all strands; Widen computes the same
    // offset.
    uint8_t* stemsOut = narrow.bytes.data() + narrow.count * narrow.clumpBytes;
    for (size_t i = 0; i < narrow.count; ++i) {
        PutNarrow(narrow.bytes.data() + i * narrow.clumpBytes, narrow.clumpBytes, Shifted(targetHairClumpIndices_[i].clumpIndex));
        PutNarrow(stemsOut + i * narrow.stemBytes, narrow.stemBytes, Shifted(targetHairClumpIndices_[i].stemIndex));
    }
    narrowAssignment_ = std::move(narrow);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<TargetHairClumpIndex>().swap(targetHairClumpIndices_);
}

// Restores the wide vector that the pass works on, which stays empty while the assignment is
// narrowed.
void TargetHairContext::Widen()
{
    const NarrowAssignment& narrow = narrowAssignment_;
    // With nothing packed, the wide vector is left as it is, so calling this without an earlier
    // Narrow does no harm to an existing assignment.
    if (narrow.count == 0)
        return;
    targetHairClumpIndices_.resize(narrow.count);
    const uint8_t* stems = narrow.bytes.data() + narrow.count * narrow.clumpBytes;
    for (size_t i = 0; i < narrow.count; ++i)
        targetHairClumpIndices_[i] = {GetNarrow(narrow.bytes.data() + i * narrow.clumpBytes, narrow.clumpBytes),
                                      GetNarrow(stems + i * narrow.stemBytes, narrow.stemBytes)};
    // This has to come last, because the reference and the stem pointer above both look into the
    // member being reset.
    narrowAssignment_ = NarrowAssignment();
}

// Replaces the clumps, roots and overrides with what the parameter arrays hold, then empties those
// arrays. A second call without refilling them therefore leaves the operator with no clumps.
void Clumper::LoadClumpsFromParameters()
{
    std::vector<Vector3> clumpBarycentric;
    std::vector<int32_t> clumpFaces, perClumpIndices, perClumpPatterns;
    std::vector<float> amounts, twists;
    GetValue(ClumpBarycentricCoordinates, clumpBarycentric);
    GetValue(ClumpFaceIndices, clumpFaces);
    GetValue(PerClumpIndices, perClumpIndices);
    GetValue(PerClumpAmounts, amounts);
    GetValue(PerClumpTwists, twists);
    GetValue(PerClumpPatternIndices, perClumpPatterns);

    clumpRootPositions_.clear();
    const size_t clumpCount = std::min(clumpBarycentric.size(), clumpFaces.size());
    for (size_t i = 0; i < clumpCount; ++i)
        clumpRootPositions_.push_back({clumpFaces[i], clumpBarycentric[i]});

    // Needs the clump positions above to be complete, because root clump indices are checked
    // against GetClumpCount.
    LoadRootsFromParameters();

    perClumpParameters_.clear();
    // The pattern array holds, for each override, a count followed by that many indices. For three
    // overrides, {2, 5, 7, 0, 1, 4} reads as the lists {5, 7}, {} and {4}, with this position
    // moving through 0, 3 and 4.
    size_t patternPosition = 0;
    const size_t overrideCount = std::min({perClumpIndices.size(), amounts.size(), twists.size()});
    for (size_t k = 0; k < overrideCount; ++k) {
        if (patternPosition >= perClumpPatterns.size())
            break;
        const int32_t n = perClumpPatterns[patternPosition];
        if (n < 0 || static_cast<size_t>(n) > perClumpPatterns.size() - patternPosition - 1) {
            TAVRIN_LOG_WARNING("Clump pattern data of clump {} is incomplete and was ignored", perClumpIndices[k]);
            // The start of the next list is unknown once a count is bad, so the remaining
            // overrides are not read from here either.
            break;
        }
        // Has to be asked before the next call, which creates the entry. A clump index listed
        // twice keeps the later amount and twist and has its two pattern lists joined.
        const bool existed = FindPerClumpParameters(perClumpIndices[k]) != nullptr;
        PerClumpParameters* entry = GetPerClumpParameters(perClumpIndices[k], true);
        entry->amount = amounts[k];
        entry->twist = twists[k];
        // A stored list is the clump's whole list; a fresh entry must not keep the global one too,
        // or every store and load would grow it.
        if (!existed)
            entry->patternIndices.clear();
        entry->patternIndices.insert(entry->patternIndices.end(),
                                     perClumpPatterns.begin() + static_cast<std::ptrdiff_t>(patternPosition + 1),
                                     perClumpPatterns.begin() + static_cast<std::ptrdiff_t>(patternPosition + 1 + n));
        patternPosition += 1 + static_cast<size_t>(n);
    }

    // The index list is passed whole, even if the loop above stopped early, because the curve
    // counts are matched to it by position.
    LoadCurvesFromParameters(*this, perClumpIndices, ClumpAmountCurvesKnotCounts, ClumpValueCurvesPositions,
                             ClumpValueCurvesValues, ClumpValueCurvesInterpolations);
    LoadCurvesFromParameters(*this, perClumpIndices, ClumpTwistCurvesKnotCounts, ClumpTwistCurvesPositions,
                             ClumpTwistCurvesValues, ClumpTwistCurvesInterpolations);
    ClearStoredClumps();
}

void Clumper::LoadRootsFromParameters()
{
    std::vector<Vector3> rootBarycentric;
    std::vector<int32_t> rootFaces, rootClumps;
    GetValue(RootBarycentricCoordinates, rootBarycentric);
    GetValue(RootFaceIndices, rootFaces);
    GetValue(RootClosestClumpIndices, rootClumps);
    // The parameter tables are emptied as soon as they are copied out, before the working vectors
    // are built, so fewer copies exist at once.
    SetValue(RootBarycentricCoordinates, Span<const Vector3>());
    for (int32_t id : {RootFaceIndices, RootClosestClumpIndices})
        SetValue(id, Span<const int32_t>());
    // Roots read from the tables replace any released ones, so the old loader must not be called
    // later.
    releasedRootCount_ = 0;
    loadRoots_ = nullptr;

    const int32_t clumpCount = GetClumpCount();
    // A root needs an entry in all three tables; surplus entries in a longer one are ignored.
    const size_t rootCount = std::min({rootBarycentric.size(), rootFaces.size(), rootClumps.size()});
    rootPositions_.clear();
    rootClosestClumpIndices_.clear();
    rootPositions_.reserve(rootCount);
    rootClosestClumpIndices_.reserve(rootCount);
    int32_t badIndices = 0;
    for (size_t i = 0; i < rootCount; ++i) {
        rootPositions_.push_back({rootFaces[i], rootBarycentric[i]});
        int32_t clump = rootClumps[i];
        // Clump indices later index the per-clump tables; one that names no clump leaves its root
        // unclumped.
        if (clump < -1 || clump >= clumpCount) {
            // With 4 clumps, -1 to 3 are kept as they are, while 4 or -2 becomes -1. The root
            // itself stays in the list, so positions and clump indices remain parallel.
            clump = -1;
            ++badIndices;
        }
        rootClosestClumpIndices_.push_back(clump);
    }
    if (badIndices > 0)
        TAVRIN_LOG_WARNING("{} stored clump roots named no clump and were left unclumped", badIndices);
}

void Clumper::ReleaseRoots(std::function<void(Clumper&)> load)
{
    // Without a loader the roots could not be brought back, so they are kept. Roots that are
    // already released leave an empty vector, so a repeated call keeps the first loader and count.
    if (rootPositions_.empty() || !load)
        return;
    // The count has to be read before the vectors are freed. A value above zero is what
    // RootsReleased tests, and EnsureRoots compares it with what returns.
    releasedRootCount_ = rootPositions_.size();
    loadRoots_ = std::move(load);
    std::vector<MeshSurfacePosition>().swap(rootPositions_);
    std::vector<int32_t>().swap(rootClosestClumpIndices_);
}

void Clumper::EnsureRoots()
{
    if (!RootsReleased())
        return;
    const size_t released = releasedRootCount_;
    const std::function<void(Clumper&)> load = std::move(loadRoots_);
    // The released state ends before the loader runs, so a loader that reaches EnsureRoots again
    // returns at once instead of recursing. The loader was moved to a local so that it outlives
    // this reset.
    releasedRootCount_ = 0;
    loadRoots_ = nullptr;
    load(*this);
    // The loader fills just the parameter tables; this step checks them, moves them into the
    // working vectors and empties them again.
    LoadRootsFromParameters();
    // A different number of roots is reported but accepted, and the operator goes on with those
    // that came back.
    if (rootPositions_.size() != released)
        TAVRIN_LOG_WARNING("{} stored clump roots came back where {} were let go", rootPositions_.size(), released);
}

// The knot tables of the amount and twist curves are not emptied. They have no effect on a later
// load while the clump index list is empty, since no curve is read without an index to pair it
// with.
void Clumper::ClearStoredClumps()
{
    for (int32_t id : {ClumpBarycentricCoordinates, RootBarycentricCoordinates})
        SetValue(id, Span<const Vector3>());
    for (int32_t id : {ClumpFaceIndices, RootFaceIndices, RootClosestClumpIndices, PerClumpIndices, PerClumpPatternIndices})
        SetValue(id, Span<const int32_t>());
    for (int32_t id : {PerClumpAmounts, PerClumpTwists})
        SetValue(id, Span<const float>());
}

void Clumper::StoreClumpsToParameters(const std::function<void(int32_t)>& rootTableStored,
                                      std::function<void(Clumper&)> loadRoots)
{
    // Released roots must be back before anything is written: their loader uses the same root
    // tables, and storing without them would write empty ones.
    EnsureRoots();
    std::vector<Vector3> barycentric;
    std::vector<int32_t> faces;
    for (const MeshSurfacePosition& position : clumpRootPositions_) {
        barycentric.push_back(position.barycentricCoordinate);
        faces.push_back(position.faceIndex);
    }
    SetValue(ClumpBarycentricCoordinates, Span<const Vector3>(barycentric));
    SetValue(ClumpFaceIndices, Span<const int32_t>(faces));
    // The stored roots' tables, made in place; with a loader the roots themselves go before the
    // tables are handed on, and come back from where the tables went when next needed.
    barycentric.clear();
    barycentric.reserve(rootPositions_.size());
    for (const MeshSurfacePosition& position : rootPositions_)
        barycentric.push_back(position.barycentricCoordinate);
    TakeValue(RootBarycentricCoordinates, std::move(barycentric));
    faces.clear();
    faces.reserve(rootPositions_.size());
    for (const MeshSurfacePosition& position : rootPositions_)
        faces.push_back(position.faceIndex);
    TakeValue(RootFaceIndices, std::move(faces));
    // Passed as a span, not moved like the two tables above, because the vector is still the
    // working copy when the roots are not released.
    SetValue(RootClosestClumpIndices, Span<const int32_t>(rootClosestClumpIndices_));
    if (loadRoots)
        ReleaseRoots(std::move(loadRoots));
    // Each table is emptied right after its callback, so memory falls step by step while the host
    // copies. Without a callback the tables stay in the parameters.
    if (rootTableStored)
        for (const int32_t id : kStoredRootTables) {
            rootTableStored(id);
            // The empty vector must have the element type of its table: vectors for the
            // barycentric coordinates, integers for the other two.
            if (id == RootBarycentricCoordinates)
                TakeValue(id, std::vector<Vector3>());
            else
                TakeValue(id, std::vector<int32_t>());
        }

    std::vector<int32_t> keys, patterns;
    std::vector<float> amounts, twists;
    // One walk in key order fills all the arrays, which keeps entry k of each on the same clump.
    for (const auto& [key, entry] : perClumpParameters_) {
        // The cast drops the sign extension made by GetPerClumpParameters, so a key built from -1
        // is stored as -1 again.
        keys.push_back(static_cast<int32_t>(key));
        amounts.push_back(entry.amount);
        twists.push_back(entry.twist);
        // The count goes in front of its indices, the layout LoadClumpsFromParameters reads; a
        // clump without patterns writes a single 0.
        patterns.push_back(static_cast<int32_t>(entry.patternIndices.size()));
        patterns.insert(patterns.end(), entry.patternIndices.begin(), entry.patternIndices.end());
    }
    SetValue(PerClumpIndices, Span<const int32_t>(keys));
    SetValue(PerClumpAmounts, Span<const float>(amounts));
    SetValue(PerClumpTwists, Span<const float>(twists));
    SetValue(PerClumpPatternIndices, Span<const int32_t>(patterns));
    StoreCurvesToParameters(*this, perClumpParameters_, ClumpAmountCurvesKnotCounts, ClumpValueCurvesPositions,
                            ClumpValueCurvesValues, ClumpValueCurvesInterpolations);
    StoreCurvesToParameters(*this, perClumpParameters_, ClumpTwistCurvesKnotCounts, ClumpTwistCurvesPositions,
                            ClumpTwistCurvesValues, ClumpTwistCurvesInterpolations);
}

// With create set, a missing override is made from the operator's current amount, twist and
// pattern list, with no curve knots. That is a snapshot: later changes to those parameters do not
// reach it. The pointer survives further insertions, as std::map does not move its elements, but
// not the replacement of the whole map.
Clumper::PerClumpParameters* Clumper::GetPerClumpParameters(int32_t clumpIndex, bool create)
{
    // Widening through a signed type makes -1 the largest key, and the lower 32 bits still give
    // the original index.
    const uint64_t key = static_cast<uint64_t>(static_cast<int64_t>(clumpIndex));
    auto found = perClumpParameters_.find(key);
    if (found != perClumpParameters_.end())
        return &found->second;
    if (!create)
        return nullptr;
    PerClumpParameters entry;
    entry.amount = GetFloat(Amount);
    entry.twist = GetFloat(Twist);
    GetValue(ClumpPatternIndices, entry.patternIndices);
    return &perClumpParameters_.emplace(key, std::move(entry)).first->second;
}

// Looks up the same sign-extended key without creating anything, so asking about a clump never
// turns it into an override.
const Clumper::PerClumpParameters* Clumper::FindPerClumpParameters(int32_t clumpIndex) const
{
    auto found = perClumpParameters_.find(static_cast<uint64_t>(static_cast<int64_t>(clumpIndex)));
    return found == perClumpParameters_.end() ? nullptr : &found->second;
}

// The reference points into the given entry, so assigning to it changes that override directly.
std::vector<CurveDiagramKnot>& Clumper::GetKnotsVector(int32_t parameterId, PerClumpParameters& entry)
{
    if (parameterId == ClumpAmountCurvesKnotCounts)
        return entry.amountCurveKnots;
    if (parameterId == ClumpTwistCurvesKnotCounts)
        return entry.twistCurveKnots;
    TAVRIN_FAIL("no knot vector for parameter {}", parameterId);
}

// The three belong together: the counts are offsets into the stem positions, so dropping one alone
// would leave the others pointing at stale data.
void Clumper::InvalidateClumpStrandData()
{
    roundClumpShapes_.clear();
    clumpStemSurfacePositions_.clear();
    clumpStemCounts_.clear();
}

// Released roots are forgotten along with their loader, so they cannot return after the deletion.
// The per-clump overrides are not touched and stay keyed by clump index.
void Clumper::DeleteAllClumps()
{
    clumpRootPositions_.clear();
    rootPositions_.clear();
    rootClosestClumpIndices_.clear();
    releasedRootCount_ = 0;
    loadRoots_ = nullptr;
    clumpRegionIds_.clear();
    InvalidateClumpStrandData();
}

void Clumper::SetClumpCenterGuideIds(const std::vector<int32_t>& ids)
{
    SetValue(ClumpCenterGuideIds, Span<const int32_t>(ids));
}

// The table holds running totals, so the total before a clump is where its stems start: with {3,
// 5, 9}, clump 0 starts at 0 and clump 2 at 5. After InvalidateClumpStrandData it is empty, and
// just clump 0 can be asked for until it is rebuilt.
int32_t Clumper::GetFirstClumpStemIndex(int32_t clumpIndex) const
{
    if (clumpIndex == 0)
        return 0;
    return Span<const int32_t>(clumpStemCounts_)[clumpIndex - 1];
}

// ---- helpers ----

namespace ClumpDetail {

bool GetRootPoint(const IHair& hair, int32_t strandIndex, Vector3& out)
{
    return hair.GetStrandPoints(strandIndex, 0, 1, &out, CoordinateSpace::Object);
}

// Appends one frame per strand point. A strand whose points cannot be read adds nothing, so a
// caller has to compare the size of the output before and after to notice.
void GetStrandObjectFrames(const IHair& hair, int32_t strandIndex, std::vector<Matrix34>& out)
{
    int32_t count = 0;
    if (!hair.GetStrandPointCounts(strandIndex, 1, &count) || count < 1)
        return;
    std::vector<Vector3> points(static_cast<size_t>(count));
    if (!hair.GetStrandPoints(strandIndex, 0, count, points.data(), CoordinateSpace::Object))
        return;
    Vector3 up(0.0f, 0.0f, 1.0f);
    bool fixedUp = false;
    if (const auto* base = dynamic_cast<const HairBase*>(&hair)) {
        // The reference direction lives in strand space; the frames are built in object space.
        const Matrix34 toObject = Tavrin::Kavrilon::GetStrandToObjectTransform(hair, strandIndex);
        up = Geometry::TransformVector(toObject, base->GetStrandSurfaceTangent(strandIndex));
        fixedUp = base->GetOption(1);
    }
    // The old size is an index rather than a pointer because the resize may move the storage.
    const size_t first = out.size();
    out.resize(first + static_cast<size_t>(count));
    Tavrin::Kavrilon::ComputeStrandVertexFrames(points.data(), count, out.data() + first, up, fixedUp);
}

// A mesh that is not open for access is treated like no mesh, so callers have one case to test.
TriangleMeshAccessHandle GetDistributionMesh(const IHair& hair)
{
    if (const auto* base = dynamic_cast<const HairBase*>(&hair))
        if (IsBeingEdited(base->GetDistributionMesh()))
            return base->GetDistributionMesh();
    return {};
}

// For a mesh of 12 faces, 0 to 11 pass. Negative indices fail, including
// DirectSurfacePositionFace, so records holding a plain point never reach a face lookup through
// this check.
bool IsFaceInsideMesh(const TriangleMeshAccessHandle& mesh, int32_t face)
{
    return IsBeingEdited(mesh) && face >= 0 && face < GetFaceCount(mesh);
}

Matrix34 GetSurfaceFrame(const IHair& hair, const MeshSurfacePosition& position)
{
    const auto* base = dynamic_cast<const HairBase*>(&hair);
    if (base == nullptr || !IsFaceInsideMesh(base->GetDistributionMesh(), position.faceIndex))
        return Matrix34::Identity();
    return base->GetStrandTransform(position.faceIndex, position.barycentricCoordinate);
}

bool IsChannelSet(const StrandChannel& channel) { return channel.type != Tavrin::Kavrilon::StrandChannelType_None; }

float GetChannelValue(const IHair& hair, const StrandChannel& channel, int32_t strandIndex, int32_t vertex)
{
    if (!IsChannelSet(channel))
        return 1.0f;
    const auto* base = dynamic_cast<const HairBase*>(&hair);
    // Preset to 1, and a failed read returns 1 explicitly, so a partly written value cannot get
    // out.
    float value = 1.0f;
    if (base == nullptr || !Tavrin::Kavrilon::GetStrandChannelValue(channel, *base, strandIndex, vertex, value))
        return 1.0f;
    return value;
}

// Weights inside a triangle are not negative, which leaves a third coordinate below -0.5 free as a
// marker; the margin keeps small rounding errors such as -0.001 on the surface. Infinite or NaN
// coordinates do not count as off the surface.
bool IsOffSurfaceDependency(const MeshSurfacePosition& position)
{
    const Vector3& b = position.barycentricCoordinate;
    return std::isfinite(b.x()) && std::isfinite(b.y()) && std::isfinite(b.z()) && b.z() < -0.5f;
}

int32_t GetRegionId(const MeshSurfacePosition& position)
{
    // Wraps instead of overflowing: large parent coordinates must not be undefined behaviour.
    const float second = position.barycentricCoordinate.y();
    // Clamped to the 32-bit range before the integer cast, which would be undefined for larger
    // values; infinite and NaN values become 0. A second coordinate of 3.7 on face 42 gives 3 x
    // 1,000,000 + 42 = 3000042.
    const double truncated = std::trunc(static_cast<double>(second));
    const int64_t whole = std::isfinite(truncated) ? static_cast<int64_t>(std::clamp(truncated, -2147483648.0, 2147483647.0)) : 0;
    const uint32_t id = static_cast<uint32_t>(whole) * 1000000u + static_cast<uint32_t>(position.faceIndex);
    return static_cast<int32_t>(id);
}

// Appends exactly one record per requested strand, in request order, so record k after the old end
// belongs to the k-th strand. Nothing is skipped, even when a root cannot be read.
void AppendStrandRootSurfacePositions(const IHair& hair, std::vector<MeshSurfacePosition>& out,
                                      const std::vector<int32_t>* strandIndices)
{
    const int32_t count = strandIndices ? static_cast<int32_t>(strandIndices->size()) : hair.GetStrandCount();
    const bool surface = hair.HasSurfaceDependency();
    out.reserve(out.size() + static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        const int32_t s = strandIndices ? (*strandIndices)[static_cast<size_t>(k)] : k;
        MeshSurfacePosition position;
        Vector3 root(0.0f);
        GetRootPoint(hair, s, root);
        if (surface && hair.GetSurfaceDependencies(s, 1, &position) && !IsOffSurfaceDependency(position)) {
            out.push_back(position);
            continue;
        }
        // Roots with no usable place on the surface are recorded as their object-space point,
        // marked by the special face index.
        out.push_back({DirectSurfacePositionFace, root});
    }
}

// On success the output has one point per record, in the same order. On failure it may hold the
// points found so far and must not be used.
bool ComputeSurfacePositions(Span<const MeshSurfacePosition> positions, const TriangleMeshAccessHandle& mesh,
                             std::vector<Vector3>& out)
{
    out.clear();
    out.reserve(positions.size());
    const bool meshValid = IsBeingEdited(mesh);
    const int32_t faceCount = meshValid ? GetFaceCount(mesh) : 0;
    for (const MeshSurfacePosition& position : positions) {
        // These records carry the point itself in the coordinate field, so they work even without
        // a mesh.
        if (position.faceIndex == DirectSurfacePositionFace || IsOffSurfaceDependency(position)) {
            out.push_back(position.barycentricCoordinate);
            continue;
        }
        // A record on the surface cannot be placed without the surface.
        if (!meshValid || GetVertexCount(mesh) == 0)
            return false;
        if (position.faceIndex >= 0 && position.faceIndex < faceCount) {
            const Vector3& b = position.barycentricCoordinate;
            const Vector3 v0 = GetVertex(mesh, GetFaceVertexIndex(mesh, position.faceIndex, 0));
            const Vector3 v1 = GetVertex(mesh, GetFaceVertexIndex(mesh, position.faceIndex, 1));
            const Vector3 v2 = GetVertex(mesh, GetFaceVertexIndex(mesh, position.faceIndex, 2));
            // The weights blend the three corners: (0.5, 0.5, 0) gives the middle of the edge
            // between the first two.
            out.push_back(v0 * b.x() + v1 * b.y() + v2 * b.z());
        } else {
            // A face index outside the mesh still gets a point, the first vertex, so that the
            // output stays parallel to the records. The vertex count check above makes sure that
            // vertex exists.
            out.push_back(GetVertex(mesh, 0));
        }
    }
    return true;
}

// All or nothing: one root without a valid face makes the whole call fail. The output is left
// alone if the mesh or channel is rejected, but may be partly filled if a root is.
bool GetTextureCoordinates(Span<const MeshSurfacePosition> positions, const TriangleMeshAccessHandle& mesh,
                           std::vector<Vector3>& out, int32_t channel)
{
    if (!IsBeingEdited(mesh)) {
        TAVRIN_LOG_WARNING("Cannot get texture coordinates because there is no distribution mesh available");
        return false;
    }
    if (channel < 0 || channel >= GetMapChannelCount(mesh) || !HasTextureChannel(mesh, channel))
        return false;
    out.clear();
    out.reserve(positions.size());
    const int32_t faceCount = GetFaceCount(mesh);
    for (const MeshSurfacePosition& position : positions) {
        // A root away from the surface has no texture coordinate to interpolate.
        if (position.faceIndex < 0 || position.faceIndex >= faceCount || IsOffSurfaceDependency(position))
            return false;
        out.push_back(Tavrin::Kavrilon::BarycentricInterpolateMapChannel(mesh, position.faceIndex,
                                                                         position.barycentricCoordinate, channel));
    }
    return true;
}

// A given list is copied as it is, without checking its range or removing duplicates; no list
// means 0 up to the strand count.
void GetStrandIndicesOrAll(const IHair& hair, const std::vector<int32_t>* strandIndices, std::vector<int32_t>& out)
{
    if (strandIndices != nullptr) {
        out = *strandIndices;
        return;
    }
    out.resize(static_cast<size_t>(std::max(0, hair.GetStrandCount())));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int32_t>(i);
}

void GetUnselectedStrandIndices(const IHair& hair, const std::vector<int32_t>& strandIndices, std::vector<int32_t>& out)
{
    const int32_t count = hair.GetStrandCount();
    // One flag per strand makes repeated entries harmless, and the range check drops foreign ones.
    // With 5 strands and a selection of {3, 1, 3, 9}, the result is 0, 2, 4, in ascending order.
    std::vector<char> selected(static_cast<size_t>(std::max(0, count)), 0);
    for (int32_t s : strandIndices)
        if (s >= 0 && s < count)
            selected[static_cast<size_t>(s)] = 1;
    out.clear();
    for (int32_t s = 0; s < count; ++s)
        if (!selected[static_cast<size_t>(s)])
            out.push_back(s);
}

}  // namespace ClumpDetail

}  // namespace Tavrin::Plugins::Kavrilon

/*
 * Grows hair between guide strands. GenRoots places roots on the distribution mesh and has
 * GenerateHairGuideDependencies store a weighted guide list with each; UpdateState then copies
 * roots and lists to the output, lays out its vertices and blends the guides' points into them on
 * the workers. SetInputs comes before both, and UpdateState relies on the lists already being in
 * the roots hair. The cache functions fill that hair from stored arrays instead of placing roots.
 * InterpolateHairFromGuides runs the sequence once with a generator and roots hair of its own.
 */
#include "operators/generators/hairfromguides.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <emmintrin.h>
#include <limits>
#include <memory>
#include <typeinfo>
#include <unordered_map>

#include "core/definitions/operatordefinitions.h"
#include "core/finiteparameters.h"
#include "geometry/native/pointcloudtree.h"
#include "geometry/native/polygonmesh.h"
#include "hair/hair.h"
#include "hair/hairbase.h"
#include "hair/hairbasepointdata.h"
#include "hair/hairhelpers.h"
#include "hair/parallelarrays.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/parallel.h"
#include "nativetools/random.h"
#include "nativetools/stringtools.h"
#include "nativetools/uninitialized.h"
#include "operators/generators/hairfromguidesgeometry.h"
#include "operators/generators/hairrootscache.h"
#include "operators/operatorguard.h"

namespace Tavrin::Plugins::Kavrilon {

using Tavrin::Kavrilon::StrandChannelType_MeshVertexColor;
using Tavrin::Kavrilon::StrandChannelType_None;
using Tavrin::Kavrilon::StrandChannelType_PerStrand;
using Tavrin::Kavrilon::StrandChannelType_PerVertex;
using StrandDataKind = IHair::StrandDataKind;
using StrandDataType = IHair::StrandDataType;
using CoordinateSpace = IHair::CoordinateSpace;

namespace {

// Coordinate given to guides whose third barycentric coordinate is negative, so that a nearest
// search prefers the other guides. Its square is about 1e14, far inside the float range, so
// distances to such a guide stay finite and comparable.
constexpr float FarAway = 9999999.0f;
// Roots per block of the circle pass: each block collects its lists in one buffer of its own.
constexpr uint32_t CircleBlockSize = 2048;

// The squared distance of the library's plain L2 metric, the same sum in the same order (so the
// same bits and the same neighbours), written out over three coordinates: the library's loop over
// the dimensions is most of the time of a search.
struct GuideMetric {
    using ElementType = float;
    using DistanceType = float;

    // Keeps a bare pointer into the cloud's point vector, which must therefore neither grow nor go
    // away while a tree uses the metric.
    explicit GuideMetric(const Geometry::PointCloudAdaptor& cloud) : points(cloud.points->data()) {}

    // Squared distance, no root taken: from (1, 2, 3) to (1, 0, 0) it is 0 + 4 + 9 = 13. The
    // brackets fix the order of the float additions, and NearestFourOfFour repeats the same order;
    // changing one alone could make the two rank guides differently.
    static float Distance(const float* a, const Vector3& p)
    {
        const float d0 = a[0] - p[0];
        const float d1 = a[1] - p[1];
        const float d2 = a[2] - p[2];
        return (d0 * d0 + d1 * d1) + d2 * d2;
    }
    float evalMetric(const float* a, uint32_t index, size_t) const { return Distance(a, points[index]); }
    // The tree uses this share of one dimension to judge how far a box or splitting plane lies. It
    // has to be squared like evalMetric, or branches would be pruned by another measure than the
    // points are ranked by.
    template <class U, class V>
    float accum_dist(U a, V b, size_t) const
    {
        return (a - b) * (a - b);
    }

    const Vector3* points;
};

// Up to three nearest guides of a query, nearest first.
struct NearestGuides {
    // Distances are squared. Entries at found and beyond mean nothing, because the structs are
    // reused from group to group and a search need not reset them.
    uint32_t index[3] = {0, 0, 0};
    float distance[3] = {0.0f, 0.0f, 0.0f};
    int32_t found = 0;
};

// Queries of a group at most; more candidates than this and each query asks the tree itself.
constexpr int32_t kGroupSize = 32;
// Faces of a group at most, each touching the one before (more for circles: their roots are
// fewer a face where some are removed).
constexpr int32_t kGroupFaces = 2;
constexpr int32_t kCircleGroupFaces = 8;
// Also the size of the fixed arrays in GroupScratch, so a group ranked by NearestFourOfFour must
// not have more candidates than this.
constexpr size_t kGroupCandidates = 64;
// May be larger than kGroupCandidates because the circle pass reads just matches and points, which
// are vectors; the fixed arrays of GroupScratch are not used there.
constexpr size_t kGroupCircleCandidates = 256;

// The buffers a worker reuses from group to group.
struct GroupScratch {
    // Guide index and squared distance to the group's centre, not to a query. points holds the
    // same guides' coordinates in the same order, so entry m of one belongs to entry m of the
    // other.
    std::vector<std::pair<uint32_t, float>> matches;
    std::vector<Vector3> points;
    // The candidates' coordinates apart, for four queries at once.
    float xs[kGroupCandidates], ys[kGroupCandidates], zs[kGroupCandidates];
    // Signed, since the SSE2 call that spreads an id over four lanes takes a signed integer; the
    // bits come back out as uint32_t unchanged.
    int32_t ids[kGroupCandidates];
    // Distances of one candidate to four queries, kept from the first loop of NearestFourOfFour so
    // that the second compares the very same bits.
    __m128 distances[kGroupCandidates];
};

// Never built over zero points.
class GuideSearch {
public:
    // The points are referred to and not copied: the caller's vector must outlive the search and
    // keep its contents. The 10 is the largest number of points nanoflann leaves in one leaf of
    // the tree.
    explicit GuideSearch(const std::vector<Vector3>& points)
        : points_(points), cloud_{&points}, tree_(3, cloud_, nanoflann::KDTreeSingleIndexAdaptorParams(10))
    {
        tree_.buildIndex();
    }

    // The k (at most three) nearest of each of count queries lying close together, exactly as
    // Nearest finds them: one search around the group gathers every guide that can be among any
    // query's k nearest, and each query ranks only those, in cache, instead of walking the tree.
    // Where two of a query's nearest lie (almost) equally far, the tree's own visiting order picks
    // between them, so such a query asks the tree.
    void NearestOfGroup(const Vector3* queries, int32_t count, int32_t k, NearestGuides* out, GroupScratch& scratch) const
    {
        auto eachAlone = [&] {
            for (int32_t q = 0; q < count; ++q)
                out[q].found = Nearest(queries[q], k, out[q].index, out[q].distance);
        };
        // The stack arrays below have kGroupSize rows of four, so count may be at most kGroupSize
        // and k + 1 at most four. A single query gains nothing from a group search and goes to the
        // tree directly.
        if (count < 2 || k < 1 || k > 3) {
            eachAlone();
            return;
        }
        // Let R be the centre's k-th distance. Those k guides lie within R + spread of any query,
        // so a query's own k nearest do too, and hence within R + 2 * spread of the centre. Gather
        // adds the second spread itself: for R = 5 and spread = 1 it is given 6 and searches to
        // about 7.
        const GroupSpan span = SpanOf(queries, count);
        NearestGuides around;
        around.found = Nearest(span.centre, k, around.index, around.distance);
        // A guide among a query's k nearest lies within the centre's k-th distance plus twice the
        // group's spread.
        if (around.found < k || !Gather(span, std::sqrt(around.distance[k - 1]) + span.spread, kGroupCandidates, scratch) ||
            scratch.matches.size() < static_cast<size_t>(k)) {
            eachAlone();
            return;
        }
        const size_t candidates = scratch.matches.size();
        // The k + 1 nearest candidates of each query, by distance then index.
        float bests[kGroupSize][4];
        // The fourth index is a filler after the four-lane path. Rank k is needed for its distance
        // alone, to see whether the last kept guide has a close rival, and k is at most 3.
        uint32_t whos[kGroupSize][4];
        // One coordinate that is not finite sends the whole group to the scalar ranking. The SSE
        // minimum and maximum pick an operand by position when one is not a number, which would
        // upset the running order.
        bool finite = true;
        for (int32_t q = 0; q < count; ++q)
            finite = finite && std::isfinite(queries[q][0]) && std::isfinite(queries[q][1]) && std::isfinite(queries[q][2]);
        if (finite) {
            Split(scratch);
            // Ten queries make three calls, with 4, 4 and 2 of them.
            for (int32_t q = 0; q < count; q += 4)
                NearestFourOfFour(queries + q, std::min(4, count - q), scratch, bests + q, whos + q);
        } else {
            for (int32_t q = 0; q < count; ++q)
                RankInOrder(queries[q], scratch, k + 1, bests[q], whos[q]);
        }
        // With exactly k candidates there is no rival to compare with, and the last place is
        // accepted as it stands: Gather has already collected the guides that could compete for
        // it.
        const int32_t kept = std::min(static_cast<int32_t>(candidates), k + 1);
        for (int32_t q = 0; q < count; ++q) {
            const float* best = bests[q];
            const uint32_t* who = whos[q];
            bool nearTie = kept < k;
            // Neighbouring ranks are compared up to rank k, one past the last kept. The gap must
            // exceed a hundred-thousandth of the larger distance: 4.0 and 4.00002 are a tie, 4.0
            // and 4.1 are not. Written as a negation, the test also calls it a tie when a distance
            // is infinite or not a number, and so does a pair of zero distances.
            for (int32_t r = 0; r + 1 < kept && !nearTie; ++r)
                nearTie = !(best[r + 1] - best[r] > best[r + 1] * 1e-5f);
            if (nearTie) {
                out[q].found = Nearest(queries[q], k, out[q].index, out[q].distance);
                continue;
            }
            // Copies just the k places asked for; the rank behind them has served its purpose in
            // the tie test.
            for (int32_t r = 0; r < k; ++r) {
                out[q].index[r] = who[r];
                out[q].distance[r] = best[r];
            }
            out[q].found = k;
        }
    }

    // The gathered candidates into the scratch's coordinate arrays (at most a group's candidates).
    static void Split(GroupScratch& scratch)
    {
        for (size_t m = 0; m < scratch.matches.size(); ++m) {
            scratch.xs[m] = scratch.points[m][0];
            scratch.ys[m] = scratch.points[m][1];
            scratch.zs[m] = scratch.points[m][2];
            scratch.ids[m] = static_cast<int32_t>(scratch.matches[m].first);
        }
    }
    // The four nearest candidates of up to four finite queries, one query a lane, nearest first:
    // the four smallest distances by minimum and maximum, then the candidates at the three
    // smallest. Among equal distances this may take another candidate than the order by index
    // would, but equal distances among the k + 1 nearest are a near tie, which asks the tree, and
    // an equal distance just past them changes no distance kept; so what is used is the same.
    static void NearestFourOfFour(const Vector3* queries, int32_t count, GroupScratch& scratch, float (*best)[4],
                                  uint32_t (*who)[4])
    {
        // Lanes without a query repeat the last real one: with count 2 they hold queries 0, 1, 1,
        // 1. The copies cost nothing extra, and the loop at the end reads out just the first count
        // lanes.
        float lanes[3][4];
        for (int32_t q = 0; q < 4; ++q)
            for (int32_t a = 0; a < 3; ++a)
                lanes[a][q] = queries[std::min(q, count - 1)][a];
        const __m128 qx = _mm_loadu_ps(lanes[0]), qy = _mm_loadu_ps(lanes[1]), qz = _mm_loadu_ps(lanes[2]);
        const __m128 far = _mm_set1_ps(std::numeric_limits<float>::infinity());
        // Infinity marks a place not filled yet. With three candidates b3 stays infinite, and no
        // finite distance equals it in the second loop.
        __m128 b0 = far, b1 = far, b2 = far, b3 = far;
        const size_t candidates = scratch.matches.size();
        for (size_t m = 0; m < candidates; ++m) {
            // The metric's sum in its order: the same bits as one query at a time.
            const __m128 dx = _mm_sub_ps(qx, _mm_set1_ps(scratch.xs[m]));
            const __m128 dy = _mm_sub_ps(qy, _mm_set1_ps(scratch.ys[m]));
            const __m128 dz = _mm_sub_ps(qz, _mm_set1_ps(scratch.zs[m]));
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
            scratch.distances[m] = d;
            // Updated from the last place to the first, since each line needs the old value of the
            // place before it. With 1, 3, 5, 9 held and d = 4: b3 = min(9, max(5, 4)) = 5, b2 =
            // min(5, max(3, 4)) = 4, b1 = min(3, max(1, 4)) = 3 and b0 stays 1.
            b3 = _mm_min_ps(b3, _mm_max_ps(b2, d));
            b2 = _mm_min_ps(b2, _mm_max_ps(b1, d));
            b1 = _mm_min_ps(b1, _mm_max_ps(b0, d));
            b0 = _mm_min_ps(b0, d);
        }
        // Finds the owners of the three smallest distances without a branch: where a candidate's
        // distance equals a place's, the comparison gives a lane of ones and its id is or-ed in.
        // Two candidates at the same distance would mix their ids, 5 and 2 giving 7, but the tie
        // test in NearestOfGroup throws such a result away and asks the tree.
        __m128i w0 = _mm_setzero_si128(), w1 = w0, w2 = w0;
        for (size_t m = 0; m < candidates; ++m) {
            const __m128 d = scratch.distances[m];
            const __m128i id = _mm_set1_epi32(scratch.ids[m]);
            w0 = _mm_or_si128(w0, _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(d, b0)), id));
            w1 = _mm_or_si128(w1, _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(d, b1)), id));
            w2 = _mm_or_si128(w2, _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(d, b2)), id));
        }
        float distances[4][4];
        uint32_t indices[3][4];
        _mm_storeu_ps(distances[0], b0);
        _mm_storeu_ps(distances[1], b1);
        _mm_storeu_ps(distances[2], b2);
        _mm_storeu_ps(distances[3], b3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices[0]), w0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices[1]), w1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices[2]), w2);
        for (int32_t q = 0; q < count; ++q) {
            for (int32_t r = 0; r < 4; ++r)
                best[q][r] = distances[r][q];
            for (int32_t r = 0; r < 3; ++r)
                who[q][r] = indices[r][q];
            who[q][3] = 0;
        }
    }
    // The room (at most four) nearest candidates by distance then index, by insertion, comparison by
    // comparison: for queries with a coordinate that is not a number, whose distances are none
    // either and whose order only these comparisons give.
    static void RankInOrder(const Vector3& query, const GroupScratch& scratch, int32_t room, float* best, uint32_t* who)
    {
        // Counts the places in use, which grows up to room; entries of best and who from kept on
        // are unset and must not be read.
        int32_t kept = 0;
        for (size_t m = 0; m < scratch.matches.size(); ++m) {
            const float d = GuideMetric::Distance(query.data(), scratch.points[m]);
            const uint32_t index = scratch.matches[m].first;
            int32_t at = kept;
            // Walks down from the end and shifts larger entries up as it goes; when the list is
            // full the last one falls off. With room 3 holding 1, 4, 6 and d = 5, the 6 is dropped
            // and 5 takes its place. A distance that is not a number compares false, so it stops
            // at the end of the list.
            while (at > 0 && (best[at - 1] > d || (best[at - 1] == d && who[at - 1] > index))) {
                if (at < room) {
                    best[at] = best[at - 1];
                    who[at] = who[at - 1];
                }
                --at;
            }
            if (at < room) {
                best[at] = d;
                who[at] = index;
                kept = std::min(kept + 1, room);
            }
        }
    }

    // Where a group of queries lies: the middle of their box and their farthest distance from it.
    struct GroupSpan {
        Vector3 centre = Vector3(0.0f);
        float spread = 0.0f;
        float magnitude = 1.0f;  // of the centre's coordinates, at least 1
    };
    static GroupSpan SpanOf(const Vector3* queries, int32_t count)
    {
        // Begins with the first query, so count must be at least one.
        Vector3 low(queries[0]), high(low);
        for (int32_t q = 1; q < count; ++q)
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], queries[q][a]);
                high[a] = std::max(high[a], queries[q][a]);
            }
        GroupSpan span;
        // The middle of the box needs one pass over the queries and no search for a tightest
        // sphere. Two queries at x = 0 and x = 4 give centre 2 and spread 2.
        span.centre = (low + high) * 0.5f;
        float spread = 0.0f;
        for (int32_t q = 0; q < count; ++q)
            spread = std::max(spread, (queries[q] - span.centre).LengthSquared());
        span.spread = std::sqrt(spread);
        for (int a = 0; a < 3; ++a)
            span.magnitude = std::max(span.magnitude, std::fabs(span.centre[a]));
        return span;
    }
    // Every guide within radius of some query of the group (and so within radius plus the spread
    // of the centre; the margins cover the rounding) into scratch, matches and points: false when
    // the reach is not finite or they are more than most.
    bool Gather(const GroupSpan& span, float radius, size_t most, GroupScratch& scratch) const
    {
        // The factor widens the reach by a thousandth against rounding in the distances. The
        // second term follows the size of the coordinates, because the spacing of floats grows
        // with them: at magnitude 1000 it adds 0.001, which matters when radius and spread are
        // both tiny.
        const float reach = (radius + span.spread) * 1.001f + 1e-6f * span.magnitude;
        if (!std::isfinite(reach))
            return false;
        // Within expects a squared radius. A large finite reach can still overflow to infinity
        // here; more guides than wanted are then matched, and the limit below decides.
        Within(span.centre, reach * reach, scratch.matches);
        // After a false answer matches and points no longer describe the same guides, so the
        // caller must fall back to the tree and read neither.
        if (scratch.matches.size() > most)
            return false;
        // Copies the coordinates together once, so that ranking the group's queries reads a short
        // run of memory and not scattered places of the guide array.
        scratch.points.resize(scratch.matches.size());
        for (size_t m = 0; m < scratch.matches.size(); ++m)
            scratch.points[m] = points_[scratch.matches[m].first];
        return true;
    }

    // Up to k nearest, nearest first; the number found.
    int32_t Nearest(const Vector3& query, int32_t k, uint32_t* indices, float* squaredDistances) const
    {
        // The answer is below k when the tree holds fewer points, and the places past it are not
        // to be read. Distances come back squared, as the metric gives them.
        return static_cast<int32_t>(tree_.knnSearch(query.data(), static_cast<size_t>(k), indices, squaredDistances));
    }
    int32_t Nearest(const Vector3& query) const
    {
        // Answers -1 when the search finds nothing, which callers keep as the mark for no guide.
        uint32_t index = 0;
        float distance = 0.0f;
        return Nearest(query, 1, &index, &distance) > 0 ? static_cast<int32_t>(index) : -1;
    }
    // Every point within the radius (squared) into matches, cleared first.
    void Within(const Vector3& query, float squaredRadius, std::vector<std::pair<uint32_t, float>>& matches) const
    {
        // Left unsorted: NearestOfGroup ranks the matches itself and the circle pass sorts by
        // weight, so the order of matches must not be relied on.
        matches.clear();
        nanoflann::SearchParams params;
        params.sorted = false;
        tree_.radiusSearch(query.data(), squaredRadius, matches, params);
    }

private:
    const std::vector<Vector3>& points_;
    // Declaration order matters here. The tree is built from cloud_, so cloud_ has to be
    // initialised before it and destroyed after it.
    Geometry::PointCloudAdaptor cloud_;
    nanoflann::KDTreeSingleIndexAdaptor<GuideMetric, Geometry::PointCloudAdaptor, 3, uint32_t> tree_;
};

// The face must lie in the mesh; the callers test the index before they come here. corners needs
// room for three points.
void FaceCorners(const TriangleMeshAccessHandle& mesh, int32_t face, Vector3* corners)
{
    const IHostTriangleMesh* m = mesh.get();
    for (int32_t corner = 0; corner < 3; ++corner)
        corners[corner] = m->GetVertex(m->GetFaceVertexIndex(face, corner));
}

// Weighted sum of the corners: weights (0.5, 0.5, 0) give the middle of the edge between the first
// two. It is also the one formula for roots read singly and in groups, so both give the same bits.
Vector3 SurfacePoint(const Vector3* corners, const Vector3& barycentric)
{
    Vector3 p(0.0f);
    for (int32_t corner = 0; corner < 3; ++corner)
        p += corners[corner] * barycentric[corner];
    return p;
}

Vector3 SurfacePoint(const TriangleMeshAccessHandle& mesh, const MeshSurfacePosition& position)
{
    Vector3 corners[3];
    FaceCorners(mesh, position.faceIndex, corners);
    return SurfacePoint(corners, position.barycentricCoordinate);
}

// Null when the hair is another implementation of IHair, or null itself; what needs HairBase is
// then skipped or logged by the callers.
HairBase* AsHairBase(IHair* hair)
{
    return dynamic_cast<HairBase*>(hair);
}

// Ids to positions when the hair has ids; the ids are the positions otherwise (checked against the
// strand count either way, so a vanished guide reads -1).
void MapGuideIdsToIndices(const IHair& guides, const int32_t* ids, int32_t count, int32_t* out)
{
    const int32_t guideCount = guides.GetStrandCount();
    if (guides.HasStrandIds()) {
        if (count > 0)
            guides.GetStrandIndices(ids, count, out);
        return;
    }
    // With 100 guides and no ids, 99 stays 99 while 100 and -3 both become -1.
    for (int32_t i = 0; i < count; ++i)
        out[i] = ids[i] >= 0 && ids[i] < guideCount ? ids[i] : -1;
}

// values[i] = i, written by the workers.
void FillWithIndices(int32_t* values, size_t count)
{
    ForArrayChunks(count, sizeof(int32_t), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            values[i] = static_cast<int32_t>(i);
    });
}

// The output as our own container when it is one and not a kind of it that writes otherwise.
Hair* ExactlyHair(IHair& hair) { return typeid(hair) == typeid(Hair) ? static_cast<Hair*>(&hair) : nullptr; }

// The guide is a position among the guides until the binding steps turn it into a strand id. In
// the circle pass the weight starts as a length and is then divided by the list's sum.
struct WeightedGuide {
    int32_t guide;
    float weight;
};

// Heaviest first, then by guide: a strict order for distinct guides, so any sort gives the same.
// The lists are mostly a few entries long, sorted in place without the general sort's call.
inline void SortByWeight(WeightedGuide* begin, WeightedGuide* end)
{
    if (end - begin < 2)
        return;
    // Guide 7 at 0.5, guide 2 at 0.5 and guide 4 at 0.8 come out as 4, 2, 7. The first entry later
    // serves as the main guide, so a stable order for equal weights keeps that choice from
    // changing between runs.
    auto before = [](const WeightedGuide& a, const WeightedGuide& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.guide < b.guide;
    };
    // Longer lists, as wide circles make them, would cost a quadratic number of moves in the
    // insertion loop below.
    if (end - begin > 16) {
        std::sort(begin, end, before);
        return;
    }
    for (WeightedGuide* i = begin + 1; i < end; ++i) {
        const WeightedGuide value = *i;
        WeightedGuide* j = i;
        for (; j != begin && before(value, j[-1]); --j)
            *j = j[-1];
        *j = value;
    }
}

// Three-guide bindings on their way to the roots hair. Our own container keeps them as variable
// lists (each record's entries up to its first missing guide), so they are collected in that form
// and land in one copy; another container takes the records.
class FixedBindings {
public:
    // own is the roots hair itself when its type is exactly Hair, and null otherwise. It must be
    // the same object that WriteTo is given later, because WriteTo writes to own when it is set.
    explicit FixedBindings(Hair* own) : own_(own) {}

    // Room for count roots; every one must then be set.
    void Resize(size_t count)
    {
        count_ = count;
        if (own_ != nullptr) {
            entries_.resize(count * 3);
            // One more for the entry count the hair keeps after the last root's first entry.
            offsets_.reserve(count + 1);
            offsets_.resize(count);
        } else {
            records_.resize(count);
        }
    }
    // Touches just the places of this one root, so after Resize the workers may set different
    // roots at the same time.
    void Set(size_t root, const GuideDependency& record)
    {
        if (own_ == nullptr) {
            records_[root] = record;
            return;
        }
        int32_t n = 0;
        // The list ends at the first missing guide: a record with guides 4, -1, 9 keeps guide 4
        // alone. offsets_ holds this count for now and becomes real offsets in WriteTo.
        while (n < 3 && record.guideIndex[n] != -1) {
            entries_[root * 3 + static_cast<size_t>(n)] = {record.guideIndex[n], record.weight[n]};
            ++n;
        }
        offsets_[root] = n;
    }
    void WriteTo(IHair& roots)
    {
        const int32_t count = static_cast<int32_t>(count_);
        if (own_ == nullptr) {
            roots.SetGuideDependencies(0, count, records_.data());
            return;
        }
        // Entry counts to offsets; records short of three entries close up. Most often every record
        // has all three and nothing moves: the workers then write the offsets.
        int32_t total = 0;
        if (ParallelAllOf(count_, sizeof(int32_t), [&](size_t e) { return offsets_[e] == 3; })) {
            ForArrayChunks(count_, sizeof(int32_t), [&](size_t begin, size_t end) {
                for (size_t e = begin; e < end; ++e)
                    offsets_[e] = static_cast<int32_t>(e * 3);
            });
            total = static_cast<int32_t>(count_ * 3);
        } else {
            // Runs front to back in one thread, since each start depends on the counts before it.
            // Counts 3, 1, 3 become offsets 0, 3, 4, and the last root's entries move from place 6
            // to place 4. total is at most e * 3, so entries move toward the front and none is
            // overwritten before it has been read.
            for (size_t e = 0; e < count_; ++e) {
                const int32_t n = offsets_[e];
                offsets_[e] = total;
                if (total != static_cast<int32_t>(e * 3))
                    std::copy_n(entries_.data() + e * 3, n, entries_.data() + total);
                total += n;
            }
        }
        // The hair takes the arrays over when they cover it; their spare room goes with them.
        if (own_->GetStrandCount() == count) {
            // Adopting needs the arrays in their final form: exactly total entries, and the total
            // itself as one offset more than there are roots. If the hair refuses, that extra
            // offset is taken off again and the copying route below is used.
            entries_.resize(static_cast<size_t>(total));
            offsets_.push_back(total);
            if (own_->AdoptGuideDependencies(offsets_, entries_))
                return;
            offsets_.pop_back();
        }
        const VariableGuideDependenciesInput in{offsets_.data(), total, entries_.data()};
        own_->SetVariableGuideDependencies(0, count, in);
    }

private:
    Hair* own_;
    size_t count_ = 0;
    RecordVector<GuideDependencyEntry> entries_;  // three places a root
    RecordVector<int32_t> offsets_;               // entry counts until written
    RecordVector<GuideDependency> records_;
};

}  // namespace

HairFromGuidesGenerator::HairFromGuidesGenerator()
    : RootGenerator(GetOperatorDefinition(), 3, static_cast<uint16_t>(Core::OperatorType_HairFromGuides))
{
    distributionMethod = static_cast<int32_t>(RootDistribution::Even);
}

HairFromGuidesGenerator::~HairFromGuidesGenerator() = default;

const Core::OperatorDefinition& HairFromGuidesGenerator::GetOperatorDefinition()
{
    return GetHairFromGuidesOperatorDefinition();
}

bool HairFromGuidesGenerator::ReadBoolParameter(int32_t index) const
{
    // Starts as false, and the integer reader below as 0, so a GetValue that writes nothing gives
    // a defined answer.
    bool value = false;
    GetValue(index, value);
    return value;
}

int32_t HairFromGuidesGenerator::ReadIntParameter(int32_t index) const
{
    int32_t value = 0;
    GetValue(index, value);
    return value;
}

// Decides by one random number whether a candidate root stays. density starts at
// rootAcceptanceFraction and is multiplied by the map value and by the mean of the mesh colour,
// where these are in use. With a fraction of 0.8 and a map value of 0.5 it is 0.4: a random value
// of 0.3 is accepted, 0.45 is refused. The caller gets the last computed density back in either
// case.
bool HairFromGuidesGenerator::AcceptRoot(const Vector3& textureCoordinate, const MeshSurfacePosition& position,
                                         float& density, float randomValue) const
{
    density = rootAcceptanceFraction;
    // The small offset makes a density of 0 refuse even a random value of 0. A root that fails on
    // the fraction alone is turned away before the map is evaluated.
    if (density < randomValue + 1e-5f)
        return false;
    const bool useColor = distributionChannel.type == StrandChannelType_MeshVertexColor;
    if (!distributionMap.input.HasMap() && !useColor)
        return true;
    const TriangleMeshAccessHandle& mesh = distributionMeshAccessHandle_;
    if (distributionMap.input.HasMap()) {
        Vector3 surfacePoint(0.0f);
        // The point stays at the origin when the mesh cannot be read or the face is outside it, so
        // the map is given a defined point and no face is looked up out of range.
        if (IsBeingEdited(mesh) && position.faceIndex >= 0 && position.faceIndex < mesh->GetFaceCount())
            surfacePoint = SurfacePoint(mesh, position);
        density *= distributionMap.input.Evaluate(textureCoordinate, &surfacePoint);
    }
    if (useColor && IsBeingEdited(mesh)) {
        // The three colour parts count equally: (0.9, 0.6, 0) gives a factor of 0.5.
        const Vector3 c = Tavrin::Kavrilon::BarycentricInterpolateMapChannel(
            mesh, position.faceIndex, position.barycentricCoordinate, static_cast<int32_t>(distributionChannel.index));
        density *= (c.x() + c.y() + c.z()) / 3.0f;
    }
    return randomValue + 1e-5f <= density;
}

// Connects the generator to its hairs and has to run before GenRoots and UpdateState. A
// distribution mesh found on the guides replaces the one set on the generator, so a caller that
// wants its own mesh sets it after this call, as InterpolateHairFromGuides does.
void HairFromGuidesGenerator::SetInputs(IGuides2* guides, IHair* output, IHair* roots)
{
    guides_ = guides;
    outputHair_ = output;
    roots_ = roots;
    if (guides_ != nullptr)
        if (const HairBase* base = AsHairBase(guides_->GetHair()); base != nullptr && base->GetDistributionMesh())
            SetDistributionMesh(base->GetDistributionMesh());
}

// Splits one old number into guide area and interpolation method: 0 is polar, 1 affine and 3
// segment, these three with the closest guides, while 2 is affine with the barycentric area. The
// range is checked first because both tables have four entries.
void HairFromGuidesGenerator::SetOldInterpolationMethod(int32_t value)
{
    TAVRIN_CHECK_LOGIC(value >= 0 && value <= 3, "legacy interpolation {}", value);
    static constexpr GuideArea areas[4] = {GuideArea::NClosestGuides, GuideArea::NClosestGuides,
                                           GuideArea::Barycentric, GuideArea::NClosestGuides};
    static constexpr InterpolationMethod methods[4] = {InterpolationMethod::Polar, InterpolationMethod::Affine,
                                                       InterpolationMethod::Affine, InterpolationMethod::Segment};
    guideArea = areas[value];
    interpolationMethod = methods[value];
}

// ---- roots ----

void HairFromGuidesGenerator::BuildGuideFaceMask()
{
    // Marks the faces that hold a guide root and, on request, rings of neighbours around them. The
    // mesh and the guides must be present; GenRoots tests both before it calls this.
    const TriangleMeshAccessHandle& mesh = distributionMeshAccessHandle_;
    const int32_t faceCount = mesh->GetFaceCount();
    useFaceMask = true;
    faceMask.assign(static_cast<size_t>(faceCount), false);
    IHair* guides = guides_->GetHair();
    const int32_t guideCount = guides->GetStrandCount();
    std::vector<MeshSurfacePosition> positions(static_cast<size_t>(guideCount));
    // Without readable surface positions the mask stays false for the whole mesh while useFaceMask
    // is already on.
    if (guideCount > 0 && !guides->GetSurfaceDependencies(0, guideCount, positions.data()))
        return;
    // Counts the guide faces themselves as the first round: 0 and 1 both mark just those, and 3
    // adds two rings of neighbours.
    const int32_t iterations = ReadIntParameter(ParameterGuideFacesIterationCount);
    // Faces outside the mesh are skipped: a stale guide must not stop the evaluation.
    std::vector<int32_t> frontier;
    for (const MeshSurfacePosition& position : positions)
        if (position.faceIndex >= 0 && position.faceIndex < faceCount && !faceMask[static_cast<size_t>(position.faceIndex)]) {
            // Marking at the moment a face is queued keeps a face that carries several guides from
            // entering the frontier twice.
            faceMask[static_cast<size_t>(position.faceIndex)] = true;
            frontier.push_back(position.faceIndex);
        }
    if (iterations < 2 || frontier.empty())
        return;
    // Neighbours across shared edges, from the sorted edge list.
    struct Edge {
        // The smaller vertex index goes into a, so two faces sharing an edge store it alike
        // although they run along it in opposite directions.
        int32_t a, b, face;
    };
    std::vector<Edge> edges;
    edges.reserve(static_cast<size_t>(faceCount) * 3);
    for (int32_t f = 0; f < faceCount; ++f)
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t a = mesh->GetFaceVertexIndex(f, c), b = mesh->GetFaceVertexIndex(f, (c + 1) % 3);
            edges.push_back({std::min(a, b), std::max(a, b), f});
        }
    // Sorting puts the records of one edge side by side, so neighbours are found by comparing each
    // record with the next. The face as last key makes the order, and with it the filling of the
    // slots, independent of the sort.
    std::sort(edges.begin(), edges.end(),
              [](const Edge& x, const Edge& y) { return x.a != y.a ? x.a < y.a : (x.b != y.b ? x.b < y.b : x.face < y.face); });
    // One slot per edge of a face, -1 for free. On a mesh where more than two faces meet at an
    // edge a face can have further neighbours; once its three slots are taken they are left out.
    std::vector<int32_t> neighbours(static_cast<size_t>(faceCount) * 3, -1);
    auto addNeighbour = [&](int32_t face, int32_t other) {
        for (int32_t k = 0; k < 3; ++k) {
            int32_t& slot = neighbours[static_cast<size_t>(face) * 3 + static_cast<size_t>(k)];
            if (slot == other)
                return;
            if (slot == -1) {
                slot = other;
                return;
            }
        }
    };
    // Links records that are next to each other. An edge shared by faces 2, 5 and 9 joins 2 with 5
    // and 5 with 9, and face 9 is then reached from 2 a round later. A face that lists the same
    // edge twice is not made its own neighbour.
    for (size_t i = 0; i + 1 < edges.size(); ++i)
        if (edges[i].a == edges[i + 1].a && edges[i].b == edges[i + 1].b && edges[i].face != edges[i + 1].face) {
            addNeighbour(edges[i].face, edges[i + 1].face);
            addNeighbour(edges[i + 1].face, edges[i].face);
        }
    // Breadth first from every guide face at once: each face is visited once, and the marked set is
    // the union of every guide's faces within the iteration depth.
    std::vector<int32_t> next;
    // Runs iterations - 1 rounds and stops early once a round reaches no new face. The mask
    // doubles as the visited mark, so a closed mesh cannot keep the loop going.
    for (int32_t depth = 1; depth < iterations && !frontier.empty(); ++depth) {
        next.clear();
        for (int32_t face : frontier)
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t other = neighbours[static_cast<size_t>(face) * 3 + static_cast<size_t>(k)];
                if (other >= 0 && !faceMask[static_cast<size_t>(other)]) {
                    faceMask[static_cast<size_t>(other)] = true;
                    next.push_back(other);
                }
            }
        frontier.swap(next);
    }
}

bool HairFromGuidesGenerator::GenRoots(bool meshTopologyUnchanged)
{
    // Makes the roots and binds them to guides. When meshTopologyUnchanged is true the roots
    // already in roots_ are kept and just the binding runs again, unless the method is Unused. The
    // checks come first and return before the roots hair has been touched.
    const bool copyInput = distributionMethod == static_cast<int32_t>(RootDistribution::Unused);
    const TriangleMeshAccessHandle& mesh = distributionMeshAccessHandle_;
    // Answering true here would let hosts take the old roots for fresh ones.
    if (!copyInput && (!IsBeingEdited(mesh) || GetFaceCount(mesh) <= 0))
        return false;
    // Methods 0 and 1 are the ones that depend on the mapping channel; the others go on without
    // texture coordinates.
    if ((distributionMethod == 0 || distributionMethod == 1) && !HasTextureChannel(mesh, mappingChannel)) {
        TAVRIN_LOG_ERROR("Mesh doesn't have UV coordinates.\n Please switch to a non-UV dependent method and try again");
        return false;
    }
    // A fixed binding record has three places, hence the range. In the circle area the number of
    // guides follows from the circles, and guideCount_ plays no part.
    if (!IsCircleArea() && !TAVRIN_CHECK(guideCount_ >= 1 && guideCount_ <= 3, "guideCount_ >= 1 && guideCount_ <= 3"))
        return false;
    if (guides_ == nullptr || roots_ == nullptr || guides_->GetHair() == nullptr)
        return false;
    if (!meshTopologyUnchanged || copyInput) {
        // The binding step reads positions and ids back out of the roots hair and stores guide
        // lists in it, so the three kinds of data are turned on before strands are written.
        roots_->SetUsesSurfaceDependency(true);
        roots_->SetUsesGuideDependency(true);
        roots_->SetUsesStrandIds(true);
        ReportProgress("roots", 0);
        // Restarted before placing, so the draws do not go on from where an earlier evaluation
        // stopped.
        ResetRandomGenerator(2048);
        if (ReadBoolParameter(ParameterUseGuideFaces) && mesh)
            BuildGuideFaceMask();
        if (!IsCountUsable())
            return false;
        RootList list;
        list.reserve(count);
        if (!copyInput && !GenerateRootsByMethod(list))
            return false;
        // The strands of roots_ are replaced from here on. A count that cannot be used or a
        // placement that failed has returned already, with the old strands still there.
        const int32_t n = static_cast<int32_t>(list.size());
        // Emptied first: the new ids then go into an empty id map, built on the workers, instead of
        // replacing the old roots' ids one by one.
        roots_->SetStrandCount(0);
        roots_->SetStrandCount(n);
        if (n > 0) {
            std::vector<MeshSurfacePosition> positions(list.size());
            std::vector<int32_t> ids(list.size());
            for (size_t i = 0; i < list.size(); ++i) {
                positions[i] = list[i].position;
                ids[i] = list[i].id;
            }
            roots_->SetSurfaceDependencies(0, n, positions.data());
            roots_->SetStrandIds(0, n, ids.data());
            // Has to follow the surface positions, because texture coordinates taken from the mesh
            // are looked up where each root lies.
            GenerateTextureCoordinates(roots_, ReadIntParameter(ParameterTextureGenerationMethod));
        }
        // The binding step does not read this map, so its data can go once the roots are placed.
        distributionMap.input.Clear();
        ReportProgress("roots", 100);
    }
    ReportProgress("bindings", 0);
    // Runs for fresh and for kept roots alike. It may still remove roots, so the strand count set
    // above is an upper limit and not the final number.
    const bool bound = GenerateHairGuideDependencies();
    ReportProgress("bindings", 100);
    return bound;
}

void HairFromGuidesGenerator::GenerateTextureCoordinates(IHair* roots, int32_t method)
{
    // Existing channels are dropped first, so for a method other than 1 the roots end up with no
    // texture coordinates. A failed copy from the mesh is logged and does not stop the evaluation.
    roots->SetTextureCoordinateChannelCount(0);
    if (method != 1)
        return;
    HairBase* base = AsHairBase(roots);
    if (base == nullptr || !distributionMeshAccessHandle_ || !SetTextureCoordinatesFromMesh(*base, distributionMeshAccessHandle_))
        TAVRIN_LOG_ERROR("Cannot set texture coordinates from mesh");
}

bool HairFromGuidesGenerator::GetGuideRootTextureCoordinates(std::vector<Vector3>& out) const
{
    IHair* guides = guides_->GetHair();
    const int32_t guideCount = guides->GetStrandCount();
    // Sized and zeroed before anything can fail: the callers do not look at the answer and rely on
    // one entry for each guide. The coordinates come from the parting map's channel, not from the
    // mapping channel.
    out.assign(static_cast<size_t>(guideCount), Vector3(0.0f));
    const HairBase* base = AsHairBase(guides);
    if (base == nullptr || guideCount == 0)
        return false;
    const bool read = GetRootTextureCoordinatesFromMesh(*base, distributionMeshAccessHandle_, partingMap.channel,
                                                        guideCount, out.data());
    // Guides marked by a negative third barycentric coordinate are moved far away here too, so a
    // search in texture space passes over them just as one in object space does.
    std::vector<MeshSurfacePosition> positions(static_cast<size_t>(guideCount));
    if (guides->GetSurfaceDependencies(0, guideCount, positions.data()))
        for (int32_t g = 0; g < guideCount; ++g)
            if (positions[static_cast<size_t>(g)].barycentricCoordinate.z() < 0.0f)
                out[static_cast<size_t>(g)] = Vector3(FarAway);
    return read;
}

bool HairFromGuidesGenerator::GenerateHairGuideDependencies()
{
    // Finds the guides of each root, drops roots that are too far from them and writes the lists
    // into the roots hair. The order is: points, search space, data of the chosen area,
    // candidates, removal, exclusion, writing. Guides are handled by position throughout, since
    // radii, directions, colours and groups are indexed that way, and become strand ids at the
    // end.
    IHair& roots = *roots_;
    IHair& guides = *guides_->GetHair();
    const TriangleMeshAccessHandle& mesh = distributionMeshAccessHandle_;
    const int32_t faceCount = mesh ? mesh->GetFaceCount() : 0;
    const int32_t vertexCount = mesh ? mesh->GetVertexCount() : 0;
    const int32_t rootCount = roots.GetStrandCount();
    const int32_t guideCount = guides.GetStrandCount();
    // With too few guides the roots are emptied, so that lists made for earlier guides do not stay
    // in use.
    if (guideCount < GetRequiredGuideCount() || guideCount < 1) {
        roots.SetStrandCount(0);
        return false;
    }
    const bool circle = IsCircleArea();
    const GuideArea area = circle ? GuideArea::Circle : guideArea;
    const bool guidesHaveIds = guides.HasStrandIds();
    std::vector<int32_t> guideIds(static_cast<size_t>(guideCount));
    // Positions are the fallback ids. MapGuideIdsToIndices reads them back the same way when the
    // guides have no ids of their own.
    for (int32_t g = 0; g < guideCount; ++g)
        guideIds[static_cast<size_t>(g)] = g;
    if (guidesHaveIds)
        guides.GetStrandIds(0, guideCount, guideIds.data());

    // Points of guide roots and hair roots on the mesh.
    std::vector<MeshSurfacePosition> guidePositions(static_cast<size_t>(guideCount));
    const bool guidePositionsRead = guides.GetSurfaceDependencies(0, guideCount, guidePositions.data());
    std::vector<Vector3> guideRootPoints(static_cast<size_t>(guideCount), Vector3(0.0f));
    if (guidePositionsRead) {
        ParallelFor(static_cast<uint32_t>(guideCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t g = begin; g < end; ++g) {
                const MeshSurfacePosition& p = guidePositions[g];
                // The face index is tested first because SurfacePoint does not check it. A guide
                // off the mesh is put at the origin, one marked by a negative third coordinate far
                // away, and the rest on their face.
                if (p.faceIndex < 0 || p.faceIndex >= faceCount)
                    guideRootPoints[g] = Vector3(0.0f);
                else if (p.barycentricCoordinate.z() < 0.0f)
                    guideRootPoints[g] = Vector3(FarAway);
                else
                    guideRootPoints[g] = SurfacePoint(mesh, p);
            }
        });
    } else {
        // Guides without surface positions are found by their roots.
        guides.GetStrandData(StrandDataKind::RootPositions, 0, guideCount, guideRootPoints.data());
    }
    // The roots' surface positions are only read: in place in our own container, copied otherwise.
    // Their points are computed where they are needed (the same bits every time).
    Hair* const ownRoots = ExactlyHair(roots);
    std::vector<MeshSurfacePosition> rootPositionsCopy;
    const MeshSurfacePosition* rootPositions = nullptr;
    if (ownRoots != nullptr && ownRoots->HasSurfaceDependency()) {
        // Points into the hair's own storage and goes stale when the strand count changes. That is
        // why the kept positions are copied out further down before the roots are emptied.
        rootPositions = ownRoots->GetSurfaceDependencyData();
    } else {
        rootPositionsCopy.resize(static_cast<size_t>(rootCount));
        if (rootCount > 0)
            roots.GetSurfaceDependencies(0, rootCount, rootPositionsCopy.data());
        rootPositions = rootPositionsCopy.data();
    }
    auto rootPoint = [&](size_t i) {
        const MeshSurfacePosition& p = rootPositions[i];
        return p.faceIndex >= 0 && p.faceIndex < faceCount ? SurfacePoint(mesh, p) : Vector3(0.0f);
    };

    // Search space.
    const bool uv = ReadBoolParameter(ParameterInterpolateGuidesInUvSpace);
    // May be switched off below while the search goes on. Texture coordinates are essential for a
    // search in their space, whereas the parting map needs them just to pick colours; so without
    // them the first case gives up and the second carries on without the map.
    bool usePartingMap = partingMap.input.HasMap();
    const std::vector<Vector3>* searchPoints = &guideRootPoints;
    std::vector<Vector3> guideRootUvs;
    std::vector<Vector3> rootUvs;
    bool uvQueries = false;
    if (uv || usePartingMap) {
        if (HasTextureChannel(mesh, partingMap.channel)) {
            GetGuideRootTextureCoordinates(guideRootUvs);
            if (uv) {
                // One zero entry per root to begin with, so a hair that cannot supply coordinates
                // still gives defined queries.
                rootUvs.assign(static_cast<size_t>(rootCount), Vector3(0.0f));
                if (const HairBase* base = AsHairBase(&roots); base != nullptr && rootCount > 0)
                    GetRootTextureCoordinatesFromMesh(*base, mesh, partingMap.channel, rootCount, rootUvs.data());
                searchPoints = &guideRootUvs;
                uvQueries = true;
            }
        } else if (uv) {
            TAVRIN_LOG_WARNING("Cannot interpolate in UV space because mesh does not contain texture coordinates. Turn \"Use UV Coords\" option off to fix.");
            roots.SetStrandCount(0);
            return false;
        } else {
            TAVRIN_LOG_WARNING("Cannot use parting map because mesh does not contain texture coordinates. Parting map will be ignored.");
            usePartingMap = false;
        }
    }
    // Queries have to be in the same space as the points of the search; uvQueries and searchPoints
    // are therefore switched together above.
    auto queryPoint = [&](size_t i) { return uvQueries ? rootUvs[i] : rootPoint(i); };

    // Root-to-tip directions and tips of the guides, object space.
    std::vector<int32_t> guidePointCounts(static_cast<size_t>(guideCount), 0);
    guides.GetStrandPointCounts(0, guideCount, guidePointCounts.data());
    std::vector<Vector3> guideDirections, guideTips;
    // Needed just for the automatic parting. A guide whose ends cannot be read keeps a zero
    // direction and tip, so its dot product with another guide is 0.
    if (autoParting) {
        guideDirections.assign(static_cast<size_t>(guideCount), Vector3(0.0f));
        guideTips.assign(static_cast<size_t>(guideCount), Vector3(0.0f));
        ParallelFor(static_cast<uint32_t>(guideCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t g = begin; g < end; ++g) {
                const int32_t points = guidePointCounts[g];
                Vector3 root(0.0f), tip(0.0f);
                if (points < 1 || !guides.GetStrandPoints(static_cast<int32_t>(g), 0, 1, &root, CoordinateSpace::Object) ||
                    !guides.GetStrandPoints(static_cast<int32_t>(g), points - 1, 1, &tip, CoordinateSpace::Object))
                    continue;
                const Vector3 d = tip - root;
                const float length = d.Length();
                // A guide whose root and tip coincide gets a zero direction instead of a division
                // by zero.
                guideDirections[g] = length > 0.0f ? d * (1.0f / length) : Vector3(0.0f);
                guideTips[g] = tip;
            }
        });
    }

    // Built once the search points are final, because the search refers to the vector and does not
    // copy it. The later refill of guideRootUvs happens just when that vector is empty, so it
    // cannot disturb a search over it.
    const GuideSearch search(*searchPoints);

    // Barycentric: the nearest guide of every mesh vertex.
    std::vector<int32_t> vertexGuides;
    if (area == GuideArea::Barycentric) {
        // -1 stands for a vertex that has no guide yet.
        vertexGuides.assign(static_cast<size_t>(vertexCount), -1);
        if (uv) {
            if (!HasTextureChannel(mesh, mappingChannel)) {
                TAVRIN_LOG_WARNING("Cannot interpolate in UV space because mesh does not contain texture coordinates. Turn \"Use UV Coords\" option off to fix.");
                roots.SetStrandCount(0);
                return false;
            }
            for (int32_t f = 0; f < faceCount; ++f)
                for (int32_t c = 0; c < 3; ++c) {
                    const int32_t v = mesh->GetFaceVertexIndex(f, c);
                    // A vertex on a texture seam has several coordinates, and the first face
                    // corner met decides which one is used. The result thus depends on the face
                    // order, which is kept by running this loop in one thread, unlike the object
                    // space case below.
                    if (v < 0 || v >= vertexCount || vertexGuides[static_cast<size_t>(v)] != -1)
                        continue;
                    const Vector3 t = GetTextureCoordinate(mesh, mappingChannel,
                                                           GetFaceTextureCoordinateIndex(mesh, mappingChannel, f, c));
                    vertexGuides[static_cast<size_t>(v)] = search.Nearest(t);
                }
        } else {
            ParallelFor(static_cast<uint32_t>(vertexCount), [&](uint32_t begin, uint32_t end) {
                for (uint32_t v = begin; v < end; ++v)
                    vertexGuides[v] = search.Nearest(mesh->GetVertex(static_cast<int32_t>(v)));
            });
        }
    }

    // Circle radii.
    std::vector<float> radii;
    float largestRadius = 0.0f;
    if (area == GuideArea::Circle) {
        // Each circle starts with the common radius, which is replaced below when the circles are
        // to reach to the nearest other guide.
        radii.assign(static_cast<size_t>(guideCount), circleRadius);
        if (circleThroughNearest) {
            ParallelFor(static_cast<uint32_t>(guideCount), [&](uint32_t begin, uint32_t end) {
                for (uint32_t g = begin; g < end; ++g) {
                    uint32_t index[2] = {0, 0};
                    float distance[2] = {0.0f, 0.0f};
                    const int32_t found = search.Nearest((*searchPoints)[g], 2, index, distance);
                    // The search points are the guides themselves, so the first hit is as a rule
                    // the guide itself at distance 0 and the second gives the radius: a neighbour
                    // at squared distance 9 makes it 3. If another guide shares the spot and comes
                    // first, its distance 0 is used. A lone guide gets radius 0.
                    float d = found > 0 ? distance[0] : 0.0f;
                    if (found > 1 && index[0] == g)
                        d = distance[1];
                    radii[g] = std::sqrt(d);
                }
            });
        }
        // Bounds the searches below: a guide farther away than this cannot have the root in its
        // circle.
        for (float r : radii)
            largestRadius = std::max(largestRadius, r);
    }

    guides.ValidateStrandTransformations(true);

    // Guide colours of the parting map and guide group values of the parting channel.
    std::vector<Vector3> guideColors;
    if (usePartingMap) {
        if (guideRootUvs.empty())
            GetGuideRootTextureCoordinates(guideRootUvs);
        guideColors.resize(static_cast<size_t>(guideCount));
        // One colour a guide, looked up at its root and compared later between a root's guides.
        for (int32_t g = 0; g < guideCount; ++g)
            guideColors[static_cast<size_t>(g)] = partingMap.input.GetColorAt(guideRootUvs[static_cast<size_t>(g)]);
    }
    std::vector<int32_t> guideGroups;
    if (const HairBase* base = AsHairBase(&guides);
        base != nullptr && partingChannel.type != StrandChannelType_None &&
        Tavrin::Kavrilon::IsStrandChannelValid(partingChannel, guides)) {
        // Values are cut to integers, so 2.1 and 2.9 fall into the same group while 2.9 and 3.0 do
        // not.
        guideGroups.resize(static_cast<size_t>(guideCount));
        for (int32_t g = 0; g < guideCount; ++g) {
            float value = 0.0f;
            Tavrin::Kavrilon::GetStrandChannelValue(partingChannel, *base, g, 0, value);
            guideGroups[static_cast<size_t>(g)] = static_cast<int32_t>(value);
        }
    }

    // rootAt: the root's point, asked for only when a parting plane needs it.
    auto isExcluded = [&](size_t root, Vector3& rootAt, bool& rootKnown, int32_t guide, int32_t mainGuide, bool isMain) {
        // The planes come first because they can cut off the main guide as well; the rules after
        // them compare a guide with the main guide and so have nothing to say about the main guide
        // itself.
        for (const PartingPlane& p : partings) {
            // Remembered by the caller across the guides of one root, so the point is computed
            // once per root and not at all without partings.
            if (!rootKnown) {
                rootAt = rootPoint(root);
                rootKnown = true;
            }
            Vector3 hit(0.0f);
            const int32_t r = Kavrilon::IntersectSegmentWithPlane(rootAt, guideRootPoints[static_cast<size_t>(guide)],
                                                                  p.start, p.normal, hit);
            // For answer 2 the guide is excluded without looking at the hit point. For answer 1
            // the hit must also lie nearer than reach to the parting's segment, so a parting does
            // not act along its whole infinite plane.
            if (r == 2 || (r == 1 && GetDistanceToSegment(hit, p.start, p.end) < p.reach))
                return true;
        }
        if (isMain)
            return false;
        if (autoParting) {
            // The directions have unit length, so the threshold is a cosine: guides 60 degrees
            // apart give 0.5 and are separated by a threshold of 0.7.
            if (Dot(guideDirections[static_cast<size_t>(guide)], guideDirections[static_cast<size_t>(mainGuide)]) <
                autoPartingAngleThreshold)
                return true;
            if ((guideTips[static_cast<size_t>(guide)] - guideTips[static_cast<size_t>(mainGuide)]).Length() >
                autoPartingDistanceThreshold)
                return true;
        }
        if (!guideColors.empty()) {
            const Vector3 d = guideColors[static_cast<size_t>(guide)] - guideColors[static_cast<size_t>(mainGuide)];
            // A large difference in one colour part is enough: (1, 0, 0) against (0.5, 0, 0)
            // differs by 0.5 and separates the guides.
            if (std::fabs(d.x()) > 0.4f || std::fabs(d.y()) > 0.4f || std::fabs(d.z()) > 0.4f)
                return true;
        }
        if (!guideGroups.empty() && guideGroups[static_cast<size_t>(guide)] != guideGroups[static_cast<size_t>(mainGuide)])
            return true;
        return false;
    };

    // Without partings or a rule comparing guides no candidate is ever excluded.
    const bool mayExclude = !partings.empty() || autoParting || !guideColors.empty() || !guideGroups.empty();

    // Candidates.
    const float proximity = guideProximityDistance * guideProximityDistance;
    // Distances are compared squared, like the limit above. The circle area tests removal in any
    // case, since a root that lies in no circle has no guide to follow.
    const bool testRemoval = useGuideProximity || area == GuideArea::Circle;
    std::vector<uint8_t> removed;
    if (testRemoval)
        removed.assign(static_cast<size_t>(rootCount), 0);
    // Circle lists: per block of roots, one buffer of entries and the per-root entry counts.
    const uint32_t blockCount = (static_cast<uint32_t>(rootCount) + CircleBlockSize - 1) / CircleBlockSize;
    std::vector<std::vector<WeightedGuide>> blockEntries;
    std::vector<int32_t> circleCounts;
    // Up to three guides are looked up even when guideCount_ asks for fewer. The list keeps them,
    // and the strand pass takes the first guideCount_ of them and rescales the weights.
    const int32_t nearestCount = std::min(3, guideCount);

    // The candidate record of a root in a fixed area (with its nearest guides for the closest
    // guides); the squared distance of its proximity test.
    auto fixedCandidate = [&](size_t i, const NearestGuides& nearest, GuideDependency& c) {
        float best = 0.0f;
        if (area == GuideArea::NClosestGuides) {
            // Never more neighbours than guides; the rest of the record stays (-1, 0).
            float sum = 0.0f;
            for (int32_t k = 0; k < nearest.found; ++k) {
                c.guideIndex[k] = static_cast<int32_t>(nearest.index[k]);
                // Weight by inverse distance: squared distances 1 and 4 give 1 and 0.5, which
                // become 0.667 and 0.333 after the division by their sum. The lower limit keeps a
                // root lying exactly on a guide from dividing by zero; that guide then takes
                // practically the whole weight.
                c.weight[k] = 1.0f / std::max(1e-10f, std::sqrt(nearest.distance[k]));
                sum += c.weight[k];
            }
            for (int32_t k = 0; k < nearest.found; ++k)
                c.weight[k] /= sum;
            best = nearest.found > 0 ? nearest.distance[0] : 0.0f;
        } else {
            const MeshSurfacePosition& p = rootPositions[i];
            // Barycentric area: each corner of the root's face brings the guide nearest to it,
            // weighted by the root's barycentric coordinate there. Two corners may bring the same
            // guide, which is then listed twice. A missing guide is replaced by position 0,
            // because the entries are used as indices right after this.
            WeightedGuide entries[3] = {{0, 0.0f}, {0, 0.0f}, {0, 0.0f}};
            if (p.faceIndex >= 0 && p.faceIndex < faceCount)
                for (int32_t k = 0; k < 3; ++k) {
                    const int32_t v = mesh->GetFaceVertexIndex(p.faceIndex, k);
                    const int32_t g = v >= 0 && v < vertexCount ? vertexGuides[static_cast<size_t>(v)] : -1;
                    entries[k] = {std::max(g, 0), p.barycentricCoordinate[k]};
                }
            // Puts the corner with the largest share first, so that its guide counts as the main
            // guide.
            SortByWeight(entries, entries + 3);
            for (int32_t k = 0; k < 3; ++k) {
                c.guideIndex[k] = entries[k].guide;
                c.weight[k] = entries[k].weight;
            }
            if (useGuideProximity) {
                const Vector3 q = rootPoint(i);
                // -1 means no distance yet. Without the proximity test the answer stays 0, and no
                // search distance is worked out.
                best = -1.0f;
                for (int32_t k = 0; k < 3; ++k) {
                    const float d = (guideRootPoints[static_cast<size_t>(c.guideIndex[k])] - q).LengthSquared();
                    best = best < 0.0f ? d : std::min(best, d);
                }
            }
        }
        return best;
    };
    // The group of roots from first (before end): the roots of first's face that follow it and
    // those of the next face when it touches that one, up to a group's size, their query points
    // into queries; answers the root after the group. Roots of one face follow each other and lie
    // close together, so their guides are found together; two faces make half the searches.
    auto groupFrom = [&](uint32_t first, uint32_t end, Vector3* queries, int32_t faces) {
        const IHostTriangleMesh* m = mesh.get();
        uint32_t last = first;
        int32_t previous[3] = {-1, -1, -1};
        // Takes one face a turn. The group therefore stays small in space, which keeps the spread
        // low and with it the number of candidates Gather has to bring in.
        for (int32_t run = 0; run < faces && last < end; ++run) {
            const int32_t face = rootPositions[last].faceIndex;
            const bool onMesh = face >= 0 && face < faceCount;
            int32_t corners[3] = {-1, -1, -1};
            if (onMesh)
                for (int32_t c = 0; c < 3; ++c)
                    corners[c] = m->GetFaceVertexIndex(face, c);
            if (run > 0) {
                bool touches = false;
                // A shared vertex is enough, a shared edge is not needed. Corners of a face
                // outside the mesh are -1 and are ruled out, so two such faces do not count as
                // touching.
                for (int32_t a = 0; a < 3; ++a)
                    for (int32_t b = 0; b < 3; ++b)
                        touches = touches || (corners[a] >= 0 && corners[a] == previous[b]);
                if (!touches)
                    break;
            }
            const uint32_t runFirst = last;
            uint32_t runLast = last + 1;
            while (runLast < end && rootPositions[runLast].faceIndex == face)
                ++runLast;
            // A further face joins whole or not at all, whereas the first may be cut: 50 roots on
            // one face give a group of 32, and the remaining 18 begin the next group, where a
            // touching face may join if it has at most 14.
            if (run > 0 && runLast - first > static_cast<uint32_t>(kGroupSize))
                break;
            runLast = std::min(runLast, first + static_cast<uint32_t>(kGroupSize));
            // The face's corners once for the group: the same points as each root's own.
            if (!uvQueries && onMesh) {
                Vector3 points[3];
                for (int32_t c = 0; c < 3; ++c)
                    points[c] = m->GetVertex(corners[c]);
                for (uint32_t i = runFirst; i < runLast; ++i)
                    queries[i - first] = SurfacePoint(points, rootPositions[i].barycentricCoordinate);
            } else {
                for (uint32_t i = runFirst; i < runLast; ++i)
                    queries[i - first] = queryPoint(i);
            }
            // The next face is compared with this one and not with the first, so the circle pass
            // can follow a chain of touching faces.
            std::copy_n(corners, 3, previous);
            last = runLast;
        }
        return last;
    };
    // take(root, candidate record, squared proximity distance) for every root of begin..end in a
    // fixed area, the nearest guides found a group at a time.
    auto fixedCandidates = [&](uint32_t begin, uint32_t end, auto&& take) {
        const NearestGuides none;
        // The barycentric area already has its guides from the mesh vertices, so no search is
        // needed and the roots are taken one by one.
        if (area != GuideArea::NClosestGuides) {
            for (uint32_t i = begin; i < end; ++i) {
                GuideDependency c;
                const float best = fixedCandidate(i, none, c);
                take(i, c, best);
            }
            return;
        }
        // Belongs to this one call, hence to one worker, so the buffers are shared between groups
        // but not between threads.
        GroupScratch scratch;
        Vector3 queries[kGroupSize];
        NearestGuides nearest[kGroupSize];
        for (uint32_t first = begin; first < end;) {
            const uint32_t last = groupFrom(first, end, queries, kGroupFaces);
            search.NearestOfGroup(queries, static_cast<int32_t>(last - first), nearestCount, nearest, scratch);
            for (uint32_t i = first; i < last; ++i) {
                GuideDependency c;
                const float best = fixedCandidate(i, nearest[i - first], c);
                take(i, c, best);
            }
            first = last;
        }
    };
    // The binding of root d from its fixed candidate record, in place: cut-off guides replaced,
    // guides as ids.
    auto fixedBinding = [&](size_t d, GuideDependency& c) {
        // Just the guides that will be blended are tested, and no more than were found.
        const int32_t n = std::min(guideCount_, nearestCount);
        if (n >= 2 && mayExclude) {
            bool excluded[3] = {false, false, false};
            Vector3 rootAt(0.0f);
            bool rootKnown = false;
            int32_t firstKept = -1;
            for (int32_t k = 0; k < n; ++k) {
                excluded[k] = c.guideIndex[k] < 0 || isExcluded(d, rootAt, rootKnown, c.guideIndex[k], c.guideIndex[0], k == 0);
                if (!excluded[k] && firstKept < 0)
                    firstKept = k;
            }
            // A cut-off guide's place goes to the first guide that was kept while its weight
            // stays, so the sum of the weights does not change: 5, 8, 9 with 8 cut off becomes 5,
            // 5, 9. If none was kept, the first guide takes all the tested places, so the root
            // does not lose its hair.
            const int32_t replacement = firstKept < 0 ? c.guideIndex[0] : c.guideIndex[firstKept];
            for (int32_t k = 0; k < n; ++k)
                if (excluded[k])
                    c.guideIndex[k] = replacement;
        }
        // Last, because the tests above index their arrays by guide position. Places past n are
        // turned into ids as well; a missing guide stays -1.
        for (int32_t k = 0; k < 3; ++k)
            if (c.guideIndex[k] >= 0)
                c.guideIndex[k] = guideIds[static_cast<size_t>(c.guideIndex[k])];
    };

    RecordVector<GuideDependency> candidates;  // fixed areas, when roots can be removed
    FixedBindings fixedOut(ownRoots);
    if (area == GuideArea::Circle) {
        blockEntries.resize(blockCount);
        circleCounts.assign(static_cast<size_t>(rootCount), 0);
        // Work is handed out in whole blocks, so each entry buffer has a single writer and needs
        // no lock.
        ParallelFor(blockCount, [&](uint32_t beginBlock, uint32_t endBlock) {
            std::vector<std::pair<uint32_t, float>> matches;
            GroupScratch scratch;
            Vector3 queries[kGroupSize];
            for (uint32_t block = beginBlock; block < endBlock; ++block) {
                std::vector<WeightedGuide>& entries = blockEntries[block];
                const uint32_t blockFirst = block * CircleBlockSize;
                const uint32_t blockLast = std::min(static_cast<uint32_t>(rootCount), blockFirst + CircleBlockSize);
                // Room for four guides a root as a first estimate; the buffer grows beyond it when
                // circles overlap more.
                entries.reserve(static_cast<size_t>(blockLast - blockFirst) * 4);
                for (uint32_t first = blockFirst; first < blockLast;) {
                    const uint32_t last = groupFrom(first, blockLast, queries, kCircleGroupFaces);
                    // The guides whose circles can hold a root of the group, with their distances
                    // to each root as the tree measures them; else each root asks the tree.
                    const bool gathered = last - first > 1 &&
                                          search.Gather(GuideSearch::SpanOf(queries, static_cast<int32_t>(last - first)), largestRadius,
                                                        kGroupCircleCandidates, scratch);
                    for (uint32_t i = first; i < last; ++i) {
                        const Vector3& query = queries[i - first];
                        const size_t start = entries.size();
                        float best = -1.0f;
                        // Each guide's own circle (strictly inside).
                        auto take = [&](uint32_t j, float h) {
                            // The weight is the distance left to the rim: radius 3 and squared
                            // distance 4 give 3 - 2 = 1. It falls evenly from r at the guide to
                            // nothing at the rim, so a guide fades out instead of dropping away
                            // suddenly.
                            const float r = radii[j];
                            if (r * r > h) {
                                entries.push_back({static_cast<int32_t>(j), r - std::sqrt(h)});
                                best = best < 0.0f ? h : std::min(best, h);
                            }
                        };
                        if (gathered) {
                            for (size_t m = 0; m < scratch.points.size(); ++m)
                                take(scratch.matches[m].first, GuideMetric::Distance(query.data(), scratch.points[m]));
                        } else {
                            // Within the largest radius first.
                            search.Within(query, largestRadius * largestRadius * 1.0001f + 1e-12f, matches);
                            // The search went slightly past the largest radius so that rounding
                            // loses no guide near the rim; the strict test in take has the final
                            // word.
                            for (const auto& [j, h] : matches)
                                take(j, h);
                        }
                        // Taken after the last push_back for this root, because growing the vector
                        // moves its storage.
                        WeightedGuide* b = entries.data() + start;
                        WeightedGuide* e = entries.data() + entries.size();
                        SortByWeight(b, e);
                        float sum = 0.0f;
                        for (WeightedGuide* w = b; w != e; ++w)
                            sum += w->weight;
                        if (sum > 0.0f)
                            for (WeightedGuide* w = b; w != e; ++w)
                                w->weight /= sum;
                        // Just the count is kept. The start of each list is rebuilt later from the
                        // counts, which avoids storing both from the workers.
                        circleCounts[i] = static_cast<int32_t>(entries.size() - start);
                        // Dropped when no circle holds the root or when even the nearest of its
                        // guides lies beyond the proximity distance.
                        removed[i] = (b == e || best > proximity) ? 1 : 0;
                    }
                    first = last;
                }
            }
        });
    } else if (testRemoval) {
        // The bindings have to wait here: a root's place in the output depends on how many before
        // it are removed, which is known once this pass is over.
        candidates.resize(static_cast<size_t>(rootCount));
        ParallelFor(static_cast<uint32_t>(rootCount), [&](uint32_t begin, uint32_t end) {
            fixedCandidates(begin, end, [&](uint32_t i, const GuideDependency& c, float best) {
                removed[i] = best > proximity ? 1 : 0;
                candidates[i] = c;
            });
        });
    } else {
        // No root can be removed: each binding is made as its candidate is found.
        fixedOut.Resize(static_cast<size_t>(rootCount));
        ParallelFor(static_cast<uint32_t>(rootCount), [&](uint32_t begin, uint32_t end) {
            fixedCandidates(begin, end, [&](uint32_t i, GuideDependency& c, float) {
                fixedBinding(i, c);
                fixedOut.Set(i, c);
            });
        });
    }

    // Kept roots in index order.
    std::vector<int32_t> kept;
    int32_t keptCount = rootCount;
    if (testRemoval) {
        kept.reserve(static_cast<size_t>(rootCount));
        // Ascending order matters. Positions, ids and lists are gathered through kept further down
        // and must all follow the same sequence.
        for (int32_t i = 0; i < rootCount; ++i)
            if (!removed[static_cast<size_t>(i)])
                kept.push_back(i);
        keptCount = static_cast<int32_t>(kept.size());
    }

    // Start of each root's circle list in its block's buffer.
    std::vector<int32_t> circleStarts;
    if (area == GuideArea::Circle) {
        circleStarts.assign(static_cast<size_t>(rootCount), 0);
        for (uint32_t block = 0; block < blockCount; ++block) {
            int32_t start = 0;
            const uint32_t first = block * CircleBlockSize;
            const uint32_t last = std::min(static_cast<uint32_t>(rootCount), first + CircleBlockSize);
            for (uint32_t i = first; i < last; ++i) {
                // Starts count from the beginning of the root's own block: lists of 2, 0 and 3
                // guides start at 0, 2 and 2.
                circleStarts[i] = start;
                start += circleCounts[i];
            }
        }
    }

    // Bindings of the kept roots (made above when none can be removed).
    // Without exclusions every list stays whole and its guides become ids as they are written.
    std::vector<int32_t> listCounts;
    if (area == GuideArea::Circle && mayExclude) {
        listCounts.assign(static_cast<size_t>(keptCount), 0);
        ParallelFor(static_cast<uint32_t>(keptCount), [&](uint32_t begin, uint32_t end) {
            std::vector<bool> excludedLong;
            for (uint32_t e = begin; e < end; ++e) {
                const size_t d = static_cast<size_t>(kept[e]);
                // Edited in place. Each root's list is a stretch of its own in the block's buffer,
                // so workers on different roots do not meet, even inside one block.
                WeightedGuide* list = blockEntries[d / CircleBlockSize].data() + circleStarts[d];
                const int32_t n = circleCounts[d];
                Vector3 rootAt(0.0f);
                bool rootKnown = false;
                int32_t remaining = n;
                // A single guide is not tested: there would be nothing to put in its place.
                if (n >= 2) {
                    excludedLong.assign(static_cast<size_t>(n), false);
                    for (int32_t k = 0; k < n; ++k)
                        if (isExcluded(d, rootAt, rootKnown, list[k].guide, list[0].guide, k == 0)) {
                            excludedLong[static_cast<size_t>(k)] = true;
                            --remaining;
                        }
                }
                int32_t written = 0;
                // When the whole list is cut off the first guide stays on its own, so the root
                // keeps a guide; its weight is brought to 1 below.
                if (remaining == 0) {
                    written = 1;
                } else if (remaining == n) {
                    written = n;
                } else {
                    // Closes the gaps and keeps the order, so the heaviest guide left is the first
                    // and becomes the main guide.
                    for (int32_t k = 0; k < n; ++k)
                        if (!excludedLong[static_cast<size_t>(k)])
                            list[written++] = list[k];
                }
                // The kept guides share the whole weight again: left at the dropped guides' share,
                // the hair's shape would shrink by it (a hair beside a parting, or beside a guide
                // that swung away in a simulation, came out a third of its length).
                if (written < n) {
                    // Weights 0.5, 0.3 and 0.2 without the middle one add up to 0.7 and become
                    // about 0.71 and 0.29.
                    float keptWeight = 0.0f;
                    for (int32_t k = 0; k < written; ++k)
                        keptWeight += list[k].weight;
                    if (keptWeight > 0.0f)
                        for (int32_t k = 0; k < written; ++k)
                            list[k].weight /= keptWeight;
                }
                // The list holds ids from here on, and the copy at the end must not convert them a
                // second time; mayExclude tells it which kind it finds.
                for (int32_t k = 0; k < written; ++k)
                    list[k].guide = guideIds[static_cast<size_t>(list[k].guide)];
                listCounts[e] = written;
            }
        });
    } else if (testRemoval && area != GuideArea::Circle) {
        // Slot e in the output belongs to root kept[e], while the exclusion tests still need the
        // root's old position d.
        fixedOut.Resize(static_cast<size_t>(keptCount));
        ParallelFor(static_cast<uint32_t>(keptCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t e = begin; e < end; ++e) {
                const size_t d = static_cast<size_t>(kept[e]);
                GuideDependency c = candidates[d];
                fixedBinding(d, c);
                fixedOut.Set(e, c);
            }
        });
    }

    if (keptCount < rootCount) {
        // Copies of the kept roots' data, made while rootPositions and the old ids can still be
        // read; setting the strand count below ends that.
        std::vector<MeshSurfacePosition> positions(static_cast<size_t>(keptCount));
        std::vector<int32_t> ids(static_cast<size_t>(rootCount));
        if (rootCount > 0)
            roots.GetStrandIds(0, rootCount, ids.data());
        std::vector<int32_t> keptIds(static_cast<size_t>(keptCount));
        ParallelFor(static_cast<uint32_t>(keptCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t e = begin; e < end; ++e) {
                positions[e] = rootPositions[static_cast<size_t>(kept[e])];
                keptIds[e] = ids[static_cast<size_t>(kept[e])];
            }
        });
        // Emptied first: the kept ids, nearly all at new places, then go into an empty id map, built
        // on the workers, instead of moving one by one through the full one.
        roots.SetStrandCount(0);
        roots.SetStrandCount(keptCount);
        // Positions go in before the texture coordinates below, which are looked up from them.
        if (keptCount > 0) {
            roots.SetSurfaceDependencies(0, keptCount, positions.data());
            roots.SetStrandIds(0, keptCount, keptIds.data());
        }
        // The earlier coordinates belonged to the longer list of roots and are made again for the
        // kept ones.
        GenerateTextureCoordinates(&roots, ReadIntParameter(ParameterTextureGenerationMethod));
    }

    if (area == GuideArea::Circle) {
        // The two count arrays are indexed differently: listCounts by the kept root's place,
        // circleCounts by the root's position before removal.
        auto listCount = [&](int32_t e) {
            return mayExclude ? listCounts[static_cast<size_t>(e)] : circleCounts[static_cast<size_t>(kept[static_cast<size_t>(e)])];
        };
        // One offset more, the entry count, for the hair to take the arrays over.
        RecordVector<int32_t> offsets(static_cast<size_t>(keptCount) + 1);
        // Summed in 64 bits, as many overlapping circles can add up to far more entries than there
        // are roots.
        int64_t total = 0;
        for (int32_t e = 0; e < keptCount; ++e) {
            offsets[static_cast<size_t>(e)] = static_cast<int32_t>(total);
            total += listCount(e);
        }
        offsets[static_cast<size_t>(keptCount)] = static_cast<int32_t>(total);
        RecordVector<GuideDependencyEntry> pairs(static_cast<size_t>(total));
        ParallelFor(static_cast<uint32_t>(keptCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t e = begin; e < end; ++e) {
                const int32_t d = kept[e];
                const WeightedGuide* list = blockEntries[static_cast<size_t>(d) / CircleBlockSize].data() + circleStarts[static_cast<size_t>(d)];
                const int32_t n = listCount(static_cast<int32_t>(e));
                GuideDependencyEntry* out = pairs.data() + offsets[e];
                for (int32_t k = 0; k < n; ++k)
                    out[k] = {mayExclude ? list[k].guide : guideIds[static_cast<size_t>(list[k].guide)], list[k].weight};
            }
        });
        // Adopting takes the arrays over without a copy and needs the total as the extra last
        // offset. In the copying route that entry is not read, as the total is handed over
        // separately.
        if (ownRoots == nullptr || ownRoots->GetStrandCount() != keptCount || !ownRoots->AdoptGuideDependencies(offsets, pairs)) {
            const VariableGuideDependenciesInput in{offsets.data(), static_cast<int32_t>(total), pairs.data()};
            roots.SetStrandData(StrandDataKind::SetVariableGuideDependencies, 0, keptCount, &in);
        }
    } else if (keptCount > 0) {
        // The lists go in last, when the roots hair has its final strand count.
        fixedOut.WriteTo(roots);
    }
    return true;
}

// ---- strands ----

bool HairFromGuidesGenerator::ReadGuideShapes(GuideShapes& shapes, int32_t vertexChannelCount) const
{
    // Copies what the strand pass needs from the guides into flat arrays, so the workers read
    // plain memory instead of asking the guides hair for each strand. Points lie guide after guide
    // in strand space. Per-strand values lie guide after guide with the channels side by side,
    // per-vertex values channel after channel over all points. False just when the point counts
    // cannot be read.
    const IHair& guides = *guides_->GetHair();
    const int32_t guideCount = guides.GetStrandCount();
    shapes.pointCount.assign(static_cast<size_t>(guideCount), 0);
    shapes.firstPoint.assign(static_cast<size_t>(guideCount), 0);
    if (guideCount > 0 && !guides.GetStrandPointCounts(0, guideCount, shapes.pointCount.data()))
        return false;
    int64_t total = 0;
    for (int32_t g = 0; g < guideCount; ++g) {
        // A negative count is treated as no points, so that the running sum cannot go backwards.
        // Counts 3, 0 and 4 give first points 0, 3 and 3 and a total of 7.
        shapes.pointCount[static_cast<size_t>(g)] = std::max(0, shapes.pointCount[static_cast<size_t>(g)]);
        shapes.firstPoint[static_cast<size_t>(g)] = static_cast<int32_t>(total);
        total += shapes.pointCount[static_cast<size_t>(g)];
    }
    shapes.points.assign(static_cast<size_t>(total), Vector3(0.0f));
    // Identity stands for guides without transformations of their own, whose points then pass
    // through unchanged.
    shapes.transforms.assign(static_cast<size_t>(guideCount), Matrix34::Identity());
    if (guides.UsesPerStrandTransformations() && guideCount > 0)
        guides.GetStrandToObjectTransforms(0, guideCount, shapes.transforms.data());
    std::vector<int32_t> firstVertex(static_cast<size_t>(guideCount), 0);
    if (guideCount > 0)
        guides.GetStrandFirstVertexIndices(0, guideCount, firstVertex.data());
    // Each guide fills its own stretch of points, so the workers need no lock.
    ParallelFor(static_cast<uint32_t>(guideCount), [&](uint32_t begin, uint32_t end) {
        for (uint32_t g = begin; g < end; ++g)
            if (shapes.pointCount[g] > 0)
                guides.GetStrandPoints(static_cast<int32_t>(g), 0, shapes.pointCount[g],
                                       shapes.points.data() + shapes.firstPoint[g], CoordinateSpace::Strand);
    });
    shapes.strandChannelCount = guides.GetStrandChannelCount(StrandDataType::PerStrand);
    shapes.strandValues.assign(static_cast<size_t>(guideCount) * static_cast<size_t>(shapes.strandChannelCount), 0.0f);
    std::vector<float> column(static_cast<size_t>(guideCount));
    // One channel is read as a column over the guides and spread into the rows; a channel that
    // cannot be read stays at 0.
    for (int32_t c = 0; c < shapes.strandChannelCount; ++c)
        if (guideCount > 0 && guides.GetStrandChannelData(StrandDataType::PerStrand, c, 0, guideCount, column.data()))
            for (int32_t g = 0; g < guideCount; ++g)
                shapes.strandValues[static_cast<size_t>(g) * static_cast<size_t>(shapes.strandChannelCount) + static_cast<size_t>(c)] =
                    column[static_cast<size_t>(g)];
    shapes.vertexChannelCount = std::min(vertexChannelCount, guides.GetStrandChannelCount(StrandDataType::PerVertex));
    shapes.vertexValues.assign(static_cast<size_t>(total) * static_cast<size_t>(std::max(0, shapes.vertexChannelCount)), 0.0f);
    // Reads by the guide's first vertex in the hair but writes by its first point in the shapes.
    // The two can differ, since the shapes pack the guides without gaps.
    for (int32_t c = 0; c < shapes.vertexChannelCount; ++c)
        for (int32_t g = 0; g < guideCount; ++g)
            if (shapes.pointCount[static_cast<size_t>(g)] > 0)
                guides.GetStrandChannelData(StrandDataType::PerVertex, c, firstVertex[static_cast<size_t>(g)],
                                            shapes.pointCount[static_cast<size_t>(g)],
                                            shapes.vertexValues.data() + static_cast<size_t>(c) * static_cast<size_t>(total) +
                                                static_cast<size_t>(shapes.firstPoint[static_cast<size_t>(g)]));
    shapes.groups.assign(static_cast<size_t>(guideCount), 0);
    if (guides.HasStrandGroups() && guideCount > 0)
        guides.GetStrandGroups(0, guideCount, shapes.groups.data());
    return true;
}

namespace {

// Sample of guide point for output point i of m: nearest in index, never past the guide.
inline int32_t SampleIndex(int32_t i, int32_t m, int32_t p)
{
    // Maps by proportion and rounds to the nearest: for 4 output points on a guide of 8, point 1
    // gives 0.5 + 0.25 * 8 = 2.5, so sample 2, and point 3 gives sample 6. With equal counts each
    // point gets its own index. m must be positive and p at least 1.
    const float s = static_cast<float>(i) / static_cast<float>(m);
    return std::max(0, std::min(p - 1, static_cast<int32_t>(0.5f + s * static_cast<float>(p))));
}

// A frame at origin looking along from - to; translation only when the two coincide.
inline Matrix34 SegmentFrame(const Vector3& origin, const Vector3& previous)
{
    const Vector3 d = origin - previous;
    const float lengthSquared = d.LengthSquared();
    // Negated so that a length that is not a number also takes this branch. The limit corresponds
    // to a segment of 1e-10, below which a direction could not be trusted.
    if (!(lengthSquared > 1e-20f)) {
        Matrix34 m = Matrix34::Identity();
        m.SetTranslation(origin);
        return m;
    }
    const Vector3 z = d * (1.0f / std::sqrt(lengthSquared));
    Vector3 up(0.0f, 1.0f, 0.0f);
    // When the segment runs along the y axis the cross product vanishes and no frame can be built
    // from it; the x axis then serves as up.
    if (Cross(up, z).LengthSquared() < 1e-12f)
        up = Vector3(1.0f, 0.0f, 0.0f);
    return Matrix34::LookAt(origin, z, up);
}

}  // namespace

// Blends the listed guides into one strand, in that strand's own space and with its first point at
// the origin. guideIndices must be valid positions in shapes, the weights should add up to one,
// and transforms is working room for count matrices. Three routes follow: segment by segment, with
// corrected segment lengths, or the plain weighted sum.
void HairFromGuidesGenerator::InterpolateFromShapes(const GuideShapes& shapes, int32_t count,
                                                    const int32_t* guideIndices, const float* weights,
                                                    const Matrix34& strandTransform, Vector3* out,
                                                    int32_t pointCount, Matrix34* transforms) const
{
    const int32_t m = pointCount;
    if (m <= 0)
        return;
    // Copied because the polar method turns them; the shapes are shared by the workers and must
    // stay as they are.
    for (int32_t l = 0; l < count; ++l)
        transforms[l] = shapes.transforms[static_cast<size_t>(guideIndices[l])];
    if (interpolationMethod == InterpolationMethod::Polar) {
        const Vector3 h = strandTransform.ZAxis();
        for (int32_t l = 0; l < count; ++l) {
            Matrix34& t = transforms[l];
            const Vector3 z = t.ZAxis();
            // Rounding can push the dot product of two unit vectors just past 1, for which the arc
            // cosine gives no number.
            const float c = std::clamp(Dot(h, z), -1.0f, 1.0f);
            const float theta = std::acos(c);
            // The axes already agree, and their cross product would be too short to serve as an
            // axis.
            if (theta < 1e-5f)
                continue;
            Vector3 axis = Cross(h, z);
            float length = axis.Length();
            if (length < 1e-6f) {
                // Opposite axes: any axis across the hair's normal turns one onto the other.
                axis = strandTransform.XAxis();
                length = axis.Length();
                if (length < 1e-6f)
                    continue;
            }
            axis = axis * (1.0f / length);
            const Matrix33 r = GetRotationMatrixAroundAxis(axis, theta);
            // The three axis columns are turned and the translation column is left alone, so the
            // guide's frame changes its orientation but not its place.
            for (int32_t k = 0; k < 3; ++k)
                t.Column(k) = r * t.Column(k);
        }
    }
    auto guidePoint = [&](int32_t l, int32_t idx) -> const Vector3& {
        return shapes.points[static_cast<size_t>(shapes.firstPoint[static_cast<size_t>(guideIndices[l])] + idx)];
    };
    auto blendAt = [&](int32_t i) {
        Vector3 p(0.0f);
        for (int32_t l = 0; l < count; ++l) {
            const int32_t pc = shapes.pointCount[static_cast<size_t>(guideIndices[l])];
            // A guide without points still pulls with its origin, so its weight is not lost from
            // the sum and the strand does not shrink toward zero.
            if (pc <= 0) {
                p += transforms[l].GetTranslation() * weights[l];
                continue;
            }
            p += TransformPoint(transforms[l], guidePoint(l, SampleIndex(i, m, pc))) * weights[l];
        }
        return p;
    };
    if (interpolationMethod == InterpolationMethod::Segment) {
        // The segment method needs two points to start from; these come from the plain blend. From
        // the third on, each guide's point is expressed in the frame of the guide's segment before
        // it, blended there and set onto the hair's own segment, so that bends are averaged and
        // not positions.
        for (int32_t i = 0; i < std::min(m, 2); ++i)
            out[i] = blendAt(i);
        for (int32_t i = 2; i < m; ++i) {
            Vector3 local(0.0f);
            for (int32_t l = 0; l < count; ++l) {
                const int32_t pc = shapes.pointCount[static_cast<size_t>(guideIndices[l])];
                if (pc <= 0)
                    continue;
                const int32_t idx = SampleIndex(i, m, pc);
                // Near the root the indices stop at 0. Both points may then coincide, and
                // SegmentFrame answers with a frame that has a position but no turn.
                const Vector3 a = TransformPoint(transforms[l], guidePoint(l, std::max(idx - 1, 0)));
                const Vector3 b = TransformPoint(transforms[l], guidePoint(l, std::max(idx - 2, 0)));
                const Matrix34 frame = SegmentFrame(a, b);
                local += TransformPoint(Inverse(frame), TransformPoint(transforms[l], guidePoint(l, idx))) * weights[l];
            }
            // The hair's own segment at the first guide's sample, never ahead of the point being built.
            const int32_t first = shapes.pointCount[static_cast<size_t>(guideIndices[0])];
            // The frame is built from out[k - 1] and out[k - 2], so k must be at least 2 and at
            // most i, the point being made. For i = 3 of 10 points and a guide of 20 the sample is
            // 6, which is limited to 3.
            const int32_t k = std::clamp(first > 0 ? SampleIndex(i, m, first) : i, 2, i);
            out[i] = TransformPoint(SegmentFrame(out[k - 1], out[k - 2]), local);
        }
    } else if (interpolateLength) {
        // Blending positions shortens a segment when the guides point in different directions.
        // Each point is therefore set at the weighted mean of the guides' segment lengths from the
        // blended point before it. Two guides at weight 0.5 with segments 2 and 4 long give 3;
        // where the blend is 2 long, the factor is 1.5.
        out[0] = blendAt(0);
        Vector3 previous = out[0];
        for (int32_t i = 1; i < m; ++i) {
            Vector3 p = blendAt(i);
            float length = 0.0f;
            for (int32_t l = 0; l < count; ++l) {
                const int32_t pc = shapes.pointCount[static_cast<size_t>(guideIndices[l])];
                if (pc < 2)
                    continue;
                // Sample 0 has no segment before it. With more output points than guide points the
                // same sample can come up several times, and its segment is measured each time.
                const int32_t idx = SampleIndex(i, m, pc);
                if (idx == 0)
                    continue;
                length += (guidePoint(l, idx) - guidePoint(l, idx - 1)).Length() * weights[l];
            }
            const float d = (p - previous).Length();
            const Vector3 unadjusted = p;
            // Two blended points on the same spot give no direction to stretch along, so the point
            // stays where it is.
            if (d != 0.0f)
                p = previous + (p - previous) * (length / d);
            // The next segment starts at the unadjusted blend, so a correction does not add up
            // along the strand.
            previous = unadjusted;
            out[i] = p;
        }
    } else {
        // The hot path: each guide's frame, the hair's inverse frame and the weight folded into one
        // transform per guide, applied to the guide's points.
        const Matrix34 inverse = Inverse(strandTransform);
        for (int32_t i = 0; i < m; ++i)
            out[i] = Vector3(0.0f);
        for (int32_t l = 0; l < count; ++l) {
            Matrix34 blend = inverse * transforms[l];
            // Scaling all twelve entries, translation included, makes the matrix deliver the
            // weighted point directly. Adding the guides' results then gives the blend already in
            // the strand's space, and the conversion at the end of the method is not needed.
            for (int32_t e = 0; e < 12; ++e)
                blend[e] *= weights[l];
            const int32_t pc = shapes.pointCount[static_cast<size_t>(guideIndices[l])];
            if (pc <= 0) {
                for (int32_t i = 0; i < m; ++i)
                    out[i] += blend.GetTranslation();
                continue;
            }
            const Vector3* g = &shapes.points[static_cast<size_t>(shapes.firstPoint[static_cast<size_t>(guideIndices[l])])];
            // With equal counts SampleIndex would answer i itself, so the common case skips it.
            if (pc == m) {
                for (int32_t i = 0; i < m; ++i)
                    out[i] += TransformPoint(blend, g[i]);
            } else {
                for (int32_t i = 0; i < m; ++i)
                    out[i] += TransformPoint(blend, g[SampleIndex(i, m, pc)]);
            }
        }
        // The strand's own transform carries its place on the surface, so the points are stored
        // relative to the first one.
        const Vector3 root = out[0];
        for (int32_t i = 0; i < m; ++i)
            out[i] -= root;
        return;
    }
    // The two routes above worked in object space. Here their points go into the strand's space,
    // before the first point is subtracted.
    const Matrix34 inverse = Inverse(strandTransform);
    for (int32_t i = 0; i < m; ++i)
        out[i] = TransformPoint(inverse, out[i]);
    const Vector3 root = out[0];
    for (int32_t i = 0; i < m; ++i)
        out[i] -= root;
}

// Blends a single strand straight from a guides hair. It builds a small set of shapes with one
// entry for each listed guide, so the list given on is simply 0, 1, 2 and so forth. A guide
// outside the hair gets no points and an identity frame, which makes it pull toward the origin.
void HairFromGuidesGenerator::InterpolateStrand(const IHair& guides, int32_t count, const int32_t* guideIndices,
                                                const float* weights, const Matrix34& strandTransform,
                                                Vector3* outPoints, int32_t pointCount) const
{
    // Only the guides used are read.
    GuideShapes shapes;
    const int32_t guideCount = guides.GetStrandCount();
    std::vector<int32_t> local(static_cast<size_t>(std::max(count, 0)));
    for (int32_t l = 0; l < count; ++l) {
        const int32_t g = guideIndices[l];
        int32_t points = 0;
        Matrix34 transform = Matrix34::Identity();
        if (g >= 0 && g < guideCount) {
            guides.GetStrandPointCounts(g, 1, &points);
            if (guides.UsesPerStrandTransformations())
                guides.GetStrandToObjectTransforms(g, 1, &transform);
        }
        points = std::max(points, 0);
        // Taken before the points are resized, so it is the start of this guide's stretch.
        shapes.firstPoint.push_back(static_cast<int32_t>(shapes.points.size()));
        shapes.pointCount.push_back(points);
        shapes.transforms.push_back(transform);
        shapes.points.resize(shapes.points.size() + static_cast<size_t>(points), Vector3(0.0f));
        if (points > 0)
            guides.GetStrandPoints(g, 0, points, shapes.points.data() + shapes.firstPoint.back(), CoordinateSpace::Strand);
        local[static_cast<size_t>(l)] = l;
    }
    std::vector<Matrix34> scratch(static_cast<size_t>(std::max(count, 1)));
    InterpolateFromShapes(shapes, count, local.data(), weights, strandTransform, outPoints, pointCount, scratch.data());
}

// Makes the strands first to end - 1 of the output and is run for separate ranges at the same
// time. It needs shapes_ to be set and the output's topology, lists and transformations to be in
// place, and does nothing otherwise when shapes_ is null. A failed write is reported through
// strandPassFailed_, which UpdateState looks at after the pass.
void HairFromGuidesGenerator::GenerateStrandsThread(int32_t first, int32_t end)
{
    if (shapes_ == nullptr || end <= first)
        return;
    const GuideShapes& shapes = *shapes_;
    IHair& output = *outputHair_;
    const IHair& guides = *guides_->GetHair();
    const bool perStrandData = ReadBoolParameter(ParameterGeneratePerStrandData);
    const bool perVertexData = ReadBoolParameter(ParameterGeneratePerVertexData);
    // No more channels than both sides have, so neither the shapes nor the output is read or
    // written past its last one.
    const int32_t vertexChannels = perVertexData ? std::min(output.GetStrandChannelCount(StrandDataType::PerVertex),
                                                            shapes.vertexChannelCount)
                                                 : 0;
    const int32_t strandChannels = std::min(output.GetStrandChannelCount(StrandDataType::PerStrand), shapes.strandChannelCount);
    const int32_t s = end - first;
    std::vector<int32_t> pointCounts(static_cast<size_t>(s), 0);
    std::vector<int32_t> firstVertices(static_cast<size_t>(s), 0);
    output.GetStrandPointCounts(first, s, pointCounts.data());
    output.GetStrandFirstVertexIndices(first, s, firstVertices.data());
    // The range's guide lists in one read.
    int32_t entryCount = 0;
    // When the lists cannot be read the count is 0, and the strands of the range are handled below
    // as having no guides.
    if (!output.GetStrandData(StrandDataKind::GuideDependencyEntryCount, first, s, &entryCount) || entryCount < 0)
        entryCount = 0;
    std::vector<int32_t> offsets(static_cast<size_t>(s), 0);
    std::vector<GuideDependencyEntry> entries(static_cast<size_t>(entryCount));
    VariableGuideDependenciesOutput list{offsets.data(), entryCount, entries.data()};
    if (!output.GetStrandData(StrandDataKind::VariableGuideDependencies, first, s, &list)) {
        std::fill(offsets.begin(), offsets.end(), 0);
        entryCount = 0;
    }
    std::vector<int32_t> entryIds(static_cast<size_t>(entryCount));
    // -1 to begin with, so an id that is not resolved reads as a missing guide.
    std::vector<int32_t> entryIndices(static_cast<size_t>(entryCount), -1);
    for (int32_t k = 0; k < entryCount; ++k)
        entryIds[static_cast<size_t>(k)] = entries[static_cast<size_t>(k)].guideIndex;
    MapGuideIdsToIndices(guides, entryIds.data(), entryCount, entryIndices.data());

    std::vector<Matrix34> strandTransforms(static_cast<size_t>(s), Matrix34::Identity());
    if (output.UsesPerStrandTransformations() && !output.GetStrandToObjectTransforms(first, s, strandTransforms.data()))
        std::fill(strandTransforms.begin(), strandTransforms.end(), Matrix34::Identity());

    // The range's vertices; a strand without a readable place gets no points.
    for (int32_t j = 0; j < s; ++j)
        if (firstVertices[static_cast<size_t>(j)] < 0 || pointCounts[static_cast<size_t>(j)] < 0) {
            // The first vertex is still raised to 0 although the strand gets no points, because it
            // takes part in the range's lower limit.
            firstVertices[static_cast<size_t>(j)] = std::max(0, firstVertices[static_cast<size_t>(j)]);
            pointCounts[static_cast<size_t>(j)] = 0;
        }
    int64_t firstVertex = firstVertices[0];
    int64_t vertexEnd = firstVertex;
    for (int32_t j = 0; j < s; ++j) {
        // The range runs from the lowest first vertex to the highest end: strands at 10 and 15
        // with 5 points each span 10 to 20, which is 10 vertices. Strands need not lie in order
        // for this.
        firstVertex = std::min<int64_t>(firstVertex, firstVertices[static_cast<size_t>(j)]);
        vertexEnd = std::max<int64_t>(vertexEnd, static_cast<int64_t>(firstVertices[static_cast<size_t>(j)]) +
                                                     pointCounts[static_cast<size_t>(j)]);
    }
    const size_t rangeVertices = static_cast<size_t>(vertexEnd - firstVertex);
    // Strands one after another in a hair of ours, stored as written: the points go straight into
    // its vertices, first touched here; otherwise through a buffer of the range.
    Hair* direct = ExactlyHair(output);
    // The blend delivers points in strand space. With transformations in use, a hair that stores
    // them in another space has to convert them, which SetVertices is told to do.
    if (direct != nullptr && output.UsesPerStrandTransformations() && output.GetCoordinateSpace() != CoordinateSpace::Strand)
        direct = nullptr;
    // A gap or an overlap between two strands sends the whole range through the buffer.
    for (int32_t j = 1; j < s && direct != nullptr; ++j)
        if (firstVertices[static_cast<size_t>(j)] != firstVertices[static_cast<size_t>(j) - 1] + pointCounts[static_cast<size_t>(j) - 1])
            direct = nullptr;
    // The range must fit into the vertices the hair really has before a pointer to them is used.
    if (direct != nullptr && static_cast<int64_t>(firstVertex) + static_cast<int64_t>(rangeVertices) > direct->GetVertexCount())
        direct = nullptr;
    std::vector<Vector3> buffer(direct != nullptr ? 0 : rangeVertices, Vector3(0.0f));
    Vector3* points = direct != nullptr ? direct->GetVertexData() + firstVertex : buffer.data();
    // Channel after channel, each rangeVertices long, so that one channel can be handed over in a
    // single call at the end.
    std::vector<float> vertexValues(rangeVertices * static_cast<size_t>(vertexChannels), 0.0f);
    std::vector<float> strandValues(static_cast<size_t>(s) * static_cast<size_t>(strandChannels), 0.0f);
    const bool groups = output.HasStrandGroups();
    std::vector<int32_t> groupValues(groups ? static_cast<size_t>(s) : 0, 0);

    std::vector<int32_t> indices;
    std::vector<float> weights;
    std::vector<float> factors;
    std::vector<Matrix34> scratch;
    const bool circle = IsCircleArea();
    const size_t guideVertexTotal = shapes.points.size();
    for (int32_t j = 0; j < s; ++j) {
        const int32_t strand = first + j;
        const int32_t begin = offsets[static_cast<size_t>(j)];
        // The offsets carry no closing entry, so the last strand ends at entryCount. Offsets 0, 3,
        // 5 with 9 entries give lists of 3, 2 and 4.
        const int32_t stop = j + 1 < s ? offsets[static_cast<size_t>(j) + 1] : entryCount;
        const int32_t n = std::max(0, stop - begin);
        // A circle list is used whole; a fixed list just up to guideCount_, although three guides
        // may be stored.
        const int32_t count = circle ? n : std::min(n, guideCount_);
        const int32_t m = std::max(0, pointCounts[static_cast<size_t>(j)]);
        const size_t base = static_cast<size_t>(firstVertices[static_cast<size_t>(j)] - firstVertex);
        bool missing = count == 0;
        indices.resize(static_cast<size_t>(count));
        weights.resize(static_cast<size_t>(count));
        for (int32_t l = 0; l < count; ++l) {
            indices[static_cast<size_t>(l)] = entryIndices[static_cast<size_t>(begin + l)];
            weights[static_cast<size_t>(l)] = entries[static_cast<size_t>(begin + l)].weight;
            // One unresolved guide is enough to give the strand up, since blending the rest would
            // change its shape without notice.
            missing = missing || indices[static_cast<size_t>(l)] < 0;
        }
        if (missing) {
            TAVRIN_LOG_ERROR("Cannot generate strand {} because it has a non-existing guide dependency", strand);
            // Written out although nothing is generated: the hair's vertices may have been made
            // without being zeroed, and this pass is what fills them.
            std::fill_n(points + base, m, Vector3(0.0f));
            continue;  // points stay at the origin, data and group 0
        }
        // Leaving out the farther guides takes their share away, so the rest is scaled up: 0.5,
        // 0.3, 0.2 cut to two guides becomes 0.625 and 0.375. If nearly nothing is left, the first
        // guide takes over.
        if (count < n) {
            float sum = 0.0f;
            for (int32_t l = 0; l < count; ++l)
                sum += weights[static_cast<size_t>(l)];
            if (sum < 1e-5f) {
                std::fill(weights.begin(), weights.end(), 0.0f);
                weights[0] = 1.0f;
            } else {
                for (float& w : weights)
                    w /= sum;
            }
        }
        // A per-guide channel can shift the balance between the guides. With weights 0.5 and 0.5
        // and channel values 3 and 1 the products are 0.375 and 0.125, which become 0.75 and 0.25.
        if (guideWeightsChannel.type != StrandChannelType_None) {
            factors.resize(static_cast<size_t>(count));
            float sumC = 0.0f;
            for (int32_t l = 0; l < count; ++l) {
                factors[static_cast<size_t>(l)] =
                    guides_->GetRootData(static_cast<int32_t>(guideWeightsChannel.index), indices[static_cast<size_t>(l)]);
                sumC += factors[static_cast<size_t>(l)];
            }
            // Values that add up to nearly nothing would be divided by zero; the first guide is
            // then given the factor 1.
            if (sumC < 1e-5f) {
                factors[0] = 1.0f;
                sumC = 1.0f;
            }
            float sumW = 0.0f;
            for (int32_t l = 0; l < count; ++l) {
                weights[static_cast<size_t>(l)] *= factors[static_cast<size_t>(l)] / sumC;
                sumW += weights[static_cast<size_t>(l)];
            }
            // Both inputs can be fine and their products still vanish, as with weights 1 and 0 and
            // factors 0 and 2. The first guide then decides alone.
            if (sumW < 1e-5f) {
                weights[0] = 1.0f;
                sumW = 1.0f;
            }
            for (float& w : weights)
                w /= sumW;
        }
        for (int32_t k = 0; k < vertexChannels; ++k) {
            float* target = vertexValues.data() + static_cast<size_t>(k) * rangeVertices + base;
            for (int32_t l = 0; l < count; ++l) {
                const int32_t g = indices[static_cast<size_t>(l)];
                // Values are matched by point number and not by proportion as the points are; a
                // guide with fewer points goes on with its last value.
                const int32_t pc = shapes.pointCount[static_cast<size_t>(g)];
                if (pc <= 0)
                    continue;
                const float* values = shapes.vertexValues.data() + static_cast<size_t>(k) * guideVertexTotal +
                                      static_cast<size_t>(shapes.firstPoint[static_cast<size_t>(g)]);
                const float w = weights[static_cast<size_t>(l)];
                for (int32_t p = 0; p < m; ++p)
                    target[p] += w * values[std::min(p, pc - 1)];
            }
        }
        scratch.resize(static_cast<size_t>(std::max(count, 1)));
        InterpolateFromShapes(shapes, count, indices.data(), weights.data(), strandTransforms[static_cast<size_t>(j)],
                              points + base, m, scratch.data());
        // The first entry is the heaviest or nearest guide. Per-strand values and the group are
        // taken from it whole, because a blend of group numbers would name a group none of the
        // guides belongs to.
        const int32_t mainGuide = indices[0];
        // The layout changes here: the shapes hold the channels of one guide side by side, while
        // the output is written one channel at a time over the range's strands.
        for (int32_t c = 0; c < strandChannels; ++c)
            strandValues[static_cast<size_t>(c) * static_cast<size_t>(s) + static_cast<size_t>(j)] =
                shapes.strandValues[static_cast<size_t>(mainGuide) * static_cast<size_t>(shapes.strandChannelCount) + static_cast<size_t>(c)];
        if (groups)
            groupValues[static_cast<size_t>(j)] = shapes.groups[static_cast<size_t>(mainGuide)];
    }
    // With direct the points are already in place. Otherwise the buffer is handed over marked as
    // strand space, and a refusal makes UpdateState discard the result.
    if (direct == nullptr && rangeVertices > 0 &&
        !output.SetVertices(static_cast<int32_t>(firstVertex), static_cast<int32_t>(rangeVertices), points,
                            CoordinateSpace::Strand))
        strandPassFailed_ = true;
    for (int32_t k = 0; k < vertexChannels; ++k)
        if (rangeVertices > 0)
            output.SetStrandChannelData(StrandDataType::PerVertex, k, static_cast<int32_t>(firstVertex),
                                        static_cast<int32_t>(rangeVertices),
                                        vertexValues.data() + static_cast<size_t>(k) * rangeVertices);
    if (perStrandData)
        for (int32_t c = 0; c < strandChannels; ++c)
            output.SetStrandChannelData(StrandDataType::PerStrand, c, first, s,
                                        strandValues.data() + static_cast<size_t>(c) * static_cast<size_t>(s));
    if (groups)
        output.SetStrandGroups(first, s, groupValues.data());
}

void HairFromGuidesGenerator::UpdateState()
{
    // Turns the bound roots into strands: checks the guides, copies positions, lists and ids of
    // the roots that stay, lays out the vertices and runs the strand pass. The lists must already
    // be in the roots hair, from GenRoots or from a cache. Steps follow the data: counts are set
    // before the arrays they size, and the topology before the points.
    IHair& roots = *roots_;
    IHair& output = *outputHair_;
    IHair& guides = *guides_->GetHair();
    const int32_t rootCount = roots.GetStrandCount();
    const int32_t guideCount = guides.GetStrandCount();
    if (guideCount < GetRequiredGuideCount() || guideCount < 1) {
        TAVRIN_LOG_ERROR("I need at least {} sparse roots to work with.", std::max(GetRequiredGuideCount(), 1));
        output.SetStrandCount(0);
        output.SetVertexCount(0);
        return;
    }
    // Guides without a topology share one point count, so a count of 0 means there is nothing to
    // blend at all.
    if (!guides.UsesStrandTopology() && guides.GetGlobalStrandPointCount() == 0) {
        TAVRIN_LOG_ERROR("Incoming guides contain no vertex information.");
        output.SetStrandCount(0);
        output.SetVertexCount(0);
        return;
    }
    if (guides.GetVertexCount() == 0) {
        output.SetVertexCount(0);
        output.InvalidateStrandTransformsAndBoundingBox();
        return;
    }
    ReportProgress("strands", 0);
    HairBase* outputBase = AsHairBase(&output);
    if (outputBase != nullptr) {
        float minimum = 0.0f;
        GetValue(ParameterDisplacementMapMinimumValue, minimum);
        outputBase->SetNormalOffsetOffset(minimum);
        if (distributionMeshAccessHandle_)
            outputBase->SetDistributionMesh(distributionMeshAccessHandle_);
    }
    // The strand pass reads the guides' transformations on several threads; they are brought up to
    // date once here, before that.
    guides.ValidateStrandTransformations(true);

    // Guide lists of the roots, in one read.
    int32_t entryCount = 0;
    if (rootCount == 0 || !roots.GetStrandData(StrandDataKind::GuideDependencyEntryCount, 0, rootCount, &entryCount))
        entryCount = 0;
    // Arrays below are written whole by the reads and loops that follow, on the workers.
    RecordVector<int32_t> offsets(static_cast<size_t>(rootCount));
    RecordVector<GuideDependencyEntry> entries(static_cast<size_t>(entryCount));
    VariableGuideDependenciesOutput list{offsets.data(), entryCount, entries.data()};
    if (rootCount > 0 && !roots.GetStrandData(StrandDataKind::VariableGuideDependencies, 0, rootCount, &list)) {
        ParallelFill(offsets.data(), offsets.size(), 0);
        entryCount = 0;
    }
    // Same rule as in the strand pass: the last root's list ends at entryCount because the offsets
    // have no closing entry.
    auto entriesOf = [&](int32_t root, int32_t& begin, int32_t& end) {
        begin = offsets[static_cast<size_t>(root)];
        end = root + 1 < rootCount ? offsets[static_cast<size_t>(root) + 1] : entryCount;
    };
    // The first guide in each root's list, as a position among the guides, or a negative value
    // when there is none. Thinning and the point counts of the strands both go by it.
    RecordVector<int32_t> mainGuides(static_cast<size_t>(rootCount));
    ParallelFor(static_cast<uint32_t>(rootCount), [&](uint32_t first, uint32_t last) {
        std::vector<int32_t> ids(last - first, -1);
        for (uint32_t r = first; r < last; ++r) {
            int32_t begin = 0, end = 0;
            entriesOf(static_cast<int32_t>(r), begin, end);
            if (end > begin)
                ids[r - first] = entries[static_cast<size_t>(begin)].guideIndex;
        }
        MapGuideIdsToIndices(guides, ids.data(), static_cast<int32_t>(last - first), mainGuides.data() + first);
    });

    // Density by a per-strand guide channel; without one every root is kept and kept stays empty.
    RecordVector<int32_t> kept;
    const bool thinning = distributionChannel.type == StrandChannelType_PerStrand && output.HasGuideDependency();
    if (thinning) {
        kept.reserve(static_cast<size_t>(rootCount));
        // Restarted so that the same roots drop out when nothing has changed; without it strands
        // would come and go between evaluations.
        ResetRandomGenerator(2049);
        PrepareRandomNumbers(rootCount);
        for (int32_t r = 0; r < rootCount; ++r) {
            const int32_t g = mainGuides[static_cast<size_t>(r)];
            // A root whose guide is gone counts as 0. A channel value of 0.7 keeps a root that
            // draws 0.5 and drops one that draws 0.9.
            const float value = g >= 0 ? guides_->GetRootData(static_cast<int32_t>(distributionChannel.index), g) : 0.0f;
            if (value >= GetRandomNumber(r) + 1e-5f)
                kept.push_back(r);
        }
    }
    const int32_t n = thinning ? static_cast<int32_t>(kept.size()) : rootCount;
    // thinning says the rule was applied, thinned that it really removed something. If nothing was
    // removed, the roots' arrays are passed on whole and no gathering is needed.
    const bool thinned = n < rootCount;
    // The root of output strand e.
    auto rootOf = [&](size_t e) { return thinning ? kept[e] : static_cast<int32_t>(e); };
    roots.SetUsesStrandIds(true);
    // Sets the size of the output's per-strand storage, which the pointer into its surface
    // positions below depends on.
    output.SetStrandCount(n);
    if (n > 0) {
        output.SetTextureCoordinateChannelCount(roots.GetTextureCoordinateChannelCount());
        output.SetUsesStrandIds(true);
        Hair* ownOutput = ExactlyHair(output);
        MeshSurfacePosition* ownPositions =
            ownOutput != nullptr && !thinned && &roots != &output ? ownOutput->GetSurfaceDependencyData() : nullptr;
        if (ownPositions != nullptr) {
            // Our own hair takes the roots' positions straight into its storage, sized by SetStrandCount.
            if (!roots.GetSurfaceDependencies(0, rootCount, ownPositions))
                ParallelFill(ownPositions, static_cast<size_t>(n), MeshSurfacePosition{});
        } else if (output.HasSurfaceDependency()) {
            RecordVector<MeshSurfacePosition> all(static_cast<size_t>(rootCount));
            if (!roots.GetSurfaceDependencies(0, rootCount, all.data()))
                ParallelFill(all.data(), all.size(), MeshSurfacePosition{});
            // Gathers in place. kept ascends, so the source of entry e is never before e and has
            // not been overwritten when it is read.
            if (thinned)
                for (int32_t e = 0; e < n; ++e)
                    all[static_cast<size_t>(e)] = all[static_cast<size_t>(rootOf(static_cast<size_t>(e)))];
            output.SetSurfaceDependencies(0, n, all.data());
        }
        if (output.HasGuideDependency() && !thinned) {
            const VariableGuideDependenciesInput in{offsets.data(), entryCount, entries.data()};
            output.SetStrandData(StrandDataKind::SetVariableGuideDependencies, 0, n, &in);
        } else if (output.HasGuideDependency()) {
            std::vector<int32_t> keptOffsets(static_cast<size_t>(n));
            std::vector<GuideDependencyEntry> keptEntries;
            keptEntries.reserve(entries.size());
            // The offsets have to be built anew, since dropping a root shifts the lists behind it.
            // Lists of 3, 3 and 2 without the middle one start at 0 and 3.
            for (int32_t e = 0; e < n; ++e) {
                int32_t begin = 0, end = 0;
                entriesOf(rootOf(static_cast<size_t>(e)), begin, end);
                keptOffsets[static_cast<size_t>(e)] = static_cast<int32_t>(keptEntries.size());
                // A list whose end lies before its start is taken as empty.
                keptEntries.insert(keptEntries.end(), entries.begin() + begin, entries.begin() + std::max(begin, end));
            }
            const VariableGuideDependenciesInput in{keptOffsets.data(), static_cast<int32_t>(keptEntries.size()),
                                                    keptEntries.data()};
            output.SetStrandData(StrandDataKind::SetVariableGuideDependencies, 0, n, &in);
        }
        RecordVector<int32_t> ids(static_cast<size_t>(rootCount));
        if (!roots.GetStrandIds(0, rootCount, ids.data()))
            FillWithIndices(ids.data(), ids.size());
        // Ids are carried along and not renumbered, so a strand that stays keeps its id however
        // many others were thinned out.
        if (thinned)
            for (int32_t e = 0; e < n; ++e)
                ids[static_cast<size_t>(e)] = ids[static_cast<size_t>(rootOf(static_cast<size_t>(e)))];
        output.SetStrandIds(0, n, ids.data());
    }
    // The output holds the guide lists now: their copies go before its points come.
    decltype(entries)().swap(entries);
    // Swapping with an empty vector gives the memory back, which clearing would not promise.
    // entriesOf must not be called after this.
    decltype(offsets)().swap(offsets);

    // -1 marks counts and first vertices that could not be read; loops and tests below then pass
    // such guides over.
    std::vector<int32_t> guidePointCounts(static_cast<size_t>(guideCount), -1);
    if (!guides.GetStrandPointCounts(0, guideCount, guidePointCounts.data()))
        std::fill(guidePointCounts.begin(), guidePointCounts.end(), -1);
    std::vector<int32_t> guideFirstVertices(static_cast<size_t>(guideCount), -1);
    guides.GetStrandFirstVertexIndices(0, guideCount, guideFirstVertices.data());

    // Instance mode: the guides' vertices, turned by each guide's orientation.
    if (instanceGuides) {
        const int32_t vertexCount = guides.GetVertexCount();
        output.SetVertexCount(vertexCount);
        std::vector<Vector3> vertices(static_cast<size_t>(vertexCount));
        guides.GetVertices(0, vertexCount, vertices.data(), CoordinateSpace::Strand);
        std::vector<Matrix34> transforms(static_cast<size_t>(guideCount), Matrix34::Identity());
        if (guides.UsesPerStrandTransformations())
            guides.GetStrandToObjectTransforms(0, guideCount, transforms.data());
        ParallelFor(static_cast<uint32_t>(guideCount), [&](uint32_t begin, uint32_t end) {
            for (uint32_t g = begin; g < end; ++g) {
                Matrix34 rotation = transforms[g];
                // Without its translation the matrix turns the guide's points about their root and
                // does not move them.
                rotation.SetTranslation(Vector3(0.0f));
                for (int32_t p = 0; p < guidePointCounts[g]; ++p) {
                    const int64_t v = static_cast<int64_t>(guideFirstVertices[g]) + p;
                    // The vertex is checked because the first vertex may be -1 and a guide's range
                    // may reach past the vertices read.
                    if (v >= 0 && v < vertexCount)
                        vertices[static_cast<size_t>(v)] = TransformPoint(rotation, vertices[static_cast<size_t>(v)]);
                }
            }
        });
        output.SetVertices(0, vertexCount, vertices.data(), CoordinateSpace::Strand);
    }

    // Topology.
    int64_t total = 0;
    if (output.UsesStrandTopology()) {
        RecordVector<StrandTopology> topologies(static_cast<size_t>(n));
        if (instanceGuides) {
            ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
                for (uint32_t e = begin; e < end; ++e) {
                    const int32_t g = mainGuides[static_cast<size_t>(rootOf(e))];
                    topologies[e] = g >= 0 ? StrandTopology{guideFirstVertices[static_cast<size_t>(g)],
                                                            guidePointCounts[static_cast<size_t>(g)]}
                                           : StrandTopology{-1, -1};
                }
            });
            if (n > 0)
                output.SetStrandTopologies(0, n, topologies.data());
            output.SetStrandCount(0);
            return;
        }
        auto pointsOf = [&](uint32_t e) {
            const int32_t g = mainGuides[static_cast<size_t>(rootOf(e))];
            // A strand whose guide vanished gets no points rather than a negative count.
            return g >= 0 ? std::max(0, guidePointCounts[static_cast<size_t>(g)]) : 0;
        };
        // Each block of strands starts where the blocks before it end.
        constexpr uint32_t kBlock = 1u << 14;
        // Rounded up, so a partly filled last block counts: 20000 strands make two blocks of up to
        // 16384.
        const uint32_t blocks = (static_cast<uint32_t>(n) + kBlock - 1) / kBlock;
        std::vector<int64_t> blockFirsts(static_cast<size_t>(blocks) + 1, 0);
        ParallelFor(blocks, [&](uint32_t begin, uint32_t end) {
            for (uint32_t b = begin; b < end; ++b) {
                int64_t sum = 0;
                for (uint32_t e = b * kBlock; e < std::min(static_cast<uint32_t>(n), (b + 1) * kBlock); ++e)
                    sum += pointsOf(e);
                // Stored one place further on, so that the running sum below turns the entries
                // into starts: block sums 5, 7 and 4 give 0, 5, 12 and 16, the last being the
                // total.
                blockFirsts[b + 1] = sum;
            }
        });
        for (uint32_t b = 0; b < blocks; ++b)
            blockFirsts[b + 1] += blockFirsts[b];
        total = blockFirsts[blocks];
        // With the block starts known the blocks are independent again, and the strands end up
        // packed one after another without gaps. The strand pass can then write straight into the
        // vertices.
        ParallelFor(blocks, [&](uint32_t begin, uint32_t end) {
            for (uint32_t b = begin; b < end; ++b) {
                int64_t vertex = blockFirsts[b];
                for (uint32_t e = b * kBlock; e < std::min(static_cast<uint32_t>(n), (b + 1) * kBlock); ++e) {
                    const int32_t points = pointsOf(e);
                    topologies[e] = {static_cast<int32_t>(vertex), points};
                    vertex += points;
                }
            }
        });
        // The sums are kept in 64 bits so that this test sees the true total. It comes before the
        // topologies are handed over, so offsets cut to 32 bits do not reach the output.
        if (total > INT32_MAX) {
            TAVRIN_LOG_ERROR("Hair From Guides: {} vertices are more than a hair can hold", total);
            output.SetStrandCount(0);
            return;
        }
        if (n > 0)
            output.SetStrandTopologies(0, n, topologies.data());
    } else {
        // Without a topology the strands share one point count, and the first guide's is used.
        // There is at least one guide, as tested at the start.
        output.SetGlobalStrandPointCount(std::max(0, guidePointCounts[0]));
        total = static_cast<int64_t>(output.GetGlobalStrandPointCount()) * n;
        if (total > INT32_MAX) {
            TAVRIN_LOG_ERROR("Hair From Guides: {} vertices are more than a hair can hold", total);
            output.SetStrandCount(0);
            return;
        }
    }
    // Strands without a single vertex are not worth keeping, and the steps below would have
    // nothing to fill.
    if (total == 0) {
        output.SetStrandCount(0);
        return;
    }
    if (!instanceGuides) {
        // The strand pass writes every point, so a hair of ours need not zero them first, unless
        // strands rooted on others read their base's points before the pass.
        Hair* hair = ExactlyHair(output);
        if (hair != nullptr && !(hair->HasSurfaceDependency() && hair->HasStrandOnStrandDependencies(0, n)))
            hair->SetVertexCountForOverwrite(static_cast<int32_t>(total));
        else
            output.SetVertexCount(static_cast<int32_t>(total));
    }
    if (n > 0) {
        for (int32_t c = 0; c < roots.GetTextureCoordinateChannelCount(); ++c) {
            const StrandDataType type = roots.GetTextureCoordinateDataType(c);
            // Coordinates per strand are gathered through rootOf, so strand e gets those of its
            // own root after thinning.
            if (type == StrandDataType::PerStrand) {
                std::vector<Vector3> all(static_cast<size_t>(rootCount)), values(static_cast<size_t>(n));
                if (!roots.GetTextureCoordinates(c, 0, rootCount, all.data(), type))
                    continue;
                for (int32_t e = 0; e < n; ++e)
                    values[static_cast<size_t>(e)] = all[static_cast<size_t>(rootOf(static_cast<size_t>(e)))];
                output.SetTextureCoordinates(c, 0, n, values.data(), type);
            } else {
                const int32_t vertices = roots.GetVertexCount();
                std::vector<Vector3> values(static_cast<size_t>(vertices));
                if (vertices <= 0 || !roots.GetTextureCoordinates(c, 0, vertices, values.data(), type))
                    continue;
                if (!thinned) {
                    // Not more values than the output has vertices, nor more than the roots
                    // supply.
                    output.SetTextureCoordinates(c, 0, std::min<int32_t>(vertices, static_cast<int32_t>(total)), values.data(), type);
                    continue;
                }
                // Each kept root's points land on its own strand's points.
                std::vector<int32_t> rootFirsts(static_cast<size_t>(rootCount), -1), rootCounts(static_cast<size_t>(rootCount), 0);
                std::vector<int32_t> strandFirsts(static_cast<size_t>(n), -1), strandCounts(static_cast<size_t>(n), 0);
                if (!roots.GetStrandFirstVertexIndices(0, rootCount, rootFirsts.data()) ||
                    !roots.GetStrandPointCounts(0, rootCount, rootCounts.data()) ||
                    !output.GetStrandFirstVertexIndices(0, n, strandFirsts.data()) ||
                    !output.GetStrandPointCounts(0, n, strandCounts.data()))
                    continue;
                // Strands passed over by the checks below keep zero coordinates.
                std::vector<Vector3> keptValues(static_cast<size_t>(total), Vector3(0.0f));
                for (int32_t e = 0; e < n; ++e) {
                    const size_t r = static_cast<size_t>(rootOf(static_cast<size_t>(e)));
                    const int64_t from = rootFirsts[r], to = strandFirsts[static_cast<size_t>(e)];
                    // The shorter of the two decides: a root with 6 points and a strand with 4
                    // copy the first 4. A range that leaves either array is passed over as a
                    // whole.
                    const int64_t count = std::min(rootCounts[r], strandCounts[static_cast<size_t>(e)]);
                    if (from < 0 || to < 0 || count <= 0 || from + count > vertices || to + count > total)
                        continue;
                    std::copy_n(values.begin() + from, count, keptValues.begin() + to);
                }
                output.SetTextureCoordinates(c, 0, static_cast<int32_t>(total), keptValues.data(), type);
            }
        }
    }
    if (output.UsesPerStrandTransformations() && !output.HasSurfaceDependency() && outputBase != nullptr && n > 0) {
        std::vector<MeshSurfacePosition> all(static_cast<size_t>(rootCount)), positions(static_cast<size_t>(n));
        roots.GetSurfaceDependencies(0, rootCount, all.data());
        for (int32_t e = 0; e < n; ++e)
            positions[static_cast<size_t>(e)] = all[static_cast<size_t>(rootOf(static_cast<size_t>(e)))];
        // The output does not keep surface positions but needs transformations computed from them.
        // They are switched on for the moment, used and switched off again, so the order of these
        // four calls matters.
        output.SetUsesSurfaceDependency(true);
        output.SetSurfaceDependencies(0, n, positions.data());
        outputBase->UpdateStrandTransformationsFromDistributionMesh(0, -1, true, true);
        output.SetUsesSurfaceDependency(false);
    }
    if (!instanceGuides) {
        // Brought up to date before the workers start, because they read each strand's frame to
        // bring the blend into its space.
        output.ValidateStrandTransformations(true);
        const bool perStrand = ReadBoolParameter(ParameterGeneratePerStrandData);
        const bool perVertex = ReadBoolParameter(ParameterGeneratePerVertexData);
        if (perStrand) {
            const int32_t channels = guides.GetStrandChannelCount(StrandDataType::PerStrand);
            // The channel counts must be set before the strand pass, which writes no more channels
            // than the output has.
            output.SetStrandChannelCount(StrandDataType::PerStrand, channels);
            std::vector<StrandChannelName> names(static_cast<size_t>(channels));
            if (channels > 0 && guides.GetStrandChannelNames(StrandDataType::PerStrand, 0, channels, names.data()))
                output.SetStrandChannelNames(StrandDataType::PerStrand, 0, channels, names.data());
        }
        if (perVertex) {
            const int32_t channels = guides.GetStrandChannelCount(StrandDataType::PerVertex);
            output.SetStrandChannelCount(StrandDataType::PerVertex, channels);
            std::vector<StrandChannelName> names(static_cast<size_t>(channels));
            if (channels > 0 && guides.GetStrandChannelNames(StrandDataType::PerVertex, 0, channels, names.data()))
                output.SetStrandChannelNames(StrandDataType::PerVertex, 0, channels, names.data());
        }
        // Decides whether the strand pass hands out groups at all.
        output.SetUsesStrandGroups(guides.HasStrandGroups());
        if (interpolationMethod == InterpolationMethod::Polar && !output.UsesPerStrandTransformations())
            TAVRIN_LOG_ERROR("Polar interpolation method requires hair to have strand to object transforms to work properly.");
        // A member and not a local, so repeated evaluations can reuse the memory of the buffers.
        GuideShapes& shapes = shapeBuffers_;
        // Unread guides would leave the last evaluation's shapes in the buffers.
        const bool read = ReadGuideShapes(shapes, perVertex ? guides.GetStrandChannelCount(StrandDataType::PerVertex) : 0);
        // Set for the length of the pass only, and cleared right after it, whether it succeeded or
        // not: the pass returns at once when it finds it null.
        shapes_ = &shapes;
        strandPassFailed_ = false;
        // A check failing inside the pass must not reach the host.
        const bool generated = read && RunGuarded("HairFromGuides", [&] {
            ParallelFor(static_cast<uint32_t>(n), [&](uint32_t begin, uint32_t end) {
                GenerateStrandsThread(static_cast<int32_t>(begin), static_cast<int32_t>(end));
            });
            return true;
        });
        shapes_ = nullptr;
        // Ranges finished before a failure are written already: no half-made hair is handed on.
        if (!generated || strandPassFailed_) {
            TAVRIN_LOG_ERROR("Hair From Guides: the strands could not be generated");
            output.SetStrandCount(0);
            output.SetVertexCount(0);
            output.InvalidateStrandTransformsAndBoundingBox();
            return;
        }
    }
    output.ValidateVertexStrandIndices();
    if (instanceGuides && outputBase != nullptr)
        outputBase->SetInstanceFlag(true);
    // The points have just changed, so boxes and transformations worked out from the earlier ones
    // no longer hold.
    output.InvalidateStrandTransformsAndBoundingBox();
    ReportProgress("strands", 100);
}

// ---- hair-roots cache ----

namespace {

// One fixed key for the draws on cached roots. The generator is built anew from it on each call,
// so the same cache and count pick the same roots.
const RandomKey& GetCacheRandomKey()
{
    static const RandomKey key(3, 8, 2050, 1);
    return key;
}

}  // namespace

// Fills the roots hair from stored arrays instead of placing and binding roots. A strandCount of
// -1 takes the whole cache; otherwise each root stays with the chance m / d, so the number comes
// out near strandCount and not exactly at it. With 1000 stored and 250 wanted the chance is 0.25.
bool HairFromGuidesGenerator::GetHairDataFromCache(const std::vector<int32_t>& faces,
                                                   const std::vector<Vector3>& barycentricCoordinates,
                                                   const std::vector<int32_t>& guideOffsets,
                                                   const std::vector<int32_t>& guideIndices,
                                                   const std::vector<float>& guideWeights,
                                                   const std::vector<int32_t>& strandIds, IGuides2* guides,
                                                   int32_t strandCount)
{
    if (roots_ == nullptr)
        return false;
    // A cache that would read past its own arrays is refused whole.
    HairRootsCacheArrays view;
    view.faces = faces;
    view.barycentricCoordinates = barycentricCoordinates;
    view.guideOffsets = guideOffsets;
    view.guideIndices = guideIndices;
    view.guideWeights = guideWeights;
    view.strandIds = strandIds;
    // Checked before the roots hair is touched, so a refused cache leaves it as it was.
    if (!ValidateHairRootsCacheArrays(view)) {
        TAVRIN_LOG_ERROR("Hair From Guides: the hair roots cache is damaged and was not used");
        return false;
    }
    IHair& roots = *roots_;
    const int32_t d = static_cast<int32_t>(faces.size());
    const int32_t m = std::min(d, strandCount);
    // The reserved size below: -1 stands for the full number. A strandCount of 0 gives an empty
    // hair and still counts as success.
    const int32_t produce = m == -1 ? d : m;
    roots.SetUsesSurfaceDependency(true);
    roots.SetUsesGuideDependency(true);
    roots.SetUsesStrandIds(true);
    if (produce <= 0) {
        roots.SetStrandCount(0);
        return true;
    }
    const IHair* guideHair = guides != nullptr ? guides->GetHair() : nullptr;
    // A cache without strand ids names its guides by position. Since the rest of the generator
    // resolves guides by id when they have ids, the positions are translated on the way in.
    const bool renameGuides = strandIds.empty() && guideHair != nullptr && guideHair->HasStrandIds();
    const TriangleMeshAccessHandle& mesh = distributionMeshAccessHandle_;
    // Faces are checked against the mesh the roots hair lives on.
    const HairBase* rootsBase = AsHairBase(&roots);
    const TriangleMeshAccessHandle& rootsMesh = rootsBase != nullptr && rootsBase->GetDistributionMesh()
                                                    ? rootsBase->GetDistributionMesh()
                                                    : mesh;
    const bool live = IsBeingEdited(rootsMesh);
    const int32_t triangles = live ? rootsMesh->GetFaceCount() : 0;
    const float p = static_cast<float>(m) / static_cast<float>(d);
    RandomGenerator random(GetCacheRandomKey(), 0u);
    std::vector<MeshSurfacePosition> positions;
    std::vector<int32_t> offsets;
    std::vector<GuideDependencyEntry> pairs;
    std::vector<int32_t> ids;
    positions.reserve(static_cast<size_t>(produce));
    offsets.reserve(static_cast<size_t>(produce));
    ids.reserve(static_cast<size_t>(produce));
    pairs.reserve(guideIndices.size());
    bool repaired = false;
    const int32_t entryCount = static_cast<int32_t>(guideIndices.size());
    for (int32_t i = 0; i < d; ++i) {
        // Each stored root makes one draw, so the choice depends on its place in the cache. For -1
        // no draw is made.
        if (m != -1 && !random.NextBool(p))
            continue;
        int32_t face = faces[static_cast<size_t>(i)];
        // A face the present mesh does not have is replaced by face 0, so that later lookups stay
        // inside the mesh; the warning at the end tells of it once for all roots.
        if (live && face >= triangles) {
            face = 0;
            repaired = true;
        }
        positions.push_back({face, barycentricCoordinates[static_cast<size_t>(i)]});
        // Without offsets the cache holds exactly three entries a root: root 4 owns entries 12 to
        // 14.
        int32_t begin = 3 * i, end = 3 * i + 3;
        if (!guideOffsets.empty()) {
            begin = guideOffsets[static_cast<size_t>(i)];
            end = i + 1 < d ? guideOffsets[static_cast<size_t>(i) + 1] : entryCount;
        }
        // Counts the entries kept so far, not those in the cache, because the lists of roots left
        // out are missing from pairs.
        offsets.push_back(static_cast<int32_t>(pairs.size()));
        for (int32_t k = begin; k < end; ++k) {
            int32_t guide = guideIndices[static_cast<size_t>(k)];
            if (renameGuides) {
                int32_t id = 0;
                if (guide >= 0 && guide < guideHair->GetStrandCount() && guideHair->GetStrandIds(guide, 1, &id))
                    guide = id;
            }
            pairs.push_back({guide, guideWeights[static_cast<size_t>(k)]});
        }
        // The number in the cache and not the number in the result, so a root has the same id
        // whether few or many are drawn.
        ids.push_back(strandIds.empty() ? i : strandIds[static_cast<size_t>(i)]);
    }
    const int32_t n = static_cast<int32_t>(positions.size());
    roots.SetStrandCount(n);
    // With a low chance no root at all may have been drawn; the hair is then simply empty.
    if (n > 0) {
        roots.SetSurfaceDependencies(0, n, positions.data());
        const VariableGuideDependenciesInput in{offsets.data(), static_cast<int32_t>(pairs.size()), pairs.data()};
        roots.SetStrandData(StrandDataKind::SetVariableGuideDependencies, 0, n, &in);
        roots.SetStrandIds(0, n, ids.data());
    }
    HairBase* base = AsHairBase(&roots);
    if (base == nullptr || !mesh || !SetTextureCoordinatesFromMesh(*base, mesh))
        TAVRIN_LOG_ERROR("Cannot set texture coordinates from mesh");
    if (repaired)
        TAVRIN_LOG_WARNING("Hair From Guides: Cached hair contains invalid faces indices for current distribution mesh. They were fixed.");
    return true;
}

bool HairFromGuidesGenerator::GetHairDataFromCacheFile(const std::wstring& filePath, IGuides2* guides, float fraction)
{
    HairRootsCacheArrays arrays;
    if (!ReadHairRootsCacheFile(filePath, arrays))
        return false;
    // The limit below is the largest float under 2^31, so the conversion to a 32-bit integer
    // cannot overflow. 1000 roots at a fraction of 0.25 ask for 250.
    const float requested = static_cast<float>(arrays.faces.size()) * fraction;
    // Truncated toward zero; counts past the int32 range ask for all.
    const int32_t count = requested >= 2147483520.0f ? -1 : static_cast<int32_t>(std::max(requested, -2147483520.0f));
    return GetHairDataFromCache(arrays.faces, arrays.barycentricCoordinates, arrays.guideOffsets, arrays.guideIndices,
                                arrays.guideWeights, arrays.strandIds, guides, count);
}

bool HairFromGuidesGenerator::SaveHairDataToCacheFile(const IHair& hair, const std::wstring& filePath)
{
    return WriteHairRootsCacheFile(filePath, CollectHairRootsCacheArrays(hair));
}

// Fills the generator's roots from a remembered state, a file having precedence over the arrays in
// memory. False tells the caller that the roots must be generated.
bool RestoreRootsFromCache(HairFromGuidesGenerator& generator, HairRootsCacheState& state, IGuides2* guides,
                           int32_t count, int32_t renderCount, bool rendering)
{
    const int32_t guideCount = guides != nullptr && guides->GetHair() != nullptr ? guides->GetHair()->GetStrandCount() : 0;
    // Guide entries may name guides by position: a cache made for other guides is not used at any density.
    if (guideCount != state.cachedInputGuideCount)
        return false;
    if (!state.cacheFilePath.empty()) {
        // A render takes the full cache, the view a share of it: 200 of 1000 gives 0.2. A file is
        // asked by fraction because its number of roots is not known here; the arrays in memory
        // are asked for count directly.
        const float fraction = rendering || renderCount <= 0 ? 1.0f
                                                             : static_cast<float>(count) / static_cast<float>(renderCount);
        if (!generator.GetHairDataFromCacheFile(state.cacheFilePath, guides, fraction)) {
            TAVRIN_LOG_ERROR("Unable to load the hair roots cache from '{}'! Click 'Remember Root Positions' to regenerate the cache.",
                             ToNarrowString(state.cacheFilePath));
            // Switched off together with the failure, so the state does not go on claiming
            // positions it cannot supply.
            state.rememberPositions = false;
            return false;
        }
        return true;
    }
    if (state.IsEmpty())
        return false;
    const HairRootsCacheArrays& t = state.tables;
    return generator.GetHairDataFromCache(t.faces, t.barycentricCoordinates, t.guideOffsets, t.guideIndices,
                                          t.guideWeights, t.strandIds, guides, count);
}

bool RememberRootsInCache(HairRootsCacheState& state, const IHair& roots, int32_t inputGuideCount)
{
    TAVRIN_LOG_INFO("Generating {} cached hair...", roots.GetStrandCount());
    // Emptied first, so the roots are stored either in the file or in the arrays and old arrays do
    // not linger beside a new file.
    state.tables = HairRootsCacheArrays();
    bool written = true;
    if (!state.cacheFilePath.empty()) {
        written = HairFromGuidesGenerator::SaveHairDataToCacheFile(roots, state.cacheFilePath);
        if (!written)
            TAVRIN_LOG_ERROR("Unable to write the hair roots cache file to '{}'", ToNarrowString(state.cacheFilePath));
    } else {
        state.tables = CollectHairRootsCacheArrays(roots);
    }
    // RestoreRootsFromCache compares this with the guides it is given and refuses the cache when
    // the number differs.
    state.cachedInputGuideCount = inputGuideCount;
    TAVRIN_LOG_INFO("done {}", state.tables.faces.size());
    return written;
}

// ---- plain entry ----

bool InterpolateHairFromGuides(IHair& guides, const Geometry::PolygonMesh& mesh, int32_t count,
                               const Core::IParameterContainer& parameters, IHair& output)
{
    // Runs the generator once for a plain call. Some parameters are also copied by index into
    // members, because the generator's methods read the members and not the container.
    HairFromGuidesGenerator generator;
    Core::CopyParameters(parameters, generator, generator.GetOperatorDefinition());
    // Checked before the output is touched: a parameter that is not finite leaves the output as it
    // was, while a failure later on empties it.
    if (!Core::AreParametersFinite("Hair From Guides", generator, generator.GetOperatorDefinition()))
        return false;
    int32_t value = 0;
    generator.GetValue(0, value);
    generator.distributionMethod = value;
    generator.GetValue(3, value);
    // Limited to the range before the cast, so the enumeration does not get a value it has no name
    // for.
    generator.guideArea = static_cast<HairFromGuidesGenerator::GuideArea>(std::clamp(value, 0, 2));
    generator.GetValue(6, value);
    generator.interpolationMethod = static_cast<HairFromGuidesGenerator::InterpolationMethod>(std::clamp(value, 0, 2));
    generator.GetValue(8, value);
    // Taken over as it is; GenRoots refuses values outside 1 to 3 when the area is not a circle.
    generator.guideCount_ = value;
    generator.GetValue(4, generator.circleThroughNearest);
    generator.GetValue(5, generator.circleRadius);
    generator.GetValue(10, generator.useGuideProximity);
    generator.GetValue(11, generator.guideProximityDistance);
    // A negative count would become a huge number in the unsigned member, so it is raised to 0.
    generator.count = static_cast<uint32_t>(std::max(count, 0));

    HairGuides guidesView(guides);
    Hair roots;
    generator.SetInputs(&guidesView, &output, &roots);
    const bool made = RunGuarded("HairFromGuides", [&] {
        // After SetInputs, which may have taken over a mesh from the guides: the mesh passed by
        // the caller has to win.
        generator.SetDistributionMesh(TriangleMeshAccessHandle(DistributionTriangleMesh::FromPolygonMesh(mesh)));
        roots.SetDistributionMesh(generator.GetDistributionMesh());
        // The output says what it stores, and UpdateState asks it before copying lists, positions
        // and topology. The four are therefore turned on before the generator runs.
        output.SetUsesGuideDependency(true);
        output.SetUsesPerStrandTransformations(true);
        output.SetUsesSurfaceDependency(true);
        output.SetUsesStrandTopology(true);
        if (!generator.GenRoots(false) || roots.GetStrandCount() == 0)
            return false;
        // UpdateState answers nothing, so success is read from the strands it left in the output.
        generator.UpdateState();
        return output.GetStrandCount() > 0;
    });
    // Covers a failed step, an empty result and a failure caught by the guard, so the caller gets
    // either finished hair or none.
    if (!made) {
        output.SetStrandCount(0);
        output.SetVertexCount(0);
    }
    return made;
}

bool InterpolateHairFromGuides(IHair& guides, const Geometry::PolygonMesh& mesh, int32_t count, IHair& output)
{
    // A container made from the operator's definition carries the default values, so this call and
    // one with untouched parameters take the same path.
    const Core::ParameterContainer defaults(GetHairFromGuidesOperatorDefinition());
    return InterpolateHairFromGuides(guides, mesh, count, defaults, output);
}

}  // namespace Tavrin::Plugins::Kavrilon

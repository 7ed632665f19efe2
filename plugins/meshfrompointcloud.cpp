/*
 * Turns a point cloud into a triangle mesh that can be asked for the triangle closest to a
 * position. The points are rounded to an integer grid and passed to the hull core, whose facets
 * become linked Delaunay simplices. If all points lie on the convex hull, its triangles are the
 * mesh; otherwise each point proposes a seed face and SurfaceBuilder grows the surface across open
 * edges. Faces and edges refer to simplices by pointer, so the simplex vector must outlive them.
 * The core and its callbacks share globals, so one triangulation runs at a time.
 */
#include "plugins/meshfrompointcloud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "geometry/external/hull/hull.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"

namespace Tavrin {
namespace Plugins {

using Geometry::Vector3;
using Hull::DFILE;

namespace {

// Quantised coordinates stay within this many quanta of the centre, so that differences, their squares
// summed in the lifted coordinate and the products of the reduction stay exact in doubles.
constexpr double kQuantisationRange = 1048576.0;

// A quarter turn in radians, on the scale of FoldAngle: two faces meeting at an edge may bend up
// to and including this much.
constexpr float kMaxAdjacentFacesAngle = 1.5707964f;

#ifdef _WIN32
const char* const kNullDevice = "NUL";
#else
const char* const kNullDevice = "/dev/null";
#endif

// The site stream of the core; only touched under the triangulation mutex.
struct SiteStream {
    const double* sites = nullptr;
    size_t count = 0;
    size_t cursor = 0;
};
SiteStream siteStream;

// Copy of a core facet that outlasts the core's storage. Once that storage is released, the
// simplex pointers serve as lookup keys and must not be dereferenced.
struct FacetRecord {
    SimplexPointIndices points;
    const Hull::simplex* facet;
    std::array<const Hull::simplex*, 4> neighbors;
};
std::vector<FacetRecord>* facetRecords = nullptr;

std::mutex& GetTriangulationMutex()
{
    static std::mutex mutex;
    return mutex;
}

Hull::point NextSite()
{
    if (siteStream.cursor >= siteStream.count)
        return nullptr;
    return const_cast<double*>(siteStream.sites + 3 * siteStream.cursor++);
}

// Maps a site pointer back to its point index; an address 6 doubles into the array is point 2. The
// infinite vertex gives -1, which later code relies on to recognise hull facets; -2 (null) and -3
// (outside the array) are errors that RecordFacet rejects.
int32_t SiteNumber(Hull::point site)
{
    if (site == Hull::hull_infinity)
        return -1;
    if (site == nullptr)
        return -2;
    if (site < siteStream.sites || site >= siteStream.sites + 3 * siteStream.count)
        return -3;
    return static_cast<int32_t>((site - siteStream.sites) / 3);
}

// Neighbour i is the simplex across the face opposite vertex i, and both go into slot i, a pairing
// the walk in GetAdjacentFaceEdges depends on. With a cdim of 3 the last slot keeps index 0 and a
// null neighbour from the initialisation, so readers must not look past cdim slots.
void* RecordFacet(Hull::simplex* facet, void* unused)
{
    TAVRIN_CHECK_LOGIC(unused == nullptr);
    FacetRecord record{};
    record.facet = facet;
    for (int32_t i = 0; i < Hull::cdim; ++i) {
        const int32_t simplexIndex = SiteNumber(facet->neigh()[i].vert);
        TAVRIN_CHECK_LOGIC(simplexIndex >= -1);
        record.points[static_cast<size_t>(i)] = simplexIndex;
        record.neighbors[static_cast<size_t>(i)] = facet->neigh()[i].simp;
    }
    facetRecords->push_back(record);
    return nullptr;
}

// Ends the core's part on every path: storage released, stream detached, DFILE closed.
struct CoreSession {
    bool storageLive = false;
    ~CoreSession()
    {
        if (storageLive)
            Hull::hull_free_storage();
        siteStream = SiteStream();
        facetRecords = nullptr;
        if (DFILE != nullptr) {
            std::fclose(DFILE);
            DFILE = nullptr;
        }
    }
};

// faceIndex names the slot left out: for points 7, 2, 9, 4 and faceIndex 1 the face is 7, 9, 4.
std::array<int32_t, 3> FacePoints(const SimplexFace& face)
{
    std::array<int32_t, 3> points{};
    size_t n = 0;
    for (int32_t slot = 0; slot < 4; ++slot)
        if (slot != face.faceIndex)
            points[n++] = face.simplex->points[static_cast<size_t>(slot)];
    return points;
}

// The two end points in slot order.
std::array<int32_t, 2> EdgePoints(const SimplexFaceEdge& edge)
{
    std::array<int32_t, 2> points{};
    size_t n = 0;
    for (int32_t slot = 0; slot < 4; ++slot)
        if (slot != edge.faceIndex && slot != edge.edgeIndex)
            points[n++] = edge.simplex->points[static_cast<size_t>(slot)];
    return points;
}

// The edge leaves out faceIndex and edgeIndex, so the vertex at edgeIndex is the corner of the
// face opposite the edge.
int32_t Apex(const SimplexFaceEdge& edge) { return edge.simplex->points[static_cast<size_t>(edge.edgeIndex)]; }

// Sorted, because the two simplices sharing a face may list its points in different orders and
// must still give one key.
std::array<int32_t, 3> FaceKey(const SimplexFace& face)
{
    std::array<int32_t, 3> key = FacePoints(face);
    std::sort(key.begin(), key.end());
    return key;
}

std::array<int32_t, 2> EdgeKey(const SimplexFaceEdge& edge)
{
    std::array<int32_t, 2> key = EdgePoints(edge);
    if (key[1] < key[0])
        std::swap(key[0], key[1]);
    return key;
}

float SquaredDistance(const Vector3& a, const Vector3& b) { return (a - b).LengthSquared(); }

// 0 when the candidate face with apex o continues the face with apex q flat across the edge e0 e1, pi
// when it folds back onto it; a degenerate face on either side gives pi.
float FoldAngle(const Vector3& e0, const Vector3& e1, const Vector3& q, const Vector3& o)
{
    // The two products take the edge in opposite operand positions, so a flat continuation gives
    // equal normals. With e0 at the origin, e1 = (1,0,0) and q = (0,-1,0), an o of (0,1,0) gives
    // angle 0, (0,0,1) a quarter turn and (0,-1,0) pi.
    const Vector3 existing = Geometry::Cross(q - e0, e1 - e0);
    const Vector3 candidate = Geometry::Cross(e1 - e0, o - e0);
    float x = Geometry::Dot(existing, candidate) /
              Geometry::Detail::SquareRoot(existing.LengthSquared() * candidate.LengthSquared());
    // A zero-length normal makes this 0/0. It has to be caught before the clamp, which lets NaN
    // through; the clamp itself removes rounding beyond 1, where acos would return NaN.
    if (std::isnan(x))
        x = -1.0f;
    x = std::clamp(x, -1.0f, 1.0f);
    return std::acos(x);
}

}  // namespace

// One scale serves all axes, taken from the widest, so the shape is not distorted: a widest span
// of 0 to 4 has half extent 2 and gives 524288. No points, coinciding points or an infinite extent
// give 1.
double GetQuantisationScale(const std::vector<Vector3>& points)
{
    double halfExtent = 0.0;
    for (int axis = 0; axis < 3 && !points.empty(); ++axis) {
        double low = points[0][axis], high = low;
        for (const Vector3& p : points) {
            low = std::min(low, static_cast<double>(p[axis]));
            high = std::max(high, static_cast<double>(p[axis]));
        }
        halfExtent = std::max(halfExtent, (high - low) / 2.0);
    }
    if (!(halfExtent > 0.0) || !std::isfinite(halfExtent))
        return 1.0;
    return kQuantisationRange / halfExtent;
}

std::vector<DelaunaySimplex> GetDelaunayTriangulation(const std::vector<Vector3>& points, int32_t& outCdim, float scale)
{
    TAVRIN_CHECK_LOGIC(points.size() <= size_t( std::numeric_limits<SimplexPointIndices::value_type>::max() ));

    // Centred on the box, so that the range of the integer tests serves the spread, not the position.
    double centre[3] = {0.0, 0.0, 0.0};
    double halfExtent = 0.0;
    if (!points.empty()) {
        for (int axis = 0; axis < 3; ++axis) {
            double low = points[0][axis], high = low;
            for (const Vector3& p : points) {
                low = std::min(low, static_cast<double>(p[axis]));
                high = std::max(high, static_cast<double>(p[axis]));
            }
            centre[axis] = (low + high) / 2.0;
            halfExtent = std::max(halfExtent, (high - low) / 2.0);
        }
    }
    double effectiveScale = static_cast<double>(scale);
    // Lowers a scale that would leave the exact range, including one pushed slightly over it by
    // the caller's conversion to float. A smaller scale is kept.
    if (halfExtent * effectiveScale > kQuantisationRange)
        effectiveScale = kQuantisationRange / halfExtent;
    std::vector<double> sites(3 * points.size());
    // Rounding makes the coordinates whole numbers. Points closer than the grid can separate
    // become identical sites, so some indices may appear in no simplex.
    for (size_t i = 0; i < points.size(); ++i)
        for (int axis = 0; axis < 3; ++axis)
            sites[3 * i + static_cast<size_t>(axis)] =
                std::round((static_cast<double>(points[i][axis]) - centre[axis]) * effectiveScale);

    std::vector<FacetRecord> records;
    {
        // Declared before the session and therefore destroyed after it, so the session's cleanup
        // of the globals still runs under the lock. The records live outside this block because
        // linking them needs no lock.
        std::lock_guard<std::mutex> lock(GetTriangulationMutex());
        CoreSession session;
        siteStream.sites = sites.data();
        siteStream.count = points.size();
        siteStream.cursor = 0;

        DFILE = std::fopen(kNullDevice, "w");
        TAVRIN_CHECK_LOGIC(DFILE);

        Hull::HullStatus status = Hull::HullStatus::Ok;
        // Set before the build, so that the early return below also releases what the core
        // allocated.
        session.storageLive = true;
        Hull::simplex* root = Hull::hull_build(NextSite, SiteNumber, 3, 1, &status);
        if (root == nullptr) {
            if (status == Hull::HullStatus::Failed)
                TAVRIN_LOG_ERROR("Delaunay triangulation of {} points failed", points.size());
            // The caller sees -1 and an empty result for any null root, though only the Failed
            // status is logged.
            outCdim = -1;
            return {};
        }
        {
            const int32_t cdim = Hull::cdim;
            TAVRIN_CHECK_LOGIC(cdim >= 1 && cdim <= 4);
            outCdim = cdim;
        }
        facetRecords = &records;
        Hull::hull_visit_facets(root, RecordFacet);
        // Released while the lock is held; clearing the flag keeps the session from releasing it a
        // second time.
        Hull::hull_free_storage();
        session.storageLive = false;
    }

    // Sized once and never grown, because the neighbour pointers aim at its elements. Moving the
    // vector keeps them valid, but the pointers in a copy would still aim at the source.
    std::vector<DelaunaySimplex> result(records.size());
    std::unordered_map<const Hull::simplex*, DelaunaySimplex*> elements;
    elements.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const bool inserted = elements.emplace(records[i].facet, &result[i]).second;
        TAVRIN_CHECK_LOGIC(inserted);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        result[i].points = records[i].points;
        result[i].neighbors.fill(nullptr);
        for (int32_t slot = 0; slot < outCdim; ++slot) {
            const auto found = elements.find(records[i].neighbors[static_cast<size_t>(slot)]);
            if (found != elements.end())
                result[i].neighbors[static_cast<size_t>(slot)] = found->second;
        }
    }
    return result;
}

// Walks round the edge from simplex to simplex and returns each face on it, without the given one
// unless includeEdge is set. In a simplex 0, 1, 2, 3 with faceIndex 3 and edgeIndex 2, the edge is
// 0-1 and the given face 0, 1, 2; the walk emits 0, 1, 3 and crosses it through neighbour 2. Faces
// with the infinite vertex as apex are skipped but still crossed, which closes the ring at the
// hull. Needs four-point simplices with all neighbours linked.
std::vector<SimplexFaceEdge> GetAdjacentFaceEdges(SimplexFaceEdge faceEdge, bool includeEdge)
{
    std::vector<SimplexFaceEdge> res;
    if (includeEdge)
        res.push_back(faceEdge);
    DelaunaySimplex* const s0 = faceEdge.simplex;
    DelaunaySimplex* s = s0;
    int32_t j = faceEdge.edgeIndex;
    int32_t i = faceEdge.faceIndex;
    int32_t c = s->points[static_cast<size_t>(i)];
    for (;;) {
        if (c != -1)
            res.push_back(SimplexFaceEdge{s, j, i});
        DelaunaySimplex* neighborPtr = s->neighbors[static_cast<size_t>(j)];
        TAVRIN_CHECK_LOGIC(neighborPtr != nullptr);
        int32_t neighborSimplexAdjFaceIndex = 4;
        for (int32_t slot = 0; slot < 4; ++slot)
            if (neighborPtr->neighbors[static_cast<size_t>(slot)] == s) {
                neighborSimplexAdjFaceIndex = slot;
                break;
            }
        TAVRIN_CHECK_LOGIC(neighborSimplexAdjFaceIndex != 4);
        int32_t neighborFaceAdjFaceIndex = 4;
        for (int32_t slot = 0; slot < 4; ++slot)
            if (slot != neighborSimplexAdjFaceIndex && neighborPtr->points[static_cast<size_t>(slot)] == c) {
                neighborFaceAdjFaceIndex = slot;
                break;
            }
        TAVRIN_CHECK_LOGIC(neighborFaceAdjFaceIndex != 4);
        // The new apex is the neighbour's one vertex that s lacks. The face holding it omits the
        // old apex, so if s0 lies across that face, it is the starting face and the round is
        // complete.
        c = neighborPtr->points[static_cast<size_t>(neighborSimplexAdjFaceIndex)];
        if (neighborPtr->neighbors[static_cast<size_t>(neighborFaceAdjFaceIndex)] == s0) {
            TAVRIN_CHECK_LOGIC(res.size() > ( includeEdge ? 1 : 0 ));
            return res;
        }
        s = neighborPtr;
        j = neighborFaceAdjFaceIndex;
        i = neighborSimplexAdjFaceIndex;
    }
}

// A simplex with the infinite vertex stands for a hull facet, and its other three points are the
// triangle. Succeeds only if these triangles touch all points: eight cube corners pass, but a
// ninth point at the centre leaves 8 of 9 marked. On failure the output is left untouched.
bool GetHullTriangles(size_t pointCount, const std::vector<DelaunaySimplex>& simplices,
                      std::vector<std::array<int32_t, 3>>& triangles)
{
    std::vector<bool> marked(pointCount, false);
    size_t markedCount = 0;
    std::vector<std::array<int32_t, 3>> hull;
    for (const DelaunaySimplex& simplex : simplices) {
        if (std::find(simplex.points.begin(), simplex.points.end(), -1) == simplex.points.end())
            continue;
        std::array<int32_t, 3> triangle{};
        size_t n = 0;
        for (int32_t index : simplex.points) {
            if (index == -1 || n == 3)
                continue;
            triangle[n++] = index;
            if (index >= 0 && static_cast<size_t>(index) < pointCount && !marked[static_cast<size_t>(index)]) {
                marked[static_cast<size_t>(index)] = true;
                ++markedCount;
            }
        }
        hull.push_back(triangle);
    }
    if (markedCount != pointCount)
        return false;
    triangles = std::move(hull);
    return true;
}

// Returns one entry per point. First the shortest finite edge at each point is found, then, of the
// faces round that edge, the one whose third corner has the smallest distance to the farther edge
// end. Squared distances 9 and 16 count as 16 and beat 4 and 25. Ties keep the first found.
std::vector<SimplexFace> GetSeedFaces(const std::vector<DelaunaySimplex>& simplices, const std::vector<Vector3>& points)
{
    const size_t n = points.size();
    std::vector<SimplexFaceEdge> best(n, SimplexFaceEdge{nullptr, 0, 0});
    std::vector<float> dist(n, -1.0f);
    for (const DelaunaySimplex& simplex : simplices) {
        if (std::find(simplex.points.begin(), simplex.points.end(), -1) != simplex.points.end())
            continue;
        DelaunaySimplex* s = const_cast<DelaunaySimplex*>(&simplex);
        for (int32_t i = 0; i < 4; ++i)
            for (int32_t j = 0; j < 4; ++j) {
                if (j == i)
                    continue;
                const SimplexFaceEdge edge{s, i, j};
                std::array<int32_t, 2> ends = EdgePoints(edge);
                if (ends[1] < ends[0])
                    std::swap(ends[0], ends[1]);
                const Vector3& lo = points[static_cast<size_t>(ends[0])];
                const Vector3& hi = points[static_cast<size_t>(ends[1])];
                float length = 0.0f;
                length = length + (lo.x() - hi.x()) * (lo.x() - hi.x());
                length = length + (lo.y() - hi.y()) * (lo.y() - hi.y());
                length = length + (lo.z() - hi.z()) * (lo.z() - hi.z());
                for (int32_t v : ends) {
                    float& d = dist[static_cast<size_t>(v)];
                    if (d == -1.0f || length < d) {
                        best[static_cast<size_t>(v)] = edge;
                        d = length;
                    }
                }
            }
    }

    std::vector<SimplexFace> seeds(n, SimplexFace{nullptr, 0});
    for (size_t k = 0; k < n; ++k) {
        // A point merged into another by quantisation lies on no finite simplex and has no seed.
        if (best[k].simplex == nullptr)
            continue;
        const std::array<int32_t, 2> ends = EdgePoints(best[k]);
        const Vector3& e0 = points[static_cast<size_t>(ends[0])];
        const Vector3& e1 = points[static_cast<size_t>(ends[1])];
        const std::vector<SimplexFaceEdge> around = GetAdjacentFaceEdges(best[k], true);
        const SimplexFaceEdge* chosen = nullptr;
        float smallest = 0.0f;
        for (const SimplexFaceEdge& face : around) {
            const Vector3& o = points[static_cast<size_t>(Apex(face))];
            const float m = std::max(SquaredDistance(e1, o), SquaredDistance(e0, o));
            if (chosen == nullptr || m < smallest) {
                chosen = &face;
                smallest = m;
            }
        }
        seeds[k] = SimplexFace{chosen->simplex, chosen->faceIndex};
    }
    return seeds;
}

size_t SurfaceBuilder::KeyHash::operator()(const std::array<int32_t, 3>& key) const
{
    uint64_t h = 1469598103934665603ull;
    for (int32_t v : key)
        h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
    return static_cast<size_t>(h);
}

// Packs both indices into separate halves of 64 bits, so different pairs differ before the
// multiplication spreads them. The pair must be sorted, as EdgeKey does.
size_t SurfaceBuilder::KeyHash::operator()(const std::array<int32_t, 2>& key) const
{
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(key[0])) << 32) ^
                               static_cast<uint32_t>(key[1])) *
           size_t(0x9E3779B97F4A7C15ull);
}

SurfaceBuilder::SurfaceBuilder(const std::vector<Vector3>& points) : points_(points), faceKeys_(8), edges_(8)
{
    faceKeys_.max_load_factor(1.0f);
    edges_.max_load_factor(1.0f);
}

// Accepts a face only if none of its edges already has two faces and it does not fold too sharply
// against the one face an edge may have. All three edges are checked before any is written, so a
// refusal leaves edges and faces unchanged. The key of a refused face stays recorded: an edge's
// first face never changes and a full edge never opens, so a retry would fail too.
bool SurfaceBuilder::TryAddFace(const SimplexFace& face)
{
    if (!faceKeys_.insert(FaceKey(face)).second)
        return false;
    // Pointers to map elements, which stay valid when the insertions below make the unordered map
    // rehash.
    EdgeFaces* remembered[3] = {nullptr, nullptr, nullptr};
    SimplexFaceEdge faceEdges[3];
    int32_t count = 0;
    for (int32_t l = 0; l < 4; ++l) {
        if (l == face.faceIndex)
            continue;
        const SimplexFaceEdge edge{face.simplex, face.faceIndex, l};
        faceEdges[count] = edge;
        const auto found = edges_.find(EdgeKey(edge));
        if (found != edges_.end()) {
            EdgeFaces& entry = found->second;
            if (entry.second.simplex != nullptr)
                return false;
            const std::array<int32_t, 2> ends = EdgePoints(edge);
            const float angle = FoldAngle(points_[static_cast<size_t>(ends[0])], points_[static_cast<size_t>(ends[1])],
                                          points_[static_cast<size_t>(Apex(entry.first))],
                                          points_[static_cast<size_t>(Apex(edge))]);
            if (angle > kMaxAdjacentFacesAngle)
                return false;
            remembered[count] = &entry;
        }
        ++count;
    }
    for (int32_t e = 0; e < 3; ++e) {
        if (remembered[e] != nullptr) {
            remembered[e]->second = faceEdges[e];
            continue;
        }
        const std::array<int32_t, 2> key = EdgeKey(faceEdges[e]);
        const bool insertedNewEdge =
            edges_.emplace(key, EdgeFaces{faceEdges[e], SimplexFaceEdge{nullptr, 0, 0}}).second;
        TAVRIN_CHECK_LOGIC(insertedNewEdge);
        edgeOrder_.push_back(key);
    }
    faces_.push_back(face);
    return true;
}

// Grows the surface in rounds from the edges of the faces added so far. Each open edge picks one
// face round it, and an accepted face passes its two other edges to the next round. If the pick is
// refused, no second choice is tried. The rounds end because a face is accepted at most once and
// there are finitely many.
void SurfaceBuilder::Expand()
{
    std::vector<SimplexFaceEdge> front;
    front.reserve(edgeOrder_.size());
    // Follows the order of insertion rather than that of the hash map, since earlier edges get
    // first claim on a face and so shape the result.
    for (const std::array<int32_t, 2>& key : edgeOrder_)
        front.push_back(edges_.at(key).first);

    struct Candidate {
        float m;
        float angle;
        SimplexFaceEdge edge;
    };
    std::vector<Candidate> records;
    std::vector<SimplexFaceEdge> next;
    while (!front.empty()) {
        next.clear();
        for (const SimplexFaceEdge& fe : front) {
            const EdgeFaces& entry = edges_.at(EdgeKey(fe));
            // Another face may have closed this edge since it entered the front.
            if (entry.second.simplex != nullptr)
                continue;
            const std::array<int32_t, 2> ends = EdgePoints(fe);
            const Vector3& e0 = points_[static_cast<size_t>(ends[0])];
            const Vector3& e1 = points_[static_cast<size_t>(ends[1])];
            const Vector3& q = points_[static_cast<size_t>(Apex(fe))];
            records.clear();
            for (const SimplexFaceEdge& c : GetAdjacentFaceEdges(fe, false)) {
                const Vector3& o = points_[static_cast<size_t>(Apex(c))];
                const float angle = FoldAngle(e0, e1, q, o);
                if (angle > kMaxAdjacentFacesAngle)
                    continue;
                records.push_back(Candidate{std::max(SquaredDistance(e1, o), SquaredDistance(e0, o)), angle, c});
            }
            if (records.empty())
                continue;
            float mmin = records[0].m;
            for (const Candidate& r : records)
                if (r.m < mmin)
                    mmin = r.m;
            // Among faces sharing the smallest size, the flattest wins: of size 4 with angle 1.2,
            // size 4 with 0.3 and size 9 with 0, the second is taken. Starting above the limit
            // lets any remaining candidate qualify.
            float minAdjFaceAng = kMaxAdjacentFacesAngle + 1.0f;
            const Candidate* chosen = nullptr;
            for (const Candidate& r : records)
                if (r.m <= mmin && r.angle < minAdjFaceAng) {
                    minAdjFaceAng = r.angle;
                    chosen = &r;
                }
            TAVRIN_CHECK_LOGIC(minAdjFaceAng != kMaxAdjacentFacesAngle + 1);
            const SimplexFaceEdge c = chosen->edge;
            if (TryAddFace(SimplexFace{c.simplex, c.faceIndex}))
                for (int32_t l = 0; l < 4; ++l)
                    if (l != c.faceIndex && l != c.edgeIndex)
                        next.push_back(SimplexFaceEdge{c.simplex, c.faceIndex, l});
        }
        front.swap(next);
    }
}

MeshFromPointCloud::MeshFromPointCloud(const std::vector<Vector3>& points,
                                       const std::vector<std::array<int32_t, 3>>& triangles)
    : vertices(points), triangles(triangles), distanceMesh(vertices, triangles, Geometry::Matrix34::Identity())
{
}

namespace {

float TriangleArea(const Vector3& x, const Vector3& y, const Vector3& z)
{
    return Geometry::Cross(y - x, z - x).Length() / 2.0f;
}

}  // namespace

TriangleWeights MeshFromPointCloud::GetClosestTriangleWeights(const Vector3& point) const
{
    Vector3 closest = point;
    int32_t t = -1;
    distanceMesh.GetClosestPoint(point, closest, t);
    if (t < 0 || static_cast<size_t>(t) >= triangles.size()) {
        // Every triangle degenerate: the nearest vertex stands for the point.
        int32_t nearest = 0;
        float nearestDistance = std::numeric_limits<float>::infinity();
        for (size_t v = 0; v < vertices.size(); ++v) {
            const float d = SquaredDistance(vertices[v], point);
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = static_cast<int32_t>(v);
            }
        }
        return TriangleWeights{{nearest, nearest, nearest}, {1.0f, 0.0f, 0.0f}};
    }
    const std::array<int32_t, 3>& triangle = triangles[static_cast<size_t>(t)];
    const Vector3& p0 = vertices[static_cast<size_t>(triangle[0])];
    const Vector3& p1 = vertices[static_cast<size_t>(triangle[1])];
    const Vector3& p2 = vertices[static_cast<size_t>(triangle[2])];
    const float a0 = TriangleArea(closest, p1, p2);
    const float a1 = TriangleArea(closest, p0, p2);
    const float a2 = TriangleArea(closest, p0, p1);
    const float sum = (a1 + a0) + a2;
    // The negated test also catches a NaN sum, which would otherwise reach the division.
    if (!(sum > 0.0f) || std::isinf(sum)) {
        // No area to weigh by: the corner nearest to the point takes all the weight.
        const float d[3] = {SquaredDistance(p0, point), SquaredDistance(p1, point), SquaredDistance(p2, point)};
        // Ties go to the lower corner. The indices are then rotated to put the chosen one first:
        // corner 2 gives the order 2, 0, 1.
        const int corner = d[1] < d[0] ? (d[2] < d[1] ? 2 : 1) : (d[2] < d[0] ? 2 : 0);
        return TriangleWeights{{triangle[static_cast<size_t>(corner)], triangle[static_cast<size_t>((corner + 1) % 3)],
                                triangle[static_cast<size_t>((corner + 2) % 3)]},
                               {1.0f, 0.0f, 0.0f}};
    }
    return TriangleWeights{{triangle[0], triangle[1], triangle[2]}, {a0 / sum, a1 / sum, a2 / sum}};
}

// Returns null for fewer than three points or when no triangle results. Three points form one
// triangle without the core. A cdim of 3 means a flat cloud whose finite facets are already the
// triangles; 4 means a spatial one that needs a surface picked out. Lower values, or -1 after a
// failed build, leave the list empty.
std::shared_ptr<MeshFromPointCloud> CreateMeshFromPointCloud(const std::vector<Vector3>& points)
{
    const size_t n = points.size();
    if (n < 3)
        return nullptr;
    std::vector<std::array<int32_t, 3>> triangles;
    if (n == 3) {
        triangles.push_back({0, 1, 2});
    } else {
        int32_t cdim = -1;
        const std::vector<DelaunaySimplex> simplices =
            GetDelaunayTriangulation(points, cdim, static_cast<float>(GetQuantisationScale(points)));
        if (cdim == 3) {
            for (const DelaunaySimplex& simplex : simplices)
                if (simplex.points[0] != -1 && simplex.points[1] != -1 && simplex.points[2] != -1)
                    triangles.push_back({simplex.points[0], simplex.points[1], simplex.points[2]});
        } else if (cdim == 4) {
            if (!GetHullTriangles(n, simplices, triangles)) {
                const std::vector<SimplexFace> seeds = GetSeedFaces(simplices, points);
                SurfaceBuilder builder(points);
                // Several points may propose the same face; TryAddFace drops the repeats. All
                // seeds go in before Expand, which takes its starting edges from them.
                for (const SimplexFace& seed : seeds)
                    if (seed.simplex != nullptr)
                        builder.TryAddFace(seed);
                builder.Expand();
                for (const SimplexFace& face : builder.GetFaces())
                    triangles.push_back(FacePoints(face));
            }
        }
    }
    if (triangles.empty())
        return nullptr;
    return std::make_shared<MeshFromPointCloud>(points, triangles);
}

}  // namespace Plugins
}  // namespace Tavrin

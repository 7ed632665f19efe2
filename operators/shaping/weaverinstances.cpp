// Pattern instances: per-edge pattern counts, the instance grid of every four-sided layout face,
// the links between neighbouring instances and between close open edges.

#include <algorithm>
#include <cmath>
#include <limits>

#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/random.h"
#include "operators/shaping/weaver.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

// Halves go away from zero, so 2.5 gives 3; this decides how the sparser side of a quad is shared
// out among rows.
int32_t RoundHalfAway(double x) { return static_cast<int32_t>(std::round(x)); }

// Falls back to the x axis for a zero-length edge, so a collapsed quad side causes no division by
// zero.
Vector2 UnitOrX(const Vector2& v)
{
    const float length = v.Length();
    return length > 0.0f ? v * (1.0f / length) : Vector2(1.0f, 0.0f);
}

// Projects p on the segment and clamps to its ends; parameter gets the place from 0 to 1. For a =
// 0 and b = 4 on the x axis and p = (5, 1), the raw value 20 / 16 is clamped to 1 and the squared
// distance is 2. A zero-length segment counts as the point a.
float SegmentDistanceSquared(const Vector3& p, const Vector3& a, const Vector3& b, float& parameter)
{
    const Vector3 d = b - a;
    const float lengthSquared = Dot(d, d);
    parameter = lengthSquared > 0.0f ? std::clamp(Dot(p - a, d) / lengthSquared, 0.0f, 1.0f) : 0.0f;
    const Vector3 e = a + d * parameter - p;
    return Dot(e, e);
}

}  // namespace

// Drops z. With a scale of 10 the reference vertex (20, 5) becomes (2, 0.5), the texture
// coordinates that GetWorldSpacePoint takes; a zero scale is ignored.
Vector2 Weaver::GetLayoutPoint(int32_t vertex) const
{
    const Vector3& p = layoutMesh_.GetVertex(static_cast<uint32_t>(vertex));
    Vector2 result(p.x(), p.y());
    if (isLayoutReferenceMesh_) {
        const float scale = Get<float>(UvSpaceScale);
        if (scale != 0.0f)
            result = result * (1.0f / scale);
    }
    return result;
}

// Four corners joined by four edges; a face whose edge list holds -1 carries no instances.
bool Weaver::IsUsableQuad(int32_t face)
{
    if (layoutMesh_.GetFaceVertexCount(static_cast<uint32_t>(face)) != 4)
        return false;
    const std::vector<int32_t>& edges = layoutMeshTopology_.GetFaceEdges(face);
    if (edges.size() != 4)
        return false;
    for (int32_t e : edges)
        if (e < 0 || e >= static_cast<int32_t>(perEdgePatternCounts_.size()))
            return false;
    return true;
}

const Weaver::PerEdgeData& Weaver::GetEdgeSettings(int32_t edge) const
{
    const PerEdgeData* data = FindPerEdgeData(layoutMeshTopology_.GetEdge(edge));
    // An unknown method inherits the defaults.
    if (data == nullptr || data->divisionMethod < DivisionMethod_Automatic || data->divisionMethod > DivisionMethod_Length)
        data = &defaultPerEdgeData_;
    return *data;
}

int32_t Weaver::GetEdgeFace(int32_t edge) const
{
    const auto& faces = layoutMeshTopology_.GetEdgeFaces(edge);
    return faces.first != -1 ? faces.first : faces.second;
}

// Constant and Length edges are settled first, automatic ones then copy from opposite edges,
// leftovers get 1, and finally open edges that lie along another are scaled to match it. The order
// matters, because a later step reads the counts that the earlier ones left.
void Weaver::ValidatePerEdgePatternCounts()
{
    if (!perEdgePatternCounts_.empty())
        return;
    const int32_t edgeCount = layoutMeshTopology_.GetEdgeCount();
    TAVRIN_LOG_VERBOSE("Generating per-edge pattern counts. Edge count: {}", edgeCount);
    ValidateBoundaryEdgeConnections();
    std::vector<int32_t> counts(static_cast<size_t>(edgeCount), -1);
    for (int32_t i = 0; i < edgeCount; ++i) {
        const PerEdgeData& settings = GetEdgeSettings(i);
        switch (settings.divisionMethod) {
        case DivisionMethod_Constant:
            counts[static_cast<size_t>(i)] = std::clamp(settings.divisionCount, 0, MaxEdgePatternCount);
            break;
        case DivisionMethod_Length: {
            const auto& pair = layoutMeshTopology_.GetEdge(i);
            const Vector3 a = layoutMesh_.GetVertex(static_cast<uint32_t>(pair.first));
            const Vector3 b = layoutMesh_.GetVertex(static_cast<uint32_t>(pair.second));
            Vector3 previous(0.0f), point(0.0f);
            float length = 0.0f;
            for (int32_t s = 0; s <= 4; ++s) {
                // Four chords between five points measure the edge as it lies on the target, where
                // a straight layout edge may be bent.
                Vector3 sample = a + (b - a) * (0.25f * static_cast<float>(s));
                sample.z() = 0.0f;
                MapUvPoint(sample, point, false, isLayoutReferenceMesh_);
                if (s > 0)
                    length += (point - previous).Length();
                previous = point;
            }
            const double ratio = settings.divisionLength > 0.0f
                                     ? std::floor(static_cast<double>(length) / settings.divisionLength)
                                     : static_cast<double>(MaxEdgePatternCount);
            // A length of 37 with a division length of 10 gives 3. The clamp comes before the cast
            // because converting a value beyond int32 is undefined, and NaN is caught apart since
            // it would pass through the clamp.
            counts[static_cast<size_t>(i)] =
                std::isnan(ratio) ? 1 : static_cast<int32_t>(std::clamp(ratio, 1.0, double(MaxEdgePatternCount)));
            break;
        }
        default:
            break;  // automatic
        }
    }
    // Repeats because a count travels from quad to quad: with 4 set at one end of a strip, the
    // automatic edges across it take 4 one after another, however they are numbered. A pass that
    // changes something settles at least one edge and none is unsettled again, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t i = 0; i < edgeCount; ++i) {
            if (counts[static_cast<size_t>(i)] != -1)
                continue;
            const auto& faces = layoutMeshTopology_.GetEdgeFaces(i);
            for (int32_t face : {faces.first, faces.second}) {
                if (face < 0)
                    continue;
                const int32_t opposite = layoutMeshTopology_.FindFaceEdgeWithoutCommonVertex(i, face);
                if (opposite >= 0 && opposite < edgeCount && counts[static_cast<size_t>(opposite)] != -1) {
                    counts[static_cast<size_t>(i)] = counts[static_cast<size_t>(opposite)];
                    changed = true;
                    break;
                }
            }
        }
    }
    for (int32_t& c : counts)
        if (c == -1)
            c = 1;
    if (Get<bool>(ConnectNearbyBoundaryEdges)) {
        for (const auto& [edge, overlaps] : boundaryEdgeConnections_) {
            const int32_t h = counts[static_cast<size_t>(edge)];
            // The other edge gets the share it covers: 10 patterns on the driving edge and an
            // overlap from 0.2 to 0.7 give 5. This replaces even a constant count and is not
            // passed on to the opposite edge; GenerateQuadPatternInstances copes with unequal
            // sides.
            for (const BoundaryEdgeOverlap& o : overlaps)
                counts[static_cast<size_t>(o.otherEdge)] = std::clamp(
                    RoundHalfAway(h * std::fabs(double(o.endParameter) - o.startParameter)), 1, MaxEdgePatternCount);
        }
    }
    perEdgePatternCounts_ = std::move(counts);
}

void Weaver::ValidateBoundaryEdgeConnections()
{
    if (!boundaryEdgeConnections_.empty() || !Get<bool>(ConnectNearbyBoundaryEdges))
        return;
    std::vector<int32_t> open;
    for (int32_t e = 0; e < layoutMeshTopology_.GetEdgeCount(); ++e) {
        const auto& faces = layoutMeshTopology_.GetEdgeFaces(e);
        if (faces.first == -1 || faces.second == -1)
            open.push_back(e);
    }
    for (int32_t f : open)
        for (int32_t g : open) {
            // Edges meeting at a corner are close there by nature and already joined, so they are
            // no candidates.
            if (f == g || layoutMeshTopology_.EdgesShareVertex(f, g))
                continue;
            float p0 = 0.0f, p1 = 0.0f;
            // A range of a thousandth or less is a touch at a point, not a stretch to connect.
            if (GetBoundaryEdgeOverlap(f, g, p0, p1) && std::fabs(p0 - p1) > 0.001f)
                boundaryEdgeConnections_[f].push_back({g, p0, p1});
        }
    // Two edges that lie along each other may both have a list; the one with the shorter list is
    // dropped, on a tie the one visited later. A long edge facing two short ones thus keeps its
    // list of two and drives them. Keys are gathered first because erasing inside the loops would
    // break their iterators.
    std::set<int32_t> marked;
    for (const auto& [key, list] : boundaryEdgeConnections_) {
        if (marked.count(key))
            continue;
        for (const auto& [otherKey, otherList] : boundaryEdgeConnections_) {
            if (otherKey == key || otherList.size() > list.size())
                continue;
            for (const BoundaryEdgeOverlap& o : otherList)
                if (o.otherEdge == key) {
                    marked.insert(otherKey);
                    break;
                }
        }
    }
    for (int32_t key : marked)
        boundaryEdgeConnections_.erase(key);
    // GeneratePatternInstances hands out instances along the edge in list order, so the overlaps
    // have to follow one another by their lower end.
    for (auto& [key, list] : boundaryEdgeConnections_)
        std::stable_sort(list.begin(), list.end(), [](const BoundaryEdgeOverlap& x, const BoundaryEdgeOverlap& y) {
            return std::min(x.startParameter, x.endParameter) < std::min(y.startParameter, y.endParameter);
        });
}

// Maps edge to the target as a polyline of n points and finds the nearest place on it for the two
// ends of otherEdge. One unmapped point, or one end beyond the threshold, refuses the pair.
bool Weaver::GetBoundaryEdgeOverlap(int32_t edge, int32_t otherEdge, float& startParameter, float& endParameter)
{
    const int32_t n = Get<int32_t>(BoundaryEdgesSampleCount);
    const float t = Get<float>(BoundaryEdgesDistanceThreshold);
    if (n < 2)
        return false;
    const float t2 = t * t;
    // Reads the vertices in the order given by the edge's own face, with the stored pair as
    // fallback; for otherEdge that order decides which end becomes the start.
    auto edgeVertices = [this](int32_t e, Vector3& a, Vector3& b) {
        Geometry::RenderDynamicPolygonMesh::IndexPair pair;
        layoutMeshTopology_.GetOrientedEdgeVertices(pair, e, GetEdgeFace(e), true);
        if (pair.first < 0 || pair.second < 0)
            pair = layoutMeshTopology_.GetEdge(e);
        a = layoutMesh_.GetVertex(static_cast<uint32_t>(pair.first));
        b = layoutMesh_.GetVertex(static_cast<uint32_t>(pair.second));
        a.z() = 0.0f;
        b.z() = 0.0f;
    };
    Vector3 fa, fb, ga, gb;
    edgeVertices(edge, fa, fb);
    edgeVertices(otherEdge, ga, gb);
    std::vector<Vector3> samples(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        if (!MapUvPoint(fa + (fb - fa) * (static_cast<float>(i) / static_cast<float>(n - 1)),
                        samples[static_cast<size_t>(i)], false, isLayoutReferenceMesh_))
            return false;
    Vector3 g[2];
    if (!MapUvPoint(ga, g[0], false, isLayoutReferenceMesh_) || !MapUvPoint(gb, g[1], false, isLayoutReferenceMesh_))
        return false;
    float p[2];
    for (int j = 0; j < 2; ++j) {
        float best = std::numeric_limits<float>::max(), bestW = 0.0f;
        int32_t bestK = 1;
        for (int32_t k = 1; k < n; ++k) {
            float w = 0.0f;
            const float d = SegmentDistanceSquared(g[j], samples[static_cast<size_t>(k - 1)], samples[static_cast<size_t>(k)], w);
            if (d < best) {
                best = d;
                bestK = k;
                bestW = w;
            }
        }
        if (!(best <= t2))
            return false;
        // Whole segments before the hit plus the place within it, over the segment count: n = 5,
        // bestK = 3 and bestW = 0.5 give 2.5 / 4 = 0.625.
        p[j] = (static_cast<float>(bestK - 1) + bestW) / static_cast<float>(n - 1);
    }
    // When the edge closes on itself on the target, its first and last samples meet, and an end
    // found at 0 could equally lie at 1. The other place is taken if it brings the two ends
    // closer: 0 and 0.75 become 1 and 0.75, a quarter of the edge and not three.
    const float span = std::fabs(p[1] - p[0]);
    for (int j = 0; j < 2; ++j) {
        float w = 0.0f;
        float candidate = -1.0f;
        if (p[j] <= 0.001f &&
            SegmentDistanceSquared(g[j], samples[static_cast<size_t>(n - 2)], samples[static_cast<size_t>(n - 1)], w) <= t2)
            candidate = (static_cast<float>(n - 2) + w) / static_cast<float>(n - 1);
        else if (p[j] > 0.999f && SegmentDistanceSquared(g[j], samples[0], samples[1], w) <= t2)
            candidate = w / static_cast<float>(n - 1);
        if (candidate >= 0.0f && std::fabs(p[1 - j] - candidate) < span)
            p[j] = candidate;
    }
    startParameter = p[0];
    endParameter = p[1];
    return true;
}

// Starts 0, 6, 6 with 10 instances in total give 6, 0 and 4; a face that is no usable quad comes
// out as 0 this way. The starts and the instance array must both be filled.
int32_t Weaver::GetFaceInstanceCount(int32_t face) const
{
    const size_t f = static_cast<size_t>(face);
    const int32_t end = f + 1 < faceFirstPatternInstances_.size() ? faceFirstPatternInstances_[f + 1]
                                                                  : static_cast<int32_t>(patternInstances_.size());
    return end - faceFirstPatternInstances_[f];
}

void Weaver::ValidatePatternInstances()
{
    if (patternInstances_.empty())
        GeneratePatternInstances();
}

// Reserves the instances of the whole layout, walks the faces to fill and link them, then joins
// close open edges. That last step waits for the walk because it needs the lists of both edges,
// whose faces may be reached at very different times.
void Weaver::GeneratePatternInstances()
{
    if (patterns_.empty())
        return;
    const int32_t faceCount = static_cast<int32_t>(layoutMesh_.GetFaceCount());
    if (faceCount == 0 || layoutMeshTopology_.GetFaceCount() != faceCount)
        return;
    TAVRIN_LOG_VERBOSE("Generating pattern instances. faceCount: {}", faceCount);
    ValidatePerEdgePatternCounts();
    faceFirstPatternInstances_.assign(static_cast<size_t>(faceCount), 0);
    // Summed in 64 bits: at 1000 x 1000 per face, 2148 faces pass the int32 limit, and the check
    // below then returns before any instance is allocated.
    int64_t total = 0;
    for (int32_t f = 0; f < faceCount; ++f) {
        faceFirstPatternInstances_[static_cast<size_t>(f)] = static_cast<int32_t>(total);
        if (!IsUsableQuad(f))
            continue;
        const std::vector<int32_t>& e = layoutMeshTopology_.GetFaceEdges(f);
        auto c = [&](int k) { return int64_t(perEdgePatternCounts_[static_cast<size_t>(e[static_cast<size_t>(k)])]); };
        // The denser of two opposite sides decides: counts 2, 3, 4, 3 give 4 x 3 = 12.
        total += std::max(c(0), c(2)) * std::max(c(1), c(3));
    }
    if (!TAVRIN_CHECK(total < int64_t(std::numeric_limits<int32_t>::max()), "{} pattern instances", total))
        return;
    patternInstances_.assign(static_cast<size_t>(total), PatternInstance());
    std::vector<uint8_t> visited(static_cast<size_t>(faceCount), 0);
    std::set<int32_t> openEdges;
    for (int32_t f = 0; f < faceCount; ++f)
        if (!visited[static_cast<size_t>(f)])
            GeneratePatternInstances(f, visited, openEdges);
    if (edgePatternInstances_.empty())
        return;
    for (int32_t e : openEdges) {
        const int32_t f = GetEdgeFace(e);
        const auto it = edgePatternInstances_.find({e, f});
        const auto connections = boundaryEdgeConnections_.find(e);
        if (it == edgePatternInstances_.end() || connections == boundaryEdgeConnections_.end())
            continue;
        const int32_t n = static_cast<int32_t>(it->second.size());
        int32_t first = 0;
        for (const BoundaryEdgeOverlap& o : connections->second) {
            // Ten instances with overlaps 0 to 0.4 and 0.4 to 1 are split into 4 and 6. Holding
            // first at n - 1 leaves the last instance for an overlap that comes after the others
            // have used up the list.
            const int32_t k = RoundHalfAway(n * std::fabs(double(o.endParameter) - o.startParameter));
            if (k > 0) {
                ConnectEdgePatternInstances(e, f, o.otherEdge, GetEdgeFace(o.otherEdge), first, std::min(k, n - first),
                                            o.startParameter > o.endParameter);
                first = std::min(n - 1, first + k);
            }
        }
    }
}

// Walks the faces connected to startFace with a stack whose entries are a face and the position of
// the edge it was reached through. Unusable faces end the walk in their direction; what lies
// behind them is picked up from elsewhere or by a later call.
void Weaver::GeneratePatternInstances(int32_t startFace, std::vector<uint8_t>& visited, std::set<int32_t>& openEdges)
{
    static const RandomKey key(3, 34, 0, 1);
    RandomGenerator generator(key, 0);
    std::vector<std::pair<int32_t, int32_t>> stack{{startFace, 0}};
    while (!stack.empty()) {
        const auto [face, entry] = stack.back();
        stack.pop_back();
        // Several neighbours can push the same face before its turn comes.
        if (visited[static_cast<size_t>(face)])
            continue;
        visited[static_cast<size_t>(face)] = 1;
        if (!IsUsableQuad(face) || GetFaceInstanceCount(face) == 0)
            continue;
        const int32_t first = faceFirstPatternInstances_[static_cast<size_t>(face)];
        GenerateQuadPatternInstances(face, first);

        // Set back for each face, so the patterns drawn do not depend on how many instances
        // earlier faces had.
        generator.Seek(startFace);
        const PerFaceData* settings = FindPerFaceData(face);
        if (settings == nullptr)
            settings = &defaultPerFaceData_;
        // Indices that name no pattern are dropped; when none is left any pattern may show.
        std::vector<int32_t> candidates;
        for (int32_t index : settings->patternIndices)
            if (index >= 0 && index < static_cast<int32_t>(patterns_.size()) && patterns_[static_cast<size_t>(index)])
                candidates.push_back(index);
        if (candidates.empty())
            for (int32_t index = 0; index < static_cast<int32_t>(patterns_.size()); ++index)
                if (patterns_[static_cast<size_t>(index)])
                    candidates.push_back(index);
        const int32_t count = GetFaceInstanceCount(face);
        if (!candidates.empty()) {
            UniformIntDistribution draw(generator, static_cast<int32_t>(candidates.size()));
            for (int32_t i = 0; i < count; ++i) {
                PatternInstance& instance = patternInstances_[static_cast<size_t>(first + i)];
                instance.faceIndex = face;
                instance.pattern = patterns_[static_cast<size_t>(candidates[static_cast<size_t>(draw())])];
            }
        }

        const std::vector<int32_t> edges = layoutMeshTopology_.GetFaceEdges(face);
        const int32_t o = static_cast<int32_t>(edges.size());
        for (int32_t step = 1; step <= o; ++step) {
            // Goes backwards from the entry edge: entry 1 gives 0, 3, 2, 1. The face the walk came
            // from is thus pushed last, popped first and dropped as visited.
            const int32_t q = edges[static_cast<size_t>((entry + o - step) % o)];
            const int32_t otherFace = layoutMeshTopology_.GetOtherEdgeFace(q, face);
            if (otherFace < 0) {
                if (boundaryEdgeConnections_.count(q))
                    openEdges.insert(q);
                continue;
            }
            const std::vector<int32_t>& otherEdges = layoutMeshTopology_.GetFaceEdges(otherFace);
            const int32_t position =
                static_cast<int32_t>(std::find(otherEdges.begin(), otherEdges.end(), q) - otherEdges.begin());
            if (!TAVRIN_CHECK(position < int32_t(otherEdges.size()), "otherFaceEdgeIndex < int( otherFaceClockwiseEdges.size() )"))
                continue;
            // Has no effect while the other face has no list yet. The link is made when the second
            // of the two faces gets here, which is why a face's grid is generated before its edges
            // are visited.
            ConnectEdgePatternInstances(q, face, q, otherFace, 0, -1, false);
            stack.emplace_back(otherFace, position);
        }
    }
}

// Lays rows x columns instances over the quad, columns from corner 0 towards 1 and rows from 0
// towards 3, and fills corners, scales, inner links and the four edge lists. The row-by-row order
// lets an instance copy shared corners from the one before it and from the previous row, so both
// hold exactly the same position.
void Weaver::GenerateQuadPatternInstances(int32_t face, int32_t first)
{
    const std::vector<int32_t> e = layoutMeshTopology_.GetFaceEdges(face);
    int32_t c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = perEdgePatternCounts_[static_cast<size_t>(e[static_cast<size_t>(k)])];
    const int32_t minRows = std::min(c[1], c[3]), minColumns = std::min(c[0], c[2]);
    // Counts 0 and 2 on opposite sides still reserve instances, which then stay without corners
    // and neighbours.
    if (minRows <= 0 || minColumns <= 0)
        return;
    const int32_t columns = std::max(c[0], c[2]), rows = std::max(c[1], c[3]);
    Vector2 p[4];
    for (uint32_t k = 0; k < 4; ++k)
        p[k] = GetLayoutPoint(layoutMesh_.GetFaceVertexIndex(static_cast<uint32_t>(face), k));
    const Vector2 d01 = UnitOrX(p[1] - p[0]), d03 = UnitOrX(p[3] - p[0]);
    std::vector<std::vector<InstanceSide>> lists(4);
    auto corner = [this](const Vector2& uv, PatternInstance& instance) {
        TrianglePosition position;
        if (!GetWorldSpacePoint(uv, position.triangleIndex, position.weights))
            position = TrianglePosition();
        instance.cornerPositions.push_back(position);
        instance.cornerUvs.push_back(uv);
    };
    auto copyCorner = [](const PatternInstance& from, int32_t k, PatternInstance& to) {
        to.cornerPositions.push_back(from.cornerPositions[static_cast<size_t>(k)]);
        to.cornerUvs.push_back(from.cornerUvs[static_cast<size_t>(k)]);
    };
    bool failed = false;
    for (int32_t h = 0; h < rows && !failed; ++h)
        for (int32_t m = 0; m < columns; ++m) {
            const int32_t q = first + h * columns + m;
            PatternInstance& instance = patternInstances_[static_cast<size_t>(q)];
            const float k = static_cast<float>(h + 1) / static_cast<float>(rows);
            // Snaps the row's end to the divisions of the sparser side: with 4 rows against 2, k =
            // 0.25, 0.5, 0.75, 1 become 0.5, 0.5, 1, 1, so two rows end at the same place there.
            // With equal counts the position is unchanged.
            const float ks = static_cast<float>(RoundHalfAway(double(minRows) * k)) / static_cast<float>(minRows);
            const float f3 = c[1] > c[3] ? ks : k, f1 = c[1] > c[3] ? k : ks;
            const Vector2 bottom = p[0] + (p[3] - p[0]) * f3, top = p[1] + (p[2] - p[1]) * f1;
            const float o = static_cast<float>(m + 1) / static_cast<float>(columns);
            const float os = static_cast<float>(RoundHalfAway(double(minColumns) * o)) / static_cast<float>(minColumns);
            const float f0 = c[2] < c[0] ? o : os, f2 = c[2] < c[0] ? os : o;
            const Vector2 left = p[0] + (p[1] - p[0]) * f0, right = p[3] + (p[2] - p[3]) * f2;
            Vector2 inside;
            // The row line and the column line cross at the far corner of this instance. If they
            // do not, as in a degenerate quad, the face is given up without edge lists and so is
            // not linked to its neighbours.
            if (!TAVRIN_CHECK(GetSegmentsIntersection(bottom, top, left, right, inside, 0.001f),
                              "GetSegmentsIntersection( positionOnBottomEdge, positionOnTopEdge, positionOnLeftEdge, "
                              "positionOnRightEdge, &positionInsideFace )")) {
                failed = true;
                break;
            }
            if (m > 0)
                copyCorner(patternInstances_[static_cast<size_t>(q - 1)], 1, instance);
            else if (h > 0)
                copyCorner(patternInstances_[static_cast<size_t>(q - columns)], 3, instance);
            else
                corner(p[0], instance);
            if (h > 0)
                copyCorner(patternInstances_[static_cast<size_t>(q - columns)], 2, instance);
            else
                corner(p[0] + d01 * Dot(inside - p[0], d01), instance);
            corner(inside, instance);
            if (m > 0)
                copyCorner(patternInstances_[static_cast<size_t>(q - 1)], 2, instance);
            else
                corner(p[0] + d03 * Dot(inside - p[0], d03), instance);
            instance.faceIndex = face;
            // In side order: the neighbour and the side on which it touches back. Sides on the
            // quad's border hold -1 until ConnectEdgePatternInstances fills them.
            instance.neighborPatternInstances = {
                {h > 0 ? q - columns : -1, 2},
                {m < columns - 1 ? q + 1 : -1, 3},
                {h < rows - 1 ? q + columns : -1, 0},
                {m > 0 ? q - 1 : -1, 1},
            };
            if (h == 0)
                lists[0].push_back({q, 0});
            if (h == rows - 1)
                lists[2].push_back({q, 2});
            if (m == columns - 1)
                lists[1].push_back({q, 1});
            if (m == 0)
                lists[3].push_back({q, 3});
            float length[4];
            for (int s = 0; s < 4; ++s)
                length[s] = (instance.cornerUvs[static_cast<size_t>((s + 1) % 4)] - instance.cornerUvs[static_cast<size_t>(s)]).Length();
            instance.cornerScales.resize(4);
            // Corner s lies between the side before it and side s, so corner 0 averages sides 3
            // and 0.
            for (int s = 0; s < 4; ++s)
                instance.cornerScales[static_cast<size_t>(s)] = (length[(s + 3) % 4] + length[s]) * 0.5f;
        }
    const int32_t count = rows * columns;
    // Has to wait for the whole grid, because later rows copy corner coordinates from earlier
    // ones.
    for (int32_t i = 0; i < count; ++i) {
        auto& uvs = patternInstances_[static_cast<size_t>(first + i)].cornerUvs;
        uvs.clear();
        uvs.shrink_to_fit();
    }
    if (failed)
        return;
    for (int k = 0; k < 4; ++k)
        edgePatternInstances_[{e[static_cast<size_t>(k)], face}] = std::move(lists[static_cast<size_t>(k)]);
}

// Treats both segments as lines and solves with cross products: (0, 0)-(2, 0) and (1, -1)-(1, 1)
// give 0.5 on either and the point (1, 0). The tolerance is a fraction of a segment's length, so
// the point may lie slightly past an end. Exactly parallel segments give false.
bool Weaver::GetSegmentsIntersection(const Vector2& a0, const Vector2& a1, const Vector2& b0, const Vector2& b1,
                                     Vector2& point, float tolerance)
{
    const Vector2 da = a1 - a0, db = b1 - b0;
    const float g = db.y() * da.x() - db.x() * da.y();
    if (g == 0.0f)
        return false;
    const float alongB = (da.x() * (a0.y() - b0.y()) - da.y() * (a0.x() - b0.x())) / g;
    const float alongA = (db.x() * (a0.y() - b0.y()) - db.y() * (a0.x() - b0.x())) / g;
    if (!(alongA >= -tolerance && alongA <= 1.0f + tolerance && alongB >= -tolerance && alongB <= 1.0f + tolerance))
        return false;
    point = a0 + da * alongA;
    return true;
}

// Pairs the instances of two edge lists one to one and writes the link on both sides, replacing
// earlier ones. A negative count takes the whole first list. With first = 4, count = 3 and three
// instances opposite in reverse, the pairs are 4-2, 5-1 and 6-0. When either list runs out, the
// remaining instances keep the links they had.
void Weaver::ConnectEdgePatternInstances(int32_t edge, int32_t face, int32_t otherEdge, int32_t otherFace,
                                         int32_t first, int32_t count, bool reverse)
{
    const auto a = edgePatternInstances_.find({edge, face});
    const auto b = edgePatternInstances_.find({otherEdge, otherFace});
    if (a == edgePatternInstances_.end() || b == edgePatternInstances_.end() || b->second.empty())
        return;
    const std::vector<InstanceSide>& listA = a->second;
    const std::vector<InstanceSide>& listB = b->second;
    const int32_t sizeA = static_cast<int32_t>(listA.size()), sizeB = static_cast<int32_t>(listB.size());
    const int32_t end = count < 0 ? sizeA : std::min(sizeA, first + count);
    int32_t j = reverse ? sizeB - 1 : 0;
    for (int32_t i = std::max(first, 0); i < end && j >= 0 && j < sizeB; ++i, j += reverse ? -1 : 1) {
        const InstanceSide& p = listA[static_cast<size_t>(i)];
        const InstanceSide& q = listB[static_cast<size_t>(j)];
        patternInstances_[static_cast<size_t>(p.instance)].neighborPatternInstances[static_cast<size_t>(p.side)] = q;
        patternInstances_[static_cast<size_t>(q.instance)].neighborPatternInstances[static_cast<size_t>(q.side)] = p;
    }
}

}  // namespace Tavrin::Plugins::Kavrilon

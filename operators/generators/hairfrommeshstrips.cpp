/*
 * Grows strands along ribbon and tube meshes made of quads. Each mesh is turned into edge
 * adjacency, its strips are found by walking their borders, and the strips are cut into rows of
 * vertices from a chosen root side to the far end. Strands then run through the rows by
 * interpolating across and along them. GenerateHair drives it all: it drops the strips when mesh
 * counts changed, builds them when there are none, and fills the hair unless both validity flags
 * still stand. After a build, boundaries_, strips_ and rootBoundaryIndices are parallel arrays
 * with one entry per strip.
 */
#include "operators/generators/hairfrommeshstrips.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/definitions/parameterbuilders.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"
#include "nativetools/log.h"
#include "nativetools/random.h"
#include "operators/operatorguard.h"
#include "operators/indexing.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {

using Geometry::PolygonMesh;


// The largest float below 1; random places and offsets are capped to it so that they stay within a
// half-open range.
constexpr float StripBelowOne = 0.99999994f;

// Edges of a polygon mesh in order of first use, the two faces of each (-1 for none) and the edges of
// each vertex in ascending order.
struct MeshAdjacency {
    std::vector<std::array<int32_t, 2>> edgeVertices;
    std::vector<std::array<int32_t, 2>> edgeFaces;
    std::vector<std::vector<int32_t>> vertexEdges;

    explicit MeshAdjacency(const PolygonMesh& mesh)
    {
        vertexEdges.resize(mesh.GetVertexCount());
        std::unordered_map<uint64_t, int32_t> edgeOf;
        for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f) {
            const uint32_t corners = mesh.GetFaceVertexCount(f);
            for (uint32_t c = 0; c < corners; ++c) {
                const int32_t a = mesh.GetFaceVertexIndex(f, c), b = mesh.GetFaceVertexIndex(f, (c + 1) % corners);
                // The smaller vertex goes in the upper half, so both faces of an edge find the
                // same key whichever way they run along it: 7 to 3 and 3 to 7 both give 3 << 32 |
                // 7.
                const uint64_t key = (static_cast<uint64_t>(std::min(a, b)) << 32) | static_cast<uint32_t>(std::max(a, b));
                const auto [found, inserted] = edgeOf.emplace(key, static_cast<int32_t>(edgeVertices.size()));
                if (inserted) {
                    edgeVertices.push_back({a, b});
                    edgeFaces.push_back({static_cast<int32_t>(f), -1});
                    // Edge numbers only grow, which keeps each vertex's list ascending. The walks
                    // below take the first fitting edge, so this order decides their direction.
                    vertexEdges[At(a)].push_back(found->second);
                    vertexEdges[At(b)].push_back(found->second);
                } else if (edgeFaces[At(found->second)][1] == -1 && edgeFaces[At(found->second)][0] != static_cast<int32_t>(f)) {
                    edgeFaces[At(found->second)][1] = static_cast<int32_t>(f);
                }
            }
        }
    }
    // Counts edges, not faces. In a strip of quads a corner has 2, another border vertex 3 and an
    // inner vertex 4; the searches below tell them apart by these numbers.
    int32_t Valence(int32_t v) const { return static_cast<int32_t>(vertexEdges[At(v)].size()); }
    bool IsBoundary(int32_t e) const { return edgeFaces[At(e)][1] == -1; }
    int32_t Other(int32_t e, int32_t v) const { return edgeVertices[At(e)][0] == v ? edgeVertices[At(e)][1] : edgeVertices[At(e)][0]; }
    bool SharesFace(int32_t e, int32_t g) const
    {
        for (int32_t a : edgeFaces[At(e)])
            for (int32_t b : edgeFaces[At(g)])
                if (a != -1 && a == b)
                    return true;
        return false;
    }
    int32_t EdgeBetween(int32_t a, int32_t b) const
    {
        for (int32_t e : vertexEdges[At(a)])
            if (Other(e, a) == b)
                return e;
        return -1;
    }
};

// Follows the border from vertex a along edge b, appending each vertex, both ends included. It
// stops at a vertex with two edges when stopAtCorner is set, back at the start, or at an edge
// already in visitedEdges. A full loop therefore ends with its first vertex repeated, as in 0 1 2
// 3 0, and FindNextRow recognises a closed row by that.
void GetBoundaryVertices(const MeshAdjacency& adjacency, int32_t a, int32_t b, std::vector<int32_t>& out,
                         bool stopAtCorner, std::set<int32_t>& visitedEdges)
{
    const int32_t start = a;
    out.push_back(a);
    visitedEdges.insert(b);
    for (bool first = true;; first = false) {
        if (!first) {
            int32_t next = -1;
            for (int32_t e : adjacency.vertexEdges[At(a)])
                if (e != b && adjacency.IsBoundary(e)) {
                    next = e;
                    break;
                }
            if (next == -1) {
                TAVRIN_LOG_WARNING("Cannot select next edge");
                // b is already in visitedEdges, so falling back to it makes the insert below fail
                // and ends the walk instead of repeating forever.
                next = b;
            }
            if (!visitedEdges.insert(next).second)
                return;
            b = next;
        }
        a = adjacency.Other(b, a);
        out.push_back(a);
        if (stopAtCorner && adjacency.Valence(a) == 2)
            return;
        if (a == start)
            return;
    }
}

// Starts at the first unvisited vertex with two edges and walks side after side around the border
// until it is back there. Sides found before a failure stay in the output.
bool FindStripSidesFromCorner(const MeshAdjacency& adjacency, const std::set<int32_t>& visited,
                              std::vector<std::vector<int32_t>>& sides)
{
    int32_t a = -1;
    for (int32_t v = 0; v < static_cast<int32_t>(adjacency.vertexEdges.size()); ++v)
        if (adjacency.Valence(v) == 2 && visited.count(v) == 0) {
            a = v;
            break;
        }
    if (a == -1)
        return false;
    int32_t b = adjacency.vertexEdges[At(a)][0];
    int32_t c = a;
    std::set<int32_t> visitedEdges;
    for (int32_t i = 0;; ++i) {
        std::vector<int32_t> side;
        GetBoundaryVertices(adjacency, c, b, side, true, visitedEdges);
        const int32_t d = side.back();
        const int32_t previous = side.size() >= 2 ? side[side.size() - 2] : -1;
        b = -1;
        for (int32_t e : adjacency.vertexEdges[At(d)])
            if (adjacency.edgeVertices[At(e)][0] != previous && adjacency.edgeVertices[At(e)][1] != previous) {
                b = e;
                break;
            }
        // Walking round gives A-B, B-C, C-D, D-A. Reversing the last two gives D-C and A-D, so
        // opposite sides run the same way and their first vertices face each other; BuildStrips
        // and RotateStripOrientations measure directions between these.
        if (i >= 2)
            std::reverse(side.begin(), side.end());
        sides.push_back(std::move(side));
        // Bounds the walk for borders that do not return to the starting corner; a four-sided
        // strip finishes at i = 3.
        if (i > 10)
            return false;
        c = d;
        if (c == a)
            return true;
        if (b == -1)
            return false;
    }
}

// Goes from border vertex a straight across to the other border, leaving each vertex by an edge
// that shares no face with the one it came by. The walked set must already hold the border's
// edges, so that the first edge left over is the one leading inward. False when no edge leads on
// or the step limit is reached.
bool WalkAcrossStrip(const MeshAdjacency& adjacency, int32_t a, const std::set<int32_t>& walked, std::vector<int32_t>& out)
{
    out.assign(1, a);
    int32_t edge = -1;
    for (int32_t e : adjacency.vertexEdges[At(a)])
        if (walked.count(e) == 0) {
            edge = e;
            break;
        }
    if (edge == -1)
        return false;
    int32_t v = a;
    for (size_t guard = 0; guard <= adjacency.vertexEdges.size(); ++guard) {
        v = adjacency.Other(edge, v);
        out.push_back(v);
        if (adjacency.Valence(v) == 3)
            return true;
        int32_t next = -1;
        for (int32_t e : adjacency.vertexEdges[At(v)])
            if (e != edge && !adjacency.SharesFace(e, edge)) {
                next = e;
                break;
            }
        if (next == -1)
            return false;
        edge = next;
    }
    return false;
}

// Handles tubes, whose borders are closed loops without corners. The result imitates the four
// sides of a flat strip: loop, rung, opposite loop, and the same rung again because a tube closes
// on itself. Opposite sides are thus two indices apart in both cases.
bool FindStripSidesWithoutCorners(const MeshAdjacency& adjacency, const std::set<int32_t>& visited,
                                  std::vector<std::vector<int32_t>>& sides)
{
    int32_t a = -1;
    for (int32_t v = 0; v < static_cast<int32_t>(adjacency.vertexEdges.size()); ++v)
        if (adjacency.Valence(v) == 3 && visited.count(v) == 0) {
            a = v;
            break;
        }
    if (a == -1)
        return false;
    int32_t b = -1;
    for (int32_t e : adjacency.vertexEdges[At(a)])
        if (adjacency.IsBoundary(e)) {
            b = e;
            break;
        }
    if (b == -1)
        return false;
    std::set<int32_t> walked;
    std::vector<int32_t> loop1;
    GetBoundaryVertices(adjacency, a, b, loop1, false, walked);
    sides.push_back(loop1);
    std::vector<int32_t> rung1, rung2;
    if (!WalkAcrossStrip(adjacency, a, walked, rung1))
        return false;
    sides.push_back(rung1);
    // A second rung from the loop's next vertex fixes the direction of the far loop: the edge
    // between the rung ends corresponds to the first edge of loop1, so both loops run the same way
    // round.
    if (loop1.size() < 2 || !WalkAcrossStrip(adjacency, loop1[1], walked, rung2))
        return false;
    const int32_t g = adjacency.EdgeBetween(rung1.back(), rung2.back());
    if (g == -1)
        return false;
    std::vector<int32_t> loop2;
    GetBoundaryVertices(adjacency, rung1.back(), g, loop2, false, walked);
    sides.push_back(loop2);
    sides.push_back(rung1);
    return true;
}

// Steps one row on: each vertex contributes its first neighbour not yet visited. In a grid with 0
// 1 2 above 3 4 5, row 0 1 2 gives 3 4 5, since its own vertices are already in visited; the
// caller has to put the first row there. The result is empty past the last row.
void FindNextRow(const MeshAdjacency& adjacency, const std::vector<int32_t>& row, std::vector<int32_t>& next,
                 std::set<int32_t>& visited)
{
    next.clear();
    for (int32_t v : row)
        for (int32_t e : adjacency.vertexEdges[At(v)]) {
            const int32_t neighbour = adjacency.Other(e, v);
            if (visited.insert(neighbour).second) {
                next.push_back(neighbour);
                break;
            }
        }
    // The repeated end vertex of a closed row finds its neighbour already taken, so the closing
    // vertex is added here: 0 1 2 0 gives 3 4 5 and then 3 again.
    if (!row.empty() && row.front() == row.back() && !next.empty())
        next.push_back(next.front());
}

// The texture vertex each vertex has in its first face corner; -1 without one.
std::vector<int32_t> FirstTextureVertices(const PolygonMesh& mesh)
{
    std::vector<int32_t> result(mesh.GetVertexCount(), -1);
    if (!mesh.HasTextureFaces())
        return result;
    for (uint32_t f = 0; f < mesh.GetFaceCount(); ++f)
        for (uint32_t c = 0; c < mesh.GetFaceVertexCount(f); ++c) {
            int32_t& slot = result[At(mesh.GetFaceVertexIndex(f, c))];
            if (slot == -1)
                slot = mesh.GetTextureFaceVertexIndex(f, c);
        }
    return result;
}

Matrix34 RotationOf(const Matrix34& m) { return Matrix34::FromColumns(m.XAxis(), m.YAxis(), m.ZAxis(), Vector3(0.0f)); }

// (i, fraction) of a place x in [0, 1] along k entries.
std::pair<int32_t, float> Locate(int32_t k, float x)
{
    // Five entries have four intervals: x = 0.6 gives s = 2.4, so entry 2 and fraction 0.4. x = 1
    // returns the last interval with fraction 1 instead of entry 4, because callers also read
    // entry i + 1. Needs k of at least 2.
    const float s = static_cast<float>(k - 1) * x;
    int32_t i = static_cast<int32_t>(std::floor(s));
    if (i >= k - 1)
        return {k - 2, 1.0f};
    i = std::max(i, 0);
    return {i, s - static_cast<float>(i)};
}

// Value at place x along a row, blended from the two entries around it. x is relative to the row's
// own length, so rows with different vertex counts can be combined. An empty row gives zero, a
// single entry its own value.
template <class Get>
auto Mix(const std::vector<int32_t>& row, float x, Get&& get) -> decltype(get(0))
{
    using Value = decltype(get(0));
    if (row.empty())
        return Value(0.0f);
    if (row.size() == 1)
        return get(row[0]);
    const auto [i, f] = Locate(static_cast<int32_t>(row.size()), x);
    return get(row[At(i)]) * (1.0f - f) + get(row[At(i) + 1]) * f;
}

}  // namespace

const Core::OperatorDefinition& GetHairFromMeshStripsDefinition()
{
    using Core::ParameterPurpose;
    static const Core::OperatorDefinition definition("HairFromMeshStrips", 37, {
        {"inheritTextureCoordinatesFromStrips", true},
        {"distribution", 2, ParameterPurpose::None},
        {"hairsPerStrip", 100, ParameterPurpose::None},
        {"volume", 0.0f, ParameterPurpose::None},
        {"volumeNormalBias", 0.0f, ParameterPurpose::None},
        {"pointsPerStrand", 5, ParameterPurpose::None},
        {"randomSeed", 1, ParameterPurpose::Seed},
        {"addStripIdChannel", false},
    });
    return definition;
}

HairFromMeshStripsGenerator::HairFromMeshStripsGenerator() : Core::ParameterContainer(GetHairFromMeshStripsDefinition()) {}

// Clearing strandsValid_ makes the next GenerateStrands refill the hair; topologyToo also makes it
// set the counts anew. The strips themselves stay.
void HairFromMeshStripsGenerator::Invalidate(bool topologyToo)
{
    strandsValid_ = false;
    if (topologyToo)
        topologyValid_ = false;
}

// Remembers which way each strip ran, from first to last centre point in hair object space, before
// dropping it. BuildStrips uses these directions to find the same root side when the vertex
// numbering has changed. Strips without a centre line get the X axis, which keeps the indices
// aligned.
void HairFromMeshStripsGenerator::ClearStrips()
{
    previousDirections_.clear();
    for (const Strip& strip : strips_) {
        const std::vector<Vector3>& line = strip.centreLine;
        previousDirections_.push_back(line.size() >= 2 ? Geometry::Normalized(line.back() - line.front())
                                                       : Vector3(1.0f, 0.0f, 0.0f));
    }
    DropStrips();
}

void HairFromMeshStripsGenerator::DropStrips()
{
    strips_.clear();
    topologyValid_ = false;
    strandsValid_ = false;
}

// Compares only vertex and face counts, so moving vertices keeps the strips. The snapshot is
// updated while comparing. Without strips the answer is false, since BuildStrips runs anyway and
// takes its own snapshot.
bool HairFromMeshStripsGenerator::HasStripMeshTopologyChanged()
{
    if (strips_.empty())
        return false;
    bool changed = stripMeshes.size() != snapshotMeshCount_ || snapshotCounts_.size() != stripMeshes.size();
    snapshotCounts_.resize(stripMeshes.size());
    for (size_t m = 0; m < stripMeshes.size(); ++m) {
        const PolygonMesh* mesh = stripMeshes[m].mesh;
        const std::pair<uint32_t, uint32_t> counts = mesh != nullptr ? std::make_pair(mesh->GetVertexCount(), mesh->GetFaceCount())
                                                                     : std::make_pair(0u, 0u);
        if (counts != snapshotCounts_[m]) {
            changed = true;
            snapshotCounts_[m] = counts;
        }
    }
    snapshotMeshCount_ = stripMeshes.size();
    return changed;
}

void HairFromMeshStripsGenerator::GenerateHair(IHair& hair, const Matrix34& hairObjectToWorld)
{
    // A failure leaves no half-made hair behind.
    if (!RunGuarded("HairFromMeshStrips", [&] {
            GenerateHairUnguarded(hair, hairObjectToWorld);
            return true;
        })) {
        hair.SetStrandCount(0);
        hair.SetVertexCount(0);
    }
}

void HairFromMeshStripsGenerator::GenerateHairUnguarded(IHair& hair, const Matrix34& hairObjectToWorld)
{
    // Must come before the empty test: ClearStrips empties strips_, which makes the rebuild happen
    // in this same call.
    if (HasStripMeshTopologyChanged())
        ClearStrips();
    if (strips_.empty())
        BuildStrips(hairObjectToWorld);
    if (hair.GetStrandChannelCount(IHair::StrandDataType::PerStrand) == 0)
        hair.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
    GenerateStrands(hair, hairObjectToWorld);
}

void HairFromMeshStripsGenerator::BuildStrips(const Matrix34& hairObjectToWorld)
{
    if (stripMeshes.empty())
        return;
    std::vector<MeshAdjacency> adjacencies;
    // A null mesh gets an empty adjacency so that adjacencies and stripMeshes share their indices.
    for (const StripMesh& stripMesh : stripMeshes)
        adjacencies.emplace_back(stripMesh.mesh != nullptr ? *stripMesh.mesh : PolygonMesh());
    snapshotMeshCount_ = stripMeshes.size();
    boundaries_.clear();
    for (size_t m = 0; m < stripMeshes.size(); ++m) {
        if (stripMeshes[m].mesh == nullptr || stripMeshes[m].mesh->GetVertexCount() == 0)
            continue;
        std::set<int32_t> visited;
        // One strip per round. A round starts at an unvisited vertex and then marks the vertices
        // of the sides it found, so the loop moves on to the next strip and ends when a round
        // finds no side.
        for (uint32_t index = 0;; ++index) {
            std::vector<std::vector<int32_t>> sides;
            if (!FindStripSidesFromCorner(adjacencies[m], visited, sides))
                FindStripSidesWithoutCorners(adjacencies[m], visited, sides);
            bool any = false;
            for (const auto& side : sides)
                any = any || !side.empty();
            if (!any)
                break;
            for (const auto& side : sides)
                visited.insert(side.begin(), side.end());
            // The mesh id fills the upper 32 bits and the strip's order in that mesh the lower:
            // mesh id 5, third strip, is 0x500000002. This id keys the override maps and the
            // random numbers, so strips of other meshes do not affect it.
            boundaries_.push_back({static_cast<int32_t>(m), (static_cast<uint64_t>(stripMeshes[m].id) << 32) | index,
                                   std::move(sides)});
        }
    }
    const size_t count = boundaries_.size();
    if (rootBoundaryIndices.size() != count) {
        rootBoundaryIndices.resize(count, -1);
        rootBoundaryIndicesChanged = true;
    }
    strips_.assign(count, Strip());
    stripSelection.resize(count, false);

    const Matrix34 objectFromWorld = Geometry::Inverse(hairObjectToWorld);
    for (size_t k = 0; k < count; ++k) {
        const StripBoundary& boundary = boundaries_[k];
        const StripMesh& stripMesh = stripMeshes[At(boundary.meshIndex)];
        const PolygonMesh& mesh = *stripMesh.mesh;
        const Matrix34 r = objectFromWorld * stripMesh.meshToWorld;
        const int32_t n = static_cast<int32_t>(boundary.sides.size());
        int32_t& f = rootBoundaryIndices[k];
        // RotateStripOrientations adds 1 or 2 without wrapping. Flipping side 3 of four stores 5,
        // which becomes side 1 here.
        if (n > 0 && f >= n) {
            f %= n;
            rootBoundaryIndicesChanged = true;
        }
        const auto firstVertex = [&](int32_t side) {
            return boundary.sides[At(side)].empty() ? Vector3(0.0f) : mesh.GetVertex(At(boundary.sides[At(side)][0]));
        };
        // After a topology change the root becomes the side whose direction to its opposite side
        // agrees best with the remembered one, overriding the stored index. This holds only while
        // the strip count is unchanged, as directions are matched by index.
        if (previousDirections_.size() == count && n > 0) {
            int32_t best = -1;
            float bestDot = -std::numeric_limits<float>::max();
            for (int32_t i = 0; i < n; ++i) {
                // With four sides the pairs are 0 and 2, 1 and 3; the clamp keeps the index valid
                // when fewer were found.
                const int32_t opposite = std::min(i > 1 ? i - 2 : i + 2, n - 1);
                const Vector3 direction = RotationOf(r) * Geometry::Normalized(firstVertex(opposite) - firstVertex(i));
                const float dot = Geometry::Dot(direction, previousDirections_[k]);
                if (dot > bestDot) {
                    bestDot = dot;
                    best = i;
                }
            }
            if (best != f) {
                f = best;
                rootBoundaryIndicesChanged = true;
            }
        } else if (f == -1 && n >= 2) {
            // Without a choice the shorter side becomes the root, so strands run along the strip's
            // longer extent. Half the sides are enough because the others lie opposite: of four,
            // only 0 and 1 are measured.
            float shortest = std::numeric_limits<float>::max();
            for (int32_t i = 0; i < n / 2; ++i) {
                const std::vector<int32_t>& side = boundary.sides[At(i)];
                float length = 0.0f;
                for (size_t v = 1; v < side.size(); ++v)
                    length += Geometry::Distance(mesh.GetVertex(At(side[v])), mesh.GetVertex(At(side[v - 1])));
                if (length < shortest) {
                    shortest = length;
                    f = i;
                }
            }
            // The owner keeps the choice, so the strip keeps its root when found again.
            rootBoundaryIndicesChanged = rootBoundaryIndicesChanged || f != -1;
        }
        // The empty Strip stays in its place, so strips_ and boundaries_ keep matching indices;
        // GenerateStrands passes over it for having too few rows.
        if (f < 0 || f >= n)
            continue;
        Strip& strip = strips_[k];
        strip.meshIndex = boundary.meshIndex;
        strip.rootSide = f;
        const MeshAdjacency& adjacency = adjacencies[At(boundary.meshIndex)];
        const std::vector<int32_t> firstTexture = FirstTextureVertices(mesh);
        std::vector<int32_t> row = boundary.sides[At(f)];
        // FindNextRow relies on the root row being marked, otherwise it would step sideways along
        // the row.
        std::set<int32_t> visited(row.begin(), row.end());
        std::vector<int32_t> next;
        while (!row.empty()) {
            strip.rows.push_back(row);
            if (mesh.HasTextureFaces()) {
                std::vector<int32_t> textureRow;
                for (int32_t v : row)
                    textureRow.push_back(firstTexture[At(v)]);
                strip.textureRows.push_back(std::move(textureRow));
            }
            FindNextRow(adjacency, row, next, visited);
            row.swap(next);
        }
    }
    previousDirections_.clear();
    snapshotCounts_.resize(stripMeshes.size());
    for (size_t m = 0; m < stripMeshes.size(); ++m)
        snapshotCounts_[m] = stripMeshes[m].mesh != nullptr
                                 ? std::make_pair(stripMeshes[m].mesh->GetVertexCount(), stripMeshes[m].mesh->GetFaceCount())
                                 : std::make_pair(0u, 0u);
}

void HairFromMeshStripsGenerator::GenerateStrands(IHair& hair, const Matrix34& hairObjectToWorld)
{
    if (strips_.empty()) {
        if (hair.GetStrandCount() > 0 || hair.GetVertexCount() > 0) {
            hair.SetStrandCount(0);
            hair.SetVertexCount(0);
        }
        return;
    }
    // Parameter values and vertex positions are not compared here, so changes to them reach the
    // hair only after a flag has been cleared.
    if (topologyValid_ && strandsValid_)
        return;
    hair.SetUsesStrandGroups(useMaterialIdsAsStrandGroups);
    hair.SetUsesPerStrandTransformations(true);
    hair.SetUsesStrandIds(true);

    int32_t distribution = 0, hairsPerStrip = 0, pointsPerStrand = 0, seed = 1;
    bool inheritTexture = true, addStripIds = false;
    float volumeParameter = 0.0f, bias = 0.0f;
    GetValue(Parameter_Distribution, distribution);
    GetValue(Parameter_HairsPerStrip, hairsPerStrip);
    GetValue(Parameter_PointsPerStrand, pointsPerStrand);
    GetValue(Parameter_RandomSeed, seed);
    GetValue(Parameter_InheritTextureCoordinatesFromStrips, inheritTexture);
    GetValue(Parameter_AddStripIdChannel, addStripIds);
    GetValue(Parameter_Volume, volumeParameter);
    GetValue(Parameter_VolumeNormalBias, bias);

    // Strips that can carry strands: a root side and at least two rows to run through. Others are left
    // out of the count, so no strand of the hair stays unwritten.
    const auto usable = [&](const Strip& strip) {
        return strip.meshIndex >= 0 && At(strip.meshIndex) < stripMeshes.size() &&
               stripMeshes[At(strip.meshIndex)].mesh != nullptr && strip.rows.size() >= 2;
    };
    std::vector<int32_t> hairCounts(strips_.size(), 0);
    std::vector<int32_t> methods(strips_.size(), distribution);
    int64_t total = 0;
    for (size_t k = 0; k < strips_.size(); ++k) {
        if (!usable(strips_[k]))
            continue;
        const uint64_t id = boundaries_[k].stripId;
        if (const auto found = distributionMethodOverrides.find(id); found != distributionMethodOverrides.end())
            methods[k] = found->second;
        // One strand for each root vertex; count overrides and hairCountFactor do not apply. With
        // x = j / (n - 1) below, strand j belongs to root vertex j.
        if (methods[k] == PerVertex) {
            hairCounts[k] = static_cast<int32_t>(strips_[k].rows[0].size());
        } else {
            const auto found = hairCountOverrides.find(id);
            const float h = found != hairCountOverrides.end() ? static_cast<float>(found->second) : static_cast<float>(hairsPerStrip);
            // Rounds to the nearest count and does not go below zero: 25 hairs at factor 0.5 give
            // 12.5 + 0.5 = 13.
            hairCounts[k] = static_cast<int32_t>(std::max(0.0f, h * hairCountFactor + 0.5f));
        }
        total += hairCounts[k];
    }
    int32_t firstUsable = -1;
    for (size_t k = 0; k < strips_.size() && firstUsable < 0; ++k)
        if (usable(strips_[k]))
            firstUsable = static_cast<int32_t>(k);
    // -1 asks for as many points as the first usable strip has rows. Strands of all strips share
    // one point count, so strips with other row counts are resampled.
    if (pointsPerStrand == -1 && firstUsable >= 0)
        pointsPerStrand = static_cast<int32_t>(strips_[At(firstUsable)].rows.size());
    // One point per strand would leave no interval to interpolate over.
    const int32_t p = std::max(2, pointsPerStrand);
    const int32_t strandCount = static_cast<int32_t>(total);
    // The product is formed in 64 bits, so the check sees its true value: 100000 strands of 30000
    // points are 3000000000, above the limit of 2147483647. It has to precede the 32-bit products
    // below.
    TAVRIN_CHECK_RANGE(total * p <= std::numeric_limits<int32_t>::max(), "{} strands of {} points", total, p);
    const bool withTexture = inheritTexture;
    hair.SetTextureCoordinateChannelCount(withTexture ? 1 : 0);
    if (!topologyValid_ || hair.GetStrandCount() != strandCount || hair.GetVertexCount() != strandCount * p) {
        hair.SetUsesStrandTopology(false);
        hair.SetGlobalStrandPointCount(p);
        hair.SetStrandCount(strandCount);
        hair.SetVertexCount(strandCount * p);
        topologyValid_ = true;
        strandsValid_ = false;
    }

    const RandomKey key(3, 37, 0, static_cast<uint32_t>(seed));
    const Matrix34 objectFromWorld = Geometry::Inverse(hairObjectToWorld);
    std::vector<Matrix34> transforms(At(strandCount), Matrix34::Identity());
    // Flat arrays over all strips: point q of strand s is at s * p + q. Strands of a mesh without
    // texture faces keep zero coordinates.
    std::vector<Vector3> points(At(strandCount) * At(p), Vector3(0.0f));
    std::vector<Vector3> coordinates(withTexture ? points.size() : 0, Vector3(0.0f));
    std::vector<int32_t> groups(At(strandCount), 0);
    std::vector<float> stripIdValues(addStripIds ? At(strandCount) : 0, 0.0f);
    int32_t s = 0;
    for (size_t k = 0; k < strips_.size(); ++k) {
        Strip& strip = strips_[k];
        if (!usable(strip))
            continue;
        const uint64_t id = boundaries_[k].stripId;
        CurveDiagramData overrideCurve;
        const Tavrin::Kavrilon::IFunction<float, float>* curve = volumeCurve;
        if (const auto found = volumeCurveOverrides.find(id); found != volumeCurveOverrides.end()) {
            overrideCurve.SetKnots(found->second, false);
            curve = &overrideCurve;
        }
        const auto foundVolume = volumeOverrides.find(id);
        const float volume = foundVolume != volumeOverrides.end() ? foundVolume->second : volumeParameter;
        // A new generator per strip, keyed by its id, so changing the hair count of one strip
        // leaves the random values of the others alone.
        RandomGenerator generator(key, id);
        const StripMesh& stripMesh = stripMeshes[At(strip.meshIndex)];
        const PolygonMesh& mesh = *stripMesh.mesh;
        const Matrix34 toObject = objectFromWorld * stripMesh.meshToWorld;
        const bool hasNormals = volume > 0.0f && const_cast<PolygonMesh&>(mesh).GetVertexNormals().size() == mesh.GetVertexCount();
        const bool textured = withTexture && mesh.HasTextureFaces() && strip.textureRows.size() == strip.rows.size();
        const int32_t n = hairCounts[k];
        const int32_t intervals = static_cast<int32_t>(strip.rows.size()) - 1;
        const auto vertex = [&](int32_t v) { return mesh.GetVertex(At(v)); };
        const auto normal = [&](int32_t v) { return const_cast<PolygonMesh&>(mesh).GetVertexNormals()[At(v)]; };
        const auto texture = [&](int32_t t) {
            return t >= 0 && At(t) < mesh.GetTextureCoordinateCount() ? mesh.GetTextureCoordinates()[t] : Vector3(0.0f);
        };
        // Falls back to the strip's index. With material ids in use, an override wins, then the
        // material of the first face holding the first edge of the root row, in either direction.
        int32_t group = static_cast<int32_t>(k);
        if (useMaterialIdsAsStrandGroups) {
            if (const auto found = strandGroupOverrides.find(id); found != strandGroupOverrides.end()) {
                group = static_cast<int32_t>(found->second);
            } else if (strip.rows[0].size() >= 2) {
                const std::vector<int32_t>& materials = const_cast<PolygonMesh&>(mesh).GetFaceMaterialIds();
                const int32_t r0 = strip.rows[0][0], r1 = strip.rows[0][1];
                for (uint32_t face = 0; face < mesh.GetFaceCount() && face < materials.size(); ++face) {
                    const uint32_t corners = mesh.GetFaceVertexCount(face);
                    bool found = false;
                    for (uint32_t c = 0; c < corners && !found; ++c) {
                        const int32_t a = mesh.GetFaceVertexIndex(face, c), b = mesh.GetFaceVertexIndex(face, (c + 1) % corners);
                        found = (a == r0 && b == r1) || (a == r1 && b == r0);
                    }
                    if (found) {
                        group = materials[face];
                        break;
                    }
                }
            }
        }
        if (!strip.rows.empty())
            strip.centreLine.assign(At(p), Vector3(0.0f));
        strip.rootRow.clear();
        for (int32_t v : strip.rows[0])
            strip.rootRow.push_back(toObject * vertex(v));
        for (int32_t j = 0; j < n; ++j, ++s) {
            // Both numbers are drawn for every strand, even if the method ignores a, so the volume
            // offsets in b stay the same when the distribution method changes.
            const float a = std::min(generator.NextUnitFloat(), StripBelowOne);
            const float b = std::max(-1.0f, std::min(generator.NextSignedUnitFloat(), StripBelowOne));
            // Even distribution includes both borders: five hairs stand at 0, 0.25, 0.5, 0.75 and
            // 1. A single hair takes the middle, which also avoids dividing by zero.
            const float x = methods[k] == Random ? a : n < 2 ? 0.5f : static_cast<float>(j) / static_cast<float>(n - 1);
            std::vector<Vector3> strandPoints(At(p));
            for (int32_t q = 0; q < p; ++q) {
                const float t = static_cast<float>(q) / static_cast<float>(p - 1);
                // Seven rows have six intervals: t = 0.25 gives 1.5, so row 1 and g = 0.5. At the
                // tip r would be 6, and the clamp turns it into row 5 with g = 1 so that row r + 1
                // exists.
                int32_t r = static_cast<int32_t>(std::floor(t * static_cast<float>(intervals)));
                float g = t * static_cast<float>(intervals) - static_cast<float>(r);
                if (r >= intervals) {
                    r = intervals - 1;
                    g = 1.0f;
                }
                const std::vector<int32_t>& lower = strip.rows[At(r)];
                const std::vector<int32_t>& upper = strip.rows[At(r) + 1];
                Vector3 point = Mix(lower, x, vertex) * (1.0f - g) + Mix(upper, x, vertex) * g;
                if (hasNormals) {
                    const Vector3 offsetDirection = Mix(lower, x, normal) * (1.0f - g) + Mix(upper, x, normal) * g;
                    const float factor = curve != nullptr ? curve->Evaluate(t) : 1.0f;
                    // b is one number per strand, so the whole strand moves to one layer around
                    // the surface. With volume 2, bias 0 and factor 1 the offset lies between -1
                    // and 1 along the normal; bias 0.5 shifts that to 0 to 2. The curve scales it
                    // from root to tip.
                    point += offsetDirection * ((b * 0.5f + bias) * volume * factor);
                }
                strandPoints[At(q)] = point;
                if (textured)
                    coordinates[At(s) * At(p) + At(q)] =
                        Mix(strip.textureRows[At(r)], x, texture) * (1.0f - g) + Mix(strip.textureRows[At(r) + 1], x, texture) * g;
                // Recorded once per strip, at its middle and without the volume offset;
                // ClearStrips reads the strip's direction from it.
                if (j == 0)
                    strip.centreLine[At(q)] =
                        toObject * (Mix(lower, 0.5f, vertex) * (1.0f - g) + Mix(upper, 0.5f, vertex) * g);
            }
            // Root frame in the mesh's space: Z up the strip, X across it.
            const std::vector<int32_t>& root = strip.rows[0];
            Vector3 across(1.0f, 0.0f, 0.0f);
            if (root.size() >= 2) {
                const auto [i, f] = Locate(static_cast<int32_t>(root.size()), x);
                (void)f;
                across = Geometry::Normalized(vertex(root[At(i) + 1]) - vertex(root[At(i)]));
            }
            const Vector3 along = Geometry::Normalized(Mix(strip.rows[1], x, vertex) - Mix(root, x, vertex));
            const Matrix34 frame = Matrix34::LookAt(strandPoints[0], along, Geometry::Cross(across, along));
            transforms[At(s)] = toObject * frame;
            // Takes mesh-space points to hair object space and from there into the strand's own
            // frame, which is placed at the strand's first point, volume offset included.
            const Matrix34 toStrand = Geometry::Inverse(transforms[At(s)]) * toObject;
            for (int32_t q = 0; q < p; ++q)
                points[At(s) * At(p) + At(q)] = toStrand * strandPoints[At(q)];
            groups[At(s)] = group;
            // Stores the index among all strips, not the 64-bit id, which a float could not hold
            // exactly in general. Strips without strands still count, so the values can have gaps.
            if (addStripIds)
                stripIdValues[At(s)] = static_cast<float>(k);
        }
    }

    hair.SetCoordinateSpace(IHair::CoordinateSpace::Strand);
    if (strandCount > 0) {
        // Ids are running numbers over all strips, so changing the hair count of one strip
        // renumbers the strands of later ones.
        std::vector<int32_t> ids(At(strandCount));
        for (int32_t i = 0; i < strandCount; ++i)
            ids[At(i)] = i;
        hair.SetStrandIds(0, strandCount, ids.data());
        hair.SetStrandToObjectTransforms(0, strandCount, transforms.data());
        hair.SetVertices(0, strandCount * p, points.data(), IHair::CoordinateSpace::Strand);
        if (useMaterialIdsAsStrandGroups)
            hair.SetStrandGroups(0, strandCount, groups.data());
        if (withTexture)
            hair.SetTextureCoordinates(0, 0, strandCount * p, coordinates.data(), IHair::StrandDataType::PerVertex);
        if (addStripIds) {
            hair.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
            const std::wstring name = GetUniqueStrandChannelName(hair, IHair::StrandDataType::PerStrand, L"StripId");
            const Tavrin::Kavrilon::StrandChannelName record(name.c_str());
            hair.SetStrandChannelNames(IHair::StrandDataType::PerStrand, 0, 1, &record);
            hair.SetStrandChannelData(IHair::StrandDataType::PerStrand, 0, 0, strandCount, stripIdValues.data());
        }
    }
    hair.InvalidateStrandTransformsAndBoundingBox();
    strandsValid_ = true;
}

// Changes only the stored root sides; the next GenerateHair rebuilds the strips from them. Rotate
// and Flip step one or two sides on, the other modes pick the side whose direction to the opposite
// side fits a target best, in world or texture space. Strips left out by selectedOnly keep their
// stored side.
void HairFromMeshStripsGenerator::RotateStripOrientations(bool selectedOnly, int32_t mode)
{
    TAVRIN_CHECK_LOGIC(mode >= Rotate && mode <= UVFlowRight, "rotation mode {}", mode);
    rootBoundaryIndices.resize(boundaries_.size(), -1);
    // Indexed by the mode minus the first mode of its group, so the rows have to follow the order
    // of the enumeration.
    static const Vector3 worldTargets[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    static const Vector3 textureTargets[4] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (size_t k = 0; k < boundaries_.size(); ++k) {
        if (selectedOnly && !(k < stripSelection.size() && stripSelection[k]))
            continue;
        const StripBoundary& boundary = boundaries_[k];
        const int32_t n = static_cast<int32_t>(boundary.sides.size());
        // After an earlier call the strips are gone and the stored index counts instead, so
        // repeated rotations add up before a rebuild.
        const int32_t current = k < strips_.size() && strips_[k].rootSide >= 0 ? strips_[k].rootSide : rootBoundaryIndices[k];
        int32_t side = current;
        if (mode == Rotate || mode == Flip) {
            side = std::max(0, current) + (mode == Rotate ? 1 : 2);
        } else if (n > 0 && At(boundary.meshIndex) < stripMeshes.size() && stripMeshes[At(boundary.meshIndex)].mesh != nullptr) {
            const StripMesh& stripMesh = stripMeshes[At(boundary.meshIndex)];
            const PolygonMesh& mesh = *stripMesh.mesh;
            const bool textureMode = mode >= UVFlowDown;
            const std::vector<int32_t> firstTexture = FirstTextureVertices(mesh);
            const Vector3 target = textureMode ? textureTargets[mode - UVFlowDown] : worldTargets[mode - FlowDown];
            side = 0;
            if (textureMode && !mesh.HasTextureFaces()) {
                // -1 hands the choice back to BuildStrips, which takes the shorter side.
                side = -1;
            } else {
                // Only sides pointing at least partly towards the target can win; if none does,
                // side 0 stays.
                float best = 0.0f;
                for (int32_t i = 0; i < n; ++i) {
                    const std::vector<int32_t>& from = boundary.sides[At(i)];
                    const std::vector<int32_t>& to = boundary.sides[At((i + 2) % n)];
                    if (from.empty() || to.empty())
                        continue;
                    Vector3 direction;
                    if (textureMode) {
                        const int32_t a = firstTexture[At(from[0])], b = firstTexture[At(to[0])];
                        if (a < 0 || b < 0)
                            continue;
                        direction = mesh.GetTextureCoordinates()[b] - mesh.GetTextureCoordinates()[a];
                        direction[2] = 0.0f;
                    } else {
                        direction = RotationOf(stripMesh.meshToWorld) *
                                    (mesh.GetVertex(At(to[0])) - mesh.GetVertex(At(from[0])));
                    }
                    const float dot = Geometry::Dot(Geometry::Normalized(direction), target);
                    if (dot > best) {
                        best = dot;
                        side = i;
                    }
                }
            }
        }
        rootBoundaryIndices[k] = side;
        rootBoundaryIndicesChanged = true;
    }
    // DropStrips rather than ClearStrips: remembered directions would make BuildStrips return to
    // the old root side and discard the choice just made. Those left from before are cleared for
    // the same reason.
    DropStrips();
    previousDirections_.clear();
}

}  // namespace Tavrin::Plugins::Kavrilon

/*
 * Checks a sphere tree over triangles, and the closest-point and bounding-sphere routines, against
 * slower or hand-worked answers. The generators build meshes from fixed seeds or as grids, Create
 * turns a mesh into a flat array of nodes, and the tests inspect that array or send query points
 * through GetClosestPoint. Node k of the array has its children at 2k + 1 and 2k + 2. Query
 * results are held to two references: the distance to each triangle in turn, compared within the
 * search's tolerance, and a recursive walk of the same nodes, which must match to the last bit.
 */
#include "geometry/native/boundingspheretree.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/native/pointtriangledistance.h"
#include "nativetools/parallel.h"


namespace {

using Tavrin::Geometry::BoundingSphereTree;
using Tavrin::Geometry::TriangleMeshData;
using Tavrin::Geometry::Vector3;

// Triangles that share no vertices: triangle t owns vertices 3t to 3t + 2. On each axis a centre
// lies within spread of the origin and a corner within size of its centre, so the ratio of the two
// sets how much the triangles crowd each other.
TriangleMeshData RandomSoup(size_t triangles, uint32_t seed, float spread, float size)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> position(-spread, spread), offset(-size, size);
    TriangleMeshData mesh;
    for (size_t t = 0; t < triangles; ++t) {
        const Vector3 centre(position(random), position(random), position(random));
        for (int k = 0; k < 3; ++k)
            mesh.vertices.push_back(centre + Vector3(offset(random), offset(random), offset(random)));
        const int64_t base = static_cast<int64_t>(3 * t);
        mesh.triangles.push_back({{base, base + 1, base + 2}});
    }
    return mesh;
}

// Obtuse triangles (the third corner near the middle of the long edge, a little off it) and, with
// the smallest offsets, slivers.
TriangleMeshData ObtuseSoup(size_t triangles, uint32_t seed, float spread, float size)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> position(-spread, spread), unit(-1.0f, 1.0f), along(0.2f, 0.8f);
    std::uniform_real_distribution<float> offExponent(-4.0f, -0.5f);
    TriangleMeshData mesh;
    for (size_t t = 0; t < triangles; ++t) {
        const Vector3 centre(position(random), position(random), position(random));
        // Half of the long edge, scaled to length size, so that edge measures 2 * size.
        const Vector3 half = Tavrin::Geometry::Normalized(Vector3(unit(random), unit(random), unit(random))) * size;
        // The cross product is perpendicular to the long edge, so moving the third corner along it
        // changes only the height of the triangle.
        const Vector3 side =
            Tavrin::Geometry::Normalized(Tavrin::Geometry::Cross(half, Vector3(unit(random), unit(random), unit(random))));
        const Vector3 a = centre - half, b = centre + half;
        // The corner sits 20% to 80% along the edge and between 0.0001 and about 0.316 times size
        // off it. The angle there stays obtuse even at the extremes: at 20% with the largest
        // offset, the dot product of the two short edges is (-0.64 + 0.1) * size squared, still
        // negative.
        const Vector3 c = a + (b - a) * along(random) + side * (size * std::pow(10.0f, offExponent(random)));
        // Read before the insertion, so that it is the index of this triangle's first corner.
        const int64_t base = static_cast<int64_t>(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(), {a, b, c});
        // Every corner order, since the leaf routine reads the corners in order.
        switch (t % 3) {
        case 0: mesh.triangles.push_back({{base, base + 1, base + 2}}); break;
        case 1: mesh.triangles.push_back({{base + 2, base, base + 1}}); break;
        default: mesh.triangles.push_back({{base + 1, base + 2, base}}); break;
        }
    }
    return mesh;
}

// The triangle's indices are used unchecked, so they must lie within the mesh's vertices.
float ExactDistance(const TriangleMeshData& mesh, const TriangleMeshData::Triangle& t, const Vector3& p)
{
    return std::sqrt(Tavrin::Geometry::GetSquaredDistanceToTriangle(p, mesh.vertices[static_cast<size_t>(t.v[0])],
                                                                    mesh.vertices[static_cast<size_t>(t.v[1])],
                                                                    mesh.vertices[static_cast<size_t>(t.v[2])]));
}

// Every triangle by the exact point-triangle distance, independent of the leaf routine.
float BruteForceDistance(const TriangleMeshData& mesh, const Vector3& p)
{
    // A mesh without triangles leaves this at infinity.
    float best = std::numeric_limits<float>::infinity();
    for (const auto& t : mesh.triangles)
        best = std::min(best, ExactDistance(mesh, t, p));
    return best;
}

// The array is sized for a full binary tree of the depth needed: 1 triangle takes 1 node, 3 take
// 7, and 5 take 15, since 5 splits into 2 and 3, 3 into 1 and 2, and that 2 once more, which puts
// leaves at depth 3.
TEST(BoundingSphereTree, ShapeOfTheImplicitTree)
{
    const TriangleMeshData one = RandomSoup(1, 1, 1.0f, 1.0f);
    auto tree = BoundingSphereTree::Create(one);
    ASSERT_EQ(tree->GetNodes().size(), 1u);
    EXPECT_EQ(tree->GetNodes()[0].triangleIndex, 0);

    const TriangleMeshData three = RandomSoup(3, 2, 1.0f, 1.0f);
    tree = BoundingSphereTree::Create(three);
    const auto& nodes = tree->GetNodes();
    ASSERT_EQ(nodes.size(), 7u);
    // An index of -1 means that the node holds no triangle itself; both inner nodes and unused
    // entries carry it.
    EXPECT_EQ(nodes[0].triangleIndex, -1);
    // Three triangles split into one and two, so node 1 is already a leaf while node 2 has the
    // leaves 5 and 6 below it.
    EXPECT_GE(nodes[1].triangleIndex, 0);
    EXPECT_EQ(nodes[2].triangleIndex, -1);
    // Entries 3 and 4 would be the children of leaf 1. They stay in the array because the position
    // of a node follows from its index alone.
    for (int spare : {3, 4}) {
        EXPECT_EQ(nodes[static_cast<size_t>(spare)].triangleIndex, -1);
        EXPECT_EQ(nodes[static_cast<size_t>(spare)].radius, 0.0f);
    }
    EXPECT_GE(nodes[5].triangleIndex, 0);
    EXPECT_GE(nodes[6].triangleIndex, 0);
    // The root splits by the x of the first corner: the smallest key goes to the first child.
    const auto key = [&](int64_t t) { return three.vertices[static_cast<size_t>(three.triangles[static_cast<size_t>(t)].v[0])].x(); };
    EXPECT_LE(key(nodes[1].triangleIndex), key(nodes[5].triangleIndex));
    EXPECT_LE(key(nodes[1].triangleIndex), key(nodes[6].triangleIndex));

    EXPECT_EQ(BoundingSphereTree::Create(RandomSoup(5, 3, 1.0f, 1.0f))->GetNodes().size(), 15u);
}

// Starts at each leaf and climbs to the root, testing the leaf's three corners against every
// sphere on the way. A corner outside an ancestor's sphere could make a search skip the triangle
// wrongly.
TEST(BoundingSphereTree, EveryNodeEnclosesTheVerticesBelowIt)
{
    const TriangleMeshData mesh = RandomSoup(300, 4, 10.0f, 1.0f);
    const auto tree = BoundingSphereTree::Create(mesh);
    const auto& nodes = tree->GetNodes();
    size_t leaves = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].triangleIndex < 0)
            continue;
        ++leaves;
        const auto& t = mesh.triangles[static_cast<size_t>(nodes[i].triangleIndex)];
        // The parent of node i is (i - 1) / 2. The loop has to leave at node 0 by the break below,
        // because the index is unsigned and 0 - 1 would wrap to a huge value.
        for (size_t node = i;; node = (node - 1) / 2) {
            // The spheres are rounded floats, so the comparison below grants the radius 0.01% of
            // slack.
            const Vector3 centre(nodes[node].centre[0], nodes[node].centre[1], nodes[node].centre[2]);
            for (int64_t v : t.v)
                EXPECT_LE((mesh.vertices[static_cast<size_t>(v)] - centre).Length(), nodes[node].radius * 1.0001f);
            if (node == 0)
                break;
        }
    }
    // Without this count a tree that lacks some of its leaves would pass, as the loop tests only
    // the leaves it finds.
    EXPECT_EQ(leaves, mesh.triangles.size());
}

// Sets the global parallel flag for one scope. The destructor puts the former value back however
// the scope is left, so later tests don't inherit the setting.
struct ParallelSwitch {
    explicit ParallelSwitch(bool on) : previous(Tavrin::ParallelForEnabled) { Tavrin::ParallelForEnabled = on; }
    ~ParallelSwitch() { Tavrin::ParallelForEnabled = previous; }
    bool previous;
};

// A flat grid of n x n squares, two triangles each: every z is the same, so splits on z meet ties.
TriangleMeshData FlatGrid(int64_t n)
{
    TriangleMeshData mesh;
    for (int64_t j = 0; j <= n; ++j)
        for (int64_t i = 0; i <= n; ++i)
            mesh.vertices.emplace_back(static_cast<float>(i), static_cast<float>(j), 0.0f);
    for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) {
            // Rows hold n + 1 vertices. With n = 110, the square at i = 1, j = 2 has a = 2 * 111 +
            // 1 = 223, b = 224, c = 334 and d = 335.
            const int64_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            // Both triangles of a square start with corner a, so their split keys are equal on x
            // and y as well as on z.
            mesh.triangles.push_back({{a, b, d}});
            mesh.triangles.push_back({{a, d, c}});
        }
    return mesh;
}

// Small meshes and large ones (whose top levels are split in parallel) alike: each inner node at
// depth d splits its triangles into halves (the first the smaller) by the first corner's coordinate
// on axis d mod 3, and each sphere is the one of the box of the triangles below it.
TEST(BoundingSphereTree, EveryNodeSplitsItsTrianglesAtTheMedianOfItsAxis)
{
    struct Case {
        const char* name;
        TriangleMeshData mesh;
    };
    const Case cases[] = {{"soup of 300", RandomSoup(300, 5, 10.0f, 1.0f)},
                          {"soup of 20000", RandomSoup(20000, 6, 100.0f, 1.0f)},
                          {"flat grid of 24200", FlatGrid(110)}};
    for (const Case& c : cases)
        for (const bool parallel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (parallel ? ", parallel" : ", serial"));
            // Lives for one pass of the loop, so it covers the Create call below and is undone
            // before the next pass.
            const ParallelSwitch useParallel(parallel);
            const auto tree = BoundingSphereTree::Create(c.mesh);
            const auto& nodes = tree->GetNodes();
            const auto corner = [&](int64_t t) {
                return c.mesh.vertices[static_cast<size_t>(c.mesh.triangles[static_cast<size_t>(t)].v[0])];
            };
            // The triangles below every node, children before parents.
            std::vector<std::vector<int64_t>> below(nodes.size());
            // Failures are counted and tested once at the end, which keeps a broken tree from
            // printing a message for each of its thousands of nodes.
            size_t failures = 0;
            // Children have higher indices than their parent, so going backwards means that both
            // lists are complete when the parent joins them. The test comes before the decrement,
            // which lets the unsigned index reach 0 and stop.
            for (size_t k = nodes.size(); k-- > 0;) {
                if (nodes[k].triangleIndex >= 0) {
                    below[k] = {nodes[k].triangleIndex};
                } else if (2 * k + 2 < nodes.size()) {
                    const std::vector<int64_t>&first = below[2 * k + 1], &second = below[2 * k + 2];
                    // Unused entries below a leaf have nothing under them and no split or sphere
                    // to check.
                    if (first.empty() && second.empty())
                        continue;
                    // Depth is the number of steps up to the root: node 5 goes to 2 and then to 0,
                    // so its depth is 2 and its axis is z.
                    int depth = 0;
                    for (size_t up = k; up > 0; up = (up - 1) / 2)
                        ++depth;
                    const int axis = depth % 3;
                    // The infinities are neutral starts: the first coordinate on either side
                    // replaces them.
                    float firstMost = -std::numeric_limits<float>::infinity();
                    float secondLeast = std::numeric_limits<float>::infinity();
                    for (int64_t t : first)
                        firstMost = std::max(firstMost, corner(t)[axis]);
                    for (int64_t t : second)
                        secondLeast = std::min(secondLeast, corner(t)[axis]);
                    const size_t count = first.size() + second.size();
                    // The halves are rounded down for the first child, so 3 triangles give 1 and
                    // 2. Equal keys may fall on both sides of the cut, which is why the comparison
                    // admits equality; on the flat grid every split on z depends on that.
                    if (!(firstMost <= secondLeast) || first.size() != count / 2)
                        ++failures;
                    below[k] = first;
                    below[k].insert(below[k].end(), second.begin(), second.end());
                }
                if (below[k].empty())
                    continue;
                // The box starts at a real corner of the first triangle below the node, so no
                // artificial start value can leak into it.
                Vector3 boxMin = c.mesh.vertices[static_cast<size_t>(c.mesh.triangles[static_cast<size_t>(below[k][0])].v[0])];
                Vector3 boxMax = boxMin;
                for (int64_t t : below[k])
                    for (int64_t v : c.mesh.triangles[static_cast<size_t>(t)].v)
                        for (int a = 0; a < 3; ++a) {
                            boxMin[a] = std::min(boxMin[a], c.mesh.vertices[static_cast<size_t>(v)][a]);
                            boxMax[a] = std::max(boxMax[a], c.mesh.vertices[static_cast<size_t>(v)][a]);
                        }
                // Leaves are held to the same rule as inner nodes: their sphere is that of the
                // triangle's box, not the tighter one from GetTriangleBoundingSphere.
                const auto sphere = Tavrin::Geometry::GetBoundingSphere(boxMin, boxMax);
                // The centre is compared byte by byte, which even tells 0.0 from -0.0, and the
                // radius without tolerance. Serial and parallel builds therefore have to agree
                // exactly with the same reference.
                if (std::memcmp(&sphere.centre, nodes[k].centre, sizeof(nodes[k].centre)) != 0 ||
                    sphere.radius != nodes[k].radius)
                    ++failures;
            }
            EXPECT_EQ(failures, 0u);
            // Every triangle has to arrive at the root through the lists.
            EXPECT_EQ(below[0].size(), c.mesh.triangles.size());
        }
}

// The search may keep a triangle that is slightly farther than the nearest one, so the distance
// has a tight lower bound and a looser upper one. The single-triangle cases leave the tree nothing
// to choose and so test the leaf routine alone.
TEST(BoundingSphereTree, AgreesWithBruteForceWithinTheAcceptanceMargin)
{
    struct Case {
        size_t triangles;
        float spread, size;
        bool obtuse;
    };
    for (const Case& c : {Case{1, 1.0f, 1.0f, false}, Case{7, 2.0f, 1.0f, false}, Case{500, 10.0f, 0.5f, false},
                          Case{2000, 50.0f, 0.05f, false}, Case{1, 1.0f, 1.0f, true}, Case{40, 1.0f, 1.0f, true},
                          Case{800, 4.0f, 0.5f, true}}) {
        SCOPED_TRACE(std::to_string(c.triangles) + (c.obtuse ? " obtuse" : " random"));
        const uint32_t seed = static_cast<uint32_t>(c.triangles);
        const TriangleMeshData mesh = c.obtuse ? ObtuseSoup(c.triangles, seed, c.spread, c.size)
                                               : RandomSoup(c.triangles, seed, c.spread, c.size);
        const auto tree = BoundingSphereTree::Create(mesh);
        std::mt19937 random(9);
        // Queries reach 1.5 times as far as the triangle centres, so some start well outside the
        // mesh.
        std::uniform_real_distribution<float> position(-1.5f * c.spread, 1.5f * c.spread);
        for (int q = 0; q < 400; ++q) {
            const Vector3 p(position(random), position(random), position(random));
            Vector3 closest(0.0f);
            int64_t triangle = -1;
            const float d = tree->GetClosestPoint(p, closest, triangle);
            const float exact = BruteForceDistance(mesh, p);
            // Fatal, because the index is used to look up a triangle further down.
            ASSERT_GE(triangle, 0);
            // No triangle is nearer than the brute-force result, so only rounding can bring the
            // answer below it.
            EXPECT_GE(d, exact * 0.9999f - 1e-5f);
            // The answer may exceed the exact distance by about 1% or by 0.001, whichever is more.
            // An exact 2 allows about 2.02, while an exact 0.05 allows 0.051, since 1% of it would
            // be only 0.0005. The remaining terms cover rounding.
            EXPECT_LE(d, std::max(exact / 0.990099f, exact + 0.001f) * 1.0001f + 1e-5f);
            // Ties the returned point to the returned distance; the check after it ties the
            // triangle to the same distance.
            EXPECT_NEAR((closest - p).Length(), d, 1e-4f * (1.0f + d));
            // The point given is the nearest point of the triangle given.
            EXPECT_NEAR(ExactDistance(mesh, mesh.triangles[static_cast<size_t>(triangle)], p), d, 1e-4f * (1.0f + d));
        }
        if (c.triangles == 1) {
            Vector3 closest(0.0f);
            int64_t triangle = -1;
            tree->GetClosestPoint(Vector3(0.0f, 0.0f, 0.0f), closest, triangle);
            EXPECT_EQ(triangle, 0);
        }
    }
}

TEST(BoundingSphereTree, AFirstCandidateIsReplacedOnlyByAClearlyNearerOne)
{
    // The small triangle at distance 1 has the nearer centre and is visited first; the large one at
    // 0.995 is nearer by less than the margin.
    TriangleMeshData mesh;
    mesh.vertices = {{-0.01f, -0.01f, 1.0f}, {0.01f, -0.01f, 1.0f}, {0.0f, 0.01f, 1.0f},
                     {-1.0f, -1.0f, -0.995f}, {20.0f, -1.0f, -0.995f}, {-1.0f, 20.0f, -0.995f}};
    mesh.triangles = {{{0, 1, 2}}, {{3, 4, 5}}};
    const auto tree = BoundingSphereTree::Create(mesh);
    Vector3 closest(0.0f);
    int64_t triangle = -1;
    // By the rule written out in FullWalkOfTheTree, taking the triangle at 1 shrinks the radius to
    // min(0.990099, 0.999) = 0.990099. The other one, at 0.995, is not below that and is passed
    // over.
    EXPECT_FLOAT_EQ(tree->GetClosestPoint(Vector3(0.0f, 0.0f, 0.0f), closest, triangle), 1.0f);
    EXPECT_EQ(triangle, 0);

    // On a triangle the distance is 0 and nothing replaces it, not even a triangle touching the point.
    mesh.vertices[3] = {-1.0f, -1.0f, 1.0f};
    mesh.vertices[4] = {20.0f, -1.0f, 1.0f};
    mesh.vertices[5] = {-1.0f, 20.0f, 1.0f};
    // Built anew because the spheres of the first tree belong to the corners before the move.
    const auto touching = BoundingSphereTree::Create(mesh);
    // At distance 0 the radius becomes 0 too, and no squared distance is less than 0, so the first
    // triangle stays.
    EXPECT_EQ(touching->GetClosestPoint(Vector3(0.0f, 0.0f, 1.0f), closest, triangle), 0.0f);
    EXPECT_EQ(triangle, 0);
}

// The search walked to its end: nearer centres first, a node skipped when its sphere lies beyond the
// search radius, a triangle taken when it is nearer than the radius.
struct FullWalkOfTheTree {
    // Mesh and nodes are held by reference and must outlive the walk. The remaining members carry
    // the state of one query, so each query needs a fresh object.
    const TriangleMeshData& mesh;
    const std::vector<BoundingSphereTree::Node>& nodes;
    Vector3 point;
    // Infinite until a triangle is taken, then never larger than the distance to that triangle.
    float radius = std::numeric_limits<float>::infinity();
    int64_t triangle = -1;
    Vector3 closest{0.0f};

    // Returns the squared distance, which is enough for ordering children and for the skip test.
    float CentreDistance(size_t i) const
    {
        const Vector3 d(point.x() - nodes[i].centre[0], point.y() - nodes[i].centre[1], point.z() - nodes[i].centre[2]);
        return d.LengthSquared();
    }
    // Takes the squared centre distance from the caller, which has already computed it to order
    // the children.
    void Visit(size_t i, float centreDistance)
    {
        // The sphere's nearest point is its centre distance less its radius away, so the node can
        // be skipped once the centre is farther than both radii together. Squaring the sum avoids
        // a root, and an infinite radius skips nothing.
        const float reach = radius + nodes[i].radius;
        if (centreDistance > reach * reach)
            return;
        if (nodes[i].triangleIndex < 0) {
            // Only inner nodes get here with a negative index: unused entries hang below leaves,
            // and the walk never descends from a leaf.
            const float a = CentreDistance(2 * i + 1), b = CentreDistance(2 * i + 2);
            // On equal distances the first child goes first. The order affects the result, because
            // a triangle taken early can shut out one that is as near or only slightly nearer.
            if (a <= b) {
                Visit(2 * i + 1, a);
                // The distance is the old one, but the radius may have shrunk during the visit to
                // the first child, so this call can return at once.
                Visit(2 * i + 2, b);
            } else {
                Visit(2 * i + 2, b);
                Visit(2 * i + 1, a);
            }
            return;
        }
        const auto& t = mesh.triangles[static_cast<size_t>(nodes[i].triangleIndex)];
        const Vector3 q = Tavrin::Geometry::GetClosestPointOnTriangle(mesh.vertices[static_cast<size_t>(t.v[0])],
                                                                      mesh.vertices[static_cast<size_t>(t.v[1])],
                                                                      mesh.vertices[static_cast<size_t>(t.v[2])], point);
        const float d2 = (point - q).LengthSquared();
        // Strictly less, so a triangle exactly at the radius doesn't replace the one already held.
        if (d2 < radius * radius) {
            const float d = Tavrin::Geometry::Detail::SquareRoot(d2);
            // The new radius is the smaller of two reductions: a distance of 2 gives min(1.980198,
            // 1.999) = 1.980198, and 0.05 gives min(0.049505, 0.049) = 0.049. At distances up to
            // 0.001 it is clamped to 0, after which nothing more can be taken. Without the clamp a
            // negative radius would have a positive square and could let triangles in again.
            radius = std::min(d * 0.990099f, std::max(d - 0.001f, 0.0f));
            triangle = nodes[i].triangleIndex;
            closest = q;
        }
    }
};

TEST(BoundingSphereTree, StoppingOnceNothingCanBeTakenKeepsTheFullWalksAnswer)
{
    // A flat grid of 16 x 16 squares: points on shared corners and edges tie between faces, points
    // just above the surface end the walk early, points farther away do not.
    TriangleMeshData grid;
    // 17 x 17 vertices spaced 0.25 apart, covering 0 to 4 on both axes.
    for (int j = 0; j <= 16; ++j)
        for (int i = 0; i <= 16; ++i)
            grid.vertices.emplace_back(static_cast<float>(i) * 0.25f, static_cast<float>(j) * 0.25f, 0.0f);
    for (int64_t j = 0; j < 16; ++j)
        for (int64_t i = 0; i < 16; ++i) {
            const int64_t a = j * 17 + i, b = a + 1, c = a + 17, d = c + 1;
            grid.triangles.push_back({{a, b, d}});
            grid.triangles.push_back({{a, d, c}});
        }
    std::vector<Vector3> points;
    // The heights lie on both sides of 0.001, up to which the first hit directly below brings the
    // radius to 0. As i grows by 2, x is a multiple of 0.25, so every one of these points lies
    // over a grid line, where faces tie.
    for (const float height : {0.0f, 1e-4f, 0.0009f, 0.001f, 0.00101f, 0.002f, 0.05f, -0.3f, 2.0f})
        for (int j = 0; j <= 32; j += 3)
            for (int i = 0; i <= 32; i += 2)
                points.emplace_back(static_cast<float>(i) * 0.125f, static_cast<float>(j) * 0.125f, height);
    std::mt19937 random(4);
    // The range across runs 0.5 past the grid on each side, so some points are nearest to its
    // border.
    std::uniform_real_distribution<float> across(-0.5f, 4.5f), height(-0.01f, 0.01f);
    // Even turns stay within 0.01 of the surface, odd ones within 0.1.
    for (int q = 0; q < 500; ++q)
        points.emplace_back(across(random), across(random), q % 2 == 0 ? height(random) : 10.0f * height(random));
    const TriangleMeshData soup = RandomSoup(300, 5, 3.0f, 0.4f);
    // The cast gives both list elements the same type; soup is const and grid is not, and the loop
    // could not deduce one type from the two pointers.
    for (const TriangleMeshData* mesh : {static_cast<const TriangleMeshData*>(&grid), &soup}) {
        const auto tree = BoundingSphereTree::Create(*mesh);
        for (const Vector3& p : points) {
            FullWalkOfTheTree full{*mesh, tree->GetNodes(), p};
            // The walk begins at the root, with its centre distance supplied as for any other
            // node.
            full.Visit(0, full.CentreDistance(0));
            Vector3 closest(0.0f);
            int64_t triangle = -1;
            tree->GetClosestPoint(p, closest, triangle);
            // The start values, -1 and the origin, match those of the walk. Triangle and point are
            // then compared exactly, since stopping early may save work but must not change the
            // choice among ties.
            ASSERT_EQ(triangle, full.triangle) << p.x() << " " << p.y() << " " << p.z();
            ASSERT_EQ(std::memcmp(&closest, &full.closest, sizeof(Vector3)), 0) << p.x() << " " << p.y() << " " << p.z();
        }
    }
}

TEST(BoundingSphereTree, DegenerateTrianglesAreNeverReported)
{
    TriangleMeshData mesh;
    // The first three triangles have no area: corners on one line, one corner three times, and one
    // corner twice.
    mesh.vertices = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {5.0f, 5.0f, 5.0f},
                     {9.0f, 0.0f, 0.0f}, {9.0f, 1.0f, 0.0f}, {9.0f, 0.0f, 1.0f}};
    mesh.triangles = {{{0, 1, 2}}, {{3, 3, 3}}, {{0, 0, 1}}};
    auto tree = BoundingSphereTree::Create(mesh);
    // Values that no query here would produce, so the checks below show that a search without a
    // result leaves both outputs untouched.
    Vector3 closest(7.0f, 7.0f, 7.0f);
    int64_t triangle = 42;
    // The query point lies on the line segments that two of the triangles collapse to, yet the
    // result is infinity and not 0.
    EXPECT_TRUE(std::isinf(tree->GetClosestPoint(Vector3(0.5f, 0.0f, 0.0f), closest, triangle)));
    EXPECT_EQ(triangle, 42);
    EXPECT_EQ(closest, Vector3(7.0f, 7.0f, 7.0f));

    mesh.triangles.push_back({{4, 5, 6}});
    tree = BoundingSphereTree::Create(mesh);
    // The nearest point is the corner (9, 0, 0), 8.5 away. The index reported is 3, the triangle's
    // place in the mesh with the degenerate ones counted.
    EXPECT_NEAR(tree->GetClosestPoint(Vector3(0.5f, 0.0f, 0.0f), closest, triangle), 8.5f, 1e-5f);
    EXPECT_EQ(triangle, 3);
}

TEST(BoundingSphereTree, ClosestPointOnTriangleIsExactBeyondObtuseCorners)
{
    // The angle at V0 is 135 degrees, so there are points outside both of its edges whose nearest
    // point is still inside one of them.
    const Vector3 v0(0.0f, 0.0f, 0.0f), v1(1.0f, 0.0f, 0.0f), v2(-1.0f, 1.0f, 0.0f);
    using Tavrin::Geometry::GetClosestPointOnTriangle;
    // Beyond the obtuse corner V0, outside V0V1 and V2V0 but nearest to the inside of V2V0: the
    // first failing edge (V0V1) would give V0, 1.005 away instead of 0.778.
    const Vector3 q = GetClosestPointOnTriangle(v0, v1, v2, Vector3(-1.0f, -0.1f, 0.0f));
    // The foot on V0V2 is at ((-1)(-1) + (-0.1)(1)) / 2 = 0.45 of the edge (-1, 1), which gives
    // (-0.45, 0.45).
    EXPECT_NEAR(q.x(), -0.45f, 1e-6f);
    EXPECT_NEAR(q.y(), 0.45f, 1e-6f);
    // Inside: the plane projection.
    EXPECT_EQ(GetClosestPointOnTriangle(v0, v1, v2, Vector3(0.0f, 0.25f, 3.0f)), Vector3(0.0f, 0.25f, 0.0f));
    // Outside edge V0V1 only: the foot on that edge.
    EXPECT_EQ(GetClosestPointOnTriangle(v0, v1, v2, Vector3(0.5f, -1.0f, 0.0f)), Vector3(0.5f, 0.0f, 0.0f));
    // Beyond the obtuse corner V0, nearest to V0 itself.
    EXPECT_EQ(GetClosestPointOnTriangle(v0, v1, v2, Vector3(-0.5f, -1.0f, 0.0f)), v0);
    // Beyond V1 on the edge line: the end of the segment.
    EXPECT_EQ(GetClosestPointOnTriangle(v0, v1, v2, Vector3(3.0f, -0.5f, 0.0f)), v1);
}

TEST(BoundingSphere, TriangleSpheres)
{
    using Tavrin::Geometry::GetTriangleBoundingSphere;
    // Right triangle: centred on the hypotenuse.
    auto s = GetTriangleBoundingSphere({0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f});
    // The hypotenuse runs from (2, 0) to (0, 2), so its midpoint is (1, 1) and half its length is
    // the square root of 2.
    EXPECT_EQ(s.centre, Vector3(1.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(s.radius, std::sqrt(2.0f));
    // Obtuse: the longest edge is the diameter.
    s = GetTriangleBoundingSphere({0.0f, 0.0f, 0.0f}, {0.5f, 0.2f, 0.0f}, {1.0f, 0.0f, 0.0f});
    // The middle corner lies only 0.2 from this centre, well within the radius of 0.5, so it has
    // no say in the sphere.
    EXPECT_EQ(s.centre, Vector3(0.5f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(s.radius, 0.5f);
    // Acute: the circumsphere, equidistant from the corners.
    const Vector3 a(0.0f, 0.0f, 1.0f), b(2.0f, 0.1f, 1.0f), c(0.9f, 1.7f, 1.0f);
    s = GetTriangleBoundingSphere(a, b, c);
    for (const Vector3& p : {a, b, c})
        EXPECT_NEAR((p - s.centre).Length(), s.radius, 1e-5f);
    // The corners all have z = 1, and the circumcentre must stay in their plane.
    EXPECT_NEAR(s.centre.z(), 1.0f, 1e-6f);

    const auto box = Tavrin::Geometry::GetBoundingSphere({-1.0f, -2.0f, -2.0f}, {1.0f, 2.0f, 2.0f});
    EXPECT_EQ(box.centre, Vector3(0.0f, 0.0f, 0.0f));
    // The radius is half the diagonal: the half extents 1, 2 and 2 give the root of 9.
    EXPECT_FLOAT_EQ(box.radius, 3.0f);
}

}  // namespace

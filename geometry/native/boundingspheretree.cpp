/*
 * Builds a binary tree of bounding spheres over a triangle mesh and answers approximate
 * nearest-point queries by walking it with pruning. Create sizes a heap-ordered node array, and
 * Builder then halves one shared index array again and again, cycling through the axes, until each
 * range holds one triangle. Boxes are merged on the way back up and turned into spheres.
 * GetClosestPoint gives each call its own Query, which only reads the nodes and the mesh, so the
 * mesh must stay as it was during the build.
 */
#include "geometry/native/boundingspheretree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "nativetools/parallel.h"

namespace Tavrin {
namespace Geometry {

// The box from (0,0,0) to (2,4,4) gives centre (1,2,2) and radius 3; a box of a single point gives
// radius 0.
Sphere GetBoundingSphere(const Vector3& boxMin, const Vector3& boxMax)
{
    Sphere sphere;
    sphere.centre = (boxMin + boxMax) / 2.0f;
    sphere.radius = (sphere.centre - boxMin).Length();
    return sphere;
}

// t, u and v are the squared edges opposite b, a and c. Each swap exchanges two corners along with
// their opposite edges, so the pairing holds and v ends up the longest, opposite c.
Sphere GetTriangleBoundingSphere(const Vector3& a0, const Vector3& b0, const Vector3& c0)
{
    Vector3 a = a0, b = b0, c = c0;
    float t = (c - a).LengthSquared();
    float u = (b - c).LengthSquared();
    float v = (a - b).LengthSquared();
    if (t > u) {
        std::swap(a, b);
        std::swap(t, u);
    }
    if (u > v) {
        std::swap(a, c);
        std::swap(u, v);
    }
    Sphere sphere;
    // By Pythagoras the angle at c is at least 90 degrees when v >= u + t: edges 3, 4 and 5 give
    // 25 >= 25 and radius 2.5. Collinear corners also end here, which keeps the zero cross product
    // out of the division below.
    if (v + 0.00001f >= u + t) {
        sphere.centre = (a + b) / 2.0f;
        sphere.radius = Detail::SquareRoot(v) / 2.0f;
        return sphere;
    }
    const Vector3 ea = c - b;
    const Vector3 eb = a - b;
    const Vector3 axb = Cross(ea, eb);
    sphere.centre = b + Cross(eb * ea.LengthSquared() - ea * eb.LengthSquared(), axb) / (2.0f * axb.LengthSquared());
    // The law of cosines gives the angle at c, and the sine rule gives the radius as |ab| / (2
    // sin). With all edges 2 the cosine is 0.5, the sine about 0.866 and the radius about 1.155.
    const float cosGamma = (u + t - v) / (2.0f * Detail::SquareRoot(u * t));
    const float sinGamma = Detail::SquareRoot(1.0f - cosGamma * cosGamma);
    sphere.radius = Detail::SquareRoot(v) / (2.0f * sinGamma);
    return sphere;
}

namespace {

Vector3 ClosestPointOnSegment(const Vector3& a, const Vector3& b, const Vector3& p)
{
    const Vector3 e = b - a;
    const float lengthSquared = e.LengthSquared();
    // s is the negated line parameter, hence the minus in foot. For a = (0,0,0), b = (4,0,0) and p
    // = (1,2,0), s is -0.25 and foot is (1,0,0).
    const float s = Dot(e, a - p) / lengthSquared;
    const Vector3 foot = a - e * s;
    const Vector3 middle = a + e / 2.0f;
    // The foot lies on the segment when it is within half a length of the middle. For a segment of
    // zero length s is NaN, the test fails and an end point is returned.
    if ((middle - foot).LengthSquared() <= 0.25f * lengthSquared)
        return foot;
    return (a - p).LengthSquared() <= (b - p).LengthSquared() ? a : b;
}

// Levels split in parallel before the subtrees below them are built at once, for meshes of at
// least kParallelTriangles triangles (every range below those levels still holds many).
constexpr int kParallelLevels = 6;
// 16384 triangles leave 256 in each of the 64 ranges below six levels. BuildInParallel depends on
// such a margin, since its level loop has no case for a range of one triangle.
constexpr size_t kParallelTriangles = size_t(1) << 14;

// Each node owns a range [first, last) of order. Sibling ranges do not overlap and each node is
// written by one task, so the parallel parts need no locks.
struct Builder {
    const TriangleMeshData& mesh;
    std::vector<BoundingSphereTree::Node>& nodes;
    std::vector<int64_t> order;

    // Only the first corner counts, so rotating a triangle's corners can move it to another leaf.
    float Key(int64_t triangle, int axis) const
    {
        return mesh.vertices[static_cast<size_t>(mesh.triangles[static_cast<size_t>(triangle)].v[0])][axis];
    }

    // The split of one node's triangles: its first half by the axis' key before the second.
    size_t Split(size_t first, size_t last, int axis)
    {
        // The first half gets the smaller part: 5 triangles split into 2 and 3. With at least two
        // triangles neither half is empty. nth_element orders nothing within the halves, and equal
        // keys may land on either side.
        const size_t mid = first + (last - first) / 2;
        std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(mid),
                         order.begin() + static_cast<std::ptrdiff_t>(last),
                         [&](int64_t x, int64_t y) { return Key(x, axis) < Key(y, axis); });
        return mid;
    }

    void SetSphere(size_t node, const Vector3& boxMin, const Vector3& boxMax)
    {
        const Sphere sphere = GetBoundingSphere(boxMin, boxMax);
        for (int i = 0; i < 3; ++i)
            nodes[node].centre[i] = sphere.centre[i];
        nodes[node].radius = sphere.radius;
    }

    // The top levels split level by level, each level's nodes at once, then the subtrees below them
    // at once. A node's split sees the same triangles in the same order as in the recursive build
    // (its parent's split left them so, and no other node touches them), so the tree is the same.
    void BuildInParallel(size_t count)
    {
        struct Range {
            size_t first, last;
        };
        std::vector<Range> level{{0, count}};
        for (int depth = 0; depth < kParallelLevels; ++depth) {
            // Sized before the loop so that each task writes its own slots 2i and 2i+1 and nothing
            // reallocates under the others.
            std::vector<Range> next(level.size() * 2);
            ParallelFor(static_cast<uint32_t>(level.size()), [&](uint32_t begin, uint32_t end) {
                for (uint32_t i = begin; i < end; ++i) {
                    const size_t mid = Split(level[i].first, level[i].last, depth % 3);
                    next[2 * i] = {level[i].first, mid};
                    next[2 * i + 1] = {mid, level[i].last};
                }
            });
            level = std::move(next);
        }
        // In heap order the first node at depth d is 2^d - 1, so the subtrees below six levels
        // start at nodes 63 to 126.
        const size_t firstBelow = (size_t(1) << kParallelLevels) - 1;
        std::vector<Vector3> mins(level.size()), maxs(level.size());
        ParallelFor(static_cast<uint32_t>(level.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                Build(firstBelow + i, level[i].first, level[i].last, kParallelLevels % 3, mins[i], maxs[i]);
        });
        // Back up the top levels, in place: each box the union of its children's, first child first.
        for (int depth = kParallelLevels - 1; depth >= 0; --depth) {
            const size_t firstAt = (size_t(1) << depth) - 1;
            for (size_t i = 0; i < (size_t(1) << depth); ++i) {
                // Going up in i makes the in-place merge work: slot i is overwritten only after
                // its old value was used. Slot 3, for instance, is read for i = 1 before i = 3
                // fills it from slots 6 and 7.
                mins[i] = mins[2 * i];
                maxs[i] = maxs[2 * i];
                Enclose(mins[i], maxs[i], mins[2 * i + 1], maxs[2 * i + 1]);
                SetSphere(firstAt + i, mins[i], maxs[i]);
            }
        }
    }

    static void Enclose(Vector3& boxMin, Vector3& boxMax, const Vector3& otherMin, const Vector3& otherMax)
    {
        for (int i = 0; i < 3; ++i) {
            boxMin[i] = std::min(boxMin[i], otherMin[i]);
            boxMax[i] = std::max(boxMax[i], otherMax[i]);
        }
    }

    // Fills the subtree under node and hands its box back through boxMin and boxMax. The range
    // must hold at least one triangle, because only a range of exactly one ends the recursion.
    void Build(size_t node, size_t first, size_t last, int axis, Vector3& boxMin, Vector3& boxMax)
    {
        if (last - first == 1) {
            const int64_t t = order[first];
            const TriangleMeshData::Triangle& triangle = mesh.triangles[static_cast<size_t>(t)];
            boxMin = boxMax = mesh.vertices[static_cast<size_t>(triangle.v[0])];
            for (int corner = 1; corner < 3; ++corner) {
                const Vector3& p = mesh.vertices[static_cast<size_t>(triangle.v[corner])];
                Enclose(boxMin, boxMax, p, p);
            }
            // Only leaves get an index; inner nodes keep the default -1, by which Query::Run tells
            // them apart.
            nodes[node].triangleIndex = t;
        } else {
            const size_t mid = Split(first, last, axis);
            const int next = (axis + 1) % 3;
            Vector3 secondMin, secondMax;
            Build(2 * node + 1, first, mid, next, boxMin, boxMax);
            Build(2 * node + 2, mid, last, next, secondMin, secondMax);
            Enclose(boxMin, boxMax, secondMin, secondMax);
        }
        // The sphere comes from the merged box and not from the child spheres, so slack in the
        // children's spheres does not add up towards the root.
        SetSphere(node, boxMin, boxMax);
    }
};

float SquaredCentreDistance(const BoundingSphereTree::Node& node, const Vector3& p)
{
    const Vector3 d(p.x() - node.centre[0], p.y() - node.centre[1], p.z() - node.centre[2]);
    return d.LengthSquared();
}

// The state of one query. best is the real distance of the last accepted point, while searchRadius
// is kept a little smaller and does the pruning.
struct Query {
    Query(const TriangleMeshData& mesh, const std::vector<BoundingSphereTree::Node>& nodes, const Vector3& point)
        : mesh(mesh), nodes(nodes.data()), point(point)
    {
    }

    const TriangleMeshData& mesh;
    const BoundingSphereTree::Node* nodes;
    Vector3 point;
    float best = std::numeric_limits<float>::infinity();
    float searchRadius = std::numeric_limits<float>::infinity();
    Vector3 closest;
    int64_t triangle = -1;
    bool accepted = false;

    // Depth first, the nearer centre first; a node waiting on the stack is tested against the radius
    // its earlier siblings' subtrees left, as a recursive walk would.
    void Run()
    {
        struct Waiting {
            size_t node;
            float squaredCentreDistance;
        };
        // One waiting sibling per level of a tree of at most 2^63 nodes, and the node itself.
        Waiting stack[66];
        size_t top = 0;
        stack[top++] = {0, SquaredCentreDistance(nodes[0], point)};
        while (top > 0) {
            const Waiting current = stack[--top];
            const BoundingSphereTree::Node& node = nodes[current.node];
            // Nothing inside the node's sphere is nearer than the centre distance minus its
            // radius, so beyond this reach the subtree cannot hold an acceptable point. The first
            // reach is infinite and prunes nothing.
            const float reach = searchRadius + node.radius;
            if (current.squaredCentreDistance > reach * reach)
                continue;
            if (node.triangleIndex < 0) {
                const size_t a = 2 * current.node + 1, b = 2 * current.node + 2;
                const float ca = SquaredCentreDistance(nodes[a], point);
                const float cb = SquaredCentreDistance(nodes[b], point);
                // The nearer child is pushed last and so popped first; it tends to shrink the
                // radius before the farther one is tested.
                if (ca <= cb) {
                    stack[top++] = {b, cb};
                    stack[top++] = {a, ca};
                } else {
                    stack[top++] = {a, ca};
                    stack[top++] = {b, cb};
                }
                continue;
            }
            const TriangleMeshData::Triangle& t = mesh.triangles[static_cast<size_t>(node.triangleIndex)];
            const Vector3 q = GetClosestPointOnTriangle(mesh.vertices[static_cast<size_t>(t.v[0])],
                                                        mesh.vertices[static_cast<size_t>(t.v[1])],
                                                        mesh.vertices[static_cast<size_t>(t.v[2])], point);
            const float d2 = (point - q).LengthSquared();
            // A NaN distance fails this comparison, so a degenerate triangle is passed over and
            // cannot become the answer.
            if (d2 < searchRadius * searchRadius) {
                const float d = Detail::SquareRoot(d2);
                best = d;
                // The shrunken radius makes later candidates win only by a margin. At d = 2 the
                // factor decides and gives about 1.98; at d = 0.05 the fixed step decides and
                // gives 0.049. At d of 0.001 or less the radius becomes 0 and the walk ends.
                searchRadius = std::min(d * 0.990099f, std::max(d - 0.001f, 0.0f));
                closest = q;
                triangle = node.triangleIndex;
                accepted = true;
                // No later triangle can pass the test above, so the rest of the walk would change nothing.
                if (!(searchRadius * searchRadius > 0.0f))
                    return;
            }
        }
    }
};

}  // namespace

Vector3 GetClosestPointOnTriangle(const Vector3& v0, const Vector3& v1, const Vector3& v2, const Vector3& p)
{
    // n need not be normalised: the side tests use only signs, and the projection divides by its
    // squared length. Since n follows the corner order, either winding works.
    const Vector3 n = Cross(v1 - v0, v2 - v1);
    const bool outside[3] = {Dot(n, Cross(v1 - v0, p - v0)) < 0.0f, Dot(n, Cross(v2 - v1, p - v1)) < 0.0f,
                             Dot(n, Cross(v0 - v2, p - v0)) < 0.0f};
    // A triangle without area has n = 0, so no edge counts as outside and the projection divides
    // zero by zero. Query::Run drops the resulting NaN point.
    if (!outside[0] && !outside[1] && !outside[2])
        return p - n * (Dot(p - v0, n) / n.LengthSquared());
    // Outside the triangle the nearest point is on an edge that p lies outside of; beyond an obtuse
    // corner p is outside two, and the first of them need not hold it.
    const Vector3* corners[4] = {&v0, &v1, &v2, &v0};
    Vector3 best(0.0f);
    float bestDistance = 0.0f;
    bool found = false;
    for (int e = 0; e < 3; ++e) {
        if (!outside[e])
            continue;
        // corners repeats v0 at the end, so edge 2 runs from v2 back to v0 without a special case.
        const Vector3 q = ClosestPointOnSegment(*corners[e], *corners[e + 1], p);
        const float d = (q - p).LengthSquared();
        if (!found || d < bestDistance) {
            best = q;
            bestDistance = d;
            found = true;
        }
    }
    return best;
}

BoundingSphereTree::Pointer BoundingSphereTree::Create(const TriangleMeshData& meshData)
{
    Pointer tree(new BoundingSphereTree(meshData));
    const size_t n = meshData.triangles.size();
    // Without triangles nodes_ stays empty, which GetClosestPoint answers with infinity.
    if (n == 0)
        return tree;
    // Rounding up to a power of two leaves room for the deepest leaves: 5 triangles give power 8
    // and 15 slots, of which 9 are used and 6 stay spare.
    size_t power = 1;
    while (power < n)
        power *= 2;
    tree->nodes_.assign(2 * power - 1, Node());
    Builder builder{meshData, tree->nodes_, std::vector<int64_t>(n)};
    std::iota(builder.order.begin(), builder.order.end(), int64_t(0));
    if (n >= kParallelTriangles) {
        builder.BuildInParallel(n);
    } else {
        Vector3 boxMin, boxMax;
        builder.Build(0, 0, n, 0, boxMin, boxMax);
    }
    return tree;
}

void BoundingSphereTree::Destroy(BoundingSphereTree* tree) { delete tree; }

float BoundingSphereTree::GetClosestPoint(const Vector3& point, Vector3& closestPoint, int64_t& triangleIndex) const
{
    if (nodes_.empty())
        return std::numeric_limits<float>::infinity();
    Query query(*meshData_, nodes_, point);
    query.Run();
    if (query.accepted) {
        closestPoint = query.closest;
        triangleIndex = query.triangle;
    }
    // Returns the real distance and not the reduced search radius; it is still infinity if no
    // triangle was accepted.
    return query.best;
}

}  // namespace Geometry
}  // namespace Tavrin

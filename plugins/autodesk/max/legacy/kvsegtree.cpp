/*
 * Finds the hair segments a ray passes within about a pixel of and turns their partial cover into
 * hits with an opacity. BuildRoot puts the whole segment list in the root, after the caller has
 * filled vertices, segFirstVertex and segBoxes. Trace then walks down with Traverse, which has
 * Split divide a node when a ray first enters it, and ends in TestLeaf, which appends the hits.
 * Threads tracing one tree share its nodes through the once-flag in each node, so the arrays must
 * stay unchanged while rays run. KvAttenuateByHits afterwards folds the collected hits into one
 * transmittance.
 */
#include "plugins/autodesk/max/legacy/kvsegtree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr float kSegHalfRoot2 = 0.70710678f;
constexpr float kSegInvRoot2 = 0.70710678f;
// The ray's part tested against a segment ends this far along it.
constexpr float kSegRayReach = 10000.0f;

bool SegBoxesMeet(const Box3& a, const Box3& b)
{
    return !a.IsEmpty() && !b.IsEmpty() && a.pmin.x <= b.pmax.x && a.pmax.x >= b.pmin.x && a.pmin.y <= b.pmax.y &&
           a.pmax.y >= b.pmin.y && a.pmin.z <= b.pmax.z && a.pmax.z >= b.pmin.z;
}

Box3 SegBoxIntersection(const Box3& a, const Box3& b)
{
    return Box3(Point3(std::max(a.pmin.x, b.pmin.x), std::max(a.pmin.y, b.pmin.y), std::max(a.pmin.z, b.pmin.z)),
                Point3(std::min(a.pmax.x, b.pmax.x), std::min(a.pmax.y, b.pmax.y), std::min(a.pmax.z, b.pmax.z)));
}

// Zero for an empty box and also for a flat one, which BuildNode's size limit then turns into a
// leaf however many segments it has, given a positive leafSize.
float SegBoxVolume(const Box3& box)
{
    if (box.IsEmpty())
        return 0.0f;
    const Point3 w = box.Width();
    return w.x * w.y * w.z;
}

}  // namespace

KvTraceRay KvTraceRay::Make(const Point3& origin, const Point3& unitDirection)
{
    KvTraceRay ray;
    const float o[3] = {origin.x, origin.y, origin.z};
    const float d[3] = {unitDirection.x, unitDirection.y, unitDirection.z};
    for (int k = 0; k < 3; ++k) {
        ray.origin[k] = o[k];
        ray.direction[k] = d[k];
        // A zero component is handled by the slab test on its own.
        ray.reciprocal[k] = d[k] != 0.0f ? 1.0f / d[k] : 0.0f;
        ray.negative[k] = ray.reciprocal[k] < 0.0f ? 1 : 0;
    }
    return ray;
}

KvTraceProjection KvTraceProjection::Of(const RenderGlobalContext* context)
{
    KvTraceProjection projection;
    if (context != nullptr) {
        projection.worldToCam = context->worldToCam;
        projection.projType = context->projType;
        projection.yscale = context->yscale;
    } else {
        // Without a camera a unit is a pixel.
        projection.projType = 1;
    }
    return projection;
}

bool KvRayHitsBox(const KvTraceRay& ray, const Box3& box, float tmin, float tmax)
{
    if (box.IsEmpty())
        return false;
    const float lo[3] = {box.pmin.x, box.pmin.y, box.pmin.z};
    const float hi[3] = {box.pmax.x, box.pmax.y, box.pmax.z};
    float entry = -std::numeric_limits<float>::infinity(), exit = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) {
        // A ray along the slab's planes is inside it or never.
        if (ray.direction[k] == 0.0f) {
            if (ray.origin[k] < lo[k] || ray.origin[k] > hi[k])
                return false;
            continue;
        }
        // The sign of the direction picks which plane the ray meets first, so entry and exit need
        // no swap: for x from 2 to 4, origin 5 and direction -1 the near plane is 4, giving entry
        // 1 and exit 3.
        const float nearPlane = ray.negative[k] ? hi[k] : lo[k];
        const float farPlane = ray.negative[k] ? lo[k] : hi[k];
        entry = std::max(entry, (nearPlane - ray.origin[k]) * ray.reciprocal[k]);
        exit = std::min(exit, (farPlane - ray.origin[k]) * ray.reciprocal[k]);
    }
    return entry <= exit && entry < tmax && exit > tmin;
}

float KvHairCoverage(float Y, float Z)
{
    if (!(kSegHalfRoot2 + Y >= Z))
        return -1.0f;
    // Z - Y, held to half the root of 2 either way, makes inside run from 0 to about 1.414. With Y
    // = 0.25 and Z = 0 it is 0.957, and the coverage is 0.957 * 0.7071 * 0.25, about 0.17; Y = 1
    // and Z = 0 gives full cover.
    const float inside = kSegHalfRoot2 - std::min(kSegHalfRoot2, std::max(Z - Y, -kSegHalfRoot2));
    return std::min(1.0f, inside * kSegInvRoot2 * Y);
}

void KvAttenuateByHits(Tab<KvTraceHit>& hits, float* transmittance)
{
    const int n = hits.Count();
    if (n == 0 || transmittance == nullptr)
        return;
    std::stable_sort(hits.begin(), hits.end(), [](const KvTraceHit& a, const KvTraceHit& b) { return a.vertex < b.vertex; });
    const auto adjacent = [](uint32_t a, uint32_t b) { return a + 1 == b || b + 1 == a; };
    // Two hits on adjoining segments are treated as one crossing: vertices 5 and 6 with opacities
    // 0.3 and 0.5 multiply by 0.5 once, not by 0.7 * 0.5. Two hits with the same vertex are not
    // neighbours, and each one counts.
    for (int i = 0; i < n; ++i) {
        const KvTraceHit& hit = hits[i];
        if (i > 0 && adjacent(hit.vertex, hits[i - 1].vertex))
            continue;
        if (i + 1 < n && adjacent(hit.vertex, hits[i + 1].vertex))
            *transmittance *= 1.0f - std::max(hit.opacity, hits[i + 1].opacity);
        else
            *transmittance *= 1.0f - hit.opacity;
    }
}

void KvSegmentTree::BuildRoot(const Box3& bounds, KvRayTraceBase* owner)
{
    root = std::make_unique<KvTreeNode>();
    root->owner = owner;
    Tab<uint32_t> all;
    all.SetCount(segFirstVertex.Count());
    for (int i = 0; i < all.Count(); ++i)
        all[i] = static_cast<uint32_t>(i);
    BuildNode(*root, bounds, all, 0);
    stamp = 0.0f;
}

void KvSegmentTree::BuildNode(KvTreeNode& node, const Box3& box, const Tab<uint32_t>& parent, int32_t depth)
{
    node.box = box;
    node.left.reset();
    node.right.reset();
    node.depth = depth;
    node.stamp.store(0.0f, std::memory_order_relaxed);
    node.segs.ZeroCount();
    if (depth == 0) {
        node.segs = parent;
    } else {
        const KvTraceVertex* v = vertices.begin();
        for (const uint32_t s : parent) {
            const Box3& segBox = segBoxes[s];
            if (!SegBoxesMeet(segBox, box))
                continue;
            const KvTraceVertex& a = v[segFirstVertex[s]];
            const KvTraceVertex& b = v[segFirstVertex[s] + 1];
            // A vertex inside the box settles it cheaply. A segment may be taken by both children,
            // and TestLeaf sorts out which one reports it.
            bool take = box.Contains(a.P()) || box.Contains(b.P());
            if (!take) {
                // The axis as a ray from its first vertex over its length, against the box grown
                // by the segment's larger radius.
                const Point3 axis = b.P() - a.P();
                const float length = Length(axis);
                if (length > 0.0f) {
                    const float grow = std::max(a.radius, b.radius);
                    const Box3 grown(box.pmin - Point3(grow, grow, grow), box.pmax + Point3(grow, grow, grow));
                    take = KvRayHitsBox(KvTraceRay::Make(a.P(), axis / length), grown, 0.0f, length);
                }
            }
            if (take)
                node.segs.Append(1, &s);
        }
    }
    // Shrinking the box to what the segments fill lets rays miss the node sooner and moves the
    // next split closer to the hair. An empty node keeps the box it was given.
    if (node.segs.Count() > 0) {
        Box3 around;
        for (const uint32_t s : node.segs)
            around += segBoxes[s];
        node.box = SegBoxIntersection(node.box, around);
    }
    // With the defaults a node is a leaf at 9 segments or fewer, or with a box such as 2 x 2 x 4,
    // whose volume of 16 is under the limit of 20.
    node.isLeaf = node.segs.Count() < leafSegs || depth > maxDepth || SegBoxVolume(node.box) < leafSize;
}

void KvSegmentTree::Split(KvTreeNode& node)
{
    // The longest side is halved, and on a tie the later axis wins: widths 4, 4, 2 split along y.
    const Point3 w = node.box.Width();
    int axis = 0;
    if (w.y >= w.x)
        axis = 1;
    if (w.z >= (axis == 1 ? w.y : w.x))
        axis = 2;
    const Point3 centre = node.box.Center();
    Box3 lower = node.box, upper = node.box;
    (&lower.pmax.x)[axis] = (&centre.x)[axis];
    (&upper.pmin.x)[axis] = (&centre.x)[axis];
    try {
        auto left = std::make_unique<KvTreeNode>();
        auto right = std::make_unique<KvTreeNode>();
        left->owner = right->owner = node.owner;
        // The children are built complete in locals and attached at the end, so a failed
        // allocation leaves the node's own list untouched for the fallback.
        BuildNode(*left, lower, node.segs, node.depth + 1);
        BuildNode(*right, upper, node.segs, node.depth + 1);
        node.left = std::move(left);
        node.right = std::move(right);
        node.segs.ZeroCount();
        node.segs.Shrink();
    } catch (const std::bad_alloc&) {
        // The node keeps its segments and is traced as a leaf.
        node.left.reset();
        // Returning normally marks the once-flag as done, so the split is not tried again for
        // later rays.
        node.right.reset();
    }
}

// hits is not cleared, so one table can gather the hits of several trees, told apart by their
// tracer.
bool KvSegmentTree::Trace(const KvTraceRay& ray, float tmax, const KvTraceProjection& projection, Tab<KvTraceHit>& hits)
{
    if (root == nullptr)
        return false;
    return Traverse(*root, ray, 0.0f, tmax, projection, hits, true);
}

bool KvSegmentTree::Traverse(KvTreeNode& node, const KvTraceRay& ray, float tmin, float tmax,
                             const KvTraceProjection& projection, Tab<KvTraceHit>& hits, bool testBox)
{
    // The box is fixed before the node is reached; children and list only after the split.
    if (testBox && !KvRayHitsBox(ray, node.box, tmin, tmax))
        return false;
    if (!node.isLeaf)
        std::call_once(node.split, [&] { Split(node); });
    if (colNodes)
        node.stamp.store(stamp, std::memory_order_relaxed);
    const bool hasChildren = node.left != nullptr && node.right != nullptr;
    if (!hasChildren && node.segs.Count() == 0)
        return false;
    if (!hasChildren)
        return TestLeaf(node, node.segs, ray, tmin, tmax, projection, hits);
    bool found = false;
    // The children's boxes are tested here, so they are entered with testBox false. When the left
    // box is missed the right child is entered untested, which costs time at most, as TestLeaf
    // checks the segments' own boxes.
    if (KvRayHitsBox(ray, node.left->box, tmin, tmax)) {
        found |= Traverse(*node.left, ray, tmin, tmax, projection, hits, false);
        if (KvRayHitsBox(ray, node.right->box, tmin, tmax))
            found |= Traverse(*node.right, ray, tmin, tmax, projection, hits, false);
    } else {
        found |= Traverse(*node.right, ray, tmin, tmax, projection, hits, false);
    }
    return found;
}

bool KvSegmentTree::TestLeaf(const KvTreeNode& node, const Tab<uint32_t>& segs, const KvTraceRay& ray, float tmin, float tmax,
                             const KvTraceProjection& projection, Tab<KvTraceHit>& hits)
{
    const Point3 origin(ray.origin[0], ray.origin[1], ray.origin[2]);
    const Point3 direction(ray.direction[0], ray.direction[1], ray.direction[2]);
    const float reach = std::min(tmax, kSegRayReach);
    const Point3 A = origin + direction * tmin;
    const Point3 u = direction * (reach - tmin);
    const KvTraceVertex* v = vertices.begin();
    bool haveLast = false, found = false;
    uint32_t last = 0;
    for (const uint32_t s : segs) {
        const uint32_t e = segFirstVertex[s];
        // Segments starting within 4 vertices of the last hit are passed over: after a hit at
        // vertex 10, those from 6 to 14. The smaller index is taken from the larger because both
        // are unsigned. The memory lasts for one leaf.
        if (haveLast && (last > e ? last - e : e - last) <= 4)
            continue;
        if (!KvRayHitsBox(ray, segBoxes[s], tmin, tmax))
            continue;
        const KvTraceVertex& va = v[e];
        const KvTraceVertex& vb = v[e + 1];
        const Point3 P0 = va.P();
        const Point3 hv = vb.P() - P0;
        const Point3 w = A - P0;
        // Closest points of two bounded lines: s runs along the ray's stretch and t along the
        // hair, each kept as numerator and denominator until both have been clamped to 0..1.
        const float a = DotProd(u, u), b = DotProd(u, hv), c = DotProd(hv, hv), d = DotProd(u, w), f = DotProd(hv, w);
        const float det = a * c - b * b;
        float sN, sD = det, tN, tD = det;
        if (det < 1e-8f) {
            sN = 0.0f;
            sD = 1.0f;
            tN = f;
            tD = c;
        } else {
            sN = b * f - c * d;
            tN = a * f - b * d;
            if (sN < 0.0f) {
                sN = 0.0f;
                tN = f;
                tD = c;
            } else if (sN > sD) {
                sN = sD;
                tN = f + b;
                tD = c;
            }
        }
        if (tN < 0.0f) {
            tN = 0.0f;
            if (-d < 0.0f) {
                sN = 0.0f;
            } else if (-d > a) {
                sN = sD;
            } else {
                sN = -d;
                sD = a;
            }
        } else if (tN > tD) {
            tN = tD;
            if (-d + b < 0.0f) {
                sN = 0.0f;
            } else if (-d + b > a) {
                sN = sD;
            } else {
                sN = -d + b;
                sD = a;
            }
        }
        const float sParam = std::fabs(sN) < 1e-8f || sD == 0.0f ? 0.0f : sN / sD;
        const float h = std::fabs(tN) < 1e-8f || tD == 0.0f ? 0.0f : tN / tD;
        const Point3 between = w + u * sParam - hv * h;
        const float D = DotProd(between, between);
        const Point3 onAxis = P0 + hv * h;
        // A segment listed in several leaves is reported from the one whose box holds the closest
        // point on its axis, which keeps one crossing from being counted again by its other
        // leaves.
        if (!node.box.Contains(onAxis))
            continue;
        const Point3 q = onAxis * projection.worldToCam;
        float zPrime = 1.0f;
        if (projection.projType == 0)
            zPrime = q.z != 0.0f ? q.z : 1e-6f;
        const float r = (1.0f - h) * va.radius + h * vb.radius;
        // Radius and distance are both carried to pixels by shifting the point along camera y and
        // projecting: radius 0.1 at z = -100 with yscale 500 gives Y = 0.5. The sign of z drops
        // out with fabs.
        const float y0 = q.y * projection.yscale / zPrime;
        const float Y = std::fabs((q.y + r) * projection.yscale / zPrime - y0);
        const float Z = std::fabs((q.y + std::sqrt(D)) * projection.yscale / zPrime - y0);
        const float opacity = KvHairCoverage(Y, Z);
        if (opacity < 0.0f)
            continue;
        KvTraceHit hit;
        hit.tracer = node.owner;
        hit.opacity = opacity;
        hit.along = h;
        hit.distance = tmin + sParam * (reach - tmin);
        hit.vertex = e;
        hits.Append(1, &hit);
        last = e;
        haveLast = true;
        found = true;
    }
    return found;
}

// Walks with its own stack, so a deep tree does not deepen the call stack. It reads the child
// pointers without the once-flag and must not run while rays are traced.
void KvSegmentTree::CountNodes(int& nodes, int& splitNodes) const
{
    nodes = splitNodes = 0;
    std::vector<const KvTreeNode*> pending;
    if (root != nullptr)
        pending.push_back(root.get());
    while (!pending.empty()) {
        const KvTreeNode* node = pending.back();
        pending.pop_back();
        ++nodes;
        if (node->left != nullptr && node->right != nullptr) {
            ++splitNodes;
            pending.push_back(node->left.get());
            pending.push_back(node->right.get());
        }
    }
}

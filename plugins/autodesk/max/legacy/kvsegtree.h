#pragma once
// The hair segment tree: the segments of one hair object in world space, each with the radius of
// its two vertices, in a bounding-volume tree built at the root and split lazily as rays reach
// deeper nodes, and the rays that pass within a pixel's reach of a segment. Hits are weighed by
// how much of a pixel the hair covers, so a hair thinner than a pixel gives a partial hit.
//
// Any number of threads may trace one tree. A node splits exactly once: every traversal of a node
// that is not a leaf passes the node's once-flag, so a thread reaching a node another thread is
// splitting waits for the split and then sees the whole of it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/max/maps/shadecontext.h"
#include "platform/max/values/box3.h"
#include "platform/max/values/tab.h"

class KvRayTraceBase;

// A strand point in world space with its radius.
struct KvTraceVertex {
    float x = 0.0f, y = 0.0f, z = 0.0f, radius = 0.0f;
    Point3 P() const { return Point3(x, y, z); }
};

// What one ray found of one segment (24 bytes).
struct KvTraceHit {
    KvRayTraceBase* tracer = nullptr;
    float opacity = 0.0f;
    float along = 0.0f;     // position along the hair segment, 0 at its first vertex
    float distance = 0.0f;  // along the ray
    uint32_t vertex = 0;    // the segment's first vertex
};

struct KvTraceRay {
    float origin[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};  // unit
    float reciprocal[3] = {0, 0, 1};
    int negative[3] = {0, 0, 0};
    // From origin along the unit direction (a zero component has reciprocal 0).
    static KvTraceRay Make(const Point3& origin, const Point3& unitDirection);
};

struct KvTreeNode {
    std::unique_ptr<KvTreeNode> left, right;
    KvRayTraceBase* owner = nullptr;
    int32_t depth = 0;
    std::atomic<float> stamp{0.0f};
    Tab<uint32_t> segs;
    Box3 box;
    bool isLeaf = false;
    std::once_flag split;
};

// What the opacity estimate reads of the render's camera.
struct KvTraceProjection {
    Matrix3 worldToCam;
    int projType = 0;
    float yscale = 1.0f;
    static KvTraceProjection Of(const RenderGlobalContext* context);
};

class KvSegmentTree {
public:
    KvSegmentTree() = default;
    KvSegmentTree(const KvSegmentTree&) = delete;
    KvSegmentTree& operator=(const KvSegmentTree&) = delete;
    ~KvSegmentTree() = default;

    // The root over bounds with every segment (vertices, segFirstVertex and segBoxes filled).
    void BuildRoot(const Box3& bounds, KvRayTraceBase* owner);
    void FreeTree() { root.reset(); }
    // Appends the hits of the ray within [0, tmax]; true when there was one.
    bool Trace(const KvTraceRay& ray, float tmax, const KvTraceProjection& projection, Tab<KvTraceHit>& hits);
    // How many nodes the tree has now, and how many of them are split.
    void CountNodes(int& nodes, int& splitNodes) const;

    std::unique_ptr<KvTreeNode> root;
    float stamp = 0.0f;
    int32_t leafSegs = 10;
    int32_t maxDepth = 1000;
    float leafSize = 20.0f;
    int32_t colNodes = 0;
    Tab<KvTraceVertex> vertices;
    Tab<uint32_t> segFirstVertex;
    Tab<Box3> segBoxes;

private:
    void BuildNode(KvTreeNode& node, const Box3& box, const Tab<uint32_t>& parent, int32_t depth);
    void Split(KvTreeNode& node);
    bool Traverse(KvTreeNode& node, const KvTraceRay& ray, float tmin, float tmax, const KvTraceProjection& projection,
                  Tab<KvTraceHit>& hits, bool testBox);
    bool TestLeaf(const KvTreeNode& node, const Tab<uint32_t>& segs, const KvTraceRay& ray, float tmin, float tmax,
                  const KvTraceProjection& projection, Tab<KvTraceHit>& hits);
};

// The slab test of the ray against the box within [tmin, tmax].
bool KvRayHitsBox(const KvTraceRay& ray, const Box3& box, float tmin, float tmax);

// The screen coverage of a hair of projected radius Y (pixels) whose axis passes Z pixels away,
// or a negative value when the hair is out of reach.
float KvHairCoverage(float projectedRadius, float projectedDistance);

// Multiplies transmittance by the transparency of the hits, sorted by first vertex: a hit whose
// vertex follows the previous hit's by one is skipped, and one followed so by the next counts with
// the greater of the two opacities. Sorts the table.
void KvAttenuateByHits(Tab<KvTraceHit>& hits, float* transmittance);

#pragma once
// The fast ray-trace effect's screen tree: a two-dimensional tree over the device pixels whose
// leaves list the visible hair segments that may cover them, and the per-pixel compositing of
// those segments onto a camera ray's colour and transparency. Host-free: it reads the shaded
// points and segments of a rasterizer (the point's u, v, t hold its colour once shaded).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "plugins/autodesk/max/legacy/kvsegments.h"

// A pixel rectangle, both ends inclusive.
struct KvBox2 {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

struct KvScreenNode {
    KvBox2 box;
    uint32_t list = 0;
    uint32_t firstChild = 0;  // the second child follows it
    bool isLeaf = false;
};

struct KvScreenTreeSettings {
    int leafSegs = 10;
    float leafSize = 20.0f;
    int allocNodes = 40000;
    bool roundCorners = false;
    bool radTest = true;
};

class KvScreenTree {
public:
    KvScreenTree() = default;
    KvScreenTree(const KvScreenTree&) = delete;
    KvScreenTree& operator=(const KvScreenTree&) = delete;

    // Files every visible segment over the device rectangle (0, 0)-(width, height). The two halves
    // below the root are built on two threads of their own; the call returns when both are done.
    void Build(const std::vector<KvPoint>& points, const std::vector<KvSeg>& segs, int width, int height,
               const KvScreenTreeSettings& settings);
    void Clear();

    // Composites the segments of the pixel's leaf whose first point's z lies in [zFar, zNear] onto
    // colour and transparency (r, g, b); answers the leaf's segment count, 0 (nothing changed) when
    // the pixel has no leaf. Read-only: any number of threads may call it after Build.
    int ShadePixel(float x, float y, float colour[3], float transparency[3], float zFar, float zNear) const;

    // The leaf holding a pixel (truncated), null when none does.
    const KvScreenNode* FindLeaf(float x, float y) const;
    const std::vector<uint32_t>& ListOf(const KvScreenNode& node) const { return ListAt(node.list); }
    const KvScreenNode& NodeAt(uint32_t index) const;
    const std::vector<uint32_t>& ListAt(uint32_t index) const;
    uint32_t NodeCount() const { return nodeCount_; }
    uint32_t ListCount() const { return listCount_; }
    bool Empty() const { return nodeCount_ == 0; }

    // Takes the points' colours and opacities again, once they are shaded after the build.
    void RefreshShading();

    // Whether a segment is filed in a node with the given box (the settings' radTest decides the
    // near-miss case).
    static bool SegmentTouchesBox(const KvPoint& p0, const KvPoint& p1, const KvBox2& box, bool radTest);
    // The same from the segment's screen ends and its first end's width.
    static bool SegmentTouchesBox(float x0, float y0, float x1, float y1, float r, const KvBox2& box, bool radTest);

private:
    uint32_t AllocatePair();
    uint32_t AllocateList();
    // During a build the block tables grow under the pools' locks: a node or list is reached
    // through them under the same lock, and its address stays put once handed out.
    KvScreenNode* LockedNode(uint32_t index);
    std::vector<uint32_t>* LockedList(uint32_t index);
    // What filing reads of a segment, carried along with its index in the lists of a build so that
    // a level's scan reads its segments in order instead of one scattered record each.
    struct FilingRecord {
        float x0, y0, x1, y1, r;
        uint32_t seg;
    };
    // Builds a node from the segments filed in it; a leaf keeps their indices as its list.
    void BuildNode(KvScreenNode* node, const KvBox2& box, std::vector<FilingRecord>& filed, int depth);
    void FillLeafMap(const KvScreenNode& node);

    // What filing and compositing read of a segment, its two points side by side: a node's list
    // and a pixel's leaf hold segments in depth order, which is no order in memory.
    struct SegShading {
        float z0;
        float x0, y0, x1, y1;
        float r0, r1, a0, a1;
        float colour0[3], colour1[3];
        uint32_t visible;
    };
    std::vector<SegShading> shading_;
    // The leaf of every pixel of the root's box, row by row (empty when the root is a leaf).
    std::vector<const KvScreenNode*> leafMap_;
    int mapWidth_ = 0, mapHeight_ = 0;
    const std::vector<KvPoint>* points_ = nullptr;
    const std::vector<KvSeg>* segs_ = nullptr;
    KvScreenTreeSettings settings_;
    uint32_t blockSize_ = 40000;
    std::mutex nodeLock_, listLock_;
    std::vector<std::unique_ptr<KvScreenNode[]>> nodeBlocks_;
    std::vector<std::unique_ptr<std::vector<uint32_t>[]>> listBlocks_;
    uint32_t nodeCount_ = 0, listCount_ = 0;
};

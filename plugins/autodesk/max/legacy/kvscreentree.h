#pragma once
// The fast ray-trace effect's screen tree: a two-dimensional tree over the device pixels whose
// leaves list the visible hair segments that may cover them, and the per-pixel compositing of
// those segments onto a camera ray's colour and transparency. Host-free: it reads the shaded
// points and segments of a rasterizer (the point's u, v, t hold its colour once shaded).

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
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

// Tables of the build that are written whole right after they are sized: growing one leaves its
// new elements unset, so that their first writes, and the memory's first touch, happen on the
// threads that fill them.
template <class T>
struct KvUnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = KvUnsetAllocator<U>;
    };
    KvUnsetAllocator() = default;
    template <class U>
    KvUnsetAllocator(const KvUnsetAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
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

    // Files every visible segment over the device rectangle (0, 0)-(width, height). The top levels
    // are built a level at a time on the parallel loop, the subtrees below them each on one thread.
    void Build(const KvPointList& points, const KvSegList& segs, int width, int height,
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
    // What filing reads of a segment, carried along with its index in the lists of a build so that
    // a level's scan reads its segments in order instead of one scattered record each.
    struct FilingRecord {
        float x0, y0, x1, y1, r;
        uint32_t seg;
    };
    using FilingList = std::vector<FilingRecord, KvUnsetAllocator<FilingRecord>>;
    // The nodes and lists of a part of the tree while it is built, numbered from 0 within it. Each
    // part is built by one thread at a time; the parts are joined into the blocks in a fixed
    // order, so the numbering does not depend on the threads. A deque keeps a node's address while
    // more are added behind it.
    struct Part {
        std::deque<KvScreenNode> nodes;
        std::deque<std::vector<uint32_t>> lists;
        uint32_t nodeBase = 0, listBase = 0;
    };
    struct Halves {
        KvBox2 first, second;
        FilingList firstFiled, secondFiled;
    };
    // Decides whether the node is a leaf and files its segments into its halves' lists when it is
    // not (in pieces on the parallel loop when asked); true when it splits. A leaf keeps its
    // segments as its list, and so does the root. The node's own filing list is left as it was.
    bool Split(KvScreenNode& node, std::vector<uint32_t>& list, FilingList& filed, bool isRoot,
               bool inPieces, Halves& halves) const;
    // Adds a node and its list to the part, answering the node's index there.
    static uint32_t AddNode(Part& part, const KvBox2& box);
    // Builds a node's subtree into the part, depth first, on the calling thread; scratch holds per
    // depth below it the halves of the node being built there.
    void BuildSubtree(Part& part, KvScreenNode& node, std::vector<uint32_t>& list, FilingList& filed,
                      std::deque<Halves>& scratch, size_t depth);
    KvScreenNode& NodeRef(uint32_t index) { return nodeBlocks_[index / blockSize_][index % blockSize_]; }
    std::vector<uint32_t>& ListRef(uint32_t index) { return listBlocks_[index / blockSize_][index % blockSize_]; }
    void FillLeafMap(const KvScreenNode& node);

    // What filing and compositing read of a segment, its two points side by side: a node's list
    // and a pixel's leaf hold segments in depth order, which is no order in memory, so each record
    // fills one cache line of its own.
    struct alignas(64) SegShading {
        float z0;
        float x0, y0, x1, y1;
        float r0, r1, a0, a1;
        float colour0[3], colour1[3];
        uint32_t visible;
    };
    std::vector<SegShading, KvUnsetAllocator<SegShading>> shading_;
    // The leaf of every pixel of the root's box, row by row (empty when the root is a leaf).
    std::vector<const KvScreenNode*> leafMap_;
    int mapWidth_ = 0, mapHeight_ = 0;
    const KvPointList* points_ = nullptr;
    const KvSegList* segs_ = nullptr;
    KvScreenTreeSettings settings_;
    uint32_t blockSize_ = 40000;
    std::vector<std::unique_ptr<KvScreenNode[]>> nodeBlocks_;
    std::vector<std::unique_ptr<std::vector<uint32_t>[]>> listBlocks_;
    uint32_t nodeCount_ = 0, listCount_ = 0;
};

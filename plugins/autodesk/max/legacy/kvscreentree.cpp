/*
 * Finds the hair segments over a screen pixel and blends them into its colour and transparency.
 * Build copies the segments into flat shading records, files the visible ones into a binary tree
 * of pixel boxes and, when the root splits, maps each pixel to its leaf. The lists hold indices
 * into the records, so RefreshShading can bring in new colours without filing again. Filing keeps
 * the segments' order through every parallel step, because blending depends on it. ShadePixel only
 * reads, but it needs a finished Build and no refresh running beside it.
 */
#include "plugins/autodesk/max/legacy/kvscreentree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nativetools/parallel.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"

namespace {

// Blocks are a build-speed device; a block larger than this would be one huge allocation for a
// parameter the user can set to 99999999.
constexpr int kMaxScreenBlock = 1 << 20;

struct ScreenVec {
    float x, y;
};

float ScreenDot(ScreenVec a, ScreenVec b) { return a.x * b.x + a.y * b.y; }

// Squared distance from p to the nearest point of a-b, the ends included; a zero-length segment
// measures to a. For p (5,3) and the segment (0,0)-(4,0), 20/16 is clamped to 1, so the distance
// is to (4,0): 1 + 9 = 10.
float PointSegDist2(ScreenVec p, ScreenVec a, ScreenVec b)
{
    const ScreenVec d{b.x - a.x, b.y - a.y}, ap{p.x - a.x, p.y - a.y};
    const float len2 = ScreenDot(d, d);
    const float t = len2 > 0.0f ? std::clamp(ScreenDot(ap, d) / len2, 0.0f, 1.0f) : 0.0f;
    const ScreenVec q{a.x + d.x * t - p.x, a.y + d.y * t - p.y};
    return ScreenDot(q, q);
}

// Closest-point distance of segment p0-p1 and edge e0-e1: near-parallel ones measure from the
// edge's start; a parameter with a numerator this close to zero is 0.
float SegEdgeDist2(ScreenVec p0, ScreenVec p1, ScreenVec e0, ScreenVec e1)
{
    const ScreenVec d1{p1.x - p0.x, p1.y - p0.y}, d2{e1.x - e0.x, e1.y - e0.y}, r{p0.x - e0.x, p0.y - e0.y};
    const float a = ScreenDot(d1, d1), e = ScreenDot(d2, d2), f = ScreenDot(d2, r);
    const float c = ScreenDot(d1, r), b = ScreenDot(d1, d2);
    const float det = a * e - b * b;
    // A zero-length segment or edge also has a determinant of 0 and leaves here. Past this line a
    // * e is at least det, so the divisions by det, e and a below never meet a zero.
    if (det < 1e-8f)
        return PointSegDist2(e0, p0, p1);
    const float sNum = b * f - c * e;
    float s = std::abs(sNum) < 1e-8f ? 0.0f : std::clamp(sNum / det, 0.0f, 1.0f);
    const float tNum = b * s + f;
    float t = std::abs(tNum) < 1e-8f ? 0.0f : tNum / e;
    // When the nearest point lies off the edge, t is held at that end and s is solved again for
    // it. For the segment (0,0)-(4,0) and the edge (1,2)-(1,5), t comes out as -2/3, is held at 0,
    // and s = 4/16, giving a squared distance of 4.
    if (t < 0.0f) {
        t = 0.0f;
        s = std::abs(c) < 1e-8f ? 0.0f : std::clamp(-c / a, 0.0f, 1.0f);
    } else if (t > 1.0f) {
        t = 1.0f;
        const float num = b - c;
        s = std::abs(num) < 1e-8f ? 0.0f : std::clamp(num / a, 0.0f, 1.0f);
    }
    const ScreenVec q{p0.x + d1.x * s - (e0.x + d2.x * t), p0.y + d1.y * s - (e0.y + d2.y * t)};
    return ScreenDot(q, q);
}

// The tests past the bounds of a segment grown by its width: an end inside the box, the segment
// crossing it, or (radTest) its width reaching one of the box's edges.
bool TouchesWithinBounds(float x0, float y0, float x1, float y1, float r, const KvBox2& box, bool radTest)
{
    if (box.Contains(static_cast<int>(x0), static_cast<int>(y0)) || box.Contains(static_cast<int>(x1), static_cast<int>(y1)))
        return true;
    // right and bottom are the last pixels inside the box, so its far edges lie one further on: a
    // box of pixels 0 to 9 spans 0 to 10.
    if (KavrLineClip(Point2(x0, y0), Point2(x1, y1), box.left, box.top, box.right + 1, box.bottom + 1))
        return true;
    if (!radTest)
        return false;
    const float L = static_cast<float>(box.left), T = static_cast<float>(box.top);
    const float R = static_cast<float>(box.right) + 1.0f, B = static_cast<float>(box.bottom) + 1.0f;
    const ScreenVec a{x0, y0}, b{x1, y1};
    const ScreenVec lt{L, T}, rt{R, T}, lb{L, B}, rb{R, B};
    // The comparisons are strict, so a segment of zero width is filed only by the two tests above,
    // not by its distance to an edge.
    const float r2 = r * r;
    return SegEdgeDist2(a, b, lt, rt) < r2 || SegEdgeDist2(a, b, lt, lb) < r2 || SegEdgeDist2(a, b, lb, rb) < r2 ||
           SegEdgeDist2(a, b, rt, rb) < r2;
}

}  // namespace

bool KvScreenTree::SegmentTouchesBox(const KvPoint& p0, const KvPoint& p1, const KvBox2& box, bool radTest)
{
    return SegmentTouchesBox(p0.sx, p0.sy, p1.sx, p1.sy, p0.screenWidth, box, radTest);
}

bool KvScreenTree::SegmentTouchesBox(float x0, float y0, float x1, float y1, float r, const KvBox2& box, bool radTest)
{
    const float L = static_cast<float>(box.left), T = static_cast<float>(box.top);
    const float R = static_cast<float>(box.right) + 1.0f, B = static_cast<float>(box.bottom) + 1.0f;
    // Bounds that just touch a side go on to the finer tests. Split repeats only the comparison
    // against its split line, so a change to these four has to be made there as well.
    if (std::max(x0, x1) + r < L || std::min(x0, x1) - r > R || std::max(y0, y1) + r < T || std::min(y0, y1) - r > B)
        return false;
    return TouchesWithinBounds(x0, y0, x1, y1, r, box, radTest);
}

void KvScreenTree::Clear()
{
    nodeBlocks_.clear();
    listBlocks_.clear();
    shading_.clear();
    // The map holds pointers into the node blocks, so it must not outlive them.
    leafMap_.clear();
    mapWidth_ = mapHeight_ = 0;
    nodeCount_ = listCount_ = 0;
}

// With a block size of 40000, index 40001 is entry 1 of block 1. The block size is 0-free only
// after Build has clamped it, so there must be a built tree before this is called.
const KvScreenNode& KvScreenTree::NodeAt(uint32_t index) const { return nodeBlocks_[index / blockSize_][index % blockSize_]; }

const std::vector<uint32_t>& KvScreenTree::ListAt(uint32_t index) const
{
    return listBlocks_[index / blockSize_][index % blockSize_];
}

namespace {

// Lists longer than this are scanned in pieces of this many records on the parallel loop, the
// pieces' results joined in order.
constexpr size_t kFilingPiece = 1024;
// The top levels are built a level at a time until a level has this many nodes to build; each of
// those is then a subtree built on one thread. Fixed, so that the tree's numbering is the same on
// any number of threads.
constexpr size_t kSubtrees = 512;

// The pieces' records one after the other, copied on the parallel loop.
template <class List>
void JoinPieces(std::vector<List>& pieces, List& into)
{
    // at[p] is where piece p starts in the joined list: pieces of 3, 0 and 2 records give 0, 3, 3,
    // 5. The ranges do not overlap, so the threads can copy without a lock.
    std::vector<size_t> at(pieces.size() + 1, 0);
    for (size_t p = 0; p < pieces.size(); ++p)
        at[p + 1] = at[p] + pieces[p].size();
    into.resize(at.back());
    Tavrin::ParallelFor(static_cast<uint32_t>(pieces.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t p = begin; p < end; ++p) {
            std::copy(pieces[p].begin(), pieces[p].end(), into.begin() + static_cast<ptrdiff_t>(at[p]));
            // Swapping with an empty list gives the piece's memory back at once; clearing it would
            // keep the capacity.
            List().swap(pieces[p]);
        }
    });
}

}  // namespace

// Appends a node together with its own empty list. Both numbers count within the part, and Build
// adds the part's bases when it joins the parts.
uint32_t KvScreenTree::AddNode(Part& part, const KvBox2& box)
{
    KvScreenNode& node = part.nodes.emplace_back();
    node.box = box;
    node.list = static_cast<uint32_t>(part.lists.size());
    part.lists.emplace_back();
    return static_cast<uint32_t>(part.nodes.size() - 1);
}

void KvScreenTree::Build(const KvPointList& points, const KvSegList& segs, int width, int height,
                         const KvScreenTreeSettings& settings)
{
    Clear();
    // Only pointers are kept, and RefreshShading reads through them again later, so the points and
    // segments must live until the last refresh.
    points_ = &points;
    segs_ = &segs;
    settings_ = settings;
    blockSize_ = static_cast<uint32_t>(std::clamp(settings.allocNodes, 1, kMaxScreenBlock));
    // Filing below reads positions, widths and visibility from the shading records, so they have
    // to be filled first.
    RefreshShading();
    // The far edges count as pixels: a width of 1920 gives columns 0 to 1920, 1921 in all, and the
    // leaf map is sized to match.
    const KvBox2 box{0, 0, width, height};
    FilingList filed;
    {
        // Rounded up, so that a last short piece is kept: 2500 records make 3523 / 1024 = 3
        // pieces.
        const uint32_t pieces = static_cast<uint32_t>((shading_.size() + kFilingPiece - 1) / kFilingPiece);
        std::vector<FilingList> filedPieces(pieces);
        Tavrin::ParallelFor(pieces, [&](uint32_t begin, uint32_t end) {
            for (uint32_t p = begin; p < end; ++p)
                for (size_t s = p * kFilingPiece, last = std::min(shading_.size(), s + kFilingPiece); s < last; ++s) {
                    const SegShading& seg = shading_[s];
                    if (seg.visible && SegmentTouchesBox(seg.x0, seg.y0, seg.x1, seg.y1, seg.r0, box, settings_.radTest))
                        filedPieces[p].push_back(FilingRecord{seg.x0, seg.y0, seg.x1, seg.y1, seg.r0, static_cast<uint32_t>(s)});
                }
        });
        // Joining by piece number leaves the records in ascending segment order, whichever thread
        // finished first.
        JoinPieces(filedPieces, filed);
    }

    // The top part: list 0 is the root's parent list (every segment, read straight from the
    // shading records, so it stays empty), node 0 the root, node 1 the unused second of its pair.
    Part top;
    top.lists.emplace_back();
    AddNode(top, box);
    top.nodes.emplace_back();
    // A node of the top part still to be split, with the records of the segments that reach it.
    struct Pending {
        uint32_t node;
        FilingList filed;
    };
    std::vector<Pending> level;
    level.push_back(Pending{0, std::move(filed)});
    bool isRoot = true;
    // If every node splits, the level doubles from 1 to 512 in nine rounds and the loop ends
    // there. It also ends with an empty level when all nodes have become leaves, and then there
    // are no subtrees to build.
    while (!level.empty() && level.size() < kSubtrees) {
        std::vector<Halves> halves(level.size());
        // Bytes and not vector<bool>, whose packed bits would make neighbouring nodes' threads
        // write to the same memory.
        std::vector<uint8_t> splits(level.size(), 0);
        Tavrin::ParallelFor(static_cast<uint32_t>(level.size()), [&](uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i) {
                KvScreenNode& node = top.nodes[level[i].node];
                splits[i] = Split(node, top.lists[node.list], level[i].filed, isRoot, true, halves[i]);
                // The halves hold copies of the records by now, so the parent's can be freed
                // before the next level grows.
                FilingList().swap(level[i].filed);
            }
        });
        isRoot = false;
        std::vector<Pending> next;
        // Nodes are added on this one thread in level order. That fixes their numbering, and no
        // other thread holds a reference into the top part while it grows.
        for (size_t i = 0; i < level.size(); ++i) {
            if (!splits[i])
                continue;
            const uint32_t first = AddNode(top, halves[i].first);
            AddNode(top, halves[i].second);
            top.nodes[level[i].node].firstChild = first;
            next.push_back(Pending{first, std::move(halves[i].firstFiled)});
            next.push_back(Pending{first + 1, std::move(halves[i].secondFiled)});
        }
        level.swap(next);
    }

    // The subtrees below, each into a part of its own.
    std::vector<Part> parts(level.size());
    // The root of each subtree stays in the top part; only its descendants go into parts[i]. Every
    // thread thus writes to nodes, lists and parts of its own.
    Tavrin::ParallelFor(static_cast<uint32_t>(level.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            KvScreenNode& node = top.nodes[level[i].node];
            std::deque<Halves> scratch;
            BuildSubtree(parts[i], node, top.lists[node.list], level[i].filed, scratch, 0);
        }
    });

    // The parts joined into the blocks: the top part first, then the subtrees in level order.
    nodeCount_ = static_cast<uint32_t>(top.nodes.size());
    listCount_ = static_cast<uint32_t>(top.lists.size());
    for (Part& part : parts) {
        part.nodeBase = nodeCount_;
        part.listBase = listCount_;
        nodeCount_ += static_cast<uint32_t>(part.nodes.size());
        listCount_ += static_cast<uint32_t>(part.lists.size());
    }
    // These roots lie in the top part, but their child numbers count within the subtree's part, so
    // its base is added here, before place copies them. With a fully split top of 1024 nodes,
    // child 0 of the first subtree becomes node 1024.
    for (size_t i = 0; i < level.size(); ++i) {
        KvScreenNode& node = top.nodes[level[i].node];
        if (!node.isLeaf)
            node.firstChild += parts[i].nodeBase;
    }
    // One block more than the division gives, for the remainder; an exact multiple leaves the last
    // block unused.
    nodeBlocks_.resize(nodeCount_ / blockSize_ + 1);
    for (auto& block : nodeBlocks_)
        block = std::make_unique<KvScreenNode[]>(blockSize_);
    listBlocks_.resize(listCount_ / blockSize_ + 1);
    for (auto& block : listBlocks_)
        block = std::make_unique<std::vector<uint32_t>[]>(blockSize_);
    // Copies a part to its final numbers. The bases are running sums of the part sizes, so the
    // parts fill separate ranges and can be placed in parallel.
    auto place = [this](Part& part) {
        for (size_t n = 0; n < part.nodes.size(); ++n) {
            KvScreenNode node = part.nodes[n];
            node.list += part.listBase;
            if (!node.isLeaf && part.nodeBase != 0)
                node.firstChild += part.nodeBase;
            NodeRef(part.nodeBase + static_cast<uint32_t>(n)) = node;
        }
        for (size_t l = 0; l < part.lists.size(); ++l)
            ListRef(part.listBase + static_cast<uint32_t>(l)) = std::move(part.lists[l]);
    };
    place(top);
    Tavrin::ParallelFor(static_cast<uint32_t>(parts.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i)
            place(parts[i]);
    });

    // A root that is itself a leaf needs no map, since FindLeaf returns it directly. The blocks
    // stay where they are until the next Clear, so the map can hold plain pointers to nodes.
    const KvScreenNode& root = NodeAt(0);
    if (!root.isLeaf && width >= 0 && height >= 0) {
        mapWidth_ = width + 1;
        mapHeight_ = height + 1;
        leafMap_.assign(static_cast<size_t>(mapWidth_) * static_cast<size_t>(mapHeight_), nullptr);
        FillLeafMap(root);
    }
}

// The two halves of a split share no pixel and leave none out, so the leaves tile the root's box
// and each map entry is written once.
void KvScreenTree::FillLeafMap(const KvScreenNode& node)
{
    if (!node.isLeaf) {
        FillLeafMap(NodeAt(node.firstChild));
        FillLeafMap(NodeAt(node.firstChild + 1));
        return;
    }
    for (int y = node.box.top; y <= node.box.bottom; ++y)
        std::fill_n(leafMap_.begin() + static_cast<ptrdiff_t>(y) * mapWidth_ + node.box.left,
                    node.box.right - node.box.left + 1, &node);
}

// Does nothing before the first Build. The lists refer to records by segment index, so between
// Build and a refresh the segments must keep their number and order; moved points are copied but
// not filed anew.
void KvScreenTree::RefreshShading()
{
    if (points_ == nullptr || segs_ == nullptr)
        return;
    const KvPointList& points = *points_;
    const KvSegList& segs = *segs_;
    shading_.resize(segs.size());
    Tavrin::ParallelFor(static_cast<uint32_t>(segs.size()), [&](uint32_t begin, uint32_t end) {
        for (uint32_t s = begin; s < end; ++s) {
            const KvPoint& p0 = points[segs[s].firstPoint];
            // A segment runs from its first point to the one stored right after it, so firstPoint
            // must never be the last point.
            const KvPoint& p1 = points[segs[s].firstPoint + 1];
            shading_[s] = SegShading{p0.z,          p0.sx,        p0.sy,    p1.sx,    p1.sy,    p0.screenWidth,
                                     p1.screenWidth, p0.alpha,     p1.alpha, {p0.u, p0.v, p0.t}, {p1.u, p1.v, p1.t},
                                     segs[s].visible};
        }
    });
}

// Decides whether the node is a leaf and, if not, fills halves and returns true. Too few segments,
// too small an area or a single pixel make a leaf: with a leafSize of 20 a 4 by 4 box stays whole,
// while a 5 by 4 box may still split. The halves' lists must come in empty, because records are
// appended to them.
bool KvScreenTree::Split(KvScreenNode& node, std::vector<uint32_t>& list, FilingList& filed, bool isRoot,
                         bool inPieces, Halves& halves) const
{
    const KvBox2& box = node.box;
    const int width = box.right - box.left, height = box.bottom - box.top;
    // The longer side is halved, and on a tie the height. Columns 0 to 1920 give n = 1921, so the
    // first half is 0 to 959 and the second 960 to 1920.
    const bool splitX = width + 1 > height + 1;
    const int n = splitX ? width + 1 : height + 1;
    // A single pixel cannot be halved: splitting it again would give an empty half and the same
    // pixel again, without end, whenever more than leafSegs segments cover it.
    node.isLeaf = filed.size() <= static_cast<size_t>(std::max(0, settings_.leafSegs)) ||
                  settings_.leafSize > static_cast<float>(height + 1) * static_cast<float>(width + 1) || n < 2;
    // Other inner nodes keep an empty list, as their segments are found in the leaves below.
    if (node.isLeaf || isRoot) {
        list.reserve(filed.size());
        for (const FilingRecord& f : filed)
            list.push_back(f.seg);
    }
    if (node.isLeaf)
        return false;
    KvBox2& first = halves.first;
    KvBox2& second = halves.second;
    first = second = box;
    if (splitX) {
        first.right = box.left + n / 2 - 1;
        second.left = box.left + n / 2;
    } else {
        first.bottom = box.top + n / 2 - 1;
        second.top = box.top + n / 2;
    }
    // Every segment here passed this box's bounds test, and a half's box differs from it on the
    // split side only: of the four bounds comparisons only the one against the split is left.
    const float at = static_cast<float>((splitX ? box.left : box.top) + n / 2);
    const bool radTest = settings_.radTest;
    // A segment that reaches across the split goes into both halves, so one index can stand in
    // several leaves. Scanning from begin to end keeps the order within each half.
    auto fileHalves = [&](size_t begin, size_t end, FilingList& toFirst, FilingList& toSecond) {
        for (size_t i = begin; i < end; ++i) {
            const FilingRecord& f = filed[i];
            const float low = splitX ? std::min(f.x0, f.x1) - f.r : std::min(f.y0, f.y1) - f.r;
            const float high = splitX ? std::max(f.x0, f.x1) + f.r : std::max(f.y0, f.y1) + f.r;
            if (!(low > at) && TouchesWithinBounds(f.x0, f.y0, f.x1, f.y1, f.r, first, radTest))
                toFirst.push_back(f);
            if (!(high < at) && TouchesWithinBounds(f.x0, f.y0, f.x1, f.y1, f.r, second, radTest))
                toSecond.push_back(f);
        }
    };
    // Only the top levels ask for pieces; the subtrees already run side by side on the parallel
    // loop.
    if (inPieces && filed.size() > kFilingPiece) {
        const uint32_t pieces = static_cast<uint32_t>((filed.size() + kFilingPiece - 1) / kFilingPiece);
        std::vector<FilingList> firstPieces(pieces), secondPieces(pieces);
        Tavrin::ParallelFor(pieces, [&](uint32_t begin, uint32_t end) {
            for (uint32_t p = begin; p < end; ++p)
                fileHalves(p * kFilingPiece, std::min(filed.size(), (p + 1) * kFilingPiece), firstPieces[p],
                           secondPieces[p]);
        });
        JoinPieces(firstPieces, halves.firstFiled);
        JoinPieces(secondPieces, halves.secondFiled);
    } else {
        fileHalves(0, filed.size(), halves.firstFiled, halves.secondFiled);
    }
    return true;
}

void KvScreenTree::BuildSubtree(Part& part, KvScreenNode& node, std::vector<uint32_t>& list, FilingList& filed,
                                std::deque<Halves>& scratch, size_t depth)
{
    // The scratch is a deque because deeper calls extend it while halves is still in use here:
    // growing a deque at its end leaves references valid, where a vector would move its elements.
    if (scratch.size() <= depth)
        scratch.resize(depth + 1);
    Halves& halves = scratch[depth];
    // Clearing keeps the capacity from the last node at this depth, so most of the allocation is
    // not repeated.
    halves.firstFiled.clear();
    halves.secondFiled.clear();
    const bool splits = Split(node, list, filed, false, false, halves);
    // The subtree's own list goes now; the lists below are the scratch's, kept for the next node
    // at their depth.
    if (depth == 0)
        FilingList().swap(filed);
    if (!splits)
        return;
    node.firstChild = AddNode(part, halves.first);
    AddNode(part, halves.second);
    // These references are held while the calls below append more nodes and lists, so the part's
    // containers must not move their elements when they grow.
    KvScreenNode& first = part.nodes[node.firstChild];
    KvScreenNode& second = part.nodes[node.firstChild + 1];
    // The calls below use only deeper scratch entries, so secondFiled is still intact when the
    // second half is built.
    BuildSubtree(part, first, part.lists[first.list], halves.firstFiled, scratch, depth + 1);
    BuildSubtree(part, second, part.lists[second.list], halves.secondFiled, scratch, depth + 1);
}

const KvScreenNode* KvScreenTree::FindLeaf(float x, float y) const
{
    if (nodeCount_ == 0)
        return nullptr;
    const KvScreenNode* node = &NodeAt(0);
    // A tree of one leaf answers with it without looking at the position.
    if (node->isLeaf)
        return node;
    // The cast cuts towards zero, so -0.5 still falls in column 0 and only -1 or less is off the
    // map.
    const int px = static_cast<int>(x), py = static_cast<int>(y);
    if (!leafMap_.empty()) {
        if (px < 0 || py < 0 || px >= mapWidth_ || py >= mapHeight_)
            return nullptr;
        return leafMap_[static_cast<size_t>(py) * static_cast<size_t>(mapWidth_) + static_cast<size_t>(px)];
    }
    while (!node->isLeaf) {
        const KvScreenNode& a = NodeAt(node->firstChild);
        const KvScreenNode& b = NodeAt(node->firstChild + 1);
        if (a.box.Contains(px, py))
            node = &a;
        else if (b.box.Contains(px, py))
            node = &b;
        else
            return nullptr;
    }
    return node;
}

// Blends into the caller's colour and transparency, which must therefore be set beforehand. Each
// hair goes over the result so far, so later segments in the leaf's list cover earlier ones. With
// no leaf at the position both stay untouched and the answer is 0.
int KvScreenTree::ShadePixel(float x, float y, float colour[3], float transparency[3], float zFar, float zNear) const
{
    const KvScreenNode* leaf = FindLeaf(x, y);
    if (leaf == nullptr)
        return 0;
    // Half the diagonal of a one-unit pixel, about 0.707; k has the same value, so that 2 * c * k
    // is 1 in the coverage below.
    static const float c = std::sqrt(2.0f) * 0.5f;
    static const float k = 1.0f / std::sqrt(2.0f);
    const std::vector<uint32_t>& list = ListAt(leaf->list);
    const bool roundCorners = settings_.roundCorners;
    for (uint32_t s : list) {
        const SegShading& seg = shading_[s];
        // The depth test uses the segment's first point alone, so a segment is taken or left as a
        // whole.
        if (!(seg.z0 >= zFar && seg.z0 <= zNear))
            continue;
        const float dx = seg.x1 - seg.x0, dy = seg.y1 - seg.y0;
        const float qx = x - seg.x0, qy = y - seg.y0;
        const float len2 = dx * dx + dy * dy;
        const float along = qx * dx + qy * dy;
        // Without round corners a pixel whose projection falls before or beyond the segment is
        // skipped: for a finite length the sign of the projection and its comparison with the
        // length decide that as the division would, without it.
        if (!roundCorners && len2 <= std::numeric_limits<float>::max() && (along <= 0.0f || along >= len2))
            continue;
        float t = len2 > 0.0f ? along / len2 : 0.0f;
        float d2 = 0.0f;
        if (t <= 0.0f) {
            if (!settings_.roundCorners)
                continue;
            // Round corners measure from the end point itself, which gives the segment a half-disc
            // at each end.
            t = 0.0f;
            d2 = qx * qx + qy * qy;
        } else if (t >= 1.0f) {
            if (!settings_.roundCorners)
                continue;
            t = 1.0f;
            const float ex = x - seg.x1, ey = y - seg.y1;
            d2 = ex * ex + ey * ey;
        } else {
            const float fx = qx - dx * t, fy = qy - dy * t;
            d2 = fx * fx + fy * fy;
        }
        const float r0 = seg.r0, r1 = seg.r1;
        // Rejects far pixels without a square root. The blend of the squares is never below the
        // square of the blended width: for r0 = 1, r1 = 3 and t = 0.5 it is about 8.33 against
        // 7.33. The few extra pixels let through get a coverage of 0 from the clamp below.
        if (d2 > (r1 + c) * (r1 + c) * t + (r0 + c) * (r0 + c) * (1.0f - t))
            continue;
        const float r = r1 * t + r0 * (1.0f - t);
        const float f = std::sqrt(d2) - r;
        // Coverage runs from 1 well inside the hair through 0.5 on its edge to 0 at c beyond it,
        // and is then scaled by r, up to 1. A pixel on the axis with r = 0.5 and full alpha gets
        // 1.207 * 0.707 * 0.5, about 0.43.
        const float g = (seg.a1 * t + seg.a0 * (1.0f - t)) * std::min(1.0f, (c - std::clamp(f, -c, c)) * k * r);
        for (int i = 0; i < 3; ++i) {
            const float hair = (1.0f - t) * seg.colour0[i] + t * seg.colour1[i];
            colour[i] = g * hair + (1.0f - g) * colour[i];
            // The hairs' transparencies multiply: two with g = 0.5 leave 0.25 of the starting
            // value.
            transparency[i] = (1.0f - g) * transparency[i];
        }
    }
    for (int i = 0; i < 3; ++i)
        colour[i] = std::clamp(colour[i], 0.0f, 1.0f);
    // Counts the whole leaf list, including segments that the depth or distance test skipped.
    return static_cast<int>(list.size());
}

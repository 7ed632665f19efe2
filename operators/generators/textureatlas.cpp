/*
 * Works out where the texture points of each island go in a shared unit square. LayoutTextureAtlas
 * pads and measures the points, turns each island into an integer rectangle and hands pointers to
 * PackRectangles, which calls PackBin while rectangles are left over. PackBin tries sizes on an
 * AtlasPackingTree and writes positions back through those pointers, so the rectangles must not
 * move in memory until packing is done. Layouts are matched to islands by position, which relies
 * on walking the maps in the same order both times.
 */
#include "operators/generators/textureatlas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Tavrin::Plugins::Kavrilon {

namespace {

// Added on all four sides, so a lone point still gets a box about 0.2 wide and the later divisions
// by width and height do not meet zero.
constexpr float kIslandPadding = 0.1f;
constexpr float kUnitsPerSceneUnit = 1000.0f;
// The search stops refining the square once its step is this small (0.128 scene units).
constexpr int32_t kSearchResolution = 128;
// Has to match the cases of SortKey, whose default serves the last order.
constexpr int kSortOrderCount = 5;

// Areas in 64 bits: sides past 46340 units would overflow 32-bit products.
int64_t Area(int64_t w, int64_t h) { return w * h; }

// Larger keys are packed first. A 300 x 200 rectangle gives 60000, 1000, 300, 300 and 200 for
// orders 0 to 4.
int64_t SortKey(const AtlasRect& r, int order)
{
    const int64_t w = r.width, h = r.height;
    switch (order) {
    case 0:
        return w * h;
    case 1:
        return 2 * (w + h);
    case 2:
        return std::max(w, h);
    case 3:
        return w;
    default:
        return h;
    }
}

// Starts inside out, so the first Extend sets all four sides and extending by an untouched box
// changes nothing. A maximum below the minimum means no points.
struct Box2 {
    float umin = std::numeric_limits<float>::max();
    float vmin = std::numeric_limits<float>::max();
    float umax = -std::numeric_limits<float>::max();
    float vmax = -std::numeric_limits<float>::max();

    void Extend(const Vector2& p)
    {
        umin = std::min(umin, p[0]);
        vmin = std::min(vmin, p[1]);
        umax = std::max(umax, p[0]);
        vmax = std::max(vmax, p[1]);
    }
    void Extend(const Box2& b)
    {
        umin = std::min(umin, b.umin);
        vmin = std::min(vmin, b.vmin);
        umax = std::max(umax, b.umax);
        vmax = std::max(vmax, b.vmax);
    }
    float Width() const { return umax - umin; }
    float Height() const { return vmax - vmin; }
};

}  // namespace

// Exact matches are reported apart because only they end a descent in the tree. A 300 x 200
// rectangle is too wide for a 250 x 400 space upright but fits it turned.
AtlasFit TestFit(int32_t w, int32_t h, int32_t W, int32_t H)
{
    if (W == w && H == h)
        return AtlasFit_Exact;
    if (W == h && H == w)
        return AtlasFit_ExactRotated;
    if (W >= w && H >= h)
        return AtlasFit_Fits;
    if (W < h || H < w)
        return AtlasFit_None;
    return AtlasFit_FitsRotated;
}

// Returns an index because growing the pool can move the nodes. A reused slot is cleared so that
// no old children or filled mark survive.
int32_t AtlasPackingTree::NewNode(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (used_ == nodes_.size())
        nodes_.emplace_back();
    Node& node = nodes_[used_];
    node = Node{};
    node.x0 = x0;
    node.y0 = y0;
    node.x1 = x1;
    node.y1 = y1;
    return static_cast<int32_t>(used_++);
}

// The root is index 0, where InsertRectangle starts, so a Reset has to come before the first
// insertion.
void AtlasPackingTree::Reset(int32_t width, int32_t height)
{
    used_ = 0;
    NewNode(0, 0, width, height);
}

int32_t AtlasPackingTree::InsertRectangle(int32_t w, int32_t h, bool& rotated)
{
    // Depth first, first child before second, without recursion: a tree of many thousand
    // rectangles is as deep as it is wide.
    stack_.clear();
    stack_.push_back(0);
    while (!stack_.empty()) {
        const int32_t index = stack_.back();
        stack_.pop_back();
        // A copy, since NewNode below may reallocate nodes_ and leave a reference dangling; the
        // node is looked up again after the split for the same reason.
        Node node = nodes_[static_cast<size_t>(index)];
        if (node.childrenInUse) {
            // The second child goes on the stack first so that the first child is popped before
            // it.
            stack_.push_back(node.children[1]);
            stack_.push_back(node.children[0]);
            continue;
        }
        if (node.filled)
            continue;
        const int32_t W = node.x1 - node.x0, H = node.y1 - node.y0;
        const AtlasFit fit = TestFit(w, h, W, H);
        if (fit == AtlasFit_None)
            continue;
        if (fit == AtlasFit_Exact || fit == AtlasFit_ExactRotated) {
            nodes_[static_cast<size_t>(index)].filled = true;
            rotated = fit == AtlasFit_ExactRotated;
            return index;
        }
        const bool turn = fit == AtlasFit_FitsRotated;
        const int32_t pw = turn ? h : w, ph = turn ? w : h;
        const int32_t dw = W - pw, dh = H - ph;
        int32_t first = 0, second = 0;
        // Cuts across the direction with more room to spare; the first child then always takes the
        // rectangle. Placing 300 x 200 in 1000 x 1000 leaves 700 and 800, so a 1000 x 200 strip is
        // cut off, and the next round cuts an exact 300 x 200 from it.
        if (dh < dw) {
            first = NewNode(node.x0, node.y0, node.x0 + pw, node.y1);
            second = NewNode(node.x0 + pw, node.y0, node.x1, node.y1);
        } else {
            first = NewNode(node.x0, node.y0, node.x1, node.y0 + ph);
            second = NewNode(node.x0, node.y0 + ph, node.x1, node.y1);
        }
        Node& split = nodes_[static_cast<size_t>(index)];
        split.children[0] = first;
        split.children[1] = second;
        split.childrenInUse = true;
        stack_.push_back(first);
    }
    return -1;
}

// Searches for a small square with each sort order in turn, starting from the best size so far,
// then packs once more with the winner. Only that last pass writes to the rectangles, since
// swapping width and height earlier would spoil later trials.
std::pair<int32_t, int32_t> PackBin(const std::vector<AtlasRect*>& rectangles, int32_t count, int32_t side,
                                    std::vector<AtlasRect*>& placed, std::vector<AtlasRect*>& unplaced)
{
    count = std::clamp<int32_t>(count, 0, static_cast<int32_t>(rectangles.size()));
    std::array<std::vector<AtlasRect*>, kSortOrderCount> orders;
    for (int k = 0; k < kSortOrderCount; ++k) {
        orders[k].assign(rectangles.begin(), rectangles.begin() + count);
        std::sort(orders[k].begin(), orders[k].end(),
                  [k](const AtlasRect* a, const AtlasRect* b) { return SortKey(*a, k) > SortKey(*b, k); });
    }

    AtlasPackingTree tree;
    int32_t bestWidth = side, bestHeight = side;
    int bestOrder = -1;
    int bestPartialOrder = 0;
    int64_t bestPartialArea = 0;
    bool rotated = false;
    const auto insertAll = [&](const std::vector<AtlasRect*>& order) {
        for (const AtlasRect* r : order)
            if (tree.InsertRectangle(r->width, r->height, rotated) < 0)
                return false;
        return true;
    };

    for (int k = 0; k < kSortOrderCount; ++k) {
        const int32_t limit = bestWidth;
        int32_t step = limit / 2;
        int32_t width = bestWidth, height = bestHeight;
        tree.Reset(width, height);
        bool succeeded = false;
        // A halving search: if side 1024 fits, 512 is tried with step 256; if that fails, 768 with
        // step 128, which is accepted when everything fits.
        while (true) {
            const bool allFit = insertAll(orders[k]);
            if (allFit && step <= kSearchResolution) {
                if (Area(width, height) <= Area(bestWidth, bestHeight)) {
                    bestWidth = width;
                    bestHeight = height;
                    bestOrder = k;
                }
                succeeded = true;
                break;
            }
            const int32_t change = allFit ? -step : step;
            width += change;
            height += change;
            tree.Reset(width, height);
            // Held at 1 so that a failing size keeps growing until it fits or passes the limit,
            // which ends the loop.
            step = std::max(step / 2, 1);
            if (width > limit)
                break;
        }
        // No order has held everything yet, so orders are compared by the area they place at full
        // size, passing over rectangles that do not fit.
        if (!succeeded && bestOrder < 0) {
            tree.Reset(bestWidth, bestHeight);
            int64_t area = 0;
            for (const AtlasRect* r : orders[k])
                if (tree.InsertRectangle(r->width, r->height, rotated) >= 0)
                    area += Area(r->width, r->height);
            if (area > bestPartialArea) {
                bestPartialArea = area;
                bestPartialOrder = k;
            }
        }
    }

    const int chosen = bestOrder >= 0 ? bestOrder : bestPartialOrder;
    tree.Reset(bestWidth, bestHeight);
    int32_t usedWidth = 0, usedHeight = 0;
    for (AtlasRect* r : orders[chosen]) {
        const int32_t node = tree.InsertRectangle(r->width, r->height, rotated);
        if (node < 0) {
            r->rotated = false;
            unplaced.push_back(r);
            continue;
        }
        const AtlasPackingTree::Node& n = tree.GetNode(node);
        r->x = n.x0;
        r->y = n.y0;
        r->rotated = rotated;
        if (rotated)
            std::swap(r->width, r->height);
        usedWidth = std::max(usedWidth, n.x1);
        usedHeight = std::max(usedHeight, n.y1);
        placed.push_back(r);
    }
    return {usedWidth, usedHeight};
}

bool PackRectangles(const std::vector<AtlasRect*>& rectangles, int32_t count, int32_t side, std::vector<AtlasBin>& bins)
{
    count = std::clamp<int32_t>(count, 0, static_cast<int32_t>(rectangles.size()));
    // Checked for all rectangles before packing, because one too large for an empty bin would be
    // left over in every round.
    for (int32_t i = 0; i < count; ++i)
        if (TestFit(rectangles[static_cast<size_t>(i)]->width, rectangles[static_cast<size_t>(i)]->height, side, side) ==
            AtlasFit_None)
            return false;
    std::vector<AtlasRect*> remaining(rectangles.begin(), rectangles.begin() + count);
    while (!remaining.empty()) {
        AtlasBin bin;
        std::vector<AtlasRect*> unplaced;
        const auto used = PackBin(remaining, static_cast<int32_t>(remaining.size()), side, bin.rectangles, unplaced);
        bin.usedWidth = used.first;
        bin.usedHeight = used.second;
        // Each rectangle fits an empty bin, so a bin that places nothing cannot happen; stop rather
        // than loop should it ever.
        if (bin.rectangles.empty())
            return false;
        bins.push_back(std::move(bin));
        remaining.swap(unplaced);
    }
    return true;
}

std::vector<AtlasCoordinate> LayoutTextureAtlas(const AtlasIslandStore& islands, bool wideSide)
{
    struct IslandLayout {
        std::vector<Box2> strandBoxes;
        Box2 box;
        AtlasRect rect;
        int32_t inputWidth = 0;
        int32_t inputHeight = 0;
    };
    std::vector<IslandLayout> layouts;
    layouts.reserve(islands.size());
    float wMax = 0.0f, hMax = 0.0f, hSum = 0.0f, wSum = 0.0f;
    for (const auto& [key, strands] : islands) {
        IslandLayout layout;
        for (const auto& [subKey, strand] : strands) {
            Box2 box;
            for (const Vector2& p : strand.points)
                box.Extend(p);
            // A record without points has no extent of its own and takes no part in the sizes.
            if (strand.points.empty()) {
                // Kept although empty, so strandBoxes stays in step with the strands when they are
                // walked again below.
                layout.strandBoxes.push_back(box);
                continue;
            }
            box.umin -= kIslandPadding;
            box.vmin -= kIslandPadding;
            box.umax += kIslandPadding;
            box.vmax += kIslandPadding;
            wMax = std::max(wMax, box.Width());
            hMax = std::max(hMax, box.Height());
            hSum += box.Height();
            wSum += box.Width();
            layout.box.Extend(box);
            layout.strandBoxes.push_back(box);
        }
        if (layout.box.umax >= layout.box.umin) {
            layout.inputWidth = static_cast<int32_t>(layout.box.Width() * kUnitsPerSceneUnit);
            layout.inputHeight = static_cast<int32_t>(layout.box.Height() * kUnitsPerSceneUnit);
        }
        layout.rect.width = layout.inputWidth;
        layout.rect.height = layout.inputHeight;
        layouts.push_back(std::move(layout));
    }
    if (layouts.empty())
        return {};

    // Without wideSide the side is an area estimate, at least the largest strand width and height.
    // Four islands of one 1 x 1 box each give sqrt(4 x 1) = 2, against 4 with wideSide.
    const float side = wideSide ? std::max(hSum, wSum)
                                : std::max({std::sqrt(std::max(hSum * wMax, hMax * wSum)), hMax, wMax});
    std::vector<AtlasRect*> rects;
    rects.reserve(layouts.size());
    for (IslandLayout& layout : layouts)
        rects.push_back(&layout.rect);
    std::vector<AtlasBin> bins;
    if (!PackRectangles(rects, static_cast<int32_t>(rects.size()), static_cast<int32_t>(side * kUnitsPerSceneUnit), bins))
        return {};

    const float aw = static_cast<float>(bins.front().usedWidth);
    const float ah = static_cast<float>(bins.front().usedHeight);
    // When no island has points the used size is 0, and the factor 1 avoids dividing by it.
    const float fx = aw != 0.0f ? 1.0f / aw : 1.0f;
    const float fy = ah != 0.0f ? 1.0f / ah : 1.0f;

    std::vector<AtlasCoordinate> result;
    size_t islandIndex = 0;
    for (const auto& [key, strands] : islands) {
        const IslandLayout& layout = layouts[islandIndex++];
        // The sizes from before packing, because a turned rectangle has had its width and height
        // swapped.
        const float U = static_cast<float>(layout.inputWidth);
        const float V = static_cast<float>(layout.inputHeight);
        const float x = static_cast<float>(layout.rect.x), y = static_cast<float>(layout.rect.y);
        size_t strandIndex = 0;
        for (const auto& [subKey, strand] : strands) {
            const Box2& box = layout.strandBoxes[strandIndex++];
            const size_t n = std::min(strand.points.size(), strand.vertexIndices.size());
            for (size_t p = 0; p < n; ++p) {
                // Each strand is stretched from its own padded box over the whole island
                // rectangle, so strands of one island share the same area.
                const float cu = (strand.points[p][0] - box.umin) / box.Width() * U;
                const float cv = (strand.points[p][1] - box.vmin) / box.Height() * V;
                // In a turned island v runs along x and u along y, matching the swapped sides.
                const Vector3 c = layout.rect.rotated ? Vector3((x + cv) * fx, (y + cu) * fy, 0.0f)
                                                      : Vector3((x + cu) * fx, (y + cv) * fy, 0.0f);
                result.push_back({strand.vertexIndices[p], c});
            }
        }
    }
    return result;
}

}  // namespace Tavrin::Plugins::Kavrilon

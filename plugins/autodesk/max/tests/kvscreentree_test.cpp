/*
 * Checks a screen-space tree of hair segments, from the filing of segments into leaves to the
 * colour blended at a pixel. ScreenHair collects the point and segment arrays, KvScreenTree::Build
 * files them, and ShadeScreenPixel and ShadeScreenImage turn the tree into values that can be
 * compared. Two plain references stand beside the tree: ReferenceBuild with ExpectSameTree decides
 * what a node should file, and CompositeLeaf decides what a leaf should blend. Leaf lists hold
 * indices into the segment array passed to Build, so a reference must read the same, unchanged
 * ScreenHair that its tree was built from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "nativetools/parallel.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/legacy/kvscreentree.h"

namespace {

// Shaded segments in screen space: each one two points of its own.
struct ScreenHair {
    KvPointList points;
    KvSegList segs;

    void Add(float x0, float y0, float x1, float y1, float width = 1.0f, float z0 = -10.0f, float z1 = -10.0f,
             float alpha = 1.0f, float red = 1.0f)
    {
        KvPoint a;
        a.sx = x0;
        a.sy = y0;
        a.z = z0;
        a.screenWidth = width;
        a.alpha = alpha;
        // The colour channels travel in u, v and t: shading blends u into red, v into green and t
        // into blue, so a red of 0.8 comes back as (0.8, 0.5, 0.25) under full coverage.
        a.u = red;
        a.v = 0.5f;
        a.t = 0.25f;
        // The copy gives both ends the same width, alpha and colour. A test that wants a taper has
        // to edit the points after Add.
        KvPoint b = a;
        b.sx = x1;
        b.sy = y1;
        b.z = z1;
        KvSeg seg;
        // Taken before the points are pushed, so it names the first of the pair, and the other end
        // is at firstPoint + 1. The third Add on an empty ScreenHair gets 4.
        seg.firstPoint = static_cast<uint32_t>(points.size());
        seg.isLast = 1;
        seg.visible = 1;
        points.push_back(a);
        points.push_back(b);
        segs.push_back(seg);
    }
};

struct PixelResult {
    // Three different background values, so a pixel left alone can be told from one that was
    // blended, and a swapped channel shows up.
    float colour[3] = {0.1f, 0.2f, 0.3f};
    float transparency[3] = {1.0f, 1.0f, 1.0f};
    int count = 0;
};

// ShadePixel blends into the arrays it is handed, so they must hold the background first. The
// default depth window takes in the -10 that Add defaults to and the -60 to -5 of the random hair.
PixelResult ShadeScreenPixel(const KvScreenTree& tree, float x, float y, float zFar = -1000.0f, float zNear = 0.0f)
{
    PixelResult r;
    r.count = tree.ShadePixel(x, y, r.colour, r.transparency, zFar, zNear);
    return r;
}

// Every pixel centre of the device, as floats row by row (colour, transparency, count).
std::vector<float> ShadeScreenImage(const KvScreenTree& tree, int width, int height, int threads)
{
    std::vector<float> image(static_cast<size_t>(width) * static_cast<size_t>(height) * 7);
    // A worker takes the rows first, first + threads, first + 2 * threads and so on: with 5
    // threads, worker 2 does rows 2, 7, 12. No two workers write the same floats, so the image
    // needs no lock. The thread count must be at least 1, or no row is shaded and the image stays
    // zero.
    auto rows = [&](int first) {
        for (int y = first; y < height; y += threads)
            for (int x = 0; x < width; ++x) {
                const PixelResult r = ShadeScreenPixel(tree, x + 0.5f, y + 0.5f);
                float* out = &image[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 7];
                std::copy(r.colour, r.colour + 3, out);
                std::copy(r.transparency, r.transparency + 3, out + 3);
                // Stored beside the colours so that one vector comparison also catches a change in
                // the number of segments tested.
                out[6] = static_cast<float>(r.count);
            }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(rows, i);
    // The workers hold references to the image and the tree, so they must finish before the image
    // is returned.
    for (std::thread& t : pool)
        t.join();
    return image;
}

// Starts lie up to 10 pixels outside the device, so some segments straddle its edge or miss it.
// The sequence a seed gives depends on the standard library's distributions and on argument
// evaluation order, so expected values must be computed in the same run, not stored as numbers.
ScreenHair RandomScreenHair(unsigned seed, int count, int width, int height)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> x(-10.0f, static_cast<float>(width) + 10.0f);
    std::uniform_real_distribution<float> y(-10.0f, static_cast<float>(height) + 10.0f);
    std::uniform_real_distribution<float> step(-15.0f, 15.0f), w(0.3f, 2.5f), a(0.2f, 1.0f), z(-60.0f, -5.0f);
    ScreenHair hair;
    for (int i = 0; i < count; ++i) {
        const float x0 = x(random), y0 = y(random);
        hair.Add(x0, y0, x0 + step(random), y0 + step(random), w(random), z(random), z(random), a(random), a(random));
        // Hides segments 3, 10, 17 and so on, which puts hidden ones among the visible in the
        // lists under test.
        if (i % 7 == 3)
            hair.segs.back().visible = 0;
    }
    return hair;
}

}  // namespace

TEST(KvScreenTree, APixelOffTheTreeIsLeftAloneAndARootLeafTestsEveryPixel)
{
    // Enough segments for the root to split: a pixel outside the device finds no leaf.
    ScreenHair many;
    for (int i = 0; i < 30; ++i)
        many.Add(2.0f + i, 2.0f, 2.0f + i, 40.0f, 3.0f);
    KvScreenTree split;
    split.Build(many.points, many.segs, 64, 48, {});
    ASSERT_FALSE(split.NodeAt(0).isLeaf);
    // One point beyond each side. The left one is at -1.5 because coordinates are truncated
    // towards zero: -0.5 would still land in pixel 0.
    for (const auto& [x, y] : {std::pair{-0.5f + -1.0f, 5.5f}, {70.5f, 5.5f}, {5.5f, 50.5f}, {5.5f, -3.5f}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        const PixelResult r = ShadeScreenPixel(split, x, y);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.colour[0], 0.1f);
        EXPECT_EQ(r.colour[2], 0.3f);
        EXPECT_EQ(r.transparency[1], 1.0f);
    }

    // Few segments: the root is the leaf, and every pixel, on the device or not, is tested
    // against all of them.
    ScreenHair few;
    few.Add(-4.0f, -1.0f, 10.0f, -1.0f, 2.0f);  // filed by its width alone
    few.Add(5.0f, 5.0f, 30.0f, 5.0f, 2.0f);
    KvScreenTree leaf;
    leaf.Build(few.points, few.segs, 64, 48, {});
    ASSERT_TRUE(leaf.NodeAt(0).isLeaf);
    EXPECT_EQ(leaf.FindLeaf(-3.5f, -3.5f), &leaf.NodeAt(0));
    const PixelResult off = ShadeScreenPixel(leaf, -2.5f, -1.0f);
    // The count is of segments tested, not of those that cover the pixel: the second segment runs
    // 6 pixels away at y = 5 and is counted too.
    EXPECT_EQ(off.count, 2);
    EXPECT_LT(off.transparency[0], 0.01f) << "a segment beyond the device edge still covers a pixel there";
    const PixelResult on = ShadeScreenPixel(leaf, 12.5f, 5.0f);
    EXPECT_EQ(on.count, 2);
    EXPECT_LT(on.transparency[0], 0.01f);

    // A tree that was never built must shade as one without hair, leaving the background as it
    // was.
    KvScreenTree empty;
    const PixelResult none = ShadeScreenPixel(empty, 1.5f, 1.5f);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.colour[1], 0.2f);
}

TEST(KvScreenTree, RoundCornersRadiusTestAndTheDepthWindowDecideTheirCases)
{
    // A pixel half a pixel beyond a segment's end is covered only with rounded ends.
    ScreenHair line;
    line.Add(10.0f, 10.5f, 20.0f, 10.5f, 2.0f);
    for (bool round : {false, true}) {
        SCOPED_TRACE(round);
        KvScreenTreeSettings settings;
        settings.roundCorners = round;
        KvScreenTree tree;
        tree.Build(line.points, line.segs, 32, 32, settings);
        // The pixel projects to 10.5 / 10 = 1.05 along the segment, past its end, but lies 0.5
        // from the end point, well within the width of 2.
        const PixelResult beyond = ShadeScreenPixel(tree, 20.5f, 10.5f);
        // Comparing two bools covers both settings in one line: covered when rounding is on,
        // untouched when it is off.
        EXPECT_EQ(beyond.transparency[0] < 1.0f, round);
        const PixelResult inside = ShadeScreenPixel(tree, 15.5f, 10.5f);
        EXPECT_LT(inside.transparency[0], 0.01f);
    }

    // A wide segment passing 2 pixels right of a box without crossing it: filed only by the
    // radius test (it lies within its width, 3, of the box's right edge).
    KvPoint p0, p1;
    // A vertical line at x = 12 that runs past the box above and below, so neither end is near it
    // and the distance to the side decides.
    p0.sx = 12.0f;
    p0.sy = -5.0f;
    p1.sx = 12.0f;
    p1.sy = 30.0f;
    p0.screenWidth = p1.screenWidth = 3.0f;
    // Box edges are inclusive pixel indices, so 0 to 9 spans the coordinates 0 to 10.
    const KvBox2 box{0, 0, 9, 9};  // right edge at x = 10
    EXPECT_FALSE(KvScreenTree::SegmentTouchesBox(p0, p1, box, false));
    EXPECT_TRUE(KvScreenTree::SegmentTouchesBox(p0, p1, box, true));
    p0.screenWidth = 1.5f;
    EXPECT_FALSE(KvScreenTree::SegmentTouchesBox(p0, p1, box, true)) << "beyond its width it is not filed";
    // One end inside the box, and a segment crossing the box without an end in it.
    p0.sx = 5.0f;
    p0.sy = 5.0f;
    EXPECT_TRUE(KvScreenTree::SegmentTouchesBox(p0, p1, box, false));
    // From (-5, 4) to (15, 4): both ends are outside, on opposite sides, so a test of the end
    // points alone would miss it.
    p0.sx = -5.0f;
    p1.sx = 15.0f;
    p1.sy = p0.sy = 4.0f;
    EXPECT_TRUE(KvScreenTree::SegmentTouchesBox(p0, p1, box, false));
    // Far away on any side.
    for (const auto& [x, y] : {std::pair{-20.0f, 4.0f}, {40.0f, 4.0f}, {4.0f, -20.0f}, {4.0f, 40.0f}}) {
        // The widths are still 1.5 and 3 from above. The nearest of these short segments ends 19.5
        // pixels above the box, so even the radius test must refuse it.
        p0.sx = p1.sx = x;
        p0.sy = y;
        p1.sy = y + 0.5f;
        EXPECT_FALSE(KvScreenTree::SegmentTouchesBox(p0, p1, box, true)) << x << ", " << y;
    }

    // The first point's depth alone decides the interval.
    ScreenHair deep;
    deep.Add(0.0f, 5.5f, 30.0f, 5.5f, 2.0f, -50.0f, -10.0f);
    KvScreenTree tree;
    tree.Build(deep.points, deep.segs, 32, 32, {});
    EXPECT_EQ(ShadeScreenPixel(tree, 15.5f, 5.5f, -20.0f, 0.0f).transparency[0], 1.0f)
        << "first point behind the far depth, second inside: nothing";
    EXPECT_LT(ShadeScreenPixel(tree, 15.5f, 5.5f, -60.0f, -40.0f).transparency[0], 0.01f);
    // Halfway along, the interpolated depth is about -29, inside this window, yet nothing is drawn
    // because the first point's -50 is outside it. This is the case that tells the two rules
    // apart.
    EXPECT_EQ(ShadeScreenPixel(tree, 15.5f, 5.5f, -40.0f, -20.0f).transparency[0], 1.0f);
}

TEST(KvScreenTree, CoverageBlendsColourAndTransparencyFullCoverageReplaces)
{
    // Opaque and wide over the pixel: colour replaced by the hair's, transparency zero.
    ScreenHair opaque;
    opaque.Add(0.0f, 8.5f, 20.0f, 8.5f, 4.0f, -10.0f, -10.0f, 1.0f, 0.8f);
    KvScreenTree tree;
    tree.Build(opaque.points, opaque.segs, 20, 20, {});
    const PixelResult full = ShadeScreenPixel(tree, 10.5f, 8.5f);
    EXPECT_FLOAT_EQ(full.colour[0], 0.8f);
    EXPECT_FLOAT_EQ(full.colour[1], 0.5f);
    EXPECT_FLOAT_EQ(full.colour[2], 0.25f);
    for (float t : full.transparency)
        EXPECT_EQ(t, 0.0f);

    // Half opaque, half a pixel wide, centre on the axis: g = 0.5 x (c + r) k r, below 1.
    ScreenHair half;
    half.Add(0.0f, 8.5f, 20.0f, 8.5f, 0.5f, -10.0f, -10.0f, 0.5f, 1.0f);
    KvScreenTree thin;
    thin.Build(half.points, half.segs, 20, 20, {});
    const PixelResult blended = ShadeScreenPixel(thin, 10.5f, 8.5f);
    // c is half a pixel's diagonal, about 0.7071. On the axis the coverage is (0.7071 + 0.5) x
    // 0.7071 x 0.5 = 0.427, and alpha 0.5 halves it to g = 0.213, so red becomes about 0.292 and
    // transparency 0.787.
    const float c = std::sqrt(2.0f) * 0.5f;
    const float g = 0.5f * (c + 0.5f) * (1.0f / std::sqrt(2.0f)) * 0.5f;
    EXPECT_NEAR(blended.colour[0], g * 1.0f + (1.0f - g) * 0.1f, 1e-6f);
    EXPECT_NEAR(blended.transparency[0], 1.0f - g, 1e-6f);
    // Where the width reaches the pixel centre: coverage falls to nothing past r + c.
    EXPECT_EQ(ShadeScreenPixel(thin, 10.5f, 8.5f + 0.5f + 0.75f).transparency[0], 1.0f);
    // The reach is 0.5 + 0.7071 = 1.207 pixels from the axis: the sample above, at 1.25, is past
    // it, and this one, at 1.15, still gets a coverage of about 0.01.
    EXPECT_LT(ShadeScreenPixel(thin, 10.5f, 8.5f + 0.5f + 0.65f).transparency[0], 1.0f);
}

TEST(KvScreenTree, EverySegmentCrossingAPixelIsInItsLeafInDrawingOrder)
{
    const int width = 96, height = 64;
    const ScreenHair hair = RandomScreenHair(7, 400, width, height);
    for (bool radTest : {false, true}) {
        SCOPED_TRACE(radTest);
        KvScreenTreeSettings settings;
        settings.radTest = radTest;
        // Small limits force many splits, so that many segments cross leaf borders.
        settings.leafSegs = 4;
        settings.leafSize = 4.0f;
        KvScreenTree tree;
        tree.Build(hair.points, hair.segs, width, height, settings);
        ASSERT_FALSE(tree.NodeAt(0).isLeaf);
        int checked = 0;
        // The bounds are inclusive because the root box runs to pixel width and pixel height, one
        // column and one row more than the device.
        for (int y = 0; y <= height; ++y)
            for (int x = 0; x <= width; ++x) {
                const KvScreenNode* leaf = tree.FindLeaf(x + 0.5f, y + 0.5f);
                ASSERT_NE(leaf, nullptr) << x << ", " << y;
                const std::vector<uint32_t>& list = tree.ListOf(*leaf);
                ASSERT_TRUE(std::is_sorted(list.begin(), list.end())) << "the list keeps the segments' order";
                for (uint32_t s = 0; s < hair.segs.size(); ++s) {
                    const KvPoint& a = hair.points[hair.segs[s].firstPoint];
                    const KvPoint& b = hair.points[hair.segs[s].firstPoint + 1];
                    // Tests the bare line against the pixel's square, without its width. A segment
                    // may also be filed by width alone, so one that is filed but does not cross is
                    // not an error here.
                    const bool crosses = KavrLineClip(Point2(a.sx, a.sy), Point2(b.sx, b.sy), x, y, x + 1, y + 1) != 0;
                    const bool filed = std::binary_search(list.begin(), list.end(), s);
                    if (!hair.segs[s].visible) {
                        EXPECT_FALSE(filed) << "hidden segment " << s;
                    } else if (crosses) {
                        EXPECT_TRUE(filed) << "segment " << s << " crosses pixel " << x << ", " << y;
                        ++checked;
                    }
                }
            }
        // Without this the loops could pass having met no crossing at all.
        EXPECT_GT(checked, 1000);
    }
}

// A leaf size of one pixel with more segments than a leaf holds piled on one pixel: splitting it
// again would halve it into nothing and itself, without end.
TEST(KvScreenTree, ASinglePixelIsALeafWhateverItHolds)
{
    ScreenHair pile;
    // All six segments lie inside pixel (3, 3), between 3.2 and 3.8 both ways, so no split can
    // separate them.
    for (int i = 0; i < 6; ++i)
        pile.Add(3.2f, 3.2f + 0.1f * i, 3.8f, 3.3f + 0.1f * i, 0.4f);
    KvScreenTreeSettings settings;
    // Neither ordinary limit stops the splitting here: 6 segments exceed 1, and a leaf size of 1
    // is not greater than one pixel's area. The check that a box is too small to halve has to do
    // it.
    settings.leafSegs = 1;
    settings.leafSize = 1.0f;
    KvScreenTree tree;
    tree.Build(pile.points, pile.segs, 8, 8, settings);
    const KvScreenNode* leaf = tree.FindLeaf(3.5f, 3.5f);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->box.left, 3);
    EXPECT_EQ(leaf->box.right, 3);
    EXPECT_EQ(leaf->box.top, 3);
    EXPECT_EQ(leaf->box.bottom, 3);
    EXPECT_EQ(tree.ListOf(*leaf).size(), 6u);
}

// The tree is the same whatever the pool's block size (blocks added while the other half reads
// the tables), on however many threads it is read, and when two trees are built at once.
TEST(KvScreenTree, ResultsDoNotDependOnBlocksThreadsOrATreeBuiltAlongside)
{
    const int width = 120, height = 80;
    const ScreenHair first = RandomScreenHair(11, 1500, width, height);
    const ScreenHair second = RandomScreenHair(12, 900, width, height);
    KvScreenTreeSettings settings;
    settings.roundCorners = true;
    KvScreenTree reference;
    reference.Build(first.points, first.segs, width, height, settings);
    const std::vector<float> image = ShadeScreenImage(reference, width, height, 1);
    // More nodes than the largest block size below, 64, so that block size also has to grow the
    // pool.
    ASSERT_GT(reference.NodeCount(), 100u);

    for (int blockSize : {1, 3, 64}) {
        SCOPED_TRACE(blockSize);
        KvScreenTreeSettings small = settings;
        small.allocNodes = blockSize;
        KvScreenTree tree;
        tree.Build(first.points, first.segs, width, height, small);
        EXPECT_EQ(tree.NodeCount(), reference.NodeCount());
        EXPECT_EQ(ShadeScreenImage(tree, width, height, 1), image);
    }
    for (int threads : {2, 5}) {
        EXPECT_EQ(ShadeScreenImage(reference, width, height, threads), image) << threads << " threads";
    }

    KvScreenTree other;
    other.Build(second.points, second.segs, width, height, settings);
    const std::vector<float> otherImage = ShadeScreenImage(other, width, height, 1);
    KvScreenTree a, b;
    KvScreenTreeSettings tiny = settings;
    tiny.allocNodes = 5;
    // Each thread fills its own tree from different hair, so any state shared between builds would
    // show as a difference from the images of the trees built alone.
    std::thread buildA([&] { a.Build(first.points, first.segs, width, height, tiny); });
    std::thread buildB([&] { b.Build(second.points, second.segs, width, height, tiny); });
    buildA.join();
    buildB.join();
    EXPECT_EQ(ShadeScreenImage(a, width, height, 3), image);
    EXPECT_EQ(ShadeScreenImage(b, width, height, 3), otherImage);
}

namespace {

// A node built the plain way: every segment of its parent's list tested against its own box.
struct ReferenceNode {
    KvBox2 box;
    std::vector<uint32_t> list;
    // Empty for a leaf, otherwise exactly two, in the order in which the tree stores its pair of
    // children.
    std::vector<ReferenceNode> children;
};

// A child is tested against the list its parent kept, not against all the hair. Scanning that list
// in order keeps the indices ascending, which is the drawing order.
ReferenceNode ReferenceBuild(const ScreenHair& hair, const std::vector<uint32_t>& parent, const KvBox2& box,
                             const KvScreenTreeSettings& settings)
{
    ReferenceNode node;
    node.box = box;
    for (uint32_t s : parent) {
        const KvPoint& a = hair.points[hair.segs[s].firstPoint];
        if (hair.segs[s].visible &&
            KvScreenTree::SegmentTouchesBox(a, hair.points[hair.segs[s].firstPoint + 1], box, settings.radTest))
            node.list.push_back(s);
    }
    const int width = box.right - box.left, height = box.bottom - box.top;
    // Splits the longer side, and a square box by height. The edges are inclusive, hence the + 1:
    // a root of 0 to 96 by 0 to 64 is 97 by 65 pixels and is split in x.
    const bool splitX = width + 1 > height + 1;
    const int n = splitX ? width + 1 : height + 1;
    // Stops when few enough segments remain, when the box has fewer pixels than leafSize, or when
    // the longer side is a single pixel. The last must come before the halving: n / 2 would be 0,
    // giving an empty first half and a second half equal to the box.
    if (node.list.size() <= static_cast<size_t>(settings.leafSegs) ||
        settings.leafSize > static_cast<float>(height + 1) * static_cast<float>(width + 1) || n < 2)
        return node;
    // With an odd count the second half gets the extra pixel: 97 columns from 0 give 0 to 47 and
    // 48 to 96. The halves neither overlap nor leave a gap.
    KvBox2 first = box, second = box;
    (splitX ? first.right : first.bottom) = (splitX ? box.left : box.top) + n / 2 - 1;
    (splitX ? second.left : second.top) = (splitX ? box.left : box.top) + n / 2;
    node.children.push_back(ReferenceBuild(hair, node.list, first, settings));
    node.children.push_back(ReferenceBuild(hair, node.list, second, settings));
    return node;
}

// A failed ASSERT returns from this call alone, so a mismatch ends the descent below that node
// while its sibling is still compared.
void ExpectSameTree(const KvScreenTree& tree, const KvScreenNode& node, const ReferenceNode& reference, size_t& leaves)
{
    ASSERT_EQ(node.box.left, reference.box.left);
    ASSERT_EQ(node.box.top, reference.box.top);
    ASSERT_EQ(node.box.right, reference.box.right);
    ASSERT_EQ(node.box.bottom, reference.box.bottom);
    // Must hold before the children are read: if the tree had split where the reference did not,
    // children[0] below would not exist.
    ASSERT_EQ(node.isLeaf, reference.children.empty())
        << node.box.left << ", " << node.box.top << " - " << node.box.right << ", " << node.box.bottom;
    if (node.isLeaf) {
        EXPECT_EQ(tree.ListOf(node), reference.list)
            << node.box.left << ", " << node.box.top << " - " << node.box.right << ", " << node.box.bottom;
        ++leaves;
        return;
    }
    // The two children of a node are adjacent, so the node stores the index of the first and the
    // second is one further.
    ExpectSameTree(tree, tree.NodeAt(node.firstChild), reference.children[0], leaves);
    ExpectSameTree(tree, tree.NodeAt(node.firstChild + 1), reference.children[1], leaves);
}

// The root's own box is not checked, so a tree that is a single leaf returns it for any pixel, as
// FindLeaf does. In a split tree, a pixel that neither child contains has no leaf.
const KvScreenNode* WalkToLeaf(const KvScreenTree& tree, int x, int y)
{
    const KvScreenNode* node = &tree.NodeAt(0);
    while (!node->isLeaf) {
        const KvScreenNode& a = tree.NodeAt(node->firstChild);
        const KvScreenNode& b = tree.NodeAt(node->firstChild + 1);
        node = a.box.Contains(x, y) ? &a : b.box.Contains(x, y) ? &b : nullptr;
        if (node == nullptr)
            return nullptr;
    }
    return node;
}

}  // namespace

// Every leaf holds what testing each segment of its parent against its box files, with segments
// lying exactly on the splits (their width reaching a split and no further) among random ones;
// every pixel, on the device and off it, finds the leaf a walk down from the root finds.
TEST(KvScreenTree, EveryLeafHoldsWhatTestingItsParentsSegmentsFiles)
{
    const int width = 96, height = 64;
    ScreenHair hair = RandomScreenHair(5, 3000, width, height);
    for (int x = 0; x <= width; x += 3)
        for (float r : {0.0f, 0.5f, 1.0f}) {
            // The line stands r to the right of x with width r, so its reach ends exactly at x. At
            // the first split, x = 48, r = 0.5 puts it at 48.5, reaching back to 48.0 and no
            // further.
            hair.Add(static_cast<float>(x) + r, 1.0f, static_cast<float>(x) + r, 60.0f, r);
            // The mirror case: it reaches x from the left, and it runs upwards so that both
            // directions along a segment are filed.
            hair.Add(static_cast<float>(x) - r, 62.0f, static_cast<float>(x) - r, 3.0f, r);
            // The same in y. The split at y = 32 is met when x is 96, since 96 % 64 is 32.
            hair.Add(2.0f, static_cast<float>(x % height) + r, 90.0f, static_cast<float>(x % height) + r, r);
            hair.Add(93.0f, static_cast<float>(x % height) - r, 1.0f, static_cast<float>(x % height) - r, r);
        }
    for (const auto& [radTest, leafSegs, leafSize] : {std::tuple{true, 10, 20.0f}, {false, 10, 20.0f}, {true, 2, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << radTest << " " << leafSegs << " " << leafSize);
        KvScreenTreeSettings settings;
        settings.radTest = radTest;
        settings.leafSegs = leafSegs;
        settings.leafSize = leafSize;
        settings.allocNodes = 37;
        KvScreenTree tree;
        tree.Build(hair.points, hair.segs, width, height, settings);
        // The root has no parent list, so it starts from all the indices in order. Hidden segments
        // are included, and ReferenceBuild drops them.
        std::vector<uint32_t> all(hair.segs.size());
        for (uint32_t s = 0; s < all.size(); ++s)
            all[s] = s;
        const ReferenceNode reference = ReferenceBuild(hair, all, KvBox2{0, 0, width, height}, settings);
        size_t leaves = 0;
        ExpectSameTree(tree, tree.NodeAt(0), reference, leaves);
        EXPECT_GT(leaves, 100u);
        // Runs two pixels past the device all round. The column x = -1 samples -0.5, which
        // truncates to pixel 0 and finds a leaf, while x = -2 samples -1.5 and finds none.
        for (int y = -2; y <= height + 2; ++y)
            for (int x = -2; x <= width + 2; ++x)
                ASSERT_EQ(tree.FindLeaf(x + 0.5f, y + 0.5f),
                          WalkToLeaf(tree, static_cast<int>(x + 0.5f), static_cast<int>(y + 0.5f)))
                    << x << ", " << y;
        EXPECT_EQ(tree.FindLeaf(-0.5f, -0.75f), WalkToLeaf(tree, 0, 0)) << "truncated to the first pixel";
        EXPECT_EQ(tree.FindLeaf(-1.0f, 3.5f), nullptr);
    }
}

namespace {

// One pixel composited the plain way: every segment of its leaf's list through the blend.
PixelResult CompositeLeaf(const KvScreenTree& tree, const ScreenHair& hair, float x, float y, bool roundCorners)
{
    // The count stays 0 and depth is not looked at, so compare only colour and transparency, and
    // only where the hair lies inside ShadeScreenPixel's default depth window.
    PixelResult r;
    const KvScreenNode* leaf = tree.FindLeaf(x, y);
    if (leaf == nullptr)
        return r;
    // k equals 1 / (2c), so (c - f) * k below falls from 1 to 0 as f goes from -c to c, that is,
    // over one pixel diagonal.
    const float c = std::sqrt(2.0f) * 0.5f, k = 1.0f / std::sqrt(2.0f);
    for (uint32_t s : tree.ListOf(*leaf)) {
        const KvPoint& p0 = hair.points[hair.segs[s].firstPoint];
        const KvPoint& p1 = hair.points[hair.segs[s].firstPoint + 1];
        const float dx = p1.sx - p0.sx, dy = p1.sy - p0.sy, qx = x - p0.sx, qy = y - p0.sy;
        const float len2 = dx * dx + dy * dy;
        // A segment of no length gets t = 0, which counts as its end: it is skipped without round
        // corners and drawn as a disc around its point with them.
        float t = len2 > 0.0f ? (qx * dx + qy * dy) / len2 : 0.0f, d2 = 0.0f;
        if ((t <= 0.0f || t >= 1.0f) && !roundCorners)
            continue;
        if (t <= 0.0f) {
            t = 0.0f;
            d2 = qx * qx + qy * qy;
        } else if (t >= 1.0f) {
            t = 1.0f;
            d2 = (x - p1.sx) * (x - p1.sx) + (y - p1.sy) * (y - p1.sy);
        } else {
            d2 = (qx - dx * t) * (qx - dx * t) + (qy - dy * t) * (qy - dy * t);
        }
        const float r0 = p0.screenWidth, r1 = p1.screenWidth;
        // The squared reaches are interpolated, which for a taper gives a little more than the
        // interpolated reach: widths 1 and 3 at the middle give 2.89 rather than 2.71. Pixels in
        // between pass but get g = 0 from the clamp below, so nothing changes.
        if (d2 > (r1 + c) * (r1 + c) * t + (r0 + c) * (r0 + c) * (1.0f - t))
            continue;
        // The signed distance from the edge of the hair at t: negative inside the width, positive
        // outside.
        const float f = std::sqrt(d2) - (r1 * t + r0 * (1.0f - t));
        // The width multiplies the coverage, so thin hair stays faint even on its axis. The cap of
        // 1 applies before alpha, so g cannot exceed the interpolated alpha.
        const float g = (p1.alpha * t + p0.alpha * (1.0f - t)) *
                        std::min(1.0f, (c - std::clamp(f, -c, c)) * k * (r1 * t + r0 * (1.0f - t)));
        const float hair0[3] = {p0.u, p0.v, p0.t}, hair1[3] = {p1.u, p1.v, p1.t};
        for (int i = 0; i < 3; ++i) {
            // Each segment is laid over what the earlier ones left, so the result depends on the
            // order of the list.
            r.colour[i] = g * ((1.0f - t) * hair0[i] + t * hair1[i]) + (1.0f - g) * r.colour[i];
            r.transparency[i] = (1.0f - g) * r.transparency[i];
        }
    }
    // Clamped once after the last blend. Clamping inside the loop could change what later segments
    // are blended over.
    for (float& v : r.colour)
        v = std::clamp(v, 0.0f, 1.0f);
    return r;
}

}  // namespace

// A pixel's colour is what blending every segment of its leaf gives, for pixels at the very
// reach of a segment's width (sub-pixel steps across its edge), tapering, wide and long segments,
// and segments ending far off the device.
TEST(KvScreenTree, APixelBlendsWhatEverySegmentOfItsLeafGives)
{
    const int width = 80, height = 60;
    ScreenHair hair = RandomScreenHair(9, 1200, width, height);
    hair.Add(-4000.0f, 10.3f, 5000.0f, 12.1f, 1.5f);
    hair.Add(40.2f, -9000.0f, 41.7f, 9000.0f, 0.7f);
    hair.Add(10.0f, 30.0f, 70.0f, 30.0f, 6.0f);
    // A segment of no length, which has no direction to project a pixel on.
    hair.Add(20.0f, 5.0f, 20.0f, 5.0f, 2.0f);
    // Takes segments 0, 5, 10 and so on. The parity of s picks the end to widen, so segment 0 is
    // widened at its first point and segment 5 at its second.
    for (size_t s = 0; s < hair.segs.size(); s += 5)  // tapering either way
        hair.points[hair.segs[s].firstPoint + (s % 2)].screenWidth *= 3.0f;
    for (bool roundCorners : {false, true}) {
        SCOPED_TRACE(roundCorners);
        KvScreenTreeSettings settings;
        settings.roundCorners = roundCorners;
        KvScreenTree tree;
        tree.Build(hair.points, hair.segs, width, height, settings);
        ASSERT_FALSE(tree.NodeAt(0).isLeaf);
        int covered = 0;
        // Four samples per pixel each way, at 0.05, 0.30, 0.55 and 0.80, so the edges of hair are
        // met at many distances and not just at pixel centres.
        for (float y = 0.05f; y < height; y += 0.25f)
            for (float x = 0.05f; x < width; x += 0.25f) {
                const PixelResult expected = CompositeLeaf(tree, hair, x, y, roundCorners);
                const PixelResult got = ShadeScreenPixel(tree, x, y);
                // Compared bit for bit, so CompositeLeaf has to keep its order of arithmetic: a
                // rewrite that is equal on paper can round differently and fail here.
                ASSERT_EQ(std::memcmp(got.colour, expected.colour, sizeof(got.colour)), 0) << x << ", " << y;
                ASSERT_EQ(std::memcmp(got.transparency, expected.transparency, sizeof(got.transparency)), 0)
                    << x << ", " << y;
                covered += got.transparency[0] < 1.0f ? 1 : 0;
            }
        EXPECT_GT(covered, 10000);
    }
}

// The tree is built in parts on the parallel loop and joined in a fixed order: on 1, 2 and all
// threads every node (box, leaf flag, list and children indices) and every list are the same, for
// a tree deep enough to be built as many subtrees and one whose top levels are all there is.
TEST(KvScreenTree, TheSameNodesAndListsOnAnyNumberOfThreads)
{
    const int width = 160, height = 120;
    const ScreenHair hair = RandomScreenHair(21, 20000, width, height);
    // In the last case, a root of 161 by 121 pixels falls below 2000 pixels after at most four
    // halvings, so that tree has no deep levels. The first case splits down to single pixels where
    // the hair is dense.
    for (const auto& [leafSegs, leafSize, allocNodes] : {std::tuple{2, 1.0f, 1000}, {10, 20.0f, 7}, {400, 2000.0f, 40000}}) {
        SCOPED_TRACE(testing::Message() << leafSegs << " " << leafSize << " " << allocNodes);
        KvScreenTreeSettings settings;
        settings.leafSegs = leafSegs;
        settings.leafSize = leafSize;
        settings.allocNodes = allocNodes;
        std::vector<std::unique_ptr<KvScreenTree>> trees;
        for (unsigned threads : {1u, 2u, 0u}) {
            Tavrin::LimitParallelThreads(threads);
            trees.push_back(std::make_unique<KvScreenTree>());
            trees.back()->Build(hair.points, hair.segs, width, height, settings);
        }
        // The limit outlasts this test, so it is put back to 0, all threads, for those that
        // follow.
        Tavrin::LimitParallelThreads(0);
        const KvScreenTree& one = *trees[0];
        ASSERT_GT(one.NodeCount(), 4u);
        for (size_t t = 1; t < trees.size(); ++t) {
            const KvScreenTree& other = *trees[t];
            ASSERT_EQ(other.NodeCount(), one.NodeCount());
            ASSERT_EQ(other.ListCount(), one.ListCount());
            for (uint32_t i = 0; i < one.NodeCount(); ++i) {
                const KvScreenNode &a = one.NodeAt(i), &b = other.NodeAt(i);
                // Indices are compared as well as boxes, so the nodes must also be stored in the
                // same order. A leaf has no children, so its firstChild is left out.
                ASSERT_TRUE(a.box.left == b.box.left && a.box.top == b.box.top && a.box.right == b.box.right &&
                            a.box.bottom == b.box.bottom && a.isLeaf == b.isLeaf && a.list == b.list &&
                            (a.isLeaf || a.firstChild == b.firstChild))
                    << "node " << i;
            }
            for (uint32_t i = 0; i < one.ListCount(); ++i)
                ASSERT_EQ(other.ListAt(i), one.ListAt(i)) << "list " << i;
        }
        size_t leaves = 0;
        std::vector<uint32_t> all(hair.segs.size());
        for (uint32_t s = 0; s < all.size(); ++s)
            all[s] = s;
        // Equal trees could all be wrong in the same way, so one of them is also held against the
        // plain reference.
        ExpectSameTree(one, one.NodeAt(0), ReferenceBuild(hair, all, KvBox2{0, 0, width, height}, settings), leaves);
        EXPECT_EQ(ShadeScreenImage(*trees[2], width, height, 3), ShadeScreenImage(one, width, height, 1));
    }
}

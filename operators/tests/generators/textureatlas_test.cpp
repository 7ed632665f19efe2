/*
 * Tests the atlas code from the bottom up: the fit test for one rectangle, the packing tree and
 * the single bin, spreading rectangles over several bins, and the layout that turns islands of
 * strand points into texture coordinates. The packers take pointers and write the placement into
 * the caller's rectangles, so those must stay in place while the bins are read.
 */
#include "operators/generators/textureatlas.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Tavrin::Plugins::Kavrilon {
namespace {

TEST(TextureAtlas, TestFitCodes)
{
    struct Case {
        int32_t w, h, W, H;
        AtlasFit expected;
    };
    // Each row gives the rectangle, then the space. 10 by 5 does not fit 6 by 12 as it lies, but
    // turned to 5 by 10 it does; 3 by 9 fails in 9 by 2 both ways, since even turned it is 3 high.
    const Case cases[] = {
        {4, 4, 4, 4, AtlasFit_Exact},        {4, 2, 2, 4, AtlasFit_ExactRotated}, {2, 2, 4, 4, AtlasFit_Fits},
        {10, 5, 6, 12, AtlasFit_FitsRotated}, {10, 5, 4, 4, AtlasFit_None},       {3, 9, 9, 2, AtlasFit_None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestFit(c.w, c.h, c.W, c.H), c.expected) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
}

TEST(TextureAtlas, RectangleTurnsWhenOnlyTurnedItFits)
{
    AtlasPackingTree tree;
    tree.Reset(6, 12);
    bool rotated = false;
    const int32_t node = tree.InsertRectangle(10, 5, rotated);
    ASSERT_GE(node, 0);
    EXPECT_TRUE(rotated);
    const AtlasPackingTree::Node& n = tree.GetNode(node);
    EXPECT_EQ(n.x1 - n.x0, 5);
    EXPECT_EQ(n.y1 - n.y0, 10);

    AtlasRect r{10, 5};
    std::vector<AtlasRect*> placed, unplaced;
    // With a size of 12 the same rectangle fits as it lies, so it must not be turned.
    PackBin({&r}, 1, 12, placed, unplaced);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_FALSE(r.rotated);
    EXPECT_EQ(r.width, 10);
}

// The comparisons are strict, so rectangles that only share an edge do not overlap: one from x 0
// to 10 and one starting at 10 are apart.
bool Overlap(const AtlasRect& a, const AtlasRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(TextureAtlas, PackedRectanglesStayInTheirBinAndNeverOverlap)
{
    for (int32_t seed = 1; seed <= 4; ++seed) {
        std::vector<AtlasRect> rects;
        // A fixed formula gives varied but repeatable sizes within 200 to 1099 wide and 150 to 849
        // high, each small enough for a bin of 3000.
        for (int32_t i = 0; i < 40; ++i)
            rects.push_back({200 + (i * 37 * seed) % 900, 150 + (i * 53 + seed * 11) % 700});
        // Filled only after rects is complete, because a push_back could move the elements and
        // leave the pointers dangling.
        std::vector<AtlasRect*> pointers;
        for (AtlasRect& r : rects)
            pointers.push_back(&r);
        std::vector<AtlasBin> bins;
        ASSERT_TRUE(PackRectangles(pointers, static_cast<int32_t>(pointers.size()), 3000, bins));
        size_t total = 0;
        for (const AtlasBin& bin : bins) {
            ASSERT_FALSE(bin.rectangles.empty());
            total += bin.rectangles.size();
            for (size_t a = 0; a < bin.rectangles.size(); ++a) {
                const AtlasRect& r = *bin.rectangles[a];
                EXPECT_GE(r.x, 0);
                EXPECT_GE(r.y, 0);
                EXPECT_LE(r.x + r.width, bin.usedWidth);
                EXPECT_LE(r.y + r.height, bin.usedHeight);
                EXPECT_LE(bin.usedWidth, 3000);
                for (size_t b = a + 1; b < bin.rectangles.size(); ++b)
                    EXPECT_FALSE(Overlap(r, *bin.rectangles[b])) << "seed " << seed << " " << a << " " << b;
            }
        }
        // The checks above see only rectangles that were placed; the total catches one that was
        // dropped.
        EXPECT_EQ(total, rects.size());
    }
}

TEST(TextureAtlas, OversizedRectangleFailsAndTooManyGoToFurtherBins)
{
    AtlasRect big{5000, 10};
    std::vector<AtlasBin> bins;
    EXPECT_FALSE(PackRectangles({&big}, 1, 3000, bins));
    EXPECT_TRUE(bins.empty());

    AtlasRect a{1000, 1000}, b{1000, 1000}, c{1000, 1000};
    // Two squares of 1000 side by side need 2000, more than 1500, so each gets a bin to itself.
    EXPECT_TRUE(PackRectangles({&a, &b, &c}, 3, 1500, bins));
    EXPECT_EQ(bins.size(), 3u);
}

TEST(TextureAtlas, OneIslandFillsTheUnitSquare)
{
    AtlasIslandStore islands;
    AtlasIslandStrand& strand = islands[7][0];
    strand.vertexIndices = {4, 9};
    // Padded by 0.1, the box of these points measures 1 by 2, and each axis is scaled on its own
    // to fill the square: u is 0.1 / 1 = 0.1 and v is 0.1 / 2 = 0.05.
    strand.points = {Vector2(0.1f, 0.1f), Vector2(0.9f, 1.9f)};
    for (bool wide : {true, false}) {
        const std::vector<AtlasCoordinate> layout = LayoutTextureAtlas(islands, wide);
        ASSERT_EQ(layout.size(), 2u);
        EXPECT_EQ(layout[0].vertexIndex, 4);
        EXPECT_EQ(layout[1].vertexIndex, 9);
        // The padded box spans the square, so the points sit 0.1 scene units in from its edges.
        EXPECT_NEAR(layout[0].coordinate[0], 0.1f, 1e-3f);
        EXPECT_NEAR(layout[0].coordinate[1], 0.05f, 1e-3f);
        EXPECT_NEAR(layout[1].coordinate[0], 0.9f, 1e-3f);
        EXPECT_NEAR(layout[1].coordinate[1], 0.95f, 1e-3f);
        EXPECT_EQ(layout[1].coordinate[2], 0.0f);
    }
}

TEST(TextureAtlas, ManyIslandsLandInsideTheSquareWithoutOverlap)
{
    AtlasIslandStore islands;
    for (int32_t key = 0; key < 12; ++key) {
        AtlasIslandStrand& strand = islands[key][0];
        for (int32_t p = 0; p < 5; ++p) {
            // Each island gets five consecutive numbers, so vertexIndex / 5 below gives the island
            // back.
            strand.vertexIndices.push_back(key * 5 + p);
            strand.points.emplace_back(0.05f * static_cast<float>(p % 2), 0.3f * static_cast<float>(p) * (1 + key % 3));
        }
    }
    const std::vector<AtlasCoordinate> layout = LayoutTextureAtlas(islands, true);
    ASSERT_EQ(layout.size(), 60u);
    std::vector<float> umin(12, 2.0f), umax(12, -1.0f), vmin(12, 2.0f), vmax(12, -1.0f);
    for (const AtlasCoordinate& c : layout) {
        EXPECT_GE(c.coordinate[0], 0.0f);
        EXPECT_LE(c.coordinate[0], 1.0f);
        EXPECT_GE(c.coordinate[1], 0.0f);
        EXPECT_LE(c.coordinate[1], 1.0f);
        const size_t island = static_cast<size_t>(c.vertexIndex / 5);
        umin[island] = std::min(umin[island], c.coordinate[0]);
        umax[island] = std::max(umax[island], c.coordinate[0]);
        vmin[island] = std::min(vmin[island], c.coordinate[1]);
        vmax[island] = std::max(vmax[island], c.coordinate[1]);
    }
    for (size_t a = 0; a < 12; ++a)
        for (size_t b = a + 1; b < 12; ++b) {
            // Two boxes are apart when one ends before the other begins on at least one axis;
            // touching is allowed.
            const bool apart = umax[a] <= umin[b] || umax[b] <= umin[a] || vmax[a] <= vmin[b] || vmax[b] <= vmin[a];
            EXPECT_TRUE(apart) << a << " " << b;
        }
}

TEST(TextureAtlas, EmptyStoreGivesNoCoordinates) { EXPECT_TRUE(LayoutTextureAtlas({}, true).empty()); }

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

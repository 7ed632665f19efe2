// The grid search for overlapping boxes finds exactly the pairs that testing every pair finds, in the
// same order, whatever the mix of box sizes, shapes and places.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "solver/BoxPairSearch.h"
#include "solver/CollisionDetection.h"

namespace Tavrin::Zelk::Testing {
namespace {

using BoxList = std::vector<AxisAlignedBox>;
using PairList = std::vector<std::pair<int32_t, int32_t>>;

PairList EveryOverlappingPair(const BoxList& a, const BoxList* b)
{
    PairList pairs;
    for (size_t j = 0; j < a.size(); ++j) {
        const size_t end = b ? b->size() : j;
        for (size_t k = 0; k < end; ++k)
            if (BoxesOverlap(a[j], b ? (*b)[k] : a[k]))
                pairs.emplace_back(int32_t(j), int32_t(k));
    }
    return pairs;
}

AxisAlignedBox CubeAt(float x, float y, float z, float size)
{
    return {{{x, y, z}}, {{x + size, y + size, z + size}}};
}

// Boxes of one size but for a spread factor, in a cube of the given side.
BoxList RandomBoxes(uint32_t seed, int count, float side, float size, float spread)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    BoxList boxes;
    for (int i = 0; i < count; ++i) {
        AxisAlignedBox box;
        for (int k = 0; k < 3; ++k) {
            box.min[k] = side * unit(random);
            box.max[k] = box.min[k] + size * std::pow(spread, unit(random));
        }
        boxes.push_back(box);
    }
    return boxes;
}

// Unbounded, inverted, point and repeated boxes, and unit cubes of a lattice touching on faces.
BoxList OddBoxes(uint32_t seed)
{
    BoxList boxes = RandomBoxes(seed, 300, 4.0f, 0.2f, 4.0f);
    const float inf = std::numeric_limits<float>::infinity();
    boxes.push_back({{{-inf, -inf, -inf}}, {{inf, inf, inf}}});
    boxes.push_back({{{1.0f, 1.0f, 1.0f}}, {{0.5f, 2.0f, 2.0f}}});  // inverted in x
    // Inverted across several cells, and a long box that still overlaps it.
    boxes.push_back({{{3.0f, 1.0f, 1.0f}}, {{0.5f, 2.0f, 2.0f}}});
    boxes.push_back({{{0.0f, 1.2f, 1.2f}}, {{4.0f, 1.4f, 1.4f}}});
    boxes.push_back({{{2.0f, 2.0f, 2.0f}}, {{2.0f, 2.0f, 2.0f}}});
    boxes.push_back({{{2.0f, 2.0f, 2.0f}}, {{2.0f, 2.0f, 2.0f}}});
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            for (int z = 0; z < 4; ++z)
                boxes.push_back(CubeAt(float(x), float(y), float(z), 1.0f));
    for (int i = 0; i < 20; ++i)
        boxes.push_back(boxes[size_t(i) * 7]);
    return boxes;
}

// Two clusters a million apart: more cells across than the grid's coordinates hold at the boxes' size.
BoxList FarClusters(uint32_t seed)
{
    BoxList boxes = RandomBoxes(seed, 400, 1.0f, 0.05f, 2.0f);
    for (AxisAlignedBox box : RandomBoxes(seed + 1, 400, 1.0f, 0.05f, 2.0f)) {
        for (int k = 0; k < 3; ++k) {
            box.min[k] += 1e6f;
            box.max[k] += 1e6f;
        }
        boxes.push_back(box);
    }
    return boxes;
}

TEST(BoxPairSearch, FindsEveryOverlappingPairOnceAndInOrder)
{
    const struct {
        std::string name;
        BoxList boxes;
    } scenes[] = {
        {"few", RandomBoxes(1, 40, 1.0f, 0.2f, 2.0f)},
        {"similar", RandomBoxes(2, 3000, 10.0f, 0.3f, 2.0f)},
        {"sizes over three decades", RandomBoxes(3, 2000, 10.0f, 0.01f, 1000.0f)},
        {"flat", RandomBoxes(4, 2000, 10.0f, 0.0f, 1.0f)},
        {"odd", OddBoxes(5)},
        {"far clusters", FarClusters(6)},
    };
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.name);
        PairList found;
        FindOverlappingBoxPairs(scene.boxes, nullptr, found);
        const PairList expected = EveryOverlappingPair(scene.boxes, nullptr);
        EXPECT_FALSE(expected.empty() && scene.name != "flat");
        EXPECT_EQ(found, expected);

        // Split into two lists of unequal length: the pairs across them.
        const size_t half = scene.boxes.size() / 3;
        const BoxList a(scene.boxes.begin(), scene.boxes.begin() + std::ptrdiff_t(half));
        const BoxList b(scene.boxes.begin() + std::ptrdiff_t(half), scene.boxes.end());
        // And against a list of nothing but unbounded and inverted boxes, as planes and meshes give.
        const float inf = std::numeric_limits<float>::infinity();
        const BoxList odd = {{{{-inf, -inf, -inf}}, {{inf, inf, inf}}}, {{{3.0f, 1.0f, 1.0f}}, {{0.5f, 2.0f, 2.0f}}}};
        for (const auto& [first, second] :
             {std::pair{&a, &b}, std::pair{&b, &a}, std::pair{&scene.boxes, &odd}, std::pair{&odd, &scene.boxes}}) {
            FindOverlappingBoxPairs(*first, second, found);
            EXPECT_EQ(found, EveryOverlappingPair(*first, second));
        }
    }
}

TEST(BoxPairSearch, EmptyListsGiveNoPairs)
{
    const BoxList none, some = RandomBoxes(7, 100, 1.0f, 0.3f, 1.0f);
    PairList found{{1, 0}};
    FindOverlappingBoxPairs(none, nullptr, found);
    EXPECT_TRUE(found.empty());
    FindOverlappingBoxPairs(some, &none, found);
    EXPECT_TRUE(found.empty());
    FindOverlappingBoxPairs(none, &some, found);
    EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace Tavrin::Zelk::Testing

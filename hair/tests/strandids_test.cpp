#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "hair/strandids.h"

namespace Tavrin::Kavrilon {
namespace {

TEST(StrandIds, HashesGiveTheirReferenceValues)
{
    // Values computed independently from the hash definitions.
    EXPECT_EQ(HashStrandId(0), 1800329511u);
    EXPECT_EQ(HashStrandId(1), 3028713910u);
    EXPECT_EQ(HashStrandId(5), 32663278u);
    EXPECT_EQ(HashStrandId(0xFFFFFFFEu), 2115881666u);
    EXPECT_EQ(HashStrandIds(0u, 0u), 720020139u);
    EXPECT_EQ(HashStrandIds(1u, 2u), 269180586u);
    EXPECT_EQ(HashStrandIds(0xFFFFFFFFu, 7u), 257268245u);
    EXPECT_EQ(HashStrandIds(3u, 4, 5), 1671486810u);
    EXPECT_EQ(HashStrandIds(7u, -2, -1), 1640821488u);
}

// The invariant after every operation: ids unique and the map sends each id in use to its strand.
void ExpectConsistent(const std::vector<uint32_t>& ids, const StrandIdMap& map)
{
    size_t inUse = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == NoStrandId)
            continue;
        ++inUse;
        int32_t index = -1;
        ASSERT_TRUE(map.Find(ids[i], index)) << ids[i];
        EXPECT_EQ(index, static_cast<int32_t>(i));
    }
    EXPECT_EQ(map.Size(), inUse);
}

TEST(StrandIds, DuplicatesFollowTheHashChain)
{
    std::vector<uint32_t> ids;
    StrandIdMap map;
    ResizeStrandIdsAndMapping(ids, map, 3);
    const uint32_t requested[2] = {5, 5};
    UpdateStrandIdsAndMapping(ids, map, 0, Span<const uint32_t>(requested, 2));
    EXPECT_EQ(ids[0], 5u);
    EXPECT_EQ(ids[1], HashStrandId(5));
    ExpectConsistent(ids, map);

    // An id held outside the range: the range strand gets the hashed id, the other keeps its own.
    const uint32_t taken[1] = {5};
    UpdateStrandIdsAndMapping(ids, map, 2, Span<const uint32_t>(taken, 1));
    EXPECT_EQ(ids[0], 5u);
    EXPECT_EQ(ids[2], HashStrandId(HashStrandId(5)));
    ExpectConsistent(ids, map);
}

TEST(StrandIds, UnsetIdsStartAtZeroAndChain)
{
    std::vector<uint32_t> ids;
    StrandIdMap map;
    ResizeStrandIdsAndMapping(ids, map, 3);
    const uint32_t none[3] = {NoStrandId, NoStrandId, NoStrandId};
    UpdateStrandIdsAndMapping(ids, map, 0, Span<const uint32_t>(none, 3));
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[1], HashStrandId(0));
    EXPECT_EQ(ids[2], HashStrandId(HashStrandId(0)));
    ExpectConsistent(ids, map);
}

TEST(StrandIds, IdsMovingWithinTheRangeSwapCleanly)
{
    std::vector<uint32_t> ids;
    StrandIdMap map;
    ResizeStrandIdsAndMapping(ids, map, 3);
    const uint32_t first[3] = {1, 2, 3};
    UpdateStrandIdsAndMapping(ids, map, 0, Span<const uint32_t>(first, 3));
    const uint32_t rotated[3] = {2, 3, 1};
    UpdateStrandIdsAndMapping(ids, map, 0, Span<const uint32_t>(rotated, 3));
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 1}));
    ExpectConsistent(ids, map);
}

TEST(StrandIds, ResizeAndEraseKeepTheMapInStep)
{
    std::vector<uint32_t> ids;
    StrandIdMap map;
    ResizeStrandIdsAndMapping(ids, map, 4);
    const uint32_t values[4] = {10, 11, 12, 13};
    UpdateStrandIdsAndMapping(ids, map, 0, Span<const uint32_t>(values, 4));
    EraseStrandIdAndShiftMapping(ids, map, 1);
    EXPECT_EQ(ids, (std::vector<uint32_t>{10, 12, 13}));
    ExpectConsistent(ids, map);
    ResizeStrandIdsAndMapping(ids, map, 2);
    EXPECT_FALSE(map.Contains(13));
    ExpectConsistent(ids, map);
    ResizeStrandIdsAndMapping(ids, map, 5);
    EXPECT_EQ(ids[4], NoStrandId);
    EXPECT_EQ(map.Size(), 2u);
    ResizeStrandIdsAndMapping(ids, map, 0);
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_THROW(UpdateStrandIdsAndMapping(ids, map, 0, Span<const uint32_t>(values, 1)), std::out_of_range);
}

TEST(StrandIds, MapMatchesAStandardMapUnderRandomEdits)
{
    std::mt19937 random(7);
    StrandIdMap map;
    std::unordered_map<uint32_t, int32_t> reference;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t id = random() % 2000;
        switch (random() % 3) {
        case 0:
        case 1:
            map.Set(id, step);
            reference[id] = step;
            break;
        default:
            EXPECT_EQ(map.Erase(id), reference.erase(id) == 1);
        }
    }
    EXPECT_EQ(map.Size(), reference.size());
    for (uint32_t id = 0; id < 2000; ++id) {
        int32_t index = -1;
        const auto it = reference.find(id);
        ASSERT_EQ(map.Find(id, index), it != reference.end());
        if (it != reference.end()) {
            EXPECT_EQ(index, it->second);
        }
    }
    map.Set(NoStrandId, 3);
    EXPECT_FALSE(map.Contains(NoStrandId));
}

}  // namespace
}  // namespace Tavrin::Kavrilon

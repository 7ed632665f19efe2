#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <unordered_map>
#include <utility>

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

// Also in a table whose slot count is no power of two (reserved for 1,000 ids: 1,344 slots), where
// probe runs and backward shifts wrap at its end.
TEST(StrandIds, MapMatchesAStandardMapUnderRandomEdits)
{
    for (const size_t reserved : {size_t(0), size_t(1000)}) {
        SCOPED_TRACE(reserved);
        std::mt19937 random(7);
        StrandIdMap map;
        map.Reserve(reserved);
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
}

// At most three quarters full, and a large table in whole large pages: a million ids take 12 MB of
// slots, where the next power of two would take 16.
TEST(StrandIds, ReservedTablesAreAtMostThreeQuartersFullAndLargeOnesWholeLargePages)
{
    const struct {
        size_t ids;
        size_t bytes;
    } cases[] = {{1, 16 * 8}, {12, 16 * 8}, {13, 32 * 8}, {1000, 1344 * 8}, {1000000, 6 * (size_t(2) << 20)},
                 {500000, 3 * (size_t(2) << 20)}, {196608, 262144 * 8}};
    for (const auto& c : cases) {
        StrandIdMap map;
        map.Reserve(c.ids);
        EXPECT_EQ(map.GetMemoryUsage(), c.bytes) << c.ids << " ids";
        EXPECT_LE(c.ids * 4, map.GetMemoryUsage() / 8 * 3) << c.ids << " ids";
    }
}

std::vector<std::pair<uint32_t, int32_t>> SlotOrder(const StrandIdMap& map)
{
    std::vector<std::pair<uint32_t, int32_t>> slots;
    map.ForEach([&](uint32_t id, int32_t index) { slots.emplace_back(id, index); });
    return slots;
}

// Built on the workers, the map holds every id in the slot that insertion in index order gives,
// however full the table and however the probe runs wrap past its end.
TEST(StrandIds, MapsBuiltOnTheWorkersHaveTheSlotsOfInsertionInOrder)
{
    std::mt19937 random(11);
    auto distinct = [&](int32_t n, uint32_t range) {
        std::vector<uint32_t> ids;
        std::unordered_map<uint32_t, bool> seen;
        while (static_cast<int32_t>(ids.size()) < n) {
            const uint32_t id = random() % range;
            if (seen.emplace(id, true).second)
                ids.push_back(id);
        }
        return ids;
    };
    std::vector<uint32_t> consecutive(30000);
    std::iota(consecutive.begin(), consecutive.end(), 0u);
    const struct {
        const char* name;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"consecutive", consecutive},
        // Exactly three quarters of 32768 slots: long probe runs.
        {"random, table as full as it gets", distinct(24576, 0xFFFFFFFEu)},
        {"random from a narrow range", distinct(20000, 40000)},
        {"a few", distinct(40, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrandIdMap serial;
        serial.Reserve(c.ids.size());
        for (size_t k = 0; k < c.ids.size(); ++k)
            serial.Set(c.ids[k], static_cast<int32_t>(k) + 3);
        for (int round = 0; round < 4; ++round) {
            StrandIdMap parallel;
            ASSERT_TRUE(parallel.InsertDistinct(c.ids.data(), static_cast<int32_t>(c.ids.size()), 3));
            EXPECT_EQ(parallel.Size(), c.ids.size());
            ASSERT_EQ(SlotOrder(parallel), SlotOrder(serial));
        }
    }
}

// A repeated id among many fresh ones: the map is still built as one strand at a time builds it,
// the later strand following the hash chain.
TEST(StrandIds, RepeatedIdsAmongManyFollowTheHashChain)
{
    std::vector<uint32_t> requested(20000);
    for (size_t k = 0; k < requested.size(); ++k)
        requested[k] = static_cast<uint32_t>(k) * 3u;
    requested[15000] = requested[10];
    std::vector<uint32_t> ids;
    StrandIdMap map;
    ResizeStrandIdsAndMapping(ids, map, static_cast<int32_t>(requested.size()));
    UpdateStrandIdsAndMapping(ids, map, 0, Span<const uint32_t>(requested));
    EXPECT_EQ(ids[10], 30u);
    EXPECT_EQ(ids[15000], HashStrandId(30u));
    ExpectConsistent(ids, map);
    // The same for a map rebuilt from ids that repeat: the last strand wins.
    ids[15000] = 30u;
    RebuildStrandIdMapping(ids, map);
    int32_t index = -1;
    ASSERT_TRUE(map.Find(30u, index));
    EXPECT_EQ(index, 15000);
    EXPECT_EQ(map.Size(), ids.size() - 1);
    StrandIdMap empty;
    EXPECT_FALSE(empty.InsertDistinct(requested.data(), static_cast<int32_t>(requested.size()), 0));
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_TRUE(SlotOrder(empty).empty());
}

}  // namespace
}  // namespace Tavrin::Kavrilon

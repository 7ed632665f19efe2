#include <gtest/gtest.h>

#include "operators/generators/randomrealarray.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

TEST(RandomRealArray, EmptyTableAndNegativeChunkGiveZero)
{
    RandomRealArray table;
    EXPECT_EQ(table.GetNumber(0, 0), 0.0f);
    table.Reset(RandomKey(3, 6, 2048, 1), 10, 1);
    EXPECT_EQ(table.GetNumber(-1, 0), 0.0f);
}

TEST(RandomRealArray, IndicesWrapAroundAndValuesStayInUnitRange)
{
    RandomRealArray table;
    table.Reset(RandomKey(3, 6, 2048, 1), 10, 1);
    EXPECT_EQ(table.GetNumber(12, 0), table.GetNumber(2, 0));
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_GE(table.GetNumber(i, 0), 0.0f);
        EXPECT_LT(table.GetNumber(i, 0), 1.0f);
    }
}

TEST(RandomRealArray, KeptWhileCountAndSeedStayRebuiltOtherwise)
{
    RandomRealArray table;
    table.Reset(RandomKey(3, 6, 2048, 1), 50, 1);
    std::vector<float> first;
    for (int32_t i = 0; i < 50; ++i)
        first.push_back(table.GetNumber(i, 0));
    // Only the seed tag is compared: a key differing in other parts keeps the table.
    table.Reset(RandomKey(3, 7, 1, 1), 50, 1);
    for (int32_t i = 0; i < 50; ++i)
        EXPECT_EQ(table.GetNumber(i, 0), first[static_cast<size_t>(i)]);
    table.Reset(RandomKey(3, 6, 2048, 2), 50, 1);
    int32_t differing = 0;
    for (int32_t i = 0; i < 50; ++i)
        differing += table.GetNumber(i, 0) != first[static_cast<size_t>(i)];
    EXPECT_GT(differing, 40);
}

TEST(RandomRealArray, LargerChunksRefillWithTheSameValues)
{
    RandomRealArray a, b;
    a.Reset(RandomKey(3, 5, 0, 9), 4, 2);
    b.Reset(RandomKey(3, 5, 0, 9), 4, 2);
    b.Reset(RandomKey(3, 5, 0, 9), 4, 2);
    EXPECT_EQ(a.GetSize(), 8);
    for (int32_t chunk = 0; chunk < 4; ++chunk)
        for (int32_t k = 0; k < 2; ++k)
            EXPECT_EQ(a.GetNumber(chunk, k), b.GetNumber(chunk, k));
}

// A table refilled for another chunk count has the length and values of a fresh one, also when
// its old value count happens to equal the new chunk count.
TEST(RandomRealArray, RefilledTablesMatchFreshOnes)
{
    struct Case {
        int32_t firstCount, count, chunkSize;
    };
    const Case cases[] = {{5, 10, 2}, {4, 12, 3}, {10, 10, 2}, {7, 3, 2}, {6, 6, 1}, {3, 9, 1}};
    const RandomKey key(3, 5, 0, 9);
    for (const Case& c : cases) {
        RandomRealArray reused, fresh;
        reused.Reset(key, c.firstCount, c.chunkSize);
        reused.Reset(key, c.count, c.chunkSize);
        fresh.Reset(key, c.count, c.chunkSize);
        ASSERT_EQ(reused.GetSize(), c.count * c.chunkSize) << c.firstCount << " then " << c.count;
        for (int32_t chunk = 0; chunk < c.count; ++chunk)
            for (int32_t k = 0; k < c.chunkSize; ++k)
                EXPECT_EQ(reused.GetNumber(chunk, k), fresh.GetNumber(chunk, k)) << c.firstCount << " then " << c.count;
    }
}

TEST(RandomRealArray, DeferredTablesDrawWhatIsPreparedWithTheFullTablesValues)
{
    const RandomKey key(3, 6, 2048, 1);
    RandomRealArray full;
    full.Reset(key, 100, 1);
    // A length far beyond what is read costs nothing until values are asked for.
    RandomRealArray deferred;
    deferred.ResetDeferred(key, 50000000, 1);
    EXPECT_EQ(deferred.GetSize(), 50000000);
    EXPECT_EQ(deferred.GetDrawnCount(), 0);
    // In steps, the stream goes on where it stopped.
    for (int32_t step : {30, 100, 50})
        deferred.Prepare(step);
    EXPECT_EQ(deferred.GetDrawnCount(), 100);
    for (int32_t i = 0; i < 100; ++i)
        ASSERT_EQ(deferred.GetNumber(i, 0), full.GetNumber(i, 0)) << i;
    // Kept while the count and seed stay: what was drawn stays drawn.
    deferred.ResetDeferred(RandomKey(3, 6, 2049, 1), 50000000, 1);
    EXPECT_EQ(deferred.GetDrawnCount(), 100);
    // A short table draws no more than it holds, and indices wrap into it.
    RandomRealArray shortTable;
    shortTable.ResetDeferred(key, 10, 1);
    shortTable.Prepare(25);
    EXPECT_EQ(shortTable.GetDrawnCount(), 10);
    EXPECT_EQ(shortTable.GetNumber(12, 0), full.GetNumber(2, 0));
}

TEST(RandomRealArray, GroupColorsRepeatEveryThirtyGroups)
{
    const RandomRealArray& colors = RandomRealArray::GetGroupColorTable();
    EXPECT_EQ(colors.GetSize(), 90);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(colors.GetNumber(31, k), colors.GetNumber(1, k));
    EXPECT_NE(colors.GetNumber(1, 0), colors.GetNumber(2, 0));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

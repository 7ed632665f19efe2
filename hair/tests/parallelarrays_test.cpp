#include "hair/parallelarrays.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Tavrin::Plugins::Kavrilon {
namespace {

// Record arrays on both sides of the size from which they get mappings of their own: grown, shrunk
// and copied, every element keeps its value, a large one starts on a large-page boundary, and what
// is mapped for it covers it with at most an eighth (or a small page) to spare.
TEST(ParallelArrays, ArraysAcrossTheLargePageSizeKeepEveryElement)
{
    constexpr size_t kLarge = kLargePageArrayBytes / sizeof(int32_t);
    const size_t counts[] = {1, kLarge - 1, kLarge, kLarge + 1, kLarge * 5 / 4, kLarge * 2 - 3, kLarge * 7 + 11};
    auto value = [](size_t i) { return static_cast<int32_t>(i * 7 + 1); };
    for (size_t count : counts) {
        const size_t bytes = count * sizeof(int32_t);
        const size_t mapped = LargePageArrayBytes(bytes);
        EXPECT_GE(mapped, bytes);
        EXPECT_EQ(mapped % 4096, 0u);
        EXPECT_LE(mapped - bytes, std::max<size_t>(bytes / 8, 4095)) << count;

        RecordVector<int32_t> values;
        values.resize(count);
        for (size_t i = 0; i < count; ++i)
            values[i] = value(i);
        if (count >= kLarge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % kLargePageBytes, 0u) << count;
        }
        ParallelResize(values, count * 2 + 5, int32_t(-3));
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], i < count ? value(i) : -3) << count << " " << i;
        values.resize(count);
        values.shrink_to_fit();
        const RecordVector<int32_t> copy = values;
        ASSERT_EQ(copy.size(), count);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(copy[i], value(i)) << count << " " << i;
    }
}


// Standard arrays grown by the workers' resize keep every element they held and fill the rest,
// from empty, from small and from long arrays, with and without room already reserved.
TEST(ParallelArrays, StandardArraysGrownInParallelKeepTheirElements)
{
    constexpr size_t kLong = kParallelArrayBytes / sizeof(int32_t);
    const size_t counts[][2] = {{0, kLong * 3}, {5, kLong * 2}, {kLong + 3, kLong * 4 + 1}, {kLong * 2, kLong * 2 + 7}, {10, 20}};
    for (const auto& [before, after] : counts)
        for (bool reserved : {false, true}) {
            std::vector<int32_t> values(before);
            for (size_t i = 0; i < before; ++i)
                values[i] = static_cast<int32_t>(i * 3 + 2);
            if (reserved)
                values.reserve(after);
            ParallelResize(values, after, int32_t(-9));
            ASSERT_EQ(values.size(), after);
            for (size_t i = 0; i < after; ++i)
                ASSERT_EQ(values[i], i < before ? static_cast<int32_t>(i * 3 + 2) : -9) << before << " to " << after << " at " << i;
        }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

#include <gtest/gtest.h>

#include "hair/strandgrouppattern.h"

namespace Tavrin {
namespace {

// Accepted members of [-12, 12] for a pattern, or "invalid".
std::string Members(const char* pattern)
{
    NumberSet<int> set;
    if (!set.Parse(pattern))
        return "invalid";
    std::string members;
    for (int value = -12; value <= 12; ++value)
        members += set.IsInsideSet(value) ? '1' : '.';
    return members;
}

// Members of [-12, 12] given as a predicate.
template <class Predicate>
std::string Expect(Predicate accepts)
{
    std::string members;
    for (int value = -12; value <= 12; ++value)
        members += accepts(value) ? '1' : '.';
    return members;
}

TEST(NumberSet, PatternTable)
{
    const auto all = Expect([](int) { return true; });
    const auto none = Expect([](int) { return false; });
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"", none},  // the parser's empty set; the tester turns an empty pattern into "all"
        {"1", Expect([](int v) { return v == 1; })},
        {"1,3", Expect([](int v) { return v == 1 || v == 3; })},
        {"2+", Expect([](int v) { return v >= 2; })},
        {"3-", Expect([](int v) { return v <= 3; })},
        {"2:5", Expect([](int v) { return v >= 2 && v <= 5; })},
        {"0:10:3", Expect([](int v) { return v == 0 || v == 3 || v == 6 || v == 9; })},
        {"^2", Expect([](int v) { return v != 2; })},
        {"^2:6:2", Expect([](int v) { return v != 2 && v != 4 && v != 6; })},
        {"^1,^2", all},
        {"5:2", none},
        {"^5:2", all},
        {"-1", all},
        {"5:", Expect([](int v) { return v == 5; })},
        {"1,", Expect([](int v) { return v == 1; })},
        {"5+ ", Expect([](int v) { return v == 5; })},
        {"1 : 4", Expect([](int v) { return v >= 1 && v <= 4; })},
        {"3abc", Expect([](int v) { return v == 3; })},
        {"-5", Expect([](int v) { return v == -5; })},
        {"-5-", Expect([](int v) { return v <= -5; })},
        {"1:9:-1", Expect([](int v) { return v >= 1 && v <= 9; })},
        {":5", "invalid"},
        {"1:2:3:4", "invalid"},
        {"^", "invalid"},
        {"+", "invalid"},
        {",", "invalid"},
        {"1,,2", "invalid"},
        {" ^3", "invalid"},
        {"2147483648", "invalid"},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(Members(pattern), expected) << '"' << pattern << '"';
}

TEST(NumberSet, InvalidItemKeepsTheItemsBeforeIt)
{
    NumberSet<int> set;
    EXPECT_FALSE(set.Parse("1,,2"));
    ASSERT_EQ(set.GetRanges().size(), 1u);
    EXPECT_TRUE(set.IsInsideSet(1));
    EXPECT_FALSE(set.IsInsideSet(2));
}

TEST(NumberSet, ZeroStepDoesNotDivide)
{
    NumberSet<int> set;
    ASSERT_TRUE(set.Parse("1:5:0"));
    EXPECT_TRUE(set.IsInsideSet(1));
    EXPECT_FALSE(set.IsInsideSet(3));
    EXPECT_FALSE(set.IsInsideSet(6));
    ASSERT_TRUE(set.Parse("^1:5:0"));
    EXPECT_TRUE(set.IsInsideSet(3));
}

TEST(NumberSet, StepsFromTheOpenMarkerAndExtremes)
{
    NumberSet<int> set;
    ASSERT_TRUE(set.Parse("-1:10:2"));  // from is the open marker and the stride counts from it
    EXPECT_TRUE(set.IsInsideSet(-3));
    EXPECT_TRUE(set.IsInsideSet(1));
    EXPECT_FALSE(set.IsInsideSet(2));
    ASSERT_TRUE(set.Parse("-2147483648:2147483647:2147483647"));
    EXPECT_TRUE(set.IsInsideSet(-2147483648));
    EXPECT_TRUE(set.IsInsideSet(-1));
    EXPECT_FALSE(set.IsInsideSet(2147483647));
}

}  // namespace
}  // namespace Tavrin

/*
 * Checks the text patterns that choose strand groups, first as plain sets of integers and then
 * applied to the strands of a hair. Members and Expect write membership over -12 to 12 as strings
 * of the same form, so one comparison covers 25 values and a failure shows which ones differ. The
 * tester part sets a hair, then an allowed set, and reads back the strand indices that pass. Both
 * parts pin down what remains of a pattern after an invalid item.
 */
#include <gtest/gtest.h>

#include "hair/hair.h"
#include "hair/strandgrouppattern.h"
#include "hair/tests/haircapturelog.h"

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

// Items separated by commas form a union, which is why "^1,^2" accepts everything: 1 passes the
// second item and 2 passes the first. Bounds are inclusive and a stride counts from the lower one,
// so "0:10:3" stops at 9. A lone "-1" is the open marker and accepts everything, whereas "-5" is
// an ordinary number. A space before the plus's end of item matters too: "5+ " accepts only 5.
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
    // Parsing stops at the empty item, so the 1 is kept and the 2 after it is never added.
    ASSERT_EQ(set.GetRanges().size(), 1u);
    EXPECT_TRUE(set.IsInsideSet(1));
    EXPECT_FALSE(set.IsInsideSet(2));
}

TEST(NumberSet, ZeroStepDoesNotDivide)
{
    NumberSet<int> set;
    // With a step of 0 the lower bound is still a member but 3 is not, although it lies between
    // the bounds. The negated form turns this round and accepts 3.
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
    // The open marker removes the lower bound but remains the origin of the stride: -3 and 1 are
    // two away from -1, while 2 is three away.
    EXPECT_TRUE(set.IsInsideSet(-3));
    EXPECT_TRUE(set.IsInsideSet(1));
    EXPECT_FALSE(set.IsInsideSet(2));
    // Distances here exceed the range of int. From the lower bound to -1 it is 2147483647, exactly
    // one step; to the upper bound it is 4294967295, two steps and 1 left over, so that value is
    // out.
    ASSERT_TRUE(set.Parse("-2147483648:2147483647:2147483647"));
    EXPECT_TRUE(set.IsInsideSet(-2147483648));
    EXPECT_TRUE(set.IsInsideSet(-1));
    EXPECT_FALSE(set.IsInsideSet(2147483647));
}

// Gives each strand two points, so strand s starts at vertex 2 * s. Groups are left unset, which
// the first tester test relies on.
void MakeHair(Plugins::Kavrilon::Hair& hair, int32_t strandCount)
{
    hair.SetStrandCount(strandCount);
    hair.SetVertexCount(strandCount * 2);
    hair.SetUsesStrandTopology(true);
    std::vector<Kavrilon::StrandTopology> topologies(strandCount);
    for (int32_t s = 0; s < strandCount; ++s)
        topologies[s] = {2 * s, 2};
    hair.SetStrandTopologies(0, strandCount, topologies.data());
}

std::vector<int32_t> Applicable(const Kavrilon::StrandGroupApplicationTester& tester)
{
    std::vector<int32_t> indices;
    tester.GetApplicableStrandIndices(indices);
    return indices;
}

TEST(StrandGroupApplicationTester, HairWithoutGroupsIsGroupZero)
{
    Plugins::Kavrilon::Hair hair;
    MakeHair(hair, 3);
    Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    // Each of these patterns accepts 0, the group that strands have when the hair stores none.
    for (const char* pattern : {"", "0", "0+", "^1"}) {
        tester.SetAllowedGroupSet(pattern);
        EXPECT_EQ(Applicable(tester), (std::vector<int32_t>{0, 1, 2})) << pattern;
    }
    // A null pattern accepts every strand, like the empty one.
    tester.SetAllowedGroupSet(nullptr);
    EXPECT_EQ(Applicable(tester).size(), 3u);
    tester.SetAllowedGroupSet("1");
    EXPECT_TRUE(Applicable(tester).empty());
    EXPECT_EQ(tester.GetStrandGroup(7), 0);  // out of range reads as group 0
}

TEST(StrandGroupApplicationTester, ReadsGroupsAndReplacesSets)
{
    Plugins::Kavrilon::Hair hair;
    MakeHair(hair, 5);
    hair.SetUsesStrandGroups(true);
    const int32_t groups[] = {0, 4, 2, 4, -3};
    hair.SetStrandGroups(0, 5, groups);
    Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    tester.SetAllowedGroupSet("2:4");
    EXPECT_EQ(Applicable(tester), (std::vector<int32_t>{1, 2, 3}));
    // The new group replaces the earlier set instead of adding to it: strand 2, in group 2, drops
    // out.
    tester.SetAllowedGroup(4);
    EXPECT_EQ(Applicable(tester), (std::vector<int32_t>{1, 3}));
    // Zero means no restriction here: all five strands pass, though only strand 0 is in group 0.
    tester.SetAllowedGroup(0);
    EXPECT_EQ(Applicable(tester).size(), 5u);
    // The tester keeps no cache: a changed group is seen at once.
    const int32_t changed = 9;
    hair.SetStrandGroups(0, 1, &changed);
    tester.SetAllowedGroupSet("9");
    EXPECT_TRUE(tester.IsOperatorApplicableToStrand(0));
}

TEST(StrandGroupApplicationTester, InvalidPatternWarnsAndKeepsTheItemsBefore)
{
    Kavrilon::Testing::HairCaptureLog log;
    Plugins::Kavrilon::Hair hair;
    MakeHair(hair, 2);
    Kavrilon::StrandGroupApplicationTester tester;
    tester.SetHair(hair);
    tester.SetAllowedGroupSet("0,x");
    // The item before the bad one survives, so group 0 stays allowed and both strands pass, but
    // the warning is still logged.
    EXPECT_TRUE(log.Logged(L"\"0,x\" is not a valid expression"));
    EXPECT_EQ(Applicable(tester).size(), 2u);
    // With the bad item first nothing is kept, and the set is then empty: no strand passes, unlike
    // with an empty pattern.
    tester.SetAllowedGroupSet("x,0");
    EXPECT_TRUE(Applicable(tester).empty());
}

}  // namespace
}  // namespace Tavrin

/*
 * Checks an operator that writes widths to the points of strands: a base width, shaped by an
 * optional curve along the strand and an optional per-strand or per-vertex channel, and reduced by
 * an optional random draw. The tests that run it set the changer's parameters, call Apply on a
 * small hair and read the widths back strand by strand. Widths that are not its business must
 * survive: those of short strands, of strands outside the group pattern and, after a failure, of
 * the whole hair.
 */
#include "operators/shaping/changewidth.h"

#include <gtest/gtest.h>

#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;
using Core::ParameterType;

std::vector<float> GetStrandWidths(const IHair& hair, int32_t strand)
{
    // Widths lie in one array for the whole hair, so the strand's first vertex index and point
    // count pick out its slice.
    int32_t count = 0, first = 0;
    hair.GetStrandPointCounts(strand, 1, &count);
    hair.GetStrandFirstVertexIndices(strand, 1, &first);
    std::vector<float> widths(static_cast<size_t>(count));
    hair.GetWidths(first, count, widths.data());
    return widths;
}

TEST(ChangeWidth, DefinitionIdAndParameterOrder)
{
    ExpectDefinition(WidthChanger::GetOperatorDefinition(), "ChangeWidth", 36,
                     {{"strandGroupPattern", ParameterType::String},
                      {"width", ParameterType::Float},
                      {"widthCurve", ParameterType::FloatArray},
                      {"randomize", ParameterType::Float},
                      {"randomSeed", ParameterType::Int}});
}

TEST(ChangeWidth, CurveMapAndChannelsShapeTheWidths)
{
    LinearCurve curve;
    struct Case {
        const char* name;
        int32_t channelType;  // -1 none
        std::vector<float> expected0;
        std::vector<float> expected1;
    };
    // Each width is 2 times the curve at i / (n - 1) times the channel value. In the per-strand
    // case the last point of strand 1 gives 2 x 1 x 3 = 6; in the per-vertex case its second point
    // gives 2 x 1/3 x 2 = 4/3.
    const std::vector<Case> cases = {
        {"curve only, two point counts", -1, {0.0f, 1.0f, 2.0f}, {0.0f, 2.0f / 3.0f, 4.0f / 3.0f, 2.0f}},
        {"per-strand channel", 0, {0.0f, 0.5f, 1.0f}, {0.0f, 2.0f, 4.0f, 6.0f}},
        {"per-vertex channel", 1, {0.0f, 1.0f, 4.0f}, {0.0f, 4.0f / 3.0f, 4.0f, 6.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hair = MakeHair({StraightStrand(3), StraightStrand(4)});
        WidthChanger changer;
        changer.SetValue(WidthChanger::Width, 2.0f);
        changer.widthCurve_ = &curve;
        if (c.channelType == 0) {
            hair->SetStrandChannelCount(StrandDataType::PerStrand, 1);
            const float values[2] = {0.5f, 3.0f};
            hair->SetStrandChannelData(StrandDataType::PerStrand, 0, 0, 2, values);
        } else if (c.channelType == 1) {
            hair->SetStrandChannelCount(StrandDataType::PerVertex, 1);
            // One value per vertex across both strands: the first three belong to strand 0, the
            // last four to strand 1.
            const float values[7] = {1, 1, 2, 1, 2, 3, 3};
            hair->SetStrandChannelData(StrandDataType::PerVertex, 0, 0, 7, values);
        }
        changer.widthChannel_ = {c.channelType, 0};
        EXPECT_TRUE(changer.Apply(*hair));
        ASSERT_TRUE(hair->HasWidths());
        const std::vector<float> w0 = GetStrandWidths(*hair, 0), w1 = GetStrandWidths(*hair, 1);
        // The sizes are asserted first because the loops below index the expected lists by them.
        ASSERT_EQ(w0.size(), c.expected0.size());
        ASSERT_EQ(w1.size(), c.expected1.size());
        for (size_t i = 0; i < w0.size(); ++i)
            EXPECT_NEAR(w0[i], c.expected0[i], 1e-6f);
        for (size_t i = 0; i < w1.size(); ++i)
            EXPECT_NEAR(w1[i], c.expected1[i], 1e-6f);
    }
}

TEST(ChangeWidth, DefaultsGiveWidthOneAndShortStrandsAreLeftAlone)
{
    // Strands of 4, 1, 0 and 2 points make up the 7 vertices. The single-point strand keeps its
    // old 7 while those of 4 and 2 points get the default 1.
    auto hair = MakeHair({StraightStrand(4), StraightStrand(1), {}, StraightStrand(2)});
    hair->SetUsesWidths(true);
    const std::vector<float> old(7, 7.0f);
    hair->SetWidths(0, 7, old.data());
    WidthChanger changer;
    EXPECT_TRUE(changer.Apply(*hair));
    EXPECT_EQ(GetStrandWidths(*hair, 0), std::vector<float>(4, 1.0f));
    EXPECT_EQ(GetStrandWidths(*hair, 1), std::vector<float>(1, 7.0f));
    EXPECT_EQ(GetStrandWidths(*hair, 3), std::vector<float>(2, 1.0f));
}

TEST(ChangeWidth, RandomReductionIsOneDrawPerStrand)
{
    auto hair = MakeIdentifiedHair(IdentityOrder(100));
    WidthChanger changer;
    changer.SetValue(WidthChanger::Randomize, 1.0f);
    EXPECT_TRUE(changer.Apply(*hair));
    // Without this, a changer that ignored Randomize and wrote 1 everywhere would pass the loop.
    bool someReduced = false;
    for (int32_t s = 0; s < hair->GetStrandCount(); ++s) {
        const std::vector<float> widths = GetStrandWidths(*hair, s);
        for (float w : widths) {
            EXPECT_EQ(w, widths[0]);
            EXPECT_GT(w, 0.0f);
            EXPECT_LE(w, 1.0f);
        }
        someReduced = someReduced || widths[0] < 0.99f;
    }
    EXPECT_TRUE(someReduced);
}

// Puts each strand's widths in the slot of its identity, order[i], and not of its storage position
// i, so that runs over differently stored hairs can be compared slot by slot.
std::vector<std::vector<float>> RunById(const std::vector<int32_t>& order, bool parallel)
{
    ParallelSwitch parallelSwitch(parallel);
    auto hair = MakeIdentifiedHair(order);
    LinearCurve curve;
    WidthChanger changer;
    changer.SetValue(WidthChanger::Randomize, 0.6f);
    changer.SetValue(WidthChanger::RandomSeed, 9);
    changer.widthCurve_ = &curve;
    EXPECT_TRUE(changer.Apply(*hair));
    std::vector<std::vector<float>> bySlot(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        bySlot[static_cast<size_t>(order[i])] = GetStrandWidths(*hair, static_cast<int32_t>(i));
    return bySlot;
}

TEST(ChangeWidth, SameResultWithAndWithoutParallelismAndInAnyStrandOrder)
{
    // The comparisons are exact, so a strand's draw has to follow from its identity and the seed,
    // not from its storage position or the way the work is shared out.
    const auto reference = RunById(IdentityOrder(300), true);
    EXPECT_EQ(RunById(IdentityOrder(300), false), reference);
    EXPECT_EQ(RunById(PermutedOrder(300), true), reference);
}

TEST(ChangeWidth, StrandsOutsideThePatternKeepTheirWidths)
{
    auto hair = MakeHair({StraightStrand(2), StraightStrand(2)});
    hair->SetUsesWidths(true);
    const float old[4] = {7, 7, 7, 7};
    hair->SetWidths(0, 4, old);
    hair->SetUsesStrandGroups(true);
    const int32_t groups[2] = {3, 4};
    hair->SetStrandGroups(0, 2, groups);
    WidthChanger changer;
    changer.SetValue(WidthChanger::StrandGroupPattern, L"4");
    EXPECT_TRUE(changer.Apply(*hair));
    EXPECT_EQ(GetStrandWidths(*hair, 0), std::vector<float>(2, 7.0f));
    EXPECT_EQ(GetStrandWidths(*hair, 1), std::vector<float>(2, 1.0f));
}

TEST(ChangeWidth, FailureInsideTheLoopLeavesTheWidthsAsTheyWere)
{
    // The first table shows the failure in tabulation, the second in the loop (the other strands
    // have another point count than the first, so they evaluate the curve directly).
    for (int32_t goodCalls : {3, 1000}) {
        // Three good calls end within the 7 samples for the first strand's point count. The other
        // 499 strands of 6 points need up to 2994 evaluations, so 1000 good calls run out among
        // them.
        std::vector<std::vector<Vector3>> strands(500, StraightStrand(6));
        strands[0] = StraightStrand(7);
        auto hair = MakeHair(strands);
        ThrowingCurve curve(goodCalls);
        WidthChanger changer;
        changer.widthCurve_ = &curve;
        EXPECT_FALSE(changer.Apply(*hair));
        // The hair had no widths to begin with, so unchanged means that they are still absent.
        EXPECT_FALSE(hair->HasWidths());
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

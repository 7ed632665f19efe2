/*
 * Exercises HairGuides, a view over a Hair that addresses data by guide index and point. Channel
 * values are set and read through the view, while selections arrive as bit arrays and are stored
 * on the hair as strand ids. That is why the tests inspect both objects, and why a selection
 * survives the renumbering when guides are deleted.
 */
#include <gtest/gtest.h>

#include "hair/hair.h"
#include "hair/iguides.h"
#include "hair/strandhelpers.h"
#include "hair/tests/haircapturelog.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using StrandDataType = IHair::StrandDataType;

// Twelve vertices at three points each make four guides. Their ids start at 10, so ids and indices
// cannot be confused.
std::unique_ptr<Hair> MakeGuides()
{
    auto hair = std::make_unique<Hair>();
    hair->SetGlobalStrandPointCount(3);
    hair->SetVertexCount(12);
    hair->SetUsesSurfaceDependency(true);
    hair->SetStrandCount(4);
    hair->SetUsesStrandIds(true);
    const int32_t ids[4] = {10, 11, 12, 13};
    hair->SetStrandIds(0, 4, ids);
    return hair;
}

TEST(HairGuides, ChannelsByGuideAndPoint)
{
    auto hair = MakeGuides();
    HairGuides guides(*hair);
    EXPECT_EQ(guides.GetHair(), hair.get());
    guides.SetVertexDataChannelCount(2);
    guides.SetVertexDataChannelName(1, L"AVeryLongChannelNameIndeed");
    // Names are cut to 16 characters.
    EXPECT_EQ(guides.GetVertexDataChannelName(1).View(), L"AVeryLongChannel");
    guides.SetAllVertexData(1, 0.5f);
    guides.SetVertexData(1, 2, 1, 3.0f);
    // With three points per guide, point 1 of guide 2 is flat index 2 * 3 + 1 = 7.
    EXPECT_EQ(guides.GetVertexData(1, 7), 3.0f);
    EXPECT_EQ(guides.GetVertexData(1, 2, 2), 0.5f);
    // Point 3 is past the end of guide 2. Flat index 9 exists and holds 0.5 for guide 3, so 0
    // shows that the read does not run over.
    EXPECT_EQ(guides.GetVertexData(1, 2, 3), 0.0f);
    guides.SetRootDataCount(1);
    guides.SetGuideChannel0Value(3, 9.0f);
    EXPECT_EQ(guides.GetRootData(0, 3), 9.0f);
    EXPECT_EQ(guides.GetRootData(0, 4), 0.0f);
    // One bit is enough to delete channel 0 of two; the former channel 1 then moves down to index
    // 0.
    GuideBitArray first(1, true);
    ASSERT_TRUE(guides.DeleteVertexDataChannels(first));
    EXPECT_EQ(guides.GetVertexDataChannelCount(), 1);
    EXPECT_EQ(guides.GetVertexData(0, 7), 3.0f);
    float value = 0.0f;
    ASSERT_TRUE(Tavrin::Kavrilon::GetStrandChannelValue({Tavrin::Kavrilon::StrandChannelType_PerStrand, 0}, guides, 3, 0, value));
    EXPECT_EQ(value, 9.0f);
    EXPECT_TRUE(Tavrin::Kavrilon::IsStrandChannelValid({Tavrin::Kavrilon::StrandChannelType_PerVertex, 0}, guides));
    EXPECT_FALSE(Tavrin::Kavrilon::IsStrandChannelValid({Tavrin::Kavrilon::StrandChannelType_PerStrand, 1}, guides));
    Tavrin::Kavrilon::Testing::HairCaptureLog log;
    EXPECT_EQ(guides.GetRootDataDeprecated(0, 0), 0.0f);
    EXPECT_EQ(log.FailureCount(), 1u);
}

TEST(HairGuides, SelectionsAsBitsByIdAndDeletion)
{
    auto hair = MakeGuides();
    HairGuides guides(*hair);
    // The fifth bit has no guide and is ignored.
    guides.SetSelectedGuides({false, true, false, true, true});
    int32_t ids[2];
    ASSERT_EQ(hair->GetSelectedStrandIdCount(), 2);
    hair->GetSelectedStrandIds(0, 2, ids);
    EXPECT_EQ(ids[0], 11);
    EXPECT_EQ(ids[1], 13);
    EXPECT_EQ(guides.GetSelectedGuides(), (GuideBitArray{false, true, false, true}));
    guides.SetFrozenGuides({true});
    const uint64_t before = guides.GetGuidesHash();
    ASSERT_TRUE(guides.DeleteGuides({true, false, false, false}));
    EXPECT_EQ(hair->GetStrandCount(), 3);
    // Deleting guide 0 shifts the selected guides 1 and 3 to 0 and 2, and the only frozen guide
    // disappears.
    EXPECT_EQ(guides.GetSelectedGuides(), (GuideBitArray{true, false, true}));
    EXPECT_EQ(guides.GetFrozenGuides(), (GuideBitArray{false, false, false}));
    EXPECT_NE(guides.GetGuidesHash(), before);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

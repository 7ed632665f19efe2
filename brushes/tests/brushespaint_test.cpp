/*
 * Tests the brushes that write data or hand work on instead of bending strands: selecting,
 * painting channels, reverting to input guides and calling a user callback. Selection and the
 * missing channel warning are driven by whole strokes. The paint and revert tests set the weights
 * themselves and call a single step, so the expected values follow from amount, strength and
 * weight alone. The callback test builds its brush directly and calls the stroke methods in order
 * by hand.
 */
#include "brushes/brushespaint.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "brushes/tests/brushtestkit.h"
#include "nativetools/tests/logcapture.h"

namespace Tavrin::Plugins::Kavrilon::Testing {
namespace {

using namespace Brushes;
using DataType = IHair::StrandDataType;

// Copies the ids into an ordered set, the type used in the expectation table, so the two compare
// directly and print in order.
std::set<int32_t> Selected(const IHair& hair)
{
    std::unordered_set<int32_t> ids;
    Tavrin::Kavrilon::LoadSelectedStrandIdSet(hair, ids);
    return {ids.begin(), ids.end()};
}

TEST(SelectBrush, KeysChooseHowTheStrandsUnderTheBrushChangeTheSelection)
{
    // Ids 100, 103, 106, 109; 100 and 103 start selected, the brush covers 103 and 106.
    struct Row {
        int32_t keys;
        std::set<int32_t> selection;
    };
    // Ctrl adds the covered strands to 100 and 103, Alt takes them away and leaves 100, and no key
    // or Shift alone replaces the selection. Both rows with two keys end with nothing selected.
    const Row rows[] = {{KeyCtrl, {100, 103, 106}}, {KeyAlt, {100}},    {KeyCtrl | KeyAlt, {}},
                        {0, {103, 106}},            {KeyShift, {103, 106}}, {KeyShift | KeyCtrl, {}}};
    for (const Row& row : rows) {
        auto hair = MakeRow({-1.0f, 0.0f, 0.2f, 3.0f});
        const int32_t initial[] = {100, 103};
        hair->SetSelectedStrandIds(initial, 2);
        BrushRig rig(*hair);
        rig.Use(KavrilonEditGuidesBrushTypeSelect);
        rig.params.SetBrushSize(40.0f, 40.0f);
        // The brush reaches 40 px, or 0.4 world units, from x = 0.1, which takes in the strands at
        // 0 and 0.2. Both points are the same, so selecting needs no movement.
        EXPECT_EQ(rig.driver.Stroke({Pixel(0.1f, 0.7f), Pixel(0.1f, 0.7f)}, row.keys), L"Kv: Select guides");
        EXPECT_EQ(Selected(rig.Guides()), row.selection) << row.keys;
        for (int32_t s = 0; s < 4; ++s)
            EXPECT_EQ(GetStrandChannelValue(rig.Guides(), 0, s), row.selection.count(100 + 3 * s) ? 1.0f : 0.0f)
                << "channel 0 mirrors the selection, keys " << row.keys << " strand " << s;
        EXPECT_EQ(rig.editor->commitCount, 1);
    }
}

// Gives strand 0 full weight at every point without a hover or press. The cast to a reference
// throws if Use returns another kind of brush, so `paint` is never null.
struct PaintRig : BrushRig {
    explicit PaintRig(RowOptions options) : BrushRig(*MakeRow({0.0f}, options))
    {
        paint = &dynamic_cast<Paint&>(Use(KavrilonEditGuidesBrushTypePaint));
        SetWeights({0}, std::vector<float>(static_cast<size_t>(options.pointCount), 1.0f));
    }
    // One step of amount 1 (or a 10 px upward pull).
    void Step() { paint->PaintStrands(Vector2(0.0f, 10.0f), Vector2(0.0f, 0.0f), {0}); }
    // Reads five values, so it suits only rigs whose strand has five points.
    std::vector<float> Vertex(int32_t channel)
    {
        std::vector<float> v(5);
        Guides().GetStrandChannelData(DataType::PerVertex, channel, 0, 5, v.data());
        return v;
    }
    Paint* paint;
};

TEST(PaintBrush, BlendsOrPullsPerStrandAndPerVertex)
{
    struct Row {
        bool perStrand;
        bool pull;
        float expected;  // from 0 towards a colour of 1 with strength 1
    };
    for (const Row& row : {Row{false, false, 0.7f}, Row{false, true, 0.7f}, Row{true, false, 0.07f}, Row{true, true, 0.07f}}) {
        PaintRig rig(RowOptions{5, 1.0f, true, 2, 2});
        rig.editor->channelIsPerStrand = row.perStrand;
        rig.editor->channelIndex = 1;
        rig.params.dragPullEditing = row.pull;
        rig.Step();
        const float once = row.perStrand ? GetStrandChannelValue(rig.Guides(), 1, 0) : rig.Vertex(1)[2];
        EXPECT_NEAR(once, row.expected, 1e-6f) << row.perStrand << row.pull;
        rig.Step();
        const float twice = row.perStrand ? GetStrandChannelValue(rig.Guides(), 1, 0) : rig.Vertex(1)[2];
        // Blending closes the same share of what is left; pulling adds the same amount again.
        const float expected = row.pull ? 2.0f * row.expected : row.expected + (1.0f - row.expected) * row.expected;
        EXPECT_NEAR(twice, expected, 1e-6f) << row.perStrand << row.pull;
        EXPECT_EQ(GetStrandChannelValue(rig.Guides(), 0, 0), 0.0f) << "other channels stay";
    }
}

TEST(PaintBrush, DisplayModeThreeWritesTheFractionUnderTheBrush)
{
    PaintRig rig(RowOptions{5, 1.0f, true, 1, 0});
    rig.editor->displayMode = 3;
    rig.SetWeights({0}, {1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    rig.Step();
    // Three points carry weight and the divisor is the point count less one, so 3 / 4 plus the
    // constant 0.01 gives 0.76.
    EXPECT_NEAR(GetStrandChannelValue(rig.Guides(), 0, 0), 3.0f / 4.0f + 0.01f, 1e-6f);

    PaintRig single(RowOptions{1, 1.0f, true, 1, 0});
    single.editor->displayMode = 3;
    single.Step();
    // For one point that divisor would be 0; the fraction counts as 0 here and only the constant
    // is left.
    EXPECT_EQ(GetStrandChannelValue(single.Guides(), 0, 0), 0.01f) << "a one-point strand covers nothing";
}

TEST(PaintBrush, PaintsNoChannelPastTheLast)
{
    PaintRig rig(RowOptions{5, 1.0f, true, 1, 3});
    rig.editor->channelIsPerStrand = false;
    rig.editor->channelIndex = 2;
    // Three components starting at channel 2 would run on to channels 3 and 4. Just the first has
    // a channel to go to, and the channel count must not grow.
    rig.params.paintChannelCount = 3;
    rig.Step();
    EXPECT_NEAR(rig.Vertex(2)[0], 0.7f, 1e-6f);
    EXPECT_EQ(rig.Vertex(1)[0], 0.0f);
    EXPECT_EQ(rig.Guides().GetStrandChannelCount(DataType::PerVertex), 3);

    rig.editor->channelIndex = 1;
    rig.params.paintColor = Vector3(0.0f, 1.0f, 0.5f);
    rig.Step();
    EXPECT_NEAR(rig.Vertex(1)[0], 0.0f, 1e-6f) << "component 0 of the colour";
    EXPECT_NEAR(rig.Vertex(2)[0], 0.7f + 0.3f * 0.7f, 1e-6f) << "component 1 on the next channel";
    rig.params.dragPullEditing = true;
    rig.Step();
    EXPECT_NEAR(rig.Vertex(1)[0], 0.0f, 1e-6f) << "pulling adds colour component 0";
    // Channel 2 held 0.91 after the blend, and pulling adds 0.7 to it, giving 1.61.
    EXPECT_NEAR(rig.Vertex(2)[0], 0.91f + 0.7f, 1e-5f) << "and component 1 on the next channel";

    // Per strand, the same spread over consecutive channels.
    PaintRig strands(RowOptions{5, 1.0f, true, 3, 0});
    strands.params.paintChannelCount = 2;
    strands.params.paintColor = Vector3(1.0f, 0.5f, 0.25f);
    strands.Step();
    EXPECT_NEAR(GetStrandChannelValue(strands.Guides(), 0, 0), 0.07f, 1e-6f);
    // Half of the 0.07 step, as the second colour component is 0.5. The third channel is outside
    // the count of 2 and stays untouched.
    EXPECT_NEAR(GetStrandChannelValue(strands.Guides(), 1, 0), 0.035f, 1e-6f);
    EXPECT_EQ(GetStrandChannelValue(strands.Guides(), 2, 0), 0.0f);
}

TEST(PaintBrush, WithoutAChannelEveryStepWarnsAndNothingChanges)
{
    auto hair = MakeRow({0.0f}, RowOptions{5, 1.0f, true, 1, 0});
    BrushRig rig(*hair);
    rig.Use(KavrilonEditGuidesBrushTypePaint);
    rig.editor->channelIndex = -1;
    Tavrin::Testing::CaptureLogger capture;
    // `scoped` refers to the logger inside `capture`; declared after it, it is destroyed first.
    Tavrin::Testing::ScopedGlobalLogger scoped(&capture.logger);
    rig.driver.Stroke(StrokeLine(Pixel(0.0f, 0.5f), Pixel(0.0f, 1.0f), 3));
    const std::vector<std::wstring> messages = capture.Messages();
    // Three points are a press and two drags, and each drag is one step with one warning.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), L"Please select a strand channel to paint"), 2);
    EXPECT_EQ(GetStrandChannelValue(rig.Guides(), 0, 0), 0.0f);
}

TEST(RevertBrush, RestoresTheInputAndLeavesStrandsOfAnotherPointCount)
{
    auto hair = MakeRow({0.0f, 1.0f});
    BrushRig rig(*hair);
    auto& revert = dynamic_cast<Revert&>(rig.Use(KavrilonEditGuidesBrushTypeRevert));
    auto input = MakeRow({0.5f, 1.5f});
    // A raw pointer: `input` must outlive its use by the brush.
    revert.inputGuides = input.get();
    rig.SetWeights({0, 1}, std::vector<float>(5, 1.0f));
    revert.RevertStrands({0});
    EXPECT_EQ(rig.Points(0), GetPoints(*input, 0, Space::Object)) << "full strength restores the input";

    auto shorter = MakeRow({0.5f, 1.5f}, RowOptions{4, 1.0f});
    revert.inputGuides = shorter.get();
    const std::vector<Vector3> before = rig.Points(1);
    // The input has four points against the strand's five, so the points cannot be paired and the
    // strand must stay exactly as it was.
    revert.RevertStrands({1});
    EXPECT_EQ(rig.Points(1), before);

    rig.params.SetStrength(0.5f);
    revert.inputGuides = input.get();
    revert.RevertStrands({1});
    // Strand 1 has not been changed so far, so half strength takes its tip from x = 1 halfway to
    // 1.5.
    EXPECT_NEAR(rig.Points(1).back().x(), 1.25f, 1e-6f);
}

// Directions and amounts grow by one entry per step, while the strand list holds just the last
// step's. The ids are copied because a span does not own them; editor and parameters are kept as
// addresses to check their identity.
struct Recorder final : IUserBrushCallback {
    void ApplyStroke(IGuidesEditor& e, const Parameters& p, const Vector3& d, float a, Span<const int32_t> s) override
    {
        editor = &e;
        parameters = &p;
        directions.push_back(d);
        amounts.push_back(a);
        strands.assign(s.begin(), s.end());
    }
    IGuidesEditor* editor = nullptr;
    const Parameters* parameters = nullptr;
    std::vector<Vector3> directions;
    std::vector<float> amounts;
    std::vector<int32_t> strands;
};

TEST(UserDefinedBrush, HandsEachStepToTheCallbackInObjectSpace)
{
    auto hair = MakeRow({0.0f, 2.0f});
    BrushRig rig(*hair);
    // The guides are turned a quarter about Z: world +X is object -Y.
    rig.editor->objectTransform = Matrix34::RotationZ(1.5707964f);
    auto recorder = std::make_shared<Recorder>();
    rig.params.userBrushCallback = recorder;
    UserDefined brush(rig.params);
    rig.params.SetBrushSize(40.0f, 40.0f);
    // No driver moves the cursor for this brush, so the test sets it itself before the hover.
    rig.params.cursorPosition = Pixel(0.0f, 0.7f);
    brush.BrushHovered(Pixel(0.0f, 0.7f), Pixel(0.0f, 0.7f), 0);
    ASSERT_TRUE(brush.BrushStarted(Pixel(0.0f, 0.7f)));
    brush.BrushMoved(Pixel(0.0f, 0.7f), Pixel(0.5f, 0.7f), 0);
    brush.PostCompute();
    ASSERT_EQ(recorder->directions.size(), 1u);
    EXPECT_EQ(recorder->editor, rig.editor.get());
    EXPECT_EQ(recorder->parameters, &rig.params);
    // The drag is 0.5 along world X. Strand 0 stands on the Z axis, so the turn leaves it in place
    // under the cursor.
    EXPECT_NEAR((recorder->directions[0] - Vector3(0.0f, -0.5f, 0.0f)).Length(), 0.0f, 1e-5f);
    // 0.04 * 50 is 2, which is capped at 1.
    EXPECT_NEAR(recorder->amounts[0], 1.0f, 1e-6f) << "min(0.04 * 50 px, 1)";
    EXPECT_FALSE(recorder->strands.empty());
    EXPECT_EQ(rig.editor->commitCount, 1);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon::Testing

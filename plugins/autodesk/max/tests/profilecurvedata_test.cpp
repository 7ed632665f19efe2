/*
 * Checks an adapter that presents a modifier's curve diagram as an editable profile curve. The
 * fixture builds a modifier with an adapter on it, clears the undo stack and hooks in a view that
 * records change notices. The tests edit through the adapter, then look at its key lists, the
 * modifier's parameter block, the undo stack and the notices, since one edit can show in several
 * of them. The last test, outside the fixture, puts an adapter on a modifier that has no diagram.
 */
#include <gtest/gtest.h>

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/profilecurvedata.h"
#include "plugins/autodesk/max/tests/curvediagramtesting.h"
#include "plugins/kavrilon/private/profilecurvepresetlibrary.h"
#include "plugins/kavrilon/testing/memoryprofilecurve.h"
#include "plugins/tests/logcapture.h"

namespace {

using namespace curve_testing;

// Keeps the flag of each notice in order, so a test can compare number, order and kind in one
// vector.
struct CountingView : Tavrin::Plugins::Kavrilon::IProfileCurveView {
    void curveChanged(bool structureChanged) override { changes.push_back(structureChanged); }
    std::vector<bool> changes;
};

class ProfileCurves : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The undo stack is global; steps left by an earlier test would spoil the absolute counts
        // checked below.
        theHold.ClearStack();
        curve.views.push_back(&view);
    }
    void TearDown() override
    {
        // The adapter goes first, while the modifier it was made on and the view it points to
        // still exist; the reference curve dangles from here on.
        adapter.reset();
        modifier->DeleteThis();
    }

    CurveTestModifier* modifier = new CurveTestModifier();
    std::unique_ptr<ProfileCurveData> adapter = std::make_unique<ProfileCurveData>(modifier);
    ProfileCurveData& curve = *adapter;
    CountingView view;
};

TEST_F(ProfileCurves, ANewAdapterListsTheDiagramsKnotsPhantomsIncluded)
{
    EXPECT_EQ(curve.getPositions(), (std::vector<float>{-0.5f, 0.0f, 0.6f, 1.0f, 1.5f}));
    EXPECT_EQ(curve.getValues(), (std::vector<float>{1.0f, 1.0f, 0.4f, 0.0f, 0.0f}));
    EXPECT_EQ(curve.getKeyIds(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(curve.getInterpolations(), (std::vector<int32_t>{3, 3, 3, 3, 3}));
    EXPECT_EQ(modifier->GetCurveDiagram(0)->GetProfileCurve(), &curve);
    EXPECT_FLOAT_EQ(curve.evaluate(0.6f), 0.4f);
    std::vector<float> xs, ys;
    curve.sampleCurve(xs, ys);
    ASSERT_FALSE(xs.empty());
    EXPECT_EQ(xs.size(), ys.size());
}

TEST_F(ProfileCurves, EditsGoThroughTheDiagramBlockAndUndo)
{
    IParamBlock2* block = modifier->GetParamBlock();
    // Within the pick tolerance of 0.6 the existing knot is chosen.
    EXPECT_EQ(curve.addKey(0.62f, 0.9f, 0), 2);
    EXPECT_EQ(curve.getPositions().size(), 5u);
    // 0.3 lies between the knots at 0.0 and 0.6, so the new key takes index 2. Its value -0.7 is
    // clamped to 0.0, and the interpolation argument 1 is not taken over: the key reads 3.
    const int added = curve.addKey(0.3f, -0.7f, 1);
    ASSERT_EQ(added, 2);
    EXPECT_FLOAT_EQ(curve.getValues()[2], 0.0f);
    EXPECT_EQ(curve.getInterpolations()[2], 3);
    EXPECT_EQ(block->Count(Param_Knots), 12);
    EXPECT_EQ(theHold.NumUndoSteps(), 2);
    EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");

    curve.setKeyValue(3, -2.0f);
    EXPECT_FLOAT_EQ(curve.getValues()[3], 0.0f);
    curve.setKeyPosition(3, 0.7f);
    EXPECT_FLOAT_EQ(curve.getPositions()[3], 0.7f);
    curve.setKeyInterpolation(1, 1);
    EXPECT_EQ(curve.getInterpolations()[1], 1);
    EXPECT_EQ(curve.getInterpolations()[0], 1);
    EXPECT_EQ(block->GetInt(Param_Interpolations, 0, 2), 1);
    // Descending indices remove exactly the knots named.
    curve.removeKeys({3, 2});
    EXPECT_EQ(curve.getPositions(), (std::vector<float>{-0.5f, 0.0f, 1.0f, 1.5f}));
    EXPECT_EQ(block->Count(Param_Knots), 8);
    EXPECT_EQ(view.changes, (std::vector<bool>{true, true, false, false, false, true}));

    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(modifier->GetCurveDiagram(0)->GetKnots().size(), 6u);
}

TEST_F(ProfileCurves, AnInteractiveEditIsKeptOnlyWhenAKeyMoved)
{
    curve.beginInteractiveEdit();
    curve.endInteractiveEdit();
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    EXPECT_EQ(modifier->ended, 1);

    curve.beginInteractiveEdit();
    // Both moves end up in one undo step. Knots are stored as position and value pairs, so key 2
    // has its value in entry 2 * 2 + 1 = 5.
    curve.moveKey(2, 0.5f, 0.8f);
    curve.moveKey(2, 0.45f, 0.85f);
    curve.endInteractiveEdit();
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Kavrilon curve edit");
    EXPECT_FLOAT_EQ(curve.getPositions()[2], 0.45f);
    EXPECT_FLOAT_EQ(modifier->GetParamBlock()->GetFloat(Param_Knots, 0, 5), 0.85f);
    // The next edit starts afresh.
    curve.beginInteractiveEdit();
    curve.endInteractiveEdit();
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
}

TEST_F(ProfileCurves, SetDataReplacesTheKnotsAndChecksTheSizes)
{
    curve.setData({-0.5f, 0.0f, 1.0f, 1.5f}, {0.2f, 0.2f, 0.8f, 0.8f}, {1, 1, 1, 1});
    EXPECT_EQ(curve.getValues(), (std::vector<float>{0.2f, 0.2f, 0.8f, 0.8f}));
    EXPECT_EQ(FloatTab(modifier->GetParamBlock(), Param_Knots),
              (std::vector<float>{-0.5f, 0.2f, 0.0f, 0.2f, 1.0f, 0.8f, 1.5f, 0.8f}));
    // Halfway from (0, 0.2) to (1, 0.8): 0.2 + 0.5 * 0.6 = 0.5.
    EXPECT_FLOAT_EQ(curve.evaluate(0.5f), 0.5f);
    const int steps = theHold.NumUndoSteps();
    // Two positions with one value: the whole call is refused, leaving the four keys and no new
    // undo step.
    curve.setData({0.0f, 1.0f}, {0.5f}, {1, 1});
    EXPECT_EQ(curve.getPositions().size(), 4u);
    EXPECT_EQ(theHold.NumUndoSteps(), steps);
}

TEST_F(ProfileCurves, PresetCategoryNamesTheClassAndTheParameter)
{
    EXPECT_EQ(curve.getPresetCategory(), L"CurveTest_Main");
    EXPECT_EQ(curve.getPresetLibrary(), &Tavrin::Plugins::GetProfileCurvePresetLibrary());
    std::unique_ptr<Tavrin::Plugins::Kavrilon::IProfileCurve> copy(curve.clone());
    EXPECT_EQ(copy->getPositions(), curve.getPositions());
}

TEST_F(ProfileCurves, PresetsSaveTheKnotsAndLoadThemIntoTheBlock)
{
    Tavrin::Testing::ScratchPresetFolder folder("profilecurvedata");
    const std::wstring path = folder.Wide() + L"/Knots.curvePreset";
    ASSERT_TRUE(curve.savePreset(path));
    // Four other keys replace the saved five, so a load that did nothing would fail the checks
    // below.
    curve.setData({-0.5f, 0.0f, 1.0f, 1.5f}, {0.2f, 0.2f, 0.8f, 0.8f}, {1, 1, 1, 1});
    ASSERT_TRUE(curve.loadPreset(path));
    EXPECT_EQ(curve.getPositions(), (std::vector<float>{-0.5f, 0.0f, 0.6f, 1.0f, 1.5f}));
    EXPECT_EQ(FloatTab(modifier->GetParamBlock(), Param_Knots),
              (std::vector<float>{-0.5f, 1.0f, 0.0f, 1.0f, 0.6f, 0.4f, 1.0f, 0.0f, 1.5f, 0.0f}));
}

TEST(ProfileCurveWithoutDiagram, IsLoggedAndStaysEmpty)
{
    struct NoDiagrams : QtDiagramUserModifier<DefaultModifier> {
        NoDiagrams() : QtDiagramUserModifier<DefaultModifier>(0, false) {}
        ChannelMask ChannelsUsed() override { return 0; }
        ChannelMask ChannelsChanged() override { return 0; }
        void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    };
    auto* owner = new NoDiagrams();
    Tavrin::Testing::LogCapture log;
    {
    // The inner scope ends the adapter before its owner is deleted. The log capture stands outside
    // it because the message comes from this constructor.
    ProfileCurveData curve(owner);
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().back().message, L"Curve diagram 0 doesn't exist");
    EXPECT_TRUE(curve.getPositions().empty());
    EXPECT_EQ(curve.addKey(0.5f, 0.5f, 3), -1);
    curve.removeKey(1);
    curve.moveKey(1, 0.5f, 0.5f);
    EXPECT_TRUE(curve.getPositions().empty());
    EXPECT_EQ(curve.getPresetCategory(), L"");
    EXPECT_FLOAT_EQ(curve.evaluate(0.3f), 0.0f);
    }
    owner->DeleteThis();
}

}  // namespace

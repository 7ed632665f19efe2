/*
 * Edits, saves and evaluates knot curves, checking both the knot list and the values read from it.
 * The list holds one phantom knot at each end around the visible ones, so a default curve has five
 * knots, and visible indices start at 1. Many checks follow how the phantoms take over values and
 * interpolation from their visible neighbours. The last test covers which curves count as unable
 * to throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "hair/curvediagramdata.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

struct CountingUser : ICurveDiagramUser {
    void OnDiagramChanged(CurveDiagramData&) override { ++calls; }
    int calls = 0;
};

TEST(CurveDiagramData, DefaultCurves)
{
    CurveDiagramData curve;
    EXPECT_FLOAT_EQ(curve.Evaluate(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.6f), 0.4f);
    EXPECT_FLOAT_EQ(curve.Evaluate(1.0f), 0.0f);
    curve.Reset(true);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.6f), 0.4f);
    EXPECT_FLOAT_EQ(curve.Evaluate(1.0f), 1.0f);
    // After a reset the ids run in list order, phantoms included.
    for (size_t i = 0; i < curve.GetKnots().size(); ++i)
        EXPECT_EQ(curve.GetKnots()[i].id, static_cast<int32_t>(i));
}

TEST(CurveDiagramData, ConstantEverywhere)
{
    CurveDiagramData curve;
    curve.SetConstant(0.7f);
    // Starts below 0 and ends above 1, so the constant must hold outside the visible range too.
    for (float x = -0.2f; x <= 1.2f; x += 0.05f)
        EXPECT_FLOAT_EQ(curve.Evaluate(x), 0.7f) << x;
}

TEST(CurveDiagramData, StepSegment)
{
    CurveDiagramData curve;
    // Each knot is position, value, id, interpolation. The step on the knot at 0.3 holds its value
    // 2 up to the next knot at 0.7, where the curve jumps to 5.
    curve.SetKnots({{-0.5f, 2, 0, 0}, {0.3f, 2, 1, CurveInterpolation_Step}, {0.7f, 5, 2, 1}, {1.5f, 5, 3, 1}}, false);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.3f + 2e-5f), 2.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.69f), 2.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.7f + 2e-5f), 5.0f);
}

TEST(CurveDiagramData, PickInsertMoveAndNotify)
{
    CurveDiagramData curve;
    CountingUser user;
    curve.SetListener(&user, 2);
    EXPECT_EQ(curve.SelectOrInsertKnot(0.62f, 0.0f, true, false, false), 2);  // within tolerance of 0.6
    EXPECT_EQ(curve.GetKnots().size(), 5u);
    // Position 0.3 falls between the visible knots at 0 and 0.6, so the new knot takes index 2 and
    // the later ones move up.
    const int32_t inserted = curve.SelectOrInsertKnot(0.3f, -0.5f, true, true, true);
    EXPECT_EQ(inserted, 2);
    ASSERT_EQ(curve.GetKnots().size(), 6u);
    EXPECT_FLOAT_EQ(curve.GetKnots()[2].value, 0.5f);  // mirrored
    EXPECT_EQ(curve.GetKnots()[2].interpolation, CurveInterpolation_Spline);
    EXPECT_EQ(curve.SelectOrInsertKnot(0.45f, 0.0f, false, false, false), -1);
    EXPECT_EQ(user.calls, 3);

    // Dragging the first visible knot past the second makes the second one first.
    curve.SetSelectedKnot(1);
    // The knot dragged from 0 to 0.4 passes the one at 0.3, so the list is reordered and the call
    // returns its new index, 2.
    EXPECT_EQ(curve.MoveSelectedKnot(0.4f, 0.9f, false, false), 2);
    EXPECT_FLOAT_EQ(curve.GetKnots()[1].position, 0.3f);
    EXPECT_FLOAT_EQ(curve.GetKnots().front().value, 1.0f);  // not moved into first place: kept
    curve.SetSelectedKnot(2);
    // Position -3 and value -2 are both clamped to 0. The knot becomes the first visible one, and
    // this time the front phantom takes its value.
    EXPECT_EQ(curve.MoveSelectedKnot(-3.0f, -2.0f, true, false), 1);
    EXPECT_FLOAT_EQ(curve.GetKnots()[1].position, 0.0f);
    EXPECT_FLOAT_EQ(curve.GetKnots().front().value, 0.0f);
    curve.SetSelectedKnot(99);
    // Index 99 is past the end of the list, so there is nothing to move and the selection ends up
    // as -1.
    EXPECT_EQ(curve.MoveSelectedKnot(0.5f, 0.5f, false, false), -1);
    EXPECT_EQ(curve.GetSelectedKnot(), -1);
}

TEST(CurveDiagramData, DeleteRefusesPhantomsAndTheLastVisibleKnot)
{
    CurveDiagramData curve;
    for (int32_t phantom : {0, 4}) {
        curve.SetSelectedKnot(phantom);
        curve.DeleteSelectedKnot();
        EXPECT_EQ(curve.GetKnots().size(), 5u);
    }
    curve.SetSelectedKnot(3);  // the last visible knot: the end phantom takes the new end value
    curve.DeleteSelectedKnot();
    ASSERT_EQ(curve.GetKnots().size(), 4u);
    EXPECT_FLOAT_EQ(curve.GetKnots().back().value, 0.4f);
    // Removing the knot at 0 leaves one visible knot between the phantoms; the next delete is
    // refused and the count stays at 3.
    curve.SetSelectedKnot(1);
    curve.DeleteSelectedKnot();
    ASSERT_EQ(curve.GetKnots().size(), 3u);
    curve.SetSelectedKnot(1);
    curve.DeleteSelectedKnot();
    EXPECT_EQ(curve.GetKnots().size(), 3u);
    std::vector<float> saved;
    curve.Save(saved);
    EXPECT_EQ(saved, (std::vector<float>{0.6f, 0.4f}));
    // With (0.6, 0.4) as the only visible knot, the curve is flat at 0.4 before it as well.
    EXPECT_FLOAT_EQ(curve.Evaluate(0.1f), 0.4f);
}

TEST(CurveDiagramData, InterpolationReachesThePhantoms)
{
    CurveDiagramData curve;
    curve.SetSelectedKnot(1);
    curve.SetSelectedKnotInterpolation(CurveInterpolation_Linear);
    EXPECT_EQ(curve.GetKnots().front().interpolation, CurveInterpolation_Linear);
    // Halfway along the straight line from (0, 1) to (0.6, 0.4): 1 - 0.6 / 2 = 0.7.
    EXPECT_FLOAT_EQ(curve.Evaluate(0.3f), 0.7f);
    curve.SetSelectedKnot(-4);
    curve.SetSelectedKnotInterpolation(0);
    EXPECT_EQ(curve.GetSelectedKnot(), -1);
}

TEST(CurveDiagramData, SaveLoadFlatForm)
{
    CurveDiagramData curve;
    std::vector<float> saved;
    curve.Save(saved);
    // Pairs of position and value for the visible knots only; phantoms and interpolation aren't
    // saved.
    EXPECT_EQ(saved, (std::vector<float>{0, 1, 0.6f, 0.4f, 1, 0}));
    CurveDiagramData loaded;
    loaded.SetConstant(3.0f);
    loaded.Load(saved);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(loaded.GetKnots()[i].position, curve.GetKnots()[i].position);
        EXPECT_FLOAT_EQ(loaded.GetKnots()[i].value, curve.GetKnots()[i].value);
    }
    // Six pairs into five knots: the added knots start as steps.
    loaded.Load(std::vector<float>{0, 0, 0.2f, 1, 0.4f, 2, 0.6f, 3, 0.8f, 4, 1, 5, 7});
    // Six visible knots and two phantoms. The 13th number has no partner and is dropped.
    ASSERT_EQ(loaded.GetKnots().size(), 8u);
    EXPECT_EQ(loaded.GetKnots()[4].interpolation, CurveInterpolation_Spline);
    EXPECT_EQ(loaded.GetKnots()[5].interpolation, CurveInterpolation_Step);
    EXPECT_EQ(loaded.GetKnots()[7].interpolation, CurveInterpolation_Step);
    // Position 0.9 lies between (0.8, 4) and (1, 5); knot 5 is a step, so its value 4 holds.
    EXPECT_FLOAT_EQ(loaded.Evaluate(0.9f), 4.0f);
    EXPECT_FLOAT_EQ(loaded.GetKnots().back().value, 5.0f);
    // No pair at all keeps the curve.
    loaded.Load(std::vector<float>{0.5f});
    EXPECT_EQ(loaded.GetKnots().size(), 8u);
}

TEST(CurveDiagramData, BackupRestore)
{
    CurveDiagramData curve;
    curve.BackupKnots();
    curve.SetConstant(2.0f);
    curve.SetSelectedKnot(2);
    curve.RestoreKnots();
    EXPECT_FLOAT_EQ(curve.Evaluate(0.0f), 1.0f);
    // Restoring replaces the knots, so the selected index is cleared with them.
    EXPECT_EQ(curve.GetSelectedKnot(), -1);
}

// Passes that write strands in place take only curves that cannot throw part way. A class of
// its own that evaluates otherwise is not one until it says so.
struct ThrowingCurve : CurveDiagramData {
    float Evaluate(float) const override { throw std::runtime_error("no value"); }
};
// Overrides both: its own Evaluate would otherwise have it refused, as ThrowingCurve is.
struct SafeCurve : CurveDiagramData {
    float Evaluate(float position) const override { return CurveDiagramData::Evaluate(position); }
    bool EvaluatesWithoutFailing() const override { return true; }
};
struct OtherFunction : Tavrin::Kavrilon::IFunction<float, float> {
    float Evaluate(float) const override { return 1.0f; }
};

TEST(CurveDiagramData, OnlyCurvesThatCannotFailAreTakenForWritingInPlace)
{
    const CurveDiagramData plain;
    const ThrowingCurve throwing;
    const SafeCurve safe;
    const OtherFunction other;
    // No curve counts as unable to fail, since nothing is evaluated. The last case never throws
    // either, but it isn't a CurveDiagramData and so is refused.
    const struct {
        const char* name;
        const Tavrin::Kavrilon::IFunction<float, float>* curve;
        bool expected;
    } cases[] = {
        {"no curve", nullptr, true},
        {"knots", &plain, true},
        {"a class of its own", &throwing, false},
        {"a class that says so", &safe, true},
        {"not a knot curve", &other, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EvaluatesWithoutFailing(c.curve), c.expected) << c.name;
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

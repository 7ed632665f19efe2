/*
 * Checks the editing rules of a ClusterShapeCurve and how it is applied to a strand. The edits
 * work on a selected knot: SelectOrAddKnot sets the selection, and MoveSelectedKnot and
 * DeleteSelectedKnot act on it. Throughout, knots stay sorted by position with their stored index
 * equal to their place, and the returned index refers to the order after sorting. The last test
 * applies a curve directly and covers the points and inputs it leaves alone.
 */
#include "operators/shaping/clustershapecurve.h"

#include <gtest/gtest.h>

#include <vector>

#include "operators/tests/shaping/gravitytesthairs.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using namespace Testing;

std::vector<float> Positions(const ClusterShapeCurve& curve)
{
    std::vector<float> positions;
    for (const ClusterShapeCurve::Knot& knot : curve.knots)
        positions.push_back(knot.position);
    return positions;
}

// Inserting, moving and deleting all shift knots, so the stored indices have to be renumbered each
// time for this to hold.
void ExpectIndicesArePositions(const ClusterShapeCurve& curve)
{
    for (size_t i = 0; i < curve.knots.size(); ++i)
        EXPECT_EQ(curve.knots[i].index, static_cast<int32_t>(i));
}

TEST(ClusterShapeCurve, AddingSelectsAndSortsAndNearbyClicksSelect)
{
    ClusterShapeCurve curve;
    // The negative value is given as a size: the knot made from -0.5 must have the same transform
    // as one made from 0.5.
    EXPECT_EQ(curve.SelectOrAddKnot(0.8f, -0.5f, true), 0);
    // The new knot sorts in front of the one at 0.8, so the call returns 0, its final place, and
    // not 1, where it was appended.
    EXPECT_EQ(curve.SelectOrAddKnot(0.2f, 2.0f, true), 0);
    EXPECT_EQ(Positions(curve), (std::vector<float>{0.2f, 0.8f}));
    ExpectIndicesArePositions(curve);
    EXPECT_EQ(curve.knots[1].transform, ClusterShapeCurve::MakeKnotTransform(0.5f));
    EXPECT_FLOAT_EQ(curve.knots[0].transform.XAxis()[0], 2.0f);
    // The value 2 scales the X axis, while the Z axis keeps its unit length.
    EXPECT_FLOAT_EQ(curve.knots[0].transform.ZAxis()[2], 1.0f);

    // Within 0.05 of a knot: selection, no new knot.
    EXPECT_EQ(curve.SelectOrAddKnot(0.83f, 1.0f, true), 1);
    EXPECT_EQ(curve.knots.size(), 2u);
    // No knot lies within reach of 0.5 and adding is off, so the click clears the selection
    // instead of keeping the previous one.
    EXPECT_EQ(curve.SelectOrAddKnot(0.5f, 1.0f, false), -1);
    EXPECT_EQ(curve.selectedKnot, -1);
    EXPECT_EQ(curve.knots.size(), 2u);
    // Positions are clamped to [0, 1].
    EXPECT_EQ(curve.SelectOrAddKnot(7.0f, 1.0f, true), 2);
    EXPECT_EQ(Positions(curve), (std::vector<float>{0.2f, 0.8f, 1.0f}));
}

TEST(ClusterShapeCurve, MovingKeepsTheSelectionOnItsKnot)
{
    ClusterShapeCurve curve;
    curve.SelectOrAddKnot(0.1f, 1.0f, true);
    curve.SelectOrAddKnot(0.5f, 1.0f, true);
    curve.SelectOrAddKnot(0.9f, 1.0f, true);
    // Adding is off and a knot sits at 0.1, so this call merely selects it for the moves that
    // follow.
    curve.SelectOrAddKnot(0.1f, 0.0f, false);
    // Moving from 0.1 to 0.7 carries the knot past the one at 0.5. The selection follows it to
    // index 1, so a drag in progress keeps hold of the same knot.
    EXPECT_EQ(curve.MoveSelectedKnot(0.7f, -0.25f), 1);
    EXPECT_EQ(Positions(curve), (std::vector<float>{0.5f, 0.7f, 0.9f}));
    EXPECT_EQ(curve.knots[1].transform, ClusterShapeCurve::MakeKnotTransform(0.25f));
    ExpectIndicesArePositions(curve);
    EXPECT_EQ(curve.MoveSelectedKnot(-3.0f, 1.0f), 0);
    EXPECT_FLOAT_EQ(curve.knots[0].position, 0.0f);
    // Index 9 names no knot, as may happen when the public field is set from outside. The move
    // must change nothing, report -1 and clear the selection.
    curve.selectedKnot = 9;
    EXPECT_EQ(curve.MoveSelectedKnot(0.5f, 1.0f), -1);
    EXPECT_EQ(curve.selectedKnot, -1);
}

TEST(ClusterShapeCurve, DeletingRefusesTheLastKnot)
{
    ClusterShapeCurve curve;
    curve.SelectOrAddKnot(0.1f, 1.0f, true);
    curve.SelectOrAddKnot(0.6f, 1.0f, true);
    curve.SelectOrAddKnot(0.1f, 0.0f, false);
    curve.DeleteSelectedKnot();
    EXPECT_EQ(Positions(curve), (std::vector<float>{0.6f}));
    ExpectIndicesArePositions(curve);
    EXPECT_EQ(curve.selectedKnot, -1);
    curve.SelectOrAddKnot(0.6f, 0.0f, false);
    curve.DeleteSelectedKnot();
    // A curve keeps at least one knot, so the refused deletion leaves both the knot and its
    // selection in place.
    EXPECT_EQ(curve.knots.size(), 1u);
    EXPECT_EQ(curve.selectedKnot, 0);
    curve.selectedKnot = 5;
    curve.DeleteSelectedKnot();
    EXPECT_EQ(curve.selectedKnot, -1);
}

TEST(ClusterShapeCurve, PointsTooCloseToTheRootOrTooFewPointsStay)
{
    ClusterShapeCurve curve;
    // Both knots scale by zero, so a point that is affected fully is drawn onto the center strand,
    // from x = 1 to x = 0.
    curve.knots = {{ClusterShapeCurve::MakeKnotTransform(0.0f), 0.0f, 0}, {ClusterShapeCurve::MakeKnotTransform(0.0f), 1.0f, 1}};
    const Matrix34 identity = Matrix34::Identity();
    std::vector<Matrix34> frames;
    const std::vector<Vector3> center = StraightStrand(3);
    for (const Vector3& p : center)
        frames.push_back(Matrix34::FromColumns({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, p));

    // 201 points: point 1 has f below 0; with a 3-point center the first points map to vertex 0.
    std::vector<Vector3> member;
    // The member runs beside the center at x = 1 in steps of 0.01, fine enough for its first
    // points to fall in the range near the root that is left alone.
    for (int32_t i = 0; i < 201; ++i)
        member.emplace_back(1.0f, 0.0f, 2.0f * static_cast<float>(i) / 200.0f);
    std::vector<Vector3> moved = member;
    EXPECT_TRUE(curve.ApplyToStrand(frames.data(), 3, identity, moved.data(), 201, identity, 0, nullptr, 1.0f));
    EXPECT_EQ(moved[1], member[1]);
    EXPECT_EQ(moved[2], member[2]);  // (L - 1) x f + 0.5 truncates to 0
    EXPECT_NEAR(moved[200][0], 0.0f, 1e-5f);

    std::vector<Vector3> single = {Vector3(1, 0, 0)};
    EXPECT_FALSE(curve.ApplyToStrand(frames.data(), 3, identity, single.data(), 1, identity, 0, nullptr, 1.0f));
    EXPECT_FALSE(curve.ApplyToStrand(frames.data(), 1, identity, moved.data(), 201, identity, 0, nullptr, 1.0f));
    // With one knot left there is no interval to interpolate over, so the call declines, as it
    // does above for a member or a center of a single point.
    curve.knots.pop_back();
    EXPECT_FALSE(curve.ApplyToStrand(frames.data(), 3, identity, moved.data(), 201, identity, 0, nullptr, 1.0f));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

#include "operators/shaping/weavepattern.h"

#include <gtest/gtest.h>

#include <cmath>

#include "hair/hair.h"
#include "operators/tests/shaping/weavetesting.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Geometry::PolylineMesh;
using Testing::LineCurve;
using Testing::MakeCurves;
using Geometry::Vector3;

TEST(WeavePattern, CellVerticesFansAndBarycentricPoints)
{
    WeavePattern pattern;
    const auto& cell = pattern.GetBoundaryPoints();
    ASSERT_EQ(cell.size(), 4u);
    const float expected[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(cell[static_cast<size_t>(k)].x(), expected[k][0], 1e-6f) << k;
        EXPECT_NEAR(cell[static_cast<size_t>(k)].y(), expected[k][1], 1e-6f) << k;
    }
    pattern.SetCellCurves(MakeCurves({{{0.25f, 0.75f, 0.0f}, {0.25f, 0.5f, 0.0f}, {0.5f, 0.25f, 1.0f}}}));
    struct Case {
        int32_t rotation, vertex, triangle;
        float weights[3];
    };
    // Rotation 0 uses the fan (0, 1, 2), (0, 2, 3); rotation 1 uses (1, 2, 3), (1, 3, 0).
    const Case cases[] = {
        {0, 0, 0, {0.25f, 0.5f, 0.25f}},
        {0, 2, 1, {0.5f, 0.25f, 0.25f}},
        {1, 1, 1, {0.5f, 0.25f, 0.25f}},
        {5, 1, 1, {0.5f, 0.25f, 0.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " vertex " << c.vertex);
        const auto& record = pattern.GetBarycentricCurvePoints(c.rotation);
        ASSERT_EQ(record.barycentricCurves.size(), 1u);
        const auto& point = record.barycentricCurves[0][static_cast<size_t>(c.vertex)];
        EXPECT_EQ(point.triangleIndex, c.triangle);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(point.weights[k], c.weights[k], 1e-5f);
    }
    // Vertex scales of the fan are the mean lengths of their fan edges: (2 + sqrt 2) / 3 at the
    // vertices on the diagonal, 1 at the others.
    const auto& raised = pattern.GetBarycentricCurvePoints(0).barycentricCurves[0][2];
    const float diagonalScale = (2.0f + std::sqrt(2.0f)) / 3.0f;
    EXPECT_NEAR(raised.heightRatio, 1.0f / (0.75f * diagonalScale + 0.25f), 1e-5f);
}

TEST(WeavePattern, CurveEndsOnSidesAreLinkedPerRotation)
{
    WeavePattern pattern;
    pattern.SetCellCurves(MakeCurves({
        {{0.5f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.0f}, {0.5f, 1.0f, 0.0f}},  // side 3 to side 1
        {{0.3f, 0.3f, 0.0f}, {0.6f, 0.6f, 0.0f}},                     // interior
        {{0.0f, 0.0f, 0.0f}, {0.2f, 0.4f, 0.0f}},                     // starts at a corner
    }));
    const auto& points = pattern.GetEdgePoints(0);
    ASSERT_EQ(points.size(), 4u);
    const auto& ends = pattern.GetCurveEnds(0);
    ASSERT_EQ(ends.size(), 3u);
    const auto* start = pattern.GetEdgePoint(0, ends[0][0]);
    const auto* end = pattern.GetEdgePoint(0, ends[0][1]);
    ASSERT_TRUE(start && end);
    EXPECT_EQ(start->edgeIndex, 3);
    EXPECT_TRUE(start->isStart);
    EXPECT_NEAR(start->edgeParameter, 0.5f, 1e-6f);
    EXPECT_EQ(end->edgeIndex, 1);
    EXPECT_FALSE(end->isStart);
    EXPECT_EQ(start->otherEnd, ends[0][1]);
    EXPECT_EQ(end->otherEnd, ends[0][0]);
    EXPECT_TRUE(ends[1][0].IsNone() && ends[1][1].IsNone());
    // The corner (0, 0) lies on sides 0 and 3; the side tested later (3, after 0) wins.
    ASSERT_FALSE(ends[2][0].IsNone());
    EXPECT_EQ(ends[2][0].edge, 3);
    EXPECT_EQ(points[0].size(), 1u);
    EXPECT_TRUE(ends[2][1].IsNone());
    // In rotation 1 relative side h is cell side h + 1: the start now lies on relative side 2.
    const auto* rotated = pattern.GetEdgePoint(1, pattern.GetCurveEnds(1)[0][0]);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->edgeIndex, 2);
    EXPECT_EQ(pattern.GetEdgePoint(0, {}), nullptr);
}

TEST(WeavePattern, NearestEdgePointWalksTheSortedSide)
{
    WeavePattern pattern;
    pattern.SetCellCurves(MakeCurves({
        {{0.8f, 0.0f, 0.0f}, {0.8f, 0.5f, 0.0f}},
        {{0.2f, 0.0f, 0.0f}, {0.2f, 0.5f, 0.0f}},
        {{0.5f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.0f}},
    }));
    // Side 3 runs from (1, 0) to (0, 0): parameters 0.2, 0.8, 0.5 for the three curves.
    const struct {
        float parameter;
        int32_t curve;
    } cases[] = {{0.0f, 0}, {0.3f, 0}, {0.45f, 2}, {0.6f, 2}, {0.9f, 1}, {2.0f, 1}};
    for (const auto& c : cases) {
        const auto* point = pattern.FindNearestEdgePoint(0, 3, c.parameter);
        ASSERT_TRUE(point) << c.parameter;
        EXPECT_EQ(point->curveIndex, c.curve) << c.parameter;
    }
    EXPECT_EQ(pattern.FindNearestEdgePoint(0, 1, 0.5f), nullptr);
    EXPECT_EQ(pattern.FindNearestEdgePoint(0, 7, 0.5f), nullptr);
}

TEST(WeavePattern, TopologyHashFollowsHowEndsMeetTheSides)
{
    auto hashOf = [](const std::vector<std::vector<Vector3>>& curves) {
        WeavePattern pattern;
        // The initial value is replaced by the first build.
        EXPECT_NE(pattern.GetTopologyHash(), 0xFFFFFFFFu);
        pattern.SetCellCurves(MakeCurves(curves));
        return pattern.GetTopologyHash();
    };
    const uint32_t base = hashOf({{{0.3f, 0.0f, 0}, {0.3f, 1.0f, 0}}, {{0.7f, 0.0f, 0}, {0.7f, 1.0f, 0}}});
    const uint32_t moved = hashOf({{{0.2f, 0.0f, 0}, {0.4f, 0.5f, 1}, {0.35f, 1.0f, 0}}, {{0.6f, 0.0f, 0}, {0.8f, 1.0f, 0}}});
    const uint32_t swapped = hashOf({{{0.7f, 0.0f, 0}, {0.7f, 1.0f, 0}}, {{0.3f, 0.0f, 0}, {0.3f, 1.0f, 0}}});
    const uint32_t reversed = hashOf({{{0.3f, 1.0f, 0}, {0.3f, 0.0f, 0}}, {{0.7f, 0.0f, 0}, {0.7f, 1.0f, 0}}});
    EXPECT_EQ(base, moved);
    EXPECT_NE(base, swapped);
    EXPECT_NE(base, reversed);
    // Pinned values: side by side, each end's curve index then its start flag, combined from a
    // 64-bit zero with FNV-1a of the four bytes, 0x9E3779B9 and the shifted hash; the low 32 bits.
    // One curve from side 3 to side 1 combines 0, 0 (side 1) then 0, 1 (side 3).
    EXPECT_EQ(hashOf({{{0.5f, 0.0f, 0}, {0.5f, 1.0f, 0}}}), 0x910fe54cu);
    // Side 1 holds the ends of curves 0 then 1, side 3 (running from x = 1 to 0) the starts of 1 then 0.
    EXPECT_EQ(base, 0x1ccd978bu);
}

TEST(WeavePattern, SetCurvesNormalisesAndRefusesAnEmptyShape)
{
    WeavePattern pattern;
    const LineCurve line(Vector3(0.0f, -5.0f, 2.0f), Vector3(0.0f, 5.0f, 2.0f));
    const std::vector<const Tavrin::Kavrilon::IHostCurve*> curves = {&line};
    const std::vector<Geometry::Matrix34> transforms = {Geometry::Matrix34::Identity()};
    ASSERT_TRUE(pattern.SetCurves(curves, transforms, 3, 10.0f, 10.0f));
    ASSERT_EQ(pattern.GetCurves().GetVertexCount(), 3u);
    EXPECT_EQ(pattern.GetCurves().GetVertex(0), Vector3(0.5f, 0.0f, 0.2f));
    EXPECT_EQ(pattern.GetCurves().GetVertex(2), Vector3(0.5f, 1.0f, 0.2f));
    // A reference 8 wide and 4 high: x by the width, y by the height, heights in widths.
    const LineCurve diagonal(Vector3(-4.0f, -2.0f, 1.0f), Vector3(2.0f, 1.0f, -3.0f));
    const std::vector<const Tavrin::Kavrilon::IHostCurve*> diagonals = {&diagonal};
    ASSERT_TRUE(pattern.SetCurves(diagonals, transforms, 3, 8.0f, 4.0f));
    ASSERT_EQ(pattern.GetCurves().GetVertexCount(), 3u);
    const Vector3 mapped[3] = {{0.0f, 0.0f, 0.125f}, {0.375f, 0.375f, -0.125f}, {0.75f, 0.75f, -0.375f}};
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_LT(Geometry::Distance(pattern.GetCurves().GetVertex(i), mapped[i]), 1e-6f) << i;
    ASSERT_TRUE(pattern.SetCurves(curves, transforms, 3, 10.0f, 10.0f));
    const uint32_t hash = pattern.GetTopologyHash();
    for (float size : {0.0f, -1.0f, std::nanf("")}) {
        EXPECT_FALSE(pattern.SetCurves(curves, transforms, 5, size, 10.0f));
        EXPECT_FALSE(pattern.SetCurves(curves, transforms, 5, 10.0f, size));
    }
    EXPECT_EQ(pattern.GetCurves().GetVertexCount(), 3u);
    EXPECT_EQ(pattern.GetTopologyHash(), hash);

    Hair hair;
    hair.SetUsesStrandTopology(true);
    hair.SetUsesSurfaceDependency(true);
    pattern.CopyCurvesToHair(hair);
    EXPECT_EQ(hair.GetStrandCount(), 1);
    EXPECT_EQ(hair.GetVertexCount(), 3);
}

TEST(WeavePattern, FewerThanThreeSidesBuildsNothing)
{
    WeavePattern pattern;
    pattern.SetCellCurves(MakeCurves({{{0.5f, 0.0f, 0}, {0.5f, 1.0f, 0}}}));
    for (int32_t n : {2, 0, -3}) {
        SCOPED_TRACE(n);
        pattern.SetValue(WeavePattern::BoundaryCount, n);
        EXPECT_FALSE(pattern.ValidateBoundaryCurves());
        EXPECT_FALSE(pattern.ValidateBarycentricCurvePoints(1));
        EXPECT_TRUE(pattern.GetBoundaryPoints().empty());
        EXPECT_TRUE(pattern.GetCurveEnds(0).empty());
        EXPECT_TRUE(pattern.GetEdgePoints(0).empty());
        EXPECT_TRUE(pattern.GetBarycentricCurvePoints(0).barycentricCurves.empty());
        EXPECT_EQ(pattern.FindNearestEdgePoint(0, 0, 0.5f), nullptr);
        EXPECT_EQ(pattern.FindBoundaryCurves(0), nullptr);
    }
    // Back to four sides the data are built again.
    pattern.SetValue(WeavePattern::BoundaryCount, 4);
    EXPECT_TRUE(pattern.ValidateBoundaryCurves());
    EXPECT_EQ(pattern.GetCurveEnds(0).size(), 1u);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

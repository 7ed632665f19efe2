/*
 * Checks how control points are placed along strands, how a selection becomes vertex weights, and
 * how strand points then move. The usual order is Initialize, select, Update, and only then
 * reading weights from the editor or moving points, since Update is what turns the selection into
 * weights. The tests that read weights open an edit first. Control points are numbered strand by
 * strand: with three on each strand, index 3 + 1 is the middle one of strand 1.
 */
#include "brushes/guidecontrolpointsdata.h"

#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "brushes/testing/guidesfixtures.h"
#include "brushes/testing/testguideseditor.h"
#include "core/tests/capturelog.h"

namespace Tavrin::Plugins::Kavrilon {
namespace {

using Testing::GetPoints;
using Testing::MakeGuides;
using Testing::TestGuidesEditor;
using Space = IHair::CoordinateSpace;

std::vector<float> Weights(IGuidesEditor& editor, int strand, int n)
{
    // No test expects a weight of -1, so an entry that the editor doesn't write stands out.
    std::vector<float> w(static_cast<size_t>(n), -1.0f);
    editor.GetVertexWeights(strand, 0, n, w.data());
    return w;
}

// The weight expected at point i of n for a control point at u with radius r. Places are i / n,
// not i / (n - 1). With n = 10, u = 1 and r = 1, point 5 has d = 0.5 and weighs 0.5 + 0.5 cos(pi /
// 2) = 0.5. A point within 1 / n weighs 1 however small r is.
float Falloff(int i, int n, float u, float r)
{
    const float d = std::fabs(static_cast<float>(i) / static_cast<float>(n) - u);
    if (d <= 1.0f / static_cast<float>(n))
        return 1.0f;
    return d < r ? 0.5f + 0.5f * std::cos(3.1415927f * d / r) : 0.0f;
}

TEST(GuideControlPoints, PlacementFollowsPositionAndCount)
{
    auto guides = MakeGuides({.strandCount = 2, .pointCount = 7});
    TestGuidesEditor editor(*guides);
    IHair& h = *editor.GetCurrentGuides();
    GuideControlPointsData data;
    data.Initialize(h, editor);
    const auto points = GetPoints(h, 1, Space::Object);
    EXPECT_EQ(data.GetControlPointPosition(1), points.back()) << "one control point sits on the tip";
    data.SetPosition(0.5f);
    data.SetCountPerStrand(h, editor, 3);
    for (int j = 0; j < 3; ++j) {
        // Control point j sits at (j + 0.5) / 3 of the 6 segments, that is at points 1, 3 and 5.
        // Should x come out just under 1, then g = 0 and phi is nearly 1, which gives the same
        // place.
        const float x = (static_cast<float>(j) + 0.5f) / 3.0f * 6.0f;
        const int g = static_cast<int>(std::floor(x));
        const float phi = x - static_cast<float>(g);
        const Vector3 expected = points[static_cast<size_t>(g + 1)] * phi + points[static_cast<size_t>(g)] * (1.0f - phi);
        EXPECT_LT(Geometry::Distance(data.GetControlPointPosition(3 + j), expected), 1e-6f) << j;
    }
    EXPECT_EQ(data.GetControlPointPosition(99), Vector3(0.0f));
}

TEST(GuideControlPoints, SelectedControlPointsWeightTheirStrandWithACosineFalloff)
{
    auto guides = MakeGuides({.strandCount = 3, .pointCount = 10});
    TestGuidesEditor editor(*guides);
    editor.BeginEdit({.trackGeometry = true});
    IHair& h = *editor.GetCurrentGuides();
    GuideControlPointsData data;
    data.Initialize(h, editor);
    data.SelectControlPoint(1);
    data.Update(h, editor);
    const auto w = Weights(editor, 1, 10);
    EXPECT_EQ(w[0], 0.0f) << "the root keeps its weight";
    for (int i = 1; i < 10; ++i)
        EXPECT_NEAR(w[static_cast<size_t>(i)], Falloff(i, 10, 1.0f, 1.0f), 1e-6f) << i;
    EXPECT_EQ(Weights(editor, 0, 10), std::vector<float>(10, 0.0f));
    // Each strand has two entries, its start at 2s and its end at 2s + 1, so 2 and 3 belong to
    // strand 1.
    EXPECT_EQ(data.GetInfluenceEndIndices()[2], 0) << "the falloff starts right after the root";
    EXPECT_EQ(data.GetInfluenceEndIndices()[3], 9);
    EXPECT_EQ(data.GetInfluenceEndIndices()[0], 0);
    EXPECT_EQ(data.GetInfluenceEndIndices()[1], 0) << "a strand without weights ends at its root";
    EXPECT_EQ(data.GetInfluenceEnds()[0], GetPoints(h, 0, Space::Object)[0]);

    // Three control points, range 0.3: points farther than 0.1 from the one selected get nothing.
    data.SetInfluenceRange(0.3f);
    data.SetPosition(0.5f);
    data.SetCountPerStrand(h, editor, 3);
    // Changing the count keeps earlier selection bits, so they are cleared to leave only the
    // middle control point of strand 1 selected.
    data.ClearSelection();
    data.SelectControlPoint(3 + 1);
    data.Update(h, editor);
    const auto narrow = Weights(editor, 1, 10);
    for (int i = 1; i < 10; ++i)
        EXPECT_NEAR(narrow[static_cast<size_t>(i)], Falloff(i, 10, 0.5f, 0.1f), 1e-6f) << i;
    EXPECT_EQ(narrow[2], 0.0f);
}

TEST(GuideControlPoints, CountChangesKeepEachStrandsFirstBits)
{
    auto guides = MakeGuides({.strandCount = 2});
    TestGuidesEditor editor(*guides);
    IHair& h = *editor.GetCurrentGuides();
    GuideControlPointsData data;
    data.SetCountPerStrand(h, editor, 0);
    EXPECT_EQ(data.GetCountPerStrand(), 1);
    data.SetCountPerStrand(h, editor, 2);
    data.SelectAll();
    data.SetCountPerStrand(h, editor, 3);
    // Bits are kept by strand, not by flat position: copying the four set bits in order would give
    // four true and then two false.
    EXPECT_EQ(data.GetSelection(), (std::vector<bool>{true, true, false, true, true, false}));
    data.SetCountPerStrand(h, editor, 1);
    EXPECT_EQ(data.GetSelection(), (std::vector<bool>{true, true}));
    data.ClearSelection();
    data.SelectStrands({1});
    EXPECT_FALSE(data.HasSelectedControlPoint(0));
    EXPECT_TRUE(data.HasSelectedControlPoint(1));
}

TEST(GuideControlPoints, SoftSelectionSourcesDriveWeights)
{
    auto guides = MakeGuides({.strandCount = 8, .pointCount = 6});
    TestGuidesEditor editor(*guides);
    editor.BeginEdit({.trackGeometry = true});
    IHair& h = *editor.GetCurrentGuides();
    GuideControlPointsData data;
    data.Initialize(h, editor);
    data.SelectControlPoint(3);
    // Strand 7 has no selected control point of its own; the pair makes it follow strand 3.
    data.SetSoftSelection(true, 1, 1.0f, {{7, 3}});
    data.Update(h, editor);
    EXPECT_EQ(Weights(editor, 7, 6), Weights(editor, 3, 6));
    // Two all-zero lists would also be equal, so one weight is checked to be positive.
    EXPECT_GT(Weights(editor, 7, 6)[5], 0.0f);
    data.SetSoftSelection(false, 1, 1.0f, {{7, 3}});
    data.Update(h, editor);
    EXPECT_EQ(Weights(editor, 7, 6), std::vector<float>(6, 0.0f));
}

// The expected radius of 0.7071 is the root mean square of the end distances 1 and 0, sqrt((1 + 0)
// / 2).
TEST(GuideControlPoints, CentreAndRadiusOfTheSelection)
{
    auto guides = MakeGuides({.strandCount = 2, .pointCount = 5});
    TestGuidesEditor editor(*guides);
    editor.BeginEdit({.trackGeometry = true});
    IHair& h = *editor.GetCurrentGuides();
    GuideControlPointsData data;
    EXPECT_EQ(data.GetSelectionCenter(), Vector3(0.0f));
    EXPECT_EQ(data.GetSelectionRadius(), 0.0f);
    data.Initialize(h, editor);
    EXPECT_EQ(data.GetSelectionRadius(), 0.0f);
    data.SelectAll();
    data.Update(h, editor);
    const Vector3 tip0 = GetPoints(h, 0, Space::Object).back(), tip1 = GetPoints(h, 1, Space::Object).back();
    EXPECT_LT(Geometry::Distance(data.GetSelectionCenter(), (tip0 + tip1) * 0.5f), 1e-6f);
    // Ends: the root (before the first weighted point) and the tip; the tip control point is 1 from the root.
    EXPECT_NEAR(data.GetSelectionRadius(), std::sqrt(0.5f), 1e-5f);
}

TEST(GuideControlPoints, MovesFollowTheWeightsOrTheKernel)
{
    auto guides = MakeGuides({.strandCount = 2, .pointCount = 8});
    TestGuidesEditor editor(*guides);
    editor.BeginEdit({.trackGeometry = true});
    IHair& h = *editor.GetCurrentGuides();
    GuideControlPointsData data;
    data.SetInfluenceRange(0.3f);
    data.Initialize(h, editor);
    data.SelectControlPoint(1);
    data.Update(h, editor);
    const auto before = GetPoints(h, 1, Space::Object);
    data.MoveStrandPoints(h, editor, 1, Vector3(0.5f, 0.0f, 0.0f), false, 1, 1.0f, false, false, false);
    const auto after = GetPoints(h, 1, Space::Object);
    const auto w = Weights(editor, 1, 8);
    // With a range of 0.3 the points far from the tip weigh nothing and must come back bit for
    // bit, while the tip takes the whole 0.5.
    for (size_t k = 0; k < 8; ++k)
        if (w[k] == 0.0f) {
            EXPECT_EQ(after[k], before[k]) << k;
        }
    EXPECT_NEAR(after.back().x() - before.back().x(), 0.5f, 1e-5f);

    // The elastic move keeps the length when asked.
    const auto other = GetPoints(h, 0, Space::Object);
    data.GetKernel().SetRadius(0.5f);
    // Strand 0 was not selected, so this move can't lean on weights; its reach comes from the
    // kernel radius set above.
    data.MoveElastic(h, 0, other.back(), Vector3(0.4f, 0.0f, 0.0f), 1.0f, true, false);
    const auto bent = GetPoints(h, 0, Space::Object);
    float length = 0.0f, original = 0.0f;
    for (size_t k = 1; k < 8; ++k) {
        length += Geometry::Distance(bent[k], bent[k - 1]);
        original += Geometry::Distance(other[k], other[k - 1]);
    }
    EXPECT_NEAR(length, original, 1e-4f);
    // A strand that did not move would also keep its length, so the tip must have shifted.
    EXPECT_GT(bent.back().x() - other.back().x(), 0.05f);
}

TEST(GuideControlPoints, AnUnknownStrandIsReportedAndLeavesThePositionAlone)
{
    auto guides = MakeGuides({.strandCount = 2});
    TestGuidesEditor editor(*guides);
    IHair& h = *editor.GetCurrentGuides();
    GuideControlPointsData data;
    data.Initialize(h, editor);
    const Vector3 kept = data.GetControlPointPosition(1);
    // The data still holds two strands while these guides have one, so strand 1 is out of range.
    // Updating its single position logs this and returns; the full Update throws.
    auto fewer = MakeGuides({.strandCount = 1});
    Core::Testing::CaptureLog log;
    data.UpdateControlPointPosition(1, *fewer, editor);
    EXPECT_TRUE(log.Logged(L"Invalid strand index 1 in UpdateControlPointPosition"));
    EXPECT_EQ(data.GetControlPointPosition(1), kept);
    EXPECT_THROW(data.Update(*fewer, editor), std::logic_error);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon

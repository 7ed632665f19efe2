/*
 * Runs the cut, grow/shrink, pull and smooth brushes on a few short strands and compares the
 * resulting points with values worked out by hand. Each test wraps a row of hair in a BrushRig,
 * picks the brush with Use, writes points and weights into the edited guides, and then calls one
 * step of the brush or plays a whole stroke through the driver. Direct calls run without a pointer
 * press, so the tests open the edit themselves and fill in what the step reads, such as press
 * shapes or strokeGuides.
 */
#include "brushes/brushesgrowshrink.h"

#include <cmath>

#include <gtest/gtest.h>

#include "brushes/tests/brushtestkit.h"
#include "geometry/native/linestrip.h"
#include "geometry/native/nurbscurve.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Testing {
namespace {

using namespace Brushes;

float Length(const std::vector<Vector3>& points) { return Geometry::GetPolylineLength(points); }

TEST(CutBrush, CutsAtTheCrossingAndSpreadsTheKeptPart)
{
    auto hair = MakeRow({0.0f}, RowOptions{10, 9.0f});
    BrushRig rig(*hair);
    auto& cut = dynamic_cast<Cut&>(rig.Use(KavrilonEditGuidesBrushTypeCut));
    // A bent strand, so that arc-length fractions are not point indices.
    std::vector<Vector3> old;
    // x grows as 0.1 k squared, so the segments get longer towards the tip: about 1.0 for the
    // first and 1.97 for the last.
    for (int32_t k = 0; k < 10; ++k)
        old.emplace_back(0.1f * static_cast<float>(k * k), 0.0f, static_cast<float>(k));
    rig.Guides().SetStrandPoints(0, 0, 10, old.data(), Space::Object);
    rig.SetWeights({0}, {0.0f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    cut.CutStrands({0});
    const std::vector<Vector3> p = rig.Points(0);
    ASSERT_EQ(p.size(), 10u) << "the point count never changes";
    // The weight of 0.25 at point 4, after 0 at point 3, puts the cut at 1 - 0.25 = 0.75 of the
    // way from point 3 to point 4: x = 1.425, z = 3.75. The tip goes exactly there.
    EXPECT_LT((p[9] - (old[4] * 0.75f + old[3] * 0.25f)).Length(), 1e-5f);
    // The crossing ends at point 4 of 9 segments, which gives the share 4/9, split into 9 steps of
    // 4/81 of the old arc length. Point 8 lies at 32/81; the tip is left out because it goes to
    // the cut and not to 36/81.
    for (int32_t g = 1; g < 9; ++g)
        EXPECT_LT((p[static_cast<size_t>(g)] - GetPointAtLengthFraction(old, g * 4.0f / 81.0f)).Length(), 1e-5f) << g;

    rig.SetWeights({0}, std::vector<float>(10, 0.0f));
    cut.CutStrands({0});
    EXPECT_EQ(rig.Points(0), p) << "no crossing, no cut";
}

TEST(CutBrush, AStrokeThroughAStrandShortensIt)
{
    auto hair = MakeRow({0.0f, 2.0f}, RowOptions{9, 1.0f});
    BrushRig rig(*hair);
    rig.Use(KavrilonEditGuidesBrushTypeCut);
    rig.params.SetBrushSize(20.0f, 20.0f);
    EXPECT_EQ(rig.driver.Stroke(StrokeLine(Pixel(-0.4f, 0.6f), Pixel(0.4f, 0.6f), 9)), L"Kv: Cut hair");
    EXPECT_NEAR(Length(rig.Points(0)), 0.4f, 0.05f) << "cut where the outline first crossed it, 0.2 below the cursor";
    EXPECT_EQ(Length(rig.Points(1)), 1.0f);
    EXPECT_EQ(rig.editor->commitCount, 1);
}

// A grow/shrink brush that is ready for ScaleGuides without a pointer press: one straight strand,
// an open edit and a press shape captured once. Repeated Scale calls start from that captured
// shape.
struct GrowRig : BrushRig {
    // The hair is a temporary that ends with the base constructor call, so nothing in the rig may
    // keep a reference to it.
    explicit GrowRig(RowOptions options = RowOptions{10, 9.0f}) : BrushRig(*MakeRow({0.0f}, options))
    {
        brush = &dynamic_cast<GrowShrink&>(Use(KavrilonEditGuidesBrushTypeGrowShrink));
        editor->BeginEdit(EditContext{true, true, false, false, false});
        brush->CaptureShapes({0}, brush->pressShapes);
    }
    // The scale is set directly, and dragUp supplies the direction: positive means growing and
    // negative shrinking, whatever the scale is. Scale(0.5, 10) therefore still counts as growing
    // when the limits are applied.
    void Scale(float scale, float dragUp)
    {
        brush->lengthScale = scale;
        brush->ScaleGuides(Vector2(0.0f, dragUp), Vector2(0.0f, 0.0f), false, {0}, brush->pressShapes);
    }
    GrowShrink* brush;
};

TEST(GrowShrinkBrush, ExtendsAlongThePressShapeAndThenStraight)
{
    GrowRig rig;
    rig.Scale(1.5f, 10.0f);
    const std::vector<Vector3> p = rig.Points(0);
    EXPECT_NEAR(Length(p), 13.5f, 1e-4f);
    for (size_t i = 0; i < p.size(); ++i)
        EXPECT_NEAR((p[i] - Vector3(0.0f, 0.0f, 1.5f * static_cast<float>(i))).Length(), 0.0f, 1e-4f) << i;
    rig.Scale(0.5f, -10.0f);
    EXPECT_NEAR(Length(rig.Points(0)), 4.5f, 1e-4f) << "every step starts from the press shape";
}

TEST(GrowShrinkBrush, LimitsStopGrowingButLetShrink)
{
    GrowRig rig(RowOptions{10, 10.0f});
    rig.params.SetLimitMax(10.0f);
    rig.Scale(1.2f, 10.0f);
    EXPECT_NEAR(Length(rig.Points(0)), 10.0f, 1e-4f);
    rig.Scale(0.8f, -10.0f);
    EXPECT_NEAR(Length(rig.Points(0)), 8.0f, 1e-4f);

    rig.params.SetLimitMax(999.0f);
    rig.params.SetLimitMin(9.0f);
    // The press length 10 times 0.5 asks for 5, but the strand is already at 8, under the limit of
    // 9. It keeps 8: it is neither cut to 5 nor lifted to 9.
    rig.Scale(0.5f, -10.0f);
    EXPECT_NEAR(Length(rig.Points(0)), 8.0f, 1e-4f) << "below the lower limit nothing shrinks";
    rig.Scale(0.5f, 10.0f);
    EXPECT_NEAR(Length(rig.Points(0)), 9.0f, 1e-4f) << "growing from below the limit starts at the limit";
}

TEST(GrowShrinkBrush, TheLengthScaleHasAFloorAndScaleModeKeepsPointsFinite)
{
    auto hair = MakeRow({0.0f}, RowOptions{5, 1.0f});
    BrushRig rig(*hair);
    auto& grow = dynamic_cast<GrowShrink&>(rig.Use(KavrilonEditGuidesBrushTypeGrowShrink));
    rig.params.SetBrushSize(40.0f, 40.0f);
    rig.driver.Hover(Pixel(0.0f, 0.8f));
    ASSERT_TRUE(rig.driver.Press(Pixel(0.0f, 0.8f)));
    rig.driver.Drag(Pixel(0.0f, -50.0f));
    EXPECT_EQ(grow.lengthScale, 0.001f);
    rig.driver.Release();
    EXPECT_TRUE(grow.pressShapes.empty()) << "the release empties the caches";

    rig.params.growShrinkScaleMode = true;
    rig.editor->BeginEdit(EditContext{true, true, false, false, false});
    std::vector<Vector3> points = rig.Points(0);
    const float first = (points[1] - points[0]).Length();
    // Scale mode works from the current points and takes no press shapes, hence the empty list.
    // The drag of 10 becomes c = 0.1 and is measured against the first segment: a segment of 0.25
    // would give a factor of 0.1 / 0.25 + 1 = 1.4.
    grow.ScaleGuides(Vector2(0.0f, 10.0f), Vector2(0.0f, 0.0f), false, {0}, {});
    const float c = 0.01f * 10.0f;
    EXPECT_NEAR(rig.Points(0).back().z(), points.back().z() * (c / first + 1.0f), 1e-5f) << "about the root";

    // The factor divides by the length of the first segment, which is now zero, so the strand has
    // to be skipped or its points would stop being finite.
    points[1] = points[0];
    rig.Guides().SetStrandPoints(0, 0, 5, points.data(), Space::Object);
    rig.params.SetLimitMin(0.5f);
    grow.ScaleGuides(Vector2(0.0f, 10.0f), Vector2(0.0f, 0.0f), false, {0}, {});
    EXPECT_EQ(rig.Points(0), points) << "a zero first segment leaves the strand alone";

    rig.params.growShrinkScaleMode = false;
    const uint32_t failures = AssertManagerInstance()->GetFailureCount();
    grow.ScaleGuides(Vector2(0.0f, 10.0f), Vector2(0.0f, 0.0f), false, {0}, {});
    EXPECT_EQ(AssertManagerInstance()->GetFailureCount(), failures + 1) << "shapes must pair with strands";
    EXPECT_EQ(rig.Points(0), points);
}

TEST(PullBrush, TurnsWeightedSegmentsTowardsTheRootDirection)
{
    auto hair = MakeRow({0.0f});
    BrushRig rig(*hair);
    auto& pull = dynamic_cast<Pull&>(rig.Use(KavrilonEditGuidesBrushTypePull));
    std::vector<Vector3> bent;
    // Every segment is (0.2, 0, 0.2), at 45 degrees, so z over length starts at 0.7071 and a
    // result above 0.7072 proves a turn.
    for (int32_t k = 0; k < 5; ++k)
        bent.emplace_back(0.2f * static_cast<float>(k), 0.0f, 0.2f * static_cast<float>(k));
    rig.Guides().SetStrandPoints(0, 0, 5, bent.data(), Space::Object);
    const Matrix34 frame = Matrix34::Identity();

    rig.SetWeights({0}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    pull.PullStrands({0}, frame, 1.0f);
    EXPECT_EQ(rig.Points(0), bent) << "no weight, no pull";

    rig.SetWeights({0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    pull.PullStrands({0}, frame, 0.5f);
    const std::vector<Vector3> pulled = rig.Points(0);
    for (size_t i = 1; i < pulled.size(); ++i) {
        EXPECT_NEAR(SegmentLength(pulled, i), SegmentLength(bent, i), 1e-5f);
        const Vector3 d = pulled[i] - pulled[i - 1];
        EXPECT_GT(d.z() / d.Length(), 0.7072f) << "closer to the surface normal than 45 degrees";
    }

    std::vector<Vector3> straight = rig.Points(0);
    for (size_t k = 0; k < straight.size(); ++k)
        straight[k] = Vector3(0.0f, 0.0f, 0.25f * static_cast<float>(k));
    // Points 1 and 2 coincide, so segment 2 has no direction; normalizing it would divide by zero
    // and could spread NaN up to the tip.
    straight[2] = straight[1];
    rig.Guides().SetStrandPoints(0, 0, 5, straight.data(), Space::Object);
    rig.SetWeights({0}, {1.0f, 1.0f, 0.0f, 1.0f, 1.0f});
    pull.PullStrands({0}, frame, 0.5f);
    const std::vector<Vector3> after = rig.Points(0);
    EXPECT_TRUE(AllFinite(after));
    EXPECT_EQ(SegmentLength(after, 2), 0.0f) << "a zero-length segment stays zero-length";
    EXPECT_LT((after.back() - straight.back()).Length(), 1e-6f) << "along the root direction nothing changes";

    // Straight against the root direction the pull has no side to turn to: each segment is first
    // nudged by 0.01 along the strand's X axis, here x.
    std::vector<Vector3> hanging(5);
    for (size_t k = 0; k < hanging.size(); ++k)
        hanging[k] = Vector3(0.0f, 0.0f, -0.25f * static_cast<float>(k));
    rig.Guides().SetStrandPoints(0, 0, 5, hanging.data(), Space::Object);
    rig.SetWeights({0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    rig.params.SetStrength(1.0f);
    pull.PullStrands({0}, frame, 0.1f);
    const std::vector<Vector3> nudged = rig.Points(0);
    // The pull adds 0.1 along z to the nudged segment and then restores the length 0.25: (0.01, 0,
    // -0.15) becomes about (0.0166, 0, -0.2494).
    const Vector3 expected = Geometry::Normalized(Vector3(0.01f, 0.0f, -0.25f + 0.1f)) * 0.25f;
    for (size_t i = 1; i < nudged.size(); ++i)
        EXPECT_LT((nudged[i] - nudged[i - 1] - expected).Length(), 1e-5f) << i;
}

TEST(SmoothBrush, BlendsTowardsTheSmoothedCopyAndLeavesShortStrands)
{
    auto hair = MakeRow({0.0f, 1.0f}, RowOptions{6, 1.0f});
    BrushRig rig(*hair);
    auto& smooth = dynamic_cast<Smooth&>(rig.Use(KavrilonEditGuidesBrushTypeSmooth));
    rig.params.optimizeStrandGeometry = false;
    std::vector<Vector3> zigzag;
    for (int32_t k = 0; k < 6; ++k)
        zigzag.emplace_back(k % 2 ? 0.15f : 0.0f, 0.0f, 0.2f * static_cast<float>(k));
    rig.Guides().SetStrandPoints(0, 0, 6, zigzag.data(), Space::Object);
    rig.SetWeights({0}, std::vector<float>(6, 0.5f));
    smooth.strokeGuides = &rig.Guides();
    smooth.SmoothStrands(Vector3(1.0f, 0.0f, 0.0f), 1.0f, {0});
    ASSERT_EQ(smooth.smoothedShapes.size(), 1u);
    const std::vector<Vector3> target = smooth.smoothedShapes[0];
    std::vector<Vector3> copy = zigzag;
    Geometry::SmoothByNurbsFit(copy, 0.4f);
    EXPECT_EQ(target, copy);
    const std::vector<Vector3> p = rig.Points(0);
    for (size_t i = 0; i < p.size(); ++i) {
        // Weight 0.5 mixes the old point and the target equally. The target is sampled at equal
        // arc-length steps of 1/5, not at its own point i.
        const Vector3 expected =
            0.5f * zigzag[i] + 0.5f * GetPointAtLengthFraction(target, static_cast<float>(i) / 5.0f);
        EXPECT_LT((p[i] - expected).Length(), 1e-5f) << i;
    }

    auto two = MakeRow({0.0f}, RowOptions{2, 1.0f});
    BrushRig shortRig(*two);
    auto& shortSmooth = dynamic_cast<Smooth&>(shortRig.Use(KavrilonEditGuidesBrushTypeSmooth));
    std::vector<Vector3> tilted = shortRig.Points(0);
    tilted[1].x() = 0.5f;
    shortRig.Guides().SetStrandPoints(0, 0, 2, tilted.data(), Space::Object);
    shortRig.SetWeights({0}, {1.0f, 1.0f});
    shortSmooth.strokeGuides = &shortRig.Guides();
    for (bool optimize : {false, true}) {
        shortRig.params.optimizeStrandGeometry = optimize;
        shortSmooth.SmoothStrands(Vector3(1.0f, 0.0f, 0.0f), 1.0f, {0});
        EXPECT_EQ(shortRig.Points(0), tilted) << "two points are not smoothed";
    }
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon::Testing

/*
 * Exercises the elastic brush modes and the classic strand turns on small rows of straight
 * strands. Most tests run a whole stroke through the rig's driver and compare strand points before
 * and after it; the turn tests set vertex weights by hand and call RotateStrands directly, without
 * hover or press. Expected results are mostly symmetries, such as opposite drags giving opposite
 * motion, so they hold without fixing the exact strength of a load. Positions are compared in
 * object space unless a helper converts them to the world or to the brush frame.
 */
#include "brushes/brusheselasticbase.h"

#include <cmath>

#include <gtest/gtest.h>

#include "brushes/tests/brushtestkit.h"

namespace Tavrin::Plugins::Kavrilon::Testing {
namespace {

using namespace Brushes;

// The largest distance between points of equal index. `b` must have at least as many points as
// `a`, because only the size of `a` bounds the loop; two empty lists give 0.
float MaxDistance(const std::vector<Vector3>& a, const std::vector<Vector3>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, (a[i] - b[i]).Length());
    return d;
}

TEST(ElasticBrushes, AnAnchoredGrabReturnsToThePressShape)
{
    auto hair = MakeRow({0.0f});
    BrushRig rig(*hair);
    rig.Use(KavrilonEditGuidesBrushTypeGrab);
    rig.params.useElasticMode = true;
    rig.params.SetBrushSize(20.0f, 20.0f);
    const std::vector<Vector3> press = rig.Points(0);
    rig.driver.Hover(Pixel(0.0f, 0.8f));
    ASSERT_TRUE(rig.driver.Press(Pixel(0.0f, 0.8f)));
    rig.driver.Drag(Pixel(0.4f, 0.9f));
    rig.driver.Drag(Pixel(0.8f, 1.1f));
    EXPECT_GT(MaxDistance(rig.Points(0), press), 0.05f) << "the drag moves the strand";
    // Coming back to the press position by another path must undo the motion. This holds only if
    // each drag is worked out from the shape at the press; adding up steps from the current shape
    // would leave a remainder.
    rig.driver.Drag(Pixel(0.3f, 0.9f));
    rig.driver.Drag(Pixel(0.0f, 0.8f));
    EXPECT_LT(MaxDistance(rig.Points(0), press), 1e-5f);
    EXPECT_EQ(rig.driver.Release(), L"Kv: Grab hair");
}

// The tip's world displacement after one elastic stroke of a brush type, dragged from (0.2, 0.8) to
// (endX, 0.9), of the strand standing at world x; the guides object may be placed by a transform.
Vector3 ElasticTipMotion(int32_t type, bool reverse, bool pinch = false, float endX = 0.4f, float x = 0.0f,
                         const Matrix34& object = Matrix34::Identity())
{
    auto hair = MakeRow({x});
    // The row is built as if its coordinates were world coordinates and then taken through the
    // inverse of the object transform. The strand therefore stands at the same world place for any
    // `object`, and results for different transforms can be compared directly.
    std::vector<Vector3> placed = GetAllPoints(*hair, Space::Object);
    for (Vector3& p : placed)
        p = Geometry::Inverse(object) * p;
    hair->SetStrandPoints(0, 0, static_cast<int32_t>(placed.size()), placed.data(), Space::Object);
    BrushRig rig(*hair);
    rig.editor->objectTransform = object;
    rig.Use(type);
    rig.params.useElasticMode = true;
    // Without length preservation the tip shows the displacement by the load alone, with no
    // correction along the strand mixed in.
    rig.params.preserveStrandLength = false;
    rig.params.reverseSign = reverse;
    rig.params.pinch = pinch;
    rig.params.SetBrushSize(20.0f, 20.0f);
    const Vector3 before = rig.Points(0).back();
    rig.driver.Stroke({Pixel(0.2f, 0.8f), Pixel(endX, 0.9f)});
    // A displacement is a direction, so it is transformed as a vector and the translation of
    // `object` plays no part.
    return Geometry::TransformVector(object, rig.Points(0).back() - before);
}

TEST(ElasticBrushes, ReverseSignTurnsTheAffineLoadsButNotTheGrab)
{
    struct Row {
        int32_t type;
        bool pinch;
        bool flips;
    };
    for (const Row& row : {Row{KavrilonEditGuidesBrushTypeRotate, false, true},
                           Row{KavrilonEditGuidesBrushTypeScale, false, true},
                           Row{KavrilonEditGuidesBrushTypeScale, true, true},
                           Row{KavrilonEditGuidesBrushTypeMove, false, false},
                           Row{KavrilonEditGuidesBrushTypeGrab, false, false}}) {
        const Vector3 plain = ElasticTipMotion(row.type, false, row.pinch);
        const Vector3 reversed = ElasticTipMotion(row.type, true, row.pinch);
        // A load that moves nothing would pass the sign check below for either sign, so a real
        // motion is required first.
        ASSERT_GT(plain.Length(), 1e-6f) << row.type;
        const Vector3 expected = row.flips ? -plain : plain;
        // The tolerance is relative to the motion, with a small absolute part for rounding.
        EXPECT_NEAR((reversed - expected).Length(), 0.0f, 1e-4f * plain.Length() + 1e-7f) << row.type << row.pinch;
    }
}

// An anchored twist, scale or pinch turns the other way when dragged to the left of the press.
TEST(ElasticBrushes, AffineLoadsFollowTheDragDirection)
{
    for (const auto& [type, pinch] : {std::pair{KavrilonEditGuidesBrushTypeRotate, false},
                                      std::pair{KavrilonEditGuidesBrushTypeScale, false},
                                      std::pair{KavrilonEditGuidesBrushTypeScale, true}}) {
        SCOPED_TRACE(::testing::Message() << type << " pinch " << pinch);
        // The press is at x = 0.2, so ending at 0.4 or 0.0 drags 0.2 to the right or to the left,
        // while both rise by the same 0.1. Since the motions must cancel, the sign and size of the
        // load depend on the horizontal part alone.
        const Vector3 right = ElasticTipMotion(type, false, pinch, 0.4f);
        const Vector3 left = ElasticTipMotion(type, false, pinch, 0.0f);
        ASSERT_GT(right.Length(), 1e-6f);
        EXPECT_NEAR((left + right).Length(), 0.0f, 1e-4f * right.Length() + 1e-7f);
    }
}

// The pinch works along the brush frame's X and Y axes (world x and z in the side view) in opposite
// senses: the strands on both sides of the press come in along x while their tips, above it, go
// out along z; nothing moves along the view.
TEST(ElasticBrushes, ThePinchWorksOppositelyAlongTheFramesTwoAxes)
{
    // With the press at x = 0.2, the strands at -0.3 and 0.7 are both 0.5 away from it on opposite
    // sides. Their x motions must therefore be opposite and their z motions equal.
    const Vector3 left = ElasticTipMotion(KavrilonEditGuidesBrushTypeScale, false, true, 0.4f, -0.3f);
    const Vector3 right = ElasticTipMotion(KavrilonEditGuidesBrushTypeScale, false, true, 0.4f, 0.7f);
    EXPECT_GT(left.x(), 0.05f);
    EXPECT_GT(left.z(), 0.05f);
    EXPECT_NEAR(right.x(), -left.x(), 1e-4f);
    EXPECT_NEAR(right.z(), left.z(), 1e-4f);
    EXPECT_NEAR(left.y(), 0.0f, 1e-6f);
    EXPECT_NEAR(right.y(), 0.0f, 1e-6f);
    // The axes are the frame's in the world, wherever the guides object stands.
    const Matrix34 turned = Matrix34::RotationX(0.6f) * Matrix34::RotationZ(0.4f);
    const Vector3 placed = ElasticTipMotion(KavrilonEditGuidesBrushTypeScale, false, true, 0.4f, -0.3f, turned);
    EXPECT_LT((placed - left).Length(), 1e-4f) << placed.x() << " " << placed.y() << " " << placed.z();
    // The scale load moves both the same way.
    const Vector3 scaled = ElasticTipMotion(KavrilonEditGuidesBrushTypeScale, false, false, 0.4f, -0.3f);
    // The left tip lies at (-0.5, 0.2) from the press, so a scaling moves it by x and z of
    // opposite sign, outwards or inwards. The pinch gave both the same sign, so left.x * left.z is
    // positive and the factor -1 makes the whole product positive exactly when the scaled motion
    // has opposite signs.
    EXPECT_GT(scaled.x() * scaled.z() * left.x() * left.z() * -1.0f, 0.0f) << scaled.x() << " " << scaled.z();
}

TEST(ElasticBrushes, APressAtTheCameraIsRefused)
{
    auto hair = MakeRow({0.0f});
    // The camera sits on the tip, the vertex under the cursor.
    BrushRig rig(*hair, TestView3d::Orthographic(Vector3(0.0f, 0.0f, 1.0f), Vector3(0.0f, 1.0f, 1.0f)));
    rig.Use(KavrilonEditGuidesBrushTypeMove);
    rig.params.useElasticMode = true;
    rig.driver.Hover(Vector2(320.0f, 240.0f));
    // With the camera on the picked vertex the distance between them is zero. The press has to
    // report failure, and the release that follows must neither name an edit nor commit one.
    EXPECT_FALSE(rig.driver.Press(Vector2(320.0f, 240.0f)));
    EXPECT_EQ(rig.driver.Release(), L"");
    EXPECT_EQ(rig.editor->commitCount, 0);
}

TEST(ElasticBrushes, TheTwoDimensionalLoadStaysInTheBrushPlane)
{
    auto hair = MakeRow({0.0f, 0.3f});
    BrushRig rig(*hair);
    rig.Use(KavrilonEditGuidesBrushTypeMove);
    rig.params.useElasticMode = true;
    rig.params.use2dBrush = true;
    rig.params.SetBrushSize(20.0f, 20.0f);
    const std::vector<Vector3> before = GetAllPoints(rig.Guides(), Space::Object);
    rig.driver.Stroke({Pixel(0.1f, 0.8f), Pixel(0.4f, 1.0f), Pixel(0.6f, 1.2f)});
    const std::vector<Vector3> after = GetAllPoints(rig.Guides(), Space::Object);
    // Makes sure the strands moved at all; strands left alone would satisfy the plane check too.
    EXPECT_GT(MaxDistance(after, before), 1e-3f);
    for (const Vector3& p : after)
        EXPECT_NEAR(p.y(), 0.0f, 1e-6f) << "the brush plane faces the camera along y";
}

// A strand whose segments rise out of the frame plane: frame coordinates (0.5 + 0.1k, 0.2k, 0.1k).
struct TurnRig : BrushRig {
    TurnRig() : BrushRig(*MakeRow({0.0f}))
    {
        // The brush is used only as the object to call RotateStrands on, so no stroke is started
        // on this rig.
        brush = &Use(KavrilonEditGuidesBrushTypeRotate);
        std::vector<Vector3> points;
        for (int32_t k = 0; k < 5; ++k)
            points.emplace_back(0.5f + 0.1f * k, -0.1f * k, 0.2f * k);
        Guides().SetStrandPoints(0, 0, 5, points.data(), Space::Object);
        // The columns are the frame's X, Y and Z axes and its origin. Z, the brush axis, is world
        // -Y, so azimuths are measured in the world's x-z plane.
        frame = Matrix34::FromColumns(Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f), Vector3(0.0f, -1.0f, 0.0f),
                                      Vector3(0.0f, 0.0f, 0.0f));
    }
    // Returns the strand in frame coordinates, where a turn about the brush axis changes only x
    // and y of a segment and leaves z alone.
    std::vector<Vector3> InFrame()
    {
        std::vector<Vector3> p = Points(0);
        for (Vector3& q : p)
            q = Geometry::Inverse(frame) * q;
        return p;
    }
    Base* brush;
    Matrix34 frame;
};

TEST(ElasticBrushes, ClassicTurnsChangeOnlyTheAzimuth)
{
    // Screen y grows downwards, so going from y = 0 to y = -20 is an upward drag.
    const Vector2 down(0.0f, 0.0f);
    const Vector2 up(0.0f, -20.0f);
    for (Base::RotateRule rule : {Base::RotateRule::Rotate, Base::RotateRule::Scale}) {
        TurnRig rig;
        rig.SetWeights({0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
        const std::vector<Vector3> before = rig.InFrame();
        rig.brush->RotateStrands(down, up, {0}, rig.frame, rule);
        const std::vector<Vector3> after = rig.InFrame();
        EXPECT_GT(MaxDistance(after, before), 0.01f);
        for (size_t i = 1; i < after.size(); ++i) {
            // A turn about the axis keeps both the length of a segment and its rise along the
            // axis; checking the two together leaves only the azimuth free.
            EXPECT_NEAR(SegmentLength(after, i), SegmentLength(before, i), 1e-5f);
            EXPECT_NEAR(after[i].z() - after[i - 1].z(), before[i].z() - before[i - 1].z(), 1e-5f) << "polar angle";
        }
        // Segment 1 turns from its azimuth 63.43 degrees about the brush axis towards the rule's target
        // from its root (0.5, 0): for Rotate at 135 degrees (dragged down) or -135 (up), for Scale
        // at 0 (down) or 180 (up); the same share of the way in both drags.
        TurnRig other;
        // A second rig, so that the downward drag starts from the same shape as the upward one.
        other.SetWeights({0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
        other.brush->RotateStrands(up, down, {0}, other.frame, rule);
        // The signed angle from the old to the new first segment in the frame's x-y plane, taken
        // from cross and dot product. It stays within -180 to 180 degrees, with no jump to correct
        // as there would be when subtracting two azimuths.
        const auto turn = [&before](const std::vector<Vector3>& p) {
            const Vector3 a = before[1] - before[0], b = p[1] - p[0];
            return std::atan2(a.x() * b.y() - a.y() * b.x(), a.x() * b.x() + a.y() * b.y());
        };
        // Target minus 63.435, taken the short way round. For Rotate that is 135 - 63.435 = 71.565
        // for down, and -135 - 63.435 = -198.435 for up, which is the same as 161.565. For Scale
        // it is 0 - 63.435 and 180 - 63.435.
        const float downDelta = rule == Base::RotateRule::Rotate ? 71.565f : -63.435f;
        const float upDelta = rule == Base::RotateRule::Rotate ? 161.565f : 116.565f;
        // Both drags cover the same share of their way, so the share cancels in the ratio and need
        // not be known here.
        EXPECT_NEAR(turn(other.InFrame()) / turn(after), downDelta / upDelta, 1e-3f);
        if (rule == Base::RotateRule::Scale) {
            // Moving the mouse up bends the segments towards the brush axis.
            const auto planar = [](const Vector3& p) { return std::hypot(p.x(), p.y()); };
            EXPECT_LT(planar(after.back()), planar(before.back()));
        }
    }
}

TEST(ElasticBrushes, ClassicTurnsWithoutStrengthOrWeightKeepTheSegments)
{
    {
        TurnRig rig;
        // Segments of changing azimuth, which the blend between segments would bend.
        std::vector<Vector3> zigzag;
        // k / 2 is an integer division, so y runs 0, 0, 0.15, 0.15, 0.3 and the segments alternate
        // between azimuth 0 and about 56 degrees.
        for (int32_t k = 0; k < 5; ++k)
            zigzag.push_back(rig.frame * Vector3(0.5f + 0.1f * k, 0.15f * static_cast<float>(k / 2), 0.1f * k));
        rig.Guides().SetStrandPoints(0, 0, 5, zigzag.data(), Space::Object);
        rig.SetWeights({0}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
        rig.params.SetStrength(0.0f);
        const std::vector<Vector3> before = rig.Points(0);
        rig.brush->RotateStrands(Vector2(0.0f, 0.0f), Vector2(0.0f, 20.0f), {0}, rig.frame, Base::RotateRule::Rotate);
        EXPECT_LT(MaxDistance(rig.Points(0), before), 1e-6f);
    }
    TurnRig rig;
    rig.SetWeights({0}, {1.0f, 1.0f, 0.0f, 1.0f, 1.0f});
    const std::vector<Vector3> before = rig.InFrame();
    rig.brush->RotateStrands(Vector2(0.0f, 0.0f), Vector2(0.0f, 20.0f), {0}, rig.frame, Base::RotateRule::Rotate);
    const std::vector<Vector3> after = rig.InFrame();
    // Compares the segment, not the position of vertex 2: the vertex itself is carried along when
    // segment 1 below it turns.
    EXPECT_LT(((after[2] - after[1]) - (before[2] - before[1])).Length(), 1e-5f) << "an unweighted vertex keeps its azimuth";
    EXPECT_GT(((after[1] - after[0]) - (before[1] - before[0])).Length(), 1e-3f);

    // A zero-length segment stays zero-length and nothing becomes non-finite.
    std::vector<Vector3> points = rig.Points(0);
    // Segment 2 now has no direction, and dividing by its length would give NaN, which would
    // spread to the points further up.
    points[2] = points[1];
    rig.Guides().SetStrandPoints(0, 0, 5, points.data(), Space::Object);
    rig.brush->RotateStrands(Vector2(0.0f, 0.0f), Vector2(0.0f, 20.0f), {0}, rig.frame, Base::RotateRule::Scale);
    const std::vector<Vector3> turned = rig.Points(0);
    EXPECT_TRUE(AllFinite(turned));
    EXPECT_EQ(SegmentLength(turned, 2), 0.0f);
}

TEST(ElasticBrushes, AWorldMirrorMovesTheMirroredStrandsTheOtherWay)
{
    auto hair = MakeRow({-1.0f, 1.0f});
    BrushRig rig(*hair);
    rig.Use(KavrilonEditGuidesBrushTypeMove);
    rig.params.SetBrushSize(40.0f, 40.0f);
    rig.params.mirrorEnabled = true;
    rig.params.mirrorInWorldSpace = true;
    rig.params.SetBrushMirrorAxis(0);
    // Both corrections are off so that the tips show the bare motion, which can then be compared
    // between the two sides.
    rig.params.preserveStrandLength = false;
    rig.params.optimizeStrandGeometry = false;
    // The 40 px brush is 0.4 world units wide from its centre, so strand 0, two units away, can
    // move only through the mirror.
    rig.driver.Stroke(StrokeLine(Pixel(1.0f, 0.8f), Pixel(1.2f, 0.8f), 4));
    const float right = rig.Points(1).back().x() - 1.0f;
    const float left = rig.Points(0).back().x() + 1.0f;
    EXPECT_GT(right, 0.01f);
    EXPECT_NEAR(left, -right, 1e-5f);
}

TEST(ElasticBrushes, AClassicGrabLineThatTouchesNothingDoesNotCommit)
{
    auto hair = MakeRow({0.0f});
    BrushRig rig(*hair);
    rig.Use(KavrilonEditGuidesBrushTypeGrab);
    rig.params.brushShape = BrushShapeLine;
    const std::vector<Vector3> before = rig.Points(0);
    rig.driver.Stroke({Pixel(1.0f, 0.8f), Pixel(1.5f, 0.9f), Pixel(2.0f, 1.0f)});
    EXPECT_EQ(rig.editor->commitCount, 0);
    EXPECT_EQ(rig.Points(0), before);
    // The stroke has to end properly even though there was nothing to commit.
    EXPECT_FALSE(GetStrokeState().inProgress);

    rig.driver.Stroke({Pixel(-0.5f, 0.8f), Pixel(0.0f, 0.9f), Pixel(0.5f, 0.9f)});
    EXPECT_EQ(rig.editor->commitCount, 1) << "a line across the strand commits once";
    EXPECT_GT(MaxDistance(rig.Points(0), before), 1e-3f);
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon::Testing

/*
 * Checks how a brush weighs vertices, picks strands and commits a stroke, on rows of strands with
 * known screen positions and, in one case, on a sphere. The weight tests bypass the stroke events:
 * WeightRig opens an edit, and the cases set up the brush, call ComputeVertexWeights and read the
 * weights back from the editor. The stroke tests play events through the rig's driver or call
 * single brush methods on a state set by hand, then look at the lists, points and counters left
 * behind.
 */
#include "brushes/brushesbase.h"

#include <cmath>

#include <gtest/gtest.h>

#include "brushes/brusheselasticbase.h"
#include "brushes/tests/brushtestkit.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Testing {
namespace {

using namespace Brushes;

struct Constant final : Tavrin::Kavrilon::IFunction<float, float> {
    explicit Constant(float v) : value(v) {}
    float Evaluate(float) const override { return value; }
    float value;
};

std::vector<float> Weights(BrushRig& rig, int32_t strand)
{
    const int32_t n = Tavrin::Kavrilon::GetStrandPointCount(rig.Guides(), strand);
    std::vector<float> w(static_cast<size_t>(n));
    rig.editor->GetVertexWeights(strand, 0, n, w.data());
    return w;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance, const char* what)
{
    // ASSERT_EQ returns from this helper only, not from the calling test; it keeps the loop from
    // indexing past the shorter list.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " vertex " << i;
}

std::string LatestFailure()
{
    const AssertFailure* failure = AssertManagerInstance()->GetLatestFailure();
    return failure && failure->expression ? failure->expression.get() : "";
}

// Weights are computed on a brush set up by hand, so each case sees one branch of the rules.
struct WeightRig : BrushRig {
    explicit WeightRig(const std::vector<float>& xs, RowOptions options = {}) : BrushRig(*MakeRow(xs, options))
    {
        brush = &Use(KavrilonEditGuidesBrushTypeMove);
        // No press happens in the weight tests, so the edit is opened here, which also takes the
        // snapshot of the guides.
        editor->BeginEdit(EditContext{true, true, false, false, false});
    }
    void Outline(float width, float height)
    {
        params.SetBrushSize(width, height);
        brush->UpdateBrushOutline(true);
    }
    Vector3 Compute(bool crossing, const std::vector<int32_t>& strands)
    {
        return brush->ComputeVertexWeights(crossing, Geometry::Inverse(view.GetViewTransform()), Guides(), strands);
    }
    Base* brush;
};

TEST(BrushWeights, GrowAlongTheStrandWithoutACurveAndFollowTheCurveWithOne)
{
    WeightRig rig({0.0f});
    rig.brush->surfaceMode = true;
    rig.Compute(false, {0});
    // Vertex i of 5 gets 0.2 * i / 4, so the tip has the full 0.2 and the root nothing.
    ExpectNear(Weights(rig, 0), {0.0f, 0.05f, 0.1f, 0.15f, 0.2f}, 1e-6f, "linear, surface share");
    const Constant half(0.5f);
    rig.params.strandStrengthAttenuation = &half;
    // The curve replaces the linear growth: 0.5 * 0.2 = 0.1 at each vertex. With affectRoots on,
    // the root gets it too.
    rig.brush->affectRoots = true;
    rig.Compute(false, {0});
    ExpectNear(Weights(rig, 0), {0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 1e-6f, "curve, roots included");
}

TEST(BrushWeights, CircleFalloffIsHalfAtHalfTheRadius)
{
    // Three points 4 px apart on the screen, the tip 50 px from the cursor.
    WeightRig rig({0.0f}, RowOptions{3, 0.08f});
    rig.Outline(100.0f, 100.0f);
    rig.params.cursorPosition = Pixel(0.5f, 0.08f);
    rig.Compute(false, {0});
    // The 4 px segment over the 100 px radius, times the falloff 1 - 50 / 100, times 20, is 0.4.
    EXPECT_NEAR(Weights(rig, 0)[2], 4.0f / 100.0f * 0.5f * 20.0f, 1e-4f);
    const Constant quarter(0.25f);
    rig.params.brushStrengthAttenuation = &quarter;
    rig.Compute(false, {0});
    // The attenuation curve takes the place of the linear falloff, which halves the result to 0.2.
    EXPECT_NEAR(Weights(rig, 0)[2], 4.0f / 100.0f * 0.25f * 20.0f, 1e-4f);
}

TEST(BrushWeights, TheRectangleSelectsByHalfExtentsButWeightsByFullOnes)
{
    // At 100 pixels per unit the tips lie 40 and 70 px from the cursor. Selection compares with
    // half of 100, so 40 passes and 70 does not.
    WeightRig rig({0.4f, 0.7f}, RowOptions{2, 1.0f});
    rig.Outline(100.0f, 60.0f);
    rig.params.brushShape = BrushShapeRectangle;
    rig.params.cursorPosition = Pixel(0.0f, 1.0f);
    ASSERT_TRUE(rig.brush->UpdateScreenAffectList(rig.params.cursorPosition, rig.params.cursorPosition, false));
    EXPECT_EQ(rig.brush->affectedStrands, (std::vector<int32_t>{0}));
    // Strand 1 is passed in although it was not selected, which shows the weight's own limit: 1 -
    // 70 / 100 = 0.3.
    rig.Compute(false, {1});
    EXPECT_NEAR(Weights(rig, 1)[1], 0.3f, 1e-5f) << "70 px of a full half-width of 100";
}

TEST(BrushWeights, CrossingWeightsAreTheFractionOutsideTheOutline)
{
    // Screen points at y = 290, 265, 240, 215, 190 with the cursor at 240 and a radius of 30: only the
    // segment 0-1 crosses the outline, at y = 270.
    struct Row {
        int32_t shape;
        std::vector<float> weights;
    };
    // Vertex 1 at y = 265 lies 5 px past the crossing at 270 on a 25 px segment, hence 5 / 25 =
    // 0.2. The shapes differ at vertices 2 and 3, whose segments from the vertex before lie inside
    // the outline: the circle gives them 0 and the rectangle 1.
    for (const Row& row : {Row{BrushShapeCircle, {0.0f, 0.2f, 0.0f, 0.0f, 0.0f}},
                           Row{BrushShapeRectangle, {0.0f, 0.2f, 1.0f, 1.0f, 0.0f}}}) {
        WeightRig rig({0.0f});
        rig.params.brushShape = row.shape;
        rig.Outline(30.0f, 30.0f);
        rig.params.cursorPosition = Pixel(0.0f, 0.5f);
        rig.Compute(true, {0});
        ExpectNear(Weights(rig, 0), row.weights, 2e-3f, row.shape == 0 ? "circle" : "rectangle");
    }
}

TEST(BrushWeights, ShortStrandsAndUnexaminedVerticesAreSafe)
{
    WeightRig rig({0.0f, 0.2f}, RowOptions{1, 1.0f});
    rig.brush->affectRoots = true;
    rig.Outline(100.0f, 100.0f);
    rig.params.cursorPosition = Pixel(0.0f, 0.0f);
    rig.editor->objectTransform.SetTranslation(Vector3(3.0f, 0.0f, 0.0f));
    // The constructor opened the edit before the object was moved, so it is opened again.
    rig.editor->BeginEdit(EditContext{true, true, false, false, false});
    const std::vector<float> ones{1.0f};
    // Seeds a weight of 1, so the 0 expected below must have been written by Compute.
    rig.editor->SetVertexWeights(0, 0, 1, ones.data());
    // One-point strands have no position along themselves: weight 0, no vertex examined.
    const Vector3 pivot = rig.Compute(false, {0, 1});
    EXPECT_EQ(Weights(rig, 0), (std::vector<float>{0.0f}));
    EXPECT_EQ(pivot, Vector3(3.0f, 0.0f, 0.0f)) << "the guides' pivot stands for the nearest vertex";
    rig.brush->surfaceMode = true;
    EXPECT_EQ(rig.Compute(false, {0, 1}), Vector3(3.0f, 0.0f, 0.0f));
}

TEST(BrushStroke, AffectListsFollowShapeFreezingAndMirror)
{
    auto hair = MakeRow({-1.0f, 1.0f, 3.0f});
    {
        BrushRig rig(*hair);
        Base& brush = rig.Use(KavrilonEditGuidesBrushTypeMove);
        rig.params.brushShape = 3;
        const std::vector<Vector3> before = GetAllPoints(rig.Guides(), Space::Object);
        EXPECT_EQ(rig.driver.Stroke(StrokeLine(Pixel(-1.0f, 0.8f), Pixel(3.0f, 0.8f), 10)), L"Kv: Comb hair");
        EXPECT_TRUE(brush.affectedStrands.empty()) << "shape 3 selects nothing";
        EXPECT_EQ(GetAllPoints(rig.Guides(), Space::Object), before);
    }
    {
        BrushRig rig(*hair);
        Base& brush = rig.Use(KavrilonEditGuidesBrushTypeRotate);
        rig.params.SetBrushSize(40.0f, 40.0f);
        rig.driver.Hover(Pixel(1.0f, 0.75f));
        ASSERT_TRUE(rig.driver.Press(Pixel(1.0f, 0.75f)));
        const std::vector<float> pressWeights = Weights(rig, 1);
        // These drags end over the strand at x = 3; lists rebuilt on each move would hold strand 2
        // by then instead of 1.
        rig.driver.Drag(Pixel(2.0f, 0.75f));
        rig.driver.Drag(Pixel(3.0f, 0.75f));
        EXPECT_EQ(brush.affectedStrands, (std::vector<int32_t>{1})) << "a frozen brush keeps the press lists";
        EXPECT_EQ(Weights(rig, 1), pressWeights);
        EXPECT_EQ(rig.params.cursorPosition, Pixel(1.0f, 0.75f)) << "the host keeps the press position";
        rig.driver.Release();
    }
    {
        BrushRig rig(*hair);
        Base& brush = rig.Use(KavrilonEditGuidesBrushTypeMove);
        rig.params.SetBrushSize(40.0f, 40.0f);
        rig.params.mirrorEnabled = true;
        rig.params.mirrorInWorldSpace = true;
        // Axis 0 flips x, so the strand at x = 1 pairs with the one at -1, while the strand at 3
        // has no partner and stays out of both sets.
        rig.params.SetBrushMirrorAxis(0);
        rig.driver.Hover(Pixel(1.0f, 0.75f));
        ASSERT_TRUE(rig.driver.Press(Pixel(1.0f, 0.75f)));
        EXPECT_EQ(brush.affectedStrands, (std::vector<int32_t>{1}));
        EXPECT_EQ(brush.mirroredAffectedStrands, (std::vector<int32_t>{0}));
        EXPECT_EQ(brush.strokeStrands, (std::vector<bool>{false, true, false}));
        EXPECT_EQ(brush.mirroredStrokeStrands, (std::vector<bool>{true, false, false}));
        rig.driver.Release();
    }
}

TEST(BrushStroke, SurfaceModeSitsOnTheMeshUnderTheCursor)
{
    const std::shared_ptr<TriangleMesh> sphere = MakeSphereMesh(1.0f, 3);
    for (const Vector3& v : sphere->vertices)
        sphere->vertexNormals.push_back(Geometry::Normalized(v));
    GuidesOptions options;
    options.strandCount = 60;
    options.length = 0.3f;
    options.mesh = sphere;
    auto hair = MakeGuides(options);
    BrushRig rig(*hair, TestView3d::Perspective(Vector3(0.0f, -5.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f)));
    Base& brush = rig.Use(KavrilonEditGuidesBrushTypeMove);
    rig.params.useSurfaceBrush = true;
    rig.params.SetBrushSize(95.0f, 95.0f);
    const Vector2 centre(320.0f, 240.0f);
    rig.driver.Hover(centre);
    ASSERT_TRUE(brush.surfaceMode);
    const Vector3 origin = brush.brushFrame.GetTranslation();
    // The centre ray from y = -5 meets the unit sphere at y = -1, 4 units away; the tolerance
    // allows for flat faces lying just inside the sphere.
    EXPECT_NEAR((origin - Vector3(0.0f, -1.0f, 0.0f)).Length(), 0.0f, 0.02f);
    EXPECT_NEAR(Geometry::Dot(brush.brushFrame.ZAxis(), Vector3(0.0f, -1.0f, 0.0f)), 1.0f, 1e-3f) << "on the normal";
    EXPECT_NEAR(brush.brushDepth, 4.0f, 0.02f);
    brush.UpdateBrushOutline(true);
    // 95 px at depth 4 with a focal length of about 757 px give a radius of about 0.50.
    EXPECT_NEAR(brush.radiusX, 95.0f * brush.brushDepth / (320.0f / std::tan(0.4f)), 1e-3f) << "pixels at the depth";

    ASSERT_TRUE(brush.UpdateAffectList(centre, centre, false));
    // Finds the strands by brute force, in ascending order. Object-space points are compared with
    // a world-space origin, so the object transform must be the identity here.
    std::vector<int32_t> expected;
    const IHair& guides = rig.Guides();
    for (int32_t s = 0; s < guides.GetStrandCount(); ++s)
        for (const Vector3& p : GetPoints(guides, s, Space::Object))
            if ((p - origin).LengthSquared() < brush.radiusX * brush.radiusX) {
                expected.push_back(s);
                break;
            }
    // Keeps the comparison below from passing on two empty lists.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(brush.affectedStrands, expected);

    // Without a live mesh the frame stays and the event keeps to the screen behaviour.
    const Matrix34 frame = brush.brushFrame;
    dynamic_cast<Hair&>(rig.Guides()).SetDistributionMesh(TriangleMeshAccessHandle());
    EXPECT_FALSE(brush.UpdateSurfaceFrame(Vector2(300.0f, 250.0f)));
    EXPECT_EQ(brush.brushFrame, frame);
}

TEST(BrushStroke, DragDirectionsLieOnTheBrushPlane)
{
    auto hair = MakeRow({0.0f});
    BrushRig rig(*hair);
    Base& brush = rig.Use(KavrilonEditGuidesBrushTypeMove);
    // Looking along -Y from y = 3 makes the brush plane y = 3, so x and z follow from the pixels
    // and y drops out of the motion.
    brush.brushFrame = Matrix34::LookAt(Vector3(0.0f, 3.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f));
    const Vector3 motion = brush.GetBrushDirectionVector(Pixel(0.0f, 0.5f), Pixel(1.0f, 0.0f));
    EXPECT_NEAR((motion - Vector3(1.0f, 0.0f, -0.5f)).Length(), 0.0f, 1e-4f);
    const Vector3 onPlane = brush.GetBrushPlanePoint(Pixel(0.5f, 1.0f));
    EXPECT_NEAR((onPlane - Vector3(0.5f, 3.0f, 1.0f)).Length(), 0.0f, 1e-4f) << "the plane through the frame origin";

    // Rays parallel to the plane miss it: the origin, reported.
    brush.brushFrame = Matrix34::LookAt(Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f));
    // The plane is now x = 0 and the view rays run along Y, inside it. The failure count belongs
    // to a shared manager and need not start at 0, so its value is taken first.
    const uint32_t failures = AssertManagerInstance()->GetFailureCount();
    EXPECT_EQ(brush.GetBrushDirectionVector(Pixel(0.0f, 0.5f), Pixel(1.0f, 0.5f)), Vector3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(AssertManagerInstance()->GetFailureCount(), failures + 1);
    EXPECT_EQ(LatestFailure(), "brushWorldPlane.GetIntersection( fromWorldRay, &fromViewRayIntersection )");
    EXPECT_EQ(brush.GetBrushPlanePoint(Pixel(0.0f, 0.5f)), Vector3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(LatestFailure(), "brushWorldPlane.GetIntersection( screenWorldRay, &screenViewRayIntersection )");
}

TEST(BrushStroke, PostProcessingTreatsOnlyTheStrokeStrands)
{
    auto hair = MakeRow({0.0f, 1.0f});
    BrushRig rig(*hair);
    Base& brush = rig.Use(KavrilonEditGuidesBrushTypeMove);
    // Opened before the points are stretched, so the edit's snapshot holds the length of 1.
    rig.editor->BeginEdit(EditContext{true, true, false, false, false});
    for (int32_t s = 0; s < 2; ++s) {
        std::vector<Vector3> points = rig.Points(s);
        for (Vector3& p : points)
            p.z() *= 2.0f;
        rig.Guides().SetStrandPoints(s, 0, 5, points.data(), Space::Object);
    }
    // Replaces the set a press would build; strand 1 is left out and keeps its doubled length.
    brush.strokeStrands = {true, false};
    brush.PostProcessStrands(false, true, true);
    EXPECT_NEAR(rig.Points(0).back().z(), 1.0f, 1e-5f) << "restored to the press length";
    EXPECT_NEAR(rig.Points(1).back().z(), 2.0f, 1e-5f) << "not a stroke strand";
}

TEST(BrushStroke, OneCommitPerAcceptedStrokeUnderTheBrushLabel)
{
    auto hair = MakeRow({0.0f, 1.0f});
    BrushRig rig(*hair);
    rig.Use(KavrilonEditGuidesBrushTypeMove);
    rig.params.SetBrushSize(40.0f, 40.0f);
    // With a 40 px radius the cursor comes no nearer than 70 px to the strand at x = 1, so that
    // strand must stay exactly in place.
    EXPECT_EQ(rig.driver.Stroke(StrokeLine(Pixel(0.0f, 0.8f), Pixel(0.3f, 0.8f), 6)), L"Kv: Comb hair");
    // Six points mean a press and five drags, yet the stroke ends as one delta and one commit.
    EXPECT_EQ(rig.editor->commitCount, 1);
    EXPECT_EQ(rig.editor->applyDeltaCount, 1);
    EXPECT_GT(rig.Points(0).back().x(), 0.05f) << "combed along the drag";
    EXPECT_EQ(rig.Points(1).back().x(), 1.0f);

    // Without a view the press is refused, so Release returns before PostCompute and adds no
    // label.
    rig.params.view3d = nullptr;
    EXPECT_FALSE(rig.driver.Press(Pixel(0.0f, 0.8f)));
    EXPECT_EQ(rig.driver.Release(), L"");
    EXPECT_EQ(rig.editor->commitCount, 1) << "a refused press commits nothing";
    EXPECT_EQ(rig.driver.undoLabels, (std::vector<std::wstring>{L"Kv: Comb hair"}));
}

}  // namespace
}  // namespace Tavrin::Plugins::Kavrilon::Testing

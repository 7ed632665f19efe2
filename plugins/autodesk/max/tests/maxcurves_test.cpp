#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nativetools/assert.h"
#include "platform/max/core/inode.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/shapes/shapeobject.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodeskmaxtypes.h"

namespace Max = Tavrin::Plugins::Autodesk::Max;
using Tavrin::Geometry::Vector3;
using Tavrin::Plugins::MaxCurve;

namespace {

std::string LatestFailure()
{
    const Tavrin::AssertFailure* failure = Tavrin::AssertManagerInstance()->GetLatestFailure();
    return failure && failure->expression ? failure->expression.get() : "";
}

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.z(), b.z(), tolerance);
}

void ExpectNear(const Point3& a, const Point3& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR((a - b).Length(), 0.0f, tolerance) << a.x << " " << a.y << " " << a.z;
}

std::vector<Vector3> Strand(int count)
{
    std::vector<Vector3> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(float(i), float(i * i), 1.0f);
    return points;
}

// Counts its deletions, so tests see when a temporary is released.
class CountedSpline : public SplineShape {
public:
    explicit CountedSpline(int* deletions) : deletions_(deletions) {}
    ~CountedSpline() override { ++*deletions_; }

private:
    int* deletions_;
};

// A parametric shape of two straight splines; converting makes a new editable spline each time.
class TwoLines : public SimpleShape {
public:
    Class_ID ClassID() override { return Class_ID(0x7E570301, 0); }
    int CanConvertToType(Class_ID type) override { return type == splineShapeClassID; }
    Object* ConvertToType(TimeValue t, Class_ID type) override
    {
        auto* copy = new CountedSpline(&deletions);
        copy->shape = Shape(t);
        return type == splineShapeClassID ? copy : nullptr;
    }
    int deletions = 0;

protected:
    void BuildShape(TimeValue, BezierShape& shape, Interval&) override
    {
        for (float y : {0.0f, 5.0f}) {
            Spline3D* spline = shape.NewSpline();
            spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, Point3(0.0f, y, 0.0f), Point3(), Point3()));
            spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, Point3(1.0f, y, 0.0f), Point3(), Point3()));
            spline->AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, Point3(4.0f, y, 0.0f), Point3(), Point3()));
            spline->ComputeBezPoints();
        }
    }
};

// Order 2 (straight pieces) over (0,0,0) -> (2,0,0) -> (2,2,0), parameters [2, 6].
std::unique_ptr<NURBSCVCurve> Elbow()
{
    auto curve = std::make_unique<NURBSCVCurve>();
    curve->SetOrder(2);
    curve->SetNumCVs(3);
    const Point3 cvs[3] = {Point3(0, 0, 0), Point3(2, 0, 0), Point3(2, 2, 0)};
    for (int i = 0; i < 3; ++i)
        curve->GetCV(i)->SetPosition(0, cvs[i]);
    curve->SetNumKnots(5);
    const double knots[5] = {2, 2, 4, 6, 6};
    for (int i = 0; i < 5; ++i)
        curve->SetKnot(i, knots[i]);
    return curve;
}

TEST(StrandToSpline, KnotsAtEveryOtherInnerPointWithNeighboursAsHandles)
{
    struct Case {
        int count;
        std::vector<int> knots;  // the points knots sit on
    };
    for (const Case& c : {Case{2, {0, 1}}, Case{3, {0, 1, 2}}, Case{4, {0, 1, 3}}, Case{5, {0, 1, 3, 4}},
                          Case{6, {0, 1, 3, 5}}}) {
        SCOPED_TRACE(c.count);
        const std::vector<Vector3> points = Strand(c.count);
        Spline3D spline;
        Max::StrandToSpline(points.data(), c.count, spline);
        ASSERT_EQ(spline.KnotCount(), static_cast<int>(c.knots.size()));
        for (int k = 0; k < spline.KnotCount(); ++k) {
            const int p = c.knots[static_cast<size_t>(k)];
            const SplineKnot knot = spline.GetKnot(k);
            EXPECT_EQ(knot.Knot(), Tavrin::Plugins::ToPoint3(points[static_cast<size_t>(p)]));
            EXPECT_EQ(knot.Ltype(), LTYPE_CURVE);
            const bool end = k == 0 || k == spline.KnotCount() - 1;
            EXPECT_EQ(knot.Ktype(), end ? KTYPE_CORNER : KTYPE_BEZIER);
            EXPECT_EQ(knot.InVec(), end ? Point3() : Tavrin::Plugins::ToPoint3(points[static_cast<size_t>(p - 1)]));
            EXPECT_EQ(knot.OutVec(), end ? Point3() : Tavrin::Plugins::ToPoint3(points[static_cast<size_t>(p + 1)]));
        }
    }

    Tavrin::AssertManagerInstance()->ResetFailureCount();
    Spline3D spline;
    const std::vector<Vector3> one = Strand(1);
    Max::StrandToSpline(one.data(), 1, spline);
    EXPECT_EQ(LatestFailure(), "pointCount >= 2");
    Max::StrandToSpline(nullptr, 4, spline);
    EXPECT_EQ(LatestFailure(), "points != nullptr");
    Max::StrandToSplineEveryPoint(nullptr, 4, spline);
    EXPECT_EQ(Tavrin::AssertManagerInstance()->GetFailureCount(), 3u);
    EXPECT_EQ(spline.KnotCount(), 0) << "refused strands add nothing";
}

TEST(StrandToSpline, EveryPointGetsABezierKnotAlongTheSmoothedDirection)
{
    const std::vector<Vector3> points{Vector3(0, 0, 0), Vector3(3, 0, 0), Vector3(3, 4, 0), Vector3(0, 0, 0)};
    Spline3D spline;
    Max::StrandToSplineEveryPoint(points.data(), 4, spline);
    ASSERT_EQ(spline.KnotCount(), 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(spline.GetKnotType(k), KTYPE_BEZIER);
    // The first knot has no way back: its handles lie along its one segment, a third of it long.
    ExpectNear(spline.GetOutVec(0), Point3(0.99f, 0.0f, 0.0f));
    ExpectNear(spline.GetInVec(0), Point3(-0.99f, 0.0f, 0.0f));
    // Knot 1: back (3,0,0), forward (0,4,0); the direction bisects them, a third of |back| long.
    const Point3 direction = Point3(3, 4, 0).Normalize();
    ExpectNear(spline.GetInVec(1), Point3(3, 0, 0) - direction * 0.99f);
    ExpectNear(spline.GetOutVec(1), Point3(3, 0, 0) + direction * 0.99f);
    // The last knot follows the way in: back (-3,-4,0), length 0.33 * 5.
    ExpectNear(spline.GetOutVec(3), Point3(-3, -4, 0).Normalize() * 1.65f);

    Spline3D single;
    const std::vector<Vector3> one{Vector3(1, 2, 3)};
    Max::StrandToSplineEveryPoint(one.data(), 1, single);
    ASSERT_EQ(single.KnotCount(), 1);
    EXPECT_EQ(single.GetInVec(0), Point3(1, 2, 3));
    EXPECT_EQ(single.GetOutVec(0), Point3(1, 2, 3));

    // Turning straight back cancels the direction: the handles stay on the point, not NaN.
    Spline3D reversal;
    const std::vector<Vector3> back{Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 0)};
    Max::StrandToSplineEveryPoint(back.data(), 3, reversal);
    EXPECT_EQ(reversal.GetInVec(1), Point3(1, 0, 0));
    EXPECT_EQ(reversal.GetOutVec(1), Point3(1, 0, 0));
}

TEST(MaxCurve, EachSourceEvaluatesItsOwnWay)
{
    MaxCurve none;
    ExpectNear(none.Evaluate(0.5f, true), Vector3(0, 0, 0));

    Spline3D oneKnot;
    oneKnot.AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, Point3(7, 7, 7), Point3(7, 7, 7), Point3(7, 7, 7)));
    MaxCurve single;
    single.spline = &oneKnot;
    ExpectNear(single.Evaluate(0.5f, false), Vector3(0, 0, 0));  // a spline of one knot is the origin

    // Two straight segments of lengths 1 and 3: by segment the middle is the inner knot, by length
    // it lies 2 along.
    TwoLines lines;
    BezierShape& shape = lines.Shape(0);
    MaxCurve spline;
    spline.spline = shape.GetSpline(0);
    ExpectNear(spline.Evaluate(0.5f, false), Vector3(1, 0, 0), 1e-4f);
    ExpectNear(spline.Evaluate(0.5f, true), Vector3(2, 0, 0), 1e-3f);
    MaxCurve simple;
    simple.simpleShape = &lines;
    simple.splineIndex = 1;
    ExpectNear(simple.Evaluate(0.5f, false), Vector3(1, 5, 0), 1e-4f);
    ExpectNear(simple.Evaluate(0.5f, true), Vector3(2, 5, 0), 1e-3f);

    // NURBS curves map t onto their parameter range, normalized or not.
    const std::unique_ptr<NURBSCVCurve> elbow = Elbow();
    MaxCurve nurbs;
    nurbs.nurbsCurve = elbow.get();
    for (bool normalized : {false, true}) {
        ExpectNear(nurbs.Evaluate(0.0f, normalized), Vector3(0, 0, 0));
        ExpectNear(nurbs.Evaluate(0.25f, normalized), Vector3(1, 0, 0));
        ExpectNear(nurbs.Evaluate(0.5f, normalized), Vector3(2, 0, 0));
        ExpectNear(nurbs.Evaluate(1.0f, normalized), Vector3(2, 2, 0));
    }
}

TEST(MaxCurve, NurbsCurvesAgreeWithTheirDefinition)
{
    // A quarter circle as a rational quadratic: every point at distance 1 from the centre.
    NURBSCVCurve arc;
    arc.SetOrder(3);
    arc.SetNumCVs(3);
    const Point3 cvs[3] = {Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)};
    for (int i = 0; i < 3; ++i)
        arc.GetCV(i)->SetPosition(0, cvs[i]);
    arc.GetCV(1)->SetWeight(0, std::sqrt(0.5));
    arc.SetNumKnots(6);
    for (int i = 0; i < 6; ++i)
        arc.SetKnot(i, i < 3 ? 0.0 : 1.0);
    for (double u = 0.0; u <= 1.0; u += 0.125) {
        Point3 p;
        Point3 tangent;
        ASSERT_TRUE(arc.Evaluate(0, u, p, tangent));
        EXPECT_NEAR(p.Length(), 1.0f, 1e-5f) << u;
        EXPECT_NEAR(p % tangent, 0.0f, 1e-3f) << "a circle's tangent is square to its radius";
    }

    // Malformed curves evaluate to nothing rather than reading past their arrays.
    NURBSCVCurve shortKnots = *Elbow();
    shortKnots.SetNumKnots(3);
    NURBSCVCurve falling = *Elbow();
    falling.SetKnot(2, 7.0);
    NURBSCVCurve weightless = *Elbow();
    weightless.GetCV(1)->SetWeight(0, 0.0);
    for (const NURBSCVCurve* bad : {&shortKnots, &falling, &weightless}) {
        Point3 p(9, 9, 9);
        Point3 tangent;
        EXPECT_FALSE(bad->Evaluate(0, 3.0, p, tangent));
        EXPECT_EQ(p, Point3());
        MaxCurve curve;
        curve.nurbsCurve = bad;
        ExpectNear(curve.Evaluate(0.5f, false), Vector3(0, 0, 0));
    }

    // Point curves pass through their points.
    NURBSPointCurve through;
    through.SetNumPts(4);
    const Point3 pts[4] = {Point3(0, 0, 0), Point3(1, 2, 0), Point3(3, 2, 1), Point3(4, 0, 0)};
    for (int i = 0; i < 4; ++i)
        through.SetPoint(i, pts[i]);
    for (int i = 0; i < 4; ++i) {
        Point3 p;
        Point3 tangent;
        ASSERT_TRUE(through.Evaluate(0, i / 3.0, p, tangent));
        ExpectNear(p, pts[i], 1e-5f);
    }
}

TEST(MaxCurve, HooksMeasureAlongTheCurve)
{
    TwoLines lines;
    MaxCurve curve;
    curve.spline = lines.Shape(0).GetSpline(0);
    EXPECT_EQ(Tavrin::Plugins::GetCurvePartCount(curve), 1);
    ExpectNear(Tavrin::Plugins::EvaluateCurvePoint(curve, 0.5f, true), curve.Evaluate(0.5f, true));
    // Length-normalised: 0.05 of the 4-unit line is 0.2 long.
    ExpectNear(Tavrin::Plugins::GetCurveTangent(curve, 0.5f), Vector3(0.2f, 0, 0), 1e-3f);

    // The root frame sits at the start with Z along the curve's first tenth.
    Spline3D rising;
    for (Point3 p : {Point3(1, 1, 1), Point3(1, 1, 11)})
        rising.AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, p, p, p));
    rising.ComputeBezPoints();
    curve.spline = &rising;
    const ::Matrix3 root = Tavrin::Plugins::ToMatrix3(Tavrin::Plugins::GetCurveRootTransform(curve));
    ExpectNear(root.GetTrans(), Point3(1, 1, 1));
    ExpectNear(root.GetRow(2), Point3(0, 0, 1));
    Spline3D sideways;
    for (Point3 p : {Point3(0, 0, 0), Point3(0, 5, 0)})
        sideways.AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, p, p, p));
    sideways.ComputeBezPoints();
    curve.spline = &sideways;
    const ::Matrix3 turned = Tavrin::Plugins::ToMatrix3(Tavrin::Plugins::GetCurveRootTransform(curve));
    ExpectNear(turned.GetRow(2), Point3(0, 1, 0), 1e-5f);
}

TEST(ShapeCurves, EveryKindOfShapeGivesItsCurves)
{
    std::vector<MaxCurve> curves;
    std::vector<std::shared_ptr<NURBSSet>> sets;

    SplineShape editable;
    editable.shape.NewSpline();
    editable.shape.NewSpline();
    ASSERT_TRUE(Max::GetShapeCurves(&editable, 0, curves, sets));
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[1].spline, editable.shape.GetSpline(1));
    EXPECT_EQ(curves[1].keepAlive, nullptr) << "the scene's own splines need no keeping";

    TwoLines lines;
    curves.clear();
    ASSERT_TRUE(Max::GetShapeCurves(&lines, 0, curves, sets));
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[1].simpleShape, &lines);
    EXPECT_EQ(curves[1].splineIndex, 1);
    EXPECT_EQ(lines.deletions, 0) << "parametric shapes are read directly";

    NURBSSetObject nurbs;
    nurbs.set.AppendObject(Elbow());
    nurbs.set.AppendObject(std::make_unique<NURBSPointCurve>());
    struct Surface : NURBSObject {
        NURBSType GetType() const override { return kNCVSurface; }
        std::unique_ptr<NURBSObject> Copy() const override { return std::make_unique<Surface>(); }
    };
    nurbs.set.AppendObject(std::make_unique<Surface>());
    curves.clear();
    ASSERT_TRUE(Max::GetShapeCurves(&nurbs, 0, curves, sets));
    ASSERT_EQ(curves.size(), 2u) << "surfaces are not curves";
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(curves[0].nurbsCurve, sets[0]->GetNURBSObject(0)) << "the curves are the kept set's";
    nurbs.set.DeleteObjects();
    ExpectNear(curves[0].Evaluate(0.25f, false), Vector3(1, 0, 0));

    // A mesh has no curves and converts to no spline.
    TriObject* tri = CreateNewTriObject();
    curves.clear();
    EXPECT_FALSE(Max::GetShapeCurves(tri, 0, curves, sets));
    EXPECT_FALSE(Max::GetShapeCurves(nullptr, 0, curves, sets));
    EXPECT_TRUE(curves.empty());
    EXPECT_EQ(sets.size(), 1u);
    tri->DeleteThis();
}

TEST(ShapeCurves, ConvertedTemporariesLiveAsLongAsTheirCurves)
{
    TwoLines first;
    TwoLines second;
    std::vector<MaxCurve> curves;
    ASSERT_TRUE(Max::GetSplineShapeCurves(&first, 0, curves));
    ASSERT_TRUE(Max::GetSplineShapeCurves(&second, 0, curves));
    ASSERT_EQ(curves.size(), 4u);
    EXPECT_EQ(curves[0].keepAlive, curves[1].keepAlive);
    EXPECT_NE(curves[1].keepAlive, curves[2].keepAlive) << "each conversion keeps its own temporary";

    // Moving a curve carries its keeper along; the temporary goes with the last of its curves.
    MaxCurve moved = std::move(curves[0]);
    EXPECT_EQ(curves[0].keepAlive, nullptr);
    curves.erase(curves.begin(), curves.begin() + 2);
    EXPECT_EQ(first.deletions, 0);
    ExpectNear(moved.Evaluate(1.0f, false), Vector3(4, 0, 0), 1e-4f);
    moved = MaxCurve();
    EXPECT_EQ(first.deletions, 1);
    EXPECT_EQ(second.deletions, 0);
    curves.clear();
    EXPECT_EQ(second.deletions, 1);

    TriObject* tri = CreateNewTriObject();
    EXPECT_FALSE(Max::GetSplineShapeCurves(tri, 0, curves));
    tri->DeleteThis();
}

}  // namespace

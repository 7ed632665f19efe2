#include <cmath>

#include <gtest/gtest.h>

#include "platform/max/core/interface.h"
#include "platform/max/scenefile/chunkreader.h"
#include "platform/max/scenefile/chunkwriter.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/core/inode.h"

namespace {

Point3 CubicBezier(Point3 a, Point3 b, Point3 c, Point3 d, float t)
{
    const float s = 1.0f - t;
    return a * (s * s * s) + b * (3 * s * s * t) + c * (3 * s * t * t) + d * (t * t * t);
}

TEST(MaxSplines, BezierSegmentsAndParameterisations)
{
    Spline3D spline;
    // A quarter-circle-like Bezier segment followed by a long straight line.
    spline.AddKnot(SplineKnot(KTYPE_BEZIER, LTYPE_CURVE, Point3(0, 0, 0), Point3(0, 0, 0), Point3(1, 0, 0)));
    spline.AddKnot(SplineKnot(KTYPE_BEZIER, LTYPE_LINE, Point3(2, 2, 0), Point3(2, 1, 0), Point3(2, 2, 0)));
    spline.AddKnot(SplineKnot(KTYPE_CORNER, LTYPE_LINE, Point3(12, 2, 0), Point3(), Point3()));
    spline.ComputeBezPoints();
    ASSERT_EQ(spline.Segments(), 2);
    for (float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
        const Point3 expected = CubicBezier(Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 1, 0), Point3(2, 2, 0), t);
        const Point3 got = spline.InterpBezier3D(0, t);
        EXPECT_NEAR((got - expected).Length(), 0.0f, 1e-5f) << t;
    }
    // Simple: half the parameter is the end of the first segment, however short it is.
    EXPECT_NEAR((spline.InterpCurve3D(0.5f, PARAM_SIMPLE) - Point3(2, 2, 0)).Length(), 0.0f, 1e-5f);
    // Normalized: by arc length, so the half-way point lies on the straight part.
    const float total = spline.SplineLength();
    const float first = spline.SegmentLength(0);
    EXPECT_NEAR(spline.SegmentLength(1), 10.0f, 1e-3f);
    EXPECT_GT(first, 2.0f * std::sqrt(2.0f));
    const Point3 half = spline.InterpCurve3D(0.5f, PARAM_NORMALIZED);
    EXPECT_NEAR(half.y, 2.0f, 1e-4f);
    EXPECT_NEAR(half.x, 2.0f + (total * 0.5f - first), 2e-3f);
    EXPECT_NEAR((spline.TangentCurve3D(0.75f, PARAM_NORMALIZED) - Point3(1, 0, 0)).Length(), 0.0f, 1e-4f);
    // Equal steps of the normalized parameter are equal steps of arc length, also on the curved part
    // (where the Bezier parameter runs at a speed that varies by about 6%).
    Point3 last = spline.InterpCurve3D(0.0f, PARAM_NORMALIZED);
    for (int k = 1; k <= 8; ++k) {
        const Point3 p = spline.InterpCurve3D(first * static_cast<float>(k) / (8.0f * total), PARAM_NORMALIZED);
        EXPECT_NEAR((p - last).Length(), first / 8.0f, first / 8.0f * 0.01f) << k;
        last = p;
    }
}

TEST(MaxSplines, ComputedHandles)
{
    Spline3D spline;
    for (Point3 p : {Point3(0, 0, 0), Point3(3, 0, 0), Point3(3, 3, 0)})
        spline.AddKnot(SplineKnot(KTYPE_AUTO, LTYPE_CURVE, p, Point3(), Point3()));
    spline.SetKnot(2, SplineKnot(KTYPE_CORNER, LTYPE_CURVE, Point3(3, 3, 0), Point3(9, 9, 9), Point3(9, 9, 9)));
    spline.ComputeBezPoints();
    // An auto knot's handles are along the chord of its neighbours, a third of the way to each.
    const Point3 dir = Point3(3, 3, 0).Normalize();
    EXPECT_NEAR((spline.GetOutVec(1) - (Point3(3, 0, 0) + dir)).Length(), 0.0f, 1e-5f);
    EXPECT_NEAR((spline.GetInVec(1) - (Point3(3, 0, 0) - dir)).Length(), 0.0f, 1e-5f);
    EXPECT_EQ(spline.GetInVec(2), Point3(3, 3, 0));
    // Closing it adds the segment back to the first knot.
    spline.SetClosed();
    EXPECT_EQ(spline.Segments(), 3);
    EXPECT_NEAR((spline.InterpCurve3D(1.0f) - Point3(0, 0, 0)).Length(), 0.0f, 1e-5f);
}

class Circle : public SimpleShape {
public:
    Class_ID ClassID() override { return Class_ID(0x7E570201, 0); }
    float radius = 1.0f;
    int builds = 0;

protected:
    void BuildShape(TimeValue, BezierShape& shape, Interval&) override
    {
        ++builds;
        Spline3D* spline = shape.NewSpline();
        for (int i = 0; i < 4; ++i) {
            const float a = 1.5707963f * static_cast<float>(i);
            spline->AddKnot(SplineKnot(KTYPE_AUTO, LTYPE_CURVE, Point3(radius * std::cos(a), radius * std::sin(a), 0.0f), Point3(), Point3()));
        }
        spline->SetClosed();
        spline->ComputeBezPoints();
    }
};

TEST(MaxShapes, SimpleShapesBuildOnceAndConvertToSplines)
{
    Circle circle;
    EXPECT_EQ(circle.NumberOfCurves(0), 1);
    EXPECT_TRUE(circle.CurveClosed(0, 0));
    EXPECT_EQ(circle.NumberOfPieces(0, 0), 4);
    for (float u : {0.0f, 0.125f, 0.4f})
        EXPECT_NEAR(circle.InterpCurve3D(0, 0, u, PARAM_NORMALIZED).Length(), 1.0f, 0.05f) << "auto handles make a near-circle";
    EXPECT_EQ(circle.builds, 1);
    auto* spline = static_cast<SplineShape*>(circle.ConvertToType(0, splineShapeClassID));
    ASSERT_NE(spline, nullptr);
    EXPECT_EQ(spline->shape.GetNumVerts(), 4);
    EXPECT_EQ(spline->shape.vertSel.GetSize(), 4);
    EXPECT_NEAR(spline->LengthOfCurve(0, 0), circle.LengthOfCurve(0, 0), 1e-5f);

    ChunkWriter out;
    ASSERT_EQ(spline->Save(&out), IO_OK);
    SplineShape back;
    ChunkReader in(out.Bytes());
    ASSERT_EQ(back.Load(&in), IO_OK);
    ASSERT_EQ(back.shape.splineCount, 1);
    EXPECT_TRUE(back.shape.splines[0]->Closed());
    EXPECT_EQ(back.shape.splines[0]->GetOutVec(2), spline->shape.splines[0]->GetOutVec(2));
    spline->DeleteThis();
}

TEST(MaxShapes, NurbsObjectsKeepTheirCurvesInSceneFiles)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    auto* nurbs = new NURBSSetObject();
    auto cv = std::make_unique<NURBSCVCurve>();
    cv->SetOrder(3);
    cv->SetNumCVs(3);
    for (int i = 0; i < 3; ++i)
        cv->GetCV(i)->SetPosition(0, Point3(float(i), float(i * i), 1.0f));
    cv->GetCV(1)->SetWeight(0, 0.5);
    cv->SetNumKnots(6);
    for (int i = 0; i < 6; ++i)
        cv->SetKnot(i, i < 3 ? 0.0 : 2.0);
    auto through = std::make_unique<NURBSPointCurve>();
    through->SetNumPts(2);
    through->SetPoint(1, Point3(0, 0, 4));
    nurbs->set.AppendObject(std::move(cv));
    nurbs->set.AppendObject(std::move(through));
    core->CreateNode("curves")->SetObjectRef(nurbs);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*core, bytes), IO_OK);
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*core, bytes, error), IO_OK) << error;
    auto* loaded = dynamic_cast<NURBSSetObject*>(core->GetINodeByName("curves")->GetObjectRef());
    ASSERT_NE(loaded, nullptr);
    NURBSSet set;
    ASSERT_TRUE(GetNURBSSet(loaded, 0, set, TRUE));
    ASSERT_EQ(set.GetNumObjects(), 2);
    const auto* curve = static_cast<const NURBSCurve*>(set.GetNURBSObject(0));
    Point3 p;
    Point3 tangent;
    ASSERT_TRUE(curve->Evaluate(0, 1.0, p, tangent));
    // The middle of a rational quadratic with weights 1, w, 1: (P0 + 2w P1 + P2) / (2 + 2w).
    EXPECT_NEAR((p - Point3(1.0f, 5.0f / 3.0f, 1.0f)).Length(), 0.0f, 1e-5f);
    EXPECT_EQ(set.GetNURBSObject(1)->GetType(), kNPointCurve);
    EXPECT_EQ(static_cast<const NURBSPointCurve*>(set.GetNURBSObject(1))->GetPoint(1), Point3(0, 0, 4));

    // A curve whose counts claim more than the file holds is refused, and the set stays as it was.
    ChunkWriter out;
    ASSERT_EQ(loaded->Save(&out), IO_OK);
    std::vector<uint8_t> lying = out.Bytes();
    lying[11 + 4] = 0xFF;  // the knot count, after the 11-byte chunk header and the order
    ChunkReader in(lying);
    EXPECT_EQ(loaded->Load(&in), IO_ERROR);
    EXPECT_EQ(loaded->set.GetNumObjects(), 2);
    core->ResetScene();
}

}  // namespace

/*
 * Turns plain lists of points into splines or NURBS curves, one per list. Both spline makers share
 * AddSplineKnots; the NURBS maker works out its own knot vector.
 */
#include "platform/max/testing/testshapes.h"

#include <algorithm>
#include <memory>

namespace testing_host {

namespace {

void AddSplineKnots(Spline3D& spline, const KnotList& knots, int knotType)
{
    for (const Point3& p : knots)
        spline.AddKnot(SplineKnot(knotType, LTYPE_CURVE, p, p, p));
    // Runs after the last knot because handles depend on neighbouring knots.
    spline.ComputeBezPoints();
}

}  // namespace

SplineShape* NewSplineShape(const std::vector<KnotList>& splines, int knotType)
{
    auto* object = new SplineShape();
    for (const KnotList& knots : splines)
        AddSplineKnots(*object->shape.NewSpline(), knots, knotType);
    object->shape.UpdateSels();
    return object;
}

// The validity interval is left alone, since the lines never change after construction.
void PolylineTestShape::BuildShape(TimeValue, BezierShape& shape, Interval&)
{
    for (const KnotList& knots : lines_)
        AddSplineKnots(*shape.NewSpline(), knots, KTYPE_CORNER);
}

NURBSSetObject* NewNurbsCurves(const std::vector<KnotList>& controlPoints)
{
    auto* object = new NURBSSetObject();
    for (const KnotList& points : controlPoints) {
        auto curve = std::make_unique<NURBSCVCurve>();
        // Clamped and uniform: the curve starts at its first point and ends at its last.
        const int n = static_cast<int>(points.size());
        curve->SetOrder(3);
        curve->SetNumCVs(n);
        curve->SetNumKnots(n + 3);
        // Four points give 0 0 0 1 2 2 2: three equal knots at each end, as order 3 needs for
        // clamping. Lists need at least three points.
        for (int k = 0; k < n + 3; ++k)
            curve->SetKnot(k, static_cast<double>(std::clamp(k - 2, 0, n - 2)));
        for (size_t i = 0; i < points.size(); ++i)
            curve->GetCV(static_cast<int>(i))->SetPosition(0, points[i]);
        object->set.AppendObject(std::move(curve));
    }
    return object;
}

}  // namespace testing_host

#pragma once
// Shapes for tests: editable splines from knot lists, a parametric shape that is not an editable
// spline but converts to one, and a NURBS object of CV curves.

#include <vector>

#include "platform/max/shapes/nurbs.h"
#include "platform/max/shapes/shapeobject.h"

namespace testing_host {

using KnotList = std::vector<Point3>;

// One open spline per knot list, every knot of the given type, handles computed.
SplineShape* NewSplineShape(const std::vector<KnotList>& splines, int knotType = KTYPE_CORNER);

// Straight polylines through its knot lists, built at every evaluation.
class PolylineTestShape : public SimpleShape {
public:
    explicit PolylineTestShape(std::vector<KnotList> lines) : lines_(std::move(lines)) {}
    Class_ID ClassID() override { return Class_ID(0x7E570301, 0x7E570302); }
    void GetClassName(MSTR& name, bool = true) const override { name = "PolylineTestShape"; }

protected:
    void BuildShape(TimeValue t, BezierShape& shape, Interval& valid) override;

private:
    std::vector<KnotList> lines_;
};

// One CV curve of order 3 per control-point list, unit weights.
NURBSSetObject* NewNurbsCurves(const std::vector<KnotList>& controlPoints);

}  // namespace testing_host

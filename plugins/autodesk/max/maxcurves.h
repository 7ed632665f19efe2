#pragma once
// Curves between strands and host shapes: strands written as host splines, and host shapes read
// as curves the curve-based generators sample (splines, parametric shapes and NURBS curves).

#include <memory>
#include <vector>

#include "geometry/native/matrix.h"
#include "hair/hairhelpers.h"
#include "platform/max/values/interval.h"
#include "platform/max/values/point3.h"

class NURBSCurve;
class NURBSSet;
class Object;
class SimpleShape;
class Spline3D;

namespace Tavrin::Plugins {

// One curve of a host shape, from exactly one source. keepAlive holds a temporary shape that owns
// the spline, shared by the curves taken from it; empty when the spline is the scene's.
class MaxCurve final : public Tavrin::Kavrilon::IHostCurve {
public:
    MaxCurve() = default;
    MaxCurve(MaxCurve&&) noexcept = default;
    MaxCurve& operator=(MaxCurve&&) noexcept = default;

    // The point at t in [0, 1]: by curve length when normalized (splines and parametric shapes);
    // over the parameter range for NURBS curves. A curve without a source, or a spline of fewer
    // than two knots, is the origin.
    Geometry::Vector3 Evaluate(float t, bool normalized) const override;

    const NURBSCurve* nurbsCurve = nullptr;
    Spline3D* spline = nullptr;
    SimpleShape* simpleShape = nullptr;
    int32_t splineIndex = -1;
    std::shared_ptr<Object> keepAlive;
};

// Hooks of the curve-based generators: each host curve is one strand.
int32_t GetCurvePartCount(const Tavrin::Kavrilon::IHostCurve& curve);
Geometry::Vector3 EvaluateCurvePoint(const Tavrin::Kavrilon::IHostCurve& curve, float t, bool normalized);
// Evaluate(t + 0.05) - Evaluate(t) by length: a direction, not of unit length.
Geometry::Vector3 GetCurveTangent(const Tavrin::Kavrilon::IHostCurve& curve, float t);
// At the curve's start, Z along its first tenth.
Geometry::Matrix34 GetCurveRootTransform(const Tavrin::Kavrilon::IHostCurve& curve);

}  // namespace Tavrin::Plugins

namespace Tavrin::Plugins::Autodesk::Max {

// Knots of a strand: corners at both ends and, at every other inner point, a Bezier knot whose
// handles are its neighbours. Null points or fewer than two are reported and add nothing.
void StrandToSpline(const Geometry::Vector3* points, int32_t pointCount, Spline3D& spline);
// A Bezier knot at every point, its handles a third of the way back along the smoothed direction.
void StrandToSplineEveryPoint(const Geometry::Vector3* points, int32_t pointCount, Spline3D& spline);

// Appends the curves of an object at t: an editable spline's splines, a parametric shape's curves,
// the CV and point curves of its NURBS set (the set appended to nurbsSets, which must outlive the
// curves), or the splines of what it converts to. False, with nothing added, when it has none.
bool GetShapeCurves(Object* object, TimeValue t, std::vector<MaxCurve>& curves,
                    std::vector<std::shared_ptr<NURBSSet>>& nurbsSets);
// Appends the splines of the editable spline the object converts to at t; a converted temporary is
// kept alive by the curves taken from it.
bool GetSplineShapeCurves(Object* object, TimeValue t, std::vector<MaxCurve>& curves);

}  // namespace Tavrin::Plugins::Autodesk::Max

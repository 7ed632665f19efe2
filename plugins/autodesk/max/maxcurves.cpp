#include "plugins/autodesk/max/maxcurves.h"

#include "nativetools/assert.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/shapes/shapeobject.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins {

Geometry::Vector3 MaxCurve::Evaluate(float t, bool normalized) const
{
    const int ptype = normalized ? PARAM_NORMALIZED : PARAM_SIMPLE;
    if (simpleShape != nullptr)
        return ToVector3(simpleShape->InterpCurve3D(0, splineIndex, t, ptype));
    if (spline != nullptr)
        return spline->KnotCount() < 2 ? Geometry::Vector3(0.0f, 0.0f, 0.0f) : ToVector3(spline->InterpCurve3D(t, ptype));
    if (nurbsCurve != nullptr) {
        double u0 = 0.0;
        double u1 = 0.0;
        nurbsCurve->GetParameterRange(0, u0, u1);
        ::Point3 point;
        ::Point3 tangent;
        nurbsCurve->Evaluate(0, u0 + static_cast<double>(t) * (u1 - u0), point, tangent);
        return ToVector3(point);
    }
    return Geometry::Vector3(0.0f, 0.0f, 0.0f);
}

int32_t GetCurvePartCount(const Tavrin::Kavrilon::IHostCurve&) { return 1; }

Geometry::Vector3 EvaluateCurvePoint(const Tavrin::Kavrilon::IHostCurve& curve, float t, bool normalized)
{
    return curve.Evaluate(t, normalized);
}

Geometry::Vector3 GetCurveTangent(const Tavrin::Kavrilon::IHostCurve& curve, float t)
{
    return curve.Evaluate(t + 0.05f, true) - curve.Evaluate(t, true);
}

Geometry::Matrix34 GetCurveRootTransform(const Tavrin::Kavrilon::IHostCurve& curve)
{
    const ::Point3 root = ToPoint3(curve.Evaluate(0.0f, false));
    ::Matrix3 tm;
    Autodesk::Max::GetRotationFromDirection(tm, ToPoint3(curve.Evaluate(0.1f, false)) - root);
    tm.SetTrans(root);
    return ToMatrix34(tm);
}

}  // namespace Tavrin::Plugins

namespace Tavrin::Plugins::Autodesk::Max {

namespace {

void AddKnot(Spline3D& spline, int type, const ::Point3& point, const ::Point3& in, const ::Point3& out)
{
    spline.AddKnot(SplineKnot(type, LTYPE_CURVE, point, in, out));
}

// Objects the curves keep alive are released the host's way.
std::shared_ptr<Object> KeepAlive(Object* object)
{
    return std::shared_ptr<Object>(object, [](Object* o) { o->DeleteThis(); });
}

}  // namespace

void StrandToSpline(const Geometry::Vector3* points, int32_t pointCount, Spline3D& spline)
{
    if (!TAVRIN_CHECK(points != nullptr) || !TAVRIN_CHECK(pointCount >= 2))
        return;
    const ::Point3 origin;
    AddKnot(spline, KTYPE_CORNER, ToPoint3(points[0]), origin, origin);
    for (int32_t i = 1; i < pointCount - 1; i += 2)
        AddKnot(spline, KTYPE_BEZIER, ToPoint3(points[i]), ToPoint3(points[i - 1]), ToPoint3(points[i + 1]));
    AddKnot(spline, KTYPE_CORNER, ToPoint3(points[pointCount - 1]), origin, origin);
}

void StrandToSplineEveryPoint(const Geometry::Vector3* points, int32_t pointCount, Spline3D& spline)
{
    if (!TAVRIN_CHECK(points != nullptr))
        return;
    for (int32_t i = 0; i < pointCount; ++i) {
        const ::Point3 p = ToPoint3(points[i]);
        const ::Point3 forward = i + 1 < pointCount ? ToPoint3(points[i + 1]) - p : ::Point3();
        const ::Point3 backward = i > 0 ? p - ToPoint3(points[i - 1]) : ::Point3();
        const ::Point3 direction = (forward + backward).Normalize();
        // The root has no way back: its handles take its one segment, as every other point's do.
        const float length = 0.33f * (i > 0 ? backward : forward).Length();
        AddKnot(spline, KTYPE_BEZIER, p, p - direction * length, p + direction * length);
    }
}

bool GetSplineShapeCurves(Object* object, TimeValue t, std::vector<MaxCurve>& curves)
{
    if (object == nullptr || !object->CanConvertToType(splineShapeClassID))
        return false;
    auto* converted = static_cast<SplineShape*>(object->ConvertToType(t, splineShapeClassID));
    if (converted == nullptr)
        return false;
    const std::shared_ptr<Object> owner = converted != object ? KeepAlive(converted) : nullptr;
    BezierShape& shape = converted->shape;
    for (int i = 0; i < shape.splineCount; ++i) {
        MaxCurve curve;
        curve.spline = shape.GetSpline(i);
        curve.keepAlive = owner;
        curves.push_back(std::move(curve));
    }
    return true;
}

bool GetShapeCurves(Object* object, TimeValue t, std::vector<MaxCurve>& curves,
                    std::vector<std::shared_ptr<NURBSSet>>& nurbsSets)
{
    if (object == nullptr)
        return false;
    if (object->SuperClassID() == SHAPE_CLASS_ID) {
        if (object->ClassID() == splineShapeClassID)
            return GetSplineShapeCurves(object, t, curves);
        if (auto* simple = dynamic_cast<SimpleShape*>(object)) {
            const int count = simple->NumberOfCurves(t);
            for (int i = 0; i < count; ++i) {
                MaxCurve curve;
                curve.simpleShape = simple;
                curve.splineIndex = i;
                curves.push_back(std::move(curve));
            }
            return true;
        }
    }
    auto set = std::make_shared<NURBSSet>();
    if (GetNURBSSet(object, t, *set, TRUE)) {
        for (int i = 0; i < set->GetNumObjects(); ++i) {
            const NURBSObject* nurbs = set->GetNURBSObject(i);
            if (nurbs->GetType() != kNCVCurve && nurbs->GetType() != kNPointCurve)
                continue;
            MaxCurve curve;
            curve.nurbsCurve = static_cast<const NURBSCurve*>(nurbs);
            curves.push_back(std::move(curve));
        }
        nurbsSets.push_back(std::move(set));
        return true;
    }
    return object->CanConvertToType(splineShapeClassID) && GetSplineShapeCurves(object, t, curves);
}

}  // namespace Tavrin::Plugins::Autodesk::Max

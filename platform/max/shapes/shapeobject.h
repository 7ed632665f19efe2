#pragma once
// Shapes: objects made of curves. BezierShape holds Bezier splines; SplineShape is the editable
// spline object over one; SimpleShape is the base of parametric shapes, which build a BezierShape
// at a time.

#include <memory>
#include <vector>

#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/shapes/spline3d.h"
#include "platform/max/values/bitarray.h"

constexpr Class_ID splineShapeClassID(10, 0);

class BezierShape {
public:
    BezierShape() = default;
    BezierShape(const BezierShape& other);
    BezierShape& operator=(const BezierShape& other);

    int splineCount = 0;
    // Owned by the shape.
    std::vector<Spline3D*> splines;
    BitArray vertSel, segSel, polySel;

    ~BezierShape();
    void NewShape();
    Spline3D* NewSpline(int where = -1);
    Spline3D* GetSpline(int i) { return i >= 0 && i < splineCount ? splines[static_cast<size_t>(i)] : nullptr; }
    bool DeleteSpline(int i);
    // Sizes the selections to the splines and knots.
    void UpdateSels();
    void InvalidateGeomCache();
    int GetNumVerts() const;
    int GetNumSegs() const;
    Box3 BuildBoundingBox() const;
};

class ShapeObject : public GeomObject {
public:
    SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
    virtual int NumberOfCurves(TimeValue t) = 0;
    virtual BOOL CurveClosed(TimeValue t, int curve) = 0;
    virtual Point3 InterpCurve3D(TimeValue t, int curve, float param, int ptype = PARAM_SIMPLE) = 0;
    virtual Point3 TangentCurve3D(TimeValue t, int curve, float param, int ptype = PARAM_SIMPLE) = 0;
    virtual float LengthOfCurve(TimeValue t, int curve) = 0;
    virtual int NumberOfPieces(TimeValue t, int curve) = 0;
    virtual Point3 InterpPiece3D(TimeValue t, int curve, int piece, float param, int ptype = PARAM_SIMPLE) = 0;
    int IsRenderable() override { return 0; }
};

// The shape evaluated through a BezierShape (both concrete shapes below).
class BezierShapeObject : public ShapeObject {
public:
    virtual BezierShape& Shape(TimeValue t) = 0;
    int NumberOfCurves(TimeValue t) override { return Shape(t).splineCount; }
    BOOL CurveClosed(TimeValue t, int curve) override;
    Point3 InterpCurve3D(TimeValue t, int curve, float param, int ptype = PARAM_SIMPLE) override;
    Point3 TangentCurve3D(TimeValue t, int curve, float param, int ptype = PARAM_SIMPLE) override;
    float LengthOfCurve(TimeValue t, int curve) override;
    int NumberOfPieces(TimeValue t, int curve) override;
    Point3 InterpPiece3D(TimeValue t, int curve, int piece, float param, int ptype = PARAM_SIMPLE) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
    // Each spline as a polyline through its knots and points between them, in the line colour.
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
};

class SplineShape : public BezierShapeObject {
public:
    BezierShape shape;

    BezierShape& Shape(TimeValue) override { return shape; }
    Class_ID ClassID() override { return splineShapeClassID; }
    void GetClassName(MSTR& name, bool /*localized*/ = true) const override { name = "Editable Spline"; }
    Object* MakeShallowCopy(ChannelMask channels) override;
    void ShallowCopy(Object* from, ChannelMask channels) override;
    int IsDeformable() override { return 1; }
    int NumPoints() override;
    Point3 GetPoint(int i) override;
    void SetPoint(int i, const Point3& p) override;
    void PointsWereChanged() override { shape.InvalidateGeomCache(); }
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
};

// A parametric shape: reference 0 is its block; BuildShape makes the curves at a time.
class SimpleShape : public BezierShapeObject {
public:
    IParamBlock2* pblock = nullptr;
    BezierShape shape;

    BezierShape& Shape(TimeValue t) override;
    ObjectState Eval(TimeValue t) override;
    int CanConvertToType(Class_ID obtype) override;
    Object* ConvertToType(TimeValue t, Class_ID obtype) override;
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void SetReference(int i, RefTargetHandle target) override
    {
        if (i == 0)
            pblock = static_cast<IParamBlock2*>(target);
    }
    RefResult NotifyRefChanged(const Interval& changeInterval, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message, bool propagate) override;

protected:
    virtual void BuildShape(TimeValue t, BezierShape& shape, Interval& valid) = 0;

private:
    Interval shapeValid_ = NEVER;
};

ClassDesc2* GetSplineShapeDesc();

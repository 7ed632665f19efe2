#pragma once
// NURBS curves and the sets that hold them: control-vertex curves (rational B-splines of any order
// over a clamped or open knot vector) and point curves (smooth curves through their points). An
// object answers its NURBS set through GetNURBSSet; the host's NURBS object is a set of curves.

#include <memory>
#include <vector>

#include "platform/max/pipeline/object.h"

constexpr Class_ID EDITABLE_SURF_CLASS_ID(0x76A11646, 0x12A822FB);

enum NURBSType { kNPoint, kNCV, kNPointCurve, kNCVCurve, kNPointSurface, kNCVSurface };

class ClassDesc2;

class NURBSObject {
public:
    virtual ~NURBSObject() = default;
    virtual NURBSType GetType() const = 0;
    virtual std::unique_ptr<NURBSObject> Copy() const = 0;
};

class NURBSCurve : public NURBSObject {
public:
    // The point and tangent at parameter u (clamped to the range); FALSE when the curve is malformed.
    virtual BOOL Evaluate(TimeValue t, double u, Point3& point, Point3& tangent) const = 0;
    virtual void GetParameterRange(TimeValue t, double& uMin, double& uMax) const = 0;
};

class NURBSControlVertex {
public:
    void SetPosition(TimeValue, const Point3& p) { position_ = p; }
    Point3 GetPosition(TimeValue) const { return position_; }
    void SetWeight(TimeValue, double w) { weight_ = w; }
    double GetWeight(TimeValue) const { return weight_; }

private:
    Point3 position_;
    double weight_ = 1.0;
};

// Needs KnotCount == CVCount + Order and a knot vector that does not decrease.
class NURBSCVCurve : public NURBSCurve {
public:
    NURBSType GetType() const override { return kNCVCurve; }
    std::unique_ptr<NURBSObject> Copy() const override { return std::make_unique<NURBSCVCurve>(*this); }
    BOOL Evaluate(TimeValue t, double u, Point3& point, Point3& tangent) const override;
    void GetParameterRange(TimeValue t, double& uMin, double& uMax) const override;

    void SetOrder(int order) { order_ = order; }
    int GetOrder() const { return order_; }
    void SetNumKnots(int count) { knots_.assign(static_cast<size_t>(std::max(0, count)), 0.0); }
    int GetNumKnots() const { return static_cast<int>(knots_.size()); }
    void SetKnot(int i, double value) { knots_.at(static_cast<size_t>(i)) = value; }
    double GetKnot(int i) const { return knots_.at(static_cast<size_t>(i)); }
    void SetNumCVs(int count) { cvs_.assign(static_cast<size_t>(std::max(0, count)), NURBSControlVertex()); }
    int GetNumCVs() const { return static_cast<int>(cvs_.size()); }
    NURBSControlVertex* GetCV(int i) { return &cvs_.at(static_cast<size_t>(i)); }
    void SetCV(int i, const NURBSControlVertex& cv) { cvs_.at(static_cast<size_t>(i)) = cv; }

private:
    bool WellFormed() const;
    Point3 PointAt(double u) const;

    int order_ = 4;
    std::vector<double> knots_;
    std::vector<NURBSControlVertex> cvs_;
};

// Passes through every point in order; the parameter runs over [0, 1], a piece per pair of points.
class NURBSPointCurve : public NURBSCurve {
public:
    NURBSType GetType() const override { return kNPointCurve; }
    std::unique_ptr<NURBSObject> Copy() const override { return std::make_unique<NURBSPointCurve>(*this); }
    BOOL Evaluate(TimeValue t, double u, Point3& point, Point3& tangent) const override;
    void GetParameterRange(TimeValue, double& uMin, double& uMax) const override
    {
        uMin = 0.0;
        uMax = 1.0;
    }

    void SetNumPts(int count) { points_.assign(static_cast<size_t>(std::max(0, count)), Point3()); }
    int GetNumPts() const { return static_cast<int>(points_.size()); }
    void SetPoint(int i, const Point3& p) { points_.at(static_cast<size_t>(i)) = p; }
    Point3 GetPoint(int i) const { return points_.at(static_cast<size_t>(i)); }

private:
    std::vector<Point3> points_;
};

// Owns its objects.
class NURBSSet {
public:
    NURBSSet() = default;
    NURBSSet(const NURBSSet& other);
    NURBSSet& operator=(const NURBSSet& other);
    NURBSSet(NURBSSet&&) = default;
    NURBSSet& operator=(NURBSSet&&) = default;

    int GetNumObjects() const { return static_cast<int>(objects_.size()); }
    NURBSObject* GetNURBSObject(int i) const
    {
        return i >= 0 && i < GetNumObjects() ? objects_[static_cast<size_t>(i)].get() : nullptr;
    }
    // Takes ownership; answers the object's index.
    int AppendObject(std::unique_ptr<NURBSObject> object);
    void DeleteObjects() { objects_.clear(); }

private:
    std::vector<std::unique_ptr<NURBSObject>> objects_;
};

// The host's NURBS object: a set of curves, drawn as polylines.
class NURBSSetObject : public GeomObject {
public:
    NURBSSet set;

    Class_ID ClassID() override { return EDITABLE_SURF_CLASS_ID; }
    void GetClassName(MSTR& name, bool = true) const override { name = "NURBS Surface"; }
    int IsRenderable() override { return 0; }
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    // Its CV and point curves; other objects are not kept.
    IOResult Save(ISave* save) override;
    IOResult Load(ILoad* load) override;
};

ClassDesc2* GetNURBSSetObjectDesc();

// Appends copies of the NURBS objects the object evaluates to at t; FALSE (nothing added) when it
// has none. Relational sets keep the objects' dependencies; this host's objects have none.
BOOL GetNURBSSet(Object* object, TimeValue t, NURBSSet& set, BOOL relational);

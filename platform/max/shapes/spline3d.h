#pragma once
// Cubic Bezier splines. A knot has a type (auto and corner knots get their handles computed, Bezier
// knots keep theirs), a point and in/out handles; the segment after a knot is a curve or a line.
// Interpolation takes a parameter over the whole spline: by segment (simple) or by arc length
// (normalized).

#include <vector>

#include "platform/max/values/point3.h"

constexpr int KTYPE_AUTO = 0;
constexpr int KTYPE_CORNER = 1;
constexpr int KTYPE_BEZIER = 2;
constexpr int KTYPE_BEZIER_CORNER = 3;
constexpr int LTYPE_CURVE = 0;
constexpr int LTYPE_LINE = 1;

constexpr int PARAM_SIMPLE = 0;
constexpr int PARAM_NORMALIZED = 1;
constexpr int SPLINE_INTERP_SIMPLE = PARAM_SIMPLE;
constexpr int SPLINE_INTERP_NORMALIZED = PARAM_NORMALIZED;

class SplineKnot {
public:
    SplineKnot() = default;
    SplineKnot(int knotType, int lineType, Point3 point, Point3 inVec, Point3 outVec)
        : ktype_(knotType), ltype_(lineType), point_(point), in_(inVec), out_(outVec)
    {
    }
    int Ktype() const { return ktype_; }
    void SetKtype(int type) { ktype_ = type; }
    int Ltype() const { return ltype_; }
    void SetLtype(int type) { ltype_ = type; }
    Point3 Knot() const { return point_; }
    void SetKnot(const Point3& p) { point_ = p; }
    Point3 InVec() const { return in_; }
    void SetInVec(const Point3& p) { in_ = p; }
    Point3 OutVec() const { return out_; }
    void SetOutVec(const Point3& p) { out_ = p; }

private:
    int ktype_ = KTYPE_AUTO;
    int ltype_ = LTYPE_CURVE;
    Point3 point_, in_, out_;
};

class Spline3D {
public:
    // Inserts at where (-1: at the end); answers the knot's index.
    int AddKnot(const SplineKnot& knot, int where = -1);
    bool DeleteKnot(int i);
    void NewSpline() { knots_.clear(); dirty_ = true; }
    int KnotCount() const { return static_cast<int>(knots_.size()); }
    SplineKnot GetKnot(int i) const { return knots_[static_cast<size_t>(i)]; }
    void SetKnot(int i, const SplineKnot& knot);
    Point3 GetKnotPoint(int i) const { return knots_[static_cast<size_t>(i)].Knot(); }
    Point3 GetInVec(int i) const { return knots_[static_cast<size_t>(i)].InVec(); }
    Point3 GetOutVec(int i) const { return knots_[static_cast<size_t>(i)].OutVec(); }
    int GetKnotType(int i) const { return knots_[static_cast<size_t>(i)].Ktype(); }

    bool Closed() const { return closed_; }
    void SetClosed(bool closed = true) { closed_ = closed; dirty_ = true; }
    void SetOpen() { SetClosed(false); }
    int Segments() const;

    // Computes the handles of auto and corner knots (auto: a smooth tangent a third of the way to
    // the neighbours; corner: the handles sit on the knot, giving straight pieces).
    void ComputeBezPoints();
    // A point of one segment at t in [0, 1].
    Point3 InterpBezier3D(int segment, float t) const;
    Point3 TangentBezier3D(int segment, float t) const;
    // A point of the whole spline at u in [0, 1].
    Point3 InterpCurve3D(float u, int ptype = PARAM_SIMPLE);
    Point3 TangentCurve3D(float u, int ptype = PARAM_SIMPLE);
    float SplineLength();
    float SegmentLength(int segment);
    void InvalidateGeomCache() { dirty_ = true; }

private:
    void BuildLengths();
    // The segment and its local parameter at u.
    void Locate(float u, int ptype, int& segment, float& t);

    std::vector<SplineKnot> knots_;
    std::vector<float> cumulative_;
    std::vector<std::vector<float>> segmentTable_;
    bool closed_ = false;
    bool dirty_ = true;
};

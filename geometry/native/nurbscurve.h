#pragma once
// Rational B-spline curves and the least-squares cubic fit that smooths strands.
//
// Control points are stored pre-multiplied by their weight (x w, y w, z w, w); a curve point comes
// back in the same form and becomes Cartesian by dividing by w (a w of exactly 0 gives the origin).

#include <cstdint>
#include <vector>

#include "geometry/native/matrix.h"
#include "geometry/native/matrixdyn.h"

namespace Tavrin {
namespace Geometry {

using HomogeneousPoint = Matrix<4, 1, float>;

// x, y, z divided by w; the origin when w is exactly 0.
inline Vector3 ToCartesian(const HomogeneousPoint& p)
{
    if (p.w() == 0.0f)
        return Vector3(0.0f);
    return {p.x() / p.w(), p.y() / p.w(), p.z() / p.w()};
}

template <int N, class T>
class ParaCurve;

// An abstract parametric curve in three dimensions with parameter searches built on its evaluation.
template <>
class ParaCurve<3, float> {
public:
    virtual HomogeneousPoint evaluate(float u) const = 0;
    virtual HomogeneousPoint evaluateInSpan(float u, int32_t span) const = 0;
    virtual void homogeneousDerivatives(float u, int32_t d, std::vector<HomogeneousPoint>& out) const = 0;
    virtual void derivatives(float u, int32_t d, std::vector<Vector3>& out) const = 0;
    virtual float domainStart() const = 0;
    virtual float domainEnd() const = 0;

    // Squared distance from point to the nearest curve point found by shrinking sampled windows; the
    // parameter is left in guess. Negative um / uM mean the domain ends, a negative s uM - um.
    virtual float minimumDistanceSquared(const Vector3& point, float& guess, float error, float s, int32_t sep,
                                         int32_t maxIter, float um, float uM) const;
    // The curve point whose y (x, z) is closest to the value; guess gets its parameter.
    virtual Vector3 nearestPointByY(float y, float& guess, float error, float s, int32_t sep, int32_t maxIter,
                                    float um, float uM) const;
    virtual Vector3 nearestPointByX(float x, float& guess, float error, float s, int32_t sep, int32_t maxIter,
                                    float um, float uM) const;
    virtual Vector3 nearestPointByZ(float z, float& guess, float error, float s, int32_t sep, int32_t maxIter,
                                    float um, float uM) const;
    // Smallest (findMinimum) or largest value of coordinate 0, 1 or 2 over [um, uM].
    virtual float coordinateExtremum(bool findMinimum, int32_t coordinate, float minDu, int32_t sep,
                                     int32_t maxIter, float um, float uM) const;
    virtual ~ParaCurve() = default;

    Vector3 evaluatePoint(float u) const { return ToCartesian(evaluate(u)); }

private:
    // The point whose coordinate on one axis comes closest to value.
    Vector3 NearestPointOnAxis(int axis, float value, float& guess, float error, float s, int32_t sep,
                               int32_t maxIter, float um, float uM) const;
    template <class Distance>
    float SearchParameter(const Distance& distance, float& guess, float error, float s, int32_t sep,
                          int32_t maxIter, float um, float uM) const;
};

template <int N, class T>
class NurbsCurve;

template <>
class NurbsCurve<3, float> : public ParaCurve<3, float> {
public:
    // Degree 0, one knot (0) and one control point (0, 0, 0, 0); meaningful only after a fit or set.
    NurbsCurve();

    HomogeneousPoint evaluate(float u) const override;
    HomogeneousPoint evaluateInSpan(float u, int32_t span) const override;
    void homogeneousDerivatives(float u, int32_t d, std::vector<HomogeneousPoint>& out) const override;
    void derivatives(float u, int32_t d, std::vector<Vector3>& out) const override;
    float domainStart() const override { return knots_.front(); }
    float domainEnd() const override { return knots_.back(); }

    // No validation.
    void set(const std::vector<HomogeneousPoint>& controlPoints, const std::vector<float>& knots, int32_t degree);
    void copyFrom(const NurbsCurve& other);
    // Raises the degree by t, keeping the shape; nothing for t <= 0.
    void elevateDegree(int32_t t);
    // Only when knots.size() - degree - 1 equals the control point count.
    void setKnots(const std::vector<float>& knots);

    void setSize(uint32_t n, int32_t degree);
    int32_t knotSpanIndex(float u) const;
    // p + 1 basis values at u in span.
    void evaluateBasis(float u, int32_t span, float* out) const;
    // (order + 1) x (p + 1): row k holds the k-th derivatives of the non-zero basis functions.
    void evaluateBasisDerivatives(float u, int32_t span, int32_t order, MatrixDyn<float>& out) const;

    // Cubic fit with interpolated end points; chord-length parameters, averaged knots.
    bool leastSquares(const std::vector<Vector3>& Q, int32_t degC, int32_t n);
    bool leastSquares(const std::vector<Vector3>& Q, int32_t degC, int32_t n, const std::vector<float>& ub);
    bool leastSquares(const std::vector<Vector3>& Q, int32_t degC, int32_t n, const std::vector<float>& ub,
                      const std::vector<float>& knot);

    const std::vector<HomogeneousPoint>& controlPoints() const { return controlPoints_; }
    const std::vector<float>& knots() const { return knots_; }
    int32_t degree() const { return degree_; }

private:
    // Control points and knots agree with the degree, so evaluation stays inside the arrays.
    bool isValid() const;

    std::vector<HomogeneousPoint> controlPoints_;
    std::vector<float> knots_;
    int32_t degree_ = 0;
};

// (rows x columns) table of binomial coefficients by Pascal's rule: column 0 is 1, above the diagonal 0.
void fillBinomialCoefficients(MatrixDyn<float>& table);

// One parameter per point by chord length (uniform when the total is 0); returns the total length.
float parametersByChordLength(const std::vector<Vector3>& Q, std::vector<float>& ub);

// |a_i - b_i| <= 1e-5 on every axis.
bool NearEqualPoints(const Vector3& a, const Vector3& b);

// More than 2 points and no two consecutive points equal within 1e-5.
bool IsPolylineFittable(const std::vector<Vector3>& points);
bool IsPolylineFittable(const Vector3* points, uint32_t count);

// Moves the inner points onto a cubic fit of (1 - smoothing) * count control points (at least 4).
// The points stay unchanged when they are not fittable, when there are fewer points than control
// points or when the fit fails.
std::vector<Vector3>& SmoothByNurbsFit(std::vector<Vector3>& points, float smoothing);
void SmoothByNurbsFit(Vector3* points, uint32_t count, float smoothing);

}  // namespace Geometry
}  // namespace Tavrin

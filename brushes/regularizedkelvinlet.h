#pragma once
// Regularized Kelvinlets: closed-form regularized solutions of isotropic linear elasticity for a
// point load (grab) and the locally affine loads (twist, scale, pinch, affine), in 3D and 2D, with
// the three-radius extrapolation for a sharper falloff. Single precision throughout.

#include <cstdint>
#include <vector>

#include "geometry/native/matrix.h"
#include "nativetools/span.h"

namespace Tavrin::Plugins::Kavrilon {

class RegularizedKelvinlet {
public:
    using Vector2 = Geometry::Matrix<2, 1, float>;
    using Vector3 = Geometry::Matrix<3, 1, float>;
    using Matrix22 = Geometry::Matrix<2, 2, float>;
    using Matrix33 = Geometry::Matrix<3, 3, float>;
    using Matrix34 = Geometry::Matrix<3, 4, float>;

    enum class Type : int32_t { Grab = 0, Twist = 1, Scale = 2, Pinch = 3, Affine = 4 };

    RegularizedKelvinlet();

    // Recomputes a, b and c for Poisson ratio nu (shear modulus 1); nu itself is not kept.
    void SetPoissonRatio(float nu);

    void SetLoadMatrix(const Matrix33& m) { loadMatrix = m; }
    const Matrix33& GetLoadMatrix() const { return loadMatrix; }
    void SetLoadMatrix2d(const Matrix22& m) { loadMatrix2d = m; }
    const Matrix22& GetLoadMatrix2d() const { return loadMatrix2d; }
    void SetTwistAxis(const Vector3& axis) { twistAxis = axis; }
    const Vector3& GetTwistAxis() const { return twistAxis; }
    // The unit 2D twist; only its first component is used.
    Vector2 GetTwistAxis2d() const { return Vector2(1.0f, 0.0f); }
    void SetRadius(float value) { radius = value; }
    float GetRadius() const { return radius; }
    void SetLoadSign(float value) { loadSign = value; }
    float GetLoadSign() const { return loadSign; }
    void SetStrength(float value) { strength = value; }
    float GetStrength() const { return strength; }
    void SetIntegration(int32_t value) { integration = value; }
    int32_t GetIntegration() const { return integration; }
    void SetUseMultiscale(bool value) { useMultiscale = value; }
    bool GetUseMultiscale() const { return useMultiscale; }
    void SetPinRoot(bool value) { pinRoot = value; }
    bool GetPinRoot() const { return pinRoot; }
    void SetType(Type value) { loadType = static_cast<int32_t>(value); }
    Type GetType() const { return static_cast<Type>(loadType); }
    float GetA() const { return a; }
    float GetB() const { return b; }
    float GetC() const { return c; }

    // Point evaluations at offset r = point - centre, with an already scaled load. Where the
    // regularized distance is zero (the centre itself with radius 0) every one returns zero.
    Matrix33 EvaluateGrabKernel(const Vector3& r) const;
    Matrix22 EvaluateGrabKernel2d(const Vector2& r) const;
    Vector3 EvaluateTwist(const Vector3& r, const Vector3& q) const;
    Vector2 EvaluateTwist2d(const Vector2& r, float tau) const;
    Vector3 EvaluateScale(const Vector3& r, float s) const;
    Vector2 EvaluateScale2d(const Vector2& r, float s) const;
    Vector3 EvaluatePinch(const Vector3& r, const Matrix33& f) const;
    Vector2 EvaluatePinch2d(const Vector2& r, const Matrix22& f) const;
    Vector3 EvaluateAffine(const Vector3& r, const Matrix33& f) const;
    Vector2 EvaluateAffine2d(const Vector2& r, const Matrix22& f) const;

    // One displacement per point of one strand (index 0 the root).
    std::vector<Vector3> GetDisplacements(const Vector3& centre, const Vector3& grab, float amount,
                                          Span<const Vector3> points) const;
    std::vector<Vector3> GetDisplacementsMirror(const Vector3& centre, const Vector3& grab, float amount,
                                                Span<const Vector3> points, const Matrix34& mirror) const;
    std::vector<Vector2> GetDisplacements2d(const Vector2& centre, const Vector2& grab, float amount,
                                            Span<const Vector2> points) const;
    std::vector<Vector2> GetDisplacements2dMirror(const Vector2& centre, const Vector2& grab,
                                                  const Vector2& mirroredCentre, const Vector2& mirroredGrab,
                                                  float amount, Span<const Vector2> points) const;

private:
    Matrix33 loadMatrix;
    Vector3 twistAxis;
    Matrix22 loadMatrix2d;
    float loadSign = 1.0f;
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    float radius = 1.0f;
    float strength = 1.0f;
    int32_t integration = 0;
    bool useMultiscale = false;
    bool pinRoot = true;
    int32_t loadType = 0;
};

}  // namespace Tavrin::Plugins::Kavrilon

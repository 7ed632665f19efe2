#pragma once
// Inline definitions of the transform routines declared in matrix.h.

namespace Tavrin {
namespace Geometry {

namespace Detail {
// The twelve 2x2 minors of the Laplace expansion, over the column pairs (0,1) and (2,3).
struct Minors44 {
    float a, b, c, d, e, f, g, h, i, j, k, l;

    explicit Minors44(const Matrix44& m)
    {
        a = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
        b = m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2);
        c = m(0, 0) * m(2, 1) - m(0, 1) * m(2, 0);
        d = m(1, 2) * m(3, 3) - m(1, 3) * m(3, 2);
        e = m(0, 0) * m(3, 1) - m(0, 1) * m(3, 0);
        f = m(1, 2) * m(2, 3) - m(1, 3) * m(2, 2);
        g = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
        h = m(0, 2) * m(3, 3) - m(0, 3) * m(3, 2);
        i = m(0, 2) * m(2, 3) - m(0, 3) * m(2, 2);
        j = m(1, 0) * m(3, 1) - m(1, 1) * m(3, 0);
        k = m(2, 0) * m(3, 1) - m(2, 1) * m(3, 0);
        l = m(0, 2) * m(1, 3) - m(0, 3) * m(1, 2);
    }

    float Determinant() const { return a * b - c * d + e * f + g * h - i * j + k * l; }
};
}  // namespace Detail

inline float Determinant(const Matrix44& m) { return Detail::Minors44(m).Determinant(); }

inline Matrix44 Inverse(const Matrix44& m)
{
    const Detail::Minors44 n(m);
    const float det = n.Determinant();
    if (det == 0.0f)
        return Matrix44::Zero();
    const float invDet = static_cast<float>(1.0 / static_cast<double>(det));

    // Cofactors written for the transpose t(r, c) = m(c, r), then stored transposed back.
    auto t = [&m](int r, int c) { return m(c, r); };
    const float cof[4][4] = {
        {t(1, 1) * n.b - t(1, 2) * n.d + t(1, 3) * n.f, -t(0, 1) * n.b + t(0, 2) * n.d - t(0, 3) * n.f,
         t(3, 1) * n.k - t(3, 2) * n.j + t(3, 3) * n.g, -t(2, 1) * n.k + t(2, 2) * n.j - t(2, 3) * n.g},
        {-t(1, 0) * n.b + t(1, 2) * n.h - t(1, 3) * n.i, t(0, 0) * n.b - t(0, 2) * n.h + t(0, 3) * n.i,
         -t(3, 0) * n.k + t(3, 2) * n.e - t(3, 3) * n.c, t(2, 0) * n.k - t(2, 2) * n.e + t(2, 3) * n.c},
        {t(1, 0) * n.d - t(1, 1) * n.h + t(1, 3) * n.l, -t(0, 0) * n.d + t(0, 1) * n.h - t(0, 3) * n.l,
         t(3, 0) * n.j - t(3, 1) * n.e + t(3, 3) * n.a, -t(2, 0) * n.j + t(2, 1) * n.e - t(2, 3) * n.a},
        {-t(1, 0) * n.f + t(1, 1) * n.i - t(1, 2) * n.l, t(0, 0) * n.f - t(0, 1) * n.i + t(0, 2) * n.l,
         -t(3, 0) * n.g + t(3, 1) * n.c - t(3, 2) * n.a, t(2, 0) * n.g - t(2, 1) * n.c + t(2, 2) * n.a},
    };
    Matrix44 inverse;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inverse(c, r) = cof[r][c] * invDet;
    return inverse;
}

inline Matrix34 Inverse(const Matrix34& m)
{
    const Vector3& x = m.XAxis();
    const Vector3& y = m.YAxis();
    const Vector3& z = m.ZAxis();
    // Unit length alone would let a sheared frame through, whose transpose is not its inverse.
    const bool orthonormal = Detail::IsUnitSquaredLength(x.LengthSquared()) &&
                             Detail::IsUnitSquaredLength(y.LengthSquared()) &&
                             Detail::IsUnitSquaredLength(z.LengthSquared()) && std::fabs(Dot(x, y)) <= 1e-5f &&
                             std::fabs(Dot(y, z)) <= 1e-5f && std::fabs(Dot(x, z)) <= 1e-5f;
    if (!orthonormal)
        return Matrix34(Inverse(Matrix44(m, true)));

    Matrix34 inverse;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inverse(i, j) = m(j, i);
    const Vector3 t = m.GetTranslation();
    for (int i = 0; i < 3; ++i)
        inverse(i, 3) = ((t.x() * -inverse(i, 0)) + t.y() * -inverse(i, 1)) + t.z() * -inverse(i, 2);
    return inverse;
}

inline Matrix34 operator*(const Matrix34& a, const Matrix34& b)
{
    if (!Detail::IsUnitSquaredLength(b.XAxis().LengthSquared()))
        return Matrix34(Matrix44(a, true) * Matrix44(b, true));

    Matrix34 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            r(i, j) = ((a(i, 0) * b(0, j) + 0.0f) + a(i, 1) * b(1, j)) + a(i, 2) * b(2, j);
    for (int i = 0; i < 3; ++i)
        r(i, 3) = (((0.0f + a(i, 0) * b(0, 3)) + a(i, 1) * b(1, 3)) + a(i, 2) * b(2, 3)) + a(i, 3);
    return r;
}

inline void GetScale(const Matrix34& m, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = m.Column(i).Length();
}

inline Quaternion ToQuaternion(const Matrix33& m)
{
    const float m00 = m(0, 0), m01 = m(0, 1), m02 = m(0, 2);
    const float m10 = m(1, 0), m11 = m(1, 1), m12 = m(1, 2);
    const float m20 = m(2, 0), m21 = m(2, 1), m22 = m(2, 2);
    const float trace = (m00 + m11) + m22;
    Quaternion q;
    if (trace > 0.0f) {
        const float d = static_cast<float>(0.5 / static_cast<double>(std::sqrt(trace + 1.0f)));
        q.w() = 0.25f / d;
        q.x() = (m21 - m12) * d;
        q.y() = (m02 - m20) * d;
        q.z() = (m10 - m01) * d;
    } else if (m00 > m11 && m00 > m22) {
        const float s = 2.0f * std::sqrt((m00 + 1.0f) - m11 - m22);
        q.x() = 0.25f * s;
        q.w() = (m21 - m12) / s;
        q.y() = (m01 + m10) / s;
        q.z() = (m02 + m20) / s;
    } else if (m11 > m22) {
        const float s = 2.0f * std::sqrt((m11 + 1.0f) - m00 - m22);
        q.y() = 0.25f * s;
        q.w() = (m02 - m20) / s;
        q.x() = (m01 + m10) / s;
        q.z() = (m12 + m21) / s;
    } else {
        const float s = 2.0f * std::sqrt((m22 + 1.0f) - m00 - m11);
        q.z() = 0.25f * s;
        q.w() = (m10 - m01) / s;
        q.x() = (m02 + m20) / s;
        q.y() = (m12 + m21) / s;
    }
    return q;
}

inline void InterpolateTransforms(const Matrix34& previous, const Matrix34& current, std::vector<Matrix34>& out)
{
    const size_t n = out.size();
    if (n == 0)
        return;
    const Matrix34 step = (previous - current) * (1.0f / static_cast<float>(n));
    for (size_t j = 0; j < n; ++j)
        out[n - 1 - j] = current + step * static_cast<float>(j);
}

inline int IntersectSegmentWithPlane(const Vector3& p0, const Vector3& p1, const Vector3& planePoint,
                                     const Vector3& planeNormal, Vector3& out)
{
    const Vector3 d = p1 - p0;
    const float denominator = Dot(d, planeNormal);
    const float numerator = -Dot(p0 - planePoint, planeNormal);
    if (std::fabs(denominator) < 1e-5f)
        return numerator == 0.0f ? 0 : 2;
    const float t = numerator / denominator;
    if (t < 0.0f || t > 1.0f)
        return 2;
    out = p0 + d * t;
    return 1;
}

inline Vector3 UniformBarycentricCoordinate(float r1, float r2)
{
    const float u = 1.0f - std::sqrt(r1);
    const float v = (1.0f - u) * r2;
    const float w = 1.0f - (v + u);
    return {u, v, w};
}

}  // namespace Geometry
}  // namespace Tavrin

#pragma once
// Fixed-size matrices stored column by column. A vector is Matrix<N,1,T>; a Matrix<3,4,float> is an
// affine transform with the columns X axis, Y axis, Z axis and translation, and A * B applies B first.
//
// Sums accumulate from 0 in index order and lengths take the square root of the float sum in double,
// so results are the same on every compiler that keeps -ffp-contract=off.

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace Tavrin {

// Strict on both sides, so an epsilon of 0 never matches.
inline bool NearEqual(float a, float b, float epsilon)
{
    if (epsilon < 0.0f)
        return false;
    const float difference = a - b;
    return -epsilon < difference && difference < epsilon;
}

namespace Geometry {

template <int R, int C, class T>
struct Matrix;

namespace Detail {
inline float SquareRoot(float value) { return static_cast<float>(std::sqrt(static_cast<double>(value))); }
inline double SquareRoot(double value) { return std::sqrt(value); }

// |squaredLength - 1| <= 1e-5: the unit-length test of the transform fast paths.
inline bool IsUnitSquaredLength(float squaredLength)
{
    return static_cast<float>(std::fabs(static_cast<double>(squaredLength - 1.0f))) <= 1e-5f;
}

// Out of line so that this header does not pull in the assertion machinery.
void ReportLookAtDirection(const Matrix<3, 1, float>& direction, float lengthSquared);

// A matrix of several columns holds real column vectors, so that Column() refers to an object of
// the column type (a reinterpreted float array would break the aliasing rules the optimizer uses).
template <int R, int C, class T>
struct MatrixStorage {
    Matrix<R, 1, T> columns[C];

    constexpr T& at(int i) { return columns[i / R].elements[i % R]; }
    constexpr const T& at(int i) const { return columns[i / R].elements[i % R]; }
    constexpr T& at(int r, int c) { return columns[c].elements[r]; }
    constexpr const T& at(int r, int c) const { return columns[c].elements[r]; }
};

template <int R, class T>
struct MatrixStorage<R, 1, T> {
    T elements[R];

    constexpr T& at(int i) { return elements[i]; }
    constexpr const T& at(int i) const { return elements[i]; }
    constexpr T& at(int r, int) { return elements[r]; }
    constexpr const T& at(int r, int) const { return elements[r]; }
};
}  // namespace Detail

template <int R, int C, class T>
struct Matrix : Detail::MatrixStorage<R, C, T> {
    static_assert(R > 0 && C > 0, "a matrix has at least one row and one column");
    static constexpr int Rows = R;
    static constexpr int Columns = C;
    static constexpr int Size = R * C;
    using Scalar = T;
    using ColumnType = Matrix<R, 1, T>;

    // Leaves the elements unset, so arrays of matrices cost nothing to create.
    Matrix() = default;

    explicit constexpr Matrix(T fill)
    {
        for (int i = 0; i < Size; ++i)
            (*this)[i] = fill;
    }
    constexpr Matrix(T x, T y)
        requires(Size == 2)
    {
        (*this)[0] = x;
        (*this)[1] = y;
    }
    constexpr Matrix(T x, T y, T z)
        requires(Size == 3)
    {
        (*this)[0] = x;
        (*this)[1] = y;
        (*this)[2] = z;
    }
    constexpr Matrix(T x, T y, T z, T w)
        requires(Size == 4 && C == 1)
    {
        (*this)[0] = x;
        (*this)[1] = y;
        (*this)[2] = z;
        (*this)[3] = w;
    }

    // The first min(size, R) values; missing components are 0.
    explicit Matrix(const std::vector<T>& values)
        requires(C == 1)
    {
        for (int i = 0; i < R; ++i)
            (*this)[i] = i < static_cast<int>(values.size()) ? values[static_cast<size_t>(i)] : T(0);
    }

    // Element type conversion, e.g. a float transform to doubles.
    template <class U>
        requires(!std::is_same_v<U, T>)
    explicit constexpr Matrix(const Matrix<R, C, U>& other)
    {
        for (int i = 0; i < Size; ++i)
            (*this)[i] = static_cast<T>(other[i]);
    }

    // Zero-filled 4x4 with the transform's columns in rows 0-2; homogeneous also sets (3,3) to 1.
    // (Shape conversions are templates so that none of them takes the place of the copy constructor.)
    template <int R2, int C2>
        requires(R == 4 && C == 4 && R2 == 3 && C2 == 4)
    explicit constexpr Matrix(const Matrix<R2, C2, T>& transform, bool homogeneous = false)
    {
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 3; ++r)
                (*this)[r + 4 * c] = transform[r + 3 * c];
            (*this)[3 + 4 * c] = T(0);
        }
        if (homogeneous)
            (*this)[15] = T(1);
    }

    // 3x4 from 4x4: rows 0-2 of each of the four columns. 3x3 from 3x4: the linear part.
    template <int R2, int C2>
        requires((R == 3 && C == 4 && R2 == 4 && C2 == 4) || (R == 3 && C == 3 && R2 == 3 && C2 == 4))
    explicit constexpr Matrix(const Matrix<R2, C2, T>& m)
    {
        for (int c = 0; c < C; ++c)
            for (int r = 0; r < 3; ++r)
                (*this)[r + 3 * c] = m[r + R2 * c];
    }

    constexpr Matrix(const Matrix<3, 3, T>& linear, const Matrix<3, 1, T>& translation)
        requires(R == 3 && C == 4)
    {
        for (int i = 0; i < 9; ++i)
            (*this)[i] = linear[i];
        for (int i = 0; i < 3; ++i)
            (*this)[9 + i] = translation[i];
    }

    static constexpr Matrix Zero() { return Matrix(T(0)); }

    // Square matrices: the unit matrix; 3x4 transforms: unit axes and translation 0.
    static constexpr Matrix Identity()
        requires(R == C || (R == 3 && C == 4))
    {
        Matrix m(T(0));
        for (int i = 0; i < R; ++i)
            m[i + R * i] = T(1);
        return m;
    }

    constexpr T& operator()(int row, int column) { return this->at(row, column); }
    constexpr const T& operator()(int row, int column) const { return this->at(row, column); }
    // Element i in storage order (r + R * c).
    constexpr T& operator[](int i) { return this->at(i); }
    constexpr const T& operator[](int i) const { return this->at(i); }
    // The R * C elements are contiguous, column after column.
    T* data() { return &this->at(0); }
    const T* data() const { return &this->at(0); }

    constexpr T& x() { return (*this)[0]; }
    constexpr T x() const { return (*this)[0]; }
    constexpr T& y()
        requires(Size >= 2)
    {
        return (*this)[1];
    }
    constexpr T y() const
        requires(Size >= 2)
    {
        return (*this)[1];
    }
    constexpr T& z()
        requires(Size >= 3)
    {
        return (*this)[2];
    }
    constexpr T z() const
        requires(Size >= 3)
    {
        return (*this)[2];
    }
    constexpr T& w()
        requires(Size >= 4)
    {
        return (*this)[3];
    }
    constexpr T w() const
        requires(Size >= 4)
    {
        return (*this)[3];
    }

    // Columns of a multi-column matrix, by reference into its storage (0..2 the axes, 3 the translation).
    ColumnType& Column(int i)
        requires(C > 1)
    {
        return this->columns[i];
    }
    const ColumnType& Column(int i) const
        requires(C > 1)
    {
        return this->columns[i];
    }
    ColumnType& XAxis()
        requires(R == 3 && C == 4)
    {
        return Column(0);
    }
    const ColumnType& XAxis() const
        requires(R == 3 && C == 4)
    {
        return Column(0);
    }
    ColumnType& YAxis()
        requires(R == 3 && C == 4)
    {
        return Column(1);
    }
    const ColumnType& YAxis() const
        requires(R == 3 && C == 4)
    {
        return Column(1);
    }
    ColumnType& ZAxis()
        requires(R == 3 && C == 4)
    {
        return Column(2);
    }
    const ColumnType& ZAxis() const
        requires(R == 3 && C == 4)
    {
        return Column(2);
    }
    ColumnType GetTranslation() const
        requires(R == 3 && C == 4)
    {
        return Column(3);
    }
    void SetTranslation(const ColumnType& translation)
        requires(R == 3 && C == 4)
    {
        Column(3) = translation;
    }

    // In place for square matrices; returns the matrix.
    constexpr Matrix& Transpose()
        requires(R == C)
    {
        for (int c = 1; c < C; ++c)
            for (int r = 0; r < c; ++r) {
                const T t = (*this)(r, c);
                (*this)(r, c) = (*this)(c, r);
                (*this)(c, r) = t;
            }
        return *this;
    }

    constexpr Matrix<C, R, T> Transposed() const
    {
        Matrix<C, R, T> t;
        for (int c = 0; c < C; ++c)
            for (int r = 0; r < R; ++r)
                t(c, r) = (*this)(r, c);
        return t;
    }

    // ((0 + x*x) + y*y) + z*z
    constexpr T LengthSquared() const
        requires(C == 1)
    {
        T sum = T(0);
        for (int i = 0; i < R; ++i)
            sum = sum + (*this)[i] * (*this)[i];
        return sum;
    }
    T Length() const
        requires(C == 1)
    {
        return Detail::SquareRoot(LengthSquared());
    }

    // A zero or infinite vector becomes (length, 0, 0); a NaN component makes every component NaN.
    Matrix& Normalize(T length = T(1))
        requires(C == 1)
    {
        const T current = Length();
        T factor;
        if (current == T(0) || std::isinf(current)) {
            (*this)[0] = T(1);
            for (int i = 1; i < R; ++i)
                (*this)[i] = T(0);
            factor = length;
        } else {
            factor = length / current;
        }
        for (int i = 0; i < R; ++i)
            (*this)[i] *= factor;
        return *this;
    }

    // Z = direction (which must have unit length), X = normalized up x Z, Y = Z x X. A direction off
    // unit length by more than 1e-4 in squared length is reported and gives the identity.
    static Matrix LookAt(const Matrix<3, 1, T>& origin, const Matrix<3, 1, T>& direction,
                         const Matrix<3, 1, T>& up)
        requires(R == 3 && C == 4 && std::is_same_v<T, float>)
    {
        const T lengthSquared = direction.LengthSquared();
        if (!NearEqual(lengthSquared, T(1), T(1e-4))) {
            Detail::ReportLookAtDirection(direction, lengthSquared);
            return Identity();
        }
        const Matrix<3, 1, T> z = direction;
        Matrix<3, 1, T> x = Cross(up, z);
        const T length = x.Length();
        if (length < T(1e-5))
            x = GetPerpendicular(z);
        else
            x /= length;
        return FromColumns(x, Cross(z, x), z, origin);
    }

    static Matrix RotationX(T angle)
        requires(R == 3 && C == 4)
    {
        const T c = std::cos(angle), s = std::sin(angle);
        return FromColumns({T(1), T(0), T(0)}, {T(0), c, s}, {T(0), -s, c});
    }
    // Turns the opposite way to a right-handed rotation about Y: the X axis gets +sin in z.
    static Matrix RotationY(T angle)
        requires(R == 3 && C == 4)
    {
        const T c = std::cos(angle), s = std::sin(angle);
        return FromColumns({c, T(0), s}, {T(0), T(1), T(0)}, {-s, T(0), c});
    }
    static Matrix RotationZ(T angle)
        requires(R == 3 && C == 4)
    {
        const T c = std::cos(angle), s = std::sin(angle);
        return FromColumns({c, s, T(0)}, {-s, c, T(0)}, {T(0), T(0), T(1)});
    }

    static constexpr Matrix FromColumns(const Matrix<3, 1, T>& x, const Matrix<3, 1, T>& y, const Matrix<3, 1, T>& z,
                                        const Matrix<3, 1, T>& translation = Matrix<3, 1, T>(T(0)))
        requires(R == 3 && C == 4)
    {
        Matrix m;
        for (int i = 0; i < 3; ++i) {
            m[i] = x[i];
            m[3 + i] = y[i];
            m[6 + i] = z[i];
            m[9 + i] = translation[i];
        }
        return m;
    }

    constexpr Matrix& operator+=(const Matrix& other)
    {
        for (int i = 0; i < Size; ++i)
            (*this)[i] += other[i];
        return *this;
    }
    constexpr Matrix& operator-=(const Matrix& other)
    {
        for (int i = 0; i < Size; ++i)
            (*this)[i] -= other[i];
        return *this;
    }
    constexpr Matrix& operator*=(T s)
    {
        for (int i = 0; i < Size; ++i)
            (*this)[i] *= s;
        return *this;
    }
    // Divides (does not multiply by the reciprocal), so results match a component-wise division.
    constexpr Matrix& operator/=(T s)
    {
        for (int i = 0; i < Size; ++i)
            (*this)[i] /= s;
        return *this;
    }

    friend constexpr bool operator==(const Matrix& a, const Matrix& b)
    {
        for (int i = 0; i < Size; ++i)
            if (!(a[i] == b[i]))
                return false;
        return true;
    }
};

using Vector2 = Matrix<2, 1, float>;
using Vector3 = Matrix<3, 1, float>;
using Matrix33 = Matrix<3, 3, float>;
using Matrix34 = Matrix<3, 4, float>;
using Matrix44 = Matrix<4, 4, float>;
using Quaternion = Matrix<4, 1, float>;  // x, y, z, w

static_assert(std::is_trivially_copyable_v<Vector3> && sizeof(Vector3) == 3 * sizeof(float));
static_assert(std::is_trivially_copyable_v<Matrix34> && sizeof(Matrix34) == 12 * sizeof(float));
// Bindings and file writers read the elements straight from storage.
static_assert(std::is_standard_layout_v<Vector3> && std::is_standard_layout_v<Matrix34>);

// ---- element-wise arithmetic ----

template <int R, int C, class T>
constexpr Matrix<R, C, T> operator+(Matrix<R, C, T> a, const Matrix<R, C, T>& b)
{
    return a += b;
}
template <int R, int C, class T>
constexpr Matrix<R, C, T> operator-(Matrix<R, C, T> a, const Matrix<R, C, T>& b)
{
    return a -= b;
}
template <int R, int C, class T>
constexpr Matrix<R, C, T> operator-(Matrix<R, C, T> a)
{
    for (int i = 0; i < R * C; ++i)
        a[i] = -a[i];
    return a;
}
template <int R, int C, class T>
constexpr Matrix<R, C, T> operator*(Matrix<R, C, T> a, T s)
{
    return a *= s;
}
template <int R, int C, class T>
constexpr Matrix<R, C, T> operator*(T s, Matrix<R, C, T> a)
{
    for (int i = 0; i < R * C; ++i)
        a[i] = s * a[i];
    return a;
}
template <int R, int C, class T>
constexpr Matrix<R, C, T> operator/(Matrix<R, C, T> a, T s)
{
    return a /= s;
}

// Ordinary product: each element accumulated from 0 in k order.
template <int R, int K, int C, class T>
constexpr Matrix<R, C, T> operator*(const Matrix<R, K, T>& a, const Matrix<K, C, T>& b)
{
    Matrix<R, C, T> m;
    for (int j = 0; j < C; ++j)
        for (int i = 0; i < R; ++i) {
            T sum = T(0);
            for (int k = 0; k < K; ++k)
                sum = sum + a(i, k) * b(k, j);
            m(i, j) = sum;
        }
    return m;
}

// ---- vectors ----

template <int N, class T>
constexpr T Dot(const Matrix<N, 1, T>& a, const Matrix<N, 1, T>& b)
{
    T sum = T(0);
    for (int i = 0; i < N; ++i)
        sum = sum + a[i] * b[i];
    return sum;
}

template <class T>
constexpr Matrix<3, 1, T> Cross(const Matrix<3, 1, T>& u, const Matrix<3, 1, T>& v)
{
    return {u.y() * v.z() - u.z() * v.y(), u.z() * v.x() - u.x() * v.z(), u.x() * v.y() - u.y() * v.x()};
}

template <int N, class T>
Matrix<N, 1, T> Normalized(Matrix<N, 1, T> v)
{
    return v.Normalize();
}

template <int N, class T>
T Distance(const Matrix<N, 1, T>& a, const Matrix<N, 1, T>& b)
{
    return (a - b).Length();
}

inline bool IsInfinite(float f) { return std::isinf(f); }

// Unit vector perpendicular to v: (-v.y, v.x, 0), or (1, 0, 0) when v is nearly along z.
inline Vector3 GetPerpendicular(const Vector3& v)
{
    Vector3 p(-v.y(), v.x(), 0.0f);
    const float planar = std::fabs(v.x()) + std::fabs(v.y());
    if (static_cast<double>(planar) < 0.001)
        p = Vector3(1.0f, 0.0f, 0.0f);
    return p.Normalize();
}

// ---- transforms ----

// (X*v.x + Y*v.y) + Z*v.z: the 3x3 part only.
template <class T>
constexpr Matrix<3, 1, T> TransformVector(const Matrix<3, 4, T>& m, const Matrix<3, 1, T>& v)
{
    Matrix<3, 1, T> r;
    for (int i = 0; i < 3; ++i)
        r[i] = (m[i] * v.x() + m[3 + i] * v.y()) + m[6 + i] * v.z();
    return r;
}

// ((X*p.x + Y*p.y) + Z*p.z) + T
template <class T>
constexpr Matrix<3, 1, T> TransformPoint(const Matrix<3, 4, T>& m, const Matrix<3, 1, T>& p)
{
    Matrix<3, 1, T> r;
    for (int i = 0; i < 3; ++i)
        r[i] =
            ((m[i] * p.x() + m[3 + i] * p.y()) + m[6 + i] * p.z()) + m[9 + i];
    return r;
}

// A transform applied to a point.
template <class T>
constexpr Matrix<3, 1, T> operator*(const Matrix<3, 4, T>& m, const Matrix<3, 1, T>& p)
{
    return TransformPoint(m, p);
}

// The determinant from the same 2x2 minors as Inverse below.
inline float Determinant(const Matrix44& m);

// Zero matrix when the determinant is exactly 0.
inline Matrix44 Inverse(const Matrix44& m);

// Transposes when the axes are of unit length and pairwise orthogonal; otherwise the general inverse.
inline Matrix34 Inverse(const Matrix34& m);

// a after b. The direct arithmetic is chosen when b's X axis has unit length.
inline Matrix34 operator*(const Matrix34& a, const Matrix34& b);

// out[i] = length of axis i.
inline void GetScale(const Matrix34& m, float out[3]);

// Rotation (axes divided by their lengths) to x, y, z, w.
inline Quaternion ToQuaternion(const Matrix33& m);

// out[k] = the blend from previous to current at (k + 1) / n; the last element is exactly current.
inline void InterpolateTransforms(const Matrix34& previous, const Matrix34& current, std::vector<Matrix34>& out);

// 1: the segment crosses the plane at out; 0: it lies in the plane; 2: no crossing (out not written).
inline int IntersectSegmentWithPlane(const Vector3& p0, const Vector3& p1, const Vector3& planePoint,
                                     const Vector3& planeNormal, Vector3& out);

// Weights of corners 0, 1, 2 of a point uniformly distributed over a triangle, for r1, r2 in [0, 1).
inline Vector3 UniformBarycentricCoordinate(float r1, float r2);

}  // namespace Geometry
}  // namespace Tavrin

#include "geometry/native/matrix.inl"

// Vectors print as [x, y, z]; matrices as their columns, [[c0], [c1], ...]. A format spec applies to
// every element ("{:.3f}").
template <int R, int C, class T, class Char>
struct fmt::formatter<Tavrin::Geometry::Matrix<R, C, T>, Char> : fmt::formatter<T, Char> {
    template <class FormatContext>
    auto format(const Tavrin::Geometry::Matrix<R, C, T>& m, FormatContext& ctx) const -> decltype(ctx.out())
    {
        auto out = ctx.out();
        if constexpr (C > 1)
            *out++ = Char('[');
        for (int c = 0; c < C; ++c) {
            if (c > 0) {
                *out++ = Char(',');
                *out++ = Char(' ');
            }
            *out++ = Char('[');
            for (int r = 0; r < R; ++r) {
                if (r > 0) {
                    *out++ = Char(',');
                    *out++ = Char(' ');
                }
                ctx.advance_to(out);
                out = fmt::formatter<T, Char>::format(m(r, c), ctx);
            }
            *out++ = Char(']');
        }
        if constexpr (C > 1)
            *out++ = Char(']');
        return out;
    }
};

/*
 * Builds, composes and inverts affine transforms held as four rows. Composition goes through
 * operator*, which sends the rows of the left matrix through the right one; the rotate methods
 * multiply by a new axis matrix on the right or, in the Pre forms, on the left. The identity flag
 * is set when a matrix is built with exact identity rows, and edits such as SetRow and Translate
 * clear it without looking at the values. A clear flag therefore does not prove that the matrix
 * differs from the identity; IsIdentity compares the rows themselves.
 */
#include "platform/max/values/matrix3.h"

#include <cmath>

Matrix3::Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3)
    : m_{row0, row1, row2, row3}, flags_(0)
{
    if (IsIdentity())
        flags_ = MAT_IDENT;
}

Matrix3& Matrix3::IdentityMatrix()
{
    m_[0] = Point3(1.0f, 0.0f, 0.0f);
    m_[1] = Point3(0.0f, 1.0f, 0.0f);
    m_[2] = Point3(0.0f, 0.0f, 1.0f);
    m_[3] = Point3(0.0f, 0.0f, 0.0f);
    flags_ = MAT_IDENT;
    return *this;
}

Matrix3& Matrix3::Zero()
{
    for (Point3& row : m_)
        row = Point3(0.0f, 0.0f, 0.0f);
    flags_ = 0;
    return *this;
}

bool Matrix3::IsIdentity() const
{
    return m_[0] == Point3(1.0f, 0.0f, 0.0f) && m_[1] == Point3(0.0f, 1.0f, 0.0f) && m_[2] == Point3(0.0f, 0.0f, 1.0f) &&
           m_[3] == Point3(0.0f, 0.0f, 0.0f);
}

void Matrix3::SetRow(int row, const Point3& p)
{
    m_[row] = p;
    ClearIdentFlag();
}

void Matrix3::SetTrans(const Point3& p)
{
    m_[3] = p;
    ClearIdentFlag();
}

void Matrix3::SetTrans(int axis, float value)
{
    m_[3][axis] = value;
    ClearIdentFlag();
}

void Matrix3::NoTrans() { m_[3] = Point3(0.0f, 0.0f, 0.0f); }

void Matrix3::NoRot()
{
    // The translation is saved first because the assignment below replaces all four rows; the row
    // lengths serve as scale factors.
    const Point3 trans = m_[3];
    const Point3 scale(m_[0].Length(), m_[1].Length(), m_[2].Length());
    *this = ScaleMatrix(scale);
    SetTrans(trans);
}

void Matrix3::NoScale()
{
    for (int row = 0; row < 3; ++row)
        m_[row] = m_[row].Normalize();
    ClearIdentFlag();
}

void Matrix3::RotateX(float angle) { *this *= RotateXMatrix(angle); }
void Matrix3::RotateY(float angle) { *this *= RotateYMatrix(angle); }
void Matrix3::RotateZ(float angle) { *this *= RotateZMatrix(angle); }
void Matrix3::Translate(const Point3& p)
{
    // Adding to the last row moves the finished result, whereas PreTranslate sends p through the
    // matrix's axes first.
    m_[3] += p;
    ClearIdentFlag();
}
void Matrix3::Scale(const Point3& s, BOOL trans)
{
    // Multiplying rows component-wise scales the output axes. A translation of (10, 0, 0) with s.x
    // = 2 becomes (20, 0, 0) only when trans is set.
    for (int row = 0; row < (trans ? 4 : 3); ++row)
        m_[row] = m_[row] * s;
    ClearIdentFlag();
}
void Matrix3::SetFromToUp(const Point3& from, const Point3& to, const Point3& up)
{
    // up must not be parallel to from - to: the cross product would be zero and leave x and y as
    // zero rows.
    const Point3 z = (from - to).Normalize();
    const Point3 x = (up ^ z).Normalize();
    const Point3 y = (z ^ x).Normalize();
    *this = Matrix3(x, y, z, from);
}

void Matrix3::PreRotateX(float angle) { *this = RotateXMatrix(angle) * *this; }
void Matrix3::PreRotateY(float angle) { *this = RotateYMatrix(angle) * *this; }
void Matrix3::PreRotateZ(float angle) { *this = RotateZMatrix(angle) * *this; }
void Matrix3::PreTranslate(const Point3& p) { *this = TransMatrix(p) * *this; }

Matrix3& Matrix3::operator*=(const Matrix3& other)
{
    *this = *this * other;
    return *this;
}

Matrix3 operator*(const Matrix3& a, const Matrix3& b)
{
    Matrix3 result;
    // Axis rows pass through b as directions, without its translation; the last row passes through
    // as a point and picks it up.
    for (int row = 0; row < 3; ++row)
        result.m_[row] = b.VectorTransform(a.m_[row]);
    result.m_[3] = b.PointTransform(a.m_[3]);
    // The product carries the flag only when both factors do.
    result.flags_ = (a.flags_ & b.flags_ & MAT_IDENT);
    return result;
}

bool Matrix3::Equals(const Matrix3& other, float epsilon) const
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column)
            if (std::fabs(m_[row][column] - other.m_[row][column]) > epsilon)
                return false;
    return true;
}

bool operator==(const Matrix3& a, const Matrix3& b)
{
    for (int row = 0; row < 4; ++row)
        if (a.m_[row] != b.m_[row])
            return false;
    return true;
}

Point3 Matrix3::PointTransform(const Point3& p) const { return VectorTransform(p) + m_[3]; }

Point3 Matrix3::VectorTransform(const Point3& v) const { return m_[0] * v.x + m_[1] * v.y + m_[2] * v.z; }

float Matrix3::Determinant() const { return m_[0] % (m_[1] ^ m_[2]); }

void Matrix3::Invert() { *this = Inverse(*this); }

void Matrix3::Orthogonalize()
{
    // Row 0 keeps its direction, row 1 is turned within the plane of the two, and row 2
    // contributes only its length. Each length is read below before its row is overwritten.
    const Point3 x = m_[0].Normalize();
    const Point3 z = (x ^ m_[1]).Normalize();
    const Point3 y = z ^ x;
    m_[0] = x * m_[0].Length();
    m_[1] = y * m_[1].Length();
    m_[2] = z * m_[2].Length();
    ClearIdentFlag();
}

Point3 operator*(const Point3& p, const Matrix3& m) { return m.PointTransform(p); }
Point3 VectorTransform(const Matrix3& m, const Point3& v) { return m.VectorTransform(v); }
Point3 VectorTransform(const Point3& v, const Matrix3& m) { return m.VectorTransform(v); }

Matrix3 Inverse(const Matrix3& m)
{
    const Point3 a = m[0];
    const Point3 b = m[1];
    const Point3 c = m[2];
    const float det = m.Determinant();
    if (det == 0.0f)
        return Matrix3();
    // Rows of the inverse of the 3x3 part, from the cross products of its rows (as columns).
    const Point3 bc = (b ^ c) / det;
    const Point3 ca = (c ^ a) / det;
    const Point3 ab = (a ^ b) / det;
    Matrix3 result(Point3(bc.x, ca.x, ab.x), Point3(bc.y, ca.y, ab.y), Point3(bc.z, ca.z, ab.z), Point3(0.0f, 0.0f, 0.0f));
    // Undoing p * R + t means sending p - t through the inverse of R, hence the negated,
    // transformed translation: scale 2 with translation 4 inverts to scale 0.5 with translation
    // -2.
    result.SetTrans(-result.VectorTransform(m.GetTrans()));
    return result;
}

Matrix3 TransMatrix(const Point3& p)
{
    Matrix3 m;
    m.SetTrans(p);
    return m;
}

Matrix3 ScaleMatrix(const Point3& s)
{
    return Matrix3(Point3(s.x, 0.0f, 0.0f), Point3(0.0f, s.y, 0.0f), Point3(0.0f, 0.0f, s.z), Point3(0.0f, 0.0f, 0.0f));
}

Matrix3 RotateXMatrix(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, c, s), Point3(0.0f, -s, c), Point3(0.0f, 0.0f, 0.0f));
}

Matrix3 RotateYMatrix(float angle)
{
    // The sines sit opposite to the X and Z forms so that z turns towards x: a quarter turn takes
    // (1, 0, 0) to (0, 0, -1).
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Matrix3(Point3(c, 0.0f, -s), Point3(0.0f, 1.0f, 0.0f), Point3(s, 0.0f, c), Point3(0.0f, 0.0f, 0.0f));
}

Matrix3 RotateZMatrix(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Matrix3(Point3(c, s, 0.0f), Point3(-s, c, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3(0.0f, 0.0f, 0.0f));
}

void MatrixFromNormal(const Point3& normal, Matrix3& out)
{
    const Point3 z = normal.Normalize();
    // Any axis not parallel to the normal seeds x.
    const Point3 seed = std::fabs(z.x) < 0.9f ? Point3(1.0f, 0.0f, 0.0f) : Point3(0.0f, 1.0f, 0.0f);
    // A normal of (0, 0, 5) gives z = (0, 0, 1) and the x-axis seed, then y = (0, 1, 0) and x =
    // (1, 0, 0).
    const Point3 y = (z ^ seed).Normalize();
    // y and z are perpendicular unit vectors here, so x needs no normalising.
    const Point3 x = y ^ z;
    out = Matrix3(x, y, z, Point3(0.0f, 0.0f, 0.0f));
}

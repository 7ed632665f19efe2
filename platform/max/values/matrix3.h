#pragma once
// The host's affine 4x3 matrix in the row-vector convention: a point transforms as p * M, the first
// three rows are the images of the axes and the fourth is the translation; A * B applies A first.
// A flags word rides along (saved with the matrix: 12 floats and the flags, 52 bytes).

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point3.h"

class Quat;

constexpr DWORD MAT_IDENT = 0x1u;

class Matrix3 {
public:
    // The default matrix is the identity.
    Matrix3() { IdentityMatrix(); }
    Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3);

    Matrix3& IdentityMatrix();
    Matrix3& Zero();
    bool IsIdentity() const;

    Point3& operator[](int row) { return m_[row]; }
    const Point3& operator[](int row) const { return m_[row]; }
    Point3 GetRow(int row) const { return m_[row]; }
    void SetRow(int row, const Point3& p);
    Point3 GetColumn3(int column) const { return Point3(m_[0][column], m_[1][column], m_[2][column]); }

    Point3 GetTrans() const { return m_[3]; }
    void SetTrans(const Point3& p);
    void SetTrans(int axis, float value);
    void NoTrans();
    void NoRot();
    void NoScale();

    DWORD GetFlags() const { return flags_; }
    void SetFlags(DWORD flags) { flags_ = flags; }
    void ClearIdentFlag() { flags_ &= ~MAT_IDENT; }

    // Post-multiplications: rotate, translate or scale after what the matrix does already.
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    void Translate(const Point3& p);
    void Scale(const Point3& s, BOOL trans = FALSE);
    // Pre-multiplications: the same before what the matrix does.
    void PreRotateX(float angle);
    void PreRotateY(float angle);
    void PreRotateZ(float angle);
    void PreTranslate(const Point3& p);

    Matrix3& operator*=(const Matrix3& other);
    friend Matrix3 operator*(const Matrix3& a, const Matrix3& b);
    bool Equals(const Matrix3& other, float epsilon = 1e-6f) const;
    friend bool operator==(const Matrix3& a, const Matrix3& b);

    // A viewer's frame at from looking at to: Z points from to back to from, X is up x Z, Y is
    // Z x X (all of unit length) and the translation is from.
    void SetFromToUp(const Point3& from, const Point3& to, const Point3& up);

    Point3 PointTransform(const Point3& p) const;
    Point3 VectorTransform(const Point3& v) const;
    float Determinant() const;
    void Invert();
    void Orthogonalize();

private:
    Point3 m_[4];
    DWORD flags_ = MAT_IDENT;
};

Point3 operator*(const Point3& p, const Matrix3& m);
Point3 VectorTransform(const Matrix3& m, const Point3& v);
Point3 VectorTransform(const Point3& v, const Matrix3& m);
// The inverse of an affine matrix; a singular matrix answers the identity.
Matrix3 Inverse(const Matrix3& m);
Matrix3 TransMatrix(const Point3& p);
Matrix3 ScaleMatrix(const Point3& s);
Matrix3 RotateXMatrix(float angle);
Matrix3 RotateYMatrix(float angle);
Matrix3 RotateZMatrix(float angle);
// A matrix whose z axis is the given normal; x and y are perpendicular to it.
void MatrixFromNormal(const Point3& normal, Matrix3& out);

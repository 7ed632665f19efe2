#pragma once
// Unit quaternions for rotations, and scale values (a scale with its own rotation axis).

#include "platform/max/values/matrix3.h"
#include "platform/max/values/point3.h"

class Quat {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    Quat() = default;
    constexpr Quat(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    // The rotation of a matrix's 3x3 part (assumed orthonormal).
    explicit Quat(const Matrix3& m);
    // A rotation by angle radians about axis.
    static Quat FromAngleAxis(const Point3& axis, float angle);

    Quat& Identity()
    {
        *this = Quat();
        return *this;
    }
    bool IsIdentity() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 1.0f; }
    Quat Conjugate() const { return Quat(-x, -y, -z, w); }
    Quat Inverse() const;
    void Normalize();
    // The rotation as a row-vector matrix: p * m rotates p.
    void MakeMatrix(Matrix3& m) const;
    Point3 Rotate(const Point3& p) const;

    // a * b rotates by a first, then by b, as matrices multiply.
    friend Quat operator*(const Quat& a, const Quat& b);
    friend bool operator==(const Quat& a, const Quat& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
};

inline void QuatToMatrix(const Quat& q, Matrix3& m) { q.MakeMatrix(m); }

// The rotation s of the way from a to b along the shorter arc (s = 0 gives a, 1 gives b), normalised.
Quat Slerp(Quat a, Quat b, float s);

class ScaleValue {
public:
    Point3 s = Point3(1.0f, 1.0f, 1.0f);
    Quat q;

    ScaleValue() = default;
    explicit ScaleValue(const Point3& scale) : s(scale) {}
    ScaleValue(const Point3& scale, const Quat& axis) : s(scale), q(axis) {}
};

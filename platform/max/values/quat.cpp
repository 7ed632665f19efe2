/*
 * Converts rotations between quaternion, angle-axis and matrix form, and combines or blends them.
 * Rotate goes through MakeMatrix, whose formula holds for unit quaternions. The matrix constructor
 * and Slerp finish with Normalize to meet that condition, while operator* relies on its factors
 * being of unit length.
 */
#include "platform/max/values/quat.h"

#include <algorithm>
#include <cmath>

Quat::Quat(const Matrix3& m)
{
    // Column-vector rotation R is the transpose of the row-vector matrix.
    const float r00 = m[0][0], r11 = m[1][1], r22 = m[2][2];
    const float trace = r00 + r11 + r22;
    // Each branch divides by s, four times the component it takes directly, so the choice keeps
    // that component away from zero. The identity has trace 3, s = 4 and w = 1; a half turn about
    // x has trace -1, enters the next branch with s = 4 and gives x = 1, w = 0.
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        w = 0.25f * s;
        x = (m[1][2] - m[2][1]) / s;
        y = (m[2][0] - m[0][2]) / s;
        z = (m[0][1] - m[1][0]) / s;
    } else if (r00 > r11 && r00 > r22) {
        const float s = std::sqrt(1.0f + r00 - r11 - r22) * 2.0f;
        w = (m[1][2] - m[2][1]) / s;
        x = 0.25f * s;
        y = (m[1][0] + m[0][1]) / s;
        z = (m[2][0] + m[0][2]) / s;
    } else if (r11 > r22) {
        const float s = std::sqrt(1.0f + r11 - r00 - r22) * 2.0f;
        w = (m[2][0] - m[0][2]) / s;
        x = (m[1][0] + m[0][1]) / s;
        y = 0.25f * s;
        z = (m[2][1] + m[1][2]) / s;
    } else {
        const float s = std::sqrt(1.0f + r22 - r00 - r11) * 2.0f;
        w = (m[0][1] - m[1][0]) / s;
        x = (m[2][0] + m[0][2]) / s;
        y = (m[2][1] + m[1][2]) / s;
        z = 0.25f * s;
    }
    Normalize();
}

Quat Quat::FromAngleAxis(const Point3& axis, float angle)
{
    const Point3 unit = axis.Normalize();
    // Quaternions store the half angle: a quarter turn about z gives z = w = 0.7071.
    const float s = std::sin(angle * 0.5f);
    return Quat(unit.x * s, unit.y * s, unit.z * s, std::cos(angle * 0.5f));
}

Quat Quat::Inverse() const
{
    const float norm = x * x + y * y + z * z + w * w;
    if (norm == 0.0f)
        return Quat();
    // norm is the squared length, so this also inverts quaternions that are not of unit length.
    return Quat(-x / norm, -y / norm, -z / norm, w / norm);
}

void Quat::Normalize()
{
    const float length = std::sqrt(x * x + y * y + z * z + w * w);
    if (length == 0.0f) {
        Identity();
        return;
    }
    x /= length;
    y /= length;
    z /= length;
    w /= length;
}

void Quat::MakeMatrix(Matrix3& m) const
{
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z;
    const float wx = w * x, wy = w * y, wz = w * z;
    // For a quarter turn about z, zz and wz are both 0.5, so the first row is (0, 1, 0), as in
    // RotateZMatrix.
    m = Matrix3(Point3(1.0f - 2.0f * (yy + zz), 2.0f * (xy + wz), 2.0f * (xz - wy)),
                Point3(2.0f * (xy - wz), 1.0f - 2.0f * (xx + zz), 2.0f * (yz + wx)),
                Point3(2.0f * (xz + wy), 2.0f * (yz - wx), 1.0f - 2.0f * (xx + yy)), Point3(0.0f, 0.0f, 0.0f));
}

Point3 Quat::Rotate(const Point3& p) const
{
    Matrix3 m;
    MakeMatrix(m);
    return m.VectorTransform(p);
}

Quat operator*(const Quat& a, const Quat& b)
{
    // Hamilton product b * a: a is applied first.
    return Quat(b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y, b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
                b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w, b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z);
}

Quat Slerp(Quat a, Quat b, float s)
{
    float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (dot < 0.0f) {
        // A quaternion and its negative are the same rotation; negating b makes the blend follow
        // the shorter arc.
        b = Quat(-b.x, -b.y, -b.z, -b.w);
        dot = -dot;
    }
    float wa = 1.0f - s;
    float wb = s;
    // Close to 1 the sine approaches zero, so the linear weights above are kept and Normalize
    // restores the unit length.
    if (dot < 0.9995f) {
        const float angle = std::acos(std::min(dot, 1.0f));
        const float sine = std::sin(angle);
        wa = std::sin((1.0f - s) * angle) / sine;
        wb = std::sin(s * angle) / sine;
    }
    Quat q(a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb);
    q.Normalize();
    return q;
}

/*
 * A point whose fourth component takes part in the arithmetic, comparison and dot product on equal
 * terms with the other three.
 */
#pragma once
// Four-component float point.

#include "platform/max/values/point3.h"

class Point4 {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    Point4() = default;
    constexpr Point4(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    constexpr Point4(const Point3& p, float w) : x(p.x), y(p.y), z(p.z), w(w) {}

    // Indices 0 to 2 give x, y and z; any other index gives w.
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    // Drops w without dividing by it: (2, 4, 6, 2) gives (2, 4, 6).
    Point3 XYZ() const { return Point3(x, y, z); }

    friend Point4 operator+(const Point4& a, const Point4& b) { return Point4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
    friend Point4 operator-(const Point4& a, const Point4& b) { return Point4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
    friend Point4 operator*(const Point4& a, float f) { return Point4(a.x * f, a.y * f, a.z * f, a.w * f); }
    friend float operator%(const Point4& a, const Point4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    friend bool operator==(const Point4& a, const Point4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
};

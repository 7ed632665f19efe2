/*
 * Small value types with component-wise arithmetic: a float pair, an integer pair and an integer
 * triple. In each of them % is the dot product, and on the triple ^ is the cross product. Point2
 * alone can be measured and normalised, while the integer types stay in int throughout.
 */
#pragma once
// Two-component points: float and integer (screen positions).

#include <cmath>

class Point2 {
public:
    float x = 0.0f;
    float y = 0.0f;

    Point2() = default;
    constexpr Point2(float x, float y) : x(x), y(y) {}
    // Lets two double arguments narrow without a cast; one float with one double is ambiguous
    // between the two constructors.
    constexpr Point2(double x, double y) : x(static_cast<float>(x)), y(static_cast<float>(y)) {}

    // Index 0 is x; any other index gives y, with no range check.
    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }
    float LengthSquared() const { return x * x + y * y; }
    float Length() const { return std::sqrt(LengthSquared()); }
    Point2 Normalize() const
    {
        const float length = Length();
        // The test avoids dividing by zero: (3, 4) has length 5 and gives (0.6, 0.8), while (0, 0)
        // stays zero.
        return length == 0.0f ? Point2(0.0f, 0.0f) : Point2(x / length, y / length);
    }

    friend Point2 operator+(const Point2& a, const Point2& b) { return Point2(a.x + b.x, a.y + b.y); }
    friend Point2 operator-(const Point2& a, const Point2& b) { return Point2(a.x - b.x, a.y - b.y); }
    friend Point2 operator*(const Point2& a, float f) { return Point2(a.x * f, a.y * f); }
    friend Point2 operator*(float f, const Point2& a) { return a * f; }
    friend Point2 operator/(const Point2& a, float f) { return Point2(a.x / f, a.y / f); }
    Point2 operator-() const { return Point2(-x, -y); }
    // Dot product.
    friend float operator%(const Point2& a, const Point2& b) { return a.x * b.x + a.y * b.y; }
    friend bool operator==(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const Point2& a, const Point2& b) { return !(a == b); }
};

class IPoint2 {
public:
    int x = 0;
    int y = 0;

    IPoint2() = default;
    constexpr IPoint2(int x, int y) : x(x), y(y) {}

    friend IPoint2 operator+(const IPoint2& a, const IPoint2& b) { return IPoint2(a.x + b.x, a.y + b.y); }
    friend IPoint2 operator-(const IPoint2& a, const IPoint2& b) { return IPoint2(a.x - b.x, a.y - b.y); }
    // The products and their sum are computed in int and must fit in it.
    friend int operator%(const IPoint2& a, const IPoint2& b) { return a.x * b.x + a.y * b.y; }
    friend bool operator==(const IPoint2& a, const IPoint2& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const IPoint2& a, const IPoint2& b) { return !(a == b); }
};

class IPoint3 {
public:
    int x = 0;
    int y = 0;
    int z = 0;

    IPoint3() = default;
    constexpr IPoint3(int x, int y, int z) : x(x), y(y), z(z) {}

    friend IPoint3 operator+(const IPoint3& a, const IPoint3& b) { return IPoint3(a.x + b.x, a.y + b.y, a.z + b.z); }
    friend IPoint3 operator-(const IPoint3& a, const IPoint3& b) { return IPoint3(a.x - b.x, a.y - b.y, a.z - b.z); }
    friend int operator%(const IPoint3& a, const IPoint3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    friend IPoint3 operator^(const IPoint3& a, const IPoint3& b)
    {
        // Operand order matters: (1, 0, 0) ^ (0, 1, 0) is (0, 0, 1), and swapping the two negates
        // it.
        return IPoint3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
    friend bool operator==(const IPoint3& a, const IPoint3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

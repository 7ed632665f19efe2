/*
 * The basic vector type that the box, colour and matrix code computes with. The sum, difference
 * and scalar operators copy their point operand and finish through the compound ones, so a change
 * to += or *= also changes + and scaling. Normalize returns a new vector and Unify stores it in
 * place; the free functions at the end forward to the members and operators.
 */
#pragma once
// The host's 3-float point, with the host's operator meanings: ^ is the cross product, % the dot product.

#include <cmath>


// Overloading does not alter precedence: ^ binds more loosely than +, - and ==, so a cross product
// inside a larger expression needs parentheses.
class Point3 {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Point3() = default;
    constexpr Point3(float x, float y, float z) : x(x), y(y), z(z) {}
    constexpr Point3(double x, double y, double z)
        : x(static_cast<float>(x)), y(static_cast<float>(y)), z(static_cast<float>(z))
    {
    }
    // Without this overload, integer arguments would convert equally well to float and double, and
    // the call would be ambiguous.
    constexpr Point3(int x, int y, int z) : x(static_cast<float>(x)), y(static_cast<float>(y)), z(static_cast<float>(z)) {}

    static constexpr Point3 Origin() { return Point3(0.0f, 0.0f, 0.0f); }

    // Index 0 is x, 1 is y, and any other value falls through to z.
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    Point3& Set(float nx, float ny, float nz)
    {
        x = nx;
        y = ny;
        z = nz;
        return *this;
    }

    float LengthSquared() const { return x * x + y * y + z * z; }
    // The sum of squares is formed in float; only the square root runs in double.
    float Length() const { return static_cast<float>(std::sqrt(static_cast<double>(LengthSquared()))); }
    // Unit vector; the zero vector stays zero.
    Point3 Normalize() const
    {
        const float length = Length();
        return length == 0.0f ? Point3(0.0f, 0.0f, 0.0f) : Point3(x / length, y / length, z / length);
    }
    Point3 FNormalize() const { return Normalize(); }
    Point3& Unify()
    {
        *this = Normalize();
        return *this;
    }

    Point3 operator-() const { return Point3(-x, -y, -z); }
    Point3& operator+=(const Point3& p)
    {
        x += p.x;
        y += p.y;
        z += p.z;
        return *this;
    }
    Point3& operator-=(const Point3& p)
    {
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    Point3& operator*=(float f)
    {
        // f is a copy, so p *= p.x still multiplies y and z by the old x.
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    Point3& operator/=(float f)
    {
        // f is not tested for zero here; Normalize checks its length before it divides.
        x /= f;
        y /= f;
        z /= f;
        return *this;
    }

    friend Point3 operator+(Point3 a, const Point3& b) { return a += b; }
    friend Point3 operator-(Point3 a, const Point3& b) { return a -= b; }
    friend Point3 operator*(Point3 a, float f) { return a *= f; }
    friend Point3 operator*(float f, Point3 a) { return a *= f; }
    friend Point3 operator/(Point3 a, float f) { return a /= f; }
    // Component-wise product.
    friend Point3 operator*(const Point3& a, const Point3& b) { return Point3(a.x * b.x, a.y * b.y, a.z * b.z); }
    // Cross product.
    friend Point3 operator^(const Point3& a, const Point3& b)
    {
        // The result is perpendicular to both operands, and swapping them flips its sign: x ^ y is
        // z, y ^ x is -z.
        return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
    // Dot product.
    friend float operator%(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    friend bool operator==(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    friend bool operator!=(const Point3& a, const Point3& b) { return !(a == b); }
};

inline float Length(const Point3& p) { return p.Length(); }
inline float LengthSquared(const Point3& p) { return p.LengthSquared(); }
inline Point3 Normalize(const Point3& p) { return p.Normalize(); }
inline Point3 CrossProd(const Point3& a, const Point3& b) { return a ^ b; }
inline float DotProd(const Point3& a, const Point3& b) { return a % b; }

using UVVert = Point3;
using VertColor = Point3;

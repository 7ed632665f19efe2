/*
 * Float colour values whose arithmetic works component by component without clamping, so sums and
 * products may leave the nominal range until ClampMinMax is called; toRGB clamps only its result.
 * Color converts implicitly to Point3, while the way back must be written out. AColor accepts a
 * Color, with alpha 1 unless told otherwise, and loses alpha when converted back.
 */
#pragma once
// Colours: RGB and RGB with alpha, components nominally in [0, 1].

#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point3.h"

class Color {
public:
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;

    Color() = default;
    constexpr Color(float r, float g, float b) : r(r), g(g), b(b) {}
    explicit constexpr Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}

    // Any index other than 0 or 1 reaches b; there is no range check.
    float& operator[](int i) { return i == 0 ? r : (i == 1 ? g : b); }
    float operator[](int i) const { return i == 0 ? r : (i == 1 ? g : b); }
    operator Point3() const { return Point3(r, g, b); }
    // 0x00BBGGRR, each component clamped to [0, 1] and rounded.
    DWORD toRGB() const;
    void ClampMinMax();

    friend Color operator+(const Color& a, const Color& c) { return Color(a.r + c.r, a.g + c.g, a.b + c.b); }
    friend Color operator-(const Color& a, const Color& c) { return Color(a.r - c.r, a.g - c.g, a.b - c.b); }
    friend Color operator*(const Color& a, float f) { return Color(a.r * f, a.g * f, a.b * f); }
    friend Color operator*(const Color& a, const Color& c) { return Color(a.r * c.r, a.g * c.g, a.b * c.b); }
    friend bool operator==(const Color& a, const Color& c) { return a.r == c.r && a.g == c.g && a.b == c.b; }
    friend bool operator!=(const Color& a, const Color& c) { return !(a == c); }
};

class AColor {
public:
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    // A default AColor has alpha 0, whereas the constructors below fill in 1 when alpha is
    // omitted.
    float a = 0.0f;

    AColor() = default;
    constexpr AColor(float r, float g, float b, float a = 1.0f) : r(r), g(g), b(b), a(a) {}
    constexpr AColor(const Color& c, float a = 1.0f) : r(c.r), g(c.g), b(c.b), a(a) {}

    operator Color() const { return Color(r, g, b); }
    friend AColor operator+(const AColor& x, const AColor& y) { return AColor(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a); }
    // Alpha is scaled too: (1, 1, 1, 1) * 0.5 has alpha 0.5.
    friend AColor operator*(const AColor& x, float f) { return AColor(x.r * f, x.g * f, x.b * f, x.a * f); }
    friend bool operator==(const AColor& x, const AColor& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
};

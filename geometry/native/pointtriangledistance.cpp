/*
 * Finds the nearest point of a triangle by minimising a quadratic in the edge parameters s and t.
 * The signs of s and t, and of s + t against the determinant, tell which region holds the
 * unconstrained minimum; it is then kept or moved to an edge or corner. Triangles with too small a
 * determinant go to a fallback that takes the nearest of three segments and reports s and t in the
 * same terms. The side-of-line test at the end is independent of this.
 */
#include "geometry/native/pointtriangledistance.h"

namespace Tavrin {
namespace Geometry {

namespace {

// Below this fraction of a c the determinant a c - b^2 is rounding noise: the corners are collinear
// as far as single precision can tell, and the region method would divide by noise.
constexpr float kThinTriangle = 1.0f / 1048576.0f;

// Squared distance to the segment a + u (b - a), u in [0, 1].
float SquaredDistanceToSegment(const Vector3& point, const Vector3& a, const Vector3& b, float& u)
{
    const Vector3 e = b - a;
    const Vector3 d = a - point;
    const float length2 = Dot(e, e);
    u = 0.0f;
    // When a and b coincide, u stays 0 and the distance to a is returned without a division.
    // Otherwise the projection is clamped: with a at x = 0, b at x = 2 and the point at x = 3, u =
    // 1.5 becomes 1 and the result is 1.
    if (length2 > 0.0f) {
        u = -Dot(e, d) / length2;
        u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    }
    const Vector3 q = d + e * u;
    return Dot(q, q);
}

float SquaredDistanceToThinTriangle(const Vector3& point, const Vector3& v0, const Vector3& v1, const Vector3& v2,
                                    float& s, float& t)
{
    float u = 0.0f;
    float best = SquaredDistanceToSegment(point, v0, v1, u);
    s = u;
    t = 0.0f;
    const float d02 = SquaredDistanceToSegment(point, v0, v2, u);
    if (d02 < best) {
        best = d02;
        s = 0.0f;
        t = u;
    }
    const float d12 = SquaredDistanceToSegment(point, v1, v2, u);
    if (d12 < best) {
        best = d12;
        // v1 + u (v2 - v1) rewritten from v0 is v0 + (1 - u)(v1 - v0) + u (v2 - v0), so u = 0.25
        // on this edge gives s = 0.75 and t = 0.25.
        s = 1.0f - u;
        t = u;
    }
    return best;
}

}  // namespace

float GetSquaredDistanceToTriangle(const Vector3& point, const Vector3& v0, const Vector3& v1, const Vector3& v2,
                                   float& sOut, float& tOut)
{
    const Vector3 D = v0 - point;
    const Vector3 E0 = v1 - v0;
    const Vector3 E1 = v2 - v0;
    const float a = Dot(E0, E0);
    const float b = Dot(E0, E1);
    const float c = Dot(E1, E1);
    const float d = Dot(E0, D);
    const float e = Dot(E1, D);
    const float f = Dot(D, D);
    const float ac = a * c;
    float det = ac - b * b;
    det = det < 0.0f ? -det : det;
    // Written as a negated test so that a NaN determinant also takes the fallback. Coincident
    // corners end here too, since both sides are then zero.
    if (!(det > kThinTriangle * ac)) {
        const float distance = SquaredDistanceToThinTriangle(point, v0, v1, v2, sOut, tOut);
        return distance < 0.0f ? 0.0f : distance;
    }
    // Both are still multiplied by det, which lets the region tests below run without dividing.
    // Only the interior case needs the division.
    float s = b * e - c * d;
    float t = b * d - a * e;
    float distance;

    const auto q = [&](float ss, float tt) {
        return ss * (a * ss + b * tt + 2.0f * d) + tt * (b * ss + c * tt + 2.0f * e) + f;
    };

    if (s + t <= det) {
        if (s < 0.0f) {
            // Beyond both edges that meet at v0. A negative d means the distance shrinks on
            // leaving v0 towards v1, so the edge t = 0 is searched; otherwise the edge s = 0 is.
            if (t < 0.0f && d < 0.0f) {
                t = 0.0f;
                if (-d >= a) {
                    s = 1.0f;
                    distance = a + 2.0f * d + f;
                } else {
                    s = -d / a;
                    // With s = -d / a, the terms a s^2 + 2 d s reduce to d s, so the full
                    // quadratic is not needed.
                    distance = d * s + f;
                }
            } else {
                s = 0.0f;
                if (e >= 0.0f) {
                    t = 0.0f;
                    distance = f;
                } else if (-e >= c) {
                    t = 1.0f;
                    distance = c + 2.0f * e + f;
                } else {
                    t = -e / c;
                    distance = e * t + f;
                }
            }
        } else if (t < 0.0f) {
            t = 0.0f;
            if (d >= 0.0f) {
                s = 0.0f;
                distance = f;
            } else if (-d >= a) {
                s = 1.0f;
                distance = a + 2.0f * d + f;
            } else {
                s = -d / a;
                distance = d * s + f;
            }
        } else {
            const float invDet = 1.0f / det;
            s *= invDet;
            t *= invDet;
            distance = q(s, t);
        }
    } else if (s < 0.0f) {
        const float g0 = b + d;
        const float g1 = c + e;
        // Compares slopes at v2: g1 > g0 means the distance falls on moving towards v1, so the
        // minimum is on the edge v1 v2. Otherwise it is on the edge s = 0.
        if (g1 > g0) {
            const float n = g1 - g0;
            const float m = a - 2.0f * b + c;
            if (n >= m) {
                s = 1.0f;
                t = 0.0f;
                distance = a + 2.0f * d + f;
            } else {
                s = n / m;
                t = 1.0f - s;
                distance = q(s, t);
            }
        } else {
            s = 0.0f;
            if (g1 <= 0.0f) {
                t = 1.0f;
                distance = c + 2.0f * e + f;
            } else if (e >= 0.0f) {
                t = 0.0f;
                distance = f;
            } else {
                t = -e / c;
                distance = e * t + f;
            }
        }
    } else if (t >= 0.0f) {
        // On the edge v1 v2, t = 1 - s and the minimum is at s = n / m, where m is the squared
        // length of that edge. n <= 0 stops at v2 and n >= m at v1.
        const float n = c + e - b - d;
        if (n <= 0.0f) {
            s = 0.0f;
            t = 1.0f;
            distance = c + 2.0f * e + f;
        } else {
            const float m = a - 2.0f * b + c;
            if (n >= m) {
                s = 1.0f;
                t = 0.0f;
                distance = a + 2.0f * d + f;
            } else {
                s = n / m;
                t = 1.0f - s;
                distance = q(s, t);
            }
        }
    } else {
        const float g0 = b + e;
        const float g1 = a + d;
        // The mirror of the s < 0 case, with v1 as the corner and the edge t = 0 as the
        // alternative.
        if (g1 > g0) {
            const float n = g1 - g0;
            const float m = a - 2.0f * b + c;
            if (n >= m) {
                t = 1.0f;
                s = 0.0f;
                distance = c + 2.0f * e + f;
            } else {
                t = n / m;
                s = 1.0f - t;
                distance = q(s, t);
            }
        } else {
            t = 0.0f;
            if (g1 <= 0.0f) {
                s = 1.0f;
                distance = a + 2.0f * d + f;
            } else if (d >= 0.0f) {
                s = 0.0f;
                distance = f;
            } else {
                s = -d / a;
                distance = d * s + f;
            }
        }
    }

    // Rounding in the expanded quadratic can give a tiny negative value for a point on the
    // triangle.
    if (distance < 0.0f)
        distance = 0.0f;
    sOut = s;
    tOut = t;
    return distance;
}

float GetSquaredDistanceToTriangle(const Vector3& point, const Vector3& v0, const Vector3& v1, const Vector3& v2)
{
    float s, t;
    return GetSquaredDistanceToTriangle(point, v0, v1, v2, s, t);
}

bool SameSide(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c)
{
    const Vector3 e = c - b;
    return Dot(Cross(e, a - b), Cross(e, p - b)) >= 0.0f;
}

}  // namespace Geometry
}  // namespace Tavrin

/*
 * Tracks an axis-aligned extent as two corners that Init turns inside out and the += operators
 * widen, with IsEmpty keeping an inverted box out of merges, transforms and containment tests.
 */
#pragma once
// The host's axis-aligned box: empty after Init (pmin above pmax), grown point by point.

#include <algorithm>
#include <limits>

#include "platform/max/values/matrix3.h"
#include "platform/max/values/point3.h"

class Box3 {
public:
    Point3 pmin;
    Point3 pmax;

    Box3() { Init(); }
    Box3(const Point3& minimum, const Point3& maximum) : pmin(minimum), pmax(maximum) {}

    void Init()
    {
        // Starting at the far extremes lets the first added point replace both corners with no
        // special case.
        const float big = std::numeric_limits<float>::max();
        pmin = Point3(big, big, big);
        pmax = Point3(-big, -big, -big);
    }
    bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }

    const Point3& Min() const { return pmin; }
    const Point3& Max() const { return pmax; }
    Point3 Center() const { return (pmin + pmax) / 2.0f; }
    Point3 Width() const { return pmax - pmin; }

    Box3& operator+=(const Point3& p)
    {
        pmin = Point3(std::min(pmin.x, p.x), std::min(pmin.y, p.y), std::min(pmin.z, p.z));
        pmax = Point3(std::max(pmax.x, p.x), std::max(pmax.y, p.y), std::max(pmax.z, p.z));
        return *this;
    }
    Box3& operator+=(const Box3& b)
    {
        // Without this test the inverted corners of an empty box would be added as points and
        // stretch this box to the float limits.
        if (b.IsEmpty())
            return *this;
        *this += b.pmin;
        *this += b.pmax;
        return *this;
    }
    // The box around the eight transformed corners; an empty box stays empty.
    Box3 operator*(const Matrix3& m) const
    {
        Box3 result;
        if (IsEmpty())
            return result;
        // Bits 0, 1 and 2 of corner pick max over min for x, y and z: corner 5 is max x, min y,
        // max z.
        for (int corner = 0; corner < 8; ++corner)
            result += Point3(corner & 1 ? pmax.x : pmin.x, corner & 2 ? pmax.y : pmin.y, corner & 4 ? pmax.z : pmin.z) * m;
        return result;
    }
    bool Contains(const Point3& p) const
    {
        return !IsEmpty() && p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y && p.z >= pmin.z &&
               p.z <= pmax.z;
    }
};

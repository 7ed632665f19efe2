#pragma once
// Pick regions in window pixels (y down) and the tests that decide whether a projected primitive
// meets one. A point region hits what passes within epsilon pixels of its point; box, circle and
// fence regions hit what reaches inside them when crossing, and only what lies wholly inside
// otherwise.

#include <vector>

#include "platform/max/values/point2.h"
#include "platform/max/values/point3.h"

constexpr int POINT_RGN = 0x0001;
constexpr int RECT_RGN = 0x0002;
constexpr int CIRCLE_RGN = 0x0004;
constexpr int FENCE_RGN = 0x0008;

constexpr int HIT_SELONLY = 0x1;
constexpr int HIT_UNSELONLY = 0x4;
constexpr int HIT_ABORTONHIT = 0x8;
constexpr int SUBHIT_SELONLY = HIT_SELONLY;
constexpr int SUBHIT_UNSELONLY = HIT_UNSELONLY;
constexpr int SUBHIT_ABORTONHIT = HIT_ABORTONHIT;
constexpr int USE_DAMAGE_RECT = 0x10000;
// What a sub-object hit test looks at.
constexpr int SUBHIT_VERTS = 0x1000000;
constexpr int SUBHIT_FACES = 0x2000000;
constexpr int SUBHIT_EDGES = 0x4000000;
constexpr int SUBHIT_TYPEMASK = SUBHIT_VERTS | SUBHIT_FACES | SUBHIT_EDGES;

struct HitRegionRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct HitRegionCircle {
    int x = 0;
    int y = 0;
    int r = 0;
};

class HitRegion {
public:
    int type = POINT_RGN;
    int crossing = 1;
    int epsilon = 0;
    IPoint2 pt;                  // POINT_RGN
    HitRegionRect rect;          // RECT_RGN, normalised so that left <= right and top <= bottom
    HitRegionCircle circle;      // CIRCLE_RGN
    std::vector<IPoint2> fence;  // FENCE_RGN, a closed polygon
};

// Point: p[0]. Box: corners p[0] and p[1]. Circle: centre p[0] and a point on the circle p[1].
// Fence: count points of p.
void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsilon, const IPoint2* p, int count = 0);

namespace ViewportPicking {

// A point projected to the window: x, y in pixels, z its depth in [0, 1] from near to far.
using ScreenPoint = Point3;

bool PointInside(const HitRegion& region, const Point2& p);
// Whether the segment a-b reaches the region (its crossing reading); at is where along it, in [0, 1].
bool SegmentMeets(const HitRegion& region, const Point2& a, const Point2& b, float* at = nullptr);
// Whether the filled triangle reaches the region.
bool TriangleMeets(const HitRegion& region, const Point2& a, const Point2& b, const Point2& c);

// Decides whether one primitive hits, from its visible pieces in window coordinates (z is depth in
// [0, 1]). Crossing regions (and point regions always) are hit by any piece that reaches them; a
// window region only by a primitive whose pieces all lie inside and of which nothing was clipped.
class HitAccumulator {
public:
    explicit HitAccumulator(const HitRegion& region);
    void Segment(const ScreenPoint& a, const ScreenPoint& b);
    void Point(const ScreenPoint& p);
    void Triangle(const ScreenPoint& a, const ScreenPoint& b, const ScreenPoint& c);
    // Part of the primitive lies outside the view volume.
    void Clipped() { clipped_ = true; }
    bool Hit() const;
    // The nearest depth of the hit.
    float Depth() const { return window_ ? allDepth_ : hitDepth_; }

private:
    void Inside(const ScreenPoint& p);

    const HitRegion& region_;
    bool window_;
    // The region's bounds, grown by its reach, for a quick rejection of far pieces.
    float minX_, minY_, maxX_, maxY_;
    bool any_ = false;
    bool allInside_ = true;
    bool clipped_ = false;
    bool hit_ = false;
    float hitDepth_ = 1.0f;
    float allDepth_ = 1.0f;
};

}  // namespace ViewportPicking

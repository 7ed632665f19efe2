/*
 * Builds pick regions from window points and tests points, segments and triangles against them.
 * MakeHitRegion fills the one shape that matches the type, and the geometry tests switch on that
 * type. HitAccumulator gathers the pieces of one primitive and keeps two separate tallies: window
 * mode tracks whether everything lay inside, the other mode whether anything reached the region.
 * Which tally counts is fixed at construction, so pieces are fed in first and Hit() and Depth()
 * are read afterwards. A new primitive needs a new accumulator, since nothing here resets the
 * tallies.
 */
#include "platform/max/viewport/hitregion.h"

#include <algorithm>
#include <cmath>

// Starts from a default region, so no shape from an earlier use survives. A null p leaves the
// geometry at its defaults. Box and circle read p[1] without looking at count, so the caller must
// supply two points for them.
void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsilon, const IPoint2* p, int count)
{
    hr = HitRegion();
    hr.type = type;
    hr.crossing = crossing;
    hr.epsilon = epsilon;
    if (p == nullptr)
        return;
    switch (type) {
    case POINT_RGN:
        hr.pt = p[0];
        break;
    case RECT_RGN:
        // The corners may come in any order: (30, 5) and (10, 20) give left 10, top 5, right 30,
        // bottom 20. PointInside relies on this ordering.
        hr.rect = {std::min(p[0].x, p[1].x), std::min(p[0].y, p[1].y), std::max(p[0].x, p[1].x),
                   std::max(p[0].y, p[1].y)};
        break;
    case CIRCLE_RGN: {
        const double dx = p[1].x - p[0].x;
        const double dy = p[1].y - p[0].y;
        // The radius is rounded to whole pixels: centre (0, 0) with p[1] at (3, 4) gives 5.
        hr.circle = {p[0].x, p[0].y, static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy)))};
        break;
    }
    case FENCE_RGN:
        hr.fence.assign(p, p + std::max(count, 0));
        break;
    default:
        break;
    }
}

namespace ViewportPicking {
namespace {

// Twice the signed area of triangle o-a-b. The sign tells on which side of the line o-a the point
// b lies, and zero means the three are collinear. Widening to double comes before the subtraction
// to limit rounding.
double Cross(const Point2& o, const Point2& a, const Point2& b)
{
    return (static_cast<double>(a.x) - o.x) * (static_cast<double>(b.y) - o.y) -
           (static_cast<double>(a.y) - o.y) * (static_cast<double>(b.x) - o.x);
}

// Squared distance from c to the segment a-b, and the parameter of the nearest point.
double SegmentDistanceSquared(const Point2& a, const Point2& b, const Point2& c, float& at)
{
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = 0.0;
    // A segment of zero length keeps t at 0, which avoids dividing by zero and measures the
    // distance to a.
    if (length2 > 0.0)
        t = std::clamp(((static_cast<double>(c.x) - a.x) * dx + (static_cast<double>(c.y) - a.y) * dy) / length2, 0.0, 1.0);
    at = static_cast<float>(t);
    const double ex = a.x + t * dx - c.x;
    const double ey = a.y + t * dy - c.y;
    return ex * ex + ey * ey;
}

// Each pair of cross products tells whether the ends of one segment lie on opposite sides of the
// other's line. A proper crossing needs both pairs to differ in sign. The position at is measured
// along a-b, not along c-d.
bool SegmentsIntersect(const Point2& a, const Point2& b, const Point2& c, const Point2& d, float& at)
{
    const double d1 = Cross(c, d, a);
    const double d2 = Cross(c, d, b);
    const double d3 = Cross(a, b, c);
    const double d4 = Cross(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
        // For a (0, 0), b (10, 0), c (4, -5), d (4, 5), d1 is 40 and d2 is -60, so at is 40 / 100
        // = 0.4.
        at = static_cast<float>(d1 / (d1 - d2));
        return true;
    }
    // Touching and collinear cases: an end point on the other segment.
    auto onSegment = [](const Point2& p, const Point2& q, const Point2& r) {
        // Only a bounding box test, so it is valid only after a zero cross product has shown r to
        // be on the line p-q.
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
               r.y <= std::max(p.y, q.y);
    };
    if (d1 == 0 && onSegment(c, d, a)) {
        at = 0.0f;
        return true;
    }
    if (d2 == 0 && onSegment(c, d, b)) {
        at = 1.0f;
        return true;
    }
    if (d3 == 0 && onSegment(a, b, c)) {
        SegmentDistanceSquared(a, b, c, at);
        return true;
    }
    if (d4 == 0 && onSegment(a, b, d)) {
        SegmentDistanceSquared(a, b, d, at);
        return true;
    }
    return false;
}

// Casts a ray towards larger x and flips the answer at each edge it crosses, so overlapping parts
// of a self-crossing fence follow the even-odd rule. The index j trails i and starts at the last
// point, which closes the polygon.
bool InPolygon(const std::vector<IPoint2>& polygon, const Point2& p)
{
    bool inside = false;
    const size_t n = polygon.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = polygon[i].x, yi = polygon[i].y, xj = polygon[j].x, yj = polygon[j].y;
        // Comparing with > on both ends counts a vertex shared by two edges consistently. It also
        // skips horizontal edges, so yj - yi is not zero in the division.
        if ((yi > p.y) != (yj > p.y) && p.x < (xj - xi) * (p.y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

// Accepts either winding, since only a mix of signs puts p outside. A point on an edge gives a
// zero and counts as inside.
bool InTriangle(const Point2& a, const Point2& b, const Point2& c, const Point2& p)
{
    const double d1 = Cross(a, b, p);
    const double d2 = Cross(b, c, p);
    const double d3 = Cross(c, a, p);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

Point2 Flat(const ScreenPoint& p) { return Point2(p.x, p.y); }

Point2 RegionCentre(const HitRegion& region)
{
    if (region.type == CIRCLE_RGN)
        return Point2(static_cast<float>(region.circle.x), static_cast<float>(region.circle.y));
    return Point2(static_cast<float>(region.pt.x), static_cast<float>(region.pt.y));
}

// Corners run in order round the outline, so each one and its successor, wrapping at the end, form
// an edge. Point and circle regions give an empty list.
std::vector<Point2> RegionCorners(const HitRegion& region)
{
    std::vector<Point2> corners;
    if (region.type == RECT_RGN) {
        const HitRegionRect& r = region.rect;
        corners = {Point2(float(r.left), float(r.top)), Point2(float(r.right), float(r.top)),
                   Point2(float(r.right), float(r.bottom)), Point2(float(r.left), float(r.bottom))};
    } else if (region.type == FENCE_RGN) {
        for (const IPoint2& p : region.fence)
            corners.emplace_back(float(p.x), float(p.y));
    }
    return corners;
}

}  // namespace

// Borders count as inside for point, box and circle. Squared distances avoid a root: with epsilon
// 3, an offset of (2, 2) gives 8 <= 9 and passes, while (3, 1) gives 10 and fails. A fence of
// fewer than three points contains nothing.
bool PointInside(const HitRegion& region, const Point2& p)
{
    switch (region.type) {
    case POINT_RGN: {
        const double dx = static_cast<double>(p.x) - region.pt.x;
        const double dy = static_cast<double>(p.y) - region.pt.y;
        return dx * dx + dy * dy <= static_cast<double>(region.epsilon) * region.epsilon;
    }
    case RECT_RGN:
        return region.rect.left <= p.x && p.x <= region.rect.right && region.rect.top <= p.y && p.y <= region.rect.bottom;
    case CIRCLE_RGN: {
        const double dx = static_cast<double>(p.x) - region.circle.x;
        const double dy = static_cast<double>(p.y) - region.circle.y;
        return dx * dx + dy * dy <= static_cast<double>(region.circle.r) * region.circle.r;
    }
    case FENCE_RGN:
        return region.fence.size() >= 3 && InPolygon(region.fence, p);
    default:
        return false;
    }
}

bool SegmentMeets(const HitRegion& region, const Point2& a, const Point2& b, float* at)
{
    float t = 0.0f;
    bool meets = false;
    switch (region.type) {
    case POINT_RGN:
    case CIRCLE_RGN: {
        const double radius = region.type == POINT_RGN ? region.epsilon : region.circle.r;
        meets = SegmentDistanceSquared(a, b, RegionCentre(region), t) <= radius * radius;
        break;
    }
    case RECT_RGN:
    case FENCE_RGN: {
        // An end inside the region settles the answer without edge tests, with t at 0 for a or 1
        // for b. Only a segment with both ends outside needs the outline.
        if (PointInside(region, a)) {
            t = 0.0f;
            meets = true;
            break;
        }
        if (PointInside(region, b)) {
            t = 1.0f;
            meets = true;
            break;
        }
        const std::vector<Point2> corners = RegionCorners(region);
        for (size_t i = 0; i < corners.size() && !meets; ++i)
            meets = SegmentsIntersect(a, b, corners[i], corners[(i + 1) % corners.size()], t);
        break;
    }
    default:
        break;
    }
    if (meets && at != nullptr)
        *at = t;
    return meets;
}

bool TriangleMeets(const HitRegion& region, const Point2& a, const Point2& b, const Point2& c)
{
    // Once no edge of the triangle meets the region, the region lies either wholly outside or
    // wholly inside it. Testing a single point of the region then tells the two apart.
    if (SegmentMeets(region, a, b) || SegmentMeets(region, b, c) || SegmentMeets(region, c, a))
        return true;
    if (region.type == POINT_RGN || region.type == CIRCLE_RGN)
        return InTriangle(a, b, c, RegionCentre(region));
    // A region wholly inside the triangle.
    const std::vector<Point2> corners = RegionCorners(region);
    return !corners.empty() && InTriangle(a, b, c, corners[0]);
}

// Keeps a reference to the region, so the region must outlive the accumulator. A point region
// never uses window mode, whatever its crossing flag says.
HitAccumulator::HitAccumulator(const HitRegion& region)
    : region_(region), window_(region.type != POINT_RGN && !region.crossing)
{
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    switch (region.type) {
    case POINT_RGN:
        minX = float(region.pt.x - region.epsilon);
        maxX = float(region.pt.x + region.epsilon);
        minY = float(region.pt.y - region.epsilon);
        maxY = float(region.pt.y + region.epsilon);
        break;
    case CIRCLE_RGN:
        minX = float(region.circle.x - region.circle.r);
        maxX = float(region.circle.x + region.circle.r);
        minY = float(region.circle.y - region.circle.r);
        maxY = float(region.circle.y + region.circle.r);
        break;
    case RECT_RGN:
        minX = float(region.rect.left);
        maxX = float(region.rect.right);
        minY = float(region.rect.top);
        maxY = float(region.rect.bottom);
        break;
    default:
        // Starting from the first fence point keeps the initial zeros from stretching the bounds
        // to the window origin.
        if (!region.fence.empty()) {
            minX = maxX = float(region.fence[0].x);
            minY = maxY = float(region.fence[0].y);
        }
        for (const IPoint2& p : region.fence) {
            minX = std::min(minX, float(p.x));
            maxX = std::max(maxX, float(p.x));
            minY = std::min(minY, float(p.y));
            maxY = std::max(maxY, float(p.y));
        }
        break;
    }
    // A pixel of slack keeps rounding at the border from rejecting what the exact test would take.
    minX_ = minX - 1.0f;
    minY_ = minY - 1.0f;
    maxX_ = maxX + 1.0f;
    maxY_ = maxY + 1.0f;
}

// One point outside clears allInside_ for good, while the nearest depth is tracked for points on
// either side.
void HitAccumulator::Inside(const ScreenPoint& p)
{
    any_ = true;
    if (!PointInside(region_, Flat(p)))
        allInside_ = false;
    allDepth_ = std::min(allDepth_, p.z);
}

void HitAccumulator::Segment(const ScreenPoint& a, const ScreenPoint& b)
{
    if (window_) {
        Inside(a);
        Inside(b);
        // Both ends inside a concave fence may still leave it in between.
        if (region_.type == FENCE_RGN && allInside_) {
            const std::vector<Point2> corners = RegionCorners(region_);
            float t = 0.0f;
            for (size_t i = 0; i < corners.size() && allInside_; ++i)
                if (SegmentsIntersect(Flat(a), Flat(b), corners[i], corners[(i + 1) % corners.size()], t))
                    allInside_ = false;
        }
        return;
    }
    // Compares bounding boxes first, so pieces far from the region skip the exact test.
    if (std::max(a.x, b.x) < minX_ || std::min(a.x, b.x) > maxX_ || std::max(a.y, b.y) < minY_ ||
        std::min(a.y, b.y) > maxY_)
        return;
    float t = 0.0f;
    if (SegmentMeets(region_, Flat(a), Flat(b), &t)) {
        hit_ = true;
        // Depth is interpolated to where the segment meets the region: z from 0.2 to 0.6 with t
        // 0.25 gives 0.3.
        hitDepth_ = std::min(hitDepth_, a.z + (b.z - a.z) * t);
    }
}

void HitAccumulator::Point(const ScreenPoint& p)
{
    if (window_) {
        Inside(p);
        return;
    }
    if (PointInside(region_, Flat(p))) {
        hit_ = true;
        hitDepth_ = std::min(hitDepth_, p.z);
    }
}

void HitAccumulator::Triangle(const ScreenPoint& a, const ScreenPoint& b, const ScreenPoint& c)
{
    // The edges stand in for the filled triangle here. A box or circle is convex, so it holds the
    // filling whenever it holds the edges.
    if (window_) {
        Segment(a, b);
        Segment(b, c);
        Segment(c, a);
        return;
    }
    if (!TriangleMeets(region_, Flat(a), Flat(b), Flat(c)))
        return;
    hit_ = true;
    // The nearest corner serves as the depth for box and fence regions, and for a centre that
    // falls outside the triangle.
    float depth = std::min({a.z, b.z, c.z});
    if (region_.type == POINT_RGN || region_.type == CIRCLE_RGN) {
        // The depth under the region's centre, where it lies inside the triangle.
        const Point2 p = RegionCentre(region_);
        const double area = Cross(Flat(a), Flat(b), Flat(c));
        if (area != 0.0 && InTriangle(Flat(a), Flat(b), Flat(c), p)) {
            // Each weight is the share of the area opposite its corner. With a (0, 0), b (10, 0),
            // c (0, 10) and p (2, 3), area is 100 and the weights are 0.5, 0.2 and 0.3. Corner
            // depths 0.2, 0.4 and 0.8 then give 0.42. The division also makes the weights
            // independent of winding.
            const double wa = Cross(Flat(b), Flat(c), p) / area;
            const double wb = Cross(Flat(c), Flat(a), p) / area;
            depth = static_cast<float>(wa * a.z + wb * b.z + (1.0 - wa - wb) * c.z);
        }
    }
    hitDepth_ = std::min(hitDepth_, depth);
}

bool HitAccumulator::Hit() const
{
    // allInside_ starts out true, so any_ is needed to keep a primitive that supplied no pieces
    // from counting as a hit. Clipping matters only in window mode.
    if (window_)
        return any_ && allInside_ && !clipped_;
    return hit_;
}

}  // namespace ViewportPicking

/*
 * Evaluates cubic Bezier splines at a point and measures them by arc length. Whole-spline queries
 * pass through Locate, which turns u into a segment and a local t for the per-segment evaluators.
 * Edits only set dirty_; the next length query or normalized lookup rebuilds the tables. Handles
 * are not refreshed by edits, so ComputeBezPoints has to run after knots change and before
 * evaluation if auto knots, corner knots or line segments are to follow.
 */
#include "platform/max/shapes/spline3d.h"

#include <algorithm>
#include <cmath>

namespace {

// Samples per segment of the arc-length tables.
constexpr int kSamples = 64;

// The four weights sum to 1; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
Point3 Bezier(const Point3& p0, const Point3& p1, const Point3& p2, const Point3& p3, float t)
{
    const float s = 1.0f - t;
    return p0 * (s * s * s) + p1 * (3.0f * s * s * t) + p2 * (3.0f * s * t * t) + p3 * (t * t * t);
}

// The derivative by t, so its length is a speed and not 1. It is zero at t = 0 when p1 lies on p0,
// as it does for a corner knot's out handle on a curve segment.
Point3 BezierTangent(const Point3& p0, const Point3& p1, const Point3& p2, const Point3& p3, float t)
{
    const float s = 1.0f - t;
    return (p1 - p0) * (3.0f * s * s) + (p2 - p1) * (6.0f * s * t) + (p3 - p2) * (3.0f * t * t);
}

}  // namespace

int Spline3D::AddKnot(const SplineKnot& knot, int where)
{
    // Any index out of range appends, not only -1; where == KnotCount() is itself a valid
    // insertion place.
    if (where < 0 || where > KnotCount())
        where = KnotCount();
    knots_.insert(knots_.begin() + where, knot);
    dirty_ = true;
    return where;
}

bool Spline3D::DeleteKnot(int i)
{
    if (i < 0 || i >= KnotCount())
        return false;
    knots_.erase(knots_.begin() + i);
    dirty_ = true;
    return true;
}

void Spline3D::SetKnot(int i, const SplineKnot& knot)
{
    knots_[static_cast<size_t>(i)] = knot;
    dirty_ = true;
}

int Spline3D::Segments() const
{
    const int n = KnotCount();
    if (n < 2)
        return 0;
    // A closed spline has one more segment, from the last knot back to the first: 4 knots give 4
    // segments closed and 3 open.
    return closed_ ? n : n - 1;
}

void Spline3D::ComputeBezPoints()
{
    const int n = KnotCount();
    for (int i = 0; i < n; ++i) {
        SplineKnot& k = knots_[static_cast<size_t>(i)];
        const Point3 p = k.Knot();
        // The end knots of an open spline lack a neighbour on one side. The knot's own point
        // stands in for it, so the tangent there runs along the single adjoining chord.
        const bool hasPrev = closed_ || i > 0, hasNext = closed_ || i + 1 < n;
        const Point3 prev = hasPrev ? knots_[static_cast<size_t>((i + n - 1) % n)].Knot() : p;
        const Point3 next = hasNext ? knots_[static_cast<size_t>((i + 1) % n)].Knot() : p;
        if (k.Ktype() == KTYPE_CORNER) {
            k.SetInVec(p);
            k.SetOutVec(p);
        } else if (k.Ktype() == KTYPE_AUTO) {
            // The tangent is parallel to the chord between the neighbours, and each handle is
            // scaled by its own side's distance. With knots at x = 0, 3 and 9 the middle one gets
            // its in handle at 2 and its out handle at 5.
            Point3 tangent = next - prev;
            const float len = tangent.Length();
            // In a closed spline of two knots prev and next are the same point; the tangent stays
            // zero and both handles sit on the knot.
            if (len > 0.0f)
                tangent = tangent / len;
            k.SetInVec(hasPrev ? p - tangent * ((p - prev).Length() / 3.0f) : p);
            k.SetOutVec(hasNext ? p + tangent * ((next - p).Length() / 3.0f) : p);
        }
    }
    // A line segment is straight whatever its knots' handles say.
    for (int s = 0; s < Segments(); ++s) {
        // Runs after the knot loop so that it overrides the handles set there, and those of Bezier
        // knots too. Only the two handles facing the segment change. Placing them at thirds makes
        // t advance evenly along the line: ends at 0 and 9 give handles at 3 and 6.
        SplineKnot& a = knots_[static_cast<size_t>(s)];
        SplineKnot& b = knots_[static_cast<size_t>((s + 1) % n)];
        if (a.Ltype() == LTYPE_LINE) {
            a.SetOutVec(a.Knot() + (b.Knot() - a.Knot()) / 3.0f);
            b.SetInVec(b.Knot() + (a.Knot() - b.Knot()) / 3.0f);
        }
    }
    dirty_ = true;
}

Point3 Spline3D::InterpBezier3D(int segment, float t) const
{
    const int n = KnotCount();
    // A lone knot answers its own point, and an empty spline a default one.
    if (Segments() == 0)
        return n ? knots_[0].Knot() : Point3();
    segment = std::clamp(segment, 0, Segments() - 1);
    const SplineKnot& a = knots_[static_cast<size_t>(segment)];
    const SplineKnot& b = knots_[static_cast<size_t>((segment + 1) % n)];
    return Bezier(a.Knot(), a.OutVec(), b.InVec(), b.Knot(), std::clamp(t, 0.0f, 1.0f));
}

Point3 Spline3D::TangentBezier3D(int segment, float t) const
{
    const int n = KnotCount();
    if (Segments() == 0)
        return Point3();
    segment = std::clamp(segment, 0, Segments() - 1);
    const SplineKnot& a = knots_[static_cast<size_t>(segment)];
    const SplineKnot& b = knots_[static_cast<size_t>((segment + 1) % n)];
    return BezierTangent(a.Knot(), a.OutVec(), b.InVec(), b.Knot(), std::clamp(t, 0.0f, 1.0f));
}

// Entry s of cumulative_ is the length before segment s, so it has one entry more than there are
// segments and the last is the total. Lengths are sums of 64 chords, which makes a curved segment
// come out slightly short.
void Spline3D::BuildLengths()
{
    const int segments = Segments();
    cumulative_.assign(static_cast<size_t>(segments) + 1, 0.0f);
    segmentTable_.assign(static_cast<size_t>(segments), {});
    for (int s = 0; s < segments; ++s) {
        std::vector<float>& table = segmentTable_[static_cast<size_t>(s)];
        table.assign(kSamples + 1, 0.0f);
        Point3 last = InterpBezier3D(s, 0.0f);
        for (int i = 1; i <= kSamples; ++i) {
            const Point3 p = InterpBezier3D(s, static_cast<float>(i) / kSamples);
            table[static_cast<size_t>(i)] = table[static_cast<size_t>(i - 1)] + (p - last).Length();
            last = p;
        }
        cumulative_[static_cast<size_t>(s) + 1] = cumulative_[static_cast<size_t>(s)] + table.back();
    }
    dirty_ = false;
}

float Spline3D::SplineLength()
{
    if (dirty_)
        BuildLengths();
    return cumulative_.empty() ? 0.0f : cumulative_.back();
}

float Spline3D::SegmentLength(int segment)
{
    if (dirty_)
        BuildLengths();
    // Tested after the rebuild, when cumulative_ holds Segments() + 1 entries, so segment + 1 is a
    // valid index below.
    if (segment < 0 || segment >= Segments())
        return 0.0f;
    return cumulative_[static_cast<size_t>(segment) + 1] - cumulative_[static_cast<size_t>(segment)];
}

// Needs at least one segment, which both callers check first; with none, the index arithmetic
// would give segment -1.
void Spline3D::Locate(float u, int ptype, int& segment, float& t)
{
    const int segments = Segments();
    u = std::clamp(u, 0.0f, 1.0f);
    if (ptype != PARAM_NORMALIZED) {
        const float at = u * static_cast<float>(segments);
        // With 4 segments u = 0.625 gives at = 2.5: segment 2, t = 0.5. For u = 1 the minimum
        // keeps the last segment, with t = 1.
        segment = std::min(static_cast<int>(at), segments - 1);
        t = at - static_cast<float>(segment);
        return;
    }
    if (dirty_)
        BuildLengths();
    const float total = cumulative_.back();
    // All samples coincide, so there is no arc length to divide by.
    if (total <= 0.0f) {
        segment = 0;
        t = u;
        return;
    }
    const float wanted = u * total;
    // The segment is the last one starting at or before the wanted length. With cumulative_ {0, 2,
    // 6} and wanted = 3 the search stops at index 2, giving segment 1 and a local length of 1. At
    // the full length the search runs off the end and the clamp brings it back to the last
    // segment.
    segment = static_cast<int>(std::upper_bound(cumulative_.begin(), cumulative_.end(), wanted) - cumulative_.begin()) - 1;
    segment = std::clamp(segment, 0, segments - 1);
    // Within the segment, invert its sampled arc length linearly between samples.
    const std::vector<float>& table = segmentTable_[static_cast<size_t>(segment)];
    const float local = wanted - cumulative_[static_cast<size_t>(segment)];
    const auto at = std::upper_bound(table.begin(), table.end(), local);
    const int i = std::clamp(static_cast<int>(at - table.begin()) - 1, 0, kSamples - 1);
    const float span = table[static_cast<size_t>(i) + 1] - table[static_cast<size_t>(i)];
    const float f = span > 0.0f ? std::clamp((local - table[static_cast<size_t>(i)]) / span, 0.0f, 1.0f) : 0.0f;
    t = (static_cast<float>(i) + f) / kSamples;
}

Point3 Spline3D::InterpCurve3D(float u, int ptype)
{
    if (Segments() == 0)
        return KnotCount() ? knots_[0].Knot() : Point3();
    int segment = 0;
    float t = 0.0f;
    Locate(u, ptype, segment, t);
    return InterpBezier3D(segment, t);
}

Point3 Spline3D::TangentCurve3D(float u, int ptype)
{
    if (Segments() == 0)
        return Point3();
    int segment = 0;
    float t = 0.0f;
    Locate(u, ptype, segment, t);
    return TangentBezier3D(segment, t).Normalize();
}

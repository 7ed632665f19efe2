/*
 * Evaluates a curve through knots at one position, and turns such a curve into a polyline for
 * drawing. Both routes pick the formula from the interpolation stored with the knot that starts a
 * segment, and both use SplineNeighbours and ClampedCubic for splines. Knots must be sorted by
 * position, since segments are formed from consecutive entries.
 */
#include "geometry/native/profilecurve.h"

#include <cmath>

#include "geometry/native/report.h"
#include "nativetools/span.h"

namespace Tavrin {
namespace Geometry {

namespace {
// Scale that shortens a tangent reaching beyond the segment width to exactly that width.
float TangentScale(const Vector2& m, float width, const char* expression)
{
    // A tangent with almost no extent in x is reported and dropped, which also avoids dividing by
    // it below.
    if (NearEqual(m.x(), 0.0f, 1e-6f)) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::ClampedCubic", expression);
        return 0.0f;
    }
    // Width 1 and a tangent x of 2 give 1 - 1/2 = 0.5, so the scaled tangent is exactly 1 wide. A
    // tangent that fits gives 1. The caller scales y too, which keeps the direction.
    return 1.0f - std::fabs(std::fmin(0.0f, width - m.x())) / m.x();
}

// Neighbours of segment (i - 1, i) for the spline, mirrored across the ends.
void SplineNeighbours(float x0, float y0, float x1, float y1, bool hasBefore, Vector2 before, bool hasAfter,
                      Vector2 after, Vector2& pt0, Vector2& pt3)
{
    pt0 = hasBefore ? before : Vector2(x0 - (x1 - x0), y0);
    pt3 = hasAfter ? after : Vector2(x1 + (x1 - x0), y1);
}
}  // namespace

Vector2 ClampedCubic(const Vector2& pt0, const Vector2& pt1, const Vector2& pt2, const Vector2& pt3, float t)
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    // At t = 0 only h00 is 1 and at t = 1 only h01, the rest being 0, so the curve meets both
    // knots whatever the tangents are.
    const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
    const float h01 = 3.0f * t2 - 2.0f * t3;
    const float h10 = t3 - 2.0f * t2 + t;
    const float h11 = t3 - t2;
    const Vector2 m1 = (pt2 - pt0) * 0.5f;
    const Vector2 m2 = (pt3 - pt1) * 0.5f;
    const float width = pt2.x() - pt1.x();
    const float scale1 = TangentScale(m1, width, "!Tavrin::NearEqual( pt1.x(), 0.0f )");
    const float scale2 = TangentScale(m2, width, "!Tavrin::NearEqual( pt2.x(), 0.0f )");
    return pt1 * h00 + pt2 * h01 + (h10 * scale1) * m1 + (h11 * scale2) * m2;
}

float EvaluateAsProfileCurve(const Kavrilon::CurveDiagramKnot* points, size_t count, float x)
{
    if (count == 0)
        return 0.0f;
    if (count == 1)
        return points[0].value;
    if (x < points[0].position)
        return points[0].value;
    if (x > points[count - 1].position)
        return points[count - 1].value;

    size_t index = 1;
    // Finds the segment's right-hand knot, starting at 1 so that index - 1 exists. The margin
    // keeps x on a knot in the segment ending there: with knots 0, 1, 2 and x = 1 the index is 1.
    // A NaN fails every comparison and ends in the report.
    while (index < count && !(x < points[index].position + 1e-5f))
        ++index;
    if (index >= count) {
        TAVRIN_GEOMETRY_REPORT("Tavrin::Geometry::EvaluateAsProfileCurve", "index < points.size()");
        return 0.0f;
    }

    const Kavrilon::CurveDiagramKnot& k0 = points[index - 1];
    const Kavrilon::CurveDiagramKnot& k1 = points[index];
    const float x0 = k0.position, y0 = k0.value, x1 = k1.position, y1 = k1.value;
    if (k0.interpolation == ProfileStep)
        return y0;
    // Knots at nearly the same position would make the division below blow up, so the earlier
    // value is used.
    if (std::fabs(x1 - x0) <= 1e-5f)
        return y0;
    const float t = (x - x0) / (x1 - x0);
    switch (k0.interpolation) {
    case ProfileLinear:
        return (1.0f - t) * y0 + t * y1;
    case ProfileSmooth: {
        // Flat at both ends: t = 0.25 gives s = 0.15625, so values 0 and 10 yield 1.5625.
        const float s = (3.0f - 2.0f * t) * (t * t);
        return (1.0f - s) * y0 + s * y1;
    }
    case ProfileSpline: {
        Vector2 pt0, pt3;
        const bool hasBefore = index >= 2;
        const bool hasAfter = index + 1 < count;
        // Arguments are evaluated before the callee sees the flags, so the conditionals are what
        // prevents reading past the ends.
        SplineNeighbours(x0, y0, x1, y1, hasBefore,
                         hasBefore ? Vector2(points[index - 2].position, points[index - 2].value) : Vector2(0.0f),
                         hasAfter, hasAfter ? Vector2(points[index + 1].position, points[index + 1].value) : Vector2(0.0f),
                         pt0, pt3);
        // t is the linear share of the segment, and only the cubic's y is used.
        return ClampedCubic(pt0, Vector2(x0, y0), Vector2(x1, y1), pt3, t).y();
    }
    default:
        return 0.0f;
    }
}

void SampleProfileCurve(const std::vector<float>& positionArray, const std::vector<float>& valueArray,
                        const std::vector<int32_t>& interpolationArray, std::vector<float>& outX,
                        std::vector<float>& outY)
{
    // Without knots the output arrays keep their contents.
    if (positionArray.empty())
        return;
    // The outputs must not be the input vectors, which are read after this.
    outX.clear();
    outY.clear();
    const Span<const float> positions(positionArray);
    const Span<const float> values(valueArray);
    const Span<const int32_t> interpolations(interpolationArray);
    const int32_t count = positions.size();
    if (count == 1) {
        // A single knot becomes a level line from 0 to 1, wherever the knot lies.
        outX = {0.0f, 1.0f};
        if (!values.empty())
            outY = {values[0], values[0]};
        return;
    }
    constexpr int kSamples = 20;
    for (int32_t i = 1; i < count; ++i) {
        const float x0 = positions[i - 1], x1 = positions[i];
        const float y0 = values[i - 1], y1 = values[i];
        const int32_t kind = interpolations[i - 1];
        const float gap = x0 - x1;
        // Segments without width add no points. The reads above come first, so a short array is
        // noticed even there.
        if (-1e-6f < gap && gap < 1e-6f)
            continue;
        switch (kind) {
        case ProfileStep:
            // Runs level to the next knot, then rises vertically to its value.
            outX.insert(outX.end(), {x0, x1, x1});
            outY.insert(outY.end(), {y0, y0, y1});
            break;
        case ProfileLinear:
            outX.insert(outX.end(), {x0, x1});
            outY.insert(outY.end(), {y0, y1});
            break;
        case ProfileSmooth:
            // Both ends are included, giving 21 points, so neighbouring segments repeat their
            // shared knot.
            for (int k = 0; k <= kSamples; ++k) {
                const float c = static_cast<float>(k) / static_cast<float>(kSamples);
                const float s = (3.0f - 2.0f * c) * (c * c);
                outX.push_back((1.0f - c) * x0 + c * x1);
                outY.push_back((1.0f - s) * y0 + s * y1);
            }
            break;
        case ProfileSpline: {
            const bool hasBefore = i >= 2;
            const bool hasAfter = i != values.size() - 1;
            Vector2 pt0, pt3;
            SplineNeighbours(x0, y0, x1, y1, hasBefore,
                             hasBefore ? Vector2(positions[i - 2], values[i - 2]) : Vector2(0.0f), hasAfter,
                             hasAfter ? Vector2(positions[i + 1], values[i + 1]) : Vector2(0.0f), pt0, pt3);
            for (int k = 0; k <= kSamples; ++k) {
                const float t = static_cast<float>(k) / static_cast<float>(kSamples);
                const Vector2 p = ClampedCubic(pt0, Vector2(x0, y0), Vector2(x1, y1), pt3, t);
                // Here x comes from the cubic as well, so the points need not be evenly spaced.
                outX.push_back(p.x());
                outY.push_back(p.y());
            }
            break;
        }
        // An unknown kind adds nothing, and the polyline runs straight on to the next segment's
        // points.
        default:
            break;
        }
    }
}

}  // namespace Geometry
}  // namespace Tavrin

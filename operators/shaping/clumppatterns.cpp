/*
 * Builds the transforms and disc shapes that clumped strands follow. A pattern stem comes from
 * resampling the shorter of two transform lists with the linear blend, flattening the pattern's
 * offsets into the stem's cross-section and multiplying the two. A round shape works in two
 * phases: root offsets are collected first, then Finalize reduces them to a centre and radii.
 * MapOffset needs those radii, because the sectors hold -1 until then.
 */
#include "operators/shaping/clumppatterns.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon {

namespace {
constexpr float TwoPi = 6.2831855f;
}

Matrix34 GetLinearlyInterpolatedValue(Span<const Matrix34> transforms, float position)
{
    TAVRIN_CHECK_LOGIC(position >= 0.0f && position <= 1.0f);
    const int32_t count = transforms.size();
    // A stem of one vertex has nothing to blend between; it answers with itself everywhere.
    if (count == 1)
        return transforms[0];
    // At position 1 the index j would be count - 1 and j + 1 would read past the end, so the last
    // transform is returned directly.
    if (std::fabs(1.0f - position) < 1e-5f)
        return transforms[count - 1];
    // With 5 transforms and position 0.6, s is 2.4, so transforms 2 and 3 are blended with weights
    // 0.6 and 0.4.
    const float s = static_cast<float>(count - 1) * position;
    const int32_t j = static_cast<int32_t>(std::floor(s));
    const float phi = s - static_cast<float>(j);
    const Matrix34& a = transforms[j];
    const Matrix34& b = transforms[j + 1];
    Matrix34 result;
    for (int i = 0; i < 12; ++i)
        result[i] = a[i] * (1.0f - phi) + b[i] * phi;
    return result;
}

int32_t FindClosestStemSegment(Span<const Matrix34> transforms, const Vector3& point, float& parameter)
{
    const Vector3 first = transforms[0].GetTranslation();
    int32_t best = 0;
    float bestParameter = 0.0f;
    float bestDistance = (point - first).LengthSquared();
    for (int32_t k = 0; k + 1 < transforms.size(); ++k) {
        const Vector3 a = transforms[k].GetTranslation();
        const Vector3 b = transforms[k + 1].GetTranslation();
        const Vector3 ab = b - a;
        const float lengthSquared = ab.LengthSquared();
        // Coincident vertices leave u at 0 instead of dividing by zero; the clamp keeps the
        // nearest point on the segment rather than on its infinite line.
        float u = 0.0f;
        if (lengthSquared > 0.0f)
            u = std::clamp(Geometry::Dot(point - a, ab) / lengthSquared, 0.0f, 1.0f);
        const float distance = (point - (a + ab * u)).LengthSquared();
        // The strict comparison keeps the earlier segment on a tie, so a point nearest to a shared
        // vertex usually reports the end of one segment, not the start of the next.
        if (k == 0 || distance < bestDistance) {
            best = k;
            bestParameter = u;
            bestDistance = distance;
        }
        // The distance is squared, so the search stops at about 0.003 units and a later, still
        // closer segment is not looked for.
        if (bestDistance <= 1e-5f)
            break;
    }
    parameter = bestParameter;
    return best;
}

Geometry::Box<2, float> FitRectangleToAspect(const Geometry::Box<2, float>& rectangle, float aspect)
{
    const float w = rectangle.max().x() - rectangle.min().x();
    const float h = rectangle.max().y() - rectangle.min().y();
    Geometry::Box<2, float> result = rectangle;
    // A 4 by 2 rectangle has ratio 2; for aspect 4 it keeps its width, gets height 1 and starts
    // 0.5 above the old minimum.
    if (aspect > w / h) {
        const float height = w / aspect;
        result.min().y() = (h - height) * 0.5f + rectangle.min().y();
        result.max().y() = result.min().y() + height;
    } else {
        const float width = h * aspect;
        result.min().x() = (w - width) * 0.5f + rectangle.min().x();
        result.max().x() = result.min().x() + width;
    }
    return result;
}

void BuildPatternStemTransforms(Span<const Matrix34> stemTransforms, Span<const Matrix34> patternStrandTransforms,
                                const Matrix34& patternTransform, std::vector<Matrix34>& out)
{
    out.clear();
    const int32_t b = stemTransforms.size();
    const int32_t a = patternStrandTransforms.size();
    if (b == 0 || a == 0)
        return;
    const int32_t count = std::max(a, b);
    out.reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        Matrix34 stem;
        Matrix34 pattern;
        if (a == b) {
            stem = stemTransforms[k];
            pattern = patternStrandTransforms[k];
        } else if (a < b) {
            // Here b is at least 2, so the divisor is not zero. With a = 3 and b = 5, k = 1 reads
            // the pattern at 0.25, halfway between its first two transforms.
            stem = stemTransforms[k];
            pattern = Plugins::Kavrilon::GetLinearlyInterpolatedValue(patternStrandTransforms,
                                                   static_cast<float>(k) / static_cast<float>(b - 1));
        } else {
            pattern = patternStrandTransforms[k];
            stem = Plugins::Kavrilon::GetLinearlyInterpolatedValue(stemTransforms, static_cast<float>(k) / static_cast<float>(a - 1));
        }
        Vector3 translation = patternTransform * pattern.GetTranslation();
        // The stem transform already supplies the position along the stem, so only the sideways
        // offset of the pattern is kept.
        translation.z() = 0.0f;
        pattern.SetTranslation(translation);
        out.push_back(stem * pattern);
    }
}

int32_t RoundClumpShape::GetSectorIndex(const Vector2& offset)
{
    const float length = offset.Length();
    float angle = 0.0f;
    if (length > 0.0f)
        angle = std::acos(std::clamp(offset.x() / length, -1.0f, 1.0f));
    // acos covers only the upper half turn, so the lower half is mirrored: offset (3, -4) gives
    // 0.93, then 5.36 radians, which is sector 13.
    if (offset.y() < 0.0f)
        angle = TwoPi - angle;
    const int32_t sector = static_cast<int32_t>(angle / TwoPi * static_cast<float>(SectorCount));
    // An angle that rounds to a full turn would give sector 16, one past the last.
    return std::clamp(sector, 0, SectorCount - 1);
}

void RoundClumpShape::Finalize()
{
    Vector2 centre(0.0f);
    for (const Vector2& offset : offsets_)
        centre += offset;
    if (!offsets_.empty())
        centre /= static_cast<float>(offsets_.size());
    centre_ = centre;
    float overall = 0.0f;
    for (const Vector2& offset : offsets_) {
        const float d = (offset - centre).LengthSquared();
        // Sectors hold squared distances until the last loop takes the roots; a value still at -1
        // marks a sector without roots.
        float& sector = sectorRadii_[GetSectorIndex(offset - centre)];
        sector = std::max(sector, d);
        overall = std::max(overall, d);
    }
    offsets_.clear();
    offsets_.shrink_to_fit();
    // The lower limit keeps every radius positive, as MapOffset divides by the sector radius.
    overallRadius_ = overall <= 1e-5f ? 1e-5f : std::sqrt(overall);
    for (float& value : sectorRadii_) {
        // A sector no root reached keeps half the overall radius, a length like the others.
        if (value < 0.0f)
            value = std::max(0.5f * overallRadius_, 1e-5f);
        else
            value = value <= 1e-5f ? 1e-5f : std::sqrt(value);
    }
}

Vector2 RoundClumpShape::MapOffset(const Vector2& offset, float radius) const
{
    const Vector2 e = offset - centre_;
    const float r = sectorRadii_[GetSectorIndex(e)];
    const float d = e.Length();
    // This amounts to d >= r: offsets at or beyond the sector radius land on the rim, the others
    // scale in proportion. With r = 2 and radius 1, length 3 becomes 1 and length 1 becomes 0.5.
    if (radius <= d * radius / r) {
        if (!(d > 0.0f) || !std::isfinite(d))
            return Vector2(radius, 0.0f);
        return e * (radius / d);
    }
    return e * (radius / r);
}

}  // namespace Tavrin::Plugins::Kavrilon

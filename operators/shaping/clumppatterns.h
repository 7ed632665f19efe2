#pragma once
// Geometry of clump stems: interpolation along lists of per-vertex transforms, the closest stem
// segment to a point, pattern stems laid along a clump stem, and the round clump shapes that spread
// the roots following one pattern stem over a disc.

#include <cstdint>
#include <vector>

#include "geometry/native/box.h"
#include "geometry/native/matrix.h"
#include "nativetools/span.h"

namespace Tavrin::Plugins::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector2;
using Geometry::Vector3;

// The blend of the two transforms around position x in [0, 1] (outside fails a check); all twelve
// components are blended, axes are not re-normalised. A single transform is its own value.
Matrix34 GetLinearlyInterpolatedValue(Span<const Matrix34> transforms, float position);

// The segment between consecutive translations closest to the point, its parameter in [0, 1]
// written to parameter. An empty list fails the bounds check; a single transform gives segment 0.
int32_t FindClosestStemSegment(Span<const Matrix34> transforms, const Vector3& point, float& parameter);

// The largest rectangle of the aspect (width / height) centred in the given one.
Geometry::Box<2, float> FitRectangleToAspect(const Geometry::Box<2, float>& rectangle, float aspect);

// One transform per element of the longer list: the stem transform times the pattern transform whose
// translation went through patternTransform and lost its Z component.
void BuildPatternStemTransforms(Span<const Matrix34> stemTransforms, Span<const Matrix34> patternStrandTransforms,
                                const Matrix34& patternTransform, std::vector<Matrix34>& out);

class RoundClumpShape {
public:
    static constexpr int32_t SectorCount = 16;

    void AddRootOffset(const Vector2& offset) { offsets_.push_back(offset); }
    // Centre, per-sector and overall radii from the collected offsets, which are dropped.
    void Finalize();
    // The offset moved into a disc of the radius around the centre (the result is relative to it).
    Vector2 MapOffset(const Vector2& offset, float radius) const;
    static int32_t GetSectorIndex(const Vector2& offset);

    const Vector2& GetCentre() const { return centre_; }
    float GetOverallRadius() const { return overallRadius_; }
    float GetSectorRadius(int32_t sector) const { return sectorRadii_[static_cast<size_t>(sector)]; }

private:
    std::vector<Vector2> offsets_;
    float sectorRadii_[SectorCount] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f,
                                       -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    Vector2 centre_ = Vector2(0.0f);
    float overallRadius_ = 0.0f;
};

}  // namespace Tavrin::Plugins::Kavrilon

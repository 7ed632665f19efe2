#pragma once
// Bezier splines as host Bezier shapes hold them: per spline a list of knots, each an in vector, a
// position and an out vector. Its point-cloud view is empty.

#include <cstdint>
#include <vector>

#include "geometry/native/geometry.h"

namespace Tavrin {
namespace Geometry {

class SplineMesh final : public IPointCloud {
public:
    struct Knot {
        Vector3 in{0.0f, 0.0f, 0.0f};
        Vector3 position{0.0f, 0.0f, 0.0f};
        Vector3 out{0.0f, 0.0f, 0.0f};
    };

    // IGeometry
    UniquePtr<IGeometry> Clone() const override;
    int32_t GetType() const override { return GeometryType_SplineMesh; }
    // The canonical empty box: the point-cloud view has no vertices.
    Box<3, float> GetBoundingBox() const override;

    // IPointCloud: no vertices; GetVertex yields a shared (0, 0, 0).
    uint32_t GetVertexCount() const override { return 0; }
    void SetVertexCount(uint32_t) override {}
    Vector3& GetVertex(uint32_t index) override;
    void SetVertex(uint32_t, const Vector3&) override {}

    // Spline and knot indices are not range-tested.
    void SetSplineCount(uint32_t count) { splines_.resize(count); }
    uint32_t GetSplineCount() const { return static_cast<uint32_t>(splines_.size()); }
    // New knots are all zeros.
    void SetKnotCount(uint32_t spline, uint32_t count) { splines_[spline].resize(count); }
    uint32_t GetKnotCount(uint32_t spline) const { return static_cast<uint32_t>(splines_[spline].size()); }
    void GetKnot(uint32_t spline, uint32_t knot, Vector3& in, Vector3& position, Vector3& out) const;
    void SetKnot(uint32_t spline, uint32_t knot, const Vector3& in, const Vector3& position, const Vector3& out);

private:
    std::vector<std::vector<Knot>> splines_;
};

}  // namespace Geometry
}  // namespace Tavrin

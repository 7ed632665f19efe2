/*
 * Supplies throwing defaults for the optional geometry queries, so a class overrides just those it
 * supports, and finds the bounding box of a point array in one pass.
 */
#include "geometry/native/geometry.h"

#include <stdexcept>

namespace Tavrin {
namespace Geometry {

Vector3 IGeometry::GetTextureCoordinate(const Vector3&, IGeometryEvaluationContext*) const
{
    throw std::runtime_error("Not implemented");
}

Vector3 IGeometry::GetPosition(const Vector3&, IGeometryEvaluationContext*) const
{
    throw std::runtime_error("Not implemented");
}

Vector3 IGeometry::GetClosestPoint(const Vector3&) const { throw std::runtime_error("Not implemented"); }

IGeometryEvaluationContext* IGeometry::CreateEvaluationContext() const { throw std::runtime_error("Not implemented"); }

Box<3, float> GetPointsBoundingBox(const Vector3* points, size_t count)
{
    Vector3 min(3.4028235e38f), max(-3.4028235e38f);
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            const float v = points[i][k];
            // A NaN v fails the comparison and the old bound stays; testing min[k] < v instead
            // would let NaN in.
            min[k] = (v < min[k]) ? v : min[k];
            max[k] = (v > max[k]) ? v : max[k];
        }
    return Box<3, float>(min, max);
}

}  // namespace Geometry
}  // namespace Tavrin

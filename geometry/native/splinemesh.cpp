/*
 * Copies splines, presents an empty point-cloud view and reads or writes single knots, which must
 * already exist through SetSplineCount and then SetKnotCount.
 */
#include "geometry/native/splinemesh.h"

namespace Tavrin {
namespace Geometry {

// The copy constructor duplicates the nested vectors, so the clone shares no knots with its
// source.
UniquePtr<IGeometry> SplineMesh::Clone() const { return MakeUnique<IGeometry, SplineMesh>(*this); }

Box<3, float> SplineMesh::GetBoundingBox() const { return GetPointsBoundingBox(nullptr, 0); }

Vector3& SplineMesh::GetVertex(uint32_t)
{
    static Vector3 none(0.0f, 0.0f, 0.0f);
    return none;
}

void SplineMesh::GetKnot(uint32_t spline, uint32_t knot, Vector3& in, Vector3& position, Vector3& out) const
{
    const Knot& k = splines_[spline][knot];
    in = k.in;
    position = k.position;
    out = k.out;
}

void SplineMesh::SetKnot(uint32_t spline, uint32_t knot, const Vector3& in, const Vector3& position, const Vector3& out)
{
    Knot& k = splines_[spline][knot];
    k.in = in;
    k.position = position;
    k.out = out;
}

}  // namespace Geometry
}  // namespace Tavrin

/*
 * Builds a frame for each strand point from the direction to its neighbour. Each carried frame
 * depends on the one before it, so the points are handled in order from the root.
 */
#include "hair/strandvertexframes.h"

namespace Tavrin::Kavrilon {

using Geometry::Matrix34;
using Geometry::Vector3;

namespace {
Vector3 Direction(const Vector3* points, int32_t count, int32_t i)
{
    Vector3 next;
    if (i + 1 < count)
        next = points[i + 1];
    else if (i > 0)
        next = 2.0f * points[i] - points[i - 1];
    else
        next = points[i];
    Vector3 d = next - points[i];
    const float length = d.Length();
    if (length <= 1e-5f)
        return Vector3(0.0f, 0.0f, 1.0f);
    return d / length;
}
}  // namespace

void ComputeStrandVertexFrames(const Vector3* points, int32_t count, Matrix34* frames, const Vector3& up,
                               bool fixedUp)
{
    for (int32_t i = 0; i < count; ++i) {
        const Vector3 d = Direction(points, count, i);
        if (i == 0) {
            frames[0] = Matrix34::LookAt(points[0], d, up);
        } else if (fixedUp) {
            frames[i] = Matrix34::LookAt(points[i], d, Vector3(0.0f, 1.0f, 0.0f));
        } else {
            const Vector3 w = Geometry::Cross(d, frames[i - 1].XAxis());
            const float length = w.Length();
            if (length > 1e-5f) {
                const Vector3 y = w / length;
                // The result is the previous X axis with its part along d removed, normalised: the
                // least twist between neighbours.
                frames[i] = Matrix34::FromColumns(Geometry::Cross(y, d), y, d, points[i]);
            } else {
                // Here d is nearly parallel to the previous X axis, so w is too short to
                // normalise.
                frames[i] = Matrix34::LookAt(points[i], d, w);
            }
        }
    }
}

}  // namespace Tavrin::Kavrilon

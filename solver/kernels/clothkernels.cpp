/*
 * Projects single cloth and volume constraints for a position-based solver. Each Project function
 * measures how far its points are from the rest state, finds the direction in which each point
 * changes that measure, and shares the correction by inverse mass, 0 meaning immovable. Positions
 * are only read; the moves come back in the correction arguments. A false return means no
 * correction to apply, and except in ProjectTetraVolume the arguments are then left unwritten.
 * ProjectQuadraticBending also needs the matrix that PrepareQuadraticBending builds from the same
 * four points in the same order.
 */
#include <cmath>

#include "solver/kernels/eigenmaps.h"
#include "solver/kernels/kernels.h"

namespace Tavrin::Zelk::PBD::Kernels {

namespace clothkernels_detail {

using Detail::Dot;
using Detail::Vec;
using Detail::View;

// NaN fails both comparisons and is returned unchanged.
float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

// Parameter of the point of segment a-b closest to p, clamped; 0.5 for a segment of no length.
float ClosestOnSegment(const Vec& p, const Vec& a, const Vec& b)
{
    // The projection of p - a on d, as a fraction of d: with a at 0, b at 4 on the x axis and p at
    // (1, 2, 0), it is 4 / 16 = 0.25.
    const Vec d = b - a;
    const float dd = Dot(d, d);
    return dd == 0.0f ? 0.5f : Clamp01(Dot(p - a, d) / dd);
}

}  // namespace clothkernels_detail

bool ProjectDistance(const Vector3& p0, float w0, const Vector3& p1, float w1, float restLength,
    float compressionStiffness, float stretchStiffness, Vector3& correction0, Vector3& correction1)
{
    using namespace clothkernels_detail;
    const float wSum = w0 + w1;
    if (wSum == 0.0f)
        return false;
    Vec n = View(p1) - View(p0);
    const float length = n.norm();
    // Coincident points have no direction; n stays zero, so the corrections are zero although the
    // call returns true.
    if (n.squaredNorm() > 0.0f)
        n /= length;
    const float C = length - restLength;
    const float k = restLength > length ? compressionStiffness : stretchStiffness;
    // With both weights 1, length 3, rest length 2 and stiffness 1, s is 0.5: each point moves 0.5
    // toward the other and the length becomes 2.
    const float s = k * C / wSum;
    View(correction0) = (w0 * s) * n;
    View(correction1) = -(w1 * s) * n;
    return true;
}

bool ProjectDihedralAngle(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, float restAngle, float stiffness, Vector3& correction0, Vector3& correction1,
    Vector3& correction2, Vector3& correction3)
{
    using namespace clothkernels_detail;
    // p2 and p3 are the shared edge, p0 and p1 the wing tips. With both tips immovable nothing is
    // done, even if the edge could move.
    if (w0 == 0.0f && w1 == 0.0f)
        return false;
    const Vec x0 = View(p0), x1 = View(p1), x2 = View(p2), x3 = View(p3);
    const Vec e = x3 - x2;
    const float edgeLength = e.norm();
    if (edgeLength < 1e-6f)
        return false;
    const float invEdgeLength = 1.0f / edgeLength;
    // The two products run in opposite order round the edge, so a flat sheet has parallel normals
    // and an angle of 0.
    Vec n1 = (x2 - x0).cross(x3 - x0);
    Vec n2 = (x3 - x1).cross(x2 - x1);
    // Dividing by the squared length leaves a normal of length 1 / (edge length * height). Times
    // edgeLength this is 1 / height, the rate at which the angle turns as the tip moves: edge 2
    // and height 4 give 8 / 64 * 2 = 0.25.
    n1 /= n1.squaredNorm();
    n2 /= n2.squaredNorm();
    const Vec d0 = edgeLength * n1;
    const Vec d1 = edgeLength * n2;
    // The edge points take the opposite of the tips' gradients, split by where each tip projects
    // on the edge. The factors of n1 sum to edgeLength + Dot(x2 - x3, e) / edgeLength = 0, and
    // likewise for n2, so moving all four points together leaves the angle alone.
    const Vec d2 = (Dot(x0 - x3, e) * invEdgeLength) * n1 + (Dot(x1 - x3, e) * invEdgeLength) * n2;
    const Vec d3 = (Dot(x2 - x0, e) * invEdgeLength) * n1 + (Dot(x2 - x1, e) * invEdgeLength) * n2;
    // Only now, since d0 to d3 need the scaled lengths while the cosine needs unit normals.
    n1.normalize();
    n2.normalize();
    float cosine = Dot(n1, n2);
    // Rounding can push the product of two unit vectors just past 1, where acos returns NaN.
    cosine = cosine < -1.0f ? -1.0f : cosine > 1.0f ? 1.0f : cosine;
    const float phi = std::acos(cosine);
    const float sum = w0 * d0.squaredNorm() + w1 * d1.squaredNorm() + w2 * d2.squaredNorm() + w3 * d3.squaredNorm();
    if (sum == 0.0f)
        return false;
    float lambda = stiffness * (phi - restAngle) / sum;
    // acos gives 0 to pi whichever way the sheet folds; the side of the fold along e decides the
    // sign of the step.
    if (Dot(n1.cross(n2), e) > 0.0f)
        lambda = -lambda;
    View(correction0) = -(lambda * w0) * d0;
    View(correction1) = -(lambda * w1) * d1;
    View(correction2) = -(lambda * w2) * d2;
    View(correction3) = -(lambda * w3) * d3;
    return true;
}

bool ProjectTetraVolume(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, float restVolume, float negativeVolumeStiffness, float positiveVolumeStiffness,
    Vector3& correction0, Vector3& correction1, Vector3& correction2, Vector3& correction3)
{
    using namespace clothkernels_detail;
    // Cleared before any test, so the corrections are zero on each false return.
    correction0 = correction1 = correction2 = correction3 = {0.0f, 0.0f, 0.0f};
    const Vec x0 = View(p0), x1 = View(p1), x2 = View(p2), x3 = View(p3);
    // Signed: positive when the three edges from x0 are right-handed, negative once the
    // tetrahedron is turned inside out. The sign picks the stiffness, and a zero stiffness
    // switches that side off.
    const float volume = (1.0f / 6.0f) * Dot((x1 - x0).cross(x2 - x0), x3 - x0);
    const float k = volume < 0.0f ? negativeVolumeStiffness : positiveVolumeStiffness;
    if (k == 0.0f)
        return false;
    // Gradients of six times the volume.
    const Vec g1 = (x2 - x0).cross(x3 - x0);
    const Vec g2 = (x3 - x0).cross(x1 - x0);
    const Vec g3 = (x1 - x0).cross(x2 - x0);
    // Moving all four points together keeps the volume, so the gradients sum to zero and the
    // fourth follows from the others.
    const Vec g0 = -(g1 + g2 + g3);
    const float sum = w0 * g0.squaredNorm() + w1 * g1.squaredNorm() + w2 * g2.squaredNorm() + w3 * g3.squaredNorm();
    if (std::fabs(sum) < 1e-6f)
        return false;
    const float lambda = k * (volume - restVolume) / sum;
    View(correction0) = -(lambda * w0) * g0;
    View(correction1) = -(lambda * w1) * g1;
    View(correction2) = -(lambda * w2) * g2;
    View(correction3) = -(lambda * w3) * g3;
    return true;
}

bool ProjectMidpointDistance(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    float restLength, float compressionStiffness, float stretchStiffness, Vector3& correction0, Vector3& correction1,
    Vector3& correction2)
{
    using namespace clothkernels_detail;
    // Each end moves the midpoint by half its own move, and the factor enters squared, hence 0.25.
    // With all weights 1 the sum is 1.5: at distance 3 and rest 0, lambda is 2, p0 moves by 2 and
    // the midpoint by 1, closing the gap.
    const float wSum = w0 + 0.25f * w1 + 0.25f * w2;
    if (wSum == 0.0f)
        return false;
    Vec n = View(p0) - 0.5f * (View(p1) + View(p2));
    const float distance = n.norm();
    if (n.squaredNorm() > 0.0f)
        n /= distance;
    const float k = distance < restLength ? compressionStiffness : stretchStiffness;
    const float lambda = k * (distance - restLength) / wSum;
    if (lambda == 0.0f)
        return false;
    View(correction0) = -(lambda * w0) * n;
    View(correction1) = (0.5f * lambda * w1) * n;
    View(correction2) = (0.5f * lambda * w2) * n;
    return true;
}

bool ProjectPointTriangleDistance(const Vector3& p, float w, const Vector3& p0, float w0, const Vector3& p1,
    float w1, const Vector3& p2, float w2, float restDistance, float compressionStiffness, float stretchStiffness,
    Vector3& correction, Vector3& correction0, Vector3& correction1, Vector3& correction2)
{
    using namespace clothkernels_detail;
    const Vec x = View(p), x0 = View(p0), x1 = View(p1), x2 = View(p2);
    const Vec d1 = x1 - x0, d2 = x2 - x0, q0 = x - x0;
    // Normal equations for the projection of x on the triangle's plane, written as x0 + b1 * d1 +
    // b2 * d2. A zero determinant means the triangle has no area, and the centroid's weights stand
    // in.
    const float a11 = Dot(d1, d1), a12 = Dot(d1, d2), a22 = Dot(d2, d2);
    const float r1 = Dot(q0, d1), r2 = Dot(q0, d2);
    const float det = a11 * a22 - a12 * a12;
    float b0 = 1.0f / 3.0f, b1 = 1.0f / 3.0f, b2 = 1.0f / 3.0f;
    if (det != 0.0f) {
        b1 = (a22 * r1 - a12 * r2) / det;
        b2 = (a11 * r2 - a12 * r1) / det;
        b0 = 1.0f - b1 - b2;
    }
    // A negative weight puts the projection beyond the edge opposite that corner, so the nearest
    // point of that edge is used. The first negative one decides. The new weights still sum to 1.
    if (b0 < 0.0f) {
        const float t = ClosestOnSegment(x, x1, x2);
        b0 = 0.0f, b1 = 1.0f - t, b2 = t;
    } else if (b1 < 0.0f) {
        const float t = ClosestOnSegment(x, x2, x0);
        b1 = 0.0f, b2 = 1.0f - t, b0 = t;
    } else if (b2 < 0.0f) {
        const float t = ClosestOnSegment(x, x0, x1);
        b2 = 0.0f, b0 = 1.0f - t, b1 = t;
    }
    const Vec q = b0 * x0 + b1 * x1 + b2 * x2;
    Vec n = x - q;
    const float distance = n.norm();
    if (n.squaredNorm() > 0.0f)
        n /= distance;
    // A corner moves q by its weight times its own move, so the weights enter squared: at the
    // centroid with all inverse masses 1 the sum is 1 + 3 / 9.
    const float wSum = w + b0 * b0 * w0 + b1 * b1 * w1 + b2 * b2 * w2;
    if (wSum == 0.0f)
        return false;
    const float k = distance < restDistance ? compressionStiffness : stretchStiffness;
    const float lambda = k * (distance - restDistance) / wSum;
    if (lambda == 0.0f)
        return false;
    View(correction) = -(lambda * w) * n;
    View(correction0) = (lambda * w0 * b0) * n;
    View(correction1) = (lambda * w1 * b1) * n;
    View(correction2) = (lambda * w2 * b2) * n;
    return true;
}

bool ProjectEdgeEdgeDistance(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, float restDistance, float compressionStiffness, float stretchStiffness,
    Vector3& correction0, Vector3& correction1, Vector3& correction2, Vector3& correction3)
{
    using namespace clothkernels_detail;
    const Vec x0 = View(p0), x1 = View(p1), x2 = View(p2), x3 = View(p3);
    const Vec d0 = x1 - x0, d1 = x3 - x2, r = x2 - x0;
    // a01 carries a minus sign because the second edge is subtracted in x0 + s * d0 - (x2 + t *
    // d1). Both right-hand sides follow from that form, so the signs have to change together.
    const float a00 = Dot(d0, d0), a01 = -Dot(d0, d1), a11 = Dot(d1, d1);
    const float b0 = Dot(d0, r), b1 = -Dot(d1, r);
    const float det = a00 * a11 - a01 * a01;
    float s, t;
    if (det != 0.0f) {
        s = (a11 * b0 - a01 * b1) / det;
        t = (a00 * b1 - a01 * b0) / det;
    } else if (a00 == 0.0f) {
        // The first edge is a point: the second edge's point closest to it.
        s = 0.5f;
        t = ClosestOnSegment(x0, x2, x3);
    } else {
        // Parallel: both edges as intervals along the first one's direction.
        const float u2 = Dot(x2 - x0, d0) / a00, u3 = Dot(x3 - x0, d0) / a00;
        const float lo = u2 < u3 ? u2 : u3, hi = u2 < u3 ? u3 : u2;
        if (hi < 0.0f) {
            // No overlap: the first edge's near end meets whichever end of the second is closer.
            s = 0.0f, t = u2 > u3 ? 0.0f : 1.0f;
        } else if (lo > 1.0f) {
            s = 1.0f, t = u2 < u3 ? 0.0f : 1.0f;
        } else {
            // Middle of the shared stretch. With u2 = 0.5 and u3 = 2.5 the overlap is 0.5 to 1, so
            // s is 0.75 and t is 0.25 / 2 = 0.125. A second edge of no length has u2 == u3 and
            // takes t = 0.5.
            const float u = 0.5f * ((lo > 0.0f ? lo : 0.0f) + (hi < 1.0f ? hi : 1.0f));
            s = u;
            t = u3 == u2 ? 0.5f : (u - u2) / (u3 - u2);
        }
    }
    // The closest points of the two infinite lines may lie beyond the ends of the edges.
    s = Clamp01(s);
    t = Clamp01(t);
    Vec n = (x0 + s * d0) - (x2 + t * d1);
    const float distance = n.norm();
    if (n.squaredNorm() > 0.0f)
        n /= distance;
    // Signed shares of each end in the gap vector. They sum to zero, so the pair is not shifted as
    // a whole when all inverse masses are equal.
    const float g0 = 1.0f - s, g1 = s, g2 = -(1.0f - t), g3 = -t;
    const float sum = w0 * g0 * g0 + w1 * g1 * g1 + w2 * g2 * g2 + w3 * g3 * g3;
    if (sum == 0.0f)
        return false;
    const float k = distance < restDistance ? compressionStiffness : stretchStiffness;
    const float lambda = k * (distance - restDistance) / sum;
    if (lambda == 0.0f)
        return false;
    View(correction0) = -(lambda * w0 * g0) * n;
    View(correction1) = -(lambda * w1 * g1) * n;
    View(correction2) = -(lambda * w2 * g2) * n;
    View(correction3) = -(lambda * w3 * g3) * n;
    return true;
}

bool PrepareQuadraticBending(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3, Matrix4& Q)
{
    using namespace clothkernels_detail;
    // x0, x1 the shared edge, x2 and x3 the wings.
    const Vec x0 = View(p2), x1 = View(p3), x2 = View(p0), x3 = View(p1);
    Vector3 e0, e1, e2, e3, e4, minusE0;
    View(e0) = x1 - x0;
    View(e1) = x2 - x0;
    View(e2) = x3 - x0;
    View(e3) = x2 - x1;
    View(e4) = x3 - x1;
    // The edge seen from x1, for the two angles at that end.
    View(minusE0) = x0 - x1;
    const float c01 = CotangentOfAngle(e0, e1), c02 = CotangentOfAngle(e0, e2);
    const float c03 = CotangentOfAngle(minusE0, e3), c04 = CotangentOfAngle(minusE0, e4);
    const float area0 = 0.5f * View(e0).cross(View(e1)).norm();
    const float area1 = 0.5f * View(e0).cross(View(e2)).norm();
    const float coefficient = -3.0f / (2.0f * (area0 + area1));
    // The entries sum to zero, so each row of Q does too and shifting all points together adds no
    // energy. The scale and sign of coefficient cancel in the correction later, but its size still
    // counts against the 1e-6 limit there.
    const float K[4] = {c03 + c04, c01 + c02, -c01 - c03, -c02 - c04};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            Q[j + 4 * k] = K[j] * (coefficient * K[k]);
    return true;
}

bool ProjectQuadraticBending(const Vector3& p0, float w0, const Vector3& p1, float w1, const Vector3& p2, float w2,
    const Vector3& p3, float w3, const Matrix4& Q, float stiffness, Vector3& correction0, Vector3& correction1,
    Vector3& correction2, Vector3& correction3)
{
    using namespace clothkernels_detail;
    // Edge first, then wings, as Q was built; w and out use the same order, so every index j means
    // the same point.
    const Vec x[4] = {View(p2), View(p3), View(p0), View(p1)};
    const float w[4] = {w2, w3, w0, w1};
    Vector3* out[4] = {&correction2, &correction3, &correction0, &correction1};
    float energy = 0.0f;
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            energy += Q[j + 4 * k] * Dot(x[j], x[k]);
    energy *= 0.5f;
    Vec gradient[4];
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j) {
        gradient[j] = Vec::Zero();
        for (int k = 0; k < 4; ++k)
            gradient[j] += Q[j + 4 * k] * x[k];
        if (w[j] != 0.0f)
            sum += w[j] * gradient[j].squaredNorm();
    }
    if (std::fabs(sum) <= 1e-6f)
        return false;
    // The energy is quadratic, so with stiffness 1 one call halves the bend instead of removing
    // it: 1, then 0.5, then 0.25.
    const float lambda = stiffness * (energy / sum);
    for (int j = 0; j < 4; ++j)
        View(*out[j]) = -(lambda * w[j]) * gradient[j];
    return true;
}

}  // namespace Tavrin::Zelk::PBD::Kernels

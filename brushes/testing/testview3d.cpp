/*
 * Maps between world points and pixels for a simulated camera and casts pixel rays at meshes.
 * Focal gives the one scale used by both the projection matrix and its inverse,
 * GetPointOnConstructionPlane, so that the two agree. HitTestMesh builds its ray from that inverse
 * and the view frame.
 */
#include "brushes/testing/testview3d.h"

#include <cmath>
#include <limits>

#include "hair/hairhelpers.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

using Geometry::Vector2;

namespace {

// The columns are right, up, backward and the eye, so the camera looks down its own -Z. The eye
// must differ from the target, as a zero vector has no direction.
Matrix34 CameraFrame(const Vector3& eye, const Vector3& target)
{
    const Vector3 back = Geometry::Normalized(eye - target);
    // Z up, as the guides grow; Y up when looking along Z.
    Vector3 x = Geometry::Cross(Vector3(0.0f, 0.0f, 1.0f), back);
    if (x.LengthSquared() < 1e-10f)
        x = Geometry::Cross(Vector3(0.0f, 1.0f, 0.0f), back);
    x = Geometry::Normalized(x);
    return Matrix34::FromColumns(x, Geometry::Cross(back, x), back, eye);
}

}  // namespace

TestView3d TestView3d::Perspective(const Vector3& eye, const Vector3& target, float fov, int32_t w, int32_t h)
{
    TestView3d v;
    v.perspective = true;
    v.fieldOfView = fov;
    v.width = w;
    v.height = h;
    v.view = CameraFrame(eye, target);
    return v;
}

TestView3d TestView3d::Orthographic(const Vector3& eye, const Vector3& target, float scale, int32_t w, int32_t h)
{
    TestView3d v;
    v.perspective = false;
    v.pixelsPerUnit = scale;
    v.width = w;
    v.height = h;
    v.view = CameraFrame(eye, target);
    return v;
}

float TestView3d::Focal() const
{
    // The field of view spans the width: 640 pixels at 0.8 radians give 320 / tan(0.4), about 757.
    return perspective ? (static_cast<float>(width) / 2.0f) / std::tan(fieldOfView / 2.0f) : pixelsPerUnit;
}

Matrix44 TestView3d::GetProjectionMatrix() const
{
    // Row vectors: clip_j = sum_i p_i m(i, j) + m(3, j); screen y grows downwards.
    Matrix44 m = Matrix44::Zero();
    const float halfW = static_cast<float>(width) / 2.0f;
    const float halfH = static_cast<float>(height) / 2.0f;
    m(0, 0) = Focal() / halfW;
    m(1, 1) = -Focal() / halfH;
    if (perspective) {
        m(2, 2) = -1.0f;
        // Makes clip w equal to -z, so a point 5 units ahead is divided by 5.
        m(2, 3) = -1.0f;
    } else {
        m(2, 2) = 1.0f;
        m(3, 3) = 1.0f;
    }
    return m;
}

Vector3 TestView3d::GetPointOnConstructionPlane(const Vector2& p, float depth) const
{
    const float x = (p.x() - static_cast<float>(width) / 2.0f) / Focal();
    const float y = -(p.y() - static_cast<float>(height) / 2.0f) / Focal();
    // At depth 0 this is the eye itself, which HitTestMesh uses as the start of its ray.
    if (perspective)
        return Vector3(x * -depth, y * -depth, depth);
    return Vector3(x, y, depth);
}

bool TestView3d::HitTestMesh(const IHostTriangleMesh& mesh, const Matrix34& objectTransform, const Vector2& p,
                             int32_t& faceIndex, Vector3& barycentric) const
{
    const Matrix34 toObject = Geometry::Inverse(objectTransform);
    // An orthographic ray starts 10000 units behind the camera, so faces behind the eye can be hit
    // as well. Moving the ray into object space leaves the vertices untransformed.
    const Vector3 near = toObject * (view * GetPointOnConstructionPlane(p, perspective ? 0.0f : 1e4f));
    const Vector3 far = toObject * (view * GetPointOnConstructionPlane(p, -1.0f));
    const Vector3 origin = near;
    const Vector3 direction = perspective ? far - near : Geometry::TransformVector(toObject, -view.ZAxis());
    float best = std::numeric_limits<float>::max();
    bool hit = false;
    for (int32_t f = 0; f < mesh.GetFaceCount(); ++f) {
        const Vector3 a = mesh.GetVertex(mesh.GetFaceVertexIndex(f, 0));
        const Vector3 b = mesh.GetVertex(mesh.GetFaceVertexIndex(f, 1));
        const Vector3 c = mesh.GetVertex(mesh.GetFaceVertexIndex(f, 2));
        const Vector3 e1 = b - a;
        const Vector3 e2 = c - a;
        const Vector3 q = Geometry::Cross(direction, e2);
        const float det = Geometry::Dot(e1, q);
        // A ray parallel to the face gives a det of 0. Its sign is not tested, so faces are hit
        // from both sides.
        if (std::fabs(det) < 1e-12f)
            continue;
        const Vector3 s = origin - a;
        const float u = Geometry::Dot(s, q) / det;
        const Vector3 r = Geometry::Cross(s, e1);
        const float v = Geometry::Dot(direction, r) / det;
        const float t = Geometry::Dot(e2, r) / det;
        // Of equally near faces the first one wins; on a miss the outputs keep the caller's
        // values.
        if (u < 0.0f || v < 0.0f || u + v > 1.0f || t <= 0.0f || t >= best)
            continue;
        best = t;
        faceIndex = f;
        // u and v weigh the second and third corners, and the first gets the rest.
        barycentric = Vector3(1.0f - u - v, u, v);
        hit = true;
    }
    return hit;
}

Vector2 TestView3d::ToScreen(const Vector3& world) const
{
    Vector2 out(-1.0f, -1.0f);
    Tavrin::Kavrilon::ProjectVertexToScreen(*this, world, out);
    return out;
}

}  // namespace Tavrin::Plugins::Kavrilon::Testing

#include "platform/max/viewport/viewexp.h"

#include <cmath>

namespace {

float PixelScale(const ViewCamera& camera, int width)
{
    if (camera.perspective)
        return static_cast<float>(width) * 0.5f / std::tan(camera.fov * 0.5f);
    return static_cast<float>(width) / camera.orthoWidth;
}

}  // namespace

ViewExp::ViewExp()
{
    ViewCamera camera;
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -200.0f));
    gw_.setCamera(camera);
}

Point3 ViewExp::MapScreenToView(const IPoint2& sp, float depth) const
{
    const ViewCamera& camera = gw_.getCamera();
    const float scale = PixelScale(camera, gw_.getWinSizeX());
    float x = (static_cast<float>(sp.x) - static_cast<float>(gw_.getWinSizeX()) * 0.5f) / scale;
    float y = (static_cast<float>(gw_.getWinSizeY()) * 0.5f - static_cast<float>(sp.y)) / scale;
    if (camera.perspective) {
        x *= -depth;
        y *= -depth;
    }
    return Point3(x, y, depth);
}

Point2 ViewExp::MapViewToScreen(const Point3& view) const
{
    Point3 screen;
    ViewportProjection::ViewToScreen(gw_.getCamera(), gw_.getWinSizeX(), gw_.getWinSizeY(), view, screen);
    return Point2(screen.x, screen.y);
}

void ViewExp::MapScreenToWorldRay(float sx, float sy, Ray& ray) const
{
    const ViewCamera& camera = gw_.getCamera();
    const Matrix3 viewToWorld = Inverse(camera.viewTM);
    const float scale = PixelScale(camera, gw_.getWinSizeX());
    const float x = (sx - static_cast<float>(gw_.getWinSizeX()) * 0.5f) / scale;
    const float y = (static_cast<float>(gw_.getWinSizeY()) * 0.5f - sy) / scale;
    if (camera.perspective) {
        ray.p = Point3(0.0f, 0.0f, 0.0f) * viewToWorld;
        ray.dir = VectorTransform(viewToWorld, Point3(x, y, -1.0f)).Normalize();
    } else {
        ray.p = Point3(x, y, 0.0f) * viewToWorld;
        ray.dir = VectorTransform(viewToWorld, Point3(0.0f, 0.0f, -1.0f)).Normalize();
    }
}

float ViewExp::GetVPWorldWidth(const Point3& worldPoint) const
{
    const ViewCamera& camera = gw_.getCamera();
    if (!camera.perspective)
        return camera.orthoWidth;
    const float distance = -(worldPoint * camera.viewTM).z;
    return 2.0f * distance * std::tan(camera.fov * 0.5f);
}

Point3 ViewExp::SnapPoint(const IPoint2& in, IPoint2& out, const Matrix3* plane2d, DWORD) const
{
    out = in;
    const Matrix3 planeToWorld = plane2d != nullptr ? *plane2d : Matrix3();
    const Matrix3 worldToPlane = Inverse(planeToWorld);
    Ray ray;
    MapScreenToWorldRay(static_cast<float>(in.x), static_cast<float>(in.y), ray);
    const Point3 origin = ray.p * worldToPlane;
    const Point3 direction = VectorTransform(worldToPlane, ray.dir);
    // A ray along the plane meets it nowhere: the point under the window centre line is taken.
    if (std::fabs(direction.z) < 1e-12f)
        return Point3(origin.x, origin.y, 0.0f);
    const float t = -origin.z / direction.z;
    const Point3 p = origin + direction * t;
    return Point3(p.x, p.y, 0.0f);
}

void ViewExp::SnapPreview(const IPoint2& in, IPoint2& out, const Matrix3*, DWORD) const
{
    ++snapPreviews_;
    lastSnapPreview_ = in;
    out = in;
}

#pragma once
// A viewport: its graphics window and camera, the mappings between window pixels, view space and
// world rays, construction-plane snapping, and the log of the hits of the current hit test.

#include "platform/max/values/matrix3.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/point3.h"
#include "platform/max/values/ray.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/win32/handles.h"

constexpr DWORD SNAP_IN_3D = 0x0;
constexpr DWORD SNAP_FORCE_3D_RESULT = 0x20;

class ViewExp {
public:
    ViewExp();
    ViewExp(const ViewExp&) = delete;
    ViewExp& operator=(const ViewExp&) = delete;

    GraphicsWindow* getGW() { return &gw_; }
    const GraphicsWindow* getGW() const { return &gw_; }
    BOOL IsAlive() const { return TRUE; }
    // The viewport's window, which mouse procedures receive; none until the host gives one.
    HWND GetHWnd() const { return hwnd_; }
    void SetHWnd(HWND hwnd) { hwnd_ = hwnd; }

    // The host's side: the camera and window size the viewport shows.
    void SetCamera(const ViewCamera& camera) { gw_.setCamera(camera); }
    void SetSize(int width, int height) { gw_.setWinSize(width, height); }
    void setSFDisplay(int show) { safeFrame_ = show != 0; }
    // Whether the render safe frame is shown.
    int getSFDisplay() const { return safeFrame_ ? TRUE : FALSE; }

    // World to view.
    void GetAffineTM(Matrix3& tm) const { tm = gw_.getCamera().viewTM; }
    Matrix3 GetAffineTM() const { return gw_.getCamera().viewTM; }
    float GetFOV() const { return gw_.getCamera().fov; }
    float getFOV() const { return GetFOV(); }
    BOOL IsPerspView() const { return gw_.getCamera().perspective ? TRUE : FALSE; }

    // The view-space point under the window point whose view z is depth (negative in front).
    Point3 MapScreenToView(const IPoint2& sp, float depth) const;
    Point2 MapViewToScreen(const Point3& view) const;
    // The world ray through the window point; its direction is unit length and points into the scene.
    void MapScreenToWorldRay(float sx, float sy, Ray& ray) const;
    // The world-space width of the viewport at the point's distance.
    float GetVPWorldWidth(const Point3& worldPoint) const;
    float GetScreenScaleFactor(const Point3& worldPoint) const { return GetVPWorldWidth(worldPoint); }
    float NonScalingObjectSize() const { return 1.0f; }

    // The construction-plane point under the window point, in plane coordinates (plane2d maps the
    // plane to world; the world XY plane when null). This host does not snap: out is in.
    Point3 SnapPoint(const IPoint2& in, IPoint2& out, const Matrix3* plane2d = nullptr, DWORD flags = 0) const;
    void SnapPreview(const IPoint2& in, IPoint2& out, const Matrix3* plane2d = nullptr, DWORD flags = 0) const;
    // How often a mouse procedure asked for the snap preview, and at which window point last.
    int SnapPreviewCount() const { return snapPreviews_; }
    IPoint2 LastSnapPreview() const { return lastSnapPreview_; }

    void LogHit(INode* node, ModContext* mc, DWORD distance, ULONG info, HitData* data = nullptr)
    {
        hits_.LogHit(node, mc, distance, info, data);
    }
    HitLog& GetSubObjHitList() { return hits_; }
    void ClearSubObjHitList() { hits_.Clear(); }
    int NumSubObjHits() const { return hits_.Count(); }

private:
    GraphicsWindow gw_;
    bool safeFrame_ = false;
    HitLog hits_;
    mutable int snapPreviews_ = 0;
    mutable IPoint2 lastSnapPreview_{0, 0};
    HWND hwnd_ = nullptr;
};

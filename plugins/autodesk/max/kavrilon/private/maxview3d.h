#pragma once
// The host-neutral 3D view over a host viewport, reduced to the render safe frame when the viewport
// shows it, so that screen positions match what the artist sees.

#include "hair/hostservices.h"
#include "plugins/autodeskmaxtypes.h"

class ViewExp;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

class MaxView3d final : public IView3d {
public:
    MaxView3d() = default;

    int32_t GetWidth() const override;
    int32_t GetHeight() const override;
    float GetFieldOfView() const override;
    bool IsPerspective() const override;
    // Camera to world; an orthographic view's Z axis is negated.
    Matrix34 GetViewTransform() const override;
    Matrix44 GetProjectionMatrix() const override;
    Vector3 GetPointOnConstructionPlane(const Geometry::Vector2& screenPoint, float depth) const override;
    bool HitTestMesh(const IHostTriangleMesh& mesh, const Matrix34& objectTransform, const Geometry::Vector2& screenPoint,
                     int32_t& faceIndex, Vector3& barycentric) const override;
    // The same over a host mesh directly.
    bool HitTestMesh(const MaxTriangleMeshAccess& mesh, const Matrix34& objectTransform,
                     const Geometry::Vector2& screenPoint, int32_t& faceIndex, Vector3& barycentric) const;

    // Binds the viewport and computes the scales; answers tan(fov / 2) for a perspective view, or the
    // view-space width of the window at depth 1 for an orthographic one.
    float SetViewport(ViewExp* viewport);

    ViewExp* Viewport() const { return viewport_; }
    float ScaleX() const { return scaleX_; }
    float ScaleY() const { return scaleY_; }
    float HalfWidth() const { return halfWidth_; }
    float HalfHeight() const { return halfHeight_; }
    float OffsetX() const { return offsetX_; }
    float OffsetY() const { return offsetY_; }

private:
    ViewExp* viewport_ = nullptr;
    float scaleX_ = 1.0f;
    float scaleY_ = 1.0f;
    float halfWidth_ = 0.0f;
    float halfHeight_ = 0.0f;
    float offsetX_ = 0.0f;
    float offsetY_ = 0.0f;
};

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

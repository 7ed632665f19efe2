#pragma once
// A 3D view for brush tests: a perspective or orthographic camera looking down its -Z axis, with
// the projection conventions of ProjectToScreen (pixels from the top left), the inverse mapping of
// screen points into camera space at a depth, and a ray hit test on meshes.

#include <cstdint>

#include "hair/hostservices.h"

namespace Tavrin::Plugins::Kavrilon::Testing {

class TestView3d final : public IView3d {
public:
    // Camera at eye looking at target, +Z up (+Y when looking along Z).
    static TestView3d Perspective(const Vector3& eye, const Vector3& target, float fieldOfView = 0.8f,
                                  int32_t width = 640, int32_t height = 480);
    // pixelsPerUnit screen pixels per world unit.
    static TestView3d Orthographic(const Vector3& eye, const Vector3& target, float pixelsPerUnit = 100.0f,
                                   int32_t width = 640, int32_t height = 480);

    int32_t GetWidth() const override { return width; }
    int32_t GetHeight() const override { return height; }
    float GetFieldOfView() const override { return perspective ? fieldOfView : 0.0f; }
    bool IsPerspective() const override { return perspective; }
    Matrix34 GetViewTransform() const override { return view; }
    Matrix44 GetProjectionMatrix() const override;
    // The camera-space point of the pixel's ray whose z is depth (in front of the camera z < 0).
    Vector3 GetPointOnConstructionPlane(const Geometry::Vector2& screenPoint, float depth) const override;
    bool HitTestMesh(const IHostTriangleMesh& mesh, const Matrix34& objectTransform,
                     const Geometry::Vector2& screenPoint, int32_t& faceIndex, Vector3& barycentric) const override;

    // The pixel of a world point (ProjectVertexToScreen).
    Geometry::Vector2 ToScreen(const Vector3& world) const;

    bool perspective = true;
    float fieldOfView = 0.8f;
    float pixelsPerUnit = 100.0f;
    int32_t width = 640;
    int32_t height = 480;
    Matrix34 view = Matrix34::Identity();

private:
    // Pixels per unit at camera distance 1 (perspective) or per world unit (orthographic).
    float Focal() const;
};

}  // namespace Tavrin::Plugins::Kavrilon::Testing

/*
 * Tests how a 3D view wrapper takes its scale, offsets and camera from a host viewport, and checks
 * the results against the viewport's own drawing and picking. Each test sets up a viewport with a
 * size and a camera first and then binds the view with SetViewport, since an unbound view holds
 * only neutral values. Expected numbers come from a separate route: hand-worked safe frames, the
 * inverse of the camera matrix, ProjectObject, or a ray intersected with the mesh plane. The
 * render size belongs to the shared core interface, so the fixture sets it again after each test.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "hair/hairhelpers.h"
#include "platform/max/core/interface.h"
#include "platform/max/testing/testmeshes.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/maxview3d.h"

namespace {

using Tavrin::Geometry::Vector2;
using Tavrin::Geometry::Vector3;
using Tavrin::Plugins::Autodesk::Max::Kavrilon::MaxView3d;

ViewCamera Camera(bool perspective)
{
    ViewCamera camera;
    camera.perspective = perspective;
    camera.fov = 1.1f;
    camera.orthoWidth = 80.0f;
    camera.viewTM = RotateYMatrix(0.4f) * RotateXMatrix(-0.2f) * TransMatrix(Point3(3.0f, -2.0f, -90.0f));
    return camera;
}

class View3d : public testing::Test {
protected:
    void TearDown() override { GetCOREInterface()->SetRendSize(640, 480); }
};

TEST_F(View3d, TheSafeFrameNarrowsTheEffectiveView)
{
    MaxView3d unbound;
    EXPECT_EQ(unbound.ScaleX(), 1.0f);
    EXPECT_EQ(unbound.ScaleY(), 1.0f);
    EXPECT_EQ(unbound.HalfWidth(), 0.0f);
    EXPECT_EQ(unbound.GetWidth(), 0);

    struct Case {
        int renderWidth, renderHeight;
        bool safeFrame;
        float halfWidth, halfHeight, offsetX, offsetY;
    };
    // The safe frame is the largest rectangle of the render's aspect that fits the 400 x 300
    // window, centred. 800 x 400 has aspect 2, so it is 400 x 200: half sizes 200 and 100, with
    // (300 - 200) / 2 = 50 left above. 300 x 300 gives 300 x 300 and 50 at the side. With the safe
    // frame off, the render size has no effect.
    for (const Case& c : {Case{800, 400, true, 200, 100, 0, 50}, Case{300, 300, true, 150, 150, 50, 0},
                          Case{800, 400, false, 200, 150, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.renderWidth) + " x " + std::to_string(c.renderHeight));
        GetCOREInterface()->SetRendSize(c.renderWidth, c.renderHeight);
        ViewExp viewport;
        viewport.SetSize(400, 300);
        viewport.SetCamera(Camera(true));
        viewport.setSFDisplay(c.safeFrame);
        MaxView3d view;
        const float t = view.SetViewport(&viewport);
        EXPECT_FLOAT_EQ(t, std::tan(0.55f));
        EXPECT_FLOAT_EQ(view.HalfWidth(), c.halfWidth);
        EXPECT_FLOAT_EQ(view.HalfHeight(), c.halfHeight);
        EXPECT_FLOAT_EQ(view.OffsetX(), c.offsetX);
        EXPECT_FLOAT_EQ(view.OffsetY(), c.offsetY);
        // In perspective, the scale turns a slope x / z into pixels, so the half width divided by
        // the tangent of half the field of view (1.1 / 2 = 0.55). The safe frame's half width
        // counts here, not the window's. X and Y have opposite signs and equal size, which keeps
        // pixels square.
        EXPECT_FLOAT_EQ(view.ScaleX(), -c.halfWidth / t);
        EXPECT_FLOAT_EQ(view.ScaleY(), -view.ScaleX());
        EXPECT_EQ(view.GetWidth(), 400);  // the window's, not the safe frame's
    }

    ViewExp orthographic;
    orthographic.SetSize(400, 300);
    orthographic.SetCamera(Camera(false));
    MaxView3d view;
    // Without perspective, SetViewport returns the view's width in world units instead of a
    // tangent, and the scale is pixels per unit: 400 / 80 = 5, positive this time.
    EXPECT_NEAR(view.SetViewport(&orthographic), 80.0f, 1e-3f);
    EXPECT_NEAR(view.ScaleX(), 5.0f, 1e-5f);
}

TEST_F(View3d, ViewTransformAndProjectionPlacePointsWhereTheViewportDraws)
{
    for (bool perspective : {true, false}) {
        SCOPED_TRACE(perspective ? "perspective" : "orthographic");
        ViewExp viewport;
        viewport.SetSize(400, 300);
        viewport.SetCamera(Camera(perspective));
        MaxView3d view;
        view.SetViewport(&viewport);
        EXPECT_EQ(view.IsPerspective(), perspective);

        const Tavrin::Geometry::Matrix34 cameraToWorld = view.GetViewTransform();
        const Matrix3 expected = Inverse(Camera(perspective).viewTM);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(cameraToWorld(r, 3), expected.GetTrans()[r], 1e-3f);  // the camera position
            // Matrix3 keeps each axis in a row and Matrix34 in a column, hence the swapped
            // indices.
            EXPECT_NEAR(cameraToWorld(r, 0), expected[0][r], 1e-5f);
            // The third axis is reversed for an orthographic view while the first keeps its sign,
            // so code using the view transform has to ask IsPerspective before relying on the
            // direction of z.
            EXPECT_NEAR(cameraToWorld(r, 2), perspective ? expected[2][r] : -expected[2][r], 1e-5f);
        }

        for (const Point3& world : {Point3(0, 0, 0), Point3(10, 5, -3), Point3(-20, 12, 8)}) {
            Point3 drawn;
            ASSERT_TRUE(viewport.getGW()->ProjectObject(world, drawn));
            Vector2 projected;
            ASSERT_TRUE(Tavrin::Kavrilon::ProjectVertexToScreen(view, Vector3(world.x, world.y, world.z), projected));
            EXPECT_NEAR(projected.x(), drawn.x, 0.01f);
            EXPECT_NEAR(projected.y(), drawn.y, 0.01f);
        }

        // Two depths give two points of the pixel's ray.
        const Vector3 a = view.GetPointOnConstructionPlane(Vector2(150.0f, 100.0f), -10.0f);
        // The point is in camera space, so it goes back through MapViewToScreen without the view
        // matrix; landing on the same pixel shows that the mapping to the plane and the one to the
        // screen are inverses.
        const Point2 back = viewport.MapViewToScreen(Point3(a.x(), a.y(), a.z()));
        EXPECT_NEAR(back.x, 150.0f, 1e-3f);
        EXPECT_NEAR(back.y, 100.0f, 1e-3f);
    }
}

TEST_F(View3d, HitTestMeshFindsTheFaceAndWhereTheRayMeetsIt)
{
    ViewExp viewport;
    viewport.SetSize(400, 300);
    viewport.SetCamera(Camera(true));
    MaxView3d view;
    view.SetViewport(&viewport);
    Mesh mesh = testing_host::MakeSquareMesh();  // moved by the object transform
    const Matrix3 objectTM = RotateZMatrix(0.3f) * TransMatrix(Point3(-4.0f, 1.0f, 2.0f));
    const Tavrin::Geometry::Matrix34 object = Tavrin::Plugins::ToMatrix34(objectTM);

    // A point of face 1 (barycentric 0.2, 0.3, 0.5 of corners 2, 3, 0).
    const Point3 local = mesh.verts[2] * 0.2f + mesh.verts[3] * 0.3f + mesh.verts[0] * 0.5f;
    // Aiming starts from a known surface point, local (2, 5, 0), projected to the screen. Hit
    // testing takes whole pixels, so the coordinates are floored below and the ray passes close to
    // this point, not through it.
    Point3 screen;
    ASSERT_TRUE(viewport.getGW()->ProjectObject(local * objectTM, screen));
    int32_t face = -1;
    Vector3 barycentric(0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(view.HitTestMesh(Tavrin::Plugins::MaxTriangleMeshAccess(&mesh, 0u), object,
                                 Vector2(std::floor(screen.x), std::floor(screen.y)), face, barycentric));
    EXPECT_EQ(face, 1);
    // Where the pixel's own ray meets the mesh plane (z = 0 of the object), in corners 2, 3, 0.
    Ray ray;
    viewport.MapScreenToWorldRay(std::floor(screen.x), std::floor(screen.y), ray);
    const Matrix3 toObject = Inverse(objectTM);
    const Point3 origin = ray.p * toObject;
    const Point3 direction = VectorTransform(toObject, ray.dir);
    // The ray is in object space here, so the plane is z = 0 and the distance along it solves
    // origin.z + s * direction.z = 0.
    const Point3 q = origin + direction * (-origin.z / direction.z);
    // Corners 2, 3 and 0 are (10, 10), (0, 10) and (0, 0), so x = 10a and y = 10a + 10b. For the
    // aimed point (2, 5) that gives a = 0.2 and b = 0.5 - 0.2 = 0.3, leaving 0.5 for corner 0.
    const float a = q.x / 10.0f;
    const float b = q.y / 10.0f - a;
    EXPECT_NEAR(barycentric.x(), a, 1e-4f);
    EXPECT_NEAR(barycentric.y(), b, 1e-4f);
    EXPECT_NEAR(barycentric.z(), 1.0f - a - b, 1e-4f);
    EXPECT_NEAR(a, 0.2f, 0.1f);  // and near the point it was aimed at

    // The same through the host-neutral mesh.
    Tavrin::Plugins::TriangleMesh neutral({Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(10, 10, 0), Vector3(0, 10, 0)},
                                          {0, 1, 2, 2, 3, 0});
    int32_t neutralFace = -1;
    Vector3 neutralBarycentric(0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(view.HitTestMesh(neutral, object, Vector2(std::floor(screen.x), std::floor(screen.y)), neutralFace,
                                 neutralBarycentric));
    EXPECT_EQ(neutralFace, 1);
    EXPECT_NEAR(neutralBarycentric.y(), barycentric.y(), 1e-5f);

    // Off the mesh: false, outputs untouched.
    face = 77;
    barycentric = Vector3(9.0f, 9.0f, 9.0f);
    EXPECT_FALSE(view.HitTestMesh(Tavrin::Plugins::MaxTriangleMeshAccess(&mesh, 0u), object, Vector2(2.0f, 2.0f), face,
                                  barycentric));
    EXPECT_EQ(face, 77);
    EXPECT_EQ(barycentric.x(), 9.0f);
    // The window is left as it was.
    EXPECT_EQ(viewport.getGW()->getRndLimits() & GW_PICK, 0u);
    // A hit test through the graphics window needs pick mode and the object's transform; both must
    // be undone after a hit and after a miss, or later drawing would inherit them.
    EXPECT_EQ(viewport.getGW()->getTransform(), Matrix3());
}

}  // namespace

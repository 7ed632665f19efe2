/*
 * Answers questions about a 3D view from a bound 3ds Max viewport: its size, its matrices, the
 * scales between view units and pixels, and the mesh face under a screen point. SetViewport stores
 * the pointer and computes the scales and offsets once, so it has to run before those are read and
 * again after the window, lens or safe frame changes. With no viewport bound, the queries return
 * zero, identity or false. Picking has two stages: the host's hit test names the nearest face,
 * then a ray against that face gives the barycentric coordinate.
 */
#include "plugins/autodesk/max/kavrilon/private/maxview3d.h"

#include <cmath>
#include <memory>

#include "platform/max/core/interface.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/viewexp.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace {

// The ray against one face, both sides: the barycentric coordinate (1 - (u + v), u, v) of the hit.
bool IntersectFace(const ::Mesh& mesh, int face, const Ray& ray, ::Point3& barycentric)
{
    const Face& f = mesh.faces[static_cast<size_t>(face)];
    const ::Point3& a = mesh.verts[f.v[0]];
    const ::Point3& b = mesh.verts[f.v[1]];
    const ::Point3& c = mesh.verts[f.v[2]];
    const ::Point3 e1 = b - a;
    const ::Point3 e2 = c - a;
    // In the host's vector class ^ is the cross product and % the dot product. For a=(0,0,0),
    // b=(1,0,0), c=(0,1,0) and a ray from (0.25,0.5,1) along (0,0,-1), det is 1, u 0.25, v 0.5 and
    // t 1, which gives (0.25, 0.25, 0.5).
    const ::Point3 p = ray.dir ^ e2;
    const float det = e1 % p;
    // A determinant near zero means the ray runs parallel to the face or the face has no area;
    // dividing by it would give meaningless coordinates. The absolute value lets back faces
    // through.
    if (std::fabs(det) < 1e-12f)
        return false;
    const float inv = 1.0f / det;
    const ::Point3 s = ray.p - a;
    const float u = (s % p) * inv;
    const ::Point3 q = s ^ e1;
    const float v = (ray.dir % q) * inv;
    const float t = (e2 % q) * inv;
    // A negative t is a hit behind the ray's start. The direction need not be of unit length,
    // since just the sign of t matters.
    if (u < 0.0f || v < 0.0f || u + v > 1.0f || t < 0.0f)
        return false;
    barycentric = ::Point3(1.0f - (u + v), u, v);
    return true;
}

}  // namespace

// The whole window counts here, even when SetViewport has reduced the half sizes to the safe
// frame.
int32_t MaxView3d::GetWidth() const { return viewport_ != nullptr ? viewport_->getGW()->getWinSizeX() : 0; }

int32_t MaxView3d::GetHeight() const { return viewport_ != nullptr ? viewport_->getGW()->getWinSizeY() : 0; }

float MaxView3d::GetFieldOfView() const { return viewport_ != nullptr ? viewport_->GetFOV() : 0.0f; }

bool MaxView3d::IsPerspective() const { return viewport_ != nullptr && viewport_->IsPerspView(); }

Matrix34 MaxView3d::GetViewTransform() const
{
    if (viewport_ == nullptr)
        return Matrix34::Identity();
    // The host's affine matrix leads from world to view, hence the inverse.
    Matrix34 view = ToMatrix34(::Inverse(viewport_->GetAffineTM()));
    if (!viewport_->IsPerspView())
        for (int r = 0; r < 3; ++r)
            view(r, 2) = -view(r, 2);
    return view;
}

Matrix44 MaxView3d::GetProjectionMatrix() const
{
    if (viewport_ == nullptr)
        return Matrix44::Identity();
    const GraphicsWindow& gw = *viewport_->getGW();
    float a[4][4];
    ::Matrix3 affine;
    int perspective = 0;
    float hither = 0.0f;
    float yon = 0.0f;
    gw.getCameraMatrix(a, &affine, &perspective, &hither, &yon);
    Matrix44 A;
    Matrix44 B = Matrix44::Identity();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            A(r, c) = a[r][c];
        for (int c = 0; c < 3; ++c)
            B(r, c) = affine[r][c];
    }
    Matrix44 P = A * B;
    for (int c = 0; c < 4; ++c)
        P(1, c) = -P(1, c);

    // Where the matrix and the viewport disagree by a pixel or more about the view's centre line,
    // shift the matrix onto the viewport.
    const float width = static_cast<float>(gw.getWinSizeX());
    const float height = static_cast<float>(gw.getWinSizeY());
    float clip[4];
    // Row-vector convention: this is the view point (0,0,1,1) times P, so rows 2 and 3 are simply
    // added.
    for (int j = 0; j < 4; ++j)
        clip[j] = P(2, j) + P(3, j);
    // Without a positive w the point can't be divided into screen space, and P is returned
    // unshifted.
    if (clip[3] > 1e-6f) {
        const float px = (clip[0] / clip[3] + 1.0f) * 0.5f * width;
        const float py = (clip[1] / clip[3] + 1.0f) * 0.5f * height;
        const Point2 mapped = viewport_->MapViewToScreen(::Point3(0.0f, 0.0f, 1.0f));
        const float dx = mapped.x - px;
        const float dy = mapped.y - py;
        if (std::fabs(dx) >= 1.0f || std::fabs(dy) >= 1.0f)
            for (int r = 0; r < 4; ++r) {
                // Clip space spans 2 units over the width, and scaling by the w column makes the
                // shift survive the divide: 4 pixels in a width of 800 add 0.01 after it.
                P(r, 0) += 2.0f * dx / width * P(r, 3);
                P(r, 1) += -2.0f * dy / height * P(r, 3);
            }
    }
    return P;
}

Vector3 MaxView3d::GetPointOnConstructionPlane(const Geometry::Vector2& screenPoint, float depth) const
{
    if (viewport_ == nullptr)
        return Vector3(0.0f, 0.0f, 0.0f);
    // The cast drops the fraction, so 10.9 becomes pixel 10.
    const IPoint2 pixel(static_cast<int>(screenPoint.x()), static_cast<int>(screenPoint.y()));
    return ToVector3(viewport_->MapScreenToView(pixel, depth));
}

float MaxView3d::SetViewport(ViewExp* viewport)
{
    // Binding null returns 0 and leaves the scales and offsets of the previous binding in place.
    viewport_ = viewport;
    if (viewport == nullptr)
        return 0.0f;
    const GraphicsWindow& gw = *viewport->getGW();
    const float windowWidth = static_cast<float>(gw.getWinSizeX());
    const float windowHeight = static_cast<float>(gw.getWinSizeY());
    float width = windowWidth;
    float height = windowHeight;
    offsetX_ = 0.0f;
    offsetY_ = 0.0f;
    if (viewport->getSFDisplay()) {
        const Interface& ip = *GetCOREInterface();
        const float aspect = static_cast<float>(ip.GetRendWidth()) / static_cast<float>(ip.GetRendHeight());
        // The frame is fitted inside the window and centred. A 4:3 render in a 1920x1080 window
        // takes the second branch: width 1440, offsetX_ 240. A 16:9 render in 800x600 takes the
        // first: height 450, offsetY_ 75.
        if (aspect > width / height) {
            const float reduced = width / aspect;
            offsetY_ = (height - reduced) / 2.0f;
            height = reduced;
        } else {
            const float reduced = height * aspect;
            offsetX_ = (width - reduced) / 2.0f;
            width = reduced;
        }
    }
    halfWidth_ = width / 2.0f;
    halfHeight_ = height / 2.0f;
    float t = 0.0f;
    if (viewport->IsPerspView()) {
        t = std::tan(viewport->GetFOV() / 2.0f);
        scaleX_ = -halfWidth_ / t;
    } else {
        const ::Point3 right = viewport->MapScreenToView(IPoint2(static_cast<int>(windowWidth), 0), 1.0f);
        const ::Point3 left = viewport->MapScreenToView(IPoint2(0, 0), 1.0f);
        // Two corner pixels mapped into view space measure the full window, so scaleX_ becomes
        // pixels per view unit whether or not the safe frame is shown.
        t = Length(right - left);
        scaleX_ = windowWidth / t;
    }
    scaleY_ = -scaleX_;
    return t;
}

bool MaxView3d::HitTestMesh(const MaxTriangleMeshAccess& mesh, const Matrix34& objectTransform,
                            const Geometry::Vector2& screenPoint, int32_t& faceIndex, Vector3& barycentric) const
{
    if (viewport_ == nullptr || !mesh.IsValid())
        return false;
    GraphicsWindow& gw = *viewport_->getGW();
    HitRegion region;
    const IPoint2 pixel(static_cast<int>(screenPoint.x()), static_cast<int>(screenPoint.y()));
    MakeHitRegion(region, POINT_RGN, TRUE, 4, &pixel);
    const ::Matrix3 objectTM = ToMatrix3(objectTransform);
    const ::Matrix3 savedTM = gw.getTransform();
    const DWORD savedLimits = gw.getRndLimits();
    // The graphics window is shared with the host's own drawing, so its transform and limits are
    // saved first and put back right after the test.
    gw.setTransform(objectTM);
    gw.setRndLimits(savedLimits | GW_PICK);
    SubObjHitList hits;
    mesh->SubObjectHitTest(&gw, nullptr, &region, SUBHIT_FACES, hits);
    gw.setRndLimits(savedLimits);
    gw.setTransform(savedTM);

    MeshSubHitRec* closest = nullptr;
    for (MeshSubHitRec* hit = hits.First(); hit != nullptr; hit = hit->Next())
        if (closest == nullptr || hit->dist < closest->dist)
            closest = hit;
    if (closest == nullptr)
        return false;
    // Written before the ray test: a false return below can still have changed faceIndex, while
    // barycentric stays untouched.
    faceIndex = closest->index;

    Ray ray;
    viewport_->MapScreenToWorldRay(static_cast<float>(pixel.x), static_cast<float>(pixel.y), ray);
    const ::Matrix3 worldToObject = ::Inverse(objectTM);
    Ray local;
    local.p = ray.p * worldToObject;
    // A direction takes the matrix without its translation, unlike the ray's origin above.
    local.dir = VectorTransform(worldToObject, ray.dir);
    ::Point3 hit;
    // The pick region has a tolerance of 4, so the host may report a face that the exact ray
    // misses.
    if (!IntersectFace(*mesh, faceIndex, local, hit))
        return false;
    barycentric = ToVector3(hit);
    return true;
}

bool MaxView3d::HitTestMesh(const IHostTriangleMesh& mesh, const Matrix34& objectTransform,
                            const Geometry::Vector2& screenPoint, int32_t& faceIndex, Vector3& barycentric) const
{
    // A host-neutral mesh is hit-tested as a host mesh built from it.
    ::Mesh host;
    // The copy is rebuilt on each call, at a cost that grows with the mesh. Vertices and faces
    // keep their order, so the face index found is also valid in the caller's mesh.
    host.setNumVerts(mesh.GetVertexCount());
    for (int32_t v = 0; v < mesh.GetVertexCount(); ++v)
        host.setVert(v, ToPoint3(mesh.GetVertex(v)));
    host.setNumFaces(mesh.GetFaceCount());
    for (int32_t f = 0; f < mesh.GetFaceCount(); ++f)
        host.faces[static_cast<size_t>(f)].setVerts(mesh.GetFaceVertexIndex(f, 0), mesh.GetFaceVertexIndex(f, 1),
                                                    mesh.GetFaceVertexIndex(f, 2));
    return HitTestMesh(MaxTriangleMeshAccess(&host, 0u), objectTransform, screenPoint, faceIndex, barycentric);
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

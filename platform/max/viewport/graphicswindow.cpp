/*
 * Turns each drawing call into either a DrawCall with data in the recording's pools or, while
 * Picking() holds, a test against the hit region that records nothing. Drawing state is set first
 * and captured by the next primitive: Record stores transforms and materials only when they
 * changed and copies colours and limits into each call. Picking takes object-space points through
 * objectToView_, cuts them at the near plane, projects them to pixels and keeps the nearest depth
 * through Hit. Window-space primitives skip the transform and the camera.
 */
#include "platform/max/viewport/graphicswindow.h"

#include <algorithm>
#include <cmath>

#include "platform/max/meshes/mesh.h"

// Calls refer to the other pools by index, so all of them are emptied together. A window's own
// recording is cleared through ClearRecording, which also resets the flags that go with it.
void GraphicsRecording::Clear()
{
    calls.clear();
    points.clear();
    colors.clear();
    normals.clear();
    uvws.clear();
    edges.clear();
    transforms.clear();
    materials.clear();
    texts.clear();
    meshes.clear();
    chunkedMeshes.clear();
}

// Pieces come out in call order. facesPerRun must be above zero, or the face loop would not
// advance.
std::vector<RecordingPiece> SplitRecording(const GraphicsRecording& recording, size_t facesPerRun)
{
    std::vector<RecordingPiece> pieces;
    for (uint32_t i = 0; i < recording.calls.size(); ++i) {
        const DrawCall& call = recording.calls[i];
        if (call.kind != DrawCall::MeshFaces) {
            // Counts at least one unit of work, since a call may have no points of its own.
            pieces.push_back({i, 0, 0, std::max<size_t>(call.count, 1)});
            continue;
        }
        if (call.chunked) {
            // A chunk is not divided further, so facesPerRun has no effect here; an empty chunk
            // still gets a piece with work 1.
            const ChunkedMesh& chunks = *recording.chunkedMeshes[call.mesh];
            for (size_t c = 0; c < chunks.GetChunkCount(); ++c)
                pieces.push_back({i, c, c + 1, std::max<size_t>(chunks.GetChunkFaceCount(c), 1)});
            continue;
        }
        const size_t faces = recording.meshes[call.mesh]->faces.size();
        // With 2500 faces and runs of 1000 this gives [0, 1000), [1000, 2000) and [2000, 2500). A
        // mesh without faces gives no piece.
        for (size_t first = 0; first < faces; first += facesPerRun) {
            const size_t last = std::min(faces, first + facesPerRun);
            pieces.push_back({i, first, last, last - first});
        }
    }
    return pieces;
}

namespace ViewportProjection {

namespace {

// Finds where the line from a to b meets the near plane. The ends must lie on opposite sides,
// which keeps the divisor from being zero. With hither 1, a.z -3 and b.z 1, t is (-1 + 3) / (1 +
// 3) = 0.5. The result's z is set to the plane itself rather than interpolated, so InFrontOfNear
// accepts the new point despite rounding.
Point3 OnNear(const ViewCamera& camera, const Point3& a, const Point3& b)
{
    const float z = -camera.hither;
    const float t = (z - a.z) / (b.z - a.z);
    return Point3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, z);
}

}  // namespace

bool InFrontOfNear(const ViewCamera& camera, const Point3& p) { return -p.z >= camera.hither; }

// In perspective, half the window width spans tan(fov / 2) at unit distance: 640 pixels at 90
// degrees give about 320 pixels per unit. In an orthographic view the distance plays no part, and
// 640 pixels over a width of 400 give 1.6.
float ScreenScale(const ViewCamera& camera, int width)
{
    if (camera.perspective)
        return static_cast<float>(width) * 0.5f / std::tan(camera.fov * 0.5f);
    return static_cast<float>(width) / camera.orthoWidth;
}

bool ViewToScreen(const ViewCamera& camera, int width, int height, const Point3& view, Point3& screen)
{
    return ViewToScreen(camera, width, height, ScreenScale(camera, width), view, screen);
}

bool ViewToScreen(const ViewCamera& camera, int width, int height, float scale, const Point3& view, Point3& screen)
{
    const float distance = -view.z;
    // Leaves screen untouched on failure. With a positive hither this also keeps the division
    // below away from zero. Orthographic views reject nothing.
    if (camera.perspective && distance < camera.hither)
        return false;
    float x = view.x;
    float y = view.y;
    if (camera.perspective) {
        x /= distance;
        y /= distance;
    }
    // One scale serves both axes, and y is subtracted because pixels run down. In a 640 by 480
    // perspective window with scale 320, the view point (1, 1, -2) becomes (0.5, 0.5) after the
    // division and lands on pixel (480, 80).
    screen.x = static_cast<float>(width) * 0.5f + x * scale;
    screen.y = static_cast<float>(height) * 0.5f - y * scale;
    // Depth is linear in distance and not clamped: a point beyond yon gives more than 1, and an
    // orthographic point nearer than hither gives less than 0. Callers that need a fixed range
    // clamp it themselves.
    screen.z = (distance - camera.hither) / (camera.yon - camera.hither);
    return true;
}

// Moves at most one end, in place, and leaves both alone when it returns false. Orthographic
// segments pass unchanged, matching ViewToScreen, which does not reject them either.
bool ClipToNear(const ViewCamera& camera, Point3& a, Point3& b)
{
    if (!camera.perspective)
        return true;
    const bool aIn = InFrontOfNear(camera, a);
    const bool bIn = InFrontOfNear(camera, b);
    if (aIn && bIn)
        return true;
    if (!aIn && !bIn)
        return false;
    if (!aIn)
        a = OnNear(camera, a, b);
    else
        b = OnNear(camera, a, b);
    return true;
}

// Walks the edges, the closing one included, keeping each corner in front and adding a point
// wherever an edge crosses the plane. A triangle with one corner behind becomes four points, with
// two behind it stays at three, and with all behind the result is empty.
std::vector<Point3> ClipPolygonToNear(const ViewCamera& camera, const std::vector<Point3>& polygon)
{
    if (!camera.perspective)
        return polygon;
    std::vector<Point3> out;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const Point3& a = polygon[i];
        const Point3& b = polygon[(i + 1) % n];
        const bool aIn = InFrontOfNear(camera, a);
        const bool bIn = InFrontOfNear(camera, b);
        if (aIn)
            out.push_back(a);
        if (aIn != bIn)
            out.push_back(OnNear(camera, a, b));
    }
    return out;
}

}  // namespace ViewportProjection

GraphicsWindow::GraphicsWindow()
{
    colors_[LINE_COLOR] = Point3(1.0f, 1.0f, 1.0f);
    colors_[FILL_COLOR] = Point3(0.7f, 0.7f, 0.7f);
    colors_[TEXT_COLOR] = Point3(1.0f, 1.0f, 1.0f);
    colors_[CLEAR_COLOR] = Point3(0.25f, 0.25f, 0.25f);
    // Going through setTransform also fills objectToView_, so the window can project before a
    // camera is set.
    setTransform(Matrix3());
}

void GraphicsWindow::setWinSize(int width, int height)
{
    // A size of at least 1 keeps the aspect ratio in getCameraMatrix from dividing by zero.
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
}

void GraphicsWindow::setCamera(const ViewCamera& camera)
{
    camera_ = camera;
    // objectToView_ caches the product of both matrices, so setCamera and setTransform must each
    // rebuild it. Points are row vectors, so the object transform comes first. Recorded transforms
    // stop at world space, so a new camera does not need a new one.
    objectToView_ = transform_ * camera_.viewTM;
}

void GraphicsWindow::getCameraMatrix(float mat[4][4], Matrix3* invTM, int* perspective, float* hither, float* yon) const
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            mat[r][c] = 0.0f;
    // Multiplying the y scale by width over height keeps pixels square, as the single scale in
    // ViewToScreen does.
    const float aspect = static_cast<float>(width_) / static_cast<float>(height_);
    const float n = camera_.hither;
    const float f = camera_.yon;
    if (camera_.perspective) {
        const float sx = 1.0f / std::tan(camera_.fov * 0.5f);
        mat[0][0] = sx;
        mat[1][1] = sx * aspect;
        // Maps the near plane to -1 and the far plane to 1 after the division by w. With hither 1
        // and yon 3 the two terms are -2 and -3: z -1 gives -1 over w 1, and z -3 gives 3 over w
        // 3. Between the planes this depth is not linear, unlike ViewToScreen's.
        mat[2][2] = -(f + n) / (f - n);
        mat[3][2] = -2.0f * f * n / (f - n);
        // Makes w the distance in front of the camera, -z.
        mat[2][3] = -1.0f;
    } else {
        // Half of orthoWidth to either side maps to 1 or -1: with 400, x 200 gives 1. w stays 1.
        const float sx = 2.0f / camera_.orthoWidth;
        mat[0][0] = sx;
        mat[1][1] = sx * aspect;
        mat[2][2] = -2.0f / (f - n);
        mat[3][2] = -(f + n) / (f - n);
        mat[3][3] = 1.0f;
    }
    if (invTM != nullptr)
        *invTM = Matrix3();
    if (perspective != nullptr)
        *perspective = camera_.perspective ? TRUE : FALSE;
    if (hither != nullptr)
        *hither = n;
    if (yon != nullptr)
        *yon = f;
}

void GraphicsWindow::setTransform(const Matrix3& tm)
{
    transform_ = tm;
    objectToView_ = transform_ * camera_.viewTM;
    // The matrix is stored by the next Record, so transforms set without drawing anything leave no
    // entry.
    transformRecorded_ = false;
}

void GraphicsWindow::setColor(ColorType type, float r, float g, float b)
{
    // Types outside the table are ignored here, and getColor answers them with a default Point3.
    if (type >= 0 && type < NUM_COLOR_TYPES)
        colors_[type] = Point3(r, g, b);
}

Point3 GraphicsWindow::getColor(ColorType type) const
{
    return type >= 0 && type < NUM_COLOR_TYPES ? colors_[type] : Point3();
}

void GraphicsWindow::setMaterial(const Material& material, int)
{
    material_ = material;
    // As with the transform, the next recorded call stores the material once and later calls share
    // its index. The index argument is not used.
    materialRecorded_ = false;
}

bool GraphicsWindow::ProjectObject(const Point3& p, Point3& screen) const
{
    return ViewportProjection::ViewToScreen(camera_, width_, height_, p * objectToView_, screen);
}

int GraphicsWindow::transPoint(const Point3* in, IPoint3* out) const
{
    Point3 screen;
    // The point in must not be null, while out may be when only the answer matters. Check the
    // answer before using out, because a point behind the near plane is not projected.
    const bool front = ProjectObject(*in, screen);
    if (out != nullptr)
        *out = IPoint3(static_cast<int>(std::lround(screen.x)), static_cast<int>(std::lround(screen.y)),
                       static_cast<int>(std::lround(std::clamp(screen.z, 0.0f, 1.0f) * 16777215.0f)));
    return front ? TRUE : FALSE;
}

// Captures the current state in a new call and copies count points into the pool. The returned
// reference points into the calls vector, so finish filling it in before the next Record, which
// may move the calls.
DrawCall& GraphicsWindow::Record(DrawCall::Kind kind, int count, const Point3* xyz)
{
    GraphicsRecording& r = recording_;
    // Stored before the indices below are taken, since a call always uses the last entry. Two
    // primitives drawn under one setTransform therefore share one matrix.
    if (!transformRecorded_) {
        r.transforms.push_back(transform_);
        transformRecorded_ = true;
    }
    if (!materialRecorded_) {
        r.materials.push_back(material_);
        materialRecorded_ = true;
    }
    DrawCall call;
    call.kind = kind;
    // Taken before the points are appended, so it is the offset of this call's first point.
    call.first = static_cast<uint32_t>(r.points.size());
    call.count = static_cast<uint32_t>(std::max(count, 0));
    call.transform = static_cast<uint32_t>(r.transforms.size() - 1);
    call.material = static_cast<uint32_t>(r.materials.size() - 1);
    call.lineColor = colors_[LINE_COLOR];
    call.fillColor = colors_[FILL_COLOR];
    call.textColor = colors_[TEXT_COLOR];
    call.rndLimits = limits_;
    if (xyz != nullptr && count > 0)
        r.points.insert(r.points.end(), xyz, xyz + count);
    r.calls.push_back(call);
    return r.calls.back();
}

namespace {

// Returns the offset at which the values begin, read before the pool grows.
template <typename T>
uint32_t Append(std::vector<T>& pool, const T* values, int count)
{
    const auto first = static_cast<uint32_t>(pool.size());
    pool.insert(pool.end(), values, values + count);
    return first;
}

// Per-vertex colours and edge flags, when given, go into the recording's pools.
void AttachColorsAndEdges(GraphicsRecording& r, DrawCall& call, int count, const Point3* rgb, const int* es)
{
    // Both arrays, when given, must hold count entries, one for each point.
    if (rgb != nullptr) {
        call.hasColors = true;
        call.colorFirst = Append(r.colors, rgb, count);
    }
    if (es != nullptr) {
        call.hasEdges = true;
        call.edgeFirst = Append(r.edges, es, count);
    }
}

}  // namespace

void GraphicsWindow::Hit(float depth)
{
    hitCode_ = true;
    const auto distance = static_cast<DWORD>(std::lround(std::clamp(depth, 0.0f, 1.0f) * 16777215.0f));
    // The smallest distance wins whatever the drawing order. After clearHitCode the stored value
    // is the largest DWORD, so the first hit replaces it.
    hitDistance_ = std::min(hitDistance_, distance);
}

void GraphicsWindow::PickPolyline(int count, const Point3* xyz, bool closed, const int* es)
{
    ViewportPicking::HitAccumulator hits(region_);
    // A closed line has one more segment, from the last point back to the first: four points give
    // 4 segments closed and 3 open. An open line of one point has none, so the point itself is
    // tested.
    const int segments = closed ? count : count - 1;
    Point3 screenA;
    Point3 screenB;
    if (count == 1) {
        if (ProjectObject(xyz[0], screenA))
            hits.Point(screenA);
        else
            hits.Clipped();
    }
    // Each point goes to view space once; a segment starts where the last one ended.
    Point3 next = count > 0 ? xyz[0] * objectToView_ : Point3();
    for (int i = 0; i < segments; ++i) {
        const Point3 fullA = next;
        next = xyz[(i + 1) % count] * objectToView_;
        const Point3 fullB = next;
        // The flag at i belongs to the edge that starts at point i. The skip comes after next has
        // advanced, so the following edge still starts at the right point.
        if (es != nullptr && es[i] != GW_EDGE_VIS)
            continue;
        Point3 a = fullA;
        Point3 b = fullB;
        if (!ViewportProjection::ClipToNear(camera_, a, b)) {
            hits.Clipped();
            continue;
        }
        // An end that differs from its original was moved by the near plane, so the accumulator is
        // told that part of the line is missing.
        if (!(a == fullA) || !(b == fullB))
            hits.Clipped();
        // The results can be ignored: after ClipToNear both ends are on or in front of the near
        // plane, so projection cannot fail.
        ViewportProjection::ViewToScreen(camera_, width_, height_, a, screenA);
        ViewportProjection::ViewToScreen(camera_, width_, height_, b, screenB);
        hits.Segment(screenA, screenB);
    }
    if (hits.Hit())
        Hit(hits.Depth());
}

void GraphicsWindow::PickPolygon(int count, const Point3* xyz)
{
    std::vector<Point3> view(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        view[static_cast<size_t>(i)] = xyz[i] * objectToView_;
    const std::vector<Point3> clipped = ViewportProjection::ClipPolygonToNear(camera_, view);
    ViewportPicking::HitAccumulator hits(region_);
    // The size alone is not enough, because a triangle with two corners behind the plane is still
    // three points after the cut. The points are compared as well.
    if (clipped.size() != view.size() || !std::equal(clipped.begin(), clipped.end(), view.begin()))
        hits.Clipped();
    std::vector<Point3> screen(clipped.size());
    for (size_t i = 0; i < clipped.size(); ++i)
        ViewportProjection::ViewToScreen(camera_, width_, height_, clipped[i], screen[i]);
    // Splits the outline into a fan around its first point: four points give (0, 1, 2) and (0, 2,
    // 3). Fewer than three left after clipping give no triangle.
    for (size_t i = 1; i + 1 < screen.size(); ++i)
        hits.Triangle(screen[0], screen[i], screen[i + 1]);
    if (hits.Hit())
        Hit(hits.Depth());
}

void GraphicsWindow::polyline(int count, const Point3* xyz, const Point3* rgb, int closed, const int* es)
{
    if (count <= 0 || xyz == nullptr)
        return;
    if (Picking()) {
        PickPolyline(count, xyz, closed != 0, es);
        return;
    }
    // The reference stays valid while colours and edges are attached, as those go into other
    // pools.
    DrawCall& call = Record(DrawCall::Polyline, count, xyz);
    call.closed = closed != 0;
    AttachColorsAndEdges(recording_, call, count, rgb, es);
}

void GraphicsWindow::polylineN(int count, const Point3* xyz, const Point3* normals, int closed, const int* es)
{
    if (count <= 0 || xyz == nullptr)
        return;
    // Tested here as well as in polyline, because in pick mode polyline adds no call and
    // calls.back() below would not be this line. Normals play no part in picking.
    if (Picking()) {
        PickPolyline(count, xyz, closed != 0, es);
        return;
    }
    polyline(count, xyz, nullptr, closed, es);
    DrawCall& call = recording_.calls.back();
    if (normals != nullptr) {
        call.hasNormals = true;
        call.normalFirst = Append(recording_.normals, normals, count);
    }
}

void GraphicsWindow::polygon(int count, const Point3* xyz, const Point3* rgb, const Point3* uvw)
{
    // Fewer than three points enclose no area, so nothing is recorded or picked.
    if (count < 3 || xyz == nullptr)
        return;
    if (Picking()) {
        PickPolygon(count, xyz);
        return;
    }
    DrawCall& call = Record(DrawCall::Polygon, count, xyz);
    call.closed = true;
    AttachColorsAndEdges(recording_, call, count, rgb, nullptr);
    if (uvw != nullptr) {
        call.hasUvws = true;
        call.uvwFirst = Append(recording_.uvws, uvw, count);
    }
}

void GraphicsWindow::triangle(const Point3* xyz, const Point3* rgb) { polygon(3, xyz, rgb, nullptr); }

void GraphicsWindow::triangles(int count, const Point3* xyz)
{
    if (count <= 0 || xyz == nullptr)
        return;
    if (Picking()) {
        // Each triangle is clipped and tested on its own, and Hit keeps the nearest of them.
        for (int i = 0; i < count; ++i)
            PickPolygon(3, xyz + 3 * i);
        return;
    }
    // The record counts corners, not faces: 10 triangles store 30 points.
    Record(DrawCall::Triangles, 3 * count, xyz).closed = true;
}

void GraphicsWindow::meshFaces(std::shared_ptr<const Mesh> mesh)
{
    if (!mesh)
        return;
    if (Picking()) {
        ForEachDrawnFace(*mesh, [&](const Point3* corners) { PickPolygon(3, corners); });
        return;
    }
    // No points are copied, so the call's count is 0. The recording shares ownership and keeps the
    // mesh alive until it is cleared; its faces are read later, so changes made before then will
    // show.
    DrawCall& call = Record(DrawCall::MeshFaces, 0, nullptr);
    call.closed = true;
    call.mesh = static_cast<uint32_t>(recording_.meshes.size());
    recording_.meshes.push_back(std::move(mesh));
}

void GraphicsWindow::meshChunks(std::shared_ptr<const ChunkedMesh> mesh)
{
    if (!mesh)
        return;
    if (Picking()) {
        // One mesh is reused for all chunks, so only one chunk's faces are held at a time.
        Mesh chunk;
        for (size_t c = 0; c < mesh->GetChunkCount(); ++c) {
            mesh->WriteChunk(c, chunk);
            ForEachDrawnFace(chunk, [&](const Point3* corners) { PickPolygon(3, corners); });
        }
        return;
    }
    DrawCall& call = Record(DrawCall::MeshFaces, 0, nullptr);
    call.closed = true;
    // Tells readers that the index below refers to chunkedMeshes and not to meshes.
    call.chunked = true;
    call.mesh = static_cast<uint32_t>(recording_.chunkedMeshes.size());
    recording_.chunkedMeshes.push_back(std::move(mesh));
}

void GraphicsWindow::segment(const Point3* xyz, int visible)
{
    if (visible)
        polyline(2, xyz, nullptr, FALSE, nullptr);
}

void GraphicsWindow::marker(const Point3* xyz, MarkerType type)
{
    if (xyz == nullptr)
        return;
    if (Picking()) {
        // Only the marker's position is tested; its type and drawn size make no difference to
        // picking.
        PickPolyline(1, xyz, false, nullptr);
        return;
    }
    Record(DrawCall::Marker, 1, xyz).marker = type;
}

void GraphicsWindow::text(const Point3* xyz, const MCHAR* s)
{
    if (xyz == nullptr)
        return;
    // Picks by the anchor point alone, not by the area the letters cover.
    if (Picking()) {
        PickPolyline(1, xyz, false, nullptr);
        return;
    }
    DrawCall& call = Record(DrawCall::Text, 1, xyz);
    call.text = static_cast<uint32_t>(recording_.texts.size());
    // The characters are copied, so s need not outlive the call. Null is stored as an empty
    // string, which keeps the index valid.
    recording_.texts.emplace_back(s != nullptr ? s : "");
}

namespace {

std::vector<Point3> WindowPoints(int count, const IPoint3* xyz)
{
    // A negative count gives an empty list.
    std::vector<Point3> points(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        points[static_cast<size_t>(i)] = Point3(xyz[i].x, xyz[i].y, xyz[i].z);
    return points;
}

}  // namespace

void GraphicsWindow::wPolyline(int count, const IPoint3* xyz, const Point3* rgb, int closed, const int* es)
{
    if (count <= 0 || xyz == nullptr)
        return;
    const std::vector<Point3> points = WindowPoints(count, xyz);
    if (Picking()) {
        ViewportPicking::HitAccumulator hits(region_);
        const int segments = closed ? count : count - 1;
        // The points are already pixels, so neither transform nor clipping applies. Depth is
        // flattened to 0, and a hit is reported at 0, nearer than or level with anything in the
        // scene.
        auto flat = [](Point3 p) { return Point3(p.x, p.y, 0.0f); };
        if (count == 1)
            hits.Point(flat(points[0]));
        for (int i = 0; i < segments; ++i)
            if (es == nullptr || es[i] == GW_EDGE_VIS)
                hits.Segment(flat(points[static_cast<size_t>(i)]), flat(points[static_cast<size_t>((i + 1) % count)]));
        if (hits.Hit())
            Hit(0.0f);
        return;
    }
    DrawCall& call = Record(DrawCall::WPolyline, count, points.data());
    call.closed = closed != 0;
    AttachColorsAndEdges(recording_, call, count, rgb, es);
}

void GraphicsWindow::wMarker(const IPoint3* xyz, MarkerType type)
{
    if (xyz == nullptr)
        return;
    if (Picking()) {
        // Picking is the same as for a one-point line, so wPolyline does it; outside pick mode the
        // marker needs its own kind of record.
        wPolyline(1, xyz, nullptr, FALSE, nullptr);
        return;
    }
    const std::vector<Point3> points = WindowPoints(1, xyz);
    Record(DrawCall::WMarker, 1, points.data()).marker = type;
}

void GraphicsWindow::wText(const IPoint3* xyz, const MCHAR* s)
{
    if (xyz == nullptr)
        return;
    if (Picking()) {
        wPolyline(1, xyz, nullptr, FALSE, nullptr);
        return;
    }
    const std::vector<Point3> points = WindowPoints(1, xyz);
    DrawCall& call = Record(DrawCall::WText, 1, points.data());
    call.text = static_cast<uint32_t>(recording_.texts.size());
    recording_.texts.emplace_back(s != nullptr ? s : "");
}

void GraphicsWindow::ClearRecording()
{
    // Emptying the pools and resetting both flags belong together: with a flag still set, Record
    // would skip the store and take the last index of an empty pool.
    recording_.Clear();
    // The current transform and material go into the next recording afresh.
    transformRecorded_ = false;
    materialRecorded_ = false;
}

void GraphicsWindow::setHitRegion(const HitRegion* region)
{
    // The region is copied, so the caller's may go away afterwards. Null turns picking off even
    // with GW_PICK set, and primitives are recorded again. An earlier hit code is kept until
    // clearHitCode.
    hasRegion_ = region != nullptr;
    if (region != nullptr)
        region_ = *region;
}

Point3 GetUIColor(int which)
{
    // The host's default theme: selected objects in white, frozen ones in grey, sub-object picks in red,
    // modifier gizmos in orange.
    switch (which) {
    case COLOR_SELECTION:
        return Point3(1.0f, 1.0f, 1.0f);
    case COLOR_FREEZE:
        return Point3(0.53f, 0.53f, 0.53f);
    case COLOR_SUBSELECTION:
        return Point3(1.0f, 0.0f, 0.0f);
    case COLOR_GIZMOS:
        return Point3(0.66f, 0.4f, 0.1f);
    // Any other id gets a neutral grey rather than an error.
    default:
        return Point3(0.5f, 0.5f, 0.5f);
    }
}

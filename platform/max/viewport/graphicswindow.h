#pragma once
// The viewport's graphics window: it records every primitive with the transform, colours, material
// and limits it was drawn with, and in pick mode (GW_PICK) tests each primitive against the hit
// region instead, through the same projection the recording is rendered with. The camera looks down
// the view space's -z axis; window pixels run right and down from the top-left corner.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/meshes/chunkedmesh.h"
#include "platform/max/values/color.h"
#include "platform/max/values/matrix3.h"
#include "platform/max/values/maxtypes.h"
#include "platform/max/values/point2.h"
#include "platform/max/values/point3.h"
#include "platform/max/values/strings.h"
#include "platform/max/viewport/hitregion.h"

class Mesh;

// Render limits.
constexpr DWORD GW_WIREFRAME = 0x1;
constexpr DWORD GW_ILLUM = 0x2;
constexpr DWORD GW_FLAT = 0x4;
constexpr DWORD GW_SPECULAR = 0x8;
constexpr DWORD GW_TEXTURE = 0x10;
constexpr DWORD GW_Z_BUFFER = 0x20;
constexpr DWORD GW_POLY_EDGES = 0x80;
constexpr DWORD GW_BACKCULL = 0x100;
constexpr DWORD GW_TWO_SIDED = 0x200;
constexpr DWORD GW_EDGES_ONLY = 0x400;
constexpr DWORD GW_PICK = 0x1000;
constexpr DWORD GW_BOX_MODE = 0x2000;

enum ColorType { LINE_COLOR, FILL_COLOR, TEXT_COLOR, CLEAR_COLOR, NUM_COLOR_TYPES };

// Colours of the host's user interface, by the COLOR_* ids.
constexpr int COLOR_SELECTION = 0;
constexpr int COLOR_FREEZE = 1;
constexpr int COLOR_SUBSELECTION = 2;
constexpr int COLOR_GIZMOS = 24;
Point3 GetUIColor(int which);

enum MarkerType {
    POINT_MRKR = 0,
    HOLLOW_BOX_MRKR = 1,
    PLUS_SIGN_MRKR = 2,
    ASTERISK_MRKR = 3,
    X_MRKR = 4,
    BIG_BOX_MRKR = 5,
    CIRCLE_MRKR = 6,
    TRIANGLE_MRKR = 7,
    DIAMOND_MRKR = 8,
    SM_HOLLOW_BOX_MRKR = 9,
    SM_CIRCLE_MRKR = 10,
};

// Edge flags of polyline vertices.
constexpr int GW_EDGE_SKIP = 0;
constexpr int GW_EDGE_VIS = 1;
constexpr int GW_EDGE_INVIS = 2;

class Material {
public:
    Color Ka{0.3f, 0.3f, 0.3f};
    Color Kd{0.7f, 0.7f, 0.7f};
    Color Ks{0.9f, 0.9f, 0.9f};
    float shininess = 0.0f;
    float shinStrength = 0.0f;
    float opacity = 1.0f;
    float selfIllum = 0.0f;
    int dblSided = 0;
    int shadeLimit = 0;
    friend bool operator==(const Material& a, const Material& b)
    {
        return a.Ka == b.Ka && a.Kd == b.Kd && a.Ks == b.Ks && a.shininess == b.shininess &&
               a.shinStrength == b.shinStrength && a.opacity == b.opacity && a.selfIllum == b.selfIllum &&
               a.dblSided == b.dblSided && a.shadeLimit == b.shadeLimit;
    }
};

// What the window projects with: the world-to-view matrix, the lens and the depth range.
struct ViewCamera {
    Matrix3 viewTM;
    bool perspective = true;
    float fov = 0.78539816f;     // horizontal, radians
    float orthoWidth = 400.0f;   // the view-space width of the window in an orthographic view
    float hither = 0.1f;
    float yon = 10000.0f;
};

// One recorded primitive. Points (and colours, normals, edge flags, texture coordinates, where
// given) are ranges of the recording's pools; an absent range has count 0.
struct DrawCall {
    enum Kind : uint8_t { Polyline, Polygon, Marker, Text, WPolyline, WMarker, WText, Triangles, MeshFaces };
    Kind kind = Polyline;
    bool closed = false;
    MarkerType marker = POINT_MRKR;
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t colorFirst = 0;     // per-vertex colours, count of them when hasColors
    uint32_t normalFirst = 0;
    uint32_t edgeFirst = 0;
    uint32_t uvwFirst = 0;
    bool hasColors = false;
    bool hasNormals = false;
    bool hasEdges = false;
    bool hasUvws = false;
    uint32_t transform = 0;      // index into transforms (object to world)
    uint32_t material = 0;       // index into materials
    uint32_t text = 0;           // index into texts
    uint32_t mesh = 0;           // index into meshes, or into chunkedMeshes when chunked (MeshFaces)
    bool chunked = false;
    Point3 lineColor;
    Point3 fillColor;
    Point3 textColor;
    DWORD rndLimits = 0;
};

struct GraphicsRecording {
    std::vector<DrawCall> calls;
    std::vector<Point3> points;  // object space, or window coordinates (x, y, z) for the W kinds
    std::vector<Point3> colors;
    std::vector<Point3> normals;
    std::vector<Point3> uvws;
    std::vector<int> edges;
    std::vector<Matrix3> transforms;
    std::vector<Material> materials;
    std::vector<std::string> texts;
    // Meshes drawn by reference: their faces are read where they are, not copied in.
    std::vector<std::shared_ptr<const Mesh>> meshes;
    // Meshes drawn by their maker's chunks: written a chunk at a time where they are read.
    std::vector<std::shared_ptr<const ChunkedMesh>> chunkedMeshes;

    const Point3* Points(const DrawCall& call) const { return points.data() + call.first; }
    void Clear();
};

class GraphicsWindow {
public:
    GraphicsWindow();

    // The host's side: size and camera.
    void setWinSize(int width, int height);
    int getWinSizeX() const { return width_; }
    int getWinSizeY() const { return height_; }
    void setCamera(const ViewCamera& camera);
    const ViewCamera& getCamera() const { return camera_; }
    // The camera projection: view-space row vectors to clip space (clip = [x y z 1] * mat), with
    // clip / w in [-1, 1] across the window, x to the right and y upwards (window pixels run down:
    // flip y to get them). invTM takes the matrix's input frame to view space, the identity here.
    void getCameraMatrix(float mat[4][4], Matrix3* invTM, int* perspective, float* hither, float* yon) const;

    void setTransform(const Matrix3& tm);
    Matrix3 getTransform() const { return transform_; }
    void setColor(ColorType type, float r, float g, float b);
    void setColor(ColorType type, const Point3& color) { setColor(type, color.x, color.y, color.z); }
    Point3 getColor(ColorType type) const;
    void setRndLimits(DWORD limits) { limits_ = limits; }
    DWORD getRndLimits() const { return limits_; }
    void setMaterial(const Material& material, int index = 0);
    Material* getMaterial() { return &material_; }
    int getMaxLights() const { return 8; }

    // Primitives in object space through the current transform.
    void polyline(int count, const Point3* xyz, const Point3* rgb, int closed, const int* es);
    void polylineN(int count, const Point3* xyz, const Point3* normals, int closed, const int* es);
    void polygon(int count, const Point3* xyz, const Point3* rgb, const Point3* uvw);
    void triangle(const Point3* xyz, const Point3* rgb);
    // This host's own: count triangles, three corners each, as one call (one Triangles record)
    // rather than one per face, for meshes of millions of faces such as hair drawn as a mesh.
    void triangles(int count, const Point3* xyz);
    // This host's own: the mesh's faces as one call (one MeshFaces record holding the mesh, not its
    // corners); it draws and picks as triangles() of the corners of its faces that ForEachDrawnFace
    // visits.
    void meshFaces(std::shared_ptr<const Mesh> mesh);
    // The same for a mesh handed out in chunks: one MeshFaces record holding the chunked mesh, its
    // faces those of its chunks in order.
    void meshChunks(std::shared_ptr<const ChunkedMesh> mesh);
    void marker(const Point3* xyz, MarkerType type);
    void text(const Point3* xyz, const MCHAR* s);
    void startSegments() {}
    void segment(const Point3* xyz, int visible);
    void endSegments() {}
    // Primitives in window coordinates (x, y in pixels, z unused).
    void wPolyline(int count, const IPoint3* xyz, const Point3* rgb, int closed, const int* es);
    void wMarker(const IPoint3* xyz, MarkerType type);
    void wText(const IPoint3* xyz, const MCHAR* s);

    // Picking: with GW_PICK in the limits, primitives are tested against the region and not recorded.
    void setHitRegion(const HitRegion* region);
    const HitRegion* getHitRegion() const { return hasRegion_ ? &region_ : nullptr; }
    void clearHitCode()
    {
        hitCode_ = false;
        hitDistance_ = 0xFFFFFFFFu;
    }
    BOOL checkHitCode() const { return hitCode_ ? TRUE : FALSE; }
    void setHitCode(BOOL hit) { hitCode_ = hit != FALSE; }
    // The nearest hit since clearHitCode, as depth in 24-bit steps from the near to the far plane.
    DWORD getHitDistance() const { return hitDistance_; }
    void setHitDistance(DWORD distance) { hitDistance_ = distance; }

    // Object point to window pixels; z is depth in [0, 1]. False behind the near plane.
    bool ProjectObject(const Point3& p, Point3& screen) const;
    // transPoint's integer form; answers whether the point is in front of the near plane.
    int transPoint(const Point3* in, IPoint3* out) const;

    const GraphicsRecording& Recording() const { return recording_; }
    void ClearRecording();

private:
    bool Picking() const { return (limits_ & GW_PICK) != 0 && hasRegion_; }
    DrawCall& Record(DrawCall::Kind kind, int count, const Point3* xyz);
    void Hit(float depth);
    void PickPolyline(int count, const Point3* xyz, bool closed, const int* es);
    void PickPolygon(int count, const Point3* xyz);

    int width_ = 640;
    int height_ = 480;
    ViewCamera camera_;
    Matrix3 transform_;
    Matrix3 objectToView_;
    Point3 colors_[NUM_COLOR_TYPES];
    DWORD limits_ = GW_WIREFRAME | GW_Z_BUFFER;
    Material material_;
    bool transformRecorded_ = false;
    bool materialRecorded_ = false;
    HitRegion region_;
    bool hasRegion_ = false;
    bool hitCode_ = false;
    DWORD hitDistance_ = 0xFFFFFFFFu;
    GraphicsRecording recording_;
};

// The corners of each face a MeshFaces call draws, in face order: hidden faces and faces with a
// vertex past the mesh's are left out. first and last bound the faces looked at.
template <class MeshType, class Visit>
void ForEachDrawnFace(const MeshType& mesh, Visit&& visit, size_t first = 0, size_t last = SIZE_MAX)
{
    const auto vertices = static_cast<DWORD>(mesh.verts.size());
    Point3 corners[3];
    last = std::min(last, mesh.faces.size());
    for (size_t f = first; f < last; ++f) {
        const auto& face = mesh.faces[f];
        if (face.Hidden() || face.v[0] >= vertices || face.v[1] >= vertices || face.v[2] >= vertices)
            continue;
        for (int corner = 0; corner < 3; ++corner)
            corners[corner] = mesh.verts[face.v[corner]];
        visit(static_cast<const Point3*>(corners));
    }
}

// The corners of each face a piece of a MeshFaces call draws, in face order: the faces [first, last)
// of a mesh, or every face of the chunks [first, last) of a chunked mesh, each chunk written into a
// mesh of the caller's own.
template <class Visit, class MeshType = Mesh>
void ForEachDrawnFaceOf(const GraphicsRecording& recording, const DrawCall& call, size_t first, size_t last, Visit&& visit)
{
    if (!call.chunked) {
        ForEachDrawnFace(*recording.meshes[call.mesh], visit, first, last);
        return;
    }
    const ChunkedMesh& chunks = *recording.chunkedMeshes[call.mesh];
    MeshType chunk;
    last = std::min(last, chunks.GetChunkCount());
    for (size_t c = first; c < last; ++c) {
        chunks.WriteChunk(c, chunk);
        ForEachDrawnFace(chunk, visit);
    }
}

// Each point a piece of a MeshFaces call draws a face corner at: every corner of the faces of a mesh
// (shared ones again), each corner of a chunked mesh's chunks once. For what takes the smallest and
// largest of them, which are the same either way.
template <class Visit>
void ForEachDrawnCornerOf(const GraphicsRecording& recording, const DrawCall& call, size_t first, size_t last, Visit&& visit)
{
    if (!call.chunked) {
        ForEachDrawnFace(*recording.meshes[call.mesh], [&](const Point3* corners) {
            for (int corner = 0; corner < 3; ++corner)
                visit(corners[corner]);
        }, first, last);
        return;
    }
    const ChunkedMesh& chunks = *recording.chunkedMeshes[call.mesh];
    std::vector<Point3> corners;
    last = std::min(last, chunks.GetChunkCount());
    for (size_t c = first; c < last; ++c) {
        chunks.WriteChunkCorners(c, corners);
        for (const Point3& corner : corners)
            visit(corner);
    }
}

// A call, or a run of a MeshFaces call's faces: what loops over a recording side by side hand out.
struct RecordingPiece {
    uint32_t call = 0;
    size_t first = 0;  // the faces [first, last) of a mesh call, the chunks of a chunked one; none of any other
    size_t last = 0;
    size_t work = 0;   // faces, or points
};
// Every call in order, mesh calls in runs of facesPerRun faces, chunked ones a chunk a run.
std::vector<RecordingPiece> SplitRecording(const GraphicsRecording& recording, size_t facesPerRun);

namespace ViewportProjection {

// View-space point to window pixels and depth in [0, 1]; false behind the near plane.
bool ViewToScreen(const ViewCamera& camera, int width, int height, const Point3& view, Point3& screen);
// Pixels per view-space unit (at unit distance in perspective) of a window width wide.
float ScreenScale(const ViewCamera& camera, int width);
// ViewToScreen with the camera's ScreenScale for the width, for callers that project many points.
bool ViewToScreen(const ViewCamera& camera, int width, int height, float scale, const Point3& view, Point3& screen);
// Whether a view-space point lies on or in front of the near plane.
bool InFrontOfNear(const ViewCamera& camera, const Point3& p);
// Cuts a view-space segment to the part in front of the near plane; false when nothing is left.
bool ClipToNear(const ViewCamera& camera, Point3& a, Point3& b);
// Cuts a view-space polygon to the part in front of the near plane.
std::vector<Point3> ClipPolygonToNear(const ViewCamera& camera, const std::vector<Point3>& polygon);

}  // namespace ViewportProjection

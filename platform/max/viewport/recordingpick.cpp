/*
 * Feeds recorded draw calls back through a graphics window's own drawing methods, one call at a
 * time. A hit test does this with a local window in pick mode, so the source window and its
 * recording stay unchanged. Because the hit code is cleared before each replayed call and read
 * after it, a hit can be traced to one call.
 */
#include "platform/max/viewport/recordingpick.h"

// The call must belong to r, since its indexes and offsets are used unchecked. The target keeps
// the transform, material and colours set here.
void ReplayCall(const GraphicsRecording& r, const DrawCall& call, GraphicsWindow& target)
{
    target.setTransform(r.transforms[call.transform]);
    target.setMaterial(r.materials[call.material]);
    target.setColor(LINE_COLOR, call.lineColor);
    target.setColor(FILL_COLOR, call.fillColor);
    target.setColor(TEXT_COLOR, call.textColor);
    const Point3* points = r.Points(call);
    const Point3* colors = call.hasColors ? r.colors.data() + call.colorFirst : nullptr;
    const int* edges = call.hasEdges ? r.edges.data() + call.edgeFirst : nullptr;
    const int count = static_cast<int>(call.count);
    std::vector<IPoint3> window;
    // The window-space methods take integer points, so the stored floats are cast, dropping any
    // fraction; for other kinds the vector stays empty.
    if (call.kind == DrawCall::WPolyline || call.kind == DrawCall::WMarker || call.kind == DrawCall::WText)
        for (int i = 0; i < count; ++i)
            window.emplace_back(static_cast<int>(points[i].x), static_cast<int>(points[i].y), static_cast<int>(points[i].z));
    switch (call.kind) {
    case DrawCall::Polyline:
        if (call.hasNormals)
            target.polylineN(count, points, r.normals.data() + call.normalFirst, call.closed, edges);
        else
            target.polyline(count, points, colors, call.closed, edges);
        break;
    case DrawCall::Polygon:
        target.polygon(count, points, colors, call.hasUvws ? r.uvws.data() + call.uvwFirst : nullptr);
        break;
    case DrawCall::Triangles:
        // count is in corners: 12 give 4 triangles.
        target.triangles(count / 3, points);
        break;
    case DrawCall::MeshFaces:
        // The flag decides which of the two mesh lists call.mesh indexes.
        if (call.chunked)
            target.meshChunks(r.chunkedMeshes[call.mesh]);
        else
            target.meshFaces(r.meshes[call.mesh]);
        break;
    case DrawCall::Marker:
        target.marker(points, call.marker);
        break;
    case DrawCall::Text:
        target.text(points, r.texts[call.text].c_str());
        break;
    case DrawCall::WPolyline:
        target.wPolyline(count, window.data(), colors, call.closed, edges);
        break;
    case DrawCall::WMarker:
        target.wMarker(window.data(), call.marker);
        break;
    case DrawCall::WText:
        target.wText(window.data(), r.texts[call.text].c_str());
        break;
    }
}

std::vector<RecordedHit> HitTestRecording(const GraphicsWindow& source, const HitRegion& region)
{
    GraphicsWindow picker;
    picker.setWinSize(source.getWinSizeX(), source.getWinSizeY());
    picker.setCamera(source.getCamera());
    // The source's present limits apply to every replayed call, as ReplayCall sets none.
    picker.setRndLimits(source.getRndLimits() | GW_PICK);
    picker.setHitRegion(&region);
    const GraphicsRecording& recording = source.Recording();
    std::vector<RecordedHit> hits;
    for (size_t i = 0; i < recording.calls.size(); ++i) {
        picker.clearHitCode();
        ReplayCall(recording, recording.calls[i], picker);
        // Hits on calls 1 and 4 give two entries, with those indexes.
        if (picker.checkHitCode())
            hits.push_back({i, picker.getHitDistance()});
    }
    return hits;
}

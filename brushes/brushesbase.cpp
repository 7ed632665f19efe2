/*
 * Turns cursor movement into hair edits: finds the strands under the brush, weights their vertices
 * by distance, moves or rotates them and draws the brush outline. A press clears the stroke's
 * strand bits, opens the edit, gathers the affected strands, then derives target, depth and frame,
 * each step using the one before. Moves refresh the affected lists, while the bits keep growing so
 * that length restoring and resampling cover the whole stroke. Line strokes and outline shapes
 * live in state shared by all brushes. Screen mode measures in pixels around the cursor, surface
 * mode in a frame laid on the distribution mesh.
 */
#include "brushes/brushesbase.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "brushes/guidecontrolpointsdata.h"
#include "brushes/guideseditor.h"
#include "core/idrawable.h"
#include "hair/curvemanipulator.h"
#include "hair/hairhelpers.h"
#include "hair/ihairdeprecated.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Brushes {

using Geometry::Matrix33;
using Space = IHair::CoordinateSpace;
namespace TK = Tavrin::Kavrilon;

namespace {

constexpr float kPi = 3.14159265358979f;

// Passes a failed check to the assert manager. The callers in this code then return their own
// fallback value, so reporting does not replace handling the failure.
void Report(const char* expression, const SourceLocation& location)
{
    ReportAssertFailure(AssertManagerInstance(), location, expression, "");
}

// Z component of the 3D cross product: zero for parallel vectors, positive when b lies
// counter-clockwise of a. (4, 0) and (0, 2) give 8.
float Cross2(const Vector2& a, const Vector2& b) { return a.x() * b.y() - a.y() * b.x(); }

// Segment a-b against c-d. Parallel segments on one line meet at the start of their overlap.
bool IntersectSegments(const Vector2& a, const Vector2& b, const Vector2& c, const Vector2& d, Vector2& hit)
{
    const Vector2 r = b - a;
    const Vector2 s = d - c;
    const Vector2 ac = c - a;
    const float denominator = Cross2(r, s);
    // Solves a + t * r = c + u * s; both parameters must lie in 0..1 for the segments themselves
    // to meet. With a (0, 0), b (4, 0), c (1, -1) and d (1, 1), the denominator is 8, t is 2 / 8 =
    // 0.25 and u is 4 / 8 = 0.5, so the hit is (1, 0).
    if (std::fabs(denominator) >= 1e-5f) {
        const float t = Cross2(ac, s) / denominator;
        const float u = Cross2(ac, r) / denominator;
        if (t < 0.0f || t > 1.0f || u < 0.0f || u > 1.0f)
            return false;
        hit = a + t * r;
        return true;
    }
    const float rr = Geometry::Dot(r, r);
    // A zero-length a-b has no direction to project on and counts as a miss. ComputeVertexWeights
    // relies on this: it divides by the length of a-b after a hit.
    if (rr == 0.0f || std::fabs(Cross2(ac, r)) >= 1e-5f)
        return false;
    // Places c and d along a-b; min and max make the direction of c-d irrelevant. For a (0, 0), b
    // (10, 0), c (14, 0) and d (6, 0), the values are 1.4 and 0.6, the overlap is 0.6..1 and the
    // hit is (6, 0).
    const float t0 = Geometry::Dot(ac, r) / rr;
    const float t1 = Geometry::Dot(d - a, r) / rr;
    const float lo = std::max(0.0f, std::min(t0, t1));
    const float hi = std::min(1.0f, std::max(t0, t1));
    if (lo > hi)
        return false;
    hit = a + lo * r;
    return true;
}

// Closed edges in the order (p0, p(m-1)), (p0, p1), (p1, p2), ...
bool IntersectPolygon(const Vector2* polygon, int32_t m, const Vector2& a, const Vector2& b, Vector2& hit)
{
    // A single point has no edge. Two points are accepted and act as one segment, which is how the
    // line brush passes its stroke.
    if (m < 2)
        return false;
    // The first edge hit in this order decides the result, even when a later edge is crossed
    // nearer to a.
    if (IntersectSegments(a, b, polygon[0], polygon[m - 1], hit))
        return true;
    for (int32_t k = 0; k + 1 < m; ++k)
        if (IntersectSegments(a, b, polygon[k], polygon[k + 1], hit))
            return true;
    return false;
}

// Projects p on the segment and clamps to its ends, so points beyond an end measure to that end. A
// zero-length segment measures to a, which is the case right after StartLineStroke, when start and
// current coincide.
float DistanceToSegment(const Vector2& p, const Vector2& a, const Vector2& b)
{
    const Vector2 ab = b - a;
    const float ll = Geometry::Dot(ab, ab);
    float t = ll > 0.0f ? Geometry::Dot(p - a, ab) / ll : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return (p - (a + t * ab)).Length();
}

// Angle of (x, y) shifted from atan2's -pi..pi to a 0..2 pi scale: (0, -1) gives 3 pi / 2 instead
// of -pi / 2. NaN passes through, and RotateStrands tests for it.
float Azimuth(float x, float y)
{
    float a = std::atan2(y, x);
    if (a < 0.0f)
        a += 2.0f * kPi;
    return a;
}

// The mesh is reachable just through the deprecated interface. A hair without it yields an empty
// handle, so callers must test the handle before using the mesh.
TriangleMeshAccessHandle DistributionMesh(IHair& hair)
{
    if (auto* deprecated = dynamic_cast<IHair__deprecated*>(&hair))
        return deprecated->GetDistributionMesh();
    return {};
}

// Falls back to the flat face normal when the mesh has no vertex normals or the index is out of
// range.
Vector3 CornerNormal(const IHostTriangleMesh& mesh, int32_t face, int32_t corner)
{
    const int32_t vertex = mesh.GetFaceVertexIndex(face, corner);
    if (mesh.HasVertexNormals() && vertex >= 0 && vertex < mesh.GetVertexCount())
        return mesh.GetVertexNormal(vertex);
    return mesh.GetFaceNormal(face);
}

// Adds bits and clears none, so repeated calls during a stroke collect every strand touched so
// far. Strand numbers outside the current count are skipped.
void SetBits(const std::vector<int32_t>& strands, int32_t strandCount, std::vector<bool>& bits)
{
    bits.resize(static_cast<size_t>(std::max(strandCount, 0)), false);
    for (int32_t s : strands)
        if (s >= 0 && s < strandCount)
            bits[static_cast<size_t>(s)] = true;
}

}  // namespace

// An empty result covers both a strand without points and a failed read, so callers need to check
// just the size and never see partly filled points.
std::vector<Vector3> ReadStrandPoints(const IHair& hair, int32_t strand, Space space)
{
    const int32_t n = TK::GetStrandPointCount(hair, strand);
    std::vector<Vector3> points(static_cast<size_t>(std::max(n, 0)));
    if (n <= 0 || !hair.GetStrandPoints(strand, 0, n, points.data(), space))
        points.clear();
    return points;
}

// Returns exactly count weights whatever happens. A failed read gives zeros, which leave the
// vertices unturned in RotateStrands, rather than a partly filled buffer.
std::vector<float> ReadVertexWeights(IGuidesEditor& editor, int32_t strand, int32_t first, int32_t count)
{
    std::vector<float> weights(static_cast<size_t>(std::max(count, 0)), 0.0f);
    if (count > 0 && !editor.GetVertexWeights(strand, first, count, weights.data()))
        std::fill(weights.begin(), weights.end(), 0.0f);
    return weights;
}

// One state for the whole process, created on first use. A line stroke begun through one brush
// object is therefore seen by the others.
StrokeState& GetStrokeState()
{
    static StrokeState state;
    return state;
}

// Also shared: a rebuild by one brush replaces the shapes the others draw and test crossings with.
OutlineTables& GetOutlineTables()
{
    static OutlineTables tables;
    return tables;
}

void ResetSharedBrushState()
{
    GetStrokeState() = StrokeState{};
    GetOutlineTables() = OutlineTables{};
}

// Reads one float for one strand. A failed read counts as 0, which SelectionFactor turns into no
// effect on that strand.
float GetStrandChannelValue(const IHair& hair, int32_t channel, int32_t strand)
{
    float value = 0.0f;
    if (!hair.GetStrandChannelData(IHair::StrandDataType::PerStrand, channel, strand, 1, &value))
        return 0.0f;
    return value;
}

bool SetStrandChannelValue(IHair& hair, int32_t channel, int32_t strand, float value)
{
    return hair.SetStrandChannelData(IHair::StrandDataType::PerStrand, channel, strand, 1, &value);
}

// Keeps a pointer to the parameters, not a copy: they must outlive the brush, and later changes to
// them take effect at once.
Base::Base(Parameters& p) : parameters(&p)
{
    // Every new brush starts from zero outlines until its first refresh.
    GetOutlineTables() = OutlineTables{};
}

Base::~Base() = default;

IGuidesEditor* Base::Editor() const { return parameters->editor; }

// Scales the strength per strand by the value in channel 0, so a strand at 0.5 gets half the
// effect. Without the restriction to selected strands, all get 1.
float Base::SelectionFactor(const IHair& hair, int32_t strand) const
{
    return parameters->affectSelectedOnly ? GetStrandChannelValue(hair, 0, strand) : 1.0f;
}

// On screen the amount grows by 0.04 per pixel and stops at 1 after 25 pixels, so a fast move
// cannot overshoot; 10 pixels give 0.4. Surface mode has no cap, and 10 pixels give 2.
float Base::GetStrokeAmount(const Vector2& from, const Vector2& to) const
{
    const float d = (to - from).Length();
    return surfaceMode ? 0.2f * d : std::min(0.04f * d, 1.0f);
}

// Rotation tracking is switched off on a copy, so the stored context keeps its own setting for
// other users. Without an open context or an editor no edit begins, and PostCompute applies the
// same test before it commits.
void Base::BeginStrokeEdit()
{
    if (editContext.IsOpen() && Editor()) {
        EditContext context = editContext;
        context.trackRotations = false;
        Editor()->BeginEdit(context);
    }
}

// Start and current begin at the same point, so the line has zero length until
// RecordLineStrokeMove extends it.
void Base::StartLineStroke(const Vector2& point)
{
    StrokeState& stroke = GetStrokeState();
    stroke.start = point;
    stroke.current = point;
    stroke.inProgress = true;
}

// Returns true when the move was only recorded as the new end of the line. For other shapes it
// returns false and leaves the shared stroke untouched.
bool Base::RecordLineStrokeMove(const Vector2& current, int32_t keys)
{
    if (!IsLineShape())
        return false;
    StrokeState& stroke = GetStrokeState();
    stroke.current = current;
    stroke.keys = keys;
    return true;
}

// Puts the brush plane through the target, turned against the view's Z axis, so that later rays
// from the cursor meet it. Without a view the previous frame stays.
void Base::FaceCamera()
{
    if (const IView3d* view = parameters->Get3dView()) {
        const Matrix34 v = view->GetViewTransform();
        brushFrame = Matrix34::LookAt(brushTarget, Geometry::Normalized(-v.ZAxis()), Vector3(0.0f, 1.0f, 0.0f));
    }
}

// Prepares a stroke and returns false, with nothing changed, when it cannot run. The order
// matters: the target is searched among the strands just gathered, and depth and frame are
// computed from that target.
bool Base::BrushStarted(const Vector2& point)
{
    const IView3d* view = parameters->Get3dView();
    // Without a view or an editor nothing can be placed or edited: the stroke is refused.
    if (!view || !Editor())
        return false;
    // Clears the bits but keeps their size; the affect list update resizes them if the strand
    // count has changed.
    strokeStrands.assign(strokeStrands.size(), false);
    mirroredStrokeStrands.assign(mirroredStrokeStrands.size(), false);
    BeginStrokeEdit();
    UpdateAffectList(point, point, false);
    // When stored vertex weights are to be respected, they are just read around, so the target
    // search must not write any. Otherwise ComputeBrushTarget writes new weights and returns the
    // nearest vertex in one pass.
    brushTarget = parameters->respectVertexWeights ? FindClosestGuidePoint() : ComputeBrushTarget(false);
    brushDepth = (view->GetViewTransform().GetTranslation() - brushTarget).Length();
    // In surface mode the frame already follows the mesh through UpdateSurfaceFrame and must not
    // be turned to the camera.
    if (!surfaceMode)
        FaceCamera();
    return true;
}

// Does the work of a press again, this time with the recorded line from start to current, so that
// strands along its whole length are gathered and weighted. It needs the stroke state filled by
// StartLineStroke and RecordLineStrokeMove.
void Base::RepeatPressForLineStroke()
{
    const StrokeState& stroke = GetStrokeState();
    strokeStrands.assign(strokeStrands.size(), false);
    mirroredStrokeStrands.assign(mirroredStrokeStrands.size(), false);
    BeginStrokeEdit();
    UpdateAffectList(stroke.start, stroke.current, false);
    brushTarget = parameters->respectVertexWeights ? FindClosestGuidePoint() : ComputeBrushTarget(false);
    if (const IView3d* view = parameters->Get3dView())
        brushDepth = (view->GetViewTransform().GetTranslation() - brushTarget).Length();
    if (!surfaceMode)
        FaceCamera();
}

// Picks the mode for this event first, because the surface frame and the outline both depend on
// it.
void Base::BrushHovered(const Vector2&, const Vector2& current, int32_t keys)
{
    const bool wasSurface = surfaceMode;
    if (!surfaceModeAllowed) {
        surfaceMode = false;
    } else {
        // Ctrl inverts the configured mode while it is held, unless Shift is held too. With
        // useSurfaceBrush on, Ctrl gives the screen brush; with it off, Ctrl gives the surface
        // brush.
        const bool toggle = ctrlTogglesSurface && (keys & KeyCtrl) && !(keys & KeyShift);
        surfaceMode = parameters->useSurfaceBrush ? !toggle : toggle;
    }
    if (surfaceMode)
        UpdateSurfaceFrame(current);
    // A mode switch forces a rebuild: the same width stands for pixels in one mode and a world
    // distance in the other, so an unchanged width does not mean unchanged radii.
    UpdateBrushOutline(surfaceMode != wasSurface);
    if (IsMirrored())
        mirrorCursorPosition = current;
    ctrlDown = (keys & KeyCtrl) != 0;
}

// A frozen brush keeps its strands, frame and mirror cursor. Otherwise the strands are gathered
// first, with the frame of the preceding event, and the frame moves afterwards.
void Base::BrushMoved(const Vector2& previous, const Vector2& current, int32_t)
{
    if (freezeBrushPosition)
        return;
    UpdateAffectList(previous, current, false);
    if (surfaceMode)
        UpdateSurfaceFrame(current);
    if (IsMirrored())
        mirrorCursorPosition = current;
}

void Base::PostCompute()
{
    if (editContext.IsOpen() && Editor())
        Editor()->CommitChanges();
}

// Recomputes the radii and the shared outline tables, which both drawing and the crossing test
// read. The work is skipped while the width is unchanged and no rebuild is forced.
void Base::UpdateBrushOutline(bool forceRebuild)
{
    const float width = parameters->brushWidth;
    if (!forceRebuild && width == cachedBrushWidth)
        return;
    // World radii need a usable depth. With none, or outside surface mode, the view stays null and
    // the radii are plain pixels.
    const IView3d* view = surfaceMode && brushDepth > 0.0f && brushDepth < 1e8f ? parameters->Get3dView() : nullptr;
    if (view) {
        // Measures how far apart two points, width pixels from each other on screen, lie at the
        // brush depth. That distance becomes the world radius, so the brush keeps its apparent
        // size on the surface.
        const Vector3 q0 = view->GetPointOnConstructionPlane(Vector2(0.0f, 0.0f), brushDepth);
        const Vector3 q1 = view->GetPointOnConstructionPlane(Vector2(width, 0.0f), brushDepth);
        radiusX = radiusY = (q1 - q0).Length();
    } else {
        radiusX = width;
        radiusY = parameters->brushHeight;
    }
    OutlineTables& tables = GetOutlineTables();
    float a = 0.0f;
    for (int32_t k = 0; k < OutlineTables::Size; ++k) {
        const Vector2 p(radiusX * std::cos(a), radiusX * std::sin(a));
        tables.circle2d[static_cast<size_t>(k)] = p;
        tables.circle3d[static_cast<size_t>(k)] = Vector3(p.x(), p.y(), 0.0f);
        // One step is pi / 12, or 15 degrees, so 24 steps make a full turn.
        a += 0.2617994f;
    }
    tables.rectangle2d = {};
    tables.rectangle3d = {};
    tables.rectangle2d[0] = Vector2(-radiusX, -radiusY);
    tables.rectangle2d[1] = Vector2(radiusX, -radiusY);
    tables.rectangle2d[2] = Vector2(radiusX, radiusY);
    tables.rectangle2d[3] = Vector2(-radiusX, radiusY);
    for (size_t k = 0; k < 4; ++k)
        tables.rectangle3d[k] = Vector3(tables.rectangle2d[k].x(), tables.rectangle2d[k].y(), 0.0f);
    cachedBrushWidth = width;
}

// Lays the brush frame on the mesh point under the cursor, with the surface normal as its axis.
// When the ray misses, the frame keeps its last position and just the depth is refreshed.
bool Base::UpdateSurfaceFrame(const Vector2& point)
{
    IGuidesEditor* editor = Editor();
    const IView3d* view = parameters->Get3dView();
    IHair* hair = editor ? editor->GetCurrentGuides() : nullptr;
    if (!hair || !view)
        return false;
    const TriangleMeshAccessHandle mesh = DistributionMesh(*hair);
    // Without a live mesh there is no surface: the previous frame stays and the event keeps to the
    // screen behaviour.
    if (!IsBeingEdited(mesh))
        return false;
    const Matrix34 o = editor->GetObjectTransform();
    const Vector3 camera = view->GetViewTransform().GetTranslation();
    int32_t face = -1;
    Vector3 barycentric;
    if (!view->HitTestMesh(*mesh.get(), o, point, face, barycentric) || face < 0 || face >= mesh->GetFaceCount()) {
        // On a miss, the distance to the object's pivot serves as depth, so the outline can still
        // be sized.
        brushDepth = (camera - o.GetTranslation()).Length();
        return false;
    }
    Vector3 local(0.0f, 0.0f, 0.0f);
    Vector3 normal(0.0f, 0.0f, 0.0f);
    // Blends the three corners by the barycentric weights. Weights of 0.5, 0.5 and 0 give the
    // middle of the first edge, with a normal halfway between its two corner normals.
    for (int32_t c = 0; c < 3; ++c) {
        local += barycentric[c] * mesh->GetVertex(mesh->GetFaceVertexIndex(face, c));
        normal += barycentric[c] * CornerNormal(*mesh.get(), face, c);
    }
    normal = Geometry::Normalized(Geometry::TransformVector(o, normal));
    const Vector3 world = o * local;
    // Written as a negated comparison so that NaN fails it as well as huge values. Frame and depth
    // then keep their previous values.
    for (int32_t i = 0; i < 3; ++i)
        if (!(std::fabs(world[i]) <= 1e9f))
            return true;
    // Normalizing a zero or invalid normal does not give unit length, and such a normal cannot
    // orient a frame.
    if (!(std::fabs(normal.LengthSquared() - 1.0f) <= 1e-4f))
        return false;
    brushFrame = Matrix34::LookAt(world, normal, Vector3(0.0f, 1.0f, 0.0f));
    brushDepth = (camera - world).Length();
    return true;
}

// The lists hold the strands of this event alone and are emptied each time, while the stroke bits
// carry on. In surface mode true means the search ran, even if it found nothing; in screen mode it
// means at least one strand was found.
bool Base::UpdateAffectList(const Vector2& previous, const Vector2& current, bool ignoreSelection)
{
    if (!Editor())
        return false;
    affectedStrands.clear();
    mirroredAffectedStrands.clear();
    if (!surfaceMode)
        return UpdateScreenAffectList(previous, current, ignoreSelection);
    affectedStrands.reserve(50);
    if (!UpdateSurfaceBrushAffectList(ignoreSelection, brushFrame, affectedStrands, strokeStrands))
        return false;
    // The mirrored side repeats the search with a mirrored frame rather than mirrored hair, and
    // fills its own list and bits.
    if (IsMirrored() && !UpdateSurfaceBrushAffectList(ignoreSelection, parameters->GetMirrorTransform() * brushFrame,
                                                      mirroredAffectedStrands, mirroredStrokeStrands))
        return false;
    return true;
}

// Takes a strand when one of its points lies inside a sphere of radiusX around the frame's origin.
// Points are tested, not the segments between them, so a long segment may pass through the sphere
// without being caught.
bool Base::UpdateSurfaceBrushAffectList(bool ignoreSelection, const Matrix34& frame, std::vector<int32_t>& list,
                                        std::vector<bool>& bits)
{
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetCurrentGuides() : nullptr;
    if (!hair)
        return false;
    const int32_t strandCount = hair->GetStrandCount();
    bits.resize(static_cast<size_t>(std::max(strandCount, 0)), false);
    if (hair->GetVertexCount() <= 0) {
        Report("hair.GetVertexCount() > 0", TAVRIN_SOURCE_LOCATION);
        return false;
    }
    const bool restrict = !ignoreSelection && parameters->affectSelectedOnly;
    hair->SetCoordinateSpace(Space::Object);
    const TK::HairSelectionStatus status(*hair, true, true);
    const Matrix34 o = editor->GetObjectTransform();
    const Matrix33 rotation(o);
    // Brings object-space points into the brush frame, where the distance to the brush is simply
    // the length of the vector.
    const Matrix34 toFrame = Geometry::Inverse(frame) * o;
    const float r2 = radiusX * radiusX;
    std::vector<Vector3> points;
    for (int32_t s = 0; s < strandCount; ++s) {
        if (status.IsStrandHidden(s) || status.IsStrandFrozen(s) || (restrict && !status.IsStrandSelected(s)))
            continue;
        // A root direction pointing against the brush axis marks a guide on the far side of the
        // surface.
        if (parameters->ignoreBackFacingGuides &&
            Geometry::Dot(TK::GetStrandRootDirection(*hair, rotation, s), frame.ZAxis()) < 0.0f)
            continue;
        points = ReadStrandPoints(*hair, s, Space::Object);
        // One point inside is enough, and stopping there keeps the strand from being listed twice.
        // With a radius of 2, a point 1.5 away passes as 2.25 < 4, while one at exactly 2 does
        // not.
        for (const Vector3& p : points)
            if ((toFrame * p).LengthSquared() < r2) {
                list.push_back(s);
                bits[static_cast<size_t>(s)] = true;
                break;
            }
    }
    return true;
}

// Gathers strands by their projection on screen. Circle and rectangle look around the current
// position; the line shape uses the segment from previous to current.
bool Base::UpdateScreenAffectList(const Vector2& previous, const Vector2& current, bool ignoreSelection)
{
    IGuidesEditor* editor = Editor();
    const IView3d* view = parameters->Get3dView();
    IHair* hair = editor ? editor->GetCurrentGuides() : nullptr;
    if (!hair || !view)
        return false;
    const Matrix44 projection = view->GetProjectionMatrix();
    const int32_t width = view->GetWidth();
    const int32_t height = view->GetHeight();
    const Matrix34 o = editor->GetObjectTransform();
    const bool restrict = !ignoreSelection && parameters->affectSelectedOnly;
    const bool cull = parameters->ignoreBackFacingGuides;
    const bool rootsOnly = parameters->affectByRootsOnly;
    // Runs one selection for a given view transform, so the mirrored side can reuse it with a
    // mirrored camera. An unknown shape adds nothing to the list.
    auto select = [&](const Matrix34& v, std::vector<int32_t>& list, std::vector<bool>& bits) {
        switch (parameters->brushShape) {
        case BrushShapeCircle:
        case BrushShapeRectangle:
            TK::SelectStrandsByScreenPoints(*hair, current, width, height, projection, v, o,
                                            parameters->brushShape == BrushShapeCircle
                                                ? TK::ScreenSelectionShape::Circle
                                                : TK::ScreenSelectionShape::Rectangle,
                                            radiusX, radiusY, rootsOnly, !rootsOnly, cull, restrict, list);
            break;
        case BrushShapeLine:
            TK::SelectStrandsByScreenSegments(*hair, previous, current, width, height, projection, v, o, cull,
                                              restrict, list);
            break;
        default:
            break;
        }
        SetBits(list, hair->GetStrandCount(), bits);
    };
    const Matrix34 v = view->GetViewTransform();
    select(v, affectedStrands, strokeStrands);
    if (IsMirrored())
        select(parameters->GetMirrorTransform() * v, mirroredAffectedStrands, mirroredStrokeStrands);
    return !affectedStrands.empty() || !mirroredAffectedStrands.empty();
}

// Writes the vertex weights of both sides but returns the target of the direct side alone; the
// mirrored call matters for its weights. Without guides or a view the target is the origin.
Vector3 Base::ComputeBrushTarget(bool crossing)
{
    IGuidesEditor* editor = Editor();
    const IView3d* view = parameters->Get3dView();
    IHair* hair = editor ? editor->GetEditableGuides() : nullptr;
    if (!hair || !view)
        return Vector3(0.0f, 0.0f, 0.0f);
    const Matrix34 v = view->GetViewTransform();
    const Vector3 result = ComputeVertexWeights(crossing, Geometry::Inverse(v), *hair, affectedStrands);
    if (IsMirrored())
        ComputeVertexWeights(crossing, Geometry::Inverse(parameters->GetMirrorTransform() * v), *hair,
                             mirroredAffectedStrands);
    return result;
}

// Gives each vertex of the listed strands a weight in 0..1, stores it in the editor and returns
// the world position of the nearest vertex. With crossing set, a weight tells where the outline
// cuts the segment leading to the vertex, instead of how close the vertex is to the centre.
Vector3 Base::ComputeVertexWeights(bool crossing, const Matrix34& worldToCamera, IHair& hair,
                                   const std::vector<int32_t>& strands)
{
    IGuidesEditor* editor = Editor();
    const IView3d* view = parameters->Get3dView();
    if (!editor || !view || hair.GetVertexCount() <= 0 || strands.empty())
        return Vector3(0.0f, 0.0f, 0.0f);
    hair.SetCoordinateSpace(Space::Object);
    const Matrix34 o = editor->GetObjectTransform();
    const Matrix34 toCamera = worldToCamera * o;
    const Matrix44 projection = view->GetProjectionMatrix();
    const int32_t width = view->GetWidth();
    const int32_t height = view->GetHeight();
    const float rx = radiusX;
    const float ry = radiusY;
    const Vector2 cursor = parameters->cursorPosition;
    const StrokeState& stroke = GetStrokeState();
    const OutlineTables& tables = GetOutlineTables();
    const Parameters::Curve* strandCurve = parameters->strandStrengthAttenuation;
    const Parameters::Curve* brushCurve = parameters->brushStrengthAttenuation;
    // Without a curve the strength falls in a straight line from 1 at the centre to 0 at the rim:
    // x = 5 with rx = 20 gives 0.75.
    auto falloff = [&](float x) { return brushCurve ? brushCurve->Evaluate(x / rx) : 1.0f - x / rx; };
    const int32_t shape = parameters->brushShape;
    const Vector2 rectangle[4] = {Vector2(cursor.x() + rx, cursor.y() - ry), Vector2(cursor.x() + rx, cursor.y() + ry),
                                  Vector2(cursor.x() - rx, cursor.y() + ry), Vector2(cursor.x() - rx, cursor.y() - ry)};
    Vector2 circle[OutlineTables::Size];
    for (int32_t k = 0; k < OutlineTables::Size; ++k)
        circle[k] = cursor + tables.circle2d[static_cast<size_t>(k)];
    const Vector2 line[2] = {stroke.start, stroke.current};

    // The pivot stands for the nearest vertex until one is examined.
    Vector3 result = o.GetTranslation();
    float best = 1e8f;
    std::vector<float> weights;
    std::vector<Vector3> points;
    std::vector<Vector2> screen;
    std::vector<char> onScreen;
    for (int32_t s : strands) {
        const int32_t n = TK::GetStrandPointCount(hair, s);
        if (n <= 0)
            continue;
        // Starting from zero means that vertices skipped below, being off screen, outside the
        // rectangle or an excluded root, lose any weight from an earlier pass.
        weights.assign(static_cast<size_t>(n), 0.0f);
        // A one-point strand has no position along itself to weight: it stays at 0.
        if (n >= 2) {
            points.resize(static_cast<size_t>(n));
            if (!hair.GetStrandPoints(s, 0, n, points.data(), Space::Object))
                continue;
            screen.resize(static_cast<size_t>(n));
            onScreen.assign(static_cast<size_t>(n), 0);
            // The whole strand is projected before weighting because each vertex also looks at its
            // neighbour's screen position.
            for (int32_t i = 0; i < n; ++i)
                onScreen[static_cast<size_t>(i)] =
                    TK::ProjectToScreen(toCamera * points[static_cast<size_t>(i)], projection, width, height,
                                        screen[static_cast<size_t>(i)]);
            const float last = static_cast<float>(n - 1);
            // Unless roots may be affected, the loop starts at vertex 1 and the root keeps weight
            // 0.
            for (int32_t i = affectRoots ? 0 : 1; i < n; ++i) {
                const size_t at = static_cast<size_t>(i);
                if (!onScreen[at])
                    continue;
                const Vector2& v = screen[at];
                const float fraction = static_cast<float>(i) / last;
                // Strength along the strand grows from root to tip by default: vertex 2 of 5 gets
                // 2 / 4 = 0.5.
                float e = strandCurve ? strandCurve->Evaluate(fraction) : fraction;
                // The root has no predecessor, so its segment length is taken to vertex 1.
                const size_t before = i == 0 ? 1u : at - 1;
                if (surfaceMode) {
                    // Surface mode uses the strand curve alone, without falloff from the brush
                    // centre. It also updates no nearest vertex, so the returned target stays the
                    // object's pivot.
                    e *= 0.2f;
                } else if (shape == BrushShapeCircle || shape == BrushShapeLine) {
                    const float x = shape == BrushShapeCircle ? (cursor - v).Length()
                                                              : DistanceToSegment(v, stroke.start, stroke.current);
                    if (x < best) {
                        best = x;
                        result = o * points[at];
                    }
                    if (x > rx) {
                        e = 0.0f;
                    } else if (!crossing) {
                        // Scales by the segment's length relative to the radius, so the spacing of
                        // the vertices counts. A 2 pixel segment with rx = 40, falloff 0.5 and
                        // strand strength 0.5 gives 2 / 40 * 0.5 * 0.5 * 20 = 0.25. The result can
                        // exceed 1 and is clamped below.
                        e = (v - screen[before]).Length() * (1.0f / rx) * falloff(x) * e * 20.0f;
                    } else if (i < 1 || !onScreen[at - 1]) {
                        // A crossing needs a segment with both ends on screen; the root has none
                        // before it.
                        e = 0.0f;
                    } else {
                        const Vector2& other = screen[at - 1];
                        Vector2 hit;
                        const bool crossed = shape == BrushShapeCircle
                                                 ? IntersectPolygon(circle, OutlineTables::Size, v, other, hit)
                                                 : IntersectPolygon(line, 2, v, other, hit);
                        // The weight is the share of the segment between this vertex and the
                        // outline. With the vertex at (10, 0), its predecessor at (0, 0) and the
                        // hit at (6, 0), it is 4 / 10 = 0.4. A zero-length segment is never
                        // reported as crossed, so the division has a nonzero length.
                        e = crossed ? (hit - v).Length() / (v - other).Length() : 0.0f;
                    }
                } else {
                    const float dx = std::fabs(cursor.x() - v.x());
                    const float dy = std::fabs(cursor.y() - v.y());
                    if (dx * dy < best) {
                        best = dx * dy;
                        result = o * points[at];
                    }
                    if (dx > rx || dy > ry)
                        continue;
                    if (!crossing) {
                        // The larger of the two relative offsets decides, so the weight falls to 0
                        // at whichever side is nearer: offsets of 0.5 and 0.2 leave half of the
                        // strand strength.
                        e = (1.0f - std::max(dy / ry, dx / rx)) * e;
                    } else {
                        // Unlike the circle and line shapes, a vertex inside the rectangle whose
                        // segment is not cut keeps full weight.
                        e = 1.0f;
                        Vector2 hit;
                        if (i >= 1 && onScreen[at - 1] && IntersectPolygon(rectangle, 4, v, screen[at - 1], hit))
                            e = (hit - v).Length() / (v - screen[at - 1]).Length();
                    }
                }
                // The NaN test must come first, since clamp lets NaN through; a zero radius can
                // produce one as 0 / 0.
                weights[at] = std::isnan(e) ? 0.0f : std::clamp(e, 0.0f, 1.0f);
            }
        }
        editor->SetVertexWeights(s, 0, n, weights.data());
    }
    return result;
}

// The counterpart of ComputeBrushTarget that leaves the stored weights alone. It considers
// vertices of the affected strands that project to the screen, and returns the origin if there are
// none.
Vector3 Base::FindClosestGuidePoint()
{
    IGuidesEditor* editor = Editor();
    const IView3d* view = parameters->Get3dView();
    IHair* hair = editor ? editor->GetCurrentGuides() : nullptr;
    Vector3 result(0.0f, 0.0f, 0.0f);
    if (!hair || !view)
        return result;
    const Matrix34 o = editor->GetObjectTransform();
    float best = std::numeric_limits<float>::max();
    for (int32_t s : affectedStrands) {
        const std::vector<Vector3> points = ReadStrandPoints(*hair, s, Space::Object);
        for (size_t i = affectRoots ? 0 : 1; i < points.size(); ++i) {
            const Vector3 world = o * points[i];
            Vector2 pixel;
            if (!TK::ProjectVertexToScreen(*view, world, pixel))
                continue;
            const float d = (pixel - parameters->cursorPosition).Length();
            if (d < best) {
                best = d;
                result = world;
            }
        }
    }
    return result;
}

// Casts a ray through the pixel and cuts it with the plane of the brush frame. On failure out is
// untouched and the caller's check text is reported.
bool Base::Intersect(const Vector2& point, Vector3& out, const char* check)
{
    const IView3d* view = parameters->Get3dView();
    if (!view)
        return false;
    const Matrix34 v = view->GetViewTransform();
    // Two depths under the same pixel, taken from camera to world space, give the ray's start and
    // direction.
    const Vector3 origin = v * view->GetPointOnConstructionPlane(point, 0.0f);
    const Vector3 direction = Geometry::Normalized(v * view->GetPointOnConstructionPlane(point, 1.0f) - origin);
    const Vector3 n = Geometry::Normalized(brushFrame.ZAxis());
    const float nd = Geometry::Dot(n, direction);
    // A ray almost parallel to the plane would meet it extremely far away or not at all. The
    // negated test also rejects NaN from a degenerate frame.
    if (!(std::fabs(nd) > 1e-4f)) {
        Report(check, TAVRIN_SOURCE_LOCATION);
        return false;
    }
    // The point of the ray on the plane through the frame's origin.
    const float t = Geometry::Dot(n, brushFrame.GetTranslation() - origin) / nd;
    // With the origin at z = 10, direction (0, 0, -1) and the plane z = 0 with normal (0, 0, 1), t
    // is -10 / -1 = 10 and the point lies at z = 0. A negative t means the plane is behind the
    // ray's start.
    out = origin + t * direction;
    lastRayParameter_ = t;
    return true;
}

// World-space movement of the cursor on the brush plane. If either ray misses the plane the result
// is zero, which means no movement to the callers.
Vector3 Base::GetBrushDirectionVector(const Vector2& from, const Vector2& to)
{
    Vector3 a;
    Vector3 b;
    const Vector3 zero(0.0f, 0.0f, 0.0f);
    if (!Intersect(from, a, "brushWorldPlane.GetIntersection( fromWorldRay, &fromViewRayIntersection )"))
        return zero;
    // Must be saved here, because the second Intersect overwrites lastRayParameter_.
    const float tFrom = lastRayParameter_;
    if (!Intersect(to, b, "brushWorldPlane.GetIntersection( toWorldRay, &toViewRayIntersection )"))
        return zero;
    const Vector3 d = b - a;
    const IView3d* view = parameters->Get3dView();
    // In a perspective view the vector is reversed when the first ray met the plane at a positive
    // parameter.
    return view && view->IsPerspective() && tFrom > 0.0f ? -d : d;
}

// A failed intersection returns the origin, which a caller cannot tell from a real hit there.
Vector3 Base::GetBrushPlanePoint(const Vector2& point)
{
    Vector3 p;
    if (!Intersect(point, p, "brushWorldPlane.GetIntersection( screenWorldRay, &screenViewRayIntersection )"))
        return Vector3(0.0f, 0.0f, 0.0f);
    return p;
}

// Restores lengths and evens out spacing for every strand marked during the stroke, not just those
// under the brush at the last event.
void Base::PostProcessStrands(bool resample, bool preserveLength, bool segmentWise)
{
    IGuidesEditor* editor = Editor();
    if (!editor || (!resample && !preserveLength))
        return;
    IHair* hair = editor->GetEditableGuides();
    IHair* original = editor->GetOriginalGuides();
    if (!hair)
        return;
    // The bits were sized at an earlier update, so the smaller of the two counts bounds the loop.
    const int32_t strandCount = std::min<int32_t>(hair->GetStrandCount(), static_cast<int32_t>(strokeStrands.size()));
    for (int32_t s = 0; s < strandCount; ++s) {
        if (!strokeStrands[static_cast<size_t>(s)])
            continue;
        std::vector<Vector3> points = ReadStrandPoints(*hair, s, Space::Strand);
        if (points.size() < 2)
            continue;
        const int32_t n = static_cast<int32_t>(points.size());
        // The manipulator works directly on the storage of points, which is why the same vector is
        // written back at the end.
        CurveManipulator manipulator(Span<Vector3>(points.data(), n));
        // Lengths can be restored just when the original strand exists and has the same number of
        // points; otherwise this step is skipped and resampling may still run.
        if (preserveLength && original && s < original->GetStrandCount()) {
            const std::vector<Vector3> reference = ReadStrandPoints(*original, s, Space::Strand);
            if (reference.size() == points.size()) {
                const Span<const Vector3> ref(reference.data(), n);
                if (segmentWise)
                    manipulator.RestoreSegmentLengths(ref);
                else
                    manipulator.PreserveTotalLength(ref, true);
            }
        }
        // Comes after the length step, so the even spacing is laid out on the corrected strand.
        if (resample)
            manipulator.DistributeEvenly();
        hair->SetStrandPoints(s, 0, n, points.data(), Space::Strand);
    }
}

// Shifts the strands along a world direction, with the brush strength, the amount and the strand's
// selection multiplied together: strength 0.5, amount 0.4 and selection 1 give 0.2.
void Base::MoveGuides(const Vector3& direction, float amount, const std::vector<int32_t>& strands)
{
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetEditableGuides() : nullptr;
    if (!hair)
        return;
    // The strands are edited in object space, so the direction is converted as a vector, without
    // the object's translation.
    const Vector3 local = Geometry::TransformVector(Geometry::Inverse(editor->GetObjectTransform()), direction);
    GuideControlPointsData data;
    const float base = parameters->GetStrength(true) * amount;
    for (int32_t s : strands)
        data.MoveStrandPoints(*hair, *editor, s, local, parameters->preserveStrandLength, 1,
                              base * SelectionFactor(*hair, s), parameters->optimizeStrandGeometry, false,
                              !parameters->totalLengthPreservation);
}

// Turns each segment about the Z axis of the frame and rebuilds the strand from its root outwards.
// The root stays in place, and segment lengths and their Z extents in the frame are kept, as just
// the azimuth changes.
void Base::RotateStrands(const Vector2& from, const Vector2& to, const std::vector<int32_t>& strands,
                         const Matrix34& frame, RotateRule rule)
{
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetEditableGuides() : nullptr;
    if (!hair)
        return;
    // The turn reaches its full rate after a move of 10 pixels. Its sense depends on the vertical
    // part of the move: growing y gives +1, anything else -1.
    const float d = std::min(0.1f * (to - from).Length(), 1.0f);
    const float sign = to.y() - from.y() > 0.0f ? 1.0f : -1.0f;
    const Matrix34 toFrame = Geometry::Inverse(frame) * editor->GetObjectTransform();
    for (int32_t s : strands) {
        std::vector<Vector3> points = ReadStrandPoints(*hair, s, Space::Strand);
        const int32_t n = static_cast<int32_t>(points.size());
        if (n < 2)
            continue;
        const float w = parameters->GetStrength(true) * d * SelectionFactor(*hair, s);
        // Nothing turns at zero strength; the blend between segments would still bend the strand.
        if (w == 0.0f)
            continue;
        const float h = 0.7f * w;
        const Matrix34 m = toFrame * TK::GetStrandToObjectTransform(*hair, s);
        const Matrix34 inverse = Geometry::Inverse(m);
        const std::vector<float> weights = ReadVertexWeights(*editor, s, 0, n);
        // Two chains run side by side: qPrevious follows the old points to measure each segment,
        // while rPrevious follows the new points to which the turned segments are attached.
        Vector3 qPrevious = m * points[0];
        Vector3 rPrevious = qPrevious;
        float wPrevious = 0.0f;
        for (int32_t i = 1; i < n; ++i) {
            const size_t at = static_cast<size_t>(i);
            const Vector3 q = m * points[at];
            const Vector3 v = q - qPrevious;
            const float r = v.Length();
            qPrevious = q;
            // A zero-length segment has no direction to turn and stays zero-length.
            if (!(r > 0.0f)) {
                points[at] = inverse * rPrevious;
                continue;
            }
            // Splits the segment into its azimuth a around the Z axis and its angle b from that
            // axis. The clamp keeps rounding from pushing the acos argument past 1.
            float a = Azimuth(v.x(), v.y());
            float b = std::acos(std::clamp(v.z() / r, -1.0f, 1.0f));
            // Catches NaN and replaces the direction with one almost along Z.
            if (!(std::fabs(a) <= 9999999.0f)) {
                a = 0.0f;
                b = 0.00001f;
            }
            // Rotate aims 135 degrees round from the current position about the axis, so (1, 0)
            // with sign 1 gives (-1, 1). The other rule aims straight away from the axis for sign
            // 1 and towards it for -1.
            const Vector3 target = rule == RotateRule::Rotate
                                       ? Vector3(-rPrevious.x() - rPrevious.y() * sign,
                                                 rPrevious.x() * sign - rPrevious.y(), 0.0f)
                                       : Vector3(sign * rPrevious.x(), sign * rPrevious.y(), 0.0f);
            // Wraps the difference so that the segment takes the shorter way: from 350 to 10
            // degrees, -340 becomes +20.
            float delta = Azimuth(target.x(), target.y()) - a;
            while (delta > kPi)
                delta -= 2.0f * kPi;
            while (delta < -kPi)
                delta += 2.0f * kPi;
            const float weight = weights[at];
            // The vertex weight and h leave just a part of the turn for this event: a delta of 1
            // radian with weight 0.5 and h = 0.35 turns by 0.175.
            float turned = a + delta * weight * h;
            // Blends in up to 20% of the previous segment's azimuth to smooth the bend. The first
            // segment has no predecessor, and directions a quarter turn or more apart are left
            // alone, as their average would point somewhere unrelated.
            if (i > 1 && std::fabs(turned - wPrevious) < kPi / 2.0f) {
                const float y = 0.2f * weight;
                turned = (1.0f - y) * turned + y * wPrevious;
            }
            wPrevious = turned;
            // Converts length and angles back to a vector and attaches it to the end of the new
            // chain.
            rPrevious += r * Vector3(std::cos(turned) * std::sin(b), std::sin(turned) * std::sin(b), std::cos(b));
            points[at] = inverse * rPrevious;
        }
        hair->SetStrandPoints(s, 0, n, points.data(), Space::Strand);
    }
}

// Draws the outline either in world space under the given frame or directly in pixels at the
// cursor. It leaves the drawer's colour and transform changed, so callers must set their own
// afterwards.
void Base::DrawBrushShape(Core::IDrawable& drawer, const Matrix34& frame, bool threeD)
{
    drawer.SetTransform(frame);
    const float s = parameters->GetStrength(true);
    // The colour goes from yellow at strength 0 to red at strength 1; min keeps green from turning
    // negative above that.
    drawer.SetColor(Vector3(1.0f, 1.0f - std::min(s, 1.0f), 0.1f));
    const OutlineTables& tables = GetOutlineTables();
    const StrokeState& stroke = GetStrokeState();
    const int32_t shape = parameters->brushShape;
    const int32_t size = OutlineTables::Size;
    if (threeD) {
        // The X axis length carries the scale of the frame, so the stick along Z stays in
        // proportion when DrawBrush passes a scaled X and Y.
        const float length = frame.XAxis().Length() * radiusX * 0.5f;
        const Vector3 stick[2] = {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, length)};
        if (shape == BrushShapeCircle) {
            drawer.DrawWorldPolyline(tables.circle3d.data(), size, true);
        } else if (shape == BrushShapeRectangle) {
            drawer.DrawWorldPolyline(tables.rectangle3d.data(), 4, true);
        } else if (shape == BrushShapeLine) {
            if (stroke.inProgress) {
                // The frame sits at the line's current end, so the start is reached by stepping
                // back along the stroke.
                const Vector2 back = stroke.start - stroke.current;
                Matrix34 shift = Matrix34::Identity();
                shift.SetTranslation(Vector3(back.x(), back.y(), 0.0f));
                drawer.SetTransform(frame * shift);
                drawer.DrawWorldPolyline(tables.circle3d.data(), size, true);
                drawer.DrawWorldPolyline(stick, 2, false);
                const Vector2 forward = stroke.current - stroke.start;
                const Vector3 segment[2] = {Vector3(0.0f, 0.0f, 0.0f), Vector3(forward.x(), forward.y(), 0.0f)};
                drawer.DrawWorldPolyline(segment, 2, false);
                // Returns to the unshifted frame, since the circle and stick that follow belong to
                // the current end.
                drawer.SetTransform(frame);
            }
            drawer.DrawWorldPolyline(tables.circle3d.data(), size, true);
        }
        drawer.DrawWorldPolyline(stick, 2, false);
        return;
    }
    const Vector2 c = parameters->cursorPosition;
    auto circleAt = [&](const Vector2& centre) {
        Vector2 points[OutlineTables::Size];
        for (int32_t k = 0; k < size; ++k)
            points[k] = centre + tables.circle2d[static_cast<size_t>(k)];
        drawer.DrawScreenPolyline(points, size, true);
    };
    if (shape == BrushShapeCircle) {
        circleAt(c);
    } else if (shape == BrushShapeRectangle) {
        Vector2 points[4];
        for (size_t k = 0; k < 4; ++k)
            points[k] = c + tables.rectangle2d[k];
        drawer.DrawScreenPolyline(points, 4, true);
    } else if (shape == BrushShapeLine) {
        if (!stroke.inProgress) {
            circleAt(c);
        } else {
            circleAt(stroke.start);
            const Vector2 segment[2] = {stroke.start, stroke.current};
            drawer.DrawScreenPolyline(segment, 2, false);
            circleAt(stroke.current);
        }
    }
}

// Draws the brush, its mirrored copy and the name with the strength. The mirrored copy is drawn in
// world space even in screen mode, because its outline belongs to the mirrored camera.
void Base::DrawBrush(Core::IDrawable& drawer)
{
    DrawBrushShape(drawer, brushFrame, surfaceMode);
    if (IsMirrored()) {
        if (surfaceMode) {
            DrawBrushShape(drawer, parameters->GetMirrorTransform() * brushFrame, true);
        } else if (const IView3d* view = parameters->Get3dView(); view && Editor() && Editor()->GetCurrentGuides()) {
            const Matrix34 vm = parameters->GetMirrorTransform() * view->GetViewTransform();
            const Geometry::Box<3, float> box = Editor()->GetCurrentGuides()->GetBoundingBox();
            // Takes the mirrored camera into object space, where the bounding box lies, to find
            // the nearest corner. The outline is placed at that distance.
            const Vector3 camera = Geometry::Inverse(Editor()->GetObjectTransform()) * vm.GetTranslation();
            float nearest = std::numeric_limits<float>::max();
            for (int32_t k = 0; k < 8; ++k)
                nearest = std::min(nearest, (box.corner(k) - camera).Length());
            const float g = -nearest;
            const Vector2 m(static_cast<float>(view->GetWidth()) / 2.0f, static_cast<float>(view->GetHeight()) / 2.0f);
            const Vector3 p0 = view->GetPointOnConstructionPlane(mirrorCursorPosition, g);
            const Vector3 p1 = view->GetPointOnConstructionPlane(m, g);
            const Vector3 p2 = view->GetPointOnConstructionPlane(m + Vector2(1.0f, 0.0f), g);
            // World width of one pixel at that depth, measured at the middle of the view. Scaling
            // the X and Y axes by it lets the pixel-sized outline tables be used as they are: at
            // 0.02 per pixel, a radius of 50 becomes 1 unit.
            const float u = p2.x() - p1.x();
            DrawBrushShape(drawer, Matrix34::FromColumns(vm.XAxis() * u, vm.YAxis() * u, vm.ZAxis(), vm * p0), true);
        }
    }
    // White again, because the outline left its strength colour set.
    drawer.SetColor(Vector3(1.0f, 1.0f, 1.0f));
    drawer.DrawScreenText(Vector2(20.0f, 70.0f), fmt::format(L"[ {} ] {}", GetName(), parameters->GetStrength(false)));
}

}  // namespace Tavrin::Plugins::Kavrilon::Brushes

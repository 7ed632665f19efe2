/*
 * Reshapes hair guides along a brush drag: cutting strands at the brush outline, changing their
 * length, bending them toward an outward direction or blending them toward a smoothed shape. A
 * freehand stroke edits the guides on each move, while a line stroke only records its progress and
 * is applied as one step in PostCompute. Edits run over the affected strands and then, with
 * mirroring on, over the mirrored list. Points are read and written in strand space with an
 * unchanged vertex count. GrowShrink and Smooth also hold shapes for the stroke, which must be
 * prepared before the first edit uses them.
 */
#include "brushes/brushesgrowshrink.h"

#include <algorithm>
#include <cmath>

#include "brushes/guideseditor.h"
#include "geometry/native/linestrip.h"
#include "geometry/native/nurbscurve.h"
#include "hair/curvemanipulator.h"
#include "hair/hairhelpers.h"
#include "hair/ihairdeprecated.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Brushes {

using Space = IHair::CoordinateSpace;
namespace TK = Tavrin::Kavrilon;

namespace {

// The distribution surface's normal under a strand's root, when there is one.
bool RootSurfaceNormal(IHair& hair, int32_t strand, Vector3& normal)
{
    auto* deprecated = dynamic_cast<IHair__deprecated*>(&hair);
    MeshSurfacePosition position;
    if (!deprecated || !hair.HasSurfaceDependency() || !hair.GetSurfaceDependencies(strand, 1, &position))
        return false;
    const TriangleMeshAccessHandle& mesh = deprecated->GetDistributionMesh();
    // The face index has to be in range before it is used for the vertex lookups below.
    if (!IsBeingEdited(mesh) || position.faceIndex < 0 || position.faceIndex >= mesh->GetFaceCount())
        return false;
    normal = Vector3(0.0f, 0.0f, 0.0f);
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t vertex = mesh->GetFaceVertexIndex(position.faceIndex, c);
        // Without vertex normals all three corners contribute the face normal, so the blend still
        // points along it.
        const Vector3 n = mesh->HasVertexNormals() ? mesh->GetVertexNormal(vertex) : mesh->GetFaceNormal(position.faceIndex);
        normal += position.barycentricCoordinate[c] * n;
    }
    normal = Geometry::Normalized(normal);
    // A sum that cancels to zero has no direction, so it is reported as no normal.
    return normal.LengthSquared() > 0.0f;
}

}  // namespace

// Walks the polyline by arc length, not by vertex index. With segments of length 1 and 3 and
// fraction 0.5, the distance to cover is 2: the first segment uses up 1 and the result lies 1/3
// along the second. An empty strand gives the origin, and fractions outside 0 to 1 give the end
// points.
Vector3 GetPointAtLengthFraction(const std::vector<Vector3>& points, float fraction)
{
    if (points.empty())
        return Vector3(0.0f, 0.0f, 0.0f);
    const float total = Geometry::GetPolylineLength(points);
    if (!(total > 0.0f) || fraction <= 0.0f)
        return points.front();
    float remaining = std::min(fraction, 1.0f) * total;
    for (size_t i = 1; i < points.size(); ++i) {
        const float segment = (points[i] - points[i - 1]).Length();
        // Repeated points make zero-length segments, which are passed over to avoid dividing by
        // zero.
        if (remaining <= segment && segment > 0.0f)
            return points[i - 1] + (remaining / segment) * (points[i] - points[i - 1]);
        remaining -= segment;
    }
    // Rounding in the running subtraction can leave a small remainder after the last segment; the
    // tip is then the answer.
    return points.back();
}

Cut::Cut(Parameters& p) : Base(p)
{
    editContext.trackTopology = false;
    surfaceModeAllowed = false;
}

// A freehand press cuts at once through a move of zero length, so a click without a drag still
// works. A line press only notes its start, and if the base refuses the press the stroke flag is
// cleared again.
bool Cut::BrushStarted(const Vector2& point)
{
    if (IsLineShape()) {
        StartLineStroke(point);
        if (!Base::BrushStarted(point))
            return GetStrokeState().inProgress = false;
        return true;
    }
    if (!Base::BrushStarted(point))
        return false;
    BrushMoved(point, point, 0);
    return true;
}

void Cut::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (IsLineShape()) {
        GetStrokeState().current = current;
        return;
    }
    Base::BrushMoved(previous, current, keys);
    ComputeBrushTarget(true);
    CutStrands(affectedStrands);
    if (IsMirrored())
        CutStrands(mirroredAffectedStrands);
}

void Cut::PostCompute()
{
    if (IsLineShape()) {
        StrokeState& stroke = GetStrokeState();
        Base::BrushMoved(stroke.start, stroke.current, 0);
        ComputeBrushTarget(true);
        CutStrands(affectedStrands);
        if (IsMirrored())
            CutStrands(mirroredAffectedStrands);
        stroke.inProgress = false;
    }
    Base::PostCompute();
}

// Looks from the root for the first vertex k with a positive weight and shortens the strand to end
// just before it. The search starts at 1, so the root is never the cut vertex, and a strand with
// no such vertex is left alone.
void Cut::CutStrands(const std::vector<int32_t>& strands)
{
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetEditableGuides() : nullptr;
    if (!hair)
        return;
    for (int32_t s : strands) {
        std::vector<Vector3> points = ReadStrandPoints(*hair, s, Space::Strand);
        const int32_t n = static_cast<int32_t>(points.size());
        if (n < 2)
            continue;
        const std::vector<float> weights = ReadVertexWeights(*editor, s, 0, n);
        int32_t k = 1;
        while (k < n && !(weights[static_cast<size_t>(k)] > 0.0f))
            ++k;
        if (k == n)
            continue;
        // The weight is the fraction from vertex k back to k - 1 where the outline crosses.
        const float d = weights[static_cast<size_t>(k)];
        // With d = 0.25 the tip lies a quarter of the way back from vertex k to vertex k - 1.
        const Vector3 tip = points[static_cast<size_t>(k)] * (1.0f - d) + points[static_cast<size_t>(k - 1)] * d;
        // The loop overwrites points while it samples the uncut curve, so it needs this copy.
        const std::vector<Vector3> old = points;
        const float last = static_cast<float>(n - 1);
        // Spreads all n vertices over the first k / last of the old length. For n = 5 and k = 3,
        // vertex 1 lands at 1/4 * 3/4 = 0.1875 of the length; the last vertex is then replaced by
        // the exact tip.
        for (int32_t g = 1; g < n; ++g)
            points[static_cast<size_t>(g)] =
                GetPointAtLengthFraction(old, (static_cast<float>(g) / last) * (static_cast<float>(k) / last));
        points.back() = tip;
        hair->SetStrandPoints(s, 0, n, points.data(), Space::Strand);
    }
}

GrowShrink::GrowShrink(Parameters& p) : Base(p) {}

// Only the vertical motion counts: strength 0.5 and a y difference of 40 give 0.2. In additive
// mode the distance sets the size and negate alone sets the sign; otherwise the drag direction
// sets the sign and negate is ignored.
float GrowShrink::GetStepAmount(const Vector2& from, const Vector2& to, bool negate) const
{
    const float s = parameters->GetStrength(true);
    if (parameters->growShrinkAdditive) {
        const float c = s * 0.01f * std::fabs(from.y() - to.y());
        return negate ? -c : c;
    }
    return s * 0.01f * (from.y() - to.y());
}

// Shape i belongs to strand i of the list, and ScaleGuides pairs them by index. The list must
// therefore not be rebuilt or reordered between this capture and a length-mode ScaleGuides.
void GrowShrink::CaptureShapes(const std::vector<int32_t>& strands, Shapes& shapes)
{
    shapes.clear();
    IHair* hair = Editor() ? Editor()->GetCurrentGuides() : nullptr;
    if (!hair)
        return;
    for (int32_t s : strands)
        shapes.push_back(ReadStrandPoints(*hair, s, Space::Strand));
}

void GrowShrink::CaptureBoth()
{
    CaptureShapes(affectedStrands, pressShapes);
    if (IsMirrored())
        CaptureShapes(mirroredAffectedStrands, mirroredPressShapes);
    // The captured shapes are the new reference, so the accumulated factor restarts at 1.
    lengthScale = 1.0f;
}

void GrowShrink::ScaleBoth(const Vector2& from, const Vector2& to, bool negate)
{
    ScaleGuides(from, to, negate, affectedStrands, pressShapes);
    if (IsMirrored())
        ScaleGuides(from, to, negate, mirroredAffectedStrands, mirroredPressShapes);
}

bool GrowShrink::BrushStarted(const Vector2& point)
{
    if (IsLineShape())
        StartLineStroke(point);
    if (!Base::BrushStarted(point))
        return GetStrokeState().inProgress = false;
    CaptureBoth();
    return true;
}

void GrowShrink::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (RecordLineStrokeMove(current, keys))
        return;
    // Rebuilding the lists here breaks their pairing with the press shapes, which is allowed only
    // because scale mode never reads those shapes.
    if (parameters->growShrinkScaleMode && parameters->growShrinkAdditive) {
        ClearAffectedStrands();
        UpdateAffectList(previous, current, false);
    }
    const bool alt = (keys & KeyAlt) != 0;
    // Steps add up over the drag, for example 1.0, then 1.2 after a step of 0.2. The floor keeps
    // the factor positive, so a strand cannot collapse to nothing or turn inside out.
    lengthScale = std::max(lengthScale + GetStepAmount(previous, current, alt), 0.001f);
    ScaleBoth(previous, current, alt);
}

void GrowShrink::PostCompute()
{
    if (IsLineShape()) {
        StrokeState& stroke = GetStrokeState();
        stroke.inProgress = false;
        RepeatPressForLineStroke();
        // Has to follow the repeated press so that the shapes match the strand lists ScaleGuides
        // will receive.
        CaptureBoth();
        if (parameters->growShrinkScaleMode && parameters->growShrinkAdditive) {
            ClearAffectedStrands();
            UpdateAffectList(stroke.start, stroke.current, false);
        }
        const bool alt = (stroke.keys & KeyAlt) != 0;
        // The whole line is one step, so it starts from 1.0 instead of adding to an earlier
        // factor.
        lengthScale = std::max(1.0f + GetStepAmount(stroke.start, stroke.current, alt), 0.001f);
        ScaleBoth(stroke.start, stroke.current, alt);
        // Keeps a recorded Alt from carrying over into the next line stroke.
        stroke.keys = 0;
    }
    pressShapes.clear();
    mirroredPressShapes.clear();
    Base::PostCompute();
}

// Scale mode multiplies the current points about the root on each step. Length mode instead lays
// the vertices out afresh along the press shape, using the accumulated lengthScale, and continues
// past its end when the strand grows.
void GrowShrink::ScaleGuides(const Vector2& from, const Vector2& to, bool negate, const std::vector<int32_t>& strands,
                             const Shapes& shapes)
{
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetEditableGuides() : nullptr;
    if (!hair)
        return;
    const float lmin = parameters->limitMin;
    const float lmax = parameters->limitMax;
    const float c = GetStepAmount(from, to, negate);
    if (parameters->growShrinkScaleMode) {
        for (int32_t s : strands) {
            std::vector<Vector3> points = ReadStrandPoints(*hair, s, Space::Strand);
            if (points.size() < 2)
                continue;
            const float u = (points[1] - points[0]).Length();
            // A first segment without length gives no scale to grow by.
            if (!(u > 0.0f))
                continue;
            const float w = 10.0f * u;
            // Chosen so that the first segment changes by exactly c: with u = 0.5 and c = 0.1, e
            // is 1.2 and the segment becomes 0.6. The other points scale by the same factor about
            // the root.
            const float e = c / u + 1.0f;
            // Between the limits both directions are allowed; outside them only a step back toward
            // the range is.
            const bool scaled = (lmin < w && w < lmax) || (w < lmin && c > 0.0f) || (w > lmax && c < 0.0f);
            if (!scaled)
                continue;
            for (size_t i = 1; i < points.size(); ++i)
                points[i] = points[0] + (points[i] - points[0]) * e;
            hair->SetStrandPoints(s, 0, static_cast<int32_t>(points.size()), points.data(), Space::Strand);
        }
        return;
    }
    const Shapes& lineStrips = shapes;
    const std::vector<int32_t>& strandIndices = strands;
    // Strands and shapes are paired by index below, so unequal counts would read past the end or
    // mix strands.
    if (!TAVRIN_CHECK(lineStrips.size() == strandIndices.size()))
        return;
    for (size_t k = 0; k < strands.size(); ++k) {
        const std::vector<Vector3>& shape = shapes[k];
        std::vector<Vector3> points = ReadStrandPoints(*hair, strands[k], Space::Strand);
        const int32_t n = static_cast<int32_t>(points.size());
        const float u = Geometry::GetPolylineLength(shape);
        if (n < 2 || shape.size() < 2 || !(u > 0.0f))
            continue;
        const float o = static_cast<float>(n - 1);
        // t is the fraction of the press length between neighbouring vertices and w the same
        // spacing as a length. For n = 5, u = 10 and lengthScale = 1.2, t is 0.3 and w is 3. The
        // limits are divided by o as well, so they apply to the whole strand.
        float t = lengthScale / o;
        float w = u * t;
        if (lmin / o < w && w < lmax / o) {
        } else if (w < lmin / o && c > 0.0f) {
            // A strand outside the limits that is heading back is set exactly on the nearer limit,
            // and t is recomputed to match. One heading further out is skipped and keeps its
            // present points.
            w = lmin / o;
            t = w / u;
        } else if (w > lmax / o && c < 0.0f) {
            w = lmax / o;
            t = w / u;
        } else {
            continue;
        }
        // Every step starts from the press shape, so the result depends on lengthScale alone.
        for (int32_t i = 1; i < n; ++i) {
            const size_t at = static_cast<size_t>(i);
            const float tau = static_cast<float>(i) * t;
            // With t = 0.3, vertices 1 to 3 fall on the press shape at 0.3, 0.6 and 0.9, while
            // vertex 4 at 1.2 repeats the step from 2 to 3. Vertex 1 has no earlier step to
            // repeat, so it goes up the strand's Z axis by w.
            if (tau <= 1.0f)
                points[at] = GetPointAtLengthFraction(shape, tau);
            else if (i == 1)
                points[at] = points[0] + Vector3(0.0f, 0.0f, w);
            else
                points[at] = 2.0f * points[at - 1] - points[at - 2];
        }
        hair->SetStrandPoints(strands[k], 0, n, points.data(), Space::Strand);
    }
}

Pull::Pull(Parameters& p) : Base(p) { editContext.trackTopology = false; }

bool Pull::BrushStarted(const Vector2& point)
{
    if (IsLineShape())
        StartLineStroke(point);
    if (!Base::BrushStarted(point))
        return GetStrokeState().inProgress = false;
    return true;
}

void Pull::PullBoth(const Vector2& from, const Vector2& to)
{
    const float amount = GetStrokeAmount(from, to);
    PullStrands(affectedStrands, brushFrame, amount);
    // The mirrored strands get the same amount but are bent in the mirrored brush frame.
    if (IsMirrored())
        PullStrands(mirroredAffectedStrands, parameters->GetMirrorTransform() * brushFrame, amount);
}

void Pull::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (RecordLineStrokeMove(current, keys))
        return;
    Base::BrushMoved(previous, current, keys);
    if (!parameters->respectVertexWeights)
        ComputeBrushTarget(false);
    PullBoth(previous, current);
}

void Pull::PostCompute()
{
    if (IsLineShape()) {
        StrokeState& stroke = GetStrokeState();
        stroke.inProgress = false;
        Base::BrushMoved(stroke.start, stroke.current, 0);
        if (!parameters->respectVertexWeights)
            ComputeBrushTarget(false);
        PullBoth(stroke.start, stroke.current);
    }
    Base::PostCompute();
}

// Works in brush frame space, turning each segment toward e and restoring its length, then
// rebuilding the strand from its fixed root. Bending one segment therefore carries all later
// vertices along.
void Pull::PullStrands(const std::vector<int32_t>& strands, const Matrix34& frame, float amount)
{
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetEditableGuides() : nullptr;
    if (!hair)
        return;
    const Matrix34 q = Geometry::Inverse(frame) * editor->GetObjectTransform();
    const bool transforms = hair->UsesPerStrandTransformations();
    for (int32_t s : strands) {
        std::vector<Vector3> points = ReadStrandPoints(*hair, s, Space::Strand);
        const int32_t n = static_cast<int32_t>(points.size());
        if (n < 2)
            continue;
        const Matrix34 strandToObject = TK::GetStrandToObjectTransform(*hair, s);
        const Matrix34 m = q * strandToObject;
        const Matrix34 inverse = Geometry::Inverse(m);
        Vector3 e = strandToObject.ZAxis();
        // Without per-strand transformations the surface normal at the root replaces the Z axis,
        // and a strand that has none is skipped.
        if (!transforms && !RootSurfaceNormal(*hair, s, e))
            continue;
        e = Geometry::Normalized(Geometry::TransformVector(q, e));
        const Vector3 side = Geometry::TransformVector(q, strandToObject.XAxis());
        const float t = parameters->GetStrength(true) * amount * SelectionFactor(*hair, s);
        const std::vector<float> weights = ReadVertexWeights(*editor, s, 0, n);
        const std::vector<Vector3> old = points;
        Vector3 r = m * old[0];
        for (int32_t i = 1; i < n; ++i) {
            const size_t at = static_cast<size_t>(i);
            Vector3 segment = m * old[at] - m * old[at - 1];
            const float length = segment.Length();
            // A zero-length segment has no direction to turn and stays zero-length.
            if (length > 0.0f) {
                // A segment pointing almost straight against e would only shrink or flip along its
                // own line, so a small sideways part gives it a direction to turn. The length was
                // measured before this and is still the one restored.
                if (Geometry::Dot(e, segment / length) < -0.99f)
                    segment += 0.01f * side;
                // Never zero: a segment against the pull was turned aside above.
                const Vector3 pulled = segment + t * weights[at] * e;
                // For a segment (2, 0, 0), e along Z and t * weight = 1, the sum (2, 0, 1) is
                // scaled back to length 2, about (1.79, 0, 0.89).
                segment = pulled * (length / pulled.Length());
            }
            r += segment;
            points[at] = inverse * r;
        }
        hair->SetStrandPoints(s, 0, n, points.data(), Space::Strand);
    }
}

Smooth::Smooth(Parameters& p) : Base(p) {}

// Drops the shapes of the previous stroke and leaves one empty slot per strand, filled when the
// strand is first smoothed.
void Smooth::PrepareStroke()
{
    strokeGuides = Editor() ? Editor()->GetEditableGuides() : nullptr;
    smoothedShapes.assign(strokeGuides ? static_cast<size_t>(std::max(strokeGuides->GetStrandCount(), 0)) : 0u, {});
}

bool Smooth::BrushStarted(const Vector2& point)
{
    if (!Base::BrushStarted(point))
        return false;
    if (IsLineShape())
        StartLineStroke(point);
    else
        PrepareStroke();
    return true;
}

void Smooth::SmoothBoth(const Vector2& from, const Vector2& to)
{
    const Vector3 direction = GetBrushDirectionVector(from, to);
    const float amount = GetStrokeAmount(from, to);
    SmoothStrands(direction, amount, affectedStrands);
    if (IsMirrored())
        SmoothStrands(Geometry::TransformVector(parameters->GetMirrorTransform(), direction), amount,
                      mirroredAffectedStrands);
}

void Smooth::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (RecordLineStrokeMove(current, keys))
        return;
    Base::BrushMoved(previous, current, keys);
    if (!parameters->respectVertexWeights)
        ComputeBrushTarget(false);
    SmoothBoth(previous, current);
}

void Smooth::PostCompute()
{
    if (IsLineShape()) {
        StrokeState& stroke = GetStrokeState();
        stroke.inProgress = false;
        // A line press skips this preparation, and SmoothStrands does nothing without
        // strokeGuides, so it must come before SmoothBoth.
        PrepareStroke();
        Base::BrushMoved(stroke.start, stroke.current, 0);
        if (!parameters->respectVertexWeights)
            ComputeBrushTarget(false);
        SmoothBoth(stroke.start, stroke.current);
    }
    PostProcessStrands(parameters->resampleStrands, false, true);
    Base::PostCompute();
}

// Fits the smoothed shape once per strand and stroke, from the points it has at first touch. Later
// steps find the slot filled and keep blending toward the same target instead of smoothing an
// already smoothed curve.
void Smooth::EnsureSmoothedShape(int32_t strand)
{
    if (!strokeGuides || strand < 0)
        return;
    if (static_cast<size_t>(strand) >= smoothedShapes.size())
        smoothedShapes.resize(static_cast<size_t>(strand) + 1);
    std::vector<Vector3>& shape = smoothedShapes[static_cast<size_t>(strand)];
    if (!shape.empty())
        return;
    shape = ReadStrandPoints(*strokeGuides, strand, Space::Strand);
    Geometry::SmoothByNurbsFit(shape, 0.4f);
}

void Smooth::SmoothStrands(const Vector3& direction, float amount, const std::vector<int32_t>& strands)
{
    IGuidesEditor* editor = Editor();
    if (!editor || !strokeGuides)
        return;
    const float strength = parameters->GetStrength(true);
    for (int32_t s : strands) {
        std::vector<Vector3> points = ReadStrandPoints(*strokeGuides, s, Space::Strand);
        const int32_t n = static_cast<int32_t>(points.size());
        if (n <= 2)
            continue;
        // This branch moves the points by drag direction and amount, with weights for vertices 1
        // to n - 1 only. The other one ignores both and blends toward the cached shape.
        if (parameters->optimizeStrandGeometry) {
            const std::vector<float> weights = ReadVertexWeights(*editor, s, 1, n - 1);
            SmoothStrandPoints(points, Span<const float>(weights.data(), n - 1), direction.Length(),
                               parameters->preserveStrandLength, strength * amount);
        } else {
            EnsureSmoothedShape(s);
            // Take this reference only after EnsureSmoothedShape, which may resize the vector and
            // move its elements.
            const std::vector<Vector3>& shape = smoothedShapes[static_cast<size_t>(s)];
            const std::vector<float> weights = ReadVertexWeights(*editor, s, 0, n);
            for (int32_t i = 0; i < n; ++i) {
                // The clamp keeps a vertex between its place and the target: 0.25 moves it a
                // quarter of the way, and 1 puts it on the target without overshooting.
                const float m = std::clamp(strength * weights[static_cast<size_t>(i)], 0.0f, 1.0f);
                const Vector3 target = GetPointAtLengthFraction(shape, static_cast<float>(i) / static_cast<float>(n - 1));
                points[static_cast<size_t>(i)] = (1.0f - m) * points[static_cast<size_t>(i)] + m * target;
            }
        }
        strokeGuides->SetStrandPoints(s, 0, n, points.data(), Space::Strand);
    }
}

}  // namespace Tavrin::Plugins::Kavrilon::Brushes

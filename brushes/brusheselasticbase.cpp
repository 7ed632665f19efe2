/*
 * Turns mouse strokes into strand edits that move, grab, rotate or scale guides, each by one of
 * two routes picked by Elastic(). The elastic route fixes the kernel's radius, strength and type
 * at the press, turns each drag step into a load and adds the displacements the kernel returns.
 * The other route moves or turns the strands in the affect lists with the base class's tools. A
 * line-shaped stroke waits in the process-wide stroke state and is applied as one step at
 * PostCompute. The press must come first, since later steps rely on the start point and kernel
 * settings it stores.
 */
#include "brushes/brusheselasticbase.h"

#include <algorithm>
#include <cmath>

#include "brushes/guideseditor.h"
#include "hair/curvemanipulator.h"
#include "hair/hairhelpers.h"
#include "nativetools/assert.h"

namespace Tavrin::Plugins::Kavrilon::Brushes {

using Matrix22 = RegularizedKelvinlet::Matrix22;
using Geometry::Matrix33;
using Space = IHair::CoordinateSpace;
namespace TK = Tavrin::Kavrilon;

namespace {

// Restores lengths after a step, with copy, the same strand before it, as the reference.
// totalLengthPreservation keeps only the overall length, so single segments may still change;
// otherwise each segment gets its own length back. Both vectors must have the same size, since the
// reference span takes its count from points.
void PreserveLength(const Parameters& parameters, std::vector<Vector3>& points, const std::vector<Vector3>& copy)
{
    if (!parameters.preserveStrandLength || points.size() < 2)
        return;
    const int32_t n = static_cast<int32_t>(points.size());
    CurveManipulator manipulator(Span<Vector3>(points.data(), n));
    const Span<const Vector3> reference(copy.data(), n);
    if (parameters.totalLengthPreservation)
        manipulator.PreserveTotalLength(reference, true);
    else
        manipulator.RestoreSegmentLengths(reference);
}

// False for a strand without points or a failed read; the buffer's contents must not be used then.
// Resizing per strand lets a caller reuse one buffer for its whole loop.
bool ReadObjectPoints(const IHair& hair, int32_t strand, std::vector<Vector3>& points)
{
    const int32_t n = TK::GetStrandPointCount(hair, strand);
    if (n <= 0)
        return false;
    points.resize(static_cast<size_t>(n));
    return hair.GetStrandPoints(strand, 0, n, points.data(), Space::Object);
}

}  // namespace

ElasticBase::ElasticBase(Parameters& p, int32_t type) : Base(p), loadType(type) { kernel.SetPinRoot(true); }

// The elastic branch ignores the cursor and takes each strand that is neither hidden nor frozen,
// and is selected if affectSelectedOnly applies. False means that no strand qualified.
bool ElasticBase::UpdateAffectList(const Vector2& previous, const Vector2& current, bool ignoreSelection)
{
    if (!Elastic())
        return Base::UpdateAffectList(previous, current, ignoreSelection);
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetCurrentGuides() : nullptr;
    affectedStrands.clear();
    mirroredAffectedStrands.clear();
    if (!hair)
        return false;
    // Every visible strand: the kernel's own falloff confines the effect.
    const TK::HairSelectionStatus status(*hair, true, true);
    const bool restrict = parameters->affectSelectedOnly && !ignoreSelection;
    const int32_t strandCount = hair->GetStrandCount();
    // The affect lists are rebuilt on each call, but resize keeps bits already set, so the stroke
    // bits can carry strands over from earlier calls. Only entries added by growth start as false.
    strokeStrands.resize(static_cast<size_t>(strandCount), false);
    mirroredStrokeStrands.resize(static_cast<size_t>(strandCount), false);
    for (int32_t s = 0; s < strandCount; ++s) {
        if (status.IsStrandHidden(s) || status.IsStrandFrozen(s) || (restrict && !status.IsStrandSelected(s)))
            continue;
        affectedStrands.push_back(s);
        // No strand belongs to one side here: the mirrored load is handled inside the kernel call,
        // which walks affectedStrands once.
        mirroredAffectedStrands.push_back(s);
        strokeStrands[static_cast<size_t>(s)] = true;
        mirroredStrokeStrands[static_cast<size_t>(s)] = true;
    }
    return !affectedStrands.empty();
}

// The common exit of a press that cannot start a stroke. It takes back what may already be set up,
// the in-progress flag and an open edit, and returns false so that callers can return it directly.
bool ElasticBase::Refuse()
{
    GetStrokeState().inProgress = false;
    if (IGuidesEditor* editor = Editor(); editor && editContext.IsOpen())
        editor->EndEdit();
    return false;
}

bool ElasticBase::ElasticStarted(const Vector2& point)
{
    StrokeState& stroke = GetStrokeState();
    // The flag goes up before the base press runs, so each failure below has to leave through
    // Refuse, which lowers it.
    if (IsLineShape()) {
        stroke.current = point;
        stroke.inProgress = true;
    }
    // Stored for every shape, because an anchored load measures its drag from here.
    stroke.start = point;
    if (!Base::BrushStarted(point))
        return Refuse();
    // A load at the camera has no plane to act in.
    if (brushDepth < 0.001f)
        return Refuse();
    // Set once per stroke, unlike the values in ConfigureKernel. A brush width of 50 gives a
    // radius of 5.
    kernel.SetRadius(parameters->brushWidth / 10.0f);
    kernel.SetStrength(parameters->GetStrength(true));
    kernel.SetType(static_cast<RegularizedKelvinlet::Type>(loadType));
    return true;
}

void ElasticBase::ElasticMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (RecordLineStrokeMove(current, keys))
        return;
    ApplyElasticStep(previous, current, keys);
}

// A line has applied nothing so far, so its whole segment becomes one step here, before
// post-processing. That step passes the start as previous, so an anchored amount covers the full
// segment too.
void ElasticBase::ElasticPostCompute()
{
    StrokeState& stroke = GetStrokeState();
    if (IsLineShape()) {
        stroke.inProgress = false;
        ApplyElasticStep(stroke.start, stroke.current, stroke.keys);
    }
    PostProcessStrands(parameters->resampleStrands, false, true);
    Base::PostCompute();
}

void ElasticBase::ApplyElasticStep(const Vector2& previous, const Vector2& current, int32_t)
{
    if (!parameters->respectVertexWeights)
        ComputeBrushTarget(false);
    const StrokeState& stroke = GetStrokeState();
    const bool moving = parameters->isCenterMoving;
    // An anchored load stays at the press point, and every step applies the whole drag.
    const Vector2 from = moving ? previous : stroke.start;
    const Vector3 direction = GetBrushDirectionVector(from, current);
    const float h = 0.2f * (from - current).Length();
    // A moving load takes its sign from reverseSign alone. An anchored one also flips left of the
    // press: start x 100 and current x 70 give true, or false with reverseSign set.
    const bool negate = moving ? parameters->reverseSign : ((stroke.start.x() > current.x()) != parameters->reverseSign);
    // Screen mode scales h again and caps it: 10 pixels give h = 2 and magnitude 0.4, 100 pixels
    // give h = 20 and magnitude 1.
    const float magnitude = surfaceMode ? h : std::min(0.2f * h, 1.0f);
    float amount = h;
    // An anchored amount is the last step's horizontal travel, positive away from the press and
    // negative on the way back, on either side. With start x 100, going from 80 to 70 gives l = -2
    // and amount 2; going from 70 to 80 gives amount -2. negate carries the side.
    if (!moving) {
        const float l = 0.2f * (current.x() - previous.x());
        amount = current.x() < stroke.start.x() ? -l : l;
    }
    const Vector3 centre = GetBrushPlanePoint(from);
    if (parameters->use2dBrush)
        Apply2d(centre, direction, magnitude, amount / 10.0f, negate, affectedStrands);
    else
        Apply(centre, direction, magnitude, amount, negate, affectedStrands);
}

// Picks the guides whose points feed the kernel; results go to the editable guides either way. An
// anchored load of type 0 applies the whole drag at each step, so it starts from the originals, or
// the drag would pile up step upon step. The editor must not be null; both callers check that
// first.
IHair* ElasticBase::SourceGuides()
{
    IGuidesEditor* editor = Editor();
    if (parameters->isCenterMoving || loadType != 0)
        return editor->GetEditableGuides();
    IHair* original = editor->GetOriginalGuides();
    return original ? original : editor->GetEditableGuides();
}

// Runs at every step, so a change to these parameters during a drag acts from the next step on.
void ElasticBase::ConfigureKernel(bool negate)
{
    kernel.SetPoissonRatio(parameters->poissonRatio);
    kernel.SetLoadSign(negate ? -1.0f : 1.0f);
    kernel.SetIntegration(parameters->useRK4Integration ? 1 : 0);
    kernel.SetUseMultiscale(parameters->useMultiscale);
}

// Works in object space, where the strand points are read and written, so world directions and the
// centre go through the inverse object transform. A strand that fails to read or gets a wrong
// displacement count is skipped and the rest go on.
void ElasticBase::Apply(const Vector3& centre, const Vector3& direction, float magnitude, float amount, bool negate,
                        const std::vector<int32_t>& strands)
{
    IGuidesEditor* editor = Editor();
    IHair* target = editor ? editor->GetEditableGuides() : nullptr;
    if (!target)
        return;
    ConfigureKernel(negate);
    const Matrix34 o = editor->GetObjectTransform();
    const Matrix34 inverse = Geometry::Inverse(o);
    const Vector3 load = Geometry::TransformVector(inverse, direction) * magnitude;
    kernel.SetTwistAxis(Geometry::TransformVector(inverse, brushFrame.ZAxis()));
    // A pinch that contracts along the frame's Y axis and stretches along its X axis, in object space.
    const Matrix33 r = Matrix33(inverse) * Matrix33(brushFrame);
    Matrix33 pinch(0.0f);
    pinch(0, 0) = 1.0f;
    pinch(1, 1) = -1.0f;
    // r takes frame axes to object axes, and the product expresses the same pinch in object space.
    // The transpose equals the inverse when r is a pure rotation.
    kernel.SetLoadMatrix(r * pinch * r.Transposed());

    // The load sits in the middle of the guides' depth along the brush normal.
    const Matrix34 toFrame = Geometry::Inverse(brushFrame) * o;
    const Geometry::Box<3, float> box = target->GetBoundingBox();
    float z0 = 0.0f;
    float z1 = 0.0f;
    // All eight corners are needed because the object's box may be tilted against the brush frame.
    // The first corner seeds both ends of the range.
    for (int32_t k = 0; k < 8; ++k) {
        const float z = (toFrame * box.corner(k)).z();
        z0 = k == 0 ? z : std::min(z0, z);
        z1 = k == 0 ? z : std::max(z1, z);
    }
    Vector3 inFrame = Geometry::Inverse(brushFrame) * centre;
    // Only the depth is replaced; x and y stay under the cursor. With z0 = -2 and z1 = 4, an
    // offset of 0 gives 1, the middle, and 0.75 gives 3 + 1 = 4, the far end.
    inFrame.z() = parameters->elasticDepthOffset * (z1 - z0) / 1.5f + (z1 + z0) / 2.0f;
    const Vector3 c = inverse * (brushFrame * inFrame);
    // The mirror acts on world points, so object points go to world space, through the mirror and
    // back.
    const Matrix34 mirror = inverse * parameters->GetMirrorTransform() * o;
    const bool mirrored = IsMirrored();

    IHair* source = SourceGuides();
    target->SetCoordinateSpace(Space::Object);
    std::vector<Vector3> points;
    for (int32_t s : strands) {
        if (!ReadObjectPoints(*source, s, points))
            continue;
        const int32_t n = static_cast<int32_t>(points.size());
        // Both the kernel's input and the length reference, so it must be taken before points
        // change.
        const std::vector<Vector3> copy = points;
        const Span<const Vector3> span(copy.data(), n);
        const std::vector<Vector3> displacements = mirrored ? kernel.GetDisplacementsMirror(c, load, amount, span, mirror)
                                                            : kernel.GetDisplacements(c, load, amount, span);
        const int32_t pointCount = n;
        // The loop below indexes displacements by point, so a shorter result would be read past
        // its end.
        if (!TAVRIN_CHECK(int( displacements.size() ) == pointCount))
            continue;
        for (int32_t i = 0; i < n; ++i)
            points[static_cast<size_t>(i)] += displacements[static_cast<size_t>(i)];
        PreserveLength(*parameters, points, copy);
        target->SetStrandPoints(s, 0, n, points.data(), Space::Object);
    }
}

// The planar form of Apply: points are flattened onto the brush frame's XY plane and displaced
// there. The displacement has no Z in that frame, so points at different depths under one spot
// move alike and keep their depth until length preservation runs.
void ElasticBase::Apply2d(const Vector3& centre, const Vector3& direction, float magnitude, float amount, bool negate,
                          const std::vector<int32_t>& strands)
{
    IGuidesEditor* editor = Editor();
    IHair* target = editor ? editor->GetEditableGuides() : nullptr;
    if (!target)
        return;
    ConfigureKernel(negate);
    const Matrix34 frameInverse = Geometry::Inverse(brushFrame);
    const Matrix34 t = frameInverse * editor->GetObjectTransform();
    const Matrix34 tInverse = Geometry::Inverse(t);
    const Vector3 load3 = Geometry::TransformVector(frameInverse, direction);
    const Vector2 load(load3.x(), load3.y());
    const Vector3 centre3 = frameInverse * centre;
    const Vector2 centre2(centre3.x(), centre3.y());
    // Already in frame axes, so it needs no change of basis as in Apply.
    Matrix22 pinch(0.0f);
    pinch(0, 0) = 1.0f;
    pinch(1, 1) = -1.0f;
    kernel.SetLoadMatrix2d(pinch);
    // The mirror expressed in frame coordinates. The mirrored centre and load then lose their Z,
    // so only their part in the brush plane counts.
    const Matrix34 mirror = frameInverse * parameters->GetMirrorTransform() * brushFrame;
    const Vector3 mirroredCentre3 = mirror * Vector3(centre2.x(), centre2.y(), 0.0f);
    const Vector3 mirroredLoad3 = Geometry::TransformVector(mirror, Vector3(load.x(), load.y(), 0.0f));
    const Vector2 mirroredCentre(mirroredCentre3.x(), mirroredCentre3.y());
    const Vector2 mirroredLoad(mirroredLoad3.x(), mirroredLoad3.y());
    const bool mirrored = IsMirrored();

    IHair* source = SourceGuides();
    target->SetCoordinateSpace(Space::Object);
    std::vector<Vector3> points;
    std::vector<Vector2> planar;
    for (int32_t s : strands) {
        if (!ReadObjectPoints(*source, s, points))
            continue;
        const int32_t n = static_cast<int32_t>(points.size());
        const std::vector<Vector3> copy = points;
        planar.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const Vector3 p = t * points[static_cast<size_t>(i)];
            planar[static_cast<size_t>(i)] = Vector2(p.x(), p.y());
        }
        const Span<const Vector2> span(planar.data(), n);
        const std::vector<Vector2> displacements2d =
            mirrored ? kernel.GetDisplacements2dMirror(centre2, load * magnitude, mirroredCentre,
                                                       mirroredLoad * magnitude, amount, span)
                     : kernel.GetDisplacements2d(centre2, load * magnitude, amount, span);
        const int32_t pointCount = n;
        if (!TAVRIN_CHECK(int( displacements2d.size() ) == pointCount))
            continue;
        for (int32_t i = 0; i < n; ++i) {
            const Vector2& d = displacements2d[static_cast<size_t>(i)];
            // Transformed as a vector, because the translation in tInverse would shift the whole
            // strand.
            points[static_cast<size_t>(i)] += Geometry::TransformVector(tInverse, Vector3(d.x(), d.y(), 0.0f));
        }
        PreserveLength(*parameters, points, copy);
        target->SetStrandPoints(s, 0, n, points.data(), Space::Object);
    }
}

// Both sides share one amount, and the mirrored strands follow the reflected direction: across the
// plane x = 0, (1, 2, 0) becomes (-1, 2, 0). A strand in both lists gets both moves.
void ElasticBase::MoveStep(const Vector2& from, const Vector2& to)
{
    const Vector3 direction = GetBrushDirectionVector(from, to);
    const float amount = GetStrokeAmount(from, to);
    MoveGuides(direction, amount, affectedStrands);
    if (IsMirrored())
        MoveGuides(Geometry::TransformVector(parameters->GetMirrorTransform(), direction), amount,
                   mirroredAffectedStrands);
}

Move::Move(Parameters& p) : ElasticBase(p, 0) { editContext.trackTopology = false; }

bool Move::BrushStarted(const Vector2& point)
{
    if (Elastic())
        return ElasticStarted(point);
    if (IsLineShape())
        StartLineStroke(point);
    return Base::BrushStarted(point) || Refuse();
}

void Move::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (Elastic())
        return ElasticMoved(previous, current, keys);
    if (RecordLineStrokeMove(current, keys))
        return;
    Base::BrushMoved(previous, current, keys);
    if (!parameters->respectVertexWeights)
        ComputeBrushTarget(false);
    MoveStep(previous, current);
}

void Move::PostCompute()
{
    if (Elastic())
        return ElasticPostCompute();
    if (IsLineShape()) {
        StrokeState& stroke = GetStrokeState();
        stroke.inProgress = false;
        // The whole segment is replayed as one move, in the order BrushMoved uses for a live step.
        Base::BrushMoved(stroke.start, stroke.current, 0);
        if (!parameters->respectVertexWeights)
            ComputeBrushTarget(false);
        MoveStep(stroke.start, stroke.current);
    }
    PostProcessStrands(parameters->resampleStrands, false, true);
    Base::PostCompute();
}

Grab::Grab(Parameters& p) : ElasticBase(p, 0) {}

bool Grab::BrushStarted(const Vector2& point)
{
    if (Elastic())
        return ElasticStarted(point);
    if (IsLineShape())
        StartLineStroke(point);
    if (!Base::BrushStarted(point))
        return Refuse();
    ComputeBrushTarget(false);
    // The strands and weights of the press stay for the whole stroke.
    freezeBrushPosition = !parameters->isCenterMoving;
    return true;
}

// Unlike Move, this does not call ComputeBrushTarget itself; the press has already done so.
void Grab::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (Elastic())
        return ElasticMoved(previous, current, keys);
    if (RecordLineStrokeMove(current, keys))
        return;
    Base::BrushMoved(previous, current, keys);
    MoveStep(previous, current);
}

void Grab::PostCompute()
{
    if (Elastic())
        return ElasticPostCompute();
    if (IsLineShape()) {
        StrokeState& stroke = GetStrokeState();
        stroke.inProgress = false;
        // The list is built again for the whole segment, since the press knew only its first
        // point.
        affectedStrands.clear();
        // A segment that touches nothing ends the stroke with nothing to commit.
        if (!UpdateAffectList(stroke.start, stroke.current, false)) {
            if (Editor() && editContext.IsOpen())
                Editor()->EndEdit();
            return;
        }
        ComputeBrushTarget(false);
        MoveStep(stroke.start, stroke.current);
    }
    PostProcessStrands(parameters->resampleStrands, false, true);
    Base::PostCompute();
}

// The elastic route returns before freezeBrushPosition is assigned here, so only the other route
// ties it to isCenterMoving.
bool ElasticBase::TurnStarted(const Vector2& point)
{
    if (Elastic())
        return ElasticStarted(point);
    if (IsLineShape())
        StartLineStroke(point);
    if (!Base::BrushStarted(point))
        return Refuse();
    FaceCamera();
    freezeBrushPosition = !parameters->isCenterMoving;
    return true;
}

// The mirrored side gets the same screen drag; only its strands and the reflected frame differ.
void ElasticBase::TurnStep(const Vector2& from, const Vector2& to, RotateRule rule)
{
    RotateStrands(from, to, affectedStrands, brushFrame, rule);
    if (IsMirrored())
        RotateStrands(from, to, mirroredAffectedStrands, parameters->GetMirrorTransform() * brushFrame, rule);
}

void ElasticBase::TurnMoved(const Vector2& previous, const Vector2& current, RotateRule rule)
{
    // The keys are not recorded, as TurnPostCompute does not use them.
    if (IsLineShape()) {
        GetStrokeState().current = current;
        return;
    }
    Base::BrushMoved(previous, current, 0);
    if (surfaceMode)
        UpdateSurfaceFrame(current);
    if (!parameters->respectVertexWeights)
        ComputeBrushTarget(false);
    TurnStep(previous, current, rule);
}

// For a line, the order matters: strands first, then the frame, then the target, and only then the
// turn that uses them all.
void ElasticBase::TurnPostCompute(RotateRule rule)
{
    if (IsLineShape()) {
        StrokeState& stroke = GetStrokeState();
        RepeatPressForLineStroke();
        FaceCamera();
        // Off the mesh UpdateSurfaceFrame keeps the frame it finds, so the camera-facing one
        // remains as the fallback.
        if (surfaceMode)
            UpdateSurfaceFrame(stroke.current);
        if (!parameters->respectVertexWeights)
            ComputeBrushTarget(false);
        TurnStep(stroke.start, stroke.current, rule);
        stroke.inProgress = false;
    }
    Base::PostCompute();
}

Rotate::Rotate(Parameters& p) : ElasticBase(p, 1) { freezeBrushPosition = true; }

bool Rotate::BrushStarted(const Vector2& point) { return TurnStarted(point); }

void Rotate::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (Elastic())
        return ElasticMoved(previous, current, keys);
    TurnMoved(previous, current, RotateRule::Rotate);
}

void Rotate::PostCompute()
{
    if (Elastic())
        return ElasticPostCompute();
    TurnPostCompute(RotateRule::Rotate);
}

Scale::Scale(Parameters& p) : ElasticBase(p, 2) { freezeBrushPosition = true; }

bool Scale::BrushStarted(const Vector2& point)
{
    // Must precede TurnStarted, because an elastic press copies loadType into the kernel.
    // Switching pinch during a stroke therefore acts from the next press.
    loadType = parameters->pinch ? 3 : 2;
    return TurnStarted(point);
}

void Scale::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (Elastic())
        return ElasticMoved(previous, current, keys);
    TurnMoved(previous, current, RotateRule::Scale);
}

void Scale::PostCompute()
{
    if (Elastic())
        return ElasticPostCompute();
    TurnPostCompute(RotateRule::Scale);
}

}  // namespace Tavrin::Plugins::Kavrilon::Brushes

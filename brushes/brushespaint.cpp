/*
 * Applies brush strokes that select guide strands, write strand channels, blend points back to the
 * input guides or pass steps to a callback. A press goes through the base class first or is
 * refused, moves apply one step each, and PostCompute ends the stroke. With the line shape, moves
 * only record where the line ends, and PostCompute applies the whole line once. Steps work on
 * affectedStrands and, when mirrored, on mirroredAffectedStrands, so these lists and the vertex
 * weights must be up to date before strands are edited.
 */
#include "brushes/brushespaint.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "brushes/guideseditor.h"
#include "hair/hairhelpers.h"
#include "nativetools/log.h"

namespace Tavrin::Plugins::Kavrilon::Brushes {

using Space = IHair::CoordinateSpace;
using DataType = IHair::StrandDataType;
namespace TK = Tavrin::Kavrilon;

namespace {

// The affect lists hold strand indices while the selection is kept by id, so both sides need this
// mapping before they can be compared. The set also drops duplicates.
std::set<int32_t> IdsOf(const IHair& hair, const std::vector<int32_t>& strands)
{
    std::set<int32_t> ids;
    for (int32_t s : strands)
        ids.insert(TK::GetStrandIdOrIndex(hair, s));
    return ids;
}

}  // namespace

Select::Select(Parameters& p) : Base(p), addKeys(p.selectAddKeys), removeKeys(p.selectRemoveKeys)
{
    editContext = EditContext{false, false, true, true, false};
    ctrlTogglesSurface = false;
}

bool Select::BrushStarted(const Vector2& point)
{
    if (!Base::BrushStarted(point))
        return false;
    if (IsLineShape())
        StartLineStroke(point);
    return true;
}

void Select::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    // A line stroke selects nothing while it is being drawn; PostCompute does it once, with the
    // keys kept in the stroke state.
    if (RecordLineStrokeMove(current, keys))
        return;
    UpdateAffectList(previous, current, true);
    ComputeBrushTarget(false);
    ApplySelection(keys);
}

void Select::PostCompute()
{
    if (IsLineShape()) {
        StrokeState& stroke = GetStrokeState();
        stroke.inProgress = false;
        UpdateAffectList(stroke.start, stroke.current, true);
        ComputeBrushTarget(false);
        ApplySelection(stroke.keys);
    }
    Base::PostCompute();
}

// Builds the new selection from the stored one and the strands under the brush, then writes it
// both as channel 0 and as the id list, which must agree. With 1 and 2 selected and 2 and 3 under
// the brush, adding gives 1, 2, 3, removing gives 1, and a plain stroke gives 2, 3.
void Select::ApplySelection(int32_t keys)
{
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetEditableGuides() : nullptr;
    if (!hair)
        return;
    std::unordered_set<int32_t> current;
    TK::LoadSelectedStrandIdSet(*hair, current);
    const std::set<int32_t> selected(current.begin(), current.end());
    const std::set<int32_t> affected = IdsOf(*hair, affectedStrands);
    const std::set<int32_t> mirrored = IsMirrored() ? IdsOf(*hair, mirroredAffectedStrands) : std::set<int32_t>{};
    std::set<int32_t> chosen;
    // The match is exact: an extra key held down makes the add combination fail.
    if (keys == addKeys) {
        chosen = selected;
        chosen.insert(affected.begin(), affected.end());
        chosen.insert(mirrored.begin(), mirrored.end());
    } else if (keys == removeKeys) {
        for (int32_t id : selected)
            if (!affected.count(id) && !mirrored.count(id))
                chosen.insert(id);
    } else if ((keys & ~KeyShift) == 0) {
        // Tested after the add and remove combinations, so one of those set to Shift alone or to
        // no key takes precedence over replacing.
        chosen = affected;
        chosen.insert(mirrored.begin(), mirrored.end());
    }
    // Any other combination clears the selection.
    const int32_t strandCount = hair->GetStrandCount();
    // Writes all strands, not just the affected ones, so that strands leaving the selection drop
    // back to 0.
    for (int32_t s = 0; s < strandCount; ++s)
        SetStrandChannelValue(*hair, 0, s, chosen.count(TK::GetStrandIdOrIndex(*hair, s)) ? 1.0f : 0.0f);
    const std::vector<int32_t> ids(chosen.begin(), chosen.end());
    hair->SetSelectedStrandIds(ids.data(), static_cast<int32_t>(ids.size()));
}

Paint::Paint(Parameters& p) : Base(p)
{
    editContext.trackChannelData = true;
    affectRoots = true;
}

// Rebuilds the brush frame at brushTarget from the view's Z axis and sets the depth to the
// distance between view and target: a view at (0, 0, 10) and a target at (0, 0, 4) give 6. Without
// a view both keep their values.
void Paint::FacePaintedSide()
{
    if (const IView3d* view = parameters->Get3dView()) {
        const Matrix34 v = view->GetViewTransform();
        brushFrame = Matrix34::LookAt(brushTarget, Geometry::Normalized(v.ZAxis()), Vector3(0.0f, 1.0f, 0.0f));
        brushDepth = (v.GetTranslation() - brushTarget).Length();
    }
}

// Uses the editor without a null test, so callers check Editor() first.
bool Paint::HasChannel()
{
    if (Editor()->GetCurrentChannelIndex() != -1)
        return true;
    TAVRIN_LOG_WARNING("Please select a strand channel to paint");
    return false;
}

bool Paint::BrushStarted(const Vector2& point)
{
    if (!Base::BrushStarted(point))
        return false;
    if (IsLineShape())
        StartLineStroke(point);
    else
        FacePaintedSide();
    return true;
}

void Paint::BrushMoved(const Vector2& previous, const Vector2& current, int32_t)
{
    if (IsLineShape()) {
        // Painting ignores the keys, so only the end point is kept for PostCompute.
        GetStrokeState().current = current;
        return;
    }
    if (!Editor() || !HasChannel())
        return;
    // In drag-pull mode the strands and weights of the press stay for the whole stroke.
    if (!parameters->dragPullEditing) {
        // Strands from the previous step must not carry over, or they would be painted again after
        // the brush has left them.
        ClearAffectedStrands();
        if (!UpdateAffectList(previous, current, false))
            return;
        if (!parameters->respectVertexWeights)
            ComputeBrushTarget(false);
    }
    PaintStrands(previous, current, affectedStrands);
    if (IsMirrored())
        PaintStrands(previous, current, mirroredAffectedStrands);
}

void Paint::PostCompute()
{
    if (IsLineShape() && Editor()) {
        StrokeState& stroke = GetStrokeState();
        stroke.inProgress = false;
        // The press skips this for a line stroke, so it is done here before the strands are
        // gathered.
        FacePaintedSide();
        ClearAffectedStrands();
        // Nothing to paint: the stroke ends without a commit.
        if (!HasChannel() || !UpdateAffectList(stroke.start, stroke.current, false)) {
            Editor()->EndEdit();
            return;
        }
        if (!parameters->dragPullEditing && !parameters->respectVertexWeights)
            ComputeBrushTarget(false);
        PaintStrands(stroke.start, stroke.current, affectedStrands);
        if (IsMirrored())
            PaintStrands(stroke.start, stroke.current, mirroredAffectedStrands);
    }
    Base::PostCompute();
}

// Drag-pull adds a signed amount to the channel values; otherwise they are blended towards
// paintColor. Per-strand channels hold one value per strand, while per-vertex channels are read,
// changed and written back a whole strand at a time.
void Paint::PaintStrands(const Vector2& from, const Vector2& to, const std::vector<int32_t>& strands)
{
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetEditableGuides() : nullptr;
    if (!hair)
        return;
    const int32_t c = editor->GetCurrentChannelIndex();
    if (c < 0)
        return;
    const bool pull = parameters->dragPullEditing;
    // Going from y 120 to y 100 gives 2 in drag-pull mode, and the opposite drag gives -2.
    // Otherwise only the distance counts: 5 units give 0.5, and 10 or more give 1.
    const float amount = pull ? 0.1f * (from.y() - to.y()) : std::min(0.1f * (from - to).Length(), 1.0f);
    const bool perStrand = editor->IsCurrentChannelPerStrand();
    const DataType type = perStrand ? DataType::PerStrand : DataType::PerVertex;
    // Writes never reach past the guides' channels.
    const int32_t k = std::min({parameters->paintChannelCount, hair->GetStrandChannelCount(type) - c, 3});
    const Vector3& colour = parameters->paintColor;
    std::vector<float> values;
    for (int32_t f : strands) {
        const int32_t n = TK::GetStrandPointCount(*hair, f);
        if (n <= 0)
            continue;
        // Full strength, an amount of 0.5 and a selection factor of 1 give 0.35.
        float m = parameters->GetStrength(true) * amount * SelectionFactor(*hair, f) * 0.7f;
        const std::vector<float> w = ReadVertexWeights(*editor, f, 0, n);
        if (perStrand) {
            m *= 0.1f;
            // This mode stores how far along the strand the weights reach, ignoring colour and
            // strength. The count starts at point 1 and stops at the first weight below 0.0001:
            // with 5 points and the first such weight at point 3, the fraction is 3 / 4 and 0.76
            // is stored. It writes outside the loop over k, hence its own test of k.
            if (editor->IsChannelDisplayModeThree()) {
                if (k <= 0)
                    continue;
                int32_t j = 1;
                while (j < n && w[static_cast<size_t>(j)] >= 0.0001f)
                    ++j;
                // A one-point strand has no length to cover: fraction 0.
                const float fraction = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f;
                SetStrandChannelValue(*hair, c, f, fraction + 0.01f);
                continue;
            }
            for (int32_t i = 0; i < k; ++i) {
                const float v = GetStrandChannelValue(*hair, c + i, f);
                SetStrandChannelValue(*hair, c + i, f, pull ? v + m : m * colour[i] + (1.0f - m) * v);
            }
            continue;
        }
        // Vertex channels are addressed by position in the whole hair, so the strand's first
        // vertex is needed as an offset.
        int32_t first = 0;
        if (!hair->GetStrandFirstVertexIndices(f, 1, &first))
            continue;
        values.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < k; ++i) {
            // The buffer is shared by all components and strands, so after a failed read it must
            // not be written back: it could hold another component's values.
            if (!hair->GetStrandChannelData(DataType::PerVertex, c + i, first, n, values.data()))
                continue;
            for (int32_t j = 0; j < n; ++j) {
                float& old = values[static_cast<size_t>(j)];
                const float g = m * w[static_cast<size_t>(j)];
                // With g = 0.35, colour 1 and an old value of 0.5, blending gives 0.675 and
                // drag-pull gives 0.85.
                old = pull ? g * colour[i] + old : (1.0f - g) * old + g * colour[i];
            }
            hair->SetStrandChannelData(DataType::PerVertex, c + i, first, n, values.data());
        }
    }
}

Revert::Revert(Parameters& p) : Base(p) {}

bool Revert::BrushStarted(const Vector2& point)
{
    if (!Base::BrushStarted(point))
        return false;
    // A line stroke fetches the input guides in PostCompute instead, as nothing is reverted before
    // then.
    if (IsLineShape())
        StartLineStroke(point);
    else
        inputGuides = Editor()->GetInputGuides();
    return true;
}

void Revert::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (RecordLineStrokeMove(current, keys))
        return;
    Base::BrushMoved(previous, current, keys);
    UpdateAffectList(previous, current, false);
    if (!parameters->respectVertexWeights)
        ComputeBrushTarget(false);
    RevertStrands(affectedStrands);
    if (IsMirrored())
        RevertStrands(mirroredAffectedStrands);
}

void Revert::PostCompute()
{
    if (IsLineShape() && Editor()) {
        StrokeState& stroke = GetStrokeState();
        inputGuides = Editor()->GetInputGuides();
        stroke.inProgress = false;
        Base::BrushMoved(stroke.start, stroke.current, 0);
        UpdateAffectList(stroke.start, stroke.current, false);
        if (!parameters->respectVertexWeights)
            ComputeBrushTarget(false);
        RevertStrands(affectedStrands);
        if (IsMirrored())
            RevertStrands(mirroredAffectedStrands);
    }
    Base::PostCompute();
}

void Revert::RevertStrands(const std::vector<int32_t>& strands)
{
    IGuidesEditor* editor = Editor();
    IHair* hair = editor ? editor->GetEditableGuides() : nullptr;
    if (!hair || !inputGuides)
        return;
    const float strength = parameters->GetStrength(true);
    for (int32_t s : strands) {
        // Strands with an index beyond the input guides have nothing to return to and stay as they
        // are.
        if (s < 0 || s >= inputGuides->GetStrandCount())
            continue;
        std::vector<Vector3> points = ReadStrandPoints(*hair, s, Space::Strand);
        const std::vector<Vector3> input = ReadStrandPoints(*inputGuides, s, Space::Strand);
        const int32_t n = static_cast<int32_t>(points.size());
        if (n == 0 || input.size() != points.size())
            continue;
        const std::vector<float> w = ReadVertexWeights(*editor, s, 0, n);
        for (size_t i = 0; i < points.size(); ++i) {
            // Strength 0.5 and weight 0.6 give 0.3. The clamp keeps a larger product from carrying
            // points past the input.
            const float g = std::clamp(strength * w[i], 0.0f, 1.0f);
            points[i] = g * input[i] + (1.0f - g) * points[i];
        }
        hair->SetStrandPoints(s, 0, n, points.data(), Space::Strand);
    }
}

UserDefined::UserDefined(Parameters& p) : Base(p) {}

bool UserDefined::BrushStarted(const Vector2& point)
{
    if (IsLineShape())
        StartLineStroke(point);
    freezeBrushPosition = !parameters->isCenterMoving;
    // The line stroke was opened before the base class could refuse the press, so a refusal has to
    // cancel it. The assignment itself yields the false that is returned.
    if (!Base::BrushStarted(point))
        return GetStrokeState().inProgress = false;
    return true;
}

// The mirrored strands get the same amount but a mirrored direction: a mirror on x turns (1, 2, 0)
// into (-1, 2, 0).
void UserDefined::ApplyBoth(const Vector2& from, const Vector2& to)
{
    const Vector3 direction = GetBrushDirectionVector(from, to);
    const float amount = GetStrokeAmount(from, to);
    ApplyUserBrush(direction, amount, affectedStrands);
    if (IsMirrored())
        ApplyUserBrush(Geometry::TransformVector(parameters->GetMirrorTransform(), direction), amount,
                       mirroredAffectedStrands);
}

void UserDefined::BrushMoved(const Vector2& previous, const Vector2& current, int32_t keys)
{
    if (RecordLineStrokeMove(current, keys))
        return;
    Base::BrushMoved(previous, current, keys);
    if (!parameters->respectVertexWeights)
        ComputeBrushTarget(false);
    ApplyBoth(previous, current);
}

void UserDefined::PostCompute()
{
    if (IsLineShape()) {
        StrokeState& stroke = GetStrokeState();
        stroke.inProgress = false;
        Base::BrushMoved(stroke.start, stroke.current, 0);
        if (!parameters->respectVertexWeights)
            ComputeBrushTarget(false);
        ApplyBoth(stroke.start, stroke.current);
    }
    // Runs once, after the last callback step, so resampling and length preservation work on the
    // finished stroke rather than on each move.
    PostProcessStrands(parameters->resampleStrands, parameters->preserveStrandLength,
                       !parameters->totalLengthPreservation);
    Base::PostCompute();
}

void UserDefined::ApplyUserBrush(const Vector3& direction, float amount, const std::vector<int32_t>& strands)
{
    IGuidesEditor* editor = Editor();
    // The local shared pointer keeps the callback alive during the call, even if the setting is
    // replaced meanwhile.
    const std::shared_ptr<IUserBrushCallback> callback = parameters->GetUserBrushCallback();
    if (!editor || !callback)
        return;
    // The callback expects object space, so the object transform is undone here. It is called even
    // when the strand list is empty.
    const Vector3 local = Geometry::TransformVector(Geometry::Inverse(editor->GetObjectTransform()), direction);
    callback->ApplyStroke(*editor, *parameters, local, amount,
                          Span<const int32_t>(strands.data(), static_cast<int32_t>(strands.size())));
}

}  // namespace Tavrin::Plugins::Kavrilon::Brushes

// The live edit of the Edit Guides modifier: previews of cutting, braiding and straightening the
// selected strands applied to the editable guides while a control is dragged, committed once at
// the end.

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "brushes/brushesbase.h"
#include "brushes/guidesdelta.h"
#include "nativetools/log.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/win32/windows.h"
#include "platform/max/shapes/spline3d.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/braider/legacybraider.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesundo.h"
#include "plugins/autodesk/max/kavrcore/kavrcore.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/maxcurves.h"
#include "plugins/autodesk/max/modifiers/undoscope.h"
#include "plugins/autodesk/max/services/strings.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

using Tavrin::Plugins::Kavrilon::EditContext;
using Tavrin::Plugins::Kavrilon::GuidesDelta;
using Data = EditGuidesModifier::Data;
using Space = IHair::CoordinateSpace;

namespace editguideslive_detail {

// One live edit for the plug-in: the panel edits one modifier at a time.
struct LiveEditState {
    TimeValue time = 0;
    // While true, ApplyInteractiveDelta shows a delta as a preview. While false, it merges the
    // delta into the data at once.
    bool open = false;
    // True when no preview is waiting to be rolled back, which makes CueInteractiveEdit return
    // without doing anything. Applying a preview sets it to false.
    bool cueDone = false;
    // The previews accumulated per data since the live edit began.
    std::map<Data*, GuidesDelta> previews;
};

// Built on the first call and shared by all callers, so IsInteractiveEditOpen answers for the
// plug-in and not for the modifier it is called on.
LiveEditState& Live()
{
    static LiveEditState state;
    return state;
}

TimeValue LiveNow()
{
    Interface* core = GetCOREInterface();
    return core ? core->GetTime() : 0;
}

// A copy of one selected strand. The index addresses it in the guides, the id is the key the delta
// uses, and the points stay unedited while an operation builds the new ones.
struct SelectedStrand {
    int32_t index;
    int32_t id;
    std::vector<Vector3> points;  // strand space
};

// The strands of the guides whose ids are selected, with their points.
std::vector<SelectedStrand> SelectedStrandsOf(const IHair& guides)
{
    // A negative count is raised to 0 and a failed fetch empties the selection, so either way the
    // caller gets an empty list and no error.
    std::vector<int32_t> selected(static_cast<size_t>(std::max(0, guides.GetSelectedStrandIdCount())));
    if (!selected.empty() && !guides.GetSelectedStrandIds(0, static_cast<int32_t>(selected.size()), selected.data()))
        selected.clear();
    const std::unordered_set<int32_t> chosen(selected.begin(), selected.end());
    std::vector<SelectedStrand> strands;
    for (int32_t s = 0; s < guides.GetStrandCount(); ++s) {
        // The index stands in for the id when the guides have none. A strand whose id, count or
        // points can't be read is left out and the walk goes on.
        int32_t id = s;
        if (guides.HasStrandIds() && !guides.GetStrandIds(s, 1, &id))
            continue;
        if (!chosen.count(id))
            continue;
        int32_t n = 0;
        if (!guides.GetStrandPointCounts(s, 1, &n) || n < 0)
            continue;
        SelectedStrand strand{s, id, std::vector<Vector3>(static_cast<size_t>(n))};
        if (n > 0 && !guides.GetStrandPoints(s, 0, n, strand.points.data(), Space::Strand))
            continue;
        strands.push_back(std::move(strand));
    }
    return strands;
}

// Offsets of the new points against the unedited ones, as the delta keeps them.
void RecordShape(GuidesDelta& delta, const IHair& guides, const SelectedStrand& strand, std::vector<Vector3> edited)
{
    // The edited array must hold at least as many points as the strand, because the loop below
    // runs to the strand's count. Both arrays go through Remove for the same strand before the
    // subtraction, so they are compared in the same form. Both are copies, which leaves the
    // caller's points unchanged.
    std::vector<Vector3> before = strand.points;
    const int32_t n = static_cast<int32_t>(before.size());
    Tavrin::Plugins::Kavrilon::StrandRotationCache beforeRotation, afterRotation;
    beforeRotation.Remove(guides, strand.index, before.data(), n);
    afterRotation.Remove(guides, strand.index, edited.data(), n);
    std::vector<Vector3> offsets(static_cast<size_t>(n));
    for (size_t k = 0; k < offsets.size(); ++k)
        offsets[k] = edited[k] - before[k];
    delta.SetGuideShape(strand.id, offsets.data(), n);
}

}  // namespace editguideslive_detail

using namespace editguideslive_detail;

bool EditGuidesModifier::IsInteractiveEditOpen() const { return Live().open; }

// Shows the sharpest interior corner of the selected strands as a fraction of pi, the same measure
// StraightenSelectedStrands compares with its threshold. A straight joint gives 1 and a right
// angle gives 0.5, since the cosine is 0 and acos returns pi/2. Without selected strands or an
// open panel the spinner keeps its value.
void EditGuidesModifier::UpdateAngleThresholdSpinner()
{
    IParamMap2* map = GetEditedModifier() == this && parameterBlock ? parameterBlock->GetMap(4) : nullptr;
    HWND dialog = map ? map->GetHWnd() : nullptr;
    Data* data = dialog ? CurrentData() : nullptr;
    IHair* guides = data ? data->GetCurrentGuides() : nullptr;
    if (!guides || guides->GetSelectedStrandIdCount() <= 0)
        return;
    float sharpest = 1.0f;
    for (const SelectedStrand& strand : SelectedStrandsOf(*guides))
        for (size_t i = 1; i + 1 < strand.points.size(); ++i) {
            const Vector3 back = strand.points[i - 1] - strand.points[i];
            const Vector3 ahead = strand.points[i + 1] - strand.points[i];
            const float lengths = back.Length() * ahead.Length();
            const float dot = back.x() * ahead.x() + back.y() * ahead.y() + back.z() * ahead.z();
            // A zero-length segment has no direction, so its corner is skipped and the division by
            // zero avoided. The clamp keeps rounding from pushing the cosine outside what acos
            // accepts.
            if (lengths > 0.0f)
                sharpest = std::min(sharpest, std::acos(std::clamp(dot / lengths, -1.0f, 1.0f)) / 3.14159265f);
        }
    if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(dialog, 1349))) {
        // FALSE sets the value without a change notification, so showing the angle doesn't count
        // as the user moving the spinner.
        spinner->SetValue(sharpest, FALSE);
        ReleaseISpinner(spinner);
    }
}

// Opens the live edit on each context with geometry and topology tracked, and drops previews left
// from an earlier one. cueDone starts as true because nothing has been previewed yet, so the first
// cue has nothing to undo.
void EditGuidesModifier::BeginInteractiveEdit(TimeValue t)
{
    if (!IsOpenInPanel())
        return;
    LiveEditState& live = Live();
    live.time = t;
    live.open = true;
    live.previews.clear();
    EditContext context;
    context.trackGeometry = true;
    context.trackTopology = true;
    for (Data* data : EditContexts())
        data->BeginEdit(context);
    live.cueDone = true;
}

// Takes the pending preview off the guides so that the next operation reads them as they were when
// the live edit began. cueDone makes repeated calls cheap: only the first one after a preview does
// the work.
void EditGuidesModifier::CueInteractiveEdit()
{
    LiveEditState& live = Live();
    if (!IsOpenInPanel() || live.cueDone)
        return;
    for (Data* data : EditContexts())
        data->EndEdit();
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    // The restore object is recorded only while a hold is open, and the hold takes ownership of
    // it.
    if (theHold.Holding())
        theHold.Put(new CueLocalRestore(this));
    live.cueDone = true;
}

void EditGuidesModifier::MarkInteractivePreview()
{
    if (Live().open)
        Live().cueDone = false;
}

void EditGuidesModifier::CancelInteractiveEdit()
{
    LiveEditState& live = Live();
    if (!live.open)
        return;
    // Clearing the flag forces the cue below to run even if no preview is marked as pending.
    live.cueDone = false;
    CueInteractiveEdit();
    // The live edit closes here: left open, the next operation would preview instead of recording.
    for (Data* data : EditContexts())
        data->ClearEditContext();
    live.open = false;
    live.cueDone = true;
    live.previews.clear();
}

// With no live edit open, the delta is merged into the data right away. With one open, the guides
// are rolled back, the delta is stored as this data's preview and applied to the editable guides,
// and nothing is committed until EndInteractiveEdit.
void EditGuidesModifier::ApplyInteractiveDelta(GuidesDelta& delta, Data& data)
{
    if (!IsOpenInPanel())
        return;
    LiveEditState& live = Live();
    if (!live.open) {
        data.MergeDelta(delta, this, LiveNow());
        return;
    }
    // The preview starts again from the guides the live edit began with.
    data.EndEdit();
    IHair* editable = data.GetEditableGuides();
    if (!editable)
        return;
    // Each operation computes its delta against the guides the cue brought back, so the latest
    // preview replaces the one before: merged, their offsets would add up.
    GuidesDelta& preview = live.previews[&data];
    preview = delta;
    preview.ApplyShapeChanges(*editable);
    preview.ApplyRootModifications(*editable);
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    live.cueDone = false;
}

// Commits each context only if a live edit was open, but resets the shared state in either case,
// so an extra call does no harm to the data.
void EditGuidesModifier::EndInteractiveEdit()
{
    LiveEditState& live = Live();
    if (live.open)
        for (Data* data : EditContexts())
            data->CommitChanges();
    live.open = false;
    live.cueDone = true;
    live.previews.clear();
}

namespace {

// The shared walk of the three operations; edit turns one strand's points into new ones.
template <class Edit>
Data* RunOnEditGuidesSelection(EditGuidesModifier& modifier, Edit&& edit)
{
    // The cue has to come before the strands are read. Otherwise the new delta would be computed
    // from the previous preview's shape.
    modifier.CueInteractiveEdit();
    Data* data = modifier.FirstContextData();
    if (!data)
        return nullptr;
    const TimeValue now = LiveNow();
    // Has to come before the output guides are fetched, as the strands and the delta are both
    // built from them.
    data->EnsureInputRecorded(now);
    Hair* guides = data->GetOutputGuides(now);
    if (!guides)
        return nullptr;
    GuidesDelta delta(*guides);
    const std::vector<SelectedStrand> strands = SelectedStrandsOf(*guides);
    edit(*data, *guides, strands, delta);
    modifier.ApplyInteractiveDelta(delta, *data);
    if (Interface* core = GetCOREInterface())
        core->RedrawViews(now);
    return data;
}

}  // namespace

// Shortens each selected strand by resampling its spline, keeping the point count, so only the
// point positions change.
void EditGuidesModifier::CutSelectedStrands()
{
    RunOnEditGuidesSelection(*this, [](Data& data, Hair& guides, const std::vector<SelectedStrand>& strands, GuidesDelta& delta) {
        const float position = data.ControlPoints().GetPosition();
        for (const SelectedStrand& strand : strands) {
            const int n = static_cast<int>(strand.points.size());
            // The cut position becomes a whole point index, rounded down: with 10 points, 0.5
            // gives 4.5 and so w = 4. At 0.2 it gives 1.8 and so 1, which the next test rejects,
            // leaving the strand as it is. Strands of no or one point are rejected there too.
            const int w = static_cast<int>(position * static_cast<float>(n - 1));
            if (!(1 < w && w < n))
                continue;
            Spline3D spline;
            StrandToSplineEveryPoint(strand.points.data(), n, spline);
            spline.ComputeBezPoints();
            std::vector<Vector3> cut(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                // Spreads the n samples evenly from u = 0 up to w / n. With n = 10 and w = 4 the
                // step is 4 / 90, and the last sample, i = 9, falls at 36 / 90 = 0.4.
                const float u = static_cast<float>(i) * static_cast<float>(w) / static_cast<float>(n * (n - 1));
                const Point3 p = spline.InterpCurve3D(u, PARAM_SIMPLE);
                cut[static_cast<size_t>(i)] = Vector3(p.x, p.y, p.z);
            }
            RecordShape(delta, guides, strand, cut);
        }
        data.ControlPoints().SetPosition(1.0f);
    });
}

// Works in two passes: the braider first takes in every selected strand, and only then are the
// strands braided one by one. Merging the loops would braid the first strands before the later
// ones had been added.
void EditGuidesModifier::BraidSelectedStrands()
{
    RunOnEditGuidesSelection(*this, [this](Data&, Hair& guides, const std::vector<SelectedStrand>& strands, GuidesDelta& delta) {
        // The braider is a member that outlives the call, so its accumulated path and count are
        // emptied first. Otherwise strands from an earlier run would still be counted.
        braider.averagedPath.SetCount(0);
        braider.accumulatedCount = 0;
        // The braider gets pointers to the modifier's own curves, not copies.
        braider.clumpingCurve = &braidCurve;
        braider.sizeCurve = &braidStrandCurve;
        auto transformOf = [&](int32_t strand) {
            Matrix3 tm;
            guides.GetStrandTransform(strand, tm);
            return tm;
        };
        for (const SelectedStrand& strand : strands) {
            std::vector<Point3> points;
            for (const Vector3& p : strand.points)
                points.emplace_back(p.x(), p.y(), p.z());
            const Matrix3 tm = transformOf(strand.index);
            braider.AddStrand(points.data(), static_cast<unsigned>(points.size()), &tm);
        }
        int clump = 0;
        for (const SelectedStrand& strand : strands) {
            // Starts from the unedited points again. BraidStrand works on this array in place, and
            // the result is read back from it.
            std::vector<Point3> points;
            for (const Vector3& p : strand.points)
                points.emplace_back(p.x(), p.y(), p.z());
            const Matrix3 tm = transformOf(strand.index);
            braider.BraidStrand(points.data(), static_cast<unsigned>(points.size()), clump, &tm);
            std::vector<Vector3> braided;
            for (const Point3& p : points)
                braided.emplace_back(p.x, p.y, p.z);
            RecordShape(delta, guides, strand, braided);
            // Deals the strands out to the clumps in turn: with 3 clumps the sequence is 0, 1, 2,
            // 0, 1. With no clumps it stays at 0.
            clump = clump + 1 >= braider.clumps.Count() ? 0 : clump + 1;
        }
    });
}

// Goes from the root towards the tip and rebuilds the outgoing segment at each corner sharper than
// the threshold, which is a fraction of pi. The order matters, because each corner is measured on
// points that earlier corners may have moved.
void EditGuidesModifier::StraightenSelectedStrands(float angleThreshold)
{
    Data* data = RunOnEditGuidesSelection(*this, [&](Data&, Hair& guides, const std::vector<SelectedStrand>& strands, GuidesDelta& delta) {
        constexpr float pi = 3.14159265358979f;
        for (const SelectedStrand& strand : strands) {
            std::vector<Vector3> p = strand.points;
            const size_t n = p.size();
            // A corner needs a point on either side, so strands with fewer than three points are
            // left alone.
            if (n < 3)
                continue;
            for (size_t j = 1; j + 1 < n; ++j) {
                const Vector3 c = p[j + 1] - p[j];
                const Vector3 jv = p[j - 1] - p[j];
                const float lc = c.Length(), lj = jv.Length();
                if (lc <= 0.0f || lj <= 0.0f)
                    continue;
                const float cosine = std::clamp((c.x() * jv.x() + c.y() * jv.y() + c.z() * jv.z()) / (lc * lj), -1.0f, 1.0f);
                const float a = std::acos(cosine) / pi;
                // With a threshold of 0.75, a right angle (0.5) is changed and a corner of 0.8 is
                // kept. A corner exactly at the threshold is kept as well.
                if (!(angleThreshold > a))
                    continue;
                const Point3 cp(c.x(), c.y(), c.z()), jp(jv.x(), jv.y(), jv.z());
                Point3 normal = CrossProd(cp, jp);
                // Two segments on one line, such as a strand folded straight back on itself, span
                // no plane to turn in, so the corner is skipped.
                if (Length(normal) <= 1e-12f)
                    continue;
                Matrix3 frame;
                frame.SetFromToUp(Point3(0, 0, 0), normal, cp);
                const Matrix3 inverse = Inverse(frame);
                Point2 sc, sj;
                Cart2Sphere(inverse.VectorTransform(cp), sc);
                Cart2Sphere(inverse.VectorTransform(jp), sj);
                const float s = sc.x - sj.x < 0.0f ? -1.0f : 1.0f;
                sc.x = sj.x - s * angleThreshold * pi;
                Point3 rebuilt;
                Sphere2Cart(sc, rebuilt);
                rebuilt = frame.VectorTransform(rebuilt * lc);
                const Vector3 moved = p[j] + Vector3(rebuilt.x, rebuilt.y, rebuilt.z) - p[j + 1];
                // All points after the joint shift by the same amount, so the later segments keep
                // their length and direction and the strand stays connected.
                for (size_t k = j + 1; k < n; ++k)
                    p[k] += moved;
            }
            RecordShape(delta, guides, strand, p);
        }
    });
    // The guides are fetched again after the delta has been applied, and the control points are
    // updated from them. A null data means the walk ended before applying anything.
    if (data)
        if (Hair* guides = data->GetOutputGuides(LiveNow()))
            data->ControlPoints().Update(*guides, *data);
}

// One complete edit in a single step. Because the live edit is open, the operation only previews
// its delta, and EndInteractiveEdit commits it.
void EditGuidesModifier::CutStrands()
{
    if (!IsOpenInPanel())
        return;
    RemoveCommandModes(false);
    // Declared before the edit begins, so the scope is still alive when EndInteractiveEdit
    // commits.
    UndoScope undo(GetString(7812));
    BeginInteractiveEdit(LiveNow());
    CutSelectedStrands();
    EndInteractiveEdit();
}

void EditGuidesModifier::BraidStrands()
{
    if (!IsOpenInPanel())
        return;
    UndoScope undo(GetString(7813));
    BeginInteractiveEdit(LiveNow());
    BraidSelectedStrands();
    EndInteractiveEdit();
}

// Opens and closes its own live edit, so it isn't meant to be called in the middle of a drag:
// beginning again would drop the previews gathered so far.
void EditGuidesModifier::StraightenStrands(float angleThreshold)
{
    if (!IsOpenInPanel())
        return;
    UndoScope undo(GetString(7814));
    BeginInteractiveEdit(LiveNow());
    StraightenSelectedStrands(angleThreshold);
    EndInteractiveEdit();
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

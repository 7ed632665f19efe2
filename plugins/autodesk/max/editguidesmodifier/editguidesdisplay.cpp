// What the Edit Guides modifier draws over the viewport at each sub-object level (roots in their
// state colours, control points, the brush, the rotate-strands drag line) and its sub-object hit
// tests of roots, strands and control points.

#include <unordered_set>
#include <vector>

#include "brushes/brushesbase.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hair.h"
#include "plugins/autodesk/max/maxgeometricutilities.h"
#include "plugins/autodeskmaxtypes.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace editguidesdisplay_detail {

// These four bits travel in the same integer as the host's HIT_ flags when HitTest calls the
// guides, so a new bit must stay clear of both groups.
constexpr int kRootMarkersFlag = 0x1000000;
constexpr int kStrandLinesFlag = 0x2000000;
constexpr int kControlPointLevelFlag = 0x4000000;
constexpr int kCullBackFacingFlag = 0x8000000;
constexpr int kHostHitFlags = HIT_SELONLY | HIT_UNSELONLY | HIT_ABORTONHIT;

// Indexed by sub-object level, so HitTest brings the level into 0..3 first. Level 1 asks for roots
// and strand lines, level 2 for control points, and 0 and 3 add no bits.
const int kLevelHitFlags[4] = {0, kRootMarkersFlag | kStrandLinesFlag, kControlPointLevelFlag, 0};

// Takes the count and the getter as member pointers so that the hidden, selected and frozen lists
// share one fetch. The result holds strand ids, not indices. A count of zero skips the getter, and
// a getter that fails gives an empty set, so no strand is then treated as being in that state.
std::unordered_set<int32_t> DisplayIdSet(const IHair& hair, int32_t (IHair::*count)() const,
                                         bool (IHair::*get)(int32_t, int32_t, int32_t*) const)
{
    std::vector<int32_t> ids(static_cast<size_t>((hair.*count)()));
    if (!ids.empty() && !(hair.*get)(0, static_cast<int32_t>(ids.size()), ids.data()))
        ids.clear();
    return {ids.begin(), ids.end()};
}

// Looks only at modifier 0 of the derived object the node references directly. A null node,
// another kind of object or an empty stack gives false.
bool IsTopmost(INode* node, EditGuidesModifier* modifier)
{
    auto* derived = node ? dynamic_cast<IDerivedObject*>(node->GetObjectRef()) : nullptr;
    return derived && derived->NumModifiers() > 0 && derived->GetModifier(0) == modifier;
}

}  // namespace editguidesdisplay_detail

using namespace editguidesdisplay_detail;

// Control points and roots need the Data in the mod context, while the brush and the drag line are
// drawn without it. If the Data is there but has no output guides, the method ends early and
// neither of those two is drawn.
int EditGuidesModifier::Display(TimeValue t, INode* node, ViewExp* vpt, int, ModContext* mc)
{
    if (!vpt || !node)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    const int level = selectionLevel;
    if (auto* data = mc ? dynamic_cast<Data*>(mc->localData) : nullptr) {
        Hair* guides = data->GetOutputGuides(t);
        if (!guides)
            return 0;
        const Matrix3 objectTransform = node->GetObjectTM(t);
        gw->setTransform(objectTransform);
        const Matrix3 view = vpt->GetAffineTM();
        if (level == 2)
            data->ControlPoints().DisplayControlPoints(*guides, *gw, &view);
        const Matrix3 camera = Inverse(view);
        Interface* core = GetCOREInterface();
        const bool gizmoHidden = parameterBlock->GetInt(Parameter_HideGuidesGizmo, 0) != 0;
        // The gizmo switch and Show End Result govern the roots alone: at level 2 the control
        // points have already been drawn above.
        if (!gizmoHidden && core && core->GetShowEndResult() && level != 0)
            DrawRoots(*guides, node, vpt, objectTransform, camera);
    }
    Tavrin::Plugins::Kavrilon::Brushes::Base* brush = brushParameters.GetBrush();
    // The brush appears only in the viewport whose window matches hostWindow, not in the others
    // that redraw.
    if (level == 3 && brushParameters.brushModeActive && brush && brushParameters.hostWindow &&
        brushParameters.hostWindow == static_cast<void*>(vpt->GetHWnd())) {
        MaxDrawable drawable(vpt);
        const DWORD limits = gw->getRndLimits();
        // Without the depth test, geometry in front of the brush doesn't hide it. The saved limits
        // go back afterwards because later drawing uses the same window.
        gw->setRndLimits(limits & ~GW_Z_BUFFER);
        brush->DrawBrush(drawable);
        gw->setRndLimits(limits);
    }
    const RotateStrandsDrag& drag = rotateStrandsDrag;
    if (level == 1 && drag.active) {
        // Set again here because the block that sets it above is skipped when there is no Data.
        gw->setTransform(node->GetObjectTM(t));
        Point3 line[2] = {drag.start, drag.end};
        gw->marker(&line[0], CIRCLE_MRKR);
        gw->marker(&line[1], CIRCLE_MRKR);
        gw->polyline(2, line, nullptr, 0, nullptr);
    }
    return 0;
}

// Walks the strands by index but looks up hidden, frozen and selected by id, so the two must not
// be mixed. Strand lines are drawn only when this modifier isn't topmost, and ticks only at level
// 1 when the guides carry rotations.
void EditGuidesModifier::DrawRoots(Hair& guides, INode* node, ViewExp* vpt, const Matrix3& objectTransform,
                                   const Matrix3& cameraTransform)
{
    GraphicsWindow* gw = vpt->getGW();
    guides.ValidateStrandTransformations(false);
    const bool topmost = IsTopmost(node, this);
    const bool hideBackFacing = parameterBlock->GetInt(Parameter_HideBackFacingGuides, 0) == 1;
    const int32_t strands = guides.GetStrandCount();
    const auto hidden = DisplayIdSet(guides, &IHair::GetHiddenStrandIdCount, &IHair::GetHiddenStrandIds);
    // Guides with no strands also leave here, since 0 equals 0.
    if (static_cast<int32_t>(hidden.size()) == strands)
        return;
    gw->setTransform(objectTransform);
    guides.SetCoordinateSpace(IHair::CoordinateSpace::Object);
    const auto selected = DisplayIdSet(guides, &IHair::GetSelectedStrandIdCount, &IHair::GetSelectedStrandIds);
    const auto frozen = DisplayIdSet(guides, &IHair::GetFrozenStrandIdCount, &IHair::GetFrozenStrandIds);
    std::vector<int32_t> ids(static_cast<size_t>(strands));
    // The index serves as the id when the guides carry no ids of their own.
    for (int32_t i = 0; i < strands; ++i)
        ids[static_cast<size_t>(i)] = i;
    if (guides.HasStrandIds() && strands > 0)
        guides.GetStrandIds(0, strands, ids.data());
    const bool ticks = selectionLevel == 1 && guides.HasStrandRotations();
    const Point3 gizmo = GetUIColor(COLOR_GIZMOS);
    for (int32_t s = 0; s < strands; ++s) {
        const int32_t id = ids[static_cast<size_t>(s)];
        if (hidden.count(id) != 0)
            continue;
        if (hideBackFacing && guides.IsStrandBackFacing(s, objectTransform, cameraTransform))
            continue;
        // Frozen wins over selected.
        const Point3 colour = frozen.count(id) != 0 ? Point3(0.2f, 0.2f, 0.2f)
                              : selected.count(id) != 0 ? Point3(1.0f, 1.0f, 0.0f)
                                                        : gizmo;
        gw->setColor(LINE_COLOR, colour);
        if (!topmost)
            guides.DrawStrand(s, *gw, false, false);
        if (ticks) {
            // The tick shows the strand's rotation: along its frame's Y axis from the root, a
            // twentieth of the viewport's width there.
            const Matrix3 frame = guides.StrandTransform(s);
            // The root is taken to world space for the width query. A width of 200 there gives a
            // tick of 10.
            const float u = 0.05f * vpt->GetVPWorldWidth(objectTransform.PointTransform(frame.GetTrans()));
            gw->setTransform(frame * objectTransform);
            Point3 tick[2] = {Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, u, 0.0f)};
            gw->polyline(2, tick, nullptr, 0, nullptr);
            // The next strand is drawn in object space, so this strand's frame must not carry
            // over.
            gw->setTransform(objectTransform);
        }
    }
}

// The tests fill one hit list, which is then copied to the viewport's hit log with this node and
// mod context. Levels 0 and 3, or a missing Data, fetch no guides, log nothing and return 0.
int EditGuidesModifier::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                                ModContext* mc)
{
    if (!vpt || !node || !p)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    HitRegion region;
    MakeHitRegion(region, type, crossing, 1, p);
    gw->setHitRegion(&region);
    const Matrix3 objectTransform = node->GetObjectTM(t);
    gw->setTransform(objectTransform);
    const DWORD saved = gw->getRndLimits();
    // Picking needs no lighting, and back-face culling is switched off in the window as well,
    // which leaves the culling of strands to the flag passed below.
    gw->setRndLimits((saved & ~GW_ILLUM) | GW_PICK);
    gw->setRndLimits(gw->getRndLimits() & ~GW_BACKCULL);
    gw->clearHitCode();
    const Matrix3 view = vpt->GetAffineTM();
    int result = 0;
    const int level = selectionLevel >= 0 && selectionLevel <= 3 ? selectionLevel : 0;
    auto* data = mc ? dynamic_cast<Data*>(mc->localData) : nullptr;
    Interface* core = GetCOREInterface();
    Hair* guides = data && (level == 1 || level == 2) ? data->GetOutputGuides(core ? core->GetTime() : t) : nullptr;
    if (guides) {
        const int cull = parameterBlock->GetInt(Parameter_IgnoreBackFacingGuides, 0) != 0 ? kCullBackFacingFlag : 0;
        const int hostFlags = flags & kHostHitFlags;
        SubObjHitList hits;
        result = guides->HitTestEditableStrands(*gw, region, kLevelHitFlags[level] | cull | hostFlags, hits, &view);
        // The strand test receives the window by reference, so the transform is set again and the
        // control point test starts from object space whatever the first one left.
        gw->setTransform(objectTransform);
        if (level == 2)
            data->ControlPoints().HitTestControlPoints(*guides, *gw, region, cull | hostFlags, hits, &view);
        for (MeshSubHitRec* hit = hits.First(); hit; hit = hit->Next())
            vpt->LogHit(node, mc, hit->dist, static_cast<ULONG>(hit->index), nullptr);
    }
    gw->setRndLimits(saved);
    return result;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

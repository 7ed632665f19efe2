// Drawing and hit testing of Hair from Guides' sub-objects: parting segments at level 1, strands
// of the hair at level 2.

#include <vector>

#include "hair/hairhelpers.h"
#include "platform/max/core/inode.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/strandsobject.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

namespace hairfromguidesdrawandhit_detail {

using M = HairFromGuidesModifier;

// Both ends of a parting with their normals, in the node's object space; callers set the object
// transform on the graphics window before drawing them.
struct PartingSegment {
    Point3 p0, p1, n0, n1;
};

// Whole segments only; a missing normal stands up along z.
std::vector<PartingSegment> StoredSegments(IParamBlock2* block)
{
    std::vector<PartingSegment> segments;
    // Points and normals are counted separately because the two tables may differ in length. Five
    // points and three normals give two segments: the fifth point is dropped, and the fourth point
    // gets the z normal.
    const int points = block->Count(M::Parameter_PartPts);
    const int normals = block->Count(M::Parameter_PartNorm);
    auto normal = [&](int i) { return i < normals ? block->GetPoint3(M::Parameter_PartNorm, 0, i) : Point3(0.0f, 0.0f, 1.0f); };
    for (int k = 0; 2 * k + 1 < points; ++k)
        segments.push_back({block->GetPoint3(M::Parameter_PartPts, 0, 2 * k), block->GetPoint3(M::Parameter_PartPts, 0, 2 * k + 1),
                            normal(2 * k), normal(2 * k + 1)});
    return segments;
}

void DrawLine(GraphicsWindow* gw, const Point3& a, const Point3& b)
{
    Point3 line[2] = {a, b};
    gw->polyline(2, line, nullptr, 0, nullptr);
}

void DrawOutline(GraphicsWindow* gw, const Point3& a, const Point3& b, const Point3& na, const Point3& nb, float half)
{
    // The corners run along the lower edge and back along the upper one, so the closed polyline
    // forms a band without crossing itself. It is centred on the line from a to b and reaches half
    // a normal length factor to either side.
    Point3 outline[4] = {a - na * half, b - nb * half, b + nb * half, a + na * half};
    gw->polyline(4, outline, nullptr, 1, nullptr);
}

// The selection may be shorter than the segment list, so a bit beyond its end reads as unselected
// instead of indexing out of range.
bool Selected(const BitArray& selection, int bit) { return bit >= 0 && bit < selection.GetSize() && selection[bit]; }

// Whether a hit of this selection state counts under the flags.
bool Counts(bool selected, int flags)
{
    // With neither flag set both states count; with both set nothing does.
    if ((flags & HIT_SELONLY) && !selected)
        return false;
    if ((flags & HIT_UNSELONLY) && selected)
        return false;
    return true;
}

}  // namespace hairfromguidesdrawandhit_detail

namespace hfgdh = hairfromguidesdrawandhit_detail;

// One routine serves two modes. Picking draws segments into the hit region, logs those that were
// hit and returns their number; drawing paints stored segments and then the pending ones, and
// returns 0.
int HairFromGuidesModifier::DrawAndHitPartings(TimeValue t, INode* node, ViewExp* vpt, ModContext* mc, Data& data, bool picking,
                                               int flags)
{
    GraphicsWindow* gw = vpt->getGW();
    const Matrix3 nodeTM = node->GetObjectTM(t);
    const std::vector<hfgdh::PartingSegment> segments = hfgdh::StoredSegments(pblock);
    int hits = 0;
    if (picking) {
        for (size_t k = 0; k < segments.size(); ++k) {
            const hfgdh::PartingSegment& s = segments[k];
            // A segment is identified by the index of its first point, so the third segment uses
            // bit 4. Selection lookup and the logged hit must use the same numbering.
            const int bit = static_cast<int>(2 * k);
            if (!hfgdh::Counts(hfgdh::Selected(data.partingSelection, bit), flags))
                continue;
            const Point3 a = s.p0 + s.n0 * 0.1f;
            const Point3 b = s.p1 + s.n1 * 0.1f;
            // The hit code accumulates over draw calls, so it is cleared here to make the check
            // below speak for this segment alone.
            gw->clearHitCode();
            hfgdh::DrawLine(gw, a, b);
            hfgdh::DrawOutline(gw, a, b, s.n0, s.n1, 10.0f);
            if (!gw->checkHitCode())
                continue;
            vpt->LogHit(node, mc, gw->getHitDistance(), static_cast<ULONG>(bit));
            ++hits;
            if (flags & HIT_ABORTONHIT)
                break;
        }
        return hits;
    }
    // The view's z axis in world space points at the viewer.
    const Point3 towardViewer = VectorTransform(Inverse(vpt->GetAffineTM()), Point3(0.0f, 0.0f, 1.0f));
    for (size_t k = 0; k < segments.size(); ++k) {
        const hfgdh::PartingSegment& s = segments[k];
        const Point3 a = s.p0 + s.n0 * 0.01f;
        const Point3 b = s.p1 + s.n1 * 0.01f;
        const bool selected = hfgdh::Selected(data.partingSelection, static_cast<int>(2 * k));
        // The % operator is the dot product; a positive result means that the normal at the first
        // end leans toward the viewer. Segments facing away get darker colours, but selection
        // takes precedence over both.
        const bool facing = (VectorTransform(nodeTM, s.n0) % towardViewer) > 0.0f;
        gw->setColor(LINE_COLOR, selected ? Point3(1.0f, 1.0f, 0.0f) : facing ? Point3(0.0f, 1.0f, 1.0f) : Point3(0.0f, 0.5f, 0.5f));
        hfgdh::DrawLine(gw, a, b);
        // The scale is taken at the world position of the first end, so the band keeps roughly the
        // same size on screen when the view zooms.
        const float w = vpt->GetScreenScaleFactor(a * nodeTM);
        gw->setColor(LINE_COLOR, selected ? Point3(1.0f, 1.0f, 0.0f) : facing ? Point3(0.0f, 0.8f, 1.0f) : Point3(0.0f, 0.4f, 0.4f));
        hfgdh::DrawOutline(gw, a, b, s.n0, s.n1, 0.1f * w);
    }
    for (Data* drawing : EditedData()) {
        const std::vector<Point3>& points = drawing->pendingPartingPoints;
        const std::vector<Point3>& normals = drawing->pendingPartingNormals;
        // The loops below index normals by point, so a list with fewer normals than points is left
        // undrawn.
        if (points.empty() || normals.size() < points.size())
            continue;
        gw->setColor(LINE_COLOR, Point3(1.0f, 1.0f, 0.0f));
        const float v = vpt->GetScreenScaleFactor(points[0] * nodeTM);
        if (points.size() == 1) {
            // A lone point has no segment yet, so it is shown as a short stub along its normal,
            // from 0.01 to 0.11 times the screen scale.
            const Point3 a = points[0] + normals[0] * (0.01f * v);
            hfgdh::DrawLine(gw, a, a + normals[0] * (0.1f * v));
            continue;
        }
        // Pending points come in pairs like the stored ones; with three points the first two are
        // drawn and the third waits for its partner.
        for (size_t i = 0; i + 1 < points.size(); i += 2) {
            const Point3 a = points[i] + normals[i] * (0.01f * v);
            const Point3 b = points[i + 1] + normals[i + 1] * (0.01f * v);
            hfgdh::DrawLine(gw, a, b);
            hfgdh::DrawOutline(gw, a, b, normals[i], normals[i + 1], 0.1f * v);
        }
    }
    return 0;
}

int HairFromGuidesModifier::HitTestHair(TimeValue t, INode* node, ViewExp* vpt, ModContext* mc, Data& data, int flags)
{
    // The strands come from the node's evaluated world state, so what is hit is the result of the
    // whole stack. An object without the hair interface, or a failed read of counts or vertices,
    // gives 0 hits.
    Object* object = node->EvalWorldState(t).obj;
    auto* strands = dynamic_cast<StrandsObject*>(object);
    auto* hair = strands ? static_cast<Tavrin::Kavrilon::IHair*>(strands->GetInterface(HairInterfaceId)) : nullptr;
    if (!hair)
        return 0;
    const int32_t strandCount = hair->GetStrandCount();
    std::vector<int32_t> pointCounts(static_cast<size_t>(strandCount));
    std::vector<Vector3> vertices(static_cast<size_t>(hair->GetVertexCount()));
    if ((strandCount > 0 && !hair->GetStrandPointCounts(0, strandCount, pointCounts.data())) ||
        (!vertices.empty() &&
         !hair->GetVertices(0, static_cast<int32_t>(vertices.size()), vertices.data(), Tavrin::Kavrilon::IHair::CoordinateSpace::Object)))
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    std::vector<Point3> line;
    int hits = 0;
    size_t first = 0;
    for (int32_t i = 0; i < strandCount; ++i) {
        const size_t count = static_cast<size_t>(pointCounts[static_cast<size_t>(i)]);
        const size_t begin = first;
        // The offset advances before any strand is skipped, otherwise later strands would read the
        // wrong vertices. Counts of 3 and 4 make the second strand begin at 3 and end before 7;
        // counts that exceed the vertex array stop the loop.
        first += count;
        if (first > vertices.size())
            break;
        // Selection is kept by strand id, so the id and not the loop index is tested here and
        // logged as the hit data.
        const int32_t id = Tavrin::Kavrilon::GetStrandIdOrIndex(*hair, i);
        if (!hfgdh::Counts(data.selectedStrandIds.count(id) != 0, flags) || count < 2)
            continue;
        line.resize(count);
        for (size_t p = 0; p < count; ++p) {
            const Vector3& v = vertices[begin + p];
            line[p] = Point3(v.x(), v.y(), v.z());
        }
        gw->clearHitCode();
        gw->polyline(static_cast<int>(count), line.data(), nullptr, 0, nullptr);
        if (!gw->checkHitCode())
            continue;
        vpt->LogHit(node, mc, gw->getHitDistance(), static_cast<ULONG>(id));
        ++hits;
        if (flags & HIT_ABORTONHIT)
            break;
    }
    return hits;
}

int HairFromGuidesModifier::Display(TimeValue t, INode* node, ViewExp* vpt, int, ModContext* mc)
{
    RunHostEntry("Hair from Guides display", [&] {
        auto* data = mc ? dynamic_cast<Data*>(mc->localData) : nullptr;
        if (!data || !node || !vpt || !pblock)
            return;
        // Parting points are in object space, so the transform must be set before they are drawn.
        vpt->getGW()->setTransform(node->GetObjectTM(t));
        if (subObjectLevel == 1)
            DrawAndHitPartings(t, node, vpt, mc, *data, false, 0);
    });
    return 0;
}

int HairFromGuidesModifier::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                                    ModContext* mc)
{
    // Declared outside the lambda so that the early returns inside it report 0 hits.
    int hits = 0;
    RunHostEntry("Hair from Guides hit test", [&] {
        auto* data = mc ? dynamic_cast<Data*>(mc->localData) : nullptr;
        if (subObjectLevel == 0 || !data || !node || !vpt || !p || !pblock)
            return;
        if (subObjectLevel == 2 && type == POINT_RGN) {
            // A click picks no strand: it clears the hair selection through the select mode.
            lastHairHitEmpty = false;
            return;
        }
        GraphicsWindow* gw = vpt->getGW();
        HitRegion region;
        MakeHitRegion(region, type, crossing, 1, p);
        const DWORD limits = gw->getRndLimits();
        // GW_PICK turns drawing into hit testing, and without back-face culling geometry facing
        // away can be hit too. The former limits are put back on both the normal and the exception
        // path; otherwise the window would stay in pick mode.
        gw->setRndLimits((limits & ~(GW_ILLUM | GW_BACKCULL)) | GW_PICK);
        gw->setHitRegion(&region);
        gw->clearHitCode();
        gw->setTransform(node->GetObjectTM(t));
        try {
            if (subObjectLevel == 1) {
                hits = DrawAndHitPartings(t, node, vpt, mc, *data, true, flags);
            } else {
                // Every render strand can be hit, also from a viewport evaluation.
                const bool raise = !data->lastEvaluationAtRenderDensity;
                // HitTestHair evaluates the node, so the switch to render density has to happen
                // before that call and be undone after it, also when it throws. Nothing is
                // switched if the last evaluation already had that density.
                if (raise)
                    SetRenderingScene(true, true);
                try {
                    hits = HitTestHair(t, node, vpt, mc, *data, flags);
                } catch (...) {
                    if (raise)
                        SetRenderingScene(false, true);
                    throw;
                }
                if (raise)
                    SetRenderingScene(false, true);
                // Records that a region hit test found no strand; it is not updated when the test
                // throws.
                lastHairHitEmpty = hits == 0;
            }
        } catch (...) {
            gw->setRndLimits(limits);
            throw;
        }
        gw->setRndLimits(limits);
    });
    return hits;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

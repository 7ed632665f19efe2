/*
 * Draws and picks a gizmo made of polylines. Both entry points take the graphics window from the
 * view, keep its state in a scope object and send the same lines through one drawing helper, so
 * what can be clicked matches what is seen. Picking differs in that the window is put in pick mode
 * first and its hit code is read afterwards.
 */
#include "plugins/autodesk/max/kavrilon/private/gizmoshapes.h"

#include <vector>

#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "plugins/autodesk/max/kavrilon/private/generationframe.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

Point3 GizmoColor(bool selected) { return selected ? Point3(1.0f, 1.0f, 0.0f) : GetUIColor(COLOR_GIZMOS); }

namespace gizmoshapes_detail {

void DrawGizmoLines(GraphicsWindow* gw, const Matrix3& tm, std::span<const GizmoPolyline> lines)
{
    gw->setTransform(tm);
    for (const GizmoPolyline& line : lines) {
        const std::vector<Point3> points(line.points.begin(), line.points.end());
        // No vertex colours are passed, so the line colour set by the caller applies; a closed
        // line also joins its last point to its first.
        gw->polyline(static_cast<int>(points.size()), points.data(), nullptr, line.closed ? 1 : 0, nullptr);
    }
}

}  // namespace gizmoshapes_detail

void DrawGizmo(ViewExp* vpt, const Matrix3& tm, bool selected, std::span<const GizmoPolyline> lines)
{
    GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
    if (!gw)
        return;
    const GraphicsWindowScope kept(gw);
    gw->setColor(LINE_COLOR, GizmoColor(selected));
    gizmoshapes_detail::DrawGizmoLines(gw, tm, lines);
}

int HitTestGizmo(INode* node, ModContext* mc, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                 const Matrix3& tm, bool selected, std::span<const GizmoPolyline> lines)
{
    GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
    if (!gw || !p)
        return 0;
    const GraphicsWindowScope kept(gw);
    HitRegion region;
    MakeHitRegion(region, type, crossing, 1, p);
    gw->setHitRegion(&region);
    // Without the depth buffer the gizmo can be picked through geometry in front of it.
    gw->setRndLimits((gw->getRndLimits() & ~(GW_ILLUM | GW_Z_BUFFER)) | GW_PICK);
    // A hit code left from earlier drawing would otherwise count as a hit on this gizmo.
    gw->clearHitCode();
    gizmoshapes_detail::DrawGizmoLines(gw, tm, lines);
    int result = 0;
    if (gw->checkHitCode()) {
        // With HIT_SELONLY and an unselected gizmo this is true, so the hit is dropped and the
        // answer stays 0.
        const bool filtered = ((flags & HIT_SELONLY) && !selected) || ((flags & HIT_UNSELONLY) && selected);
        if (!filtered) {
            vpt->LogHit(node, mc, gw->getHitDistance(), 0, nullptr);
            result = 1;
        }
        gw->clearHitCode();
    }
    return result;
}

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

#pragma once
// The transformable sub-object gizmo of the gravity and symmetry modifiers: polylines in gizmo
// space drawn in yellow when selected or in the host's gizmo colour, hit as one sub-object.

#include <span>

#include "platform/max/values/matrix3.h"
#include "platform/max/values/point3.h"

class INode;
class ModContext;
class ViewExp;
struct IPoint2;

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {

struct GizmoPolyline {
    std::span<const Point3> points;
    bool closed;
};

// The gizmo's line colour.
Point3 GizmoColor(bool selected);

// Draws the polylines through tm (gizmo space to world), keeping the window's state.
void DrawGizmo(ViewExp* vpt, const Matrix3& tm, bool selected, std::span<const GizmoPolyline> lines);

// Picks the polylines with a 1-pixel region; a hit counts unless the flags keep to selected
// (HIT_SELONLY) or unselected (HIT_UNSELONLY) sub-objects and the gizmo is not of that kind. A
// counted hit is logged as index 0; answers 1 for it, else 0.
int HitTestGizmo(INode* node, ModContext* mc, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                 const Matrix3& tm, bool selected, std::span<const GizmoPolyline> lines);

}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

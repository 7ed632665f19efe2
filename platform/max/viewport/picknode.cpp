#include "platform/max/viewport/picknode.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/nodewalk.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"

namespace picknode_detail {

constexpr int kPickPixels = 4;

void PickUnder(INode* node, ViewExp& view, HitRegion& region, PickNodeCallback* filter, TimeValue t, INode*& best,
               DWORD& bestDistance)
{
    GraphicsWindow& gw = *view.getGW();
    // The nodes under a node are tried before it, so a node wins a tie with those under it.
    VisitNodesBelow(node, NodeOrder::ChildrenFirst, [&](INode* child) {
        if (filter && !filter->Filter(child))
            return true;
        Object* object = child->EvalWorldState(t).obj;
        if (!object)
            return true;
        // A shape is picked by its drawn curves, which the window tests against the region.
        if (object->SuperClassID() == SHAPE_CLASS_ID && !object->CanConvertToType(triObjectClassID)) {
            gw.clearHitCode();
            object->Display(t, child, &view, 0);
            if (gw.checkHitCode() && gw.getHitDistance() <= bestDistance) {
                best = child;
                bestDistance = gw.getHitDistance();
            }
            return true;
        }
        if (!object->CanConvertToType(triObjectClassID))
            return true;
        Object* converted = object->ConvertToType(t, triObjectClassID);
        auto* tri = static_cast<TriObject*>(converted);
        if (!tri)
            return true;
        gw.setTransform(child->GetObjectTM(t));
        gw.clearHitCode();
        if (tri->mesh.select(&gw, nullptr, &region, FALSE, 1) && gw.getHitDistance() <= bestDistance) {
            best = child;
            bestDistance = gw.getHitDistance();
        }
        if (converted != object)
            converted->DeleteThis();
        return true;
    });
}

}  // namespace picknode_detail

INode* PickNode(Interface& core, ViewExp& view, const IPoint2& point, PickNodeCallback* filter, TimeValue t)
{
    HitRegion region;
    MakeHitRegion(region, POINT_RGN, 1, picknode_detail::kPickPixels, &point);
    GraphicsWindow& gw = *view.getGW();
    const DWORD limits = gw.getRndLimits();
    gw.setRndLimits((limits & ~GW_ILLUM) | GW_PICK);
    gw.setHitRegion(&region);
    INode* best = nullptr;
    DWORD bestDistance = 0xFFFFFFFFu;
    if (INode* root = core.GetRootNode())
        picknode_detail::PickUnder(root, view, region, filter, t, best, bestDistance);
    gw.setHitRegion(nullptr);
    gw.setRndLimits(limits);
    return best;
}

#include "platform/max/viewport/picknode.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"

namespace picknode_detail {

constexpr int kPickPixels = 4;

void PickUnder(INode* node, GraphicsWindow& gw, HitRegion& region, PickNodeCallback* filter, TimeValue t, INode*& best,
               DWORD& bestDistance)
{
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        INode* child = node->GetChildNode(i);
        PickUnder(child, gw, region, filter, t, best, bestDistance);
        if (filter && !filter->Filter(child))
            continue;
        Object* object = child->EvalWorldState(t).obj;
        if (!object || !object->CanConvertToType(triObjectClassID))
            continue;
        Object* converted = object->ConvertToType(t, triObjectClassID);
        auto* tri = static_cast<TriObject*>(converted);
        if (!tri)
            continue;
        gw.setTransform(child->GetObjectTM(t));
        gw.clearHitCode();
        if (tri->mesh.select(&gw, nullptr, &region, FALSE, 1) && gw.getHitDistance() <= bestDistance) {
            best = child;
            bestDistance = gw.getHitDistance();
        }
        if (converted != object)
            converted->DeleteThis();
    }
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
        picknode_detail::PickUnder(root, gw, region, filter, t, best, bestDistance);
    gw.setHitRegion(nullptr);
    gw.setRndLimits(limits);
    return best;
}

/*
 * Walks the scene's nodes and returns one NodeDisplay for each that is not hidden and evaluates to
 * an object. Objects that require legacy display are drawn into each view during the walk, while
 * the others have their render items collected for the caller. DisplayNodes settles the list of
 * views first, and DisplayTree and UpdateRenderItems then share it.
 */
#include "platform/max/viewport/nodedisplay.h"

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/nodewalk.h"
#include "platform/max/pipeline/object.h"
#include "platform/max/viewport/viewexp.h"

using namespace MaxSDK::Graphics;

namespace {

void DisplayTree(INode* node, TimeValue t, const std::vector<ViewExp*>& views, std::vector<NodeDisplay>& out)
{
    VisitNodesBelow(node, NodeOrder::ParentsFirst, [&](INode* child) {
        // A hidden node adds no entry, but the visitor still returns true for it, just as for a
        // shown one.
        if (!child->IsHidden()) {
            const ObjectState os = child->EvalWorldState(t);
            if (Object* object = os.obj) {
                NodeDisplay shown;
                shown.node = child;
                shown.requirement = object->GetObjectDisplayRequirement();
                if (shown.requirement == ObjectDisplayRequireLegacyDisplayMode) {
                    for (ViewExp* view : views)
                        object->Display(t, child, view, 0);
                    shown.legacyDrawn = true;
                } else {
                    UpdateRenderItems(*object, t, views, shown);
                }
                out.push_back(std::move(shown));
            }
        }
        return true;
    });
}

}  // namespace

// Expects shown.node and shown.requirement to be filled in already. PrepareDisplay runs before the
// item updates, which reuse the same context.
void UpdateRenderItems(Object& object, TimeValue t, const std::vector<ViewExp*>& views, NodeDisplay& shown)
{
    UpdateDisplayContext context;
    context.SetDisplayTime(t);
    UpdateNodeContext nodeContext(shown.node);
    object.PrepareDisplay(context);
    object.UpdatePerNodeItems(context, nodeContext, shown.perNodeItems);
    if (shown.requirement == ObjectDisplayRequireUpdatePerViewItems) {
        // Sized up front so that slot v holds the items for views[v].
        shown.perViewItems.resize(views.size());
        for (size_t v = 0; v < views.size(); ++v) {
            UpdateViewContext viewContext(views[v]);
            object.UpdatePerViewItems(context, nodeContext, viewContext, shown.perViewItems[v]);
        }
    }
}

std::vector<NodeDisplay> DisplayNodes(Interface& core, TimeValue t, const std::vector<ViewExp*>& views)
{
    std::vector<ViewExp*> shownIn = views;
    // An empty list means the active view, so the walk has at least one view to work with.
    if (shownIn.empty())
        shownIn.push_back(&core.GetActiveViewExp());
    std::vector<NodeDisplay> out;
    DisplayTree(core.GetRootNode(), t, shownIn, out);
    return out;
}

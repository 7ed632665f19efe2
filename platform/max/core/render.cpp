/*
 * Runs the scene side of a render: it tells what the nodes reach that a render begins, gathers
 * world-space meshes per frame and view, and tells the same objects that it ends. Begin stores the
 * set it told, and End goes through that stored set, not the scene as it is by then. A
 * process-wide count of open sessions makes only the outermost one switch the density of the
 * derived objects.
 */
#include "platform/max/core/render.h"

#include <cmath>
#include <set>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/nodewalk.h"
#include "platform/max/core/notify.h"
#include "platform/max/pipeline/derivedobject.h"

namespace {

void CollectNodes(INode* node, std::vector<INode*>& nodes)
{
    VisitNodesBelow(node, NodeOrder::ParentsFirst, [&](INode* below) {
        nodes.push_back(below);
        return true;
    });
}

void CollectTargets(ReferenceTarget* target, std::set<Animatable*>& seen, std::vector<Animatable*>& order)
{
    // Marking a target before following its references ends cycles and lists a shared target once.
    // A target comes before what it references.
    if (!target || !seen.insert(target).second)
        return;
    order.push_back(target);
    for (int i = 0; i < target->NumRefs(); ++i)
        CollectTargets(target->GetReference(i), seen, order);
}

// Sessions open at once: the scene is at a render's density while one is.
int openSessions = 0;

// The stacks among what a session tells hear the density switch around the telling, so they take
// what they hear then for the switch.
template <typename Tell>
void SwitchDensity(const std::vector<Animatable*>& told, bool render, const Tell& tell)
{
    std::vector<IDerivedObject*> stacks;
    for (Animatable* anim : told)
        if (auto* stack = dynamic_cast<IDerivedObject*>(anim))
            stacks.push_back(stack);
    for (IDerivedObject* stack : stacks)
        stack->BeginDensitySwitch(render);
    try {
        tell();
    } catch (...) {
        // The switch is closed on a throw too, so no stack goes on taking later messages for a
        // density change.
        for (IDerivedObject* stack : stacks)
            stack->EndDensitySwitch();
        throw;
    }
    for (IDerivedObject* stack : stacks)
        stack->EndDensitySwitch();
}

}  // namespace

View MakeRenderView(const Matrix3& cameraTM, float fov, int width, int height)
{
    View view;
    view.worldToView = Inverse(cameraTM);
    view.screenW = width;
    view.screenH = height;
    // Pixels per unit of width at distance 1: a width of 1920 and a field of view of 90 degrees
    // give 960 / tan(45°) = 960.
    view.projScale = static_cast<float>(width) * 0.5f / std::tan(fov * 0.5f);
    return view;
}

RenderSession::RenderSession(Interface& core) : core_(core) {}

RenderSession::~RenderSession()
{
    if (open_)
        End(core_.GetTime());
}

void RenderSession::Begin(TimeValue t, ULONG flags)
{
    std::vector<INode*> nodes;
    CollectNodes(core_.GetRootNode(), nodes);
    std::set<Animatable*> seen;
    begun_.clear();
    for (INode* node : nodes) {
        CollectTargets(node->GetObjectRef(), seen, begun_);
        CollectTargets(node->GetMtlRef(), seen, begun_);
    }
    // Begun again before its end, a session is still counted once.
    const bool counted = open_;
    // Set before anyone is told, so that the destructor still runs End if a callback throws.
    open_ = true;
    const auto tell = [&] {
        BroadcastNotification(NOTIFY_PRE_RENDER);
        for (Animatable* anim : begun_)
            anim->RenderBegin(t, flags);
    };
    // A session inside another finds the scene at a render's density already.
    if (!counted && ++openSessions == 1)
        SwitchDensity(begun_, true, tell);
    else
        tell();
}

std::vector<RenderedNode> RenderSession::RenderFrame(TimeValue t, View& view)
{
    std::vector<std::vector<RenderedNode>> frames = RenderViews(t, {&view});
    return std::move(frames.front());
}

std::vector<std::vector<RenderedNode>> RenderSession::RenderViews(TimeValue t, const std::vector<View*>& views)
{
    // Listeners get a pointer to this copy; writing through it leaves the time evaluated below
    // unchanged.
    TimeValue frame = t;
    BroadcastNotification(NOTIFY_RENDER_PREEVAL, &frame);
    std::vector<INode*> nodes;
    CollectNodes(core_.GetRootNode(), nodes);
    std::vector<std::vector<RenderedNode>> out(views.size());
    for (INode* node : nodes) {
        if (node->IsHidden() || !node->Renderable())
            continue;
        ObjectState os = node->EvalWorldState(t);
        auto* geom = dynamic_cast<GeomObject*>(os.obj);
        if (!geom || !geom->IsRenderable())
            continue;
        const Matrix3 tm = node->GetObjectTM(t);
        for (size_t v = 0; v < views.size(); ++v) {
            BOOL needDelete = FALSE;
            Mesh* mesh = geom->GetRenderMesh(t, node, *views[v], needDelete);
            if (!mesh)
                continue;
            RenderedNode rendered;
            rendered.node = node;
            // Copied before the delete below, and so that moving the vertices to world space
            // leaves the object's own mesh untouched.
            rendered.mesh = *mesh;
            rendered.deleted = needDelete != FALSE;
            if (needDelete)
                delete mesh;
            for (Point3& p : rendered.mesh.verts)
                p = p * tm;
            // Whatever was cached for the object-space vertices no longer fits the moved ones.
            rendered.mesh.InvalidateGeomCache();
            out[v].push_back(std::move(rendered));
        }
    }
    return out;
}

void RenderSession::End(TimeValue t)
{
    const auto tell = [&] {
        for (Animatable* anim : begun_)
            anim->RenderEnd(t);
    };
    // Without an open session the count stays as it is. Otherwise open_ is cleared before the
    // telling, so the destructor won't end the session twice.
    if (!open_)
        tell();
    else if (open_ = false; --openSessions == 0)
        SwitchDensity(begun_, false, tell);
    else
        tell();
    begun_.clear();
    BroadcastNotification(NOTIFY_POST_RENDER);
}

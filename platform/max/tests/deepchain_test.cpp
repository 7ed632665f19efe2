// Walks over the scene that reach every node (render, picking, display, the select-by-name list,
// a modifier's gizmo, scripts asking whether an object is in the scene) on a parent chain longer than
// a recursive walk's stack holds.

#include <gtest/gtest.h>

#include <vector>

#include "platform/max/core/hitbyname.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/render.h"
#include "platform/max/interaction/modboxmodes.h"
#include "platform/max/maxscript/sceneaccess.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/viewport/nodedisplay.h"
#include "platform/max/viewport/picknode.h"
#include "platform/max/viewport/viewexp.h"

namespace {

class OffersEverything : public IHitByNameUser {
public:
    bool ChooseNodes(const HitByNameRequest& request, std::vector<INode*>&) override
    {
        offered = request.offered.size();
        return false;
    }
    size_t offered = 0;
};

struct GizmoProbe : SelectModBoxCMode {
    using SelectModBoxCMode::SelectModBoxCMode;
    using ModBoxCMode::FirstPart;
};

TEST(DeepParentChain, EveryWalkOverTheSceneReachesTheDeepestNode)
{
    constexpr int kDepth = 100000;
    Interface* core = GetCOREInterface();
    core->ResetScene();
    INode* parent = core->GetRootNode();
    for (int i = 0; i < kDepth; ++i) {
        INode* node = core->CreateNode("link");
        parent->AttachChild(node, FALSE);
        parent = node;
    }
    auto* box = new BoxObject();
    parent->SetObjectRef(box);
    INode* deepest = parent;

    {
        RenderSession render(*core);
        render.Begin(0);
        View view = MakeRenderView(TransMatrix(Point3(0, -200, 0)), 1.0f, 64, 48);
        const std::vector<RenderedNode> frame = render.RenderFrame(0, view);
        ASSERT_EQ(frame.size(), 1u);
        EXPECT_EQ(frame[0].node, deepest);
    }

    const std::vector<NodeDisplay> shown = DisplayNodes(*core, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].node, deepest);

    ViewExp& view = core->GetActiveViewExp();
    // Picking walks the whole chain whether or not anything is under the point.
    PickNode(*core, view, IPoint2(0, 0), nullptr, 0);

    OffersEverything user;
    IHitByNameUser* previous = SetHitByNameUser(&user);
    core->DoHitByNameDialog(nullptr);
    SetHitByNameUser(previous);
    EXPECT_EQ(user.offered, static_cast<size_t>(kDepth));

    GizmoProbe gizmo(box, core);
    Matrix3 partm;
    INode* applied = nullptr;
    ModContext* mc = nullptr;
    EXPECT_TRUE(gizmo.FirstPart(0, partm, applied, mc));
    EXPECT_EQ(applied, deepest);

    EXPECT_TRUE(MaxScript::IsLive(box));
    core->ResetScene();
}

}  // namespace

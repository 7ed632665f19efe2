// The push away from surface modifier on surface guides of the loaded plug-in: what it collides
// with (its own surface, listed objects, never its own node), the validity a keyed collider gives,
// colliders taken relative to the hair's node, and which nodes its list takes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/kavrilon/private/pushawayfromsurfacemodifier.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace pushawayfromsurfacemodifier_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Pa = Kv::PushAwayFromSurfaceModifier;
using Gfm = Kv::GuidesFromMeshModifier;

// Guides 10 long on a ball of radius 20 at the origin, a ball of radius 8 at (0, 0, 31) over the
// tips of the top guides (their roots outside it), and the push away modifier on the guides.
struct PushStack {
    PushStack()
    {
        Gfm* guides = nullptr;
        node = session.SphereWithModifier(guides, 16);
        guides->pblock->SetValue(Gfm::Parameter_Count, 0, 200);
        guides->pblock->SetValue(Gfm::Parameter_GuideLength, 0, 10.0f);
        collider = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        collider->pblock->SetValue(sphere_radius, 0, 8.0f);
        collider->pblock->SetValue(sphere_segs, 0, 16);
        colliderNode = session.core->CreateObjectNode(collider, "Collider");
        colliderNode->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 31.0f)));
        mod = static_cast<Pa*>(AddModifier(session.core, node, Kv::PushAwayFromSurfaceModifierClassId));
        block = mod ? mod->GetParamBlock(0) : nullptr;
    }
    std::vector<Vector3> Points(TimeValue t = 0)
    {
        Kv::Hair* hair = StrandsOf(node->EvalWorldState(t).obj);
        return hair ? PointsOf(*hair) : std::vector<Vector3>();
    }
    void List(std::vector<INode*> nodes)
    {
        block->ZeroCount(Pa::Parameter_Objects);
        if (!nodes.empty())
            block->Append(Pa::Parameter_Objects, static_cast<int>(nodes.size()), nodes.data());
    }

    GenerationSession session;
    INode* node = nullptr;
    SphereObject* collider = nullptr;
    INode* colliderNode = nullptr;
    Pa* mod = nullptr;
    IParamBlock2* block = nullptr;
};

size_t Moved(const std::vector<Vector3>& a, const std::vector<Vector3>& b)
{
    size_t moved = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        moved += (a[i] - b[i]).Length() > 1e-4f ? 1 : 0;
    return moved;
}

TEST(PushAwayFromSurfaceModifier, ANewModifierWeighsTheWholeStrandAlikeAndACloneKeepsItsCurve)
{
    PushStack stack;
    ASSERT_NE(stack.mod, nullptr);
    ExpectKnots(KnotsOf(stack.mod), {{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}});
    EXPECT_FLOAT_EQ(CurveOf(stack.mod)->Evaluate(0.37f), 1.0f);
    const std::vector<Knot> edited = {{-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 1, 3}, {1.0f, 1.0f, 2, 3}, {1.5f, 1.0f, 3, 3}};
    dynamic_cast<Kv::CurveDiagramUser*>(stack.mod)->GetCurveDiagram(0)->SetKnots(edited, true);
    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    ExpectKnots(KnotsOf(clone), edited);
    clone->DeleteThis();
}

// What the strands collide with: nothing leaves them as they came; the surface below them pushes
// the points near the roots out to the distance; a listed ball pushes the points inside it; the
// hair's own node in the list is no collider.
TEST(PushAwayFromSurfaceModifier, ItCollidesWithItsSurfaceAndListedObjectsButNeverItsOwnNode)
{
    PushStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.mod->DisableMod();
    const std::vector<Vector3> input = stack.Points();
    ASSERT_FALSE(input.empty());
    stack.mod->EnableMod();
    stack.block->SetValue(Pa::Parameter_Distance, 0, 3.0f);
    struct Case {
        const char* name;
        int collideWithSurface;
        bool listCollider;
        bool listOwnNode;
        bool moves;
    };
    const Case cases[] = {
        {"nothing", 0, false, false, false},
        {"the surface", 1, false, false, true},
        {"a listed ball", 0, true, false, true},
        {"its own node", 0, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack.block->SetValue(Pa::Parameter_CollideWithDistributionMesh, 0, c.collideWithSurface);
        std::vector<INode*> listed;
        if (c.listCollider)
            listed.push_back(stack.colliderNode);
        if (c.listOwnNode)
            listed.push_back(stack.node);
        stack.List(listed);
        const std::vector<Vector3> pushed = stack.Points();
        ASSERT_EQ(pushed.size(), input.size());
        EXPECT_EQ(Moved(pushed, input) > 0, c.moves);
        if (c.listCollider) {
            // Points inside the ball end outside it (its facets lie within 2% of the radius).
            for (size_t i = 0; i < pushed.size(); ++i) {
                const Vector3 d = pushed[i] - Vector3(0.0f, 0.0f, 31.0f);
                EXPECT_GT(d.Length(), 8.0f * 0.98f) << "point " << i;
            }
        }
    }
}

// A collider whose radius is keyed holds the result only for the instant; without colliders the
// guides' own validity stays.
TEST(PushAwayFromSurfaceModifier, AKeyedColliderNarrowsTheValidity)
{
    PushStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.block->SetValue(Pa::Parameter_CollideWithDistributionMesh, 0, 0);
    AnimateOn();
    stack.collider->pblock->SetValue(sphere_radius, 0, 6.0f);
    stack.collider->pblock->SetValue(sphere_radius, 100, 9.0f);
    AnimateOff();
    const Interval plain = stack.node->EvalWorldState(50).obj->ChannelValidity(50, GEOM_CHAN_NUM);
    EXPECT_TRUE(plain.InInterval(0));
    stack.List({stack.colliderNode});
    const std::vector<Vector3> early = stack.Points(20);
    Object* evaluated = stack.node->EvalWorldState(50).obj;
    const Interval valid = evaluated->ChannelValidity(50, GEOM_CHAN_NUM);
    EXPECT_TRUE(valid.InInterval(50));
    EXPECT_FALSE(valid.InInterval(0)) << "the collider's radius changes";
    EXPECT_NE(stack.Points(50), early);
}

// A ball parented under the hair's node moves with it: the strands, in their object space, are
// pushed alike wherever the node goes.
TEST(PushAwayFromSurfaceModifier, ACollidingChildPushesAlikeWhenTheHairsNodeMoves)
{
    PushStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.block->SetValue(Pa::Parameter_CollideWithDistributionMesh, 0, 0);
    stack.node->AttachChild(stack.colliderNode, 1);
    stack.List({stack.colliderNode});
    const std::vector<Vector3> before = stack.Points();
    stack.node->SetNodeTM(0, TransMatrix(Point3(40.0f, -15.0f, 5.0f)));
    // A moved node starts no evaluation of its own stack here: the modifier asks for one.
    stack.mod->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ExpectNear(stack.Points(), before);
    EXPECT_GT(Moved(before, [&] {
                  stack.mod->DisableMod();
                  std::vector<Vector3> plain = stack.Points();
                  stack.mod->EnableMod();
                  return plain;
              }()),
              0u);
}

// The list takes a node once, and only one whose object can become a mesh.
TEST(PushAwayFromSurfaceModifier, ItsListTakesMeshNodesOnce)
{
    PushStack stack;
    ASSERT_NE(stack.mod, nullptr);
    INode* guides = StrandsNode(stack.session.core);
    EXPECT_TRUE(Pa::AcceptsObject(stack.block, stack.colliderNode));
    EXPECT_FALSE(Pa::AcceptsObject(stack.block, guides)) << "strands make no mesh";
    EXPECT_FALSE(Pa::AcceptsObject(stack.block, nullptr));
    stack.List({stack.colliderNode});
    EXPECT_FALSE(Pa::AcceptsObject(stack.block, stack.colliderNode)) << "already listed";
    const ParamDef* def = Pa::BlockDescription().GetParamDefByID(Pa::Parameter_Objects);
    ASSERT_NE(def, nullptr);
    ASSERT_NE(def->validator, nullptr);
    PB2Value value;
    value.r = stack.colliderNode;
    EXPECT_FALSE(def->validator->Validate(value, stack.mod, Pa::Parameter_Objects, 0));
}

}  // namespace pushawayfromsurfacemodifier_test

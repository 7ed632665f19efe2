// The resolve collisions modifier on surface guides of the loaded plug-in: one operator while time
// advances, a fresh one otherwise; what it collides with; validity of the instant; the nodes its
// list takes; clones and scenes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/core/animate.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/kavrilon/private/resolvecollisionsmodifier.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace resolvecollisionsmodifier_test {

using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Rc = Kv::ResolveCollisionsModifier;
using Gfm = Kv::GuidesFromMeshModifier;

// Guides 10 long on a ball of radius 20, a ball of radius 8 over the tips of the top guides whose
// height is keyed (31 at frame 0, 40 at frame 10), and the modifier on the guides.
struct ResolveStack {
    ResolveStack()
    {
        Gfm* guides = nullptr;
        node = session.SphereWithModifier(guides, 16);
        guides->pblock->SetValue(Gfm::Parameter_Count, 0, 200);
        guides->pblock->SetValue(Gfm::Parameter_GuideLength, 0, 10.0f);
        auto* collider = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
        collider->pblock->SetValue(sphere_radius, 0, 8.0f);
        collider->pblock->SetValue(sphere_segs, 0, 16);
        colliderNode = session.core->CreateObjectNode(collider, "Collider");
        AnimateOn();
        colliderNode->SetNodeTM(0, TransMatrix(Point3(0.0f, 0.0f, 31.0f)));
        colliderNode->SetNodeTM(10 * GetTicksPerFrame(), TransMatrix(Point3(0.0f, 0.0f, 40.0f)));
        AnimateOff();
        mod = static_cast<Rc*>(AddModifier(session.core, node, Kv::ResolveCollisionsModifierClassId));
        block = mod ? mod->GetParamBlock(0) : nullptr;
    }
    ObjectState Evaluate(int frame) { return node->EvalWorldState(frame * GetTicksPerFrame()); }
    std::vector<Vector3> Points(int frame)
    {
        Kv::Hair* hair = StrandsOf(Evaluate(frame).obj);
        return hair ? PointsOf(*hair) : std::vector<Vector3>();
    }
    void List(std::vector<INode*> nodes)
    {
        block->ZeroCount(Rc::Parameter_CollisionMeshes);
        if (!nodes.empty())
            block->Append(Rc::Parameter_CollisionMeshes, static_cast<int>(nodes.size()), nodes.data());
    }

    GenerationSession session;
    INode* node = nullptr;
    INode* colliderNode = nullptr;
    Rc* mod = nullptr;
    IParamBlock2* block = nullptr;
};

// Frames 0, 1, 2 in order keep one operator; frame 2 again, or 1 after 2, start a fresh one. The
// result holds for its instant only.
TEST(ResolveCollisionsModifier, OneOperatorLivesWhileTimeAdvances)
{
    ResolveStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.List({stack.colliderNode});
    struct Step {
        int frame;
        int started;
    };
    const Step steps[] = {{0, 1}, {1, 1}, {2, 1}, {2, 2}, {1, 3}, {5, 3}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.frame);
        // A change of the modifier makes the stack evaluate again at a repeated frame too.
        stack.mod->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        const TimeValue t = step.frame * GetTicksPerFrame();
        const ObjectState os = stack.Evaluate(step.frame);
        EXPECT_EQ(stack.mod->OperatorsStarted(), step.started);
        EXPECT_EQ(stack.mod->LastEvaluationTime(), t);
        const Interval valid = os.obj->ChannelValidity(t, GEOM_CHAN_NUM);
        EXPECT_EQ(valid.Start(), t);
        EXPECT_EQ(valid.End(), t);
    }
}

// What the operator is handed: the hair's surface first when asked for, then each listed node;
// the hair's own node never. A hair without a surface adds no empty record.
TEST(ResolveCollisionsModifier, ItCollidesWithItsSurfaceAndListedMeshesOnly)
{
    ResolveStack stack;
    ASSERT_NE(stack.mod, nullptr);
    struct Case {
        const char* name;
        int surface;
        bool collider;
        bool own;
        int records;
    };
    const Case cases[] = {
        {"nothing", 0, false, false, 0},
        {"the surface", 1, false, false, 1},
        {"the surface and a ball", 1, true, false, 2},
        {"a ball", 0, true, false, 1},
        {"its own node", 0, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack.block->SetValue(Rc::Parameter_CollideWithDistributionMesh, 0, c.surface);
        std::vector<INode*> listed;
        if (c.collider)
            listed.push_back(stack.colliderNode);
        if (c.own)
            listed.push_back(stack.node);
        stack.List(listed);
        stack.Evaluate(0);
        EXPECT_EQ(stack.mod->LastCollisionCount(), c.records);
    }

    // Straight strands made in code lie on no surface.
    INode* plain = StrandsNode(stack.session.core);
    auto* mod = static_cast<Rc*>(AddModifier(stack.session.core, plain, Kv::ResolveCollisionsModifierClassId));
    ASSERT_NE(mod, nullptr);
    MaxScript::ClearListener();
    const std::vector<Vector3> before = PointsOf(*StrandsOf(BaseOf(plain)));
    Kv::Hair* hair = StrandsOf(plain->EvalWorldState(0).obj);
    ASSERT_NE(hair, nullptr);
    EXPECT_EQ(mod->LastCollisionCount(), 0);
    EXPECT_EQ(mod->OperatorsStarted(), 1) << "the evaluation went through";
    ExpectNear(PointsOf(*hair), before);
}

// The ball over the top guides turns the guides out of it. Keyed higher at frame 10 it has left
// them: played on from frame 0 they still carry the kept rotations, recovering slowly; evaluated
// afresh at frame 10 they stand as they came.
TEST(ResolveCollisionsModifier, AKeyedColliderIsSeenWhereItIsAtEachFrame)
{
    ResolveStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.block->SetValue(Rc::Parameter_CollideWithDistributionMesh, 0, 0);
    stack.block->SetValue(Rc::Parameter_AngleStep, 0, 0.02f);
    stack.mod->DisableMod();
    const std::vector<Vector3> input = stack.Points(0);
    stack.mod->EnableMod();
    ASSERT_FALSE(input.empty());
    stack.List({stack.colliderNode});
    const std::vector<Vector3> resolved = stack.Points(0);
    ASSERT_EQ(resolved.size(), input.size());
    size_t moved = 0;
    for (size_t i = 0; i < input.size(); ++i)
        moved += (resolved[i] - input[i]).Length() > 1e-3f ? 1 : 0;
    EXPECT_GT(moved, 0u);
    // Tips that were inside the ball are out of it or nearly so.
    size_t inside = 0;
    for (const Vector3& p : resolved)
        inside += (p - Vector3(0.0f, 0.0f, 31.0f)).Length() < 8.0f * 0.9f ? 1 : 0;
    EXPECT_EQ(inside, 0u);
    const std::vector<Vector3> playedOn = stack.Points(10);
    EXPECT_NE(playedOn, input) << "the rotations of frame 0 are kept";
    stack.mod->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ExpectNear(stack.Points(10), input);
}

// Evaluated at frame 1 with the slider at 0, a fresh operator takes the angle step keyed at frame 1:
// the guides equal those of the slider standing at 1, and differ from those of the unkeyed step.
TEST(ResolveCollisionsModifier, AnAnimatedStepAwayFromTheSliderUsesItsValueThere)
{
    ResolveStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.block->SetValue(Rc::Parameter_CollideWithDistributionMesh, 0, 0);
    stack.block->SetValue(Rc::Parameter_AngleStep, 0, 0.02f);
    stack.List({stack.colliderNode});
    Interface* core = stack.session.core;
    const TimeValue t = GetTicksPerFrame();
    const std::vector<Vector3> unkeyed = PointsWithSliderAt(core, stack.node, stack.mod, t, 0);
    AnimateOn();
    stack.block->SetValue(Rc::Parameter_AngleStep, 0, 0.02f);
    stack.block->SetValue(Rc::Parameter_AngleStep, t, 0.3f);
    AnimateOff();
    const std::vector<Vector3> away = PointsWithSliderAt(core, stack.node, stack.mod, t, 0);
    const std::vector<Vector3> there = PointsWithSliderAt(core, stack.node, stack.mod, t, t);
    ExpectNear(away, there);
    EXPECT_GT(LargestDistance(there, unkeyed), 1e-3f) << "the step shapes the result";
    core->SetTime(0, FALSE);
}

// The list takes a mesh node once, never the hair's own node, never strands.
TEST(ResolveCollisionsModifier, ItsListTakesOtherMeshNodesOnce)
{
    ResolveStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Evaluate(0);
    INode* strands = StrandsNode(stack.session.core);
    struct Case {
        const char* name;
        INode* node;
        bool accepted;
    };
    const Case cases[] = {
        {"a ball", stack.colliderNode, true},
        {"strands", strands, false},
        {"no node", nullptr, false},
        {"its own node", stack.node, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rc::IsValidCollisionNode(c.node, stack.mod), c.accepted) << c.name;
    }
    stack.List({stack.colliderNode});
    EXPECT_FALSE(Rc::IsValidCollisionNode(stack.colliderNode, stack.mod)) << "already listed";
    const ParamDef* def = Rc::BlockDescription().GetParamDefByID(Rc::Parameter_CollisionMeshes);
    ASSERT_NE(def, nullptr);
    ASSERT_NE(def->validator, nullptr);
    PB2Value value;
    value.r = stack.node;
    EXPECT_FALSE(def->validator->Validate(value, stack.mod, Rc::Parameter_CollisionMeshes, 0));
}

// Defaults as the block declares them; a clone and a reloaded scene keep the list and the
// settings, and start without an operator.
TEST(ResolveCollisionsModifier, ClonesAndScenesKeepTheListAndSettings)
{
    ResolveStack stack;
    ASSERT_NE(stack.mod, nullptr);
    EXPECT_NEAR(stack.block->GetFloat(Rc::Parameter_AngleMax, 0), 3.14159265f, 1e-6f);
    EXPECT_NEAR(stack.block->GetFloat(Rc::Parameter_AngleStep, 0), 0.25f * 3.14159265f / 180.0f, 1e-7f);
    EXPECT_EQ(stack.block->GetInt(Rc::Parameter_CollideWithDistributionMesh, 0), 1);
    EXPECT_EQ(stack.block->GetInt(Rc::Parameter_PreserveRotations, 0), 1);
    stack.List({stack.colliderNode});
    stack.block->SetValue(Rc::Parameter_ResolveMode, 0, 2);
    // Without kept rotations the result depends on the frame alone, whatever was evaluated before.
    stack.block->SetValue(Rc::Parameter_PreserveRotations, 0, 0);
    stack.Evaluate(0);
    ASSERT_NE(stack.mod->Operator(), nullptr);

    RemapDir remap;
    auto* clone = static_cast<Rc*>(static_cast<Modifier*>(stack.mod->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->Operator(), nullptr);
    EXPECT_EQ(clone->LastEvaluationTime(), Rc::kNoEvaluation);
    EXPECT_EQ(clone->GetParamBlock(0)->GetInt(Rc::Parameter_ResolveMode, 0), 2);
    EXPECT_EQ(clone->GetParamBlock(0)->GetINode(Rc::Parameter_CollisionMeshes, 0, 0), stack.colliderNode);
    clone->DeleteThis();

    const std::vector<Vector3> before = stack.Points(3);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Ball");
    ASSERT_NE(node, nullptr);
    auto* reloaded = static_cast<Rc*>(GetOrCreateDerivedObject(node)->GetModifier(0));
    ASSERT_EQ(reloaded->ClassID(), Kv::ResolveCollisionsModifierClassId);
    IParamBlock2* block = reloaded->GetParamBlock(0);
    ASSERT_EQ(block->Count(Rc::Parameter_CollisionMeshes), 1);
    EXPECT_EQ(block->GetInt(Rc::Parameter_PreserveRotations, 0), 0);
    EXPECT_EQ(block->GetINode(Rc::Parameter_CollisionMeshes, 0, 0), stack.session.core->GetINodeByName("Collider"));
    Kv::Hair* hair = StrandsOf(node->EvalWorldState(3 * GetTicksPerFrame()).obj);
    ASSERT_NE(hair, nullptr);
    ExpectNear(PointsOf(*hair), before);
}

}  // namespace resolvecollisionsmodifier_test

// The clump modifier on a stack of the loaded plug-in: its curves, the clumps a new application
// makes once and keeps in the block's tables, requests to create and delete them, scenes and the
// strands against the operator run directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "operators/shaping/clumper.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/interface.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/listener.h"

namespace clumpmodifier_test {

using generation_testing::StackParallelSwitch;
using namespace strandmodifier_testing;
using Cm = Kv::ClumpModifier;
using Cl = Tavrin::Plugins::Kavrilon::Clumper;

struct ClumpStack : ModifierStack<Cm> {
    ClumpStack() : ModifierStack(Kv::ClumpModifierClassId) {}
    IParamBlock2* Block() { return mod->GetParamBlock(0); }
    std::vector<int> Ints(ParamID id)
    {
        std::vector<int> values;
        for (int i = 0; i < Block()->Count(id); ++i)
            values.push_back(Block()->GetInt(id, 0, i));
        return values;
    }
};

// Ten clumps over a hundred guides of a ball, so that the amount moves the strands.
struct ClumpedBall {
    ClumpedBall()
    {
        node = session.SphereWithModifier(guides, 8);
        guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 100);
        mod = static_cast<Cm*>(AddModifier(session.core, node, Kv::ClumpModifierClassId));
    }
    generation_testing::GenerationSession session;
    Kv::GuidesFromMeshModifier* guides = nullptr;
    INode* node = nullptr;
    Cm* mod = nullptr;
};

// The node's strands clumped by an operator of their own: 10 random clumps with seed 1.
std::vector<Vector3> ClumpDirectly(Cm* mod, float amount)
{
    Kv::Hair hair;
    FillLikeTheNode(hair);
    Cl clumper;
    clumper.SetValue(Cl::Amount, amount);
    clumper.amountCurve_ = CurveOf(mod);
    clumper.twistCurve_ = dynamic_cast<Kv::CurveDiagramUser*>(mod)->GetCurveDiagram(1);
    clumper.clumpSizeCurve_ = dynamic_cast<Kv::CurveDiagramUser*>(mod)->GetCurveDiagram(2);
    clumper.GenerateClumpsRandomly(hair, 10, 1, nullptr, {});
    Tavrin::Plugins::Kavrilon::TargetHairContext context;
    EXPECT_TRUE(clumper.Apply(hair, nullptr, context));
    return PointsOf(hair);
}

TEST(ClumpModifier, ANewModifierKeepsItsDefaultCurvesAndNamesTheTwistPair)
{
    ClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    const std::vector<Knot> rising = {{-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 0, 3}, {0.6f, 0.4f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}};
    const std::vector<Knot> constant = {{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {0.6f, 1.0f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}};
    auto* user = dynamic_cast<Kv::CurveDiagramUser*>(stack.mod);
    ExpectKnots(user->GetCurveDiagram(0)->GetKnots(), rising);
    ExpectKnots(user->GetCurveDiagram(1)->GetKnots(), rising);
    ExpectKnots(user->GetCurveDiagram(2)->GetKnots(), constant);
    for (ParamID id : {Cm::Parameter_AmountCurveData, Cm::Parameter_TwistCurveData, Cm::Parameter_ClumpSizeCurveData}) {
        EXPECT_EQ(stack.Block()->Count(id), 10) << "table " << id;
    }
    // Scripts reach the twist's curve and channel by names of their own.
    const ParamBlockDesc2& desc = Cm::BlockDescription();
    EXPECT_EQ(desc.IndextoID(desc.NameToIndex("twistCurveData")), Cm::Parameter_TwistCurveData);
    EXPECT_EQ(desc.IndextoID(desc.NameToIndex("twistChannel")), Cm::Parameter_TwistChannel);
    EXPECT_EQ(desc.IndextoID(desc.NameToIndex("amountCurveData")), Cm::Parameter_AmountCurveData);
    EXPECT_EQ(desc.IndextoID(desc.NameToIndex("amountChannel")), Cm::Parameter_AmountChannel);

    EXPECT_EQ(stack.mod->ChannelsChanged(), ChannelMask(0x03));
    stack.Block()->SetValue(Cm::Parameter_AddClumpIndexChannel, 0, 1);
    EXPECT_EQ(stack.mod->ChannelsChanged(), ChannelMask(0x83));
}

// The first evaluation makes 10 clumps with seed 1 as one undo step and stores them, staying loaded;
// later evaluations, also after an amount change, make none and reload nothing unchanged.
TEST(ClumpModifier, ANewApplicationMakesItsClumpsOnceAndKeepsThemInTheBlock)
{
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        ClumpStack stack;
        ASSERT_NE(stack.mod, nullptr);
        StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        theHold.ClearStack();
        const std::vector<Vector3> first = stack.Points(0);
        // What it stored is what it holds: the next evaluation reads nothing back from the block.
        EXPECT_TRUE(stack.mod->ClumpStateLoaded());
        EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 8) << "no more clumps than strands";
        EXPECT_EQ(stack.Block()->Count(31), 8);
        EXPECT_EQ(stack.Block()->Count(35), strandmodifier_testing::kStrands);
        // The block keeps the tables; the operator holds no second copy of them (at a million
        // roots about 20 MB).
        for (const int32_t id : {Cl::RootFaceIndices, Cl::RootClosestClumpIndices, Cl::ClumpFaceIndices})
            EXPECT_TRUE(stack.mod->Operator().GetIntArray(id).empty()) << id;
        ASSERT_EQ(theHold.NumUndoSteps(), 1);
        EXPECT_EQ(theHold.UndoName(), "Created clumps");
        ExpectNear(first, ClumpDirectly(stack.mod, 1.0f));

        const std::vector<int> roots = stack.Ints(35);
        // Storing the clumps it used changed nothing the stack holds: no evaluation again for them.
        auto* derived = dynamic_cast<IDerivedObject*>(stack.node->GetObjectRef());
        ASSERT_NE(derived, nullptr);
        const int runs = derived->ModifierRunCount();
        stack.Points(0);
        EXPECT_EQ(derived->ModifierRunCount(), runs);
        EXPECT_TRUE(stack.mod->ClumpStateLoaded());
        stack.Block()->SetValue(Cm::Parameter_Amount, 0, 0.5f);
        const std::vector<Vector3> half = stack.Points(0);
        EXPECT_EQ(theHold.NumUndoSteps(), 1) << "no clumps made again";
        EXPECT_EQ(stack.Ints(35), roots);
        EXPECT_TRUE(stack.mod->ClumpStateLoaded());
        ExpectNear(half, ClumpDirectly(stack.mod, 0.5f));

        // Undo takes the clumps out of the block; the next evaluation reloads the operator from it.
        theHold.Undo();
        EXPECT_EQ(stack.Block()->Count(31), 0);
        EXPECT_FALSE(stack.mod->ClumpStateLoaded());
        stack.Points(0);
        EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 0);
    }
}

// Rendered at frame 100 with the slider at 0, the clump takes its amount keyed there (a quarter):
// the strands equal those of the slider standing at 100, differ from those of the unkeyed amount,
// and the result does not stand for frame 0.
// Instanced on two stacks, the clumps one stack's first evaluation stores reach the other, whose
// result was made before them.
TEST(ClumpModifier, AnInstancedModifiersNewClumpsReachItsOtherStack)
{
    ClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    INode* other = StrandsNode(stack.session.core);
    ASSERT_NE(other, nullptr);
    GetOrCreateDerivedObject(other)->AddModifier(stack.mod);
    auto* otherStack = dynamic_cast<IDerivedObject*>(other->GetObjectRef());
    ASSERT_NE(otherStack, nullptr);
    // Its own first clumps reach both stacks of the instance, so it settles on its second.
    other->EvalWorldState(0);
    other->EvalWorldState(0);
    const int runs = otherStack->ModifierRunCount();
    other->EvalWorldState(0);
    ASSERT_EQ(otherStack->ModifierRunCount(), runs) << "kept while nothing changed";
    stack.Points(0);
    other->EvalWorldState(0);
    EXPECT_GT(otherStack->ModifierRunCount(), runs);
}

TEST(ClumpModifier, AnAnimatedAmountAwayFromTheSliderUsesItsValueThere)
{
    ClumpedBall ball;
    Cm* mod = ball.mod;
    INode* node = ball.node;
    ASSERT_NE(mod, nullptr);
    IParamBlock2* block = mod->GetParamBlock(0);
    Interface* core = ball.session.core;
    const TimeValue t = 100 * GetTicksPerFrame();
    const std::vector<Vector3> unkeyed = PointsWithSliderAt(core, node, mod, t, 0);
    AnimateOn();
    block->SetValue(Cm::Parameter_Amount, 0, 1.0f);
    block->SetValue(Cm::Parameter_Amount, t, 0.25f);
    AnimateOff();
    const std::vector<Vector3> away = PointsWithSliderAt(core, node, mod, t, 0);
    EXPECT_FALSE(node->EvalWorldState(t).obj->ChannelValidity(t, GEOM_CHAN_NUM).InInterval(0));
    const std::vector<Vector3> there = PointsWithSliderAt(core, node, mod, t, t);
    ExpectNear(away, there);
    EXPECT_GT(LargestDistance(there, unkeyed), 0.1f) << "the amount moves the strands";
    core->SetTime(0, FALSE);
}

// Clumps over a hundred guides of a ball move the strands, and the same on the calling thread alone
// as on every thread (eight strands in as many clumps would move none either way).
TEST(ClumpModifier, ABallOfGuidesClumpsTheSameOnOneThreadAndOnMany)
{
    std::vector<Vector3> clumped[2];
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        generation_testing::GenerationSession session;
        StackParallelSwitch switches(session.PluginParallelSwitch(), parallel);
        Kv::GuidesFromMeshModifier* guides = nullptr;
        INode* node = session.SphereWithModifier(guides, 8);
        guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 100);
        auto* mod = static_cast<Cm*>(AddModifier(session.core, node, Kv::ClumpModifierClassId));
        ASSERT_NE(mod, nullptr);
        clumped[parallel] = PointsWithSliderAt(session.core, node, mod, 0, 0);
        mod->GetParamBlock(0)->SetValue(Cm::Parameter_Amount, 0, 0.0f);
        EXPECT_GT(LargestDistance(clumped[parallel], PointsWithSliderAt(session.core, node, mod, 0, 0)), 0.1f)
            << "the clumps move the strands";
    }
    ASSERT_EQ(clumped[0].size(), clumped[1].size());
    EXPECT_EQ(LargestDistance(clumped[0], clumped[1]), 0.0f);
}

// Requests reach every application: delete at the object level empties the tables, create makes
// them again; the external method without strands warns and changes nothing.
TEST(ClumpModifier, RequestsCreateAndDeleteClumpsOnTheNextEvaluation)
{
    ClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    const std::vector<int> roots = stack.Ints(35);
    ASSERT_FALSE(roots.empty());
    stack.mod->RequestClumpOperation(Cm::DeleteOperation);
    stack.Points(0);
    EXPECT_EQ(stack.Block()->Count(31), 0);
    EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 0);

    stack.Block()->SetValue(Cm::Parameter_ClumpCount, 0, 3);
    stack.mod->RequestClumpOperation(Cm::CreateOperation);
    stack.Points(0);
    EXPECT_EQ(stack.Block()->Count(31), 3);

    stack.Block()->SetValue(Cm::Parameter_ClumpCreateMethod, 0, 3);
    MaxScript::ClearListener();
    stack.mod->RequestClumpOperation(Cm::CreateOperation);
    stack.Points(0);
    EXPECT_EQ(stack.Block()->Count(31), 3) << "nothing changed";
    EXPECT_NE(MaxScript::GetListenerText().find(L"Cannot generate clumps because clump strands were not assigned"), std::wstring::npos);
}

// A loaded scene and a clone keep the clumps of the block; a loaded application asks for none.
TEST(ClumpModifier, ScenesAndClonesKeepTheStoredClumps)
{
    ClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    const std::vector<int> roots = stack.Ints(35);
    const std::vector<int> faces = stack.Ints(32);

    RemapDir remap;
    auto* clone = static_cast<Cm*>(static_cast<Modifier*>(stack.mod->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetParamBlock(0)->Count(31), stack.Block()->Count(31));
    ExpectKnots(KnotsOf(clone), KnotsOf(stack.mod));
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    auto* reloaded = static_cast<Cm*>(GetOrCreateDerivedObject(node)->GetModifier(0));
    ASSERT_EQ(reloaded->ClassID(), Kv::ClumpModifierClassId);
    IParamBlock2* block = reloaded->GetParamBlock(0);
    ASSERT_EQ(block->Count(35), static_cast<int>(roots.size()));
    ModContext* mc = GetOrCreateDerivedObject(node)->GetModContext(0);
    ASSERT_NE(mc, nullptr);
    auto* data = dynamic_cast<Cm::Data*>(mc->localData);
    ASSERT_NE(data, nullptr) << "made when the scene loads";
    EXPECT_FALSE(data->createRequest);
    node->EvalWorldState(0);
    for (int i = 0; i < block->Count(35); ++i) {
        EXPECT_EQ(block->GetInt(35, 0, i), roots[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(reloaded->Operator().GetClumpCount(), static_cast<int>(faces.size()));
}

// The operator lets go of its copy of the stored roots after a pass (the block keeps them); strands
// of a new topology get them back and clump as they do in the same scene loaded.
TEST(ClumpModifier, RootsLetGoAfterAPassComeBackForNewStrands)
{
    ClumpedBall ball;
    auto& session = ball.session;
    INode* node = ball.node;
    Cm* mod = ball.mod;
    ASSERT_NE(mod, nullptr);
    const std::vector<Vector3> first = PointsWithSliderAt(session.core, node, mod, 0, 0);
    // The second pass reads the clumps the first stored back from the block, the next ones not.
    EXPECT_EQ(LargestDistance(PointsWithSliderAt(session.core, node, mod, 0, 0), first), 0.0f);
    EXPECT_EQ(LargestDistance(PointsWithSliderAt(session.core, node, mod, 0, 0), first), 0.0f);
    EXPECT_TRUE(mod->ClumpStateLoaded());
    EXPECT_TRUE(mod->Operator().RootsReleased());
    EXPECT_TRUE(mod->Operator().GetRootPositions().empty());
    ball.guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 140);
    const std::vector<Vector3> more = PointsWithSliderAt(session.core, node, mod, 0, 0);
    ASSERT_NE(more.size(), first.size());
    mod->GetParamBlock(0)->SetValue(Cm::Parameter_Amount, 0, 0.0f);
    EXPECT_GT(LargestDistance(more, PointsWithSliderAt(session.core, node, mod, 0, 0)), 0.1f) << "the clumps move the strands";
    mod->GetParamBlock(0)->SetValue(Cm::Parameter_Amount, 0, 1.0f);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* loaded = session.core->GetINodeByName("Ball");
    ASSERT_NE(loaded, nullptr);
    auto* reloaded = static_cast<Cm*>(GetOrCreateDerivedObject(loaded)->GetModifier(0));
    ASSERT_EQ(reloaded->ClassID(), Kv::ClumpModifierClassId);
    const std::vector<Vector3> again = PointsWithSliderAt(session.core, loaded, reloaded, 0, 0);
    ASSERT_EQ(again.size(), more.size());
    EXPECT_EQ(LargestDistance(again, more), 0.0f);
}

// "ClumpModifier" by id and through the MAXScript evaluator: create and delete reach the next
// evaluation; unknown ids answer that there is no such function and change nothing.
TEST(ClumpModifier, ScriptsCreateAndDeleteClumpsThroughItsFunctions)
{
    ClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    ASSERT_EQ(stack.Block()->Count(31), 8);
    auto* mixin = reinterpret_cast<FPMixinInterface*>(stack.mod->GetInterface(Kv::ClumpModifierInterfaceId));
    ASSERT_NE(mixin, nullptr);
    FPValue result;
    for (const FunctionID id : {FunctionID(3), FunctionID(-1), FunctionID(100)}) {
        EXPECT_EQ(mixin->Invoke(id, 0, result, nullptr), FPS_NO_SUCH_FUNCTION) << id;
    }
    stack.Points(0);
    EXPECT_EQ(stack.Block()->Count(31), 8) << "nothing changed";

    MaxScript::Evaluate(L"$Strands.modifiers[1].DeleteClumps()");
    stack.Points(0);
    EXPECT_EQ(stack.Block()->Count(31), 0);
    stack.Block()->SetValue(Cm::Parameter_ClumpCount, 0, 4);
    MaxScript::Evaluate(L"$Strands.modifiers[1].CreateClumps()");
    stack.Points(0);
    EXPECT_EQ(stack.Block()->Count(31), 4);
    EXPECT_EQ(mixin->Invoke(2, 0, result, nullptr), FPS_OK) << "no clump selected: nothing to reset";
    EXPECT_EQ(stack.Block()->Count(31), 4);
}

}  // namespace clumpmodifier_test

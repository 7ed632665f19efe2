// The detail, multiplier, scatter, rotate, cache and generate guide data modifiers on stacks of the
// loaded plug-in: what each hands its operator, the new objects of the two that change the strand
// count, the scene nodes the scene-reading ones follow (and the validity that follows them), the
// cache's recording and playback, clones, scenes, undo and records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "operators/shaping/detail.h"
#include "operators/shaping/multiplier.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/cachemodifier.h"
#include "plugins/autodesk/max/kavrilon/private/detailmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfrommeshmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/kavrilon/private/multipliermodifier.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/parameters/maxparametercontainer.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace strandmodifiers3_test {

using namespace strandmodifier_testing;
namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
using Dm = Kv::DetailModifier;
using Mm = Kv::MultiplierModifier;
using Cm = Kv::CacheModifier;

std::vector<int32_t> PointCountsOf(const Kv::Hair& hair)
{
    std::vector<int32_t> counts(static_cast<size_t>(hair.GetStrandCount()));
    if (!counts.empty())
        hair.GetStrandPointCounts(0, static_cast<int32_t>(counts.size()), counts.data());
    return counts;
}

template <class M>
struct Stack : ModifierStack<M> {
    explicit Stack(const Class_ID& id) : ModifierStack<M>(id) {}
    // On guides grown from a sphere by the plug-in, which a scene file keeps (strands made in code
    // it does not): the node "Groom".
    Stack(const Class_ID& id, bool) : ModifierStack<M>(id)
    {
        Kv::GuidesFromMeshModifier* guides = nullptr;
        this->node = this->session.SphereWithModifier(guides, 8, "Groom");
        name = "Groom";
        this->mod = static_cast<M*>(AddModifier(this->session.core, this->node, id));
    }
    IParamBlock2* Block() { return this->mod->GetParamBlock(0); }
    // The strands the stack hands up at t; the object stays the node's.
    Kv::Hair* Evaluate(TimeValue t = 0)
    {
        state = this->node->EvalWorldState(t);
        return StrandsOf(state.obj);
    }
    std::vector<int32_t> Counts(TimeValue t = 0)
    {
        Kv::Hair* hair = Evaluate(t);
        return hair ? PointCountsOf(*hair) : std::vector<int32_t>();
    }
    // Replaces the node's base by a hair object of the same strands.
    Kv::HairObject* UseHairObject()
    {
        auto* made = static_cast<Kv::HairObject*>(
            static_cast<Object*>(this->session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::HairObjectClassId)));
        FillLikeTheNode(*made->GetHair(false));
        GetOrCreateDerivedObject(this->node)->ReferenceObject(made);
        return made;
    }
    // The modifier of the scene read back from what was saved, on the node "Strands".
    Modifier* SavedAndLoaded()
    {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(SaveSceneToBytes(*this->session.core, bytes), IO_OK);
        this->session.core->ResetScene();
        std::string error;
        EXPECT_EQ(LoadSceneFromBytes(*this->session.core, bytes, error), IO_OK) << error;
        this->node = this->session.core->GetINodeByName(name.c_str());
        if (!this->node)
            return nullptr;
        this->mod = static_cast<M*>(GetOrCreateDerivedObject(this->node)->GetModifier(0));
        return this->mod;
    }
    ObjectState state;
    std::string name = "Strands";
};

// ---- detail ----

// Without sampling by length every allowed strand gets exactly the viewport count, or while
// rendering the render count when "Use Render Value" is on; strands outside the pattern keep theirs.
TEST(DetailModifier, AllowedStrandsGetTheViewportOrTheRenderCount)
{
    struct Case {
        bool useRenderValue;
        bool rendering;
        bool threshold;
        int expected;
    };
    const Case cases[] = {
        {false, false, false, 7}, {false, true, false, 7}, {true, false, false, 7},
        {true, true, false, 13},  {true, true, true, 13},  {false, false, true, 7},
    };
    for (const bool guides : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (guides ? "guides" : "hair") << ", render value " << c.useRenderValue
                                            << ", rendering " << c.rendering << ", threshold " << c.threshold);
            Stack<Dm> stack(Kv::DetailModifierClassId);
            ASSERT_NE(stack.mod, nullptr);
            Object* base = guides ? BaseOf(stack.node) : stack.UseHairObject();
            IParamBlock2* block = stack.Block();
            block->SetValue(Dm::Parameter_ViewCount, 0, 7);
            block->SetValue(Dm::Parameter_RenderCount, 0, 13);
            block->SetValue(Dm::Parameter_UseRendVal, 0, c.useRenderValue ? 1 : 0);
            block->SetValue(Dm::Parameter_SampleByThreshold, 0, c.threshold ? 1 : 0);
            block->SetValue(Dm::Parameter_StrandGroupPattern, 0, "1:3");
            if (c.rendering) {
                EXPECT_EQ(stack.mod->RenderBegin(0), 1);
            }
            const std::vector<int32_t> counts = stack.Counts(0);
            if (c.rendering) {
                EXPECT_EQ(stack.mod->RenderEnd(0), 1);
            }
            ASSERT_NE(stack.state.obj, nullptr);
            EXPECT_NE(stack.state.obj, base) << "a new object";
            EXPECT_EQ(stack.state.obj->ClassID(), base->ClassID());
            ASSERT_EQ(counts.size(), static_cast<size_t>(kStrands));
            for (int s = 0; s < kStrands; ++s) {
                EXPECT_EQ(counts[static_cast<size_t>(s)], s % 4 + 1 <= 3 ? c.expected : kPoints) << "strand " << s;
            }
        }
    }
}

// The stored counts reach the operator with the modifier's clamps: too few smoothing points become
// 4, too few points by length 2; the maximum goes as stored, and the operator's rule lets the
// minimum win over it.
TEST(DetailModifier, StoredCountsReachTheOperatorWithTheirClamps)
{
    Stack<Dm> stack(Kv::DetailModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.Block();
    block->SetValue(Dm::Parameter_SampleByLength, 0, 1);
    block->SetValue(Dm::Parameter_Distance, 0, 0.5f);
    block->SetValue(Dm::Parameter_MaximumPointCount, 0, 6);
    EXPECT_EQ(stack.Counts(0), std::vector<int32_t>(kStrands, 6)) << "int(4 / 0.5) points, at most 6";
    block->SetValue(Dm::Parameter_Distance, 0, 100.0f);
    block->SetValue(Dm::Parameter_MinimumPointCount, 0, 3);
    EXPECT_EQ(stack.Counts(0), std::vector<int32_t>(kStrands, 3)) << "no points by length: the minimum";
    block->SetValue(Dm::Parameter_MaximumPointCount, 0, 2);
    EXPECT_EQ(stack.Counts(0), std::vector<int32_t>(kStrands, 3)) << "the minimum wins over a smaller maximum";
    // Below its range (as an older scene may hold it) the minimum is raised to 2.
    block->SetValue(Dm::Parameter_MinimumPointCount, 0, 1);
    block->SetValue(Dm::Parameter_MaximumPointCount, 0, 1);
    EXPECT_EQ(stack.Counts(0), std::vector<int32_t>(kStrands, 2));

    // A smoothing point count below 4 reaches the operator as 4, whatever the parallel switches.
    Kv::Hair input;
    strandobjects_testing::FillStraight(input, kStrands, kPoints, [](int s, int p) {
        return Vector3(static_cast<float>(s), std::sin(static_cast<float>(p)), static_cast<float>(p));
    });
    Kv::Hair expected;
    Tavrin::Plugins::Kavrilon::StrandDetailer detailer;
    detailer.SetHairs(&input, &expected);
    detailer.SetPointCount(10);
    detailer.smoothingPointCount = 4;
    ASSERT_TRUE(detailer.Apply());
    block->SetValue(Dm::Parameter_SampleByLength, 0, 0);
    block->SetValue(Dm::Parameter_SmoothingPointCount, 0, 2);
    Kv::Hair* base = StrandsOf(BaseOf(stack.node));
    const std::vector<Vector3> wavy = PointsOf(input);
    base->SetVertices(0, static_cast<int32_t>(wavy.size()), wavy.data(), Space::Object);
    BaseOf(stack.node)->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    for (const bool parallel : {true, false}) {
        generation_testing::StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        block->SetValue(Dm::Parameter_Smoothing, 0, parallel ? 0.4f : 0.4000001f);
        ExpectNear(PointsOf(*stack.Evaluate(0)), PointsOf(expected));
    }
}

// A new modifier stores version 2 at its first evaluation, without an undo record; one loaded with
// version 1 warns exactly once and keeps it; a clone keeps the source's version and does not warn.
TEST(DetailModifier, TheVersionIsStampedOnceAndAnOldOneWarnsOnce)
{
    Stack<Dm> stack(Kv::DetailModifierClassId, true);
    ASSERT_NE(stack.mod, nullptr);
    theHold.ClearStack();
    const std::wstring warning = Tavrin::ToWideString(Dm::kCompatibilityWarning);
    // The plug-in's log reaches the host's listener.
    const auto warnings = [&] {
        const std::wstring text = MaxScript::GetListenerText();
        int count = 0;
        for (size_t at = text.find(warning); at != std::wstring::npos; at = text.find(warning, at + 1))
            ++count;
        return count;
    };
    MaxScript::ClearListener();
    stack.Counts(0);
    stack.Counts(160);
    EXPECT_EQ(stack.Block()->GetInt(Dm::Parameter_Version, 0), 2);
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    EXPECT_EQ(warnings(), 0);
    // An older scene: the version it saved is 1.
    stack.Block()->SetValue(Dm::Parameter_Version, 0, 1);
    stack.Block()->SetValue(Dm::Parameter_ViewCount, 0, 6);
    const size_t strands = stack.Counts(0).size();
    ASSERT_GT(strands, 0u);
    {
        ASSERT_NE(stack.SavedAndLoaded(), nullptr);
        EXPECT_EQ(stack.Counts(0), std::vector<int32_t>(strands, 6));
        stack.Block()->SetValue(Dm::Parameter_ViewCount, 0, 5);
        EXPECT_EQ(stack.Counts(0), std::vector<int32_t>(strands, 5));
        EXPECT_EQ(warnings(), 1);
        EXPECT_EQ(stack.Block()->GetInt(Dm::Parameter_Version, 0), 1) << "a loaded modifier keeps its algorithm";

        stack.Block()->SetValue(Dm::Parameter_Version, 0, 2);
        RemapDir remap;
        auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
        ASSERT_NE(clone, nullptr);
        GetOrCreateDerivedObject(stack.node)->AddModifier(clone);
        stack.Counts(0);
        EXPECT_EQ(warnings(), 1) << "a clone of version 2 does not warn";
        EXPECT_EQ(clone->GetParamBlock(0)->GetInt(Dm::Parameter_Version, 0), 2);
        EXPECT_EQ(clone->GetParamBlock(0)->GetInt(Dm::Parameter_ViewCount, 0), 5);
    }
}

// An animated smoothing narrows the new object's validity to the instant; the count is undone.
TEST(DetailModifier, AnimatedValuesNarrowTheValidityAndChangesUndo)
{
    Stack<Dm> stack(Kv::DetailModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    stack.Evaluate(0);
    EXPECT_TRUE(stack.state.obj->ChannelValidity(0, GEOM_CHAN_NUM).InInterval(4800)) << "nothing animated";
    AnimateOn();
    stack.Block()->SetValue(Dm::Parameter_Smoothing, 0, 0.2f);
    stack.Block()->SetValue(Dm::Parameter_Smoothing, 4800, 0.9f);
    AnimateOff();
    stack.Evaluate(2400);
    EXPECT_FALSE(stack.state.obj->ChannelValidity(2400, GEOM_CHAN_NUM).InInterval(2401));
    EXPECT_FALSE(stack.state.obj->ChannelValidity(2400, TOPO_CHAN_NUM).InInterval(2401));

    theHold.Begin();
    stack.Block()->SetValue(Dm::Parameter_ViewCount, 0, 4);
    theHold.Accept("Count");
    EXPECT_EQ(stack.Counts(0), std::vector<int32_t>(kStrands, 4));
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(stack.Counts(0), std::vector<int32_t>(kStrands, 10));
}

// The record takes the render count from "renderCount" only with "Use Render Value", and carries the
// two values no key holds.
TEST(DetailModifier, ItsRecordFollowsTheBlock)
{
    Stack<Dm> stack(Kv::DetailModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.Block();
    block->SetValue(Dm::Parameter_ViewCount, 0, 8);
    block->SetValue(Dm::Parameter_RenderCount, 0, 20);
    block->SetValue(Dm::Parameter_StrandGroup, 0, 3);
    block->SetValue(Dm::Parameter_SmoothingPointCount, 0, 12);
    block->SetValue(Dm::Parameter_Distance, 0, 2.0f);
    recordmapping_testing::RecordMapping mapping;
    Ops::DetailParams params = mapping.Map<Ops::DetailParams>(*stack.mod, 10.0f);
    EXPECT_EQ(params.renderCount, 8u);
    EXPECT_EQ(params.viewportCount, 8u);
    EXPECT_EQ(params.strandGroupPattern, "3");
    EXPECT_EQ(params.smoothingPointCount, 12);
    EXPECT_EQ(params.version, 1);
    EXPECT_FLOAT_EQ(params.distance, 2.0f) << "not a length";
    EXPECT_FLOAT_EQ(params.smoothing, 0.4f);
    EXPECT_EQ(params.maxPointCount, 999);
    block->SetValue(Dm::Parameter_UseRendVal, 0, 1);
    params = mapping.Map<Ops::DetailParams>(*stack.mod, 10.0f);
    EXPECT_EQ(params.renderCount, 20u);
    EXPECT_EQ(params.viewportCount, 8u);
}

// ---- multiplier ----

// Copies of a selected strand: the viewport shows its share, at least one; a render all of them.
TEST(MultiplierModifier, TheCopyCountFollowsTheViewPercentAndTheRender)
{
    struct Case {
        int copies;
        int percent;
        bool rendering;
        int expected;
    };
    const Case cases[] = {{10, 25, false, 3}, {10, 25, true, 10}, {0, 100, false, 1}, {0, 100, true, 0},
                          {3, 10, false, 1},  {3, 100, false, 3}, {7, 50, false, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.copies << " copies at " << c.percent << " %, rendering " << c.rendering);
        EXPECT_EQ(Mm::CopyCount(c.copies, c.percent, c.rendering), c.expected);
        Stack<Mm> stack(Kv::MultiplierModifierClassId);
        ASSERT_NE(stack.mod, nullptr);
        stack.Block()->SetValue(Mm::Parameter_Copies, 0, c.copies);
        stack.Block()->SetValue(Mm::Parameter_CopiesViewPercent, 0, c.percent);
        if (c.rendering) {
            stack.mod->RenderBegin(0);
        }
        Kv::Hair* hair = stack.Evaluate(0);
        if (c.rendering) {
            stack.mod->RenderEnd(0);
        }
        ASSERT_NE(hair, nullptr);
        EXPECT_NE(stack.state.obj, BaseOf(stack.node)) << "a new object";
        EXPECT_EQ(stack.state.obj->ClassID(), Kv::GuidesObjectClassId);
        Tavrin::Plugins::Kavrilon::MultiplierParameters direct;
        direct.copies = c.expected;
        Kv::Hair input;
        FillLikeTheNode(input);
        Kv::Hair output;
        Tavrin::Plugins::Kavrilon::MultiplyStrands(direct, input, output);
        EXPECT_EQ(hair->GetStrandCount(), output.GetStrandCount());
    }
}

enum class InputHold { None, Object, Points };

// A private copy of the node's base, as the stack hands one up, held as asked, and the modifier's
// object made from it; both go with it.
struct HeldInput {
    HeldInput(Stack<Mm>& stack, InputHold hold) : input(BaseOf(stack.node)->MakeShallowCopy(OBJ_CHANNELS)), os(input)
    {
        if (input == nullptr)
            return;
        input->NewAndCopyChannels(OBJ_CHANNELS);
        if (hold == InputHold::Object)
            input->LockObject();
        if (hold == InputHold::Points)
            input->LockChannels(GEOM_CHANNEL);
    }
    ~HeldInput()
    {
        if (os.obj != nullptr && os.obj != input)
            os.obj->DeleteThis();
        if (input != nullptr) {
            input->UnlockChannels(GEOM_CHANNEL);
            input->UnlockObject();
            input->DeleteThis();
        }
    }
    // The strands of the modifier's new object, null when it made none.
    Kv::Hair* Modify(Stack<Mm>& stack)
    {
        ModContext context;
        stack.mod->ModifyObject(0, context, &os, stack.node);
        return os.obj != input ? StrandsOf(os.obj) : nullptr;
    }
    Object* input;
    ObjectState os;
};

// The object below goes once this one replaces it, so the modifier lets go of its tables and points
// on the way, but only of an object that is its own: a locked one, as a stack holds the input of a
// modifier whose panel is open, is left whole. The copies are the same either way.
TEST(MultiplierModifier, LetsGoOfItsOwnInputAndLeavesALockedOneWhole)
{
    for (const bool hairObject : {false, true})
    for (const InputHold hold : {InputHold::None, InputHold::Object, InputHold::Points}) {
        SCOPED_TRACE(testing::Message() << (hairObject ? "hair object" : "guides object") << ", held: " << static_cast<int>(hold));
        Stack<Mm> stack(Kv::MultiplierModifierClassId);
        ASSERT_NE(stack.mod, nullptr);
        if (hairObject)
            stack.UseHairObject();
        stack.Block()->SetValue(Mm::Parameter_Copies, 0, 3);
        Kv::Hair* evaluated = stack.Evaluate(0);
        ASSERT_NE(evaluated, nullptr);
        const std::string expected = ImageOf(*evaluated);
        HeldInput held(stack, hold);
        ASSERT_NE(held.input, nullptr);
        Kv::Hair* strands = StrandsOf(held.input);
        ASSERT_NE(strands, nullptr);
        const std::string whole = ImageOf(*strands);
        const int32_t points = strands->GetVertexCount();
        Kv::Hair* made = held.Modify(stack);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(ImageOf(*made), expected);
        std::vector<int32_t> groups(kStrands, -1);
        EXPECT_TRUE(strands->GetStrandGroups(0, kStrands, groups.data()));
        if (hold == InputHold::Object) {
            EXPECT_EQ(ImageOf(*strands), whole);
        } else {
            EXPECT_EQ(strands->GetVertexCount(), hold == InputHold::Points ? points : 0) << "the points go unless held";
            EXPECT_EQ(groups, std::vector<int32_t>(kStrands, 0)) << "the per-strand tables go";
        }
    }
}

// On a dense input of its own the modifier writes the copies in bands and lets the input's points
// go as they are read; a locked input, or one whose points are held, keeps every point. The copies
// are the same every way.
TEST(MultiplierModifier, LetsItsOwnDenseInputsPointsGoAsTheyAreReadButNotHeldOnes)
{
    constexpr int kDense = 3 * 4096 + 7;
    const auto bent = [](int s, int p) {
        return Vector3(static_cast<float>(s % 97) + 0.02f * static_cast<float>(p * p), 0.01f * static_cast<float>(s),
                       static_cast<float>(p));
    };
    std::string expected;
    for (const InputHold hold : {InputHold::None, InputHold::Object, InputHold::Points}) {
        SCOPED_TRACE(testing::Message() << "held: " << static_cast<int>(hold));
        Stack<Mm> stack(Kv::MultiplierModifierClassId);
        ASSERT_NE(stack.mod, nullptr);
        strandobjects_testing::FillStraight(*stack.UseHairObject()->GetHair(false), kDense, 5, bent);
        stack.Block()->SetValue(Mm::Parameter_Copies, 0, 3);
        stack.Block()->SetValue(Mm::Parameter_Twist, 0, 1.0f);
        HeldInput held(stack, hold);
        ASSERT_NE(held.input, nullptr);
        Kv::Hair* strands = StrandsOf(held.input);
        ASSERT_NE(strands, nullptr);
        const std::vector<Vector3> points(strands->GetVertexArray()->begin(), strands->GetVertexArray()->end());
        Kv::Hair* made = held.Modify(stack);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetStrandCount(), 3 * kDense);
        const std::string image = ImageOf(*made);
        if (expected.empty())
            expected = image;
        EXPECT_TRUE(image == expected) << "the copies differ";
        if (hold == InputHold::None) {
            EXPECT_EQ(strands->GetVertexCount(), 0) << "the points went";
        } else {
            ASSERT_NE(strands->GetVertexArray(), nullptr);
            EXPECT_TRUE(*strands->GetVertexArray() == points) << "held points stay whole";
        }
    }
}

// The stack's copies are the operator's run with the same values, curves and switches, the two
// "Preserve" settings included; maps are sampled on the strands' first texture channel.
TEST(MultiplierModifier, TheStackEqualsTheOperatorWithItsPreserveSettings)
{
    for (const auto& [preserve, parallel] : {std::pair{false, true}, std::pair{true, true}, std::pair{true, false}}) {
        SCOPED_TRACE(testing::Message() << (preserve ? "preserving" : "not preserving") << ", parallel " << parallel);
        Stack<Mm> stack(Kv::MultiplierModifierClassId);
        ASSERT_NE(stack.mod, nullptr);
        generation_testing::StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        IParamBlock2* block = stack.Block();
        block->SetValue(Mm::Parameter_Copies, 0, 4);
        block->SetValue(Mm::Parameter_Seed, 0, 9);
        block->SetValue(Mm::Parameter_SpreadTip, 0, 2.0f);
        block->SetValue(Mm::Parameter_ShiftTip, 0, 1.5f);
        block->SetValue(Mm::Parameter_Twist, 0, 2.0f);
        block->SetValue(Mm::Parameter_Probability, 0, 0.5f);
        block->SetValue(Mm::Parameter_PreserveOriginalStrand, 0, preserve ? 1 : 0);
        block->SetValue(Mm::Parameter_PreserveStrandLengths, 0, preserve ? 1 : 0);
        auto* user = dynamic_cast<Kv::CurveDiagramUser*>(stack.mod);
        ASSERT_NE(user, nullptr);
        const std::vector<Knot> rising = {{-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}};
        user->GetCurveDiagram(0)->SetKnots(rising, true);

        Tavrin::Plugins::Kavrilon::MultiplierParameters direct;
        direct.copies = 4;
        direct.randomSeed = 9;
        direct.spreadTip = 2.0f;
        direct.shiftTip = 1.5f;
        direct.twist = 2.0f;
        direct.probability = 0.5f;
        direct.preserveOriginalStrand = preserve;
        direct.preserveStrandLengths = preserve;
        direct.spreadCurve = user->GetCurveDiagram(0);
        direct.fluffCurve = user->GetCurveDiagram(1);
        direct.shiftCurve = user->GetCurveDiagram(2);
        direct.twistCurve = user->GetCurveDiagram(3);
        Kv::Hair input;
        FillLikeTheNode(input);
        Kv::Hair output;
        Tavrin::Plugins::Kavrilon::MultiplyStrands(direct, input, output);
        Kv::Hair* hair = stack.Evaluate(0);
        ASSERT_NE(hair, nullptr);
        EXPECT_EQ(hair->GetStrandCount(), output.GetStrandCount());
        ExpectNear(PointsOf(*hair), PointsOf(output));
        EXPECT_TRUE(stack.state.obj->ChannelValidity(0, TOPO_CHAN_NUM).InInterval(0));
    }
}

// New and cloned multipliers show four curves of 1 from root to tip; a clone and a scene keep edited
// knots.
TEST(MultiplierModifier, ClonesAndScenesKeepTheFourCurves)
{
    Stack<Mm> stack(Kv::MultiplierModifierClassId, true);
    ASSERT_NE(stack.mod, nullptr);
    auto* user = dynamic_cast<Kv::CurveDiagramUser*>(stack.mod);
    ASSERT_EQ(user->GetCurveDiagramCount(), 4);
    for (int i = 0; i < 4; ++i) {
        ExpectKnots(user->GetCurveDiagram(i)->GetKnots(), Mm::DefaultCurveKnots());
    }
    const std::vector<Knot> edited = {{-0.5f, 0.3f, 0, 3}, {0.0f, 0.3f, 0, 3}, {1.0f, 0.7f, 0, 3}, {1.5f, 0.7f, 0, 3}};
    user->GetCurveDiagram(2)->SetKnots(edited, true);
    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    ExpectKnots(dynamic_cast<Kv::CurveDiagramUser*>(clone)->GetCurveDiagram(2)->GetKnots(), edited);
    ExpectKnots(dynamic_cast<Kv::CurveDiagramUser*>(clone)->GetCurveDiagram(0)->GetKnots(), Mm::DefaultCurveKnots());
    clone->DeleteThis();
    const std::vector<Vector3> before = PointsOf(*stack.Evaluate(0));
    Modifier* loaded = stack.SavedAndLoaded();
    ASSERT_NE(loaded, nullptr);
    ExpectKnots(dynamic_cast<Kv::CurveDiagramUser*>(loaded)->GetCurveDiagram(2)->GetKnots(), edited);
    ExpectNear(PointsOf(*stack.Evaluate(0)), before);
}

// A drag on each inline curve control edits that curve and its block table as one undo step, and
// the stack follows the edited curve.
TEST(MultiplierModifier, ItsCurvesAreEditedByMessagesInTheRollout)
{
    Stack<Mm> stack(Kv::MultiplierModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.Block();
    block->SetValue(Mm::Parameter_FluffTip, 0, 0.0f);
    block->SetValue(Mm::Parameter_ShiftTip, 0, 2.0f);
    auto* user = dynamic_cast<Kv::CurveDiagramUser*>(stack.mod);
    struct Curve {
        int control;
        ParamID knots;
        int diagram;
    };
    const Curve curves[] = {{Mm::IDC_SPREAD_CURVE, Mm::Parameter_SpreadDiagram, 0},
                            {Mm::IDC_FLUFF_CURVE, Mm::Parameter_FluffDiagram, 1},
                            {Mm::IDC_SHIFT_CURVE, Mm::Parameter_ShiftDiagram, 2}};
    for (const Curve& curve : curves) {
        SCOPED_TRACE("control " + std::to_string(curve.control));
        const std::vector<Vector3> before = PointsOf(*stack.Evaluate(0));
        std::vector<float> table;
        Tavrin::Plugins::Autodesk::Max::GetFloatTab(block, curve.knots, table);
        theHold.ClearStack();
        stack.session.core->SetCurEditObject(stack.mod);
        {
            rollout_testing::PanelRollout rollout(block, 0, Mm::IDD_MULTIPLIER);
            ASSERT_NE(rollout.dialog, nullptr);
            user->AttachDiagramWindows();
            HWND control = GetDlgItem(rollout.dialog, curve.control);
            ASSERT_NE(control, nullptr);
            const auto at = [](int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); };
            SendMessageW(control, WM_LBUTTONDOWN, 0, at(40, 20));
            for (int i = 1; i <= 4; ++i)
                SendMessageW(control, WM_MOUSEMOVE, 0, at(40 + 5 * i, 20 + 6 * i));
            SendMessageW(control, WM_LBUTTONUP, 0, at(60, 44));
            user->DetachDiagramWindows();
        }
        stack.session.core->SetCurEditObject(nullptr);
        std::vector<float> edited;
        Tavrin::Plugins::Autodesk::Max::GetFloatTab(block, curve.knots, edited);
        EXPECT_NE(edited, table);
        ASSERT_EQ(theHold.NumUndoSteps(), 1);
        if (curve.diagram != 1) {  // the fluff runs to a tip of 0 here
            EXPECT_NE(PointsOf(*stack.Evaluate(0)), before) << "the stack follows the curve";
        }
        ASSERT_TRUE(theHold.Undo());
        std::vector<float> undone;
        Tavrin::Plugins::Autodesk::Max::GetFloatTab(block, curve.knots, undone);
        EXPECT_EQ(undone, table);
    }
}

// ---- cache ----

// Records what flows in (a uniform hair as one count, a per-strand topology as one count per
// strand) and plays it back into a new hair object once the input is empty, also while rendering,
// when it records nothing.
TEST(CacheModifier, ItRecordsStrandsAndPlaysThemBackOnEmptyInputAtRenderToo)
{
    for (const bool uniform : {true, false}) {
        SCOPED_TRACE(uniform ? "uniform" : "per-strand topology");
        Stack<Cm> stack(Kv::CacheModifierClassId);
        ASSERT_NE(stack.mod, nullptr);
        Kv::Hair* base = StrandsOf(BaseOf(stack.node));
        if (uniform) {
            base->SetUsesStrandTopology(false);
            base->SetGlobalStrandPointCount(kPoints);
        }
        theHold.ClearStack();
        const std::vector<Vector3> recorded = PointsOf(*stack.Evaluate(0));
        EXPECT_EQ(theHold.NumUndoSteps(), 0) << "the recording is no user's edit";
        IParamBlock2* block = stack.Block();
        EXPECT_EQ(block->GetInt(Cm::Parameter_StrandCount, 0), kStrands);
        EXPECT_EQ(block->Count(Cm::Parameter_PointsPerStrandCount), uniform ? 1 : kStrands);
        EXPECT_EQ(block->GetInt(Cm::Parameter_PointsPerStrandCount, 0, 0), kPoints);
        EXPECT_EQ(block->Count(Cm::Parameter_Vertices), 3 * kStrands * kPoints);

        // The stack below produces nothing any more.
        base->SetStrandCount(0);
        base->SetVertexCount(0);
        BaseOf(stack.node)->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        for (const bool rendering : {false, true}) {
            SCOPED_TRACE(rendering ? "rendering" : "viewport");
            if (rendering) {
                stack.mod->RenderBegin(0);
            }
            Kv::Hair* shown = stack.Evaluate(4800);
            if (rendering) {
                stack.mod->RenderEnd(0);
            }
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(stack.state.obj->ClassID(), Kv::HairObjectClassId);
            ExpectNear(PointsOf(*shown), recorded);
        }
    }
}

// A render of strands passes them on unrecorded; a clone and a loaded scene play the recording back.
TEST(CacheModifier, ClonesAndScenesPlayTheRecordingBack)
{
    Stack<Cm> stack(Kv::CacheModifierClassId);
    ASSERT_NE(stack.mod, nullptr);
    const std::vector<Vector3> recorded = PointsOf(*stack.Evaluate(0));
    Kv::Hair* base = StrandsOf(BaseOf(stack.node));
    std::vector<Vector3> moved = recorded;
    for (Vector3& p : moved)
        p.x() += 1.0f;
    base->SetVertices(0, static_cast<int32_t>(moved.size()), moved.data(), Space::Object);
    BaseOf(stack.node)->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    stack.mod->RenderBegin(0);
    ExpectNear(PointsOf(*stack.Evaluate(0)), moved);
    stack.mod->RenderEnd(0);
    std::vector<float> vertices;
    for (int i = 0; i < stack.Block()->Count(Cm::Parameter_Vertices); ++i)
        vertices.push_back(stack.Block()->GetFloat(Cm::Parameter_Vertices, 0, i));
    EXPECT_FLOAT_EQ(vertices[0], recorded[0].x()) << "a render records nothing";

    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    Object* empty = static_cast<Object*>(stack.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::HairObjectClassId));
    ObjectState os(empty);
    ModContext mc;
    clone->ModifyObject(0, mc, &os, nullptr);
    ASSERT_NE(StrandsOf(os.obj), nullptr);
    ExpectNear(PointsOf(*StrandsOf(os.obj)), recorded);
    if (os.obj != empty)
        os.obj->DeleteThis();
    empty->DeleteThis();
    clone->DeleteThis();

    base->SetStrandCount(0);
    base->SetVertexCount(0);
    ASSERT_NE(stack.SavedAndLoaded(), nullptr);
    ExpectNear(PointsOf(*stack.Evaluate(0)), recorded);
}

// Stored tables that disagree (counts the points do not fill, or past them) play nothing back:
// the empty hair passes on, with a warning, and nothing is read past the points.
TEST(CacheModifier, StoredTablesThatDisagreePlayNothingBack)
{
    struct Case {
        const char* what;
        int strands;
        std::vector<int32_t> counts;
        size_t floats;
    };
    const Case cases[] = {
        {"too few points", 2, {5}, 27},
        {"per-strand counts past the points", 2, {3, 400000}, 9},
        {"more strands than counts", 3, {2, 2}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stack<Cm> stack(Kv::CacheModifierClassId);
        ASSERT_NE(stack.mod, nullptr);
        IParamBlock2* block = stack.Block();
        block->SetValue(Cm::Parameter_StrandCount, 0, c.strands);
        Tavrin::Plugins::Autodesk::Max::SetIntTab(block, Cm::Parameter_PointsPerStrandCount, c.counts);
        const std::vector<float> floats(c.floats, 1.0f);
        Tavrin::Plugins::Autodesk::Max::SetFloatTab(block, Cm::Parameter_Vertices, floats);
        // A clone reads the stored tables at its first evaluation.
        RemapDir remap;
        auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
        ASSERT_NE(clone, nullptr);
        Object* empty = static_cast<Object*>(stack.session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::HairObjectClassId));
        ObjectState os(empty);
        ModContext mc;
        MaxScript::ClearListener();
        EXPECT_NO_THROW(clone->ModifyObject(0, mc, &os, nullptr));
        ASSERT_NE(StrandsOf(os.obj), nullptr);
        EXPECT_EQ(StrandsOf(os.obj)->GetStrandCount(), 0);
        EXPECT_NE(MaxScript::GetListenerText(), L"") << "the user hears of it";
        if (os.obj != empty)
            os.obj->DeleteThis();
        empty->DeleteThis();
        clone->DeleteThis();
    }
}

// Guides grown on faces of a material id no face has: no guides, and no read through the missing
// topology table of a hair of no strands.
TEST(CacheModifier, ItsInputMayBeEmptiedByAFaceFilterThatMatchesNothing)
{
    generation_testing::GenerationSession session;
    ASSERT_TRUE(session.loaded);
    Kv::GuidesFromMeshModifier* guides = nullptr;
    INode* node = session.SphereWithModifier(guides, 8, "Filtered");
    ASSERT_NE(guides, nullptr);
    guides->GetParamBlock(0)->SetValue(Kv::GuidesFromMeshModifier::Parameter_UseMatId, 0, 1);
    guides->GetParamBlock(0)->SetValue(Kv::GuidesFromMeshModifier::Parameter_MatId, 0, 5);
    AddModifier(session.core, node, Kv::CacheModifierClassId);
    ObjectState os;
    ASSERT_NO_FATAL_FAILURE(os = node->EvalWorldState(0));
    Kv::Hair* hair = StrandsOf(os.obj);
    ASSERT_NE(hair, nullptr);
    EXPECT_EQ(hair->GetStrandCount(), 0);
    int32_t none = -1;
    EXPECT_TRUE(hair->GetStrandFirstVertexIndices(0, 0, &none));
    EXPECT_TRUE(hair->GetStrandPointCounts(0, 0, &none));
}

}  // namespace strandmodifiers3_test

// The clump modifier's selected clumps on a stack of the loaded plug-in: their own amount, twist,
// curves and pattern lists (undone, redone, kept by scenes and clones), the two sub-object levels
// drawn, picked and selected in a viewport, the Delete key and "Clump Management".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "operators/shaping/clumper.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pblock/validator.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitrecords.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/clumpmodifier.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace clumpselection_test {

using namespace strandmodifier_testing;
using Cm = Kv::ClumpModifier;
using Cl = Tavrin::Plugins::Kavrilon::Clumper;

// Two clumps over the eight upright strands, so that strands move towards their stems.
struct TwoClumpStack : ModifierStack<Cm> {
    TwoClumpStack() : ModifierStack(Kv::ClumpModifierClassId)
    {
        if (mod)
            Block()->SetValue(Cm::Parameter_ClumpCount, 0, 2);
        // Strands standing on no surface: clumps and roots keep object-space points.
        if (Kv::Hair* hair = StrandsOf(static_cast<Object*>(GetOrCreateDerivedObject(node)->GetObjRef()))) {
            hair->SetUsesSurfaceDependency(false);
        }
    }
    IParamBlock2* Block() { return mod->GetParamBlock(0); }
    ModContext* Context() { return GetOrCreateDerivedObject(node)->GetModContext(0); }
    Cm::Data* Data() { return dynamic_cast<Cm::Data*>(Context()->localData); }
    std::vector<int> Ints(ParamID id)
    {
        std::vector<int> values;
        for (int i = 0; i < Block()->Count(id); ++i)
            values.push_back(Block()->GetInt(id, 0, i));
        return values;
    }
    std::vector<float> Floats(ParamID id)
    {
        std::vector<float> values;
        for (int i = 0; i < Block()->Count(id); ++i)
            values.push_back(Block()->GetFloat(id, 0, i));
        return values;
    }
    // The representing strand of each clump, as the last evaluation found them.
    std::vector<int32_t> Stems() { return Data()->targetHairContext.clumpStemStrandIndices_; }
};

// A front view: world x to the right and z up, ten pixels a unit, the origin at the centre.
void LookAtTheFront(Interface* core)
{
    ViewCamera camera;
    camera.perspective = false;
    camera.orthoWidth = 64.0f;
    camera.viewTM = Matrix3(Point3(1, 0, 0), Point3(0, 0, -1), Point3(0, 1, 0), Point3(0, 0, -100));
    core->GetActiveViewExp().SetSize(640, 480);
    core->GetActiveViewExp().SetCamera(camera);
}

// The root of upright strand s on screen, which clumping does not move.
IPoint2 PixelOfStrand(int s) { return IPoint2(320 + 10 * s, 240); }

// The modifier open in the modify panel at a sub-object level, evaluated there.
struct Panel {
    Panel(TwoClumpStack& stack, int level) : stack(stack), core(stack.session.core)
    {
        LookAtTheFront(core);
        core->SetCurEditObject(stack.mod);
        Level(level);
    }
    ~Panel()
    {
        while (core->GetCommandStackSize() > 0)
            core->PopCommandMode();
        core->SetSubObjectLevel(0);
        core->SetCurEditObject(nullptr);
    }
    void Level(int level)
    {
        core->SetSubObjectLevel(level);
        stack.Points(0);
    }
    // Selects exactly these sub-objects, as picks of one context.
    void Select(const std::vector<int>& ids)
    {
        stack.mod->ClearSelection(stack.mod->SubObjectLevel());
        ViewExp& view = core->GetActiveViewExp();
        view.ClearSubObjHitList();
        for (int id : ids)
            view.LogHit(stack.node, stack.Context(), 0, static_cast<ULONG>(id));
        stack.mod->SelectSubComponent(view.GetSubObjHitList().First(), TRUE, TRUE);
        view.ClearSubObjHitList();
    }
    TwoClumpStack& stack;
    Interface* core;
};

// The strands of the node, clumped by an operator of their own with clump 0's amount given.
std::vector<Vector3> ClumpDirectly(Cm* mod, float clumpZeroAmount)
{
    Kv::Hair hair;
    FillLikeTheNode(hair);
    Cl clumper;
    clumper.amountCurve_ = &mod->MemberCurve(0);
    clumper.twistCurve_ = &mod->MemberCurve(1);
    clumper.clumpSizeCurve_ = &mod->MemberCurve(2);
    clumper.GenerateClumpsRandomly(hair, 2, 1, nullptr, {});
    if (clumpZeroAmount >= 0.0f)
        clumper.GetPerClumpParameters(0, true)->amount = clumpZeroAmount;
    Tavrin::Plugins::Kavrilon::TargetHairContext context;
    EXPECT_TRUE(clumper.Apply(hair, nullptr, context));
    return PointsOf(hair);
}

float SpinnerValue(IParamBlock2* block, ParamID id, TimeValue t = 0) { return block->GetFloat(id, t); }

// "Amount" and "Twist" with clumps selected give those clumps entries of their own, the global
// values unchanged; undo and redo take back and reapply map and tables under one label.
TEST(ClumpSelection, SelectedClumpsTakeTheirOwnAmountAndTwistUndoably)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    ASSERT_EQ(stack.mod->Operator().GetClumpCount(), 2);
    Panel panel(stack, 1);
    EXPECT_FLOAT_EQ(SpinnerValue(stack.Block(), Cm::Parameter_SelectedAmount), 1.0f) << "no selection: the global amount";

    panel.Select({0, 1});
    ASSERT_EQ(stack.mod->ClumpSelection().size(), 2u);
    theHold.ClearStack();
    stack.Block()->SetValue(Cm::Parameter_SelectedAmount, 0, 0.3f);
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), "Changed clump settings");
    for (int clump : {0, 1}) {
        const Cl::PerClumpParameters* entry = stack.mod->Operator().FindPerClumpParameters(clump);
        ASSERT_NE(entry, nullptr) << clump;
        EXPECT_FLOAT_EQ(entry->amount, 0.3f);
        EXPECT_FLOAT_EQ(entry->twist, 0.0f) << "the global twist";
    }
    EXPECT_FLOAT_EQ(stack.Block()->GetFloat(Cm::Parameter_Amount, 0), 1.0f) << "the global amount is left alone";
    EXPECT_EQ(stack.Ints(36), (std::vector<int>{0, 1}));
    EXPECT_EQ(stack.Floats(37), (std::vector<float>{0.3f, 0.3f}));
    EXPECT_FLOAT_EQ(SpinnerValue(stack.Block(), Cm::Parameter_SelectedAmount), 0.3f);

    stack.Block()->SetValue(Cm::Parameter_SelectedTwist, 0, 2.0f);
    EXPECT_EQ(stack.Floats(38), (std::vector<float>{2.0f, 2.0f}));
    EXPECT_FLOAT_EQ(stack.Block()->GetFloat(Cm::Parameter_Twist, 0), 0.0f);
    theHold.Undo();
    EXPECT_EQ(stack.Floats(38), (std::vector<float>{0.0f, 0.0f}));

    // Clump 0 alone keeps 0.3 and clump 1 its global amount: the strands equal the operator's own.
    stack.Block()->SetValue(Cm::Parameter_SelectedAmount, 0, 1.0f);
    panel.Select({0});
    stack.Block()->SetValue(Cm::Parameter_SelectedAmount, 0, 0.3f);
    ExpectNear(stack.Points(0), ClumpDirectly(stack.mod, 0.3f));

    theHold.Undo();
    theHold.Undo();
    theHold.Undo();
    EXPECT_EQ(stack.mod->Operator().FindPerClumpParameters(0), nullptr) << "the first change undone";
    EXPECT_EQ(stack.Block()->Count(36), 0);
    ExpectNear(stack.Points(0), ClumpDirectly(stack.mod, -1.0f));
    theHold.Redo();
    ASSERT_NE(stack.mod->Operator().FindPerClumpParameters(1), nullptr);
    EXPECT_FLOAT_EQ(stack.mod->Operator().FindPerClumpParameters(1)->amount, 0.3f);
    EXPECT_EQ(stack.Floats(37), (std::vector<float>{0.3f, 0.3f}));

    // A selected clump without an entry shows 0.
    theHold.Undo();
    panel.Select({1});
    EXPECT_FLOAT_EQ(SpinnerValue(stack.Block(), Cm::Parameter_SelectedAmount), 0.0f);
}

// Without a selection the spinners show the global values at the time they are read, the time
// Set writes them at.
TEST(ClumpSelection, TheSpinnersReadTheGlobalValuesAtTheirTime)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    AnimateOn();
    stack.Block()->SetValue(Cm::Parameter_SelectedAmount, 0, 1.0f);
    stack.Block()->SetValue(Cm::Parameter_SelectedTwist, 0, 0.0f);
    stack.Block()->SetValue(Cm::Parameter_SelectedAmount, 4800, 0.25f);
    stack.Block()->SetValue(Cm::Parameter_SelectedTwist, 4800, 3.0f);
    AnimateOff();
    ASSERT_FLOAT_EQ(stack.Block()->GetFloat(Cm::Parameter_Amount, 4800), 0.25f);
    ASSERT_NE(stack.Block()->GetFloat(Cm::Parameter_Amount, 0), 0.25f);
    for (const TimeValue t : {TimeValue(0), TimeValue(2400), TimeValue(4800)}) {
        EXPECT_FLOAT_EQ(SpinnerValue(stack.Block(), Cm::Parameter_SelectedAmount, t), stack.Block()->GetFloat(Cm::Parameter_Amount, t)) << t;
        EXPECT_FLOAT_EQ(SpinnerValue(stack.Block(), Cm::Parameter_SelectedTwist, t), stack.Block()->GetFloat(Cm::Parameter_Twist, t)) << t;
    }
}

// A reset of the selected clumps writes the tables in its own hold: a reload from the tables, a
// scene and a clone keep it; its undo and redo bring the entries and the tables back and forth.
TEST(ClumpSelection, AResetLastsThroughReloadsScenesAndClones)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    {
        Panel panel(stack, 1);
        panel.Select({0, 1});
        stack.Block()->SetValue(Cm::Parameter_SelectedAmount, 0, 0.3f);
        ASSERT_EQ(stack.Block()->Count(36), 2);
        theHold.ClearStack();
        auto* mixin = reinterpret_cast<FPMixinInterface*>(stack.mod->GetInterface(Kv::ClumpModifierInterfaceId));
        FPValue result;
        ASSERT_EQ(mixin->Invoke(2, 0, result, nullptr), FPS_OK);
        EXPECT_TRUE(stack.mod->Operator().GetAllPerClumpParameters().empty());
        EXPECT_EQ(stack.Block()->Count(36), 0);
        ASSERT_EQ(theHold.NumUndoSteps(), 1);
        EXPECT_EQ(theHold.UndoName(), "Reset clump settings");

        stack.mod->LoadClumpState();
        EXPECT_TRUE(stack.mod->Operator().GetAllPerClumpParameters().empty()) << "the tables hold the reset";

        theHold.Undo();
        EXPECT_EQ(stack.Block()->Count(36), 2);
        stack.Points(0);
        EXPECT_EQ(stack.mod->Operator().GetAllPerClumpParameters().size(), 2u);
        theHold.Redo();
        EXPECT_EQ(stack.Block()->Count(36), 0);
        stack.Points(0);
        EXPECT_TRUE(stack.mod->Operator().GetAllPerClumpParameters().empty());
        ExpectNear(stack.Points(0), ClumpDirectly(stack.mod, -1.0f));
    }

    RemapDir remap;
    auto* clone = static_cast<Cm*>(static_cast<Modifier*>(stack.mod->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    clone->LoadClumpState();
    EXPECT_TRUE(clone->Operator().GetAllPerClumpParameters().empty());
    EXPECT_EQ(clone->Operator().GetClumpCount(), 2);
    clone->DeleteThis();

    const std::vector<Knot> twist = stack.mod->MemberCurve(1).GetKnots();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    auto* reloaded = static_cast<Cm*>(GetOrCreateDerivedObject(node)->GetModifier(0));
    node->EvalWorldState(0);
    EXPECT_EQ(reloaded->Operator().GetClumpCount(), 2);
    EXPECT_TRUE(reloaded->Operator().GetAllPerClumpParameters().empty());
    // The global curves come back from their tables, and the diagrams show them.
    ExpectKnots(reloaded->MemberCurve(1).GetKnots(), twist);
    ExpectKnots(dynamic_cast<Kv::CurveDiagramUser*>(reloaded)->GetCurveDiagram(1)->GetKnots(), twist);
}

// A diagram edit without a clump selection changes the global curve and its table; with clumps
// selected at "Clumps" it gives them their own curve, stored at the end of the edit, table 3 alone.
TEST(ClumpSelection, CurveEditsGoToTheSelectedClumpsOrTheGlobalCurve)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    Panel panel(stack, 1);
    auto* user = dynamic_cast<Kv::CurveDiagramUser*>(stack.mod);
    const std::vector<Knot> flat = {{-0.5f, 0.5f, 0, 3}, {0.0f, 0.5f, 1, 3}, {1.0f, 0.5f, 2, 3}, {1.5f, 0.5f, 3, 3}};
    const std::vector<Knot> steep = {{-0.5f, 0.0f, 0, 1}, {0.0f, 0.0f, 1, 1}, {0.5f, 1.0f, 2, 1}, {1.0f, 1.0f, 3, 1}, {1.5f, 1.0f, 4, 1}};
    const auto edit = [&](int diagram, const std::vector<Knot>& knots) {
        user->BeginCurveEdit(diagram);
        EXPECT_TRUE(stack.mod->CurveEditing());
        user->GetCurveDiagram(diagram)->SetKnots(knots, true);
        user->OnCurveEdited();
        user->EndCurveEdit(true);
        EXPECT_FALSE(stack.mod->CurveEditing());
    };

    theHold.ClearStack();
    edit(0, flat);
    ExpectKnots(stack.mod->MemberCurve(0).GetKnots(), flat);
    ASSERT_EQ(stack.Block()->Count(Cm::Parameter_AmountCurveData), 8);
    EXPECT_FLOAT_EQ(stack.Block()->GetFloat(Cm::Parameter_AmountCurveData, 0, 3), 0.5f);
    EXPECT_TRUE(stack.mod->Operator().GetAllPerClumpParameters().empty());
    theHold.Undo();
    EXPECT_EQ(stack.Block()->Count(Cm::Parameter_AmountCurveData), 10);
    EXPECT_FLOAT_EQ(stack.mod->MemberCurve(0).GetKnots()[2].value, 0.4f) << "the member curve follows its table back";

    panel.Select({1});
    const std::vector<float> table3 = stack.Floats(Cm::Parameter_AmountCurveData);
    edit(0, steep);
    EXPECT_EQ(stack.Floats(Cm::Parameter_AmountCurveData), table3);
    const Cl::PerClumpParameters* entry = stack.mod->Operator().FindPerClumpParameters(1);
    ASSERT_NE(entry, nullptr);
    ExpectKnots(entry->amountCurveKnots, steep);
    EXPECT_TRUE(entry->twistCurveKnots.empty());
    EXPECT_EQ(stack.Ints(36), (std::vector<int>{1}));
    EXPECT_EQ(stack.Ints(40), (std::vector<int>{5})) << "stored at the end of the edit";
    EXPECT_EQ(stack.Block()->Count(41), 5);

    // The diagram shows the selected clump's own curve, else the global one.
    panel.Select({});
    ExpectKnots(user->GetCurveDiagram(0)->GetKnots(), stack.mod->MemberCurve(0).GetKnots());
    panel.Select({0, 1});
    ExpectKnots(user->GetCurveDiagram(0)->GetKnots(), steep);
    // No clump has a size curve of its own.
    ExpectKnots(user->GetCurveDiagram(2)->GetKnots(), stack.mod->MemberCurve(2).GetKnots());

    theHold.Undo();
    stack.Points(0);
    EXPECT_EQ(stack.mod->Operator().FindPerClumpParameters(1), nullptr);
    ExpectKnots(user->GetCurveDiagram(0)->GetKnots(), stack.mod->MemberCurve(0).GetKnots());
}

// "Used Patterns" edits the selected clumps' lists, or the global one without a selection; a
// removal outside a list, a bad id and a deletion of more than one element are reported and
// change nothing.
TEST(ClumpSelection, PatternListsAndAccessorFaults)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    INode* pattern = StrandsNode(stack.session.core);
    INode* second = StrandsNode(stack.session.core);
    ASSERT_NE(pattern, nullptr);
    ASSERT_NE(second, nullptr);
    pattern->SetName("Pattern");
    second->SetName("Second");
    stack.Points(0);
    Panel panel(stack, 1);
    rollout_testing::PanelRollout parameters(stack.Block(), 0, Cm::IDD_CLUMP);
    ASSERT_NE(parameters.dialog, nullptr);
    stack.Block()->Append(Cm::Parameter_Patterns, 1, &pattern);
    stack.Block()->Append(Cm::Parameter_Patterns, 1, &second);
    EXPECT_EQ(stack.Block()->Count(Cm::Parameter_Patterns), 2);
    // The list box's validator: strands nodes once each.
    PBValidator* validator = Cm::BlockDescription().GetParamDefByID(Cm::Parameter_Patterns)->validator;
    ASSERT_NE(validator, nullptr);
    PB2Value candidate;
    candidate.r = pattern;
    EXPECT_FALSE(validator->Validate(candidate, stack.mod, Cm::Parameter_Patterns, 1)) << "already in the list";
    candidate.r = stack.node;
    EXPECT_TRUE(validator->Validate(candidate, stack.mod, Cm::Parameter_Patterns, 1));
    candidate.r = nullptr;
    EXPECT_FALSE(validator->Validate(candidate, stack.mod, Cm::Parameter_Patterns, 1));

    const HWND rollout = parameters.dialog;
    const HWND usedList = GetDlgItem(rollout, 1534);
    // The host's node list box shows the table's node.
    SendMessageW(GetDlgItem(rollout, 1533), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Pattern"));
    SendMessageW(GetDlgItem(rollout, 1533), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Second"));
    MaxScript::ClearListener();
    SendMessageW(GetDlgItem(rollout, 1533), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SendMessageW(rollout, WM_COMMAND, 1629, 0);
    EXPECT_NE(MaxScript::GetListenerText().find(L"Please select a clump pattern first"), std::wstring::npos);

    // Global: the row becomes the global list; twice is once.
    SendMessageW(GetDlgItem(rollout, 1533), LB_SETCURSEL, 0, 0);
    SendMessageW(rollout, WM_COMMAND, 1629, 0);
    SendMessageW(rollout, WM_COMMAND, 1629, 0);
    EXPECT_EQ(stack.Ints(Cm::Parameter_ClumpPatternIndices), (std::vector<int>{0}));
    EXPECT_EQ(SendMessageW(usedList, LB_GETCOUNT, 0, 0), 1);
    // After a selection change the list still shows the global indices: "Add" appends.
    panel.Select({});
    SendMessageW(GetDlgItem(rollout, 1533), LB_SETCURSEL, 1, 0);
    SendMessageW(rollout, WM_COMMAND, 1629, 0);
    EXPECT_EQ(stack.Ints(Cm::Parameter_ClumpPatternIndices), (std::vector<int>{0, 1}));
    EXPECT_EQ(SendMessageW(usedList, LB_GETCOUNT, 0, 0), 2);
    SendMessageW(usedList, LB_SETCURSEL, 0, 0);
    SendMessageW(rollout, WM_COMMAND, 1630, 0);
    EXPECT_EQ(stack.Ints(Cm::Parameter_ClumpPatternIndices), (std::vector<int>{1}));

    // Per clump: clump 1 gets a list of its own (a copy of the global one), the global one stays.
    panel.Select({1});
    Cl::PerClumpParameters* entry = stack.mod->Operator().GetPerClumpParameters(1, true);
    entry->patternIndices = {0, 0, 0};
    PBAccessor* accessor = Cm::BlockDescription().GetParamDefByID(Cm::Parameter_SelectedPatternIndices)->accessor;
    ASSERT_NE(accessor, nullptr);
    accessor->TabChanged(tab_delete, nullptr, stack.mod, Cm::Parameter_SelectedPatternIndices, 5, 1);
    EXPECT_EQ(stack.mod->Operator().FindPerClumpParameters(1)->patternIndices.size(), 3u) << "row 5 of three";
    accessor->TabChanged(tab_delete, nullptr, stack.mod, Cm::Parameter_SelectedPatternIndices, 0, 2);
    EXPECT_EQ(stack.mod->Operator().FindPerClumpParameters(1)->patternIndices.size(), 3u) << "two at once is refused";
    theHold.ClearStack();
    accessor->TabChanged(tab_delete, nullptr, stack.mod, Cm::Parameter_SelectedPatternIndices, 1, 1);
    EXPECT_EQ(stack.mod->Operator().FindPerClumpParameters(1)->patternIndices, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(stack.Ints(39), (std::vector<int>{2, 0, 0})) << "the clump's list stored with the clump state";
    EXPECT_EQ(stack.Ints(Cm::Parameter_ClumpPatternIndices), (std::vector<int>{1}));
    theHold.Undo();
    EXPECT_EQ(stack.mod->Operator().FindPerClumpParameters(1)->patternIndices.size(), 3u);

    // Ids the accessor does not serve are reported, not thrown into the host.
    PB2Value value;
    value.f = 7.0f;
    Interval valid = FOREVER;
    EXPECT_NO_THROW(accessor->Get(value, stack.mod, 61, 0, 0, valid));
    EXPECT_FLOAT_EQ(value.f, 7.0f);
    theHold.ClearStack();
    EXPECT_NO_THROW(accessor->Set(value, stack.mod, 61, 0, 0));
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    EXPECT_EQ(stack.mod->Operator().FindPerClumpParameters(1)->patternIndices.size(), 3u);
}

// The representing strand of each clump at "Clumps", every strand at "Clump Hairs": dark cyan,
// yellow when selected; picks honour the selection flags; the select mode's clicks select.
TEST(ClumpSelection, BothLevelsAreDrawnAndPicked)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    Panel panel(stack, 0);
    ViewExp& view = stack.session.core->GetActiveViewExp();
    GraphicsWindow* gw = view.getGW();
    const auto display = [&] {
        gw->ClearRecording();
        stack.mod->Display(0, stack.node, &view, 0, stack.Context());
        return gw->Recording().calls;
    };
    const auto hits = [&](IPoint2 at, int flags) {
        view.ClearSubObjHitList();
        return stack.mod->HitTest(0, stack.node, POINT_RGN, TRUE, flags, &at, &view, stack.Context());
    };
    EXPECT_TRUE(display().empty()) << "nothing at the object level";
    EXPECT_FALSE(stack.session.core->PressDeleteKey()) << "the Delete key is not taken at the object level";

    panel.Level(1);
    ASSERT_STREQ(stack.mod->GetSubObjType(-1)->GetName(), "Clumps");
    EXPECT_STREQ(stack.mod->GetSubObjType(1)->GetName(), "Clump Hairs");
    EXPECT_EQ(stack.session.core->GetTransformModes().move, nullptr);
    EXPECT_NE(stack.session.core->GetTransformModes().select, nullptr);
    const std::vector<int32_t> stems = stack.Stems();
    ASSERT_EQ(stems.size(), 2u);
    panel.Select({1});
    std::vector<DrawCall> calls = display();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].lineColor, Point3(0.0f, 0.1f, 0.1f));
    EXPECT_EQ(calls[1].lineColor, Point3(1.0f, 1.0f, 0.0f));
    EXPECT_EQ(gw->Recording().Points(calls[0])[0], Point3(static_cast<float>(stems[0]), 0.0f, 0.0f));

    // Picks at clump 0's stem: the flags keep to selected or unselected clumps.
    struct Pick {
        int flags;
        int hits;
    };
    for (const Pick& pick : {Pick{0, 1}, Pick{SUBHIT_SELONLY, 0}, Pick{SUBHIT_UNSELONLY, 1}}) {
        EXPECT_EQ(hits(PixelOfStrand(stems[0]), pick.flags), pick.hits) << pick.flags;
    }
    EXPECT_EQ(view.GetSubObjHitList().First()->hitInfo, 0u);
    EXPECT_EQ(hits(PixelOfStrand(stems[1]), SUBHIT_UNSELONLY), 0);
    int notAStem = 0;
    while (notAStem == stems[0] || notAStem == stems[1])
        ++notAStem;
    EXPECT_EQ(hits(PixelOfStrand(notAStem), 0), 0) << "a strand not drawn at this level";

    // The select mode's click selects the clump under the cursor alone.
    stack.session.core->PushCommandMode(stack.session.core->GetTransformModes().select);
    CommandModeDriver mouse;
    mouse.Click(PixelOfStrand(stems[0]));
    EXPECT_EQ(stack.mod->ClumpSelection(), (std::set<int32_t>{0}));
    stack.mod->InvertSelection(1);
    EXPECT_EQ(stack.mod->ClumpSelection(), (std::set<int32_t>{1}));
    stack.mod->ClearSelection(1);
    stack.mod->InvertSelection(1);
    EXPECT_EQ(stack.mod->ClumpSelection(), (std::set<int32_t>{0, 1})) << "invert of nothing selects all";

    // Every strand at "Clump Hairs", the selection of its own.
    panel.Level(2);
    EXPECT_EQ(stack.mod->ClumpSelection().size(), 2u) << "kept in memory";
    stack.mod->SelectAll(2);
    EXPECT_EQ(stack.mod->ClumpHairSelection().size(), static_cast<size_t>(kStrands));
    panel.Select({2, 5});
    calls = display();
    ASSERT_EQ(calls.size(), static_cast<size_t>(kStrands));
    for (int s = 0; s < kStrands; ++s) {
        EXPECT_EQ(calls[static_cast<size_t>(s)].lineColor, s == 2 || s == 5 ? Point3(1, 1, 0) : Point3(0.0f, 0.1f, 0.1f)) << s;
    }
    EXPECT_EQ(hits(PixelOfStrand(notAStem), 0), 1);
    EXPECT_EQ(view.GetSubObjHitList().First()->hitInfo, static_cast<ULONG>(notAStem));
}

// Cached or scripted strand indices outside the hair are skipped, and a level the modifier does
// not have is reported by the host entry, neither throwing into the viewport.
TEST(ClumpSelection, DrawingSkipsIndicesOutsideTheHairAndReportsABadLevel)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    Panel panel(stack, 1);
    ViewExp& view = stack.session.core->GetActiveViewExp();
    GraphicsWindow* gw = view.getGW();
    Tavrin::Plugins::Kavrilon::TargetHairContext lying = stack.Data()->targetHairContext;
    lying.clumpStemStrandIndices_ = {-5, 3, kStrands, -1, 1 << 30};
    gw->ClearRecording();
    EXPECT_EQ(stack.mod->DrawAndHit(stack.Data()->hairCopy, lying, &view, false, 0, nullptr), 0);
    ASSERT_EQ(gw->Recording().calls.size(), 1u);
    EXPECT_EQ(gw->Recording().Points(gw->Recording().calls[0])[0], Point3(3, 0, 0));

    stack.mod->ApplySubObjectLevel(3);
    MaxScript::ClearListener();
    gw->ClearRecording();
    EXPECT_NO_THROW(stack.mod->Display(0, stack.node, &view, 0, stack.Context()));
    EXPECT_TRUE(gw->Recording().calls.empty());
    EXPECT_NE(MaxScript::GetListenerText().find(L"failed"), std::wstring::npos);
    stack.mod->ApplySubObjectLevel(1);
}

// The Delete key deletes the selected clumps at "Clumps" and empties the selection; a script's
// clump selection (table 24) is taken by the next delete; "Create" with hairs selected clumps them.
TEST(ClumpSelection, TheDeleteKeyScriptedSelectionsAndCreateForSelectedHairs)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    Panel panel(stack, 1);
    panel.Select({1});
    theHold.ClearStack();
    EXPECT_TRUE(stack.session.core->PressDeleteKey());
    EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 1);
    EXPECT_TRUE(stack.mod->ClumpSelection().empty());
    EXPECT_EQ(theHold.UndoName(), "Deleted clumps");

    stack.Block()->SetValue(Cm::Parameter_ClumpCount, 0, 3);
    stack.mod->RequestClumpOperation(Cm::DeleteOperation);
    stack.mod->RequestClumpOperation(Cm::CreateOperation);
    ASSERT_EQ(stack.mod->Operator().GetClumpCount(), 3);
    const int scripted[] = {0, 2};
    stack.Block()->Append(Cm::Parameter_ClumpSelection, 2, scripted);
    EXPECT_TRUE(stack.mod->ClumpSelection().empty()) << "read by the next command";
    MaxScript::Evaluate(L"$Strands.modifiers[1].DeleteClumps()");
    EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 1);

    // At "Clump Hairs": "Create" clumps only the selected strands.
    panel.Level(2);
    stack.mod->RequestClumpOperation(Cm::DeleteOperation);
    EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 0);
    panel.Select({0, 1, 2});
    stack.Block()->SetValue(Cm::Parameter_ClumpCount, 0, 10);
    stack.mod->RequestClumpOperation(Cm::CreateOperation);
    EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 3) << "no more clumps than selected strands";
    const std::vector<int> closest = stack.Ints(35);
    EXPECT_EQ(std::count_if(closest.begin(), closest.end(), [](int c) { return c >= 0; }), 3) << "the other roots follow no clump";
}

// "Clump Management": the count spinner for "Random" only, the pick button for "External Clump
// Strands" only, both for unknown methods; its buttons create and delete.
TEST(ClumpSelection, ClumpManagementFollowsTheCreateMethod)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    Panel panel(stack, 0);
    rollout_testing::PanelRollout rollout(stack.Block(), 1, Cm::IDD_CLUMP_MANAGEMENT);
    const HWND management = rollout.dialog;
    ASSERT_NE(management, nullptr);
    struct Row {
        int method;
        bool count;
        bool pick;
    };
    for (const Row& row : {Row{0, true, false}, Row{1, false, false}, Row{2, false, false}, Row{3, false, true}, Row{7, true, true}}) {
        stack.Block()->SetValue(Cm::Parameter_ClumpCreateMethod, 0, row.method);
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(management, 1608)) != FALSE, row.count) << row.method;
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(management, 1610)) != FALSE, row.pick) << row.method;
    }
    stack.Block()->SetValue(Cm::Parameter_ClumpCreateMethod, 0, 0);
    SendMessageW(management, WM_COMMAND, 1613, 0);
    EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 0);
    SendMessageW(management, WM_COMMAND, 1612, 0);
    EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 2);

    // "Guides" on strands made without guides: the operator's warning, the clumps as they were.
    stack.Block()->SetValue(Cm::Parameter_ClumpCreateMethod, 0, 2);
    MaxScript::ClearListener();
    SendMessageW(management, WM_COMMAND, 1612, 0);
    EXPECT_NE(MaxScript::GetListenerText().find(L"Hair does not keep guide dependencies, cannot clump it to guides"), std::wstring::npos);
    EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 2);
}

}  // namespace clumpselection_test

namespace clumpselection_test {

// Stored clump tables that lie (lengths that disagree, indices naming nothing), as a damaged or
// hand-edited scene or a script can leave them: the next evaluation neither crashes nor reads past
// a table; the strands stay finite.
TEST(ClumpSelection, LyingClumpTablesAreSurvived)
{
    struct Lie {
        const char* what;
        ParamID table;
        std::vector<int> ints;
    };
    const int big = 1 << 30;
    const Lie lies[] = {
        {"a root of a clump that does not exist", 35, {0, big, -7, 1, 0, 1, 0, 1}},
        {"fewer root faces than roots", 34, {-2, -2}},
        {"more clump faces than clumps", 32, {-2, -2, -2, -2, -2}},
        {"an override of a clump that does not exist", 36, {big, -3}},
        {"a pattern count longer than its table", 39, {big, 0}},
        {"amount curve counts without knots", 40, {5, big}},
        {"twist curve counts without knots", 44, {-4, 3}},
        {"a centre guide that is no strand", 48, {big, -1}},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.what);
        TwoClumpStack stack;
        ASSERT_NE(stack.mod, nullptr);
        stack.Points(0);
        if (lie.table == 36 || lie.table == 39 || lie.table == 40 || lie.table == 44) {
            // Overrides read these tables only beside amounts and twists of the same length.
            for (const ParamID values : {ParamID(37), ParamID(38)}) {
                stack.Block()->SetCount(values, 2);
                stack.Block()->SetValue(values, 0, 0.5f, 0);
                stack.Block()->SetValue(values, 0, 0.5f, 1);
            }
            if (lie.table != 36) {
                const int clumps[] = {0, 1};
                stack.Block()->SetCount(36, 0);
                stack.Block()->Append(36, 2, clumps);
            }
        }
        stack.Block()->SetCount(lie.table, 0);
        stack.Block()->Append(lie.table, static_cast<int>(lie.ints.size()), lie.ints.data());
        EXPECT_FALSE(stack.mod->ClumpStateLoaded());
        const std::vector<Vector3> points = stack.Points(0);
        ASSERT_EQ(points.size(), static_cast<size_t>(kStrands * kPoints));
        for (const Vector3& p : points) {
            ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
        }
        // Drawing and picking the damaged clumps stays inside the hair.
        Panel panel(stack, 1);
        ViewExp& view = stack.session.core->GetActiveViewExp();
        EXPECT_NO_THROW(stack.mod->Display(0, stack.node, &view, 0, stack.Context()));
        stack.mod->SelectAll(1);
        EXPECT_NO_THROW(SpinnerValue(stack.Block(), Cm::Parameter_SelectedAmount));
        stack.mod->ResetSelectedClumps();
    }
}

// Scripted selections naming no clump or strand: delete and create go on with what they name.
TEST(ClumpSelection, ScriptedSelectionsOutsideTheHairAreSurvived)
{
    TwoClumpStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points(0);
    Panel panel(stack, 1);
    const int clumps[] = {-3, 1 << 30, 1};
    stack.Block()->Append(Cm::Parameter_ClumpSelection, 3, clumps);
    stack.mod->RequestClumpOperation(Cm::DeleteOperation);
    EXPECT_EQ(stack.mod->Operator().GetClumpCount(), 1);
    panel.Level(2);
    const int strands[] = {-1, 1 << 30, 4, 5};
    stack.Block()->Append(Cm::Parameter_ClumpHairSelection, 4, strands);
    stack.mod->RequestClumpOperation(Cm::CreateOperation);
    stack.Points(0);
    EXPECT_GE(stack.mod->Operator().GetClumpCount(), 1);
}

}  // namespace clumpselection_test

namespace clumpselection_test {

// Strand s of the reversed node stands where strand kStrands - 1 - s of the plain one does, under
// the same id.
Vector3 ReversedUpright(int strand, int point) { return Vector3(static_cast<float>(kStrands - 1 - strand), 0.0f, static_cast<float>(point)); }

// The points of each strand id after the stack of a node whose strands stand in the given order.
std::map<int, std::vector<Vector3>> ClumpedById(bool reversed, bool parallel)
{
    TwoClumpStack stack;
    EXPECT_NE(stack.mod, nullptr);
    generation_testing::StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
    Kv::Hair* hair = StrandsOf(static_cast<Object*>(GetOrCreateDerivedObject(stack.node)->GetObjRef()));
    if (reversed)
        strandobjects_testing::FillStraight(*hair, kStrands, kPoints, ReversedUpright);
    std::vector<int32_t> ids;
    for (int s = 0; s < kStrands; ++s)
        ids.push_back(100 + (reversed ? kStrands - 1 - s : s));
    hair->SetUsesStrandIds(true);
    hair->SetStrandIds(0, kStrands, ids.data());
    const std::vector<Vector3> points = stack.Points(0);
    std::map<int, std::vector<Vector3>> byId;
    for (int s = 0; s < kStrands; ++s)
        byId[ids[static_cast<size_t>(s)]].assign(points.begin() + s * kPoints, points.begin() + (s + 1) * kPoints);
    return byId;
}

// The clumps follow the strand ids: the same strands in another order clump alike, serial or in
// parallel, and the strands move.
TEST(ClumpSelection, StrandsInAnotherOrderUnderTheSameIdsClumpAlike)
{
    const std::map<int, std::vector<Vector3>> plain = ClumpedById(false, false);
    ASSERT_EQ(plain.size(), static_cast<size_t>(kStrands));
    bool moved = false;
    for (const auto& [id, points] : plain)
        moved = moved || std::abs(points.back().x() - static_cast<float>(id - 100)) > 1e-3f;
    EXPECT_TRUE(moved) << "two clumps over eight strands pull some of them";
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        const std::map<int, std::vector<Vector3>> reversed = ClumpedById(true, parallel);
        ASSERT_EQ(reversed.size(), plain.size());
        for (const auto& [id, points] : plain) {
            SCOPED_TRACE(id);
            ExpectNear(reversed.at(id), points);
        }
    }
}

}  // namespace clumpselection_test

// The surface comb modifier on a sphere's guides in the loaded plug-in: its sinks made by script, by
// the create mode's mouse and kept in the block's tables; clones, scenes, detaching, undo; the
// sinks as sub-objects (selection, drawing, picking, moving) and the "Sink Management" rollout.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"
#include "nativetools/stringtools.h"
#include "operators/shaping/surfacecomb.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/rollupwindow.h"
#include "platform/max/customui/toolbar.h"
#include "platform/win32/controls.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/graphicswindow.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/fuzz/clumpcombfuzzinput.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "plugins/autodesk/max/kavrilon/private/surfacecombmodifier.h"
#include "plugins/autodesk/max/tests/corpusreplay.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace surfacecombmodifier_test {

using generation_testing::StackParallelSwitch;
using namespace strandmodifier_testing;
using Sc = Kv::SurfaceCombModifier;
using Comber = Tavrin::Plugins::Kavrilon::SurfaceComber;
namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;

// A sphere of radius 20 with guides from its surface and the surface comb above them, seen from
// 100 units above, a pixel per unit.
struct CombStack {
    explicit CombStack(int guides = 60)
    {
        generation_testing::Gfm* guidesModifier = nullptr;
        node = session.SphereWithModifier(guidesModifier, 12, "Ball");
        guidesModifier->GetParamBlock(0)->SetValue(generation_testing::Gfm::Parameter_Count, 0, guides);
        mod = static_cast<Sc*>(AddModifier(session.core, node, Kv::SurfaceCombModifierClassId));
        ViewCamera camera;
        camera.perspective = false;
        camera.orthoWidth = 640.0f;
        camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
        session.core->GetActiveViewExp().SetSize(640, 480);
        session.core->GetActiveViewExp().SetCamera(camera);
    }
    IParamBlock2* Block() { return mod->GetParamBlock(0); }
    FPMixinInterface* Script() { return reinterpret_cast<FPMixinInterface*>(mod->GetInterface(Kv::SurfaceCombModifierInterfaceId)); }
    std::vector<Vector3> Points(TimeValue t = 0)
    {
        const ObjectState os = node->EvalWorldState(t);
        Kv::Hair* hair = StrandsOf(os.obj);
        return hair ? PointsOf(*hair) : std::vector<Vector3>();
    }
    // The guides that reach the modifier, combed by an operator of their own with the same sinks.
    std::vector<Vector3> CombDirectly(Sc* with = nullptr)
    {
        Sc* source = with ? with : mod;
        source->DisableMod();
        const ObjectState os = node->EvalWorldState(0);
        Kv::Hair& hair = *StrandsOf(os.obj);
        Comber comber;
        Tavrin::Core::CopyParameters(*source, comber, Comber::GetOperatorDefinition());
        std::vector<Vector3> vectors;
        std::vector<int32_t> integers;
        source->Operator().GetValue(Comber::Vector3SinkData, vectors);
        source->Operator().GetValue(Comber::IntegerSinkData, integers);
        comber.SetValue(Comber::Vector3SinkData, Tavrin::Span<const Vector3>(vectors));
        comber.SetValue(Comber::IntegerSinkData, Tavrin::Span<const int32_t>(integers));
        comber.SetSinkMirrorData(source->Operator().GetSinkMirrorTypes(), source->Operator().GetSinkMirrorSourceIndices());
        comber.SetSinkLengths(source->Operator().GetSinkLengths());
        const Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle mesh = hair.GetDistributionMesh();
        comber.SetDistributionMesh(&mesh);
        comber.SetHair(&hair);
        comber.SetSlopeCurve(CurveOf(source));
        bool rebuilt = false;
        comber.Apply(rebuilt);
        EXPECT_TRUE(rebuilt);
        const std::vector<Vector3> points = PointsOf(hair);
        source->EnableMod();
        return points;
    }
    FPStatus Call(FunctionID id, FPParams params = {}, FPValue* out = nullptr)
    {
        FPValue result;
        const FPStatus status = Script()->Invoke(id, 0, result, &params);
        if (out)
            *out = result;
        return status;
    }
    int SinkCount()
    {
        FPValue count;
        Call(Sc::Function_GetSinkCount, {}, &count);
        return count.i;
    }
    void CreateSinkAt(int type, int face, const Point3& barycentric = Point3(0.3f, 0.3f, 0.4f))
    {
        ASSERT_EQ(Call(Sc::Function_CreateSinkAtCoordinate,
                       {FPValue(TYPE_INT, type), FPValue(Point3(0, 0, 0)), FPValue(TYPE_INT, face), FPValue(barycentric)}),
                  FPS_OK);
    }
    std::vector<int> Ints(ParamID id)
    {
        std::vector<int> values;
        for (int i = 0; i < Block()->Count(id); ++i)
            values.push_back(Block()->GetInt(id, 0, i));
        return values;
    }
    std::vector<Point3> Point3s(ParamID id)
    {
        std::vector<Point3> values;
        for (int i = 0; i < Block()->Count(id); ++i)
            values.push_back(Block()->GetPoint3(id, 0, i));
        return values;
    }
    ModContext* Context() { return GetOrCreateDerivedObject(node)->GetModContext(0); }

    generation_testing::GenerationSession session;
    INode* node = nullptr;
    Sc* mod = nullptr;
};

// The modifier open in the modify panel at a sub-object level, its three rollouts in the panel.
struct CombPanel {
    CombPanel(Interface* core, Modifier* mod, int level) : core(core), mod(mod)
    {
        core->SetCurEditObject(mod);
        IParamBlock2* block = mod->GetParamBlock(0);
        settings = std::make_unique<rollout_testing::PanelRollout>(block, 0, Sc::IDD_SURFACE_COMB);
        sinks = std::make_unique<rollout_testing::PanelRollout>(block, 1, Sc::IDD_SINK_MANAGEMENT);
        curve = std::make_unique<rollout_testing::PanelRollout>(block, 2, 508);
        static_cast<Sc*>(mod)->ShowRolloutsForLevel(static_cast<Sc*>(mod)->SubObjectLevel());
        core->SetSubObjectLevel(level);
    }
    ~CombPanel()
    {
        while (core->GetCommandStackSize() > 0)
            core->PopCommandMode();
        curve.reset();
        sinks.reset();
        settings.reset();
        core->SetCurEditObject(nullptr);
    }
    Interface* core;
    Modifier* mod;
    std::unique_ptr<rollout_testing::PanelRollout> settings, sinks, curve;
};

bool SamePoints(const std::vector<Vector3>& a, const std::vector<Vector3>& b, float tolerance = 1e-5f)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (std::fabs(a[i][k] - b[i][k]) > tolerance)
                return false;
    return true;
}

TEST(SurfaceCombModifier, ANewModifierShowsItsDefaultCurveAndNoSinks)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    ExpectKnots(KnotsOf(stack.mod), {{-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 0, 3}, {0.6f, 0.7f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}});
    const Tavrin::Kavrilon::IFunction<float, float>* curve = CurveOf(stack.mod);
    EXPECT_NEAR(curve->Evaluate(0.0f), 0.0f, 1e-5f);
    EXPECT_NEAR(curve->Evaluate(0.6f), 0.7f, 1e-5f);
    EXPECT_NEAR(curve->Evaluate(1.0f), 1.0f, 1e-5f);
    EXPECT_EQ(stack.Block()->Count(Sc::Parameter_DiagData), 10);
    EXPECT_TRUE(stack.mod->SinksLoaded());
    EXPECT_EQ(stack.SinkCount(), 0);
    EXPECT_EQ(stack.mod->ChannelsUsed(), ChannelMask(0x93));
    EXPECT_EQ(stack.mod->ChannelsChanged(), ChannelMask(0x02));
    MSTR name;
    stack.mod->GetClassName(name);
    EXPECT_STREQ(name.data(), "Kv Surface Comb");
}

// Sinks made by script comb the strands as the operator does alone, with the parallel switch on
// and off; the tables hold each sink entry for entry; the evaluation's stores leave no key,
// no undo record and no change message, and a hair without a surface passes through.
TEST(SurfaceCombModifier, ScriptedSinksCombAsTheOperatorAloneAndFillTheTables)
{
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        CombStack stack;
        ASSERT_NE(stack.mod, nullptr);
        StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        const std::vector<Vector3> before = stack.Points();
        stack.CreateSinkAt(0, 10);
        stack.CreateSinkAt(1, 40, Point3(0.5f, 0.25f, 0.25f));
        ASSERT_EQ(stack.SinkCount(), 2);

        ChangeCounter counter;
        counter.ReplaceReference(0, stack.mod);
        theHold.ClearStack();
        AnimateOn();
        theHold.Begin();
        const std::vector<Vector3> combed = stack.Points();
        theHold.Accept("Evaluate");
        AnimateOff();
        EXPECT_EQ(theHold.NumUndoSteps(), 0);
        EXPECT_EQ(counter.changes, 0) << "the stored tables reach no dependent";
        counter.DeleteAllRefsFromMe();
        EXPECT_FALSE(SamePoints(combed, before));
        ExpectNear(combed, stack.CombDirectly());

        EXPECT_EQ(stack.Block()->Count(Sc::Parameter_SinkPts), 6);
        EXPECT_EQ(stack.Ints(Sc::Parameter_SinkInd), (std::vector<int>{0, 10, 1, 40}));
        EXPECT_EQ(stack.Block()->Count(Sc::Parameter_SinkLengths), 2);
        EXPECT_EQ(stack.Ints(Sc::Parameter_SinkMirrorTypes), (std::vector<int>{0, 0}));
        EXPECT_EQ(stack.Ints(Sc::Parameter_SinkMirrorSourceIndices), (std::vector<int>{-1, -1}));
        EXPECT_EQ(stack.Point3s(Sc::Parameter_SinkPts)[5], Point3(0.5f, 0.25f, 0.25f));
        EXPECT_EQ(stack.Point3s(Sc::Parameter_SinkPts)[1], Point3(1, 0, 0)) << "a new sink points along X";
        EXPECT_GT(stack.Block()->Count(Sc::Parameter_VertexSinkDirections), 0);
        EXPECT_EQ(stack.Block()->Count(Sc::Parameter_VertexSinkDirections), stack.Block()->Count(Sc::Parameter_VertexFaceAssociations));
    }

    // Straight strands without a surface pass through as they came.
    ModifierStack<Sc> plain(Kv::SurfaceCombModifierClassId);
    ASSERT_NE(plain.mod, nullptr);
    const std::vector<Vector3> points = plain.Points();
    plain.mod->DisableMod();
    ExpectNear(points, plain.Points());
}

// Function publishing by id and once through MAXScript: refused indices, faces and a missing mesh
// are runtime errors that change nothing; a sink without a direction gets a strength along X; too
// few arguments fail with the host array's exception.
TEST(SurfaceCombModifier, ScriptsReachEveryFunctionAndBadRequestsChangeNothing)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    EXPECT_THROW(stack.CreateSinkAt(0, 3), RuntimeError) << "no mesh before the first evaluation";
    EXPECT_EQ(stack.SinkCount(), 0);
    stack.Points();
    stack.CreateSinkAt(0, 3);
    FPValue added;
    ASSERT_EQ(stack.Call(Sc::Function_AddSink, {}, &added), FPS_OK);
    EXPECT_EQ(added.i, 1);
    EXPECT_EQ(stack.SinkCount(), 2);

    const std::vector<Vector3> before = stack.Points();
    const auto unchanged = [&] {
        EXPECT_EQ(stack.SinkCount(), 2);
        ExpectNear(stack.Points(), before);
    };
    struct Refused {
        const char* name;
        FunctionID id;
        FPParams params;
    };
    const Refused refused[] = {
        {"DeleteSink past the end", Sc::Function_DeleteSink, {FPValue(TYPE_INT, 2)}},
        {"DeleteSink -1", Sc::Function_DeleteSink, {FPValue(TYPE_INT, -1)}},
        {"IsSinkSelected -5", Sc::Function_IsSinkSelected, {FPValue(TYPE_INT, -5)}},
        {"SetSinkStrength -2", Sc::Function_SetSinkStrength, {FPValue(TYPE_INT, -2), FPValue(TYPE_FLOAT, 1.0f)}},
        {"SetSinkType 7", Sc::Function_SetSinkType, {FPValue(TYPE_INT, 7), FPValue(TYPE_INT, 1)}},
        {"SetSinkLength 2", Sc::Function_SetSinkLength, {FPValue(TYPE_INT, 2), FPValue(TYPE_FLOAT, 3.0f)}},
        {"SetSinkMirrorType 9", Sc::Function_SetSinkMirrorType, {FPValue(TYPE_INT, 9), FPValue(TYPE_INT, 1)}},
        {"SetSinkMirrorType of type 4", Sc::Function_SetSinkMirrorType, {FPValue(TYPE_INT, 0), FPValue(TYPE_INT, 4)}},
        {"CreateSinkAtCoordinate on face -1", Sc::Function_CreateSinkAtCoordinate,
         {FPValue(TYPE_INT, 0), FPValue(Point3(0, 0, 0)), FPValue(TYPE_INT, -1), FPValue(Point3(0.3f, 0.3f, 0.4f))}},
        {"CreateSinkAtCoordinate past the faces", Sc::Function_CreateSinkAtCoordinate,
         {FPValue(TYPE_INT, 0), FPValue(Point3(0, 0, 0)), FPValue(TYPE_INT, 100000), FPValue(Point3(0.3f, 0.3f, 0.4f))}},
    };
    for (const Refused& call : refused) {
        SCOPED_TRACE(call.name);
        EXPECT_THROW(stack.Call(call.id, call.params), RuntimeError);
        unchanged();
    }
    EXPECT_THROW(stack.Call(Sc::Function_DeleteSink), std::out_of_range) << "too few arguments";
    unchanged();
    FPValue result;
    EXPECT_EQ(stack.Script()->Invoke(FunctionID(11), 0, result, nullptr), FPS_NO_SUCH_FUNCTION);

    // The mirror of sink 0, then its own functions are refused for the copy.
    ASSERT_EQ(stack.Call(Sc::Function_SetSinkMirrorType, {FPValue(TYPE_INT, 0), FPValue(TYPE_INT, 2)}), FPS_OK);
    ASSERT_EQ(stack.SinkCount(), 3);
    EXPECT_EQ(stack.mod->Operator().GetSinkMirrorType(2), 2);
    EXPECT_THROW(stack.Call(Sc::Function_SetSinkType, {FPValue(TYPE_INT, 2), FPValue(TYPE_INT, 1)}), RuntimeError);
    EXPECT_THROW(stack.Call(Sc::Function_SetSinkMirrorType, {FPValue(TYPE_INT, 2), FPValue(TYPE_INT, 1)}), RuntimeError);
    ASSERT_EQ(stack.Call(Sc::Function_SetSinkMirrorType, {FPValue(TYPE_INT, 0), FPValue(TYPE_INT, 0)}), FPS_OK);
    EXPECT_EQ(stack.SinkCount(), 2);

    // Selected-sink functions work on the panel's contexts: the sink made by AddSink gets (2, 0, 0).
    CombPanel panel(stack.session.core, stack.mod, 1);
    stack.mod->SelectAll(1);
    FPValue selected;
    ASSERT_EQ(stack.Call(Sc::Function_IsSinkSelected, {FPValue(TYPE_INT, 1)}, &selected), FPS_OK);
    EXPECT_TRUE(selected.i);
    ASSERT_EQ(stack.Call(Sc::Function_SetSinkStrength, {FPValue(TYPE_INT, -1), FPValue(TYPE_FLOAT, 2.0f)}), FPS_OK);
    const Vector3 added1 = stack.mod->Operator().GetSinkDirection(1);
    EXPECT_EQ(added1, Vector3(2.0f, 0.0f, 0.0f)) << "not NaN";
    ASSERT_EQ(stack.Call(Sc::Function_SetSinkType, {FPValue(TYPE_INT, -1), FPValue(TYPE_INT, 2)}), FPS_OK);
    EXPECT_EQ(stack.mod->Operator().GetSinkType(0), 2);
    ASSERT_EQ(stack.Call(Sc::Function_SetSinkLength, {FPValue(TYPE_INT, 0), FPValue(TYPE_FLOAT, 3.0f)}), FPS_OK);
    EXPECT_FLOAT_EQ(stack.mod->Operator().GetSinkLength(0), 3.0f);
    ASSERT_EQ(stack.Call(Sc::Function_DeleteSink, {FPValue(TYPE_INT, 1)}), FPS_OK);
    EXPECT_EQ(stack.SinkCount(), 1);

    // Once through the evaluator.
    MaxScript::Evaluate(L"$Ball.modifiers[1].AddSink()");
    EXPECT_EQ(stack.SinkCount(), 2);
    EXPECT_THROW(MaxScript::Evaluate(L"$Ball.modifiers[1].DeleteSink 5"), MAXScriptException);
    EXPECT_EQ(stack.SinkCount(), 2);
    MaxScript::Evaluate(L"$Ball.modifiers[1].DeleteSelSinks()");
    EXPECT_EQ(stack.SinkCount(), 1) << "the selected sink went; the new one was not selected";
}

// Saved with sinks, a scene reloads them and combs bit for bit as before without rebuilding the
// stored field; saved again before any evaluation it writes the loaded tables back unchanged; a
// clone, of the source or of the freshly loaded modifier, has the sinks at once.
TEST(SurfaceCombModifier, ScenesAndClonesKeepTheSinksAndTheField)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    stack.CreateSinkAt(2, 12);
    stack.CreateSinkAt(1, 30);
    ASSERT_EQ(stack.Call(Sc::Function_SetSinkMirrorType, {FPValue(TYPE_INT, 1), FPValue(TYPE_INT, 3)}), FPS_OK);
    stack.Points();
    const std::vector<Vector3> combed = stack.Points();
    const std::vector<Point3> sinkPoints = stack.Point3s(Sc::Parameter_SinkPts);
    const std::vector<int> sinkInts = stack.Ints(Sc::Parameter_SinkInd);
    const std::vector<Point3> field = stack.Point3s(Sc::Parameter_VertexSinkDirections);
    ASSERT_EQ(sinkInts.size(), 6u);

    // A clone at once, without an evaluation of the source after its last edit.
    stack.mod->Operator().SetSinkLength(0, 2.0f);
    {
        RemapDir remap;
        auto* clone = static_cast<Sc*>(static_cast<Modifier*>(stack.mod->Clone(remap)));
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->Operator().GetSinkCount(), 3);
        EXPECT_FLOAT_EQ(clone->Operator().GetSinkLength(0), 2.0f);
        EXPECT_EQ(clone->Operator().GetSinkMirrorSourceIndices(), (std::vector<int32_t>{-1, -1, 1}));
        clone->DeleteThis();
    }
    stack.mod->Operator().SetSinkLength(0, 1.0f);
    stack.mod->Operator().ClearPerVertexDirections();
    stack.mod->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    stack.Points();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    for (const bool evaluateFirst : {false, true}) {
        SCOPED_TRACE(evaluateFirst ? "evaluated after loading" : "not evaluated after loading");
        stack.session.core->ResetScene();
        std::string error;
        ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
        stack.node = stack.session.core->GetINodeByName("Ball");
        ASSERT_NE(stack.node, nullptr);
        stack.mod = dynamic_cast<Sc*>(GetOrCreateDerivedObject(stack.node)->GetModifier(0));
        ASSERT_NE(stack.mod, nullptr);
        EXPECT_FALSE(stack.mod->SinksLoaded());
        EXPECT_TRUE(stack.mod->Operator().IsLoadedFromFile());
        if (!evaluateFirst) {
            // The freshly loaded modifier's clone reads the file's sinks.
            RemapDir remap;
            auto* clone = static_cast<Sc*>(static_cast<Modifier*>(stack.mod->Clone(remap)));
            ASSERT_NE(clone, nullptr);
            EXPECT_EQ(clone->Operator().GetSinkCount(), 3);
            clone->DeleteThis();
            std::vector<uint8_t> again;
            ASSERT_EQ(SaveSceneToBytes(*stack.session.core, again), IO_OK);
            EXPECT_EQ(stack.Point3s(Sc::Parameter_SinkPts), sinkPoints);
            EXPECT_EQ(stack.Ints(Sc::Parameter_SinkInd), sinkInts);
            EXPECT_EQ(stack.Point3s(Sc::Parameter_VertexSinkDirections), field);
            continue;
        }
        const std::vector<Vector3> reloaded = stack.Points();
        EXPECT_EQ(reloaded, combed) << "bit for bit";
        EXPECT_EQ(stack.Point3s(Sc::Parameter_VertexSinkDirections), field) << "the stored field was used";
        EXPECT_FALSE(stack.mod->Operator().IsLoadedFromFile());
        EXPECT_EQ(stack.mod->Operator().GetSinkMirrorTypes(), (std::vector<int32_t>{0, 0, 3}));
    }
}

// "Detach Sinks" on: the strands pass uncombed and the sinks' directions turn to object space;
// off again: every sink goes back to the nearest surface point and the strands are combed as
// before. On and off without an evaluation between leaves one pending re-attach.
TEST(SurfaceCombModifier, DetachedSinksStopCombingAndReattachToTheSurface)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    stack.CreateSinkAt(2, 20);
    const std::vector<Vector3> combed = stack.Points();
    stack.mod->DisableMod();
    const std::vector<Vector3> uncombed = stack.Points();
    stack.mod->EnableMod();
    const Vector3 surfaceDirection = stack.mod->Operator().GetSinkDirection(0);

    stack.Block()->SetValue(Sc::Parameter_DetachSinks, 0, 1);
    ExpectNear(stack.Points(), uncombed);
    const Vector3 objectDirection = stack.mod->Operator().GetSinkDirection(0);
    EXPECT_GT((objectDirection - surfaceDirection).Length(), 1e-3f) << "turned into object space";
    EXPECT_EQ(stack.Point3s(Sc::Parameter_SinkPts)[1], Tavrin::Plugins::ToPoint3(objectDirection));
    ExpectNear(stack.Points(), uncombed);

    stack.Block()->SetValue(Sc::Parameter_DetachSinks, 0, 0);
    EXPECT_TRUE(SamePoints(stack.Points(), combed, 1e-3f)) << "re-attached where it was";
    EXPECT_LT((stack.mod->Operator().GetSinkDirection(0) - surfaceDirection).Length(), 1e-4f);

    // On and off between two evaluations: the sinks never left their surface frames and keep them.
    const Vector3 attached = stack.mod->Operator().GetSinkDirection(0);
    stack.Block()->SetValue(Sc::Parameter_DetachSinks, 0, 1);
    stack.Block()->SetValue(Sc::Parameter_DetachSinks, 0, 0);
    EXPECT_TRUE(SamePoints(stack.Points(), combed, 1e-3f));
    EXPECT_EQ(stack.mod->Operator().GetSinkDirection(0), attached);
}

// The record takes every field from its parameter, the legacy group as the evaluation applies it,
// and the sinks element by element; tables of lying lengths are refused when it is written.
TEST(SurfaceCombModifier, ItsRecordTakesEveryFieldAndTheSinks)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    stack.CreateSinkAt(2, 12, Point3(0.2f, 0.3f, 0.5f));
    stack.CreateSinkAt(1, 30);
    stack.mod->Operator().SetSinkLength(1, 4.0f);
    stack.mod->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    stack.Points();
    IParamBlock2* block = stack.Block();
    block->SetValue(Sc::Parameter_GroupId, 0, 3);
    block->SetValue(Sc::Parameter_SurfChaos, 0, 0.4f);
    block->SetValue(Sc::Parameter_Seed, 0, 17);
    block->SetValue(Sc::Parameter_OrientType, 0, 0);
    block->SetValue(Sc::Parameter_ApplyToShape, 0, 0);
    block->SetValue(Sc::Parameter_MinimumBendValue, 0, -0.25f);
    block->SetValue(Sc::Parameter_MaximumBendValue, 0, 0.75f);
    block->SetValue(Sc::Parameter_UseVectorOrientationMap, 0, 1);
    block->SetValue(Sc::Parameter_AffStr, 0, 1);
    block->SetValue(Sc::Parameter_ChaosChan, 0, 0x3);
    recordmapping_testing::RecordMapping mapping;
    const Ops::SurfaceCombParams params = mapping.Map<Ops::SurfaceCombParams>(*stack.mod, 10.0f);
    EXPECT_FALSE(params.detachSinks);
    EXPECT_EQ(params.strandGroupPattern, "3") << "the legacy group, not every strand";
    EXPECT_FALSE(params.applyToShape);
    EXPECT_TRUE(params.applyToDirection);
    EXPECT_FLOAT_EQ(params.minimumBendValue, -0.25f) << "no length scale";
    EXPECT_FLOAT_EQ(params.maximumBendValue, 0.75f);
    EXPECT_FLOAT_EQ(params.chaos, 0.4f);
    EXPECT_EQ(params.seed, 17);
    EXPECT_EQ(params.orientationType, 0);
    EXPECT_TRUE(params.useVectorOrientationMap);
    EXPECT_TRUE(params.affectWholeStrand);
    ASSERT_FALSE(params.chaosMapAndChannel.channelOrNull.IsNull());
    EXPECT_TRUE(params.slopeMapAndChannel.channelOrNull.IsNull());
    const std::vector<Ops::CurvePointParam> knots = {{0.0f, 0.0f}, {0.6f, 0.7f}, {1.0f, 1.0f}};
    EXPECT_EQ(params.slopeDiagram.controlPoints, knots);
    ASSERT_EQ(params.sinks.size(), 2u);
    EXPECT_EQ(params.sinks[0].type, 2);
    EXPECT_EQ(params.sinks[0].meshSurfacePosition.faceIndex, 12u);
    EXPECT_FLOAT_EQ(params.sinks[0].meshSurfacePosition.barycentricCoordinate.x(), 0.2f);
    EXPECT_FLOAT_EQ(params.sinks[0].meshSurfacePosition.barycentricCoordinate.y(), 0.3f);
    EXPECT_FLOAT_EQ(params.sinks[0].direction.x(), 1.0f);
    EXPECT_EQ(Tavrin::Plugins::ToPoint3(params.sinks[1].position), stack.Point3s(Sc::Parameter_SinkPts)[3]);
    EXPECT_FLOAT_EQ(params.sinks[1].length, 4.0f);
    EXPECT_EQ(params.sinks[1].type, 1);

    // A table one entry short: the record refuses it.
    block->SetCount(Sc::Parameter_SinkLengths, 1);
    Sc* loadedLike = stack.mod;
    recordmapping_testing::RecordMapping other;
    EXPECT_THROW(other.Map<Ops::SurfaceCombParams>(*loadedLike), std::logic_error);
}

IPoint2 PixelAbove(const Vector3& world) { return IPoint2(320 + int(std::lround(world.x())), 240 - int(std::lround(world.y()))); }

// A click of the create mode on the sphere makes a repelling sink pointing along X, ALT an
// attracting one, a drag beyond 4% of the view a directional one along the drag; "Create
// symmetrical" adds the mirror. Each is one undo step "Create sink"; without a distribution
// object the mode says so and ends at the next mouse event.
TEST(SurfaceCombModifier, TheCreateModeMakesSinksByClickAltAndDrag)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    CombPanel panel(stack.session.core, stack.mod, 0);
    theHold.ClearStack();
    ASSERT_EQ(stack.Call(Sc::Function_CreateSink), FPS_OK);
    EXPECT_EQ(stack.mod->SubObjectLevel(), 1) << "the mode works at the sinks' level";
    ASSERT_NE(stack.session.core->GetCommandMode(), nullptr);
    EXPECT_EQ(stack.session.core->GetCommandMode()->ID(), 0x12001);
    CommandModeDriver mouse;
    struct Gesture {
        const char* name;
        int flags;
        IPoint2 release;
        int type;
    };
    const IPoint2 press(323, 236);
    const Gesture gestures[] = {{"click", 0, press, 0},
                                {"alt click", MOUSE_ALT, press, 1},
                                {"drag", 0, IPoint2(press.x + 60, press.y), 2},
                                {"short drag", 0, IPoint2(press.x + 4, press.y), 0}};
    int made = 0;
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        mouse.Press(press, MOUSE_LBUTTON | gesture.flags);
        mouse.Move(gesture.release, gesture.flags);
        mouse.Release(gesture.release, gesture.flags);
        ++made;
        ASSERT_EQ(stack.SinkCount(), made);
        const int i = made - 1;
        EXPECT_EQ(stack.mod->Operator().GetSinkType(i), gesture.type);
        const Vector3 d = stack.mod->Operator().GetSinkDirection(i);
        if (gesture.type == 2) {
            EXPECT_GT(d.Length(), 30.0f) << "the drag's length is its strength";
            EXPECT_NEAR(d.z(), 0.0f, 1e-3f) << "in the tangent plane";
        } else {
            EXPECT_EQ(d, Vector3(1.0f, 0.0f, 0.0f));
        }
        EXPECT_GT(stack.mod->Operator().GetSinkPosition(i).z(), 15.0f) << "on the top of the sphere";
        EXPECT_EQ(theHold.NumUndoSteps(), made);
        EXPECT_EQ(theHold.UndoName(), "Create sink");
    }
    mouse.Click(IPoint2(5, 5));
    EXPECT_EQ(stack.SinkCount(), made) << "off the surface nothing is made";

    stack.Block()->SetValue(Sc::Parameter_UiSinkMirrorEnable, 0, 1);
    stack.Block()->SetValue(Sc::Parameter_UiSinkMirrorAxis, 0, 1);
    mouse.Click(IPoint2(310, 230));
    ASSERT_EQ(stack.SinkCount(), made + 2);
    EXPECT_EQ(stack.mod->Operator().GetSinkMirrorType(made + 1), 2);
    EXPECT_EQ(stack.mod->Operator().GetMirroredSinkSourceIndex(made + 1), made);
    theHold.Undo();
    EXPECT_EQ(stack.SinkCount(), made) << "the sink and its mirror are one step";
    theHold.Redo();
    EXPECT_EQ(stack.SinkCount(), made + 2);
    mouse.RightClick(IPoint2(5, 5));
    EXPECT_NE(stack.session.core->GetCommandMode() ? stack.session.core->GetCommandMode()->ID() : 0, 0x12001);
}

// Straight strands have no distribution object: the mode says so and ends at the next mouse event.
TEST(SurfaceCombModifier, WithoutADistributionObjectTheCreateModeSaysSo)
{
    ModifierStack<Sc> plain(Kv::SurfaceCombModifierClassId);
    ASSERT_NE(plain.mod, nullptr);
    plain.Points();
    Win32::Testing::ScriptedUser user;
    user.QueueMessageBoxAnswer(IDOK);
    CombPanel other(plain.session.core, plain.mod, 0);
    FPValue none;
    ASSERT_EQ(reinterpret_cast<FPMixinInterface*>(plain.mod->GetInterface(Kv::SurfaceCombModifierInterfaceId))
                  ->Invoke(Sc::Function_CreateSink, 0, none, nullptr),
              FPS_OK);
    ASSERT_EQ(user.messageBoxes.size(), 1u);
    EXPECT_EQ(user.messageBoxes[0].text.rfind(L"I need a distribution object\nThis hair doesn't appear to be using one\n", 0), 0u);
    CommandModeDriver next;
    next.Move(IPoint2(100, 100));
    EXPECT_NE(plain.session.core->GetCommandMode() ? plain.session.core->GetCommandMode()->ID() : 0, 0x12001) << "the mode ended";
}

// Two nodes share one modifier and each keeps its own selection of the one sink list: selecting
// all and inverting never takes a mirrored copy; deleting deletes the union once, and its undo
// brings every sink back; sinks are drawn in their colours (selected, plain, mirrored) and picked honouring the flags,
// mirrored copies never.
TEST(SurfaceCombModifier, SinksAreSelectedDrawnPickedAndDeletedAcrossNodes)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    generation_testing::Gfm* secondGuides = nullptr;
    INode* second = stack.session.SphereWithModifier(secondGuides, 12, "Second");
    secondGuides->GetParamBlock(0)->SetValue(generation_testing::Gfm::Parameter_Count, 0, 60);
    GetOrCreateDerivedObject(second)->AddModifier(stack.mod);
    stack.Points();
    second->EvalWorldState(0);
    // Three sinks near the top, the middle one mirrored across X.
    CombPanel panel(stack.session.core, stack.mod, 1);
    CommandModeDriver mouse;
    ASSERT_EQ(stack.Call(Sc::Function_CreateSink), FPS_OK);
    for (const IPoint2 at : {IPoint2(315, 240), IPoint2(322, 232), IPoint2(330, 245)})
        mouse.Click(at);
    stack.session.core->PopCommandMode();
    ASSERT_EQ(stack.SinkCount(), 3);
    ASSERT_EQ(stack.Call(Sc::Function_SetSinkMirrorType, {FPValue(TYPE_INT, 1), FPValue(TYPE_INT, 1)}), FPS_OK);
    ASSERT_EQ(stack.SinkCount(), 4);
    stack.Points();
    second->EvalWorldState(0);
    std::vector<Sc::Data*> datas = stack.mod->GetLocalDataList();
    ASSERT_EQ(datas.size(), 2u);

    stack.mod->SelectAll(1);
    for (Sc::Data* data : datas) {
        EXPECT_EQ(data->selection.NumberSet(), 3) << "the mirrored copy stays unselected";
        EXPECT_FALSE(data->IsSelected(3));
    }
    stack.mod->InvertSelection(1);
    EXPECT_EQ(datas[0]->selection.NumberSet(), 0);

    // Drawing: one circle per sink in its colour; the selected yellow, the mirror darker.
    ModContext* mc = stack.Context();
    datas[0]->selection.Set(0);
    ViewExp& view = stack.session.core->GetActiveViewExp();
    GraphicsWindow* gw = view.getGW();
    gw->ClearRecording();
    stack.mod->Display(0, stack.node, &view, 0, mc);
    std::vector<Point3> markerColors;
    for (const DrawCall& call : gw->Recording().calls)
        if (call.kind == DrawCall::Marker)
            markerColors.push_back(call.lineColor);
    EXPECT_EQ(markerColors, (std::vector<Point3>{Point3(1, 1, 0), Point3(0, 1, 1), Point3(0, 1, 1), Point3(0.0f, 0.5f, 0.6f)}));
    stack.session.core->SetSubObjectLevel(0);
    gw->ClearRecording();
    stack.mod->Display(0, stack.node, &view, 0, mc);
    EXPECT_TRUE(gw->Recording().calls.empty()) << "nothing at the object level";
    stack.session.core->SetSubObjectLevel(1);

    // Picking: at each sink's circle, as the flags allow; never the mirror.
    struct Pick {
        int sink;
        int flags;
        bool hit;
    };
    const Pick picks[] = {{0, 0, true}, {0, HIT_SELONLY, true}, {0, HIT_UNSELONLY, false}, {2, HIT_SELONLY, false}, {2, 0, true}, {3, 0, false}};
    for (const Pick& pick : picks) {
        SCOPED_TRACE(testing::Message() << "sink " << pick.sink << ", flags " << pick.flags);
        view.ClearSubObjHitList();
        IPoint2 at = PixelAbove(stack.mod->Operator().GetSinkPosition(pick.sink));
        stack.mod->HitTest(0, stack.node, POINT_RGN, TRUE, pick.flags | HIT_ABORTONHIT, &at, &view, mc);
        bool found = false;
        for (HitRecord* record = view.GetSubObjHitList().First(); record; record = record->Next())
            found = found || static_cast<int>(record->hitInfo) == pick.sink;
        EXPECT_EQ(found, pick.hit);
    }

    // The second node selects sink 2; deleting removes sinks 0 and 2 (and 0's nothing, 1 stays
    // with its mirror).
    datas[1]->selection.Set(2);
    theHold.ClearStack();
    ASSERT_EQ(stack.Call(Sc::Function_DeleteSelSinks), FPS_OK);
    EXPECT_EQ(theHold.UndoName(), "Delete sinks");
    ASSERT_EQ(stack.SinkCount(), 2);
    EXPECT_EQ(stack.mod->Operator().GetMirroredSinkSourceIndex(1), 0) << "the kept sink and its mirror";
    for (Sc::Data* data : datas) {
        EXPECT_EQ(data->selection.NumberSet(), 0);
    }
    theHold.Undo();
    EXPECT_EQ(stack.SinkCount(), 4);
    theHold.Redo();
    EXPECT_EQ(stack.SinkCount(), 2);
}

// A move at the sinks' level slides a sink over the surface (a move off it leaves the sink); at
// the tips' level it turns only the arrow; each drag is one undo step.
TEST(SurfaceCombModifier, MovingSinksAndTipsFollowsTheSurface)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    CombPanel panel(stack.session.core, stack.mod, 1);
    CommandModeDriver mouse;
    ASSERT_EQ(stack.Call(Sc::Function_CreateSink), FPS_OK);
    mouse.Click(IPoint2(320, 240));
    stack.session.core->PopCommandMode();
    ASSERT_EQ(stack.SinkCount(), 1);
    stack.Points();
    stack.mod->SelectAll(1);
    const Vector3 start = stack.mod->Operator().GetSinkPosition(0);

    // The selection's axes: at the sink, Y up along the surface normal (the sphere's radial
    // direction), Z back along the sink's direction.
    struct Axes : SubObjAxisCallback {
        void Center(Point3 c, int) override { centres.push_back(c); }
        void TM(Matrix3 tm, int) override { tms.push_back(tm); }
        std::vector<Point3> centres;
        std::vector<Matrix3> tms;
    } axes;
    stack.mod->GetSubObjectCenters(&axes, 0, stack.node, stack.Context());
    stack.mod->GetSubObjectTMs(&axes, 0, stack.node, stack.Context());
    ASSERT_EQ(axes.centres.size(), 1u);
    ASSERT_EQ(axes.tms.size(), 1u);
    EXPECT_LT(Length(axes.centres[0] - Tavrin::Plugins::ToPoint3(start)), 1e-3f);
    EXPECT_LT(Length(axes.tms[0].GetTrans() - Tavrin::Plugins::ToPoint3(start)), 1e-3f);
    EXPECT_GT(DotProd(Normalize(axes.tms[0].GetRow(1)), Normalize(Tavrin::Plugins::ToPoint3(start))), 0.95f);
    EXPECT_LT(std::fabs(DotProd(Normalize(axes.tms[0].GetRow(2)), Normalize(Tavrin::Plugins::ToPoint3(start)))), 0.3f);

    theHold.ClearStack();
    stack.session.core->PushCommandMode(stack.session.core->GetTransformModes().move);
    const IPoint2 from = PixelAbove(start);
    mouse.Press(from);
    mouse.Move(IPoint2(from.x + 5, from.y));
    mouse.Release(IPoint2(from.x + 10, from.y));
    const Vector3 moved = stack.mod->Operator().GetSinkPosition(0);
    EXPECT_NEAR(moved.x() - start.x(), 10.0f, 0.5f);
    EXPECT_NEAR(moved.Length(), 20.0f, 0.5f) << "on the sphere";
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    theHold.Undo();
    EXPECT_EQ(stack.mod->Operator().GetSinkPosition(0), start);
    theHold.Redo();
    EXPECT_EQ(stack.mod->Operator().GetSinkPosition(0), moved);

    mouse.Press(PixelAbove(moved));
    mouse.Release(IPoint2(600, 20));
    EXPECT_EQ(stack.mod->Operator().GetSinkPosition(0), moved) << "off the surface the sink stays";
    stack.session.core->PopCommandMode();

    stack.session.core->SetSubObjectLevel(2);
    EXPECT_EQ(stack.session.core->GetTransformModes().rotate, nullptr);
    const Vector3 before = stack.mod->Operator().GetSinkDirection(0);
    Matrix3 partm;
    Matrix3 axis;
    Point3 shift(0.0f, 3.0f, 0.0f);
    stack.mod->Move(0, partm, axis, shift);
    EXPECT_EQ(stack.mod->Operator().GetSinkPosition(0), moved) << "a tip moves its arrow only";
    EXPECT_GT((stack.mod->Operator().GetSinkDirection(0) - before).Length(), 1.0f);
}

// The levels show their rollouts: the settings and the curve at the object level, only "Sink
// Management" at the sinks' levels; its toolbar sets the type of the selected sinks, its spinners
// their weight and length, and it shows the first selected sink.
TEST(SurfaceCombModifier, TheLevelsShowTheirRolloutsAndSinkManagementEditsTheSelection)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    stack.CreateSinkAt(0, 5);
    stack.CreateSinkAt(1, 7);
    CombPanel panel(stack.session.core, stack.mod, 0);
    IRollupWindow* rollup = GetCommandPanelRollup();
    IParamBlock2* block = stack.Block();
    const auto openAndShown = [&](MapID map) {
        const int index = rollup->GetPanelIndex(block->GetMap(map)->GetHWnd());
        return index >= 0 && rollup->IsPanelOpen(index) && rollup->IsPanelShown(index);
    };
    ASSERT_NE(block->GetMap(1), nullptr);
    EXPECT_TRUE(openAndShown(0));
    EXPECT_FALSE(openAndShown(1));
    EXPECT_TRUE(openAndShown(2));
    stack.session.core->SetSubObjectLevel(1);
    EXPECT_FALSE(openAndShown(0));
    EXPECT_TRUE(openAndShown(1));
    EXPECT_FALSE(openAndShown(2));
    ISubObjType* type = stack.mod->GetSubObjType(-1);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->GetName(), "Sinks");
    EXPECT_STREQ(stack.mod->GetSubObjType(1)->GetName(), "Sink Tips");

    HWND dialog = block->GetMap(1)->GetHWnd();
    ASSERT_NE(dialog, nullptr);
    stack.mod->Operator().SetSinkLength(1, 2.5f);
    for (Sc::Data* data : stack.mod->GetLocalDataList())
        data->selection.Set(1);
    stack.mod->UpdateSinkControls();
    ISpinnerControl* length = GetISpinner(GetDlgItem(dialog, Sc::IDC_SINK_LENGTH));
    ASSERT_NE(length, nullptr);
    EXPECT_FLOAT_EQ(length->GetFVal(), 2.5f);
    ReleaseISpinner(length);
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, Sc::IDC_SINK_TYPES));
    ASSERT_NE(toolbar, nullptr);
    ICustButton* attract = toolbar->GetICustButton(Sc::ID_SINK_TYPE_FIRST + 1);
    ASSERT_NE(attract, nullptr);
    EXPECT_TRUE(attract->IsChecked());
    ReleaseICustButton(attract);
    ReleaseICustToolbar(toolbar);

    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(Sc::ID_SINK_TYPE_FIRST + 2, 0), 0);
    EXPECT_EQ(stack.mod->Operator().GetSinkType(1), 2);
    EXPECT_EQ(stack.mod->Operator().GetSinkType(0), 0) << "unselected";
    ISpinnerControl* weight = GetISpinner(GetDlgItem(dialog, Sc::IDC_SINK_WEIGHT));
    weight->SetValue(3.0f, FALSE);
    ReleaseISpinner(weight);
    SendMessageW(dialog, CC_SPINNER_CHANGE, MAKEWPARAM(Sc::IDC_SINK_WEIGHT, 0), 0);
    EXPECT_NEAR(stack.mod->Operator().GetSinkDirection(1).Length(), 3.0f, 1e-5f);
    NMTTDISPINFOW tip;
    tip.hdr.idFrom = Sc::ID_SINK_TYPE_FIRST + 1;
    tip.hdr.code = TTN_GETDISPINFOW;
    SendMessageW(dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(tip.lpszText, nullptr);
    EXPECT_EQ(std::wstring(tip.lpszText), L"Attract hair");
}

// A loaded block whose sink tables lie (counts that disagree, faces off the mesh, bad mirrors,
// short lengths, a field of the wrong size) evaluates, draws and scripts without a crash: what
// cannot be read is dropped with a warning, what can is used.
TEST(SurfaceCombModifier, LyingSinkTablesOfALoadedBlockAreSurvived)
{
    struct Tables {
        const char* name;
        std::vector<Point3> points;
        std::vector<int> ints;
        std::vector<int> mirrorTypes;
        std::vector<int> mirrorSources;
        std::vector<float> lengths;
        int fieldEntries;
        int expectedSinks;
    };
    const Point3 p(0.0f, 0.0f, 20.0f), d(1.0f, 0.0f, 0.0f), b(0.3f, 0.3f, 0.4f);
    const Tables cases[] = {
        {"vectors not a multiple of three", {p, d, b, p, d}, {0, 3, 1, 4}, {}, {}, {1, 1}, 0, 0},
        {"integers not a multiple of two", {p, d, b}, {0, 3, 1}, {}, {}, {1}, 0, 0},
        {"counts that disagree", {p, d, b, p, d, b}, {0, 3}, {}, {}, {1, 1}, 0, 0},
        {"faces off the mesh", {p, d, b, p, d, b}, {2, 99999, 0, -5}, {0, 0}, {-1, -1}, {1, 1}, 0, 2},
        {"a mirror of a missing source", {p, d, b, p, d, b}, {0, 3, 0, 4}, {0, 2}, {-1, 7}, {1, 1}, 0, 2},
        {"a mirror type of nine", {p, d, b, p, d, b}, {0, 3, 0, 4}, {0, 9}, {-1, 0}, {1, 1}, 0, 2},
        {"mirror lists of another length", {p, d, b, p, d, b}, {0, 3, 0, 4}, {0}, {-1, -1, -1}, {1, 1}, 0, 2},
        {"no lengths", {p, d, b, p, d, b}, {2, 3, 1, 4}, {0, 0}, {-1, -1}, {}, 0, 2},
        {"a field of the wrong size", {p, d, b}, {2, 3}, {0}, {-1}, {1}, 3, 1},
    };
    for (const Tables& c : cases) {
        SCOPED_TRACE(c.name);
        CombStack stack;
        ASSERT_NE(stack.mod, nullptr);
        GetOrCreateDerivedObject(stack.node)->DeleteModifier(0);
        auto* loaded = static_cast<Sc*>(static_cast<Modifier*>(stack.session.LibClassDesc(Sc::ClassRow)->Create(TRUE)));
        ASSERT_NE(loaded, nullptr);
        IParamBlock2* block = loaded->GetParamBlock(0);
        ASSERT_NE(block, nullptr);
        if (!c.points.empty())
            block->Append(Sc::Parameter_SinkPts, static_cast<int>(c.points.size()), c.points.data());
        if (!c.ints.empty())
            block->Append(Sc::Parameter_SinkInd, static_cast<int>(c.ints.size()), c.ints.data());
        if (!c.mirrorTypes.empty())
            block->Append(Sc::Parameter_SinkMirrorTypes, static_cast<int>(c.mirrorTypes.size()), c.mirrorTypes.data());
        if (!c.mirrorSources.empty())
            block->Append(Sc::Parameter_SinkMirrorSourceIndices, static_cast<int>(c.mirrorSources.size()), c.mirrorSources.data());
        block->SetCount(Sc::Parameter_SinkLengths, static_cast<int>(c.lengths.size()));
        for (size_t i = 0; i < c.lengths.size(); ++i)
            block->SetValue(Sc::Parameter_SinkLengths, 0, c.lengths[i], static_cast<int>(i));
        const std::vector<Point3> field(static_cast<size_t>(c.fieldEntries), Point3(1, 0, 0));
        if (!field.empty())
            block->Append(Sc::Parameter_VertexSinkDirections, c.fieldEntries, field.data());
        GetOrCreateDerivedObject(stack.node)->AddModifier(loaded);
        stack.mod = loaded;
        const std::vector<Vector3> points = stack.Points();
        ASSERT_FALSE(points.empty());
        for (const Vector3& point : points) {
            ASSERT_TRUE(std::isfinite(point.x()) && std::isfinite(point.y()) && std::isfinite(point.z()));
        }
        EXPECT_EQ(stack.SinkCount(), c.expectedSinks);
        CombPanel panel(stack.session.core, loaded, 1);
        loaded->SelectAll(1);
        ViewExp& view = stack.session.core->GetActiveViewExp();
        loaded->Display(0, stack.node, &view, 0, stack.Context());
        IPoint2 at(320, 240);
        loaded->HitTest(0, stack.node, POINT_RGN, TRUE, 0, &at, &view, stack.Context());
        FPValue none;
        stack.Call(Sc::Function_SetSinkStrength, {FPValue(TYPE_INT, -1), FPValue(TYPE_FLOAT, 2.0f)});
        EXPECT_NO_THROW(stack.Call(Sc::Function_DeleteSelSinks));
        EXPECT_EQ(stack.SinkCount(), 0);
        stack.Points();
    }
}

// The clump and comb fuzz corpus: stored tables with lying lengths and bad indices in a loaded
// Clump modifier and a loaded Surface Comb above it. Each evaluates to finite guides at two times,
// draws, and clones; a comb whose sink tables disagree starts without sinks.
TEST(SurfaceCombModifier, TheClumpAndCombTablesFuzzCorpusEvaluatesCleanly)
{
    const auto corpus = ReadCorpus("clumpcomb");
    ASSERT_TRUE(corpus.has_value());
    ASSERT_FALSE(corpus->empty());
    for (const CorpusFile& file : *corpus) {
        SCOPED_TRACE(file.name);
        CombStack stack;
        ASSERT_NE(stack.mod, nullptr);
        IDerivedObject* derived = GetOrCreateDerivedObject(stack.node);
        derived->DeleteModifier(0);
        auto* clump = static_cast<Kv::ClumpModifier*>(
            static_cast<Modifier*>(stack.session.LibClassDesc(Kv::ClumpModifier::ClassRow)->Create(TRUE)));
        auto* comb = static_cast<Sc*>(static_cast<Modifier*>(stack.session.LibClassDesc(Sc::ClassRow)->Create(TRUE)));
        ASSERT_NE(clump, nullptr);
        ASSERT_NE(comb, nullptr);
        clumpcombfuzz::FillClumpCombTables(clump->GetParamBlock(), comb->GetParamBlock(), file.bytes);
        derived->AddModifier(clump);
        derived->AddModifier(comb);
        stack.mod = comb;
        for (TimeValue t : {0, 10}) {
            const std::vector<Vector3> points = stack.Points(t);
            ASSERT_FALSE(points.empty());
            for (const Vector3& point : points) {
                ASSERT_TRUE(std::isfinite(point.x()) && std::isfinite(point.y()) && std::isfinite(point.z()));
            }
        }
        const int vectors = comb->GetParamBlock()->Count(Sc::Parameter_SinkPts);
        const int integers = comb->GetParamBlock()->Count(Sc::Parameter_SinkInd);
        if (vectors % 3 != 0 || integers % 2 != 0 || vectors / 3 != integers / 2) {
            EXPECT_EQ(stack.SinkCount(), 0) << vectors << " vectors, " << integers << " integers";
        }
        ViewExp& view = stack.session.core->GetActiveViewExp();
        comb->Display(0, stack.node, &view, 0, stack.Context());
        RemapDir remap;
        ReferenceTarget* copy = remap.CloneRef(comb);
        ASSERT_NE(copy, nullptr);
        copy->DeleteThis();
    }
}

// A groom generated from the stack carries the comb's values and its sinks; built again, the new
// modifier has the same sinks in its operator and its tables, and combs the same.
TEST(SurfaceCombModifier, AGroomCarriesTheSinksAndBuildsThemBack)
{
    CombStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    stack.CreateSinkAt(2, 12);
    stack.CreateSinkAt(1, 30);
    stack.Block()->SetValue(Sc::Parameter_SurfChaos, 0, 0.35f);
    stack.Points();
    Tavrin::Core::Template groom;
    Kv::GenerateGroom(stack.node, groom, true, L"Combed");
    ASSERT_EQ(groom.nodes.size(), 3u);
    EXPECT_EQ(groom.nodes[2].type, Tavrin::Core::OperatorType_SurfaceComb);
    const std::string xml = groom.SaveToString(Tavrin::Plugins::Kavrilon::OperatorDefinitionLibraryInstance());
    ASSERT_TRUE(Kv::CreateGroom(Tavrin::Utf8ToUtf16(xml).c_str(), nullptr, 1.0f, 1.0f));
    INode* rebuilt = stack.session.core->GetINodeByName("Combed");
    ASSERT_NE(rebuilt, nullptr);
    auto* again = dynamic_cast<Sc*>(GetOrCreateDerivedObject(rebuilt)->GetModifier(0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Operator().GetSinkCount(), 2);
    EXPECT_EQ(again->Operator().GetSinkType(0), 2);
    EXPECT_FLOAT_EQ(again->GetParamBlock(0)->GetFloat(Sc::Parameter_SurfChaos, 0), 0.35f);
    EXPECT_EQ(again->GetParamBlock(0)->Count(Sc::Parameter_SinkInd), 4) << "stored in the tables";
    EXPECT_EQ(again->GetParamBlock(0)->GetInt(Sc::Parameter_SinkInd, 0, 3), 30);
    const ObjectState os = rebuilt->EvalWorldState(0);
    ASSERT_NE(StrandsOf(os.obj), nullptr);
    // Its own guides (the groom's sphere is its own) combed as the operator does alone with the sinks.
    const std::vector<Vector3> rebuiltPoints = PointsOf(*StrandsOf(os.obj));
    stack.node = rebuilt;
    stack.mod = again;
    ExpectNear(rebuiltPoints, stack.CombDirectly());
}

}  // namespace surfacecombmodifier_test

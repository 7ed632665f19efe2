// The surface comb modifier on a sphere's guides in the loaded plug-in: its sinks made by script, by
// the create mode's mouse and kept in the block's tables; clones, scenes, detaching, undo; the
// sinks as sub-objects (selection, drawing, picking, moving) and the "Sink Management" rollout.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "operators/shaping/surfacecomb.h"
#include "platform/max/core/animate.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/rollupwindow.h"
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
#include "plugins/autodesk/max/kavrilon/private/surfacecombmodifier.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"
#include "plugins/autodeskmaxtypes.h"

namespace surfacecombmodifier_test {

using generation_testing::BothParallelSwitches;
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

// The modifier open in the modify panel at a sub-object level.
struct CombPanel {
    CombPanel(Interface* core, Modifier* mod, int level) : core(core), mod(mod)
    {
        core->SetCurEditObject(mod);
        mod->BeginEditParams(core, 0, nullptr);
        core->SetSubObjectLevel(level);
    }
    ~CombPanel()
    {
        while (core->GetCommandStackSize() > 0)
            core->PopCommandMode();
        mod->EndEditParams(core, 0, nullptr);
        core->SetCurEditObject(nullptr);
    }
    Interface* core;
    Modifier* mod;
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
// and off; the tables hold each sink at the Part's places; the evaluation's stores leave no key,
// no undo record and no change message, and a hair without a surface passes through.
TEST(SurfaceCombModifier, ScriptedSinksCombAsTheOperatorAloneAndFillTheTables)
{
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        CombStack stack;
        ASSERT_NE(stack.mod, nullptr);
        BothParallelSwitches switches(stack.session.PluginParallelSwitch(), parallel);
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

}  // namespace surfacecombmodifier_test

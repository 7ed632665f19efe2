// The hair clustering modifier on hair grown from surface guides by the loaded plug-in: its first
// knots, hair too small to cluster, the stack against the clusterer run directly, clusters kept
// between evaluations and remembered for renders, its two functions, the cluster shape diagram
// edited by messages and kept through saves (also through a cloned node's data), and its record.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "operators/shaping/hairclustering.h"
#include "operators/shaping/rendersettings.h"
#include "platform/max/core/interface.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/win32/gdi.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/hairclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace hairclusteringmodifier_test {

using generation_testing::StackParallelSwitch;
using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Hc = Kv::HairClusteringModifier;
using Hfg = Kv::HairFromGuidesModifier;
using Clusterer = Tavrin::Plugins::Kavrilon::HairClusterer;

// Surface guides on a sphere, hair grown from them, and the clustering modifier above.
struct ClusteringStack {
    explicit ClusteringStack(int hairCount = 300)
    {
        Kv::GuidesFromMeshModifier* guides = nullptr;
        node = session.SphereWithModifier(guides, 8);
        guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 20);
        hairMod = static_cast<Hfg*>(AddModifier(session.core, node, Kv::HairFromGuidesModifierClassId));
        hairMod->pblock->SetValue(Hfg::Parameter_DenseCount, 0, hairCount);
        hairMod->pblock->SetValue(Hfg::Parameter_Count, 0, hairCount);
        mod = static_cast<Hc*>(AddModifier(session.core, node, Kv::HairClusteringModifierClassId));
        block = mod ? mod->GetParamBlock(0) : nullptr;
        if (block) {
            block->SetValue(Hc::Parameter_GenCount, 0, 12);
            block->SetValue(Hc::Parameter_Thresh, 0, 50.0f);
        }
    }
    Kv::Hair* Evaluated(TimeValue t = 0)
    {
        auto* hairObject = dynamic_cast<Kv::HairObject*>(node->EvalWorldState(t).obj);
        return hairObject ? hairObject->GetHair(false) : nullptr;
    }
    std::vector<Vector3> Points(TimeValue t = 0)
    {
        Kv::Hair* hair = Evaluated(t);
        return hair ? PointsOf(*hair) : std::vector<Vector3>();
    }
    std::vector<Vector3> RenderPoints(TimeValue t = 0)
    {
        mod->RenderBegin(t);
        std::vector<Vector3> points = Points(t);
        mod->RenderEnd(t);
        return points;
    }
    Hc::Data* Data()
    {
        ModContext* mc = GetOrCreateDerivedObject(node)->GetModContext(0);
        return mc ? dynamic_cast<Hc::Data*>(mc->localData) : nullptr;
    }
    std::vector<int32_t> Ints(ParamID id)
    {
        std::vector<int32_t> values;
        for (int i = 0; i < block->Count(id); ++i)
            values.push_back(block->GetInt(id, 0, i));
        return values;
    }

    GenerationSession session;
    INode* node = nullptr;
    Hfg* hairMod = nullptr;
    Hc* mod = nullptr;
    IParamBlock2* block = nullptr;
};

// The modifier open in the modify panel, as its functions and parameter reactions need.
struct ClusteringPanel {
    ClusteringPanel(Interface* core, Hc* mod) : core(core), mod(mod)
    {
        core->SetCurEditObject(mod);
    }
    ~ClusteringPanel()
    {
        core->SetCurEditObject(nullptr);
    }
    Interface* core;
    Hc* mod;
};

std::shared_ptr<Kv::Hair> PluginCopyOf(const Kv::Hair& source)
{
    std::unique_ptr<Tavrin::Plugins::Kavrilon::HairBase> made = source.CreateNew();
    auto* typed = dynamic_cast<Kv::Hair*>(made.get());
    if (!typed)
        return nullptr;
    made.release();
    std::shared_ptr<Kv::Hair> copy(typed);
    *copy = source;
    return copy;
}

void ExpectShapeKnots(const Tavrin::Plugins::Kavrilon::ClusterShapeCurve& shape, const std::vector<std::pair<float, float>>& knots)
{
    ASSERT_EQ(shape.knots.size(), knots.size());
    for (size_t i = 0; i < knots.size(); ++i) {
        EXPECT_NEAR(shape.knots[i].position, knots[i].first, 1e-5f) << i;
        EXPECT_NEAR(shape.knots[i].transform(0, 0), knots[i].second, 1e-5f) << i;
        EXPECT_NEAR(shape.knots[i].transform(1, 1), knots[i].second, 1e-5f) << i;
        EXPECT_NEAR(shape.knots[i].transform(2, 2), 1.0f, 1e-5f) << i;
    }
}

// A new modifier has two knots, 0.5 with scale 0.2 and 1.0 with scale 0.4, in shape and block; the
// stack equals the clusterer run directly on the same hair, with the parallel loops on and off.
TEST(HairClusteringModifier, ANewModifierHasTwoKnotsAndTheStackEqualsTheClusterer)
{
    ClusteringStack stack;
    ASSERT_NE(stack.mod, nullptr);
    ExpectShapeKnots(stack.mod->Shape(), {{0.5f, 0.2f}, {1.0f, 0.4f}});
    EXPECT_EQ(stack.block->Count(Hc::Parameter_GlobKnotsPos), 2);
    EXPECT_EQ(stack.block->Count(Hc::Parameter_GlobKnotsTM), 2);
    stack.mod->DisableMod();
    Kv::Hair* input = stack.Evaluated();
    ASSERT_NE(input, nullptr);
    const std::shared_ptr<Kv::Hair> copy = PluginCopyOf(*input);
    ASSERT_NE(copy, nullptr);
    stack.mod->EnableMod();
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel);
        StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        stack.mod->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        const std::vector<Vector3> clustered = stack.Points();
        std::shared_ptr<Kv::Hair> direct = PluginCopyOf(*copy);
        Clusterer clusterer;
        clusterer.SetValue(0, 12);
        clusterer.SetValue(1, 1);
        Tavrin::Plugins::Kavrilon::ClusterShapeCurve shape = stack.mod->Shape();
        shape.distanceThreshold = 50.0f;
        ASSERT_TRUE(clusterer.Apply(direct.get(), &shape));
        ExpectNear(clustered, PointsOf(*direct));
        EXPECT_NE(clustered, PointsOf(*copy)) << "the strands were pulled";
    }
}

// A hair of 3 strands passes untouched and its validity is not narrowed.
TEST(HairClusteringModifier, AHairTooSmallToClusterPassesUntouched)
{
    ClusteringStack stack(3);
    ASSERT_NE(stack.mod, nullptr);
    stack.mod->DisableMod();
    const std::vector<Vector3> input = stack.Points();
    stack.mod->EnableMod();
    ASSERT_EQ(stack.Evaluated()->GetStrandCount(), 3);
    ExpectNear(stack.Points(), input);
    ASSERT_NE(stack.Data(), nullptr);
    EXPECT_TRUE(stack.Data()->viewport.GetStrandClusterIndices().empty());
}

// With "Dynamic Update" off a new cluster count leaves the viewport clusters as they are; with it
// on, the next evaluation makes the new number of clusters.
TEST(HairClusteringModifier, DynamicUpdateDecidesWhetherACountChangeRegeneratesTheClusters)
{
    ClusteringStack stack;
    ASSERT_NE(stack.mod, nullptr);
    ClusteringPanel panel(stack.session.core, stack.mod);
    stack.Points();
    ASSERT_NE(stack.Data(), nullptr);
    EXPECT_EQ(stack.Data()->viewport.GetClusters().size(), 12u);
    stack.block->SetValue(Hc::Parameter_DynUpdate, 0, 0);
    stack.block->SetValue(Hc::Parameter_GenCount, 0, 20);
    stack.Points();
    EXPECT_EQ(stack.Data()->viewport.GetClusters().size(), 12u) << "kept";
    stack.block->SetValue(Hc::Parameter_DynUpdate, 0, 1);
    stack.block->SetValue(Hc::Parameter_GenCount, 0, 25);
    stack.Points();
    EXPECT_EQ(stack.Data()->viewport.GetClusters().size(), 25u);
}

// "Remember Clusters" stores the render clusters at a render, one index per strand, and later
// renders reuse them though the parameters changed; a render with it off still stores them, and
// renders ignore them. Clearing and evaluating again gives the same clusters.
TEST(HairClusteringModifier, RememberedRenderClustersAreStoredAndReused)
{
    ClusteringStack stack;
    ASSERT_NE(stack.mod, nullptr);
    const std::vector<Vector3> first = stack.RenderPoints();
    const int strands = stack.Evaluated()->GetStrandCount();
    EXPECT_EQ(stack.block->Count(Hc::Parameter_CachedStrandClusterIndices), strands) << "stored with remembering off";
    stack.block->SetValue(Hc::Parameter_GenSeed, 0, 7);
    EXPECT_NE(stack.RenderPoints(), first) << "ignored with remembering off";

    stack.block->SetValue(Hc::Parameter_UseRenderCache, 0, 1);
    stack.block->ZeroCount(Hc::Parameter_CachedStrandClusterIndices);
    const std::vector<Vector3> remembered = stack.RenderPoints();
    const std::vector<int32_t> stored = stack.Ints(Hc::Parameter_CachedStrandClusterIndices);
    ASSERT_EQ(static_cast<int>(stored.size()), strands);
    EXPECT_EQ(stack.Ints(Hc::Parameter_CachedClusterIndices).size(), 12u);
    stack.block->SetValue(Hc::Parameter_GenSeed, 0, 3);
    stack.block->SetValue(Hc::Parameter_GenCount, 0, 30);
    // A node that renders with the block alone (its own clusterers fresh) uses the stored clusters.
    Hc::Data* data = stack.Data();
    data->render.ClearClusters();
    ExpectNear(stack.RenderPoints(), remembered);
    EXPECT_EQ(stack.Ints(Hc::Parameter_CachedStrandClusterIndices), stored);

    // ClearClusters, then the same clusters again from the same parameters.
    ClusteringPanel panel(stack.session.core, stack.mod);
    stack.block->SetValue(Hc::Parameter_UseRenderCache, 0, 0);
    const std::vector<Vector3> viewport = stack.Points();
    auto* mixin = reinterpret_cast<FPMixinInterface*>(stack.mod->GetInterface(Kv::HairClusteringModifierInterfaceId));
    ASSERT_NE(mixin, nullptr);
    FPValue result;
    EXPECT_EQ(mixin->Invoke(FunctionID(1), 0, result, nullptr), FPS_OK);
    EXPECT_TRUE(data->viewport.GetClusters().empty());
    EXPECT_EQ(stack.block->Count(Hc::Parameter_CachedStrandClusterIndices), 0);
    ExpectNear(stack.Points(), viewport);
}

// "GenerateClusters" and "ClearClusters" by id and through the MAXScript evaluator; they act only
// while the rollout is open; unknown ids are no functions. Toggling "Remember Clusters" on with
// dynamic update forces a render-mode evaluation that stores one index per strand.
TEST(HairClusteringModifier, ItsTwoFunctionsRunByScriptWhileTheRolloutIsOpen)
{
    ClusteringStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    auto* mixin = reinterpret_cast<FPMixinInterface*>(stack.mod->GetInterface(Kv::HairClusteringModifierInterfaceId));
    ASSERT_NE(mixin, nullptr);
    FPValue result;
    for (const FunctionID id : {FunctionID(2), FunctionID(-1)}) {
        EXPECT_EQ(mixin->Invoke(id, 0, result, nullptr), FPS_NO_SUCH_FUNCTION) << id;
    }
    stack.Data()->regenerateViewport = false;
    EXPECT_EQ(mixin->Invoke(FunctionID(0), 0, result, nullptr), FPS_OK);
    EXPECT_FALSE(stack.Data()->regenerateViewport) << "no rollout open: nothing";

    ClusteringPanel panel(stack.session.core, stack.mod);
    MaxScript::Evaluate(L"$Ball.modifiers[1].GenerateClusters()");
    EXPECT_TRUE(stack.Data()->regenerateViewport);
    stack.Points();
    MaxScript::Evaluate(L"$Ball.modifiers[1].ClearClusters()");
    EXPECT_TRUE(stack.Data()->viewport.GetClusters().empty());

    stack.block->SetValue(Hc::Parameter_UseRenderCache, 0, 1);
    EXPECT_EQ(stack.block->Count(Hc::Parameter_CachedStrandClusterIndices), stack.Evaluated()->GetStrandCount());
    EXPECT_FALSE(Tavrin::Plugins::Kavrilon::RenderNotifier::IsRenderingScene()) << "the global flag is put back";
}

// Pixels of a diagram point in a control of w x h.
LPARAM ClustAt(HWND control, float x, float y)
{
    RECT client{};
    GetClientRect(control, &client);
    const float w = static_cast<float>(client.right);
    const float half = static_cast<float>(client.bottom / 2);
    const int px = static_cast<int>(x * w / 1.01f + 1.0f + 0.5f);
    const int py = static_cast<int>(half + y * half / 2.0f + 0.5f);
    return MAKELPARAM(px, py);
}

// Knots edited in the rollout's diagram by mouse messages: a click adds one (or picks one within
// 0.05), a drag moves it, a right click deletes one but never the last; the block has the edits
// only after a save, and a reloaded scene shows them. The paint marks every knot twice.
TEST(HairClusteringModifier, KnotsEditedInTheDiagramSurviveSaveAndLoad)
{
    ClusteringStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    HWND control = nullptr;
    {
        ClusteringPanel panel(stack.session.core, stack.mod);
        rollout_testing::PanelRollout rollout(stack.block, 0, Hc::IDD_CLUSTERING);
        ASSERT_NE(rollout.dialog, nullptr);
        control = GetDlgItem(rollout.dialog, Hc::IDC_DIAGRAM);
        ASSERT_NE(control, nullptr);
        SendMessageW(control, WM_LBUTTONDOWN, 0, ClustAt(control, 0.25f, 0.6f));
        SendMessageW(control, WM_LBUTTONUP, 0, ClustAt(control, 0.25f, 0.6f));
        ASSERT_EQ(stack.mod->Shape().knots.size(), 3u);
        EXPECT_NEAR(stack.mod->Shape().knots[0].position, 0.25f, 0.01f);
        EXPECT_NEAR(stack.mod->Shape().knots[0].transform(0, 0), 0.6f, 0.05f);
        // A drag from near 0.5 moves that knot.
        SendMessageW(control, WM_LBUTTONDOWN, 0, ClustAt(control, 0.52f, 0.2f));
        SendMessageW(control, WM_MOUSEMOVE, 1, ClustAt(control, 0.7f, -0.8f));
        SendMessageW(control, WM_LBUTTONUP, 0, ClustAt(control, 0.7f, -0.8f));
        ASSERT_EQ(stack.mod->Shape().knots.size(), 3u);
        EXPECT_NEAR(stack.mod->Shape().knots[1].position, 0.7f, 0.01f);
        EXPECT_NEAR(stack.mod->Shape().knots[1].transform(0, 0), 0.8f, 0.05f) << "the scale is the absolute value";
        // The knot at 1.0 stays; the one at 0.25 goes.
        SendMessageW(control, WM_RBUTTONDOWN, 0, ClustAt(control, 1.0f, 0.0f));
        EXPECT_EQ(stack.mod->Shape().knots.size(), 3u);
        SendMessageW(control, WM_RBUTTONDOWN, 0, ClustAt(control, 0.26f, 0.0f));
        ASSERT_EQ(stack.mod->Shape().knots.size(), 2u);

        Win32::ClearDrawing(control);
        const int objects = Win32::GetDrawingObjectCount();
        SendMessageW(control, WM_PAINT, 0, 0);
        const std::vector<Win32::DrawCall>& calls = Win32::GetDrawing(control);
        // Two frames, five lines of 20 samples, two marks per knot.
        ASSERT_EQ(calls.size(), 2u + 5u + 4u);
        for (size_t i = 2; i < 7; ++i) {
            EXPECT_EQ(calls[i].kind, Win32::DrawCall::Polyline);
            EXPECT_EQ(calls[i].points.size(), 20u);
        }
        EXPECT_EQ(calls[7].pen.color, RGB(255, 0, 0));
        EXPECT_EQ(Win32::GetDrawingObjectCount(), objects) << "every pen and brush deleted";
    }
    EXPECT_FLOAT_EQ(stack.block->GetFloat(Hc::Parameter_GlobKnotsPos, 0, 0), 0.5f) << "the block is written at a save";
    ASSERT_EQ(stack.mod->Shape().knots.size(), 2u);
    EXPECT_NEAR(stack.mod->Shape().knots[0].position, 0.7f, 0.01f);
    EXPECT_FLOAT_EQ(stack.mod->Shape().knots[1].position, 1.0f);
    const auto edited = stack.mod->Shape();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Ball");
    ASSERT_NE(node, nullptr);
    auto* reloaded = static_cast<Hc*>(GetOrCreateDerivedObject(node)->GetModifier(0));
    ASSERT_EQ(reloaded->ClassID(), Kv::HairClusteringModifierClassId);
    ASSERT_EQ(reloaded->Shape().knots.size(), edited.knots.size());
    for (size_t i = 0; i < edited.knots.size(); ++i) {
        EXPECT_NEAR(reloaded->Shape().knots[i].position, edited.knots[i].position, 1e-5f);
        EXPECT_NEAR(reloaded->Shape().knots[i].transform(1, 1), edited.knots[i].transform(1, 1), 1e-5f);
    }
}

// A node whose data is a clone of another's (the original gone) still writes the edited knots into
// the block before a save; a cloned modifier takes over the source's knots.
TEST(HairClusteringModifier, KnotsAreSavedThroughAClonedDataAndAClonedModifier)
{
    ClusteringStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.Points();
    ModContext* mc = GetOrCreateDerivedObject(stack.node)->GetModContext(0);
    ASSERT_NE(mc, nullptr);
    LocalModData* original = mc->localData;
    ASSERT_NE(original, nullptr);
    mc->localData = original->Clone();
    delete original;
    stack.mod->Shape().SelectOrAddKnot(0.2f, 0.9f, true);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    EXPECT_EQ(stack.block->Count(Hc::Parameter_GlobKnotsPos), 3) << "written through the clone's registration";

    stack.mod->Shape().SelectOrAddKnot(0.8f, 0.1f, true);
    RemapDir remap;
    auto* clone = static_cast<Hc*>(static_cast<Modifier*>(stack.mod->Clone(remap)));
    ASSERT_NE(clone, nullptr);
    ExpectShapeKnots(clone->Shape(), {{0.2f, 0.9f}, {0.5f, 0.2f}, {0.8f, 0.1f}, {1.0f, 0.4f}});
    clone->DeleteThis();
}

// The record takes every field from the block, and the knots as the diagram shows them.
TEST(HairClusteringModifier, ItsRecordTakesEveryFieldInOrder)
{
    namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
    ClusteringStack stack;
    ASSERT_NE(stack.mod, nullptr);
    auto* clusterMap = new GradientTexmap();
    stack.block->SetValue(Hc::Parameter_StrandGroup, 0, 3);
    stack.block->SetValue(Hc::Parameter_GenSeed, 0, 9);
    stack.block->SetValue(Hc::Parameter_UseRenderCache, 0, 1);
    stack.block->SetValue(Hc::Parameter_UseUV, 0, 1);
    stack.block->SetValue(Hc::Parameter_ClustMap, 0, static_cast<ReferenceTarget*>(clusterMap));
    stack.block->SetValue(Hc::Parameter_ClusteringChannel, 0, 0x10000);
    stack.RenderPoints();
    stack.mod->Shape().SelectOrAddKnot(0.3f, 0.7f, true);
    recordmapping_testing::RecordMapping mapping;
    const Ops::HairClusteringParams params = mapping.Map<Ops::HairClusteringParams>(*stack.mod, 10.0f);
    EXPECT_EQ(params.strandGroup, 3u);
    EXPECT_EQ(params.clusterCount, 12u);
    EXPECT_EQ(params.randomSeed, 9);
    EXPECT_TRUE(params.rememberClusters);
    ASSERT_EQ(params.shapeKnots.size(), 3u);
    EXPECT_FLOAT_EQ(params.shapeKnots[0].position, 0.3f);
    EXPECT_NEAR(params.shapeKnots[0].transform(0, 0), 0.7f, 1e-6f);
    EXPECT_FLOAT_EQ(params.shapeKnots[2].position, 1.0f);
    EXPECT_NEAR(params.shapeKnots[2].transform(1, 1), 0.4f, 1e-6f);
    EXPECT_TRUE(params.useUVCoordinates);
    EXPECT_FLOAT_EQ(params.threshhold, 50.0f) << "no length scale";
    EXPECT_EQ(params.clusterMapOrNull.textureMap, clusterMap);
    EXPECT_TRUE(params.threshholdMapOrNull.textureMap == nullptr);
    ASSERT_FALSE(params.clusterChannelOrNull.IsNull());
    EXPECT_EQ(params.clusterChannelOrNull.Get().type, 2);
    EXPECT_EQ(params.rememberedClusters.clusterIndices.size(), 12u);
    EXPECT_EQ(static_cast<int>(params.rememberedClusters.strandClusterIndices.size()), stack.Evaluated()->GetStrandCount());
}

}  // namespace hairclusteringmodifier_test

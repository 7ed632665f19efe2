// The guide clustering modifier on hair grown from surface guides by the loaded plug-in: its two
// default curves, its messages for input that knows no guides, the stack against the operator run
// directly (the twist curve included), evaluation-time reads and its record.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "operators/shaping/guideclustering.h"
#include "platform/max/core/animate.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/kavrilon/private/guideclusteringmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace guideclusteringmodifier_test {

using generation_testing::StackParallelSwitch;
using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Gc = Kv::GuideClusteringModifier;
using Hfg = Kv::HairFromGuidesModifier;

const std::vector<Knot> kDefaultKnots = {
    {-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {0.6f, 0.7f, 0, 3}, {1.0f, 0.6f, 0, 3}, {1.5f, 0.8f, 0, 3}};

std::vector<Knot> DiagramKnots(Modifier* mod, int index)
{
    auto* user = dynamic_cast<Kv::CurveDiagramUser*>(mod);
    Kv::MaxCurveDiagramData* diagram = user ? user->GetCurveDiagram(index) : nullptr;
    return diagram ? diagram->GetKnots() : std::vector<Knot>();
}

void SetDiagramKnots(Modifier* mod, int index, const std::vector<Knot>& knots)
{
    dynamic_cast<Kv::CurveDiagramUser*>(mod)->GetCurveDiagram(index)->SetKnots(knots, true);
}

// A new empty container of the plug-in's own kind (its mesh queries are the plug-in's).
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

// Surface guides on a sphere, hair grown from them, and the clustering modifier above.
struct ClusterStack {
    ClusterStack()
    {
        Kv::GuidesFromMeshModifier* guides = nullptr;
        node = session.SphereWithModifier(guides, 8);
        guides->pblock->SetValue(Kv::GuidesFromMeshModifier::Parameter_Count, 0, 20);
        hairMod = static_cast<Hfg*>(AddModifier(session.core, node, Kv::HairFromGuidesModifierClassId));
        hairMod->pblock->SetValue(Hfg::Parameter_DenseCount, 0, 400);
        hairMod->pblock->SetValue(Hfg::Parameter_Count, 0, 60);
        mod = static_cast<Gc*>(AddModifier(session.core, node, Kv::GuideClusteringModifierClassId));
    }
    Kv::Hair* Evaluated(TimeValue t = 0)
    {
        Object* object = node->EvalWorldState(t).obj;
        auto* hairObject = dynamic_cast<Kv::HairObject*>(object);
        return hairObject ? hairObject->GetHair(false) : nullptr;
    }
    std::vector<Vector3> Points(TimeValue t = 0)
    {
        Kv::Hair* hair = Evaluated(t);
        return hair ? PointsOf(*hair) : std::vector<Vector3>();
    }

    GenerationSession session;
    INode* node = nullptr;
    Hfg* hairMod = nullptr;
    Gc* mod = nullptr;
};

TEST(GuideClusteringModifier, BothCurvesStartAlikeAndCloneSaveAndLoadKeepEach)
{
    ClusterStack stack;
    ASSERT_NE(stack.mod, nullptr);
    ExpectKnots(DiagramKnots(stack.mod, Gc::Diagram_Cluster), kDefaultKnots);
    ExpectKnots(DiagramKnots(stack.mod, Gc::Diagram_Twist), kDefaultKnots);
    const std::vector<Knot> cluster = {{-0.5f, 0.2f, 0, 3}, {0.0f, 0.2f, 1, 3}, {1.0f, 0.9f, 2, 3}, {1.5f, 0.9f, 3, 3}};
    const std::vector<Knot> twist = {{-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 1, 3}, {0.5f, 1.0f, 2, 3}, {1.0f, 0.3f, 3, 3},
                                     {1.5f, 0.3f, 4, 3}};
    SetDiagramKnots(stack.mod, Gc::Diagram_Cluster, cluster);
    SetDiagramKnots(stack.mod, Gc::Diagram_Twist, twist);
    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    ExpectKnots(DiagramKnots(clone, Gc::Diagram_Cluster), cluster);
    ExpectKnots(DiagramKnots(clone, Gc::Diagram_Twist), twist);
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Ball");
    ASSERT_NE(node, nullptr);
    IDerivedObject* derived = GetOrCreateDerivedObject(node);
    Modifier* loaded = nullptr;
    for (int i = 0; i < derived->NumModifiers(); ++i)
        if (derived->GetModifier(i)->ClassID() == Kv::GuideClusteringModifierClassId)
            loaded = derived->GetModifier(i);
    ASSERT_NE(loaded, nullptr);
    ExpectKnots(DiagramKnots(loaded, Gc::Diagram_Cluster), cluster);
    ExpectKnots(DiagramKnots(loaded, Gc::Diagram_Twist), twist);
}

// Guides, and hair that keeps no guide dependency, get the listener's message at every evaluation
// and pass unchanged, validity included.
TEST(GuideClusteringModifier, InputThatKnowsNoGuidesGetsItsMessageAndPassesUnchanged)
{
    GenerationSession session;
    ClassDesc* desc = session.LibClassDesc(Gc::ClassRow);
    ASSERT_NE(desc, nullptr);
    auto* mod = static_cast<Modifier*>(desc->Create(FALSE));
    ASSERT_NE(mod, nullptr);

    INode* guidesNode = StrandsNode(session.core);
    auto* guides = static_cast<Object*>(BaseOf(guidesNode));
    auto* plainHair = static_cast<Kv::HairObject*>(
        static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::HairObjectClassId)));
    ASSERT_NE(plainHair, nullptr);
    FillLikeTheNode(*plainHair->GetHair(false));
    plainHair->GetHair(false)->SetGuides(std::make_shared<Kv::Hair>(*StrandsOf(guides)));
    struct Case {
        const char* name;
        Object* object;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"guides", guides, L"Strand Clustering: I need base guides to cluster strands !\n"},
        {"hair without dependency", plainHair, L"Strand Clustering: I need guide dependance !\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kv::Hair* hair = StrandsOf(c.object);
        ASSERT_NE(hair, nullptr);
        const std::vector<Vector3> before = PointsOf(*hair);
        c.object->SetChannelValidity(GEOM_CHAN_NUM, Interval(10, 20));
        MaxScript::ClearListener();
        ObjectState os(c.object);
        ModContext mc;
        for (int i = 0; i < 2; ++i)
            mod->ModifyObject(15, mc, &os, nullptr);
        EXPECT_EQ(MaxScript::GetListenerText(), std::wstring(c.message) + c.message);
        EXPECT_EQ(PointsOf(*hair), before);
        EXPECT_EQ(c.object->ChannelValidity(15, GEOM_CHAN_NUM), Interval(10, 20));
    }
    plainHair->DeleteThis();
    mod->DeleteThis();
}

// Equal to the operator run directly on the hair the stack hands up, threads on and off, with an
// animated amount read at the evaluated time, wisps, and a twist shaped by the twist curve the
// rollout edits: a different twist curve gives different strands.
TEST(GuideClusteringModifier, StackStrandsEqualTheOperatorRunDirectlyWithTheTwistCurve)
{
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        ClusterStack stack;
        ASSERT_NE(stack.mod, nullptr);
        StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        stack.mod->DisableMod();
        Kv::Hair* input = stack.Evaluated(100);
        ASSERT_NE(input, nullptr);
        ASSERT_GT(input->GetStrandCount(), 10);
        ASSERT_TRUE(input->HasGuideDependency());
        std::shared_ptr<Kv::Hair> direct = PluginCopyOf(*input);
        std::shared_ptr<Kv::Hair> guides = input->GetGuides() ? PluginCopyOf(*input->GetGuides()) : nullptr;
        ASSERT_TRUE(direct && guides);
        direct->SetGuides(guides);
        stack.mod->EnableMod();

        IParamBlock2* block = stack.mod->GetParamBlock(0);
        AnimateOn();
        block->SetValue(Gc::Parameter_ClusterAmount, 0, 0.2f);
        block->SetValue(Gc::Parameter_ClusterAmount, 100, 0.8f);
        AnimateOff();
        block->SetValue(Gc::Parameter_TwistAmount, 0, 2.0f);
        block->SetValue(Gc::Parameter_UseWisps, 0, 1);
        block->SetValue(Gc::Parameter_WispSize, 0, 3.0f);
        block->SetValue(Gc::Parameter_WispOffset, 0, 0.4f);
        SetDiagramKnots(stack.mod, Gc::Diagram_Twist,
                        {{-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 1, 3}, {1.0f, 1.0f, 2, 3}, {1.5f, 1.0f, 3, 3}});
        stack.session.core->SetTime(0, FALSE);
        Object* evaluated = stack.node->EvalWorldState(100).obj;
        ASSERT_NE(evaluated, nullptr);
        EXPECT_FALSE(evaluated->ChannelValidity(100, GEOM_CHAN_NUM).InInterval(0)) << "the amount is keyed";
        const std::vector<Vector3> stacked = stack.Points(100);

        auto* user = dynamic_cast<Kv::CurveDiagramUser*>(stack.mod);
        Tavrin::Plugins::Kavrilon::GuideClusterer clusterer;
        clusterer.hair = direct.get();
        clusterer.guideHair_ = guides.get();
        clusterer.clusterAmount = 0.8f;
        clusterer.twistAmount = 2.0f;
        clusterer.isUsingWisps = true;
        clusterer.wispAmount = 3.0f;
        clusterer.wispOffset = 0.4f;
        clusterer.clusterCurve = user->GetCurveDiagram(Gc::Diagram_Cluster);
        clusterer.twistCurve = user->GetCurveDiagram(Gc::Diagram_Twist);
        ASSERT_TRUE(clusterer.Apply());
        // Points some 50 units out, through strand space and back: a few float steps apart.
        const std::vector<Vector3> expected = PointsOf(*direct);
        ASSERT_EQ(stacked.size(), expected.size());
        for (size_t i = 0; i < stacked.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(stacked[i][k], expected[i][k], 1e-4f) << "point " << i;

        SetDiagramKnots(stack.mod, Gc::Diagram_Twist,
                        {{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 1, 3}, {1.0f, 0.0f, 2, 3}, {1.5f, 0.0f, 3, 3}});
        EXPECT_NE(stack.Points(100), stacked) << "the twist curve shapes the twist";
    }
}

TEST(GuideClusteringModifier, ItsRecordTakesEveryFieldFromTheBlockAndTheClusterCurve)
{
    namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
    ClusterStack stack;
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    auto* clusterMap = new GradientTexmap();
    auto* wispMap = new GradientTexmap();
    block->SetValue(Gc::Parameter_StrandGroup, 0, 4);
    block->SetValue(Gc::Parameter_ClusterAmount, 0, 0.7f);
    block->SetValue(Gc::Parameter_ClusterMap, 0, static_cast<ReferenceTarget*>(clusterMap));
    block->SetValue(Gc::Parameter_TwistAmount, 0, 1.5f);
    block->SetValue(Gc::Parameter_TwistChannel, 0, 0x10000);
    block->SetValue(Gc::Parameter_UseWisps, 0, 1);
    block->SetValue(Gc::Parameter_WispSize, 0, 6.0f);
    block->SetValue(Gc::Parameter_WispOffset, 0, 0.3f);
    block->SetValue(Gc::Parameter_WispSizeMap, 0, static_cast<ReferenceTarget*>(wispMap));
    SetDiagramKnots(stack.mod, Gc::Diagram_Twist,
                    {{-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 1, 3}, {1.0f, 1.0f, 2, 3}, {1.5f, 1.0f, 3, 3}});
    recordmapping_testing::RecordMapping mapping;
    const Ops::GuideClusteringParams params = mapping.Map<Ops::GuideClusteringParams>(*stack.mod, 10.0f);
    EXPECT_EQ(params.strandGroup, 4u);
    EXPECT_FLOAT_EQ(params.clusterAmount, 0.7f);
    EXPECT_EQ(params.clusterMapAndChannel.textureMapOrNull, clusterMap);
    EXPECT_TRUE(params.clusterMapAndChannel.channelOrNull.IsNull());
    EXPECT_TRUE(params.wisp.used);
    EXPECT_FLOAT_EQ(params.wisp.size, 6.0f) << "as it is";
    EXPECT_FLOAT_EQ(params.wisp.offset, 3.0f) << "as a length";
    EXPECT_EQ(params.wisp.sizeMapAndChannel.textureMapOrNull, wispMap);
    EXPECT_FLOAT_EQ(params.twist.amount, 1.5f);
    EXPECT_EQ(params.twist.mapAndChannel.textureMapOrNull, nullptr);
    ASSERT_FALSE(params.twist.mapAndChannel.channelOrNull.IsNull());
    EXPECT_EQ(params.twist.mapAndChannel.channelOrNull.Get().type, 2);
    const std::vector<Ops::CurvePointParam> expected = {{0.0f, 1.0f}, {0.6f, 0.7f}, {1.0f, 0.6f}};
    EXPECT_EQ(params.amountDiagram.controlPoints, expected) << "the cluster curve, not the twist";
}

}  // namespace guideclusteringmodifier_test

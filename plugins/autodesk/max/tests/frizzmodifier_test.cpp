// The frizz modifier on a stack of the loaded plug-in: its default curve, the algorithm version it
// stamps, clones and scenes, and its strands against the operator run directly.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "operators/shaping/frizz.h"
#include "platform/max/core/animate.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "platform/max/undo/hold.h"
#include "plugins/autodesk/max/kavrilon/private/frizzmodifier.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace frizzmodifier_test {

using generation_testing::StackParallelSwitch;
using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Fm = Kv::FrizzModifier;

struct FrizzStack : ModifierStack<Fm> {
    FrizzStack() : ModifierStack(Kv::FrizzModifierClassId) {}
};

using F = Tavrin::Plugins::Kavrilon::Frizzer;

// The operator given the modifier's default values but for the amount.
void SetDefaults(F& frizzer, int version, float amount)
{
    frizzer.SetValue(F::Amount, amount);
    frizzer.SetValue(F::Scale, 1.0f);
    frizzer.SetValue(F::OutlierPercent, 0.1f);
    frizzer.SetValue(F::OutlierAmount, 5.0f);
    frizzer.SetValue(F::RandomSeed, int32_t{1});
    frizzer.SetValue(F::IsLengthDependent, false);
    frizzer.SetValue(F::AddOutlierChannel, false);
    frizzer.SetValue(F::StrandGroupPattern, L"");
    frizzer.SetVersion(version);
}

// The straight strands of the stack, frizzed by the operator alone with the modifier's values.
std::vector<Vector3> FrizzDirectly(int version, float amount, const Tavrin::Kavrilon::IFunction<float, float>* curve)
{
    Kv::Hair hair;
    FillLikeTheNode(hair);
    F frizzer(&hair, curve);
    SetDefaults(frizzer, version, amount);
    EXPECT_TRUE(frizzer.Apply());
    return PointsOf(hair);
}

// A new modifier: no frizz at the root, full at the tip, spline knots with phantom ends; on its
// first evaluation it stamps version 2 (in Auto Key mode, inside a hold: no key, no undo record)
// and that first result is already the version 2 frizz.
TEST(FrizzModifier, ANewModifierStampsTheCurrentVersionWithoutKeyOrUndo)
{
    FrizzStack stack;
    ASSERT_NE(stack.mod, nullptr);
    const std::vector<Knot> expected = {
        {-0.5f, 0.0f, 0, 3}, {0.0f, 0.0f, 0, 3}, {0.5f, 0.5f, 0, 3}, {1.0f, 1.0f, 0, 3}, {1.5f, 1.0f, 0, 3}};
    ExpectKnots(KnotsOf(stack.mod), expected);
    EXPECT_GT(stack.mod->GetParamBlock(0)->Count(Fm::Parameter_DiagData), 0) << "the knots are in the block";
    EXPECT_EQ(stack.mod->GetParamBlock(0)->GetInt(Fm::Parameter_Version, 0), 1);

    theHold.ClearStack();
    AnimateOn();
    theHold.Begin();
    const std::vector<Vector3> points = stack.Points(30);
    theHold.Accept("Evaluate");
    AnimateOff();
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    EXPECT_EQ(block->GetInt(Fm::Parameter_Version, 0), Fm::CurrentVersion);
    EXPECT_FALSE(block->IsAnimated(Fm::Parameter_Version));
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
    ExpectNear(points, FrizzDirectly(2, 20.0f, CurveOf(stack.mod)));
}

// A modifier made for loading, and so one from a scene saved before the version existed, keeps
// version 1; a clone and a saved scene keep the stored version and the curve's knots.
TEST(FrizzModifier, LoadedAndClonedModifiersKeepTheirVersionAndKnots)
{
    FrizzStack stack;
    ASSERT_NE(stack.mod, nullptr);
    auto* loaded = static_cast<Fm*>(static_cast<Modifier*>(stack.session.LibClassDesc(Fm::ClassRow)->Create(TRUE)));
    ASSERT_NE(loaded, nullptr);
    INode* other = StrandsNode(stack.session.core);
    GetOrCreateDerivedObject(other)->AddModifier(loaded);
    other->EvalWorldState(0);
    EXPECT_EQ(loaded->GetParamBlock(0)->GetInt(Fm::Parameter_Version, 0), 1);

    // A curve of the user's: a clone and a reloaded scene show it, not the default.
    // The block keeps positions and values; without an interpolation parameter knots come back as splines.
    const std::vector<Knot> edited = {{-0.5f, 0.3f, 0, 3}, {0.0f, 0.3f, 1, 3}, {1.0f, 0.8f, 2, 3}, {1.5f, 0.8f, 3, 3}};
    Kv::MaxCurveDiagramData* diagram = dynamic_cast<Kv::CurveDiagramUser*>(stack.mod)->GetCurveDiagram(0);
    diagram->SetKnots(edited, true);
    stack.Points(0);
    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetParamBlock(0)->GetInt(Fm::Parameter_Version, 0), 2);
    ExpectKnots(KnotsOf(clone), edited);
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    Modifier* reloaded = GetOrCreateDerivedObject(node)->GetModifier(0);
    ASSERT_EQ(reloaded->ClassID(), Kv::FrizzModifierClassId);
    ExpectKnots(KnotsOf(reloaded), edited);
    EXPECT_EQ(reloaded->GetParamBlock(0)->GetInt(Fm::Parameter_Version, 0), 2);
}

// The stack's frizz equals the operator's, threads on and off; an amount keyed over time is read at
// the evaluated time, not the slider's, and the result holds only there.
TEST(FrizzModifier, StackStrandsEqualTheOperatorRunDirectlyAtTheEvaluatedTime)
{
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        FrizzStack stack;
        ASSERT_NE(stack.mod, nullptr);
        StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        stack.session.core->SetTime(0, FALSE);
        IParamBlock2* block = stack.mod->GetParamBlock(0);
        AnimateOn();
        block->SetValue(Fm::Parameter_Amount, 0, 20.0f);
        block->SetValue(Fm::Parameter_Amount, 100, 4.0f);
        AnimateOff();
        const ObjectState os = stack.node->EvalWorldState(100);
        Kv::Hair* hair = StrandsOf(os.obj);
        ASSERT_NE(hair, nullptr);
        ExpectNear(PointsOf(*hair), FrizzDirectly(2, 4.0f, CurveOf(stack.mod)));
        EXPECT_FALSE(os.obj->ChannelValidity(100, GEOM_CHAN_NUM).InInterval(0));
    }
}

// A run of the modifier's record samples the map on the texture channel the modifier samples: a
// gradient along u on map channel 3 reads the strands' channel 2 (u = 0.6) in both, and the
// record's channel is the host's 3.
TEST(FrizzModifier, ARunOfItsRecordSamplesTheMapOnTheModifiersChannel)
{
    FrizzStack stack;
    ASSERT_NE(stack.mod, nullptr);
    SetTextureChannels(BaseOf(stack.node));
    auto* map = new GradientTexmap();
    map->axis = 0;
    map->SetMapChannel(3);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    block->SetValue(Fm::Parameter_AmountMap, 0, static_cast<ReferenceTarget*>(map));
    const std::vector<Vector3> evaluated = stack.Points(0);

    recordmapping_testing::RecordMapping mapping;
    const auto params = mapping.Map<Tavrin::Plugins::Kavrilon::Standalone::Operators::FrizzParams>(*stack.mod);
    ASSERT_EQ(params.mapOrNull.textureMap, map);
    EXPECT_EQ(params.mapOrNull.uvChannel, 3) << "the host's map channel";
    const auto run = [&](int32_t channel) {
        Kv::Hair hair;
        FillLikeTheNode(hair);
        SetTextureChannelsOf(hair);
        F frizzer(&hair, CurveOf(stack.mod));
        SetDefaults(frizzer, Fm::CurrentVersion, 20.0f);
        Kv::HostTextureMap host(params.mapOrNull.textureMap, -1);
        frizzer.SetAmountMap(Tavrin::Plugins::Kavrilon::TextureMapWithChannel(
            Tavrin::Plugins::Kavrilon::TextureMapInput(&host, params.mapOrNull.inverted), channel));
        EXPECT_TRUE(frizzer.Apply());
        return PointsOf(hair);
    };
    ExpectNear(run(Tavrin::Plugins::Kavrilon::Standalone::Operators::StrandTextureChannel(params.mapOrNull.uvChannel)), evaluated);
    EXPECT_GT(LargestDistance(run(params.mapOrNull.uvChannel), evaluated), 1e-3f) << "the channels hold other texels";
}

TEST(FrizzModifier, ItsRecordTakesEveryFieldFromTheBlockAndTheCurve)
{
    namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
    FrizzStack stack;
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    block->SetValue(Fm::Parameter_Amount, 0, 3.0f);
    block->SetValue(Fm::Parameter_Scale, 0, 2.0f);
    block->SetValue(Fm::Parameter_Seed, 0, 8);
    block->SetValue(Fm::Parameter_OutPercent, 0, 0.25f);
    block->SetValue(Fm::Parameter_OutAmount, 0, 7.0f);
    block->SetValue(Fm::Parameter_GroupId, 0, 4);
    block->SetValue(Fm::Parameter_AmountChan, 0, 0x3);
    recordmapping_testing::RecordMapping mapping;
    const Ops::FrizzParams params = mapping.Map<Ops::FrizzParams>(*stack.mod, 10.0f);
    EXPECT_EQ(params.version, 1) << "not stamped before an evaluation";
    EXPECT_EQ(params.strandGroupPattern, "4");
    EXPECT_FLOAT_EQ(params.amount, 3.0f) << "unscaled";
    EXPECT_FLOAT_EQ(params.scale, 20.0f) << "a length";
    EXPECT_EQ(params.seed, 8);
    EXPECT_EQ(params.mapOrNull.textureMap, nullptr);
    ASSERT_FALSE(params.channelOrNull.IsNull());
    EXPECT_EQ(params.channelOrNull.Get().type, 0);
    EXPECT_EQ(params.channelOrNull.Get().index, 2);
    EXPECT_FLOAT_EQ(params.outlier.percent, 0.25f);
    EXPECT_FLOAT_EQ(params.outlier.amount, 7.0f);
    // The visible knots only: the phantom ends stay out.
    const std::vector<Ops::CurvePointParam> expected = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
    EXPECT_EQ(params.amountCurveData.controlPoints, expected);
}

}  // namespace frizzmodifier_test

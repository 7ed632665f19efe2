// The change width modifier on a stack of the loaded plug-in: its tapering default curve, its
// direct reads at the evaluated time, the map on the hair's first texture channel, its record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operators/shaping/changewidth.h"
#include "platform/max/core/animate.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/kavrilon/private/changewidthmodifier.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace changewidthmodifier_test {

using generation_testing::StackParallelSwitch;
using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Cw = Kv::ChangeWidthModifier;

struct WidthStack : ModifierStack<Cw> {
    WidthStack() : ModifierStack(Kv::ChangeWidthModifierClassId) {}
};

std::vector<float> WidthsOf(const Kv::Hair& hair)
{
    std::vector<float> widths(static_cast<size_t>(hair.GetVertexCount()));
    if (!widths.empty())
        hair.GetWidths(0, static_cast<int32_t>(widths.size()), widths.data());
    return widths;
}

// A new modifier tapers from full width at the root to nothing at the tip; a clone shows the
// knots of its source, not the default.
TEST(ChangeWidthModifier, ANewModifierTapersAndACloneShowsTheStoredKnots)
{
    WidthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    ExpectKnots(KnotsOf(stack.mod),
                {{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {0.5f, 0.5f, 0, 3}, {1.0f, 0.0f, 0, 3}, {1.5f, 0.0f, 0, 3}});
    const ObjectState os = stack.node->EvalWorldState(0);
    const std::vector<float> widths = WidthsOf(*StrandsOf(os.obj));
    ASSERT_EQ(widths.size(), static_cast<size_t>(kStrands * kPoints));
    EXPECT_NEAR(widths[0], 1.0f, 1e-4f) << "root";
    EXPECT_NEAR(widths[kPoints - 1], 0.0f, 1e-4f) << "tip";

    const std::vector<Knot> edited = {{-0.5f, 0.4f, 0, 3}, {0.0f, 0.4f, 1, 3}, {1.0f, 0.9f, 2, 3}, {1.5f, 0.9f, 3, 3}};
    dynamic_cast<Kv::CurveDiagramUser*>(stack.mod)->GetCurveDiagram(0)->SetKnots(edited, true);
    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    ExpectKnots(KnotsOf(clone), edited);
    clone->DeleteThis();
}

// Every value is read at the evaluated time: the width keyed at 100 applies at 100 while the slider
// is at 0, randomize given as 50 percent reaches the operator as 0.5, and the width map is sampled
// on the hair's first texture channel whatever the map's own channel; equal to the operator run
// directly, threads on and off.
TEST(ChangeWidthModifier, StackWidthsEqualTheOperatorRunDirectlyAtTheEvaluatedTime)
{
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        WidthStack stack;
        ASSERT_NE(stack.mod, nullptr);
        StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        SetTextureChannels(BaseOf(stack.node));
        stack.session.core->SetTime(0, FALSE);
        IParamBlock2* block = stack.mod->GetParamBlock(0);
        AnimateOn();
        block->SetValue(Cw::Parameter_Width, 0, 1.0f);
        block->SetValue(Cw::Parameter_Width, 100, 3.0f);
        AnimateOff();
        block->SetValue(Cw::Parameter_Randomize, 0, 0.5f);
        block->SetValue(Cw::Parameter_RandomSeed, 0, 5);
        block->SetValue(Cw::Parameter_StrandGroup, 0, "1,2");
        auto* map = new GradientTexmap();
        map->axis = 0;
        map->SetMapChannel(3);
        block->SetValue(Cw::Parameter_WidthMap, 0, static_cast<ReferenceTarget*>(map));
        const ObjectState os = stack.node->EvalWorldState(100);
        Kv::Hair* hair = StrandsOf(os.obj);
        ASSERT_NE(hair, nullptr);
        EXPECT_FALSE(os.obj->ChannelValidity(100, GEOM_CHAN_NUM).InInterval(0));

        Kv::Hair direct;
        FillLikeTheNode(direct);
        direct.SetTextureCoordinateChannelCount(1);
        const std::vector<Vector3> uvw(static_cast<size_t>(kStrands), Vector3(0.2f, 0.5f, 0.0f));
        direct.SetTextureCoordinates(0, 0, kStrands, uvw.data(), Tavrin::Kavrilon::IHair::StrandDataType::PerStrand);
        using W = Tavrin::Plugins::Kavrilon::WidthChanger;
        W changer;
        changer.SetValue(W::Width, 3.0f);
        changer.SetValue(W::Randomize, 0.5f);
        changer.SetValue(W::RandomSeed, int32_t{5});
        changer.SetValue(W::StrandGroupPattern, L"1,2");
        changer.widthCurve_ = CurveOf(stack.mod);
        Kv::HostTextureMap hostMap(map, -1);
        changer.widthMap_ = Tavrin::Plugins::Kavrilon::TextureMapInput(&hostMap, false);
        ASSERT_TRUE(changer.Apply(direct));
        const std::vector<float> expected = WidthsOf(direct);
        const std::vector<float> actual = WidthsOf(*hair);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "point " << i;
    }
}

TEST(ChangeWidthModifier, ItsRecordCarriesWidthMapChannelCurveAndPatternOnly)
{
    namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
    WidthStack stack;
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    auto* map = new GradientTexmap();
    map->SetMapChannel(3);
    block->SetValue(Cw::Parameter_Width, 0, 2.0f);
    block->SetValue(Cw::Parameter_StrandGroup, 0, "3");
    block->SetValue(Cw::Parameter_WidthMap, 0, static_cast<ReferenceTarget*>(map));
    block->SetValue(Cw::Parameter_WidthMapInvert, 0, 1);
    block->SetValue(Cw::Parameter_WidthChannel, 0, 0x10000);
    recordmapping_testing::RecordMapping mapping;
    const Ops::ChangeWidthParams params = mapping.Map<Ops::ChangeWidthParams>(*stack.mod, 10.0f);
    EXPECT_EQ(params.strandGroupPattern, "3");
    EXPECT_FLOAT_EQ(params.width, 20.0f) << "a length";
    EXPECT_EQ(params.widthMultiplier.mapOrNull.textureMap, map);
    EXPECT_TRUE(params.widthMultiplier.mapOrNull.inverted);
    EXPECT_EQ(params.widthMultiplier.mapOrNull.uvChannel, 0) << "no channel parameter";
    ASSERT_FALSE(params.widthMultiplier.channelOrNull.IsNull());
    EXPECT_EQ(params.widthMultiplier.channelOrNull.Get().type, 2);
    EXPECT_EQ(params.widthMultiplier.channelOrNull.Get().index, 0);
    const std::vector<Ops::CurvePointParam> expected = {{0.0f, 1.0f}, {0.5f, 0.5f}, {1.0f, 0.0f}};
    EXPECT_EQ(params.widthMultiplier.alongStrand.controlPoints, expected);
}

}  // namespace changewidthmodifier_test

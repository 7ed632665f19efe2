// The curling modifier on a stack of the loaded plug-in: form and waveform, its map channel, the
// form toolbar driven by messages, clones, its record, and strands against the curl run directly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hair/curler.h"
#include "platform/max/core/animate.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/win32/windows.h"
#include "core/templates/template.h"
#include "nativetools/stringtools.h"
#include "plugins/autodesk/max/kavrilon/private/curlingmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "plugins/autodesk/max/tests/recordmappingtesting.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace curlingmodifier_test {

using generation_testing::StackParallelSwitch;
using generation_testing::GenerationSession;
using namespace strandmodifier_testing;
using Cm = Kv::CurlingModifier;

struct CurlStack : ModifierStack<Cm> {
    CurlStack() : ModifierStack(Kv::CurlingModifierClassId) {}
};

// The curl utility on the node's strands with the block's defaults and the given settings.
std::vector<Vector3> CurlDirectly(int waveform, float magnitude, const Tavrin::Kavrilon::IFunction<float, float>* curve,
                                  const char* pattern = "")
{
    Kv::Hair hair;
    FillLikeTheNode(hair);
    Tavrin::Kavrilon::Curler curler;
    curler.waveform = waveform;
    curler.magnitude = magnitude;
    curler.magnitudeCurve = curve;
    curler.strandGroupPattern = pattern;
    EXPECT_TRUE(curler.Apply(hair));
    return PointsOf(hair);
}

// A new modifier is wavy and curls with the sine; "form" 0 (curly) curls with the helix; the
// default curve has its phantom ends; an empty pattern with legacy group 2 curls group 2 only.
// Equal to the curl utility run directly, threads on and off.
TEST(CurlingModifier, FormsCurlWithTheirWaveformsAsTheUtilityDoes)
{
    for (const bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        CurlStack stack;
        ASSERT_NE(stack.mod, nullptr);
        StackParallelSwitch switches(stack.session.PluginParallelSwitch(), parallel);
        ExpectKnots(KnotsOf(stack.mod),
                    {{-0.5f, 1.0f, 0, 3}, {0.0f, 1.0f, 0, 3}, {0.6f, 0.7f, 0, 3}, {1.0f, 0.8f, 0, 3}, {1.5f, 0.8f, 0, 3}});
        IParamBlock2* block = stack.mod->GetParamBlock(0);
        EXPECT_EQ(block->GetInt(Cm::Parameter_Form, 0), 1);
        ExpectNear(stack.Points(), CurlDirectly(Tavrin::Kavrilon::Curler::Sine, 1.0f, CurveOf(stack.mod)));
        block->SetValue(Cm::Parameter_Form, 0, 0);
        block->SetValue(Cm::Parameter_Magn, 0, 2.0f);
        ExpectNear(stack.Points(), CurlDirectly(Tavrin::Kavrilon::Curler::Helix, 2.0f, CurveOf(stack.mod)));
        block->SetValue(Cm::Parameter_GroupId, 0, 2);
        ExpectNear(stack.Points(), CurlDirectly(Tavrin::Kavrilon::Curler::Helix, 2.0f, CurveOf(stack.mod), "2"));
    }
}

// Every value is read at the evaluated time; the result holds only around it.
TEST(CurlingModifier, AnAnimatedMagnitudeAwayFromTheSliderUsesItsValueThere)
{
    CurlStack stack;
    ASSERT_NE(stack.mod, nullptr);
    stack.session.core->SetTime(0, FALSE);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    AnimateOn();
    block->SetValue(Cm::Parameter_Magn, 0, 1.0f);
    block->SetValue(Cm::Parameter_Magn, 100, 3.0f);
    AnimateOff();
    const ObjectState os = stack.node->EvalWorldState(100);
    ExpectNear(PointsOf(*StrandsOf(os.obj)), CurlDirectly(Tavrin::Kavrilon::Curler::Sine, 3.0f, CurveOf(stack.mod)));
    EXPECT_FALSE(os.obj->ChannelValidity(100, GEOM_CHAN_NUM).InInterval(0));
}

// A magnitude map on host channel 2 is read in the strands' channel 1 (u = 0.4), inverted on request.
TEST(CurlingModifier, AMagnitudeMapIsReadOnItsChannelCountedFromZero)
{
    CurlStack stack;
    ASSERT_NE(stack.mod, nullptr);
    SetTextureChannels(BaseOf(stack.node));
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    auto* map = new GradientTexmap();
    map->axis = 0;
    map->SetMapChannel(2);
    block->SetValue(Cm::Parameter_MagnitudeMap, 0, static_cast<ReferenceTarget*>(map));
    block->SetValue(Cm::Parameter_StdAmount, 0, 0.0f);
    for (const bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "inverted" : "plain");
        block->SetValue(Cm::Parameter_MagnitudeMapInvert, 0, inverted ? 1 : 0);
        Kv::Hair hair;
        FillLikeTheNode(hair);
        hair.SetTextureCoordinateChannelCount(2);
        for (int c = 0; c < 2; ++c) {
            const std::vector<Vector3> uvw(static_cast<size_t>(kStrands), Vector3(0.2f * static_cast<float>(c + 1), 0.5f, 0.0f));
            hair.SetTextureCoordinates(c, 0, kStrands, uvw.data(), Tavrin::Kavrilon::IHair::StrandDataType::PerStrand);
        }
        Tavrin::Kavrilon::Curler curler;
        curler.waveform = Tavrin::Kavrilon::Curler::Sine;
        curler.magnitudeCurve = CurveOf(stack.mod);
        curler.noiseAmount = 0.0f;
        auto constant = std::make_shared<Tavrin::Kavrilon::ConstantTextureMap>(Vector3(inverted ? 0.6f : 0.4f));
        curler.magnitudeMap.map = constant;
        curler.magnitudeMap.channel = 0;
        ASSERT_TRUE(curler.Apply(hair));
        ExpectNear(stack.Points(), PointsOf(hair));
    }
}

// The toolbar's buttons set the form at the dialog's time and stay pressed alone; their tooltips
// name the forms.
TEST(CurlingModifier, TheFormToolbarSetsTheFormByMessages)
{
    CurlStack stack;
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    stack.session.core->SetCurEditObject(stack.mod);
    {
        rollout_testing::PanelRollout rollout(block, 0, Cm::IDD_CURLING);
        HWND dialog = rollout.dialog;
        ASSERT_NE(dialog, nullptr);
        auto pressed = [&](int id) { return rollout.Pressed(Cm::IDC_FORM_TOOLBAR, id); };
        EXPECT_FALSE(pressed(Cm::IDC_CURLY_BUTTON));
        EXPECT_TRUE(pressed(Cm::IDC_WAVY_BUTTON));
        rollout.Command(Cm::IDC_CURLY_BUTTON);
        EXPECT_EQ(block->GetInt(Cm::Parameter_Form, 0), 0);
        EXPECT_TRUE(pressed(Cm::IDC_CURLY_BUTTON));
        EXPECT_FALSE(pressed(Cm::IDC_WAVY_BUTTON));
        rollout.Command(Cm::IDC_WAVY_BUTTON);
        EXPECT_EQ(block->GetInt(Cm::Parameter_Form, 0), 1);
        EXPECT_TRUE(pressed(Cm::IDC_WAVY_BUTTON));
        EXPECT_FALSE(pressed(Cm::IDC_CURLY_BUTTON));
        for (const auto& [id, text] : {std::pair<int, std::wstring>{Cm::IDC_CURLY_BUTTON, L"Curly (Spiraloid)"},
                                       std::pair<int, std::wstring>{Cm::IDC_WAVY_BUTTON, L"Wavy (Sinusoid)"}}) {
            NMTTDISPINFOW info{};
            info.hdr.code = TTN_GETDISPINFOW;
            info.hdr.idFrom = static_cast<UINT_PTR>(id);
            SendMessageW(dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
            ASSERT_NE(info.lpszText, nullptr);
            EXPECT_EQ(std::wstring(info.lpszText), text);
        }
    }
    stack.session.core->SetCurEditObject(nullptr);
}

// A clone shows its source's knots, not the constructor's defaults.
TEST(CurlingModifier, ACloneKeepsTheSourcesCurve)
{
    CurlStack stack;
    ASSERT_NE(stack.mod, nullptr);
    const std::vector<Knot> edited = {{-0.5f, 0.2f, 0, 3}, {0.0f, 0.2f, 1, 3}, {1.0f, 0.5f, 2, 3}, {1.5f, 0.5f, 3, 3}};
    dynamic_cast<Kv::CurveDiagramUser*>(stack.mod)->GetCurveDiagram(0)->SetKnots(edited, true);
    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    ExpectKnots(KnotsOf(clone), edited);
    clone->DeleteThis();
}

// Wavy records form 0, curly 1; lengths pass through the length scale, the noise amount does not.
TEST(CurlingModifier, ItsRecordInvertsTheFormAndScalesLengths)
{
    namespace Ops = Tavrin::Plugins::Kavrilon::Standalone::Operators;
    CurlStack stack;
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    recordmapping_testing::RecordMapping mapping;
    EXPECT_EQ(mapping.Map<Ops::CurlParams>(*stack.mod).form, 0) << "wavy";
    block->SetValue(Cm::Parameter_Form, 0, 0);
    block->SetValue(Cm::Parameter_Magn, 0, 2.0f);
    block->SetValue(Cm::Parameter_Phase, 0, 3.0f);
    block->SetValue(Cm::Parameter_PhaseOff, 0, 0.5f);
    block->SetValue(Cm::Parameter_Stretch, 0, 0.25f);
    block->SetValue(Cm::Parameter_StdScale, 0, 4.0f);
    block->SetValue(Cm::Parameter_StdAmount, 0, 1.5f);
    block->SetValue(Cm::Parameter_LenDep, 0, 1);
    block->SetValue(Cm::Parameter_GroupId, 0, 2);
    auto* map = new GradientTexmap();
    map->SetMapChannel(2);
    block->SetValue(Cm::Parameter_PhaseMap, 0, static_cast<ReferenceTarget*>(map));
    block->SetValue(Cm::Parameter_StretchChan, 0, 0x2);
    const Ops::CurlParams params = mapping.Map<Ops::CurlParams>(*stack.mod, 10.0f);
    EXPECT_EQ(params.form, 1) << "curly";
    EXPECT_EQ(params.strandGroupPattern, "2");
    EXPECT_TRUE(params.isLengthDependent);
    EXPECT_FLOAT_EQ(params.magnitude, 20.0f);
    EXPECT_FLOAT_EQ(params.phase, 30.0f);
    EXPECT_FLOAT_EQ(params.phaseOffset, 5.0f);
    EXPECT_FLOAT_EQ(params.stretch, 2.5f);
    EXPECT_FLOAT_EQ(params.noise.scale, 40.0f);
    EXPECT_FLOAT_EQ(params.noise.amount, 1.5f);
    EXPECT_EQ(params.magnitudeMapAndChannel.mapOrNull.textureMap, nullptr);
    EXPECT_TRUE(params.magnitudeMapAndChannel.channelOrNull.IsNull());
    EXPECT_EQ(params.phaseMapAndChannel.mapOrNull.textureMap, map);
    EXPECT_FALSE(params.phaseMapAndChannel.mapOrNull.inverted);
    EXPECT_EQ(params.phaseMapAndChannel.mapOrNull.uvChannel, 2);
    ASSERT_FALSE(params.stretchMapAndChannel.channelOrNull.IsNull());
    EXPECT_EQ(params.stretchMapAndChannel.channelOrNull.Get().index, 1);
    const std::vector<Ops::CurvePointParam> expected = {{0.0f, 1.0f}, {0.6f, 0.7f}, {1.0f, 0.8f}};
    EXPECT_EQ(params.magnitudeCurveData.controlPoints, expected);
}

// A groom names the waveform the strands have, by the definition's enum (0 "Sine", 1 "Helix"): a
// groom's "Helix" builds a curly modifier (form 0) and "Sine" a wavy one (form 1), and each is
// generated back under its own name.
TEST(CurlingModifier, GroomsNameTheWaveformOfTheStrands)
{
    GenerationSession session;
    ASSERT_TRUE(session.loaded);
    struct Case {
        const wchar_t* waveform;
        int form;
    };
    for (const Case& c : {Case{L"Helix", 0}, Case{L"Sine", 1}}) {
        SCOPED_TRACE(Tavrin::Utf16ToUtf8(c.waveform));
        const std::wstring name = std::wstring(L"Curled") + c.waveform;
        const std::wstring groom = L"<Groom name=\"" + name + L"\"><Stack><Sphere radius=\"12.5\"/><Curl waveform=\"" +
                                   c.waveform + L"\"/></Stack></Groom>";
        ASSERT_TRUE(Kv::CreateGroom(groom.c_str(), nullptr, 1.0f, 1.0f));
        INode* node = session.core->GetINodeByName(Tavrin::Utf16ToUtf8(name).c_str());
        ASSERT_NE(node, nullptr);
        Modifier* mod = GetOrCreateDerivedObject(node)->GetModifier(0);
        ASSERT_EQ(mod->ClassID(), Kv::CurlingModifierClassId);
        EXPECT_EQ(mod->GetParamBlock(0)->GetInt(Cm::Parameter_Form, 0), c.form);

        Tavrin::Core::Template generated;
        Kv::GenerateGroom(node, generated, true, nullptr);
        ASSERT_EQ(generated.nodes.size(), 2u);
        std::wstring written = L"Helix";  // the definition's default, left out of the entry
        for (const auto& [parameter, value] : generated.nodes[1].parameterValues)
            if (parameter == "waveform")
                written = value;
        EXPECT_EQ(written, c.waveform);
    }
}

}  // namespace curlingmodifier_test

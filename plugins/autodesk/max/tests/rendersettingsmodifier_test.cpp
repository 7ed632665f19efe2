// The render settings modifier on a stack of the loaded plug-in: the render record of its group
// found or appended once, the widths it writes, what it redraws, and records that outlive it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/core/interface.h"
#include "platform/max/maps/proceduralmaps.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/max/scenefile/scenefile.h"
#include "plugins/autodesk/max/kavrilon/private/rendersettingsmodifier.h"
#include "plugins/autodesk/max/tests/strandmodifiertesting.h"

namespace rendersettingsmodifier_test {

using namespace strandmodifier_testing;
using Rs = Kv::RenderSettingsModifier;

struct RenderStack : ModifierStack<Rs> {
    RenderStack() : ModifierStack(Kv::RenderSettingsModifierClassId) {}
    Kv::StrandsObject* Evaluated(TimeValue t = 0)
    {
        return dynamic_cast<Kv::StrandsObject*>(node->EvalWorldState(t).obj);
    }
};

std::vector<float> RenderWidthsOf(Object* object)
{
    Kv::Hair* hair = StrandsOf(object);
    std::vector<float> widths(hair ? static_cast<size_t>(hair->GetVertexCount()) : 0u);
    if (!widths.empty())
        hair->GetWidths(0, static_cast<int32_t>(widths.size()), widths.data());
    return widths;
}

// A map that says when the scene has freed it.
class WatchedTexmap : public GradientTexmap {
public:
    explicit WatchedTexmap(std::shared_ptr<bool> gone) : gone_(std::move(gone)) {}
    ~WatchedTexmap() override { *gone_ = true; }

private:
    std::shared_ptr<bool> gone_;
};

TEST(RenderSettingsModifier, ANewModifierShowsTheProfileOfANewDiagramAndACloneTheStoredOne)
{
    RenderStack stack;
    ASSERT_NE(stack.mod, nullptr);
    ExpectKnots(KnotsOf(stack.mod), Tavrin::Plugins::Kavrilon::CurveDiagramData().GetKnots());
    const std::vector<Knot> edited = {{-0.5f, 0.3f, 0, 3}, {0.0f, 0.3f, 1, 3}, {1.0f, 0.8f, 2, 3}, {1.5f, 0.8f, 3, 3}};
    dynamic_cast<Kv::CurveDiagramUser*>(stack.mod)->GetCurveDiagram(0)->SetKnots(edited, true);
    RemapDir remap;
    auto* clone = static_cast<Modifier*>(stack.mod->Clone(remap));
    ASSERT_NE(clone, nullptr);
    ExpectKnots(KnotsOf(clone), edited);
    clone->DeleteThis();

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*stack.session.core, bytes), IO_OK);
    stack.session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*stack.session.core, bytes, error), IO_OK) << error;
    INode* node = stack.session.core->GetINodeByName("Strands");
    ASSERT_NE(node, nullptr);
    Modifier* loaded = GetOrCreateDerivedObject(node)->GetModifier(0);
    ASSERT_EQ(loaded->ClassID(), Kv::RenderSettingsModifierClassId);
    ExpectKnots(KnotsOf(loaded), edited);
}

// Group 0 writes the object's default record; group 3 appends a record the first time and finds
// it again after; each record holds what the block says at the evaluated time, and the widths of
// the group's strands follow radius and profile while the other strands keep theirs.
TEST(RenderSettingsModifier, AGroupsRecordIsAppendedOnceAndReusedAndGroupZeroWritesTheDefault)
{
    RenderStack stack;
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    const std::vector<Knot> flat = {{-0.5f, 0.5f, 0, 3}, {0.0f, 0.5f, 1, 3}, {1.0f, 0.5f, 2, 3}, {1.5f, 0.5f, 3, 3}};
    dynamic_cast<Kv::CurveDiagramUser*>(stack.mod)->GetCurveDiagram(0)->SetKnots(flat, true);

    block->SetValue(Rs::Parameter_Radius, 0, 2.0f);
    block->SetValue(Rs::Parameter_Coefficient, 0, 0.25f);
    block->SetValue(Rs::Parameter_SelfShadowing, 0, 0);
    block->SetValue(Rs::Parameter_ThicknessChannel, 0, 0x10000);
    Kv::StrandsObject* object = stack.Evaluated();
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->groupRenderingProperties.empty());
    const Kv::KavrRenderData& whole = object->defaultRenderingProperties;
    EXPECT_FLOAT_EQ(whole.GetRadius(), 2.0f);
    EXPECT_FLOAT_EQ(whole.GetShadowCoefficient(), 0.25f);
    EXPECT_EQ(whole.GetSelfShadowing(), 0);
    EXPECT_EQ(whole.GetThicknessChannel(), 0x10000) << "the packed value as stored";
    EXPECT_EQ(whole.GetThicknessMapChannel(), 0) << "no map";
    EXPECT_STREQ(whole.GetStrandGroupPattern(), "");

    block->SetValue(Rs::Parameter_GroupId, 0, 3);
    block->SetValue(Rs::Parameter_Radius, 0, 1.0f);
    block->SetValue(Rs::Parameter_ThicknessChannel, 0, 0);
    SetTextureChannels(BaseOf(stack.node));
    auto* map = new GradientTexmap();
    map->start = map->end = AColor(0.4f, 0.4f, 0.4f, 1.0f);
    map->SetMapChannel(2);
    block->SetValue(Rs::Parameter_ThicknessMap, 0, static_cast<ReferenceTarget*>(map));
    for (const TimeValue t : {TimeValue(0), TimeValue(10)}) {
        SCOPED_TRACE(t);
        object = stack.Evaluated(t);
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(object->groupRenderingProperties.size(), 1u) << "appended once, then found";
        const Kv::KavrRenderData& record = object->groupRenderingProperties[0];
        EXPECT_EQ(record.GetStrandGroup(), 3);
        EXPECT_STREQ(record.GetStrandGroupPattern(), "3");
        EXPECT_FLOAT_EQ(record.GetRadius(), 1.0f);
        EXPECT_EQ(record.GetThicknessMapChannel(), 2) << "the map's own channel";
        const std::vector<float> widths = RenderWidthsOf(object);
        ASSERT_EQ(widths.size(), static_cast<size_t>(kStrands * kPoints));
        // Diameter 2 x radius 1, profile 0.5, map 0.4.
        EXPECT_NEAR(widths[2 * kPoints], 0.4f, 1e-4f) << "strand 2, group 3";
        EXPECT_NEAR(widths[6 * kPoints + kPoints - 1], 0.4f, 1e-4f) << "strand 6, group 3";
    }
    block->SetValue(Rs::Parameter_ThicknessMap, 0, static_cast<ReferenceTarget*>(nullptr));
    const std::vector<float> widths = RenderWidthsOf(stack.Evaluated());
    for (const int s : {2, 6}) {
        SCOPED_TRACE("strand " + std::to_string(s));
        EXPECT_NEAR(widths[static_cast<size_t>(s * kPoints)], 1.0f, 1e-4f);
        EXPECT_NEAR(widths[static_cast<size_t>(s * kPoints + kPoints - 1)], 1.0f, 1e-4f);
    }
}

// A changed radius or map redraws the views at once; a changed coefficient waits for the stack.
TEST(RenderSettingsModifier, RadiusAndMapChangesRedrawTheViews)
{
    RenderStack stack;
    ASSERT_NE(stack.mod, nullptr);
    IParamBlock2* block = stack.mod->GetParamBlock(0);
    struct Case {
        const char* name;
        std::function<void()> change;
        bool redraws;
    };
    const Case cases[] = {
        {"radius", [&] { block->SetValue(Rs::Parameter_Radius, 0, 3.0f); }, true},
        {"map", [&] { block->SetValue(Rs::Parameter_ThicknessMap, 0, static_cast<ReferenceTarget*>(new GradientTexmap())); }, true},
        {"coefficient", [&] { block->SetValue(Rs::Parameter_Coefficient, 0, 0.5f); }, false},
        {"group", [&] { block->SetValue(Rs::Parameter_GroupId, 0, 2); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack.session.core->ClearRedrawRequests();
        c.change();
        EXPECT_EQ(!stack.session.core->RedrawRequests().empty(), c.redraws);
    }
}

// A record goes with the object wherever it travels: a copy of the evaluated object keeps it after
// the modifier has left the stack and been freed, its map and profile still there to render, and
// the map goes with the last record that names it.
TEST(RenderSettingsModifier, RecordsThatOutliveTheModifierKeepTheirMapAndCurve)
{
    auto gone = std::make_shared<bool>(false);
    {
        RenderStack stack;
        ASSERT_NE(stack.mod, nullptr);
        IParamBlock2* block = stack.mod->GetParamBlock(0);
        const std::vector<Knot> flat = {{-0.5f, 0.7f, 0, 3}, {0.0f, 0.7f, 1, 3}, {1.0f, 0.7f, 2, 3}, {1.5f, 0.7f, 3, 3}};
        dynamic_cast<Kv::CurveDiagramUser*>(stack.mod)->GetCurveDiagram(0)->SetKnots(flat, true);
        auto* map = new WatchedTexmap(gone);
        map->start = map->end = AColor(0.5f, 0.5f, 0.5f, 1.0f);
        block->SetValue(Rs::Parameter_GroupId, 0, 2);
        block->SetValue(Rs::Parameter_ThicknessMap, 0, static_cast<ReferenceTarget*>(map));
        RemapDir remap;
        auto* copy = static_cast<Kv::StrandsObject*>(static_cast<Object*>(stack.Evaluated()->Clone(remap)));
        ASSERT_NE(copy, nullptr);
        GetOrCreateDerivedObject(stack.node)->DeleteModifier(0);
        stack.node->EvalWorldState(0);
        EXPECT_FALSE(*gone) << "the copy's record still names the map";
        ASSERT_EQ(copy->groupRenderingProperties.size(), 1u);
        const Kv::KavrRenderData& record = copy->groupRenderingProperties[0];
        ASSERT_NE(record.GetThicknessMap(), nullptr);
        EXPECT_NEAR(record.GetThicknessMap()->EvaluateColor(Vector3(0.5f, 0.5f, 0.0f)).x(), 0.5f, 1e-5f);
        ASSERT_NE(record.GetThicknessCurve(), nullptr);
        EXPECT_NEAR(record.GetThicknessCurve()->Evaluate(0.5f), 0.7f, 1e-4f);
        stack.session.core->ResetScene();
        EXPECT_NEAR(record.GetThicknessCurve()->Evaluate(0.2f), 0.7f, 1e-4f);
        copy->DeleteThis();
    }
    EXPECT_TRUE(*gone) << "freed with the last record";
}

}  // namespace rendersettingsmodifier_test

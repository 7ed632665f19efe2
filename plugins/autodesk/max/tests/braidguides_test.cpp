// Braid Guides as the host uses it: made from the plug-in's descriptor on a node, its preset and
// counts changed, a script's preset out of range, cloned, saved and loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/max/pblock/parammap2.h"
#include "platform/max/refs/remapdir.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/braidguidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/maxcurvediagramdata.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"
#include "plugins/tests/logcapture.h"

namespace braidguides_test {

using namespace strandobjects_testing;
using Kavrilon::BraidGuidesObject;
using Tavrin::Kavrilon::IHair;
using B = BraidGuidesObject::ParameterId;

struct BraidScene {
    explicit BraidScene(PluginSession& session, bool inProcess = false)
    {
        object = inProcess ? new BraidGuidesObject()
                           : static_cast<BraidGuidesObject*>(static_cast<Object*>(
                                 session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kavrilon::BraidGuidesObjectClassId)));
        node = session.core->CreateObjectNode(object, "Braid");
    }
    Hair* Evaluate(TimeValue t = 0) { return HairOf(node->EvalWorldState(t).obj); }
    IParamBlock2* Block() const { return object->GetParamBlock(0); }
    BraidGuidesObject* object = nullptr;
    INode* node = nullptr;
};

std::vector<Vector3> AllPoints(Hair& hair)
{
    std::vector<Vector3> points(static_cast<size_t>(hair.GetVertexCount()));
    hair.GetVertices(0, hair.GetVertexCount(), points.data(), IHair::CoordinateSpace::Object);
    return points;
}

TEST(BraidGuidesObject, ANewBraidIsThePigtailAndPresetsRebuildTheStrands)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    BraidScene scene(session);
    ASSERT_NE(scene.object, nullptr);
    MSTR name;
    scene.object->GetClassName(name);
    EXPECT_EQ(name, "Braid Guides");
    EXPECT_TRUE(scene.object->IsSubClassOf(Kavrilon::GuidesObjectClassId));
    Hair* hair = scene.Evaluate();
    ASSERT_EQ(hair->GetStrandCount(), 3);
    EXPECT_EQ(hair->GetVertexCount(), 150);
    const std::vector<Vector3> pigtail = AllPoints(*hair);
    // Root at height 0, tip at the length; the default scale curve narrows the tip to the axis.
    EXPECT_NEAR(pigtail[0].z(), 0.0f, 1e-4f);
    EXPECT_NEAR(pigtail[49].z(), 10.0f, 1e-3f);
    EXPECT_NEAR(pigtail[49].x(), 0.0f, 1e-3f);
    EXPECT_NEAR(pigtail[49].y(), 0.0f, 1e-3f);

    struct Row {
        int preset;
        int strands;
    };
    for (const Row& row : {Row{4, 6}, Row{1, 3}}) {
        SCOPED_TRACE(row.preset);
        scene.Block()->SetValue(B::Parameter_PresetIndex, 0, row.preset);
        EXPECT_EQ(scene.Evaluate()->GetStrandCount(), row.strands);
    }
    EXPECT_EQ(AllPoints(*scene.Evaluate()), pigtail);

    scene.Block()->SetValue(B::Parameter_PointCount, 0, 2);
    scene.Block()->SetValue(B::Parameter_Length, 0, 4.0f);
    hair = scene.Evaluate();
    ASSERT_EQ(hair->GetVertexCount(), 6);
    const std::vector<Vector3> two = AllPoints(*hair);
    EXPECT_NEAR(two[0].z(), 0.0f, 1e-4f);
    EXPECT_NEAR(two[1].z(), 4.0f, 1e-4f);
}

TEST(BraidGuidesObject, AScriptsPresetOutOfRangeIsClampedWithAWarning)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    struct Row {
        int given;
        int used;
    };
    for (const Row& row : {Row{7, 4}, Row{-2, 0}, Row{5, 4}}) {
        SCOPED_TRACE(row.given);
        BraidScene reference(session, true);
        reference.Block()->SetValue(B::Parameter_PresetIndex, 0, row.used);
        const std::vector<Vector3> expected = AllPoints(*reference.Evaluate());

        BraidScene scene(session, true);
        Tavrin::Testing::LogCapture log;
        scene.Block()->SetValue(B::Parameter_PresetIndex, 0, row.given);
        Hair* hair = nullptr;
        ASSERT_NO_THROW(hair = scene.Evaluate());
        EXPECT_EQ(AllPoints(*hair), expected);
        EXPECT_TRUE(std::any_of(log.Entries().begin(), log.Entries().end(),
                                [](const auto& e) { return e.level == Tavrin::Log::Warning; }));
        EXPECT_EQ(scene.object->cachedPreset, row.used);
    }
}

TEST(BraidGuidesObject, ClonesAndSavedScenesGiveTheSameStrands)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    BraidScene scene(session);
    scene.Block()->SetValue(B::Parameter_PresetIndex, 0, 3);
    scene.Block()->SetValue(B::Parameter_Phase, 0, 0.7f);
    scene.Block()->SetValue(B::Parameter_Frequency, 0, 1.5f);
    const std::vector<Vector3> before = AllPoints(*scene.Evaluate());
    ASSERT_FALSE(before.empty());

    RemapDir remap;
    auto* clone = static_cast<BraidGuidesObject*>(scene.object->Clone(remap));
    ASSERT_NE(clone, nullptr);
    INode* cloneNode = session.core->CreateObjectNode(clone, "Clone");
    EXPECT_EQ(AllPoints(*HairOf(cloneNode->EvalWorldState(0).obj)), before);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveSceneToBytes(*session.core, bytes), IO_OK);
    session.core->ResetScene();
    std::string error;
    ASSERT_EQ(LoadSceneFromBytes(*session.core, bytes, error), IO_OK) << error;
    INode* node = session.core->GetINodeByName("Braid");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(AllPoints(*HairOf(node->EvalWorldState(0).obj)), before);
}

// A flat curve at value, as the block keeps its knots: position, value pairs with both outer knots.
void SetFlatCurve(IParamBlock2* block, ParamID id, float value)
{
    const float positions[] = {-0.3f, 0.0f, 1.0f, 1.3f};
    block->SetCount(id, 8);
    for (int k = 0; k < 4; ++k) {
        block->SetValue(id, 0, positions[k], 2 * k);
        block->SetValue(id, 0, value, 2 * k + 1);
    }
}

TEST(BraidGuidesObject, TheScaleCurveShapesTheThicknessAndThePhaseCurveThePhase)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    // A flat curve multiplies its value: scale curve s and phase curve p on scale 2 and phase 0.8
    // braid as scale 2s and phase 0.8p under curves at 1.
    struct Row {
        float scaleCurve;
        float phaseCurve;
    };
    for (const Row& row : {Row{0.5f, 1.0f}, Row{1.0f, 0.25f}, Row{0.3f, 0.6f}}) {
        SCOPED_TRACE(std::to_string(row.scaleCurve) + " " + std::to_string(row.phaseCurve));
        BraidScene shaped(session);
        IParamBlock2* block = shaped.Block();
        block->SetValue(B::Parameter_Scale, 0, 2.0f);
        block->SetValue(B::Parameter_Phase, 0, 0.8f);
        SetFlatCurve(block, B::Parameter_ScaleCurveData, row.scaleCurve);
        SetFlatCurve(block, B::Parameter_PhaseCurveData, row.phaseCurve);
        shaped.object->LoadAllDPParams();

        BraidScene plain(session);
        plain.Block()->SetValue(B::Parameter_Scale, 0, 2.0f * row.scaleCurve);
        plain.Block()->SetValue(B::Parameter_Phase, 0, 0.8f * row.phaseCurve);
        SetFlatCurve(plain.Block(), B::Parameter_ScaleCurveData, 1.0f);
        SetFlatCurve(plain.Block(), B::Parameter_PhaseCurveData, 1.0f);
        plain.object->LoadAllDPParams();

        const std::vector<Vector3> expected = AllPoints(*plain.Evaluate());
        const std::vector<Vector3> actual = AllPoints(*shaped.Evaluate());
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            ASSERT_LT(Tavrin::Geometry::Distance(actual[k], expected[k]), 1e-4f) << "point " << k;
    }
}

// ---- rollouts ----

TEST(BraidGuidesRollouts, TheValuesRolloutHoldsItsControlsAndTheCurvesFloatTheirOwnDiagram)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    BraidScene scene(session);
    IParamBlock2* block = scene.Block();
    ASSERT_NE(block->GetDesc()->GetMap(0), nullptr);
    EXPECT_EQ(block->GetDesc()->GetMap(0)->dialogId, 523);
    EXPECT_EQ(block->GetDesc()->GetMap(1)->dialogId, 524);
    block->OpenMap(0);
    block->OpenMap(1);
    {
        rollout_testing::PanelRollout values(block, 0, 523);
        ASSERT_NE(values.dialog, nullptr);
        for (int id : {1619, 1495, 1496, 1497, 1498, 1620, 1621, 1622, 1623, 1624, 1625, 1626, 1627})
            EXPECT_NE(GetDlgItem(values.dialog, id), nullptr) << id;
        // The parameter map does everything: its own procedure changes nothing.
        values.Command(1619);
        values.Spin(1496, 7);
        EXPECT_EQ(block->GetInt(B::Parameter_PresetIndex), 1);
        EXPECT_EQ(block->GetInt(B::Parameter_PointCount), 50);

        rollout_testing::PanelRollout curves(block, 1, 524);
        ASSERT_NE(curves.dialog, nullptr);
        EXPECT_NE(GetDlgItem(curves.dialog, 1623), nullptr);
        EXPECT_NE(GetDlgItem(curves.dialog, 1625), nullptr);
        struct Row {
            int button;
            int diagram;
        };
        for (const Row& row : {Row{1421, 0}, Row{1624, 1}}) {
            SCOPED_TRACE(row.button);
            EXPECT_NE(GetDlgItem(curves.dialog, row.button), nullptr);
            curves.Command(row.button);
            ASSERT_EQ(scene.object->GetCurveWindows().size(), 1u) << "a floating editor";
            HWND editor = *scene.object->GetCurveWindows().begin();
            EXPECT_EQ(reinterpret_cast<Kavrilon::MaxCurveDiagramData*>(GetWindowLongPtrW(editor, GWLP_USERDATA)),
                      scene.object->GetCurveDiagram(row.diagram));
            scene.object->CloseCurveWindows();
        }
        curves.Command(1421);
        curves.Command(1624);
        EXPECT_EQ(scene.object->GetCurveWindows().size(), 2u);
    }
    EXPECT_TRUE(scene.object->GetCurveWindows().empty()) << "closing the curves rollout closes its editors";
    block->CloseMap(1);
    block->CloseMap(0);
}

}  // namespace braidguides_test

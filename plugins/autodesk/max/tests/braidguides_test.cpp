// Braid Guides as the host uses it: made from the plug-in's descriptor on a node, its preset and
// counts changed, a script's preset out of range, cloned, saved and loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/kavrilon/private/braidguidesobject.h"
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

}  // namespace braidguides_test

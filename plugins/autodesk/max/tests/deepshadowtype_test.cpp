// The deep shadow maps as a light uses them in a render: made from the descriptor, put on a spot
// light, updated per frame and sampled as the wall behind the hair is lit.

#include <string>

#include <gtest/gtest.h>

#include "platform/max/maps/bitmap.h"
#include "platform/max/maxscript/listener.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/render/lights.h"
#include "platform/max/render/renderer.h"
#include "platform/max/refs/remapdir.h"
#include "plugins/autodesk/max/legacy/deepshadow.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace {

using strandobjects_testing::FillStraight;
using strandobjects_testing::HairOf;
using strandobjects_testing::PluginSession;

// A white quad in the plane at world y, from (x0, z0) to (x1, z1).
INode* AddDeepShadowQuad(Interface& core, float y, float x0, float z0, float x1, float z1, const char* name)
{
    TriObject* tri = CreateNewTriObject();
    tri->mesh.setNumVerts(4);
    tri->mesh.setVert(0, x0, y, z0);
    tri->mesh.setVert(1, x1, y, z0);
    tri->mesh.setVert(2, x1, y, z1);
    tri->mesh.setVert(3, x0, y, z1);
    tri->mesh.setNumFaces(2);
    tri->mesh.faces[0].setVerts(0, 1, 2);
    tri->mesh.faces[1].setVerts(0, 2, 3);
    INode* node = core.CreateObjectNode(tri, name);
    node->SetWireColor(0xFFFFFF);
    return node;
}

// A wall at y = 0 seen from (0, -50, 0), 10 pixels a unit on it; a patch of horizontal hair at
// y = -25 over |x|, |z| <= 3; a light at (0, -100, 0) shining down +y with the deep shadow maps.
struct DeepShadowScene {
    DeepShadowScene(PluginSession& session, int lightType = SPOT_LGT) : core(*session.core)
    {
        AddDeepShadowQuad(core, 0.0f, -15.0f, -15.0f, 15.0f, 15.0f, "Wall");
        auto* strands = session.NewHair();
        FillStraight(*HairOf(strands), 41, 7, [](int s, int p) {
            return Tavrin::Geometry::Vector3(float(p) - 3.0f, -25.0f, 0.15f * s - 3.0f);
        });
        strands->defaultRenderingProperties.SetEnabled(false);
        hair = core.CreateObjectNode(strands, "Hair");
        type = static_cast<DeepShadow*>(static_cast<ShadowType*>(
            static_cast<ReferenceTarget*>(core.CreateInstance(SHADOW_TYPE_CLASS_ID, DeepShadowClassId))));
        light = new GenLight(lightType);
        light->SetHotspot(60.0f);
        light->SetFallsize(90.0f);
        light->SetShadow(TRUE);
        light->SetShadowGenerator(type);
        INode* node = core.CreateObjectNode(light, "Key");
        node->SetNodeTM(0, Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(0, -100, 0)));
        camera.cameraTM = Matrix3(Point3(1, 0, 0), Point3(0, 0, 1), Point3(0, -1, 0), Point3(0, -50, 0));
        camera.fov = 2.0f * std::atan(160.0f / 500.0f);
        camera.width = 320;
        camera.height = 240;
    }
    // Red at the wall's point (x, 0, z).
    float WallAt(float x, float z)
    {
        Bitmap bitmap(320, 240);
        std::string error;
        EXPECT_TRUE(RenderSceneFrame(core, 0, camera, nullptr, bitmap, error)) << error;
        return bitmap.Row(static_cast<int>(120 - 10 * z))[static_cast<int>(160 + 10 * x)].r;
    }
    IParamBlock2* Block() { return type->GetParamBlockByID(0); }

    Interface& core;
    INode* hair = nullptr;
    DeepShadow* type = nullptr;
    GenLight* light = nullptr;
    RenderCamera camera;
};

}  // namespace

TEST(DeepShadowType, ItsClassAndBlockDefaults)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DeepShadowScene scene(session);
    ASSERT_NE(scene.type, nullptr);
    EXPECT_EQ(scene.type->SuperClassID(), SHADOW_TYPE_CLASS_ID);
    MSTR name;
    scene.type->GetClassName(name);
    EXPECT_EQ(std::string(name), "Kv Deep Shadow Maps");
    EXPECT_TRUE(scene.type->SupportStdMapInterface());
    EXPECT_EQ(scene.type->GetMapSize(0), 0);
    IParamBlock2* block = scene.Block();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetInt(DeepShadow::ObjObj, 0), 1);
    EXPECT_EQ(block->GetInt(DeepShadow::InclAll, 0), 1);
    EXPECT_EQ(block->GetInt(DeepShadow::MapSize, 0), 512);
    EXPECT_EQ(block->GetInt(DeepShadow::FiltKernel, 0), 2);
    EXPECT_FLOAT_EQ(block->GetFloat(DeepShadow::RayBias, 0), 2.0f);
    EXPECT_FLOAT_EQ(block->GetFloat(DeepShadow::Coefficient, 0), 1.0f);
    EXPECT_FLOAT_EQ(block->GetFloat(DeepShadow::ErrTol, 0), 0.1f);
}

TEST(DeepShadowType, HairShadowsTheWallBehindItAndTheListsDecideWhichHair)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DeepShadowScene scene(session);
    const float lit = scene.WallAt(8.0f, 8.0f);
    const float behind = scene.WallAt(0.0f, 0.0f);
    EXPECT_GT(lit, 0.9f);
    EXPECT_LT(behind, 0.2f) << "the hair's shadow falls on the wall's centre";
    // A clone of the type in its place shadows the same; the rest runs on the clone.
    auto* clone = dynamic_cast<DeepShadow*>(CloneRefHierarchy(scene.type));
    ASSERT_NE(clone, nullptr);
    scene.light->SetShadowGenerator(clone);
    scene.type = clone;
    EXPECT_EQ(scene.WallAt(0.0f, 0.0f), behind);

    // Including all hair ignores the list; without it only listed hair casts.
    scene.Block()->SetValue(DeepShadow::InclAll, 0, 0);
    EXPECT_GT(scene.WallAt(0.0f, 0.0f), 0.9f) << "an empty include list casts nothing";
    scene.Block()->Append(DeepShadow::InclHair, 1, &scene.hair);
    EXPECT_LT(scene.WallAt(0.0f, 0.0f), 0.2f);
    scene.hair->Hide(true);
    EXPECT_GT(scene.WallAt(0.0f, 0.0f), 0.9f) << "hidden hair casts nothing";
    scene.hair->Hide(false);

    // Objects shadow through the object depth map only with objObj.
    AddDeepShadowQuad(scene.core, -60.0f, 2.0f, 2.0f, 5.0f, 5.0f, "Blocker");  // its shadow covers (5, 5)-(12.5, 12.5)
    EXPECT_LT(scene.WallAt(8.0f, 8.0f), 0.2f);
    scene.Block()->SetValue(DeepShadow::ObjObj, 0, 0);
    EXPECT_GT(scene.WallAt(8.0f, 8.0f), 0.9f);
    EXPECT_LT(scene.WallAt(0.0f, 0.0f), 0.2f);

    // A zero kernel samples its one pixel: the hair still shadows, nothing is undefined.
    scene.Block()->SetValue(DeepShadow::FiltKernel, 0, 0);
    const float single = scene.WallAt(0.0f, 0.0f);
    EXPECT_LT(single, 0.5f);
    EXPECT_GE(single, 0.0f);
}

// Hair moved behind the light, where the projection through the light mirrors it onto the wall's
// centre: it shadows nothing, and a point behind the light is answered as outside the map.
TEST(DeepShadowType, HairBehindTheLightShadowsNothing)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DeepShadowScene scene(session);
    EXPECT_LT(scene.WallAt(0.0f, 0.0f), 0.2f);
    scene.hair->SetNodeTM(0, Matrix3(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, -150, 0)));
    EXPECT_GT(scene.WallAt(0.0f, 0.0f), 0.9f) << "the hair at y = -175 lies behind the light at y = -100";

    DeepShadowGenerator generator(nullptr, nullptr, nullptr);
    generator.mapSize = 64;
    generator.filtKernel = 1;
    Matrix3 lightToWorld;
    ASSERT_EQ(generator.Update(0, RendContext(), nullptr, lightToWorld, 1.0f, 1.0f, 1000.0f), 1);
    generator.UpdateViewDepParams(Matrix3());
    struct AtPoint : ShadeContext {
        Point3 P() override { return point; }
        Point3 point;
    } sc;
    Point3 normal;
    Color colour;
    sc.point = Point3(0.0f, 0.0f, -10.0f);
    EXPECT_FLOAT_EQ(generator.Sample(sc, normal, colour), 1.0f);
    sc.point = Point3(0.0f, 0.0f, 10.0f);
    EXPECT_EQ(generator.Sample(sc, normal, colour), kDeepShadowOutside);
}

TEST(DeepShadowType, ParallelLightsAreAnsweredUnshadowedWithOneWarningPerRender)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    DeepShadowScene scene(session, DIRECT_LGT);
    MaxScript::ClearListener();
    EXPECT_GT(scene.WallAt(0.0f, 0.0f), 0.9f) << "no perspective map: unshadowed";
    const std::wstring text = MaxScript::GetListenerText();
    const std::wstring warning = L"a parallel light has no deep shadow map";
    ASSERT_NE(text.find(warning), std::wstring::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "one warning per render";
}

// The light's shadow panel: three rollouts in order; the deep shadow options carry the help button,
// which asks for the shadow maps' page (the shared shadow settings rollout has no control 1153 and is
// left alone).
TEST(DeepShadowType, ItsShadowPanelOpensThreeRolloutsAndClosesThem)
{
    PluginSession session(rollout_testing::kLogHelpPages);
    ASSERT_TRUE(session.loaded);
    DeepShadowScene scene(session);
    const size_t before = CommandPanelRollups().size();
    ShadowParamDlg* dialog = scene.type->CreateShadowParamDlg(session.core);
    ASSERT_NE(dialog, nullptr);
    const std::vector<CommandPanelRollup> rollups = CommandPanelRollups();
    ASSERT_EQ(rollups.size(), before + 3);
    const char* titles[] = {"Kv Shadow Settings", "Kv Shadow Map Settings", "Kv Deep Shadow Options"};
    const bool helps[] = {false, false, true};
    for (size_t i = 0; i < 3; ++i) {
        const CommandPanelRollup& r = rollups[before + i];
        EXPECT_EQ(r.title, titles[i]);
        EXPECT_EQ(r.category, 4000);
        ICustButton* help = GetICustButton(GetDlgItem(r.dialog, 1153));
        EXPECT_EQ(help != nullptr && help->GetTooltip() == "Click for help", helps[i]) << titles[i];
        ReleaseICustButton(help);
    }
    SendMessageW(rollups[before + 2].dialog, WM_COMMAND, 1153, 0);
    EXPECT_EQ(rollout_testing::LastHelpPage(), "Shadow_Maps");
    dialog->DeleteThis();
    EXPECT_EQ(CommandPanelRollups().size(), before);
}

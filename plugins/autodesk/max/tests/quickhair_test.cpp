// Quick Hair through the loaded plug-in: the creation-panel object made from its descriptor, a click
// driven into its creation callback, the aborted object deleted as the host deletes it.

#include <gtest/gtest.h>

#include <string>

#include "platform/max/classes/classdesc.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/pipeline/modifier.h"
#include "platform/max/pipeline/triobject.h"
#include "platform/max/render/lights.h"
#include "platform/max/shapes/nurbs.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/resources.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/legacy/quickhair.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace quickhair_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using strandobjects_testing::PluginSession;

// A front view 40 units wide over 400 x 300 pixels: the origin at the window's centre.
void FrontView(ViewExp& view)
{
    view.SetSize(400, 300);
    ViewCamera camera;
    camera.perspective = false;
    camera.orthoWidth = 40.0f;
    camera.viewTM = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    view.SetCamera(camera);
}

// What the host does for a creation-panel class: make the object, drive its callback with one
// click, and delete the object when the creation is aborted. Answers the callback's result.
int ClickToCreate(PluginSession& session, ViewExp& view, IPoint2 at)
{
    auto* object = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::KavrObjClassId));
    EXPECT_NE(object, nullptr);
    if (!object)
        return CREATE_ABORT;
    CreationDriver driver(view, *object->GetCreateMouseCallBack());
    driver.Move(at);
    const int result = driver.Click(at);
    if (result == CREATE_ABORT)
        object->DeleteThis();
    return result;
}

Modifier* ModifierOf(INode* node, int i)
{
    auto* derived = dynamic_cast<IDerivedObject*>(node->GetObjectRef());
    return derived && i < derived->NumModifiers() ? derived->GetModifier(i) : nullptr;
}

TEST(QuickHair, AClickOnASurfaceGrowsAHairNodeUndoneInOneStep)
{
    PluginSession session;
    ClassDesc* desc = session.core->GetDllDir().FindClass(GEOMOBJECT_CLASS_ID, Kv::KavrObjClassId);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->ClassName(), "Quick Hair");
    EXPECT_STREQ(desc->InternalName(), "KavrObj");
    auto* sphere = static_cast<SphereObject*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID));
    sphere->pblock->SetValue(sphere_radius, 0, 5.0f);
    INode* surface = session.core->CreateObjectNode(sphere, "Sphere001");
    ViewExp view;
    FrontView(view);
    const int stepsBefore = theHold.NumUndoSteps();

    {
        // The hand over the surface, the arrow beside it.
        auto* tool = static_cast<Object*>(session.core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::KavrObjClassId));
        ASSERT_NE(tool, nullptr);
        CreationDriver hover(view, *tool->GetCreateMouseCallBack());
        hover.Move(IPoint2(200, 150));
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
        hover.Move(IPoint2(5, 5));
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
        EXPECT_EQ(Kv::GetQuickHairPick(), nullptr) << "moving picks nothing";
        tool->DeleteThis();
    }
    EXPECT_EQ(ClickToCreate(session, view, IPoint2(200, 150)), CREATE_ABORT) << "the tool never stays";
    EXPECT_EQ(Kv::GetQuickHairPick(), nullptr) << "the pick is used once";
    EXPECT_FALSE(theHold.Holding());
    INode* hair = session.core->GetINodeByName("Sphere001_Hair");
    ASSERT_NE(hair, nullptr);
    EXPECT_EQ(hair->GetParentNode(), surface);
    auto* derived = dynamic_cast<IDerivedObject*>(hair->GetObjectRef());
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->GetObjRef(), sphere) << "a reference clone shares the surface's object";
    ASSERT_EQ(derived->NumModifiers(), 3);
    const Class_ID topDown[] = {Class_ID(0x5191AADE, 0x4AE372E8), Class_ID(0x67530274, 0x622AA5B5), Class_ID(0x3F0D7D07, 0x55B2FEFD)};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(ModifierOf(hair, i), nullptr);
        EXPECT_EQ(ModifierOf(hair, i)->ClassID(), topDown[i]) << i;
    }
    EXPECT_EQ(surface->GetObjectRef(), sphere) << "the surface keeps its own stack";
    // The hair node moves with the surface.
    surface->SetNodeTM(0, TransMatrix(Point3(3.0f, 0.0f, 0.0f)));
    EXPECT_EQ(hair->GetNodeTM(0).GetTrans(), Point3(3.0f, 0.0f, 0.0f));

    ASSERT_EQ(theHold.NumUndoSteps(), stepsBefore + 1);
    EXPECT_EQ(theHold.UndoName(), "Kv: Create hair");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(session.core->GetINodeByName("Sphere001_Hair"), nullptr);
    ASSERT_TRUE(theHold.Redo());
    INode* again = session.core->GetINodeByName("Sphere001_Hair");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetParentNode(), surface);
    EXPECT_EQ(ModifierOf(again, 0) != nullptr ? ModifierOf(again, 0)->ClassID() : Class_ID(), topDown[0]);
}

// Only meshes, patches and NURBS surfaces are picked; a miss or a light builds nothing.
TEST(QuickHair, AMissOrALightBuildsNothing)
{
    PluginSession session;
    INode* lamp = session.core->CreateObjectNode(new GenLight(OMNI_LGT), "Lamp");
    EXPECT_FALSE(Kv::IsQuickHairSurface(lamp));
    EXPECT_FALSE(Kv::IsQuickHairSurface(nullptr));
    INode* ball = session.core->CreateObjectNode(new SphereObject(), "Ball");
    EXPECT_TRUE(Kv::IsQuickHairSurface(ball));
    ball->SetNodeTM(0, TransMatrix(Point3(1000.0f, 0.0f, 0.0f)));
    ViewExp view;
    FrontView(view);
    const int nodes = session.core->GetRootNode()->NumberOfChildren();
    const int steps = theHold.NumUndoSteps();
    EXPECT_EQ(ClickToCreate(session, view, IPoint2(200, 150)), CREATE_ABORT);
    EXPECT_EQ(session.core->GetRootNode()->NumberOfChildren(), nodes);
    EXPECT_EQ(theHold.NumUndoSteps(), steps);
    EXPECT_FALSE(theHold.Holding());
}

// A surface that answers only as a patch: neither a mesh nor NURBS.
class PatchOnlySurface : public GeomObject {
public:
    Class_ID ClassID() override { return patchObjectClassID; }
};

// Patches and NURBS surfaces are picked as meshes are, each by its own kind alone.
TEST(QuickHair, PatchAndNurbsSurfacesArePicked)
{
    PluginSession session;
    auto* patch = new PatchOnlySurface();
    ASSERT_FALSE(patch->CanConvertToType(triObjectClassID));
    EXPECT_TRUE(Kv::IsQuickHairSurface(session.core->CreateObjectNode(patch, "Patch")));
    auto* nurbs = new NURBSSetObject();
    ASSERT_FALSE(nurbs->CanConvertToType(triObjectClassID));
    ASSERT_FALSE(nurbs->CanConvertToType(patchObjectClassID));
    EXPECT_TRUE(Kv::IsQuickHairSurface(session.core->CreateObjectNode(nurbs, "Nurbs")));
}

// A class that cannot be made: the host answers null for it.
class UnmakeableModifierDesc : public ClassDesc {
public:
    explicit UnmakeableModifierDesc(Class_ID id) : id_(id) {}
    int IsPublic() override { return 0; }
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return "Unmakeable"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return id_; }
    const MCHAR* Category() override { return ""; }

private:
    Class_ID id_;
};

// The clone keeps what was added before the failure, and neither the pick nor an open hold is left
// for later actions to join.
TEST(QuickHair, AModifierThatCannotBeMadeLeavesNoPickAndNoOpenHold)
{
    PluginSession session;
    session.core->CreateObjectNode(new SphereObject(), "Ball");
    UnmakeableModifierDesc editGuides(Class_ID(0x67530274, 0x622AA5B5));
    session.core->GetDllDir().AddBuiltInClass(&editGuides);
    ViewExp view;
    FrontView(view);
    EXPECT_EQ(ClickToCreate(session, view, IPoint2(200, 150)), CREATE_ABORT);
    session.core->GetDllDir().RemoveBuiltInClass(&editGuides);
    EXPECT_EQ(Kv::GetQuickHairPick(), nullptr);
    EXPECT_FALSE(theHold.Holding());
    INode* hair = session.core->GetINodeByName("Ball_Hair");
    ASSERT_NE(hair, nullptr);
    auto* derived = dynamic_cast<IDerivedObject*>(hair->GetObjectRef());
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->NumModifiers(), 1) << "guides from the surface only";
}

}  // namespace quickhair_test

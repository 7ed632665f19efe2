// The shared "Add Multiple" select-by-name callback over the host's dialog: which nodes it offers,
// and what a pick appends to the node table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/core/hitbyname.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/shapes/shapeobject.h"
#include "platform/max/testing/scriptednodechooser.h"
#include "platform/max/testing/testshapes.h"
#include "plugins/autodesk/max/kavrilon/private/guidesfromshapeobject.h"
#include "plugins/autodesk/max/modifiers/addmultiplehitcallback.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace addmultiple_test {

namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Tavrin::Plugins::Autodesk::Max::AddMultipleHitCallback;
using strandobjects_testing::PluginSession;
using Shapes = Kv::GuidesFromShapeObject;

std::vector<std::string> TableNames(IParamBlock2* block, ParamID id)
{
    std::vector<std::string> names;
    for (int i = 0; i < block->Count(id); ++i)
        names.emplace_back(block->GetINode(id, 0, i) ? block->GetINode(id, 0, i)->GetName() : "");
    return names;
}

struct AddMultipleScene {
    explicit AddMultipleScene(PluginSession& session)
    {
        Interface* core = session.core;
        object = static_cast<Shapes*>(static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, Kv::GuidesFromShapeObjectClassId)));
        core->CreateObjectNode(object, "Own");
        INode* listed = core->CreateObjectNode(testing_host::NewSplineShape({{Point3(0, 0, 0), Point3(1, 0, 0)}}), "Listed");
        core->CreateObjectNode(testing_host::NewSplineShape({{Point3(0, 0, 0), Point3(0, 1, 0)}}), "Spline");
        core->CreateObjectNode(static_cast<Object*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, sphereClassID)), "Ball");
        core->CreateObjectNode(new testing_host::PolylineTestShape({{Point3(0, 0, 0), Point3(0, 0, 1)}}), "Polyline");
        INode* hidden = core->CreateObjectNode(testing_host::NewSplineShape({{Point3(0, 0, 0), Point3(2, 0, 0)}}), "Hidden");
        hidden->Hide(true);
        object->pblock->Append(Shapes::Parameter_Shapes, 1, &listed);
    }
    Shapes* object = nullptr;
};

bool ConvertsToSpline(INode* node)
{
    Object* object = node->EvalWorldState(0).obj;
    return object && object->CanConvertToType(splineShapeClassID);
}

TEST(AddMultipleHitCallback, OffersNodesThatMayJoinAndAppendsThePickedOnes)
{
    PluginSession session;
    AddMultipleScene scene(session);
    IParamBlock2* block = scene.object->pblock;
    struct Case {
        const char* name;
        bool withFilter;
        std::vector<std::string> offered;
        std::vector<std::string> picks;
        std::vector<std::string> table;
    };
    const std::vector<Case> cases = {
        {"with a filter", true, {"Spline", "Polyline"}, {"Ball", "Polyline", "Spline"}, {"Listed", "Polyline", "Spline"}},
        {"without one", false, {"Spline", "Ball", "Polyline"}, {"Ball"}, {"Listed", "Ball"}},
        {"a cancelled dialog", true, {"Spline", "Polyline"}, {}, {"Listed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        block->SetCount(Shapes::Parameter_Shapes, 1);
        ScriptedNodeChooser chooser;
        if (!c.picks.empty())
            chooser.QueueChoice(c.picks);
        AddMultipleHitCallback& callback = AddMultipleHitCallback::Instance();
        callback.Setup(block, Shapes::Parameter_Shapes, c.withFilter ? AddMultipleHitCallback::NodeFilter(ConvertsToSpline) : nullptr);
        EXPECT_EQ(session.core->DoHitByNameDialog(&callback) != FALSE, !c.picks.empty());
        ASSERT_EQ(chooser.shown.size(), 1u);
        EXPECT_EQ(chooser.shown[0].title, "Add Multiple Object(s)");
        EXPECT_EQ(chooser.shown[0].buttonText, "Add Objects");
        EXPECT_FALSE(chooser.shown[0].singleSelect);
        EXPECT_EQ(chooser.shown[0].offered, c.offered) << "not the owner's node, not one listed, not a hidden one";
        EXPECT_EQ(TableNames(block, Shapes::Parameter_Shapes), c.table);
    }
    // Nobody at the dialog: cancelled.
    EXPECT_FALSE(session.core->DoHitByNameDialog(&AddMultipleHitCallback::Instance()));
}

// A dialog of the plain callback picks into the selection, one node when it allows one.
class SinglePick : public HitByNameDlgCallback {
public:
    BOOL singleSelect() override { return TRUE; }
    BOOL useFilter() override { return FALSE; }
};

TEST(HitByNameDialog, WithoutAProcedureThePicksBecomeTheSelection)
{
    PluginSession session;
    AddMultipleScene scene(session);
    ScriptedNodeChooser chooser;
    chooser.QueueChoice({"Ball", "Spline"});
    SinglePick single;
    ASSERT_TRUE(session.core->DoHitByNameDialog(&single));
    ASSERT_EQ(session.core->GetSelNodeCount(), 1);
    EXPECT_EQ(std::string(session.core->GetSelNode(0)->GetName()), "Ball");
    EXPECT_TRUE(chooser.shown[0].singleSelect);
}

}  // namespace addmultiple_test

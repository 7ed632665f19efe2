/*
 * Drives the host's shared core interface: unit rescaling, nodes, selection, progress bars,
 * notifications, instance creation and the configured folders. The tests share one interface for
 * the whole process, so the fixture resets the scene before and after each of its tests. State
 * outside the scene, such as the cancel percentage and the home folder, is put back by the test
 * that changes it. The small helpers here record what they are told, and the tests compare those
 * records with exact counts.
 */
#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/notify.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/classes/dlldir.h"
#include "platform/max/testing/testobject.h"

namespace {

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override { GetCOREInterface()->ResetScene(); }
    void TearDown() override { GetCOREInterface()->ResetScene(); }
};

// Counts what the rescale command tells it.
class RescaleCounter : public testing_host::TestObject {
public:
    // Multiplies the factors up, so being told twice in one command shows in the scale as well: a
    // factor of 2 would give 4.
    void RescaleWorldUnits(float factor) override
    {
        ++told;
        scale *= factor;
    }
    int told = 0;
    float scale = 1.0f;
};

TEST_F(CoreTest, TheRescaleCommandTellsEachReferenceMakerOnce)
{
    Interface* core = GetCOREInterface();
    // Two nodes instance one object, which references a second; a third object sits on its own node.
    auto* shared = new RescaleCounter();
    auto* inner = new RescaleCounter();
    auto* alone = new RescaleCounter();
    // Three paths lead to inner: through shared under A, through shared under B, and through alone
    // under C. A walk that forgot what it had visited would rescale it more than once.
    shared->ReplaceReference(1, inner);
    alone->ReplaceReference(1, inner);
    INode* a = core->CreateObjectNode(shared, "A");
    core->CreateObjectNode(shared, "B");
    core->CreateObjectNode(alone, "C");
    EXPECT_GE(core->RescaleWorldUnits(2.0f), 6) << "three nodes and three objects at least";
    EXPECT_EQ(shared->told, 1);
    EXPECT_EQ(inner->told, 1) << "reached through two objects";
    EXPECT_EQ(alone->told, 1);
    EXPECT_EQ(inner->scale, 2.0f);
    core->SelectNode(a);
    // TRUE limits the command to the selected nodes. Only A is selected, but the object it shares
    // with B and the object referenced from there are still told.
    core->RescaleWorldUnits(0.5f, TRUE);
    EXPECT_EQ(shared->told, 2);
    EXPECT_EQ(inner->told, 2);
    EXPECT_EQ(alone->told, 1) << "not on a selected node";
}

TEST_F(CoreTest, NodesAreFoundByExactNameAndHandle)
{
    Interface* core = GetCOREInterface();
    INode* parent = core->CreateNode("Head");
    INode* child = core->CreateNode("Box 001", parent);
    core->CreateNode("box 001");
    EXPECT_EQ(core->GetINodeByName("Box 001"), child);
    // The third node has exactly this name, so the lookup finds that one and the check is for a
    // different node, not for null.
    EXPECT_NE(core->GetINodeByName("box 001"), child) << "names are case-sensitive";
    EXPECT_EQ(core->GetINodeByName("Missing"), nullptr);
    EXPECT_EQ(core->GetINodeByHandle(child->GetHandle()), child);
    // A node cannot move under its own subtree.
    child->AttachChild(parent);
    EXPECT_EQ(parent->GetParentNode(), core->GetRootNode());
    // The child is selected rather than the parent, to show that deleting the parent also takes
    // its subtree out of the selection.
    core->SelectNode(child);
    core->DeleteNode(parent);
    EXPECT_EQ(core->GetINodeByName("Box 001"), nullptr);
    EXPECT_EQ(core->GetSelNodeCount(), 0) << "deleted nodes leave the selection";
}

TEST_F(CoreTest, SelectionAndRecordedRedraws)
{
    Interface* core = GetCOREInterface();
    INode* a = core->CreateNode("a");
    INode* b = core->CreateNode("b");
    core->SelectNode(a);
    // The 0 adds b to the selection; the call without it further down replaces the selection with
    // b alone.
    core->SelectNode(b, 0);
    EXPECT_EQ(core->GetSelNodeCount(), 2);
    core->SelectNode(b);
    EXPECT_EQ(core->GetSelNodeCount(), 1);
    EXPECT_FALSE(a->Selected());
    // Drops what earlier calls may have recorded, so the two requests below are the whole list.
    core->ClearRedrawRequests();
    core->RedrawViews(320, REDRAW_BEGIN);
    core->ForceCompleteRedraw();
    ASSERT_EQ(core->RedrawRequests().size(), 2u);
    EXPECT_EQ(core->RedrawRequests()[0].time, 320);
    EXPECT_TRUE(core->RedrawRequests()[1].complete);
}

// Reports 0 to 100 in tens and counts the steps that were not cancelled. The update comes before
// the cancel check, because reaching a percentage is what can trigger the cancel. Uncancelled, it
// counts 11 steps and returns 1; cancelled, it returns 0, and ProgressStart passes that result on.
DWORD Work(void* arg)
{
    Interface* core = GetCOREInterface();
    int* steps = static_cast<int*>(arg);
    for (int percent = 0; percent <= 100; percent += 10) {
        core->ProgressUpdate(percent);
        if (core->GetCancel())
            return 0;
        ++*steps;
    }
    return 1;
}

TEST_F(CoreTest, ProgressRunsTheWorkAtOnceAndCanBeCancelled)
{
    Interface* core = GetCOREInterface();
    int steps = 0;
    core->CancelAtPercent(-1);
    EXPECT_TRUE(core->ProgressStart("Growing", TRUE, Work, &steps));
    core->ProgressEnd();
    EXPECT_EQ(steps, 11);
    EXPECT_FALSE(core->InProgress());
    steps = 0;
    // Steps 0, 10 and 20 are counted; the update to 30 raises the cancel before the fourth is.
    core->CancelAtPercent(30);
    EXPECT_FALSE(core->ProgressStart("Growing", TRUE, Work, &steps));
    core->ProgressEnd();
    // The setting outlives the bar, so -1 switches it off again for the bars that follow.
    core->CancelAtPercent(-1);
    EXPECT_EQ(steps, 3);

    // A bar opened inside the work keeps the cancel asked of the outer one; a new outer bar starts
    // uncancelled.
    core->ProgressStart("Growing", TRUE, nullptr, nullptr);
    core->SetCancel(TRUE);
    // With a null work function a bar stays open until its ProgressEnd, which lets this one nest
    // inside the first.
    core->ProgressStart("Roots", TRUE, nullptr, nullptr);
    EXPECT_TRUE(core->GetCancel());
    core->ProgressEnd();
    EXPECT_TRUE(core->GetCancel());
    core->ProgressEnd();
    core->ProgressStart("Growing", TRUE, nullptr, nullptr);
    EXPECT_FALSE(core->GetCancel());
    core->ProgressEnd();
}

// Notes the code it was called with, then removes its own registration, so one registration gives
// one entry.
void Count(void* param, NotifyInfo* info)
{
    auto* counts = static_cast<std::vector<int>*>(param);
    counts->push_back(info->intcode);
    // Unregistering from inside the callback is allowed.
    UnRegisterNotification(Count, param, info->intcode);
}

TEST_F(CoreTest, NotificationsReachTheirCodeOnly)
{
    std::vector<int> counts;
    RegisterNotification(Count, &counts, NOTIFY_FILE_POST_OPEN);
    RegisterNotification(Count, &counts, NOTIFY_FILE_POST_OPEN);
    // Registering the same function, parameter and code twice counts once.
    EXPECT_EQ(NumRegisteredNotifications(NOTIFY_FILE_POST_OPEN), 1);
    BroadcastNotification(NOTIFY_FILE_PRE_OPEN);
    BroadcastNotification(NOTIFY_FILE_POST_OPEN);
    // By now Count has removed itself, so this broadcast adds nothing and one entry remains.
    BroadcastNotification(NOTIFY_FILE_POST_OPEN);
    EXPECT_EQ(counts, (std::vector<int>{NOTIFY_FILE_POST_OPEN}));
}

TEST_F(CoreTest, CreateInstanceGoesThroughTheDirectory)
{
    Interface* core = GetCOREInterface();
    // The directory belongs to the shared interface and may already hold the class from another
    // test, so it is added only when absent.
    if (!core->GetDllDir().FindClass(GEOMOBJECT_CLASS_ID, testing_host::kTestObjectClassID))
        core->GetDllDir().AddBuiltInClass(testing_host::GetTestObjectDesc());
    auto* object = static_cast<ReferenceTarget*>(core->CreateInstance(GEOMOBJECT_CLASS_ID, testing_host::kTestObjectClassID));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->ClassID(), testing_host::kTestObjectClassID);
    // No node holds the object, so the test has to delete it.
    object->DeleteThis();
    // Both halves of the key must match: first a known class under the wrong super class, then an
    // unknown class under the right one.
    EXPECT_EQ(core->CreateInstance(OSM_CLASS_ID, testing_host::kTestObjectClassID), nullptr);
    EXPECT_EQ(core->CreateInstance(GEOMOBJECT_CLASS_ID, Class_ID(1, 2)), nullptr);
}

TEST(PathConfig, DirectoriesFollowTheHome)
{
    IPathConfigMgr* paths = IPathConfigMgr::GetPathConfigMgr();
    // Copied before SetHome changes it, so the last line can restore it.
    const std::string home = paths->Home();
    paths->SetHome("/tmp/kvhome");
    EXPECT_STREQ(paths->GetDir(APP_PLUGCFG_DIR), "/tmp/kvhome/plugcfg");
    EXPECT_STREQ(paths->GetDir(APP_SCENE_DIR), "/tmp/kvhome/scenes");
    EXPECT_STREQ(paths->GetDir(99), "");
    EXPECT_STRNE(paths->GetDir(APP_MAXROOT_DIR), "");
    paths->SetHome(home);
}

}  // namespace

// The options rollout of Hair Strips opened from the plug-in's template and driven by messages:
// the distribution toolbar, the orientation drop-down, "Add Multiple", "Next"/"Previous" by level
// and the curve editors closed with the panel.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/customui/toolbar.h"
#include "platform/max/meshes/primitives.h"
#include "platform/max/testing/scriptednodechooser.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramuser.h"
#include "plugins/autodesk/max/tests/hairstripstesting.h"
#include "plugins/autodesk/max/tests/rollouttesting.h"

namespace hairstripsrollouts_test {

using namespace hairstrips_testing;
using rollout_testing::PanelRollout;

constexpr int kToolbar = 1441, kPerVertex = 17248, kUniform = 17249, kRandom = 17250;

// The object is evaluated before it becomes the edited one, so its strips are known when a rollout
// opens. Opening is a separate call, which lets a test change the object or the scene first.
struct OpenStrips {
    explicit OpenStrips(PluginSession& session, int ribbons = 3) : scene(session), core(*session.core)
    {
        cards = scene.AddStrips("Cards", ribbons, 2, 0.0f);
        scene.Evaluate(0);
        core.SetCurEditObject(scene.object);
    }
    ~OpenStrips()
    {
        // The rollout goes while its object is still being edited, and the edit ends while the
        // scene still exists: members are destroyed only after this body, so both steps have to be
        // made here by hand.
        panel.reset();
        core.SetCurEditObject(nullptr);
    }
    PanelRollout& Open()
    {
        panel = std::make_unique<PanelRollout>(scene.Block(), 0, 211);
        return *panel;
    }
    std::wstring ComboText(int index)
    {
        HWND combo = GetDlgItem(panel->dialog, 1452);
        // CB_GETLBTEXT takes no buffer size, so an entry has to fit in 64 characters with its
        // terminator. For an index that does not exist nothing is copied and the zeroed buffer
        // gives an empty string.
        wchar_t text[64] = {};
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        return text;
    }

    StripsScene scene;
    Interface& core;
    INode* cards = nullptr;
    std::unique_ptr<PanelRollout> panel;
};

TEST(HairStripsRollout, TheToolbarAppliesTheMethodToTheLevelAndShowsIt)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    OpenStrips open(session);
    PanelRollout& panel = open.Open();
    EXPECT_TRUE(panel.Pressed(kToolbar, kUniform)) << "the default method";
    EXPECT_FALSE(panel.Pressed(kToolbar, kRandom));
    // This is the request a tooltip control sends when it needs its text: idFrom names the button
    // and the dialog answers by setting lpszText.
    NMTTDISPINFOW tip{};
    tip.hdr.code = TTN_GETDISPINFOW;
    tip.hdr.idFrom = kRandom;
    SendMessageW(panel.dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(tip.lpszText, nullptr);
    EXPECT_EQ(std::wstring(tip.lpszText), L"Random");

    auto& gen = open.scene.object->generator;
    // The level is changed through the interface and not by writing selectionLevel, so that the
    // object and the rollout both take part in the change.
    open.core.SetSubObjectLevel(1);
    gen.stripSelection = {true, false, true};
    panel.Command(kRandom);
    EXPECT_EQ(gen.distributionMethodOverrides.size(), 2u);
    EXPECT_EQ(gen.distributionMethodOverrides.at(gen.GetStripBoundaries()[2].stripId), P::Generator::Random);
    EXPECT_TRUE(panel.Pressed(kToolbar, kRandom));
    EXPECT_FALSE(panel.Pressed(kToolbar, kUniform));
    EXPECT_EQ(open.scene.Block()->GetInt(P::Parameter_DistributionMethod), 1) << "the global method stays";

    open.core.SetSubObjectLevel(0);
    panel.Command(kPerVertex);
    EXPECT_TRUE(gen.distributionMethodOverrides.empty());
    EXPECT_EQ(open.scene.Block()->GetInt(P::Parameter_DistributionMethod), 0);
    EXPECT_TRUE(panel.Pressed(kToolbar, kPerVertex));
}

TEST(HairStripsRollout, TheDropDownShowsTheMethodTheButtonApplies)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    OpenStrips open(session);
    open.scene.object->rotationMethod = 3;
    // Ending the edit and starting it again stands for leaving the panel and coming back; the
    // method set on the object has to survive that.
    open.core.SetCurEditObject(nullptr);
    open.core.SetCurEditObject(open.scene.object);
    PanelRollout& panel = open.Open();
    HWND combo = GetDlgItem(panel.dialog, 1452);
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 12);
    EXPECT_EQ(open.ComboText(0), L"Rotate");
    EXPECT_EQ(open.ComboText(11), L"UV Flow Right");
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3) << "a reopened rollout shows the kept method";

    // "Flip" chosen and applied at the object level turns every strip.
    const std::vector<int32_t> before = RootEntries(open.scene.Block());
    // CB_SETCURSEL changes the selection without notifying the parent, so CBN_SELCHANGE is sent by
    // hand, with the notification in the high word and the control id in the low one. Without it
    // rotationMethod would stay at 3.
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    SendMessageW(panel.dialog, WM_COMMAND, (static_cast<WPARAM>(CBN_SELCHANGE) << 16) | 1452, 0);
    EXPECT_EQ(open.scene.object->rotationMethod, 1);
    panel.Command(1444);
    const std::vector<int32_t> after = RootEntries(open.scene.Block());
    ASSERT_EQ(after.size(), before.size());
    for (size_t k = 0; k < after.size(); ++k)
        EXPECT_NE(after[k], before[k]) << k;
    // At the Strips level only the selected ones.
    open.core.SetSubObjectLevel(1);
    open.scene.object->generator.stripSelection = {false, true, false};
    panel.Command(1444);
    const std::vector<int32_t> again = RootEntries(open.scene.Block());
    EXPECT_EQ(again[0], after[0]);
    EXPECT_NE(again[1], after[1]);
    EXPECT_EQ(again[2], after[2]);
}

TEST(HairStripsRollout, NextAndPreviousWorkOnlyAtTheStripsLevel)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    OpenStrips open(session);
    PanelRollout& panel = open.Open();
    EXPECT_FALSE(panel.Enabled(1464));
    EXPECT_FALSE(panel.Enabled(1465));
    open.core.SetSubObjectLevel(1);
    EXPECT_TRUE(panel.Enabled(1464));
    EXPECT_TRUE(panel.Enabled(1465));
    EXPECT_GT(open.core.PipeSelLevelChanges(), 0);
    auto& bits = open.scene.object->generator.stripSelection;
    bits = {true, false, false};
    // Next moves the selection from strip 0 to 1. Previous then goes back to 0 and, pressed again,
    // wraps round to the last strip, 2.
    panel.Command(1464);
    EXPECT_EQ(bits, (std::vector<bool>{false, true, false}));
    panel.Command(1465);
    panel.Command(1465);
    EXPECT_EQ(bits, (std::vector<bool>{false, false, true}));
    open.core.SetSubObjectLevel(0);
    EXPECT_FALSE(panel.Enabled(1464));
}

TEST(HairStripsRollout, AddMultipleOffersOnlyNewMeshNodesAndAppendsThePicksInOrder)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    OpenStrips open(session, 1);
    Interface& core = open.core;
    auto* box = static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, boxClassID));
    INode* boxNode = core.CreateObjectNode(box, "Box");
    core.CreateNode("Empty");  // no object: no mesh
    auto* poly = new PolyObject();
    FillStripMesh(poly->mm, 1, 1, 50.0f);
    INode* more = core.CreateObjectNode(poly, "More");
    PanelRollout& panel = open.Open();
    ScriptedNodeChooser chooser;
    // The picks are queued in the opposite order to the one in which the dialog offers them, so
    // that the order of the appended entries shows which of the two was followed.
    chooser.QueueChoice({"More", "Box"});
    panel.Command(1440);
    ASSERT_EQ(chooser.shown.size(), 1u);
    EXPECT_EQ(chooser.shown[0].title, "Add Hair Strip Object(s)");
    EXPECT_EQ(chooser.shown[0].buttonText, "Add Strip Mesh");
    EXPECT_FALSE(chooser.shown[0].singleSelect);
    EXPECT_EQ(chooser.shown[0].offered, (std::vector<std::string>{"Box", "More"}))
        << "not the listed strips, not the object's own node, not a node without a mesh";
    IParamBlock2* b = open.scene.Block();
    ASSERT_EQ(b->Count(P::Parameter_MeshStripObjects), 3);
    EXPECT_EQ(b->GetINode(P::Parameter_MeshStripObjects, 0, 1), more) << "in the dialog's order";
    EXPECT_EQ(b->GetINode(P::Parameter_MeshStripObjects, 0, 2), boxNode);
    panel.Command(1440);  // the empty queue cancels: nothing is added
    EXPECT_EQ(b->Count(P::Parameter_MeshStripObjects), 3);
}

TEST(HairStripsRollout, ClosingThePanelClosesTheCurveEditor)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    OpenStrips open(session, 1);
    PanelRollout& panel = open.Open();
    HWND editor = Kavrilon::OpenCurveEditorWindow(open.scene.object, 0, L"Volume");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(open.scene.object->GetCurveWindows().size(), 1u);
    // The panel's window going away: the message its procedure receives.
    SendMessageW(panel.dialog, WM_DESTROY, 0, 0);
    EXPECT_TRUE(open.scene.object->GetCurveWindows().empty());
    EXPECT_FALSE(IsWindow(editor));
}

}  // namespace hairstripsrollouts_test

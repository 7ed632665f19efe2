// Hair from Guides in the modify panel: its rollouts by sub-object level driven by messages, the
// partings mode driven by mouse events, and its sub-objects drawn into and hit in the recording
// graphics window.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/colormanager.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/interaction/eventdriver.h"
#include "platform/max/pblock/cpparammap.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/paramblockdesc2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/undo/hold.h"
#include "platform/max/viewport/hitregion.h"
#include "platform/max/viewport/viewexp.h"
#include "platform/win32/controls.h"
#include "platform/win32/testing/scripteduser.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/kavrilon/private/guidesobject.h"
#include "plugins/autodesk/max/kavrilon/private/hairfromguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/hairobject.h"
#include "operators/generators/meshfromstrands.h"
#include "plugins/autodesk/max/tests/generationtesting.h"

namespace hairfromguidesrollouts_test {

using generation_testing::GenerationSession;
namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using Hfg = Kv::HairFromGuidesModifier;
using Gfm = Kv::GuidesFromMeshModifier;

// A sphere 100 units in front of the default camera with guides from its surface and hair from
// those guides, evaluated once.
struct PanelGroom {
    // MakePanelGroom fills these pointers. The context stays null if the modifier is not found in
    // the derived object, and Data() dereferences it without a check, so call Data() only on a
    // finished groom.
    INode* node = nullptr;
    Gfm* guides = nullptr;
    Hfg* hair = nullptr;
    ModContext* context = nullptr;
    // Reads localData afresh on each call instead of keeping a pointer, so a test sees whatever
    // the modifier has stored there by now. The cast is unchecked and relies on the context
    // belonging to a Hair from Guides modifier.
    Hfg::Data* Data() const { return static_cast<Hfg::Data*>(context->localData); }
    IParamBlock2* Block() const { return hair->pblock; }
};

// Builds the stack in dependency order: the sphere with its guides modifier first, then the hair
// modifier on top so that it receives the guides. With evaluate false the node is left
// unevaluated, which the tests use to count mesh builds from the very first evaluation or to start
// the partings mode before any surface is known.
PanelGroom MakePanelGroom(GenerationSession& session, bool evaluate = true)
{
    PanelGroom groom;
    groom.node = session.SphereWithModifier(groom.guides, 12);
    Matrix3 placed;
    // Moving the node rather than the object keeps the geometry centred on its own origin. Later
    // checks depend on the difference: stored parting points lie about 20 units from the object's
    // origin, while drawing goes through a transform with translation (0, 0, -100).
    placed.SetTrans(Point3(0.0f, 0.0f, -100.0f));
    groom.node->SetNodeTM(0, placed);
    groom.guides->pblock->SetValue(Gfm::Parameter_Count, 0, 60);
    groom.hair = static_cast<Hfg*>(static_cast<Modifier*>(session.core->CreateInstance(OSM_CLASS_ID, Kv::HairFromGuidesModifierClassId)));
    IDerivedObject* derived = GetOrCreateDerivedObject(groom.node);
    derived->AddModifier(groom.hair);
    // The context is fetched by the modifier's index in the derived object, so that index is
    // looked up by comparing pointers.
    for (int i = 0; i < derived->NumModifiers(); ++i)
        if (derived->GetModifier(i) == groom.hair)
            groom.context = derived->GetModContext(i);
    // The dense count is ten times the view count of 300 set below. The gap lets the hair-level
    // hit test tell render strands from viewport strands by asking for more than 300 hits.
    groom.hair->pblock->SetValue(Hfg::Parameter_DenseCount, 0, 3000);
    groom.hair->pblock->SetValue(Hfg::Parameter_Count, 0, 300);
    if (evaluate)
        groom.node->EvalWorldState(0);
    session.core->SelectNode(groom.node);
    return groom;
}

// Returns null when the block has no open map of that id, so the same call answers both whether a
// rollout is open and which window it has. Fetch the window again after a level change, because
// the maps are closed and opened with the level.
HWND RolloutDialog(const PanelGroom& groom, MapID id)
{
    IParamMap2* map = groom.Block()->GetMap(id);
    return map ? map->GetHWnd() : nullptr;
}

// Sends the command with a zero high word and no control handle, which is how a plain button click
// reads (BN_CLICKED is 0). SendMessageW returns after the dialog has handled it, so results can be
// checked on the next line.
void Command(HWND dialog, int id) { SendMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }

// Looks the button up through its toolbar, and a toolbar or button that is not found counts as not
// pressed. The state is copied before both interfaces are released, since the pointers must not be
// used afterwards.
bool ButtonPressed(HWND dialog, int toolbarId, int commandId)
{
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, toolbarId));
    ICustButton* button = toolbar ? toolbar->GetICustButton(commandId) : nullptr;
    const bool pressed = button && button->IsChecked();
    ReleaseICustButton(button);
    ReleaseICustToolbar(toolbar);
    return pressed;
}

// Works like ButtonPressed but reads the enabled state. A button that is not found also gives
// false, so an expected false proves little by itself; the callers also expect true for the same
// ids in another pass.
bool ButtonEnabled(HWND dialog, int toolbarId, int commandId)
{
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, toolbarId));
    ICustButton* button = toolbar ? toolbar->GetICustButton(commandId) : nullptr;
    const bool enabled = button && button->IsEnabled();
    ReleaseICustButton(button);
    ReleaseICustToolbar(toolbar);
    return enabled;
}

// Asks the dialog for a tooltip the way a tooltip control does, by a TTN_GETDISPINFOW notification
// carrying the command id. The struct starts zeroed, so a dialog that does not answer leaves the
// text null and the result is empty. The text is copied into a string because it may point into
// the local struct.
std::wstring Tooltip(HWND dialog, int commandId)
{
    NMTTDISPINFOW info{};
    info.hdr.code = TTN_GETDISPINFOW;
    info.hdr.idFrom = static_cast<UINT_PTR>(commandId);
    SendMessageW(dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
    return info.lpszText ? info.lpszText : L"";
}

bool ControlEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// Keeps the pages in panel order, so comparing the result with a list checks the order of the
// rollouts as well as their titles.
std::vector<std::string> PanelTitles()
{
    std::vector<std::string> titles;
    for (const CommandPanelRollup& page : CommandPanelRollups())
        titles.push_back(page.title);
    return titles;
}

}  // namespace hairfromguidesrollouts_test

using namespace hairfromguidesrollouts_test;

// Walks through the sub-object levels and checks three things at each: the page titles, which
// parameter maps are open, and that the controls named by the parameter descriptors exist in their
// dialogs. A parameter bound to a control id that the dialog template lacks fails here.
TEST(HairFromGuidesRollouts, EachLevelShowsItsRolloutsWithEveryControlItsMapBinds)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session);
    session.core->SetCurEditObject(groom.hair);
    struct Level {
        int level;
        std::vector<std::string> titles;
        std::vector<MapID> maps;
    };
    // Level 0 appears twice on purpose. The last row checks that going back from a sub-object
    // level closes that level's rollout and opens the three object-level ones again in the same
    // order.
    const Level levels[] = {
        {0, {"Root Distribution", "Additional Root Data", "Dense Hair Settings"}, {0, 1, 2}},
        {1, {"Parting Settings"}, {3}},
        {2, {"Isolate Hair Settings"}, {4}},
        {0, {"Root Distribution", "Additional Root Data", "Dense Hair Settings"}, {0, 1, 2}},
    };
    for (const Level& level : levels) {
        SCOPED_TRACE(level.level);
        session.core->SetSubObjectLevel(level.level);
        EXPECT_EQ(PanelTitles(), level.titles);
        for (const CommandPanelRollup& page : CommandPanelRollups()) {
            // Of the pages in the table, just "Additional Root Data" starts rolled up; the
            // comparison demands that the others are open.
            EXPECT_EQ(page.rolledUp, page.title == "Additional Root Data") << page.title;
            EXPECT_EQ(page.category, ROLLUP_CAT_STANDARD);
        }
        // Goes through all five map ids, not just the expected ones, so a rollout left open from
        // the previous level is caught as well.
        for (MapID id = 0; id < 5; ++id) {
            const bool open = std::find(level.maps.begin(), level.maps.end(), id) != level.maps.end();
            // This has to be an assertion that stops the test, because the loop below looks up
            // controls in the dialog it has just proved to exist.
            ASSERT_EQ(RolloutDialog(groom, id) != nullptr, open) << "map " << id;
            if (!open)
                continue;
            // Parameters without a user interface control or bound to another map are skipped. A
            // parameter may name several controls, such as an edit field with its spinner, and
            // each id is looked up.
            for (const ParamDef& def : groom.Block()->GetDesc()->paramdefs)
                if (def.ctrl_type != TYPE_NONE && def.map_id == id) {
                    for (int control : def.ctrl_ids)
                        EXPECT_NE(GetDlgItem(RolloutDialog(groom, id), control), nullptr) << def.int_name.str() << " " << control;
                }
        }
    }
    // Ending the edit must close the panel completely: no page is left and the block no longer
    // hands out a map for any of the five ids.
    session.core->SetCurEditObject(nullptr);
    EXPECT_TRUE(CommandPanelRollups().empty());
    for (MapID id = 0; id < 5; ++id)
        EXPECT_EQ(groom.Block()->GetMap(id), nullptr);
}

// Presses each distribution button through messages and follows the effect from the stored method
// to the pressed state and to the cached roots. The marker for stale roots is lastFaceCount: an
// evaluation gives it a real count, and a change that moves roots sets it back to -1.
TEST(HairFromGuidesRollouts, DistributionButtonsStoreTheirMethodPressOneButtonAndRegenerateRoots)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session);
    session.core->SetCurEditObject(groom.hair);
    HWND dialog = RolloutDialog(groom, 0);
    ASSERT_NE(dialog, nullptr);
    wchar_t label[32] = {};
    GetDlgItemTextW(dialog, 1027, label, 32);
    EXPECT_EQ(std::wstring(label), L"View. Count:");
    struct Button {
        int toolbar;
        int command;
        int method;
        const wchar_t* tooltip;
    };
    // The commands run on across three toolbars and the method is the distance from the first one:
    // 17252 - 17248 = 4, Vertex Distribution. Adding or reordering a button therefore shifts the
    // stored methods unless both columns are kept in step.
    const Button buttons[] = {
        {1002, 17248, 0, L"Uniform Distribution"},
        {1002, 17249, 1, L"Random (UV-based) Distribution"},
        {1002, 17250, 2, L"Random (Area-based) Distribution"},
        {1004, 17251, 3, L"Random (Per-face) Distribution"},
        {1004, 17252, 4, L"Vertex Distribution"},
        {1004, 17253, 5, L"Guides as Hair"},
        {1006, 17254, 6, L"Face Center"},
        {1006, 17255, 7, L"Even"},
    };
    EXPECT_TRUE(ButtonPressed(dialog, 1006, 17255)) << "a new modifier distributes evenly";
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.command);
        EXPECT_EQ(Tooltip(dialog, b.command), b.tooltip);
        // Evaluates before the press so that the cached face count is filled in again. Without
        // this, the -1 left by the previous button would satisfy the check below whatever the
        // current button did.
        groom.node->EvalWorldState(0);
        Command(dialog, b.command);
        EXPECT_EQ(groom.Block()->GetInt(Hfg::Parameter_Method, 0), b.method);
        // The eight buttons form one exclusive group although they sit in three toolbars, so
        // pressing one must also release a button in another toolbar.
        for (const Button& other : buttons)
            EXPECT_EQ(ButtonPressed(dialog, other.toolbar, other.command), other.command == b.command) << other.command;
        EXPECT_EQ(groom.Data()->lastFaceCount, -1) << "the roots are generated again";
    }
    EXPECT_EQ(Tooltip(dialog, 17256), L"") << "no button, no tooltip";
    // The distance here would be 17256 - 17248 = 8, one past the last method. The loop ended on
    // 17255, so the method has to stay at 7.
    Command(dialog, 17256);
    EXPECT_EQ(groom.Block()->GetInt(Hfg::Parameter_Method, 0), 7) << "an id past the table changes nothing";

    // Controls that place roots regenerate them; others do not.
    struct Change {
        const char* what;
        UINT message;
        int id;
        bool regenerates;
    };
    // The messages carry a control id and no new value, so what is tested is the dialog's reaction
    // to the notification itself. Detach Roots and the offset spinner are the two rows that must
    // leave the roots alone.
    const Change changes[] = {
        {"Use Material ID", WM_COMMAND, 1000, true},       {"Use Sub-Selection", WM_COMMAND, 1001, true},
        {"Detach Roots", WM_COMMAND, 1005, false},         {"view count spinner", CC_SPINNER_CHANGE, 1496, true},
        {"seed spinner", CC_SPINNER_CHANGE, 1499, true},   {"uniform randomness", CC_SPINNER_CHANGE, 1500, true},
        {"offset spinner", CC_SPINNER_CHANGE, 1846, false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        groom.node->EvalWorldState(0);
        // Proves that the evaluation really filled the cache. Otherwise the two rows that expect
        // no regeneration would be compared with a marker that was already -1.
        ASSERT_NE(groom.Data()->lastFaceCount, -1);
        SendMessageW(dialog, c.message, static_cast<WPARAM>(c.id), 0);
        EXPECT_EQ(groom.Data()->lastFaceCount == -1, c.regenerates);
    }
    session.core->SetCurEditObject(nullptr);
}

// Remembering the roots freezes their placement, so the controls that decide placement are
// disabled. The test checks this in three places that are updated separately: plain windows,
// toolbar buttons and the parameter map's own enabled state.
TEST(HairFromGuidesRollouts, RememberRootsGreysWhatPlacesRootsAndBrowseStoresTheCachePath)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session);
    session.core->SetCurEditObject(groom.hair);
    HWND dialog = RolloutDialog(groom, 0);
    IParamMap2* map = groom.Block()->GetMap(0);
    ASSERT_NE(dialog, nullptr);
    const int controls[] = {1002, 1004, 1006, 1492, 1498, 1496, 1000, 1491, 1497, 1001, 1493, 1499, 1003};
    const ParamID mapped[] = {Hfg::Parameter_RandSeed, Hfg::Parameter_UseMatId, Hfg::Parameter_MatId,
                              Hfg::Parameter_UseSubSel, Hfg::Parameter_UvChannel, Hfg::Parameter_UniformRandomness};
    // Switches on first and then off, so the second pass shows that everything is enabled again
    // and that the ids really name existing controls.
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        // The value is set on the block with no message to the dialog, so the greying has to
        // follow the parameter change itself, as it would after a script or an undo.
        groom.Block()->SetValue(Hfg::Parameter_RememberPositions, 0, on);
        for (int id : controls)
            EXPECT_EQ(ControlEnabled(dialog, id), on == 0) << id;
        // The nested condition finds the toolbar that holds the command: 17248 lies below 17251
        // and belongs to 1002, 17253 lies below 17254 and belongs to 1004, and 17255 belongs to
        // 1006. One button is sampled from each toolbar.
        for (int command : {17248, 17253, 17255})
            EXPECT_EQ(ButtonEnabled(dialog, command < 17251 ? 1002 : command < 17254 ? 1004 : 1006, command), on == 0) << command;
        for (ParamID id : mapped)
            EXPECT_EQ(map->IsEnabled(id), on == 0) << id;
    }

    Win32::Testing::ScriptedUser user;
    const std::string chosen = (session.Folder() / "roots.abc").string();
    // The answer must be queued before the button is pressed, since the file dialog is opened and
    // answered within that call. The path is widened character by character, which suits plain
    // ASCII paths.
    user.QueueFileDialogAnswer(std::wstring(chosen.begin(), chosen.end()));
    Command(dialog, 1363);
    ASSERT_EQ(user.fileDialogs.size(), 1u);
    EXPECT_TRUE(user.fileDialogs[0].save) << "the file need not exist yet";
    EXPECT_EQ(user.fileDialogs[0].title, L"Cache File Path");
    EXPECT_EQ(std::string(groom.Block()->GetStr(Hfg::Parameter_CacheFilePath, 0)), chosen);
    session.core->SetCurEditObject(nullptr);
}

// Covers three button groups of the dense hair rollout and then the switch that ties the view
// count to the render count, which reaches into the controls of a second rollout. Both dialogs are
// open together at the object level.
TEST(HairFromGuidesRollouts, DenseHairButtonsSetTheirValuesAndTheViewCountFollowsTheRenderSwitch)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session);
    session.core->SetCurEditObject(groom.hair);
    HWND dialog = RolloutDialog(groom, 2);
    HWND distribution = RolloutDialog(groom, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(ButtonPressed(dialog, 1041, 17441)) << "the first evaluation converted the legacy value to barycentric";
    EXPECT_TRUE(ButtonPressed(dialog, 1005, 17410));
    struct Button {
        int toolbar;
        int first;
        int command;
        ParamID parameter;
        int value;
        const wchar_t* tooltip;
    };
    // The first two groups store the button's distance from the first one: 17442 - 17440 = 2. The
    // third stores that distance plus one, so 17408 gives 1 and 17409 gives 2. Buttons 17441 and
    // 17410 are left out because the checks above already found them pressed, which also means
    // that each first press here is a real change.
    const Button buttons[] = {
        {1041, 17440, 17440, Hfg::Parameter_GuideArea, 0, L"N closest guides interpolation"},
        {1041, 17440, 17442, Hfg::Parameter_GuideArea, 2, L"Guide circle area interpolation"},
        {1026, 17280, 17280, Hfg::Parameter_Interpolation2, 0, L"Polar Interpolation"},
        {1026, 17280, 17282, Hfg::Parameter_Interpolation2, 2, L"Segment Interpolation"},
        {1005, 17408, 17408, Hfg::Parameter_InterpNum, 1, L"No guide interpolation"},
        {1005, 17408, 17409, Hfg::Parameter_InterpNum, 2, L"Interpolate between two guides"},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.command);
        EXPECT_EQ(Tooltip(dialog, b.command), b.tooltip);
        groom.node->EvalWorldState(0);
        Command(dialog, b.command);
        EXPECT_EQ(groom.Block()->GetInt(b.parameter, 0), b.value);
        // A group has three consecutive commands, so this checks that the pressed button is the
        // single one down, including against the group's third button that the table does not
        // press.
        for (int command = b.first; command < b.first + 3; ++command)
            EXPECT_EQ(ButtonPressed(dialog, b.toolbar, command), command == b.command) << command;
        EXPECT_EQ(groom.Data()->lastFaceCount, -1);
    }

    IParamMap2* map = groom.Block()->GetMap(2);
    EXPECT_FALSE(map->IsEnabled(Hfg::Parameter_ViewCountPercentage)) << "the percentage starts disabled";
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        // Setting the value and sending the click are separate steps here: the block stores the
        // new state, and the command for 1838 then makes the dialog read it and update the enabled
        // states.
        groom.Block()->SetValue(Hfg::Parameter_ViewCountFromRender, 0, on);
        Command(dialog, 1838);
        EXPECT_EQ(map->IsEnabled(Hfg::Parameter_ViewCountPercentage), on == 1);
        EXPECT_EQ(ControlEnabled(dialog, 1841), on == 1) << "the percentage label";
        // The view count's own controls live in the distribution rollout and take the opposite
        // state: when the count follows the render switch it can't be typed in, and the percentage
        // can.
        for (int id : {1027, 1490, 1496})
            EXPECT_EQ(ControlEnabled(distribution, id), on == 0) << id;
    }
    // These commands and the spinners below must all mark the roots as stale. The evaluation
    // inside each loop refills the cache, so no id can pass on the marker left by the one before.
    for (int id : {1022, 1030, 1031, 1034, 1045}) {
        groom.node->EvalWorldState(0);
        Command(dialog, id);
        EXPECT_EQ(groom.Data()->lastFaceCount, -1) << id;
    }
    for (int id : {1033, 1036, 1038, 1047}) {
        groom.node->EvalWorldState(0);
        SendMessageW(dialog, CC_SPINNER_CHANGE, static_cast<WPARAM>(id), 0);
        EXPECT_EQ(groom.Data()->lastFaceCount, -1) << id;
    }
    session.core->SetCurEditObject(nullptr);
}

// Follows the buttons of the two sub-object rollouts to what they control: the partings command
// mode, the stored parting segments and the isolated strand selection.
TEST(HairFromGuidesRollouts, PartingAndIsolationButtonsReachTheModesAndTheSelection)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session);
    session.core->SetCurEditObject(groom.hair);
    session.core->SetSubObjectLevel(1);
    HWND partings = RolloutDialog(groom, 3);
    ASSERT_NE(partings, nullptr);
    // The interface is held across both presses so that one object reports the checked state
    // before and after, and it is released once at the end.
    ICustButton* create = GetICustButton(GetDlgItem(partings, 1151));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->GetHighlightColor(), GetColorManager()->GetColor(4));
    // The button is a toggle. The first press pushes the partings mode and the second one pops it,
    // leaving the command stack empty.
    Command(partings, 1151);
    ASSERT_NE(session.core->GetCommandMode(), nullptr);
    EXPECT_EQ(session.core->GetCommandMode()->ID(), 0x12001);
    EXPECT_TRUE(create->IsChecked()) << "a check button while the mode runs";
    Command(partings, 1151);
    EXPECT_EQ(session.core->GetCommandStackSize(), 0) << "a second press leaves the mode";
    EXPECT_FALSE(create->IsChecked());
    ReleaseICustButton(create);

    // A segment takes two consecutive entries, and points and normals are parallel lists, so both
    // get the same number of entries. Adding to just one of them would leave a segment without its
    // normals.
    groom.Block()->Append(Hfg::Parameter_PartPts, 2);
    groom.Block()->Append(Hfg::Parameter_PartNorm, 2);
    // Delete works on the selection, so the segment is selected first. The call names level 1, the
    // level whose rollout holds the Delete button.
    groom.hair->SelectAll(1);
    Command(partings, 1107);
    EXPECT_EQ(groom.Block()->Count(Hfg::Parameter_PartPts), 0) << "Delete removes the selected segments";

    session.core->SetSubObjectLevel(2);
    HWND isolation = RolloutDialog(groom, 4);
    ASSERT_NE(isolation, nullptr);
    groom.hair->SelectAll(2);
    // Without a selection to begin with, the emptiness check after the command would prove
    // nothing.
    ASSERT_FALSE(groom.Data()->selectedStrandIds.empty());
    // A region over empty space keeps the selection from the select mode's clear, never from
    // "Unhide All".
    groom.hair->lastHairHitEmpty = true;
    Command(isolation, 1644);
    EXPECT_TRUE(groom.Data()->selectedStrandIds.empty());
    session.core->SetCurEditObject(nullptr);
}

namespace hairfromguidesrollouts_test {

// Gives the pixel under which the sphere's centre lies, since the groom stands straight in front
// of the camera. A click there, or a few pixels to either side, meets the surface.
IPoint2 WindowCentre()
{
    const GraphicsWindow* gw = GetCOREInterface()->GetActiveViewExp().getGW();
    return IPoint2(gw->getWinSizeX() / 2, gw->getWinSizeY() / 2);
}

}  // namespace hairfromguidesrollouts_test

// Runs the partings mode through mouse events in two sessions: one that ends with too few points
// for a segment, and one that stores two segments. Clicked points are collected in
// pendingPartingPoints and reach the parameter block when the mode ends, which is why a whole
// session is a single undo step.
TEST(HairFromGuidesPartingsMode, ClicksOnTheSurfaceBecomeSegmentsInOneUndoStep)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session);
    session.core->SetCurEditObject(groom.hair);
    // Building the scene may have left undo records. Clearing them makes the later checks of Undo
    // and of the undo name speak for the partings mode alone.
    theHold.ClearStack();
    CommandModeDriver mouse;
    const IPoint2 centre = WindowCentre();

    // One click, then leaving: no segment and no undo step.
    groom.hair->CreatePartings();
    EXPECT_EQ(session.core->GetSubObjectLevel(), 1) << "the mode takes the partings level";
    ASSERT_NE(session.core->GetCommandMode(), nullptr);
    mouse.Click(centre);
    EXPECT_EQ(groom.Data()->pendingPartingPoints.size(), 1u);
    mouse.RightClick(centre);
    EXPECT_EQ(session.core->GetCommandStackSize(), 0) << "a right click leaves the mode";
    EXPECT_EQ(groom.Block()->Count(Hfg::Parameter_PartPts), 0);
    // Undo returning false shows that the abandoned session recorded nothing, not even an empty
    // step.
    EXPECT_FALSE(theHold.Undo());

    groom.hair->CreatePartings();
    // A corner pixel misses the sphere. The list being empty also shows that the point from the
    // abandoned session was not carried over.
    mouse.Click(IPoint2(2, 2));
    EXPECT_TRUE(groom.Data()->pendingPartingPoints.empty()) << "a click off the surface adds nothing";
    // Three clicks A, B and C become the entries A, B, B, C: n clicks give 2 * (n - 1) entries,
    // here 4. The inner point is stored twice, so each segment can be read as an independent pair.
    for (int dx : {-20, 0, 20})
        mouse.Click(IPoint2(centre.x + dx, centre.y));
    // Calling CreatePartings while the mode runs ends it. The pending points are turned into
    // segments on the way out, so the block has to be read after this call.
    groom.hair->CreatePartings();
    EXPECT_EQ(session.core->GetCommandStackSize(), 0) << "a second call leaves the mode";
    ASSERT_EQ(groom.Block()->Count(Hfg::Parameter_PartPts), 4) << "three clicks, two segments";
    ASSERT_EQ(groom.Block()->Count(Hfg::Parameter_PartNorm), 4);
    for (int i = 0; i < 4; ++i) {
        // The points are stored in object space, so their length is the distance from the sphere's
        // centre. The tolerance of 1 allows for flat faces lying slightly inside the true radius,
        // and a dot product above 0.9 keeps the normal within about 26 degrees of the radial
        // direction.
        const Point3 p = groom.Block()->GetPoint3(Hfg::Parameter_PartPts, 0, i);
        const Point3 n = groom.Block()->GetPoint3(Hfg::Parameter_PartNorm, 0, i);
        EXPECT_NEAR(p.Length(), 20.0f, 1.0f) << "on the sphere, in its object space";
        EXPECT_GT(p.z, 15.0f) << "on the side facing the camera";
        EXPECT_GT(n.Normalize() % p.Normalize(), 0.9f) << "the smoothed normal at the point";
    }
    EXPECT_EQ(groom.Block()->GetPoint3(Hfg::Parameter_PartPts, 0, 1), groom.Block()->GetPoint3(Hfg::Parameter_PartPts, 0, 2));
    // Each point lies under the pixel that was clicked.
    const ViewExp& view = session.core->GetActiveViewExp();
    // The click offset for each stored entry. The two zeros are the shared middle point, which
    // ends the first segment and starts the second.
    const int clickOfEntry[] = {-20, 0, 0, 20};
    for (int i = 0; i < 4; ++i) {
        // Undoes the mode's conversion step by step: object space to world by the node's object
        // transform, world to view by the view's transform, then view to pixels. A point stored in
        // the wrong space would land away from its click by far more than one pixel.
        const Point3 world = groom.Block()->GetPoint3(Hfg::Parameter_PartPts, 0, i) * groom.node->GetObjectTM(0);
        const Point2 screen = view.MapViewToScreen(world * view.GetAffineTM());
        EXPECT_NEAR(screen.x, static_cast<float>(centre.x + clickOfEntry[i]), 1.0f) << "entry " << i;
        EXPECT_NEAR(screen.y, static_cast<float>(centre.y), 1.0f) << "entry " << i;
    }
    // The selection has a bit per entry, not per segment, and must grow together with the point
    // list.
    EXPECT_EQ(groom.Data()->partingSelection.GetSize(), 4);
    EXPECT_EQ(groom.Data()->lastFaceCount, -1) << "the next evaluation applies the partings";
    EXPECT_EQ(theHold.UndoName(), "Create partings");
    // A single undo has to empty points and normals together. If they were recorded as separate
    // steps, one list would still hold its entries here.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(groom.Block()->Count(Hfg::Parameter_PartPts), 0);
    EXPECT_EQ(groom.Block()->Count(Hfg::Parameter_PartNorm), 0);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(groom.Block()->Count(Hfg::Parameter_PartPts), 4);
    session.core->SetCurEditObject(nullptr);
}

// The groom has not been evaluated, so the modifier has no surface to place points on. Starting
// the mode must show one message and leave nothing on the command stack.
TEST(HairFromGuidesPartingsMode, WithoutASurfaceTheUserIsToldAndTheModeEnds)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session, false);
    // The scripted user has to exist before CreatePartings is called, because it records the
    // message box and answers in place of a person.
    Win32::Testing::ScriptedUser user;
    session.core->SetCurEditObject(groom.hair);
    groom.hair->CreatePartings();
    ASSERT_EQ(user.messageBoxes.size(), 1u);
    // Searching backwards from position 0 can match at the start only, so this is a test for a
    // prefix; text after the quoted lines is left free.
    EXPECT_EQ(user.messageBoxes[0].text.rfind(L"I need a distribution object\nThis hair doesn't appear to be using one\n", 0), 0u);
    EXPECT_EQ(session.core->GetCommandStackSize(), 0);
    session.core->SetCurEditObject(nullptr);
}

namespace hairfromguidesrollouts_test {

// Two stored segments: one facing the camera, one facing away.
void PutTwoSegments(IParamBlock2* block)
{
    // Entries 0 and 1 form the first segment, entries 2 and 3 the second. All four lie at z = 19,
    // so the normals alone decide which segment faces the camera at z = 0 in front of the node.
    const Point3 points[] = {Point3(-5, 0, 19), Point3(5, 0, 19), Point3(-5, 5, 19), Point3(5, 5, 19)};
    const Point3 normals[] = {Point3(0, 0, 1), Point3(0, 0, 1), Point3(0, 0, -1), Point3(0, 0, -1)};
    block->Append(Hfg::Parameter_PartPts, 4, points);
    block->Append(Hfg::Parameter_PartNorm, 4, normals);
}

// Clears the view's hit list first, so the list afterwards holds the records of this call alone
// and earlier record pointers must no longer be used. The points are copied because HitTest takes
// a non-const pointer. The result is the number of hits, and the records stay in the view for the
// caller.
int HitsAt(PanelGroom& groom, ViewExp& view, int type, const std::vector<IPoint2>& points, int flags = 0)
{
    view.ClearSubObjHitList();
    std::vector<IPoint2> region = points;
    return groom.hair->HitTest(0, groom.node, type, TRUE, flags, region.data(), &view, groom.context);
}

}  // namespace hairfromguidesrollouts_test

// Uses two prepared segments to check drawing and hit testing together, since both depend on the
// sub-object level and on the same selection bits.
TEST(HairFromGuidesDisplay, PartingsAreDrawnInTheirColoursAndHitAtTheirLevel)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session);
    PutTwoSegments(groom.Block());
    session.core->SetCurEditObject(groom.hair);
    ViewExp& view = session.core->GetActiveViewExp();
    GraphicsWindow* gw = view.getGW();

    // Recordings accumulate until cleared, so each drawing check starts from an empty one.
    gw->ClearRecording();
    groom.hair->Display(0, groom.node, &view, 0, groom.context);
    EXPECT_TRUE(gw->Recording().calls.empty()) << "nothing at the object level";
    EXPECT_EQ(HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(640, 480)}), 0);

    session.core->SetSubObjectLevel(1);
    groom.hair->SelectSubComponent(nullptr, TRUE, FALSE);
    struct Look {
        const char* what;
        bool select;
        Point3 line[2];
        Point3 outline[2];
    };
    // In each pair, index 0 is the segment facing the camera and index 1 the one facing away.
    // Unselected segments are dimmed when they face away, while selected ones are yellow either
    // way.
    const Look looks[] = {
        {"unselected", false, {Point3(0.0f, 1.0f, 1.0f), Point3(0.0f, 0.5f, 0.5f)}, {Point3(0.0f, 0.8f, 1.0f), Point3(0.0f, 0.4f, 0.4f)}},
        {"selected", true, {Point3(1, 1, 0), Point3(1, 1, 0)}, {Point3(1, 1, 0), Point3(1, 1, 0)}},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        if (look.select)
            groom.hair->SelectAll(1);
        gw->ClearRecording();
        groom.hair->Display(0, groom.node, &view, 0, groom.context);
        const GraphicsRecording& recording = gw->Recording();
        // The calls come in the order line, outline, line, outline, so segment k has its line at
        // 2k and its outline at 2k + 1. The indexing below depends on exactly this order and
        // count.
        ASSERT_EQ(recording.calls.size(), 4u) << "a line and an outline per segment";
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(recording.calls[2 * k].lineColor, look.line[k]) << "segment " << k << (k ? " faces away" : " faces the camera");
            EXPECT_EQ(recording.calls[2 * k + 1].lineColor, look.outline[k]);
            EXPECT_TRUE(recording.calls[2 * k + 1].closed);
            // The offset is 0.01 along the normal, which gives 19.01 for the first segment and
            // 18.99 for the second. The tolerance is a hundredth of that offset, so a line drawn
            // without it fails.
            EXPECT_NEAR(recording.Points(recording.calls[2 * k])[0].z, 19.0f + (k ? -0.01f : 0.01f), 1e-4f) << "raised along the normal";
        }
        // A recorded call refers to its transform by index. The points stay in object space, and
        // the node's placement comes from this transform.
        EXPECT_EQ(recording.transforms[recording.calls[0].transform].GetTrans(), Point3(0, 0, -100)) << "in the node's space";
    }

    // The loop above ended with everything selected, so the selection is cleared before the
    // filters for selected and unselected segments are tried.
    groom.hair->ClearSelection(1);
    EXPECT_EQ(HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(640, 480)}), 2);
    HitRecord* first = view.GetSubObjHitList().First();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->hitInfo, 0u);
    ASSERT_NE(first->Next(), nullptr);
    EXPECT_EQ(first->Next()->hitInfo, 2u) << "a segment hits as its first entry";
    EXPECT_EQ(first->modContext, groom.context);
    // The whole window covers both segments, so getting 1 shows that the search stops at the first
    // hit.
    EXPECT_EQ(HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(640, 480)}, HIT_ABORTONHIT), 1);
    EXPECT_EQ(HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(10, 10)}), 0) << "a region away from them";
    // The hit record has to be used before the next HitsAt, which clears the list it belongs to.
    // That is why the test hits the region again before selecting the second segment.
    groom.hair->SelectSubComponent(view.GetSubObjHitList().First(), TRUE, FALSE);
    EXPECT_EQ(HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(640, 480)}), 2);
    groom.hair->SelectSubComponent(view.GetSubObjHitList().First()->Next(), TRUE, FALSE);
    // Selecting the second segment replaced the first, since the filter for selected items finds
    // one segment and that one is entry 2. The opposite filter then finds entry 0.
    EXPECT_EQ(HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(640, 480)}, HIT_SELONLY), 1);
    EXPECT_EQ(view.GetSubObjHitList().First()->hitInfo, 2u);
    EXPECT_EQ(HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(640, 480)}, HIT_UNSELONLY), 1);
    EXPECT_EQ(view.GetSubObjHitList().First()->hitInfo, 0u);
    session.core->SetCurEditObject(nullptr);
}

// A region drag picks from the render strands even though the last evaluation was at viewport
// density, so HitTest has to raise the density for its own use and put it back. The second half
// covers lastHairHitEmpty, by which a region that found nothing protects the selection from the
// clear that follows.
TEST(HairFromGuidesDisplay, ARegionAtTheHairLevelHitsRenderStrandsFromAViewportEvaluation)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session);
    session.core->SetCurEditObject(groom.hair);
    session.core->SetSubObjectLevel(2);
    ViewExp& view = session.core->GetActiveViewExp();
    ASSERT_FALSE(groom.Data()->lastEvaluationAtRenderDensity);

    const int hits = HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(640, 480)});
    EXPECT_GT(hits, 300) << "more strands than the viewport shows";
    EXPECT_FALSE(groom.hair->lastHairHitEmpty);
    EXPECT_FALSE(groom.hair->IsRendering()) << "the render density was raised only for the test";
    // For hair the hit info is the strand id itself, unlike partings, where it is an entry index.
    std::vector<int32_t> ids;
    for (HitRecord* hit = view.GetSubObjHitList().First(); hit; hit = hit->Next())
        ids.push_back(static_cast<int32_t>(hit->hitInfo));
    // The last argument asks for all records in the list, not just the one passed in. Equal sizes
    // mean that no strand was reported twice, since a repeated id would not add to the selection.
    // The unselected filter over the same region then finds nothing.
    groom.hair->SelectSubComponent(view.GetSubObjHitList().First(), TRUE, TRUE);
    EXPECT_EQ(groom.Data()->selectedStrandIds.size(), ids.size());
    EXPECT_EQ(HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(640, 480)}, HIT_UNSELONLY), 0);

    // The region misses the hair, which sets lastHairHitEmpty. ClearSelection reads that flag and
    // leaves the strands selected.
    EXPECT_EQ(HitsAt(groom, view, RECT_RGN, {IPoint2(0, 0), IPoint2(10, 10)}), 0);
    EXPECT_TRUE(groom.hair->lastHairHitEmpty) << "an empty region";
    groom.hair->ClearSelection(2);
    EXPECT_FALSE(groom.Data()->selectedStrandIds.empty()) << "keeps the selection";
    // The click lies on the groom and still returns 0, but it resets the flag. The same
    // ClearSelection call therefore empties the selection this time.
    EXPECT_EQ(HitsAt(groom, view, POINT_RGN, {WindowCentre()}), 0) << "a click picks no strand";
    EXPECT_FALSE(groom.hair->lastHairHitEmpty);
    groom.hair->ClearSelection(2);
    EXPECT_TRUE(groom.Data()->selectedStrandIds.empty()) << "and clears the selection";
    session.core->SetCurEditObject(nullptr);
}

namespace hairfromguidesrollouts_test {

// Evaluates the node and checks the class before casting, so a result of another kind gives null
// instead of a wrong pointer. Use the object before the next evaluation; the mesh test keeps just
// the face count across evaluations.
Kv::HairObject* HairObjectAt(INode* node, TimeValue t)
{
    Object* obj = node->EvalWorldState(t).obj;
    return obj && obj->ClassID() == Kv::HairObjectClassId ? static_cast<Kv::HairObject*>(obj) : nullptr;
}

}  // namespace hairfromguidesrollouts_test

// Each evaluation makes a new hair object; its polygon viewport mesh is built only after a
// topology change, and otherwise taken over from the last one.
TEST(HairFromGuidesViewportMesh, ANewHairObjectTakesOverTheMeshUnlessTheTopologyChanged)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session, false);
    Kv::HairObject* first = HairObjectAt(groom.node, 0);
    ASSERT_NE(first, nullptr);
    // The first evaluation had no earlier mesh to take over, so it built one by itself, without a
    // call to EnsureViewportMesh.
    EXPECT_EQ(first->viewportMeshBuilds, 1);
    const int faces = first->GetViewportMesh().getNumFaces();
    ASSERT_GT(faces, 0);

    struct Step {
        const char* what;
        std::function<void()> change;
        bool rebuilds;
    };
    // The changes add up, since the groom is not reset between steps. The step that rebuilds comes
    // last, because the others compare their face count with that of the first mesh.
    const Step steps[] = {
        {"a strand shape change keeps the topology",
         [&] { groom.guides->pblock->SetValue(Gfm::Parameter_GuideLength, 0, 30.0f); }, false},
        {"a setting that moves no roots", [&] { groom.Block()->SetValue(Hfg::Parameter_InterpolateLength, 0, 0); }, false},
        {"a view count change places other roots", [&] { groom.Block()->SetValue(Hfg::Parameter_Count, 0, 400); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        Kv::HairObject* next = HairObjectAt(groom.node, 0);
        ASSERT_NE(next, nullptr);
        // Asks for the mesh explicitly, so an object that had not taken one over would have to
        // build it now and count that build. A count of 0 after this call therefore proves the
        // takeover.
        next->EnsureViewportMesh();
        // The counter belongs to the hair object, and each evaluation makes a new one, so the
        // expected value is 1 or 0 and not a running total.
        EXPECT_EQ(next->viewportMeshBuilds, step.rebuilds ? 1 : 0);
        EXPECT_GT(next->GetViewportMesh().getNumFaces(), 0);
        if (!step.rebuilds) {
            EXPECT_EQ(next->GetViewportMesh().getNumFaces(), faces);
        }
    }
}

// Checks that the density mark follows the output through both export types. Render-density hair
// must also switch off its viewport display and skip building a mesh for it.
TEST(HairFromGuidesViewportMesh, RenderDensityMarksTheContainersAndKeepsTheViewportMeshAlone)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session, false);
    struct Case {
        const char* what;
        int exportType;
        float share;
        bool marked;
    };
    // The share decides the mark: 1.0 counts as render density and 0.1 does not. The rows
    // alternate between marked and unmarked output, so a mark left over from the previous
    // evaluation would show.
    const Case cases[] = {
        {"hair at viewport density", 0, 0.1f, false},
        {"hair at render density", 0, 1.0f, true},
        {"guides at render density", 1, 1.0f, true},
        {"guides at viewport density", 1, 0.1f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        groom.Block()->SetValue(Hfg::Parameter_ExportType, 0, c.exportType);
        groom.Block()->SetValue(Hfg::Parameter_ViewCountPercentage, 0, c.share);
        Object* out = groom.node->EvalWorldState(0).obj;
        ASSERT_NE(out, nullptr);
        if (c.exportType == 0) {
            ASSERT_EQ(out->ClassID(), Kv::HairObjectClassId);
            auto* hair = static_cast<Kv::HairObject*>(out);
            EXPECT_EQ(hair->GetHair(false)->IsRenderDensity(), c.marked);
            EXPECT_EQ(hair->IsViewportDisplayDisabled(), c.marked);
            EXPECT_EQ(hair->viewportMeshBuilds, c.marked ? 0 : 1) << "render hair is not meshed for the viewport";
        } else {
            ASSERT_EQ(out->ClassID(), Kv::GuidesObjectClassId);
            EXPECT_EQ(static_cast<Kv::GuidesObject*>(out)->GetOwnGuides().IsRenderDensity(), c.marked);
        }
    }
}

// Guides with a mesh of their own have their roots distributed over that mesh, while the hair
// still lies on the distribution mesh.
TEST(HairFromGuidesViewportMesh, GuidesWithAMeshOfTheirOwnGetTheirRootsDistributedOverIt)
{
    GenerationSession session;
    PanelGroom groom = MakePanelGroom(session);
    Kv::GuidesObject input;
    input.GetOwnGuides() = *groom.Data()->inputGuides;
    ASSERT_TRUE(input.GetOwnGuides().GetDistributionMesh());
    // One triangle: every root lands on face 0.
    input.ownGuideMesh = Tavrin::Plugins::Kavrilon::TriangleMeshAccessHandle(std::make_shared<Tavrin::Plugins::TriangleMesh>(
        std::vector<Tavrin::Plugins::Vector3>{Tavrin::Plugins::Vector3(0, 0, 20), Tavrin::Plugins::Vector3(10, 0, 20), Tavrin::Plugins::Vector3(0, 10, 20)}, std::vector<int32_t>{0, 1, 2}));
    // A separate data object keeps the groom's own context data out of the test. Its modifier
    // pointer has to be set before Apply, because no mod context does that here.
    Hfg::Data data;
    data.modifier = groom.hair;
    // The modifier has already been evaluated with the groom's guides, so its cache is dropped
    // before it is applied to different input.
    groom.hair->InvalidateCache();
    ObjectState os(&input);
    data.Apply(0, &os);
    // Apply must put a new object into the state. Stopping here otherwise also matters for the
    // cleanup, since DeleteThis at the end must never reach the input, which lives on the stack.
    ASSERT_NE(os.obj, &input);
    ASSERT_GT(data.rootsStore.GetStrandCount(), 0);
    // Copies the surface position of each root in one call, so the vector is sized to the strand
    // count first.
    std::vector<Tavrin::Kavrilon::MeshSurfacePosition> roots(static_cast<size_t>(data.rootsStore.GetStrandCount()));
    data.rootsStore.GetSurfaceDependencies(0, static_cast<int32_t>(roots.size()), roots.data());
    for (const auto& root : roots)
        ASSERT_EQ(root.faceIndex, 0);
    auto* hair = static_cast<Kv::HairObject*>(os.obj);
    EXPECT_EQ(hair->GetHair(false)->GetDistributionMesh().get(), groom.Data()->inputGuides->GetDistributionMesh().get())
        << "the hair keeps the guides' distribution mesh";
    // Apply was called outside the node's pipeline, so the test disposes of the resulting object
    // itself.
    os.obj->DeleteThis();
}

// The Edit Guides rollouts as the panel opens them for a level, driven by the messages their
// controls send: the level toolbar, the selection summary, the channel lists, the Add Guide Channel
// dialog, the guide group and hide/freeze enabling, and the brush toolbars with the enabling of
// the brush and elastic options.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/pblock/iparamblock2.h"
#include "platform/max/pblock/parammap2.h"
#include "platform/max/pipeline/derivedobject.h"
#include "platform/max/undo/hold.h"
#include "platform/win32/controls.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/editguidesmodifier/editguidesmodifier.h"
#include "plugins/autodesk/max/kavrilon/private/guides.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/tests/strandobjectstesting.h"

namespace egrollouts_test {

using namespace strandobjects_testing;
namespace Kv = Tavrin::Plugins::Autodesk::Max::Kavrilon;
using EG = Kv::EditGuidesModifier;
using Tavrin::Kavrilon::IHair;

// Each scene fills its guides with this many strands. The expected texts such as "5 guides", the
// five-element selection vectors and the control point totals rest on it, so they have to change
// together with it.
constexpr int kStrands = 5;

// Builds the modifier, puts it on a small stack of guides unless told otherwise, and opens it in
// the modify panel; the destructor closes the panel again. The helpers then look rollouts up by
// map id and send them the messages their controls would send.
struct PanelScene {
    explicit PanelScene(PluginSession& session, bool applied = true, Vector3 (*shape)(int, int) = nullptr) : core(*session.core)
    {
        // The panel makes the rollouts' windows from the plug-in's dialog resources.
        Kv::GetResourceTable();
        modifier = static_cast<EG*>(static_cast<Modifier*>(core.CreateInstance(OSM_CLASS_ID, Kv::EditGuidesModifierClassId)));
        // Without this branch the modifier is edited on its own: stack and node stay null, Data()
        // returns null, and the rollouts have to open with no guides behind them.
        if (applied) {
            auto* object = static_cast<Kv::GuidesObject*>(
                static_cast<Object*>(core.CreateInstance(GEOMOBJECT_CLASS_ID, Kv::BakedGuidesObjectClassId)));
            Kv::Guides& guides = object->GetOwnGuides();
            // A lambda without captures converts to a plain function pointer, so it can stand in
            // for a shape that was not given. Strand s stands at x = 10 * s with points at z = 0,
            // 3, 6 and 9; strand 2 therefore runs from (20, 0, 0) to (20, 0, 9).
            Vector3 (*rows)(int, int) = [](int s, int p) { return Vector3(10.0f * s, 0.0f, 3.0f * p); };
            FillStraight(guides, kStrands, 4, shape ? shape : rows);
            // One per-strand channel is what the channel tests count on: their lists start with
            // exactly one entry, and a channel created later gets index 1.
            guides.SetStrandChannelCount(IHair::StrandDataType::PerStrand, 1);
            stack = core.CreateDerivedObject(object);
            stack->AddModifier(modifier);
            node = core.CreateObjectNode(stack, "Guides");
            // Evaluates the stack before the panel opens, so the rollouts start on a modifier that
            // has already been run over its guides.
            node->EvalWorldState(0);
        }
        // This opens the rollouts, so it comes last, when the modifier already sits on its stack.
        // No level has been entered yet, and the rollouts of the object level can be used right
        // after construction.
        core.SetCurEditObject(modifier);
    }
    ~PanelScene()
    {
        // The edit ends first, then the command modes still on the stack are popped until it is
        // empty. The next scene in the same session then starts from a clear panel, which the
        // channel list test needs because it builds two scenes in a row.
        core.SetCurEditObject(nullptr);
        while (core.GetCommandStackSize() > 0)
            core.PopCommandMode();
    }
    HWND Rollout(MapID id)
    {
        // Null means that no rollout with this id is open, and tests use that to check which
        // rollouts a level shows. Ask again after a level change, because the rollouts are rebuilt
        // and an earlier handle may belong to a closed window.
        IParamMap2* map = modifier->GetParamBlock(0)->GetMap(id);
        return map ? map->GetHWnd() : nullptr;
    }
    void Command(MapID id, int control, int notification = 0)
    {
        // The control id travels in the low word and the notification code in the high word, as
        // Windows packs WM_COMMAND. SendMessageW returns only after the handler has run, so the
        // effects can be checked on the next line. The rollout has to be open.
        SendMessageW(Rollout(id), WM_COMMAND, MAKEWPARAM(control, notification), 0);
    }
    // The scene adds a single modifier to its stack, so context 0 is its own. The result is null
    // without a stack, and also when the context holds no data of this type.
    EG::Data* Data() { return stack ? dynamic_cast<EG::Data*>(stack->GetModContext(0)->localData) : nullptr; }

    // Borrowed from the session and used in the destructor too, so a test has to declare its
    // session before the scene.
    Interface& core;
    EG* modifier = nullptr;
    IDerivedObject* stack = nullptr;
    INode* node = nullptr;
};

// Reads the checked state through the toolbar's own interface. An absent toolbar or button also
// gives false, so only a true result shows that the button is there. Both interfaces are released
// before returning, the button before the toolbar it came from.
bool Pressed(HWND dialog, int toolbarId, int commandId)
{
    ICustToolbar* toolbar = GetICustToolbar(GetDlgItem(dialog, toolbarId));
    ICustButton* button = toolbar ? toolbar->GetICustButton(commandId) : nullptr;
    const bool pressed = button && button->IsChecked();
    ReleaseICustButton(button);
    ReleaseICustToolbar(toolbar);
    return pressed;
}

std::wstring Text(HWND dialog, int id)
{
    // The buffer starts zeroed, so a control that cannot be read gives an empty string. Text
    // beyond 127 characters is cut.
    wchar_t buffer[128] = {};
    GetWindowTextW(GetDlgItem(dialog, id), buffer, 128);
    return buffer;
}

std::vector<std::wstring> ListTexts(HWND list)
{
    std::vector<std::wstring> out;
    // If the window is not a combo box that answers, the count is zero or negative, the loop does
    // not run and the list comes back empty.
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // CB_GETLBTEXT is given no buffer size, so an entry has to fit into 127 characters and its
        // terminator.
        wchar_t buffer[128] = {};
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        out.emplace_back(buffer);
    }
    return out;
}

// An absent control reads as disabled, because IsWindowEnabled gives zero for a window that does
// not exist.
bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

TEST(EditGuidesRollouts, TheLevelToolbarSwitchesLevelsAndItsCurrentButtonReturnsToTheObject)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PanelScene scene(session);
    struct Step {
        int button, level;
    };
    // Another level's button switches directly; the current one's goes back to the object level.
    const Step steps[] = {{12062, 1}, {12064, 3}, {12063, 2}, {12063, 0}, {12064, 3}, {12064, 0}};
    // The steps share one scene, so each result depends on the level the previous step left.
    // Button 12063 gives level 2 when sent from level 3, but level 0 when sent again from level 2.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button);
        scene.Command(0, step.button);
        EXPECT_EQ(scene.modifier->selectionLevel, step.level);
        EXPECT_EQ(session.core->GetSubObjectLevel(), step.level);
        HWND settings = scene.Rollout(0);
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(scene.Rollout(9) != nullptr, step.level == 3) << "the level's rollouts";
        for (int level = 1; level <= 3; ++level) {
            // Button ids are 12061 plus the level, so 12062 to 12064 stand for levels 1 to 3. At
            // level 0 the comparison is false for all three, which means no button may stay
            // pressed.
            EXPECT_EQ(Pressed(settings, 1011, 12061 + level), level == step.level) << level;
        }
    }
    // The toolbar asks its parent for tooltip text this way; the handler answers by filling in
    // lpszText of the structure passed to it. Button 12063 belongs to level 2.
    NMTTDISPINFOW tip = {};
    tip.hdr.code = TTN_GETDISPINFOW;
    tip.hdr.idFrom = 12063;
    SendMessageW(scene.Rollout(0), WM_NOTIFY, 12063, reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(tip.lpszText, nullptr);
    EXPECT_EQ(std::wstring(tip.lpszText), L"Edit guides using control points");
}

// A window outside the panel that notes, each time it gets the keyboard focus, whether the
// modifier was refusing its block's messages then.
std::vector<int32_t>* focusNotes = nullptr;
// Null except while the focus test runs, and the window procedure notes nothing unless both
// pointers are set.
EG* focusWatched = nullptr;

LRESULT CALLBACK FocusProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The count has to be read inside the message, at the moment the focus arrives. Reading it
    // after the level change would show only the resting value.
    if (message == WM_SETFOCUS && focusNotes && focusWatched)
        focusNotes->push_back(focusWatched->notificationSuspendCount);
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(EditGuidesRollouts, ALevelChangeGivesTheKeyboardFocusBackWithTheBlocksMessagesRefused)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PanelScene scene(session);
    WNDCLASSW probeClass = {};
    probeClass.lpfnWndProc = FocusProbeProc;
    probeClass.lpszClassName = L"KvEditGuidesFocusProbe";
    RegisterClassW(&probeClass);
    HWND probe = CreateWindowExW(0, L"KvEditGuidesFocusProbe", L"", WS_CHILD, 0, 0, 10, 10, session.core->GetMAXHWnd(),
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(probe, nullptr);
    std::vector<int32_t> notes;
    focusNotes = &notes;
    focusWatched = scene.modifier;
    SetFocus(probe);
    // Drops the note made by the SetFocus call above, so that whatever is found later comes from a
    // level change.
    notes.clear();
    // Each rebuild's first control takes the focus; it comes back while the block is held.
    for (const int level : {1, 3, 2, 0}) {
        SCOPED_TRACE(level);
        session.core->SetSubObjectLevel(level);
        ASSERT_EQ(scene.modifier->selectionLevel, level);
        EXPECT_EQ(GetFocus(), probe);
        // The count is 0 while the block's messages are refused and -1 at rest. A single note of 0
        // therefore shows that the focus came back exactly once, and before the hold was released.
        EXPECT_EQ(notes, std::vector<int32_t>{0});
        EXPECT_EQ(scene.modifier->notificationSuspendCount, -1);
        notes.clear();
    }
    // The same level again rebuilds nothing.
    session.core->SetSubObjectLevel(0);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(GetFocus(), probe);
    // A control of a rollout that the rebuild closes takes its focus with it: there is none to give back.
    session.core->SetSubObjectLevel(1);
    // Rollout 2 is open at level 1 and goes away at level 3, so the focused control is destroyed
    // during the rebuild. The empty notes then show that the focus was not handed to the probe
    // instead.
    HWND inRollout = GetDlgItem(scene.Rollout(2), 1013);
    ASSERT_NE(inRollout, nullptr);
    SetFocus(inRollout);
    notes.clear();
    session.core->SetSubObjectLevel(3);
    EXPECT_NE(GetFocus(), inRollout);
    EXPECT_TRUE(notes.empty());
    focusNotes = nullptr;
    focusWatched = nullptr;
    DestroyWindow(probe);
}

TEST(EditGuidesRollouts, TheSummaryCountsTheGuidesOrNamesTheOneSelected)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PanelScene scene(session);
    scene.Command(0, 12062);
    EG::Data* data = scene.Data();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Text(scene.Rollout(0), 1487), L"5 guides");
    // One flag per strand. The summary names a single selected guide by its zero-based index, so
    // the fourth flag gives "Guide 3".
    data->SelectStrands({false, false, false, true, false}, scene.modifier, 0, true);
    // No evaluation runs between the selection and the check, so the panel is told directly.
    scene.modifier->NotifySelectionChanged();
    EXPECT_EQ(Text(scene.Rollout(0), 1487), L"Guide 3 selected");
    data->SelectStrands({true, false, true, true, false}, scene.modifier, 0, true);
    scene.modifier->NotifySelectionChanged();
    EXPECT_EQ(Text(scene.Rollout(0), 1487), L"3 guides selected");
}

TEST(EditGuidesRollouts, TheChannelListShowsTheChannelsOrAskForARefreshWithoutGuides)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    {
        // The inner scope closes this panel before the next scene opens its own in the same
        // session.
        PanelScene nowhere(session, false);
        session.core->SetSubObjectLevel(1);
        HWND channels = nowhere.Rollout(1);
        ASSERT_NE(channels, nullptr);
        EXPECT_EQ(ListTexts(GetDlgItem(channels, 1185)), (std::vector<std::wstring>{L"No guides (please refresh)"}));
        // The placeholder entry carries -1 as its item data, which cannot be mistaken for a
        // channel index.
        EXPECT_EQ(SendMessageW(GetDlgItem(channels, 1185), CB_GETITEMDATA, 0, 0), -1);
    }
    PanelScene scene(session);
    session.core->SetSubObjectLevel(3);
    HWND list = GetDlgItem(scene.Rollout(1), 1185);
    EXPECT_EQ(ListTexts(list), (std::vector<std::wstring>{L"Root(0): Selection"}));
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(ListTexts(GetDlgItem(scene.Rollout(12), 1198)), ListTexts(list)) << "the paint options list the same";

    // "Add...": the dialog opens with its defaults and takes the keyboard from the host until it closes.
    scene.Command(1, 1187);
    // An open dialog is found under map id 15, the same id under which the braiding controls
    // appear in a later test.
    IParamMap2* dialogMap = scene.modifier->GetParamBlock(0)->GetMap(15);
    ASSERT_NE(dialogMap, nullptr);
    HWND dialog = dialogMap->GetHWnd();
    EXPECT_EQ(Text(dialog, 1196), L"New channel");
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1195), static_cast<UINT>(BST_CHECKED));
    // While the host's accelerators are on, letters typed into the title could be taken as
    // shortcuts. Cancel and OK both have to turn them back on, so each way out is tried.
    EXPECT_FALSE(session.core->AcceleratorsEnabled());
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(session.core->AcceleratorsEnabled());
    scene.Command(1, 1187);
    // The first dialog's window was destroyed by Cancel, so the handle is fetched again. The title
    // has 28 characters, and what is checked is that OK still closes the dialog and restores the
    // accelerators.
    dialog = scene.modifier->GetParamBlock(0)->GetMap(15)->GetHWnd();
    SetDlgItemTextW(dialog, 1196, L"A title of more than fifteen");
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(session.core->AcceleratorsEnabled());
}

TEST(EditGuidesRollouts, GroupControlsFollowUseGuideGroupsAndHideFreezeButtonsTheGuidesState)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PanelScene scene(session);
    scene.Command(0, 12062);
    HWND groups = scene.Rollout(3);
    ASSERT_NE(groups, nullptr);
    for (const int id : {1225, 1226, 1227, 1228, 1229, 1230}) {
        EXPECT_FALSE(Enabled(groups, id)) << id;
    }
    // The enabling has two sides: the plain controls are read through their windows, while this
    // parameter is asked of the parameter map.
    EXPECT_FALSE(scene.modifier->GetParamBlock(0)->GetMap(3)->IsEnabled(EG::Parameter_SelectByGroup));
    // The value goes into the block before the message is sent, so the handler meets the new state
    // when it updates the controls.
    scene.modifier->GetParamBlock(0)->SetValue(EG::Parameter_UseGuideGroups, 0, 1);
    scene.Command(3, 1509);
    for (const int id : {1225, 1226, 1227, 1228, 1229, 1230}) {
        EXPECT_TRUE(Enabled(groups, id)) << id;
    }
    EXPECT_TRUE(scene.modifier->GetParamBlock(0)->GetMap(3)->IsEnabled(EG::Parameter_SelectByGroup));

    HWND operations = scene.Rollout(4);
    EXPECT_FALSE(Enabled(operations, 1007));
    EXPECT_FALSE(Enabled(operations, 1009));
    // After any of the four buttons, Unhide All and Unfreeze All follow what the guides hold (the
    // hiding itself is the guide operations').
    scene.Data()->HideStrands({true, true, false, false, false}, scene.modifier, 0);
    // Nothing is frozen, so this click serves to refresh the buttons. Strands 0 and 1 are hidden,
    // hence 1007 becomes enabled and 1009 stays disabled; the next block reverses both by unhiding
    // everything and freezing strand 2.
    scene.Command(4, 1009);
    EXPECT_TRUE(Enabled(operations, 1007));
    EXPECT_FALSE(Enabled(operations, 1009));
    scene.Data()->UnhideAllStrands(scene.modifier, 0);
    scene.Data()->FreezeStrands({false, false, true, false, false}, scene.modifier, 0);
    scene.Command(4, 1006);
    EXPECT_FALSE(Enabled(operations, 1007));
    EXPECT_TRUE(Enabled(operations, 1009));
}

TEST(EditGuidesRollouts, BrushButtonsPickTheBrushAndEnableItsOptions)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PanelScene scene(session);
    session.core->SetSubObjectLevel(3);
    HWND brushes = scene.Rollout(9);
    ASSERT_NE(brushes, nullptr);
    struct Case {
        int type, toolbar;
        bool elastic, limits;
    };
    // Move-like brushes may go elastic; only Grow/Shrink has limits.
    const Case cases[] = {{0, 1105, false, false}, {1, 1105, true, false}, {5, 1106, false, true},
                          {7, 1106, true, false},  {8, 1107, false, false}, {3, 1105, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A brush's command id is 33632 plus its type, so type 3 is sent as 33635. The toolbar
        // column tells which of the three brush toolbars holds that button.
        scene.Command(9, 33632 + c.type);
        EXPECT_EQ(scene.modifier->brushParameters.GetBrushType(), c.type);
        EXPECT_TRUE(Pressed(brushes, c.toolbar, 33632 + c.type));
        // Checks that an unchosen button is released: type 0 for most cases, and type 1 when type
        // 0 is itself the choice. For cases on another toolbar this also shows that the toolbars
        // act as one group.
        EXPECT_FALSE(Pressed(brushes, 1105, 33632 + (c.type == 0 ? 1 : 0)));
        IParamMap2* elastic = scene.modifier->GetParamBlock(0)->GetMap(10);
        ASSERT_NE(elastic, nullptr);
        EXPECT_EQ(elastic->IsEnabled(EG::Parameter_UseElasticMode), c.elastic);
        EXPECT_FALSE(elastic->IsEnabled(EG::Parameter_Pinch)) << "elastic mode is off";
        IParamMap2* options = scene.modifier->GetParamBlock(0)->GetMap(8);
        EXPECT_EQ(options->IsEnabled(EG::Parameter_SelectedBrushLimitMax), c.limits);
        EXPECT_EQ(options->IsEnabled(EG::Parameter_SelectedBrushLimitMin), c.limits);
    }
    // Elastic scale: its pinch and reverse sign too.
    scene.modifier->brushParameters.useElasticMode = true;
    // Writing the field directly tells no control about it; sending the brush command makes the
    // enabling be worked out again. Going on to type 1 disables pinch and reverse sign although
    // elastic mode stays on.
    scene.Command(9, 33632 + 3);
    IParamMap2* elastic = scene.modifier->GetParamBlock(0)->GetMap(10);
    EXPECT_TRUE(elastic->IsEnabled(EG::Parameter_Pinch));
    EXPECT_TRUE(elastic->IsEnabled(EG::Parameter_ReverseSign));
    EXPECT_TRUE(elastic->IsEnabled(EG::Parameter_Use2dBrush));
    scene.Command(9, 33632 + 1);
    EXPECT_FALSE(elastic->IsEnabled(EG::Parameter_Pinch));
    EXPECT_FALSE(elastic->IsEnabled(EG::Parameter_ReverseSign));
    // At the strands level only elastic mode itself.
    session.core->SetSubObjectLevel(2);
    // The level change rebuilt the rollouts, so the map pointer is fetched again before use.
    elastic = scene.modifier->GetParamBlock(0)->GetMap(10);
    ASSERT_NE(elastic, nullptr);
    EXPECT_TRUE(elastic->IsEnabled(EG::Parameter_UseElasticMode));
    EXPECT_FALSE(elastic->IsEnabled(EG::Parameter_Use2dBrush));
    EXPECT_FALSE(elastic->IsEnabled(EG::Parameter_IsCenterMoving));
    scene.modifier->brushParameters.useElasticMode = false;

    // The shape toolbar of the brush options follows the parameter.
    session.core->SetSubObjectLevel(3);
    // Command 25601 stores shape 1 in the block, and the toolbar then has to show that button as
    // the only pressed one of the two checked.
    scene.Command(8, 25601);
    EXPECT_EQ(scene.modifier->GetParamBlock(0)->GetInt(EG::Parameter_SelectedBrushShape, 0), 1);
    EXPECT_TRUE(Pressed(scene.Rollout(8), 1102, 25601));
    EXPECT_FALSE(Pressed(scene.Rollout(8), 1102, 25600));
    // Grow/Shrink's check boxes reach the brush settings.
    CheckDlgButton(scene.Rollout(13), 1251, BST_CHECKED);
    // CheckDlgButton changes the tick without notifying the parent, so the click message is sent
    // separately.
    scene.Command(13, 1251);
    EXPECT_TRUE(scene.modifier->brushParameters.growShrinkAdditive);
}

TEST(EditGuidesRollouts, ImportCurvesShowsTheSplinePointCountAndTheControlPointCountReachesTheData)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PanelScene scene(session);
    HWND import = scene.Rollout(11);
    ASSERT_NE(import, nullptr);
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(import, 1345));
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->GetIVal(), 20) << "the spline count, not the block's 10";
    // FALSE keeps the spinner from notifying its parent. The change message sent below takes its
    // place, with the control id in wParam.
    spinner->SetValue(35, FALSE);
    ReleaseISpinner(spinner);
    SendMessageW(import, CC_SPINNER_CHANGE, 1345, 0);
    EXPECT_EQ(scene.modifier->splineImportPointCount, 35);

    session.core->SetSubObjectLevel(2);
    HWND points = scene.Rollout(7);
    ASSERT_NE(points, nullptr);
    spinner = GetISpinner(GetDlgItem(points, 1661));
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->GetIVal(), 1);
    spinner->SetValue(3, FALSE);
    ReleaseISpinner(spinner);
    SendMessageW(points, CC_SPINNER_CHANGE, 1661, 0);
    EXPECT_EQ(scene.Data()->ControlPoints().GetCountPerStrand(), 3);
    // Three control points on each of five strands give 15 positions.
    EXPECT_EQ(scene.Data()->ControlPoints().GetControlPointPositions().size(), static_cast<size_t>(3 * kStrands));
    // The position slider puts each strand's control point half way; the range slider narrows the falloff.
    ISliderControl* slider = GetISlider(GetDlgItem(points, 1014));
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetFVal(), 1.0f);
    EXPECT_EQ(slider->GetNumSegs(), 100);
    ReleaseISlider(slider);
    spinner = GetISpinner(GetDlgItem(points, 1661));
    // Back to one control point per strand, so that index 2 below is the control point of strand
    // 2.
    spinner->SetValue(1, FALSE);
    ReleaseISpinner(spinner);
    SendMessageW(points, CC_SPINNER_CHANGE, 1661, 0);
    MaxSDK::Testing::SlideTo(points, 1014, 0.5f);
    EXPECT_FLOAT_EQ(scene.Data()->ControlPoints().GetPosition(), 0.5f);
    // Strand 2 runs from (20, 0, 0) up 9 units: its control point at half of that.
    const Vector3 middle = scene.Data()->ControlPoints().GetControlPointPosition(2);
    // The strand rises from z = 0 to z = 9, so position 0.5 puts the point at 4.5.
    EXPECT_NEAR(middle.z(), 4.5f, 1e-4f);
    // Only the leading characters are compared, which leaves the number of decimals open.
    EXPECT_EQ(Text(points, 1015).substr(0, 3), L"0.5");
    MaxSDK::Testing::SlideTo(points, 1020, 2.0f);
    EXPECT_FLOAT_EQ(scene.Data()->ControlPoints().GetInfluenceRange(), 1.0f) << "the slider keeps to 0..1";
    MaxSDK::Testing::SlideTo(points, 1020, 0.25f);
    EXPECT_FLOAT_EQ(scene.Data()->ControlPoints().GetInfluenceRange(), 0.25f);
    // The braiding settings button opens "Braiding Controls".
    scene.Command(7, 1019);
    ASSERT_NE(scene.modifier->GetParamBlock(0)->GetMap(15), nullptr);
    // Closes the dialog that the button opened before the scene takes the panel down.
    scene.modifier->CloseModelessDialog();
}

// Strand 2 turns by 45 degrees at each inner point (a joint of 135 degrees); the others are straight.
Vector3 BentThird(int s, int p)
{
    if (s != 2)
        return Vector3(10.0f * s, 0.0f, 3.0f * p);
    // The segments run (0, 0, 3), (3, 0, 3) and (0, 0, 3), which makes both inner joints equal.
    // The table has four points, so p has to stay within 0 to 3, matching the four points per
    // strand of the scene.
    const Vector3 points[] = {{20.0f, 0.0f, 0.0f}, {20.0f, 0.0f, 3.0f}, {23.0f, 0.0f, 6.0f}, {23.0f, 0.0f, 9.0f}};
    return points[p];
}

// Opening Guide Operations shows, in "Angle Threshold", the sharpest joint of the selected strands
// as its angle over pi; with nothing selected, or only straight strands, 1.
TEST(EditGuidesRollouts, GuideOperationsOpensWithTheSharpestJointOfTheSelectionAsTheAngleThreshold)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PanelScene scene(session, true, BentThird);
    ASSERT_NE(scene.Data(), nullptr);
    struct Case {
        std::vector<int32_t> strands;
        float threshold;
    };
    // A joint of 135 degrees gives 135 / 180 = 0.75 and a straight one 180 / 180 = 1. In {0, 2, 4}
    // the one bent strand decides. The last case also shows that a new selection replaces the old
    // one, since strand 2 left selected would keep 0.75.
    const Case cases[] = {{{}, 1.0f}, {{2}, 0.75f}, {{0, 2, 4}, 0.75f}, {{0, 1}, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.strands.size() << " strands");
        // The threshold is set when the rollout opens, so each case first leaves the level to
        // close it. The selection and the evaluation then have to come before level 1 is entered
        // again.
        scene.core.SetSubObjectLevel(0);
        ASSERT_EQ(scene.Rollout(4), nullptr);
        IHair* guides = scene.Data()->GetOutputGuides(0);
        std::vector<int32_t> ids;
        for (const int32_t strand : c.strands) {
            int32_t id = strand;
            // The selection call takes strand ids, not indices. Where the guides store no ids, the
            // index itself is used.
            if (guides->HasStrandIds())
                guides->GetStrandIds(strand, 1, &id);
            ids.push_back(id);
        }
        scene.Data()->SelectStrandIds(ids, scene.modifier, 0, true);
        scene.node->EvalWorldState(0);
        scene.core.SetSubObjectLevel(1);
        HWND operations = scene.Rollout(4);
        ASSERT_NE(operations, nullptr);
        ISpinnerControl* spinner = GetISpinner(GetDlgItem(operations, 1349));
        ASSERT_NE(spinner, nullptr);
        EXPECT_NEAR(spinner->GetFVal(), c.threshold, 1e-4f);
        ReleaseISpinner(spinner);
    }
}

// The summary follows every selection change at the next evaluation, whoever makes it.
TEST(EditGuidesRollouts, TheSummaryFollowsScriptedUndoneAndTrackedSelections)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PanelScene scene(session);
    scene.Command(0, 12062);
    ASSERT_EQ(Text(scene.Rollout(0), 1487), L"5 guides");
    // Empties the undo stack so that the single Undo below reaches the scripted selection and not
    // something from setting up the scene.
    theHold.ClearStack();
    // Evaluates the node before reading the window, because here nothing calls
    // NotifySelectionChanged and the summary has to catch up through evaluation alone.
    auto summary = [&] {
        scene.node->EvalWorldState(0);
        scene.node->EvalWorldState(0);
        return Text(scene.Rollout(0), 1487);
    };
    // The script finds the node by the name the scene gave it. MAXScript counts from one, so root
    // 4 is the guide with index 3.
    MaxScript::Evaluate(L"$Guides.modifiers[1].SelectRoots #{4}");
    EXPECT_EQ(summary(), L"Guide 3 selected");
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(summary(), L"5 guides");
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(summary(), L"Guide 3 selected");
    // A tracked edit that selects (as a brush Select stroke does) keeps the cache and still shows.
    EG::Data* data = scene.Data();
    Tavrin::Plugins::Kavrilon::EditContext context;
    // Has to be set before BeginEdit, which receives the context. The editable guides are then
    // fetched and changed between BeginEdit and CommitChanges.
    context.trackSelection = true;
    ASSERT_TRUE(data->BeginEdit(context));
    const int32_t ids[] = {0, 1, 2};
    data->GetEditableGuides()->SetSelectedStrandIds(ids, 3);
    data->CommitChanges();
    EXPECT_EQ(summary(), L"3 guides selected");
    MaxScript::ClearGlobals();
}

// Controls follow changes that do not come from them: a script, an undo.
TEST(EditGuidesRollouts, ControlsFollowScriptedParametersAndUndoneChannels)
{
    PluginSession session;
    ASSERT_TRUE(session.loaded);
    PanelScene scene(session);
    scene.Command(0, 12062);
    HWND groups = scene.Rollout(3);
    ASSERT_NE(groups, nullptr);
    EXPECT_FALSE(Enabled(groups, 1225));
    // No control message and no evaluation follows, so the assignment by itself has to update the
    // rollout.
    MaxScript::Evaluate(L"$Guides.modifiers[1].useGuideGroups = true");
    EXPECT_TRUE(Enabled(groups, 1225));
    MaxScript::Evaluate(L"$Guides.modifiers[1].useGuideGroups = false");
    EXPECT_FALSE(Enabled(groups, 1225));

    // The same window handle is read after the creation, the undo and the redo, so the list has to
    // be refilled in place.
    HWND list = GetDlgItem(scene.Rollout(1), 1185);
    ASSERT_EQ(ListTexts(list).size(), 1u);
    theHold.ClearStack();
    // Index 0 is already taken by the selection channel, so the new one reports 1. The script
    // value is compared through its printed form.
    ASSERT_EQ(MaxScript::Evaluate(L"$Guides.modifiers[1].CreateChannel true \"Clump\"")->Print(), L"1");
    EXPECT_EQ(ListTexts(list).size(), 2u);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(ListTexts(list), (std::vector<std::wstring>{L"Root(0): Selection"})) << "the undone channel is gone";
    ASSERT_TRUE(theHold.Redo());
    EXPECT_EQ(ListTexts(list).size(), 2u);

    session.core->SetSubObjectLevel(3);
    ASSERT_NE(scene.Rollout(8), nullptr);
    // The reverse of the toolbar click tested earlier: here the parameter changes first and the
    // pressed button has to follow.
    MaxScript::Evaluate(L"$Guides.modifiers[1].selectedBrushShape = 1");
    EXPECT_TRUE(Pressed(scene.Rollout(8), 1102, 25601));
    EXPECT_FALSE(Pressed(scene.Rollout(8), 1102, 25600));
    MaxScript::ClearGlobals();
}

}  // namespace egrollouts_test

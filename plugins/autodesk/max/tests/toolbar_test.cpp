/*
 * Drives the toolbar's message handler and its two buttons, 1000 for locking and 1001 for
 * detaching. Script primitives defined here under the surface-lock names log their calls in calls
 * and answer from locked and detachedAnswer. A test sets these globals, presses a button or
 * announces a selection change, then reads the log or the buttons' check states. The frame has to
 * exist before LoadInterface, since without it no handler is registered. The tests share the
 * globals, so the fixture resets them before each test.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/customui/sceneevents.h"
#include "platform/max/customui/toolbar.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/primitives.h"
#include "plugins/autodesk/max/entry/toolbar.h"

namespace Kavrilon = Tavrin::Plugins::Autodesk::Max::Kavrilon;

namespace {

// The surface-lock functions installed beside the plug-in, as the tests answer them: each call is
// recorded with its arguments' forms.
std::vector<std::wstring> calls;
bool locked = false;
// What KvIsDetachedFromSurface answers, made afresh by each call: script values live only until
// the end of the run that made them.
enum class Answer { Three, False, True, Undefined, Text, Ok };
Answer detachedAnswer = Answer::False;

Value* MakeAnswer(Answer answer)
{
    switch (answer) {
    case Answer::Three:
        return Integer::intern(3);
    case Answer::False:
        return &false_value;
    case Answer::True:
        return &true_value;
    case Answer::Undefined:
        return &undefined;
    case Answer::Text:
        return new String(L"a text is neither a number nor a boolean");
    case Answer::Ok:
        return &ok;
    }
    // The six enumerators all return inside the switch; this covers an Answer holding any other
    // number.
    return &undefined;
}

// Joins the name and each argument's printed form with single spaces: a node array and false give
// "lock #($'Hair 1') false". With no arguments the name stands alone.
std::wstring Describe(const wchar_t* name, Value** arg_list, int count)
{
    std::wstring text = name;
    for (int i = 0; i < count; ++i)
        text += L" " + arg_list[i]->Print();
    return text;
}

// The macro supplies arg_list and count and binds the function to the quoted script name, so a
// script calling KvLockToSurface lands here.
def_visible_primitive(test_lock, "KvLockToSurface")
{
    calls.push_back(Describe(L"lock", arg_list, count));
    return &ok;
}
def_visible_primitive(test_is_locked, "KvIsLockedToSurface")
{
    calls.push_back(Describe(L"isLocked", arg_list, count));
    return bool_result(locked);
}
def_visible_primitive(test_detach, "KvDetachFromSurface")
{
    calls.push_back(Describe(L"detach", arg_list, count));
    return &ok;
}
def_visible_primitive(test_is_detached, "KvIsDetachedFromSurface")
{
    calls.push_back(Describe(L"isDetached", arg_list, count));
    return MakeAnswer(detachedAnswer);
}

// Reads the state before handing both interfaces back, as neither pointer may be used after its
// release. Nothing is tested for null, so the frame must exist and hold a button with this id.
bool IsChecked(int id)
{
    ICustToolbar* toolbar = Kavrilon::GetKavrilonToolbar();
    ICustButton* button = toolbar->GetICustButton(id);
    const bool checked = button->IsChecked();
    ReleaseICustButton(button);
    ReleaseICustToolbar(toolbar);
    return checked;
}

class SurfaceLockToolbar : public testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        locked = false;
        detachedAnswer = Answer::False;
        GetCOREInterface()->ResetScene();
    }
    // The inner RegisterCallback runs first and its result is the key for unregistering, so the
    // fixture needs no key of its own. This also works after a test in which the handler was never
    // registered.
    void TearDown() override
    {
        MaxSDK::DestroyCUIFrame("Kavrilon");
        GetISceneEventManager()->UnRegisterCallback(
            GetISceneEventManager()->RegisterCallback(&Kavrilon::GetToolbarMessageHandler()));
        GetCOREInterface()->ResetScene();
    }
    // What the toolbar set-up notification does once the host's interface has loaded.
    void LoadInterface() { Kavrilon::OnToolbarNotification(&Kavrilon::GetToolbarMessageHandler(), nullptr); }
};

// The handler is called directly because no registration would bring it these events; neither the
// command nor the selection change may reach a script function.
TEST_F(SurfaceLockToolbar, WithoutTheFrameNothingRuns)
{
    LoadInterface();
    EXPECT_EQ(GetISceneEventManager()->CallbackCount(), 0u);
    Kavrilon::GetToolbarMessageHandler().ProcessMessage(WM_COMMAND, 1000, 0);
    NodeKeyTab nodes;
    Kavrilon::GetToolbarMessageHandler().SelectionChanged(nodes);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SurfaceLockToolbar, ButtonsRunTheirCommandsOnTheSelection)
{
    MaxSDK::CreateCUIFrame("Kavrilon", {1000, 1001});
    LoadInterface();
    ICustToolbar* toolbar = Kavrilon::GetKavrilonToolbar();
    ICustButton* lock = toolbar->GetICustButton(1000);
    ICustButton* detach = toolbar->GetICustButton(1001);
    EXPECT_EQ(lock->GetTooltip(), "Lock selected hair to surface");
    EXPECT_EQ(detach->GetTooltip(), "Detach selected hair from surface");
    ReleaseICustButton(lock);
    ReleaseICustButton(detach);
    ReleaseICustToolbar(toolbar);

    Interface* core = GetCOREInterface();
    core->SelectNode(core->CreateNode("Hair 1"));
    locked = true;
    detachedAnswer = Answer::False;
    MaxSDK::Testing::PressToolbarButton("Kavrilon", 1000);
    MaxSDK::Testing::PressToolbarButton("Kavrilon", 1001);
    // Each press first asks for the state, then passes on its opposite: locked is true, so lock
    // gets false; the detached answer is false, so detach gets true. The space in the node's name
    // makes its printed form quoted.
    const std::vector<std::wstring> expected = {
        L"isLocked #($'Hair 1')", L"lock #($'Hair 1') false", L"isDetached #($'Hair 1')", L"detach #($'Hair 1') true"};
    EXPECT_EQ(calls, expected);

    calls.clear();
    // Neither message may run a command: 1002 is no button of the frame, and WM_USER is not
    // WM_COMMAND although it carries the valid id 1000.
    Kavrilon::GetToolbarMessageHandler().ProcessMessage(WM_COMMAND, 1002, 0);
    Kavrilon::GetToolbarMessageHandler().ProcessMessage(WM_USER, 1000, 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SurfaceLockToolbar, CheckStatesFollowTheSelection)
{
    MaxSDK::CreateCUIFrame("Kavrilon", {1000, 1001});
    LoadInterface();
    LoadInterface();  // a reloaded interface registers the handler once
    EXPECT_EQ(GetISceneEventManager()->CallbackCount(), 1u);
    Interface* core = GetCOREInterface();

    // The first two fields are the script answers, the last two the expected check states. The
    // detach button is on only for the integer 3 and for true.
    struct Case {
        bool locked;
        Answer detached;
        bool lockChecked, detachChecked;
    };
    const Case cases[] = {
        {true, Answer::Three, true, true},
        {false, Answer::False, false, false},
        {false, Answer::True, false, true},
        {true, Answer::Undefined, true, false},  // neither integer nor boolean
        {false, Answer::Text, false, false},
        {true, Answer::Ok, true, false},
    };
    INode* hair = core->CreateNode("Hair");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.detached));
        locked = c.locked;
        detachedAnswer = c.detached;
        core->SelectNode(hair);
        // Both answers must be in place before this call, as the check states read below come from
        // it.
        GetISceneEventManager()->NotifySelectionChanged();
        EXPECT_EQ(IsChecked(1000), c.lockChecked);
        EXPECT_EQ(IsChecked(1001), c.detachChecked);
    }
    // A failing query leaves the state off.
    MaxScript::SetGlobal(L"KvIsLockedToSurface", Integer::intern(1));  // no longer callable
    // The last case left button 1000 checked, so the failing query has to switch it off, not
    // merely leave it alone.
    GetISceneEventManager()->NotifySelectionChanged();
    EXPECT_FALSE(IsChecked(1000));
    // Neither SetUp nor TearDown clears script globals, so the replaced function is dropped here,
    // before another test needs it.
    MaxScript::ClearGlobals();
}

}  // namespace

/*
 * Checks the plugin's host-facing services (message boxes, dialog placement, listener output,
 * resource strings, progress, cursors and button image lists) by calling them and reading back
 * what the user, the window system or the host recorded. Much of that state outlives a single
 * test: quiet mode, the assert failure count, the remembered dialog position, the listener and the
 * progress log. The fixture therefore resets the first two, while the tests put the dialog
 * position and listener back themselves and measure the log from its current length.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nativetools/assert.h"
#include "platform/max/core/interface.h"
#include "platform/max/maxscript/listener.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/imagelists.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/testing/scripteduser.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/cursors.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/progressguard.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/entry/startup.h"

namespace {

using Tavrin::Plugins::Autodesk::Max::ProgressGuard;
using Win32::Testing::ScriptedUser;

// Quiet mode is cleared on both sides because a failed ASSERT leaves the test body early, and
// TearDown still runs then. Zeroing the failure count in SetUp lets tests compare it with absolute
// numbers.
class HostUi : public testing::Test {
protected:
    void SetUp() override
    {
        GetCOREInterface()->SetQuietMode(FALSE);
        Tavrin::AssertManagerInstance()->ResetFailureCount();
    }
    void TearDown() override { GetCOREInterface()->SetQuietMode(FALSE); }
};

TEST_F(HostUi, MessageBoxesAreOwnedByTheMainWindowAndSilentInQuietMode)
{
    ScriptedUser user;
    Tavrin::Plugins::ShowMessage("Saved.");
    // The answer has to be queued before the call that consumes it; IDNO is what makes AskYesNo
    // return false.
    user.QueueMessageBoxAnswer(IDNO);
    EXPECT_FALSE(Tavrin::Plugins::AskYesNo("Overwrite?"));
    ASSERT_EQ(user.messageBoxes.size(), 2u);
    EXPECT_EQ(user.messageBoxes[0].owner, GetCOREInterface()->GetMAXHWnd());
    EXPECT_EQ(user.messageBoxes[0].caption, L"Kavrilon");
    EXPECT_EQ(user.messageBoxes[0].text, L"Saved.");
    EXPECT_EQ(user.messageBoxes[0].type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(user.messageBoxes[1].type, static_cast<UINT>(MB_YESNO));

    GetCOREInterface()->SetQuietMode(TRUE);
    // A queued IDNO would turn the result false if a box did open, so the true below shows that
    // quiet mode bypasses the user altogether.
    user.QueueMessageBoxAnswer(IDNO);
    Tavrin::Plugins::ShowMessage("never shown");
    EXPECT_TRUE(Tavrin::Plugins::AskYesNo("Overwrite?"));  // quiet mode answers yes
    EXPECT_EQ(user.messageBoxes.size(), 2u);
}

TEST_F(HostUi, DialogsAreCentredUntilAPositionIsRemembered)
{
    // A position remembered earlier would win over centring, so it is dropped first.
    Tavrin::Plugins::ForgetDialogPosition();
    using namespace Tavrin::Plugins::Autodesk::Max::Kavrilon;
    // The result is discarded; the call is made for its effect before the module's resources are
    // used.
    GetResourceTable();
    HWND dialog = CreateDialogParamW(ModuleHandle(), MAKEINTRESOURCEW(IDD_SETTINGS), nullptr,
                                     [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    ASSERT_NE(dialog, nullptr);
    Tavrin::Plugins::PositionDialog(dialog);
    RECT rect;
    GetWindowRect(dialog, &rect);
    // Integer division truncates: (1920 - 261) / 2 is 829 and (1080 - 152) / 2 is 464.
    EXPECT_EQ(rect.left, (1920 - 261) / 2);
    EXPECT_EQ(rect.top, (1080 - 152) / 2);
    SetWindowPos(dialog, nullptr, 40, 30, 0, 0, SWP_NOSIZE);
    Tavrin::Plugins::RememberDialogPosition(dialog);
    // Moving the dialog away after remembering 40, 30 means the next PositionDialog must really
    // move it back to pass.
    SetWindowPos(dialog, nullptr, 500, 500, 0, 0, SWP_NOSIZE);
    Tavrin::Plugins::PositionDialog(dialog);
    GetWindowRect(dialog, &rect);
    EXPECT_EQ(rect.left, 40);
    EXPECT_EQ(rect.top, 30);
    EXPECT_EQ(rect.right - rect.left, 261);  // the size stays
    // A null window must be tolerated; returning normally is the whole check.
    Tavrin::Plugins::PositionDialog(nullptr);
    DestroyWindow(dialog);
    Tavrin::Plugins::ForgetDialogPosition();
}

TEST_F(HostUi, ListenerLinesReachTheListenersStream)
{
    MaxScript::ClearListener();
    Tavrin::Plugins::InstallHostHooks();  // other tests put their own in
    ASSERT_TRUE(Tavrin::Plugins::Autodesk::Max::Kavrilon::Hooks().listener);
    // The hook is given no line break, yet the stream ends in one, so callers pass bare lines. Its
    // result tells whether the listener took the text, hence false once it is disabled.
    EXPECT_TRUE(Tavrin::Plugins::Autodesk::Max::Kavrilon::Hooks().listener("Kavrilon Error: file not found"));
    EXPECT_EQ(MaxScript::GetListenerText(), L"Kavrilon Error: file not found\n");
    MaxScript::SetListenerEnabled(false);
    EXPECT_FALSE(Tavrin::Plugins::Autodesk::Max::Kavrilon::Hooks().listener("dropped"));
    MaxScript::SetListenerEnabled(true);
    MaxScript::ClearListener();
}

TEST_F(HostUi, ResourceStringsComeFromTheModulesTable)
{
    using namespace Tavrin::Plugins::Autodesk::Max::Kavrilon;
    GetResourceTable();
    EXPECT_EQ(Tavrin::Plugins::LoadResourceString(ModuleHandle(), 1), "TAVRIN Kavrilon");
    // An unknown id and a null module both yield an empty string, so callers can't tell either
    // from a blank resource.
    EXPECT_EQ(Tavrin::Plugins::LoadResourceString(ModuleHandle(), 999999), "");
    EXPECT_EQ(Tavrin::Plugins::LoadResourceString(nullptr, 1), "");
}

TEST_F(HostUi, ProgressGuardRunsItsTaskInsideTheHostsProgress)
{
    Interface* core = GetCOREInterface();
    // The log keeps growing across guards, so the new events are located relative to this length.
    const size_t before = core->ProgressEvents().size();
    bool ran = false;
    {
        // The task has already run when the constructor returns, and its return value becomes
        // Succeeded(). The enclosing braces matter: the End event is recorded only when the guard
        // is destroyed, giving Start, 50 percent, End.
        ProgressGuard guard("Generating", [&](ProgressGuard& g) {
            ran = core->InProgress();
            g.Update(50);
            return !g.IsCancelled();
        });
        EXPECT_TRUE(guard.Started());
        EXPECT_TRUE(guard.Succeeded());
        EXPECT_TRUE(core->InProgress());  // until the guard goes
    }
    EXPECT_TRUE(ran);
    EXPECT_FALSE(core->InProgress());
    const auto& events = core->ProgressEvents();
    ASSERT_EQ(events.size(), before + 3);
    EXPECT_EQ(events[before].kind, ProgressEvent::Start);
    EXPECT_EQ(events[before].title, "Generating");
    EXPECT_EQ(events[before + 1].percent, 50);
    EXPECT_EQ(events[before + 2].kind, ProgressEvent::End);
}

TEST_F(HostUi, ProgressGuardRefusesAnEmptyTaskBeforeProgressStarts)
{
    Interface* core = GetCOREInterface();
    const size_t before = core->ProgressEvents().size();
    {
        // An empty task counts one assert failure and leaves the guard inert: Update(10) adds no
        // event and no second failure.
        ProgressGuard guard("Nothing", ProgressGuard::Task());
        EXPECT_FALSE(guard.Started());
        EXPECT_FALSE(guard.Succeeded());
        guard.Update(10);
        EXPECT_FALSE(guard.IsCancelled());
    }
    EXPECT_EQ(core->ProgressEvents().size(), before);  // no progress shown
    EXPECT_EQ(Tavrin::AssertManagerInstance()->GetFailureCount(), 1u);
}

TEST_F(HostUi, CursorsAreCachedPerResource)
{
    using Tavrin::Plugins::GetCursorIcon;
    EXPECT_NE(GetCursorIcon(3), nullptr);
    // Different kinds may share one cursor handle, as 3 and 4 do.
    EXPECT_EQ(GetCursorIcon(3), GetCursorIcon(4));
    EXPECT_NE(GetCursorIcon(0), GetCursorIcon(3));
    EXPECT_EQ(GetCursorIcon(11), LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(GetCursorIcon(10), LoadCursorW(nullptr, IDC_HAND));
    // Valid kinds run from 0 to 13 except 5 and 9. The zero failure count is checked before the
    // bad kinds are tried, since 5, 9 and 14 each add one, making 3.
    for (int kind = 0; kind <= 13; ++kind)
        if (kind != 5 && kind != 9) {
            EXPECT_NE(GetCursorIcon(kind), nullptr) << kind;
        }
    EXPECT_EQ(Tavrin::AssertManagerInstance()->GetFailureCount(), 0u);
    EXPECT_EQ(GetCursorIcon(5), nullptr);
    EXPECT_EQ(GetCursorIcon(9), nullptr);
    EXPECT_EQ(GetCursorIcon(14), nullptr);
    EXPECT_EQ(Tavrin::AssertManagerInstance()->GetFailureCount(), 3u);
}

TEST_F(HostUi, ButtonImageListsAreMadeOnceWithTheirRows)
{
    auto& lists = Tavrin::Plugins::GetButtonImageLists();
    struct Case {
        int index, width, height, images;
        bool mask;
    };
    // Each row pairs a list index with its expected icon size, image count and mask; {13, 32, 16,
    // 1, true} means list 13 holds one masked image 32 wide and 16 high.
    const Case cases[] = {{0, 50, 50, 12, false}, {3, 32, 32, 8, false}, {7, 26, 26, 6, false},
                          {11, 12, 12, 7, true},  {12, 16, 16, 4, true}, {13, 32, 16, 1, true}, {16, 16, 16, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        HIMAGELIST list = Tavrin::Plugins::GetButtonImageList(lists, c.index);
        ASSERT_NE(list, nullptr);
        // A second request must return the same handle, not build another list.
        EXPECT_EQ(Tavrin::Plugins::GetButtonImageList(lists, c.index), list);
        int width = 0;
        int height = 0;
        ImageList_GetIconSize(list, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(ImageList_GetImageCount(list), c.images);
        EXPECT_EQ((Win32::GetImageListFlags(list) & ILC_MASK) != 0, c.mask);
        EXPECT_NE(Win32::GetImageListFlags(list) & ILC_COLOR32, 0u);
    }
}

}  // namespace

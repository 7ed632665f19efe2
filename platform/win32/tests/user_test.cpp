/*
 * Checks how message boxes and file dialogs are answered with no user, with a scripted one and in
 * quiet mode. The test queues answers, makes the Windows call, then compares both the result and
 * the record of what was shown. Quiet mode is process-wide, so each test switches it off again.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/filedialogs.h"
#include "platform/win32/messagebox.h"
#include "platform/win32/testing/scripteduser.h"

namespace {

using Win32::Testing::ScriptedUser;

TEST(MessageBoxes, AreAnsweredByTheUserOrByTheirDefault)
{
    struct Case {
        UINT type;
        int defaultAnswer;
    };
    // The expected default is the first button of each set, as no MB_DEFBUTTON flag is given.
    const Case cases[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDOK}, {MB_YESNO | MB_ICONQUESTION, IDYES}, {MB_YESNOCANCEL, IDYES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(MessageBoxW(nullptr, L"text", L"Kavrilon", c.type), c.defaultAnswer);  // nobody to ask
        // A new user for each case starts with an empty record and drops the IDCANCEL that quiet
        // mode leaves unused in the queue.
        ScriptedUser user;
        EXPECT_EQ(MessageBoxW(nullptr, L"first", L"Kavrilon", c.type), c.defaultAnswer);
        user.QueueMessageBoxAnswer(IDNO);
        // The queued answer is passed through as it is, even for MB_OK, which has no No button.
        EXPECT_EQ(MessageBoxW(nullptr, L"second", L"Kavrilon", c.type), IDNO);
        Win32::SetQuietMode(true);
        user.QueueMessageBoxAnswer(IDCANCEL);
        EXPECT_EQ(MessageBoxW(nullptr, L"quiet", L"Kavrilon", c.type), c.defaultAnswer);
        Win32::SetQuietMode(false);
        ASSERT_EQ(user.messageBoxes.size(), 2u);  // the quiet one was never shown
        EXPECT_EQ(user.messageBoxes[1].text, L"second");
        EXPECT_EQ(user.messageBoxes[1].caption, L"Kavrilon");
        EXPECT_EQ(user.messageBoxes[1].type, c.type);
    }
}

TEST(FileDialogs, AnswerThePathTheUserChose)
{
    ScriptedUser user;
    // The buffer works both ways: it holds the suggested path going in and the chosen path coming
    // out.
    wchar_t file[260] = L"groom.kvgroom";
    OPENFILENAMEW request;
    request.lpstrFile = file;
    request.nMaxFile = 260;
    request.lpstrTitle = L"Save groom";
    // Names and patterns alternate, separated by zeros, and an empty entry ends the list; the user
    // is shown the same parts joined by "|".
    request.lpstrFilter = L"Grooms\0*.kvgroom\0All\0*.*\0";
    user.QueueFileDialogAnswer(L"/tmp/a.kvgroom");
    ASSERT_TRUE(GetSaveFileNameW(&request));
    EXPECT_EQ(std::wstring(file), L"/tmp/a.kvgroom");
    ASSERT_EQ(user.fileDialogs.size(), 1u);
    EXPECT_TRUE(user.fileDialogs[0].save);
    EXPECT_EQ(user.fileDialogs[0].filter, L"Grooms|*.kvgroom|All|*.*");
    EXPECT_EQ(user.fileDialogs[0].initialPath, L"groom.kvgroom");

    user.QueueFileDialogAnswer(L"");  // Cancel
    EXPECT_FALSE(GetOpenFileNameW(&request));
    EXPECT_FALSE(GetOpenFileNameW(&request));  // nothing queued
    wchar_t tiny[4] = L"";
    request.lpstrFile = tiny;
    request.nMaxFile = 4;
    user.QueueFileDialogAnswer(L"/tmp/long-name");
    EXPECT_FALSE(GetOpenFileNameW(&request));  // does not fit
    // A path that does not fit must leave the buffer untouched rather than cut.
    EXPECT_EQ(std::wstring(tiny), L"");
    Win32::SetQuietMode(true);
    user.QueueFileDialogAnswer(L"/x");
    EXPECT_FALSE(GetOpenFileNameW(&request));
    Win32::SetQuietMode(false);
    // The save, the cancel, the unanswered request and the path that was too long count as shown;
    // the quiet one does not.
    EXPECT_EQ(user.fileDialogs.size(), 4u);
}

}  // namespace

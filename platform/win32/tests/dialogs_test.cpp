/*
 * Exercises dialogs built from templates held in memory: modal and modeless creation, focus,
 * centring, control messages and failure results. The fixture registers the table for the module
 * that holds TestProcedure and points the global current at its own log, so a dialog using that
 * procedure must run while the fixture lives. Modal tests queue their driver before
 * DialogBoxParamW, because it acts inside that call; modeless tests work on the returned handle
 * and destroy the dialog themselves.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/controls.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/modules.h"
#include "platform/win32/resources.h"
#include "platform/win32/testing/scripteduser.h"
#include "platform/win32/windows.h"

namespace {

using Win32::Testing::ScriptedUser;

// The order matters: the focus test expects the first entry, id 10, to receive the focus.
const Win32::ControlTemplate kControls[] = {
    {10, L"EDIT", L"start", 0, 5, 5, 50, 12},
    {11, L"BUTTON", L"Check", BS_AUTOCHECKBOX, 5, 20, 50, 12},
    {12, L"COMBOBOX", L"", CBS_DROPDOWNLIST, 5, 35, 50, 60},
    {13, L"LISTBOX", L"", 0, 5, 50, 50, 60},
    {14, L"STATIC", L"Label", 0, 5, 65, 50, 12},
    {IDOK, L"BUTTON", L"OK", BS_DEFPUSHBUTTON, 5, 80, 20, 12},
    {IDCANCEL, L"BUTTON", L"Cancel", BS_PUSHBUTTON, 30, 80, 20, 12},
};
// The class name is not a registered one, so a dialog with this control fails while it is being
// built.
const Win32::ControlTemplate kBrokenControls[] = {{1, L"NoSuchControl", L"", 0, 0, 0, 1, 1}};
// The control counts 7 and 1 are written by hand and must follow the arrays above when a control
// is added or removed.
const Win32::DialogTemplate kDialogs[] = {{300, L"Test Dialog", 200, 100, kControls, 7},
                                          {301, L"Broken", 10, 10, kBrokenControls, 1}};
const Win32::ResourceTable kTable = {nullptr, 0, kDialogs, 2, nullptr, 0, nullptr, 0};

// What the dialog procedure saw and did: the commands in order and the values read on OK.
struct Log {
    std::vector<std::pair<int, int>> commands;  // (id, notification)
    bool initialized = false;
    LPARAM param = 0;
    std::wstring text;
    UINT checked = 0;
    // Starts at -2 because -1 is CB_ERR, so "never read" stays distinct from "nothing selected".
    int comboSelection = -2;
};
// The procedure reaches its log through this pointer, since the creation parameter is itself a
// value under test.
Log* current = nullptr;

INT_PTR TestProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        current->initialized = true;
        current->param = lParam;
        // Selecting index 1 here makes a later pick of index 0 a real change. These messages come
        // from the program and not the user, so they add nothing to the logged commands.
        SendDlgItemMessageW(dialog, 12, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Lines"));
        SendDlgItemMessageW(dialog, 12, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Mesh"));
        SendDlgItemMessageW(dialog, 12, CB_SETCURSEL, 1, 0);
        return TRUE;
    case WM_COMMAND:
        // Logged before the id is examined, so the command that ends the dialog is part of the
        // record too.
        current->commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        if (LOWORD(wParam) == IDOK) {
            // The controls must be read now: once a modal dialog has returned, its windows are
            // gone.
            current->text = Win32::GetWindowText(GetDlgItem(dialog, 10));
            current->checked = IsDlgButtonChecked(dialog, 11);
            current->comboSelection = static_cast<int>(SendDlgItemMessageW(dialog, 12, CB_GETCURSEL, 0, 0));
            EndDialog(dialog, IDOK);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

class Dialogs : public testing::Test {
protected:
    void SetUp() override
    {
        // The address of a function in this program finds the handle of the module that contains
        // it, under which the table is then registered.
        module = Win32::GetModuleOf(reinterpret_cast<const void*>(&TestProcedure));
        Win32::RegisterResourceTable(module, &kTable);
        current = &log;
    }
    void TearDown() override { Win32::RegisterResourceTable(module, nullptr); }

    HINSTANCE module = nullptr;
    Log log;
};

TEST_F(Dialogs, ModalDialogIsDrivenByTheUserThroughItsControls)
{
    ScriptedUser user;
    user.QueueDialogDriver([](HWND dialog) {
        EXPECT_EQ(Win32::GetWindowText(dialog), L"Test Dialog");
        EXPECT_EQ(Win32::GetWindowText(GetDlgItem(dialog, 14)), L"Label");
        Win32::Testing::TypeText(dialog, 10, L"typed");
        Win32::Testing::Click(dialog, 11);
        Win32::Testing::SelectComboItem(dialog, 12, 0);
        Win32::Testing::Click(dialog, IDOK);
    });
    const int windows = Win32::GetWindowCount();
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 99), IDOK);
    EXPECT_TRUE(log.initialized);
    EXPECT_EQ(log.param, 99);
    EXPECT_EQ(log.text, L"typed");
    EXPECT_EQ(log.checked, static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(log.comboSelection, 0);
    // One entry per user action: typing sets the text and sends a single EN_CHANGE, and the
    // selection made in WM_INITDIALOG does not appear.
    const std::vector<std::pair<int, int>> expected = {{10, EN_CHANGE}, {11, BN_CLICKED}, {12, CBN_SELCHANGE}, {IDOK, BN_CLICKED}};
    EXPECT_EQ(log.commands, expected);
    EXPECT_EQ(user.dialogs, std::vector<int>{300});
    EXPECT_EQ(Win32::GetWindowCount(), windows);  // the dialog and its controls are gone
}

TEST_F(Dialogs, DialogLeftOpenEndsCancelled)
{
    // Without a user, and with a user who does nothing, and in quiet mode.
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0), IDCANCEL);
    // Created only after the first call, which therefore ran without this user.
    ScriptedUser user;
    user.QueueDialogDriver([](HWND) {});
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0), IDCANCEL);
    // In quiet mode the user is not consulted, so dialogs still has one entry at the end. The mode
    // does not belong to the fixture and must be switched off again.
    Win32::SetQuietMode(true);
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0), IDCANCEL);
    Win32::SetQuietMode(false);
    EXPECT_EQ(user.dialogs.size(), 1u);
    // Ending as cancelled happens without an IDCANCEL command reaching the procedure.
    EXPECT_TRUE(log.commands.empty());
}

TEST_F(Dialogs, MissingTemplatesAndControlClassesFail)
{
    const int windows = Win32::GetWindowCount();
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(999), nullptr, TestProcedure, 0), -1);
    // Template 301 exists but its control cannot be made. The window count below shows that
    // nothing of the half-built dialog stays behind.
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(301), nullptr, TestProcedure, 0), -1);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0), -1);
    EXPECT_EQ(Win32::GetWindowCount(), windows);
    // WM_INITDIALOG must not arrive before the controls exist, so the failed build never reached
    // the procedure.
    EXPECT_FALSE(log.initialized);
}

TEST_F(Dialogs, ModelessDialogStaysUntilDestroyed)
{
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Win32::GetDialogTemplateId(dialog), 300);
    SetWindowLongPtrW(dialog, DWLP_USER, 5);
    EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), 5);
    // The click leads to EndDialog, which only marks a modeless dialog as ended; the window lives
    // until DestroyWindow.
    Win32::Testing::Click(dialog, IDCANCEL);
    EXPECT_TRUE(Win32::IsDialogEnded(dialog));
    EXPECT_TRUE(IsWindow(dialog));
    DestroyWindow(dialog);
    EXPECT_FALSE(IsWindow(dialog));
}

// Answers FALSE to WM_INITDIALOG as well, which is the case the next test compares with
// TestProcedure's TRUE.
INT_PTR KeepsTheFocus(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST_F(Dialogs, AProcedureAnsweringTrueAtItsStartGivesTheFocusToTheFirstControl)
{
    HWND elsewhere = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, KeepsTheFocus, 0);
    ASSERT_NE(elsewhere, nullptr);
    // Gives the focus a known owner, so that a later move, or its absence, can be seen.
    SetFocus(elsewhere);
    HWND keeping = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, KeepsTheFocus, 0);
    EXPECT_EQ(GetFocus(), elsewhere) << "an answer of FALSE leaves the focus where it was";
    HWND taking = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0);
    ASSERT_NE(taking, nullptr);
    EXPECT_EQ(GetFocus(), GetDlgItem(taking, 10));
    for (HWND dialog : {taking, keeping, elsewhere})
        DestroyWindow(dialog);
}

TEST_F(Dialogs, CenterWindowCentresOverTheOther)
{
    HWND a = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0);
    HWND b = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0);
    SetWindowPos(b, nullptr, 100, 100, 400, 300, SWP_NOZORDER);
    ASSERT_TRUE(CenterWindow(a, b));
    RECT rect;
    GetWindowRect(a, &rect);
    // The centre of b is (100 + 400 / 2, 100 + 300 / 2) = (300, 250). Half of a's 200 by 100 is
    // taken off, giving (200, 200). This relies on a template unit coming out as one pixel, which
    // the width check confirms.
    EXPECT_EQ(rect.left, 200);
    EXPECT_EQ(rect.top, 200);
    EXPECT_EQ(rect.right - rect.left, 200);
    DestroyWindow(a);
    DestroyWindow(b);
}

// Combo and list boxes answer the same item messages; errors are CB_ERR/LB_ERR.
TEST_F(Dialogs, ListControlsKeepItemsDataAndSelection)
{
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0);
    struct Case {
        int id;
        UINT add, insert, remove, reset, setSel, getSel, getText, count, getData, setData, find;
    };
    const Case cases[] = {
        {12, CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT, CB_SETCURSEL, CB_GETCURSEL, CB_GETLBTEXT,
         CB_GETCOUNT, CB_GETITEMDATA, CB_SETITEMDATA, CB_FINDSTRINGEXACT},
        {13, LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT, LB_SETCURSEL, LB_GETCURSEL, LB_GETTEXT,
         LB_GETCOUNT, LB_GETITEMDATA, LB_SETITEMDATA, LB_FINDSTRINGEXACT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HWND control = GetDlgItem(dialog, c.id);
        // WM_INITDIALOG has already put two items in the combo box, so both controls are emptied
        // to start from index 0.
        SendMessageW(control, c.reset, 0, 0);
        EXPECT_EQ(SendMessageW(control, c.add, 0, reinterpret_cast<LPARAM>(L"b")), 0);
        EXPECT_EQ(SendMessageW(control, c.add, 0, reinterpret_cast<LPARAM>(L"c")), 1);
        EXPECT_EQ(SendMessageW(control, c.setSel, 1, 0), 1);
        // Inserting at 0 moves "b" to 1 and "c" to 2, so the selection set at 1 must now read 2.
        EXPECT_EQ(SendMessageW(control, c.insert, 0, reinterpret_cast<LPARAM>(L"a")), 0);
        EXPECT_EQ(SendMessageW(control, c.getSel, 0, 0), 2);  // the selection follows its item
        EXPECT_EQ(SendMessageW(control, c.setData, 2, 700), TRUE);
        EXPECT_EQ(SendMessageW(control, c.getData, 2, 0), 700);
        wchar_t text[8] = {};
        // The answer is the length without the closing zero, 1 for "c".
        EXPECT_EQ(SendMessageW(control, c.getText, 2, reinterpret_cast<LPARAM>(text)), 1);
        EXPECT_EQ(std::wstring(text), L"c");
        // Start index -1 searches the whole list, and "B" finds "b" at 1 because the comparison
        // ignores case.
        EXPECT_EQ(SendMessageW(control, c.find, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"B")), 1);
        // The answer is the number of items left, not the index removed.
        EXPECT_EQ(SendMessageW(control, c.remove, 2, 0), 2);
        EXPECT_EQ(SendMessageW(control, c.getSel, 0, 0), -1);  // the selected item went away
        EXPECT_EQ(SendMessageW(control, c.count, 0, 0), 2);
        EXPECT_EQ(SendMessageW(control, c.getData, 5, 0), -1);
        EXPECT_EQ(SendMessageW(control, c.setSel, 5, 0), -1);
        // As a WPARAM, -1 becomes a huge unsigned index, which must be refused like any other
        // index past the end.
        EXPECT_EQ(SendMessageW(control, c.remove, static_cast<WPARAM>(-1), 0), -1);
    }
    DestroyWindow(dialog);
}

TEST_F(Dialogs, ButtonsOfEachKindAnswerClicks)
{
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, TestProcedure, 0);
    Win32::Testing::Click(dialog, 11);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 11), static_cast<UINT>(BST_CHECKED));
    Win32::Testing::Click(dialog, 11);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 11), static_cast<UINT>(BST_UNCHECKED));
    EnableWindow(GetDlgItem(dialog, 11), FALSE);
    // The log below holds two entries for id 11 although it was clicked three times, so the
    // disabled box sent no command either.
    Win32::Testing::Click(dialog, 11);  // a disabled control ignores the user
    EXPECT_EQ(IsDlgButtonChecked(dialog, 11), static_cast<UINT>(BST_UNCHECKED));
    // Setting the state from the program works on a disabled box and logs no BN_CLICKED.
    CheckDlgButton(dialog, 11, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 11), static_cast<UINT>(BST_CHECKED));
    // This also ends the dialog, but a modeless one keeps its controls, so the calls below still
    // find them.
    Win32::Testing::Click(dialog, IDOK);  // a push button keeps no check state
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDOK), static_cast<UINT>(BST_UNCHECKED));
    const std::vector<std::pair<int, int>> expected = {{11, BN_CLICKED}, {11, BN_CLICKED}, {IDOK, BN_CLICKED}};
    EXPECT_EQ(log.commands, expected);
    // The value travels as unsigned; the TRUE in both calls makes it be written and read back as
    // signed.
    SetDlgItemInt(dialog, 10, static_cast<UINT>(-42), TRUE);
    BOOL ok = FALSE;
    EXPECT_EQ(static_cast<int>(GetDlgItemInt(dialog, 10, &ok, TRUE)), -42);
    EXPECT_TRUE(ok);
    SetDlgItemTextW(dialog, 10, L"12x");
    // Trailing text makes the whole conversion fail. Only ok tells this apart from a real number,
    // so the returned value is not looked at.
    GetDlgItemInt(dialog, 10, &ok, TRUE);
    EXPECT_FALSE(ok);
    DestroyWindow(dialog);
}

}  // namespace

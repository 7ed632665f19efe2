/*
 * Tests window classes, message delivery, window state and focus. The fixture registers a class
 * whose procedure logs every message into a shared vector, so a test can compare the exact
 * sequence its calls caused. That log is emptied before each test, and again inside a test where
 * the messages of creation would get in the way.
 */
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
};
// A window procedure is a plain function pointer and cannot capture a fixture, so the log is
// global.
std::vector<Seen> seen;

LRESULT RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    seen.push_back(Seen{window, message, wParam});
    // Doubling wParam gives an answer that can only come from here, which proves that SendMessageW
    // returns the procedure's result.
    if (message == WM_USER)
        return static_cast<LRESULT>(wParam) * 2;
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT RefusingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Answering -1 to WM_CREATE makes the creation fail.
    return message == WM_CREATE ? -1 : DefWindowProcW(window, message, wParam, lParam);
}

class Windows : public testing::Test {
protected:
    void SetUp() override
    {
        seen.clear();
        WNDCLASSW windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = RecordingProcedure;
        windowClass.lpszClassName = L"KvRecordingWindow";
        RegisterClassW(&windowClass);
    }
    // A name can be registered only once, so without this the next SetUp would be refused.
    void TearDown() override { UnregisterClassW(L"KvRecordingWindow", nullptr); }
};

TEST_F(Windows, ClassesRegisterOnceByNameWithoutCase)
{
    WNDCLASSW again;
    again.lpfnWndProc = RecordingProcedure;
    again.lpszClassName = L"kvrecordingWINDOW";
    EXPECT_EQ(RegisterClassW(&again), 0);
    WNDCLASSW info;
    ASSERT_TRUE(GetClassInfoW(nullptr, L"KVRECORDINGWINDOW", &info));
    // CS_VREDRAW is 1 and CS_HREDRAW is 2. The style is still that of the first registration, so
    // the refused one changed nothing.
    EXPECT_EQ(info.style, 3u);
    WNDCLASSW unnamed;
    unnamed.lpfnWndProc = RecordingProcedure;
    EXPECT_EQ(RegisterClassW(&unnamed), 0);
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Windows, MessagesReachTheProcedureInOrder)
{
    const int before = Win32::GetWindowCount();
    HWND parent = CreateWindowExW(0, L"KvRecordingWindow", L"Main", WS_POPUP, 10, 20, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // For a WS_CHILD window the menu argument carries the control id, here 77, which GetDlgItem
    // looks up.
    HWND child = CreateWindowExW(0, L"KvRecordingWindow", L"child", WS_CHILD, 0, 0, 30, 20, parent,
                                 reinterpret_cast<HMENU>(uintptr_t{77}), nullptr, nullptr);
    EXPECT_EQ(GetDlgItem(parent, 77), child);
    EXPECT_EQ(GetDlgCtrlID(child), 77);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(SendMessageW(child, WM_USER, 21, 0), 42);
    ASSERT_TRUE(DestroyWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    // Counting against the earlier number keeps the check independent of windows that existed
    // before.
    EXPECT_EQ(Win32::GetWindowCount(), before);

    std::vector<std::pair<HWND, UINT>> order;
    for (const Seen& s : seen)
        order.emplace_back(s.window, s.message);
    // The parent hears WM_DESTROY while its child still exists, then the child goes completely,
    // and the parent's WM_NCDESTROY comes last. The whole log is compared, so an extra message
    // during creation would fail too.
    const std::vector<std::pair<HWND, UINT>> expected = {
        {parent, WM_CREATE}, {child, WM_CREATE},     {child, WM_USER},       {parent, WM_DESTROY},
        {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(SendMessageW(child, WM_USER, 1, 0), 0);  // a destroyed window answers nothing
}

TEST_F(Windows, CreationRefusedByTheProcedureLeavesNoWindow)
{
    WNDCLASSW refusing;
    refusing.lpfnWndProc = RefusingProcedure;
    refusing.lpszClassName = L"KvRefusing";
    RegisterClassW(&refusing);
    const int before = Win32::GetWindowCount();
    EXPECT_EQ(CreateWindowExW(0, L"KvRefusing", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(Win32::GetWindowCount(), before);
    // The fixture's teardown removes only its own class.
    UnregisterClassW(L"KvRefusing", nullptr);
}

TEST_F(Windows, StateSlotsTextAndGeometry)
{
    HWND window = CreateWindowExW(0, L"KvRecordingWindow", L"Title", WS_POPUP, 10, 20, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    // The setter answers the previous value, and a new window's user data is 0.
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 1234);
    // This is WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN. The top bit is clear, so the value
    // stays positive as a LONG.
    SetWindowLongW(window, GWL_STYLE, 0x46000000);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE), 0x46000000);

    wchar_t buffer[4];
    EXPECT_EQ(GetWindowTextW(window, buffer, 4), 3);  // cut to the buffer, zero-terminated
    EXPECT_EQ(std::wstring(buffer), L"Tit");
    SetWindowTextW(window, L"New");
    EXPECT_EQ(Win32::GetWindowText(window), L"New");
    EXPECT_EQ(GetWindowTextLengthW(window), 3);

    // SWP_NOSIZE makes the two zero sizes ignored: the window keeps 300 by 200, so its right edge
    // is 50 + 300 = 350 and its bottom 60 + 200 = 260.
    SetWindowPos(window, nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<LONG>{50, 60, 350, 260}));
    GetClientRect(window, &rect);
    // Client coordinates start at 0, 0, and the size equals the window's because no frame is
    // subtracted.
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<LONG>{0, 0, 300, 200}));

    // The answer tells whether the window was disabled before the call: false the first time, true
    // when it is enabled again.
    EXPECT_FALSE(EnableWindow(window, FALSE));
    EXPECT_FALSE(IsWindowEnabled(window));
    EXPECT_TRUE(EnableWindow(window, TRUE));
    InvalidateRect(window, nullptr, TRUE);
    EXPECT_EQ(Win32::GetInvalidationCount(window), 1);
    DestroyWindow(window);
}

TEST_F(Windows, FocusMovesWithItsMessages)
{
    HWND a = CreateWindowExW(0, L"KvRecordingWindow", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND b = CreateWindowExW(0, L"KvRecordingWindow", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    SetFocus(a);
    // Drops the messages of creation and of the first focus change, so only the move from a to b
    // is counted.
    seen.clear();
    EXPECT_EQ(SetFocus(b), a);
    ASSERT_EQ(seen.size(), 2u);
    // The window losing the focus is told before the one gaining it.
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_KILLFOCUS));
    EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_SETFOCUS));
    EXPECT_EQ(GetFocus(), b);
    DestroyWindow(b);
    // Destroying the focused window leaves no focus; it does not go back to a.
    EXPECT_EQ(GetFocus(), nullptr);
    DestroyWindow(a);
}

TEST(MouseCoordinates, AreSigned16BitValues)
{
    // As a WORD, -5 is 0xFFFB; read back without the sign it would be 65531.
    const LPARAM lParam = MAKELPARAM(static_cast<WORD>(-5), 300);
    EXPECT_EQ(GET_X_LPARAM(lParam), -5);
    EXPECT_EQ(GET_Y_LPARAM(lParam), 300);
}

}  // namespace

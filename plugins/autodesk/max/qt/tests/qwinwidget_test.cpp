/*
 * Checks how QWinWidget ties Qt dialogs and keyboard focus to a Win32 host window, reading the
 * host's enabled state and focus back through Win32 calls. Events and messages go straight to
 * their receiver, so a result can be checked at once without an event loop. Each HostWindow is
 * made before the widget put in it, so the widget is destroyed while its host still exists. The
 * last test covers the widget kept over the main window.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/max/core/interface.h"
#include "platform/win32/keyboard.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/qt/qthostui.h"
#include "plugins/autodesk/max/qwinwidget/qwinwidget.h"

namespace {

// A host window with one control, which has the keyboard focus.
class HostWindow {
public:
    HostWindow()
    {
        // A static local, so the class is registered once however many hosts are made; a second
        // registration under the same name would fail.
        static const bool registered = [] {
            WNDCLASSW windowClass;
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.lpszClassName = L"KvQtTestHost";
            return RegisterClassW(&windowClass) != 0;
        }();
        (void)registered;
        window = CreateWindowExW(0, L"KvQtTestHost", L"host", 0, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
        control = CreateWindowExW(0, L"KvQtTestHost", L"control", WS_CHILD, 0, 0, 50, 20, window,
                                  reinterpret_cast<HMENU>(100), nullptr, nullptr);
        // Gives rememberFocus a known window to store, distinct from the host it falls back on.
        SetFocus(control);
    }
    ~HostWindow() { DestroyWindow(window); }

    HWND window;
    HWND control;
};

TEST(QWinWidget, SitsInTheHostWindowAsAChild)
{
    HostWindow host;
    QWinWidget widget(host.window);
    EXPECT_EQ(widget.hostWindow(), host.window);
    ASSERT_NE(widget.nativeWindow(), nullptr);
    // WS_CHILD 0x40000000, WS_CLIPSIBLINGS 0x04000000 and WS_CLIPCHILDREN 0x02000000 add up to
    // 0x46000000.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(widget.nativeWindow(), GWL_STYLE)), 0x46000000u);
    EXPECT_EQ(GetParent(widget.nativeWindow()), host.window);

    QWinWidget plain(nullptr);
    EXPECT_EQ(plain.nativeWindow(), nullptr);
}

TEST(QWinWidget, AModalChildDisablesTheHostUntilItGoes)
{
    enum class End { Hide, Close, Delete };
    // Each end has to pass through the filter's Hide case, where restoreFocus is called; the
    // Delete run thus relies on the dialog being hidden while it is destroyed.
    for (End end : {End::Hide, End::Close, End::Delete}) {
        HostWindow host;
        QWinWidget widget(host.window);
        auto* dialog = new QDialog(&widget);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
        EXPECT_FALSE(IsWindowEnabled(host.window));
        SetFocus(host.window);  // the user clicks about while it is open
        switch (end) {
        case End::Hide:
            dialog->hide();
            break;
        case End::Close:
            // Makes another window active first, so the check after close() shows that the Close
            // event activated the host.
            SetActiveWindow(host.control);
            dialog->close();
            EXPECT_EQ(GetActiveWindow(), host.window);
            break;
        case End::Delete:
            delete dialog;
            dialog = nullptr;
            break;
        }
        EXPECT_TRUE(IsWindowEnabled(host.window)) << static_cast<int>(end);
        EXPECT_EQ(GetFocus(), host.control) << "the control that had the focus has it again";
        // After Hide and Close the dialog still exists; losing it as a child must leave the host
        // enabled.
        delete dialog;
        EXPECT_TRUE(IsWindowEnabled(host.window));
    }
}

TEST(QWinWidget, ModelessChildrenLeaveTheHostEnabledAndModalsInARowEachDisableIt)
{
    HostWindow host;
    QWinWidget widget(host.window);
    QDialog modeless(&widget);
    modeless.show();
    EXPECT_TRUE(IsWindowEnabled(host.window));
    modeless.hide();

    // The second round disables the host again only if the first Hide cleared reenableParent; the
    // rounds also cover both kinds of modality.
    for (int i = 0; i < 2; ++i) {
        QDialog modal(&widget);
        modal.setWindowModality(i == 0 ? Qt::ApplicationModal : Qt::WindowModal);
        modal.show();
        EXPECT_FALSE(IsWindowEnabled(host.window)) << i;
        modal.hide();
        EXPECT_TRUE(IsWindowEnabled(host.window)) << i;
    }
    // The widget itself steps aside while a dialog of its shows.
    EXPECT_TRUE(widget.isHidden());
}

TEST(QWinWidget, AHiddenModalChildLosingActivationBringsTheHostToTheFront)
{
    HostWindow host;
    QWinWidget widget(host.window);
    QDialog modal(&widget);
    modal.setWindowModality(Qt::ApplicationModal);
    // The dialog is never shown, so isHidden() holds, and sending the event by hand reaches that
    // branch of the filter.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&modal, &deactivate);
    EXPECT_EQ(Win32::GetWindowBroughtToTop(), host.window);
}

// The tab chain runs widget, first, second and back to widget. The widget keeps Qt's default of no
// focus policy, so the two edits are the tab stops.
class QWinWidgetFocus : public ::testing::Test {
protected:
    QWinWidgetFocus()
    {
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(first);
        layout->addWidget(second);
    }
    ~QWinWidgetFocus() override { Win32::ReleaseAllKeys(); }

    void SendKey(QWidget* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(to, &press);
    }

    HostWindow host;
    QWinWidget widget{host.window};
    QLineEdit* first = new QLineEdit(&widget);
    QLineEdit* second = new QLineEdit(&widget);
};

TEST_F(QWinWidgetFocus, FocusFromTheHostLandsOnTheFirstOrLastTabStop)
{
    struct Case {
        int key;  // held down while the host gives the focus
        QWidget* expected;
    };
    // No key gives a Tab reason and the first edit; Shift gives Backtab, which steps back from the
    // first to the last; a mouse button gives a mouse reason, which moves no focus.
    const Case cases[] = {{0, first}, {VK_SHIFT, second}, {VK_LBUTTON, nullptr}};
    for (const Case& c : cases) {
        first->clearFocus();
        second->clearFocus();
        if (c.key)
            Win32::SetKeyDown(c.key, true);
        // The key must be down during this call, since nativeEvent reads the key state while
        // handling the message.
        SendMessageW(widget.nativeWindow(), WM_SETFOCUS, 0, 0);
        Win32::ReleaseAllKeys();
        EXPECT_EQ(widget.focusWidget(), c.expected) << c.key;
    }
}

TEST_F(QWinWidgetFocus, TabAndShiftTabLeaveToTheHostAtTheEndsOfTheChain)
{
    widget.show();
    struct Case {
        QLineEdit* from;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool leaves;
    };
    const Case cases[] = {
        {second, Qt::Key_Tab, Qt::NoModifier, true},
        {first, Qt::Key_Backtab, Qt::ShiftModifier, true},
        {first, Qt::Key_Tab, Qt::NoModifier, false},
        {second, Qt::Key_Backtab, Qt::ShiftModifier, false},
    };
    for (const Case& c : cases) {
        // Keeps the focus off the host itself, so finding it there afterwards means the key press
        // sent it.
        SetFocus(host.control);
        c.from->setFocus(Qt::OtherFocusReason);
        SendKey(c.from, c.key, c.modifiers);
        EXPECT_EQ(GetFocus() == host.window, c.leaves) << c.key << (c.from == first ? " from the first" : " from the last");
    }
}

TEST(MainWindowWidget, IsMadeOnceOverTheMainWindow)
{
    using namespace Tavrin::Plugins;
    ReleaseMainWindowWidget();
    const auto countHosted = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<QWinWidget*>(widget) != nullptr;
        return count;
    };
    const int before = countHosted();
    QWidget* first = GetMaxMainWindowWidget();
    QWidget* again = GetMaxMainWindowWidget();
    EXPECT_EQ(first, again);
    EXPECT_EQ(countHosted(), before + 1);
    auto* hosted = qobject_cast<QWinWidget*>(first);
    ASSERT_NE(hosted, nullptr);
    EXPECT_EQ(hosted->hostWindow(), GetCOREInterface()->GetMAXHWnd());

    // Another widget is only borrowed: releasing it leaves it alive.
    auto other = std::make_unique<QWidget>();
    SetMainWindowWidget(other.get());
    EXPECT_EQ(countHosted(), before) << "the owned widget went with its replacement";
    EXPECT_EQ(GetMaxMainWindowWidget(), other.get());
    ReleaseMainWindowWidget();
    // Had the release deleted the widget, this would touch freed memory.
    other->setObjectName("still alive");
    // The borrowed widget is still alive, so a newly made one cannot share its address.
    EXPECT_NE(GetMaxMainWindowWidget(), other.get());
    ReleaseMainWindowWidget();
}

}  // namespace

/*
 * Joins a Qt widget to a Win32 host through a small native child window that stands for the widget
 * there. Focus given to that window runs through NativeProc and nativeEvent to focusInEvent, and
 * focusNextPrevChild hands it back at the ends of the tab chain. An event filter on the child
 * widgets follows dialogs as they show, hide and close; prevFocus and reenableParent carry what
 * must be undone from one event to the next.
 */
#include "plugins/autodesk/max/qwinwidget/qwinwidget.h"

#include <QApplication>
#include <QChildEvent>
#include <QFocusEvent>

#include "platform/win32/keyboard.h"
#include "platform/win32/windows.h"

namespace qwinwidget_detail {

constexpr const wchar_t* kNativeClassName = L"QWinWidget";

// A second copy of this code in the process finds the class registered already; its procedure
// serves both, since it only forwards to the widget's own virtual handler.
void RegisterNativeClass(WNDPROC procedure)
{
    WNDCLASSW existing;
    if (GetClassInfoW(nullptr, kNativeClassName, &existing))
        return;
    WNDCLASSW windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.lpszClassName = kNativeClassName;
    RegisterClassW(&windowClass);
}

bool IsModalWindow(const QWidget* widget) { return widget->windowModality() != Qt::NonModal; }

}  // namespace qwinwidget_detail

QWinWidget::QWinWidget(HWND hParentWnd, QObject*, Qt::WindowFlags flags) : QWidget(nullptr, flags), hParent(hParentWnd)
{
    if (!hParent)
        return;
    qwinwidget_detail::RegisterNativeClass(&QWinWidget::NativeProc);
    native = CreateWindowExW(0, qwinwidget_detail::kNativeClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
    // Lets NativeProc find the widget. Messages sent during CreateWindowExW come before this, find
    // zero and get the default handling.
    SetWindowLongPtrW(native, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // WS_CHILD has to be set before SetParent, which does not change the style itself.
    SetWindowLongW(native, GWL_STYLE, static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    SetParent(native, hParent);
    QEvent embedding(QEvent::EmbeddingControl);
    QApplication::sendEvent(this, &embedding);
}

QWinWidget::~QWinWidget()
{
    // Children destroyed after this point no longer reach the filter.
    for (QObject* child : children())
        child->removeEventFilter(this);
    // The filters are gone, so a modal dialog still open can no longer enable the host through its
    // Hide event.
    if (reenableParent)
        EnableWindow(hParent, TRUE);
    if (native) {
        // DestroyWindow sends messages to NativeProc; with the pointer cleared they no longer
        // reach a half-destroyed widget.
        SetWindowLongPtrW(native, GWLP_USERDATA, 0);
        DestroyWindow(native);
    }
}

// The first window stored stays until restoreFocus clears it, so a second dialog shown meanwhile
// does not overwrite it.
void QWinWidget::rememberFocus()
{
    if (prevFocus)
        return;
    prevFocus = GetFocus();
    if (!prevFocus)
        prevFocus = hParent;
}

void QWinWidget::restoreFocus()
{
    SetFocus(prevFocus ? prevFocus : hParent);
    // The next dialog remembers the focus of its own moment.
    prevFocus = nullptr;
}

void QWinWidget::childEvent(QChildEvent* event)
{
    QObject* child = event->child();
    if (child->isWidgetType()) {
        // The child may still be inside its constructor here, so nothing but the filter is set up.
        if (event->added()) {
            child->installEventFilter(this);
        } else if (event->removed() && reenableParent) {
            // Without the filter no later Hide from this child would enable the host, so it is
            // done now.
            reenableParent = false;
            EnableWindow(hParent, TRUE);
            child->removeEventFilter(this);
        }
    }
    QWidget::childEvent(event);
}

bool QWinWidget::eventFilter(QObject* object, QEvent* event)
{
    auto* widget = static_cast<QWidget*>(object);
    switch (event->type()) {
    case QEvent::Show:
        if (widget->isWindow()) {
            rememberFocus();
            hide();
            if (qwinwidget_detail::IsModalWindow(widget) && !reenableParent) {
                EnableWindow(hParent, FALSE);
                reenableParent = true;
            }
        }
        break;
    case QEvent::Hide:
        // The host is enabled before restoreFocus because a disabled window cannot take the focus.
        if (reenableParent) {
            EnableWindow(hParent, TRUE);
            reenableParent = false;
        }
        restoreFocus();
        // This deletes the QWinWidget, not just the dialog, so with WA_DeleteOnClose it must have
        // been made with new. A closing dialog may ask twice, but deletion happens once.
        if (widget->testAttribute(Qt::WA_DeleteOnClose) && widget->isWindow())
            deleteLater();
        break;
    case QEvent::Close:
        SetActiveWindow(hParent);
        if (widget->testAttribute(Qt::WA_DeleteOnClose))
            deleteLater();
        break;
    case QEvent::WindowDeactivate:
        if (qwinwidget_detail::IsModalWindow(widget) && widget->isHidden())
            BringWindowToTop(hParent);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(object, event);
}

bool QWinWidget::nativeEvent(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "windows_generic_MSG" || !message)
        return false;
    const auto* msg = static_cast<const QWinWidgetMessage*>(message);
    if (msg->message == WM_SETFOCUS) {
        Qt::FocusReason reason = Qt::TabFocusReason;
        // A negative state means the key is down. Buttons are tested before Shift, so a
        // Shift+click counts as a mouse focus.
        if (GetKeyState(VK_LBUTTON) < 0 || GetKeyState(VK_RBUTTON) < 0)
            reason = Qt::MouseFocusReason;
        else if (GetKeyState(VK_SHIFT) < 0)
            reason = Qt::BacktabFocusReason;
        QFocusEvent focus(QEvent::FocusIn, reason);
        QApplication::sendEvent(this, &focus);
    }
    return false;
}

void QWinWidget::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
        return;
    QWidget* candidate = this;
    // The chain is a ring, so coming back to this widget means there is no tab stop.
    while (!(candidate->focusPolicy() & Qt::TabFocus)) {
        candidate = candidate->nextInFocusChain();
        if (candidate == this)
            return;
    }
    // For Backtab the first stop gets the focus, then one step back wraps to the last. That step
    // calls the base version, since the override would see the first stop and return the focus to
    // the host.
    candidate->setFocus(reason);
    candidate->setAttribute(Qt::WA_KeyboardFocusChange);
    candidate->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    // Shift+Tab from the host lands on the last tab stop.
    if (reason == Qt::BacktabFocusReason)
        QWidget::focusNextPrevChild(false);
}

bool QWinWidget::focusNextPrevChild(bool next)
{
    QWidget* current = focusWidget();
    if (!current)
        return QWidget::focusNextPrevChild(next);
    if (next) {
        for (QWidget* widget = current->nextInFocusChain(); !widget->isWindow(); widget = widget->nextInFocusChain())
            if (widget->focusPolicy() & Qt::TabFocus)
                return QWidget::focusNextPrevChild(true);
    } else if (!current->isWindow()) {
        // Once round the chain: the mark tells whether the stop before the focus is the window itself.
        QWidget* widget = current->nextInFocusChain();
        const bool alone = widget == current;
        bool atFirstStop = false;
        // With the chain window, first, second: from first, second clears the mark and the window
        // sets it, so the focus leaves; from second, the window sets it and first clears it, so Qt
        // moves the focus.
        for (; widget != current; widget = widget->nextInFocusChain()) {
            if (widget->focusPolicy() & Qt::TabFocus)
                atFirstStop = false;
            if (widget->isWindow())
                atFirstStop = true;
        }
        if (alone || !atFirstStop)
            return QWidget::focusNextPrevChild(false);
    }
    SetFocus(hParent);
    return true;
}

LRESULT CALLBACK QWinWidget::NativeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null before the constructor stores the pointer and after the destructor clears it.
    auto* widget = reinterpret_cast<QWinWidget*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (widget) {
        QWinWidgetMessage msg{window, message, wParam, lParam};
        qintptr result = 0;
        if (widget->nativeEvent("windows_generic_MSG", &msg, &result))
            return static_cast<LRESULT>(result);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

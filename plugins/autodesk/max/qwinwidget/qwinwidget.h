#pragma once
// A Qt widget living inside a Win32 window: re-parented into it at the Win32 level, it parents
// top-level Qt dialogs so that they are modal to the Win32 window, hand the keyboard focus back to
// it when they close and keep it in front.

#include <QWidget>

#include "platform/win32/windef.h"

class QWinWidget : public QWidget {
    Q_OBJECT

public:
    // A null host window leaves an ordinary top-level widget.
    explicit QWinWidget(HWND hParentWnd, QObject* parent = nullptr, Qt::WindowFlags flags = {});
    ~QWinWidget() override;

    HWND hostWindow() const { return hParent; }
    // The Win32 window standing for this widget's native window.
    HWND nativeWindow() const { return native; }

    void rememberFocus();
    void restoreFocus();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    bool focusNextPrevChild(bool next) override;

private:
    static LRESULT CALLBACK NativeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hParent;
    HWND prevFocus = nullptr;
    bool reenableParent = false;
    HWND native = nullptr;
};

// What the native window hands nativeEvent, in the "windows_generic_MSG" form.
struct QWinWidgetMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

/*
 * Keeps two process-wide slots, one for the widget over the host's main window and one for the
 * modal dialog driver, and answers the Qt side's needs from them. The first lookup fills the
 * widget slot, and later ones reuse it until it is replaced or released. File and folder questions
 * go to the Win32 user and dialogs to the driver, each after a check for quiet mode. Text crosses
 * between Qt and wide strings by way of UTF-8.
 */
#include "plugins/autodesk/max/qt/qthostui.h"

#include <memory>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "core/templates/template.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/interface.h"
#include "platform/win32/user.h"
#include "plugins/autodesk/max/qwinwidget/qwinwidget.h"

// The resource macros declare their functions where they stand, so they stay outside namespaces.
static void qthostuiRegisterResources() { Q_INIT_RESOURCE(kavrilon); }
static void qthostuiUnregisterResources() { Q_CLEANUP_RESOURCE(kavrilon); }

namespace qthostui_detail {

// The compiled-in icons of the groom dialogs, registered while this code is loaded.
struct QtResourceRegistration {
    QtResourceRegistration() { qthostuiRegisterResources(); }
    ~QtResourceRegistration() { qthostuiUnregisterResources(); }
};
const QtResourceRegistration qtResources;

std::shared_ptr<QWidget>& MainWindowSlot()
{
    static std::shared_ptr<QWidget> slot;
    return slot;
}

// A Win32-hosted widget gets the default deleter, so the next reset deletes it; any other belongs
// to its application and gets a deleter that does nothing. A null widget leaves the slot testing
// false, so the next lookup searches again.
void StoreMainWindowWidget(QWidget* widget)
{
    if (qobject_cast<QWinWidget*>(widget))
        MainWindowSlot().reset(widget);
    else
        MainWindowSlot().reset(widget, [](QWidget*) {});
}

Tavrin::Plugins::ModalDialogDriver& TheModalDriver()
{
    static Tavrin::Plugins::ModalDialogDriver driver;
    return driver;
}

bool Quiet() { return Win32::GetQuietMode() || GetCOREInterface()->GetQuietMode(); }

// path goes in as the starting place and comes back as the answer. Cancel, quiet mode and a
// missing user give the same empty string, so callers cannot tell them apart.
QString AskTheUser(const QString& caption, const QString& start, const QString& filter)
{
    Win32::IUser* user = Win32::GetUser();
    if (!user || Quiet())
        return {};
    std::wstring path = Tavrin::Plugins::ToWideString(start);
    if (!user->AnswerFileDialog(false, Tavrin::Plugins::ToWideString(caption), Tavrin::Plugins::ToWideString(filter),
                                path))
        return {};
    return Tavrin::Plugins::ToQString(path);
}

}  // namespace qthostui_detail

namespace Tavrin::Plugins {

QApplication* GetQApplication()
{
    static QApplication* application = [] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
            return existing;
        // QApplication keeps a reference to argc and needs argv for its whole life, so both are
        // static.
        static int argc = 1;
        static char empty[] = "";
        static char* argv[] = {empty, nullptr};
        return new QApplication(argc, argv);
    }();
    return application;
}

QWidget* GetMaxMainWindowWidget()
{
    auto& slot = qthostui_detail::MainWindowSlot();
    if (slot)
        return slot.get();
    HWND mainWindow = GetCOREInterface()->GetMAXHWnd();
    // Fetched before the search because a QWidget cannot be built without an application.
    QApplication* application = GetQApplication();
    QWidget* found = nullptr;
    for (QWidget* widget : application->topLevelWidgets()) {
        // effectiveWinId does not create a native window for a widget that has none, as winId
        // would.
        if (widget->effectiveWinId() == reinterpret_cast<WId>(mainWindow)) {
            found = widget;
            break;
        }
    }
    qthostui_detail::StoreMainWindowWidget(found ? found : new QWinWidget(mainWindow));
    return slot.get();
}

void SetMainWindowWidget(QWidget* widget) { qthostui_detail::StoreMainWindowWidget(widget); }

void ReleaseMainWindowWidget() { qthostui_detail::MainWindowSlot().reset(); }

std::wstring ToWideString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return Utf8ToUtf16(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QString ToQString(const std::wstring& text)
{
    const std::string utf8 = Utf16ToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

void SaveThumbnail(Core::Template& groom, const QPixmap& pixmap)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    groom.SetThumbnailPngBase64(bytes.toBase64().constData());
}

QPixmap LoadThumbnail(const std::wstring& filePath, const char* rootElementName)
{
    const std::string text = Core::Template::LoadThumbnailPngBase64(filePath, rootElementName);
    QPixmap pixmap;
    if (text.empty())
        return pixmap;
    // Text that does not decode to a picture leaves the pixmap null, the same result as no
    // thumbnail.
    pixmap.loadFromData(QByteArray::fromBase64(QByteArray(text.data(), static_cast<qsizetype>(text.size()))));
    return pixmap;
}

ModalDialogDriver SetModalDialogDriver(ModalDialogDriver driver)
{
    // After the swap the parameter holds the old driver, which a caller can install again later.
    std::swap(qthostui_detail::TheModalDriver(), driver);
    return driver;
}

bool CanRunModalDialogs() { return qthostui_detail::TheModalDriver() && !qthostui_detail::Quiet(); }

int RunModal(QDialog& dialog)
{
    if (!CanRunModalDialogs())
        return QDialog::Rejected;
    // Reset first, so a dialog used before, or one merely hidden by the driver, does not report an
    // old Accepted.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    // A copy: the driver may open further dialogs.
    const ModalDialogDriver driver = qthostui_detail::TheModalDriver();
    driver(dialog);
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

QString AskForExistingDirectory(QWidget*, const QString& caption, const QString& start)
{
    return qthostui_detail::AskTheUser(caption, start, QString());
}

QString AskForOpenFileName(QWidget*, const QString& caption, const QString& start, const QString& filter)
{
    return qthostui_detail::AskTheUser(caption, start, filter);
}

}  // namespace Tavrin::Plugins

#pragma once
// The Qt side of talking to the user inside the host: the one Qt application, the widget that
// stands for the host's main window (the parent of every Qt dialog), Qt text, groom thumbnails as
// Base64 PNG text, and the file and folder questions every Qt dialog asks through.

#include <functional>
#include <string>

#include "plugins/autodesk/max/qt/mainwindowslot.h"

class QApplication;
class QDialog;
class QPixmap;
class QString;
class QWidget;

namespace Tavrin::Core {
class Template;
}

namespace Tavrin::Plugins {

// The existing application, else a new one (one empty argument) kept for the life of the process.
QApplication* GetQApplication();

// Made on first use: an application's top-level widget over the main window, else an owned
// Win32-hosted widget over it.
QWidget* GetMaxMainWindowWidget();
// Owning for a Win32-hosted widget, non-owning for any other; the previous one is released.
void SetMainWindowWidget(QWidget* widget);

std::wstring ToWideString(const QString& text);
QString ToQString(const std::wstring& text);

// The pixmap as PNG, Base64 encoded, becomes the template's thumbnail text.
void SaveThumbnail(Core::Template& groom, const QPixmap& pixmap);
// The thumbnail of a groom file; null when it has none or it does not decode.
QPixmap LoadThumbnail(const std::wstring& filePath, const char* rootElementName);

// Modal Qt dialogs are answered by the installed driver, which works the shown dialog and may end
// it; one it leaves open is cancelled. Without a driver, or in quiet mode, nothing is shown and
// the answer is Cancel, as for the host's own modal dialogs without a user.
using ModalDialogDriver = std::function<void(QDialog& dialog)>;
// The previous driver is returned; an empty one uninstalls.
ModalDialogDriver SetModalDialogDriver(ModalDialogDriver driver);
bool CanRunModalDialogs();
// QDialog::Accepted or QDialog::Rejected.
int RunModal(QDialog& dialog);

// The folder and file questions of the Qt dialogs, answered by the host's user; empty for Cancel,
// in quiet mode and without a user.
QString AskForExistingDirectory(QWidget* parent, const QString& caption, const QString& start);
QString AskForOpenFileName(QWidget* parent, const QString& caption, const QString& start, const QString& filter);

}  // namespace Tavrin::Plugins

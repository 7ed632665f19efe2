#pragma once
// Asks for the name, directory and optional thumbnail of a groom file about to be generated, and
// whether its base object is optional. The caller reads the values after acceptance.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace Tavrin::Plugins::Kavrilon {

class GenerateGroomDialog : public QDialog {
    Q_OBJECT

public:
    GenerateGroomDialog(const QString& name, const QString& directory, QWidget* parent = nullptr);

    QString GetName() const;
    QString GetDirectory() const;
    QString GetThumbnail() const;
    bool IsBaseObjectOptional() const;

public slots:
    void OnButtonDirectoryClicked();
    void OnButtonThumbnailClicked();

private:
    QLineEdit* lineEditName;
    QLineEdit* lineEditDirectory;
    QPushButton* buttonDirectory;
    QLineEdit* lineEditThumbnail;
    QPushButton* buttonThumbnail;
    QCheckBox* checkBoxIsBaseObjectOptional;
    QPushButton* buttonCancel;
    QPushButton* buttonGenerate;
};

}  // namespace Tavrin::Plugins::Kavrilon

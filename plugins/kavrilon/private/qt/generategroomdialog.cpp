/*
 * Builds the groom generation dialog in code and hands the entered values back through plain
 * getters. The constructor creates the widgets, lays them out, wires the signals and last fills in
 * the caller's name and directory. The two "..." buttons open file questions whose answers are
 * written into the line edits, so those fields are the only place where the values are kept.
 * Generate and Cancel close the dialog through the standard accept and reject, and the caller
 * reads the fields while the dialog object still exists.
 */
#include "plugins/kavrilon/private/qt/generategroomdialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "plugins/autodesk/max/qt/qthostui.h"

namespace Tavrin::Plugins::Kavrilon {
namespace generategroomdialog_detail {

// The context string must stay equal to the one in the translation files, or lookups fall back to
// the source text.
QString Text(const char* source) { return QCoreApplication::translate("GenerateGroomDialog", source); }

}  // namespace generategroomdialog_detail

GenerateGroomDialog::GenerateGroomDialog(const QString& name, const QString& directory, QWidget* parent)
    : QDialog(parent)
{
    using generategroomdialog_detail::Text;
    // Object names let style sheets and findChild reach the widgets, so renaming one can break
    // such lookups without a compile error.
    setObjectName("GenerateGroomDialog");
    setWindowTitle(Text("Generate Groom"));
    setWindowModality(Qt::ApplicationModal);
    resize(567, 175);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    // Created without a parent because addLayout hands it to verticalLayout further down; the
    // nested rows are adopted in the same way by addRow and addLayout.
    auto* formLayout = new QFormLayout();
    formLayout->setObjectName("formLayout");

    auto* label = new QLabel(Text("Name"), this);
    label->setObjectName("label");
    lineEditName = new QLineEdit(this);
    lineEditName->setObjectName("lineEditName");
    // The limit also applies to setText, so a longer name passed to the constructor is cut to 1024
    // characters. The directory field behaves alike, while the thumbnail field keeps Qt's default
    // limit.
    lineEditName->setMaxLength(1024);
    formLayout->addRow(label, lineEditName);

    auto* label2 = new QLabel(Text("Directory"), this);
    label2->setObjectName("label_2");
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    lineEditDirectory = new QLineEdit(this);
    lineEditDirectory->setObjectName("lineEditDirectory");
    lineEditDirectory->setMaxLength(1024);
    buttonDirectory = new QPushButton(Text("..."), this);
    buttonDirectory->setObjectName("buttonDirectory");
    buttonDirectory->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    buttonDirectory->setMaximumWidth(50);
    horizontalLayout->addWidget(lineEditDirectory);
    horizontalLayout->addWidget(buttonDirectory);
    formLayout->addRow(label2, horizontalLayout);

    auto* label3 = new QLabel(Text("Thumbnail"), this);
    label3->setObjectName("label_3");
    auto* horizontalLayout3 = new QHBoxLayout();
    horizontalLayout3->setObjectName("horizontalLayout_3");
    lineEditThumbnail = new QLineEdit(this);
    lineEditThumbnail->setObjectName("lineEditThumbnail");
    buttonThumbnail = new QPushButton(Text("..."), this);
    buttonThumbnail->setObjectName("buttonThumbnail");
    buttonThumbnail->setMaximumWidth(50);
    horizontalLayout3->addWidget(lineEditThumbnail);
    horizontalLayout3->addWidget(buttonThumbnail);
    formLayout->addRow(label3, horizontalLayout3);
    verticalLayout->addLayout(formLayout);

    checkBoxIsBaseObjectOptional = new QCheckBox(Text("Base Object Is Optional"), this);
    checkBoxIsBaseObjectOptional->setObjectName("checkBoxIsBaseObjectOptional");
    verticalLayout->addWidget(checkBoxIsBaseObjectOptional);
    // The expanding spacer takes up extra height, which keeps the fields together at the top and
    // the buttons at the bottom when the dialog grows.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* horizontalLayout2 = new QHBoxLayout();
    horizontalLayout2->setObjectName("horizontalLayout_2");
    // Takes the free width on the left, so both buttons sit at the right edge.
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonCancel = new QPushButton(Text("Cancel"), this);
    buttonCancel->setObjectName("buttonCancel");
    buttonGenerate = new QPushButton(Text("Generate"), this);
    buttonGenerate->setObjectName("buttonGenerate");
    // Pressing Enter in a line edit triggers the default button, and so accepts the dialog.
    buttonGenerate->setDefault(true);
    horizontalLayout2->addWidget(buttonCancel);
    horizontalLayout2->addWidget(buttonGenerate);
    verticalLayout->addLayout(horizontalLayout2);

    // The calls form a chain in which each pair starts with the widget that ended the one before.
    // A new field has to be inserted between two links, or focus will visit it out of order.
    setTabOrder(lineEditName, lineEditDirectory);
    setTabOrder(lineEditDirectory, buttonDirectory);
    setTabOrder(buttonDirectory, lineEditThumbnail);
    setTabOrder(lineEditThumbnail, buttonThumbnail);
    setTabOrder(buttonThumbnail, checkBoxIsBaseObjectOptional);
    setTabOrder(checkBoxIsBaseObjectOptional, buttonCancel);
    setTabOrder(buttonCancel, buttonGenerate);

    // Acceptance does not look at the fields, so an empty name or directory reaches the caller as
    // it is.
    connect(buttonGenerate, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(buttonDirectory, &QPushButton::clicked, this, &GenerateGroomDialog::OnButtonDirectoryClicked);
    connect(buttonThumbnail, &QPushButton::clicked, this, &GenerateGroomDialog::OnButtonThumbnailClicked);

    // The thumbnail gets no initial text and stays empty unless the user fills it in.
    lineEditName->setText(name);
    lineEditDirectory->setText(directory);
    checkBoxIsBaseObjectOptional->setChecked(true);
}

// The getters read the live widgets without trimming, so they also return values after a cancel;
// the caller has to test the dialog's result first.
QString GenerateGroomDialog::GetName() const { return lineEditName->text(); }
QString GenerateGroomDialog::GetDirectory() const { return lineEditDirectory->text(); }
QString GenerateGroomDialog::GetThumbnail() const { return lineEditThumbnail->text(); }
bool GenerateGroomDialog::IsBaseObjectOptional() const { return checkBoxIsBaseObjectOptional->isChecked(); }

void GenerateGroomDialog::OnButtonDirectoryClicked()
{
    // The question starts in the folder now in the field, including one typed by hand.
    const QString answer = AskForExistingDirectory(parentWidget(),
                                                   generategroomdialog_detail::Text("Select directory to generate groom into"),
                                                   lineEditDirectory->text());
    // An empty answer means the question was cancelled, and the earlier text stays.
    if (!answer.isEmpty())
        lineEditDirectory->setText(answer);
}

void GenerateGroomDialog::OnButtonThumbnailClicked()
{
    // Browsing starts in the groom's directory, not at the thumbnail chosen before.
    const QString answer = AskForOpenFileName(
        GetMaxMainWindowWidget(), generategroomdialog_detail::Text("Select optional thumbnail picture to embed into the groom file"),
        lineEditDirectory->text(), generategroomdialog_detail::Text("PNG Images (*.png)"));
    // Cancelling keeps the present picture; to go without one again, the user clears the field by
    // hand.
    if (!answer.isEmpty())
        lineEditThumbnail->setText(answer);
}

}  // namespace Tavrin::Plugins::Kavrilon

#include "plugins/kavrilon/private/qt/selectgroomdialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "core/operatordefinitionlibrary.h"
#include "nativetools/assert.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/qt/qthostui.h"

namespace Tavrin::Plugins::Kavrilon {
namespace selectgroomdialog_detail {

QString Text(const char* source) { return QCoreApplication::translate("SelectGroomDialog", source); }

SelectGroomDialog::ListViewEventFilter& DeleteKeyFilter()
{
    static SelectGroomDialog::ListViewEventFilter filter;
    return filter;
}

QString GroomExtension() { return ToQString(OperatorDefinitionLibraryInstance().GetFileExtension()); }

}  // namespace selectgroomdialog_detail

int GroomListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant GroomListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(items_.size()))
        return {};
    Item& item = *items_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: {
        const qsizetype dot = item.name.lastIndexOf('.');
        return dot < 0 ? item.name : item.name.left(dot);
    }
    case Qt::ToolTipRole:
        return item.name;
    case Qt::DecorationRole:
        if (!item.iconLoaded) {
            const QPixmap thumbnail = LoadThumbnail(ToWideString(item.path), "Groom");
            item.icon = thumbnail.isNull() ? QIcon(":icons/Groom.png") : QIcon(thumbnail);
            item.iconLoaded = true;
        }
        return item.icon;
    default:
        return {};
    }
}

void GroomListModel::Refresh(const QString& directory, const GroomFileFilter& filter)
{
    Clear();
    const QString extension = selectgroomdialog_detail::GroomExtension();
    const QString suffix = extension.mid(1);
    const QDir folder(directory);
    std::vector<std::unique_ptr<Item>> found;
    for (const QFileInfo& entry : folder.entryInfoList({"*" + extension}, QDir::Files, QDir::Name)) {
        // The name filter may match without regard to case; the suffix must not.
        if (entry.suffix() != suffix)
            continue;
        const QString path = folder.filePath(entry.fileName());
        if (filter && !filter(ToWideString(path)))
            continue;
        auto item = std::make_unique<Item>();
        item->path = path;
        item->name = entry.fileName();
        found.push_back(std::move(item));
    }
    if (found.empty())
        return;
    beginInsertRows(QModelIndex(), 0, static_cast<int>(found.size()) - 1);
    items_ = std::move(found);
    endInsertRows();
}

void GroomListModel::Clear()
{
    if (items_.empty())
        return;
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(items_.size()) - 1);
    items_.clear();
    endRemoveRows();
}

bool GroomListModel::DeleteItem(unsigned row)
{
    if (!TAVRIN_CHECK(row < items_.size()))
        return false;
    // A file that stays on disk keeps its row.
    if (!QFile::remove(items_[row]->path))
        return false;
    const int at = static_cast<int>(row);
    beginRemoveRows(QModelIndex(), at, at);
    items_.erase(items_.begin() + at);
    endRemoveRows();
    return true;
}

bool SelectGroomDialog::ListViewEventFilter::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (dialog)
            dialog->OnKeyDelete();
        return true;
    }
    return QObject::eventFilter(object, event);
}

SelectGroomDialog::SelectGroomDialog(const QString& directory, GroomFileFilter filterFunction, QWidget* parent)
    : QDialog(parent), model(std::make_unique<GroomListModel>()), filter(std::move(filterFunction))
{
    using selectgroomdialog_detail::Text;
    setObjectName("SelectGroomDialog");
    setWindowTitle(Text("Select Groom"));
    setWindowModality(Qt::ApplicationModal);
    resize(410, 300);

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(10);

    listView = new QListView(this);
    listView->setObjectName("listView");
    listView->setMovement(QListView::Static);
    listView->setResizeMode(QListView::Adjust);
    listView->setSpacing(5);
    listView->setViewMode(QListView::IconMode);
    verticalLayout->addWidget(listView);

    auto* horizontalLayout6 = new QHBoxLayout();
    horizontalLayout6->setObjectName("horizontalLayout_6");
    auto* scaleLabel = new QLabel(Text("Scale"), this);
    scaleLabel->setObjectName("scaleLabel");
    scaleDoubleSpinBox = new QDoubleSpinBox(this);
    scaleDoubleSpinBox->setObjectName("scaleDoubleSpinBox");
    auto* detailLabel = new QLabel(Text("Detail"), this);
    detailLabel->setObjectName("detailLabel");
    detailDoubleSpinBox = new QDoubleSpinBox(this);
    detailDoubleSpinBox->setObjectName("detailDoubleSpinBox");
    for (QDoubleSpinBox* box : {scaleDoubleSpinBox, detailDoubleSpinBox}) {
        box->setAccelerated(true);
        box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
        box->setMaximum(10.0);
        box->setSingleStep(0.1);
        box->setValue(1.0);
    }
    scaleDoubleSpinBox->setFrame(true);
    horizontalLayout6->addWidget(scaleLabel);
    horizontalLayout6->addWidget(scaleDoubleSpinBox);
    horizontalLayout6->addWidget(detailLabel);
    horizontalLayout6->addWidget(detailDoubleSpinBox);
    horizontalLayout6->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout6);

    auto* horizontalLayout2 = new QHBoxLayout();
    horizontalLayout2->setObjectName("horizontalLayout_2");
    lineEditDirectory = new QLineEdit(this);
    lineEditDirectory->setObjectName("lineEditDirectory");
    lineEditDirectory->setMaxLength(1024);
    buttonBrowse = new QPushButton(Text("..."), this);
    buttonBrowse->setObjectName("buttonBrowse");
    buttonBrowse->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttonBrowse->setMaximumWidth(50);
    horizontalLayout2->addWidget(lineEditDirectory);
    horizontalLayout2->addWidget(buttonBrowse);
    verticalLayout->addLayout(horizontalLayout2);

    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    buttonDefaultGrooms = new QPushButton(Text(" Default Location "), this);
    buttonDefaultGrooms->setObjectName("buttonDefaultGrooms");
    buttonCancel = new QPushButton(Text("Cancel"), this);
    buttonCancel->setObjectName("buttonCancel");
    buttonCreate = new QPushButton(Text("Create"), this);
    buttonCreate->setObjectName("buttonCreate");
    buttonCreate->setDefault(true);
    horizontalLayout->addWidget(buttonDefaultGrooms);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(buttonCancel);
    horizontalLayout->addWidget(buttonCreate);
    verticalLayout->addLayout(horizontalLayout);

    setTabOrder(listView, scaleDoubleSpinBox);
    setTabOrder(scaleDoubleSpinBox, detailDoubleSpinBox);
    setTabOrder(detailDoubleSpinBox, lineEditDirectory);
    setTabOrder(lineEditDirectory, buttonBrowse);
    setTabOrder(buttonBrowse, buttonDefaultGrooms);
    setTabOrder(buttonDefaultGrooms, buttonCancel);
    setTabOrder(buttonCancel, buttonCreate);

    connect(buttonCreate, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(buttonBrowse, &QPushButton::clicked, this, &SelectGroomDialog::OnButtonBrowseClicked);
    connect(listView, &QListView::doubleClicked, this, &SelectGroomDialog::OnItemDoubleClicked);
    connect(buttonDefaultGrooms, &QPushButton::clicked, this, &SelectGroomDialog::OnButtonDefaultGroomsClicked);

    listView->setModel(model.get());
    listView->setUniformItemSizes(true);
    auto& deleteKey = selectgroomdialog_detail::DeleteKeyFilter();
    deleteKey.dialog = this;
    listView->installEventFilter(&deleteKey);
    SetDirectory(directory);
}

SelectGroomDialog::~SelectGroomDialog()
{
    auto& deleteKey = selectgroomdialog_detail::DeleteKeyFilter();
    if (deleteKey.dialog == this)
        deleteKey.dialog = nullptr;
}

QString SelectGroomDialog::GetSelectedGroomPath() const
{
    const int row = SelectedRow();
    return row < 0 ? QString() : model->GetItem(row).path;
}

QString SelectGroomDialog::GetDirectory() const { return lineEditDirectory->text(); }
double SelectGroomDialog::GetScale() const { return scaleDoubleSpinBox->value(); }
double SelectGroomDialog::GetDetail() const { return detailDoubleSpinBox->value(); }

void SelectGroomDialog::SetDirectory(const QString& directory)
{
    lineEditDirectory->setText(directory);
    model->Refresh(directory, filter);
}

int SelectGroomDialog::SelectedRow() const
{
    const QItemSelectionModel* selection = listView->selectionModel();
    for (int row = 0; row < model->rowCount(); ++row)
        if (selection->isSelected(model->index(row)))
            return row;
    return -1;
}

void SelectGroomDialog::OnButtonBrowseClicked()
{
    const QString answer =
        AskForExistingDirectory(parentWidget(), selectgroomdialog_detail::Text("Select Grooms Directory"), GetDirectory());
    if (!answer.isEmpty())
        SetDirectory(answer);
}

void SelectGroomDialog::OnButtonDefaultGroomsClicked()
{
    SetDirectory(ToQString(OperatorDefinitionLibraryInstance().GetDefaultDirectory()));
}

void SelectGroomDialog::OnItemDoubleClicked(const QModelIndex&) { accept(); }

void SelectGroomDialog::OnKeyDelete()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    if (!AskYesNo("Are you sure you want to delete this groom"))
        return;
    if (!model->DeleteItem(static_cast<unsigned>(row)))
        ShowMessage("The groom file could not be deleted");
}

}  // namespace Tavrin::Plugins::Kavrilon

#pragma once
// Lists the groom files of a directory as icons; the user picks one, deletes one, changes the
// directory and sets the scale and detail the groom is created with.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QDialog>
#include <QIcon>

class QDoubleSpinBox;
class QLineEdit;
class QListView;
class QPushButton;

namespace Tavrin::Plugins::Kavrilon {

// Takes a file's wide path; true when it is listed.
using GroomFileFilter = std::function<bool(const std::wstring&)>;

class GroomListModel : public QAbstractListModel {
    Q_OBJECT

public:
    struct Item {
        QString path;
        QString name;
        QIcon icon;
        bool iconLoaded = false;
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void Refresh(const QString& directory, const GroomFileFilter& filter);
    void Clear();
    // False, with the row kept, when the row does not exist or its file could not be removed.
    bool DeleteItem(unsigned row);

    const Item& GetItem(int row) const { return *items_[static_cast<size_t>(row)]; }

private:
    std::vector<std::unique_ptr<Item>> items_;
};

class SelectGroomDialog : public QDialog {
    Q_OBJECT

public:
    SelectGroomDialog(const QString& directory, GroomFileFilter filter, QWidget* parent = nullptr);
    ~SelectGroomDialog() override;

    // Empty when no row is selected.
    QString GetSelectedGroomPath() const;
    QString GetDirectory() const;
    double GetScale() const;
    double GetDetail() const;

    GroomListModel& GetModel() { return *model; }
    QListView* GetListView() const { return listView; }

    // The Delete key of the list; one instance serves the most recently made dialog.
    class ListViewEventFilter : public QObject {
    public:
        bool eventFilter(QObject* object, QEvent* event) override;
        SelectGroomDialog* dialog = nullptr;
    };

public slots:
    void OnButtonBrowseClicked();
    void OnButtonDefaultGroomsClicked();
    void OnItemDoubleClicked(const QModelIndex& index);
    void OnKeyDelete();

private:
    void SetDirectory(const QString& directory);
    int SelectedRow() const;

    std::unique_ptr<GroomListModel> model;
    GroomFileFilter filter;
    QListView* listView;
    QDoubleSpinBox* scaleDoubleSpinBox;
    QDoubleSpinBox* detailDoubleSpinBox;
    QLineEdit* lineEditDirectory;
    QPushButton* buttonBrowse;
    QPushButton* buttonDefaultGrooms;
    QPushButton* buttonCancel;
    QPushButton* buttonCreate;
};

}  // namespace Tavrin::Plugins::Kavrilon

/*
 * Shows a profile curve in a small embedded control, in a larger window opened from it, and in a
 * dialog for browsing presets. The control owns the curve, the window and the preset list; the
 * window's view works on the same curve through the control's pointer. Selections are mirrored
 * between the two views, with a flag on each side that stops the change from bouncing back.
 * Numeric edits go from the window's boxes to the curve, while selection changes and key moves
 * refill the boxes. The folder picked in the preset dialog is stored in the control, where later
 * lists and saves find it.
 */
#include "plugins/kavrilon/private/qt/profilecurvecontrol.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "nativetools/paths.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/qt/qthostui.h"
#include "plugins/kavrilon/private/qt/profilecurveview.h"

namespace Tavrin::Plugins::Kavrilon {
namespace profilecurvecontrol_detail {

// The parent owns the button and also supplies the style from which the standard icon is taken.
QToolButton* MakeIconButton(QWidget* parent, QStyle::StandardPixmap icon, const QString& tip)
{
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(tip);
    button->setFixedSize(20, 20);
    return button;
}

// Selects in one view what is selected in the other, with the other side's flag set around it.
void CopySelection(const ProfileCurveView& from, ProfileCurveView& to, bool& otherSideSynchronising)
{
    // SelectKeys can raise selectionChanged in the receiving view while this call is still
    // running. That side's handler sees its flag set and does not copy the selection back; without
    // it the two views would keep answering each other.
    otherSideSynchronising = true;
    to.SelectKeys(from.GetSelectedKeyNumbers());
    otherSideSynchronising = false;
}

}  // namespace profilecurvecontrol_detail

ProfileCurveControl::ProfileCurveControl(IProfileCurve* ownedCurve, const QString& windowTitle, bool renumber,
                                         QWidget* parent)
    : QWidget(parent), curvePointer(ownedCurve), curve(ownedCurve), title(windowTitle), renumberKeys(renumber)
{
    // The view gets the address of curvePointer, a member of this control, so the control must
    // outlive each view made with it.
    view = new ProfileCurveView(&curvePointer, renumberKeys, this);
    deleteButton = profilecurvecontrol_detail::MakeIconButton(this, QStyle::SP_DialogCancelButton, tr("Delete selected key"));
    deleteButton->setEnabled(false);
    auto* breakOutButton = profilecurvecontrol_detail::MakeIconButton(this, QStyle::SP_TitleBarMaxButton, tr("Open in a window"));
    auto* buttons = new QVBoxLayout();
    buttons->addWidget(deleteButton);
    buttons->addWidget(breakOutButton);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(view, 1);
    layout->addLayout(buttons);

    connect(deleteButton, &QToolButton::clicked, view, &ProfileCurveView::deleteSelected);
    connect(breakOutButton, &QToolButton::clicked, this, &ProfileCurveControl::breakOut);
    connect(view->scene(), &QGraphicsScene::selectionChanged, this, &ProfileCurveControl::selectionChanged);

    // Asking for the folder may create it. Without a library presetDirectory keeps its initial
    // value, and the preset list stays empty.
    if (Core::IPresetLibrary* library = curve->getPresetLibrary())
        presetDirectory = library->GetDirectory(curve->getPresetCategory());
}

ProfileCurveControl::~ProfileCurveControl()
{
    // The views go before the curve they are registered with.
    window.reset();
    // Left to QWidget, the view would be deleted with the other children, after this class's
    // members and so after the curve. The window is reset above for the same reason, and because
    // it has no Qt parent to delete it.
    delete view;
    view = nullptr;
}

// Reads the folders again on each call, so presets added on disk show up. The result refers to the
// member and changes with the next rebuild.
const CurvePresetList& ProfileCurveControl::RebuildPresetList()
{
    if (Core::IPresetLibrary* library = curve->getPresetLibrary())
        presets.Rebuild(*library, presetDirectory);
    else
        presets = CurvePresetList{};
    return presets;
}

// Uses the map from the last RebuildPresetList, so the name should come from a list built by that
// call.
bool ProfileCurveControl::LoadPresetByName(const std::wstring& name) { return presets.Load(*curve, name); }

std::unique_ptr<QMenu> ProfileCurveControl::MakePresetMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    for (const std::wstring& name : RebuildPresetList().names) {
        QAction* action = menu->addAction(ToQString(name));
        // Both entries are captions, not presets, and are disabled so that they cannot be chosen.
        if (name == CurvePresetList::kSelectEntry || name == CurvePresetList::kSeparatorEntry)
            action->setEnabled(false);
    }
    return menu;
}

void ProfileCurveControl::contextMenuEvent(QContextMenuEvent* event)
{
    // The chosen action belongs to the menu, so the menu has to live until the text has been read.
    // exec returns null when the menu is dismissed.
    std::unique_ptr<QMenu> menu = MakePresetMenu();
    if (QAction* chosen = menu->exec(event->globalPos()))
        LoadPresetByName(ToWideString(chosen->text()));
    event->accept();
}

void ProfileCurveControl::breakOut()
{
    // Made on the first request and then kept; closing it hides it, and a later click shows the
    // same window again.
    if (!window)
        window = std::make_unique<ProfileCurveControlWindow>(&curvePointer, title, renumberKeys, this);
    // Copied on each opening, so the window starts with the keys selected in the small view.
    profilecurvecontrol_detail::CopySelection(*view, *window->GetView(), window->synchronising);
    window->show();
}

void ProfileCurveControl::selectionChanged()
{
    const std::vector<int> selected = view->GetSelectedKeyNumbers();
    // The last key cannot be deleted with the button: with two keys and one selected it is
    // enabled, with a single key it stays disabled.
    deleteButton->setEnabled(!selected.empty() && view->GetKeys().size() > 1);
    if (window && !synchronising)
        profilecurvecontrol_detail::CopySelection(*view, *window->GetView(), window->synchronising);
}

// The null Qt parent makes this a separate top-level window; its lifetime is managed by the owning
// control through its window member.
ProfileCurveControlWindow::ProfileCurveControlWindow(IProfileCurve** curvePointer, const QString& title, bool renumber,
                                                     ProfileCurveControl* owner)
    : QWidget(nullptr, Qt::Window), curve(curvePointer), control(owner)
{
    using profilecurvecontrol_detail::MakeIconButton;
    setWindowTitle(title);
    view = new ProfileCurveView(curve, renumber, this);
    presetCombo = new QComboBox(this);
    auto* loadButton = MakeIconButton(this, QStyle::SP_DialogOpenButton, tr("Load preset"));
    auto* saveButton = MakeIconButton(this, QStyle::SP_DialogSaveButton, tr("Save preset"));
    deleteButton = MakeIconButton(this, QStyle::SP_DialogCancelButton, tr("Delete selected key"));
    deleteButton->setEnabled(false);
    auto* top = new QHBoxLayout();
    top->addWidget(presetCombo);
    top->addWidget(loadButton);
    top->addWidget(saveButton);
    top->addStretch();
    top->addWidget(deleteButton);

    auto rightLabel = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    };
    interpolationCombo = new QComboBox(this);
    // The order is the curve's numbering of kinds, since the index goes unchanged to
    // setKeyInterpolation: Step is 0 and Spline is 3.
    interpolationCombo->addItems({tr("Step"), tr("Linear"), tr("Smooth"), tr("Spline")});
    positionBox = new QDoubleSpinBox(this);
    positionBox->setDecimals(2);
    positionBox->setRange(0.0, 1.0);
    valueBox = new QDoubleSpinBox(this);
    valueBox->setDecimals(2);
    // The limits are read once, here; a later change to the curve's minimum or maximum does not
    // reach the box.
    valueBox->setRange(CurveRef().minimumValue, CurveRef().maximumValue);
    for (QDoubleSpinBox* box : {positionBox, valueBox}) {
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setStyleSheet("QDoubleSpinBox { border: none; }");
    }

    auto* grid = new QGridLayout(this);
    grid->setSpacing(4);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->addLayout(top, 0, 0, 1, 6);
    grid->addWidget(view, 1, 0, 1, 6);
    grid->addWidget(rightLabel(tr("Interpolation")), 2, 0);
    grid->addWidget(interpolationCombo, 2, 1);
    grid->addWidget(rightLabel(tr("Position")), 2, 2);
    grid->addWidget(positionBox, 2, 3);
    grid->addWidget(rightLabel(tr("Value")), 2, 4);
    grid->addWidget(valueBox, 2, 5);
    resize(450, 300);

    connect(deleteButton, &QToolButton::clicked, view, &ProfileCurveView::deleteSelected);
    connect(view->scene(), &QGraphicsScene::selectionChanged, this, &ProfileCurveControlWindow::selectionChanged);
    connect(view, &ProfileCurveView::keyMoved, this, &ProfileCurveControlWindow::updateEditors);
    connect(interpolationCombo, &QComboBox::currentIndexChanged, this, &ProfileCurveControlWindow::setInterpolation);
    connect(positionBox, &QDoubleSpinBox::editingFinished, this, &ProfileCurveControlWindow::setPosition);
    connect(valueBox, &QDoubleSpinBox::editingFinished, this, &ProfileCurveControlWindow::setValue);
    connect(loadButton, &QToolButton::clicked, this, &ProfileCurveControlWindow::openPresetDialog);
    connect(saveButton, &QToolButton::clicked, this, &ProfileCurveControlWindow::savePreset);
    connect(presetCombo, &QComboBox::currentTextChanged, this, &ProfileCurveControlWindow::loadPreset);
    RefillPresetCombo();
}

void ProfileCurveControlWindow::RefillPresetCombo()
{
    // Refilling is no choice of the user's.
    const QSignalBlocker blocker(presetCombo);
    presetCombo->clear();
    for (const std::wstring& name : control->RebuildPresetList().names)
        presetCombo->addItem(ToQString(name));
    // A combo box uses a QStandardItemModel by default, which allows single entries to be
    // disabled. With another model the cast gives null and the entries stay enabled.
    auto* model = qobject_cast<QStandardItemModel*>(presetCombo->model());
    for (const QString& entry : {ToQString(CurvePresetList::kSelectEntry), ToQString(CurvePresetList::kSeparatorEntry)}) {
        const int at = presetCombo->findText(entry, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // The separator is absent when the editor's own folder has no presets, and findText then
        // returns -1.
        if (at >= 0 && model)
            model->item(at)->setEnabled(false);
    }
    presetCombo->setCurrentIndex(0);
}

void ProfileCurveControlWindow::selectionChanged()
{
    const std::vector<int> selected = view->GetSelectedKeyNumbers();
    // With nothing selected, currentKey becomes -1, which turns the three setters into no-ops
    // although the boxes still show the last key.
    if (selected.empty()) {
        deleteButton->setEnabled(false);
        currentKey = -1;
    } else {
        // With several keys selected, the boxes show and edit the first one in the list.
        updateEditors(static_cast<unsigned>(selected.front()));
        deleteButton->setEnabled(view->GetKeys().size() > 1);
    }
    if (!synchronising)
        profilecurvecontrol_detail::CopySelection(*view, *control->GetView(), control->synchronising);
}

void ProfileCurveControlWindow::updateEditors(unsigned keyIndex)
{
    const std::vector<float> positions = CurveRef().getPositions();
    const std::vector<float> values = CurveRef().getValues();
    const std::vector<int32_t> kinds = CurveRef().getInterpolations();
    // The three lists are indexed together, so the key must exist in each. If it does not, the
    // boxes and currentKey stay as they were.
    if (keyIndex >= positions.size() || keyIndex >= values.size() || keyIndex >= kinds.size())
        return;
    // Setting the combo box emits currentIndexChanged, which calls setInterpolation at once. The
    // flag keeps that from being written to the curve as a user's edit.
    fillingEditors = true;
    currentKey = static_cast<int>(keyIndex);
    interpolationCombo->setCurrentIndex(kinds[keyIndex]);
    positionBox->setValue(positions[keyIndex]);
    valueBox->setValue(values[keyIndex]);
    fillingEditors = false;
}

void ProfileCurveControlWindow::setInterpolation(int index)
{
    if (currentKey >= 0 && !fillingEditors)
        CurveRef().setKeyInterpolation(currentKey, index);
}

bool ProfileCurveControlWindow::EditorChangesKey(const QDoubleSpinBox& box, const std::vector<float>& keyValues) const
{
    // editingFinished also fires when a box merely loses focus, so an equal value must not count
    // as an edit. The box holds a double and the key a float: 0.1 as a double differs from 0.1f,
    // and the cast makes them compare equal.
    return currentKey >= 0 && !fillingEditors && static_cast<size_t>(currentKey) < keyValues.size() &&
           keyValues[static_cast<size_t>(currentKey)] != static_cast<float>(box.value());
}

void ProfileCurveControlWindow::setPosition()
{
    if (!EditorChangesKey(*positionBox, CurveRef().getPositions()))
        return;
    const float position = static_cast<float>(positionBox->value());
    CurveRef().setKeyPosition(currentKey, position);
    // Where keys are renumbered by position, currentKey may now mean another key. Moving key 0 of
    // 0, 0.5, 1 to 0.7 gives 0.5, 0.7, 1, so the moved key is found at index 1 and selected. The
    // search compares exact floats, takes the first match and leaves the selection alone if there
    // is none.
    if (view->RenumbersKeys()) {
        const std::vector<float> now = CurveRef().getPositions();
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i] == position) {
                view->SelectKeys({static_cast<int>(i)});
                break;
            }
    }
}

void ProfileCurveControlWindow::setValue()
{
    // A new value does not change the order of positions, so no key has to be searched for and
    // selected again as in setPosition.
    if (EditorChangesKey(*valueBox, CurveRef().getValues()))
        CurveRef().setKeyValue(currentKey, static_cast<float>(valueBox->value()));
}

void ProfileCurveControlWindow::savePreset()
{
    Core::IPresetLibrary* library = CurveRef().getPresetLibrary();
    if (!library || !CanRunModalDialogs())
        return;
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Save Preset"));
    dialog.setModal(true);
    auto* name = new QLineEdit(QStringLiteral("NewPreset"), &dialog);
    auto* global = new QCheckBox(tr("Global preset"), &dialog);
    auto* ok = new QPushButton(tr("Ok"), &dialog);
    auto* cancel = new QPushButton(tr("Cancel"), &dialog);
    ok->setDefault(true);
    auto* layout = new QGridLayout(&dialog);
    layout->addWidget(new QLabel(tr("Preset name:"), &dialog), 0, 0);
    layout->addWidget(name, 0, 1, 1, 2);
    layout->addWidget(global, 1, 0, 1, 3);
    layout->addWidget(ok, 2, 1);
    layout->addWidget(cancel, 2, 2);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (RunModal(dialog) != QDialog::Accepted)
        return;
    // The non-global target is the control's current folder, which may be one picked in the preset
    // dialog instead of the curve's category folder.
    const std::wstring directory = global->isChecked() ? library->GetDirectory(L"Global") : control->GetPresetDirectory();
    const std::wstring path = PresetFilePath(*library, directory, ToWideString(name->text()));
    std::string error;
    // The question is asked only for an existing file. Answering no skips the save and shows no
    // message; a message appears only when savePreset itself returns false.
    if ((!FileExists(path) || AskYesNo("Preset already exists, overwrite?")) && !CurveRef().savePreset(path, &error))
        ShowMessage("The preset could not be saved: " + error);
    // Also runs after a refusal or a failure, where it merely lists the folders again.
    RefillPresetCombo();
}

void ProfileCurveControlWindow::loadPreset(const QString& name)
{
    control->LoadPresetByName(ToWideString(name));
    // Returning to the select entry lets the same preset be picked twice in a row, as the signal
    // needs a change of text. The blocker keeps this reset from calling loadPreset again.
    const QSignalBlocker blocker(presetCombo);
    presetCombo->setCurrentIndex(0);
}

void ProfileCurveControlWindow::openPresetDialog()
{
    if (!CanRunModalDialogs())
        return;
    PresetDialog dialog(&CurveRef(), control->GetPresetDirectory(), this);
    RunModal(dialog);
    // The folder is taken over however the dialog was closed, so browsing and then closing still
    // changes where presets are listed and saved.
    control->SetPresetDirectory(dialog.GetDirectory());
    RefillPresetCombo();
}

PresetDialog::PresetDialog(IProfileCurve* presetCurve, const std::wstring& folder, QWidget* parent)
    : QDialog(parent), curve(presetCurve)
{
    setWindowTitle(tr("Load Preset"));
    resize(300, 400);
    list = new QListWidget(this);
    pathEdit = new QLineEdit(this);
    pathEdit->setReadOnly(true);
    auto* browse = new QPushButton(tr("..."), this);
    auto* global = new QPushButton(tr("Global"), this);
    auto* defaults = new QPushButton(tr("Default"), this);
    auto* remove = new QPushButton(tr("Delete"), this);
    auto* load = new QPushButton(tr("Load"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(list, 0, 0, 1, 4);
    grid->addWidget(pathEdit, 1, 0, 1, 3);
    grid->addWidget(browse, 1, 3);
    grid->addWidget(global, 2, 0);
    grid->addWidget(defaults, 2, 1);
    grid->addWidget(remove, 2, 2);
    grid->addWidget(load, 2, 3);
    connect(load, &QPushButton::clicked, this, &PresetDialog::loadPreset);
    connect(remove, &QPushButton::clicked, this, &PresetDialog::deletePreset);
    connect(browse, &QPushButton::clicked, this, &PresetDialog::setPath);
    connect(global, &QPushButton::clicked, this, &PresetDialog::setGlobalPath);
    connect(defaults, &QPushButton::clicked, this, &PresetDialog::setDefaultPath);
    // Fills the path and the list, so it has to come after both widgets have been created.
    SetDirectory(folder);
}

void PresetDialog::SetDirectory(const std::wstring& folder)
{
    // The folder is kept in the form it was given; the absolute path is for display.
    directory = folder;
    pathEdit->setText(QDir(ToQString(directory)).absolutePath());
    list->clear();
    if (Core::IPresetLibrary* library = curve->getPresetLibrary())
        for (const std::wstring& name : ListPresetNames(*library, directory))
            list->addItem(ToQString(name));
}

// Empty when there is no library or no row is selected; the callers test for that before touching
// the disk.
std::wstring PresetDialog::CurrentFile() const
{
    Core::IPresetLibrary* library = curve->getPresetLibrary();
    const QListWidgetItem* item = list->currentItem();
    if (!library || !item)
        return {};
    return PresetFilePath(*library, directory, ToWideString(item->text()));
}

void PresetDialog::loadPreset()
{
    const std::wstring path = CurrentFile();
    // The file may have gone since the list was filled; the dialog then stays open for another
    // choice.
    if (path.empty() || !FileExists(path))
        return;
    // Goes straight to the curve with a full path, so the name need not be in the control's preset
    // list.
    curve->loadPreset(path);
    accept();
}

void PresetDialog::deletePreset()
{
    const std::wstring path = CurrentFile();
    // The conditions run from left to right, so the row goes only once the file has been deleted.
    // takeItem hands over ownership of the item, hence the delete.
    if (!path.empty() && FileExists(path) && DeleteFile(path))
        delete list->takeItem(list->currentRow());
}

void PresetDialog::setGlobalPath()
{
    if (Core::IPresetLibrary* library = curve->getPresetLibrary())
        SetDirectory(library->GetDirectory(L"Global"));
}

void PresetDialog::setDefaultPath()
{
    // Default means the folder of the curve's category, not the folder with which the dialog was
    // opened.
    if (Core::IPresetLibrary* library = curve->getPresetLibrary())
        SetDirectory(library->GetDirectory(curve->getPresetCategory()));
}

void PresetDialog::setPath()
{
    // The question starts in the folder now listed.
    const QString answer = AskForExistingDirectory(this, tr("Set Preset Path"), ToQString(directory));
    // A cancelled question keeps the folder.
    if (!answer.isEmpty())
        SetDirectory(ToWideString(answer));
}

}  // namespace Tavrin::Plugins::Kavrilon

#pragma once
// The compact profile-curve editor (a view, a delete-key button and a preset menu) and the
// floating window it opens with a larger view, numeric editors for the selected key and presets.

#include <memory>
#include <string>

#include <QDialog>
#include <QWidget>

#include "plugins/kavrilon/private/iprofilecurve.h"
#include "plugins/kavrilon/private/profilecurvepresetlibrary.h"

class QComboBox;
class QDoubleSpinBox;
class QListWidget;
class QLineEdit;
class QMenu;
class QToolButton;

namespace Tavrin::Plugins::Kavrilon {

class ProfileCurveView;
class ProfileCurveControlWindow;

class ProfileCurveControl : public QWidget {
    Q_OBJECT

public:
    // Takes the curve. Its presets start in the curve's category folder.
    ProfileCurveControl(IProfileCurve* curve, const QString& title, bool renumberKeys, QWidget* parent = nullptr);
    ~ProfileCurveControl() override;

    IProfileCurve& GetCurve() const { return *curvePointer; }
    ProfileCurveView* GetView() const { return view; }
    QToolButton* GetDeleteButton() const { return deleteButton; }
    ProfileCurveControlWindow* GetWindow() const { return window.get(); }

    const std::wstring& GetPresetDirectory() const { return presetDirectory; }
    void SetPresetDirectory(const std::wstring& directory) { presetDirectory = directory; }
    // The list of the context menu and the window's combo box, rebuilt from the folders.
    const CurvePresetList& RebuildPresetList();
    bool LoadPresetByName(const std::wstring& name);
    // The preset menu as the context menu shows it.
    std::unique_ptr<QMenu> MakePresetMenu();

    bool synchronising = false;

public slots:
    void breakOut();
    void selectionChanged();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    IProfileCurve* curvePointer;
    std::unique_ptr<IProfileCurve> curve;
    ProfileCurveView* view;
    QString title;
    bool renumberKeys;
    QToolButton* deleteButton;
    std::unique_ptr<ProfileCurveControlWindow> window;
    CurvePresetList presets;
    std::wstring presetDirectory;
};

class ProfileCurveControlWindow : public QWidget {
    Q_OBJECT

public:
    ProfileCurveControlWindow(IProfileCurve** curve, const QString& title, bool renumberKeys, ProfileCurveControl* control);

    ProfileCurveView* GetView() const { return view; }
    QComboBox* GetPresetCombo() const { return presetCombo; }
    QToolButton* GetDeleteButton() const { return deleteButton; }
    QComboBox* GetInterpolationCombo() const { return interpolationCombo; }
    QDoubleSpinBox* GetPositionBox() const { return positionBox; }
    QDoubleSpinBox* GetValueBox() const { return valueBox; }
    int GetCurrentKey() const { return currentKey; }
    void RefillPresetCombo();

    bool synchronising = false;

public slots:
    void selectionChanged();
    void updateEditors(unsigned keyIndex);
    void setInterpolation(int index);
    void setPosition();
    void setValue();
    void savePreset();
    void loadPreset(const QString& name);
    void openPresetDialog();

private:
    IProfileCurve& CurveRef() const { return **curve; }
    // A current key, not being filled in, whose entry differs from the box.
    bool EditorChangesKey(const QDoubleSpinBox& box, const std::vector<float>& keyValues) const;

    IProfileCurve** curve;
    ProfileCurveControl* control;
    ProfileCurveView* view;
    QComboBox* presetCombo;
    QToolButton* deleteButton;
    QComboBox* interpolationCombo;
    QDoubleSpinBox* positionBox;
    QDoubleSpinBox* valueBox;
    int currentKey = -1;
    bool fillingEditors = false;
};

// Browses the preset files of a folder and loads or deletes one.
class PresetDialog : public QDialog {
    Q_OBJECT

public:
    PresetDialog(IProfileCurve* curve, const std::wstring& directory, QWidget* parent = nullptr);

    const std::wstring& GetDirectory() const { return directory; }
    QListWidget* GetList() const { return list; }
    QLineEdit* GetPathEdit() const { return pathEdit; }

public slots:
    void deletePreset();
    void loadPreset();
    void setDefaultPath();
    void setGlobalPath();
    void setPath();

private:
    void SetDirectory(const std::wstring& folder);
    std::wstring CurrentFile() const;

    IProfileCurve* curve;
    std::wstring directory;
    QListWidget* list;
    QLineEdit* pathEdit;
};

}  // namespace Tavrin::Plugins::Kavrilon

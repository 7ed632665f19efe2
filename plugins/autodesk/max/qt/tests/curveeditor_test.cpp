/*
 * Drives the profile curve control, its view and its break-out window with synthetic events and
 * checks the outcome in an in-memory curve that also counts edit calls. The scene is 100 by 100
 * with y pointing down, so position 0.6 with value 0.4 sits at (60, 60). The fixture shows and
 * paints the control before a test maps scene points to pixels. The preset tests add a scripted
 * user for message boxes and folder questions, and a modal driver whose handlers must be queued
 * before the call that opens the dialog.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>

#include "nativetools/atomicfile.h"
#include "platform/max/core/interface.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/qt/tests/qttesting.h"
#include "plugins/kavrilon/private/qt/profilecurvecontrol.h"
#include "plugins/kavrilon/private/qt/profilecurveview.h"
#include "plugins/kavrilon/testing/memoryprofilecurve.h"

namespace {

using namespace Tavrin::Plugins;
using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Testing::MemoryProfileCurve;
using Tavrin::Testing::ScratchPresetFolder;

// The viewport gets the event, as in any Qt scroll area. The two button arguments follow Qt's
// rules: a left drag is Left with Left held on the press, no button with Left held on moves, and
// Left with nothing held on the release.
void SendMouse(ProfileCurveView& view, QEvent::Type type, QPointF scenePoint, Qt::MouseButton button)
{
    const QPointF at = view.mapFromScene(scenePoint);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

void Click(ProfileCurveView& view, QPointF scenePoint, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(view, QEvent::MouseButtonPress, scenePoint, button);
    SendMouse(view, QEvent::MouseButtonRelease, scenePoint, button);
}

// from is a copy, so it stays put while the key under it moves. The halfway point makes the key
// travel in two steps.
void Drag(ProfileCurveView& view, QPointF from, QPointF to)
{
    SendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    SendMouse(view, QEvent::MouseMove, (from + to) / 2.0, Qt::LeftButton);
    SendMouse(view, QEvent::MouseMove, to, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton);
}

class CurveEditor : public ::testing::Test {
protected:
    // Gives keys at scene (0, 0), (60, 60) and (100, 100). Events are processed so the new size
    // arrives, and the forced paint fits the scene to it; without them the first mapped click
    // could land elsewhere.
    CurveEditor()
    {
        library.SetDirectory(folder.Wide());
        curve->setData({0.0f, 0.6f, 1.0f}, {1.0f, 0.4f, 0.0f}, {2, 2, 2});
        control = std::make_unique<ProfileCurveControl>(curve, "Thickness", false);
        control->resize(240, 140);
        control->show();
        QApplication::processEvents();
        view().viewport()->repaint();
    }

    ProfileCurveView& view() const { return *control->GetView(); }
    QPointF KeyAt(size_t index) const { return view().GetKeys().at(index)->scenePos(); }

    // Members are destroyed in reverse, so the control goes while the library its curve points to
    // and the scratch folder still exist.
    ScratchPresetFolder folder{"curveeditor"};
    ProfileCurvePresetLibrary library;
    MemoryProfileCurve* curve = new MemoryProfileCurve(&library, L"Test_Main");
    std::unique_ptr<ProfileCurveControl> control;
};


TEST_F(CurveEditor, ClicksAddKeysOnEmptySpaceAndSelectExistingOnes)
{
    ASSERT_EQ(view().GetKeys().size(), 3u);
    // Scene (30, 50) is position 30 / 100 = 0.3 and value 1 - 50 / 100 = 0.5. That lies between
    // 0.0 and 0.6, so the new key takes index 1 and the old middle key becomes index 2.
    Click(view(), {30.0, 50.0});
    ASSERT_EQ(curve->positions.size(), 4u);
    EXPECT_NEAR(curve->positions[1], 0.3f, 1e-3f);
    EXPECT_NEAR(curve->values[1], 0.5f, 1e-3f);
    EXPECT_EQ(curve->kinds[1], 3);
    EXPECT_EQ(view().GetSelectedKeyNumbers(), std::vector<int>{1});
    EXPECT_EQ(view().GetCoordinateText(), "[ 0.30, 0.50 ]");
    EXPECT_EQ(curve->begins, 1);
    EXPECT_EQ(curve->ends, 1);

    // Pressing a key opens an edit even though nothing moves, so begins rises while moves stays 0.
    Click(view(), KeyAt(2));
    EXPECT_EQ(curve->positions.size(), 4u) << "a click on a key adds none";
    EXPECT_EQ(view().GetSelectedKeyNumbers(), std::vector<int>{2});
    EXPECT_EQ(curve->begins, 2);
    EXPECT_EQ(curve->moves, 0);
}

TEST_F(CurveEditor, DragsStayInsideTheSceneAndCannotMeetAnotherKeysPosition)
{
    // The drag starts at (60, 60) and ends 40 units above the scene; y is held at 0, which is
    // value 1, and x keeps 60.
    Drag(view(), KeyAt(1), {60.0, -40.0});
    EXPECT_FLOAT_EQ(curve->positions[1], 0.6f);
    EXPECT_FLOAT_EQ(curve->values[1], 1.0f) << "held on the top border";
    EXPECT_GT(curve->moves, 0);
    // A pixel is wider than the band a key keeps clear, so the key is moved as a drag moves it.
    Key* key = view().GetKeys()[1];
    const std::vector<float> before = curve->positions;
    // 99.95 is 0.05 from the last key at 100, so the curve must not change at all; 99.8 is 0.2
    // away and goes through as 0.998.
    key->setPos(QPointF(99.95, 50.0));
    EXPECT_EQ(curve->positions, before) << "refused within 0.1 of the last key";
    key->setPos(QPointF(99.8, 50.0));
    EXPECT_NEAR(curve->positions[1], 0.998f, 1e-5f);
}

TEST_F(CurveEditor, TheLastKeyStays)
{
    // A right click removes the key under it. The keys after it move down one index, so KeyAt(0)
    // names a different key each time until one is left.
    Click(view(), KeyAt(0), Qt::RightButton);
    EXPECT_EQ(curve->positions, (std::vector<float>{0.6f, 1.0f}));
    Click(view(), KeyAt(0), Qt::RightButton);
    ASSERT_EQ(curve->positions.size(), 1u);
    Click(view(), KeyAt(0), Qt::RightButton);
    EXPECT_EQ(curve->positions.size(), 1u);

    view().SelectKeys({0});
    EXPECT_FALSE(control->GetDeleteButton()->isEnabled());
    view().deleteSelected();
    // The host's Delete key must refuse the last key too. The view is registered by hand rather
    // than through focus, and unregistered before it is destroyed.
    GetCOREInterface()->RegisterDeleteUser(&view());
    GetCOREInterface()->PressDeleteKey();
    GetCOREInterface()->UnRegisterDeleteUser(&view());
    EXPECT_EQ(curve->positions.size(), 1u);
}

TEST_F(CurveEditor, DeletingRemovesTheSelectedKeys)
{
    // Both keys go in one call, so removing key 0 must not change which key the 2 means; only 0.6
    // may stay.
    view().SelectKeys({0, 2});
    EXPECT_TRUE(control->GetDeleteButton()->isEnabled());
    control->GetDeleteButton()->click();
    EXPECT_EQ(curve->positions, std::vector<float>{0.6f});
    EXPECT_FALSE(control->GetDeleteButton()->isEnabled());
}

TEST_F(CurveEditor, ResizingKeepsKeySizeAndTheMargin)
{
    for (const QSize size : {QSize(240, 140), QSize(400, 90), QSize(150, 300)}) {
        control->resize(size);
        QApplication::processEvents();
        // Each paint fits the scene again to what it sees.
        view().grab();
        view().grab();
        const QSize viewSize = view().viewport()->size();
        // The 100 scene units fill the viewport less 7 pixels on each side. At 214 pixels wide
        // they would cover 200, making a 10-pixel key 5 units across, so a key's size in scene
        // units has to change with each resize.
        const QPointF topLeft = view().mapFromScene(QPointF(0.0, 0.0));
        const QPointF bottomRight = view().mapFromScene(QPointF(100.0, 100.0));
        EXPECT_NEAR(topLeft.x(), 7.0, 1.5) << size.width();
        EXPECT_NEAR(topLeft.y(), 7.0, 1.5) << size.width();
        EXPECT_NEAR(bottomRight.x(), viewSize.width() - 7.0, 1.5) << size.width();
        EXPECT_NEAR(bottomRight.y(), viewSize.height() - 7.0, 1.5) << size.width();
        const Key* key = view().GetKeys()[1];
        const QRectF onScreen = view().mapFromScene(key->mapToScene(key->rect())).boundingRect();
        EXPECT_NEAR(onScreen.width(), 10.0, 1.5) << size.width();
        EXPECT_NEAR(onScreen.height(), 10.0, 1.5) << size.width();
    }
    view().SelectKeys({1});
    const QImage picture = qt_testing::Picture(view(), "curve-view");
    EXPECT_GT(qt_testing::CountColour(picture, QColor(220, 220, 0)), 30) << "the selected key";
    EXPECT_GT(qt_testing::CountColour(picture, QColor(0, 0, 150)), 30) << "the other keys";
    EXPECT_GT(qt_testing::CountColour(picture, QColor(100, 100, 100), 4), 500) << "the area under the curve";
}

TEST_F(CurveEditor, TheZeroLineShowsOnlyForNegativeMinimums)
{
    EXPECT_FALSE(view().GetZeroLine()->isVisible());
    auto* signedCurve = new MemoryProfileCurve(&library);
    // For a range from -1 to 1, zero falls halfway down at scene y 50, the row sampled below.
    signedCurve->minimumValue = -1.0f;
    signedCurve->setData({0.0f, 1.0f}, {-1.0f, -1.0f}, {1, 1});
    ProfileCurveControl signedControl(signedCurve, "Signed", false);
    signedControl.resize(240, 140);
    signedControl.show();
    QApplication::processEvents();
    EXPECT_TRUE(signedControl.GetView()->GetZeroLine()->isVisible());
    // Below the area's top edge (the keys sit on the bottom) the line is all there is.
    const QImage picture = qt_testing::Picture(*signedControl.GetView(), "curve-view-zero-line");
    const int zeroRow = static_cast<int>(signedControl.GetView()->mapFromScene(QPointF(50.0, 50.0)).y());
    int dark = 0;
    // A dark pixel in either of two neighbouring rows counts once for its column, since rounding
    // to whole pixels can put the line in either.
    for (int x = 0; x < picture.width(); ++x)
        dark += picture.pixelColor(x, zeroRow).lightness() < 90 || picture.pixelColor(x, zeroRow + 1).lightness() < 90;
    EXPECT_GT(dark, picture.width() / 2);
}

TEST_F(CurveEditor, SelectionStaysInStepBetweenControlAndWindow)
{
    // Selected before the window exists, so the window has to pick up the current selection when
    // it opens and not just later changes.
    view().SelectKeys({1});
    control->breakOut();
    ProfileCurveControlWindow* window = control->GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetView()->GetSelectedKeyNumbers(), std::vector<int>{1});
    EXPECT_EQ(window->GetCurrentKey(), 1);
    // The curve holds floats, and 0.6f is not exactly 0.6 as a double; the comparison holds
    // because the box rounds to its decimals.
    EXPECT_DOUBLE_EQ(window->GetPositionBox()->value(), 0.6);
    EXPECT_DOUBLE_EQ(window->GetValueBox()->value(), 0.4);
    EXPECT_EQ(window->GetInterpolationCombo()->currentText(), "Smooth");
    EXPECT_TRUE(window->GetDeleteButton()->isEnabled());

    view().SelectKeys({2});
    EXPECT_EQ(window->GetView()->GetSelectedKeyNumbers(), std::vector<int>{2});
    EXPECT_EQ(window->GetCurrentKey(), 2);
    window->GetView()->SelectKeys({0});
    EXPECT_EQ(view().GetSelectedKeyNumbers(), std::vector<int>{0});
    window->GetView()->SelectKeys({});
    EXPECT_EQ(window->GetCurrentKey(), -1);
    EXPECT_FALSE(window->GetDeleteButton()->isEnabled());
}

TEST_F(CurveEditor, TheWindowsEditorsChangeTheSelectedKey)
{
    control->breakOut();
    ProfileCurveControlWindow* window = control->GetWindow();
    window->GetView()->SelectKeys({1});
    // Changing the combo reaches the curve at once, while the number boxes are followed by an
    // explicit call to the slot that applies them.
    window->GetInterpolationCombo()->setCurrentIndex(0);
    EXPECT_EQ(curve->kinds[1], 0);
    window->GetPositionBox()->setValue(0.5);
    window->setPosition();
    EXPECT_FLOAT_EQ(curve->positions[1], 0.5f);
    window->GetValueBox()->setValue(0.75);
    window->setValue();
    EXPECT_FLOAT_EQ(curve->values[1], 0.75f);
    // Value 0.75 is y 100 - 75 = 25. It is read from the control's view although the edit was made
    // in the window.
    EXPECT_EQ(control->GetView()->GetKeys()[1]->scenePos(), QPointF(50.0, 25.0)) << "both views follow";
}

TEST_F(CurveEditor, FocusHandsOverTheHostsAcceleratorsAndDeleteKey)
{
    Interface* ip = GetCOREInterface();
    // Each starting state catches a different mistake: starting off shows that losing focus does
    // not leave the accelerators on, starting on that it does not switch them off.
    for (const bool enabledBefore : {false, true}) {
        // The delete below removes the middle key, so each round needs the three keys back.
        curve->setData({0.0f, 0.6f, 1.0f}, {1.0f, 0.4f, 0.0f}, {2, 2, 2});
        enabledBefore ? ip->EnableAccelerators() : ip->DisableAccelerators();
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(&view(), &in);
        EXPECT_TRUE(ip->AcceleratorsEnabled());
        EXPECT_EQ(ip->GetDeleteUser(), &view());
        view().SelectKeys({1});
        EXPECT_TRUE(ip->PressDeleteKey());
        EXPECT_EQ(curve->positions, (std::vector<float>{0.0f, 1.0f}));
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(&view(), &out);
        EXPECT_EQ(ip->AcceleratorsEnabled() == TRUE, enabledBefore);
        EXPECT_EQ(ip->GetDeleteUser(), nullptr);
    }
    ip->EnableAccelerators();
}

class CurveEditorPresets : public CurveEditor {
protected:
    void SavePresetFromTheWindow(const QString& name, bool global)
    {
        // Queued first because savePreset opens the dialog and the handler has to be waiting. A
        // failed ASSERT in here leaves only the lambda, so the calling test goes on.
        modals.Then([name, global](QWidget* modal) {
            ASSERT_NE(modal, nullptr);
            modal->findChild<QLineEdit*>()->setText(name);
            modal->findChild<QCheckBox*>()->setChecked(global);
            for (QPushButton* button : modal->findChildren<QPushButton*>())
                if (button->text() == "Ok")
                    button->click();
        });
        control->GetWindow()->savePreset();
    }

    QStringList ComboEntries() const
    {
        QStringList entries;
        const QComboBox* combo = control->GetWindow()->GetPresetCombo();
        for (int i = 0; i < combo->count(); ++i)
            entries << combo->itemText(i);
        return entries;
    }

    Win32::Testing::ScriptedUser user;
    qt_testing::ModalDriver modals;
};

TEST_F(CurveEditorPresets, ASaveThatFailsIsReportedAndLeavesTheOldPreset)
{
    control->breakOut();
    SavePresetFromTheWindow("Soft", true);
    const std::filesystem::path soft = folder.path / "Global" / "Soft.curvePreset";
    ASSERT_TRUE(std::filesystem::exists(soft));
    const auto size = std::filesystem::file_size(soft);
    curve->setData({0.1f, 0.5f, 0.9f}, {0.5f, 0.1f, 0.5f}, {1, 1, 1});
    user.QueueMessageBoxAnswer(IDYES);
    Tavrin::AtomicFile::FailAfter(0);  // the disk is full
    SavePresetFromTheWindow("Soft", true);
    // Saving is put back to normal before the checks, because a failing ASSERT returns and would
    // leave later tests unable to save.
    Tavrin::AtomicFile::FailAfter(-1);
    ASSERT_EQ(user.messageBoxes.size(), 2u);
    // Box 0 is the overwrite question and box 1 the failure. rfind from 0 can match only at the
    // very start, so the reason after the colon is left open.
    EXPECT_EQ(user.messageBoxes[1].text.rfind(L"The preset could not be saved: ", 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(soft), size);
}

TEST_F(CurveEditorPresets, SavingAsksBeforeOverwritingAndTheComboOffersWhatWasSaved)
{
    control->breakOut();
    SavePresetFromTheWindow("Soft", true);
    const std::filesystem::path soft = folder.path / "Global" / "Soft.curvePreset";
    ASSERT_TRUE(std::filesystem::exists(soft));
    EXPECT_TRUE(user.messageBoxes.empty());
    EXPECT_EQ(ComboEntries(), (QStringList{"Select Preset", "Soft"}));

    const auto text = [&] {
        std::ifstream file(soft);
        std::stringstream all;
        all << file.rdbuf();
        return all.str();
    };
    const std::string saved = text();
    curve->setData({0.5f}, {0.5f}, {1});
    for (const int answer : {IDNO, IDYES}) {
        user.QueueMessageBoxAnswer(answer);
        SavePresetFromTheWindow("Soft", true);
        ASSERT_FALSE(user.messageBoxes.empty());
        EXPECT_EQ(user.messageBoxes.back().text, L"Preset already exists, overwrite?");
        // No must leave the file's text as it was; Yes must replace it, the curve now having one
        // key instead of three.
        EXPECT_EQ(text() == saved, answer == IDNO);
    }

    // A preset that is not global goes into the folder named after the curve, here Test_Main. The
    // combo shows a divider now that there is such an entry; with Soft alone it had none.
    SavePresetFromTheWindow("Mine", false);
    EXPECT_TRUE(std::filesystem::exists(folder.path / "Test_Main" / "Mine.curvePreset"));
    EXPECT_EQ(ComboEntries(), (QStringList{"Select Preset", "Soft", "- - - - - - - - - -", "Mine"}));
    QComboBox* combo = control->GetWindow()->GetPresetCombo();
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    EXPECT_FALSE(model->item(0)->isEnabled());
    EXPECT_FALSE(model->item(2)->isEnabled());
    EXPECT_TRUE(model->item(3)->isEnabled());

    curve->setData({0.1f, 0.9f}, {0.1f, 0.9f}, {1, 1});
    // Picking an entry loads it and the combo then falls back to its heading, so the same preset
    // can be picked twice in a row.
    combo->setCurrentIndex(3);
    EXPECT_EQ(curve->positions, std::vector<float>{0.5f});
    EXPECT_EQ(combo->currentIndex(), 0);
}

TEST_F(CurveEditorPresets, TheContextMenuListsPresetsWithItsHeadingsDisabled)
{
    // Shared is saved with three keys and Own with one, so the key count at the end tells which
    // was loaded.
    curve->savePreset(library.GetDirectory(L"Global") + L"/Shared.curvePreset");
    curve->setData({0.2f}, {0.2f}, {1});
    curve->savePreset(folder.Wide() + L"/Test_Main/Own.curvePreset");
    const std::unique_ptr<QMenu> menu = control->MakePresetMenu();
    QStringList texts;
    QList<bool> enabled;
    for (QAction* action : menu->actions()) {
        texts << action->text();
        enabled << action->isEnabled();
    }
    EXPECT_EQ(texts, (QStringList{"Select Preset", "Shared", "- - - - - - - - - -", "Own"}));
    EXPECT_EQ(enabled, (QList<bool>{false, true, false, true}));
    EXPECT_TRUE(control->LoadPresetByName(L"Shared"));
    EXPECT_EQ(curve->positions.size(), 3u);
}

TEST_F(CurveEditorPresets, ThePresetDialogLoadsDeletesAndMovesTheFolder)
{
    ScratchPresetFolder elsewhere("curveeditor-elsewhere");
    curve->savePreset(folder.Wide() + L"/Test_Main/Three.curvePreset");
    curve->setData({0.2f}, {0.2f}, {1});
    curve->savePreset(folder.Wide() + L"/Test_Main/One.curvePreset");
    curve->savePreset(elsewhere.Wide() + L"/Far.curvePreset");

    PresetDialog dialog(curve, control->GetPresetDirectory());
    EXPECT_EQ(dialog.windowTitle(), "Load Preset");
    ASSERT_EQ(dialog.GetList()->count(), 2);
    // The list is in name order, One before Three, though Three was saved first. Row 0 is
    // therefore One, and Three moves up once it is deleted.
    EXPECT_EQ(dialog.GetList()->item(1)->text(), "Three");
    dialog.GetList()->setCurrentRow(0);
    dialog.deletePreset();
    EXPECT_FALSE(std::filesystem::exists(folder.path / "Test_Main" / "One.curvePreset"));
    EXPECT_EQ(dialog.GetList()->count(), 1);
    dialog.GetList()->setCurrentRow(0);
    // The curve holds one key by now, so three keys show that the file was read. The slot also
    // ends the dialog as accepted, though it was never shown.
    dialog.loadPreset();
    EXPECT_EQ(curve->positions.size(), 3u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    user.QueueFileDialogAnswer(elsewhere.Wide());
    dialog.setPath();
    EXPECT_EQ(dialog.GetDirectory(), elsewhere.Wide());
    EXPECT_EQ(dialog.GetList()->item(0)->text(), "Far");
    user.QueueFileDialogAnswer(L"");
    dialog.setPath();
    EXPECT_EQ(dialog.GetDirectory(), elsewhere.Wide()) << "a cancelled question keeps the folder";
    dialog.setGlobalPath();
    EXPECT_EQ(dialog.GetDirectory(), folder.Wide() + L"/Global");
    dialog.setDefaultPath();
    EXPECT_EQ(dialog.GetDirectory(), folder.Wide() + L"/Test_Main");
    EXPECT_EQ(user.fileDialogs.front().title, L"Set Preset Path");

    // The window takes the dialog's folder for its list.
    control->breakOut();
    // The dialog is rejected after its folder was changed, and the window still takes the folder
    // over. Capturing by reference works because the handler runs inside openPresetDialog.
    modals.Then([&](QWidget* modal) {
        auto* opened = qobject_cast<PresetDialog*>(modal);
        ASSERT_NE(opened, nullptr);
        user.QueueFileDialogAnswer(elsewhere.Wide());
        opened->setPath();
        opened->reject();
    });
    control->GetWindow()->openPresetDialog();
    EXPECT_EQ(control->GetPresetDirectory(), elsewhere.Wide());
    EXPECT_EQ(ComboEntries(), (QStringList{"Select Preset", "- - - - - - - - - -", "Far"}));
}

TEST_F(CurveEditorPresets, NumbersDoNotFollowTheLocale)
{
    // Copied to a string because a later setlocale may overwrite the text it returned.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* commaLocale = nullptr;
    // Locales with a decimal comma; the first one installed is used. Under one, C functions that
    // follow the locale would write 0.6 as 0,6 and read the text 0.6 as 0.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            commaLocale = name;
            break;
        }
    const QLocale previousQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    view().SelectKeys({1});
    EXPECT_EQ(view().GetCoordinateText(), "[ 0.60, 0.40 ]");
    ASSERT_TRUE(curve->savePreset(folder.Wide() + L"/locale.curvePreset"));
    // Emptied first, so the keys checked below can only have come from the file.
    curve->setData({}, {}, {});
    ASSERT_TRUE(curve->loadPreset(folder.Wide() + L"/locale.curvePreset"));
    EXPECT_EQ(curve->positions, (std::vector<float>{0.0f, 0.6f, 1.0f}));
    QLocale::setDefault(previousQt);
    std::setlocale(LC_ALL, previous.c_str());
    // The skip returns from the test, so both locales are put back above it.
    if (!commaLocale)
        GTEST_SKIP() << "no decimal-comma locale on this machine; checked under Qt's German locale only";
}

}  // namespace

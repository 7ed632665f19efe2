/*
 * Runs the two groom dialogs, the list model behind the selection and the thumbnail helpers
 * against real files in a scratch folder. Answers to file questions and message boxes are queued
 * in a scripted user, and modal dialogs are worked by handlers queued in the modal driver and
 * taken in order. Both must be queued before the action that asks; a file question or dialog with
 * nothing queued ends as Cancel. Host state a test changes, such as quiet mode or the grooms
 * folder, is put back because the whole process shares it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QBuffer>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "core/operatordefinitionlibrary.h"
#include "core/templates/template.h"
#include "platform/max/core/inode.h"
#include "plugins/autodesk/max/kavrilon/private/hairtemplates.h"
#include "platform/max/core/interface.h"
#include "platform/win32/testing/scripteduser.h"
#include "plugins/autodesk/max/qt/qthostui.h"
#include "plugins/autodesk/max/qt/tests/qttesting.h"
#include "plugins/kavrilon/private/qt/generategroomdialog.h"
#include "plugins/kavrilon/private/qt/groomdialogs.h"
#include "plugins/kavrilon/private/qt/selectgroomdialog.h"
#include "plugins/kavrilon/testing/memoryprofilecurve.h"

namespace {

using namespace Tavrin::Plugins;
using namespace Tavrin::Plugins::Kavrilon;
using Tavrin::Testing::ScratchPresetFolder;
using Win32::Testing::ScriptedUser;

QPixmap Filled(int width, int height, QColor colour)
{
    QPixmap pixmap(width, height);
    pixmap.fill(colour);
    return pixmap;
}

// Encodes apart from SaveThumbnail, so a test can hold that function's text against it.
std::string Base64Png(const QPixmap& pixmap)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// The file's stem becomes the groom name, and an existing file is rewritten from the start. Empty
// text leaves the Thumbnail element out altogether. Other text goes in as given, so a thumbnail
// that is no picture can be written too.
void WriteGroom(const std::filesystem::path& path, const std::string& thumbnail = {})
{
    std::ofstream file(path);
    file << "<Groom name=\"" << path.stem().string() << "\">";
    if (!thumbnail.empty())
        file << "<Thumbnail>" << thumbnail << "</Thumbnail>";
    file << "<Stack/></Groom>";
}

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

class GroomDialogs : public ::testing::Test {
protected:
    ScratchPresetFolder folder{"groomdialogs"};
    ScriptedUser user;
    qt_testing::ModalDriver modals;
};

TEST_F(GroomDialogs, TheListHoldsOnlyGroomFilesAndHonoursTheFilter)
{
    // Only a and b may be listed: the extension is matched with its exact case, d.kvgroom.bak does
    // not end in it, and the folder made below is no file despite its name. b is written first, so
    // the order a, b comes from the model.
    for (const char* name : {"b.kvgroom", "a.kvgroom", "C.KVGROOM", "f.Kvgroom", "d.kvgroom.bak", "e.txt"})
        WriteGroom(folder.path / name);
    std::filesystem::create_directory(folder.path / "folder.kvgroom");

    GroomListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.Refresh(Q(folder.path), nullptr);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "a");
    EXPECT_EQ(model.data(model.index(0), Qt::ToolTipRole).toString(), "a.kvgroom");
    EXPECT_EQ(model.GetItem(1).path, Q(folder.path / "b.kvgroom"));
    EXPECT_FALSE(model.data(model.index(0), Qt::EditRole).isValid());
    // Row 2 is one past the end and gives no data. A row has no children either, the model being a
    // flat list.
    EXPECT_FALSE(model.data(model.index(2), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.rowCount(model.index(0)), 0);

    std::vector<std::wstring> asked;
    // The filter is asked about the two files that passed the extension check and not about the
    // others, which the count of 2 below shows.
    model.Refresh(Q(folder.path), [&](const std::wstring& path) {
        asked.push_back(path);
        return path.ends_with(L"b.kvgroom");
    });
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(asked.size(), 2u);

    inserted.clear();
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // One row is left from the filtered refresh, so emptying the list announces one removal. Qt
    // has no valid range for inserting zero rows, so an insert signal here would be wrong.
    model.Refresh(Q(folder.path), [](const std::wstring&) { return false; });
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(inserted.count(), 0) << "no rows announced";
    EXPECT_EQ(removed.count(), 1);
    model.Refresh(Q(folder.path / "missing"), nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(GroomDialogs, ThumbnailsRoundTripAndTheListShowsThemOrTheDefaultIcon)
{
    const QPixmap green = Filled(64, 64, QColor(0, 200, 0));
    Tavrin::Core::Template groom;
    SaveThumbnail(groom, green);
    EXPECT_EQ(groom.GetThumbnailPngBase64(), Base64Png(green));
    WriteGroom(folder.path / "green.kvgroom", groom.GetThumbnailPngBase64());
    WriteGroom(folder.path / "plain.kvgroom");
    WriteGroom(folder.path / "broken.kvgroom", "bm90IGEgcGljdHVyZQ==");

    const QPixmap loaded = LoadThumbnail((folder.Wide() + L"/green.kvgroom"), "Groom");
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), QSize(64, 64));
    EXPECT_EQ(loaded.toImage().pixelColor(10, 10), QColor(0, 200, 0));
    // No thumbnail, text that is no picture and a missing file end the same way, as a null pixmap.
    EXPECT_TRUE(LoadThumbnail(folder.Wide() + L"/plain.kvgroom", "Groom").isNull());
    EXPECT_TRUE(LoadThumbnail(folder.Wide() + L"/broken.kvgroom", "Groom").isNull());
    EXPECT_TRUE(LoadThumbnail(folder.Wide() + L"/missing.kvgroom", "Groom").isNull());

    SelectGroomDialog dialog(Q(folder.path), nullptr);
    dialog.resize(410, 300);
    dialog.show();
    QApplication::processEvents();
    const QImage picture = qt_testing::Picture(*dialog.GetListView(), "groom-list");
    EXPECT_GT(qt_testing::CountColour(picture, QColor(0, 200, 0)), 200) << "the thumbnail";
    EXPECT_GT(qt_testing::CountColour(picture, QColor(214, 170, 130)), 200) << "the default icon, twice";
    GroomListModel& model = dialog.GetModel();
    // Rows sort as broken, green, plain, so 0 and 2 have no usable picture and must show the
    // default icon while 1 shows its own.
    const QImage defaultIcon = QIcon(":icons/Groom.png").pixmap(64, 64).toImage();
    EXPECT_EQ(model.data(model.index(2), Qt::DecorationRole).value<QIcon>().pixmap(64, 64).toImage(), defaultIcon);
    EXPECT_EQ(model.data(model.index(0), Qt::DecorationRole).value<QIcon>().pixmap(64, 64).toImage(), defaultIcon);
}

TEST_F(GroomDialogs, DeleteAsksFirstAndAFailedDeleteKeepsItsRow)
{
    // One case is one press of Delete with two files listed. message is the report after a Yes
    // that fails; it is looked up as the second box, so a case with a message also needs an
    // answer.
    struct Case {
        bool select;
        int answer;       // to the question; 0 when none is expected
        bool replaceByFolder;  // the file cannot be removed
        int rowsAfter;
        const wchar_t* message;
    };
    const Case cases[] = {
        {false, 0, false, 2, nullptr},
        {true, IDNO, false, 2, nullptr},
        {true, IDYES, false, 1, nullptr},
        {true, IDYES, true, 2, L"The groom file could not be deleted"},
    };
    for (const Case& c : cases) {
        WriteGroom(folder.path / "one.kvgroom");
        WriteGroom(folder.path / "two.kvgroom");
        SelectGroomDialog dialog(Q(folder.path), nullptr);
        if (c.select)
            dialog.GetListView()->selectionModel()->select(dialog.GetModel().index(0), QItemSelectionModel::Select);
        // Swapped after the dialog has read the folder, so the row still names the path but no
        // file is there to delete.
        if (c.replaceByFolder) {
            std::filesystem::remove(folder.path / "one.kvgroom");
            std::filesystem::create_directory(folder.path / "one.kvgroom");
        }
        user.messageBoxes.clear();
        if (c.answer)
            user.QueueMessageBoxAnswer(c.answer);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        EXPECT_TRUE(QApplication::sendEvent(dialog.GetListView(), &key)) << "the key is taken";
        EXPECT_EQ(dialog.GetModel().rowCount(), c.rowsAfter);
        // Question and report add up: 0 + 0 with nothing selected, 1 + 0 for No and for a delete
        // that works, 1 + 1 for the one that fails.
        ASSERT_EQ(user.messageBoxes.size(), (c.answer ? 1u : 0u) + (c.message ? 1u : 0u));
        if (c.answer) {
            EXPECT_EQ(user.messageBoxes[0].text, L"Are you sure you want to delete this groom");
            EXPECT_EQ(user.messageBoxes[0].caption, L"Kavrilon");
        }
        if (c.message) {
            EXPECT_EQ(user.messageBoxes[1].text, c.message);
        }
        EXPECT_EQ(std::filesystem::exists(folder.path / "one.kvgroom"), c.rowsAfter == 2);
        // remove_all copes with a file, a folder or nothing, whichever the case left, so the next
        // round can write one.kvgroom again.
        std::filesystem::remove_all(folder.path / "one.kvgroom");
    }
    GroomListModel empty;
    EXPECT_FALSE(empty.DeleteItem(0));
}

TEST_F(GroomDialogs, ADoubleClickCreatesWithThatGroomAndTheFactorsSet)
{
    WriteGroom(folder.path / "a.kvgroom");
    WriteGroom(folder.path / "b.kvgroom");
    modals.Then([](QWidget* modal) {
        auto* dialog = qobject_cast<SelectGroomDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QDoubleSpinBox*>("scaleDoubleSpinBox")->setValue(2.5);
        dialog->findChild<QDoubleSpinBox*>("detailDoubleSpinBox")->setValue(0.3);
        QListView* list = dialog->GetListView();
        // Row 1 is b. visualRect gives viewport coordinates, which is why the viewport gets the
        // mouse events.
        const QPoint at = list->visualRect(dialog->GetModel().index(1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        // If the double click did not close the dialog, cancelling it leaves no answer and the
        // check below fails.
        if (dialog->isVisible())
            dialog->reject();
    });
    const auto answer = AskSelectGroom(folder.Wide(), nullptr);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path, folder.Wide() + L"/b.kvgroom");
    EXPECT_EQ(answer->directory, folder.Wide());
    EXPECT_DOUBLE_EQ(answer->scale, 2.5);
    EXPECT_DOUBLE_EQ(answer->detail, 0.3);

    // Create with nothing selected gives no path; Cancel gives no answer.
    modals.Then([](QWidget* modal) { modal->findChild<QPushButton*>("buttonCreate")->click(); });
    const auto none = AskSelectGroom(folder.Wide(), nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->path.empty());
    modals.Then([](QWidget* modal) { modal->findChild<QPushButton*>("buttonCancel")->click(); });
    EXPECT_FALSE(AskSelectGroom(folder.Wide(), nullptr).has_value());
}

TEST_F(GroomDialogs, ScaleAndDetailRunFromZeroToTenInTenths)
{
    SelectGroomDialog dialog(Q(folder.path), nullptr);
    for (const char* name : {"scaleDoubleSpinBox", "detailDoubleSpinBox"}) {
        auto* box = dialog.findChild<QDoubleSpinBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        EXPECT_DOUBLE_EQ(box->value(), 1.0) << name;
        EXPECT_DOUBLE_EQ(box->minimum(), 0.0) << name;
        EXPECT_DOUBLE_EQ(box->maximum(), 10.0) << name;
        EXPECT_DOUBLE_EQ(box->singleStep(), 0.1) << name;
        EXPECT_EQ(box->decimals(), 2) << name;
        // 12.0 is above the maximum and is held at 10 rather than refused; GetScale then reports
        // the held value.
        box->setValue(12.0);
        EXPECT_DOUBLE_EQ(box->value(), 10.0) << name;
    }
    EXPECT_DOUBLE_EQ(dialog.GetScale(), 10.0);
}

TEST_F(GroomDialogs, DirectoriesComeFromTheUserOrTheDefaultLocation)
{
    ScratchPresetFolder other("groomdialogs-other");
    WriteGroom(other.path / "x.kvgroom");
    SelectGroomDialog dialog(Q(folder.path), nullptr);
    auto* browse = dialog.findChild<QPushButton*>("buttonBrowse");
    // An empty answer is Cancel, so the next question still starts in the old folder, as
    // initialPath shows below.
    user.QueueFileDialogAnswer(L"");
    browse->click();
    EXPECT_EQ(dialog.GetDirectory(), Q(folder.path)) << "cancelled";
    user.QueueFileDialogAnswer(other.Wide());
    browse->click();
    EXPECT_EQ(dialog.GetDirectory(), Q(other.path));
    EXPECT_EQ(dialog.GetModel().rowCount(), 1);
    ASSERT_EQ(user.fileDialogs.size(), 2u);
    EXPECT_EQ(user.fileDialogs[1].title, L"Select Grooms Directory");
    EXPECT_EQ(user.fileDialogs[1].initialPath, folder.Wide());

    // Quiet mode answers before the user is reached, so the count of questions stays at 2. It is
    // switched off at once because the interface outlives the test.
    GetCOREInterface()->SetQuietMode(TRUE);
    browse->click();
    GetCOREInterface()->SetQuietMode(FALSE);
    EXPECT_EQ(user.fileDialogs.size(), 2u) << "nobody is asked in quiet mode";

    ::setenv("KAVRILON_GROOMS_DIR", folder.path.c_str(), 1);
    // The variable is read when the button is pressed, so it is set only around the click. The
    // dialog stands in the other folder at this point, which makes the change visible.
    dialog.findChild<QPushButton*>("buttonDefaultGrooms")->click();
    ::unsetenv("KAVRILON_GROOMS_DIR");
    EXPECT_EQ(dialog.GetDirectory(), Q(folder.path));
}

TEST_F(GroomDialogs, GenerateStartsOptionalAndTakesTheUsersFolderAndPicture)
{
    GenerateGroomDialog dialog("Head", Q(folder.path));
    EXPECT_TRUE(dialog.IsBaseObjectOptional());
    EXPECT_EQ(dialog.GetName(), "Head");
    EXPECT_EQ(dialog.windowTitle(), "Generate Groom");
    // Answers are used up in order, first the folder and then the picture; the third question
    // finds none left.
    user.QueueFileDialogAnswer(L"/elsewhere");
    dialog.findChild<QPushButton*>("buttonDirectory")->click();
    user.QueueFileDialogAnswer(L"/pictures/head.png");
    dialog.findChild<QPushButton*>("buttonThumbnail")->click();
    dialog.findChild<QPushButton*>("buttonThumbnail")->click();  // cancelled: kept
    EXPECT_EQ(dialog.GetDirectory(), "/elsewhere");
    EXPECT_EQ(dialog.GetThumbnail(), "/pictures/head.png");
    ASSERT_EQ(user.fileDialogs.size(), 3u);
    EXPECT_EQ(user.fileDialogs[0].title, L"Select directory to generate groom into");
    EXPECT_EQ(user.fileDialogs[1].title, L"Select optional thumbnail picture to embed into the groom file");
    EXPECT_EQ(user.fileDialogs[1].filter, L"PNG Images (*.png)");
    // The picture question starts in the folder chosen just before, not in the one the dialog
    // opened with.
    EXPECT_EQ(user.fileDialogs[1].initialPath, L"/elsewhere");

    modals.Then([](QWidget* modal) {
        modal->findChild<QLineEdit*>("lineEditName")->setText("Renamed");
        modal->findChild<QCheckBox*>("checkBoxIsBaseObjectOptional")->setChecked(false);
        modal->findChild<QPushButton*>("buttonGenerate")->click();
    });
    const auto answer = AskGenerateGroom(L"Head", folder.Wide());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->name, L"Renamed");
    EXPECT_EQ(answer->directory, folder.Wide());
    EXPECT_FALSE(answer->baseObjectOptional);
}

// A plain test, because the fixture's driver would be in place from the start. The scripted user
// is there throughout, so the first refusal comes from the missing driver and not from a missing
// user.
TEST(GroomDialogsUnattended, OpenNothingWithoutADriverOrInQuietMode)
{
    ScriptedUser user;
    EXPECT_FALSE(AskGenerateGroom(L"Head", L"/tmp").has_value());
    qt_testing::ModalDriver modals;
    GetCOREInterface()->SetQuietMode(TRUE);
    // A driver is installed now, yet quiet mode is checked before the dialog is shown, so the
    // driver's count stays 0.
    EXPECT_FALSE(AskSelectGroom(L"/tmp", nullptr).has_value());
    GetCOREInterface()->SetQuietMode(FALSE);
    EXPECT_EQ(modals.shown, 0);
    // A dialog the driver leaves open is cancelled.
    EXPECT_FALSE(AskSelectGroom(L"/tmp", nullptr).has_value());
    EXPECT_EQ(modals.shown, 1);
}

}  // namespace

namespace {

TEST_F(GroomDialogs, ThumbnailPicturesInAnyFormatQtReadsBecomePng)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 10, 10));
    ASSERT_TRUE(picture.save(QString::fromStdString((folder.path / "red.bmp").string()), "BMP"));
    int width = 0, height = 0;
    std::string base64;
    ASSERT_TRUE(ReadThumbnailImage(folder.Wide() + L"/red.bmp", width, height, base64));
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(base64)), "PNG"));
    EXPECT_EQ(decoded.pixelColor(10, 10), QColor(200, 10, 10));

    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // read.
    std::ofstream(folder.path / "notes.txt") << "not a picture";
    EXPECT_FALSE(ReadThumbnailImage(folder.Wide() + L"/notes.txt", width, height, base64));
    EXPECT_FALSE(ReadThumbnailImage(folder.Wide() + L"/missing.png", width, height, base64));
}

TEST_F(GroomDialogs, StartUpHandsBothDialogsToTheGroomCommands)
{
    namespace Host = Tavrin::Plugins::Autodesk::Max::Kavrilon;
    WriteGroom(folder.path / "a.kvgroom");
    // Copied, since the next line changes the folder and the old one is needed again at the end.
    const std::wstring previousDirectory = OperatorDefinitionLibraryInstance().GetDirectory();
    OperatorDefinitionLibraryInstance().SetDirectory(folder.Wide());
    RegisterGroomDialogs();
    INode* node = GetCOREInterface()->CreateNode("Hairy");
    QString listedIn, askedFor;
    // Queued in the order the commands run, so the first handler gets the selection dialog and the
    // second the generate dialog. Each notes what its dialog was opened with before cancelling it.
    modals.Then([&](QWidget* modal) {
        auto* list = qobject_cast<SelectGroomDialog*>(modal);
        ASSERT_NE(list, nullptr);
        listedIn = list->GetDirectory();
        list->findChild<QPushButton*>("buttonCancel")->click();
    });
    modals.Then([&](QWidget* modal) {
        auto* generate = qobject_cast<GenerateGroomDialog*>(modal);
        ASSERT_NE(generate, nullptr);
        askedFor = generate->GetName();
        generate->reject();
    });
    // Both commands report false because their dialogs were cancelled. The list opened in the
    // library's folder, and the empty path made the second command ask, offering the node's name.
    EXPECT_FALSE(Host::CreateGroom(nullptr, nullptr, 1.0f, 1.0f));
    EXPECT_FALSE(Host::GenerateGroomFile(node, L""));
    EXPECT_EQ(modals.shown, 2);
    EXPECT_EQ(listedIn, Q(folder.path));
    EXPECT_EQ(askedFor, "Hairy");
    // The registration is process-wide, so it is undone here along with the node and the library
    // folder.
    UnregisterGroomDialogs();
    GetCOREInterface()->DeleteNode(node);
    OperatorDefinitionLibraryInstance().SetDirectory(std::wstring(previousDirectory));
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "operators/shaping/rendersettings.h"
#include "nativetools/stringtools.h"
#include "platform/max/core/inode.h"
#include "platform/max/core/interface.h"
#include "platform/max/core/pathconfig.h"
#include "platform/max/customui/customcontrols.h"
#include "platform/max/maxscript/evaluator.h"
#include "platform/max/maxscript/exceptions.h"
#include "platform/max/maxscript/values.h"
#include "platform/win32/controls.h"
#include "platform/win32/testing/scripteduser.h"
#include "platform/win32/windows.h"
#include "plugins/autodesk/max/services/hostui.h"
#include "plugins/autodesk/max/services/resourcetable.h"
#include "plugins/autodesk/max/services/settings.h"
#include "plugins/autodesk/max/entry/settingsdialog.h"

namespace KvMax = Tavrin::Plugins::Autodesk::Max::Kavrilon;

Value* KvSetDisplayRenderHairInViewports_cf(Value** arg_list, int count);
Value* KavrAbout_cf(Value** arg_list, int count);

namespace {

// The plug-in configuration folder of every test in this program is a fresh temporary folder. The
// settings file's path is fixed here, before any test runs: tests that load plug-in copies point the
// folder elsewhere for a while, and the first use of the settings would otherwise keep that folder.
class ConfigurationFolder : public testing::Environment {
public:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() / ("kv-config-" + std::to_string(::getpid()));
        // A test program that died leaves its folder, and process ids come again.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        IPathConfigMgr::GetPathConfigMgr()->SetDir(APP_PLUGCFG_DIR, folder.string());
        KvMax::GetSettingsFile();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};
testing::Environment* const configurationFolder = testing::AddGlobalTestEnvironment(new ConfigurationFolder);

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class Settings : public testing::Test {
protected:
    void SetUp() override
    {
        path = KvMax::GetSettingsFilePath();
        std::filesystem::remove(path);
        KvMax::ResetViewportSettings();
        Tavrin::Plugins::ForgetDialogPosition();
    }
    void TearDown() override
    {
        std::filesystem::remove(path);
        KvMax::ResetViewportSettings();
    }
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    std::string path;
};

TEST_F(Settings, TheFileLivesInThePluginConfigurationFolder)
{
    EXPECT_EQ(std::filesystem::path(path).filename(), "Kavrilon.ini");
    EXPECT_EQ(std::filesystem::path(path).parent_path(),
              std::filesystem::path(IPathConfigMgr::GetPathConfigMgr()->GetDir(APP_PLUGCFG_DIR)));
    EXPECT_EQ(Tavrin::Utf16ToUtf8(KvMax::GetSettingsFile().GetPath()), path);
}

TEST_F(Settings, ViewportSettingsLoadWithTheWholeFileReadersRules)
{
    struct Case {
        const char* file;  // null: no file
        int mode;
        bool furShading;
        int limit;
        const char* groomsDir;
    };
    const Case cases[] = {
        {nullptr, 1, false, 100, ""},
        {"UsePolygonViewportHair=2\r\n", 1, false, 100, ""},
        {"UsePolygonViewportHair=yes\n", 0, false, 100, ""},
        {"UsePolygonViewportHair= 1\n", 0, false, 100, ""},  // the blank after "=" stays in the value
        {"UsePolygonViewportHair=true\nUseViewportFurShading=true\n", 1, true, 100, ""},
        {"some garbage\nUsePolygonViewportHair=0\nMaxPolygonViewportHairFaceCameraKey=5\n", 1, false, 100, ""},
        {";UsePolygonViewportHair=0\n", 1, false, 100, ""},
        {"MaxPolygonViewportHairFaceCameraKey=250x\nUseViewportFurShading=TRUE\n", 1, false, 250, ""},
        {"MaxPolygonViewportHairFaceCameraKey=abc\n", 1, false, 0, ""},
        {"DefaultGroomsDir=  /grooms/h\xC3\xA4ir  \r\n", 1, false, 100, "/grooms/h\xC3\xA4ir"},
        {"UsePolygonViewportHair=0\nUsePolygonViewportHair=1\n", 1, false, 100, ""},  // later lines win
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "<no file>");
        std::filesystem::remove(path);
        if (c.file)
            Write(c.file);
        KvMax::ResetViewportSettings();
        EXPECT_EQ(KvMax::GetUsePolygonViewportHair(), c.mode);
        EXPECT_EQ(KvMax::GetUseViewportFurShading(), c.furShading);
        EXPECT_EQ(KvMax::GetMaxPolygonViewportHairFaceCameraKey(), c.limit);
        EXPECT_EQ(KvMax::GetDefaultGroomsDir(), c.groomsDir);
    }
}

TEST_F(Settings, SettersWriteTheFileAndKeepOtherLines)
{
    Write("; my settings\r\nLogLevelFile=Verbose\r\n");
    KvMax::LoadViewportSettings();
    KvMax::SetUsePolygonViewportHair(0);
    KvMax::SetUseViewportFurShading(true);
    KvMax::SetMaxPolygonViewportHairFaceCameraKey(250);
    EXPECT_EQ(ReadFile(path),
              "; my settings\r\nLogLevelFile=Verbose\r\nUsePolygonViewportHair=0\r\nUseViewportFurShading=true\r\n"
              "MaxPolygonViewportHairFaceCameraKey=250\r\n");
    KvMax::SetMaxPolygonViewportHairFaceCameraKey(100);
    KvMax::SetUsePolygonViewportHair(7);  // memory only
    EXPECT_EQ(KvMax::GetUsePolygonViewportHair(), 7);
    EXPECT_EQ(ReadFile(path),
              "; my settings\r\nLogLevelFile=Verbose\r\nUsePolygonViewportHair=0\r\nUseViewportFurShading=true\r\n");
}

// The dialog as the user meets it: opened by KavrAbout, driven through its controls. (The
// primitive is called directly for the reason given below.)
TEST_F(Settings, DialogShowsTheSettingsAndOkStoresThem)
{
    Write("UsePolygonViewportHair=1\nMaxPolygonViewportHairFaceCameraKey=42\n");
    Win32::Testing::ScriptedUser user;
    user.QueueDialogDriver([](HWND dialog) {
        EXPECT_EQ(Win32::GetWindowText(dialog), L"Kavrilon Settings");
        HWND combo = GetDlgItem(dialog, KvMax::IDC_VIEWPORT_HAIR_MODE);
        EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, KvMax::IDC_USE_FUR_SHADING)));
        EXPECT_EQ(Win32::GetWindowText(GetDlgItem(dialog, KvMax::IDC_FACE_CAMERA_EDIT)), L"42");
        MaxSDK::Testing::SpinTo(dialog, KvMax::IDC_FACE_CAMERA_SPINNER, 250);
        Win32::Testing::SelectComboItem(dialog, KvMax::IDC_VIEWPORT_HAIR_MODE, 0);
        Win32::Testing::Click(dialog, IDOK);
    });
    Value* none = nullptr;
    EXPECT_EQ(KavrAbout_cf(&none, 0), &ok);
    EXPECT_EQ(user.dialogs, std::vector<int>{KvMax::IDD_SETTINGS});
    EXPECT_EQ(KvMax::GetUsePolygonViewportHair(), 0);
    EXPECT_EQ(KvMax::GetMaxPolygonViewportHairFaceCameraKey(), 250);
    EXPECT_EQ(ReadFile(path),
              "UsePolygonViewportHair=0\r\nMaxPolygonViewportHairFaceCameraKey=250\r\nUseViewportFurShading=false\r\n");
}

TEST_F(Settings, CancelKeepsOnlyTheSpinnersChange)
{
    Win32::Testing::ScriptedUser user;
    user.QueueDialogDriver([](HWND dialog) {
        MaxSDK::Testing::SpinTo(dialog, KvMax::IDC_FACE_CAMERA_SPINNER, 2000000);  // beyond the range
        Win32::Testing::SelectComboItem(dialog, KvMax::IDC_VIEWPORT_HAIR_MODE, 0);
        SetWindowPos(dialog, nullptr, 11, 12, 0, 0, SWP_NOSIZE);
        Win32::Testing::Click(dialog, IDCANCEL);
    });
    KvMax::ShowSettingsDialog();
    EXPECT_EQ(KvMax::GetUsePolygonViewportHair(), 1);
    EXPECT_EQ(KvMax::GetMaxPolygonViewportHairFaceCameraKey(), 999999);
    EXPECT_EQ(ReadFile(path), "MaxPolygonViewportHairFaceCameraKey=999999\r\n");

    // The next dialog opens where this one was left.
    user.QueueDialogDriver([](HWND dialog) {
        RECT rect;
        GetWindowRect(dialog, &rect);
        EXPECT_EQ(rect.left, 11);
        EXPECT_EQ(rect.top, 12);
        MaxSDK::Testing::SpinTo(dialog, KvMax::IDC_FACE_CAMERA_SPINNER, 100);
    });
    KvMax::ShowSettingsDialog();
    EXPECT_EQ(ReadFile(path), "");  // the default limit is not stored
}

TEST_F(Settings, OkReselectsOrSelectsTheLastVisibleStrandsNode)
{
    Interface* core = GetCOREInterface();
    core->ResetScene();
    INode* a = core->CreateNode("a");
    INode* b = core->CreateNode("b");
    core->SelectNode(b);
    core->SelectNode(a, 0);
    Win32::Testing::ScriptedUser user;
    user.QueueDialogDriver([](HWND dialog) { Win32::Testing::Click(dialog, IDOK); });
    core->ClearRedrawRequests();
    KvMax::ShowSettingsDialog();
    ASSERT_EQ(core->GetSelNodeCount(), 2);
    EXPECT_EQ(core->GetSelNode(0), b);
    EXPECT_EQ(core->GetSelNode(1), a);
    ASSERT_FALSE(core->RedrawRequests().empty());
    EXPECT_TRUE(core->RedrawRequests().back().complete);
    core->ResetScene();
}

TEST(DisplayRenderHair, NeedsTwoArgumentsAndNotifiesOnChangeOnly)
{
    struct Counter : Tavrin::Plugins::Kavrilon::RenderRepresentable {
        bool SetRenderingScene(bool rendering, bool invalidate) override
        {
            ++calls;
            return RenderRepresentable::SetRenderingScene(rendering, invalidate);
        }
        int calls = 0;
    } counter;
    try {
        MaxScript::Evaluate(L"KvSetDisplayRenderHairInViewports true");
        ADD_FAILURE();
    } catch (const MAXScriptException& error) {
        EXPECT_EQ(std::wstring(error.Text()), L"-- Argument count error: KvSetDisplayRenderHairInViewports wanted 2, got 1");
    }
    // This program holds the plug-in's code twice (linked in, and the loaded library that other
    // tests open); the linked-in primitive is called directly so that its notifier is the one seen.
    auto call = [](Value* a, Value* b) {
        Value* arguments[] = {a, b};
        return KvSetDisplayRenderHairInViewports_cf(arguments, 2);
    };
    EXPECT_EQ(call(&true_value, &false_value), &ok);
    EXPECT_EQ(call(Integer::intern(1), Integer::intern(0)), &ok);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_TRUE(Tavrin::Plugins::Kavrilon::RenderNotifier::IsRenderingScene());
    call(Integer::intern(2), &false_value);  // 2 does not convert to 1
    EXPECT_FALSE(Tavrin::Plugins::Kavrilon::RenderNotifier::IsRenderingScene());
    EXPECT_EQ(counter.calls, 2);
}

}  // namespace

#include "nativetools/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

#include "tempfolder.h"

using namespace Tavrin;
using Tavrin::Testing::TempFolder;

TEST(SettingsFile, ReadSettingMatchesTheKeyAtTheLineStart)
{
    TempFolder folder;
    folder.Write("Kavrilon.ini", "LogLevelFile=  Verbose \t\r\n LogLevelScript=Info\r\nDotPath =x\r\nName=caf\xC3\xA9\r\n");
    SettingsFile settings(folder.Wide("Kavrilon.ini"));
    EXPECT_TRUE(settings.Exists());
    std::string value = "unchanged";
    EXPECT_TRUE(settings.ReadSetting("LogLevelFile", value));
    EXPECT_EQ(value, "Verbose");
    value = "unchanged";
    EXPECT_FALSE(settings.ReadSetting("LogLevelScript", value)) << "blank before the key";
    EXPECT_FALSE(settings.ReadSetting("DotPath", value)) << "blank before the =";
    EXPECT_FALSE(settings.ReadSetting("LogLevel", value)) << "a prefix of a key";
    EXPECT_EQ(value, "unchanged");
    std::wstring wide;
    EXPECT_TRUE(settings.ReadSetting("Name", wide));
    EXPECT_EQ(wide, L"caf\u00E9");

    SettingsFile missing(folder.Wide("missing.ini"));
    EXPECT_FALSE(missing.Exists());
    EXPECT_FALSE(missing.ReadSetting("LogLevelFile", value));
    EXPECT_FALSE(SettingsFile(L"").Exists());
}

TEST(SettingsFile, ReadAllSettings)
{
    TempFolder folder;
    folder.Write("a.ini", "; comment\r\n\r\n  a = 1 \r\nb=2\r\na=3\r\n");
    std::map<std::string, std::string> all;
    EXPECT_TRUE(SettingsFile(folder.Wide("a.ini")).ReadAllSettings(all));
    EXPECT_EQ(all, (std::map<std::string, std::string>{{"a ", " 1"}, {"a", "3"}, {"b", "2"}}));

    folder.Write("b.ini", "x=1\ny=2\nbroken\nz=3\n");
    std::map<std::string, std::string> partial;
    EXPECT_FALSE(SettingsFile(folder.Wide("b.ini")).ReadAllSettings(partial));
    EXPECT_EQ(partial, (std::map<std::string, std::string>{{"x", "1"}, {"y", "2"}}));

    std::map<std::string, std::string> none;
    EXPECT_FALSE(SettingsFile(folder.Wide("missing.ini")).ReadAllSettings(none));
}

TEST(SettingsFile, WriteAndRemove)
{
    TempFolder folder;
    SettingsFile settings(folder.Wide("Kavrilon.ini"));
    EXPECT_TRUE(settings.RemoveSetting("Nothing")) << "a missing file is not an error";
    EXPECT_FALSE(settings.Exists());

    EXPECT_TRUE(settings.WriteSetting("A", std::string("1")));
    EXPECT_EQ(folder.Read("Kavrilon.ini"), "A=1\r\n");
    folder.Write("Kavrilon.ini", "A=1\nK=first\nB=2\nK=second\n");
    EXPECT_TRUE(settings.WriteSetting("K", std::string("new")));
    EXPECT_EQ(folder.Read("Kavrilon.ini"), "A=1\r\nK=new\r\nB=2\r\nK=second\r\n");
    EXPECT_TRUE(settings.WriteSetting("C", std::wstring(L"\u00E9")));
    EXPECT_EQ(folder.Read("Kavrilon.ini"), "A=1\r\nK=new\r\nB=2\r\nK=second\r\nC=\xC3\xA9\r\n");
    EXPECT_TRUE(settings.RemoveSetting("K"));
    EXPECT_EQ(folder.Read("Kavrilon.ini"), "A=1\r\nB=2\r\nC=\xC3\xA9\r\n");

    // Nothing of the temporary file is left beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(SettingsFile, SetLine)
{
    std::vector<std::string> lines = {"A=1", "AB=2", "A =3"};
    SettingsFile::SetLine(lines, "A", "9");
    SettingsFile::SetLine(lines, "C", "4");
    EXPECT_EQ(lines, (std::vector<std::string>{"A=9", "AB=2", "A =3", "C=4"}));
}

TEST(SettingsFile, FailedWritesLoseNothing)
{
    TempFolder folder;
    EXPECT_FALSE(SettingsFile(folder.Wide("missing/dir/x.ini")).WriteSetting("A", std::string("1")));

    // A folder where no new file can be made: the old file stays whole.
    std::filesystem::create_directories(folder.path / "locked");
    folder.Write("locked/x.ini", "A=1\r\nB=2\r\n");
    std::filesystem::permissions(folder.path / "locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    SettingsFile locked(folder.Wide("locked/x.ini"));
    if (::access((folder.path / "locked").c_str(), W_OK) == 0) {
        std::filesystem::permissions(folder.path / "locked", std::filesystem::perms::owner_all);
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    EXPECT_FALSE(locked.WriteSetting("A", std::string("changed")));
    EXPECT_FALSE(locked.RemoveSetting("B"));
    std::filesystem::permissions(folder.path / "locked", std::filesystem::perms::owner_all);
    EXPECT_EQ(folder.Read("locked/x.ini"), "A=1\r\nB=2\r\n");

    // A read-only file is not replaced.
    folder.Write("readonly.ini", "A=1\r\n");
    std::filesystem::permissions(folder.path / "readonly.ini", std::filesystem::perms::owner_read);
    EXPECT_FALSE(SettingsFile(folder.Wide("readonly.ini")).WriteSetting("A", std::string("2")));
    EXPECT_EQ(folder.Read("readonly.ini"), "A=1\r\n");
}

TEST(SettingsFile, ReplacedFileKeepsItsPermissions)
{
    TempFolder folder;
    folder.Write("x.ini", "A=1\r\n");
    std::filesystem::permissions(folder.path / "x.ini",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(SettingsFile(folder.Wide("x.ini")).WriteSetting("A", std::string("2")));
    EXPECT_EQ(std::filesystem::status(folder.path / "x.ini").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SettingsFile, AWriteCutShortLeavesTheOldFileWhole)
{
    TempFolder folder;
    std::string contents;
    for (int i = 0; i < 20; ++i)
        contents += "Key" + std::to_string(i) + "=value number " + std::to_string(i) + "\r\n";
    folder.Write("x.ini", contents);
    const std::wstring path = folder.Wide("x.ini");
    // In a child process: a file-size limit below the file's size makes every write of it fail.
    EXPECT_EXIT(
        {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 64;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            bool written = SettingsFile(path).WriteSetting("Key3", std::string("changed"));
            _exit(written ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(folder.Read("x.ini"), contents);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1) << "the temporary file was removed";
}

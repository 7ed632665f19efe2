/*
 * Checks the reading and rewriting of key=value text files, largely by comparing the exact text of
 * files in a TempFolder before and after a save. There are two ways to read, one key at a time or
 * all keys into a map, and they treat blanks differently. A save puts a whole new file in place of
 * the old one, so several tests also count what is left in the folder. Failures are brought about
 * through AtomicFile::FailAfter, file permissions and a size limit in a child process.
 */
#include "nativetools/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <map>
#include <set>
#include <string>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nativetools/atomicfile.h"
#include "nativetools/fuzz/settingsrun.h"
#include "nativetools/stringtools.h"
#include "tempfolder.h"

using namespace Tavrin;
using Tavrin::Testing::TempFolder;

TEST(SettingsFile, ReadSettingMatchesTheKeyAtTheLineStart)
{
    TempFolder folder;
    // Blanks after the = and at the end of the line are trimmed, so the first value is "Verbose".
    // Blanks on the key's side count: " LogLevelScript" and "DotPath " are not the keys asked for
    // below.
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
    // The failed reads have left the caller's value alone, so a default can be set before the
    // call.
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
    // ReadAllSettings trims the ends of the whole line but not the blanks around the =: "  a = 1 "
    // becomes key "a " with value " 1". That is why "a " and "a" are two entries.
    EXPECT_EQ(all, (std::map<std::string, std::string>{{"a ", " 1"}, {"a", "3"}, {"b", "2"}}));

    folder.Write("b.ini", "x=1\ny=2\nbroken\nz=3\n");
    std::map<std::string, std::string> partial;
    EXPECT_FALSE(SettingsFile(folder.Wide("b.ini")).ReadAllSettings(partial));
    // The line without = ends the reading with false. The pairs before it stay in the map, and z
    // after it is not reached.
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
    // Writing changes the first K line and leaves the second. The file is rewritten as a whole, so
    // the LF ends of the untouched lines become CRLF too.
    EXPECT_EQ(folder.Read("Kavrilon.ini"), "A=1\r\nK=new\r\nB=2\r\nK=second\r\n");
    EXPECT_TRUE(settings.WriteSetting("C", std::wstring(L"\u00E9")));
    EXPECT_EQ(folder.Read("Kavrilon.ini"), "A=1\r\nK=new\r\nB=2\r\nK=second\r\nC=\xC3\xA9\r\n");
    EXPECT_TRUE(settings.RemoveSetting("K"));
    // Removing, unlike writing, deals with both K lines.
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
    // "A" matches where = follows it at once, so "AB=2" and "A =3" are left alone. A key that is
    // not there is added at the end.
    SettingsFile::SetLine(lines, "A", "9");
    SettingsFile::SetLine(lines, "C", "4");
    EXPECT_EQ(lines, (std::vector<std::string>{"A=9", "AB=2", "A =3", "C=4"}));
}

int CountFiles(const std::filesystem::path& folder)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++files;
    }
    return files;
}

// Every step of a save is made to fail in turn, as a full disk or a lost device would: each failed save
// answers false, keeps the old file whole and leaves no temporary behind.
TEST(SettingsFile, FailedWritesLoseNothing)
{
    TempFolder folder;
    EXPECT_FALSE(SettingsFile(folder.Wide("missing/dir/x.ini")).WriteSetting("A", std::string("1")));

    const std::string contents = "A=1\r\nB=2\r\n";
    folder.Write("x.ini", contents);
    SettingsFile settings(folder.Wide("x.ini"));
    int failed = 0;
    // Each round moves the failure one step later until a save gets through; 20 only bounds the
    // loop. Even steps remove B and odd ones change A, so both operations meet failures.
    for (int64_t step = 0; step < 20; ++step) {
        AtomicFile::FailAfter(step);
        const bool written = step % 2 ? settings.WriteSetting("A", std::string("changed")) : settings.RemoveSetting("B");
        // The injected failure is switched off before the checks, so that it cannot carry over to
        // the saves further down.
        AtomicFile::FailAfter(-1);
        if (written)
            break;
        ++failed;
        EXPECT_EQ(folder.Read("x.ini"), contents) << step;
        EXPECT_EQ(CountFiles(folder.path), 1) << step;
    }
    EXPECT_GE(failed, 3) << "writing, syncing and renaming can each fail";

    // A read-only file is not replaced, as writing it in place would not be allowed (root may write).
    folder.Write("readonly.ini", "A=1\r\n");
    std::filesystem::permissions(folder.path / "readonly.ini", std::filesystem::perms::owner_read);
    // The expected result is taken from the system, so the same two checks hold for root, who may
    // write the file, and for other users.
    const bool writable = ::access((folder.path / "readonly.ini").c_str(), W_OK) == 0;
    EXPECT_EQ(SettingsFile(folder.Wide("readonly.ini")).WriteSetting("A", std::string("2")), writable);
    EXPECT_EQ(folder.Read("readonly.ini"), writable ? "A=2\r\n" : "A=1\r\n");
}

// A key or value that would smuggle in other lines is refused, and the file stays as it was.
TEST(SettingsFile, KeysAndValuesThatWouldAddLinesAreRefused)
{
    TempFolder folder;
    folder.Write("x.ini", "User=alice\r\n");
    SettingsFile settings(folder.Wide("x.ini"));
    // A line end in a key or value, or an = in a key, would read back as something else:
    // "bob\r\nadmin=1" would leave admin=1 as a line of its own. An empty key is refused too.
    const std::pair<std::string, std::string> refused[] = {
        {"User", "bob\r\nadmin=1"}, {"User", "bob\nadmin=1"}, {"User", "bob\radmin=1"},
        {"admin=1", "x"},            {"a\nb", "x"},           {"a\rb", "x"},
        {"", "x"},
    };
    for (const auto& [key, value] : refused) {
        EXPECT_FALSE(settings.WriteSetting(key.c_str(), value)) << key << " / " << value;
        EXPECT_FALSE(settings.WriteSetting(key.c_str(), Utf8ToUtf16(value))) << key << " / " << value;
        EXPECT_EQ(folder.Read("x.ini"), "User=alice\r\n") << key << " / " << value;
    }
    std::string value;
    EXPECT_FALSE(settings.ReadSetting("admin", value));
    // An = inside a value is allowed, as the first = on the line ends the key.
    EXPECT_TRUE(settings.WriteSetting("User", std::string("bob = admin; ok")));
    EXPECT_EQ(folder.Read("x.ini"), "User=bob = admin; ok\r\n");
}

// Files from other editors: a byte-order mark, LF and lone CR line ends.
TEST(SettingsFile, ByteOrderMarkAndEveryLineEnd)
{
    TempFolder folder;
    // The literal is split because A is a hex digit: joined on, it would become part of the \xBF
    // escape.
    folder.Write("x.ini", "\xEF\xBB\xBF" "A=1\rB=2\nC=3\r\nD=4");
    SettingsFile settings(folder.Wide("x.ini"));
    for (const auto& [key, expected] : {std::pair{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}) {
        std::string value;
        EXPECT_TRUE(settings.ReadSetting(key, value)) << key;
        EXPECT_EQ(value, expected) << key;
    }
    std::map<std::string, std::string> all;
    EXPECT_TRUE(settings.ReadAllSettings(all));
    EXPECT_EQ(all, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}));
    EXPECT_TRUE(settings.WriteSetting("A", std::string("5")));
    // The save drops the byte-order mark and ends every line with CRLF, including D=4, which had
    // no line end.
    EXPECT_EQ(folder.Read("x.ini"), "A=5\r\nB=2\r\nC=3\r\nD=4\r\n");
}

// Temporaries of a killed save are removed by the next save of the same file; those of a running
// process or of another file are not.
TEST(SettingsFile, TheNextSaveRemovesStaleTemporaries)
{
    TempFolder folder;
    // Yields the number of a process that has ended: the child exits at once, and waitpid collects
    // it, since an uncollected child would still hold its number.
    const pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(::getppid());
    // The process number after .tmp decides: both x.ini files of the ended child go, and that of
    // the running parent stays. "x.ini.tmpnotes" has no number there, so it is not taken for a
    // temporary.
    for (const std::string& name : {"x.ini.tmp" + dead + "-0", "x.ini.tmp" + dead + "-17", "x.ini.tmp" + alive + "-3",
                                    "y.ini.tmp" + dead + "-0", std::string("x.ini.tmpnotes")})
        folder.Write(name, "partial");
    EXPECT_TRUE(SettingsFile(folder.Wide("x.ini")).WriteSetting("A", std::string("1")));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"x.ini", "x.ini.tmp" + alive + "-3", "y.ini.tmp" + dead + "-0",
                                            "x.ini.tmpnotes"}));
}

// A settings file that is a link (relative or absolute) is written at its target; the link stays.
TEST(SettingsFile, WritesThroughASymbolicLink)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.path / "real");
    folder.Write("real/x.ini", "A=1\r\n");
    std::filesystem::create_symlink("real/x.ini", folder.path / "relative.ini");
    // absolute.ini leads to relative.ini and from there to real/x.ini, so the first save follows
    // two links. The relative target counts from the link's folder, not from the working
    // directory.
    std::filesystem::create_symlink(folder.path / "relative.ini", folder.path / "absolute.ini");
    EXPECT_TRUE(SettingsFile(folder.Wide("absolute.ini")).WriteSetting("B", std::string("2")));
    EXPECT_TRUE(SettingsFile(folder.Wide("relative.ini")).WriteSetting("C", std::string("3")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path / "absolute.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path / "relative.ini"));
    EXPECT_EQ(folder.Read("real/x.ini"), "A=1\r\nB=2\r\nC=3\r\n");
    EXPECT_EQ(CountFiles(folder.path / "real"), 1);
    // A link to nothing yet makes its target.
    std::filesystem::create_symlink("real/new.ini", folder.path / "dangling.ini");
    EXPECT_TRUE(SettingsFile(folder.Wide("dangling.ini")).WriteSetting("D", std::string("4")));
    EXPECT_EQ(folder.Read("real/new.ini"), "D=4\r\n");
}

TEST(SettingsFile, ReplacedFileKeepsItsPermissions)
{
    TempFolder folder;
    folder.Write("x.ini", "A=1\r\n");
    std::filesystem::permissions(folder.path / "x.ini",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(SettingsFile(folder.Wide("x.ini")).WriteSetting("A", std::string("2")));
    // A newly made file gets its permissions through the umask, which often lets others read it,
    // so the save has to carry the old permissions over.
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

// Replays the settings fuzzing corpus: files, keys and values of every awkward kind.
TEST(SettingsFile, FuzzCorpusRunsCleanly)
{
    TempFolder folder;
    const std::filesystem::path directory =
        std::filesystem::path(KAVRILON_SOURCE_DIR) / "nativetools/tests/data/settingscorpus";
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(Fuzz::RunSettingsBytes(bytes.data(), bytes.size(), (folder.path / "x.ini").string()))
            << entry.path().filename();
        ++files;
    }
    // Without this check an empty corpus folder would pass with nothing run.
    EXPECT_GT(files, 0);
}

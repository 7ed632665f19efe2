#include "nativetools/atomicfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "tempfolder.h"

using namespace Tavrin;
using Tavrin::Testing::TempFolder;

namespace {

std::vector<std::string> Entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A save through a symbolic link replaces the file it points to, keeping the link and the mode.
TEST(AtomicFile, ReplacesTheLinkedFileKeepingLinkAndMode)
{
    TempFolder folder;
    folder.Write("real.txt", "old");
    const std::filesystem::path real = folder.path / "real.txt";
    const std::filesystem::path link = folder.path / "link.txt";
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::filesystem::create_symlink(real, link);

    AtomicFile file;
    ASSERT_TRUE(file.Open(link.string())) << file.Error();
    ASSERT_TRUE(file.Write("newer", 5));
    ASSERT_TRUE(file.WriteAt(0, "N", 1));
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(folder.Read("real.txt"), "Newer");
    struct stat st{};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(folder.path), (std::vector<std::string>{"link.txt", "real.txt"}));
}

// An output opened without following links: a link swapped in at its name while the save opens is
// replaced, not written through, and a folder on the way swapped for a link after the open does
// not take the file out of the folder that was opened.
TEST(AtomicFile, LinksSwappedInWhileSavingAreReplacedNotFollowed)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.path / "out");
    std::filesystem::create_directories(folder.path / "elsewhere");
    folder.Write("victim.txt", "keep");
    const std::filesystem::path target = folder.path / "out" / "a.txt";
    {
        AtomicFile::OnOpen([&](const std::string&) { std::filesystem::create_symlink(folder.path / "victim.txt", target); });
        AtomicFile file;
        const bool opened = file.Open(target.string(), false);
        AtomicFile::OnOpen(nullptr);
        ASSERT_TRUE(opened) << file.Error();
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit()) << file.Error();
        EXPECT_FALSE(std::filesystem::is_symlink(target));
        EXPECT_EQ(folder.Read("out/a.txt"), "new");
        EXPECT_EQ(folder.Read("victim.txt"), "keep");
    }
    {
        AtomicFile file;
        ASSERT_TRUE(file.Open(target.string(), false)) << file.Error();
        ASSERT_TRUE(file.Write("newer", 5));
        std::filesystem::rename(folder.path / "out", folder.path / "moved");
        std::filesystem::create_directory_symlink(folder.path / "elsewhere", folder.path / "out");
        ASSERT_TRUE(file.Commit()) << file.Error();
        EXPECT_EQ(folder.Read("moved/a.txt"), "newer");
        EXPECT_EQ(Entries(folder.path / "elsewhere"), std::vector<std::string>{});
        EXPECT_EQ(Entries(folder.path / "moved"), std::vector<std::string>{"a.txt"});
    }
}

// Abandoned or failed at any step, the old file stays and nothing is left beside it.
TEST(AtomicFile, FailedOrAbandonedSavesKeepTheOldFile)
{
    TempFolder folder;
    folder.Write("a.txt", "old");
    const std::string target = (folder.path / "a.txt").string();
    {
        AtomicFile file;
        ASSERT_TRUE(file.Open(target));
        ASSERT_TRUE(file.Write("new", 3));
    }
    EXPECT_EQ(folder.Read("a.txt"), "old");
    EXPECT_EQ(Entries(folder.path), std::vector<std::string>{"a.txt"});

    // Write, write at, sync, rename: each fails once in turn.
    for (int budget = 0; budget < 4; ++budget) {
        SCOPED_TRACE(budget);
        AtomicFile file;
        ASSERT_TRUE(file.Open(target));
        AtomicFile::FailAfter(budget);
        const bool saved = file.Write("new", 3) && file.WriteAt(0, "N", 1) && file.Commit();
        AtomicFile::FailAfter(-1);
        EXPECT_FALSE(saved);
        EXPECT_FALSE(file.Error().empty());
        file.Discard();
        EXPECT_EQ(folder.Read("a.txt"), "old");
        EXPECT_EQ(Entries(folder.path), std::vector<std::string>{"a.txt"});
    }

    // A save killed half way left its temporary; the next save of the file removes it, but not
    // one of a save still running in a live process (this one).
    const std::string stale = "a.txt.tmp" + std::to_string(INT32_MAX - 1) + "-0";
    const std::string live = "a.txt.tmp" + std::to_string(::getpid()) + "-999";
    folder.Write(stale, "partial");
    folder.Write(live, "running");
    {
        AtomicFile file;
        ASSERT_TRUE(file.Open(target));
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(folder.Read("a.txt"), "new");
    EXPECT_EQ(Entries(folder.path), (std::vector<std::string>{"a.txt", live}));
    std::filesystem::remove(folder.path / live);

    for (const std::string& bad : {std::string(), folder.path.string(), target + std::string(1, '\0') + "x"}) {
        AtomicFile file;
        EXPECT_FALSE(file.Open(bad));
        EXPECT_FALSE(file.Error().empty());
    }
    EXPECT_EQ(Entries(folder.path), std::vector<std::string>{"a.txt"});
}
